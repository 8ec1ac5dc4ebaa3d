// The NetAdapterCx hard transmits.
#include "platform/wificx/wificxtx.h"

#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlmeinfo_recv.h"
#include "Common/p2p/p2p.h"
#include "hal/common/hal_desc.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/txqueue.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kEventSendEapol = 0x4002040E;
constexpr ULONG kApMinLength = 25;
constexpr ULONG kApMaxLength = 2346;
constexpr ULONG kHtControlBit = 0x1000;  // the peer takes the HT control field (Order bit)
constexpr ULONG kNoQosForSpecialBit = 0x2000;
// Peer PHY types whose frames do not ring the data ring's doorbell one by one (HT, VHT, HE, EHT).
constexpr UCHAR kDeferDoorbellModes = MAC_ENTRY_PHY_HT | MAC_ENTRY_PHY_VHT | MAC_ENTRY_PHY_HE | MAC_ENTRY_PHY_EHT;
constexpr ULONG kQosStationBit = 0x0001;
constexpr USHORT kExemptionNone = 0;
constexpr USHORT kExemptionAlways = 1;
constexpr USHORT kExemptionNoKey = 2;

// The first fragment's length: the header copy needs the whole 24 bytes of it.
ULONG FirstFragmentLength(PTX_DMAQ_DESC record)
{
    auto* q = static_cast<PQZCX_TXQUEUE>(record->TxQueueContext);
    auto* side = static_cast<PTX_PACKET_SIDE_INFO>(record->SideInfo);
    if (q != nullptr && side != nullptr && q->ScatterVa != nullptr && q->ScatterEntryCount != 0) {
        const ULONG first = side->FirstFragmentIndex;
        return q->ScatterVa[first < q->ScatterEntryCount ? first : first % q->ScatterEntryCount].Length;
    }
    return record->FirstBufferData != nullptr ? record->FirstBufferLength : record->FrameLength;
}

UCHAR SecurityHeaderLength(ULONG cipher)
{
    switch (cipher) {
    case 1:
    case 2:
        return 8;
    case 3:
        return 20;
    case 4:
        return 16;
    case 13:
        return 12;
    default:
        return 0;
    }
}

BOOLEAN IsWepSuite(ULONG suite)
{
    return static_cast<BOOLEAN>(suite == DOT11_CIPHER_ALGO_WEP40 || suite == DOT11_CIPHER_ALGO_WEP104 || suite == DOT11_CIPHER_ALGO_WEP);
}

// A fixed rate below HT: port 0's fixed rate is on (the private fixed-rate request) and its PHY word
// is in a mode below HT (0 CCK, 1 OFDM). Such a rate allows no aggregation.
BOOLEAN FixedLegacyRate(PMP_ADAPTER adapter)
{
    constexpr ULONG kPhyModeHt = 2;
    PMP_PORT fixed = TxdFixedRatePort(adapter);
    return static_cast<BOOLEAN>(fixed != nullptr && READ_PHY_CFG_MODE(adapter, &fixed->FixedRatePhyCfg) < kPhyModeHt);
}

NTSTATUS NotSent(PCSTR path, PCSTR why, NTSTATUS status = STATUS_UNSUCCESSFUL)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "%s: frame not sent: %s", path, why);
    return status;
}

// The exemption action of the packet: from the send context of a buffer-list packet; a NetAdapterCx
// packet carries none (the queue's exemption extension is not read).
USHORT ExemptionOf(PTX_DMAQ_DESC record)
{
    if (record->SendContext == nullptr) {
        return kExemptionNone;
    }
    return *static_cast<const USHORT*>(record->SendContext);
}

// Copies the OS header behind the descriptor area and makes it the record's frame; with a QoS header
// the QoS control field (TID, acknowledgement policy) and 2 bytes of padding follow it. The frame
// control bytes are computed from the OS's and stored once; the first is returned (the frame's type
// and subtype as the descriptor gives them).
UCHAR CopyHeader(PTX_DMAQ_DESC record, const UCHAR* source, BOOLEAN qos, UCHAR tid, UCHAR noAck, BOOLEAN order,
                 BOOLEAN protect)
{
    PUCHAR copy = record->BufferVa + TX_DMAQ_HEADER_COPY_OFFSET;
    UCHAR fc0 = source[0];
    UCHAR fc1 = source[1];
    // The OS header and the record's buffer never overlap: a plain copy of the fixed 24 bytes.
    std::memcpy(copy, source, DOT11_HEADER_LENGTH);
    record->Frame = copy;
    record->BytesUsed = TX_DMAQ_HEADER_COPY_OFFSET + DOT11_HEADER_LENGTH;
    if (qos) {
        fc0 = static_cast<UCHAR>((fc0 & 0x8F) | 0x80);
        // The QoS control field and the padding: TID, acknowledgement policy, then three zero bytes,
        // one little-endian word.
        TxdSetWord(copy + DOT11_HEADER_LENGTH, 0, static_cast<ULONG>((tid & 0x0F) | ((noAck & 0x03) << 5)));
        record->BytesUsed += 4;
        record->FrameLength += 4;
        record->QosInserted = 1;
    } else {
        fc0 = static_cast<UCHAR>(fc0 & 0x0F);
    }
    fc1 = static_cast<UCHAR>(order ? fc1 | DOT11_FC1_ORDER : fc1);
    fc1 = static_cast<UCHAR>(protect ? fc1 | DOT11_FC1_PROTECTED : fc1 & ~DOT11_FC1_PROTECTED);
    copy[0] = fc0;
    copy[1] = fc1;
    return fc0;
}

