// The beacons and probe responses of the port's own network: the access point's beacon, the
// choice of the beacon builder for a port, and the access point's and group owner's probe response.
#include <cstring>

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apwpa.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlme_types.h"
#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Assembles management frames in a caller's buffer through a small writer that keeps the running
// length: MAC header, fixed fields, then one element after another. Helpers shared by both frame
// kinds write the rates, the HT elements and the OS's bytes. The sending entry waits while a scan
// runs, chooses a builder by the port's role and frees the buffer afterwards; the access-point
// beacon is also copied into the adapter's P2P beacon template if that block exists. Building
// changes port state: a beacon advances the DTIM count, a probe response sets a capability bit.
constexpr ULONG kPoolTag = QZL_TAG('b', 'p');  // this file's probe-request scratch
constexpr ULONG kConnAdhoc = 0x2;
// A BeaconType of 2 stretches the wait of a deferred beacon from 200 ms to 500 ms; other values
// keep the shorter wait.
constexpr ULONG kBeaconTypeSlow = 2;
constexpr ULONG kBeaconRetryMs = 200;
constexpr ULONG kBeaconRetrySlowMs = 500;

// Channel 14 with the 11b-only setting allows CCK rates alone, so callers use this to leave out
// ERP, HT and VHT elements.
bool Ch14CckOnly(PMP_PORT port) { return port->Cfg.Ch14BOnly != 0 && port->Channel.PrimaryChannel == 14; }

// {221, 4 + length, OUI, type, body}.
void Vendor(PMLME_FRAME_WRITER w, const UCHAR* oui, UCHAR type, const UCHAR* body, UCHAR length)
{
    // Room for the two-byte element head, OUI, type and at most 32 body bytes. The length is not
    // checked here, so a caller with a longer body must enlarge this array first.
    UCHAR element[2 + 4 + 32];
    element[0] = DOT11_IE_VENDOR;
    // The element length counts the OUI and type but not the two head bytes: a 26-byte body gives
    // 30 here and 32 bytes in the frame.
    element[1] = static_cast<UCHAR>(4 + length);
    std::memcpy(element + 2, oui, 3);
    element[5] = type;
    std::memcpy(element + 6, body, length);
    (void)MlmeFrameWriterPut(w, element, 6u + length);
}

// The access point's rate elements by the channel; ext is written by the caller.
void Rates(PMP_PORT port, PMLME_FRAME_WRITER w, bool ofdmOnly, UCHAR* extCount)
{
    // The count handed back through extCount stays 0 in the CCK and OFDM branches, which tells the
    // caller to write no extended rates.
    const MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    *extCount = 0;
    if (Ch14CckOnly(port)) {
        // The cut at kCckOnlyRates keeps later, faster entries of SupRate out of the element.
        const UCHAR n = conn.SupRateLen < kCckOnlyRates ? conn.SupRateLen : kCckOnlyRates;
        (void)MlmeFrameWriterElement(w, DOT11_IE_RATES, conn.SupRate, n);
    } else if (ofdmOnly) {
        // The length is the port's count, which can never exceed the eight OFDM rates here.
        const UCHAR n =
            conn.SupRateLen < sizeof(DOT11_OFDM_RATES_BASIC) ? conn.SupRateLen : sizeof(DOT11_OFDM_RATES_BASIC);
        (void)MlmeFrameWriterElement(w, DOT11_IE_RATES, DOT11_OFDM_RATES_BASIC,
                                     n != 0 ? n : sizeof(DOT11_OFDM_RATES_BASIC));
    } else {
        // Both counts are clamped to their arrays, so a bad stored length cannot read past the
        // rates.
        const UCHAR n = conn.SupRateLen < sizeof(conn.SupRate) ? conn.SupRateLen : sizeof(conn.SupRate);
        (void)MlmeFrameWriterElement(w, DOT11_IE_RATES, conn.SupRate, n);
        *extCount = conn.ExtRateLen < sizeof(conn.ExtRate) ? conn.ExtRateLen : sizeof(conn.ExtRate);
    }
}

