// P2P public action frames: the frames the OS asks for (GO negotiation, invitation, provision
// discovery) byte by byte with their channel choices, the driver's own formation builders, the WPS
// element of those frames, the invitation status checks, and tshark's reading of the frames.
#include <cstdio>

#include "Common/mlme/mlmesync_chnl.h"
#include "Common/p2p/p2pms.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "p2pie_fixture.h"
#include "support/tshark.h"

namespace p2pie {
namespace {

const Bytes kPeer{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};
const Bytes kIface{0x06, 0x99, 0x88, 0x77, 0x66, 0x01};
const Bytes kGroupOwner{0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x07};

class ActionFrameTest : public P2pIeTest {
protected:
    void SetUp() override
    {
        P2pIeTest::SetUp();
        station_ = Port(0, EXTSTA);
        ConfigureListenChannel(6);
        ASSERT_NO_FATAL_FAILURE(ConfigureDevice());
        device_ = Port(2, WFD_DEVICE);
        ASSERT_EQ(device_->P2pListenChannel, 6);
        ASSERT_EQ(block_->StationPort, station_);  // named by the software control's set-up
        SetChannelTable({1, 6, 11, 36, 40});
        Advertise(device_, "Desk", 0x0188);
        AdvertiseCapabilities(device_, 0x25, 0);
        ASSERT_EQ(device_->Channel.PrimaryChannel, 6);  // the device mode puts it on its listen channel
        // ... but leaves the band as it was (0): the 2.4 GHz band of a listen's channel grant is written.
        device_->Channel.Band = 1;
        frame_.assign(MLME_BUFFER_SIZE, 0xEE);
    }

    void TearDown() override
    {
        if (device_ != nullptr) {
            P2pMsFreeBuffer(&device_->P2pActSendFrame, &device_->P2pActSendFrameLen);
        }
        P2pIeTest::TearDown();
    }

    // The configuration the device port's creation takes its copy from (the installation's by default).
    virtual void ConfigureDevice() {}

    // The OS's send of a GO negotiation request to the peer (token 0x21, intent 7 with the tie-breaker,
    // the intended interface, group capability 0x0A, configuration time-outs of 100 and 200 ms): the
    // port keeps the frame it sends, which becomes the frame the test reads.
    void OsSendsGoNegotiationRequest()
    {
        P2P_MS_SEND_REQUEST r = OsGoNegotiationRequest();
        memcpy(r.PeerAddress, kPeer.data(), 6);
        r.GoIntent = 7;
        r.TieBreaker = 1;
        r.GoConfigTimeoutMs = 100;
        r.ClientConfigTimeoutMs = 200;
        memcpy(r.IntendedInterfaceAddress, kIface.data(), 6);
        r.GroupCapability = 0x0A;
        ASSERT_NO_FATAL_FAILURE(P2pIeTest::OsSendsGoNegotiationRequest(device_, r));
        ASSERT_EQ(device_->P2pMsOs.GoConfigTimeout, 10);  // 10 ms units
        ASSERT_EQ(device_->P2pMsOs.ClientConfigTimeout, 20);
        ASSERT_LE(device_->P2pActSendFrameLen, frame_.size());
        std::copy(device_->P2pActSendFrame, device_->P2pActSendFrame + device_->P2pActSendFrameLen, frame_.begin());
        length_ = device_->P2pActSendFrameLen;
    }

    void ConnectStation(UCHAR channel) { StationLinksUp(station_, channel); }
    void DisconnectStation() { StationLinksDown(station_); }

