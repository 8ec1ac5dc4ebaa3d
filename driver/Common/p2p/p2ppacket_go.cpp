// The group owner's beacon and probe-response templates: built in the adapter's Wi-Fi Direct block
// and handed to the firmware, which sends them.
#include <cstring>

#include "Common/ap/apmgntpkt.h"
#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd.h"
#include "Common/qzcmd_bss.h"
#include "Common/rlm_vht.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Bit 0 is ESS and bit 4 is Privacy in the 802.11 capability field.
constexpr USHORT kCapEssPrivacy = 0x0011;
// The capability field follows the 24-byte management header, the 8-byte timestamp and the 2-byte
// beacon interval: 24 + 8 + 2 = 34. It is 2 bytes long, so the first element starts at 36.
constexpr USHORT kCapOffset = 34;
constexpr USHORT kIeOffset = 36;
constexpr UCHAR kTemplateBeacon = 1;
constexpr UCHAR kTemplateProbeRsp = 3;
constexpr UCHAR kManageabilityCoexOptional = 0x04;

// Both conditions must hold. Callers then leave out the HT and VHT elements, and the probe
// response of a port that is no group owner is cut to at most four rates.
bool GoCh14CckOnly(PMP_PORT port) { return port->Cfg.Ch14BOnly != 0 && port->Channel.PrimaryChannel == 14; }

// Writes the management header, the fixed fields and the SSID element. It must be the first write
// to an empty writer, because kCapOffset and kIeOffset assume that the frame starts here.
void Header(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER w, ULONG subtype)
{
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, subtype, 0, DOT11_BROADCAST_ADDRESS, port->Bssid);
    (void)MlmeFrameWriterPut(w, &header, sizeof(header));
    // The first eight bytes are the timestamp and stay zero; only the beacon interval and the
    // capability are filled in. The capability is read from port->Go, so callers set it
    // beforehand.
    UCHAR fixed[12] = {};
    WriteLe16(fixed + 8, port->BeaconInterval);
    WriteLe16(fixed + 10, port->Go.CapabilityInfo);
    (void)MlmeFrameWriterPut(w, fixed, sizeof(fixed));
    const UCHAR ssidLen = port->Ap.SsidLen <= AP_SSID_MAX ? port->Ap.SsidLen : AP_SSID_MAX;
    (void)MlmeFrameWriterElement(w, DOT11_IE_SSID, port->Ap.Ssid, ssidLen);
}

// The WPS element (the OS's beacon elements on a group-owner port, else our own) and the P2P
// element {P2P Capability, P2P Device ID} that end the beacon.
void WpsAndP2p(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER w)
{
    // The starting length is kept so that the size of the WPS part can be measured whichever
    // branch writes it.
    const ULONG before = w->Length;
    const PORT_OS_FRAME_IES& os = port->OsFrameIes;
    if (port->PortType == WFD_GO && os.Beacon != nullptr && os.BeaconLength != 0) {
        if (!MlmeFrameWriterPut(w, os.Beacon, os.BeaconLength)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "the OS's %u beacon element bytes do not fit",
                     static_cast<unsigned>(os.BeaconLength));
        }
    } else {
        ULONG out = 0;
        // The element is built directly in the writer's buffer, behind the writer's back, so
        // Length has to be advanced by hand or the next element would overwrite it.
        P2pMakeBeaconWpsIE(adapter, port, w->Buffer + w->Length, MLME_BUFFER_SIZE - w->Length, &out);
        w->Length += out;
    }
    const ULONG wpsLength = w->Length - before;
    // The size is logged only when it differs from the last one, which keeps repeated beacon
    // updates from filling the trace.
    if (wpsLength != port->Go.LastWpsIeLength) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "WSCIE in beacon: %u bytes", static_cast<unsigned>(wpsLength));
    }
    port->Go.LastWpsIeLength = wpsLength;

    // On a WFD_GO port the capability bytes are those the OS supplied; other ports announce the
    // driver's own.
    const UCHAR* capability = port->PortType == WFD_GO ? port->P2pOsCapability : port->P2pCapability;
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    // The Device ID should name the device, not the group interface, so the device port's address
    // is preferred and this port's own is used only when there is none.
    const UCHAR* deviceAddress = device != nullptr ? device->MacAddress : port->MacAddress;
    // The length 18 is OUI and type 4, the capability attribute 3 + 2 and the device id attribute
    // 3 + 6. The last six bytes start out zero and receive the address at offset 14.
    UCHAR p2p[2 + 18] = {DOT11_IE_VENDOR, 18, DOT11_OUI_TYPE_P2P[0], DOT11_OUI_TYPE_P2P[1], DOT11_OUI_TYPE_P2P[2], DOT11_OUI_TYPE_P2P[3], P2P_ATTR_CAPABILITY, 2, 0,
                         capability[0], capability[1], P2P_ATTR_DEVICE_ID, 6, 0};
    std::memcpy(p2p + 14, deviceAddress, 6);
    const ULONG start = w->Length;
    if (MlmeFrameWriterPut(w, p2p, sizeof(p2p))) {
        // The first capability byte lies 2 + 4 + 3 = 9 bytes into the element. The offset is
        // relative to the frame and is updated only when the element was really written.
        port->Go.P2pCapOffset = static_cast<USHORT>(start + 9);
    }
    // The group owner's own absences (or its opportunistic power save) follow in a P2P element of
    // their own.
    if (w->Length < MLME_BUFFER_SIZE) {
        // This helper also writes straight into the buffer, and its returned size moves the writer
        // on. The check above keeps the remaining size from being zero or wrapping.
        w->Length += P2pMakeNoAElement(adapter, port, w->Buffer + w->Length, MLME_BUFFER_SIZE - w->Length);
    }
}

