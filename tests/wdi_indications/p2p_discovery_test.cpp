// The OS's Wi-Fi Direct discovery: the devices of the discovery table reported as BSS entries (TLV by
// TLV), once per update during the scan and all again at the end, the OS's device filter, and the end
// of a discovery (deferred by an outstanding channel privilege, done once).
#include <cstring>
#include <memory>
#include <string>

#include "Common/mlme/mlmesync.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdiproperty.h"
#include "wdiind_support.h"

namespace {

using kshim::host::WdiIndication;
using wdiind_test::IndTest;
using wdiind_test::Tlv;
using wdiind_test::U32;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBssEntryList = 0x003E;       // NDIS_STATUS_WDI_INDICATION_BSS_ENTRY_LIST 0x4005003E
constexpr uint16_t kDiscoveryComplete = 0x003D;  // NDIS_STATUS_WDI_INDICATION_P2P_DISCOVERY_COMPLETE
constexpr uint16_t kTaskP2pDiscover = 5;

const UCHAR kPhone[6] = {0x02, 0x50, 0x48, 0x4F, 0x4E, 0x45};
const UCHAR kPrinter[6] = {0x02, 0x50, 0x52, 0x4E, 0x54, 0x52};
const UCHAR kCafe[6] = {0x02, 0x43, 0x41, 0x46, 0x45, 0x01};
const Bytes kPhoneType = {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};  // telephone, smartphone

class P2pDiscovery : public IndTest {
protected:
    void SetUp() override
    {
        IndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(Adapter()->P2pBlock, nullptr);
        P2pDiscoTabInit(Adapter());
        port_ = Port(0);
        ASSERT_NE(port_, nullptr);
        // As the bring-up's port set-up leaves port 0: active, its own role port (the user
        // configuration's role index is the port's number), no discover filter.
        ASSERT_EQ(ReadOnce(port_->Active), 1);  // the periodic work's port searches read it meanwhile
        ASSERT_EQ(port_->P2pRolePortIndex, 0);
        ASSERT_EQ(port_->P2pMs.DiscoverFilterFlags, 0);
    }

    // The clock runs by itself again for the device's removal (a discover task's scan may be held).
    void TearDown() override
    {
        kshim::host::ClockSetAuto();
        IndTest::TearDown();
    }

