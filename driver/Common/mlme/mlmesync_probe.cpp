// Probe requests and the element writers of the scan's probe requests.
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmesync_probe.h"

#include <cstring>

#include "Common/he/he_rlm.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Writes the elements of 802.11 probe requests and assembles a port's whole probe request from
// them. MgntPktConstructProbeReqFrame runs through a fixed element order, takes one snapshot of
// the port's channel at the start, and lets band, PHY mode, port type and chip decide which
// elements go in. The element makers write to a caller's buffer and report the byte count through
// a length pointer, which they zero first where they may write nothing. Some of them also leave
// state behind: capability bits are set in the port's stored field, and a finished frame may be
// cached in the adapter's scan state for the join.
constexpr UCHAR kMboOce[MBO_OCE_IE_LENGTH] = {0xDD, 7, DOT11_OUI_WFA[0], DOT11_OUI_WFA[1], DOT11_OUI_WFA[2], 0x16, 3, 1, 3};
constexpr ULONG kHtFeature2040 = 0x8000000u;  // bit 27 of the port's HT feature word

// Bits count from the lowest bit of byte 0, the order of 802.11 capability fields: bit 19 is 0x08
// of byte 2, bit 46 is 0x40 of byte 5. There is no bounds check, so the caller's array must reach
// byte bit / 8.
void ProbeSetBit(PUCHAR bytes, ULONG bit) { bytes[bit / 8] = static_cast<UCHAR>(bytes[bit / 8] | (1u << (bit % 8))); }

}  // namespace

BOOLEAN MlmeProbeChipHas6GhzElements(PMP_ADAPTER adapter)
{
    // Every chip of the two newer families has them but the one that never reports the 6 GHz band.
    return static_cast<BOOLEAN>(QzCmdChipGroup(adapter) != FW_CHIP_GROUP_OLDER &&
                                !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_NO_6GHZ));
}

VOID MakeExtCapIE(PMP_PORT port, PUCHAR out, PULONG length)
{
    // The port's own Extended Capabilities field: the PHY mode's settings decide its bits (20/40
    // coexistence, interworking, ...), the station's scans and probes add BSS transition and WNM
    // notification, and association requests send it too.
    static_assert(sizeof(port->Rlm.ExtCapabilities) == PROBE_EXT_CAP_LEN, "the port's Extended Capabilities");
    PUCHAR stored = port->Rlm.ExtCapabilities;
    // These two bits go into the port's own field, not just this element, so they stay set for
    // whatever reads the field later.
    ProbeSetBit(stored, 19);
    ProbeSetBit(stored, 46);
    // Bit 0 depends on the current channel, so it is decided on a copy and the stored field keeps
    // its own value. Where neither branch below applies, for example on channel 36 without VHT,
    // the stored bit 0 goes out unchanged.
    UCHAR copy[PROBE_EXT_CAP_LEN];
    std::memcpy(copy, stored, sizeof(copy));
    const UCHAR channel = ReadOnce(port->Channel.PrimaryChannel);
    if (channel > 14 && port->Cfg.VhtEnabled) {
        copy[0] = static_cast<UCHAR>(copy[0] & ~1u);
    } else if (channel <= 14 && (port->Cfg.BaCapability & kHtFeature2040) != 0) {
        copy[0] = static_cast<UCHAR>(copy[0] | 1u);
    }
    out[0] = DOT11_IE_EXT_CAP;
    // The length counts the 10 capability bytes and not the id and length bytes, so the caller's
    // buffer needs 12.
    out[1] = 10;
    std::memcpy(out + 2, copy, 10);
    *length = EXT_CAP_IE_LENGTH;
}

