// Wi-Fi Direct port defaults, the routines that put the device side back to idle, the take-down of
// every Wi-Fi Direct port, the trace printers of the tables and states, and the P2P scan and
// listen channel lists.
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_services.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Both strings are copied without their terminator, since the length goes into a separate field.
// The ten characters of the name give a P2pDeviceNameLen of 10, the prefix a P2pSsidLen of 7.
constexpr char kDefaultDeviceName[] = "Telvar-P2P";
constexpr char kGroupSsidPrefix[] = "DIRECT-";

// Folds a missing adapter and a missing control block into one null, so that callers test a single
// pointer.
PP2P_CTRL_BLOCK CfgBlockOf(PMP_ADAPTER adapter) { return adapter != nullptr ? adapter->P2pBlock : nullptr; }

// The Wi-Fi Direct device port, when it exists, is active and is not disabled.
PMP_PORT EnabledDevicePort(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = CfgBlockOf(adapter);
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    // P2pReadDiscoState takes the device port's state lock, and a spin lock cannot be taken twice
    // by its holder. A caller must therefore not hold that lock when it comes here.
    if (device == nullptr || !device->Active || P2pReadDiscoState(device) == P2P_DISABLE) {
        return nullptr;
    }
    return device;
}

// "xx:xx:xx:xx:xx:xx" of an address, for the trace printers.
struct AddressText {
    // Three characters per address byte: two hex digits and a colon, where the last byte has the
    // terminator in place of the colon.
    char Text[3 * P2P_ADDR_LEN];
};
// Returns the text by value, so that one trace call can format two addresses without sharing a
// buffer. The temporary lives until the end of the full expression, so its Text must not be kept
// in a pointer beyond that.
AddressText FormatAddress(const UCHAR* address)
{
    static const char kHex[] = "0123456789ABCDEF";
    AddressText out = {};
    for (ULONG i = 0; i < P2P_ADDR_LEN; ++i) {
        // High nibble first: 0x3A becomes '3' and then 'A'.
        out.Text[3 * i] = kHex[address[i] >> 4];
        out.Text[3 * i + 1] = kHex[address[i] & 0xF];
        out.Text[3 * i + 2] = i + 1 < P2P_ADDR_LEN ? ':' : '\0';
    }
    return out;
}

// Resets just the fields named here. The listen channel and the discovery filters in the same
// block keep their values, and the scan list code below reads them.
void ResetOsDrivenBlock(PMP_PORT port)
{
    P2P_MS_BLOCK& ms = port->P2pMs;
    PlatformZeroMemory(ms.ExtraIes, sizeof(ms.ExtraIes));
    ms.ExtraIesLen = 0;
    ms.ListenStateByte = 0xFF;
    ms.ListenStateWord = 0xFFFFFF;
    ms.ListenStateValue = 0;
    ms.OptionWord[0] = 0x01;
    ms.OptionWord[1] = 0x00;
    ms.OptionWord[2] = 0x00;
    ms.OptionWord[3] = 0x01;
    ms.TrailingFlag = 1;
}

}  // namespace