// The operating class of the station's channel at the bandwidth a channel switch may offer.
UCHAR EcsaOperatingClass(UCHAR channel, UCHAR bw)
{
    const ULONG band = channel <= 14 ? BAND_24G : BAND_5G;
    return P2pOpClassFromChannelBw(channel, band, 4, bw);
}

// One entry is returned, so where a group has several clients the bandwidth decisions rest on that
// one.
PMAC_TABLE_ENTRY ClientEntry(PMP_PORT port) { return MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_GO_CLIENT); }
PMAC_TABLE_ENTRY StationApEntry(PMP_PORT station)
{
    return station != nullptr ? MlmeSyncMacTabMatchedRoleType(station, MAC_ENTRY_KIND_PEER) : nullptr;
}
// These three tests accept null and answer false, so callers can pass a failed lookup straight in.
bool EntryVht(PMAC_TABLE_ENTRY e) { return e != nullptr && (e->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0; }
// Bit 2 of the second HT Operation byte is the channel width in use, so this tells how the peer
// operates now. EntrySupports40 reads the capability bit instead, which tells what it could do.
bool Entry40(PMAC_TABLE_ENTRY e) { return e != nullptr && (e->PeerHtOperation[1] & 0x04) != 0; }
bool EntrySupports40(PMAC_TABLE_ENTRY e) { return e != nullptr && (e->PeerHtCapability[0] & 0x02) != 0; }

void WriteWideSwitch(PMLME_FRAME_WRITER w, UCHAR width, UCHAR seg0, UCHAR seg1)
{
    const UCHAR wide[3] = {width, seg0, seg1};
    (void)MlmeFrameWriterElement(w, DOT11_IE_WIDE_BW_CHANNEL_SWITCH, wide, sizeof(wide));
    // The wrapper repeats the same three bytes as a complete sub-element with its own id and
    // length, hence five bytes.
    const UCHAR wrapper[5] = {DOT11_IE_WIDE_BW_CHANNEL_SWITCH, 3, width, seg0, seg1};
    (void)MlmeFrameWriterElement(w, DOT11_IE_CHANNEL_SWITCH_WRAPPER, wrapper, sizeof(wrapper));
}

// The channel-switch elements of a group owner that follows the station to its channel.
void FollowStationSwitch(PMP_ADAPTER adapter, PMP_PORT port, PMP_PORT station, PMLME_FRAME_WRITER w)
{
    // The target is the station's channel, not the group owner's present one.
    const UCHAR channel = station->Channel.PrimaryChannel;
    // The fields are switch mode 0, operating class, new channel and a count of 3, the same count
    // that GOUpdateBeaconFrame puts in the plain channel-switch element.
    const UCHAR ecsa[4] = {0, EcsaOperatingClass(channel, GoCheckEcsaBw(adapter, port)), channel, 3};
    (void)MlmeFrameWriterElement(w, DOT11_IE_ECSA, ecsa, sizeof(ecsa));
    PMAC_TABLE_ENTRY client = ClientEntry(port);
    // A missing client does not count as lacking VHT, so a group without clients can still take
    // the VHT path below.
    const bool clientNotVht = client != nullptr && !EntryVht(client);
    PMAC_TABLE_ENTRY ap = StationApEntry(station);
    // A first VHT Operation byte of 1 means 80 MHz. On this path the access point's own width and
    // centre bytes are passed on, but only if it runs VHT with a nonzero centre; otherwise the
    // extended switch element stands alone.
    if (!clientNotVht && port->P2pVhtOperation[0] == 1) {
        if (EntryVht(ap) && ap->PeerVhtOperation[1] != 0) {
            WriteWideSwitch(w, ap->PeerVhtOperation[0], ap->PeerVhtOperation[1], ap->PeerVhtOperation[2]);
        }
        return;
    }
    UCHAR centre = 0;
    Vht5GCentralChannelDecision(adapter, channel, BW_40, &centre);
    // Width 0 stands for 20 or 40 MHz, so the centre of the 40 MHz pair is what identifies the
    // block.
    const UCHAR wide[3] = {0, centre, 0};
    (void)MlmeFrameWriterElement(w, DOT11_IE_WIDE_BW_CHANNEL_SWITCH, wide, sizeof(wide));
    // The secondary channel lies on the side of the centre. Channel 36 with centre 38 gives 1,
    // above; channel 40 with the same centre gives 3, below.
    const UCHAR offset = channel < centre ? 1 : 3;
    (void)MlmeFrameWriterElement(w, DOT11_IE_SECONDARY_CHANNEL_OFFSET, &offset, 1);
    const UCHAR wrapper[5] = {DOT11_IE_WIDE_BW_CHANNEL_SWITCH, 3, 0, centre, 0};
    (void)MlmeFrameWriterElement(w, DOT11_IE_CHANNEL_SWITCH_WRAPPER, wrapper, sizeof(wrapper));
}

// HE Capabilities and HE Operation of the group owner's beacon; between them the HE 6 GHz Band
// Capabilities while the adapter works in the 6 GHz band on a chip whose 6 GHz band is usable.
void GoHeElements(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER w)
{
    // One buffer serves all the generators in turn, so each element must be put into the frame
    // before the next one is generated.
    UCHAR element[HE_CAP_ELEMENT_MAX];
    USHORT n = 0;
    heRlmGenerateHeCap(adapter, port, element, &n);
    (void)MlmeFrameWriterPut(w, element, n);
    if (heRlmIs6GUsable(adapter) && adapter->Rlm.Link.JoinBand == RLM_BAND_6G) {
        heRlmGenerateHe6GCap(adapter, port, element, &n);
        (void)MlmeFrameWriterPut(w, element, n);
    }
    heRlmGenerateHeOp(element, &n);
    (void)MlmeFrameWriterPut(w, element, n);
}

// Only the part from IeOffset on is handed over, without the MAC header and fixed fields. The low
// capability byte is stored in the port before the command goes out.
NTSTATUS SendTemplate(PMP_ADAPTER adapter, PMP_PORT port, const P2P_GO_TEMPLATE& t, UCHAR kind)
{
    port->CapabilityInfoLow = static_cast<UCHAR>(port->Go.CapabilityInfo);
    // The comparison prevents an unsigned wrap when the template is empty, as after a flush where
    // both values are 0. A length of 300 with offset 36 gives 264.
    const ULONG body = t.Length > t.IeOffset ? t.Length - t.IeOffset : 0;
    return QzCmdUpdateBeacon(adapter, port, kind, t.Frame + t.IeOffset,
                             static_cast<USHORT>(body <= 0xFFFF ? body : 0xFFFF));
}

}  // namespace

