// The block-ack session table of a port.
#include "Common/mlme/mlmesync_ba.h"

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv_reorder.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/rxqueue.h"

namespace {

constexpr USHORT kStartUnsetSequence = 0xFFF;

BOOLEAN RefusesBlockAck(PMP_PORT port) { return static_cast<BOOLEAN>((port->Cfg.BaCapability & BA_CFG_REFUSE_MASK) == BA_CFG_REFUSE); }

void Lock(PMP_PORT port, PKIRQL irql) { KeAcquireSpinLock(&port->Ba.Lock, irql); }
void Unlock(PMP_PORT port, KIRQL irql) { KeReleaseSpinLock(&port->Ba.Lock, irql); }

// Posts the DELBA request of one agreement to the port's ACTION machine.
void QueueDelba(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR tid, UCHAR initiator)
{
    UCHAR request[BA_DELBA_REQUEST_SIZE] = {};
    request[0] = entry->WlanIdx;
    PlatformMoveMemory(request + 1, entry->Addr, MAC_ADDR_LEN);
    request[7] = tid;
    request[8] = initiator;
    request[9] = 0;
    const USHORT sequence = ReadOnce(entry->TxSeq[tid % MAC_ENTRY_TID_COUNT]);  // the transmit paths advance it
    request[10] = static_cast<UCHAR>(sequence);
    request[11] = static_cast<UCHAR>(sequence >> 8);
    if (!MlmeEnqueue(adapter, port, MLME_ACTION_MACHINE, MLME_ACTION_MSG_DELBA, sizeof(request), request)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "DELBA of WLAN %u TID %u not queued", static_cast<unsigned>(entry->WlanIdx),
                 static_cast<unsigned>(tid));
    }
}

void InsertRecipient(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, USHORT timeout, USHORT startSequence,
                     UCHAR tid, USHORT windowSize)
{
    // The receive path reads a session and the entry's slot under the reorder lock: the new session is
    // written whole under it, taken before the block-ack lock as the agreement's removal takes them.
    // The firmware event path and the MLME thread both open and tear down agreements: the room and the
    // entry's slot are checked under the same locks, so that two openings of one TID make one session.
    KIRQL reorderIrql;
    KeAcquireSpinLock(&port->Ba.ReorderLock, &reorderIrql);
    KIRQL irql;
    Lock(port, &irql);
    if (port->Ba.RecipientCount >= BA_TABLE_SLOTS - 1) {
        Unlock(port, irql);
        KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: port %u has no room for a recipient agreement",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    const UCHAR existing = entry->BaRecipientSlot[tid];
    if (existing != 0) {
        const BOOLEAN active = static_cast<BOOLEAN>(existing < REORDER_SESSION_COUNT &&
                                                    port->ReorderSessions[existing].State == REORDER_SESSION_ACTIVE);
        Unlock(port, irql);
        KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BATableInsertEntry: WLAN %u TID %u has recipient slot %u (%s)",
                 static_cast<unsigned>(entry->WlanIdx), static_cast<unsigned>(tid), static_cast<unsigned>(existing),
                 active ? "active" : "inactive");
        return;
    }
    // The slot is chosen under the lock: the firmware event path and the MLME thread may both open one.
    ULONG slot = 0;
    for (ULONG i = 1; i < REORDER_SESSION_COUNT; ++i) {
        if (port->ReorderSessions[i].State == 0) {
            slot = i;
            break;
        }
    }
    if (slot == 0) {
        Unlock(port, irql);
        KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: no free recipient slot on port %u",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    PREORDER_SESSION s = &port->ReorderSessions[slot];
    ++port->Ba.RecipientCount;
    UCHAR queue = REORDER_QUEUE_NONE;
    for (ULONG q = 0; q < REORDER_QUEUE_COUNT; ++q) {
        if (adapter->ReorderQueueInUse[q] == 0) {
            adapter->ReorderQueueInUse[q] = 1;
            adapter->Ba.QueueSlot[q] = slot;
            adapter->Ba.QueuePort[q] = port;
            queue = static_cast<UCHAR>(q);
            break;
        }
    }
    s->QueueIndex = queue;
    s->WindowSize = windowSize;
    s->Timeout = timeout;
    s->WlanIndex = entry->WlanIdx;
    s->Cleared[0] = 0;
    s->Cleared[1] = 0;
    s->Tid = tid;
    s->DuplicateFlag = 0;
    s->Resync = 0;
    s->AwaitingFirst = 1;
    s->AmsduCount = 0;
    s->AmsduState = 0;
    s->LastIndicatedSeq = startSequence;
    s->ArmedSeq = startSequence;
    s->TimerRunning = 0;
    s->StartUnset = static_cast<UCHAR>(startSequence == kStartUnsetSequence ? 1 : 0);
    s->State = REORDER_SESSION_ACTIVE;
    // The receive path looks at the slot without the reorder lock (a frame of a TID with no agreement):
    // it is written whole.
    WriteOnce(entry->BaRecipientSlot[tid], static_cast<UCHAR>(slot));
    entry->BaRecipientBitmap = static_cast<USHORT>(entry->BaRecipientBitmap | (1u << tid));
    Unlock(port, irql);
    KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
    if (queue == REORDER_QUEUE_NONE) {
        // An agreement without a queue of its own reorders nothing: its frames go to the OS as they come.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: every reorder queue is taken (slot %u)",
                 static_cast<unsigned>(slot));
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME,
             "BATableInsertEntry: recipient WLAN %u TID %u slot %u queue %u window %u start %u",
             static_cast<unsigned>(entry->WlanIdx), static_cast<unsigned>(tid), static_cast<unsigned>(slot),
             static_cast<unsigned>(queue), static_cast<unsigned>(windowSize), static_cast<unsigned>(startSequence));
}

