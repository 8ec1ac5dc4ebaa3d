// The WDI indication generators: what each puts in its TLVs, what it refuses to send, and what a
// failed encoding leaves the OS with.
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/wditask.h"
#include "support/os_records.h"
#include "wdiind_support.h"

namespace {

using kshim::host::WdiIndication;
using wdiind_test::IndTest;
using wdiind_test::Tlv;
using wdiind_test::U32;

// A management frame: frame control, duration, three addresses, sequence, then the body.
std::vector<uint8_t> Frame(uint8_t frameControl, std::vector<uint8_t> body, uint8_t addr2Tag = 0xA2,
                           uint8_t addr3Tag = 0xA3)
{
    std::vector<uint8_t> f(24, 0);
    f[0] = frameControl;
    for (int i = 0; i < 6; ++i) {
        f[4 + i] = 0xFF;
        f[10 + i] = static_cast<uint8_t>(addr2Tag + i);
        f[16 + i] = static_cast<uint8_t>(addr3Tag + i);
    }
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST_F(IndTest, ABssEntryIsFreshOnceAfterAnUpdateAndCachedAfterwards)
{
    std::vector<uint8_t> probe = Frame(0x50, {0, 1, 2, 3, 4});
    UCHAR indicated = 0;
    WDI_BSS_ENTRY_SOURCE entry{};
    const UCHAR bssid[6] = {2, 0, 0, 0, 0, 9};
    std::memcpy(entry.Bssid, bssid, 6);
    entry.ProbeResponse = probe.data();
    entry.ProbeResponseLength = static_cast<ULONG>(probe.size());
    entry.Rssi = -40;
    entry.Channel = 36;
    entry.Band = BAND_5G;
    entry.HostTimeStamp = 0x1122334455667788ull;
    entry.Indicated = &indicated;

    WdiGeneratorBssEntry(Adapter(), Port(), &entry);
    WdiGeneratorBssEntry(Adapter(), Port(), &entry);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_BSS_ENTRY_LIST);
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].TransactionId(), 0u);
        EXPECT_EQ(Tlv(seen[i], WDI_TLV_BSSID), std::vector<uint8_t>(bssid, bssid + 6));
        EXPECT_EQ(Tlv(seen[i], WDI_TLV_PROBE_RESPONSE_FRAME), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(Tlv(seen[i], WDI_TLV_BEACON_FRAME).empty());
        std::vector<uint8_t> channel = Tlv(seen[i], WDI_TLV_CHANNEL_INFO);
        EXPECT_EQ(U32(channel, 0), 36u);
        EXPECT_EQ(U32(channel, 4), static_cast<uint32_t>(WIFI_BAND_ID_5G));
        EXPECT_EQ(U32(Tlv(seen[i], WDI_TLV_SIGNAL_INFO), 0), static_cast<uint32_t>(-40));
        EXPECT_EQ(U32(Tlv(seen[i], WDI_TLV_SIGNAL_INFO), 4), 94u);
        // The scan task stores no device context: the word stays 0.
        EXPECT_EQ(U32(Tlv(seen[i], WDI_TLV_DEVICE_CONTEXT), 0), 0u);
        std::vector<uint8_t> age = Tlv(seen[i], WDI_TLV_BSS_ENTRY_AGE_INFO);
        ASSERT_EQ(age.size(), 9u);
        EXPECT_EQ(age[0], 0x88);
        EXPECT_EQ(age[8], i == 0 ? 0 : 1) << "indication " << i;
    }
    EXPECT_EQ(indicated, 1);
}

TEST_F(IndTest, ABssEntryWithoutAFrameBodyIsNotIndicated)
{
    std::vector<uint8_t> headerOnly = Frame(0x80, {});
    WDI_BSS_ENTRY_SOURCE entry{};
    entry.Beacon = headerOnly.data();
    entry.BeaconLength = static_cast<ULONG>(headerOnly.size());
    WdiGeneratorBssEntry(Adapter(), Port(), &entry);
    EXPECT_TRUE(Seen(WDI_INDICATION_BSS_ENTRY_LIST).empty());
}

