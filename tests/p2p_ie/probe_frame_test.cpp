// The P2P probe request and probe response the Wi-Fi Direct device builds: header, fixed fields and
// elements in their order, the channel the builder chooses, the group owner's variants, the HT and VHT
// elements, the bound of the frame buffer, and tshark's reading of the response.
#include "Common/qzcmd_scan.h"
#include <fstream>

#include "Common/ap/apwpa.h"
#include "air/pcap.h"
#include "kshim/host/wifi.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "p2pie_fixture.h"
#include "support/tshark.h"

namespace p2pie {
namespace {

const Bytes kRequester{0x02, 0x77, 0, 0, 0, 5};
// The device port's address as its creation derives it: the adapter's address (all zero here), locally
// administered, its last two bytes XOR the MAC index times 16 (index 1).
const Bytes kOwn{0x02, 0, 0, 0, 0x10, 0x10};
const Bytes kDirect = Str("DIRECT-");
const Bytes kOfdm{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// A probe request from the requester as the builder reads it (only its transmitter).
Bytes ProbeRequest()
{
    Bytes f{0x40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), kRequester.begin(), kRequester.end());
    f.resize(24, 0xFF);
    return f;
}

// The elements of a frame from `offset` as (id, body) pairs, vendor elements named by OUI type
// (221 0x04 for WPS, 221 0x09 for P2P).
std::vector<std::pair<UCHAR, Bytes>> ProbeElements(const Bytes& frame, size_t offset)
{
    std::vector<std::pair<UCHAR, Bytes>> out;
    while (offset + 2 <= frame.size()) {
        const size_t len = frame[offset + 1];
        EXPECT_LE(offset + 2 + len, frame.size());
        out.emplace_back(frame[offset], Bytes(frame.begin() + static_cast<long>(offset) + 2,
                                              frame.begin() + static_cast<long>(offset + 2 + len)));
        offset += 2 + len;
    }
    return out;
}

std::vector<UCHAR> Ids(const std::vector<std::pair<UCHAR, Bytes>>& elements)
{
    std::vector<UCHAR> ids;
    for (const auto& e : elements) {
        ids.push_back(e.first);
    }
    return ids;
}

class ProbeFrameTest : public P2pIeTest {
protected:
    void SetUp() override
    {
        P2pIeTest::SetUp();
        ConfigureListenChannel(6);
        dev_ = Port(1, WFD_DEVICE);
        ASSERT_EQ(dev_->P2pListenChannel, 6);
        // The OS's listen state: the device listens (state 1, which the builder treats as the listen
        // phase); the firmware takes the listen's channel request.
        TakeFirmwareCommands();
        ASSERT_EQ(NdisWdiSetP2pListenState(A(), dev_, 8), STATUS_SUCCESS);
        ASSERT_EQ(dev_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
        // The port's channel away from its listen channel, as a search or a channel switch leaves it
        // (neither runs here: written).
        dev_->Channel.PrimaryChannel = 11;
        Advertise(dev_, "qz-device");
    }

    Bytes Build(PMP_PORT port, USHORT kind, UCHAR* channel, ULONG capacity = 2048)
    {
        Bytes request = ProbeRequest();
        Bytes frame(capacity, 0xEE);
        ULONG length = 0;
        P2PMakeProbe(A(), port, request.data(), 1, channel, frame.data(), capacity, &length, kind);
        EXPECT_LE(length, capacity);
        frame.resize(length);
        return frame;
    }

    PMP_PORT dev_ = nullptr;
};

TEST_F(ProbeFrameTest, TheResponseCarriesItsFieldsAndElementsInOrder)
{
    UCHAR channel = 6;
    const Bytes f = Build(dev_, 5, &channel);
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 2), (Bytes{0x50, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), kRequester);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), kOwn);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), kOwn);
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), Bytes(8, 0));    // timestamp
    EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 34), (Bytes{100, 0}));  // beacon interval 0 announces 100
    EXPECT_EQ(Bytes(f.begin() + 34, f.begin() + 36), (Bytes{0x10, 0x00}));
    const auto elements = ProbeElements(f, 36);
    EXPECT_EQ(Ids(elements), (std::vector<UCHAR>{0, 1, 3, 221, 221}));
    EXPECT_EQ(elements[0].second, kDirect);
    EXPECT_EQ(elements[1].second, kOfdm);
    EXPECT_EQ(elements[2].second, Bytes{6});
    EXPECT_EQ(Bytes(elements[3].second.begin(), elements[3].second.begin() + 4), (Bytes{0x00, 0x50, 0xF2, 0x04}));
    EXPECT_EQ(Bytes(elements[4].second.begin(), elements[4].second.begin() + 4), (Bytes{0x50, 0x6F, 0x9A, 0x09}));
    // The P2P element names the device: Capability, Device ID is left to requests, Device Info with
    // the device address.
    const Bytes p2p = Cat({{221, static_cast<UCHAR>(elements[4].second.size())}, elements[4].second});
    const auto attrs = P2pAttrsOf(p2p.data(), p2p.size());
    ASSERT_FALSE(attrs.empty());
    EXPECT_EQ(attrs[0].first, P2P_ATTR_CAPABILITY);
    bool info = false;
    for (const auto& a : attrs) {
        if (a.first == P2P_ATTR_DEVICE_INFO) {
            info = true;
            EXPECT_EQ(Bytes(a.second.begin(), a.second.begin() + 6), kOwn);
        }
    }
    EXPECT_TRUE(info);
}

