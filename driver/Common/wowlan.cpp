// Wake-on-WLAN configuration: the pattern and offload tables, the hardware filter offset of a bitmap
// pattern, and the commands each generation takes for patterns, offloads and the enable.
#include "Common/wowlan.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/rlm.h"
#include "Common/wowlan_recv.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kPatternMinimum = 34;     // an Ethernet header and an IPv4 header's addresses
constexpr ULONG kEtherTypeByte = 12;
// Hardware filter offsets count four-byte groups from here: group k covers bytes 14 + 4k to 17 +
// 4k, so group 4 starts at byte 30 and group 6 at byte 38.
constexpr ULONG kPayloadStart = 14;
constexpr ULONG kIpv4DestinationGroup = 4;  // pattern bytes 30-33
constexpr ULONG kIpv6DestinationGroup = 6;  // pattern bytes 38-41
constexpr ULONG kNloInitialFlags = 18;

BOOLEAN ThirdGeneration(PMP_ADAPTER adapter) { return HalIsThirdGeneration(adapter->DeviceId); }

PMP_PORT WowlanPort0(PMP_ADAPTER adapter) { return adapter->PortList[0]; }

BOOLEAN MaskBit(const UCHAR* mask, ULONG maskLength, ULONG bit)
{
    // One mask bit stands for one pattern byte, lowest bit first: byte 30 is bit 6 of mask byte 3.
    // A position beyond the mask counts as not selected, so callers may ask for any position.
    return static_cast<BOOLEAN>(bit / 8 < maskLength && (mask[bit / 8] & (1u << (bit % 8))) != 0);
}

// The own-MAC bitmap of port 0 in the chips' wake block.
ULONG OwnMacBitmap(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = WowlanPort0(adapter);
    // An index of 32 or more cannot be shifted into a 32-bit word, so it yields the same empty
    // bitmap as a missing port.
    if (port0 == nullptr || port0->OwnMacIndex >= 32) {
        return 0;
    }
    return 1u << port0->OwnMacIndex;
}

UCHAR OwnMacIndex(PMP_PORT port) { return port != nullptr ? port->OwnMacIndex : 0xFF; }

// One block with its tag, filled by `fill`, sent as extended command 0x18.
template <typename Fill>
NTSTATUS SendWowBlock(PMP_ADAPTER adapter, ULONG tag, Fill fill)
{
    // The block starts zeroed, so a field that a filler leaves out goes out as 0; several commands
    // here rely on that. The filler runs before this function returns, which makes it sound for
    // the callers' lambdas to capture locals by reference. Bytes 0-3 belong to the tag, so fillers
    // write from byte 4 on.
    WOW_CMD_PARAM block{};
    WriteLe32(block.Bytes, tag);
    fill(block.Bytes);
    return QzCmdWoWCfg(adapter, block.Bytes);
}

// Cipher bits of the third generation's rekey offload.
ULONG RekeyCipherBits(ULONG cipher)
{
    switch (cipher) {
    case 1: return 0x02;   // WEP-40
    case 2: return 0x08;   // TKIP
    case 4: return 0x10;   // CCMP
    case 5: return 0x04;   // WEP-104
    default: return 0x01;
    }
}

BOOLEAN RsnaAuthentication(PMP_PORT port) { return static_cast<BOOLEAN>(port->Cfg.AuthAlgorithm == 6 || port->Cfg.AuthAlgorithm == 7); }

// The access point's entry of the port; null when the port has none.
PMAC_TABLE_ENTRY AccessPointEntry(PMP_PORT port)
{
    return port != nullptr ? MlmeSyncMacTabMatchedWlanIdx(port, MlmeSyncGetWlanIdxByRoleType(port, 1)) : nullptr;
}

void ReverseReplayCounter(ULONG64 counter, PUCHAR out)
{
    for (ULONG i = 0; i < 8; ++i) {
        // Writes the most significant byte first: a counter of 0x0102 ends in the bytes 01 02,
        // with six zero bytes before them.
        out[i] = static_cast<UCHAR>(counter >> (8 * (7 - i)));
    }
}

void SetFeature(PMP_ADAPTER adapter, ULONG bit, UCHAR on)
{
    // Changes the adapter's feature word and sends nothing. WowEnableArvel3x turns the word into
    // the command's trigger bits, so a change made after the enable has no effect until the next
    // one.
    if (on != 0) {
        adapter->Wake.WakeFeatureBits |= bit;
    } else {
        adapter->Wake.WakeFeatureBits &= ~bit;
    }
}

}  // namespace

