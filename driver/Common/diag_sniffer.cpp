// The monitor-mode capture of the diagnostics code: a pcap stream written into the trace log, one
// binary trace message per chunk, so that the concatenated payloads form a pcap file.
#include "Common/diag_sniffer.h"
#include "Common/byteorder.h"

#include <cstring>

#include "kshim/ke.h"
#include "platform/ndiscommon/trace.h"
#include "Common/time_units.h"

namespace {

// Emit writes at this level and PrintSnifferPcapLog tests it before building anything; both must
// use the same constant, or records would be built and then dropped.
constexpr UCHAR kPcapTraceLevel = TRACE_LEVEL_WARNING;  // level 3
// Written low byte first, this tells a pcap reader that the header fields are little-endian and
// that time stamps count microseconds.
constexpr ULONG kPcapMagic = 0xA1B2C3D4u;
constexpr ULONG kLinkTypeRadiotap = 127;
constexpr LONGLONG kEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// Bit 31 announces a further presence word and bit 29 restarts the standard field numbering, so
// signal (bit 5) and antenna (bit 11) can appear again for each receive chain.
constexpr ULONG kPresentWord1 = 0xA0000820u;  // antenna signal and antenna, next namespace follows
// Bit 31 is clear here, which ends the chain. With three presence words from offset 4 on, the
// fields start at 16.
constexpr ULONG kPresentWord2 = 0x00000820u;  // antenna signal and antenna
constexpr UCHAR kFormatMax = 11;
// The longest header built: an A-MPDU field up to 40, 12 bytes of VHT or HE, and 4 of per-antenna
// data. A longer layout must raise this, since it sizes the caller's buffer.
constexpr UCHAR kRadiotapMax = 56;

// Offsets of the radiotap header.
constexpr ULONG kTsftAt = 16;
constexpr ULONG kFlagsAt = 24;
// Used by formats 0 and 1 only. In the others this byte stays zero as padding, because the channel
// field must start at an even offset.
constexpr ULONG kRateAt = 25;
constexpr ULONG kChannelAt = 26;
constexpr ULONG kSignalAt = 30;
constexpr ULONG kMcsAt = 31;
// The signal ends at 31; one byte of padding aligns the A-MPDU, VHT or HE field that follows.
constexpr ULONG kAfterCommon = 32;

void Emit(const void* data, ULONG length) { KTRACE_BINARY(kPcapTraceLevel, DBG_RX, data, length); }

// One reading of the clock, split into seconds since 1970 and microseconds within the second.
void PcapTimeNow(PULONG seconds, PULONG microseconds)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The microseconds are what remains of the total after these whole seconds: 12,345,678 units
    // of 100 ns give 1 second and 1,234,567 - 1,000,000 = 234,567 microseconds.
    const LONGLONG wholeSeconds = now.QuadPart / kUnitsPerSecond;
    *seconds = static_cast<ULONG>(wholeSeconds - kEpochSeconds);
    *microseconds = static_cast<ULONG>(now.QuadPart / 10 - wholeSeconds * 1000000);
}

USHORT ChannelFrequency(const SNIFFER_RXV_INFO& s)
{
    // Channel numbers step by 5 MHz from a base per band: channel 6 gives 2437, 36 in band 2 gives
    // 5180, 1 in band 3 gives 5955. Channel 14 lies off the grid and has its own value; an unknown
    // band gives 0.
    switch (s.Band) {
    case 1: return static_cast<USHORT>(s.Channel == 14 ? 2484 : s.Channel * 5 + 2407);
    case 2: return static_cast<USHORT>(s.Channel * 5 + 5000);
    case 3: return static_cast<USHORT>(s.Channel * 5 + 5950);
    default: return 0;
    }
}

USHORT ChannelFlags(const SNIFFER_RXV_INFO& s)
{
    // 0x0080 and 0x0100 mark 2.4 and 5 GHz; band 3 gets no band bit. Format 0 is marked CCK
    // (0x0020), every other format OFDM (0x0040).
    USHORT flags = s.Band == 1 ? 0x0080 : (s.Band == 2 ? 0x0100 : 0);
    return static_cast<USHORT>(flags | (s.Format == 0 ? 0x0020 : 0x0040));
}

