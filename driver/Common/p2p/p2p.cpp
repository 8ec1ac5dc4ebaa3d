// Wi-Fi Direct control block: the group, discovery, credential and persistent-group tables, the
// names of the Wi-Fi Direct states, WPS values and operating classes, and the release of a
// connection's peers.
#include "Common/dot11_frame.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_go.h"

#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p_services.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Six zero bytes stand for "no address". The insert and search checks below refuse it, and the
// group-owner release skips peers whose stored address still equals it.
const UCHAR kZeroAddress[P2P_ADDR_LEN] = {};

// The lowest bit of the first byte marks a group address: 0x01 and 0x33 have it set, 0x02 does
// not. Broadcast (0xFF in front) has it too, so callers that only test this bit and zero still
// refuse broadcast.
BOOLEAN IsGroupAddress(const UCHAR* address) { return (address[0] & 0x01) != 0; }

// Searches refuse group, broadcast and all-zero addresses.
BOOLEAN SearchableAddress(const UCHAR* address)
{
    // The null test has to come first, since the other tests read the address. Free entries hold
    // zeroed addresses, so a search for the zero address could otherwise match a field that was
    // never filled in.
    return address != nullptr && !IsGroupAddress(address) && !MacAddrEqual(address, DOT11_BROADCAST_ADDRESS) &&
           !MacAddrEqual(address, kZeroAddress);
}

// Inserts refuse group and all-zero addresses, with a trace.
BOOLEAN InsertableAddress(const UCHAR* address, PCSTR table)
{
    // Broadcast needs no test of its own here because its group bit is set. The table name serves
    // only the trace, so that one check can work for both the group and the discovery table.
    if (address == nullptr || IsGroupAddress(address) || MacAddrEqual(address, kZeroAddress)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s insert refuses a group or zero address", table);
        return FALSE;
    }
    return TRUE;
}

// An SSID from a frame or a request may claim more than 32 bytes: only what fits is copied and
// the stored length never exceeds the field.
void P2pStoreSsid(PUCHAR field, PUCHAR fieldLen, const UCHAR* ssid, UCHAR ssidLen)
{
    // The clamp is taken before any copy, so a claimed length of 40 copies and stores 32 bytes.
    UCHAR length = ssidLen > P2P_SSID_MAX ? static_cast<UCHAR>(P2P_SSID_MAX) : ssidLen;
    if (ssidLen != 0 && ssid != nullptr) {
        // The whole field is zeroed first, so a shorter name leaves no tail of a longer earlier
        // one. With a length of 0 the old bytes stay in the field and only the length becomes 0,
        // so readers must go by the length.
        PlatformZeroMemory(field, P2P_SSID_MAX);
        PlatformMoveMemory(field, ssid, length);
    }
    *fieldLen = length;
}

// Null when there is no adapter or its block is not there. The table functions begin with this
// lookup and then return without touching anything, so they can be called while the block is
// absent.
PP2P_CTRL_BLOCK BlockOf(PMP_ADAPTER adapter) { return adapter != nullptr ? adapter->P2pBlock : nullptr; }

// The fields a group entry loses at initialisation and at delete.
void ClearGroupPeerFields(PP2P_GROUP_ENTRY entry)
{
    // State, role and the entry count are left alone here: the callers set them themselves, and
    // the delete still needs the old state after this call to decide whether the count goes down.
    PlatformZeroMemory(entry->Ssid, sizeof(entry->Ssid));
    entry->SsidLen = 0;
    entry->GoIntent = 0;
    PlatformZeroMemory(entry->DeviceAddress, P2P_ADDR_LEN);
    PlatformZeroMemory(entry->InterfaceAddress, P2P_ADDR_LEN);
    PlatformZeroMemory(entry->GroupBssid, P2P_ADDR_LEN);
    PlatformZeroMemory(entry->PrimaryDeviceType, sizeof(entry->PrimaryDeviceType));
    entry->SecondaryTypeCount = 0;
    PlatformZeroMemory(entry->SecondaryTypes, sizeof(entry->SecondaryTypes));
    entry->OpChannel = 0;
    PlatformZeroMemory(entry->DeviceName, sizeof(entry->DeviceName));
    entry->DeviceNameLen = 0;
    entry->ListenChannel = 0;
    entry->ConfigMethods = 0;
}

}  // namespace

// ================================================================================================
// group table
// ================================================================================================
void P2pGroupTabInit(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return;
    }
    // Entries are reset field by field, with the state set to P2PSTATE_NONE, because that state is
    // what marks an entry as free for the insert. The count is reset with them, as it must match
    // the number of entries in use.
    for (P2P_GROUP_ENTRY& entry : block->GroupTable) {
        entry.State = P2PSTATE_NONE;
        entry.Role = P2P_ROLE_DEVICE;
        entry.DeviceCapability = 0;
        entry.GroupCapability = 0;
        ClearGroupPeerFields(&entry);
    }
    block->GroupEntryCount = 0;
}

// Adds a peer to the first free entry, or refreshes the entry that already holds its device
// address, and returns the index. P2P_NO_ENTRY comes back without a block, for a refused address,
// or when no entry is free and none matches.
UCHAR P2pGroupTabInsert(PMP_ADAPTER adapter, const UCHAR* address, LONG state, const UCHAR* ssid, UCHAR ssidLen)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr || !InsertableAddress(address, "group table")) {
        return P2P_NO_ENTRY;
    }
    // The scan ends at the first free entry: a known address behind it is not seen.
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        P2P_GROUP_ENTRY& entry = block->GroupTable[i];
        // The free test precedes the address compare, so a freed entry, whose address was zeroed,
        // is never taken for a known peer. Everything a former user may have left is overwritten
        // in this branch.
        if (entry.State == P2PSTATE_NONE) {
            ++block->GroupEntryCount;
            PlatformMoveMemory(entry.DeviceAddress, address, P2P_ADDR_LEN);
            entry.State = state;
            P2pStoreSsid(entry.Ssid, &entry.SsidLen, ssid, ssidLen);
            entry.GoIntent = 0;
            entry.GoEntryIndex = P2P_NO_ENTRY;
            entry.Reserved1 = 0;
            entry.ComebackDelay = 0;
            entry.OpChannel = 0;
            entry.ListenChannel = 0;
            // The dialog token is random but kept within 1 to 245: a draw of 0 or, say, 250
            // becomes 6, while 17 stays 17. A token of 0 is thus never stored.
            UCHAR token = RandomOctetGet(adapter);
            entry.DialogToken = (token == 0 || token > 245) ? 6 : token;
            entry.AssocValue = 0xFFFF;
            entry.FormFlags = 0;
            // The role is derived from the state once, at insertion. A later refresh of the same
            // peer changes its state but not its role, and keeps its token and intent too.
            entry.Role = state == P2PSTATE_DISCOVERY_GO ? P2P_ROLE_GO : P2P_ROLE_DEVICE;
            return i;
        }
        // A known peer takes no second entry and does not raise the count. Passing P2PSTATE_NONE
        // means "keep the state", which matters because storing it would turn the entry in use
        // into a free one.
        if (MacAddrEqual(entry.DeviceAddress, address)) {
            if (state != P2PSTATE_NONE) {
                entry.State = state;
            }
            P2pStoreSsid(entry.Ssid, &entry.SsidLen, ssid, ssidLen);
            return i;
        }
    }
    // Reached only after each entry was compared, so a peer that is already listed is still
    // refreshed in a full table; only a new one is turned away.
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group table full");
    return P2P_NO_ENTRY;
}