// Turns the list of MboGetNonPrefList into wire form. Nothing tells the function how large the
// output buffer is: it must hold 6 bytes per entry for form 0 and 10 per entry for form 1, for up
// to MBO_NON_PREF_MAX entries, and at least 6 for the empty element of form 1.
VOID MboMakeNonPrefChnlReport(PMP_ADAPTER adapter, PMP_PORT port, UCHAR form, const UCHAR* list, PULONG length,
                              PUCHAR out)
{
    *length = 0;
    if (port == nullptr || port->PortType != EXTSTA) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "non-preferred channel report only for a station port");
        return;
    }
    // A null list counts as empty, and a count byte above the maximum is cut so that the loop
    // stays inside the list.
    const UCHAR count = list != nullptr ? (list[0] < MBO_NON_PREF_MAX ? list[0] : MBO_NON_PREF_MAX) : 0;
    if (form == 1 && count == 0) {
        // Length 4 is the three OUI bytes and the type byte with no entry behind them. An empty
        // list in form 0 takes the loop instead and yields zero bytes.
        const UCHAR empty[6] = {0xDD, 4, DOT11_OUI_WFA[0], DOT11_OUI_WFA[1], DOT11_OUI_WFA[2], 2};
        std::memcpy(out, empty, sizeof(empty));
        *length = sizeof(empty);
        return;
    }
    ULONG n = 0;
    for (ULONG i = 0; i < count; ++i) {
        // Entries start after the count byte and are 4 bytes apart, so entry 2 begins at offset 1
        // + 4 * 2 = 9.
        const UCHAR* e = list + 1 + 4 * i;
        const UCHAR channel = e[0];
        const UCHAR preference = e[1];
        const UCHAR opClass = e[2];
        const UCHAR reason = e[3];
        // Channel numbers repeat between bands, so the stored operating class singles out 6 GHz
        // first; the number then splits the other two bands. Channel 5 is 6 GHz with class 131 and
        // 2.4 GHz with class 81. The stored class has no other use here: the class sent is looked
        // up again from channel and band.
        const ULONG band = (opClass >= 131 && opClass <= 135) ? BAND_6G : (channel < 15 ? BAND_24G : BAND_5G);
        const UCHAR globalClass = P2pOpClassFromChannel(channel, band, 4);
        if (form == 0) {
            // The wire order differs from the list's: the class moves to the front, ahead of
            // channel and preference. The length byte 4 covers these four values; in form 1 it is
            // 8, with the OUI and type added.
            const UCHAR attribute[6] = {2, 4, globalClass, channel, preference, reason};
            std::memcpy(out + n, attribute, sizeof(attribute));
            n += sizeof(attribute);
        } else {
            const UCHAR element[10] = {0xDD, 8, DOT11_OUI_WFA[0], DOT11_OUI_WFA[1], DOT11_OUI_WFA[2], 2, globalClass, channel, preference, reason};
            std::memcpy(out + n, element, sizeof(element));
            n += sizeof(element);
        }
    }
    UNREFERENCED_PARAMETER(adapter);
    *length = n;
}

VOID MboGetNonPrefList(PMP_ADAPTER adapter, PUCHAR list)
{
    const MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The count is capped but the whole entry array is copied below, so the caller's buffer must
    // have MBO_NON_PREF_LIST_BYTES even for a short list. Entries past the count carry no meaning.
    list[0] = scan.NonPrefCount < MBO_NON_PREF_MAX ? scan.NonPrefCount : MBO_NON_PREF_MAX;
    static_assert(sizeof(scan.NonPref) + 1 == MBO_NON_PREF_LIST_BYTES);
    std::memcpy(list + 1, scan.NonPref, sizeof(scan.NonPref));
}

// Starts from the constant 9-byte element and, for association and reassociation requests, grows
// it with the report in attribute form. The buffer must hold 9 bytes plus 6 for each listed
// channel.
VOID MboMakeMBOOceIE(PMP_ADAPTER adapter, PMP_PORT port, UCHAR frameKind, PUCHAR out, PULONG length)
{
    *length = 0;
    if (port == nullptr || port->PortType != EXTSTA) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "MBO/OCE element only for a station port");
        return;
    }
    std::memcpy(out, kMboOce, sizeof(kMboOce));
    ULONG total = sizeof(kMboOce);
    const MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if ((frameKind == MBO_FRAME_ASSOC_REQ || frameKind == MBO_FRAME_REASSOC_REQ) && scan.NonPrefCount != 0) {
        UCHAR list[MBO_NON_PREF_LIST_BYTES];
        MboGetNonPrefList(adapter, list);
        ULONG report = 0;
        MboMakeNonPrefChnlReport(adapter, port, 0, list, &report, out + total);
        // The attributes lie inside the same element, so its length byte must grow with them. Two
        // channels add 12 bytes: the length goes from 7 to 19 and the total from 9 to 21.
        out[1] = static_cast<UCHAR>(out[1] + report);
        total += report;
    }
    *length = total;
}

