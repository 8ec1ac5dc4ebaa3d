// Firmware event handlers.
#include "Common/qzevent_handlers.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/fwdump.h"
#include "Common/cnm.h"
#include "Common/common.h"
#include "Common/he/twt.h"
#include "Common/logevent.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2pms.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "Common/fwsettings.h"
#include "Common/qzevent_services.h"
#include "hal/common/hal_chip.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdimain.h"
#include "Common/mlme/mlmesync_bss.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The payload of an event view and its length (header length less 12).
PUCHAR ViewPayload(PUCHAR eventView, PULONG length)
{
    *length = FwEventViewPayloadLength(eventView);
    return eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET;
}

// The payload when it holds `needed` bytes; none (traced under the handler's name) otherwise.
PUCHAR CheckedPayload(PUCHAR eventView, ULONG needed, ULONG flag, PCSTR name, PULONG length)
{
    // ViewPayload stores the length before the check, so a caller still gets the reported size
    // when the result is null.
    PUCHAR payload = ViewPayload(eventView, length);
    if (*length < needed) {
        DBGPRINT(TRACE_LEVEL_WARNING, flag, "%s: %u bytes dropped", name, static_cast<unsigned>(*length));
        return nullptr;
    }
    return payload;
}

// The full length from the event header, which counts the header as well as the payload. The
// handlers that accept one exact record size compare against this value, and the firmware log
// handler derives its text length from it.
ULONG ViewHeaderLength(const UCHAR* eventView) { return ReadLe16(eventView + FW_EVENT_VIEW_HEADER_OFFSET); }

// ---- the extended event's sub-ids -----------------------------------------------------------------------------
constexpr UCHAR kExtEfuseRead = 0x01;
constexpr UCHAR kExtPhyIcsRaw = 0x04;
constexpr UCHAR kExtBfProfile = 0x35;
constexpr UCHAR kExtEventEfuseFreeBlock = 0x4D;
constexpr UCHAR kExtRadioStatus = 0x9A;
constexpr UCHAR kExtBtCtrl = 0x9C;
constexpr UCHAR kExtPhyStatus = 0xA8;
// These query ids arrive in payload byte 0 of sub-id 0xA8, the same byte that tells the PHY status
// records 1 and 4 apart, so the four values must stay distinct.
constexpr UCHAR kSrQuery15 = 15;  // spatial-reuse answers: the query id, the answer from byte 8
constexpr UCHAR kSrQuery18 = 18;
constexpr ULONG kEfuseAnswerOffset = 8;
// Six little-endian words, so the payload must hold 24 bytes. The last word is the acknowledgement
// that BtControl tests.
constexpr ULONG kBtValues = 6;

// The hardware radio switch: the firmware reports the switch position; the radio follows it only
// when the radio is not already there and, to switch on, only when the switch turned it off.
void RadioStatus(PMP_ADAPTER adapter, UCHAR position, PCSTR* what)
{
    PWDI_CNTL_BLOCK cntl = &adapter->Wdi.CntlBlock;
    PREGISTRY_RADIO_STATE radio = &adapter->RadioState;
    KIRQL irql;
    // One hold of PendingLock covers the test of TaskPending, the decision and the claim. Split
    // into two holds, another holder of the lock could claim the mark between the test and the
    // claim.
    KeAcquireSpinLock(&cntl->PendingLock, &irql);
    // While a task is pending the position is not recorded either: the function leaves before any
    // radio field changes.
    if (cntl->TaskPending == 1) {
        KeReleaseSpinLock(&cntl->PendingLock, irql);
        *what = "radio status dropped: a WDI task is pending";
        return;
    }
    // The decision leaves the lock in this variable. The radio procedures are called after the
    // release, because KeAcquireSpinLock raises the IRQL to DISPATCH_LEVEL and they must not run
    // inside this hold.
    int action = 0;  // 1 off, 2 on
    // Both the recorded switch position and the real radio state must equal the new position. If
    // the record says 1 while the radio is off, a report of 1 is not taken as "already there" and
    // falls through to the cases below.
    if (position == radio->FirmwareRadioState && position == radio->RadioOn) {
        *what = "radio already as switched";
    } else if (position == 0 && radio->RadioOn != 0) {
        // Remembers that the switch, and not some other request, turned the radio off. The
        // switch-on case requires this mark and clears it.
        adapter->RadioOffBySwitch = 1;
        radio->FirmwareRadioState = position;
        cntl->TaskPending = 1;
        action = 1;
        *what = "radio off by the switch";
    } else if (position == 1 && radio->RadioOn == 0 && adapter->RadioOffBySwitch != 0) {
        adapter->RadioOffBySwitch = 0;
        radio->FirmwareRadioState = position;
        cntl->TaskPending = 1;
        action = 2;
        *what = "radio on by the switch";
    } else {
        // Position recorded, radio untouched. Example: position 1 arrives while RadioOn is 0 and
        // RadioOffBySwitch is 0. The radio was turned off by something else, so moving the switch
        // does not turn it back on.
        radio->FirmwareRadioState = position;
        *what = "switch position recorded";
    }
    KeReleaseSpinLock(&cntl->PendingLock, irql);
    // Without an action TaskPending was not claimed here, so there is no mark to end.
    if (action == 0) {
        return;
    }
    if (action == 1) {
        (void)MlmeRadioOffManually(adapter, adapter->PortList[0]);
    } else {
        (void)MlmeRadioOnManually(adapter, adapter->PortList[0]);
    }
    // The pending mark keeps the OS's tasks out while the radio changes. A radio procedure that found
    // nothing to change (the radio states already where the switch put them) leaves the mark, which no
    // OS task owns: it ends with the change, or every later task would be refused.
    KeAcquireSpinLock(&cntl->PendingLock, &irql);
    // A mark with a PendingRequest belongs to an OS task and must be left alone. Both fields are
    // read under the lock so that they describe the same moment.
    const bool markLeft = cntl->TaskPending == 1 && cntl->PendingRequest == nullptr;
    KeReleaseSpinLock(&cntl->PendingLock, irql);
    if (markLeft) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "radio switch %u: nothing changed, the pending mark ends",
                 static_cast<unsigned>(position));
        (void)WdiUpdateCntlBlock(adapter, nullptr, WDI_TASK_ROW_NONE);
    }
}

// Stores the six Bluetooth control words and either marks the control ready or toggles it again.
// The payload must hold 24 readable bytes: the extended event handler checks this before the call,
// and ProcessBtCtrlValues relies on its caller for it.
void BtControl(PMP_ADAPTER adapter, const UCHAR* payload)
{
    for (ULONG i = 0; i < kBtValues; ++i) {
        __atomic_store_n(&adapter->UniEvent.BtState[i], ReadLe32(payload + 4 * i), __ATOMIC_RELEASE);
    }
    if (adapter->UniEvent.BtState[kBtValues - 1] == 1) {
        // The exchange returns the previous value, so the acknowledgement is traced when BtReady
        // goes from 0 to 1 and not again for repeated acknowledgements.
        if (__atomic_exchange_n(&adapter->UniEvent.BtReady, static_cast<UCHAR>(1), __ATOMIC_ACQ_REL) == 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "Bluetooth control acknowledged");
        }
        return;
    }
    // Not acknowledged: switch the Bluetooth control on and off again.
    (void)QzCmdBtCtrl(adapter, 1);
    NdisCommonGenericDelay(10000);
    (void)QzCmdBtCtrl(adapter, 0);
}

// Firmware wake-reason codes and the NDIS wake-reason types they are stored as.
constexpr ULONG kWakePacket = 1;
constexpr ULONG kWakeMediaDisconnect = 2;
constexpr ULONG kWakeNloDiscovery = 0x1000;
constexpr ULONG kWakeApAssociationLost = 0x1001;
constexpr ULONG kWakeGtkHandshakeError = 0x1002;
constexpr ULONG kWakeReasonLogId = 0x400207D4;

