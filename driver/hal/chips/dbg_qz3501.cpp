// Register dumps of the second generation (3501, 3502, 3503): the host DMA engine and its rings, the
// packet buffer managers with the transmit descriptor at a queue's head, the debug procedure of each
// chip, and the power-management and temperature dumps.
#include "hal/chips/chip_dump.h"
#include "hal/chips/dbg_arvel2x.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3503.h"

#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "hal/chips/qzarvel2x.h"

namespace {

// Returns bits low to high, both ends included, moved down to bit 0. A span of 32 bits takes the
// all-ones mask because shifting a 32-bit 1 by 32 is undefined. For bits 23 to 24 the mask is (1
// << 2) - 1 = 3, so 0x01800000 gives 3. Callers keep low at or below high; the subtraction is
// unsigned and would wrap otherwise.
ULONG Qz3501Bits(ULONG v, ULONG low, ULONG high) { return (v >> low) & (high - low >= 31 ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1)); }
ULONG Lo12(ULONG v) { return v & 0xFFF; }
// Bits 16 to 27, the partner of Lo12. Bits 12 to 15 and 28 to 31 are dropped by both: 0x01230045
// splits into 0x123 here and 0x045 in Lo12.
ULONG Hi12(ULONG v) { return (v >> 16) & 0xFFF; }

PMP_PORT FirstPort(PMP_ADAPTER adapter) { return adapter->PortList[0]; }

// ================================================================================================
// WFDMA and rings
// ================================================================================================
constexpr ULONG kWfdmaBase[2] = {0x7C024000, 0x54000000};
// These are offsets, added to the base of the instance: 0x200 becomes 0x7C024200 for instance 0
// and 0x54000200 for instance 1.
constexpr ULONG kWfdmaGlobal0 = 0x200;
constexpr ULONG kWfdmaGlobal1 = 0x204;
// Eighty selectors from 0x100, so the last one written is 0x14F.
constexpr ULONG kWfdmaDebugFirst = 0x100;
constexpr ULONG kWfdmaDebugCount = 80;

// A ring's address follows from its number: transmit ring n sits at base + 0x300 + n * 0x10,
// receive ring n at base + 0x500 + n * 0x10. T16 is therefore 0x7C024300 + 0x100 = 0x7C024400. The
// same rule holds for the other ring tables below and is a quick check for a new row.
constexpr DUMP_RING_ROW kQz3501Tx0[] = {
    {"T0:DATA0", 0x7C024300}, {"T1:DATA1", 0x7C024310}, {"T2:DATA2", 0x7C024320},
    {"T3:DATA3", 0x7C024330}, {"T4:DATA4", 0x7C024340}, {"T5:DATA5", 0x7C024350},
    {"T6:DATA6", 0x7C024360}, {"T16:FWDL", 0x7C024400}, {"T17:CMD", 0x7C024410},
};
constexpr DUMP_RING_ROW kQz3501Rx0[] = {
    {"R2:DATA(BN0)", 0x7C024520}, {"R3:DATA(BN1)", 0x7C024530},
    {"R4:TXFREEDONE(BN0)", 0x7C024540}, {"R5:TXFREEDONE(BN1)", 0x7C024550},
};
constexpr DUMP_RING_ROW kQz3501Tx1[] = {{"T2:DATA/MGMT", 0x54000320}};
constexpr DUMP_RING_ROW kQz3501Rx1[] = {
    {"R1:CMD", 0x54000510}, {"R3:DATA", 0x54000530}, {"R4:TXFREEDONE", 0x54000540}, {"R5:RXRPT", 0x54000550},
};
// This table places the command ring at T15 instead of T17, and the matching receive table has
// TXFREEDONE on R0 and R1 instead of R4 and R5, so it can't be swapped with the 3501 tables.
constexpr DUMP_RING_ROW kQz3503Tx[] = {
    {"T0:DATA0", 0x7C024300}, {"T1:DATA1", 0x7C024310}, {"T2:DATA2", 0x7C024320},
    {"T3:DATA3", 0x7C024330}, {"T4:DATA4", 0x7C024340}, {"T5:DATA5", 0x7C024350},
    {"T6:DATA6", 0x7C024360}, {"T15:CMD", 0x7C0243F0}, {"T16:FWDL", 0x7C024400},
};
constexpr DUMP_RING_ROW kQz3503Rx[] = {
    {"R0:TXFREEDONE(BN0)", 0x7C024500}, {"R1:TXFREEDONE(BN1)", 0x7C024510},
    {"R2:DATA(BN0)", 0x7C024520}, {"R3:DATA(BN1)", 0x7C024530},
};

// What WfdmaInstance needs to print the rings of one instance. When Table is set it takes over the
// ring dump and the four fields before it are not read there; when it is null they must describe
// valid tables.
struct WfdmaRings {
    const DUMP_RING_ROW* Tx;
    ULONG TxCount;
    const DUMP_RING_ROW* Rx;
    ULONG RxCount;
    VOID (*Table)(PMP_ADAPTER adapter, ULONG flag);  // the chip's named ring-table dump, when it has one
};

// Dumps one engine instance in a fixed order: global registers, configuration, rings, then the
// debug flags. The instance indexes kWfdmaBase, so only 0 and 1 are valid. The debug loop writes
// to the chip and leaves the selector register at its last value, 0x14F.
VOID WfdmaInstance(PMP_ADAPTER adapter, ULONG instance, const WfdmaRings& rings)
{
    const ULONG base = kWfdmaBase[instance];
    DUMP_LINE("WFDMA%u (0x%08X)", DumpU(instance), DumpU(base));
    const ULONG globals[2] = {base + kWfdmaGlobal0, base + kWfdmaGlobal1};
    for (ULONG reg : globals) {
        DUMP_LINE("%u 0x%08X = 0x%08X", 0u, DumpU(reg), DumpU(DumpPeek(adapter, reg)));
    }
    // Read once, so that the raw value and the four decoded bits printed below belong to the same
    // moment.
    const ULONG config = DumpPeek(adapter, base + ARVEL_WFDMA_OFS_GLO_CFG);
    DUMP_LINE("%u 0x%08X = 0x%08X", 0u, DumpU(base + ARVEL_WFDMA_OFS_GLO_CFG), DumpU(config));
    DUMP_LINE("tx enable %u, rx enable %u, tx busy %u, rx busy %u", DumpU(DumpBit(config, 0)), DumpU(DumpBit(config, 2)),
              DumpU(DumpBit(config, 1)), DumpU(DumpBit(config, 3)));
    // The named routine reads the rings only for flag 0, which is why 0 is passed here; another
    // value would yield just its "not read" line.
    if (rings.Table != nullptr) {
        rings.Table(adapter, 0);
    } else {
        DumpRingTable(adapter, rings.Tx, rings.TxCount, rings.Rx, rings.RxCount);
    }
    // Select and result form a pair: the selector has to be written before the result is read, or
    // the line would show the flag chosen before. The printed number is the index and not the
    // selector, so "debug flag 5" was selected with 0x105.
    for (ULONG i = 0; i < kWfdmaDebugCount; ++i) {
        (void)HifIoWrite32(adapter, base + ARVEL_WFDMA_OFS_DEBUG_SELECT, kWfdmaDebugFirst + i);
        DUMP_LINE("debug flag %u = 0x%08X", DumpU(i), DumpU(DumpPeek(adapter, base + ARVEL_WFDMA_OFS_DEBUG_RESULT)));
    }
}

}  // namespace