void FixedFields(PMP_PORT port, PMLME_FRAME_WRITER w, USHORT capability)
{
    // The first eight bytes are the timestamp field and stay zero here; the beacon interval and
    // the capability follow, low byte first. An interval of 100 (0x0064) becomes 0x64, 0x00.
    UCHAR fixed[12] = {};
    fixed[8] = static_cast<UCHAR>(port->BeaconInterval);
    fixed[9] = static_cast<UCHAR>(port->BeaconInterval >> 8);
    fixed[10] = static_cast<UCHAR>(capability);
    fixed[11] = static_cast<UCHAR>(capability >> 8);
    (void)MlmeFrameWriterPut(w, fixed, sizeof(fixed));
}

void HtElements(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER w, bool vendorForm)
{
    // The same capability and operation bytes go out in either form, so a station reads equal
    // values whichever it understands. A caller wanting both forms calls this twice.
    UCHAR cap[AP_HT_CAP_LEN];
    ApAdvertisedHtCapability(adapter, port, cap);
    UCHAR op[AP_HT_OP_LEN];
    ApAdvertisedHtOperation(port, op);
    if (vendorForm) {
        // The vendor form wraps the bytes under the pre-standard OUI, with type 0x33 for the
        // capability and 0x34 for the operation.
        Vendor(w, DOT11_OUI_PRE_STANDARD_HT, 0x33, cap, sizeof(cap));
        Vendor(w, DOT11_OUI_PRE_STANDARD_HT, 0x34, op, sizeof(op));
        return;
    }
    (void)MlmeFrameWriterElement(w, DOT11_IE_HT_CAP, cap, sizeof(cap));
    (void)MlmeFrameWriterElement(w, DOT11_IE_HT_OP, op, sizeof(op));
}

// The OS's elements are appended only whole and only when they fit.
void OsElements(PMLME_FRAME_WRITER w, const UCHAR* bytes, ULONG length)
{
    // A refused write is only traced: the frame goes on without these bytes, and the elements
    // written before them stay valid.
    if (bytes != nullptr && length != 0 && !MlmeFrameWriterPut(w, bytes, length)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "the OS's %u element bytes do not fit the frame",
                 static_cast<unsigned>(length));
    }
}

}  // namespace

void ApErpElement(PMP_PORT port, PMLME_FRAME_WRITER writer)
{
    // ERP information belongs to the 2.4 GHz OFDM rates; the modes listed here, like CCK-only
    // operation, send no such element.
    const UCHAR mode = port->WirelessMode;
    const bool leftOut = mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 8 || mode == 10 || mode == 11 ||
                         mode == 12;
    if (!Ch14CckOnly(port) && !leftOut) {
        (void)MlmeFrameWriterElement(writer, DOT11_IE_ERP, &port->Ap.ErpByte, 1);
    }
}

void ApTimBitmap(PMP_PORT port, PUCHAR bitmap)
{
    // Turns two 32-bit words into eight bytes, lowest byte first, so that bit n of the map lands
    // in byte n / 8, bit n % 8. Bit 41 is bit 9 of word 1 and ends up in byte 5, bit 1. Each word
    // is read once, so its four bytes come from one snapshot even if the map changes meanwhile.
    for (ULONG word = 0; word < 2; ++word) {
        const ULONG bits = ReadOnce(port->Xmit.Tim[word]);
        for (ULONG i = 0; i < 4; ++i) {
            bitmap[4 * word + i] = static_cast<UCHAR>(bits >> (8 * i));
        }
    }
}

