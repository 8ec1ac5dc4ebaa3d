// Private requests that steer the group owner's channel and the scans, re-associate the station, run
// the RF test scan and the 6 GHz listen, read the platform's SAR methods, switch PCI Express power
// management, in-chip logging and the sniffer, and report the Wi-Fi Direct ports as text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/common.h"
#include "Common/diag_sniffer.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {

// The status code a Wi-Fi Direct report carries once one of its lines did not fit; the report is
// tested against it at its end.
constexpr NTSTATUS kStatusTooSmall = static_cast<NTSTATUS>(0xC0000023L);

// Record fields are copied out with memcpy because a byte buffer promises no 4-byte alignment. The
// value comes in the machine's own byte order.
ULONG Read32(const UCHAR* at)
{
    ULONG v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// Counterpart of Read32 for the answers: no alignment needed, four bytes written. The caller must
// have checked that they lie inside the record.
void Write32(PUCHAR at, ULONG v) { std::memcpy(at, &v, sizeof(v)); }

// Both ranges include their ends, so 52, 64, 100 and 144 count as DFS while 48 and 149 do not. The
// PHY-mode request and OnDfsSide start the lower range at 50 instead; the tests differ for 50 and
// 51, so swapping one for the other changes results.
BOOLEAN IsDfsChannel(UCHAR channel)
{
    return static_cast<BOOLEAN>((channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 144));
}

// ================================================================================================
// the group owner's channel policy
// ================================================================================================
// Record of the preferred-channel request: two groups of 264 bytes.
constexpr ULONG kPreferredRecordSize = 532;
// The second group starts at byte 264 and ends at 528, inside the 532 bytes that the handler
// checks. The offsets below count from the start of a group, not of the record.
constexpr ULONG kPreferredGroupSize = 264;
constexpr ULONG kPreferredEnable = 4;
constexpr ULONG kPreferredKind = 8;
constexpr ULONG kPreferredCount = 12;
constexpr ULONG kPreferredChannels = 13;
// Channels start at byte 13 of a group, and 13 + 251 = 264 is exactly where the next group starts.
constexpr UCHAR kPreferredGroupRoom = 251;  // channel bytes a group holds
// Kind 0 fills the 2.4 GHz list, kind 1 the 5 GHz list, and kind 2 spreads its channels over both.
constexpr ULONG kKind24 = 0;
constexpr ULONG kKind5 = 1;
constexpr ULONG kKindBoth = 2;
// Record of the request with PHY modes: a count, then {band, PHY mode, channel} entries.
constexpr ULONG kPhyModeRecordSize = 766;
// Band codes of the request's entries. The compact answer of FuncGetGoPreferredCHPhymode uses the
// same 1 and 2.
constexpr UCHAR kPhyModeBand24 = 1;
constexpr UCHAR kPhyModeBand5 = 2;
constexpr UCHAR kPhyModeMax24 = 3;
constexpr UCHAR kPhyModeMax5 = 5;
// The group owner's support list: country, count, channels.
constexpr ULONG kSupportRecordSize = 258;
// Three leading bytes plus 255 channels give the 258 bytes of the record, and 255 is also the
// largest count its one-byte field can hold.
constexpr ULONG kSupportListRoom = 255;

// Clears the policy: its switch and PHY-mode byte, the follow-station flag, both lists and the two
// values beside them (the 5 GHz preference and the channel the lists last gave).
void ClearGoPolicy(PMP_ADAPTER adapter)
{
    // P2pBlock is used without a test, so callers must have ruled out a null block first, as the
    // three handlers that call this do.
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    GO_CHANNEL_POLICY& policy = adapter->P2pBlock->GoPolicy;
    // The switch goes off before the lists are emptied. The handlers that fill the lists raise it
    // again only after their last channel is in.
    lists.GoPreferredEnable = 0;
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
    // A full list drops the channel and keeps what it has, so the earlier entries of a request
    // win. Nothing is returned: the caller's request still succeeds.
    if (list.Count >= GO_PREFERRED_CHANNEL_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "group-owner preferred list full: channel %u dropped",
                 static_cast<unsigned>(channel));
        return;
    }
    list.Records[list.Count] = GO_PREFERRED_CHANNEL{channel, phyMode, {}, 0};
    ++list.Count;
}

// Every channel of the adapter's table on the given side: 2.4 GHz (14 and below) or 5 GHz without DFS.
// The table's band decides too: 6 GHz channel numbers (1, 5, 9, ...) are no 2.4 GHz channels.
void AppendTableChannels(PMP_ADAPTER adapter, GO_PREFERRED_LIST& list, bool fiveGhz)
{
    // The stored count is capped at the array's size, so a larger value cannot take the loop past
    // the end of the table.
    const ULONG count = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                               : DOMAIN_CHANNEL_MAX;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR channel = adapter->Country.ChannelList[i].Channel;
        const ULONG band = adapter->Country.ChannelList[i].Band;
        // Channel 36 in the 5 GHz band goes to the 5 GHz side and channel 52 is left out as DFS.
        // Channel 5 in the 6 GHz band is taken by neither side, although its number is below 15.
        const bool take = fiveGhz ? band == BAND_5G && channel > 14 && !IsDfsChannel(channel)
                                  : band == BAND_24G && channel <= 14;
        if (take) {
            AppendPreferred(list, channel, 0);
        }
    }
}

// Adds one group of the preferred-channel record to the lists without clearing them, so two groups
// of the same kind add up. The caller empties the lists beforehand and raises the policy's switch
// afterwards.
void ApplyPreferredGroup(PMP_ADAPTER adapter, const UCHAR* group)
{
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    // A group that is not enabled adds nothing; its kind and count are not looked at.
    if (group[kPreferredEnable] == 0) {
        return;
    }
    // The kind sits at byte 8 of the group as a 32-bit value, so a kind such as 256 is unknown and
    // is not mistaken for 0.
    const ULONG kind = Read32(group + kPreferredKind);
    // A group holds 251 channel bytes: a larger count would read the next group.
    const UCHAR count = group[kPreferredCount] < kPreferredGroupRoom ? group[kPreferredCount] : kPreferredGroupRoom;
    const UCHAR* channels = group + kPreferredChannels;
    switch (kind) {
    case kKind24:
    case kKind5: {
        GO_PREFERRED_LIST& list = kind == kKind24 ? lists.GoPreferred24G : lists.GoPreferred5G;
        // A count of zero stands for every suitable channel of the adapter's table. The loop that
        // follows then has nothing to do, so the two sources do not mix.
        if (count == 0) {
            AppendTableChannels(adapter, list, kind == kKind5);
        }
        for (UCHAR i = 0; i < count; ++i) {
            // Channels named in the request go in as given; the band and DFS filter applies only
            // to those drawn from the table.
            AppendPreferred(list, channels[i], 0);
        }
        break;
    }
    case kKindBoth:
        // With no channels named, both lists are filled from the table, each with its own side's
        // filter.
        if (count == 0) {
            AppendTableChannels(adapter, lists.GoPreferred24G, false);
            AppendTableChannels(adapter, lists.GoPreferred5G, true);
        }
        for (UCHAR i = 0; i < count; ++i) {
            // The number alone decides the side: 1 to 14 go to the 2.4 GHz list, 36 or 149 to the
            // 5 GHz list.
            AppendPreferred(channels[i] < 15 ? lists.GoPreferred24G : lists.GoPreferred5G, channels[i], 0);
        }
        break;
    // An unknown kind costs only this group. The other one is still applied and the request still
    // succeeds.
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "preferred channels of kind %u skipped", static_cast<unsigned>(kind));
        break;
    }
}

