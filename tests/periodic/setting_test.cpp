// The firmware setting pushes (customer-configuration items of command 0x70) and the link-parameter
// upkeep: the EDCA record of a port, the protection bytes of its own entry, the 20/40 trigger events.
#include <algorithm>
#include <functional>

#include "Common/fwsettings.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeinfo_rate.h"
#include "Common/mlme/mlmesync.h"
#include "kshim/host/registry.h"
#include "periodic/periodic_fixture.h"
#include "support/join_steps.h"

namespace periodictest {
namespace {

class SettingPush : public PeriodicTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    void SetUp() override
    {
        PeriodicTest::SetUp();
        SetUpChip(fwcmdstest::kSecondGen);
    }
    void TearDown() override
    {
        MlmeSyncFreeIntakeArea(adapter_.get());  // the beacon intake's parse area, as the MLME halt frees it
        PeriodicTest::TearDown();
    }

    // Port 0 associated with `kAp` ("lab" on channel 6) and linked: the configuration read at its
    // defaults ("FWBuildScnChList" 1: every channel is one the firmware may report), the join request,
    // the access point's association response and link up.
    void Link()
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        qzl_test::Associate(adapter_.get(), port0_, kAp);
        ASSERT_NE(port0_->ConnectionFlags & 0x81, 0u);
        ClearSent();
    }

    // A beacon of the linked access point on channel 6 (beacon interval `interval`) with `more`
    // elements after the SSID, rates and channel, taken by the sync machine's idle beacon action.
    void HearBeacon(const Bytes& more, USHORT interval = 100)
    {
        Bytes f(36, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kAp, 6);
        std::memcpy(&f[16], kAp, 6);
        f[32] = static_cast<UCHAR>(interval & 0xFF);
        f[33] = static_cast<UCHAR>(interval >> 8);
        f[34] = 0x01;
        const Bytes elements = {0, 3, 'l', 'a', 'b', 1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, 6};
        f.insert(f.end(), elements.begin(), elements.end());
        f.insert(f.end(), more.begin(), more.end());
        auto elem = qzl_test::PeerBeacon(f, 6);
        qzl_test::MachinesHeld held(adapter_.get());
        MlmeSyncPeerBeacon(adapter_.get(), elem.get());
    }

    static constexpr UCHAR kAp[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00};
};

TEST_F(SettingPush, TheItemLayoutOfTheCustomerConfigurationCommand)
{
    // The linked access point announces a quiet switch to channel 11 (Channel Switch Announcement: mode
    // 1, channel 11, count 5): the switch is under way and transmission stops.
    ASSERT_NO_FATAL_FAILURE(Link());
    HearBeacon({37, 3, 1, 11, 5});
    ASSERT_EQ(adapter_->Mlme.Csa.CsaPending, 1);
    ASSERT_EQ(adapter_->Mlme.Csa.CsaTargetChannel, 11);
    const std::vector<ChipConfigItem> items = ChipConfigs();
    ASSERT_EQ(items.size(), 1u);
    const Bytes& p = items[0].payload;
    ASSERT_EQ(p.size(), 284u);
    const Bytes head = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 68, 0, 3, 11, 1, 0};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 16), head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[16])), "ForceTxStop");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[48])), "1");
    for (size_t i = 16 + 11; i < 48; ++i) {
        EXPECT_EQ(p[i], 0) << i;  // the key zero-filled
    }
    for (size_t i = 49; i < 284; ++i) {
        EXPECT_EQ(p[i], 0) << i;  // the value zero-filled, then 204 zero bytes
    }
    const sim::fw::LegacyCommand c = Legacy().back();
    EXPECT_EQ(c.setQuery, 1);
}

struct PushCase {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> config;  // taken by the configuration read first
    std::function<NTSTATUS(MP_ADAPTER*, MP_PORT*)> push;
    const char* key;
    const char* value;
};

