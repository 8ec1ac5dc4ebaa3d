// The access-point receive path: one set of steps for the three chip generations, each generation
// with its own error, duplicate, A-MSDU and EAPOL checks and its own block-ack reordering.
#include "Common/ap_recv.h"

#include <cstring>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apstatus.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlmeconnect_recv.h"
#include "Common/recv.h"
#include "Common/recv_reorder.h"
#include "Common/recv_types.h"
#include "Common/time_units.h"
#include "hal/common/hal_desc.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Takes a received 802.11 frame through error and duplicate checks, splits by frame type, and for
// data strips the header to 24 bytes, joins fragments, relays between stations and passes the rest
// to the OS. The generation value picks a row of function pointers whose exported functions lead
// back into the shared steps with the same value. A step's BOOLEAN answer settles ownership: TRUE
// means the record was taken or already freed, FALSE leaves it to the entry, which frees it.
// Fragment slots are guarded by FragLock, reordering by the port's ReorderLock.
enum AP_RX_GENERATION : UCHAR { AP_RX_OLDER, AP_RX_SECOND, AP_RX_THIRD };

// One generation's set of checks and steps. The amsduAttack and invalidEapol pointers may be null
// and must be tested before a call; the other pointers are called without a test.
struct ApRxFamily {
    PCSTR name;
    NTSTATUS (*checkError)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC);
    ULONG (*checkDuplicate)(PMP_ADAPTER, PMP_PORT, const UCHAR*, const UCHAR*, PRX_DMAQ_DESC);
    ULONG (*amsduAttack)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, ULONG);
    ULONG (*invalidEapol)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, const UCHAR*);
    BOOLEAN (*reorder)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, UCHAR);
    // The generation's steps: the entry hands each frame to the step of its type, the data step
    // continues with the processing.
    BOOLEAN (*ctrl)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC);
    BOOLEAN (*mgmt)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, const CHAR*);
    BOOLEAN (*data)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, const CHAR*);
    BOOLEAN (*proc)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, UCHAR, UCHAR, const CHAR*);
};

// Indexed by AP_RX_GENERATION, so the rows must stay in the order of that enum. The initialisers
// are positional too: a new member of ApRxFamily needs a value at the same place in each row.
const ApRxFamily kFamilies[3] = {
    {"ApDataCommonRxPacket", RecvCheckRxError, RecvCheckDuplicatePkt, nullptr, nullptr, QosBADataParse,
     ApDataRxCtrlPkt, ApDataRxMgntPkt, ApDataRxDataPkt, ApDataRxDataPktProc},
    {"Qz3501ApDataCommonRxPacket", Qz3501RecvCheckRxError, Qz3501RecvCheckDuplicatePkt, Qz3501AmsduAttackDetection,
     Qz3501DetectRxInvalidEAPOL, Qz3501QosBADataParse, Qz3501ApDataRxCtrlPkt, Qz3501ApDataRxMgntPkt,
     Qz3501ApDataRxDataPkt, Qz3501ApDataRxDataPktProc},
    {"Arvel3xApDataCommonRxPacket", Arvel3xRecvCheckRxError, Arvel3xRecvCheckDuplicatePkt,
     Arvel3xAmsduAttackDetection, Arvel3xDetectRxInvalidEAPOL, Arvel3xQosBADataParse, Arvel3xApDataRxCtrlPkt,
     Arvel3xApDataRxMgntPkt, Arvel3xApDataRxDataPkt, Arvel3xApDataRxDataPktProc},
};

constexpr ULONG kFcsLength = 4;
constexpr ULONG kFourAddressExtra = 6;
constexpr ULONG kQosControl = 2;
constexpr ULONG kHtControl = 4;
constexpr ULONG kAmsduSubframeHeader = 14;
// The id field of a PS-Poll has its two top bits set on the air; the mask removes them.
constexpr USHORT kAidMask = 0x3FFF;
constexpr ULONG kTkipMicLength = 8;
// The 24-byte header plus the six LLC/SNAP bytes that precede the EtherType. It holds only once
// the header has been reduced to 24 bytes.
constexpr ULONG kEthertypeOffset = 30;
constexpr UCHAR kEntryStateFirstData = 7;
// Frame control, second byte.
constexpr UCHAR kToDs = 0x01;
constexpr UCHAR kFromDs = 0x02;
constexpr UCHAR kRetry = 0x08;
constexpr UCHAR kPowerManagement = 0x10;
// Port operation modes of the access-point roles.
constexpr ULONG kNetworkModeGo = 3;

// The lowest bit of the first octet marks multicast addresses, and broadcast with them.
bool ApRecvIsGroup(const UCHAR* address) { return (address[0] & 0x01) != 0; }

// A frame a step does not take: a data frame is counted as a receive failure of the port and traced
// as a warning; a management frame that is not for this access point is only traced.
BOOLEAN Refuse(PCSTR name, PCSTR why)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: %s", name, why);
    // FALSE is returned for the caller's convenience: a step can end with return Refuse(...) and
    // the record stays with the entry, which frees it.
    return FALSE;
}
BOOLEAN Refuse(PMP_PORT port, PRX_DMAQ_DESC record, PCSTR name, PCSTR why)
{
    RecvCountDrop(port, record, name, why);
    return FALSE;
}

BOOLEAN ApRecvHasEapolLlc(const UCHAR* frame, ULONG length)
{
    // The length is tested first so that the comparison stays inside the frame. The LLC bytes are
    // looked for right behind a 24-byte header, so QoS fields must be gone by now.
    return static_cast<BOOLEAN>(length >= DOT11_HEADER_LENGTH + sizeof(DOT11_LLC_EAPOL) &&
                                std::memcmp(frame + DOT11_HEADER_LENGTH, DOT11_LLC_EAPOL, sizeof(DOT11_LLC_EAPOL)) ==
                                    0);
}