// Dumps both instances. Each gets a null Table, so WfdmaInstance prints the rings straight from
// the tables given here.
VOID qz3501_show_wfdma_info(PMP_ADAPTER adapter)
{
    DUMP_LINE("==== WFDMA ====");
    WfdmaInstance(adapter, 0, {kQz3501Tx0, RTL_NUMBER_OF(kQz3501Tx0), kQz3501Rx0, RTL_NUMBER_OF(kQz3501Rx0), nullptr});
    DUMP_LINE("==== WFDMA1 ====");
    WfdmaInstance(adapter, 1, {kQz3501Tx1, RTL_NUMBER_OF(kQz3501Tx1), kQz3501Rx1, RTL_NUMBER_OF(kQz3501Rx1), nullptr});
}

// Dumps instance 0 alone and hands over the chip's own ring routine, so the ring part can also be
// called by itself and prints the same rows.
VOID qz3503_show_wfdma_info(PMP_ADAPTER adapter)
{
    DUMP_LINE("==== WFDMA ====");
    WfdmaInstance(adapter, 0, {kQz3503Tx, RTL_NUMBER_OF(kQz3503Tx), kQz3503Rx, RTL_NUMBER_OF(kQz3503Rx),
                               qz3503_show_wfdma_ring_info});
}

// Flag 0 reads and prints the rings. With any other value no ring register is touched and one line
// reports the flag.
VOID qz3503_show_wfdma_ring_info(PMP_ADAPTER adapter, ULONG flag)
{
    if (flag != 0) {
        DUMP_LINE("ring table not read (flag %u)", DumpU(flag));
        return;
    }
    DumpRingTable(adapter, kQz3503Tx, RTL_NUMBER_OF(kQz3503Tx), kQz3503Rx, RTL_NUMBER_OF(kQz3503Rx));
}

// Prints two bits of the control word for the receive descriptors in host memory. No chip register
// is read, and without a PCI context it prints nothing.
VOID qz3501_show_rx_ring_info(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    if (hif == nullptr) {
        return;
    }
    for (ULONG ring = 0; ring < PCI_RX_RING_COUNT; ++ring) {
        const PCI_RX_RING& rx = hif->RxRing[ring];
        // The count is the host's own, but never walks past the slot array.
        const ULONG count = rx.SlotCount < PCI_RX_RING_MAX_SLOTS ? rx.SlotCount : PCI_RX_RING_MAX_SLOTS;
        for (ULONG slot = 0; slot < count; ++slot) {
            const PWPDMA_DESC desc = rx.Slots[slot].DescriptorVa;
            // A slot without a descriptor address is passed over silently, so a gap in the printed
            // slot numbers means such slots.
            if (desc == nullptr) {
                continue;
            }
            volatile ULONG* word = &desc->Control;  // descriptors lie 16-byte aligned in their ring
            // The control word can change while the dump runs. One atomic load gives both printed
            // bits the same snapshot; reading the word separately for each could mix an old and a
            // new state.
            const ULONG control = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            DUMP_LINE("rx ring %u slot %u: bit31 %u, dma done %u", DumpU(ring), DumpU(slot), DumpU(DumpBit(control, 31)),
                      DumpU((control & WPDMA_CTRL_DMA_DONE) != 0 ? 1 : 0));
        }
    }
}

// ================================================================================================
// transmit descriptor of a frame
// ================================================================================================
namespace {

constexpr UCHAR kTxdCmdId = 0xED;
constexpr UCHAR kTxdCmdClass = 0xED;
constexpr UCHAR kTxdCmdFlags = 8;

// The firmware's answer to the descriptor query carries the query record with the descriptor memory
// filled in; the sender's own record was released once the query was handed over.
NTSTATUS TxdMemAnswered(PMP_ADAPTER adapter, ULONG64 context, ULONG argument, PUCHAR answerEvent)
{
    UNREFERENCED_PARAMETER(adapter);
    // The context is the address of the sender's record, which may already be freed, so it must
    // never be dereferenced here.
    UNREFERENCED_PARAMETER(context);
    // A null event counts as length 0, which makes the completeness test below fail without a
    // separate branch.
    const ULONG length = answerEvent != nullptr ? FwEventViewPayloadLength(answerEvent) : 0;
    // The argument is the length given when the query was sent. The payload has to reach it, and
    // it has to cover a full query record, before the payload is decoded as one; a shorter answer
    // is reported as "no data" through the null pointer passed below.
    const BOOLEAN whole = length >= argument && argument >= ARVEL2X_TXD_QUERY_LENGTH;
    arvel2x_event_dump_txd_mem(whole ? answerEvent + FW_EVENT_VIEW_PAYLOAD_OFFSET : nullptr);
    return whole ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// One bit field of a descriptor: word index and inclusive bit range. Word must stay below 8,
// because arvel2x_dump_txd_fields supplies only eight words and TxdFields does no check of its
// own.
struct TxdField {
    UCHAR Word;
    UCHAR Low;
    UCHAR High;
};

// Prints the fields in table order. The row {1, 20, 22} with word 1 = 0x00500000 gives "DW1[20-22]
// = 5".
VOID TxdFields(const ULONG* dw, const TxdField* fields, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        const TxdField& f = fields[i];
        DUMP_LINE("DW%u[%u-%u] = %u", DumpU(f.Word), DumpU(f.Low), DumpU(f.High), DumpU(Qz3501Bits(dw[f.Word], f.Low, f.High)));
    }
}

// Indexed directly by a two-bit field, so four entries cover every possible value and no range
// check is needed. The same holds for the header format names.
constexpr const char* kPacketFormat[4] = {"cut_through", "store_forward", "cmd", "PDA_FW_Download"};
constexpr const char* kHeaderFormat[4] = {"Non-80211-Frame", "Command-Frame", "Normal-80211-Frame",
                                          "enhanced-80211-Frame"};
// Row order is print order and need not follow the bits: here bit 19 comes before bit 18.
constexpr TxdField kDw1Tail[] = {{1, 19, 19}, {1, 18, 18}, {1, 20, 22}, {1, 23, 23}, {1, 24, 29}, {1, 31, 31}};
// Bits 11 to 15 of word 1 are split differently for each header format, so each has its own table.
// Format 1 has none, and nothing is printed for those bits.
constexpr TxdField kDw1Format0[] = {{1, 11, 11}, {1, 12, 12}, {1, 13, 13}, {1, 14, 14}, {1, 15, 15}};
constexpr TxdField kDw1Format2[] = {{1, 11, 15}};
constexpr TxdField kDw1Format3[] = {{1, 12, 12}, {1, 13, 13}};
constexpr TxdField kDw2[] = {{2, 0, 3},   {2, 4, 5},   {2, 6, 6},   {2, 7, 7},   {2, 8, 8},
                             {2, 9, 9},   {2, 10, 10}, {2, 11, 11}, {2, 12, 12}, {2, 13, 13},
                             {2, 14, 15}, {2, 16, 23}, {2, 24, 29}, {2, 30, 30}, {2, 31, 31}};
constexpr TxdField kDw3[] = {{3, 0, 0}, {3, 1, 1},   {3, 2, 2},   {3, 3, 3},   {3, 4, 4},   {3, 5, 5},  {3, 6, 10},
                             {3, 11, 15}, {3, 16, 27}, {3, 28, 28}, {3, 29, 29}, {3, 30, 30}, {3, 31, 31}};
constexpr TxdField kDw4[] = {{4, 0, 31}};
constexpr TxdField kDw5[] = {{5, 16, 31}, {5, 0, 7}, {5, 8, 8}, {5, 9, 9}, {5, 10, 10}};
// Printed only when bit 31 of word 2 is set, as is the fixed-rate table of word 7. The tail tables
// are printed in both cases.
constexpr TxdField kDw6FixedRate[] = {{6, 0, 2},   {6, 3, 3},   {6, 4, 7},   {6, 10, 10},
                                      {6, 11, 11}, {6, 12, 13}, {6, 14, 15}, {6, 16, 29}};
constexpr TxdField kDw6Tail[] = {{6, 30, 30}, {6, 31, 31}};
constexpr TxdField kDw7Head[] = {{7, 0, 9}, {7, 10, 10}};
constexpr TxdField kDw7FixedRate[] = {{7, 11, 15}};
// Bits 16 to 27 are shown once as a whole and then again in parts. If they hold 0x2A5, the lines
// read 677 for the whole, 5 for bits 16-19, 2 for 20-21, 5 for 23-25 and 0 for bit 26. Bits 22 and
// 27 appear only in the whole.
constexpr TxdField kDw7Tail[] = {{7, 16, 27}, {7, 16, 19}, {7, 20, 21}, {7, 23, 25},
                                 {7, 26, 26}, {7, 28, 28}, {7, 29, 29}, {7, 30, 31}};

}  // namespace