    Bytes Frame() const { return Bytes(frame_.begin(), frame_.begin() + length_); }
    // The attributes of the P2P elements from byte 32 on, up to the first element of another kind.
    std::vector<std::pair<UCHAR, Bytes>> Attrs() const
    {
        size_t end = 32;
        while (end + 6 <= length_ && frame_[end] == 221 && memcmp(&frame_[end + 2], "\x50\x6F\x9A\x09", 4) == 0) {
            end += 2 + frame_[end + 1];
        }
        return P2pAttrsOf(frame_.data() + 32, end - 32);
    }
    Bytes AttrBody(UCHAR id) const
    {
        for (const auto& a : Attrs()) {
            if (a.first == id) {
                return a.second;
            }
        }
        ADD_FAILURE() << "no attribute " << int(id);
        return {};
    }
    // The 24-byte header and the 8 fixed bytes a frame of this subtype and token must start with.
    void ExpectHead(UCHAR subtype, UCHAR token, const Bytes& address3) const
    {
        const Bytes own(device_->MacAddress, device_->MacAddress + 6);
        const Bytes expected = Cat({{0xD0, 0x00, 0x00, 0x00}, kPeer, own, address3, {0x00, 0x00},
                                    {4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, token}});
        ASSERT_GE(length_, 32u);
        EXPECT_EQ(Bytes(frame_.begin(), frame_.begin() + 32), expected);
    }
    // The Channel List body of the table {1, 6, 11, 36, 40}.
    static Bytes FullChannelList() { return {'G', 'L', 4, 81, 3, 1, 6, 11, 115, 2, 36, 40}; }
    Bytes DeviceInfo() const
    {
        return Cat({Bytes(device_->MacAddress, device_->MacAddress + 6), {0x01, 0x88}, Bytes(8, 0), {0},
                    {0x10, 0x11, 0x00, 0x04}, Str("Desk")});
    }

