// The buffer-list send path: a port's buffer lists parked by a firmware recovery are sent again
// (second generation only), handed back to their owner when the port may not send, and the
// conversion of one net buffer into a transmit record refuses what the rings cannot carry.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "Common/mlme/mlmeconnect.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "kshim/host/dma.h"
#include "platform/wdi/wdisend.h"
#include "datapath/buffer_lists.h"
#include "traffic_support.h"
#include "support/chip_name.h"

namespace {

using traffic::TrafficTest;
namespace host = kshim::host;

class NblSend : public traffic::BufferLists<TrafficTest> {
protected:
    static std::vector<uint8_t> DataFrame(size_t length)
    {
        std::vector<uint8_t> f(length, 0x5A);
        f[0] = 0x08;
        f[1] = 0x01;
        return f;
    }

    // Transmit records waiting for their transmit done, as the rings hold them, when the firmware is
    // restarted, and the recovery's transmit resume of the chip's generation: on the second the requeue
    // parks their buffer lists on their port, in order, and completes the records; the third hands every
    // port's frames back (the abort by port), so that nothing is parked there.
    void ParkThroughRecovery(std::initializer_list<PTX_DMAQ_DESC> records)
    {
        for (PTX_DMAQ_DESC r : records) {
            ASSERT_NE(r, nullptr);
            TxDoneWaitqEnqueue(Adapter(), r);
        }
        if (GetParam() == 0x3602) {
            for (PMP_PORT port : Adapter()->PortList) {
                if (port != nullptr) {
                    PlatformIndicateTxAbortPendingPacketsByPort(Adapter(), static_cast<USHORT>(port->PortNumber));
                }
            }
        } else {
            TxDoneWaitQTailToTxProcessQHead(Adapter());
        }
    }
    // A buffer list the OS gave the port, parked by a recovery while its first net buffer was on the
    // rings (the conversion made its record).
    void Park(PNET_BUFFER_LIST nbl)
    {
        PTX_DMAQ_DESC record = TxDmaqAlloc(Adapter(), 0);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(N6XmitGetTxbufToDmaq(Adapter(), port_->PortNumber, nbl, NET_BUFFER_LIST_FIRST_NB(nbl), record),
                  STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(ParkThroughRecovery({record}));
        PNET_BUFFER_LIST parked = GetParam() == 0x3602 ? nullptr : nbl;
        ASSERT_EQ(port_->PendingNblHead, parked);
        ASSERT_EQ(port_->PendingNblTail, parked);
    }

};

TEST_P(NblSend, ConversionRefusesWhatTheRingsCannotCarry)
{
    struct Row {
        ULONG length;
        bool accepted;
    };
    for (const Row& row : {Row{24, false}, Row{25, true}, Row{2346, true}, Row{2347, false}}) {
        std::vector<std::vector<uint8_t>> frames{DataFrame(row.length)};
        PNET_BUFFER_LIST nbl = List(frames);
        PTX_DMAQ_DESC record = TxDmaqAlloc(Adapter(), 0);
        ASSERT_NE(record, nullptr);
        const NTSTATUS status = N6XmitGetTxbufToDmaq(Adapter(), 0, nbl, NET_BUFFER_LIST_FIRST_NB(nbl), record);
        EXPECT_EQ(status == STATUS_SUCCESS, row.accepted) << row.length;
        if (row.accepted) {
            EXPECT_EQ(record->FrameLength, row.length);
            EXPECT_EQ(record->Frame, frames[0].data());
            EXPECT_EQ(record->OsBufferList, nbl);
        }
        TxDmaqFree(Adapter(), record);
    }
    // Two memory descriptor lists, both mapped: refused.
    std::vector<std::vector<uint8_t>> frames{DataFrame(100)};
    std::vector<uint8_t> tail(100, 0);
    PNET_BUFFER_LIST nbl = List(frames);
    PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
    NDIS_MDL_LINKAGE(NET_BUFFER_CURRENT_MDL(nb)) = Mdl(tail, 100);
    NET_BUFFER_DATA_LENGTH(nb) = 200;
    PTX_DMAQ_DESC record = TxDmaqAlloc(Adapter(), 0);
    EXPECT_EQ(N6XmitGetTxbufToDmaq(Adapter(), 0, nbl, nb, record), STATUS_UNSUCCESSFUL);
    NDIS_MDL_LINKAGE(NET_BUFFER_CURRENT_MDL(nb)) = nullptr;
    TxDmaqFree(Adapter(), record);
    // One memory descriptor list of 100 bytes under a data length of 200: refused.
    record = TxDmaqAlloc(Adapter(), 0);
    EXPECT_EQ(N6XmitGetTxbufToDmaq(Adapter(), 0, nbl, nb, record), STATUS_UNSUCCESSFUL);
    TxDmaqFree(Adapter(), record);
    // A list without a context word.
    PNET_BUFFER_LIST bare = List(frames);
    PNET_BUFFER_LIST_CONTEXT context = bare->Context;
    bare->Context = nullptr;  // the OS's list, the test's input
    record = TxDmaqAlloc(Adapter(), 0);
    EXPECT_EQ(N6XmitGetTxbufToDmaq(Adapter(), 0, bare, NET_BUFFER_LIST_FIRST_NB(bare), record), STATUS_UNSUCCESSFUL);
    bare->Context = context;
    TxDmaqFree(Adapter(), record);
}

// A port that may not send gives its parked wrappers back to the management-frame block at once; on
// the third generation the recovery parks nothing (its resume gives the frames back) and the pass does
// nothing.
TEST_P(NblSend, ParkedWrappersGoBackWhenThePortMayNotSend)
{
    PMGMT_FRAME_BLOCK mgmt = Adapter()->MgmtFrameBlock;
    const ULONG freeWrappers = mgmt->RecordList.Count;
    // The link goes down: the port may not send.
    WhileServing([&] { (void)MlmeCntLinkDown(port_, 0); });
    ASSERT_EQ(ReadOnce(port_->ConnectionFlags) & (PORT_CONN_CONNECTED | PORT_STATUS_ADHOC_LINK_UP), 0u);
    // Two relayed frames wrapped (the first two free wrappers), on the rings when the firmware is
    // restarted: the recovery parks both lists on the port.
    PPACKET_RECORD w1 = static_cast<PPACKET_RECORD>(mgmt->RecordList.Head);
    PPACKET_RECORD w2 = w1->Next;
    const PNET_BUFFER_LIST l1 = w1->NetBufferList;  // a packed record: its fields are read by value
    const PNET_BUFFER_LIST l2 = w2->NetBufferList;
    std::vector<uint8_t> relayed = DataFrame(100);
    PTX_DMAQ_DESC r1 = NdisCommonAllocateNdisNetBufferList(Adapter(), port_->PortNumber, relayed.data(), 100);
    PTX_DMAQ_DESC r2 = NdisCommonAllocateNdisNetBufferList(Adapter(), port_->PortNumber, relayed.data(), 100);
    ASSERT_EQ(mgmt->RecordList.Count, freeWrappers - 2);
    ASSERT_NO_FATAL_FAILURE(ParkThroughRecovery({r1, r2}));
    if (GetParam() == 0x3602) {
        // The third generation's resume gave both frames back at once: nothing parked, the wrappers home.
        EXPECT_EQ(port_->PendingNblHead, nullptr);
        EXPECT_EQ(port_->PendingNblTail, nullptr);
        EXPECT_EQ(mgmt->RecordList.Count, freeWrappers);
    } else {
        ASSERT_EQ(port_->PendingNblHead, l1);
        ASSERT_EQ(l1->Next, l2);
        ASSERT_EQ(port_->PendingNblTail, l2);
    }
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(port_->PendingNblHead, nullptr);
    EXPECT_EQ(mgmt->RecordList.Count, freeWrappers);
    EXPECT_EQ(mgmt->RecordList.Tail, w2);
}

// A relayed frame on the rings when the port's pending packets are aborted (the third generation's
// SER, a link down): its wrapper goes back to the management-frame block and its record to the pool.
TEST_P(NblSend, AnAbortOfThePortGivesARelayedFramesWrapperBack)
{
    PMGMT_FRAME_BLOCK mgmt = Adapter()->MgmtFrameBlock;
    const ULONG freeWrappers = mgmt->RecordList.Count;
    const ULONG poolFree = TxDmaqGetFreeCount(Adapter(), 0);
    std::vector<uint8_t> relayed = DataFrame(100);
    PTX_DMAQ_DESC r = NdisCommonAllocateNdisNetBufferList(Adapter(), port_->PortNumber, relayed.data(), 100);
    ASSERT_NE(r, nullptr);
    TxDoneWaitqEnqueue(Adapter(), r);
    ASSERT_EQ(mgmt->RecordList.Count, freeWrappers - 1);
    PlatformIndicateTxAbortPendingPacketsByPort(Adapter(), static_cast<USHORT>(port_->PortNumber));
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    EXPECT_EQ(mgmt->RecordList.Count, freeWrappers);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
}

// A list whose three net buffers were all on the rings when the firmware was restarted: each net
// buffer's record carries the list, and the recovery parks the list once (a list linked to itself
// would never end the send path's walk). A port that may not send hands it back.
TEST_P(NblSend, ARecoveryParksAListOfSeveralNetBuffersOnce)
{
    const ULONG poolFree = TxDmaqGetFreeCount(Adapter(), 0);
    WhileServing([&] { (void)MlmeCntLinkDown(port_, 0); });
    std::vector<std::vector<uint8_t>> three{DataFrame(100), DataFrame(200), DataFrame(300)};
    PNET_BUFFER_LIST nbl = List(three);
    std::vector<PTX_DMAQ_DESC> records;
    for (PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl); nb != nullptr; nb = NET_BUFFER_NEXT_NB(nb)) {
        records.push_back(TxDmaqAlloc(Adapter(), 0));
        ASSERT_NE(records.back(), nullptr);
        ASSERT_EQ(N6XmitGetTxbufToDmaq(Adapter(), port_->PortNumber, nbl, nb, records.back()), STATUS_SUCCESS);
    }
    ASSERT_EQ(records.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(ParkThroughRecovery({records[0], records[1], records[2]}));
    // The third generation's resume gives the list back instead of parking it.
    PNET_BUFFER_LIST parked = GetParam() == 0x3602 ? nullptr : nbl;
    ASSERT_EQ(port_->PendingNblHead, parked);
    ASSERT_EQ(nbl->Next, nullptr);
    EXPECT_EQ(port_->PendingNblTail, parked);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(port_->PendingNblHead, nullptr);
}

// The port's send thread is started with the device ("TxRxThreadMode" 1) and not woken again by the
// path itself: each pass is the test's.
class NblSendThreaded : public NblSend {
protected:
    void Configure() override { SetConfig("TxRxThreadMode", 1); }
};

// A station port's parked frames are not access-point frames: each is completed unsent, its record
// back in the pool. A list of 10 net buffers with 9 free records stays queued, nothing of it sent.
// The third generation's recovery parks nothing and its buffer-list send path does nothing: nothing is
// sent, the records are back in the pool.
TEST_P(NblSendThreaded, StationFramesAreCompletedUnsentAndShortPoolsHoldTheList)
{
    const ULONG poolFree = TxDmaqGetFreeCount(Adapter(), 0);
    const uint64_t sentBefore = firmware_->Data().FramesSent();
    std::vector<std::vector<uint8_t>> three{DataFrame(100), DataFrame(200), DataFrame(300)};
    ASSERT_NO_FATAL_FAILURE(Park(List(three)));
    if (GetParam() == 0x3602) {
        EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
        EXPECT_EQ(port_->PendingNblHead, nullptr);
        EXPECT_EQ(PortNblWaitqGetCount(port_), 0u);
        EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
        EXPECT_EQ(firmware_->Data().FramesSent(), sentBefore);
        return;
    }
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
    EXPECT_EQ(PortNblWaitqGetCount(port_), 0u);

    std::vector<std::vector<uint8_t>> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(DataFrame(64));
    }
    PNET_BUFFER_LIST big = List(ten);
    std::vector<PTX_DMAQ_DESC> held;
    while (TxDmaqGetFreeCount(Adapter(), 0) > 9) {
        held.push_back(TxDmaqAlloc(Adapter(), 0));
    }
    ASSERT_NO_FATAL_FAILURE(Park(big));
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblWaitqGetCount(port_), 1u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), 9u);
    for (PTX_DMAQ_DESC r : held) {
        TxDmaqFree(Adapter(), r);
    }
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblWaitqGetCount(port_), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
    EXPECT_EQ(firmware_->Data().FramesSent(), sentBefore);
}