    // A Wi-Fi Direct device heard on the air by the OS's Wi-Fi Direct device port 2 (made at the first
    // hearing): its probe response (or beacon) from `device` with SSID `ssid`, DS channel `channel`, signal
    // -50 dBm and a P2P element of Capability 0x25/0x00 and Device Info (config methods 0x0188, the primary
    // type `type`, the secondary types, the name "phone"), handed to the scan's intake as the scan's receive
    // hands it (the MLME handler held, as the scan's callers hold it). The intake makes or updates the
    // device's discovery entry and keeps the frame's body; returns that body (the frame after its MAC header).
    Bytes Heard(const UCHAR* device, const char* ssid, UCHAR channel = 6, bool probe = true,
                const Bytes& type = kPhoneType, const std::vector<Bytes>& secondary = {})
    {
        const auto elem = Received(device, ssid, channel, probe, type, secondary);
        EXPECT_TRUE(qzl_test::Settle());
        qzl_test::MachinesHeld held(Adapter());
        MlmeSyncPeerBeaconAtScanAction(Adapter(), elem.get());
        return Bytes(elem->Msg + 24, elem->Msg + elem->MsgLen);
    }
    // The receive path's record of that frame on the device port 2 (made at the first hearing), filled
    // field by field as the scan's receive fills it.
    std::unique_ptr<MLME_QUEUE_ELEM> Received(const UCHAR* device, const char* ssid, UCHAR channel, bool probe,
                                              const Bytes& type, const std::vector<Bytes>& secondary)
    {
        if (ReadOnce(Adapter()->P2pBlock->DevicePort) == nullptr) {
            EXPECT_NE(WifiDirectDevicePort(2), nullptr);
        }
        Bytes body(8, 0);
        body[0] = 0x11;  // the time stamp's low byte
        body.insert(body.end(), {100, 0, 0x21, 0x04});
        body.insert(body.end(), {0, static_cast<UCHAR>(std::strlen(ssid))});
        body.insert(body.end(), ssid, ssid + std::strlen(ssid));
        body.insert(body.end(), {1, 4, 0x8C, 0x12, 0x98, 0x24, 3, 1, channel});
        Bytes info(device, device + 6);
        info.insert(info.end(), {0x01, 0x88});
        info.insert(info.end(), type.begin(), type.end());
        info.push_back(static_cast<UCHAR>(secondary.size()));
        for (const Bytes& t : secondary) {
            info.insert(info.end(), t.begin(), t.end());
        }
        info.insert(info.end(), {0x10, 0x11, 0x00, 5, 'p', 'h', 'o', 'n', 'e'});
        Bytes p2p = {0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0x00, 13, static_cast<UCHAR>(info.size()), 0};
        p2p.insert(p2p.end(), info.begin(), info.end());
        body.push_back(221);
        body.push_back(static_cast<UCHAR>(p2p.size()));
        body.insert(body.end(), p2p.begin(), p2p.end());
        Bytes frame = {static_cast<UCHAR>(probe ? 0x50 : 0x80), 0, 0, 0, 0x02, 0, 0, 0, 0, 0x99};
        frame.insert(frame.end(), device, device + 6);
        frame.insert(frame.end(), device, device + 6);
        frame.insert(frame.end(), {0, 0});
        frame.insert(frame.end(), body.begin(), body.end());
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = 2;
        elem->Channel = channel;
        elem->Rssi0 = static_cast<UCHAR>(-50);
        elem->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        return elem;
    }
    // A beacon of a network without Wi-Fi Direct elements (SSID, rates, DS channel) from `bssid`, handed
    // to the scan's intake on the device port 2 as Heard hands its frames.
    void HeardNetwork(const UCHAR* bssid, const char* ssid, UCHAR channel)
    {
        Bytes frame = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        frame.insert(frame.end(), bssid, bssid + 6);
        frame.insert(frame.end(), bssid, bssid + 6);
        frame.insert(frame.end(), {0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04});
        frame.insert(frame.end(), {0, static_cast<UCHAR>(std::strlen(ssid))});
        frame.insert(frame.end(), ssid, ssid + std::strlen(ssid));
        frame.insert(frame.end(), {1, 4, 0x8C, 0x12, 0x98, 0x24, 3, 1, channel});
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = 2;
        elem->Channel = channel;
        elem->Rssi0 = static_cast<UCHAR>(-50);
        elem->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        EXPECT_TRUE(qzl_test::Settle());
        qzl_test::MachinesHeld held(Adapter());
        MlmeSyncPeerBeaconAtScanAction(Adapter(), elem.get());
    }
    // The discovery entry the intake keeps for a network without Wi-Fi Direct elements (by its
    // transmitter); null when none.
    P2P_DISCO_ENTRY* NetworkEntryOf(const UCHAR* bssid)
    {
        for (P2P_DISCO_ENTRY& e : Adapter()->P2pBlock->DiscoTable) {
            if (e.Valid && e.NonP2pMark == 1 && std::memcmp(e.TransmitterAddress, bssid, 6) == 0) {
                return &e;
            }
        }
        return nullptr;
    }

    // The discovery entry the intake keeps for `device` (by its device address); null when none.
    P2P_DISCO_ENTRY* EntryOf(const UCHAR* device)
    {
        for (P2P_DISCO_ENTRY& e : Adapter()->P2pBlock->DiscoTable) {
            if (e.Valid && std::memcmp(e.DeviceAddress, device, 6) == 0) {
                return &e;
            }
        }
        return nullptr;
    }
    // The OS's clock now (the intake stamps a hearing with it), as the age TLV carries it.
    static Bytes OsTimeNow()
    {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        const uint64_t t = static_cast<uint64_t>(now.QuadPart);
        Bytes out(8);
        std::memcpy(out.data(), &t, 8);
        return out;
    }

    static std::vector<Bytes> ReportedAddresses()
    {
        std::vector<Bytes> out;
        for (const WdiIndication& i : Seen(kBssEntryList)) {
            out.push_back(Tlv(i, WDI_TLV_BSSID));
        }
        return out;
    }