// Tells whether anything survived the filters and the list limits. The set handlers raise the
// policy's switch only then, so an empty policy stays off.
BOOLEAN ListsHoldChannels(const MP_ADAPTER* adapter)
{
    return static_cast<BOOLEAN>(adapter->ChannelLists.GoPreferred24G.Count != 0 ||
                                adapter->ChannelLists.GoPreferred5G.Count != 0);
}

// The hidden-SSID switch of the group owner; a running group owner's beacon follows at once.
void SetGoHidden(PMP_ADAPTER adapter, UCHAR hidden)
{
    // The option is stored before the checks below, so it is kept even when there is no Wi-Fi
    // Direct block or no group owner running.
    adapter->GoHidingOption = hidden;
    if (adapter->P2pBlock == nullptr) {
        return;
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    // Only a decision in state 1 with a port behind it has a beacon to refresh; otherwise no
    // firmware command goes out.
    if (decision.Port != nullptr && decision.State == 1) {
        const NTSTATUS sent = QzCmdSetBssInfo(adapter, decision.Port, 0);
        // A failed command is logged and goes no further: the show and hide requests succeed as
        // soon as the option is stored.
        if (sent != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "group owner's BSS information: 0x%08X", static_cast<unsigned>(sent));
        }
    }
}

}  // namespace

// Answers with the country and the channels open to a group owner: the adapter's table without its
// DFS channels and without the 6 GHz band.
NTSTATUS FuncGetGoSupportCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                            PULONG bytesNeeded)
{
    // The size check comes before any byte of the record is touched; the fixed offsets below rely
    // on its 258 bytes.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kSupportRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const ULONG tableCount = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                                    : DOMAIN_CHANNEL_MAX;
    ULONG listed = 0;
    // Two limits end the loop: the table's capped count and the 255 places of the answer. The last
    // place is byte 3 + 254 = 257, the record's final byte.
    for (ULONG i = 0; i < tableCount && listed < kSupportListRoom; ++i) {
        const CHANNEL_TABLE_ENTRY& e = adapter->Country.ChannelList[i];
        // Skipped entries leave no gap, because the write position follows the listed count and
        // not the table index.
        if (!IsDfsChannel(e.Channel) && e.Band < BAND_6G) {
            record[3 + listed] = e.Channel;
            ++listed;
        }
    }
    // The country with its first letter in the high byte.
    const USHORT country = adapter->WorkingCfg.CountryCode;
    // A country code of 0x5553 is answered as the bytes 0x55 and 0x53, the text "US".
    record[0] = static_cast<UCHAR>(country >> 8);
    record[1] = static_cast<UCHAR>(country);
    record[2] = static_cast<UCHAR>(listed);
    return STATUS_SUCCESS;
}

// Replaces the group owner's whole channel policy with the two groups of the record. Nothing of an
// earlier policy is merged in, including one set through the PHY-mode request.
NTSTATUS FuncSetGoPreferredCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kPreferredRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;  // no Wi-Fi Direct block: no policy to keep
    }
    ClearGoPolicy(adapter);
    // This must follow the clearing, which sets the flag to 0. Byte 0 lies in the first group,
    // ahead of the fields that ApplyPreferredGroup reads, so the two uses do not collide.
    adapter->P2pBlock->GoPolicy.FollowStation = record[0];
    ApplyPreferredGroup(adapter, record);
    ApplyPreferredGroup(adapter, record + kPreferredGroupSize);
    // If no channel came through, the lists stay switched off, yet the request succeeds and the
    // follow-station value just stored remains.
    if (ListsHoldChannels(adapter)) {
        adapter->ChannelLists.GoPreferredEnable = 1;
    }
    return STATUS_SUCCESS;
}

// Replaces the policy with entries that carry a PHY mode per channel. An entry that does not match
// its band is logged and dropped; the remaining ones still count and the request succeeds.
NTSTATUS FuncSetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                     PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kPhyModeRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;  // no Wi-Fi Direct block: no policy to keep
    }
    ClearGoPolicy(adapter);
    MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    const UCHAR count = record[0];  // 255 entries of 3 bytes fill the 766 bytes checked above
    for (ULONG i = 0; i < count; ++i) {
        // Entries are 3 bytes behind the count byte: entry 0 starts at byte 1, and entry 254 at
        // byte 763, ending with the record's last byte 765.
        const UCHAR* entry = record + 1 + 3 * i;
        const UCHAR band = entry[0];
        const UCHAR phyMode = entry[1];
        const UCHAR channel = entry[2];
        // The entry {1, 3, 6} is accepted, while {1, 4, 6} is dropped because 4 exceeds the 2.4
        // GHz limit. {2, 5, 36} goes to the 5 GHz list, and {2, 5, 52} is dropped for its channel.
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
    // Unlike the request without PHY modes, this one takes no follow-station value from the
    // caller: accepted entries turn it on. If all entries were dropped, the policy stays as
    // cleared.
    if (ListsHoldChannels(adapter)) {
        adapter->P2pBlock->GoPolicy.FollowStation = 1;
        adapter->P2pBlock->GoPolicy.ListsCarryPhyModes = 1;
        lists.GoPreferredEnable = 1;
    }
    return STATUS_SUCCESS;
}

// Returns the policy to its cleared state. The request carries no data, and without a Wi-Fi Direct
// block it fails, as there is no policy to clear.
NTSTATUS FuncResetGoPreferredCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                                PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ClearGoPolicy(adapter);
    return STATUS_SUCCESS;
}

// One reset serves both kinds of list, since clearing the policy also drops the mark that the
// lists carry PHY modes.
NTSTATUS FuncResetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength,
                                       PULONG bytesWritten, PULONG bytesNeeded)
{
    return FuncResetGoPreferredCH(adapter, request, record, recordLength, bytesWritten, bytesNeeded);
}

