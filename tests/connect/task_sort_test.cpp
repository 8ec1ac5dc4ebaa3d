// Candidate sorting and scoring on an adapter with port 0: each part of the score row by row, the exchange
// sort with its ties, the 5 GHz-first and target-first reorderings, the candidate filters of a
// connection and the better-AP test of a roam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/qzevent_capability.h"
#include "Common/rlm_domain.h"
#include "Common/qzevent_handlers.h"
#include "connect/heard_bss.h"
#include "connect/task_support.h"
#include "mlme/mlme_fixture.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wditask.h"
#include "platform/wificx/wificxmain.h"
#include "support/os_requests.h"

namespace {

class CandidateSort : public mlmetest::MlmeTest {
protected:
    // The device's registry values reach the adapter through the driver's own configuration read.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        mlmetest::MlmeTest::SetUp();
        port_ = CreateStationPort();
        // The configuration at its defaults ("RoamScanPeriod" 10), without the test-mode bits of
        // "Hlk_feature_optional" and without the 6 GHz switch of "Config_6G", which rows turn on.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 0}, {"Config_6G", 0}}));
        ASSERT_EQ(adapter_->RegistryBlock.RoamScanPeriod, 10u);
        ASSERT_NO_FATAL_FAILURE(StartMlme());
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 1);  // "NetworkType" default
        // The country's channel list as the domain set-up builds it: with channels, an empty AP-count
        // table scores 100.
        ASSERT_NE(DomainGetDomainInfo(adapter_), nullptr);
        ASSERT_NE(adapter_->Country.ChannelListCount, 0);
        ASSERT_NO_FATAL_FAILURE(conn_test::ChipReportsTwoChains(adapter_));
        reposit_ = RepositTableGet(adapter_);
        ASSERT_NE(reposit_, nullptr);
        out_ = new BSS_TABLE();
    }

    void TearDown() override
    {
        if (kshim::host::ClockIsManual()) {
            kshim::host::ClockSetAuto();  // the halt's wait runs on the automatic clock
        }
        delete out_;
        mlmetest::MlmeTest::TearDown();
    }

    static ULONG64 Now()
    {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        return static_cast<ULONG64>(now.QuadPart);
    }

    // The scan-table entry of `bss` as the scan intake stores it from its beacon (the scan table emptied
    // first, as a scan request leaves it).
    BSS_ENTRY Heard(const conn_test::HeardBss& bss)
    {
        BssTableInit(adapter_->ScanTable);
        conn_test::Hear(adapter_, port_, bss);
        EXPECT_EQ(adapter_->ScanTable->EntryCount, 1);
        return adapter_->ScanTable->BssEntry[0];
    }

    // A plain open entry of "home" heard at `rssi`: no HT, no load element, on channel 6 (band 1), 36
    // (band 2) or the 6 GHz channel 5 (band 3).
    BSS_ENTRY Entry(UCHAR tag, CHAR rssi, const char* ssid = "home", LONG band = 1)
    {
        BSS_ENTRY e = Heard(Bss(tag, rssi, ssid, band));
        EXPECT_EQ(e.Band, band);
        EXPECT_EQ(e.Rssi, rssi);
        return e;
    }

    // A BSS of `ssid` heard at `rssi` dBm: an open network on channel 6 (band 1), 36 (band 2) or on the
    // 6 GHz channel 5 (band 3, announced by its HE Operation).
    static conn_test::HeardBss Bss(UCHAR tag, CHAR rssi, const char* ssid = "home", LONG band = 1)
    {
        conn_test::HeardBss b;
        b.bssid[5] = tag;
        b.ssid = ssid;
        b.rssi = rssi;
        b.channel = band == 1 ? 6 : (band == 2 ? 36 : 5);
        if (band == 3) {
            b.sixGhz = true;
            b.elements = conn_test::HeIes(5);
        }
        return b;
    }

    // The same BSS announcing an RSN element with the AKM suite `akm` and the RSN capabilities
    // `capabilities` (CCMP group and pairwise unless given), privacy in its capability information.
    static conn_test::HeardBss RsnBss(UCHAR tag, UCHAR akm, USHORT capabilities = 0, LONG band = 1, UCHAR group = 4,
                                      UCHAR pairwise = 4)
    {
        conn_test::HeardBss b = Bss(tag, -50, "home", band);
        b.capability = 0x0011;
        const conn_test::HeardBytes rsn = conn_test::RsnIe(akm, capabilities, group, pairwise);
        b.elements.insert(b.elements.end(), rsn.begin(), rsn.end());
        return b;
    }

    // The roaming-candidate table as a scan that heard `heard` leaves it (see conn_test::ScanHears).
    void Reposit(const std::vector<conn_test::HeardBss>& heard)
    {
        ASSERT_NO_FATAL_FAILURE(conn_test::ScanHears(adapter_, port_, heard));
    }

    std::vector<UCHAR> Tags(const BSS_TABLE& t)
    {
        std::vector<UCHAR> tags;
        for (ULONG i = 0; i < t.EntryCount; ++i) {
            tags.push_back(t.BssEntry[i].Bssid[5]);
        }
        return tags;
    }

    // The OS's profile through the connection settings' setters: the algorithm (whose setter also
    // picks the algorithm's default cipher), then the unicast cipher.
    void Auth(ULONG algorithm)
    {
        WdiSetAuthenticationAlgorithm(adapter_, port_, algorithm);
        ASSERT_EQ(port_->Cfg.AuthAlgorithm, algorithm);
    }
    // What the OS's connect request carries besides the SSID and the port's algorithm and cipher.
    struct OsConnectRequest {
        std::vector<UCHAR> candidates;  // the last octets of the BSSIDs named, each with a PMKID
        std::vector<UCHAR> disallowed;  // the last octets of the disallowed BSSIDs
        UCHAR excludeUnencrypted = 0;
    };

    // The OS's connect task for "home" with the port's algorithm and cipher (`WdiTaskConnect` through a
    // request of the OS): it stores the request's BSSID list (every access point of the SSID when it
    // names none), its disallowed BSSIDs and its exclude-unencrypted setting. The connect machine's
    // request it posts is dropped.
    void OsConnects(const OsConnectRequest& request)
    {
        std::vector<WDI_CONNECT_BSS_ENTRY> entries(request.candidates.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].Bssid[0] = 0x02;
            entries[i].Bssid[5] = request.candidates[i];
            entries[i].Presence = WDI_CONNECT_BSS_PRESENT_PMKID;
            entries[i].Pmkid[0] = static_cast<UCHAR>(i + 1);
        }
        std::vector<WDI_MAC_ADDRESS> disallowed(request.disallowed.size());
        for (size_t i = 0; i < disallowed.size(); ++i) {
            disallowed[i].Address[0] = 0x02;
            disallowed[i].Address[5] = request.disallowed[i];
        }
        qzl_test::ConnectRecord p("home", port_->Cfg.AuthAlgorithm, port_->Cfg.PairwiseCipher);
        p.ExcludeUnencrypted(request.excludeUnencrypted).Entries(std::move(entries)).Disallowed(std::move(disallowed));
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_, p), STATUS_SUCCESS);
        const PORT_CONNECT_CONFIG& cfg = port_->ConnectConfig;
        ASSERT_EQ(cfg.AnyBssid, request.candidates.empty() ? 1 : 0);
        ASSERT_EQ(cfg.CandidateCount, request.candidates.size());
        ASSERT_EQ(cfg.DisallowedCounter, request.disallowed.size());
        ASSERT_EQ(port_->ExcludeUnencrypted, request.excludeUnencrypted);
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
    }
    // The OS names no BSSID list: every access point of the SSID.
    void AcceptAny() { ASSERT_NO_FATAL_FAILURE(OsConnects({})); }

    void Cipher(ULONG cipher)
    {
        WdiSettUnicastCipherAlgorithm(adapter_, port_, cipher);
        ASSERT_EQ(port_->Cfg.PairwiseCipher, cipher);
    }

    void Sort(const char* ssid)
    {
        BssTableSsidSort(adapter_, port_, out_, reinterpret_cast<const UCHAR*>(ssid),
                         static_cast<UCHAR>(std::strlen(ssid)));
    }

    // Port 0 linked to `ap` of "home" through the steps of a connection: the OS's desired SSID (its
    // setter), the connect machine's start with `ap` the one roaming candidate (the MLME SSID; every
    // BSSID accepted, see AcceptAny), the sync machine's join request it posts (the MLME BSSID) and the
    // link up. Nothing is left queued.
    void LinkedTo(const conn_test::HeardBss& ap)
    {
        PORT_SSID_RECORD record{};
        record.SsidLength = 4;
        std::memcpy(record.Ssid, "home", 4);
        WdiSetDesiredSsidList(adapter_, port_, &record);
        ASSERT_NO_FATAL_FAILURE(Reposit({ap}));
        // The OS's connect task naming no BSSID, and the connect machine's request it posts, run.
        qzl_test::ConnectRecord p("home", port_->Cfg.AuthAlgorithm, port_->Cfg.PairwiseCipher);
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_, p), STATUS_SUCCESS);
        ASSERT_EQ(port_->ConnectConfig.AnyBssid, 1);
        PMLME_QUEUE_ELEM elem = nullptr;
        ASSERT_TRUE(MlmeDequeue(&adapter_->Mlme.Queue, &elem));
        ASSERT_EQ(elem->Machine, static_cast<ULONG>(MLME_CNTL_STATE_MACHINE));
        ASSERT_EQ(elem->MsgType, static_cast<ULONG>(CNTL_MSG_OID_CONNECT));
        MlmeCntlMachinePerformAction(adapter_, &port_->Mlme.CntlMachine, elem);
        MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        ASSERT_TRUE(MlmeDequeue(&adapter_->Mlme.Queue, &elem));
        ASSERT_EQ(elem->Machine, static_cast<ULONG>(MLME_SYNC_STATE_MACHINE));
        MlmeSyncJoinReqAction(adapter_, elem);
        MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, ap.bssid, 6), 0);
        MlmeCntLinkUp(port_, 1);
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        MlmeCntResetState(port_, &port_->Mlme.CntlMachine);
        ASSERT_EQ(port_->ConnectionFlags & 0x81u, 0x81u);
        ASSERT_EQ(std::memcmp(port_->Bssid, ap.bssid, 6), 0);
        ASSERT_EQ(port_->CurrentSsidLen, 4);
        ASSERT_EQ(std::memcmp(port_->CurrentSsid, "home", 4), 0);
    }

    MP_PORT* port_ = nullptr;
    PREPOSIT_TABLE reposit_ = nullptr;
    BSS_TABLE* out_ = nullptr;
};

