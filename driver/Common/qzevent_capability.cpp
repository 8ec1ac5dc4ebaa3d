// The chip capability report: the NIC capability event and the chip capability records.
#include "Common/qzevent_capability.h"
#include "Common/byteorder.h"

#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

// Turns the firmware's two capability reports into adapter fields. ProcessChipCapabilityEvent
// walks a counted list of tag, length and value records, finds each tag's row here through
// ChipCapGetHandler and calls its handler only when the value has at least the row's minimum
// length. The handlers receive no length, so that minimum must cover every byte they read.
// ProcessNicCapabilityEvent instead reads one fixed layout and sets both the permanent and the
// current address. The address tag also writes the permanent address, so the later of the two
// reports decides it.
const CHIP_CAP_HANDLER_ENTRY ChipCapHandlerTable[CHIP_CAP_HANDLER_TABLE_ROWS] = {
    {CHIP_CAP_TAG_0, 16, nicCfgChipCapTag0},
    {CHIP_CAP_TAG_1, 8, nicCfgChipCapTag1},
    {CHIP_CAP_TAG_2, 4, nicCfgChipCapTag2},
    {CHIP_CAP_TAG_3, 0, nicCfgChipCapTag3},
    {CHIP_CAP_TAG_MAC_ADDRESS, MAC_ADDR_LEN, nicCmdEventMACAddrFromFW},
    {CHIP_CAP_TAG_PHY, CHIP_CAP_PHY_LENGTH, nicCfgChipCapPhyCap},
    {CHIP_CAP_TAG_6G, 1, nicCfgChipCap6GCap},
    {CHIP_CAP_TAG_FACTORY_CAL, 1, nicCfgChipCapFactoryCalCap},
};

namespace {

// Counts faults, not events: a record that is too short does not end the walk, so one event can
// raise the count several times.
void CapabilityCountMalformed(PMP_ADAPTER adapter, PCSTR who, PCSTR what, ULONG value, ULONG limit)
{
    LONG count = InterlockedIncrement(&adapter->Cap.ChipCapMalformedCount);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: %s (%u, limit %u); %d malformed", who, what,
             static_cast<unsigned>(value), static_cast<unsigned>(limit), static_cast<int>(count));
}

// The stream count in both nibbles of the low byte, the high byte kept.
USHORT WithStreams(USHORT word, UCHAR streams)
{
    // Word 0x1200 with 2 streams gives 0x1222. The stream count must fit four bits, or the shift
    // would spill into the high byte that is to be kept; the caller masks it with 0x0F.
    return static_cast<USHORT>((word & 0xFF00) | (streams << 4) | streams);
}

// Shows both addresses, because the address tag changes the permanent one alone and the two may
// differ afterwards.
void TraceAddresses(PMP_ADAPTER adapter, PCSTR what)
{
    const UCHAR* p = adapter->PermanentAddress;
    const UCHAR* c = adapter->CurrentAddress;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD,
             "%s: permanent %02X:%02X:%02X:%02X:%02X:%02X, current %02X:%02X:%02X:%02X:%02X:%02X", what, p[0], p[1],
             p[2], p[3], p[4], p[5], c[0], c[1], c[2], c[3], c[4], c[5]);
}

}  // namespace

// Hands out the row rather than just the handler, since the caller needs the minimum length as
// well. The pointer refers to the constant table and stays valid; an unlisted tag gives null.
const CHIP_CAP_HANDLER_ENTRY* ChipCapGetHandler(ULONG tag)
{
    for (const CHIP_CAP_HANDLER_ENTRY& row : ChipCapHandlerTable) {
        if (row.Tag == tag) {
            return &row;
        }
    }
    return nullptr;
}

// ---- the tag handlers ----------------------------------------------------------------------------------
VOID nicCfgChipCapTag0(PMP_ADAPTER adapter, const UCHAR* value)
{
    CHIP_CAPABILITY_RECORD& record = adapter->Cap.ChipCapability;
    for (ULONG i = 0; i < 4; ++i) {
        // Reads value bytes 0 to 15, which the table's minimum of 16 guarantees.
        record.Tag0[i] = ReadLe32(value + 4 * i);
    }
    // Tells a reported set of zeros from one that was never reported.
    record.Tag0Present = 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapTag0: 0x%08X 0x%08X 0x%08X 0x%08X",
             static_cast<unsigned>(record.Tag0[0]), static_cast<unsigned>(record.Tag0[1]),
             static_cast<unsigned>(record.Tag0[2]), static_cast<unsigned>(record.Tag0[3]));
}