// Only reports, despite its name: the group owner's last decision is written over the record as
// four 32-bit values (state, 5 GHz flag, channel, width), and nothing in the adapter changes.
NTSTATUS FuncSetGoOperationCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 16, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;  // no Wi-Fi Direct block: no policy to keep
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    Write32(record, decision.State);
    Write32(record + 4, decision.Band5);
    Write32(record + 8, decision.Channel);
    Write32(record + 12, decision.Width);
    return STATUS_SUCCESS;
}

// The same decision in compact form, one byte per value, with the PHY class in place of the width.
NTSTATUS FuncGetGoPreferredCHPhymode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                     PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;  // no Wi-Fi Direct block: no policy to keep
    }
    const GO_DECISION_RECORD& decision = adapter->P2pBlock->GoDecision;
    record[0] = static_cast<UCHAR>(decision.State);
    // Turns the 5 GHz flag into the band codes of the PHY-mode request: 0 becomes 1 for 2.4 GHz
    // and 1 becomes 2 for 5 GHz.
    record[1] = static_cast<UCHAR>(decision.Band5 + 1);
    record[2] = decision.Channel;
    record[3] = decision.PhyClass;
    return STATUS_SUCCESS;
}

// Showing the group owner means taking its hidden option back to 0; the beacon follows through
// SetGoHidden.
NTSTATUS FuncEnableGoShow(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        SetGoHidden(adapter, 0);
    }
    return status;
}

// The reverse of FuncEnableGoShow: the SSID is hidden with option 1, through the same path.
NTSTATUS FuncDisableGoShow(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        SetGoHidden(adapter, 1);
    }
    return status;
}

// Pins the ordinary scan to the channel in byte 0 and the Wi-Fi Direct scan to the one in byte 1.
// Neither number is checked against the channel table.
NTSTATUS FuncSetLegacyAndP2PScanCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                   PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 2, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The switch goes down before the two channels are written and up after them; keep both
    // channel writes between the two.
    scan.FixedScanChannelOn = 0;
    scan.FixedScanChannel = record[0];
    scan.FixedP2pScanChannel = record[1];
    scan.FixedScanChannelOn = 1;
    return STATUS_SUCCESS;
}

// Undoes FuncSetLegacyAndP2PScanCH: the switch goes down first, then both channels return to 0.
NTSTATUS FuncResetLegacyAndP2PScanCH(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_NONE, 0, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
        scan.FixedScanChannelOn = 0;
        scan.FixedScanChannel = 0;
        scan.FixedP2pScanChannel = 0;
    }
    return status;
}

NTSTATUS FuncSetGoPreferredBand5G(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                  PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;  // no Wi-Fi Direct block: no policy to keep
    }
    // Any non-zero byte becomes 1, so the three users of the preference below hold the same plain
    // 0 or 1.
    const UCHAR prefer = record[0] != 0 ? 1 : 0;
    adapter->P2pBlock->GoPolicy.Prefer5G = prefer;
    adapter->Mlme.Periodic.ForcedRoam = prefer;
    adapter->StaConnect.GoPreferredBand = prefer;
    return STATUS_SUCCESS;
}

