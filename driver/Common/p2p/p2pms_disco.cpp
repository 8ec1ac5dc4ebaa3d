// The OS's Wi-Fi Direct discovery: its device filter, the discovered devices reported as BSS entries,
// and the end of a discovery.
#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdigenerator.h"

namespace {

// Decides which entries of the discovery table the OS gets to see, and closes a discovery. An
// entry must be valid, carry elements and look like a Wi-Fi Direct device; the filter in the
// port's P2pMs block then judges it by address, by device type or by both. During a discovery,
// entries are reported for one device address at a time and marked Reported so that they do not go
// out twice. The completion stops a running scan, may wait for a channel privilege, and then
// reports the whole table unfiltered before it signals the end.
constexpr UCHAR kFilterFlagsMax = 7;
constexpr UCHAR kKindDevice = 0x01;
constexpr UCHAR kKindGroupOwner = 0x02;
constexpr UCHAR kKindAny = 0x0F;
constexpr ULONG kCompared = 4;  // requested and secondary device types compared

bool DiscoAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// An entry of a Wi-Fi Direct device or group: no SSID, or one that begins with "DIRECT-".
bool IsP2pEntry(const P2P_DISCO_ENTRY& e)
{
    // The stored length is clamped to the buffer, so an oversized value cannot make the comparison
    // read past the SSID.
    const UCHAR length = e.SsidLen <= sizeof(e.Ssid) ? e.SsidLen : sizeof(e.Ssid);
    return length == 0 ||
           (length >= kP2pWildcardSsidLen && std::memcmp(e.Ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0);
}

bool HasElements(const P2P_DISCO_ENTRY& e) { return e.BeaconIesLen != 0 || e.ProbeRspIesLen != 0; }

// One address filter entry against the device.
bool AddressEntryHits(const P2P_MS_DEVICE_FILTER& f, const UCHAR* address, const UCHAR* ssid, ULONG ssidLength)
{
    const UCHAR kind = f.KindBitmap;
    const bool any = (kind & 0x0F) == kKindAny;
    const bool same = address != nullptr && MacAddrEqual(f.DeviceAddress, address);
    if (((kind & kKindDevice) != 0 || any) && same) {
        return true;
    }
    if ((kind & kKindGroupOwner) == 0 && !any) {
        return false;
    }
    if (f.SsidLen == kP2pWildcardSsidLen && std::memcmp(f.Ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0) {
        return same;
    }
    return ssidLength != 0 && same && f.SsidLen == ssidLength && ssidLength <= sizeof(f.Ssid) && ssid != nullptr &&
           std::memcmp(f.Ssid, ssid, ssidLength) == 0;
}

// One requested type against the primary type and the first four secondary types.
bool TypeHits(const UCHAR* requested, const UCHAR* primary, const UCHAR* secondary, ULONG secondaryCount)
{
    const bool categoryOnly = DiscoAllZero(requested + 2, P2P_DEVICE_TYPE_LEN - 2);
    const ULONG compared = categoryOnly ? 2 : P2P_DEVICE_TYPE_LEN;
    if (std::memcmp(requested, primary, compared) == 0) {
        return true;
    }
    for (ULONG k = 0; secondary != nullptr && k < secondaryCount && k < kCompared; ++k) {
        if (std::memcmp(requested, secondary + k * P2P_DEVICE_TYPE_LEN, compared) == 0) {
            return true;
        }
    }
    return false;
}

// The match of a discovery entry with the port's filter as its flags give it (address filter with
// bit 0, device types with bit 1).
UCHAR MatchEntry(PMP_ADAPTER adapter, PMP_PORT port, const P2P_DISCO_ENTRY& e)
{
    const P2P_MS_BLOCK& ms = port->P2pMs;
    const UCHAR flags = ms.DiscoverFilterFlags;
    const bool types = (flags & P2P_MS_FILTER_DEVICE_TYPE) != 0;
    // Clamped to the number of types the entry can hold, so the match cannot run past the array.
    const UCHAR secondaryCount = static_cast<UCHAR>(e.SecondaryTypeCount <= sizeof(e.SecondaryTypes) / P2P_DEVICE_TYPE_LEN
                                                        ? e.SecondaryTypeCount
                                                        : sizeof(e.SecondaryTypes) / P2P_DEVICE_TYPE_LEN);
    const UCHAR ssidLength = e.SsidLen <= sizeof(e.Ssid) ? e.SsidLen : sizeof(e.Ssid);
    return P2pMsDeviceAddrAndTypeMatch(adapter, GetPortByIndex(adapter, port->P2pRolePortIndex),
                                       (flags & P2P_MS_FILTER_DEVICE_ID) != 0 ? &ms : nullptr,
                                       types ? ms.RequestedTypeCount : 0, types ? &ms.RequestedTypes[0][0] : nullptr, 0,
                                       e.InterfaceAddress, e.Ssid, ssidLength, e.PrimaryDeviceType, secondaryCount,
                                       e.SecondaryTypes);
}

}  // namespace

// Returns 1 only if every filter supplied accepts the device; the address and type filters are
// combined with AND. With useOwn set, the adapter's own address and device types replace the
// caller's, while the SSID stays the caller's. An inactive role port matches nothing.
UCHAR P2pMsDeviceAddrAndTypeMatch(PMP_ADAPTER adapter, PMP_PORT rolePort, const P2P_MS_BLOCK* addressFilter,
                                  ULONG typeCount, const UCHAR* types, UCHAR useOwn, const UCHAR* deviceAddress,
                                  const UCHAR* ssid, ULONG ssidLength, const UCHAR* primaryType,
                                  ULONG secondaryCount, const UCHAR* secondaryTypes)
{
    if (adapter == nullptr || rolePort == nullptr || !rolePort->Active) {
        return 0;
    }
    // For the caller's types this agrees with the check below by construction, so that check can
    // only reject the stored types taken over with useOwn.
    ULONG secondaryBytes = secondaryCount * P2P_DEVICE_TYPE_LEN;
    if (useOwn) {
        PMP_PORT own = GetPortByIndex(adapter, rolePort->P2pRolePortIndex);
        if (own == nullptr) {
            return 0;
        }
        deviceAddress = own->MacAddress;
        secondaryTypes = own->P2pOsSecondaryDeviceTypes.Types;
        secondaryCount = own->P2pOsSecondaryDeviceTypes.Count;
        secondaryBytes = own->P2pOsSecondaryDeviceTypes.ByteLength;
        primaryType = rolePort->P2pPrimaryDeviceType;
    }
    // Secondary types only when their byte length is whole entries.
    if (secondaryBytes != secondaryCount * P2P_DEVICE_TYPE_LEN) {
        secondaryTypes = nullptr;
    }
    // An all-zero primary type counts as missing, and either filter then rejects the device, the
    // address filter included.
    const bool hasPrimary = primaryType != nullptr && !DiscoAllZero(primaryType, P2P_DEVICE_TYPE_LEN);

    bool addressApplied = false;
    bool addressMatched = false;
    if (addressFilter != nullptr && (addressFilter->DiscoverFilterFlags & P2P_MS_FILTER_DEVICE_ID) != 0) {
        if (!hasPrimary) {
            return 0;
        }
        addressApplied = true;
        // The OS's count is bounded by the entries the port holds.
        const ULONG count = addressFilter->DeviceFilterCount < P2P_MS_DEVICE_FILTER_MAX ? addressFilter->DeviceFilterCount
                                                                                         : P2P_MS_DEVICE_FILTER_MAX;
        // An address filter with a count of 0 is still applied, and so it matches nothing.
        for (ULONG i = 0; i < count && !addressMatched; ++i) {
            addressMatched = AddressEntryHits(addressFilter->DeviceFilters[i], deviceAddress, ssid, ssidLength);
        }
    }
    if (typeCount != 0 && types != nullptr) {
        if (!hasPrimary) {
            return 0;
        }
        bool typeMatched = false;
        // Only the first four requested types are considered, and all-zero ones are skipped.
        // Without the skip, a zero type would be treated as a category request for 00 00. If
        // nothing but zero types is given, no device matches.
        for (ULONG i = 0; i < typeCount && i < kCompared && !typeMatched; ++i) {
            const UCHAR* requested = types + i * P2P_DEVICE_TYPE_LEN;
            if (!DiscoAllZero(requested, P2P_DEVICE_TYPE_LEN)) {
                typeMatched = TypeHits(requested, primaryType, secondaryTypes, secondaryCount);
            }
        }
        if (!typeMatched) {
            return 0;
        }
    }
    // A failed type filter has already returned, so only the address result is left to decide;
    // with no address filter the answer is 1.
    return static_cast<UCHAR>(addressApplied ? (addressMatched ? 1 : 0) : 1);
}

BOOLEAN P2pMsFilterMatchDiscoEntry(PMP_ADAPTER adapter, PMP_PORT port, const P2P_DISCO_ENTRY* entry)
{
    if (adapter == nullptr || port == nullptr || entry == nullptr) {
        return FALSE;
    }
    const UCHAR flags = port->P2pMs.DiscoverFilterFlags;
    // Flags of 0 give FALSE here, whereas P2pMsIndicateWfdDeviceDiscoveryList treats 0 as "no
    // filter" and reports the entry.
    if (flags == 0 || flags > kFilterFlagsMax) {
        return FALSE;
    }
    return static_cast<BOOLEAN>(MatchEntry(adapter, port, *entry) != 0);
}

// Reports the entries of one device that have not been reported yet. The loop does not stop at the
// first hit, since several entries may carry the same device address.
VOID P2pMsIndicateWfdDeviceDiscoveryList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* deviceAddress)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr || deviceAddress == nullptr) {
        return;
    }
    for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
        P2P_DISCO_ENTRY& e = block->DiscoTable[i];
        if (!e.Valid || e.Reported) {
            continue;
        }
        if (!HasElements(e)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "discovery entry %u has no elements: not reported",
                     static_cast<unsigned>(i));
            continue;
        }
        // The stale check stands last, so it is called only for entries that belong to this
        // device.
        if (!IsP2pEntry(e) || !MacAddrEqual(e.DeviceAddress, deviceAddress) || !P2PCheckStaleEntry(adapter, i)) {
            continue;
        }
        if (port->P2pMs.DiscoverFilterFlags != 0 && MatchEntry(adapter, port, e) == 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "discovery entry %u fails the OS's filter", static_cast<unsigned>(i));
            continue;
        }
        WdiGeneratorP2pBssEntry(adapter, port, &e);
        // Set only after a report, so an entry held back by the filter or for lack of elements can
        // still go out on a later call.
        e.Reported = 1;
    }
}

