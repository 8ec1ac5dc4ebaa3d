// The power-limit files: loading (firmware container or file system), deciphering, and parsing one
// country's section into a per-channel limit table.
#include "Common/rlm_sku.h"

#include <cstring>

#include "Common/rlm_domain.h"
#include "Common/fwsettings.h"
#include "Common/rlm.h"
#include "Common/rlm_power.h"
#include "Common/qzcmd.h"
#include "hal/common/fwfile.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "kshim/irql.h"
#include "kshim/ndis.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// ---- rate groups ------------------------------------------------------------------------------------
struct RateGroup {
    // Both the tag that frames the group in a file and the key under which
    // AFCPowerValuesGetForAMod is asked for the group's power, so a changed name affects both
    // lookups.
    const char* name;
    // The number of values in one channel's row of this group, and the number of limits the group
    // puts in a command record. It must not exceed SKU_GROUP_BLOCK, the room a table row keeps per
    // group.
    UCHAR count;
    // 1 when a version-1 text has the group. Clearing or setting it renumbers the version-1 groups
    // that follow.
    UCHAR inVersion1;
};
// The position in this list is the group number of a version-0 text, the group number of kCapRows
// and the order of the limits in a command record, so entries cannot be moved freely. The counts
// add up to 449 values for version 0 and, without the five groups marked 0, to 377 for version 1.
constexpr RateGroup kRateGroups[SKU_RATE_GROUP_COUNT] = {
    {"cck", 4, 1},           {"ofdm", 8, 1},        {"ofdm40", 8, 1},         {"ofdm80", 8, 1},
    {"ofdm160", 8, 1},       {"ofdm320", 8, 0},     {"ht20", 8, 1},           {"ht40", 9, 1},
    {"vht20", 12, 1},        {"vht40", 12, 1},      {"vht80", 12, 1},         {"vht160", 12, 1},
    {"ru26", 12, 1},         {"ru52", 12, 1},       {"ru106", 12, 1},         {"ru242", 12, 1},
    {"ru484", 12, 1},        {"ru996", 12, 1},      {"ru996x2", 12, 1},       {"eht26", 16, 1},
    {"eht52", 16, 1},        {"eht106", 16, 1},     {"eht242", 16, 1},        {"eht484", 16, 1},
    {"eht996", 16, 1},       {"eht996x2", 16, 1},   {"eht996x4", 16, 0},      {"eht26_52", 16, 1},
    {"eht26_106", 16, 1},    {"eht484_242", 16, 1}, {"eht996_484", 16, 1},    {"eht996_484_242", 16, 1},
    {"eht996x2_484", 16, 0}, {"eht996x3", 16, 0},   {"eht996x3_484", 16, 0},
};