    PMP_PORT station_ = nullptr;
    PMP_PORT device_ = nullptr;
    Bytes frame_;
    ULONG length_ = 0;
};

TEST_F(ActionFrameTest, OsGoNegotiationRequestCarriesItsAttributesInOrder)
{
    ConnectStation(6);
    ASSERT_NO_FATAL_FAILURE(OsSendsGoNegotiationRequest());
    ExpectHead(0, 0x21, kPeer);
    const auto attrs = Attrs();
    EXPECT_EQ(IdsOf(attrs), (std::vector<UCHAR>{2, 4, 5, 6, 9, 11, 13, 17}));
    EXPECT_EQ(AttrBody(2), (Bytes{0x25, 0x0A}));
    EXPECT_EQ(AttrBody(4), (Bytes{0x0F}));
    EXPECT_EQ(AttrBody(5), (Bytes{10, 20}));
    EXPECT_EQ(AttrBody(6), (Bytes{'G', 'L', 4, 81, 6}));
    EXPECT_EQ(AttrBody(9), kIface);
    EXPECT_EQ(AttrBody(11), FullChannelList());
    EXPECT_EQ(AttrBody(13), DeviceInfo());
    EXPECT_EQ(AttrBody(17), (Bytes{'G', 'L', 4, 81, 6}));
    size_t attrBytes = 0;
    for (const auto& a : attrs) {
        attrBytes += 3 + a.second.size();
    }
    EXPECT_EQ(length_, 38 + attrBytes);
    EXPECT_EQ(frame_[33], attrBytes + 4);
    EXPECT_EQ(device_->P2pGroupChannel, 6);
    EXPECT_EQ(device_->P2pOpChannel, 6);
}

TEST_F(ActionFrameTest, OsGoNegotiationRequestChoosesItsChannel)
{
    struct Case {
        const char* name;
        UCHAR stationChannel;  // 0: not connected
        UCHAR opChannel;
        UCHAR autoBand;
        ULONG goBand;
        const char* peerName;
        Bytes announced;
    } cases[] = {
        {"station on a radar channel", 100, 44, 0, 2, "", {'G', 'L', 4, 115, 44}},
        {"station on 2.4 GHz, same band", 6, 44, 0, 2, "", {'G', 'L', 4, 81, 6}},
        {"no station, own operating channel", 0, 40, 0, 2, "", {'G', 'L', 4, 115, 40}},
        {"no station, automatic band, clean channel", 0, 40, 1, 2, "", {'G', 'L', 4, 124, 149}},
        {"no station, automatic band, fixed 36", 0, 40, 1, 3, "", {'G', 'L', 4, 115, 36}},
        {"display adapter on 36", 0, 36, 0, 2, "MSDisplayAdapter-1", {'G', 'L', 4, 125, 165}},
        {"display adapter on 6", 0, 6, 0, 2, "MSDisplayAdapter-1", {'G', 'L', 4, 81, 6}},
    };
    // The survey's clean channel over an empty scan table (149); the automatic-band rows take it.
    MlmeUpdateABCleanChannelList(A());
    ASSERT_EQ(A()->ChannelLists.AbCleanChannel, 149);
    for (const Case& c : cases) {
        DisconnectStation();
        if (c.stationChannel != 0) {
            ConnectStation(c.stationChannel);
        }
        // Row inputs: the operating channel (a formation's step) and the port's copy of "AutoWfdBandEnable"
        // and "P2P_GO_Band" (taken once, at its creation; band 3 only from "WfdPhyMode" 3 on a wide chip).
        device_->P2pOpChannel = c.opChannel;
        device_->Cfg.P2pMcc.AutoWfdBandEnable = c.autoBand;
        device_->Cfg.P2pMcc.P2pGoBand = c.goBand;
        P2pDiscoTabInit(A());
        if (c.peerName[0] != 0) {
            // The peer heard by the device's scan, its probe response naming it.
            p2ptest::Address peer;
            std::copy(kPeer.begin(), kPeer.end(), peer.begin());
            ASSERT_LT(HearPeer(device_, peer, 6, "DIRECT-", c.peerName), 30) << c.name;
        }
        P2pMsMakeGONegoReq(A(), device_, kPeer.data(), 1, 7, 0, kIface.data(), 0, frame_.data(), &length_);
        EXPECT_EQ(AttrBody(17), c.announced) << c.name;
    }
}

TEST_F(ActionFrameTest, OsGoNegotiationResponseTakesTheGroupChannelWithAGroupId)
{
    P2P_MS_GROUP_ID group{};
    memcpy(group.DeviceAddress, kGroupOwner.data(), 6);
    group.SsidLength = 9;
    memcpy(group.Ssid, "DIRECT-xy", 9);
    ASSERT_EQ(device_->P2pGroupChannel, 11);  // the device mode's, from "WfdGOOperatingChannel"
    for (UCHAR status : {UCHAR(0), UCHAR(1)}) {
        device_->P2pOpChannel = 1;  // an operating channel apart from the group's, as a formation's step leaves it
        P2pMsMakeGONegoRsp(A(), device_, kPeer.data(), 5, status, 3, 0, kIface.data(), 1, &group, 0x08,
                           frame_.data(), &length_);
        ExpectHead(1, 5, Bytes(device_->MacAddress, device_->MacAddress + 6));
        EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{0, 2, 4, 5, 17, 9, 11, 13, 15}));
        EXPECT_EQ(AttrBody(0), Bytes{status});
        EXPECT_EQ(AttrBody(4), (Bytes{0x06}));
        EXPECT_EQ(AttrBody(17), (Bytes{'G', 'L', 4, 81, 11}));
        EXPECT_EQ(AttrBody(15), Cat({kGroupOwner, Str("DIRECT-xy")}));
        EXPECT_EQ(device_->P2pOpChannel, status == 0 ? 11 : 1) << "status " << int(status);
    }
}

TEST_F(ActionFrameTest, OsAnswersListOnlyTheGroupChannelBesideAConnectedStation)
{
    ConnectStation(6);
    device_->P2pGroupChannel = 6;  // a formation's step would give it: written
    P2pMsMakeGONegoRsp(A(), device_, kPeer.data(), 5, 0, 3, 0, kIface.data(), 0, nullptr, 0, frame_.data(), &length_);
    EXPECT_EQ(AttrBody(11), (Bytes{'G', 'L', 4, 81, 1, 6}));
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{0, 2, 4, 5, 17, 9, 11, 13}));
}