// The entry of the sender's WLAN index when it stands for that station of the port.
PMAC_TABLE_ENTRY StationOf(PMP_PORT port, UCHAR wlanIndex, const UCHAR* transmitter)
{
    if (wlanIndex >= MAC_TABLE_POOL_SIZE) {
        return nullptr;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    // The index alone is not enough, since a table entry may meanwhile stand for another station;
    // the address must match as well.
    return entry != nullptr && ApIsStationEntry(port, entry) && MacAddrEqual(entry->Addr, transmitter) ? entry : nullptr;
}

UCHAR SenderIndex(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    RXD_FIELDS f;
    // An unreadable descriptor gives RXD_WLAN_NONE, so control and management frames are still
    // queued, marked as from no known station.
    return RxdGetFields(adapter, record, &f) ? f.WlanIndex : static_cast<UCHAR>(RXD_WLAN_NONE);
}

// ---- the entry -------------------------------------------------------------------------------------------
BOOLEAN CtrlStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record);
BOOLEAN MgmtStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
BOOLEAN DataStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi, AP_RX_GENERATION gen);

// Owns the record from here on: after the opening null checks it is handed back, freed, or given
// to a step that answers TRUE. Once a step has answered TRUE the record must not be touched.
void CommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi, AP_RX_GENERATION gen)
{
    const ApRxFamily& family = kFamilies[gen];
    if (adapter == nullptr || record == nullptr) {
        return;
    }
    // Two bytes are the least needed, because the frame control field is read below.
    if (port == nullptr || record->Frame == nullptr || record->Descriptor == nullptr || record->FrameLength < 2) {
        RecvReturnUntaken(adapter, record, family.name);
        return;
    }
    const ULONG length = record->FrameLength;
    AP_ADAPTER_BLOCK& ap = adapter->Ap;
    ++ap.RxFrames;
    // Byte counts leave out the frame check sequence: 1500 received bytes count as 1496, and a
    // frame of four bytes or less adds 0 instead of wrapping around.
    ap.RxBytes += length > kFcsLength ? length - kFcsLength : 0;
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0) {
        ++ap.RxFramesMcc;
        ap.RxBytesMcc += length > kFcsLength ? length - kFcsLength : 0;
    }
    // The error check comes before the header is interpreted, so a damaged frame does not reach
    // the duplicate check and its remembered sequence numbers.
    if (!NT_SUCCESS(family.checkError(adapter, port, record))) {
        RxDmaqFree(adapter, record);
        return;
    }
    const UCHAR* frame = record->Frame;
    // Bits 2 and 3 of the first byte: 0x88 gives 2 (data), 0xB4 gives 1 (control), 0x80 gives 0
    // (management).
    const UCHAR type = static_cast<UCHAR>((frame[0] >> 2) & 0x3);
    // Every step but the control step reads the whole 802.11 header.
    if (type != 1 && record->FrameLength < DOT11_HEADER_LENGTH) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: frame of %u bytes", family.name, static_cast<unsigned>(length));
        RxDmaqFree(adapter, record);
        return;
    }
    // The older chip checks every frame with a sequence number, the newer ones data frames only.
    const BOOLEAN checked =
        static_cast<BOOLEAN>(gen == AP_RX_OLDER ? record->FrameLength >= DOT11_HEADER_LENGTH : type == 2);
    // The checked flag goes first because the sequence number lies in the 24-byte header, which a
    // short control frame does not have.
    if (checked && family.checkDuplicate(adapter, port, record->Descriptor, frame, record) != 0) {
        RecvCountDrop(port, record, family.name, "repeated sequence number");
        RxDmaqFree(adapter, record);
        return;
    }
    ++ap.RxAccepted;
    BOOLEAN taken = FALSE;
    switch (type) {
    case 2:
        taken = family.data(adapter, port, record, rssi);
        break;
    case 1:
        taken = family.ctrl(adapter, port, record);
        break;
    case 0:
        taken = family.mgmt(adapter, port, record, rssi);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: frame of type 3", family.name);
        break;
    }
    // The single place where an untaken record is freed; a step must not free a record and then
    // answer FALSE, or it would be freed twice.
    if (!taken) {
        RxDmaqFree(adapter, record);
    }
}

// ---- control and management frames ----------------------------------------------------------------------
BOOLEAN CtrlStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    // Handles block-ack requests and PS-Polls and ignores other control frames. The answer is
    // FALSE in either case, so the record is freed right after and the callees must not keep a
    // pointer into the frame.
    const UCHAR* frame = record->Frame;
    const ULONG length = record->FrameLength;
    if (frame[0] == DOT11_FC0_BAR && length >= DOT11_BAR_LENGTH) {
        (void)CntlEnqueueForRecv(adapter, port, SenderIndex(adapter, record), length, frame);
    } else if (frame[0] == DOT11_FC0_PS_POLL && length >= DOT11_PS_POLL_LENGTH) {
        // The id is stored low byte first: bytes 0x05, 0xC0 read as 0xC005 and give 5 after the
        // mask. The transmitter address follows the BSSID, at offset 10.
        const USHORT aid = static_cast<USHORT>((frame[2] | (frame[3] << 8)) & kAidMask);
        if (aid < MAC_TABLE_POOL_SIZE) {
            ApDataHandleRxPsPoll(adapter, frame + 10, aid, 0);
        }
    }
    return FALSE;
}

