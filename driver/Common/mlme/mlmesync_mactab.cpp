// The MAC table: the pool of 20 station entries, the ports' lists, insertion and the lookups.
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync_mactab.h"

#include <cstddef>

#include "Common/p2p/p2p_ctrl.h"
#include "kshim/ke.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/dot11_algo.h"

namespace {

// Starting values of an entry's KeyState. MacTableSetToInitState picks between them from the
// port's authentication algorithm.
constexpr ULONG kKeyStateOpen = 0;
constexpr ULONG kKeyStateProtected = 3;

// Lets the port searches skip empty slots and ports that exist but are not active. Active is read
// once because it can change on another thread.
bool IsActivePort(PMP_PORT port) { return port != nullptr && ReadOnce(port->Active) != 0; }

// Appends an entry at the tail of a singly linked list.
void ListAppend(PMAC_TABLE_ENTRY* head, PMAC_TABLE_ENTRY* tail, PMAC_TABLE_ENTRY entry)
{
    // The entry may carry a link from an earlier list. Left in place, a walk would run past the
    // new tail into that list.
    entry->Next = nullptr;
    if (*tail == nullptr) {
        *head = entry;
    } else {
        (*tail)->Next = entry;
    }
    *tail = entry;
}

// Takes the oldest entry, or returns null from an empty list. With ListAppend at the tail this
// makes the free list first in, first out, so a returned WLAN index is handed out again only after
// those already waiting.
PMAC_TABLE_ENTRY ListPop(PMAC_TABLE_ENTRY* head, PMAC_TABLE_ENTRY* tail)
{
    PMAC_TABLE_ENTRY entry = *head;
    if (entry != nullptr) {
        *head = entry->Next;
        // When the last entry leaves, the tail must go too; otherwise the next ListAppend would
        // link behind an entry no longer on the list and leave the head null.
        if (*head == nullptr) {
            *tail = nullptr;
        }
        entry->Next = nullptr;
    }
    return entry;
}

// Transmit streams of the port: the chip's transmit stream count.
ULONG PortStreamCount(PMP_ADAPTER adapter) { return static_cast<ULONG>(adapter->Cap.ChipStreams >> 4); }

// 2 when the peer's HT MCS set has all of MCS 0..15 and the port has two streams, or more streams
// and no MCS 16..23; else 1.
UCHAR DecideMaxNss(PMP_ADAPTER adapter, const MAC_TABLE_ENTRY* entry)
{
    bool twoStreamSet = entry->HtMcsSet[0] == 0xFF && entry->HtMcsSet[1] == 0xFF;
    ULONG streams = PortStreamCount(adapter);
    // With ChipStreams 0x33 the port has 3 streams: a peer set of FF FF 00 gives 2, and FF FF FF
    // gives 1. With 0x22 the port has 2 streams and the third octet is not looked at.
    if (twoStreamSet && (streams == 2 || (streams > 2 && entry->HtMcsSet[2] == 0))) {
        return 2;
    }
    return 1;
}

// Zeroes the entry around its timer: the timer record must survive (a callback may be bound to it).
void ZeroEntryKeepingTimer(PMAC_TABLE_ENTRY entry)
{
    auto* bytes = reinterpret_cast<PUCHAR>(entry);
    // The two clears cover the bytes before the timer and those after it. Both bounds come from
    // the structure itself, so fields may be added or moved on either side of EntryTimer without a
    // change here.
    constexpr size_t kTimerStart = offsetof(MAC_TABLE_ENTRY, EntryTimer);
    constexpr size_t kTimerEnd = kTimerStart + sizeof(PLATFORM_TIMER);
    PlatformZeroMemory(bytes, static_cast<ULONG>(kTimerStart));
    PlatformZeroMemory(bytes + kTimerEnd, static_cast<ULONG>(sizeof(MAC_TABLE_ENTRY) - kTimerEnd));
}

// Walks the port's list from the head and returns the first entry the predicate accepts. It takes
// no lock, so the list must stay unchanged during the walk, by the caller's hold or by the context
// it runs in.
template <typename Predicate>
PMAC_TABLE_ENTRY FindInPort(PMP_PORT port, Predicate match)
{
    for (PMAC_TABLE_ENTRY entry = port->MacTab.Head; entry != nullptr; entry = entry->Next) {
        if (match(entry)) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

// Links the free list in index order, so on a fresh pool the first insertion gets WLAN index 1 and
// FreeCount starts at 19.
NTSTATUS MlmeSyncInitMacTabPool(PMP_ADAPTER adapter)
{
    MAC_TABLE_POOL& pool = adapter->MacTabPool;
    pool.FreeHead = nullptr;
    pool.FreeTail = nullptr;
    pool.FreeCount = 0;
    for (ULONG i = 0; i < MAC_TABLE_POOL_SIZE; ++i) {
        PMAC_TABLE_ENTRY entry = &pool.Entries[i];
        // This clears the timer record as well, unlike ZeroEntryKeepingTimer, so the pool has to
        // be built before an entry's timer is put to use.
        PlatformZeroMemory(entry, sizeof(*entry));
        PLATFORM_RW_LOCK_STATE lockState;
        MacTableLockForWrite(adapter, &lockState);
        entry->Kind = MAC_ENTRY_KIND_UNUSED;
        entry->KindHigh = 0;
        entry->ByteAfterValid = 0;
        // The three indexes start equal to the pool position. MacTableSetToInitState carries the
        // first two through a reset and derives the firmware record index from WlanIdx again.
        entry->WlanIdx = static_cast<UCHAR>(i);
        entry->StaRecIdx = static_cast<UCHAR>(i);
        entry->FwStaRecIdx = static_cast<UCHAR>(i);
        entry->Adapter = adapter;
        // A placeholder owner until insertion sets the port that really holds the entry.
        entry->OwnerPort = adapter->PortList[0];
        // Entry 0 is reserved: it never enters the free list.
        if (i >= 1) {
            ListAppend(&pool.FreeHead, &pool.FreeTail, entry);
            ++pool.FreeCount;
        }
        MacTableUnlockWrite(adapter, &lockState);
    }
    return STATUS_SUCCESS;
}

// Drains whatever the port still holds back to the pool, zeroes the counters, then inserts the own
// entries if asked. On a fresh pool the first port gets indexes 1 and 2, and FreeCount goes from
// 19 to 17.
NTSTATUS MlmeSyncInitMacTab(PMP_PORT port, UCHAR ownEntries)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "MAC table of no port");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // The OS creates a port again whose block stays: the entries of the list being cleared go back to
    // the pool, which would otherwise lose them for good.
    MAC_TABLE_POOL& pool = adapter->MacTabPool;
    PLATFORM_RW_LOCK_STATE lockState;
    MacTableLockForWrite(adapter, &lockState);
    while (PMAC_TABLE_ENTRY entry = ListPop(&port->MacTab.Head, &port->MacTab.Tail)) {
        ListAppend(&pool.FreeHead, &pool.FreeTail, entry);
        ++pool.FreeCount;
    }
    port->MacTab.PeerCount = 0;
    port->MacTab.Head = nullptr;
    port->MacTab.Tail = nullptr;
    port->MacTab.Count = 0;
    // The hold ends here because MacTableInsertEntry takes the write lock itself, and its unlock
    // would clear the Writer mark under an outer hold.
    MacTableUnlockWrite(adapter, &lockState);
    if (ownEntries) {
        PMAC_TABLE_ENTRY own = MacTableInsertEntry(adapter, port, port->MacAddress, TRUE);
        if (own != nullptr) {
            // Insertion chose kind and type from the port type. The own entry needs fixed values
            // whatever that type is, so they are overwritten here.
            own->Kind = MAC_ENTRY_KIND_OWN_BSS;
            own->OwnerPort = port;
            own->EntryType = MAC_ENTRY_TYPE_AP_PEER;
            port->MacTab.OwnWlanIdx = own->WlanIdx;
        }
        // Both entries start with the port's own address, so an address match finds the first one.
        // The second is told apart by its kind.
        PMAC_TABLE_ENTRY second = MacTableInsertEntry(adapter, port, port->MacAddress, TRUE);
        if (second != nullptr) {
            second->Kind = MAC_ENTRY_KIND_PEER;
            second->EntryType = MAC_ENTRY_TYPE_STA;
        }
    }
    MlmeSyncMacTabShow(port);
    return STATUS_SUCCESS;
}

NTSTATUS MlmeSyncDeInitMacTab(PMP_PORT port)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "MAC table teardown of no port");
        return STATUS_UNSUCCESSFUL;
    }
    MAC_TABLE_POOL& pool = port->Adapter->MacTabPool;
    // Entries go back with their old contents. Clearing is left to the next insertion, so a free
    // entry can still show its last address and kind.
    while (PMAC_TABLE_ENTRY entry = ListPop(&port->MacTab.Head, &port->MacTab.Tail)) {
        --port->MacTab.Count;
        ListAppend(&pool.FreeHead, &pool.FreeTail, entry);
        ++pool.FreeCount;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: station entries returned, %d free",
             static_cast<unsigned>(port->PortNumber), static_cast<int>(pool.FreeCount));
    return STATUS_SUCCESS;
}

