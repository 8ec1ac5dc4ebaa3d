// The probe response of a member of an ad hoc network it joined: header, fixed fields and elements
// checked field by field against the network and the settings, by channel, ad hoc OFDM and HT settings
// and security; and tshark's reading of the same frames.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/ap/apmlme.h"
#include "Common/common.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv_p2p.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"
#include "air/pcap.h"
#include "mlme_fixture.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"
#include "support/tshark.h"

namespace mlmetest {
namespace {

using Bytes = std::vector<UCHAR>;

const UCHAR kRequester[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
const UCHAR kIbssBssid[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// The elements after the 36 bytes of header and fixed fields, by id in order (vendor elements too).
std::vector<std::pair<UCHAR, Bytes>> Elements(const Bytes& frame)
{
    std::vector<std::pair<UCHAR, Bytes>> out;
    size_t pos = 36;
    while (pos + 2 <= frame.size() && pos + 2 + frame[pos + 1] <= frame.size()) {
        out.push_back({frame[pos], Bytes(frame.begin() + static_cast<long>(pos) + 2,
                                         frame.begin() + static_cast<long>(pos) + 2 + frame[pos + 1])});
        pos += 2 + frame[pos + 1];
    }
    EXPECT_EQ(pos, frame.size()) << "the elements end exactly at the frame's end";
    return out;
}

const Bytes* Find(const std::vector<std::pair<UCHAR, Bytes>>& elements, UCHAR id)
{
    for (const auto& e : elements) {
        if (e.first == id) {
            return &e.second;
        }
    }
    return nullptr;
}

std::vector<UCHAR> Ids(const std::vector<std::pair<UCHAR, Bytes>>& elements)
{
    std::vector<UCHAR> ids;
    for (const auto& e : elements) {
        ids.push_back(e.first);
    }
    return ids;
}

class AdhocProbeResponse : public MlmeTest {
protected:
    // The configuration comes from the driver's own read of the device's registry.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        MlmeTest::SetUp();
        // The MAC table's pool first, as at device start; then port 0, and the OS's creation of its
        // station port, which gives the port its entries (the join takes the network's beacon through
        // the peer entry).
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
        port_ = StationPort();
        ASSERT_EQ(QZCxCreatePort(adapter_, 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        ASSERT_NE(MlmeSyncMacTabMatchedRoleType(port_, MAC_ENTRY_KIND_PEER), nullptr);
        ASSERT_NO_FATAL_FAILURE(Configure(0, false));
    }

    // The member's configuration: the driver's read of the device's registry with "NetworkType" 2 (ad
    // hoc), "AdhocNMode" `adhocHt` and "CurrPhyMode" 2 (802.11ac) when `vht`, else 3 (802.11n), and the
    // bring-up's HT/VHT/HE/EHT set-up of port 0 for that mode (the VHT switch); then the OS's PHY mode
    // `phyMode` (9, 802.11b/g/n mixed, by default), which the adapter's ad hoc PHY-mode
    // value follows (0 is "CCK only on 2.4 GHz"). Written after them: the ATIM window and the own HT
    // bodies' and VHT capability's fields the elements are checked against, the builder's inputs (no
    // routine sets the adapter's ATIM window; the set-up and the PHY-mode setting build the bodies from
    // the chip's and the configuration's settings, with other values than the distinct ones checked
    // here). The own VHT Operation body is the bring-up's.
    void Configure(UCHAR adhocHt, bool vht, UCHAR phyMode = 9)
    {
        ASSERT_NO_FATAL_FAILURE(
            ReadRegistry({{"NetworkType", 2}, {"AdhocNMode", adhocHt}, {"CurrPhyMode", vht ? 2u : 3u}}));
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 2u);
        ASSERT_EQ(adapter_->WorkingCfg.AdhocNMode, adhocHt);
        ASSERT_EQ(port_->Cfg.Ch14BOnly, 1);  // port 0's copy of the default
        ASSERT_EQ(adapter_->WorkingCfg.AdhocOfdm, 1u);  // "AdhocOfdm" at its default
        ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_, port_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port_, phyMode, 1), STATUS_SUCCESS);
        ASSERT_EQ(port_->WirelessMode, phyMode);
        ASSERT_EQ(adapter_->WorkingCfg.AdhocOfdm, phyMode);
        ASSERT_EQ(port_->Cfg.VhtEnabled, vht ? 1 : 0);
        adapter_->WorkingCfg.AtimWindow = 0x0102;
        // Own HT bodies: greenfield (capability bit 4) on, the operation's second byte says
        // secondary channel above (1) with any width (bit 2).
        port_->Rate.HtCapBody[0] = 0x13;
        port_->Rate.HtCapBody[1] = 0x01;
        port_->Rate.HtCapBody[2] = 0x17;  // A-MPDU parameters
        for (int i = 3; i < 19; ++i) {
            port_->Rate.HtCapBody[i] = 0xEE;  // the body's own MCS field: replaced by the MCS set
        }
        port_->Rate.McsSet[0] = 0xFF;
        port_->Rate.McsSet[1] = 0xFF;
        port_->Rate.McsSet[2] = 0x00;
        port_->Rate.HtOpBody[1] = 0x05;
        port_->Rate.HtOpBody[2] = 0x00;
        port_->Rlm.Vht.OwnCap.VhtCapInfo = 0x03807122;
        port_->Rlm.Vht.OwnCap.RxMcsMap = 0xFFFA;
    }

    void TearDown() override
    {
        // The OS's element copies go as the halt's release of the port's resources lets them go.
        if (port_ != nullptr) {
            NdisWdiP2pFreePortBuffers(port_);
        }
        MlmeTest::TearDown();
    }

    // The member joins the ad hoc network "adhocnet" (BSSID `kIbssBssid`, beacon interval 100) on
    // `channel`: the join request for it, the firmware grant's handler, which takes the candidate's
    // channel and band (its probe requests find no transmit path on this adapter), then the network's
    // beacon heard while joining, which makes the port's link the ad hoc one and the network the port's.
    void JoinNetwork(UCHAR channel)
    {
        const ULONG band = channel <= 14 ? BAND_24G : BAND_5G;
        qzl_test::JoinRequest(adapter_, port_, kIbssBssid, "adhocnet", channel, static_cast<LONG>(band));
        (void)MlmeCntlProcPendConnectHdlr(adapter_, port_, nullptr);
        ASSERT_EQ(port_->Channel.PrimaryChannel, channel);
        ASSERT_EQ(port_->Channel.Band, band);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(adapter_, port_, kIbssBssid, "adhocnet", channel, 0x0102));
        ASSERT_EQ(Bytes(port_->Bssid, port_->Bssid + 6), Bytes(kIbssBssid, kIbssBssid + 6));
        ASSERT_EQ(port_->BeaconInterval, 100);
        ASSERT_EQ(port_->Channel.PrimaryChannel, channel);
    }