    // An OS discover request's filter as the request leaves it on the port: its requested devices
    // (address, kind bitmap, group SSID when one is named) and the device types its WPS element requests.
    using Requested = std::vector<std::pair<Bytes, std::pair<UCHAR, std::string>>>;
    void Filter(const Requested& devices, const std::vector<Bytes>& types)
    {
        std::vector<WDI_P2P_DEVICE_FILTER> filters(devices.size());
        std::vector<std::string> ssids;
        ssids.reserve(devices.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            std::memcpy(filters[i].DeviceAddress, devices[i].first.data(), 6);
            filters[i].DiscoveryFilterBitmask = devices[i].second.first;
            ssids.push_back(devices[i].second.second);
            filters[i].GroupSsid.ElementCount = static_cast<ULONG>(ssids.back().size());
            filters[i].GroupSsid.pElements = reinterpret_cast<PUCHAR>(ssids.back().data());
        }
        Bytes wps = {221, 0, 0x00, 0x50, 0xF2, 0x04};
        for (const Bytes& t : types) {
            wps.insert(wps.end(), {0x10, 0x6A, 0x00, 0x08});  // Requested Device Type
            wps.insert(wps.end(), t.begin(), t.end());
        }
        wps[1] = static_cast<uint8_t>(wps.size() - 2);
        WDI_P2P_DISCOVER_PARAMETERS d{};
        if (!devices.empty()) {
            d.Presence |= WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS;
            d.DeviceFilters.ElementCount = static_cast<ULONG>(filters.size());
            d.DeviceFilters.pElements = filters.data();
        }
        if (!types.empty()) {
            d.Presence |= WDI_P2P_DISCOVER_PRESENT_VENDOR_IES;
            d.VendorIes.ElementCount = static_cast<ULONG>(wps.size());
            d.VendorIes.pElements = wps.data();
        }
        NdisWdiP2pKeepDiscoverFilter(port_, &d);
    }

    // The OS's discover task (social scan, no filter) on the Wi-Fi Direct device port 2 the OS made:
    // the task marks the discovery running and stays pending until the discovery ends. The scan it
    // starts is held on the manual clock, so the test's end comes first. The MLME thread has taken the
    // task's scan when this returns; the test's calls into the scan's intake and end hold the MLME
    // handler, as the scan's own callers run with it claimed.
    PMP_PORT Discover(uint32_t transactionId, UCHAR modeFlags = 0)
    {
        PMP_PORT device = WifiDirectDevicePort(2);
        EXPECT_NE(device, nullptr);
        kshim::host::ClockSetManual();
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.ScanMode.ScanType = 1;
        d.DiscoverMode.Flags = modeFlags;
        EXPECT_EQ(Send(kTaskP2pDiscover, 2, transactionId, wdiind_test::DiscoverTlvs(d)).Status(), STATUS_SUCCESS);
        Quiesce();
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(ReadOnce(Adapter()->P2pDiscoveryRunning), 1);
        EXPECT_EQ(Block().TaskPending, 1);
        kshim::host::WifiClearIndications();
        return device;
    }

    // The end of the discovery on `port`, with the MLME handler held as its callers on the device's
    // threads hold it. What an earlier step set off (a task's completion, the firmware's answer to the
    // scan's abort) is done first: the MLME thread then waits for its next message and the hold is
    // taken at once (a busy handler would have the hold wait on the clock, which stands).
    NTSTATUS Ended(PMP_PORT port)
    {
        EXPECT_TRUE(qzl_test::Settle());
        qzl_test::MachinesHeld held(Adapter());
        return P2pMsIndicateDiscoverComplete(Adapter(), port);
    }

    PMP_PORT port_ = nullptr;
};

TEST_F(P2pDiscovery, AnUpdatedDeviceIsReportedOnceAsABssEntry)
{
    kshim::host::ClockSetManual();  // the hearing's time stands until the report
    const Bytes body = Heard(kPhone, "DIRECT-ab");
    const Bytes heardAt = OsTimeNow();
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
    const std::vector<WdiIndication> seen = Seen(kBssEntryList);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].TransactionId(), 0u) << "unsolicited";
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BSSID), Bytes(kPhone, kPhone + 6));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_PROBE_RESPONSE_FRAME), body) << "the body as heard, after the MAC header";
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_BEACON_FRAME).empty());
    const Bytes signal = Tlv(seen[0], WDI_TLV_SIGNAL_INFO);
    EXPECT_EQ(U32(signal, 0), static_cast<uint32_t>(-50));
    EXPECT_EQ(U32(signal, 4), 88u);
    const Bytes channel = Tlv(seen[0], WDI_TLV_CHANNEL_INFO);
    EXPECT_EQ(U32(channel, 0), 6u);
    EXPECT_EQ(U32(channel, 4), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_DEVICE_CONTEXT).size(), 4u);
    const Bytes age = Tlv(seen[0], WDI_TLV_BSS_ENTRY_AGE_INFO);
    ASSERT_EQ(age.size(), 9u);
    EXPECT_EQ(Bytes(age.begin(), age.begin() + 8), heardAt) << "the OS's time of the hearing";
    EXPECT_EQ(age[8], 1) << "always marked cached";
    ASSERT_NE(EntryOf(kPhone), nullptr);
    EXPECT_EQ(EntryOf(kPhone)->Reported, 1);

    // Reported already: nothing more until the scan side clears the mark.
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
    EXPECT_EQ(Seen(kBssEntryList).size(), 1u);
    // The table's routine that clears every entry's reported mark lets it be reported again.
    P2pDiscoTabClearNewFlag(Adapter());
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
    EXPECT_EQ(Seen(kBssEntryList).size(), 2u);
}