// ---- station statistics of a chip without its own operation ---------------------------------------------------
constexpr ULONG kStatHeaderLength = STA_STAT_ORI_PAYLOAD_SIZE + FW_EVENT_HEADER_LENGTH;
constexpr ULONG kStatBandArea = 0xA8;
struct HandlersStatField {
    // The same offset serves as the source in the payload and the destination in the record's
    // Fields, so Fields mirrors the payload layout. Code that reads Fields uses payload offsets,
    // such as 0x2C for the transmitted count.
    USHORT Offset;
    USHORT Length;
};
// The payload fields the record keeps, at their payload offsets; the per-band area is summed apart.
constexpr HandlersStatField kStatFields[] = {
    {0x12, 2},  {0x54, 7},  {0x2C, 4}, {0x30, 4}, {0x14, 4}, {0x18, 2},  {0x20, 4},  {0x24, 4},  {0x5C, 4},
    {0x60, 4},  {0x64, 1},  {0x7D, 5}, {0x82, 2}, {0x84, 2}, {0x88, 4},  {0x8C, 4},  {0x90, 24}, {kStatBandArea, 104},
    {0x110, 19}, {0x34, 32},
};
// ProcessStaStatisticsOri reads two band blocks one after the other from 0xA8. If the block size
// grows, this stops the build before the second block could reach past the payload.
static_assert(kStatBandArea + 2 * STA_STAT_ORI_BAND_BLOCK_SIZE <= STA_STAT_ORI_PAYLOAD_SIZE, "band area inside the payload");
// The entry at 0x110 reaches furthest of all the rows in kStatFields, ending at byte 291, so this
// one check covers the table's upper bound.
static_assert(0x110 + 19 <= STA_STAT_ORI_PAYLOAD_SIZE, "rate-adaptation bytes inside the payload");

// The share of `part` in the sum of both counts, in thousandths. Example: part 50 and other 950
// give 50 * 1000 / 1000 = 50, which is 5 percent. Two zero counts give 0 instead of a division by
// zero, and the 64-bit operands keep the product of 32-bit counts from overflowing.
ULONG HandlersRatio(ULONG64 part, ULONG64 other)
{
    return part + other == 0 ? 0 : static_cast<ULONG>(part * 1000 / (part + other));
}

}  // namespace

namespace {

constexpr CHAR kLostRssi = -100;
constexpr LONG64 kBeaconTimeoutSlack = 20000000;  // 2 s in 100 ns
constexpr ULONG kLinkQualityRecords = 4;
constexpr ULONG kLinkQualityRecordSize = 8;
constexpr ULONG kHlkBeaconLossRoam = 0x20;

// The port's RSSI as the link figures and the sample averages hold it.
void SetPortRssi(PMP_PORT port, CHAR rssi)
{
    // Fills the last sample, the average and the running sum together, so the average takes the
    // new value at once instead of drifting towards it over many samples. The sum is held at eight
    // times the average: -100 is stored as -800, and even -128 gives -1024, well inside a SHORT.
    for (ULONG i = 0; i < 3; ++i) {
        port->Ind.ChainRssi[i] = rssi;
        WriteOnce(port->RssiLastSample[i], rssi);
        WriteOnce(port->RssiAvg[i], rssi);
        WriteOnce(port->RssiSum[i], static_cast<SHORT>(rssi * 8));
    }
    port->Ind.SignalStrength = rssi;
}

}  // namespace

// Takes the periodic link report, which has one record per BSS index, updates the rate and RSSI of
// each port concerned, and tells the OS when the link quality or speed changed. A record without
// its valid mark, or without a port, is passed over and the rest are still handled.
VOID ProcessLinkQualityEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    if (adapter == nullptr || adapter->Signature != MP_ADAPTER_SIGNATURE ||
        AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED)) {
        return;
    }
    ULONG length = 0;
    PUCHAR payload = CheckedPayload(eventView, kLinkQualityRecords * kLinkQualityRecordSize, DBG_CMD, __func__, &length);
    if (payload == nullptr) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessLinkQualityEvent: %u records", static_cast<unsigned>(kLinkQualityRecords));
    for (ULONG bss = 0; bss < kLinkQualityRecords; ++bss) {
        // The record's position is its BSS index; the record itself carries none. Byte 0 is the
        // signed RSSI, bytes 2 and 3 are the rate and byte 5 is 1 when the record is valid.
        const UCHAR* record = payload + bss * kLinkQualityRecordSize;
        PMP_PORT port = record[5] == 1 ? GetPortByBssIndex(adapter, static_cast<UCHAR>(bss)) : nullptr;
        if (port == nullptr) {
            continue;
        }
        // Both old values are taken before PlatformIndicateLinkQuality runs. LastLinkQuality is
        // read again after that call as the new quality, so reading the old one later would
        // compare the value with itself.
        const UCHAR oldQuality = port->Ind.LastLinkQuality;
        const CHAR oldRssi = port->Ind.ReportedRssi;
        CHAR rssi = static_cast<CHAR>(record[0]);
        // While a station's beacons are lost, the firmware's figures are replaced by rate 0 and
        // -100 dBm. Otherwise this report would overwrite the lost-link values that the beacon
        // time-out handler set.
        if (port->OpMode == PORT_OP_MODE_STATION && ReadOnce(port->Ind.BeaconLost)) {
            port->LinkRate = 0;
            rssi = kLostRssi;
            SetPortRssi(port, rssi);
        } else {
            port->LinkRate = ReadLe16(record + 2);
            port->Ind.SignalStrength = rssi;
            for (ULONG i = 0; i < 3; ++i) {
                port->Ind.ChainRssi[i] = rssi;
            }
            // The event has one RSSI per BSS, so the same sample feeds all three chains. Unlike
            // SetPortRssi this goes through the averaging.
            UpdateRssiSampleAvg(port, rssi, rssi, rssi);
        }
        // Both indications are called before their results are combined. Placed directly in the
        // condition below, the || would skip the speed indication whenever the quality had
        // changed.
        const UCHAR qualityChanged = PlatformIndicateLinkQuality(adapter, port->PortNumber);
        const UCHAR speedChanged = PlatformIndicateNewLinkSpeed(adapter, port->PortNumber, 0, 0);
        if (qualityChanged) {
            const UCHAR quality = port->Ind.LastLinkQuality;
            // A drop is marked when the quality is below 50 and either it was 50 or more before or
            // the RSSI fell by more than 15. Example: quality 45 to 40 with RSSI -60 to -70 gives
            // -55 >= -60, no drop; with RSSI -60 to -80, -65 is below -60 and the drop is marked.
            port->LinkQualityDrop =
                (quality >= 50 || (oldQuality < 50 && rssi + 15 >= oldRssi)) ? 0 : 1;
        }
        // The OS learns of a new link quality or speed.
        if (qualityChanged || speedChanged) {
            WdiEventIndicateLinkStateChange(adapter, port);
        }
    }
}

namespace {

constexpr UCHAR kPidTwtFirst = 0x50;
constexpr UCHAR kPidTwtLast = 0x52;
constexpr UCHAR kPidP2pPublic = 0x64;
constexpr UCHAR kPidMlmeTracked = 0x6C;
// Byte 8, the flags, is the last byte the handler reads, hence nine bytes.
constexpr ULONG kTxDoneMinimum = 9;

}  // namespace

