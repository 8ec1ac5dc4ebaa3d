// A formation of the driver's own that ends with the group started, with a simulated peer: as owner the
// confirmed negotiation makes port 0 the group owner, whose BSS and beacon (with the P2P element) reach
// the firmware and the air, and whose client, once it associated, leaves again with a deauthentication
// on the air; as client the port waits for its group owner.
#include <map>

#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p_services.h"
#include "p2p_action/p2prx_fixture.h"
#include "support/tshark.h"

namespace {

using namespace p2prx;

const Bytes kGroupSsid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z'};

// The peer's GO negotiation request (intent byte, channels 1, 6, 11, push button) and its confirmation
// (status 0, operating channel).
Bytes GroupNegotiationRequest(uint8_t intentByte, const Bytes& to)
{
    const Bytes attrs = Cat({Attr(2, {0x25, 0x00}), Attr(4, {intentByte}), Attr(5, {10, 10}), ChannelAttr(6, 6),
                             Attr(9, kPeerIface), ChannelList({1, 6, 11}), DeviceInfo(0x0188), ChannelAttr(17, 6)});
    return PublicAction(0, 0x21, Cat({P2pIe(attrs), WpsIe(0x1012, 4)}), to);
}
Bytes Confirmation(uint8_t channel, const Bytes& to)
{
    return PublicAction(2, 0x22, P2pIe(Cat({Attr(0, {0}), ChannelAttr(17, channel)})), to);
}

// The element of a beacon or template body with this id (the first one), none when absent.
std::optional<Bytes> ElementOf(const Bytes& elements, size_t offset, uint8_t id)
{
    while (offset + 2 <= elements.size() && offset + 2 + elements[offset + 1] <= elements.size()) {
        if (elements[offset] == id) {
            return Bytes(elements.begin() + static_cast<long>(offset + 2),
                         elements.begin() + static_cast<long>(offset + 2 + elements[offset + 1]));
        }
        offset += 2 + elements[offset + 1];
    }
    return std::nullopt;
}

class GroupStartRx : public RxTest {
protected:
    void Negotiate(uint8_t peerIntentByte, uint8_t confirmChannel)
    {
        // Port 0's own station entry, which its BSS information names.
        ASSERT_NE(OwnEntry(), nullptr);
        P2pGroupTabInit(Adapter());
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        // The group's SSID: no OS request names one for port 0's own group, and the provision step
        // that does names only "DIRECT-bb".
        std::memcpy(st_->P2pSsid, kGroupSsid.data(), kGroupSsid.size());
        st_->P2pSsidLen = static_cast<UCHAR>(kGroupSsid.size());
        const Bytes request = GroupNegotiationRequest(peerIntentByte, own_);
        P2pReceGoNegoReqAction(Adapter(), st_, request.data(), static_cast<ULONG>(request.size()));
        const Bytes confirmation = Confirmation(confirmChannel, own_);
        P2pReceGoNegoConfirmAction(Adapter(), st_, confirmation.data(), static_cast<ULONG>(confirmation.size()));
    }
    std::vector<sim::fw::SentBeacon> Beacons()
    {
        std::vector<sim::fw::SentBeacon> out;
        for (const sim::fw::SentBeacon& b : Ram().Beacons().Sent()) {
            if (b.bssIndex == st_->BssIndex) {
                out.push_back(b);
            }
        }
        return out;
    }
};

// The peer's intent 6 loses to the own 7: port 0 owns the group on its group channel 11, with its own
// address as BSSID, WPA2-PSK/CCMP, its SSID; the firmware gets the BSS and a beacon template whose P2P
// element names a group owner, and the chip beacons it.
TEST_F(GroupStartRx, AWonNegotiationStartsTheGroupAndItsBeaconsCarryTheP2pElement)
{
    ASSERT_NO_FATAL_FAILURE(Negotiate((6 << 1) | 1, 11));
    EXPECT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    EXPECT_EQ(st_->OpMode, 3u);
    EXPECT_EQ(st_->Channel.PrimaryChannel, 11);
    EXPECT_EQ(Bytes(st_->Bssid, st_->Bssid + 6), own_);
    EXPECT_EQ(st_->AuthMode, 7u);
    EXPECT_EQ(st_->CipherSetting, 4u);
    EXPECT_EQ(st_->P2pMs.GroupStatus.Role, 1);
    EXPECT_EQ(st_->Wsc.Role, 2u);
    EXPECT_EQ(st_->P2pGrp.GoTimer.PeriodMs, 200000u);

    // The firmware's record of the BSS: the BSSID and a beacon template with the SSID and the P2P
    // element, whose P2P Capability has the group-owner bit (group capability bit 0).
    const std::optional<sim::fw::BssRecord> bss = Ram().Records().Bss(st_->BssIndex);
    ASSERT_TRUE(bss);
    EXPECT_EQ(Bytes(bss->bssid.begin(), bss->bssid.end()), own_);
    ASSERT_EQ(bss->templates.count(1), 1u);
    const Bytes& elements = bss->templates.at(1).elements;
    const std::optional<Bytes> ssid = ElementOf(elements, 0, 0);
    ASSERT_TRUE(ssid);
    EXPECT_EQ(*ssid, kGroupSsid);
    const std::vector<std::pair<uint8_t, Bytes>> attrs = AttributesOf(elements, 0);
    auto capability = std::find_if(attrs.begin(), attrs.end(), [](const auto& a) { return a.first == 2; });
    ASSERT_NE(capability, attrs.end()) << "no P2P Capability in the beacon";
    ASSERT_EQ(capability->second.size(), 2u);
    EXPECT_NE(capability->second[1] & 0x01, 0) << "the group capability does not name a group owner";

    // On the air: beacons of the group owner's address on channel 11, read by tshark.
    ASSERT_TRUE(qzl_test::Eventually([&] { return Beacons().size() >= 2; }, 10000)) << "no beacons on the air";
    const sim::fw::SentBeacon beacon = Beacons().back();
    EXPECT_EQ(beacon.channel.number, 11);
    ASSERT_GE(beacon.frame.size(), 36u);
    EXPECT_EQ(Bytes(beacon.frame.begin() + 16, beacon.frame.begin() + 22), own_);
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string pcap = ::testing::TempDir() + "p2p_group_beacon.pcap";
    qzl_test::WritePcap(pcap, {beacon.frame});
    const std::vector<std::string> lines =
        qzl_test::Tshark("-r " + pcap + " -T fields -E separator=/t -e wlan.fc.type_subtype -e wlan.ssid"
                         " -e wifi_p2p.p2p_capability.group_capability.group_owner");
    std::remove(pcap.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // A beacon (subtype 8) of the group's SSID (as text or hex, by tshark version) whose P2P element
    // names a group owner.
    EXPECT_TRUE(lines[0].rfind("0x0008\tDIRECT-qz\t", 0) == 0 ||
                lines[0].rfind("0x0008\t4449524543542d717a\t", 0) == 0)
        << lines[0];
    const std::string owner = lines[0].substr(lines[0].rfind('\t') + 1);
    EXPECT_TRUE(owner == "1" || owner == "True" || owner == "0x01") << lines[0];
}

// The peer's intent 8 wins: port 0 forms as client of the peer's group and, with its push-button
// password, waits for its group owner (18) with the 120 s formation timer and the WPS walk time.
TEST_F(GroupStartRx, ALostNegotiationMakesThePortWaitForItsGroupOwner)
{
    ASSERT_NO_FATAL_FAILURE(Negotiate(8 << 1, 6));
    PP2P_GROUP_ENTRY e = Entry(kPeer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->State, 26);
    EXPECT_EQ(st_->P2pConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
    EXPECT_EQ(st_->Wsc.Role, 1u);
    EXPECT_EQ(st_->P2pMs.GroupStatus.Role, 2);
    EXPECT_EQ(Bytes(st_->P2pMs.GroupStatus.Bssid, st_->P2pMs.GroupStatus.Bssid + 6), kPeerIface);
    EXPECT_EQ(st_->P2pGrp.FormationTimer.PeriodMs, 120000u);
    EXPECT_EQ(st_->P2pGrp.WpsChannel, 6);
    EXPECT_NE(st_->OpMode, 3u);
}

// A client of the started group leaves: the group owner sends it a deauthentication on the air (reason
// 3, or 51 with persistent groups outside certification), forgets its station and group entries and
// gives the group one more second (the group owner timer).
TEST_F(GroupStartRx, AClientsRemovalIsSeenOnTheAir)
{
    ASSERT_NO_FATAL_FAILURE(Negotiate((6 << 1) | 1, 11));
    ASSERT_EQ(st_->OpMode, 3u);
    PMAC_TABLE_ENTRY client = MacTableInsertEntry(Adapter(), st_, kPeerIface.data(), TRUE);
    ASSERT_NE(client, nullptr);
    // The client's association and its WPS in the group: the group owner's association intake is not
    // run here (no client on the air), so the entry's states are written.
    client->AssocState = MAC_ENTRY_ASSOCIATED;
    client->P2pCli.GroupState = P2PSTATE_CLIENT_ASSOC;
    std::memcpy(client->P2pCli.DeviceAddress, kPeer.data(), 6);
    ASSERT_NE(Entry(kPeer), nullptr);
    const uint8_t reason = (st_->P2pCfgControl & 0x04) != 0 && st_->P2pCertLevel < 32 ? 51 : 3;
    ASSERT_EQ(P2pDisconnectOneConnection(Adapter(), st_, 6, kPeerIface.data()), STATUS_SUCCESS);
    EXPECT_EQ(Entry(kPeer), nullptr);
    EXPECT_EQ(MacTableLookup(Adapter(), st_, kPeerIface.data()), nullptr);
    EXPECT_EQ(st_->P2pGrp.GoTimer.PeriodMs, 1000u);
    // The deauthentication (subtype 12) to the client, from the group owner, with its reason.
    std::optional<Bytes> deauth;
    ASSERT_TRUE(qzl_test::Eventually(
        [&] {
            for (const Bytes& f : Air()) {
                if (f.size() >= 26 && f[0] == 0xC0 && Bytes(f.begin() + 4, f.begin() + 10) == kPeerIface) {
                    deauth = f;
                    return true;
                }
            }
            return false;
        },
        5000))
        << "no deauthentication on the air";
    EXPECT_EQ(Bytes(deauth->begin() + 10, deauth->begin() + 16), own_);
    EXPECT_EQ((*deauth)[24], reason);
}

// A reset of the group's peers (mode 0 all, 1 the P2P clients, 2 the WPS stations, 3 the pre-shared-key
// stations) sends a deauthentication with reason 3 to each peer that joined the group: a P2P client by
// its device address, a legacy station by its own; a client still in WPS (29) is left alone.
TEST_F(GroupStartRx, AResetOfThePeersDeauthenticatesThoseThatJoined)
{
    ASSERT_NO_FATAL_FAILURE(Negotiate((6 << 1) | 1, 11));
    const Bytes device{0x02, 0x99, 0x88, 0x77, 0x66, 0x11};
    const Bytes client{0x02, 0x99, 0x88, 0x77, 0x66, 0x12};
    const Bytes psk{0x02, 0x99, 0x88, 0x77, 0x66, 0x13};
    const Bytes wps{0x02, 0x99, 0x88, 0x77, 0x66, 0x14};
    const Bytes forming{0x02, 0x99, 0x88, 0x77, 0x66, 0x15};
    struct Peer {
        const Bytes* address;
        ULONG state;
        bool p2p;
    } peers[] = {{&client, 33, true}, {&psk, 35, false}, {&wps, 36, false}, {&forming, 29, true}};
    for (const Peer& p : peers) {
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(Adapter(), st_, p.address->data(), TRUE);
        ASSERT_NE(e, nullptr);
        // Each peer's kind, group state and P2P mark as the group owner's association and WPS steps
        // leave them (not run here: no peer on the air), one per row.
        e->Kind = MAC_ENTRY_KIND_GO_CLIENT;
        e->P2pCli.GroupState = p.state;
        e->Ap.P2pClient = p.p2p ? 1 : 0;
        std::memcpy(e->P2pCli.DeviceAddress, p.address == &client ? device.data() : p.address->data(), 6);
    }
    st_->P2pConnectState = P2P_I_AM_GO_OP;  // a client's WPS done makes the group operate: not run here
    const struct {
        UCHAR mode;
        std::vector<Bytes> expected;
    } cases[] = {{0, {device, psk, wps}}, {1, {device}}, {2, {wps}}, {3, {psk}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            air_.clear();
        }
        ASSERT_EQ(P2pDisconnectAllPeers(Adapter(), st_, c.mode), STATUS_SUCCESS);
        auto deauths = [&] {
            std::vector<Bytes> out;
            for (const Bytes& f : Air()) {
                if (f.size() >= 26 && f[0] == 0xC0) {
                    EXPECT_EQ(f[24], 3);
                    out.emplace_back(f.begin() + 4, f.begin() + 10);
                }
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        std::vector<Bytes> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(qzl_test::Eventually([&] { return deauths().size() >= expected.size(); }, 5000));
        EXPECT_EQ(deauths(), expected);
    }
}

// The group owner finds a device that takes invitations (device capability bit 5) and invites it into
// the group that runs: an invitation request to the device, whose P2P element carries, in order, the
// configuration time-outs, invitation flags 0 (an invitation, not a re-invocation), the group's
// operating channel, the group owner's address as group BSSID, the one-channel list, the group id and
// the group owner's device information.
TEST_F(GroupStartRx, AGroupOwnerInvitesADeviceItFindsIntoTheRunningGroup)
{
    ASSERT_NO_FATAL_FAILURE(Negotiate((6 << 1) | 1, 11));
    ASSERT_EQ(st_->OpMode, 3u);
    const Bytes invitee{0x02, 0x99, 0x88, 0x77, 0x66, 0x21};
    Heard heard = Device();
    heard.deviceCapability = 0x20;
    const UCHAR index = Hear(invitee, 0x0080, heard);
    ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        air_.clear();
    }
    EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    ASSERT_TRUE(qzl_test::Eventually([&] { return !PublicActionsOnAir(3).empty(); }, 5000))
        << "no invitation request on the air";
    const std::vector<Bytes> sent = PublicActionsOnAir(3);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& f = sent[0];
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), invitee);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), own_);
    std::vector<uint8_t> ids;
    std::map<uint8_t, Bytes> attrs;
    for (const auto& [id, body] : AttributesOf(f, 32)) {
        ids.push_back(id);
        attrs[id] = body;
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{5, 18, 17, 7, 11, 15, 13}));
    EXPECT_EQ(attrs[5], (Bytes{0, 0})) << "port 0 holds no configuration time-outs";
    EXPECT_EQ(attrs[18], (Bytes{0}));
    EXPECT_EQ(attrs[17], (Bytes{'G', 'L', 4, 81, 11})) << "the group's channel 11";
    EXPECT_EQ(attrs[7], own_);
    ASSERT_GE(attrs[11].size(), 4u);
    EXPECT_EQ(Bytes(attrs[11].begin(), attrs[11].begin() + 4), (Bytes{'G', 'L', 4, 81}));
    EXPECT_EQ(attrs[15], Cat({own_, kGroupSsid})) << "the group owner's device address and the group's SSID";
    ASSERT_GE(attrs[13].size(), 6u);
    EXPECT_EQ(Bytes(attrs[13].begin(), attrs[13].begin() + 6), own_);
}

}  // namespace
