// The OS's set-radio-state and change-operation-mode tasks, the operation mode of a port, the OS's
// power-save mode for a station, and the action-frame dialog tokens.
#include <cstring>

#include "Common/cnm.h"
#include "Common/common.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_bss.h"
#include "Common/recv.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wdisend.h"
#include "platform/wdi/wditask.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Two task entry points look up the port behind a request, check the parameters, run a worker that
// changes the port and adapter, and then send the task's completion indication before completing
// the request itself. The mode worker rewrites the port's type, role and SSID state and the P2P
// block's shared role pointers. The power-save function later reads that port type and operation
// mode to decide which port, if any, gets the requested mode. The dialog tokens are a separate
// per-port counter in the connect configuration.
constexpr ULONG kPowerModeMax = 24;
constexpr ULONG kP2pConcurrencyFlag = 0x10;
constexpr ULONG kCertRegP2pTest = 0x1;
constexpr ULONG kRoleCodeGo = 2;
constexpr ULONG kRoleCodeDevice = 3;
// Driver codes that the change-operation-mode task accepts, in the numbering of the switch in
// NdisWdiSetCurrentOperationMode. A new case there also needs an entry here, or the task refuses
// the mode before the switch is reached.
const ULONG kDriverOpModes[] = {2, 4, 1, 8, 16, 32};

bool RadioAtDispatch() { return KeGetCurrentIrql() >= DISPATCH_LEVEL; }

bool RadioLinkUp(PMP_PORT port) { return (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0; }

// Applies a power-save mode at once, or through the control thread from dispatch level.
void ApplyPowerMode(PMP_ADAPTER adapter, PMP_PORT port, ULONG mode)
{
    // Results are dropped on both paths, so the caller reports success whether the mode was
    // applied, queued or refused. From dispatch level the mode may not be in effect yet when this
    // returns.
    if (RadioAtDispatch()) {
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_POWER_MGMT_MODE, &mode, sizeof(mode));
        return;
    }
    (void)MlmeInfoPnpSetPowerMgmtMode(adapter, port, mode);
}

void StartTimers(PMP_PORT port)
{
    // A timer the port has not initialized is skipped here and in CancelTimers, so both work on a
    // port that is only partly set up.
    if (port->MlmePeriodicTimer.Initialized) {
        (void)PlatformSetTimer(port, &port->MlmePeriodicTimer, 100);
    }
    if (port->TxHangTimer.Initialized) {
        (void)PlatformSetTimer(port, &port->TxHangTimer, 1000);
    }
}

void CancelTimers(PMP_PORT port)
{
    // The cancel calls need somewhere to store their result; nobody reads it.
    UCHAR cancelled = 0;
    if (port->MlmePeriodicTimer.Initialized) {
        PlatformCancelTimer(&port->MlmePeriodicTimer, &cancelled);
    }
    if (port->TxHangTimer.Initialized) {
        PlatformCancelTimer(&port->TxHangTimer, &cancelled);
    }
}

// Binds the port to a firmware BSS slot and activates its network when the firmware does not run it.
void BindAndActivate(PMP_ADAPTER adapter, PMP_PORT port, UCHAR deviceFlag)
{
    (void)cnmInitAndGetBssIndexForPort(adapter, port, 1, deviceFlag);
    // Must follow the bind above, because the activation command is sent for the BSS index that
    // the port holds at this point.
    if (port->NetworkActivation[0] == 0) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
    }
}

// The port's own station entry takes an entry type.
void SetOwnEntryType(PMP_PORT port, ULONG type)
{
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedPort(port, MAC_ENTRY_KIND_OWN_BSS);
    // Without an own entry nothing is stored, and the type is not remembered for an entry created
    // later.
    if (own != nullptr) {
        own->EntryType = type;
    }
}

// Gives an access-point or group-owner port a blank start: both forms of the desired SSID are
// emptied, and the port's own MAC address becomes its BSSID, since such a port is the BSS and does
// not join one.
void ClearSsidSetBssid(PMP_PORT port)
{
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    std::memset(cfg.DesiredSsid, 0, sizeof(cfg.DesiredSsid));
    cfg.DesiredSsidLength = 0;
    std::memset(&cfg.DesiredSsidRecord, 0, sizeof(cfg.DesiredSsidRecord));
    port->P2pSsidLen = 0;
    WriteOnce(port->Mlme.ApStarted, 0);  // no SSID, no access point until the OS gives one
    std::memcpy(port->Bssid, port->MacAddress, MAC_ADDR_LEN);
}

}  // namespace