    // The member on a chip of 80 MHz (0x3501): the device id as the hardware preparation reads it from
    // the PCI configuration space (this adapter has no PCI device) and the chip selection that follows
    // it; the registry read with "NetworkType" 2, "AdhocNMode" 1, "CurrPhyMode" 2 (802.11ac) and
    // "AdhocN40MHzAllowed" `adhoc40`; the bring-up's HT/VHT/HE/EHT set-up; the OS's PHY mode 11.
    void ConfigureOn80MhzChip(UCHAR adhoc40)
    {
        adapter_->DeviceId = 0x3501;
        HalRegisterChip(adapter_);
        ASSERT_EQ(adapter_->HalInfo.MaxBandwidth, 2);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(
            {{"NetworkType", 2}, {"AdhocNMode", 1}, {"CurrPhyMode", 2}, {"AdhocN40MHzAllowed", adhoc40}}));
        ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_, port_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port_, 11, 1), STATUS_SUCCESS);
        ASSERT_EQ(port_->WirelessMode, 11);
    }

    // The member joins the ad hoc network "adhocnet" on `channel` as heard at the scan with its HT
    // elements (40 MHz capable; HT Operation secondary offset `networkOffset`) and, when `vhtWidth` is
    // not 0, its VHT elements (width `vhtWidth` centred on `vhtCentre`), alone in the candidate list:
    // the join request for it, the grant and a member's beacon.
    void JoinHeardNetwork(UCHAR channel, UCHAR networkOffset, UCHAR vhtWidth, UCHAR vhtCentre)
    {
        const LONG band = channel <= 14 ? BAND_24G : BAND_5G;
        UCHAR htCap[26] = {0x02};  // 40 MHz
        htCap[3] = 0xFF;
        UCHAR htOp[22] = {channel, static_cast<UCHAR>(networkOffset | 0x04)};
        const UCHAR vhtCap[12] = {0x00, 0x00, 0x80, 0x03, 0xFA, 0xFF, 0, 0, 0xFA, 0xFF, 0, 0};
        const UCHAR vhtOp[5] = {vhtWidth, vhtCentre, 0, 0xFC, 0xFF};
        static const std::string kNetwork = "adhocnet";
        // The network's beacon (capability: IBSS) with those elements, taken by the scan intake's parser
        // and entry input, stored in the candidate list as the table stores any heard network.
        std::vector<UCHAR> elements{45, sizeof(htCap)};
        elements.insert(elements.end(), htCap, htCap + sizeof(htCap));
        elements.insert(elements.end(), {61, sizeof(htOp)});
        elements.insert(elements.end(), htOp, htOp + sizeof(htOp));
        if (vhtWidth != 0) {
            elements.insert(elements.end(), {191, sizeof(vhtCap)});
            elements.insert(elements.end(), vhtCap, vhtCap + sizeof(vhtCap));
            elements.insert(elements.end(), {192, sizeof(vhtOp)});
            elements.insert(elements.end(), vhtOp, vhtOp + sizeof(vhtOp));
        }
        BSS_TABLE& candidates = adapter_->Mlme.ConnectCandidates;
        BssTableInit(&candidates);
        qzl_test::DeviceChannelList(adapter_);
        LONG slot = BSS_NOT_FOUND;
        {
            const qzl_test::HeardEntry heard(
                adapter_, port_, qzl_test::NetworkBeacon(kIbssBssid, kNetwork, channel, band, 0x0002, elements), channel,
                band);
            ASSERT_TRUE(heard.Parsed());
            ASSERT_EQ(heard.Input().BssType, BSS_ADHOC);
            slot = BssTableSetEntry(adapter_, port_, &candidates, &heard.Input());
        }
        ASSERT_GE(slot, 0);
        MLME_QUEUE_ELEM request{};
        const ULONG index = static_cast<ULONG>(slot);
        std::memcpy(request.Msg, &index, sizeof(index));
        request.MsgLen = sizeof(index);
        request.PortIndex = port_->PortNumber;
        {
            qzl_test::MachinesHeld held(adapter_);
            MlmeSyncJoinReqAction(adapter_, &request);
        }
        (void)MlmeCntlProcPendConnectHdlr(adapter_, port_, nullptr);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(adapter_, port_, kIbssBssid, kNetwork, channel));
        ASSERT_EQ(port_->Channel.PrimaryChannel, channel);
    }

    // The port's authentication algorithm and cipher as the OS's connect settings set them.
    void Security(ULONG algorithm, ULONG cipher)
    {
        WdiSetAuthenticationAlgorithm(adapter_, port_, algorithm);
        WdiSettUnicastCipherAlgorithm(adapter_, port_, cipher);
        ASSERT_EQ(port_->Cfg.AuthAlgorithm, algorithm);
        ASSERT_EQ(port_->CipherSetting, cipher);
    }

    // The OS's beacon elements for the port: its set-advertisement request with them, taken as the
    // property intake hands it over (the port keeps a copy).
    void OsBeaconElements(Bytes elements)
    {
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_BEACON_IES;
        ad.BeaconIes.ElementCount = static_cast<ULONG>(elements.size());
        ad.BeaconIes.pElements = elements.data();
        kshim::host::WdiRequest r =
            kshim::host::NewWdiRequest(89, kshim::host::WdiMessage(static_cast<uint16_t>(port_->PortNumber), 1), 0);
        ASSERT_EQ(WdiPropertySetAdvertisementInfo(adapter_, kshim::host::WdiRequestHandle(r), &ad), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
        ASSERT_EQ(port_->OsFrameIes.BeaconLength, elements.size());
    }

    Bytes Build()
    {
        Bytes buffer(2048, 0xCC);
        ULONG length = 0xFFFF;
        MgntPktConstructIBSSProbRspFrame(port_, kRequester, buffer.data(), &length);
        EXPECT_LE(length, 2048u);
        buffer.resize(length);
        return buffer;
    }

    MP_PORT* port_ = nullptr;
};