// ---- chip caps (version 0): [cap band][rate group][value]; rows not listed cap nothing ----------------
constexpr CHAR U = static_cast<CHAR>(SKU_LIMIT_UNSPECIFIED);
constexpr CHAR N = SKU_LIMIT_NONE;
// One capped combination of band and rate group. The group is numbered as in kRateGroups, which is
// the version-0 numbering, and a group with fewer values than the block leaves the tail at N.
struct CapRow {
    UCHAR band;
    UCHAR group;
    CHAR values[SKU_GROUP_BLOCK];
};
constexpr CapRow kCapRows[] = {
    {0, 0, {44, 44, 44, 44, N, N, N, N, N, N, N, N, N, N, N, N}},                   // cck
    {0, 1, {41, 41, 41, 41, 41, 39, 38, 38, N, N, N, N, N, N, N, N}},               // ofdm
    {0, 10, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                      // vht80
    {1, 0, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                       // cck
    {1, 11, {36, 36, 36, 36, 34, 34, 34, 33, 31, 31, 31, 31, N, N, N, N}},          // vht160
    {1, 26, {31, 31, 31, 31, 31, 27, 27, 27, 25, 25, 25, 25, 22, 22, 31, 31}},      // eht996x4
    {2, 6, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                       // ht20
    {2, 7, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                       // ht40
    {2, 8, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                       // vht20
    {2, 9, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                       // vht40
    {2, 10, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                      // vht80
    {2, 11, {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}},                      // vht160
    {2, 19, {37, 37, 37, 37, 37, 32, 32, 32, 31, 31, 31, 31, 25, 25, U, 39}},       // eht26
};

// Looks the cap up by linear search. For example band 1, group 11 (vht160) and value 4 give 34,
// while band 1 with group 12 has no row and gives N.
CHAR ChipCap(ULONG band, ULONG group, ULONG value)
{
    for (const CapRow& row : kCapRows) {
        if (row.band == band && row.group == group) {
            return row.values[value];
        }
    }
    return N;
}

// ---- channel lists of the tables --------------------------------------------------------------------
ULONG Channels24g5g(PUCHAR out)
{
    // Yields 66 channels: 14 + 15 + 15 + 7 + 15. The step of 2 also takes in the numbers between
    // the 20 MHz channels, such as 38 and 42, which name wider channels. The order decides the
    // order of the table rows and of the records sent.
    ULONG n = 0;
    for (UCHAR c = 1; c <= 14; ++c) {
        out[n++] = c;
    }
    for (UCHAR c = 36; c <= 64; c = static_cast<UCHAR>(c + 2)) {
        out[n++] = c;
    }
    for (UCHAR c = 100; c <= 128; c = static_cast<UCHAR>(c + 2)) {
        out[n++] = c;
    }
    for (UCHAR c = 132; c <= 144; c = static_cast<UCHAR>(c + 2)) {
        out[n++] = c;
    }
    for (UCHAR c = 149; c <= 177; c = static_cast<UCHAR>(c + 2)) {
        out[n++] = c;
    }
    return n;
}

// Yields the 109 odd numbers that remain of the 117 from 1 to 233 once the eight excluded ones are
// dropped. skuTableInitTxPwrLimitData compares this count with the caller's row count, so the list
// and SKU_ROWS_6G have to change together.
ULONG Channels6g(PUCHAR out)
{
    ULONG n = 0;
    for (UCHAR c = 1; c <= 233; c = static_cast<UCHAR>(c + 2)) {
        if (c != 31 && c != 63 && c != 95 && c != 127 && c != 159 && c != 191 && c != 223 && c != 231) {
            out[n++] = c;
        }
    }
    return n;
}

// Finds a row by channel number, not by position. The result points into the table's own block and
// is valid until the table is released; null means the channel is not in the table's list.
PSKU_POWER_ROW SkuFindRow(PSKU_POWER_TABLE table, ULONG channel)
{
    for (ULONG i = 0; i < table->RowCount; ++i) {
        if (table->Rows[i].Channel == channel) {
            return &table->Rows[i];
        }
    }
    return nullptr;
}

// ---- text helpers (positions are byte offsets; nothing is read at or past `end`) ----------------------
bool IsSpace(UCHAR c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(UCHAR c) { return c >= '0' && c <= '9'; }

ULONG SkipSpace(const UCHAR* text, ULONG position, ULONG end)
{
    // Line ends count as space here, so this can move on to a later line. The value loop of a
    // channel row has its own narrower skip for that reason.
    while (position < end && IsSpace(text[position])) {
        ++position;
    }
    return position;
}

// The position just past the end of the current line (or `end`).
ULONG NextLine(const UCHAR* text, ULONG position, ULONG end)
{
    while (position < end && text[position] != '\n') {
        ++position;
    }
    // A last line without a line end gives `end`, and the result does not pass it, so callers can
    // subtract it from `end` without wrapping.
    return position < end ? position + 1 : end;
}

ULONG Find(const UCHAR* text, ULONG position, ULONG end, UCHAR c)
{
    while (position < end && text[position] != c) {
        ++position;
    }
    return position;
}

// Requires position <= end, because the subtraction is unsigned and would wrap to a huge length
// otherwise. The length test comes before the compare so that a word cut off by the end is no
// match and is not read past it.
bool Matches(const UCHAR* text, ULONG position, ULONG end, const char* word, ULONG wordLength)
{
    return end - position >= wordLength && std::memcmp(text + position, word, wordLength) == 0;
}

// A '<' immediately followed by the name (compared over the name's length), from `position`.
ULONG FindGroupTag(const UCHAR* text, ULONG position, ULONG end, const char* name, ULONG nameLength)
{
    // The loop's increment steps over a '<' whose name differs; without it Find would return the
    // same position again. As only the name's length is compared, "ofdm" also matches "<ofdm40",
    // so the result depends on where the search starts.
    for (;; ++position) {
        position = Find(text, position, end, '<');
        if (position >= end) {
            return end;
        }
        if (Matches(text, position + 1, end, name, nameLength)) {
            return position;
        }
    }
}

// The version tag: the first '<' of the text followed by "Ver:" and two decimal digits; 0 and 1 are
// taken as read, anything else (and no tag) is 0.
UCHAR TextVersion(const UCHAR* text, ULONG length)
{
    const ULONG at = Find(text, 0, length, '<');
    // A complete tag such as "<Ver:01>" is 8 bytes long. Requiring that many keeps the two digit
    // reads at offsets 5 and 6 inside the text.
    if (at >= length || length - at < 8 || !Matches(text, at + 1, length, "Ver:", 4)) {
        return 0;
    }
    const UCHAR hi = text[at + 5];
    const UCHAR lo = text[at + 6];
    if (!IsDigit(hi) || !IsDigit(lo)) {
        return 0;
    }
    const ULONG version = (hi - '0') * 10u + (lo - '0');
    return version <= 1 ? static_cast<UCHAR>(version) : 0;
}

// The rate groups a version-1 text has, in the table's order: the table is looked up for every value of
// every channel's row, so the version-1 numbering is worked out once, at build time.
struct Version1Groups {
    // Maps a version-1 group number to its place in kRateGroups. Number 4 maps to 4, but number 5
    // maps to 6 (ht20), because ofdm320 at place 5 is not in version 1.
    UCHAR at[SKU_RATE_GROUP_COUNT];
    ULONG count;
};
constexpr Version1Groups MakeVersion1Groups()
{
    Version1Groups v{};
    for (ULONG i = 0; i < SKU_RATE_GROUP_COUNT; ++i) {
        if (kRateGroups[i].inVersion1) {
            v.at[v.count++] = static_cast<UCHAR>(i);
        }
    }
    return v;
}
constexpr Version1Groups kVersion1Groups = MakeVersion1Groups();
static_assert(kVersion1Groups.count == 30, "a version-1 text has 30 rate groups");

// Translates a group number of the given version into its description, with null for a number past
// that version's last group. A table row is indexed by the untranslated number, so filling and
// sending a table must use the same version.
const RateGroup* GroupOfVersion(UCHAR version, ULONG group)
{
    if (version == 0) {
        return group < SKU_RATE_GROUP_COUNT ? &kRateGroups[group] : nullptr;
    }
    return group < kVersion1Groups.count ? &kRateGroups[kVersion1Groups.at[group]] : nullptr;
}

// The limit byte is read as a signed number before the comparison: limit 36 lowers 40 to 36, and
// limit 0xFE counts as -2 and lowers 10 to -2. A limit above the value leaves it as it is.
CHAR SignedMin(CHAR value, UCHAR limit) { return static_cast<CHAR>(limit) < value ? static_cast<CHAR>(limit) : value; }

// The reductions of one parsed value, in their order.
CHAR ReduceLimit(PMP_ADAPTER adapter, UCHAR version, UCHAR chain, ULONG channel, ULONG group, ULONG index,
                 BOOLEAN sixGhzFile, CHAR value)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    const UCHAR ch = static_cast<UCHAR>(channel);
    // Shared by the lookups below, and read only after the lookup that fills it has reported
    // success.
    UCHAR limit = 0;
    // Only SAR mode 1 lowers the value here. A 6 GHz text uses the 6 GHz lookup when the
    // regulatory method is present and falls back to the common lookup otherwise.
    if (sar.ActiveSarMode == 1) {
        const BOOLEAN found = sixGhzFile && sar.RegulatoryMethodPresent ? SarGetSarTablePowerLimit_6G(adapter, ch, chain, &limit)
                                                                        : SarGetSarTablePowerLimit(adapter, ch, chain, &limit);
        if (found) {
            value = SignedMin(value, limit);
        }
    }
    if (sar.QzplValid) {
        // Byte 4 selects how the limits are looked up: 0 by channel, 1 by rate group. Other modes
        // change nothing. A 6 GHz text with the regulatory method present knows only the
        // rate-group form, so mode 0 is passed over there.
        const UCHAR mode = sar.Qzpl[4];
        if (sixGhzFile && sar.RegulatoryMethodPresent) {
            if (mode == 1 && SarGetTxPwrLimitPerGroup(adapter, ch, static_cast<UCHAR>(group), TRUE, &limit)) {
                value = SignedMin(value, limit);
            }
        } else if (mode == 0 && SarGetTxPwrLimitPerCh(adapter, ch, &limit)) {
            value = SignedMin(value, limit);
        } else if (mode == 1 && SarGetTxPwrLimitPerGroup(adapter, ch, static_cast<UCHAR>(group), FALSE, &limit)) {
            value = SignedMin(value, limit);
        }
    }
    // A lower power level never wraps round to "no limit", nor reaches the "not specified" mark.
    const int lowered = r.TxPowerLevel == 1 ? 2 : r.TxPowerLevel == 2 ? 4 : 0;
    if (lowered != 0) {
        // The subtraction is done in int and clamped before it goes back to 8 bits: -126 less 4
        // would be -130 and becomes -127. It comes ahead of the caps below, so those are not
        // lowered themselves: 40 at level 2 becomes 36 and stays 36 under a cap of 38, whereas
        // capping first would give 34.
        const int v = value - lowered;
        value = static_cast<CHAR>(v < -127 ? -127 : v);
    }
    // Restricted to version 0 because kCapRows uses that version's group numbers; a version-1
    // number would pick the cap of another group from 5 upwards.
    if (version == 0 && (r.ChipPowerLimitEnable == 1 || sar.Feature3 != 0)) {
        // Cap band 0 is 2.4 GHz, band 1 is 5 GHz together with the 6 GHz channels below 113, and
        // band 2 is 6 GHz from channel 113 up. The file kind has to be tested first, as channel
        // numbers such as 1 exist in both files.
        const ULONG band = !sixGhzFile ? (channel <= 14 ? 0 : 1) : (channel < 113 ? 1 : 2);
        value = SignedMin(value, static_cast<UCHAR>(ChipCap(band, group, index)));
    }
    // The top byte must be 1 to switch the simulated limit on, and the lower bytes hold the caps
    // for 2.4, 5 and 6 GHz from the lowest up. With 0x01201C18 the caps are 24, 28 and 32.
    if (r.SAR256GSimulate != 0 && (r.SAR256GSimulate >> 24) == 1) {
        const ULONG byte = sixGhzFile ? 2 : channel <= 14 ? 0 : 1;
        const UCHAR cap = static_cast<UCHAR>(r.SAR256GSimulate >> (8 * byte));
        // A zero byte means that the band has no simulated cap, rather than a cap of 0.
        if (cap != 0) {
            value = SignedMin(value, cap);
        }
    }
    // Applies to the one 6 GHz channel the AFC power belongs to. AfcLimit is looked up by
    // skuTableGetTxPwrLimit at the group's opening tag, so this depends on the rows being parsed
    // after that lookup.
    if (r.AFCEnable && adapter->AfcNotApplicable == 0 && sixGhzFile && channel == adapter->AfcChannel) {
        value = SignedMin(value, adapter->SkuTables.AfcLimit);
    }
    return value;
}

}  // namespace

// ================================================================================================
// rate groups and tables
// ================================================================================================
ULONG skuTableRateGroupCount(UCHAR version) { return version == 1 ? kVersion1Groups.count : SKU_RATE_GROUP_COUNT; }

// Gives the name and, when asked, the value count. A group number past the version's last one
// gives a null name and a count of 0, so a caller can size a record without checking the number
// first.
PCSTR skuTableRateGroup(UCHAR version, ULONG group, PULONG valueCount)
{
    const RateGroup* g = GroupOfVersion(version, group);
    if (valueCount != nullptr) {
        *valueCount = g != nullptr ? g->count : 0;
    }
    return g != nullptr ? g->name : nullptr;
}

// Builds an empty table whose rows carry the channel list of the band: 66 rows for band 0, which
// also covers 5 GHz, and 109 for band 3. The caller owns the rows and gives them back with
// skuTableReleaseTxPwrLimitData.
NTSTATUS skuTableInitTxPwrLimitData(PMP_ADAPTER adapter, ULONG rows, UCHAR firstBand, PSKU_POWER_TABLE table)
{
    if (table == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    table->RowCount = 0;
    table->Rows = nullptr;
    // Sized for the longer 6 GHz list, so it holds the 66 channels of the other list as well.
    UCHAR channels[SKU_ROWS_6G];
    ULONG count = 0;
    if (firstBand == 0) {
        count = Channels24g5g(channels);
    } else if (firstBand == 3) {
        count = Channels6g(channels);
    }
    // A first band other than 0 and 3 leaves the count at 0 and is refused here. A row count that
    // differs from the list is refused too, since the fill loop below reads one channel per row.
    if (count == 0 || rows != count) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID block = nullptr;
    const ULONG size = rows * static_cast<ULONG>(sizeof(SKU_POWER_ROW));
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZVSK) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit table of %u rows: no memory", static_cast<unsigned>(rows));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Limits the text does not mention keep this "no limit" value. The fill covers the channel
    // bytes as well, so the channels have to be written after it.
    std::memset(block, SKU_LIMIT_NONE, size);
    table->Rows = static_cast<PSKU_POWER_ROW>(block);
    table->RowCount = rows;
    for (ULONG i = 0; i < rows; ++i) {
        table->Rows[i].Channel = channels[i];
    }
    return STATUS_SUCCESS;
}

// The row count gives the size of the block to free, so it must not change between building and
// releasing. Clearing both fields makes a second call do nothing.
void skuTableReleaseTxPwrLimitData(PSKU_POWER_TABLE table)
{
    if (table != nullptr && table->Rows != nullptr) {
        PlatformFreeMemory(table->Rows, table->RowCount * static_cast<ULONG>(sizeof(SKU_POWER_ROW)));
        table->Rows = nullptr;
        table->RowCount = 0;
    }
}

// ================================================================================================
// sections
// ================================================================================================
ULONG skuTableCountryCodeToU32(const CHAR* characters, ULONG count)
{
    ULONG value = 0;
    if (characters == nullptr) {
        return 0;
    }
    // The first character lands in the lowest byte, so "US" becomes 0x5355 and "US-D" becomes
    // 0x442D5355. Characters after the fourth are ignored.
    for (ULONG i = 0; i < count && i < 4; ++i) {
        value |= static_cast<ULONG>(static_cast<UCHAR>(characters[i])) << (8 * i);
    }
    return value;
}

// Walks the bracketed headers and compares the first four characters of each with the key. On
// success the range runs from the first '<' after the header to the next '[' or the end of the
// text. On failure neither output is written.
BOOLEAN skuTableSearchCountryRegion(ULONG key, const UCHAR* text, ULONG length, PULONG start, PULONG end)
{
    if (text == nullptr || start == nullptr || end == nullptr) {
        return FALSE;
    }
    ULONG position = 0;
    for (;;) {
        const ULONG open = Find(text, position, length, '[');
        if (open >= length) {
            return FALSE;
        }
        const ULONG close = Find(text, open + 1, length, ']');
        if (close >= length) {
            return FALSE;
        }
        const ULONG keyLength = close - open - 1;
        const ULONG found = skuTableCountryCodeToU32(reinterpret_cast<const CHAR*>(text + open + 1), keyLength);
        // An empty "[]" would convert to 0, so it is passed over by its length. Headers that stand
        // together share the tables after them: in "[US-0][CA-0]<cck>" both countries get a range
        // that starts at the same "<cck>".
        if (keyLength != 0 && found == key) {
            *start = Find(text, close + 1, length, '<');
            *end = Find(text, *start, length, '[');
            return TRUE;
        }
        position = close + 1;
    }
}

// Builds the four-character section key from two country letters, a band character and a variant
// character, and tries the configured variant before the general one. A 6 GHz text with type 1 and
// no variant set is searched for "US1D" and then for "US10"; a 2.4/5 GHz text for "US-D" and then
// "US-0".
BOOLEAN skuTableGetTableCountryRange(PMP_ADAPTER adapter, BOOLEAN sixGhzFile, ULONG country, const UCHAR* text,
                                     ULONG length, PULONG start, PULONG end)
{
    UCHAR band = '-';
    if (sixGhzFile) {
        const PMP_PORT port0 = adapter->PortList[0];
        // The access point's own 6 GHz information counts only when the link has it and port 0
        // exists; otherwise the registry default decides.
        const UCHAR type = adapter->Rlm.Link.He6gOpPresent != 0 && port0 != nullptr ? port0->Rlm.SixGhzRegulatoryInfo
                                                                                  : adapter->RegistryBlock.Default6GTxPower;
        // Types 0 to 2 have a character of their own and a larger type is looked up as 0, so the
        // key stays within '0' to '2'.
        band = static_cast<UCHAR>('0' + (type <= 2 ? type : 0));
    }
    const UCHAR variant = adapter->Country.CssCode != 0 ? adapter->Country.CssCode : 'D';
    const ULONG base = (country & 0xFFFF) | (static_cast<ULONG>(band) << 16);
    // With the variant already '0' the first search would be the same as the fallback, so it is
    // left out.
    if (variant != '0' && skuTableSearchCountryRegion(base | (static_cast<ULONG>(variant) << 24), text, length, start, end)) {
        return TRUE;
    }
    return skuTableSearchCountryRegion(base | (static_cast<ULONG>('0') << 24), text, length, start, end);
}

// ================================================================================================
// parsing
// ================================================================================================
BOOLEAN skuTableUpdatePerChannelTxPwrLimit(PMP_ADAPTER adapter, UCHAR version, UCHAR chain, const UCHAR* text,
                                           PULONG position, ULONG end, PSKU_POWER_TABLE table, ULONG group,
                                           BOOLEAN sixGhzFile)
{
    // Reads one line of a group. TRUE means the parser can go on from the new position, also when
    // the line was skipped; FALSE means the text ended inside the row, which makes the caller give
    // up the table.
    ULONG p = SkipSpace(text, *position, end);
    if (end - p < 6) {
        *position = p;
        return FALSE;
    }
    // A row starts with "ch" and exactly three digits, as in "ch036". Other lines are skipped
    // without an error, so foreign lines between the rows do no harm to the parse.
    if (text[p] != 'c' || text[p + 1] != 'h' || !IsDigit(text[p + 2]) || !IsDigit(text[p + 3]) || !IsDigit(text[p + 4])) {
        *position = NextLine(text, p, end);
        return TRUE;
    }
    const ULONG channel = (text[p + 2] - '0') * 100u + (text[p + 3] - '0') * 10u + (text[p + 4] - '0');
    p += 5;
    PSKU_POWER_ROW row = SkuFindRow(table, channel);
    // A channel outside the table's list is skipped as a whole line, because there is no row to
    // hold its values.
    if (row == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "power-limit row of channel %u skipped", static_cast<unsigned>(channel));
        *position = NextLine(text, p, end);
        return TRUE;
    }
    const RateGroup* g = GroupOfVersion(version, group);
    if (g == nullptr) {
        *position = NextLine(text, p, end);
        return TRUE;
    }
    for (ULONG l = 0; l < g->count; ++l) {
        // The line end is left out of the separators on purpose: a row with too few values stays
        // on its own line and does not take up the numbers of the next channel.
        while (p < end && (text[p] == '\t' || text[p] == ' ' || text[p] == ',')) {
            ++p;
        }
        if (p >= end) {
            *position = p;
            return FALSE;
        }
        // An 'x' is stored as "not specified" directly and bypasses the reductions, so no SAR,
        // level or chip cap turns it into a number.
        if (text[p] == 'x') {
            row->Limits[group][l] = static_cast<CHAR>(SKU_LIMIT_UNSPECIFIED);
            ++p;
            continue;
        }
        bool negative = false;
        if (text[p] == '-') {
            negative = true;
            ++p;
        }
        // The digits are gathered in 8 bits, so values are expected to fit a signed byte. A place
        // without a digit reads as 0 and does not advance.
        UCHAR digits = 0;
        while (p < end && IsDigit(text[p])) {
            digits = static_cast<UCHAR>(digits * 10 + (text[p] - '0'));
            ++p;
        }
        // The sign is applied in 8-bit arithmetic: "-5" gives digits 5, then 0xFB, which is -5 as
        // a CHAR.
        const CHAR read = static_cast<CHAR>(negative ? static_cast<UCHAR>(0u - digits) : digits);
        const CHAR value = ReduceLimit(adapter, version, chain, channel, group, l, sixGhzFile, read);
        row->Limits[group][l] = value;
        // This comparison selects one channel for tracing and does not influence the stored limit.
        if (channel == adapter->RegistryBlock.SingleSkuDebugCh) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "channel %u %s[%u]: %d", static_cast<unsigned>(channel), g->name,
                     static_cast<unsigned>(l), static_cast<int>(value));
        }
    }
    *position = p;
    return TRUE;
}

// Parses the section of the working country into a table built by skuTableInitTxPwrLimitData. The
// text version is handed back because the group numbers in the table, and so the later sending,
// depend on it. After a failure the table may be partly filled and still belongs to the caller.
NTSTATUS skuTableGetTxPwrLimit(PMP_ADAPTER adapter, BOOLEAN sixGhzFile, PUCHAR version, PSKU_POWER_TABLE table,
                               UCHAR chain, const UCHAR* text, ULONG length)
{
    if (adapter == nullptr || version == nullptr || table == nullptr || table->Rows == nullptr || text == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *version = TextVersion(text, length);
    // The chip accepts one kind of text, and a text of the other version would place its values
    // under the wrong group numbers, so a mismatch stops before a row is read.
    if (*version != adapter->HalInfo.SkuFileKind) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit text of version %u, the chip takes %u", static_cast<unsigned>(*version),
                 static_cast<unsigned>(adapter->HalInfo.SkuFileKind));
        return STATUS_UNSUCCESSFUL;
    }
    USHORT code = adapter->WorkingCfg.CountryCode;  // first letter in the low byte
    // The country "WW" is looked up under the code "00".
    if (code == ('W' | ('W' << 8))) {
        code = '0' | ('0' << 8);
    }
    ULONG start = 0;
    ULONG end = 0;
    // A country without a section of its own falls back to "00". When the code is "00" already,
    // the second search is skipped as it would fail in the same way.
    if (!skuTableGetTableCountryRange(adapter, sixGhzFile, code, text, length, &start, &end) &&
        (code == ('0' | ('0' << 8)) ||
         !skuTableGetTableCountryRange(adapter, sixGhzFile, '0' | ('0' << 8), text, length, &start, &end))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "no power-limit section for %c%c", code & 0xFF, code >> 8);
        return STATUS_UNSUCCESSFUL;
    }
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    ULONG position = start;
    const ULONG groups = skuTableRateGroupCount(*version);
    // The groups are sought in table order from a position that only moves forward, so the text
    // has to list its groups in that order. An absent group leaves the position alone, and the
    // next one is sought from the same place.
    for (ULONG group = 0; group < groups; ++group) {
        const RateGroup* g = GroupOfVersion(*version, group);
        const ULONG nameLength = static_cast<ULONG>(std::strlen(g->name));
        const ULONG tag = FindGroupTag(text, position, end, g->name, nameLength);
        if (tag >= end) {
            continue;  // the group is absent
        }
        position = NextLine(text, tag, end);
        // Done once per group, ahead of its rows, since the power depends on the group's name;
        // ReduceLimit then applies it to the values of the one AFC channel.
        if (r.AFCEnable && adapter->AfcNotApplicable == 0) {
            (void)AFCPowerValuesGetForAMod(adapter, g->name, &adapter->SkuTables.AfcLimit);
        }
        for (;;) {
            position = SkipSpace(text, position, end);
            // A closing tag takes the name's length plus 3 bytes, as "</cck>" takes 6, so with
            // fewer left there is nothing more to parse. The test also keeps the reads up to
            // offset nameLength + 2 below inside the section.
            if (end - position < nameLength + 3) {
                return STATUS_SUCCESS;  // the section ends here
            }
            if (text[position] == '<') {
                if (text[position + 1] == '/' && Matches(text, position + 2, end, g->name, nameLength) &&
                    text[position + 2 + nameLength] == '>') {
                    position += nameLength + 3;
                    break;
                }
                // Steps over another tag by the length of "<name>". What may remain of it does not
                // look like a channel row and is then skipped with its line. The length test above
                // ensures that the step stays within the section.
                position += nameLength + 2;
                continue;
            }
            if (!skuTableUpdatePerChannelTxPwrLimit(adapter, *version, chain, text, &position, end, table, group, sixGhzFile)) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit row of %s cut off", g->name);
                return STATUS_UNSUCCESSFUL;
            }
        }
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// deciphering
// ================================================================================================
namespace {
// Input of the SHA-1 hash from which the AES key is taken; changing a byte makes existing
// enciphered files unreadable.
constexpr UCHAR kSeed[8] = {'K', 'O', 'R', 'V', 'A', 'L', 'I', 'N'};
// The plain text of an enciphered file's first block. It has 16 characters, exactly one AES block,
// and the comparison leaves out the terminating zero.
constexpr char kMarker[] = "_____Quazel_____";
constexpr ULONG kAesBlock = 16;

ULONG PropertyLength(BCRYPT_HANDLE object, PCWSTR property, NTSTATUS* status)
{
    // Stays 0 when the query fails, so callers have to look at the status as well as at the
    // length.
    ULONG value = 0;
    ULONG written = 0;
    *status = BCryptGetProperty(object, property, reinterpret_cast<PUCHAR>(&value), sizeof(value), &written, 0);
    return value;
}
}  // namespace

// Derives the AES key by hashing the seed with SHA-1 and taking the first 16 of the 20 digest
// bytes. The AES provider must be open already and the context zeroed. On failure the pieces made
// so far stay in the context for ReleaseCryptoResources.
NTSTATUS CreateSymmetricKey_SHA1_Hash(const UCHAR* seed, ULONG seedLength, PSKU_DECRYPT_CONTEXT context)
{
    NTSTATUS status = BCryptOpenAlgorithmProvider(&context->Sha1Algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        context->Sha1Algorithm = nullptr;
        return status;
    }
    NTSTATUS blockStatus;
    const ULONG block = PropertyLength(context->AesAlgorithm, BCRYPT_BLOCK_LENGTH, &blockStatus);
    // A provider that does not report a usable block length is taken to have the AES standard of
    // 16 bytes.
    context->BlockLength = NT_SUCCESS(blockStatus) && block != 0 ? block : kAesBlock;
    context->KeyObjectLength = PropertyLength(context->AesAlgorithm, BCRYPT_OBJECT_LENGTH, &status);
    if (!NT_SUCCESS(status) || context->KeyObjectLength == 0) {
        // A successful query with length 0 still has to be reported as a failure, or the caller
        // would go on without a key.
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    PVOID keyObject = nullptr;
    status = PlatformAllocateMemory(nullptr, &keyObject, context->KeyObjectLength, TAG_ZVSK);
    if (status != STATUS_SUCCESS || keyObject == nullptr) {
        context->KeyObjectLength = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This buffer backs the key handle, so it has to outlive the key; the same holds for the hash
    // object and its handle.
    context->KeyObject = static_cast<PUCHAR>(keyObject);
    context->HashObjectLength = PropertyLength(context->Sha1Algorithm, BCRYPT_OBJECT_LENGTH, &status);
    if (!NT_SUCCESS(status) || context->HashObjectLength == 0) {
        context->HashObjectLength = 0;
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    PVOID hashObject = nullptr;
    status = PlatformAllocateMemory(nullptr, &hashObject, context->HashObjectLength, TAG_ZVSK);
    if (status != STATUS_SUCCESS || hashObject == nullptr) {
        context->HashObjectLength = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->HashObject = static_cast<PUCHAR>(hashObject);
    status = BCryptCreateHash(context->Sha1Algorithm, &context->Hash, context->HashObject, context->HashObjectLength,
                              nullptr, 0, 0);
    if (!NT_SUCCESS(status)) {
        context->Hash = nullptr;
        return status;
    }
    UCHAR digest[20] = {};
    UCHAR seedCopy[sizeof(kSeed)];
    // Cuts a longer seed to the 8 bytes of the local copy. The copy is there because
    // BCryptHashData takes a pointer to non-const data.
    const ULONG seedBytes = seedLength < sizeof(seedCopy) ? seedLength : static_cast<ULONG>(sizeof(seedCopy));
    std::memcpy(seedCopy, seed, seedBytes);
    status = BCryptHashData(context->Hash, seedCopy, seedBytes, 0);
    if (NT_SUCCESS(status)) {
        status = BCryptFinishHash(context->Hash, digest, sizeof(digest), 0);
    }
    if (NT_SUCCESS(status)) {
        status = BCryptGenerateSymmetricKey(context->AesAlgorithm, &context->Key, context->KeyObject,
                                            context->KeyObjectLength, digest, 16, 0);
        if (!NT_SUCCESS(status)) {
            context->Key = nullptr;
        }
    }
    // Wipes the digest, which contains the key bytes, from the stack on success and failure alike.
    std::memset(digest, 0, sizeof(digest));
    return status;
}

// Opens the AES provider first because the key setup queries its properties. When the key setup
// fails it releases what was made, so after FALSE the caller has only the context block itself to
// free.
BOOLEAN AllocateCryptoResources(PMP_ADAPTER adapter, PSKU_DECRYPT_CONTEXT context)
{
    UNREFERENCED_PARAMETER(adapter);
    NTSTATUS status = BCryptOpenAlgorithmProvider(&context->AesAlgorithm, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        context->AesAlgorithm = nullptr;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "AES provider: 0x%08X", static_cast<unsigned>(status));
        return FALSE;
    }
    status = CreateSymmetricKey_SHA1_Hash(kSeed, sizeof(kSeed), context);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit key: 0x%08X", static_cast<unsigned>(status));
        ReleaseCryptoResources(context);
        return FALSE;
    }
    return TRUE;
}

// Accepts a context at any stage of its setup, provided it was zeroed at the start: each handle or
// buffer is released only when present and then cleared. Handles go before the buffers that back
// them, and the key and hash before their providers.
void ReleaseCryptoResources(PSKU_DECRYPT_CONTEXT context)
{
    if (context == nullptr) {
        return;
    }
    if (context->Hash != nullptr) {
        (void)BCryptDestroyHash(context->Hash);
        context->Hash = nullptr;
    }
    if (context->Key != nullptr) {
        (void)BCryptDestroyKey(context->Key);
        context->Key = nullptr;
    }
    if (context->AesAlgorithm != nullptr) {
        (void)BCryptCloseAlgorithmProvider(context->AesAlgorithm, 0);
        context->AesAlgorithm = nullptr;
    }
    if (context->Sha1Algorithm != nullptr) {
        (void)BCryptCloseAlgorithmProvider(context->Sha1Algorithm, 0);
        context->Sha1Algorithm = nullptr;
    }
    if (context->KeyObject != nullptr) {
        PlatformFreeMemory(context->KeyObject, context->KeyObjectLength);
        context->KeyObject = nullptr;
    }
    if (context->HashObject != nullptr) {
        PlatformFreeMemory(context->HashObject, context->HashObjectLength);
        context->HashObject = nullptr;
    }
}

// Writes the readable text of a file to the destination, which must have room for `length` bytes.
// An enciphered file is recognised by its first block; another file is copied unchanged. `skip`
// bytes are dropped from the start of an enciphered body only.
BOOLEAN skuTableDecryptPowerTable(PMP_ADAPTER adapter, PUCHAR destination, const UCHAR* source, ULONG length, ULONG skip)
{
    if (destination == nullptr || source == nullptr || length == 0) {
        return FALSE;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(SKU_DECRYPT_CONTEXT), TAG_ZVSK) != STATUS_SUCCESS || block == nullptr) {
        return FALSE;
    }
    auto* context = static_cast<PSKU_DECRYPT_CONTEXT>(block);
    // The release function tells what exists by non-null members, so the context must be zero
    // before the setup can fail.
    std::memset(context, 0, sizeof(*context));
    if (!AllocateCryptoResources(adapter, context)) {
        PlatformFreeMemory(context, sizeof(*context));
        return FALSE;
    }
    // One block at a time, whatever block length the provider names.
    const ULONG blockLength = kAesBlock;
    PVOID blockBuffer = nullptr;
    PVOID output = nullptr;
    BOOLEAN result = FALSE;
    if (PlatformAllocateMemory(adapter, &blockBuffer, blockLength + 1, TAG_ZVSK) != STATUS_SUCCESS || blockBuffer == nullptr ||
        PlatformAllocateMemory(adapter, &output, length, TAG_ZVSK) != STATUS_SUCCESS || output == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit file of %u bytes: no memory to decipher", static_cast<unsigned>(length));
    } else {
        auto* plain = static_cast<PUCHAR>(blockBuffer);
        auto* body = static_cast<PUCHAR>(output);
        bool enciphered = false;
        bool broken = false;
        ULONG bodyLength = 0;
        // Whole blocks only: a remainder shorter than 16 bytes is not deciphered. A file under 16
        // bytes does not enter the loop and is therefore treated as plain text.
        for (ULONG p = 0; p + blockLength <= length; p += blockLength) {
            std::memset(plain, 0, blockLength + 1);
            // BCryptDecrypt takes a pointer to non-const input, so the block is copied out of the
            // const source.
            UCHAR in[kAesBlock];
            std::memcpy(in, source + p, blockLength);
            ULONG written = 0;
            const NTSTATUS status = BCryptDecrypt(context->Key, in, blockLength, nullptr, nullptr, 0, plain, blockLength, &written, 0);
            if (p == 0) {
                // A failed call or a different first block means plain text, not an error. The
                // marker is not part of the body, so a file of 64 bytes gives a body of 48.
                enciphered = NT_SUCCESS(status) && std::memcmp(plain, kMarker, blockLength) == 0;
                if (!enciphered) {
                    break;
                }
                continue;
            }
            if (!NT_SUCCESS(status)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "power-limit block at %u: 0x%08X", static_cast<unsigned>(p),
                         static_cast<unsigned>(status));
                // A block that fails is replaced by zeros instead of being left out, which keeps
                // the text after it at the same offsets.
                std::memset(plain, 0, blockLength);
            }
            std::memcpy(body + bodyLength, plain, blockLength);
            bodyLength += blockLength;
        }
        if (enciphered) {
            // A file of whole blocks whose body holds text past the skipped bytes.
            broken = length % blockLength != 0;
            // Trailing spaces are removed before the length is judged, so a body of padding alone
            // counts as having no text.
            while (bodyLength > 0 && body[bodyLength - 1] == ' ') {
                --bodyLength;
            }
            if (broken || bodyLength <= skip) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "enciphered power-limit file of %u bytes has no text",
                         static_cast<unsigned>(length));
            } else {
                context->BodyLength = bodyLength;
                // With a body of 48 bytes, 10 trailing spaces and a skip of 4, this copies 34
                // bytes. The rest of the destination is not touched, so the caller clears it
                // beforehand.
                std::memcpy(destination, body + skip, bodyLength - skip);
                result = TRUE;
            }
        } else {
            std::memcpy(destination, source, length);
            result = TRUE;
        }
    }
    // Reached from success and failure alike. The two buffers are tested one by one because the
    // second may be missing while the first was allocated.
    if (output != nullptr) {
        PlatformFreeMemory(output, length);
    }
    if (blockBuffer != nullptr) {
        PlatformFreeMemory(blockBuffer, blockLength + 1);
    }
    ReleaseCryptoResources(context);
    PlatformFreeMemory(context, sizeof(*context));
    return result;
}

