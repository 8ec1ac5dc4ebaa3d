// Wi-Fi Direct frames: the P2P attribute parser. The information elements of a received frame (or a
// collected run of them ending in a combined P2P element) are walked; the WPS element and the
// attributes of every P2P element fill the fields of the parsed-attribute record the caller wants.
// Every length read from the frame is checked against the bytes that hold it.
#include "Common/byteorder.h"
#include "Common/p2p/p2ppacket.h"

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The sum is 6 + 2 + 8 + 1 = 17, which puts the count of secondary types at body[16].
constexpr ULONG kDeviceInfoFixed = 17;  // address, config methods, primary type, secondary count
constexpr ULONG kNameHeadLen = 4;       // u16 type 0x1011, u16 length, both big-endian
// A group id is a 6-byte device address followed by an SSID of 1 to 32 bytes, hence 7 to 38.
constexpr ULONG kGroupIdMin = 7;
constexpr ULONG kGroupIdMax = 38;
// Three country bytes, the operating class and the channel number, so the channel is body[4].
constexpr ULONG kChannelAttrLen = 5;

// Combined is an element whose length field has two bytes instead of one, so its OUI stands at
// offset 3 and it can hold more than 255 bytes.
enum class ElementKind { Other, Wps, P2p, Combined };

// Lives for one P2pParseSubElmt call and is shared by all elements of that call.
// P2pParseAssocRequestElements makes two calls, and the second starts with DeviceIdSeen false
// again.
struct ParseState {
    PP2P_PARSED_ATTRS Record;
    bool DeviceIdSeen;  // a P2P Device ID attribute was met earlier in this call
};

// The caller selects fields through Record->Wanted before parsing; a field whose bit is clear
// keeps what it held.
bool Wants(const ParseState& state, ULONG field)
{
    return (state.Record->Wanted & field) != 0;
}

// Kind of the element at e with avail bytes from e to the end of the data; the OUI is compared only
// when the element's own length and the data both hold it.
ElementKind KindOf(const UCHAR* e, ULONG avail)
{
    if (avail >= 2 + kOuiAndTypeLen && e[1] >= kOuiAndTypeLen) {
        if (memcmp(e + 2, DOT11_OUI_TYPE_WPS, kOuiAndTypeLen) == 0) {
            return ElementKind::Wps;
        }
        if (memcmp(e + 2, DOT11_OUI_TYPE_P2P, kOuiAndTypeLen) == 0) {
            return ElementKind::P2p;
        }
    }
    // Tried only after the one-byte form failed. The OUI must sit one byte further on here, since
    // the second length byte pushes it from offset 2 to offset 3.
    if (avail >= sizeof(P2P_COMBINED_ELEMENT) && ReadLe16(e + 1) >= kOuiAndTypeLen &&
        memcmp(e + 3, DOT11_OUI_TYPE_P2P, kOuiAndTypeLen) == 0) {
        return ElementKind::Combined;
    }
    return ElementKind::Other;
}

// The result counts the header. A combined element with length bytes 2C 01 holds 300 bytes and
// measures 303; an ordinary one with length 10 measures 12.
ULONG SizeOf(const UCHAR* e, ElementKind kind)
{
    return kind == ElementKind::Combined ? ReadLe16(e + 1) + 3u : e[1] + 2u;
}

void CopyAddress(PUCHAR to, const UCHAR* from)
{
    PlatformMoveMemory(to, from, P2P_ADDR_LEN);
}

