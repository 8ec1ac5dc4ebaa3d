// The channel-grant waits of multi-channel concurrency, on the manual clock: what the firmware's
// absence and presence reports end, and what the 500 ms limit ends.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include "Common/ap/apassoc.h"
#include "Common/ap/apmlme.h"
#include "Common/p2p/p2pms.h"
#include "fw/link_events.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"
#include "support/fw_event.h"

namespace p2ptest {
namespace {

constexpr NTSTATUS kTimeout = 258;

// A group owner the OS started on channel 149, then the station linked on 36 beside it: the radio is
// shared in time (multi-channel concurrency), and the firmware reports when the group's BSS is absent
// or present.
class GrantTest : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        station_ = Port(0, EXTSTA);
        go_ = Port(2, WFD_GO);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {149, BAND_5G}});
        StartGroupOwner(go_, "DIRECT-qz", 149);
        ASSERT_EQ(go_->Channel.PrimaryChannel, 149);
        // The station links up on 36 and its multi-channel start (the step of the multi-channel switch
        // command) decides for time sharing: both networks in the 5 GHz band.
        StationLinksUp(station_, 36);
        MultiChannelSTAStartNewConnection(A(), station_);
        ASSERT_EQ(go_->Channel.PrimaryChannel, 149);
        ASSERT_EQ(ReadOnce(A()->MccActive), 1) << "time sharing";
        // The waits below run on the manual clock; the firmware thread's own waits are done.
        StopFirmwareThread();
        kshim::host::ClockSetManual();
    }
    void TearDown() override
    {
        if (waiter_.joinable()) {
            waiter_.join();
        }
        kshim::host::ClockSetAuto();
        P2pTest::TearDown();
    }

    // The firmware's absence or presence report of the group's BSS (legacy event 0x11).
    void FirmwareReports(bool absent)
    {
        (void)qzl_test::DeliverFirmwareEvent(
            A(), sim::fw::AbsencePresenceEvent(sim::chip::Generation::Second, go_->BssIndex, absent, 0));
        ASSERT_EQ(go_->Grant.BssAbsent, absent ? 1 : 0);
    }

    // The waiter is blocked at the stand-in's named point (beside the adapter's own threads blocked
    // there before it started).
    bool WaiterBlockedAt(const char* point) { return kshim::host::WaitBlockedAt(point, before_[point] + 1); }

    void StartWait(bool multiChannel)
    {
        StartWaitIn([this, multiChannel] {
            if (multiChannel) {
                status_ = MultiChannelWaitForChannelGrant(A(), go_);
            } else {
                WaitForChannelGrant(A(), go_);
            }
        });
    }
    // The waiter runs `work` (a step that may wait for the channel grant).
    void StartWaitIn(std::function<void()> work)
    {
        ASSERT_TRUE(qzl_test::Settle());
        for (const char* point : {"KeWaitForSingleObject", "sleep"}) {
            before_[point] = kshim::host::BlockedAt(point);
        }
        done_ = false;
        waiter_ = std::thread([this, work] {
            work();
            done_ = true;
        });
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* go_ = nullptr;
    std::thread waiter_;
    std::atomic<bool> done_{false};
    std::atomic<NTSTATUS> status_{-1};
    std::map<std::string, unsigned> before_;
};

TEST_F(GrantTest, NothingToWaitForReturnsAtOnce)
{
    EXPECT_EQ(MultiChannelWaitForChannelGrant(A(), go_), STATUS_SUCCESS) << "present port";
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(true));
    const int64_t before = kshim::host::ClockNow();
    WaitForChannelGrant(A(), go_);  // absent port
    EXPECT_EQ(kshim::host::ClockNow(), before);
    EXPECT_EQ(MultiChannelWaitForChannelGrant(nullptr, go_), static_cast<NTSTATUS>(0xC0000001));
    EXPECT_EQ(MultiChannelWaitForChannelGrant(A(), nullptr), static_cast<NTSTATUS>(0xC0000001));
}

