// The soft access point's status records for the OS, its access control list and its protection.
#include "Common/ap/apstatus.h"

#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {

constexpr UCHAR kRecordType = 0x80;
constexpr UCHAR kRecordRevision = 1;
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr USHORT kCapShortPreamble = 0x0020;
constexpr USHORT kCapShortSlot = 0x0400;
constexpr UCHAR kRateIndexFirstOfdm = 4;
constexpr UCHAR kUpdateProtectFlagsErp = 2;

void Put16(PUCHAR p, USHORT v)
{
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}
void Put32(PUCHAR p, ULONG v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<UCHAR>(v >> (8 * i));
    }
}
void PutHeader(PUCHAR record, USHORT size)
{
    record[0] = kRecordType;
    record[1] = kRecordRevision;
    Put16(record + 2, size);
}

bool PhyModeHasHt(UCHAR mode) { return static_cast<UCHAR>(mode - PHY_11ABGN_MIXED) <= PHY_11BE - PHY_11ABGN_MIXED; }

}  // namespace

VOID APPlatformIndicateDisassociationStatus(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG status,
                                            ULONG sourceCode)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr) {
        return;
    }
    WdiEventIndicationDisassociation(adapter, port, peer, status, sourceCode);
}

BOOLEAN ApCheckAccessControlList(PMP_ADAPTER adapter, const UCHAR* address)
{
    PMP_PORT port = adapter != nullptr ? adapter->Ap.BeaconingPort : nullptr;
    if (port == nullptr || address == nullptr || port->Ap.AclPolicy == 0) {
        return TRUE;
    }
    const AP_PORT_BLOCK& ap = port->Ap;
    const ULONG count = ap.AclCount < AP_ACL_MAX ? ap.AclCount : AP_ACL_MAX;
    bool listed = false;
    for (ULONG i = 0; i < count && !listed; ++i) {
        listed = std::memcmp(ap.AclAddr[i], address, MAC_ADDR_LEN) == 0;
    }
    return static_cast<BOOLEAN>(ap.AclPolicy == 1 ? listed : !listed);
}

VOID APBuildAssocStartPara(const UCHAR* address, PUCHAR record)
{
    PutHeader(record, AP_ASSOC_START_PARA_SIZE);
    std::memcpy(record + 4, address, MAC_ADDR_LEN);
}

NTSTATUS APAllocAssocCompletePara(PMP_ADAPTER adapter, USHORT requestLength, USHORT responseLength, PUCHAR* buffer,
                                  PULONG size)
{
    *buffer = nullptr;
    *size = 0;
    // The record ends with the port's last beacon body; the access point keeps none yet, so the
    // frames and the PHY id are all it holds.
    const ULONG bytes = static_cast<ULONG>(requestLength) + responseLength + AP_ASSOC_COMPLETE_EXTRA;
    PVOID memory = nullptr;
    if (PlatformAllocateMemory(adapter, &memory, bytes, TAG_ZV02) != STATUS_SUCCESS || memory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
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

VOID APBuildAssocCompletePara(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* address,
                              ULONG status, UCHAR errorSource, UCHAR reassoc, const UCHAR* request,
                              USHORT requestLength, const UCHAR* response, USHORT responseLength, PUCHAR buffer,
                              ULONG bufferSize, PULONG size)
{
    UNREFERENCED_PARAMETER(adapter);
    *size = 0;
    const ULONG needed = static_cast<ULONG>(requestLength) + responseLength + AP_ASSOC_COMPLETE_EXTRA;
    if (buffer == nullptr || bufferSize < needed) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "association completion record: %u bytes needed, %u given",
                 static_cast<unsigned>(needed), static_cast<unsigned>(bufferSize));
        return;
    }
    PutHeader(buffer, AP_ASSOC_COMPLETE_HEADER_SIZE);
    std::memcpy(buffer + 4, address, MAC_ADDR_LEN);
    Put32(buffer + 12, status);
    buffer[16] = errorSource;
    buffer[17] = reassoc;
    buffer[18] = reassoc;
    ULONG at = AP_ASSOC_COMPLETE_HEADER_SIZE;
    if (request != nullptr && requestLength != 0) {
        Put32(buffer + 20, at);
        Put32(buffer + 24, requestLength);
        std::memcpy(buffer + at, request, requestLength);
        at += requestLength;
    }
    if (response != nullptr && responseLength != 0) {
        Put32(buffer + 28, at);
        Put32(buffer + 32, responseLength);
        std::memcpy(buffer + at, response, responseLength);
        at += responseLength;
    }
    if (entry != nullptr) {
        Put32(buffer + 36, entry->AuthMode);
        Put32(buffer + 40, entry->CipherMode);
    }
    Put32(buffer + 48, at);
    Put32(buffer + 52, 4);
    Put32(buffer + at, port != nullptr ? port->PhyTypeIndex : 0);
    at += 4;
    Put32(buffer + 56, at);  // no beacon body is kept
    *size = at;
}

VOID APIndicateAssociationStatus(PMP_ADAPTER adapter, const UCHAR* address, ULONG source)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(address);
    UNREFERENCED_PARAMETER(source);
    // The further access-point mode's association records go with the access point's beacon store.
    (void)NOT_BUILT_YET();
}

UCHAR APUpdateCapabilityAndErpIe(PMP_ADAPTER adapter)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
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
    PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
        if (e->Kind == MAC_ENTRY_KIND_OWN_BSS || e->AssocState != MAC_ENTRY_ASSOCIATED) {
            continue;
        }
        const bool cck = e->Ap.RateIndex < kRateIndexFirstOfdm;
        nonErp = nonErp || cck;
        shortSlot = shortSlot && !cck && (e->Ap.CapabilityInfo & kCapShortSlot) != 0;
    }
    PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
    UCHAR bits = nonErp ? kErpNonErpPresent : 0;
    if (nonErp || ap.ProtectionForce == 1) {
        bits = static_cast<UCHAR>(bits | kErpUseProtection);
    }
    if (((bits ^ previous) & kErpNonErpPresent) != 0) {
        AsicUpdateProtect(adapter, port, ap.HtOp, kUpdateProtectFlagsErp, nonErp ? 1 : 0, FALSE);
    }
    ap.ErpByte = static_cast<UCHAR>(bits | (previous & kErpBarkerPreamble));
    USHORT capability = port->Cfg.CapabilityWord;
    capability = static_cast<USHORT>(shortSlot ? (capability | kCapShortSlot) : (capability & ~kCapShortSlot));
    capability = static_cast<USHORT>(ap.ShortPreamble == 1 ? (capability | kCapShortPreamble)
                                                                   : (capability & ~kCapShortPreamble));
    port->Cfg.CapabilityWord = capability;
    if (ap.ErpByte != previous) {
        ap.BeaconUpdateNeeded = 1;
    }
    return previous;
}

VOID APUpdateHtOperationMode(PMP_ADAPTER adapter)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr || !PhyModeHasHt(port->WirelessMode)) {
        return;
    }
    AP_PORT_BLOCK& ap = port->Ap;
    USHORT mode = static_cast<USHORT>(ap.HtOpProtection & 0x3);
    if (ap.NonHtMark) {
        mode = 3;
    } else if (mode == 0 && ap.Only20MhzMark && (ap.HtOp[1] & 0x04) != 0) {
        mode = 2;
    }
    ap.HtOpProtection = static_cast<USHORT>((ap.HtOpProtection & ~0x7u) | mode | (ap.NonGreenfieldMark ? 0x4u : 0u));
}
