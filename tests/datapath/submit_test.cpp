// Frames put on the transmit rings of a started simulated chip: data frames whose transmit packet
// table the device follows to gather the frame from the header copy and the OS fragments, the
// doorbell batching of a port, management frames on the command ring, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../hif/hif_support.h"
#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "hal/common/hal_desc.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndis6/n6pci_txqueue.h"
#include "platform/wdi/ndiswdi.h"
#include "support/chip_name.h"

namespace {

using hiftest::Device;
using sim::chip::TxRole;

constexpr ULONG kTxRingRegs = 0x7C024300;

class Submit : public Device {
protected:
    void SetUp() override
    {
        Device::SetUp();
        Prepare(ChipId(), true);
        Start();
        chip_->SetDataFrameConsumer([this](const sim::chip::DataFrame& f) {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(f);
        });
        queue_.ScatterVa = scatter_;
        queue_.ScatterEntryCount = kScatter;
        payloadBus_ = kshim::host::DmaRegister(payload_, sizeof(payload_));
        for (size_t i = 0; i < sizeof(payload_); ++i) {
            payload_[i] = static_cast<UCHAR>(i * 7 + 1);
        }
    }
    void TearDown() override
    {
        chip_->SetTxConsumer(chip_->rings().TxRing(TxRole::Command), nullptr);
        chip_->SetDataFrameConsumer(nullptr);
        InterruptsOff();
        Stop();
        kshim::host::DmaUnregister(payloadBus_);
        Device::TearDown();
    }

