// Private requests that re-associate the station port with its access point or associate it with a
// given one.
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
#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

// Both requests take an access point's MAC address from the start of the tool's record and store
// it for roaming; no association is carried out here. Each first has the record checked for at
// least MAC_ADDR_LEN bytes, then works on port 0. Re-association needs a settled, connected port:
// it looks the address up in the scan table, and only when no suitable entry exists does it
// indicate that roaming is needed and leave the address in ReassocTarget with ReassocRequested
// set.
NTSTATUS FuncSetReassociate(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                            PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, MAC_ADDR_LEN, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const bool connected = (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
    // Not connected, or already roaming or associating: the target and flag of an earlier request
    // are cleared too, so a refused request leaves none pending.
    if (!connected || port0->ConnectConfig.RoamInProgress != 0 || port0->Ind.State.AssociationStarted != 0) {
        std::memset(port0->ReassocTarget, 0, sizeof(port0->ReassocTarget));
        adapter->ReassocRequested = 0;
        return STATUS_UNSUCCESSFUL;
    }
    // Another access point of the same network that the scans know: the roam finds it by itself.
    const BSS_TABLE* table = adapter->ScanTable;
    // A missing table counts as empty, and the count is capped at the array's size so the loop
    // stays inside BssEntry.
    const ULONG entries = table == nullptr ? 0 : (table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE);
    // Capped so that the SSID compare below cannot read past CurrentSsid.
    const UCHAR ssidLength = port0->CurrentSsidLen <= sizeof(port0->CurrentSsid) ? port0->CurrentSsidLen
                                                                                 : static_cast<UCHAR>(sizeof(port0->CurrentSsid));
    for (ULONG i = 0; i < entries; ++i) {
        const BSS_ENTRY& e = table->BssEntry[i];
        // All three must hold: the asked address, the port's current SSID and a BSSID other than
        // the current one. Naming the access point already in use therefore takes the indication
        // path below.
        if (std::memcmp(e.Bssid, record, MAC_ADDR_LEN) == 0 && e.SsidLen == ssidLength &&
            std::memcmp(e.Ssid, port0->CurrentSsid, ssidLength) == 0 &&
            std::memcmp(e.Bssid, port0->Bssid, MAC_ADDR_LEN) != 0) {
            return STATUS_SUCCESS;
        }
    }
    WdiEventIndicateRoamingNeeded(adapter, port0, 10);
    std::memcpy(port0->ReassocTarget, record, MAC_ADDR_LEN);
    adapter->ReassocRequested = 1;
    return STATUS_SUCCESS;
}

// Records a preference only, whatever the connection state; without a port 0 the address is
// dropped and the result is still success.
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