VOID nicCfgChipCapTag1(PMP_ADAPTER adapter, const UCHAR* value)
{
    CHIP_CAPABILITY_RECORD& record = adapter->Cap.ChipCapability;
    // The two words take up the 8 bytes the table demands for this tag.
    record.Tag1[0] = ReadLe32(value);
    record.Tag1[1] = ReadLe32(value + 4);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapTag1: 0x%08X 0x%08X", static_cast<unsigned>(record.Tag1[0]),
             static_cast<unsigned>(record.Tag1[1]));
}

VOID nicCfgChipCapTag2(PMP_ADAPTER adapter, const UCHAR* value)
{
    adapter->Cap.ChipCapability.Tag2 = ReadLe32(value);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapTag2: 0x%08X",
             static_cast<unsigned>(adapter->Cap.ChipCapability.Tag2));
}

// The minimum length for this tag is 0, so value may point just past the event's last byte and
// must not be read unless the table row is raised first.
VOID nicCfgChipCapTag3(PMP_ADAPTER adapter, const UCHAR* value)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(value);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapTag3: reported");
}

VOID nicCmdEventMACAddrFromFW(PMP_ADAPTER adapter, const UCHAR* value)
{
    // The chip's own address; the address in use stays what the power-up chose.
    PlatformMoveMemory(adapter->PermanentAddress, value, MAC_ADDR_LEN);
    TraceAddresses(adapter, "nicCmdEventMACAddrFromFW");
}

VOID nicCfgChipCapPhyCap(PMP_ADAPTER adapter, const UCHAR* value)
{
    // The mask limits the count to 0 to 15, so that it fits each of the two nibbles it is written
    // to below.
    const UCHAR streams = static_cast<UCHAR>(value[CHIP_CAP_PHY_STREAMS] & 0x0F);
    // Only a warning: a count above the expected maximum is still stored and used as reported.
    if (streams > CHIP_CAP_MAX_EXPECTED_STREAMS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "nicCfgChipCapPhyCap: %u spatial streams reported",
                 static_cast<unsigned>(streams));
    }
    // The same count goes into both nibbles, so 2 streams are stored as 0x22.
    adapter->Cap.ChipStreams = static_cast<UCHAR>((streams << 4) | streams);
    // The mask 0x00FF covers the low byte only, in line with WithStreams, which keeps the high
    // byte of HwAntennaPath.
    ReplaceBitsOnce(adapter->AntennaPath, 0x00FFu, (streams << 4) | streams);
    adapter->Cap.HwAntennaPath = WithStreams(adapter->Cap.HwAntennaPath, streams);
    adapter->Cap.ChipTxLdpc = value[CHIP_CAP_PHY_TX_LDPC];
    adapter->Cap.ChipRxLdpc = value[CHIP_CAP_PHY_RX_LDPC];
    adapter->Cap.ChipTxPathMask = value[CHIP_CAP_PHY_PATH];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapPhyCap: streams %u, LDPC %u/%u, path 0x%02X",
             static_cast<unsigned>(streams), static_cast<unsigned>(adapter->Cap.ChipTxLdpc),
             static_cast<unsigned>(adapter->Cap.ChipRxLdpc), static_cast<unsigned>(adapter->Cap.ChipTxPathMask));
}

// The capability is held in two adapter fields; a change to one must be made to the other, or
// their readers would disagree.
VOID nicCfgChipCap6GCap(PMP_ADAPTER adapter, const UCHAR* value)
{
    adapter->Cap.SixGCapable = value[0];
    adapter->Chip6GhzCapable = value[0];  // what the domain command and the 6 GHz rate and action rules read
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCap6GCap: %u", static_cast<unsigned>(value[0]));
}

