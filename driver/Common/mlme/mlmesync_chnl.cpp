// Channel lists derived from the adapter channel list.
#include "Common/mlme/mlmesync_chnl.h"

#include <cstring>

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Derives 5 GHz and all-band channel lists from the country channel list, and picks the least
// occupied channel by counting scan table entries. The create functions copy channels from
// `Country.ChannelList` into `adapter->ChannelLists`, and the update functions recount the APs per
// record and store one chosen channel there. Both updates split 5 GHz at channel 100, take the
// lowest count on each side and then compare the two winners. Their result reflects the scan table
// as it stands at the call, so they belong after a scan has filled it. The remaining functions
// look channels up in the country list or set and clear its OBSS marks.
constexpr UCHAR kAbDefaultChannels[] = {36, 40, 44, 48, 149, 153, 157, 161};
// The skip list AB_SKIP_CHANNELS: 5 GHz channels a group owner on the 5 GHz band leaves out.
constexpr UCHAR AB_SKIP_CHANNELS[AB_SKIP_CHANNEL_MAX] = {165};
constexpr ULONG kNoPick = 0xFFFFFFFFu;
constexpr ULONG kCountLimit = 100;  // a channel with this many APs or more is never picked

// Caps the stored count at DOMAIN_CHANNEL_MAX, so an oversized value cannot lengthen the loops
// over the country list.
ULONG ChannelListCount(const MP_ADAPTER* adapter)
{
    return adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
}

// Matches on the channel number alone. Without a scan table every channel counts 0, so the picks
// fall to list order and the tie rules.
ULONG ScanEntriesOnChannel(const MP_ADAPTER* adapter, UCHAR channel)
{
    const BSS_TABLE* table = adapter->ScanTable;
    if (table == nullptr) {
        return 0;
    }
    ULONG count = table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    ULONG n = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (table->BssEntry[i].Channel == channel) {
            ++n;
        }
    }
    return n;
}

// The 5 GHz list as it stands: its default channels until the first build.
void AbListEnsure(AB_CHANNEL_LIST& list)
{
    // Built makes the seeding happen once; later calls keep whatever list has replaced the
    // defaults.
    if (list.Built) {
        return;
    }
    list.Built = 1;
    list.Count = static_cast<LONG>(sizeof(kAbDefaultChannels));
    for (ULONG i = 0; i < sizeof(kAbDefaultChannels); ++i) {
        list.Records[i].Channel = kAbDefaultChannels[i];
        list.Records[i].ApCount = 0;
    }
}

// The first record with the lowest count below 100 among those the filter accepts; kNoPick when none.
template <typename CountOf, typename Accept>
ULONG FirstLowest(ULONG records, CountOf countOf, Accept accept)
{
    ULONG pick = kNoPick;
    // Starting at the limit rejects crowded channels without a separate test: counts of 100 and 99
    // pick the 99, while 100 and 120 pick nothing.
    ULONG best = kCountLimit;
    for (ULONG i = 0; i < records; ++i) {
        if (!accept(i)) {
            continue;
        }
        ULONG c = countOf(i);
        // The strict comparison keeps the earliest record on a tie, so list order acts as the
        // preference.
        if (c < best) {
            best = c;
            pick = i;
        }
    }
    return pick;
}

// The low pick wins when both exist and its count is strictly lower; else the high pick; else the
// only one; kNoPick when neither exists.
template <typename CountOf>
ULONG ChooseLowHigh(ULONG low, ULONG high, CountOf countOf)
{
    if (low != kNoPick && high != kNoPick) {
        // A tie goes to the high side: counts of 2 and 2 return high, 1 and 2 return low.
        return countOf(low) < countOf(high) ? low : high;
    }
    return low != kNoPick ? low : high;
}

void DumpGoList(const char* name, const GO_PREFERRED_LIST& list)
{
    ULONG n = list.Count;  // a u8 count never passes the 255 records
    for (ULONG i = 0; i < n; ++i) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "%s: ch %u count %u phy %u", name, list.Records[i].Channel,
                 static_cast<unsigned>(list.Records[i].ApCount), list.Records[i].PhyMode);
    }
}

}  // namespace

