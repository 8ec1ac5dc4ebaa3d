// The association request the station builds and the association response it parses: the RSN element
// by security setting, the reassociation's current access point, the response's fields and elements
// against malformed lengths, the EDCA defaults and the PHY mode of the entry's PHY flags.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Common/mlme/mlmesync_probe.h"
#include "Common/p2p/p2p.h"
#include "Common/qzevent_capability.h"
#include "Common/rlm_power.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3602.h"
#include "connect/assoc_fixture.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/wdi/wdiproperty.h"
#include "support/run_command.h"
#include "support/tshark.h"

namespace assoctest {
namespace {

bool TsharkPresent() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// tshark's values of the named fields for one frame (linktype 105: 802.11 without radiotap).
std::map<std::string, std::string> TsharkFields(const Bytes& frame, const std::vector<std::string>& names)
{
    // One file per test: ctest runs the tests of this program side by side.
    const std::string path =
        ::testing::TempDir() + "assoc_req_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
    qzl_test::WritePcap(path, {frame});
    std::string command = "tshark -r " + path + " -T fields -E separator=/t -E occurrence=f";
    for (const std::string& n : names) {
        command += " -e " + n;
    }
    std::string line = qzl_test::RunCommand(command + " 2>/dev/null");
    std::remove(path.c_str());
    std::map<std::string, std::string> out;
    if (line.empty()) {
        return out;
    }
    if (line.back() == '\n') {
        line.pop_back();
    }
    size_t start = 0;
    for (const std::string& n : names) {
        const size_t tab = line.find('\t', start);
        out[n] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab == std::string::npos ? line.size() : tab + 1;
    }
    return out;
}

class AssocFrames : public AssocTest {
protected:
    void SetUp() override
    {
        AssocTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // An 11g station that the OS asks to connect to "qzl", joined to the open access point on
        // channel 6: the SSID, the rates and the channel of the request are the connection's.
        ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11G));
        ASSERT_NO_FATAL_FAILURE(ConnectRequest());
        ASSERT_NO_FATAL_FAILURE(Join());
        ASSERT_EQ(port_->Channel.PrimaryChannel, 6);
        ASSERT_EQ(port_->Channel.Band, BAND_24G);
        (void)TakeConfirms();
    }

    Bytes Build(UCHAR reassoc = 0)
    {
        PUCHAR buffer = nullptr;
        EXPECT_EQ(MlmeAllocateMemoryEx(A(), 1, &buffer), STATUS_SUCCESS);
        ULONG length = 0;
        MgntPktConstructAsscReqFrame(A(), port_, reassoc, 0x0431, 10, kAp, 0, buffer, &length);
        Bytes out(buffer, buffer + length);
        MlmeFreeMemory(A(), buffer);
        return out;
    }

    // The HT Capabilities (information 0x01EE, A-MPDU 0x17, MCS 0-15) and HT Operation (primary
    // `primary`, secondary channel above) of an HT access point.
    static Bytes HtElements(UCHAR primary)
    {
        Bytes cap(28, 0);
        cap[0] = 45;
        cap[1] = 26;
        cap[2] = 0xEE;
        cap[3] = 0x01;
        cap[4] = 0x17;
        cap[5] = 0xFF;
        cap[6] = 0xFF;
        Bytes op(24, 0);
        op[0] = 61;
        op[1] = 22;
        op[2] = primary;
        op[3] = 0x05;
        return Cat({cap, op});
    }

    // The access point's RSN element: group and one pairwise suite, one AKM suite, its capabilities.
    static Bytes ApRsn(UCHAR group, UCHAR pairwise, UCHAR akm, USHORT capabilities)
    {
        return Cat({Bytes{48, 20, 1, 0, 0x00, 0x0F, 0xAC, group, 1, 0, 0x00, 0x0F, 0xAC, pairwise, 1, 0, 0x00, 0x0F, 0xAC,
                          akm},
                    Le16(capabilities)});
    }
    // The AKM suite an access point offers for the OS's algorithm: 802.1X (6), PSK (7), SAE (9), OWE (10).
    static UCHAR AkmOf(ULONG algorithm)
    {
        switch (algorithm) {
        case 6:
            return 1;
        case 9:
            return 8;
        case 10:
            return 18;
        default:
            return 2;
        }
    }

    // The first element with this id after the fixed fields (header included); empty when none.
    static Bytes Element(const Bytes& frame, UCHAR id, size_t fixedEnd = 28)
    {
        for (size_t at = fixedEnd; at + 2 <= frame.size();) {
            const size_t len = frame[at + 1];
            if (at + 2 + len > frame.size()) {
                break;
            }
            if (frame[at] == id) {
                return Bytes(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + 2 + len));
            }
            at += 2 + len;
        }
        return {};
    }

    // An open-system join of a VHT access point on channel 36 (5 GHz) by a port in the VHT mode (11):
    // its beacon carries HT capabilities and operation, VHT capabilities and an 80 MHz VHT operation.
    JOIN_TARGET_INFO& JoinVhtAccessPointOn36()
    {
        Secure(1);
        SetPhyMode(PHY_11VHT);
        EXPECT_EQ(port_->Cfg.VhtEnabled, 1);
        Bytes vhtCap(14, 0);
        vhtCap[0] = 191;
        vhtCap[1] = 12;
        const Bytes vhtOp{192, 5, 1, 42, 0, 0, 0};
        Join(Cat({HtElements(36), vhtCap, vhtOp}), 36, BAND_5G);
        (void)TakeConfirms();
        JOIN_TARGET_INFO& join = A()->Mlme.JoinTargetInfo;
        EXPECT_EQ(port_->Channel.PrimaryChannel, 36);
        EXPECT_EQ(port_->Channel.Band, BAND_5G);
        EXPECT_EQ(join.HtActive, 1);
        EXPECT_EQ(join.HtCapabilityLen, 26);
        EXPECT_EQ(join.VhtPresent, 1);
        return join;
    }
};

TEST_F(AssocFrames, TheRsnElementFollowsTheSecuritySetting)
{
    struct Row {
        ULONG auth;
        ULONG pairwise;
        ULONG group;
        USHORT ap;    // the access point's RSN capabilities
        USHORT own;
        Bytes rsn;
    };
    const Row rows[] = {
        // WPA2-PSK CCMP without protection: the template's 20 bytes plus the PMKID count.
        {7, 4, 4, 0x0000, 0x0000,
         {48, 22, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0x00, 0, 0, 0}},
        // The access point requires protection: AKM 6 and the group management suite.
        {7, 4, 4, 0x00C0, 0x0080,
         {48, 26, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 6, 0x80, 0, 0, 0,
          0x00, 0x0F, 0xAC, 0x06}},
        // SAE: AKM 8; TKIP pairwise and group.
        {9, 2, 2, 0x0000, 0x0000,
         {48, 22, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 8, 0x00, 0, 0, 0}},
        // OWE: AKM 18 even when protection is required.
        {10, 4, 4, 0x00C0, 0x0080,
         {48, 26, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 18, 0x80, 0, 0, 0,
          0x00, 0x0F, 0xAC, 0x06}},
        // GCMP-256 group: pairwise 9, AKM 12, BIP-GMAC-256.
        {6, 4, 9, 0x0080, 0x0080,
         {48, 26, 1, 0, 0x00, 0x0F, 0xAC, 9, 1, 0, 0x00, 0x0F, 0xAC, 9, 1, 0, 0x00, 0x0F, 0xAC, 12, 0x80, 0, 0, 0,
          0x00, 0x0F, 0xAC, 0x0C}},
    };
    for (const Row& row : rows) {
        // The OS's connect task: the algorithm, the cipher and the protection setting (capable: 0x80).
        ASSERT_NO_FATAL_FAILURE(OsConnect(row.auth, row.pairwise, row.own != 0 ? 1 : 0));
        ASSERT_EQ(A()->StaConnect.MfpByte, row.own);
        ASSERT_NO_FATAL_FAILURE(Choose(ApRsn(row.group, row.pairwise, AkmOf(row.auth), row.ap)));
        EXPECT_EQ(port_->Mlme.Cntl.PairwiseCipher, row.pairwise) << "algorithm " << row.auth;
        EXPECT_EQ(port_->Mlme.Cntl.GroupCipher, row.group) << "algorithm " << row.auth;
        const Bytes frame = Build();
        EXPECT_EQ(Element(frame, 48), row.rsn) << "algorithm " << row.auth;
        // The association information record carries the element after the SSID and rates.
        const ASSOC_INFO_FIXED& info = A()->Mlme.Conn.AssocInfo.Fixed;
        EXPECT_EQ(info.RequestIELength, row.rsn.size());
        EXPECT_EQ(info.OffsetResponseIEs, row.rsn.size() + 40);
    }
}

