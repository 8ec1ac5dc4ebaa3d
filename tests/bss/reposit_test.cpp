// The roaming-candidate and preferred-SSID tables: the merge from the scan table, ageing, the
// 6 GHz compaction, the delete, the roam test, the RSSI averages and the RSSI-drop monitor.
#include <atomic>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "bss/bss_fixture.h"
#include "kshim/host/wait.h"

namespace bsstest {
namespace {

constexpr int64_t kSecond = 10000000;

class Reposit : public BssTest {
protected:
    void SetUp() override
    {
        BssTest::SetUp();
        kshim::host::ClockSetManual();
        kshim::host::ClockSetSystemTime(1000 * kSecond);
        // The configuration at its defaults: entries kept 30 s ("BssidRepositTime"), SSIDs 180 s
        // ("SsidUpTime"), a drop of more than 30 dB asks for a scan ("RoamingRssiReduce").
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->RegistryBlock.BssidRepositTime, 30u);
        ASSERT_EQ(adapter_->RegistryBlock.SsidUpTime, 180u);
        MlmeRepositTableInit(A());
        ASSERT_NE(RepositTableGet(A()), nullptr);
    }

    void TearDown() override
    {
        MlmeFreeRepositTable(A());
        BssTest::TearDown();
    }

    // What a scan heard: a beacon of the BSS (SSID, RSN element with PSK and CCMP, the signal, the WPS
    // elements given) stored by the scan table's own intake, as the beacon handling stores it. A BSS
    // heard again on its channel refreshes its entry.
    BSS_ENTRY& Scan(UCHAR last, UCHAR channel, LONG band, CHAR rssi = -50, const char* ssid = "home",
                    const Bytes& beaconWps = {}, const Bytes& probeWps = {})
    {
        Heard h;
        const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, last};
        std::memcpy(h.bssid, bssid, 6);
        h.ssid = ssid;
        h.channel = channel;
        h.band = band;
        h.rssi = rssi;
        h.varIes = Ie(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
        h.beaconWps = beaconWps;
        h.probeWps = probeWps;
        h.frame = Bytes(24, 0);
        h.frame[0] = 0x80;
        const LONG slot = BssTableSetEntry(A(), port_, adapter_->ScanTable, h.Input());
        EXPECT_GE(slot, 0);
        BSS_ENTRY& e = adapter_->ScanTable->BssEntry[slot >= 0 ? slot : 0];
        EXPECT_EQ(e.Valid, 1);
        EXPECT_EQ(e.AuthMode, static_cast<ULONG>(BSS_AUTH_RSNA_PSK));
        EXPECT_EQ(e.Rssi, rssi);
        return e;
    }

