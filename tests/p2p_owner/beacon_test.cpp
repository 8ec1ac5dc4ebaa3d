// The group owner's beacon and probe-response templates, the traffic indication map, the template
// command to the firmware, and the access point's and group owner's probe response as tshark reads it.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apwpa.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p.h"
#include "platform/wdi/wdiconnect.h"
#include "Common/common.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzevent_capability.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "go_fixture.h"
#include "support/eventually.h"
#include "support/join_steps.h"
#include "support/tshark.h"

namespace {

using gotest::GoTest;
using Bytes = std::vector<uint8_t>;

// The elements of a frame from `offset` on, by id (the first of each).
std::map<int, Bytes> Elements(const UCHAR* frame, size_t length, size_t offset = 36)
{
    std::map<int, Bytes> out;
    for (size_t at = offset; at + 2 <= length && at + 2 + frame[at + 1] <= length; at += 2 + frame[at + 1]) {
        out.emplace(frame[at], Bytes(frame + at + 2, frame + at + 2 + frame[at + 1]));
    }
    return out;
}

TEST(TrafficIndicationMap, BitmapOffsetAndLengthRowByRow)
{
    struct Case {
        std::array<UCHAR, 8> bitmap;
        UCHAR control;
        Bytes partial;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0x20, 0, 0}, 4, {0x00, 0x20}},  // only B[5]: offset 4, two bytes
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, 1, {0x00}},        // group traffic only
        {{0, 0x02, 0, 0, 0, 0, 0, 0}, 0, {0x00, 0x02}},  // association id 9
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, {0x00}},           // nothing buffered
        {{0x03, 0, 0, 0x80, 0, 0, 0, 0x01}, 1, {0x02, 0, 0, 0x80, 0, 0, 0, 0x01}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        UCHAR buffer[64] = {};
        MLME_FRAME_WRITER w{buffer, 0};
        ApTimElement(&w, 2, 3, cases[i].bitmap.data());
        ASSERT_EQ(w.Length, 2u + 3u + cases[i].partial.size()) << "case " << i;
        EXPECT_EQ(buffer[0], 5);
        EXPECT_EQ(buffer[1], 3 + cases[i].partial.size()) << "case " << i;
        EXPECT_EQ(buffer[2], 2);
        EXPECT_EQ(buffer[3], 3);
        EXPECT_EQ(buffer[4], cases[i].control) << "case " << i;
        EXPECT_EQ(Bytes(buffer + 5, buffer + w.Length), cases[i].partial) << "case " << i;
    }
}