// Finds a peer by whichever of its addresses the caller knows: device address, interface address
// or the BSSID of its group. The loop does not stop at a hit, so with several matches the highest
// index wins.
UCHAR P2pGroupTabSearch(PMP_ADAPTER adapter, const UCHAR* address)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr || !SearchableAddress(address)) {
        return P2P_NO_ENTRY;
    }
    UCHAR found = P2P_NO_ENTRY;
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        const P2P_GROUP_ENTRY& entry = block->GroupTable[i];
        // Entries in P2PSTATE_NONE are passed over, so a free entry is never returned.
        if (entry.State >= 1 && (MacAddrEqual(entry.DeviceAddress, address) ||
                                 MacAddrEqual(entry.InterfaceAddress, address) ||
                                 MacAddrEqual(entry.GroupBssid, address))) {
            found = i;
        }
    }
    return found;
}

// Frees an entry given by index, or by address when the index is out of range. Callers can
// therefore hand over a failed search result together with the address. The return value is the
// index freed, or an out-of-range index when nothing was.
UCHAR P2pGroupTabDelete(PMP_ADAPTER adapter, UCHAR index, const UCHAR* address)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return index;
    }
    // The address is read only for this search, before anything is cleared. An index within the
    // table takes precedence and the address is then ignored.
    if (index >= P2P_TABLE_LIMIT && address != nullptr) {
        index = P2pGroupTabSearch(adapter, address);
    }
    if (index >= P2P_TABLE_LIMIT) {
        return index;
    }
    P2P_GROUP_ENTRY& entry = block->GroupTable[index];
    ClearGroupPeerFields(&entry);
    entry.ComebackDelay = 0;
    entry.Reserved1 = 0;
    entry.GoEntryIndex = P2P_NO_ENTRY;
    entry.Role = P2P_ROLE_DEVICE;
    entry.AssocValue = 0xFFFF;
    // The count goes down only for an entry that was in use, so deleting the same index twice
    // lowers it once. The test reads the state, so the state must be reset after it and not with
    // the other fields above.
    if (block->GroupEntryCount != 0 && entry.State != P2PSTATE_NONE) {
        --block->GroupEntryCount;
    }
    entry.State = P2PSTATE_NONE;
    return index;
}

// ================================================================================================
// discovery table
// ================================================================================================
void P2pDiscoTabInit(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return;
    }
    // Zeroing is enough to free the entries, since a discovery entry is in use only when its Valid
    // field is non-zero.
    PlatformZeroMemory(block->DiscoTable, sizeof(block->DiscoTable));
    block->DiscoEntryCount = 0;
}

// Adds a device or refreshes its entry, keyed by the device address alone; the interface address
// is optional. For a new entry the caller must set Valid before the next insert: until then the
// entry still counts as free, and another insert would take it again and raise the count again.
UCHAR P2pDiscoTabInsert(PMP_ADAPTER adapter, const UCHAR* deviceAddress, const UCHAR* interfaceAddress,
                        const UCHAR* ssid, UCHAR ssidLen)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr || !InsertableAddress(deviceAddress, "discovery table")) {
        return P2P_NO_ENTRY;
    }
    for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
        P2P_DISCO_ENTRY& entry = block->DiscoTable[i];
        if (!entry.Valid) {
            // A new entry; the caller marks it valid.
            ++block->DiscoEntryCount;
            PlatformMoveMemory(entry.DeviceAddress, deviceAddress, P2P_ADDR_LEN);
            // A null interface address leaves the field as it is. In an entry freed by the delete
            // or the init that is the zero address, which the search by interface address refuses
            // to look for.
            if (interfaceAddress != nullptr) {
                PlatformMoveMemory(entry.InterfaceAddress, interfaceAddress, P2P_ADDR_LEN);
            }
            P2pStoreSsid(entry.Ssid, &entry.SsidLen, ssid, ssidLen);
            return i;
        }
        if (MacAddrEqual(entry.DeviceAddress, deviceAddress)) {
            // A device may show up with another interface address later; the stored one follows
            // it. A caller without that address passes null and the known one is kept.
            if (interfaceAddress != nullptr && !MacAddrEqual(entry.InterfaceAddress, interfaceAddress)) {
                PlatformMoveMemory(entry.InterfaceAddress, interfaceAddress, P2P_ADDR_LEN);
            }
            P2pStoreSsid(entry.Ssid, &entry.SsidLen, ssid, ssidLen);
            return i;
        }
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "discovery table full");
    return P2P_NO_ENTRY;
}