    // Keeps every frame the chip takes from the command ring (its descriptor and the frame behind it).
    void RecordCommandRing()
    {
        chip_->SetTxConsumer(chip_->rings().TxRing(TxRole::Command), [this](const sim::chip::TxBuffer& b) {
            std::lock_guard<std::mutex> lock(commandLock_);
            commandFrames_.emplace_back(b.data, b.data + b.length);
        });
    }
    // The next frame on the command ring: waits for it, and it is the only one taken since the last.
    void NextOnCommandRing(std::vector<UCHAR>* out)
    {
        ASSERT_TRUE(hiftest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(commandLock_);
            return !commandFrames_.empty();
        }));
        std::lock_guard<std::mutex> lock(commandLock_);
        ASSERT_EQ(commandFrames_.size(), 1u);
        *out = commandFrames_[0];
        commandFrames_.clear();
    }
    // The management send of a whole frame, as the MLME's transmit hands it to the hardware path.
    NTSTATUS SendManagement(std::vector<UCHAR>& frame, ULONG packetId)
    {
        MGMT_TX_REQUEST request{};
        request.Valid = 1;
        request.Frame = frame.data();
        request.Length = static_cast<ULONG>(frame.size());
        return NdisCommonHifPciMlmeHardTransmit(hif_, &request, packetId);
    }
    size_t CommandRingCount()
    {
        std::lock_guard<std::mutex> lock(commandLock_);
        return commandFrames_.size();
    }

    // A data record whose OS packet has fragments of the given lengths, laid out one after another in
    // the payload memory starting at `at`; its descriptor and header copy are written as the hard
    // transmit would. The record, its side record, its transmit queue's scatter table and its
    // advance's mark (MoreFollow) are the ring submission's argument: the OS queue's advance fills them
    // member by member for each packet and the hard transmit hands the record over at once. The tests
    // of this file do what those callers do, so that the ring's own rules (the packet table, the
    // doorbell, the refusals) are seen with every layout the advance can give; a started device's
    // packets through the advance are traffic_test's.
    PTX_DMAQ_DESC Data(std::vector<ULONG> fragments, ULONG side = 0, ULONG at = 0)
    {
        PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 0);
        EXPECT_NE(r, nullptr);
        ULONG total = 0;
        ULONG first = (side * 4) % kScatter;
        for (size_t k = 0; k < fragments.size(); ++k) {
            TX_SG_ENTRY& e = scatter_[(first + k) % kScatter];
            e = TX_SG_ENTRY{};
            e.VirtualAddress = reinterpret_cast<ULONG64>(payload_ + at + total);
            e.LogicalAddress = payloadBus_ + at + total;
            e.Length = fragments[k];
            e.Flags = static_cast<USHORT>((k == 0 ? TX_SG_FIRST_OF_PACKET : 0) |
                                          (k + 1 == fragments.size() ? TX_SG_LAST_OF_PACKET : 0));
            total += fragments[k];
        }
        // The test's input: the record, its side record and its scatter entries as the advance fills them.
        sides_[side % kSides] = TX_PACKET_SIDE_INFO{};
        sides_[side % kSides].FirstFragmentIndex = first;
        r->SideInfo = &sides_[side % kSides];
        r->TxQueueContext = &queue_;
        r->Port = port0_;
        r->FrameLength = total;
        // The header copy: the OS frame's first 24 bytes.
        std::memcpy(r->BufferVa + 64, payload_ + at, 24);
        r->BytesUsed = 64 + 24;  // descriptor, packet table, header copy
        TX_FRAME_INFO info{};
        info.Length = static_cast<USHORT>(total);
        info.HeaderLength = 24;
        info.FrameType = TX_FRAME_TYPE_DATA;
        info.Port = port0_;
        XmitWriteTxD(adapter_, r->BufferVa, &info);
        expected_ = std::vector<UCHAR>(payload_ + at, payload_ + at + total);
        return r;
    }

    virtual USHORT ChipId() const { return 0x3502; }

    // The port's transmit quota as the link-up decides it for a 20 MHz link without "TpParameter3":
    // 128, so that half of it, 64 deferred doorbells, is the doorbell threshold.
    void DecideQuota()
    {
        DecideMaxTxRxProcessNumber(port0_);
        ASSERT_EQ(port0_->TxQuota, 128u);
    }

    std::vector<sim::chip::DataFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    ULONG CpuIndexRegister(TxRole role) const { return kTxRingRegs + 0x10 * chip_->rings().TxRing(role) + 8; }

    USHORT TxpWord(PTX_DMAQ_DESC r, ULONG offset) const
    {
        const UCHAR* p = r->BufferVa + 32 + offset;
        return static_cast<USHORT>(p[0] | (p[1] << 8));
    }

    static constexpr ULONG kScatter = 64;
    static constexpr ULONG kSides = 16;
    TX_SG_ENTRY scatter_[kScatter] = {};
    TX_PACKET_SIDE_INFO sides_[kSides] = {};
    QZCX_TXQUEUE queue_{};
    alignas(16) UCHAR payload_[8192] = {};
    uint64_t payloadBus_ = 0;
    std::vector<UCHAR> expected_;
    std::mutex mutex_;
    std::vector<sim::chip::DataFrame> frames_;
    std::mutex commandLock_;
    std::vector<std::vector<UCHAR>> commandFrames_;
};

class SubmitChips : public Submit, public ::testing::WithParamInterface<USHORT> {
protected:
    USHORT ChipId() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Generations, SubmitChips, ::testing::Values<USHORT>(0x3502, 0x3601, 0x3602),
                         qzltest::ChipName);

struct GatherCase {
    std::vector<ULONG> fragments;
    unsigned segments;  // the TXP segments the chip walks, the last one included
};

TEST_P(SubmitChips, DeviceGathersTheFrameFromTheTransmitPacketTable)
{
    const GatherCase cases[] = {
        {{124}, 2},
        {{24, 300}, 2},       // the first fragment holds only the header
        {{40, 300}, 3},
        {{60, 8, 1000}, 4},
        {{24, 0, 500}, 4},
    };
    ULONG side = 0;
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fragments.size() << " fragments, first " << c.fragments[0]);
        frames_.clear();
        PTX_DMAQ_DESC r = Data(c.fragments, side, 100 * side);
        ++side;
        ASSERT_EQ(N6PciTxSendPkt(hif_, r, 0, FALSE), STATUS_SUCCESS);
        std::vector<sim::chip::DataFrame> got = Frames();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].token, r->RecordIndex);
        EXPECT_EQ(got[0].segments, c.segments);
        EXPECT_EQ(got[0].frame, expected_);
        EXPECT_EQ(std::memcmp(got[0].txd, r->BufferVa, 32), 0);
        EXPECT_EQ(TxpWord(r, 0), r->RecordIndex | 0x8000u);
        EXPECT_EQ(TxpWord(r, 12), 24u) << "segment 0 is the header copy";
        EXPECT_EQ(TxDoneWaitqDequeue(adapter_, r->RecordIndex), r) << "waits for its transmit-done report";
        TxDmaqFree(adapter_, r);
    }
    EXPECT_EQ(adapter_->DataTxInFlight, 5);
    EXPECT_EQ(queue_.InFlight, 5);
    EXPECT_TRUE(chip_->RingFaults().empty());
}

