// Transmit and receive descriptors: the dispatch, the older chip's writer and parser, the parser of
// every generation's layout, the receive-vector group and the receive rate.
#include "hal/common/hal_desc.h"

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "hal/common/hal_chip.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"

// Builds the 32-byte transmit descriptor in front of outgoing frames and takes apart the receive
// descriptor in front of incoming ones, with the word and bit positions chosen by chip generation.
// On transmit, XmitWriteTxD hands the frame information to the chip's own writer or to
// XmitWriteTxDv1, which uses shared helpers for frame kind, packet id and fixed rate. On receive,
// HalRxdParse picks a constant layout, checks the byte count, then fills the record that
// RxdGetFields, RxdGetAmsduPosition and RxdGetPacketNumber read, so parsing has to come first. The
// receive-vector functions work on port 0's or the given port's RxVectorStore.
UCHAR HalDescGeneration(PMP_ADAPTER adapter)
{
    switch (adapter != nullptr ? HalChipGeneration(adapter->HalInfo.ChipCode) : CHIP_GENERATION_NONE) {
    case CHIP_GENERATION_OLDER:
        return DESC_GEN_OLDER;
    case CHIP_GENERATION_SECOND:
        return DESC_GEN_ARVEL2X;
    case CHIP_GENERATION_THIRD:
        return DESC_GEN_ARVEL3X;
    default:
        return DESC_GEN_NONE;
    }
}

// Reads the same bits that DecodeFieldsOf stores in AmsduPosition, so a change of position has to
// be made in both places. It goes to the descriptor directly and does not need FieldsValid. A null
// record, a null descriptor or an unknown generation gives 0, which reads the same as a frame
// outside an A-MSDU.
UCHAR RxdGetAmsduPosition(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    if (record == nullptr || record->Descriptor == nullptr) {
        return 0;
    }
    switch (HalDescGeneration(adapter)) {
    case DESC_GEN_OLDER:
        return static_cast<UCHAR>(TxdGetField(record->Descriptor, 1, 24, 25));
    case DESC_GEN_ARVEL2X:
    case DESC_GEN_ARVEL3X:
        return static_cast<UCHAR>(TxdGetField(record->Descriptor, 4, 0, 1));
    default:
        return 0;
    }
}

// ================================================================================================
// transmit descriptors
// ================================================================================================
namespace {

// Indexed by MCS 0 to 7. The codes do not rise with the rate, so they cannot be computed from the
// index: MCS 0 gives 0x0B, MCS 6 gives 0x08 and MCS 7 gives 0x0C.
constexpr UCHAR kOfdmRateCodes[8] = {0x0B, 0x0F, 0x0A, 0x0E, 0x09, 0x0D, 0x08, 0x0C};
constexpr ULONG kPhyModeMax = 4;

BOOLEAN IsData(const TX_FRAME_INFO* info) { return static_cast<BOOLEAN>(info->FrameType == TX_FRAME_TYPE_DATA); }

}  // namespace

UCHAR TxdOfdmRateCode(ULONG mcs)
{
    // The check keeps the index inside the eight-entry table. An MCS above 7 is sent with the code
    // of MCS 7.
    if (mcs >= 8) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "fixed OFDM rate: MCS %u has no rate code", static_cast<unsigned>(mcs));
        return 0x0C;
    }
    return kOfdmRateCodes[mcs];
}

// Callers take a null result as no override. The override is looked up on port 0 whatever port the
// frame itself belongs to.
PMP_PORT TxdFixedRatePort(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter != nullptr ? adapter->PortList[0] : nullptr;
    return port0 != nullptr && port0->FixedRateEnable != 0 ? port0 : nullptr;
}

ULONG TxdFixedRateMcs(PMP_ADAPTER adapter, const ULONG* phyCfg)
{
    const ULONG mode = READ_PHY_CFG_MODE(adapter, phyCfg);
    const ULONG mcs = READ_PHY_CFG_MCS(adapter, phyCfg);
    // An OFDM frame carries a rate code in the MCS field, not the index: a configured MCS 0 is
    // written as 0x0B. In the other modes the configured number goes out unchanged.
    if (mode == kPhyModeOfdm) {
        return TxdOfdmRateCode(mcs);
    }
    // An unknown mode is logged but not refused; the MCS is still returned and the caller still
    // writes the mode.
    if (mode > kPhyModeMax) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "fixed rate: PHY mode %u", static_cast<unsigned>(mode));
    }
    return mcs;
}

