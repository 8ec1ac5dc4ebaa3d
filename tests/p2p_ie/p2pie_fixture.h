// An adapter with its Wi-Fi Direct control block and the ports the driver's own set-up and the OS's
// port creation make (no worker threads; the firmware takes commands once a test starts a group
// owner), and helpers that build and walk P2P and WPS elements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv_p2p.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdiproperty.h"
#include "p2p_engine/p2p_fixture.h"

namespace p2pie {

using Bytes = std::vector<UCHAR>;

inline Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One P2P attribute {id, u16 length LE, body}.
inline Bytes Attr(UCHAR id, const Bytes& body)
{
    Bytes a{id, static_cast<UCHAR>(body.size()), static_cast<UCHAR>(body.size() >> 8)};
    a.insert(a.end(), body.begin(), body.end());
    return a;
}

// A P2P element around attribute bytes.
inline Bytes P2pIe(const Bytes& attrs)
{
    Bytes e{221, static_cast<UCHAR>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// The combined form of several P2P elements' attributes.
inline Bytes CombinedIe(const Bytes& attrs)
{
    const size_t len = attrs.size() + 4;
    Bytes e{221, static_cast<UCHAR>(len), static_cast<UCHAR>(len >> 8), 0x50, 0x6F, 0x9A, 0x09};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// One WPS attribute {u16 type BE, u16 length BE, value}.
inline Bytes WpsAttr(USHORT type, const Bytes& value)
{
    Bytes a{static_cast<UCHAR>(type >> 8), static_cast<UCHAR>(type), static_cast<UCHAR>(value.size() >> 8),
            static_cast<UCHAR>(value.size())};
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

inline Bytes WpsIe(const Bytes& attrs)
{
    Bytes e{221, static_cast<UCHAR>(attrs.size() + 4), 0x00, 0x50, 0xF2, 0x04};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// The attributes of a P2P element (or of several consecutive ones) as (id, body) pairs.
inline std::vector<std::pair<UCHAR, Bytes>> P2pAttrsOf(const UCHAR* data, size_t length)
{
    Bytes joined;
    size_t at = 0;
    while (at + 2 <= length) {
        const size_t size = data[at + 1] + 2u;
        EXPECT_LE(at + size, length);
        EXPECT_EQ(data[at], 221);
        EXPECT_EQ(0, memcmp(data + at + 2, "\x50\x6F\x9A\x09", 4));
        joined.insert(joined.end(), data + at + 6, data + at + size);
        at += size;
    }
    std::vector<std::pair<UCHAR, Bytes>> attrs;
    at = 0;
    while (at + 3 <= joined.size()) {
        const size_t len = joined[at + 1] | (joined[at + 2] << 8);
        EXPECT_LE(at + 3 + len, joined.size());
        attrs.emplace_back(joined[at], Bytes(joined.begin() + at + 3, joined.begin() + at + 3 + len));
        at += 3 + len;
    }
    return attrs;
}

inline std::vector<UCHAR> IdsOf(const std::vector<std::pair<UCHAR, Bytes>>& attrs)
{
    std::vector<UCHAR> ids;
    for (const auto& attr : attrs) {
        ids.push_back(attr.first);
    }
    return ids;
}

// The attributes of one WPS element as (type, value) pairs.
inline std::vector<std::pair<USHORT, Bytes>> WpsAttrsOf(const UCHAR* data, size_t length)
{
    std::vector<std::pair<USHORT, Bytes>> attrs;
    EXPECT_GE(length, 6u);
    EXPECT_EQ(data[0], 221);
    EXPECT_EQ(data[1] + 2u, length);
    EXPECT_EQ(0, memcmp(data + 2, "\x00\x50\xF2\x04", 4));
    size_t at = 6;
    while (at + 4 <= length) {
        const USHORT type = static_cast<USHORT>((data[at] << 8) | data[at + 1]);
        const size_t len = (data[at + 2] << 8) | data[at + 3];
        EXPECT_LE(at + 4 + len, length);
        attrs.emplace_back(type, Bytes(data + at + 4, data + at + 4 + len));
        at += 4 + len;
    }
    return attrs;
}

class P2pIeTest : public p2ptest::P2pTest {
protected:
    // A network device: the driver's configuration read takes its configuration.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        block_ = adapter_->P2pBlock;
        common_ = adapter_->CommonBlock;
        ASSERT_NE(block_, nullptr);
        ASSERT_NE(common_, nullptr);
        ASSERT_EQ(common_->NdisVersion, NDIS_VERSION_630);
        // The device's configuration as the installation leaves it, taken by the driver's configuration
        // read: among it WPS version 2.0 ("WSCVersion2" 32).
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->WorkingCfg.WscVersion2, 0x20);
    }

    // The firmware command thread ended, the resources of every port (the OS's advertised lists among
    // them) released as the driver's teardown releases them, then the adapter.
    void TearDown() override
    {
        StopFirmwareThread();
        Ndis6CommonFreeAllPortResource(A());
        P2pTest::TearDown();
    }

    PMP_ADAPTER A() { return adapter_.get(); }

    // The WPS version and test-bed word as the configuration read gives them from "WSCVersion2" and
    // "WSC20Testbed": bit 0 of the test-bed word makes the version 0x57, a version below 0x20 sets bit 2.
    void ConfigureWps(UCHAR version, ULONG testbed)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WSCVersion2", version}, {"WSC20Testbed", testbed}}));
        ASSERT_EQ(adapter_->WorkingCfg.WscVersion2, (testbed & 1) != 0 ? 0x57 : version);
        ASSERT_EQ(adapter_->WorkingCfg.WSC20Testbed, version < 0x20 && (testbed & 1) == 0 ? (testbed | 4) : testbed);
    }

    // The device ports created from now on listen on `channel`: "WfdListenChannel" through the
    // configuration read; a port's creation copies the working value into its configuration and the
    // device mode takes it as its listen channel.
    void ConfigureListenChannel(UCHAR channel)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WfdListenChannel", channel}}));
        ASSERT_EQ(adapter_->WorkingCfg.P2pMcc.WfdListenChannel, channel);
    }

    // A port of the given type as the system makes it: the station port 0 by the software control's
    // set-up (which names it the control block's station port); any other by the OS's port creation
    // and change of operation mode (the device mode names it the control block's device port; the
    // Wi-Fi Direct modes give it the Wi-Fi Direct defaults, "no password id" 0xFFFF among them).
    PMP_PORT Port(ULONG number, ULONG type)
    {
        if (number == 0 && type == EXTSTA) {
            PMP_PORT port = CreateStationPort();
            EXPECT_EQ(block_->StationPort, port);
            return port;
        }
        const ULONG mode =
            type == WFD_DEVICE ? 8 : type == WFD_GO ? 16 : type == WFD_CLIENT ? 32 : type == EXTAP ? 1 : 2;
        PMP_PORT port = CreatePort(number, mode);
        if (port != nullptr) {
            EXPECT_EQ(port->PortType, type);
            if (type == WFD_DEVICE) {
                EXPECT_EQ(block_->DevicePort, port);
            }
            if (type == WFD_DEVICE || type == WFD_GO || type == WFD_CLIENT) {
                EXPECT_EQ(port->P2pWpsDevicePasswordId, 0xFFFF);
            }
        }
        return port;
    }

    // The OS's set-advertisement request on the port, taken as the property intake hands it over.
    void SendAdvertisement(PMP_PORT port, WDI_P2P_ADVERTISEMENT_PARAMETERS& ad)
    {
        kshim::host::WdiRequest r =
            kshim::host::NewWdiRequest(89, kshim::host::WdiMessage(static_cast<uint16_t>(port->PortNumber), 1), 0);
        EXPECT_EQ(WdiPropertySetAdvertisementInfo(A(), kshim::host::WdiRequestHandle(r), &ad), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
    }

    // The OS's advertisement of the port's device information (set-advertisement request on the
    // port): its name, its configuration methods and its primary device type (given as it goes on the
    // air; the request carries it in the OS's order).
    void Advertise(PMP_PORT port, const std::string& name, USHORT configMethods = 0,
                   const Bytes& primaryType = Bytes(8, 0))
    {
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO;
        memcpy(ad.DeviceInfo.DeviceAddress, port->MacAddress, 6);
        ad.DeviceInfo.ConfigMethods = configMethods;
        const Bytes os = OsTypeOrder(primaryType);
        EXPECT_EQ(os.size(), 8u);
        memcpy(ad.DeviceInfo.PrimaryDeviceType, os.data(), os.size() < 8 ? os.size() : 8);
        Bytes text = Str(name);
        ad.DeviceInfo.DeviceName.ElementCount = static_cast<ULONG>(text.size());
        ad.DeviceInfo.DeviceName.pElements = text.data();
        SendAdvertisement(port, ad);
        EXPECT_EQ(port->P2pDeviceNameLen, name.size());
        EXPECT_EQ(0, memcmp(port->P2pDeviceName, name.data(), name.size()));
    }

    // The OS's advertisement of the port's device and group capabilities (set-advertisement request on
    // the port): the device bitmap's six defined bits; the group bitmap's bits 1 and 3-7, the group
    // limit bit when the OS gives no client limit and the owner bit on a group-owner port.
    void AdvertiseCapabilities(PMP_PORT port, UCHAR device, UCHAR group, ULONG clientLimit = 8)
    {
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY | WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY;
        ad.DeviceCapabilityBitmap = device;
        ad.GroupCapabilityBitmap = group;
        ad.MaximumGroupLimit = clientLimit;
        SendAdvertisement(port, ad);
    }

    // The OS's advertisement of the port's secondary device types (set-advertisement request on the
    // port), given as the types go on the air (category and sub-category big-endian): the request
    // carries them in the OS's order.
    void AdvertiseSecondaryTypes(PMP_PORT port, const Bytes& wireTypes)
    {
        Bytes os = OsTypeOrder(wireTypes);
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES;
        ad.SecondaryDeviceTypes.ElementCount = static_cast<ULONG>(os.size());
        ad.SecondaryDeviceTypes.pElements = os.data();
        SendAdvertisement(port, ad);
        EXPECT_EQ(port->P2pOsSecondaryDeviceTypes.Count, wireTypes.size() / 8);
    }

    // Device types from the air's order to the OS's: the first and last 16-bit fields of each 8-byte
    // type swap their bytes.
    static Bytes OsTypeOrder(const Bytes& wire)
    {
        Bytes os = wire;
        for (size_t at = 0; at + 8 <= os.size(); at += 8) {
            std::swap(os[at], os[at + 1]);
            std::swap(os[at + 6], os[at + 7]);
        }
        return os;
    }

    // The peer `peer` answers the port's provision discovery with push button (its WPS element's
    // configuration method 0x0080): the answer's intake gives the port password id 4 (push button) and
    // the peer's group entry the method. A peer without a group entry is first heard by the port's scan.
    void PeerAnswersPushButton(PMP_PORT port, const Bytes& peer = {0x02, 0x99, 0x88, 0x77, 0x66, 0x0B})
    {
        ASSERT_NO_FATAL_FAILURE(PeerAnswers(port, peer, 0x0080));
        ASSERT_EQ(port->P2pWpsDevicePasswordId, 4);
    }
    // The same with the peer's configuration method `method` in its answer.
    void PeerAnswers(PMP_PORT port, const Bytes& peer, USHORT method)
    {
        ASSERT_EQ(peer.size(), 6u);
        if (P2pGroupTabSearch(A(), peer.data()) >= P2P_GROUP_TABLE_SIZE) {
            p2ptest::Address heard;
            std::copy(peer.begin(), peer.end(), heard.begin());
            ASSERT_LT(HearPeer(port, heard, 6), P2P_GROUP_TABLE_SIZE);
        }
        const Bytes own(port->MacAddress, port->MacAddress + 6);
        const Bytes answer = Cat({{0xD0, 0, 0, 0}, own, peer, own, {0x10, 0x00, 4, 9, 0x50, 0x6F, 0x9A, 0x09, 8, 0x0B},
                                  WpsIe(Cat({WpsAttr(0x104A, {0x10}),
                                             WpsAttr(0x1008, {static_cast<UCHAR>(method >> 8), static_cast<UCHAR>(method)})}))});
        P2pReceProvisionRspAction(A(), port, answer.data(), static_cast<ULONG>(answer.size()));
    }

    // The adapter's channel table in the given order, each channel on the band its number names.
    // Written: the domain set-up builds it from a country's channel plan, whose lists are long and in
    // plan order; each test names the few channels it checks, in the order it checks.
    void SetChannelTable(std::initializer_list<UCHAR> channels)
    {
        adapter_->Country.ChannelListCount = 0;
        for (UCHAR channel : channels) {
            DOMAIN_CHANNEL_ENTRY& entry = adapter_->Country.ChannelList[adapter_->Country.ChannelListCount++];
            entry.Channel = channel;
            entry.Band = channel <= 14 ? BAND_24G : BAND_5G;
        }
    }

    P2P_CTRL_BLOCK* block_ = nullptr;
    ADAPTER_COMMON_BLOCK* common_ = nullptr;
};

}  // namespace p2pie