TEST_F(GrantTest, AbsentPortWaitsForPresenceAtMost500Ms)
{
    struct Row {
        bool reported;
        NTSTATUS status;
    } rows[] = {{false, kTimeout}, {true, STATUS_SUCCESS}};
    for (const Row& r : rows) {
        ASSERT_NO_FATAL_FAILURE(FirmwareReports(true));
        StartWait(true);
        ASSERT_TRUE(WaiterBlockedAt("KeWaitForSingleObject"));
        EXPECT_EQ(go_->Grant.PresentWaiter, 1);
        kshim::host::ClockAdvanceMs(499);
        ASSERT_TRUE(qzl_test::Settle());
        EXPECT_FALSE(done_.load());
        if (r.reported) {
            ASSERT_NO_FATAL_FAILURE(FirmwareReports(false));
        } else {
            kshim::host::ClockAdvanceMs(1);
        }
        ASSERT_TRUE(qzl_test::Eventually([&] { return done_.load(); }));
        waiter_.join();
        EXPECT_EQ(status_.load(), r.status);
        EXPECT_EQ(go_->Grant.PresentWaiter, 0);
    }
}

TEST_F(GrantTest, ScanAbortWaitsForAbsenceThen40Ms)
{
    // Reported absent: 40 ms more before the abort goes on. The firmware's absence report wakes an
    // absence waiter only while bit 4 of the Wi-Fi Direct control block's flags is set, and no routine
    // sets that bit: the report's part (the port absent, its waiter's event set) is made by hand.
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(false));
    StartWait(false);
    ASSERT_TRUE(WaiterBlockedAt("KeWaitForSingleObject"));
    EXPECT_EQ(go_->Grant.AbsentWaiter, 1);
    kshim::host::ClockAdvanceMs(100);
    go_->Grant.BssAbsent = 1;
    KeSetEvent(&go_->Grant.AbsentEvent, 0, FALSE);
    ASSERT_TRUE(WaiterBlockedAt("sleep"));
    kshim::host::ClockAdvanceMs(39);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_FALSE(done_.load());
    kshim::host::ClockAdvanceMs(1);
    ASSERT_TRUE(qzl_test::Eventually([&] { return done_.load(); }));
    waiter_.join();

    // Never reported: 500 ms and no more; a report of the firmware's does not end the wait.
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(false));
    StartWait(false);
    ASSERT_TRUE(WaiterBlockedAt("KeWaitForSingleObject"));
    const int64_t start = kshim::host::ClockNow();
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(true));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_FALSE(done_.load());
    kshim::host::ClockAdvanceMs(500);
    ASSERT_TRUE(qzl_test::Eventually([&] { return done_.load(); }));
    waiter_.join();
    EXPECT_EQ(kshim::host::ClockNow() - start, 500 * 10000);
    EXPECT_EQ(go_->Grant.AbsentWaiter, 0);
}

// The group owner's own disassociation of a client (the AP association machine's message 0, posted by
// the OS's removal of one client) waits, while the radio is shared in time with the station on another
// channel, until the group's channel is on the air again: sent while the radio serves the station's
// channel, the client would never hear it. No Wi-Fi Direct client runs beside the group owner here.
TEST_F(GrantTest, TheOwnersDisassociationWaitsForTheGroupsChannel)
{
    ASSERT_EQ(ReadOnce(A()->P2pBlock->P2pRoleFlags) & P2P_ROLE_CLIENT_UP, 0u);
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(true));
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    elem->PortIndex = go_->PortNumber;
    elem->WlanIdx = 0xFF;
    elem->MsgType = AP_MT2_MLME_DISASSOC_REQ;
    const Address client = ClientAddress(7);
    std::memcpy(elem->Msg, client.data(), 6);
    elem->Msg[6] = 3;  // reason: leaving
    elem->MsgLen = 8;
    StartWaitIn([this, &elem] { ApAssocDisassocReqAction(A(), elem.get()); });
    ASSERT_TRUE(WaiterBlockedAt("KeWaitForSingleObject"));
    EXPECT_EQ(go_->Grant.PresentWaiter, 1);
    kshim::host::ClockAdvanceMs(100);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_FALSE(done_.load()) << "sent while the radio is on the station's channel";
    ASSERT_NO_FATAL_FAILURE(FirmwareReports(false));
    ASSERT_TRUE(qzl_test::Eventually([&] { return done_.load(); }));
    waiter_.join();
    EXPECT_EQ(go_->Grant.PresentWaiter, 0);
}

}  // namespace
}  // namespace p2ptest
