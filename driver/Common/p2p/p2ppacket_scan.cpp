// Wi-Fi Direct frames heard while scanning: the P2P elements of a peer's beacon or probe response are
// collected and parsed, and the discovery table (what the OS is told) and the group table (what the
// driver's own group formation works on) are kept current; a group owner's Group Info attribute adds
// its clients.
#include <cstring>

#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlme_types.h"
#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The sum is 24 bytes of management header, 8 of time stamp, 2 of beacon interval and 2 of
// capability, so the elements start at offset 36 in beacons and probe responses alike.
constexpr ULONG kBeaconFirstElement = 36;  // header, time stamp, beacon interval, capability
// A channel argument of 255 says the frame named no channel of its own; UpdateDiscoEntry then
// falls back to the channel the frame was received on.
constexpr UCHAR kNoDsChannel = 255;
// Written again with each frame heard from a device, so an entry ages only while its device stays
// silent.
constexpr ULONG kLifetime = 250;
constexpr UCHAR kGroupOwnerBit = 0x01;
constexpr UCHAR kInvitationBit = 0x20;
constexpr USHORT kEssBit = 0x0001;
// Preset before parsing, so a value still 0xFFFF afterwards means the frame gave no config methods
// and the group entry keeps those it has.
constexpr USHORT kNoConfigMethods = 0xFFFF;
constexpr UCHAR kFormFlagInvitation = 0x02;
constexpr UCHAR kFormFlagProvisioned = 0x01;
// From this count on, clients named in a Group Info attribute no longer get new entries; clients
// already in the table are still updated.
constexpr ULONG kGroupTableCrowded = 29;
// A client info descriptor: its length byte, then device address (1), interface address (7),
// capability (13), config methods (14, big-endian), primary type (16), the secondary count (24), 8 bytes
// per secondary type (25) and the name as a WPS attribute (type, length, name).
constexpr ULONG kDescCount = 24;
constexpr ULONG kDescTypes = 25;
constexpr ULONG kWpsAttrHead = 4;

bool IsZeroAddress(const UCHAR* a)
{
    static const UCHAR kZero[P2P_ADDR_LEN] = {};
    return MacAddrEqual(a, kZero);
}

// Wi-Fi Direct devices search and listen on these three channels, so a frame heard there does not
// show where a group operates.
bool IsSocialChannel(UCHAR channel) { return channel == 1 || channel == 6 || channel == 11; }

// Without a common block the version reads as 0, which keeps the branch for networks without P2P
// elements closed.
ULONG ScanNdisVersionOf(PMP_ADAPTER adapter) { return adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0; }

// Bytes collected from a frame's elements into the 2048-byte working buffer: the WPS elements first,
// whole, then one combined P2P element (id, u16 length, the OUI once, every P2P element's attributes).
// What does not fit is dropped with a trace.
struct Collection {
    // Borrowed from the caller, who allocates and frees it; it must hold P2P_PROBE_P2P_BUFFER_SIZE
    // bytes, since Append measures against that size and not against a length passed in.
    PUCHAR Buffer;
    ULONG Length;
    ULONG P2pStart;  // where the combined element begins once the WPS elements are in
    ULONG P2pBytes;  // OUI and attribute bytes of the combined element
    bool P2pSeen;

    bool Append(const UCHAR* bytes, ULONG count)
    {
        // Length never passes the buffer size, so the subtraction cannot wrap. A piece is taken
        // whole or not at all: with 2000 of 2048 bytes used, 48 more fit and 49 are refused with
        // Length unchanged.
        if (count > P2P_PROBE_P2P_BUFFER_SIZE - Length) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "PeerP2pProbeRspSanity: %u bytes past the %u collected dropped",
                     count, Length);
            return false;
        }
        PlatformMoveMemory(Buffer + Length, bytes, count);
        Length += count;
        return true;
    }
};

// The length test comes first so that the comparison never reads past a short vendor element.
bool ScanIsVendor(const DOT11_IE_WALK& walk, const UCHAR* oui) { return walk.Id == DOT11_IE_VENDOR && walk.Length >= kOuiAndTypeLen && std::memcmp(walk.Body, oui, kOuiAndTypeLen) == 0; }

// The discovery entry of a device heard with P2P elements: by interface address, else inserted (an
// entry with the device address is reused); none when the table is full.
// The discovery table is aged by the device port's tick under that port's state lock (entries time
// out and go): the intake finds, changes and publishes its entries under the same lock.
struct DiscoHold {
    // The port that was locked is kept here so that the release goes to the same lock even if the
    // block's DevicePort changes in between.
    PMP_PORT Port;
    KIRQL Irql;
};