// The header fields of the frame information that follow the QoS header.
void SetHeaderFields(PTX_FRAME_INFO info)
{
    if (info->QosHeaderWanted) {
        info->HeaderLength = DOT11_HEADER_LENGTH + 2;
        info->HeaderPadding = 2;
    }
}

// The fields of the frame information the station hard transmit sets frame by frame, packed in two
// words as they are decided (every other field is the advance's, from its decisions): two frames of
// one advance with the same words have the same frame information but for their length. The words
// are built from the values themselves, not read back from the frame information just written (a
// read wider than the byte stores before it waits for them), and the fields lie at bit offsets that
// are not whole bytes, so that the compiler reads each one on its own. The fields that follow from
// these or from the advance are not packed: the queue, the TID and the kick rule are the advance's
// (its frames leave one queue), the header length and padding follow the QoS header, the security
// header length the protection, the group key the acknowledgement, the EAPOL mark the EtherType and
// the key state the suite (WEP) or the advance. The flags are 0 or 1 each.
struct FrameKey {
    ULONG64 Word[2];
};
FrameKey KeyOf(ULONG suite, USHORT etherType, USHORT portControl, UCHAR checkResult0, UCHAR checkResult1,
               UCHAR packetId, UCHAR keyIndex, UCHAR protection, UCHAR fc0, UCHAR special, UCHAR icmpEcho,
               UCHAR aggregation, UCHAR blockAck, UCHAR ack, UCHAR qos)
{
    FrameKey k;
    k.Word[0] = static_cast<ULONG64>(suite) | (static_cast<ULONG64>(etherType) << 32) |
                (static_cast<ULONG64>(portControl) << 48);
    k.Word[1] = static_cast<ULONG64>(special) | (static_cast<ULONG64>(icmpEcho) << 1) |
                (static_cast<ULONG64>(aggregation) << 2) | (static_cast<ULONG64>(blockAck) << 3) |
                (static_cast<ULONG64>(ack) << 4) | (static_cast<ULONG64>(qos) << 5) |
                (static_cast<ULONG64>(checkResult0) << 6) | (static_cast<ULONG64>(checkResult1) << 14) |
                (static_cast<ULONG64>(packetId) << 22) | (static_cast<ULONG64>(keyIndex) << 30) |
                (static_cast<ULONG64>(protection) << 38) | (static_cast<ULONG64>(fc0 >> 2) << 46);
    return k;
}

// Descriptor, sequence counter and the ring, for a frame whose header copy is in place: the end of
// the access-point hard transmit.
NTSTATUS Submit(PMP_ADAPTER adapter, PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, PTX_FRAME_INFO info,
                PMAC_TABLE_ENTRY entry, ULONG ring, BOOLEAN kick)
{
    const PUCHAR header = record->Frame;
    info->FrameType = static_cast<USHORT>((header[0] >> 2) & 0x3);
    info->FrameSubtype = static_cast<USHORT>(header[0] >> 4);
    info->Length = static_cast<USHORT>(record->FrameLength);
    record->FrameLength += TX_DMAQ_HEADER_COPY_OFFSET;
    // The OS's queue advance and the dequeue of the software queues both end here, on their own
    // threads, for the same port and station: the port's last PHY word is stored whole, and the
    // station's sequence counter goes up in one atomic step, so that no number is handed out twice.
    WriteOnce(record->Port->Xmit.LastPhyWord, ReadOnce(entry->PhyCfgData));  // link-up rewrites it meanwhile
    XmitWriteTxD(adapter, record->BufferVa, info);
    if ((header[1] & 0x03) != 0) {
        const UCHAR tid = static_cast<UCHAR>(info->Tid % MAC_ENTRY_TID_COUNT);
        (void)AdvanceOnce(entry->TxSeq[tid], 0x0FFF);
    }
    return N6PciTxSendPkt(hif, record, ring, kick);
}

