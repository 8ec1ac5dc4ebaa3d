// Wi-Fi Direct frames: the check of a probe request that a P2P device in its listen phase may answer.
#include <cstring>

#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlme_types.h"
#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// A port's Wi-Fi Direct role is its operation state: it runs its group as owner (3, the group start
// of the driver's own formation or the OS's start of a group owner), or it is a station or a client.
bool OperatesAsGroupOwner(const MP_PORT* port) { return ReadOnce(port->OpMode) == PORT_OP_MODE_GO; }
// The mode is read once into a local, so both comparisons judge the same value even if another
// thread changes the port's role in between.
bool OperatesAsStationOrClient(const MP_PORT* port)
{
    const ULONG mode = ReadOnce(port->OpMode);
    return mode == PORT_OP_MODE_STATION || mode == PORT_OP_MODE_CLIENT;
}

// The top bit marks a basic rate and is masked off. Rates count in units of 500 kb/s, so 2, 4, 11
// and 22 are 1, 2, 5.5 and 11 Mb/s; 0x82 is 1 Mb/s marked basic.
bool IsDsssRate(UCHAR rate)
{
    rate &= 0x7F;
    return rate == 2 || rate == 4 || rate == 11 || rate == 22;
}

// Appends count bytes to a collection buffer while they fit; FALSE (traced) when they do not.
bool ProbeAppend(PUCHAR buffer, ULONG capacity, PULONG length, const UCHAR* bytes, ULONG count, const char* what)
{
    if (*length + count > capacity) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "PeerP2pProbeReqSanity: %u %s bytes past the %u collected dropped",
                 count, what, *length);
        return false;
    }
    PlatformMoveMemory(buffer + *length, bytes, count);
    *length += count;
    return true;
}

}  // namespace