TEST_F(ProbeFrameTest, TheRequestIsBroadcastWithoutDsParameters)
{
    UCHAR channel = 0;
    const Bytes f = Build(dev_, 4, &channel);
    ASSERT_GE(f.size(), 24u);
    EXPECT_EQ(f[0], 0x40);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(6, 0xFF));
    const auto elements = ProbeElements(f, 24);
    EXPECT_EQ(Ids(elements), (std::vector<UCHAR>{0, 1, 221, 221}));
    EXPECT_EQ(elements[0].second, kDirect);
    EXPECT_EQ(elements[1].second, kOfdm);
    EXPECT_EQ(channel, 6);  // listening: the listen channel
}

// The probe-request elements of the OS's advertisement (set-advertisement request) go into the
// device's probe request in place of the WPS element.
TEST_F(ProbeFrameTest, TheRequestCarriesTheProbeRequestElementsTheOsAdvertises)
{
    static uint8_t osElements[] = {221, 5, 0x00, 0x11, 0x22, 0x01, 0x7F};
    WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
    ad.Presence = WDI_ADVERTISEMENT_PRESENT_REQUEST_IES;
    ad.RequestIes.ElementCount = sizeof(osElements);
    ad.RequestIes.pElements = osElements;
    kshim::host::WdiRequest r = kshim::host::NewWdiRequest(89, kshim::host::WdiMessage(1, 1), 0);
    ASSERT_EQ(WdiPropertySetAdvertisementInfo(A(), kshim::host::WdiRequestHandle(r), &ad), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
    UCHAR channel = 0;
    const Bytes f = Build(dev_, 4, &channel);
    ASSERT_GE(f.size(), 24u);
    const auto elements = ProbeElements(f, 24);
    bool os = false;
    for (const auto& e : elements) {
        EXPECT_FALSE(e.first == 221 && e.second.size() >= 4 && Bytes(e.second.begin(), e.second.begin() + 4) ==
                                                                   (Bytes{0x00, 0x50, 0xF2, 0x04}))
            << "no WPS element beside the OS's";
        os = os || (e.first == 221 && e.second == Bytes(osElements + 2, osElements + sizeof(osElements)));
    }
    EXPECT_TRUE(os) << "the OS's element";
    NdisWdiP2pFreePortBuffers(dev_);
}

// The vendor elements of the OS's discover request: with the discover mode's flag 1 the device's probe
// requests carry them in the WPS element's place, with any other flag after the P2P element.
TEST_F(ProbeFrameTest, TheDiscoverRequestsElementsReplaceTheWpsElementOrFollowTheP2pElement)
{
    static uint8_t osElements[] = {221, 5, 0x00, 0x11, 0x22, 0x01, 0x7E};
    const Bytes osBody(osElements + 2, osElements + sizeof(osElements));
    const Bytes wpsOui{0x00, 0x50, 0xF2, 0x04};
    const Bytes p2pOui{0x50, 0x6F, 0x9A, 0x09};
    struct Case {
        UCHAR flags;
        std::vector<Bytes> vendor;  // the leading bytes of the vendor elements, in order
    };
    const Case cases[] = {
        {1, {osBody, p2pOui}},
        {0, {wpsOui, p2pOui, osBody}},
    };
    ASSERT_EQ(MlmePortTimeInit(A(), dev_), STATUS_SUCCESS);  // the port's timers, as port set-up binds them
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.ScanMode.ScanType = 1;
        d.DiscoverMode.Flags = c.flags;
        d.Presence = WDI_P2P_DISCOVER_PRESENT_VENDOR_IES;
        d.VendorIes.ElementCount = sizeof(osElements);
        d.VendorIes.pElements = osElements;
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskP2pDiscover, kshim::host::WdiMessage(static_cast<uint16_t>(dev_->PortNumber), 1), 64);
        ASSERT_EQ(WdiTaskP2pDiscover(A(), kshim::host::WdiRequestHandle(r), &d), STATUS_SUCCESS);
        UCHAR channel = 6;
        const Bytes f = Build(dev_, 4, &channel);
        ASSERT_GE(f.size(), 24u);
        std::vector<Bytes> vendor;
        for (const auto& e : ProbeElements(f, 24)) {
            if (e.first == 221) {
                vendor.push_back(e.second == osBody ? e.second : Bytes(e.second.begin(), e.second.begin() + 4));
            }
        }
        EXPECT_EQ(vendor, c.vendor);
        ASSERT_EQ(P2pMsIndicateDiscoverComplete(A(), dev_), STATUS_SUCCESS);
    }
    (void)MlmePortFreeTimer(A(), dev_);
}

