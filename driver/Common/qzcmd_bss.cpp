// Network activation, station-record removal, key, default key, EDCA, power-management and beacon
// template commands.
#include "Common/qzcmd_bss.h"

#include <cstring>

#include "Common/bss_iot.h"
#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/rlm_vht.h"
#include "hal/common/phy_cfg.h"
#include "Common/qzcmd_services.h"
#include "Common/recv.h"
#include "hal/common/hal_postdl.h"
#include "Common/mlme/mlmeinfo.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {


// Sends one ordinary set command: normal class, no extended id, set byte 1 and no callback. Bit 0
// of the flags decides whether the sender waits for the answer event. The length is cut to 16
// bits, so a payload must stay below 65536 bytes.
NTSTATUS SendSet(PMP_PORT port, UCHAR cmdId, UCHAR flags, const void* payload, ULONG length)
{
    return QzCmdSendSetQuery(port, cmdId, FW_CMD_CLASS_NORMAL, 0, 1, flags, payload, static_cast<USHORT>(length),
                             nullptr, 0, 0);
}

// Finds the port a command is sent through and logs a miss under the caller's name. A null adapter
// gives null as well, so callers that look up the port first need no adapter check of their own.
PMP_PORT PortOfBssIndex(PMP_ADAPTER adapter, UCHAR bssIndex, PCSTR what)
{
    PMP_PORT port = adapter != nullptr ? GetPortByBssIndex(adapter, bssIndex) : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: no port of BSS index %u", what, static_cast<unsigned>(bssIndex));
    }
    return port;
}

BOOLEAN BssSecondGeneration(PMP_ADAPTER adapter) { return QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL2X; }

// U-APSD in use for the power-management notice: the port has it on, the adapter's U-APSD option is on
// and WMM is in use.
BOOLEAN UapsdInUse(PMP_ADAPTER adapter, PMP_PORT port)
{
    return static_cast<BOOLEAN>(port->UapsdEnable != 0 && adapter->RegistryBlock.UAPSDSupport != 0 &&
                                port->WmmInUse != 0);
}

}  // namespace

// Packs the four per-category switches into one byte, bit n for access category n: categories 0
// and 2 on give 1 | 4 = 5. It doesn't check whether U-APSD is in use; the callers do that first.
UCHAR UapsdMap(PMP_PORT port)
{
    UCHAR map = 0;
    for (ULONG ac = 0; ac < 4; ++ac) {
        map = static_cast<UCHAR>(map | (port->UapsdAc[ac] != 0 ? 1u << ac : 0));
    }
    return map;
}

// Tells the firmware that a BSS starts or ends, and updates the port only after the command
// succeeded. Deactivation also removes the station records of the BSS and resets the table record
// of the port's own entry. The result is that of the activation command alone.
NTSTATUS QzCmdActivateDeactivateNetwork(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR activate)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The OS's abort of the current WDI task (the task abort's flag) stops the activation.
    if (activate && AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN) && adapter->Wdi.CntlBlock.AbortRequested.load() != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "activation of BSS %u refused: the OS scan task was aborted",
                 static_cast<unsigned>(bssIndex));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = PortOfBssIndex(adapter, bssIndex, __func__);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    BSS_ACTIVATE_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.BssIndex = bssIndex;
    wire.Activate = activate ? 1 : 0;
    // The firmware network type: the low byte of the value the port was bound to its BSS slot with.
    wire.NetworkType = static_cast<UCHAR>(port->BssIndexValue);
    wire.OwnMacIndex = port->OwnMacIndex;
    // Looked up for both directions before anything is sent: activation puts the index into the
    // message, deactivation needs it at the end to reset the table record.
    const UCHAR ownWlanIndex = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
    // A deactivation leaves the own address and the own WLAN index in the message zero.
    if (activate) {
        PlatformMoveMemory(wire.OwnAddress, port->MacAddress, MAC_ADDR_LEN);
        wire.OwnWlanIndex = ownWlanIndex;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "BSS %u %s", static_cast<unsigned>(bssIndex),
             activate ? "activated" : "deactivated");
    NTSTATUS status = SendSet(port, FW_CMD_ID_BSS_ACTIVATE, FW_CMD_FLAGS_NO_ANSWER_16, &wire, sizeof(wire));
    // The station records are removed after the deactivation command and whatever its status was.
    // The result of the removal is dropped, so it can't change what the caller sees.
    if (!activate) {
        (void)QzCmdSendStaRecRemove(adapter, 1, STA_REC_REMOVE_ALL_WLAN_INDEX, bssIndex);
    }
    // After a failed command both activation bytes and the WLAN index record keep their old
    // values, so the port still shows the last state that was sent successfully.
    if (status == STATUS_SUCCESS) {
        port->NetworkActivation[0] = wire.Activate;
        port->NetworkActivation[1] = wire.Activate;
        if (!activate && ownWlanIndex != WLAN_INDEX_NONE) {
            MacTabResetWlanIdxRecord(adapter, ownWlanIndex);
        }
    }
    return status;
}

// Removes one station record, or with removeAll set the records of the whole BSS; deactivation
// uses the second form. No answer event is awaited, so success doesn't mean that the firmware has
// confirmed the removal.
NTSTATUS QzCmdSendStaRecRemove(PMP_ADAPTER adapter, UCHAR removeAll, UCHAR wlanIndex, UCHAR bssIndex)
{
    PMP_PORT port = PortOfBssIndex(adapter, bssIndex, __func__);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // On the second generation the receive fragment state is cleared before the record goes, as is
    // done before a pairwise key is installed.
    if (BssSecondGeneration(adapter)) {
        Qz3501ClearRxFrag(adapter, 1, 0);
    }
    const UCHAR payload[4] = {static_cast<UCHAR>(removeAll ? 1 : 0), wlanIndex, bssIndex, 0};
    return SendSet(port, FW_CMD_ID_STA_REC_REMOVE, FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload));
}

