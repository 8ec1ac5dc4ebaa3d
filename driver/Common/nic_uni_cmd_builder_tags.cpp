// The unified tag builders: the rows of the scan, scheduled-scan, BSS-information, beamforming and
// station-record tag lists. Each reads the legacy payload (whose length its list builder checked,
// or which it checks itself) and writes one tag, or nothing.
#include "Common/byteorder.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/nic_uni_cmd_builder.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Callers name T explicitly because a UCHAR payload byte and an int literal would otherwise deduce
// two different types and not compile. It caps counts taken from the payload before they size a
// copy.
template <typename T>
T UniCmdBuilderTagsMin(T a, T b)
{
    return a < b ? a : b;
}

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
ULONG Pad4(ULONG length) { return (length + 3) & ~3u; }

// ---- scan request (legacy 1188 bytes) --------------------------------------------------------------
ULONG ScanTagBasic(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x01, 20);
    v[0] = legacy[2];
    v[1] = legacy[5];
    v[2] = legacy[6];
    v[3] = 1;
    // The 16-bit fields change order here: legacy 154 and 156 go first, and 152, which precedes
    // them in the legacy payload, goes last.
    WriteLe16(v + 4, ReadLe16(legacy + 828));
    WriteLe16(v + 6, ReadLe16(legacy + 154));
    WriteLe16(v + 8, ReadLe16(legacy + 156));
    WriteLe16(v + 10, ReadLe16(legacy + 152));
    return 20;
}

ULONG ScanTagSsid(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // The legacy request holds SSID entries in two separate arrays, each with its own count. The
    // caps of 4 and 6 bound the reads: 8 + 4 * 36 ends at 152, where the next fields start, and
    // 896 + 6 * 36 ends at 1112, where the BSSID starts.
    const ULONG a = UniCmdBuilderTagsMin<ULONG>(legacy[4], 4);
    const ULONG b = UniCmdBuilderTagsMin<ULONG>(legacy[827], 6);
    const ULONG n = a + b;
    if (n == 0) {
        return 0;
    }
    // 4 bytes of TLV header, 4 fixed bytes, then 36 per entry. The largest case, n = 10, gives
    // 368, which is the maximum in this builder's table row.
    const ULONG length = 8 + 36 * n;
    PUCHAR v = UniPutTlv(out, 0x0A, static_cast<USHORT>(length));
    v[0] = legacy[3];
    v[1] = static_cast<UCHAR>(n);
    PlatformMoveMemory(v + 4, legacy + 8, 36 * a);
    // The second array goes directly behind the entries taken from the first, so with a = 2 it
    // starts at v + 76 and the tag has no gap.
    PlatformMoveMemory(v + 4 + 36 * a, legacy + 896, 36 * b);
    return length;
}

ULONG ScanTagBssid(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // Bit 0x08 of legacy byte 6 chooses between one BSSID tag and a run of four. The return value
    // is 16 or 64 accordingly, so this one row may produce several tags.
    if ((legacy[6] & 0x08) == 0) {
        PUCHAR v = UniPutTlv(out, 0x0B, 16);
        PlatformMoveMemory(v, legacy + 1112, 6);
        // Little-endian 0x0400 sets v[6] to 0 and v[7] to 4, the same two bytes that receive the
        // channel and the SSID index in the four-BSSID form below.
        WriteLe16(v + 6, 0x0400);
        return 16;
    }
    // Each BSSID with its channel and SSID index: the request's BSSID-scan parameter bytes, which the
    // legacy command carries at 976 (four channels) and 980 (four SSID indexes).
    for (ULONG i = 0; i < 4; ++i) {
        // Each pass writes a complete 16-byte TLV with its own header, so the four tags lie back
        // to back at out, out + 16, out + 32 and out + 48.
        PUCHAR v = UniPutTlv(out + 16 * i, 0x0B, 16);
        PlatformMoveMemory(v, legacy + 1124 + 6 * i, 6);
        v[6] = legacy[976 + i];
        v[7] = legacy[980 + i];
    }
    return 64;
}

