// The soft access point's status records for the OS, its access control list and its protection.
#include "Common/ap/apstatus.h"

#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p_ctrl.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6pci.h"
#include "Common/ap/apmgntpkt.h"
#include "Common/byteorder.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/dot11_algo.h"

namespace {

constexpr UCHAR kRecordType = 0x80;
constexpr UCHAR kRecordRevision = 1;
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr USHORT kCapShortSlot = 0x0400;
constexpr UCHAR kRateIndexFirstOfdm = 4;
constexpr UCHAR kUpdateProtectFlagsErp = 2;
constexpr UCHAR kUpdateProtectApply = 0x01;  // the legacy protection is set from the protection-off argument

// The four header bytes are type, revision and the size in little-endian order, so a size of 56 is
// written as 80 01 38 00. The caller must have at least four bytes at the record. Bytes beyond
// them are left as they are, so each caller clears or allocates zeroed memory where that matters.
void PutHeader(PUCHAR record, USHORT size)
{
    record[0] = kRecordType;
    record[1] = kRecordRevision;
    WriteLe16(record + 2, size);
}

}  // namespace

VOID APPlatformIndicateDisassociationStatus(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG status,
                                            ULONG sourceCode)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr) {
        return;
    }
    WdiEventIndicationDisassociation(adapter, port, peer, status, sourceCode);
}

// Policy 0 admits everyone, as does a missing beaconing port or address. Policy 1 treats the list
// as the stations allowed, and any other policy treats it as the stations refused. An empty list
// therefore refuses every station under policy 1 and admits every station under the others.
BOOLEAN ApCheckAccessControlList(PMP_ADAPTER adapter, const UCHAR* address)
{
    PMP_PORT port = adapter != nullptr ? adapter->Ap.BeaconingPort : nullptr;
    if (port == nullptr || address == nullptr || port->Ap.AclPolicy == 0) {
        return TRUE;
    }
    const AP_PORT_BLOCK& ap = port->Ap;
    // The count is clamped to the array so that the scan stays inside AclAddr whatever the count
    // field holds.
    const ULONG count = ap.AclCount < AP_ACL_MAX ? ap.AclCount : AP_ACL_MAX;
    bool listed = false;
    for (ULONG i = 0; i < count && !listed; ++i) {
        listed = std::memcmp(ap.AclAddr[i], address, MAC_ADDR_LEN) == 0;
    }
    return static_cast<BOOLEAN>(ap.AclPolicy == 1 ? listed : !listed);
}

// The address fills bytes 4 to 9, which makes the record exactly 10 bytes. Neither pointer is
// checked here, so both must be valid.
VOID APBuildAssocStartPara(const UCHAR* address, PUCHAR record)
{
    PutHeader(record, AP_ASSOC_START_PARA_SIZE);
    std::memcpy(record + 4, address, MAC_ADDR_LEN);
}

namespace {

// The adapter's beacon template: the last beacon built for the access point's or group owner's
// network (none: length 0).
const UCHAR* LastBeacon(PMP_ADAPTER adapter, PULONG length)
{
    *length = 0;
    // With no Wi-Fi Direct block there is no template to read, and the callers see length 0 with a
    // null pointer. Otherwise the pointer leads into the adapter's own template, not to a copy, so
    // it must not be freed and its contents can change when another beacon is built.
    if (adapter == nullptr || adapter->P2pBlock == nullptr) {
        return nullptr;
    }
    const P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
    *length = t.Length <= P2P_GO_TEMPLATE_SIZE ? t.Length : P2P_GO_TEMPLATE_SIZE;
    return t.Frame;
}

// The body of the last beacon (behind its 24-byte header); length 0 when it is shorter than that.
const UCHAR* LastBeaconBody(PMP_ADAPTER adapter, PULONG length)
{
    ULONG whole = 0;
    // A template of 24 bytes or fewer has no body and gives null. A 224-byte beacon gives 200
    // bytes starting at offset 24.
    const UCHAR* beacon = LastBeacon(adapter, &whole);
    *length = whole > MGMT_HEADER_SIZE ? whole - MGMT_HEADER_SIZE : 0;
    return *length != 0 ? beacon + MGMT_HEADER_SIZE : nullptr;
}

}  // namespace

