// The OS's public action frames on their way to the P2P command thread: the exchange state each send
// leaves, the resend slots of the send time-out, the configuration time-outs in 10 ms units, the frame
// kept for the machine with the signal posted, and the channel time asked for a peer the discovery table
// knows.
#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "support/eventually.h"
#include "support/join_steps.h"

namespace {

using p2ptest::Addr;
using p2ptest::P2pTest;

class OsSend : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        // The configured listen and group channels, which the device's creation takes.
        ReadRegistry({{"WfdListenChannel", 6}, {"WfdGOOperatingChannel", 6}});
        station_ = Port(0, EXTSTA);
        device_ = Port(2, WFD_DEVICE);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {40, BAND_5G}});
        // The device mode leaves the exchange idle, listening on 6 with operating channel 6.
        ASSERT_EQ(device_->P2pMsState, P2pMs_STATE_IDLE);
        ASSERT_EQ(device_->P2pListenChannel, 6);
        ASSERT_EQ(device_->P2pOpChannel, 6);
    }
    void TearDown() override
    {
        P2pMsFreeBuffer(&device_->P2pActSendFrame, &device_->P2pActSendFrameLen);
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }

    P2P_MS_SEND_REQUEST Request(ULONG timeoutMs = 2000) const
    {
        P2P_MS_SEND_REQUEST r{};
        r.DialogToken = 0x21;
        const p2ptest::Address peer = Addr(0x01, 0x02);
        std::memcpy(r.PeerAddress, peer.data(), 6);
        r.SendTimeout = timeoutMs;
        r.GoConfigTimeoutMs = 250;
        r.ClientConfigTimeoutMs = 1000;
        return r;
    }
    // The device's exchange in `state` through the OS's send that leaves it there (idle 41: a refused
    // GO negotiation response; formation 43: a GO negotiation request; invitation 44: an invitation
    // request), 300 ticks old (the most its time-out lets it stay); the send command it posted is taken
    // from the queue.
    void Reach(LONG state)
    {
        P2P_MS_SEND_REQUEST r = Request();
        if (state == 41) {
            r.Status = 2;
            ASSERT_EQ(NdisWdiP2PSendGONegRsp(A(), device_, &r), STATUS_SUCCESS);
        } else if (state == 43) {
            ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        } else {
            ASSERT_EQ(NdisWdiP2pSendInviteReq(A(), device_, &r), STATUS_SUCCESS);
        }
        (void)PostedP2pCommands();
        Ticks(device_, 300);
        ASSERT_EQ(device_->P2pMsState, state);
        ASSERT_EQ(device_->P2pMsStateTicks, 300u);
    }
    // The P2P command the send posted last: its id and signal byte.
    std::pair<ULONG, UCHAR> LastPosted()
    {
        PCOMMAND_QUEUE queue = &Block()->CmdQueue;
        if (queue->Tail == nullptr) {
            return {0, 0xFF};
        }
        return {queue->Tail->CmdId, queue->Tail->PayloadLength > 30 ? queue->Tail->Payload[30] : UCHAR(0xFF)};
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(OsSend, EachSendLeavesItsExchangeStateAndPostsItsSignal)
{
    using Sender = NTSTATUS (*)(PMP_ADAPTER, PMP_PORT, const P2P_MS_SEND_REQUEST*);
    struct Case {
        const char* what;
        Sender send;
        UCHAR status;
        LONG before;
        LONG after;
        UCHAR signal;
        UCHAR subtype;
    } cases[] = {
        {"GO negotiation request", NdisWdiP2PSendGONegReq, 0, 41, 43, 0, 0},
        {"GO negotiation response, status 0", NdisWdiP2PSendGONegRsp, 0, 41, 43, 1, 1},
        {"GO negotiation response, status 1", NdisWdiP2PSendGONegRsp, 1, 41, 43, 1, 1},
        {"GO negotiation response, status 2", NdisWdiP2PSendGONegRsp, 2, 43, 41, 1, 1},
        {"GO negotiation confirmation, status 0", NdisWdiP2PSendGONegConf, 0, 41, 43, 2, 2},
        {"GO negotiation confirmation, status 1", NdisWdiP2PSendGONegConf, 1, 43, 41, 2, 2},
        {"invitation request", NdisWdiP2pSendInviteReq, 0, 41, 44, 3, 3},
        {"invitation response, status 1", NdisWdiP2pSendInviteRsp, 1, 41, 44, 4, 4},
        {"invitation response, status 7", NdisWdiP2pSendInviteRsp, 7, 44, 41, 4, 4},
        {"provision discovery request", NdisWdiP2PSendProvDiscoReq, 0, 41, 42, 7, 7},
        {"provision discovery response", NdisWdiP2PSendProvDiscoRsp, 0, 41, 42, 8, 8},
        {"provision discovery response while inviting", NdisWdiP2PSendProvDiscoRsp, 0, 44, 44, 8, 8},
    };
    for (const Case& c : cases) {
        Reach(c.before);  // the row's earlier exchange
        P2P_MS_SEND_REQUEST r = Request();
        r.Status = c.status;
        ASSERT_EQ(c.send(A(), device_, &r), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(device_->P2pMsState, c.after) << c.what;
        // The new exchange's time-out counts from the request: a tick's time-out check leaves it.
        EXPECT_EQ(device_->P2pMsStateTicks, 0u) << c.what;
        (void)P2pMsTimeoutAction(A(), device_);
        EXPECT_EQ(device_->P2pMsState, c.after) << c.what;
        EXPECT_EQ(LastPosted(), (std::pair<ULONG, UCHAR>{0x2000000Au, c.signal})) << c.what;
        ASSERT_NE(device_->P2pActSendFrame, nullptr) << c.what;
        ASSERT_GE(device_->P2pActSendFrameLen, 32u) << c.what;
        EXPECT_EQ(device_->P2pActSendFrame[30], c.subtype) << c.what;
        EXPECT_EQ(device_->P2pActSendFrame[31], 0x21) << c.what;
        EXPECT_EQ(device_->P2pMsOs.GoConfigTimeout, 25) << c.what;
        EXPECT_EQ(device_->P2pMsOs.ClientConfigTimeout, 100) << c.what;
    }
    // A provision discovery request with a group id keeps the invitation.
    Reach(44);  // an invitation under way
    P2P_MS_SEND_REQUEST r = Request();
    r.GroupIdPresent = 1;
    ASSERT_EQ(NdisWdiP2PSendProvDiscoReq(A(), device_, &r), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pMsState, 44);
}

TEST_F(OsSend, ResendSlotsFollowTheSendTimeoutAndNeverGoNegative)
{
    const std::pair<ULONG, LONG> cases[] = {{2000, 10}, {1500, 5}, {1000, 0}, {999, 0}, {300, 0}, {0, 0}};
    for (const auto& [timeout, slots] : cases) {
        EXPECT_EQ(NdisWdiP2pResendCount(timeout), slots) << timeout;
        P2P_MS_SEND_REQUEST r = Request(timeout);
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        EXPECT_EQ(device_->P2pMsOs.ResendCount, slots) << timeout;
    }
}

TEST_F(OsSend, TheOsElementsFollowTheFrameAndTheRequestNamesItsPeer)
{
    const UCHAR wps[] = {221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, 0x00, 0x80};
    P2P_MS_SEND_REQUEST r = Request();
    r.VendorIes = wps;
    r.VendorIesLength = sizeof(wps);
    ASSERT_EQ(NdisWdiP2PSendProvDiscoRsp(A(), device_, &r), STATUS_SUCCESS);
    ASSERT_EQ(device_->P2pActSendFrameLen, 32u + sizeof(wps));
    EXPECT_EQ(0, std::memcmp(device_->P2pActSendFrame + 32, wps, sizeof(wps)));
    ASSERT_EQ(NdisWdiP2pSendInviteReq(A(), device_, &r), STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(device_->P2pMsOs.FormationPeer.PeerAddress, r.PeerAddress, 6));
    EXPECT_EQ(device_->P2pMsOs.FormationPeer.Marker, 0xFF);
}

TEST_F(OsSend, AGoNegotiationRequestAsksForThePeersListenChannelWhenItIsInThePlan)
{
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    struct Case {
        UCHAR listenChannel;
        bool asked;
    } cases[] = {{40, true}, {165, false}};
    for (const Case& c : cases) {
        P2pDiscoTabInit(A());
        const p2ptest::Address peer = Addr(0x01, 0x02);
        ASSERT_LT(HearPeer(device_, peer, c.listenChannel), 30);
        const size_t before = Privileges().size();
        P2P_MS_SEND_REQUEST r = Request();
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        const std::vector<p2ptest::Privilege> after = Privileges();
        if (!c.asked) {
            EXPECT_EQ(after.size(), before) << "channel " << int(c.listenChannel) << " is not in the plan";
            continue;
        }
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().action, 0);
        EXPECT_EQ(after.back().channel, c.listenChannel);
        EXPECT_EQ(after.back().band, 2);
        EXPECT_EQ(after.back().kind, 2);
        EXPECT_EQ(after.back().durationMs, 500u);  // request kind 2 asks for 500 ms whatever the caller says
        // While the adapter holds channel time (the firmware granted the request), a GO negotiation
        // request asks for none.
        ASSERT_EQ(A()->ChPrivilegeHeld, 1);
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        EXPECT_EQ(Privileges().size(), before + 1);
        // The grant is given back before the next row.
        ASSERT_EQ(QzCmdChPrivilegeRelease(A(), device_), STATUS_SUCCESS);
        ASSERT_EQ(A()->ChPrivilegeHeld, 0);
    }
}

}  // namespace