BOOLEAN MgmtStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    const UCHAR* frame = record->Frame;
    const UCHAR subtype = static_cast<UCHAR>(frame[0] >> 4);
    // While the port is blocked, authentication and association requests are turned away here;
    // other management frames, such as a disassociation from a present station, still pass.
    if (port->Ap.RxBlock != 0 && (subtype == DOT11_SUBTYPE_ASSOC_REQ || subtype == DOT11_SUBTYPE_AUTH)) {
        return Refuse("ApDataRxMgntPkt", "the port takes no new stations");
    }
    // Signal strengths are optional: a null pointer is passed on as 0 for both values.
    const UCHAR r0 = rssi != nullptr ? static_cast<UCHAR>(rssi[0]) : 0;
    const UCHAR r1 = rssi != nullptr ? static_cast<UCHAR>(rssi[1]) : 0;
    (void)MlmeEnqueueForRecv(adapter, port, SenderIndex(adapter, record), r0, r1, 0, record->FrameLength, frame);
    return FALSE;
}

// ---- data frames ------------------------------------------------------------------------------------------
BOOLEAN ProcStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex, UCHAR tid,
                 const CHAR* rssi, AP_RX_GENERATION gen);

// Turns a data frame into the plain 24-byte form the later steps expect. The order matters: the
// power-save state is read before any refusal, lengths are tested before fields are read, and the
// header is moved only after the A-MSDU check has seen the original layout.
BOOLEAN DataStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi, AP_RX_GENERATION gen)
{
    static constexpr PCSTR kName = "ApDataRxDataPkt";
    const ApRxFamily& family = kFamilies[gen];
    RXD_FIELDS f;
    if (record->FrameLength < DOT11_HEADER_LENGTH || !RxdGetFields(adapter, record, &f)) {
        return Refuse(port, record, kName, "no header or descriptor");
    }
    PUCHAR frame = record->Frame;
    const UCHAR wlanIndex = f.WlanIndex;
    AP_PORT_BLOCK& ap = port->Ap;
    // 1. Power save: the station's power-management bit against what the port knows of it (the
    // descriptor carries no change mark of its own). A station going to sleep says so in this bit
    // and its frames are held from now on.
    PMAC_TABLE_ENTRY sender = StationOf(port, wlanIndex, frame + 10);
    // Only a change is reported, so a run of frames with the same bit costs nothing. It is done
    // before the null-data refusal below because stations commonly announce sleep with a null
    // frame.
    const UCHAR dozing = static_cast<UCHAR>((frame[1] & kPowerManagement) != 0 ? 1 : 0);
    if (sender != nullptr && dozing != (ReadOnce(sender->PsWord) == 1 ? 1 : 0)) {
        ++ap.PsCounter;
        (void)APPsIndicate(adapter, port, frame + 10, wlanIndex, static_cast<UCHAR>(ap.PsCounter), dozing);
    }
    // 2. Direction and the class-2/3 rules.
    const BOOLEAN toDs = static_cast<BOOLEAN>((frame[1] & kToDs) != 0);
    // Both direction bits set means a fourth address follows the normal header, six bytes longer.
    const BOOLEAN fourAddress = static_cast<BOOLEAN>(toDs && (frame[1] & kFromDs) != 0);
    if (!toDs) {
        return Refuse(port, record, kName, "frame not to the distribution system");
    }
    // The check also starts the answer to the offending station, so it is more than a test and
    // should run once per frame.
    if (!fourAddress && ApDataCheckClass2Class3Error(adapter, port, wlanIndex, frame)) {
        return Refuse(port, record, kName, "frame of a station that is not associated");
    }
    // 3. Null data, a closed port, an unknown transmitter.
    if ((frame[0] & 0x40) != 0) {
        // A null frame has no payload and has done its work through the power-management bit
        // above. The trace-only form is used, so it does not count as a receive failure.
        return Refuse(kName, "null data");
    }
    if (ap.RxBlock != 0) {
        return Refuse(port, record, kName, "the port takes no frames");
    }
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, frame + 10);
    if (entry == nullptr) {
        return Refuse(port, record, kName, "transmitter unknown");
    }
    ++adapter->Ap.RxDataFrames;
    // 4. Conversion to the 24-byte header form.
    const BOOLEAN qos = static_cast<BOOLEAN>((frame[0] & 0x80) != 0);
    // Counts the bytes between the 24-byte header and the payload. A three-address QoS frame gives
    // 2, with HT control 6; a four-address QoS frame gives 8.
    ULONG remove = fourAddress ? kFourAddressExtra : 0;
    ULONG subframeOffset = 0;
    BOOLEAN amsdu = FALSE;
    if (qos) {
        // The QoS control field must lie inside the frame before its A-MSDU bit is read. With a
        // fourth address it starts at offset 30, otherwise at 24.
        if (record->FrameLength < DOT11_HEADER_LENGTH + remove + kQosControl) {
            return Refuse(port, record, kName, "QoS frame without QoS control");
        }
        amsdu = static_cast<BOOLEAN>((frame[DOT11_HEADER_LENGTH + remove] & 0x80) != 0);
        remove += kQosControl;
        // In a QoS frame the order bit says that a four-byte HT control field follows.
        if ((frame[1] & DOT11_FC1_ORDER) != 0) {
            remove += kHtControl;
        }
        if (amsdu) {
            // The offset, counted from the end of the 24-byte header, finds the subframe header
            // for the check below. That subframe header is then dropped as well, so the LLC bytes
            // come directly after the 802.11 header.
            subframeOffset = remove + RX_AMSDU_PADDING;
            remove = subframeOffset + kAmsduSubframeHeader;
        }
    }
    // Without this test the subtraction from FrameLength below could wrap around to a huge value.
    if (record->FrameLength < DOT11_HEADER_LENGTH + remove) {
        return Refuse(port, record, kName, "frame shorter than its header fields");
    }
    // Frames without QoS control have no traffic identifier and use 0.
    const UCHAR tid = qos ? f.Tid : 0;
    // 5. Forged A-MSDU subframes (newer generations).
    if (amsdu && family.amsduAttack != nullptr && family.amsduAttack(adapter, port, record, subframeOffset) != 0) {
        return Refuse(port, record, kName, "forged A-MSDU subframe");
    }
    if (qos) {
        // The QoS control field is about to be cut out, so the subtype must stop announcing it:
        // 0x88 becomes 0x08.
        frame[0] = static_cast<UCHAR>(frame[0] & ~0x80);
    }
    if (remove != 0) {
        // The header moves up to the payload, which stays in place; the two ranges can overlap,
        // hence memmove. With remove at 2, a 1502-byte frame becomes 1500 bytes starting two bytes
        // later. The fourth address, if there was one, is overwritten or left behind.
        std::memmove(frame + remove, frame, DOT11_HEADER_LENGTH);
        record->Frame = frame + remove;
        record->FrameLength -= remove;
        frame = record->Frame;
    }
    const ULONG length = record->FrameLength;
    // Passes the payload only when the eight LLC/SNAP bytes are there; otherwise null tells the
    // check that there is nothing to read.
    if (family.invalidEapol != nullptr &&
        family.invalidEapol(adapter, port, record,
                            length >= DOT11_HEADER_LENGTH + 8 ? frame + DOT11_HEADER_LENGTH : nullptr) != 0) {
        return Refuse(port, record, kName, "invalid EAPOL or unprotected frame");
    }
    // 6. EAPOL bookkeeping.
    if (length >= kEthertypeOffset + 2 && frame[kEthertypeOffset] == (ETHERTYPE_EAPOL >> 8) && frame[kEthertypeOffset + 1] == (ETHERTYPE_EAPOL & 0xFF)) {
        // Remembers the sequence number of the latest EAPOL frame that came this far, whether or
        // not it is delivered afterwards.
        port->EapolSequence = Dot11SequenceOf(frame);
    }
    // 7. The privacy exemption list.
    if (ap.RxExemptionBypass == 0 && RecvCheckExemptionList(adapter, port, frame, length, 0) == RX_EXEMPTION_DROP) {
        return Refuse(port, record, kName, "refused by the exemption list");
    }
    // 8. The station's first data re-applies the protection.
    const BOOLEAN notReordered = static_cast<BOOLEAN>(gen == AP_RX_OLDER && f.NotAggregate);
    // FirstData works as a latch: once set, this block is skipped for the station. A frame without
    // the retry bit, or one the older chip marks as not aggregated, leaves the latch open for a
    // later frame.
    if (entry->FirstData == 0 && !notReordered && (frame[1] & kRetry) != 0) {
        if (port->Mlme.UnicastCipher != DOT11_CIPHER_ALGO_CCMP) {
            AsicUpdateProtect(adapter, port, entry->PeerHtOperation, kUpdateProtectFlags, 0, FALSE);
        }
        entry->FirstData = 1;
        entry->Ap.StateByte = kEntryStateFirstData;
        ap.ProtectionChanged = 1;
    }
    // From here the processing step decides about the record, and its answer goes unchanged to the
    // entry.
    return family.proc(adapter, port, record, wlanIndex, tid, rssi);
}