// ================================================================================================
// loading
// ================================================================================================
PUCHAR skuTableReadSpecifiedSingleSkuFile(PMP_ADAPTER adapter, PCSTR fileName, PULONG length, PNTSTATUS status)
{
    *length = 0;
    *status = STATUS_SUCCESS;
    const UCHAR* bytes = nullptr;
    ULONG size = 0;
    // The firmware container has priority. The file system is tried only when the container has no
    // such image and the registry does not set FWBin to 1.
    PFW_IMAGE_REF image = HalGetTheTargetImage(&adapter->FwFiles, fileName, TRUE);
    NDIS_HANDLE file = nullptr;
    PVOID mapped = nullptr;
    if (image != nullptr) {
        bytes = image->Image;
        size = image->Size;
    } else if (adapter->RegistryBlock.FWBin != 1) {
        WCHAR wide[64] = {};
        ULONG n = 0;
        // Widens the name byte by byte, which suits ASCII names, and stops at 63 characters so
        // that the zeroed array keeps its terminator.
        for (; fileName[n] != '\0' && n + 1 < 64; ++n) {
            wide[n] = static_cast<WCHAR>(static_cast<UCHAR>(fileName[n]));
        }
        // Both lengths are in bytes: the first without the terminator, the second the size of the
        // whole array.
        NDIS_STRING name = {static_cast<USHORT>(n * sizeof(WCHAR)), static_cast<USHORT>(sizeof(wide)), wide};
        NDIS_STATUS openStatus = NDIS_STATUS_FAILURE;
        UINT fileLength = 0;
        NDIS_PHYSICAL_ADDRESS highest;
        // The highest possible address, so no restriction is placed on where the file is loaded.
        highest.QuadPart = -1;
        NdisOpenFile(&openStatus, &file, &fileLength, &name, highest);
        if (openStatus != NDIS_STATUS_SUCCESS) {
            file = nullptr;
        } else {
            NDIS_STATUS mapStatus = NDIS_STATUS_FAILURE;
            NdisMapFile(&mapStatus, &mapped, file);
            if (mapStatus == NDIS_STATUS_SUCCESS && mapped != nullptr) {
                bytes = static_cast<const UCHAR*>(mapped);
                size = fileLength;
            } else {
                mapped = nullptr;
            }
        }
    }
    PUCHAR text = nullptr;
    // An empty file and one above the size limit are refused before memory is taken for them.
    if (bytes != nullptr && size != 0 && size <= SKU_FILE_MAX_SIZE) {
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, size, TAG_ZVSK) == STATUS_SUCCESS && block != nullptr) {
            text = static_cast<PUCHAR>(block);
            // Enciphered text is shorter than the file, so this leaves zeros behind it up to the
            // full size.
            std::memset(text, 0, size);
            if (!skuTableDecryptPowerTable(adapter, text, bytes, size, SKU_FILE_BODY_SKIP)) {
                PlatformFreeMemory(text, size);
                text = nullptr;
            }
        }
    }
    // The source bytes belong to the image or to the mapped file, so both are released only here,
    // after the text has been copied out.
    if (image != nullptr) {
        HalFwFreeImageRef(image);
    }
    if (file != nullptr) {
        // The mapping is undone before the file is closed, and only when the mapping succeeded.
        if (mapped != nullptr) {
            NdisUnmapFile(file);
        }
        NdisCloseFile(file);
    }
    if (text == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit file %s not loaded (%u bytes)", fileName, static_cast<unsigned>(size));
        *status = STATUS_UNSUCCESSFUL;
        // Country roaming is switched off when a limit file is missing, on whichever slot the load
        // fails.
        adapter->RegistryBlock.CountryRoamingEn = 0;
        return nullptr;
    }
    *length = size;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "power-limit file %s: %u bytes", fileName, static_cast<unsigned>(size));
    return text;
}