TEST_F(CandidateSort, BandScoreRowByRow)
{
    struct Row {
        LONG band;
        CHAR rssi;
        UCHAR preferred;
        ULONG tpPrefer;
        USHORT score;
    } rows[] = {
        {1, -40, 0, 0, 0},  {1, -40, 1, 0, 120}, {1, -40, 1, 1, 600}, {1, -40, 2, 1, 0},   {2, -69, 0, 0, 200},
        {3, -69, 1, 0, 200}, {2, -70, 0, 0, 20}, {2, -70, 2, 0, 60},  {3, -89, 3, 0, 60},  {2, -89, 1, 0, 20},
        {2, -90, 2, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "band " << r.band << " rssi " << int(r.rssi) << " preferred "
                                        << int(r.preferred) << " tp " << r.tpPrefer);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"PreferredBand", r.preferred}, {"isTPPreferBand", r.tpPrefer}}));
        BSS_ENTRY e = Entry(1, r.rssi, "home", r.band);
        EXPECT_EQ(scanCalculateScoreByBand(adapter_, &e), r.score);
    }
}

TEST_F(CandidateSort, BandwidthScoreRowByRow)
{
    struct Row {
        bool ht;
        UCHAR htCap0;
        bool vht;
        UCHAR vhtWidth;
        bool he;
        LONG band;
        USHORT score;
    } rows[] = {
        {false, 0, false, 0, false, 1, 20}, {true, 0x02, false, 0, false, 1, 60}, {true, 0x00, false, 0, false, 1, 40},
        {true, 0x02, true, 0, false, 2, 60}, {true, 0x02, true, 1, false, 2, 80}, {true, 0x02, true, 2, false, 2, 100},
        {true, 0x02, true, 3, false, 2, 100}, {true, 0x00, true, 4, false, 2, 40}, {true, 0x02, true, 2, true, 3, 80},
        {true, 0x02, true, 2, true, 2, 100},
    };
    // Each row's BSS as its beacon announces it: an HT Capabilities element (26 bytes, the first byte of
    // its information `htCap0`: bit 1 is 40 MHz), VHT Capabilities and a VHT Operation of channel width
    // `vhtWidth` and centre segments `segment0`/`segment1`, the HE elements (the 6 GHz band's on band 3).
    const auto heard = [&](bool ht, UCHAR htCap0, bool vht, UCHAR vhtWidth, UCHAR segment0, UCHAR segment1,
                           bool he, LONG band) {
        conn_test::HeardBss b = Bss(1, -50, "home", band);
        if (ht) {
            conn_test::HeardBytes cap(26, 0);
            cap[0] = htCap0;
            cap[3] = 0xFF;  // MCS 0-7
            const conn_test::HeardBytes e = conn_test::Ie(45, cap);
            b.elements.insert(b.elements.end(), e.begin(), e.end());
        }
        if (vht) {
            const conn_test::HeardBytes cap = conn_test::Ie(191, {0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00,
                                                                  0xFE, 0xFF, 0x00, 0x00});
            const conn_test::HeardBytes op = conn_test::Ie(192, {vhtWidth, segment0, segment1, 0xFC, 0xFF});
            b.elements.insert(b.elements.end(), cap.begin(), cap.end());
            b.elements.insert(b.elements.end(), op.begin(), op.end());
        }
        if (he && band != 3) {
            const conn_test::HeardBytes e = conn_test::HeIes();
            b.elements.insert(b.elements.end(), e.begin(), e.end());
        }
        BSS_ENTRY e = Heard(b);
        EXPECT_EQ(e.HtCapabilityLen != 0, ht);
        EXPECT_EQ(e.VhtPresent != 0, vht);
        EXPECT_EQ(e.HePresent != 0, he);
        return e;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ht " << r.ht << " vht " << r.vht << " width " << int(r.vhtWidth) << " he "
                                        << r.he << " band " << r.band);
        BSS_ENTRY e = heard(r.ht, r.htCap0, r.vht, r.vhtWidth, r.band == 1 ? 0 : 42, 0, r.he, r.band);
        EXPECT_EQ(scanCalculateScoreByBandwidth(adapter_, &e), r.score);
    }
    // A 160 MHz network of width 1 with the 160 MHz centre in segment 1 (80+80 MHz likewise) scores as
    // one of width 2; width 1 alone is 80 MHz.
    for (const auto& [segment0, segment1, score] : {std::tuple<UCHAR, UCHAR, USHORT>{42, 50, 100}, {155, 171, 100}, {42, 0, 80}}) {
        BSS_ENTRY e = heard(true, 0x02, true, 1, segment0, segment1, false, 2);
        EXPECT_EQ(scanCalculateScoreByBandwidth(adapter_, &e), score) << int(segment0) << "/" << int(segment1);
    }
}