// Builds the part of the beacon that stays the same between updates and records where it ends. It
// has to run before GOUpdateBeaconFrame, which relies on the head, CapOffset and TailOffset left
// here. Nothing is sent; the return value is the frame length, or 0 when the port, its adapter or
// the Wi-Fi Direct block is absent.
ULONG P2pMakeBssBeacon(PMP_PORT port, PVOID unused, PULONG outLength)
{
    UNREFERENCED_PARAMETER(unused);
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (port == nullptr || port->Adapter == nullptr || port->Adapter->P2pBlock == nullptr) {
        return 0;
    }
    PMP_ADAPTER adapter = port->Adapter;
    P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
    // 1-3.
    if (port->PortType != WFD_GO) {
        // Header reads the SSID from port->Ap, so a port of another type must have its P2P SSID
        // copied there first. The whole array is copied, and the length tells how much of it
        // counts.
        port->Ap.SsidLen = port->P2pSsidLen <= AP_SSID_MAX ? port->P2pSsidLen : AP_SSID_MAX;
        std::memcpy(port->Ap.Ssid, port->P2pSsid, AP_SSID_MAX);
    }
    // This has to precede Header, which copies the value into the frame.
    port->Go.CapabilityInfo = kCapEssPrivacy;
    MLME_FRAME_WRITER w{t.Frame, 0};
    Header(adapter, port, &w, DOT11_SUBTYPE_BEACON);
    (void)MlmeFrameWriterElement(&w, DOT11_IE_RATES, DOT11_OFDM_RATES_BASIC, sizeof(DOT11_OFDM_RATES_BASIC));
    // 4-8.
    const UCHAR channel = port->Channel.PrimaryChannel;
    if (port->Channel.Band == BAND_24G && channel <= 14) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_DS_PARAMS, &channel, 1);
    }
    // The country of the access point that manages the group (its Country element's first six bytes).
    const UCHAR* country = port->P2pMs.P2pManagedApCountry;
    // The country element goes out only when all three conditions hold: the manageability bit is
    // clear, the managing access point's country starts with US, and the registry selects
    // group-owner mode.
    if ((port->P2pMs.P2pManageability & kManageabilityCoexOptional) == 0 && country[0] == 'U' && country[1] == 'S' &&
        adapter->RegistryBlock.OpMode == ADAPTER_OP_MODE_GO) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_COUNTRY, country, sizeof(port->P2pMs.P2pManagedApCountry));
    }
    if (port->ApWpa.IeLength[0] != 0) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RSN, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
    }
    if (port->Ap.ExtCapFlag == 1) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_CAP, port->Rlm.ExtCapabilities, AP_EXT_CAP_LEN);
    }
    ApWmmParameterElement(port, &w);
    // 9-12.
    port->Go.TailOffset = static_cast<USHORT>(w.Length);
    // What is written from TailOffset on completes this frame but does not last: the next
    // GOUpdateBeaconFrame starts writing at that offset and appends these elements again.
    WpsAndP2p(adapter, port, &w);
    t.Length = w.Length;
    t.IeOffset = kIeOffset;
    port->Go.CapOffset = kCapOffset;
    if (outLength != nullptr) {
        *outLength = w.Length;
    }
    return w.Length;
}

