// Private control: the statistics text reports and records of the control tool (station statistics,
// transmit statistics, link status), their line writer and rate formatters, and the requests that
// return them.
#include <cstdarg>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/recv.h"
#include "hal/common/hal_chip.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/ndiscommonioctl_reporttext.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/ndis6common.h"

namespace {

// Byte, Half and Word test an offset against this marker before they add an index, so a value the
// chip does not report reads as 0 rather than from a stray place in the record.
constexpr USHORT kNone = 0xFFFF;

using private_record::Bits;

// The layout choice and the bit decoders both key on this value, so a device id mapped to the
// wrong generation would misread the whole record.
UCHAR ReportGeneration(const MP_ADAPTER* adapter) { return HalDeviceGeneration(adapter->DeviceId); }

// Raw RSSI to dBm: capped at 220, then halved, less 110.
int RawToDbm(ULONG raw)
{
    // The comparison is made on the unsigned value, so a huge raw number is capped before the cast
    // and cannot turn negative. Raw 0 gives -110, 100 gives -60, 101 also gives -60 because the
    // half is dropped, and 220 or more gives 0.
    const int capped = raw < 220 ? static_cast<int>(raw) : 220;
    return capped / 2 - 110;
}

// Thousandths of part / whole, 0 for an empty whole (64-bit: large counters do not wrap).
ULONG PerMille(ULONG64 part, ULONG64 whole) { return whole == 0 ? 0 : static_cast<ULONG>(part * 1000 / whole); }

}  // namespace

// ================================================================================================
// line writer
// ================================================================================================
namespace report_text {

// Appends one formatted line (cut at 255 characters) when the remaining count holds it; the
// remaining count given by a report keeps one byte aside for its final zero byte.
NTSTATUS AppendLineV(PCHAR buffer, PULONG remaining, PULONG position, PCSTR format, va_list args)
{
    CHAR line[REPORT_LINE_SIZE];
    // An empty string first, so that strlen below has a terminator to find even if formatting
    // fails before it stores anything.
    line[0] = 0;
    (void)RtlStringCbVPrintfA(line, sizeof(line), format, args);
    // A cut line is still wanted, which is why the formatter's status is dropped; this byte makes
    // sure the text ends inside the array.
    line[sizeof(line) - 1] = 0;
    const ULONG length = static_cast<ULONG>(std::strlen(line));
    // A line goes in whole or not at all. On refusal the buffer and both counters stay as they
    // were, so the text before it remains intact.
    if (*remaining < length) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The zero byte is not copied: the next line continues directly at the new position, and the
    // text has no terminator until the report is finished.
    std::memcpy(buffer + *position, line, length);
    *position += length;
    *remaining -= length;
    return STATUS_SUCCESS;
}

}  // namespace report_text