// ================================================================================================
// port defaults and idle routines
// ================================================================================================
void P2pUserCfgInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Without an adapter or a port nothing is set. A missing control block, in contrast, skips
    // only the block's own counter, and the port still gets its defaults.
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = CfgBlockOf(adapter);
    // The port's copies of the configuration values, from the working values it received.
    port->P2pCfgControl = port->Cfg.P2pMcc.WifiDirectControl;
    port->P2pCfgListenChannel = port->Cfg.P2pMcc.WfdListenChannel;
    port->P2pCfgGoChannel = port->Cfg.P2pMcc.WfdGOOperatingChannel;

    // The configured channels are wider values of which the low byte counts: 0x0106 gives channel
    // 6. The operating channel starts out equal to the group channel.
    port->P2pListenChannel = static_cast<UCHAR>(port->P2pCfgListenChannel & 0xFF);
    port->P2pGroupChannel = static_cast<UCHAR>(port->P2pCfgGoChannel & 0xFF);
    port->P2pOpChannel = port->P2pGroupChannel;

    port->P2pCertLevel = 0;
    PlatformZeroMemory(port->P2pConnValues, sizeof(port->P2pConnValues));
    WriteOnce(port->P2pTxHold[0], 0);
    port->P2pGoWlanIndex = P2P_GO_WLAN_INDEX_NONE;
    // The port carries its own group role until another port takes it: a device port's frames are
    // those addressed to its own address, a client leaves through its own association machine.
    port->P2pRolePortIndex = static_cast<UCHAR>(port->PortNumber < MP_MAX_PORTS ? port->PortNumber : 0);
    PlatformZeroMemory(port->P2pRoleBytes, sizeof(port->P2pRoleBytes));
    port->P2pGoVhtOn = 0;

    // The buffer is cleared before the copy, so no bytes of a longer earlier name remain behind
    // the new one.
    PlatformZeroMemory(port->P2pDeviceName, sizeof(port->P2pDeviceName));
    PlatformMoveMemory(port->P2pDeviceName, kDefaultDeviceName, sizeof(kDefaultDeviceName) - 1);
    port->P2pDeviceNameLen = sizeof(kDefaultDeviceName) - 1;
    port->P2pGroupBssidLead = 0;

    port->P2pOwnWlanIndex = MlmeSyncGetWlanIdxByRoleType(port, 1);

    // P2P_DISABLE as discovery state makes EnabledDevicePort return null for a device port, which
    // keeps P2pResumeIdleState and P2pDefaultListenChannel from acting until the state changes.
    port->P2pDiscoState = P2P_DISABLE;
    port->P2pConnectState = P2P_DISABLE;
    port->P2pPresenceState = P2P_PRESENCE_STATE_RESET;
    port->P2pCounter = 0;
    // This counter belongs to the adapter's block and not to the port, so running the defaults of
    // one port restarts it for the whole adapter.
    if (block != nullptr) {
        block->P2pCounter = 0;
    }

    port->P2pWpsDevicePasswordId = 0xFFFF;
    port->P2pWmmByte = 0xFF;
    port->P2pScanDwell = 25;

    // The OS turning the port into the Wi-Fi Direct device (operation-mode code 8, just stored by the
    // mode change that runs these defaults) starts with empty peer tables and the social scan list.
    if (port->OpModeCode == PORT_OP_CODE_P2P_DEVICE) {
        P2pGroupTabInit(adapter);
        P2pDiscoTabInit(adapter);
        P2pCrednTabInit(adapter);
        // P2pScanListReady is not reset by these defaults. If it is still set and the OS gave a
        // listen channel, the list is filled with that channel in place of the social ones.
        P2pSetSocialChannels(adapter, port);
    }

    PlatformZeroMemory(port->P2pSsid, sizeof(port->P2pSsid));
    PlatformMoveMemory(port->P2pSsid, kGroupSsidPrefix, sizeof(kGroupSsidPrefix) - 1);
    port->P2pSsidLen = sizeof(kGroupSsidPrefix) - 1;
    // The group BSSID starts as port 0's own address, whichever port is set up. Without a port 0
    // the field keeps what it held.
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        PlatformMoveMemory(port->P2pGroupBssid, port0->MacAddress, MAC_ADDR_LEN);
    }
    PlatformZeroMemory(port->P2pGroupDeviceAddr, sizeof(port->P2pGroupDeviceAddr));
    // Bits 4 to 7 of the control value are the group mode: 0x0120 shifted right by 4 is 0x12, and
    // the mask leaves 2. The result lies within 0 to 15.
    port->P2pGroupMode = static_cast<UCHAR>((port->P2pCfgControl >> 4) & 0xF);

    port->P2pLongTicks[0] = 300;
    port->P2pLongTicks[1] = 300;
    port->P2pNoaActive = 0;
    port->P2pNoaStartsAbsence = 1;
    port->P2pNoaAbsent = 0;
    port->P2pNoaIndex = 0;
    port->P2pGoOppPsOn = 0;
    port->P2pNoaWakePending = 0;
    PlatformZeroMemory(port->P2pNoaBytes, sizeof(port->P2pNoaBytes));
    port->P2pGoCentreChannel = 0;
    port->P2pGoWidthSetting = 1;
    port->P2pRetryValue = 150;
    // Type 3 makes the next P2pScanChannelUpdate take the whole channel plan. The nonzero second
    // type makes SetDwell choose 20 and count the repeats, whatever the length of the list.
    port->P2pScanType = 3;
    port->P2pScanType2 = 3;
    ResetOsDrivenBlock(port);

    // The public-action-frame machine back in its null state, with no frame pending.
    port->P2pActPrevState = P2P_NULL_STATE;
    port->P2pActState = P2P_NULL_STATE;
    port->P2pActSignal = 0;
    port->P2pActPendingSignal = P2P_ACTION_NO_PENDING_SIGNAL;
    port->P2pBand = adapter->CurrentBand;
}

