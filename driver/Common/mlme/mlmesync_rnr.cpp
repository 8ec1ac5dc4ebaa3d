// Reduced neighbour reports: the neighbour-AP list, the element parser and the neighbour-AP scan.
#include "Common/mlme/mlmesync_rnr.h"

#include <cstring>

#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kFieldHeader = 4;     // TBTT Information Header (2), operating class, channel
// The layouts that RnrLayoutOf knows end at 12 bytes, so a longer entry is read only as far as its
// first 12 bytes, while the walk still steps by the entry's real length.
constexpr USHORT kReadAsLength = 12;  // longer unsupported fields are read with this layout

bool SixGhzClass(UCHAR operatingClass) { return operatingClass >= 131 && operatingClass <= 135; }

bool RnrAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The layout a TBTT Information field of length L is read with.
struct TbttLayout {
    bool bssid;
    bool shortSsid;
    bool bssParams;
    UCHAR bssParamsOffset;
};

// The offsets add up from the parts: 1 byte of TBTT offset and 6 of BSSID make 7, so length 8 has
// its BSS parameters at byte 7. With a 4-byte short SSID in between they move to byte 11, as in
// length 12. Lengths 1, 2, 5 and 6 pass ScanRnrTbttInfoValid but fall to the default here: they
// carry no BSSID, so the parser records no neighbour from them.
TbttLayout RnrLayoutOf(USHORT length)
{
    switch (length) {
    case 7: return {true, false, false, 0};
    case 8:
    case 9: return {true, false, true, 7};
    case 11: return {true, true, false, 0};
    case 12: return {true, true, true, 11};
    default: return {false, false, false, 0};
    }
}

void InitRecord(PMP_PORT port, PNEIGHBOR_AP_INFO record)
{
    std::memset(&record->Params, 0, sizeof(record->Params));
    // Extra IE bytes start as an empty extension element: id 255, length 1 and the extension id, 3
    // bytes in total. Each short SSID the parser appends must raise both the element's length byte
    // and ExtraIeLen by 4.
    record->Params.ExtraIe[0] = 255;
    record->Params.ExtraIe[1] = 1;
    record->Params.ExtraIe[2] = SHORT_SSID_LIST_EXT_ID;
    record->Params.ExtraIeLen = 3;
    record->Params.ScanType = 1;
    record->Params.BssIndex = port != nullptr ? port->BssIndex : 0;
    // Zero is a real SSID slot, so the cleared indexes must be overwritten with the "none" mark;
    // otherwise a BSSID without a known SSID would point at slot 0.
    for (UCHAR& index : record->Params.BssidSsidIndex) {
        index = NEIGHBOR_AP_SSID_INDEX_NONE;
    }
}

// A zero BSSID marks a free slot. This works because the parser never records an all-zero BSSID
// and fills the slots from 0 without gaps, so the result is also the number of BSSIDs held. A full
// record gives NEIGHBOR_AP_MAX, which is not a usable index.
UCHAR FirstFreeBssid(const NEIGHBOR_AP_INFO* record)
{
    for (UCHAR k = 0; k < NEIGHBOR_AP_MAX; ++k) {
        if (RnrAllZero(record->Params.Bssid[k], 6)) {
            return k;
        }
    }
    return NEIGHBOR_AP_MAX;
}

}  // namespace

// ================================================================================================
// the list
// ================================================================================================
void ScanNeighborAPInfoListInit(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list)
{
    UNREFERENCED_PARAMETER(adapter);
    InitializeListHead(&list->Head);
    list->Count = 0;
    list->Parsed = 0;
    list->PrivateRequest = 0;
    KeInitializeSpinLock(&list->Lock);
}

void ScanNeighborAPInfoListDeInit(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list)
{
    ScanNeighborAPInfoListReset(adapter, list);
}