TEST_F(CandidateSort, ClientAndChannelScoresRowByRow)
{
    const std::pair<USHORT, USHORT> clients[] = {{0, 100}, {1, 99}, {10, 90}, {11, 50}, {29, 50}, {30, 0}, {200, 0}};
    for (auto [n, score] : clients) {
        EXPECT_EQ(scanCalculateScoreByClientCnt(n), score) << n << " stations";
    }
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 36), 100) << "a table not yet filled";
    // A scan: its request gives the AP-count table the country's channels, it hears 3 BSSs on channel 1
    // and 150 on channel 6, and its end counts them per channel.
    ScanTblApNumInit(adapter_);
    ASSERT_EQ(adapter_->ScanApNum.RowCount, adapter_->Country.ChannelListCount);
    BssTableInit(adapter_->ScanTable);
    for (USHORT i = 0; i < 153; ++i) {
        conn_test::HeardBss b = Bss(static_cast<UCHAR>(i), -60);
        b.bssid[4] = static_cast<UCHAR>(i >> 8);
        b.channel = i < 3 ? 1 : 6;
        conn_test::Hear(adapter_, port_, b);
    }
    ASSERT_EQ(adapter_->ScanTable->EntryCount, 153);
    ScanTblApNumOfCh(adapter_);
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 1), 97);
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 6), 0) << "100 APs or more";
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 11), 100);
    ASSERT_FALSE(ChannelIsInChannelList(adapter_, 14, CHANNEL_SEL_ALL));
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 14), 0) << "a channel missing from a table of the whole list";
    ASSERT_TRUE(ChannelIsInChannelList(adapter_, 36, CHANNEL_SEL_ALL));
    EXPECT_EQ(scanCalculateScoreByChnlInfo(adapter_, 36), 100) << "a channel of the list where no AP was heard";
}

