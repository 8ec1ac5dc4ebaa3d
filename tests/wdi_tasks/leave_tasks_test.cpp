// The OS's roam and disconnect tasks where they end early: the "Roam Info" entry of a refused roam
// holds what that roam set and nothing of the connection before it; a disconnect with nothing to
// disconnect completes at once and leaves no wait for a disassociation behind.
#include <gtest/gtest.h>

#include "connect/task_support.h"
#include "Common/mlme/mlmesync_mactab.h"

namespace {

using namespace conn_test;

constexpr uint16_t kLeaveDisconnect = 8;
constexpr uint16_t kLeaveRoam = 100;
constexpr uint32_t kRoamInfoLog = 0x40020443u;

class LeaveTasks : public ConnTaskTest {
protected:
    void Configure() override { ReloadWithSystemEventLog(); }

    void TearDown() override
    {
        world_.reset();
        ConnTaskTest::TearDown();
    }

    std::unique_ptr<sim::air::World> world_;
};

// The connection before the roam was open ("home", authentication 1) with the OS's settings; the
// roam the OS then asks for (trigger 2, roam request 1, final settings 1, FIPS, hidden, exclude
// unencrypted) finds no better access point and is refused at once.
TEST_F(LeaveTasks, ARefusedRoamLogsOnlyWhatTheRoamItselfSet)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world_));
    Quiesce();
    kshim::host::WifiClearIndications();
    kshim::host::ErrorLogClear();
    Settings s;
    s.roamRequest = 1;
    s.hidden = 1;
    s.excludeUnencrypted = 1;
    s.fips = 1;
    s.finalSettings = 1;
    s.roamTrigger = 2;
    s.roamingNeededReason = 0x0304;
    s.mfp = 1;
    EXPECT_EQ(Send(kLeaveRoam, 0, 90, ConnectTlvs("home", 7, 4, BssEntry(Mac(9)), s)).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0065);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 90u);
    std::vector<kshim::host::ErrorLogEntry> log = EventLog(kRoamInfoLog);
    ASSERT_EQ(log.size(), 1u);
    const Bytes& info = log[0].dumpData;
    ASSERT_GE(info.size(), 28u);
    // Set by the roam before its refusal: the candidate list of its one BSS entry, the settings it was
    // given, the refusal and the refused-roam counter.
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[4], 0);
    EXPECT_EQ(info[6] | (info[7] << 8), 0x0304);
    EXPECT_EQ(info[10], 2);
    EXPECT_EQ(info[12], 1);
    EXPECT_EQ(info[13], 1);
    EXPECT_EQ(info[14] | (info[15] << 8), 1);
    // Not reached by a refused roam: the roam-request byte, the final-settings flag, the
    // authentication algorithm, the PMKID and fast-transition counts and the three flags stay 0.
    for (size_t at : {5u, 11u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u}) {
        EXPECT_EQ(info[at], 0) << "byte " << at;
    }
}

// A peer the driver knows on a port that is neither connecting nor connected: the disconnect has
// nothing to do, completes at once, and no later disassociation is taken for its completion.
TEST_F(LeaveTasks, ADisconnectWithNothingToDisconnectCompletesAtOnceAndWaitsForNothing)
{
    const Bytes peer = Mac(5);
    ASSERT_EQ(port0_->Mlme.Req.ConnectionState, 0u);
    ASSERT_NE(MacTableInsertEntry(Adapter(), port0_, peer.data(), TRUE), nullptr);
    Bytes v = peer;
    v.push_back(3);
    v.push_back(0);
    EXPECT_EQ(Send(kLeaveDisconnect, 0, 91, Tlv(WDI_TLV_DISCONNECT_PARAMETERS, v)).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0015);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 91u);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kLeaveDisconnect));
    EXPECT_EQ(port0_->Ind.DisconnectWaiting, 0) << "no disconnect waits for a disassociation";
}

}  // namespace
