// The interrupt path against a simulated chip: the chip raises each status bit its generation serves
// and the deferred routine calls the matching handler, acknowledges and unmasks; a held receive bit;
// a suspended adapter; a chip that reads all ones; PCIe errors, firmware asserts and firmware
// requests that ask for recovery.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hif_support.h"
#include "hal/common/hal_chip.h"

namespace {

using hiftest::CountTraces;
using hiftest::Device;
using hiftest::WaitFor;
using sim::chip::RxRole;

constexpr ULONG kHostStatus = 0x7C024200;
constexpr ULONG kHostEnable = 0x7C024204;

enum class Source { Host, Software, Mac };

// The interrupt path changes these on its own thread.
template <typename T>
T Load(const T& value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

struct BitCase {
    Source source;
    uint32_t bits;
    uint32_t served;  // the register the bit's handler goes to the chip for (a ring's DMA index, a debug select)
    size_t accesses;  // how many times the chip sees it: reads of a DMA index, writes of the debug select
};

// A ring's DMA index register: receive rings at 0x7C024500, transmit rings at 0x7C024300, 16 bytes a
// hardware ring, the DMA index at +0x0C. A ring's done bit is served by reading its DMA index.
constexpr uint32_t RxDmaIndex(uint32_t hwRing) { return 0x7C024500 + 0x10 * hwRing + 0x0C; }
constexpr uint32_t TxDmaIndex(uint32_t hwRing) { return 0x7C024300 + 0x10 * hwRing + 0x0C; }
// The second DMA instance's debug select (0x54000000 + 0x124): its dump selects 80 debug flags in turn.
constexpr uint32_t kWfdma1DebugSelect = 0x54000124;

class Interrupts : public Device {
protected:
    void StartChip(USHORT deviceId)
    {
        Prepare(deviceId, true);
        Start();
        kshim::host::TraceClear();
    }
    void Raise(Source source, uint32_t bits)
    {
        switch (source) {
        case Source::Host: chip_->RaiseHostStatus(bits); break;
        case Source::Software: chip_->RaiseSoftwareInterrupt(bits); break;
        case Source::Mac: chip_->RaiseMacStatus(bits); break;
        }
    }
    bool Unmasked() { return chip_->Peek(kHostEnable) != 0; }
    // The register of a BAR access.
    static std::optional<uint32_t> Register(const sim::chip::Access& a)
    {
        return a.space == sim::chip::Access::Space::Bar ? a.chipAddress : std::nullopt;
    }
    // Accesses the chip saw to `address` since the transcript was last cleared.
    size_t Accesses(uint32_t address, bool write) const
    {
        size_t n = 0;
        for (const sim::chip::Access& a : chip_->Transcript()) {
            n += a.write == write && Register(a) == address ? 1 : 0;
        }
        return n;
    }
    size_t Reads(uint32_t address) const { return Accesses(address, false); }
    // The DMA index registers of every ring the chip saw read, in order.
    std::vector<uint32_t> DmaIndexReads() const
    {
        std::vector<uint32_t> read;
        for (const sim::chip::Access& a : chip_->Transcript()) {
            const std::optional<uint32_t> r = Register(a);
            if (!a.write && r && *r >= 0x7C024300 && *r < 0x7C024600 && (*r & 0xF) == 0xC) {
                read.push_back(*r);
            }
        }
        return read;
    }
    // Raises, waits until the chip has seen the handler's access and the unmask at the end of the
    // deferred routine; the handler ran once. `heldToo`: the DMA index of a held ring served with it.
    void Serve(const BitCase& c, std::optional<uint32_t> heldToo = std::nullopt)
    {
        SCOPED_TRACE(testing::Message() << std::hex << "bits 0x" << c.bits << " register 0x" << c.served);
        chip_->ClearTranscript();
        const bool write = c.served == kWfdma1DebugSelect;
        Raise(c.source, c.bits);
        EXPECT_TRUE(WaitFor([&] { return Accesses(c.served, write) != 0 && Unmasked(); }));
        EXPECT_TRUE(WaitFor([&] { return chip_->Peek(kHostStatus) == 0; }));
        EXPECT_EQ(Accesses(c.served, write), c.accesses);
        if (!write) {
            std::vector<uint32_t> expected{c.served};
            if (heldToo) {
                expected.insert(expected.begin(), *heldToo);  // the receive rings are served in order
            }
            EXPECT_EQ(DmaIndexReads(), expected) << "no other ring was served";
        }
    }
    // The SER start's software bit with the SER on (the chip's finishing initialisation turns it on):
    // the second generation's start reads its ten SER registers (0x400E00-0x400E24), and the start's
    // transmit-stop check tells the firmware the transmit stopped (1 to the MCU).
    void ServeSerStart(uint32_t bits, bool secondGeneration)
    {
        HalChipFinishInit(adapter_);
        chip_->ClearTranscript();
        Raise(Source::Software, bits);
        EXPECT_TRUE(WaitFor([&] { return !chip_->HostToMcuWrites().empty() && Unmasked(); }));
        for (uint32_t reg = 0x400E00; reg <= 0x400E24; reg += 4) {
            EXPECT_EQ(chip_->AccessesTo(reg).size(), secondGeneration ? 1u : 0u) << std::hex << reg;
        }
        EXPECT_EQ(chip_->HostToMcuWrites(), std::vector<uint32_t>{1});
    }
    // The SER's next software bit, the firmware's DMA re-initialisation, after the start: the driver
    // restores its rings and tells the firmware so (2 to the MCU).
    void ServeSerDmaReinit(uint32_t bits)
    {
        Raise(Source::Software, bits);
        EXPECT_TRUE(WaitFor([&] { return chip_->HostToMcuWrites().size() == 2 && Unmasked(); }));
        EXPECT_EQ(chip_->HostToMcuWrites(), (std::vector<uint32_t>{1, 2}));
    }
};

TEST_F(Interrupts, EverySecondGenerationBitReachesItsHandler)
{
    StartChip(0x3502);
    // Hardware receive rings: events 0, frames 2, reports 4; transmit: download 16, command 17.
    const BitCase cases[] = {
        {Source::Host, 0x00000001, RxDmaIndex(0), 1},
        {Source::Host, 0x00000004, RxDmaIndex(2), 1},
        {Source::Host, 0x00400000, RxDmaIndex(4), 1},
        {Source::Host, 0x04000000, TxDmaIndex(16), 1},
        {Source::Host, 0x08000000, TxDmaIndex(17), 1},
        // The DMA error bit is not enabled: it is served with the next enabled bit.
        {Source::Host, 0x00100001, kWfdma1DebugSelect, 80},
    };
    for (const BitCase& c : cases) {
        Serve(c);
    }
    ServeSerStart(0x00000004, true);
    EXPECT_EQ(chip_->Peek(kHostEnable), 0x2CC0000Du);
    EXPECT_EQ(chip_->Peek(0x7C0241F0), 0u);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(Interrupts, EveryThirdGenerationBitReachesItsHandler)
{
    StartChip(0x3602);
    // The firmware enables its SER step bits (the driver enables only the log bit).
    chip_->Poke(0x7C0241F4, chip_->Peek(0x7C0241F4) | 0x3C);
    // Hardware receive rings: frames 4, events 6, reports 7; transmit: command 15, download 16.
    const BitCase cases[] = {
        {Source::Host, 0x00001000, RxDmaIndex(4), 1},
        {Source::Host, 0x00004000, RxDmaIndex(6), 1},
        {Source::Host, 0x00008000, RxDmaIndex(7), 1},
        {Source::Host, 0x02000000, TxDmaIndex(15), 1},
        {Source::Host, 0x04000000, TxDmaIndex(16), 1},
    };
    for (const BitCase& c : cases) {
        Serve(c);
    }
    ServeSerStart(0x00000004, false);
    ServeSerDmaReinit(0x00000008);
    // Once the firmware runs the command ring reports in the unified format.
    adapter_->FwDownloaded = 1;  // the firmware download's end, which this device does not run
    // With no command on the ring the format reaches nothing outside the driver: the handler's trace
    // is the only sign of it.
    kshim::host::TraceClear();
    Serve({Source::Host, 0x02000000, TxDmaIndex(15), 1});
    EXPECT_EQ(CountTraces("command ring 2 done (unified 1)"), 1u);
    // The firmware log bit: the log thread gets a poll request.
    kshim::host::TraceClear();
    Raise(Source::Software, 0x8000);
    EXPECT_TRUE(WaitFor([&] { return Load(adapter_->FwLogPending) == 1 && Unmasked(); }));
    PINTERNAL_CMD poll = QzDequeueCmdQueueLocked(&adapter_->Cmd.FwLogQueue);
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->CmdId, 0x10000045u);
    QzReturnFWLogHandlerCmdBuffer(adapter_, poll);
    EXPECT_EQ(chip_->Peek(kHostEnable), 0x2600F000u);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(Interrupts, AHeldReceiveBitIsServedByALaterInterrupt)
{
    StartChip(0x3502);
    chip_->SetReassertOnUnmask(false);
    // Receive pool 0 runs dry: ring 0's bit stays pending in the chip, unacknowledged.
    std::vector<PRX_DMAQ_DESC> taken;
    while (PRX_DMAQ_DESC r = RxDmaqAlloc(adapter_, 0)) {
        taken.push_back(r);
    }
    chip_->ClearTranscript();
    Raise(Source::Host, 0x4);
    // The deferred routine acknowledges nothing (a status of 0) and unmasks; ring 0 (hardware ring 2)
    // is not served.
    ASSERT_TRUE(WaitFor([&] { return Writes(kHostStatus, 0) != 0 && Unmasked(); }));
    EXPECT_EQ(Reads(RxDmaIndex(2)), 0u);
    EXPECT_EQ(chip_->Peek(kHostStatus), 0x4u);
    // A record comes back; the next interrupt serves the held bit with its own (ring 1, hardware 0).
    RxDmaqFree(adapter_, taken.back());
    taken.pop_back();
    Serve({Source::Host, 0x1, RxDmaIndex(0), 1}, RxDmaIndex(2));
    for (PRX_DMAQ_DESC r : taken) {
        RxDmaqFree(adapter_, r);
    }
}

class SuspendedInterrupts : public Interrupts, public ::testing::WithParamInterface<USHORT> {};

INSTANTIATE_TEST_SUITE_P(Generations, SuspendedInterrupts, ::testing::Values<USHORT>(0x3502, 0x3602));

TEST_P(SuspendedInterrupts, ASuspendedAdapterAcknowledgesButStaysMasked)
{
    StartChip(GetParam());
    AdapterSetFlag(adapter_, ADAPTER_FLAG_PCI_SUSPENDED, __func__);
    chip_->ClearTranscript();
    Raise(Source::Host, GetParam() == 0x3502 ? 0x1 : 0x4000);
    // The deferred routine served the ring (its DMA index read) and has ended.
    EXPECT_TRUE(WaitFor([&] { return Reads(GetParam() == 0x3502 ? RxDmaIndex(0) : RxDmaIndex(6)) != 0; }));
    KeFlushQueuedDpcs();
    EXPECT_EQ(chip_->Peek(kHostStatus), 0u);
    EXPECT_EQ(chip_->Peek(kHostEnable), 0u);
    AdapterClearFlag(adapter_, ADAPTER_FLAG_PCI_SUSPENDED, __func__);
}

TEST_F(Interrupts, AChipThatReadsAllOnesIsTreatedAsGone)
{
    StartChip(0x3502);
    chip_->ClearTranscript();
    chip_->SetGone(true);
    chip_->RaiseHostStatus(0x1);
    EXPECT_TRUE(WaitFor([&] { return AdapterTestFlags(adapter_, ADAPTER_FLAG_NOT_RESPONDING); }));
    KeFlushQueuedDpcs();
    // Gone: the next register access is refused.
    ULONG value = 0;
    EXPECT_EQ(HifIoRead32(adapter_, 0x7C024200, &value), STATUS_DEVICE_REMOVED);
    // A gone chip takes no access (the bus answers all ones without reaching it): that no ring was
    // served shows only in the trace.
    EXPECT_EQ(CountTraces("receive ring"), 0u);
    chip_->SetGone(false);
}

TEST_F(Interrupts, AThirdGenerationHandlerFailureLeavesInterruptsMasked)
{
    StartChip(0x3602);
    chip_->ClearTranscript();
    chip_->SetGone(true);
    chip_->RaiseHostStatus(0x4000);
    // A gone chip takes no access (the bus answers all ones without reaching it): what the handler
    // does or leaves undone reaches no boundary, and its trace is the only witness.
    EXPECT_TRUE(WaitFor([&] { return CountTraces("interrupts stay masked") == 1; }));
    EXPECT_EQ(CountTraces("interrupt status reads all ones"), 1u);
    // The third generation sets no flag: the device is left to the I/O-error count.
    EXPECT_FALSE(AdapterTestFlags(adapter_, ADAPTER_FLAG_NOT_RESPONDING));
    chip_->SetGone(false);
    EXPECT_EQ(Writes(0x7C024228), 0u);
}

TEST_F(Interrupts, FaultsAskForRecovery)
{
    StartChip(0x3502);
    // A firmware assert asks for firmware recovery once until the recovery clears the pending pair.
    for (int i = 0; i < 2; ++i) {
        kshim::host::TraceClear();
        Raise(Source::Software, 0x8000);
        ASSERT_TRUE(WaitFor([&] { return Load(adapter_->FwAssertCount) == static_cast<ULONG>(i + 1) && Unmasked(); }));
    }
    EXPECT_EQ(Posted(), (std::vector<std::pair<ULONG, ULONG>>{{0x10000043u, 0u}}));
    EXPECT_EQ(Load(adapter_->Recovery.IntRecoveryPending[0]), 1);
    // A PCIe error is counted and asks for recovery too (still pending: not posted again).
    Raise(Source::Mac, 0x100);
    ASSERT_TRUE(WaitFor([&] { return Load(adapter_->PcieErrorCount) == 1 && Unmasked(); }));
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(chip_->Peek(0x7403018C), 0u);
}

TEST_F(Interrupts, ThirdGenerationPcieErrorAndFirmwareRequestAskForRecovery)
{
    StartChip(0x3602);
    Raise(Source::Mac, 0x10000);
    ASSERT_TRUE(WaitFor([&] { return Load(adapter_->PcieErrorCount) == 1; }));
    KeFlushQueuedDpcs();  // the deferred routine has ended
    EXPECT_EQ(Posted(), (std::vector<std::pair<ULONG, ULONG>>{{0x10000044u, 1u}}));
    EXPECT_EQ(chip_->Peek(kHostEnable), 0u);
    // Unmasked again, as a recovery would leave it: the firmware asks for recovery kind 3 through
    // the host communication status, which is acknowledged by writing it back.
    adapter_->HalOps.EnableInterrupt(adapter_);
    chip_->Poke(0x7C03D010, 0x2);
    chip_->ClearTranscript();
    Raise(Source::Mac, 0x100000);
    std::vector<std::pair<ULONG, ULONG>> posted;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& p : Posted()) {
            posted.push_back(p);
        }
        return !posted.empty() && Unmasked();
    }));
    EXPECT_EQ(posted, (std::vector<std::pair<ULONG, ULONG>>{{0x10000044u, 3u}}));
    EXPECT_EQ(Writes(0x7C03D014, 0x2), 1u);
}