// ================================================================================================
// association of the station port
// ================================================================================================
NTSTATUS FuncSetReassociate(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                            PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, MAC_ADDR_LEN, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Port 0 is the station port throughout this section. Without it there is no association to
    // move.
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const bool connected = (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
    // A new roam is refused while the station is unlinked, already roaming or in the middle of an
    // association. The stored target is wiped as well, so an earlier request does not linger.
    if (!connected || port0->ConnectConfig.RoamInProgress != 0 || port0->Ind.State.AssociationStarted != 0) {
        std::memset(port0->ReassocTarget, 0, sizeof(port0->ReassocTarget));
        adapter->ReassocRequested = 0;
        return STATUS_UNSUCCESSFUL;
    }
    // Another access point of the same network that the scans know: the roam finds it by itself.
    const BSS_TABLE* table = adapter->ScanTable;
    // No scan table counts as an empty one, and a count above the array's size is capped, so the
    // loop stays inside the entries.
    const ULONG entries = table == nullptr ? 0 : (table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE);
    // The stored SSID length is capped to its buffer because it serves as the length of the
    // comparison below.
    const UCHAR ssidLength = port0->CurrentSsidLen <= sizeof(port0->CurrentSsid) ? port0->CurrentSsidLen
                                                                                 : static_cast<UCHAR>(sizeof(port0->CurrentSsid));
    for (ULONG i = 0; i < entries; ++i) {
        const BSS_ENTRY& e = table->BssEntry[i];
        // All three must hold: the requested BSSID, the station's present SSID, and a BSSID other
        // than the present one. Asking for the access point already in use therefore fails the
        // last test and goes on to the roam below.
        if (std::memcmp(e.Bssid, record, MAC_ADDR_LEN) == 0 && e.SsidLen == ssidLength &&
            std::memcmp(e.Ssid, port0->CurrentSsid, ssidLength) == 0 &&
            std::memcmp(e.Bssid, port0->Bssid, MAC_ADDR_LEN) != 0) {
            return STATUS_SUCCESS;
        }
    }
    // Reached when the scans do not know the target under this SSID, or when it is the current
    // access point. Roaming is asked for, and the BSSID is kept together with the flag that marks
    // it as requested.
    WdiEventIndicateRoamingNeeded(adapter, port0, 10);
    std::memcpy(port0->ReassocTarget, record, MAC_ADDR_LEN);
    adapter->ReassocRequested = 1;
    return STATUS_SUCCESS;
}

// Starts no association by itself: it only stores the BSSID to favour. Without a station port the
// request still succeeds and nothing is stored.
NTSTATUS FuncSetAssociate(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, MAC_ADDR_LEN, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        // The preferred BSSID that roaming and the candidate order favour (the MBO request sets it too).
        std::memcpy(port0->Ind.RoamTarget, record, MAC_ADDR_LEN);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// RF test scan and the 6 GHz listen
// ================================================================================================
namespace {

// The RF test record: operation, SSID text, and the answers.
constexpr ULONG kRfRecordSize = 68;
// The record's layout is gapless up to the band: SSID at 4 to 35, BSSID at 36 to 41, channel at
// 42, ten first signals at 43 to 52, ten second signals at 53 to 62, band at 63.
constexpr ULONG kRfSsid = 4;
constexpr ULONG kRfSsidRoom = 32;
constexpr ULONG kRfBssid = 36;
constexpr ULONG kRfChannel = 42;
constexpr ULONG kRfSignal0 = 43;
constexpr ULONG kRfSignal1 = 53;
constexpr ULONG kRfBand = 63;
// Signal readings per request, each from a scan of its own. The spacing of the two signal areas
// depends on this number, so it cannot grow without moving the offsets.
constexpr ULONG kRfPairs = 10;
// Written to the station port before a test scan is sent and set back to 0 at the end of FuncRf.
constexpr ULONG kScanStateRfTest = 2;

// At 100 ms a wait, one call of ScanAndGetTableSsid gives up after about ten seconds, however many
// of its four attempts it has used.
constexpr ULONG kScanWaitBudget = 100;   // waits of 100 ms shared by every attempt
constexpr ULONG kScanAttempts = 4;
constexpr ULONG kScanWaitMicroseconds = 100000;

// Tells whether the adapter can still be worked with: initialised, not halting, not shut down. The
// null test must stay first, as the others read through the pointer. The scan wait repeats this
// check because the state can change while it sleeps.
BOOLEAN AdapterUsable(const MP_ADAPTER* adapter)
{
    return static_cast<BOOLEAN>(adapter != nullptr && adapter->Signature == MP_ADAPTER_SIGNATURE &&
                                adapter->InitFinished != 0 &&
                                !AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) &&
                                adapter->ShutdownNotified != 1);
}

// Maps the request's band code to a channel set. Band 3 uses the set of the neighbour reports, and
// a code outside 1 to 3 scans all channels.
ULONG ScanChannelSet(UCHAR band)
{
    switch (band) {
    case 1: return SCAN_CHANNEL_TYPE_24G;
    case 2: return SCAN_CHANNEL_TYPE_5G;
    case 3: return SCAN_CHANNEL_TYPE_RNR;
    default: return SCAN_CHANNEL_TYPE_ALL;
    }
}

// The 6 GHz listen's neighbour record: band 3, one channel, no BSSID, and its three timings.
constexpr USHORT kListenTimings[3] = {300, 350, 280};

}  // namespace

// Scans for one SSID and returns its index in the adapter's scan table, or -1. Up to four scans
// are made until the network is heard. The index holds only until the table is next sorted or
// rebuilt, so a caller must copy what it needs before calling again.
LONG ScanAndGetTableSsid(PMP_ADAPTER adapter, UCHAR band, const UCHAR* ssid, UCHAR ssidLength)
{
    // The SSID must fit the request's buffer, since it is copied there by its length. A length of
    // zero is accepted.
    if (!AdapterUsable(adapter) || ssid == nullptr || ssidLength > SCAN_REQ_SSID_LEN) {
        return -1;
    }
    ULONG budget = kScanWaitBudget;
    for (ULONG attempt = 0; attempt < kScanAttempts; ++attempt) {
        // A scan already running is aborted first, and the list of pending neighbour records is
        // emptied with it.
        if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
            ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
            (void)QzCmdSendAbortScan(adapter);
        }
        MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
        // The adapter's one scan request is reused for the attempts, so it is cleared to keep
        // fields of an earlier scan out of this one.
        std::memset(&request, 0, sizeof(request));
        request.ScanType = 1;
        request.RequestKind = 4;
        request.SsidCount = 1;
        request.SsidLength[0] = ssidLength;
        std::memcpy(request.Ssid[0], ssid, ssidLength);
        request.ChannelType = ScanChannelSet(band);
        PMP_PORT port0 = adapter->PortList[0];
        // The port is looked up again for each attempt, since an earlier attempt may have slept
        // for seconds.
        if (port0 == nullptr) {
            return -1;
        }
        request.BssIndex = PortGetBssIndex(adapter, port0);
        WriteOnce(port0->PrivateScanState, kScanStateRfTest);
        // The table is emptied so that a match below comes from this scan and not from an older
        // one.
        BssTableInit(adapter->ScanTable);
        // Must come before the send. Cleared afterwards, it could wipe out the mark of a scan that
        // finished at once, and the wait would run until the budget is gone.
        WriteOnce(adapter->ScanDoneSinceRequest, static_cast<UCHAR>(0));
        // A scan that cannot be sent ends the call; only a network that was not heard leads to
        // another attempt.
        if (QzCmdSendScanReqMsgV2(adapter, &request) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "RF test scan %u not sent", static_cast<unsigned>(attempt));
            return -1;
        }
        // The firmware's scan-done event is polled through this flag. The adapter is tested before
        // each sleep, so a removal ends the wait within about one step of 100 ms.
        while (ReadOnce(adapter->ScanDoneSinceRequest) == 0) {
            if (!AdapterUsable(adapter)) {
                return -1;
            }
            NdisCommonGenericDelay(kScanWaitMicroseconds);
            // The budget is not refilled between attempts: if the first scan takes 30 waits, the
            // other three share the remaining 70.
            if (budget == 0) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "RF test scan: no scan done");
                return -1;
            }
            --budget;
        }
        // The sort must precede the search, because sorting moves the entries and an index found
        // earlier could then point at another network.
        BssTableSortByRssi(adapter, adapter->ScanTable);
        const LONG index = BssTableSearchBySsid(adapter->ScanTable, ssid, ssidLength);
        if (index >= 0) {
            return index;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "RF test scan %u: network not heard", static_cast<unsigned>(attempt));
    }
    return -1;
}

// Takes ten signal readings of one network and returns them with its BSSID and channel. The thread
// sleeps during the scans, so the request can take many seconds.
NTSTATUS FuncRf(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kRfRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Operation 0 is the only one known, and it is rejected before any scan state is touched.
    if (Read32(record) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The SSID text need not end inside its 32 bytes: it never runs into the answers behind it.
    const UCHAR ssidLength = static_cast<UCHAR>(strnlen(reinterpret_cast<const char*>(record + kRfSsid), kRfSsidRoom));
    // Holds no terminator: a 32-byte SSID fills it completely, so the length has to travel with
    // it.
    UCHAR ssid[kRfSsidRoom];
    std::memcpy(ssid, record + kRfSsid, ssidLength);
    const UCHAR band = record[kRfBand];
    // Stays set across all ten scans and is lowered once at the end, not between readings.
    WriteOnce(adapter->Mlme.Scan.RfTestMode, static_cast<UCHAR>(1));
    status = STATUS_SUCCESS;
    LONG index = ScanAndGetTableSsid(adapter, band, ssid, ssidLength);
    if (index < 0) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        // The BSSID and channel are taken from the first scan only. They are copied now because
        // the next scan empties the table this reference points into.
        const BSS_ENTRY& first = adapter->ScanTable->BssEntry[index];
        std::memcpy(record + kRfBssid, first.Bssid, MAC_ADDR_LEN);
        record[kRfChannel] = first.Channel;
        // The first pair comes from the scan already made, so ten pairs need nine further scans.
        for (ULONG k = 0; k < kRfPairs; ++k) {
            // The entry is fetched anew in each round, as the network's index may differ after
            // every scan.
            const BSS_ENTRY& e = adapter->ScanTable->BssEntry[index];
            record[kRfSignal0 + k] = static_cast<UCHAR>(e.Rssi0);
            record[kRfSignal1 + k] = static_cast<UCHAR>(e.Rssi1);
            // Leaves after the tenth pair, before a further scan whose result would not be used.
            if (k + 1 == kRfPairs) {
                break;
            }
            index = ScanAndGetTableSsid(adapter, band, ssid, ssidLength);
            // If a later scan fails, the request fails too, but the pairs already written remain
            // in the record.
            if (index < 0) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
        }
    }
    // The adapter may have been halted during the sleeps; its test state is reset only if it is
    // still usable.
    if (AdapterUsable(adapter)) {
        WriteOnce(adapter->Mlme.Scan.RfTestMode, static_cast<UCHAR>(0));
        if (adapter->PortList[0] != nullptr) {
            WriteOnce(adapter->PortList[0]->PrivateScanState, 0UL);
        }
    }
    return status;
}