// Searches by device address when one is given, otherwise by interface address. A refused device
// address ends the search: there is no fallback to the interface address, which is looked at only
// when the device address is null.
UCHAR P2pDiscoTabSearch(PMP_ADAPTER adapter, const UCHAR* deviceAddress, const UCHAR* interfaceAddress,
                        PUCHAR indexes)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return P2P_NO_ENTRY;
    }
    UCHAR found = P2P_NO_ENTRY;
    if (deviceAddress != nullptr) {
        if (!SearchableAddress(deviceAddress)) {
            return P2P_NO_ENTRY;
        }
        // The last valid match wins, as in the group table.
        for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
            const P2P_DISCO_ENTRY& entry = block->DiscoTable[i];
            if (entry.Valid && MacAddrEqual(entry.DeviceAddress, deviceAddress)) {
                found = i;
            }
        }
        return found;
    }
    // Several devices can share an interface address in this table, so this half can report more
    // than one match through the optional index array.
    if (!SearchableAddress(interfaceAddress)) {
        return P2P_NO_ENTRY;
    }
    // The array must have room for P2P_DISCO_SEARCH_INDEXES entries. Slots beyond the matches are
    // not written and the number of matches is not returned, so a caller that reads the array has
    // to preset it with a value that is no index.
    ULONG matches = 0;
    for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
        const P2P_DISCO_ENTRY& entry = block->DiscoTable[i];
        if (!entry.Valid || !MacAddrEqual(entry.InterfaceAddress, interfaceAddress)) {
            continue;
        }
        // The array is full at this point, so the next match is returned without being stored. The
        // test must stay ahead of the write below, which would otherwise run past the end of the
        // array.
        if (matches == P2P_DISCO_SEARCH_INDEXES) {
            return i;  // the eighth match ends the search
        }
        if (indexes != nullptr) {
            indexes[matches] = i;
        }
        ++matches;
        found = i;
    }
    return found;
}

// Works like the group table's delete: by index, or by device address when the index is out of
// range. No interface address is passed to the search, so only the device address can select the
// entry.
UCHAR P2pDiscoTabDelete(PMP_ADAPTER adapter, UCHAR index, const UCHAR* deviceAddress)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return index;
    }
    if (index >= P2P_TABLE_LIMIT && deviceAddress != nullptr) {
        index = P2pDiscoTabSearch(adapter, deviceAddress, nullptr, nullptr);
    }
    if (index >= P2P_TABLE_LIMIT) {
        return index;
    }
    P2P_DISCO_ENTRY& entry = block->DiscoTable[index];
    // Valid must be read before the entry is zeroed. An entry that was inserted but never marked
    // valid is cleared without lowering the count.
    if (block->DiscoEntryCount != 0 && entry.Valid) {
        --block->DiscoEntryCount;
    }
    PlatformZeroMemory(&entry, sizeof(entry));
    return index;
}

void P2pDiscoTabFlush(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return;
    }
    // Goes through the delete for each valid entry instead of zeroing the table, so the count
    // comes down step by step with the entries.
    for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
        if (block->DiscoTable[i].Valid) {
            (void)P2pDiscoTabDelete(adapter, i, nullptr);
        }
    }
}

void P2pDiscoTabClearNewFlag(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr) {
        return;
    }
    // Clears only the Reported mark; the entries, their addresses and the count stay, so devices
    // already found can be reported anew.
    for (P2P_DISCO_ENTRY& entry : block->DiscoTable) {
        if (entry.Valid) {
            entry.Reported = 0;
        }
    }
}

// TRUE when the last probe response time or the last beacon time differs from its previous value;
// FALSE when both pairs are equal. An index out of range or an entry not in use also gives FALSE.
// Nothing is updated here, so the current times must be copied to the previous ones elsewhere.
BOOLEAN P2PCheckStaleEntry(PMP_ADAPTER adapter, UCHAR index)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr || index >= P2P_TABLE_LIMIT || !block->DiscoTable[index].Valid) {
        return FALSE;
    }
    const P2P_DISCO_ENTRY& entry = block->DiscoTable[index];
    return static_cast<BOOLEAN>(entry.ProbeRspTime != entry.PrevProbeRspTime ||
                                entry.BeaconTime != entry.PrevBeaconTime);
}

// ================================================================================================
// credential table
// ================================================================================================
void P2pCrednTabInit(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block != nullptr) {
        PlatformZeroMemory(block->CredentialTable, sizeof(block->CredentialTable));
    }
}

// Looks up a stored credential by peer address. The index is written only on a match and may be
// null when the caller wants just the yes or no; with several matches it ends up holding the
// highest one.
BOOLEAN P2pCrednEntrySearch(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR index)
{
    PP2P_CTRL_BLOCK block = BlockOf(adapter);
    if (block == nullptr || !SearchableAddress(address)) {
        return FALSE;
    }
    BOOLEAN found = FALSE;
    for (UCHAR i = 0; i < P2P_CREDN_TABLE_SIZE; ++i) {
        const P2P_CREDN_ENTRY& entry = block->CredentialTable[i];
        // Compares Valid with exactly 1, unlike the discovery table, where any non-zero value
        // counts as in use.
        if (entry.Valid == 1 && MacAddrEqual(entry.PeerAddress, address)) {
            found = TRUE;
            if (index != nullptr) {
                *index = i;
            }
        }
    }
    return found;
}