// Translates the driver's cipher code to the firmware's. Codes 1, 2 and 3 become 1, 5 and 2; codes
// 4, 6, 12 and 17 are the same on both sides. 0 means there is no firmware cipher, and the key
// command then carries no key bytes.
UCHAR QzCmdFwCipher(UCHAR driverCipher)
{
    switch (driverCipher) {
    case 1:
        return 1;
    case 2:
        return 5;
    case 3:
        return 2;
    case 4:
    case 6:
    case 12:
    case 17:
        return driverCipher;
    default:
        return 0;
    }
}

// Installs or removes one key. The request must point to a key even for a removal, because the
// cipher is read from it either way. Key bytes are copied only for a cipher the firmware knows;
// otherwise the command still goes out, with zero material and key length 0.
NTSTATUS QzCmdSetAddDeleteKey(PMP_ADAPTER adapter, const struct _KEY_CMD_REQUEST* request)
{
    if (adapter == nullptr || request == nullptr || request->Key == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = PortOfBssIndex(adapter, request->BssIndex, __func__);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN pairwise = request->KeyKind == KEY_KIND_PAIRWISE;
    const CIPHER_KEY& key = *request->Key;
    KEY_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.Add = request->Install ? 1 : 0;
    wire.Pairwise = pairwise ? 1 : 0;
    wire.Pairwise2 = wire.Pairwise;
    PlatformMoveMemory(wire.PeerAddress, request->PeerAddress, MAC_ADDR_LEN);
    wire.BssIndex = request->BssIndex;
    wire.KeyIndex = request->KeyIndex;
    // The usage byte names the station entry the key belongs to.
    wire.Usage = request->WlanIndex;
    // The translated code goes into the message, but the tests below compare the driver's own
    // code, so the two numberings must not be mixed.
    wire.Cipher = QzCmdFwCipher(key.CipherAlg);
    if (wire.Cipher == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "key of cipher code %u: no firmware cipher",
                 static_cast<unsigned>(key.CipherAlg));
    } else if (key.CipherAlg != CIPHER_BIP_GMAC256) {
        // The key bytes fill the material field (at most 32 bytes: the MIC keys of TKIP follow the
        // 16-byte key at offset 32 and 40).
        const ULONG keyLength = key.KeyLen < CIPHER_KEY_MAX ? key.KeyLen : CIPHER_KEY_MAX;
        // TKIP has two MIC keys besides the cipher key, each copied to its own place in the
        // material field. The reported length counts them too: a 16-byte key is sent as 16 + 16 =
        // 32.
        if (key.CipherAlg == CIPHER_TKIP) {
            const ULONG tkipKey = keyLength < 16 ? keyLength : 16;
            PlatformMoveMemory(wire.Material, key.Key, tkipKey);
            PlatformMoveMemory(wire.Material + KEY_WIRE_TKIP_TX_MIC, key.TxMic, CIPHER_MIC_KEY_LEN);
            PlatformMoveMemory(wire.Material + KEY_WIRE_TKIP_RX_MIC, key.RxMic, CIPHER_MIC_KEY_LEN);
            wire.KeyLength = static_cast<UCHAR>(key.KeyLen + 16);
        } else {
            PlatformMoveMemory(wire.Material, key.Key, keyLength);
            wire.KeyLength = key.KeyLen;
        }
    }
    UCHAR flags = FW_CMD_FLAGS_NO_ANSWER_8;
    // Only the installation of a pairwise key waits for the firmware's answer; group keys and
    // removals return without it. On the second generation the receive fragment state is cleared
    // first, so that fragments received before the new key aren't left over.
    if (pairwise && request->Install) {
        if (BssSecondGeneration(adapter)) {
            Qz3501ClearRxFrag(adapter, 1, 0);
        }
        flags = FW_CMD_FLAGS_WAIT_ANSWER_13;
    }
    return SendSet(port, FW_CMD_ID_KEY, flags, &wire, sizeof(wire));
}

// Names the key index the BSS uses by default. The adapter needs no check here, because the port
// lookup already fails on a null one.
NTSTATUS QzCmdSetDefaultKeyId(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR keyIndex, UCHAR usage)
{
    PMP_PORT port = PortOfBssIndex(adapter, bssIndex, __func__);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR payload[4] = {bssIndex, keyIndex, usage, 1};
    return SendSet(port, FW_CMD_ID_DEFAULT_KEY, FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload));
}