// ---- reassembly, relay and delivery -------------------------------------------------------------------------
// The last fragment joined its frame: a fresh receive record with a copy of the whole frame (none
// when no record is free: the frame is lost).
PRX_DMAQ_DESC CopyReassembled(PMP_ADAPTER adapter, const UCHAR* data, ULONG length)
{
    PRX_DMAQ_DESC whole = RxDmaqAlloc(adapter, 0);
    // The slot's frame can be longer than a receive buffer, so the size is tested before copying;
    // a record that is too small is given back below.
    if (whole == nullptr || whole->BufferVa == nullptr || whole->BufferSize < length) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "ApDataRxDataPktProc: no receive record for %u bytes",
                 static_cast<unsigned>(length));
        if (whole != nullptr) {
            RxDmaqFree(adapter, whole);
        }
        return nullptr;
    }
    std::memcpy(whole->BufferVa, data, length);
    whole->Frame = static_cast<PUCHAR>(whole->BufferVa);
    whole->FrameLength = length;
    // The header came from the first fragment, which has the more-fragments bit set; left in
    // place, it would make the whole frame look like a fragment again.
    whole->Frame[1] = static_cast<UCHAR>(whole->Frame[1] & ~DOT11_FC1_MORE_FRAGMENTS);
    return whole;
}