// Receive ring 0 whose frame could not be taken (its record pool ran dry) stays marked past the pool's
// refill, and the next interrupt serves it whatever bit that interrupt carries: here a command ring's.
// The observation is the ring's CPU index at the chip, which moves once the slot is taken.
struct PendingCase {
    USHORT deviceId;
    RxRole role;
    UCHAR pool;
};

class PendingReceive : public Interrupts, public ::testing::WithParamInterface<PendingCase> {};

INSTANTIATE_TEST_SUITE_P(Chips, PendingReceive,
                         ::testing::Values(PendingCase{0x3602, RxRole::Frames, 0}, PendingCase{0x3601, RxRole::Frames, 0}));

TEST_P(PendingReceive, ARingLeftWithWorkIsServedByTheNextInterrupt)
{
    const PendingCase& c = GetParam();
    StartChip(c.deviceId);
    chip_->SetReassertOnUnmask(false);
    const unsigned hw = chip_->rings().RxRing(c.role);
    const ULONG cpuIndex = 0x7C024500 + 0x10 * hw + 8;
    const uint32_t slots = chip_->Peek(0x7C024500 + 0x10 * hw + 4);
    const uint32_t before = chip_->Peek(cpuIndex);
    std::vector<PRX_DMAQ_DESC> taken;
    while (PRX_DMAQ_DESC r = RxDmaqAlloc(adapter_, c.pool)) {
        taken.push_back(r);
    }
    const uint8_t frame[64] = {0x08, 0x02};
    ASSERT_EQ(chip_->PushRx(hw, frame, sizeof(frame)), sim::chip::RxResult::Ok);
    // Acknowledged and unmasked: the deferred routine has run.
    ASSERT_TRUE(WaitFor([&] { return chip_->Peek(kHostStatus) == 0 && Unmasked(); }));
    EXPECT_EQ(chip_->Peek(cpuIndex), before) << "the slot was taken without a fresh record";
    for (PRX_DMAQ_DESC r : taken) {
        RxDmaqFree(adapter_, r);
    }
    Raise(Source::Host, 0x02000000);
    EXPECT_TRUE(WaitFor([&] { return chip_->Peek(cpuIndex) == (before + 1) % slots; }));
    EXPECT_TRUE(WaitFor([&] { return chip_->Peek(kHostStatus) == 0 && Unmasked(); }));
}