namespace {

class OsAdvertisement : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        // The configured listen channel 6, which the device's creation takes.
        ReadRegistry({{"WfdListenChannel", 6}});
        station_ = Port(0, EXTSTA);
        device_ = Port(2, WFD_DEVICE);
        go_ = Port(3, WFD_GO);
    }
    void TearDown() override
    {
        for (MP_PORT* port : {device_, go_}) {
            NdisWdiP2pFreePortBuffers(port);
        }
        P2pTest::TearDown();
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
    MP_PORT* go_ = nullptr;
};

TEST_F(OsAdvertisement, DiscoveryBudgetLeavesRoomBeforeTheOsTimeLimit)
{
    const std::pair<ULONG, ULONG> cases[] = {{999, 899}, {1000, 800}, {5000, 4800}, {5001, 4001}, {100, 0}, {0, 0}};
    for (const auto& [maximum, budget] : cases) {
        EXPECT_EQ(NdisWdiP2pDiscoveryBudget(maximum), budget) << maximum;
    }
}

TEST_F(OsAdvertisement, CapabilityBytesFollowTheOsBitmaps)
{
    struct GoCase {
        MP_PORT* port;
        UCHAR bitmap;
        ULONG limit;
        UCHAR capability;
        UCHAR maxClients;
    } goCases[] = {
        {go_, 0xFF, 12, 0xFB, 8},  // bit 2 only from a limit of 0; bit 0 on a group owner
        {go_, 0x00, 0, 0x05, 0},
        {go_, 0x02, 3, 0x03, 3},
        {device_, 0xFF, 0, 0xFE, 0},
    };
    for (const GoCase& c : goCases) {
        c.port->P2pMsOs.MaxClients = 0;  // a marker: the capability set writes it
        NdisWdiSetP2pGroupOwnerCapability(A(), c.port, c.bitmap, c.limit);
        EXPECT_EQ(c.port->P2pOsCapability[1], c.capability) << int(c.bitmap) << "/" << c.limit;
        EXPECT_EQ(c.port->P2pMsOs.MaxClients, c.maxClients) << int(c.bitmap) << "/" << c.limit;
    }
    struct DeviceCase {
        UCHAR bitmap;
        ULONG versions;
        UCHAR capability;
        UCHAR wpsVersion;
    } deviceCases[] = {{0xFF, 0x3, 0x3F, 2}, {0x25, 0x1, 0x25, 1}, {0x40, 0x0, 0x00, 1}, {0x01, 0x2, 0x01, 2}};
    for (const DeviceCase& c : deviceCases) {
        NdisWdiSetP2pDeviceCapability(A(), device_, c.bitmap, c.versions);
        EXPECT_EQ(device_->P2pOsCapability[0], c.capability) << int(c.bitmap);
        EXPECT_EQ(device_->P2pMsOs.WpsVersion, c.wpsVersion) << int(c.bitmap);
    }
}