TEST_F(CandidateSort, TotalScoreAddsThePartsAndTheSignal)
{
    // 2.4 GHz, no HT, no load element, empty AP-count table: 20 + 20 + 100 + 100 + 0 = 240 before the signal.
    const std::pair<CHAR, USHORT> rows[] = {{-30, 440}, {-48, 440}, {-49, 436}, {-70, 352}, {-97, 244}, {-98, 240},
                                           {-110, 240}};
    for (auto [rssi, score] : rows) {
        BSS_ENTRY e = Entry(1, rssi);
        EXPECT_EQ(BssEntAddRssiWeight(adapter_, &e, 0), score) << int(rssi) << " dBm";
    }
    BSS_ENTRY e = Entry(1, -98);
    EXPECT_EQ(BssEntAddRssiWeight(adapter_, &e, -48), 440) << "an RSSI given replaces the entry's";
    // Heard: a BSS announcing HE (100 PHY points), one announcing HE and a load of 20 stations (50 client
    // points), and one of 6 GHz.
    conn_test::HeardBss he = Bss(2, -98);
    he.elements = conn_test::HeIes();
    conn_test::HeardBss loaded = he;
    loaded.bssid[5] = 3;
    const conn_test::HeardBytes load = conn_test::QbssLoadIe(20);
    loaded.elements.insert(loaded.elements.end(), load.begin(), load.end());
    ASSERT_NO_FATAL_FAILURE(Reposit({he, loaded, Bss(4, -50, "home", 3)}));
    EXPECT_EQ(scanCalculateTotalScore(adapter_, &reposit_->RepositEntries[0], -98), 320);
    EXPECT_EQ(scanCalculateTotalScore(adapter_, &reposit_->RepositEntries[1], -98), 270);
    // The private request that makes the group owner prefer 5 GHz: a 6 GHz BSS scores nothing.
    ASSERT_NE(adapter_->P2pBlock, nullptr);
    const UCHAR prefer5G[1] = {1};
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(FuncSetGoPreferredBand5G(adapter_, nullptr, const_cast<PUCHAR>(prefer5G), 1, &written, &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(scanCalculateTotalScore(adapter_, &reposit_->RepositEntries[2], -50), 0);
}

TEST_F(CandidateSort, TheExchangeSortPutsTheHighestFirstAndMayReverseTies)
{
    // Heard in this order, scores 352 (tag 1), 312 (tag 2), 352 (tag 3), 392 (tag 4); the connection's
    // candidates keep that order until their sort.
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -70), Bss(2, -80), Bss(3, -70), Bss(4, -60)}));
    AcceptAny();
    Sort("home");
    BSS_TABLE& t = *out_;
    EXPECT_EQ(Tags(t), (std::vector<UCHAR>{4, 3, 1, 2}));
    EXPECT_EQ(t.BssEntry[0].Score, 392);
    EXPECT_EQ(t.BssEntry[3].Score, 312);
    const UCHAR three[6] = {0x02, 0, 0, 0, 0, 3};
    EXPECT_EQ(BssTableSearchByBssid(adapter_, port_, &t, three), 1) << "the index follows the new order";
}