// A WPS exchange of the port (the Wi-Fi Direct provisioning starts one) drops neither the RSN element
// of an RSN algorithm nor its record in the association information.
TEST_F(AssocFrames, TheRsnElementGoesAlsoWhileAWpsExchangeRuns)
{
    ASSERT_NO_FATAL_FAILURE(OsConnect(7, 4, 0));
    ASSERT_NO_FATAL_FAILURE(Choose(ApRsn(4, 4, 2, 0)));
    const Bytes rsn = Element(Build(), 48);
    ASSERT_EQ(rsn.size(), 24u);
    P2pSetWps(A(), port_);
    ASSERT_NE(port_->WpsState, 0u);
    ASSERT_NO_FATAL_FAILURE(Secure(7, 4));
    EXPECT_EQ(Element(Build(), 48), rsn);
    EXPECT_EQ(A()->Mlme.Conn.AssocInfo.Fixed.RequestIELength, rsn.size());
}

TEST_F(AssocFrames, TheHeaderFixedFieldsAndLegacyElements)
{
    Secure(1);
    // The link to `last` was lost: it is the port's last BSSID, the current access point of a
    // reassociation.
    const UCHAR last[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_NO_FATAL_FAILURE(Link(last));
    ASSERT_NO_FATAL_FAILURE(LoseLink());
    ASSERT_EQ(std::memcmp(port_->LastBssid, last, 6), 0);
    const Bytes assoc = Build(0);
    ASSERT_GE(assoc.size(), 28u);
    EXPECT_EQ(assoc[0], 0x00);  // association request
    EXPECT_EQ(Bytes(assoc.begin() + 4, assoc.begin() + 10), Bytes(kAp, kAp + 6));
    EXPECT_EQ(Bytes(assoc.begin() + 16, assoc.begin() + 22), Bytes(kAp, kAp + 6));
    EXPECT_EQ(Bytes(assoc.begin() + 24, assoc.begin() + 28), (Bytes{0x31, 0x04, 10, 0}));
    EXPECT_EQ(Element(assoc, 0), (Bytes{0, 3, 'q', 'z', 'l'}));
    EXPECT_EQ(Element(assoc, 1), (Bytes{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
    EXPECT_TRUE(Element(assoc, 48).empty());  // open system: no RSN
    EXPECT_EQ(Element(assoc, 70), (Bytes{70, 5, 0x42, 0, 0, 0, 0}));
    EXPECT_EQ(Element(assoc, 221), (Bytes{221, 7, 0x02, 0x3F, 0xA7, 0, 0, 0, 0}));

    const Bytes reassoc = Build(1);
    EXPECT_EQ(reassoc[0], 0x20);  // reassociation request
    EXPECT_EQ(Bytes(reassoc.begin() + 28, reassoc.begin() + 34), Bytes(last, last + 6));
    EXPECT_EQ(Element(reassoc, 0, 34), (Bytes{0, 3, 'q', 'z', 'l'}));
    // The last request is kept.
    EXPECT_EQ(Bytes(A()->Mlme.Conn.LastAssocReq, A()->Mlme.Conn.LastAssocReq + A()->Mlme.Conn.LastAssocReqLen), reassoc);
}

TEST_F(AssocFrames, TsharkDecodesTheRequest)
{
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(OsConnect(7, 4, 1));  // protection capable
    ASSERT_EQ(A()->StaConnect.MfpByte, 0x80);
    ASSERT_NO_FATAL_FAILURE(Choose(ApRsn(4, 4, 2, 0x00C0)));
    const Bytes frame = Build();
    const auto fields = TsharkFields(
        frame, {"wlan.fc.type_subtype", "wlan.fixed.capabilities", "wlan.fixed.listen_ival", "wlan.ssid",
                "wlan.supported_rates", "wlan.rsn.akms.type", "wlan.rsn.pcs.type", "wlan.rsn.gcs.type",
                "wlan.rsn.capabilities.mfpc", "wlan.rsn.gmcs.type", "_ws.malformed", "_ws.expert.severity"});
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.at("wlan.fc.type_subtype"), "0x0000");
    EXPECT_EQ(fields.at("wlan.fixed.capabilities"), "0x0431");
    EXPECT_EQ(fields.at("wlan.fixed.listen_ival"), "0x000a");
    EXPECT_EQ(fields.at("wlan.rsn.akms.type"), "6");
    EXPECT_EQ(fields.at("wlan.rsn.pcs.type"), "4");
    EXPECT_EQ(fields.at("wlan.rsn.gcs.type"), "4");
    EXPECT_EQ(fields.at("wlan.rsn.capabilities.mfpc"), "1");
    EXPECT_EQ(fields.at("wlan.rsn.gmcs.type"), "6");
    EXPECT_EQ(fields.at("_ws.malformed"), "");
    EXPECT_EQ(fields.at("_ws.expert.severity").find("8388608"), std::string::npos);  // no error-severity note
}

// The items of the request that follow the port's, the adapter's and the joined access point's state,
// one condition at a time from a plain 2.4 GHz open request.
TEST_F(AssocFrames, TheConditionalItemsFollowTheirConditions)
{
    Secure(1);
    // Nothing conditional in the plain request: no Power Capability, HT, Extended Capabilities, VHT.
    Bytes plain = Build();
    EXPECT_TRUE(Element(plain, 33).empty());
    EXPECT_TRUE(Element(plain, 45).empty());
    EXPECT_TRUE(Element(plain, 127).empty());

    // No step of the driver turns the spectrum-management switch on: no Power Capability element even
    // with a local maximum known.
    ASSERT_TRUE(MDSMCalculateMaxTxPower(A(), 20, 0xFF));
    EXPECT_TRUE(Element(Build(), 33).empty());

    // Without HT the Extended Capabilities stay out.
    EXPECT_TRUE(Element(Build(), 127).empty());

    // HT agreed at join: the HT capability the join advertised, with the largest A-MPDU length exponent.
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
    ASSERT_NO_FATAL_FAILURE(Join(HtElements(6)));
    const JOIN_TARGET_INFO& join = A()->Mlme.JoinTargetInfo;
    EXPECT_EQ(join.HtActive, 1);
    EXPECT_EQ(join.HtCapabilityLen, 26);
    // What the join advertised for the port's HT settings of this adapter (7935-byte A-MSDU, SM power
    // save off, short guard interval at 20 and 40 MHz, no 40 MHz on this channel, one stream: MCS 0-7),
    // sent with the largest A-MPDU length exponent (3).
    const HT_ADVERTISED& adv = A()->ConnectRates.Advertised;
    EXPECT_EQ(adv.CapInfo, 0x086C);
    EXPECT_EQ(adv.AmpduParams, 0x03);
    EXPECT_EQ(adv.McsSet[0], 0xFF);
    Bytes htBody(26, 0);
    htBody[0] = 0x6C;
    htBody[1] = 0x08;
    htBody[2] = 0x03;
    htBody[3] = 0xFF;
    EXPECT_EQ(Element(Build(), 45), Cat({Bytes{45, 26}, htBody}));
    // 20/40 coexistence support ("BACapability" bit 27, on by default) on 2.4 GHz sends the Extended
    // Capabilities.
    ASSERT_NO_FATAL_FAILURE(PortSetting({{"BACapability", 0x0B834040}}));
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
    ASSERT_NO_FATAL_FAILURE(Join(HtElements(6)));
    EXPECT_EQ(port_->Cfg.BaCapability & (1u << 27), 1u << 27);
    EXPECT_EQ(Element(Build(), 127).size(), 12u);
    ASSERT_NO_FATAL_FAILURE(PortSetting({{"BACapability", 0x03834040}}));
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
    ASSERT_NO_FATAL_FAILURE(Join(HtElements(6)));
    EXPECT_TRUE(Element(Build(), 127).empty());
    // An access point of the pre-standard element gets the vendor form instead.
    // (Its beacon carries the HT Operation and, for the capabilities, only the vendor element: the join
    // takes it as an HT access point all the same.)
    const Bytes ht = HtElements(6);
    const Bytes preStd = Cat({Bytes{221, 30, 0x00, 0x90, 0x4C, 0x33}, Bytes(ht.begin() + 2, ht.begin() + 28),
                              Bytes(ht.begin() + 28, ht.end())});
    ASSERT_NO_FATAL_FAILURE(Join(preStd));
    EXPECT_EQ(join.HtActive, 1);
    EXPECT_EQ(join.PreStdHt, 1);
    Bytes request = Build();
    EXPECT_TRUE(Element(request, 45).empty());
    bool preStdSent = false;
    for (size_t at = 28; at + 2 <= request.size(); at += 2u + request[at + 1]) {
        if (request[at] == 221 && request[at + 1] == 30 && Bytes(request.begin() + at + 2, request.begin() + at + 6) ==
                                                               (Bytes{0x00, 0x90, 0x4C, 0x33})) {
            preStdSent = true;
            EXPECT_EQ(Bytes(request.begin() + at + 6, request.begin() + at + 32), htBody);
        }
    }
    EXPECT_TRUE(preStdSent);
    // Channel 14 with "Ch14BOnly": no HT.
    ASSERT_NO_FATAL_FAILURE(PortSetting({{"Ch14BOnly", 1}}));
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
    ASSERT_NO_FATAL_FAILURE(Join(HtElements(14), 14));
    EXPECT_EQ(port_->Cfg.Ch14BOnly, 1);
    EXPECT_EQ(port_->Channel.PrimaryChannel, 14);
    EXPECT_TRUE(Element(Build(), 45).empty());

    // The station vendor element's bit 2: reverse direction here and at the access point.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"RDG", 1}}));
    ASSERT_NO_FATAL_FAILURE(Join({221, 7, 0x02, 0x3F, 0xA7, 0x04, 0, 0, 0}));
    EXPECT_EQ(join.MakerCapability, 0x4u);
    EXPECT_EQ(Element(Build(), 221), (Bytes{221, 7, 0x02, 0x3F, 0xA7, 0x04, 0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(Join());
    EXPECT_EQ(join.MakerCapability, 0u);
    EXPECT_EQ(Element(Build(), 221), (Bytes{221, 7, 0x02, 0x3F, 0xA7, 0, 0, 0, 0}));
}

// The HT capability a (re)association request offers after an association: the MCS sets by the streams
// the port's HT setting uses, MCS 8-13 only and no short guard interval at 40 MHz toward an access point
// of an IoT vendor (the authentication's mark from its address, taken by the association's HT check),
// the RD responder bit only where the reverse-direction setting is on and the access point has it, LDPC
// by the chip's capability.
TEST_F(AssocFrames, TheOfferedHtCapabilityFollowsStreamsIotVendorAndReverseDirection)
{
    // An access point of an IoT vendor (00:1E:58) and one of no vendor rule (kAp).
    const UCHAR iot[6] = {0x00, 0x1E, 0x58, 0x12, 0x34, 0x56};
    // The access point's HT Capabilities: HtElements' with +HTC support and RD responder (extended
    // capabilities bits 10 and 11).
    Bytes peer = HtElements(6);
    peer[2 + 20] = 0x0C;
    struct Row {
        USHORT device;
        VOID (*chip)(PCHIP_HAL_INFO);
        UCHAR ldpc;  // the chip's LDPC capability in its report
    };
    for (const Row& chip : {Row{0x3501, QZ3501ChipInfoInit, 0}, Row{0x3602, QZ3602ChipInfoInit, 1}}) {
        A()->DeviceId = chip.device;
        chip.chip(&A()->HalInfo);
        // The chip's capability report with `streams` spatial streams, then the OS's PHY mode.
        auto streams = [&](UCHAR count) {
            UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
            phy[CHIP_CAP_PHY_STREAMS] = count;
            phy[CHIP_CAP_PHY_TX_LDPC] = chip.ldpc;
            phy[CHIP_CAP_PHY_RX_LDPC] = chip.ldpc;
            nicCfgChipCapPhyCap(A(), phy);
            ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
        };
        // The join of the access point `bssid`, the open-system authentication with it and the
        // association (its response carries its HT elements); the confirms on the way are taken.
        auto associate = [&](const UCHAR* bssid) {
            ASSERT_NO_FATAL_FAILURE(Join(peer, 6, BAND_24G, bssid));
            Run(MLME_AUTH_STATE_MACHINE, MT2_MLME_AUTH_REQ, Cat({Bytes(bssid, bssid + 6), Le16(0), Le16(200), Le16(0)}));
            Run(MLME_AUTH_STATE_MACHINE, MT2_PEER_AUTH_EVEN, Frame(11, Cat({Le16(0), Le16(2), Le16(0)}), bssid));
            Run(MLME_ASSOC_STATE_MACHINE, MT2_MLME_ASSOC_REQ,
                Cat({Bytes(bssid, bssid + 6), Le16(0x0431), Le16(10), Le16(250), Le16(0)}));
            Run(MLME_ASSOC_STATE_MACHINE, MT2_PEER_ASSOC_RSP,
                Frame(1, Cat({Le16(0x0431), Le16(0), Le16(0xC001), Bytes{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24},
                              Bytes{50, 4, 0x30, 0x48, 0x60, 0x6C}, peer}),
                      bssid));
            ASSERT_EQ(TakeConfirms().size(), 3u) << "join, authentication and association confirmed";
        };
        struct Case {
            const char* what;
            UCHAR streams;
            const UCHAR* bssid;
            uint32_t rdg;
            Bytes mcs;      // MCS 0-7, 8-15, 16-23
            UCHAR sgi40;    // capability information bit 6
            UCHAR extHigh;  // the high byte of the extended HT capabilities
        };
        const Case cases[] = {
            {"one stream", 1, kAp, 0, {0xFF, 0x00, 0x00}, 0x40, 0x04},
            {"two streams", 2, kAp, 0, {0xFF, 0xFF, 0x00}, 0x40, 0x04},
            {"three streams", 3, kAp, 0, {0xFF, 0xFF, 0xFF}, 0x40, 0x04},
            {"two streams toward an IoT vendor", 2, iot, 0, {0xFF, 0x3F, 0x00}, 0x00, 0x04},
            {"three streams toward an IoT vendor", 3, iot, 0, {0xFF, 0x3F, 0x00}, 0x00, 0x04},
            {"an access point of no vendor rule again", 2, kAp, 0, {0xFF, 0xFF, 0x00}, 0x40, 0x04},
            {"reverse direction on", 2, kAp, 1, {0xFF, 0xFF, 0x00}, 0x40, 0x0C},
            {"reverse direction on toward an IoT vendor", 2, iot, 1, {0xFF, 0x3F, 0x00}, 0x00, 0x0C},
        };
        for (const Case& c : cases) {
            ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"RDG", c.rdg}}));
            ASSERT_NO_FATAL_FAILURE(streams(c.streams));
            ASSERT_NO_FATAL_FAILURE(associate(c.bssid));
            // The reassociation request to the access point now offers what its association agreed.
            const Bytes req = Build(1);
            const Bytes ht = Element(req, 45, 34);
            ASSERT_EQ(port_->WirelessMode, PHY_11BGN_MIXED) << c.what;
            ASSERT_EQ(ht.size(), 28u) << c.what;
            EXPECT_EQ(Bytes(ht.begin() + 5, ht.begin() + 8), c.mcs) << c.what << " on " << std::hex << chip.device;
            EXPECT_EQ(ht[2] & 0x40, c.sgi40) << c.what << " on " << std::hex << chip.device;
            EXPECT_EQ(ht[2] & 0x01, chip.ldpc) << c.what << " on " << std::hex << chip.device;
            EXPECT_EQ(ht[2 + 19], 0x00) << c.what;
            EXPECT_EQ(ht[2 + 20], c.extHigh) << c.what << " on " << std::hex << chip.device;
        }
    }
}

TEST_F(AssocFrames, TheVhtItemsOnA5GhzChannel)
{
    (void)JoinVhtAccessPointOn36();
    // The port's own VHT capabilities as its VHT mode built them.
    UCHAR own[12];
    std::memcpy(own, &port_->Rlm.Vht.OwnCap, 12);
    struct Row {
        VOID (*chip)(PCHIP_HAL_INFO);  // the chip's description
        UCHAR widest;                  // the chip's widest bandwidth code
        UCHAR lastByte;                // the VHT element's last byte: Extended NSS BW Capable (0x20) above 80 MHz
    };
    const Row rows[] = {{QZ3501ChipInfoInit, 2, static_cast<UCHAR>(own[11])},
                        {QZ3502ChipInfoInit, 3, static_cast<UCHAR>(own[11] | 0x20)},
                        {QZ3602ChipInfoInit, 5, static_cast<UCHAR>(own[11] | 0x20)}};
    for (const Row& r : rows) {
        r.chip(&A()->HalInfo);
        ASSERT_EQ(A()->HalInfo.MaxBandwidth, r.widest);
        const Bytes request = Build();
        Bytes vht = Element(request, 191);
        ASSERT_EQ(vht.size(), 14u);
        EXPECT_EQ(Bytes(vht.begin() + 2, vht.begin() + 13), Bytes(own, own + 11));
        EXPECT_EQ(vht[13], r.lastByte) << "widest " << unsigned(r.widest);
        EXPECT_EQ(A()->Mlme.Conn.VhtSent, 1);
        // Above channel 14 with VHT: the Extended Capabilities go out without bit 0, BSS transition
        // (bit 19) off, bit 22 on.
        Bytes ext = Element(request, 127);
        ASSERT_EQ(ext.size(), 12u);
        EXPECT_EQ(ext[2] & 0x01, 0);
        EXPECT_EQ(ext[4] & 0x48, 0x40);
    }
    // Toward an access point without HE the port's later frames announce bit 63, not bit 64.
    EXPECT_EQ(port_->Rlm.ExtCapabilities[7] & 0x80, 0x80);
    EXPECT_EQ(port_->Rlm.ExtCapabilities[8] & 0x01, 0);
}

TEST_F(AssocFrames, TheRsnElementCarriesTheOsPmkidAndAFastTransitionElementNeverBeyondItsRoom)
{
    // The OS's PMKID cache: the association parameters name the other access point's PMKID and this one's.
    std::vector<WDI_CONNECT_BSS_ENTRY> entries(2);
    std::memcpy(entries[0].Bssid, kOtherAp, 6);
    std::memcpy(entries[1].Bssid, kAp, 6);
    for (UCHAR i = 0; i < 16; ++i) {
        entries[0].Pmkid[i] = static_cast<UCHAR>(0x10 + i);
        entries[1].Pmkid[i] = static_cast<UCHAR>(0xA0 + i);
    }
    entries[0].Presence = entries[1].Presence = WDI_CONNECT_BSS_PRESENT_PMKID;
    ASSERT_NO_FATAL_FAILURE(connect_test::OsSetsAssociationParameters(A(), entries.data(), 2));
    ASSERT_EQ(A()->StaConnect.PmkidCount, 2u);
    struct Row {
        ULONG auth;
        UCHAR cachingAttempted;
        UCHAR akm;
        bool pmkid;
    };
    const Row rows[] = {{6, 0, 1, true}, {8, 0, 12, true}, {9, 0, 8, false}, {9, 1, 8, true}, {7, 0, 2, false}};
    for (const Row& r : rows) {
        ASSERT_NO_FATAL_FAILURE(Secure(r.auth, 4));
        ASSERT_NO_FATAL_FAILURE(Choose(ApRsn(4, 4, AkmOf(r.auth), 0)));
        EXPECT_EQ(port_->Mlme.Cntl.PairwiseCipher, 4u);
        EXPECT_EQ(port_->Mlme.Cntl.GroupCipher, 4u);
        // The SAE machine's time-out on a certification network falls back to open system with PMKSA
        // caching and sets it; the test sets it for the rows of that attempt.
        port_->Mlme.Cntl.PmksaCachingAttempted = r.cachingAttempted;
        const Bytes rsn = Element(Build(), 48);
        ASSERT_GE(rsn.size(), 24u);
        EXPECT_EQ(rsn[19], r.akm) << "algorithm " << r.auth;
        if (r.pmkid) {
            ASSERT_EQ(rsn.size(), 40u);
            EXPECT_EQ(rsn[1], 38);
            EXPECT_EQ(Bytes(rsn.begin() + 22, rsn.begin() + 24), (Bytes{1, 0}));
            EXPECT_EQ(rsn[24], 0xA0);
            EXPECT_EQ(rsn[39], 0xAF);
        } else {
            EXPECT_EQ(rsn.size(), 24u) << "algorithm " << r.auth;
            EXPECT_EQ(Bytes(rsn.begin() + 22, rsn.begin() + 24), (Bytes{0, 0}));
        }
    }
    // A fast-transition reassociation repeats the OS's RSN element: as long as its length byte says,
    // and never more than the 40 bytes kept, whatever the length byte claims. The RSN element is the OS's
    // FT parameters' for the roam's FT authentication, after an association in the mobility domain.
    ASSERT_NO_FATAL_FAILURE(Secure(7, 4));
    const Bytes mdeBytes{54, 3, 0x12, 0x34, 0x01};
    const Bytes answer{55, 4, 1, 2, 3, 4};
    const UCHAR name[16] = {};
    ASSERT_NO_FATAL_FAILURE(FtAssociation(mdeBytes, answer, name, ApRsn(4, 4, 4, 0)));
    ASSERT_NO_FATAL_FAILURE(OsRoam());
    Bytes osRsn(FT_RSN_ELEMENT_MAX);
    for (UCHAR i = 0; i < FT_RSN_ELEMENT_MAX; ++i) {
        osRsn[i] = i;
    }
    osRsn[0] = 48;
    osRsn[1] = 20;
    ASSERT_NO_FATAL_FAILURE(FtAuthentication(mdeBytes, answer, osRsn, answer));
    MLME_CONN_PORT_BLOCK& c = port_->Mlme.Conn;
    ASSERT_EQ(c.FtParamRsnIeLen, FT_RSN_ELEMENT_MAX);
    Bytes rsn = Element(Build(1), 48, 34);
    EXPECT_EQ(rsn.size(), 22u);
    EXPECT_EQ(rsn, Bytes(osRsn.begin(), osRsn.begin() + 22));
    // One whose length byte claims more than the 40 bytes kept is not repeated: the element built here
    // (fast-transition AKM 3) goes instead.
    osRsn[1] = 200;
    ASSERT_NO_FATAL_FAILURE(FtAuthentication(mdeBytes, answer, osRsn, answer));
    ASSERT_EQ(c.FtParamRsnIe[1], 200);
    rsn = Element(Build(1), 48, 34);
    ASSERT_EQ(rsn.size(), 24u);
    EXPECT_EQ(rsn[19], 3);
    // An association keeps the element it sends (AKM 3) as the fast-transition authentication's prefix.
    rsn = Element(Build(0), 48);
    ASSERT_GE(rsn.size(), 24u);
    EXPECT_EQ(rsn[19], 3);
    EXPECT_EQ(Bytes(c.RsnPrefix, c.RsnPrefix + rsn.size()), rsn);
}

// The OS's PMKIDs belong to the link: once the access point ends it the next association request
// carries no PMKID.
TEST_F(AssocFrames, TheAccessPointEndingTheLinkEndsTheOsPmkids)
{
    // A deauthentication (authentication-response machine, message 2) ends them only from the linked
    // access point; a disassociation (association machine, message 3) from any access point.
    const struct {
        ULONG machine;
        ULONG msg;
        UCHAR subtype;
        size_t afterOther;  // the RSN element's length after the other access point's frame
    } rows[] = {{MLME_AUTH_RSP_STATE_MACHINE, 2, 12, 40}, {MLME_ASSOC_STATE_MACHINE, 3, 10, 24}};
    for (const auto& r : rows) {
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, kAp, 6);
        std::memset(entry.Pmkid, 0xA5, sizeof(entry.Pmkid));
        entry.Presence = WDI_CONNECT_BSS_PRESENT_PMKID;
        ASSERT_NO_FATAL_FAILURE(connect_test::OsSetsAssociationParameters(A(), &entry, 1));
        ASSERT_NO_FATAL_FAILURE(Secure(6, 4));
        ASSERT_NO_FATAL_FAILURE(ConnectRequest());
        ASSERT_NO_FATAL_FAILURE(Join(ApRsn(4, 4, AkmOf(6), 0)));
        ASSERT_EQ(Element(Build(), 48).size(), 40u) << "the OS's PMKID goes out";
        // The association the request opens, accepted: the link is up.
        Run(MLME_ASSOC_STATE_MACHINE, MT2_MLME_ASSOC_REQ, Cat({Bytes(kAp, kAp + 6), Le16(0x0431), Le16(10), Le16(250), Le16(0)}));
        Run(MLME_ASSOC_STATE_MACHINE, MT2_PEER_ASSOC_RSP,
            Frame(1, Cat({Le16(0x0431), Le16(0), Le16(0xC001), Bytes{1, 4, 0x82, 0x84, 0x8B, 0x96}})));
        MlmeCntLinkUp(port_, 1);
        ASSERT_NE(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        Run(r.machine, r.msg, Frame(r.subtype, Le16(7), kOtherAp));
        EXPECT_EQ(Element(Build(), 48).size(), r.afterOther) << "another access point's frame, subtype " << unsigned(r.subtype);
        Run(r.machine, r.msg, Frame(r.subtype, Le16(7), kAp));
        ASSERT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        const Bytes rsn = Element(Build(), 48);
        EXPECT_EQ(rsn.size(), 24u) << "subtype " << unsigned(r.subtype);
        Pump();
        (void)TakeConfirms();
    }
}

// Toward an MBO access point a station port announces its operating classes (the current one, then
// one of three lists), BSS transition management (extended capability bit 19, which sends the element
// even without HT) and the MBO/OCE element with its non-preferred channels; tshark decodes them.
TEST_F(AssocFrames, TheMboItemsTowardAnMboAccessPoint)
{
    Secure(1);
    // Without MBO none of them.
    Bytes plain = Build();
    EXPECT_TRUE(Element(plain, 59).empty());
    EXPECT_TRUE(Element(plain, 127).empty());
    // The access point's beacon carries the MBO-OCE element: the join notes it, and the association
    // request that follows takes the BSS transition byte from it.
    const Bytes mboElement{221, 7, 0x50, 0x6F, 0x9A, 0x16, 1, 1, 0x40};
    ASSERT_NO_FATAL_FAILURE(Join(mboElement));
    EXPECT_EQ(A()->Mlme.JoinMboOce, 1);
    AssociationRequest();
    EXPECT_EQ(port_->Mlme.Conn.BtmSupport, 1);
    const Bytes seventeen = {81, 83, 84, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 130};
    const Bytes twenty = {81, 83, 84, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 131, 132, 133, 130};
    struct Row {
        UCHAR shortList;
        bool sixGhz;       // HE on a chip whose 6 GHz is usable
        UCHAR channel;
        ULONG band;
        UCHAR current;     // the global operating class of the channel (802.11 Annex E)
        Bytes list;
    };
    // No step of the driver sets the adapter's short-class-list byte: the four-class list never goes.
    const Row rows[] = {
        {0, false, 6, BAND_24G, 81, seventeen},
        {0, true, 36, BAND_5G, 115, twenty},
        {0, true, 149, BAND_5G, 124, twenty},
    };
    for (const Row& r : rows) {
        // The adapter's PCI device identity, as the device's start reads it from its configuration space.
        A()->DeviceId = r.sixGhz ? 0x3602 : 0x3404;
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Config_6G", r.sixGhz ? 1u : 0u}}));
        const UCHAR sixGhz = r.sixGhz ? 1 : 0;
        nicCfgChipCap6GCap(A(), &sixGhz);  // the firmware's chip capability report
        // An HE port: its HE controls as the bring-up builds them for this chip (HE only on the chips
        // of the second generation and later).
        ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11He));
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), port_), STATUS_SUCCESS);
        EXPECT_EQ(port_->HeEnabled, sixGhz);
        ASSERT_NO_FATAL_FAILURE(Join(mboElement, r.channel, r.band));
        EXPECT_EQ(port_->Channel.PrimaryChannel, r.channel);
        EXPECT_EQ(port_->Channel.Band, r.band);
        const Bytes request = Build();
        EXPECT_EQ(Element(request, 59), Cat({Bytes{59, static_cast<UCHAR>(r.list.size() + 1), r.current}, r.list}))
            << "channel " << unsigned(r.channel);
        const Bytes ext = Element(request, 127);
        ASSERT_EQ(ext.size(), 12u);
        EXPECT_EQ(ext[2 + 2] & 0x08, 0x08) << "bit 19: BSS transition";
        EXPECT_EQ(ext[2 + 2] & 0x40, 0x40) << "bit 22";
    }
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11G));
    ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), port_), STATUS_SUCCESS);
    EXPECT_EQ(port_->HeEnabled, 0);
    ASSERT_NO_FATAL_FAILURE(Join(mboElement));
    // The MBO/OCE element: cellular data capabilities 3, then one non-preferred channel attribute per
    // entry {channel, preference, operating class, reason} of the adapter's list (the OS's MBO setting).
    const UCHAR add[5] = {2, 36, 1, 115, 2};
    QzlOidSetMBOParameter(A(), add);
    EXPECT_EQ(A()->Mlme.Scan.NonPrefCount, 1u);
    const Bytes request = Build();
    bool mbo = false;
    for (size_t at = 28; at + 2 <= request.size(); at += 2u + request[at + 1]) {
        if (request[at] == 221 && request[at + 1] >= 4 && request[at + 2] == 0x50 && request[at + 5] == 0x16) {
            mbo = true;
            EXPECT_EQ(Bytes(request.begin() + at, request.begin() + at + 2 + request[at + 1]),
                      (Bytes{221, 13, 0x50, 0x6F, 0x9A, 0x16, 3, 1, 3, 2, 4, 115, 36, 1, 2}));
        }
    }
    EXPECT_TRUE(mbo);
    if (TsharkPresent()) {
        const auto f = TsharkFields(request, {"wlan.supopeclass.current", "wlan.extcap.b19", "wlan.wfa.ie.mbo.cellular_cap",
                                              "wlan.wfa.ie.mbo.non_pref_chan.chan", "wlan.wfa.ie.mbo.non_pref_chan.op_class",
                                              "_ws.malformed", "_ws.expert.severity"});
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.at("wlan.supopeclass.current"), "81");
        EXPECT_EQ(f.at("wlan.extcap.b19"), "1");
        EXPECT_EQ(f.at("wlan.wfa.ie.mbo.cellular_cap"), "3");
        EXPECT_EQ(f.at("wlan.wfa.ie.mbo.non_pref_chan.chan"), "36");
        EXPECT_EQ(f.at("wlan.wfa.ie.mbo.non_pref_chan.op_class"), "115");
        EXPECT_EQ(f.at("_ws.malformed"), "");
        EXPECT_EQ(f.at("_ws.expert.severity").find("8388608"), std::string::npos);
    }
    // Without the BTM byte (an access point without MBO: the request's wait ends, the next request
    // takes the byte of that join), bit 19 is cleared in the port's copy too.
    AdvanceMs(250);
    ASSERT_NO_FATAL_FAILURE(Join());
    EXPECT_EQ(A()->Mlme.JoinMboOce, 0);
    AssociationRequest();
    EXPECT_EQ(port_->Mlme.Conn.BtmSupport, 0);
    (void)Build();
    EXPECT_EQ(port_->Rlm.ExtCapabilities[2] & 0x08, 0);
    const UCHAR clear[5] = {1, 0, 0, 0, 0};
    QzlOidSetMBOParameter(A(), clear);
    EXPECT_EQ(A()->Mlme.Scan.NonPrefCount, 0u);
}