// Steps 1-3 and what the later steps read of the port, the receiver and the adapter, for the frames
// of one advance on `port`; FALSE when the receiver has no station entry (nothing is kept then, and
// the next frame looks again).
BOOLEAN TakeDecisions(PMP_ADAPTER adapter, PMP_PORT port, PTX_STA_DECISIONS d)
{
    // 1-2. The receiver's entry and the link's key state. With the adapter's operation mode ("OpMode")
    // 3 a further station-like port runs as a Wi-Fi Direct client and sends to its group owner's entry.
    const BOOLEAN clientOfGroup = static_cast<BOOLEAN>(
        port->Active != 0 && (port->PortType == WFD_CLIENT ||
                              (port->PortNumber != 0 && (port->PortType == EXTSTA || port->PortType == EXTAP) &&
                               port->State == 1 && adapter->OpMode == ADAPTER_OP_MODE_GO)));
    const UCHAR wlanIndex =
        clientOfGroup ? P2pFindClientWcid(adapter, port) : MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_PEER);
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (entry == nullptr) {
        d->Port = nullptr;
        return FALSE;
    }
    const UCHAR groupIndex = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
    const PORT_XMIT_BLOCK& px = port->Xmit;
    d->Port = port;
    d->Entry = entry;
    d->ClientOfGroup = clientOfGroup;
    d->WlanIndex = wlanIndex;
    d->GroupIndex = groupIndex;
    d->KeyState = clientOfGroup ? static_cast<UCHAR>(entry->KeyState) : ReadOnce(adapter->StaKeyState);
    // 3. Frame information (the queue and the TID are the record's).
    TX_FRAME_INFO& info = d->Info;
    std::memset(&info, 0, sizeof(info));
    info.Port = port;
    info.FwQueue = 0;
    info.HeaderLength = DOT11_HEADER_LENGTH;
    info.BssIndex = port->BssIndex;
    info.OwnMacIndex = port->OwnMacIndex;
    info.Ack = 1;
    info.AggregationAllowed = 1;
    info.WlanIndex = wlanIndex;
    info.WfdPort = static_cast<UCHAR>(port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT ? 1 : 0);
    info.GroupAddressed = static_cast<UCHAR>(wlanIndex == groupIndex);
    info.KeyIndex = 0xFF;
    // 8. The block-ack rate rule: the port's bandwidth code and the station's MCS.
    const UCHAR bandwidth = ReadOnce(port->Channel.Bandwidth);  // a beacon or a width change may move it
    const ULONG mcs = READ_PHY_CFG_MCS(adapter, &entry->PhyCfgData);
    d->BaSetUpRate =
        static_cast<UCHAR>((bandwidth == BW_40 && mcs != 0) || (bandwidth == BW_20 && mcs > 1) || bandwidth == BW_80);
    d->BaTearRate = static_cast<UCHAR>((bandwidth == BW_40 && mcs == 0) || (bandwidth == BW_20 && mcs < 2));
    // 10. The port fully up.
    d->Ready = static_cast<UCHAR>(px.Ready[0] != 0 && px.Ready[1] != 0 && px.Ready[2] != 0);
    // 11. QoS.
    const ULONG flags = entry->HtFlags;
    // The port's WMM flag is the one the join sets from "WMMCapable" (and clears for a peer without WMM).
    d->Qos = static_cast<UCHAR>((ReadOnce(px.LinkFlags) & PORT_LINK_FLAG_EDCA) != 0 && ReadOnce(port->WmmInUse) != 0);
    d->HtControl = static_cast<UCHAR>((flags & kHtControlBit) != 0);
    d->QosRestrictive = static_cast<UCHAR>(
        ((flags & (kHtControlBit | kNoQosForSpecialBit)) == (kHtControlBit | kNoQosForSpecialBit)) ||
        ((flags & kNoQosForSpecialBit) != 0 && READ_PHY_CFG_MODE(adapter, &entry->PhyCfgData) > 1));
    // 19. The peer's transmit mode is its PHY type set as the join found it: an HT, VHT, HE or EHT
    // peer (bits 4-7) aggregates, and its frames wait for the last of the advance to ring the doorbell.
    d->Kick = static_cast<UCHAR>((entry->PhyModeFlags & kDeferDoorbellModes) == 0 ? 1 : 0);
    // The receiver's PHY word as the port's last one, once for the advance's frames.
    WriteOnce(port->Xmit.LastPhyWord, ReadOnce(entry->PhyCfgData));
    d->DescriptorValid = 0;
    return TRUE;
}

}  // namespace

NTSTATUS QZCxHifPciXmitHardTransmit(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring)
{
    return QZCxHifPciXmitHardTransmitBatched(hif, record, ring, nullptr, nullptr);
}