// The pop, the setup and the append run under one write hold, so a reader holding the table never
// meets a half-built entry. The address must point to MAC_ADDR_BYTES readable bytes.
PMAC_TABLE_ENTRY MacTableInsertEntry(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR fullReset)
{
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "station entry for no port");
        return nullptr;
    }
    MAC_TABLE_POOL& pool = adapter->MacTabPool;
    PLATFORM_RW_LOCK_STATE lockState;
    MacTableLockForWrite(adapter, &lockState);
    PMAC_TABLE_ENTRY entry = ListPop(&pool.FreeHead, &pool.FreeTail);
    if (entry == nullptr) {
        MacTableUnlockWrite(adapter, &lockState);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "port %u: no free station entry",
                 static_cast<unsigned>(port->PortNumber));
        return nullptr;
    }
    --pool.FreeCount;
    MacTableSetToInitState(adapter, port, entry, fullReset);
    // The address is copied after the reset, because a full reset clears Addr.
    PlatformMoveMemory(entry->Addr, address, MAC_ADDR_BYTES);
    ++port->MacTab.PeerCount;
    // The reset keeps the kind of the entry's previous use, so it is set afresh here. The two
    // Wi-Fi Direct cases below replace it with their own kinds.
    entry->Kind = MAC_ENTRY_KIND_PEER;
    switch (ReadOnce(port->PortType)) {  // the operation-mode task changes it
    case EXTSTA:
        entry->EntryType = MAC_ENTRY_TYPE_STA;
        break;
    case EXTAP:
        entry->EntryType = MAC_ENTRY_TYPE_AP_PEER;
        break;
    case WFD_GO:
        entry->EntryType = MAC_ENTRY_TYPE_GO_CLIENT;
        entry->Kind = MAC_ENTRY_KIND_GO_CLIENT;
        break;
    case WFD_CLIENT:
        entry->EntryType = MAC_ENTRY_TYPE_CLIENT_GO;
        entry->Kind = MAC_ENTRY_KIND_CLIENT_GO;
        break;
    default:
        break;  // other types keep the type the entry had
    }
    ListAppend(&port->MacTab.Head, &port->MacTab.Tail, entry);
    ++port->MacTab.Count;
    // The trace runs inside the write hold, so MlmeSyncMacTabShow must not take the table lock
    // itself.
    MlmeSyncMacTabShow(port);
    MacTableUnlockWrite(adapter, &lockState);
    return entry;
}

