// The regulatory domain: the current country's channel plan copy and channel list, the firmware's
// domain, and the country decisions and per-country rules.
#include "Common/rlm_domain.h"

#include <cstring>

#include "Common/cnm.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm.h"
#include "Common/rlm_domain_plans.h"
#include "hal/common/hal_chip.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Country keys in this code hold the first letter in the high byte, so 'D' (0x44) and 'F' (0x46)
// make 0x4446. WorkingCfg.CountryCode has the opposite byte order and must go through
// DomainCurrentKey before it is compared with a key.
constexpr USHORT kKeyDefault = 0x4446;  // "DF"
constexpr USHORT kKeyMexico = 0x4D58;   // "MX"

// The first empty slot of the plan copy (band 0); CHANNEL_PLAN_SUBBAND_COUNT when all are used.
ULONG FirstEmptySlot(const COUNTRY_CHANNEL_PLAN& plan)
{
    ULONG slot = 0;
    // The slot bound is tested first, so a full plan ends the walk without reading past the array.
    // Used slots are expected to be contiguous, because the first band of 0 ends the count.
    while (slot < CHANNEL_PLAN_SUBBAND_COUNT && plan.Subbands[slot].Band != 0) {
        ++slot;
    }
    return slot;
}

// The 6 GHz plan table of the chip (with "Country6GEn" set); FALSE for a chip without one.
BOOLEAN Chip6gTable(PMP_ADAPTER adapter, DOMAIN_6G_TABLE* table)
{
    // Table A wins if a chip carries both facts. On FALSE the output is left unwritten, so callers
    // must test the result before they use the table.
    if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_6G_PLANS_A)) {
        *table = DOMAIN_6G_TABLE_A;
        return TRUE;
    }
    if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_6G_PLANS_B)) {
        *table = DOMAIN_6G_TABLE_B;
        return TRUE;
    }
    return FALSE;
}

// Both the text pointer and a nonzero length are required. The 6 GHz plans and the per-chip
// standard-power rules are withheld until this holds.
BOOLEAN SixGhzTableLoaded(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(adapter->SkuTables.Text[SKU_SLOT_6G] != nullptr &&
                                adapter->SkuTables.Length[SKU_SLOT_6G] != 0);
}

}  // namespace

// Swaps the stored text order into key order: "US" is stored as 0x5355 ('U' in the low byte) and
// becomes 0x5553, the form the plan tables and rule lists are searched with.
USHORT DomainCurrentKey(PMP_ADAPTER adapter)
{
    const USHORT text = adapter->WorkingCfg.CountryCode;  // first letter in the low byte
    return static_cast<USHORT>(((text & 0xFF) << 8) | (text >> 8));
}

// ================================================================================================
// configuring the domain
// ================================================================================================
NTSTATUS DomainConfigureDomainInfo(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const USHORT key = DomainCurrentKey(adapter);
    // The outcome of this send is only logged. The standard-power rule, the Bluetooth registry
    // value and the power limits are still updated when it fails.
    const NTSTATUS domainStatus = QzCmdSendDomainInfoCmd(adapter, port);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "domain %c%c sent to the firmware: 0x%08X", key >> 8, key & 0xFF,
             static_cast<unsigned>(domainStatus));
    DomainConfigureSPRuleInfo(adapter, key);
    (void)Ndis6CommonSetRegistryCurCountryForBt(adapter, adapter->WorkingCfg.CountryCode);
    // Power limits are resent here only with country roaming enabled and a country other than the
    // default "DF". In that case the caller gets the status of that send.
    if (adapter->RegistryBlock.CountryRoamingEn != 0 && key != kKeyDefault) {
        return QzCmdSendPwrLimitCmd(adapter);
    }
    return STATUS_SUCCESS;
}