TEST_F(CandidateSort, FiveGigahertzFirstAndTheTargetFirst)
{
    // The candidates of the connection's sort: two strong 2.4 GHz networks among a 5 GHz and a 6 GHz
    // one that scores highest. Without "PreferABand" they keep their score order; with it (and
    // "ChannelMode" 1, which it needs) the 5 and 6 GHz ones go first, each group in its score order.
    const std::vector<conn_test::HeardBss> heard = {Bss(1, -30, "home", 1), Bss(2, -70, "home", 2),
                                                    Bss(3, -35, "home", 1), Bss(4, -75, "home", 3)};
    ASSERT_NO_FATAL_FAILURE(Reposit(heard));
    AcceptAny();
    Sort("home");
    BSS_TABLE& t = *out_;
    EXPECT_EQ(Tags(t), (std::vector<UCHAR>{4, 3, 1, 2})) << "the score order (the 2.4 GHz tie reversed)";
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 0}, {"Config_6G", 0}, {"PreferABand", 1},
                                          {"ChannelMode", 1}}));
    ASSERT_EQ(adapter_->WorkingCfg.PreferABand, 1);
    ASSERT_EQ(adapter_->WorkingCfg.ChannelMode, 1);
    Sort("home");
    EXPECT_EQ(Tags(t), (std::vector<UCHAR>{4, 2, 3, 1}));
    // The Wi-Fi Direct target changes places with the first candidate.
    const UCHAR target[6] = {0x02, 0, 0, 0, 0, 1};
    std::memcpy(port_->P2pGroupBssid, target, 6);  // the Wi-Fi Direct WPS target (no group runs here)
    BssTableWPSAPFirst(adapter_, port_, &t);
    EXPECT_EQ(Tags(t), (std::vector<UCHAR>{1, 2, 3, 4}));
}