class GoBeacon : public GoTest {
protected:
    void SetUp() override
    {
        GoTest::SetUp();
        // Distinct addresses of the two ports: the fixture creates every port with the device port's
        // flags, whose address index is the same for both. Written; the start makes the group owner's
        // address its BSSID.
        std::memcpy(go_->MacAddress, p2ptest::Addr(0x61).data(), 6);
        std::memcpy(device_->MacAddress, p2ptest::Addr(0x62).data(), 6);
        // The OS's advertisement on the port: device capability 0x25, no group capability bits (the
        // start names the port the group's owner).
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY | WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY;
        ad.DeviceCapabilityBitmap = 0x25;
        ad.MaximumGroupLimit = 8;
        Advertise(ad);
        ASSERT_EQ(go_->P2pOsCapability[0], 0x25);
        // A beacon heard at join (its SSID only) without a P2P Manageability attribute: "none received".
        HeardAtJoin({0, 4, 'h', 'o', 'm', 'e'});
        ASSERT_EQ(go_->P2pMs.P2pManageability, 0xFF);
        ApSetWpaRsnIE(A(), go_, 7, 4);
        // The OS starts the group on channel 6 (beacon period 100, DTIM period 1).
        StartGroupOwner(go_, "DIRECT-ab-test", 6);
        // The firmware's grant of the start's channel ends the start on the control thread (played
        // here). The firmware command thread posts the grant's callback only after it has woken the
        // start's wait for the answer, so that thread settles first; and again after the callback, whose
        // commands go out through it. Then the port's PHY mode becomes 802.11b/g/n, whose beacons
        // carry the ERP element.
        ASSERT_TRUE(qzl_test::Settle());
        EXPECT_EQ(RunControlCommands(), 1u);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), go_, PHY_11BGN_MIXED, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(go_->WirelessMode, PHY_11BGN_MIXED);
        ForgetFirmwareCommands();
    }

    void TearDown() override
    {
        // The OS's element copies go as the halt's release of the port's resources lets them go.
        NdisWdiP2pFreePortBuffers(go_);
        GoTest::TearDown();
    }

    const P2P_GO_TEMPLATE& Template() { return Block()->BeaconTemplate; }

    // The OS's set-advertisement request on the group owner's port.
    void Advertise(WDI_P2P_ADVERTISEMENT_PARAMETERS& ad)
    {
        kshim::host::WdiRequest r =
            kshim::host::NewWdiRequest(89, kshim::host::WdiMessage(static_cast<uint16_t>(go_->PortNumber), 1), 0);
        EXPECT_EQ(WdiPropertySetAdvertisementInfo(A(), kshim::host::WdiRequestHandle(r), &ad), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
    }
    // The OS's beacon elements (none when empty), by its set-advertisement request.
    void OsBeaconElements(Bytes elements)
    {
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_BEACON_IES;
        ad.BeaconIes.ElementCount = static_cast<ULONG>(elements.size());
        ad.BeaconIes.pElements = elements.empty() ? nullptr : elements.data();
        Advertise(ad);
        ASSERT_EQ(go_->OsFrameIes.BeaconLength, elements.size());
    }

    // A beacon of the managing access point as the join hands it to Wi-Fi Direct: header, fixed fields,
    // then the given elements.
    void HeardAtJoin(const Bytes& elements)
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = go_->PortNumber;
        elem->Msg[0] = 0x80;
        const p2ptest::Address ap = p2ptest::Addr(0x70);
        std::memcpy(elem->Msg + 10, ap.data(), 6);
        std::memcpy(elem->Msg + 16, ap.data(), 6);
        if (!elements.empty()) {
            std::memcpy(elem->Msg + 36, elements.data(), elements.size());
        }
        elem->MsgLen = static_cast<ULONG>(36 + elements.size());
        (void)P2pMlmeSyncPeerBeaconAtJoinAction(A(), elem.get(), ap.data(), 0);
    }

    // The beacon template commands (legacy 0x18, kind 1) the firmware took for the port's BSS.
    std::vector<Bytes> TemplateCommands(UCHAR kind)
    {
        std::vector<Bytes> out;
        for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
            if (c.cmdId == 0x18 && c.payload.size() >= 8 && c.payload[0] == kind && c.payload[1] == go_->BssIndex) {
                out.push_back(c.payload);
            }
        }
        return out;
    }
};