// Loads the text slots the chip names and the configuration asks for. A slot's old pointer is
// overwritten without being freed, so the slots have to be empty on entry.
NTSTATUS skuTableReadSingleSkuFile(PMP_ADAPTER adapter)
{
    const CHIP_HAL_INFO& info = adapter->HalInfo;
    SKU_FILE_TABLES& t = adapter->SkuTables;
    // Indexed by slot number, so the order here has to follow the slot constants.
    PCSTR names[SKU_SLOT_COUNT] = {info.SkuFileName1, info.SkuFileName1Ss1t, info.SkuFileName2, info.SkuFileName2Ss1t};
    // A board whose form factor reads 1 takes its own main files for both band groups; the
    // one-stream names stay as they are.
    if (info.SkuFileName1FormFactor != nullptr && adapter->HalOps.PCIeFormFactor != nullptr &&
        adapter->HalOps.PCIeFormFactor(adapter) == 1) {
        names[SKU_SLOT_24G5G] = info.SkuFileName1FormFactor;
        names[SKU_SLOT_6G] = info.SkuFileName2FormFactor;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // A chip without a first file has no power-limit texts; this is a success, but country roaming
    // is switched off.
    if (names[SKU_SLOT_24G5G] == nullptr) {
        adapter->RegistryBlock.CountryRoamingEn = 0;
        return status;
    }
    auto load = [&](ULONG slot) {
        // Each load overwrites the status, so the function returns that of the last one. A slot
        // that failed is recognisable by its null text and zero length, which is what Loaded tests
        // before a send.
        t.Text[slot] = skuTableReadSpecifiedSingleSkuFile(adapter, names[slot], &t.Length[slot], &status);
    };
    load(SKU_SLOT_24G5G);
    if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_SKU_ENHANCE_2G5G) && adapter->RegistryBlock.PwrSkuEnhance2G5GEn == 1) {
        if (names[SKU_SLOT_24G5G_1SS1T] == nullptr) {
            return status;
        }
        load(SKU_SLOT_24G5G_1SS1T);
    }
    if (names[SKU_SLOT_6G] == nullptr) {
        return status;
    }
    load(SKU_SLOT_6G);
    if (names[SKU_SLOT_6G_1SS1T] == nullptr) {
        return status;
    }
    load(SKU_SLOT_6G_1SS1T);
    return status;
}