TEST_F(CandidateSort, AnEmptyDesiredListWithoutAcceptAnyYieldsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -50), Bss(2, -60)}));
    // No BSSID list and no "any BSSID" yet, as the port's creation left it.
    ASSERT_EQ(port_->ConnectConfig.AnyBssid, 0);
    ASSERT_EQ(port_->ConnectConfig.CandidateCount, 0u);
    Sort("home");
    EXPECT_EQ(out_->EntryCount, 0);
    // The OS's connect names one BSSID: the candidate list lets its members through.
    ASSERT_NO_FATAL_FAILURE(OsConnects({{2}, {}, 0}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{2}));
    // So does "Hlk_feature_optional" 0x2000.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 0x2000}}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{1, 2}));
}

TEST_F(CandidateSort, SsidBandExclusionAndOpenSecurityFilters)
{
    Auth(1);
    Cipher(0);
    // The OS's connect names no BSSID list and disallows entry 5.
    ASSERT_NO_FATAL_FAILURE(OsConnects({{}, {5}, 0}));
    conn_test::HeardBss secured = Bss(3, -40);
    secured.capability = 0x0011;  // privacy
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -50), Bss(2, -45, "other"), secured, Bss(4, -60, "home", 2), Bss(5, -70)}));
    Sort("home");
    // Entry 4 (5 GHz, 200 band points) outscores entry 1.
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{4, 1}));
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BandSelection", 1}}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{1}));
}

TEST_F(CandidateSort, AWpa2PersonalProfileKeepsAnSaeOnlyNetworkWhenTheCiphersPass)
{
    AcceptAny();
    Auth(7);
    Cipher(4);
    const conn_test::HeardBss sae = RsnBss(1, 8);  // SAE, CCMP
    // PSK with TKIP alone: a group cipher other than the profile's, ciphers not mixed.
    const conn_test::HeardBss tkipGroup = RsnBss(2, 2, 0, 1, 2, 2);
    conn_test::HeardBss wpaOnly = Bss(3, -50);  // the WPA element alone: PSK, CCMP
    wpaOnly.capability = 0x0011;
    wpaOnly.elements = conn_test::WpaIe(4, 4, 2);
    ASSERT_NO_FATAL_FAILURE(Reposit({sae, tkipGroup, wpaOnly}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{1, 3})) << "the RSN profiles pass the algorithm test";
    // A WPA-PSK profile needs an entry that offers it.
    Auth(4);
    Cipher(4);
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{3}));
    // Mixed ciphers lift the group-cipher test.
    Auth(7);
    Cipher(4);
    ASSERT_NO_FATAL_FAILURE(Reposit({RsnBss(2, 2, 0, 1, 2, 4)}));  // TKIP group, CCMP pairwise
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{2}));
}

TEST_F(CandidateSort, AWepProfileThatExcludesUnencryptedTakesOtherEncryptionOnlyAsAMismatch)
{
    Auth(1);
    Cipher(0x101);
    ASSERT_NO_FATAL_FAILURE(OsConnects({{}, {}, 1}));  // any BSSID, unencrypted networks excluded
    conn_test::HeardBss tkip = Bss(2, -50);  // WPA-PSK with TKIP
    tkip.capability = 0x0011;
    tkip.elements = conn_test::WpaIe(2, 2, 2);
    conn_test::HeardBss wep = Bss(3, -50);  // privacy without a WPA or RSN element: WEP
    wep.capability = 0x0011;
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -50), tkip, wep}));
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WepConnectCheckEncry", 1}}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{3}));
    EXPECT_EQ(adapter_->StaConnect.WepMismatchAccepted, 0);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WepConnectCheckEncry", 0}}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{2, 3}));
    EXPECT_EQ(adapter_->StaConnect.WepMismatchAccepted, 1);
    // The next sort starts afresh: only the entries now held count, and a sort without a mismatch
    // clears the mark.
    conn_test::HeardBss exact = Bss(4, -50);
    exact.capability = 0x0011;
    ASSERT_NO_FATAL_FAILURE(Reposit({exact}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{4})) << "the table's second entry of the last fill is not read";
    EXPECT_EQ(adapter_->StaConnect.WepMismatchAccepted, 0);
}