// Rebuilds the plan copy and then the lists, in a fixed order. The 2.4/5 GHz plan is laid down
// from slot 0, the 5.9 GHz sub-band is appended to it if enabled, and the 6 GHz sub-bands go
// behind both. The channel list is expanded only from the finished plan. The returned pointer
// refers to adapter storage that the next call overwrites, so it must not be freed.
PCOUNTRY_CHANNEL_PLAN DomainGetDomainInfo(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return nullptr;
    }
    COUNTRY_BLOCK& country = adapter->Country;
    // Band 0 marks a free slot, and the 5.9 and 6 GHz steps append at the first one. A reduced
    // plan writes only the slots it keeps, so leftovers of the previous country would survive
    // without this clearing.
    std::memset(&country.Plan, 0, sizeof(country.Plan));
    const USHORT key = DomainCurrentKey(adapter);
    DomainGetDomainInfo2g5g(adapter, key);
    DomainGetDomainInfo6g(adapter, key);
    country.PlanPtr = &country.Plan;
    // The port serves only for the log line in this call. The list itself comes from the adapter's
    // plan copy.
    DomainBuildChannelList(adapter, adapter->PortList[0]);
    MlmeCreateABChannelList(adapter);
    MlmeCreateAllChannelList(adapter);
    return country.PlanPtr;
}

void DomainGetDomainInfo2g5g(PMP_ADAPTER adapter, USHORT key)
{
    const COUNTRY_CHANNEL_PLAN* plans = DomainPlans2g5g();
    const COUNTRY_CHANNEL_PLAN* plan = DomainFindPlan(plans, DOMAIN_PLAN_2G5G_COUNT, key);
    // A country that no plan lists gets the default plan, so the copy below has a source in every
    // case.
    if (plan == nullptr) {
        plan = &plans[DOMAIN_PLAN_DEFAULT];
    }
    // The check compares the plan's address, not the country, so it swaps the plan for each key
    // that resolves to the US/CA plan, and only when the platform data asks for the alternate.
    if (plan == &plans[DOMAIN_PLAN_US_CA] && adapter->SarRegulatory.AlternatePlan != 0) {
        plan = &plans[DOMAIN_PLAN_US_CA_ALT];
    }
    COUNTRY_CHANNEL_PLAN& copy = adapter->Country.Plan;
    const COUNTRY_PLAN_OVERRIDE* reduction = nullptr;
    // An override removes sub-bands for one country of a shared plan. The first entry with this
    // key is used.
    for (ULONG i = 0; i < plan->OverrideCount && plan->Overrides != nullptr; ++i) {
        if (plan->Overrides[i].CountryKey == key) {
            reduction = &plan->Overrides[i];
            break;
        }
    }
    if (reduction == nullptr) {
        copy = *plan;
    } else {
        copy.CountryKeys = plan->CountryKeys;
        copy.CountryKeyCount = plan->CountryKeyCount;
        copy.OverrideCount = plan->OverrideCount;
        copy.Overrides = plan->Overrides;
        // Kept sub-bands are packed without gaps: if Keep is set for slots 0 and 2 but not 1, they
        // land in slots 0 and 1. A gap would look like the end of the plan to FirstEmptySlot, and
        // later appends would fill it.
        ULONG to = 0;
        for (ULONG slot = 0; slot < CHANNEL_PLAN_SUBBAND_COUNT; ++slot) {
            if (reduction->Keep[slot] != 0) {
                copy.Subbands[to++] = plan->Subbands[slot];
            }
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "country %c%c: channel plan %u%s", key >> 8, key & 0xFF,
             static_cast<unsigned>(plan - plans), reduction != nullptr ? " reduced" : "");
    // This has to follow the copy above, which would otherwise overwrite the appended sub-band.
    if (adapter->RegistryBlock.Country59GEn != 0) {
        DomainGetDomainInfo59g(adapter, key);
    }
}

void DomainGetDomainInfo59g(PMP_ADAPTER adapter, USHORT key)
{
    const UCHAR mode = adapter->RegistryBlock.Country59GEn;
    const COUNTRY_CHANNEL_PLAN* plan = DomainPlan59g(mode);
    if (plan == nullptr || !DomainKeyListed(plan->CountryKeys, plan->CountryKeyCount, key)) {
        return;
    }
    // Mode 1 needs the platform's consent on top of the plan's country list: a chip with the
    // matching fact, a regulatory method, Qzcl[12] equal to 1 and the country's bit in the bitmap
    // starting at Qzcl[13]. Other modes with a plan need only the country list.
    if (mode == 1) {
        const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
        if (!HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_59G_PLATFORM) || !sar.RegulatoryMethodPresent ||
            sar.Qzcl[12] != 1 || !DomainGetBiosCountrySupport(adapter, key, &sar.Qzcl[13])) {
            return;
        }
    }
    COUNTRY_CHANNEL_PLAN& copy = adapter->Country.Plan;
    const ULONG slot = FirstEmptySlot(copy);
    if (slot == CHANNEL_PLAN_SUBBAND_COUNT) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "5.9 GHz sub-band left out: every slot of the plan is used");
        return;
    }
    copy.Subbands[slot] = plan->Subbands[0];
}