// The beacon built from scratch: capability 0x0011, the eight OFDM rates, DS, RSN, WMM, the tail with
// the P2P element {P2P Capability, P2P Device ID}; element offset 36, capability field at 34.
TEST_F(GoBeacon, TheBeaconTemplateFromScratch)
{
    ULONG length = 0;
    EXPECT_EQ(P2pMakeBssBeacon(go_, nullptr, &length), length);
    const P2P_GO_TEMPLATE& t = Template();
    ASSERT_EQ(t.Length, length);
    EXPECT_EQ(t.IeOffset, 36);
    EXPECT_EQ(go_->Go.CapOffset, 34);
    EXPECT_EQ(t.Frame[0], 0x80);
    EXPECT_EQ(Bytes(t.Frame + 4, t.Frame + 10), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(t.Frame + 16, t.Frame + 22), Bytes(go_->MacAddress, go_->MacAddress + 6));
    EXPECT_EQ(t.Frame[32] | (t.Frame[33] << 8), 100);
    EXPECT_EQ(t.Frame[34] | (t.Frame[35] << 8), 0x0011);
    auto e = Elements(t.Frame, t.Length);
    const char ssid[] = "DIRECT-ab-test";  // the SSID the OS gave
    EXPECT_EQ(e[0], Bytes(ssid, ssid + sizeof(ssid) - 1));
    EXPECT_EQ(e[1], (Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    EXPECT_EQ(e[3], Bytes{6});
    EXPECT_EQ(e.count(7), 0u);  // no country without a managed access point's "US"
    ASSERT_EQ(e.count(48), 1u);
    EXPECT_EQ(e[48][0], 1);  // RSN version 1
    // The P2P element closes the frame: 221, 18, 50 6F 9A 09, capability {2, 2, 0, 0x25, 0x01}, device id.
    Bytes p2p = {221, 18, 0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0x01, 3, 6, 0};
    p2p.insert(p2p.end(), device_->MacAddress, device_->MacAddress + 6);
    ASSERT_GE(t.Length, p2p.size());
    EXPECT_EQ(Bytes(t.Frame + t.Length - p2p.size(), t.Frame + t.Length), p2p);
    EXPECT_EQ(go_->Go.P2pCapOffset, t.Length - p2p.size() + 9);
}

// The Country element of a managed access point's "US" only when the manageability value allows it
// (bit 2, coexistence optional, clear) and the adapter's operation mode is 3.
TEST_F(GoBeacon, TheCountryOfTheManagingAccessPoint)
{
    const UCHAR us[6] = {'U', 'S', ' ', 1, 11, 30};
    // The managing access point's beacon at join: its Country element and, unless 0xFF, a P2P element
    // with the Manageability attribute.
    auto heard = [&](UCHAR manageability, char second) {
        Bytes elements = {7, 6, 'U', static_cast<UCHAR>(second), ' ', 1, 11, 30};
        if (manageability != 0xFF) {
            elements.insert(elements.end(), {221, 8, 0x50, 0x6F, 0x9A, 0x09, 10, 1, 0, manageability});
        }
        HeardAtJoin(elements);
        EXPECT_EQ(go_->P2pMs.P2pManageability, manageability);
    };
    const struct {
        UCHAR manageability;
        UCHAR opMode;
        char second;
        bool present;
    } cases[] = {{0x01, 3, 'S', true}, {0xFF, 3, 'S', false}, {0x05, 3, 'S', false}, {0x01, 0, 'S', false},
                 {0x01, 3, 'K', false}};
    for (const auto& c : cases) {
        // No routine gives the operation mode 3 the builder tests: "OpMode" is 0..1 and no request
        // changes it. The row writes the builder's input to reach the element at all.
        A()->RegistryBlock.OpMode = c.opMode;
        heard(c.manageability, c.second);
        (void)P2pMakeBssBeacon(go_, nullptr, nullptr);
        auto e = Elements(Template().Frame, Template().Length);
        EXPECT_EQ(e.count(7), c.present ? 1u : 0u) << static_cast<int>(c.manageability) << " " << c.second;
        if (c.present) {
            EXPECT_EQ(e[7], Bytes(us, us + 6));
        }
    }
}

// The update rewrites the tail (TIM, HT elements, WPS and P2P) and sends the template from its element
// offset: kind 1, the BSS, the capability's low byte, the length.
TEST_F(GoBeacon, TheUpdateSendsTheTemplateFromItsElementOffset)
{
    (void)P2pMakeBssBeacon(go_, nullptr, nullptr);
    go_->Xmit.Tim[0] = 1u << 9;  // the power-save queue of the transmit path sets it for a sleeping client: none here
    ASSERT_EQ(GOUpdateBeaconFrame(A(), go_, 0), STATUS_SUCCESS);
    const P2P_GO_TEMPLATE& t = Template();
    auto e = Elements(t.Frame, t.Length);
    EXPECT_EQ(e[5], (Bytes{0, 1, 0, 0x00, 0x02}));  // DTIM count 0 of period 1, association id 9
    EXPECT_EQ(e[45].size(), 26u);
    EXPECT_EQ(e[61].size(), 22u);
    EXPECT_EQ(e[42], Bytes{go_->Ap.ErpByte});
    EXPECT_EQ(e.count(191), 0u);  // 2.4 GHz: no VHT
    const std::vector<Bytes> sent = TemplateCommands(1);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& p = sent[0];
    EXPECT_EQ(p[4], 0x11);
    const size_t n = p[6] | (p[7] << 8);
    ASSERT_EQ(n, t.Length - 36);
    EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 8 + static_cast<long>(n)), Bytes(t.Frame + 36, t.Frame + t.Length));
}