// Keeps the head left by P2pMakeBssBeacon, rewrites everything from TailOffset on with current
// values and sends the result. A nonzero followStation asks for elements announcing a move to the
// station's channel, and has no effect while the group's own switch is active.
NTSTATUS GOUpdateBeaconFrame(PMP_ADAPTER adapter, PMP_PORT port, UCHAR followStation)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr || port->OpMode != PORT_OP_MODE_GO ||
        port->Go.BeaconStarted != 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "beacon update refused: no running group owner");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
    P2P_GO_PORT_BLOCK& g = port->Go;
    // 2.
    if (g.CapOffset + 2u <= P2P_GO_TEMPLATE_SIZE) {
        // The head is not rebuilt, so a capability changed since then has to be patched in at its
        // recorded offset.
        WriteLe16(t.Frame + g.CapOffset, g.CapabilityInfo);
    }
    // Counts down once for each update and restarts after 0. With a period of 3 the values run 2,
    // 1, 0, 2.
    g.DtimCount = static_cast<UCHAR>((g.DtimCount != 0 ? g.DtimCount : port->DtimPeriod) - 1);
    // 3.
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool cckOnly = GoCh14CckOnly(port);
    // Starting the writer at TailOffset preserves the head and lets the new tail overwrite the
    // former one.
    MLME_FRAME_WRITER w{t.Frame, g.TailOffset <= P2P_GO_TEMPLATE_SIZE ? g.TailOffset : 0u};
    if (!cckOnly) {
        UCHAR tim[8];
        ApTimBitmap(port, tim);
        ApTimElement(&w, g.DtimCount, port->DtimPeriod, tim);
    }
    // A switch the group owner has begun itself takes priority, with its own channel and running
    // count. The count is only read here, not lowered.
    if (g.CsaActive) {
        const UCHAR csa[3] = {0, channel, g.CsaCount};
        (void)MlmeFrameWriterElement(&w, DOT11_IE_CSA, csa, sizeof(csa));
    } else if (followStation && station != nullptr && StationApEntry(station) != nullptr &&
               ClientEntry(port) != nullptr) {
        // The station's channel is announced only when the station has an access point and the
        // group has a client to tell.
        const UCHAR csa[3] = {0, station->Channel.PrimaryChannel, 3};
        (void)MlmeFrameWriterElement(&w, DOT11_IE_CSA, csa, sizeof(csa));
    }
    ApErpElement(port, &w);
    if (!g.CsaActive && followStation && station != nullptr) {
        FollowStationSwitch(adapter, port, station, &w);
    }
    if (!cckOnly && port->P2pHtOn) {
        UCHAR htOp[P2P_HT_OP_LEN];
        // The HT Operation is produced in a local array, so the element can differ from the port's
        // stored bytes without changing them.
        ApAdvertisedHtOperation(port, htOp);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_HT_CAP, port->P2pHtCapability, P2P_HT_CAP_LEN);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_HT_OP, htOp, sizeof(htOp));
        // VHT builds on HT, so its elements are nested here and need a channel above 14 as well.
        if (channel > 14 && port->P2pVhtOn) {
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, port->P2pVhtCapability, P2P_VHT_CAP_LEN);
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_OP, port->P2pVhtOperation, P2P_VHT_OP_LEN);
        }
    }
    if (ApHeAllowed(adapter, port, FALSE)) {
        GoHeElements(adapter, port, &w);
    }
    // The elements before this point vary in size, so the WPS and P2P elements move with every
    // update and WpsAndP2p records the new P2pCapOffset.
    WpsAndP2p(adapter, port, &w);
    // 4.
    t.Length = w.Length;
    t.IeOffset = kIeOffset;
    const NTSTATUS status = SendTemplate(adapter, port, t, kTemplateBeacon);
    if (!NT_SUCCESS(status)) {
        // A refused template clears the transmit hold, so the flag does not remain set because of
        // the failure. On success this function leaves the flag alone.
        AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "beacon template of %u bytes refused: 0x%08X",
                 static_cast<unsigned>(t.Length), static_cast<unsigned>(status));
    }
    return status;
}

