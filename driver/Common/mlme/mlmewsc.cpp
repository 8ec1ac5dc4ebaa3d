// WPS of the station: device information, the probe- and association-request WPS elements, the WPS
// check of a stored BSS, the push-button and PIN searches for an access point, the EAP-WSC message
// mapping and the reset of a port's WPS state.
#include "Common/mlme/mlmewsc.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmewsc_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Builds and reads the WPS attributes of the station. WscSetDevInfo fills a device record from the
// port's OS attributes or from defaults; WscMakeProbeReqIE makes a new record on each call, while
// WscMakeAssocReqIE reads one stored in the port, and both lay out their bytes through AttrWriter.
// The two searches share ApSearch, which gathers facts from the WPS copies of matching scan
// entries, keeps the hits in the port's candidate table and, for a single registrar, records the
// scan index in adapter->Wsc. WscSetDevInfo takes the password id from that entry, and WscStop
// drops the selection and the candidates.
constexpr UCHAR kWfaSubVersion2 = 0x00;
constexpr UCHAR kUuidPrefix[10] = {'T', 'e', 'l', 'v', 'a', 'r', 'W', 'P', 'S', '-'};
// Category 1, the four WPS OUI and type bytes, then subcategory 1; both numbers are big-endian.
constexpr UCHAR kDefaultPrimaryType[WSC_DEVICE_TYPE_LEN] = {0x00, 0x01, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1],
                                                      DOT11_OUI_TYPE_WPS[2], DOT11_OUI_TYPE_WPS[3], 0x00, 0x01};
constexpr char kRegistrarDeviceName[] = "Quazil EX-Registrar";
constexpr char kDefaultManufacturer[] = "Quazel Inc.";
constexpr char kDefaultModelName[] = "Quazel Wireless Adapter";
constexpr char kDefaultModelNumber[] = "QZ0XXX";
constexpr char kDefaultSerialNumber[] = "12345678";
constexpr UCHAR kTestAttribute[8] = {'V', '5', '.', '7', 'T', 'E', 'S', 'T'};
constexpr UCHAR kVersion = 0x10;
constexpr UCHAR kVersion2Base = 0x20;  // a version 2 of at least this announces WPS 2.0
constexpr USHORT kConfigMethods = 0x228C;
constexpr USHORT kConfigMethodsQtTest = 0x638C;
constexpr ULONG kTestbedTestAttribute = 0x1;  // "WSC20Testbed" bit 0
constexpr ULONG kTestbedSplitElement = 0x2;   // "WSC20Testbed" bit 1
constexpr ULONG kSearchLookLimit = MAX_LEN_OF_BSS_TABLE;

// Copies a constant text with its terminating zero, cut to the field.
template <size_t N>
void CopyTextWithZero(PUCHAR to, ULONG room, const char (&text)[N])
{
    // N counts the terminating zero, so a text that is cut to the field ends without one.
    PlatformMoveMemory(to, text, N < room ? static_cast<ULONG>(N) : room);
}

bool OsAttributesPresent(const WSC_OS_ATTRIBUTES& attributes)
{
    // One nonzero byte within the span marks the whole set as given; WscSetDevInfo then takes the
    // UUID, name and model fields from it, even those that are zero.
    const UCHAR* bytes = reinterpret_cast<const UCHAR*>(&attributes);
    for (ULONG i = 0; i < WSC_OS_ATTRIBUTES_PRESENT_SPAN; ++i) {
        if (bytes[i] != 0) {
            return true;
        }
    }
    return false;
}

// PHY modes whose band is 5 GHz: 11A, 11ABG, 11ABGN, 11AN, 11AGN, 11VHT and 11VHT 5 GHz only.
bool FiveGhzPhyMode(UCHAR mode)
{
    switch (mode) {
    case 2:
    case 3:
    case 5:
    case 8:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        return false;
    }
}

// Writes attributes into a bounded buffer; an attribute that does not fit is not written and marks
// the writer as overflowed (the callers' buffers are sized for their largest element).
struct AttrWriter {
    PUCHAR Buffer;
    ULONG Room;
    // Bytes written so far. It never passes Room, so Room - Offset cannot wrap.
    ULONG Offset;
    // Once set it stays set and stops all later writes, so a caller can write a whole element and
    // test this once at the end.
    bool Overflow;