DiscoHold HoldDiscoTable(PP2P_CTRL_BLOCK block)
{
    // DevicePort is read once, so the null test and the acquire see the same pointer. With no
    // device port no lock is taken, and ReleaseDiscoTable then does nothing.
    DiscoHold hold{ReadOnce(block->DevicePort), PASSIVE_LEVEL};
    if (hold.Port != nullptr) {
        hold.Irql = P2pStateLockAcquire(hold.Port);
    }
    return hold;
}

void ReleaseDiscoTable(const DiscoHold& hold)
{
    if (hold.Port != nullptr) {
        P2pStateLockRelease(hold.Port, hold.Irql);
    }
}

// The device's discovery entry: the last one whose interface address is the device's, else a new one
// (`inserted` tells which).
UCHAR DiscoEntryFor(PMP_ADAPTER adapter, const UCHAR* deviceAddress, const UCHAR* ssid, UCHAR ssidLen, bool* inserted)
{
    *inserted = false;
    UCHAR indexes[P2P_DISCO_SEARCH_INDEXES];
    // Slots the search leaves alone keep P2P_NO_ENTRY and fail the range test in the loop below,
    // so the number of matches need not be known.
    std::memset(indexes, P2P_NO_ENTRY, sizeof(indexes));
    (void)P2pDiscoTabSearch(adapter, nullptr, deviceAddress, indexes);
    UCHAR found = P2P_NO_ENTRY;
    for (UCHAR index : indexes) {
        if (index < P2P_TABLE_LIMIT) {
            found = index;  // the last match wins
        }
    }
    if (found < P2P_TABLE_LIMIT) {
        return found;
    }
    // The one known address is passed for both address arguments. The result can still be out of
    // range when no entry could be made, so callers test it before indexing the table.
    const UCHAR index = P2pDiscoTabInsert(adapter, deviceAddress, deviceAddress, ssid, ssidLen);
    *inserted = index < P2P_TABLE_LIMIT;
    return index;
}

// A frame the OS asked to send to this not yet heard peer goes out now: its waiting bit becomes its
// send bit (provision discovery 0x100 -> 0x40, else invitation 0x200 -> 0x10, else negotiation 0x400 ->
// 0x02).
void ScanSendHeldFrame(PMP_ADAPTER adapter, PMP_PORT port)
{
    struct Bits {
        ULONG waiting;
        ULONG sent;
    };
    static const Bits kBits[] = {{P2P_REQ_WAIT_PROVISION, 0x40}, {P2P_REQ_WAIT_INVITATION, 0x10},
                                 {P2P_REQ_WAIT_NEGOTIATION, 0x02}};
    // The order of the table is the priority, and one call handles one bit, because the port holds
    // a single frame. Flags 0x300 become 0x240: provision discovery moves from 0x100 to 0x40 while
    // the invitation bit 0x200 stays waiting.
    for (const Bits& b : kBits) {
        if ((port->P2pRequestFlags & b.waiting) == 0) {
            continue;
        }
        port->P2pRequestFlags = (port->P2pRequestFlags & ~b.waiting) | b.sent;
        PUCHAR frame = nullptr;
        // The length is checked before the copy because the MLME buffer has a fixed size; a longer
        // frame takes the trace branch instead.
        if (port->P2pActSendFrameLen <= MLME_BUFFER_SIZE &&
            NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_SYNC_STATE_MACHINE, &frame)) && frame != nullptr) {
            PlatformMoveMemory(frame, port->P2pActSendFrame, port->P2pActSendFrameLen);
            (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, frame, port->P2pActSendFrameLen, 0);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "held frame of %u bytes not sent", port->P2pActSendFrameLen);
        }
        // The held frame is released whether or not it went out, so the port's single slot is free
        // for the next request.
        P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
        return;
    }
}