ULONG ScanTagChannel(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // Two channel arrays are merged as the SSID arrays are. With 32 two-byte entries each, the
    // reads end at 224 and 894, short of the element length at 224 and the second SSID array at
    // 896.
    const ULONG a = UniCmdBuilderTagsMin<ULONG>(legacy[159], 32);
    const ULONG b = UniCmdBuilderTagsMin<ULONG>(legacy[826], 32);
    const ULONG n = a + b;
    if (n == 0) {
        return 0;
    }
    // An odd channel count leaves the tag two bytes off a 4-byte boundary, so the length is
    // rounded up: n = 3 gives 14, sent as 16. The full 64 channels give 136, the row's maximum.
    const ULONG length = Pad4(8 + 2 * n);
    PUCHAR v = UniPutTlv(out, 0x0C, static_cast<USHORT>(length));
    v[0] = legacy[158];
    v[1] = static_cast<UCHAR>(n);
    PlatformMoveMemory(v + 4, legacy + 160, 2 * a);
    PlatformMoveMemory(v + 4 + 2 * a, legacy + 830, 2 * b);
    return length;
}

ULONG ScanTagIe(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // The length field comes from the payload, so it is capped at 600 before the copy. The
    // elements start at 226 and the longest copy ends at 826, where other scan fields begin.
    const ULONG ieLength = UniCmdBuilderTagsMin<ULONG>(ReadLe16(legacy + 224), 600);
    if (ieLength == 0) {
        return 0;
    }
    const ULONG length = Pad4(8 + ieLength);
    PUCHAR v = UniPutTlv(out, 0x0D, static_cast<USHORT>(length));
    // The exact element length is stored here, while the TLV length covers the padding too. With 5
    // element bytes the tag length is 16 and this field is 5, so the two must not be merged into
    // one value.
    WriteLe16(v, ieLength);
    PlatformMoveMemory(v + 4, legacy + 226, ieLength);
    return length;
}

ULONG ScanTagMisc(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x0E, 12);
    PlatformMoveMemory(v, legacy + 1118, 6);
    v[6] = legacy[1148];
    return 12;
}

// ---- scheduled scan (legacy 1224 bytes and the extra elements behind them) -------------------------
ULONG SchedTagBasic(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x03, 28);
    v[0] = legacy[0];
    v[1] = legacy[2];
    v[2] = legacy[1010];
    PlatformMoveMemory(v + 4, legacy + 1140, 20);
    return 28;
}

ULONG SchedTagSsid(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // At most 10 entries of 36 bytes are read from offset 8, ending at 368, where the match sets
    // start. A zero count leaves the tag out.
    const ULONG n = UniCmdBuilderTagsMin<ULONG>(legacy[3], 10);
    if (n == 0) {
        return 0;
    }
    const ULONG length = 8 + 36 * n;
    PUCHAR v = UniPutTlv(out, 0x0A, static_cast<USHORT>(length));
    v[0] = 4;
    v[1] = static_cast<UCHAR>(n);
    PlatformMoveMemory(v + 4, legacy + 8, 36 * n);
    return length;
}

ULONG SchedTagChannel(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // At most 64 two-byte entries are read from 1012, ending at 1140, where the basic tag's
    // 20-byte block starts.
    const ULONG n = UniCmdBuilderTagsMin<ULONG>(legacy[1009], 64);
    if (n == 0) {
        return 0;
    }
    const ULONG length = 8 + 2 * n;
    PUCHAR v = UniPutTlv(out, 0x0C, static_cast<USHORT>(length));
    v[0] = legacy[1008];
    v[1] = static_cast<UCHAR>(n);
    PlatformMoveMemory(v + 4, legacy + 1012, 2 * n);
    return length;
}

ULONG SchedTagIe(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG legacyLength)
{
    // The extra elements follow the 1224-byte request; never more than it carries, nor than 600.
    const ULONG carried = legacyLength > UNI_SCHED_SCAN_LEGACY_LENGTH ? legacyLength - UNI_SCHED_SCAN_LEGACY_LENGTH : 0;
    // The smallest of three limits wins. A 1234-byte payload whose length field says 50 carries
    // only 10 extra bytes, so 10 are copied and the tag is 18 bytes long. A payload of exactly
    // 1224 bytes carries none and yields no tag.
    const ULONG ieLength = UniCmdBuilderTagsMin<ULONG>(UniCmdBuilderTagsMin<ULONG>(ReadLe16(legacy + 6), carried), 600);
    if (ieLength == 0) {
        return 0;
    }
    const ULONG length = 8 + ieLength;
    PUCHAR v = UniPutTlv(out, 0x0D, static_cast<USHORT>(length));
    WriteLe16(v, ieLength);
    PlatformMoveMemory(v + 4, legacy + UNI_SCHED_SCAN_LEGACY_LENGTH, ieLength);
    return length;
}

