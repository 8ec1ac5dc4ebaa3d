// The OS's Wi-Fi Direct requests end to end on both generations: the discover task finds the world's
// Wi-Fi Direct peer, the listen-state property reaches the firmware as channel time, the OS's GO
// negotiation, invitation and provision discovery requests leave on the air as the OS asked for them
// (read back byte by byte and by tshark), their send completions reach the OS, and requests whose TLVs
// lie about their lengths are refused.
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "Common/p2p/p2p.h"
#include "e2e_support.h"
#include "kshim/wditlv_p2p.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"
#include "support/tshark.h"
#include "wdi_indications/wdiind_support.h"
#include "support/chip_name.h"

namespace {

using kshim::host::WdiIndication;

const sim::air::Mac kPeerDevice{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};
const sim::air::Mac kInterface{0x06, 0x44, 0x55, 0x66, 0x77, 0x88};
const sim::air::Mac kGroupOwner{0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x07};
constexpr uint16_t kPort = 2;
constexpr NTSTATUS kInvalidData = static_cast<NTSTATUS>(0xC0010015L);

// The 20 MHz operating class of the global table a channel's attribute must name.
uint8_t ClassOf(uint8_t channel)
{
    if (channel <= 13) {
        return 81;
    }
    if (channel == 14) {
        return 82;
    }
    if (channel <= 48) {
        return 115;
    }
    if (channel <= 64) {
        return 118;
    }
    if (channel <= 144) {
        return 121;
    }
    return channel <= 161 ? 124 : 125;
}

// The P2P attributes of the frame's P2P element at byte 32 (several elements joined).
std::vector<std::pair<uint8_t, sim::air::Bytes>> AttrsOf(const sim::air::Bytes& f)
{
    sim::air::Bytes joined;
    size_t at = 32;
    while (at + 6 <= f.size() && f[at] == 221 && std::memcmp(&f[at + 2], "\x50\x6F\x9A\x09", 4) == 0) {
        const size_t end = at + 2 + f[at + 1];
        if (end > f.size()) {
            break;
        }
        joined.insert(joined.end(), f.begin() + at + 6, f.begin() + end);
        at = end;
    }
    std::vector<std::pair<uint8_t, sim::air::Bytes>> attrs;
    for (size_t i = 0; i + 3 <= joined.size();) {
        const size_t len = joined[i + 1] | (joined[i + 2] << 8);
        if (i + 3 + len > joined.size()) {
            ADD_FAILURE() << "attribute " << int(joined[i]) << " runs past its element";
            break;
        }
        attrs.emplace_back(joined[i], sim::air::Bytes(joined.begin() + i + 3, joined.begin() + i + 3 + len));
        i += 3 + len;
    }
    return attrs;
}

sim::air::Bytes Body(const std::vector<std::pair<uint8_t, sim::air::Bytes>>& attrs, uint8_t id)
{
    for (const auto& a : attrs) {
        if (a.first == id) {
            return a.second;
        }
    }
    ADD_FAILURE() << "no attribute " << int(id);
    return {};
}

std::vector<uint8_t> Ids(const std::vector<std::pair<uint8_t, sim::air::Bytes>>& attrs)
{
    std::vector<uint8_t> ids;
    for (const auto& a : attrs) {
        ids.push_back(a.first);
    }
    return ids;
}

std::vector<WdiIndication> IndicationsOf(uint16_t code)
{
    std::vector<WdiIndication> out;
    for (const WdiIndication& i : kshim::host::WifiIndications()) {
        if (i.code == code) {
            out.push_back(i);
        }
    }
    return out;
}

class P2pOs : public e2e::EndToEnd {
protected:
    // The device's Wi-Fi Direct listen channel is 6 ("WfdListenChannel").
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WfdListenChannel", 6);
    }