TEST_F(Submit, HeaderOnlyFirstFragmentMakesTheSecondTheLastSegment)
{
    PTX_DMAQ_DESC r = Data({24, 300});
    ASSERT_EQ(N6PciTxSendPkt(hif_, r, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(TxpWord(r, 14), 300u | 0x8000u);  // segment 1: fragment 1, last
    const UCHAR* txp = r->BufferVa + 32;  // the packet table follows the 32-byte descriptor
    ULONG address = txp[16] | (txp[17] << 8) | (txp[18] << 16) | (static_cast<ULONG>(txp[19]) << 24);
    EXPECT_EQ(address, static_cast<ULONG>(payloadBus_ + 24));
    EXPECT_EQ(TxpWord(r, 24), 0u);
    EXPECT_EQ(TxpWord(r, 26), 0u);
}

TEST_F(Submit, FramesTheTablesCannotDescribeAreRefused)
{
    struct Case {
        std::vector<ULONG> fragments;
        const char* trace;
    } const cases[] = {
        {{24, 10, 10, 10}, "more than 3 fragments"},
        {{20, 100}, "holds no header"},
        {{24, 5000}, "cannot be expressed"},
        {{20}, "holds no header"},          // a packet of one fragment
        {{5000}, "cannot be expressed"},
    };
    const ULONG writesBefore = static_cast<ULONG>(Writes(CpuIndexRegister(TxRole::Data0)));
    for (const Case& c : cases) {
        PTX_DMAQ_DESC r = Data(c.fragments);
        EXPECT_EQ(N6PciTxSendPkt(hif_, r, 0, TRUE), STATUS_UNSUCCESSFUL) << c.trace;
        // Every refusal gives the same status and leaves the ring, the wait queue and the counts alone
        // (checked below); which rule refused the frame is only in its line.
        EXPECT_GE(hiftest::CountTraces(c.trace), 1u) << c.trace;
        TxDmaqFree(adapter_, r);
    }
    PTX_DMAQ_DESC bare = TxDmaqAlloc(adapter_, 0);
    bare->BytesUsed = 88;  // the test's input: a record without a transmit queue
    EXPECT_EQ(N6PciTxSendPkt(hif_, bare, 1, TRUE), STATUS_UNSUCCESSFUL) << "no transmit queue";
    TxDmaqFree(adapter_, bare);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    EXPECT_EQ(adapter_->DataTxInFlight, 0);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), writesBefore);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Submit, NothingGoesOutWhileTheAdapterHaltsOrTheRadioIsOff)
{
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_RADIO_OFF, ADAPTER_FLAG_PCI_SUSPENDED}) {
        AdapterSetFlag(adapter_, flag, "test");
        PTX_DMAQ_DESC r = Data({124});
        EXPECT_EQ(N6PciTxSendPkt(hif_, r, 0, TRUE), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
        TxDmaqFree(adapter_, r);
        AdapterClearFlag(adapter_, flag, "test");
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Submit, DoorbellWaitsForHalfThePortThreshold)
{
    ASSERT_NO_FATAL_FAILURE(DecideQuota());
    const size_t before = Writes(CpuIndexRegister(TxRole::Data0));
    for (ULONG n = 0; n < 64; ++n) {
        PTX_DMAQ_DESC r = Data({124}, n);
        r->MoreFollow = 1;  // the test's input: the advance's mark
        ASSERT_EQ(N6PciTxSendPkt(hif_, r, 0, FALSE), STATUS_SUCCESS);
    }
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), before) << "64 descriptors deferred";
    EXPECT_EQ(port0_->DeferredDoorbellCount, 64u);
    EXPECT_TRUE(Frames().empty());
    PTX_DMAQ_DESC r = Data({124}, 64);
    r->MoreFollow = 1;  // the test's input: the advance's mark
    ASSERT_EQ(N6PciTxSendPkt(hif_, r, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), before + 1);
    EXPECT_EQ(port0_->DeferredDoorbellCount, 0u);
    EXPECT_EQ(Frames().size(), 65u) << "one write covers every deferred descriptor";

    // The last packet of a batch, and a kick, write it at once.
    const size_t before1 = Writes(CpuIndexRegister(TxRole::Data1));
    PTX_DMAQ_DESC last = Data({124}, 65);
    last->MoreFollow = 0;  // the test's input: the advance's mark
    ASSERT_EQ(N6PciTxSendPkt(hif_, last, 1, FALSE), STATUS_SUCCESS);
    PTX_DMAQ_DESC kicked = Data({124}, 66);
    kicked->MoreFollow = 1;  // the test's input: the advance's mark
    ASSERT_EQ(N6PciTxSendPkt(hif_, kicked, 1, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data1)), before1 + 2);
    EXPECT_EQ(Frames().size(), 67u);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 67u);
}