ULONG SchedTagMatchSets(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // At most 16 sets of 40 bytes are read from 368, ending at 1008, where the channel fields
    // begin. The full tag is then 8 + 640 = 648 bytes, the row's maximum.
    const ULONG n = UniCmdBuilderTagsMin<ULONG>(legacy[4], 16);
    if (n == 0) {
        return 0;
    }
    const ULONG length = 8 + 40 * n;
    PUCHAR v = UniPutTlv(out, 0x0F, static_cast<USHORT>(length));
    v[0] = static_cast<UCHAR>(n);
    PlatformMoveMemory(v + 4, legacy + 368, 40 * n);
    return length;
}

// ---- BSS information (legacy 116 bytes) ------------------------------------------------------------
// The peer entry of the BSS: the entry of the port's BSSID, else the entry of the port's role; a
// group owner always uses the entry of its role.
PMAC_TABLE_ENTRY BssPeer(PMP_PORT port)
{
    // A null entry here forces the role lookup below, which is how a group owner skips the BSSID
    // match. The result can still be null when neither lookup finds an entry, so callers check it
    // before use.
    PMAC_TABLE_ENTRY entry = port->PortType == WFD_GO ? nullptr : MlmeSyncMacTabMatchedBssid(port, port->Bssid);
    return entry != nullptr ? entry : MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
}

// Passes on the 22 radio-link bytes at 68..89. This single row yields three tags, 44 bytes
// together, which is why its maximum is larger than one tag would need.
ULONG BssTagRlm(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG) { return nicUniCmdSetBssRlmImpl(out, legacy + 68); }

ULONG BssTagRate(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x0B, 16);
    WriteLe16(v, ReadLe16(legacy + 44));
    WriteLe16(v + 2, ReadLe16(legacy + 46));
    return 16;
}

ULONG BssTagAuth(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x10, 8);
    v[0] = legacy[53];
    v[1] = legacy[54];
    return 8;
}

ULONG BssTagQos(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    UniPutTlv(out, 0x0F, 8)[0] = legacy[42];
    return 8;
}

ULONG BssTagSsid(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x0D, 40);
    // The cap keeps the copy within the 32 name bytes at 4..35, since other fields start at 36.
    // The tag is always 40 bytes long, so the length byte in v[3] tells how much of the name area
    // is used.
    const UCHAR length = UniCmdBuilderTagsMin<UCHAR>(legacy[3], 32);
    v[0] = legacy[59];
    v[3] = length;
    PlatformMoveMemory(v + 4, legacy + 4, length);
    return 40;
}

ULONG BssTagWord64(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    WriteLe32(UniPutTlv(out, 0x0E, 8), ReadLe32(legacy + 64));
    return 8;
}

ULONG BssTagJoin(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x06, 8);
    v[0] = legacy[102];
    v[1] = legacy[103];
    return 8;
}

ULONG BssTagByte56(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    UniPutTlv(out, 0x0C, 8)[0] = legacy[56];
    return 8;
}

ULONG BssTagMld(PMP_PORT port, PUCHAR out, const UCHAR*, ULONG) { return nicUniCmdBssInfoMld(port, out); }

// ---- beamforming actions ---------------------------------------------------------------------------
ULONG BfAction0(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    // The beamforming builders check the payload length themselves, each requiring one byte more
    // than the highest offset it reads. A short payload returns 0 before anything is written to
    // out.
    if (length < 2) {
        return 0;
    }
    UniPutTlv(out, 0x00, 8)[0] = legacy[1];
    return 8;
}

ULONG BfAction1(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    if (length < 12) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x01, 20);
    v[0] = legacy[1];
    v[1] = legacy[2];
    for (ULONG i = 0; i < 4; ++i) {
        // Four single legacy bytes are widened to 16-bit fields, so legacy 4..7 fill v + 4..v + 11
        // and the 32-bit value follows at v + 12.
        WriteLe16(v + 4 + 2 * i, legacy[4 + i]);
    }
    WriteLe32(v + 12, ReadLe32(legacy + 8));
    return 20;
}

