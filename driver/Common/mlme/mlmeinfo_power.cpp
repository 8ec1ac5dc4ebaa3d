// Power save of the station: the OS's power-management level, the control tool's override, and the end of
// the keep-active period that follows a link up.
#include "Common/mlme/mlmeinfo.h"

#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/recv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Tested against the Flags of the adapter's P2pBlock when the keep-active period ends.
constexpr ULONG kP2pKeepAwake = 0x10;  // Wi-Fi Direct control flag: keep the station awake

// Records the level in force. While SaveLock is set, SavedMode keeps its earlier value and only
// CurrentMode follows.
void SetModes(PMP_ADAPTER adapter, ULONG mode)
{
    MLME_PS_ADAPTER_BLOCK& ps = adapter->Ps;
    if (ps.SaveLock == 0) {
        ps.SavedMode = mode;
    }
    ps.CurrentMode = mode;
}

}  // namespace

// Turns an OS level into the stored mode and a firmware power command. The tool's override is
// applied first, so the switch sees the effective level; the result is that of the power command,
// or success where none is sent.
NTSTATUS MlmeInfoPnpSetPowerMgmtMode(PMP_ADAPTER adapter, PMP_PORT port, ULONG mode)
{
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "MlmeInfoPnpSetPowerMgmtMode: no port for level %u", static_cast<unsigned>(mode));
        return STATUS_INVALID_PARAMETER;
    }
    MLME_PS_ADAPTER_BLOCK& ps = adapter->Ps;
    if (ps.OverrideOn != 0) {
        // Override 1 turns even a request for level 0 into level 8, while a value above 2 leaves
        // the OS level as it came.
        switch (ps.OverrideValue) {
        case 0: mode = MLME_PS_LEVEL_NONE; break;
        case 1:
        case 2: mode = MLME_PS_LEVEL_MEDIUM; break;
        default: break;
        }
        if (adapter->PortList[0] != nullptr) {
            // An overridden level goes to the first port, whichever port the request named.
            port = adapter->PortList[0];
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "power save overridden: level %u", static_cast<unsigned>(mode));
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Set ahead of the command, so the flag records the OS request even when the command fails.
    SetBitsOnce(port->ConnectionFlags, PORT_STATUS_OS_POWER_MODE);
    switch (mode) {
    case MLME_PS_LEVEL_NONE:
        (void)MlmeSetPsmBit(adapter, 0);
        // The modes are stored before the firmware is asked and are not rolled back if it refuses;
        // the caller learns of that from the status.
        SetModes(adapter, mode);
        status = QzCmdSetPowerCtrl(adapter, port, MLME_FW_PS_ACTIVE);
        break;
    case MLME_PS_LEVEL_MEDIUM:
    case MLME_PS_LEVEL_MAX:
        // Levels 8 and 16 lead to the same firmware mode and differ only in the level that is
        // stored.
        SetModes(adapter, mode);
        // The listen interval every later association request and station record carries.
        adapter->Mlme.ListenInterval = MLME_PS_LISTEN_INTERVAL;
        status = QzCmdSetPowerCtrl(adapter, port, MLME_FW_PS_FAST);
        break;
    default:
        (void)MlmeSetPsmBit(adapter, 0);
        // An unlisted level is stored as given and no power command is sent, so status stays at
        // success.
        SetModes(adapter, mode);
        break;
    }
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "power save level %u: power control 0x%08X", static_cast<unsigned>(mode),
                 static_cast<unsigned>(status));
    }
    return status;
}

// Puts the port into firmware power save once the period after link up is over, unless something
// still needs the station awake. The stored modes are not touched here.
VOID MlmeInfoKeepActivePwrPeriodDone(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    const bool station = port->OpMode == PORT_OP_MODE_STATION;
    if (station && (ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0) {
        // Either reason suffices: a low-latency port anywhere on the adapter or the Wi-Fi Direct
        // flag. P2pBlock can be null, so it is tested before its flags are read.
        if (IsAnyPortLowLatency(adapter) != 0 ||
            (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & kP2pKeepAwake) != 0)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "keep-active period done: the station stays awake");
            return;
        }
    }
    // The command goes out if power save is enabled for a station port, or if a nonzero level is
    // in force. With CurrentMode 8 it is sent even when PsEnable is 0.
    if (!(station && adapter->RegistryBlock.PsEnable != 0) && adapter->Ps.CurrentMode == 0) {
        return;
    }
    const NTSTATUS status = QzCmdSetPowerCtrl(adapter, port, MLME_FW_PS_FAST);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "keep-active period done: power control 0x%08X", static_cast<unsigned>(status));
    }
}

// Timer entry to the routine above. The timer may expire while the adapter is going down, so the
// halt and removal flags are tested before any work is done.
VOID MlmeInfoKeepActivePwrTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    MlmeInfoKeepActivePwrPeriodDone(port->Adapter, port);
}