namespace {

using report_text::AppendLineV;
using report_text::ReportText;

// For the print functions below that work on a bare buffer and its two counters instead of a
// ReportText object.
NTSTATUS AppendLine(PCHAR buffer, PULONG remaining, PULONG position, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const NTSTATUS status = AppendLineV(buffer, remaining, position, format, args);
    va_end(args);
    return status;
}

// ================================================================================================
// names
// ================================================================================================
template <ULONG N>
PCSTR NameOf(const PCSTR (&table)[N], ULONG index)
{
    // The table's size is taken from its type, so entries can be added to a table without touching
    // its callers. An index past the end gives a printable text, which matters because the indexes
    // come from device data.
    return index < N ? table[index] : "N/A";
}

const PCSTR kCckNames[] = {"1M", "2M", "5.5M", "11M"};
// Indexed by the mode field of a rate-table entry; print_driver_tx_rate_info also compares that
// field with 0 to 3, so the order here is fixed by the device's encoding.
const PCSTR kRateTableModeNames[] = {"CCK", "OFDM", "MM", "GF", "VHT"};
// Sixteen entries for a four-bit mode field. The unused values 6, 7 and 12 hold "N/A" as fillers
// so that the later names keep their places, for example HE_SU at 8 and EHT_ER at 13.
const PCSTR kVectorModeNames[] = {"CCK",   "OFDM",    "MM",     "GF",  "VHT",    "PLR",     "N/A",      "N/A",
                                  "HE_SU", "HE_ER",   "HE_TRIG", "HE_MU", "N/A", "EHT_ER", "EHT_TRIG", "EHT_MU"};
const PCSTR kBandwidthNames[] = {"BW20", "BW40", "BW80", "BW160/BW8080"};
// One entry more than the table above, for fields three bits wide; values 5 to 7 fall past the end
// and print as "N/A".
const PCSTR kVectorBandwidthNames[] = {"BW20", "BW40", "BW80", "BW160/BW8080", "BW320"};
const PCSTR kRateTableNames[] = {"B", "G", "N", "N_2SS", "AC", "AC_2SS", "BG"};
// The first seven names repeat kRateTableNames in the same order; the third generation only adds
// indexes 7 to 10.
const PCSTR kRateTableNames3[] = {"B", "G", "N", "N_2SS", "AC", "AC_2SS", "BG", "HE", "HE_2SS", "EHT", "EHT_2SS"};
// The index is the status byte without its bit 7. With the bit left in, RUNNING would arrive as
// 0x84 and print as "N/A".
const PCSTR kRaStatusNames[] = {"INVALID", "POWER_SAVING", "SLEEP", "STANDBY", "RUNNING"};

// The CCK name of a transmit vector's rate code: 0-3 directly, 5-7 at the code less 4.
PCSTR VectorCckName(ULONG code)
{
    if (code <= 3) {
        return kCckNames[code];
    }
    // Codes 5, 6 and 7 are the short-preamble forms of 2M, 5.5M and 11M. Code 4 would be 1M with a
    // short preamble, a combination that does not exist, so it has no name.
    return code >= 5 && code <= 7 ? kCckNames[code - 4] : "N/A";
}

// The third generation's received CCK rate: codes 0-3 directly, 4-7 at the code less 4.
PCSTR ReceivedCckName3(ULONG code) { return code <= 7 ? kCckNames[code & 3] : "N/A"; }

PCSTR LdpcName(ULONG ldpc) { return ldpc != 0 ? "LDPC" : "BCC"; }

// ================================================================================================
// the statistics record's layouts
// ================================================================================================
// Where each value lies in the record the statistics event left (offsets of its payload); kNone
// for a value the generation does not report.
struct StaStatLayout {
    // The three tables below fill these fields by position, not by name. A field added, removed or
    // moved here shifts the values after it in each table, and since all are USHORT the compiler
    // will not notice.
    USHORT Temperature, InstantPer, BeaconRssi, LinkSpeed, TxTotal, TxFail, Rate1Tx, Rate1Fail;
    USHORT RaFlag, RateTableIndex, TrainValid, TrainUpFrom, TrainUpTo, TrainDownFrom, TrainDownTo;
    USHORT ForceTxStream, ForceSeOff, RunningCount, RaStatus, MaxAf, SpeIdx, Cbrn;
    // LdpcSelector decides which of the two bytes after it applies: LdpcOn when it is not zero,
    // LdpcOff when it is zero.
    USHORT LdpcSelector, LdpcOn, LdpcOff, CurrentRate, RateTable, BwDownIndex, Bandwidth, ShortGi;
    // BandSize is a length in bytes, not an offset. It also serves as the mark of the third
    // generation's form: code below compares it with 84 to choose the width of the aggregation
    // counts and the spacing of the bounds.
    USHORT TxVector0, TxVector1, TxRespRssi, AggMode, AggBounds, Bands, BandSize;
    USHORT TxReport52, TxReport64, BandInstant;
};

// The older chip: its statistics event's record as the event layer keeps it.
constexpr StaStatLayout kLayoutOlder = {
    0x54, 0x12, 0x13, 0x14, 0x2C, 0x30, 0x20, 0x24,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x64,
    0x7D, 0x7E, 0x5C, 0x60, 0x61, 0x62, 0x63,
    0x7F, 0x80, 0x81, 0x82, 0x110, 0x83, 0x84, 0x90,
    0x34, kNone, 0x18, 0x48, 0x40, 0xA8, 52,
    0x88, 0x8C, kNone,
};
// The offsets can be checked against each other: the transmit vector takes three words from 176 to
// 188, the eight bound bytes end at 196, and two band records of 52 bytes from 200 end at 304,
// where ForceTxStream begins. There is one transmit vector, so the second is kNone.
constexpr StaStatLayout kLayoutSecond = {
    46, 47, 128, 48, 60, 72, 120, 124,
    112, 113, 114, 115, 116, 117, 118,
    304, 305, 76, 306, 307, 308, 309,
    156, 157, 158, 159, 140, 160, 162, 168,
    176, kNone, 164, 196, 188, 200, 52,
    52, 64, kNone,
};
// The third generation: a transmit vector per band, eight 32-bit bound words, per-band records of 84
// bytes, the instant receive counters per band; no rate table, no transmit-response signal.
constexpr StaStatLayout kLayoutThird = {
    46, 47, 128, 48, 60, 72, 120, 124,
    112, 113, 114, 115, 116, 117, 118,
    368, 369, 76, 370, kNone, kNone, kNone,
    156, 157, 158, 159, kNone, 160, 162, kNone,
    132, 144, kNone, 372, 168, 200, 84,
    52, 64, 80,
};

// Record points into the adapter's own storage and is not a copy. ClearRaStatusFlag and
// FuncGetStaInfo write through it and so change the stored event itself.
struct StaStatSource {
    const StaStatLayout* Layout;
    PUCHAR Record;
    ULONG Size;
};

StaStatSource SourceOf(PMP_ADAPTER adapter)
{
    // The default case takes in the older generation, an unknown device and any other value, so
    // the result always has a usable layout and record.
    switch (ReportGeneration(adapter)) {
    case CHIP_GENERATION_SECOND:
        return {&kLayoutSecond, adapter->Stats.StaStatRecord, STA_STAT_RECORD_SIZE};
    case CHIP_GENERATION_THIRD:
        return {&kLayoutThird, adapter->Stats.StaStatRecord, STA_STAT_RECORD_SIZE};
    default:
        return {&kLayoutOlder, adapter->Stats.StaStatOri.Fields, STA_STAT_ORI_PAYLOAD_SIZE};
    }
}

UCHAR Byte(const StaStatSource& s, USHORT at, ULONG index = 0)
{
    // A wrong or oversized index reads as 0 instead of running past the record, so callers can
    // loop over a field without checking the size themselves.
    return at != kNone && at + index < s.Size ? s.Record[at + index] : 0;
}
USHORT Half(const StaStatSource& s, USHORT at, ULONG index = 0)
{
    // The index counts 16-bit elements, not bytes, and the whole element must lie inside the
    // record. At offset 0x110 with index 1 the bytes 0x112 and 0x113 are read, so the size has to
    // be at least 0x114.
    return at != kNone && at + 2 * index + 2 <= s.Size ? ReadLe16(s.Record + at + 2 * index) : 0;
}
ULONG Word(const StaStatSource& s, USHORT at, ULONG index = 0)
{
    // The same rule for 32-bit elements: the end of the word is tested, not its start, so a word
    // straddling the end of the record gives 0. ReadLe32 takes the bytes as little-endian.
    return at != kNone && at + 4 * index + 4 <= s.Size ? ReadLe32(s.Record + at + 4 * index) : 0;
}

// The band records of the last event: receive counters, then the aggregation counts (u16 in the
// 52-byte records, u32 in the third generation's 84-byte records).
void ReadBands(const StaStatSource& s, STA_STATISTICS_BLOCK* block)
{
    const StaStatLayout& l = *s.Layout;
    for (ULONG b = 0; b < 2; ++b) {
        // Band 1 follows band 0 without a gap: in the third generation's layout it starts at 200 +
        // 84 = 284, in the second's at 200 + 52 = 252.
        const USHORT at = static_cast<USHORT>(l.Bands + b * l.BandSize);
        STA_STAT_BAND_RECORD& band = block->Band[b];
        band.RxSuccess = Word(s, at, 0);
        band.RxCrcError = Word(s, at, 1);
        band.RxDropFifoFull = Word(s, at, 2);
        for (ULONG c = 0; c < STA_STAT_AGG_BUCKETS; ++c) {
            // The counts start 20 bytes into a record. That leaves 32 bytes of a 52-byte record,
            // sixteen 16-bit counts, and 64 bytes of an 84-byte record, sixteen 32-bit counts.
            // Reading with the wrong width would merge or split neighbouring buckets.
            band.AggCount[c] = l.BandSize == 84 ? Word(s, static_cast<USHORT>(at + 20), c) : Half(s, static_cast<USHORT>(at + 20), c);
        }
    }
}

// Receive counters summed over the bands, with their error rates: from the running sums the event
// handler keeps, and from the last event's own counters.
void ReadReceiveSums(PMP_ADAPTER adapter, STA_STATISTICS_BLOCK* block)
{
    // Two sets are gathered: the first three sums are the counts shown, the two totals serve only
    // the error rate. RxPer therefore cannot be recomputed from the RxSuccess and RxCrcError
    // stored beside it.
    ULONG64 success = 0, crc = 0, drops = 0, totalSuccess = 0, totalCrc = 0;
    // The older event layer keeps its sums in a structure per band, the newer ones in plain
    // arrays. An unknown device is treated as older, in line with the default case of SourceOf.
    if (ReportGeneration(adapter) == CHIP_GENERATION_OLDER || ReportGeneration(adapter) == CHIP_GENERATION_NONE) {
        for (const STA_STAT_BAND& band : adapter->Stats.StaStatOri.Band) {
            success += band.Last[0];
            crc += band.Last[1];
            drops += band.Last[2];
            totalSuccess += band.Totals[0];
            totalCrc += band.Totals[1];
        }
    } else {
        for (ULONG b = 0; b < 2; ++b) {
            success += adapter->Stats.StaStatBandTotals[b][0];
            crc += adapter->Stats.StaStatBandTotals[b][1];
            drops += adapter->Stats.StaStatBandTotals[b][2];
            totalSuccess += adapter->Stats.StaStatBandCumulative[b][0];
            totalCrc += adapter->Stats.StaStatBandCumulative[b][1];
        }
    }
    // The sums are cut to their low 32 bits for display, while the rate below is still computed
    // from the uncut 64-bit totals.
    block->RxSuccess = static_cast<ULONG>(success);
    block->RxCrcError = static_cast<ULONG>(crc);
    block->RxDropFifoFull = static_cast<ULONG>(drops);
    // Errors are divided by good plus bad frames, in thousandths: 25 errors beside 975 good frames
    // give 25, which the reports print as 2.5%.
    block->RxPer = PerMille(totalCrc, totalSuccess + totalCrc);
    // Needs the band records already in the block, so ReadBands must run before this function. One
    // operand is widened first so that the sum of two large 32-bit counters does not wrap.
    const ULONG64 eventSuccess = static_cast<ULONG64>(block->Band[0].RxSuccess) + block->Band[1].RxSuccess;
    const ULONG64 eventCrc = static_cast<ULONG64>(block->Band[0].RxCrcError) + block->Band[1].RxCrcError;
    block->RxInstantPer = PerMille(eventCrc, eventSuccess + eventCrc);
}

// ================================================================================================
// the last received vector of port 0
// ================================================================================================
struct RxVectorWords {
    ULONG V0, V1;      // the older generation's words
    ULONG N0, N1, N3;  // the newer generations' words
    ULONG Rssi;        // bytes 0-3: raw signal of chains 0-3
};

// One copy of the words under the port's last-receive lock (the caller holds it), so that the fields
// printed together come from one frame's words.
RxVectorWords ReadRxVectorLocked(PMP_PORT port)
{
    // Kept apart from ReadRxVector for NdisCommonGetLinkStatus, which already holds the lock; a
    // spin lock cannot be taken twice by its holder. The words of both encodings are copied
    // without asking for the generation, which only the decoder needs to know.
    RxVectorWords w = {};
    const ULONG* v = port->RxVectorStore;
    w.V0 = v[6];
    w.V1 = v[7];
    w.N0 = v[12];
    w.N1 = v[13];
    w.N3 = v[15];
    w.Rssi = v[3];
    return w;
}

RxVectorWords ReadRxVector(PMP_PORT port)
{
    // A missing port yields zero words, which decode as mode 0 and code 0 and print as a CCK rate
    // of 1M with signals of -110 dBm. The reports therefore need no null test before printing.
    if (port == nullptr) {
        return RxVectorWords{};
    }
    KIRQL irql;
    // Acquiring raises the processor to dispatch level, so only the short copy is done inside and
    // all decoding and formatting waits until after the release.
    KeAcquireSpinLock(&port->RxVectorLock, &irql);
    const RxVectorWords w = ReadRxVectorLocked(port);
    KeReleaseSpinLock(&port->RxVectorLock, irql);
    return w;
}

// The decoders fill these by position. Streams is the raw field: for a frame to a single user it
// is the number of streams less one, and the printing code adds the one.
struct RxRateFields {
    ULONG Code, Streams, Mode, Bandwidth, Gi, Stbc, Ldpc, GroupId, Dcm, MultiUser;
};

RxRateFields DecodeRxRate(UCHAR generation, const RxVectorWords& w)
{
    RxRateFields f = {};
    switch (generation) {
    case CHIP_GENERATION_SECOND:
        // Worked example: N0 = 0x04002089 has 9 in bits 0-6, 1 in bits 7-9, 2 in bits 12-14 and 4
        // in bits 24-27. With group id 0 it prints as NSS2_MCS9, BW80, VHT.
        f = {Bits(w.N0, 0, 7), Bits(w.N0, 7, 3), Bits(w.N0, 24, 4), Bits(w.N0, 12, 3), Bits(w.N0, 15, 2),
             Bits(w.N0, 22, 2), Bits(w.N0, 11, 1), Bits(w.N3, 22, 6), 0, 0};
        // In VHT, group ids 0 and 63 mark frames to a single user; the ids between them name
        // multi-user groups.
        f.MultiUser = f.GroupId != 0 && f.GroupId != 63;
        break;
    case CHIP_GENERATION_THIRD:
        // Here the stream field grows to four bits and pushes LDPC up to bit 12, and mode,
        // bandwidth and guard interval sit in N1. One bit of N3 fills both GroupId and MultiUser,
        // so no range test on the group id is needed.
        f = {Bits(w.N0, 0, 7), Bits(w.N0, 7, 4), Bits(w.N1, 11, 4), Bits(w.N1, 0, 3), Bits(w.N1, 3, 2),
             Bits(w.N1, 9, 2), Bits(w.N0, 12, 1), Bits(w.N3, 21, 1), Bits(w.N1, 5, 1), Bits(w.N3, 21, 1)};
        break;
    default:
        // The older words have room for less: two bits of bandwidth, one bit of guard interval and
        // three of mode, with the streams and the group id in the second word.
        f = {Bits(w.V0, 0, 7), Bits(w.V1, 27, 3), Bits(w.V0, 12, 3), Bits(w.V0, 15, 2), Bits(w.V0, 19, 1),
             Bits(w.V0, 7, 2), Bits(w.V0, 9, 1), Bits(w.V1, 21, 6), 0, 0};
        f.MultiUser = f.GroupId != 0 && f.GroupId != 63;
        break;
    }
    return f;
}

// ================================================================================================
// the rate-adaptation table and the transmit vector
// ================================================================================================
struct RateEntry {
    ULONG Code, Mode, Streams, Stbc;
};

RateEntry DecodeRateEntry(UCHAR generation, USHORT entry)
{
    // The newer entry gives the mode one bit more, which moves streams and STBC up by one. Mode 4,
    // stream field 1 and code 9 are 0x509 in this form and 0x309 in the form below; both print as
    // NSS2_MCS9.
    if (generation == CHIP_GENERATION_SECOND) {
        return {Bits(entry, 0, 6), Bits(entry, 6, 4), Bits(entry, 10, 3), Bits(entry, 13, 1)};
    }
    // Also reached for the third generation, whose layout has no rate table: its entries read as 0
    // and decode to zero fields.
    return {Bits(entry, 0, 6), Bits(entry, 6, 3), Bits(entry, 9, 2), Bits(entry, 11, 1)};
}

struct TxVectorFields {
    ULONG Code, Mode, Bandwidth, Streams, Gi, Ldpc, Stbc, Dcm, Tone106, Spe;
    // Signed because the newer chips can report a level below 0 dBm; the older field is seven bits
    // without a sign.
    LONG Power;  // 0.5 dB
};

TxVectorFields DecodeTxVector(UCHAR generation, const LAST_TX_VECTOR& v)
{
    const ULONG w0 = v.Word[0], w1 = v.Word[1], w2 = v.Word[2];
    TxVectorFields f = {};
    if (generation == CHIP_GENERATION_SECOND || generation == CHIP_GENERATION_THIRD) {
        const bool third = generation == CHIP_GENERATION_THIRD;
        // The two newer generations share most positions. They differ in the stream field, at bit
        // 28 against bit 8 of word 2, and in Spe, which is read only for the third. The power byte
        // passes through signed char to keep its sign: 0xF6 becomes -10, or -5.0 dBm.
        f = {Bits(w2, 0, 7), Bits(w0, 12, 4), Bits(w0, 8, 3), third ? Bits(w2, 28, 3) : Bits(w2, 8, 3),
             Bits(w1, 26, 2), Bits(w2, 7, 1), Bits(w0, 6, 2), Bits(w2, 4, 1), Bits(w2, 5, 1),
             third ? Bits(w0, 0, 5) : 0, static_cast<LONG>(static_cast<signed char>(Bits(w0, 16, 8)))};
    } else {
        // The older form keeps a single guard interval bit, in word 2, and has no DCM, 106-tone or
        // Spe fields; these stay 0 so the shared printing code leaves them out or prints 0.
        f = {Bits(w0, 0, 7), Bits(w0, 12, 3), Bits(w0, 10, 2), Bits(w0, 21, 2), Bits(w2, 27, 1), Bits(w0, 7, 1),
             Bits(w0, 8, 2), 0, 0, 0, static_cast<LONG>(Bits(w0, 24, 7))};
    }
    return f;
}

// Appends `format` to a line under construction (cut at the line's end).
void Compose(PCHAR line, PCSTR format, ...)
{
    // The text so far is found by its terminator, so a line must be an array of REPORT_LINE_SIZE
    // bytes that starts out zeroed, as the callers declare it.
    const size_t used = std::strlen(line);
    // A full line is left alone, so further pieces are dropped quietly and the size handed to the
    // formatter below is at least 2.
    if (used + 1 >= REPORT_LINE_SIZE) {
        return;
    }
    va_list args;
    va_start(args, format);
    (void)RtlStringCbVPrintfA(line + used, REPORT_LINE_SIZE - used, format, args);
    va_end(args);
    line[REPORT_LINE_SIZE - 1] = 0;
}

// ================================================================================================
// the station statistics reports
// ================================================================================================
// "Tx Response RSSI" and the rest need the report's own block; the status byte is cleared of its
// bit 7 where the event left it.
void ClearRaStatusFlag(PMP_ADAPTER adapter)
{
    // This writes to the stored event, not to a block already read from it. RaLines masks the bit
    // again, so the printed status is the same whether the block was read before or after this
    // call.
    const StaStatSource s = SourceOf(adapter);
    if (s.Layout->RaStatus != kNone && s.Layout->RaStatus < s.Size) {
        s.Record[s.Layout->RaStatus] = static_cast<UCHAR>(s.Record[s.Layout->RaStatus] & 0x7F);
    }
}

// The histogram rows of the aggregation section. `last` is the last bucket's text.
void AggregationRows(ReportText& r, const UCHAR* b, const ULONG* c, UCHAR mode, ULONG band, PCSTR last, bool third)
{
    const PCSTR tilde = "~";
    // Mode 1 splits the buckets between the directions: counts 0-7 and bounds 0-6 for transmit,
    // counts 8-15 and bounds 7-13 for receive. Seven bounds separate eight buckets, which is why
    // the offsets step by 7 for bounds and by 8 for counts.
    if (mode == 1) {
        for (ULONG half = 0; half < 2; ++half) {
            const ULONG o = half * 7;
            // A bound holds its bucket's upper limit less one, and the next bucket begins one
            // above that limit. With bounds 0 and 3 the row starts "1", "2~4", and the third
            // bucket begins at 5. The last bucket has no bound of its own, so its end and the line
            // break come from `last`.
            r.Line("%-6s%8d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%3s", half == 0 ? " TX  :" : " RX  :",
                   b[o] + 1, b[o] + 2, tilde, b[o + 1] + 1, b[o + 1] + 2, tilde, b[o + 2] + 1, b[o + 2] + 2, tilde,
                   b[o + 3] + 1, b[o + 3] + 2, tilde, b[o + 4] + 1, b[o + 4] + 2, tilde, b[o + 5] + 1, b[o + 5] + 2,
                   tilde, b[o + 6] + 1, b[o + 6] + 2, last);
            r.Line("DBDC%d:", static_cast<int>(band));
            const ULONG* k = c + 8 * half;
            r.Line("%8d%8d%8d%8d%8d%8d%8d%8d\n", k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
        }
        return;
    }
    r.Line("DBDC%d:", static_cast<int>(band));
    // In the other modes all sixteen buckets belong to one direction and use fifteen bounds. This
    // row covers buckets 0-7 and ends at b[7] + 1.
    r.Line("%-6s%8d%6d%1s%2d%6d%1s%2d%6d%1s%2d%6d%1s%2d%6d%1s%2d%6d%1s%2d%6d%1s%2d\n", "Range:", b[0] + 1, b[0] + 2,
           tilde, b[1] + 1, b[1] + 2, tilde, b[2] + 1, b[2] + 2, tilde, b[3] + 1, b[3] + 2, tilde, b[4] + 1, b[4] + 2,
           tilde, b[5] + 1, b[5] + 2, tilde, b[6] + 1, b[6] + 2, tilde, b[7] + 1);
    // The third generation repeats the band in front of the counts, with column widths to match,
    // since its report may show either band.
    if (third) {
        r.Line("DBDC%d%9u%9u%9u%9u%9u%9u%9u%9u\n", static_cast<int>(band), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    } else {
        r.Line("%14d%9d%9d%9d%9d%9d%9d%9d\n", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    // Continues where the first row stopped: bucket 8 starts at b[7] + 2, and bucket 15 runs from
    // b[14] + 2 to the limit given in `last`.
    r.Line("%-6s%4d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%1s%2d%5d%3s", "Range:", b[7] + 2, tilde,
           b[8] + 1, b[8] + 2, tilde, b[9] + 1, b[9] + 2, tilde, b[10] + 1, b[10] + 2, tilde, b[11] + 1, b[11] + 2,
           tilde, b[12] + 1, b[12] + 2, tilde, b[13] + 1, b[13] + 2, tilde, b[14] + 1, b[14] + 2, last);
    if (third) {
        r.Line("DBDC%d%9u%9u%9u%9u%9u%9u%9u%9u\n", static_cast<int>(band), c[8], c[9], c[10], c[11], c[12], c[13], c[14],
               c[15]);
    } else {
        r.Line("%14d%9d%9d%9d%9d%9d%9d%9d\n", c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
    }
}

// The rate-adaptation section's lines shared by both reports (up to "Status").
void RaLines(ReportText& r, const STA_STATISTICS_BLOCK& s, ULONG linkSpeed, bool third)
{
    r.Line("%s", "----- RA Info (Group 0x20) -----\n");
    r.Line("%-20s%s%d\n", "LinkSpeed", " = ", linkSpeed);
    // While RaFlag is set, these table and training lines are left out. print_driver_tx_rate_info
    // looks at the same flag before it adjusts an entry's bandwidth and LDPC.
    if (s.Ra.RaFlag == 0) {
        r.Line("%-20s%s%s\n", "RateTable", " = ",
               third ? NameOf(kRateTableNames3, s.RateTableIndex) : NameOf(kRateTableNames, s.RateTableIndex));
        // 0xFF marks that there is no pair of training indexes; without this test the four index
        // bytes would be printed as if they meant something.
        if (s.TrainValid == 0xFF) {
            r.Line("%-20s%s%s\n", "Train Down", " = ", "N/A");
            r.Line("%-20s%s%s\n", "Train Up", " = ", "N/A");
        } else {
            r.Line("%-20s%s%d -> %d\n", "Train Down", " = ", s.TrainDownFrom, s.TrainDownTo);
            r.Line("%-20s%s%d -> %d\n", "Train Up", " = ", s.TrainUpFrom, s.TrainUpTo);
        }
        if (s.ForceTxStream == 0) {
            r.Line("%-20s%s%s\n", "Force Tx Stream", " = ", "N/A");
        } else {
            r.Line("%-20s%s%d\n", "Force Tx Stream", " = ", s.ForceTxStream);
        }
        r.Line("%-20s%s%d\n", "Force SE off", " = ", s.ForceSeOff);
    }
    r.Line("%-20s%s%d\n", "RunningCnt", " = ", s.RunningCount);
    // The block may have been copied before ClearRaStatusFlag ran, as it is in the third
    // generation's report, so bit 7 is masked here as well before the lookup.
    r.Line("%-20s%s%s\n", "Status", " = ", NameOf(kRaStatusNames, s.RaStatus & 0x7Fu));
}

// Must agree with AggregationRows, where 1 is the mode with separate transmit and receive halves.
PCSTR AggregationKind(UCHAR mode) { return mode == 0 ? "TX" : (mode == 1 ? "TRX" : "RX"); }

}  // namespace

// ================================================================================================
// the statistics block
// ================================================================================================
VOID NdisCommonReadStaStatistics(PMP_ADAPTER adapter, PSTA_STATISTICS_BLOCK block)
{
    // Reading through the layout table gives every caller one structure for all chips. A value the
    // chip does not report ends up as 0, with the transmit vectors as the one exception, explained
    // below.
    PlatformZeroMemory(block, sizeof(*block));
    const StaStatSource s = SourceOf(adapter);
    const StaStatLayout& l = *s.Layout;
    block->Temperature = Byte(s, l.Temperature);
    block->InstantPer = Byte(s, l.InstantPer);
    block->BeaconRssi = Byte(s, l.BeaconRssi);
    block->LinkSpeed = Word(s, l.LinkSpeed);
    block->TxTotal = Word(s, l.TxTotal);
    block->TxFail = Word(s, l.TxFail);
    block->Rate1Tx = Word(s, l.Rate1Tx);
    block->Rate1Fail = Word(s, l.Rate1Fail);
    block->Ra.RaFlag = Byte(s, l.RaFlag);
    block->RateTableIndex = Byte(s, l.RateTableIndex);
    block->TrainValid = Byte(s, l.TrainValid);
    block->TrainUpFrom = Byte(s, l.TrainUpFrom);
    block->TrainUpTo = Byte(s, l.TrainUpTo);
    block->TrainDownFrom = Byte(s, l.TrainDownFrom);
    block->TrainDownTo = Byte(s, l.TrainDownTo);
    block->ForceTxStream = Byte(s, l.ForceTxStream);
    block->ForceSeOff = Byte(s, l.ForceSeOff);
    block->RunningCount = Word(s, l.RunningCount);
    block->RaStatus = Byte(s, l.RaStatus);
    block->MaxAf = Byte(s, l.MaxAf);
    block->SpeIdx = Byte(s, l.SpeIdx);
    block->Cbrn = Byte(s, l.Cbrn);
    block->Ra.LdpcSelector = Byte(s, l.LdpcSelector);
    block->Ra.LdpcWhenSelected = Byte(s, l.LdpcOn);
    block->Ra.LdpcWhenNotSelected = Byte(s, l.LdpcOff);
    block->Ra.CurrentRateIndex = Byte(s, l.CurrentRate);
    // The entries stay in their packed 16-bit form here; DecodeRateEntry unpacks them when they
    // are used, because the packing depends on the generation.
    for (ULONG i = 0; i < RA_RATE_ENTRIES; ++i) {
        block->Ra.RateTable[i] = Half(s, l.RateTable, i);
    }
    block->Ra.BwDownIndex = Byte(s, l.BwDownIndex);
    block->Ra.Bandwidth = Byte(s, l.Bandwidth);
    for (ULONG i = 0; i < 4; ++i) {
        block->Ra.ShortGi[i] = Byte(s, l.ShortGi, i);
    }
    for (ULONG w = 0; w < 3; ++w) {
        // An absent vector is marked as unset instead of being left 0, because zero words are a
        // valid vector that would decode as CCK 1M. The print functions test the first word for
        // this mark.
        block->TxVector[0].Word[w] = l.TxVector0 != kNone ? Word(s, l.TxVector0, w) : LAST_TX_VECTOR_UNSET;
        block->TxVector[1].Word[w] = l.TxVector1 != kNone ? Word(s, l.TxVector1, w) : LAST_TX_VECTOR_UNSET;
    }
    block->TxRespRssi[0] = Byte(s, l.TxRespRssi, 0);
    block->TxRespRssi[1] = Byte(s, l.TxRespRssi, 1);
    block->AggMode = Byte(s, l.AggMode);
    // The band record's size stands in for the generation here, as it does in ReadBands.
    const bool third = l.BandSize == 84;
    // Fifteen bounds separate sixteen buckets. For i = 5 the third generation reads byte 4 * 2 + 2
    // * 1 = 10, the low byte of the upper half of word 2; the other layouts read byte 5, and for i
    // = 9 they read byte 1 again.
    for (ULONG i = 0; i < 15; ++i) {
        // Third generation: the low bytes of the 16-bit halves of eight words; otherwise eight bytes
        // used round.
        block->AggBound[i] = third ? Byte(s, l.AggBounds, 4 * (i / 2) + 2 * (i % 2)) : Byte(s, l.AggBounds, i % 8);
    }
    // Comes before the two steps that use its result: the copy of band 0's counts just below and
    // the per-event error rate in ReadReceiveSums.
    ReadBands(s, block);
    // Band 0 only, and cut to 16 bits, for the report of the older and second generations. The
    // third generation's report takes the full counts of the chosen band from the band records
    // instead.
    for (ULONG c = 0; c < STA_STAT_AGG_BUCKETS; ++c) {
        block->AggCount[c] = static_cast<USHORT>(block->Band[0].AggCount[c]);
    }
    // Two words per band, good frames and then errors, so band 1 uses words 2 and 3. Layouts
    // without these counters leave zeros, for which PerMille gives 0.
    for (ULONG b = 0; b < 2; ++b) {
        block->BandInstant[b][0] = Word(s, l.BandInstant, 2 * b);
        block->BandInstant[b][1] = Word(s, l.BandInstant, 2 * b + 1);
    }
    ReadReceiveSums(adapter, block);
    block->TxReportWord52 = Word(s, l.TxReport52);
    block->TxReportWord64 = Word(s, l.TxReport64);
}

// ================================================================================================
// rate formatters
// ================================================================================================
PCSTR GetOfdmRateName(ULONG rateCode)
{
    // These are the four-bit RATE codes of the OFDM signal field with the first transmitted bit
    // lowest, so they do not rise with the speed: 6M is sent as 1101 and read as 11.
    switch (rateCode) {
    case 11: return "6M";
    case 15: return "9M";
    case 10: return "12M";
    case 14: return "18M";
    case 9: return "24M";
    case 13: return "36M";
    case 8: return "48M";
    case 12: return "54M";
    default: return "N/A";
    }
}

// Writes one line per rate-table entry and marks the current one with an arrow. It stops at the
// first line that does not fit and returns that status; the lines before it stay in the buffer and
// are counted. The table must come from the same adapter, whose generation decides how entries are
// unpacked.
NTSTATUS print_driver_tx_rate_info(PMP_ADAPTER adapter, const RA_RATE_INFO* ra, PCHAR buffer, PULONG remaining,
                                   PULONG position)
{
    const UCHAR generation = ReportGeneration(adapter);
    // The choice is made once for the whole table; whether it applies to a given entry also
    // depends on that entry's mode, further down.
    const ULONG ldpcFlag = ra->LdpcSelector != 0 ? ra->LdpcWhenSelected : ra->LdpcWhenNotSelected;
    for (ULONG i = 0; i < RA_RATE_ENTRIES; ++i) {
        const RateEntry e = DecodeRateEntry(generation, ra->RateTable[i]);
        CHAR line[REPORT_LINE_SIZE] = {};
        Compose(line, "Rate index - %d    %s", static_cast<int>(i), i == ra->CurrentRateIndex ? "--> " : "    ");
        if (e.Mode == 0) {
            // The mask folds the short-preamble codes onto the same names, so 6 prints as 5.5M,
            // and it also keeps the index inside the four names. The preamble itself is shown
            // separately as LP or SP.
            Compose(line, "%s, ", kCckNames[e.Code & 3]);
        } else if (e.Mode == 1) {
            Compose(line, "%s, ", GetOfdmRateName(e.Code));
        } else if (e.Mode == 2 || e.Mode == 3) {
            Compose(line, "MCS%d, ", static_cast<int>(e.Code));
        } else {
            Compose(line, "NSS%d_MCS%d, ", static_cast<int>(e.Streams + 1), static_cast<int>(e.Code));
        }
        ULONG bandwidth = ra->Bandwidth;
        // CCK and OFDM entries are shown at 20 MHz, and entries after BwDownIndex one step
        // narrower than the configured width. With Bandwidth 2 and BwDownIndex 3, entries 0-3 of
        // the higher modes show BW80 and the later ones BW40. A width already 0 is not lowered,
        // which would wrap the unsigned value.
        if (ra->RaFlag == 0) {
            if (e.Mode <= 1) {
                bandwidth = 0;
            } else if (ra->BwDownIndex < i && bandwidth > 0 && bandwidth <= 3) {
                --bandwidth;
            }
        }
        Compose(line, "%s, ", NameOf(kBandwidthNames, bandwidth));
        if (e.Mode == 0) {
            Compose(line, "%s, ", e.Code <= 3 ? "LP" : "SP");
        } else if (e.Mode != 1) {
            // The short guard flag is looked up by the configured bandwidth, not by the lowered
            // one printed before it. The range test guards the four-entry array against a larger
            // value from the device.
            const bool shortGi = ra->Bandwidth <= 3 && ra->ShortGi[ra->Bandwidth] != 0;
            Compose(line, "%s, ", shortGi ? "SGI" : "LGI");
        }
        // CCK and OFDM entries are shown as BCC while RaFlag is 0, since LDPC is only defined for
        // HT and later modes. With RaFlag set, the selected flag is taken as it is.
        const bool ldpc = ldpcFlag != 0 && (ra->RaFlag != 0 || e.Mode >= 2);
        Compose(line, "%s%s%s\n", NameOf(kRateTableModeNames, e.Mode), e.Stbc != 0 ? ", STBC, " : ", ",
                ldpc ? "LDPC" : "BCC");
        const NTSTATUS status = AppendLine(buffer, remaining, position, "%s", line);
        if (status != STATUS_SUCCESS) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Writes the rate line and then the power line. An unset vector yields the rate line alone, so a
// caller that wants a power line in that case has to add it.
NTSTATUS print_driver_tx_vector_info(PMP_ADAPTER adapter, const LAST_TX_VECTOR* vector, PCHAR buffer,
                                     PULONG remaining, PULONG position)
{
    if (vector->Word[0] == LAST_TX_VECTOR_UNSET) {
        return AppendLine(buffer, remaining, position, "%-20s%s%s\n", "Last TX Rate", " = ", "N/A");
    }
    const TxVectorFields f = DecodeTxVector(ReportGeneration(adapter), *vector);
    CHAR line[REPORT_LINE_SIZE] = {};
    Compose(line, "%-20s%s", "Last TX Rate", " = ");
    if (f.Mode == 0) {
        Compose(line, "%s, ", VectorCckName(f.Code));
    } else if (f.Mode == 1) {
        Compose(line, "%s, ", GetOfdmRateName(f.Code));
    } else if (f.Mode == 2 || f.Mode == 3) {
        Compose(line, "MCS%d, ", static_cast<int>(f.Code));
    } else {
        // The field holds the count less one. With STBC the label changes, because the number then
        // counts space-time streams, which are more than the spatial streams carrying data.
        Compose(line, "%s%d_MCS%d, ", f.Stbc != 0 ? "NSTS" : "NSS", static_cast<int>(f.Streams + 1), static_cast<int>(f.Code));
    }
    Compose(line, "%s, ", NameOf(kVectorBandwidthNames, f.Bandwidth));
    if (f.Mode == 0) {
        Compose(line, "%s, ", f.Code < 4 ? "LP" : "SP");
    } else if (f.Mode >= 2 && f.Mode <= 5) {
        // Up to mode 5 the guard interval is a yes or no; from mode 6 on it has three lengths, and
        // 0 is the shortest, so the same value 0 reads as LGI here and as SGI in the branch below.
        Compose(line, "%s, ", f.Gi != 0 ? "SGI" : "LGI");
    } else if (f.Mode >= 6) {
        Compose(line, "%s, ", f.Gi == 0 ? "SGI" : (f.Gi == 1 ? "MGI" : "LGI"));
    }
    Compose(line, "%s%s%s%s%s%s%d. ", NameOf(kVectorModeNames, f.Mode), f.Dcm != 0 ? ", DCM" : "",
            f.Tone106 != 0 ? ", 106t" : "", f.Stbc != 0 ? ", STBC, " : ", ", LdpcName(f.Ldpc), ", SPE",
            static_cast<int>(f.Spe));
    NTSTATUS status = AppendLine(buffer, remaining, position, "%s", line);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The sign is printed apart from the size because dividing would lose it: -1 half steps is 0
    // after the division but has to show as "-0.5". A value of -11 becomes 5 and an odd bit,
    // printed as "-5.5 dBm".
    const LONG power = f.Power < 0 ? -f.Power : f.Power;
    return AppendLine(buffer, remaining, position, "%-20s%s%c%d.%1d dBm\n", "Chip Out TX Power", " = ",
                      f.Power < 0 ? '-' : '+', static_cast<int>(power / 2), static_cast<int>((power & 1) * 5));
}

// ================================================================================================
// station statistics, older and second generation
// ================================================================================================
NTSTATUS NdisCommonShowStaStatistics(PMP_ADAPTER adapter, PCHAR buffer, ULONG length, PULONG bytesWritten,
                                     PULONG bytesNeeded)
{
    const UCHAR generation = ReportGeneration(adapter);
    // Done before the block is read, so the block already holds the status without bit 7.
    ClearRaStatusFlag(adapter);
    STA_STATISTICS_BLOCK s;
    NdisCommonReadStaStatistics(adapter, &s);
    // Thousandths, split for printing into whole percent and one decimal: 25 failures in 1000
    // sends give 25, printed as "2.5%".
    const ULONG per = PerMille(s.Rate1Fail, s.Rate1Tx);
    const ULONG linkSpeed = s.LinkSpeed == 0 ? 0 : static_cast<USHORT>(s.LinkSpeed / 2);
    // The lines are added without checking each one; the outcome is collected once, from End at
    // the bottom.
    ReportText r(buffer, length);
    r.Line("%s", "----- STA Stat (Group 0x01) -----\n");
    r.Line("%-20s%s%d\n", "CurrTemperature", " = ", s.Temperature);
    r.Line("%-20s%s%d\n", "Tx Total cnt", " = ", s.TxTotal);
    r.Line("%-20s%s%d\n", "Tx Fail Cnt", " = ", s.TxFail);
    r.Line("%-20s%s%d\n", "Rate1 Tx Cnt", " = ", s.Rate1Tx);
    r.Line("%-20s%s%d, PER = %d.%1d%%, instant PER = %d%%\n", "Rate1 Fail Cnt", " = ", s.Rate1Fail, per / 10, per % 10,
           s.InstantPer);
    r.Line("%s", "----- MIB Info (Group 0x02) -----\n");
    r.Line("%-20s%s%d\n", "RX Success", " = ", s.RxSuccess);
    r.Line("%-20s%s%d, PER = %d.%1d%%, instant PER = %d.%1d%%\n", "RX with CRC", " = ", s.RxCrcError, s.RxPer / 10,
           s.RxPer % 10, s.RxInstantPer / 10, s.RxInstantPer % 10);
    r.Line("%-20s%s%d\n", "RX drop FIFO full", " = ", s.RxDropFifoFull);
    r.Line("%s", "----- Last Rx Info (Group 0x04) -----\n");
    const RxVectorWords w = ReadRxVector(adapter->PortList[0]);
    const RxRateFields f = DecodeRxRate(generation, w);
    CHAR line[REPORT_LINE_SIZE] = {};
    Compose(line, "%-20s%s", "Last RX Rate", " = ");
    if (f.Mode == 0) {
        Compose(line, "%s,", NameOf(kCckNames, f.Code));
    } else if (f.Mode == 1) {
        Compose(line, "%s,", GetOfdmRateName(f.Code));
    } else if (f.Mode == 2 || f.Mode == 3) {
        Compose(line, "MCS%d,", static_cast<int>(f.Code));
    } else {
        // For a multi-user frame the field is printed as it stands, for a single-user frame it is
        // the count less one. A field of 1 therefore prints as NSS1 or NSS2.
        Compose(line, "NSS%d_MCS%d, ", static_cast<int>(f.MultiUser ? f.Streams : f.Streams + 1), static_cast<int>(f.Code));
    }
    Compose(line, "%s, ", NameOf(kBandwidthNames, f.Bandwidth));
    if (f.Mode == 0) {
        Compose(line, "%s, ", f.Code < 4 ? "LP" : "SP");
    } else if (f.Mode != 1) {
        Compose(line, "%s, ", f.Gi != 0 ? "SGI" : "LGI");
    }
    Compose(line, "%s", f.Stbc != 0 ? "STBC, " : "");
    if (f.MultiUser) {
        Compose(line, "%s, %s, %s (%d)\n", NameOf(kRateTableModeNames, f.Mode), LdpcName(f.Ldpc), "MU",
                static_cast<int>(f.GroupId));
    } else {
        Compose(line, "%s, %s\n", NameOf(kRateTableModeNames, f.Mode), LdpcName(f.Ldpc));
    }
    r.Line("%s", line);
    // Each byte of the word is one chain's raw signal; the two lowest bytes, chains 0 and 1, are
    // shown.
    r.Line("%-20s%s%d %d\n", "Last RX Data RSSI", " = ", RawToDbm(w.Rssi & 0xFF), RawToDbm((w.Rssi >> 8) & 0xFF));
    r.Line("%-20s%s%d %d\n", "Tx Response RSSI", " = ", RawToDbm(s.TxRespRssi[0]), RawToDbm(s.TxRespRssi[1]));
    r.Line("%-20s%s%d\n", "Beacon RSSI", " = ", RawToDbm(s.BeaconRssi));
    r.Line("%s", "----- Last TX Info (Group 0x08) -----\n");
    // With lends the report's buffer and its two counters to a print function that knows nothing
    // of ReportText, so its text lands in order between the lines around it.
    r.With([&](PCHAR b, PULONG remaining, PULONG position) {
        return print_driver_tx_vector_info(adapter, &s.TxVector[0], b, remaining, position);
    });
    // For an unset vector the function above has written only the rate line, and this supplies the
    // matching power line.
    if (s.TxVector[0].Word[0] == LAST_TX_VECTOR_UNSET) {
        r.Line("%-20s%s%s\n", "Chip Out TX Power", " = ", "N/A");
    } else {
        const ULONG p = generation == CHIP_GENERATION_SECOND ? Bits(s.TxVector[0].Word[0], 16, 8) : Bits(s.TxVector[0].Word[0], 24, 7);
        r.Line("%-20s%s%c%d.%1d dBm\n", "Chip Out TX Power", " = ", '+', static_cast<int>(p / 2), static_cast<int>((p & 1) * 5));
    }
    RaLines(r, s, linkSpeed, false);
    r.Line("%-20s%s%d\n", "MaxAF", " = ", s.MaxAf);
    r.Line("%-20s%s0x%x\n", "SpeIdx", " = ", s.SpeIdx);
    r.Line("%-20s%s%d\n", "CBRN", " = ", s.Cbrn);
    r.With([&](PCHAR b, PULONG remaining, PULONG position) {
        return print_driver_tx_rate_info(adapter, &s.Ra, b, remaining, position);
    });
    r.Line("%s%s%s", "------ ", AggregationKind(s.AggMode), " AGG (Group 0x40) -----\n");
    // The block keeps these counts as 16-bit values, while the shared row printer takes 32-bit
    // ones, so they are widened one by one.
    ULONG counts[STA_STAT_AGG_BUCKETS];
    for (ULONG c = 0; c < STA_STAT_AGG_BUCKETS; ++c) {
        counts[c] = s.AggCount[c];
    }
    AggregationRows(r, s.AggBound, counts, s.AggMode, 0, "~256\n", false);
    // The byte counts are set only when the whole report succeeded; on failure the caller's values
    // are left untouched.
    const NTSTATUS status = r.End();
    if (status == STATUS_SUCCESS) {
        *bytesWritten = r.Position();
        *bytesNeeded = r.Position();
    }
    return status;
}

// ================================================================================================
// station statistics, third generation
// ================================================================================================
namespace {

// The station table is seen through a window of 128 entries. This register picks the group of 128,
// and the base below addresses entries inside it; 128 entries of 0x100 bytes span 0x8000 bytes.
constexpr ULONG kStaTableWindow = 0x820D4370u;
constexpr ULONG kStaTableBase = 0x820D8000u;
constexpr ULONG kStaTableEntryStride = 0x100u;
// Only the first 36 words are read, 144 of the 256 bytes between one entry and the next.
constexpr ULONG kStaTableEntryWords = 36;

}  // namespace

// Besides printing, this updates state: the last event's receive counters are added to sums in
// adapter->Ioctl that outlive the call. The band to show is not in the statistics record, so the
// station's entry is read from the chip's table to find it.
NTSTATUS arvel3x_show_stat_info(PMP_ADAPTER adapter, PCHAR buffer, ULONG length, PULONG bytesWritten,
                                PULONG bytesNeeded)
{
    STA_STATISTICS_BLOCK s;
    NdisCommonReadStaStatistics(adapter, &s);
    ULONG bandPer[2] = {};
    ULONG bandInstantPer[2] = {};
    for (ULONG b = 0; b < 2; ++b) {
        ULONG* sums = adapter->Ioctl.BandRxSums[b];
        sums[0] += s.Band[b].RxSuccess;
        sums[1] += s.Band[b].RxCrcError;
        sums[2] += s.Band[b].RxDropFifoFull;
        // The addition is done in 64 bits, since two 32-bit sums together may exceed 32 bits and
        // would then give a false rate.
        bandPer[b] = PerMille(sums[1], static_cast<ULONG64>(sums[0]) + sums[1]);
        bandInstantPer[b] = PerMille(s.BandInstant[b][1], static_cast<ULONG64>(s.BandInstant[b][0]) + s.BandInstant[b][1]);
    }
    const ULONG per = PerMille(s.Rate1Fail, s.Rate1Tx);
    const ULONG linkSpeed = s.LinkSpeed == 0 ? 0 : s.LinkSpeed / 2;
    PMP_PORT port0 = adapter->PortList[0];
    // A missing port takes the same way out as a port without a matching station, so port0 is
    // known to be valid from here on.
    PMAC_TABLE_ENTRY own = port0 != nullptr ? MlmeSyncMacTabMatchedRoleType(port0, GetWlanRoleType(port0)) : nullptr;
    if (own == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "%s: no station entry of port 0", __func__);
        return STATUS_UNSUCCESSFUL;
    }
    // This buffer is freed near the end of the function, and no return lies between. An early exit
    // added below has to free it too.
    PULONG entry = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&entry), kStaTableEntryWords * sizeof(ULONG),
                                           TAG_ZVA0))) {
        return STATUS_UNSUCCESSFUL;
    }
    // Index 300 selects group 300 >> 7 = 2 and entry 300 & 0x7F = 44 in it, at 0x820D8000 + 0x2C00
    // = 0x820DAC00. The group must be written before the entry is read, or another group's station
    // would answer. The value read back into `window` is not used afterwards.
    const ULONG wlanIndex = own->WlanIdx;
    ULONG window = 0;
    (void)HifIoWrite32(adapter, kStaTableWindow, wlanIndex >> 7);
    (void)HifIoRead32(adapter, kStaTableWindow, &window);
    const ULONG base = kStaTableBase + (wlanIndex & 0x7F) * kStaTableEntryStride;
    for (ULONG i = 0; i < kStaTableEntryWords; ++i) {
        // Cleared first, so a read that fails without storing anything leaves 0 rather than old
        // memory contents.
        entry[i] = 0;
        (void)HifIoRead32(adapter, base + 4 * i, &entry[i]);
    }
    // The field has two bits and can say 0 to 3, but the statistics hold only bands 0 and 1. Every
    // array indexed by `band` below is therefore reached only when `known` is true.
    const ULONG band = Bits(entry[0], 26, 2);
    const bool known = band < 2;

    ClearRaStatusFlag(adapter);
    ReportText r(buffer, length);
    r.Line("%s", "----- STA Stat (Group 0x01) -----\n");
    r.Line("%-20s%s%d\n", "CurrTemperature", " = ", s.Temperature);
    r.Line("%-20s%s%d\n", "Tx Total cnt", " = ", s.TxTotal);
    r.Line("%-20s%s%d\n", "Tx Fail Cnt", " = ", s.TxFail);
    r.Line("%-20s%s%d\n", "Rate1 Tx Cnt", " = ", s.Rate1Tx);
    r.Line("%-20s%s%u, PER = %d.%1d%%, instant PER = %d%%\n", "Rate1 Fail Cnt", " = ", s.Rate1Fail, per / 10, per % 10,
           s.InstantPer);
    r.Line("%s", "----- MIB Info (Group 0x02) -----\n");
    r.Line("============== %-20s%s%d\n", "u4WlanIdx", " = ", wlanIndex);
    // Null for an unknown band. The lines below then print zeros, and each conditional there keeps
    // the null pointer and the two-entry arrays from being used.
    const ULONG* sums = known ? adapter->Ioctl.BandRxSums[band] : nullptr;
    r.Line("Band[%d]  %-20s%s%d\n", band, "RX Success", " = ", known ? sums[0] : 0);
    r.Line("Band[%d]  %-20s%s%d, PER = %d.%1d%%, instant PER = %d.%1d%%\n", band, "RX with CRC", " = ",
           known ? sums[1] : 0, known ? bandPer[band] / 10 : 0, known ? bandPer[band] % 10 : 0,
           known ? bandInstantPer[band] / 10 : 0, known ? bandInstantPer[band] % 10 : 0);
    r.Line("Band[%d]  %-20s%s%d\n", band, "RX drop FIFO full", " = ", known ? sums[2] : 0);
    r.Line("%s", "----- Last Rx Info (Group 0x04) -----\n");
    const RxVectorWords w = ReadRxVector(port0);
    // The generation is given as a constant because FuncGetStaStat sends only third-generation
    // devices here.
    const RxRateFields f = DecodeRxRate(CHIP_GENERATION_THIRD, w);
    const ULONG streams = f.MultiUser ? f.Streams : f.Streams + 1;
    CHAR line[REPORT_LINE_SIZE] = {};
    Compose(line, "%-20s%s", "Last RX Rate", " = ");
    if (f.Mode == 0) {
        // The received codes differ from those of a transmit vector: here 4 to 7 map onto all four
        // names, while VectorCckName has no name for 4.
        Compose(line, "%s,", ReceivedCckName3(f.Code));
    } else if (f.Mode == 1) {
        Compose(line, "%s,", GetOfdmRateName(f.Code));
    } else if (f.Mode == 2 || f.Mode == 3) {
        Compose(line, "MCS%d,", static_cast<int>(f.Code));
    } else {
        Compose(line, "%s%d_MCS%d, ", f.Stbc == 1 ? "NSTS" : "NSS", static_cast<int>(streams), static_cast<int>(f.Code));
    }
    Compose(line, "%s, ", NameOf(kVectorBandwidthNames, f.Bandwidth));
    if (f.Mode == 0) {
        // Received modes 2 to 4 use the guard interval as a yes or no, and modes from 5 on use the
        // three-step meaning in which 0 is the shortest.
        Compose(line, "%s, ", f.Code < 4 ? "LP" : "SP");
    } else if (f.Mode >= 2 && f.Mode <= 4) {
        Compose(line, "%s, ", f.Gi != 0 ? "SGI" : "LGI");
    } else if (f.Mode >= 5) {
        Compose(line, "%s, ", f.Gi == 0 ? "SGI" : (f.Gi == 1 ? "MGI" : "LGI"));
    }
    Compose(line, "%s", f.Stbc != 0 ? "STBC, " : "");
    Compose(line, "%s", f.Dcm != 0 ? "DCM, " : "");
    if (f.MultiUser) {
        Compose(line, "%s, %s, %s \n", NameOf(kVectorModeNames, f.Mode), LdpcName(f.Ldpc), "MU");
    } else {
        Compose(line, "%s, %s\n", NameOf(kVectorModeNames, f.Mode), LdpcName(f.Ldpc));
    }
    r.Line("%s", line);
    r.Line("%-20s%s%d %d\n", "Last RX Data RSSI", " = ", RawToDbm(w.Rssi & 0xFF), RawToDbm((w.Rssi >> 8) & 0xFF));
    r.Line("%-20s%s%d\n", "Beacon RSSI", " = ", RawToDbm(s.BeaconRssi));
    r.Line("%s", "----- Last TX Info (Group 0x08) -----\n");
    // For an unknown band the transmit lines are left out entirely, as there is no vector to
    // index. The label has no line break, so the rate line follows on the same line.
    if (known) {
        r.Line("Band[%d]  ", band);
        r.With([&](PCHAR b, PULONG remaining, PULONG position) {
            return print_driver_tx_vector_info(adapter, &s.TxVector[band], b, remaining, position);
        });
    }
    RaLines(r, s, linkSpeed, true);
    r.Line("%s%s%s", "------ ", AggregationKind(s.AggMode), " AGG (Group 0x40) -----\n");
    // A band the station table names but the statistics do not hold shows no counts.
    ULONG counts[STA_STAT_AGG_BUCKETS] = {};
    if (known) {
        std::memcpy(counts, s.Band[band].AggCount, sizeof(counts));
    }
    AggregationRows(r, s.AggBound, counts, s.AggMode, band, "~1024\n", true);
    // The size has to be the one used for the allocation.
    PlatformFreeMemory(entry, kStaTableEntryWords * sizeof(ULONG));
    // As in the other report, a line that did not fit shows up only here, and the byte counts are
    // written only on success.
    const NTSTATUS status = r.End();
    if (status == STATUS_SUCCESS) {
        *bytesWritten = r.Position();
        *bytesNeeded = r.Position();
    }
    return status;
}

// ================================================================================================
// transmit statistics and link status
// ================================================================================================
namespace {

// The previous-values copy keeps the record's layout with absolute counters.
TX_STATISTICS_RECORD* PreviousTxStatistics(PMP_ADAPTER adapter)
{
    // The adapter stores the copy as plain storage of a fixed size. The cast below is valid only
    // while both sizes match, so a change to the record stops the build here.
    static_assert(sizeof(TX_STATISTICS_RECORD) == sizeof(adapter->Ioctl.TxStatPrevious), "the previous-values copy");
    return reinterpret_cast<TX_STATISTICS_RECORD*>(adapter->Ioctl.TxStatPrevious);
}

// A counter lower than last time is taken as restarted from 0, so its whole value counts as new:
// 500 then 530 gives 30, 500 then 20 gives 20. A plain subtraction would give a huge number in the
// second case.
ULONG Difference(ULONG current, ULONG previous) { return current >= previous ? current - previous : current; }

// Data frames the driver handed to port 0's transmit rings (their transmit-done reports), and the
// unicast data frames the driver received (the receive path's count, kept by every generation).
ULONG DriverTxPackets(PMP_PORT port)
{
    return static_cast<ULONG>(ReadOnce(port->TxDoneUnicast) + ReadOnce(port->TxDoneMulticast));
}
ULONG DriverRxPackets(PMP_ADAPTER adapter) { return static_cast<ULONG>(ReadOnce(adapter->Recv.UnicastDataFrames)); }

// The index counts 32-bit words and is not checked, so callers must stay inside the record; the
// ones here use 2, 4 and 6.
ULONG MibWord(PMP_ADAPTER adapter, ULONG index) { return ReadLe32(adapter->Stats.MibRecord + 4 * index); }

// The last received frame's rate in Mbps (CCK and OFDM) or its rate code.
USHORT LastRxRate(ULONG mode, ULONG code)
{
    // Higher modes have no single rate for a code alone, so the code itself is returned, and the
    // reader needs the mode to tell which of the two the number is.
    if (mode > 1) {
        return static_cast<USHORT>(code);
    }
    // Zeroed and then filled by rate code, so a code without a rate gives 0, as does a code past
    // the end of the table.
    UCHAR rates[PRIVATE_RATE_RECORD_SIZE] = {};
    if (mode == 0) {
        NdisGetCCKRates(rates);
    } else {
        NdisGetOFDMRates(rates);
    }
    return code < PRIVATE_RATE_RECORD_SIZE ? rates[code] : 0;
}

}  // namespace

// Asks the device for fresh statistics, then returns levels as they are and counters as the growth
// since the previous call. The previous absolute values are kept once per adapter, so every caller
// shares the same starting point. `record` must have room for a whole TX_STATISTICS_RECORD, which
// FuncGetTxStat checks beforehand.
NTSTATUS NdisCommonGetTxStatistics(PMP_ADAPTER adapter, PUCHAR record, PMP_PORT port)
{
    if (adapter == nullptr || record == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Cleared before the link is examined, because the early exits below return success and leave
    // Valid at 0 as their only message.
    PlatformZeroMemory(record, sizeof(TX_STATISTICS_RECORD));
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr || (ReadOnce(port0->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) == 0) {
        return STATUS_SUCCESS;  // no link: the record says not valid
    }
    if (MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port)) == nullptr) {
        return STATUS_SUCCESS;
    }
    UCHAR hwInfo[HW_WLAN_INFO_QUERY_SIZE] = {};
    // The queries must come before the statistics are read, since the block and the MIB words are
    // taken from what the adapter has stored. The first failure skips the rest and is returned,
    // leaving the previous values untouched.
    NTSTATUS status = QzCmdGetStaInfo(adapter, port, 0, 0, 0);
    if (status == STATUS_SUCCESS) {
        status = QzCmdGetMIBInfo(adapter, port);
    }
    if (status == STATUS_SUCCESS) {
        status = QzCmdGetHwWlanInfo(adapter, port, hwInfo);
    }
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "%s: statistics query 0x%08X", __func__, static_cast<unsigned>(status));
        return status;
    }
    const UCHAR generation = ReportGeneration(adapter);
    STA_STATISTICS_BLOCK s;
    NdisCommonReadStaStatistics(adapter, &s);
    // The index comes from the device; the remainder keeps it inside the table whatever its value.
    const RateEntry current = DecodeRateEntry(generation, s.Ra.RateTable[s.Ra.CurrentRateIndex % RA_RATE_ENTRIES]);
    const RxRateFields rx = DecodeRxRate(generation == CHIP_GENERATION_SECOND ? CHIP_GENERATION_SECOND : CHIP_GENERATION_OLDER,
                                         ReadRxVector(port0));

    TX_STATISTICS_RECORD* previousCopy = PreviousTxStatistics(adapter);
    // Copied out as a whole, because the stored values are overwritten further down while the
    // differences still need the old ones.
    const TX_STATISTICS_RECORD previous = *previousCopy;
    TX_STATISTICS_RECORD now = {};
    now.Valid = 1;
    now.Rssi[0] = port->RssiLastSample[0];
    now.Rssi[1] = port->RssiLastSample[1];
    now.Streams = static_cast<UCHAR>(current.Streams + 1);
    now.LinkSpeed = static_cast<USHORT>(s.LinkSpeed);
    std::memset(now.RateCodes, static_cast<int>(current.Code), sizeof(now.RateCodes));
    now.LastRxRate = LastRxRate(rx.Mode, rx.Code);
    now.PhyMode = current.Mode;
    now.TxTotal = s.TxTotal;
    now.MibWord2 = MibWord(adapter, 2);
    now.DriverTxPackets = DriverTxPackets(port0);
    now.DriverRxPackets = DriverRxPackets(adapter);
    now.TxFail = s.TxFail;
    now.MibWords4And6 = MibWord(adapter, 4) + MibWord(adapter, 6);
    now.MibWords2To6 = now.MibWords4And6 + now.MibWord2;
    now.TxReportWord52 = s.TxReportWord52;
    now.TxReportWord64 = s.TxReportWord64;
    // Thousandths to whole percent, rounded down: 37 becomes 3.
    now.RxPerPercent = static_cast<UCHAR>(s.RxPer / 10);

    // Starts as a copy, so levels such as signal, rate and link speed pass through unchanged; only
    // the counters listed below are replaced by differences.
    TX_STATISTICS_RECORD out = now;
    out.TxTotal = Difference(now.TxTotal, previous.TxTotal);
    out.MibWord2 = Difference(now.MibWord2, previous.MibWord2);
    out.DriverTxPackets = Difference(now.DriverTxPackets, previous.DriverTxPackets);
    out.DriverRxPackets = Difference(now.DriverRxPackets, previous.DriverRxPackets);
    out.TxFail = Difference(now.TxFail, previous.TxFail);
    out.MibWords4And6 = Difference(now.MibWords4And6, previous.MibWords4And6);
    out.MibWords2To6 = Difference(now.MibWords2To6, previous.MibWords2To6);
    out.TxReportWord52 = Difference(now.TxReportWord52, previous.TxReportWord52);
    out.TxReportWord64 = Difference(now.TxReportWord64, previous.TxReportWord64);
    if (out.TxTotal != 0) {
        // Computed from the successes, so a fraction rounds up: 30 failures of 200 give 100 - 85 =
        // 15, and 1 of 3 gives 100 - 66 = 34. More failures than sends would wrap the subtraction,
        // so that case is set to 100 directly.
        out.TxFailPercent = out.TxFail > out.TxTotal
                                ? 100
                                : static_cast<UCHAR>(100 - static_cast<ULONG64>(out.TxTotal - out.TxFail) * 100 / out.TxTotal);
    }
    now.TxFailPercent = out.TxFailPercent;
    *previousCopy = now;
    // If either the device or the driver counted no new frames, the transmit counts are shown as
    // 0. This changes only the answer and comes after the absolute values were saved, so the next
    // call still measures from the true counters.
    if (out.TxTotal == 0 || out.DriverTxPackets == 0) {
        out.TxTotal = 0;
        out.DriverTxPackets = 0;
        out.TxFail = 0;
    }
    std::memcpy(record, &out, sizeof(out));
    return STATUS_SUCCESS;
}