    void Raw(const UCHAR* bytes, ULONG length)
    {
        if (Overflow || length > Room - Offset) {
            Overflow = true;
            return;
        }
        PlatformMoveMemory(Buffer + Offset, bytes, length);
        Offset += length;
    }
    void Byte(UCHAR value) { Raw(&value, 1); }
    void Attr(USHORT type, const void* value, ULONG length)
    {
        const UCHAR head[WSC_ATTR_HEADER_SIZE] = {static_cast<UCHAR>(type >> 8), static_cast<UCHAR>(type),
                                                  static_cast<UCHAR>(length >> 8), static_cast<UCHAR>(length)};
        // Header and value are checked together so that no header is left without its value: with
        // 10 bytes of room, an 8-byte value needs 12 and nothing is written.
        if (Overflow || WSC_ATTR_HEADER_SIZE + length > Room - Offset) {
            Overflow = true;
            return;
        }
        Raw(head, sizeof(head));
        Raw(static_cast<const UCHAR*>(value), length);
    }
    void Attr8(USHORT type, UCHAR value) { Attr(type, &value, 1); }
    void Attr16(USHORT type, USHORT value)
    {
        const UCHAR be[2] = {static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value)};
        Attr(type, be, 2);
    }
    void Version2Tail(UCHAR version2, ULONG testbed)
    {
        // Three vendor id bytes, the sub-element id, its length 1 and the version: six bytes, or
        // ten with the attribute header.
        const UCHAR extension[6] = {
            WSC_VENDOR_ID_WFA[0], WSC_VENDOR_ID_WFA[1], WSC_VENDOR_ID_WFA[2], kWfaSubVersion2, 1, version2};
        Attr(WSC_ID_VENDOR_EXTENSION, extension, sizeof(extension));
        if ((testbed & kTestbedTestAttribute) != 0) {
            Attr(WSC_ID_TEST, kTestAttribute, sizeof(kTestAttribute));
        }
    }
};

// The version 2 of a Vendor Extension attribute value (WFA vendor id, then sub-elements of
// one-byte id and length); FALSE when it carries none.
BOOLEAN VendorExtensionVersion2(const UCHAR* value, USHORT length, PUCHAR version2)
{
    // The length is tested first, because the comparison would read past the end of a shorter
    // value.
    if (length < sizeof(WSC_VENDOR_ID_WFA) || std::memcmp(value, WSC_VENDOR_ID_WFA, sizeof(WSC_VENDOR_ID_WFA)) != 0) {
        return FALSE;
    }
    DOT11_IE_WALK sub;
    Dot11IeWalkInit(&sub, value + sizeof(WSC_VENDOR_ID_WFA), length - sizeof(WSC_VENDOR_ID_WFA));
    while (Dot11IeWalkNext(&sub)) {
        // An empty version sub-element is passed over and the walk goes on, so Body[0] is read
        // only when it exists.
        if (sub.Id == kWfaSubVersion2 && sub.Length >= 1) {
            *version2 = sub.Body[0];
            return TRUE;
        }
    }
    return FALSE;
}

// What a search reads of an access point's WPS attributes.
struct ApWpsFacts {
    UCHAR Version2;
    bool SelectedRegistrar;
    bool PasswordIdPresent;
    USHORT PasswordId;
    UCHAR UuidE[WSC_UUID_LEN];
};

// Walks the WPS elements of a stored copy (one or more WPS vendor elements, headers included) and
// lets their attributes overwrite the facts gathered so far.
void CollectFacts(const UCHAR* copy, ULONG copyLength, ApWpsFacts* facts)
{
    DOT11_IE_WALK elements;
    Dot11IeWalkInit(&elements, copy, copyLength);
    while (Dot11IeWalkNextVendor(&elements, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS))) {
        WSC_ATTR_WALK attrs;
        WscAttrWalkInit(&attrs, elements.Body + sizeof(DOT11_OUI_TYPE_WPS), elements.Length - sizeof(DOT11_OUI_TYPE_WPS));
        while (WscAttrWalkNext(&attrs)) {
            switch (attrs.Type) {
            case WSC_ID_VENDOR_EXTENSION:
                (void)VendorExtensionVersion2(attrs.Value, attrs.Length, &facts->Version2);
                break;
            case WSC_ID_SELECTED_REGISTRAR:
                facts->SelectedRegistrar = true;
                break;
            case WSC_ID_DEVICE_PWD_ID:
                // A value too short for the id is ignored, and the facts keep what an earlier
                // attribute gave.
                if (attrs.Length >= 2) {
                    facts->PasswordIdPresent = true;
                    facts->PasswordId = ReadBe16(attrs.Value);
                }
                break;
            case WSC_ID_UUID_E:
                if (attrs.Length >= WSC_UUID_LEN) {
                    PlatformMoveMemory(facts->UuidE, attrs.Value, WSC_UUID_LEN);
                }
                break;
            default:
                break;
            }
        }
        // The attributes before the cut have already been taken into the facts; only the rest of
        // this element is lost.
        if (attrs.Truncated) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "WPS attributes run past their element");
        }
    }
}