// With the adapter's operating-mode-notification byte the VHT item carries the Operating Mode
// Notification element (id 199, length 1, value 0) and the access point's entry forgets its mode.
// No step of the driver sets the adapter's operating-mode-notification byte: a request toward a VHT
// access point carries no Operating Mode Notification and leaves the entry's operating-mode field.
TEST_F(AssocFrames, NoOperatingModeNotificationGoesWithTheVhtCapabilities)
{
    (void)JoinVhtAccessPointOn36();
    PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), port_, kAp, TRUE);
    ASSERT_NE(entry, nullptr);
    // The operating mode the access point announced (its Operating Mode Notification, received).
    entry->OpModeField = 0xFF03;
    const Bytes request = Build();
    EXPECT_FALSE(Element(request, 191).empty()) << "the VHT capabilities go";
    EXPECT_TRUE(Element(request, 199).empty());
    EXPECT_EQ(entry->OpModeField, 0xFF03);
}

// A fast-transition reassociation: the mobility domain element (item 7), then after the VHT item the
// OS's fast BSS transition element, the one of the FT authentication's answer before the roam's own.
// An association sends no fast BSS transition element. tshark decodes both elements.
TEST_F(AssocFrames, AFastTransitionReassociationCarriesTheMobilityDomainAndTheFastTransitionElement)
{
    // The link to the old access point was lost: it is the reassociation's current access point.
    const UCHAR oldAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x09};
    ASSERT_NO_FATAL_FAILURE(Link(oldAp));
    ASSERT_NO_FATAL_FAILURE(LoseLink());
    ASSERT_EQ(std::memcmp(port_->LastBssid, oldAp, 6), 0);
    // An RSNA-PSK association in the mobility domain 0x1234 (fast transition enabled), the OS's roam
    // mark, then the roam's FT authentication: the access point's answer and the OS's FT parameters,
    // whose FT element (MIC control with element count 3, MIC, ANonce, SNonce) the reassociation repeats.
    ASSERT_NO_FATAL_FAILURE(Secure(7, 4));
    const UCHAR mde[5] = {54, 3, 0x34, 0x12, 0x01};
    const Bytes mdeBytes(mde, mde + 5);
    const Bytes answer = {55, 4, 1, 2, 3, 4};
    const UCHAR name[16] = {};
    ASSERT_NO_FATAL_FAILURE(FtAssociation(mdeBytes, answer, name, ApRsn(4, 4, 4, 0)));
    ASSERT_NO_FATAL_FAILURE(OsRoam());
    Bytes fte = {55, 82, 0x00, 0x03};
    for (int i = 0; i < 16; ++i) fte.push_back(static_cast<UCHAR>(0xA0 + i));  // MIC
    for (int i = 0; i < 32; ++i) fte.push_back(static_cast<UCHAR>(0x10 + i));  // ANonce
    for (int i = 0; i < 32; ++i) fte.push_back(static_cast<UCHAR>(0x40 + i));  // SNonce
    const Bytes osRsn = ApRsn(4, 4, 4, 0);
    ASSERT_NO_FATAL_FAILURE(FtAuthentication(mdeBytes, answer, osRsn, fte));
    MLME_CONN_PORT_BLOCK& c = port_->Mlme.Conn;
    ASSERT_EQ(c.FtParams, 1);
    ASSERT_EQ(Bytes(c.FtParamFte, c.FtParamFte + c.FtParamFteLen), fte);
    const Bytes request = Build(1);
    EXPECT_EQ(Element(request, 54, 34), Bytes(mde, mde + 5));
    EXPECT_EQ(Element(request, 55, 34), fte);
    EXPECT_TRUE(Element(Build(0), 55).empty()) << "an association sends no fast BSS transition element";
    // Without the answer (the OS's parameters refuse it: status 5) the roam's own element goes.
    ASSERT_NO_FATAL_FAILURE(FtAuthentication(mdeBytes, answer, osRsn, fte, 5));
    ASSERT_EQ(c.FtParams, 0);
    EXPECT_TRUE(Element(Build(1), 55, 34).empty());
    if (TsharkPresent()) {
        const auto f = TsharkFields(request, {"wlan.fc.type_subtype", "wlan.fixed.current_ap", "wlan.mobility_domain.mdid",
                                              "wlan.ft.mic_control.element_count", "wlan.ft.anonce", "_ws.malformed",
                                              "_ws.expert.severity"});
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.at("wlan.fc.type_subtype"), "0x0002");
        EXPECT_EQ(f.at("wlan.fixed.current_ap"), "02:aa:bb:cc:dd:09");
        EXPECT_EQ(f.at("wlan.mobility_domain.mdid"), "0x1234");
        EXPECT_EQ(f.at("wlan.ft.mic_control.element_count"), "3");
        EXPECT_EQ(f.at("wlan.ft.anonce").substr(0, 4), "1011");
        EXPECT_EQ(f.at("_ws.malformed"), "");
        EXPECT_EQ(f.at("_ws.expert.severity").find("8388608"), std::string::npos);
    }
    // Without fast transition (an adapter that starts afresh: no association in a mobility domain) none.
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Secure(7, 4));
    ASSERT_NO_FATAL_FAILURE(Choose(ApRsn(4, 4, 4, 0)));
    ASSERT_EQ(port_->Mlme.Conn.FtEnabled, 0);
    EXPECT_TRUE(Element(Build(1), 54, 34).empty());
    EXPECT_TRUE(Element(Build(1), 55, 34).empty());
}