// ================================================================================================
// the set-radio-state task
// ================================================================================================
NTSTATUS NdisWdiTaskSetRadioStateSanity(PMP_ADAPTER adapter, PMP_PORT port, WIFIREQUEST request, PBOOLEAN skip,
                                        UCHAR radioOn)
{
    UNREFERENCED_PARAMETER(request);
    UNREFERENCED_PARAMETER(radioOn);
    *skip = FALSE;
    // An access-point port refuses the task with an error, while a switched-off hardware radio
    // below skips the work but still reports success to the OS.
    if (port->OpMode == PORT_OP_MODE_AP) {
        *skip = TRUE;
        return STATUS_NOT_SUPPORTED;
    }
    if (adapter->RadioState.HardwareRadioState == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "radio state: the hardware radio is off, nothing changes");
        *skip = TRUE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiTaskSetRadioState(PMP_ADAPTER adapter, PMP_PORT port, WIFIREQUEST request, UCHAR radioOn)
{
    UNREFERENCED_PARAMETER(request);
    REGISTRY_RADIO_STATE& radio = adapter->RadioState;
    if (radioOn) {
        radio.SoftwareRadioState = 1;
        // The effective state needs both switches: software on with hardware 1 gives 1, with
        // hardware 0 it stays 0. Switching off below clears it whatever the hardware says.
        radio.RadioOn = radio.HardwareRadioState;
        MlmeRadioOn(adapter, port);
        StartTimers(port);
    } else {
        radio.SoftwareRadioState = 0;
        radio.RadioOn = 0;
        // A scan still running is ended first: the OS gets a failure status for it before the
        // radio goes down.
        if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
            XmitKickPortTx(adapter, port);
            adapter->Mlme.Scan.OsScan = 0;
            // Read once, so that the range check and the array index use the same value. An index
            // of MP_MAX_PORTS or more means no port, and the scan status then goes out on the port
            // of this request.
            const ULONG scanning = ReadOnce(adapter->PendingScanPort);
            PMP_PORT scanPort = scanning < MP_MAX_PORTS ? adapter->PortList[scanning] : nullptr;
            PlatformIndicateScanStatus(adapter, scanPort != nullptr ? scanPort : port,
                                       static_cast<ULONG>(NDIS_STATUS_UNSUPPORTED_MEDIA), 1, 1);
        }
        MlmeRadioOff(adapter, port);
        CancelTimers(port);
    }
    // Runs after both branches have settled the radio fields. A failed registry write does not
    // fail the task.
    PlatformIndicateCurrentRadioState(adapter, 0, -1);
    (void)Ndis6CommonSetRegistry(adapter, REGISTRY_WRITE_RADIO);
    return STATUS_SUCCESS;
}