TEST_F(SettingPush, EachPushSendsItsKeyAndValue)
{
    const PushCase cases[] = {
        {"edcca on", {{"EdccaDetectEnable", 1}}, MlmeUpdateEdccaDetectEnableToFw, "EdccaDetectEnable", "1"},
        {"edcca 2", {{"EdccaDetectEnable", 2}}, MlmeUpdateEdccaDetectEnableToFw, "EdccaDetectEnable", "0"},
        {"pcie switch", {{"EnablePcieSwitch", 1}}, MlmeUpdateEnablePcieSwitchToFw, "EnablePcieSwitch", "1"},
        {"pcie switch off", {{"EnablePcieSwitch", 0}}, MlmeUpdateEnablePcieSwitchToFw, "EnablePcieSwitch", "0"},
        {"rekey", {{"DisableGTKRekey", 0}}, MlmeUpdateEnableRekeyOffloadToFw, "EnableRekeyOffload", "1"},
        {"rekey off", {{"DisableGTKRekey", 1}}, MlmeUpdateEnableRekeyOffloadToFw, "EnableRekeyOffload", "0"},
        {"no quiet switch", {}, MlmeUpdateForceTxStopToFw, "ForceTxStop", "0"},
        {"drop front", {}, MlmeUpdateFwlogDropFront, "FwLogSramDropFront", "1"},
        {"semaphore", {}, MlmeUpdateFwlogSemaEn, "FwLogSramSemaEn", "1"},
        {"block", {}, [](MP_ADAPTER* a, MP_PORT* p) { return MlmeUpdateFwlogSramEvtBlcok(a, p, 1); },
         "FwLogSramEvtBlock", "1"},
        {"unblock", {}, [](MP_ADAPTER* a, MP_PORT* p) { return MlmeUpdateFwlogSramEvtBlcok(a, p, 2); },
         "FwLogSramEvtBlock", "0"},
        // "LowPowerEnable" 0 leaves the chip in the driver's ownership, 2 under the firmware's.
        {"full power", {{"LowPowerEnable", 0}}, MlmeUpdateKeepFullPwrToFw, "KeepFullPwr", "1"},
        {"low power", {{"LowPowerEnable", 2}}, MlmeUpdateKeepFullPwrToFw, "KeepFullPwr", "0"},
    };
    for (const PushCase& c : cases) {
        for (const auto& [name, value] : c.config) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->Mlme.Csa.CsaPending, 0) << "no channel switch under way";
        ClearSent();
        // Any port: the item goes for port 0.
        EXPECT_EQ(c.push(adapter_.get(), port0_), STATUS_SUCCESS) << c.name;
        const std::vector<ChipConfigItem> items = ChipConfigs();
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(items[0].key, c.key) << c.name;
        EXPECT_EQ(items[0].value, c.value) << c.name;
    }
}

struct DtimCase {
    USHORT setting;
    bool modernStandby;
    USHORT beacon;
    USHORT dtim;
    const char* value;
};

TEST_F(SettingPush, TheScreenOffDtimWord)
{
    const DtimCase cases[] = {
        {70, true, 100, 1, "69"},   {70, true, 100, 3, "70"},     {70, true, 150, 3, "70"},
        {70, true, 150, 4, "65"},   {70, true, 200, 9, "70"},     {70, true, 300, 9, "70"},
        {0x8003, true, 100, 1, "67"}, {0x8003, false, 150, 4, "67"}, {70, false, 100, 1, "65"},
        {70, true, 100, 0x201, "69"},  // only the low 8 bits of the DTIM period
    };
    ASSERT_NO_FATAL_FAILURE(Link());
    for (const DtimCase& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"DynamicDtimPeriod", c.setting}}));
        ASSERT_EQ(adapter_->RegistryBlock.DynamicDtimPeriod, c.setting);
        SetModernStandby(c.modernStandby);
        // The access point's record as its beacon saves it: the beacon interval and the DTIM period
        // of its traffic indication map.
        HearBeacon({5, 4, 0, static_cast<UCHAR>(c.dtim), 0, 0}, c.beacon);
        ASSERT_EQ(port0_->Mlme.Req.SavedBssEntry.BeaconPeriod, c.beacon);
        ASSERT_EQ(port0_->Mlme.Req.SavedBssEntry.DtimPeriod, c.dtim & 0xFF);
        if (c.dtim > 0xFF) {
            // Written: a period beyond the map's one byte, which no beacon gives, to show that only
            // its low byte counts.
            port0_->Mlme.Req.SavedBssEntry.DtimPeriod = c.dtim;
        }
        ClearSent();
        EXPECT_EQ(MlmeUpdateDynamicDtimToFw(adapter_.get(), port0_), STATUS_SUCCESS);
        const std::vector<ChipConfigItem> items = ChipConfigs();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].key, "ScreenoffDTIMPeriod");
        EXPECT_EQ(items[0].value, c.value) << c.setting << " " << c.beacon << "/" << c.dtim;
    }
}

