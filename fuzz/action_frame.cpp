// Fuzz target: arbitrary bytes as a received action frame handed to the MLME queue of a station or
// Wi-Fi Direct port and run through the ACTION machine into the per-category handlers (spectrum,
// public with its Wi-Fi Direct and FILS discovery branches, radio measurement, HT, WNM, VHT), with the
// sender known to the MAC table or not, the port connected to the frame's access point or not, the
// machine idle or waiting for an answer, on the chips whose 6 GHz handling differs. The frame buffer
// is exactly as long as the received length, so a read past it is an address error.
//
// Input: byte 0 chooses the port (bits 0-1: station, Wi-Fi Direct device, group owner, client), a
// connected port (bit 2), the machine waiting for an answer (bit 3), a 6 GHz reception (bit 4) and
// the device (bits 5-6: 3404, 3502, 3602, 3601); byte 1 an unknown sender (bit 0) and the port's HE
// switch (bit 1); the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"

#include "fuzz_support.h"

namespace {

constexpr USHORT kDevices[] = {0x3404, 0x3502, 0x3602, 0x3601};
constexpr ULONG kPortTypes[] = {EXTSTA, WFD_DEVICE, WFD_GO, WFD_CLIENT};
constexpr size_t kControlBytes = 2;
constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Device {
    MP_ADAPTER* adapter = nullptr;
    UCHAR apWlanIdx = 0xFF;
};

// One adapter per device with a station port and the three Wi-Fi Direct ports, built once and kept:
// what a frame leaves behind (a candidate of a transition request, the peer's stream count) stays for
// the next input, as on a running device.
Device& DeviceFor(ULONG index)
{
    static Device devices[4];
    Device& d = devices[index];
    if (d.adapter == nullptr) {
        MP_ADAPTER* adapter = qzlfuzz::NewChipAdapter(kDevices[index]);  // frames the OS answers go up to it
        adapter->P2pBlock = new P2P_CTRL_BLOCK();
        adapter->RegistryBlock.Config_6G = 1;
        adapter->Chip6GhzCapable = 1;
        for (ULONG i = 0; i < 4; ++i) {
            const UCHAR own[6] = {0x02, 0, 0, 0, 0, static_cast<UCHAR>(i + 1)};
            qzlfuzz::AddPort(adapter, i, kPortTypes[i], own, kAp)->P2pWpsDevicePasswordId = 0xFFFF;
        }
        adapter->P2pBlock->StationPort = adapter->PortList[0];
        adapter->P2pBlock->DevicePort = adapter->PortList[1];
        (void)MlmeSyncInitMacTabPool(adapter);
        (void)MlmeInit(adapter);
        // The host interface the answers go out through (no rings: each is refused and its buffer freed).
        auto* hif = new PCI_HIF_CONTEXT();
        hif->Adapter = adapter;
        adapter->HifContext = hif;
        for (ULONG i = 1; i < 4; ++i) {
            (void)MlmePortInit(adapter, adapter->PortList[i]);
        }
        PMAC_TABLE_ENTRY ap = MacTableInsertEntry(adapter, adapter->PortList[0], kAp, TRUE);
        if (ap == nullptr) {
            __builtin_trap();
        }
        d.apWlanIdx = ap->WlanIdx;
        d.adapter = adapter;
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes) {
        return 0;
    }
    const uint8_t control = data[0];
    const uint8_t sender = data[1];
    Device& d = DeviceFor((control >> 5) & 3);
    MP_ADAPTER* adapter = d.adapter;
    MP_PORT* port = adapter->PortList[control & 3];
    port->ConnectionFlags = (control & 0x04) != 0 ? PORT_CONN_CONNECTED : 0;
    port->Mlme.ActionMachine.CurrentState = (control & 0x08) != 0 ? ACTION_STATE_WAIT_RESPONSE : ACTION_STATE_IDLE;
    port->HeEnabled = (sender >> 1) & 1;
    adapter->LastRxBand = (control & 0x10) != 0 ? BAND_6G : BAND_5G;

    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    (void)MlmeEnqueueForRecv(adapter, port, (sender & 1) != 0 ? 0xFF : d.apWlanIdx, 0xC0, 0xC1, 0xC2,
                             static_cast<ULONG>(frame.size()), frame.empty() ? nullptr : frame.data());
    (void)MlmeHandler(adapter);
    qzlfuzz::ForgetIndications();
    return 0;
}