TEST_F(GoBeacon, TheUpdateNeedsARunningGroupOwnerAndATemplateThatFits)
{
    (void)P2pMakeBssBeacon(go_, nullptr, nullptr);
    // A stopped group owner (operation mode 1, no beacon).
    P2pMsStopGo(A(), go_);
    ASSERT_EQ(go_->OpMode, 1u);
    EXPECT_EQ(GOUpdateBeaconFrame(A(), go_, 0), static_cast<NTSTATUS>(0xC0000001));
    // One stopped while the device no longer answers keeps operation mode 3, without its beacon.
    StartGroupOwner(go_, "DIRECT-ab-test", 6);
    AdapterSetFlag(A(), 0x100, "test");
    P2pMsStopGo(A(), go_);
    AdapterClearFlag(A(), 0x100, "test");
    ASSERT_EQ(go_->OpMode, 3u);
    ASSERT_EQ(go_->Go.BeaconStarted, 0);
    ForgetFirmwareCommands();
    EXPECT_EQ(GOUpdateBeaconFrame(A(), go_, 0), static_cast<NTSTATUS>(0xC0000001));
    EXPECT_TRUE(TemplateCommands(1).empty());
    // The OS's beacon elements make the template longer than the firmware's 600 bytes: refused, and
    // the channel-switch hold of the adapter (flag 0x20) goes.
    StartGroupOwner(go_, "DIRECT-ab-test", 6);
    Bytes os(700, 0);
    for (size_t at = 0; at + 102 <= os.size(); at += 102) {
        os[at] = 221;
        os[at + 1] = 100;
    }
    OsBeaconElements(os);
    AdapterSetFlag(A(), 0x20, "test");
    EXPECT_EQ(GOUpdateBeaconFrame(A(), go_, 0), static_cast<NTSTATUS>(0xC0000001));
    EXPECT_FALSE(AdapterTestFlags(A(), 0x20));
    // OS elements longer than the whole template are left out; the template stays within its buffer.
    OsBeaconElements(Bytes(3000, 0));
    EXPECT_EQ(GOUpdateBeaconFrame(A(), go_, 0), STATUS_SUCCESS);
    EXPECT_LE(Template().Length, 2048u);
    OsBeaconElements({});
}

// The elements of a frame from `offset` on, in order, as (id, body).
std::vector<std::pair<int, Bytes>> ElementList(const UCHAR* frame, size_t length, size_t offset)
{
    std::vector<std::pair<int, Bytes>> out;
    for (size_t at = offset; at + 2 <= length && at + 2 + frame[at + 1] <= length; at += 2 + frame[at + 1]) {
        out.emplace_back(frame[at], Bytes(frame + at + 2, frame + at + 2 + frame[at + 1]));
    }
    return out;
}