void MacTableResetRxHistory(PMAC_TABLE_ENTRY entry)
{
    // Zero is a valid 802.11 sequence number. An empty slot therefore holds MAC_ENTRY_NO_SEQ, or a
    // peer's first frame numbered 0 could pass for a repeat.
    for (USHORT& seq : entry->RxSeqCache) {
        seq = MAC_ENTRY_NO_SEQ;
    }
    PlatformZeroMemory(entry->FragCache, sizeof(entry->FragCache));
    PlatformZeroMemory(entry->DupCache, sizeof(entry->DupCache));
    PlatformZeroMemory(entry->RxAmsduBad, sizeof(entry->RxAmsduBad));
    for (USHORT& seq : entry->RxAmsduSeq) {
        seq = MAC_ENTRY_NO_SEQ;
    }
}

// An unchanged address returns early and keeps the history, so joining the same access point again
// does not forget which frames were already received.
void MacTableSetPeerAddress(PMAC_TABLE_ENTRY entry, const UCHAR* address)
{
    if (entry == nullptr || address == nullptr || MacAddrEqual(entry->Addr, address)) {
        return;
    }
    PlatformMoveMemory(entry->Addr, address, MAC_ADDR_BYTES);
    // The new peer numbers its frames from its own start: the first ones would match the old peer's.
    MacTableResetRxHistory(entry);
    // MacTableResetRxHistory leaves the packet numbers alone. If the old peer had reached 500, a
    // new peer starting at 1 would look like a replay.
    PlatformZeroMemory(entry->RxUnicastPn, sizeof(entry->RxUnicastPn));
    PlatformZeroMemory(entry->RxGroupPn, sizeof(entry->RxGroupPn));
    entry->LastRxSeq = MAC_ENTRY_NO_RX_SEQ;
}

