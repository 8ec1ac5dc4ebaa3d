// Private requests of the group owner's channel policy (its support list, the preferred lists with and
// without PHY modes, the operating channel, the hidden-SSID switch, the 5 GHz preference) and the fixed
// channels of the legacy and Wi-Fi Direct scans.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/common.h"
#include "Common/diag_sniffer.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {


// Judges by channel number alone: 52 to 64 and 100 to 144 count as DFS, so 48 and 149 do not. 6
// GHz channels reuse such numbers, so both callers test the table's band as well.
BOOLEAN IsDfsChannel(UCHAR channel)
{
    return static_cast<BOOLEAN>((channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 144));
}

// Record of the preferred-channel request: two groups of 264 bytes.
constexpr ULONG kPreferredRecordSize = 532;
// The groups start at bytes 0 and 264. The last channel byte of the second one is 264 + 13 + 250 =
// 527, inside the 532 bytes the record check asks for.
constexpr ULONG kPreferredGroupSize = 264;
// Offsets from the start of a group. The enable byte is tested against zero, the kind is a 32-bit
// little-endian value, and the channel bytes follow the count directly.
constexpr ULONG kPreferredEnable = 4;
constexpr ULONG kPreferredKind = 8;
constexpr ULONG kPreferredCount = 12;
constexpr ULONG kPreferredChannels = 13;
// 264 bytes of the group less the 13 in front of the channels.
constexpr UCHAR kPreferredGroupRoom = 251;  // channel bytes a group holds
// Kinds 0 and 1 name the list that takes the whole group; kind 2 sorts each channel by its number.
constexpr ULONG kKind24 = 0;
constexpr ULONG kKind5 = 1;
constexpr ULONG kKindBoth = 2;
// Record of the request with PHY modes: a count, then {band, PHY mode, channel} entries.
constexpr ULONG kPhyModeRecordSize = 766;
// Band codes as the entries carry them. FuncGetGoPreferredCHPhymode answers with the same 1 and 2.
constexpr UCHAR kPhyModeBand24 = 1;
constexpr UCHAR kPhyModeBand5 = 2;
// Highest PHY-mode code accepted on each band; an entry above it is dropped, not clamped.
constexpr UCHAR kPhyModeMax24 = 3;
constexpr UCHAR kPhyModeMax5 = 5;
// The group owner's support list: country, count, channels.
constexpr ULONG kSupportRecordSize = 258;
// Three header bytes and 255 channels make the 258-byte record, and 255 is also the most the
// one-byte count can express.
constexpr ULONG kSupportListRoom = 255;

// Clears the policy: its switch and PHY-mode byte, the follow-station flag, both lists and the two
// values beside them (the 5 GHz preference and the channel the lists last gave).
void ClearGoPolicy(PMP_ADAPTER adapter)
{
    // The Wi-Fi Direct block must exist: the callers test it first. The policy switch is set again
    // only by a set request that has filled a list, so after a plain clear the policy stays off.
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    GO_CHANNEL_POLICY& policy = adapter->P2pBlock->GoPolicy;
    lists.GoPreferredChPolicy = 0;
    policy.ListsCarryPhyModes = 0;
    policy.FollowStation = 0;
    std::memset(&lists.GoPreferred24G, 0, sizeof(lists.GoPreferred24G));
    std::memset(&lists.GoPreferred5G, 0, sizeof(lists.GoPreferred5G));
    policy.Prefer5G = 0;
    lists.GoPreferredChannel = 0;
    lists.GoPreferredPhyMode = 0;
}

// Appends a channel (and its PHY-mode code) unless the list is full.
void AppendPreferred(GO_PREFERRED_LIST& list, UCHAR channel, UCHAR phyMode)
{
    if (list.Count >= GO_PREFERRED_CHANNEL_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "group-owner preferred list full: channel %u dropped",
                 static_cast<unsigned>(channel));
        return;
    }
    // Count is below the array's size here, so the index is in range. Duplicates are not looked
    // for: a channel sent twice takes two entries, and the entries keep the order of the request.
    list.Records[list.Count] = GO_PREFERRED_CHANNEL{channel, phyMode, {}, 0};
    ++list.Count;
}

