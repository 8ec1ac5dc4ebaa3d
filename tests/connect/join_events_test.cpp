// Link events the simulated firmware raises while a station is connected: beacon time-out and link
// quality, on the second generation (legacy events) and the third (unified events).
#include "Common/common.h"
#include "Common/mlme/mlmesync.h"
#include "connect/join_fixture.h"
#include "fw/link_events.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "kshim/host/control.h"
#include "support/join_steps.h"

namespace jointest {
namespace {

constexpr uint32_t kBeaconLossBit = 0x20;  // "Hlk_feature_optional": a beacon loss roams

class LinkEventTest : public JoinTest {
protected:
    void SetUpLink(USHORT deviceId)
    {
        SetUpStation(deviceId);
        // The join request for the access point (the connect attempt's candidate), then the link.
        qzl_test::JoinRequest(adapter_.get(), port0_, kBssid.data(), "qzl", 6, BAND_24G);
        ASSERT_NO_FATAL_FAILURE(Link());
        ASSERT_EQ(port0_->OpMode, 0u);
        RunCallbacks();
        (void)ControlCommands();
        ClearSent();
    }

    void TearDown() override
    {
        MlmeSyncFreeIntakeArea(adapter_.get());  // the intake's area, as the MLME core's halt frees it
        JoinTest::TearDown();
    }

    // The access point's beacon ("qzl" on channel 6) taken by the sync machine's intake of a linked port:
    // its candidate entry and the port's saved copy of it record the time it was heard.
    void HearBeacon()
    {
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kBssid.data(), 6);
        std::memcpy(&f[16], kBssid.data(), 6);
        const Bytes body = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04, 0, 3, 'q', 'z', 'l',
                            1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, 6};
        f.insert(f.end(), body.begin(), body.end());
        auto elem = qzl_test::PeerBeacon(f, 6, 0, -40, -44);
        MlmeSyncPeerBeacon(adapter_.get(), elem.get());
        RunCallbacks();
        ASSERT_EQ(static_cast<LONG64>(port0_->Mlme.Req.SavedBssEntry.LastBeaconTime), Now());
    }

    LONG64 Now()
    {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        return now.QuadPart;
    }

    // The internal commands posted to the control thread: (id, first payload byte).
    std::vector<std::pair<ULONG, ULONG>> ControlCommands()
    {
        std::vector<std::pair<ULONG, ULONG>> out;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            ULONG value = 0;
            std::memcpy(&value, cmd->Payload, cmd->PayloadLength < 4 ? cmd->PayloadLength : 4);
            out.emplace_back(cmd->CmdId, value);
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        return out;
    }
};

TEST_F(LinkEventTest, BeaconTimeoutHandsTheLostLinkToTheControlThreadAfterTheGraceTime)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpLink(id);
        // A grace time of 3 s ("BeaconLostTime", its default), as the configuration gives it.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BeaconLostTime", 3}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        ASSERT_EQ(adapter_->WorkingCfg.BeaconLostTime, 3u);
        // The last beacon 0.5 s ago: with 3 s of grace that is more than 2 s ahead of now.
        kshim::host::ClockSetManual();
        ASSERT_NO_FATAL_FAILURE(HearBeacon());
        kshim::host::ClockAdvanceMs(500);
        DeliverEvent(sim::fw::BeaconTimeoutEvent(generation_, 0, 1));
        EXPECT_TRUE(ControlCommands().empty()) << id;

        // The last beacon just over 1 s ago: the grace ends less than 2 s ahead.
        kshim::host::ClockAdvanceMs(501);
        DeliverEvent(sim::fw::BeaconTimeoutEvent(generation_, 0, 1));
        kshim::host::ClockSetAuto();
        const auto posted = ControlCommands();
        ASSERT_EQ(posted.size(), 1u) << id;
        EXPECT_EQ(posted[0].first, 0x10000034u);
        EXPECT_EQ(posted[0].second, 0u) << "the port's number";
        EXPECT_EQ(adapter_->BeaconTimeoutMark, 1);
        EXPECT_EQ(adapter_->Wake.LinkLossCause, 1u);

        // A BSS index above 4 names no port.
        DeliverEvent(sim::fw::BeaconTimeoutEvent(generation_, 5, 1));
        EXPECT_TRUE(ControlCommands().empty());
        TearDown();
        SetUp();
    }
}

TEST_F(LinkEventTest, LinkQualityRecordsReachThePortsTheyName)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpLink(id);
        std::array<sim::fw::LinkQualityRecord, 4> records{};
        records[0] = {-55, 0x0120, true};
        records[1] = {-30, 0x0300, false};
        DeliverEvent(sim::fw::LinkQualityEvent(generation_, records));
        EXPECT_EQ(port0_->LinkRate, 0x0120) << id;
        EXPECT_EQ(port0_->Ind.SignalStrength, -55);
        EXPECT_EQ(port0_->Ind.ChainRssi[0], -55);
        EXPECT_EQ(port0_->Ind.ReportedRssi, -55) << "the quality the OS is given comes from the record";

        // After a beacon loss the station reports no rate and -100 dBm: the firmware's beacon time-out
        // with "Hlk_feature_optional"'s beacon-loss bit (its default and 0x20).
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 2079u | kBeaconLossBit}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        DeliverEvent(sim::fw::BeaconTimeoutEvent(generation_, 0, 1));
        ASSERT_EQ(port0_->Ind.BeaconLost, 1);
        (void)ControlCommands();
        DeliverEvent(sim::fw::LinkQualityEvent(generation_, records));
        EXPECT_EQ(port0_->LinkRate, 0);
        EXPECT_EQ(port0_->Ind.ChainRssi[0], -100);
        TearDown();
        SetUp();
    }
}

TEST_F(LinkEventTest, ChannelSwitchDoneIsTakenOnceByTheGroupOwner)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpLink(id);
        DeliverEvent(sim::fw::CsaDoneEvent(generation_));  // no group owner: nothing
        PMP_PORT go = CreatePort(1, 16);
        go->EcsaTimeoutRetries = 3;  // a mark the report must clear (the switch time-out counts retries)
        DeliverEvent(sim::fw::CsaDoneEvent(generation_));
        EXPECT_EQ(go->P2pCsaDone, 1) << id;
        EXPECT_EQ(go->EcsaTimeoutRetries, 0);
        go->EcsaTimeoutRetries = 2;  // a mark a second report must leave
        DeliverEvent(sim::fw::CsaDoneEvent(generation_));
        EXPECT_EQ(go->EcsaTimeoutRetries, 2) << "a second report only rebuilds the beacon";
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace jointest