TEST_F(P2pDiscovery, OnlyWiFiDirectEntriesOfTheDeviceWithElementsHeardSinceTheirInsertAreReported)
{
    struct Row {
        const char* name;
        const char* ssid;
        const UCHAR* device;
        int change;  // 0 none, 1 no elements, 2 no hearing newer than the last, 3 deleted
        bool reported;
    } rows[] = {
        {"group owner", "DIRECT-xy", kPhone, 0, true},
        {"device without SSID", "", kPhone, 0, true},
        {"the prefix alone", "DIRECT-", kPhone, 0, true},
        {"an access point", "HomeNet", kPhone, 0, false},
        {"a near miss", "DIRECTxy", kPhone, 0, false},
        {"another device", "DIRECT-xy", kPrinter, 0, false},
        {"no elements", "DIRECT-xy", kPhone, 1, false},
        {"heard again at the same instant", "DIRECT-xy", kPhone, 2, false},
        {"deleted entry", "DIRECT-xy", kPhone, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pDiscoTabInit(Adapter());
        kshim::host::WifiClearIndications();
        if (r.change == 1) {
            // The P2P layer's own intake alone, as a group owner's probe-response path hands it a frame:
            // the entry is made, but only the scan's intake keeps the frame's body.
            const auto elem = Received(r.device, r.ssid, 6, true, kPhoneType, {});
            P2P_DISCO_ENTRY* made = nullptr;
            EXPECT_EQ(PeerP2pBeaconProbeRspAtScan(Adapter(), Adapter()->P2pBlock->DevicePort, elem.get(), 0x0421, 6, &made), 1);
        } else {
            // Heard twice with the clock standing: the second hearing is no newer than the first.
            kshim::host::ClockSetManual();
            Heard(r.device, r.ssid);
            if (r.change == 2) {
                Heard(r.device, r.ssid);
            }
            kshim::host::ClockSetAuto();
        }
        P2P_DISCO_ENTRY* e = EntryOf(r.device);
        ASSERT_NE(e, nullptr);
        if (r.change == 3) {
            // The table's delete, as the entry's lifetime running out deletes it.
            (void)P2pDiscoTabDelete(Adapter(), static_cast<UCHAR>(e - Adapter()->P2pBlock->DiscoTable), nullptr);
        }
        P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
        EXPECT_EQ(Seen(kBssEntryList).size(), r.reported ? 1u : 0u);
        EXPECT_EQ(e->Reported, r.reported ? 1 : 0);
    }
    // A device heard only in a beacon on 5 GHz: its beacon body, band 2.
    P2pDiscoTabInit(Adapter());
    kshim::host::WifiClearIndications();
    kshim::host::ClockSetManual();
    const Bytes beacon = Heard(kPhone, "DIRECT-5g", 149, false);
    const Bytes heardAt = OsTimeNow();
    ASSERT_NE(EntryOf(kPhone), nullptr);
    // The intake notes the channel a device answered on from its probe responses only (a beacon gives
    // the group's operating channel): the channel of this beacon-only device is written.
    EntryOf(kPhone)->ChannelHeard = 149;
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
    const std::vector<WdiIndication> seen = Seen(kBssEntryList);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BEACON_FRAME), beacon);
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_PROBE_RESPONSE_FRAME).empty());
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_CHANNEL_INFO), 0), 149u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_CHANNEL_INFO), 4), 2u);
    const Bytes age = Tlv(seen[0], WDI_TLV_BSS_ENTRY_AGE_INFO);
    ASSERT_EQ(age.size(), 9u);
    EXPECT_EQ(Bytes(age.begin(), age.begin() + 8), heardAt) << "the beacon's time";
}

// ---- the OS's filter --------------------------------------------------------------------------------------
struct FilterCase {
    const char* name;
    std::vector<std::pair<Bytes, std::pair<UCHAR, std::string>>> addresses;  // address, kind, SSID
    std::vector<Bytes> types;
    const char* deviceSsid;
    Bytes primary;
    std::vector<Bytes> secondary;
    bool passes;
};

Bytes A(const UCHAR* a) { return Bytes(a, a + 6); }