// The group owner's probe-response template as the firmware takes it (legacy 0x18, kind 3, sent for
// the firmware's own answers): the capability's low byte with ESS and privacy (0x11); SSID, the eight
// OFDM rates of a group owner and no extended rates, DS channel 6, RSN (WPA2-PSK), HT Capabilities whose
// MCS 8-15 byte follows the chip's streams (one: 0, two: 0xFF), HT Operation on channel 6, Secondary
// Channel Offset, the WPS element of a probe response and the vendor element 02-3F-A7 last (the port's
// WMM switch, copied from the configuration when the port was made, is off here); no pre-standard HT
// elements for a group owner.
TEST_F(GoBeacon, TheProbeResponseTemplateOfTheGroupOwner)
{
    for (UCHAR streams : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(streams));
        UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        nicCfgChipCapPhyCap(A(), phy);
        ForgetFirmwareCommands();
        GOUpdateProbeRspFrame(A(), go_);
        const std::vector<Bytes> sent = TemplateCommands(3);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& p = sent[0];
        EXPECT_EQ(p[4], 0x11);
        const size_t n = p[6] | (p[7] << 8);
        ASSERT_LE(8 + n, p.size());
        const std::vector<std::pair<int, Bytes>> e = ElementList(p.data(), 8 + n, 8);
        std::vector<int> ids;
        for (const auto& [id, body] : e) {
            ids.push_back(id);
        }
        ASSERT_EQ(ids, (std::vector<int>{0, 1, 3, 48, 45, 61, 62, 221, 221}));
        EXPECT_EQ(e[1].second, (Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
        EXPECT_EQ(e[2].second, Bytes{6});
        EXPECT_EQ(e[3].second[0], 1);  // RSN version 1
        ASSERT_EQ(e[4].second.size(), 26u);
        EXPECT_EQ(e[4].second[4], streams > 1 ? 0xFF : 0x00);
        ASSERT_EQ(e[5].second.size(), 22u);
        EXPECT_EQ(e[5].second[0], 6);
        EXPECT_EQ(Bytes(e[7].second.begin(), e[7].second.begin() + 4), (Bytes{0x00, 0x50, 0xF2, 0x04}));  // WPS
        EXPECT_EQ(e[8].second, (Bytes{0x02, 0x3F, 0xA7, 0, 0, 0, 0}));
    }
    // The whole template, header included, as the firmware sends it: tshark reads a probe response
    // with ESS set, the group's SSID and no malformed part.
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const P2P_GO_TEMPLATE& t = Block()->ProbeRspTemplate;
    const std::string pcap = ::testing::TempDir() + "go_probe_response_template.pcap";
    qzl_test::WritePcap(pcap, {std::vector<uint8_t>(t.Frame, t.Frame + t.Length)});
    const auto lines = qzl_test::Tshark("-r " + pcap +
                                        " -T fields -e wlan.fc.type_subtype -e wlan.fixed.capabilities.ess"
                                        " -e wlan.ssid -e _ws.malformed");
    std::remove(pcap.c_str());
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> f = qzl_test::TsharkFields(lines[0]);
    f.resize(4);
    EXPECT_TRUE(f[0] == "5" || f[0] == "0x0005") << lines[0];
    EXPECT_TRUE(f[1] == "True" || f[1] == "1") << lines[0];
    EXPECT_TRUE(f[2] == "DIRECT-ab-test" || f[2] == "4449524543542d61622d74657374") << lines[0];
    EXPECT_EQ(f[3], "") << "malformed: " << lines[0];
}

// The group owner following the station to its channel: the bandwidth its announcement may offer,
// row by row, from the station's access point and the group owner's client.
class GoFollowsStation : public GoBeacon {
protected:
    void SetUp() override
    {
        GoBeacon::SetUp();
        // The OS's creation of the station port (its peer entry, which the join fills); "CurrPhyMode" 2
        // (802.11ac) through the configuration read with the bring-up's HT/VHT set-up of port 0, and the
        // OS's PHY mode 11.
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);  // the association responses' buffers
        ASSERT_EQ(QZCxCreatePort(A(), 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"CurrPhyMode", 2}}));
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), station_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), station_, PHY_11VHT, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(station_->Cfg.VhtEnabled, 1);
    }
    // The station joins its access point on channel 36: the join request, then the access point's
    // beacon heard while joining (the grant's handler, which would send probe requests, finds no
    // transmit path on this adapter and is left out), with HT elements (HT Operation width bit when
    // `op40`) and, when `vht`, VHT elements of width `vhtWidth` (centre 42 at 80 MHz), which the join
    // keeps in the access point's entry.
    void StationJoins(bool vht, UCHAR vhtWidth, bool op40)
    {
        const UCHAR bssid[6] = {0x02, 0x41, 0x50, 0, 0, 1};
        qzl_test::JoinRequest(A(), station_, bssid, "home", 36, BAND_5G);
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], bssid, 6);
        std::memcpy(&f[16], bssid, 6);
        f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x00});
        f.insert(f.end(), {0, 4, 'h', 'o', 'm', 'e', 1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C, 3, 1, 36});
        Bytes htCap(26, 0);
        htCap[0] = 0x02;
        htCap[3] = 0xFF;
        f.insert(f.end(), {45, 26});
        f.insert(f.end(), htCap.begin(), htCap.end());
        Bytes htOp(22, 0);
        htOp[0] = 36;
        htOp[1] = op40 ? 0x05 : 0x00;
        f.insert(f.end(), {61, 22});
        f.insert(f.end(), htOp.begin(), htOp.end());
        if (vht) {
            f.insert(f.end(), {191, 12, 0x00, 0x00, 0x80, 0x03, 0xFA, 0xFF, 0, 0, 0xFA, 0xFF, 0, 0});
            f.insert(f.end(), {192, 5, vhtWidth, static_cast<UCHAR>(vhtWidth == 1 ? 42 : 0), 0, 0xFC, 0xFF});
        }
        auto elem = qzl_test::PeerBeacon(f, 36, station_->PortNumber);
        {
            qzl_test::MachinesHeld held(A());
            MlmeSyncPeerBeaconAtJoinAction(A(), elem.get());
            MlmeSyncFreeIntakeArea(A());
        }
        PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedRoleType(station_, MAC_ENTRY_KIND_PEER);
        ASSERT_NE(ap, nullptr);
        ASSERT_EQ((ap->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0, vht);
        ASSERT_EQ(ap->PeerHtOperation[1], op40 ? 0x05 : 0x00);
        ASSERT_EQ(station_->Channel.PrimaryChannel, 36);
    }
    // The group owner's client associates with an HT Capabilities element (40 MHz capable when
    // `cap40`), after the one before left. The group owner, on 2.4 GHz, admits no VHT client and no
    // client sends an HT Operation element: the client's VHT mark and HT operation width are written
    // (`vht`, `op40`).
    void ClientJoins(bool vht, bool op40, bool cap40)
    {
        if (client_ != nullptr) {
            ClientLeaves(go_, 0x20);
        }
        Bytes htCap = {45, 26, static_cast<UCHAR>(cap40 ? 0x02 : 0x00), 0, 0, 0xFF};
        htCap.resize(28, 0);
        client_ = ClientAssociates(go_, 0x20, true, htCap);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(client_->Kind, MAC_ENTRY_KIND_GO_CLIENT);
        ASSERT_EQ(client_->PeerHtCapability[0] & 0x02, cap40 ? 0x02 : 0x00);
        // The association marks VHT only at a group owner at 80 MHz (this one is on channel 6).
        client_->PhyModeFlags = static_cast<UCHAR>(client_->PhyModeFlags | (vht ? MAC_ENTRY_PHY_VHT : 0));
        client_->PeerHtOperation[1] = op40 ? 0x05 : 0x00;  // no writer: a client's request has no HT Operation
    }
    void TearDown() override
    {
        MlmeFreeMemoryHandler(A());
        GoBeacon::TearDown();
    }
    PMAC_TABLE_ENTRY client_ = nullptr;
};