// Clears pointer and length together, so it can be called again and Loaded then reports the slots
// as empty.
void skuTableFreePowerTables(PMP_ADAPTER adapter)
{
    SKU_FILE_TABLES& t = adapter->SkuTables;
    for (ULONG slot = 0; slot < SKU_SLOT_COUNT; ++slot) {
        if (t.Text[slot] != nullptr && t.Length[slot] != 0) {
            PlatformFreeMemory(t.Text[slot], t.Length[slot]);
        }
        t.Text[slot] = nullptr;
        t.Length[slot] = 0;
    }
}

// ================================================================================================
// the 6 GHz one-stream rate-adaptation switches
// ================================================================================================
NTSTATUS skuTableControl6GRaMode(PMP_ADAPTER adapter)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    // The main switch is sent even when it is off, so the firmware learns of both states. The
    // detail settings follow only while it is on, and the first failed command ends the sequence.
    NTSTATUS status = QzCmdSetChipConfigText(adapter, r.Ra1ss1t6g == 1 ? "ra1ss1t6g 1" : "ra1ss1t6g 0");
    if (!NT_SUCCESS(status) || r.Ra1ss1t6g == 0) {
        return status;
    }
    status = QzCmdSetChipConfigText(adapter, r.Ra1ss1t6gOfdmOnly == 1 ? "ra1ss1t6gOfdmOnly 1" : "ra1ss1t6gOfdmOnly 0");
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = QzCmdSetChipConfigText(adapter, r.Ra1ss1t6gPwrOfstEn == 1 ? "ra1ss1t6gPwrOfstEn 1" : "ra1ss1t6gPwrOfstEn 0");
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The fixed text with its space has 17 characters and an int needs at most 11, so with the
    // zero 29 of the 40 bytes are used.
    char text[40];
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, sizeof(text), "ra1ss1t6gPwrOfst %d", static_cast<int>(r.Ra1ss1t6gPwrOfst)))) {
        return STATUS_INVALID_PARAMETER;
    }
    return QzCmdSetChipConfigText(adapter, text);
}