TEST_F(OsAdvertisement, SecondaryDeviceTypesAreKeptInWireOrder)
{
    // Two types in the OS's order: category and subcategory little-endian around the OUI.
    const UCHAR os[16] = {0x0A, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x05, 0x00,
                          0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x02, 0x01};
    ASSERT_EQ(NdisWdiSetP2pSecondaryDeviceTypeList(A(), device_, os, 2), STATUS_SUCCESS);
    const auto& list = device_->P2pOsSecondaryDeviceTypes;
    ASSERT_EQ(list.Count, 2u);
    ASSERT_EQ(list.ByteLength, 16u);
    const UCHAR wire[16] = {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05,
                            0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(list.Types, wire, 16));
    // A new list replaces the old one; an empty one leaves none.
    ASSERT_EQ(NdisWdiSetP2pSecondaryDeviceTypeList(A(), device_, os, 1), STATUS_SUCCESS);
    EXPECT_EQ(list.Count, 1u);
    ASSERT_EQ(NdisWdiSetP2pSecondaryDeviceTypeList(A(), device_, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(list.Types, nullptr);
}

TEST_F(OsAdvertisement, ListenStatesOfTheOs)
{
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    ASSERT_EQ(device_->P2pListenChannel, 6);  // the configured listen channel
    struct Case {
        ULONG state;
        NTSTATUS status;
        UCHAR listening;
        LONG discoState;
        ULONG counter;
        size_t listenRequests;  // requests for the listen channel the state sends the firmware
    } cases[] = {
        {8, STATUS_SUCCESS, 1, 1, 7, 1},  {24, STATUS_SUCCESS, 1, 1, 7, 1}, {16, STATUS_SUCCESS, 1, 1, 0, 1},
        {0, STATUS_SUCCESS, 0, 2, 0, 0},  {5, static_cast<NTSTATUS>(0xC0010015L), 0xEE, 9, 7, 0},
    };
    const auto listenRequests = [this] {
        size_t n = 0;
        for (const p2ptest::Privilege& p : Privileges()) {
            n += p.action == 0 && p.channel == 6 ? 1 : 0;
        }
        return n;
    };
    for (const Case& c : cases) {
        const size_t requestsBefore = listenRequests();
        // Markers: a count the state keeps or clears, and two states it writes on success.
        device_->P2pMsOs.ListenCounter = 7;
        device_->P2pListenState = 0xEE;
        device_->P2pDiscoState = 9;
        EXPECT_EQ(NdisWdiSetP2pListenState(A(), device_, c.state), c.status) << c.state;
        EXPECT_EQ(device_->P2pListenState, c.listening) << c.state;
        EXPECT_EQ(device_->P2pDiscoState, c.discoState) << c.state;
        EXPECT_EQ(device_->P2pMsOs.ListenCounter, c.counter) << c.state;
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(device_->P2pDiscoStateBackup, c.discoState) << c.state;
            EXPECT_EQ(device_->P2pMs.ListenStateValue, c.state);
        }
        EXPECT_EQ(listenRequests() - requestsBefore, c.listenRequests) << c.state;
    }
    // Listening asked the firmware for the listen channel; stopping gave it back.
    bool asked = false;
    for (const p2ptest::Privilege& p : Privileges()) {
        asked = asked || (p.action == 0 && p.channel == 6);
    }
    EXPECT_TRUE(asked);
}

}  // namespace

