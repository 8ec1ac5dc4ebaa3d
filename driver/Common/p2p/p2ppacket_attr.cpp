// Wi-Fi Direct frames: the P2P attribute writer. Every P2P attribute the driver sends is written
// here, with the channel entries of a Channel List, the Group Info of a group owner and the Notice
// of Absence of the port's own schedule.
#include "Common/byteorder.h"
#include "Common/p2p/p2ppacket.h"

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The WPS Device Name attribute type 0x1011, high byte first. The length that follows it is
// big-endian too, unlike the little-endian length in the P2P attribute header.
constexpr UCHAR kWpsNameHead[2] = {0x10, 0x11};

// The band is decided from the number alone: 14 still gives BAND_24G and 36 gives BAND_5G. No
// third band is ever returned.
ULONG BandOfChannel(UCHAR channel)
{
    return channel <= 14 ? BAND_24G : BAND_5G;
}

// Country string of the global operating-class table, operating class and channel.
void WriteChannelBody(PUCHAR body, UCHAR channel)
{
    // Five bytes are written with no length check, so the caller must have tested for that room
    // first.
    body[0] = 'G';
    body[1] = 'L';
    body[2] = 0x04;
    body[3] = P2pOpClassFromChannel(channel, BandOfChannel(channel), 4);
    body[4] = channel;
}

// The primary device type a P2P Device Info attribute announces, and the secondary types (count and
// list) the OS supplied for a Wi-Fi Direct port.
const UCHAR* DeviceInfoTypes(PMP_ADAPTER adapter, PMP_PORT port, PULONG secondaryCount)
{
    *secondaryCount = 0;
    if (IsWfdPort(port)) {
        const auto& os = port->P2pOsSecondaryDeviceTypes;
        if (os.Count > 0 && os.Types != nullptr) {
            ULONG count = os.Count;
            // Dividing the byte length avoids a product that could overflow. With 8-byte types, a
            // count of 3 in 20 bytes gives 20 / 8 = 2, which is less than 3, so the list
            // contradicts itself.
            if (os.ByteLength / P2P_DEVICE_TYPE_LEN < count) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: %u secondary types in %u bytes; none written",
                         __func__, os.Count, os.ByteLength);
                // A list that contradicts its own length is dropped whole, while one that is
                // merely too long is cut below and its first entries are still sent.
                count = 0;
            } else if (count > P2P_OS_SECONDARY_TYPES_WRITTEN) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: %u secondary types cut to %u", __func__, os.Count,
                         P2P_OS_SECONDARY_TYPES_WRITTEN);
                count = P2P_OS_SECONDARY_TYPES_WRITTEN;
            }
            *secondaryCount = count;
        }
        // The result points into the port and is not a copy, so it is only good while the port
        // lives.
        return port->P2pPrimaryDeviceType;
    }
    // The role index is checked against MP_MAX_PORTS before it selects a port, and an index out of
    // range behaves like an empty slot.
    const UCHAR role = port->P2pRolePortIndex;
    PMP_PORT rolePort = role < MP_MAX_PORTS ? adapter->PortList[role] : nullptr;
    // The role port only decides which entry is used. Both entries belong to the port passed in:
    // index 1 while the role port runs as a group owner, index 0 otherwise.
    if (rolePort != nullptr && rolePort->OpMode == PORT_OP_MODE_GO) {
        return port->WscDevInfo[1].PrimaryDeviceType;
    }
    return port->WscDevInfo[0].PrimaryDeviceType;
}

// Both the size computation and the copy use this clamped length, so the announced length and the
// bytes written cannot differ.
ULONG DeviceNameLength(PMP_PORT port)
{
    return port->P2pDeviceNameLen > P2P_DEVICE_NAME_MAX ? P2P_DEVICE_NAME_MAX : port->P2pDeviceNameLen;
}