// ================================================================================================
// the private power-limit row readout
// ================================================================================================
namespace {
// Copies text[from..] up to the line end (not included) into out, cut to capacity with its zero.
void CopyLine(const UCHAR* text, ULONG from, ULONG end, PCHAR out, ULONG capacity)
{
    ULONG n = 0;
    while (from + n < end && text[from + n] != '\n' && text[from + n] != '\r' && n + 1 < capacity) {
        out[n] = static_cast<CHAR>(text[from + n]);
        ++n;
    }
    out[n] = '\0';
}
}  // namespace

// Copies a group's tag line and one channel's row out of the loaded text as they are written,
// without the reductions of ReduceLimit. groupText is both input and output. Unlike the parser, it
// does not fall back to the "00" section.
NTSTATUS skuTableQZLOIDGetTxPwrLimit(PMP_ADAPTER adapter, USHORT country, UCHAR channel, PCHAR groupText, PCHAR rowText,
                                     ULONG capacity)
{
    if (adapter == nullptr || groupText == nullptr || rowText == nullptr || capacity == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const PMP_PORT port0 = adapter->PortList[0];
    // Port 0's present band decides which text is read; the channel number alone could not, as
    // both bands have a channel 1.
    const BOOLEAN sixGhz = port0 != nullptr && port0->Channel.Band == BAND_6G ? TRUE : FALSE;
    const ULONG slot = sixGhz ? SKU_SLOT_6G : SKU_SLOT_24G5G;
    const UCHAR* text = adapter->SkuTables.Text[slot];
    const ULONG length = adapter->SkuTables.Length[slot];
    if (text == nullptr || length == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG start = 0;
    ULONG end = 0;
    // The caller's code has the first letter in the high byte, the section search wants it in the
    // low byte: 0x5553 for "US" becomes 0x5355.
    const ULONG code = static_cast<ULONG>(country >> 8) | (static_cast<ULONG>(country & 0xFF) << 8);
    if (!skuTableGetTableCountryRange(adapter, sixGhz, code, text, length, &start, &end)) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG nameLength = 0;
    // The name length is bounded by the buffer, so a text without a terminator is not read past
    // its capacity.
    while (nameLength + 1 < capacity && groupText[nameLength] != '\0') {
        ++nameLength;
    }
    const ULONG tag = FindGroupTag(text, start, end, groupText, nameLength);
    if (nameLength == 0 || tag >= end) {
        return STATUS_UNSUCCESSFUL;
    }
    // Overwrites the requested name, which is why the search comes first. The tag line stays in
    // the buffer even when the channel is not found afterwards.
    CopyLine(text, tag, end, groupText, capacity);
    for (ULONG p = NextLine(text, tag, end); p < end; p = NextLine(text, p, end)) {
        p = SkipSpace(text, p, end);
        // A closing tag ends the search, so the row of the same channel in a later group is not
        // returned by mistake.
        if (Matches(text, p, end, "</", 2)) {
            break;
        }
        if (end - p >= 5 && text[p] == 'c' && text[p + 1] == 'h' && IsDigit(text[p + 2]) && IsDigit(text[p + 3]) &&
            IsDigit(text[p + 4]) &&
            (text[p + 2] - '0') * 100u + (text[p + 3] - '0') * 10u + (text[p + 4] - '0') == channel) {
            CopyLine(text, p, end, rowText, capacity);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

// ================================================================================================
// sending the limits
// ================================================================================================
namespace {

// The band code of a message and the fixed channel list of a band (0, 1 and 3).
UCHAR BandCode(UCHAR band) { return band == 3 ? 3 : static_cast<UCHAR>(band + 1); }

ULONG BandChannels(UCHAR band, PUCHAR out)
{
    if (band == 3) {
        return Channels6g(out);
    }
    // The 2.4 and 5 GHz channels come from one list and are split at channel 14: band 0 gets 14 of
    // the 66, band 1 the other 52.
    UCHAR all[SKU_ROWS_24G5G];
    const ULONG count = Channels24g5g(all);
    ULONG n = 0;
    for (ULONG i = 0; i < count; ++i) {
        if ((all[i] <= 14) == (band == 0)) {
            out[n++] = all[i];
        }
    }
    return n;
}

// Serves as a size and as an offset: the head and `records` records take this many bytes, and
// record number `records` begins there.
ULONG BandBufferSize(ULONG records) { return SKU_CMD_HEAD_SIZE + SKU_CMD_RECORD_SIZE * records; }

// The first failure of a send (kept while the later messages still go out).
void KeepFirstFailure(NTSTATUS* first, NTSTATUS status)
{
    if (NT_SUCCESS(*first) && !NT_SUCCESS(status)) {
        *first = status;
    }
}

// Sends one band buffer in messages of at most `perMessage` records; the last one is flagged. Returns
// the first failure: a message without memory (the band's later messages are not sent) or one the
// command layer refused (the others still go).
NTSTATUS SendBandBuffer(PMP_ADAPTER adapter, PUCHAR buffer, UCHAR tableKind, ULONG perMessage)
{
    const ULONG count = buffer[4];
    // Rounds up, so `perMessage` must not be 0. With 109 records and 8 per message there are 14
    // messages, the last with 5 records.
    const ULONG messages = (count + perMessage - 1) / perMessage;
    NTSTATUS result = STATUS_SUCCESS;
    for (ULONG k = 0; k < messages; ++k) {
        const ULONG first = k * perMessage;
        const ULONG records = count - first < perMessage ? count - first : perMessage;
        const ULONG size = BandBufferSize(records);
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, size, TAG_ZVSK) != STATUS_SUCCESS || block == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit message %u of band %u: no memory", static_cast<unsigned>(k),
                     static_cast<unsigned>(buffer[5]));
            KeepFirstFailure(&result, STATUS_INSUFFICIENT_RESOURCES);
            return result;
        }
        PUCHAR message = static_cast<PUCHAR>(block);
        // The head is copied into each message and then adjusted: byte 4 becomes this message's
        // own record count, byte 6 flags the last message and byte 7 names the table kind.
        std::memcpy(message, buffer, SKU_CMD_HEAD_SIZE);
        std::memcpy(message + SKU_CMD_HEAD_SIZE, buffer + BandBufferSize(first), SKU_CMD_RECORD_SIZE * records);
        message[4] = static_cast<UCHAR>(records);
        message[6] = k + 1 == messages ? 1 : 0;
        message[7] = tableKind;
        const NTSTATUS sent = QzCmdSendSetQuery(adapter->PortList[0], SKU_CMD_ID_PER_RATE, FW_CMD_CLASS_NORMAL, 0, 1, 8,
                                                message, static_cast<USHORT>(size), nullptr, 0, 0);
        if (!NT_SUCCESS(sent)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit message %u of band %u not sent: 0x%08X",
                     static_cast<unsigned>(k), static_cast<unsigned>(buffer[5]), static_cast<unsigned>(sent));
        }
        KeepFirstFailure(&result, sent);
        PlatformFreeMemory(block, size);
    }
    return result;
}

// Builds a table of `rows` rows, parses text slot `slot` into it and sends bands first..last.
// 0xC0000001 when the text does not parse (nothing is sent), 0xC000009A without memory for the table;
// otherwise 0, with the first failure of the messages in `sent`.
NTSTATUS ParseAndSend(PMP_ADAPTER adapter, ULONG slot, UCHAR chain, UCHAR firstBand, UCHAR lastBand, UCHAR tableKind,
                      NTSTATUS* sent)
{
    // The first band settles both the row count and the kind of text, so a range cannot mix 6 GHz
    // with the lower bands.
    const bool sixGhz = firstBand == 3;
    SKU_POWER_TABLE table = {};
    NTSTATUS status = skuTableInitTxPwrLimitData(adapter, sixGhz ? SKU_ROWS_6G : SKU_ROWS_24G5G, firstBand, &table);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR version = 0;
    const SKU_FILE_TABLES& t = adapter->SkuTables;
    if (!NT_SUCCESS(skuTableGetTxPwrLimit(adapter, sixGhz, &version, &table, chain, t.Text[slot], t.Length[slot]))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit text %u does not parse: bands %u-%u not sent",
                 static_cast<unsigned>(slot), static_cast<unsigned>(firstBand), static_cast<unsigned>(lastBand));
        skuTableReleaseTxPwrLimitData(&table);
        return STATUS_UNSUCCESSFUL;
    }
    KeepFirstFailure(sent, skuTableSendTxPwrLimitPerRateCmd(adapter, version, firstBand, lastBand, tableKind, &table));
    skuTableReleaseTxPwrLimitData(&table);
    return STATUS_SUCCESS;
}

bool Loaded(PMP_ADAPTER adapter, ULONG slot) { return adapter->SkuTables.Text[slot] != nullptr && adapter->SkuTables.Length[slot] != 0; }

}  // namespace

