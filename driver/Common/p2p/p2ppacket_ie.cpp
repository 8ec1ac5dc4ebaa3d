// Wi-Fi Direct frames: the P2P and WPS elements that probe requests and responses, association
// requests and responses and the group owner's beacon carry, and the group owner's notice-of-absence
// element.
#include <cstring>

#include "Common/byteorder.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/mlme/mlmewsc_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Tested against the port's P2pCfgControl in P2pMakeP2pIE, where it turns on the matching device
// capability bit for ports below WFD_DEVICE.
constexpr ULONG kWfdControlClientDiscover = 0x00100000u;  // bit 20: client discoverability
constexpr ULONG kCtrlFlagGoNoa = 0x08u;                 // control block: a group owner keeps a schedule
// WPS config method bits: 0x0008 is display and 0x0100 is keypad, together 0x0108. The next
// constant adds push button, 0x0080, which makes 0x0188.
constexpr USHORT kMethodsDisplayKeypad = 0x0108;
constexpr USHORT kMethodsDisplayPbcKeypad = 0x0188;
// Sent without its terminator: PutVersion2Tail passes sizeof minus one, so 8 bytes go out.
constexpr char kTestValue[] = "V5.7TEST";
// The lengths of the default strings: the WPS text attributes always carry that many bytes.
constexpr USHORT kManufacturerLen = sizeof("Quazel Inc.") - 1;
// The minus one drops the terminator, so this is 23 bytes, the model number 6 and the serial
// number 8. The writers copy that many bytes from the record whatever text it holds, so a change
// to a default string's length has to be made here too.
constexpr USHORT kModelNameLen = sizeof("Quazel Wireless Adapter") - 1;
constexpr USHORT kModelNumberLen = sizeof("QZ0XXX") - 1;
constexpr USHORT kSerialNumberLen = sizeof("12345678") - 1;

// True for the three WFD port types. P2pMakeP2pIE uses the answer to choose between the
// capability, address and channel sources of such a port and those of other ports.
bool IeIsWfdPort(PMP_PORT port)
{
    return port->PortType == WFD_DEVICE || port->PortType == WFD_GO || port->PortType == WFD_CLIENT;
}

// The P2P device port's address, or the port's own when the adapter has no device port.
const UCHAR* IeDeviceAddressOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (block != nullptr && block->DevicePort != nullptr) {
        return block->DevicePort->MacAddress;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: no P2P device port; the port's own address", __func__);
    return port->MacAddress;
}

// Without a control block the flags read as 0, so a caller's bit test simply fails and needs no
// null check of its own.
ULONG CtrlFlags(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr ? ReadOnce(adapter->P2pBlock->Flags) : 0;
}

// Attributes are written one after another from an offset within a bounded destination.
struct IeAttrWriter {
    PMP_ADAPTER Adapter;
    PMP_PORT Port;
    // Points just past the first element's head, so P2pWrapP2pElements can later put the heads in
    // without the attributes having been written around them.
    PUCHAR Base;
    ULONG Capacity;
    // Bytes of attributes written so far, counted from Base and so without any element head.
    ULONG Offset;
    bool Full;

    // Appends one attribute through InsertP2PAttribute, which reports the bytes it wrote. A result
    // of 0 sets Full, and from then on each further Put does nothing, so callers can queue
    // attributes without checking each one and test Full once at the end.
    void Put(UCHAR id, const void* source)
    {
        if (Full) {
            return;
        }
        const ULONG written = InsertP2PAttribute(Adapter, Port, id, source, Base + Offset, Capacity - Offset);
        if (written == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2pMakeP2pIE: attribute %u not written", id);
            Full = true;
            return;
        }
        Offset += written;
    }
};

// WPS attributes written one after another, bounded by the destination.
struct WpsWriter {
    // Unlike IeAttrWriter, this writer owns the whole element: Base is the element id byte and
    // Offset counts the head as well.
    PUCHAR Base;
    ULONG Capacity;
    ULONG Offset;
    bool Full;