bool QualifiesForPushButton(const ApWpsFacts& f)
{
    if (!f.PasswordIdPresent || f.PasswordId != WSC_DPID_PUSH_BUTTON) {
        return false;
    }
    // Version 0x10 or lower qualifies by the password id alone, and 0x20 or higher also needs the
    // selected registrar. A value between them, such as 0x11, does not qualify.
    return f.Version2 <= kVersion || (f.Version2 >= kVersion2Base && f.SelectedRegistrar);
}

bool QualifiesForPin(const ApWpsFacts& f)
{
    if (!f.PasswordIdPresent) {
        return false;
    }
    const bool pinKind = f.PasswordId == WSC_DPID_PIN || f.PasswordId == WSC_DPID_USER_SPECIFIED ||
                         f.PasswordId == WSC_DPID_REGISTRAR_SPECIFIED;
    // All three PIN kinds count, but an access point whose version 2 is above 0x10 fails here
    // whatever its password id.
    return pinKind && f.Version2 <= kVersion;
}

PWSC_CANDIDATES PortCandidates(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The table is allocated by the first search and reused by later ones until WscFreePort
    // returns it. Entries of the previous search may still be in it, which is why ApSearch resets
    // the count itself.
    if (port->Wsc.Candidates == nullptr) {
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, sizeof(WSC_CANDIDATES), TAG_ZV06) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "no memory for the WPS candidate table");
            return nullptr;
        }
        port->Wsc.Candidates = static_cast<PWSC_CANDIDATES>(block);
    }
    return port->Wsc.Candidates;
}

bool UuidIsZero(const UCHAR* uuid)
{
    for (ULONG i = 0; i < WSC_UUID_LEN; ++i) {
        if (uuid[i] != 0) {
            return false;
        }
    }
    return true;
}