// A recipient session's state, owner and TID as its writers leave them: they open and close it under
// the reorder lock and the block-ack lock, so they are read together under the same locks.
struct RecipientView {
    ULONG State;
    UCHAR WlanIndex;
    UCHAR Tid;
};

RecipientView ViewRecipient(PMP_PORT port, const REORDER_SESSION* record)
{
    KIRQL reorderIrql;
    KeAcquireSpinLock(&port->Ba.ReorderLock, &reorderIrql);
    KIRQL irql;
    Lock(port, &irql);
    const RecipientView view{record->State, record->WlanIndex, record->Tid};
    Unlock(port, irql);
    KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
    return view;
}

// An originator agreement's state, owner and TID as its writers leave them: they are filled and freed
// under the block-ack lock (the transmit path and the firmware events tear agreements down while the
// MLME thread sets them up), so they are read together under that lock.
struct OriginatorView {
    ULONG State;
    UCHAR WlanIndex;
    UCHAR Tid;
};

OriginatorView ViewOriginator(PMP_PORT port, const BA_TABLE* record)
{
    KIRQL irql;
    Lock(port, &irql);
    const OriginatorView view{ReadOnce(record->State), record->WlanIndex, record->Tid};
    Unlock(port, irql);
    return view;
}

void InsertOriginator(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR tid, USHORT bufferSize,
                      UCHAR state)
{
    if (port->Ba.OriginatorCount >= BA_TABLE_SLOTS - 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: port %u has no room for an originator agreement",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    const UCHAR existing = ReadOnce(entry->BaOriginatorSlot[tid]);
    if (existing != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BATableInsertEntry: WLAN %u TID %u has originator slot %u (state %u)",
                 static_cast<unsigned>(entry->WlanIdx), static_cast<unsigned>(tid), static_cast<unsigned>(existing),
                 static_cast<unsigned>(ReadOnce(port->Ba.Originator[existing].State)));
        return;
    }
    KIRQL irql;
    Lock(port, &irql);
    ULONG slot = 0;
    for (ULONG i = 1; i < BA_TABLE_SLOTS; ++i) {
        if (ReadOnce(port->Ba.Originator[i].State) == BA_ORI_FREE) {
            slot = i;
            break;
        }
    }
    if (slot == 0) {
        Unlock(port, irql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: no free originator slot on port %u",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    PBA_TABLE r = &port->Ba.Originator[slot];
    WriteOnce(entry->BaOriginatorSlot[tid], slot);
    WriteOnce(r->State, state);
    r->BufferSize = bufferSize;
    r->SettingUp = 1;
    r->Adapter = adapter;
    r->Tid = tid;
    r->WlanIndex = entry->WlanIdx;
    r->RetryCount = 0;
    r->SettingUp = 0;
    Unlock(port, irql);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BATableInsertEntry: originator WLAN %u TID %u slot %u state %u",
             static_cast<unsigned>(entry->WlanIdx), static_cast<unsigned>(tid), static_cast<unsigned>(slot),
             static_cast<unsigned>(state));
}

}  // namespace