// Body of a P2P Device Info attribute; returns its length, 0 when it does not fit room.
ULONG WriteDeviceInfoBody(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, PUCHAR body, ULONG room)
{
    ULONG secondaryCount = 0;
    const UCHAR* primary = DeviceInfoTypes(adapter, port, &secondaryCount);
    const ULONG nameLen = DeviceNameLength(port);
    // The fixed 21 bytes are address 6, config methods 2, primary type 8, secondary count 1, name
    // type 2 and name length 2. A 10-byte name with two secondary types gives 21 + 10 + 16 = 47.
    const ULONG bodyLen = 21 + nameLen + secondaryCount * P2P_DEVICE_TYPE_LEN;
    // The whole body is measured before its first byte is written. Zero can stand for failure
    // because a real body has at least 21 bytes.
    if (bodyLen > room) {
        return 0;
    }
    ULONG offset = 0;
    PlatformMoveMemory(body, address, P2P_ADDR_LEN);
    offset += P2P_ADDR_LEN;
    WriteBe16(body + offset, port->P2pWpsConfigMethods);
    offset += 2;
    PlatformMoveMemory(body + offset, primary, P2P_DEVICE_TYPE_LEN);
    offset += P2P_DEVICE_TYPE_LEN;
    body[offset++] = static_cast<UCHAR>(secondaryCount);
    if (secondaryCount > 0) {
        // DeviceInfoTypes returns a nonzero count only after checking this pointer for null and
        // its byte length against the count, so neither is tested again.
        PlatformMoveMemory(body + offset, port->P2pOsSecondaryDeviceTypes.Types,
                           secondaryCount * P2P_DEVICE_TYPE_LEN);
        offset += secondaryCount * P2P_DEVICE_TYPE_LEN;
    }
    body[offset++] = kWpsNameHead[0];
    body[offset++] = kWpsNameHead[1];
    WriteBe16(body + offset, static_cast<USHORT>(nameLen));
    offset += 2;
    PlatformMoveMemory(body + offset, port->P2pDeviceName, nameLen);
    return bodyLen;
}

}  // namespace