// A receive ring whose pass stops at a slot the chip has not finished (its DMA index one past a
// descriptor that never reports done) has work left, and every later interrupt serves it again,
// whatever bit that interrupt carries: here a command ring's. The observation is the ring's DMA
// index, which the chip sees read each time the ring is served.
struct UnfinishedCase {
    USHORT deviceId;
    RxRole role;
    uint32_t bit;  // the ring's own status bit
};

class UnfinishedSlot : public Interrupts, public ::testing::WithParamInterface<UnfinishedCase> {};

INSTANTIATE_TEST_SUITE_P(Chips, UnfinishedSlot,
                         ::testing::Values(UnfinishedCase{0x3602, RxRole::Frames, 0x1000},
                                           UnfinishedCase{0x3602, RxRole::Events, 0x4000},
                                           UnfinishedCase{0x3602, RxRole::Reports, 0x8000},
                                           UnfinishedCase{0x3601, RxRole::Frames, 0x4},
                                           UnfinishedCase{0x3601, RxRole::Events, 0x1},
                                           UnfinishedCase{0x3601, RxRole::Reports, 0x2}));

TEST_P(UnfinishedSlot, ARingStoppedAtAnUnfinishedSlotIsServedByEveryLaterInterrupt)
{
    const UnfinishedCase& c = GetParam();
    StartChip(c.deviceId);
    chip_->SetReassertOnUnmask(false);
    const unsigned hw = chip_->rings().RxRing(c.role);
    const uint32_t slots = chip_->Peek(0x7C024500 + 0x10 * hw + 4);
    const uint32_t cpu = chip_->Peek(0x7C024500 + 0x10 * hw + 8);
    const uint32_t command = TxDmaIndex(chip_->rings().TxRing(sim::chip::TxRole::Command));
    chip_->SetDmaIndexOverride(true, hw, (cpu + 2) % slots);  // one slot pending, never done
    chip_->ClearTranscript();
    Raise(Source::Host, c.bit);
    ASSERT_TRUE(WaitFor([&] { return Reads(RxDmaIndex(hw)) != 0 && chip_->Peek(kHostStatus) == 0 && Unmasked(); }));
    EXPECT_EQ(chip_->Peek(0x7C024500 + 0x10 * hw + 8), cpu) << "the unfinished slot was not taken";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        chip_->ClearTranscript();
        Raise(Source::Host, 0x02000000);
        EXPECT_TRUE(WaitFor([&] { return Reads(command) != 0 && chip_->Peek(kHostStatus) == 0 && Unmasked(); }));
        EXPECT_NE(Reads(RxDmaIndex(hw)), 0u) << "the ring with work left was served again";
    }
    chip_->SetDmaIndexOverride(true, hw, std::nullopt);
}

