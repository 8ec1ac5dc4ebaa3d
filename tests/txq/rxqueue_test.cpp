// The NetAdapterCx receive queue and the hand-off of received frames: frames reach the OS in place
// and their buffers come back, both rings bound an advance, notification once per enabling and not
// while stopped, cancel, destroy keeping the return records, drops, and the test-certificate check.
#include "txq_support.h"

#include <thread>

#include "platform/ndis6/n6indicate.h"

namespace {

using namespace txq_test;

class RxqTest : public TxqTest {
protected:
    void SetUp() override
    {
        TxqTest::SetUp();
        ASSERT_EQ(host::NetRxQueueOpen(net_, 0, &rxq_, {64, 64}), STATUS_SUCCESS);
        ASSERT_EQ(port_->RxQueue, rxq_);
    }
    void TearDown() override
    {
        for (PRX_DMAQ_DESC r : held_) {
            RxDmaqFree(Adapter(), r);
        }
        TxqTest::TearDown();
    }

    // A received data frame of `length` bytes (byte 30 = tag) in a record of receive pool 0.
    PRX_DMAQ_DESC Received(uint8_t tag, ULONG length = 64)
    {
        PRX_DMAQ_DESC r = RxDmaqAlloc(Adapter(), 0);
        EXPECT_NE(r, nullptr);
        if (r == nullptr) {
            return nullptr;
        }
        EXPECT_LE(length + 64, r->BufferSize);
        // The test's input: the frame as the receive ring's intake leaves it in the record.
        r->Frame = r->BufferVa + 64;
        r->FrameLength = length;
        std::memset(r->Frame, tag, length);
        r->Frame[0] = 0x08;
        r->Frame[1] = 0x02;
        return r;
    }

    size_t FreeReturnRecords()
    {
        RX_RETURN_FREE& free = Adapter()->RxReturnFree;
        KIRQL irql;
        KeAcquireSpinLock(&free.Lock, &irql);
        const size_t count = free.Count;
        KeReleaseSpinLock(&free.Lock, irql);
        return count;
    }
    // The k-th free return record from the head of the free ring.
    PRX_RETURN_CONTEXT FreeReturnRecord(ULONG k)
    {
        const RX_RETURN_FREE& free = Adapter()->RxReturnFree;
        return k < free.Count ? free.Ring[RxReturnFreeSlot(&free, k)] : nullptr;
    }

    NETPACKETQUEUE rxq_ = nullptr;
    std::vector<PRX_DMAQ_DESC> held_;
};

TEST_F(RxqTest, FramesReachTheOsInPlaceAndTheirBuffersComeBack)
{
    const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
    const size_t returnFree = FreeReturnRecords();
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(i), 0, 0, 0));
    }
    // Five free slots take five frames; three wait for the next advance.
    std::vector<host::RxReceived> got = host::NetRxQueueReceive(rxq_, 5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3].bytes.size(), 64u);
    EXPECT_EQ(got[3].bytes[30], 3);
    std::vector<host::RxReceived> rest = host::NetRxQueueReceive(rxq_);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[2].bytes[30], 7);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree - 8);
    for (const host::RxReceived& r : got) {
        ASSERT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
    }
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree);
    EXPECT_EQ(FreeReturnRecords(), returnFree);
}

TEST_F(RxqTest, WithNoFreeReturnRecordTheFrameIsDroppedAndItsRecordReturned)
{
    std::vector<PRX_RETURN_CONTEXT> taken(16381);
    taken.resize(QZCxRxReturnFreeTake(Adapter(), taken.data(), 16381));
    EXPECT_EQ(taken.size(), 16380u);  // every receive return record
    // Handed on by itself, and within a receive ring pass.
    for (const bool inPass : {false, true}) {
        SCOPED_TRACE(inPass ? "in a ring pass" : "by itself");
        if (inPass) {
            ASSERT_TRUE(QZCxRxPassBegin(Adapter(), 0, 4));
        }
        const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
        EXPECT_FALSE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(1), 0, 0, 0));
        EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree);
        if (inPass) {
            QZCxRxPassEnd(Adapter(), 0);
        }
        EXPECT_EQ(FreeReturnRecords(), 0u);
        EXPECT_TRUE(host::NetRxQueueReceive(rxq_).empty());
    }
    for (PRX_RETURN_CONTEXT r : taken) {
        EXPECT_TRUE(QZCxRxReturnFreePut(Adapter(), r));
    }
}