BOOLEAN TxdAggregationAllowed(PTX_FRAME_INFO info)
{
    // A frame without a port, or whose station index has no entry, counts as not allowed to
    // aggregate.
    PMAC_TABLE_ENTRY entry = info->Port != nullptr ? MlmeSyncMacTabMatchedWlanIdx(info->Port, info->WlanIndex) : nullptr;
    // The TID is compared with the size of the per-TID array before it is used as an index below.
    if (entry == nullptr || info->Tid >= MAC_ENTRY_TIDS) {
        return FALSE;
    }
    return static_cast<BOOLEAN>(ReadOnce(entry->TxAggregation[info->Tid]) != 0);
}

BOOLEAN TxdPacketIdApplies(const TX_FRAME_INFO* info, BOOLEAN icmpData)
{
    if (info->PacketId == 0) {
        return FALSE;
    }
    if (info->FrameType == TX_FRAME_TYPE_MGMT) {
        // Subtypes 4, 5 and 8 are probe request, probe response and beacon. These go out without a
        // packet id even when the frame information holds one.
        return static_cast<BOOLEAN>(info->FrameSubtype != 4 && info->FrameSubtype != 5 && info->FrameSubtype != 8);
    }
    // Only writers that pass icmpData reach a TRUE here. XmitWriteTxDv1 passes FALSE, so its data
    // frames never carry a packet id.
    return static_cast<BOOLEAN>(icmpData && IsData(info) && info->IcmpEcho != 0);
}

// The byte-buffer overloads load all eight words, change the image and store all eight back. Bits
// outside the written fields therefore keep their value, and the field positions are kept in one
// place, the image overload.
VOID TxdWriteFrameKind(PUCHAR d, const TX_FRAME_INFO* info)
{
    TXD_IMAGE t;
    TxdImageLoad(&t, d);
    TxdWriteFrameKind(&t, info);
    TxdImageStore(d, &t);
}

VOID TxdWriteFrameKind(PTXD_IMAGE d, const TX_FRAME_INFO* info)
{
    // The layout flag decides where type and subtype go, and the other position is not touched. It
    // has to agree with a descriptor that was zeroed first, or old bits would remain in the unused
    // position.
    if (info->MgmtLayout != 0) {
        TxdSetField(d, 2, 0, 3, info->FrameSubtype);
        TxdSetField(d, 2, 4, 5, info->FrameType);
    } else {
        // DW7 bits 22-29 stay 0.
        TxdSetField(d, 7, 16, 19, info->FrameSubtype);
        TxdSetField(d, 7, 20, 21, info->FrameType);
    }
    TxdSetField(d, 2, 10, 10, info->GroupAddressed != 0 ? 1 : 0);
    // Data frames always ask for an acknowledgement.
    TxdSetField(d, 3, 0, 0, !IsData(info) && info->Ack == 0 ? 1 : 0);
    TxdSetField(d, 3, 1, 1, info->Protection != 0 ? 1 : 0);
}

VOID TxdWriteFixedRate(PMP_ADAPTER adapter, PUCHAR d, const ULONG* cfg, const TXD_RATE_FIELDS* f)
{
    TXD_IMAGE t;
    TxdImageLoad(&t, d);
    TxdWriteFixedRate(adapter, &t, cfg, f);
    TxdImageStore(d, &t);
}

// Each field is masked to its width and replaces what DW6 held there, so a call made after the
// default rate has been written wins over it. The bit positions come from the layout in f; the
// word is 6 for each of them.
VOID TxdWriteFixedRate(PMP_ADAPTER adapter, PTXD_IMAGE d, const ULONG* cfg, const TXD_RATE_FIELDS* f)
{
    TxdSetField(d, 6, f->mode[0], f->mode[1], READ_PHY_CFG_MODE(adapter, cfg));
    TxdSetField(d, 6, f->mcs[0], f->mcs[1], TxdFixedRateMcs(adapter, cfg));
    TxdSetField(d, 6, f->bw[0], f->bw[1], READ_PHY_CFG_BW(adapter, cfg));
    TxdSetField(d, 6, f->shortGi[0], f->shortGi[1], READ_PHY_CFG_SHORT_GI(adapter, cfg));
    TxdSetField(d, 6, f->stbc[0], f->stbc[1], READ_PHY_CFG_STBC(adapter, cfg));
    TxdSetField(d, 6, f->nss[0], f->nss[1], READ_PHY_CFG_NSS(adapter, cfg));
    TxdSetField(d, 6, f->ldpc[0], f->ldpc[1], READ_PHY_CFG_LDPC(adapter, cfg));
}