TEST_F(GoFollowsStation, TheAnnouncedBandwidthRowByRow)
{
    struct Case {
        bool clientVht;
        UCHAR goVhtWidth;
        bool apVht;
        UCHAR apVhtWidth;
        bool apOp40;
        bool clientOp40, clientCap40;
        UCHAR bw;
    };
    const Case cases[] = {
        {true, 1, true, 1, true, false, false, 2},    // both at 80 MHz
        {true, 1, false, 0, true, false, false, 1},   // the access point at 40 MHz
        {true, 1, false, 0, false, false, false, 0},
        {false, 1, true, 1, true, false, true, 1},    // a client that supports 40 MHz
        {false, 0, true, 1, true, false, false, 0},
        {false, 0, false, 0, true, true, false, 1},   // both at 40 MHz
        {false, 0, false, 0, false, true, true, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_NO_FATAL_FAILURE(ClientJoins(c.clientVht, c.clientOp40, c.clientCap40));
        ASSERT_NO_FATAL_FAILURE(StationJoins(c.apVht, c.apVhtWidth, c.apOp40));
        go_->P2pVhtOperation[0] = c.goVhtWidth;  // the PHY defaults' 80 MHz on 5 GHz (this group owner is on 6)
        EXPECT_EQ(GoCheckEcsaBw(A(), go_), c.bw) << "case " << i;
    }
    ClientLeaves(go_, 0x20);  // without a client: 20 MHz
    EXPECT_EQ(GoCheckEcsaBw(A(), go_), 0);
}

// A group owner at 80 MHz following a station whose access point runs VHT 80 MHz announces the
// switch to channel 36 with operating class 128 and a wrapped Wide Bandwidth Channel Switch carrying the
// access point's centre segments; without the follow flag no switch element appears.
TEST_F(GoFollowsStation, TheBeaconAnnouncesTheSwitchToTheStationsChannel)
{
    ASSERT_NO_FATAL_FAILURE(ClientJoins(true, false, false));
    ASSERT_NO_FATAL_FAILURE(StationJoins(true, 1, true));
    go_->P2pVhtOperation[0] = 1;  // the PHY defaults' 80 MHz on 5 GHz (this group owner is on 6)
    (void)P2pMakeBssBeacon(go_, nullptr, nullptr);
    ASSERT_EQ(GOUpdateBeaconFrame(A(), go_, 1), STATUS_SUCCESS);
    auto e = Elements(Template().Frame, Template().Length);
    EXPECT_EQ(e[37], (Bytes{0, 36, 3}));
    EXPECT_EQ(e[60], (Bytes{0, 128, 36, 3}));
    EXPECT_EQ(e[194], (Bytes{1, 42, 0}));
    EXPECT_EQ(e[196], (Bytes{194, 3, 1, 42, 0}));
    ASSERT_EQ(GOUpdateBeaconFrame(A(), go_, 0), STATUS_SUCCESS);
    e = Elements(Template().Frame, Template().Length);
    EXPECT_EQ(e.count(37) + e.count(60) + e.count(194) + e.count(196), 0u);
    // The beacon refresh the firmware's presence report posts (P2P command 0x20000016) follows the
    // station; the plain refresh (0x20000006) does not.
    ASSERT_TRUE(P2PCmdHandler(A(), go_, 0x20000016u, nullptr, 0));
    e = Elements(Template().Frame, Template().Length);
    EXPECT_EQ(e[37], (Bytes{0, 36, 3}));
    ASSERT_TRUE(P2PCmdHandler(A(), go_, 0x20000006u, nullptr, 0));
    e = Elements(Template().Frame, Template().Length);
    EXPECT_EQ(e.count(37), 0u);
}

// The extension ids of the extension elements (id 255) of a frame from `offset` on, in order, each
// with its body after the id.
std::vector<std::pair<int, Bytes>> Extensions(const UCHAR* frame, size_t length, size_t offset = 36)
{
    std::vector<std::pair<int, Bytes>> out;
    for (size_t at = offset; at + 2 <= length && at + 2 + frame[at + 1] <= length; at += 2 + frame[at + 1]) {
        if (frame[at] == 255 && frame[at + 1] >= 1) {
            out.emplace_back(frame[at + 2], Bytes(frame + at + 3, frame + at + 2 + frame[at + 1]));
        }
    }
    return out;
}

// An HE group owner's beacon, as the firmware takes it: HE Capabilities (extension 35) and HE Operation
// (36); between them the HE 6 GHz Band Capabilities (59) only while the adapter works in the 6 GHz band
// (its station joined there) on a chip that reports a usable 6 GHz band.
TEST_F(GoFollowsStation, AnHeOwnersBeaconCarriesThe6GhzBandCapabilitiesOnlyIn6Ghz)
{
    struct Case {
        const char* name;
        UCHAR sixGhzCapable;  // the chip's capability report
        UCHAR channel;        // of the station's join
        LONG band;
        std::vector<int> extensions;
    } cases[] = {
        {"5 GHz join", 1, 36, BAND_5G, {35, 36}},
        {"6 GHz join", 1, 37, BAND_6G, {35, 59, 36}},
        {"6 GHz join, no 6 GHz capability", 0, 37, BAND_6G, {35, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UCHAR capability[1] = {c.sixGhzCapable};
        nicCfgChipCap6GCap(A(), capability);
        // The group owner runs 802.11ax (the OS's PHY mode; "WfdPhyMode" 2 by default), as its operation
        // mode's HT/VHT/HE set-up leaves it.
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), go_, PHY_11He, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), go_), STATUS_SUCCESS);
        ASSERT_EQ(go_->HeEnabled, 1);
        const UCHAR bssid[6] = {0x02, 0x41, 0x50, 0, 0, 6};
        qzl_test::JoinRequest(A(), station_, bssid, "six", c.channel, c.band);
        (void)P2pMakeBssBeacon(go_, nullptr, nullptr);
        ForgetFirmwareCommands();
        ASSERT_EQ(GOUpdateBeaconFrame(A(), go_, 0), STATUS_SUCCESS);
        const std::vector<Bytes> sent = TemplateCommands(1);
        ASSERT_EQ(sent.size(), 1u);
        // The template command carries the elements from offset 36 on: 8 bytes of header first.
        const Bytes& p = sent[0];
        std::vector<int> ids;
        for (const auto& [id, body] : Extensions(p.data(), p.size(), 8)) {
            ids.push_back(id);
            if (id == 59) {
                // Maximum MPDU start spacing 7, A-MPDU length exponent 2, RX and TX antenna pattern
                // consistency: 0x30B8.
                EXPECT_EQ(body, (Bytes{0xB8, 0x30}));
            }
        }
        EXPECT_EQ(ids, c.extensions);
    }
}