// The Hotspot 2.0 indication toward an access point of one of the OS's HESSIDs: the configuration byte
// of the OS's element (length 5), with its two further bytes when bit 1 or 2 asks for them (length 7).
TEST_F(AssocFrames, TheHotspotIndicationTowardAnAccessPointOfTheOsHessids)
{
    Secure(1);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hotspot20Enable", 1}}));
    // The OS's HESSID list and indication element, through the connection settings' setters.
    WdiSetHS20HESSID(A(), port_, kAp, 1);
    PORT_CONNECT_CONFIG& cfg = port_->ConnectConfig;
    ASSERT_EQ(cfg.HessidCount, 1u);
    struct Row {
        Bytes os;        // the OS's indication element
        Bytes sent;      // empty: none
    };
    const Row rows[] = {
        {{221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x10}, {221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x10}},
        {{221, 7, 0x50, 0x6F, 0x9A, 0x10, 0x12, 0x34, 0x12}, {221, 7, 0x50, 0x6F, 0x9A, 0x10, 0x12, 0x34, 0x12}},
        {{221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x12}, {}},  // asks for two more bytes it does not have
        {{221, 5, 0x50, 0x6F, 0x9A, 0x11, 0x10}, {}},  // not the indication
    };
    auto indication = [&](const Bytes& request) {
        for (size_t at = 28; at + 2 <= request.size(); at += 2u + request[at + 1]) {
            if (request[at] == 221 && request[at + 1] >= 5 && request[at + 2] == 0x50 && request[at + 5] == 0x10) {
                return Bytes(request.begin() + at, request.begin() + at + 2 + request[at + 1]);
            }
        }
        return Bytes{};
    };
    for (const Row& r : rows) {
        WdiSetHS20IE(port_, r.os.data(), static_cast<UCHAR>(r.os.size()));
        EXPECT_EQ(cfg.Hs20IePresent, 1);
        EXPECT_EQ(indication(Build()), r.sent);
        EXPECT_EQ(port_->Mlme.Conn.AssocSent, 1);
    }
    // Toward another access point, none.
    WdiSetHS20IE(port_, rows[0].os.data(), static_cast<UCHAR>(rows[0].os.size()));
    WdiSetHS20HESSID(A(), port_, kOtherAp, 1);
    EXPECT_TRUE(indication(Build()).empty());
    WdiSetHS20HESSID(A(), port_, kAp, 1);
    if (TsharkPresent()) {
        const auto f = TsharkFields(Build(), {"wlan.hs20.indication.dgaf_disabled", "wlan.hs20.indication.version_number",
                                              "_ws.malformed"});
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.at("wlan.hs20.indication.version_number"), "1");
        EXPECT_EQ(f.at("wlan.hs20.indication.dgaf_disabled"), "0");
        EXPECT_EQ(f.at("_ws.malformed"), "");
    }
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hotspot20Enable", 0}}));
}