void DomainGetDomainInfo6g(PMP_ADAPTER adapter, USHORT key)
{
    ULONG count = 0;
    const COUNTRY_CHANNEL_PLAN* plan = nullptr;
    BOOLEAN allowed = FALSE;
    // With "Country6GEn" at 0 the first-issue table is used, and being listed there is permission
    // enough. Otherwise a loaded 6 GHz power-limit table and a chip-specific plan table are both
    // required first.
    if (adapter->RegistryBlock.Country6GEn == 0) {
        const COUNTRY_CHANNEL_PLAN* plans = DomainPlans6g(DOMAIN_6G_TABLE_FIRST_ISSUE, &count);
        plan = DomainFindPlan(plans, count, key);
        allowed = static_cast<BOOLEAN>(plan != nullptr);
    } else {
        DOMAIN_6G_TABLE table;
        if (!SixGhzTableLoaded(adapter)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG,
                     "6 GHz channels left out: no 6 GHz power-limit table was loaded (its file is missing from the "
                     "firmware container or could not be read)");
            return;
        }
        if (!Chip6gTable(adapter, &table)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "6 GHz channels left out: the chip has no 6 GHz plans of its own");
            return;
        }
        const COUNTRY_CHANNEL_PLAN* plans = DomainPlans6g(table, &count);
        plan = DomainFindPlan(plans, count, key);
        if (plan != nullptr) {
            // A platform with a regulatory method decides for itself. Without one, each listed
            // country is allowed except Mexico.
            allowed = adapter->SarRegulatory.RegulatoryMethodPresent ? DomainGetBios6gSupport(adapter, key)
                                                                     : static_cast<BOOLEAN>(key != kKeyMexico);
        }
    }
    if (!allowed) {
        return;
    }
    COUNTRY_CHANNEL_PLAN& copy = adapter->Country.Plan;
    // Counts the used sub-bands of the source plan, while the next line finds where the copy's
    // free slots begin.
    const ULONG n = FirstEmptySlot(*plan);
    const ULONG first = FirstEmptySlot(copy);
    // The sub-bands go in together or not at all, so a shortage of slots never leaves a partial 6
    // GHz plan.
    if (first + n >= CHANNEL_PLAN_SUBBAND_COUNT) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "6 GHz sub-bands left out: %u used slots and %u more", static_cast<unsigned>(first),
                 static_cast<unsigned>(n));
        return;
    }
    for (ULONG i = 0; i < n; ++i) {
        copy.Subbands[first + i] = plan->Subbands[i];
    }
}