TEST_F(P2pDiscovery, TheFilterPassesADeviceOnlyWhenItPassesEveryFilterGiven)
{
    const Bytes cat7 = {0x00, 0x07, 0, 0, 0, 0, 0, 0};
    const Bytes display = {0x00, 0x07, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    const Bytes other = {0x00, 0x07, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x02};
    const Bytes printer = {0x00, 0x03, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    const FilterCase cases[] = {
        {"group owner at the address, any kind, DIRECT- wildcard", {{A(kPhone), {0x0F, "DIRECT-"}}}, {},
         "DIRECT-zz-phone", kPhoneType, {}, true},
        {"any kind, other address", {{A(kPrinter), {0x0F, "DIRECT-"}}}, {}, "DIRECT-zz", kPhoneType, {}, false},
        {"group owner kind, DIRECT- wildcard: any group SSID at the address", {{A(kPhone), {0x02, "DIRECT-"}}}, {},
         "DIRECT-zz-phone", kPhoneType, {}, true},
        {"group owner with this exact SSID", {{A(kPhone), {0x02, "DIRECT-ab-phone"}}}, {}, "DIRECT-ab-phone",
         kPhoneType, {}, true},
        {"group owner with another SSID", {{A(kPhone), {0x02, "DIRECT-ab-phone"}}}, {}, "DIRECT-cd-phone", kPhoneType,
         {}, false},
        {"group owner filter, device without SSID", {{A(kPhone), {0x02, "DIRECT-ab-phone"}}}, {}, "", kPhoneType, {},
         false},
        {"device kind, address only", {{A(kPhone), {0x01, ""}}}, {}, "", kPhoneType, {}, true},
        {"second address entry", {{A(kPrinter), {0x01, ""}}, {A(kPhone), {0x01, ""}}}, {}, "", kPhoneType, {}, true},
        {"a third address entry is not held",
         {{A(kPrinter), {0x01, ""}}, {A(kPrinter), {0x01, ""}}, {A(kPhone), {0x01, ""}}}, {}, "", kPhoneType, {},
         false},
        {"address filter, no primary type", {{A(kPhone), {0x01, ""}}}, {}, "", Bytes(8, 0), {}, false},
        {"group owner filter without SSID, device without SSID", {{A(kPhone), {0x02, ""}}}, {}, "", kPhoneType, {},
         false},
        {"type filter, no primary type", {}, {cat7}, "", Bytes(8, 0), {other}, false},
        {"category of the primary type", {}, {{0x00, 0x0A, 0, 0, 0, 0, 0, 0}}, "", kPhoneType, {printer}, true},
        {"category of neither type", {}, {{0x00, 0x0B, 0, 0, 0, 0, 0, 0}}, "", kPhoneType, {printer}, false},
        {"category 7 in the second secondary type", {}, {cat7}, "", kPhoneType, {printer, other}, true},
        {"exact type: only an 8-byte match", {}, {display}, "", kPhoneType, {other}, false},
        {"exact type in a secondary", {}, {display}, "", kPhoneType, {printer, display}, true},
        {"the fifth secondary type is not compared", {}, {cat7}, "", kPhoneType, {printer, printer, printer, printer, other},
         false},
        {"the fifth requested type is not compared", {}, {printer, printer, printer, printer, kPhoneType}, "",
         kPhoneType, {}, false},
        {"a zero requested type is skipped", {}, {Bytes(8, 0), kPhoneType}, "", kPhoneType, {}, true},
        {"types and address: both must pass", {{A(kPhone), {0x01, ""}}}, {printer}, "", kPhoneType, {}, false},
        {"types and address pass", {{A(kPhone), {0x01, ""}}}, {kPhoneType}, "", kPhoneType, {}, true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Filter(c.addresses, c.types);
        // The device heard: its SSID, and the types of its Device Info as the intake keeps them.
        P2pDiscoTabInit(Adapter());
        Heard(kPhone, c.deviceSsid, 6, true, c.primary, c.secondary);
        const P2P_DISCO_ENTRY* e = EntryOf(kPhone);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(P2pMsFilterMatchDiscoEntry(Adapter(), port_, e), c.passes ? TRUE : FALSE);
    }
}

// The device filter list of the OS's discover task as the driver reads it: each filter's address and
// kind with the group's SSID when one is given; a filter without its parameters, or with parameters
// shorter than their 7 bytes, refuses the task.
TEST(P2pDiscoverTlvs, TheDeviceFiltersComeBackAsTheOsGaveThem)
{
    uint8_t ssid[] = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'a', 'b'};
    WDI_P2P_DEVICE_FILTER filters[2] = {};
    std::memcpy(filters[0].DeviceAddress, kPhone, 6);
    filters[0].DiscoveryFilterBitmask = 0x02;
    filters[0].GroupSsid = {sizeof(ssid), ssid, 0};
    std::memcpy(filters[1].DeviceAddress, kPrinter, 6);
    filters[1].DiscoveryFilterBitmask = 0x01;
    WDI_P2P_DISCOVER_PARAMETERS d{};
    d.ScanMode.ScanType = 1;
    d.DwellTime.Values[2] = 3000;
    d.Presence = WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS;
    d.DeviceFilters = {2, filters, 0};
    ULONG length = 0;
    PUCHAR tlvs = nullptr;
    ASSERT_EQ(WdiTlvGenerateTaskP2pDiscover(&d, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
    const Bytes generated(tlvs, tlvs + length);
    WdiTlvFreeGenerated(tlvs);
    WDI_P2P_DISCOVER_PARAMETERS back{};
    ASSERT_EQ(WdiTlvParseTaskP2pDiscover(static_cast<ULONG>(generated.size()), generated.data(), nullptr, &back),
              STATUS_SUCCESS);
    ASSERT_NE(back.Presence & WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS, 0u);
    ASSERT_EQ(back.DeviceFilters.ElementCount, 2u);
    EXPECT_EQ(A(back.DeviceFilters.pElements[0].DeviceAddress), A(kPhone));
    EXPECT_EQ(back.DeviceFilters.pElements[0].DiscoveryFilterBitmask, 0x02);
    const WDI_BYTE_ARRAY& group = back.DeviceFilters.pElements[0].GroupSsid;
    EXPECT_EQ(Bytes(group.pElements, group.pElements + group.ElementCount), Bytes(ssid, ssid + sizeof(ssid)));
    EXPECT_EQ(A(back.DeviceFilters.pElements[1].DeviceAddress), A(kPrinter));
    EXPECT_EQ(back.DeviceFilters.pElements[1].GroupSsid.ElementCount, 0u);
    WdiTlvCleanupTaskP2pDiscover(&back);

    // The task without filters, then with one broken: its parameters missing, or 6 bytes long.
    d.Presence = 0;
    ASSERT_EQ(WdiTlvGenerateTaskP2pDiscover(&d, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
    const Bytes head(tlvs, tlvs + length);
    WdiTlvFreeGenerated(tlvs);
    for (const Bytes& filter :
         {kshim::host::WdiTlv(WDI_TLV_P2P_DEVICE_FILTER, kshim::host::WdiTlv(WDI_TLV_SSID, Bytes(ssid, ssid + 9))),
          kshim::host::WdiTlv(WDI_TLV_P2P_DEVICE_FILTER,
                              kshim::host::WdiTlv(WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS, Bytes(kPhone, kPhone + 6)))}) {
        Bytes broken = head;
        const Bytes list = kshim::host::WdiTlv(WDI_TLV_P2P_DEVICE_FILTER_LIST, filter);
        broken.insert(broken.end(), list.begin(), list.end());
        WDI_P2P_DISCOVER_PARAMETERS refused{};
        EXPECT_EQ(WdiTlvParseTaskP2pDiscover(static_cast<ULONG>(broken.size()), broken.data(), nullptr, &refused),
                  static_cast<NTSTATUS>(0xC0010015L));
    }
}

TEST_F(P2pDiscovery, NoUsableFilterAndAnInactiveRolePortMatchNothing)
{
    Heard(kPhone, "");
    const P2P_DISCO_ENTRY* e = EntryOf(kPhone);
    ASSERT_NE(e, nullptr);
    // A request without a filter leaves none to match.
    Filter({}, {});
    EXPECT_EQ(port_->P2pMs.DiscoverFilterFlags, 0);
    EXPECT_FALSE(P2pMsFilterMatchDiscoEntry(Adapter(), port_, e));
    Filter({}, {kPhoneType});
    EXPECT_TRUE(P2pMsFilterMatchDiscoEntry(Adapter(), port_, e));
    // No step makes an active port inactive again: the guard is tested as written.
    WriteOnce(port_->Active, 0);
    EXPECT_FALSE(P2pMsFilterMatchDiscoEntry(Adapter(), port_, e)) << "the role port is not active";
    WriteOnce(port_->Active, 1);
    port_->P2pRolePortIndex = 9;  // no step gives an index past the ports: the guard is tested as written
    EXPECT_FALSE(P2pMsFilterMatchDiscoEntry(Adapter(), port_, e)) << "no role port";
    port_->P2pRolePortIndex = 0;
    // The station itself: its own address and the primary type of the OS's advertisement on the port
    // (the request carries the type in the OS's order: the first and last 16-bit fields swapped).
    WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
    ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO;
    std::memcpy(ad.DeviceInfo.DeviceAddress, port_->MacAddress, 6);
    const UCHAR osType[8] = {0x0A, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x05, 0x00};
    std::memcpy(ad.DeviceInfo.PrimaryDeviceType, osType, 8);
    UCHAR name[5] = {'p', 'h', 'o', 'n', 'e'};
    ad.DeviceInfo.DeviceName.ElementCount = sizeof(name);
    ad.DeviceInfo.DeviceName.pElements = name;
    kshim::host::WdiRequest advertisement = Make(89, 0, 1, 0);
    ASSERT_EQ(WdiPropertySetAdvertisementInfo(Adapter(), kshim::host::WdiRequestHandle(advertisement), &ad),
              STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(advertisement), STATUS_SUCCESS, 0);
    ASSERT_EQ(Bytes(port_->P2pPrimaryDeviceType, port_->P2pPrimaryDeviceType + 8), kPhoneType);
    EXPECT_EQ(P2pMsDeviceAddrAndTypeMatch(Adapter(), port_, nullptr, 1, kPhoneType.data(), 1, nullptr, nullptr, 0,
                                          nullptr, 0, nullptr),
              1);
}

// ---- the end of a discovery ---------------------------------------------------------------------------------
TEST_F(P2pDiscovery, TheEndReportsEveryDeviceAgainLastEntryFirstWithoutTheFilterAndCompletesTheTaskOnce)
{
    // The OS's discovery on its Wi-Fi Direct device: the filter and the reports are the device port's.
    port_ = Discover(77);
    // A filter the printer fails: heard during the scan, it is not reported; the phone is, as it is heard.
    Filter({{A(kPhone), {0x0F, ""}}}, {});
    Heard(kPhone, "DIRECT-ph");               // the first entry
    Heard(kPrinter, "DIRECT-pr", 1, false);   // the second, heard in a beacon
    Heard(kCafe, "Coffee");                   // the third: not a Wi-Fi Direct entry
    ASSERT_EQ(ReportedAddresses(), (std::vector<Bytes>{A(kPhone)})) << "the printer fails the filter";
    // Asked again, nothing more: the phone is reported already, the printer still fails.
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPrinter);
    P2pMsIndicateWfdDeviceDiscoveryList(Adapter(), port_, kPhone);
    ASSERT_EQ(ReportedAddresses(), (std::vector<Bytes>{A(kPhone)}));

    kshim::host::WifiClearIndications();
    ASSERT_TRUE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING)) << "the discover task's scan still runs";
    const size_t abortsBefore = Ram().Scan().Record().aborts.size();
    EXPECT_EQ(Ended(port_), STATUS_SUCCESS);
    // The firmware's scan, still running, is aborted.
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Ram().Scan().Record().aborts.size(), abortsBefore + 1);
    EXPECT_EQ(ReportedAddresses(), (std::vector<Bytes>{A(kPrinter), A(kPhone)})) << "the second entry before the first";
    const std::vector<uint16_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), kDiscoveryComplete);
    const std::vector<WdiIndication> done = Seen(kDiscoveryComplete);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 77u);
    EXPECT_EQ(Adapter()->P2pDiscoveryRunning, 0);
    EXPECT_EQ(port_->P2pMs.DiscoverFilterFlags, 0) << "the filter ends with the discovery";
    ASSERT_NE(EntryOf(kPrinter), nullptr);
    EXPECT_EQ(EntryOf(kPrinter)->Reported, 1);

    EXPECT_EQ(Block().TaskPending, 0) << "the discovery's end completed the task";

    // A second end sends nothing.
    kshim::host::WifiClearIndications();
    EXPECT_EQ(Ended(port_), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
}

