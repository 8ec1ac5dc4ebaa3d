// The operating-system-driven Wi-Fi Direct routines.
#include "Common/p2p/p2pms.h"

#include "Common/p2p/p2p.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmereq.h"
#include "Common/p2p/p2p_services.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

// Handles the channel side of Wi-Fi Direct roles that run beside a station: listen and group
// channels, waits for a port's BSS to become present or absent, multi-channel time quotas, the
// clean-up after a link down, and the record of a client joining a group owner. The routines meet
// in the adapter's P2pBlock, which holds the station, device, client and group-owner ports, the
// group table and the role flags. Fields that other threads may change go through ReadOnce and
// WriteOnce, while the presence state has its own spin lock. MultiChannelInitGrant must have run
// on a port before either wait routine uses it.
void P2pMsFreeBuffer(PUCHAR* buffer, PULONG length)
{
    if (*buffer != nullptr) {
        // The length must still be the one the buffer was allocated with, so it is zeroed only
        // after the free. A second call then finds null and frees nothing.
        PlatformFreeMemory(*buffer, *length);
        *buffer = nullptr;
    }
    *length = 0;
}

// ================================================================================================
// listen channel and P2P channel bookkeeping
// ================================================================================================
namespace {

// The working "WfdListenChannel"; 8 when it was set to 0.
UCHAR WorkingListenChannel(PMP_ADAPTER adapter)
{
    ULONG channel = adapter->WorkingCfg.P2pMcc.WfdListenChannel;
    return channel != 0 ? static_cast<UCHAR>(channel & 0xFF) : 8;
}

BOOLEAN PortBusy(PMP_PORT port)
{
    return static_cast<BOOLEAN>(port != nullptr &&
                                (ReadOnce(port->ConnectionFlags) & (PORT_CONN_CONNECTED | PORT_STATUS_ADHOC_LINK_UP)) != 0);
}

// No connection attempt of the station is under way.
BOOLEAN StationIdleLike(PMP_PORT station)
{
    // One read serves all four comparisons, so they judge the same state even if the machine moves
    // meanwhile. States 2, 3, 5, 6 and 7 count as an attempt under way.
    const ULONG state = ReadOnce(station->Mlme.CntlMachine.CurrState);  // the MLME thread moves it
    return static_cast<BOOLEAN>(state == 0 || state == 1 || state == 4 || state >= 8);
}

}  // namespace

// A connected station dictates the channel: group and operating channel copy its primary channel,
// and the listen channel is left alone. Otherwise the configured listen channel applies, unless
// bit 31 of Win8WfdWfaControl selects fixed channels.
void P2PMSSyncListenChannelToPortChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr || port != block->DevicePort || block->StationPort == nullptr) {
        return;
    }
    PMP_PORT station = block->StationPort;
    if (ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED) {
        port->P2pGroupChannel = station->Channel.PrimaryChannel;
        port->P2pOpChannel = station->Channel.PrimaryChannel;
        return;
    }
    UCHAR listen = WorkingListenChannel(adapter);
    port->P2pListenChannel = listen;
    // Asked once and kept, so that the primary and centre channel updates below follow the same
    // answer. A station that is busy connecting keeps its channel.
    BOOLEAN moveStation = StationIdleLike(station);
    if (moveStation) {
        WriteOnce(station->Channel.PrimaryChannel, listen);
    }
    ULONG wfa = adapter->RegistryBlock.Win8WfdWfaControl;
    if (wfa & 0x80000000u) {
        // Fixed test channels.
        port->P2pListenChannel = static_cast<UCHAR>(wfa & 0xF);
        // The low four bits give the listen channel and the next eight the operating channel:
        // 0x80000246 yields listen channel 6 and operating channel 0x24, which is 36.
        port->P2pOpChannel = static_cast<UCHAR>((wfa >> 4) & 0xFF);
        port->P2pGroupChannel = port->P2pOpChannel;
        return;
    }
    if (moveStation) {
        station->Channel.CentreChannel = listen;
    }
    WriteOnce(port->Channel.PrimaryChannel, listen);
    port->Channel.CentreChannel = listen;
    WriteOnce(port->Channel.Bandwidth, BW_20);
    // This path does not change the operating channel; the group channel simply falls back to it.
    port->P2pGroupChannel = port->P2pOpChannel;
}