TEST_F(AssocFrames, HessidsOfTheOsSelectTheAccessPoint)
{
    UCHAR hessids[12];
    std::memcpy(hessids, kOtherAp, 6);
    std::memcpy(hessids + 6, kAp, 6);
    WdiSetHS20HESSID(A(), port_, hessids, 2);
    ASSERT_EQ(port_->ConnectConfig.HessidCount, 2u);
    EXPECT_TRUE(HSAssocReqHESSIDValid(A(), port_, kAp));
    const UCHAR other[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x03};
    EXPECT_FALSE(HSAssocReqHESSIDValid(A(), port_, other));
    // The OS turns the port into a Wi-Fi Direct client: its list no longer counts.
    ASSERT_NO_FATAL_FAILURE(OperationMode(32));
    ASSERT_EQ(port_->PortType, static_cast<ULONG>(WFD_CLIENT));
    EXPECT_FALSE(HSAssocReqHESSIDValid(A(), port_, kAp));
    ASSERT_NO_FATAL_FAILURE(OperationMode(2));
    ASSERT_EQ(port_->PortType, static_cast<ULONG>(EXTSTA));
}

// ---- the response ----------------------------------------------------------------------------------
Bytes Rsp(unsigned status, const Bytes& elements)
{
    return Frame(1, Cat({Le16(0x0431), Le16(status), Le16(0xC005), elements}));
}