VOID TxdPacketIdOrAggregation(PUCHAR d, PTX_FRAME_INFO info, BOOLEAN icmpData, TXD_BIT aggregation,
                              TXD_BIT noAggregation)
{
    TXD_IMAGE t;
    TxdImageLoad(&t, d);
    TxdPacketIdOrAggregation(&t, info, icmpData, aggregation, noAggregation);
    TxdImageStore(d, &t);
}

VOID TxdPacketIdOrAggregation(PTXD_IMAGE d, PTX_FRAME_INFO info, BOOLEAN icmpData, TXD_BIT aggregation,
                              TXD_BIT noAggregation)
{
    // The two branches exclude each other, which matters because the older layout's no-aggregation
    // bit is DW5 bit 9, one of the two bits set along with a packet id. A data frame that has a
    // packet id but does not qualify for it gets neither marking, and so does a management frame
    // without one.
    if (TxdPacketIdApplies(info, icmpData)) {
        TxdSetField(d, 5, 0, 7, info->PacketId);
        TxdSetField(d, 5, 9, 10, 3);
    } else if (IsData(info) && info->PacketId == 0) {
        const TXD_BIT bit = TxdAggregationAllowed(info) ? aggregation : noAggregation;
        TxdSetField(d, bit.word, bit.bit, bit.bit, 1);
    }
}

VOID XmitWriteTxD(PMP_ADAPTER adapter, PUCHAR descriptor, PTX_FRAME_INFO info)
{
    if (adapter == nullptr || descriptor == nullptr || info == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "transmit descriptor: missing argument");
        return;
    }
    // STATUS_NOT_SUPPORTED stands for a chip without its own writer, and the older layout is then
    // used.
    if (HalCallOptional(adapter->HalOps.XmitWriteTxD, adapter, descriptor, info) == STATUS_NOT_SUPPORTED) {
        XmitWriteTxDv1(adapter, descriptor, info);
    }
}

VOID XmitWriteTxDv1(PMP_ADAPTER adapter, PUCHAR d, PTX_FRAME_INFO info)
{
    // This test has to stay ahead of the zeroing, since a skipped descriptor must keep the bytes
    // it already has.
    if (info->SkipDescriptor != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "transmit descriptor left as it is");
        return;
    }
    const BOOLEAN data = IsData(info);
    // Management-layout, special and EAPOL frames get a fixed basic rate instead of one chosen
    // elsewhere.
    const BOOLEAN fixedRate = static_cast<BOOLEAN>(info->MgmtLayout != 0 || info->SpecialFrame != 0 || info->Eapol != 0);
    // The field writers below change their own bits and keep the rest, so without the zeroing the
    // bits of an earlier frame in this buffer would survive.
    RtlZeroMemory(d, TXD_SIZE);
    // The stored count includes the descriptor itself: a 100-byte frame gives 132 in DW0 bits
    // 0-15.
    TxdSetLength(d, info->Length);
    TxdSetField(d, 0, 26, 30, info->Queue);
    TxdSetField(d, 0, 31, 31, info->FwQueue);
    TxdSetField(d, 1, 0, 7, info->WlanIndex);
    // Data frames give the header length in units of two bytes, so a 26-byte header is written as
    // 13. Other frames give the plain length cut to five bits, so a 24-byte header is written as
    // 24.
    TxdSetField(d, 1, 8, 12, data ? info->HeaderLength / 2u : info->HeaderLength & 0x1Fu);
    TxdSetField(d, 1, 13, 14, 2);
    TxdSetField(d, 1, 15, 15, 1);
    TxdSetField(d, 1, 17, 17, info->HeaderPadding != 0 ? 1 : 0);
    TxdSetField(d, 1, 21, 23, info->Tid);
    TxdSetField(d, 1, 24, 25, data ? 0 : 2);
    TxdSetField(d, 1, 26, 31, info->OwnMacIndex);
    TxdWriteFrameKind(d, info);
    TxdSetField(d, 3, 11, 15, info->Queue == 7 ? 15 : 30);
    // Passing FALSE keeps packet ids to management frames. DW7 bit 30 marks aggregation as allowed
    // and DW5 bit 9 as not allowed.
    TxdPacketIdOrAggregation(d, info, FALSE, TXD_BIT{7, 30}, TXD_BIT{5, 9});
    if (fixedRate) {
        TxdSetField(d, 2, 29, 29, data ? 0 : 1);
        TxdSetField(d, 2, 31, 31, 1);
        // By the positions in kV1Rate below, this is the MCS field, and the next line sets the
        // mode field to 1, OFDM. 0x0B is the code TxdOfdmRateCode gives for MCS 0, the lowest OFDM
        // rate.
        TxdSetField(d, 6, 16, 21, 0x0B);
        TxdSetField(d, 6, 22, 24, 1);
        TxdSetField(d, 6, 31, 31, 0);
        TxdSetField(d, 7, 30, 30, 0);
    }
    // The port override comes last on purpose. It applies to every frame kind and replaces the
    // mode and MCS the block above may have written.
    PMP_PORT fixed = TxdFixedRatePort(adapter);
    if (fixed != nullptr) {
        static constexpr TXD_RATE_FIELDS kV1Rate = {{22, 24}, {16, 21}, {0, 2}, {30, 30}, {27, 27}, {25, 26}, {29, 29}};
        TxdSetField(d, 2, 31, 31, 1);
        TxdSetField(d, 6, 31, 31, 0);
        TxdWriteFixedRate(adapter, d, &fixed->FixedRatePhyCfg, &kV1Rate);
    }
}