ULONG BfAction2(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    if (length < 6) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x02, 12);
    WriteLe16(v, legacy[1]);
    PlatformMoveMemory(v + 2, legacy + 2, 4);
    return 12;
}

ULONG BfAction3(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    if (length < 3) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x03, 12);
    // The two legacy bytes swap places: byte 2 goes first, widened to 16 bits, and byte 1 follows
    // it.
    WriteLe16(v, legacy[2]);
    v[2] = legacy[1];
    return 12;
}

// Shared by actions 4 and 5, which both carry legacy bytes 1..3 and differ only in tag number and
// tag length. Just those three bytes are copied, however long the declared tag is.
ULONG BfThreeBytes(PUCHAR out, USHORT tag, USHORT tagLength, const UCHAR* legacy, ULONG length)
{
    if (length < 4) {
        return 0;
    }
    PlatformMoveMemory(UniPutTlv(out, tag, tagLength), legacy + 1, 3);
    return tagLength;
}

ULONG BfAction4(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length) { return BfThreeBytes(out, 4, 8, legacy, length); }

}  // namespace

ULONG nicUniCmdBFActionTagRead(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    // The read tag is declared with the same 68 bytes as the write tag, although the request
    // supplies only three bytes for it.
    return BfThreeBytes(out, 5, 68, legacy, length);
}

ULONG nicUniCmdBFActionTagWrite(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    // The 56 data bytes at 4..59 set this minimum. They land at v + 8, so the tag ends at 4 + 8 +
    // 56 = 68.
    if (length < 60) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 6, 68);
    PlatformMoveMemory(v, legacy + 1, 3);
    PlatformMoveMemory(v + 8, legacy + 4, 56);
    return 68;
}

ULONG nicUniCmdBFActionDataRead(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    if (length < 8) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 7, 12);
    v[0] = legacy[1];
    v[1] = legacy[2];
    // The 16-bit value from legacy 6 is placed ahead of legacy byte 3, so the fields do not keep
    // their legacy order.
    WriteLe16(v + 2, ReadLe16(legacy + 6));
    v[4] = legacy[3];
    return 12;
}

ULONG nicUniCmdBFActionTxApply(PMP_PORT port, PUCHAR out, const UCHAR* legacy, ULONG length)
{
    // This wrapper is what the table's action 2 row points to. A change to BfAction2 therefore
    // changes the command that is sent.
    return BfAction2(port, out, legacy, length);
}

namespace {

// ---- station record (legacy 236 bytes) -----------------------------------------------------------
ULONG StaTagBasic(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x00, 20);
    // The legacy entry type is translated, not copied: 0x21 becomes 0x10001, for example, and an
    // unknown type takes that same value after a warning.
    WriteLe32(v, nicUniCmdStaRecConnType(legacy[1]));
    v[4] = 1;
    v[5] = legacy[18];
    WriteLe16(v + 6, ReadLe16(legacy + 8));
    PlatformMoveMemory(v + 8, legacy + 2, 6);
    WriteLe16(v + 14, 3);
    return 20;
}

ULONG StaTagHt(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    const USHORT info = ReadLe16(legacy + 40);
    const USHORT ext = ReadLe16(legacy + 42);
    // The tag is left out only when both fields are zero. If just one of them is set, both are
    // still written.
    if (info == 0 && ext == 0) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x09, 8);
    WriteLe16(v, info);
    WriteLe16(v + 2, ext);
    return 8;
}

ULONG StaTagVht(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    const ULONG info = ReadLe32(legacy + 56);
    // The 32-bit field at 56 alone decides whether the tag is built. Values at 60 and 64 are not
    // looked at when it is zero.
    if (info == 0) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x0A, 16);
    WriteLe32(v, info);
    WriteLe16(v + 4, ReadLe16(legacy + 60));
    WriteLe16(v + 6, ReadLe16(legacy + 64));
    return 16;
}