// ================================================================================================
// peers of a connection
// ================================================================================================
NTSTATUS P2pDisconnectAllPeers(PMP_ADAPTER adapter, PMP_PORT port, UCHAR mode)
{
    // Modes select the peers to release: 0 takes both Wi-Fi Direct and legacy peers, 1 only Wi-Fi
    // Direct ones, 2 legacy ones joined by WPS, 3 legacy ones joined by PSK. Mode 0 alone also
    // covers a port that is itself a client.
    if (adapter == nullptr || port == nullptr || mode > 3) {
        return STATUS_INVALID_PARAMETER;
    }
    // While the adapter halts or the MLME restarts nothing is sent, and the caller still gets
    // success, so its own teardown is not held up by an error.
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED | ADAPTER_FLAG_MLME_RESTARTING)) {
        return STATUS_SUCCESS;
    }
    if (mode == 0 && port->P2pConnectState == P2P_I_AM_CLIENT_OP) {
        // A client leaves its group owner through the association machine of its role port.
        PMP_PORT rolePort = port->P2pRolePortIndex < MP_MAX_PORTS ? adapter->PortList[port->P2pRolePortIndex] : nullptr;
        // A role port index of MP_MAX_PORTS or more, or an empty port slot, means there is no
        // association machine to ask. That counts as done, not as a failure.
        if (rolePort == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "client release without a role port %u",
                     static_cast<unsigned>(port->P2pRolePortIndex));
            return STATUS_SUCCESS;
        }
        // The request goes to the role port's queue, so the disassociation has not yet happened
        // when this returns; success only says that it was queued. The address is the group's
        // BSSID kept in the port, and reason 3 is the 802.11 code for a sender that leaves.
        MLME_DISASSOC_REQ_STRUCT request = {};
        PlatformMoveMemory(request.Addr, port->P2pGroupBssid, sizeof(request.Addr));
        request.Reason = 3;
        return MlmeEnqueue(adapter, rolePort, MLME_ASSOC_STATE_MACHINE, MT2_MLME_DISASSOC_REQ, sizeof(request),
                           &request)
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
    }
    // The peers of a group owner: its station entries of a client role that have joined the group.
    constexpr USHORT kClientRoleMin = 2;
    constexpr USHORT kReasonP2pMode = 51;
    constexpr ULONG kModeDirect = 6;
    // Addresses are copied here under the lock and the frames are sent after its release. The
    // sends therefore do not run with the table locked, and they do not depend on entries that may
    // vanish in the meantime.
    UCHAR addresses[MAC_TABLE_POOL_SIZE][P2P_ADDR_LEN] = {};
    ULONG count = 0;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr && count < MAC_TABLE_POOL_SIZE; e = e->Next) {
        const ULONG state = e->P2pCli.GroupState;
        // Entries below the operating states are still joining and are left out. Values in the
        // state name table show what passes: 33 (client operating) and up, so 35 and 36, the
        // legacy PSK and WPS stations, are included.
        if (e->Kind < kClientRoleMin || e->Valid == 0 || state < P2PSTATE_CLIENT_OPERATING) {
            continue;
        }
        // A Wi-Fi Direct peer is addressed by its device address, a legacy station by the address
        // of its table entry.
        const bool device = e->Ap.P2pClient != 0;
        const UCHAR* address = nullptr;
        switch (mode) {
        case 0:
            // A legacy peer whose state is neither of the two legacy ones yields null and is
            // skipped.
            address = device ? e->P2pCli.DeviceAddress
                             : (state == P2PSTATE_NONP2P_PSK || state == P2PSTATE_NONP2P_WPS ? e->Addr : nullptr);
            break;
        case 1:
            address = device ? e->P2pCli.DeviceAddress : nullptr;
            break;
        case 2:
            // Modes 2 and 3 go by the group state alone and do not look at whether the peer is a
            // Wi-Fi Direct device.
            address = state == P2PSTATE_NONP2P_WPS ? e->Addr : nullptr;
            break;
        default:
            address = state == P2PSTATE_NONP2P_PSK ? e->Addr : nullptr;
            break;
        }
        // A peer whose device address was never learned still has zeros there, and no frame can be
        // addressed to it.
        if (address != nullptr && !MacAddrEqual(address, kZeroAddress)) {
            PlatformMoveMemory(addresses[count++], address, P2P_ADDR_LEN);
        }
    }
    PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
    // Both conditions must hold for the special reason: the mode value set through P2pSetModeValue
    // is 6 and persistent groups are enabled. The same reason then goes to each collected peer.
    const USHORT reason =
        port->P2pState.ModeValue == kModeDirect && (port->P2pCfgControl & P2P_CFG_PERSISTENT_GROUPS) != 0
            ? kReasonP2pMode
            : DOT11_REASON_DEAUTH_LEAVING;
    // Results of the single sends are dropped, so one failure does not keep the remaining peers
    // from being notified. With no matching peer the loop does nothing and the call still
    // succeeds.
    for (ULONG i = 0; i < count; ++i) {
        (void)ApAuthDeauthFrameSend(adapter, port, addresses[i], reason);
    }
    return STATUS_SUCCESS;
}