// Asks the firmware for the descriptor of a frame. The fields are not printed here: TxdMemAnswered
// prints them when the answer comes in, so they may appear in the log after lines that were
// written later in the calling dump.
VOID arvel2x_show_txd_Info(PMP_ADAPTER adapter, ULONG frameId)
{
    DUMP_LINE("transmit descriptor of frame id 0x%03X", DumpU(frameId));
    // An id at or above the limit gets just the title line; no memory is taken and no query is
    // sent.
    if (frameId >= ARVEL2X_TXD_FRAME_ID_LIMIT) {
        return;
    }
    PVOID block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &block, ARVEL2X_TXD_QUERY_LENGTH, TAG_ZV88))) {
        DUMP_ERROR("no memory for the descriptor query of frame id 0x%03X", DumpU(frameId));
        return;
    }
    auto* record = static_cast<PUCHAR>(block);
    // Only the first four bytes are filled in below. Clearing the rest keeps leftover memory
    // contents out of the command.
    PlatformZeroMemory(record, ARVEL2X_TXD_QUERY_LENGTH);
    // The frame id goes into the upper half of the request word: id 0x123 adds 0x01230000 to the
    // constant.
    const ULONG request = ARVEL2X_TXD_QUERY_REQUEST | (frameId << 16);
    PlatformMoveMemory(record, &request, sizeof(request));
    // A failed send is not reported: the dump then never prints the descriptor. The command message
    // holds its own copy of the record, and the answer brings the filled one back.
    (void)QzCmdSendSetQuery(FirstPort(adapter), kTxdCmdId, kTxdCmdClass, 0, 0, kTxdCmdFlags, record,
                            static_cast<USHORT>(ARVEL2X_TXD_QUERY_LENGTH), FwCmdAnswerCallback(TxdMemAnswered),
                            static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(record)), ARVEL2X_TXD_QUERY_LENGTH);
    PlatformFreeMemory(record, ARVEL2X_TXD_QUERY_LENGTH);
}

// Prints the raw descriptor memory, then its decoded fields. A non-null record must have at least
// 68 readable bytes, four in front and 64 of descriptor; the length is checked by the caller, not
// here.
VOID arvel2x_event_dump_txd_mem(const UCHAR* record)
{
    if (record == nullptr) {
        DUMP_LINE("transmit descriptor query: no data");
        return;
    }
    UCHAR memory[64];
    // The record starts with the four-byte request word, so the descriptor memory begins at offset
    // 4.
    PlatformMoveMemory(memory, record + 4, sizeof(memory));
    for (ULONG w = 0; w < 16; ++w) {
        const UCHAR* b = memory + w * 4;
        // The bytes are printed from last to first so that a little-endian word reads as a normal
        // hex number: memory 78 56 34 12 is shown as 12 34 56 78.
        DUMP_LINE("%u: %02X %02X %02X %02X", DumpU(w), b[3], b[2], b[1], b[0]);
    }
    arvel2x_dump_txd_fields(memory);
}

// Decodes the first eight words, 32 bytes, of a descriptor; the words after them are not looked
// at. Which tables are used depends on two values in the descriptor itself: the header format in
// word 1 and the fixed-rate bit in word 2.
VOID arvel2x_dump_txd_fields(const UCHAR* txd)
{
    ULONG dw[8];
    // Copied instead of cast, so txd needs no particular alignment.
    PlatformMoveMemory(dw, txd, sizeof(dw));
    // Two bits, so the value is 0 to 3 and fits the name table. A word 0 of 0x01000000 has bit 24
    // set and bit 23 clear, which gives 2, "cmd".
    const ULONG packetFormat = Qz3501Bits(dw[0], 23, 24);
    DUMP_LINE("DW0[0-15] = %u", DumpU(Qz3501Bits(dw[0], 0, 15)));
    DUMP_LINE("DW0[23-24] = %u %s", DumpU(packetFormat), kPacketFormat[packetFormat]);
    DUMP_LINE("DW0[25-31] = %u", DumpU(Qz3501Bits(dw[0], 25, 31)));

    DUMP_LINE("---- DW1 ----");
    const ULONG headerFormat = Qz3501Bits(dw[1], 16, 17);
    DUMP_LINE("DW1[0-9] = %u", DumpU(Qz3501Bits(dw[1], 0, 9)));
    DUMP_LINE("DW1[16-17] = %u %s", DumpU(headerFormat), kHeaderFormat[headerFormat]);
    switch (headerFormat) {
    case 0: TxdFields(dw, kDw1Format0, RTL_NUMBER_OF(kDw1Format0)); break;
    case 2: TxdFields(dw, kDw1Format2, RTL_NUMBER_OF(kDw1Format2)); break;
    case 3: TxdFields(dw, kDw1Format3, RTL_NUMBER_OF(kDw1Format3)); break;
    default: break;
    }
    TxdFields(dw, kDw1Tail, RTL_NUMBER_OF(kDw1Tail));

    DUMP_LINE("---- DW2 ----");
    TxdFields(dw, kDw2, RTL_NUMBER_OF(kDw2));
    DUMP_LINE("---- DW3 ----");
    TxdFields(dw, kDw3, RTL_NUMBER_OF(kDw3));
    DUMP_LINE("---- DW4 ----");
    TxdFields(dw, kDw4, RTL_NUMBER_OF(kDw4));
    DUMP_LINE("---- DW5 ----");
    TxdFields(dw, kDw5, RTL_NUMBER_OF(kDw5));

    DUMP_LINE("---- DW6/DW7 ----");
    // One bit of word 2 decides for both word 6 and word 7 below. It was already printed as the
    // last row of the word 2 table.
    const BOOLEAN fixedRate = DumpBit(dw[2], 31) != 0;
    if (fixedRate) {
        TxdFields(dw, kDw6FixedRate, RTL_NUMBER_OF(kDw6FixedRate));
    }
    TxdFields(dw, kDw6Tail, RTL_NUMBER_OF(kDw6Tail));
    TxdFields(dw, kDw7Head, RTL_NUMBER_OF(kDw7Head));
    if (fixedRate) {
        TxdFields(dw, kDw7FixedRate, RTL_NUMBER_OF(kDw7FixedRate));
    }
    TxdFields(dw, kDw7Tail, RTL_NUMBER_OF(kDw7Tail));
}