void ScanNeighborAPInfoListReset(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list)
{
    if (list == nullptr) {
        return;
    }
    // The MLME thread (connect control) and the control thread (the connection-start time-out) both
    // reset the list when they abort a scan, while the MLME thread may be reading the mark.
    __atomic_store_n(&list->Parsed, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    // Each record is unlinked under the list's lock and freed after the lock is released. Two
    // threads resetting at once therefore never get the same record, and each frees only what it
    // took.
    while (PNEIGHBOR_AP_INFO record = ScanNeighborAPInfoListRemoveHead(adapter, list)) {
        ScanNeighborAPInfoListFreeEntry(adapter, record);
    }
}

PNEIGHBOR_AP_INFO ScanAllocNeighborAPInfo(PMP_ADAPTER adapter)
{
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(NEIGHBOR_AP_INFO), TAG_ZV05) != STATUS_SUCCESS) {
        return nullptr;
    }
    // The zeroes matter: InitRecord clears only Params, so BssidCount gets its starting 0 here,
    // and the parser frees a record whose count is still 0.
    std::memset(block, 0, sizeof(NEIGHBOR_AP_INFO));
    return static_cast<PNEIGHBOR_AP_INFO>(block);
}

void ScanNeighborAPInfoListFreeEntry(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO record)
{
    UNREFERENCED_PARAMETER(adapter);
    if (record != nullptr) {
        PlatformFreeMemory(record, sizeof(NEIGHBOR_AP_INFO));
    }
}

void ScanNeighborAPInfoListInsertTail(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list, PNEIGHBOR_AP_INFO record)
{
    UNREFERENCED_PARAMETER(adapter);
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    InsertTailList(&list->Head, &record->Link);
    ++list->Count;
    KeReleaseSpinLock(&list->Lock, irql);
}

namespace {

// Takes the list's first (or last) record under its lock; none from an empty list.
PNEIGHBOR_AP_INFO RemoveEnd(PNEIGHBOR_AP_INFO_LIST list, bool head)
{
    // A quick way out read without the lock. The list is tested again under the lock, because
    // another thread may take the last record in between.
    if (list->Count == 0) {
        return nullptr;
    }
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    PNEIGHBOR_AP_INFO record = nullptr;
    if (!IsListEmpty(&list->Head)) {
        record = CONTAINING_RECORD(head ? RemoveHeadList(&list->Head) : RemoveTailList(&list->Head), NEIGHBOR_AP_INFO,
                                   Link);
        --list->Count;
    }
    KeReleaseSpinLock(&list->Lock, irql);
    return record;
}

}  // namespace

PNEIGHBOR_AP_INFO ScanNeighborAPInfoListRemoveHead(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list)
{
    UNREFERENCED_PARAMETER(adapter);
    return RemoveEnd(list, true);
}

PNEIGHBOR_AP_INFO ScanNeighborAPInfoListRemoveTail(PMP_ADAPTER adapter, PNEIGHBOR_AP_INFO_LIST list)
{
    UNREFERENCED_PARAMETER(adapter);
    return RemoveEnd(list, false);
}

// Searches only linked records. The record the parser is filling has been taken off the list, so
// the parser checks that one separately with ScanNeighborAPInfoHasBssid.
BOOLEAN ScanSrchBssidInCurrNeighborAPInfoList(PMP_ADAPTER adapter, const UCHAR* bssid)
{
    PNEIGHBOR_AP_INFO_LIST list = &adapter->NeighborApList;
    BOOLEAN found = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    for (PLIST_ENTRY e = list->Head.Flink; e != &list->Head && !found; e = e->Flink) {
        const NEIGHBOR_AP_INFO* record = CONTAINING_RECORD(e, NEIGHBOR_AP_INFO, Link);
        if (record->BssidCount > NEIGHBOR_AP_MAX) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "neighbour record with %u BSSIDs",
                     static_cast<unsigned>(record->BssidCount));
            continue;
        }
        found = ScanNeighborAPInfoHasBssid(&record->Params, bssid, record->BssidCount);
    }
    KeReleaseSpinLock(&list->Lock, irql);
    return found;
}