// The whole road while the OS's discover task is pending: a Wi-Fi Direct device's probe response (its
// P2P element built here) taken in by the scan's intake reaches the OS as one BSS entry, a second hearing
// of the same frame does not, and the end of the discovery reports it again and completes the task.
TEST_F(P2pDiscovery, ADeviceHeardDuringTheDiscoverTaskReachesTheOsOnceThenAgainAtTheEnd)
{
    // The OS's Wi-Fi Direct device on port 2, the control block's device port, and its discover task;
    // the test hands the scan's intake the frame.
    PMP_PORT device = Discover(91);
    ASSERT_NE(device, nullptr);
    ASSERT_GE(Adapter()->PortCount, 2u);

    // A probe response of "DIRECT-" with the P2P Capability and Device Info attributes of kPhone.
    Bytes body;
    const auto hear = [&] { body = Heard(kPhone, "DIRECT-"); };
    hear();
    std::vector<WdiIndication> seen = Seen(kBssEntryList);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BSSID), A(kPhone));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_PROBE_RESPONSE_FRAME), body) << "the frame's body as heard";
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_BEACON_FRAME).empty());
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_CHANNEL_INFO), 0), 6u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_CHANNEL_INFO), 4), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BSS_ENTRY_AGE_INFO).at(8), 1);
    hear();
    EXPECT_EQ(Seen(kBssEntryList).size(), 1u) << "the same frame again: reported already";

    kshim::host::WifiClearIndications();
    EXPECT_EQ(Ended(device), STATUS_SUCCESS);
    EXPECT_EQ(ReportedAddresses(), (std::vector<Bytes>{A(kPhone)}));
    const std::vector<WdiIndication> done = Seen(kDiscoveryComplete);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 91u);
    EXPECT_EQ(Block().TaskPending, 0);
}