    // Each attribute is a big-endian type and length, 4 bytes, followed by the value. One that
    // does not fit sets Full and is not written in part, and later ones are refused even if they
    // are shorter, so Finish can reject the element as a whole.
    void Put(USHORT type, const void* value, USHORT length)
    {
        // Two limits apply: the caller's buffer, and the largest body one element may have. The 2
        // covers the id and length bytes, which Offset counts but the body does not.
        if (Full || Offset + 4 + length > Capacity || Offset + 4 + length > 2 + P2P_IE_MAX_BODY) {
            Full = true;
            return;
        }
        WriteBe16(Base + Offset, type);
        WriteBe16(Base + Offset + 2, length);
        PlatformMoveMemory(Base + Offset + 4, value, length);
        Offset += 4 + length;
    }
    void Put8(USHORT type, UCHAR value) { Put(type, &value, 1); }
    void Put16(USHORT type, USHORT value)
    {
        // The value is turned to network order first, since Put copies bytes as they stand: 0x0188
        // goes out as 01 88.
        UCHAR be[2];
        WriteBe16(be, value);
        Put(type, be, 2);
    }
    // Must run before the first Put, because it moves Offset past the head. The length byte stays
    // 0 until Finish knows the size.
    bool Head()
    {
        if (Capacity < P2P_IE_HEAD_LEN) {
            Full = true;
            return false;
        }
        Base[0] = P2P_IE_ID;
        Base[1] = 0;
        memcpy(Base + 2, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS));
        Offset = P2P_IE_HEAD_LEN;
        return true;
    }
    // The length byte; the total, or 0 when an attribute did not fit.
    ULONG Finish()
    {
        if (Full) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "WPS element does not fit %u bytes", Capacity);
            return 0;
        }
        // The length byte does not count the id or itself. A bare head of 6 bytes gives a length
        // of 4.
        Base[1] = static_cast<UCHAR>(Offset - 2);
        return Offset;
    }
};

// Clamps the stored length to P2P_DEVICE_NAME_MAX so that an oversized value cannot make the
// writers read beyond the longest name allowed.
USHORT DeviceNameLen(PMP_PORT port)
{
    return port->P2pDeviceNameLen > P2P_DEVICE_NAME_MAX ? P2P_DEVICE_NAME_MAX : port->P2pDeviceNameLen;
}

// The WPS version 2 tail: the WFA vendor extension with Version2 and, on a test bed, the test value.
void PutVersion2Tail(PMP_ADAPTER adapter, WpsWriter& wps)
{
    const UCHAR version = adapter->WorkingCfg.WscVersion2;
    if (version < 0x20) {
        return;
    }
    // Vendor id in 3 bytes, then one subelement: id 0x00, length 0x01 and the version byte.
    const UCHAR vendor[6] = {WSC_VENDOR_ID_WFA[0], WSC_VENDOR_ID_WFA[1], WSC_VENDOR_ID_WFA[2], 0x00, 0x01, version};
    wps.Put(WSC_ID_VENDOR_EXTENSION, vendor, sizeof(vendor));
    if ((adapter->WorkingCfg.WSC20Testbed & 0x1) != 0) {
        wps.Put(WSC_ID_TEST, kTestValue, sizeof(kTestValue) - 1);
    }
}

// 1 once the port has been created for the OS: the port's own active mark, which its creation raises.
UCHAR P2pPortActive(const MP_PORT* port)
{
    return ReadOnce(port->Active);
}

}  // namespace