// A failed encoding: the disassociation still reaches the OS as a bare header, the link state does
// not reach it at all.
TEST_F(IndTest, AFailedEncodingSendsABareDisassociationAndNoLinkState)
{
    const UCHAR peer[6] = {1, 2, 3, 4, 5, 6};
    kshim::host::FaultArm("pool", "ZV41", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    WdiGeneratorEventIndicateDisassociation(Adapter(), Port(), peer, 7);
    WDI_LINK_STATE_PARAMETERS state{};
    WdiGeneratorEventIndicateLinkStateChange(Adapter(), Port(), &state, nullptr);
    kshim::host::FaultClearAll();
    std::vector<WdiIndication> disassoc = Seen(WDI_INDICATION_DISASSOCIATION);
    ASSERT_EQ(disassoc.size(), 1u);
    EXPECT_EQ(disassoc[0].bytes.size(), 16u);
    EXPECT_TRUE(Seen(WDI_INDICATION_LINK_STATE_CHANGE).empty());

    WdiGeneratorEventIndicateDisassociation(Adapter(), Port(), peer, 7);
    disassoc = Seen(WDI_INDICATION_DISASSOCIATION);
    ASSERT_EQ(disassoc.size(), 2u);
    std::vector<uint8_t> params = Tlv(disassoc[1], WDI_TLV_DISASSOCIATION_PARAMS);
    EXPECT_EQ(std::vector<uint8_t>(params.begin(), params.begin() + 6), std::vector<uint8_t>(peer, peer + 6));
    EXPECT_EQ(U32(params, 6), 7u);
}

// A parameter block that cannot be had sends the state without the list: the first ZV40 block is the
// state's, the second the list's.
TEST_F(IndTest, ALinkStateWithoutAParameterBlockGoesWithoutTheList)
{
    WDI_LINK_STATE_PARAMETERS state{};
    state.TxLinkSpeed = 866000;
    WDI_LINK_QUALITY_ENTRY quality{};
    quality.Rssi = -55;
    for (const uint32_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        const size_t before = Seen(WDI_INDICATION_LINK_STATE_CHANGE).size();
        kshim::host::FaultArm("pool", "ZV40", failing, STATUS_INSUFFICIENT_RESOURCES, 6);  // the allocator tries six times
        WdiGeneratorEventIndicateLinkStateChange(Adapter(), Port(), &state, &quality);
        kshim::host::FaultClearAll();
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_LINK_STATE_CHANGE);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(U32(Tlv(seen.back(), WDI_TLV_LINK_STATE_PARAMS), 6), 866000u);
        EXPECT_TRUE(Tlv(seen.back(), WDI_TLV_LINK_QUALITY_ENTRY).empty());
    }
    WdiGeneratorEventIndicateLinkStateChange(Adapter(), Port(), &state, &quality);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_LINK_STATE_CHANGE);
    std::vector<uint8_t> entry = Tlv(seen.back(), WDI_TLV_LINK_QUALITY_ENTRY);
    ASSERT_EQ(entry.size(), 40u);
    EXPECT_EQ(U32(entry, 28), static_cast<uint32_t>(-55));
}

TEST_F(IndTest, NloDiscoveryTakesBeaconsAndProbeResponsesOnly)
{
    struct Case {
        uint8_t frameControl;
        uint16_t frameTlv;  // 0: nothing sent
    };
    for (const Case& c : {Case{0x80, WDI_TLV_BEACON_FRAME}, Case{0x50, WDI_TLV_PROBE_RESPONSE_FRAME},
                          Case{0x08, 0}, Case{0x88, 0}, Case{0x40, 0}}) {
        kshim::host::WifiClearIndications();
        std::vector<uint8_t> frame = Frame(c.frameControl, {7, 7, 7});
        WdiGeneratorEventIndicateNLODiscovery(Adapter(), Port(), frame.data(), static_cast<ULONG>(frame.size()), -60);
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_NLO_DISCOVERY);
        if (c.frameTlv == 0) {
            EXPECT_TRUE(seen.empty()) << int(c.frameControl);
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << int(c.frameControl);
        EXPECT_EQ(Tlv(seen[0], c.frameTlv), (std::vector<uint8_t>{7, 7, 7}));
        EXPECT_EQ(Tlv(seen[0], WDI_TLV_BSSID)[0], 0xA3) << "the third address";
    }
    // A frame shorter than its MAC header, and none.
    std::vector<uint8_t> cut = Frame(0x80, {});
    cut.resize(20);
    WdiGeneratorEventIndicateNLODiscovery(Adapter(), Port(), cut.data(), static_cast<ULONG>(cut.size()), -60);
    WdiGeneratorEventIndicateNLODiscovery(Adapter(), Port(), nullptr, 30, -60);
    EXPECT_TRUE(Seen(WDI_INDICATION_NLO_DISCOVERY).empty());
}