// ================================================================================================
// PLE and PSE
// ================================================================================================
namespace {

// One queue of a packet buffer. The row's index is the queue's bit number in the queue-empty word,
// so rows can't be moved or removed without shifting that match; an unused bit keeps a row with a
// null name.
struct QueueRow {
    const char* Name;  // none: the row is skipped
    UCHAR Port;
    UCHAR Queue;
};

// The three registers of a queue query: Select is written first, then FrameIds and Count are read
// for the queue it chose.
struct QueueQuery {
    ULONG Select;
    ULONG FrameIds;
    ULONG Count;
};
constexpr QueueQuery kPleQuery = {0x820C03E0, 0x820C03E8, 0x820C03EC};
constexpr QueueQuery kPseQuery = {0x820C81B0, 0x820C81B8, 0x820C81BC};
constexpr ULONG kQueueRowsWalked = 31;  // rows 0 to 30; row 31 is never queried

// Row 24 has no name because bit 24 of this empty word stands for the station queues, which
// qz3501_show_ple_info walks on its own.
constexpr QueueRow kPleQueues[32] = {
    {"CPU Q0", 0, 0},   {"CPU Q1", 1, 1},   {"CPU Q2", 1, 2},    {"CPU Q3", 1, 3},   {nullptr, 0, 0},
    {nullptr, 0, 0},    {nullptr, 0, 0},    {nullptr, 0, 0},     {"ALTX Q0", 2, 0x10}, {"BMC Q0", 2, 0x11},
    {"BCN Q0", 2, 0x12}, {"PSMP Q0", 2, 0x13}, {"ALTX Q1", 2, 0x14}, {"BMC Q1", 2, 0x15}, {"BCN Q1", 2, 0x16},
    {"PSMP Q1", 2, 0x17}, {"NAF Q", 2, 0x18}, {"NBCN Q", 2, 0x19},  {nullptr, 0, 0},    {nullptr, 0, 0},
    {nullptr, 0, 0},    {nullptr, 0, 0},    {nullptr, 0, 0},     {nullptr, 0, 0},    {nullptr, 0, 0},
    {nullptr, 0, 0},    {nullptr, 0, 0},    {nullptr, 0, 0},     {nullptr, 0, 0},    {nullptr, 0, 0},
    {"RLS Q", 3, 0x1E}, {"RLS2 Q", 3, 0x1F},
};

// HIF Q8 to Q11 take bits 4 to 7, ahead of Q0 to Q7 at bits 8 to 15. The port and queue columns
// are what QueryQueue sends, and they do not follow the row number.
constexpr QueueRow kPseQueues[32] = {
    {"CPU Q0", 1, 0},       {"CPU Q1", 1, 1},       {"CPU Q2", 1, 2},        {"CPU Q3", 1, 3},
    {"HIF Q8", 0, 8},       {"HIF Q9", 0, 9},       {"HIF Q10", 0, 10},      {"HIF Q11", 0, 11},
    {"HIF Q0", 0, 0},       {"HIF Q1", 0, 1},       {"HIF Q2", 0, 2},        {"HIF Q3", 0, 3},
    {"HIF Q4", 0, 4},       {"HIF Q5", 0, 5},       {"HIF Q6", 0, 6},        {"HIF Q7", 0, 7},
    {"LMAC Q", 2, 0},       {"MDP TX Q", 2, 1},     {"MDP RX Q", 2, 2},      {"SEC TX Q", 2, 3},
    {"SEC RX Q", 2, 4},     {"SFD_PARK Q", 2, 5},   {"MDP_TXIOC Q", 2, 6},   {"MDP_RXIOC Q", 2, 7},
    {"MDP_TX1 Q", 2, 0x11}, {"SEC_TX1 Q", 2, 0x13}, {"MDP_TXIOC1 Q", 2, 0x16}, {"MDP_RXIOC1 Q", 2, 0x17},
    {nullptr, 0, 0},        {nullptr, 0, 0},        {nullptr, 0, 0},         {"RLS Q", 3, 0x1F},
};

// A group's quota register and its info register; in every row the second lies 0x40 above the
// first. HIF2 stands with the other HIF groups although its address follows MDP2.
struct PseGroup {
    const char* Name;
    ULONG Quota;
    ULONG Info;
};
constexpr PseGroup kPseGroups[] = {
    {"HIF0", 0x820C8110, 0x820C8150},  {"HIF1", 0x820C8114, 0x820C8154},  {"HIF2", 0x820C8140, 0x820C8180},
    {"CPU", 0x820C8118, 0x820C8158},   {"PLE", 0x820C811C, 0x820C815C},   {"PLE1", 0x820C8120, 0x820C8160},
    {"LMAC0", 0x820C8124, 0x820C8164}, {"LMAC1", 0x820C8128, 0x820C8168}, {"LMAC2", 0x820C812C, 0x820C816C},
    {"LMAC3", 0x820C8130, 0x820C8170}, {"MDP", 0x820C8134, 0x820C8174},   {"MDP1", 0x820C8138, 0x820C8178},
    {"MDP2", 0x820C813C, 0x820C817C},
};

struct QueueState {
    ULONG Head;
    ULONG Tail;
    ULONG Count;
};

// Selects one queue, prints its state and returns it. The select word has bit 31 set, the queue
// from bit 24, the port from bit 10 and the station from bit 0: port 2, queue 1, station 5 gives
// 0x81000805. The parts are simply ORed, so a queue of 0x80 or more or a station of 1024 or more
// would spill into a neighbouring field.
QueueState QueryQueue(PMP_ADAPTER adapter, const QueueQuery& q, ULONG port, ULONG queue, ULONG station)
{
    (void)HifIoWrite32(adapter, q.Select, 0x80000000u | (queue << 24) | (port << 10) | station);
    const ULONG ids = DumpPeek(adapter, q.FrameIds);
    const ULONG count = DumpPeek(adapter, q.Count);
    // The head is in the low half and the tail in the high half: 0x01230045 means head 0x045 and
    // tail 0x123.
    const QueueState state = {Lo12(ids), Hi12(ids), Lo12(count)};
    DUMP_LINE("tail fid 0x%03X, head fid 0x%03X, %u frames", DumpU(state.Tail), DumpU(state.Head), DumpU(state.Count));
    return state;
}

// Prints a configuration word, with bit 31 choosing between the two page sizes of the caller. With
// sizes 64 and 128, 0x80400010 prints page size 1 (128 bytes), 32 pages from bits 17 to 25, and 16
// free from bits 0 to 11.
VOID PrintConfig(ULONG reg, ULONG value, ULONG smallPage, ULONG largePage)
{
    DUMP_LINE("0x%08X = 0x%08X", DumpU(reg), DumpU(value));
    DUMP_LINE("page size %u (%u bytes), pages %u, free %u", DumpU(DumpBit(value, 31)),
              DumpU(DumpBit(value, 31) != 0 ? largePage : smallPage), DumpU(Qz3501Bits(value, 17, 25)), DumpU(Lo12(value)));
}

// The high half is printed first, then the low half.
VOID PrintHalves(ULONG reg, ULONG value)
{
    DUMP_LINE("0x%08X = 0x%08X: 0x%03X 0x%03X", DumpU(reg), DumpU(value), DumpU(Hi12(value)), DumpU(Lo12(value)));
}

// Queries each named queue whose bit in the empty word is clear, since a set bit means empty.
// These queues belong to no station, so station 0 is passed. With dumpHead set, each queue found
// with frames also sends a firmware query for its head frame.
VOID WalkQueues(PMP_ADAPTER adapter, const QueueRow* rows, ULONG empty, const QueueQuery& q, UCHAR dumpHead)
{
    for (ULONG i = 0; i < kQueueRowsWalked; ++i) {
        if (DumpBit(empty, i) != 0 || rows[i].Name == nullptr) {
            continue;
        }
        DUMP_LINE("%s", rows[i].Name);
        const QueueState state = QueryQueue(adapter, q, rows[i].Port, rows[i].Queue, 0);
        // The empty word was read earlier and the queue may have drained since, so the fresh count
        // decides whether there is a head frame to ask for.
        if (state.Count != 0 && dumpHead != 0) {
            arvel2x_show_txd_Info(adapter, state.Head);
        }
    }
}

// One word for each AC, with one bit for each of 32 stations; a clear bit means the station has
// frames queued.
constexpr ULONG kPleStationEmpty[4] = {0x820C0500, 0x820C0540, 0x820C0580, 0x820C05C0};

}  // namespace