TEST_F(AdhocProbeResponse, HeaderFixedFieldsAndTheIbssElements)
{
    JoinNetwork(6);
    const Bytes f = Build();
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(f[0], 0x50) << "management, subtype 5";
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kRequester, kRequester + 6));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(port_->MacAddress, port_->MacAddress + 6));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kIbssBssid, kIbssBssid + 6));
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), Bytes(8, 0)) << "the time stamp is the transmitter's";
    EXPECT_EQ(f[32], 100);
    EXPECT_EQ(f[33], 0);
    EXPECT_EQ(f[34], 0x02) << "IBSS only: no privacy, no short preamble";
    EXPECT_EQ(f[35], 0x00);
    const auto e = Elements(f);
    EXPECT_EQ(Ids(e), (std::vector<UCHAR>{0, 1, 3, 6, 42, 50}));
    EXPECT_EQ(*Find(e, 0), Bytes({'a', 'd', 'h', 'o', 'c', 'n', 'e', 't'}));
    EXPECT_EQ(*Find(e, 1), Bytes({0x82, 0x84, 0x8B, 0x96}));
    EXPECT_EQ(*Find(e, 3), Bytes({6}));
    EXPECT_EQ(*Find(e, 6), Bytes({0x02, 0x01}));
    EXPECT_EQ(*Find(e, 42), Bytes({0x00})) << "the probe response's ERP is 0, not the beacon's 4";
    EXPECT_EQ(*Find(e, 50), Bytes({0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
}

TEST_F(AdhocProbeResponse, RatesAndHtVhtByChannelAndSettings)
{
    struct Row {
        const char* name;
        UCHAR channel;
        ULONG adhocOfdm;
        UCHAR adhocHt;
        UCHAR vht;
        Bytes rates;
        bool extended;
        std::vector<UCHAR> ids;
    } rows[] = {
        {"2.4 GHz, OFDM allowed", 6, 1, 0, 0, {0x82, 0x84, 0x8B, 0x96}, true, {0, 1, 3, 6, 42, 50}},
        {"2.4 GHz, CCK only", 6, 0, 0, 0, {0x82, 0x84, 0x8B, 0x96}, false, {0, 1, 3, 6}},
        {"channel 14 with Ch14BOnly", 14, 1, 1, 0, {0x82, 0x84, 0x8B, 0x96}, false, {0, 1, 3, 6}},
        {"2.4 GHz HT", 6, 1, 1, 0, {0x82, 0x84, 0x8B, 0x96}, true, {0, 1, 3, 6, 42, 50, 45, 61, 62}},
        {"5 GHz", 36, 0, 0, 0, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, false, {0, 1, 3, 6}},
        {"5 GHz VHT without ad hoc HT", 36, 1, 0, 1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, false,
         {0, 1, 3, 6, 191, 192}},
        {"5 GHz HT and VHT", 36, 1, 1, 1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, false,
         {0, 1, 3, 6, 45, 61, 62, 191, 192}},
        {"2.4 GHz: no VHT", 6, 1, 0, 1, {0x82, 0x84, 0x8B, 0x96}, true, {0, 1, 3, 6, 42, 50}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without ad hoc OFDM the OS's PHY mode is 0; OFDM allowed, 802.11b/g/n mixed.
        ASSERT_NO_FATAL_FAILURE(Configure(r.adhocHt, r.vht != 0, r.adhocOfdm != 0 ? 9 : 0));
        JoinNetwork(r.channel);
        const auto e = Elements(Build());
        EXPECT_EQ(Ids(e), r.ids);
        EXPECT_EQ(*Find(e, 1), r.rates);
        EXPECT_EQ(Find(e, 50) != nullptr, r.extended);
        EXPECT_EQ(*Find(e, 3), Bytes({r.channel}));
    }
    // Without an HT PHY mode there is neither HT nor VHT.
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port_, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(port_->WirelessMode, 0);
    JoinNetwork(36);
    EXPECT_EQ(Ids(Elements(Build())), (std::vector<UCHAR>{0, 1, 3, 6}));
}

TEST_F(AdhocProbeResponse, TheHtElementsTakeTheOwnMcsSetAndNoGreenfieldAndTheSecondaryOffsetIsKept)
{
    ASSERT_NO_FATAL_FAILURE(Configure(1, true));
    JoinNetwork(6);
    const auto e = Elements(Build());
    const Bytes* cap = Find(e, 45);
    ASSERT_NE(cap, nullptr);
    ASSERT_EQ(cap->size(), 26u);
    EXPECT_EQ((*cap)[0], 0x03) << "greenfield (bit 4) cleared";
    EXPECT_EQ((*cap)[2], 0x17);
    EXPECT_EQ((*cap)[3], 0xFF);
    EXPECT_EQ((*cap)[4], 0xFF);
    EXPECT_EQ((*cap)[5], 0x00);
    EXPECT_EQ(port_->Rate.HtCapBody[0], 0x03) << "the change stays in the port";
    const Bytes* op = Find(e, 61);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->size(), 22u);
    EXPECT_EQ((*op)[0], 6) << "the primary channel is the network's, not the one the PHY mode was set on";
    EXPECT_NE(port_->Rate.HtOpBody[0], 6);
    EXPECT_EQ((*op)[2], 0x04) << "non-greenfield stations present";
    EXPECT_EQ(port_->Rate.HtOpBody[2], 0x04);
    EXPECT_EQ(*Find(e, 62), Bytes({0x01})) << "bits 0-1 of the operation's second byte";
    EXPECT_EQ(port_->OwnSecondaryChannelOffset, 1);

    JoinNetwork(36);
    const auto v = Elements(Build());
    const Bytes* vcap = Find(v, 191);
    ASSERT_NE(vcap, nullptr);
    // The written capability word and receive MCS map; the rest as the bring-up's VHT set-up gave it
    // (highest rates 390 Mb/s, one transmit stream, basic MCS set 0xFFFE). The member is a 20 MHz one
    // ("AdhocN40MHzAllowed" at its default): "20 or 40 MHz", no centre segments.
    EXPECT_EQ(*vcap, Bytes({0x22, 0x71, 0x80, 0x03, 0xFA, 0xFF, 0x86, 0x01, 0xFE, 0xFF, 0x86, 0x01}));
    EXPECT_EQ(*Find(v, 192), Bytes({0, 0, 0, 0xFE, 0xFF}));
}

// A member that uses 40 MHz names the secondary channel of the network it joined, not the extension
// channel of its transmit setting ("TransmitSetting" at its default: above); the HT Operation element
// and the Secondary Channel Offset element say the same. The chip is one of 80 MHz (0x3501), and
// "AdhocN40MHzAllowed" 1 lets the ad hoc member use 40 MHz; the network is heard with its HT (and VHT)
// elements at the scan, and joined through the join request, the grant and a member's beacon.
TEST_F(AdhocProbeResponse, A40MhzMemberNamesTheSecondaryChannelOfTheNetworkItJoined)
{
    ASSERT_NO_FATAL_FAILURE(ConfigureOn80MhzChip(1));
    ASSERT_EQ(port_->Rate.HtOpBody[1], 0x05) << "the PHY-mode setting's own body: secondary above, any width";

    struct Row {
        const char* name;
        UCHAR channel;
        UCHAR networkOffset;  // the network's HT Operation byte 1 bits 0-1
        UCHAR vhtWidth;       // the network's VHT Operation (0: no VHT elements)
        UCHAR vhtCentre;
        bool phyModeAgain;    // the OS sets the PHY mode again while the member is in the network
        UCHAR centre;         // the port's centre channel then
        UCHAR offset;         // what the member's elements say
    } rows[] = {
        {"5 GHz channel 40, secondary below", 40, 3, 0, 0, false, 38, 3},
        {"5 GHz channel 36, secondary above", 36, 1, 0, 0, false, 38, 1},
        {"5 GHz channel 48, secondary below", 48, 3, 0, 0, false, 46, 3},
        {"5 GHz channel 44 of an 80 MHz network centred on 42", 44, 1, 1, 42, false, 46, 1},
        // The setting makes the 80 MHz centre of the primary channel the port's centre channel: the
        // 40 MHz pair of channel 44 is still 44 and 48 (above), though 42 lies below it.
        {"the same with the PHY mode set again", 44, 1, 1, 42, true, 42, 1},
        {"2.4 GHz channel 6, secondary below", 6, 3, 0, 0, false, 4, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(JoinHeardNetwork(r.channel, r.networkOffset, r.vhtWidth, r.vhtCentre));
        if (r.phyModeAgain) {
            ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port_, 11, 1), STATUS_SUCCESS);
        }
        ASSERT_EQ(port_->Channel.PrimaryChannel, r.channel);
        ASSERT_EQ(port_->Channel.CentreChannel, r.centre);

        const auto e = Elements(Build());
        EXPECT_EQ(*Find(e, 3), Bytes({r.channel}));
        const Bytes* op = Find(e, 61);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ((*op)[0], r.channel);
        EXPECT_EQ((*op)[1], r.offset | 0x04) << "the network's secondary channel, any width as the own body says";
        ASSERT_NE(Find(e, 62), nullptr);
        EXPECT_EQ(*Find(e, 62), Bytes({r.offset}));
        EXPECT_EQ(port_->OwnSecondaryChannelOffset, r.offset);
        EXPECT_EQ(port_->Rate.HtOpBody[1], 0x05) << "the own body stays as the PHY-mode setting built it";
    }
}

// The VHT Operation element names the block the member is on. The own body is built at bring-up from
// the chip's widest bandwidth alone (80 MHz on 0x3501) with no centre channel; a 20 MHz member, or one
// in a network without a secondary channel, sends "20 or 40 MHz" (width 0) with no centre segments; an
// 80 MHz member in a network of 40 MHz or wider sends 80 MHz (width 1) centred on the channel plan's 80
// MHz block of its primary channel. On 2.4 GHz there is no VHT element.
TEST_F(AdhocProbeResponse, TheVhtOperationNamesTheBlockTheMemberIsOn)
{
    struct Row {
        const char* name;
        UCHAR adhoc40;        // "AdhocN40MHzAllowed"
        UCHAR channel;
        UCHAR networkOffset;  // the network's HT Operation byte 1 bits 0-1
        UCHAR vhtWidth;       // the network's VHT Operation (0: no VHT elements)
        UCHAR vhtCentre;
        bool phyModeAgain;    // the OS sets the PHY mode again while the member is in the network
        UCHAR bandwidth;      // the port's bandwidth then (0: 20 MHz, 2: 80 MHz)
        bool element;         // a VHT Operation element is sent
        UCHAR width;          // its width and centre segments
        UCHAR seg0;
    } rows[] = {
        {"5 GHz channel 40, a 20 MHz member", 0, 40, 3, 0, 0, false, 0, true, 0, 0},
        {"5 GHz channel 44 of an 80 MHz network, an 80 MHz member", 1, 44, 1, 1, 42, false, 2, true, 1, 42},
        {"the same with the PHY mode set again (port centre 42)", 1, 44, 1, 1, 42, true, 2, true, 1, 42},
        {"5 GHz channel 157 of an 80 MHz network, an 80 MHz member", 1, 157, 1, 1, 155, false, 2, true, 1, 155},
        {"5 GHz channel 40 of a 40 MHz network, an 80 MHz member", 1, 40, 3, 0, 0, false, 2, true, 1, 42},
        {"5 GHz channel 40 of a 20 MHz network, an 80 MHz member", 1, 40, 0, 0, 0, false, 2, true, 0, 0},
        {"2.4 GHz channel 6, an 80 MHz member", 1, 6, 3, 0, 0, false, 2, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(ConfigureOn80MhzChip(r.adhoc40));
        ASSERT_EQ(port_->Rlm.Vht.OwnOp.ChannelWidth, 1) << "the bring-up's own body: the chip's 80 MHz";
        ASSERT_NO_FATAL_FAILURE(JoinHeardNetwork(r.channel, r.networkOffset, r.vhtWidth, r.vhtCentre));
        if (r.phyModeAgain) {
            ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port_, 11, 1), STATUS_SUCCESS);
        }
        ASSERT_EQ(port_->Channel.Bandwidth, r.bandwidth);

        const auto e = Elements(Build());
        EXPECT_EQ(*Find(e, 3), Bytes({r.channel}));
        EXPECT_EQ(Find(e, 191) != nullptr, r.element);
        const Bytes* op = Find(e, 192);
        ASSERT_EQ(op != nullptr, r.element);
        if (r.element) {
            EXPECT_EQ(*op, Bytes({r.width, r.seg0, 0, 0xFE, 0xFF})) << "width, segments 0 and 1, basic MCS set";
        }
        EXPECT_EQ(port_->Rlm.Vht.OwnOp.ChannelWidth, 1) << "the own body stays as the bring-up built it";
        EXPECT_EQ(port_->Rlm.Vht.OwnOp.CentreSeg0, 0);
    }
}