TEST_F(AssocFrames, TheResponseParserTakesOnlyWellFormedElements)
{
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));  // HT-capable
    ASSOC_RSP_FIELDS f;
    // A refusal: only address, capability and status.
    Bytes refused = Rsp(17, {1, 2, 0x82, 0x84});
    ASSERT_TRUE(PeerAssocRspSanity(A(), port_, refused.data(), static_cast<ULONG>(refused.size()), &f));
    EXPECT_EQ(f.Status, 17);
    EXPECT_EQ(f.CapabilityInfo, 0x0431);
    EXPECT_EQ(f.Aid, 0);
    EXPECT_EQ(f.RatesLen, 0);

    struct Row {
        const char* what;
        Bytes elements;
        UCHAR rates, ht, htOp, vhtCap, extCap;
        UCHAR secondary;
    };
    Bytes ht26(28, 0);
    ht26[0] = 45;
    ht26[1] = 26;
    Bytes ht25(27, 0);
    ht25[0] = 45;
    ht25[1] = 25;
    Bytes htOp22(24, 0);
    htOp22[0] = 61;
    htOp22[1] = 22;
    Bytes vht12(14, 0);
    vht12[0] = 191;
    vht12[1] = 12;
    Bytes vht13(15, 0);
    vht13[0] = 191;
    vht13[1] = 13;
    Bytes rates13{1, 13};
    rates13.resize(15, 0x82);
    Bytes ext16{127, 16};
    ext16.resize(18, 0);
    Bytes ext17{127, 17};
    ext17.resize(19, 0);
    const Row rows[] = {
        {"rates", {1, 4, 0x82, 0x84, 0x8B, 0x96}, 4, 0, 0, 0, 0, 0xFF},
        {"13 rates ignored", rates13, 0, 0, 0, 0, 0, 0xFF},
        {"HT 26", Cat({ht26, htOp22}), 0, 26, 22, 0, 0, 0xFF},
        {"HT 25 ignored", ht25, 0, 0, 0, 0, 0, 0xFF},
        {"VHT 12", vht12, 0, 0, 0, 1, 0, 0xFF},
        {"VHT 13 ignored", vht13, 0, 0, 0, 0, 0, 0xFF},
        {"ext caps 16", ext16, 0, 0, 0, 0, 16, 0xFF},
        {"ext caps 17 ignored", ext17, 0, 0, 0, 0, 0, 0xFF},
        {"secondary offset", {62, 1, 3}, 0, 0, 0, 0, 0, 3},
        {"secondary offset of 2 ignored", {62, 2, 3, 0}, 0, 0, 0, 0, 0, 0xFF},
        {"element overruns the frame", {1, 4, 0x82, 0x84, 0x8B, 0x96, 45, 26, 0, 0}, 4, 0, 0, 0, 0, 0xFF},
        {"a lone byte", {1, 1, 0x82, 7}, 1, 0, 0, 0, 0, 0xFF},
    };
    for (const Row& row : rows) {
        Bytes frame = Rsp(0, row.elements);
        ASSERT_TRUE(PeerAssocRspSanity(A(), port_, frame.data(), static_cast<ULONG>(frame.size()), &f)) << row.what;
        EXPECT_EQ(f.Aid, 5) << row.what;
        EXPECT_EQ(f.RatesLen, row.rates) << row.what;
        EXPECT_EQ(f.HtCapabilityLen, row.ht) << row.what;
        EXPECT_EQ(f.HtOperationLen, row.htOp) << row.what;
        EXPECT_EQ(f.VhtCapabilityPresent, row.vhtCap) << row.what;
        EXPECT_EQ(f.ExtCapabilitiesLen, row.extCap) << row.what;
        EXPECT_EQ(f.SecondaryChannelOffset, row.secondary) << row.what;
    }
    // A frame without its fixed fields is refused.
    Bytes cut = Rsp(0, {});
    cut.resize(29);
    EXPECT_FALSE(PeerAssocRspSanity(A(), port_, cut.data(), static_cast<ULONG>(cut.size()), &f));
}