// Reads the state registers first and prints afterwards, so slow output does not spread those
// reads over time. The queue queries come later and show the state at that later moment. A nonzero
// dumpHeadDescriptors adds a firmware query for the head frame of each queue that holds frames.
VOID qz3501_show_ple_info(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors)
{
    const ULONG config = DumpPeek(adapter, 0x820C0004);
    const ULONG empty = DumpPeek(adapter, 0x820C0360);
    ULONG stationEmpty[4];
    for (ULONG ac = 0; ac < 4; ++ac) {
        stationEmpty[ac] = DumpPeek(adapter, kPleStationEmpty[ac]);
    }
    const ULONG pages0 = DumpPeek(adapter, 0x820C0380);
    const ULONG pages1 = DumpPeek(adapter, 0x820C0384);
    // Read in this order, printed in the order of the groups below.
    const ULONG readOrder[4][2] = {{0x820C000C, 0x820C0388}, {0x820C0018, 0x820C0394}, {0x820C0014, 0x820C0390},
                                   {0x820C0010, 0x820C038C}};
    ULONG pair[4][2];
    for (ULONG i = 0; i < 4; ++i) {
        pair[i][0] = DumpPeek(adapter, readOrder[i][0]);
        pair[i][1] = DumpPeek(adapter, readOrder[i][1]);
    }
    const ULONG disabled = DumpPeek(adapter, 0x820C0140);
    const ULONG paused = DumpPeek(adapter, 0x820C0100);
    const ULONG r304 = DumpPeek(adapter, 0x820C0304);
    const ULONG r308 = DumpPeek(adapter, 0x820C0308);

    DUMP_LINE("==== PLE ====");
    PrintConfig(0x820C0004, config, 64, 128);
    PrintHalves(0x820C0380, pages0);
    PrintHalves(0x820C0384, pages1);
    // Indexes into readOrder. The groups come out as 0x820C000C, 0x820C0014, 0x820C0018 and
    // 0x820C0010.
    const ULONG printOrder[4] = {0, 2, 1, 3};
    for (ULONG i : printOrder) {
        DUMP_LINE("0x%08X = 0x%08X, 0x%08X = 0x%08X", DumpU(readOrder[i][0]), DumpU(pair[i][0]), DumpU(readOrder[i][1]),
                  DumpU(pair[i][1]));
        DUMP_LINE("0x%03X 0x%03X, 0x%03X 0x%03X", DumpU(Hi12(pair[i][0])), DumpU(Lo12(pair[i][0])), DumpU(Hi12(pair[i][1])),
                  DumpU(Lo12(pair[i][1])));
    }
    // Bit 24 controls only this short list of stations. The walk further down relies on the bits
    // of each station and runs whatever bit 24 says.
    if (DumpBit(empty, 24) == 0) {
        for (ULONG ac = 0; ac < 4; ++ac) {
            DUMP_LINE("AC%u", DumpU(ac));
            for (ULONG s = 0; s < 32; ++s) {
                if (DumpBit(stationEmpty[ac], s) == 0) {
                    DUMP_LINE("station %u", DumpU(s));
                }
            }
        }
        DUMP_LINE("---- end of station queues ----");
    } else {
        DUMP_LINE("no station queue holds frames");
    }
    WalkQueues(adapter, kPleQueues, empty, kPleQuery, dumpHeadDescriptors);
    for (ULONG ac = 0; ac < 4; ++ac) {
        for (ULONG s = 0; s < 32; ++s) {
            if (DumpBit(stationEmpty[ac], s) != 0) {
                continue;
            }
            DUMP_LINE("station %u, AC%u", DumpU(s), DumpU(ac));
            // A station queue is addressed as port 2, with the AC as the queue number and the
            // station in the low bits.
            const QueueState state = QueryQueue(adapter, kPleQuery, 2, ac, s);
            // Both words have one bit per station, so the same state is shown for all four ACs.
            // Disabled is tested first: a station with both bits set prints "DISABLE".
            DUMP_LINE("%s", DumpBit(disabled, s) != 0 ? "DISABLE" : DumpBit(paused, s) != 0 ? "PAUSE" : "ENABLE");
            DUMP_LINE("--------");
            if (state.Count != 0 && dumpHeadDescriptors != 0) {
                arvel2x_show_txd_Info(adapter, state.Head);
            }
        }
    }
    DUMP_LINE("0x%08X = 0x%08X", 0x820C0304u, DumpU(r304));
    DUMP_LINE("0x%08X = 0x%08X", 0x820C0308u, DumpU(r308));
}