void MlmeCreateABChannelList(PMP_ADAPTER adapter)
{
    AB_CHANNEL_LIST& list = adapter->ChannelLists.AbList;
    AbListEnsure(list);
    ULONG count = ChannelListCount(adapter);
    LONG taken = 0;
    for (ULONG i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& c = adapter->Country.ChannelList[i];
        // Leaves 5 GHz channels outside 50-64 and 100-144: 36 and 149 pass, 52 and 100 do not.
        if (c.Band != BAND_5G || (c.Channel >= 50 && c.Channel <= 64) || (c.Channel >= 100 && c.Channel <= 144)) {
            continue;
        }
        if (adapter->RegistryBlock.P2P_GO_Band == 2 && MlmeCheckABSkipChannel(c.Channel)) {
            continue;
        }
        // Tested before the write, so a further accepted channel ends the walk instead of being
        // stored past the last record.
        if (taken == AB_CHANNEL_MAX) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "5 GHz list full at %d channels", AB_CHANNEL_MAX);
            break;
        }
        if (taken == 0) {
            std::memset(list.Records, 0, sizeof(list.Records));  // the first taken channel empties the list
        }
        list.Records[taken].Channel = c.Channel;
        list.Records[taken].ApCount = 0;
        ++taken;
    }
    // When no channel was accepted, neither the records nor the count have been touched, and the
    // previous or default list stays in force.
    if (taken != 0) {
        list.Count = taken;
    }
}

void MlmeCreateAllChannelList(PMP_ADAPTER adapter)
{
    ALL_CHANNEL_LIST& list = adapter->ChannelLists.AllList;
    ULONG count = ChannelListCount(adapter);
    // An empty country list leaves the earlier all-channel list and its count as they were.
    if (count == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "all-channel list: the adapter channel list is empty");
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        list.Records[i].Channel = adapter->Country.ChannelList[i].Channel;
        list.Records[i].Band = static_cast<UCHAR>(adapter->Country.ChannelList[i].Band & 0xFF);
        list.Records[i].Seen = 0;
        list.Records[i].Count = 0;
    }
    list.Count = static_cast<LONG>(count);
}

BOOLEAN MlmeCheckABSkipChannel(UCHAR channel)
{
    // The skip array is zero-filled after its listed channels, so 0 must be turned away before the
    // loop could match a filler slot.
    if (channel == 0) {
        return FALSE;
    }
    for (UCHAR skip : AB_SKIP_CHANNELS) {
        if (skip == channel) {
            return TRUE;
        }
    }
    return FALSE;
}

void MlmeUpdateABCleanChannelList(PMP_ADAPTER adapter)
{
    AB_CHANNEL_LIST& list = adapter->ChannelLists.AbList;
    AbListEnsure(list);
    // Count is signed: a negative value becomes 0 records, and a large one is cut to
    // AB_CHANNEL_MAX.
    ULONG records = list.Count < 0 ? 0 : (list.Count < AB_CHANNEL_MAX ? static_cast<ULONG>(list.Count) : AB_CHANNEL_MAX);
    for (ULONG i = 0; i < records; ++i) {
        ULONG n = ScanEntriesOnChannel(adapter, list.Records[i].Channel);
        // ApCount is one byte but the scan table holds up to 256 entries. Saturating at 255 keeps
        // 256 from wrapping to 0 and making the busiest channel look empty.
        list.Records[i].ApCount = static_cast<UCHAR>(n < 0xFF ? n : 0xFF);
    }
    auto countOf = [&](ULONG i) { return static_cast<ULONG>(list.Records[i].ApCount); };
    ULONG high = FirstLowest(records, countOf, [&](ULONG i) { return list.Records[i].Channel >= 100; });
    ULONG low = FirstLowest(records, countOf, [&](ULONG i) { return list.Records[i].Channel < 100; });
    ULONG pick = ChooseLowHigh(low, high, countOf);
    // If every record has 100 APs or more there is no pick, and the first record is used
    // regardless of its count.
    const UCHAR clean = pick != kNoPick ? list.Records[pick].Channel : list.Records[0].Channel;
    WriteOnce(adapter->ChannelLists.AbCleanChannel, clean);  // the group owner's channel choices read it
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "clean 5 GHz channel %u", clean);
}