// Beacons and probe responses fill different parts of the entry. A beacon gives the group's SSID,
// address and channel; name, device types and the channel heard come from probe responses alone.
// The caller holds the discovery table's lock and has limited ssidLen to P2P_SSID_MAX.
void UpdateDiscoEntry(P2P_DISCO_ENTRY& e, const P2P_PARSED_ATTRS& attrs, bool beacon, USHORT capability,
                      UCHAR dsChannel, UCHAR rxChannel, const UCHAR* transmitter, const UCHAR* ssid, UCHAR ssidLen)
{
    // The same entry may have been filled earlier as a network without P2P elements, which sets
    // this mark to 1.
    e.NonP2pMark = 0;
    auto storeSsid = [&] {
        PlatformZeroMemory(e.Ssid, sizeof(e.Ssid));
        PlatformMoveMemory(e.Ssid, ssid, ssidLen);
        e.SsidLen = ssidLen;
    };
    if (beacon) {
        storeSsid();
        PlatformMoveMemory(e.TransmitterAddress, transmitter, P2P_ADDR_LEN);
        e.GoOpChannel = dsChannel;
    } else {
        if ((attrs.GroupCapability & kGroupOwnerBit) != 0) {
            // A probe response may be answered away from the group's own channel, so it only fills
            // an empty operating channel and never from a social one: 36 is stored, 6 leaves the 0
            // for a later beacon to replace.
            if (e.GoOpChannel == 0 && !IsSocialChannel(dsChannel)) {
                e.GoOpChannel = dsChannel;
            }
            // The ESS bit shows that the group itself answered, so transmitter and SSID are the
            // group's. A group owner's response without the bit leaves both fields as they were.
            if ((capability & kEssBit) != 0) {
                PlatformMoveMemory(e.TransmitterAddress, transmitter, P2P_ADDR_LEN);
                storeSsid();
            }
        } else if ((capability & kEssBit) == 0) {
            PlatformMoveMemory(e.TransmitterAddress, transmitter, P2P_ADDR_LEN);
        }
        // An absent or overlong name leaves the earlier one in place. The field is not cleared
        // first, so DeviceNameLen alone tells where the name ends.
        if (attrs.DeviceNameLength >= 1 && attrs.DeviceNameLength <= P2P_DEVICE_NAME_MAX) {
            PlatformMoveMemory(e.DeviceName, attrs.DeviceName, attrs.DeviceNameLength);
            e.DeviceNameLen = attrs.DeviceNameLength;
        }
        PlatformMoveMemory(e.PrimaryDeviceType, attrs.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
        // A frame without secondary types keeps the list already stored. The count is capped at
        // what the parsed structure can hold, so the copy stays inside it.
        if (attrs.SecondaryDeviceTypeCount != 0) {
            const UCHAR n = attrs.SecondaryDeviceTypeCount <= P2P_PARSED_SECONDARY_MAX ? attrs.SecondaryDeviceTypeCount
                                                                                      : P2P_PARSED_SECONDARY_MAX;
            e.SecondaryTypeCount = n;
            PlatformMoveMemory(e.SecondaryTypes, attrs.SecondaryDeviceTypes, n * P2P_DEVICE_TYPE_LEN);
        }
        e.ChannelHeard = dsChannel != kNoDsChannel ? dsChannel : rxChannel;
    }
    e.DeviceCapability = attrs.DeviceCapability;
    e.GroupCapability = attrs.GroupCapability;
    e.Lifetime = kLifetime;
}

// True when the address is the port's current connect target. The index is checked before it is
// used, and an all-zero slot means no target, so a zero address never matches.
bool TargetIs(const MP_PORT* port, const UCHAR* address)
{
    const UCHAR index = port->P2pConnectTargetIndex;
    return index < P2P_CONNECT_TARGETS_MAX && !IsZeroAddress(port->P2pConnectTargets[index]) &&
           MacAddrEqual(port->P2pConnectTargets[index], address);
}

// Deletes, from `from` upward, the entries still in discovery (state at most 3) until one in a later
// state or the end; FALSE when the table's count fell to the running index.
bool PruneFrom(PMP_ADAPTER adapter, UCHAR from)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    for (UCHAR i = from; i < P2P_GROUP_TABLE_SIZE; ++i) {
        // States are ordered: up to P2PSTATE_DISCOVERY_CLIENT an entry was merely heard of, while
        // a higher state ends the pruning so that this entry and those after it stay.
        const LONG state = block->GroupTable[i].State;
        if (state > P2PSTATE_DISCOVERY_CLIENT) {
            return true;
        }
        if (state == P2PSTATE_NONE) {
            continue;
        }
        (void)P2pGroupTabDelete(adapter, i, nullptr);
        // The count is compared with the starting index, not with `i`. With entries 0 to 3 and
        // `from` 2, deleting 2 leaves three and the loop goes on; deleting 3 leaves two, which
        // equals `from`, and the result is FALSE.
        if (block->GroupEntryCount == from) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 1 only if a P2P element was collected. With 0 the SSID and the WPS bytes may still have
// been delivered, and the caller uses them to recognise plain networks. On an early return
// transmitter and ssid can be left unwritten, so the caller must initialise them.
UCHAR PeerP2pProbeRspSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen, PUCHAR transmitter,
                            PUCHAR ssid, PUCHAR ssidLen, PULONG collected, PUCHAR buffer)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    *ssidLen = 0;
    *collected = 0;
    // The transmitter address takes bytes 10 to 15, so 16 bytes is the least that can be read.
    if (frame == nullptr || frameLen < 16) {
        return 0;
    }
    PlatformMoveMemory(transmitter, frame + 10, P2P_ADDR_LEN);
    if (frameLen <= kBeaconFirstElement) {
        return 0;
    }
    const UCHAR* elements = frame + kBeaconFirstElement;
    const ULONG length = frameLen - kBeaconFirstElement;
    Collection c{buffer, 0, 0, 0, false};
    // The WPS elements first, so that the combined P2P element holds P2P attributes only.
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, elements, length);
    while (Dot11IeWalkNext(&walk)) {
        // An SSID element longer than the field is ignored; if several fit, the last one counts.
        if (walk.Id == DOT11_IE_SSID && walk.Length <= P2P_SSID_MAX) {
            PlatformMoveMemory(ssid, walk.Body, walk.Length);
            *ssidLen = walk.Length;
        } else if (ScanIsVendor(walk, DOT11_OUI_TYPE_WPS)) {
            (void)c.Append(walk.Body - DOT11_IE_HEADER_SIZE, DOT11_IE_HEADER_SIZE + walk.Length);
        }
    }
    c.P2pStart = c.Length;
    Dot11IeWalkInit(&walk, elements, length);
    while (Dot11IeWalkNextVendor(&walk, DOT11_OUI_TYPE_P2P, kOuiAndTypeLen)) {
        if (!c.P2pSeen) {
            // The length stays 0 until all elements are in. It takes two bytes because merged
            // elements can exceed 255: bodies of 200 and 100 bytes give 200 + 96 = 296, stored as
            // 0x28 0x01.
            const UCHAR head[3] = {DOT11_IE_VENDOR, 0, 0};
            // If even the first element does not fit, P2pSeen stays false and the frame is
            // reported as having no P2P elements.
            if (!c.Append(head, sizeof(head)) || !c.Append(walk.Body, walk.Length)) {
                break;
            }
            c.P2pSeen = true;
            c.P2pBytes = walk.Length;
        } else if (walk.Length > kOuiAndTypeLen && c.Append(walk.Body + kOuiAndTypeLen, walk.Length - kOuiAndTypeLen)) {
            // Counted only after a successful append, so the length written below matches the
            // bytes really present even when an element was dropped.
            c.P2pBytes += walk.Length - kOuiAndTypeLen;
        }
    }
    if (c.P2pSeen) {
        WriteLe16(buffer + c.P2pStart + 1, static_cast<USHORT>(c.P2pBytes));
    }
    *collected = c.Length;
    return c.P2pSeen ? 1 : 0;
}