// Writes one attribute as id, 16-bit length and body, and returns the total size with the three
// header bytes included. Zero means nothing usable was written. What source must point to depends
// on the id and the port type: an address, a channel number, a channel list or a finished body.
ULONG InsertP2PAttribute(PMP_ADAPTER adapter, PMP_PORT port, UCHAR attributeId, const void* source,
                         PUCHAR destination, ULONG capacity)
{
    if (destination == nullptr || capacity == 0) {
        return 0;
    }
    // Only the first P2P_ATTR_CLEAR_LEN bytes are cleared, and never past capacity. A longer
    // buffer keeps its old contents beyond that point.
    PlatformZeroMemory(destination, capacity < P2P_ATTR_CLEAR_LEN ? capacity : P2P_ATTR_CLEAR_LEN);
    // The id goes in before the remaining checks, so a failed call can leave it in the buffer.
    // Callers have to go by the return value, not by the buffer.
    destination[0] = attributeId;
    if (adapter == nullptr || port == nullptr || capacity < P2P_ATTR_HEAD_LEN) {
        return 0;
    }
    const auto* src = static_cast<const UCHAR*>(source);
    PUCHAR body = destination + P2P_ATTR_HEAD_LEN;
    // This cannot wrap, because a capacity below the header length has already returned.
    const ULONG room = capacity - P2P_ATTR_HEAD_LEN;
    ULONG bodyLen = 0;
    // Fixed copies from the source: body length for each id, 0 for the ids built below.
    switch (attributeId) {
    case P2P_ATTR_STATUS:
    case P2P_ATTR_GO_INTENT:
    case P2P_ATTR_INVITATION_FLAGS:
        bodyLen = 1;
        break;
    case P2P_ATTR_CAPABILITY:
    case P2P_ATTR_CONFIG_TIMEOUT:
        bodyLen = 2;
        break;
    case P2P_ATTR_DEVICE_ID:
    case P2P_ATTR_GROUP_BSSID:
    case P2P_ATTR_INTENDED_INTERFACE_ADDR:
        bodyLen = P2P_ADDR_LEN;
        break;
    case P2P_ATTR_LISTEN_CHANNEL:
    case P2P_ATTR_OPERATING_CHANNEL:
    case P2P_ATTR_EXT_LISTEN_TIMING:
    case P2P_ATTR_CHANNEL_LIST:
    case P2P_ATTR_DEVICE_INFO:
    case P2P_ATTR_GROUP_ID:
    case P2P_ATTR_INTERFACE:
        break;
    default:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%s: attribute %u is not written here", __func__, attributeId);
        return 0;
    }
    // These cases never read the source: the listen timing comes from constants, and a port other
    // than WFD_DEVICE takes its channels from the adapter's country table. A WFD_DEVICE port
    // without a list is refused here, although InsertP2PChannelEntries itself would treat null as
    // an empty list.
    const bool sourceIgnored = attributeId == P2P_ATTR_EXT_LISTEN_TIMING ||
                               (attributeId == P2P_ATTR_CHANNEL_LIST && port->PortType != WFD_DEVICE);
    if (src == nullptr && !sourceIgnored) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: attribute %u without its source", __func__, attributeId);
        return 0;
    }

    // A nonzero length from the first switch marks a plain copy; the ids that left it at zero are
    // built in the second switch.
    if (bodyLen != 0) {
        if (bodyLen > room) {
            return 0;
        }
        PlatformMoveMemory(body, src, bodyLen);
    } else {
        switch (attributeId) {
        case P2P_ATTR_LISTEN_CHANNEL:
        case P2P_ATTR_OPERATING_CHANNEL:
            bodyLen = 5;
            if (bodyLen > room) {
                return 0;
            }
            // For an operating channel on a Wi-Fi Direct port the source must hold five readable
            // bytes. In the other cases only its first byte is read, as a channel number.
            if (attributeId == P2P_ATTR_OPERATING_CHANNEL && IsWfdPort(port)) {
                PlatformMoveMemory(body, src, bodyLen);  // the complete body, as the caller built it
            } else {
                WriteChannelBody(body, src[0]);
            }
            break;
        case P2P_ATTR_EXT_LISTEN_TIMING:
            bodyLen = 4;
            if (bodyLen > room) {
                return 0;
            }
            WriteLe16(body, P2P_EXT_LISTEN_PERIOD);
            WriteLe16(body + 2, P2P_EXT_LISTEN_INTERVAL);
            break;
        case P2P_ATTR_CHANNEL_LIST: {
            if (room < 3) {
                return 0;
            }
            // The country string takes three bytes, so the entries get room - 3 and the three are
            // added back afterwards. One class with three channels gives entries of 5 bytes, a
            // body of 8 and an attribute of 11.
            body[0] = 'G';
            body[1] = 'L';
            body[2] = 0x04;
            ULONG entriesLen = 0;
            if (!InsertP2PChannelEntries(adapter, port, src, &entriesLen, body + 3, room - 3)) {
                return 0;
            }
            bodyLen = entriesLen + 3;
            break;
        }
        case P2P_ATTR_DEVICE_INFO:
            bodyLen = WriteDeviceInfoBody(adapter, port, src, body, room);
            if (bodyLen == 0) {
                return 0;
            }
            break;
        case P2P_ATTR_GROUP_ID: {
            // The SSID carries no length byte of its own. A reader finds its length by subtracting
            // the 6 address bytes from the attribute length, so no padding may be added.
            const ULONG ssidLen = port->P2pSsidLen > P2P_SSID_MAX ? P2P_SSID_MAX : port->P2pSsidLen;
            bodyLen = P2P_ADDR_LEN + ssidLen;
            if (bodyLen > room) {
                return 0;
            }
            PlatformMoveMemory(body, src, P2P_ADDR_LEN);
            PlatformMoveMemory(body + P2P_ADDR_LEN, port->P2pSsid, ssidLen);
            break;
        }
        case P2P_ATTR_INTERFACE:
            // The body is 6 + 1 + 6 = 13 bytes: device address, interface count and one interface
            // address. The same source address fills both places.
            bodyLen = 2 * P2P_ADDR_LEN + 1;
            if (bodyLen > room) {
                return 0;
            }
            PlatformMoveMemory(body, src, P2P_ADDR_LEN);
            body[P2P_ADDR_LEN] = 1;
            PlatformMoveMemory(body + P2P_ADDR_LEN + 1, src, P2P_ADDR_LEN);
            break;
        default:
            return 0;
        }
    }
    // The length is stored last, once the body is known, and leaves out the header. A channel
    // attribute stores 5 here and returns 8.
    WriteLe16(destination + 1, static_cast<USHORT>(bodyLen));
    return bodyLen + P2P_ATTR_HEAD_LEN;
}