void ApTimElement(PMLME_FRAME_WRITER writer, UCHAR dtimCount, UCHAR dtimPeriod, const UCHAR* bitmap)
{
    // Works on a copy because bit 0 has to be taken out: it marks buffered group traffic and
    // travels in the bitmap control byte, not in the partial bitmap.
    UCHAR b[8];
    std::memcpy(b, bitmap, sizeof(b));
    const UCHAR groupBit = static_cast<UCHAR>(b[0] & 0x01);
    b[0] &= 0xFE;
    UCHAR first = 0;
    // Skips leading zero bytes in pairs, since the TIM element can express only an even start
    // offset. The index stays at 6 or less inside the loop, so b[first + 1] is within the array.
    while (first < 8 && b[first] == 0 && b[first + 1] == 0) {
        first = static_cast<UCHAR>(first + 2);
    }
    UCHAR body[3 + 8] = {dtimCount, dtimPeriod, 0, 0};
    UCHAR count = 1;
    if (first < 8) {
        UCHAR last = 7;
        // Ends without a bounds test because one of b[first] and b[first + 1] is known to be
        // nonzero.
        while (b[last] == 0) {
            --last;
        }
        // With only station 17 waiting, byte 2 holds 0x02: first is 2, last is 2 and one bitmap
        // byte is sent.
        count = static_cast<UCHAR>(last - first + 1);
        std::memcpy(body + 3, b + first, count);
    } else {
        // An empty map still sends one zero bitmap byte, at offset 0, because the element needs at
        // least one.
        first = 0;
    }
    // The offset field sits in bits 1 to 7 and holds half the start byte. As first is even, its
    // own value is already that half shifted up by one: start byte 2 gives 0x02, or 0x03 with
    // group traffic waiting.
    body[2] = static_cast<UCHAR>(first | groupBit);
    (void)MlmeFrameWriterElement(writer, DOT11_IE_TIM, body, static_cast<UCHAR>(3 + count));
}

VOID MgntPktSendBeacon(PMP_PORT port, BOOLEAN force)
{
    if (port == nullptr || port->Adapter == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // During a scan the radio may be on another channel, so the beacon is put off by the port's
    // timer; force skips the wait.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING) && !force) {
        const ULONG ms = adapter->RegistryBlock.BeaconType == kBeaconTypeSlow ? kBeaconRetrySlowMs : kBeaconRetryMs;
        (void)PlatformSetTimer(port, &port->SendBeaconTimer, ms);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "beacon deferred %u ms: a scan runs", static_cast<unsigned>(ms));
        return;
    }
    PUCHAR buffer = nullptr;
    // A WFD_GO port gets no frame buffer: its builder is called with a null one. That is why the
    // later branches test the buffer again.
    if (port->PortType != WFD_GO) {
        if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, 0, &buffer)) || buffer == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "beacon not built: no frame buffer");
            return;
        }
    }
    ULONG length = 0;
    // The operation mode is looked at first, so a soft access point takes this branch whatever its
    // port type. A port that fits no branch builds nothing and leaves the length at 0.
    if (port->OpMode == PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_AP) {
        if (buffer != nullptr) {
            MgntPktConstructBeaconFrame(port, buffer, &length);
        }
    } else if (port->PortType == WFD_GO && port->Go.BeaconStarted == 1) {
        (void)P2pMakeBssBeacon(port, nullptr, &length);
    } else if ((port->ConnectionFlags & kConnAdhoc) != 0 && buffer != nullptr) {
        (void)MgntPktConstructIBSSBeaconFrame(port, buffer, &length);
    }
    if (buffer != nullptr) {
        MlmeFreeMemory(adapter, buffer);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "beacon of %u bytes built for port %u", static_cast<unsigned>(length),
             static_cast<unsigned>(port->PortNumber));
}