// Fills a LINK_RATE_STATUS from the last received frame and the port's current state, without
// asking the device. The record's size must have been checked by the caller, as FuncGetLinkStatus
// does.
NTSTATUS NdisCommonGetLinkStatus(PMP_ADAPTER adapter, PUCHAR record)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED) || port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR generation = ReportGeneration(adapter);
    // The vector words and the receive link speed decoded from them, under the last-receive lock: one
    // frame's words.
    KIRQL irql;
    // Held over both the copy of the words and the link speed call, so no new frame can slip in
    // between. ReadRxVector must not be used here: it would wait for the lock this thread already
    // holds.
    KeAcquireSpinLock(&port0->RxVectorLock, &irql);
    const RxVectorWords w = ReadRxVectorLocked(port0);
    const ULONG rxLinkSpeed = MlmeInfoGetRxLinkSpeed(adapter, port0) / 10;
    KeReleaseSpinLock(&port0->RxVectorLock, irql);
    LINK_RATE_STATUS out = {};
    out.GuardInterval = Bits(w.N0, 15, 2);
    TX_STATISTICS_RECORD* previous = PreviousTxStatistics(adapter);
    // The stored previous count is the same one NdisCommonGetTxStatistics uses and updates. The
    // number returned therefore covers the time since whichever of the two requests ran last.
    const ULONG rxNow = DriverRxPackets(adapter);
    out.RxPackets = Difference(rxNow, previous->DriverRxPackets);
    previous->DriverRxPackets = rxNow;
    switch (generation) {
    case CHIP_GENERATION_SECOND: {
        const ULONG field = Bits(w.N0, 7, 3);
        out.Streams = Bits(w.N3, 22, 6) == 63 ? field : field + 1;
        out.RateCode = Bits(w.N0, 0, 7);
        out.Bandwidth = Bits(w.N0, 12, 3);
        out.PhyMode = Bits(w.N0, 24, 4);
        break;
    }
    case CHIP_GENERATION_THIRD:
        // The third generation's group id is one bit: never 63.
        out.Streams = Bits(w.N0, 7, 4) + 1;
        out.RateCode = Bits(w.N0, 0, 7);
        out.Bandwidth = Bits(w.N1, 0, 3);
        out.PhyMode = Bits(w.N1, 11, 4);
        break;
    default: {
        const ULONG field = Bits(w.V1, 27, 3);
        out.Streams = Bits(w.V1, 21, 6) == 63 ? field : field + 1;
        out.RateCode = Bits(w.V0, 0, 7);
        out.Bandwidth = Bits(w.V0, 15, 2);
        out.PhyMode = Bits(w.V0, 12, 3);
        break;
    }
    }
    // The low four bits give the number of paths. Signals of paths not in use stay 0 from the
    // initialisation, instead of showing a converted reading. From three paths on, both the third
    // and the fourth value are filled.
    const ULONG paths = ReadOnce(adapter->AntennaPath) & 0xFu;
    out.Rssi[0] = RawToDbm(w.Rssi & 0xFF);
    if (paths >= 2) {
        out.Rssi[1] = RawToDbm((w.Rssi >> 8) & 0xFF);
    }
    if (paths >= 3) {
        out.Rssi[2] = RawToDbm((w.Rssi >> 16) & 0xFF);
        out.Rssi[3] = RawToDbm((w.Rssi >> 24) & 0xFF);
    }
    out.TxLinkSpeed = ReadOnce(port0->LinkRate) / 2;
    out.RxLinkSpeed = rxLinkSpeed;
    std::memcpy(record, &out, sizeof(out));
    return STATUS_SUCCESS;
}