// ================================================================================================
// tables
// ================================================================================================
void WoWLANInitialization(PMP_ADAPTER adapter)
{
    // Without capability bit 0 the tables are not touched and WowInitialized is not set here.
    if (adapter == nullptr || (adapter->RegistryBlock.WakeUpCapabilities & 0x1) == 0) {
        return;
    }
    WAKE_BLOCK& w = adapter->Wake;
    w.MaxPatternCount = WOW_PATTERN_SLOTS;
    w.MaxPatternSize = WOW_PATTERN_MAX;
    w.WowPatternCount = 0;
    w.WakeFeatureBits = 0;
    w.OffloadProtocolBits = 0;
    // Zeroed entries have InUse 0, so every slot of both tables is free afterwards.
    std::memset(w.WowPatterns, 0, sizeof(w.WowPatterns));
    std::memset(w.WowOffloads, 0, sizeof(w.WowOffloads));
    // The port blocks exist from the bring-up on; they become active only when the OS creates their
    // net adapters, later.
    PMP_PORT station = nullptr;
    for (PMP_PORT port : adapter->PortList) {
        if (port != nullptr && port->PortType == EXTSTA) {
            station = port;
            break;
        }
    }
    // The resume timer is bound to the first station port in the list. Without such a port the
    // timer is not set up, yet the initialisation still completes.
    if (station != nullptr) {
        PlatformInitTimer(station, &w.WowRxResumeTimer, WowRxRingResumeFunc, 0, "WowRxRingResumeFunc");
    }
    if (adapter->RegistryBlock.NLOEnable) {
        // The record's flag word is its second u32: 18 lets the sleep path switch the offload on
        // while the port is not associated.
        std::memset(&w.NloOffload, 0, sizeof(w.NloOffload));
        w.NloOffload.Flags = kNloInitialFlags;
    }
    // Set last, after the tables, the timer and the offload record are in place.
    w.WowInitialized = 1;
}

UCHAR SearchFreePatternID(PMP_ADAPTER adapter)
{
    // Looks only at the slots that may be handed out. The slot is not reserved: until the caller
    // marks it in use, the next search returns the same one.
    for (UCHAR i = 0; i < WOW_PATTERN_SLOTS_HANDED_OUT; ++i) {
        if (adapter->Wake.WowPatterns[i].InUse == 0) {
            return i;
        }
    }
    // The table size means "none free". It is no valid index, and WoWLANHwFilterOffset refuses it
    // as a slot.
    return WOW_PATTERN_SLOTS;
}

UCHAR SearchFreeProtocolID(PMP_ADAPTER adapter)
{
    // Works like the pattern search, but over the whole offload table; the table size again means
    // that no slot is free, and the caller has to mark the slot it takes.
    for (UCHAR i = 0; i < WOW_OFFLOAD_SLOTS; ++i) {
        if (adapter->Wake.WowOffloads[i].InUse == 0) {
            return i;
        }
    }
    return WOW_OFFLOAD_SLOTS;
}