    // The device in a world with the peer on channel 6; port 2 is the OS's Wi-Fi Direct device, with
    // the advertisement the OS gives it (device capability 0x25, name "Desk", config methods 0x0188).
    void Start(bool answerRequests)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "name = \"p2p\"\n"));
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, kPort), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->SetOperationMode(0x8, kPort), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(10000));
        MP_ADAPTER* a = Adapter();
        dev_ = a->PortList[kPort];
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(dev_->PortType, WFD_DEVICE);
        // The operation-mode change left the exchange idle and the action-frame machine in its null
        // state, and the device's listen channel is 6.
        const KIRQL irql = P2pStateLockAcquire(dev_);
        const LONG msState = dev_->P2pMsState;
        const UCHAR listenChannel = dev_->P2pListenChannel;
        const UCHAR actState = dev_->P2pActState;
        P2pStateLockRelease(dev_, irql);
        EXPECT_EQ(msState, 41);  // P2pMs_STATE_IDLE
        EXPECT_EQ(listenChannel, 6);
        EXPECT_EQ(actState, 101);
        // The station port the OS created first is active from its creation on: the management path
        // finds the device port as the sender of its frames (by their transmitter address) and marks
        // the OS's frames for their transmit status.
        EXPECT_EQ(ReadOnce(a->PortList[0]->Active), 1);
        own_ = sim::air::MacAt(dev_->MacAddress);
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY | WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO;
        ad.DeviceCapabilityBitmap = 0x25;
        ad.WpsVersions = 0x2;
        std::memcpy(ad.DeviceInfo.DeviceAddress, dev_->MacAddress, 6);
        ad.DeviceInfo.ConfigMethods = 0x0188;
        const uint8_t primaryOs[8] = {0x0A, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x05, 0x00};  // category 10, sub 5
        std::memcpy(ad.DeviceInfo.PrimaryDeviceType, primaryOs, 8);
        static uint8_t name[] = {'D', 'e', 's', 'k'};
        ad.DeviceInfo.DeviceName.ElementCount = 4;
        ad.DeviceInfo.DeviceName.pElements = name;
        ASSERT_EQ(wifi_->P2pSetAdvertisement(ad, kPort), STATUS_SUCCESS);
        sim::air::P2pDeviceConfig c;
        c.name = "peer-tv";
        c.address = kPeerDevice;
        c.listenChannel = 6;
        c.answerRequests = answerRequests;
        std::string error;
        peer_ = world_->AddP2pDevice(c, &error);
        ASSERT_NE(peer_, nullptr) << error;
        kshim::host::WifiClearIndications();
    }

    // The OS's discover task for channel 6 with its P2P and WPS elements; waits for its completion.
    void Discover()
    {
        ASSERT_EQ(wifi_->P2pDiscover(DiscoverParameters(), kPort), STATUS_SUCCESS);
        // The driver searches until the OS ends the discovery: the OS does once the peer was reported.
        const bool reported = qzl_test::Eventually([&] { return PeerEntryOf().has_value(); }, 20000);
        EXPECT_TRUE(reported) << "no BSS entry of the peer";
        ASSERT_EQ(wifi_->AbortTask(kshim::host::kWdiTaskP2pDiscover, kPort), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000, kshim::host::kWdiTaskP2pDiscover));
    }
    static WDI_P2P_DISCOVER_PARAMETERS DiscoverParameters()
    {
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.DiscoverMode.DiscoverType = 1;
        d.ScanMode.ScanType = 1;
        d.DwellTime.Values[2] = 3000;
        static ULONG six[] = {6};
        static WDI_BAND_CHANNEL_ENTRY band{1, {1, six, 0}};
        d.Presence = WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS | WDI_P2P_DISCOVER_PRESENT_VENDOR_IES;
        d.ChannelSettings.ElementCount = 1;
        d.ChannelSettings.pElements = &band;
        static uint8_t all[] = {221, 17, 0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0x00, 6, 5, 0, 'X', 'X', 4, 81, 6,
                                221, 15, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x08, 0x00, 0x02,
                                0x01, 0x88};
        d.VendorIes.ElementCount = sizeof(all);
        d.VendorIes.pElements = all;
        return d;
    }

    // The last BSS entry indication of the peer.
    std::optional<WdiIndication> PeerEntryOf()
    {
        std::optional<WdiIndication> last;
        for (const WdiIndication& i : IndicationsOf(kshim::host::kWdiIndicationBssEntryList)) {
            const std::vector<uint8_t> bssid = wdiind_test::Tlv(i, WDI_TLV_BSSID);
            if (bssid.size() == 6 && sim::air::MacAt(bssid.data()) == kPeerDevice) {
                last = i;
            }
        }
        return last;
    }


    // The OS's send task for one frame; the request's status.
    NTSTATUS SendFrame(uint32_t type, uint8_t token, bool response, WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p = {})
    {
        p.Frame.FrameType = type;
        std::memcpy(p.Frame.PeerDeviceAddress, kPeerDevice.data(), 6);
        p.Frame.DialogToken = token;
        p.Frame.SendTimeout = 2000;
        p.Frame.DwellTime = 100;
        return wifi_->P2pSendActionFrame(p, response, kPort);
    }

    // The frames the peer received, once it received `count`.
    std::vector<sim::air::Bytes> Received(size_t count)
    {
        const bool heard = qzl_test::Eventually([&] { return peer_->Record().received.size() >= count; }, 10000);
        EXPECT_TRUE(heard) << "the peer received " << peer_->Record().received.size() << " frames, not " << count;
        return peer_->Record().received;
    }

    void ExpectHead(const sim::air::Bytes& f, uint8_t subtype, uint8_t token)
    {
        ASSERT_GE(f.size(), 32u);
        EXPECT_EQ(f[0], 0xD0);
        EXPECT_EQ(sim::air::MacAt(f.data() + 4), kPeerDevice);
        EXPECT_EQ(sim::air::MacAt(f.data() + 10), own_);
        EXPECT_EQ(sim::air::MacAt(f.data() + 16), kPeerDevice);
        const sim::air::Bytes fixed{4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, token};
        EXPECT_EQ(sim::air::Bytes(f.begin() + 24, f.begin() + 32), fixed);
    }

    // The P2P Device Info the device's frames carry: its address, config methods, primary type in wire
    // order, no secondary type, the name.
    sim::air::Bytes DeviceInfo() const
    {
        sim::air::Bytes info(own_.begin(), own_.end());
        info.insert(info.end(), {0x01, 0x88, 0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05, 0x00,
                                 0x10, 0x11, 0x00, 0x04, 'D', 'e', 's', 'k'});
        return info;
    }

    PMP_PORT dev_ = nullptr;
    sim::air::Mac own_{};
    sim::air::P2pDevice* peer_ = nullptr;
};