// Gathers the SSID and the WPS and P2P bytes in one pass, then judges the request. The three
// output lengths are zeroed first and must not be null. ssid needs room for P2P_SSID_MAX bytes,
// and the two buffers need their P2P_PROBE sizes, which are not passed in. The outputs may be
// partly filled even when the answer is FALSE.
BOOLEAN PeerP2pProbeReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                              PUCHAR transmitter, PUCHAR ssid, PUCHAR ssidLen, PULONG p2pLen, PUCHAR p2pBuffer,
                              PULONG wpsLen, PUCHAR wpsBuffer)
{
    *ssidLen = 0;
    *p2pLen = 0;
    *wpsLen = 0;
    if (adapter == nullptr || port == nullptr || frame == nullptr || frameLen < DOT11_HEADER_LENGTH) {
        return FALSE;
    }
    // Address 2 begins at byte 10, after frame control, duration and address 1.
    PlatformMoveMemory(transmitter, frame + 10, P2P_ADDR_LEN);
    // The first element must be whole or the request is refused; a cut element further on merely
    // ends the walk. The left test protects the read of the length byte in the right one.
    if (frameLen < DOT11_HEADER_LENGTH + 2 || frameLen < DOT11_HEADER_LENGTH + 2 + frame[DOT11_HEADER_LENGTH + 1]) {
        return FALSE;
    }

    bool p2pSeen = false;
    bool wpsSeen = false;
    bool nonDsssRate = false;
    ULONG offset = DOT11_HEADER_LENGTH;
    while (offset + 2 <= frameLen && offset + 2 + frame[offset + 1] <= frameLen) {
        const UCHAR id = frame[offset];
        const UCHAR len = frame[offset + 1];
        const UCHAR* body = frame + offset + 2;
        switch (id) {
        case DOT11_IE_SSID:
            if (len <= P2P_SSID_MAX) {
                PlatformMoveMemory(ssid, body, len);
                *ssidLen = len;
            }
            break;
        case DOT11_IE_RATES:
        case DOT11_IE_EXT_RATES:
            // One rate outside the four is enough, and both rate elements feed the same flag.
            // 0x82, 0x84, 0x8B and 0x96 leave it false; adding 0x0C, which is 6 Mb/s, sets it.
            for (ULONG i = 0; i < len; ++i) {
                nonDsssRate = nonDsssRate || !IsDsssRate(body[i]);
            }
            break;
        case DOT11_IE_VENDOR:
            if (len > 4 && memcmp(body, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS)) == 0) {
                if (!wpsSeen) {
                    // The first WPS element is stored with id and length byte. Its length byte
                    // keeps the first element's value when more is appended, so the total is found
                    // in *wpsLen.
                    wpsSeen = ProbeAppend(wpsBuffer, P2P_PROBE_WPS_BUFFER_SIZE, wpsLen, frame + offset, len + 2u, "WPS");
                } else {
                    // Later elements continue the attribute stream, so their header, OUI and type
                    // are left out.
                    ProbeAppend(wpsBuffer, P2P_PROBE_WPS_BUFFER_SIZE, wpsLen, body + 4, len - 4u, "WPS");
                }
            } else if (len > 4 && memcmp(body, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)) == 0) {
                // Unlike the WPS buffer, this one starts at the OUI, without id and length. Bodies
                // of 100 and 50 bytes give 100 + 46 = 146. If the first does not fit, the next is
                // treated as the first.
                if (!p2pSeen) {
                    p2pSeen = ProbeAppend(p2pBuffer, P2P_PROBE_P2P_BUFFER_SIZE, p2pLen, body, len, "P2P");
                } else {
                    ProbeAppend(p2pBuffer, P2P_PROBE_P2P_BUFFER_SIZE, p2pLen, body + 4, len - 4u, "P2P");
                }
            }
            break;
        default:
            break;
        }
        offset += 2u + len;
    }
    // A station limited to 802.11b rates (or naming no rates) is no P2P device.
    if (!nonDsssRate) {
        p2pSeen = false;
    }
    // A longer SSID that begins with the wildcard passes as well. The length test also keeps the
    // compare away from ssid bytes that were not written.
    if (*ssidLen < kP2pWildcardSsidLen || memcmp(ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: SSID of %u bytes is not the P2P wildcard", __func__, *ssidLen);
        return FALSE;
    }
    // Refuses only when both hold: the port runs as group owner and bit 0 of CertReg is set.
    if (OperatesAsGroupOwner(port) && (adapter->RegistryBlock.CertReg & 0x1) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: a certification group owner does not answer here", __func__);
        return FALSE;
    }
    return p2pSeen && *p2pLen > 4 ? TRUE : FALSE;
}

// ================================================================================================
// the P2P probe request and probe response
// ================================================================================================
namespace {

// The values differ in bit 0, the ESS bit of the 802.11 capability field, which is set for a group
// owner alone.
constexpr USHORT kCapabilityGroupOwner = 0x0011;
constexpr USHORT kCapabilityDevice = 0x0010;
constexpr USHORT kDefaultBeaconInterval = 100;
constexpr ULONG kRoleFlagsChannel = 0x0Cu;  // P2pRoleFlags bits 2 and 3
constexpr ULONG kRoleFlagsHtOperation = 0x10u;
// Two bytes of capability information and one of A-MPDU parameters come before the MCS set.
constexpr ULONG kHtCapMcsOffset = 3;  // the MCS set begins at byte 3 of the HT capability body

// Bytes appended one after another within the frame buffer; what does not fit is dropped whole,
// with a trace.
struct FrameAppender {
    PUCHAR Base;
    ULONG Capacity;
    // Used never exceeds Capacity, and each writer keeps it so; the subtractions Capacity - Used
    // depend on that, as they are unsigned.
    ULONG Used;