// The port's transmit quota ("TpParameter3", 2 here) bounds a pass of the buffer-list send path: the
// pass ends after the entry that reached it. A list of 10 net buffers waits for records; a recovery
// then parks a list of 3, which the next pass takes first (at the head) and the pass ends there, the
// 10 waiting for the pass after.
class NblSendQuota : public NblSend {
protected:
    void Configure() override
    {
        SetConfig("TxRxThreadMode", 1);
        SetConfig("TpParameter3", 2);
    }
};

TEST_P(NblSendQuota, APassEndsOnceTheQuotaOfNetBuffersIsHandled)
{
    ASSERT_EQ(port_->TxQuota, 2u);
    const ULONG poolFree = TxDmaqGetFreeCount(Adapter(), 0);
    std::vector<std::vector<uint8_t>> ten(10, DataFrame(64));
    std::vector<PTX_DMAQ_DESC> held;
    while (TxDmaqGetFreeCount(Adapter(), 0) > 9) {
        held.push_back(TxDmaqAlloc(Adapter(), 0));
    }
    ASSERT_NO_FATAL_FAILURE(Park(List(ten)));
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    ASSERT_EQ(PortNblWaitqGetCount(port_), 1u) << "the 10 wait for records";
    for (PTX_DMAQ_DESC r : held) {
        TxDmaqFree(Adapter(), r);
    }
    std::vector<std::vector<uint8_t>> three(3, DataFrame(100));
    ASSERT_NO_FATAL_FAILURE(Park(List(three)));
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblWaitqGetCount(port_), 1u) << "3 net buffers reached the quota of 2: the 10 wait";
    EXPECT_EQ(WdiSendDataProcess(Adapter(), port_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblWaitqGetCount(port_), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
}

// A buffer-list frame put back on its process queue goes out through the per-port dequeue and the
// station hard transmit like a NetAdapterCx packet: the header from the copy, the body straight from
// the net buffer at the address its owner gave; the transmit-done report returns the record. A net
// buffer without a device-visible address cannot be described: its frame is completed unsent.
TEST_P(NblSend, ABufferListFrameReachesTheAirFromItsNetBuffer)
{
    const ULONG poolFree = TxDmaqGetFreeCount(Adapter(), 0);
    struct Row {
        size_t body;
        bool mapped;
    };
    uint32_t n = 0;
    for (const Row& row : {Row{100, true}, Row{1500 - 24, true}, Row{2346 - 24, true}, Row{200, false}}) {
        SCOPED_TRACE(testing::Message() << row.body << (row.mapped ? " mapped" : " without address"));
        host::TxFrame os = Frame(n++, row.body);
        std::vector<std::vector<uint8_t>> frames{os.bytes};
        PNET_BUFFER_LIST nbl = List(frames);
        PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
        const uint64_t bus = row.mapped ? host::DmaRegister(frames[0].data(), frames[0].size()) : 0;
        nb->DataPhysicalAddress.QuadPart = static_cast<LONGLONG>(bus);  // the OS's buffer, the test's input
        PTX_DMAQ_DESC record = TxDmaqAlloc(Adapter(), 0);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(N6XmitGetTxbufToDmaq(Adapter(), 0, nbl, nb, record), STATUS_SUCCESS);
        EXPECT_EQ(record->FirstBufferLa, bus);
        TxProcqEnqueue(Adapter(), record, record->AccessCategory, FALSE);
        NdisCommonHifDeQueuePacketByPort(port_, record->AccessCategory);
        EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 0u);
        Pump();
        std::vector<sim::fw::SentDataFrame> air = TakeAir();
        if (row.mapped) {
            ASSERT_EQ(air.size(), 1u);
            const std::vector<uint8_t>& a = air[0].bytes;
            ASSERT_EQ(a.size(), os.bytes.size() + 2);  // plus the QoS control field
            EXPECT_EQ(a[0], 0x88);
            EXPECT_TRUE(std::equal(os.bytes.begin() + 24, os.bytes.end(), a.begin() + 26));
        } else {
            EXPECT_TRUE(air.empty());
        }
        EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u) << "the transmit done came home";
        EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), poolFree);
        if (bus != 0) {
            host::DmaUnregister(bus);
        }
    }
}