// The layout is checked to its end before the first field is written, so a malformed attribute
// leaves the record as it was.
void ParseDeviceInfo(ParseState& state, const UCHAR* body, ULONG length)
{
    PP2P_PARSED_ATTRS rec = state.Record;
    // The whole layout must lie inside the attribute: fixed part, secondary types, name header, name.
    if (length < kDeviceInfoFixed) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: device info of %u bytes skipped", __func__, length);
        return;
    }
    const ULONG count = body[16];
    // With two secondary types the name header starts at 17 + 2 * 8 = 33 and the name at 37; a
    // 10-byte name then needs an attribute of at least 47 bytes.
    const ULONG nameAt = kDeviceInfoFixed + count * P2P_DEVICE_TYPE_LEN;
    // The first half must stay in front: it proves that the name header lies inside the attribute
    // before its length is read from there. The sums stay small, as count comes from one byte.
    if (nameAt + kNameHeadLen > length || nameAt + kNameHeadLen + ReadBe16(body + nameAt + 2) > length) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: device info with %u secondary types runs past its %u bytes",
                 __func__, count, length);
        return;
    }
    if (Wants(state, P2P_WANT_DEVICE_ADDRESS)) {
        CopyAddress(rec->DeviceAddress, body);
    }
    if (Wants(state, P2P_WANT_CONFIG_METHODS)) {
        rec->ConfigMethods = ReadBe16(body + 6);
    }
    if (Wants(state, P2P_WANT_PRIMARY_DEVICE_TYPE)) {
        PlatformMoveMemory(rec->PrimaryDeviceType, body + 8, P2P_DEVICE_TYPE_LEN);
    }
    // A count of 0 or above 127 leaves the stored list alone while the other fields are still
    // taken. Counts in between are cut to the record's capacity, and the stored count is the cut
    // one.
    if (Wants(state, P2P_WANT_SECONDARY_DEVICE_TYPES) && count >= 1 && count <= 127) {
        const ULONG stored = count > P2P_PARSED_SECONDARY_MAX ? P2P_PARSED_SECONDARY_MAX : count;
        rec->SecondaryDeviceTypeCount = static_cast<UCHAR>(stored);
        PlatformMoveMemory(rec->SecondaryDeviceTypes, body + kDeviceInfoFixed, stored * P2P_DEVICE_TYPE_LEN);
    }
    const USHORT nameType = ReadBe16(body + nameAt);
    const USHORT nameLen = ReadBe16(body + nameAt + 2);
    // A name that is too long is skipped, not shortened, and no terminator is added:
    // DeviceNameLength alone tells where the name ends.
    if (Wants(state, P2P_WANT_DEVICE_NAME) && nameType == WSC_ID_DEVICE_NAME && nameLen <= P2P_DEVICE_NAME_MAX) {
        PlatformMoveMemory(rec->DeviceName, body + nameAt + kNameHeadLen, nameLen);
        rec->DeviceNameLength = static_cast<UCHAR>(nameLen);
    }
}

// Flattens the list into channel numbers and drops the operating classes. The count restarts at 0,
// so a later channel list replaces an earlier one; channels gathered before a broken entry are
// kept.
void ParseChannelList(ParseState& state, const UCHAR* body, ULONG length)
{
    PP2P_PARSED_ATTRS rec = state.Record;
    rec->ChannelCount = 0;
    ULONG at = 3;  // after the country string
    while (at + 2 <= length) {
        const ULONG count = body[at + 1];
        // An entry takes 2 + count bytes, and this check also keeps at from passing length, which
        // the subtraction after the step relies on.
        if (at + 2 + count > length) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: entry of class %u with %u channels runs past the list",
                     __func__, body[at], count);
            break;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (rec->ChannelCount >= P2P_PARSED_CHANNELS_MAX) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: channels beyond %u dropped", __func__,
                         P2P_PARSED_CHANNELS_MAX);
                return;
            }
            rec->ChannelNumbers[rec->ChannelCount++] = body[at + 2 + i];
        }
        at += 2 + count;
        // Another entry needs class, count and at least one channel, three bytes in all. For an
        // 11-byte list, a first entry of three channels moves at from 3 to 8, three bytes remain,
        // and a one-channel entry ends it at 11.
        if (length - at <= 2) {
            break;
        }
    }
}