ULONG ApSearch(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, UCHAR channel, PULONG index, bool pushButton)
{
    // The index is set to all ones before the argument checks, so any result other than one
    // registrar leaves the caller with an index that matches no entry.
    if (index != nullptr) {
        *index = 0xFFFFFFFFu;
    }
    if (adapter == nullptr || port == nullptr || bssid == nullptr || index == nullptr) {
        return 0;
    }
    // The old selection is withdrawn before anything can fail, so an early return cannot leave the
    // result of a previous search standing.
    adapter->Wsc.SelectedBssValid = 0;
    PBSS_TABLE scan = adapter->ScanTable;
    PWSC_CANDIDATES candidates = PortCandidates(adapter, port);
    if (scan == nullptr || candidates == nullptr) {
        return 0;
    }
    candidates->Table.EntryCount = 0;
    // The count is cut to the array size, so a larger stored count cannot lead the loop past the
    // last entry.
    const ULONG entries = scan->EntryCount < MAX_LEN_OF_BSS_TABLE ? scan->EntryCount : MAX_LEN_OF_BSS_TABLE;
    ULONG found = 0;
    ULONG lastIndex = 0xFFFFFFFFu;
    for (ULONG i = 0; i < entries && i < kSearchLookLimit && found < MAX_LEN_OF_BSS_TABLE; ++i) {
        BSS_ENTRY& entry = scan->BssEntry[i];
        // One BSSID can pass this test in several entries, so the search does not stop at the
        // first match.
        if (std::memcmp(entry.Bssid, bssid, WSC_MAC_LEN) != 0 || !BssSameBandSide(entry.Channel, channel) ||
            (entry.BeaconWpsIeLen == 0 && entry.ProbeRspWpsIeLen == 0)) {
            continue;
        }
        ApWpsFacts facts{};
        // An access point that sends no version 2 sub-element is judged as version 0x10.
        facts.Version2 = kVersion;
        const ULONG beaconLength = entry.BeaconWpsIeLen < BSS_IE_BUFFER_SIZE ? entry.BeaconWpsIeLen : BSS_IE_BUFFER_SIZE;
        CollectFacts(entry.BeaconWpsIe, beaconLength, &facts);
        bool qualifies = pushButton ? QualifiesForPushButton(facts) : QualifiesForPin(facts);
        // The probe response is read only when the beacon is not enough, and it adds to the
        // beacon's facts. A password id from the beacon and a selected registrar from the probe
        // response can therefore qualify together.
        if (!qualifies && entry.ProbeRspWpsIeLen != 0) {
            const ULONG probeLength =
                entry.ProbeRspWpsIeLen < BSS_IE_BUFFER_SIZE ? entry.ProbeRspWpsIeLen : BSS_IE_BUFFER_SIZE;
            CollectFacts(entry.ProbeRspWpsIe, probeLength, &facts);
            qualifies = pushButton ? QualifiesForPushButton(facts) : QualifiesForPin(facts);
        }
        // The version is written back to the scan table before the verdict is used, so entries
        // that do not qualify are updated too.
        entry.WpsVersion2 = facts.Version2;
        if (!qualifies) {
            continue;
        }
        PlatformMoveMemory(&candidates->Table.BssEntry[found], &entry, sizeof(BSS_ENTRY));
        // The UUID goes into the same slot number as the entry; it stays all zero when no UUID-E
        // was found.
        PlatformMoveMemory(candidates->Uuid[found], facts.UuidE, WSC_UUID_LEN);
        ++found;
        // This is the position in the scan table, not in the candidate table, and it is what the
        // caller gets back.
        lastIndex = i;
    }
    candidates->Table.EntryCount = static_cast<USHORT>(found);
    // A registrar seen in several entries (one UUID-E) counts once; different registrars answering at
    // once are an overlap.
    ULONG repeats = 0;
    // Each candidate is compared with the ones before it and counted as a repeat at most once,
    // thanks to the break. UUIDs A, B, A, A give 2 repeats, so 4 candidates are 2 registrars. A
    // zero UUID matches nothing, so each entry without one counts as a registrar of its own.
    for (ULONG i = 1; i < found; ++i) {
        for (ULONG j = 0; j < i; ++j) {
            if (!UuidIsZero(candidates->Uuid[i]) &&
                std::memcmp(candidates->Uuid[i], candidates->Uuid[j], WSC_UUID_LEN) == 0) {
                ++repeats;
                break;
            }
        }
    }
    const ULONG registrars = found - repeats;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "%s search: %u candidates, %u registrars",
             pushButton ? "push-button" : "PIN", static_cast<unsigned>(found), static_cast<unsigned>(registrars));
    // With one registrar in several entries the last one wins: hits at scan positions 3 and 7 with
    // the same UUID give index 7. With no registrar, or more than one, nothing is selected.
    if (registrars == 1) {
        *index = lastIndex;
        adapter->Wsc.SelectedBssValid = 1;
        adapter->Wsc.SelectedBssIndex = lastIndex;
    }
    return registrars;
}

}  // namespace

void WscAttrWalkInit(PWSC_ATTR_WALK walk, const UCHAR* attributes, ULONG length)
{
    walk->Cursor = attributes;
    // Null attributes make an empty walk whatever the length, so WscAttrWalkNext does not follow
    // the null cursor.
    walk->Remaining = attributes != nullptr ? length : 0;
    walk->Type = 0;
    walk->Length = 0;
    walk->Value = nullptr;
    walk->Truncated = FALSE;
}

BOOLEAN WscAttrWalkNext(PWSC_ATTR_WALK walk)
{
    if (walk->Remaining == 0) {
        return FALSE;
    }
    // The header test must come first: it makes both the read of the length field and the
    // subtraction valid. With 6 bytes left and a length field of 3, only 2 value bytes remain, so
    // the walk ends as truncated.
    if (walk->Remaining < WSC_ATTR_HEADER_SIZE ||
        static_cast<ULONG>(ReadBe16(walk->Cursor + 2)) > walk->Remaining - WSC_ATTR_HEADER_SIZE) {
        walk->Truncated = TRUE;
        // With nothing remaining, every later call returns FALSE at once, while Truncated stays
        // set for the caller to see.
        walk->Remaining = 0;
        return FALSE;
    }
    walk->Type = ReadBe16(walk->Cursor);
    walk->Length = ReadBe16(walk->Cursor + 2);
    // Value points into the walked buffer and is no copy, so that buffer must stay in place while
    // the value is used.
    walk->Value = walk->Cursor + WSC_ATTR_HEADER_SIZE;
    walk->Cursor += WSC_ATTR_HEADER_SIZE + walk->Length;
    walk->Remaining -= WSC_ATTR_HEADER_SIZE + walk->Length;
    return TRUE;
}