// ================================================================================================
// receive descriptors
// ================================================================================================
namespace {

// An optional block after the base descriptor. Its size counts towards the frame's position even
// when the slot is -1, so a group nobody reads still needs an entry here.
struct RxdGroup {
    UCHAR flagBit;  // bit of the flag word announcing the group
    USHORT size;
    signed char slot;  // group slot of the record, -1 when the group is not recorded
};

// Describes one generation's receive descriptor as data, so that a single parser serves all three.
// The order of groups is the order in the buffer, and changing it moves the computed start of each
// later group.
struct RxdLayout {
    ULONG base;
    ULONG flagWord;
    RxdGroup groups[5];  // in buffer order
    ULONG groupCount;
    // Position of the header offset field, which counts in steps of two bytes: a field value of 3
    // means 6 bytes between the last group and the frame.
    ULONG offsetWord, offsetFirst, offsetLast;
    // TRUE stores null in the slots of groups the flag word does not announce; FALSE leaves those
    // slots as they were.
    BOOLEAN clearAbsent;
    PCSTR name;
};

// Groups follow the base in the order 4, 1, 2, 3, 5.
constexpr RxdLayout kOlder = {RXD_BASE_OLDER, 0,
                              {{28, 16, -1}, {25, 16, RXD_SLOT_GROUP1}, {26, 8, -1}, {27, 24, RXD_SLOT_GROUP3}, {}},
                              4, 1, 22, 22, FALSE, "RxdMacHdrParser"};
// With all five groups (120 bytes) and the largest offset of 6, the frame starts at byte 150.
constexpr RxdLayout kArvel2x = {RXD_BASE_ARVEL2X, 1,
                                {{14, 16, -1},
                                 {11, 16, RXD_SLOT_GROUP1},
                                 {12, 8, RXD_SLOT_GROUP2},
                                 {13, 8, RXD_SLOT_GROUP3},
                                 {15, 72, RXD_SLOT_GROUP5}},
                                5, 2, 14, 15, FALSE, "Qz3501RxdMacHdrParser"};
// The flag bits sit five higher than in the second generation, and groups 2, 3 and 5 are larger.
// With all groups (160 bytes) and the largest offset of 14, the frame starts at byte 206.
constexpr RxdLayout kArvel3x = {RXD_BASE_ARVEL3X, 1,
                                {{19, 16, -1},
                                 {16, 16, RXD_SLOT_GROUP1},
                                 {17, 16, RXD_SLOT_GROUP2},
                                 {18, 16, RXD_SLOT_GROUP3},
                                 {20, 96, RXD_SLOT_GROUP5}},
                                5, 2, 13, 15, TRUE, "AsicArvel3xRxdMacHdrParser"};

BOOLEAN DecodeRxdFields(UCHAR generation, const UCHAR* d, PRXD_FIELDS f);
// Declared ahead because ParseLayout names the template before its definition further down.
template <UCHAR generation>
void DecodeFieldsOf(const UCHAR* d, PRXD_FIELDS f);

}  // namespace