// Prints the configuration, the quota and info registers of each group, the queue-empty bits and
// then the queues that hold frames. It passes 0 for the head dump, so it sends no descriptor
// queries.
VOID qz3501_show_pse_info(PMP_ADAPTER adapter)
{
    const ULONG config = DumpPeek(adapter, 0x820C8004);
    const ULONG empty = DumpPeek(adapter, 0x820C80B0);
    const ULONG pages0 = DumpPeek(adapter, 0x820C8380);
    const ULONG pages1 = DumpPeek(adapter, 0x820C8384);
    DUMP_LINE("==== PSE ====");
    PrintConfig(0x820C8004, config, 128, 256);
    PrintHalves(0x820C8380, pages0);
    PrintHalves(0x820C8384, pages1);
    for (const PseGroup& g : kPseGroups) {
        const ULONG quota = DumpPeek(adapter, g.Quota);
        const ULONG info = DumpPeek(adapter, g.Info);
        DUMP_LINE("%s 0x%08X = 0x%08X, 0x%08X = 0x%08X", g.Name, DumpU(g.Quota), DumpU(quota), DumpU(g.Info), DumpU(info));
        DUMP_LINE("0x%03X 0x%03X, 0x%03X 0x%03X", DumpU(Hi12(quota)), DumpU(Lo12(quota)), DumpU(Hi12(info)), DumpU(Lo12(info)));
    }
    DUMP_LINE("queue empty 0x%08X", DumpU(empty));
    DUMP_LINE("\t\tCPU Q0/1/2/3: %u %u %u %u", DumpU(DumpBit(empty, 0)), DumpU(DumpBit(empty, 1)), DumpU(DumpBit(empty, 2)), DumpU(DumpBit(empty, 3)));
    // The bits are taken out of order on purpose: Q0 to Q7 are bits 8 to 15 and Q8 to Q11 are bits
    // 4 to 7, as in kPseQueues.
    DUMP_LINE("\t\tHIF Q0/1/2/3/4/5/6/7/8/9/10/11: %u %u %u %u %u %u %u %u %u %u %u %u", DumpU(DumpBit(empty, 8)),
              DumpU(DumpBit(empty, 9)), DumpU(DumpBit(empty, 10)), DumpU(DumpBit(empty, 11)), DumpU(DumpBit(empty, 12)), DumpU(DumpBit(empty, 13)),
              DumpU(DumpBit(empty, 14)), DumpU(DumpBit(empty, 15)), DumpU(DumpBit(empty, 4)), DumpU(DumpBit(empty, 5)), DumpU(DumpBit(empty, 6)),
              DumpU(DumpBit(empty, 7)));
    DUMP_LINE("\t\tLMAC TX Q: %u", DumpU(DumpBit(empty, 16)));
    DUMP_LINE("\t\tMDP TX Q/RX Q: %u %u", DumpU(DumpBit(empty, 17)), DumpU(DumpBit(empty, 18)));
    DUMP_LINE("\t\tSEC TX Q/RX Q: %u %u", DumpU(DumpBit(empty, 19)), DumpU(DumpBit(empty, 20)));
    DUMP_LINE("\t\tSFD PARK Q: %u", DumpU(DumpBit(empty, 21)));
    DUMP_LINE("\t\tMDP TXIOC Q/RXIOC Q: %u %u", DumpU(DumpBit(empty, 22)), DumpU(DumpBit(empty, 23)));
    DUMP_LINE("\t\tMDP TX1 Q: %u", DumpU(DumpBit(empty, 24)));
    DUMP_LINE("\t\tSEC TX1 Q: %u", DumpU(DumpBit(empty, 25)));
    DUMP_LINE("\t\tMDP TXIOC1 Q/RXIOC1 Q: %u %u", DumpU(DumpBit(empty, 26)), DumpU(DumpBit(empty, 27)));
    DUMP_LINE("\t\tRLS Q: %u", DumpU(DumpBit(empty, 31)));
    DUMP_LINE("---- end of queue empty ----");
    WalkQueues(adapter, kPseQueues, empty, kPseQuery, 0);
    (void)DumpRead(adapter, 0x820C8034);
    (void)DumpRead(adapter, 0x820C8038);
}