// Works on two ports that may differ: the device port receives the new listen channel, while the
// port passed in is tuned to it. Any connected role, or a running group owner, makes the call do
// nothing, because retuning would pull that link off its channel.
void P2pMsDefaultListenChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr) {
        return;
    }
    PMP_PORT device = block->DevicePort;
    if (device == nullptr || !device->Active || device->PortType != WFD_DEVICE || device->P2pDiscoState == P2P_DISABLE) {
        return;
    }
    // A missing station port also ends the call, whereas a missing client or group-owner port
    // counts as not busy.
    if (block->StationPort == nullptr || PortBusy(block->StationPort) || PortBusy(block->ClientPort) ||
        PortBusy(block->GoPort)) {
        return;
    }
    PMP_PORT go = block->GoPort;
    if (go != nullptr && go->Active && go->PortType == WFD_GO && port->P2pGoActive) {
        return;
    }
    UCHAR listen = WorkingListenChannel(adapter);
    device->P2pListenChannel = listen;
    WriteOnce(port->Channel.PrimaryChannel, listen);
    port->Channel.CentreChannel = listen;
    port->P2pGroupChannel = listen;
    port->P2pOpChannel = listen;
    WriteOnce(port->Channel.Bandwidth, BW_20);
    DecideMaxTxRxProcessNumber(port);
}

// The privilege is given back before anything else, so this happens even when there is no device
// port to restore.
void P2pMsRestoreChannel(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u restores its channel after %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(channel));
    (void)QzCmdChPrivilegeRelease(adapter, port);
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    if (device == nullptr) {
        return;
    }
    // Only a port whose type lies between WFD_DEVICE and WFD_CLIENT has its discovery state
    // restored; for another type the current state is merely read.
    const LONG discoState = device->PortType >= WFD_DEVICE && device->PortType <= WFD_CLIENT
                                ? P2pRestoreDiscoState(device)
                                : P2pReadDiscoState(device);
    // Listening restarts only in the listen-only state, and not while a channel privilege is still
    // held on the adapter.
    if (discoState == P2P_ENABLE_LISTEN_ONLY && !QzCmdChPrivilegeHeld(adapter)) {
        (void)MlmeSyncP2pSetListenState(adapter, port, 0, 0, P2P_LISTEN_RESTART_MS, 1);
    }
}

void P2pMsFillSupportedChList(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    P2P_CHANNEL_LIST& list = port->P2pChannelList;
    ULONG tableCount = adapter->Country.ChannelListCount < DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    UCHAR count = 0;
    // Both limits matter: tableCount keeps the read inside the domain table, and count keeps the
    // write inside the port's list. A skipped entry uses no slot, so 1, 6, a 6 GHz entry and 36
    // become 1, 6, 36 with Count 3.
    for (ULONG i = 0; i < tableCount && count < P2P_CHANNEL_LIST_MAX; ++i) {
        // The list keeps bare channel numbers, and 6 GHz numbers overlap those of the lower bands,
        // so such an entry could not be told apart.
        if (adapter->Country.ChannelList[i].Band == BAND_6G) {
            continue;
        }
        list.Channels[count++] = adapter->Country.ChannelList[i].Channel;
    }
    list.Count = count;
}

// The port starts as present with nobody waiting. Notification events stay signalled until
// cleared, which is why WaitForAbsence clears its event before each wait.
void MultiChannelInitGrant(PMP_PORT port)
{
    MULTI_CHANNEL_GRANT& grant = port->Grant;
    KeInitializeSpinLock(&grant.Lock);
    KeInitializeEvent(&grant.PresentEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&grant.AbsentEvent, NotificationEvent, FALSE);
    grant.BssAbsent = 0;
    grant.PresentWaiter = 0;
    grant.AbsentWaiter = 0;
}