TEST_F(AssocFrames, WmmParametersAndVhtOperationOn24Ghz)
{
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11VHT));
    // WMM parameter element: QoS info 0x81 (U-APSD, count 1), AC records BE, BK, VI, VO.
    const Bytes wmm{221, 24, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x81, 0x00,
                    0x03, 0xA4, 0x00, 0x00,   // ACI 0: AIFSN 3, CW 4/10
                    0x27, 0xA4, 0x00, 0x00,   // ACI 1
                    0x52, 0x43, 0x5E, 0x00,   // ACI 2, ACM: AIFSN 2, CW 3/4, TXOP 94
                    0x62, 0x32, 0x2F, 0x00};  // ACI 3
    Bytes vht12(14, 0);
    vht12[0] = 191;
    vht12[1] = 12;
    const Bytes vhtOp{192, 5, 1, 42, 0, 0, 0};
    Bytes frame = Rsp(0, Cat({wmm, vht12, vhtOp}));
    ASSOC_RSP_FIELDS f;
    EXPECT_EQ(A()->Mlme.Conn.VhtSent, 0);  // no request has carried VHT capabilities
    ASSERT_TRUE(PeerAssocRspSanity(A(), port_, frame.data(), static_cast<ULONG>(frame.size()), &f));
    EXPECT_EQ(f.Edca.Valid, 1);
    EXPECT_EQ(f.Edca.UapsdCapable, 1);
    EXPECT_EQ(f.Edca.ParamSetCount, 1);
    EXPECT_EQ(Bytes(f.Edca.Aifsn, f.Edca.Aifsn + 4), (Bytes{3, 7, 2, 2}));
    EXPECT_EQ(Bytes(f.Edca.CwMin, f.Edca.CwMin + 4), (Bytes{4, 4, 3, 2}));
    EXPECT_EQ(Bytes(f.Edca.CwMax, f.Edca.CwMax + 4), (Bytes{10, 10, 4, 3}));
    EXPECT_EQ(f.Edca.TxopLimit[2], 94);
    EXPECT_EQ(f.Edca.TxopLimit[3], 47);
    EXPECT_EQ(f.Edca.Acm[2], 1);
    // On 2.4 GHz the VHT operation counts only after a request that carried VHT capabilities.
    EXPECT_EQ(f.VhtOperationPresent, 0);
    EXPECT_EQ(f.VhtPresent, 0);
    // A request that carried VHT capabilities: on 2.4 GHz only toward an HE access point. The port in HE
    // mode joins such an access point on channel 6 (HT, VHT and HE elements in its beacon) and sends its
    // request.
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11He));
    ASSERT_EQ(port_->HeEnabled, 1);
    const Bytes vhtCap{191, 12, 0x20, 0x00, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00};
    const Bytes heCap{255, 22, 35, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF};
    const Bytes heOp{255, 7, 36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF};
    ASSERT_NO_FATAL_FAILURE(Join(Cat({HtElements(6), vhtCap, Bytes{192, 5, 0, 0, 0, 0, 0}, heCap, heOp})));
    ASSERT_EQ(A()->Mlme.JoinTargetInfo.HePresent, 1);
    AssociationRequest();
    ASSERT_EQ(A()->Mlme.Conn.VhtSent, 1);
    ASSERT_TRUE(PeerAssocRspSanity(A(), port_, frame.data(), static_cast<ULONG>(frame.size()), &f));
    EXPECT_EQ(f.VhtPresent, 1);
}