class ThirdGenPush : public PeriodicTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
};

TEST_F(ThirdGenPush, TheItemGoesAsTheUnifiedCustomerConfiguration)
{
    SetUpChip(fwcmdstest::kThirdGen);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"LowPowerEnable", 2}}));  // the chip under the firmware's ownership
    ASSERT_EQ(adapter_->LowPower.LowPowerMode, 1);
    ClearSent();
    ASSERT_EQ(MlmeUpdateKeepFullPwrToFw(adapter_.get(), port0_), STATUS_SUCCESS);
    const std::vector<sim::fw::UnifiedCommand> sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmdId, 0x0E);
    // The 68-byte item, whole, inside the command: type 3, lengths 11 and 1, key and value.
    Bytes item(68, 0);
    item[0] = 3;
    item[1] = 11;
    item[2] = 1;
    std::memcpy(&item[4], "KeepFullPwr", 11);
    item[36] = '0';
    const Bytes& p = sent[0].payload;
    EXPECT_NE(std::search(p.begin(), p.end(), item.begin(), item.end()), p.end());
    EXPECT_EQ(ChipConfigs().size(), 0u);
}

// ---- EDCA, protection, trigger events ---------------------------------------------------------------------------
class LinkUpkeep : public SettingPush {
protected:
    void SetUp() override
    {
        SettingPush::SetUp();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
    }
    PMAC_TABLE_ENTRY Entry(const UCHAR last, USHORT kind)
    {
        const UCHAR address[6] = {0x02, 0x41, 0x50, 0x00, 0x00, last};
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(adapter_.get(), port0_, address, TRUE);
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            e->Kind = kind;  // written: the row's role kind (the insert gives a station port's entries kind 1)
        }
        return e;
    }
    static EDCA_PARM Edca(UCHAR valid)
    {
        EDCA_PARM e = {};
        e.Valid = valid;
        for (int ac = 0; ac < 4; ++ac) {
            e.Aifsn[ac] = static_cast<UCHAR>(2 + ac);
            e.CwMin[ac] = 4;
            e.CwMax[ac] = 10;
        }
        return e;
    }
};

TEST_F(LinkUpkeep, AnInvalidRecordClearsEveryWmmBitAndSendsNothing)
{
    // Port 0 linked (its infrastructure link bit), then the access point's entry (kind 1) and another.
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_EQ(port0_->ConnectionFlags & 0x101u, 0x1u);
    PMAC_TABLE_ENTRY ap = Entry(1, 1);
    PMAC_TABLE_ENTRY other = Entry(2, 2);
    // Written: client bits the invalid record must clear (bit 0, which a valid record sets on the access
    // point's entry alone) or keep (bit 1, the access point's association's).
    ap->ClientFlags = 0x3;
    other->ClientFlags = 0x1;
    // The access point's valid record: kept, WMM on (bit 8), sent.
    EDCA_PARM valid = Edca(1);
    ASSERT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, &valid, 1), STATUS_SUCCESS);
    ASSERT_EQ(port0_->ConnectionFlags & 0x101u, 0x1u | 0x100u);
    ASSERT_EQ(port0_->Mlme.Edca.Valid, 1);
    ClearSent();
    EDCA_PARM invalid = Edca(0);
    EXPECT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, &invalid, 1), STATUS_SUCCESS);
    EXPECT_EQ(port0_->ConnectionFlags & 0x101u, 0x1u);
    EXPECT_EQ(ap->ClientFlags, 0x2u);
    EXPECT_EQ(other->ClientFlags, 0x0u);
    EXPECT_EQ(port0_->Mlme.Edca.Valid, 0);
    EXPECT_EQ(port0_->Mlme.Edca.Aifsn[3], 0);
    EXPECT_EQ(LegacyCount(0x1D), 0u);
    // No record at all: the same.
    ASSERT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, &valid, 1), STATUS_SUCCESS);
    ASSERT_EQ(port0_->ConnectionFlags & 0x101u, 0x1u | 0x100u);
    ClearSent();
    EXPECT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, nullptr, 1), STATUS_SUCCESS);
    EXPECT_EQ(port0_->ConnectionFlags & 0x101u, 0x1u);
    EXPECT_EQ(LegacyCount(0x1D), 0u);
}