// Bit 3 (0x08) of the discover request's flag byte asks for networks without Wi-Fi Direct elements too:
// the scan keeps each such network in the discovery table (marked, with its SSID, channel and beacon
// body), except one whose SSID begins with "DIRECT-".
TEST_F(P2pDiscovery, TheDiscoverRequestsFlagBit3KeepsNetworksWithoutWiFiDirectElements)
{
    const UCHAR home[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
    const UCHAR legacy[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
    PMP_PORT device = Discover(92, 0x08);
    ASSERT_NE(device, nullptr);
    ASSERT_GE(Adapter()->PortCount, 2u);
    HeardNetwork(home, "HomeNet", 11);
    const P2P_DISCO_ENTRY* entry = NetworkEntryOf(home);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->Ssid), entry->SsidLen), "HomeNet");
    EXPECT_EQ(entry->ChannelHeard, 11);
    EXPECT_EQ(entry->GoOpChannel, 11);
    EXPECT_EQ(entry->Lifetime, 250u);
    EXPECT_GT(entry->BeaconIesLen, 0u) << "the scan keeps the network's beacon body";
    EXPECT_TRUE(Seen(kBssEntryList).empty()) << "a network without Wi-Fi Direct elements is not a P2P entry";
    HeardNetwork(legacy, "DIRECT-legacy", 11);
    EXPECT_EQ(NetworkEntryOf(legacy), nullptr);
    EXPECT_EQ(Ended(device), STATUS_SUCCESS);
}