// Both outputs are reset first, so a failure leaves the caller a null buffer and size 0, which
// APFreeAssocCompletePara accepts. On success the caller owns the buffer and must keep the size
// too, because the free needs it.
NTSTATUS APAllocAssocCompletePara(PMP_ADAPTER adapter, USHORT requestLength, USHORT responseLength, PUCHAR* buffer,
                                  PULONG size)
{
    *buffer = nullptr;
    *size = 0;
    // The record ends with the body of the port's last beacon, behind the frames and the PHY id: the
    // buffer holds it too.
    ULONG beaconBody = 0;
    (void)LastBeaconBody(adapter, &beaconBody);
    // The request length is widened before the addition so that the sum is made in 32 bits. A
    // request of 100 bytes, a response of 80 and a beacon body of 200 take 100 + 80 + 68 + 200 =
    // 448 bytes.
    const ULONG bytes = static_cast<ULONG>(requestLength) + responseLength + AP_ASSOC_COMPLETE_EXTRA + beaconBody;
    PVOID memory = nullptr;
    if (PlatformAllocateMemory(adapter, &memory, bytes, TAG_ZV02) != STATUS_SUCCESS || memory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The builder writes only the fields it has values for and never clears the rest. An absent
    // request, response or entry reads as zero offsets, lengths and algorithms only because of
    // this clearing.
    PlatformZeroMemory(memory, bytes);
    *buffer = static_cast<PUCHAR>(memory);
    *size = bytes;
    return STATUS_SUCCESS;
}

VOID APFreeAssocCompletePara(PUCHAR buffer, ULONG size)
{
    if (buffer != nullptr) {
        PlatformFreeMemory(buffer, size);
    }
}

// Lays the variable parts behind the 64-byte header in a fixed order: request, response, PHY id,
// beacon body. Each part's offset and length are stored in the header as it is placed. With a
// request of 100 bytes, a response of 80 and a beacon body of 200, they start at 64, 164, 244 and
// 248, and the record's size is 448.
VOID APBuildAssocCompletePara(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* address,
                              ULONG status, UCHAR errorSource, UCHAR reassoc, const UCHAR* request,
                              USHORT requestLength, const UCHAR* response, USHORT responseLength, PUCHAR buffer,
                              ULONG bufferSize, PULONG size)
{
    *size = 0;
    ULONG beaconLength = 0;
    const UCHAR* beaconBody = LastBeaconBody(adapter, &beaconLength);
    const ULONG framesNeeded = static_cast<ULONG>(requestLength) + responseLength + AP_ASSOC_COMPLETE_EXTRA;
    // The check covers the frames, the header and the PHY id, but not the beacon, which can be
    // dropped. On failure the stored size stays 0, which tells the caller that there is no record
    // to hand on.
    if (buffer == nullptr || bufferSize < framesNeeded) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "association completion record: %u bytes needed, %u given",
                 static_cast<unsigned>(framesNeeded), static_cast<unsigned>(bufferSize));
        return;
    }
    // A beacon built after the buffer was taken may no longer fit: the record then carries none.
    if (framesNeeded + beaconLength > bufferSize) {
        beaconLength = 0;
    }
    // The header's size field covers only the fixed 64 bytes. The length of the whole record is
    // given through the size argument.
    PutHeader(buffer, AP_ASSOC_COMPLETE_HEADER_SIZE);
    std::memcpy(buffer + 4, address, MAC_ADDR_LEN);
    WriteLe32(buffer + 12, status);
    buffer[16] = errorSource;
    buffer[17] = reassoc;
    buffer[18] = reassoc;
    // This running offset counts from the start of the record. It moves on only past a part that
    // was really copied, so a missing request puts the response directly behind the header.
    ULONG at = AP_ASSOC_COMPLETE_HEADER_SIZE;
    if (request != nullptr && requestLength != 0) {
        WriteLe32(buffer + 20, at);
        WriteLe32(buffer + 24, requestLength);
        std::memcpy(buffer + at, request, requestLength);
        at += requestLength;
    }
    if (response != nullptr && responseLength != 0) {
        WriteLe32(buffer + 28, at);
        WriteLe32(buffer + 32, responseLength);
        std::memcpy(buffer + at, response, responseLength);
        at += responseLength;
    }
    if (entry != nullptr) {
        // The station's own algorithm and pairwise cipher; its group cipher is its access point's.
        WriteLe32(buffer + 36, entry->AuthMode);
        WriteLe32(buffer + 40, entry->CipherMode);
        WriteLe32(buffer + 44, port != nullptr ? port->Cfg.GroupCipher : 0);
    }
    // The PHY id list is a single 32-bit value, hence the length of 4. It is written even without
    // a port, with the value 0, so the beacon offset that follows is valid in either case.
    WriteLe32(buffer + 48, at);
    WriteLe32(buffer + 52, 4);
    WriteLe32(buffer + at, port != nullptr ? port->PhyTypeIndex : 0);
    at += 4;
    WriteLe32(buffer + 56, at);
    WriteLe32(buffer + 60, beaconLength);
    if (beaconLength != 0) {
        std::memcpy(buffer + at, beaconBody, beaconLength);
        at += beaconLength;
    }
    *size = at;
}