// Sends the contention parameters of all four access categories in one command. The window format
// depends on the chip group, and the TXOP limit of category 0 may be raised to the registry value.
// The caller's structure isn't changed.
NTSTATUS QzCmdSetEdcaParm(PMP_ADAPTER adapter, PMP_PORT port, const QZ_EDCA_PARAMS* edca)
{
    if (adapter == nullptr || port == nullptr || edca == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN third = QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X;
    const BOOLEAN sigma = (adapter->RegistryBlock.SigmaEn & 1) != 0;
    EDCA_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    for (ULONG ac = 0; ac < 4; ++ac) {
        const QZ_EDCA_AC& in = edca->Ac[ac];
        EDCA_AC_WIRE& out = wire.Ac[ac];
        // Exponents above 15 would not fit the 16-bit window: they are taken as 15.
        const UCHAR cwMin = in.CwMin > 15 ? 15 : in.CwMin;
        const UCHAR cwMax = in.CwMax > 15 ? 15 : in.CwMax;
        out.Aifsn = in.Aifsn;
        // The third generation takes the window as an exponent, the other chips as the window
        // itself, 2^n - 1. An exponent of 4 is sent as 4 or as 15, and one of 10 as 10 or as 1023.
        // The cap of 15 gives 32767.
        out.CwMin = third ? cwMin : static_cast<USHORT>((1u << cwMin) - 1);
        out.CwMax = third ? cwMax : static_cast<USHORT>((1u << cwMax) - 1);
        out.TxopLimit = in.TxopLimit;
        out.Acm = in.Acm;
    }
    // The registry value is a lower bound for category 0 only: a limit already at or above it
    // stays, and the other categories are untouched. With bit 0 of the Sigma setting on, the
    // limits go out exactly as given.
    if (!sigma && wire.Ac[0].TxopLimit < adapter->RegistryBlock.TxopLimit) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "TXOP limit %u of access category 0 raised to %u",
                 static_cast<unsigned>(wire.Ac[0].TxopLimit), static_cast<unsigned>(adapter->RegistryBlock.TxopLimit));
        wire.Ac[0].TxopLimit = adapter->RegistryBlock.TxopLimit;
    }
    wire.BssIndex = port->BssIndex;
    wire.WmmInUse = port->WmmInUse;
    // The zero index byte is written only for the Sigma test set-up; it is 0 either way.
    return SendSet(port, FW_CMD_ID_EDCA, FW_CMD_FLAGS_NO_ANSWER_8, &wire, sizeof(wire));
}