VOID MlmeProbeRspSanityWpsQtTest(PUCHAR buffer, ULONG length)
{
    if (buffer == nullptr) {
        return;
    }
    // The search moves byte by byte rather than from element to element. Adding on the left side
    // keeps a buffer shorter than the pattern from wrapping the unsigned bound.
    for (ULONG k = 0; k + 2 + sizeof(DOT11_OUI_TYPE_WPS) <= length; ++k) {
        if (buffer[k] != 0xDD || std::memcmp(buffer + k + 2, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS)) != 0) {
            continue;
        }
        // Offsets past the end are dropped silently, so a truncated element gets just the changes
        // that fit.
        auto write = [&](ULONG at, UCHAR value) {
            if (at < length) {
                buffer[at] = value;
            }
        };
        write(k + 25, 99);
        write(k + 26, 140);
        ULONG position = k + 30;
        // Makes four hops. Each adds the byte found at the position plus 4, so a value of 2 at k +
        // 30 leads to k + 36. The position is checked before each read; running out of buffer ends
        // the function with the two writes above already done.
        for (ULONG visit = 1; visit < 5; ++visit) {
            if (position >= length) {
                return;
            }
            position += static_cast<ULONG>(buffer[position]) + 4;
        }
        if (position >= length) {
            return;
        }
        write(position + 1, 0);
        write(position + 2, 4);
        return;
    }
}

