// Notice of absence and opportunistic power save: the schedule a group owner announces as its client
// follows it (kept in the group owner's station entry), the schedule the driver runs as group owner
// (kept in port 0 for the legacy group, in the group-owner port for the OS's group; started as the
// owner accepts a client's presence request), the software timers that switch between presence and
// absence, and the stop of a schedule and of opportunistic power save. While the group owner is absent
// the port's transmit path holds its frames (P2pTxHold): the data frames stay in its transmit queues'
// rings, management frames wait in the absence hold queue of the control block, and both are sent, in
// order, when the group owner is back.
#include "Common/common.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/time_units.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"  // MGMT_TX_REQUEST
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/txqueue.h"

namespace {

constexpr ULONG kNoaDescriptorLength = 13;    // count, duration, interval, start time
constexpr ULONG kNoaFixedLength = 2;          // index, CTWindow/OppPS
constexpr ULONG kNoaMinimumTimeUs = 64;       // durations and intervals up to this are no schedule
constexpr ULONG kNoaStartAbove = 128;         // a start time of 0 is moved past this
constexpr UCHAR kNoaCountEndless = 255;
constexpr UCHAR kNoaCountStopped = 243;
constexpr ULONG kNoaDefaultInterval = 102400;  // 100 TU
constexpr ULONG kClientGuardUs = 512;          // the client shortens absences by this
constexpr ULONG kClientWakeEarlyUs = 819;      // the client's timer runs this much ahead of a switch
constexpr ULONG kPreAbsenceLeadMs = 9;
constexpr ULONG kSoftwareTimersBit = 0x80000000u;  // P2pCfgControl bit 31
constexpr UCHAR kSwitchAdjustCount = 100;
constexpr ULONG kNoaHoldTag = QZL_TAG('2', 'N');
constexpr ULONG kNoaHoldMax = 64;  // frames held at most; beyond, a frame goes out as it comes

PMP_PORT Port0(PMP_ADAPTER adapter) { return adapter != nullptr ? adapter->PortList[0] : nullptr; }

// Microseconds since the schedule's switch times began to count.
ULONG ElapsedUs(const MP_PORT* port0)
{
    if (port0->P2pNoaBaseTime == 0) {
        return 0;
    }
    const ULONG64 now = SystemTimeStamp();
    return now > port0->P2pNoaBaseTime ? static_cast<ULONG>((now - port0->P2pNoaBaseTime) / 10) : 0;
}

// The switch times of a schedule are times on the schedule's own clock; the timer wants the delay
// from now. A switch that is already due is taken after the shortest delay the timer has.
ULONG DelayUntil(const MP_PORT* port0, ULONG switchTime)
{
    const ULONG elapsed = ElapsedUs(port0);
    constexpr ULONG kShortest = 1024;
    return switchTime > elapsed + kShortest ? switchTime - elapsed : kShortest;
}

// The port's transmit holds are released: its send thread runs again, and the packets its transmit
// queues kept in their rings meanwhile go out.
void WakeTransmit(PMP_PORT port)
{
    if (port != nullptr) {
        PlatformSignalThread(&port->SendThread);
        TxQueueResumeAfterHold(port->Adapter, port);
    }
}

// Presence resumes: the held management frames go out and the transmit thread is woken. With the
// software timers and a long schedule the timer is first re-aligned; whatever the re-alignment gives,
// the group owner is back and what was held for its absence is released.
void PresenceResumes(PMP_ADAPTER adapter, PMP_PORT port, ULONG previousSwitch)
{
    PMP_PORT port0 = Port0(adapter);
    if (port == port0 && (port0->P2pCfgControl & kSoftwareTimersBit) != 0 && port0->P2pNoaCount > kSwitchAdjustCount) {
        (void)P2pAdjustSwNoATimer(adapter, port0, 0, previousSwitch);
    }
    (void)QZDeQueueNoAMgmtPacket(adapter);
    WakeTransmit(port);
}

// Arms the port's NoA timer for the switch `delayUs` away (and, before an absence, its pre-absence
// timer). The software timers are enabled by bit 31 of the port's copy of "WifiDirectControl"
// (P2pCfgControl): port 0's for the schedules it keeps, a group-owner port's for its own.
BOOLEAN ArmSwitch(PMP_PORT port, ULONG delayUs, UCHAR noPreAbsence)
{
    if (port == nullptr || (port->P2pCfgControl & kSoftwareTimersBit) == 0) {
        return FALSE;
    }
    const ULONG ms = delayUs >> 10;
    if (ms == 0) {
        return FALSE;
    }
    (void)PlatformSetTimer(port, &port->P2pNoaTimer, ms + 1);
    ++port->P2pNoaArmCount;
    if (port->P2pNoaStartsAbsence == 0 && noPreAbsence == 0 && ms > kPreAbsenceLeadMs) {
        (void)PlatformSetTimer(port, &port->P2pPreAbsenceTimer, ms - kPreAbsenceLeadMs);
    }
    return TRUE;
}

// The schedule's own state back at rest: its timer cancelled, count and interval at their defaults
// unless held, nothing active, absent or armed.
void ResetSchedule(PMP_PORT port)
{
    PlatformCancelTimer(&port->P2pNoaTimer, nullptr);
    if (port->P2pNoaHold == 0) {
        port->P2pNoaCount = 1;
        port->P2pNoaInterval = kNoaDefaultInterval;
    }
    WriteOnce(port->P2pNoaActive, 0);
    port->P2pNoaStartsAbsence = 1;
    WriteOnce(port->P2pNoaAbsent, 0);
    port->P2pNoaArmCount = 0;
    WriteOnce(port->P2pTxHold[1], 0);
    port->P2pNoaBaseTime = 0;
}

// A group-owner port that beacons rebuilds its beacon, which announces its own schedule or no longer does.
void AnnounceSchedule(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port->PortType == WFD_GO && port->OpMode == PORT_OP_MODE_GO && port->Go.BeaconStarted == 1) {
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_GO_UPDATE_BEACON, nullptr, 0);
    }
}