// An attribute whose length does not suit its id is ignored without a trace, apart from device
// info, which reports it. When an attribute is repeated, the later valid one overwrites the
// earlier.
void ParseAttribute(ParseState& state, UCHAR id, const UCHAR* body, ULONG length)
{
    PP2P_PARSED_ATTRS rec = state.Record;
    switch (id) {
    case P2P_ATTR_STATUS:
        if (length == 1 && Wants(state, P2P_WANT_STATUS)) {
            rec->Status = body[0];
        }
        break;
    case P2P_ATTR_CAPABILITY:
        if (length == 2 && Wants(state, P2P_WANT_CAPABILITY)) {
            rec->DeviceCapability = body[0];
            rec->GroupCapability = body[1];
        }
        break;
    case P2P_ATTR_DEVICE_ID:
        if (length == P2P_ADDR_LEN) {
            // Noted even when the address is not wanted or already filled, because the group id
            // case consults it.
            state.DeviceIdSeen = true;
            if (Wants(state, P2P_WANT_DEVICE_ADDRESS)) {
                CopyAddress(rec->DeviceAddress, body);
            }
        }
        break;
    case P2P_ATTR_GO_INTENT:
        if (length == 1 && Wants(state, P2P_WANT_GO_INTENT)) {
            rec->GoIntent = body[0];
        }
        break;
    case P2P_ATTR_LISTEN_CHANNEL:
        if (length == kChannelAttrLen && Wants(state, P2P_WANT_LISTEN_CHANNEL)) {
            rec->ListenChannel = body[4];
        }
        break;
    case P2P_ATTR_GROUP_BSSID:
        if (length == P2P_ADDR_LEN && Wants(state, P2P_WANT_GROUP_BSSID)) {
            CopyAddress(rec->GroupBssid, body);
        }
        break;
    case P2P_ATTR_INTENDED_INTERFACE_ADDR:
        if (length == P2P_ADDR_LEN && Wants(state, P2P_WANT_INTERFACE_ADDRESS)) {
            CopyAddress(rec->InterfaceAddress, body);
        }
        break;
    case P2P_ATTR_CHANNEL_LIST:
        // The shortest useful list is 6 bytes: the country string, a class, a count of 1 and one
        // channel.
        if (length >= 6 && Wants(state, P2P_WANT_CHANNEL_NUMBERS)) {
            ParseChannelList(state, body, length);
        }
        break;
    case P2P_ATTR_DEVICE_INFO:
        ParseDeviceInfo(state, body, length);
        break;
    case P2P_ATTR_GROUP_ID:
        if (length < kGroupIdMin || length > kGroupIdMax) {
            break;
        }
        if (Wants(state, P2P_WANT_GROUP_SSID)) {
            // Whatever follows the address is the SSID, so an attribute of 15 bytes carries one of
            // 9. The bounds above keep the result within 1 to 32.
            rec->GroupSsidLength = static_cast<UCHAR>(length - P2P_ADDR_LEN);
            PlatformMoveMemory(rec->GroupSsid, body + P2P_ADDR_LEN, length - P2P_ADDR_LEN);
        }
        // The address in the group id is a substitute for a Device ID. The order of the two does
        // not matter: a Device ID met later overwrites this address, and one met earlier blocks
        // it.
        if (!state.DeviceIdSeen && Wants(state, P2P_WANT_DEVICE_ADDRESS)) {
            CopyAddress(rec->DeviceAddress, body);
        }
        break;
    case P2P_ATTR_OPERATING_CHANNEL:
        if (length == kChannelAttrLen && Wants(state, P2P_WANT_OPERATING_CHANNEL)) {
            rec->OperatingChannel = body[4];
        }
        break;
    case P2P_ATTR_INVITATION_FLAGS:
        if (length == 1 && Wants(state, P2P_WANT_INVITATION_FLAGS)) {
            rec->InvitationFlags = body[0];
        }
        break;
    // Known ids that fill no field of the record. They are listed so that they do not reach the
    // trace for unknown attributes; the notice of absence is handled by P2pParseNoASubElmt.
    case P2P_ATTR_CONFIG_TIMEOUT:
    case P2P_ATTR_EXT_LISTEN_TIMING:
    case P2P_ATTR_MANAGEABILITY:
    case P2P_ATTR_NOTICE_OF_ABSENCE:
    case P2P_ATTR_GROUP_INFO:
        break;
    default:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: unknown attribute %u of %u bytes", __func__, id, length);
        break;
    }
}