// Starts or stops a listen on one 6 GHz channel by rebuilding the neighbour list that scans work
// from. It sends no scan itself. Cases in which the listen is not possible are logged and still
// answered with success.
NTSTATUS FuncListen6GAP(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // Three bits of this value matter below: 0x1 and 0x40 must be set and 0x20 clear. 0x41
    // therefore passes, while 0x61 and 0x40 do not.
    const ULONG config = adapter->RegistryBlock.Config_6G;
    // Chips whose capability report carries the 6 GHz band (never the older chip, never 0x3504).
    const bool chipHas6Ghz = HalDeviceGeneration(adapter->DeviceId) != CHIP_GENERATION_OLDER && adapter->Chip6GhzCapable != 0;
    if (port0 == nullptr || port0->Allow6GhzListen != 1 || !chipHas6Ghz || adapter->Only24G != 0 ||
        (config & 0x1) == 0 || (config & 0x20) != 0 || (config & 0x40) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "6 GHz listen not available");
        return STATUS_SUCCESS;
    }
    NEIGHBOR_AP_INFO_LIST& list = adapter->NeighborApList;
    // A first byte of zero stops the listen: the private mark is dropped and the list emptied.
    if (record[0] == 0) {
        list.PrivateRequest = 0;
        ScanNeighborAPInfoListReset(adapter, &list);
        return STATUS_SUCCESS;
    }
    const UCHAR channel = record[1];
    // A channel that is not in the table ends the request before the list is touched, so an
    // earlier listen stays as it was.
    if (!ChannelIsInChannelList(adapter, channel, 0)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "6 GHz listen: channel %u is no 6 GHz channel of the table",
                 static_cast<unsigned>(channel));
        return STATUS_SUCCESS;
    }
    list.PrivateRequest = 1;
    // The list is emptied before the new record goes in, so repeated requests replace the channel
    // and do not pile up.
    ScanNeighborAPInfoListReset(adapter, &list);
    PNEIGHBOR_AP_INFO info = ScanAllocNeighborAPInfo(adapter);
    if (info == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "6 GHz listen: no neighbour record");
        return STATUS_SUCCESS;
    }
    NEIGHBOR_AP_SCAN_PARAMS& p = info->Params;
    p.ScanType = 1;
    // Must match the channels filled in below; only place 0 is.
    p.ChannelCount = 1;
    p.Channels[0].Band = BAND_6G;
    p.Channels[0].Channel = channel;
    p.Timing[0] = kListenTimings[0];
    p.Timing[1] = kListenTimings[1];
    p.Timing[2] = kListenTimings[2];
    // From here the record belongs to the list. This function keeps no hold on it and must not
    // release it.
    ScanNeighborAPInfoListInsertTail(adapter, &list, info);
    return STATUS_SUCCESS;
}

// ================================================================================================
// power, PCI Express and SAR
// ================================================================================================
namespace {

// PCI Express power-state events seen in the power-management register, one counter per bit (6, 5, 12
// and 13), for the life of the driver.
constexpr ULONG kPciePmRegister = 0x7C030150u;
// Bits 0 to 13, which include the four counted ones. They are set in the value written back, while
// the higher bits go back as they were read.
constexpr ULONG kPciePmAckBits = 0x3FFFu;
// Indexed by the request's argument less one: argument 1 looks at bit 6, argument 2 at bit 5, 3 at
// bit 12 and 4 at bit 13.
constexpr UCHAR kPciePmBits[4] = {6, 5, 12, 13};
// One set for the whole driver, not one per adapter, so the numbers of several adapters run
// together.
ULONG g_PciePmCounters[4];

// The SAR readout record.
constexpr ULONG kSarRecordSize = 368;
constexpr ULONG kSarRevision = 4;
constexpr ULONG kSarLength = 8;
// The data area runs from byte 12 to 339, as 12 + 328 = 340 is where the count byte stands. The
// sensor's answers start at byte 344.
constexpr ULONG kSarData = 12;
constexpr ULONG kSarDataRoom = 328;
constexpr ULONG kSarCount = 340;

// One row per readable ACPI method. FuncBiosSar finds the row by its selector, calls the method by
// its name, and takes the length and count to report from the row.
struct SarMethodRow {
    ULONG Selector;
    const char* Name;
    UCHAR Length;       // bytes of the answer (0: by the regulatory method's presence)
    UCHAR Count;        // 1 SAR table count, 2 geographic table count, 3 the fallback SAR table's
    UCHAR ZeroOnFailure;
};
// Selectors 4 and 7 have no row because FuncBiosSar handles them before it searches here.
constexpr SarMethodRow kSarMethods[] = {
    {0, "QZDS", 0, 1, 0},   {1, "QZGS", 0, 2, 0},  {2, "QZCC", 7, 0, 0},  {3, "QZPL", 0, 0, 0},
    {5, "QZSS", 94, 3, 0},  {6, "QZCL", 19, 0, 0}, {8, "QZFG", 88, 0, 0}, {9, "QZSP", 12, 0, 1},
};

// Zero stays zero and does not wrap to 255; a count of 3 is reported as 2.
UCHAR CountLessOne(UCHAR count) { return count != 0 ? static_cast<UCHAR>(count - 1) : 0; }

}  // namespace

