// The interrupt path against a simulated chip: the chip raises each status bit its generation serves
// and the deferred routine calls the matching handler, acknowledges and unmasks; a held receive bit;
// a suspended adapter; a chip that reads all ones; PCIe errors, firmware asserts and firmware
// requests that ask for recovery.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hif_support.h"

namespace {

using hiftest::CountTraces;
using hiftest::Device;
using hiftest::WaitFor;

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
    // The software bits of the SER steps: with the SER off in this device (only the chip's finishing
    // initialisation turns it on) the step handler returns at once and nothing of it reaches the chip
    // or the OS; its trace is the only sign the bit reached it.
    void ServeSerStep(uint32_t bits)
    {
        kshim::host::TraceClear();
        Raise(Source::Software, bits);
        EXPECT_TRUE(WaitFor([&] { return CountTraces("SerStepHandler: ") != 0 && Unmasked(); }));
        EXPECT_TRUE(WaitFor([&] { return chip_->Peek(kHostStatus) == 0; }));
        EXPECT_EQ(CountTraces("SerStepHandler: "), 1u);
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
    ServeSerStep(0x00000004);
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
    ServeSerStep(0x00000008);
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

}  // namespace