// The attributes of one P2P element; body points at its OUI, bodyLen counts the OUI.
void ParseAttributes(ParseState& state, const UCHAR* body, ULONG bodyLen)
{
    // Guards the unsigned subtraction below, which would wrap to a huge length for a body shorter
    // than its OUI and type.
    if (bodyLen < kOuiAndTypeLen) {
        return;
    }
    P2P_ATTR_WALK walk;
    P2pAttrWalkInit(&walk, body + kOuiAndTypeLen, bodyLen - kOuiAndTypeLen);
    while (P2pAttrWalkNext(&walk)) {
        ParseAttribute(state, walk.Id, walk.Body, walk.Length);
    }
    // The walker leaves Remaining as it was when an attribute overruns, but zeroes it for a tail
    // too short for a header. So a stray byte or two at the end is not traced.
    if (walk.Truncated && walk.Remaining >= P2P_ATTR_HEAD_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: an attribute runs past its element", __func__);
    }
}

// Works on local copies and passes null for each value that is not wanted, so P2PParseWPSIE is
// asked only for the selected ones.
void ParseWps(ParseState& state, const UCHAR* element, ULONG size, UCHAR beaconFlag)
{
    PP2P_PARSED_ATTRS rec = state.Record;
    const bool wantPwd = Wants(state, P2P_WANT_DEVICE_PASSWORD_ID);
    const bool wantMethods = Wants(state, P2P_WANT_WPS_CONFIG_METHODS);
    // The WPS device name is taken only when the caller sets beaconFlag; otherwise the name can
    // come from the P2P device info alone.
    const bool wantName = beaconFlag != 0 && Wants(state, P2P_WANT_DEVICE_NAME);
    // Seeded from the record, so that a value the WPS parser does not write is stored back
    // unchanged.
    USHORT passwordId = rec->DevicePasswordId;
    USHORT methods = rec->WpsConfigMethods;
    UCHAR name[P2P_DEVICE_NAME_MAX];
    UCHAR nameLen = 0;
    P2PParseWPSIE(element, size, wantPwd ? &passwordId : nullptr, wantMethods ? &methods : nullptr,
                  wantName ? name : nullptr, wantName ? &nameLen : nullptr, nullptr, nullptr, nullptr);
    if (wantPwd) {
        rec->DevicePasswordId = passwordId;
    }
    if (wantMethods) {
        rec->WpsConfigMethods = methods;
    }
    if (wantName && nameLen > 0) {
        PlatformMoveMemory(rec->DeviceName, name, nameLen);
        rec->DeviceNameLength = nameLen;
    }
}

}  // namespace

// A null pointer is turned into an empty walk, so the first P2pAttrWalkNext returns FALSE without
// reading through it.
void P2pAttrWalkInit(PP2P_ATTR_WALK walk, const UCHAR* attributes, ULONG length)
{
    walk->Cursor = attributes;
    walk->Remaining = attributes != nullptr ? length : 0;
    walk->Id = 0;
    walk->Length = 0;
    walk->Body = nullptr;
    walk->Truncated = FALSE;
}

// Id, Length and Body describe an attribute only after TRUE, and Body points into the caller's
// data, which has to outlive the walk. Truncated is to be read right after the first FALSE: a
// short tail zeroes Remaining, and one more call would clear the flag.
BOOLEAN P2pAttrWalkNext(PP2P_ATTR_WALK walk)
{
    if (walk->Remaining < P2P_ATTR_HEAD_LEN) {
        walk->Truncated = static_cast<BOOLEAN>(walk->Remaining != 0);
        walk->Remaining = 0;
        return FALSE;
    }
    const ULONG length = ReadLe16(walk->Cursor + 1);
    // Subtracting on the right cannot wrap, since the header was just found to fit. With 10 bytes
    // remaining, an attribute of 7 fits and one of 8 is cut off.
    if (length > walk->Remaining - P2P_ATTR_HEAD_LEN) {
        walk->Truncated = TRUE;
        return FALSE;
    }
    walk->Id = walk->Cursor[0];
    walk->Length = static_cast<USHORT>(length);
    walk->Body = walk->Cursor + P2P_ATTR_HEAD_LEN;
    walk->Cursor += P2P_ATTR_HEAD_LEN + length;
    walk->Remaining -= P2P_ATTR_HEAD_LEN + length;
    return TRUE;
}