namespace {

// The parse of one layout; the layout and its generation are constants, so that the group walk
// unrolls and the fields are decoded in place.
template <const RxdLayout& layout, UCHAR generation>
BOOLEAN ParseLayout(PRX_DMAQ_DESC record)
{
    // The descriptor words are read below before the byte count has been checked, so the buffer
    // must hold at least the base descriptor.
    if (record->BufferSize < layout.base) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive descriptor: no record, buffer or layout");
        return FALSE;
    }
    const PUCHAR d = record->BufferVa;
    const ULONG byteCount = TxdGetField(d, 0, 0, 15);
    const ULONG flags = TxdGetWord(d, layout.flagWord);
    // The offset field is one bit wide on the older chip (0 or 2 bytes), two bits on the second
    // generation (up to 6) and three on the third (up to 14).
    const ULONG offset = 2u * TxdGetField(d, layout.offsetWord, layout.offsetFirst, layout.offsetLast);
    // Where each group starts, in buffer order, and the bytes the present ones take.
    PUCHAR at[5] = {};
    ULONG groupBytes = 0;
    for (ULONG g = 0; g < layout.groupCount; ++g) {
        // A present group starts where the previous present one ended; an absent one takes no room
        // and keeps its null in at. With groups 4 and 1 in the second generation, they start at
        // bytes 24 and 40. These are addresses only, and nothing is read through them before the
        // byte count is accepted.
        if ((flags & (1u << layout.groups[g].flagBit)) != 0) {
            at[g] = d + layout.base + groupBytes;
            groupBytes += layout.groups[g].size;
        }
    }
    // The chip's byte count is checked against the buffer, what the ring says was written, and the
    // parts the descriptor itself announces.
    const ULONG need = layout.base + groupBytes + offset;
    // A received length of 0 means the ring gave none, and the buffer size then serves as the
    // limit.
    const ULONG written = record->ReceivedLength != 0 ? record->ReceivedLength : record->BufferSize;
    // The lower bound keeps the subtraction for FrameLength from wrapping below zero. A byte count
    // equal to need is accepted and gives a frame of length 0.
    if (byteCount > RXD_MAX_BYTE_COUNT || byteCount > record->BufferSize || byteCount > written || byteCount < need) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "%s: byte count %u refused (header offset %u, descriptor and groups %u)",
                 layout.name, static_cast<unsigned>(byteCount), static_cast<unsigned>(offset),
                 static_cast<unsigned>(layout.base + groupBytes));
        // Clears the results so that values from an earlier parse of the same record cannot pass
        // for this frame's.
        record->Frame = nullptr;
        record->FrameLength = 0;
        record->FieldsValid = 0;
        record->SenderPort = nullptr;
        return FALSE;
    }
    record->Descriptor = d;
    for (ULONG g = 0; g < layout.groupCount; ++g) {
        const RxdGroup& group = layout.groups[g];
        // The slot test comes first because -1 marks a group that is skipped over but not
        // recorded, and it must not be used as an index.
        if (group.slot >= 0 && (at[g] != nullptr || layout.clearAbsent)) {
            record->Groups[group.slot] = at[g];
        }
    }
    record->Frame = d + layout.base + groupBytes + offset;
    // For a second-generation descriptor with groups 4 and 1 and an offset field of 1, need is 24
    // + 32 + 2 = 58. A byte count of 158 then leaves a frame of 100 bytes starting at byte 58.
    record->FrameLength = byteCount - need;
    // Decoding once here lets RxdGetFields copy the result instead of reading the descriptor
    // again.
    DecodeFieldsOf<generation>(d, &record->Fields);
    record->FieldsValid = TRUE;
    record->SenderPort = nullptr;  // a new frame: its sender is looked up afresh
    return TRUE;
}

}  // namespace