NTSTATUS WoWLANHwFilterOffset(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                              ULONG patternLength, PULONG offset)
{
    if (offset == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *offset = WOW_HW_FILTER_NONE;
    // Each pattern byte needs its mask bit, so 42 bytes take at least 6 mask bytes. The minimum of
    // 34 bytes makes the reads of bytes 12 and 13 below valid. A refusal leaves the offset at
    // "none" and the slot's stored offset and value unchanged.
    if (adapter == nullptr || slot >= WOW_PATTERN_SLOTS || patternLength == 0 || maskLength == 0 || mask == nullptr ||
        pattern == nullptr || patternLength > 8 * maskLength || patternLength < kPatternMinimum) {
        return STATUS_UNSUCCESSFUL;
    }
    const bool ipv4 = pattern[kEtherTypeByte] == 0x08 && pattern[kEtherTypeByte + 1] == 0x00;
    const bool ipv6 = pattern[kEtherTypeByte] == 0x86 && pattern[kEtherTypeByte + 1] == 0xDD;
    ULONG k = 0;
    ULONG v = 0;
    // The destination address is used as the filter value only when the mask selects both the
    // EtherType byte and the first byte compared, 30 for IPv4 or 38 for IPv6.
    if (MaskBit(mask, maskLength, kEtherTypeByte)) {
        if (ipv4 && MaskBit(mask, maskLength, 30)) {
            k = kIpv4DestinationGroup;
        } else if (ipv6 && MaskBit(mask, maskLength, 38)) {
            k = kIpv6DestinationGroup;
        }
        // The value is read only where the pattern holds it (an IPv6 destination needs 42 bytes).
        if (kPayloadStart + 4 * k + 4 <= patternLength) {
            v = ReadLe32(pattern + kPayloadStart + 4 * k);
        } else {
            // A masked IPv6 pattern of 34 to 41 bytes ends here: 14 + 24 + 4 = 42 exceeds its
            // length, so offset and value both stay 0.
            k = 0;
        }
    }
    // The search for another group is for patterns that are neither IPv4 nor IPv6. An IP pattern
    // without a usable destination keeps offset 0 and value 0.
    if (v == 0 && !ipv4 && !ipv6) {
        for (ULONG group = 0; kPayloadStart + 4 * group + 4 <= patternLength; ++group) {
            ULONG collected = 0;
            for (ULONG j = 0; j < 4; ++j) {
                const ULONG byte = kPayloadStart + 4 * group + j;
                if (MaskBit(mask, maskLength, byte)) {
                    // Selected bytes keep their place in the little-endian word and the others
                    // stay 0. With bytes 20 and 21 selected and holding 0xAA and 0xBB, group 1
                    // (bytes 18-21) gives 0xBBAA0000.
                    collected |= static_cast<ULONG>(pattern[byte]) << (8 * j);
                }
            }
            // A group whose selected bytes are all zero is passed over like an unselected one,
            // since the first nonzero value ends the search.
            if (collected != 0) {
                k = group;
                v = collected;
                break;
            }
        }
    }
    BOOLEAN duplicate = FALSE;
    for (ULONG i = 0; i < WOW_PATTERN_SLOTS; ++i) {
        const WOW_PATTERN_ENTRY& e = adapter->Wake.WowPatterns[i];
        // The slot itself is left out, so configuring the same slot again does not clash with its
        // own earlier values.
        if (i != slot && e.InUse == 1 && e.HwFilterOffset == k && e.HwFilterValue == v) {
            duplicate = TRUE;
            break;
        }
    }
    *offset = duplicate ? WOW_HW_FILTER_NONE : k;
    // The slot records the computed offset even when the caller is told "none", so later patterns
    // are compared with the real pair.
    adapter->Wake.WowPatterns[slot].HwFilterOffset = k;
    adapter->Wake.WowPatterns[slot].HwFilterValue = v;
    return STATUS_SUCCESS;
}

// ================================================================================================
// the third generation
// ================================================================================================
NTSTATUS WowMagicPktConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable)
{
    // No command goes out here; the bit reaches the chip through the trigger byte of the next
    // WowEnableArvel3x.
    SetFeature(adapter, WOW_FEATURE_MAGIC, enable);
    return STATUS_SUCCESS;
}

NTSTATUS WowBitmapConfigArvel3x(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength,
                                const UCHAR* pattern, ULONG patternLength)
{
    SetFeature(adapter, WOW_FEATURE_BITMAP, 1);
    ULONG offset = WOW_HW_FILTER_NONE;
    // A pattern without an offset is not refused: after the warning it is still sent, with the
    // "none" value cut to one byte.
    if (!NT_SUCCESS(WoWLANHwFilterOffset(adapter, slot, mask, maskLength, pattern, patternLength, &offset))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "wake pattern %u: no hardware filter offset", static_cast<unsigned>(slot));
    }
    return nicUniCmdSuspendWowPattern(WowlanPort0(adapter), adapter, slot, 1, static_cast<UCHAR>(offset), mask, maskLength,
                                      pattern, patternLength);
}

NTSTATUS WowRemoveBitmapArvel3x(PMP_ADAPTER adapter, UCHAR slot)
{
    // Removing one pattern stops pattern wakes until the next pattern is added.
    SetFeature(adapter, WOW_FEATURE_BITMAP, 0);
    // The removal sends lengths of 0 but still passes real buffers, so the command builder gets no
    // null pointers.
    const UCHAR zeroMask[WOW_PATTERN_MASK_MAX] = {};
    const UCHAR zeroPattern[WOW_PATTERN_MAX] = {};
    return nicUniCmdSuspendWowPattern(WowlanPort0(adapter), adapter, slot, 0, 0, zeroMask, 0, zeroPattern, 0);
}