namespace {

constexpr ULONG kAssocStartStatus = 0x40030002u;
constexpr ULONG kAssocCompletionStatus = 0x40030003u;
constexpr USHORT kAssocStartSize = 56;
constexpr USHORT kAssocCompletionSize = 96;
constexpr ULONG kAssocRecordsExtra = 100;   // the completion record and the PHY id beside the beacon
constexpr ULONG kDistributionSystem = 2;

}  // namespace

// This is a snapshot: a beacon built later can be longer. The completion builder measures the
// beacon again and compares it with the size it was given.
ULONG APAssocStatusRecordsSize(PMP_ADAPTER adapter)
{
    ULONG beaconLength = 0;
    (void)LastBeacon(adapter, &beaconLength);
    return beaconLength + kAssocRecordsExtra;
}

VOID APBuildAssocStartRecord(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR record, ULONG size)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    // The minimum of 56 bytes also covers the SSID, which starts at offset 16 and ends at 48 at
    // the latest.
    if (port == nullptr || address == nullptr || record == nullptr || size < kAssocStartSize) {
        return;
    }
    std::memset(record, 0, size);
    PutHeader(record, kAssocStartSize);
    std::memcpy(record + 4, address, MAC_ADDR_LEN);
    const UCHAR ssidLength = port->Ap.SsidLen <= AP_SSID_MAX ? port->Ap.SsidLen : AP_SSID_MAX;
    WriteLe32(record + 12, ssidLength);
    std::memcpy(record + 16, port->Ap.Ssid, ssidLength);
}

ULONG APBuildAssocCompletionRecord(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR record, ULONG size)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    ULONG beaconLength = 0;
    const UCHAR* beacon = LastBeacon(adapter, &beaconLength);
    // The template may have grown since the buffer was sized, so the beacon's present length is
    // used here. When it no longer fits, nothing is written and 0 is returned. A 200-byte beacon
    // needs 300 bytes: it lies at 96 to 295 and the PHY id at 296 to 299.
    if (port == nullptr || address == nullptr || record == nullptr || size < beaconLength + kAssocRecordsExtra) {
        return 0;
    }
    // APIndicateAssociationStatus builds both records in the same buffer. Without this clearing,
    // the SSID that the start record left from offset 16 on would show through in the fields this
    // record does not write.
    std::memset(record, 0, size);
    PutHeader(record, kAssocCompletionSize);
    std::memcpy(record + 4, address, MAC_ADDR_LEN);
    WriteLe32(record + 40, kAssocCompletionSize);
    WriteLe32(record + 44, beaconLength);
    WriteLe32(record + 48, port->Mlme.AuthAlgorithm);
    WriteLe32(record + 52, port->Mlme.UnicastCipher);
    WriteLe32(record + 56, port->Cfg.GroupCipher);
    WriteLe32(record + 60, kAssocCompletionSize + beaconLength);
    WriteLe32(record + 64, 4);
    WriteLe32(record + 68, kDistributionSystem);
    if (beaconLength != 0) {
        // The whole last beacon, as if the station had sent it (its address 2).
        std::memcpy(record + kAssocCompletionSize, beacon, beaconLength);
        // Address 2 takes bytes 10 to 15 of an 802.11 management header, so a beacon shorter than
        // 16 bytes has no complete field to overwrite. The change is made to the copy in the
        // record, and the template keeps its own address.
        if (beaconLength >= 16) {
            std::memcpy(record + kAssocCompletionSize + 10, address, MAC_ADDR_LEN);
        }
    }
    WriteLe32(record + kAssocCompletionSize + beaconLength, port->PhyTypeIndex);
    return kAssocCompletionSize + beaconLength + 4;
}