// Expects attrLen bytes of attributes in one run behind room for a single head, and splits them in
// place into as many elements as needed, each with its own head. Returns the total length, or 0 if
// the heads do not fit; that check comes before any byte is moved.
ULONG P2pWrapP2pElements(PUCHAR destination, ULONG attrLen, ULONG capacity)
{
    const ULONG chunk = P2P_IE_MAX_ATTR_BYTES;
    // Rounds up: exactly one chunk gives 1 element, one byte more gives 2. No attributes at all
    // still gives one element that is only a head.
    const ULONG elements = attrLen == 0 ? 1 : (attrLen + chunk - 1) / chunk;
    const ULONG total = attrLen + elements * P2P_IE_HEAD_LEN;
    if (total > capacity) {
        return 0;
    }
    // Runs from the last piece to the first. Piece k moves up by k heads, onto the place where the
    // following piece began, so that piece must have been moved already. Going forward would
    // overwrite attributes not yet copied.
    for (ULONG k = elements; k-- > 0;) {
        const ULONG len = attrLen - k * chunk < chunk ? attrLen - k * chunk : chunk;
        PUCHAR head = destination + k * (chunk + P2P_IE_HEAD_LEN);
        // Source and target overlap whenever a piece is longer than its shift, hence memmove.
        memmove(head + P2P_IE_HEAD_LEN, destination + P2P_IE_HEAD_LEN + k * chunk, len);
        head[0] = P2P_IE_ID;
        head[1] = static_cast<UCHAR>(len + sizeof(DOT11_OUI_TYPE_P2P));
        memcpy(head + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    }
    return total;
}

// Builds the attributes for one frame kind, wraps them into elements and may append a
// notice-of-absence element. outLength must be valid, as it is cleared before the other pointers
// are checked; it stays 0 on each early return, so a caller sees a complete result or none.
void P2pMakeP2pIE(PMP_ADAPTER adapter, PMP_PORT port, ULONG selector, UCHAR frameKind, PUCHAR destination,
                  ULONG capacity, PULONG outLength)
{
    *outLength = 0;
    if (adapter == nullptr || port == nullptr || destination == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: no port", __func__);
        return;
    }
    if (capacity < P2P_IE_HEAD_LEN) {
        return;
    }
    // A provisional head: P2pWrapP2pElements writes the final id, length and OUI once the
    // attribute size is known.
    destination[0] = P2P_IE_ID;
    destination[1] = 14;
    memcpy(destination + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    const bool wfdPort = IeIsWfdPort(port);
    // A local copy, so the bits set or cleared below affect this frame and not the port's stored
    // capability.
    UCHAR capability[2] = {wfdPort ? port->P2pOsCapability[0] : port->P2pCapability[0],
                           wfdPort ? port->P2pOsCapability[1] : port->P2pCapability[1]};
    // The capacity check above keeps this subtraction from wrapping.
    IeAttrWriter attrs{adapter, port, destination + P2P_IE_HEAD_LEN, capacity - P2P_IE_HEAD_LEN, 0, false};
    const ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    bool general = false;

    if (frameKind == P2P_FRAME_ASSOC_RSP) {
        // An association response carries at most this attribute. When the conditions fail the
        // attribute run is empty and the wrap step still yields a bare element.
        if (port->P2pExtListenPeriod != 0 && port->P2pExtListenInterval != 0 &&
            (adapter->WorkingCfg.P2pMcc.WifiDirectControl & P2P_CFG_EXT_LISTEN_TIMING) != 0 &&
            port->PortType < WFD_DEVICE) {
            attrs.Put(P2P_ATTR_EXT_LISTEN_TIMING, nullptr);
        }
    } else if (frameKind == P2P_FRAME_ASSOC_REQ && selector == 0) {
        // A P2P client's association: its capability and its interface.
        if (ndisVersion == P2P_NDIS_VERSION_620) {
            capability[0] |= P2P_DEVCAP_INFRA_MANAGED;
        }
        attrs.Put(P2P_ATTR_CAPABILITY, capability);
        const UCHAR role = port->P2pRolePortIndex;
        // The index is checked before use. An index out of range or an empty slot falls back to
        // the port's own address.
        PMP_PORT rolePort = role < MP_MAX_PORTS ? adapter->PortList[role] : nullptr;
        const UCHAR* address = wfdPort || rolePort == nullptr ? port->MacAddress : rolePort->MacAddress;
        attrs.Put(P2P_ATTR_INTERFACE, address);
    } else {
        // Remembers that this branch ran: the other two never get a notice-of-absence element at
        // the end.
        general = true;
        if (port->PortType < WFD_DEVICE && (port->P2pCfgControl & kWfdControlClientDiscover) != 0) {
            capability[0] |= P2P_DEVCAP_CLIENT_DISCOVERABILITY;
        }
        if (frameKind == P2P_FRAME_ASSOC_REQ || frameKind == P2P_FRAME_PROBE_REQ) {
            // Requests carry no group capability bits. An association request reaches this line
            // only with a nonzero selector.
            capability[1] = 0;
        }
        attrs.Put(P2P_ATTR_CAPABILITY, capability);

        bool channels = false;
        if (frameKind == P2P_FRAME_PROBE_REQ) {
            // P2pDiscoverDeviceFilter: the flags, count and devices of the OS's running discover request.
            const P2P_MS_BLOCK& ms = port->P2pMs;
            if (wfdPort && (ms.DiscoverFilterFlags & P2P_MS_FILTER_DEVICE_ID) != 0 && ms.DeviceFilterCount > 0) {
                // Only the first filter entry is sent, even if the request lists more devices.
                attrs.Put(P2P_ATTR_DEVICE_ID, ms.DeviceFilters[0].DeviceAddress);
            }
            channels = true;
        } else if (selector != 1) {
            attrs.Put(P2P_ATTR_DEVICE_ID, IeDeviceAddressOf(adapter, port));
        }
        if (channels) {
            attrs.Put(P2P_ATTR_LISTEN_CHANNEL, &port->P2pListenChannel);
            if (port->OpMode == PORT_OP_MODE_GO) {
                if (wfdPort) {
                    // The ready attribute body: a 3-byte country string, the operating class and
                    // the channel. Channel 6 is looked up as 2.4 GHz and channel 36 as 5 GHz. A
                    // port that is not a WFD port passes just its channel field.
                    UCHAR body[5] = {'G', 'L', 0x04,
                                     P2pOpClassFromChannel(port->P2pGroupChannel,
                                                           port->P2pGroupChannel <= 14 ? BAND_24G : BAND_5G, 4),
                                     port->P2pGroupChannel};
                    attrs.Put(P2P_ATTR_OPERATING_CHANNEL, body);
                } else {
                    attrs.Put(P2P_ATTR_OPERATING_CHANNEL, &port->P2pGroupChannel);
                }
            }
        }
        if (frameKind == P2P_FRAME_ASSOC_REQ || frameKind == P2P_FRAME_PROBE_RSP) {
            attrs.Put(P2P_ATTR_DEVICE_INFO, IeDeviceAddressOf(adapter, port));
        }
        if ((frameKind == P2P_FRAME_PROBE_REQ || frameKind == P2P_FRAME_PROBE_RSP) &&
            (port->P2pCfgControl & P2P_CFG_EXT_LISTEN_TIMING) != 0 && port->PortType < WFD_DEVICE) {
            attrs.Put(P2P_ATTR_EXT_LISTEN_TIMING, nullptr);
        }
        // This write bypasses Put, so Full has to be tested here. A result of 0 adds nothing to
        // Offset and does not count as a failure.
        if (frameKind == P2P_FRAME_PROBE_RSP && !attrs.Full &&
            (port->P2pConnectState >= P2P_I_AM_GO_OP ||
             (P2pPortActive(port) != 0 && port->PortType == WFD_GO && port->OpMode == PORT_OP_MODE_GO))) {
            // A group owner without associated clients writes no Group Info.
            attrs.Offset += GoMakeGroupInfoAttribute(adapter, port, attrs.Base + attrs.Offset,
                                                     attrs.Capacity - attrs.Offset);
        }
    }
    // One attribute that failed drops the whole result, so no frame goes out with a truncated set.
    if (attrs.Full) {
        return;
    }
    ULONG total = P2pWrapP2pElements(destination, attrs.Offset, capacity);
    if (total == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: %u attribute bytes do not fit %u", __func__, attrs.Offset,
                 capacity);
        return;
    }
    // The notice goes behind the wrapped elements as an element of its own. If it does not fit,
    // P2pMakeNoAElement returns 0 and the rest is still reported.
    if (general &&
        (port->P2pConnectState >= P2P_I_AM_GO_OP ||
         (P2pPortActive(port) != 0 && port->PortType == WFD_GO && (CtrlFlags(adapter) & kCtrlFlagGoNoa) != 0)) &&
        (ReadOnce(port->P2pNoaActive) == 1 || (port->P2pCtWindow & P2P_CTWINDOW_OPP_PS) != 0)) {
        total += P2pMakeNoAElement(adapter, port, destination + total, capacity - total);
    }
    *outLength = total;
}

namespace {

// A port's WPS device-information record is filled the first time an element uses it (a filled record
// carries version 0x10); the association request's WPS element reads the same record later.
void FillOnFirstUse(PMP_ADAPTER adapter, PMP_PORT port, PWSC_DEVICE_INFO record)
{
    if (record->Version == 0) {
        WscSetDevInfo(adapter, port, record);
    }
}

}  // namespace

void P2pMakeWpsIE(PMP_ADAPTER adapter, PMP_PORT port, USHORT frameKind, PUCHAR destination, ULONG capacity,
                  PULONG outLength)
{
    *outLength = 0;
    if (adapter == nullptr || port == nullptr || destination == nullptr) {
        return;
    }
    WSC_DEVICE_INFO local;
    PWSC_DEVICE_INFO rec = nullptr;
    // The port's WPS mode: 3 while the exchange a group start set up runs.
    const ULONG wpsMode = ReadOnce(port->WpsMode);
    // wpsMode was read once, so both tests see the same value. Mode 1 uses record 0, modes 2 and 3
    // use record 1, and anything else a temporary record.
    if (port->P2pWpsEnabled != 0 && wpsMode == 1) {
        rec = &port->WscDevInfo[0];
    } else if (port->P2pWpsEnabled != 0 && (wpsMode == 2 || wpsMode == 3)) {
        rec = &port->WscDevInfo[1];
    }
    if (rec == nullptr) {
        // Zeroed first, so a field WscSetDevInfo leaves alone goes out as 0 and not as stack
        // contents.
        PlatformZeroMemory(&local, sizeof(local));
        WscSetDevInfo(adapter, port, &local);
        rec = &local;
    } else {
        FillOnFirstUse(adapter, port, rec);
    }
    WpsWriter wps{destination, capacity, 0, false};
    if (!wps.Head()) {
        return;
    }
    const USHORT nameLen = DeviceNameLen(port);
    const UCHAR wpsVersion = adapter->WorkingCfg.WscVersion2;
    wps.Put8(WSC_ID_VERSION, rec->Version);
    if (frameKind == P2P_FRAME_PROBE_RSP) {
        const LONG state = port->P2pConnectState;
        // The >= test relies on the order of the connect states: each state from P2P_I_AM_GO_OP
        // upwards counts as group owner.
        const bool formsAsOwner = state == P2P_ANY_IN_FORMATION_AS_GO || state == P2P_WPS_REGISTRA ||
                                  state >= P2P_I_AM_GO_OP || port->P2pGroupMode == 16;
        wps.Put8(WSC_ID_WPS_STATE, 2);
        // The registrar is announced as selected only while a password id is set and the port acts
        // as owner.
        if (port->P2pWpsDevicePasswordId != WSC_DPID_NONE && formsAsOwner) {
            wps.Put8(WSC_ID_SELECTED_REGISTRAR, 1);
            wps.Put16(WSC_ID_DEVICE_PWD_ID, port->P2pWpsDevicePasswordId);
            wps.Put16(WSC_ID_SEL_REG_CONFIG_METHODS, kMethodsDisplayKeypad);
        }
        wps.Put8(WSC_ID_RESPONSE_TYPE, formsAsOwner ? 2 : 0);
        wps.Put(WSC_ID_UUID_E, rec->Uuid, WSC_UUID_LEN);
        wps.Put8(WSC_ID_RF_BANDS, rec->RfBands);
        wps.Put(WSC_ID_MANUFACTURER, rec->Manufacturer, kManufacturerLen);
        wps.Put(WSC_ID_MODEL_NAME, rec->ModelName, kModelNameLen);
        wps.Put(WSC_ID_MODEL_NUMBER, rec->ModelNumber, kModelNumberLen);
        wps.Put(WSC_ID_SERIAL_NUMBER, rec->SerialNumber, kSerialNumberLen);
        wps.Put(WSC_ID_PRIMARY_DEVICE_TYPE, rec->PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
        wps.Put(WSC_ID_DEVICE_NAME, port->P2pDeviceName, nameLen);
        // A group owner leaves out push button, 0x0108 against 0x0188.
        wps.Put16(WSC_ID_CONFIG_METHODS,
                  port->OpMode == PORT_OP_MODE_GO ? kMethodsDisplayKeypad : kMethodsDisplayPbcKeypad);
    } else {
        // All frame kinds other than a probe response take this request form.
        wps.Put8(WSC_ID_REQUEST_TYPE, 0);
        wps.Put16(WSC_ID_CONFIG_METHODS, kMethodsDisplayPbcKeypad);
        wps.Put(WSC_ID_UUID_E, rec->Uuid, WSC_UUID_LEN);
        wps.Put(WSC_ID_PRIMARY_DEVICE_TYPE, rec->PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
        wps.Put8(WSC_ID_RF_BANDS, rec->RfBands);
        wps.Put16(WSC_ID_ASSOC_STATE, rec->AssocState);
        wps.Put16(WSC_ID_CONFIG_ERROR, rec->ConfigError);
        wps.Put16(WSC_ID_DEVICE_PWD_ID, port->P2pWpsDevicePasswordId);
        wps.Put(WSC_ID_DEVICE_NAME, port->P2pDeviceName, nameLen);
        if (wpsVersion >= 0x20) {
            wps.Put(WSC_ID_MANUFACTURER, rec->Manufacturer, kManufacturerLen);
            wps.Put(WSC_ID_MODEL_NAME, rec->ModelName, kModelNameLen);
            wps.Put(WSC_ID_MODEL_NUMBER, rec->ModelNumber, kModelNumberLen);
        }
    }
    PutVersion2Tail(adapter, wps);
    *outLength = wps.Finish();
}

void P2pMakeBeaconWpsIE(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR destination, ULONG capacity,
                        PULONG outLength)
{
    *outLength = 0;
    if (adapter == nullptr || port == nullptr || destination == nullptr) {
        return;
    }
    // The beacon uses record 1 whatever the WPS mode, and fills it here if no element has used it
    // yet.
    FillOnFirstUse(adapter, port, &port->WscDevInfo[1]);
    const WSC_DEVICE_INFO& rec = port->WscDevInfo[1];
    WpsWriter wps{destination, capacity, 0, false};
    if (!wps.Head()) {
        return;
    }
    wps.Put8(WSC_ID_VERSION, rec.Version);
    wps.Put8(WSC_ID_WPS_STATE, 2);
    if (port->P2pWpsDevicePasswordId != WSC_DPID_NONE) {
        wps.Put8(WSC_ID_SELECTED_REGISTRAR, 1);
        wps.Put16(WSC_ID_DEVICE_PWD_ID, port->P2pWpsDevicePasswordId);
        wps.Put16(WSC_ID_SEL_REG_CONFIG_METHODS, kMethodsDisplayKeypad);
    }
    wps.Put(WSC_ID_UUID_E, rec.Uuid, WSC_UUID_LEN);
    wps.Put8(WSC_ID_RF_BANDS, rec.RfBands);
    wps.Put(WSC_ID_PRIMARY_DEVICE_TYPE, rec.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
    wps.Put(WSC_ID_DEVICE_NAME, port->P2pDeviceName, DeviceNameLen(port));
    PutVersion2Tail(adapter, wps);
    *outLength = wps.Finish();
}

// Returns the element's length, or 0 when there is neither a schedule nor opportunistic power
// save, or no room. It tests both conditions itself, so it can be called without checking them
// first.
ULONG P2pMakeNoAElement(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR destination, ULONG capacity)
{
    if (adapter == nullptr || port == nullptr || destination == nullptr) {
        return 0;
    }
    const bool schedule = ReadOnce(port->P2pNoaActive) == 1;
    const bool oppPs = (port->P2pCtWindow & P2P_CTWINDOW_OPP_PS) != 0;
    if (!schedule && !oppPs) {
        return 0;
    }
    // Head 6, attribute header 3, index and CTWindow 2 make 11. A schedule adds one 13-byte
    // descriptor, which makes 24.
    const ULONG total = schedule ? 24 : 11;
    if (capacity < total) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: %u bytes do not fit %u", __func__, total, capacity);
        return 0;
    }
    destination[0] = P2P_IE_ID;
    destination[1] = static_cast<UCHAR>(total - 2);
    memcpy(destination + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    destination[6] = P2P_ATTR_NOTICE_OF_ABSENCE;
    if (schedule) {
        // The same attribute the action frames carry, with the schedule's own start time.
        P2PInsertNoAAttribute(adapter, port, port->P2pNoaStartTime, destination + 6, capacity - 6);
    } else {
        // P2P attribute lengths are little-endian, unlike the WPS ones. The body is just the index
        // and the CTWindow byte, which also holds the power save bit.
        WriteLe16(destination + 7, 2);
        destination[9] = port->P2pNoaIndex;
        destination[10] = port->P2pCtWindow;
    }
    return total;
}

ULONG P2pMakeActionWpsIE(PMP_ADAPTER adapter, USHORT attributeType, USHORT value, BOOLEAN withAttributes,
                         PUCHAR destination, ULONG capacity)
{
    if (adapter == nullptr || destination == nullptr) {
        return 0;
    }
    WpsWriter wps{destination, capacity, 0, false};
    if (!wps.Head()) {
        return 0;
    }
    // Without attributes the result is the bare 6-byte head, which still counts as a valid
    // element.
    if (withAttributes) {
        wps.Put8(WSC_ID_VERSION, 0x10);
        wps.Put16(attributeType, value);
        PutVersion2Tail(adapter, wps);
    }
    return wps.Finish();
}