// Packs a channel list into runs of operating class, channel count and channels. If 1 and 6 share
// class A and 36 has class B, the output is A 2 1 6 B 1 36, seven bytes. On FALSE the length stays
// 0 though some bytes may already be written. The port, outLength and destination must not be
// null.
BOOLEAN InsertP2PChannelEntries(PMP_ADAPTER adapter, PMP_PORT port, const void* source, PULONG outLength,
                                PUCHAR destination, ULONG capacity)
{
    *outLength = 0;
    const UCHAR* channels = nullptr;
    ULONG count = 0;
    ULONG stride = 1;
    UCHAR selector = 1;
    if (port->PortType == WFD_DEVICE) {
        const auto* list = static_cast<const P2P_CHANNEL_LIST*>(source);
        if (list != nullptr) {
            channels = list->Channels;
            count = list->Count > P2P_CHANNEL_LIST_MAX ? P2P_CHANNEL_LIST_MAX : list->Count;
        }
        selector = 4;
    } else {
        // The table is walked through its Channel bytes: the pointer starts at the first entry's
        // Channel, and a stride of one whole entry lands on the same field of the next.
        channels = &adapter->Country.ChannelList[0].Channel;
        stride = sizeof(DOMAIN_CHANNEL_ENTRY);
        count = adapter->Country.ChannelListCount > DOMAIN_CHANNEL_MAX ? DOMAIN_CHANNEL_MAX : adapter->Country.ChannelListCount;
    }

    ULONG offset = 0;
    ULONG entryStart = 0;
    UCHAR entryClass = 0;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR channel = channels[i * stride];
        const UCHAR opClass = P2pOpClassFromChannel(channel, BandOfChannel(channel), selector);
        // Only the previous class is compared, so an unsorted list such as 1, 36, 6 repeats a
        // class in a new run. The test for i == 0 makes the first channel open a run even if its
        // class equals the initial 0.
        if (i == 0 || opClass != entryClass) {
            // Three bytes cover the class, the count and the first channel, so a run is never
            // opened without a channel in it.
            if (offset + 3 > capacity) {
                return FALSE;
            }
            entryStart = offset;
            entryClass = opClass;
            destination[offset++] = opClass;
            destination[offset++] = 0;
        } else if (offset + 1 > capacity) {
            return FALSE;
        }
        destination[offset++] = channel;
        // The count byte sits just after the class of the current run and is raised in place, so
        // the run's length need not be known beforehand.
        ++destination[entryStart + 1];
    }
    // An empty list still yields one entry, class 0 with 0 channels, so success always means at
    // least two bytes.
    if (count == 0) {
        if (capacity < 2) {
            return FALSE;
        }
        destination[offset++] = 0;
        destination[offset++] = 0;
    }
    *outLength = offset;
    return TRUE;
}