// Each receive ring's frame is taken on the interrupt its own status bit raises (3602 bits 12, 14, 15;
// 3601 bits 2, 0, 1): the ring's CPU index at the chip moves past the slot.
class ReceiveBits : public Interrupts, public ::testing::WithParamInterface<USHORT> {};

INSTANTIATE_TEST_SUITE_P(Chips, ReceiveBits, ::testing::Values<USHORT>(0x3602, 0x3601));

TEST_P(ReceiveBits, EachRingsFrameIsTakenOnItsOwnInterrupt)
{
    StartChip(GetParam());
    for (RxRole role : {RxRole::Frames, RxRole::Events, RxRole::Reports}) {
        SCOPED_TRACE(static_cast<int>(role));
        const unsigned hw = chip_->rings().RxRing(role);
        const ULONG cpuIndex = 0x7C024500 + 0x10 * hw + 8;
        const uint32_t slots = chip_->Peek(0x7C024500 + 0x10 * hw + 4);
        const uint32_t before = chip_->Peek(cpuIndex);
        const uint8_t frame[64] = {0x08, 0x02};
        ASSERT_EQ(chip_->PushRx(hw, frame, sizeof(frame)), sim::chip::RxResult::Ok);
        EXPECT_TRUE(WaitFor([&] { return chip_->Peek(cpuIndex) == (before + 1) % slots; }));
        EXPECT_TRUE(WaitFor([&] { return chip_->Peek(kHostStatus) == 0 && Unmasked(); }));
    }
}