TEST_F(IndTest, SaeIndicationsByType)
{
    const UCHAR peerRecord[7] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x99};
    std::vector<uint8_t> commit = Frame(0xB0, {1, 0, 19, 0, 0xAA});
    // Type 3 without a frame; types 1 and 2 with one; type 0 carries the BSSID and the type only.
    (void)WdiGeneratorEventIndicateSAE(Adapter(), Port(), nullptr, 0, peerRecord, WDI_SAE_INDICATION_TYPE_ERROR);
    (void)WdiGeneratorEventIndicateSAE(Adapter(), Port(), commit.data(), static_cast<ULONG>(commit.size()), peerRecord,
                                       WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE);
    (void)WdiGeneratorEventIndicateSAE(Adapter(), Port(), commit.data(), static_cast<ULONG>(commit.size()), peerRecord,
                                       WDI_SAE_INDICATION_TYPE_CONFIRM_RESPONSE);
    (void)WdiGeneratorEventIndicateSAE(Adapter(), Port(), nullptr, 0, peerRecord,
                                       WDI_SAE_INDICATION_TYPE_COMMIT_REQUEST_PARAMS_NEEDED);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_SAE_AUTH_PARAMS_NEEDED);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_SAE_INDICATION_TYPE), 0), 3u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_SAE_INDICATION_TYPE), 4), WDI_SAE_ERROR_FLAG);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BSSID)[0], 0x10) << "the peer record's address without a frame";
    EXPECT_EQ(Tlv(seen[1], WDI_TLV_BSSID)[0], 0xA2) << "the frame's second address";
    EXPECT_EQ(Tlv(seen[1], WDI_TLV_SAE_COMMIT_FRAME), (std::vector<uint8_t>{1, 0, 19, 0, 0xAA}));
    EXPECT_EQ(Tlv(seen[2], WDI_TLV_SAE_CONFIRM_FRAME).size(), 5u);
    EXPECT_TRUE(Tlv(seen[3], WDI_TLV_SAE_COMMIT_FRAME).empty());
    EXPECT_EQ(U32(Tlv(seen[3], WDI_TLV_SAE_INDICATION_TYPE), 0), 0u);
    EXPECT_STREQ(WdiGeneratorSaeIndicationTypeName(4), "WDI_SAE_INDICATION_TYPE_CONFIRM_REQUEST_RESEND_REQUEST");
    EXPECT_STREQ(WdiGeneratorSaeIndicationTypeName(5), "***UNKNOWN TYPE***");
}