NTSTATUS WdiTaskSetRadioState(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_SET_RADIO_STATE_PARAMETERS*>(parameters);
    // Both early exits complete the request without a radio-state indication.
    if (port == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return STATUS_UNSUCCESSFUL;
    }
    if (p == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return NDIS_STATUS_INVALID_DATA;
    }
    BOOLEAN skip = FALSE;
    const UCHAR radioOn = NdisWdiRadioStateIsOn(p);
    // When the check sets skip, its own status is what the OS sees, in the indication and as the
    // return value.
    NTSTATUS status = NdisWdiTaskSetRadioStateSanity(adapter, port, request, &skip, radioOn);
    if (!skip) {
        status = NdisWdiTaskSetRadioState(adapter, port, request, radioOn);
    }
    UINT inputLength = 0;
    const auto* buffer = static_cast<const UCHAR*>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
    // The port id is the first two bytes of the message header, low byte first: bytes 0x02 0x01
    // give 0x0102, or 258. A missing buffer, or one shorter than the header, falls back to the
    // port's own number.
    const USHORT portId = buffer != nullptr && inputLength >= WDI_MESSAGE_HEADER_SIZE
                              ? static_cast<USHORT>(buffer[0] | (buffer[1] << 8))
                              : static_cast<USHORT>(port->PortNumber);
    // The completion goes out before the request itself completes.
    WdiEventSetRadioState(adapter, portId, 1, status);
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

// ================================================================================================
// the change-operation-mode task
// ================================================================================================
NTSTATUS NdisWdiSetCurrentOperationMode(PMP_ADAPTER adapter, PMP_PORT port, ULONG wdiOperationMode)
{
    const ULONG code = NdisWdiGetQzlOpModeValue(adapter, wdiOperationMode);
    port->OpModeCode = code;
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // This tests the OS's value, not the translated code. The role code stored here is replaced
    // again by the cases 8, 16 and 32 below, but the secondary mode stays.
    if (wdiOperationMode > 8) {
        cfg.SecondaryOpMode = code;
        cfg.RoleCode = code;
    }
    // May be null; each use below checks it, and the port still changes its mode without it.
    PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    switch (code) {
    case 1:
        WriteOnce(port->PortType, EXTAP);
        WriteOnce(port->OpMode, PORT_OP_MODE_SOFT_AP);
        port->Cfg.RxCheckDupFrame = 0;  // an access point delivers its stations' repeated frames
        ClearSsidSetBssid(port);
        break;
    case 4:
        // The network monitor keeps the port as it is.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "port %u: network monitor", static_cast<unsigned>(port->PortNumber));
        break;
    case 2:
        // Going back to station gives up the group-owner and client slots, but only those that
        // point to this port, so another port keeps its role.
        if (adapter->TlvContext.PeerVersion > NDIS_VERSION_629 && p2p != nullptr) {
            if (p2p->GoPort == port) {
                p2p->GoPort = nullptr;
            }
            if (p2p->ClientPort == port) {
                p2p->ClientPort = nullptr;
            }
        }
        port->Mlme.Req.DesiredBssType = kBssInfrastructure;
        WriteOnce(port->PortType, EXTSTA);
        // The port type changes in any case, but the operation mode is left alone on an
        // access-point port or while the adapter runs as group owner.
        if (port->OpMode != PORT_OP_MODE_AP && adapter->OpMode != ADAPTER_OP_MODE_GO) {
            WriteOnce(port->OpMode, PORT_OP_MODE_STATION);
        }
        break;
    case 8:
        P2pUserCfgInit(adapter, port);
        (void)InitHtVhtHeEhtCtrl(adapter, port);
        if ((adapter->RegistryBlock.CertReg & kCertRegP2pTest) != 0) {
            port->P2pCertLevel = 32;
            port->P2pConnValues[0] = 0;
        }
        BindAndActivate(adapter, port, 1);
        if (p2p != nullptr) {
            WriteOnce(p2p->DevicePort, port);  // the P2P command thread's tick reads it
        }
        port->Mlme.Req.DesiredBssType = kBssInfrastructure;
        WriteOnce(port->PortType, WFD_DEVICE);
        WriteOnce(port->OpMode, PORT_OP_MODE_P2P_DEVICE);
        // Type, operation mode and role are all in place before P2pMsEnable runs on the port.
        cfg.RoleCode = kRoleCodeDevice;
        (void)P2pMsEnable(adapter, port);
        break;
    case 16:
        P2pUserCfgInit(adapter, port);
        (void)InitHtVhtHeEhtCtrl(adapter, port);
        // The band is 0 only for a channel up to 14 with BandWord 1. Channel 6 with BandWord 1
        // gives 0; channel 36, or channel 6 with another BandWord, takes the registry's band.
        port->Cfg.P2pMcc.P2pGoBand =
            (port->P2pCfgGoChannel > 14 || port->Cfg.BandWord != 1) ? adapter->RegistryBlock.P2P_GO_Band : 0;
        SetOwnEntryType(port, MAC_ENTRY_TYPE_GO_CLIENT);
        BindAndActivate(adapter, port, 0);
        ClearSsidSetBssid(port);
        port->Mlme.Req.DesiredBssType = kBssInfrastructure;
        WriteOnce(port->PortType, WFD_GO);
        port->Cfg.RxCheckDupFrame = 0;  // a group owner delivers its clients' repeated frames
        // A group-owner port is ready for the OS's start (a running one stays started).
        if (port->Go.GoStartState != GO_START_STARTED) {
            port->Go.GoStartState = GO_START_READY;
        }
        cfg.RoleCode = kRoleCodeGo;
        // The group-owner port number is noted: the P2P commands posted for the port (beacon updates)
        // find the group owner by it.
        port->P2pGoPortIndex = static_cast<UCHAR>(port->PortNumber);
        if (p2p != nullptr) {
            p2p->GoPort = port;
        }
        port->P2pRole = 1;
        break;
    case 32:
        P2pUserCfgInit(adapter, port);
        (void)InitHtVhtHeEhtCtrl(adapter, port);
        SetOwnEntryType(port, MAC_ENTRY_TYPE_CLIENT_GO);
        BindAndActivate(adapter, port, 0);
        port->Mlme.Req.DesiredBssType = kBssInfrastructure;
        WriteOnce(port->PortType, WFD_CLIENT);
        if (p2p != nullptr) {
            // The block has room for one client. Setting the mode again on the same port is fine;
            // a second port still becomes a client, but the slot stays with the first.
            if (p2p->ClientPort == nullptr || p2p->ClientPort == port) {
                p2p->ClientPort = port;
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "port %u: no free Wi-Fi Direct client slot",
                         static_cast<unsigned>(port->PortNumber));
            }
        }
        WriteOnce(port->OpMode, PORT_OP_MODE_CLIENT);
        cfg.RoleCode = kRoleCodeGo;
        port->P2pRole = 1;
        LogEventP2PClientRole(adapter);
        break;
    default:
        // Only the codes stored before the switch have changed here, and the function still
        // returns success.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "operation mode 0x%X (code %u) not taken",
                 static_cast<unsigned>(wdiOperationMode), static_cast<unsigned>(code));
        break;
    }
    // Runs for every code, so information elements stored under the previous mode do not carry
    // over.
    Ndis6CommonPortFreeVariableIE(port);
    return STATUS_SUCCESS;
}