TEST_P(P2pOs, DiscoverFindsThePeerWithItsAttributes)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_NO_FATAL_FAILURE(Discover());
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskP2pDiscover).value_or(-1), STATUS_SUCCESS);
    // The driver searched channel 6 with the "DIRECT-" SSID: the peer heard probe requests and answered.
    EXPECT_GT(peer_->Record().probeRequests, 0u);
    EXPECT_GT(peer_->Record().probeResponses, 0u);
    // The OS learnt of the peer: a BSS entry with its address and its P2P Device Info (the name).
    const std::optional<WdiIndication> entry = PeerEntryOf();
    ASSERT_TRUE(entry.has_value()) << "no BSS entry of the peer";
    std::vector<uint8_t> body = wdiind_test::Tlv(*entry, WDI_TLV_PROBE_RESPONSE_FRAME);
    if (body.empty()) {
        body = wdiind_test::Tlv(*entry, WDI_TLV_BEACON_FRAME);
    }
    const std::string text(body.begin(), body.end());
    EXPECT_NE(text.find("peer-tv"), std::string::npos) << "the peer's device name";
    EXPECT_NE(text.find("DIRECT-"), std::string::npos) << "the P2P wildcard SSID";
    EXPECT_EQ(Adapter()->P2pDiscoveryRunning, 0);
}

// A discover task may ask for devices: one that asks for another device does not report the peer while
// it searches, though the peer is heard; the end of the discovery reports every device heard.
TEST_P(P2pOs, ADiscoverForAnotherDeviceReportsThePeerOnlyAtItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    WDI_P2P_DISCOVER_PARAMETERS d = DiscoverParameters();
    WDI_P2P_DEVICE_FILTER other{};
    const uint8_t otherAddress[6] = {0x02, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E};
    std::memcpy(other.DeviceAddress, otherAddress, 6);
    other.DiscoveryFilterBitmask = 0x0F;  // a device or a group owner
    d.Presence |= WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS;
    d.DeviceFilters.ElementCount = 1;
    d.DeviceFilters.pElements = &other;
    ASSERT_EQ(wifi_->P2pDiscover(d, kPort), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return peer_->Record().probeResponses >= 3; }, 20000))
        << "the peer did not answer the search";
    qzl_test::Settle();
    EXPECT_FALSE(PeerEntryOf().has_value()) << "the peer was reported while the OS asked for another device";
    ASSERT_EQ(wifi_->AbortTask(kshim::host::kWdiTaskP2pDiscover, kPort), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(20000, kshim::host::kWdiTaskP2pDiscover));
    EXPECT_TRUE(PeerEntryOf().has_value()) << "the end of the discovery reports the peer";
}