// Operation 0 counts an event and passes the argument on, 1 sends the argument with its top bit
// set, 2 logs the counters, and any other value sends 0. The results of the register accesses and
// commands are dropped, so a well-sized request succeeds.
NTSTATUS FuncPciePmControl(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_ANSWER_TOO_SMALL, 8, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const ULONG operation = Read32(record);
    const ULONG argument = Read32(record + 4);
    switch (operation) {
    case 0: {
        // Starts at 0 so that a read that stores nothing counts no event.
        ULONG value = 0;
        (void)HifIoRead32(adapter, kPciePmRegister, &value);
        // The count is taken before the register is written back. With argument 3 and a value of
        // 0x1000, bit 12 is set and the third counter goes up by one; an argument outside 1 to 4
        // counts nothing.
        if (argument >= 1 && argument <= 4) {
            g_PciePmCounters[argument - 1] += (value >> kPciePmBits[argument - 1]) & 1;
        }
        (void)HifIoWrite32(adapter, kPciePmRegister, value | kPciePmAckBits);
        (void)QzCmdSetPciePmCtrl(adapter, argument);
        break;
    }
    case 1:
        (void)QzCmdSetPciePmCtrl(adapter, argument | 0x80000000u);
        break;
    // The counters appear only in the trace; the record goes back unchanged.
    case 2:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "PCIe power events: %u %u %u %u",
                 static_cast<unsigned>(g_PciePmCounters[0]), static_cast<unsigned>(g_PciePmCounters[1]),
                 static_cast<unsigned>(g_PciePmCounters[2]), static_cast<unsigned>(g_PciePmCounters[3]));
        break;
    default:
        (void)QzCmdSetPciePmCtrl(adapter, 0);
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetPwrSave(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // Nothing is sent without U-APSD or when the byte equals the one stored last, so repeated
    // requests cost no command.
    if (port0 == nullptr || port0->UapsdEnable == 0 || record[0] == port0->UapsdPowerSave) {
        return STATUS_SUCCESS;
    }
    // Only the value 1 asks for mode 1. Other values return the port to the configured power-save
    // mode.
    const UCHAR mode = record[0] == 1 ? 1 : static_cast<UCHAR>(adapter->WorkingCfg.PSMode);
    const NTSTATUS sent = QzCmdSetPowerCtrl(adapter, port0, mode);
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "power-save mode %u: 0x%08X", static_cast<unsigned>(mode),
                 static_cast<unsigned>(sent));
    }
    // The request's own byte is kept, not the mode sent, because the comparison above is made with
    // the next request's byte.
    port0->UapsdPowerSave = record[0];
    return STATUS_SUCCESS;
}

// Fills the SAR record according to its selector: sensor state from memory, a retry of opening the
// sensor, or the answer of one ACPI method. It does not check the size; the caller must hand over
// all 368 bytes.
NTSTATUS FuncBiosSar(PMP_ADAPTER adapter, PUCHAR record)
{
    const ULONG selector = Read32(record);
    // Set before anything can fail. A failing method leaves 328 here, unless its row asks for
    // zero.
    Write32(record + kSarLength, kSarDataRoom);
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (selector == 4) {
        const SAR_SENSOR_STATE& sensor = adapter->SarSensor;
        // If the sensor could not be opened, that stored status is the answer and the state fields
        // are not written.
        if (sensor.OpenStatus != STATUS_SUCCESS) {
            return sensor.OpenStatus;
        }
        Write32(record + 348, sensor.Opened);
        Write32(record + 344, sensor.Method1Answer);
        Write32(record + 352, sar.ActiveSarTable);
        Write32(record + 356, static_cast<ULONG>(sensor.NotificationStatus));
        // Only 8 bytes are left from offset 360 to the record's end at 368, so this field must not
        // grow beyond them.
        std::memcpy(record + 360, &sensor.LastChange, sizeof(sensor.LastChange));
        return STATUS_SUCCESS;
    }
    if (selector == 7) {
        return SarOpenSensorObject(adapter);
    }
    for (const SarMethodRow& row : kSarMethods) {
        if (row.Selector != selector) {
            continue;
        }
        // The method's answer goes straight into the record's data area, limited to its 328 bytes.
        const NTSTATUS status = SarACPIGetPowerTable(adapter, row.Name, kSarDataRoom, record + kSarData);
        if (!NT_SUCCESS(status)) {
            if (row.ZeroOnFailure) {
                Write32(record + kSarLength, 0);
            }
            return status;
        }
        ULONG length = row.Length;
        // With the regulatory method present, selectors 0 and 1 report revision 1 and the larger
        // layout's size; otherwise revision 0 and the plain size.
        const bool revised = sar.RegulatoryMethodPresent != 0;
        if (selector == 0 || selector == 1) {
            Write32(record + kSarRevision, revised ? 1 : 0);
            length = selector == 0 ? (revised ? SAR_QZDS_CL_SIZE : SAR_QZDS_SIZE) : (revised ? SAR_QZGS_CL_SIZE : SAR_QZGS_SIZE);
        } else if (selector == 3) {
            length = SAR_QZPL_SIZE;
        }
        // The length comes from the row or the size constants, not from the method's answer.
        // Selector 2 reports 7, and selector 5 reports 94 together with a count.
        Write32(record + kSarLength, length);
        if (row.Count == 1) {
            record[kSarCount] = CountLessOne(sar.QzdsRows);
        } else if (row.Count == 2) {
            record[kSarCount] = CountLessOne(sar.QzgsRows);
        } else if (row.Count == 3) {
            record[kSarCount] = CountLessOne(sar.QzssRows);
        }
        return STATUS_SUCCESS;
    }
    // Reached for selectors without a row, such as 10. The length field has been set to 328 by
    // then.
    return STATUS_INVALID_PARAMETER;
}

// The exact size matters: FuncBiosSar writes at fixed offsets up to the end of the record without
// testing again.
NTSTATUS FuncGetSarAcpiTable(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                             PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kSarRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return FuncBiosSar(adapter, record);
}

// ================================================================================================
// in-chip logging and the sniffer
// ================================================================================================
namespace {

constexpr ULONG kIcsRecordSize = 80;
constexpr ULONG kIcsStopCommand = 0x80000001u;
// Selectors 0 and 1 switch one log each, 2 switches both, and 3 switches the dynamic one, which
// has its own flag.
constexpr USHORT kIcsSelectFirst = 0;
constexpr USHORT kIcsSelectSecond = 1;
constexpr USHORT kIcsSelectBoth = 2;
constexpr USHORT kIcsSelectDynamic = 3;

constexpr ULONG kSnifferRecordSize = 28;
constexpr ULONG kSnifferStart = 0;
constexpr ULONG kSnifferStop = 1;
constexpr ULONG kSnifferQuery = 2;

// With every switch off the logger stops: the ICS thread closes its file.
void StopIcsWhenAllOff(PMP_ADAPTER adapter)
{
    FW_DUMP_BLOCK& d = adapter->FwDump;
    // One switch still on keeps the logger running. The flags must therefore be updated before
    // this is called.
    if (d.IcsLogging[0] == 0 && d.IcsLogging[1] == 0 && d.IcsLoggingDynamic == 0) {
        const UCHAR close = 0;
        const NTSTATUS queued = QZEnqueueIcsCmd(adapter, adapter->PortList[0], kIcsStopCommand, &close, sizeof(close));
        if (queued != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS stop not queued: 0x%08X", static_cast<unsigned>(queued));
        }
    }
}

// Leaves monitor mode; the firmware's answer is the result.
NTSTATUS SnifferOff(PMP_ADAPTER adapter) { return QzCmdSetSnifferMode(adapter, 0, 1, 1, 0); }

}  // namespace