// Writes one descriptor for each client, in array order, and fills in the attribute length at the
// end. Clients that do not fit are left out whole, so the result never holds part of a descriptor.
ULONG P2pWriteGroupInfoAttribute(const P2P_CLIENT_INFO* clients, ULONG clientCount, PUCHAR destination,
                                 ULONG capacity)
{
    if (destination == nullptr || capacity < P2P_ATTR_HEAD_LEN) {
        return 0;
    }
    destination[0] = P2P_ATTR_GROUP_INFO;
    destination[1] = 0;
    destination[2] = 0;
    ULONG offset = P2P_ATTR_HEAD_LEN;
    for (ULONG i = 0; i < clientCount; ++i) {
        const P2P_CLIENT_INFO& client = clients[i];
        const ULONG types = client.SecondaryTypeCount > P2P_GROUP_INFO_SECONDARY_MAX ? P2P_GROUP_INFO_SECONDARY_MAX
                                                                                     : client.SecondaryTypeCount;
        const ULONG nameLen = client.DeviceNameLen > P2P_DEVICE_NAME_MAX ? P2P_DEVICE_NAME_MAX : client.DeviceNameLen;
        // The fixed 28 bytes are two addresses 12, capability 1, config methods 2, primary type 8,
        // type count 1 and name header 4. The descriptor's own length byte is not counted: a
        // 5-byte name and one secondary type give 41 and take up 42.
        const ULONG descLen = nameLen + 28 + types * P2P_DEVICE_TYPE_LEN;
        // The second test keeps the total within the 16-bit attribute length. The first client
        // that fails ends the loop, so a smaller one behind it is not tried.
        if (offset + 1 + descLen > capacity || offset + 1 + descLen - P2P_ATTR_HEAD_LEN > 0xFFFF) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: clients from %u on do not fit", __func__, i);
            break;
        }
        PUCHAR d = destination + offset;
        d[0] = static_cast<UCHAR>(descLen);
        PlatformMoveMemory(d + 1, client.DeviceAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(d + 7, client.InterfaceAddress, P2P_ADDR_LEN);
        d[13] = static_cast<UCHAR>(client.DeviceCapability |
                                   (client.ClientDiscoverable ? P2P_DEVCAP_CLIENT_DISCOVERABILITY : 0));
        // These two bytes go out as they lie in memory, without the WriteBe16 used for Device
        // Info, so the field has to hold them in frame order already.
        PlatformMoveMemory(d + 14, &client.ConfigMethods, 2);
        PlatformMoveMemory(d + 16, client.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
        d[24] = static_cast<UCHAR>(types);
        ULONG at = 25;
        PlatformMoveMemory(d + at, client.SecondaryTypes, types * P2P_DEVICE_TYPE_LEN);
        at += types * P2P_DEVICE_TYPE_LEN;
        d[at++] = kWpsNameHead[0];
        d[at++] = kWpsNameHead[1];
        WriteBe16(d + at, static_cast<USHORT>(nameLen));
        at += 2;
        PlatformMoveMemory(d + at, client.DeviceName, nameLen);
        offset += 1 + descLen;
    }
    // With no descriptor written, either for lack of clients or because the first did not fit, the
    // id is wiped and the attribute is omitted rather than sent empty.
    if (offset == P2P_ATTR_HEAD_LEN) {
        destination[0] = 0;
        return 0;
    }
    WriteLe16(destination + 1, static_cast<USHORT>(offset - P2P_ATTR_HEAD_LEN));
    return offset;
}

// Copies the associated group clients into the caller's array under the table's read lock, so the
// frame can be built after the lock is released. If there are more than maxClients, the rest are
// left out and the call still succeeds.
NTSTATUS P2pGoGetClientInfo(PMP_ADAPTER adapter, PMP_PORT port, PP2P_CLIENT_INFO clients, ULONG maxClients,
                            PULONG clientCount)
{
    if (clientCount == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *clientCount = 0;
    // A null array is accepted with maxClients 0; the result is then success with a count of 0.
    if (adapter == nullptr || port == nullptr || (clients == nullptr && maxClients != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireRWLockForRead(&adapter->MacTabLock, &lockState);
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr && count < maxClients; e = e->Next) {
        if (e->Valid == 0 || e->AssocState != MAC_ENTRY_ASSOCIATED || e->Kind != MAC_ENTRY_KIND_GO_CLIENT) {
            continue;
        }
        // The index advances only for accepted entries, so the array has no gaps. Clearing the
        // record also makes a client not discoverable until the group table says otherwise.
        P2P_CLIENT_INFO& c = clients[count++];
        PlatformZeroMemory(&c, sizeof(c));
        const P2P_ENTRY_CLIENT& p2p = e->P2pCli;
        PlatformMoveMemory(c.DeviceAddress, p2p.DeviceAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(c.InterfaceAddress, p2p.InterfaceAddress, P2P_ADDR_LEN);
        c.DeviceCapability = p2p.DeviceCapability;
        c.ConfigMethods = p2p.ConfigMethods;
        PlatformMoveMemory(c.PrimaryDeviceType, p2p.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
        static_assert(MAC_ENTRY_P2P_SECONDARY_MAX <= P2P_GROUP_INFO_SECONDARY_MAX, "the entry's types fit a descriptor");
        // The count is limited to the entry's own array before it sizes the copy, and the
        // assertion above guarantees that the destination has room for as many.
        c.SecondaryTypeCount = p2p.SecondaryTypeCount <= MAC_ENTRY_P2P_SECONDARY_MAX
                                   ? p2p.SecondaryTypeCount
                                   : static_cast<UCHAR>(MAC_ENTRY_P2P_SECONDARY_MAX);
        PlatformMoveMemory(c.SecondaryTypes, p2p.SecondaryTypes, c.SecondaryTypeCount * P2P_DEVICE_TYPE_LEN);
        c.DeviceNameLen = e->DeviceNameLen <= sizeof(e->DeviceName) ? e->DeviceNameLen
                                                                    : static_cast<UCHAR>(sizeof(e->DeviceName));
        PlatformMoveMemory(c.DeviceName, e->DeviceName, c.DeviceNameLen);
        // The client asked to be discoverable when it associated (its group entry keeps it).
        const UCHAR index = P2pGroupTabSearch(adapter, p2p.DeviceAddress);
        // The range check covers a search without a match as well as the table bound; the flag
        // then stays at the zero set above.
        if (adapter->P2pBlock != nullptr && index < P2P_GROUP_TABLE_SIZE) {
            c.ClientDiscoverable =
                (adapter->P2pBlock->GroupTable[index].FormFlags & P2P_FORM_FLAG_CLIENT_DISCOVERABLE) != 0;
        }
    }
    // This is the only release, and nothing in the loop returns early. A return added there would
    // have to release the lock first.
    PlatformReleaseRWLock(&adapter->MacTabLock, &lockState);
    *clientCount = count;
    return STATUS_SUCCESS;
}

ULONG GoMakeGroupInfoAttribute(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR destination, ULONG capacity)
{
    // Takes a snapshot of the clients first and formats it afterwards without the lock. A null
    // port falls back to the adapter's first port, and any failure gives 0, meaning no attribute.
    if (adapter == nullptr) {
        return 0;
    }
    if (port == nullptr) {
        port = adapter->PortList[0];
    }
    if (port == nullptr) {
        return 0;
    }
    // Every station entry of a port comes from the adapter's pool of 20.
    P2P_CLIENT_INFO clients[20];
    ULONG clientCount = 0;
    // The limit passed here must stay equal to the size of the array above, since it is the only
    // bound on what gets written to it.
    if (!NT_SUCCESS(P2pGoGetClientInfo(adapter, port, clients, 20, &clientCount))) {
        return 0;
    }
    return P2pWriteGroupInfoAttribute(clients, clientCount, destination, capacity);
}

ULONG P2PInsertNoAAttribute(PMP_ADAPTER adapter, PMP_PORT port, ULONG startTime, PUCHAR destination,
                            ULONG capacity)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || destination == nullptr || capacity < P2P_NOA_ATTR_LEN) {
        return 0;
    }
    // The layout is fixed: header 3, index 1, one flag byte, then a single absence descriptor of
    // count 1, duration 4, interval 4 and start 4, 18 bytes in total.
    destination[0] = P2P_ATTR_NOTICE_OF_ABSENCE;
    WriteLe16(destination + 1, P2P_NOA_ATTR_LEN - P2P_ATTR_HEAD_LEN);
    destination[3] = port->P2pNoaIndex;
    // This byte holds the CTWindow and opportunistic power save bit; zero announces neither.
    destination[4] = 0;
    destination[5] = port->P2pNoaCount;
    WriteLe32(destination + 6, port->P2pNoaDuration);
    WriteLe32(destination + 10, port->P2pNoaInterval);
    // The start time comes from the caller, whereas the index, count, duration and interval are
    // read from the port.
    WriteLe32(destination + 14, startTime);
    return P2P_NOA_ATTR_LEN;
}