// A transmit advance's batch: frames reach the wait queue, the counts and the ring together, and the
// CPU index register is written as often as single submissions would have written it.
TEST_F(Submit, BatchedFramesRingTheDoorbellAsSingleSubmissionsWould)
{
    ASSERT_NO_FATAL_FAILURE(DecideQuota());
    PPCI_TX_RING ring = &hif_->TxRing[0];
    const ULONG freeBefore = NdisCommonHifPciTxRingFreeCount(ring);
    const size_t before = Writes(CpuIndexRegister(TxRole::Data0));
    TX_SUBMIT_BATCH batch;
    N6PciTxBatchStart(&batch, hif_, 70);
    for (ULONG n = 0; n < 65; ++n) {
        ASSERT_EQ(N6PciTxBatchFreeDescriptorRequest(&batch, 0), STATUS_SUCCESS);
        if (n == 0) {
            EXPECT_EQ(NdisCommonHifPciTxRingFreeCount(ring), freeBefore - 64) << "64 slots held for the batch";
            EXPECT_EQ(N6PciTxBatchHeldSlots(&batch, 0), 64u) << "free to the batch's own frames";
            EXPECT_EQ(N6PciTxBatchHeldSlots(&batch, 1), 0u);
            EXPECT_EQ(N6PciTxBatchHeldSlots(nullptr, 0), 0u);
        }
        PTX_DMAQ_DESC r = Data({124}, n);
        r->MoreFollow = 1;  // the test's input: the advance's mark
        ASSERT_EQ(N6PciTxSendPktBatched(&batch, r, 0, FALSE, TRUE), STATUS_SUCCESS);
    }
    // The full batch went to the ring without a write (64 deferred); the 65th waits in the batch.
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), before);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 64u);
    EXPECT_EQ(port0_->DeferredDoorbellCount, 64u);
    N6PciTxBatchEnd(&batch);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), before + 1);
    EXPECT_EQ(port0_->DeferredDoorbellCount, 0u);
    EXPECT_TRUE(hiftest::WaitFor([&] { return Frames().size() == 65u; }));
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 65u);
    EXPECT_EQ(adapter_->DataTxInFlight, 65);
    EXPECT_EQ(queue_.InFlight, 65);
    EXPECT_EQ(port0_->TxInFlight, 65);
    EXPECT_EQ(ring->Reserved, 0u) << "the unused reservation went back";
    EXPECT_EQ(NdisCommonHifPciTxRingFreeCount(ring), freeBefore - 65);

    // The last packet of an advance and a kicked frame go to the ring at once, each with its write.
    N6PciTxBatchStart(&batch, hif_, 2);
    const size_t before1 = Writes(CpuIndexRegister(TxRole::Data1));
    for (ULONG n = 0; n < 2; ++n) {
        ASSERT_EQ(N6PciTxBatchFreeDescriptorRequest(&batch, 1), STATUS_SUCCESS);
        PTX_DMAQ_DESC r = Data({124}, 65 + n);
        r->MoreFollow = static_cast<UCHAR>(n == 0 ? 0 : 1);  // the test's input: the advance's mark
        ASSERT_EQ(N6PciTxSendPktBatched(&batch, r, 1, n == 1, FALSE), STATUS_SUCCESS);
        EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data1)), before1 + n + 1);
    }
    N6PciTxBatchEnd(&batch);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data1)), before1 + 2);
    EXPECT_EQ(port0_->TxInFlight, 65) << "counted in the port only when asked";
    EXPECT_EQ(hif_->TxRing[1].Reserved, 0u);
}