// Fills the records of a band buffer whose channel bytes and record count are already set. A
// channel without a table row keeps what the buffer was filled with.
void skuTableSetTxPwrLimitValues(PMP_ADAPTER adapter, UCHAR version, PUCHAR bandBuffer, PSKU_POWER_TABLE table)
{
    UNREFERENCED_PARAMETER(adapter);
    const ULONG count = bandBuffer[4];
    // How many limits each rate group of the version puts in a record: the same for every channel, so
    // looked up once (a send fills up to 109 records).
    const ULONG groups = skuTableRateGroupCount(version);
    ULONG values[SKU_RATE_GROUP_COUNT] = {};
    for (ULONG group = 0; group < groups && group < SKU_RATE_GROUP_COUNT; ++group) {
        (void)skuTableRateGroup(version, group, &values[group]);
        // A table row holds SKU_GROUP_BLOCK limits per group, and a larger count would copy limits
        // of the next group.
        if (values[group] > SKU_GROUP_BLOCK) {
            values[group] = SKU_GROUP_BLOCK;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        PUCHAR record = bandBuffer + BandBufferSize(i);
        const SKU_POWER_ROW* row = SkuFindRow(table, record[0]);
        if (row == nullptr) {
            continue;
        }
        // Each group's limits follow the channel byte in the group's order, as far as the record holds.
        ULONG at = 1;
        // The table keeps blocks of fixed width, the record packs them without gaps: cck takes
        // bytes 1 to 4, ofdm 5 to 12, and so on. The copy is cut at the record's end if the groups
        // need more room.
        for (ULONG group = 0; group < groups && group < SKU_RATE_GROUP_COUNT && at < SKU_CMD_RECORD_SIZE; ++group) {
            const ULONG n = values[group] < SKU_CMD_RECORD_SIZE - at ? values[group] : SKU_CMD_RECORD_SIZE - at;
            std::memcpy(record + at, row->Limits[group], n);
            at += n;
        }
    }
}

// Builds the buffers of the requested bands first and sends them afterwards. When memory runs out,
// the bands built so far are still sent and the shortage is reported as the first failure.
NTSTATUS skuTableSendTxPwrLimitPerRateCmd(PMP_ADAPTER adapter, UCHAR version, UCHAR firstBand, UCHAR lastBand,
                                          UCHAR tableKind, PSKU_POWER_TABLE table)
{
    NTSTATUS result = STATUS_SUCCESS;
    constexpr ULONG kBands = 4;
    PUCHAR buffers[kBands] = {};
    ULONG sizes[kBands] = {};
    const USHORT country = adapter->WorkingCfg.CountryCode;  // first letter in the low byte
    for (UCHAR band = firstBand; band <= lastBand && band < kBands; ++band) {
        // Number 2 has no band behind it; 6 GHz is band 3.
        if (band == 2) {
            continue;
        }
        UCHAR channels[SKU_ROWS_6G];
        const ULONG count = BandChannels(band, channels);
        const ULONG size = BandBufferSize(count);
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, size, TAG_ZVSK) != STATUS_SUCCESS || block == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power-limit band %u: no memory", static_cast<unsigned>(band));
            KeepFirstFailure(&result, STATUS_INSUFFICIENT_RESOURCES);
            break;
        }
        PUCHAR b = static_cast<PUCHAR>(block);
        // The records start as "not specified", so bytes that no limit reaches do not read as a
        // limit of 0. The head is cleared after that, since its unused bytes have to be 0.
        std::memset(b, SKU_LIMIT_UNSPECIFIED, size);
        std::memset(b, 0, SKU_CMD_HEAD_SIZE);
        b[4] = static_cast<UCHAR>(count);
        b[5] = BandCode(band);
        // The country travels with its first letter in byte 8 and its second in byte 9.
        b[8] = static_cast<UCHAR>(country);
        b[9] = static_cast<UCHAR>(country >> 8);
        for (ULONG i = 0; i < count; ++i) {
            b[BandBufferSize(i)] = channels[i];
        }
        skuTableSetTxPwrLimitValues(adapter, version, b, table);
        buffers[band] = b;
        sizes[band] = size;
    }
    // The chip's value is used as the number of records per message. A 0 becomes 1, since
    // SendBandBuffer divides by it.
    const ULONG perMessage = adapter->HalInfo.SkuCmdVersion != 0 ? adapter->HalInfo.SkuCmdVersion : 1;
    for (ULONG band = 0; band < kBands; ++band) {
        if (buffers[band] != nullptr) {
            KeepFirstFailure(&result, SendBandBuffer(adapter, buffers[band], tableKind, perMessage));
            PlatformFreeMemory(buffers[band], sizes[band]);
        }
    }
    return result;
}