// The free return records come back first in, first out across the wrap of their ring; one given
// back while every record is home is refused, so that no record carries two frames.
TEST_F(RxqTest, FreeReturnRecordsKeepTheirOrderAcrossTheWrapAndARecordGivenBackTwiceIsRefused)
{
    std::vector<PRX_RETURN_CONTEXT> all(16381);
    all.resize(QZCxRxReturnFreeTake(Adapter(), all.data(), 16381));
    ASSERT_EQ(all.size(), 16380u);
    for (auto r = all.rbegin(); r != all.rend(); ++r) {
        ASSERT_TRUE(QZCxRxReturnFreePut(Adapter(), *r));
    }
    EXPECT_FALSE(QZCxRxReturnFreePut(Adapter(), all[0])) << "every record is home";
    EXPECT_EQ(FreeReturnRecords(), 16380u);
    PRX_RETURN_CONTEXT five[5] = {};
    ASSERT_EQ(QZCxRxReturnFreeTake(Adapter(), five, 5), 5u);
    for (ULONG k : {3u, 0u, 4u, 1u, 2u}) {
        ASSERT_TRUE(QZCxRxReturnFreePut(Adapter(), five[k]));
    }
    std::vector<PRX_RETURN_CONTEXT> again(16380);
    ASSERT_EQ(QZCxRxReturnFreeTake(Adapter(), again.data(), 16380), 16380u);
    for (size_t k = 0; k + 5 < again.size(); ++k) {
        ASSERT_EQ(again[k], all[16374 - k]) << "record " << k;
    }
    const std::vector<PRX_RETURN_CONTEXT> tail(again.end() - 5, again.end());
    EXPECT_EQ(tail, (std::vector<PRX_RETURN_CONTEXT>{five[3], five[0], five[4], five[1], five[2]}));
    for (PRX_RETURN_CONTEXT r : again) {
        ASSERT_TRUE(QZCxRxReturnFreePut(Adapter(), r));
    }
}

// Within a ring pass the frames wait in the pass and reach the OS together, in the order they were
// handed on, when it ends; the return records the pass took and did not use are back at the head
// of the free list in their order, as if never taken.
TEST_F(RxqTest, ARingPassHandsItsFramesOnTogetherInOrder)
{
    std::vector<PRX_RETURN_CONTEXT> head;
    for (ULONG k = 0; k < 40 && FreeReturnRecord(k) != nullptr; ++k) {
        head.push_back(FreeReturnRecord(k));
    }
    ASSERT_EQ(head.size(), 40u);
    const size_t returnFree = FreeReturnRecords();
    ASSERT_TRUE(QZCxRxPassBegin(Adapter(), 0, 40));
    EXPECT_FALSE(QZCxRxPassBegin(Adapter(), 1, 40)) << "a pass within a pass goes through the outer one";
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(i), 0, 0, 0));
    }
    EXPECT_TRUE(host::NetRxQueueReceive(rxq_).empty()) << "the frames wait for the end of the pass";
    QZCxRxPassEnd(Adapter(), 0);
    std::vector<host::RxReceived> got = host::NetRxQueueReceive(rxq_);
    ASSERT_EQ(got.size(), 5u);
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].bytes[30], i);
    }
    EXPECT_EQ(FreeReturnRecords(), returnFree - 5);
    for (ULONG k = 5; k < head.size(); ++k) {
        ASSERT_EQ(FreeReturnRecord(k - 5), head[k]) << "free list entry " << k;
    }
    for (const host::RxReceived& r : got) {
        ASSERT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
    }
    EXPECT_EQ(FreeReturnRecords(), returnFree);
}