BOOLEAN MacAddrGreaterOrEqual(const UCHAR* first, const UCHAR* second)
{
    for (ULONG i = 0; i < P2P_ADDR_LEN; ++i) {
        if (second[i] < first[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

// ================================================================================================
// WPS values of a port
// ================================================================================================
void P2PConfigMethodSet(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    // Bits 12 to 14 of the port's control word hold the chosen method as a number from 0 to 7. A
    // word with 0x3000 set gives choice 3, the keypad, stored as the WPS bit 0x0100.
    switch (port->P2pCfgControl & 0x7000u) {
    case 0x1000u:
        port->P2pConfigMethod = 0x0004;  // label
        break;
    case 0x2000u:
        port->P2pConfigMethod = 0x0008;  // display
        break;
    case 0x3000u:
        port->P2pConfigMethod = 0x0100;  // keypad
        break;
    case 0x4000u:
        port->P2pConfigMethod = 0x0080;  // push button
        break;
    default:
        // Taken for choice 0 and for 5 to 7. The value is the sum of the three bits 0x0008, 0x0080
        // and 0x0100, and P2pConfigMethodName reports such a combination as multiple methods.
        port->P2pConfigMethod = 0x0188;  // display, push button and keypad
        break;
    }
}

void P2PInitWpsInfo(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    // Must come before the two assignments at the end, which put the non-zero starting values into
    // the freshly cleared exchange.
    PlatformZeroMemory(&port->P2pWpsExchange, sizeof(port->P2pWpsExchange));
    // While the port is forming a group as its owner, the credential reference and the status byte
    // are kept, so starting a new WPS exchange in the middle of that formation does not wipe them.
    if (port->P2pFormState != P2P_ANY_IN_FORMATION_AS_GO) {
        PlatformZeroMemory(port->P2pWpsCredentialRef, sizeof(port->P2pWpsCredentialRef));
        port->P2pWpsStatusByte = 0;
    }
    // The same three bits P2PConfigMethodSet reads, here as a plain number: 0x4000 in the control
    // word gives mode 4.
    port->P2pWpsExchange.Mode = (port->P2pCfgControl >> 12) & 0x7u;
    // Starts as 0xFFFF because 0 is itself a meaningful password id (the PIN);
    // P2pDevPasswordIdName would name the starting value as unknown.
    port->P2pWpsExchange.PasswordWord = 0xFFFF;
}

// ================================================================================================
// names
// ================================================================================================
namespace {

// A value with its printable name. The value is stored explicitly instead of being the array
// position, so a table may have gaps.
struct StateName {
    LONG Value;
    PCSTR Name;
};

// The numbers must stay in step with the P2PSTATE constants, because nothing ties a row to its
// constant at build time. Code in the document also compares these states by order, so their
// sequence matters beyond the names.
const StateName kGroupStateNames[] = {
    {0, "P2PSTATE_NONE"},
    {1, "P2PSTATE_DISCOVERY"},
    {2, "P2PSTATE_DISCOVERY_GO"},
    {3, "P2PSTATE_DISCOVERY_CLIENT"},
    {4, "P2PSTATE_DISCOVERY_UNKNOWN"},
    {5, "P2PSTATE_CLIENT_DISCO_COMMAND"},
    {6, "P2PSTATE_WAIT_GO_DISCO_ACK"},
    {7, "P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS"},
    {8, "P2PSTATE_GO_DISCO_COMMAND"},
    {9, "P2PSTATE_INVITE_COMMAND"},
    {10, "P2PSTATE_CONNECT_COMMAND"},
    {11, "P2PSTATE_PROVISION_COMMAND"},
    {12, "P2PSTATE_SERVICE_DISCO_COMMAND"},
    {13, "P2PSTATE_SERVICE_COMEBACK_COMMAND"},
    {14, "P2PSTATE_SENT_INVITE_REQ"},
    {15, "P2PSTATE_SENT_PROVISION_REQ"},
    {16, "P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK"},
    {17, "P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS"},
    {18, "P2PSTATE_SENT_GO_NEG_REQ"},
    {19, "P2PSTATE_GOT_GO_RSP_INFO_UNAVAI"},
    {20, "P2PSTATE_WAIT_GO_COMFIRM"},
    {21, "P2PSTATE_WAIT_GO_COMFIRM_ACK"},
    {22, "P2PSTATE_GOT_GO_COMFIRM"},
    {23, "P2PSTATE_GO_COMFIRM_ACK_SUCCESS"},
    {24, "P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME"},
    {25, "P2PSTATE_GO_DONE"},
    {26, "P2PSTATE_GO_WPS"},
    {27, "P2PSTATE_GO_AUTH"},
    {28, "P2PSTATE_GO_ASSOC"},
    {29, "P2PSTATE_CLIENT_WPS"},
    {30, "P2PSTATE_CLIENT_WPS_DONE"},
    {31, "P2PSTATE_CLIENT_AUTH"},
    {32, "P2PSTATE_CLIENT_ASSOC"},
    {33, "P2PSTATE_CLIENT_OPERATING"},
    {34, "P2PSTATE_GO_OPERATING"},
    {35, "P2PSTATE_NONP2P_PSK"},
    {36, "P2PSTATE_NONP2P_WPS"},
};

// The numbering has gaps: 9 to 12, 14 and 31 to 40 have no row and are printed as unknown.
const StateName kPortStateNames[] = {
    {0, "P2P_DISABLE"},
    {1, "P2P_ENABLE_LISTEN_ONLY"},
    {2, "P2P_IDLE"},
    {3, "P2P_SEARCH_COMMAND"},
    {4, "P2P_SEARCH"},
    {5, "P2P_SEARCH_COMPLETE"},
    {6, "P2P_LISTEN_COMMAND"},
    {7, "P2P_LISTEN"},
    {8, "P2P_LISTEN_COMPLETE"},
    {13, "P2P_CONNECT_IDLE"},
    {15, "P2P_INVITE"},
    {16, "P2P_ANY_IN_FORMATION_AS_GO"},
    {17, "GroupForming as Client"},
    {18, "P2P_DO_GO_NEG_DONE_CLIENT"},
    {19, "P2P_DO_GO_SCAN_OP_BEGIN"},
    {20, "P2P_DO_GO_SCAN_OP_DONE"},
    {21, "P2P_DO_GO_SCAN_BEGIN"},
    {22, "P2P_DO_GO_SCAN_DONE"},
    {23, "P2P_WPS_REGISTRA"},
    {24, "P2P_DO_WPS_ENROLLEE"},
    {25, "P2P_DO_WPS_DONE_NEED_SETEVENT"},
    {26, "P2P_DO_WPS_ENROLLEE_DONE"},
    {27, "P2P_GO_ASSOC_AUTH"},
    {28, "P2P_I_AM_CLIENT_ASSOC_AUTH"},
    {29, "P2P_I_AM_CLIENT_OP"},
    {30, "P2P_I_AM_GO_OP"},
    {41, "P2pMs_STATE_IDLE"},
    {42, "P2pMs_STATE_START_PROGRESS"},
    {43, "P2pMs_STATE_FORMATION"},
    {44, "P2pMs_STATE_INVITATION"},
    {45, "P2pMs_STATE_PROVISIONING"},
};

const char kUnknownState[] = "***UNKNOWN state***";

// The table length N is deduced from the array, so a row can be added without changing a count.
// The returned pointers are string literals and need no release; a value without a row gives the
// fallback text and never null.
template <size_t N>
PCSTR P2pNameOf(const StateName (&table)[N], LONG value)
{
    for (const StateName& row : table) {
        if (row.Value == value) {
            return row.Name;
        }
    }
    return kUnknownState;
}

}  // namespace

PCSTR p2pGroupStateName(LONG state) { return P2pNameOf(kGroupStateNames, state); }

PCSTR p2pStateName(LONG state) { return P2pNameOf(kPortStateNames, state); }

PCSTR MlmeP2pMsStateName(ULONG state)
{
    switch (state) {
    case P2P_NULL_STATE:
        return "P2P_NULL_STATE";
    case P2P_SEND_STATE:
        return "P2P_SEND_STATE";
    case P2P_WAIT_ACK_STATE:
        return "P2P_WAIT_ACK_STATE";
    case P2P_WAIT_RSP_STATE:
        return "P2P_WAIT_RSP_STATE";
    default:
        return "P2P_STATE_UNKNOWN";
    }
}

// Signals 0 to 8 index the table directly, in the order of the Wi-Fi Direct public action
// subtypes: 3 is the invitation request, 8 the provision response. Reordering the strings would
// mislabel the traces.
PCSTR MlmeP2pMsSignalName(ULONG signal)
{
    static const PCSTR kSubtypeNames[] = {
        "GO_NEGOCIATION_REQ", "GO_NEGOCIATION_RSP", "GO_NEGOCIATION_CONFIRM",
        "P2P_INVITE_REQ",     "P2P_INVITE_RSP",     "P2P_DEV_DISC_REQ",
        "P2P_DEV_DISC_RSP",   "P2P_PROVISION_REQ",  "P2P_PROVISION_RSP",
    };
    // The bound is checked before indexing. P2P_GOT_ACK is compared only afterwards, since it is
    // no frame subtype and has no place in the table.
    if (signal < sizeof(kSubtypeNames) / sizeof(kSubtypeNames[0])) {
        return kSubtypeNames[signal];
    }
    return signal == P2P_GOT_ACK ? "P2P_GOT_ACK" : "P2P_SIGNAL_UNKNOWN";
}

PCSTR P2pConfigMethodName(USHORT configMethod)
{
    // Matches exact values only, not bits. 0x0188, the default of P2PConfigMethodSet, is 392 and
    // therefore lands in the last case, as would any single bit not listed here.
    switch (configMethod) {
    case 0:
        return "NOT SPECIFY CONFIG METHOD ";
    case 4:
        return "LABEL  LABEL ";
    case 8:
        return "DISPLAY  DISPLAY";
    case 128:
        return "PBC   PBC";
    case 256:
        return "KEYPAD  KEYPAD";
    default:
        return "***Multiple ConfigMethod***";
    }
}

PCSTR P2pDevPasswordIdName(USHORT passwordId)
{
    // Ids 2 and 3 have no case and print as unknown, just like the 0xFFFF that P2PInitWpsInfo
    // stores before an id is known.
    switch (passwordId) {
    case 0:
        return "DEV_PASS_ID_PIN    ";
    case 1:
        return "DEV_PASS_ID_USER_SPECIFIED";
    case 4:
        return "DEV_PASS_ID_PBC";
    case 5:
        return "DEV_PASS_ID_REGISTRA_SPECIFIED";
    default:
        return "***UNKNOWN dpid***";
    }
}

// ================================================================================================
// operating classes
// ================================================================================================
namespace {

// 5 GHz classes at 20 MHz; channels 165 and 169 (and 173 where allowed) are class 125.
UCHAR OpClass5g20(UCHAR channel, BOOLEAN with173)
{
    // The limits are tested in rising order, so each one only has to state its upper end: 60 fails
    // the first test and passes the second, giving 118. The function expects a 5 GHz channel and
    // does not check the lower end.
    if (channel <= 48) {
        return 115;
    }
    if (channel <= 64) {
        return 118;
    }
    if (channel <= 144) {
        return 121;
    }
    if (channel == 165 || channel == 169 || (with173 && channel == 173)) {
        return 125;
    }
    // Channels 149 to 161 end up here. The three-channel test above must come first, or 165 would
    // be given this class as well.
    return 124;
}

}  // namespace

// Maps a channel to its operating class without a bandwidth. Selector 4 uses the band to tell
// apart channel numbers that several bands share; selector 1 goes by the number alone. Other
// selectors give 1.
UCHAR P2pOpClassFromChannel(UCHAR channel, ULONG band, UCHAR selector)
{
    if (selector == 4) {
        switch (band) {
        case BAND_24G:
            if (channel <= 13) {
                return 81;
            }
            return channel == 14 ? 82 : 1;
        case BAND_5G:
            return OpClass5g20(channel, FALSE);
        case BAND_6G:
            // The low bits of a 6 GHz channel number tell its width. 20 MHz channels are 1, 5, 9
            // and so on, 40 MHz centres 3, 11, 19, 80 MHz centres 7, 23, 39 and 160 MHz centres
            // 15, 47, 79. Channel 7, for example, leaves 3 under the first mask and 7 under the
            // next two, so it reaches class 133.
            if ((channel & 3) == 1) {
                return 131;
            }
            if ((channel & 7) == 3) {
                return 132;
            }
            if ((channel & 15) == 7) {
                return 133;
            }
            if ((channel & 31) == 15) {
                return 134;
            }
            return 131;
        default:
            return 81;
        }
    }
    if (selector == 1) {
        // Channels 12 and 13 are 2.4 GHz channels of class 81 as well: under 115 (5 GHz, 36 to 48) a
        // peer reading the Channel List would take them for channels that class does not have.
        if (channel <= 13) {
            return 81;
        }
        if (channel <= 48) {
            return 115;
        }
        if (channel <= 64) {
            return 118;
        }
        if (channel <= 140) {
            return 121;
        }
        return (channel == 165 || channel == 169) ? 125 : 124;
    }
    return 1;
}

// As above but for a known bandwidth, and defined for selector 4 only. The value 1 is also what a
// bandwidth without a case gives in the 2.4 and 5 GHz branches.
UCHAR P2pOpClassFromChannelBw(UCHAR channel, ULONG band, UCHAR selector, UCHAR bandwidth)
{
    if (selector != 4) {
        return 1;
    }
    if (band == BAND_24G) {
        switch (bandwidth) {
        case BW_20:
            if (channel <= 13) {
                return 81;
            }
            return channel == 14 ? 82 : 1;
        case BW_40:
            // A 40 MHz pair in 2.4 GHz has its second channel above the primary in class 83 and
            // below it in class 84. Channels 5 to 9 could be either; the offset is not an
            // argument, and 83 is chosen for them.
            return channel <= 9 ? 83 : 84;
        default:
            return 1;
        }
    }
    if (band == BAND_5G) {
        switch (bandwidth) {
        case BW_20:
            return OpClass5g20(channel, TRUE);
        case BW_40:
            // The class of a 40 MHz pair depends on whether the primary is its lower or upper
            // half. Of the pair 36 and 40, primary 36 gives 116 and primary 40 gives 117; the
            // higher ranges repeat the pattern with 119 and 120, 122 and 123, 126 and 127.
            switch (channel) {
            case 36:
            case 44:
                return 116;
            case 40:
            case 48:
                return 117;
            case 52:
            case 60:
                return 119;
            case 56:
            case 64:
                return 120;
            case 100:
            case 108:
            case 116:
            case 124:
            case 132:
            case 140:
                return 122;
            case 104:
            case 112:
            case 120:
            case 128:
            case 136:
            case 144:
                return 123;
            case 149:
            case 157:
            case 165:
                return 126;
            // The upper halves 153 and 161 are covered here without cases of their own.
            default:
                return 127;
            }
        // From 80 MHz on, the class no longer depends on the primary channel, so the channel is
        // not looked at.
        case BW_80:
            return 128;
        case BW_160:
            return 129;
        default:
            return 1;
        }
    }
    return 81;
}

// ================================================================================================
// what the shell calls
// ================================================================================================
namespace {

// The group owner's entry of a client port: by its kind, else by the owner's address, else (when
// `make`) a new entry for the owner.
UCHAR ClientWcid(PMP_ADAPTER adapter, PMP_PORT port, bool make)
{
    constexpr UCHAR kNoIndex = 99;
    // Only a Wi-Fi Direct client port has a group owner: a group-owner port whose group stopped is in
    // the client operation state too, but it joins no group. Port 0 is the station's and never takes
    // a group owner's entry, even when the OS has made it a client.
    if (adapter == nullptr || port == nullptr || port->PortNumber == 0 || ReadOnce(port->PortType) != WFD_CLIENT) {
        return kNoIndex;
    }
    // The group owner: the client's BSSID once linked, the BSS being joined before.
    static const UCHAR kNoAddress[6] = {};
    // The port's BSSID is still zero during the join, which is why the MLME's target address
    // stands in for it then. Both may be zero when no join runs; the check below then prevents
    // looking up or inserting a zero address.
    const UCHAR* owner = std::memcmp(port->Bssid, kNoAddress, 6) != 0 ? port->Bssid : adapter->Mlme.Cntl.MlmeBssid;
    // The search by kind comes first and needs no address. Only when it fails is the owner looked
    // up by address, and only after that miss may an entry be created, so an existing entry is not
    // duplicated.
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_CLIENT_GO);
    if (entry == nullptr && std::memcmp(owner, kNoAddress, 6) != 0) {
        entry = MacTableLookup(adapter, port, owner);
        if (entry == nullptr && make) {
            entry = MacTableInsertEntry(adapter, port, owner, TRUE);
        }
    }
    // Covers a missing owner address, a lookup miss with `make` off, and an insert that gave no
    // entry. Callers must compare the result with 99 before using it as an index.
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no station entry of the group owner",
                 static_cast<unsigned>(port->PortNumber));
        return kNoIndex;
    }
    return entry->WlanIdx;
}

}  // namespace

// May add a station entry to the table as a side effect. Callers that only want to know whether
// there is one use P2pFindClientWcid.
UCHAR P2pGetClientWcid(PMP_ADAPTER adapter, PMP_PORT port) { return ClientWcid(adapter, port, true); }

UCHAR P2pFindClientWcid(PMP_ADAPTER adapter, PMP_PORT port) { return ClientWcid(adapter, port, false); }

void P2pSetModeValue(PMP_ADAPTER adapter, PMP_PORT port, ULONG mode)
{
    UNREFERENCED_PARAMETER(adapter);
    // The value is read by P2pDisconnectAllPeers, which picks the deauthentication reason from it,
    // so it has to be set before that call to have an effect on it. The port must not be null.
    port->P2pState.ModeValue = mode;
}

// ================================================================================================
// what the scan and the beacon intake call
// ================================================================================================
VOID PeerP2pBeaconCSABackup(PMP_ADAPTER adapter, PMP_PORT port, PBSS_ENTRY entry, const UCHAR* channelSwitch,
                            const UCHAR* secondary, ULONG entryIndex)
{
    constexpr UCHAR kNoSecondary = 0xFF;
    constexpr UCHAR kSwitchHold = 90;
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || entry == nullptr || channelSwitch == nullptr || secondary == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner's channel switch: no port or BSS entry %u",
                 static_cast<unsigned>(entryIndex));
        return;
    }
    // Byte 1 of the switch information is the new channel number. It goes into both the BSS entry
    // and the port, so that a later join and the running connection agree on it.
    const UCHAR channel = channelSwitch[1];
    entry->Channel = channel;
    // The primary channel is read by every message posted for the port (timer callbacks included), the
    // band by the transmit path.
    WriteOnce(port->Channel.PrimaryChannel, channel);
    // Starts out equal to the primary, which is right for 20 MHz; it is replaced further down if a
    // secondary channel was announced.
    port->Channel.CentreChannel = channel;
    // The band is inferred from the number: 11 gives 2.4 GHz, 36 gives 5 GHz.
    WriteOnce(port->Channel.Band, channel <= 14 ? BAND_24G : BAND_5G);
    // The group owner's old width no longer holds on the new channel.
    entry->SecondaryChannelOffset = 0;
    entry->CentralChannel = 0;
    // Clears the low three bits of the HT operation's second byte: two for the secondary channel
    // offset and one for the channel width. The remaining bits are kept.
    entry->HtOperation[1] = static_cast<UCHAR>(entry->HtOperation[1] & ~0x07);
    // Its wide bandwidth too (the VHT operation's width and first centre segment): a later join to
    // this entry must not ask for the old channel's 80 MHz around the new primary channel.
    entry->VhtOperation[0] = 0;
    entry->VhtOperation[1] = 0;
    // 0xFF in the first byte means that no secondary channel was announced, and the 20 MHz values
    // set above stand. Otherwise the first byte is the offset and the second the centre channel,
    // and both bytes must be readable.
    if (secondary[0] != kNoSecondary) {
        port->Channel.CentreChannel = secondary[1];
        entry->SecondaryChannelOffset = secondary[0];
        entry->CentralChannel = secondary[1];
    }
    port->Mlme.Req.ChSwitchHold = kSwitchHold;
}