NTSTATUS WowDisconnectConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable)
{
    SetFeature(adapter, WOW_FEATURE_DISCONNECT, enable);
    return STATUS_SUCCESS;
}

NTSTATUS WowIpConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress,
                            const UCHAR* secondAddress, USHORT firstPort, USHORT secondPort)
{
    // Each address family has its own feature bit, so switching one off leaves the other filter
    // alone.
    const ULONG bit = ipv6 != 0 ? WOW_FEATURE_IPV6_FILTER : WOW_FEATURE_IPV4_FILTER;
    SetFeature(adapter, bit, enable);
    // Disabling clears the bit without a command; the filter then drops out of the source bits at
    // the next enable.
    if (enable == 0) {
        return STATUS_SUCCESS;
    }
    return nicUniCmdSuspendWowClsFilter(WowlanPort0(adapter), adapter, enable, ipv6 != 0 ? 1 : 0, firstAddress, secondAddress,
                                        firstPort, secondPort);
}

NTSTATUS WowARPOffloadConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* hostAddress)
{
    return nicUniCmdOffloadArp(adapter, bssIndex, enable, hostAddress);
}

NTSTATUS WowNSOffloadConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* targetAddress)
{
    return nicUniCmdOffloadNs(adapter, bssIndex, enable, targetAddress);
}