TEST_F(AdhocProbeResponse, SecurityElementsAndCapabilityBits)
{
    JoinNetwork(6);
    const Bytes wpaTkip = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                           0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
    const Bytes wpaCcmp = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01,
                           0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
    const Bytes rsn = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                       0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
    struct Row {
        ULONG auth;
        ULONG cipher;
        UCHAR capabilityLow;
        UCHAR id;  // 0: no security element
        Bytes body;
    } rows[] = {
        {1, 0, 0x02, 0, {}},
        {1, 1, 0x12, 0, {}},       // WEP-40: privacy, no element
        {2, 5, 0x12, 0, {}},       // WEP-104
        {1, 0x101, 0x12, 0, {}},
        {5, 2, 0x12, 221, wpaTkip},
        {5, 4, 0x12, 221, wpaCcmp},
        {7, 4, 0x12, 48, rsn},
        {7, 2, 0x12, 0, {}},       // RSN only with CCMP
        {6, 4, 0x12, 0, {}},       // RSNA (not PSK) has none in an ad hoc network
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "auth " << r.auth << " cipher " << r.cipher);
        Security(r.auth, r.cipher);
        const Bytes f = Build();
        EXPECT_EQ(f[34], r.capabilityLow);
        const auto e = Elements(f);
        EXPECT_EQ(Find(e, 48) != nullptr || Find(e, 221) != nullptr, r.id != 0);
        if (r.id != 0) {
            ASSERT_NE(Find(e, r.id), nullptr);
            EXPECT_EQ(*Find(e, r.id), r.body);
        }
    }
    Security(1, 0);
    // IBSS only: no step of the driver turns the port's short-preamble setting on.
    EXPECT_EQ(Build()[34], 0x02);
}