// Reduces any nonzero byte to a single bit, so a summary value above 1 cannot spill into
// neighbouring flags.
USHORT DiagSnifferBit(UCHAR value, unsigned shift) { return static_cast<USHORT>((value != 0 ? 1u : 0u) << shift); }

void PutVht(PUCHAR at, const SNIFFER_RXV_INFO& s)
{
    // Marks all nine VHT items as known, so each of them has to be filled below, even when its
    // value is zero.
    WriteLe16(at, 0x01FF);
    at[2] = static_cast<UCHAR>(DiagSnifferBit(s.StbcOrBssColor, 0) | DiagSnifferBit(s.TxopPsOrBeamChange, 1) | (s.Gi == 0 ? 0x04 : 0) |
                               DiagSnifferBit(s.SgiNsymOrUlDl, 3) | DiagSnifferBit(s.LdpcExtraOrDcm, 4) | DiagSnifferBit(s.BeamformedOrStbc, 5));
    // Radiotap numbers the VHT widths with gaps for sideband variants, so 80 MHz becomes 4 and 160
    // MHz becomes 11.
    at[3] = s.Bandwidth == 0 ? 0 : (s.Bandwidth == 1 ? 1 : (s.Bandwidth == 2 ? 4 : 11));
    // The first user's entry: streams in the low nibble, MCS in the high one, so MCS 9 with 2
    // streams gives 0x92. Bytes 5 to 7, the other users, keep the zeros set by BuildRadiotap.
    at[4] = static_cast<UCHAR>((s.NssOrSr1 & 0x0F) | (s.Rate << 4));
    at[8] = static_cast<UCHAR>(DiagSnifferBit(s.Ldpc, 0));
    at[9] = s.GroupIdOrSr2;
    WriteLe16(at + 10, static_cast<USHORT>(s.PartialAidLowOrSr3 | (s.PartialAidHighOrSr4 << 8)));
}

// HE (formats 5-8) and EHT (9-11) in the HE field.
void PutHe(PUCHAR at, const SNIFFER_RXV_INFO& s)
{
    const UCHAR f = s.Format;
    const bool eht = f >= 9;
    USHORT data1;
    if (!eht) {
        // The low two bits are radiotap's PPDU type, whose order differs from the summary's: MU is
        // 2 and trigger-based 3, while the formats are 8 and 7.
        data1 = static_cast<USHORT>(0xC2FC | (f == 5 ? 0 : (f == 6 ? 1 : (f == 8 ? 2 : 3))));
    } else {
        data1 = static_cast<USHORT>(0xC3FC | (f == 9 ? 1 : (f == 11 ? 2 : 3)));
    }
    const bool oneSr = f == 5 || f == 6 || f == 9;
    const bool fourSr = f == 7 || f == 10;
    // Tells which parts of data4 are valid, so it must agree with the branches that fill data4:
    // one spatial reuse value, four, or one plus the station id. Format 7 ends as 0xC2FF | 0x3C00
    // = 0xFEFF.
    data1 = static_cast<USHORT>(data1 | (oneSr ? 0x0400 : (fourSr ? 0x3C00 : 0x0C00)));
    // For EHT the 0x40 lands in bit 14 of data3 after the shift by 8; the matching known bit is
    // the 0x0100 by which 0xC3FC differs from 0xC2FC.
    const USHORT mcs = static_cast<USHORT>((s.Rate & 0x0F) | (eht ? 0x40 : 0));
    const USHORT data3 = static_cast<USHORT>((s.StbcOrBssColor & 0x3F) | DiagSnifferBit(s.TxopPsOrBeamChange, 6) |
                                             DiagSnifferBit(s.SgiNsymOrUlDl, 7) | (mcs << 8) | DiagSnifferBit(s.LdpcExtraOrDcm, 12) |
                                             DiagSnifferBit(s.Ldpc, 13) | DiagSnifferBit(s.BeamformedOrStbc, 15));
    USHORT data4;
    if (oneSr) {
        data4 = static_cast<USHORT>(s.NssOrSr1 & 0x0F);
    } else if (fourSr) {
        data4 = static_cast<USHORT>((s.NssOrSr1 & 0x0F) | ((s.GroupIdOrSr2 & 0x0F) << 4) |
                                    ((s.PartialAidLowOrSr3 & 0x0F) << 8) | ((s.PartialAidHighOrSr4 & 0x0F) << 12));
    } else {
        data4 = static_cast<USHORT>((s.NssOrSr1 & 0x0F) | ((s.StaId & 0x07FF) << 4));
    }
    const USHORT gi = s.Gi == 1 ? 0 : (s.Gi == 2 ? 0x10 : 0x20);
    const USHORT data5 = static_cast<USHORT>((s.Bandwidth & 0x03) | gi | DiagSnifferBit(s.Txbf, 14) | DiagSnifferBit(s.PeDisambiguity, 15));
    const USHORT data6 = static_cast<USHORT>((s.Nsts & 0x0F) | DiagSnifferBit(s.Doppler, 4) | ((s.Txop & 0x7F) << 8));
    WriteLe16(at, data1);
    // Marks guard interval, beamforming, PE disambiguity and TXOP as known, the items carried in
    // data5 and data6.
    WriteLe16(at + 2, 0x0072);
    WriteLe16(at + 4, data3);
    WriteLe16(at + 6, data4);
    WriteLe16(at + 8, data5);
    WriteLe16(at + 10, data6);
}