// Routes the transmit result of a driver-built frame to whoever waits for it, by packet id. The
// order matters: the action frame port 0 waits for is matched first by its sequence number, before
// the fixed id ranges are tried. An id that matches none of the cases is just traced.
VOID ProcessTxDoneEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = CheckedPayload(eventView, kTxDoneMinimum, DBG_CMD, "ProcessTxDoneEvent", &length);
    if (p == nullptr) {
        return;
    }
    const UCHAR pid = p[0];
    const UCHAR status = p[1];
    const UCHAR wlanIndex = p[4];
    const UCHAR flags = p[8];
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessTxDoneEvent: packet id 0x%02X status %u WLAN %u flags 0x%02X",
             static_cast<unsigned>(pid), static_cast<unsigned>(status), static_cast<unsigned>(wlanIndex),
             static_cast<unsigned>(flags));
    // The event pass takes no hold of the station table for its batch (an age-out event removes its
    // station on it): the search of the ports' entries holds the table for reading, so a removal on
    // another thread (a link going down) does not clear an entry under it.
    MAC_TABLE_READ_HOLD stations;
    MacTableReadBegin(adapter, &stations);
    // Only the port pointer leaves the hold, not the station entry. It is null when no port has a
    // station with this index, and the cases below deal with that themselves.
    PMP_PORT port = MlmeSyncGetPortByWlanIdx(adapter, wlanIndex);
    MacTableReadEnd(adapter, &stations);
    PMP_PORT port0 = adapter->PortList[0];
    // All three conditions are needed. The id alone is not enough, as an id equal to the current
    // sequence number may arrive when the action machine is not in its sent state; such an event
    // goes on to the cases below.
    if ((flags & 0x01) != 0 && port0 != nullptr &&
        StateMachineGetState(&port0->Mlme.ActionMachine) == ACTION_STATE_SENT &&
        pid == GetNextSeqNum(adapter, SEQ_NUM_CLASS_ACTION_FRAME, FALSE)) {
        // The acknowledgement of the action frame port 0 waits for.
        if (status == 0) {
            (void)MlmeEnqueue(adapter, port0, MLME_ACTION_STATE_MACHINE, ACTION_MSG_DELIVERED, 0, nullptr);
        }
        return;
    }
    if (pid >= kPidTwtFirst && pid <= kPidTwtLast) {
        (void)twtTxDoneHandler(adapter, wlanIndex, status);
        return;
    }
    if (pid == kPidP2pPublic) {
        // A public action frame can go to a peer that has no station entry, so the search above
        // may find no port. The Wi-Fi Direct device port then stands in, if the block exists.
        PMP_PORT p2pPort = port != nullptr ? port : (adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr);
        // A true result means the group-owner discoverability exchange has dealt with this status,
        // and neither the resend nor the OS's send task is touched.
        if (p2pPort == nullptr || MlmeP2pGoDiscoAckDone(adapter, p2pPort, status)) {
            return;
        }
        // A nonzero status means the peer did not acknowledge. The frame is sent again and the
        // time-out timer of the send task keeps running, so it still bounds the repeated attempts.
        if (status != 0) {
            (void)MlmeP2pMsPublicActionFrameSend(adapter, p2pPort, p2pPort->P2pActSignal);
            return;
        }
        // Acknowledged: the OS's send task has its answer, its time-out is stopped. When the answer
        // cannot be posted, the time-out stays and ends the task.
        if (NT_SUCCESS(QZEnqueueInternalCmd(adapter, p2pPort, P2P_CMD_ACTION_GOT_ACK, nullptr, 0))) {
            PlatformCancelTimer(&p2pPort->P2pPublicActionFrameSendTaskTimeoutTimer, nullptr);
        }
        // The dwell on the channel starts anew from the acknowledgement: the running timer is
        // cancelled and set again for the full dwell time, 300 longer with the registry option. A
        // dwell time of 100 thus becomes 400.
        PlatformCancelTimer(&p2pPort->Action.ChannelSwitchTimer, nullptr);
        (void)PlatformSetTimer(p2pPort, &p2pPort->Action.ChannelSwitchTimer,
                               ReadOnce(p2pPort->P2pMsOs.P2pMsDwellTime) + (adapter->RegistryBlock.Enable_U4TVBOX_FIX != 0 ? 300u : 0u));
        return;
    }
    if (pid == kPidMlmeTracked) {
        if (port == nullptr) {
            return;
        }
        // The MLME thread's action machine marks the change and resets the count while this runs in the
        // receive context: each is read and changed in one atomic step.
        if (status != 0 && ReadOnce(port->Action.NssChange) != 0 &&
            ReadOnce(port->Action.NssResendCount) < ACTION_NSS_RESEND_MAX) {
            (void)__atomic_fetch_add(&port->Action.NssResendCount, static_cast<UCHAR>(1), __ATOMIC_RELAXED);
            (void)MlmeEnqueue(adapter, port, MLME_ACTION_STATE_MACHINE, ACTION_MSG_RESEND, 0, nullptr);
        } else {
            (void)MlmeEnqueue(adapter, port, MLME_ACTION_STATE_MACHINE, ACTION_MSG_DELIVERED, 0, nullptr);
        }
    }
}

// Records whether the chip is on or off the channel of a BSS and wakes whoever waits for that. A
// presence report can also finish a channel switch announcement that the port has in progress.
VOID ProcessBssAbsencePresenceEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    constexpr ULONG kP2pWaitsForAbsence = 0x10;  // Wi-Fi Direct control flag: a group owner waits for absence
    constexpr UCHAR kReportsBeforeBeacon = 1;      // pending-frame reports let pass before the wait ends
    ULONG length = 0;
    // A null adapter is folded into the null payload, so one test below covers both cases.
    PUCHAR payload = adapter != nullptr ? CheckedPayload(eventView, 3, DBG_CMD, __func__, &length) : nullptr;
    if (payload == nullptr) {
        return;
    }
    const UCHAR bssIndex = payload[0];
    const UCHAR absent = payload[1];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "%s: BSS %u %s", __func__, static_cast<unsigned>(bssIndex),
             absent != 0 ? "absent" : "present");
    PBSS_INDEX_SLOT slot = GetActiveBssIndexSlot(adapter, bssIndex);
    if (slot == nullptr || slot->Port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "absence report of BSS %u: no port", static_cast<unsigned>(bssIndex));
        return;
    }
    PMP_PORT port = slot->Port;
    PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    port->BssAbsentSecond = payload[2];
    // The absence state is the port's channel-grant record: its waiters are the action-frame senders
    // (presence) and the scan abort or a group owner (absence).
    MULTI_CHANNEL_GRANT& grant = port->Grant;
    KIRQL oldIrql;
    // The lock spans the state change and the waiter checks, so each waiter mark is tested against
    // the absence state that this event has just stored.
    KeAcquireSpinLock(&grant.Lock, &oldIrql);
    grant.BssAbsent = absent;
    if (absent == 0) {
        XmitKickPortTx(adapter, port);
    }
    if (p2p != nullptr && (p2p->Flags & kP2pWaitsForAbsence) != 0 && port->PortType == WFD_GO && port->P2pGoActive != 0 &&
        grant.AbsentWaiter == 1 && absent != 0) {
        // The waiter mark is cleared before the event is set, so a second absence report does not
        // signal again for a wait that has already been answered.
        grant.AbsentWaiter = 0;
        KeSetEvent(&grant.AbsentEvent, 0, FALSE);
    }
    if (ReadOnce(adapter->MccActive) != 0) {
        // Must follow the store of BssAbsent: the pause settings are fetched for a port whose
        // absence state has just changed. Presence waiters are signalled in this multi-channel
        // branch and nowhere else in the handler.
        MCCCurrentTxRingModify(adapter, MCCFetchTxRingPauseSettings(port));
        if (grant.PresentWaiter == 1 && absent == 0) {
            grant.PresentWaiter = 0;
            KeSetEvent(&grant.PresentEvent, 0, FALSE);
        }
    }
    KeReleaseSpinLock(&grant.Lock, oldIrql);

    // From here on the event matters only to a port with a channel switch announcement in
    // progress, and only when its own BSS has become present again.
    if (port->EcsaInProgress == 0 || bssIndex != port->BssIndex || absent != 0) {
        return;
    }
    if (port->PortType == WFD_GO) {
        // A spin lock may be taken only up to DISPATCH_LEVEL, so above that level the flag is set
        // through the unlocked form.
        if (KeGetCurrentIrql() <= DISPATCH_LEVEL) {
            AdapterSetFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
        } else {
            AdapterSetFlagUnlocked(adapter, ADAPTER_FLAG_TX_HELD);
        }
        if (MlmeDumpTXPendingPktbyWcid(adapter)) {
            // Peers still drain frames: the beacon is updated, the wait ends on the third such report.
            if (port->EcsaPresenceWaits > kReportsBeforeBeacon) {
                port->EcsaInProgress = 0;
            } else {
                // With kReportsBeforeBeacon at 1 and the count starting at 0, the first report
                // raises it to 1 and the second to 2; the third finds 2 > 1 and ends the
                // announcement although frames are still queued.
                ++port->EcsaPresenceWaits;
            }
        } else {
            port->EcsaInProgress = 0;
        }
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_GO_UPDATE_BEACON_NOA, nullptr, 0);
    } else if (port->PortType == WFD_CLIENT) {
        // The presence report is what the client's time-out was guarding, so the timer is stopped
        // before the announcement is closed and the follow-up command is posted.
        PlatformCancelTimer(&port->P2pEcsaGcToTimer, nullptr);
        port->EcsaInProgress = 0;
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ECSA_GC, nullptr, 0);
    }
}