// A device port created with the group owner's band chosen automatically ("AutoWfdBandEnable" 1 and no
// "WfdGOOperatingChannel"), on the 5 GHz band's clean channels ("P2P_GO_Band" 2).
class AutomaticBandActionFrameTest : public ActionFrameTest {
protected:
    void ConfigureDevice() override
    {
        ASSERT_NO_FATAL_FAILURE(
            ReadRegistry({{"AutoWfdBandEnable", 1}, {"WfdGOOperatingChannel", 0}, {"P2P_GO_Band", 2}}));
        ASSERT_EQ(adapter_->WorkingCfg.P2pMcc.AutoWfdBandEnable, 1u);
        ASSERT_EQ(adapter_->WorkingCfg.P2pMcc.P2pGoBand, 2u);
    }
};

TEST_F(AutomaticBandActionFrameTest, OsConfirmationFallsBackToTheCleanChannel)
{
    ASSERT_EQ(device_->Cfg.P2pMcc.AutoWfdBandEnable, 1u);  // the port's copy, taken at its creation
    // No group channel: the device mode gives it the listen channel; only a group owner's stop with the
    // automatic band clears it, on a group-owner port: written.
    device_->P2pGroupChannel = 0;
    // The survey's clean channel over an empty scan table: the first 5 GHz channel above 100 of its list.
    MlmeUpdateABCleanChannelList(A());
    ASSERT_EQ(A()->ChannelLists.AbCleanChannel, 149);
    P2pMsMakeGONegoConf(A(), device_, kPeer.data(), 9, 0, 0, nullptr, 0x08, frame_.data(), &length_);
    ExpectHead(2, 9, kPeer);
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{0, 2, 17, 11}));
    EXPECT_EQ(AttrBody(17), (Bytes{'G', 'L', 4, 124, 149}));
}

// A confirmation whose channel list holds one channel: without a station link (and no P2P role) the
// group and operating channels take it; beside a station linked elsewhere they keep their own.
TEST_F(ActionFrameTest, OsConfirmationTakesTheOneChannelOfItsList)
{
    struct Case {
        UCHAR stationChannel;
        UCHAR group;
    } cases[] = {{0, 36}, {6, 11}};
    SetChannelTable({36});
    for (const Case& c : cases) {
        DisconnectStation();
        if (c.stationChannel != 0) {
            ConnectStation(c.stationChannel);
        }
        device_->P2pGroupChannel = 11;  // the device mode's, from "WfdGOOperatingChannel"; a link moves it
        device_->P2pOpChannel = 11;
        ASSERT_NE(device_->Channel.PrimaryChannel, 36);
        P2pMsMakeGONegoConf(A(), device_, kPeer.data(), 9, 0, 0, nullptr, 0x08, frame_.data(), &length_);
        EXPECT_EQ(device_->P2pGroupChannel, c.group) << "station on " << int(c.stationChannel);
        EXPECT_EQ(device_->P2pOpChannel, c.group);
        EXPECT_EQ(AttrBody(17)[4], c.group);
    }
}

TEST_F(ActionFrameTest, OsInvitationRequestIgnoresItsChannelBesideAConnectedStation)
{
    P2P_MS_INVITE_REQUEST request{};
    request.DialogToken = 0x44;
    memcpy(request.PeerAddress, kPeer.data(), 6);
    request.InvitationFlags = 1;
    request.GroupBssidPresent = 1;
    memcpy(request.GroupBssid, kGroupOwner.data(), 6);
    request.OperatingChannelPresent = 1;
    const UCHAR osChannel[5] = {'X', 'X', 4, 81, 6};
    memcpy(request.OperatingChannel, osChannel, 5);
    memcpy(request.GroupId.DeviceAddress, kGroupOwner.data(), 6);
    request.GroupId.SsidLength = 4;
    memcpy(request.GroupId.Ssid, "DIRE", 4);
    struct Case {
        UCHAR stationChannel;
        Bytes announced;
    } cases[] = {{0, {'X', 'X', 4, 81, 6}}, {36, {'G', 'L', 4, 115, 40}}};
    for (const Case& c : cases) {
        DisconnectStation();
        if (c.stationChannel != 0) {
            ConnectStation(c.stationChannel);
        }
        device_->P2pOpChannel = 40;  // a formation's step would give it: written
        P2pMsMakeInviteReq(A(), device_, &request, frame_.data(), &length_);
        ExpectHead(3, 0x44, kPeer);
        EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{5, 18, 17, 7, 11, 15, 13}));
        EXPECT_EQ(AttrBody(18), Bytes{1});
        EXPECT_EQ(AttrBody(7), kGroupOwner);
        EXPECT_EQ(AttrBody(17), c.announced) << "station on " << int(c.stationChannel);
    }
}