VOID BATableInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || port->Ba.Ready) {
        return;
    }
    PlatformAllocateSpinLock(&port->Ba.Lock);
    PlatformAllocateSpinLock(&port->Ba.ReorderLock);
    for (ULONG i = 0; i < REORDER_QUEUE_COUNT; ++i) {
        PlatformAllocateSpinLock(&port->Ba.FlushGuard[i].Lock);
        PlatformInitTimer(port, &port->Ba.Ageout[i].Timer, RxReorderPacketAgeoutTimerCallback, 0, "RxReorderAgeoutTimer");
    }
    port->Ba.Ready = 1;
}

VOID BATableDeInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || !port->Ba.Ready) {
        return;
    }
    for (ULONG i = 0; i < REORDER_QUEUE_COUNT; ++i) {
        PlatformFreeTimer(&port->Ba.Ageout[i].Timer);
        port->Ba.Ageout[i].Armed = 0;
    }
    port->Ba.Ready = 0;
}

VOID BATableInsertEntry(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, USHORT timeout, USHORT startSequence,
                        UCHAR tid, USHORT bufferSize, UCHAR originatorState, UCHAR recipient)
{
    if (adapter == nullptr || port == nullptr || wlanIndex >= MAC_TABLE_POOL_SIZE || tid >= MAC_ENTRY_TID_COUNT) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: WLAN %u TID %u refused", static_cast<unsigned>(wlanIndex),
                 static_cast<unsigned>(tid));
        return;
    }
    if (RefusesBlockAck(port)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BATableInsertEntry: port %u refuses block ack",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableInsertEntry: no station with WLAN index %u",
                 static_cast<unsigned>(wlanIndex));
        return;
    }
    if (recipient == 1) {
        InsertRecipient(adapter, port, entry, timeout, startSequence, tid, bufferSize);
    } else {
        InsertOriginator(adapter, port, entry, tid, bufferSize, originatorState);
    }
}

VOID BATableDeleteORIEntry(PMP_ADAPTER adapter, PMP_PORT port, PBA_TABLE record)
{
    if (adapter == nullptr || port == nullptr || record == nullptr) {
        return;
    }
    const OriginatorView view = ViewOriginator(port, record);
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, view.WlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BATableDeleteORIEntry: no station with WLAN index %u",
                 static_cast<unsigned>(view.WlanIndex));
        return;
    }
    const UCHAR tid = static_cast<UCHAR>(view.Tid % MAC_ENTRY_TID_COUNT);
    KIRQL irql;
    Lock(port, &irql);
    // The slot may have been freed and given to another station or TID since it was looked at: only
    // the agreement that was found is freed.
    if (record->WlanIndex != view.WlanIndex || record->Tid != view.Tid) {
        Unlock(port, irql);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BATableDeleteORIEntry: the slot changed hands meanwhile");
        return;
    }
    if (ReadOnce(record->State) == BA_ORI_ESTABLISHED && port->Ba.OriginatorCount > 0) {
        --port->Ba.OriginatorCount;
    }
    // The transmit path reads the agreement's bits, slot and state without this lock (and starts a
    // set-up by clearing its bit): each changes in one atomic step.
    ClearBitsOnce(entry->BaOriginatorBitmap2, 1u << tid);
    ClearBitsOnce(entry->BaOriginatorSetupBitmap, 1u << tid);
    WriteOnce(entry->BaOriginatorSlot[tid], 0);
    WriteOnce(record->State, BA_ORI_FREE);
    record->SettingUp = 1;
    Unlock(port, irql);
}

