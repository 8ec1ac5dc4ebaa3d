// Fuzz target: arbitrary bytes as an association or reassociation request received by an access-point
// port, through the request check and the whole association action (admission, the station's entry,
// the response, the OS's indication); the same bytes also through the port's checks of probe
// requests and of beacons and probe responses. The frame buffer is exactly as long as the received
// length.
//
// Input: byte 0 chooses a reassociation (bit 0), a WPA2-PSK port (bit 1), an HE port (bit 2), the OS
// deciding (operation mode 2, bit 3), the sender forced to the authenticated station (bit 4), the
// station still waiting for its shared-key challenge (bit 5), a PHY_11G port (bit 6) and a 5 GHz
// channel (bit 7); the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/ap/apassoc.h"
#include "Common/ap/apmlme.h"
#include "Common/ap/apsanity.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/adapter.h"

#include "fuzz_support.h"

namespace {

constexpr size_t kControlBytes = 1;
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr UCHAR kStation[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};
constexpr UCHAR kSsid[6] = {'q', 'z', 'l', 'n', 'e', 't'};

MP_ADAPTER* MakeAdapter()
{
    MP_ADAPTER* adapter = qzlfuzz::NewChipAdapter(0x3602);
    qzlfuzz::AddPort(adapter, 0, EXTAP, kOwn, kOwn);
    (void)MlmeSyncInitMacTabPool(adapter);
    (void)MlmeInit(adapter);
    MP_PORT* port = adapter->PortList[0];
    port->Mlme.ApStarted = 1;
    std::memcpy(port->Ap.Ssid, kSsid, sizeof(kSsid));
    port->Ap.SsidLen = sizeof(kSsid);
    port->Ap.MaxLegacyRateIndex = 11;
    port->Ap.MaxMcs = 33;
    port->P2pHtCapability[0] = 0x62;
    port->P2pHtCapability[3] = 0xFF;
    port->Cfg.WmmCapable = 1;
    port->Ap.ExtCapFlag = 1;
    port->Cfg.P2pMcc.P2pEcsaEnable = 1;
    port->Ap.VhtBandwidth = 2;
    port->Ap.VhtSecond = 1;
    port->Cfg.VhtEnabled = 1;
    port->P2pGoVhtOn = 1;
    const UCHAR rates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    std::memcpy(port->Mlme.Conn.SupRate, rates, sizeof(rates));
    port->Mlme.Conn.SupRateLen = sizeof(rates);
    HeInitCapIE(adapter, port, TRUE);
    return adapter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MP_ADAPTER* adapter = MakeAdapter();
    if (size < kControlBytes) {
        return 0;
    }
    const uint8_t control = data[0];
    MP_PORT* port = adapter->PortList[0];
    port->Mlme.AuthAlgorithm = (control & 0x02) != 0 ? 7 : 1;
    port->HeEnabled = (control & 0x04) != 0 ? 1 : 0;
    port->OpMode = (control & 0x08) != 0 ? 2 : 4;
    port->WirelessMode = (control & 0x40) != 0 ? PHY_11G : (port->HeEnabled ? PHY_11He : PHY_11AGN_MIXED);
    port->Cfg.WirelessModeCopy[0] = port->WirelessMode;
    port->Channel.PrimaryChannel = (control & 0x80) != 0 ? 36 : 6;

    // The authenticated station, as authentication leaves it, in every input.
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, kStation);
    if (entry == nullptr) {
        entry = MacTableInsertEntry(adapter, port, kStation, TRUE);
    }
    if (entry != nullptr) {
        entry->AssocState = (control & 0x20) != 0 ? 0 : 1;
        entry->Dot11State = 2;
        entry->Ap.WaitingForOs = 0;
    }

    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    if ((control & 0x10) != 0 && frame.size() >= 16) {
        std::memcpy(&frame[10], kStation, 6);
    }
    if (frame.size() > MLME_MSG_SIZE) {
        return 0;
    }
    // The check on a buffer of exactly the frame's length: a read past it is an address error.
    {
        std::vector<uint8_t> p2p(AP_P2P_IE_BUFFER);
        std::vector<uint8_t> wps(AP_WPS_IE_BUFFER);
        AP_ASSOC_REQ_INFO info = {};
        info.P2pIe = p2p.data();
        info.WpsIe = wps.data();
        const UCHAR* f = frame.empty() ? nullptr : frame.data();
        if ((control & 0x01) != 0) {
            (void)ApSanityPeerReassocReqSanity(adapter, port, f, static_cast<ULONG>(frame.size()), &info);
        } else {
            (void)ApSanityPeerAssocReqSanity(adapter, port, f, static_cast<ULONG>(frame.size()), &info);
        }
        AP_PROBE_REQ_INFO probe;
        (void)ApSanityPeerProbeReqSanity(adapter, port, f, static_cast<ULONG>(frame.size()), &probe);
        AP_BEACON_INFO beacon;
        (void)ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, f, static_cast<ULONG>(frame.size()), &beacon);
    }
    auto* elem = new MLME_QUEUE_ELEM();
    elem->Machine = MLME_AP_ASSOC_STATE_MACHINE;
    elem->MsgType = (control & 0x01) != 0 ? AP_MT2_PEER_REASSOC_REQ : AP_MT2_PEER_ASSOC_REQ;
    elem->PortIndex = 0;
    elem->WlanIdx = entry != nullptr ? entry->WlanIdx : 0xFF;
    elem->MsgLen = static_cast<ULONG>(frame.size());
    if (!frame.empty()) {
        std::memcpy(elem->Msg, frame.data(), frame.size());
    }
    ApAssocPeerAssocReqAction(adapter, elem);
    delete elem;
    qzlfuzz::ForgetIndications();
    return 0;
}