// The caller names the generation; the adapter is not consulted. The switch turns the run-time
// value into one of three compiled parsers, so a new layout needs a case here as well as its
// constant.
BOOLEAN HalRxdParse(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, UCHAR generation)
{
    UNREFERENCED_PARAMETER(adapter);
    if (record == nullptr || record->BufferVa == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive descriptor: no record, buffer or layout");
        return FALSE;
    }
    switch (generation) {
    case DESC_GEN_OLDER:
        return ParseLayout<kOlder, DESC_GEN_OLDER>(record);
    case DESC_GEN_ARVEL2X:
        return ParseLayout<kArvel2x, DESC_GEN_ARVEL2X>(record);
    case DESC_GEN_ARVEL3X:
        return ParseLayout<kArvel3x, DESC_GEN_ARVEL3X>(record);
    default:
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive descriptor: no record, buffer or layout");
        return FALSE;
    }
}

BOOLEAN RxdMacHdrParser(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    return HalRxdParse(adapter, record, DESC_GEN_OLDER);
}

CHAR RcpiToRssi(UCHAR rcpi)
{
    // RCPI counts half-dB steps up from -110 dBm, so 100 gives -60 and 220 gives 0. Values above
    // 220 are clipped to 0 dBm, which keeps the result between -110 and 0 and within a CHAR. The
    // division drops the half step: 101 also gives -60.
    const int clipped = rcpi < 220 ? rcpi : 220;
    return static_cast<CHAR>(clipped / 2 - 110);
}

// The output is written for kinds 1 and 2 and left untouched otherwise. Bytes 2 to 6 are not
// written here, so a caller that reads them has to set them itself.
VOID ParseRxVGroup(PMP_ADAPTER adapter, ULONG kind, PUCHAR output, const UCHAR* group)
{
    if (adapter == nullptr || output == nullptr || group == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive vector group: missing argument");
        return;
    }
    const UCHAR* rcpi = nullptr;
    if (kind == 2) {
        PMP_PORT port0 = adapter->PortList[0];
        if (port0 != nullptr) {
            KIRQL irql;
            // The lock keeps the six words of one group together against other holders of
            // RxVectorLock. Without port 0 the words are not kept, but the signal values are still
            // reported.
            KeAcquireSpinLock(&port0->RxVectorLock, &irql);
            for (ULONG w = 0; w < RX_VGROUP_OLDER_SIZE / 4; ++w) {
                port0->RxVectorStore[w] = TxdGetWord(group, w);
            }
            KeReleaseSpinLock(&port0->RxVectorLock, irql);
        }
        rcpi = group + 12;
    } else if (kind == 1) {
        // Kind 1 has its four RCPI bytes in the last word of the 24-byte group, while kind 2 has
        // them in the fourth word.
        rcpi = group + 20;
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive vector group of kind %u ignored", static_cast<unsigned>(kind));
        return;
    }
    output[0] = static_cast<UCHAR>(RcpiToRssi(rcpi[0]));
    output[1] = static_cast<UCHAR>(RcpiToRssi(rcpi[1]));
    for (ULONG c = 0; c < 4; ++c) {
        output[7 + c] = rcpi[c];
    }
}

// The port must not be null, as it is read without a check. The layout is chosen by the device id,
// where HalDescGeneration goes by the chip code.
VOID HalDecodeRxRateReport(PMP_ADAPTER adapter, PMP_PORT port, PRX_RATE_FIELDS f)
{
    const ULONG* v = port->RxVectorStore;
    const ULONG rate = v[12];
    switch (HalDeviceGeneration(adapter->DeviceId)) {
    case CHIP_GENERATION_SECOND:
        // A second-generation word of 0x04001087 decodes to MCS 7, Streams 1 (two streams),
        // Bandwidth 1, Gi 0 and Mode 4, which is VHT.
        f->Mcs = rate & 0x7F;
        f->Streams = (rate >> 7) & 0x7;
        f->Mode = (rate >> 24) & 0xF;
        f->Bandwidth = (rate >> 12) & 0x7;
        f->Gi = (rate >> 15) & 0x3;
        break;
    case CHIP_GENERATION_THIRD:
        f->Mcs = rate & 0x7F;
        f->Streams = (rate >> 7) & 0xF;
        // The third generation keeps the MCS and streams in word 12 but mode, bandwidth and guard
        // interval in word 13, and its stream field is one bit wider.
        f->Mode = (v[13] >> 11) & 0xF;
        f->Bandwidth = v[13] & 0x7;
        f->Gi = (v[13] >> 3) & 0x3;
        break;
    default:
        f->Mcs = v[6] & 0x7F;
        f->Streams = (v[7] >> 27) & 0x7;
        f->Mode = (v[6] >> 12) & 0x7;
        f->Bandwidth = (v[6] >> 15) & 0x3;
        // No guard interval is decoded for this layout, so it is reported as 0.
        f->Gi = 0;
        break;
    }
}