// ================================================================================================
// the port's Wi-Fi Direct state lock
// ================================================================================================
void P2pStateLockInit(PMP_PORT port) { KeInitializeSpinLock(&port->P2pStateLock); }

// Raises the IRQL to DISPATCH_LEVEL and returns the previous one, which the caller must hand to
// the matching release. Between the two nothing may wait or touch pageable memory.
KIRQL P2pStateLockAcquire(PMP_PORT port)
{
    KIRQL irql;
    KeAcquireSpinLock(&port->P2pStateLock, &irql);
    return irql;
}

// The irql must be the value that the matching acquire returned, because the processor goes back
// to that level here.
void P2pStateLockRelease(PMP_PORT port, KIRQL irql) { KeReleaseSpinLock(&port->P2pStateLock, irql); }

// The value is a snapshot: another thread may change the state as soon as the lock is released.
// Code that decides on the state and then changes it must hold the lock over both steps, as
// P2pResumeIdleState does.
LONG P2pReadDiscoState(PMP_PORT port)
{
    const KIRQL irql = P2pStateLockAcquire(port);
    const LONG state = port->P2pDiscoState;
    P2pStateLockRelease(port, irql);
    return state;
}

// Changes the state alone. The tick counters keep running from their old values, unlike in
// P2pGoToListenIdle and P2pGotoIdle, which restart them in the same lock hold.
void P2pSetDiscoState(PMP_PORT port, LONG state)
{
    const KIRQL irql = P2pStateLockAcquire(port);
    port->P2pDiscoState = state;
    P2pStateLockRelease(port, irql);
}

// Copies the backup into the current state and returns the value put in force. Reading it under
// the same lock hold keeps the result from being a state that another thread set just afterwards.
// The backup itself stays as it is.
LONG P2pRestoreDiscoState(PMP_PORT port)
{
    const KIRQL irql = P2pStateLockAcquire(port);
    port->P2pDiscoState = port->P2pDiscoStateBackup;
    const LONG state = port->P2pDiscoState;
    P2pStateLockRelease(port, irql);
    return state;
}

void P2pGoToListenIdle(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Gives 10 to 34 ticks: a random value of 60 leaves 10 after the modulo and so yields 20. It
    // is drawn before the lock is taken, which keeps the locked part short.
    const ULONG discoTicks = 10 + (RandomOctetGet(adapter) % 25);
    const KIRQL irql = P2pStateLockAcquire(port);
    // State and counters change under one lock hold, so code that takes the lock cannot see
    // P2P_IDLE with the ticks of the previous state.
    port->P2pStateTicks = 0;
    port->P2pDiscoState = P2P_IDLE;
    port->P2pDiscoTicks = discoTicks;
    P2pStateLockRelease(port, irql);
}