// Collects fragments in a slot chosen by sequence number and passes the frame up when the last one
// joins. TRUE means the record has been freed here, FALSE that the caller must free it. The frame
// must be at least a full header long, which ProcStep has checked.
BOOLEAN Fragment(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, PMAC_TABLE_ENTRY entry, UCHAR tid,
                 AP_RX_GENERATION gen)
{
    static constexpr PCSTR kName = "ApDataRxDataPktProc";
    RXD_FIELDS f = {};
    (void)RxdGetFields(adapter, record, &f);
    const UCHAR* frame = record->Frame;
    const ULONG length = record->FrameLength;
    // The low four bits of the sequence control field number the fragments, starting at 0.
    const UCHAR number = static_cast<UCHAR>(frame[22] & 0x0F);
    const BOOLEAN more = static_cast<BOOLEAN>((frame[1] & DOT11_FC1_MORE_FRAGMENTS) != 0);
    const USHORT sequence = Dot11SequenceOf(frame);
    ULONG64 pn = 0;
    const BOOLEAN hasPn = static_cast<BOOLEAN>(gen != AP_RX_OLDER && RxdGetPacketNumber(record, &pn));
    // Two frames whose sequence numbers differ by a multiple of RX_FRAG_SLOTS share a slot, so the
    // stored sequence and transmitter have to be compared as well.
    const ULONG index = sequence % RX_FRAG_SLOTS;
    PADAPTER_RECV_BLOCK rx = &adapter->Recv;
    PRX_FRAG_SLOT slot = &rx->FragSlots[index];
    KIRQL irql;
    if (number == 0) {
        // The first fragment starts the frame in the slot of its sequence number.
        if (length > RX_FRAG_BUFFER) {
            return Refuse(port, record, kName, "first fragment larger than a reassembly slot");
        }
        // Whatever the slot held is overwritten: a new first fragment ends an unfinished older
        // frame in the same slot.
        KeAcquireSpinLock(&rx->FragLock, &irql);
        std::memcpy(slot->Data, frame, length);
        slot->Length = length;
        slot->Sequence = sequence;
        slot->LastFragment = 0;
        slot->SecurityMode = f.SecurityMode;
        slot->Tid = tid;
        std::memcpy(slot->Transmitter, frame + 10, sizeof(slot->Transmitter));
        slot->ArrivalTime = SystemTimeStamp();
        // For a keyed frame the next fragment must carry the following packet number: 100 here
        // makes 101 the expected value. Otherwise the field is 0.
        slot->NextPn = (gen != AP_RX_OLDER && f.KeyIndex != 0 && hasPn) ? pn + 1 : 0;
        // Counts the slot only when it was free; restarting a used slot must not count it twice.
        if (slot->InUse == 0) {
            __atomic_store_n(&rx->FragSlotsInUse, rx->FragSlotsInUse + 1, __ATOMIC_RELAXED);
        }
        slot->InUse = 1;
        KeReleaseSpinLock(&rx->FragLock, irql);
        RxDmaqFree(adapter, record);
        return TRUE;
    }
    // A later fragment: it must continue the frame of its slot.
    BOOLEAN stale[RX_FRAG_SLOTS] = {};
    KeAcquireSpinLock(&rx->FragLock, &irql);
    if (gen != AP_RX_OLDER) {
        // Slots that are too old are only marked while the lock is held and cleared after it is
        // released. The newer generations do this on each later fragment, for the whole table.
        const ULONG64 now = SystemTimeStamp();
        for (ULONG i = 0; i < RX_FRAG_SLOTS; ++i) {
            stale[i] = static_cast<BOOLEAN>(rx->FragSlots[i].InUse &&
                                            now - rx->FragSlots[i].ArrivalTime > RX_FRAG_AGE_UNITS);
        }
    }
    const ULONG body = length - DOT11_HEADER_LENGTH;
    // Fragments must arrive in order without a gap: after fragment 1 only fragment 2 is accepted.
    // The same transmitter and sequence are required, and the sum of lengths must stay within the
    // largest frame.
    BOOLEAN match = static_cast<BOOLEAN>(!stale[index] && slot->InUse && slot->Sequence == sequence &&
                                         slot->LastFragment + 1 == number &&
                                         MacAddrEqual(slot->Transmitter, frame + 10) &&
                                         slot->Length + body <= RX_FRAG_MAX_FRAME);
    if (match && gen != AP_RX_OLDER) {
        // The newer generations also want the same security mode throughout and, where the
        // descriptor gives a packet number, exactly the expected one, so pieces of different
        // frames are not joined.
        match = static_cast<BOOLEAN>(slot->SecurityMode == f.SecurityMode && (!hasPn || pn == slot->NextPn));
    }
    if (match) {
        // Only the payload is appended; the header of the first fragment serves the whole frame.
        std::memcpy(slot->Data + slot->Length, frame + DOT11_HEADER_LENGTH, body);
        slot->Length += body;
        slot->LastFragment = number;
        if (gen != AP_RX_OLDER && f.KeyIndex != 0) {
            ++slot->NextPn;
        }
    }
    PRX_DMAQ_DESC whole = nullptr;
    // Taken from the first fragment and read under the lock, because the slot may be reused once
    // the lock is released.
    const UCHAR wholeTid = slot->Tid;
    if (match && !more) {
        ULONG wholeLength = slot->Length;
        // TKIP computes one MIC over the unfragmented frame, so it appears only at the end of the
        // joined data: 1532 bytes become 1524.
        if (entry->CipherMode == DOT11_CIPHER_ALGO_TKIP && wholeLength >= DOT11_HEADER_LENGTH + kTkipMicLength) {
            wholeLength -= kTkipMicLength;  // the MIC the chip left at the end
        }
        // Copied while the lock is still held, so no other fragment can change the slot halfway
        // through.
        whole = CopyReassembled(adapter, slot->Data, wholeLength);
    }
    KeReleaseSpinLock(&rx->FragLock, irql);
    for (ULONG i = 0; i < RX_FRAG_SLOTS; ++i) {
        if (stale[i]) {
            Qz3501ClearRxFrag(adapter, FALSE, i);
        }
    }
    if (!match) {
        // One fragment that does not fit gives up the whole frame; its remaining fragments then
        // find no matching slot and are refused too.
        Qz3501ClearRxFrag(adapter, FALSE, index);
        return Refuse(port, record, kName, "fragment does not continue its frame");
    }
    RxDmaqFree(adapter, record);
    if (!more) {
        Qz3501ClearRxFrag(adapter, FALSE, index);
        // With no free receive record the frame is lost, yet the answer is still TRUE because the
        // fragment's own record has already been freed.
        if (whole != nullptr) {
            (void)NdisCommonReportEthFrameToLLC(adapter, port, whole, wholeTid, 1, 0);
        }
    }
    return TRUE;
}