PMAC_TABLE_ENTRY BATableDeleteRECEntry(PMP_ADAPTER adapter, PMP_PORT port, PREORDER_SESSION record)
{
    if (adapter == nullptr || port == nullptr || record == nullptr) {
        return nullptr;
    }
    const RecipientView view = ViewRecipient(port, record);
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, view.WlanIndex);
    if (entry == nullptr || view.State != REORDER_SESSION_ACTIVE) {
        return nullptr;
    }
    // The frames still held go to the OS first, in sequence order; the receive path is kept out while
    // the agreement goes.
    KIRQL reorderIrql;
    KeAcquireSpinLock(&port->Ba.ReorderLock, &reorderIrql);
    KIRQL irql;
    Lock(port, &irql);
    // The firmware event path and the MLME thread may both tear this agreement down, and the slot may
    // since have been given to another station: it is checked again under the locks, so that an
    // agreement is torn down once and its queue and count are given back once.
    if (record->State != REORDER_SESSION_ACTIVE || record->WlanIndex != entry->WlanIdx) {
        Unlock(port, irql);
        KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
        return nullptr;
    }
    const UCHAR tid = static_cast<UCHAR>(record->Tid % MAC_ENTRY_TID_COUNT);
    record->State = 0;
    const UCHAR queue = record->QueueIndex;
    if (queue < REORDER_QUEUE_COUNT) {
        while (PRX_DMAQ_DESC frame = RxReorderqDequeue(adapter, record, REORDER_SEQ_NONE, FALSE)) {
            (void)NdisCommonReportEthFrameToLLC(adapter, port, frame, tid, 0, 0);
        }
        adapter->ReorderQueueInUse[queue] = 0;
        adapter->Ba.QueueSlot[queue] = 0;
        adapter->Ba.QueuePort[queue] = nullptr;
    }
    const ULONG slot = static_cast<ULONG>(record - port->ReorderSessions);
    if (slot < REORDER_QUEUE_COUNT && port->Ba.Ageout[slot].Armed) {
        PlatformCancelTimer(&port->Ba.Ageout[slot].Timer, nullptr);
        port->Ba.Ageout[slot].Armed = 0;
    }
    record->QueueIndex = 0;
    record->WindowSize = 0;
    record->TimerRunning = 0;
    record->LastIndicatedSeq = REORDER_SEQ_NONE;
    record->ArmedSeq = REORDER_SEQ_NONE;
    record->DuplicateFlag = 0;
    entry->BaRecipientBitmap = static_cast<USHORT>(entry->BaRecipientBitmap & ~(1u << tid));
    WriteOnce(entry->BaRecipientSlot[tid], 0);
    if (port->Ba.RecipientCount > 0) {
        --port->Ba.RecipientCount;
    }
    Unlock(port, irql);
    KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
    QZCxRxNotify(adapter);
    return entry;
}