void P2pGotoIdle(PMP_ADAPTER adapter, PMP_PORT port, ULONG scanType, ULONG startTicks)
{
    port->P2pScanType = scanType;
    // Cleared before the list is rebuilt, because SetDwell may count it up during that call. With
    // scan type 3 and a nonzero P2pScanType2 it is 1 afterwards.
    port->P2pScanRepeat = 0;
    P2pScanChannelUpdate(adapter, port);
    // The list was rebuilt before the lock is taken and the state turns idle, so code that finds
    // P2P_IDLE under the lock also finds the list of this scan type.
    const KIRQL irql = P2pStateLockAcquire(port);
    // A start value of 0 selects the default of 2 ticks.
    port->P2pDiscoTicks = startTicks != 0 ? startTicks : 2;
    port->P2pStateTicks = 0;
    port->P2pDiscoState = P2P_IDLE;
    P2pStateLockRelease(port, irql);
    // Set here in any case, even when a fixed scan list kept HandOn from passing a list on and
    // from setting the flag itself.
    port->P2pScanListReady = 1;
}

void P2pResumeIdleState(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The device port must be enabled, although the port to resume may be another one. The check
    // comes before the lock below because it takes the device port's lock itself, and both may be
    // the same port.
    if (port == nullptr || EnabledDevicePort(adapter) == nullptr) {
        return;
    }
    const KIRQL irql = P2pStateLockAcquire(port);
    // Only these two discovery states go to idle with their ticks restarted; a port in any other
    // discovery state keeps it. The connection state is then handled independently.
    if (port->P2pDiscoState == P2P_ENABLE_LISTEN_ONLY || port->P2pDiscoState == P2P_IDLE) {
        port->P2pStateTicks = 0;
        port->P2pDiscoState = P2P_IDLE;
    }
    // A connection state that stands at the beginning of a scan moves to the matching done state,
    // so the port does not stay waiting in it. Other states pass through unchanged.
    switch (port->P2pConnectState) {
    case P2P_DO_GO_NEG_DONE_CLIENT:
    case P2P_DO_GO_SCAN_BEGIN:
        port->P2pConnectState = P2P_DO_GO_SCAN_DONE;
        break;
    case P2P_DO_GO_SCAN_OP_BEGIN:
        port->P2pConnectState = P2P_DO_GO_SCAN_OP_DONE;
        // Restarted in this case as well, since the discovery state may have been one that the
        // test above left alone.
        port->P2pStateTicks = 0;
        break;
    default:
        break;
    }
    P2pStateLockRelease(port, irql);
}

void P2pShutdownAllPorts(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    // The P2P command thread may be running a command on a role's state (its action machine, its
    // buffers): the roles go down with its handler held off.
    const BOOLEAN held = P2pCmdHandlerHoldOff(adapter);
    for (ULONG i = 0; i < MP_MAX_PORTS; ++i) {
        PMP_PORT port = adapter->PortList[i];
        if (port == nullptr) {
            continue;
        }
        // The listen-switch timers of the command thread post to the port: they go before it does.
        PlatformFreeTimer(&port->P2pListenSTASwitchTimer);
        // Both timers are freed ahead of the Active test, so an inactive port loses them too.
        PlatformFreeTimer(&port->SwitchP2PListenTimer);
        if (!port->Active) {
            continue;
        }
        // Ports of other types, such as a plain station, stay up. The result of each take-down is
        // ignored, so one that fails does not keep the remaining ports from going down.
        if (port->PortType == WFD_DEVICE || port->PortType == WFD_GO || port->PortType == WFD_CLIENT) {
            PMP_PORT target = GetPortByIndex(adapter, port->PortNumber);
            if (target != nullptr) {
                (void)P2pMsDown(adapter, target);
            }
        }
    }
    // The handler is resumed only if the hold-off reported success, which keeps the two calls
    // paired.
    if (held) {
        P2pCmdHandlerResume(adapter);
    }
}