VOID MgntPktConstructBeaconFrame(PMP_PORT port, PUCHAR buffer, PULONG length)
{
    *length = 0;
    // The length has been zeroed by now, so a caller reads 0 for a frame that was not built; the
    // length pointer itself must be valid.
    if (port == nullptr || port->Adapter == nullptr || buffer == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    const bool cckOnly = Ch14CckOnly(port);
    const UCHAR channel = port->Channel.PrimaryChannel;
    MLME_FRAME_WRITER w{buffer, 0};
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_BEACON, 0, DOT11_BROADCAST_ADDRESS, port->MacAddress);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));
    FixedFields(port, &w, port->Go.CapabilityInfo);
    // A hidden network still sends the SSID element, but with length 0. The probe response gives
    // the real name.
    const UCHAR ssidLen = port->Ap.HiddenSsid ? 0 : (port->Ap.SsidLen <= AP_SSID_MAX ? port->Ap.SsidLen : AP_SSID_MAX);
    (void)MlmeFrameWriterElement(&w, DOT11_IE_SSID, port->Ap.Ssid, ssidLen);
    UCHAR extCount = 0;
    Rates(port, &w, channel > 14, &extCount);
    (void)MlmeFrameWriterElement(&w, DOT11_IE_DS_PARAMS, &channel, 1);
    P2P_GO_PORT_BLOCK& g = port->Go;
    // Advances the DTIM countdown once per beacon built, before the TIM element reads it. With a
    // period of 3 the counts run 2, 1, 0, 2; a period of 0 would wrap to 255, so it must be at
    // least 1. Building an extra beacon shifts the countdown.
    g.DtimCount = static_cast<UCHAR>((g.DtimCount == 0 ? port->DtimPeriod : g.DtimCount) - 1);
    if (!cckOnly) {
        UCHAR tim[8];
        ApTimBitmap(port, tim);
        ApTimElement(&w, g.DtimCount, port->DtimPeriod, tim);
    }
    // The leading 1 is the switch mode that asks stations to stop transmitting until the switch.
    if (g.CsaActive == 1) {
        const UCHAR csa[3] = {1, channel, g.CsaCount};
        (void)MlmeFrameWriterElement(&w, DOT11_IE_CSA, csa, sizeof(csa));
    }
    ApErpElement(port, &w);
    if (extCount != 0) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, port->Mlme.Conn.ExtRate, extCount);
    }
    // ApWpa.Ie holds element bodies without id and length. In mixed mode slot 0 is the WPA body
    // and slot 1 the RSN body; with a single protocol slot 0 holds whichever is in use, so the
    // element id has to follow the algorithm.
    const ULONG auth = port->Cfg.AuthAlgorithm;
    if (auth == DOT11_AUTH_ALGO_IHV_START || auth == AP_AUTH_MIXED_PSK) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RSN, port->ApWpa.Ie[1], port->ApWpa.IeLength[1]);
    } else if (auth == DOT11_AUTH_ALGO_WPA || auth == DOT11_AUTH_ALGO_WPA_PSK) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VENDOR, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
    } else if (auth == DOT11_AUTH_ALGO_RSNA || auth == DOT11_AUTH_ALGO_RSNA_PSK) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_RSN, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
    }
    const bool ht = !cckOnly && PhyModeHasHt(port->WirelessMode);
    if (ht) {
        HtElements(adapter, port, &w, false);
        // VHT is announced above channel 14 only, that is in the 5 GHz band, and on top of HT.
        if (channel > 14 && port->Cfg.VhtEnabled == 1) {
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, &port->Rlm.Vht.AdvertisedCap, sizeof(VHT_CAP_IE));
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_OP, &port->Rlm.Vht.AdvertisedOp, sizeof(VHT_OP_IE));
        }
        HtElements(adapter, port, &w, true);
    }
    // HT depends on QoS, so an HT mode brings in the WMM element even where the WMM setting is
    // off.
    if (port->Cfg.WmmCapable || PhyModeHasHt(port->Cfg.WirelessModeCopy[0])) {
        ApWmmParameterElement(port, &w);
    }
    OsElements(&w, port->OsFrameIes.Beacon, port->OsFrameIes.BeaconLength);
    *length = w.Length;
    if (adapter->P2pBlock != nullptr) {
        P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
        // The copy is bounded by the template's size; Length records what was copied, not the
        // length of the frame.
        t.Length = w.Length <= P2P_GO_TEMPLATE_SIZE ? w.Length : P2P_GO_TEMPLATE_SIZE;
        std::memcpy(t.Frame, buffer, t.Length);
    }
}