// Ends a discovery, and may be called again if it had to wait. The scan stop and the privilege
// test come before the test for a running discovery, so a scan is aborted even if no discovery is
// under way.
NTSTATUS P2pMsIndicateDiscoverComplete(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // 1. A firmware scan still running is stopped.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
        (void)QzCmdSendAbortScan(adapter);
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING | ADAPTER_FLAG_OS_SCAN, __func__);
    }
    // 2. An outstanding channel privilege: the completion waits for its event.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_CH_PRIVILEGE)) {
        // P2pDiscoveryRunning stays set on this path, so a later call can still do the full
        // completion.
        adapter->DiscoveryPrivilege = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "discovery completion deferred: channel privilege outstanding");
        return STATUS_SUCCESS;
    }
    // 4. No discovery runs: nothing to complete.
    if (!adapter->P2pDiscoveryRunning) {
        return STATUS_SUCCESS;
    }
    // 3. Every Wi-Fi Direct device heard, last entry first, whether reported already or not; no filter.
    PlatformCancelTimer(&adapter->Mlme.Scan.ScanTimer, nullptr);
    // Cleared before the reports, so another call returns early and the OS is not told twice of
    // the same completion.
    adapter->P2pDiscoveryRunning = 0;
    XmitKickPortTx(adapter, port);
    port->P2pMs.DiscoverFilterFlags = 0;
    port->P2pListenState = 0;
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    // The index is signed because the loop counts down to 0; an unsigned one would never fail the
    // test. Without a P2P block there are no entries to report, but the completion is still sent.
    for (LONG i = P2P_DISCO_TABLE_SIZE - 1; block != nullptr && i >= 0; --i) {
        P2P_DISCO_ENTRY& e = block->DiscoTable[i];
        if (e.Valid && IsP2pEntry(e) && HasElements(e)) {
            WdiGeneratorP2pBssEntry(adapter, port, &e);
            e.Reported = 1;
        }
    }
    LogEventDiscoveryComplete(adapter);
    // Sent last, so the OS has every entry by the time it learns that the discovery is over.
    WdiP2pDiscoverComplete(adapter, port);
    return STATUS_SUCCESS;
}