// ================================================================================================
// debug procedure
// ================================================================================================
namespace {

// A selector register and the register where the selected value is read. DumpSelectRuns steps a
// pair through a list of selectors.
struct SelectPair {
    ULONG Select;
    ULONG Result;
};
constexpr SelectPair kP1 = {0xE0094, 0xE021C};
constexpr SelectPair kP2 = {0xE00B4, 0xE0238};
constexpr SelectPair kP3 = {0xE00A8, 0xE022C};
constexpr SelectPair kP4 = {0xE00AC, 0xE023C};
constexpr SelectPair kP5 = {0xE015C, 0xE02C8};
constexpr SelectPair kP6 = {0xE0164, 0xE0168};
constexpr SelectPair kP7 = {0xE0138, 0xE0150};
constexpr SelectPair kP8 = {0xE00A4, 0xE0288};
// This register has to hold kP3PrepareValue before the P3 pair is stepped. HostStatus writes
// 0xFFFC to it, so the value can't be set once and relied on later.
constexpr ULONG kP3Prepare = 0xE00A0;
constexpr ULONG kP3PrepareValue = 0xA8;

// A run is first value, last value and step; this is a run of a single value.
#define ONE(v) {(v), (v), 1}
// Used for 3501. The lists for 3502 and 3503 are each a subset of the one before, so a selector
// added here does not reach those chips.
constexpr DUMP_RUN kL1a[] = {ONE(0x100000), ONE(0x108421), ONE(0x110842), ONE(0x121084), ONE(0x184210),
                             ONE(0x194A52), ONE(0x1BDEF7), ONE(0x1C6318), ONE(0x1E739C), ONE(0x1EF7BD),
                             {0x100000, 0x10000F, 1}, {0x100011, 0x100016, 1}, {0x100019, 0x10001B, 1},
                             {0x10001E, 0x10001F, 1}};
constexpr DUMP_RUN kL1b[] = {ONE(0x100000), ONE(0x108421), ONE(0x184210), ONE(0x194A52),
                             ONE(0x1BDEF7), ONE(0x1C6318), ONE(0x1E739C), ONE(0x1EF7BD)};
constexpr DUMP_RUN kL1c[] = {ONE(0x100000), ONE(0x108421), ONE(0x184210), ONE(0x1BDEF7), ONE(0x1EF7BD)};
constexpr DUMP_RUN kL2[] = {ONE(0x80000000), ONE(0x91800000), ONE(0x90880000), {0x86280080, 0x86280089, 1},
                            {0x8A480080, 0x8A480089, 1}, {0x80000080, 0x8000008F, 1}, {0x81000080, 0x8100008F, 1}};
// Each step adds 2 to both upper bytes: 0x767501, 0x787701 and so on, reaching 0xB0AF01 after 29
// steps.
constexpr DUMP_RUN kL3[] = {{0x767501, 0xB0AF01, 0x20200}};
constexpr DUMP_RUN kL4[] = {{0x80, 0x93, 1}, {0xC0, 0xC8, 1}, {0xD0, 0xDE, 1}, {0xE0, 0xE3, 1}};
constexpr DUMP_RUN kL5[] = {{0, 5, 1}};
constexpr DUMP_RUN kL6[] = {{0xD0010001, 0xD0100001, 0x10000}, ONE(0xD0010002), ONE(0xD0010003)};
constexpr DUMP_RUN kL7a[] = {ONE(0x30001), ONE(0x20001), ONE(0x10001), ONE(0x20002), ONE(0x10002),
                             ONE(0x20003), ONE(0x10003), ONE(0x50004), ONE(0x40004), ONE(0x30004),
                             ONE(0x20004), ONE(0x10004), ONE(0x20005), ONE(0x10005)};
constexpr DUMP_RUN kL7b[] = {ONE(0x10001), ONE(0x20001), ONE(0x10002), ONE(0x20002), ONE(0x30002), ONE(0x10003),
                             ONE(0x20003), ONE(0x30003), ONE(0x10004), ONE(0x20004), ONE(0x10005)};
constexpr DUMP_RUN kP8Selectors[] = {ONE(0x9F1E0000)};
#undef ONE

constexpr ULONG kR11[] = {0xE0414, 0xE0418, 0xE042C, 0xE0430, 0xE041C, 0xE0420,
                          0xE0410, 0xE0434, 0xE014C, 0xE0448, 0xE016C};
constexpr ULONG kR22[] = {0xF1514, 0xF1504, 0xF1564, 0xF1554, 0xF1544, 0xF1524, 0xF1534, 0xFE2A0,
                          0xFE2A8, 0xFE2A4, 0xFF408, 0xFF40C, 0xFF410, 0xFF414, 0xFF418, 0xFF41C,
                          0xFF420, 0xFF424, 0xFF428, 0xFF42C, 0xFF430, 0xFE370};
constexpr ULONG kR29Tail[] = {0xE0414, 0xE0418, 0xE042C, 0xE0430, 0xE041C, 0xE0420, 0xE0410, 0xFE370};
// Leaves out the last entry of kR22, 0xFE370, which the 3503 procedure reads at the end of
// kR29Tail instead. The count is fixed by hand, so it has to be adjusted if entries are added to
// or removed from kR22 before that one.
constexpr ULONG kR22UpTo0xFF430 = 21;
constexpr ULONG kR4[] = {0x40444, 0x40430, 0x4044C, 0x40450};
constexpr ULONG kDebugClock = 0x7C00E24C;
constexpr ULONG kDebugClockForce = 0x1845184F;

// Steps one pair through one list between a start and an end line. The length is taken from the
// array type, so it can't disagree with the list.
template <ULONG N>
VOID PairOver(PMP_ADAPTER adapter, const char* name, const SelectPair& pair, const DUMP_RUN (&list)[N])
{
    DUMP_LINE("---- %s ----", name);
    DumpSelectRuns(adapter, pair.Select, pair.Result, list, N);
    DUMP_LINE("---- end of %s ----", name);
}

// Not a pure read: it writes 1 to 0xE0000, prints the register and leaves it that way.
VOID BusStatus(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, 0xE0000, 1);
    (void)DumpRead(adapter, 0xE0000);
}

// The flag decides only whether the register itself is printed. A clear bit 0 is reported as an
// error in both cases.
VOID SleepStatus(PMP_ADAPTER adapter, BOOLEAN print)
{
    const ULONG value = print ? DumpRead(adapter, 0xE02D4) : DumpPeek(adapter, 0xE02D4);
    if (DumpBit(value, 0) == 0) {
        DUMP_ERROR("sleep status 0x%08X: bit 0 clear", DumpU(value));
    }
}

// Overwrites the register that P3OverL3 prepares, and 0xE022C read here is also the result
// register of P3.
VOID HostStatus(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, kP3Prepare, 0xFFFC);
    (void)DumpRead(adapter, 0xE022C);
    (void)DumpRead(adapter, 0xE0234);
}

// Uses the registers of the P4 pair with the single selector 0x81, so a later P4 step simply
// replaces the selection.
VOID DebugStart(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, 0xE00AC, 0x81);
    (void)DumpRead(adapter, 0xE023C);
}

// The prepare write comes first on each call, because HostStatus may have left another value in
// that register.
VOID P3OverL3(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, kP3Prepare, kP3PrepareValue);
    PairOver(adapter, "P3", kP3, kL3);
}

}  // namespace

// Mode 0 runs P1, P2 and the host status; mode 1 runs the same and adds P8 and P7. A higher mode
// touches no register, and the result is TRUE on every path.
BOOLEAN qz3501_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode)
{
    if (mode > 1) {
        return TRUE;
    }
    DUMP_LINE("==== 3501 debug SOP (mode %u) ====", DumpU(mode));
    PairOver(adapter, "P1", kP1, kL1a);
    PairOver(adapter, "P2", kP2, kL2);
    HostStatus(adapter);
    if (mode == 1) {
        PairOver(adapter, "P8", kP8, kP8Selectors);
        (void)HifIoWrite32(adapter, 0xDF000, 0xFF001C);
        // The value written to 0xDF000 just before applies to this step alone. Afterwards the
        // register is set to a fixed 0, not to what it held earlier.
        PairOver(adapter, "P7", kP7, kL7a);
        (void)HifIoWrite32(adapter, 0xDF000, 0);
    }
    return TRUE;
}