void P2PPrintDiscoEntry(PMP_ADAPTER adapter, UCHAR index)
{
    PP2P_CTRL_BLOCK block = CfgBlockOf(adapter);
    if (block == nullptr || index >= P2P_TABLE_LIMIT) {
        return;
    }
    const P2P_DISCO_ENTRY& e = block->DiscoTable[index];
    // The name is printed with an explicit precision, as it need not be terminated. That precision
    // is capped at P2P_DEVICE_NAME_MAX to stay inside the array, while the number in parentheses
    // is the stored length without the cap.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P,
             "disco[%u] valid %u device %s interface %s name \"%.*s\" (%u) ssid %u beacon %llu/%llu "
             "probe response %llu/%llu",
             static_cast<unsigned>(index), static_cast<unsigned>(e.Valid), FormatAddress(e.DeviceAddress).Text,
             FormatAddress(e.InterfaceAddress).Text,
             static_cast<int>(e.DeviceNameLen > P2P_DEVICE_NAME_MAX ? P2P_DEVICE_NAME_MAX : e.DeviceNameLen),
             reinterpret_cast<const char*>(e.DeviceName), static_cast<unsigned>(e.DeviceNameLen),
             static_cast<unsigned>(e.SsidLen), static_cast<unsigned long long>(e.BeaconTime),
             static_cast<unsigned long long>(e.PrevBeaconTime), static_cast<unsigned long long>(e.ProbeRspTime),
             static_cast<unsigned long long>(e.PrevProbeRspTime));
}

void P2PPrintGroupEntry(PMP_ADAPTER adapter, UCHAR index)
{
    PP2P_CTRL_BLOCK block = CfgBlockOf(adapter);
    if (block == nullptr || index >= P2P_TABLE_LIMIT) {
        return;
    }
    const P2P_GROUP_ENTRY& e = block->GroupTable[index];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group[%u] %s device %s interface %s channel %u role %u config methods %s",
             static_cast<unsigned>(index), p2pGroupStateName(e.State), FormatAddress(e.DeviceAddress).Text,
             FormatAddress(e.InterfaceAddress).Text, static_cast<unsigned>(e.OpChannel), static_cast<unsigned>(e.Role),
             P2pConfigMethodName(e.ConfigMethods));
}

void P2PPrintState(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port0 == nullptr) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port 0: %s / %s", p2pStateName(port0->P2pDiscoState),
             p2pStateName(port0->P2pConnectState));
    PMP_PORT role = GetPortByIndex(adapter, port0->P2pRolePortIndex);
    // When port 0 carries its own role, which P2pUserCfgInit sets as the default, the second line
    // would repeat the first and is left out.
    if (role != nullptr && role != port0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "role port %u: %s / %s", static_cast<unsigned>(role->PortNumber),
                 p2pStateName(role->P2pDiscoState), p2pStateName(role->P2pConnectState));
    }
}

void P2PPrintStateOfPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = CfgBlockOf(adapter);
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    // The device port's state decides whether anything is printed, not that of the port asked for.
    // Unlike in EnabledDevicePort, the device port need not be active.
    if (port == nullptr || device == nullptr || device->P2pDiscoState == P2P_DISABLE) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: %s / %s", static_cast<unsigned>(port->PortNumber),
             p2pStateName(port->P2pDiscoState), p2pStateName(port->P2pConnectState));
}