// Sends a relayed copy of the frame (its header already rewritten) to the stations of the BSS.
void Relay(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, UCHAR tid)
{
    // The packet is built from the bytes as they are at this moment. The caller restores its
    // header right after the return, so the packet must not refer back to it.
    PTX_DMAQ_DESC packet = NdisCommonAllocateNdisNetBufferList(adapter, port->PortNumber, frame, length);
    if (packet == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "relay of %u bytes: no transmit packet", static_cast<unsigned>(length));
        return;
    }
    packet->UserPriority = tid;
    const NTSTATUS classified = XmitApSendPacket(adapter, port, packet);
    // A pending packet now belongs to the power-save queue and must be neither completed nor
    // transmitted here.
    if (classified == STATUS_PENDING) {
        return;  // held for a dozing station
    }
    NTSTATUS sent = classified;
    // Only a successful classification goes on to the hardware; either failure ends in the shared
    // branch below, which completes the packet once.
    if (classified == STATUS_SUCCESS) {
        sent = NdisCommonHifApXmitHardTransmit(adapter->HifContext, packet);
    }
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "relay of %u bytes refused (0x%08X)", static_cast<unsigned>(length),
                 static_cast<unsigned>(sent));
        PlatformIndicateXmitPktToNdis(adapter, packet, STATUS_UNSUCCESSFUL);
        return;
    }
    // Rings the doorbells after the hardware path has accepted the packet, for the whole range of
    // data rings, so it need not know which one was chosen.
    for (ULONG ring = PCI_TX_RING_DATA0; ring <= PCI_TX_RING_DATA1; ++ring) {
        N6PciTxRingDoorbell(adapter->HifContext, port, ring);
    }
}

// The header of a frame the OS receives from a station, by the port's role.
void RewriteForOs(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR header, const UCHAR* kept)
{
    // In a frame to the distribution system the sender is address 2 and the destination address 3.
    // Both are copied out of the saved header because the branches below overwrite these places.
    UCHAR sa[MAC_ADDR_LEN];
    UCHAR da[MAC_ADDR_LEN];
    std::memcpy(sa, kept + 10, MAC_ADDR_LEN);
    std::memcpy(da, kept + 16, MAC_ADDR_LEN);
    const ULONG networkMode = adapter->RegistryBlock.NetworkType;
    if (port->Active != 0 && port->PortNumber != 0 && (port->PortType == EXTSTA || port->PortType == EXTAP) &&
        port->OpMode == PORT_OP_MODE_GO && networkMode == kNetworkModeGo) {
        // Becomes a frame from the access point: destination, BSSID, source in addresses 1 to 3.
        // The protected and order bits are cleared because the matching fields are not part of
        // what the OS gets.
        header[1] = static_cast<UCHAR>((header[1] & ~(kToDs | DOT11_FC1_PROTECTED | DOT11_FC1_ORDER)) | kFromDs);
        std::memcpy(header + 4, da, MAC_ADDR_LEN);
        std::memcpy(header + 10, port->Bssid, MAC_ADDR_LEN);
        std::memcpy(header + 16, sa, MAC_ADDR_LEN);
    } else if (port->OpMode == PORT_OP_MODE_GO && port->PortType == EXTSTA && networkMode == 0) {
        // Neither direction bit is set in this form; the source goes to address 2, and address 1
        // stays as received.
        header[1] = static_cast<UCHAR>(header[1] & ~(kToDs | kFromDs | DOT11_FC1_PROTECTED | DOT11_FC1_ORDER));
        std::memcpy(header + 10, sa, MAC_ADDR_LEN);
        std::memcpy(header + 16, port->Ap.SubstituteSa, MAC_ADDR_LEN);
    } else if (port->OpMode == PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_AP) {
        header[1] = static_cast<UCHAR>(header[1] & ~(kToDs | kFromDs));
        std::memcpy(header + 10, sa, MAC_ADDR_LEN);
        std::memcpy(header + 16, port->Ap.SubstituteSa, MAC_ADDR_LEN);
    } else {
        // For other roles the OS sees the header as the station sent it.
        std::memcpy(header, kept, DOT11_HEADER_LENGTH);
    }
}

// Stations of a soft access point reach each other through it; a group owner's firmware relays
// within its group itself.
bool RelaysBetweenStations(PMP_PORT port)
{
    // Answering false skips the whole bridge step, including the header rewrite for the OS, so
    // these frames go up with the header as received.
    if (port->PortType == WFD_GO) {
        return false;
    }
    return port->OpMode == PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_GO || port->OpMode == PORT_OP_MODE_AP;
}