void WscSetDevInfo(PMP_ADAPTER adapter, PMP_PORT port, PWSC_DEVICE_INFO record)
{
    if (adapter == nullptr || port == nullptr || record == nullptr) {
        return;
    }
    // Fields not set below stay zero; WscMakeProbeReqIE sends AssocState and ConfigError from here
    // as 0.
    PlatformZeroMemory(record, sizeof(*record));
    const WSC_OS_ATTRIBUTES& os = port->Wsc.OsAttributes;
    const bool present = OsAttributesPresent(os);
    record->Version = kVersion;
    // A configured version below 0x20 is replaced by 0x10, so 0x11 also ends up as version 1. The
    // element builders then leave out their version 2 parts.
    record->Version2 = adapter->WorkingCfg.WscVersion2 >= kVersion2Base ? adapter->WorkingCfg.WscVersion2 : kVersion;
    if (present) {
        PlatformMoveMemory(record->Uuid, os.Uuid, WSC_UUID_LEN);
    } else {
        // Without OS attributes the UUID is a fixed ten-byte prefix followed by the six bytes of
        // the port's MAC address, so it stays the same as long as that address does.
        PlatformMoveMemory(record->Uuid, kUuidPrefix, sizeof(kUuidPrefix));
        PlatformMoveMemory(record->Uuid + sizeof(kUuidPrefix), port->MacAddress, WSC_MAC_LEN);
    }
    PlatformMoveMemory(record->MacAddress, port->MacAddress, WSC_MAC_LEN);

    const PMP_PORT devicePort = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    // The name comes from the first source that applies: the OS attributes, the Wi-Fi Direct
    // device name while discovery is at state 1 or higher, the adapter's name for role 1, and last
    // the fixed registrar name.
    if (present) {
        PlatformMoveMemory(record->DeviceName, os.DeviceName, WSC_DEVICE_NAME_MAX);
    } else if (devicePort != nullptr && P2pReadDiscoState(devicePort) >= 1) {
        PlatformMoveMemory(record->DeviceName, devicePort->P2pDeviceName, WSC_DEVICE_NAME_MAX);
        record->DeviceNameLen = WSC_DEVICE_NAME_MAX;
    } else if (port->Wsc.Role == 1) {
        // The stored length is cut to the field, since it sets how many bytes are copied into the
        // record.
        const UCHAR length = adapter->WpsDevNameLength < WSC_DEVICE_NAME_MAX ? adapter->WpsDevNameLength
                                                                              : static_cast<UCHAR>(WSC_DEVICE_NAME_MAX);
        PlatformMoveMemory(record->DeviceName, adapter->WpsDevName, length);
        record->DeviceNameLen = length;
    } else {
        CopyTextWithZero(record->DeviceName, WSC_DEVICE_NAME_MAX, kRegistrarDeviceName);
        // This length counts the terminating zero, as sizeof of the text does.
        record->DeviceNameLen = sizeof(kRegistrarDeviceName);
    }

    if (present) {
        PlatformMoveMemory(record->Manufacturer, os.Manufacturer, WSC_MANUFACTURER_MAX);
        PlatformMoveMemory(record->ModelName, os.ModelName, WSC_MODEL_NAME_MAX);
        PlatformMoveMemory(record->ModelNumber, os.ModelNumber, WSC_MODEL_NUMBER_MAX);
        PlatformMoveMemory(record->SerialNumber, os.SerialNumber, WSC_SERIAL_NUMBER_MAX);
        PlatformMoveMemory(record->PrimaryDeviceType, os.PrimaryDeviceType, WSC_DEVICE_TYPE_LEN);
    } else {
        CopyTextWithZero(record->Manufacturer, WSC_MANUFACTURER_MAX, kDefaultManufacturer);
        CopyTextWithZero(record->ModelName, WSC_MODEL_NAME_MAX, kDefaultModelName);
        CopyTextWithZero(record->ModelNumber, WSC_MODEL_NUMBER_MAX, kDefaultModelNumber);
        CopyTextWithZero(record->SerialNumber, WSC_SERIAL_NUMBER_MAX, kDefaultSerialNumber);
        PlatformMoveMemory(record->PrimaryDeviceType, kDefaultPrimaryType, WSC_DEVICE_TYPE_LEN);
    }
    // Exactly one band is reported: 2 for the modes that FiveGhzPhyMode lists and 1 for all
    // others, unknown modes included.
    record->RfBands = FiveGhzPhyMode(port->WirelessMode) ? 2 : 1;

    // The access point's device password id, as its WPS element gave it.
    const BSS_TABLE* scan = adapter->ScanTable;
    // The index comes from an earlier search and the scan table may have changed since, so it is
    // checked against the present count and the array size before use.
    if (adapter->Wsc.SelectedBssValid != 0 && scan != nullptr && adapter->Wsc.SelectedBssIndex < scan->EntryCount &&
        adapter->Wsc.SelectedBssIndex < MAX_LEN_OF_BSS_TABLE) {
        const USHORT stored = scan->BssEntry[adapter->Wsc.SelectedBssIndex].WpsDevicePasswordId;
        // The stored field keeps the two bytes in their order on the air, so they are read as
        // big-endian: 00 04 gives 4.
        record->DevicePasswordId = ReadBe16(reinterpret_cast<const UCHAR*>(&stored));
    }
    // This comes after the access point's id on purpose: an OS element in use overrides it.
    if (port->Wsc.OsElementInUse != 0 && present) {
        record->DevicePasswordId = ReadBe16(os.DevicePasswordId);
    }
}