void P2pMlmeCntLinkDown(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    // A station port's link down changes nothing of Wi-Fi Direct: its entries are only traced.
    PMAC_TABLE_ENTRY station = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA);
    // A missing entry is not an error here and prints as -1. No state changes in this function, so
    // nothing may rely on it to release the group owner's entry.
    PMAC_TABLE_ENTRY client = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_P2P_CLIENT);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "link down of port %u: role-1 entry %d, role-2 entry %d",
             static_cast<unsigned>(port->PortNumber), station != nullptr ? static_cast<int>(station->WlanIdx) : -1,
             client != nullptr ? static_cast<int>(client->WlanIdx) : -1);
}

void P2pCopySettingsWhenLinkup(PMP_ADAPTER adapter, PMP_PORT port)
{
    constexpr UCHAR kNoIndex = 99;
    // Ports that are inactive or not a Wi-Fi Direct client are left untouched, so the caller need
    // not check the port type itself.
    if (adapter == nullptr || port == nullptr || !port->Active || port->PortType != WFD_CLIENT) {
        return;
    }
    // The creating variant is used, so the owner gets its station entry now if the join did not
    // make one. It runs before the BSSID is copied below and so may still find the owner through
    // the MLME's target address.
    const UCHAR wcid = P2pGetClientWcid(adapter, port);
    PMAC_TABLE_ENTRY entry = wcid != kNoIndex ? MlmeSyncMacTabMatchedWlanIdx(port, wcid) : nullptr;
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "client link up of port %u without the group owner's entry",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    // The group owner's beacons are followed from now on; no absence schedule of it is known yet, so
    // that its first notice of absence counts as new whatever its index.
    entry->P2pPeer = 1;
    entry->P2pNoa.Active = 0;
    entry->P2pNoa.Index = 0xFF;
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    // A length above the field's size is stored as 0 rather than cut, so the port then has an
    // empty SSID and not a shortened, wrong one. The field is zeroed in either case.
    const UCHAR ssidLen = joined.SsidLen <= sizeof(port->CurrentSsid) ? joined.SsidLen : 0;
    std::memset(port->CurrentSsid, 0, sizeof(port->CurrentSsid));
    std::memcpy(port->CurrentSsid, joined.Ssid, ssidLen);
    port->CurrentSsidLen = ssidLen;
    std::memcpy(port->Bssid, joined.Bssid, 6);
    port->CapabilityInfoLow = static_cast<UCHAR>(joined.CapabilityInfo & 0xFF);
    // The group owner's rates: the supported rates, then the extended ones; more than the entry holds
    // leaves it without rates.
    const ULONG total = static_cast<ULONG>(joined.SupportedRatesLen) + joined.ExtendedRatesLen;
    std::memset(entry->PeerRates, 0, sizeof(entry->PeerRates));
    // Tested before either copy. With 8 supported and 4 extended rates the total is 12 and the
    // extended ones start at offset 8. On refusal the rates stay zeroed, while the SSID, BSSID and
    // capability copied above remain in force.
    if (total > sizeof(entry->PeerRates) || joined.SupportedRatesLen > sizeof(entry->PeerRates)) {
        entry->PeerRateCount = 0;
        return;
    }
    std::memcpy(entry->PeerRates, joined.SupportedRates, joined.SupportedRatesLen);
    std::memcpy(entry->PeerRates + joined.SupportedRatesLen, joined.ExtendedRates, joined.ExtendedRatesLen);
    entry->PeerRateCount = static_cast<UCHAR>(total);
}