// Adds or refreshes one group entry per client that the owner at goIndex lists. Malformed data
// ends the parsing but still returns TRUE; FALSE means pruning reached its limit, and the caller
// then skips its follow-up actions for this frame.
BOOLEAN P2pParseGroupInfoAttribute(PMP_ADAPTER adapter, PMP_PORT port, UCHAR goIndex, const UCHAR* buffer,
                                   ULONG length)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr || buffer == nullptr || goIndex >= P2P_GROUP_TABLE_SIZE) {
        return TRUE;
    }
    // The combined element (id, u16 length, the OUI, the attributes) follows the WPS elements.
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, buffer, length);
    // The WPS elements have one-byte lengths and can be stepped over normally. The combined
    // element has a two-byte length, which puts its OUI at offset 3 instead of 2, so it must be
    // recognised before the walker would misread its length.
    while (walk.Remaining >= sizeof(P2P_COMBINED_ELEMENT) &&
           !(walk.Cursor[0] == DOT11_IE_VENDOR && std::memcmp(walk.Cursor + 3, DOT11_OUI_TYPE_P2P, kOuiAndTypeLen) == 0)) {
        if (!Dot11IeWalkNext(&walk)) {
            break;
        }
    }
    if (walk.Remaining < sizeof(P2P_COMBINED_ELEMENT)) {
        return TRUE;
    }
    const ULONG elementLen = ReadLe16(walk.Cursor + 1);
    // The stored length covers the OUI and the attributes but not the 3 bytes before them, hence
    // the subtraction.
    if (elementLen < kOuiAndTypeLen || elementLen > walk.Remaining - 3) {
        return TRUE;
    }
    const ULONG at = static_cast<ULONG>(walk.Cursor - buffer);
    PMP_PORT rolePort = GetPortByIndex(adapter, port->P2pRolePortIndex);
    P2P_ATTR_WALK attrs;
    P2pAttrWalkInit(&attrs, buffer + at + 3 + kOuiAndTypeLen, elementLen - kOuiAndTypeLen);
    while (P2pAttrWalkNext(&attrs)) {
        if (attrs.Id != P2P_ATTR_GROUP_INFO) {
            continue;
        }
        ULONG pos = 0;
        while (pos < attrs.Length) {
            const UCHAR* d = attrs.Body + pos;
            const ULONG descLen = d[0];
            // descLen does not count its own byte, so it is compared with what follows that byte.
            // Requiring at least 24 makes the secondary count at d[24] readable.
            const ULONG left = attrs.Length - pos - 1;
            if (descLen < kDescCount || descLen > left) {
                break;  // a malformed descriptor ends this attribute
            }
            const UCHAR n = d[kDescCount];
            // With two secondary types the name attribute starts at 25 + 2 * 8 = 41 and its text
            // at 45. The tests use descLen + 1 because offsets are counted from the length byte.
            const ULONG nameAt = kDescTypes + n * P2P_DEVICE_TYPE_LEN;
            if (nameAt + kWpsAttrHead > descLen + 1) {
                break;
            }
            const ULONG nameLen = ReadBe16(d + nameAt + 2);
            if (nameAt + kWpsAttrHead + nameLen > descLen + 1) {
                break;
            }
            const UCHAR* client = d + 1;
            UCHAR index = P2pGroupTabSearch(adapter, client);
            // The client is already listed in some other role. Entries still in discovery are
            // cleared first so that it can be entered anew as a client of this owner.
            if (index < P2P_GROUP_TABLE_SIZE && block->GroupTable[index].State != P2PSTATE_DISCOVERY_CLIENT &&
                block->GroupTable[index].State != P2PSTATE_CLIENT_DISCO_COMMAND) {
                // For a client above its owner, pruning starts just past the owner's entry:
                // goIndex 3 and index 7 give 4, so entry 3 survives.
                const UCHAR from = index > goIndex ? static_cast<UCHAR>(goIndex + 1) : index;
                if (!PruneFrom(adapter, from)) {
                    return FALSE;
                }
                // Pruning may have deleted the client's own entry, so the old index can no longer
                // be relied on.
                index = P2pGroupTabSearch(adapter, client);
            }
            if (index >= P2P_GROUP_TABLE_SIZE) {
                // A full-looking table takes no new client, and this device's own role port
                // address is skipped so that it never lists itself as a peer. Each `continue` must
                // first advance pos, or the loop would read the same descriptor forever.
                if (block->GroupEntryCount >= kGroupTableCrowded ||
                    (rolePort != nullptr && MacAddrEqual(client, rolePort->MacAddress))) {
                    pos += descLen + 1;
                    continue;
                }
                index = P2pGroupTabInsert(adapter, client, P2PSTATE_DISCOVERY_CLIENT, nullptr, 0);
                if (index >= P2P_GROUP_TABLE_SIZE) {
                    pos += descLen + 1;
                    continue;
                }
            }
            P2P_GROUP_ENTRY& entry = block->GroupTable[index];
            entry.DeviceCapability = d[13];
            // An entry waiting for a client discovery command keeps that state, otherwise the
            // pending command would be lost.
            if (entry.State != P2PSTATE_CLIENT_DISCO_COMMAND) {
                entry.State = P2PSTATE_DISCOVERY_CLIENT;
            }
            entry.ConfigMethods = ReadBe16(d + 14);
            PlatformMoveMemory(entry.PrimaryDeviceType, d + 16, P2P_DEVICE_TYPE_LEN);
            entry.SecondaryTypeCount = n <= P2P_GROUP_INFO_SECONDARY_MAX ? n : P2P_GROUP_INFO_SECONDARY_MAX;
            const ULONG copy = nameLen <= P2P_DEVICE_NAME_MAX ? nameLen : P2P_DEVICE_NAME_MAX;
            PlatformZeroMemory(entry.DeviceName, sizeof(entry.DeviceName));
            PlatformMoveMemory(entry.DeviceName, d + nameAt + kWpsAttrHead, copy);
            if (nameLen <= P2P_DEVICE_NAME_MAX) {
                entry.DeviceNameLen = nameLen;
            }
            // A client is reached through its owner, so the entry records the owner's index and
            // takes over the owner's operating channel.
            entry.GoEntryIndex = goIndex;
            entry.OpChannel = block->GroupTable[goIndex].OpChannel;
            if (TargetIs(port, client)) {
                (void)P2pConnectFoundPeer(adapter, port, 0, index);
            }
            pos += descLen + 1;
        }
    }
    return TRUE;
}