TEST_F(ActionFrameTest, OsInvitationResponseCarriesOnlyStatusAndTimeoutsOnRefusal)
{
    const UCHAR zero[5] = {};
    ASSERT_EQ(device_->P2pOpChannel, 11);  // the device mode's, from "WfdGOOperatingChannel"
    P2pMsMakeInviteRsp(A(), device_, kPeer.data(), 3, 1, 1, zero, 0, nullptr, frame_.data(), &length_);
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{0, 5}));
    P2pMsMakeInviteRsp(A(), device_, kPeer.data(), 3, 0, 1, zero, 1, kGroupOwner.data(), frame_.data(), &length_);
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{0, 5, 17, 7, 11}));
    EXPECT_EQ(AttrBody(17), (Bytes{'G', 'L', 4, 81, 11})) << "an all-zero OS channel gives the driver's own";
    // Beside a connected station the OS's channel is not taken; the device's own channel, when it is not
    // the operating channel, becomes both P2P channels first.
    ConnectStation(36);
    const UCHAR primary = device_->Channel.PrimaryChannel;
    device_->P2pOpChannel = 11;  // as above: a link moves it
    ASSERT_NE(primary, 11);
    ASSERT_NE(primary, 1);
    const UCHAR osChannel[5] = {'X', 'X', 4, 81, 1};
    P2pMsMakeInviteRsp(A(), device_, kPeer.data(), 3, 0, 1, osChannel, 0, nullptr, frame_.data(), &length_);
    EXPECT_EQ(AttrBody(17)[4], primary);
    EXPECT_EQ(device_->P2pOpChannel, primary);
    EXPECT_EQ(device_->P2pGroupChannel, primary);
}

TEST_F(ActionFrameTest, OsProvisionDiscoveryFrames)
{
    P2P_MS_GROUP_ID group{};
    memcpy(group.DeviceAddress, kGroupOwner.data(), 6);
    group.SsidLength = 4;
    memcpy(group.Ssid, "DIRE", 4);
    P2pMsMakeProvDiscoReq(A(), device_, kPeer.data(), 7, 1, &group, 0x03, frame_.data(), &length_);
    ExpectHead(7, 7, kPeer);
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{2, 13, 15}));
    EXPECT_EQ(AttrBody(2), (Bytes{0x25, 0x03}));
    P2pMsMakeProvDiscoRsp(A(), device_, kPeer.data(), 8, frame_.data(), &length_);
    EXPECT_EQ(length_, 32u);
    ExpectHead(8, 8, Bytes(device_->MacAddress, device_->MacAddress + 6));
}

TEST_F(ActionFrameTest, WpsElementOfActionFramesGrowsWithTheVersion)
{
    struct Case {
        UCHAR version;
        ULONG testbed;
        BOOLEAN attributes;
        UCHAR lengthByte;
    } cases[] = {{0x10, 0, TRUE, 15}, {0x20, 0, TRUE, 25}, {0x20, 1, TRUE, 37}, {0x20, 1, FALSE, 4}};
    for (const Case& c : cases) {
        ConfigureWps(c.version, c.testbed);
        Bytes out(64, 0);
        const ULONG n = P2pMakeActionWpsIE(A(), 0x1008, 0x0080, c.attributes, out.data(), out.size());
        ASSERT_EQ(n, c.lengthByte + 2u);
        EXPECT_EQ(out[1], c.lengthByte);
        if (c.attributes) {
            const auto attrs = WpsAttrsOf(out.data(), n);
            ASSERT_GE(attrs.size(), 2u);
            EXPECT_EQ(attrs[0], (std::pair<USHORT, Bytes>{0x104A, {0x10}}));
            EXPECT_EQ(attrs[1], (std::pair<USHORT, Bytes>{0x1008, {0x00, 0x80}}));
        }
    }
}