TEST_F(Submit, ManagementFrameOnTheCommandRingAlwaysRingsAndComesHomeOnDmaDone)
{
    ASSERT_NO_FATAL_FAILURE(DecideQuota());
    // Five data frames of the port whose doorbells wait for the frames that follow them.
    const size_t dataWritesBefore = Writes(CpuIndexRegister(TxRole::Data0));
    for (ULONG n = 0; n < 5; ++n) {
        PTX_DMAQ_DESC d = Data({124}, n);
        d->MoreFollow = 1;  // the test's input: the advance's mark
        ASSERT_EQ(N6PciTxSendPkt(hif_, d, 0, FALSE), STATUS_SUCCESS);
    }
    ASSERT_EQ(port0_->DeferredDoorbellCount, 5u);
    ASSERT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), dataWritesBefore);
    const LONG dataInFlight = adapter_->DataTxInFlight;
    const ULONG freeBefore = TxDmaqGetFreeCount(adapter_, 1);
    RecordCommandRing();
    const size_t writesBefore = Writes(CpuIndexRegister(TxRole::Command));
    // A broadcast probe request of 24 bytes, through the management send (its record, descriptor and
    // frame as the send builds them, handed to the command ring without a kick).
    std::vector<UCHAR> probe(24, 0);
    probe[0] = 0x40;
    std::fill(probe.begin() + 4, probe.begin() + 10, 0xFF);
    std::memcpy(probe.data() + 10, port0_->MacAddress, 6);
    std::fill(probe.begin() + 16, probe.begin() + 22, 0xFF);
    ASSERT_EQ(SendManagement(probe, 0), STATUS_SUCCESS);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Command)), writesBefore + 1);
    // The data frames' doorbells still wait for the frames that follow them.
    EXPECT_EQ(port0_->DeferredDoorbellCount, 5u);
    EXPECT_EQ(Writes(CpuIndexRegister(TxRole::Data0)), dataWritesBefore);
    {
        std::vector<UCHAR> sent;
        ASSERT_NO_FATAL_FAILURE(NextOnCommandRing(&sent));
        ASSERT_EQ(sent.size(), 56u);
        EXPECT_EQ(sent[0] | (sent[1] << 8), 56);  // DW0: frame length + 32
        EXPECT_EQ(sent[32], 0x40) << "the probe request behind the descriptor";
        // The management layout of the second generation's descriptor, from the frame information the
        // send built: the header in 2-byte units, the management layout mark, subtype 4 of type 0.
        EXPECT_EQ(TxdGetField(sent.data(), 1, 11, 15), 12u);
        EXPECT_EQ(TxdGetField(sent.data(), 1, 31, 31), 1u);
        EXPECT_EQ(TxdGetField(sent.data(), 2, 0, 3), 4u);
        EXPECT_EQ(TxdGetField(sent.data(), 2, 4, 5), 0u);
        EXPECT_TRUE(std::all_of(sent.begin() + 36, sent.begin() + 42, [](UCHAR b) { return b == 0xFF; }));
    }
    // The chip's DMA done brings the record home through the command ring's completion.
    EXPECT_TRUE(hiftest::WaitFor([&] { return TxDWaitqGetCount(adapter_) == 0 && TxDmaqGetFreeCount(adapter_, 1) == freeBefore; }));
    EXPECT_EQ(adapter_->DataTxInFlight, dataInFlight) << "a management frame is no data frame";
}