VOID APIndicateAssociationStatus(PMP_ADAPTER adapter, const UCHAR* address, ULONG source)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr || address == nullptr) {
        return;
    }
    // One allocation serves both records, since its 100 bytes beyond the beacon already cover the
    // 56 of the start record. The size is kept in a local because the free at the end must name
    // the same number of bytes.
    const ULONG size = APAssocStatusRecordsSize(adapter);
    PVOID block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &block, size, TAG_ZV02)) || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "association records of a station: no memory");
        return;
    }
    auto* record = static_cast<PUCHAR>(block);
    APBuildAssocStartRecord(adapter, address, record, size);
    PlatformIndicateDot11Status(adapter, port, kAssocStartStatus);
    (void)APBuildAssocCompletionRecord(adapter, address, record, size);
    PlatformIndicateDot11Status(adapter, port, kAssocCompletionStatus);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "station %02X:%02X:%02X:%02X:%02X:%02X associated (source %u)",
             address[0], address[1], address[2], address[3], address[4], address[5], static_cast<unsigned>(source));
    PlatformFreeMemory(block, size);
}

// ---- power save and the transmit path's view of a station ---------------------------------------------------
namespace {

constexpr UCHAR kPsDozing = 1;
constexpr UCHAR kPsAwake = 0;
constexpr UCHAR kP2pPsWindowMin = 32;
constexpr ULONG kWpaFamilyFirst = 3;

// Index 5 sets or clears bit 5 (0x20) of the first word, and index 37 sets or clears bit 5 of the
// second. Bit 0 of the first word stands for group traffic, and the other bits for stations by
// WLAN index.
void SetTimBit(PMP_PORT port, UCHAR wlanIndex, bool set)
{
    ULONG& word = port->Xmit.Tim[wlanIndex < 32 ? 0 : 1];
    const ULONG bit = 1u << (wlanIndex % 32);
    word = set ? (word | bit) : (word & ~bit);
}

}  // namespace

BOOLEAN ApIsStationEntry(PMP_PORT port, const MAC_TABLE_ENTRY* entry)
{
    // An entry owned by another port is never a station of this one, even if its kind matches. The
    // callers that walk a port's list or look up a destination rely on this filter.
    if (port == nullptr || entry == nullptr || entry->OwnerPort != port) {
        return FALSE;
    }
    if (entry->Kind == MAC_ENTRY_KIND_GO_CLIENT) {
        return TRUE;
    }
    // A soft access point's stations share their kind with the port's own second entry, which
    // carries the port's own address.
    if (entry->Kind != MAC_ENTRY_KIND_PEER || MacAddrEqual(entry->Addr, port->MacAddress)) {
        return FALSE;
    }
    if (port->PortType == EXTAP) {
        return TRUE;
    }
    // The group owner the Wi-Fi Direct engine starts on a port of another type (the station port)
    // takes its stations as a soft access point does; the port's own second entry stays a station's
    // (it held the access point of the port's last link).
    return static_cast<BOOLEAN>(ReadOnce(port->OpMode) == PORT_OP_MODE_GO &&
                                entry->EntryType == MAC_ENTRY_TYPE_AP_PEER);
}