void MacTableSetToInitState(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR fullReset)
{
    // These fields identify the entry and its place on a list, so they are saved before the clear
    // and written back after it.
    PMAC_TABLE_ENTRY next = entry->Next;
    UCHAR wlanIdx = entry->WlanIdx;
    UCHAR staRecIdx = entry->StaRecIdx;
    USHORT kind = entry->Kind;
    ULONG entryType = entry->EntryType;
    // An index outside the pool, 20 or more, skips the clear even when a full reset is asked for;
    // the field settings below still apply.
    if (fullReset && wlanIdx < MAC_TABLE_POOL_SIZE) {
        UCHAR cancelled = FALSE;
        // The timer is cancelled before the clear, so that it is not left pending for a peer whose
        // data is about to be wiped.
        PlatformCancelTimer(&entry->EntryTimer, &cancelled);
        ZeroEntryKeepingTimer(entry);
    }
    entry->Next = next;
    entry->WlanIdx = wlanIdx;
    entry->StaRecIdx = staRecIdx;
    entry->Kind = kind;
    entry->EntryType = entryType;
    entry->FwStaRecIdx = wlanIdx;
    entry->Valid = 1;
    entry->Adapter = adapter;
    entry->OwnerPort = port;
    entry->AssocState = 0;
    WriteOnce(entry->PsWord, 2);
    entry->RateWord = 0x0303;
    entry->AuthMode = port->Cfg.AuthAlgorithm;
    entry->CipherMode = port->Cfg.PairwiseCipher;
    // Algorithms 1 (open) and 2 (shared key) start as open, and so does the IHV shared WEP value
    // although it is not below 3. WPA (3) or RSNA-PSK (7) starts as protected.
    entry->KeyState =
        (port->Cfg.AuthAlgorithm < 3 || port->Cfg.AuthAlgorithm == DOT11_AUTH_ALGO_IHV_SHARED_WEP) ? kKeyStateOpen
                                                                                          : kKeyStateProtected;
    entry->LastRxSeq = MAC_ENTRY_NO_RX_SEQ;
    entry->ListenInterval = adapter->Mlme.ListenInterval;
    MacTableResetRxHistory(entry);
    // After a full reset the MCS set is all zero, so this yields 1. Without one, the set left in
    // the entry decides.
    entry->MaxNss = DecideMaxNss(adapter, entry);
    entry->MaxNssWord = 0x00FF;
    entry->MaxNssByte = 1;
    for (USHORT& seq : entry->TxTidSeq) {
        seq = MAC_ENTRY_NO_SEQ;
    }
    PlatformZeroMemory(entry->TxTidState, sizeof(entry->TxTidState));
}

// The hold covers the search only and ends before the return. A caller that needs the entry to
// stay unchanged while using it keeps its own read hold around the call, since holds nest.
PMAC_TABLE_ENTRY MacTableLookup(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address)
{
    if (port == nullptr || address == nullptr) {
        return nullptr;
    }
    MAC_TABLE_READ_HOLD hold;
    MacTableReadBegin(adapter, &hold);
    PMAC_TABLE_ENTRY entry = FindInPort(port, [&](PMAC_TABLE_ENTRY e) { return MacAddrEqual(e->Addr, address); });
    MacTableReadEnd(adapter, &hold);
    return entry;
}

VOID MacTableLockForWrite(PMP_ADAPTER adapter, PPLATFORM_RW_LOCK_STATE state)
{
    PlatformAcquireRWLockForWrite(&adapter->MacTabLock, state);
    // The mark is set only once the lock is owned; set earlier, it would overwrite the mark of the
    // thread still holding it.
    WriteOnce(adapter->MacTabPool.Writer, static_cast<PVOID>(KeGetCurrentThread()));
}