// Handles a frame already reduced to the 24-byte header. Fragments, EAPOL for the driver, relayed
// frames and frames for the OS leave by different exits; TRUE at any of them means the record is
// no longer the caller's.
BOOLEAN ProcStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex, UCHAR tid,
                 const CHAR* rssi, AP_RX_GENERATION gen)
{
    static constexpr PCSTR kName = "ApDataRxDataPktProc";
    const ApRxFamily& family = kFamilies[gen];
    if (port == nullptr || record == nullptr || record->Frame == nullptr || record->FrameLength < DOT11_HEADER_LENGTH) {
        return Refuse(port, record, kName, "no frame");
    }
    PUCHAR frame = record->Frame;
    const ULONG length = record->FrameLength;
    // Looked up afresh because this step can also be entered through its exported function,
    // without the data step before it.
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, frame + 10);
    if (entry == nullptr) {
        return Refuse(port, record, kName, "transmitter unknown");
    }
    const UCHAR number = static_cast<UCHAR>(frame[22] & 0x0F);
    const BOOLEAN more = static_cast<BOOLEAN>((frame[1] & DOT11_FC1_MORE_FRAGMENTS) != 0);
    // 1. A later fragment joins its frame.
    if (number != 0) {
        // Tested before the EAPOL check because a later fragment starts in the middle of the
        // payload and has no LLC header to compare.
        return Fragment(adapter, port, record, entry, tid, gen);
    }
    // 2. EAPOL while the driver runs the key exchange (the driver-authenticator word its own group
    // owner sets for a station that joined with a key) or WPS.
    if (ApRecvHasEapolLlc(frame, length) &&
        (ReadOnce(adapter->Ap.DriverAuthenticator) != 0 || port->Ap.ProvisioningState >= AP_PROVISIONING_WPS)) {
        const UCHAR r0 = rssi != nullptr ? static_cast<UCHAR>(rssi[0]) : 0;
        const UCHAR r1 = rssi != nullptr ? static_cast<UCHAR>(rssi[1]) : 0;
        (void)MlmeEnqueueForRecv(adapter, port, wlanIndex, r0, r1, 0, length, frame);
        // The frame goes to the management queue in place of the OS, and the record is freed at
        // once, so the queue must not depend on it.
        RxDmaqFree(adapter, record);
        return TRUE;
    }
    // 3. A first fragment starts a frame.
    if (more) {
        return Fragment(adapter, port, record, entry, tid, gen);
    }
    // 4. An unfragmented frame: relayed, and (or only) passed up.
    if (RelaysBetweenStations(port) && ApDataBridgeToWdsAndWirelessSta(adapter, port, record, tid)) {
        // The frame was meant for another station alone; nothing goes to the OS, so the record
        // ends here.
        RxDmaqFree(adapter, record);
        return TRUE;
    }
    RXD_FIELDS f = {};
    (void)RxdGetFields(adapter, record, &f);
    const BOOLEAN qosNull = static_cast<BOOLEAN>((frame[0] & 0xF0) == 0xC0);
    BOOLEAN taken;
    if ((gen == AP_RX_OLDER && f.NotAggregate) || qosNull) {
        (void)NdisCommonReportEthFrameToLLC(adapter, port, record, tid, 1, 0);
        taken = TRUE;
    } else {
        KIRQL irql;
        // The lock covers the whole reordering call, so frames of one port cannot change its
        // reordering state at the same time; the progress flag is set and cleared inside it.
        KeAcquireSpinLock(&port->Ba.ReorderLock, &irql);
        adapter->ReorderInProgress = 1;
        taken = family.reorder(adapter, port, record, tid);
        adapter->ReorderInProgress = 0;
        KeReleaseSpinLock(&port->Ba.ReorderLock, irql);
    }
    if (gen != AP_RX_OLDER) {
        Qz3501ClearRxFrag(adapter, TRUE, 0);
    }
    // TRUE leaves the record with the reordering code, which may keep it until missing frames
    // arrive. FALSE counts the drop and lets the entry free it.
    return taken ? TRUE : Refuse(port, record, kName, "not taken by the reordering");
}

}  // namespace

// The three entries differ only in the generation they pass. The caller gives up the record with
// the call, except when the adapter is null.
VOID ApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    CommonRxPacket(adapter, port, record, rssi, AP_RX_OLDER);
}

VOID Qz3501ApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    CommonRxPacket(adapter, port, record, rssi, AP_RX_SECOND);
}

VOID Arvel3xApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    CommonRxPacket(adapter, port, record, rssi, AP_RX_THIRD);
}

// The control and management steps are the same for every generation.
BOOLEAN ApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    // A failed check answers FALSE without freeing, so the record stays with the caller as for any
    // other untaken frame.
    return adapter != nullptr && port != nullptr && record != nullptr && record->Frame != nullptr &&
                   record->FrameLength >= 2
               ? CtrlStep(adapter, port, record)
               : FALSE;
}
BOOLEAN Qz3501ApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    return ApDataRxCtrlPkt(adapter, port, record);
}
BOOLEAN Arvel3xApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    return ApDataRxCtrlPkt(adapter, port, record);
}

BOOLEAN ApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    // Needs a full header, unlike the control step, which does its own length tests for each frame
    // kind.
    return adapter != nullptr && port != nullptr && record != nullptr && record->Frame != nullptr &&
                   record->FrameLength >= DOT11_HEADER_LENGTH
               ? MgmtStep(adapter, port, record, rssi)
               : FALSE;
}
BOOLEAN Qz3501ApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return ApDataRxMgntPkt(adapter, port, record, rssi);
}
BOOLEAN Arvel3xApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return ApDataRxMgntPkt(adapter, port, record, rssi);
}

BOOLEAN ApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    // The header length is left to the data step, so that a frame that is too short is counted as
    // a receive failure there.
    return adapter != nullptr && port != nullptr && record != nullptr && record->Frame != nullptr
               ? DataStep(adapter, port, record, rssi, AP_RX_OLDER)
               : FALSE;
}
BOOLEAN Qz3501ApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return adapter != nullptr && port != nullptr && record != nullptr && record->Frame != nullptr
               ? DataStep(adapter, port, record, rssi, AP_RX_SECOND)
               : FALSE;
}
BOOLEAN Arvel3xApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return adapter != nullptr && port != nullptr && record != nullptr && record->Frame != nullptr
               ? DataStep(adapter, port, record, rssi, AP_RX_THIRD)
               : FALSE;
}