// Judges whether a beacon loss reported by the firmware is real, then takes one of two paths. A
// station with the roaming option keeps its connection and asks the OS to roam; every other port
// gets an internal link-loss command.
VOID ProcessBssBeaconTimeout(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR payload = adapter != nullptr ? CheckedPayload(eventView, 2, DBG_CMD, __func__, &length) : nullptr;
    if (payload == nullptr) {
        return;
    }
    const UCHAR bssIndex = payload[0];
    // An index above 4 is turned away before the port lookup and ends in the same "no port" trace.
    PMP_PORT port = bssIndex <= 4 ? GetPortByBssIndex(adapter, bssIndex) : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: no port of BSS %u", __func__, static_cast<unsigned>(bssIndex));
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "%s: BSS %u, reason %u", __func__, static_cast<unsigned>(bssIndex),
             static_cast<unsigned>(payload[1]));
    if (ReadOnce(adapter->RegistryBlock.TpTestMode) == 1) {
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // BeaconLostTime is in seconds; system time counts in units of 100 ns, so one second is
    // 10,000,000.
    const LONG64 grace = static_cast<LONG64>(adapter->WorkingCfg.BeaconLostTime) * 10000000;
    const LONG64 lastBeacon = static_cast<LONG64>(port->Mlme.Req.SavedBssEntry.LastBeaconTime);
    // The report is ignored while the last beacon is younger than the configured time less the
    // two-second slack. With BeaconLostTime 5, a beacon heard 2 s ago gives 5 - 2 = 3 s, which is
    // above 2 and is ignored; one heard 4 s ago gives 1 s and the loss is accepted.
    if (lastBeacon + grace > now.QuadPart + kBeaconTimeoutSlack) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "beacon time-out within the grace time: ignored");
        return;
    }
    // The connect machine's next pick of a candidate avoids the access point whose beacons were lost.
    port->Mlme.Cntl.BeaconLossMarker = 1;
    adapter->Wake.LinkLossCause = 1;
    if (port->OpMode == PORT_OP_MODE_STATION &&
        (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & kHlkBeaconLossRoam) != 0) {
        // Repeated reports of the same loss must not delete entries or ask for roaming again.
        // Until BeaconLost is cleared, they just refresh the link quality indication.
        if (!ReadOnce(port->Ind.BeaconLost)) {
            port->RoamingNeededCount = 0;
            // Drops the averages to -100 at once, so that the quality indicated below already
            // shows the lost link rather than the last good signal.
            SetPortRssi(port, kLostRssi);
            WriteOnce(port->Ind.BeaconLost, 1);  // the periodic work and the connect task read and clear it
            (void)MlmeUpdatePreferSsidTab(adapter, TRUE, FALSE);
            // An SSID has at most 32 bytes. The clamp keeps the two table deletions from comparing
            // beyond that if the stored length is larger.
            const UCHAR ssidLength = port->CurrentSsidLen <= 32 ? port->CurrentSsidLen : 32;
            if (adapter->ScanTable != nullptr) {
                // The access point is removed from both the scan table and the repository. An
                // entry left in either would still offer the lost access point as a candidate for
                // the roam requested below.
                BssTableDeleteEntryEx(adapter->ScanTable, port->Bssid, port->Channel.PrimaryChannel, port->CurrentSsid,
                                      ssidLength);
            }
            BssRepositTableDeleteEntryEx(adapter, port->Bssid, port->Channel.PrimaryChannel, port->CurrentSsid,
                                         ssidLength);
            adapter->BeaconTimeoutMark = 1;
            adapter->RoamAfterBeaconLoss = 1;
            WdiEventIndicateRoamingNeeded(adapter, port, kRoamReasonBeaconLoss);
            // The count was set to 0 at the start of this block, so it stands at 1 after the first
            // indication.
            ++port->RoamingNeededCount;
        }
        (void)PlatformIndicateLinkQuality(adapter, port->PortNumber);
        return;
    }
    adapter->BeaconTimeoutMark = 1;
    (void)MlmeUpdatePreferSsidTab(adapter, TRUE, FALSE);
    const ULONG portNumber = port->PortNumber;
    (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_LINK_LOSS, &portNumber, sizeof(portNumber));
}

// Handles the firmware's notice that the channel switch countdown has ended. The first notice
// stops the countdown timer and posts the switch command; P2pCsaDone makes each later notice
// refresh the beacon and do nothing more. The event's payload is not read.
VOID ProcessCsaDoneEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    UNREFERENCED_PARAMETER(eventView);
    PMP_PORT go = adapter != nullptr ? MlmeSyncGetPortByType(adapter, WFD_GO) : nullptr;
    if (go == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "%s: no group owner", __func__);
        return;
    }
    if (go->P2pCsaDone == 1) {
        (void)GOUpdateBeaconFrame(adapter, go, 0);
        return;
    }
    go->P2pCsaDone = 1;
    UCHAR cancelled = 0;
    // The handler can run before the port's timers were set up, and a timer must be initialized
    // before it is cancelled. The same test guards the time-out timer below.
    if (go->P2pEcsaChSwitchTimer.Initialized) {
        PlatformCancelTimer(&go->P2pEcsaChSwitchTimer, &cancelled);
    }
    go->EcsaTimeoutRetries = 0;
    if (go->P2pEcsaChSwitchTimeoutTimer.Initialized) {
        // The time-out is cancelled and set again, so its period of 300 runs from this notice and
        // covers the switch command posted next.
        PlatformCancelTimer(&go->P2pEcsaChSwitchTimeoutTimer, &cancelled);
        (void)PlatformSetTimer(go, &go->P2pEcsaChSwitchTimeoutTimer, 300);
    }
    (void)QZEnqueueInternalCmd(adapter, go, P2P_CMD_ECSA_SWITCH, nullptr, 0);
}

// Ends or continues a scan. Byte 0 of the payload is the sequence number of the scan that
// finished, and it is compared with the current request so that the late answer to an earlier scan
// does not complete a newer one.
VOID ProcessScanDoneEvent(PMP_ADAPTER adapter, PUCHAR payload, ULONG payloadLength, UCHAR detailedTrace)
{
    if (adapter == nullptr || payload == nullptr || payloadLength < 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessScanDoneEvent: %u bytes dropped", static_cast<unsigned>(payloadLength));
        return;
    }
    const ULONG scanning = ReadOnce(adapter->PendingScanPort);
    // An index outside the port list means that no port is scanning, and it must not be used to
    // index PortList.
    PMP_PORT port = scanning < MP_MAX_PORTS ? adapter->PortList[scanning] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessScanDoneEvent: no scanning port %u", static_cast<unsigned>(scanning));
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The time and the mark are stored before the sequence check, so a stale answer updates them
    // too.
    port->Mlme.Scan.LastScanDoneTime = static_cast<ULONG64>(now.QuadPart);
    WriteOnce(adapter->ScanDoneSinceRequest, static_cast<UCHAR>(1));
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    const UCHAR sequence = payload[0];
    if (detailedTrace) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "scan done %u (request %u), %u bytes", static_cast<unsigned>(sequence),
                 static_cast<unsigned>(ReadOnce(adapter->Mlme.ScanRequest.ScanSeqNum)), static_cast<unsigned>(payloadLength));
    }
    const bool enhancement = adapter->RegistryBlock.RebootScanEnhancement != 0;
    if (enhancement && scan.RebootScanState == REBOOT_SCAN_SENT) {
        // The one-channel reboot scan is done: the full request goes out again.
        scan.RebootScanState = REBOOT_SCAN_DONE;
        (void)MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE);
        STATE_MACHINE& sync = port->Mlme.SyncMachine;
        if (ReadOnce(sync.CurrState) == SYNC_JOIN ||
            ReadOnce(port->Mlme.CntlMachine.CurrState) == CNTL_WAIT_CONNECT_SCAN) {
            // A machine still in the join state, or a connect waiting for its scan, is put into
            // the scan state before the request is queued, so the message finds the machine in
            // that state when it is taken up.
            WriteOnce(sync.CurrState, SYNC_SCAN);
        }
        (void)MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr);
        return;
    }
    // The state is read once into a local, so the test below and the trace at the end speak of the
    // same value even if the machine moves on meanwhile.
    const ULONG state = ReadOnce(port->Mlme.SyncMachine.CurrState);
    if ((state == SYNC_JOIN || state == SYNC_SCAN) && sequence == ReadOnce(adapter->Mlme.ScanRequest.ScanSeqNum)) {
        const bool p2p = port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT;
        if (enhancement && !p2p) {
            // With a retry threshold of 2, the first two completed scans raise the count to 1 and
            // 2 and ask for a retry. The third finds 2 < 2 false and turns the reboot scan off.
            // Wi-Fi Direct ports take no part in this.
            if (scan.RebootRetryCount < adapter->RegistryBlock.RebootScanRetryThreshold) {
                ++scan.RebootRetryCount;
                scan.RebootScanState = REBOOT_SCAN_RETRY;
            } else {
                scan.RebootScanState = REBOOT_SCAN_OFF;
            }
        }
        MlmeScanTableHold(adapter);  // the count reads the scan table the beacon intake writes
        ScanTblApNumOfCh(adapter);
        // The hold is given up before the scan is reported as done, so MlmeSyncScanDone is not
        // called with it held.
        MlmeScanTableRelease(adapter);
        (void)MlmeSyncScanDone(adapter, port, scan.ScanFindsNoAp == 1 ? static_cast<ULONG>(STATUS_UNSUCCESSFUL) : 0);
        return;
    }
    // The scan results are still worth keeping, so the stale branch refreshes the repository but
    // completes nothing.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessScanDoneEvent: stale scan done %u (request %u, sync state %u)",
             static_cast<unsigned>(sequence), static_cast<unsigned>(ReadOnce(adapter->Mlme.ScanRequest.ScanSeqNum)),
             static_cast<unsigned>(state));
    (void)MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE);
}