// A frame another thread hands on while a pass runs goes to the OS at once; the frames the pass
// gathered before it flushed them stay ahead of it, the ones gathered after come behind.
TEST_F(RxqTest, FramesAPassFlushedStayAheadOfFramesOfOtherThreads)
{
    ASSERT_TRUE(QZCxRxPassBegin(Adapter(), 0, 8));
    EXPECT_TRUE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(1), 0, 0, 0));
    QZCxRxPassFlushWaiting(Adapter());
    BOOLEAN queued = FALSE;
    PRX_DMAQ_DESC other = Received(2);
    std::thread([&] { queued = NdisCommonReportEthFrameToLLC(Adapter(), port_, other, 0, 0, 0); }).join();
    EXPECT_TRUE(queued);
    EXPECT_TRUE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(3), 0, 0, 0));
    QZCxRxPassEnd(Adapter(), 0);
    std::vector<host::RxReceived> got = host::NetRxQueueReceive(rxq_);
    ASSERT_EQ(got.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].bytes[30], i + 1);
        ASSERT_TRUE(host::NetAdapterReturnRxBuffer(net_, got[i].returnContext));
    }
}

TEST_F(RxqTest, AFrameForAPortWithoutReceiveQueueIsDropped)
{
    // The OS destroys the port's receive queue: the port has none.
    host::NetQueueDestroy(rxq_);
    ASSERT_EQ(port_->RxQueue, nullptr);
    const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
    EXPECT_FALSE(NdisCommonReportEthFrameToLLC(Adapter(), port_, Received(1), 0, 0, 0));
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree);
}

TEST_F(RxqTest, NotificationOncePerEnablingAndNotWhileStopped)
{
    host::NetQueueSetNotification(rxq_, true);
    QZCxRxNotify(Adapter());  // nothing waits yet
    EXPECT_EQ(host::NetQueueNotifications(rxq_), 0u);
    ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(1)));
    QZCxRxNotify(Adapter());
    EXPECT_EQ(host::NetQueueNotifications(rxq_), 1u);
    ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(2)));
    QZCxRxNotify(Adapter());
    EXPECT_EQ(host::NetQueueNotifications(rxq_), 1u);

    host::NetQueueStop(rxq_);
    EXPECT_EQ(port_->RxStopped, 1);
    // The OS enables notification while the queue is stopped: nothing is sent.
    host::NetQueueSetNotification(rxq_, true);
    EXPECT_EQ(Adapter()->RxNotifySta, 1);
    QZCxRxNotify(Adapter());
    EXPECT_EQ(host::NetQueueNotifications(rxq_), 1u);

    host::NetQueueStart(rxq_);
    host::NetQueueSetNotification(rxq_, true);
    ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(3)));
    QZCxRxNotify(Adapter());
    EXPECT_EQ(host::NetQueueNotifications(rxq_), 2u);
    for (const host::RxReceived& r : host::NetRxQueueReceive(rxq_)) {
        ASSERT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
    }
}

TEST_F(RxqTest, CancelMarksPostedPacketsIgnoreAndBuffersStillComeBack)
{
    ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(1)));
    ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(2)));
    std::vector<host::RxReceived> got = host::NetRxQueueReceive(rxq_);
    ASSERT_EQ(got.size(), 2u);
    host::NetQueueCancel(rxq_);
    std::vector<host::RxReceived> cancelled = host::NetRxQueueTakePosted(rxq_);
    ASSERT_EQ(cancelled.size(), 61u);  // the rest of the 63 slots the OS had given
    for (const host::RxReceived& r : cancelled) {
        EXPECT_EQ(r.flags & NET_PACKET_FLAG_IGNORE, NET_PACKET_FLAG_IGNORE);
    }
    const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
    for (const host::RxReceived& r : got) {
        ASSERT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
    }
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree + 2);
}

TEST_F(RxqTest, DestroyDropsWaitingFramesAndKeepsTheReturnRecords)
{
    const size_t returnFree = FreeReturnRecords();
    const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(QZCxRxEnqueu(Adapter(), port_, Received(i)));
    }
    host::NetQueueDestroy(rxq_);
    EXPECT_EQ(port_->RxQueue, nullptr);
    EXPECT_EQ(FreeReturnRecords(), returnFree);
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree);
    // A new queue finds the whole set.
    NETPACKETQUEUE again = nullptr;
    ASSERT_EQ(host::NetRxQueueOpen(net_, 1, &again), STATUS_SUCCESS);
    EXPECT_EQ(port_->RxQueue, again);
}