    void Put(const void* bytes, ULONG count)
    {
        // Comparing with the room left, and not adding count to Used, cannot overflow.
        if (count > Capacity - Used) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2PMakeProbe: %u bytes past %u of %u dropped", count, Used,
                     Capacity);
            return;
        }
        PlatformMoveMemory(Base + Used, bytes, count);
        Used += count;
    }
    void Element(UCHAR id, const void* body, UCHAR length)
    {
        // The id and length bytes count too: with 20 bytes left, a body of 18 fits exactly and one
        // of 19 is dropped.
        if (2u + length > Capacity - Used) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2PMakeProbe: element %u dropped", id);
            return;
        }
        Base[Used] = id;
        Base[Used + 1] = length;
        PlatformMoveMemory(Base + Used + 2, body, length);
        Used += 2u + length;
    }
    // A writer that fills the rest of the buffer and reports its length.
    template <typename Write>
    void Tail(Write write)
    {
        // Starts at 0 so that a writer that reports nothing adds nothing. A reported length beyond
        // the room is also treated as nothing written.
        ULONG written = 0;
        write(Base + Used, Capacity - Used, &written);
        Used += written <= Capacity - Used ? written : 0;
    }
};

// Without a common block the version is 0, which takes the callers past the branches that need a
// minimum version.
ULONG NdisVersionOf(PMP_ADAPTER adapter) { return adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0; }

// The port of the device's group role, when it is another port whose group owner runs.
PMP_PORT ActiveRolePort(PMP_ADAPTER adapter, PMP_PORT port)
{
    const UCHAR index = port->P2pRolePortIndex;
    PMP_PORT role = index < MP_MAX_PORTS ? adapter->PortList[index] : nullptr;
    return role != nullptr && role != port && role->P2pGoActive ? role : nullptr;
}

// Prefers the channel of a running role or connection, and otherwise follows the discovery state.
// Shared flags are read once at the start so that the whole choice rests on one value.
UCHAR ProbeChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    const ULONG version = NdisVersionOf(adapter);
    const ULONG roleFlags = adapter->P2pBlock != nullptr ? ReadOnce(adapter->P2pBlock->P2pRoleFlags) : 0;
    PMP_PORT role = ActiveRolePort(adapter, port);
    UCHAR channel = 0;
    if (version >= P2P_MS_MIN_NDIS_VERSION && ((roleFlags & kRoleFlagsChannel) != 0 || role != nullptr)) {
        // Another port's active group owner takes precedence over this port's own channel.
        channel = role != nullptr ? role->Channel.PrimaryChannel : port->Channel.PrimaryChannel;
    } else if (version == P2P_NDIS_VERSION_620 && (port->P2pConnectState > P2P_I_AM_CLIENT_ASSOC_AUTH || role != nullptr)) {
        channel = port->Channel.PrimaryChannel;
    } else {
        // Without such a role the device is listening or searching, and each state has its own
        // channel; states not listed use the adapter's current channel.
        switch (port->P2pDiscoState) {
        case P2P_ENABLE_LISTEN_ONLY:
        case P2P_IDLE:
        case P2P_SEARCH_COMPLETE:
        case P2P_LISTEN:
            channel = port->P2pListenChannel;
            break;
        case P2P_SEARCH:
            channel = port->P2pSearchChannel;
            break;
        default:
            channel = adapter->CurrentChannel;
            break;
        }
    }
    // A source that holds 0 has no channel set, so the port's primary channel is used in its
    // place.
    return channel != 0 ? channel : port->Channel.PrimaryChannel;
}

}  // namespace