// A Wi-Fi Direct action frame on the command ring: on the device port the OS's GO negotiation
// confirmation asks for its transmit status (packet id 13, or the report its sender asked for); on another port, which never checks
// acknowledgements (nothing sets the port's acknowledgement check), the frame moves the group entry
// waiting for its acknowledgement (21 -> 23), asks for nothing and tells the P2P command thread nothing.
// The port takes its type from the OS's operation-mode change, the group entry waits in state 21 because
// our own GO negotiation confirmation went out, and the device port's send bit of that confirmation is
// cleared again by its send completion before the frame under test goes out.
TEST_F(Submit, WifiDirectActionFramesAskForTheirTransmitStatusOrMoveTheirGroupEntries)
{
    PP2P_CTRL_BLOCK p2p = adapter_->P2pBlock;
    ASSERT_NE(p2p, nullptr);
    // The MLME frame pool the P2P frames are built in, as the MLME start makes it.
    ASSERT_EQ(MlmeInitMemoryHandler(adapter_, MLME_BUFFER_INITIAL_BLOCKS, MLME_BUFFER_SIZE), STATUS_SUCCESS);
    struct PoolRelease {
        PMP_ADAPTER adapter;
        ~PoolRelease() { MlmeFreeMemoryHandler(adapter); }
    } poolRelease{adapter_};
    RecordCommandRing();
    // The operation modes of the OS's request as the OS's WDI version numbers them (the device port's
    // code 8, the client's 32, the station's 2).
    const bool newer = adapter_->TlvContext.PeerVersion > 0x60027;
    const ULONG deviceMode = newer ? 0x8 : 0x10;
    const ULONG clientMode = newer ? 0x10 : 0x40;
    const ULONG stationMode = newer ? 0x1 : 0x4;
    constexpr UCHAR kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        ULONG portType;
        USHORT packetId;   // the sender's packet-id argument
        ULONG word5;       // descriptor DW5: packet id and its report bits
        size_t commands;   // P2P commands 0x2000000D posted
        LONG entryAfter;   // the group entry that waited in state 21
        ULONG requestFlags;  // the device port's send bits (0x08: GO negotiation confirmation)
        UCHAR subtype = 2;   // the P2P public action subtype (2: GO negotiation confirmation)
        bool broadcast = false;  // sent to the broadcast address instead of the peer
        ULONG noAck = 0;     // descriptor DW3 bit 0: no acknowledgement asked
    };
    // The public-action machine's report 100 stays on the device port: its acknowledgement completes
    // the OS's send. A group-addressed frame asks for no acknowledgement, unless the device port marks
    // it (a subtype with a send bit); subtype 5 has none.
    for (const Case& c : {Case{WFD_CLIENT, 0, 0, 0, 23, 0}, Case{WFD_DEVICE, 0, 13u | (3u << 9), 0, 21, 0x08},
                          Case{WFD_DEVICE, 100, 100u | (3u << 9), 0, 21, 0x08},
                          Case{WFD_DEVICE, 0, 13u | (3u << 9), 0, 21, 0x08, 2, true, 0},
                          Case{WFD_DEVICE, 0, 0, 0, 21, 0, 5, true, 1}}) {
        SCOPED_TRACE(std::to_string(c.portType) + " packet id " + std::to_string(c.packetId) + " subtype " +
                     std::to_string(c.subtype) + (c.broadcast ? " to the broadcast address" : ""));
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port0_, c.portType == WFD_DEVICE ? deviceMode : clientMode),
                  STATUS_SUCCESS);
        ASSERT_EQ(port0_->PortType, c.portType);
        ASSERT_EQ(port0_->OpModeCode, c.portType == WFD_DEVICE ? 8u : 32u);
        // Our GO negotiation confirmation to the peer of group entry 0: the entry waits for its
        // acknowledgement (21, set before the frame goes). On a port that checks no acknowledgements
        // the confirmation's own send already moves it on (23).
        const bool device = c.portType == WFD_DEVICE;
        ASSERT_EQ(P2PSendGONegoCfm(adapter_, port0_, 6, 0, kPeer, 0), STATUS_SUCCESS);
        ASSERT_EQ(p2p->GroupTable[0].State, device ? 21 : 23);
        std::vector<UCHAR> confirm;
        ASSERT_NO_FATAL_FAILURE(NextOnCommandRing(&confirm));
        ASSERT_GT(confirm.size(), 32u + P2P_ACTION_SUBTYPE_OFFSET);
        const std::vector<UCHAR> confirmFrame(confirm.begin() + 32, confirm.end());
        ASSERT_EQ(confirmFrame[0], 0xD0);
        ASSERT_EQ(confirmFrame[P2P_ACTION_SUBTYPE_OFFSET], 2) << "a GO negotiation confirmation";
        EXPECT_EQ(TxdGetWord(confirm.data(), 5), device ? 13u | (3u << 9) : 0u);
        EXPECT_EQ(port0_->P2pRequestFlags, device ? 0x08u : 0u) << "the confirmation's own send bit";
        // Its transmit status completes it: the device port's send bit goes.
        P2pMsIndicateFrameSendComplete(adapter_, port0_, confirmFrame.data(), static_cast<ULONG>(confirmFrame.size()),
                                       STATUS_SUCCESS);
        ASSERT_EQ(port0_->P2pRequestFlags, 0u);
        std::vector<UCHAR> frame = {0xD0, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        if (c.broadcast) {
            std::fill(frame.begin() + 4, frame.begin() + 10, 0xFF);
        }
        frame.resize(24, 0);
        for (UCHAR b : {UCHAR{4}, UCHAR{9}, UCHAR{0x50}, UCHAR{0x6F}, UCHAR{0x9A}, UCHAR{0x09}, c.subtype, UCHAR{7}}) {
            frame.push_back(b);
        }
        ASSERT_EQ(SendManagement(frame, c.packetId), STATUS_SUCCESS);
        std::vector<UCHAR> sent;
        ASSERT_NO_FATAL_FAILURE(NextOnCommandRing(&sent));
        EXPECT_EQ(TxdGetWord(sent.data(), 5), c.word5);
        EXPECT_EQ(TxdGetWord(sent.data(), 3) & 1u, c.noAck);
        size_t matched = 0;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&p2p->CmdQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&p2p->CmdQueue)) {
            matched += cmd->CmdId == P2P_CMD_ACTION_MATCHED ? 1 : 0;
            QzReturnInternalCmdBuffer(adapter_, cmd);
        }
        EXPECT_EQ(matched, c.commands);
        EXPECT_EQ(p2p->GroupTable[0].State, c.entryAfter);
        EXPECT_EQ(port0_->P2pRequestFlags, c.requestFlags);
    }
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port0_, stationMode), STATUS_SUCCESS);
    EXPECT_EQ(port0_->PortType, static_cast<ULONG>(EXTSTA));
    for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&p2p->CmdQueue); cmd != nullptr;
         cmd = QzDequeueCmdQueueLocked(&p2p->CmdQueue)) {
        EXPECT_NE(cmd->CmdId, P2P_CMD_ACTION_MATCHED);
        QzReturnInternalCmdBuffer(adapter_, cmd);
    }
    EXPECT_TRUE(hiftest::WaitFor([&] { return TxDWaitqGetCount(adapter_) == 0; }));
}