// A channel argument of 0 is chosen by the builder and written back.
TEST_F(ProbeFrameTest, TheBuilderChoosesTheChannel)
{
    struct Case {
        ULONG ndis;
        LONG disco;
        LONG connect;
        UCHAR expected;
    };
    QzCmdChPrivilegeRecordGrant(A(), 0, 40, BAND_5G);  // the radio is on channel 40
    dev_->P2pSearchChannel = 1;  // the search's step takes it from a scan list no search built here: written
    const Case cases[] = {
        {0x6001E, P2P_LISTEN, 0, 6},
        {0x6001E, P2P_IDLE, 0, 6},
        {0x6001E, P2P_SEARCH, 0, 1},
        {0x6001E, P2P_LISTEN_COMMAND, 0, 40},  // any other state: the radio's channel
        {0x60014, P2P_LISTEN, 29, 11},          // a connected client: the port's own channel
        {0x60014, P2P_LISTEN, 28, 6},
    };
    for (const Case& c : cases) {
        // Row inputs: the OS's version is read once at the adapter's start; the discovery and connect
        // states of the rows are steps of the discovery and formation machines, not run here.
        common_->NdisVersion = c.ndis;
        dev_->P2pDiscoState = c.disco;
        dev_->P2pConnectState = c.connect;
        UCHAR channel = 0;
        (void)Build(dev_, 5, &channel);
        EXPECT_EQ(channel, c.expected) << c.ndis << " " << c.disco << " " << c.connect;
    }
    // Nothing to go by: the port's channel.
    common_->NdisVersion = 0x6001E;
    dev_->P2pDiscoState = P2P_LISTEN;
    dev_->P2pListenChannel = 0;  // no step here leaves the device without a listen channel: written
    UCHAR channel = 0;
    (void)Build(dev_, 5, &channel);
    EXPECT_EQ(channel, 11);
}

TEST_F(ProbeFrameTest, AGroupOwnerAnswersWithItsCapabilityAndSsid)
{
    PMP_PORT go = Port(2, WFD_GO);
    // No security element goes out before the group's own was built: the created group owner has none.
    UCHAR channel = 36;
    for (const auto& e : ProbeElements(Build(go, 5, &channel), 36)) {
        EXPECT_NE(e.first, 48) << "an RSN element before the group's security was set";
    }
    // The OS starts the group on channel 36 with its SSID and a beacon period of 200.
    SetChannelTable({1, 6, 11, 36, 40});
    const Bytes groupSsid = Str("DIRECT-qz-group");
    StartGroupOwner(go, "DIRECT-qz-group", 36, 200);
    // The port's own SSID, which the newer OS interface answers with: the OS's start gives the group's
    // SSID only and the driver's own autonomous start (which copies it) is not run here, so a distinct
    // one is written by hand to tell the two apart.
    const Bytes joined = Str("DIRECT-joined");
    memcpy(go->CurrentSsid, joined.data(), joined.size());
    go->CurrentSsidLen = static_cast<UCHAR>(joined.size());
    struct Case {
        ULONG ndis;
        Bytes ssid;
    };
    for (const Case& c : {Case{0x60014, groupSsid}, Case{0x6001E, joined}}) {
        common_->NdisVersion = c.ndis;
        channel = 36;
        const Bytes f = Build(go, 5, &channel);
        ASSERT_GE(f.size(), 36u);
        EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 36), (Bytes{200, 0, 0x11, 0x00}));
        EXPECT_EQ(ProbeElements(f, 36)[0].second, c.ssid) << c.ndis;
    }
    // The group's own security element, as the group owner's start built it (WPA2-PSK with CCMP), is
    // the answer's RSN element.
    ASSERT_NE(go->ApWpa.IeLength[0], 0);
    Bytes rsn;
    channel = 36;
    for (const auto& e : ProbeElements(Build(go, 5, &channel), 36)) {
        if (e.first == 48) {
            rsn = e.second;
        }
    }
    EXPECT_EQ(rsn, Bytes(go->ApWpa.Ie[0], go->ApWpa.Ie[0] + go->ApWpa.IeLength[0]));
    ASSERT_GE(rsn.size(), 6u);
    EXPECT_EQ(Bytes(rsn.begin(), rsn.begin() + 6), (Bytes{0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04}));  // version 1, CCMP
}