NTSTATUS WowSecuritySettingArvel3x(PMP_ADAPTER adapter, UCHAR enable, PMP_PORT port, const UCHAR* kck, const UCHAR* kek,
                                   ULONG64 replayCounter, ULONG kckLength, ULONG kekLength)
{
    // Longer keys would overrun the two fixed buffers below, so they are refused here, whereas
    // WowSecuritySettingArvel2x shortens them.
    if (kckLength > WOW_REKEY_KEY_MAX || kekLength > WOW_REKEY_KEY_MAX) {
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // This also covers a null port, for which AccessPointEntry returns null, so the port can be
    // read without a further test below.
    if (AccessPointEntry(port) == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // The command takes two full-size buffers and no lengths, so a short or missing key goes out
    // padded with zeros.
    UCHAR kckBytes[WOW_REKEY_KEY_MAX] = {};
    UCHAR kekBytes[WOW_REKEY_KEY_MAX] = {};
    if (kck != nullptr) {
        std::memcpy(kckBytes, kck, kckLength);
    }
    if (kek != nullptr) {
        std::memcpy(kekBytes, kek, kekLength);
    }
    UCHAR replay[8];
    ReverseReplayCounter(replayCounter, replay);
    const ULONG version = RsnaAuthentication(port) ? 2 : 1;
    // The ciphers the link runs, as its association named them (the OS's own group cipher may be
    // another than the access point's).
    const MLME_CNTL_PORT_BLOCK& link = port->Mlme.Cntl;
    // The enable is coded as 2 for on and 1 for off. The pairwise and group ciphers are converted
    // separately, and a cipher without a case becomes 0x01.
    return nicUniCmdOffloadGtkRekey(adapter, OwnMacIndex(port), enable != 0 ? 2 : 1, version,
                                    RekeyCipherBits(link.PairwiseCipher), RekeyCipherBits(link.GroupCipher), kckBytes,
                                    kekBytes, replay);
}

NTSTATUS WowEnableArvel3x(PMP_ADAPTER adapter, UCHAR enable)
{
    // The features are read at this moment, so the configuration calls have to come before the
    // enable.
    const ULONG f = adapter->Wake.WakeFeatureBits;
    // Two trigger bits are set whatever the features are. With magic packet and disconnect on and
    // the NLO setting off, the byte is 0x18 | 0x01 | 0x04 = 0x1D.
    UCHAR trigger = 0x08 | 0x10;
    trigger |= (f & WOW_FEATURE_MAGIC) != 0 ? 0x01 : 0;
    trigger |= (f & WOW_FEATURE_BITMAP) != 0 ? 0x40 : 0;
    trigger |= (f & WOW_FEATURE_DISCONNECT) != 0 ? 0x04 : 0;
    // This bit follows the registry setting, not the feature word, so the Config calls cannot
    // change it.
    trigger |= adapter->RegistryBlock.NLOEnable ? 0x20 : 0;
    // Source 0x08 is a fixed part, and the IP filters add to it: with both families on the word is
    // 0x0E.
    USHORT source = 0x08;
    source |= (f & WOW_FEATURE_IPV4_FILTER) != 0 ? 0x02 : 0;
    source |= (f & WOW_FEATURE_IPV6_FILTER) != 0 ? 0x04 : 0;
    return nicUniCmdSuspendWowCtrl(WowlanPort0(adapter), adapter, enable, trigger, source);
}

// ================================================================================================
// the other chips: one block per item
// ================================================================================================
NTSTATUS WowMagicPktConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable)
{
    // These chips have no separate switch for the magic packet: an empty bitmap turns it off. The
    // command goes out at once, and the feature word is not used.
    const ULONG bitmap = enable != 0 ? OwnMacBitmap(adapter) : 0;
    return SendWowBlock(adapter, WOW_CMD_TAG_MAGIC, [&](PUCHAR b) { WriteLe32(b + 4, bitmap); });
}

NTSTATUS WowBitmapConfigArvel2x(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength,
                                const UCHAR* pattern, ULONG patternLength)
{
    // The filler below copies with these lengths into a fixed block, so they are checked before it
    // runs. A null pointer is allowed when its length is 0, because the copy is then skipped.
    if (maskLength > WOW_PATTERN_MASK_MAX || patternLength > WOW_PATTERN_MAX || (maskLength != 0 && mask == nullptr) ||
        (patternLength != 0 && pattern == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "wake pattern of %u mask and %u pattern bytes refused",
                 static_cast<unsigned>(maskLength), static_cast<unsigned>(patternLength));
        return STATUS_INVALID_PARAMETER;
    }
    ULONG offset = WOW_HW_FILTER_NONE;
    if (!NT_SUCCESS(WoWLANHwFilterOffset(adapter, slot, mask, maskLength, pattern, patternLength, &offset))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "wake pattern %u: no hardware filter offset", static_cast<unsigned>(slot));
    }
    const ULONG bitmap = OwnMacBitmap(adapter);
    // The mask starts at byte 32 and the pattern at byte 48, which leaves 16 bytes for the mask.
    // The offset goes out as a full 32-bit word, so "none" is not shortened as on the third
    // generation.
    return SendWowBlock(adapter, WOW_CMD_TAG_BITMAP, [&](PUCHAR b) {
        WriteLe32(b + 4, slot);
        WriteLe32(b + 8, 1);
        WriteLe32(b + 12, bitmap);
        WriteLe32(b + 16, offset);
        WriteLe32(b + 28, patternLength);
        if (maskLength != 0) {
            std::memcpy(b + 32, mask, maskLength);
        }
        if (patternLength != 0) {
            std::memcpy(b + 48, pattern, patternLength);
        }
    });
}

NTSTATUS WowRemoveBitmapArvel2x(PMP_ADAPTER adapter, UCHAR slot)
{
    // Only the slot is written. The word at byte 8, which is 1 when a pattern is added, stays 0
    // along with the bitmap and the lengths, and that makes the block a removal.
    return SendWowBlock(adapter, WOW_CMD_TAG_BITMAP, [&](PUCHAR b) { WriteLe32(b + 4, slot); });
}

NTSTATUS WowIpConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress,
                            const UCHAR* secondAddress, USHORT firstPort, USHORT secondPort)
{
    // The size applies to both addresses, so the caller's buffers must hold 16 bytes for IPv6 and
    // 4 for IPv4. After an IPv4 address the other 12 bytes of its field stay 0.
    const ULONG size = ipv6 != 0 ? 16 : 4;
    const ULONG bitmap = OwnMacBitmap(adapter);
    return SendWowBlock(adapter, WOW_CMD_TAG_IP_FILTER, [&](PUCHAR b) {
        WriteLe32(b + 4, ipv6 != 0 ? 1 : 0);
        // The enable travels in the block, so a disable is sent here too, unlike
        // WowIpConfigArvel3x, which then only clears its feature bit.
        WriteLe32(b + 8, enable);
        WriteLe32(b + 12, bitmap);
        WriteLe32(b + 16, 1);
        WriteLe32(b + 20, 1);
        WriteLe32(b + 24, firstPort);
        WriteLe32(b + 28, secondPort);
        if (firstAddress != nullptr) {
            std::memcpy(b + 32, firstAddress, size);
        }
        if (secondAddress != nullptr) {
            std::memcpy(b + 48, secondAddress, size);
        }
    });
}