TEST_F(ActionFrameTest, OwnGoNegotiationRequestAndResponse)
{
    ConfigureWps(0x10, 0);
    // The intent and group channel as the device mode gives them: the intent from bits 4-7 of
    // "WifiDirectControl" (0x...78: 7), the group channel from "WfdGOOperatingChannel" (11).
    ASSERT_EQ(device_->P2pGroupMode, 7);
    ASSERT_EQ(device_->P2pGroupChannel, 11);
    // The device's own capability comes from its formation's earlier steps, not run here: written.
    device_->P2pCapability[0] = 0x21;
    device_->P2pCapability[1] = 0x02;
    const UCHAR index = P2pGroupTabInsert(A(), kPeer.data(), P2PSTATE_CONNECT_COMMAND, nullptr, 0);
    ASSERT_LT(index, 30);
    ASSERT_NO_FATAL_FAILURE(PeerAnswersPushButton(device_, kPeer));
    ASSERT_EQ(block_->GroupTable[index].ConfigMethods, 0x0080);
    length_ = 1234;
    P2PMakeGONegoReq(A(), device_, 30, kPeer.data(), frame_.data(), &length_);
    EXPECT_EQ(length_, 1234u) << "an index of 30 builds nothing";
    P2PMakeGONegoReq(A(), device_, index, kPeer.data(), frame_.data(), &length_);
    ExpectHead(0, 1, kPeer);
    EXPECT_EQ(IdsOf(Attrs()), (std::vector<UCHAR>{2, 4, 5, 6, 9, 11, 13, 17}));
    EXPECT_EQ(AttrBody(2), (Bytes{0x21, 0x42}));
    EXPECT_EQ(AttrBody(4)[0] >> 1, 7);
    // The configuration time-outs the device mode gave the port (no OS send request has set its own):
    // 400 ms for a group owner, 300 ms for a client, in units of 10 ms.
    EXPECT_EQ(AttrBody(5), (Bytes{40, 30}));
    const ULONG wpsAt = 34 + frame_[33];
    ASSERT_EQ(length_, wpsAt + 17);
    EXPECT_EQ(WpsAttrsOf(frame_.data() + wpsAt, 17)[1], (std::pair<USHORT, Bytes>{0x1012, {0x00, 0x04}}));

    // The own intent (7): on equal intents with the tie-breaker of the peer's byte inverted, else
    // without a tie-breaker (the intents decide).
    for (const auto& [peerIntent, ours] :
         {std::pair<UCHAR, UCHAR>{0x0F, 0x0E}, {0x0E, 0x0F}, {0x04, 0x0E}, {0x05, 0x0E}, {0x11, 0x0E}}) {
        P2PMakeGONegoRsp(A(), device_, kPeer.data(), 0x0001, 3, peerIntent, 0, frame_.data(), &length_);
        EXPECT_EQ(AttrBody(4), Bytes{ours}) << "peer intent byte " << int(peerIntent);
    }
    EXPECT_EQ(AttrBody(2), (Bytes{0x21, 0x00})) << "not forming as group owner: group capability 0";

    // The request's Channel List is the adapter's channel table as it stands when the request is built.
    SetChannelTable({1, 6, 11});
    P2PMakeGONegoReq(A(), device_, index, kPeer.data(), frame_.data(), &length_);
    EXPECT_EQ(AttrBody(11), (Bytes{'G', 'L', 4, 81, 3, 1, 6, 11}));
    SetChannelTable({1, 6, 11, 36});
    P2PMakeGONegoReq(A(), device_, index, kPeer.data(), frame_.data(), &length_);
    EXPECT_EQ(AttrBody(11), (Bytes{'G', 'L', 4, 81, 3, 1, 6, 11, 115, 1, 36})) << "a table changed since";
}