// ---- firmware status, statistics and wake events ----------------------------------------------------------------
VOID ProcessLayer0ExtMagicEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // Works in three steps: a first switch finds the bytes the sub-id needs, one check drops a
    // short event, and a second switch stores the data and picks the trace text. Because the check
    // comes between them, the second switch reads payload bytes without testing the length again.
    // A new sub-id that reads the payload therefore needs an entry in both switches.
    ULONG length = 0;
    PUCHAR payload = ViewPayload(eventView, &length);
    const UCHAR subId = eventView[FW_EVENT_VIEW_EXT_ID_OFFSET];
    // The payload bytes each sub-id reads; a shorter event is traced and dropped.
    ULONG needed = 0;
    switch (subId) {
    case 0x2C: needed = 8; break;
    case 0x3C: needed = 12; break;
    case kExtEfuseRead: needed = kEfuseAnswerOffset + sizeof(adapter->UniEvent.EfuseData); break;
    case kExtBfProfile: needed = 1; break;
    case kExtEventEfuseFreeBlock:
        // Bytes 0 and 2 are kept and byte 1 is skipped, so three bytes are needed for two values.
        needed = 3;
        break;
    case kExtRadioStatus: needed = 1; break;
    case kExtBtCtrl: needed = 4 * kBtValues; break;
    case kExtPhyStatus:
        needed = 1;
        // The size depends on the kind in byte 0, which may be read only when there is at least
        // one byte. An empty payload keeps `needed` at 1 and is dropped by the check below.
        if (length >= 1 && payload[0] == 1) {
            needed = PHY_STATUS_RECORD_SMALL;
        } else if (length >= 1 && payload[0] == 4) {
            needed = PHY_STATUS_RECORD_LARGE;
        } else if (length >= 1 && payload[0] == kSrQuery15) {
            needed = kSrAnswerOffset + SR_ANSWER15_SIZE;
        } else if (length >= 1 && payload[0] == kSrQuery18) {
            needed = kSrAnswerOffset + SR_ANSWER18_SIZE;
        }
        break;
    default: break;
    }
    // A sub-id without an entry above needs 0 bytes, passes this check whatever its length, and is
    // traced as not handled.
    if (length < needed) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessLayer0ExtMagicEvent: sub-id 0x%02X of %u bytes dropped (needs %u)",
                 static_cast<unsigned>(subId), static_cast<unsigned>(length), static_cast<unsigned>(needed));
        return;
    }
    PCSTR what = "";
    switch (subId) {
    case 0x00:
        what = "traced";
        break;
    case 0x2C:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "extended event 0x2C: 0x%08X 0x%08X", static_cast<unsigned>(ReadLe32(payload)),
                 static_cast<unsigned>(ReadLe32(payload + 4)));
        what = "traced";
        break;
    case 0x3C:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "extended event 0x3C: 0x%04X 0x%08X 0x%08X",
                 static_cast<unsigned>(ReadLe16(payload)), static_cast<unsigned>(ReadLe32(payload + 4)),
                 static_cast<unsigned>(ReadLe32(payload + 8)));
        what = "traced";
        break;
    case kExtEfuseRead:
        PlatformMoveMemory(adapter->UniEvent.EfuseData, payload + kEfuseAnswerOffset, sizeof(adapter->UniEvent.EfuseData));
        what = "EFUSE answer kept";
        break;
    case kExtPhyIcsRaw:
        what = "PHY raw data";
        break;
    case kExtBfProfile:
        what = payload[0] == BF_PROFILE_SUBTYPE_TAG    ? "beamforming profile tag"
               : payload[0] == BF_PROFILE_SUBTYPE_DATA ? "beamforming profile data"
                                                       : "beamforming profile answer of another kind ignored";
        break;
    case kExtEventEfuseFreeBlock:
        adapter->UniEvent.EfuseStatus[0] = payload[0];
        adapter->UniEvent.EfuseStatus[1] = payload[2];
        what = "EFUSE free blocks kept";
        break;
    case kExtRadioStatus:
        // Runs inside the switch, unlike the other sub-handlers, because it supplies the text for
        // the trace below.
        RadioStatus(adapter, payload[0], &what);
        break;
    case kExtBtCtrl:
        what = "Bluetooth control";
        break;
    case kExtPhyStatus:
        if (payload[0] == 1) {
            // The PHY status records are kept from payload byte 0, kind byte included. The
            // spatial-reuse answers below are copied from kSrAnswerOffset, without the bytes
            // before it.
            PlatformMoveMemory(adapter->Stats.PhyStatusSmall, payload, PHY_STATUS_RECORD_SMALL);
            what = "PHY status record of 20 bytes kept";
        } else if (payload[0] == 4) {
            PlatformMoveMemory(adapter->Stats.PhyStatusLarge, payload, PHY_STATUS_RECORD_LARGE);
            what = "PHY status record of 32 bytes kept";
        } else if (payload[0] == kSrQuery15) {
            // The spatial-reuse answers the private queries 15 and 18 read.
            PlatformMoveMemory(adapter->Ioctl.SrAnswer15, payload + kSrAnswerOffset, SR_ANSWER15_SIZE);
            what = "spatial-reuse answer 15 kept";
        } else if (payload[0] == kSrQuery18) {
            PlatformMoveMemory(adapter->Ioctl.SrAnswer18, payload + kSrAnswerOffset, SR_ANSWER18_SIZE);
            what = "spatial-reuse answer 18 kept";
        } else {
            what = "PHY status record of another kind ignored";
        }
        break;
    default:
        what = "not handled";
        break;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessLayer0ExtMagicEvent: sub-id 0x%02X, %u bytes: %s",
             static_cast<unsigned>(subId), static_cast<unsigned>(length), what);
    // The sub-handlers that trace or send on their own run after the event's trace.
    if (subId == kExtPhyIcsRaw) {
        nicExtEventPhyIcsRawData(adapter, payload, length);
    } else if (subId == kExtBfProfile && payload[0] == BF_PROFILE_SUBTYPE_TAG) {
        ProcessBFProfileTag(adapter, eventView);
    } else if (subId == kExtBfProfile && payload[0] == BF_PROFILE_SUBTYPE_DATA) {
        ProcessBFProfileData(adapter, eventView);
    } else if (subId == kExtBtCtrl) {
        BtControl(adapter, payload);
    }
}

// The entry for callers that hold the switch position without an extended event around it. The
// decision is the one the extended event takes, so both routes share the pending-task rule.
VOID ProcessRadioSwitchPosition(PMP_ADAPTER adapter, UCHAR position)
{
    PCSTR what = "";
    RadioStatus(adapter, position, &what);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "radio status %u: %s", static_cast<unsigned>(position), what);
}

// There is no length here to check: the caller must supply all six words, 24 bytes.
VOID ProcessBtCtrlValues(PMP_ADAPTER adapter, const UCHAR* values) { BtControl(adapter, values); }

// Lets the chip go to sleep when the firmware asks for it. The request is ignored while a port
// needs low latency, while several channels are served, or when low-power mode is not set.
VOID ProcessSleepyInfoEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    UNREFERENCED_PARAMETER(eventView);
    if (IsAnyPortLowLatency(adapter) || __atomic_load_n(&adapter->MccActive, __ATOMIC_ACQUIRE) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessSleepyInfoEvent: ignored (low latency or multi-channel)");
        return;
    }
    if (ReadOnce(adapter->LowPower.LowPowerMode) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessSleepyInfoEvent: the chip is not under low-power ownership");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessSleepyInfoEvent: the chip goes back to the firmware");
    (void)NdisCommonHifPmSetDriverOwn(adapter);
    // The mark is stored between the two ownership calls: the driver first takes the chip, and the
    // mark is already visible when the firmware is given ownership.
    __atomic_store_n(&adapter->FwAskedToSleep, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    (void)NdisCommonHifPmSetFwOwn(adapter, 0);
}

VOID ProcessHifControlEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR payload = CheckedPayload(eventView, 4, DBG_POWER, "ProcessHifControlEvent", &length);
    if (payload == nullptr) {
        return;
    }
    // Byte 3 tells which request the firmware acknowledges: nonzero is the suspend and becomes
    // state 1, zero is the resume and becomes state 4.
    const ULONG state = payload[3] != 0 ? 1 : 4;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessHifControlEvent: firmware acknowledged %s",
             state == 1 ? "suspend" : "resume");
    HalUpdateHifSuspendState(adapter->HifContext, state);
}