void DomainBuildChannelList(PMP_ADAPTER adapter, PMP_PORT port)
{
    COUNTRY_BLOCK& country = adapter->Country;
    std::memset(country.ChannelList, 0, sizeof(country.ChannelList));
    const BOOLEAN sixGhz = heRlmIs6GUsable(adapter);
    ULONG count = 0;
    BOOLEAN full = FALSE;
    for (ULONG slot = 0; slot < CHANNEL_PLAN_SUBBAND_COUNT && !full; ++slot) {
        const CHANNEL_PLAN_SUBBAND& run = country.Plan.Subbands[slot];
        // Empty slots and unknown bands are skipped rather than ending the walk, and 6 GHz runs
        // stay out while heRlmIs6GUsable says no. The plan copy keeps those runs, so a rebuild can
        // bring them in later.
        if (run.Band == 0 || run.Band > BAND_6G || (run.Band == BAND_6G && !sixGhz)) {
            continue;
        }
        for (ULONG j = 0; j < run.ChannelCount; ++j) {
            // Checked before each write, so the array cannot overflow. The flag also ends the
            // outer loop, since the break leaves only the inner one.
            if (count == DOMAIN_CHANNEL_MAX) {
                full = TRUE;  // the list holds 118 channels; the rest of the plan stays out
                break;
            }
            DOMAIN_CHANNEL_ENTRY& entry = country.ChannelList[count++];
            // Expands a run into channel numbers: first channel 36 with spacing 4 and a count of 4
            // gives 36, 40, 44 and 48.
            entry.Channel = static_cast<UCHAR>(run.FirstChannel + j * run.ChannelSpacing);
            entry.Band = run.Band;
            entry.Mark = 0;
            entry.Flags = run.Flags;
        }
    }
    country.ChannelListCount = static_cast<UCHAR>(count);
    DBGPRINT(full ? TRACE_LEVEL_WARNING : TRACE_LEVEL_INFORMATION, DBG_CONFIG, "port %u: channel list of %u channels%s",
             port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u, static_cast<unsigned>(count),
             full ? " (cut at the list's size)" : "");
}

ULONG DomainGetChannelCountByBand(PMP_ADAPTER adapter, ULONG selector)
{
    // Selectors 1, 2 and 5 stand for 2.4, 5 and 6 GHz. Any other selector maps to band 0 and
    // returns 0 channels.
    const ULONG band = selector == 1 ? BAND_24G : selector == 2 ? BAND_5G : selector == 5 ? BAND_6G : 0;
    if (band == 0) {
        return 0;
    }
    ULONG count = 0;
    const ULONG entries =
        adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    for (ULONG i = 0; i < entries; ++i) {
        if (adapter->Country.ChannelList[i].Band == band) {
            ++count;
        }
    }
    return count;
}

void DomainGet6gCountryList(PMP_ADAPTER adapter, PDOMAIN_6G_COUNTRY_ANSWER answer)
{
    DOMAIN_6G_TABLE table;
    if (adapter == nullptr || answer == nullptr || !Chip6gTable(adapter, &table)) {
        return;
    }
    ULONG count = 0;
    const COUNTRY_CHANNEL_PLAN* plans = DomainPlans6g(table, &count);
    // Selector 0 lists the countries of plans 0 and 1, any other value those of plans 2 and 3. The
    // loop also stops at the table's end if it has fewer plans.
    const ULONG firstPlan = answer->Selector == 0 ? 0 : 2;
    for (ULONG p = firstPlan; p < firstPlan + 2 && p < count; ++p) {
        for (ULONG k = 0; k < plans[p].CountryKeyCount; ++k) {
            // Entries are appended at answer->Count, which is not reset here, so the caller must
            // set it beforehand. When the list is full, the countries already written stay valid.
            if (answer->Count >= DOMAIN_6G_COUNTRY_MAX) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "6 GHz country list full at %u", DOMAIN_6G_COUNTRY_MAX);
                return;
            }
            const USHORT key = plans[p].CountryKeys[k];
            answer->Countries[answer->Count][0] = static_cast<UCHAR>(key >> 8);
            answer->Countries[answer->Count][1] = static_cast<UCHAR>(key & 0xFF);
            ++answer->Count;
        }
    }
}