// Mode 0 is a short pass that returns early and leaves the command state alone. Mode 1 is the long
// one: besides reading registers it changes the debug clock for a moment, may send a firmware
// command and clears the command time-out flag.
BOOLEAN qz3502_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode)
{
    if (mode > 1) {
        return TRUE;
    }
    DUMP_LINE("==== 3502 debug SOP (mode %u) ====", DumpU(mode));
    if (mode == 0) {
        (void)DumpRead(adapter, 0xE0294);
        PairOver(adapter, "P5", kP5, kL5);
        PairOver(adapter, "P1", kP1, kL1b);
        DebugStart(adapter);
        HostStatus(adapter);
        return TRUE;
    }
    PairOver(adapter, "P5", kP5, kL5);
    PairOver(adapter, "P7", kP7, kL7b);
    (void)DumpRead(adapter, 0xE0294);
    DumpReadList(adapter, kR11, RTL_NUMBER_OF(kR11));
    BusStatus(adapter);
    SleepStatus(adapter, TRUE);
    PairOver(adapter, "P6", kP6, kL6);
    // The old value is saved, the force bits are ORed in just for the kR4 reads, and the saved
    // value is written back. Moving those reads outside the two writes would take them without the
    // forced bits; returning in between would leave the bits set.
    const ULONG clock = DumpPeek(adapter, kDebugClock);
    (void)HifIoWrite32(adapter, kDebugClock, clock | kDebugClockForce);
    DumpReadList(adapter, kR4, RTL_NUMBER_OF(kR4));
    (void)HifIoWrite32(adapter, kDebugClock, clock);
    PairOver(adapter, "P1", kP1, kL1b);
    P3OverL3(adapter);
    PairOver(adapter, "P4", kP4, kL4);
    DumpReadList(adapter, kR22, RTL_NUMBER_OF(kR22));
    (void)DumpRead(adapter, 0xF1000);
    // The flag is tested before it is cleared below, and that order matters: a run that starts
    // with a command time-out sends nothing, while clearing first would let the command go out
    // every time.
    if (FirstPort(adapter) != nullptr && __atomic_load_n(&adapter->FwCmd.CmdTimeout, __ATOMIC_ACQUIRE) == 0) {
        const ULONG payload[2] = {0x810F0000, 0};
        (void)QzCmdSendSetQuery(FirstPort(adapter), 0xC0, 0xED, 0, 0, 5, payload, sizeof(payload), nullptr, 0, 0);
    }
    // Commands may flow again after the time-out that led here.
    __atomic_store_n(&adapter->FwCmd.CmdTimeout, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    return TRUE;
}

// The same scheme as for 3502, with this chip's lists and its own step order. Neither mode sends a
// firmware command or touches the time-out flag.
BOOLEAN qz3503_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode)
{
    if (mode > 1) {
        return TRUE;
    }
    DUMP_LINE("==== 3503 debug SOP (mode %u) ====", DumpU(mode));
    if (mode == 0) {
        (void)DumpRead(adapter, 0xE0294);
        PairOver(adapter, "P1", kP1, kL1c);
        DebugStart(adapter);
        HostStatus(adapter);
        PairOver(adapter, "P4", kP4, kL4);
        PairOver(adapter, "P5", kP5, kL5);
        return TRUE;
    }
    PairOver(adapter, "P6", kP6, kL6);
    PairOver(adapter, "P1", kP1, kL1c);
    P3OverL3(adapter);
    PairOver(adapter, "P4", kP4, kL4);
    PairOver(adapter, "P5", kP5, kL5);
    (void)DumpRead(adapter, 0xE0294);
    // The two lists together give 29 registers: 21 from kR22 and 8 from kR29Tail, with 0xFE370
    // read last.
    DumpReadList(adapter, kR22, kR22UpTo0xFF430);
    DumpReadList(adapter, kR29Tail, RTL_NUMBER_OF(kR29Tail));
    BusStatus(adapter);
    // With FALSE the register value is not printed; a line appears only when bit 0 is clear.
    SleepStatus(adapter, FALSE);
    (void)DumpRead(adapter, 0xF1000);
    PairOver(adapter, "P7", kP7, kL7b);
    return TRUE;
}

// ================================================================================================
// power management and temperature
// ================================================================================================
VOID qz3501_show_lowpower_info(PMP_ADAPTER adapter)
{
    // Sampled once so that taking and returning ownership stay paired. Testing the mode again at
    // the end could skip the return, or return what was never taken, if it changed in between.
    const BOOLEAN own = ReadOnce(adapter->LowPower.LowPowerMode) != 0;
    if (own) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    DUMP_LINE("low power 0x%04X, own control %u", DumpU(adapter->RegistryBlock.LowPowerEnable),
              DumpU(ReadOnce(adapter->LowPower.LowPowerMode)));
    DUMP_LINE("low-power S0 idle %u", DumpU(GetModStdbyCapabilityLaptop(adapter)));
    DUMP_LINE("non-Microsoft low power %u", DumpU(adapter->RegistryBlock.LPSupportNonMS));
    // The address comes from the chip's HAL data. It is also an entry of the list below, so the
    // register is read twice.
    const ULONG l1ssReg = adapter->HalInfo.L1ssCapReg;
    const ULONG l1ss = DumpPeek(adapter, l1ssReg);
    DUMP_LINE("L1SS capability 0x%08X: bit1 %u, bit0 %u", DumpU(l1ssReg), DumpU(DumpBit(l1ss, 1)), DumpU(DumpBit(l1ss, 0)));
    DUMP_LINE("modern standby state %u",
              DumpU(adapter->HifContext != nullptr ? adapter->HifContext->SuspendState : 0));
    DUMP_LINE("---- low-power registers ----");
    const ULONG regs[] = {0x74030150, l1ssReg, 0xAE100, 0xE0214, 0xE0220, 0xE0230, 0xE023C, 0xC1104,
                          0xE02CC,    0xAE040, 0xAE000, 0xAE010, 0x24410, 0xC1000, 0xC0044};
    DumpReadList(adapter, regs, RTL_NUMBER_OF(regs));
    // Ownership goes back only after the last register read, so that all reads above happen while
    // the driver holds it.
    if (own) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
}

// Converts a sensor code to degrees: the distance from the calibration base times 2.08, plus 28.
// Bit 7 of the calibration byte is ignored. Code 100 with calibration 0xB2 has base 50, so 50 *
// 208 / 100 + 28 = 132.
LONG arvel2xThermalDegrees(ULONG sensorCode, ULONG calibrationByte)
{
    const LONG base = static_cast<LONG>(calibrationByte & 0x7F);
    // The signed cast lets a code below the base give a negative distance: code 49 with base 50
    // yields -2 + 28 = 26. Multiplying before dividing keeps the fraction, as 208 / 100 alone
    // would be cut to 2.
    return (static_cast<LONG>(sensorCode) - base) * 208 / 100 + 28;
}

// Sends the efuse query first, because the calibration byte is taken from the buffer that holds
// its answer, then reads the sensor and prints the result.
VOID qz3501_show_thermal_temperature(PMP_ADAPTER adapter)
{
    UCHAR payload[24] = {};
    const ULONG query = 0x420;
    // The query address fills the first four bytes and the other 20 stay zero.
    PlatformMoveMemory(payload, &query, sizeof(query));
    (void)QzCmdSendSetQuery(FirstPort(adapter), 0xED, 0xED, 1, 0, 5, payload, sizeof(payload), nullptr, 0, 0);
    // Only the low byte is the sensor code, so the conversion works with 0 to 255 and its product
    // can't overflow.
    const ULONG code = DumpPeek(adapter, 0x7C002000) & 0xFF;
    // The efuse answer holds the block at 0x420; its first byte carries the calibration base.
    const ULONG calibration = adapter->UniEvent.EfuseData[0];
    DUMP_LINE("thermal calibration 0x%02X", DumpU(calibration));
    DUMP_LINE("sensor %u, calibration 0x%02X, %d degrees", DumpU(code), DumpU(calibration),
              static_cast<int>(arvel2xThermalDegrees(code, calibration)));
}