namespace {

// The two sides of an entry's agreements as a tear-down walks them: the entry's slot of a TID, the
// port's record of a slot, its view, the active state, the DELBA's initiator bit and the delete.
struct OriginatorSide {
    static constexpr PCSTR kCaller = "BATableTearORIEntry";
    static constexpr ULONG kActive = BA_ORI_ESTABLISHED;
    static constexpr UCHAR kInitiator = 1;
    static PBA_TABLE Record(PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR tid)
    {
        const UCHAR slot = ReadOnce(entry->BaOriginatorSlot[tid]);
        return slot == 0 || slot >= BA_TABLE_SLOTS ? nullptr : &port->Ba.Originator[slot];
    }
    static OriginatorView View(PMP_PORT port, const BA_TABLE* record) { return ViewOriginator(port, record); }
    static void Delete(PMP_ADAPTER adapter, PMP_PORT port, PBA_TABLE record) { BATableDeleteORIEntry(adapter, port, record); }
};

struct RecipientSide {
    static constexpr PCSTR kCaller = "BATableTearRECEntry";
    static constexpr ULONG kActive = REORDER_SESSION_ACTIVE;
    static constexpr UCHAR kInitiator = 0;
    static PREORDER_SESSION Record(PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR tid)
    {
        const UCHAR slot = ReadOnce(entry->BaRecipientSlot[tid]);
        return slot == 0 || slot >= REORDER_SESSION_COUNT ? nullptr : &port->ReorderSessions[slot];
    }
    static RecipientView View(PMP_PORT port, const REORDER_SESSION* record) { return ViewRecipient(port, record); }
    static void Delete(PMP_ADAPTER adapter, PMP_PORT port, PREORDER_SESSION record)
    {
        (void)BATableDeleteRECEntry(adapter, port, record);
    }
};

// Ends the agreements of one side of the station with `wlanIndex`: the TID given, or every TID of the
// entry when all go. Every TID goes then: link up opens an originator record for each of the 16 TIDs
// of the entry (8 to 15 included) and an access point's station gets a recipient record for each at
// association, and a record the entry's deletion left would hold its slot for good. A DELBA goes for
// the agreements of TIDs 0 to 7 only. The station's entry; none when the call names no station or TID.
template <typename Side>
PMAC_TABLE_ENTRY TearAgreements(PMP_ADAPTER adapter, PMP_PORT port, UCHAR tid, UCHAR wlanIndex, UCHAR allTids)
{
    if (adapter == nullptr || port == nullptr || wlanIndex >= MAC_TABLE_POOL_SIZE) {
        return nullptr;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: no station with WLAN index %u", Side::kCaller,
                 static_cast<unsigned>(wlanIndex));
        return nullptr;
    }
    const UCHAR first = allTids == 1 ? 0 : tid;
    const UCHAR last = allTids == 1 ? MAC_ENTRY_TID_COUNT - 1 : tid;
    if (last >= MAC_ENTRY_TID_COUNT) {
        return nullptr;
    }
    for (UCHAR t = first; t <= last; ++t) {
        auto* record = Side::Record(port, entry, t);
        if (record == nullptr) {
            continue;  // no agreement: no DELBA
        }
        // The agreement is looked at as one view (the receive path's firmware events and the transmit
        // path open and close agreements meanwhile); its removal checks it again under the locks.
        const auto view = Side::View(port, record);
        if (allTids != 1 || (view.State == Side::kActive && t < BA_TID_COUNT)) {
            PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedWlanIdx(port, view.WlanIndex);
            if (peer == nullptr) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: the record's WLAN index %u has no station", Side::kCaller,
                         static_cast<unsigned>(view.WlanIndex));
                break;
            }
            QueueDelba(adapter, port, peer, view.Tid, Side::kInitiator);
        }
        if (view.Tid == t) {
            Side::Delete(adapter, port, record);
        }
    }
    return entry;
}

}  // namespace

VOID BATableTearORIEntry(PMP_ADAPTER adapter, PMP_PORT port, UCHAR tid, UCHAR wlanIndex, UCHAR keep, UCHAR allTids)
{
    PMAC_TABLE_ENTRY entry = TearAgreements<OriginatorSide>(adapter, port, tid, wlanIndex, allTids);
    // Set up again once, for the TID the caller names: a tear-down of every TID (the transmit path's,
    // when the rate got too low for aggregates) asks for no agreement the station had no traffic for.
    if (entry != nullptr && (port->Cfg.BaCapability & BA_CFG_REESTABLISH) != 0 && keep == 0 &&
        tid < MAC_ENTRY_TID_COUNT) {
        InsertOriginator(adapter, port, entry, tid, entry->AmpduLimit, BA_ORI_SETUP_WANTED);
        SetBitsOnce(entry->BaOriginatorSetupBitmap, 1u << tid);
    }
}

VOID BATableTearRECEntry(PMP_ADAPTER adapter, PMP_PORT port, UCHAR tid, UCHAR wlanIndex, UCHAR allTids)
{
    (void)TearAgreements<RecipientSide>(adapter, port, tid, wlanIndex, allTids);
}