void MlmeUpdateGoPreferredCleanChannelList(PMP_ADAPTER adapter)
{
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    // With the policy off, the lists and the previously chosen channel stay unchanged.
    if (!lists.GoPreferredChPolicy) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "group-owner preferred channels off");
        return;
    }
    GO_PREFERRED_LIST& l5 = lists.GoPreferred5G;
    GO_PREFERRED_LIST& l24 = lists.GoPreferred24G;
    ULONG n5 = l5.Count;  // u8 counts never pass the 255 records
    ULONG n24 = l24.Count;
    UCHAR channel = 0;
    UCHAR phyMode = 0;

    for (ULONG i = 0; i < n5; ++i) {
        l5.Records[i].ApCount = ScanEntriesOnChannel(adapter, l5.Records[i].Channel);
    }
    auto count5 = [&](ULONG i) { return l5.Records[i].ApCount; };
    ULONG high = FirstLowest(n5, count5, [&](ULONG i) {
        UCHAR ch = l5.Records[i].Channel;
        // Channel 165 competes only when it is the sole record; otherwise it can still be chosen
        // through the first-record fallback below.
        return ch >= 100 && !(ch == 165 && n5 > 1);
    });
    ULONG low = FirstLowest(n5, count5, [&](ULONG i) { return l5.Records[i].Channel < 100; });
    ULONG pick = ChooseLowHigh(low, high, count5);
    // A 5 GHz list whose candidates are all too crowded still yields its first record, so crowding
    // alone does not move the choice to 2.4 GHz.
    if (pick == kNoPick && n5 != 0) {
        pick = 0;
    }
    if (pick != kNoPick) {
        channel = l5.Records[pick].Channel;
        phyMode = l5.Records[pick].PhyMode;
    }

    // Reached with an empty 5 GHz list or a chosen record holding channel 0. Otherwise the 2.4 GHz
    // counts are not refreshed, and the dump shows their earlier values.
    if (channel == 0) {
        for (ULONG i = 0; i < n24; ++i) {
            l24.Records[i].ApCount = ScanEntriesOnChannel(adapter, l24.Records[i].Channel);
        }
        ULONG p24 = FirstLowest(n24, [&](ULONG i) { return l24.Records[i].ApCount; }, [](ULONG) { return true; });
        if (p24 != kNoPick) {
            channel = l24.Records[p24].Channel;
            phyMode = 0;
        } else if (n24 != 0) {
            channel = l24.Records[0].Channel;
            phyMode = l24.Records[0].PhyMode;
        } else {
            channel = 0;
            phyMode = 0;
        }
    }
    lists.GoPreferredChannel = channel;
    lists.GoPreferredPhyMode = phyMode;
    // Comes after both results are stored, because the dump prints them from the shared lists.
    MlmeDumpGoPreferredChannelList(adapter);
}

void MlmeDumpGoPreferredChannelList(PMP_ADAPTER adapter)
{
    const MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    if (!lists.GoPreferredChPolicy) {
        return;
    }
    DumpGoList("GO 5 GHz", lists.GoPreferred5G);
    DumpGoList("GO 2.4 GHz", lists.GoPreferred24G);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "GO preferred channel %u phy %u", lists.GoPreferredChannel,
             lists.GoPreferredPhyMode);
}

BOOLEAN ChannelIsInChannelList(PMP_ADAPTER adapter, UCHAR channel, UCHAR selector)
{
    ULONG count = ChannelListCount(adapter);
    for (ULONG i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& c = adapter->Country.ChannelList[i];
        if (c.Channel != channel) {
            continue;
        }
        // Selectors other than these two accept the channel in any band.
        bool inPart = selector == CHANNEL_SEL_24G_5G ? (c.Band == BAND_24G || c.Band == BAND_5G)
                      : selector == CHANNEL_SEL_6G   ? c.Band == BAND_6G
                                                     : true;
        // A band mismatch continues the search, since a number can occur in several bands: channel
        // 1 exists at both 2.4 GHz and 6 GHz.
        if (inPart) {
            return TRUE;
        }
    }
    return FALSE;
}

void MlmeSyncChnlSetObssMark(PMP_ADAPTER adapter)
{
    ULONG count = ChannelListCount(adapter);
    for (ULONG i = 0; i < count; ++i) {
        DOMAIN_CHANNEL_ENTRY& c = adapter->Country.ChannelList[i];
        // Marks 2.4 GHz entries only; marks already set on other entries are left alone.
        if (c.Band == BAND_24G && c.Channel <= 14) {
            c.Mark = 1;
        }
    }
}

void MlmeSyncEraseChnlObssMark(PMP_ADAPTER adapter)
{
    ULONG count = ChannelListCount(adapter);
    for (ULONG i = 0; i < count; ++i) {
        // Clears the mark on entries of every band, not just those the set function marks.
        adapter->Country.ChannelList[i].Mark = 0;
    }
}