TEST_P(P2pOs, ListenStateReachesTheFirmware)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    auto privileges = [&](bool request) {
        unsigned n = 0;
        for (const sim::fw::RamExchange& e : firmware_->Ram().Exchanges()) {
            if (e.command && e.command->cmdId == 0x1C && e.command->payload.size() >= 4 &&
                e.command->payload[2] == (request ? 0 : 1) && (!request || e.command->payload[3] == 6)) {
                ++n;
            }
            if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27) {
                for (const sim::fw::UniTlv& t : e.unifiedCommand->tlvs) {
                    n += t.tag == (request ? 0 : 1) ? 1 : 0;
                }
            }
        }
        return n;
    };
    const unsigned requestsBefore = privileges(true);
    ASSERT_EQ(wifi_->P2pSetListenState(8, kPort), STATUS_SUCCESS);
    EXPECT_EQ(dev_->P2pListenState, 1);
    EXPECT_EQ(P2pReadDiscoState(dev_), 1);  // P2P_ENABLE_LISTEN_ONLY
    EXPECT_TRUE(qzl_test::Eventually([&] { return privileges(true) > requestsBefore; }, 5000))
        << "no channel time for the listen channel";
    const unsigned abortsBefore = privileges(false);
    ASSERT_EQ(wifi_->P2pSetListenState(0, kPort), STATUS_SUCCESS);
    EXPECT_EQ(dev_->P2pListenState, 0);
    EXPECT_EQ(P2pReadDiscoState(dev_), 2);  // P2P_IDLE
    EXPECT_TRUE(qzl_test::Eventually([&] { return privileges(false) > abortsBefore; }, 5000))
        << "the listen's channel time was not given back";
    // A listen state the OS does not define changes nothing.
    EXPECT_EQ(wifi_->P2pSetListenState(5, kPort), kInvalidData);
    EXPECT_EQ(P2pReadDiscoState(dev_), 2);
}

TEST_P(P2pOs, OsGoNegotiationRequestLeavesAsAskedAndIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(Discover());
    kshim::host::WifiClearIndications();
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
    p.GoNegotiation.GoIntent = 7;
    p.GoNegotiation.TieBreaker = 1;
    p.GoNegotiation.GoConfigTimeout = 100;
    p.GoNegotiation.ClientConfigTimeout = 200;
    std::memcpy(p.GoNegotiation.IntendedInterfaceAddress, kInterface.data(), 6);
    p.GoNegotiation.GroupCapability = 0x0A;
    ASSERT_EQ(SendFrame(1, 0x41, false, p), STATUS_SUCCESS);
    const std::vector<sim::air::Bytes> frames = Received(1);
    ASSERT_FALSE(frames.empty());
    const sim::air::Bytes& f = frames[0];
    ExpectHead(f, 0, 0x41);
    const auto attrs = AttrsOf(f);
    EXPECT_EQ(Ids(attrs), (std::vector<uint8_t>{2, 4, 5, 6, 9, 11, 13, 17}));
    EXPECT_EQ(Body(attrs, 2), (sim::air::Bytes{0x25, 0x0A}));
    EXPECT_EQ(Body(attrs, 4), (sim::air::Bytes{(7 << 1) | 1}));
    EXPECT_EQ(Body(attrs, 5), (sim::air::Bytes{10, 20}));  // 100 and 200 ms in 10 ms units
    EXPECT_EQ(Body(attrs, 6), (sim::air::Bytes{'G', 'L', 4, 81, 6}));
    EXPECT_EQ(Body(attrs, 9), sim::air::Bytes(kInterface.begin(), kInterface.end()));
    EXPECT_EQ(Body(attrs, 13), DeviceInfo());
    const sim::air::Bytes op = Body(attrs, 17);
    ASSERT_EQ(op.size(), 5u);
    EXPECT_EQ(sim::air::Bytes(op.begin(), op.begin() + 3), (sim::air::Bytes{'G', 'L', 4}));
    EXPECT_EQ(op[3], ClassOf(op[4])) << "channel " << int(op[4]);
    // The channel list names every 2.4 and 5 GHz channel of the adapter's plan, by class.
    const sim::air::Bytes list = Body(attrs, 11);
    ASSERT_GE(list.size(), 5u);
    EXPECT_EQ(sim::air::Bytes(list.begin(), list.begin() + 3), (sim::air::Bytes{'G', 'L', 4}));
    std::vector<uint8_t> listed;
    for (size_t i = 3; i + 2 <= list.size();) {
        const uint8_t cls = list[i];
        const uint8_t n = list[i + 1];
        ASSERT_LE(i + 2 + n, list.size());
        for (uint8_t k = 0; k < n; ++k) {
            EXPECT_EQ(ClassOf(list[i + 2 + k]), cls) << "channel " << int(list[i + 2 + k]);
            listed.push_back(list[i + 2 + k]);
        }
        i += 2 + n;
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), 6), listed.end());
    // The peer's response reaches the OS (WDI type 2, the token) and the send completes once, with 0.
    const bool answered = qzl_test::Eventually(
        [&] { return !IndicationsOf(kshim::host::kWdiIndicationP2pActionFrameReceived).empty(); }, 10000);
    ASSERT_TRUE(answered) << "the peer's response did not reach the OS";
    const std::vector<uint8_t> info =
        wdiind_test::Tlv(IndicationsOf(kshim::host::kWdiIndicationP2pActionFrameReceived)[0], 0x0121);
    ASSERT_EQ(info.size(), 12u);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[10], 0x41);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskP2pSendRequestActionFrame));
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskP2pSendRequestActionFrame).value_or(-1), STATUS_SUCCESS);
    EXPECT_EQ(IndicationsOf(kshim::host::kWdiIndicationP2pSendRequestActionFrameComplete).size(), 1u);
    const KIRQL irql = P2pStateLockAcquire(dev_);
    const LONG msState = dev_->P2pMsState;
    P2pStateLockRelease(dev_, irql);
    EXPECT_EQ(msState, 43);  // P2pMs_STATE_FORMATION
    // The request's dwell time is kept 50 ms longer for a GO negotiation; the token waits for its answer.
    EXPECT_EQ(dev_->P2pMsOs.P2pMsDwellTime, 150u);
    EXPECT_EQ(dev_->P2pMsDialogToken, 0x41u);
}