namespace {

NTSTATUS SendAddressOffload(PMP_ADAPTER adapter, UCHAR enable, ULONG family, const UCHAR* address)
{
    // The offload is tied to port 0's own MAC index; the BSS index given to the dispatchers does
    // not reach this path.
    const ULONG bitmap = OwnMacBitmap(adapter);
    return SendWowBlock(adapter, WOW_CMD_TAG_OFFLOAD, [&](PUCHAR b) {
        // Family 0 is the ARP offload with a 4-byte address, family 1 the neighbour solicitation
        // offload with 16 bytes. The block carries the family twice, at bytes 4 and 16.
        WriteLe32(b + 4, family);
        WriteLe32(b + 8, enable);
        WriteLe32(b + 12, bitmap);
        WriteLe32(b + 16, family);
        WriteLe32(b + 20, 7);
        if (address != nullptr) {
            std::memcpy(b + 32, address, family == 0 ? 4 : 16);
        }
    });
}

}  // namespace

NTSTATUS WowARPOffloadConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, const UCHAR* hostAddress)
{
    return SendAddressOffload(adapter, enable, 0, hostAddress);
}

NTSTATUS WowNSOffloadConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, const UCHAR* targetAddress)
{
    return SendAddressOffload(adapter, enable, 1, targetAddress);
}

NTSTATUS WowSecuritySettingArvel2x(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* kck, const UCHAR* kek,
                                   ULONG64 replayCounter, ULONG kckLength, ULONG kekLength)
{
    PMAC_TABLE_ENTRY ap = AccessPointEntry(port);
    // The entry is needed for its pairwise key, copied below, so nothing is sent for a port
    // without an access point.
    if (ap == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // The block holds 16 bytes of each key: a longer key goes with its first 16.
    const ULONG kckBytes = kckLength < WOW_REKEY_KEY_MAX ? kckLength : WOW_REKEY_KEY_MAX;
    const ULONG kekBytes = kekLength < WOW_REKEY_KEY_MAX ? kekLength : WOW_REKEY_KEY_MAX;
    const BOOLEAN rsna = RsnaAuthentication(port);
    // The own index comes from port 0, while the access point is looked up on the port passed in.
    // Without port 0 it is 0xFF.
    const UCHAR ownIndex = OwnMacIndex(WowlanPort0(adapter));
    return SendWowBlock(adapter, WOW_CMD_TAG_REKEY, [&](PUCHAR b) {
        WriteLe32(b + 4, rsna ? 1 : 0);
        if (kck != nullptr) {
            std::memcpy(b + 8, kck, kckBytes);
        }
        if (kek != nullptr) {
            std::memcpy(b + 24, kek, kekBytes);
        }
        // The key fields follow one another in 16-byte steps: the KCK at 8, the KEK at 24, the
        // pairwise key at 40 and the group key at 56. The eight bytes of the replay counter then
        // fill 72-79, just below the word at 80.
        std::memcpy(b + 40, ap->PairwiseKey.Key, 16);
        std::memcpy(b + 56, adapter->Keys.WowlanGroupKey, 16);
        ReverseReplayCounter(replayCounter, b + 72);
        WriteLe32(b + 80, 1);
        WriteLe32(b + 88, ownIndex);
    });
}

NTSTATUS WowEnableArvel2x(PMP_ADAPTER adapter, UCHAR enable)
{
    // What the last wake left behind is cleared before the chip is armed, so an old packet or
    // reason cannot be taken for a new one. A disable keeps these records.
    if (enable != 0) {
        std::memset(adapter->Ind.WakePacket, 0, sizeof(adapter->Ind.WakePacket));
        adapter->Ind.WakePacketLength = 0;
        adapter->Wake.WakeReason = 0;
        adapter->Wake.WakeSubReason = 0;
    }
    // As with the magic packet, an empty bitmap is the off state; the block is sent either way.
    const ULONG bitmap = enable != 0 ? OwnMacBitmap(adapter) : 0;
    return SendWowBlock(adapter, WOW_CMD_TAG_ENABLE, [&](PUCHAR b) {
        WriteLe32(b + 4, 16);
        WriteLe32(b + 8, bitmap);
    });
}

// ================================================================================================
// dispatchers
// ================================================================================================
NTSTATUS WowMagicPktConfig(PMP_ADAPTER adapter, UCHAR enable)
{
    // The device ID picks the command set. The third generation only notes the feature here and
    // sends it with WowEnable, while the other chips get their block at once.
    return ThirdGeneration(adapter) ? WowMagicPktConfigArvel3x(adapter, enable) : WowMagicPktConfigArvel2x(adapter, enable);
}

NTSTATUS WowBitmapConfig(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                         ULONG patternLength)
{
    return ThirdGeneration(adapter) ? WowBitmapConfigArvel3x(adapter, slot, mask, maskLength, pattern, patternLength)
                                    : WowBitmapConfigArvel2x(adapter, slot, mask, maskLength, pattern, patternLength);
}

NTSTATUS WowRemoveBitmap(PMP_ADAPTER adapter, UCHAR slot)
{
    return ThirdGeneration(adapter) ? WowRemoveBitmapArvel3x(adapter, slot) : WowRemoveBitmapArvel2x(adapter, slot);
}

NTSTATUS WowDisconnectConfig(PMP_ADAPTER adapter, UCHAR enable)
{
    // The other chips get no command for this wake source, yet the call reports success, so the
    // status does not tell a caller whether the setting took effect.
    return ThirdGeneration(adapter) ? WowDisconnectConfigArvel3x(adapter, enable) : STATUS_SUCCESS;
}

NTSTATUS WowIpConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress, const UCHAR* secondAddress,
                     USHORT firstPort, USHORT secondPort)
{
    return ThirdGeneration(adapter)
               ? WowIpConfigArvel3x(adapter, enable, ipv6, firstAddress, secondAddress, firstPort, secondPort)
               : WowIpConfigArvel2x(adapter, enable, ipv6, firstAddress, secondAddress, firstPort, secondPort);
}

