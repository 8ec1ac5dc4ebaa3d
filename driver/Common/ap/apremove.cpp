// The access point's removal of stations: age-out, the OS's request and the clean-up.
#include "Common/ap/apremove.h"

#include <cstring>

#include "Common/ap/apauth.h"
#include "Common/ap/apmlme.h"
#include "Common/ap/apstatus.h"
#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The statuses are 0x20000 plus a reason code: 0x20004 here is that base plus AP_REASON_INACTIVITY
// (4), the same sum ApPeerCleanupAction forms from its message. The source numbers tell the three
// removal paths apart in their indications.
constexpr ULONG kAgeoutStatus = 0x20004u;
constexpr ULONG kAgeoutSource = 105;
constexpr ULONG kCleanupStatusBase = 0x20000u;
constexpr ULONG kCleanupSource = 107;
constexpr ULONG kOsRequestSource = 16;
constexpr ULONG kOsDisassocReason = 7;
constexpr ULONG kOsRequestLength = 12;
constexpr ULONG kOwnerApRemove = 0xA0A3;

// While this holds, the removal paths leave out P2pDiscoTabInit. Without a P2P block nothing holds
// it back, and the block is tested before its flags are read.
bool P2pHold(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_CLIENT_UP) != 0;
}

// T2 and T3: the station's firmware record is marked removed, then removed.
void RemoveRecord(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    // The state must be set before the update, which is handed the entry. StaRecIdx is read from
    // the entry as well, so callers run this before MacTableDeleteAndResetEntry.
    entry->Dot11State = MAC_ENTRY_DOT11_UNAUTHENTICATED;
    (void)QzCmdSendStaRecUpdate(adapter, port, entry, nullptr);
    (void)QzCmdSendStaRecRemove(adapter, 0, entry->StaRecIdx, port->BssIndex);
}

// A deauthentication with a packet id, so that its transmit status is reported; skipped without a buffer.
void SendInactivityDeauth(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station)
{
    PUCHAR buffer = nullptr;
    // Callers are not told that no frame went out; they carry on and remove the station all the
    // same.
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApRemove, &buffer)) || buffer == nullptr) {
        return;
    }
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_DEAUTH, 0, station, port->Bssid);
    // The reason goes out low byte first, so 4 becomes 04 00, and these two bytes are the whole
    // frame body.
    const UCHAR reason[2] = {AP_REASON_INACTIVITY, 0};
    ULONG length = 0;
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(reason)),
                        reason, END_OF_ARGS);
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
}

// The station's entry with its address; its WLAN index must name it.
PMAC_TABLE_ENTRY AssociatedEntry(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station)
{
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    // An entry with WLAN index 0 counts as not found, because the removal that follows passes this
    // index to MacTableDeleteAndResetEntry.
    return entry != nullptr && entry->WlanIdx != 0 && entry->AssocState == MAC_ENTRY_ASSOCIATED ? entry : nullptr;
}

}  // namespace

// Writes all 24 bytes, so the caller's buffer must be at least AP_DISASSOC_PARA_SIZE. The address
// takes bytes 4 to 9 and the reason bytes 12 to 15, low byte first: 7 is stored as 07 00 00 00.
// The bytes not set here stay zero.
VOID APBuildDisassocPara(PMP_ADAPTER adapter, const UCHAR* address, ULONG reason, PUCHAR record)
{
    UNREFERENCED_PARAMETER(adapter);
    std::memset(record, 0, AP_DISASSOC_PARA_SIZE);
    record[0] = 0x80;
    record[1] = 1;
    record[2] = AP_DISASSOC_PARA_SIZE;
    std::memcpy(record + 4, address, MAC_ADDR_LEN);
    for (int i = 0; i < 4; ++i) {
        record[12 + i] = static_cast<UCHAR>(reason >> (8 * i));
    }
}

// Runs once per inactivity report and acts only on group-owner client entries with an owner port.
// While the count is below the limit a report only raises it; at the limit an associated station
// is removed. With a P2PAgeout of 3, the first three reports raise the count from 0 to 3 and the
// fourth removes the station, provided no frame from it cleared the count in between.
VOID ApAgeoutPeerRequest(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    if (adapter == nullptr || entry == nullptr || entry->Kind != MAC_ENTRY_KIND_GO_CLIENT || entry->OwnerPort == nullptr) {
        return;
    }
    // The station's own port carries the indications and the firmware record as well: it is the port
    // the station is known on, whichever port number the group owner has.
    PMP_PORT owner = entry->OwnerPort;
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(owner, MAC_ENTRY_KIND_PEER);
    const bool associated = entry->AssocState == MAC_ENTRY_ASSOCIATED;
    // The count is the entry's inactivity count: the transmit paths refuse a station whose count has
    // reached "P2PAgeout", and a frame the station sends clears it (the receive path).
    if (ReadOnce(entry->InactivityCount) < adapter->RegistryBlock.P2PAgeout && associated) {
        WriteOnce(entry->InactivityCount, static_cast<UCHAR>(ReadOnce(entry->InactivityCount) + 1));
        // The peer entry found on the owner port is counted in step with the group-owner entry,
        // but it may be absent.
        if (own != nullptr) {
            WriteOnce(own->InactivityCount, static_cast<UCHAR>(ReadOnce(own->InactivityCount) + 1));
        }
        return;
    }
    if (own != nullptr) {
        WriteOnce(own->InactivityCount, 0);
    }
    // A station that is not associated gets no frame and no indication; only the count of its peer
    // entry has been cleared.
    if (!associated) {
        return;
    }
    // The address is copied because the steps below still need it while the entry it comes from is
    // being taken down.
    UCHAR station[MAC_ADDR_LEN];
    std::memcpy(station, entry->Addr, MAC_ADDR_LEN);
    SendInactivityDeauth(adapter, owner, station);
    GoDeleteClient(adapter, owner, entry, station);
    RemoveRecord(adapter, owner, entry);
    PlatformIndicateTxAbortPendingPacketsByPeerAddr(adapter, static_cast<USHORT>(owner->PortNumber), station);
    if (!P2pHold(adapter)) {
        P2pDiscoTabInit(adapter);
    }
    APPlatformIndicateDisassociationStatus(adapter, owner, station, kAgeoutStatus, kAgeoutSource);
    WriteOnce(entry->InactivityCount, 0);
    (void)MacTableDeleteAndResetEntry(adapter, owner, entry->WlanIdx, station, TRUE);
}