// Needs only the port's BSS index and DTIM period; the rest of the payload is constant, so no
// station entry has to exist yet.
NTSTATUS QzCmdPmIndicateBssCreated(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // u32 100 at byte 2.
    const UCHAR payload[8] = {port->BssIndex, port->DtimPeriod, 100, 0, 0, 0, 0, 0};
    return SendSet(port, FW_CMD_ID_PM_BSS_CREATED, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
}

NTSTATUS QzCmdSetPmIndicateBssConnected(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PM_BSS_CONNECTED_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.BssIndex = port->BssIndex;
    PLATFORM_RW_LOCK_STATE state;
    // The DTIM period, association id and beacon interval are read under one lock, so they belong
    // to the same update. The lock is released before the send, which may block on its command
    // slot.
    PlatformAcquireRWLockForRead(&port->RwLock, &state);
    wire.DtimPeriod = port->DtimPeriod;
    wire.AssociationId = port->AssociationId;
    wire.BeaconInterval = port->BeaconInterval;
    PlatformReleaseRWLock(&port->RwLock, &state);
    wire.SecondTimingWord = port->SecondTimingWord;
    // When U-APSD isn't in use, the flag and both maps stay zero from the clearing above.
    // Otherwise the two maps carry the same value.
    if (UapsdInUse(adapter, port)) {
        wire.UapsdInUse = 1;
        wire.UapsdMap = UapsdMap(port);
        wire.UapsdMap2 = wire.UapsdMap;
    }
    return SendSet(port, FW_CMD_ID_PM_BSS_CONNECTED, FW_CMD_FLAGS_NO_ANSWER_8, &wire, sizeof(wire));
}

NTSTATUS QzCmdPmDisable(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The three bytes without an initialiser are zero.
    const UCHAR payload[4] = {port->BssIndex};
    return SendSet(port, FW_CMD_ID_PM_DISABLE, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
}

// Sends a frame template with a small head in front of it. Length 0 is allowed, also with a null
// frame, and sends the head alone. The action byte is passed on unchecked.
NTSTATUS QzCmdUpdateBeacon(PMP_ADAPTER adapter, PMP_PORT port, UCHAR action, const UCHAR* frame, USHORT length)
{
    if (adapter == nullptr || port == nullptr || (length != 0 && frame == nullptr)) {
        return STATUS_UNSUCCESSFUL;
    }
    // This has to come before the copy, since the payload is a fixed buffer on the stack. A frame
    // that is too long is refused as a whole and not cut.
    if (length > BEACON_TEMPLATE_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "template of %u bytes is longer than %u", static_cast<unsigned>(length),
                 static_cast<unsigned>(BEACON_TEMPLATE_MAX));
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[BEACON_TEMPLATE_PAYLOAD_SIZE] = {};
    BEACON_TEMPLATE_HEAD_WIRE head{};
    head.Action = action;
    head.BssIndex = port->BssIndex;
    head.CapabilityInfo = port->CapabilityInfoLow;
    head.Length = length;
    // The frame follows directly behind the head, and the rest of the payload stays zero. The
    // command always has its full size, so the length in the head is what tells where the frame
    // ends.
    PlatformMoveMemory(payload, &head, sizeof(head));
    PlatformMoveMemory(payload + sizeof(head), frame, length);
    return SendSet(port, FW_CMD_ID_BEACON_TEMPLATE, FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload));
}

namespace {

// Width codes for byte 15 of the radio-link block. They must keep the numbering of the peer's
// operation elements, because RlmWidth compares with those elements and also copies their width
// values through unchanged.
constexpr UCHAR kWidth20_40 = 0;
constexpr UCHAR kWidth80 = 1;
constexpr UCHAR kWidth160 = 2;
constexpr UCHAR kWidth320 = 4;

BOOLEAN PortLinkedUp(PMP_PORT port) { return static_cast<BOOLEAN>((ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0); }

// The port's station entry of its role.
PMAC_TABLE_ENTRY RoleEntry(PMP_PORT port)
{
    // A port without a role has no entry. Callers must handle null, which also comes back when the
    // table holds no matching entry.
    const USHORT role = GetWlanRoleType(port);
    return role == WLAN_ROLE_NONE ? nullptr : MlmeSyncMacTabMatchedRoleType(port, role);
}

// The own entry of the first active station port.
PMAC_TABLE_ENTRY StationPortEntry(PMP_ADAPTER adapter)
{
    // The callers use this entry in place of the port's own when they are asked for the station
    // port's parameters.
    PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    return station != nullptr ? RoleEntry(station) : nullptr;
}

// Bits 0-1 (one stream) and 2-3 (two streams) of an HE MCS map: 3 means not supported.
UCHAR HeMapStreams(USHORT map)
{
    // The two-stream field is tested first, and fields for more streams aren't looked at. 0xFFFA
    // has 2 in both fields and gives 2 streams, 0xFFFE has 3 in the second field and gives 1, and
    // 0xFFFF gives 0.
    if (((map >> 2) & 3) != 3) {
        return 2;
    }
    return (map & 3) != 3 ? 1 : 0;
}

// HT capability body offsets.
constexpr ULONG kHtMcs0 = 3;
// The MCS set starts at byte 3 with one byte per stream, so a non-zero byte 4 means that the peer
// receives two streams.
constexpr ULONG kHtMcs1 = 4;
// 2 bytes of capability information, 1 of A-MPDU parameters, 16 of MCS set and 2 of extended
// capabilities put this field at 21. Its 4 bytes put the antenna selection byte at 25.
constexpr ULONG kHtTxBf = 21;
constexpr ULONG kHtAsel = 25;

// The radio-link width and centre channels of the entry's BSS on the port's channel.
void RlmWidth(PMP_ADAPTER adapter, PMP_PORT port, const MAC_TABLE_ENTRY& entry, PUCHAR rlm)
{
    const UCHAR primary = port->Channel.PrimaryChannel;
    switch (port->Channel.Band) {
    case BAND_5G: {
        const UCHAR* vhtOp = entry.PeerVhtOperation;
        // A peer may signal 160 MHz as width 1 with both centre channels set: the first is the
        // centre of the 80 MHz part, the second that of the whole 160 MHz.
        const BOOLEAN op160Signalled = static_cast<BOOLEAN>(vhtOp[0] == 1 && vhtOp[1] != 0 && vhtOp[2] != 0);
        const BOOLEAN chipWide = static_cast<BOOLEAN>(adapter->HalInfo.MaxBandwidth >= 3);
        // Bit 3 of the first HE PHY capability byte is 160 MHz support in the 5 GHz band.
        const BOOLEAN he160 = static_cast<BOOLEAN>((entry.PhyModeFlags & MAC_ENTRY_PHY_HE) != 0 &&
                                                   (entry.Rlm.HePhyCap[0] & 0x08) != 0);
        const BOOLEAN vht160 = static_cast<BOOLEAN>((entry.PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0 &&
                                                    READ_PHY_CFG_BW(adapter, &port->Cfg.PhyCfg) == 3);
        if (op160Signalled && chipWide && (he160 || vht160)) {
            // The start value is no width, so if the call leaves it untouched, the 80 MHz branch
            // is taken.
            UCHAR decision = 0xFF;
            Vht5GBwDecisionByChannel(adapter, primary, vhtOp[2], &decision);
            // On primary channel 36 with centres 42 and 50, a decision for 160 MHz sends width 2
            // and centre 50; any other decision sends width 1 and centre 42.
            if (decision == BW_160) {
                rlm[15] = kWidth160;
                rlm[16] = vhtOp[2];
            } else {
                rlm[15] = kWidth80;
                rlm[16] = vhtOp[1];
            }
            rlm[17] = 0;
        } else {
            // Here the peer's width goes through as it is. The element 1, 42, 50 on a chip without
            // 160 MHz gives width 1, centre 42 and a second centre of 0, so the link runs at 80
            // MHz.
            rlm[15] = vhtOp[0];
            rlm[16] = vhtOp[1];
            rlm[17] = vhtOp[0] == kWidth160 ? vhtOp[2] : 0;
        }
        break;
    }
    case BAND_6G:
        // Without the 6 GHz operation data bytes 15 to 17 keep the caller's zeros, which read as
        // the 20/40 MHz code.
        if (entry.Rlm.He6gPresent) {
            // The low three bits of the EHT control byte hold the width. Only the 320 MHz value is
            // taken from EHT; narrower widths come from the HE data below.
            if (entry.Rlm.EhtOn && (entry.Rlm.EhtOp.Control & 0x7) == kWidth320) {
                rlm[15] = kWidth320;
                rlm[16] = entry.Rlm.EhtOp.CentreSeg0;
                rlm[17] = entry.Rlm.EhtOp.CentreSeg1;
            } else {
                rlm[15] = entry.Rlm.He6gChannelWidth;
                rlm[16] = entry.Rlm.He6gSeg0;
                rlm[17] = entry.Rlm.He6gSeg1;
            }
        }
        break;
    default:
        rlm[15] = kWidth20_40;
        break;
    }
}

// Fills the radio-link block shared by the radio-link command and the BSS information command, so
// a change of layout here changes both. The block must be zeroed beforehand: byte 13 is never
// written, and the width and centre bytes only in some cases.
BOOLEAN FillRlm(PMP_ADAPTER adapter, PMP_PORT port, const MAC_TABLE_ENTRY& entry, PUCHAR rlm)
{
    rlm[0] = port->BssIndex;
    rlm[1] = static_cast<UCHAR>(port->Channel.Band);
    rlm[2] = port->Channel.PrimaryChannel;
    const UCHAR* htOp = entry.PeerHtOperation;
    // The low two bits give the side of the secondary channel, while byte 12 gets the whole octet.
    // An octet of 0x05 gives 1 in byte 3 and 5 in byte 12.
    rlm[3] = htOp[1] & 0x3;
    rlm[4] = entry.ErpProtection;
    rlm[5] = entry.HtProtectionMode;
    rlm[6] = 0;
    rlm[7] = entry.RifsMode;
    rlm[8] = htOp[4];
    rlm[9] = htOp[5];
    rlm[10] = htOp[2];
    rlm[11] = htOp[3];
    rlm[12] = htOp[1];
    rlm[14] = 1;
    RlmWidth(adapter, port, entry, rlm);
    WriteLe16(rlm + 18, entry.BasicRateBitmap);
    UCHAR tx;
    UCHAR rx;
    // In the 6 GHz band the stream counts come from the HE maps. In the other bands they come from
    // the HT MCS bytes, where an entry with both bytes zero counts as two streams and only a set
    // first byte with an empty second one counts as one.
    if (port->Channel.Band == BAND_6G) {
        tx = HeMapStreams(entry.Rlm.HeMcsMap[HE_MCS_TX_80]);
        rx = HeMapStreams(entry.Rlm.HeMcsMap[HE_MCS_RX_80]);
    } else if (entry.PeerHtCapability[kHtMcs1] != 0 || entry.PeerHtCapability[kHtMcs0] == 0) {
        tx = 2;
        rx = 2;
    } else {
        tx = 1;
        rx = 1;
    }
    // A chip that reported no stream configuration leaves the counts as the peer allows them.
    const UCHAR chipTx = static_cast<UCHAR>(adapter->Cap.ChipStreams >> 4);
    // The high half of the byte is the transmit count, the low half the receive count. With 0x12 a
    // two-stream peer gets 1 transmit and 2 receive streams.
    const UCHAR chipRx = static_cast<UCHAR>(adapter->Cap.ChipStreams & 0x0F);
    rlm[20] = chipTx != 0 && tx > chipTx ? chipTx : tx;
    rlm[21] = chipRx != 0 && rx > chipRx ? chipRx : rx;
    return TRUE;
}

// U-APSD for the station record: the port has it on, the adapter's option is on or the port's state
// is 3, and WMM is in use.
BOOLEAN StaRecUapsd(PMP_ADAPTER adapter, PMP_PORT port)
{
    return static_cast<BOOLEAN>(port->UapsdEnable != 0 &&
                                (adapter->RegistryBlock.UAPSDSupport != 0 || port->State == 3) && port->WmmInUse != 0);
}

// The one peer whose station records carry no A-MSDU.
constexpr char kNoAmsduDevice[] = "[LG] webOS TV UK6320PWE";

BOOLEAN NoAmsduDevice(const MAC_TABLE_ENTRY& entry)
{
    const ULONG length = entry.DeviceNameLen;
    // An unknown name of length 0 is no match. The two upper bounds keep the comparison inside
    // both arrays, and the - 1 leaves out the string's terminator.
    if (length == 0 || length > sizeof(entry.DeviceName) || length > sizeof(kNoAmsduDevice) - 1) {
        return FALSE;
    }
    return static_cast<BOOLEAN>(std::memcmp(entry.DeviceName, kNoAmsduDevice, length) == 0);
}

// Decides whether A-MSDU is used in each direction and writes bytes 128 and 129 of the station
// record. The steps run in order and later ones override earlier ones, so moving a step changes
// the result.
void StaRecAmsdu(PMP_ADAPTER adapter, PMP_PORT port, const MAC_TABLE_ENTRY& entry, PUCHAR record)
{
    UCHAR tx = adapter->WorkingCfg.AMSDUTx;
    UCHAR rx = adapter->WorkingCfg.AMSDURx;
    const ULONG chipBits = adapter->HalInfo.CapBits;
    // VHT is tested first, so an entry with both flags uses the VHT bits. With capability bits 0x7
    // a VHT peer may use transmit but not receive, an HT peer both. An entry with neither flag
    // keeps the configured values.
    if ((entry.PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0) {
        tx = static_cast<UCHAR>(tx & ((chipBits >> 2) & 1));
        rx = static_cast<UCHAR>(rx & ((chipBits >> 3) & 1));
    } else if ((entry.PhyModeFlags & MAC_ENTRY_PHY_HT) != 0) {
        tx = static_cast<UCHAR>(tx & (chipBits & 1));
        rx = static_cast<UCHAR>(rx & ((chipBits >> 1) & 1));
    }
    if (port->WirelessMode == PHY_11ABG_MIXED || port->WirelessMode == PHY_11G ||
        port->WirelessMode == PHY_11ABGN_MIXED) {
        rx = 0;
    }
    if (NoAmsduDevice(entry)) {
        tx = 0;
        rx = 0;
    }
    // This comes after the device exception and overrides it for receive; transmit stays off for
    // that device.
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0) {
        rx = 1;
    }
    // The HE flags of the port count only once it is connected. They can only take a direction
    // away, except for the group owner case below, which turns receive on whatever was decided
    // before.
    if ((entry.PhyModeFlags & MAC_ENTRY_PHY_HE) != 0 && PortLinkedUp(port)) {
        tx = static_cast<UCHAR>(tx & (port->Rlm.He.Flag10 != 0 ? 1 : 0));
        rx = static_cast<UCHAR>(rx & (port->Rlm.He.Flag9 != 0 ? 1 : 0));
        // A group owner the start has started takes A-MSDUs from its HE clients.
        if (port->PortType == WFD_GO && port->Go.GoStartState == GO_START_STARTED) {
            rx = 1;
        }
    }
    // Runs last, so on the third generation a connected EHT peer can still lose the receive
    // setting the group owner step has just turned on.
    if (QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X && (entry.PhyModeFlags & MAC_ENTRY_PHY_EHT) != 0 &&
        PortLinkedUp(port)) {
        tx = static_cast<UCHAR>(tx & (port->Rlm.Eht.Flag4 != 0 ? 1 : 0));
        rx = static_cast<UCHAR>(rx & (port->Rlm.Eht.Flag5 != 0 ? 1 : 0));
    }
    record[128] = tx != 0 ? 1 : 0;
    record[129] = rx != 0 ? 1 : 0;
}

}  // namespace

// Builds the radio-link block for a caller that supplies the buffer, which must hold
// BSS_RLM_PAYLOAD_SIZE bytes. With useStationPort the peer data comes from the station port's
// entry, but the BSS index and channel still come from the given port. On FALSE the buffer is left
// untouched.
BOOLEAN FillBssRlmParam(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR out, UCHAR useStationPort)
{
    if (adapter == nullptr || port == nullptr || out == nullptr) {
        return FALSE;
    }
    PMAC_TABLE_ENTRY entry = useStationPort ? StationPortEntry(adapter) : RoleEntry(port);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "radio-link parameters of port %u: no station entry",
                 static_cast<unsigned>(port->PortNumber));
        return FALSE;
    }
    PlatformZeroMemory(out, BSS_RLM_PAYLOAD_SIZE);
    return FillRlm(adapter, port, *entry, out);
}

NTSTATUS QzCmdSetBssRlmParam(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Reported as success though nothing is sent, so callers don't take a BSS index of 4 or more
    // for a failed command.
    if (port->BssIndex >= 4) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "radio-link parameters of BSS %u: not sent",
                 static_cast<unsigned>(port->BssIndex));
        return STATUS_SUCCESS;
    }
    UCHAR payload[BSS_RLM_PAYLOAD_SIZE] = {};
    if (!FillBssRlmParam(adapter, port, payload, 0)) {
        return STATUS_UNSUCCESSFUL;
    }
    return SendSet(port, FW_CMD_ID_BSS_RLM, FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload));
}