VOID MacTableUnlockWrite(PMP_ADAPTER adapter, PPLATFORM_RW_LOCK_STATE state)
{
    // The mark is cleared before the release. Cleared afterwards, it could erase the mark of the
    // next writer.
    WriteOnce(adapter->MacTabPool.Writer, static_cast<PVOID>(nullptr));
    PlatformReleaseRWLock(&adapter->MacTabLock, state);
}

VOID MacTableReadBegin(PMP_ADAPTER adapter, PMAC_TABLE_READ_HOLD hold)
{
    // Held starts at 0 so that MacTableReadEnd does nothing when no lock was taken, whether for a
    // null adapter or on the writer's own thread.
    hold->Held = 0;
    // Only the writer's own thread can find itself marked: another thread sees none or a writer that
    // is not itself, and waits for it.
    if (adapter == nullptr || ReadOnce(adapter->MacTabPool.Writer) == static_cast<PVOID>(KeGetCurrentThread())) {
        return;
    }
    PlatformAcquireRWLockForRead(&adapter->MacTabLock, &hold->State);
    hold->Held = 1;
}

VOID MacTableReadEnd(PMP_ADAPTER adapter, PMAC_TABLE_READ_HOLD hold)
{
    if (hold->Held != 0) {
        hold->Held = 0;
        PlatformReleaseRWLock(&adapter->MacTabLock, &hold->State);
    }
}

PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedBssid(PMP_PORT port, const UCHAR* address)
{
    if (port == nullptr || port->MacTab.Head == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "address match: %s", port == nullptr ? "no port" : "empty list");
        return nullptr;
    }
    if (address == nullptr) {
        return nullptr;
    }
    return FindInPort(port, [&](PMAC_TABLE_ENTRY e) { return MacAddrEqual(e->Addr, address); });
}

// Same search as MlmeSyncMacTabMatchedBssid, but without the trace, and it also returns null for a
// port that has no adapter.
PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedBssidOnly(PMP_PORT port, const UCHAR* address)
{
    if (port == nullptr || port->Adapter == nullptr || address == nullptr) {
        return nullptr;
    }
    return FindInPort(port, [&](PMAC_TABLE_ENTRY e) { return MacAddrEqual(e->Addr, address); });
}

PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedWlanIdx(PMP_PORT port, UCHAR wlanIndex)
{
    if (port == nullptr) {
        return nullptr;
    }
    return FindInPort(port, [&](PMAC_TABLE_ENTRY e) { return e->WlanIdx == wlanIndex; });
}

// Several entries can share a kind, in which case the one inserted earliest among those still in
// list order is returned.
PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedRoleType(PMP_PORT port, USHORT kind)
{
    if (port == nullptr) {
        return nullptr;
    }
    // The entry of a Wi-Fi Direct client port's own role (role type 2) is its group owner's entry,
    // as a station's is its access point's: a client has no clients of its own.
    if (kind == WLAN_ROLE_P2P_CLIENT && ReadOnce(port->PortType) == WFD_CLIENT) {
        kind = MAC_ENTRY_KIND_CLIENT_GO;
    }
    return FindInPort(port, [&](PMAC_TABLE_ENTRY e) { return e->Kind == kind; });
}

PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedPort(PMP_PORT port, USHORT kind)
{
    return MlmeSyncMacTabMatchedRoleType(port, kind);
}

// Looks through the pool array and not a port's list, so it can also return the reserved entry 0
// or one that is on the free list.
PMAC_TABLE_ENTRY MlmeSyncMacTabMatchedStaRecIdx(PMP_ADAPTER adapter, UCHAR staRecIdx)
{
    for (MAC_TABLE_ENTRY& entry : adapter->MacTabPool.Entries) {
        if (entry.StaRecIdx == staRecIdx) {
            return &entry;
        }
    }
    return nullptr;
}

// Searches port by port, so an index held only by an inactive port gives null. Takes no table lock
// itself.
PMP_PORT MlmeSyncGetPortByWlanIdx(PMP_ADAPTER adapter, UCHAR wlanIndex)
{
    for (PMP_PORT& slot : adapter->PortList) {
        PMP_PORT port = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);  // paired with the creation's release
        if (!IsActivePort(port)) {
            continue;
        }
        PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
        if (entry != nullptr) {
            return entry->OwnerPort;
        }
    }
    return nullptr;
}