// Builds the frame in a fixed sequence: header, fixed fields for a response, SSID and rates, then
// the optional elements. *channel is input and output: 0 asks for a choice, which is written back.
// *outLength stays 0 when nothing was built, and an element that did not fit is missing without
// failing the call.
void P2PMakeProbe(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* request, ULONG selector, PUCHAR channel,
                  PUCHAR frame, ULONG capacity, PULONG outLength, USHORT frameKind)
{
    *outLength = 0;
    if (adapter == nullptr || port == nullptr || channel == nullptr || frame == nullptr ||
        capacity < sizeof(HEADER_802_11)) {
        return;
    }
    const bool response = frameKind == P2P_FRAME_PROBE_RSP;
    // A response takes its destination from the request, so it cannot be built without one. A
    // probe request ignores the parameter.
    if (response && request == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: a probe response without its request", __func__);
        return;
    }
    const ULONG version = NdisVersionOf(adapter);
    FrameAppender out{frame, capacity, 0};
    HEADER_802_11 header;
    if (response) {
        BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_PROBE_RSP, 0, request + 10, port->MacAddress);
    } else {
        BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_PROBE_REQ, 0, DOT11_BROADCAST_ADDRESS, DOT11_BROADCAST_ADDRESS);
    }
    out.Put(&header, sizeof(header));
    if (*channel == 0) {
        *channel = ProbeChannel(adapter, port);
    }

    // The wildcard is the default for requests, and for responses from a port that is no group
    // owner; an owner's response names its group below.
    const UCHAR* ssid = reinterpret_cast<const UCHAR*>(kP2pWildcardSsid);
    UCHAR ssidLen = static_cast<UCHAR>(kP2pWildcardSsidLen);
    if (response) {
        // A group owner port of type WFD_GO keeps its SSID in CurrentSsid, while an owner known by
        // its operation mode uses P2pSsid. Either length is cut to P2P_SSID_MAX.
        if (version >= P2P_MS_MIN_NDIS_VERSION && port->PortType == WFD_GO) {
            ssid = port->CurrentSsid;
            ssidLen = port->CurrentSsidLen <= P2P_SSID_MAX ? port->CurrentSsidLen : P2P_SSID_MAX;
        } else if (OperatesAsGroupOwner(port)) {
            ssid = port->P2pSsid;
            ssidLen = port->P2pSsidLen <= P2P_SSID_MAX ? port->P2pSsidLen : P2P_SSID_MAX;
        }
        // The timestamp is written as zeros to hold its place. With interval and capability it
        // makes 12 bytes, which must come before the first element.
        const UCHAR timestamp[8] = {};
        out.Put(timestamp, sizeof(timestamp));
        UCHAR fixed[4];
        WriteLe16(fixed, port->BeaconInterval != 0 ? port->BeaconInterval : kDefaultBeaconInterval);
        WriteLe16(fixed + 2, OperatesAsGroupOwner(port) ? kCapabilityGroupOwner : kCapabilityDevice);
        out.Put(fixed, sizeof(fixed));
    }
    out.Element(DOT11_IE_SSID, ssid, ssidLen);
    out.Element(DOT11_IE_RATES, DOT11_OFDM_RATES_BASIC, sizeof(DOT11_OFDM_RATES_BASIC));
    if (response) {
        out.Element(DOT11_IE_DS_PARAMS, channel, 1);
    }
    // The first of the port's own security element bodies, which the group owner's start builds.
    if (port->ApWpa.IeLength[0] != 0) {
        out.Element(DOT11_IE_RSN, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
    }
    if (port->P2pHtOn) {
        UCHAR htCap[P2P_HT_CAP_LEN];
        // The change below is made on a copy, so the port's stored capability stays as configured.
        PlatformMoveMemory(htCap, port->P2pHtCapability, sizeof(htCap));
        // The byte after the start of the MCS set covers MCS 8 to 15, the two-stream rates; it is
        // filled only when the low four bits of AntennaPath exceed 1.
        htCap[kHtCapMcsOffset + 1] = (ReadOnce(adapter->AntennaPath) & 0xF) > 1 ? 0xFF : 0x00;
        out.Element(DOT11_IE_HT_CAP, htCap, sizeof(htCap));
        const ULONG roleFlags = adapter->P2pBlock != nullptr ? ReadOnce(adapter->P2pBlock->P2pRoleFlags) : 0;
        // With Enable_U4TVBOX_FIX at 0 the element is sent whenever HT is on. Otherwise it needs
        // both an active group owner on another port and the role flag.
        if (adapter->RegistryBlock.Enable_U4TVBOX_FIX == 0 ||
            (ActiveRolePort(adapter, port) != nullptr && (roleFlags & kRoleFlagsHtOperation) != 0)) {
            out.Element(DOT11_IE_HT_OP, port->P2pHtOperation, sizeof(port->P2pHtOperation));
        }
        out.Element(DOT11_IE_SECONDARY_CHANNEL_OFFSET, &port->OwnSecondaryChannelOffset, 1);
        // Channels 1 to 14 are the 2.4 GHz band, so the VHT elements go out only above it.
        if (*channel > 14 && port->P2pVhtOn) {
            out.Element(DOT11_IE_VHT_CAP, port->P2pVhtCapability, sizeof(port->P2pVhtCapability));
            out.Element(DOT11_IE_VHT_OP, port->P2pVhtOperation, sizeof(port->P2pVhtOperation));
        }
    }
    // The OS's discover elements go into probe requests only: a probe response (built on the MLME thread
    // while a WDI task or the take-down may be changing them) does not look at them.
    const P2P_MS_BLOCK& ms = port->P2pMs;
    // The stored length is capped at the array's size. For a response it is 0, which also switches
    // off the later uses of the discover elements.
    const ULONG discoverLen =
        response ? 0 : (ms.ExtraIesLen <= sizeof(ms.ExtraIes) ? ms.ExtraIesLen : sizeof(ms.ExtraIes));
    const PUCHAR portProbeReq = port->P2pMsOs.ProbeRequestIes;  // the OS's advertised probe-request elements
    bool osElements = false;
    // At most one OS source is taken. For a request the discover elements flagged 1 come first,
    // and the advertised ones are used only when there are no discover elements at all.
    if (version >= P2P_MS_MIN_NDIS_VERSION) {
        if (response && port->P2pOsProbeRspIe != nullptr && port->P2pOsProbeRspIeLength != 0) {
            out.Put(port->P2pOsProbeRspIe, port->P2pOsProbeRspIeLength);
            osElements = true;
        } else if (!response && ms.ExtraIesFlag == 1 && discoverLen != 0) {
            out.Put(ms.ExtraIes, discoverLen);
            osElements = true;
        } else if (!response && discoverLen == 0 && portProbeReq != nullptr && port->P2pMsOs.ProbeRequestIesLength != 0) {
            out.Put(portProbeReq, port->P2pMsOs.ProbeRequestIesLength);
            osElements = true;
        }
    }
    if (!osElements) {
        // The driver's own WPS element is built only when no OS elements were put in its place;
        // discover elements with another flag value do not count as such.
        out.Tail([&](PUCHAR at, ULONG room, PULONG written) { P2pMakeWpsIE(adapter, port, frameKind, at, room, written); });
    }
    out.Tail([&](PUCHAR at, ULONG room, PULONG written) {
        P2pMakeP2pIE(adapter, port, selector, static_cast<UCHAR>(frameKind), at, room, written);
    });
    // Discover elements whose flag is not 1 were passed over above and follow the P2P element
    // here. The flag test keeps those already written from going out twice.
    if (!response && version >= P2P_MS_MIN_NDIS_VERSION && discoverLen != 0 && ms.ExtraIesFlag != 1) {
        out.Put(ms.ExtraIes, discoverLen);
    }
    *outLength = out.Used;
}