// Records the new state first, then lets out the station's held frames if it woke, then settles
// the port's group buffering. The group step reads every station's stored state, so it would reach
// the wrong answer if it ran before the new state was written.
UCHAR APPsIndicate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR wlanIndex, UCHAR value,
                   UCHAR newState)
{
    if (adapter == nullptr || port == nullptr || address == nullptr || wlanIndex >= MAC_TABLE_POOL_SIZE) {
        return 0;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (entry == nullptr) {
        return 0;
    }
    const UCHAR previous = static_cast<UCHAR>(ReadOnce(entry->PsWord));
    // The WLAN index may by now belong to another station. In that case the entry is left
    // untouched and only its present state is reported.
    if (!MacAddrEqual(entry->Addr, address)) {
        return previous;
    }
    if (previous == kPsDozing && newState == kPsAwake) {
        if (entry->Ap.PendingOriBa == 1) {
            port->Ap.BaRestart = 1;
            ORIBATimerTimeout(adapter, port);
        }
    } else if (previous != kPsDozing && newState == kPsDozing) {
        // The traffic bit is set at the moment of dozing only under these two port conditions.
        // Otherwise this transition leaves the bitmap alone.
        if (port->Ap.P2pPsWindow >= kP2pPsWindowMin && port->Ap.P2pPsFlag != 0) {
            SetTimBit(port, wlanIndex, true);
        }
    }
    // The counter and the value are refreshed on every matching call, also when the state stays
    // the same.
    entry->Ap.PsCounter = 0;
    entry->Ap.LastPsValue = value;
    WriteOnce(entry->PsWord, newState);
    if (previous == kPsDozing && newState == kPsAwake) {
        // Awake again: what was held for it goes out now, or it would never leave.
        (void)APReleasePsFrames(adapter, port, entry, ~0u);
    }
    // Only a change into or out of dozing can alter whether some station dozes. Repeated reports
    // of the same state therefore skip the walk over the port's table.
    if ((previous == kPsDozing) != (newState == kPsDozing)) {
        APUpdateGroupBuffering(adapter, port);
    }
    return previous;
}

namespace {

bool AnyStationDozes(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The hold must span the whole walk, because the loop follows Next pointers from entry to
    // entry. The walk stops at the first dozing station, since one is enough to hold group frames
    // back.
    MAC_TABLE_READ_HOLD hold;
    MacTableReadBegin(adapter, &hold);
    bool dozing = false;
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr && !dozing; e = e->Next) {
        dozing = ApIsStationEntry(port, e) && ReadOnce(e->PsWord) == kPsDozing;
    }
    MacTableReadEnd(adapter, &hold);
    return dozing;
}

}  // namespace

VOID APUpdateGroupBuffering(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    const UCHAR hold = AnyStationDozes(adapter, port) ? 1 : 0;
    // Ordered with the transmit path, which queues a group frame and then looks at the byte again:
    // a frame queued while the byte is being cleared is sent by one side or the other.
    __atomic_store_n(&port->Xmit.GroupBuffering, hold, __ATOMIC_SEQ_CST);
    // The queue is drained only after the byte is cleared. In the opposite order, a group frame
    // queued between the drain and the clear could wait until the next transition.
    if (hold == 0) {
        (void)APReleaseGroupFrames(adapter, port);
    }
}

// Hands one frame held for power save to the access point's transmit path; a frame it refuses goes
// back to the OS as not sent. TRUE when the frame reached a ring (its doorbell is still to ring).
static bool SendHeldFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    (void)InterlockedDecrement(&adapter->Xmit.PsFrames);
    const NTSTATUS status = NdisCommonHifApXmitHardTransmit(adapter->HifContext, record);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "held frame not sent (0x%08X)", static_cast<unsigned>(status));
        PlatformIndicateXmitPktToNdis(adapter, record, STATUS_UNSUCCESSFUL);
        return false;
    }
    return true;
}

// The release loops know only that some frame reached a ring, not which one, so both data rings
// are rung. They do this once after the loop instead of once per frame.
static void RingDataDoorbells(PMP_ADAPTER adapter, PMP_PORT port)
{
    for (ULONG ring = PCI_TX_RING_DATA0; ring <= PCI_TX_RING_DATA1; ++ring) {
        N6PciTxRingDoorbell(adapter->HifContext, port, ring);
    }
}

ULONG APReleaseGroupFrames(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || port->PortNumber >= TX_BMC_PSQ_COUNT) {
        return 0;
    }
    ULONG sent = 0;
    BOOLEAN handed = FALSE;
    while (PTX_DMAQ_DESC record = TxBmcPsqDequeue(adapter, port->PortNumber)) {
        // The send stands on the left of the || so that it runs for every frame. With the operands
        // swapped, the first accepted frame would short-circuit the rest, which would be dequeued
        // but never sent.
        handed = SendHeldFrame(adapter, record) || handed;
        ++sent;
    }
    if (handed) {
        RingDataDoorbells(adapter, port);
    }
    if (TxBmcPsqGetCount(adapter, port->PortNumber) == 0) {
        SetTimBit(port, 0, false);
    }
    return sent;
}