// ================================================================================================
// P2P scan and listen channel lists
// ================================================================================================
namespace {

// The channel plan into the port's list; the list holds the whole plan.
void CopyChannelPlan(PMP_ADAPTER adapter, PMP_PORT port, ULONG limit)
{
    // The count is cut to the caller's limit and then to the size of the port's array. A plan of
    // 13 channels with a limit of 11 gives its first 11 entries.
    ULONG count = adapter->Country.ChannelListCount;
    if (count > limit) {
        count = limit;
    }
    if (count > P2P_SCAN_LIST_MAX) {
        count = P2P_SCAN_LIST_MAX;
    }
    for (ULONG i = 0; i < count; ++i) {
        port->P2pScanChannels[i] = adapter->Country.ChannelList[i].Channel;
    }
    port->P2pScanChannelCount = static_cast<UCHAR>(count);
    // Cleared so that HandOn copies this list into the request; with the flag set it would keep
    // the single channel already there.
    port->P2pScanSingleChannel = 0;
}

// The whole plan becomes the list unless the adapter keeps a fixed scan list; FALSE when no list
// is to be handed on.
BOOLEAN PlanUnlessFixed(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The port's own list stays untouched in this case, and the FALSE makes HandOn empty the
    // adapter's request.
    if (adapter->FixedScanList) {
        return FALSE;
    }
    CopyChannelPlan(adapter, port, P2P_SCAN_LIST_MAX);
    return TRUE;
}

ULONG CfgBandOfChannel(UCHAR channel) { return channel <= 14 ? BAND_24G : BAND_5G; }

// Step 1 of an OS discovery: a requested device already heard and not yet reported narrows the
// scan to the channel it was heard on. TRUE when it did.
BOOLEAN NarrowToRequestedDevice(PMP_ADAPTER adapter, PMP_PORT port)
{
    const P2P_MS_BLOCK& ms = port->P2pMs;
    PP2P_SCAN_REQUEST request = &adapter->P2pScanRequest;
    // Narrowing needs a device filter whose first record is of kind 1 or 2. It is also refused
    // while the request still holds channels, so a new search for a device needs a request that
    // has been emptied first.
    if (ms.DiscoverFilterFlags == 0 || (ms.DiscoverFilterFlags & P2P_MS_FILTER_DEVICE_ID) == 0 ||
        ms.DeviceFilterCount == 0 || (ms.DeviceFilters[0].MatchKind != 1 && ms.DeviceFilters[0].MatchKind != 2) ||
        (ms.DiscoverFilterFlags & P2P_MS_FILTER_NO_NARROWING) != 0 || request->ChannelCount != 0) {
        return FALSE;
    }
    // The OS gives the count; only the records the block holds are looked at.
    ULONG records = ms.DeviceFilterCount < P2P_MS_DEVICE_FILTER_MAX ? ms.DeviceFilterCount : P2P_MS_DEVICE_FILTER_MAX;
    for (ULONG r = 0; r < records; ++r) {
        const P2P_MS_DEVICE_FILTER& filter = ms.DeviceFilters[r];
        UCHAR index = P2pDiscoTabSearch(adapter, filter.DeviceAddress, nullptr, nullptr);
        // An index at or beyond the table limit means that the device has not been heard; the next
        // record is tried.
        if (index >= P2P_TABLE_LIMIT) {
            continue;
        }
        const P2P_DISCO_ENTRY& entry = adapter->P2pBlock->DiscoTable[index];
        if (entry.Reported) {
            continue;
        }
        // Kind 2 asks for the same SSID besides the address. The lengths are compared first and
        // bounded by P2P_SSID_MAX, so the comparison of the bytes cannot run past the stored
        // names.
        if (filter.MatchKind == 2 &&
            (filter.SsidLen != entry.SsidLen || filter.SsidLen > P2P_SSID_MAX ||
             !PlatformEqualMemory(filter.Ssid, entry.Ssid, filter.SsidLen))) {
            continue;
        }
        // The first record that matches decides. Further requested devices are not looked at, even
        // if they were heard on another channel.
        request->Channels[0].Band = CfgBandOfChannel(entry.ChannelHeard);
        request->Channels[0].Channel = entry.ChannelHeard;
        request->ChannelCount = 1;
        return TRUE;
    }
    return FALSE;
}

// Chooses the dwell from the length of the list, so it must run after the list is set. With
// P2pScanType2 at 0, 13 channels give 40, 5 give 25 and 3 give 20.
void SetDwell(PMP_PORT port)
{
    if (port->P2pScanType2 != 0) {
        port->P2pScanDwell = 20;
        ++port->P2pScanRepeat;
    } else if (port->P2pScanChannelCount >= 12) {
        port->P2pScanDwell = 40;
    } else if (port->P2pScanChannelCount >= 4) {
        port->P2pScanDwell = 25;
    } else {
        port->P2pScanDwell = 20;
    }
}

// Hands the port's list to the adapter's scan request; without a list the request is emptied.
void HandOn(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN withList)
{
    PP2P_SCAN_REQUEST request = &adapter->P2pScanRequest;
    if (withList && port->P2pScanSingleChannel) {
        // The narrowed request keeps its one channel.
        port->P2pScanListReady = 1;
    } else if (withList) {
        // The band is derived for each entry from its number: channel 11 goes out as BAND_24G,
        // channel 36 as BAND_5G.
        for (ULONG i = 0; i < port->P2pScanChannelCount; ++i) {
            UCHAR channel = port->P2pScanChannels[i];
            request->Channels[i].Band = CfgBandOfChannel(channel);
            request->Channels[i].Channel = channel;
        }
        request->ChannelCount = port->P2pScanChannelCount;
        port->P2pScanListReady = 1;
    } else {
        // Only the request is emptied. The port's list and its ready flag keep their values.
        request->ChannelCount = 0;
    }
    request->ByteAfterList = 0;
    // The kind follows the count, so an emptied request carries kind 0 and not a P2P scan without
    // channels.
    request->ScanKind = request->ChannelCount != 0 ? SCAN_KIND_P2P : 0;
}

}  // namespace