// ================================================================================================
// probe requests to the P2P device
// ================================================================================================
VOID PeerP2pProbeReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, ULONG mode)
{
    // The port conditions come first, then the content check, and only then a response is built
    // and handed to the bus layer. A request that fails any of them is dropped, as there is no
    // result to report.
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || elem == nullptr || elem->MsgLen < sizeof(HEADER_802_11)) {
        return;
    }
    const UCHAR* frame = elem->Msg;
    PMP_PORT device = block->DevicePort;
    // It is the device port that has to be active and in discovery, even when the request arrived
    // on another port.
    if (device == nullptr || !device->Active || device->P2pDiscoState == P2P_DISABLE) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: no listening device for the request to %02X..%02X", __func__,
                 frame[4], frame[9]);
        return;
    }
    PMP_PORT port = elem->PortIndex < MP_MAX_PORTS ? adapter->PortList[elem->PortIndex] : nullptr;
    // EXTSTA, the ordinary station port, qualifies only while its operation mode is station or
    // client.
    if (port == nullptr ||
        !(port->PortType == WFD_DEVICE || port->PortType == WFD_GO ||
          (port->PortType == EXTSTA && OperatesAsStationOrClient(port)))) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: port %u does not answer", __func__,
                 static_cast<unsigned>(elem->PortIndex));
        return;
    }
    PMP_PORT go = block->GoPort;
    // While a group owner runs on a different port, this one stays silent.
    if (go != nullptr && go->P2pGoActive == 1 && go != port) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: a group runs on port %u", __func__,
                 static_cast<unsigned>(go->PortNumber));
        return;
    }
    if (port->PortType == WFD_GO) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: the group owner answers from its template", __func__);
        return;
    }
    const LONG connect = port->P2pConnectState;
    // A station port that is a connected client, or whose state lies in the range from formation
    // as client to the finished scan for the owner, does not answer.
    if (port->PortType == EXTSTA &&
        (connect == P2P_I_AM_CLIENT_OP || (connect >= P2P_ANY_IN_FORMATION_AS_CLIENT && connect <= P2P_DO_GO_SCAN_DONE))) {
        return;
    }
    // Both start as null and are tested separately at the end, so one failed allocation still
    // frees the other buffer.
    PVOID p2pBuffer = nullptr;
    PVOID wpsBuffer = nullptr;
    (void)PlatformAllocateMemory(adapter, &p2pBuffer, P2P_PROBE_P2P_BUFFER_SIZE, TAG_ZV29);
    (void)PlatformAllocateMemory(adapter, &wpsBuffer, P2P_PROBE_WPS_BUFFER_SIZE, TAG_ZV29);
    if (p2pBuffer == nullptr || wpsBuffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: no working buffers", __func__);
    } else {
        UCHAR transmitter[P2P_ADDR_LEN];
        UCHAR ssid[P2P_SSID_MAX];
        UCHAR ssidLen = 0;
        ULONG p2pLen = 0;
        ULONG wpsLen = 0;
        // Just the verdict and the side effect of the traces matter here: the collected SSID and
        // elements are not used afterwards. The frame itself is what P2PMakeProbe reads.
        if (!PeerP2pProbeReqSanity(adapter, port, frame, elem->MsgLen, transmitter, ssid, &ssidLen, &p2pLen,
                                   static_cast<PUCHAR>(p2pBuffer), &wpsLen, static_cast<PUCHAR>(wpsBuffer))) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: not a P2P probe request to answer", __func__);
        } else if (NdisCommonHifCapabilitySupported(adapter) && mode == 1) {
            PUCHAR out = nullptr;
            if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_SYNC_STATE_MACHINE, &out)) || out == nullptr) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: no frame buffer", __func__);
            } else {
                // A channel recorded with the request is kept for the answer; 0 lets P2PMakeProbe
                // choose one.
                UCHAR channel = elem->Channel;
                ULONG length = 0;
                const ULONG role = OperatesAsGroupOwner(port) ? P2P_ROLE_GROUP_OWNER : P2P_ROLE_CLIENT;
                P2PMakeProbe(adapter, port, frame, role, &channel, out, MLME_BUFFER_SIZE, &length, P2P_FRAME_PROBE_RSP);
                // A frame passed to the bus layer is not touched or freed here again. One that
                // came out empty was not passed on, so it goes back to the MLME pool.
                if (length != 0) {
                    (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, out, length, 0);
                } else {
                    MlmeFreeMemory(adapter, out);
                }
            }
        }
    }
    if (p2pBuffer != nullptr) {
        PlatformFreeMemory(p2pBuffer, P2P_PROBE_P2P_BUFFER_SIZE);
    }
    if (wpsBuffer != nullptr) {
        PlatformFreeMemory(wpsBuffer, P2P_PROBE_WPS_BUFFER_SIZE);
    }
}