TEST_F(AdhocProbeResponse, TheOsBeaconElementsFollowTheSecurityAndAnOversizedSetIsLeftOut)
{
    ASSERT_NO_FATAL_FAILURE(Configure(1, false));
    JoinNetwork(6);
    Security(7, 4);
    ASSERT_NO_FATAL_FAILURE(OsBeaconElements({0xDD, 0x04, 0x00, 0x11, 0x22, 0x01}));
    const auto e = Elements(Build());
    EXPECT_EQ(Ids(e), (std::vector<UCHAR>{0, 1, 3, 6, 42, 50, 48, 221, 45, 61, 62}));
    EXPECT_EQ(*Find(e, 221), Bytes({0x00, 0x11, 0x22, 0x01}));

    // Elements the buffer cannot hold are not copied past its end; the frame goes on without them.
    ASSERT_NO_FATAL_FAILURE(OsBeaconElements(Bytes(2100, 0xDD)));
    const Bytes f = Build();
    EXPECT_EQ(Ids(Elements(f)), (std::vector<UCHAR>{0, 1, 3, 6, 42, 50, 48, 45, 61, 62}));
}

TEST_F(AdhocProbeResponse, TsharkDecodesTheProbeResponses)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    std::vector<sim::air::PcapRecord> records;
    ASSERT_NO_FATAL_FAILURE(Configure(1, true));
    JoinNetwork(6);
    Security(5, 2);
    records.push_back({0, Build(), std::nullopt, std::nullopt});
    JoinNetwork(36);
    Security(7, 4);
    records.push_back({1, Build(), std::nullopt, std::nullopt});
    const sim::air::Bytes file = sim::air::EncodePcap(records);
    const std::string path = ::testing::TempDir() + "adhoc_probe_response.pcap";
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    // One run of tshark reads both frames: their fields, and whether it found either malformed or with an
    // error-severity expert note.
    const std::vector<std::string> fields = {
        "wlan.fc.type_subtype", "wlan.ssid", "wlan.fixed.capabilities.ibss", "wlan.fixed.capabilities.privacy",
        "wlan.ds.current_channel", "wlan.ibss.atim_windows", "wlan.erp_info", "wlan.ht.capabilities.green",
        "wlan.secchanoffset", "wlan.wfa.ie.wpa.akms", "wlan.rsn.akms.type", "wlan.vht.op"};
    std::vector<std::string> asked = fields;
    asked.insert(asked.end(), {"_ws.malformed", "_ws.expert.severity"});
    const std::vector<qzl_test::TsharkRow> rows = qzl_test::TsharkTable(path, "frame", asked);
    ASSERT_EQ(rows.size(), 2u);
    for (const qzl_test::TsharkRow& row : rows) {
        EXPECT_TRUE(qzl_test::TsharkText(row, "_ws.malformed").empty() &&
                    !qzl_test::TsharkHas(row, "_ws.expert.severity", 0x00800000))
            << "malformed or erroneous frame: " << qzl_test::TsharkLine(row, asked);
    }
    // Each field's first value (tshark lists every one, with commas).
    auto firsts = [&](const qzl_test::TsharkRow& row) {
        std::vector<std::string> out;
        for (const std::string& f : fields) {
            const std::string all = qzl_test::TsharkText(row, f);
            out.push_back(all.substr(0, all.find(',')));
        }
        return out;
    };
    const std::vector<std::string> a = firsts(rows[0]);
    const std::vector<std::string> b = firsts(rows[1]);
    EXPECT_EQ(a[0], "0x0005");
    // tshark versions differ: SSIDs as text or hex, flags as 1 or True.
    EXPECT_TRUE(a[1] == "adhocnet" || a[1] == "6164686f636e6574") << a[1];
    EXPECT_TRUE(a[2] == "1" || a[2] == "True") << "IBSS";
    EXPECT_TRUE(a[3] == "1" || a[3] == "True") << "privacy";
    EXPECT_EQ(a[4], "6");
    EXPECT_EQ(a[5], "0x0102");
    EXPECT_EQ(a[6], "0x00");
    EXPECT_TRUE(a[7] == "0" || a[7] == "False") << "no greenfield";
    EXPECT_EQ(a[8], "0x01");
    EXPECT_EQ(a[9], "5304832") << "WPA-None: 00:50:f2 suite 0";
    EXPECT_EQ(b[4], "36");
    EXPECT_EQ(b[10], "2") << "PSK";
    EXPECT_FALSE(b[11].empty()) << "VHT Operation";
}