VOID ProcesPcieEnteredLinkStateCounterEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR payload = CheckedPayload(eventView, 4, DBG_HIF, "ProcesPcieEnteredLinkStateCounterEvent", &length);
    if (payload == nullptr) {
        return;
    }
    const ULONG code = ReadLe32(payload);
    // Stays 9 when neither pattern matches. It appears in the trace and no counter changes.
    ULONG kind = 9;
    // The test asks that the four pattern bits are set and ignores the others. Example: 0x11110005
    // counts as kind 1 and traces 0x0005. A code with both patterns, such as 0x33330000, is taken
    // by this first branch and counted once.
    if ((code & 0x11110000u) == 0x11110000u) {
        kind = 1;
        __atomic_add_fetch(&adapter->Stats.PcieLinkStateCount[0], 1u, __ATOMIC_RELAXED);
    } else if ((code & 0x22220000u) == 0x22220000u) {
        kind = 2;
        __atomic_add_fetch(&adapter->Stats.PcieLinkStateCount[1], 1u, __ATOMIC_RELAXED);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "ProcesPcieEnteredLinkStateCounterEvent: kind %u, 0x%04X",
             static_cast<unsigned>(kind), static_cast<unsigned>(code & 0xFFFF));
}

// Leaves a trace of the received length; neither the buffer nor the adapter is touched.
VOID ProcessInitEventCmdResult(PMP_ADAPTER adapter, PUCHAR buffer, ULONG receivedLength)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(buffer);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessInitEventCmdResult: %u bytes", static_cast<unsigned>(receivedLength));
}

VOID ProcessFwLogEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    UNREFERENCED_PARAMETER(adapter);
    constexpr ULONG kTextOverhead = 56;  // header (12) and the fields before the text (12), and 32 more
    constexpr ULONG kLogTextMax = 1200;
    constexpr ULONG kLogTextOffset = 12;
    // The USHORT cast lets one comparison catch both ends. A header length of 40 gives 40 - 56,
    // which wraps to 65520 and is dropped as larger than 1200. What passes has a header length of
    // at least 56, so the payload has at least 44 bytes and the fixed fields read below lie inside
    // it.
    const USHORT n = static_cast<USHORT>(ViewHeaderLength(eventView) - kTextOverhead);
    if (n > kLogTextMax) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "ProcessFwLogEvent: %u bytes of log dropped", static_cast<unsigned>(n));
        return;
    }
    ULONG length = 0;
    PUCHAR payload = ViewPayload(eventView, &length);
    const UCHAR kind = payload[2];
    if (kind == 3) {
        // The text lies inside the payload: 12 + n = header length - 44 <= payload length.
        char text[kLogTextMax + 1];
        PlatformMoveMemory(text, payload + kLogTextOffset, n);
        // The firmware's text need not be terminated, so the terminator is searched for within the
        // n copied bytes. An empty text skips the search and gets its terminator in the last
        // branch.
        const void* nul = n != 0 ? std::memchr(text, 0, n) : nullptr;
        if (nul != nullptr) {
            const ULONG at = static_cast<ULONG>(static_cast<const char*>(nul) - text);
            // Drops one line break at the end of the text, since the trace is a line of its own.
            // For "abc\n" the terminator is found at 4 and position 3 is overwritten; the check on
            // `at` keeps an empty string from writing before the buffer.
            if (at > 0 && text[at - 1] == '\n') {
                text[at - 1] = '\0';
            }
        } else if (n != 0) {
            // No terminator among the n bytes: the last character is given up for one. With n at
            // 1200 this writes text[1199].
            text[n - 1] = '\0';
        } else {
            text[0] = '\0';
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ProcessFwLogEvent: %s", text);
    } else if (kind == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ProcessFwLogEvent: index log 0x%04X %u 0x%08X",
                 static_cast<unsigned>(ReadLe16(payload)), static_cast<unsigned>(payload[3]),
                 static_cast<unsigned>(ReadLe32(payload + 4)));
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ProcessFwLogEvent: log of kind %u", static_cast<unsigned>(kind));
    }
}

// Translates the firmware's wake code into the NDIS wake reason that is kept for the later
// indication, and replaces a matched pattern's slot by the id the OS knows it under.
VOID ProcessWoWWakeReasonEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR payload = ViewPayload(eventView, &length);
    if (length < 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "ProcessWoWWakeReasonEvent: no wake reason");
        return;
    }
    const UCHAR code = payload[0];
    (void)WriteSystemEventLog(adapter, kWakeReasonLogId, 0, &code, 1);
    // Starts from the stored reason, so a code missing from the switch leaves WakeReason as it
    // was.
    ULONG reason = adapter->Wake.WakeReason;
    BOOLEAN pattern = FALSE;
    switch (code) {
    case 0: reason = kWakePacket; break;
    case 1:
    case 15:
    case 16:
        reason = kWakePacket;
        pattern = TRUE;
        break;
    case 3: reason = kWakeGtkHandshakeError; break;
    case 8: reason = kWakeMediaDisconnect; break;
    case 13: reason = kWakeApAssociationLost; break;
    case 21: reason = kWakeNloDiscovery; break;
    default: break;
    }
    adapter->Wake.WakeReason = reason;
    if (pattern) {
        // WakePatternIndex changes its meaning here. On entry it is a slot in WowPatterns,
        // afterwards the OS's pattern id. An index out of range or an unused slot leaves the value
        // alone.
        const ULONG index = adapter->Wake.WakePatternIndex;
        if (index < WOW_PATTERN_SLOTS && adapter->Wake.WowPatterns[index].InUse) {
            adapter->Wake.WakePatternIndex = adapter->Wake.WowPatterns[index].OsPatternId;
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessWoWWakeReasonEvent: code %u, wake reason 0x%X, pattern %u",
             static_cast<unsigned>(code), static_cast<unsigned>(adapter->Wake.WakeReason),
             static_cast<unsigned>(adapter->Wake.WakePatternIndex));
}

// Handles events that themselves mean the link was lost while asleep: it sets the wake reason,
// clears the pattern and packet details, which do not apply to such a wake, and posts a link loss.
VOID ProcessWowEvent(PMP_ADAPTER adapter, UCHAR eventId)
{
    switch (eventId) {
    case 0x1B: adapter->Wake.WakeReason = kWakeMediaDisconnect; break;
    case 0x71: adapter->Wake.WakeReason = kWakeApAssociationLost; break;
    case 0x72: adapter->Wake.WakeReason = kWakeGtkHandshakeError; break;
    default: break;
    }
    adapter->Wake.WakePatternIndex = 0;
    adapter->Wake.WakePacketWord = 0;
    adapter->Wake.PendingWakeIndication = 1;
    adapter->Wake.LinkLossCause = 1;
    // The event id is all this handler is given, so the link loss is always posted for port 0.
    const ULONG portIndex = 0;
    const NTSTATUS status =
        QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_LINK_LOSS, &portIndex, sizeof(portIndex));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ProcessWowEvent: event 0x%02X, wake reason 0x%X, link loss posted: 0x%08X",
             static_cast<unsigned>(eventId), static_cast<unsigned>(adapter->Wake.WakeReason), static_cast<unsigned>(status));
}

VOID ProcessStaStatisticsEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // A chip with its own operation in HalOps replaces the common record entirely; the two forms
    // are never both run for one event.
    const BOOLEAN own = static_cast<BOOLEAN>(adapter->HalOps.ProcessStaStatistics != nullptr);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessStaStatisticsEvent: %s", own ? "the chip's operation" : "common record");
    if (own) {
        // The chip's operation takes the event header: its length and the payload behind it.
        adapter->HalOps.ProcessStaStatistics(adapter, eventView + FW_EVENT_VIEW_HEADER_OFFSET);
    } else {
        ProcessStaStatisticsOri(adapter, eventView);
    }
}