VOID nicCfgChipCapFactoryCalCap(PMP_ADAPTER adapter, const UCHAR* value)
{
    // The byte is stored as reported and not reduced to 0 or 1, so test it for nonzero rather than
    // for equality with 1.
    adapter->Cap.FactoryCalCapable = value[0];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "nicCfgChipCapFactoryCalCap: %u", static_cast<unsigned>(value[0]));
}

// ---- the events ----------------------------------------------------------------------------------------
VOID ProcessChipCapabilityEvent(PMP_ADAPTER adapter, PUCHAR eventView)
{
    if (adapter == nullptr || eventView == nullptr) {
        return;
    }
    // The length comes from the event's own header, so the view must be one whose header the
    // dispatch has already checked against the received bytes.
    const ULONG length = FwEventViewPayloadLength(eventView);
    const UCHAR* payload = eventView + FW_EVENT_VIEW_PAYLOAD_OFFSET;
    if (length < CHIP_CAP_HEADER_LENGTH) {
        CapabilityCountMalformed(adapter, __func__, "event shorter than its record count", length, CHIP_CAP_HEADER_LENGTH);
        return;
    }
    const ULONG count = ReadLe16(payload);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "ProcessChipCapabilityEvent: %u records in %u bytes",
             static_cast<unsigned>(count), static_cast<unsigned>(length));
    // The offset never exceeds length: it starts within it by the test above and grows only by
    // sizes checked against what is left. The unsigned subtractions in the loop rely on this.
    ULONG offset = CHIP_CAP_HEADER_LENGTH;
    // A count of 0 does nothing, and bytes behind the last counted record are ignored.
    for (ULONG i = 0; i < count; ++i) {
        // The count and every value length come from the firmware: the walk ends where the event does.
        if (length - offset < CHIP_CAP_RECORD_HEADER_LENGTH) {
            // Ending the walk here does not undo anything: records handled before this one keep
            // their effect.
            CapabilityCountMalformed(adapter, "chip capability record", "record header past the event end", offset, length);
            return;
        }
        const ULONG tag = ReadLe32(payload + offset);
        const ULONG valueLength = ReadLe32(payload + offset + 4);
        const ULONG room = length - offset - CHIP_CAP_RECORD_HEADER_LENGTH;
        // Compared with the room left instead of adding valueLength to the offset, since a length
        // near 0xFFFFFFFF would wrap the sum. With 20 bytes of room a value of 20 passes and 21
        // ends the walk, because the start of the next record can no longer be found.
        if (valueLength > room) {
            CapabilityCountMalformed(adapter, "chip capability record", "record value past the event end", valueLength, room);
            return;
        }
        const UCHAR* value = payload + offset + CHIP_CAP_RECORD_HEADER_LENGTH;
        const CHIP_CAP_HANDLER_ENTRY* row = ChipCapGetHandler(tag);
        if (row == nullptr) {
            // An unlisted tag is passed over by its length without being counted as malformed, so
            // firmware may report tags that have no row.
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "chip capability tag 0x%X (%u bytes) skipped", static_cast<unsigned>(tag),
                     static_cast<unsigned>(valueLength));
        } else if (valueLength < row->MinLength) {
            // Only this record is lost: its length lies within the event, so the walk can go on. A
            // value longer than the minimum is accepted and its extra bytes are left unread.
            CapabilityCountMalformed(adapter, "chip capability record", "record shorter than its fields", valueLength, row->MinLength);
        } else {
            row->Handler(adapter, value);
        }
        // Advances by the length the record claims, not by the row's minimum, because longer
        // values are allowed.
        offset += CHIP_CAP_RECORD_HEADER_LENGTH + valueLength;
    }
}