// Decides whether the group owner should move to the given channel. Besides answering, a TRUE
// result clears the owner's switch-done mark, so call it only when the switch is going to be
// started. The bandwidth is only traced and has no part in the decision.
BOOLEAN P2pCheckECSARequired(PMP_ADAPTER adapter, UCHAR channel, UCHAR bandwidth)
{
    if (adapter == nullptr) {
        return FALSE;
    }
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    const char* refusal = nullptr;
    // Must stay the first link of the chain: the conditions after it read through the three port
    // pointers without testing them. The first reason that applies ends the chain and is the one
    // traced.
    if (go == nullptr || device == nullptr || station == nullptr) {
        refusal = "no group owner, device or station port";
    } else if (go->P2pGoActive == 0) {
        // The group owner is up while it beacons (its start sets the byte, its stop clears it); the
        // media-connected bit of the link flags is a station's and a client's, never set on a
        // group-owner port.
        refusal = "the group owner is not up";
    } else if (go->Cfg.P2pMcc.P2pEcsaEnable != 1) {
        refusal = "the group owner's channel switch is off";
    } else if (go->GoHasClient == 0) {
        refusal = "the group owner has no client";
    } else if (ReadOnce(adapter->MccActive) != 0) {
        refusal = "multi-channel operation runs";
    } else if (device->P2pOpChannelNegotiated != 0 && !P2pIsPeerSupportGroupChannel(channel, device->P2pPeerChannelList)) {
        // The device keeps the channel list of the peer it negotiated with: the peer must support the
        // new channel.
        refusal = "the negotiated peer does not list the channel";
    } else if (channel == go->P2pGroupChannel) {
        refusal = "the group owner is on that channel";
    } else if (station->Channel.Band == 1 ? go->Channel.Band != 1
                                          : go->Channel.Band != 2 || (channel >= 50 && channel <= 64) ||
                                                (channel >= 100 && channel <= 144)) {
        refusal = "the bands do not allow the switch";
    }
    // The mark is cleared only past this point, so a refused request leaves the state of an
    // earlier switch alone.
    if (refusal != nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "no group-owner channel switch to %u (bandwidth %u): %s",
                 static_cast<unsigned>(channel), static_cast<unsigned>(bandwidth), refusal);
        return FALSE;
    }
    go->P2pCsaDone = 0;
    return TRUE;
}