TEST_P(P2pOs, OsInvitationAndProvisionRequestsLeaveAsAskedAndTsharkReadsThem)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(Discover());
    const std::string pcap = ::testing::TempDir() + "p2p_os_" + std::to_string(GetParam()) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS invite{};
    invite.Presence = WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST | WDI_P2P_ACTION_PRESENT_GROUP_ID |
                      WDI_P2P_ACTION_PRESENT_GROUP_BSSID;
    invite.Invitation.GoConfigTimeout = 300;
    invite.Invitation.ClientConfigTimeout = 50;
    invite.Invitation.InvitationFlags = 1;
    std::memcpy(invite.GroupId.DeviceAddress, kGroupOwner.data(), 6);
    invite.GroupId.SsidLength = 9;
    std::memcpy(invite.GroupId.Ssid, "DIRECT-q1", 9);
    std::memcpy(invite.GroupBssid, kGroupOwner.data(), 6);
    ASSERT_EQ(SendFrame(4, 0x52, false, invite), STATUS_SUCCESS);
    std::vector<sim::air::Bytes> frames = Received(1);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskP2pSendRequestActionFrame));
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS provision{};
    provision.Presence = WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST;
    provision.ProvisionGroupCapability = 0x03;
    static uint8_t wps[] = {221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, 0x00, 0x80};
    provision.Presence |= WDI_P2P_ACTION_PRESENT_VENDOR_IES;
    provision.VendorIes.ElementCount = sizeof(wps);
    provision.VendorIes.pElements = wps;
    ASSERT_EQ(SendFrame(6, 0x53, false, provision), STATUS_SUCCESS);
    frames = Received(2);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskP2pSendRequestActionFrame));
    ASSERT_GE(frames.size(), 2u);

    const sim::air::Bytes& inv = frames[0];
    ExpectHead(inv, 3, 0x52);
    auto attrs = AttrsOf(inv);
    EXPECT_EQ(Ids(attrs), (std::vector<uint8_t>{5, 18, 17, 7, 11, 15, 13}));
    EXPECT_EQ(Body(attrs, 5), (sim::air::Bytes{30, 5}));
    EXPECT_EQ(Body(attrs, 18), (sim::air::Bytes{1}));
    EXPECT_EQ(Body(attrs, 7), sim::air::Bytes(kGroupOwner.begin(), kGroupOwner.end()));
    sim::air::Bytes group(kGroupOwner.begin(), kGroupOwner.end());
    group.insert(group.end(), {'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', '1'});
    EXPECT_EQ(Body(attrs, 15), group);
    EXPECT_EQ(Body(attrs, 13), DeviceInfo());

    const sim::air::Bytes& prov = frames[1];
    ExpectHead(prov, 7, 0x53);
    attrs = AttrsOf(prov);
    EXPECT_EQ(Ids(attrs), (std::vector<uint8_t>{2, 13}));
    EXPECT_EQ(Body(attrs, 2), (sim::air::Bytes{0x25, 0x03}));
    // The OS's WPS element follows the P2P element as it was given.
    ASSERT_GE(prov.size(), sizeof(wps));
    EXPECT_EQ(sim::air::Bytes(prov.end() - sizeof(wps), prov.end()), sim::air::Bytes(wps, wps + sizeof(wps)));
    EXPECT_EQ(IndicationsOf(kshim::host::kWdiIndicationP2pSendRequestActionFrameComplete).size(), 2u);

    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const auto lines = qzl_test::Tshark("-r " + pcap + " -Y \"wlan.sa==" + sim::air::MacText(own_) +
                                        " && wifi_p2p.public_action.subtype\" -T fields -E occurrence=f"
                                        " -e wifi_p2p.public_action.subtype -e wifi_p2p.public_action.dialog_token"
                                        " -e _ws.malformed");
    std::remove(pcap.c_str());
    ASSERT_GE(lines.size(), 2u);
    bool sawInvite = false;
    bool sawProvision = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 3u) << line;
        EXPECT_EQ(f[2], "") << "malformed: " << line;
        sawInvite = sawInvite || (f[0] == "3" && f[1] == "82");
        sawProvision = sawProvision || (f[0] == "7" && f[1] == "83");
    }
    EXPECT_TRUE(sawInvite);
    EXPECT_TRUE(sawProvision);
}