// A PCIe error on the third generation asks for an L0.5 reset (kind 1) and leaves interrupts masked;
// 3601 first switches the error's interrupt off (bit 16 of 0x74030188) and asks for the platform reset (kind 7) when its bus
// infrastructure reports a fault (configuration-space offset 0x488: any of bits 20-22, or bit 19 clear).
TEST_F(Interrupts, AThirdGenerationPcieErrorAsksForTheResetItsChipNeeds)
{
    struct Row {
        USHORT deviceId;
        uint32_t infra;  // configuration-space offset 0x488
        ULONG kind;
    };
    const Row rows[] = {{0x3602, 0x00100000, 1}, {0x3601, 0x00080000, 1}, {0x3601, 0x00180000, 7}, {0x3601, 0x0, 7}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.deviceId << " infrastructure 0x" << r.infra);
        StartChip(r.deviceId);
        chip_->SetConfig32(0x488, r.infra);
        chip_->Poke(0x74030188, 0x00010101);
        chip_->ClearTranscript();
        Raise(Source::Mac, 0x10000);
        std::vector<std::pair<ULONG, ULONG>> posted;
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& p : Posted()) {
                posted.push_back(p);
            }
            return !posted.empty() && chip_->Peek(kHostStatus) == 0;
        }));
        EXPECT_EQ(posted, (std::vector<std::pair<ULONG, ULONG>>{{0x10000044u, r.kind}}));
        EXPECT_EQ(Load(adapter_->PcieErrorCount), 1u);
        EXPECT_EQ(chip_->Peek(kHostEnable), 0u);
        if (r.deviceId == 0x3601) {
            EXPECT_EQ(chip_->Peek(0x74030188) & 0x10000, 0u) << "the error's interrupt stays on";
        }
        Stop();
        os_.Remove(device_);
        device_ = nullptr;
        adapter_ = nullptr;
    }
}