void WscMakeProbeReqIE(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN shortForm, PUCHAR buffer, PUSHORT length)
{
    if (length != nullptr) {
        *length = 0;
    }
    if (adapter == nullptr || port == nullptr || buffer == nullptr || length == nullptr) {
        return;
    }
    WSC_DEVICE_INFO info;
    WscSetDevInfo(adapter, port, &info);
    const ULONG testbed = adapter->WorkingCfg.WSC20Testbed;
    const bool wps2 = info.Version2 >= kVersion2Base;
    const bool qtTest = adapter->RegistryBlock.WpsQtTestEnable != 0;
    const bool split = (testbed & kTestbedSplitElement) != 0 && wps2;

    // The element is built here first, so the caller's buffer stays untouched and the length 0
    // when it does not fit.
    UCHAR element[WSC_PROBE_REQ_IE_MAX];
    AttrWriter w{element, sizeof(element), 0, false};
    ULONG secondElement = 0;  // where the element whose length covers the attributes starts
    if (split) {
        // A first element carries only the first byte of the Version attribute; the second goes on
        // with the rest of it.
        const UCHAR first[7] = {DOT11_IE_VENDOR, 5, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1], DOT11_OUI_TYPE_WPS[2], DOT11_OUI_TYPE_WPS[3],
                                static_cast<UCHAR>(WSC_ID_VERSION >> 8)};
        // These are seven bytes, and the length 5 covers the four OUI and type bytes plus one
        // attribute byte. The second element therefore starts at offset 7.
        w.Raw(first, sizeof(first));
        secondElement = w.Offset;
        const UCHAR head[WSC_IE_HEADER_SIZE] = {DOT11_IE_VENDOR, 0, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1], DOT11_OUI_TYPE_WPS[2],
                                                DOT11_OUI_TYPE_WPS[3]};
        w.Raw(head, sizeof(head));
        // The low byte of the attribute type, the length 0 1 and the value. A receiver has to join
        // the bodies of both elements to read the Version attribute.
        const UCHAR rest[4] = {static_cast<UCHAR>(WSC_ID_VERSION), 0, 1, info.Version};
        w.Raw(rest, sizeof(rest));
    } else {
        const UCHAR head[WSC_IE_HEADER_SIZE] = {DOT11_IE_VENDOR, 0, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1], DOT11_OUI_TYPE_WPS[2],
                                                DOT11_OUI_TYPE_WPS[3]};
        w.Raw(head, sizeof(head));
        w.Attr8(WSC_ID_VERSION, info.Version);
    }
    w.Attr8(WSC_ID_REQUEST_TYPE, 0);  // enrollee, information only
    w.Attr16(WSC_ID_CONFIG_METHODS, qtTest ? kConfigMethodsQtTest : kConfigMethods);
    w.Attr(WSC_ID_UUID_R, info.Uuid, WSC_UUID_LEN);
    w.Attr(WSC_ID_PRIMARY_DEVICE_TYPE, info.PrimaryDeviceType, WSC_DEVICE_TYPE_LEN);
    // The short form ends its common part with the device type; the band, state, error and
    // password id are left out.
    if (!shortForm) {
        w.Attr8(WSC_ID_RF_BANDS, info.RfBands);
        w.Attr16(WSC_ID_ASSOC_STATE, info.AssocState);
        w.Attr16(WSC_ID_CONFIG_ERROR, info.ConfigError);
        w.Attr16(WSC_ID_DEVICE_PWD_ID, qtTest ? WSC_DPID_PUSH_BUTTON : info.DevicePasswordId);
    }
    if (wps2) {
        const ULONG nameLength =
            adapter->WpsDevNameLength < WSC_DEVICE_NAME_MAX ? adapter->WpsDevNameLength : WSC_DEVICE_NAME_MAX;
        w.Attr(WSC_ID_DEVICE_NAME, adapter->WpsDevName, nameLength);
        // The texts go out without their terminating zero, because each attribute carries its own
        // length.
        w.Attr(WSC_ID_MANUFACTURER, kDefaultManufacturer, sizeof(kDefaultManufacturer) - 1);
        w.Attr(WSC_ID_MODEL_NAME, kDefaultModelName, sizeof(kDefaultModelName) - 1);
        w.Attr(WSC_ID_MODEL_NUMBER, kDefaultModelNumber, sizeof(kDefaultModelNumber) - 1);
        w.Version2Tail(info.Version2, testbed);
    }
    // The id and length bytes are not counted. In a split element that ends at offset 107, the
    // second part starts at 7 and its length is 107 - 7 - 2 = 98.
    const ULONG elementLength = w.Offset - secondElement - 2;
    // The length field is one byte, so a longer element could not be described even if it fitted
    // the local buffer.
    if (w.Overflow || elementLength > 255) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: the WPS element does not fit", __func__);
        return;
    }
    element[secondElement + 1] = static_cast<UCHAR>(elementLength);
    // Copies from offset 0, so a split request hands over both elements, one after the other.
    PlatformMoveMemory(buffer, element, w.Offset);
    *length = static_cast<USHORT>(w.Offset);
}