// The own schedule of a group-owner port other than port 0 ends: its holds are released, its timers
// cancelled, the frames held for its absence go out, and its beacons stop announcing the schedule.
void StopOwnSchedule(PMP_ADAPTER adapter, PMP_PORT port)
{
    const bool announced = ReadOnce(port->P2pNoaActive) == 1;
    PlatformCancelTimer(&port->P2pPreAbsenceTimer, nullptr);
    WriteOnce(port->P2pTxHold[0], 0);
    ResetSchedule(port);
    WakeTransmit(port);
    (void)QZDeQueueNoAMgmtPacket(adapter);
    if (announced) {
        AnnounceSchedule(adapter, port);
    }
}

// The end of the schedule a group owner runs itself: port 0 keeps the legacy group's, a group-owner
// port the OS's group's.
void EndOwnSchedule(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port == Port0(adapter)) {
        P2pStopNoA(adapter, nullptr);
    } else {
        StopOwnSchedule(adapter, port);
    }
}

// One switch of the schedule the group owner runs itself. The next switch is kept one switch ahead
// (as the client's): the tick that starts an absence arms the timer for the absence's end and moves
// the next switch to the following absence; the tick that ends one arms it for that absence.
void GoTick(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (ReadOnce(port->P2pNoaActive) != 1) {
        if (ReadOnce(port->P2pNoaActive) == 0) {
            EndOwnSchedule(adapter, port);
        }
        return;
    }
    if (port->P2pNoaCount == 0) {
        EndOwnSchedule(adapter, port);
        return;
    }
    if (port->P2pNoaCount < kNoaCountEndless && port->P2pNoaStartsAbsence == 0) {
        if (--port->P2pNoaCount == 0) {
            EndOwnSchedule(adapter, port);
            return;
        }
    }
    const ULONG present = port->P2pNoaInterval > port->P2pNoaDuration ? port->P2pNoaInterval - port->P2pNoaDuration
                                                                       : 0;
    const ULONG delta = port->P2pNoaStartsAbsence == 1 ? present : port->P2pNoaDuration;
    const ULONG previous = port->P2pNoaNextSwitch;
    port->P2pNoaPrevSwitch = previous;
    port->P2pNoaNextSwitch = previous + delta;
    (void)ArmSwitch(port, DelayUntil(port, previous), 0);
    if (port->P2pNoaStartsAbsence == 1) {
        WriteOnce(port->P2pNoaAbsent, 1);
        WriteOnce(port->P2pTxHold[0], 1);
        WriteOnce(port->P2pTxHold[1], 1);
        port->P2pNoaStartsAbsence = 0;
        return;
    }
    port->P2pNoaStartsAbsence = 1;
    WriteOnce(port->P2pNoaAbsent, 0);
    WriteOnce(port->P2pTxHold[0], 0);
    WriteOnce(port->P2pTxHold[1], 0);
    PresenceResumes(adapter, port, previous);
}