NTSTATUS ApOidDisassociatePeerRequest(PMP_ADAPTER adapter, ULONG portNumber, const void* request, ULONG length,
                                      PULONG bytesRead)
{
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    // The port number is checked against the table size before it is used as an index, so an
    // out-of-range number ends as an invalid parameter, just like an empty slot.
    PMP_PORT port = adapter != nullptr && portNumber < MP_MAX_PORTS ? adapter->PortList[portNumber] : nullptr;
    if (port == nullptr || request == nullptr || length < kOsRequestLength) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS result = STATUS_SUCCESS;
    // The two port types differ here: a client port that is not connected returns at once, while
    // an EXTAP port that is not started only notes the failure. The request is then still carried
    // out, but the noted status is returned and bytesRead stays 0.
    if (port->PortType == EXTAP && port->Mlme.ApStarted == 0) {
        result = STATUS_INVALID_DEVICE_STATE;
    } else if (port->PortType == WFD_CLIENT && (port->ConnectionFlags & PORT_CONN_CONNECTED) == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The peer address takes bytes 4 to 9 of the 12-byte request; the other bytes are not read.
    const auto* station = static_cast<const UCHAR*>(request) + 4;
    // The broadcast address empties the table for this port number in one call, without the
    // per-station frame, record and indication of the branch below.
    if (std::memcmp(station, DOT11_BROADCAST_ADDRESS, MAC_ADDR_LEN) == 0) {
        MacTableReset(adapter, port->PortNumber);
    } else if (PMAC_TABLE_ENTRY entry = AssociatedEntry(adapter, port, station)) {
        UCHAR address[MAC_ADDR_LEN];
        std::memcpy(address, station, MAC_ADDR_LEN);
        SendInactivityDeauth(adapter, port, address);
        if (ApGroupOwnerRemovesClients(adapter, port)) {
            GoDeleteClient(adapter, port, entry, address);
        }
        // Busy-waits 2000 times 10 microseconds, about 20 ms, between sending the deauthentication
        // and removing the firmware record. The processor is not given up meanwhile.
        for (int i = 0; i < 2000; ++i) {
            KeStallExecutionProcessor(10);
        }
        UCHAR record[AP_DISASSOC_PARA_SIZE];
        APBuildDisassocPara(adapter, address, kOsDisassocReason, record);
        RemoveRecord(adapter, port, entry);
        PlatformIndicateTxAbortPendingPacketsByPeerAddr(adapter, static_cast<USHORT>(port->PortNumber), address);
        if (!P2pHold(adapter)) {
            P2pDiscoTabInit(adapter);
        }
        PlatformIndicateAPStatus(adapter, port->PortNumber, NDIS_STATUS_DOT11_DISASSOCIATION, record, sizeof(record),
                                 kOsRequestSource);
        (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, address, TRUE);
    }
    // A station that is not associated is no error: nothing is removed, yet the request succeeds
    // and reports 12 bytes taken.
    if (result == STATUS_SUCCESS && bytesRead != nullptr) {
        *bytesRead = kOsRequestLength;
    }
    return result;
}

// The message is the six-byte station address followed by a two-byte reason, low byte first, so it
// must hold at least 8 bytes. A reason of 07 00 is indicated as status 0x20007.
VOID ApPeerCleanupAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < MAC_ADDR_LEN + 2) {
        return;
    }
    UCHAR station[MAC_ADDR_LEN];
    std::memcpy(station, elem->Msg, MAC_ADDR_LEN);
    const USHORT reason = static_cast<USHORT>(elem->Msg[6] | (elem->Msg[7] << 8));
    // Its posters do not know the station's WLAN index: the entry is found by its address.
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    // The index is later used to delete the entry, so only 1 to MAC_TABLE_POOL_SIZE - 1 is
    // accepted.
    if (entry == nullptr || entry->WlanIdx == 0 || entry->WlanIdx >= MAC_TABLE_POOL_SIZE) {
        return;
    }
    APPlatformIndicateDisassociationStatus(adapter, port, station, kCleanupStatusBase + reason, kCleanupSource);
    // Either test is enough: the port's operating mode, or an active group-owner port with the
    // group owner up.
    if (port->OpMode == PORT_OP_MODE_GO || ApGroupOwnerRemovesClients(adapter, port)) {
        GoDeleteClient(adapter, port, entry, station);
    }
    // The firmware record goes first, as its index is read from the entry that the next call
    // resets.
    RemoveRecord(adapter, port, entry);
    (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, station, TRUE);
    if (!P2pHold(adapter)) {
        P2pDiscoTabInit(adapter);
    }
}

BOOLEAN ApGroupOwnerRemovesClients(PMP_ADAPTER adapter, PMP_PORT port)
{
    return static_cast<BOOLEAN>(port->Active && port->PortType == WFD_GO && adapter->P2pBlock != nullptr &&
                                (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0);
}