// Fills only the reference number; the flags and the rest of the 8-byte field stay zero.
void PutAmpdu(PUCHAR at, const SNIFFER_RXV_INFO& s) { WriteLe32(at, s.AmpduRef); }

// Builds the radiotap header of the summary; its length, or 0 for a format without one.
ULONG BuildRadiotap(const SNIFFER_RXV_INFO& s, PUCHAR out)
{
    // Padding, the version byte and every field left unwritten below rely on these zeros.
    std::memset(out, 0, kRadiotapMax);
    ULONG length;
    ULONG present;
    const bool ampdu = s.Ampdu != 0;
    if (s.Format <= 1) {
        length = 35;
        present = 0xA000002Fu;
        out[kRateAt] = s.Rate;
    } else if (s.Format <= 3) {
        length = 48;
        present = ampdu ? 0xA018002Bu : 0xA008002Bu;
        out[kMcsAt] = 0x1F;
        out[kMcsAt + 1] = static_cast<UCHAR>((s.Bandwidth == 1 ? 1 : 0) | (s.Gi == 0 ? 0x04 : 0) |
                                             (s.Format == 3 ? 0x08 : 0) | (s.Ldpc != 0 ? 0x10 : 0));
        out[kMcsAt + 2] = s.Rate;
        if (ampdu) {
            // The MCS field ends at 34, and the A-MPDU field needs a multiple of 4.
            PutAmpdu(out + 36, s);
        }
    } else if (s.Format == 4) {
        // The A-MPDU field takes 8 bytes before the VHT field, which moves from 32 to 40. The
        // presence word must change with it, since readers derive offsets from its bits.
        length = ampdu ? 56 : 48;
        present = ampdu ? 0xA030002Bu : 0xA020002Bu;
        if (ampdu) {
            PutAmpdu(out + kAfterCommon, s);
        }
        PutVht(out + (ampdu ? 40 : kAfterCommon), s);
    } else if (s.Format <= kFormatMax) {
        length = ampdu ? 56 : 48;
        present = ampdu ? 0xA090002Bu : 0xA080002Bu;
        if (ampdu) {
            PutAmpdu(out + kAfterCommon, s);
        }
        PutHe(out + (ampdu ? 40 : kAfterCommon), s);
    } else {
        return 0;
    }
    WriteLe16(out + 2, static_cast<USHORT>(length));
    WriteLe32(out + 4, present);
    WriteLe32(out + 8, kPresentWord1);
    WriteLe32(out + 12, kPresentWord2);
    // The field is 64 bits wide; the upper half stays zero because the summary carries only the
    // low 32 bits.
    WriteLe32(out + kTsftAt, s.Tsf);
    out[kFlagsAt] = static_cast<UCHAR>((s.Gi == 0 ? 0x80 : 0) | (s.FcsError != 0 ? 0x40 : 0) | (s.Fragment != 0 ? 0x08 : 0));
    WriteLe16(out + kChannelAt, ChannelFrequency(s));
    WriteLe16(out + kChannelAt + 2, ChannelFlags(s));
    // The stronger chain, compared as signed dBm: -40 and -70 give -40, stored as 0xD8.
    out[kSignalAt] = static_cast<UCHAR>(s.Rssi0 > s.Rssi1 ? s.Rssi0 : s.Rssi1);
    // Two signal and antenna pairs, as announced by the second and third presence words. They are
    // placed from the end because the length varies by format.
    out[length - 4] = static_cast<UCHAR>(s.Rssi0);
    out[length - 3] = 0;
    out[length - 2] = static_cast<UCHAR>(s.Rssi1);
    out[length - 1] = 1;
    return length;
}

}  // namespace