// Updates the driver's logging switches, stops the logger if none is left on, and forwards the
// request to the firmware. A failed command is only logged.
NTSTATUS FuncSetIcs(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kIcsRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR mode = record[0];
    const UCHAR on = record[1];
    if (mode != 2 && mode != 3) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "ICS mode %u: nothing to switch", static_cast<unsigned>(mode));
        return STATUS_SUCCESS;
    }
    FW_DUMP_BLOCK& d = adapter->FwDump;
    // Low byte first: the bytes 2 and 0 give selector 2, both logs.
    const USHORT selector = static_cast<USHORT>(record[4] | (record[5] << 8));
    // A value above 1 leaves the driver's switches alone, but the request is still passed on to
    // the firmware below.
    if (on <= 1) {
        switch (selector) {
        case kIcsSelectFirst: d.IcsLogging[0] = on; break;
        case kIcsSelectSecond: d.IcsLogging[1] = on; break;
        case kIcsSelectBoth: d.IcsLogging[0] = on; d.IcsLogging[1] = on; break;
        case kIcsSelectDynamic: d.IcsLoggingDynamic = on; break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS selector %u", static_cast<unsigned>(selector));
            break;
        }
    }
    StopIcsWhenAllOff(adapter);
    UCHAR payload[FW_ICS_PAYLOAD_SIZE] = {};
    // The record's bytes 4 to 17 land four places further on, at 8 to 21, through the three copies
    // below. The selector thus stands at payload byte 8, where setDynamicICS puts it too. Bytes
    // not filled stay zero.
    payload[1] = on;
    payload[4] = mode;
    payload[5] = record[2];
    payload[6] = record[3];
    std::memcpy(payload + 8, record + 4, 8);
    std::memcpy(payload + 16, record + 12, 4);
    std::memcpy(payload + 20, record + 16, 2);
    const NTSTATUS sent = QzCmdSetIcs(adapter, payload);
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS switch: 0x%08X", static_cast<unsigned>(sent));
    }
    return STATUS_SUCCESS;
}

// Switches both logs together without a request record, using the same payload layout as
// FuncSetIcs with mode 2. Here the firmware command's status is returned.
NTSTATUS setDynamicICS(PMP_ADAPTER adapter, UCHAR on, UCHAR second)
{
    FW_DUMP_BLOCK& d = adapter->FwDump;
    if (on == 1) {
        d.IcsLogging[0] = 1;
        d.IcsLogging[1] = 1;
        d.IcsLoggingDynamic = 0;
    } else {
        // The dynamic switch is left as it is, so the logger stops only if that one is off as
        // well.
        d.IcsLogging[0] = 0;
        d.IcsLogging[1] = 0;
        StopIcsWhenAllOff(adapter);
    }
    UCHAR payload[FW_ICS_PAYLOAD_SIZE] = {};
    payload[1] = on;
    payload[4] = 2;
    payload[8] = static_cast<UCHAR>(kIcsSelectBoth);
    payload[10] = second;
    return QzCmdSetIcs(adapter, payload);
}