// ================================================================================================
// platform permissions and the standard-power rule
// ================================================================================================
namespace {

// Group 1 of the platform bitmap: one bit each, from bit 2 in this order.
constexpr char kGroup1[] = "AR AU AZ BY BO BR CA CL CN ID JP MY MX ME MA NZ NG PH RU RS SG KR TW TH UA GB US VN KH PY";
// Group 2 (bit 1) and group 3 (bit 0).
constexpr char kGroup2[] = "AD AT BE BG CY CZ DK EE FI FR DE GR HU IS IE IT LV LI LT LU MT MC NL NO PL PT SK SE ES SI CH HR RO";
// KeyPosition steps three characters at a time, so each piece of this text except the last must
// end in a space to keep the codes aligned. HR also stands in group 2, which is searched earlier,
// so its entry here is not reached.
constexpr char kGroup3[] =
    "AG AW BH BB BZ BM VG CW DO EG FJ GH GD IN JM JO KW LA MN NP OM PK PE SA SN ZA LK KN LC VC SR UY DZ AO AM BS BJ BW BF BI "
    "CM CV KY CF TD KM CR DJ EC GQ SZ ET GA GM GN GW GY HT HN IQ IL CI KG LB LS LR MG MW ML MR MD MZ NI NE PA PG QA CG WS SB "
    "SL SO SY TJ TZ TG TT TN TM AE UG UZ VU VE YE ZW AF AL BD BT CO HR SV ER GF GE GI GU GT HK KZ KE KI MK MV MH MQ MU FM NA "
    "NR PW PR RW SM TV VI MO AS AI IO CX CC CK CU TL FK TF VA IR JE YT MM NC NU NF KP MP PN RE MF PM ST VA WF EH";

// The position of the key in a space-separated country text; -1 when it is not there.
LONG KeyPosition(const char* text, ULONG length, USHORT key)
{
    // Each code takes two letters and a space, so the index divided by 3 is its position: in "AR
    // AU AZ", AZ starts at 6 and has position 2. Order matters in group 1, where the position
    // selects the bit.
    for (ULONG i = 0; i + 1 < length; i += 3) {
        if (static_cast<UCHAR>(text[i]) == (key >> 8) && static_cast<UCHAR>(text[i + 1]) == (key & 0xFF)) {
            return static_cast<LONG>(i / 3);
        }
    }
    return -1;
}

// Bit 0 is the most significant bit of the first byte, the reverse of RlmGetBit. Bit 12 is
// therefore mask 0x08 of byte 1.
BOOLEAN BitmapBit(const UCHAR* bitmap, ULONG bit) { return static_cast<BOOLEAN>((bitmap[bit / 8] >> (7 - bit % 8)) & 1); }

// The fixed standard-power rule (mode 2): TW, US and CA refuse standard power on 189-233.
constexpr USHORT kFixedRuleKeys[] = {0x5457, 0x5553, 0x4341};
// A run reads as operating class, band, spacing, first channel and count, followed by its action.
// The last one starts at 189 and has 12 channels 4 apart, so it ends at 189 + 11 * 4 = 233.
constexpr SP_RULE_COUNTRY_PLAN kFixedRule = {kFixedRuleKeys,
                                             3,
                                             0,
                                             nullptr,
                                             {{{131, 3, 4, 1, 24, 0, 0}, 0},
                                              {{131, 3, 4, 97, 6, 0, 0}, 0},
                                              {{131, 3, 4, 121, 17, 0, 0}, 0},
                                              {{131, 3, 4, 189, 12, 0, 0}, 3}}};

// The adapter's rule becomes a copy of `source`; every action 3 when the platform refuses standard power.
void CopyRule(SP_RULE_PLAN& rule, const SP_RULE_COUNTRY_PLAN& source, BOOLEAN refuseAll)
{
    ULONG used = 0;
    for (ULONG i = 0; i < SP_RULE_RUN_COUNT && i < SP_RULE_MAX; ++i) {
        const SP_RULE_RUN& run = source.Runs[i];
        SP_RULE_RECORD& record = rule.Records[i];
        record.Reserved0 = run.Run.OperatingClass;
        record.Band = run.Run.Band;
        record.ChannelCount = run.Run.ChannelCount;
        record.FirstChannel = run.Run.FirstChannel;
        record.ChannelSpacing = run.Run.ChannelSpacing;
        record.PowerMode = refuseAll ? 3 : run.Action;
        if (run.Run.Band != 0) {
            // Tracks the last run in use, so an empty run between used ones is still counted and
            // records keep the positions of their runs.
            used = i + 1;
        }
    }
    // A copied rule has at least one record, which tells it apart from the zeroed plan of a
    // country without a rule.
    rule.RecordCount = used != 0 ? used : 1;
}

}  // namespace