// The caller sets Wanted and the defaults before the call; a field for which nothing is found
// keeps its value. There is no result to test, so absence shows only in those defaults.
void P2pParseSubElmt(PMP_ADAPTER adapter, const UCHAR* buffer, ULONG length, UCHAR beaconFlag,
                     PP2P_PARSED_ATTRS record)
{
    UNREFERENCED_PARAMETER(adapter);
    if (buffer == nullptr || record == nullptr || length == 0) {
        return;
    }
    ParseState state{record, false};
    ULONG offset = 0;
    // Two bytes are needed to read an id and a length. SizeOf returns at least 2, so each round
    // moves forward.
    while (offset + 2 <= length) {
        const UCHAR* e = buffer + offset;
        const ElementKind kind = KindOf(e, length - offset);
        const ULONG size = SizeOf(e, kind);
        // An overrunning element ends the parse, because the start of the next one is unknown.
        // What earlier elements filled in stays.
        if (size > length - offset) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: element %u of %u bytes runs past the %u bytes", __func__,
                     e[0], size, length);
            return;
        }
        switch (kind) {
        case ElementKind::Wps:
            ParseWps(state, e, size, beaconFlag);
            break;
        case ElementKind::P2p:
            ParseAttributes(state, e + 2, size - 2);
            break;
        case ElementKind::Combined:
            ParseAttributes(state, e + 3, size - 3);
            if (offset + size < length) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: bytes after the combined element ignored", __func__);
            }
            return;
        case ElementKind::Other:
            break;
        }
        offset += size;
    }
}

// Prepares a fresh record and runs both sources through P2pParseSubElmt. With beaconFlag 0 the WPS
// part fills just the password id and the WPS config methods, so the P2P pass does not overwrite
// them.
void P2pParseAssocRequestElements(PMP_ADAPTER adapter, const UCHAR* p2pIe, ULONG p2pLength, const UCHAR* wpsBody,
                                  ULONG wpsLength, PP2P_PARSED_ATTRS record)
{
    constexpr UCHAR kVendorElement = 221;
    constexpr ULONG kElementBodyMax = 255;
    constexpr UCHAR kAbsent = 0xFF;
    if (record == nullptr) {
        return;
    }
    PlatformZeroMemory(record, sizeof(*record));
    record->Wanted = P2P_WANT_CAPABILITY | P2P_WANT_DEVICE_ADDRESS | P2P_WANT_DEVICE_NAME | P2P_WANT_CONFIG_METHODS |
                     P2P_WANT_WPS_CONFIG_METHODS | P2P_WANT_PRIMARY_DEVICE_TYPE | P2P_WANT_SECONDARY_DEVICE_TYPES |
                     P2P_WANT_DEVICE_PASSWORD_ID;
    // Zero is a valid capability, so absence needs a mark of its own; P2pGoRecordClient tests for
    // the same 0xFF.
    record->DeviceCapability = kAbsent;
    record->GroupCapability = kAbsent;
    // The body arrives without id and length byte. They are put back in front so that KindOf
    // recognizes the element, and the one-byte length is why a body above 255 is skipped.
    if (wpsBody != nullptr && wpsLength != 0 && wpsLength <= kElementBodyMax) {
        UCHAR element[2 + kElementBodyMax];
        element[0] = kVendorElement;
        element[1] = static_cast<UCHAR>(wpsLength);
        PlatformMoveMemory(element + 2, wpsBody, wpsLength);
        P2pParseSubElmt(adapter, element, 2 + wpsLength, 0, record);
    }
    if (p2pIe != nullptr && p2pLength != 0) {
        P2pParseSubElmt(adapter, p2pIe, p2pLength, 0, record);
    }
}