// Tells the HE and EHT station builders whether the peer's block holds anything worth sending. A
// zero length counts as all zero.
BOOLEAN UniCmdBuilderTagsAllZero(const UCHAR* p, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (p[i] != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

ULONG nicUniCmdStaRecTagHe6gCap(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    const USHORT caps = ReadLe16(legacy + 168);
    if (caps == 0) {
        return 0;
    }
    WriteLe16(UniPutTlv(out, 0x17, 8), caps);
    return 8;
}

namespace {

ULONG StaTagState(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x07, 16);
    v[0] = legacy[20];
    WriteLe32(v + 4, ReadLe32(legacy + 88));
    v[8] = legacy[69];
    return 16;
}

ULONG StaTagPhy(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x15, 12);
    WriteLe16(v, ReadLe16(legacy + 16));
    v[2] = legacy[13];
    v[3] = legacy[48];
    v[4] = legacy[68];
    v[5] = legacy[50];
    return 12;
}

ULONG StaTagRate(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x01, 16);
    WriteLe16(v, ReadLe16(legacy + 14));
    PlatformMoveMemory(v + 2, legacy + 24, 10);
    return 16;
}

ULONG StaTagBa(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x16, 16);
    v[0] = legacy[76];
    v[1] = legacy[77];
    v[2] = legacy[128];
    v[3] = legacy[129];
    WriteLe32(v + 4, ReadLe32(legacy + 132));
    // The top two bits of legacy byte 13 choose how bytes 92..95 are read. If either is set they
    // are two 16-bit values, otherwise byte 92 and byte 93 are separate one-byte values. With 92 =
    // 0x40 and 93 = 0x20, the first field becomes 0x2040 in one case and 0x0040 in the other.
    if ((legacy[13] & 0xC0) != 0) {
        WriteLe16(v + 8, ReadLe16(legacy + 92));
        WriteLe16(v + 10, ReadLe16(legacy + 94));
    } else {
        WriteLe16(v + 8, legacy[92]);
        WriteLe16(v + 10, legacy[93]);
    }
    return 16;
}

ULONG StaTagUapsd(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x24, 8);
    v[0] = legacy[19];
    v[1] = legacy[52];
    v[2] = legacy[53];
    return 8;
}

}  // namespace

ULONG nicUniCmdStaRecConnType(UCHAR entryType)
{
    switch (entryType) {
    case 0x21:
        return 0x10001;
    case 0x22:
        return 0x20001;
    case 0x41:
        return 0x10002;
    case 0x42:
        return 0x20002;
    default:
        // An unlisted entry type does not stop the command. It is traced and then treated like
        // 0x21, so a new type needs its own case to get another value.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "station record of entry type 0x%02X", static_cast<unsigned>(entryType));
        return 0x10001;
    }
}

ULONG nicUniCmdStaRecTagHeBasic(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // Only the 17 bytes at 136..152 decide whether the tag is sent. The three values read further
    // down do not count on their own.
    if (UniCmdBuilderTagsAllZero(legacy + 136, 17)) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x19, 28);
    PlatformMoveMemory(v, legacy + 136, 17);
    v[17] = 2;
    // The sources are four bytes apart (156, 160, 164) but only 16 bits of each are taken, so the
    // three values end up packed at v + 18, v + 20 and v + 22.
    WriteLe16(v + 18, ReadLe16(legacy + 156));
    WriteLe16(v + 20, ReadLe16(legacy + 160));
    WriteLe16(v + 22, ReadLe16(legacy + 164));
    return 28;
}

ULONG nicUniCmdStaRecTagEhtInfo(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // The test covers 200..209, exactly the bytes copied to v + 2 and v + 4. If they are all zero
    // the tag is dropped, whatever the bytes from 210 on contain.
    if (UniCmdBuilderTagsAllZero(legacy + 200, 10)) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x22, 40);
    v[0] = 0xFF;
    WriteLe16(v + 2, ReadLe16(legacy + 200));
    PlatformMoveMemory(v + 4, legacy + 202, 8);
    PlatformMoveMemory(v + 12, legacy + 210, 8);
    PlatformMoveMemory(v + 20, legacy + 218, 4);
    PlatformMoveMemory(v + 24, legacy + 222, 9);
    return 40;
}

ULONG nicUniCmdSchedScanTagWinNlo(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x05, 28);
    WriteLe32(v, ReadLe32(legacy + 1164));
    WriteLe32(v + 4, ReadLe32(legacy + 1168));
    WriteLe32(v + 8, ReadLe32(legacy + 1172));
    WriteLe32(v + 12, ReadLe32(legacy + 1176));
    return 28;
}