    PREPOSIT_TABLE T() { return RepositTableGet(A()); }
    BOOLEAN Merge(BOOLEAN force = TRUE) { return MlmeUpdateRepositTabFromScanTab(A(), force, FALSE); }
};

// The table is one block of the MLME's pool tag "ZV05"; a refused block leaves no table, and the merge
// then does nothing.
TEST_F(Reposit, TheTableIsOneBlockOfTheMlmeTagAndARefusedBlockLeavesNone)
{
    MlmeFreeRepositTable(A());
    const uint64_t before = kshim::host::PoolOutstandingBlocksWithTag("ZV05");
    MlmeRepositTableInit(A());
    ASSERT_NE(RepositTableGet(A()), nullptr);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV05"), before + 1);
    MlmeFreeRepositTable(A());
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV05"), before);
    kshim::host::FaultArmRequest("pool", "ZV05", 1, STATUS_INSUFFICIENT_RESOURCES, false);
    MlmeRepositTableInit(A());
    kshim::host::FaultClearAll();
    EXPECT_EQ(RepositTableGet(A()), nullptr);
    Scan(1, 6, 1);
    EXPECT_FALSE(MlmeUpdateRepositTabFromScanTab(A(), TRUE, FALSE));
    MlmeRepositTableInit(A());  // for the tear-down
    ASSERT_NE(RepositTableGet(A()), nullptr);
}

TEST_F(Reposit, TheMergeKeepsABssidPerBandAndRefreshesWhatItKnows)
{
    Scan(1, 6, BAND_24G);
    Scan(1, 36, BAND_5G);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(T()->RepositCount, 2);
    BssTableInit(adapter_->ScanTable);
    Scan(1, 6, BAND_24G, -40);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(T()->RepositCount, 2);
    EXPECT_EQ(T()->RepositEntries[0].Rssi, -40);
}

TEST_F(Reposit, AProbeResponseOnlyWpsElementSurvivesALaterScanWithout)
{
    const BSS_ENTRY& first = Scan(1, 6, BAND_24G, -50, "home", {0xDE, 0}, {0xDD, 0, 0});
    ASSERT_EQ(first.ProbeRspWpsIeLen, 3);
    ASSERT_EQ(first.BeaconWpsIeLen, 2);
    ASSERT_TRUE(Merge());
    BssTableInit(adapter_->ScanTable);
    const BSS_ENTRY& later = Scan(1, 6, BAND_24G, -30, "home", {0xBE, 0, 0, 0});
    ASSERT_EQ(later.ProbeRspWpsIeLen, 0);
    ASSERT_TRUE(Merge());
    const BSS_ENTRY& e = T()->RepositEntries[0];
    EXPECT_EQ(e.Rssi, -30);
    EXPECT_EQ(e.ProbeRspWpsIeLen, 3);
    EXPECT_EQ(e.ProbeRspWpsIe[0], 0xDD);
    EXPECT_EQ(e.BeaconWpsIeLen, 4);
    EXPECT_EQ(e.BeaconWpsIe[0], 0xBE);
    // The same for the beacon's: a scan whose beacon carries none keeps it, and takes the new probe
    // response's.
    BssTableInit(adapter_->ScanTable);
    const BSS_ENTRY& third = Scan(1, 6, BAND_24G, -35, "home", {}, {0xAB, 0});
    ASSERT_EQ(third.BeaconWpsIeLen, 0);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(e.Rssi, -35);
    EXPECT_EQ(e.BeaconWpsIeLen, 4);
    EXPECT_EQ(e.BeaconWpsIe[0], 0xBE);
    EXPECT_EQ(e.ProbeRspWpsIeLen, 2);
    EXPECT_EQ(e.ProbeRspWpsIe[0], 0xAB);
}

TEST_F(Reposit, ABssNoLongerHeardAgesOutAndTheLastEntryTakesItsSlot)
{
    Scan(1, 1, BAND_24G);
    Scan(2, 6, BAND_24G);
    Scan(3, 11, BAND_24G);
    ASSERT_TRUE(Merge());
    kshim::host::ClockAdvance(20 * kSecond);
    BssTableInit(adapter_->ScanTable);
    Scan(2, 6, BAND_24G);
    Scan(3, 11, BAND_24G);
    ASSERT_TRUE(Merge());
    kshim::host::ClockAdvance(10 * kSecond);  // entry 1 is 30 s old, the others 10 s
    MlmeRemoveAgeOutScanEntry(A());
    ASSERT_EQ(T()->RepositCount, 2);
    EXPECT_EQ(T()->RepositEntries[0].Bssid[5], 3);
    EXPECT_EQ(T()->RepositEntries[1].Bssid[5], 2);
}

TEST_F(Reposit, AgeingCountsTheWholeTimeBeyondFourHundredThirtySeconds)
{
    Scan(1, 6, BAND_24G);
    ASSERT_TRUE(Merge());
    kshim::host::ClockAdvance(430 * kSecond);  // the low 32 bits alone would see half a second
    MlmeRemoveAgeOutScanEntry(A());
    EXPECT_EQ(T()->RepositCount, 0);

    // "BssidRepositTime" at its largest, 255 s: the table built again takes it.
    MlmeFreeRepositTable(A());
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BssidRepositTime", 255}}));
    MlmeRepositTableInit(A());
    ASSERT_EQ(T()->RepositAgeSeconds, 255u);
    ASSERT_TRUE(Merge());
    kshim::host::ClockAdvance(254 * kSecond);
    MlmeRemoveAgeOutScanEntry(A());
    EXPECT_EQ(T()->RepositCount, 1);
    kshim::host::ClockAdvance(kSecond);
    MlmeRemoveAgeOutScanEntry(A());
    EXPECT_EQ(T()->RepositCount, 0);
}

TEST_F(Reposit, AFullTableReplacesItsWeakestOnlyForAStrongerEntry)
{
    for (int i = 0; i < 256; ++i) {  // the table holds 256 entries
        Scan(static_cast<UCHAR>(i), 6, BAND_24G, static_cast<CHAR>(i == 7 ? -80 : -50));
    }
    ASSERT_TRUE(Merge());
    BssTableInit(adapter_->ScanTable);
    BSS_ENTRY& weak = Scan(0, 36, BAND_5G, -80);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(T()->RepositEntries[7].Rssi, -80);
    EXPECT_EQ(T()->RepositEntries[7].Band, BAND_24G);
    weak.Rssi = -79;
    ASSERT_TRUE(Merge());
    EXPECT_EQ(T()->RepositEntries[7].Band, BAND_5G);
    EXPECT_EQ(MlmeGetWorstRssiBssFromRepositTab(A()), 7);
}

TEST_F(Reposit, AHeldBusyFlagMakesTheMergeGiveUp)
{
    kshim::host::ClockSetAuto();  // the 100 tries sleep 100 us each
    Scan(1, 6, BAND_24G);
    // A change of the scan table holds the flag (as the scan table's intake does while it stores).
    MlmeScanTableHold(A());
    EXPECT_FALSE(Merge());
    EXPECT_EQ(T()->RepositCount, 0);
    MlmeScanTableRelease(A());
    EXPECT_TRUE(Merge());
    EXPECT_EQ(adapter_->Mlme.RepositBusy, 0);
}

TEST_F(Reposit, TheScanRequestsClearWaitsForARunningMergeAndLeavesTheFlagFree)
{
    // A merge holds the busy flag while it reads the scan table (a scan done of an earlier scan on
    // the event thread); the clear of the next scan request must not empty the table under it.
    Scan(1, 6, BAND_24G);
    Scan(2, 36, BAND_5G);
    MlmeScanTableHold(A());  // the merge's hold
    std::atomic<bool> done{false};
    kshim::host::SimThread clearer([&] {
        MlmeClearScanTableBesideMerge(A());
        done = true;
    });
    // 150 tries of 100 us: beyond the merge's own 100, the clear still waits.
    for (int round = 0; round < 150; ++round) {
        ASSERT_TRUE(kshim::host::WaitBlockedAt("sleep")) << "round " << round;
        ASSERT_FALSE(done.load()) << "round " << round;
        ASSERT_EQ(adapter_->ScanTable->EntryCount, 2u) << "round " << round;
        kshim::host::ClockAdvance(1000);
        ASSERT_TRUE(kshim::host::WaitIdle());
    }
    MlmeScanTableRelease(A());  // the merge ends
    kshim::host::ClockAdvance(1000);
    clearer.Join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(adapter_->ScanTable->EntryCount, 0u);
    EXPECT_EQ(adapter_->ScanTable->BssEntry[0].Channel, 0);
    EXPECT_EQ(adapter_->Mlme.RepositBusy, 0);
    // With the flag free the clear takes and gives it back without waiting.
    Scan(3, 11, BAND_24G);
    MlmeClearScanTableBesideMerge(A());
    EXPECT_EQ(adapter_->ScanTable->EntryCount, 0u);
    EXPECT_EQ(adapter_->Mlme.RepositBusy, 0);
}

TEST_F(Reposit, AnUnforcedMergeRunsOnlyWhenAskedOrTheCountsDiffer)
{
    Scan(1, 6, BAND_24G, -50);
    ASSERT_TRUE(Merge(FALSE));
    EXPECT_EQ(T()->RepositCount, 1);
    Scan(1, 6, BAND_24G, -20);  // heard again, stronger: the same entry
    ASSERT_TRUE(Merge(FALSE));
    EXPECT_EQ(T()->RepositEntries[0].Rssi, -50);  // same count: nothing merged
    RepositTableMarkUpdateNeeded(A());  // as a scan or connect request asks
    ASSERT_TRUE(Merge(FALSE));
    EXPECT_EQ(T()->RepositEntries[0].Rssi, -20);
    EXPECT_EQ(T()->RepositUpdateNeeded, 0);
}

TEST_F(Reposit, BandSelectionThreeKeepsOnlySixGigahertzEntries)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BandSelection", 3}}));
    Scan(1, 6, BAND_24G);
    Scan(2, 37, BAND_6G);
    Scan(3, 36, BAND_5G);
    ASSERT_TRUE(Merge());
    ASSERT_EQ(T()->RepositCount, 1);
    EXPECT_EQ(T()->RepositEntries[0].Bssid[5], 2);
}