namespace {

constexpr LONGLONG kGrantWait100ns = -500LL * 10000;  // 500 ms, relative
constexpr ULONG kAfterAbsentSleepUs = 40 * 1000;

// Clears the event; unless the port's absence already is `wanted`, marks the waiter and waits for the
// event at most 500 ms. STATUS_SUCCESS at once when nothing had to be waited for.
NTSTATUS WaitForAbsence(MULTI_CHANNEL_GRANT& grant, UCHAR wanted, PKEVENT event, PUCHAR waiter)
{
    KIRQL irql;
    KeAcquireSpinLock(&grant.Lock, &irql);
    // Clearing and testing happen under one hold of the lock. A signal left from an earlier change
    // cannot end this wait early, and a change made under the same lock after the test sets the
    // event again, so it is not missed.
    KeClearEvent(event);
    if (grant.BssAbsent == wanted) {
        KeReleaseSpinLock(&grant.Lock, irql);
        return STATUS_SUCCESS;
    }
    *waiter = 1;
    // The lock must be dropped first: holding a spin lock raises the IRQL to DISPATCH_LEVEL, where
    // a wait with a non-zero timeout is not allowed.
    KeReleaseSpinLock(&grant.Lock, irql);
    LARGE_INTEGER timeout;
    timeout.QuadPart = kGrantWait100ns;
    const NTSTATUS status = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
    // The mark is taken back after a timeout as well as after a signal, so no waiter stays
    // recorded once this call has returned.
    KeAcquireSpinLock(&grant.Lock, &irql);
    *waiter = 0;
    KeReleaseSpinLock(&grant.Lock, irql);
    return status;
}

}  // namespace

NTSTATUS MultiChannelWaitForChannelGrant(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MULTI_CHANNEL_GRANT& grant = port->Grant;
    const NTSTATUS status = WaitForAbsence(grant, 0, &grant.PresentEvent, &grant.PresentWaiter);
    // STATUS_TIMEOUT is 0x102, which NT_SUCCESS would accept, so the test has to compare with
    // STATUS_SUCCESS itself.
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no channel grant: 0x%08X", static_cast<unsigned>(port->PortNumber),
                 static_cast<unsigned>(status));
    }
    return status;
}

void WaitForChannelGrant(PMP_ADAPTER adapter, PMP_PORT listenPort)
{
    if (adapter == nullptr || listenPort == nullptr) {
        return;
    }
    MULTI_CHANNEL_GRANT& grant = listenPort->Grant;
    KIRQL irql;
    KeAcquireSpinLock(&grant.Lock, &irql);
    const BOOLEAN alreadyAbsent = static_cast<BOOLEAN>(grant.BssAbsent != 0);
    KeReleaseSpinLock(&grant.Lock, irql);
    // WaitForAbsence returns STATUS_SUCCESS both when no wait was needed and when the event came.
    // This earlier look spares a port that is already absent the extra 40 ms sleep.
    if (alreadyAbsent) {
        return;
    }
    if (WaitForAbsence(grant, 1, &grant.AbsentEvent, &grant.AbsentWaiter) == STATUS_SUCCESS) {
        NdisMSleep(kAfterAbsentSleepUs);
    }
}