VOID MgntPktConstructProbeReqFrame(PMP_PORT port, PUCHAR buffer, PULONG length)
{
    *length = 0;
    if (port == nullptr || port->Adapter == nullptr || buffer == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    MLME_PORT_SCAN_STATE& ps = port->Mlme.Scan;
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The MLME thread adopts the target's channel from its beacon while the control thread builds
    // the join's probe requests.
    const UCHAR channel = ReadOnce(port->Channel.PrimaryChannel);
    const ULONG band = port->Channel.Band;

    // 1. The rates.
    const UCHAR* rates = DOT11_OFDM_RATES_BASIC;
    // These OFDM rates without an extended set stay in force on 5 and 6 GHz; the 2.4 GHz branch
    // replaces them.
    UCHAR rateCount = sizeof(DOT11_OFDM_RATES_BASIC);
    const UCHAR* extRates = nullptr;
    UCHAR extCount = 0;
    // On 2.4 GHz: the rate sets of the port's PHY mode.
    const MLME_CONN_PORT_BLOCK& modeRates = port->Mlme.Conn;
    // The band is tested beside the number because 6 GHz channels also start at 1.
    if (channel <= 14 && band == BAND_24G) {
        rates = modeRates.SupRate;
        rateCount = modeRates.SupRateLen <= PROBE_RATES_MAX ? modeRates.SupRateLen : PROBE_RATES_MAX;
        if (port->Cfg.Ch14BOnly && channel == 14) {
            // A channel 14 port limited to 11b sends at most the first four supported rates and no
            // extended rates element.
            rateCount = rateCount < 4 ? rateCount : 4;
        } else {
            extRates = modeRates.ExtRate;
            extCount = modeRates.ExtRateLen <= PROBE_RATES_MAX ? modeRates.ExtRateLen : PROBE_RATES_MAX;
        }
    }

    // 2. The header.
    MLME_FRAME_WRITER w{buffer, 0};
    // The chosen address fills both address arguments of the header: a directed probe names the
    // join target, any other goes to broadcast.
    const UCHAR* address = scan.DirectedProbe == 1 ? scan.JoinTargetBssid : DOT11_BROADCAST_ADDRESS;
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, 4, 0, address, address);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));

    // 3-5. SSID, rates, extended rates.
    const PORT_CONNECT_CONFIG& desired = port->ConnectConfig;
    // A desired SSID of length 0 gives an empty SSID element, which 802.11 defines as the wildcard
    // that any network may answer.
    MlmeFrameWriterElement(&w, DOT11_IE_SSID, desired.DesiredSsid, desired.DesiredSsidLength <= 32 ? desired.DesiredSsidLength : 32);
    MlmeFrameWriterElement(&w, DOT11_IE_RATES, rates, rateCount);
    if (extCount != 0) {
        MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, extRates, extCount);
    }

    // 6. HT capabilities.
    bool extCapWanted = false;
    // HT capabilities are left out on 6 GHz, and for network type 2 while AdhocNMode is 0.
    if (PhyModeHasHt(port->WirelessMode) && band <= BAND_5G &&
        !(adapter->WorkingCfg.NetworkType == 2 && adapter->WorkingCfg.AdhocNMode == 0)) {
        static_assert(RATE_HT_CAP_BODY == PROBE_HT_CAP_LEN, "the port's HT Capabilities body");
        MlmeFrameWriterElement(&w, DOT11_IE_HT_CAP, port->Rate.HtCapBody, PROBE_HT_CAP_LEN);
        if (channel <= 14 && (port->Cfg.BaCapability & kHtFeature2040) != 0) {
            extCapWanted = true;
        }
    }

    // 7. Extended capabilities.
    if (port->PortType == EXTSTA) {
        ProbeSetBit(port->Rlm.ExtCapabilities, 19);
        ProbeSetBit(port->Rlm.ExtCapabilities, 46);
    }
    // A port that started a Wi-Fi Direct group as its owner, with its Wi-Fi Direct role set, carries them too.
    const bool groupOwner = ReadOnce(port->Mlme.GoStarted) != 0 && port->P2pRole != 0;
    if (extCapWanted || port->PortType == EXTSTA || groupOwner) {
        // Sends the port's stored bytes directly, which is why the two bits were set in the field
        // just above. The channel-dependent change of bit 0 in MakeExtCapIE does not happen on
        // this path.
        MlmeFrameWriterElement(&w, DOT11_IE_EXT_CAP, port->Rlm.ExtCapabilities, 10);
    }

    // 8. Interworking: the access-network options and the wildcard HESSID, while the port holds the
    // OS's Hotspot 2.0 element (the same flag sets extended capability bit 31); the options carry the
    // access network type the OS's connect gave.
    if (desired.Hs20IePresent != 0) {
        const UCHAR interworking[7] = {desired.AccessNetworkType, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        MlmeFrameWriterElement(&w, DOT11_IE_INTERWORKING, interworking, sizeof(interworking));
    }

    // 9. MBO/OCE.
    UCHAR element[256];
    // The scratch buffer above is shared by the steps that follow, so each element must be put
    // into the frame before the next maker runs.
    if (port->PortType == EXTSTA) {
        ULONG n = 0;
        MboMakeMBOOceIE(adapter, port, MBO_FRAME_PROBE_REQ, element, &n);
        (void)MlmeFrameWriterPut(&w, element, n);
    }

    // 10. VHT capabilities.
    const UCHAR configured = port->Cfg.WirelessModeCopy[0];
    if (port->Cfg.VhtEnabled && channel > 14 && band == BAND_5G && PhyModeHasHt(configured)) {
        static_assert(sizeof(VHT_CAP_IE) == PROBE_VHT_CAP_LEN, "the port's VHT Capabilities body");
        MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, reinterpret_cast<const UCHAR*>(&port->Rlm.Vht.OwnCap), PROBE_VHT_CAP_LEN);
    }

    // 11-13. HE capabilities (once), and the HE 6 GHz band capabilities.
    bool heWritten = false;
    // The conditions below overlap: a station port on 6 GHz can meet the first and the last. The
    // flag keeps the element from appearing twice.
    auto writeHeCap = [&] {
        if (heWritten) {
            return;
        }
        USHORT n = 0;
        heRlmGenerateHeCap(adapter, port, element, &n);
        (void)MlmeFrameWriterPut(&w, element, n);
        heWritten = true;
    };
    if (port->HeEnabled == 1) {
        if (adapter->OpMode == ADAPTER_OP_MODE_SOFT_AP || adapter->OpMode == ADAPTER_OP_MODE_GO ||
            port->PortType == EXTSTA) {
            writeHeCap();
        }
        if (scan.TargetSupportsHe && port->PortType == WFD_CLIENT && band == BAND_5G) {
            writeHeCap();
        }
        if (MlmeProbeChipHas6GhzElements(adapter) && !adapter->Only24G && (adapter->RegistryBlock.Config_6G & 1) != 0 &&
            adapter->Cap.SixGCapable && port->PortType == EXTSTA && band == BAND_6G) {
            writeHeCap();
            USHORT n = 0;
            heRlmGenerateHe6GCap(adapter, port, element, &n);
            (void)MlmeFrameWriterPut(&w, element, n);
        }
    }

    // 14. The OS's probe-request elements of a Wi-Fi Direct client, else the WPS element.
    if (adapter->TlvContext.PeerVersion >= NDIS_VERSION_630 && port->PortType == WFD_CLIENT &&
        port->P2pMsOs.ProbeRequestIes != nullptr) {
        (void)MlmeFrameWriterPut(&w, port->P2pMsOs.ProbeRequestIes, port->P2pMsOs.ProbeRequestIesLength);
    } else {
        USHORT n = 0;
        // A length that does not fit below the scratch buffer's size is treated as no element at
        // all.
        WscMakeProbeReqIE(adapter, port, FALSE, element, &n);
        (void)MlmeFrameWriterPut(&w, element, n < sizeof(element) ? n : 0);
    }

    // 15. The additional elements of the certification setting.
    if ((adapter->RegistryBlock.CertReg & 1) != 0 && ps.AdditionalProbeIe != nullptr) {
        (void)MlmeFrameWriterPut(&w, ps.AdditionalProbeIe, ps.AdditionalProbeIeLength);
    }

    // 16. The P2P element of a Wi-Fi Direct client.
    if (port->PortType == WFD_CLIENT) {
        ULONG n = 0;
        P2pMakeP2pIE(adapter, port, 0, P2P_FRAME_PROBE_REQ, element, sizeof(element), &n);
        (void)MlmeFrameWriterPut(&w, element, n);
    }

    // 17. The driver's vendor element.
    // Its class byte is the chip's own, as in the association request.
    const USHORT chip = adapter->HalInfo.ChipCode;
    const UCHAR variable = HalChipHasFact(chip, CHIP_FACT_ASSOC_MAKER_1)   ? 1
                           : HalChipHasFact(chip, CHIP_FACT_ASSOC_MAKER_2) ? 2
                                                                          : 0;
    if (variable != 0) {
        // Length 0x11 is 17 bytes after the id and length, 19 in total. Byte 11 takes the chip's
        // class, and the bytes after it stay zero from the initializer.
        UCHAR vendor[PROBE_VENDOR_IE_LENGTH] = {0xDD, 0x11, 0x02, 0xC1, 0x9B, 0x01, 0x00, 0x00, 0x00, 0x04, 0x08};
        vendor[11] = variable;
        (void)MlmeFrameWriterPut(&w, vendor, sizeof(vendor));
    }

    // 18. The join's cached copy.
    if (scan.JoinFrameCached) {
        // A frame too large for the cache leaves the earlier copy and its length untouched; the
        // caller still receives the new frame.
        if (w.Length <= sizeof(scan.JoinFrame)) {
            std::memcpy(scan.JoinFrame, buffer, w.Length);
            scan.JoinFrameLength = w.Length;
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "probe request of %u bytes not cached", static_cast<unsigned>(w.Length));
        }
    }
    *length = w.Length;
}