// The certificate check of received EAPOL frames, on a device whose configuration holds
// "BlockEAPStart" = `BlockEapStart()` (the bring-up's configuration read takes it). The port's
// receive queue is destroyed by the OS first, so every frame is dropped after the check.
class RxqCertTest : public RxqTest {
protected:
    struct Case {
        const char* what;
        ULONG length;
        uint8_t eapType;
        bool leadingSpace;
        bool tail;  // the 32 bytes sit at length - 36 instead of byte 203
        UCHAR seen;
    };
    virtual uint32_t BlockEapStart() const { return 1; }
    void Configure() override { SetConfig("BlockEAPStart", BlockEapStart()); }
    void Check(const Case* cases, size_t n);
};

class RxqCertTestUnblocked : public RxqCertTest {
protected:
    uint32_t BlockEapStart() const override { return 0; }
};

TEST_F(RxqCertTest, TheTestAuthorityCertificateIsRecognisedInLongEapolFrames)
{
    ASSERT_EQ(Adapter()->RegistryBlock.BlockEAPStart, 1);
    const Case cases[] = {
        {"PEAP at 203", 600, 25, false, false, 1},
        {"issuer name at the tail", 600, 13, true, true, 1},
        {"not PEAP: 203 not looked at", 600, 13, false, false, 0},
        {"500 bytes are not examined", 500, 25, false, false, 0},
    };
    Check(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(RxqCertTestUnblocked, WithoutBlockEapStartNoFrameIsExamined)
{
    ASSERT_EQ(Adapter()->RegistryBlock.BlockEAPStart, 0);
    const Case cases[] = {
        {"BlockEAPStart 0", 600, 25, false, false, 0},
    };
    Check(cases, sizeof(cases) / sizeof(cases[0]));
}

void RxqCertTest::Check(const Case* cases, size_t n)
{
    static const char kName[] = "Hotspot 2.0 Intermediate CA";
    host::NetQueueDestroy(rxq_);
    ASSERT_EQ(port_->RxQueue, nullptr);
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        // The mark is a one-shot the transmit of the next TLS frame takes back; each row starts
        // without it. Written: no frame is sent here.
        Adapter()->CertFakeCaSeen = 0;
        PRX_DMAQ_DESC r = Received(0, c.length);
        ASSERT_NE(r, nullptr);
        std::memset(r->Frame + 24, 0, c.length - 24);
        r->Frame[30] = 0x88;
        r->Frame[31] = 0x8E;
        r->Frame[37] = 0x42;
        r->Frame[40] = c.eapType;
        r->Frame[41] = 0xC0;
        UCHAR* at = r->Frame + (c.tail ? c.length - 36 : 203);
        size_t n = 0;
        if (c.leadingSpace) {
            at[n++] = ' ';
        }
        std::memcpy(at + n, kName, sizeof(kName) - 1);
        n += sizeof(kName) - 1;
        const uint8_t tls[] = {0x16, 0x03, 0x03, 0x00, 0x04};
        const uint8_t asn[] = {0x30, 0x1E, 0x17, 0x0D};
        if (c.leadingSpace) {
            std::memcpy(at + n, asn, sizeof(asn));
        } else {
            std::memcpy(at + n, tls, sizeof(tls));
        }
        (void)NdisCommonReportEthFrameToLLC(Adapter(), port_, r, 0, 0, 0);
        EXPECT_EQ(Adapter()->CertFakeCaSeen, c.seen) << c.what;
        if (c.seen) {
            EXPECT_EQ(Adapter()->CertEapIdentifier, 0x42);
            EXPECT_EQ(Adapter()->CertTlsLengthIncluded, 0x80);
            EXPECT_EQ(Adapter()->CertTlsMoreFragments, 0x40);
        }
    }
}

}  // namespace