ULONG APReleasePsFrames(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, ULONG count)
{
    // The entry's WLAN index selects both the station's queue and its bit in the traffic bitmap,
    // so an index beyond the queue array ends the call before either is touched.
    if (adapter == nullptr || port == nullptr || entry == nullptr || entry->WlanIdx >= TX_UC_PSQ_COUNT) {
        return 0;
    }
    ULONG sent = 0;
    BOOLEAN handed = FALSE;
    // A count of ~0u, as passed on waking, means everything held, and the loop then ends when the
    // queue is empty. Frames the transmit path refuses count towards the limit too, since they
    // have left the queue.
    while (sent < count) {
        PTX_DMAQ_DESC record = TxUcPsqDequeue(adapter, entry->WlanIdx);
        if (record == nullptr) {
            break;
        }
        handed = SendHeldFrame(adapter, record) || handed;
        ++sent;
    }
    if (handed) {
        RingDataDoorbells(adapter, port);
    }
    // The bit goes only when the queue is empty. With three frames held and a count of 1, two
    // remain and the station's bit stays set so that it keeps asking for them.
    if (__atomic_load_n(&adapter->Dmaq.TxUcPsq[entry->WlanIdx].Count, __ATOMIC_RELAXED) == 0) {
        SetTimBit(port, entry->WlanIdx, false);
    }
    return sent;
}

// All four outputs are optional and are filled on every path. Missing arguments give state 0,
// WLAN_INDEX_NONE, awake and rate 0. A unicast address with no station entry gives state 0 with
// the port's own index and management rate, so the caller must look at the state or the returned
// entry and not at the index alone.
PMAC_TABLE_ENTRY APTxGetPeerEntry(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* destination, PULONG assocState,
                                  PUCHAR wlanIndex, PUCHAR psState, PUCHAR rateIndex)
{
    ULONG state = 0;
    UCHAR index = WLAN_INDEX_NONE;
    UCHAR ps = 0;
    UCHAR rate = 0;
    PMAC_TABLE_ENTRY entry = nullptr;
    if (adapter != nullptr && port != nullptr && destination != nullptr) {
        index = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
        rate = port->Rate.MgmtIndex;  // the port's management index (0 or 4), kept by its transmit-rate update
        // The lowest bit of the first address byte marks a group address. Such a destination
        // counts as associated because there is no single station whose state could be asked.
        if ((destination[0] & 0x01) != 0) {
            state = MAC_ENTRY_ASSOCIATED;
        } else {
            entry = MacTableLookup(adapter, port, destination);
            // The lookup can also find the port's own entries. They are dropped here so that they
            // are not reported as a station.
            if (entry != nullptr && !ApIsStationEntry(port, entry)) {
                entry = nullptr;
            }
            if (entry != nullptr) {
                state = entry->AssocState;
                index = entry->WlanIdx;
                ps = static_cast<UCHAR>(ReadOnce(entry->PsWord) == kPsDozing ? kPsDozing : kPsAwake);
                // Only stations with an algorithm below the WPA family, or with the shared WEP
                // one, use their own rate index. For the others the port's management index set
                // above stays.
                if (entry->AuthMode < kWpaFamilyFirst || entry->AuthMode == DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
                    rate = entry->Ap.RateIndex;
                }
            }
        }
    }
    if (assocState != nullptr) {
        *assocState = state;
    }
    if (wlanIndex != nullptr) {
        *wlanIndex = index;
    }
    if (psState != nullptr) {
        *psState = ps;
    }
    if (rateIndex != nullptr) {
        *rateIndex = rate;
    }
    return entry;
}