// The order of the steps matters. The tables are searched by the port's Bssid while
// P2P_ROLE_CLIENT_UP is still set, and the listen channel is restored before the device listens
// again, since that last step uses the device's P2pListenChannel.
void P2pMsMlmeCntLinkDown(PMP_PORT port, ULONG hookArgument)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    if (device == nullptr || !device->Active || device->P2pDiscoState == 0) {
        return;
    }
    // 1. No absence schedule and no opportunistic power save without the link.
    P2pStopNoA(adapter, nullptr);
    P2pStopOppPs(adapter, port);
    port->P2pGoOppPsOn = 0;
    // 2. The group owner the client was linked to goes back to discovery, then leaves the tables.
    if ((ReadOnce(block->P2pRoleFlags) & P2P_ROLE_CLIENT_UP) != 0) {
        const UCHAR index = P2pGroupTabSearch(adapter, port->Bssid);
        if (index != P2P_NO_ENTRY && index < P2P_GROUP_TABLE_SIZE) {
            // Only a hookArgument of 1 rewrites state and role; the entry is deleted either way.
            if (hookArgument == 1) {
                block->GroupTable[index].State = P2PSTATE_DISCOVERY;
                block->GroupTable[index].Role = 2;
            }
            (void)P2pGroupTabDelete(adapter, index, port->Bssid);
        }
        const UCHAR disco = P2pDiscoTabSearch(adapter, nullptr, port->Bssid, nullptr);
        if (disco != P2P_NO_ENTRY) {
            (void)P2pDiscoTabDelete(adapter, disco, nullptr);
        }
    }
    // 3. Back on the listen channel.
    P2pMsDefaultListenChannel(adapter, port);
    // 4. No client connection without a linked client port.
    PMP_PORT client = block->ClientPort;
    if (client == nullptr || (ReadOnce(client->ConnectionFlags) & PORT_CONN_CONNECTED) == 0) {
        // Cleared only now because step 2 depends on this flag to find the group owner's entries.
        // A client port that is still connected keeps both bits.
        ClearBitsOnce(block->P2pRoleFlags, 0x02u | P2P_ROLE_CLIENT_UP);
    }
    // 5. The device listens again.
    if (device->P2pListenState == 1) {
        (void)MlmeSyncP2pSetListenState(adapter, device, device->P2pListenChannel, 0, P2P_LISTEN_RESTART_MS, 1);
    }
}

void MultiChannelUpdateMCCStayTime(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    PMP_PORT station = block != nullptr ? block->StationPort : nullptr;
    if (station == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "multi-channel quotas: no station port");
        return;
    }
    if ((ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED) == 0) {
        return;
    }
    const MCC_QUOTA_SETTINGS& sta = station->Cfg.P2pMcc.Quota;
    PMP_PORT go = block->GoPort;
    const UCHAR staChannel = station->Channel.PrimaryChannel;
    const UCHAR goChannel = go != nullptr ? go->P2pGroupChannel : 0;
    // Zero means no known channel, so it never counts as a second one: station 36 with group owner
    // 6 needs sharing, station 36 with group owner 0 does not.
    const BOOLEAN twoChannels = static_cast<BOOLEAN>(staChannel != goChannel && staChannel != 0 && goChannel != 0);
    // A group owner on the station's own channel shares nothing with it: a Wi-Fi Direct client beside
    // them then gets its quotas.
    if (go != nullptr && (twoChannels || go->GoMcastConActive != 0)) {
        const MCC_QUOTA_SETTINGS& g = go->Cfg.P2pMcc.Quota;
        // GoMcastConActive alone brings a group owner on the station's channel into this branch.
        // HotspotMcastConActive does not, but once inside it selects the joining quotas too.
        const BOOLEAN joining = static_cast<BOOLEAN>(go->GoMcastConActive != 0 || go->HotspotMcastConActive != 0);
        if (adapter->RegistryBlock.HotspotMCCTputOptimization == 0 && (go->HotspotGo != 0 || joining) &&
            g.SapStayTimeEnable == 1) {
            (void)QZCmdUpdateMiracastMode(adapter, 1);
        }
        if (joining) {
            (void)QZCmdUpdateStayTime(adapter, go, g.GoMcastConQuota);
            (void)QZCmdUpdateStayTime(adapter, station, sta.StaMcastConQuota);
        } else {
            (void)QZCmdUpdateStayTime(adapter, go, g.GoQuota);
            (void)QZCmdUpdateGoBrakeTime(adapter, go, g.GoBrakeTime);
            (void)QZCmdUpdateStayTime(adapter, station, sta.StaQuota);
        }
        // Returning here keeps the client branch from replacing the station's stay time that was
        // just sent.
        return;
    }
    PMP_PORT client = block->ClientPort;
    if (client != nullptr) {
        (void)QZCmdUpdateStayTime(adapter, client, client->Cfg.P2pMcc.Quota.GcQuota);
        (void)QZCmdUpdateStayTime(adapter, station, sta.StaGcQuota);
    }
}