// The firmware's software interrupt bit 7 is its assert on 3601 code: counted and answered with an
// L0.5 reset request (kind 3), and nothing else of that interrupt is served. 3602 code leaves the bit
// alone and goes on to the log bit; so does 3601 code while a firmware recovery runs (here one whose
// download never ends: this device has no firmware, and the recovery stays in its running state).
TEST_F(Interrupts, TheFirmwaresAssertBitAsksFor3601sResetOnly)
{
    struct Row {
        USHORT deviceId;
        bool recovering;  // a firmware recovery runs
        ULONG asserts;    // counted
        bool reset;       // 0x10000044 with kind 3 posted
        bool logPoll;     // the log thread asked to poll (bit 15 of the same interrupt)
    };
    const Row rows[] = {{0x3601, false, 1, true, false}, {0x3602, false, 0, false, true}, {0x3601, true, 0, false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.deviceId << (r.recovering ? " recovering" : ""));
        StartChip(r.deviceId);
        if (r.recovering) {
            EXPECT_NE(adapter_->HalOps.FwRecovery(adapter_), STATUS_SUCCESS);
            ASSERT_TRUE(Unmasked()) << "the recovery switched the interrupts on before its download";
            (void)Posted();
        }
        // The firmware enables its assert bit (the driver enables only the log bit).
        chip_->Poke(0x7C0241F4, chip_->Peek(0x7C0241F4) | 0x80);
        Raise(Source::Software, 0x8080);
        // Acknowledged (the software status written back) and unmasked: the deferred routine has run.
        ASSERT_TRUE(WaitFor([&] { return chip_->Peek(0x7C0241F0) == 0 && Unmasked(); }));
        EXPECT_EQ(Load(adapter_->FwAssertCount), r.asserts);
        using Posts = std::vector<std::pair<ULONG, ULONG>>;
        const Posts reset = {{0x10000044u, 3u}};
        EXPECT_EQ(Posted(), r.reset ? reset : Posts{});
        PINTERNAL_CMD poll = QzDequeueCmdQueueLocked(&adapter_->Cmd.FwLogQueue);
        EXPECT_EQ(poll != nullptr, r.logPoll);
        if (poll != nullptr) {
            EXPECT_EQ(poll->CmdId, 0x10000045u);
            QzReturnFWLogHandlerCmdBuffer(adapter_, poll);
        }
        Stop();
        os_.Remove(device_);
        device_ = nullptr;
        adapter_ = nullptr;
    }
}

}  // namespace