TEST_F(LinkUpkeep, AValidRecordIsKeptAndSentWhereTheRulesAllow)
{
    const EDCA_PARM record = Edca(1);
    // A port without its link up: kept and sent, WMM on.
    EXPECT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, const_cast<EDCA_PARM*>(&record), 1), STATUS_SUCCESS);
    EXPECT_EQ(port0_->ConnectionFlags & 0x100u, 0x100u);
    EXPECT_EQ(port0_->Mlme.Edca.Aifsn[2], 4);
    EXPECT_EQ(LegacyCount(0x1D), 1u);
    // A station with its link up and no access-point entry: nothing kept, nothing sent. The link (join
    // request, association response, link up) inserts no entry for the access point (the connect
    // machine's join confirm does), and its link up keeps the join's record: none.
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_EQ(port0_->ConnectionFlags & 0x1u, 0x1u);
    ASSERT_EQ(MlmeSyncMacTabMatchedRoleType(port0_, MAC_ENTRY_KIND_PEER), nullptr);
    ASSERT_EQ(port0_->Mlme.Edca.Valid, 0);
    EXPECT_NE(AsicSetEdcaParm(adapter_.get(), port0_, const_cast<EDCA_PARM*>(&record), 1), STATUS_SUCCESS);
    EXPECT_EQ(port0_->ConnectionFlags & 0x100u, 0x100u);
    EXPECT_EQ(port0_->Mlme.Edca.Valid, 0);
    EXPECT_EQ(LegacyCount(0x1D), 0u);
    // With the access point's entry (kind 1): its WMM bit is set, the record kept and sent.
    PMAC_TABLE_ENTRY ap = Entry(1, 1);
    EXPECT_EQ(AsicSetEdcaParm(adapter_.get(), port0_, const_cast<EDCA_PARM*>(&record), 1), STATUS_SUCCESS);
    EXPECT_EQ(ap->ClientFlags & 0x1u, 0x1u);
    EXPECT_EQ(port0_->Mlme.Edca.Valid, 1);
    EXPECT_EQ(LegacyCount(0x1D), 1u);
}