ULONG WinToPcapTime(UCHAR which)
{
    ULONG seconds = 0;
    ULONG microseconds = 0;
    if (which > 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "pcap time: selector %u", static_cast<unsigned>(which));
        return 0;
    }
    // Each call reads the clock anew, so seconds and microseconds from two calls may belong to
    // different seconds; a matching pair needs one PcapTimeNow call.
    PcapTimeNow(&seconds, &microseconds);
    return which == 0 ? seconds : microseconds;
}

VOID PrintSnifferPcapLog(const UCHAR* radio, ULONG frameLength, const UCHAR* frame)
{
    if (radio != nullptr && frame != nullptr && KTRACE_ENABLED(TRACE_LEVEL_VERBOSE, DBG_RX)) {
        // The summary itself, for a reader of the trace without a pcap decoder.
        char text[3 * SNIFFER_RADIO_RECORD_SIZE + 1] = {};
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (ULONG i = 0; i < SNIFFER_RADIO_RECORD_SIZE; ++i) {
            text[3 * i] = kHex[radio[i] >> 4];
            text[3 * i + 1] = kHex[radio[i] & 0xF];
            // The last separator position holds the terminator, so the text ends without a space.
            text[3 * i + 2] = i + 1 < SNIFFER_RADIO_RECORD_SIZE ? ' ' : '\0';
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "sniffer frame of %u bytes, radio %s", static_cast<unsigned>(frameLength),
                 text);
    }
    if (!KTRACE_ENABLED(kPcapTraceLevel, DBG_RX)) {
        return;
    }
    // This call has to come before the first frame, as a pcap stream opens with this header. It
    // carries version 2.4, and the fields not written stay zero.
    if (radio == nullptr || frame == nullptr) {
        UCHAR header[24] = {};
        WriteLe32(header, kPcapMagic);
        WriteLe16(header + 4, 2);
        WriteLe16(header + 6, 4);
        WriteLe32(header + 20, kLinkTypeRadiotap);
        Emit(header, sizeof(header));
        return;
    }
    SNIFFER_RXV_INFO s;
    std::memcpy(&s, radio, sizeof(s));
    UCHAR radiotap[kRadiotapMax];
    const ULONG radiotapLength = BuildRadiotap(s, radiotap);
    // Rejected before anything is emitted, so an unknown format leaves no partial record in the
    // stream.
    if (radiotapLength == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "sniffer frame of format %u not written", static_cast<unsigned>(s.Format));
        return;
    }
    // One clock reading for the record: seconds and microseconds never straddle a second boundary.
    ULONG seconds = 0;
    ULONG microseconds = 0;
    PcapTimeNow(&seconds, &microseconds);
    UCHAR record[16];
    WriteLe32(record, seconds);
    WriteLe32(record + 4, microseconds);
    // Captured and original length are equal, as frames are not cut. Both include the radiotap
    // header, so 100 bytes of VHT outside an A-MPDU give 148. Readers find the next record by this
    // length, so it must match the bytes emitted after the record header.
    WriteLe32(record + 8, frameLength + radiotapLength);
    WriteLe32(record + 12, frameLength + radiotapLength);
    // The three pieces must follow each other in the log without another record between them; no
    // lock is taken here, so calls must not overlap.
    Emit(record, sizeof(record));
    Emit(radiotap, radiotapLength);
    Emit(frame, frameLength);
}