// Unlike the beacon, the probe response is rebuilt from its first byte on each call, so it needs
// no earlier builder. Ports that are not group owners are served too, and a refusal is only
// logged.
VOID GOUpdateProbeRspFrame(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    P2P_GO_TEMPLATE& t = adapter->P2pBlock->ProbeRspTemplate;
    const bool go = port->OpMode == PORT_OP_MODE_GO;
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool cckOnly = GoCh14CckOnly(port);
    // Only the ESS bit is added and the others are kept. The change stays in the port, so the next
    // beacon update writes it as well.
    port->Go.CapabilityInfo |= 0x0001;
    MLME_FRAME_WRITER w{t.Frame, 0};
    Header(adapter, port, &w, DOT11_SUBTYPE_PROBE_RSP);
    // 2. Rates.
    const MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    UCHAR extCount = 0;
    if (channel > 14 || go) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RATES, DOT11_OFDM_RATES_BASIC, sizeof(DOT11_OFDM_RATES_BASIC));
    } else if (cckOnly) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RATES, conn.SupRate, conn.SupRateLen < 4 ? conn.SupRateLen : 4);
    } else {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RATES, conn.SupRate, conn.SupRateLen < 12 ? conn.SupRateLen : 12);
        // This is the only branch that sets the count, so the ERP and extended-rates elements
        // appear only for a 2.4 GHz port that is neither a group owner nor limited to channel 14
        // CCK.
        extCount = conn.ExtRateLen < 12 ? conn.ExtRateLen : 12;
    }
    (void)MlmeFrameWriterElement(&w, DOT11_IE_DS_PARAMS, &channel, 1);
    // 3.
    if (port->Go.CsaActive) {
        // Switch mode 1 asks stations to stop sending until the switch; the beacon's element
        // carries 0.
        const UCHAR csa[3] = {1, channel, port->Go.CsaCount};
        (void)MlmeFrameWriterElement(&w, DOT11_IE_CSA, csa, sizeof(csa));
    }
    if (extCount != 0) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_ERP, &port->Ap.ErpByte, 1);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, conn.ExtRate, extCount);
    }
    const ULONG auth = port->Cfg.AuthAlgorithm;
    // For these two values both stored elements are sent, slot 0 as the vendor element and slot 1
    // as RSN. The other branch sends slot 0 alone, under the RSN id for 6 and 7 and the vendor id
    // otherwise.
    if (auth == 0x80000000u || auth == 0x80000001u) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VENDOR, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RSN, port->ApWpa.Ie[1], port->ApWpa.IeLength[1]);
    } else if (auth > 2 && auth != 0x80000004u && port->ApWpa.IeLength[0] != 0) {
        (void)MlmeFrameWriterElement(&w, (auth == 6 || auth == 7) ? DOT11_IE_RSN : DOT11_IE_VENDOR, port->ApWpa.Ie[0],
                                     port->ApWpa.IeLength[0]);
    }
    const bool ht = PhyModeHasHt(port->WirelessMode) && !cckOnly;
    UCHAR htCap[P2P_HT_CAP_LEN];
    // The copy lets the stream byte be changed for this frame without touching the port's stored
    // capability.
    std::memcpy(htCap, port->P2pHtCapability, sizeof(htCap));
    // Byte 4 is the second byte of the MCS set, the rates of the second spatial stream. A low
    // nibble of 2 gives 0xFF and 1 gives 0x00. ReadOnce takes the shared value in a single read.
    htCap[4] = (ReadOnce(adapter->AntennaPath) & 0x0F) > 1 ? 0xFF : 0x00;
    UCHAR htOp[P2P_HT_OP_LEN];
    ApAdvertisedHtOperation(port, htOp);
    if (ht) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_HT_CAP, htCap, sizeof(htCap));
        (void)MlmeFrameWriterElement(&w, DOT11_IE_HT_OP, htOp, sizeof(htOp));
        (void)MlmeFrameWriterElement(&w, DOT11_IE_SECONDARY_CHANNEL_OFFSET, &port->OwnSecondaryChannelOffset, 1);
    }
    if (port->Ap.ExtCapFlag == 1) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_CAP, port->Rlm.ExtCapabilities, AP_EXT_CAP_LEN);
    }
    if (ht && channel > 14 && port->P2pVhtOn) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, port->P2pVhtCapability, P2P_VHT_CAP_LEN);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_OP, port->P2pVhtOperation, P2P_VHT_OP_LEN);
    }
    if (ApHeAllowed(adapter, port, TRUE)) {
        ApHeElements(adapter, port, &w);
    }
    const PORT_OS_FRAME_IES& os = port->OsFrameIes;
    const bool osIes = os.ProbeResponse != nullptr && os.ProbeResponseLength != 0;
    if (port->PortType == EXTAP && osIes) {
        (void)MlmeFrameWriterPut(&w, os.ProbeResponse, os.ProbeResponseLength);
    }
    if (go) {
        // Elements supplied by the OS replace the driver's own WPS element, so a group owner's
        // response never carries both.
        if (osIes) {
            (void)MlmeFrameWriterPut(&w, os.ProbeResponse, os.ProbeResponseLength);
        } else {
            ULONG out = 0;
            // As in the beacon, the element is written directly into the buffer and Length must be
            // advanced afterwards.
            P2pMakeWpsIE(adapter, port, P2P_FRAME_PROBE_RSP, w.Buffer + w.Length, MLME_BUFFER_SIZE - w.Length, &out);
            w.Length += out;
        }
    } else if (ht) {
        // Repeats the HT capability in vendor form: OUI, type byte 0x33 and the same bytes as
        // above, including the adjusted stream byte. The data starts at offset 6, after id,
        // length, three OUI bytes and the type; the operation copy below differs in its type 0x34.
        UCHAR v[2 + 4 + P2P_HT_CAP_LEN] = {DOT11_IE_VENDOR, 4 + P2P_HT_CAP_LEN, DOT11_OUI_PRE_STANDARD_HT[0], DOT11_OUI_PRE_STANDARD_HT[1],
                                          DOT11_OUI_PRE_STANDARD_HT[2], 0x33};
        std::memcpy(v + 6, htCap, sizeof(htCap));
        (void)MlmeFrameWriterPut(&w, v, sizeof(v));
        UCHAR o[2 + 4 + P2P_HT_OP_LEN] = {DOT11_IE_VENDOR, 4 + P2P_HT_OP_LEN, DOT11_OUI_PRE_STANDARD_HT[0], DOT11_OUI_PRE_STANDARD_HT[1],
                                         DOT11_OUI_PRE_STANDARD_HT[2], 0x34};
        std::memcpy(o + 6, htOp, sizeof(htOp));
        (void)MlmeFrameWriterPut(&w, o, sizeof(o));
    }
    if (port->Cfg.WmmCapable) {
        ApWmmParameterElement(port, &w);
    }
    // After the three OUI bytes comes a flag byte, 0x04 when reverse direction is granted and
    // otherwise 0, then three zero bytes.
    const UCHAR vendor[7] = {DOT11_OUI_LEGACY_VENDOR[0], DOT11_OUI_LEGACY_VENDOR[1], DOT11_OUI_LEGACY_VENDOR[2],
                             static_cast<UCHAR>(ApReverseDirectionGrant(port) ? 0x04 : 0), 0, 0, 0};
    (void)MlmeFrameWriterElement(&w, DOT11_IE_VENDOR, vendor, sizeof(vendor));
    t.Length = w.Length;
    t.IeOffset = kIeOffset;
    const NTSTATUS status = SendTemplate(adapter, port, t, kTemplateProbeRsp);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "probe-response template refused: 0x%08X", static_cast<unsigned>(status));
    }
}