VOID ProcessStaStatisticsOri(PMP_ADAPTER adapter, PUCHAR eventView)
{
    const ULONG headerLength = ViewHeaderLength(eventView);
    // The record has a fixed layout, so the length must match exactly. A longer event is dropped
    // like a shorter one, because its fields could lie at other offsets.
    if (headerLength != kStatHeaderLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessStaStatisticsOri: %u payload bytes dropped (expected %u)",
                 static_cast<unsigned>(headerLength > FW_EVENT_HEADER_LENGTH ? headerLength - FW_EVENT_HEADER_LENGTH : 0),
                 static_cast<unsigned>(STA_STAT_ORI_PAYLOAD_SIZE));
        return;
    }
    ULONG length = 0;
    const UCHAR* p = ViewPayload(eventView, &length);
    STA_STAT_ORI_RECORD* record = &adapter->Stats.StaStatOri;
    // Bit 0 of the word at payload byte 4 says whether the event carries new counters. When it is
    // clear, the kept fields and the running counters stay as they are, but the ratios below are
    // still computed.
    const BOOLEAN valid = static_cast<BOOLEAN>((ReadLe32(p + 4) & 1) != 0);
    if (valid) {
        for (const HandlersStatField& field : kStatFields) {
            PlatformMoveMemory(record->Fields + field.Offset, p + field.Offset, field.Length);
        }
        const ULONG divisor = ReadLe32(p + 0x1C);
        // The word at 0x28 is scaled by 32 / 1000 and divided by the word at 0x1C. Example:
        // 1,000,000 and a divisor of 100 give 32,000,000 / 1000 / 100 = 320. The product is formed
        // in 64 bits because a 32-bit word times 32 can overflow, and a zero divisor gives 0.
        record->AirTime = divisor == 0 ? 0 : static_cast<ULONG>(static_cast<ULONG64>(ReadLe32(p + 0x28)) * 32 / 1000 / divisor);
    }
    for (ULONG b = 0; b < 2; ++b) {
        STA_STAT_BAND* band = &record->Band[b];
        const UCHAR* block = p + kStatBandArea + b * STA_STAT_ORI_BAND_BLOCK_SIZE;
        if (valid) {
            for (ULONG c = 0; c < 5; ++c) {
                band->Running32[c] += ReadLe32(block + 4 * c);
            }
            for (ULONG c = 0; c < 8; ++c) {
                // Each band block holds five 32-bit counters followed by eight 16-bit ones, so the
                // second group starts at byte 20.
                band->Running16[c] += ReadLe16(block + 20 + 2 * c);
            }
        }
        for (ULONG c = 0; c < 5; ++c) {
            band->Totals[c] += band->Running32[c];
        }
        for (ULONG c = 0; c < 3; ++c) {
            band->Last[c] = band->Running32[c];
        }
        band->TotalRatio = HandlersRatio(band->Totals[1], band->Totals[0]);
        // TotalRatio is taken from the accumulated totals, EventRatio from the two counts in this
        // event alone, so the latter shows the current state of the link.
        band->EventRatio = HandlersRatio(ReadLe32(block + 4), ReadLe32(block));
        // The reset comes after the ratios are computed, otherwise they would be filled in again.
        // The request is read here but not cleared, so the reset repeats with each event while it
        // stays set.
        if (adapter->Stats.StaInfoResetRequested != 0) {
            RtlZeroMemory(band->Totals, sizeof(band->Totals));
            RtlZeroMemory(band->Last, sizeof(band->Last));
            band->TotalRatio = 0;
            band->EventRatio = 0;
        }
    }
    if (adapter->Stats.StaInfoResetRequested != 0) {
        RtlZeroMemory(record->Fields + 0x2C, 8);  // transmit total and failure counts
        RtlZeroMemory(record->Fields + 0x88, 8);
        record->Fields[0x12] = 0;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessStaStatisticsOri: %s, transmitted %u, failed %u",
             valid ? "counters taken" : "no new counters", static_cast<unsigned>(ReadLe32(record->Fields + 0x2C)),
             static_cast<unsigned>(ReadLe32(record->Fields + 0x30)));
}

VOID ProcessWlanInfo(PMP_ADAPTER adapter, PUCHAR eventView)
{
    const ULONG headerLength = ViewHeaderLength(eventView);
    // The whole record is copied in one piece, so just the exact size is accepted; a shorter event
    // would leave part of the copy without event data.
    if (headerLength != WLAN_INFO_RECORD_SIZE + FW_EVENT_HEADER_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessWlanInfo: header length %u dropped (expected %u)",
                 static_cast<unsigned>(headerLength), static_cast<unsigned>(WLAN_INFO_RECORD_SIZE + FW_EVENT_HEADER_LENGTH));
        return;
    }
    PlatformMoveMemory(adapter->Stats.WlanInfo, eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET, WLAN_INFO_RECORD_SIZE);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessWlanInfo: record kept");
}

// ---- legacy firmware events of the core: block-ack agreements, keys, age-out, channel time -------------------
namespace {

constexpr ULONG kOlderChipTxBaRegister = 0x82061000;
constexpr ULONG kOlderChipTxBaControl = 0x8206100C;
constexpr ULONG kOlderChipRxBaRegister = 0x820F7000;
constexpr USHORT kBaQuirkTimeout = 5000;

// The station entry of the event's station-record index and its port; none (traced under the
// handler's name) when either is missing.
PMAC_TABLE_ENTRY EntryOfStaRec(PMP_ADAPTER adapter, UCHAR staRecIdx, PMP_PORT* port)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedStaRecIdx(adapter, staRecIdx);
    *port = entry != nullptr ? entry->OwnerPort : nullptr;
    // Returns the entry only together with its port. A caller that has tested the entry for null
    // may therefore use the port without a test of its own.
    return *port != nullptr ? entry : nullptr;
}

// Takes a peer's block-ack request in either form, works out TID, buffer size and start sequence,
// and enters the agreement in the reorder table. The extended form adds a word at byte 8 that
// enlarges the buffer size, hence ten bytes instead of eight.
void RxAddBA(PMP_ADAPTER adapter, PUCHAR eventView, BOOLEAN extended, PCSTR name)
{
    ULONG length = 0;
    PUCHAR p = CheckedPayload(eventView, extended ? 10 : 8, DBG_CMD, name, &length);
    if (p == nullptr) {
        return;
    }
    PMP_PORT port = nullptr;
    PMAC_TABLE_ENTRY entry = EntryOfStaRec(adapter, p[0], &port);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: no station for record %u", name, static_cast<unsigned>(p[0]));
        return;
    }
    const USHORT parameters = ReadLe16(p + 2);
    const USHORT timeout = ReadLe16(p + 4);
    // The low four bits of the sequence control field are the fragment number. Example: 0x1230
    // gives sequence number 0x123.
    const USHORT startSequence = static_cast<USHORT>(ReadLe16(p + 6) >> 4);
    // The 802.11 block-ack parameter field: bit 1 is the immediate policy, bits 2 to 5 the TID,
    // bits 6 to 15 the buffer size. Example: 0x1012 gives an immediate agreement for TID 4 with 64
    // buffers.
    ULONG bufferSize = (parameters >> 6) & 0x3FF;
    if (extended) {
        // Ten bits hold at most 1023, so larger buffers need the extension word, which counts in
        // steps of 1024. A size field of 0 with an extension of 1 gives 1024.
        bufferSize += 1024u * ReadLe16(p + 8);
    }
    const UCHAR tid = static_cast<UCHAR>((parameters >> 2) & 0xF);
    const BOOLEAN immediate = static_cast<BOOLEAN>((parameters & 0x2) != 0);
    const ULONG limit = port->BaWindowLimit & 0xFF;
    // The window capped to the port's limit serves the test below and the trace;
    // BATableInsertEntry is given the requested buffer size.
    const ULONG window = bufferSize < limit ? bufferSize : limit;
    // Marks the station and the port when an immediate agreement comes with a zero window and a
    // timeout of exactly 5000. All three must hold, so an ordinary request does not set the mark.
    if (window == 0 && timeout == kBaQuirkTimeout && immediate) {
        adapter->MacBaQuirk[entry->WlanIdx % MAC_TABLE_POOL_SIZE] = 1;
        port->BaQuirk = 1;
    }
    // The reorder position is the sequence number before the first expected frame. Sequence
    // numbers have 12 bits, so the one before 0 is 4095; a start of 1 gives 0.
    const USHORT reorderStart = startSequence == 0 ? 4095 : static_cast<USHORT>(startSequence - 1);
    adapter->MacReorderStart[entry->WlanIdx % MAC_TABLE_POOL_SIZE] = reorderStart;
    if (QzCmdChipGroup(adapter) == FW_CHIP_GROUP_OLDER) {
        ULONG value = 0;
        // The write depends on a successful read. After a failed read, `value` would still be 0
        // and writing it back would clear the register's other bits.
        if (NT_SUCCESS(HifIoRead32(adapter, kOlderChipRxBaRegister, &value))) {
            (void)HifIoWrite32(adapter, kOlderChipRxBaRegister, value | (1u << 16));
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "%s: WLAN %u TID %u buffer %u window %u reorder start %u", name,
             static_cast<unsigned>(entry->WlanIdx), static_cast<unsigned>(tid), static_cast<unsigned>(bufferSize),
             static_cast<unsigned>(window), static_cast<unsigned>(reorderStart));
    BATableInsertEntry(adapter, port, entry->WlanIdx, timeout, reorderStart, tid, static_cast<USHORT>(bufferSize), 0, 1);
}

}  // namespace