BOOLEAN ApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex, UCHAR tid,
                            const CHAR* rssi)
{
    // Only the adapter is tested here; the processing step checks the port, the record and the
    // length itself.
    return adapter != nullptr ? ProcStep(adapter, port, record, wlanIndex, tid, rssi, AP_RX_OLDER) : FALSE;
}
BOOLEAN Qz3501ApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex,
                                  UCHAR tid, const CHAR* rssi)
{
    return adapter != nullptr ? ProcStep(adapter, port, record, wlanIndex, tid, rssi, AP_RX_SECOND) : FALSE;
}
BOOLEAN Arvel3xApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex,
                                   UCHAR tid, const CHAR* rssi)
{
    return adapter != nullptr ? ProcStep(adapter, port, record, wlanIndex, tid, rssi, AP_RX_THIRD) : FALSE;
}

// Answers TRUE when the frame must be dropped, and in most of those cases also starts the reply
// that tells the station its state is gone.
BOOLEAN ApDataCheckClass2Class3Error(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const UCHAR* frame)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr) {
        // Missing arguments count as an error, so the frame is dropped rather than let through.
        return TRUE;
    }
    const UCHAR* transmitter = frame + 10;
    if (wlanIndex >= MAC_TABLE_POOL_SIZE) {
        // An index outside the table means the chip knows no such station. A WFD_GO port drops the
        // frame without starting an action.
        if (port->PortType != WFD_GO) {
            ApAuthClass2ErrorAction(adapter, port, transmitter);
        }
        return TRUE;
    }
    PMAC_TABLE_ENTRY entry = StationOf(port, wlanIndex, transmitter);
    if (entry == nullptr) {
        ApAuthClass2ErrorAction(adapter, port, transmitter);
        return TRUE;
    }
    // Only an associated station passes. State 1 leads to the class 3 action, and any other state
    // is treated like a station that is not authenticated.
    switch (entry->AssocState) {
    case MAC_ENTRY_ASSOCIATED:
        return FALSE;
    case 1:
        ApAssocClass3ErrorAction(adapter, port, transmitter);
        return TRUE;
    default:
        ApAuthClass2ErrorAction(adapter, port, transmitter);
        return TRUE;
    }
}

// Decides between relay, delivery to the OS, or both. FALSE means the frame still has to go up and
// its header has been rewritten in place for that; TRUE means the caller is done with it. FALSE is
// also the answer to bad input, then with no rewrite.
BOOLEAN ApDataBridgeToWdsAndWirelessSta(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid)
{
    if (adapter == nullptr || port == nullptr || record == nullptr || record->Frame == nullptr ||
        record->FrameLength < DOT11_HEADER_LENGTH) {
        return FALSE;
    }
    PUCHAR header = record->Frame;
    // The addresses are read from this copy because the header is overwritten below; address 2 is
    // replaced by the BSSID before the sender is written to address 3.
    UCHAR kept[DOT11_HEADER_LENGTH];
    std::memcpy(kept, header, DOT11_HEADER_LENGTH);
    const UCHAR* da = kept + 16;
    const UCHAR* sa = kept + 10;
    bool relay = false;
    bool toOs = true;
    if (!MacAddrEqual(da, port->MacAddress)) {
        ULONG state = 0;
        PMAC_TABLE_ENTRY peer = APTxGetPeerEntry(adapter, port, da, &state, nullptr, nullptr, nullptr);
        // Group frames go both ways, to the stations and to the OS. A unicast frame for an
        // associated station is relayed only, and one for an unknown address goes only to the OS.
        if (ApRecvIsGroup(da)) {
            relay = true;
        } else if (peer != nullptr && state == MAC_ENTRY_ASSOCIATED) {
            relay = true;
            toOs = false;
        }
    }
    // With the block set, a station-to-station frame is not sent, and as toOs is already false it
    // is dropped. Group frames still reach the OS.
    if (relay && port->P2pIntraBssBlock == 0) {
        // Turns the direction around and clears bits that belong to the sender, such as retry and
        // power management: 0x41 becomes 0x42.
        header[1] = static_cast<UCHAR>((header[1] & (DOT11_FC1_MORE_FRAGMENTS | DOT11_FC1_PROTECTED)) | kFromDs);
        std::memcpy(header + 4, da, MAC_ADDR_LEN);
        std::memcpy(header + 10, port->Bssid, MAC_ADDR_LEN);
        std::memcpy(header + 16, sa, MAC_ADDR_LEN);
        Relay(adapter, port, header, record->FrameLength, tid);
        // The header must be as received again before the rewrite for the OS, which changes single
        // bits and addresses and keeps the rest.
        std::memcpy(header, kept, DOT11_HEADER_LENGTH);
    }
    if (!toOs) {
        return TRUE;
    }
    RewriteForOs(adapter, port, header, kept);
    return FALSE;
}

VOID ApDataHandleRxPsPoll(PMP_ADAPTER adapter, const UCHAR* address, USHORT aid, UCHAR flag)
{
    UNREFERENCED_PARAMETER(flag);
    // The bound also makes the cast of the id to UCHAR below safe for the table lookup.
    if (adapter == nullptr || address == nullptr || aid >= MAC_TABLE_POOL_SIZE) {
        return;
    }
    // The association id is the station's WLAN index: the port that holds that station answers.
    for (PMP_PORT port : adapter->PortList) {
        // The address is compared along with the id, so a poll with another station's id releases
        // nothing.
        PMAC_TABLE_ENTRY entry = port != nullptr ? StationOf(port, static_cast<UCHAR>(aid), address) : nullptr;
        if (entry != nullptr) {
            const ULONG sent = APReleasePsFrames(adapter, port, entry, 1);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "PS-Poll of station %u: %u frame(s) sent", static_cast<unsigned>(aid),
                     static_cast<unsigned>(sent));
            // The search stops at the first port that holds the station, so frames are released
            // once per poll.
            return;
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "PS-Poll of association id %u: no such station", static_cast<unsigned>(aid));
}