namespace {

// The tables of a send in their order; the parse and text failures end it (the result), the messages'
// own failures are kept in `sent`.
NTSTATUS SendPowerLimitTables(PMP_ADAPTER adapter, UCHAR sixGhzOnly, NTSTATUS* sent)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (!sixGhzOnly) {
        bool oneStream = false;
        if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_SKU_ENHANCE_2G5G) && adapter->RegistryBlock.PwrSkuEnhance2G5GEn == 1) {
            // The firmware is told about the separate one-stream table before the limits go out;
            // if that fails, no limits are sent.
            status = QZCmdUpdatePwrSkuEnhance2G5G(adapter, 1);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            oneStream = true;
        }
        if (!Loaded(adapter, SKU_SLOT_24G5G)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "no 2.4/5 GHz power-limit text: nothing sent");
            return STATUS_UNSUCCESSFUL;
        }
        // Chain 2 is handed on to the SAR lookups while the text is parsed. One text covers bands
        // 0 and 1.
        status = ParseAndSend(adapter, SKU_SLOT_24G5G, 2, 0, 1, SKU_TABLE_KIND_MAIN, sent);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (oneStream) {
            if (!Loaded(adapter, SKU_SLOT_24G5G_1SS1T)) {
                return status;
            }
            status = ParseAndSend(adapter, SKU_SLOT_24G5G_1SS1T, 2, 0, 1, SKU_TABLE_KIND_1SS1T, sent);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    } else {
        // The outcome of a 6 GHz-only send without a 6 GHz text. In a full send a missing 6 GHz
        // text keeps the success of the lower bands instead.
        status = STATUS_UNSUCCESSFUL;
    }
    if (Loaded(adapter, SKU_SLOT_6G)) {
        status = ParseAndSend(adapter, SKU_SLOT_6G, 2, 3, 3, SKU_TABLE_KIND_MAIN, sent);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (Loaded(adapter, SKU_SLOT_6G_1SS1T)) {
            // The one-stream table follows the main one and is parsed for chain 1, so its SAR
            // limits can differ from those of chain 2.
            status = ParseAndSend(adapter, SKU_SLOT_6G_1SS1T, 1, 3, 3, SKU_TABLE_KIND_1SS1T, sent);
        }
    }
    return status;
}

}  // namespace

NTSTATUS skuTableSendPwrLimitCmd(PMP_ADAPTER adapter, UCHAR sixGhzOnly)
{
    if (adapter == nullptr || KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        return STATUS_UNSUCCESSFUL;  // the sends wait for the firmware
    }
    // A message that did not reach the firmware leaves it without some of the country's limits: the
    // send goes on with the others and reports the first such failure at its end.
    NTSTATUS sent = STATUS_SUCCESS;
    const NTSTATUS status = SendPowerLimitTables(adapter, sixGhzOnly, &sent);
    // A failure that ended the sequence takes precedence over the message failures collected on
    // the way.
    return NT_SUCCESS(status) ? sent : status;
}