// Every channel of the adapter's table on the given side: 2.4 GHz (14 and below) or 5 GHz without DFS.
// The table's band decides too: 6 GHz channel numbers (1, 5, 9, ...) are no 2.4 GHz channels.
void AppendTableChannels(PMP_ADAPTER adapter, GO_PREFERRED_LIST& list, bool fiveGhz)
{
    // The stored count is limited to the size of the table, so a larger value cannot lead the loop
    // past its end.
    const ULONG count = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                               : DOMAIN_CHANNEL_MAX;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR channel = adapter->Country.ChannelList[i].Channel;
        const ULONG band = adapter->Country.ChannelList[i].Band;
        // On the 5 GHz side channel 36 is taken and 52 is left out as DFS; on the other side 1 to
        // 14 are taken, provided the table's band agrees.
        const bool take = fiveGhz ? band == BAND_5G && channel > 14 && !IsDfsChannel(channel)
                                  : band == BAND_24G && channel <= 14;
        if (take) {
            // The table says nothing of PHY modes, so the code is 0; ListsCarryPhyModes stays 0 on
            // this path as well.
            AppendPreferred(list, channel, 0);
        }
    }
}

// Adds one group of the request to the lists without emptying them, so both groups may feed the
// same list. The caller therefore clears the policy before the first group, and the group must
// have its full 264 bytes.
void ApplyPreferredGroup(PMP_ADAPTER adapter, const UCHAR* group)
{
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    // A disabled group adds nothing, and its kind and count are not looked at.
    if (group[kPreferredEnable] == 0) {
        return;
    }
    const ULONG kind = ReadLe32(group + kPreferredKind);
    // A group holds 251 channel bytes: a larger count would read the next group.
    const UCHAR count = group[kPreferredCount] < kPreferredGroupRoom ? group[kPreferredCount] : kPreferredGroupRoom;
    const UCHAR* channels = group + kPreferredChannels;
    switch (kind) {
    case kKind24:
    case kKind5: {
        GO_PREFERRED_LIST& list = kind == kKind24 ? lists.GoPreferred24G : lists.GoPreferred5G;
        // A count of zero asks for the whole band: the list is filled from the adapter's channel
        // table, and the loop below then has nothing to do.
        if (count == 0) {
            AppendTableChannels(adapter, list, kind == kKind5);
        }
        for (UCHAR i = 0; i < count; ++i) {
            // Channels named in the request are stored as sent; the band and DFS tests belong to
            // the table path only.
            AppendPreferred(list, channels[i], 0);
        }
        break;
    }
    case kKindBoth:
        // With no channels named, both lists are filled from the table, each with its own band.
        if (count == 0) {
            AppendTableChannels(adapter, lists.GoPreferred24G, false);
            AppendTableChannels(adapter, lists.GoPreferred5G, true);
        }
        for (UCHAR i = 0; i < count; ++i) {
            // The number alone decides here: 14 goes to the 2.4 GHz list, 36 to the 5 GHz list.
            AppendPreferred(channels[i] < 15 ? lists.GoPreferred24G : lists.GoPreferred5G, channels[i], 0);
        }
        break;
    // An unknown kind is traced and skipped; it does not fail the request, and the other group
    // still counts.
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "preferred channels of kind %u skipped", static_cast<unsigned>(kind));
        break;
    }
}

// The set requests turn the policy on only when this holds, so an active policy has at least one
// channel when it is switched on.
BOOLEAN ListsHoldChannels(const MP_ADAPTER* adapter)
{
    return static_cast<BOOLEAN>(adapter->ChannelLists.GoPreferred24G.Count != 0 ||
                                adapter->ChannelLists.GoPreferred5G.Count != 0);
}

// The hidden-SSID switch of the group owner; a running group owner's beacon follows at once.
void SetGoHidden(PMP_ADAPTER adapter, UCHAR hidden)
{
    // Stored before the block is tested, so the choice is kept even when there is no Wi-Fi Direct
    // block or no running group owner.
    adapter->GoHidingOption = hidden;
    if (adapter->P2pBlock == nullptr) {
        return;
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    // Only a decision with a port and state 1 has a beacon to refresh. If the command fails the
    // failure is traced and the stored option stays.
    if (decision.Port != nullptr && decision.State == 1) {
        const NTSTATUS sent = QzCmdSetBssInfo(adapter, decision.Port, 0);
        if (sent != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "group owner's BSS information: 0x%08X", static_cast<unsigned>(sent));
        }
    }
}

}  // namespace