TEST_F(LinkUpkeep, TheProtectionBytesOfTheOwnEntry)
{
    PMAC_TABLE_ENTRY own = Entry(1, GetWlanRoleType(port0_));
    // HT operation from the primary channel: octet 1 bit 3 RIFS, octets 2-3 bits 0-1 the HT protection.
    const UCHAR ht[5] = {6, 0x08, 0x03, 0x00, 0x00};
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11BGN_MIXED, 1), STATUS_SUCCESS);
    ASSERT_EQ(port0_->WirelessMode, PHY_11BGN_MIXED);
    ASSERT_EQ(own->ErpProtection, 0);
    AsicUpdateProtect(adapter_.get(), port0_, ht, 0x3C, 0, 1);
    EXPECT_EQ(own->ErpProtection, 0) << "mask 0x3C leaves it";
    EXPECT_EQ(own->HtProtectionMode, 3);
    EXPECT_EQ(own->RifsMode, 1);
    AsicUpdateProtect(adapter_.get(), port0_, ht, 0x3F, 0, 1);
    EXPECT_EQ(own->ErpProtection, 1);
    AsicUpdateProtect(adapter_.get(), port0_, nullptr, 0x3F, 1, 1);
    EXPECT_EQ(own->ErpProtection, 0) << "legacy protection off wins";
    EXPECT_EQ(own->HtProtectionMode, 0);
    EXPECT_EQ(own->RifsMode, 0);
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11G, 1), STATUS_SUCCESS);
    ASSERT_EQ(port0_->WirelessMode, PHY_11G);
    AsicUpdateProtect(adapter_.get(), port0_, ht, 0x02, 0, 1);
    EXPECT_EQ(own->ErpProtection, 0) << "mask 0x02: only bit 0 of the mask turns legacy protection on";
    EXPECT_EQ(own->HtProtectionMode, 0);
    EXPECT_EQ(own->RifsMode, 0);
    EXPECT_EQ(own->ProtectionReserved, 0);
}

TEST_F(LinkUpkeep, TriggerEventsOfNonHtNetworks)
{
    ASSERT_NO_FATAL_FAILURE(Link());
    TRIGGER_EVENT_TABLE& t = port0_->Action.TriggerEvents;
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, 1};
    TriEventTableSetEntry(adapter_.get(), port0_, bssid, nullptr, 0, 81, 6);
    TriEventTableSetEntry(adapter_.get(), port0_, bssid, nullptr, 0, 81, 6);
    EXPECT_EQ(+t.EventCount, 1);
    EXPECT_EQ(t.Events[0].Valid, 1);
    EXPECT_EQ(t.Events[0].OperatingClass, 81);
    EXPECT_EQ(+t.Events[0].Channel, 6);
    for (UCHAR ch = 1; ch <= 40; ++ch) {
        TriEventTableSetEntry(adapter_.get(), port0_, bssid, nullptr, 0, 12, ch);
    }
    EXPECT_EQ(+t.EventCount, 32) << "the 33rd and later are dropped";
    EXPECT_EQ(+t.Events[31].Channel, 31);
    // An HT network: only its 40 MHz intolerance counts, as the port's width transition delay: the
    // access point's beacon carries its Overlapping BSS Scan Parameters (dwell times 20 and 10, width
    // trigger scan interval 300 s, totals 200 and 20, delay factor 15, threshold 25).
    HearBeacon({74, 14, 20, 0, 10, 0, 0x2C, 0x01, 200, 0, 20, 0, 15, 0, 25, 0});
    ASSERT_EQ(+port0_->ObssScanParams.Delay, 4500u);
    ASSERT_EQ(+t.EventCount, 32);
    const UCHAR tolerant[2] = {0xFF, 0xBF};
    const UCHAR intolerant[2] = {0x00, 0x40};
    TriEventTableSetEntry(adapter_.get(), port0_, bssid, tolerant, 26, 81, 1);
    EXPECT_EQ(+t.IntolerantDelay, 0u);
    TriEventTableSetEntry(adapter_.get(), port0_, bssid, intolerant, 26, 81, 1);
    EXPECT_EQ(+t.IntolerantDelay, 4500u);
    EXPECT_EQ(+t.EventCount, 32);
    TriEventTableInit(port0_);
    EXPECT_EQ(+t.EventCount, 0);
    EXPECT_EQ(+t.IntolerantDelay, 0u);
    EXPECT_EQ(t.Events[5].Valid, 0);
}