// The probe response of a group owner to a P2P probe request, read by tshark: probe response, ESS,
// the eight OFDM rates, DS channel 6, RSN, HT, the P2P element, the vendor element 02-3F-A7 last; no
// malformed part.
TEST_F(GoBeacon, TsharkReadsTheGroupOwnersProbeResponse)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    // The port's PHY mode 9 and the start's WPA2-PSK authentication.
    ASSERT_EQ(go_->Cfg.WirelessModeCopy[0], 9u);
    ASSERT_EQ(go_->Cfg.AuthAlgorithm, 7u);
    const p2ptest::Address peer = p2ptest::Addr(0x77);
    // A P2P probe request to "DIRECT-" with the 802.11g rates and a P2P element.
    Bytes request = {0x40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    request.insert(request.end(), peer.begin(), peer.end());
    request.insert(request.end(), 6, 0xFF);
    request.insert(request.end(), {0, 0});
    request.insert(request.end(), {0, 7, 'D', 'I', 'R', 'E', 'C', 'T', '-', 1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48,
                                   0x60, 0x6C, 221, 9, 0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0x00});
    UCHAR ssid[32] = {};
    UCHAR ssidLen = 0;
    std::vector<UCHAR> frame(MLME_BUFFER_SIZE, 0);
    ULONG length = 0;
    MLME_QUEUE_ELEM elem{};
    elem.MsgLen = static_cast<ULONG>(request.size());
    std::memcpy(elem.Msg, request.data(), request.size());
    MgntPktConstructAPProbRspFrame(A(), go_, &elem, peer.data(), ssid, &ssidLen, frame.data(), &length, 0, nullptr, 0,
                                   nullptr);
    ASSERT_GT(length, 36u);
    frame.resize(length);
    EXPECT_EQ(frame[0], 0x50);
    auto e = Elements(frame.data(), frame.size());
    EXPECT_EQ(e[1], (Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    EXPECT_EQ(Bytes(frame.end() - 9, frame.end()), (Bytes{221, 7, 0x02, 0x3F, 0xA7, 0, 0, 0, 0}));
    const std::string pcap = ::testing::TempDir() + "go_probe_response.pcap";
    qzl_test::WritePcap(pcap, {frame});
    const auto lines = qzl_test::Tshark("-r " + pcap +
                                        " -T fields -E occurrence=a -E aggregator=, -e wlan.fc.type_subtype"
                                        " -e wlan.fixed.capabilities.ess -e wlan.ssid -e wlan.ds.current_channel"
                                        " -e wlan.rsn.version -e wlan.ht.capabilities -e _ws.malformed");
    std::remove(pcap.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = qzl_test::TsharkFields(lines[0]);
    ASSERT_GE(f.size(), 7u) << lines[0];
    // Field texts differ between tshark versions: subtype "5" or "0x0005", flags "True" or "1", an
    // SSID as text or as hex.
    EXPECT_TRUE(f[0] == "5" || f[0] == "0x0005") << lines[0];
    EXPECT_TRUE(f[1] == "True" || f[1] == "1") << lines[0];
    EXPECT_TRUE(f[2] == "DIRECT-ab-test" || f[2] == "4449524543542d61622d74657374") << lines[0];
    EXPECT_EQ(f[3], "6") << lines[0];
    EXPECT_EQ(f[4], "1") << lines[0];
    EXPECT_FALSE(f[5].empty()) << lines[0];
    EXPECT_EQ(f[6], "") << "malformed: " << lines[0];
}

}  // namespace