ULONG nicUniCmdBssInfoTagBasic(PMP_PORT port, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // The entry is needed for its station-record index, written at v + 22. Without a peer the tag
    // is left out and traced, and the HE and BSS colour builders drop theirs on the same
    // condition.
    PMAC_TABLE_ENTRY peer = BssPeer(port);
    if (peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "port %u: BSS information without a peer entry",
                 static_cast<unsigned>(port->PortNumber));
        return 0;
    }
    const ULONG connType = nicUniCmdBssInfoConnType(port);
    USHORT phyTypeSet = nicUniCmdBssInfoPhyTypeSet(legacy[55]);
    USHORT beaconInterval = port->BeaconInterval;
    // A group owner gets a fixed beacon interval of 100 instead of the port's value and loses bit
    // 0x100 of the PHY type set. This has to happen before the set is split, because that bit is
    // bit 0 of v[26].
    if (connType == 0x20002) {
        beaconInterval = 100;
        phyTypeSet = static_cast<USHORT>(phyTypeSet & ~0x100);
    }
    PUCHAR v = UniPutTlv(out, 0x00, 32);
    v[0] = port->NetworkActivation[0];
    v[1] = port->OwnMacIndex;
    v[2] = port->OwnMacIndex;
    v[3] = legacy[90] == 4 ? 0xFF : legacy[90] == 3 ? 0xFE : legacy[90];
    // Two legacy values are remapped, 4 to 0xFF and 3 to 0xFE. Any other value passes unchanged.
    WriteLe32(v + 4, connType);
    // The sense is inverted: 0 means media connected and 1 means not connected.
    v[8] = (ReadOnce(port->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) == 0 ? 1 : 0;
    v[9] = legacy[91];
    PlatformMoveMemory(v + 10, legacy + 36, 6);
    WriteLe16(v + 16, legacy[58]);
    WriteLe16(v + 18, beaconInterval);
    v[20] = port->DtimPeriod;
    v[21] = static_cast<UCHAR>(phyTypeSet);
    // The 16-bit PHY type set does not fit here, so its low byte goes to v[21] and its high byte
    // to v[26]. A set of 0x0123 is written as 0x23 and 0x01.
    WriteLe16(v + 22, peer->StaRecIdx);
    WriteLe16(v + 24, legacy[52]);
    v[26] = static_cast<UCHAR>(phyTypeSet >> 8);
    return 32;
}

ULONG nicUniCmdBssInfoTagHe(PMP_PORT port, PUCHAR out, const UCHAR* legacy, ULONG)
{
    // The peer entry serves only as a condition here. The values themselves come from the legacy
    // payload.
    if (BssPeer(port) == nullptr) {
        return 0;
    }
    // Joins bytes 96..98 into one 24-bit little-endian value and then picks out bits 4..13, bits
    // 0..2 and bit 16. Bytes F4 3F 01 give 0x013FF4, which yields 0x3FF, 4 and 1.
    const ULONG params = legacy[96] | (static_cast<ULONG>(legacy[97]) << 8) | (static_cast<ULONG>(legacy[98]) << 16);
    const USHORT mcs = ReadLe16(legacy + 100);
    PUCHAR v = UniPutTlv(out, 0x05, 16);
    WriteLe16(v, (params >> 4) & 0x3FF);
    v[2] = static_cast<UCHAR>(params & 0x7);
    v[3] = static_cast<UCHAR>((params >> 16) & 1);
    // The single legacy MCS value is repeated in three consecutive fields.
    WriteLe16(v + 4, mcs);
    WriteLe16(v + 6, mcs);
    WriteLe16(v + 8, mcs);
    return 16;
}

ULONG nicUniCmdBssInfoTagBssColor(PMP_PORT port, PUCHAR out, const UCHAR* legacy, ULONG)
{
    if (BssPeer(port) == nullptr) {
        return 0;
    }
    PUCHAR v = UniPutTlv(out, 0x04, 8);
    // Bit 7 of legacy byte 99 is inverted into an enable byte, and the low six bits are the
    // colour. 0x05 gives 1 and 5, while 0x85 gives 0 and 5.
    v[0] = (legacy[99] & 0x80) == 0 ? 1 : 0;
    v[1] = legacy[99] & 0x3F;
    return 8;
}