VOID MgntPktConstructAPProbRspFrame(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, const UCHAR* requester,
                                    PUCHAR ssid, PUCHAR ssidLen, PUCHAR buffer, PULONG length, UCHAR htFlag,
                                    const UCHAR* htCap, UCHAR vhtFlag, const UCHAR* vhtCap)
{
    UNREFERENCED_PARAMETER(htFlag);
    UNREFERENCED_PARAMETER(htCap);
    UNREFERENCED_PARAMETER(vhtFlag);
    *length = 0;
    // The SSID pointers and the queue element may be null: they matter only to a group owner's
    // look at the request, which is then skipped.
    if (adapter == nullptr || port == nullptr || requester == nullptr || buffer == nullptr) {
        return;
    }
    const bool cckOnly = Ch14CckOnly(port);
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool go = port->OpMode == PORT_OP_MODE_GO;
    // 1-3.
    port->Go.CapabilityInfo |= 0x0001;
    // The ESS bit set above is kept in the port, and this low-byte copy has to be updated with it
    // so the two agree.
    port->CapabilityInfoLow = static_cast<UCHAR>(port->Go.CapabilityInfo);
    MLME_FRAME_WRITER w{buffer, 0};
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_PROBE_RSP, 0, requester, port->Bssid);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));
    FixedFields(port, &w, port->Go.CapabilityInfo);
    // 4-6.
    const UCHAR n = port->Ap.SsidLen <= AP_SSID_MAX ? port->Ap.SsidLen : AP_SSID_MAX;
    (void)MlmeFrameWriterElement(&w, DOT11_IE_SSID, port->Ap.Ssid, n);
    UCHAR extCount = 0;
    // A group owner uses OFDM rates on 2.4 GHz too, because P2P excludes the 11b rates. Its
    // extCount therefore stays 0, which also leaves out the ERP and extended-rate elements below.
    Rates(port, &w, channel > 14 || go, &extCount);
    (void)MlmeFrameWriterElement(&w, DOT11_IE_DS_PARAMS, &channel, 1);
    if (port->Go.CsaActive == 1) {
        const UCHAR csa[3] = {1, channel, port->Go.CsaCount};
        (void)MlmeFrameWriterElement(&w, DOT11_IE_CSA, csa, sizeof(csa));
    }
    if (extCount != 0) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_ERP, &port->Ap.ErpByte, 1);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, port->Mlme.Conn.ExtRate, extCount);
    }
    // 7. Security.
    const ULONG auth = port->Cfg.AuthAlgorithm;
    // Algorithms below WPA, the open and shared-key ones, have no security element, and neither
    // does the vendor's shared WEP value above it.
    if (auth >= DOT11_AUTH_ALGO_WPA && auth != DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
        if (auth == DOT11_AUTH_ALGO_IHV_START || auth == AP_AUTH_MIXED_PSK) {
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VENDOR, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
            (void)MlmeFrameWriterElement(&w, DOT11_IE_RSN, port->ApWpa.Ie[1], port->ApWpa.IeLength[1]);
        } else if (port->ApWpa.IeLength[0] != 0) {
            // Slot 0 carries either protocol's body, so the id is chosen here: RSN for the two
            // RSNA algorithms, the vendor id for the rest.
            const UCHAR id = (auth == DOT11_AUTH_ALGO_RSNA || auth == DOT11_AUTH_ALGO_RSNA_PSK) ? DOT11_IE_RSN : DOT11_IE_VENDOR;
            (void)MlmeFrameWriterElement(&w, id, port->ApWpa.Ie[0], port->ApWpa.IeLength[0]);
        }
    }
    // 8-10.
    const bool ht = !cckOnly && PhyModeHasHt(port->Cfg.WirelessModeCopy[0]);
    if (ht) {
        HtElements(adapter, port, &w, false);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_SECONDARY_CHANNEL_OFFSET, &port->OwnSecondaryChannelOffset, 1);
    }
    if (port->Ap.ExtCapFlag == 1) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_CAP, port->Rlm.ExtCapabilities, AP_EXT_CAP_LEN);
    }
    if (ht && channel > 14 && port->Cfg.VhtEnabled == 1) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, &port->Rlm.Vht.AdvertisedCap, sizeof(VHT_CAP_IE));
        // The operation element is edited in a local copy, so the port's advertised values stay as
        // they are for other requesters.
        VHT_OP_IE op = port->Rlm.Vht.AdvertisedOp;
        UCHAR opBytes[sizeof(VHT_OP_IE)];
        std::memcpy(opBytes, &op, sizeof(opBytes));
        // Byte 2 is the second centre-frequency segment, used by 160 and 80+80 MHz channels. It is
        // cleared unless the requester's capability shows a supported width in bits 2 and 3: a
        // first byte of 0x04 keeps it, 0xB2 clears it, and so does a missing capability.
        if (opBytes[2] != 0 && (vhtCap == nullptr || (vhtCap[0] & 0x0C) == 0)) {
            opBytes[2] = 0;
        }
        (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_OP, opBytes, sizeof(opBytes));
    }
    // 11. HE.
    if (ApHeAllowed(adapter, port, TRUE)) {
        ApHeElements(adapter, port, &w);
    }
    // 12-13. The OS's elements; a group owner's P2P and WPS elements.
    if (port->PortType == EXTAP) {
        OsElements(&w, port->OsFrameIes.ProbeResponse, port->OsFrameIes.ProbeResponseLength);
    }
    if (go) {
        bool p2pRequest = false;
        // One allocation serves both outputs: the P2P bytes come first and the WPS bytes start at
        // P2P_PROBE_P2P_BUFFER_SIZE.
        constexpr ULONG kScratch = P2P_PROBE_P2P_BUFFER_SIZE + P2P_PROBE_WPS_BUFFER_SIZE;
        PUCHAR p2p = nullptr;
        (void)PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&p2p), kScratch, kPoolTag);
        // An absent element or a length beyond the message buffer counts as an empty request,
        // which skips the parsing.
        const ULONG requestLen = elem != nullptr && elem->MsgLen <= sizeof(elem->Msg) ? elem->MsgLen : 0;
        if (p2p != nullptr && requestLen != 0 && ssid != nullptr && ssidLen != nullptr) {
            PUCHAR wps = p2p + P2P_PROBE_P2P_BUFFER_SIZE;
            UCHAR transmitter[6];
            ULONG p2pLen = 0;
            ULONG wpsLen = 0;
            if (PeerP2pProbeReqSanity(adapter, port, elem->Msg, requestLen, transmitter, ssid, ssidLen, &p2pLen, p2p,
                                      &wpsLen, wps)) {
                // The P2P element is answered only to a request that carried P2P bytes. If the
                // scratch allocation or the parsing fails, the response still goes out, without
                // that element.
                p2pRequest = p2pLen != 0;
            }
        }
        if (p2p != nullptr) {
            PlatformFreeMemory(p2p, kScratch);
        }
        // Elements set by the OS take the place of the driver's own WPS element.
        if (port->OsFrameIes.ProbeResponse != nullptr && port->OsFrameIes.ProbeResponseLength != 0) {
            OsElements(&w, port->OsFrameIes.ProbeResponse, port->OsFrameIes.ProbeResponseLength);
        } else {
            ULONG out = 0;
            // This builder writes straight behind the frame instead of through the writer, so the
            // length must be advanced by hand. The space passed assumes the caller's buffer is
            // MLME_BUFFER_SIZE bytes long.
            P2pMakeWpsIE(adapter, port, P2P_FRAME_PROBE_RSP, w.Buffer + w.Length, MLME_BUFFER_SIZE - w.Length, &out);
            w.Length += out;
        }
        if (p2pRequest) {
            ULONG out = 0;
            P2pMakeP2pIE(adapter, port, 3, P2P_FRAME_PROBE_RSP, w.Buffer + w.Length, MLME_BUFFER_SIZE - w.Length, &out);
            w.Length += out;
        }
    }
    // 14-16.
    if (ht && !go) {
        HtElements(adapter, port, &w, true);
    }
    if (port->Cfg.WmmCapable) {
        ApWmmParameterElement(port, &w);
    }
    // Four body bytes follow the OUI; bit 2 of the first reports whether reverse-direction grant
    // applies, and the others are zero.
    const UCHAR legacy[4] = {static_cast<UCHAR>(ApReverseDirectionGrant(port) ? 0x04 : 0x00), 0, 0, 0};
    UCHAR vendor[7];
    std::memcpy(vendor, DOT11_OUI_LEGACY_VENDOR, 3);
    std::memcpy(vendor + 3, legacy, 4);
    (void)MlmeFrameWriterElement(&w, DOT11_IE_VENDOR, vendor, sizeof(vendor));
    *length = w.Length;
}