// Answers in the request's own buffer with the country, a count and the channels of the adapter's
// table, leaving out DFS and 6 GHz. The channels are written first, because the count in byte 2 is
// known only after the walk.
NTSTATUS FuncGetGoSupportCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                            PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kSupportRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const ULONG tableCount = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                                    : DOMAIN_CHANNEL_MAX;
    ULONG listed = 0;
    // Two limits end the walk: the end of the table and the 255 channel bytes of the record.
    for (ULONG i = 0; i < tableCount && listed < kSupportListRoom; ++i) {
        const CHANNEL_TABLE_ENTRY& e = adapter->Country.ChannelList[i];
        if (!IsDfsChannel(e.Channel) && e.Band < BAND_6G) {
            // Channels start at byte 3 and are packed: a skipped table entry leaves no gap, as the
            // position follows the number listed and not the table index.
            record[3 + listed] = e.Channel;
            ++listed;
        }
    }
    // The country with its first letter in the high byte.
    const USHORT country = adapter->WorkingCfg.CountryCode;
    record[0] = static_cast<UCHAR>(country >> 8);
    record[1] = static_cast<UCHAR>(country);
    // The loop stops at 255, so the cast loses nothing.
    record[2] = static_cast<UCHAR>(listed);
    return STATUS_SUCCESS;
}

// The record check of a group-owner policy request, then the Wi-Fi Direct block the policy lives in: without
// it there is no policy to keep or report.
static NTSTATUS CheckGoPolicyRecord(PMP_ADAPTER adapter, ULONG rule, ULONG size, ULONG recordLength,
                                    PULONG bytesWritten, PULONG bytesNeeded)
{
    // A record of the wrong size is reported with its own status before the block is looked at.
    const NTSTATUS status = PrivateOidCheckRecord(adapter, rule, size, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return adapter->P2pBlock == nullptr ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// Replaces the whole policy: it clears the old one, takes the follow-station flag, appends both
// groups and then switches the policy on if a channel was stored. With both groups disabled the
// request still succeeds and leaves the policy off.
NTSTATUS FuncSetGoPreferredCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = CheckGoPolicyRecord(adapter, OID_RECORD_AT_LEAST, kPreferredRecordSize, recordLength, bytesWritten,
                                          bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Must come first: it zeroes the follow-station flag set on the next line, and the groups
    // append to whatever the lists hold.
    ClearGoPolicy(adapter);
    // Byte 0 of the record belongs to the request as a whole; the first group does not read its
    // own bytes 0 to 3.
    adapter->P2pBlock->GoPolicy.FollowStation = record[0];
    ApplyPreferredGroup(adapter, record);
    ApplyPreferredGroup(adapter, record + kPreferredGroupSize);
    if (ListsHoldChannels(adapter)) {
        adapter->ChannelLists.GoPreferredChPolicy = 1;
    }
    return STATUS_SUCCESS;
}

// Like FuncSetGoPreferredCH it replaces the whole policy, but each entry brings its own band and
// PHY mode and is tested by itself. A bad entry is dropped and the rest are kept; the request
// succeeds even if none remain.
NTSTATUS FuncSetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                     PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = CheckGoPolicyRecord(adapter, OID_RECORD_AT_LEAST, kPhyModeRecordSize, recordLength, bytesWritten,
                                          bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    ClearGoPolicy(adapter);
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    const UCHAR count = record[0];  // 255 entries of 3 bytes fill the 766 bytes checked above
    for (ULONG i = 0; i < count; ++i) {
        // Entry 0 starts at byte 1 and entry 2 at byte 7; the last possible one, 254, fills bytes
        // 763 to 765.
        const UCHAR* entry = record + 1 + 3 * i;
        const UCHAR band = entry[0];
        const UCHAR phyMode = entry[1];
        const UCHAR channel = entry[2];
        // {1, 3, 6} enters the 2.4 GHz list and {1, 4, 6} is dropped for its PHY mode. {2, 5, 36}
        // enters the 5 GHz list and {2, 5, 52} is dropped for its channel; the excluded range
        // starts at 50 here, not at 52 as in IsDfsChannel.
        if (band == kPhyModeBand24 && channel <= 14 && phyMode <= kPhyModeMax24) {
            AppendPreferred(lists.GoPreferred24G, channel, phyMode);
        } else if (band == kPhyModeBand5 && channel >= 14 && phyMode <= kPhyModeMax5 &&
                   !((channel >= 50 && channel <= 64) || (channel >= 100 && channel <= 144))) {
            AppendPreferred(lists.GoPreferred5G, channel, phyMode);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "preferred channel {%u, %u, %u} dropped", static_cast<unsigned>(band),
                     static_cast<unsigned>(phyMode), static_cast<unsigned>(channel));
        }
    }
    // The flags are raised only when an entry was accepted. Follow-station is fixed to 1 on this
    // path, while the plain request takes it from its record.
    if (ListsHoldChannels(adapter)) {
        adapter->P2pBlock->GoPolicy.FollowStation = 1;
        adapter->P2pBlock->GoPolicy.ListsCarryPhyModes = 1;
        lists.GoPreferredChPolicy = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncResetGoPreferredCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                                PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Tested here and not through CheckGoPolicyRecord, but with the same result; ClearGoPolicy
    // would otherwise go through a null pointer.
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ClearGoPolicy(adapter);
    return STATUS_SUCCESS;
}

// One reset serves both set requests, since ClearGoPolicy also clears the PHY-mode marker and the
// lists are shared.
NTSTATUS FuncResetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength,
                                       PULONG bytesWritten, PULONG bytesNeeded)
{
    return FuncResetGoPreferredCH(adapter, request, record, recordLength, bytesWritten, bytesNeeded);
}

// Despite its name it changes nothing: it reports the group owner's current decision as four
// 32-bit little-endian values, hence the 16 bytes asked for.
NTSTATUS FuncSetGoOperationCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = CheckGoPolicyRecord(adapter, OID_RECORD_AT_LEAST, 16, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    WriteLe32(record, decision.State);
    WriteLe32(record + 4, decision.Band5);
    WriteLe32(record + 8, decision.Channel);
    WriteLe32(record + 12, decision.Width);
    return STATUS_SUCCESS;
}

// Reports the decision in four single bytes, with the PHY class in place of the width that
// FuncSetGoOperationCH gives.
NTSTATUS FuncGetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                     PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = CheckGoPolicyRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    record[0] = static_cast<UCHAR>(decision.State);
    // Turns the 0 or 1 of the decision into the band codes 1 (2.4 GHz) and 2 (5 GHz) of the
    // PHY-mode request.
    record[1] = static_cast<UCHAR>(decision.Band5 + 1);
    record[2] = decision.Channel;
    record[3] = decision.PhyClass;
    return STATUS_SUCCESS;
}