void WscMakeAssocReqIE(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer, PUCHAR length)
{
    if (length != nullptr) {
        *length = 0;
    }
    if (adapter == nullptr || port == nullptr || buffer == nullptr || length == nullptr) {
        return;
    }
    const bool enrollee = port->Wsc.Role == 1;
    // The stored record is only read here, so it must have been filled before this call: slot 0
    // for role 1, slot 1 for any other role.
    const WSC_DEVICE_INFO& record = enrollee ? port->WscDevInfo[0] : port->WscDevInfo[1];
    UCHAR element[WSC_ASSOC_REQ_IE_MAX];
    AttrWriter w{element, sizeof(element), 0, false};
    const UCHAR head[WSC_IE_HEADER_SIZE] = {DOT11_IE_VENDOR, 0, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1], DOT11_OUI_TYPE_WPS[2],
                                            DOT11_OUI_TYPE_WPS[3]};
    w.Raw(head, sizeof(head));
    w.Attr8(WSC_ID_VERSION, record.Version);
    w.Attr8(WSC_ID_REQUEST_TYPE, enrollee ? 1 : 3);
    if (record.Version2 >= kVersion2Base) {
        w.Version2Tail(record.Version2, adapter->WorkingCfg.WSC20Testbed);
    }
    if (w.Overflow) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: the WPS element does not fit", __func__);
        return;
    }
    // Known only now that all attributes are written. Without the version 2 tail the element has 6
    // + 5 + 5 = 16 bytes and the length byte is 14; the vendor extension adds ten.
    element[1] = static_cast<UCHAR>(w.Offset - 2);
    PlatformMoveMemory(buffer, element, w.Offset);
    *length = static_cast<UCHAR>(w.Offset);
}