ULONG ProcessGetRxRate(PMP_PORT port, PMP_ADAPTER adapter, PUCHAR record, PULONG rxLinkSpeed, PULONG maxLinkSpeed)
{
    if (port == nullptr || adapter == nullptr || record == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive rate: missing port, adapter or record");
        return 0xFFFFFFFFu;
    }
    // The outputs are cleared before the port is examined, so a refused port leaves zeros and not
    // old values. A missing argument returns earlier and leaves them untouched.
    RtlZeroMemory(record, RX_RATE_RECORD_SIZE);
    if (rxLinkSpeed != nullptr) {
        *rxLinkSpeed = 0;
    }
    if (maxLinkSpeed != nullptr) {
        *maxLinkSpeed = 0;
    }
    if (ReadOnce(port->PortType) != EXTSTA || port->NetworkKind != 0 || port->NetworkActivation[0] == 0) {
        return 0xFFFFFFFFu;
    }
    RX_RATE_FIELDS f = {};
    HalDecodeRxRateReport(adapter, port, &f);
    const ULONG mode = f.Mode, streams = f.Streams, bandwidth = f.Bandwidth, gi = f.Gi, mcs = f.Mcs;
    TxdSetWord(record, 0, mode);
    // The report holds the stream count minus 1, and the record holds the count itself. The
    // link-speed call below gets the report as decoded, without the 1 added.
    record[4] = static_cast<UCHAR>(streams + 1);
    record[5] = static_cast<UCHAR>(bandwidth);
    record[6] = static_cast<UCHAR>(gi);
    record[7] = static_cast<UCHAR>(mcs);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "receive rate: mode %u, %u streams, bandwidth %u, GI %u, MCS %u",
             static_cast<unsigned>(mode), static_cast<unsigned>(streams + 1), static_cast<unsigned>(bandwidth),
             static_cast<unsigned>(gi), static_cast<unsigned>(mcs));
    if (rxLinkSpeed != nullptr) {
        *rxLinkSpeed = MlmeInfoRxLinkSpeedOfReport(&f);  // the report just decoded
    }
    if (maxLinkSpeed != nullptr) {
        *maxLinkSpeed = MlmeInfoGetMaxLinkSpeed(adapter, port);
    }
    return 0;
}