// Returns the ERP byte as it was before the call, so a caller can compare it with the port's
// present byte to see whether anything changed. An 802.11b port has no ERP information and leaves
// everything as it is.
UCHAR APUpdateCapabilityAndErpIe(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return 0;
    }
    AP_PORT_BLOCK& ap = port->Ap;
    const UCHAR previous = ap.ErpByte;
    if (port->WirelessMode == PHY_11B) {
        return previous;
    }
    bool nonErp = false;
    bool shortSlot = true;
    PLATFORM_RW_LOCK_STATE lockState;
    // The read lock keeps the list stable during the walk, which only gathers two flags. It is
    // released before the protection is applied.
    PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
        if (!ApIsStationEntry(port, e) || e->AssocState != MAC_ENTRY_ASSOCIATED) {
            continue;
        }
        // Rate indexes 0 to 3 are the CCK rates, so a station whose index is below 4 knows no OFDM
        // rate. One such station sets the non-ERP flag and rules out short slots for the whole
        // port. With no associated station, the non-ERP flag stays off and short slots stay on.
        const bool cck = e->Ap.RateIndex < kRateIndexFirstOfdm;
        nonErp = nonErp || cck;
        shortSlot = shortSlot && !cck && (e->Ap.CapabilityInfo & kCapShortSlot) != 0;
    }
    PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
    UCHAR bits = nonErp ? kErpNonErpPresent : 0;
    // "BGProtection" 1 (the port's copy) forces protection on whatever stations are present.
    const bool protect = nonErp || port->Cfg.BGProtection == 1;
    // One CCK station gives 0x01 | 0x02 = 0x03. Protection forced by the setting with no such
    // station present gives 0x02 alone.
    if (protect) {
        bits = static_cast<UCHAR>(bits | kErpUseProtection);
    }
    // The exclusive or picks out a change in non-ERP presence. Going from 0x03 to 0x00 gives 0x03,
    // whose lowest bit is set, so the update runs. A change in the protection bit alone does not
    // trigger it.
    if (((bits ^ previous) & kErpNonErpPresent) != 0) {
        // The port's own entry takes the protection the ERP byte now asks for: switched on with the
        // apply bit of the mask while it is used, switched off otherwise.
        UCHAR htOp[AP_HT_OP_LEN];
        ApAdvertisedHtOperation(port, htOp);
        AsicUpdateProtect(adapter, port, htOp,
                          static_cast<UCHAR>(kUpdateProtectFlagsErp | (protect ? kUpdateProtectApply : 0)),
                          protect ? 0 : 1, FALSE);
    }
    // The Barker preamble bit is not worked out here, so it is carried over from the previous
    // byte. Dropping it would undo what was set elsewhere.
    ap.ErpByte = static_cast<UCHAR>(bits | (previous & kErpBarkerPreamble));
    USHORT capability = port->Cfg.CapabilityWord;
    capability = static_cast<USHORT>(shortSlot ? (capability | kCapShortSlot) : (capability & ~kCapShortSlot));
    // Unlike the short slot bit, the short preamble bit follows the port's own setting and not the
    // stations.
    capability = static_cast<USHORT>(port->ShortPreamble == 1 ? (capability | DOT11_CAP_SHORT_PREAMBLE)
                                                                   : (capability & ~DOT11_CAP_SHORT_PREAMBLE));
    port->Cfg.CapabilityWord = capability;
    if (ap.ErpByte != previous) {
        ap.BeaconUpdateNeeded = 1;
    }
    return previous;
}

VOID APUpdateHtOperationMode(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || !PhyModeHasHt(port->WirelessMode)) {
        return;
    }
    AP_PORT_BLOCK& ap = port->Ap;
    // The present mode is the starting point and is kept when no mark applies. A non-HT station
    // forces mode 3 whatever the mode was. A 20 MHz station gives mode 2 only from mode 0 and only
    // when the port's HT operation has its channel width bit set.
    USHORT mode = static_cast<USHORT>(ap.HtOpProtection & 0x3);
    if (ap.NonHtMark) {
        mode = 3;
    } else if (mode == 0 && ap.Only20MhzMark && (port->P2pHtOperation[1] & 0x04) != 0) {
        mode = 2;
    }
    // Only the low three bits are replaced. A word of 0x0010 with the 20 MHz and non-greenfield
    // marks on a wide channel becomes 0x0010 | 2 | 4 = 0x0016.
    ap.HtOpProtection = static_cast<USHORT>((ap.HtOpProtection & ~0x7u) | mode | (ap.NonGreenfieldMark ? 0x4u : 0u));
}