void WscCheckWPSAP(PBSS_ENTRY entry)
{
    if (entry == nullptr) {
        return;
    }
    const ULONG length = entry->VarIeLen < BSS_IE_BUFFER_SIZE ? entry->VarIeLen : BSS_IE_BUFFER_SIZE;
    DOT11_IE_WALK elements;
    Dot11IeWalkInit(&elements, entry->VarIes, length);
    // Only the first WPS element of the block is read here, unlike CollectFacts, which walks all
    // of them.
    if (!Dot11IeWalkNextVendor(&elements, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS))) {
        // The element block kept may come from another frame than the WPS copies the BSS table
        // stored; while it holds such a copy, its marks stand.
        if (entry->BeaconWpsIeLen == 0 && entry->ProbeRspWpsIeLen == 0) {
            entry->WpsPresent = 0;
            entry->WpsVersion2 = kVersion;
        }
        return;
    }
    entry->WpsPresent = 1;
    // The version is reset before the walk, so an access point that no longer sends a version 2
    // does not keep an old value.
    entry->WpsVersion2 = kVersion;
    WSC_ATTR_WALK attrs;
    WscAttrWalkInit(&attrs, elements.Body + sizeof(DOT11_OUI_TYPE_WPS), elements.Length - sizeof(DOT11_OUI_TYPE_WPS));
    while (WscAttrWalkNext(&attrs)) {
        // An extension of another vendor, or one without the version sub-element, leaves the value
        // alone and the walk goes on to the next attribute.
        if (attrs.Type == WSC_ID_VENDOR_EXTENSION &&
            VendorExtensionVersion2(attrs.Value, attrs.Length, &entry->WpsVersion2)) {
            break;
        }
    }
}

ULONG WscPBCModeAPSearch(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, UCHAR channel, PULONG index)
{
    return ApSearch(adapter, port, bssid, channel, index, true);
}

ULONG WscPINModeAPSearch(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, UCHAR channel, PULONG index)
{
    return ApSearch(adapter, port, bssid, channel, index, false);
}

BOOLEAN WscMsgTypeSubst(UCHAR eapolType, UCHAR eapCode, PULONG message)
{
    constexpr UCHAR kEapolStart = 1;
    if (message == nullptr) {
        return FALSE;
    }
    switch (eapolType) {
    case EAPOL_TYPE_EAP_PACKET:
        switch (eapCode) {
        case 1:  // request
            *message = WSC_MSG_EAP_REQUEST;
            return TRUE;
        case 2:  // response
            *message = WSC_MSG_EAP_RESPONSE;
            return TRUE;
        case 4:  // failure
            *message = WSC_MSG_EAP_FAILURE;
            return TRUE;
        // Other codes, such as 3 for success, map to no message, and the caller's value is left as
        // it was.
        default:
            return FALSE;
        }
    // A start packet carries no EAP code, so eapCode is not looked at and the packet counts as a
    // request.
    case kEapolStart:
        *message = WSC_MSG_EAP_REQUEST;
        return TRUE;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "%s: EAPOL packet type %u maps to no WSC message", __func__,
                 eapolType);
        return FALSE;
    }
}

void WscStop(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // The timers are cancelled first, before the state below is reset.
    for (PLATFORM_TIMER& timer : port->Wsc.Timers) {
        UCHAR cancelled = FALSE;
        PlatformCancelTimer(&timer, &cancelled);
    }
    // WriteOnce makes this one whole store, so a reader on another thread sees either the old or
    // the new value.
    WriteOnce(port->WpsState, 0);
    WriteOnce(port->WpsMode, 0);
    port->Wsc.OsElementInUse = 0;
    PlatformZeroMemory(port->Wsc.P2pRecord, sizeof(port->Wsc.P2pRecord));
    port->Wsc.P2pRecordLength = 0;
    MlmeCntlResetConnectTarget(adapter);
    // The search's bookkeeping: the candidates and the access point it settled on.
    WscFreePort(port);
    // From here on WscSetDevInfo no longer takes a password id from the entry the last search
    // chose.
    adapter->Wsc.SelectedBssValid = 0;
}

void WscFreePort(PMP_PORT port)
{
    if (port != nullptr && port->Wsc.Candidates != nullptr) {
        // The size must be the one PortCandidates allocated with.
        PlatformFreeMemory(port->Wsc.Candidates, sizeof(WSC_CANDIDATES));
        // Clearing the pointer makes a second call do nothing and lets the next search allocate a
        // new table.
        port->Wsc.Candidates = nullptr;
    }
}