NTSTATUS QZCxHifPciXmitHardTransmitBatched(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring, PTX_SUBMIT_BATCH batch,
                                           PTX_STA_DECISIONS decisions)
{
    static constexpr PCSTR kStationEntryName = "QZCxHifPciXmitHardTransmit";  // the OS's entry, batched or not
    PMP_ADAPTER adapter = hif != nullptr ? hif->Adapter : nullptr;
    PMP_PORT port = record != nullptr ? record->Port : nullptr;
    if (adapter == nullptr || port == nullptr || record->Frame == nullptr || record->BufferVa == nullptr) {
        return NotSent(kStationEntryName, "no port or frame");
    }
    // An advance's packet has its first buffer from its first scatter entry already.
    if ((decisions != nullptr ? record->FirstBufferLength : FirstFragmentLength(record)) < DOT11_HEADER_LENGTH) {
        return NotSent(kStationEntryName, "first fragment shorter than the 802.11 header");
    }
    // 1-3. Taken with the advance's first frame (a frame sent alone takes its own).
    TX_STA_DECISIONS single;
    PTX_STA_DECISIONS d = decisions;
    if (d == nullptr) {
        d = &single;
        TxStaDecisionsReset(d);
    }
    if (d->Port != port && !TakeDecisions(adapter, port, d)) {
        return NotSent(kStationEntryName, "no station entry for the receiver");
    }
    // The frame information's per-frame fields are decided into locals, starting from step 3's
    // values; the whole information is put together only when the descriptor writer needs it.
    const PORT_XMIT_BLOCK& px = port->Xmit;
    PMAC_TABLE_ENTRY entry = d->Entry;
    const UCHAR wlanIndex = d->WlanIndex;
    UCHAR keyState = d->KeyState;
    const PUCHAR os = record->Frame;
    const BOOLEAN toDs = static_cast<BOOLEAN>((os[1] & 0x01) != 0);
    const BOOLEAN group = static_cast<BOOLEAN>(((toDs ? os[16] : os[4]) & 0x01) != 0);
    const BOOLEAN fourAddress = static_cast<BOOLEAN>((os[1] & 0x03) == 0x03);
    // 4-7. Frame checks (the DHCP and ARP check and, for a frame that is neither DHCP, ARP nor
    // EAPOL, the ICMP echo tag, over one view of the frame). An advance's packet has its first
    // piece in the record (its first scatter entry).
    TX_FRAME_CHECKS checks;
    BOOLEAN dhcpOrArp = decisions != nullptr ? N6XmitCheckDataFrame(adapter, record, &checks, record->FirstBufferData,
                                                                    record->FirstBufferLength)
                                             : N6XmitCheckDataFrame(adapter, record, &checks);
    const USHORT etherType = checks.EtherType;
    const UCHAR icmpEcho = checks.IcmpEcho;
    UCHAR packetId = checks.PacketId;
    UCHAR specialFrame = 0;
    if (dhcpOrArp && group) {
        specialFrame = 1;
        packetId = GetNextSeqNum(adapter, SEQ_NUM_CLASS_TX_DONE, TRUE);
    }
    if (adapter->Xmit.RtpMonitorPort != 0 && d->Info.WfdPort) {
        N6XmitCheckRTPFrame(adapter, record);
    }
    if (checks.EapolStart != 0 && adapter->RegistryBlock.BlockEAPStart == 1) {
        return NotSent(kStationEntryName, "EAPOL-Start held back");
    }
    BOOLEAN eapol = FALSE;
    if (etherType == ETHERTYPE_EAPOL) {
        eapol = TRUE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "%s: EAPOL frame of %u bytes", kStationEntryName, static_cast<unsigned>(record->FrameLength));
        (void)WriteSystemEventLog(adapter, kEventSendEapol, 0, nullptr, 0);
        if (adapter->RegistryBlock.fgCertSCV == 1 || adapter->RegistryBlock.BlockEAPStart == 1) {
            (void)N6XmitCheckEAPFrame(adapter, record, nullptr);
        }
    } else if (etherType == ETHERTYPE_ARP) {
        dhcpOrArp = TRUE;
    }
    UCHAR aggregation = 1;  // step 3
    if (eapol || dhcpOrArp) {
        aggregation = 0;
    }
    if (icmpEcho) {
        aggregation = 0;
        if (adapter->RegistryBlock.PingEnhance != 0 && port->PortType == EXTSTA && adapter->Xmit.PowerConsumptionPeriod == 0) {
            (void)MlmePowerConsumptionCtrl(adapter, port);
            d->DescriptorValid = 0;  // the power state the descriptor writer reads may have changed
        }
    }
    // 8. Block ack of the TID.
    const UCHAR tid = static_cast<UCHAR>(record->UserPriority & 0x07);
    const USHORT bit = static_cast<USHORT>(1u << tid);
    const BOOLEAN blockAckTraffic = static_cast<BOOLEAN>(!group || (ReadOnce(px.LinkFlags) & PORT_LINK_FLAG_BIT0) != 0);
    UCHAR blockAck = 0;
    if ((ReadOnce(entry->BaOriginatorSetupBitmap) & bit) != 0 && aggregation && blockAckTraffic) {
        if (d->BaSetUpRate) {
            ClearBitsOnce(entry->BaOriginatorSetupBitmap, bit);
            const UCHAR slot = ReadOnce(entry->BaOriginatorSlot[tid]);
            if (slot != 0 && slot < BA_TABLE_SLOTS) {
                WriteOnce(port->Ba.Originator[slot].State, BA_ORI_SETUP_STARTED);
            }
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "%s: block-ack set-up of TID %u starts", kStationEntryName, static_cast<unsigned>(tid));
        }
    } else if ((ReadOnce(entry->BaOriginatorBitmap2) & bit) != 0 && aggregation && blockAckTraffic) {
        if (d->BaTearRate) {
            BATableTearORIEntry(adapter, port, 0, wlanIndex, 0, 1);
            d->DescriptorValid = 0;  // the station's aggregation state the descriptor writer reads changed
        } else {
            blockAck = 1;
        }
    }
    // 9. Acknowledgement and the cipher suite (the record's category is one of the port's five).
    const UCHAR category = record->AccessCategory;
    const UCHAR ac = static_cast<UCHAR>(category < PORT_TX_ACS ? category : category % PORT_TX_ACS);
    port->Xmit.NoAck[ac] = 0;
    UCHAR ack;
    ULONG suite;
    UCHAR groupKey = 0;
    if (blockAck || (!group && !fourAddress)) {
        ack = 1;
        suite = px.PairwiseSuite;
    } else {
        ack = 0;
        suite = px.GroupSuite;
        groupKey = 1;
        ++adapter->Xmit.GroupFrames;
    }
    // 10. Power save and a fixed legacy rate.
    if ((!d->Ready || eapol) && ReadOnce(adapter->Mlme.Periodic.PsmBit) == 1) {
        (void)MlmeSetPsmBit(adapter, 0);
        d->DescriptorValid = 0;
    }
    if (FixedLegacyRate(adapter)) {
        aggregation = 0;
    }
    // 11. QoS.
    BOOLEAN order = FALSE;
    UCHAR qos = 0;
    if (d->Qos) {
        qos = 1;
        if (d->HtControl && aggregation && !dhcpOrArp && !eapol) {
            order = TRUE;
        }
        if (d->QosRestrictive && (dhcpOrArp || eapol || (adapter->RegistryBlock.IcmpFixRate != 0 && icmpEcho))) {
            qos = 0;
        }
    }
    // 12. The key.
    UCHAR keyIndex = 0xFF;  // step 3: none
    if (eapol) {
        if (port->PortKeyCipher[0] != 0 && px.KeyValid[0] != 0 && ReadOnce(adapter->StaKeyState) == 1) {
            keyIndex = 0;
        }
    } else {
        // The suite decides once: WEP takes the default key, TKIP, CCMP and GCMP-256 the pairwise one.
        switch (suite) {
        case DOT11_CIPHER_ALGO_WEP40:
        case DOT11_CIPHER_ALGO_WEP104:
        case DOT11_CIPHER_ALGO_WEP:
            keyIndex = px.DefaultKeyIndex;
            keyState = 1;
            break;
        case DOT11_CIPHER_ALGO_TKIP:
        case DOT11_CIPHER_ALGO_CCMP:
        case WDI_CIPHER_ALGO_GCMP_256:
            keyIndex = (!group && px.KeyValid[0] != 0) ? 0 : px.DefaultKeyIndex;
            break;
        default:
            break;
        }
    }
    const BOOLEAN keyValid = static_cast<BOOLEAN>(keyIndex < PORT_TX_KEYS && px.KeyValid[keyIndex] != 0);
    // 13. The protection bit. A connection the OS made in host FIPS mode (the connect and roam tasks
    // keep the flag) has its data frames protected by the host: the bit stays as the OS's frame has it,
    // as it does on a port without a cipher setting.
    BOOLEAN protect = static_cast<BOOLEAN>((os[1] & DOT11_FC1_PROTECTED) != 0);
    USHORT portControl = 0;
    if (port->CipherSetting != 0 && port->ConnectConfig.HostFips == 0) {
        const USHORT exemption = ExemptionOf(record);
        portControl = exemption;
        switch (exemption) {
        case kExemptionAlways:
            protect = FALSE;
            break;
        case kExemptionNoKey:
            protect = static_cast<BOOLEAN>(keyIndex != 0xFF && keyValid &&
                                           MlmeInfoFindKeyMappingKey(adapter, port, os + 4) == 1);
            if (eapol && port->PortType == WFD_CLIENT) {
                protect = FALSE;
            }
            break;
        default:
            protect = TRUE;
            break;
        }
        if (keyState != 1) {
            protect = FALSE;
        } else if ((port->CipherSetting == DOT11_CIPHER_ALGO_TKIP || port->CipherSetting == DOT11_CIPHER_ALGO_CCMP) &&
                   exemption != kExemptionAlways) {
            protect = TRUE;
        }
        if (protect && !keyValid) {
            if (!group && record->DataClass == 1) {
                return NotSent(kStationEntryName, "protected unicast frame without a valid key");
            }
            protect = FALSE;
        }
        // A pairwise EAPOL-Key frame is protected as the access point's last EAPOL frame was: the
        // handshake that brings the keys runs in the clear, one under an installed key (a rekey) does not.
        if (eapol && record->PairwiseEapolKey != 0 && ReadOnce(port->EapolProtected) == 0) {
            protect = FALSE;
        }
    }
    // 14.
    const UCHAR protection = static_cast<UCHAR>(protect && keyValid ? port->PortKeyCipher[keyIndex] : 0);
    // 15. Ring space.
    // In a batch that holds a reserved slot on the ring the answer is known without the call.
    const NTSTATUS room = batch != nullptr ? (batch->Ring == ring && batch->Reserved != 0
                                                  ? STATUS_SUCCESS
                                                  : N6PciTxBatchFreeDescriptorRequest(batch, ring))
                                           : NdisCommonHifFreeDescriptorRequest(adapter, static_cast<UCHAR>(ring), 1);
    if (!NT_SUCCESS(room)) {
        return NotSent(kStationEntryName, "ring full", STATUS_INSUFFICIENT_RESOURCES);
    }
    // 16. Header copy, with the acknowledgement policy step 9 set for the category (0).
    const UCHAR fc0 = CopyHeader(record, os, qos, record->UserPriority, 0, order, protect);
    const BOOLEAN kick = static_cast<BOOLEAN>(d->Kick || specialFrame || icmpEcho || eapol);
    // 17. The descriptor: the advance's last one with this frame's length when the frame information
    // is that frame's but for its length (the writer's result depends on nothing else that changes
    // within an advance), else the writer's.
    const USHORT length = static_cast<USHORT>(record->FrameLength);
    record->FrameLength += TX_DMAQ_HEADER_COPY_OFFSET;
    WriteOnce(adapter->Xmit.TxBytes, adapter->Xmit.TxBytes + record->FrameLength);  // the 1 s work reads it
    (void)InterlockedExchangeAdd64(&port->TrafficTxBytes, record->FrameLength);  // the 1 s work reads it
    WriteOnce(adapter->Xmit.TxPackets, adapter->Xmit.TxPackets + 1);
    if (decisions == nullptr) {
        WriteOnce(port->Xmit.LastPhyWord, ReadOnce(entry->PhyCfgData));  // an advance's frames: taken with its decisions
    }
    const FrameKey key = KeyOf(suite, etherType, portControl, checks.GroupKey, checks.Special, packetId, keyIndex,
                               protection, fc0, specialFrame, icmpEcho, aggregation, blockAck, ack, qos);
    const PUCHAR descriptor = record->BufferVa;
    if (decisions != nullptr && d->DescriptorValid != 0 && key.Word[0] == d->DescriptorKey[0] &&
        key.Word[1] == d->DescriptorKey[1]) {
        // The kept image with this frame's length in its first word (stored word by word from
        // where it is kept: no copy of it is built first).
        const TXD_IMAGE& kept = d->Descriptor;
        TXD_IMAGE first = {};
        first.Word[TXD_LENGTH_WORD] = kept.Word[TXD_LENGTH_WORD];
        TxdSetLength(&first, length);
        for (ULONG k = 0; k < TXD_SIZE / 4; ++k) {
            TxdSetWord(descriptor, k, k == TXD_LENGTH_WORD ? first.Word[TXD_LENGTH_WORD] : kept.Word[k]);
        }
    } else {
        TX_FRAME_INFO info;
        std::memcpy(&info, &d->Info, sizeof(info));
        info.Queue = record->AccessCategory;
        info.Tid = record->UserPriority;
        info.EtherType = etherType;
        info.FrameCheckResults[0] = checks.GroupKey;
        info.FrameCheckResults[1] = checks.Special;
        info.IcmpEcho = icmpEcho;
        info.PacketId = packetId;
        info.SpecialFrame = specialFrame;
        info.Eapol = eapol ? 1 : 0;
        info.AggregationAllowed = aggregation;
        info.BlockAckActive = blockAck;
        info.Ack = ack;
        info.SecuritySuite = suite;
        info.GroupKey = groupKey;
        info.QosHeaderWanted = qos;
        info.KeyIndex = keyIndex;
        info.KeyState = keyState;
        info.PortControlState = portControl;
        info.Protection = protection;
        info.SecurityHeaderLength = SecurityHeaderLength(protection);
        SetHeaderFields(&info);
        info.Kick = d->Kick;
        info.FrameType = static_cast<USHORT>((fc0 >> 2) & 0x3);
        info.FrameSubtype = static_cast<USHORT>(fc0 >> 4);
        info.Length = length;
        XmitWriteTxD(adapter, descriptor, &info);
        if (decisions != nullptr && info.SkipDescriptor == 0) {
            d->DescriptorKey[0] = key.Word[0];
            d->DescriptorKey[1] = key.Word[1];
            TxdImageLoad(&d->Descriptor, descriptor);
            d->DescriptorValid = 1;
        }
    }
    // 18. Sequence counter.
    if ((os[1] & 0x03) != 0) {
        const UCHAR seqTid = static_cast<UCHAR>(record->UserPriority % MAC_ENTRY_TID_COUNT);
        (void)AdvanceOnce(entry->TxSeq[seqTid], 0x0FFF);  // the dequeue thread's frames advance it too
    }
    // 19. The ring: into the advance's batch (port 0's in-flight count goes up as the batch hands the
    // frame to the ring; a slot the batch holds on the frame's ring takes it without the submission's
    // ring choice), or alone. The receiver's station entry counts the frame in flight from its
    // submission to its transmit-done report, which find the entry by the record's WLAN index.
    record->StationIndex = wlanIndex;
    if (batch != nullptr) {
        return batch->Ring == ring && batch->Reserved != 0 ? N6PciTxBatchAdd(batch, record, kick, TRUE)
                                                            : N6PciTxSendPktBatched(batch, record, ring, kick, TRUE);
    }
    const NTSTATUS status = N6PciTxSendPkt(hif, record, ring, kick);
    if (NT_SUCCESS(status) && port->PortNumber == 0) {
        (void)InterlockedIncrement(&port->TxInFlight);
    }
    return status;
}

