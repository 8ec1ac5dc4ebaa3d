// The BSS table: storing and updating entries from beacons and probe responses, the full-table
// rules, the searches and the deletes.
#include <string>

#include "Common/mlme/mlmesync.h"
#include "Common/rlm_domain.h"
#include "bss/bss_fixture.h"
#include "platform/wificx/wificxmain.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"

namespace bsstest {
namespace {

class BssTable : public BssTest {
protected:
    LONG Store(Heard& h) { return BssTableSetEntry(A(), port_, adapter_->ScanTable, h.Input()); }
    // The join request names `h` as the connect attempt's target.
    void Target(Heard& h) { qzl_test::JoinRequest(A(), port_, h.bssid, h.ssid, h.channel, h.band); }
    BSS_ENTRY& At(LONG i) { return adapter_->ScanTable->BssEntry[i]; }
    USHORT Count() const { return adapter_->ScanTable->EntryCount; }

    // Fills the table with 256 entries of RSSI rssiOf(i).
    template <typename F>
    void Fill(F rssiOf)
    {
        for (int i = 0; i < 256; ++i) {  // the table holds 256 entries
            Heard h;
            h.bssid[4] = static_cast<UCHAR>(i >> 8);
            h.bssid[5] = static_cast<UCHAR>(i);
            h.ssid = "n" + std::to_string(i);
            h.rssi = rssiOf(i);
            ASSERT_EQ(Store(h), i);
        }
    }
};

TEST_F(BssTable, ClearingWritesZeroOverCountAndOverflowSlotAndEveryEntry)
{
    // A full table that took the connect attempt's target seven times: the rotation stands at slot 7.
    Fill([](int) { return static_cast<CHAR>(-40); });
    Heard t;
    t.bssid[0] = 0x06;
    t.ssid = "target";
    for (LONG want = 1; want <= 7; ++want) {
        t.bssid[5] = static_cast<UCHAR>(want);
        Target(t);
        ASSERT_EQ(Store(t), want);
    }
    ASSERT_EQ(adapter_->ScanTable->OverflowSlot, 7);
    BssTableInit(adapter_->ScanTable);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(adapter_->ScanTable->OverflowSlot, 0);
    EXPECT_EQ(At(0).Valid, 0);
    BssTableInit(nullptr);  // only traced
}

TEST_F(BssTable, NewBssesAreAppendedAndAnUpdateRewritesTheSameEntry)
{
    Heard a;
    Heard b;
    b.bssid[5] = 2;
    EXPECT_EQ(Store(a), 0);
    EXPECT_EQ(Store(b), 1);
    a.channel = 11;  // same side of channel 14
    a.rssi = -40;
    EXPECT_EQ(Store(a), 0);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(At(0).Channel, 11);
    EXPECT_EQ(At(0).Rssi, -40);
    EXPECT_EQ(At(0).Valid, 1);
    EXPECT_EQ(At(0).Privacy, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(At(0).Ssid), At(0).SsidLen), "home");
}

TEST_F(BssTable, ABssidOnChannelSixAndOnChannelThirtySixGivesTwoEntries)
{
    Heard h;
    EXPECT_EQ(Store(h), 0);
    h.channel = 36;
    h.band = BAND_5G;
    EXPECT_EQ(Store(h), 1);
    EXPECT_EQ(BssTableFindBssidOnBand(adapter_->ScanTable, h.bssid, 1), 0);
    EXPECT_EQ(BssTableFindBssidOnBand(adapter_->ScanTable, h.bssid, 149), 1);
    EXPECT_EQ(BssTableFindBssidInBand(A(), port_, adapter_->ScanTable, BAND_5G, h.bssid), 1);
}

TEST_F(BssTable, AHiddenSsidNeverErasesAKnownOne)
{
    Heard h;
    Store(h);
    for (std::string hidden : {std::string(), std::string(5, '\0')}) {
        Heard b;
        b.ssid = hidden;
        EXPECT_EQ(Store(b), 0);
        EXPECT_EQ(At(0).SsidLen, 4);
        EXPECT_EQ(std::memcmp(At(0).Ssid, "home", 4), 0);
    }
    EXPECT_EQ(Count(), 1);
}

TEST_F(BssTable, ASixGigahertzProbeResponseWithoutSsidLeavesTheEntryUntouched)
{
    Heard h;
    h.channel = 37;
    h.band = BAND_6G;
    h.rssi = -60;
    Store(h);
    Heard p = h;
    p.ssid.clear();
    p.beacon = false;
    p.rssi = -30;
    EXPECT_EQ(Store(p), 0);
    EXPECT_EQ(At(0).Rssi, -60);
    EXPECT_EQ(At(0).ProbeRspFrameLen, 0);
    // A beacon without SSID does update it.
    Heard b = p;
    b.beacon = true;
    Store(b);
    EXPECT_EQ(At(0).Rssi, -30);
    EXPECT_EQ(At(0).SsidLen, 4);
}

TEST_F(BssTable, RssiIsRefreshedOnlyWithTheUpdateFlagOrWhenUnset)
{
    Heard h;
    h.rssiUpdate = 0;
    Store(h);
    EXPECT_EQ(At(0).Rssi, -50);  // unset before
    h.rssi = -70;
    Store(h);
    EXPECT_EQ(At(0).Rssi, -50);
    h.rssiUpdate = 1;
    Store(h);
    EXPECT_EQ(At(0).Rssi, -70);
}

TEST_F(BssTable, AFullTableGivesTheConnectTargetRotatingSlots)
{
    Fill([](int) { return static_cast<CHAR>(-40); });
    Heard t;
    t.bssid[0] = 0x06;
    t.ssid = "target";
    Target(t);
    for (LONG want : {1, 2, 3}) {
        EXPECT_EQ(Store(t), want);
        t.bssid[5]++;
        Target(t);
    }
    for (LONG want = 4; want <= 255; ++want) {  // the rotation runs on to the table's last slot
        t.bssid[4] = static_cast<UCHAR>(want >> 8);
        t.bssid[5] = static_cast<UCHAR>(want);
        Target(t);
        ASSERT_EQ(Store(t), want);
    }
    ASSERT_EQ(adapter_->ScanTable->OverflowSlot, 255);
    t.bssid[3]++;
    Target(t);
    EXPECT_EQ(Store(t), 0);  // wraps after 255
    EXPECT_EQ(Count(), 256);
    // Once connected the target is only an ordinary frame.
    const UCHAR ap[6] = {0x02, 0x77, 0, 0, 0, 1};
    Connect(ap, 1);
    t.bssid[5]++;
    Target(t);
    t.rssi = -50;  // no stronger than the targets stored at -50
    EXPECT_EQ(Store(t), BSS_NOT_FOUND);
}

// A member of an ad hoc network is linked too (connected bit 0x80, the ad hoc link's bit 1, not the
// infrastructure link's bit 0): a frame of the network it joined is an ordinary frame in a full table.
TEST_F(BssTable, AFullTableGivesAnAdhocMembersNetworkNoRotatingSlot)
{
    // "NetworkType" 2 through the configuration read, the OS's creation of the station port (its peer
    // entry), the join request for the network and a member's beacon heard while joining.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
    ASSERT_EQ(MlmeSyncInitMacTabPool(A()), STATUS_SUCCESS);
    ASSERT_EQ(QZCxCreatePort(A(), 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
    Heard t;
    t.bssid[0] = 0x32;
    t.ssid = "adhocnet";
    Target(t);
    ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(A(), port_, t.bssid, t.ssid, t.channel));
    ASSERT_EQ(ReadOnce(port_->ConnectionFlags) & 0x83u, 0x82u);
    // A later scan's table, filled by other networks.
    BssTableInit(adapter_->ScanTable);
    Fill([](int) { return static_cast<CHAR>(-40); });
    t.rssi = -40;  // no stronger than the entries stored
    EXPECT_EQ(Store(t), BSS_NOT_FOUND);
    EXPECT_EQ(adapter_->ScanTable->OverflowSlot, 0);
    t.rssi = -30;  // stronger: it takes the weakest entry's place, the first one
    EXPECT_EQ(Store(t), 0);
}

TEST_F(BssTable, AFullTableReplacesTheWeakestOnlyForAStrictlyStrongerFrame)
{
    Fill([](int i) { return static_cast<CHAR>(i == 10 || i == 20 ? -90 : -50); });
    Heard h;
    h.bssid[0] = 0x0A;
    h.rssi = -90;
    EXPECT_EQ(Store(h), BSS_NOT_FOUND);  // equal is not stronger
    h.rssi = -89;
    EXPECT_EQ(Store(h), 10);  // ties keep the earlier entry
    EXPECT_EQ(At(10).Rssi, -89);
    EXPECT_EQ(std::memcmp(At(10).Bssid, h.bssid, 6), 0);
}

TEST_F(BssTable, AFullTableOfNonNegativeRssiTakesNothing)
{
    Fill([](int) { return static_cast<CHAR>(0); });
    Heard h;
    h.bssid[0] = 0x0A;
    h.rssi = 10;
    EXPECT_EQ(Store(h), BSS_NOT_FOUND);
}

TEST_F(BssTable, HtOperationGivesTheCentreChannel)
{
    struct Case {
        UCHAR control;
        UCHAR offset;
        bool width40;
        UCHAR phyMode;
        UCHAR central;
    } cases[] = {
        {13, 3, true, PHY_11ABGN_MIXED, 11},  // control 13 forces 11
        {12, 3, true, PHY_11ABGN_MIXED, 10},
        {6, 3, true, PHY_11ABGN_MIXED, 4},
        {6, 1, true, PHY_11ABGN_MIXED, 8},
        {6, 1, false, PHY_11ABGN_MIXED, 6},
        {6, 1, true, PHY_11G, 6},  // no HT on the port: centre stays the channel
    };
    for (const Case& c : cases) {
        BssTableInit(adapter_->ScanTable);
        SetPhyMode(c.phyMode);
        Heard h;
        h.channel = 6;
        h.htCapLen = 26;
        h.htOpLen = 22;
        h.htCap[0] = c.width40 ? 0x02 : 0;
        h.htOp[0] = c.control;
        h.htOp[1] = c.offset;
        Store(h);
        EXPECT_EQ(At(0).CentralChannel, c.central) << int(c.control) << "/" << int(c.offset);
        EXPECT_EQ(At(0).HtCapabilityLen, c.phyMode == PHY_11G ? 0 : 26);
    }
}

TEST_F(BssTable, TheElementBlockIsReplacedOnlyByALongerOne)
{
    Heard h;
    h.varIes = Cat({SsidIe("home"), Ie(1, {0x82, 0x84})});
    Store(h);
    EXPECT_EQ(At(0).VarIeLen, h.varIes.size());
    Heard shorter;
    shorter.varIes = SsidIe("home");
    Store(shorter);
    EXPECT_EQ(At(0).VarIeLen, h.varIes.size());
    // During WPS any nonempty block replaces it. Written: no routine sets the port's WPS mode (the WPS
    // machine only clears it), so this branch of the table update is reached by hand only.
    port_->WpsMode = 1;
    Store(shorter);
    EXPECT_EQ(At(0).VarIeLen, shorter.varIes.size());
}

Bytes WpsIe(const Bytes& attributes)
{
    Bytes body{0x00, 0x50, 0xF2, 0x04};
    body.insert(body.end(), attributes.begin(), attributes.end());
    return IeOf(221, body);
}

TEST_F(BssTable, WpsElementsAreKeptPerFrameKindAndTheirAttributesRead)
{
    Heard b;
    b.beaconWps = WpsIe({0x10, 0x57, 0x00, 0x01, 0x01,               // AP setup locked
                         0x10, 0x12, 0x00, 0x02, 0x04, 0x00,         // device password id
                         0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20,  // version 2
                         0x10, 0x44, 0x00, 0x01, 0x02});
    Store(b);
    EXPECT_EQ(At(0).WpsPresent, 1);
    EXPECT_EQ(At(0).WpsApSetupLocked, 1);
    EXPECT_EQ(At(0).WpsVersion2, 0x20);
    USHORT id = 0;
    std::memcpy(&id, b.beaconWps.data() + 15, 2);
    EXPECT_EQ(At(0).WpsDevicePasswordId, id);

    Heard p;
    p.beacon = false;
    p.probeWps = WpsIe({0x10, 0x44, 0x00, 0x01, 0x02, 0x10, 0x41, 0x00, 0x01, 0x01});
    Store(p);
    Heard later;  // a beacon without WPS leaves both copies alone
    Store(later);
    EXPECT_EQ(At(0).BeaconWpsIeLen, b.beaconWps.size());
    EXPECT_EQ(At(0).ProbeRspWpsIeLen, p.probeWps.size());
    EXPECT_EQ(At(0).WpsPresent, 1);
    EXPECT_EQ(At(0).WpsApSetupLocked, 0);  // cleared by each update, read from the probe copy
}

TEST_F(BssTable, AWpsAttributeLongerThanItsElementEndsTheWalk)
{
    Heard b;
    b.beaconWps = WpsIe({0x10, 0x44, 0x00, 0x01, 0x02, 0x10, 0x57, 0x00, 0x40, 0x01, 0x01, 0x01});
    Store(b);
    EXPECT_EQ(At(0).WpsApSetupLocked, 0);
}

TEST_F(BssTable, StoredLengthsNeverExceedTheirFields)
{
    Heard h;
    Bytes rates(40, 0x82);
    Bytes big(3000, 0xDD);
    // The test's input: what the intake hands the table, with lengths past every field of the entry.
    BSS_ENTRY_INPUT* in = const_cast<BSS_ENTRY_INPUT*>(h.Input());
    in->SupportedRates = rates.data();
    in->SupportedRatesLen = 40;
    in->ExtendedRates = rates.data();
    in->ExtendedRatesLen = 40;
    in->Frame = big.data();
    in->FrameLen = 3000;
    in->VarIes = big.data();
    in->VarIeLen = 3000;
    in->BeaconWpsIe = big.data();
    in->BeaconWpsIeLen = 3000;
    ASSERT_EQ(BssTableSetEntry(A(), port_, adapter_->ScanTable, in), 0);
    // The entry holds 12 bytes of each rate element and 1024 bytes of each element block and frame copy.
    EXPECT_EQ(At(0).SupportedRatesLen, 12);
    EXPECT_EQ(At(0).ExtendedRatesLen, 12);
    EXPECT_EQ(At(0).BeaconFrameLen, 1024);
    EXPECT_EQ(At(0).VarIeLen, 1024);
    EXPECT_EQ(At(0).BeaconWpsIeLen, 1024);
}

TEST_F(BssTable, SearchesBySsidAndBssidWithHiddenNetworks)
{
    Heard a;
    Heard hidden;
    hidden.bssid[5] = 9;
    hidden.ssid = std::string(4, '\0');
    Store(a);
    Store(hidden);
    const BSS_TABLE* t = adapter_->ScanTable;
    EXPECT_EQ(BssTableSearchBySsid(t, reinterpret_cast<const UCHAR*>("home"), 4), 0);
    EXPECT_EQ(BssTableSearchBySsid(t, reinterpret_cast<const UCHAR*>("hom"), 3), BSS_NOT_FOUND);
    Bytes long33(33, 'a');
    EXPECT_EQ(BssTableSearchBySsid(t, long33.data(), 33), BSS_NOT_FOUND);
    EXPECT_EQ(BssSearchWithSsid(t, a.bssid, reinterpret_cast<const UCHAR*>("home"), 4, 1), 0);
    EXPECT_EQ(BssSearchWithSsid(t, a.bssid, reinterpret_cast<const UCHAR*>("home"), 4, 36), BSS_NOT_FOUND);
    // A hidden entry matches any SSID; so does a hidden wanted SSID.
    EXPECT_EQ(BssTableFindBssidSsid(t, hidden.bssid, reinterpret_cast<const UCHAR*>("x"), 1, 6), 1);
    UCHAR zeros[3] = {};
    EXPECT_EQ(BssTableFindBssidSsid(t, a.bssid, zeros, 3, 6), 0);
    EXPECT_EQ(BssTableFindBssidSsid(t, a.bssid, reinterpret_cast<const UCHAR*>("other"), 5, 6), BSS_NOT_FOUND);
    EXPECT_EQ(BssTableSearchByBssid(A(), port_, t, hidden.bssid), 1);
    EXPECT_EQ(BssTableSearch(A(), port_, t, hidden.bssid, 1), 1);
    EXPECT_EQ(BssTableSearch(A(), port_, t, hidden.bssid, 40), BSS_NOT_FOUND);
}

TEST_F(BssTable, DeletesRemoveOneEntryAndCloseTheGap)
{
    Heard h[4];
    for (int i = 0; i < 4; ++i) {
        h[i].bssid[5] = static_cast<UCHAR>(i);
        Store(h[i]);
    }
    Heard dup = h[3];  // same BSSID on 5 GHz
    dup.channel = 36;
    dup.band = BAND_5G;
    Store(dup);
    BssTableDeleteEntry(adapter_->ScanTable, h[1].bssid, 6);
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(At(1).Bssid[5], 2);
    EXPECT_EQ(At(4).Valid, 0);
    BssTableDeleteEntryEx(adapter_->ScanTable, h[3].bssid, 36, reinterpret_cast<const UCHAR*>("nope"), 4);
    EXPECT_EQ(Count(), 4);
    BssTableDeleteEntryEx(adapter_->ScanTable, h[3].bssid, 36, reinterpret_cast<const UCHAR*>("home"), 4);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(At(2).Channel, 6);
}

TEST_F(BssTable, SixGigahertzStandardPowerAction)
{
    UCHAR op[5] = {37, 1u << 3, 0, 0, 0};  // regulatory info 1: standard power
    ULONG action = 99;
    // The fixed standard-power rule ("Country6GSPEn" 2) for the country the configuration gives, "US".
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SP6GDefaultAction", 3}, {"Country6GSPEn", 2}}));
    BSSCheck6GFilterAction(A(), port_, 37, BAND_6G, op, &action);
    EXPECT_EQ(action, 3u);  // no rules: the configured default
    // The domain set-up takes the rule: action 0 on channels 1-185, action 3 on 189-233.
    (void)DomainConfigureDomainInfo(A(), port_);
    ASSERT_EQ(adapter_->SpRulePlan.RecordCount, 4u);
    action = 99;
    BSSCheck6GFilterAction(A(), port_, 13, BAND_6G, op, &action);
    EXPECT_EQ(action, 0u);  // the rule's, not the default
    action = 99;
    BSSCheck6GFilterAction(A(), port_, 193, BAND_6G, op, &action);
    EXPECT_EQ(action, 3u);
    action = 99;
    BSSCheck6GFilterAction(A(), port_, 237, BAND_6G, op, &action);
    EXPECT_EQ(action, 99u);  // no record: left as set
    op[1] = 2u << 3;
    BSSCheck6GFilterAction(A(), port_, 13, BAND_6G, op, &action);
    EXPECT_EQ(action, 0u);
}

TEST_F(BssTable, ApCountsPerChannelOfTheAdapterChannelList)
{
    SetChannels({{1, BAND_24G}, {6, BAND_24G}, {36, BAND_5G}});
    ScanTblApNumInit(A());
    Heard a;
    Heard b;
    b.bssid[5] = 7;
    Store(a);
    Store(b);
    ScanTblApNumOfCh(A());
    EXPECT_EQ(adapter_->ScanApNum.RowCount, 3);
    EXPECT_EQ(adapter_->ScanApNum.Rows[1].Channel, 6);
    EXPECT_EQ(adapter_->ScanApNum.Rows[1].ApCount, 2);
    EXPECT_EQ(adapter_->ScanApNum.Rows[0].ApCount, 0);
}

}  // namespace
}  // namespace bsstest