TEST_F(ProbeFrameTest, HtAndVhtElementsFollowTheSwitches)
{
    // The group owner's start sets the HT and VHT switches and capability of a group-owner port only
    // (from its PHY mode); the device port's builder reads them: written, the capability as a pattern.
    dev_->P2pHtOn = 1;
    for (UCHAR i = 0; i < 26; ++i) {
        dev_->P2pHtCapability[i] = i;
    }
    dev_->P2pVhtOn = 1;
    struct Case {
        UCHAR channel;
        USHORT antenna;
        ULONG tvBoxFix;
        std::vector<UCHAR> ids;
        UCHAR secondMcs;
    };
    const Case cases[] = {
        {6, 0x22, 0, {0, 1, 3, 45, 61, 62, 221, 221}, 0xFF},
        {6, 0x11, 0, {0, 1, 3, 45, 61, 62, 221, 221}, 0x00},
        {6, 0x22, 1, {0, 1, 3, 45, 62, 221, 221}, 0xFF},
        {36, 0x22, 0, {0, 1, 3, 45, 61, 62, 191, 192, 221, 221}, 0xFF},
    };
    for (const Case& c : cases) {
        A()->AntennaPath = c.antenna;  // the chip's capability event gives it; a row input here
        ReadRegistry({{"Enable_U4TVBOX_FIX", c.tvBoxFix}});
        UCHAR channel = c.channel;
        const Bytes f = Build(dev_, 5, &channel);
        const auto elements = ProbeElements(f, 36);
        EXPECT_EQ(Ids(elements), c.ids) << int(c.channel) << " " << c.tvBoxFix;
        ASSERT_EQ(elements[3].second.size(), 26u);
        EXPECT_EQ(elements[3].second[4], c.secondMcs);
        EXPECT_EQ(elements[3].second[3], 3);  // the rest of the capability is the port's
        // Element 62 carries the port's secondary channel offset byte: only an ad hoc probe response
        // sets it, so a Wi-Fi Direct device answers "no secondary channel".
        for (const auto& e : elements) {
            if (e.first == 62) {
                EXPECT_EQ(e.second, Bytes{0}) << int(c.channel);
            }
        }
    }
}

// The builder never writes past the buffer it is given; what does not fit is left out whole.
TEST_F(ProbeFrameTest, TheFrameStaysInItsBuffer)
{
    for (ULONG capacity : {24u, 40u, 60u, 80u, 120u}) {
        UCHAR channel = 6;
        const Bytes f = Build(dev_, 5, &channel, capacity);
        EXPECT_LE(f.size(), capacity);
        const auto elements = ProbeElements(f, 36);
        for (const auto& e : elements) {
            EXPECT_NE(e.first, 0xEE);
        }
    }
}

TEST_F(ProbeFrameTest, TsharkReadsTheResponseWithoutFault)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    UCHAR channel = 6;
    const Bytes f = Build(dev_, 5, &channel);
    const std::string path = ::testing::TempDir() + "p2p_probe_rsp.pcap";
    const sim::air::Bytes file =
        sim::air::EncodePcap({{0, sim::air::Bytes(f.begin(), f.end()), sim::air::Channel{sim::air::Band::B2G4, 6}, {}}});
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const auto lines = qzl_test::Tshark("-r " + path +
                                        " -T fields -E occurrence=f -e wlan.fc.type_subtype -e wlan.ssid"
                                        " -e wlan.ds.current_channel -e wlan.fixed.beacon -e wifi_p2p.type"
                                        " -e _ws.malformed -e _ws.expert.severity");
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = qzl_test::TsharkFields(lines[0]);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "0x0005");
    EXPECT_EQ(fields[1], "4449524543542d");  // "DIRECT-"
    EXPECT_EQ(fields[2], "6");
    EXPECT_EQ(fields[3], "100");
    EXPECT_FALSE(fields[4].empty());  // tshark took the P2P element as one
    EXPECT_EQ(fields[5], "");
}

}  // namespace
}  // namespace p2pie