// Describes the whole BSS to the firmware: identity, rates, security, the radio-link block and HE
// parameters. It also changes driver state, since it stores the stream count in the port and may
// narrow the entry's HT capability.
NTSTATUS QzCmdSetBssInfo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR useStationPort)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (port->BssIndex >= BSS_INDEX_SLOT_COUNT || !adapter->BssIndexSlots[port->BssIndex].InUse) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "BSS information of port %u: no BSS slot in use",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    // Two entries are in play. The port's own entry gives the station record index and the
    // authentication mode, the other one rates and capabilities. They are the same unless
    // useStationPort is set, and both must exist.
    PMAC_TABLE_ENTRY own = RoleEntry(port);
    PMAC_TABLE_ENTRY entry = useStationPort ? StationPortEntry(adapter) : own;
    if (own == nullptr || entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "BSS information of port %u: no station entry",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN linkUp = PortLinkedUp(port);
    const BOOLEAN apPort = static_cast<BOOLEAN>(port->PortType == WFD_GO || port->PortType == EXTAP);
    UCHAR payload[BSS_INFO_PAYLOAD_SIZE] = {};
    payload[0] = port->BssIndex;
    // The sense is inverted: 0 means connected, 1 not connected.
    payload[1] = linkUp ? 0 : 1;
    payload[2] = port->PortType == WFD_GO ? 2 : 0;
    // The name field covers bytes 4 to 35, so the cap at 32 keeps a longer length from running
    // into the BSSID at byte 36.
    const UCHAR ssidLength = port->CurrentSsidLen <= 32 ? port->CurrentSsidLen : 32;
    payload[3] = ssidLength;
    PlatformMoveMemory(payload + 4, port->CurrentSsid, ssidLength);
    PlatformMoveMemory(payload + 36, port->Bssid, MAC_ADDR_LEN);
    payload[42] = port->WmmInUse;
    WriteLe16(payload + 44, entry->SupportedRateBitmap);
    WriteLe16(payload + 46, entry->BasicRateBitmap);
    payload[48] = own->StaRecIdx;
    WriteLe16(payload + 50, entry->InitialTxRate);
    payload[52] = entry->NonHtPhyKind;
    payload[53] = AuthModeToFwAuthMode(own->AuthMode);
    payload[54] = static_cast<UCHAR>(port->Mlme.Req.BssTypeCode);  // the connection type the connect request set
    payload[55] = entry->PhyModeFlagsCopy;
    payload[58] = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
    // For a group owner or access point only an option value of exactly 1 is passed on as 1. Other
    // ports send their connect option unchanged.
    payload[59] = apPort ? (adapter->GoHidingOption == 1 ? 1 : 0) : port->ConnectOption;
    // Only action 7 on a connected port is reported; in other cases bytes 49 and 61 stay zero.
    if (linkUp && bssGetIotApAction(adapter, port) == 7) {
        payload[61] = 7;
        payload[49] = adapter->IotApRuleMatched;
    }
    (void)FillRlm(adapter, port, *entry, payload + BSS_INFO_RLM_OFFSET);
    payload[90] = 4;
    payload[91] = 0;  // the port's index byte, which port initialisation sets to 0

    UCHAR streams;
    if (port->Channel.Band == BAND_6G) {
        streams = HeMapStreams(entry->Rlm.HeMcsMap[HE_MCS_TX_80]);
    } else if (entry->PeerHtCapability[kHtMcs1] != 0) {
        streams = 2;
    } else {
        streams = entry->PeerHtCapability[kHtMcs0] != 0 ? 1 : 2;
    }
    const UCHAR chipTx = static_cast<UCHAR>(adapter->Cap.ChipStreams >> 4);
    // A two-stream peer on a chip with one transmit stream is set to 1. Clearing the second MCS
    // byte in the entry itself makes later station records and radio-link blocks show one stream
    // too. The block in this payload was filled before that.
    if (chipTx != 0 && streams > chipTx) {
        streams = chipTx;
        entry->PeerHtCapability[kHtMcs1] = 0;
    }
    payload[93] = streams;
    port->StreamCount = streams;
    PlatformMoveMemory(payload + 96, entry->Rlm.HeOp.Params, 3);
    payload[99] = entry->Rlm.HeOp.BssColorInfo;
    WriteLe16(payload + 100, entry->Rlm.HeOp.BasicHeMcsNss);
    payload[102] = port->JoinParam[0];
    payload[103] = port->JoinParam[1];
    return SendSet(port, FW_CMD_ID_BSS_INFO, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
}

// Builds the full record of one peer and sends it. A null entry stands for the port's own role
// entry. The optional block must hold 32 readable bytes. HE and EHT capabilities are included only
// while the port is connected, so a record sent earlier has zeros there.
NTSTATUS QzCmdSendStaRecUpdate(PMP_ADAPTER adapter, PMP_PORT port, struct _MAC_TABLE_ENTRY* entry, const UCHAR* block)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (entry == nullptr) {
        entry = RoleEntry(port);
    }
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "station record of port %u: no station entry",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN vht = static_cast<BOOLEAN>((entry->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0);
    const BOOLEAN he = static_cast<BOOLEAN>((entry->PhyModeFlags & MAC_ENTRY_PHY_HE) != 0);
    const BOOLEAN eht = static_cast<BOOLEAN>((entry->PhyModeFlags & MAC_ENTRY_PHY_EHT) != 0);
    const BOOLEAN third = static_cast<BOOLEAN>(QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X);
    const BOOLEAN linkUp = PortLinkedUp(port);
    // The bandwidth-selection settings take the 40 MHz support away from the entry itself, so that
    // every later user of the entry sees it too.
    const BOOLEAN narrow24 = static_cast<BOOLEAN>(adapter->RegistryBlock.BWSelection24G != 0 &&
                                                  port->Channel.Band == BAND_24G);
    const BOOLEAN narrow5 = static_cast<BOOLEAN>(adapter->RegistryBlock.BWSelection5G != 0 &&
                                                 port->Channel.Band == BAND_5G);
    if (narrow24 || narrow5) {
        // Bit 1 of the HT capability information is 40 MHz support: 0x6F becomes 0x6D. It must be
        // cleared before the capability bytes are copied into the record below.
        entry->PeerHtCapability[DOT11_HT_CAP_INFO_OFFSET] =
            static_cast<UCHAR>(entry->PeerHtCapability[DOT11_HT_CAP_INFO_OFFSET] & ~0x02);
    }
    if (narrow5 && vht) {
        entry->PeerVhtBandwidth = 0;
    }

    UCHAR record[STA_REC_PAYLOAD_SIZE] = {};
    const UCHAR* ht = entry->PeerHtCapability;
    const UCHAR* vhtCap = entry->PeerVhtCapability;
    record[0] = entry->StaRecIdx;
    record[1] = static_cast<UCHAR>(entry->EntryType);
    PlatformMoveMemory(record + 2, entry->Addr, MAC_ADDR_LEN);
    // An entry without an association id is identified by its WLAN index instead.
    WriteLe16(record + 8, entry->Aid != 0 ? entry->Aid : entry->WlanIdx);
    // A client of an access point or group owner has its own listen interval; in other cases the
    // adapter's is used.
    const BOOLEAN apClient = static_cast<BOOLEAN>((port->PortType == EXTAP || port->PortType == WFD_GO) &&
                                                  entry->Kind != MAC_ENTRY_KIND_OWN_BSS);
    WriteLe16(record + 10, apClient ? entry->ListenInterval : adapter->Mlme.ListenInterval);
    record[12] = port->BssIndex;
    record[13] = entry->PhyModeFlags;
    WriteLe16(record + 14, entry->LegacyRateBitmap);
    WriteLe16(record + 16, entry->BasicRateBitmap);
    record[18] = port->WmmInUse;
    const BOOLEAN uapsd = StaRecUapsd(adapter, port);
    record[19] = uapsd ? 1 : 0;
    // States 1 to 3 are sent as 0 to 2 and others as 0. State 3 thus gives 2 here, and it also
    // sets byte 51.
    record[20] = entry->Dot11State >= 1 && entry->Dot11State <= 3 ? static_cast<UCHAR>(entry->Dot11State - 1) : 0;
    record[21] = ht[kHtMcs0];
    record[23] = 1;
    PlatformMoveMemory(record + 24, ht + kHtMcs0, 10);
    record[40] = ht[DOT11_HT_CAP_INFO_OFFSET];
    record[41] = ht[DOT11_HT_CAP_INFO_OFFSET + 1];
    record[42] = ht[DOT11_HT_CAP_EXT_OFFSET];
    record[43] = ht[DOT11_HT_CAP_EXT_OFFSET + 1];
    PlatformMoveMemory(record + 44, ht + kHtTxBf, 4);
    record[48] = ht[DOT11_HT_CAP_AMPDU_OFFSET];
    record[49] = ht[kHtAsel];
    record[50] = entry->AssocPortByte;
    record[51] = entry->Dot11State == 3 ? 1 : 0;
    // The same map goes into both halves of the byte: categories 0 and 2 give 5, sent as 0x55.
    if (uapsd) {
        const UCHAR map = UapsdMap(port);
        record[52] = static_cast<UCHAR>(map | (map << 4));
        record[53] = port->UapsdMaxSp;
    }
    record[54] = entry->WlanIdx;
    record[55] = 0xFF;
    PlatformMoveMemory(record + 56, vhtCap, 4);
    WriteLe16(record + 60, ReadLe16(vhtCap + 4));
    // The highest rate takes only the low 13 bits of its field, so the mask drops the upper three:
    // 0xE30C becomes 0x030C, which is 780.
    WriteLe16(record + 62, ReadLe16(vhtCap + 6) & 0x1FFF);
    WriteLe16(record + 64, ReadLe16(vhtCap + 8));
    WriteLe16(record + 66, ReadLe16(vhtCap + 10) & 0x1FFF);
    record[68] = 3;
    if (vht) {
        const UCHAR streams = entry->PeerVhtStreams;
        // The stream count is sent less one, with 0 kept at 0 and 0xFF sent as 1. It goes into
        // bits 4 to 6 above the two bandwidth bits, so bandwidth 1 with 2 streams gives 0x11.
        const UCHAR nss = streams == 0 ? 0 : streams == 0xFF ? 1 : static_cast<UCHAR>(streams - 1);
        record[69] = static_cast<UCHAR>((entry->PeerVhtBandwidth & 0x3) | ((nss & 0x7) << 4));
    }
    record[70] = entry->AssocEntryByte;
    record[72] = static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(adapter, &port->Cfg.PhyCfg));
    record[73] = static_cast<UCHAR>(READ_PHY_CFG_STBC(adapter, &port->Cfg.PhyCfg));
    WriteLe16(record + 74, entry->InitialTxRate);
    record[76] = adapter->WorkingCfg.AMPDUTx;
    record[77] = adapter->WorkingCfg.AMPDURx;
    // The layout of these four bytes depends on the mode. EHT and HE use two 16-bit sizes, so 256
    // is stored as 00 01. Older modes use one byte for each direction, so 64 fills bytes 92 and 93
    // with 0x40 each.
    if (eht) {
        WriteLe16(record + 92, 1024);
        WriteLe16(record + 94, 1024);
    } else if (he) {
        WriteLe16(record + 92, port->Rlm.He.BaSizeLow);
        WriteLe16(record + 94, port->Rlm.He.BaSizeHigh);
    } else {
        record[92] = static_cast<UCHAR>(port->BaWindowLimit);
        record[93] = static_cast<UCHAR>(port->BaWindowLimit);
    }
    // The block fills bytes 96 to 127 and ends right before the two A-MSDU bytes written next.
    if (block != nullptr) {
        PlatformMoveMemory(record + 96, block, 32);
    }
    StaRecAmsdu(adapter, port, *entry, record);
    WriteLe32(record + 132, adapter->HalInfo.CapWord);
    if (he && linkUp) {
        PlatformMoveMemory(record + 136, entry->Rlm.HeMacCap, 6);
        PlatformMoveMemory(record + 142, entry->Rlm.HePhyCap, 11);
        // The maps start at 156 and the 6 GHz capability sits at 168, which leaves room for six
        // maps of two bytes.
        for (ULONG i = 0; i < HE_MCS_MAPS; ++i) {
            WriteLe16(record + 156 + 2 * i, entry->Rlm.HeMcsMap[i]);
        }
        if (entry->Rlm.He6gPresent) {
            WriteLe16(record + 168, entry->Rlm.He6gCap);
        }
    }
    // The EHT part is written only for the third generation. The MCS fields follow each other
    // without gaps: 218 + 4 = 222, then three bytes each at 222, 225 and 228.
    if (third && eht && linkUp) {
        const EHT_CAPABILITY_INFO& cap = entry->Rlm.EhtCap;
        PlatformMoveMemory(record + 200, cap.MacCap, 2);
        PlatformMoveMemory(record + 202, cap.PhyCap, 8);
        record[210] = cap.PhyCap[8];
        PlatformMoveMemory(record + 218, cap.Mcs20Only, 4);
        PlatformMoveMemory(record + 222, cap.Mcs80, 3);
        PlatformMoveMemory(record + 225, cap.Mcs160, 3);
        PlatformMoveMemory(record + 228, cap.Mcs320, 3);
    }
    // All chip groups share one record layout, but the second generation is sent its own length of
    // it. That length must not exceed the buffer, which has the general size.
    const ULONG length = BssSecondGeneration(adapter) ? STA_REC_PAYLOAD_SIZE_GEN2 : STA_REC_PAYLOAD_SIZE;
    return SendSet(port, FW_CMD_ID_STA_REC_UPDATE, FW_CMD_FLAGS_NO_ANSWER_8, record, length);
}