// The hash-to-element walk takes the Anti-Clogging Token Container {255, L, 93} only where elements
// are: after the group in a token request (status 76), after the group, scalar and element (32 and 64
// bytes for group 19) in a commit; bytes 255, L, 93 inside the scalar or element are not it, and the
// walk never reads past the commit's end.
TEST_F(IndTest, TheHashToElementWalkFindsTheContainerOnlyAmongTheElements)
{
    // The OS's SAE parameters of a hash-to-element commit set the flag (with the connect machine's
    // authentication wait and the commit it posts, not wanted here): the walk is tested alone.
    Port()->Ind.SaeH2e = 1;
    const UCHAR peerRecord[7] = {};
    auto fixed = [](uint16_t status, uint16_t group) {
        return std::vector<uint8_t>{3, 0, 1, 0, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                                    static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8)};
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> token(32, 0x5A);
    std::vector<uint8_t> container = cat({255, 33, 93}, token);
    std::vector<uint8_t> scalarWithLookalike(32, 0x11);
    scalarWithLookalike[4] = 255;
    scalarWithLookalike[5] = 40;
    scalarWithLookalike[6] = 93;
    const std::vector<uint8_t> element(64, 0x22);
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        uint8_t expected;
    };
    const std::vector<Case> cases = {
        {"token request", cat(fixed(76, 19), container), 33},
        {"commit, then the container", cat(cat(cat(fixed(126, 19), std::vector<uint8_t>(32, 0x11)), element), container), 33},
        {"look-alike inside the scalar", cat(cat(fixed(126, 19), scalarWithLookalike), element), 0},
        {"container cut by the frame's end", cat(cat(cat(fixed(126, 19), std::vector<uint8_t>(32, 0x11)), element), {255, 33, 93, 1}), 0},
        {"an element id in the last byte", cat(fixed(76, 19), {255}), 0},
        {"unknown group", cat(cat(fixed(126, 99), scalarWithLookalike), element), 0},
        {"shorter than the group", {3, 0, 1, 0, 126}, 0},
    };
    for (const Case& c : cases) {
        Port()->Ind.SaeH2eElementLength = 0;  // the walk's output, reset per row
        std::vector<uint8_t> f = Frame(0xB0, c.body);
        // An exact-size heap copy lets the sanitizer see a read past the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[f.size()]);
        std::memcpy(exact.get(), f.data(), f.size());
        (void)WdiGeneratorEventIndicateSAE(Adapter(), Port(), exact.get(), static_cast<ULONG>(f.size()), peerRecord,
                                           WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE);
        EXPECT_EQ(Port()->Ind.SaeH2eElementLength, c.expected) << c.what;
    }
    Port()->Ind.SaeH2e = 0;  // the flag written above taken back
}

TEST_F(IndTest, AssociationParametersRequestByReason)
{
    // The station linked, its last link quality 63 from the firmware's link-quality event at -74 dBm.
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-74, 130));
    ASSERT_EQ(Port()->Ind.LastLinkQuality, 63);
    // The roam target from the control tool's MBO request naming the preferred BSSID.
    const UCHAR mbo[7] = {3, 0xB0, 1, 2, 3, 4, 5};
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(FuncSetMbo(Adapter(), nullptr, const_cast<PUCHAR>(mbo), sizeof(mbo), &written, &needed), STATUS_SUCCESS);
    ASSERT_EQ(Port()->Ind.RoamTarget[0], 0xB0);
    struct Case {
        ULONG reason;
        uint8_t firstByte;  // 0: nothing sent
        uint32_t extra1;
        uint32_t extra2;
    };
    // Reasons 261 and 262 name the pending connection's BSSID, which no step of the driver sets: zero.
    // Reason 159 asks for the access point a peer disassociation left (the port's request record, empty
    // here), never for the preferred BSSID above.
    for (const Case& c : {Case{64, Port()->Bssid[0], 0, 0}, Case{159, 0x00, 10, 1}, Case{261, 0x00, 0, 0},
                          Case{262, 0x00, 0, 0}, Case{100, 0, 0, 0}}) {
        kshim::host::WifiClearIndications();
        Port()->Ind.ParamsRequested = 0;  // the request's own mark, which no step clears: reset per row
        NTSTATUS status = WdiGeneratorEventIndicateAssociationParametersRequest(Adapter(), Port(), c.reason);
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_PARAMETERS_REQUEST);
        if (c.reason == 100) {
            EXPECT_TRUE(seen.empty());
            EXPECT_NE(status, STATUS_SUCCESS);
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << c.reason;
        std::vector<uint8_t> bssid = Tlv(seen[0], WDI_TLV_ASSOC_PARAMS_BSSID);
        EXPECT_EQ(bssid[0], c.firstByte) << c.reason;
        EXPECT_EQ(U32(bssid, 6), c.extra1);
        EXPECT_EQ(U32(bssid, 10), c.extra2);
        std::vector<uint8_t> request = Tlv(seen[0], WDI_TLV_ASSOC_PARAMS_REQUEST);
        EXPECT_EQ(U32(request, 0), 2u);
        EXPECT_EQ(U32(request, 8), 63u);
        EXPECT_EQ(Port()->Ind.ParamsRequested, c.reason == 159 ? 1 : 0);
    }
}