NTSTATUS QZCxHifPciApXmitHardTransmit(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring)
{
    PMP_ADAPTER adapter = hif != nullptr ? hif->Adapter : nullptr;
    PMP_PORT port = record != nullptr ? record->Port : nullptr;
    if (adapter == nullptr || port == nullptr || record->Frame == nullptr || record->BufferVa == nullptr ||
        record->FrameLength < kApMinLength || record->FrameLength > kApMaxLength) {
        return NotSent(__func__, "no port, or a frame length outside 25-2346");
    }
    if (FirstFragmentLength(record) < DOT11_HEADER_LENGTH) {
        return NotSent(__func__, "first fragment shorter than the 802.11 header");
    }
    const PORT_XMIT_BLOCK& px = port->Xmit;
    TX_FRAME_INFO info = {};
    info.Port = port;
    info.Queue = record->AccessCategory;
    info.HeaderLength = DOT11_HEADER_LENGTH;
    info.OwnMacIndex = port->OwnMacIndex;
    info.Tid = record->UserPriority;
    info.Ack = 1;
    info.AggregationAllowed = 1;
    info.WlanIndex = record->StationIndex;
    info.GroupAddressed = static_cast<UCHAR>(record->StationIndex == MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS));
    info.KeyState = ReadOnce(adapter->StaKeyState);
    info.WfdPort = static_cast<UCHAR>(port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT ? 1 : 0);
    info.KeyIndex = 0xFF;
    // 2. The station.
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, record->StationIndex);
    if (entry == nullptr || ReadOnce(entry->InactivityCount) >= adapter->RegistryBlock.P2PAgeout) {
        return NotSent(__func__, "no station, or the station aged out");
    }
    const BOOLEAN takesPart = static_cast<BOOLEAN>(entry->NoBuffering == 0);
    // 3. Frame checks.
    UCHAR eapolStart = 0;
    const BOOLEAN dhcpOrArp = N6XmitCheckDHCPFrame(adapter, record, &info.EtherType, &info.FrameCheckResults[0],
                                                   &info.FrameCheckResults[1], &eapolStart);
    if (dhcpOrArp) {
        info.SpecialFrame = 1;
    }
    if (adapter->Xmit.RtpMonitorPort != 0 && info.WfdPort) {
        N6XmitCheckRTPFrame(adapter, record);
    }
    const BOOLEAN eapol = static_cast<BOOLEAN>(info.EtherType == ETHERTYPE_EAPOL);
    info.Eapol = eapol ? 1 : 0;
    if (info.SpecialFrame || eapol) {
        info.AggregationAllowed = 0;
    }
    // 4. Block ack.
    const UCHAR tid = static_cast<UCHAR>(record->UserPriority & 0x07);
    const USHORT bit = static_cast<USHORT>(1u << tid);
    if (takesPart && info.AggregationAllowed) {
        if ((ReadOnce(entry->BaOriginatorBitmap2) & bit) != 0) {
            info.BlockAckActive = static_cast<UCHAR>(entry->BaAgreementCount == 0 ? 1 : 0);
        } else if ((ReadOnce(entry->BaOriginatorSetupBitmap) & bit) != 0) {
            ClearBitsOnce(entry->BaOriginatorSetupBitmap, bit);
            const UCHAR slot = ReadOnce(entry->BaOriginatorSlot[tid]);
            if (slot != 0 && slot < BA_TABLE_SLOTS) {
                WriteOnce(port->Ba.Originator[slot].State, BA_ORI_SETUP_STARTED);
            }
        }
    }
    // 5. Addressing: from the distribution system, address 3 the port's BSSID (in the copy of the
    // header that goes out; the OS's packet stays as the OS wrote it).
    UCHAR os[DOT11_HEADER_LENGTH];
    PlatformMoveMemory(os, record->Frame, DOT11_HEADER_LENGTH);
    // A frame the OS already wrote from the distribution system names its source in address 3.
    BOOLEAN sourceGiven = static_cast<BOOLEAN>((os[1] & 0x03) == 0x02);
    if (record->Origin == TX_DMAQ_ORIGIN_OS) {
        os[1] = static_cast<UCHAR>((os[1] & 0xFE) | 0x02);
    }
    if (port->Active != 0 && port->PortNumber != 0 && (port->PortType == EXTSTA || port->PortType == EXTAP) &&
        port->State == 3 && adapter->OpMode == ADAPTER_OP_MODE_GO) {
        PlatformMoveMemory(os + 4, os + 16, MAC_ADDR_LEN);
        sourceGiven = FALSE;  // address 3 held the destination
    }
    // A frame the access point relays between its stations, and one the OS passes on from a station
    // to another (From DS, address 3 the sender), keep their source in address 3: the receiver tells
    // who sent it by that address alone. The access point's own frames name its BSSID there.
    if (record->Origin != TX_DMAQ_ORIGIN_WRAPPED && !sourceGiven) {
        PlatformMoveMemory(os + 16, port->Bssid, MAC_ADDR_LEN);
    }
    // 6. Acknowledgement.
    const BOOLEAN group = static_cast<BOOLEAN>((os[4] & 0x01) != 0);
    const UCHAR ac = static_cast<UCHAR>(record->AccessCategory % PORT_TX_ACS);
    if (!group) {
        info.Ack = static_cast<UCHAR>(px.NoAck[ac] == 0 ? 1 : 0);
        info.GroupKey = 0;
    } else {
        info.Ack = 0;
        info.GroupKey = 1;
        ++adapter->Xmit.GroupFrames;
        if ((px.GroupPhyWord & (1u << 28)) != 0) {
            const ULONG upper = px.GroupPhyWord >> 16;
            if (upper == 0x1010 || (upper == 0x1001 && READ_PHY_CFG_MODE(adapter, &px.GroupPhyWord) < 2)) {
                info.AggregationAllowed = 0;
            }
        }
    }
    // 7. A fixed legacy rate.
    if (FixedLegacyRate(adapter)) {
        info.AggregationAllowed = 0;
    }
    // 8. QoS, never for a group frame.
    if ((ReadOnce(px.LinkFlags) & PORT_LINK_FLAG_EDCA) != 0 && takesPart && !group &&
        (info.AggregationAllowed || (entry->HtFlags & kQosStationBit) != 0)) {
        info.QosHeaderWanted = 1;
        const ULONG flags = entry->HtFlags;
        const BOOLEAN restrictive = static_cast<BOOLEAN>(
            ((flags & (kHtControlBit | kNoQosForSpecialBit)) == (kHtControlBit | kNoQosForSpecialBit)) ||
            ((flags & kNoQosForSpecialBit) != 0 && (READ_PHY_CFG_MODE(adapter, &entry->PhyCfgData) & 0x2) != 0));
        if (restrictive && (info.SpecialFrame || eapol)) {
            info.QosHeaderWanted = 0;
        }
    }
    // 9. The cipher.
    const ULONG setting = port->CipherSetting;
    UCHAR cipher = 0;
    if ((!eapol && (setting == DOT11_CIPHER_ALGO_TKIP || setting == DOT11_CIPHER_ALGO_CCMP || setting == DOT11_CIPHER_ALGO_IHV_START)) ||
        (eapol && port->PortType != WFD_GO)) {
        if (!group) {
            PMAC_TABLE_ENTRY again = MlmeSyncMacTabMatchedWlanIdx(port, record->StationIndex);
            if (again == nullptr) {
                return NotSent(__func__, "no station for a protected unicast frame");
            }
            cipher = again->PairwiseKey.CipherAlg;  // the cipher of the station's pairwise key
        } else if (px.DefaultKeyIndex < PORT_TX_KEYS) {
            cipher = port->PortKeyCipher[px.DefaultKeyIndex];
        }
    } else if (!eapol && IsWepSuite(setting) && px.DefaultKeyIndex < PORT_TX_KEYS) {
        cipher = port->PortKeyCipher[px.DefaultKeyIndex];
    }
    // 10. The protection bit.
    const USHORT exemption = ExemptionOf(record);
    info.PortControlState = exemption;
    const BOOLEAN protect = static_cast<BOOLEAN>(exemption != kExemptionAlways && cipher != 0);
    info.SecurityHeaderLength = protect ? SecurityHeaderLength(cipher) : 0;
    info.Protection = protect ? cipher : 0;
    // 11. The firmware numbers the frame.
    os[22] = 0;
    os[23] = 0;
    // 12. Ring space.
    if (!NT_SUCCESS(NdisCommonHifFreeDescriptorRequest(adapter, static_cast<UCHAR>(ring), 1))) {
        return NotSent(__func__, "ring full", STATUS_INSUFFICIENT_RESOURCES);
    }
    // 13. Header copy; the first buffer then starts behind the header.
    (void)CopyHeader(record, os, info.QosHeaderWanted, info.Tid, port->Xmit.NoAck[ac], FALSE, protect);
    SetHeaderFields(&info);
    // A buffer-list frame (a relayed one, or one of the buffer-list send path) keeps its first buffer
    // whole: the descriptor's body segment is taken behind the header from it.
    const BOOLEAN bufferList = static_cast<BOOLEAN>(record->TxQueueContext == nullptr || record->SideInfo == nullptr);
    if (!bufferList && record->FirstBufferData != nullptr && record->FirstBufferLength >= DOT11_HEADER_LENGTH) {
        record->FirstBufferData += DOT11_HEADER_LENGTH;
        record->FirstBufferLength -= DOT11_HEADER_LENGTH;
    }
    const BOOLEAN kick = static_cast<BOOLEAN>(eapol || info.SpecialFrame);
    return Submit(adapter, hif, record, &info, entry, ring, kick);
}