// Showing the group owner means clearing the hiding option. The status returned is that of the
// record check; a beacon update that fails is only traced.
NTSTATUS FuncEnableGoShow(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        SetGoHidden(adapter, 0);
    }
    return status;
}

// The counterpart of FuncEnableGoShow: it sets the hiding option, with the same rule for the
// status.
NTSTATUS FuncDisableGoShow(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        SetGoHidden(adapter, 1);
    }
    return status;
}

NTSTATUS FuncSetLegacyAndP2PScanCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                   PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 2, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The switch is off while the two channels change and goes on again last, so it is not set
    // over a half-written pair.
    scan.FixedScanChannelOn = 0;
    scan.FixedScanChannel = record[0];
    scan.FixedP2pScanChannel = record[1];
    scan.FixedScanChannelOn = 1;
    return STATUS_SUCCESS;
}

NTSTATUS FuncResetLegacyAndP2PScanCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
        // Switched off before the channels are zeroed, in the same order as when they are set.
        scan.FixedScanChannelOn = 0;
        scan.FixedScanChannel = 0;
        scan.FixedP2pScanChannel = 0;
    }
    return status;
}

NTSTATUS FuncSetGoPreferredBand5G(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                  PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = CheckGoPolicyRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Any nonzero byte counts as 1, so the three fields below hold plain 0 or 1.
    const UCHAR prefer = record[0] != 0 ? 1 : 0;
    // The preference is kept in three places, for the policy, the periodic work and the station's
    // connection. They are written together from one value, and a change to one belongs in the
    // others.
    adapter->P2pBlock->GoPolicy.Prefer5G = prefer;
    adapter->Mlme.Periodic.ForcedRoam = prefer;
    adapter->StaConnect.GoPreferredBand = prefer;
    return STATUS_SUCCESS;
}