// The port that follows a group owner's schedule: a client port the OS made follows the owner whose
// entry it keeps; the legacy group's state lies on port 0.
PMP_PORT FollowerOf(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    PMP_PORT owner = entry != nullptr ? entry->OwnerPort : nullptr;
    return owner != nullptr && owner->PortType == WFD_CLIENT ? owner : Port0(adapter);
}

// The end of a followed schedule on the port that follows it (port 0, or a client port the OS made).
void StopFollowing(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    PlatformCancelTimer(&port->P2pPreAbsenceTimer, nullptr);
    WriteOnce(port->P2pTxHold[0], 0);
    WriteOnce(port->P2pTxHold[1], 0);
    port->P2pGoWlanIndex = P2P_GO_WLAN_INDEX_NONE;
    WakeTransmit(port);
    if (port->P2pNoaWakePending == 1) {
        port->P2pNoaWakePending = 0;
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_NOA_ACCEPT, nullptr, 0);
    }
    if (entry != nullptr) {
        P2P_NOA_SCHEDULE& noa = entry->P2pNoa;
        noa.Index = static_cast<UCHAR>(noa.Index - 1);
        noa.Count = kNoaCountStopped;
        noa.Active = 0;
        noa.StartsAbsence = 1;
    }
    ResetSchedule(port);
    // Nothing is absent any more: what was held goes out.
    (void)QZDeQueueNoAMgmtPacket(adapter);
}

// One switch of the schedule a client follows: port 0's for the legacy group, or the client port the
// OS made, which keeps its group owner's entry and its own transmit holds and timers.
void ClientTick(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port->P2pGoWlanIndex >= P2P_GO_WLAN_INDEX_NONE) {
        return;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, port->P2pGoWlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "absence tick: no station entry %u for the group owner",
                 static_cast<unsigned>(port->P2pGoWlanIndex));
        if (port != Port0(adapter)) {
            StopFollowing(adapter, port, nullptr);  // the client left its group: nothing stays held
        }
        return;
    }
    P2P_NOA_SCHEDULE& noa = entry->P2pNoa;
    if (noa.Active != 1) {
        return;
    }
    if (noa.Count == 0) {
        StopFollowing(adapter, port, entry);
        return;
    }
    if (noa.Count < kNoaCountEndless && noa.StartsAbsence == 0) {
        if (--noa.Count == 0) {
            StopFollowing(adapter, port, entry);
            return;
        }
    }
    // The client keeps its absences 512 us shorter than announced. An absence that short (the
    // attribute allows 65 us) is not shortened below nothing: the presence follows at once.
    ULONG delta;
    if (noa.StartsAbsence == 0) {
        delta = noa.Duration > kClientGuardUs ? noa.Duration - kClientGuardUs : 0;
    } else {
        delta = noa.Interval - noa.Duration + kClientGuardUs;
    }
    if (noa.NextSwitch < kClientWakeEarlyUs) {
        StopFollowing(adapter, port, entry);
        return;
    }
    const ULONG previous = noa.NextSwitch;
    port->P2pNoaPrevSwitch = previous;
    noa.PrevSwitch = previous;
    noa.NextSwitch = previous + delta;
    (void)ArmSwitch(port, DelayUntil(port, previous - kClientWakeEarlyUs), 0);
    if (noa.StartsAbsence == 1) {
        noa.StartsAbsence = 0;
        WriteOnce(port->P2pTxHold[0], 1);
        WriteOnce(port->P2pTxHold[1], 1);
        return;
    }
    noa.StartsAbsence = 1;
    WriteOnce(port->P2pTxHold[0], 0);
    WriteOnce(port->P2pTxHold[1], 0);
    PresenceResumes(adapter, port, previous);
}

}  // namespace

