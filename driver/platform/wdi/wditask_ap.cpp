// The access-point tasks of a Wi-Fi Direct group-owner port: start and stop. The start stores the
// OS's security, SSID and channel settings and hands the start to the group owner; the stop tears the
// group owner down and completes at once.
#include <cstring>

#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_go.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wditask.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kStopApComplete = 0x40050047u;  // NDIS_STATUS_WDI_INDICATION_STOP_AP_COMPLETE
constexpr ULONG kWdiBand5 = 2;
constexpr ULONG kWdiBand6 = 3;
constexpr UCHAR kSelector245 = 1;

constexpr USHORT kRadarChannelFlag = 0x0008;

bool ApListed(PMP_ADAPTER adapter, UCHAR channel)
{
    return channel != 0 && ChannelIsInChannelList(adapter, channel, kSelector245);
}

// A channel of the domain on which radar must be watched for before anything is sent (a channel
// availability check the access point does not run).
bool RadarChannel(PMP_ADAPTER adapter, UCHAR channel)
{
    const UCHAR count = adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                                : DOMAIN_CHANNEL_MAX;
    for (UCHAR i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
        if (e.Channel == channel && e.Band == BAND_5G && (e.Flags & kRadarChannelFlag) != 0) {
            return true;
        }
    }
    return false;
}

// The first channel of the domain's channel list in the band (channels above 14: 5 GHz).
UCHAR FirstDomainChannel(PMP_ADAPTER adapter, bool band5)
{
    const UCHAR count = adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                                : DOMAIN_CHANNEL_MAX;
    for (UCHAR i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
        if ((e.Band == BAND_5G) == band5 && e.Band != BAND_6G && e.Channel != 0) {
            return e.Channel;
        }
    }
    return 0;
}

// The operating channel of the start: the requested channel, else by the requested band.
void ChooseStartChannel(PMP_ADAPTER adapter, PMP_PORT port, const WDI_START_AP_PARAMETERS* p)
{
    UCHAR channel = 0;
    port->Go.GoHotspotBand = 0;
    if ((p->Presence & WDI_START_AP_PRESENT_CHANNEL) != 0) {
        // A radar channel is not taken: the access point would beacon on it at once, without watching
        // for radar first. The group owner's start then chooses a channel of its own, as for a
        // channel the domain does not list, and tells the OS which.
        if (!port->P2pOpChannelNegotiated && ApListed(adapter, p->Channel) && !RadarChannel(adapter, p->Channel)) {
            channel = p->Channel;
        } else if (RadarChannel(adapter, p->Channel)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "start AP on radar channel %u asked: a channel of the driver's is taken",
                     static_cast<unsigned>(p->Channel));
        }
    } else if ((p->Presence & WDI_START_AP_PRESENT_BAND) != 0) {
        port->Go.GoHotspotBand = static_cast<UCHAR>(p->BandId);
        const UCHAR preferred = static_cast<UCHAR>(port->P2pCfgGoChannel);
        if (p->BandId == kWdiBand5) {
            channel = preferred > 14 && ApListed(adapter, preferred) ? preferred : FirstDomainChannel(adapter, true);
            if (channel > 14) {
                port->Cfg.P2pMcc.P2pGoBand = adapter->RegistryBlock.P2P_GO_Band;
            }
        } else {
            if (p->BandId == kWdiBand6) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "start AP on 6 GHz asked: a 2.4 GHz channel is taken");
            }
            channel = preferred != 0 && preferred <= 14 && ApListed(adapter, preferred) ? preferred
                      : ApListed(adapter, 11)                                          ? 11
                                                                                     : FirstDomainChannel(adapter, false);
        }
    }
    if (channel != 0) {
        port->P2pOpChannel = channel;
        port->P2pGroupChannel = channel;
    }
}

}  // namespace

NTSTATUS NdisWdiSetOidDot11WfdStartGoRequest(PMP_ADAPTER adapter, WIFIREQUEST request)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port->PortType == EXTSTA || port->PortType > EXTAP) {
        return P2pMsStartGOReq(adapter, port);
    }
    return NDIS_STATUS_INVALID_OID;
}

NTSTATUS WdiTaskStartAp(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // 1.
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port->PortType != WFD_GO) {
        return STATUS_NOT_SUPPORTED;
    }
    const auto* p = static_cast<const WDI_START_AP_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // 2.
    if (p->AuthAlgorithms.ElementCount != 0) {
        WdiSetAuthenticationAlgorithm(adapter, port, p->AuthAlgorithms.pElements[0]);
    }
    if (p->UnicastCiphers.ElementCount != 0) {
        WdiSettUnicastCipherAlgorithm(adapter, port, p->UnicastCiphers.pElements[0]);
    }
    if (p->MulticastCiphers.ElementCount != 0) {
        WdiSetMulticastCipherAlgorithm(adapter, port, p->MulticastCiphers.ElementCount, p->MulticastCiphers.pElements);
    }
    // 3. An SSID longer than 32 bytes is taken as empty.
    if (p->SsidLength != 0) {
        PORT_SSID_RECORD ssid{};
        ssid.SsidLength = p->SsidLength <= sizeof(p->Ssid) ? p->SsidLength : 0;
        std::memcpy(ssid.Ssid, p->Ssid, ssid.SsidLength);
        WdiSetDesiredSsidList(adapter, port, &ssid);  // also the group owner's own SSID
    }
    // 4-5.
    ChooseStartChannel(adapter, port, p);
    port->BeaconInterval = static_cast<USHORT>(p->BeaconPeriod);
    port->DtimPeriod = static_cast<UCHAR>(p->DtimPeriod);
    port->Go.GoBytes[1] = p->Flag;
    // 6.
    const NTSTATUS status = NdisWdiSetOidDot11WfdStartGoRequest(adapter, request);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "start AP failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return STATUS_SUCCESS;
}

NTSTATUS WdiTaskStopAp(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(parameters);
    // 1.
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port->PortType != WFD_GO) {
        return STATUS_NOT_SUPPORTED;
    }
    // 2.
    port->Ap.StopInProgress = 1;
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    if (port->P2pOpChannelNegotiated && device != nullptr) {
        device->P2pOpChannel = 0;
        device->P2pOpChannelNegotiated = 0;
    }
    // 3.
    P2pStopNoA(adapter, nullptr);
    P2pStopOppPs(adapter, port);
    MacTableReset(adapter, port->PortNumber);
    P2pMsStopGo(adapter, port);
    if (port->Go.HtSave.Saved) {
        P2pDefaultGOHtBackupRestore(port, 1);
    }
    // 4. What the group's start and its OS settings left: the BSS information mark, the time-sharing
    // scenario of its clients' joins, the OS's client limit and WPS switch.
    port->Go.BssInfoSent = 0;
    adapter->MccScenario = 0;
    port->P2pMsOs.MaxClients = 0;
    port->P2pWpsEnabled = 0;
    const KIRQL irql = P2pStateLockAcquire(port);
    if (port->P2pMsState == P2pMs_STATE_PROVISIONING) {
        WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
    }
    P2pStateLockRelease(port, irql);
    // 5.
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, kStopApComplete, STATUS_SUCCESS, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    port->Ap.StopInProgress = 0;
    return STATUS_SUCCESS;
}