namespace {

class DeviceDiscoverability : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        ASSERT_EQ(MlmeQueueInit(&A()->Mlme.Queue), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        station_ = Port(0, EXTSTA);
        device_ = Port(2, WFD_DEVICE);
        // The device port carries its own group role (its Wi-Fi Direct defaults name its own number).
        ASSERT_EQ(device_->P2pRolePortIndex, 2);
        go_ = Port(3, WFD_GO);
    }
    void TearDown() override
    {
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }
    // A device discoverability request (subtype 5, token 0x33) from `from` asking for `client`.
    std::vector<UCHAR> Request(const p2ptest::Address& from, const p2ptest::Address& client)
    {
        std::vector<UCHAR> f(24, 0);
        f[0] = 0xD0;
        std::memcpy(&f[4], device_->MacAddress, 6);
        std::memcpy(&f[10], from.data(), 6);
        f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, 5, 0x33, 221, 13, 0x50, 0x6F, 0x9A, 0x09, 3, 6, 0});
        f.insert(f.end(), client.begin(), client.end());
        return f;
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
    MP_PORT* go_ = nullptr;
};

TEST_F(DeviceDiscoverability, ARequestForTheGroupOwnersClientGoesToTheActionMachineOfTheDevicesRolePort)
{
    const p2ptest::Address requester = Addr(0x01, 0x02);
    const p2ptest::Address client = Addr(0x07, 0x02);
    // The OS starts the group and a P2P client (device address `client`) joins it over the air: its
    // group entry holds its interface address.
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
    StartGroupOwner(go_, "DIRECT-qz", 6);
    const std::vector<UCHAR> info = p2ptest::Cat(
        {std::vector<UCHAR>(client.begin(), client.end()), {0x01, 0x88}, std::vector<UCHAR>(8, 0), {0}, {0x10, 0x11, 0, 1, 'c'}});
    ASSERT_NE(ClientAssociates(go_, 0x07, true, p2ptest::P2pIe(p2ptest::Attr(13, info))), nullptr);
    const UCHAR index = P2pGroupTabSearch(A(), client.data());
    ASSERT_LT(index, 30);
    const p2ptest::Address clientInterface = ClientAddress(0x07);
    ASSERT_EQ(0, std::memcmp(Block()->GroupTable[index].InterfaceAddress, clientInterface.data(), 6));
    ASSERT_NE(Block()->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);
    ASSERT_EQ(A()->Mlme.Queue.Num, 0u);
    const std::vector<UCHAR> f = Request(requester, client);

    // Without bit 0 of "CertReg" nothing happens.
    ReadRegistry({{"CertReg", 0}});
    P2pMsIndicateDevDisReqAction(A(), device_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(A()->Mlme.Queue.Num, 0u);
    EXPECT_EQ(device_->P2pDevDiscCount, 0u);

    ReadRegistry({{"CertReg", 1}});
    P2pMsIndicateDevDisReqAction(A(), device_, f.data(), static_cast<ULONG>(f.size()));
    ASSERT_EQ(A()->Mlme.Queue.Num, 1u);
    const MLME_QUEUE_ELEM& e = A()->Mlme.Queue.Entry[A()->Mlme.Queue.Head];
    EXPECT_EQ(e.Machine, 17u);
    EXPECT_EQ(e.MsgType, 7u);
    EXPECT_EQ(e.PortIndex, 2u);  // the device port's role port: its own
    ASSERT_EQ(e.MsgLen, 7u);
    EXPECT_EQ(e.Msg[0], index);
    EXPECT_EQ(0, std::memcmp(e.Msg + 1, clientInterface.data(), 6));
    EXPECT_EQ(device_->P2pDevDiscCount, 1u);
    EXPECT_EQ(0, std::memcmp(device_->P2pDevDiscRequest, f.data(), 32));

    // A request shorter than its fixed part is dropped.
    P2pMsIndicateDevDisReqAction(A(), device_, f.data(), 31);
    EXPECT_EQ(A()->Mlme.Queue.Num, 1u);
    EXPECT_EQ(device_->P2pDevDiscCount, 1u);
}

// The channel each request asks for when the peer is known twice: heard as a device on its listen
// channel 6 (its probe response) and as the group owner of "DIRECT-ab" on its operating channel 40 (its
// beacon), both through the scan's intake. A GO negotiation request, an invitation naming the group's
// BSSID and a provision discovery request without group id go to the listen channel; an invitation to
// the running group (flags 1, no BSSID) and a provision discovery request for the group it advertises go
// to the operating channel (channel-privilege command 0x1C: action 0, the channel at byte 3, band 2).
TEST_F(OsSend, EachRequestAsksForTheChannelItsPeerIsFoundOn)
{
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    MlmeBssTableInit(A());
    ASSERT_GT(device_->P2pDiscoState, static_cast<ULONG>(P2P_DISABLE));
    const p2ptest::Address peer = Addr(0x01, 0x02);
    const std::string group = "DIRECT-ab";
    auto frame = [&](bool beacon, const std::string& ssid, UCHAR channel, const std::vector<UCHAR>& attrs) {
        std::vector<UCHAR> f = {static_cast<UCHAR>(beacon ? 0x80 : 0x50), 0, 0, 0};
        f.insert(f.end(), device_->MacAddress, device_->MacAddress + 6);
        f.insert(f.end(), peer.begin(), peer.end());
        f.insert(f.end(), peer.begin(), peer.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), 8, 0);
        f.insert(f.end(), {100, 0, static_cast<UCHAR>(beacon ? 0x11 : 0x00), 0});
        return p2ptest::Cat({f, {0, static_cast<UCHAR>(ssid.size())}, std::vector<UCHAR>(ssid.begin(), ssid.end()),
                             {1, 4, 0x8C, 0x12, 0x98, 0x24}, {3, 1, channel}, p2ptest::P2pIe(attrs)});
    };
    const std::vector<UCHAR> info = p2ptest::Cat({std::vector<UCHAR>(peer.begin(), peer.end()), {0x01, 0x88},
                                                  {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05}, {0},
                                                  {0x10, 0x11, 0x00, 4, 'p', 'e', 'e', 'r'}});
    const std::vector<UCHAR> asDevice =
        frame(false, "DIRECT-", 6, p2ptest::Cat({p2ptest::Attr(2, {0x25, 0x00}), p2ptest::Attr(13, info)}));
    const std::vector<UCHAR> asGroupOwner =
        frame(true, group, 40,
              p2ptest::Cat({p2ptest::Attr(2, {0x25, 0x01}), p2ptest::Attr(3, std::vector<UCHAR>(peer.begin(), peer.end()))}));
    for (const auto& [f, channel] : {std::pair{asDevice, UCHAR{6}}, std::pair{asGroupOwner, UCHAR{40}}}) {
        auto elem = qzl_test::PeerBeacon(f, channel, device_->PortNumber, -50, -50);
        MlmeSyncPeerBeaconAtScanAction(A(), elem.get());
    }
    using Sender = NTSTATUS (*)(PMP_ADAPTER, PMP_PORT, const P2P_MS_SEND_REQUEST*);
    const struct {
        const char* what;
        Sender send;
        UCHAR invitationFlags;
        bool groupBssid;
        bool groupId;
        UCHAR channel;
    } rows[] = {
        {"GO negotiation request", NdisWdiP2PSendGONegReq, 0, false, false, 6},
        {"invitation to the running group", NdisWdiP2pSendInviteReq, 1, false, true, 40},
        {"invitation naming the group's BSSID", NdisWdiP2pSendInviteReq, 1, true, true, 6},
        {"provision discovery request for the advertised group", NdisWdiP2PSendProvDiscoReq, 0, false, true, 40},
        {"provision discovery request without group id", NdisWdiP2PSendProvDiscoReq, 0, false, false, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = Privileges().size();
        P2P_MS_SEND_REQUEST r = Request();
        r.InvitationFlags = row.invitationFlags;
        if (row.groupBssid) {
            r.GroupBssidPresent = 1;
            std::memcpy(r.GroupBssid, peer.data(), 6);
        }
        if (row.groupId) {
            r.GroupIdPresent = 1;
            std::memcpy(r.GroupIdDeviceAddress, peer.data(), 6);
            r.GroupIdSsidLength = static_cast<UCHAR>(group.size());
            std::memcpy(r.GroupIdSsid, group.data(), group.size());
        }
        ASSERT_EQ(row.send(A(), device_, &r), STATUS_SUCCESS);
        const std::vector<p2ptest::Privilege> after = Privileges();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().action, 0);
        EXPECT_EQ(after.back().channel, row.channel);
        EXPECT_EQ(after.back().band, row.channel < 15 ? 1 : 2);
        // The grant is given back before the next row.
        if (A()->ChPrivilegeHeld != 0) {
            ASSERT_EQ(QzCmdChPrivilegeRelease(A(), device_), STATUS_SUCCESS);
        }
    }
    MlmeSyncFreeIntakeArea(A());
}

}  // namespace