BOOLEAN P2pResetNoATimer(PMP_ADAPTER adapter, ULONG delayUs, UCHAR noPreAbsence)
{
    return ArmSwitch(Port0(adapter), delayUs, noPreAbsence);
}

BOOLEAN P2pStartOwnNoA(PMP_ADAPTER adapter, PMP_PORT port, UCHAR index, UCHAR count, ULONG duration, ULONG interval,
                       ULONG startTime)
{
    if (adapter == nullptr || port == nullptr || Port0(adapter) == nullptr) {
        return FALSE;
    }
    if (ReadOnce(port->P2pNoaActive) == 1) {
        EndOwnSchedule(adapter, port);  // the new schedule replaces the running one
    }
    port->P2pNoaIndex = index;
    port->P2pNoaCount = count;
    port->P2pNoaDuration = duration;
    port->P2pNoaInterval = interval;
    port->P2pNoaStartTime = startTime;
    if (duration <= kNoaMinimumTimeUs || interval <= kNoaMinimumTimeUs || count == 0) {
        return FALSE;
    }
    if (duration >= interval && count > 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "own absence: duration %u not below interval %u",
                 static_cast<unsigned>(duration), static_cast<unsigned>(interval));
        return FALSE;
    }
    // The first absence: at the start time, or (start time 0) at the first whole interval past 128 us.
    ULONG first = startTime;
    if (first == 0) {
        while (first <= kNoaStartAbove) {
            const ULONG next = first + interval;
            if (next < first) {
                return FALSE;
            }
            first = next;
        }
    }
    port->P2pNoaStartsAbsence = 1;
    WriteOnce(port->P2pNoaAbsent, 0);
    port->P2pNoaArmCount = 0;
    port->P2pNoaLastStart = startTime;
    port->P2pNoaBaseTime = SystemTimeStamp();
    port->P2pNoaPrevSwitch = first;
    port->P2pNoaNextSwitch = first + duration;
    if (!ArmSwitch(port, first, 0)) {
        port->P2pNoaBaseTime = 0;
        return FALSE;  // without the software timers the values are kept and nothing runs
    }
    WriteOnce(port->P2pNoaActive, 1);
    AnnounceSchedule(adapter, port);  // the beacons announce the schedule from now on
    return TRUE;
}

VOID P2pStopOwnNoA(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    EndOwnSchedule(adapter, port);
}