// Returns 1 for a frame with P2P elements and 0 otherwise, but a 0 can still come with an entry,
// for a plain network the OS asked for. `*entry` stays null when no discovery entry was made or
// updated.
UCHAR PeerP2pBeaconProbeRspAtScan(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, USHORT capability,
                                  UCHAR channel, P2P_DISCO_ENTRY** entry)
{
    *entry = nullptr;
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    // MsgLen is checked against the message array here because the later parsing trusts it as the
    // frame's length.
    if (block == nullptr || port == nullptr || elem == nullptr || elem->MsgLen > sizeof(elem->Msg)) {
        return 0;
    }
    PVOID memory = nullptr;
    if (PlatformAllocateMemory(adapter, &memory, P2P_PROBE_P2P_BUFFER_SIZE, TAG_ZV29) != STATUS_SUCCESS ||
        memory == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: no working buffer", __func__);
        return 0;
    }
    const PUCHAR buffer = static_cast<PUCHAR>(memory);
    const UCHAR* frame = elem->Msg;
    // The high four bits of the first frame control byte are the subtype: 0x80 is a beacon, 0x50 a
    // probe response. Whatever is not a beacon is handled as a probe response.
    const bool beacon = elem->MsgLen > 0 && (frame[0] & 0xF0) == 0x80;
    UCHAR transmitter[P2P_ADDR_LEN] = {};
    UCHAR ssid[P2P_SSID_MAX] = {};
    UCHAR ssidLen = 0;
    ULONG collected = 0;
    const bool p2p = PeerP2pProbeRspSanity(adapter, port, frame, elem->MsgLen, transmitter, ssid, &ssidLen, &collected,
                                           buffer) != 0;
    UCHAR result = 0;
    if (!p2p) {
        // A network without Wi-Fi Direct elements, when the discover request's flag byte asks for
        // those too.
        if (ScanNdisVersionOf(adapter) >= P2P_MS_MIN_NDIS_VERSION &&
            (port->P2pMs.ExtraIesFlag & P2P_MS_DISCOVER_NON_P2P_NETWORKS) != 0 && ssidLen != 0 &&
            !(ssidLen >= kP2pWildcardSsidLen && std::memcmp(ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0) &&
            collected == 0 && adapter->PortCount > 1) {
            const DiscoHold hold = HoldDiscoTable(block);
            UCHAR index = P2pDiscoTabSearch(adapter, transmitter, nullptr, nullptr);
            if (index >= P2P_TABLE_LIMIT) {
                index = P2pDiscoTabInsert(adapter, transmitter, nullptr, ssid, ssidLen);
            }
            if (index < P2P_TABLE_LIMIT) {
                P2P_DISCO_ENTRY& e = block->DiscoTable[index];
                e.NonP2pMark = 1;
                PlatformZeroMemory(e.Ssid, sizeof(e.Ssid));
                PlatformMoveMemory(e.Ssid, ssid, ssidLen);
                e.SsidLen = ssidLen;
                PlatformMoveMemory(e.TransmitterAddress, transmitter, P2P_ADDR_LEN);
                e.GoOpChannel = channel;
                e.ChannelHeard = channel;
                e.Lifetime = kLifetime;
                // The entry is complete at this point, so it becomes valid within the same lock
                // hold.
                e.Valid = 1;
                *entry = &e;
            }
            ReleaseDiscoTable(hold);
        }
        PlatformFreeMemory(memory, P2P_PROBE_P2P_BUFFER_SIZE);
        return 0;
    }
    result = 1;
    P2P_PARSED_ATTRS attrs = {};
    // Config methods are not requested for beacons, so the preset 0xFFFF survives parsing and a
    // beacon cannot change the stored methods.
    attrs.Wanted = P2P_WANT_CAPABILITY | P2P_WANT_DEVICE_NAME | P2P_WANT_DEVICE_ADDRESS | P2P_WANT_PRIMARY_DEVICE_TYPE |
                   P2P_WANT_SECONDARY_DEVICE_TYPES | (beacon ? 0u : P2P_WANT_CONFIG_METHODS);
    attrs.ConfigMethods = kNoConfigMethods;
    P2pParseSubElmt(adapter, buffer, collected, beacon ? 1 : 0, &attrs);

    // The discovery table.
    P2P_DISCO_ENTRY* disco = nullptr;
    if (adapter->PortCount > 1) {
        const DiscoHold hold = HoldDiscoTable(block);
        bool inserted = false;
        const UCHAR index = DiscoEntryFor(adapter, attrs.DeviceAddress, ssid, ssidLen, &inserted);
        bool target = false;
        if (index < P2P_TABLE_LIMIT) {
            disco = &block->DiscoTable[index];
            UpdateDiscoEntry(*disco, attrs, beacon, capability, channel, elem->Channel, transmitter, ssid, ssidLen);
            // A device new to the table is matched against the discover request's filter once the
            // entry holds what this frame told of it (its SSID and device types): a new entry holds
            // no primary type before, and no filter would pass it.
            if (inserted && P2pMsFilterMatchDiscoEntry(adapter, port, disco)) {
                port->P2pRequestFlags |= P2P_REQ_FILTER_MATCH;
            }
            *entry = disco;
            // Compared while the lock still protects the entry; only the result is used after the
            // release. This test looks at target slot 0, not at the current target index.
            target = !IsZeroAddress(port->P2pConnectTargets[0]) &&
                     MacAddrEqual(disco->DeviceAddress, port->P2pConnectTargets[0]);
        }
        // Released before the held frame is sent, since allocating and sending need nothing from
        // the discovery table.
        ReleaseDiscoTable(hold);
        const ULONG waiting = P2P_REQ_WAIT_PROVISION | P2P_REQ_WAIT_INVITATION | P2P_REQ_WAIT_NEGOTIATION;
        if (target && port->P2pActSendFrame != nullptr && (port->P2pRequestFlags & waiting) != 0) {
            ScanSendHeldFrame(adapter, port);
        }
    }

    // The group table, unless a client that lost its group owner's entry hears another device.
    const bool clientElsewhere = port->P2pConnectState == P2P_I_AM_CLIENT_OP &&
                                 P2pGroupTabSearch(adapter, port->P2pGroupBssid) >= P2P_TABLE_LIMIT &&
                                 !MacAddrEqual(transmitter, port->P2pGroupBssid);
    UCHAR index = clientElsewhere ? P2P_NO_ENTRY : P2pGroupTabSearch(adapter, attrs.DeviceAddress);
    bool update = !clientElsewhere;
    if (update && index >= P2P_TABLE_LIMIT) {
        // A beacon only updates devices already known; a new group entry has to come from a probe
        // response.
        if (beacon) {
            update = false;
        } else {
            LONG state = P2PSTATE_DISCOVERY;
            // The port's own group owner goes straight to the operating state, because the
            // connection to it already exists; other devices start in discovery as owner or plain
            // device.
            if (port->P2pConnectState == P2P_I_AM_CLIENT_OP && MacAddrEqual(transmitter, port->P2pGroupBssid)) {
                state = P2PSTATE_GO_OPERATING;
            } else if ((attrs.GroupCapability & kGroupOwnerBit) != 0) {
                state = P2PSTATE_DISCOVERY_GO;
            }
            index = P2pGroupTabInsert(adapter, attrs.DeviceAddress, state, ssid, ssidLen);
            update = index < P2P_TABLE_LIMIT;
            if (update) {
                PlatformMoveMemory(block->GroupTable[index].PrimaryDeviceType, attrs.PrimaryDeviceType,
                                   P2P_DEVICE_TYPE_LEN);
            }
        }
    }
    if (update) {
        P2P_GROUP_ENTRY& g = block->GroupTable[index];
        const bool groupOwner = (attrs.GroupCapability & kGroupOwnerBit) != 0;
        g.DeviceCapability = attrs.DeviceCapability;
        g.GroupCapability = attrs.GroupCapability;
        // Only a group owner beacons, so a beacon promotes a discovered device or client. The
        // reverse step applies when a known owner no longer sets the owner bit. Entries in later
        // states are left to the group formation.
        if (beacon && (g.State == P2PSTATE_DISCOVERY || g.State == P2PSTATE_DISCOVERY_CLIENT)) {
            g.Role = P2P_ROLE_GO;
            g.State = P2PSTATE_DISCOVERY_GO;
        } else if (g.State == P2PSTATE_DISCOVERY_GO && !groupOwner) {
            g.Role = P2P_ROLE_DEVICE;
            g.State = P2PSTATE_DISCOVERY;
        }
        // Once the provisioned flag is set, the entry's config methods are fixed and a later frame
        // must not replace them.
        if ((g.FormFlags & kFormFlagProvisioned) == 0 && attrs.ConfigMethods != kNoConfigMethods) {
            g.ConfigMethods = attrs.ConfigMethods;
        }
        if (attrs.DeviceNameLength != 0) {
            const UCHAR n = attrs.DeviceNameLength <= P2P_DEVICE_NAME_MAX ? attrs.DeviceNameLength : P2P_DEVICE_NAME_MAX;
            // The whole field is copied, not just n bytes: attrs started zeroed, so the tail of a
            // longer earlier name is overwritten too.
            PlatformMoveMemory(g.DeviceName, attrs.DeviceName, P2P_DEVICE_NAME_MAX);
            g.DeviceNameLen = n;
        }
        // Records the transmitter as both the BSSID and the owner's interface address, together
        // with the SSID sent in the same frame.
        auto asGroup = [&] {
            g.Role = P2P_ROLE_GO;
            PlatformZeroMemory(g.Ssid, sizeof(g.Ssid));
            PlatformMoveMemory(g.Ssid, ssid, ssidLen);
            g.SsidLen = ssidLen;
            PlatformMoveMemory(g.GroupBssid, transmitter, P2P_ADDR_LEN);
            PlatformMoveMemory(g.InterfaceAddress, transmitter, P2P_ADDR_LEN);
        };
        bool followUps = true;
        if (beacon) {
            asGroup();
            g.OpChannel = channel;
        } else {
            if (groupOwner) {
                g.Role = P2P_ROLE_GO;
                // The same rule as in the discovery table: only an empty channel is filled, and
                // not from a social channel.
                if (g.OpChannel == 0 && !IsSocialChannel(channel)) {
                    g.OpChannel = channel;
                }
                if ((capability & kEssBit) != 0) {
                    asGroup();
                }
            } else {
                // A device answering without the owner bit is a plain device again, even if it was
                // listed as a client or owner. Later states are not touched, so a running
                // negotiation goes on.
                if (g.State >= P2PSTATE_DISCOVERY && g.State <= P2PSTATE_DISCOVERY_CLIENT) {
                    g.State = P2PSTATE_DISCOVERY;
                }
                g.Role = P2P_ROLE_DEVICE;
            }
            PlatformMoveMemory(g.PrimaryDeviceType, attrs.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
            g.ListenChannel = elem->Channel;
            // Must run after the owner's channel is set above, because each client entry copies
            // it.
            followUps = P2pParseGroupInfoAttribute(adapter, port, index, buffer, collected) != FALSE;
        }
        if (followUps && g.State <= P2PSTATE_GO_DONE) {
            if ((g.DeviceCapability & kInvitationBit) != 0) {
                g.FormFlags |= kFormFlagInvitation;
            }
            if (g.State == P2PSTATE_SERVICE_DISCO_COMMAND) {
                P2pActionSendServDiscReq(adapter, port, index, g.DeviceAddress);
                P2pUpdateSearchChannel(adapter, port);
                // Back to plain discovery, so the service request is sent once and not again for
                // each frame heard.
                g.State = P2PSTATE_DISCOVERY;
            } else if (g.State == P2PSTATE_GO_DISCO_COMMAND) {
                (void)P2pClientDiscoveryRequest(adapter, port, g.DeviceAddress, index);
                P2pUpdateSearchChannel(adapter, port);
            } else if (port->P2pConnectTargetIndex < P2P_CONNECT_TARGETS_MAX &&
                       !IsZeroAddress(port->P2pConnectTargets[port->P2pConnectTargetIndex])) {
                const UCHAR* target = port->P2pConnectTargets[port->P2pConnectTargetIndex];
                // An owner may be targeted by its group BSSID or by its device address; other
                // devices match by device address alone.
                if ((g.Role == P2P_ROLE_GO && MacAddrEqual(g.GroupBssid, target)) || MacAddrEqual(g.DeviceAddress, target)) {
                    (void)P2pConnectFoundPeer(adapter, port, beacon ? 1 : 0, index);
                }
            }
        }
    }
    if (disco != nullptr) {
        const DiscoHold hold = HoldDiscoTable(block);
        // Set last, after the group table work, and under the lock again because it was released
        // before that work.
        disco->Valid = 1;
        ReleaseDiscoTable(hold);
    }
    PlatformFreeMemory(memory, P2P_PROBE_P2P_BUFFER_SIZE);
    return result;
}