NTSTATUS WdiTaskChangeOperationMode(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_OPERATION_MODE_PARAMETERS*>(parameters);
    if (port == nullptr || p == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return port == nullptr ? STATUS_UNSUCCESSFUL : NDIS_STATUS_INVALID_DATA;
    }
    // The OS's value is checked by translating each driver code into the OS's numbering and
    // comparing. A value that matches none leaves the port untouched, and the completion carries
    // the error.
    bool known = false;
    for (ULONG code : kDriverOpModes) {
        known = known || NdisWdiGetOpModeValue(adapter, code) == p->OperationMode;
    }
    const NTSTATUS result = known ? NdisWdiSetCurrentOperationMode(adapter, port, p->OperationMode)
                                  : NDIS_STATUS_INVALID_DATA;
    // A local copy, so the indication does not work on the shared control block's header.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, static_cast<USHORT>(port->PortNumber),
                                   WDI_INDICATION_CHANGE_OPERATION_MODE_COMPLETE, result, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return result;
}

// ================================================================================================
// power management and dialog tokens
// ================================================================================================
NTSTATUS NdisWdiSetOidDot11PowerMgmtRequest(PMP_ADAPTER adapter, PMP_PORT port, const ULONG* powerMode, ULONG length,
                                            PULONG bytesNeeded)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port->PortType == HELPER || port->PortType == EXTAP) {
        return NDIS_STATUS_INVALID_OID;
    }
    // The length is checked before the value is read; the caller learns the needed size if it
    // passed a pointer for it.
    if (powerMode == nullptr || length < sizeof(ULONG)) {
        if (bytesNeeded != nullptr) {
            *bytesNeeded = sizeof(ULONG);
        }
        return STATUS_BUFFER_OVERFLOW;
    }
    const ULONG mode = *powerMode;
    // 0 to 24 are accepted, 25 and above refused. The check also covers the P2P ports below,
    // although they do not use the value.
    if (mode > kPowerModeMax) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // If any port is in low-latency mode, a station request falls through both branches and
    // returns success with nothing changed.
    if (port->OpMode == PORT_OP_MODE_STATION && IsAnyPortLowLatency(adapter) == 0) {
        // While the concurrency flag is set, the station gets mode 0 whatever the OS asked for.
        const bool concurrency = adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & kP2pConcurrencyFlag) != 0;
        ApplyPowerMode(adapter, port, concurrency ? 0 : mode);
        return STATUS_SUCCESS;
    }
    // A request on a P2P port never applies the OS's mode. It sets mode 0 on the station port if
    // that has a link, otherwise on the client port itself if it is connected. A group owner
    // without a connected station changes nothing.
    if (port->OpMode == PORT_OP_MODE_CLIENT || port->OpMode == PORT_OP_MODE_GO) {
        PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
        if (station != nullptr && RadioLinkUp(station)) {
            ApplyPowerMode(adapter, station, 0);
        } else if (port->OpMode == PORT_OP_MODE_CLIENT && RadioLinkUp(port)) {
            ApplyPowerMode(adapter, port, 0);
        }
    }
    return STATUS_SUCCESS;
}

UCHAR NdisWdiGenerateActionDialogToken(PMP_PORT port)
{
    if (port == nullptr) {
        return 1;
    }
    // The frame classifier and the receive path compare answers with it meanwhile: one whole-byte write.
    const UCHAR current = ReadOnce(port->ConnectConfig.ActionDialogToken);
    // Tokens run from 1 to 255 and skip 0: 254 gives 255, 255 wraps to 1, and a field still at 0
    // gives 1.
    const UCHAR token = current >= 255 ? 1 : static_cast<UCHAR>(current + 1);
    WriteOnce(port->ConnectConfig.ActionDialogToken, token);
    return token;
}

UCHAR NdisWdiGetCurrentActionDialogToken(PMP_PORT port)
{
    // Reads the last token without advancing it; a null port gives 1, the same as the generator.
    return port != nullptr ? ReadOnce(port->ConnectConfig.ActionDialogToken) : 1;
}