// Removes a client from the group owner's bookkeeping: its group entry, the low-latency setting
// and, for a joined peer, the owner's key state. It does not free the station entry, and the
// caller must keep that entry valid for the whole call.
void GoDeleteClient(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* address)
{
    constexpr ULONG kGoTimerAfterClientMs = 1000;
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // 1. A peer without a station entry only loses its group entry.
    if (entry == nullptr) {
        // Without an address there is nothing to look up, but the timer below is restarted all the
        // same.
        if (address != nullptr) {
            (void)P2pGroupTabDelete(adapter, P2pGroupTabSearch(adapter, address), address);
        }
        // Cancelling first makes the delay count from the latest departure: a second client
        // leaving 400 ms after the first moves the expiry to 1400 ms after the first.
        PlatformCancelTimer(&port->P2pGrp.GoTimer, nullptr);
        (void)PlatformSetTimer(port, &port->P2pGrp.GoTimer, kGoTimerAfterClientMs);
        return;
    }
    // 2.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && adapter->StaConnect.MiracastMode == 1) {
        (void)QZCmdUpdateMiracastMode(adapter, 0);
    }
    // Reset for any peer with a station entry, even when its group state matches none of the cases
    // below.
    port->LowLatency = 0;
    // 3. A client that had joined (or a legacy station) leaves the group.
    switch (entry->P2pCli.GroupState) {
    case P2PSTATE_NONE:
    case P2PSTATE_CLIENT_ASSOC:
    case P2PSTATE_CLIENT_OPERATING:
    case P2PSTATE_NONP2P_PSK:
    case P2PSTATE_NONP2P_WPS: {
        // Points into the station entry, not into the group entry that is cleared, so it stays
        // readable throughout the delete. If the peer has no device address the search refuses the
        // zeros and no group entry is removed.
        const UCHAR* device = entry->P2pCli.DeviceAddress;
        (void)P2pGroupTabDelete(adapter, P2pGroupTabSearch(adapter, device), device);
        PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
        // The owner's own entry loses its key state only when the port's WfdGoFlag is 0; otherwise
        // the remaining group keeps its keys marked ready.
        if (port->WfdGoFlag == 0 && own != nullptr) {
            own->KeyReady = 0;
        }
        PlatformCancelTimer(&port->P2pGrp.GoTimer, nullptr);
        (void)PlatformSetTimer(port, &port->P2pGrp.GoTimer, kGoTimerAfterClientMs);
        break;
    }
    // Peers still in discovery, negotiation or an earlier join step keep their group entry, and
    // the timer is not restarted on their account.
    default:
        break;
    }
    // 4.
    adapter->Ap.DriverAuthenticator = 0;
}