// A frame type the driver does not send (none of the request task's 1, 4, 6 or the response task's 2,
// 3, 5, 7) puts nothing on the air: its task ends at once with "not supported" (0xC00000BB), and
// the OS's next task (a discovery) is taken.
TEST_P(P2pOs, AFrameTypeTheDriverDoesNotSendEndsItsTaskAndTheNextTaskRuns)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    struct Case {
        const char* name;
        uint32_t type;
        bool response;
    } cases[] = {
        {"type 0 to the request task", 0, false},
        {"a GO negotiation response to the request task", 2, false},
        {"a GO negotiation request to the response task", 1, true},
        {"type 8 to the response task", 8, true},
    };
    uint8_t token = 0x70;
    for (const Case& c : cases) {
        const uint16_t task = c.response ? kshim::host::kWdiTaskP2pSendResponseActionFrame
                                         : kshim::host::kWdiTaskP2pSendRequestActionFrame;
        ASSERT_EQ(SendFrame(c.type, token++, c.response), STATUS_SUCCESS) << c.name;
        ASSERT_TRUE(wifi_->WaitTask(10000, task)) << c.name << ": the task never ended";
        EXPECT_EQ(wifi_->TaskStatus(task).value_or(0), static_cast<NTSTATUS>(0xC00000BBL)) << c.name;
    }
    EXPECT_EQ(IndicationsOf(kshim::host::kWdiIndicationP2pSendRequestActionFrameComplete).size(), 2u);
    EXPECT_EQ(IndicationsOf(kshim::host::kWdiIndicationP2pSendResponseActionFrameComplete).size(), 2u);
    EXPECT_TRUE(peer_->Record().received.empty()) << "a frame of a type not sent reached the peer";
    ASSERT_NO_FATAL_FAILURE(Discover());
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskP2pDiscover).value_or(-1), STATUS_SUCCESS);
}