void P2pSetSocialChannels(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    UCHAR osListen = port->P2pMs.OsListenChannel;
    for (ULONG i = 0; i < P2P_SOCIAL_LIST_COUNT; ++i) {
        // The social channels repeat in a cycle of three until the list is full. Once a list is
        // ready and the OS has named a listen channel, every entry is that channel instead.
        port->P2pScanChannels[i] = (port->P2pScanListReady && osListen != 0) ? osListen : P2P_SOCIAL_CHANNELS[i % 3];
    }
    port->P2pScanChannelCount = P2P_SOCIAL_LIST_COUNT;
    port->P2pScanSingleChannel = 0;
    port->P2pScanDwell = 25;
}

void P2pScanChannelUpdate(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    BOOLEAN withList = TRUE;
    // Only the low four bits choose the case, so a scan type of 0x13 is treated as 3.
    switch (port->P2pScanType & 0xF) {
    case 1:
        (void)NarrowToRequestedDevice(adapter, port);
        // The count is tested and not the result of the call, so a request that already held
        // exactly one channel is also treated as narrowed.
        if (adapter->P2pScanRequest.ChannelCount == 1) {
            UCHAR channel = adapter->P2pScanRequest.Channels[0].Channel;
            // The one channel is repeated over the whole list, while the request itself keeps a
            // single entry, because HandOn does not copy a list marked as single.
            for (ULONG i = 0; i < P2P_SINGLE_LIST_COUNT; ++i) {
                port->P2pScanChannels[i] = channel;
            }
            port->P2pScanChannelCount = P2P_SINGLE_LIST_COUNT;
            port->P2pScanSingleChannel = 1;
        } else {
            port->P2pScanSingleChannel = 0;
            withList = PlanUnlessFixed(adapter, port);
        }
        SetDwell(port);
        break;
    case 2:
    case 4:
        // These types keep the dwell of 25 that the call sets, as SetDwell is not run for them.
        P2pSetSocialChannels(adapter, port);
        break;
    case 3:
        withList = PlanUnlessFixed(adapter, port);
        SetDwell(port);
        break;
    default:
        // Up to 40 formation ticks this branch returns without reaching HandOn, whether or not the
        // list is replaced. If the conditions below fail, the port's previous list stays.
        if (port->P2pFormationTicks <= 40) {
            // While a group forms beside a station connection only the social channels and the
            // port's own channel are searched; nothing is handed on.
            PMP_PORT rolePort = GetPortByIndex(adapter, port->P2pRolePortIndex);
            PMP_PORT port0 = adapter->PortList[0];
            if (rolePort != nullptr && rolePort->Active && rolePort->PortNumber != 0 && port0 != nullptr &&
                (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED)) {
                UCHAR primary = port->Channel.PrimaryChannel;
                port->P2pScanChannels[0] = 1;
                port->P2pScanChannels[1] = 6;
                port->P2pScanChannels[2] = 11;
                port->P2pScanChannelCount = 3;
                // The port's own channel is added only if it is not social already: 36 gives the
                // list 1, 6, 11, 36 with a count of 4, whereas 6 leaves the count at 3.
                if (primary != 1 && primary != 6 && primary != 11) {
                    port->P2pScanChannels[3] = primary;
                    port->P2pScanChannelCount = 4;
                }
                port->P2pScanDwell = 25;
                port->P2pScanSingleChannel = 0;
            }
            return;
        }
        // The periodic work's transmit and receive rates of the last second (Mbit/s): light traffic below 80.
        const MLME_PERIODIC_BLOCK& traffic = adapter->Mlme.Periodic;
        // Both rates must be below 80 for the list to change. Under heavier traffic the present
        // list is handed on again. Under light traffic a list of 3 or 4 channels gives way to the
        // plan, and a longer one to the social channels unless the port operates as a client.
        if (traffic.TxMbps < 80 && traffic.RxMbps < 80) {
            if (port->P2pScanChannelCount == 3 || port->P2pScanChannelCount == 4) {
                ULONG limit = P2P_SCAN_LIST_MAX;
                // The comparison relies on the numeric order of the connection states:
                // P2P_I_AM_GO_OP and the states above it search at most 11 channels once the plan
                // has 12 or more.
                if (port->P2pConnectState >= P2P_I_AM_GO_OP && adapter->Country.ChannelListCount >= 12) {
                    limit = 11;
                }
                CopyChannelPlan(adapter, port, limit);
            } else if (port->P2pScanChannelCount > 4 && port->P2pConnectState != P2P_I_AM_CLIENT_OP) {
                P2pSetSocialChannels(adapter, port);
            }
        }
        // Replaces the dwell of 25 that P2pSetSocialChannels may just have set, so in this branch
        // the list length or P2pScanType2 decides.
        SetDwell(port);
        break;
    }
    HandOn(adapter, port, withList);
}