// Takes a payload and its length rather than an event view. The single length test covers the
// whole layout, so the reads below have no checks of their own; a new field must lie within
// NIC_CAP_PAYLOAD_LENGTH.
VOID ProcessNicCapabilityEvent(PMP_ADAPTER adapter, PUCHAR payload, ULONG payloadLength)
{
    if (adapter == nullptr) {
        return;
    }
    // A null payload is counted as malformed too, whereas a null adapter returns silently, as the
    // counter is part of it.
    if (payload == nullptr || payloadLength < NIC_CAP_PAYLOAD_LENGTH) {
        // A report without all its fields changes nothing: the power-up's address stays.
        CapabilityCountMalformed(adapter, __func__, "NIC capability shorter than its fields", payloadLength, NIC_CAP_PAYLOAD_LENGTH);
        return;
    }
    NIC_CAPABILITY_RECORD& record = adapter->Cap.NicCapability;
    for (ULONG i = 0; i < 3; ++i) {
        record.Version[i] = ReadLe16(payload + NIC_CAP_OFFSET_VERSION + 2 * i);
    }
    record.Only24G = payload[NIC_CAP_OFFSET_ONLY_24G];
    record.Feature = payload[NIC_CAP_OFFSET_FEATURE];
    PlatformMoveMemory(record.MacAddress, payload + NIC_CAP_OFFSET_MAC, MAC_ADDR_LEN);
    PlatformMoveMemory(record.Block, payload + NIC_CAP_OFFSET_BLOCK, sizeof(record.Block));
    for (ULONG i = 0; i < 4; ++i) {
        record.Words[i] = ReadLe32(payload + NIC_CAP_OFFSET_WORDS + 4 * i);
    }
    PlatformMoveMemory(record.Tail, payload + NIC_CAP_OFFSET_TAIL, sizeof(record.Tail));
    record.Last = payload[NIC_CAP_OFFSET_LAST];
    // Set after the fields have been filled; a report that was too short leaves it unchanged.
    record.Reported = 1;
    // A copy outside the record, to be kept equal to record.Only24G.
    adapter->Only24G = record.Only24G;

    static const UCHAR kZero[MAC_ADDR_LEN] = {};
    // Bit 0 of the first byte marks a group address, so 01:00:5E:00:00:01 is refused, and so is an
    // address of six zeros. The record keeps the reported bytes either way; only the adapter's
    // addresses get the replacement.
    record.MacValid = (record.MacAddress[0] & 0x01) == 0 && !PlatformEqualMemory(record.MacAddress, kZero, MAC_ADDR_LEN);
    UCHAR address[MAC_ADDR_LEN];
    if (record.MacValid) {
        PlatformMoveMemory(address, record.MacAddress, MAC_ADDR_LEN);
    } else {
        // A group or empty address never reaches the adapter: a unicast, globally administered
        // stand-in takes its place.
        const ULONG64 counter = static_cast<ULONG64>(KeQueryPerformanceCounter(nullptr).QuadPart);
        // The mask clears bit 0 (group) and bit 1 (locally administered). If the low bytes of the
        // counter's upper and lower halves are 0x01 and 0xB7, the exclusive or gives 0xB6 and the
        // mask leaves 0xB4.
        address[0] = static_cast<UCHAR>(((counter >> 32) ^ counter) & 0xFC);
        // Only the first byte depends on the counter; the other five are constants.
        address[1] = NIC_CAP_FALLBACK_BYTE1;
        address[2] = NIC_CAP_FALLBACK_BYTE2;
        address[3] = NIC_CAP_FALLBACK_BYTE3;
        address[4] = NIC_CAP_FALLBACK_BYTE4;
        address[5] = NIC_CAP_FALLBACK_BYTE5;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "NIC capability: reported address %02X:%02X:%02X:%02X:%02X:%02X not usable",
                 record.MacAddress[0], record.MacAddress[1], record.MacAddress[2], record.MacAddress[3],
                 record.MacAddress[4], record.MacAddress[5]);
    }
    // Both addresses are overwritten, so a further report of this kind also replaces the address
    // in use, which the address tag's handler leaves alone.
    PlatformMoveMemory(adapter->PermanentAddress, address, MAC_ADDR_LEN);
    PlatformMoveMemory(adapter->CurrentAddress, address, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD,
             "ProcessNicCapabilityEvent: versions %04X %04X %04X, 2.4 GHz only %u, %s address %02X:%02X:%02X:%02X:%02X:%02X",
             static_cast<unsigned>(record.Version[0]), static_cast<unsigned>(record.Version[1]),
             static_cast<unsigned>(record.Version[2]), static_cast<unsigned>(record.Only24G),
             record.MacValid ? "reported" : "fallback", address[0], address[1], address[2], address[3], address[4],
             address[5]);
}