ULONG nicUniCmdBssInfoTagEht(PMP_PORT port, PUCHAR out, const UCHAR*, ULONG)
{
    // The EHT Operation element the link took from the peer, kept in the entry of the port's role.
    const USHORT role = GetWlanRoleType(port);
    const PMAC_TABLE_ENTRY peer = role == WLAN_ROLE_NONE ? nullptr : MlmeSyncMacTabMatchedRoleType(port, role);
    // A port without a role, a role without an entry and a peer with EHT off all end here with no
    // tag. The check also has to precede the reference into the peer entry below.
    if (peer == nullptr || peer->Rlm.EhtOn == 0) {
        return 0;
    }
    const EHT_OPERATION_INFO& op = peer->Rlm.EhtOp;
    PUCHAR v = UniPutTlv(out, 0x1E, 16);
    v[0] = static_cast<UCHAR>(op.Params & 0x01);
    v[1] = 0;
    v[2] = op.Control;
    v[3] = op.CentreSeg0;
    v[4] = op.CentreSeg1;
    return 16;
}

ULONG nicUniCmdBssInfoTagSTAIoT(PMP_PORT, PUCHAR out, const UCHAR* legacy, ULONG)
{
    PUCHAR v = UniPutTlv(out, 0x18, 8);
    v[0] = legacy[49];
    v[1] = legacy[61];
    return 8;
}

#define TAG_ROW(max, builder) {max, builder}
// Row order is part of the contract: the UNI_TAG_ROWS_*_FIRST and count constants cut this table
// into lists of 6, 6, 14, 8 and 11 rows, 45 in total. Adding a row means raising its list's count,
// the total and each later FIRST value. MaxLength must cover the largest value its builder can
// return, so raising a cap such as the 10 SSID entries means raising 368 as well. Beamforming rows
// stand in action order, matching the tag numbers 0 to 7.
const UNI_TAG_BUILDER UniTagBuilderTable[UNI_TAG_BUILDER_ROWS] = {
    // scan request
    TAG_ROW(20, ScanTagBasic),
    TAG_ROW(368, ScanTagSsid),
    TAG_ROW(64, ScanTagBssid),
    TAG_ROW(136, ScanTagChannel),
    TAG_ROW(608, ScanTagIe),
    TAG_ROW(12, ScanTagMisc),
    // scheduled scan
    TAG_ROW(28, SchedTagBasic),
    TAG_ROW(28, nicUniCmdSchedScanTagWinNlo),
    TAG_ROW(368, SchedTagSsid),
    TAG_ROW(136, SchedTagChannel),
    TAG_ROW(608, SchedTagIe),
    TAG_ROW(648, SchedTagMatchSets),
    // BSS information
    TAG_ROW(32, nicUniCmdBssInfoTagBasic),
    TAG_ROW(44, BssTagRlm),
    TAG_ROW(16, BssTagRate),
    TAG_ROW(8, BssTagAuth),
    TAG_ROW(8, BssTagQos),
    TAG_ROW(40, BssTagSsid),
    TAG_ROW(8, BssTagWord64),
    TAG_ROW(16, nicUniCmdBssInfoTagHe),
    TAG_ROW(8, nicUniCmdBssInfoTagBssColor),
    TAG_ROW(16, nicUniCmdBssInfoTagEht),
    TAG_ROW(8, BssTagJoin),
    TAG_ROW(8, BssTagByte56),
    TAG_ROW(20, BssTagMld),
    TAG_ROW(8, nicUniCmdBssInfoTagSTAIoT),
    // beamforming actions 0..7
    TAG_ROW(8, BfAction0),
    TAG_ROW(20, BfAction1),
    TAG_ROW(12, nicUniCmdBFActionTxApply),
    TAG_ROW(12, BfAction3),
    TAG_ROW(8, BfAction4),
    TAG_ROW(68, nicUniCmdBFActionTagRead),
    TAG_ROW(68, nicUniCmdBFActionTagWrite),
    TAG_ROW(12, nicUniCmdBFActionDataRead),
    // station record
    TAG_ROW(20, StaTagBasic),
    TAG_ROW(8, StaTagHt),
    TAG_ROW(16, StaTagVht),
    TAG_ROW(28, nicUniCmdStaRecTagHeBasic),
    TAG_ROW(8, nicUniCmdStaRecTagHe6gCap),
    TAG_ROW(16, StaTagState),
    TAG_ROW(12, StaTagPhy),
    TAG_ROW(16, StaTagRate),
    TAG_ROW(16, StaTagBa),
    TAG_ROW(8, StaTagUapsd),
    TAG_ROW(40, nicUniCmdStaRecTagEhtInfo),
};
#undef TAG_ROW