// The Device Password ID of the negotiation request follows the configuration method the peer it goes
// to answered with (label or display 1, push button 4, any other 0), whatever a later peer answered.
TEST_F(ActionFrameTest, OwnGoNegotiationRequestTakesThePasswordIdOfItsPeersMethod)
{
    ConfigureWps(0x10, 0);
    struct Row {
        Bytes peer;
        USHORT method;
        Bytes passwordId;
    };
    const Row rows[] = {
        {{0x02, 0x99, 0x88, 0x77, 0x66, 0x01}, 0x0080, {0x00, 0x04}},
        {{0x02, 0x99, 0x88, 0x77, 0x66, 0x02}, 0x0004, {0x00, 0x01}},
        {{0x02, 0x99, 0x88, 0x77, 0x66, 0x03}, 0x0008, {0x00, 0x01}},
        {{0x02, 0x99, 0x88, 0x77, 0x66, 0x04}, 0x0100, {0x00, 0x00}},
    };
    for (const Row& r : rows) {
        ASSERT_NO_FATAL_FAILURE(PeerAnswers(device_, r.peer, r.method));
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.method);
        const UCHAR index = P2pGroupTabSearch(A(), r.peer.data());
        ASSERT_LT(index, 30);
        ASSERT_EQ(block_->GroupTable[index].ConfigMethods, r.method);
        P2PMakeGONegoReq(A(), device_, index, r.peer.data(), frame_.data(), &length_);
        const ULONG wpsAt = 34 + frame_[33];
        ASSERT_EQ(length_, wpsAt + 17);
        EXPECT_EQ(WpsAttrsOf(frame_.data() + wpsAt, 17)[1], (std::pair<USHORT, Bytes>{0x1012, r.passwordId}));
    }
    // A peer only heard (its probe response advertises display, push button and keypad, 0x0188) agreed
    // no method: the request carries the port's own password id, here push button (4) from the last
    // provision discovery the port made.
    ASSERT_NO_FATAL_FAILURE(PeerAnswersPushButton(device_, {0x02, 0x99, 0x88, 0x77, 0x66, 0x05}));
    const p2ptest::Address heard = p2ptest::Addr(0x66);
    ASSERT_LT(HearPeer(device_, heard, 6), 30);
    const UCHAR index = P2pGroupTabSearch(A(), heard.data());
    ASSERT_LT(index, 30);
    ASSERT_EQ(block_->GroupTable[index].ConfigMethods, 0x0188);
    P2PMakeGONegoReq(A(), device_, index, heard.data(), frame_.data(), &length_);
    const ULONG wpsAt = 34 + frame_[33];
    ASSERT_EQ(length_, wpsAt + 17);
    EXPECT_EQ(WpsAttrsOf(frame_.data() + wpsAt, 17)[1], (std::pair<USHORT, Bytes>{0x1012, {0x00, 0x04}}));
}