// Starts, stops or queries the sniffer. A running scan is aborted beforehand for all three
// operations, the query included.
NTSTATUS FuncSniffer(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kSnifferRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
        (void)QzCmdSendAbortScan(adapter);
        // The flag is cleared at once, without waiting for the firmware to report the end of the
        // scan.
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
    }
    switch (Read32(record)) {
    case kSnifferStart: {
        // Capture starts only while no port is busy.
        if (!IsAllPortIdle(adapter)) {
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG channel = Read32(record + 8);
        // Tested before the value is narrowed to one byte: 0x124 would otherwise turn into 0x24,
        // which is channel 36.
        if (channel > 0xFF) {
            return STATUS_INVALID_PARAMETER;  // no channel number is that large
        }
        std::memset(adapter->SnifferFrameCount, 0, sizeof(adapter->SnifferFrameCount));
        // A capture already running is ended before the new one is set up. The result is ignored,
        // and the start command's status decides the request.
        if (ReadOnce(adapter->SnifferMode) != 0) {
            (void)SnifferOff(adapter);
        }
        PrintSnifferPcapLog(nullptr, 0, nullptr);
        // The record counts bands from 0 and the command from 1: 0 becomes 1, 1 becomes 2, and
        // larger values become 3. Widths above 2 are likewise taken as 3.
        const UCHAR band = record[5] == 0 ? 1 : (record[5] == 1 ? 2 : 3);
        const UCHAR width = record[12] <= 2 ? record[12] : 3;
        return QzCmdSetSnifferMode(adapter, 1, band, static_cast<UCHAR>(channel), width);
    }
    case kSnifferStop:
        // Stopping an idle sniffer succeeds without a command.
        return ReadOnce(adapter->SnifferMode) != 0 ? SnifferOff(adapter) : STATUS_SUCCESS;
    case kSnifferQuery:
        // The three counters go to bytes 16, 20 and 24 and so fill the record to its end at 28.
        for (ULONG i = 0; i < 3; ++i) {
            Write32(record + 16 + 4 * i, adapter->SnifferFrameCount[i]);
        }
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// ================================================================================================
// the Wi-Fi Direct report
// ================================================================================================
namespace {

constexpr ULONG kWfdLineSize = 512;

// The port type is the index, so the order of the names must follow the numeric values of the
// types. A value past the end gets the fallback text.
const char* PortTypeName(ULONG type)
{
    static const char* const kNames[] = {"HELPER", "EXTSTA", "EXTAP", "WFD_DEVICE", "WFD_GO", "WFD_CLIENT"};
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "UNKNOWN PORT";
}

// Indexed by the bandwidth code: 0, 1 and 2 have names, and 3 or more gives the fallback.
const char* BandwidthName(ULONG bandwidth)
{
    static const char* const kNames[] = {"20 MHz", "40 MHz", "80 MHz"};
    return bandwidth < sizeof(kNames) / sizeof(kNames[0]) ? kNames[bandwidth] : "Unknown BW";
}

// The report's text: a line that does not fit is left out and marks the report as cut; the lines
// after it still go in where they fit. A line fits when a terminator still fits behind it.
struct WfdReport {
    PUCHAR Buffer;
    ULONG Length;
    ULONG Position;
    // Once set to too small it is not reset, even if later, shorter lines fit.
    NTSTATUS Status;

    // The implicit object is argument 1 of a member function, so the format string counts as 2 and
    // its values start at 3.
    __attribute__((format(printf, 2, 3))) bool Line(const char* format, ...)
    {
        char line[kWfdLineSize];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        // vsnprintf returns the length the text would have had. A longer line is cut to 511
        // characters, and an encoding error gives an empty line.
        const ULONG length = n < 0 ? 0 : (static_cast<ULONG>(n) < kWfdLineSize ? static_cast<ULONG>(n) : kWfdLineSize - 1);
        // With 10 bytes left, a line of 9 characters fits and one of 10 does not, as the
        // terminator needs a byte. The position test comes first so that the unsigned subtraction
        // cannot wrap.
        if (Buffer == nullptr || Position >= Length || Length - Position <= length) {
            Status = kStatusTooSmall;
            return false;
        }
        std::memcpy(Buffer + Position, line, length);
        Position += length;
        return true;
    }
};

// An SSID field of 32 bytes printed no further than its stored length or its first zero byte.
int SsidLength(const UCHAR* ssid, UCHAR length)
{
    // Caps the length at the field's 32 bytes. The result serves as the precision of "%.*s", which
    // lets an SSID without a terminator be printed.
    const size_t room = length <= 32 ? length : 32;
    return static_cast<int>(strnlen(reinterpret_cast<const char*>(ssid), room));
}

bool OnDfsSide(UCHAR channel) { return (channel >= 50 && channel <= 64) || (channel >= 100 && channel <= 144); }

}  // namespace

// Builds the text in up to three parts: the device, the active group owner with its connected
// stations, and the client. Absent ports are left out, so the report can be empty. If a line was
// lost, a notice takes the place of the text.
NTSTATUS NdisCommonWfdInfoReport(PMP_ADAPTER adapter, PUCHAR buffer, ULONG bufferLength, PULONG bytesWritten,
                                 PULONG bytesNeeded)
{
    WfdReport r{buffer, bufferLength, 0, STATUS_SUCCESS};
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    PMP_PORT station = block != nullptr ? block->StationPort : nullptr;
    if (device != nullptr) {
        r.Line("\n------ WFD Info -------\nListen Channel :%u\n", static_cast<unsigned>(device->P2pListenChannel));
        const UCHAR* a = device->MacAddress;
        r.Line("Dev MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    if (go != nullptr && go->P2pGoActive == 1) {
        // Decides whose bandwidth is shown: the group owner's own if the station is linked outside
        // the DFS channels, otherwise the device port's. Without a device port it is 0, printed as
        // "20 MHz".
        const bool stationLinked = station != nullptr && (ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
                                   !OnDfsSide(station->Channel.PrimaryChannel);
        const ULONG bandwidth = stationLinked ? go->Channel.Bandwidth : (device != nullptr ? device->Channel.Bandwidth : 0);
        r.Line("\n----- GO Details------ \nGO Stauts\t:%u\nPort Type \t:%u[%s]\nGroupOpChannel \t:%u\nGO SSID \t:%.*s\n"
               "GO BandWidth\t:%u[%s]\n",
               1u, static_cast<unsigned>(go->PortType), PortTypeName(go->PortType), static_cast<unsigned>(go->P2pOpChannel),
               SsidLength(go->P2pSsid, go->P2pSsidLen), reinterpret_cast<const char*>(go->P2pSsid),
               static_cast<unsigned>(bandwidth), BandwidthName(bandwidth));
        const UCHAR* a = go->MacAddress;
        r.Line("GO MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
        // Once a line has been lost the report will be replaced anyway, so the table is not locked
        // and walked.
        if (r.Status != kStatusTooSmall) {
            // The list is walked under the table's read lock: no entry leaves it meanwhile.
            static const UCHAR kZero[MAC_ADDR_LEN] = {};
            unsigned count = 0;
            PLATFORM_RW_LOCK_STATE lockState;
            PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
            for (PMAC_TABLE_ENTRY e = go->MacTab.Head; e != nullptr; e = e->Next) {
                // Entries of another kind or with an all-zero address are skipped before counting,
                // so the printed numbers run without gaps.
                if (e->Kind != 2 || std::memcmp(e->Addr, kZero, MAC_ADDR_LEN) == 0) {
                    continue;
                }
                ++count;
                if (!r.Line("Connected STA/GC # %u\nAssoic ID \t:%u\nMAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", count,
                            static_cast<unsigned>(e->Aid), e->Addr[0], e->Addr[1], e->Addr[2], e->Addr[3], e->Addr[4],
                            e->Addr[5])) {
                    // Breaks out and does not return, because the lock must be released below.
                    break;
                }
            }
            PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
        }
    }
    // Looked up independently of the group owner, so both parts can appear in one report.
    PMP_PORT client = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
    if (client != nullptr) {
        r.Line("\n----- GC Details------ \nPort Type \t:%u[%s]\nGO Channel \t:%u\nGO SSID\t\t:%.*s\n",
               static_cast<unsigned>(client->PortType), PortTypeName(client->PortType),
               static_cast<unsigned>(client->Channel.PrimaryChannel), SsidLength(client->CurrentSsid, client->CurrentSsidLen),
               reinterpret_cast<const char*>(client->CurrentSsid));
        const UCHAR* a = client->MacAddress;
        r.Line("GC MAC Addr\t:%0X:%0X:%0X:%0X:%0X:%0X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    // Line copies no terminator but leaves room for one, so the closing zero fits in any buffer of
    // at least one byte.
    if (buffer != nullptr && r.Position < bufferLength) {
        buffer[r.Position] = 0;
    }
    if (r.Status == kStatusTooSmall) {
        static const char kNotice[] = "\n STATUS_BUFFER_TOO_SMALL.. Increase the BufferSize \n";
        const ULONG length = sizeof(kNotice) - 1;
        // The notice is written from the start of the buffer, and its length becomes both reported
        // sizes. It is therefore not the size that the full report would need.
        r.Position = length;
        if (buffer != nullptr && bufferLength >= length) {
            std::memcpy(buffer, kNotice, length);
        }
    }
    *bytesWritten = r.Position;
    *bytesNeeded = r.Position;
    return r.Status;
}

// Does no record check of its own: the report itself copes with a null or short buffer and sets
// both sizes.
NTSTATUS FuncGetWfdInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    return NdisCommonWfdInfoReport(adapter, record, recordLength, bytesWritten, bytesNeeded);
}