// Passes on the port's stored MU EDCA parameters as they are. They start at byte 8, so the payload
// size must cover 8 bytes plus the whole stored array.
NTSTATUS QZcmdnicQmUpdateMUEdcaParams(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[MU_EDCA_PAYLOAD_SIZE] = {};
    payload[4] = port->BssIndex;
    payload[5] = port->WmmInUse;
    PlatformMoveMemory(payload + 8, port->MuEdcaParams, sizeof(port->MuEdcaParams));
    return SendSet(port, FW_CMD_ID_MU_EDCA, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
}

// Sends the port's spatial reuse settings. This is an extended command, so it calls the send
// function directly; SendSet always passes extended id 0.
NTSTATUS QZcmdnicRlmUpdateSRParams(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[SR_PARAMS_PAYLOAD_SIZE] = {};
    payload[4] = port->BssIndex;
    // The control bytes have room from byte 5 to byte 11; anything longer would be overwritten by
    // the colour bitmap at 12.
    PlatformMoveMemory(payload + 5, port->SrControl, sizeof(port->SrControl));
    for (ULONG i = 0; i < 8; ++i) {
        // Each bitmap is written lowest byte first, whatever the byte order of the processor. Bit
        // 10 of the colour bitmap ends up as bit 2 of byte 13. The two bitmaps take bytes 12 to 19
        // and 20 to 27.
        payload[12 + i] = static_cast<UCHAR>(port->SrBssColorBitmap >> (8 * i));
        payload[20 + i] = static_cast<UCHAR>(port->SrPartialBssidBitmap >> (8 * i));
    }
    return QzCmdSendSetQuery(port, FW_CMD_ID_SR_PARAMS, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_SR, 1, FW_CMD_FLAGS_NO_ANSWER_8,
                             payload, sizeof(payload), nullptr, 0, 0);
}
