// The join: the request clears the firmware's station records of the BSS and asks for the target's
// channel; the target's beacon confirms the join to the connect-control machine and fills the
// target's record and the peer entry; other frames confirm nothing.
#include "connect/join_fixture.h"

namespace jointest {
namespace {

TEST_F(JoinMachineTest, TheTargetsBeaconConfirmsTheJoinOnceWithItsTransmitter)
{
    SetUpJoin();
    Deliver(kBssid, 6);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 5u);
    EXPECT_EQ(posted[0].msg, 40u);
    Bytes expected = {0, 0};
    expected.insert(expected.end(), kBssid.begin(), kBssid.end());
    EXPECT_EQ(posted[0].body, expected) << "status 0 and the transmitter address";
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 0u);
    EXPECT_EQ(port0_->Mlme.Scan.JoinProbing, 0);

    const JOIN_TARGET_INFO& join = adapter_->Mlme.JoinTargetInfo;
    EXPECT_EQ(join.CapabilityInfo, 0x0411 & 0x1533);
    EXPECT_EQ(join.BeaconPeriod, 100);
    EXPECT_EQ(join.SupportedRatesLen, 8);
    EXPECT_EQ(join.HtActive, 1);
    EXPECT_EQ(join.HtCapabilityLen, 26);
    EXPECT_EQ(join.McsSet[0], 0xFF);
    EXPECT_EQ(join.CentralChannel, 8) << "primary 6 with the secondary channel above";
    EXPECT_EQ(peer_->PhyModeFlags, 0x10 | 0x02 | 0x01);
    EXPECT_EQ(peer_->PhyModeFlagsCopy, peer_->PhyModeFlags);
    EXPECT_EQ(peer_->InitialTxRate, 0);
    // The beacon's rates as the rate record folds them: CCK bits 0-3, 6 to 18 Mb/s bits 6-9.
    EXPECT_EQ(peer_->SupportedRateBitmap, 0x03CF);
    EXPECT_EQ(peer_->LegacyRateBitmap, 0x03CF);
    EXPECT_EQ(Bytes(peer_->PeerHtCapability, peer_->PeerHtCapability + 26), HtCap());
    EXPECT_EQ(adapter_->Mlme.JoinFrameBodyLength, frame_.size() - 24);
    EXPECT_EQ(port0_->RssiSum[0], -320);
}

TEST_F(JoinMachineTest, BeaconsOfOtherNetworksConfirmNothing)
{
    SetUpJoin();
    Deliver({0x02, 0x11, 0x11, 0x11, 0x11, 0x11}, 6);
    Deliver(kBssid, 6, "other");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 1u);
    EXPECT_EQ(port0_->Mlme.Scan.JoinProbing, 1);
    EXPECT_TRUE(Sent().empty()) << "no cached probe request to send again";
}

TEST_F(JoinMachineTest, ChannelFourteenWithTheBOnlySettingKeepsFourRatesAndNoHt)
{
    SetUpJoin();
    // The join request of the target on channel 14.
    ASSERT_NO_FATAL_FAILURE(Candidate(14));
    JoinRequest(0);
    ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Channel, 14);
    (void)Drain();
    Deliver(kBssid, 14);
    ASSERT_EQ(Drain().size(), 1u);
    const JOIN_TARGET_INFO& join = adapter_->Mlme.JoinTargetInfo;
    EXPECT_EQ(join.SupportedRatesLen, 4);
    EXPECT_EQ(join.ExtendedRatesLen, 0);
    EXPECT_EQ(join.HtActive, 0);
    EXPECT_EQ(peer_->SupportedRateBitmap, 0x000F) << "the four CCK rates kept";
    EXPECT_EQ(peer_->PhyModeFlags & 0x10, 0);
    EXPECT_EQ(peer_->PhyModeFlags, 0x01);
}

TEST_F(JoinMachineTest, TheTargetWithoutAPeerEntryIsDroppedForTheTimeOut)
{
    SetUpJoin();
    ASSERT_EQ(MlmeSyncInitMacTab(port0_, FALSE), STATUS_SUCCESS);  // no entries left
    Deliver(kBssid, 6);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 1u);
}

TEST_F(JoinMachineTest, TheRequestClearsTheBssRecordsAndAsksForTheTargetsChannel)
{
    SetUpJoin();
    // The previous join ended with its target's beacon: the sync machine is idle again.
    Deliver(kBssid, 6);
    ASSERT_EQ(Drain().size(), 1u);
    ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE));
    ClearSent();
    // The candidate on channel 36 of a 40 MHz BSS with the secondary channel above: the scan intake
    // takes its centre channel 38 from the HT elements.
    ASSERT_NO_FATAL_FAILURE(Candidate(36, 1));
    JoinRequest(0);

    const JOIN_TARGET_INFO& join = adapter_->Mlme.JoinTargetInfo;
    EXPECT_EQ(join.Channel, 36);
    EXPECT_EQ(join.CentralChannel, 38);
    EXPECT_EQ(join.Band, 2u);
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 0u) << "the sync machine waits for the grant in its idle state";
    const auto removals = Records().Removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(removals[0].all);
    EXPECT_EQ(removals[0].wlanIndex, 20);
    bool privilege = false;
    for (const auto& c : Legacy()) {
        privilege = privilege || c.cmdId == 0x1C;
    }
    EXPECT_TRUE(privilege) << "the channel privilege of the target's channel is asked for";

    // A candidate index outside the table is dropped.
    ClearSent();
    JoinRequest(5);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace jointest