TEST_F(AssocFrames, HtWithoutWmmGetsTheEdcaDefaults)
{
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11BGN_MIXED));
    Bytes ht26(28, 0);
    ht26[0] = 45;
    ht26[1] = 26;
    Bytes frame = Rsp(0, ht26);
    ASSOC_RSP_FIELDS f;
    ASSERT_TRUE(PeerAssocRspSanity(A(), port_, frame.data(), static_cast<ULONG>(frame.size()), &f));
    MlmeAssocPostProc(A(), port_, &f);
    const EDCA_PARM& e = A()->Mlme.Conn.Edca;
    EXPECT_EQ(e.Valid, 1);
    EXPECT_EQ(Bytes(e.Aifsn, e.Aifsn + 4), (Bytes{3, 7, 2, 2}));
    EXPECT_EQ(Bytes(e.CwMin, e.CwMin + 4), (Bytes{4, 4, 3, 2}));
    EXPECT_EQ(Bytes(e.CwMax, e.CwMax + 4), (Bytes{10, 10, 4, 3}));
    EXPECT_EQ(e.TxopLimit[0], 0);
    EXPECT_EQ(e.TxopLimit[1], 0);
    EXPECT_EQ(e.TxopLimit[2], 94);
    EXPECT_EQ(e.TxopLimit[3], 47);
    EXPECT_EQ(A()->Mlme.Conn.AssociationId, 5);
    EXPECT_EQ(A()->Mlme.Conn.CapabilityInfo, 0x0431 & 0x1533);
}

// The access point's HE in the response counts wherever the request could carry HE Capabilities: on a
// station port always, on a Wi-Fi Direct client while the adapter's "WfdPhyMode" is 2 or 3. The entry of
// the link gets the HE PHY flag (0x40) and the port PHY mode 13 only then. The client is a port the OS
// created for it (port 1, operation mode 32); the station is port 0.
TEST_F(AssocFrames, TheResponsesHeCountsOnAClientLinkWhileTheWfdPhySettingAllowsHe)
{
    const struct {
        ULONG opMode;  // the OS's operation mode: 2 station, 32 Wi-Fi Direct client
        uint32_t wfdPhyMode;
        bool he;
    } rows[] = {
        {2, 0, true}, {32, 0, false}, {32, 1, false}, {32, 2, true}, {32, 3, true},
    };
    const Bytes heCap{255, 22, 35, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF};
    const Bytes heOp{255, 7, 36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF};
    MP_PORT* const station = port_;
    MP_PORT* client = nullptr;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "operation mode " << r.opMode << ", WfdPhyMode " << r.wfdPhyMode);
        if (r.opMode == 32 && client == nullptr) {
            client = CreatePort(1, 32);
            ASSERT_NE(client, nullptr);
            ASSERT_EQ(client->PortType, static_cast<ULONG>(WFD_CLIENT));
        }
        port_ = r.opMode == 32 ? client : station;
        A()->DeviceId = 0x3602;
        ASSERT_NO_FATAL_FAILURE(PortSetting({{"Config_6G", 1u}, {"WfdPhyMode", r.wfdPhyMode}}));
        const UCHAR sixGhz = 1;
        nicCfgChipCap6GCap(A(), &sixGhz);
        if (port_ == station) {
            ASSERT_NO_FATAL_FAILURE(OperationMode(r.opMode));
        }
        ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11He));
        ASSERT_EQ(InitHtVhtHeEhtCtrl(A(), port_), STATUS_SUCCESS);
        ASSERT_EQ(port_->HeEnabled, 1);
        ASSERT_NO_FATAL_FAILURE(Join(Cat({HtElements(6), heCap, heOp})));
        // The join takes the access point's HE under the same rule.
        EXPECT_EQ(A()->Mlme.JoinTargetInfo.HePresent, r.he ? 1 : 0);
        const Bytes frame = Rsp(0, Cat({Bytes{1, 4, 0x82, 0x84, 0x8B, 0x96}, HtElements(6), heCap, heOp}));
        ASSOC_RSP_FIELDS f;
        ASSERT_TRUE(PeerAssocRspSanity(A(), port_, frame.data(), static_cast<ULONG>(frame.size()), &f));
        ASSERT_EQ(f.HePresent, 1);
        MlmeAssocPostProc(A(), port_, &f);
        const UCHAR index = port_->PortType == WFD_CLIENT ? P2pGetClientWcid(A(), port_)
                                                          : MlmeSyncGetWlanIdxByRoleType(port_, WLAN_ROLE_STA);
        PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port_, index);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->PhyModeFlags & 0x40, r.he ? 0x40 : 0);
        EXPECT_EQ(port_->WirelessMode == 13, r.he) << "PHY mode " << unsigned(port_->WirelessMode);
        AdvanceMs(250);
    }
    port_ = station;
}

TEST_F(AssocFrames, ThePhyModeFollowsTheEntrysPhyFlags)
{
    const struct {
        UCHAR flags;
        UCHAR mode;
    } rows[] = {
        {0x93, 14}, {0x53, 13}, {0x33, 11}, {0x1B, 5}, {0x13, 9}, {0x12, 8}, {0x18, 8}, {0x0B, 3},
        {0x03, 0},  {0x08, 2},  {0x01, 1},  {0x10, 6}, {0x02, 5}, {0x00, 5},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MlmeAssocPhyModeFromFlags(row.flags), row.mode) << std::hex << int(row.flags);
    }
    // Legacy flags from the rate bitmap: CCK bits 0-3, OFDM bits 6-13.
    EXPECT_EQ(MlmeAssocLegacyFlags(0x0FCF, 6, FALSE), 0x03);
    EXPECT_EQ(MlmeAssocLegacyFlags(0x000F, 6, FALSE), 0x01);
    EXPECT_EQ(MlmeAssocLegacyFlags(0x0FC0, 36, FALSE), 0x08);
    EXPECT_EQ(MlmeAssocLegacyFlags(0x0FCF, 6, TRUE), 0x08);
    EXPECT_EQ(MlmeAssocLegacyFlags(0x0030, 6, FALSE), 0x00);
}

// The MBO non-preferred channel report of the adapter's list (the association request's MBO/OCE
// element and the WNM notification request share it), in its two forms: attributes {2, 4, class,
// channel, preference, reason} and WNM subelements {0xDD, 8, 50:6F:9A, 2, class, channel, preference,
// reason}. The band comes from the entry's class (131 to 135: 6 GHz), the class written is the global
// class of the channel in that band. An empty list gives the empty subelement and no attribute; a port
// that is no station gets nothing.
TEST_F(AssocFrames, TheNonPreferredChannelReportTakesTheAdaptersListInBothForms)
{
    auto report = [&](UCHAR form) {
        UCHAR list[MBO_NON_PREF_LIST_BYTES];
        MboGetNonPrefList(A(), list);
        UCHAR out[256] = {};
        ULONG length = 0xFFFF;
        MboMakeNonPrefChnlReport(A(), port_, form, list, &length, out);
        return length <= sizeof(out) ? Bytes(out, out + length) : Bytes{0xEE};
    };
    const MLME_SCAN_STATE& scan = A()->Mlme.Scan;
    EXPECT_EQ(scan.NonPrefCount, 0u);
    EXPECT_EQ(report(1), (Bytes{0xDD, 4, 0x50, 0x6F, 0x9A, 2}));
    EXPECT_TRUE(report(0).empty());
    // The OS's MBO setting adds the entries {channel, preference, operating class, reason}.
    const UCHAR entries[3][5] = {{2, 36, 1, 115, 2}, {2, 5, 0, 133, 1}, {2, 5, 1, 81, 3}};
    for (const auto& entry : entries) {
        QzlOidSetMBOParameter(A(), entry);
    }
    ASSERT_EQ(scan.NonPrefCount, 3u);
    EXPECT_EQ(report(0), (Bytes{2, 4, 115, 36, 1, 2, 2, 4, 131, 5, 0, 1, 2, 4, 81, 5, 1, 3}));
    EXPECT_EQ(report(1), (Bytes{0xDD, 8, 0x50, 0x6F, 0x9A, 2, 115, 36, 1, 2, 0xDD, 8, 0x50, 0x6F, 0x9A, 2, 131, 5, 0, 1,
                                0xDD, 8, 0x50, 0x6F, 0x9A, 2, 81, 5, 1, 3}));
    ASSERT_NO_FATAL_FAILURE(OperationMode(32));
    EXPECT_TRUE(report(1).empty());
    ASSERT_NO_FATAL_FAILURE(OperationMode(2));
    const UCHAR clear[5] = {1, 0, 0, 0, 0};
    QzlOidSetMBOParameter(A(), clear);
    EXPECT_EQ(scan.NonPrefCount, 0u);
}

}  // namespace
}  // namespace assoctest