BOOLEAN DomainGetBiosCountrySupport(PMP_ADAPTER adapter, USHORT key, const UCHAR* bitmap)
{
    UNREFERENCED_PARAMETER(adapter);
    if (bitmap == nullptr) {
        return FALSE;
    }
    // For group 1 the bit is the position plus 2, as bits 0 and 1 belong to the other groups: US
    // is at position 26, so bit 28, which is mask 0x08 of byte 3. The 30 codes reach bit 31, so
    // the bitmap must have 4 readable bytes.
    LONG position = KeyPosition(kGroup1, sizeof(kGroup1) - 1, key);
    if (position >= 0) {
        return BitmapBit(bitmap, static_cast<ULONG>(position) + 2);
    }
    if (KeyPosition(kGroup2, sizeof(kGroup2) - 1, key) >= 0) {
        return BitmapBit(bitmap, 1);
    }
    if (KeyPosition(kGroup3, sizeof(kGroup3) - 1, key) >= 0) {
        return BitmapBit(bitmap, 0);
    }
    return FALSE;
}

BOOLEAN DomainGetBios6gSupport(PMP_ADAPTER adapter, USHORT key)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Value 1 consults the country bitmap that starts at Qzcl[6], and value 2 permits every
    // country. Anything else refuses, so an unset table gives no 6 GHz permission.
    switch (sar.Qzcl[5]) {
    case 1:
        return DomainGetBiosCountrySupport(adapter, key, &sar.Qzcl[6]);
    case 2:
        return TRUE;
    default:
        return FALSE;
    }
}

void DomainConfigureSPRuleInfo(PMP_ADAPTER adapter, USHORT key)
{
    SP_RULE_PLAN& rule = adapter->SpRulePlan;
    // Cleared before any decision, so that a country without a rule, a missing table or a disabled
    // setting leaves zero records instead of the previous country's rule.
    std::memset(&rule, 0, sizeof(rule));
    switch (adapter->RegistryBlock.Country6GSPEn) {
    case 2:
        if (DomainKeyListed(kFixedRule.CountryKeys, kFixedRule.CountryKeyCount, key)) {
            CopyRule(rule, kFixedRule, FALSE);
        }
        return;
    case 1: {
        const auto* rules = static_cast<const SP_RULE_COUNTRY_PLAN*>(adapter->HalInfo.SpRuleTable);
        if (!SixGhzTableLoaded(adapter) || rules == nullptr || adapter->HalInfo.SpRuleCount == 0) {
            return;
        }
        for (ULONG i = 0; i < adapter->HalInfo.SpRuleCount; ++i) {
            if (DomainKeyListed(rules[i].CountryKeys, rules[i].CountryKeyCount, key)) {
                // The country's runs are kept even when standard power is not supported. CopyRule
                // then gives each record power mode 3 in place of the run's own action.
                CopyRule(rule, rules[i], static_cast<BOOLEAN>(!StandardPowerSupportOrNot(adapter, key)));
                return;
            }
        }
        return;
    }
    default:
        return;
    }
}

// ================================================================================================
// country decisions
// ================================================================================================
namespace {

// Both bytes of a country in text order (first letter in the low byte) are upper-case ASCII letters.
bool CountryLetters(USHORT text)
{
    const UCHAR first = static_cast<UCHAR>(text & 0xFF);
    const UCHAR second = static_cast<UCHAR>(text >> 8);
    return first >= 'A' && first <= 'Z' && second >= 'A' && second <= 'Z';
}

}  // namespace