BOOLEAN P2pHandleNoAAttribute(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY goEntry, const UCHAR* attribute)
{
    // The schedule is followed on the port given: port 0, or the client port the OS made that heard it.
    PMAC_TABLE_ENTRY entry = goEntry;
    if (entry == nullptr || port == nullptr || Port0(adapter) == nullptr || attribute == nullptr ||
        attribute[0] != P2P_ATTR_NOTICE_OF_ABSENCE) {
        return FALSE;
    }
    // The attribute's own length must hold the index and CTWindow byte and whole descriptors.
    const ULONG attrLength = static_cast<ULONG>(attribute[1] | (attribute[2] << 8));
    if (attrLength < kNoaFixedLength || (attrLength - kNoaFixedLength) % kNoaDescriptorLength != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "notice of absence of length %u dropped",
                 static_cast<unsigned>(attrLength));
        return FALSE;
    }
    P2P_NOA_SCHEDULE& noa = entry->P2pNoa;
    const UCHAR index = attribute[3];
    const UCHAR ctWindow = attribute[4];
    if (attrLength == kNoaFixedLength) {
        noa.CtWindowOppPs = ctWindow;
        port->P2pCtWindow = ctWindow;
        if (noa.Active != 0) {
            P2pStopNoA(adapter, entry);
        }
        return FALSE;
    }
    const UCHAR* d = attribute + 5;
    noa.CtWindowOppPs = ctWindow;
    port->P2pCtWindow = ctWindow;
    noa.Count = d[0];
    noa.Duration = ReadLe32(d + 1);
    noa.Interval = ReadLe32(d + 5);
    noa.StartTime = ReadLe32(d + 9);
    if (index == noa.Index) {
        return FALSE;
    }
    noa.Index = index;
    if (noa.Duration <= kNoaMinimumTimeUs || noa.Interval <= kNoaMinimumTimeUs) {
        return FALSE;
    }
    if (noa.Duration >= noa.Interval && noa.Count > 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "notice of absence: duration %u not below interval %u",
                 static_cast<unsigned>(noa.Duration), static_cast<unsigned>(noa.Interval));
        return FALSE;
    }
    port->P2pNoaLastStart = noa.StartTime;
    // The schedule's times count from now.
    port->P2pNoaBaseTime = SystemTimeStamp();
    if (noa.StartTime != 0) {
        noa.NextSwitch = noa.Duration + noa.StartTime;
        port->P2pNoaClientNext = noa.NextSwitch;
        port->P2pNoaPrevSwitch = noa.StartTime;
        if (!ArmSwitch(port, noa.StartTime, 0)) {
            return FALSE;
        }
    } else {
        ULONG start = 0;
        for (;;) {
            const ULONG next = start + noa.Interval;
            if (next < start) {
                return FALSE;  // the start ran past the clock's range without arming
            }
            start = next;
            if (start <= kNoaStartAbove) {
                continue;
            }
            // The first absence starts at the chosen start and lasts the duration, as the group owner's.
            noa.NextSwitch = noa.Duration + start;
            port->P2pNoaClientNext = noa.NextSwitch;
            port->P2pNoaPrevSwitch = start;
            if (ArmSwitch(port, start, 0)) {
                break;
            }
            if ((port->P2pCfgControl & kSoftwareTimersBit) == 0) {
                return FALSE;
            }
        }
    }
    noa.Active = 1;
    noa.StartsAbsence = 1;
    noa.Index = index;
    return TRUE;
}

BOOLEAN P2pAdjustSwNoATimer(PMP_ADAPTER adapter, PMP_PORT port, ULONG timeValue, ULONG newLastStart)
{
    PMP_PORT port0 = Port0(adapter);
    if (port == nullptr || port0 == nullptr) {
        return FALSE;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, port->P2pOwnWlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "absence re-alignment: no own station entry %u",
                 static_cast<unsigned>(port->P2pOwnWlanIndex));
        return FALSE;
    }
    BOOLEAN result = FALSE;
    if (timeValue >= port->P2pNoaLastStart) {
        result = TRUE;
        const ULONG free = port->P2pNoaInterval > port->P2pNoaDuration ? port->P2pNoaInterval - port->P2pNoaDuration : 0;
        if (port->P2pNoaClientNext >= free / 4) {
            P2pStopNoA(adapter, entry);
            UCHAR attribute[P2P_NOA_ATTR_LEN] = {};
            const ULONG start = (port->P2pNoaArmCount - 1) * port->P2pNoaInterval + port->P2pNoaStartTime;
            const ULONG written = P2PInsertNoAAttribute(adapter, port, start, attribute, sizeof(attribute));
            // One less, so that the rebuilt attribute counts as new.
            entry->P2pNoa.Index = static_cast<UCHAR>(entry->P2pNoa.Index - 1);
            if (written != 0) {
                (void)P2pHandleNoAAttribute(adapter, port, entry, attribute);
            }
        }
    }
    port->P2pNoaLastStart = newLastStart;
    return result;
}