// Sorts the joining station into a group state. Without a P2P element it is a legacy station; with
// one it is a Wi-Fi Direct client whose state depends on its security element, the port's WPS flag
// and any group entry it already has.
void P2pMsApAssocGoBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* p2pIe,
                                    ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength, UCHAR wpsAfterP2p)
{
    if (adapter == nullptr || port == nullptr || entry == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    const bool secured = entry->Ap.RsnIeLen != 0;
    LONG state = P2PSTATE_NONE;
    if (p2pIe == nullptr || p2pIeLength == 0) {
        // A legacy station: WPS provisioning without a security element (or while the group runs WPS),
        // else a pre-shared key that keeps no group entry.
        entry->Ap.P2pClient = 0;
        adapter->Ap.DriverAuthenticator = 0;
        if (!secured || port->P2pWpsEnabled != 0) {
            state = P2PSTATE_NONP2P_WPS;
        } else {
            state = P2PSTATE_NONP2P_PSK;
            const UCHAR index = P2pGroupTabSearch(adapter, entry->Addr);
            if (index < P2P_GROUP_TABLE_SIZE) {
                (void)P2pGroupTabDelete(adapter, index, entry->Addr);
            }
        }
    } else {
        P2P_PARSED_ATTRS record = {};
        P2pParseAssocRequestElements(adapter, p2pIe, p2pIeLength, wpsIe, wpsIeLength, &record);
        // The P2P Device Info and the WPS Config Methods name the same methods: the element that comes
        // later in the request wins.
        if (wpsAfterP2p != 0 && record.WpsConfigMethods != 0) {
            record.ConfigMethods = record.WpsConfigMethods;
        }
        adapter->Ap.DriverAuthenticator = 0;
        UCHAR index = P2pGroupTabSearch(adapter, entry->Addr);
        if (index >= P2P_GROUP_TABLE_SIZE) {
            state = secured && port->P2pWpsEnabled == 0 ? P2PSTATE_CLIENT_ASSOC : P2PSTATE_CLIENT_WPS;
            // The entry names the group by the group owner's own group SSID (the one its start took from
            // the OS), not by the port's joined-network SSID, which a started group owner leaves empty.
            const UCHAR ssidLen = port->P2pSsidLen <= sizeof(port->P2pSsid) ? port->P2pSsidLen : 0;
            // An SSID length larger than the buffer was turned into 0 above, so the insert never
            // reads past P2pSsid.
            index = P2pGroupTabInsert(adapter, record.DeviceAddress, state, port->P2pSsid, ssidLen);
        } else {
            P2P_GROUP_ENTRY& g = block->GroupTable[index];
            // The cases run in order. A client may first join without a security element and be
            // stored as P2PSTATE_CLIENT_WPS; when it returns with one while WPS is still enabled,
            // the third case matches, switches WPS off for the port and moves it to
            // P2PSTATE_CLIENT_ASSOC.
            if (!secured) {
                state = P2PSTATE_CLIENT_WPS;
            } else if (port->P2pWpsEnabled == 0) {
                state = P2PSTATE_CLIENT_ASSOC;
            } else if (g.State == P2PSTATE_CLIENT_WPS) {
                // The client comes back after its WPS exchange.
                port->P2pWpsEnabled = 0;
                state = P2PSTATE_CLIENT_ASSOC;
            } else {
                state = P2PSTATE_CLIENT_WPS;
            }
            // Stored only after the choice, because the third case needs the state from the
            // previous association.
            g.State = state;
        }
        entry->Ap.P2pClient = 1;
        P2pGoRecordClient(adapter, port, entry, &record, index);
    }
    entry->P2pCli.GroupState = static_cast<ULONG>(state);
    if (state != P2PSTATE_NONE) {
        SetBitsOnce(block->P2pRoleFlags, P2P_ROLE_FLAG_CLIENT_RECORDED);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "client %02X:%02X:%02X:%02X:%02X:%02X of port %u in %s",
             entry->Addr[0], entry->Addr[1], entry->Addr[2], entry->Addr[3], entry->Addr[4], entry->Addr[5],
             static_cast<unsigned>(port->PortNumber), p2pGroupStateName(state));
}