// ================================================================================================
// the parser
// ================================================================================================
BOOLEAN ScanRnrTbttInfoValid(USHORT tbttInfoLength, UCHAR operatingClass)
{
    if (!SixGhzClass(operatingClass)) {
        return FALSE;
    }
    switch (tbttInfoLength) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOLEAN ScanNeighborAPInfoHasBssid(const NEIGHBOR_AP_SCAN_PARAMS* params, const UCHAR* bssid, UCHAR count)
{
    const UCHAR n = count < NEIGHBOR_AP_MAX ? count : NEIGHBOR_AP_MAX;
    for (UCHAR i = 0; i < n; ++i) {
        if (std::memcmp(params->Bssid[i], bssid, 6) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Channel 0 stands for "not usable": the operating class is not a 6 GHz one, or the adapter's 6
// GHz channel list lacks the channel. The parser then skips the field's neighbours. A channel
// already listed is returned without raising newChannel, so the parser will not take back a
// channel that an earlier field added.
UCHAR scanProcessRnrChannel(PMP_ADAPTER adapter, const UCHAR* field, PNEIGHBOR_AP_SCAN_PARAMS params,
                            UCHAR bssidCount, PUCHAR newChannel)
{
    const UCHAR operatingClass = field[2];
    const UCHAR channel = field[3];
    const ULONG band = SixGhzClass(operatingClass) ? BAND_6G : (operatingClass < 100 ? BAND_24G : BAND_5G);
    const UCHAR c =
        SixGhzClass(operatingClass) && ChannelIsInChannelList(adapter, channel, CHANNEL_SEL_6G) ? channel : 0;
    *newChannel = 0;
    const UCHAR listed = params->ChannelCount < NEIGHBOR_AP_MAX ? params->ChannelCount : NEIGHBOR_AP_MAX;
    for (UCHAR i = 0; i < listed; ++i) {
        if (params->Channels[i].Channel == c) {
            return c;
        }
    }
    if (c != 0 && bssidCount < NEIGHBOR_AP_MAX && params->ChannelCount < NEIGHBOR_AP_MAX) {
        params->Channels[params->ChannelCount].Band = band;
        params->Channels[params->ChannelCount].Channel = c;
        ++params->ChannelCount;
        *newChannel = 1;
    }
    return c;
}

// The position is 1-based, so position 3 sets BssidSsidIndex[2], and 0 is rejected before the
// subtraction. BSSIDs with the same SSID share one slot. When the slots are full and the SSID is
// new, the index keeps its "none" mark.
void ScanNeighborAPInfoAddSsid(PNEIGHBOR_AP_SCAN_PARAMS params, UCHAR ssidLen, const UCHAR* ssid, UCHAR position)
{
    if (position == 0 || position > NEIGHBOR_AP_MAX) {
        return;
    }
    // An SSID has at most 32 bytes. Cutting the length before the comparison and the copy keeps
    // both within that size.
    const UCHAR length = ssidLen <= 32 ? ssidLen : 32;
    const UCHAR known = params->SsidCount < NEIGHBOR_AP_MAX ? params->SsidCount : NEIGHBOR_AP_MAX;
    for (UCHAR i = 0; i < known; ++i) {
        if (params->Ssids[i].Length == length && std::memcmp(params->Ssids[i].Ssid, ssid, length) == 0) {
            params->BssidSsidIndex[position - 1] = i;
            return;
        }
    }
    if (params->SsidCount >= NEIGHBOR_AP_MAX) {
        return;
    }
    NEIGHBOR_AP_SSID& slot = params->Ssids[params->SsidCount];
    slot.Length = length;
    std::memcpy(slot.Ssid, ssid, length);
    params->BssidSsidIndex[position - 1] = params->SsidCount;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "neighbour SSID slot %u of %u bytes", static_cast<unsigned>(params->SsidCount),
             static_cast<unsigned>(length));
    ++params->SsidCount;
}

// Walks the element field by field. For each field it takes the list's last record, or a new one
// when the list is empty or that record is full, adds the field's channel and unknown BSSIDs, and
// puts the record back at the tail. Successive fields and elements thus fill one record before
// starting another. While a record is off the list this function owns it, so each path must either
// insert it again or free it.
void scanParseRnrElement(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, ULONG elementLength,
                         UCHAR ssidLen, const UCHAR* ssid)
{
    if (adapter == nullptr || element == nullptr || elementLength < 2) {
        return;
    }
    const ULONG length = element[1];
    // The length byte comes from the air, so it is checked against the readable bytes before the
    // body is touched; the 2 covers the id and length bytes.
    if (2 + length > elementLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "neighbour report of %u bytes runs past its %u", static_cast<unsigned>(length),
                 static_cast<unsigned>(elementLength));
        return;
    }
    const UCHAR* body = element + 2;
    PNEIGHBOR_AP_INFO_LIST list = &adapter->NeighborApList;
    ULONG p = 0;
    while (p < length) {
        // The whole Neighbor AP Information field lies inside the element, its header first.
        if (length - p < kFieldHeader) {
            break;
        }
        const UCHAR* field = body + p;
        const USHORT header = static_cast<USHORT>(field[0] | (field[1] << 8));
        // Bits 4 to 7 hold the number of entries minus one, and the high byte is the length of
        // each entry. Bytes 0x10 0x0D give header 0x0D10: n is 1 + 1 = 2, fieldLength is 13 and
        // size is 4 + 2 * 13 = 30.
        const ULONG n = ((header >> 4) & 0x0F) + 1;
        const USHORT fieldLength = field[1];
        const ULONG size = kFieldHeader + n * fieldLength;
        // This one check covers the entry reads below: all n entries lie inside the element, and
        // the layout used is never longer than an entry.
        if (size > length - p) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "neighbour field of %u bytes past the element", static_cast<unsigned>(size));
            break;
        }
        USHORT readAs = fieldLength;
        if (!ScanRnrTbttInfoValid(fieldLength, field[2])) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "neighbour field: TBTT length %u, class %u",
                     static_cast<unsigned>(fieldLength), static_cast<unsigned>(field[2]));
            if (fieldLength < 13) {
                break;
            }
            // An entry of 13 bytes or more is read by its leading 12. A field of another band can
            // also arrive here; its channel comes back as 0, so its neighbours are skipped and the
            // walk moves on.
            readAs = kReadAsLength;
        }

        PNEIGHBOR_AP_INFO record = ScanNeighborAPInfoListRemoveTail(adapter, list);
        UCHAR k = 0;
        if (record != nullptr) {
            // Filling resumes after the BSSIDs already held, so k is both the next slot and the
            // count so far.
            k = FirstFreeBssid(record);
            if (k >= NEIGHBOR_AP_MAX) {
                // The full record goes back before a new one is allocated, so it stays on the list
                // even if the allocation fails.
                ScanNeighborAPInfoListInsertTail(adapter, list, record);
                record = nullptr;
            }
        }
        if (record == nullptr) {
            record = ScanAllocNeighborAPInfo(adapter);
            if (record == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "no neighbour record: the element is not read further");
                return;
            }
            InitRecord(port, record);
            k = 0;
        }
        NEIGHBOR_AP_SCAN_PARAMS& params = record->Params;
        UCHAR newChannel = 0;
        // Done before the BSSIDs are examined because each recorded BSSID stores this channel. If
        // the field turns out to record none, the added channel is withdrawn after the loop.
        const UCHAR c = scanProcessRnrChannel(adapter, field, &params, record->BssidCount, &newChannel);

        bool handled = false;
        bool recordedOnField = false;
        const TbttLayout layout = RnrLayoutOf(readAs);
        for (ULONG i = 0; i < n && layout.bssid; ++i) {
            // The step is the real entry length, not the length it is read as. With 16-byte
            // entries the second one starts at 4 + 16 = 20, although only its first 12 bytes are
            // used.
            const UCHAR* tbtt = field + kFieldHeader + i * fieldLength;
            const UCHAR* bssid = tbtt + 1;
            // Set before the skip tests, so that a field whose neighbours are all skipped still
            // reaches the channel withdrawal below.
            handled = true;
            // Skips a neighbour that needs no directed scan or cannot get one: already in the scan
            // table, already in this record or a listed one, with a zero BSSID (which would read
            // as a free slot), or without a usable channel.
            if (BssTableSearchByBssid(adapter, port, adapter->ScanTable, bssid) != BSS_NOT_FOUND ||
                ScanNeighborAPInfoHasBssid(&params, bssid, k) || ScanSrchBssidInCurrNeighborAPInfoList(adapter, bssid) ||
                RnrAllZero(bssid, 6) || c == 0) {
                continue;
            }
            // The record is still listed with its full count, and the next field then finds it
            // full and starts a new one.
            if (k >= NEIGHBOR_AP_MAX) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "neighbour record full: the field's other BSSIDs wait");
                break;
            }
            std::memcpy(params.Bssid[k], bssid, 6);
            params.BssidChannel[k] = c;
            // Raised before the SSID is added, because ScanNeighborAPInfoAddSsid takes the 1-based
            // position of the BSSID just stored.
            ++k;
            recordedOnField = true;
            if (params.ShortSsidCount < NEIGHBOR_AP_MAX && params.ExtraIeLen + 4u <= NEIGHBOR_AP_EXTRA_IE_MAX) {
                if (layout.shortSsid) {
                    // Short SSIDs are packed behind the 3 header bytes. The second one goes to
                    // offset 3 + 4 * 1 = 7, raising the element's length byte from 5 to 9 and
                    // ExtraIeLen from 7 to 11.
                    std::memcpy(params.ExtraIe + 3 + 4 * params.ShortSsidCount, tbtt + 7, 4);
                    params.ExtraIe[1] = static_cast<UCHAR>(params.ExtraIe[1] + 4);
                    params.ExtraIeLen = static_cast<USHORT>(params.ExtraIeLen + 4);
                    ++params.ShortSsidCount;
                }
                // Bit 1 of the BSS parameters says the neighbour has the same SSID as the
                // reporting access point, so the SSID passed in by the caller can be used for it.
                if (layout.bssParams && (tbtt[layout.bssParamsOffset] & 0x02) != 0 && params.SsidCount < NEIGHBOR_AP_MAX &&
                    ssid != nullptr) {
                    ScanNeighborAPInfoAddSsid(&params, ssidLen, ssid, k);
                }
            }
        }
        // Skipped neighbours give back the channel their field added; a field that recorded one keeps
        // it, so every recorded neighbour's channel is one the scan visits.
        if (handled && newChannel == 1 && !recordedOnField && params.ChannelCount != 0) {
            // The channel to withdraw is the last one, since scanProcessRnrChannel appends at the
            // end and runs once per field.
            --params.ChannelCount;
            params.Channels[params.ChannelCount] = {};
        }
        p += size;
        if (handled) {
            // A field without BSSIDs in its layout leaves the count as it was, so a record taken
            // from the list keeps its earlier neighbours.
            record->BssidCount = k;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "neighbour record: %u BSSIDs, %u channels", static_cast<unsigned>(k),
                     static_cast<unsigned>(params.ChannelCount));
        }
        // Only a record that holds a BSSID goes onto the list; a fresh one that gained none is
        // freed here.
        if (record->BssidCount == 0) {
            ScanNeighborAPInfoListFreeEntry(adapter, record);
        } else {
            ScanNeighborAPInfoListInsertTail(adapter, list, record);
        }
    }
}