NTSTATUS P2pGoNoATimeOutHandle(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port == Port0(adapter)) {
        return P2pGPTimeOutHandle(adapter);
    }
    // A client port the OS made follows its group owner's schedule.
    if (port->PortType == WFD_CLIENT && port->P2pGoWlanIndex < P2P_GO_WLAN_INDEX_NONE) {
        ClientTick(adapter, port);
        return STATUS_SUCCESS;
    }
    // A group-owner port's own schedule runs while the port runs its group.
    if (port->PortType != WFD_GO || port->OpMode != PORT_OP_MODE_GO) {
        if (ReadOnce(port->P2pNoaActive) != 0 || port->P2pNoaBaseTime != 0) {
            StopOwnSchedule(adapter, port);
        }
        return STATUS_SUCCESS;
    }
    GoTick(adapter, port);
    return STATUS_SUCCESS;
}

NTSTATUS P2pGPTimeOutHandle(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = Port0(adapter);
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const LONG state = port0->P2pConnectState;
    if (state >= P2P_I_AM_GO_OP || state == P2P_ANY_IN_FORMATION_AS_GO) {
        GoTick(adapter, port0);
    } else if (state == P2P_I_AM_CLIENT_OP) {
        ClientTick(adapter, port0);
    }
    return STATUS_SUCCESS;
}

VOID P2pStopNoA(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    PMP_PORT port0 = Port0(adapter);
    if (port0 == nullptr) {
        return;
    }
    StopFollowing(adapter, FollowerOf(adapter, entry), entry);
}

VOID P2pStopOppPs(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    if (ReadOnce(port->P2pNoaActive) == 0) {
        WriteOnce(port->P2pTxHold[0], 0);
    }
    if ((port->P2pCtWindow & P2P_CTWINDOW_OPP_PS) != 0) {
        port->P2pOppPsWasOn = 1;
    }
    port->P2pCtWindow = 0;
}

// The NoA timer: each expiry is one switch of the schedule, run on the P2P command thread.
VOID P2pNoaTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)QZEnqueueInternalCmd(port->Adapter, port, P2P_CMD_GP_TIMEOUT, nullptr, 0);
}

// The pre-absence timer: shortly before an absence the transmit thread is woken, so that what waits
// goes out while the group owner is still there.
VOID P2pPreAbsenceTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    WakeTransmit(port);
}

// ================================================================================================
// the absence hold queue
// ================================================================================================
BOOLEAN P2pNoaHoldMgmtFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr || frame == nullptr || length == 0 || length > MLME_BUFFER_SIZE ||
        (ReadOnce(port->P2pTxHold[0]) == 0 && ReadOnce(port->P2pTxHold[1]) == 0) || adapter->CurrentChannel != port->P2pOpChannel) {
        return FALSE;
    }
    // The node and its copy of the frame are one block: the caller keeps (and frees) its own frame.
    PVOID block2 = nullptr;
    if (PlatformAllocateMemory(adapter, &block2, sizeof(MGMT_TX_REQUEST) + length, kNoaHoldTag) != STATUS_SUCCESS ||
        block2 == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "no memory to hold a frame during the absence");
        return FALSE;
    }
    PMGMT_TX_REQUEST node = static_cast<PMGMT_TX_REQUEST>(block2);
    node->Valid = 1;
    node->NdpAnnouncement = 0;
    node->Next = nullptr;
    node->Frame = reinterpret_cast<PUCHAR>(node + 1);
    node->Length = length;
    PlatformMoveMemory(node->Frame, frame, length);
    KIRQL irql;
    KeAcquireSpinLock(&block->NoaHoldLock, &irql);
    if (block->NoaHoldCount >= kNoaHoldMax) {
        KeReleaseSpinLock(&block->NoaHoldLock, irql);
        PlatformFreeMemory(node, sizeof(MGMT_TX_REQUEST) + length);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "absence hold queue full: a frame goes out during the absence");
        return FALSE;
    }
    if (block->NoaHoldTail != nullptr) {
        block->NoaHoldTail->Next = node;
    } else {
        block->NoaHoldHead = node;
    }
    block->NoaHoldTail = node;
    ++block->NoaHoldCount;
    KeReleaseSpinLock(&block->NoaHoldLock, irql);
    return TRUE;
}