TEST_F(CandidateSort, PreferringFiveGigahertzPutsASixGigahertzChannelFiveBeforeTwoFour)
{
    AcceptAny();
    Auth(1);
    // The 6 GHz network announces HE (100 PHY and 80 bandwidth points): at -89 dBm it scores 436 against
    // the 2.4 GHz network's 440.
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -40, "home", 1), Bss(2, -89, "home", 3)}));
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{1, 2}));
    ASSERT_NO_FATAL_FAILURE(
        ReadRegistry({{"Hlk_feature_optional", 0}, {"Config_6G", 0}, {"PreferABand", 1}, {"ChannelMode", 1}}));
    ASSERT_EQ(adapter_->WorkingCfg.PreferABand, 1);
    ASSERT_EQ(adapter_->WorkingCfg.ChannelMode, 1);
    Sort("home");
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{2, 1}));
    EXPECT_EQ(out_->BssEntry[0].Channel, 5);
}

TEST_F(CandidateSort, WithoutAWantedSsidEntriesOfTheProfilesEncryptionAreTaken)
{
    AcceptAny();
    Auth(1);
    Cipher(0);
    conn_test::HeardBss secured = RsnBss(2, 2);  // PSK, CCMP
    secured.ssid = "cafe";
    ASSERT_NO_FATAL_FAILURE(Reposit({Bss(1, -50, "cafe"), secured, Bss(3, -60, "library")}));
    BssTableSsidSort(adapter_, port_, out_, nullptr, 0);
    EXPECT_EQ(Tags(*out_), (std::vector<UCHAR>{1, 3}));
}

// On a chip that reports the 6 GHz band, with "Config_6G" bits 0 and 4, an entry of band 3 is kept
// only with SAE under required protection and hash-to-element (RSNXE bit 5), with 802.1X (6) under
// required protection, or with OWE or Suite-B (10, 8) from a beacon that is not hidden and whose RSN
// capabilities have bits 6 and 7; every other 6 GHz entry is dropped. The same entries on 5 GHz, or
// without "Config_6G" bit 4, or on the chip without 6 GHz (0x3504), pass. Protection is required on
// 6 GHz when the RSN capabilities have both bits 6 and 7 (0x00C0).
TEST_F(CandidateSort, SixGigahertzEntriesNeedTheirProtectedSecurity)
{
    struct Row {
        const char* name;
        ULONG auth;
        UCHAR akm;  // the RSN element's AKM suite that offers the algorithm
        UCHAR rsnxe;
        bool hidden;
        USHORT rsnCapability;
        bool kept;
    };
    const Row rows[] = {
        {"SAE, protection required, hash-to-element", 9, 8, 0x20, false, 0x00C0, true},
        {"SAE without hash-to-element", 9, 8, 0x00, false, 0x00C0, false},
        {"SAE without required protection", 9, 8, 0x20, false, 0x0080, false},
        {"802.1X, protection required", 6, 1, 0, false, 0x00C0, true},
        {"802.1X without required protection", 6, 1, 0, false, 0x0080, false},
        {"OWE, capable and required", 10, 18, 0, false, 0x00C0, true},
        {"OWE, only capable", 10, 18, 0, false, 0x0080, false},
        {"OWE from a hidden beacon", 10, 18, 0, true, 0x00C0, false},
        {"Suite-B, capable and required", 8, 12, 0, false, 0x00C0, true},
        {"WPA2-PSK", 7, 2, 0x20, false, 0x00C0, false},
    };
    AcceptAny();
    const UCHAR sixGhzCapable[1] = {1};
    nicCfgChipCap6GCap(adapter_, sixGhzCapable);  // the chip's capability report: 6 GHz
    ASSERT_EQ(adapter_->Cap.SixGCapable, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Auth(row.auth);
        Cipher(4);
        conn_test::HeardBss six = RsnBss(1, row.akm, row.rsnCapability, 3);
        conn_test::HeardBss five = RsnBss(2, row.akm, row.rsnCapability, 2);
        for (conn_test::HeardBss* b : {&six, &five}) {
            if (row.rsnxe != 0) {
                const conn_test::HeardBytes rsnxe = conn_test::RsnxeIe(row.rsnxe);
                b->elements.insert(b->elements.end(), rsnxe.begin(), rsnxe.end());
            }
            b->hidden = row.hidden;
        }
        ASSERT_NO_FATAL_FAILURE(Reposit({six, five}));
        ASSERT_EQ(static_cast<ULONG>(reposit_->RepositEntries[0].AuthMode), row.auth);
        for (const auto& [device, config, applies] : {std::tuple{USHORT{0x3502}, ULONG{0x11}, true},
                                                      std::tuple{USHORT{0x3602}, ULONG{0x11}, true},
                                                      std::tuple{USHORT{0x3502}, ULONG{0x01}, false},
                                                      std::tuple{USHORT{0x3504}, ULONG{0x11}, false}}) {
            adapter_->DeviceId = device;  // the PCI device's id, which the device's start reads
            ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Config_6G", config}}));
            Sort("home");
            std::vector<UCHAR> tags = Tags(*out_);
            std::sort(tags.begin(), tags.end());
            EXPECT_EQ(tags, (row.kept || !applies ? std::vector<UCHAR>{1, 2} : std::vector<UCHAR>{2}))
                << std::hex << "device 0x" << device << " Config_6G 0x" << config;
        }
    }
}