// Empties the beacon template and then calls MgntPktSendBeacon. The port type is tested here, not
// the operating mode that GOUpdateBeaconFrame checks.
VOID GOFlushBeaconFrame(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr || port->PortType != WFD_GO) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "beacon flush: not a group-owner port");
        return;
    }
    P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
    // This erases the head as well, and GOUpdateBeaconFrame does not restore it; P2pMakeBssBeacon
    // has to build it again.
    std::memset(t.Frame, 0, sizeof(t.Frame));
    t.Length = 0;
    t.IeOffset = 0;
    MgntPktSendBeacon(port, FALSE);
}

// Finds the widest bandwidth that the station's access point and the group's client can share: 0
// for 20 MHz, 1 for 40 and 2 for 80. If either is unknown the answer is 0, the narrowest.
// FollowStationSwitch uses it to choose the operating class.
UCHAR GoCheckEcsaBw(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return 0;
    }
    PMAC_TABLE_ENTRY ap = StationApEntry(MlmeSyncGetPortByType(adapter, EXTSTA));
    PMAC_TABLE_ENTRY client = ClientEntry(port);
    if (ap == nullptr || client == nullptr) {
        return 0;
    }
    const bool apVht80 = EntryVht(ap) && ap->PeerVhtOperation[0] == 1;
    // When the client runs VHT and the group itself is at 80 MHz, the client is no limit and the
    // access point alone decides.
    if (EntryVht(client) && port->P2pVhtOperation[0] == 1) {
        return apVht80 ? 2 : (Entry40(ap) ? 1 : 0);
    }
    // The access point is at 80 MHz but the client side is not, so 40 MHz is the most on offer,
    // and only if the client uses or supports it.
    if (apVht80) {
        return (Entry40(client) || EntrySupports40(client)) ? 1 : 0;
    }
    // Here the access point must itself operate at 40 MHz, while for the client being able to is
    // enough. An access point at 20 MHz gives 0 whatever the client supports.
    return (Entry40(ap) && (Entry40(client) || EntrySupports40(client))) ? 1 : 0;
}