TEST_F(ActionFrameTest, InvitationStatusChecks)
{
    SetChannelTable({1, 6, 11});
    // A stored credential: only the WPS exchange that is not built here would keep one: written.
    block_->CredentialTable[0].Valid = 1;
    memcpy(block_->CredentialTable[0].PeerAddress, kGroupOwner.data(), 6);
    block_->CredentialTable[0].Data[0] = 4;
    memcpy(block_->CredentialTable[0].Data + 4, "DIRE", 4);
    const UCHAR shared[] = {36, 6, 0};
    const UCHAR foreign[] = {36, 40, 0};
    const UCHAR empty[] = {0};
    struct Case {
        const UCHAR* list;
        UCHAR flag;
        const UCHAR* bssid;
        const char* ssid;
        UCHAR expected;
    } cases[] = {
        {shared, 0, kGroupOwner.data(), "DIRE", 0}, {empty, 0, kGroupOwner.data(), "", 0},
        {foreign, 0, kGroupOwner.data(), "", 7},    {shared, 0, kPeer.data(), "", 4},
        {shared, 1, kPeer.data(), "", 0},           {shared, 1, kPeer.data(), "DIRX", 4},
    };
    for (const Case& c : cases) {
        UCHAR status = 0xFF;
        P2PCheckInviteGroup(A(), c.flag, 0, c.list, c.bssid, 0, reinterpret_cast<const UCHAR*>(c.ssid),
                            static_cast<UCHAR>(strlen(c.ssid)), &status);
        EXPECT_EQ(status, c.expected);
    }
    struct OpCase {
        const UCHAR* list;
        UCHAR channel;
        UCHAR groupId;
        UCHAR expected;
    } opCases[] = {{shared, 6, 1, 0}, {shared, 6, 0, 4}, {shared, 40, 1, 7}, {foreign, 0, 1, 7}, {shared, 0, 1, 0}};
    for (const OpCase& c : opCases) {
        UCHAR status = 0xFF;
        P2PCheckOperatingChannel(A(), c.list, 0, c.channel, 0, c.groupId, &status);
        EXPECT_EQ(status, c.expected) << "channel " << int(c.channel);
    }
}

TEST_F(ActionFrameTest, TsharkReadsTheFramesWithoutFault)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::vector<std::vector<uint8_t>> frames;
    P2P_MS_GROUP_ID group{};
    memcpy(group.DeviceAddress, kGroupOwner.data(), 6);
    group.SsidLength = 9;
    memcpy(group.Ssid, "DIRECT-xy", 9);
    P2P_MS_INVITE_REQUEST invite{};
    invite.DialogToken = 4;
    memcpy(invite.PeerAddress, kPeer.data(), 6);
    invite.GroupId = group;
    auto keep = [&]() { frames.emplace_back(frame_.begin(), frame_.begin() + length_); };
    P2pMsMakeGONegoReq(A(), device_, kPeer.data(), 1, 7, 1, kIface.data(), 0x0A, frame_.data(), &length_);
    keep();
    P2pMsMakeGONegoRsp(A(), device_, kPeer.data(), 2, 0, 3, 0, kIface.data(), 1, &group, 0, frame_.data(), &length_);
    keep();
    P2pMsMakeGONegoConf(A(), device_, kPeer.data(), 3, 0, 1, &group, 0, frame_.data(), &length_);
    keep();
    P2pMsMakeInviteReq(A(), device_, &invite, frame_.data(), &length_);
    keep();
    P2pMsMakeInviteRsp(A(), device_, kPeer.data(), 5, 0, 0, nullptr, 0, nullptr, frame_.data(), &length_);
    keep();
    P2pMsMakeProvDiscoReq(A(), device_, kPeer.data(), 6, 1, &group, 0, frame_.data(), &length_);
    keep();
    P2pMsMakeProvDiscoRsp(A(), device_, kPeer.data(), 7, frame_.data(), &length_);
    keep();
    const std::string path = ::testing::TempDir() + "p2p_action_frames.pcap";
    qzl_test::WritePcap(path, frames);
    const auto lines = qzl_test::Tshark("-r " + path +
                                        " -T fields -E occurrence=f -e wifi_p2p.public_action.subtype"
                                        " -e wifi_p2p.public_action.dialog_token -e _ws.malformed"
                                        " -e _ws.expert.severity");
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), frames.size());
    const char* subtypes[] = {"0", "1", "2", "3", "4", "7", "8"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto fields = qzl_test::TsharkFields(lines[i]);
        ASSERT_GE(fields.size(), 3u) << lines[i];
        EXPECT_EQ(fields[0], subtypes[i]) << lines[i];
        EXPECT_EQ(fields[1], std::to_string(i + 1)) << lines[i];
        EXPECT_EQ(fields[2], "") << "malformed frame " << i;
    }
}

}  // namespace
}  // namespace p2pie