// Frames of the management path on the second generation's command ring, one row each: the queue
// (1 for management, 7 for a beacon, 4 for control and data frames), the acknowledgement the
// descriptor asks for (none for group-addressed frames, probe requests and responses), the
// group-addressed bit, the packet id (none for probe requests, probe responses and beacons), and the
// sequence number the adapter's management counter writes into every management frame, one up each.
// A control frame has no sequence field; a PS-Poll carries the power-management bit.
class ManagementPath : public Submit {};

TEST_F(ManagementPath, TheDescriptorAndTheSequenceNumberOfEachKindOfFrame)
{
    RecordCommandRing();
    constexpr UCHAR kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        const char* what;
        UCHAR fc0;        // frame control byte 0 (type and subtype)
        bool broadcast;   // to the broadcast address instead of the peer
        USHORT packetId;  // the sender's packet-id argument
        ULONG queue;      // DW0 bits 25-31
        ULONG noAck;      // DW3 bit 0
        ULONG word5;      // DW5: packet id and its report bits
        bool numbered;    // the frame gets the next management sequence number
    };
    const Case cases[] = {
        {"authentication", 0xB0, false, 0x0105, 1, 0, 0x05u | (3u << 9), true},
        {"action frame", 0xD0, false, 0, 1, 0, 0, true},
        {"probe request", 0x40, true, 9, 1, 1, 0, true},
        {"probe request to a peer", 0x40, false, 9, 1, 1, 0, true},
        {"probe response", 0x50, false, 9, 1, 1, 0, true},
        {"beacon", 0x80, true, 9, 7, 1, 0, true},
        {"disassociation to the broadcast address", 0xA0, true, 0, 1, 1, 0, true},
        {"PS-Poll", 0xA4, false, 0, 4, 0, 0, false},
        {"null data", 0x48, false, 0, 4, 0, 1u << 10, true},  // data without a station entry: no aggregation
    };
    int lastSequence = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> frame(30, 0);
        frame[0] = c.fc0;
        for (int i = 0; i < 6; ++i) {
            frame[4 + i] = c.broadcast ? 0xFF : kPeer[i];
            frame[10 + i] = port0_->MacAddress[i];
            frame[16 + i] = kPeer[i];
        }
        ASSERT_EQ(SendManagement(frame, c.packetId), STATUS_SUCCESS);
        std::vector<UCHAR> sent;
        ASSERT_NO_FATAL_FAILURE(NextOnCommandRing(&sent));
        ASSERT_EQ(sent.size(), 32u + frame.size());
        EXPECT_EQ(TxdGetField(sent.data(), 0, 0, 15), 32u + frame.size());
        EXPECT_EQ(TxdGetField(sent.data(), 0, 25, 31), c.queue);
        EXPECT_EQ(TxdGetField(sent.data(), 3, 11, 15), c.queue == 7 ? 7u : 30u);
        EXPECT_EQ(TxdGetField(sent.data(), 2, 10, 10), c.broadcast ? 1u : 0u);
        EXPECT_EQ(TxdGetField(sent.data(), 3, 0, 0), c.noAck);
        EXPECT_EQ(TxdGetWord(sent.data(), 5), c.word5);
        EXPECT_EQ(TxdGetField(sent.data(), 2, 0, 3), static_cast<ULONG>(c.fc0 >> 4)) << "subtype";
        EXPECT_EQ(TxdGetField(sent.data(), 2, 4, 5), static_cast<ULONG>((c.fc0 >> 2) & 3)) << "type";
        const UCHAR* air = sent.data() + 32;
        const int sequence = (air[22] >> 4) | (air[23] << 4);
        if (c.numbered) {
            if (lastSequence >= 0) {
                EXPECT_EQ(sequence, (lastSequence + 1) % 4096);
            }
            lastSequence = sequence;
        } else {
            EXPECT_EQ(sequence, 0) << "a control frame is not numbered";
        }
        EXPECT_EQ(air[1] & 0x10, c.fc0 == 0xA4 ? 0x10 : 0) << "the power-management bit";
    }
    // The length limit: 4064 bytes of frame behind the 32-byte descriptor fill the buffer; one more is
    // refused and nothing goes out.
    for (const ULONG length : {4064u, 4065u}) {
        std::vector<UCHAR> frame(length, 0);
        frame[0] = 0xD0;
        std::memcpy(frame.data() + 4, kPeer, 6);
        std::memcpy(frame.data() + 10, port0_->MacAddress, 6);
        const NTSTATUS status = SendManagement(frame, 0);
        if (length == 4064u) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            std::vector<UCHAR> sent;
            ASSERT_NO_FATAL_FAILURE(NextOnCommandRing(&sent));
            EXPECT_EQ(sent.size(), 32u + 4064u);
        } else {
            EXPECT_EQ(static_cast<ULONG>(status), 0xC0000001u);
        }
    }
    EXPECT_TRUE(hiftest::WaitFor([&] { return TxDWaitqGetCount(adapter_) == 0; }));
    EXPECT_EQ(CommandRingCount(), 0u) << "the refused frame went out";
}

}  // namespace