// The access point's Overlapping BSS Scan Parameters outside their ranges are replaced field by field
// (passive dwell 5..1000 -> 20, active dwell 10..1000 -> 10, trigger interval 10..900 -> 900, passive
// total 200..10000 -> 200, active total 20..10000 -> 20, delay factor 5..100 -> 5, threshold 0..100 ->
// 25); the width transition delay is the interval times the factor, as a 40 MHz intolerant network
// then counts it.
TEST_F(LinkUpkeep, OverlappingBssScanParametersOutOfRangeAreReplaced)
{
    ASSERT_NO_FATAL_FAILURE(Link());
    const struct Row {
        const char* what;
        Bytes body;  // seven little-endian u16 fields
        ULONG passive, active, interval, passiveTotal, activeTotal, factor, threshold, delay;
    } rows[] = {
        {"every field below its range", {4, 0, 9, 0, 5, 0, 199, 0, 19, 0, 4, 0, 0, 0}, 20, 10, 900, 200, 20, 5, 0, 4500},
        {"every field above its range",
         {0xE9, 0x03, 0xE9, 0x03, 0x85, 0x03, 0x11, 0x27, 0x11, 0x27, 101, 0, 101, 0},
         20, 10, 900, 200, 20, 5, 25, 4500},
        {"every field at its upper bound",
         {0xE8, 0x03, 0xE8, 0x03, 0x84, 0x03, 0x10, 0x27, 0x10, 0x27, 100, 0, 100, 0},
         1000, 1000, 900, 10000, 10000, 100, 100, 90000},
        {"interval 5 with factor 7", {5, 0, 10, 0, 5, 0, 200, 0, 20, 0, 7, 0, 25, 0}, 5, 10, 900, 200, 20, 7, 25, 6300},
    };
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, 1};
    const UCHAR intolerant[2] = {0x00, 0x40};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes element = {74, 14};
        element.insert(element.end(), r.body.begin(), r.body.end());
        HearBeacon(element);
        const OBSS_SCAN_PARAMS& p = port0_->ObssScanParams;
        EXPECT_EQ(p.PassiveDwell, r.passive);
        EXPECT_EQ(p.ActiveDwell, r.active);
        EXPECT_EQ(p.TriggerScanInterval, r.interval);
        EXPECT_EQ(p.PassiveTotalPerChannel, r.passiveTotal);
        EXPECT_EQ(p.ActiveTotalPerChannel, r.activeTotal);
        EXPECT_EQ(+p.DelayFactor, r.factor);
        EXPECT_EQ(p.ActivityThreshold, r.threshold);
        TriEventTableInit(port0_);
        TriEventTableSetEntry(adapter_.get(), port0_, bssid, intolerant, 26, 81, 1);
        EXPECT_EQ(+port0_->Action.TriggerEvents.IntolerantDelay, r.delay);
    }
}

// A peer's rates keep only those of the adapter's mode (the four CCK rates in 802.11b), basic marks
// kept; a 40 MHz pair needs both of its 20 MHz channels in the adapter's list.
TEST_F(LinkUpkeep, RatesOfTheModeAndFortyMegahertzPairs)
{
    const struct {
        UCHAR mode;
        std::vector<UCHAR> kept;
    } modes[] = {{PHY_11B, {0x82, 0x84, 0x0B, 0x16}}, {PHY_11BGN_MIXED, {0x82, 0x84, 0x0B, 0x16, 0x0C, 0x12}}};
    for (const auto& m : modes) {
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, m.mode, 1), STATUS_SUCCESS);
        UCHAR rates[8] = {0x82, 0x84, 0x0B, 0x16, 0x0C, 0x12, 0x7F, 0};
        UCHAR count = 7;
        KOVAFilterSupportedRates(adapter_.get(), rates, &count);
        EXPECT_EQ(std::vector<UCHAR>(rates, rates + count), m.kept) << static_cast<int>(m.mode);
    }
    qzl_test::DeviceChannelList(adapter_.get());
    const struct {
        UCHAR centre, primary;
        BOOLEAN pair;
    } pairs[] = {{38, 36, TRUE}, {38, 40, TRUE}, {2, 4, FALSE}, {36, 36, FALSE}, {3, 1, TRUE}, {200, 198, FALSE}};
    for (const auto& p : pairs) {
        EXPECT_EQ(KOVACheck40MhzChannels(adapter_.get(), p.centre, p.primary), p.pair)
            << static_cast<int>(p.centre) << "/" << static_cast<int>(p.primary);
    }
}

}  // namespace
}  // namespace periodictest