void DomainCountryDecisionByBcn(PMP_ADAPTER adapter, PUSHORT countryCode)
{
    constexpr ULONG kMaxCountries = 20;
    USHORT countries[kMaxCountries] = {};
    ULONG votes[kMaxCountries] = {};
    ULONG seen = 0;
    *countryCode = 0;
    // Without an adapter or scan table the answer stays 0, which means no decision. A decided
    // country is returned in text order, with the first letter in the low byte, unlike the keys
    // used elsewhere.
    const PBSS_TABLE table = adapter != nullptr ? adapter->ScanTable : nullptr;
    if (table == nullptr) {
        return;
    }
    static const UCHAR kNoBssid[6] = {};
    const ULONG count = table->EntryCount <= MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& entry = table->BssEntry[i];
        // Entries with an all-zero BSSID or without a country string carry no vote.
        if (std::memcmp(entry.Bssid, kNoBssid, sizeof(kNoBssid)) == 0 || entry.CountryString == 0) {
            continue;
        }
        // A country is two upper-case letters: any other two bytes of a heard country element (digits,
        // lower case, control bytes) name no country and would select plans and power-limit sections
        // of none, so they take no part in the vote.
        if (!CountryLetters(entry.CountryString)) {
            continue;
        }
        // Only the first 20 distinct countries are counted; the walk ends at the next country heard.
        if (seen == kMaxCountries) {
            break;
        }
        // Looks for the country among those already counted. If it is new, k equals seen, which is
        // the slot it is then stored in, so the vote below lands correctly in both cases.
        ULONG k = 0;
        while (k < seen && countries[k] != entry.CountryString) {
            ++k;
        }
        if (k == seen) {
            countries[seen++] = entry.CountryString;
        }
        ++votes[k];
    }
    if (seen == 0) {
        return;
    }
    ULONG winner = 0;
    for (ULONG k = 1; k < seen; ++k) {
        if (votes[k] > votes[winner]) {
            winner = k;  // a tie keeps the country counted first
        }
    }
    // A single vote for the only country heard is accepted even when "CountryDecisionNum" asks for
    // more. With two countries heard, the winner has to reach that number.
    const bool lone = seen == 1 && votes[0] == 1;
    if (votes[winner] < adapter->RegistryBlock.CountryDecisionNum && !lone) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "country vote: %u votes, %u needed: no decision",
                 static_cast<unsigned>(votes[winner]), static_cast<unsigned>(adapter->RegistryBlock.CountryDecisionNum));
        return;
    }
    *countryCode = countries[winner];
}

UCHAR IsCountryEhtEnable(PMP_ADAPTER adapter, USHORT key)
{
    const auto* records = static_cast<const EHT_COUNTRY_RECORD*>(adapter->HalInfo.EhtCountryTable);
    // The table ends at a record without keys. The first record listing the country decides, and a
    // country in none of them gets 0, as does a missing table.
    for (; records != nullptr && records->Keys != nullptr; ++records) {
        if (DomainKeyListed(records->Keys, records->KeyCount, key)) {
            return records->Allowed;
        }
    }
    return 0;
}

BOOLEAN DomainCountrySupport80211be(PMP_PORT port)
{
    const PMP_ADAPTER adapter = port->Adapter;
    const USHORT key = DomainCurrentKey(adapter);
    BOOLEAN allowed = IsCountryEhtEnable(adapter, key) != 0 ? TRUE : FALSE;
    // The rest can only withdraw the permission, never grant it. It applies to the United States
    // on 5 GHz while "DfsWifi7Enable" is 0.
    if (adapter->RegistryBlock.DfsWifi7Enable == 0 && key == 0x5553 && port->Channel.Band == BAND_5G) {
        const UCHAR channel = port->Channel.PrimaryChannel;
        // Primary channels 50 to 64 and 100 to 144 are refused at any width. For 36 to 48 the next
        // branch refuses only if the link's channel width value is 2 and the port's maximum for
        // the band is at least 2, so channel 149 passes both tests.
        if ((channel >= 50 && channel <= 64) || (channel >= 100 && channel <= 144)) {
            allowed = FALSE;
        } else if (channel >= 36 && channel <= 48 && adapter->Rlm.Link.LinkChannel.ChannelWidth == 2 &&
                   cnmGetMaxBwByBand(adapter, port, BAND_5G) >= 2) {
            allowed = FALSE;
        }
    }
    return allowed;
}