TEST_F(IndTest, RadioStatusGoesToTheAdapterPortId)
{
    // "Radio" 2: the hardware switch on (bit 1), the software radio off (bit 0).
    ReadRegistry({{"Radio", 2}});
    ASSERT_EQ(Adapter()->RadioState.HardwareRadioState, 1);
    ASSERT_EQ(Adapter()->RadioState.SoftwareRadioState, 0);
    WdiGeneratorSetRadioState(Adapter());
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_RADIO_STATUS);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].PortId(), WDI_PORT_ID_ADAPTER);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_RADIO_STATE), (std::vector<uint8_t>{1, 0}));
}

// A value longer than a TLV can say is refused, not cut: the frame does not go out.
TEST_F(IndTest, AFrameLongerThanATlvCanCarryIsNotSent)
{
    std::vector<uint8_t> big = Frame(0xD0, std::vector<uint8_t>(0x10000, 0x5A));
    EXPECT_EQ(WdiGeneratorIncomingActionFrame(Adapter(), Port(), 3, 6, big.data(), static_cast<ULONG>(big.size())),
              STATUS_SUCCESS);
    EXPECT_TRUE(Seen(WDI_INDICATION_ACTION_FRAME_RECEIVED).empty());
    std::vector<uint8_t> small = Frame(0xD0, {4, 9});
    EXPECT_EQ(WdiGeneratorIncomingActionFrame(Adapter(), Port(), 3, 149, small.data(),
                                              static_cast<ULONG>(small.size())),
              STATUS_SUCCESS);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ACTION_FRAME_RECEIVED);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<uint8_t> info = Tlv(seen[0], WDI_TLV_ACTION_FRAME_INFO);
    EXPECT_EQ(info[0], 0xA2);
    EXPECT_EQ(info[6], 3);
    EXPECT_EQ(U32(info, 7), static_cast<uint32_t>(WIFI_BAND_ID_5G));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ACTION_FRAME_BODY), (std::vector<uint8_t>{4, 9}));
}

}  // namespace

namespace {

TEST_F(IndTest, TheAccessPointsResponseCompletionEndsItsTask)
{
    kshim::host::WdiRequest task = Pending(WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE, 17);
    MAC_TABLE_ENTRY entry{};
    entry.AuthMode = 7;
    entry.CipherMode = 4;
    const UCHAR peer[6] = {0x0A, 1, 2, 3, 4, 5};
    const UCHAR response[3] = {0x31, 0x32, 0x33};
    WdiGeneratorApSendAssociationResponseComplete(Adapter(), Port(), &entry, peer, 0, sizeof(response), response);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_SEND_AP_ASSOCIATION_RESPONSE_COMPLETE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].TransactionId(), 17u);
    std::vector<uint8_t> summary = Tlv(seen[0], WDI_TLV_AP_ASSOC_RESPONSE_RESULT);
    ASSERT_EQ(summary.size(), 16u);
    EXPECT_EQ(summary[0], 0x0A);
    EXPECT_EQ(U32(summary, 8), 7u);
    EXPECT_EQ(U32(summary, 12), 4u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ASSOC_RESPONSE_FRAME), std::vector<uint8_t>(response, response + 3));
    EXPECT_EQ(Block().TaskPending, 0);
    Finish(task);
}

// A group owner's completion carries its current beacon without the 24-byte header; an access point's
// (and a group owner's whose template is only a header) carries none. The group owner and the access
// point are ports the OS made; the group owner's beacon is the one its builder made.
TEST_F(IndTest, AGroupOwnersResponseCompletionCarriesItsBeaconBody)
{
    const UCHAR peer[6] = {0x0A, 1, 2, 3, 4, 5};
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    PMP_PORT ap = Port(1);
    ASSERT_NE(ap, nullptr);
    // The access-point operation mode has a WDI value only for an older OS interface (0x8): this OS's
    // soft access point runs in the group-owner mode, so the port's type is written.
    WriteOnce(ap->PortType, static_cast<ULONG>(EXTAP));
    PMP_PORT go = WifiDirectPort(2, 16, WFD_GO);
    ASSERT_NE(go, nullptr);
    P2P_GO_TEMPLATE& beacon = Adapter()->P2pBlock->BeaconTemplate;
    (void)P2pMakeBssBeacon(go, nullptr, nullptr);
    ASSERT_GT(beacon.Length, 24u);
    const std::vector<uint8_t> body(beacon.Frame + 24, beacon.Frame + beacon.Length);
    struct Case {
        PMP_PORT port;
        bool headerOnly;
        std::vector<uint8_t> expected;
    } cases[] = {{go, false, body}, {ap, false, {}}, {go, true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port->PortType);
        kshim::host::WifiClearIndications();
        kshim::host::WdiRequest task = Pending(WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE, 18, static_cast<uint16_t>(c.port->PortNumber));
        if (c.headerOnly) {
            // No builder leaves a template of only a header: the completion's bound is tested on one.
            beacon.Length = 24;
        }
        WdiGeneratorApSendAssociationResponseComplete(Adapter(), c.port, nullptr, peer, 0, 0, nullptr);
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_SEND_AP_ASSOCIATION_RESPONSE_COMPLETE);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(Tlv(seen[0], WDI_TLV_BEACON_FRAME), c.expected);
        Finish(task);
    }
}