USHORT MlmeSyncGetRoleTypeByWlanIdx(PMP_PORT port, UCHAR wlanIndex)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    return entry != nullptr ? entry->Kind : static_cast<USHORT>(WLAN_ROLE_NONE);
}

// Goes through the role match, so WLAN_ROLE_P2P_CLIENT on a WFD_CLIENT port yields the index of
// its group owner's entry.
UCHAR MlmeSyncGetWlanIdxByRoleType(PMP_PORT port, USHORT kind)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, kind);
    return entry != nullptr ? entry->WlanIdx : static_cast<UCHAR>(WLAN_INDEX_NONE);
}

PMP_PORT MlmeSyncGetPortByType(PMP_ADAPTER adapter, ULONG portType)
{
    // The OS creates ports while the periodic work searches them: each slot is loaded with acquire (the
    // creation's store releases the new port's block) and the type read whole.
    for (PMP_PORT& slot : adapter->PortList) {
        PMP_PORT port = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        if (IsActivePort(port) && ReadOnce(port->PortType) == portType) {
            return port;
        }
    }
    return nullptr;
}

// With no link up the result is still port 0, so a returned port does not prove a connection. A
// caller that depends on one checks ConnectionFlags itself.
PMP_PORT MlmeSyncGetConnectedStaPort(PMP_ADAPTER adapter)
{
    for (PMP_PORT& slot : adapter->PortList) {
        PMP_PORT port = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);  // paired with the creation's release
        if (IsActivePort(port) && (ReadOnce(port->PortType) == EXTSTA || ReadOnce(port->PortType) == WFD_CLIENT) &&
            (ReadOnce(port->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0) {
            return port;
        }
    }
    return adapter->PortList[0];
}

// Hands back the stored pointer as it stands, without the active check the other port searches
// make.
PMP_PORT MlmeSyncGetP2pRolePort(PMP_ADAPTER adapter, UCHAR role)
{
    // The two role ports the OS gave Wi-Fi Direct: 0 the group owner's, 1 the client's.
    if (adapter == nullptr || adapter->P2pBlock == nullptr || role > 1) {
        return nullptr;
    }
    return role == 0 ? adapter->P2pBlock->GoPort : adapter->P2pBlock->ClientPort;
}

USHORT GetWlanRoleType(PMP_PORT port)
{
    if (port == nullptr) {
        return WLAN_ROLE_NONE;
    }
    switch (ReadOnce(port->PortType)) {  // the operation-mode task changes it
    case EXTSTA:
        // Either condition is enough: an ad hoc link on this port, or the adapter's registry
        // setting for access point mode, even with no link up.
        if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) != 0 ||
            (port->Adapter != nullptr && port->Adapter->RegistryBlock.OpMode == ADAPTER_OP_MODE_AP)) {
            return WLAN_ROLE_ADHOC;
        }
        return WLAN_ROLE_STA;
    case WFD_CLIENT:
        return WLAN_ROLE_P2P_CLIENT;
    case WFD_DEVICE:
        return WLAN_ROLE_P2P_DEVICE;
    // Access point and group owner ports report the same role as a plain station port, so the role
    // alone does not tell them apart.
    case EXTAP:
    case WFD_GO:
        return WLAN_ROLE_STA;
    default:
        return WLAN_ROLE_NONE;
    }
}

void MlmeSyncMacTabShow(PMP_PORT port)
{
    // The level is tested first, so the list walk is skipped when verbose tracing is off. The walk
    // takes no lock and relies on the caller to keep the list still.
    if (port == nullptr || !KTRACE_ENABLED(TRACE_LEVEL_VERBOSE, DBG_MLME)) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "port %u: %d station entries, %u inserted",
             static_cast<unsigned>(port->PortNumber), static_cast<int>(port->MacTab.Count),
             static_cast<unsigned>(port->MacTab.PeerCount));
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME,
                 "  WLAN index %u kind %u type 0x%02X record %u %02X:%02X:%02X:%02X:%02X:%02X",
                 static_cast<unsigned>(e->WlanIdx), static_cast<unsigned>(e->Kind),
                 static_cast<unsigned>(e->EntryType), static_cast<unsigned>(e->StaRecIdx), e->Addr[0], e->Addr[1],
                 e->Addr[2], e->Addr[3], e->Addr[4], e->Addr[5]);
    }
}