NTSTATUS QZDeQueueNoAMgmtPacket(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = Port0(adapter);
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (port0 == nullptr || block == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port0->P2pConnectState > P2P_I_AM_CLIENT_ASSOC_AUTH) {
        if (port0->Channel.CentreChannel != adapter->CurrentChannel || AdapterTestFlags(adapter, 0x201C0u) ||
            ReadOnce(port0->P2pTxHold[0]) == 1 || ReadOnce(port0->P2pTxHold[1]) == 1 ||
            (ReadOnce(port0->P2pNoaActive) == 1 && ReadOnce(port0->P2pNoaAbsent) == 1)) {
            return STATUS_UNSUCCESSFUL;
        }
    } else if (AdapterTestFlags(adapter, 0x241C0u)) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG budget = port0->P2pGoOppPsOn != 0 ? static_cast<ULONG>((port0->P2pCtWindow & 0x7F) / 10)
                                                  : ReadOnce(port0->TxQuota);
    // The frames are taken off under the lock and sent after it is released: the transmit path takes
    // the same lock to hold a frame.
    PMGMT_TX_REQUEST taken = nullptr;
    PMGMT_TX_REQUEST* takenTail = &taken;
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&block->NoaHoldLock, &irql);
    while (count < budget && block->NoaHoldHead != nullptr) {
        if (ReadOnce(port0->P2pTxHold[0]) == 1 || ReadOnce(port0->P2pTxHold[1]) == 1) {
            break;
        }
        PMGMT_TX_REQUEST node = block->NoaHoldHead;
        block->NoaHoldHead = node->Next;
        if (block->NoaHoldHead == nullptr) {
            block->NoaHoldTail = nullptr;
        }
        --block->NoaHoldCount;
        node->Next = nullptr;
        *takenTail = node;
        takenTail = &node->Next;
        if (node->Frame != nullptr) {
            ++count;
        }
    }
    KeReleaseSpinLock(&block->NoaHoldLock, irql);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    while (taken != nullptr) {
        PMGMT_TX_REQUEST node = taken;
        taken = node->Next;
        node->Next = nullptr;
        const ULONG size = sizeof(MGMT_TX_REQUEST) + node->Length;
        if (node->Frame != nullptr) {
            status = NdisCommonHifMlmeHardTransmit(adapter->HifContext, node, 0);
            node->Frame = nullptr;
            node->Valid = 0;
        }
        PlatformFreeMemory(node, size);
    }
    return status;
}

VOID P2pNoaHoldFlush(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&block->NoaHoldLock, &irql);
    PMGMT_TX_REQUEST node = block->NoaHoldHead;
    block->NoaHoldHead = nullptr;
    block->NoaHoldTail = nullptr;
    block->NoaHoldCount = 0;
    KeReleaseSpinLock(&block->NoaHoldLock, irql);
    while (node != nullptr) {
        PMGMT_TX_REQUEST next = node->Next;
        PlatformFreeMemory(node, sizeof(MGMT_TX_REQUEST) + node->Length);
        node = next;
    }
}