NTSTATUS WowARPOffloadConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* remoteAddress,
                             const UCHAR* hostAddress)
{
    // Neither command set carries the remote address, so the offload cannot be limited to one
    // sender by this argument.
    UNREFERENCED_PARAMETER(remoteAddress);
    return ThirdGeneration(adapter) ? WowARPOffloadConfigArvel3x(adapter, enable, bssIndex, hostAddress)
                                    : WowARPOffloadConfigArvel2x(adapter, enable, hostAddress);
}

NTSTATUS WowNSOffloadConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* remoteAddress,
                            const UCHAR* solicitedNodeAddress, const UCHAR* macAddress, const UCHAR* targetAddress)
{
    // Of the four addresses only the target reaches the chip; the other three are accepted and
    // ignored on both paths.
    UNREFERENCED_PARAMETER(remoteAddress);
    UNREFERENCED_PARAMETER(solicitedNodeAddress);
    UNREFERENCED_PARAMETER(macAddress);
    return ThirdGeneration(adapter) ? WowNSOffloadConfigArvel3x(adapter, enable, bssIndex, targetAddress)
                                    : WowNSOffloadConfigArvel2x(adapter, enable, targetAddress);
}

NTSTATUS WowSecuritySetting(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* kck, const UCHAR* kek, ULONG64 replayCounter,
                            ULONG kckLength, ULONG kekLength)
{
    // The third generation is called with enable fixed to 1, so this entry point cannot switch the
    // rekey offload off. Overlong keys differ too: an error there, a shortened key on the other
    // chips.
    return ThirdGeneration(adapter)
               ? WowSecuritySettingArvel3x(adapter, 1, port, kck, kek, replayCounter, kckLength, kekLength)
               : WowSecuritySettingArvel2x(adapter, port, kck, kek, replayCounter, kckLength, kekLength);
}

NTSTATUS WowEnable(PMP_ADAPTER adapter, UCHAR enable)
{
    // On the third generation this call must come after the feature configuration, since the
    // trigger bits are built from the collected features.
    return ThirdGeneration(adapter) ? WowEnableArvel3x(adapter, enable) : WowEnableArvel2x(adapter, enable);
}

// The one command here that does not depend on the generation: the suspend flag is passed on
// unchanged.
NTSTATUS WowGpioConfig(PMP_ADAPTER adapter, UCHAR suspend) { return QzCmdWoWGPIOCfg(adapter, suspend); }