TEST_F(Reposit, DeleteRemovesTheEntryOfChannelBssidAndSsid)
{
    Scan(1, 6, BAND_24G);
    Scan(2, 6, BAND_24G);
    Scan(3, 6, BAND_24G);
    ASSERT_TRUE(Merge());
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, 2};
    BssRepositTableDeleteEntryEx(A(), bssid, 6, reinterpret_cast<const UCHAR*>("other"), 5);
    EXPECT_EQ(T()->RepositCount, 3);
    BssRepositTableDeleteEntryEx(A(), bssid, 6, reinterpret_cast<const UCHAR*>("home"), 4);
    ASSERT_EQ(T()->RepositCount, 2);
    EXPECT_EQ(T()->RepositEntries[1].Bssid[5], 3);
    EXPECT_EQ(T()->RepositEntries[2].Valid, 0);
}

TEST_F(Reposit, AnotherAccessPointOfTheSsidAndAlgorithmIsAValidRoamTarget)
{
    const UCHAR own[6] = {0x02, 0, 0, 0, 0, 1};
    Connect(own, 1);
    // The SSID and algorithm of the OS's connect request. Written: link up copies the SSID the OS's
    // connect gave the connect control, and the candidate sort the algorithm; this link has neither.
    std::memcpy(port_->CurrentSsid, "home", 4);
    port_->CurrentSsidLen = 4;
    port_->Mlme.AuthAlgorithm = BSS_AUTH_RSNA_PSK;
    EXPECT_FALSE(MlmeChkHasValidRoamAp(A(), port_));  // both tables empty
    Scan(1, 6, BAND_24G);
    Scan(2, 6, BAND_24G, -50, "work");
    ASSERT_TRUE(Merge());
    EXPECT_FALSE(MlmeChkHasValidRoamAp(A(), port_));
    Scan(3, 11, BAND_24G);
    ASSERT_TRUE(Merge());
    EXPECT_TRUE(MlmeChkHasValidRoamAp(A(), port_));
    port_->Mlme.AuthAlgorithm = BSS_AUTH_SAE;
    EXPECT_FALSE(MlmeChkHasValidRoamAp(A(), port_));
}

