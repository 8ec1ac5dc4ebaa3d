// The group-channel step of a received GO negotiation frame: the peer's Channel List becomes the port's
// peer channel list, the group channel choice runs on it, and the chosen channel is the operating
// channel; with the TV-box setting a peer without the information returns the device to listening.
#include "Common/mlme/mlmesync_chnl.h"
#include "p2p_engine/p2p_fixture.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::P2pTest;

// A GO negotiation request (subtype 0, token 5) with Status and a Channel List of classes 81 and 115.
Bytes GoNegotiationRequest(UCHAR status)
{
    Bytes f(24, 0);
    f[0] = 0xD0;
    f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, 0, 5});
    const Bytes attrs = {0, 1, 0, status,                                                    // Status
                         11, 14, 0, 'X', 'X', 4, 81, 3, 1, 6, 11, 115, 4, 36, 40, 44, 48};  // Channel List
    f.insert(f.end(), {221, static_cast<UCHAR>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09});
    f.insert(f.end(), attrs.begin(), attrs.end());
    return f;
}

class GoNegotiationChannel : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    // The OS's device port, created after the driver's configuration read took `values` (the creation
    // copies the working Wi-Fi Direct values into the port; a configured group channel turns the
    // automatic band off).
    void CreateDevice(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        ReadRegistry(values);
        device_ = Port(3, WFD_DEVICE);
    }
    // The automatic band on, no configured group channel.
    void CreateAutomaticBandDevice(std::initializer_list<std::pair<const char*, uint32_t>> more = {})
    {
        ReadRegistry({{"AutoWfdBandEnable", 1}, {"WfdGOOperatingChannel", 0}});
        CreateDevice(more);
        ASSERT_EQ(device_->Cfg.P2pMcc.AutoWfdBandEnable, 1u);
    }
    NTSTATUS Receive(const Bytes& frame)
    {
        return MlmeP2pReceGoNegoAction(A(), device_, frame.data(), static_cast<ULONG>(frame.size()));
    }
    MP_PORT* device_ = nullptr;
};

TEST_F(GoNegotiationChannel, ThePeersChannelListFeedsTheGroupChannelChoice)
{
    CreateAutomaticBandDevice();
    // Station not connected: the group channel starts from the clean channel 149, which the peer does
    // not list; its clean 5 GHz channels are the candidates.
    MlmeUpdateABCleanChannelList(A());  // the clean-channel count over an empty scan table
    ASSERT_EQ(A()->ChannelLists.AbCleanChannel, 149);
    std::memset(device_->P2pPeerChannelList, 0x77, sizeof(device_->P2pPeerChannelList));
    EXPECT_EQ(Receive(GoNegotiationRequest(0)), STATUS_SUCCESS);
    const Bytes expected = {1, 6, 11, 36, 40, 44, 48};
    EXPECT_EQ(Bytes(device_->P2pPeerChannelList, device_->P2pPeerChannelList + expected.size()), expected);
    EXPECT_EQ(device_->P2pPeerChannelList[expected.size()], 0);  // the rest of the list is cleared
    const UCHAR group = device_->P2pGroupChannel;
    EXPECT_TRUE(group == 36 || group == 40 || group == 44 || group == 48) << static_cast<int>(group);
    EXPECT_EQ(device_->P2pOpChannel, group);  // the chosen group channel is the operating channel
    EXPECT_EQ(device_->P2pOpChannelNegotiated, 1);
    EXPECT_EQ(QueueCount(&Block()->CmdQueue), 0u);
}

TEST_F(GoNegotiationChannel, NothingWithoutTheAutomaticBandOrForAShortFrame)
{
    // A configured group channel 6: the automatic band is off.
    CreateDevice({{"WfdGOOperatingChannel", 6}});
    ASSERT_EQ(device_->Cfg.P2pMcc.AutoWfdBandEnable, 0u);
    ASSERT_EQ(device_->P2pGroupChannel, 6);
    EXPECT_EQ(Receive(GoNegotiationRequest(0)), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pGroupChannel, 6);  // no group channel was chosen
    EXPECT_EQ(device_->P2pOpChannelNegotiated, 0);
    // The automatic band on (the device created again after the configuration changed): a frame cut
    // short of its attributes chooses nothing either.
    CreateAutomaticBandDevice();
    const UCHAR group = device_->P2pGroupChannel;
    Bytes cut = GoNegotiationRequest(0);
    cut.resize(32);
    EXPECT_EQ(Receive(cut), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pGroupChannel, group);  // no group channel was chosen
    EXPECT_EQ(device_->P2pOpChannelNegotiated, 0);
}

// With "Enable_U4TVBOX_FIX", a peer answering "information currently unavailable" (status 1) ends the
// dwell: the device returns to listening (command 0x2000000F).
TEST_F(GoNegotiationChannel, AnUnavailablePeerEndsTheDwellWithTheTvBoxSetting)
{
    CreateAutomaticBandDevice({{"Enable_U4TVBOX_FIX", 1}});
    for (UCHAR status : {UCHAR{0}, UCHAR{1}}) {
        EXPECT_EQ(Receive(GoNegotiationRequest(status)), STATUS_SUCCESS);
    }
    ASSERT_EQ(QueueCount(&Block()->CmdQueue), 1u);
    PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&Block()->CmdQueue);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->CmdId, 0x2000000Fu);
    QzReturnInternalCmdBuffer(A(), cmd);
}

}  // namespace