// A discover request without the bit keeps none.
TEST_F(P2pDiscovery, WithoutTheFlagBit3NoNetworkWithoutWiFiDirectElementsIsKept)
{
    const UCHAR cafe[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x03};
    PMP_PORT device = Discover(93);
    ASSERT_NE(device, nullptr);
    HeardNetwork(cafe, "Cafe", 6);
    EXPECT_EQ(NetworkEntryOf(cafe), nullptr);
    EXPECT_EQ(Ended(device), STATUS_SUCCESS);
}

TEST_F(P2pDiscovery, AnOutstandingChannelPrivilegeDefersTheEnd)
{
    port_ = Discover(78);
    Heard(kPhone, "DIRECT-ph");  // reported as it is heard
    ASSERT_EQ(Seen(kBssEntryList).size(), 1u);
    kshim::host::WifiClearIndications();
    AdapterSetFlag(Adapter(), 0x1000, "test");  // a channel privilege asked for
    ASSERT_EQ(Adapter()->DiscoveryPrivilege, 0);
    EXPECT_EQ(Ended(port_), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::WifiIndications().empty()) << "neither entries nor the completion";
    EXPECT_EQ(Adapter()->DiscoveryPrivilege, 1) << "the completion waits for the privilege's event";
    EXPECT_EQ(Adapter()->P2pDiscoveryRunning, 1);
    AdapterClearFlag(Adapter(), 0x1000, "test");
    // The P2P command the firmware's privilege event posts, run as the P2P command thread runs it: it
    // takes the mark back and ends the discovery.
    EXPECT_TRUE(qzl_test::Settle());
    {
        qzl_test::MachinesHeld held(Adapter());
        EXPECT_TRUE(P2PCmdHandler(Adapter(), port_, P2P_CMD_PRIVILEGE_EVENT, nullptr, 0));
    }
    EXPECT_EQ(Adapter()->DiscoveryPrivilege, 0);
    EXPECT_EQ(Seen(kBssEntryList).size(), 1u);
    EXPECT_EQ(Seen(kDiscoveryComplete).size(), 1u);
    EXPECT_EQ(Block().TaskPending, 0);
}

}  // namespace