// Checks the status in byte 1 and traces the result; nothing in the adapter changes.
VOID ProcessNLOEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    UNREFERENCED_PARAMETER(adapter);
    ULONG length = 0;
    PUCHAR p = ViewPayload(eventView, &length);
    if (length < 2) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessNLOEvent: %u bytes dropped", static_cast<unsigned>(length));
    } else if (p[1] != 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessNLOEvent: status %u", static_cast<unsigned>(p[1]));
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessNLOEvent: normal");
    }
}

// Marks a TID of a station as aggregating once the transmit agreement stands, which lets the
// transmit paths use it. Chips of the older generation also have registers to set when byte 3 is
// nonzero.
VOID ProcessTxAddBA(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = CheckedPayload(eventView, 4, DBG_CMD, "ProcessTxAddBA", &length);
    if (p == nullptr) {
        return;
    }
    PMP_PORT port = nullptr;
    PMAC_TABLE_ENTRY found = EntryOfStaRec(adapter, p[0], &port);
    // The station found by record index is looked up once more through its port by WLAN index.
    // Both lookups must succeed before the entry is marked.
    PMAC_TABLE_ENTRY entry = found != nullptr ? MlmeSyncMacTabMatchedWlanIdx(port, found->WlanIdx) : nullptr;
    const UCHAR tid = p[1];
    // The TID comes from the event and indexes TxAggregation, so it is checked against the array's
    // size first.
    if (entry == nullptr || tid >= MAC_ENTRY_TIDS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessTxAddBA: record %u TID %u has no agreement to mark",
                 static_cast<unsigned>(p[0]), static_cast<unsigned>(tid));
        return;
    }
    WriteOnce(entry->TxAggregation[tid], 1);  // the transmit paths read it as they build descriptors
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER && p[3] != 0) {
        (void)HifIoWrite32(adapter, kOlderChipTxBaRegister, 1);
        ULONG value = 0;
        if (NT_SUCCESS(HifIoRead32(adapter, kOlderChipTxBaControl, &value))) {
            (void)HifIoWrite32(adapter, kOlderChipTxBaControl, value | 0x80);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessTxAddBA: WLAN %u TID %u agreed", static_cast<unsigned>(entry->WlanIdx),
             static_cast<unsigned>(tid));
}

VOID ProcessRxAddBA(PMP_ADAPTER adapter, PUCHAR eventView)
{
    // The chip group decides the event's form, as the two forms differ in length and nothing in
    // the payload is tested to tell them apart.
    if (QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "ProcessRxAddBA: extended form");
        ProcessRxAddBAExtended(adapter, eventView);
        return;
    }
    RxAddBA(adapter, eventView, FALSE, "ProcessRxAddBA");
}

VOID ProcessRxAddBAExtended(PMP_ADAPTER adapter, PUCHAR eventView) { RxAddBA(adapter, eventView, TRUE, __func__); }

VOID ProcessRxDelBA(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = CheckedPayload(eventView, 2, DBG_CMD, "ProcessRxDelBA", &length);
    if (p == nullptr) {
        return;
    }
    PMP_PORT port = nullptr;
    PMAC_TABLE_ENTRY entry = EntryOfStaRec(adapter, p[0], &port);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessRxDelBA: no station for record %u", static_cast<unsigned>(p[0]));
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessRxDelBA: WLAN %u TID %u", static_cast<unsigned>(entry->WlanIdx),
             static_cast<unsigned>(p[1]));
    // The TID and the WLAN index together name the agreement to remove; a station's other
    // agreements stay.
    BATableTearRECEntry(adapter, port, p[1], entry->WlanIdx, 0);
}

VOID ProcessAPClientAgeout(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = ViewPayload(eventView, &length);
    PMP_PORT port = nullptr;
    PMAC_TABLE_ENTRY entry = length >= 1 ? EntryOfStaRec(adapter, p[0], &port) : nullptr;
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessAPClientAgeout: no station (%u bytes)", static_cast<unsigned>(length));
        return;
    }
    // Traced before the request, because the age-out removes the station and its entry must not be
    // read afterwards.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_AP, "ProcessAPClientAgeout: WLAN %u ages out", static_cast<unsigned>(entry->WlanIdx));
    ApAgeoutPeerRequest(adapter, entry);
}

// Marks the station's key as installed in the chip. Byte 0 names the BSS; the station is then
// found by the port's role rather than by the address in bytes 2 to 7, which goes to the trace
// alone.
VOID ProcessAddKeyDone(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = ViewPayload(eventView, &length);
    PMP_PORT port = length >= 8 ? GetPortByBssIndex(adapter, p[0]) : nullptr;
    PMAC_TABLE_ENTRY entry = port != nullptr ? MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port)) : nullptr;
    if (entry == nullptr) {
        // Reached for a short event as well, so byte 0 is read only if it exists; 0xFF stands for
        // a missing BSS index.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessAddKeyDone: no port or station of BSS %u (%u bytes)",
                 static_cast<unsigned>(length >= 1 ? p[0] : 0xFF), static_cast<unsigned>(length));
        return;
    }
    entry->KeyReady = 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessAddKeyDone: BSS %u WLAN %u, %02X %02X %02X %02X %02X %02X",
             static_cast<unsigned>(p[0]), static_cast<unsigned>(entry->WlanIdx), p[2], p[3], p[4], p[5], p[6], p[7]);
}

// Records the channel time the firmware has granted to a BSS, answers a request that was waiting
// for it, and sends the action frame that was held back until the channel was available.
VOID ProcessChPrivilegeEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    ULONG length = 0;
    PUCHAR p = CheckedPayload(eventView, 11, DBG_CMD, "ProcessChPrivilegeEvent", &length);
    if (p == nullptr) {
        return;
    }
    const UCHAR bssIndex = p[0];
    PMP_PORT port = GetPortByBssIndex(adapter, bssIndex);
    PBSS_INDEX_SLOT slot = GetActiveBssIndexSlot(adapter, bssIndex);
    if (port == nullptr || slot == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ProcessChPrivilegeEvent: no port or slot for BSS %u",
                 static_cast<unsigned>(bssIndex));
        return;
    }
    // The flag marks a request waiting for its grant. It is cleared before the command is posted,
    // so a repeated event does not post the command a second time.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_CH_PRIVILEGE)) {
        AdapterClearFlag(adapter, ADAPTER_FLAG_CH_PRIVILEGE, __func__);
        if (adapter->DiscoveryPrivilege != 0) {
            (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_PRIVILEGE_EVENT, nullptr, 0);
        }
    }
    const UCHAR channel = p[3];
    adapter->CurrentChannelRecord[0] = channel;
    adapter->CurrentChannelRecord[1] = 1;
    adapter->CurrentChannelRecord[2] = channel;
    adapter->CurrentChannelRecord[3] = bssIndex;
    adapter->CurrentChannelRecord[4] = p[5];
    adapter->ChGrantBssIndex = bssIndex;
    adapter->ChGrantToken = p[1];
    // The modulo keeps an index from the event inside the slot array.
    adapter->BssSlotGrantValue[bssIndex % BSS_INDEX_SLOT_COUNT] = p[10];
    // The grant is held until it is released (the next request or a release gives it back first).
    QzCmdChPrivilegeRecordGrant(adapter, bssIndex, channel, p[5]);
    // Read before the trace and used again after it, so what the trace says about the pending
    // frame matches what is done.
    const BOOLEAN pending = static_cast<BOOLEAN>(port->PendingActionFrame != 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessChPrivilegeEvent: BSS %u token %u channel %u band %u%s",
             static_cast<unsigned>(bssIndex), static_cast<unsigned>(p[1]), static_cast<unsigned>(channel),
             static_cast<unsigned>(p[5]), pending ? ", pending action frame posted" : "");
    if (pending) {
        // The body is taken in one exchange: a reset of the port releases it the same way.
        const ULONG bodyLength = port->PendingActionLength;
        PVOID body = InterlockedExchangePointer(&port->PendingActionBody, nullptr);
        port->PendingActionFrame = 0;
        port->PendingActionLength = 0;
        // A null body means that a port reset took it first. The pending fields are already
        // cleared by then and nothing is sent.
        if (body != nullptr) {
            (void)MlmeEnqueue(adapter, port, MLME_ACTION_STATE_MACHINE, ACTION_MSG_SEND, bodyLength, body);
            // The exchange made this handler the body's owner, so it frees the body whether or not
            // the message could be queued.
            MlmeFreeMemory(adapter, body);
        }
    }
}