namespace {

// Bits first..last of a descriptor word.
constexpr ULONG DescBits(ULONG word, ULONG first, ULONG last)
{
    // A shift by 32 is undefined for a 32-bit value, so a full-width field gets its mask directly.
    // Bits 8 to 10 give a width of 3 and a mask of 7.
    return (word >> first) & (last - first + 1 >= 32 ? 0xFFFFFFFFu : ((1u << (last - first + 1)) - 1u));
}

// The fields of a parsed descriptor of one generation: each word read once, each field stored once.
template <UCHAR generation>
void DecodeFieldsOf(const UCHAR* d, PRXD_FIELDS f)
{
    const ULONG w1 = TxdGetWord(d, 1);
    const ULONG w2 = TxdGetWord(d, 2);
    const ULONG w3 = TxdGetWord(d, 3);
    // Every field is written in place, those the generation does not carry as 0: a whole-record copy
    // would be put together byte by byte in a register first.
    f->Channel = d[RXD_CHANNEL_OFFSET];
    f->Word1 = w1;
    f->Word3 = w3;
    if constexpr (generation == DESC_GEN_OLDER) {
        f->WlanIndex = static_cast<UCHAR>(DescBits(w2, 0, 7));
        f->BssIndex = static_cast<UCHAR>(DescBits(w1, 26, 31));
        f->Tid = static_cast<UCHAR>(DescBits(w2, 8, 10));
        // Tid4 covers the same bits as Tid and one more above them, so the two positions have to
        // move together.
        f->Tid4 = static_cast<UCHAR>(DescBits(w2, 8, 11));
        f->Unicast = static_cast<BOOLEAN>(DescBits(w1, 1, 1));
        // The older chip has a two-bit field here, and either bit marks the frame as
        // group-addressed. The later generations use a single bit.
        f->Group = static_cast<BOOLEAN>(DescBits(w1, 2, 3) != 0);
        f->KeyIndex = static_cast<UCHAR>(DescBits(w1, 6, 7));
        f->Wake = static_cast<BOOLEAN>(DescBits(w3, 8, 8));
        f->AmsduPosition = static_cast<UCHAR>(DescBits(w1, 24, 25));
        f->NotAggregate = static_cast<BOOLEAN>(DescBits(w2, 31, 31));
        f->Errors = w2;
        f->SecurityMode = 0;
        f->Translated = FALSE;
        f->Fragment = FALSE;
    } else {
        // DW4 is read in this branch alone: the older base descriptor is 16 bytes and ends with
        // DW3, so the same read there would fall into a group or the frame.
        const ULONG w4 = TxdGetWord(d, 4);
        f->WlanIndex = static_cast<UCHAR>(DescBits(w1, 0, 7));
        f->BssIndex = static_cast<UCHAR>(DescBits(w2, 0, 5));
        f->KeyIndex = static_cast<UCHAR>(DescBits(w1, 21, 22));
        f->Fragment = static_cast<BOOLEAN>(DescBits(w2, 27, 27));
        if constexpr (generation == DESC_GEN_ARVEL2X) {
            f->Tid = static_cast<UCHAR>(DescBits(w2, 16, 18));
            f->Tid4 = static_cast<UCHAR>(DescBits(w2, 16, 19));
            f->SecurityMode = static_cast<UCHAR>(DescBits(w1, 16, 20));
            f->Translated = static_cast<BOOLEAN>(DescBits(w2, 13, 13));
        } else {
            f->Tid = static_cast<UCHAR>(DescBits(w4, 3, 5));
            f->Tid4 = static_cast<UCHAR>(DescBits(w4, 3, 6));
            f->SecurityMode = static_cast<UCHAR>(DescBits(w2, 16, 20));
            f->Translated = static_cast<BOOLEAN>(DescBits(w2, 7, 7));
        }
        f->Unicast = static_cast<BOOLEAN>(DescBits(w3, 16, 16));
        f->Group = static_cast<BOOLEAN>(DescBits(w3, 17, 17));
        f->Wake = static_cast<BOOLEAN>(DescBits(w3, 19, 19));
        f->AmsduPosition = static_cast<UCHAR>(DescBits(w4, 0, 1));
        f->NotAggregate = FALSE;
        f->Errors = 0;
    }
}

// The fields of a parsed descriptor of the given generation; FALSE for an unknown generation.
BOOLEAN DecodeRxdFields(UCHAR generation, const UCHAR* d, PRXD_FIELDS f)
{
    switch (generation) {
    case DESC_GEN_OLDER:
        DecodeFieldsOf<DESC_GEN_OLDER>(d, f);
        return TRUE;
    case DESC_GEN_ARVEL2X:
        DecodeFieldsOf<DESC_GEN_ARVEL2X>(d, f);
        return TRUE;
    case DESC_GEN_ARVEL3X:
        DecodeFieldsOf<DESC_GEN_ARVEL3X>(d, f);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

BOOLEAN RxdGetFields(PMP_ADAPTER adapter, const RX_DMAQ_DESC* record, PRXD_FIELDS f)
{
    if (record == nullptr || record->Descriptor == nullptr || f == nullptr) {
        return FALSE;
    }
    // Fields stored by the parser are returned without looking at the adapter. Otherwise the
    // descriptor is decoded by the adapter's generation, and an unknown one gives FALSE with f
    // left unwritten.
    if (record->FieldsValid != 0) {
        *f = record->Fields;
        return TRUE;
    }
    return DecodeRxdFields(HalDescGeneration(adapter), record->Descriptor, f);
}

BOOLEAN RxdGetPacketNumber(const RX_DMAQ_DESC* record, ULONG64* number)
{
    if (record == nullptr || record->Descriptor == nullptr || record->Groups[RXD_SLOT_GROUP1] == nullptr) {
        return FALSE;
    }
    const UCHAR* g = record->Groups[RXD_SLOT_GROUP1];
    ULONG64 n = 0;
    for (ULONG i = 0; i < 6; ++i) {
        // The number is stored lowest byte first: bytes 0x34, 0x12 and four zeros give 0x1234. The
        // cast has to come before the shift, since shifts of 32 and 40 do not fit the int a byte
        // is promoted to.
        n |= static_cast<ULONG64>(g[i]) << (8 * i);
    }
    *number = n;
    return TRUE;
}