// The data ring of a frame follows its access category: background (user priorities 1 and 2) and video
// (4 and 5) leave on data ring 1, best effort (0 and 3) and voice (6 and 7) on data ring 0. The dequeue
// of a category reads the free descriptors of that ring. So while one data ring is full and the chip
// holds its transmit, the frames of the other ring's categories still go onto their ring, and those of
// the full ring's categories stay on their process queue, in order, until the chip has taken what waited
// there. The OS's queue of one priority fills the ring, as its traffic would.
TEST_P(NblSend, AFullDataRingHoldsOnlyTheCategoriesThatLeaveOnIt)
{
    using sim::chip::TxRole;
    struct Category {
        UCHAR ac;
        uint8_t priorities[2];
        TxRole ring;
    };
    const Category categories[] = {
        {0, {1, 2}, TxRole::Data1}, {1, {0, 3}, TxRole::Data0}, {2, {4, 5}, TxRole::Data1}, {3, {6, 7}, TxRole::Data0}};
    struct Row {
        const char* what;
        uint8_t fillPriority;  // the OS's queue that fills the ring
        TxRole full;
        uint32_t frames;  // posted to it: more than the ring holds
        host::NetQueueShape shape;
    } rows[] = {
        {"data ring 1 full of background frames", 1, TxRole::Data1, 1100, {2048, 2048}},
        {"data ring 0 full of best-effort frames", 0, TxRole::Data0, 4200, {8192, 8192}},
    };
    const sim::chip::RingMap& rings = chip_->rings();
    // The frames a pass put on the air, by category in the order they left, each checked against its
    // category's ring; the OS's frames (numbered below 1000000) are counted by ring.
    std::map<unsigned, size_t> osFrames;
    const auto air = [&] {
        std::map<UCHAR, std::vector<uint32_t>> sent;
        for (const sim::fw::SentDataFrame& f : TakeAir()) {
            const uint32_t n = NumberOnAir(f);
            if (n < 1000000) {
                ++osFrames[f.ring];
                continue;
            }
            const Category& c = categories[(n - 1000000) / 2 % 4];
            EXPECT_EQ(f.ring, rings.TxRing(c.ring)) << "frame " << n << " of category " << int(c.ac);
            sent[c.ac].push_back(n);
        }
        return sent;
    };
    uint32_t queueId = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TxRole other = row.full == TxRole::Data0 ? TxRole::Data1 : TxRole::Data0;
        NETPACKETQUEUE q = nullptr;
        ASSERT_EQ(host::NetTxQueueOpen(net_, queueId++, traffic::kAp, row.fillPriority, &q, row.shape), STATUS_SUCCESS);
        chip_->SetTxHold(true);
        std::vector<host::TxFrame> fill;
        for (uint32_t i = 0; i < row.frames; ++i) {
            fill.push_back(Frame(i, 100));
        }
        ASSERT_EQ(host::NetTxQueuePost(q, fill), fill.size());
        for (int i = 0; i < 3; ++i) {
            host::NetQueueAdvance(q);
            Pump();
        }
        const auto [waiting, slots] = Waiting(row.full);
        ASSERT_EQ(waiting, slots - 1) << "the ring is full";
        ASSERT_EQ(Waiting(other).first, 0u);
        // Two frames of each category, of its two priorities; each category's pass.
        std::map<UCHAR, std::vector<uint32_t>> queued;
        uint32_t n = 1000000;
        for (const Category& c : categories) {
            for (uint8_t p : c.priorities) {
                ASSERT_NO_FATAL_FAILURE(QueueOnProcq(n, p, c.ac));
                queued[c.ac].push_back(n++);
            }
        }
        for (const Category& c : categories) {
            // A second pass, in case the port's burst limit is below 2.
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
        }
        EXPECT_EQ(Waiting(other).first, 4u) << "the other ring's two categories are on it";
        EXPECT_EQ(Waiting(row.full).first, slots - 1);
        // The chip takes what waited: the other ring's categories leave, the full ring's wait.
        chip_->SetTxHold(false);
        ASSERT_TRUE(qzl_test::Settle());
        Pump();
        std::map<UCHAR, std::vector<uint32_t>> sent = air();
        for (const Category& c : categories) {
            EXPECT_EQ(sent[c.ac], c.ring == other ? queued[c.ac] : std::vector<uint32_t>{}) << "category " << int(c.ac);
        }
        EXPECT_EQ(osFrames[rings.TxRing(row.full)], slots - 1);
        // The next passes of the full ring's categories find it free: their frames leave in their order.
        for (const Category& c : categories) {
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
        }
        ASSERT_TRUE(qzl_test::Settle());
        Pump();
        sent = air();
        for (const Category& c : categories) {
            EXPECT_EQ(sent[c.ac], c.ring == row.full ? queued[c.ac] : std::vector<uint32_t>{}) << "category " << int(c.ac);
        }
        // The OS's queue sends the rest of its frames and has every packet back; each round waits until
        // the chip has taken what the last one handed it.
        size_t back = 0;
        for (int round = 0; round < 100 && back < fill.size(); ++round) {
            host::NetQueueAdvance(q);
            ASSERT_TRUE(qzl_test::Settle());
            Pump();
            back += host::NetTxQueueTakeReturned(q).size();
        }
        EXPECT_EQ(back, fill.size());
        (void)air();
        EXPECT_EQ(osFrames[rings.TxRing(row.full)], fill.size());
        EXPECT_EQ(osFrames[rings.TxRing(other)], 0u);
        osFrames.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(SecondGeneration, NblSendQuota, ::testing::Values(USHORT{0x3502}), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, NblSend, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, NblSendThreaded, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

}  // namespace