// A received probe request is taken only with its SSID element first and its supported-rates element
// second, each whole inside the frame; the transmitter and the SSID are handed back.
TEST(ProbeRequestSanity, TheSsidThenTheRatesEachWholeInTheFrame)
{
    const Bytes header = {0x40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x77, 0, 0, 0, 0x09,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    auto request = [&](const Bytes& body) {
        Bytes f = header;
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    struct Row {
        const char* what;
        Bytes frame;
        BOOLEAN taken;
    };
    const Row rows[] = {
        {"SSID \"ab\" and four rates", request({0, 2, 'a', 'b', 1, 4, 0x82, 0x84, 0x8B, 0x96}), TRUE},
        {"wildcard SSID and one rate", request({0, 0, 1, 1, 0x82}), TRUE},
        {"the rates element missing", request({0, 2, 'a', 'b'}), FALSE},
        {"another element in the rates' place", request({0, 2, 'a', 'b', 0, 1, 0x82}), FALSE},
        {"the rates run past the frame", request({0, 0, 1, 4, 0x82}), FALSE},
        {"an SSID of 33 bytes", request(Bytes{0, 33}), FALSE},
        {"a body of one byte", request({0}), FALSE},
        {"no body", header, FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The frame exactly as long as it is: a read past it is seen.
        std::unique_ptr<UCHAR[]> frame(new UCHAR[r.frame.size()]);
        std::memcpy(frame.get(), r.frame.data(), r.frame.size());
        UCHAR transmitter[6] = {};
        UCHAR ssid[32] = {};
        UCHAR ssidLength = 0xEE;
        EXPECT_EQ(PeerProbeReqSanity(nullptr, frame.get(), static_cast<ULONG>(r.frame.size()), transmitter, ssid,
                                     &ssidLength),
                  r.taken);
        if (r.taken) {
            EXPECT_EQ(Bytes(transmitter, transmitter + 6), (Bytes{0x02, 0x77, 0, 0, 0, 0x09}));
            EXPECT_EQ(Bytes(ssid, ssid + ssidLength), Bytes(r.frame.begin() + 26, r.frame.begin() + 26 + r.frame[25]));
        }
    }
}

}  // namespace
}  // namespace mlmetest