TEST_F(CandidateSort, AChipLimitedToTwoFourGigahertzLeavesSixGigahertzEntriesToTheOtherFilters)
{
    // The rule reads the 2.4-GHz-only flag of the NIC capability report (byte 6): while it is set, a
    // WPA2-PSK entry of the 6 GHz band stays; once a report clears it, the rule drops the entry again.
    AcceptAny();
    Auth(7);
    Cipher(4);
    // The PCI device's id as the device's start reads it: this adapter has no PCI device.
    adapter_->DeviceId = 0x3502;
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Config_6G", 0x11}}));
    const UCHAR sixGhz[1] = {1};
    nicCfgChipCap6GCap(adapter_, sixGhz);
    const conn_test::HeardBss six = RsnBss(1, 2, 0, 3);  // PSK, CCMP
    const conn_test::HeardBss five = RsnBss(2, 2, 0, 2);
    for (const auto& [only24, kept] : {std::pair{UCHAR{1}, std::vector<UCHAR>{1, 2}},
                                       std::pair{UCHAR{0}, std::vector<UCHAR>{2}}}) {
        UCHAR report[NIC_CAP_PAYLOAD_LENGTH] = {};
        report[NIC_CAP_OFFSET_ONLY_24G] = only24;
        const UCHAR mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(report + NIC_CAP_OFFSET_MAC, mac, sizeof(mac));
        ProcessNicCapabilityEvent(adapter_, report, sizeof(report));
        ASSERT_NO_FATAL_FAILURE(Reposit({six, five}));
        Sort("home");
        std::vector<UCHAR> tags = Tags(*out_);
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, kept) << "2.4-GHz-only byte " << int(only24);
    }
}

TEST_F(CandidateSort, ABetterAccessPointIsAStrongerFreshOneOfTheSameNetwork)
{
    Auth(1);
    EXPECT_TRUE(CheckHasBetterAp(adapter_, port_)) << "no current SSID";
    // Linked to `current` of "home" on 2.4 GHz. The join's channel grant (`MlmeCntlProcPendConnectHdlr`)
    // moves the port to the band; the firmware that grants it is not on this adapter.
    const conn_test::HeardBss current = Bss(1, -70);
    ASSERT_NO_FATAL_FAILURE(LinkedTo(current));
    port_->Channel.Band = 1;
    ASSERT_NO_FATAL_FAILURE(Reposit({}));
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_)) << "no roaming candidates";
    const conn_test::HeardBss weaker = Bss(2, -80);
    ASSERT_NO_FATAL_FAILURE(Reposit({current, weaker, Bss(3, -40, "other")}));
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_));
    ASSERT_NO_FATAL_FAILURE(Reposit({current, Bss(5, -70)}));
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_)) << "as good as the current one is not better";
    // The scan heard the stronger access point 11 s before the others, on the manual clock.
    kshim::host::ClockSetManual();
    conn_test::HeardBss stronger = Bss(4, -50);
    stronger.secondsLater = 11;
    ASSERT_NO_FATAL_FAILURE(Reposit({stronger, current, weaker}));
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_)) << "heard more than \"RoamScanPeriod\" seconds ago";
    ASSERT_NO_FATAL_FAILURE(Reposit({current, RsnBss(4, 2)}));  // PSK
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_)) << "another algorithm";
    ASSERT_NO_FATAL_FAILURE(Reposit({current, Bss(4, -50)}));
    EXPECT_TRUE(CheckHasBetterAp(adapter_, port_));
    ASSERT_NO_FATAL_FAILURE(Reposit({current}));
    EXPECT_FALSE(CheckHasBetterAp(adapter_, port_)) << "an entry of the last fill no longer counts";
}

}  // namespace