// ================================================================================================
// the scan
// ================================================================================================
void scanFillRnrScanRequest(PMP_ADAPTER adapter, PMP_PORT port, const NEIGHBOR_AP_INFO* record,
                            const NEIGHBOR_AP_SCAN_PARAMS* params, PMLME_SCAN_REQ request)
{
    UNREFERENCED_PARAMETER(adapter);
    std::memset(request, 0, sizeof(*request));
    request->ScanType = params->ScanType;
    request->ChannelType = SCAN_CHANNEL_TYPE_RNR;
    request->Version2 = 1;
    request->BssIndex = port != nullptr ? port->BssIndex : params->BssIndex;
    if (params->SsidCount != 0) {
        request->Option = 4;
        request->SsidCount = params->SsidCount < SCAN_REQ_SSID_MAX ? params->SsidCount : SCAN_REQ_SSID_MAX;
        for (UCHAR i = 0; i < request->SsidCount; ++i) {
            const ULONG length = params->Ssids[i].Length <= SCAN_REQ_SSID_LEN ? params->Ssids[i].Length : SCAN_REQ_SSID_LEN;
            std::memcpy(request->Ssid[i], params->Ssids[i].Ssid, length);
            request->SsidLength[i] = static_cast<UCHAR>(length);
        }
    }
    request->BssidCount = record->BssidCount < SCAN_REQ_BSSID_MAX ? record->BssidCount : SCAN_REQ_BSSID_MAX;
    // Every slot is copied, whatever the count; slots past it carry a zero BSSID, channel 0 and
    // the "none" SSID index when the parser filled the record.
    for (ULONG i = 0; i < SCAN_REQ_BSSID_MAX; ++i) {
        std::memcpy(request->Bssid[i], params->Bssid[i], 6);
        request->BssidScanParams[i] = params->BssidChannel[i];
        // Channels take the first four bytes and SSID indexes start at byte 4. The second BSSID on
        // channel 37 with SSID slot 0 gives byte 1 = 37 and byte 5 = 0.
        request->BssidScanParams[4 + i] = params->BssidSsidIndex[i];
    }
    // Without a short SSID the prepared element is only its 3-byte header, so it is left out and
    // the extra IE length stays 0.
    if (params->ShortSsidCount != 0) {
        request->BssidListByte = params->ShortSsidCount;
        const USHORT length = params->ExtraIeLen <= NEIGHBOR_AP_EXTRA_IE_MAX ? params->ExtraIeLen : NEIGHBOR_AP_EXTRA_IE_MAX;
        request->ExtraIeLength = length;
        std::memcpy(request->ExtraIe, params->ExtraIe, length);
    }
    request->ChannelCount = params->ChannelCount < NEIGHBOR_AP_MAX ? params->ChannelCount : NEIGHBOR_AP_MAX;
    for (UCHAR i = 0; i < request->ChannelCount; ++i) {
        request->Channels[i].Band = params->Channels[i].Band;
        request->Channels[i].Channel = params->Channels[i].Channel;
    }
    request->Timing1 = params->Timing[0];
    request->Timing2 = params->Timing[1];
    request->Timing3 = params->Timing[2];
}

// Recognises the scan by its contents rather than its channel type: BSSIDs, channels and at least
// one nonzero channel byte for a BSSID. Scans that name a BSSID but leave those four bytes at 0 do
// not match.
BOOLEAN IsRnrScanreq(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || port->PortType != EXTSTA) {
        return FALSE;
    }
    const MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    if (request.BssidCount == 0 || request.ChannelCount == 0) {
        return FALSE;
    }
    for (ULONG i = 0; i < 4; ++i) {
        if (request.BssidScanParams[i] != 0) {
            return TRUE;
        }
    }
    return FALSE;
}