// ================================================================================================
// the requests
// ================================================================================================
namespace {

// The null test comes first, so callers can pass the adapter's port slot without checking it.
bool ReportLinkUp(PMP_PORT port) { return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) != 0; }

}  // namespace

// Asks the device for new station statistics. Nothing is returned in `record`; it only carries the
// selector, and the text or statistics requests read the result later from the adapter.
NTSTATUS FuncGetStaInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_ANSWER_TOO_SMALL | OID_COUNT_FULL_LENGTH,
                                            1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The per-band counters of the last answer go before the refresh.
    const StaStatSource s = SourceOf(adapter);
    // Both band records are cleared, 104 bytes for the 52-byte form and 168 for the 84-byte form.
    // If no answer arrives, later readers see zeros instead of counting the old event's frames.
    // This happens even when the link turns out to be down.
    const ULONG area = 2u * s.Layout->BandSize;
    if (s.Layout->Bands + area <= s.Size) {
        PlatformZeroMemory(s.Record + s.Layout->Bands, area);
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (!ReportLinkUp(port0)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The request may be as short as one byte. Missing selector bytes stay 0, and bytes after the
    // fourth are ignored.
    UCHAR selector[4] = {};
    std::memcpy(selector, record, recordLength < sizeof(selector) ? recordLength : sizeof(selector));
    // Only the second generation gets this extra query. Its result and that of the query after it
    // are not examined, so success here means the requests were made, not that an answer came.
    if (ReportGeneration(adapter) == CHIP_GENERATION_SECOND) {
        UCHAR hwInfo[HW_WLAN_INFO_QUERY_SIZE] = {};
        (void)QzCmdGetHwWlanInfo(adapter, port0, hwInfo);
    }
    (void)QzCmdGetStaInfo(adapter, port0, selector[1], selector[2], selector[0]);
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetTxStat(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    // NdisCommonGetTxStatistics clears and fills the record without knowing its length, so a
    // shorter one must be turned away here.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(TX_STATISTICS_RECORD), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The port may be null; the called function tests for it and returns a failure.
    return NdisCommonGetTxStatistics(adapter, record, adapter->PortList[0]);
}

NTSTATUS FuncGetLinkStatus(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded)
{
    // The size check that NdisCommonGetLinkStatus relies on for its final copy into the record.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(LINK_RATE_STATUS), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return NdisCommonGetLinkStatus(adapter, record);
}

NTSTATUS FuncGetStaStat(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    // The record is used as a plain text buffer. No minimum length is asked for, because the
    // report writer is given the length and refuses lines that do not fit.
    PCHAR text = reinterpret_cast<PCHAR>(record);
    // Each report handles only its own generations: the first reads the station table and shows a
    // chosen band, the second covers the older and second generations.
    if (HalIsThirdGeneration(adapter->DeviceId)) {
        return arvel3x_show_stat_info(adapter, text, recordLength, bytesWritten, bytesNeeded);
    }
    return NdisCommonShowStaStatistics(adapter, text, recordLength, bytesWritten, bytesNeeded);
}