TEST_F(Reposit, ThePreferredSsidTableNeedsAnSsid)
{
    EXPECT_FALSE(MlmeUpdatePreferSsidTab(A(), TRUE, TRUE));
    // Written: link down keeps the connection's SSID, which only the OS's connect gives it.
    std::memcpy(port_->LastConnectSsid, "home", 4);
    port_->LastConnectSsidLen = 4;
    EXPECT_TRUE(MlmeUpdatePreferSsidTab(A(), TRUE, TRUE));
}

TEST_F(Reposit, RssiAveragesWeighEachSampleOneEighth)
{
    const CHAR expected[] = {-8, -14, -20, -25, -30, -33, -37, -40};
    for (CHAR avg : expected) {
        UpdateRssiSampleAvg(port_, -60, -60, -100);
        EXPECT_EQ(port_->RssiAvg[0], avg);
        EXPECT_EQ(port_->RssiAvg[1], avg);
    }
    EXPECT_EQ(port_->RssiSum[0], -313);
    EXPECT_EQ(port_->RssiAvg[2], 0);  // -100 dBm is outside the range
    UpdateRssiSampleAvg(port_, -19, -99, -20);
    EXPECT_EQ(port_->RssiAvg[0], -40);
    EXPECT_EQ(port_->RssiLastSample[0], -60);
    EXPECT_EQ(port_->RssiLastSample[1], -99);
    EXPECT_EQ(port_->RssiLastSample[2], -20);
    UpdateRssiSampleAvg(nullptr, -60, -60, -60);  // only traced
}

TEST_F(Reposit, TheRssiMonitorAsksForOneScanAfterALargeDrop)
{
    ASSERT_EQ(adapter_->RegistryBlock.RoamingRssiReduce, 30u);
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -40));  // first sample: peak and lowest
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -60));  // above -65
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -70));  // a drop of 30 is not more than 30
    AdapterSetFlagUnlocked(A(), ADAPTER_FLAG_SCANNING);
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -75));  // while scanning the monitor restarts
    EXPECT_EQ(adapter_->RssiPeak, -75);
    AdapterClearFlag(A(), ADAPTER_FLAG_SCANNING, "test");
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -40));
    EXPECT_TRUE(RssiChangeMonitorForScan(A(), -71));
    EXPECT_EQ(adapter_->RssiPeak, 0);
    EXPECT_FALSE(RssiChangeMonitorForScan(A(), -72));  // starts again from zero
}

}  // namespace
}  // namespace bsstest