// Stores what an association request told about a client in two places: its station entry and,
// when the block exists and the index is in range, the group table. The record should come from
// P2pParseAssocRequestElements, whose absence marks are tested here.
void P2pGoRecordClient(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const P2P_PARSED_ATTRS* record,
                       UCHAR groupIndex)
{
    constexpr UCHAR kAbsent = 0xFF;
    constexpr UCHAR kDevCapClientDiscoverability = 0x02;
    if (adapter == nullptr || port == nullptr || entry == nullptr || record == nullptr) {
        return;
    }
    const P2P_PARSED_ATTRS& r = *record;
    // The methods from the device info come first; those of the WPS element serve when the former
    // are zero or were not sent.
    const USHORT methods = r.ConfigMethods != 0 ? r.ConfigMethods : r.WpsConfigMethods;
    const UCHAR types = r.SecondaryDeviceTypeCount <= MAC_ENTRY_P2P_SECONDARY_MAX
                            ? r.SecondaryDeviceTypeCount
                            : static_cast<UCHAR>(MAC_ENTRY_P2P_SECONDARY_MAX);
    const UCHAR nameLen = r.DeviceNameLength <= sizeof(r.DeviceName) ? r.DeviceNameLength
                                                                     : static_cast<UCHAR>(sizeof(r.DeviceName));
    P2P_ENTRY_CLIENT& c = entry->P2pCli;
    PlatformMoveMemory(c.InterfaceAddress, entry->Addr, P2P_ADDR_LEN);
    PlatformMoveMemory(c.DeviceAddress, r.DeviceAddress, P2P_ADDR_LEN);
    // The station entry turns an absent capability into 0, whereas the group entry below keeps its
    // previous value in that case.
    c.DeviceCapability = r.DeviceCapability != kAbsent ? r.DeviceCapability : 0;
    c.ConfigMethods = methods;
    PlatformMoveMemory(c.PrimaryDeviceType, r.PrimaryDeviceType, sizeof(c.PrimaryDeviceType));
    c.SecondaryTypeCount = types;
    // Cleared before the copy so that a shorter list leaves no types of an earlier association
    // behind it.
    PlatformZeroMemory(c.SecondaryTypes, sizeof(c.SecondaryTypes));
    PlatformMoveMemory(c.SecondaryTypes, r.SecondaryDeviceTypes, types * P2P_DEVICE_TYPE_LEN);
    // A request without a name keeps the name already stored, here and in the group entry.
    if (nameLen != 0) {
        PlatformZeroMemory(entry->DeviceName, sizeof(entry->DeviceName));
        PlatformMoveMemory(entry->DeviceName, r.DeviceName, nameLen);
        entry->DeviceNameLen = nameLen;
    }
    if (adapter->P2pBlock == nullptr || groupIndex >= P2P_GROUP_TABLE_SIZE) {
        return;
    }
    P2P_GROUP_ENTRY& g = adapter->P2pBlock->GroupTable[groupIndex];
    // This function only sets the flag; a later request without the bit does not take it away.
    if (r.DeviceCapability != kAbsent && (r.DeviceCapability & kDevCapClientDiscoverability) != 0) {
        g.FormFlags |= P2P_FORM_FLAG_CLIENT_DISCOVERABLE;
    }
    if (r.DeviceCapability != kAbsent) {
        g.DeviceCapability = r.DeviceCapability;
    }
    if (r.GroupCapability != kAbsent) {
        g.GroupCapability = r.GroupCapability;
    }
    if (nameLen != 0) {
        PlatformZeroMemory(g.DeviceName, sizeof(g.DeviceName));
        PlatformMoveMemory(g.DeviceName, r.DeviceName, nameLen);
        g.DeviceNameLen = nameLen;
    }
    PlatformMoveMemory(g.InterfaceAddress, entry->Addr, P2P_ADDR_LEN);
    PlatformMoveMemory(g.GroupBssid, port->MacAddress, P2P_ADDR_LEN);
    PlatformMoveMemory(g.PrimaryDeviceType, r.PrimaryDeviceType, sizeof(g.PrimaryDeviceType));
    g.SecondaryTypeCount = types;
    PlatformZeroMemory(g.SecondaryTypes, sizeof(g.SecondaryTypes));
    PlatformMoveMemory(g.SecondaryTypes, r.SecondaryDeviceTypes, types * P2P_DEVICE_TYPE_LEN);
    g.ConfigMethods = methods;
    g.AssocValue = r.DevicePasswordId;
}
