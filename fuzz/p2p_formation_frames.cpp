// Fuzz target: arbitrary bytes as a received frame of the driver's own Wi-Fi Direct group formation:
// the nine P2P public action receive handlers (GO negotiation, invitation, device discoverability,
// provision discovery), the four GAS handlers of service discovery, and the received P2P action frames
// of the P2P action machine (notice of absence, presence request), with the port in the states that
// take different roads. The frame buffer is exactly as long as the input's frame, so a read past it is
// an address error; the group table fills across inputs, so a full table is reached too.
//
// Input: byte 0 picks the handler (mod 15); byte 1 the port's connect state (mod 6: 13, 14, 16, 17,
// 29, 30); byte 2 bit 0 no WPS method chosen, bit 1 a formation pending, bit 2 certification mode,
// bit 3 the port runs a group as owner, bit 4 the sender is the known station entry, bit 5 empties the
// group table first; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/adapter.h"

#include "fuzz_support.h"

namespace {

constexpr size_t kControlBytes = 3;
constexpr LONG kConnectStates[] = {13, 14, 16, 17, 29, 30};
constexpr UCHAR kPeer[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x01};

using Handler = VOID (*)(PMP_ADAPTER, PMP_PORT, const UCHAR*, ULONG);
constexpr Handler kHandlers[] = {
    P2pReceGoNegoReqAction,       P2pReceGoNegoRspAction,          P2pReceGoNegoConfirmAction,
    P2pReceInviteReqAction,       P2pReceInviteRspAction,          P2pReceDevDiscReqAction,
    P2pReceDevDiscRspAction,      P2pReceProvisionReqAction,       P2pReceProvisionRspAction,
    P2pReceServDiscInitReqAction, P2pReceServDiscInitRspAction,    P2pReceServDiscComebackReqAction,
    P2pReceServDiscComebackRspAction,
};
constexpr size_t kHandlerCount = sizeof(kHandlers) / sizeof(kHandlers[0]);

struct Device {
    MP_ADAPTER* adapter = nullptr;
    UCHAR peerWlanIdx = 0xFF;
};

// A second-generation adapter with the station port (port 0, the formation's port) and an enabled Wi-Fi
// Direct device port (port 1), its MLME queue and station table; without the MLME buffer pool the
// handlers stop where they would take a frame buffer.
Device& TheDevice()
{
    static Device d;
    if (d.adapter == nullptr) {
        MP_ADAPTER* adapter = qzlfuzz::NewChipAdapter(0x3502);
        adapter->P2pBlock = new P2P_CTRL_BLOCK();
        const UCHAR own0[6] = {0x02, 0, 0, 0, 0, 1};
        const UCHAR own1[6] = {0x02, 0, 0, 0, 0, 2};
        MP_PORT* station = qzlfuzz::AddPort(adapter, 0, EXTSTA, own0, own0);
        MP_PORT* device = qzlfuzz::AddPort(adapter, 1, WFD_DEVICE, own1, own1);
        device->P2pDiscoState = P2P_LISTEN;
        adapter->P2pBlock->StationPort = station;
        adapter->P2pBlock->DevicePort = device;
        (void)MlmeSyncInitMacTabPool(adapter);
        (void)MlmeInit(adapter);
        MlmeFreeMemoryHandler(adapter);  // no frame buffers: nothing is sent
        (void)MlmePortInit(adapter, station);
        PMAC_TABLE_ENTRY peer = MacTableInsertEntry(adapter, station, kPeer, TRUE);
        if (peer == nullptr) {
            __builtin_trap();
        }
        d.peerWlanIdx = peer->WlanIdx;
        d.adapter = adapter;
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size - kControlBytes > MLME_MSG_SIZE) {
        return 0;
    }
    Device& d = TheDevice();
    MP_ADAPTER* adapter = d.adapter;
    MP_PORT* port = adapter->PortList[0];
    const uint8_t flags = data[2];
    port->P2pConnectState = kConnectStates[data[1] % (sizeof(kConnectStates) / sizeof(kConnectStates[0]))];
    port->P2pWpsDevicePasswordId = (flags & 0x01) != 0 ? 0xFFFF : 4;
    port->P2pFormationPending = (flags >> 1) & 1;
    port->P2pCertLevel = (flags & 0x04) != 0 ? 32 : 0;
    port->P2pRole = (flags & 0x08) != 0 ? 3 : 0;
    port->OpMode = (flags & 0x08) != 0 ? 3 : 1;
    port->P2pGroupMode = 7;
    if ((flags & 0x20) != 0) {
        P2pGroupTabInit(adapter);
    }
    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    const UCHAR* bytes = frame.empty() ? nullptr : frame.data();
    const size_t pick = data[0] % (kHandlerCount + 2);
    if (pick < kHandlerCount) {
        kHandlers[pick](adapter, port, bytes, static_cast<ULONG>(frame.size()));
    } else {
        // A received notice of absence (message 0) or presence request (message 1) of machine 17.
        (void)MlmeEnqueueForRecv(adapter, port, (flags & 0x10) != 0 ? d.peerWlanIdx : 0xFF, 0xC0, 0xC1, 0xC2,
                                 static_cast<ULONG>(frame.size()), bytes);
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter->Mlme.Queue, &elem)) {
            elem->Machine = MLME_P2P_ACTION_STATE_MACHINE;
            elem->MsgType = static_cast<ULONG>(pick - kHandlerCount);
            STATE_MACHINE& m = port->Mlme.P2pActionMachine;
            m.TransFunc[m.CurrState * m.NrMsg + elem->MsgType](adapter, elem);
            MlmeQueueReleaseElem(&adapter->Mlme.Queue, elem);
        }
    }
    // The messages the handlers queued for machine 17 (its send actions find no frame buffer).
    PMLME_QUEUE_ELEM queued = nullptr;
    while (MlmeDequeue(&adapter->Mlme.Queue, &queued)) {
        STATE_MACHINE& m = port->Mlme.P2pActionMachine;
        if (queued->Machine == MLME_P2P_ACTION_STATE_MACHINE && queued->MsgType < m.NrMsg) {
            m.TransFunc[m.CurrState * m.NrMsg + queued->MsgType](adapter, queued);
        }
        MlmeQueueReleaseElem(&adapter->Mlme.Queue, queued);
    }
    if (adapter->P2pBlock->GroupEntryCount > P2P_GROUP_TABLE_SIZE) {
        __builtin_trap();
    }
    qzlfuzz::ForgetIndications();
    return 0;
}