void P2pUpdateSearchChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    // The last entry of the list becomes the search channel. An empty list keeps the previous one,
    // which also avoids an index below 0.
    if (port->P2pScanChannelCount != 0) {
        port->P2pSearchChannel = port->P2pScanChannels[port->P2pScanChannelCount - 1];
    }
    port->P2pScanDwell = 40;
}

void P2pDefaultListenChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || EnabledDevicePort(adapter) == nullptr) {
        return;
    }
    PMP_PORT rolePort = GetPortByIndex(adapter, port->P2pRolePortIndex);
    if (rolePort == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no role port %u", static_cast<unsigned>(port->PortNumber),
                 static_cast<unsigned>(port->P2pRolePortIndex));
        return;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // With port 0 linked beside an active role port, the role port's channel is left as it is.
    if (adapter->OpMode == ADAPTER_OP_MODE_GO && rolePort->Active && rolePort->PortNumber != 0 && port0 != nullptr &&
        (ReadOnce(port0->ConnectionFlags) & (PORT_CONN_CONNECTED | PORT_STATUS_ADHOC_LINK_UP))) {
        return;
    }
    // A port that acts as group owner stays on its group's channel.
    LONG state = rolePort->P2pConnectState;
    BOOLEAN actsAsGo = state == P2P_ANY_IN_FORMATION_AS_GO || state == P2P_WPS_REGISTRA ||
                       state == P2P_GO_ASSOC_AUTH || state == P2P_I_AM_GO_OP;
    // The first test relies on the order of the states and excludes those numbered above
    // P2P_I_AM_CLIENT_OP. The mode 16 cannot come from P2pUserCfgInit, whose mask ends at 15.
    if (state > P2P_I_AM_CLIENT_OP || actsAsGo || rolePort->P2pGroupMode == 16) {
        return;
    }
    // The role port is tuned, not the port passed in, and with its own listen channel. At 20 MHz
    // the centre is the primary channel: a listen channel of 6 sets both to 6.
    WriteOnce(rolePort->Channel.PrimaryChannel, rolePort->P2pListenChannel);
    rolePort->Channel.CentreChannel = rolePort->P2pListenChannel;
    WriteOnce(rolePort->Channel.Bandwidth, BW_20);
    DecideMaxTxRxProcessNumber(rolePort);
}