// The group owner the OS made and started on channel 6 (the start-AP task on its port).
TEST_F(IndTest, TheGroupOperatingChannelAttribute)
{
    PMP_PORT go = WifiDirectPort(2, 16, WFD_GO);
    ASSERT_NE(go, nullptr);
    qzl_test::StartApRecord p("DIRECT-op", 6);
    p.NoAlgorithms();
    kshim::host::WdiRequest start = Make(kshim::host::kWdiTaskStartAp, 2, 0x5A);
    ASSERT_EQ(WdiTaskStartAp(Adapter(), kshim::host::WdiRequestHandle(start), &p.Get()), STATUS_SUCCESS);
    ASSERT_TRUE(start.Wait());
    // The request's completion only says the start was taken: the group owner starts once the firmware
    // grants its channel, on the thread that takes the grant, which tells the OS the group's channel
    // then. That indication is in before the record is cleared, or it would count with the test's own.
    ASSERT_TRUE(qzl_test::Eventually([] { return !Seen(WDI_INDICATION_P2P_GROUP_OPERATING_CHANNEL).empty(); }));
    Quiesce();
    ASSERT_EQ(go->Channel.PrimaryChannel, 6);
    ASSERT_EQ(go->Channel.Band, static_cast<ULONG>(BAND_24G));
    kshim::host::WifiClearIndications();
    WdiGeneratorEventP2PGroupOperatingChannel(Adapter(), go);
    WdiGeneratorEventP2PGroupOperatingChannel(Adapter(), nullptr);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_P2P_GROUP_OPERATING_CHANNEL);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<uint8_t> a = Tlv(seen[0], WDI_TLV_P2P_GROUP_CHANNEL);
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 3), (std::vector<uint8_t>{'X', 'X', 4}));
    EXPECT_EQ(a[3], P2pOpClassFromChannel(6, BAND_24G, 4));
    EXPECT_EQ(a[4], 6);
    EXPECT_EQ(a[5], 1);
    EXPECT_EQ(U32(a, 6), static_cast<uint32_t>(WIFI_BAND_ID_2G));
}

TEST_F(IndTest, AWiFiDirectActionFrameCarriesItsInformationBodyAndExtraElements)
{
    UCHAR info[WDI_P2P_ACTION_FRAME_INFO_SIZE] = {3, 0, 0, 0, 9};
    const UCHAR body[2] = {0x04, 0x09};
    const UCHAR extra[3] = {0xDD, 0x01, 0x00};
    WdiGeneratorP2PIncomingActionFrame(Adapter(), Port(), info, body, sizeof(body), extra, sizeof(extra));
    WdiGeneratorP2PIncomingActionFrame(Adapter(), Port(), info, nullptr, 0, nullptr, 0);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_P2P_ACTION_FRAME_RECEIVED);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_P2P_ACTION_FRAME_INFO), std::vector<uint8_t>(info, info + 12));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ACTION_FRAME_BODY), std::vector<uint8_t>(body, body + 2));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_P2P_EXTRA_IES), std::vector<uint8_t>(extra, extra + 3));
    EXPECT_TRUE(Tlv(seen[1], WDI_TLV_ACTION_FRAME_BODY).empty());
    EXPECT_TRUE(Tlv(seen[1], WDI_TLV_P2P_EXTRA_IES).empty());
}

}  // namespace