TEST_P(P2pOs, RequestsWithBadTlvLengthsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    using kshim::host::WdiTlv;
    auto frameTlv = [](uint16_t type) {
        std::vector<uint8_t> v(19, 0);
        v[0] = 1;  // GO negotiation request
        std::memcpy(&v[4], kPeerDevice.data(), 6);
        v[10] = 7;
        v[11] = 0xD0;  // 2000 ms
        v[12] = 0x07;
        return WdiTlv(type, v);
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    struct Case {
        const char* name;
        uint16_t task;
        std::vector<uint8_t> tlvs;
    } tasks[] = {
        {"frame parameters of 18 bytes", 9, WdiTlv(WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS, std::vector<uint8_t>(18, 0))},
        {"no frame parameters", 9, WdiTlv(WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS, std::vector<uint8_t>(13, 0))},
        {"GO negotiation parameters of 12 bytes", 9,
         cat({frameTlv(WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS),
              WdiTlv(WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS, std::vector<uint8_t>(12, 0))})},
        {"group id of 39 bytes", 10,
         cat({frameTlv(WDI_TLV_P2P_ACTION_FRAME_RESPONSE_PARAMETERS),
              WdiTlv(WDI_TLV_P2P_GROUP_ID, std::vector<uint8_t>(39, 'a'))})},
        {"a TLV running past the message", 9,
         cat({frameTlv(WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS), {0xB2, 0x02, 0x40, 0x00, 1, 2}})},
        {"discover mode of 13 bytes", 5,
         cat({WdiTlv(WDI_TLV_P2P_DISCOVER_MODE, std::vector<uint8_t>(13, 0)),
              WdiTlv(WDI_TLV_SCAN_MODE, std::vector<uint8_t>(10, 0)),
              WdiTlv(WDI_TLV_SCAN_DWELL_TIME, std::vector<uint8_t>(12, 0))})},
    };
    for (const Case& c : tasks) {
        EXPECT_EQ(wifi_->StartTask(c.task, kPort, c.tlvs), kInvalidData) << c.name;
    }
    EXPECT_TRUE(peer_->Record().received.empty()) << "a refused request sent a frame";
    struct PropertyCase {
        const char* name;
        uint16_t property;
        std::vector<uint8_t> tlvs;
    } properties[] = {
        {"listen state of 2 bytes", 26, WdiTlv(WDI_TLV_P2P_LISTEN_STATE, {8, 0})},
        {"device info of 15 bytes", 89, WdiTlv(WDI_TLV_P2P_DEVICE_INFO, std::vector<uint8_t>(15, 0))},
        {"secondary device types of 12 bytes", 89,
         WdiTlv(WDI_TLV_P2P_SECONDARY_DEVICE_TYPE_LIST, std::vector<uint8_t>(12, 0))},
        {"device capability of 4 bytes", 89, WdiTlv(WDI_TLV_P2P_DEVICE_CAPABILITY, {0x25, 2, 0, 0})},
        {"WPS enabled without its byte", 123, WdiTlv(WDI_TLV_P2P_WPS_ENABLED, {})},
    };
    uint32_t transaction = 700;
    for (const PropertyCase& c : properties) {
        kshim::host::WdiRequest r =
            os_.SendWdiRequest(device_, c.property, kshim::host::WdiMessage(kPort, transaction++, c.tlvs), 64);
        ASSERT_TRUE(r.Wait()) << c.name;
        EXPECT_EQ(r.Status(), kInvalidData) << c.name;
    }
    EXPECT_EQ(dev_->P2pDeviceNameLen, 4) << "a refused advertisement changed the device info";
}

// The station port takes no Wi-Fi Direct request: its discover task ends at once with "not valid for
// this port" (the OS's discover task still ends), and WPS enabled is not supported there.
TEST_P(P2pOs, TheStationPortRefusesWifiDirectRequests)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    WDI_P2P_DISCOVER_PARAMETERS d{};
    d.ScanMode.ScanType = 1;
    d.DwellTime.Values[2] = 3000;
    ASSERT_EQ(wifi_->P2pDiscover(d, 0), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskP2pDiscover));
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskP2pDiscover).value_or(0), static_cast<NTSTATUS>(0xC0010017L));
    EXPECT_EQ(peer_->Record().probeRequests, 0u) << "the station port searched";
    EXPECT_EQ(Adapter()->P2pDiscoveryRunning, 0);
    EXPECT_EQ(wifi_->P2pSetWpsEnabled(true, 0), static_cast<NTSTATUS>(0xC00000BBL));
    EXPECT_EQ(wifi_->P2pSetWpsEnabled(true, kPort), STATUS_SUCCESS);
    EXPECT_EQ(dev_->P2pWpsEnabled, 1u);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, P2pOs, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
