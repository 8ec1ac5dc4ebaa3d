// The control tool's station and platform requests: re-association and the preferred BSSID, the power
// save under U-APSD, PCI Express power-management control, the SAR readout from ACPI, and the Wi-Fi
// Direct report.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Common/mlme/mlmesync_mactab.h"
#include "air/world.h"
#include "Common/p2p/p2p.h"
#include "kshim/host/bus.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "request_helpers.h"
#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

constexpr ULONG kSetReassociate = 0x0FFFC204;
constexpr ULONG kSetAssociate = 0x0FFFC20A;
constexpr ULONG kSetPwrSave = 0x0FFFC208;
constexpr ULONG kSetUapsd = 0x0FFFC207;
constexpr ULONG kPciePmControl = 0xFFFCF00D;
constexpr ULONG kGetSarAcpiTable = 0xFFFCF017;
constexpr ULONG kGetWfdInfo = 0xFFFCF102;
constexpr uint16_t kRoamingNeeded = 0x0034;

class StationPower : public PrivateRequestTest {
protected:
    std::vector<sim::fw::LegacyCommand> Commands(uint8_t id)
    {
        Quiesce();
        return LegacyCommandsOf(Ram(), id);
    }
    static size_t RoamingNeeded()
    {
        size_t n = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            n += i.code == kRoamingNeeded ? 1 : 0;
        }
        return n;
    }
};

// Two access points of the open network "lab" on the device's air; the OS scans and connects to the
// stronger (the scan table then holds both, the link takes the network's SSID from the OS's connect).
TEST_F(StationPower, ReassociationAsksTheOsToRoamOnlyForAnAccessPointTheScansDoNotKnow)
{
    Up(0x3502);
    MP_ADAPTER* a = Adapter();
    MP_PORT* port0 = a->PortList[0];
    const Bytes current = {0x02, 1, 1, 1, 1, 1};
    const Bytes sibling = {0x02, 2, 2, 2, 2, 2};
    const Bytes stranger = {0x02, 3, 3, 3, 3, 3};
    std::string error;
    std::unique_ptr<sim::air::World> world = sim::air::World::FromText(
        "[[ap]]\nssid = \"lab\"\nbssid = \"02:01:01:01:01:01\"\nband = \"2.4\"\nchannel = 1\nsignal = -40\n"
        "[[ap]]\nssid = \"lab\"\nbssid = \"02:02:02:02:02:02\"\nband = \"2.4\"\nchannel = 6\nsignal = -70\n",
        &error);
    ASSERT_TRUE(world) << error;
    world->Attach(*firmware_);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    kshim::host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(ConnectOpen(wifi, "lab"));
    ASSERT_TRUE(kshim::host::WaitIdle());
    Quiesce();
    ASSERT_EQ(Bytes(port0->Bssid, port0->Bssid + 6), current);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(port0->CurrentSsid), port0->CurrentSsidLen), "lab");
    ASSERT_GE(a->ScanTable->EntryCount, 2u);

    const size_t before = RoamingNeeded();
    DeviceControlRequest known = Request(kSetReassociate, sibling);
    EXPECT_EQ(known.Status(), STATUS_SUCCESS);
    EXPECT_EQ(known.Information(), 6u);
    EXPECT_EQ(RoamingNeeded(), before) << "another access point of the network: no indication";
    EXPECT_EQ(a->ReassocRequested, 0);

    DeviceControlRequest unknown = Request(kSetReassociate, stranger);
    EXPECT_EQ(unknown.Status(), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::WifiWaitIndications(before + 1));
    EXPECT_EQ(RoamingNeeded(), before + 1);
    wifi.Poll();  // the OS reads its indications
    ASSERT_FALSE(wifi.RoamingNeededReasons().empty());
    EXPECT_EQ(wifi.RoamingNeededReasons().back(), 10u) << "the reassociation's reason";
    EXPECT_EQ(Bytes(port0->ReassocTarget, port0->ReassocTarget + 6), stranger);
    EXPECT_EQ(a->ReassocRequested, 1);

    // The OS leaves the network: no link, no re-association.
    ASSERT_EQ(wifi.Disconnect(), STATUS_SUCCESS);
    ASSERT_TRUE(kshim::host::WaitIdle());
    Quiesce();
    ASSERT_EQ(ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
    EXPECT_EQ(Request(kSetReassociate, stranger).Status(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Bytes(port0->ReassocTarget, port0->ReassocTarget + 6), Bytes(6, 0));
    EXPECT_EQ(a->ReassocRequested, 0);
    EXPECT_EQ(Request(kSetReassociate, Bytes(5)).Status(), kOverflow);

    DeviceControlRequest preferred = Request(kSetAssociate, stranger);
    EXPECT_EQ(preferred.Status(), STATUS_SUCCESS);
    EXPECT_EQ(preferred.Information(), 6u);
    EXPECT_EQ(Bytes(port0->Ind.RoamTarget, port0->Ind.RoamTarget + 6), stranger);
}

TEST_F(StationPower, PowerSaveUnderUapsdIsSentWhenItChanges)
{
    SetConfig("PSMode", 2);
    Up(0x3502);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    MP_PORT* port0 = Adapter()->PortList[0];
    ASSERT_EQ(Adapter()->WorkingCfg.PSMode, 2u) << "the start's working copy of \"PSMode\"";
    // U-APSD off, then on for the best-effort class, through the tool's U-APSD request.
    ASSERT_EQ(Request(kSetUapsd, Bytes{0x00}).Status(), STATUS_SUCCESS);
    ASSERT_EQ(port0->UapsdEnable, 0);
    const size_t start = Commands(0x05).size();
    EXPECT_EQ(Request(kSetPwrSave, Bytes{1}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Commands(0x05).size(), start) << "without U-APSD nothing is sent";
    ASSERT_EQ(Request(kSetUapsd, Bytes{0x03}).Status(), STATUS_SUCCESS);
    ASSERT_EQ(port0->UapsdEnable, 1);
    struct Step {
        uint8_t value;
        int mode;  // the mode sent, -1 none
    };
    for (const Step& s : {Step{1, 1}, Step{1, -1}, Step{3, 2}, Step{0, 2}}) {
        SCOPED_TRACE(int(s.value));
        const size_t before = Commands(0x05).size();
        DeviceControlRequest r = Request(kSetPwrSave, Bytes{s.value, 0xEE});
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 1u);
        std::vector<sim::fw::LegacyCommand> sent = Commands(0x05);
        ASSERT_EQ(sent.size(), before + (s.mode >= 0 ? 1 : 0));
        if (s.mode >= 0) {
            EXPECT_EQ(sent.back().payload[1], s.mode);
        }
        EXPECT_EQ(port0->UapsdPowerSave, s.value);
    }
}

TEST_F(StationPower, PcieControlSendsItsArgumentByOperation)
{
    Up(0x3502);
    auto record = [](uint32_t operation, uint32_t argument) {
        Bytes b(8);
        Put32(b, 0, operation);
        Put32(b, 4, argument);
        return b;
    };
    struct Case {
        uint32_t operation, argument;
        int64_t sent;  // -1 none
    };
    for (const Case& c : {Case{0, 3, 3}, Case{1, 5, 0x80000005}, Case{2, 1, -1}, Case{9, 4, 0}}) {
        SCOPED_TRACE(c.operation);
        const size_t before = Commands(0xDB).size();
        DeviceControlRequest r = Request(kPciePmControl, record(c.operation, c.argument));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 8u);
        std::vector<sim::fw::LegacyCommand> sent = Commands(0xDB);
        ASSERT_EQ(sent.size(), before + (c.sent >= 0 ? 1 : 0));
        if (c.sent >= 0) {
            EXPECT_EQ(Get32(sent.back().payload, 0), static_cast<uint32_t>(c.sent));
        }
    }
    DeviceControlRequest shortRecord = Request(kPciePmControl, Bytes(7));
    EXPECT_EQ(shortRecord.Status(), kTooSmall);
}

TEST_F(StationPower, SarReadoutEvaluatesTheMethodIntoTheRecord)
{
    std::vector<uint32_t> qzds(18, 0);
    for (size_t i = 0; i < qzds.size(); ++i) {
        qzds[i] = static_cast<uint32_t>(0x40 + i);
    }
    kshim::host::AcpiMethodSet("QZDS", qzds);
    kshim::host::AcpiMethodSet("QZSP", std::vector<uint32_t>(12, 7));
    Up(0x3502);
    ASSERT_EQ(Adapter()->SarRegulatory.QzdsRows, 2);
    auto record = [](uint32_t selector) {
        Bytes b(368, 0xEE);
        Put32(b, 0, selector);
        return b;
    };
    DeviceControlRequest table = Request(kGetSarAcpiTable, record(0));
    ASSERT_EQ(table.Status(), STATUS_SUCCESS);
    EXPECT_EQ(table.Information(), 368u);
    const Bytes out = table.Output();
    EXPECT_EQ(Get32(out, 4), 0u) << "revision without the regulatory method";
    EXPECT_EQ(Get32(out, 8), 54u);
    EXPECT_EQ(out[12], 0x40);
    EXPECT_EQ(out[12 + 17], 0x40 + 17);
    EXPECT_EQ(out[340], 1) << "two SAR tables";

    DeviceControlRequest sp = Request(kGetSarAcpiTable, record(9));
    ASSERT_EQ(sp.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Get32(sp.Output(), 8), 12u);
    kshim::host::AcpiMethodsReset();
    DeviceControlRequest missing = Request(kGetSarAcpiTable, record(9));
    EXPECT_FALSE(NT_SUCCESS(missing.Status()));
    EXPECT_EQ(missing.Information(), 0u);
    EXPECT_EQ(Get32(missing.Output(), 8), 0u) << "the length field says nothing came";
    // The SAR sensor as its open and its change notification leave it (the platform's sensor interface,
    // not opened here).
    SAR_SENSOR_STATE& sensor = Adapter()->SarSensor;
    sensor.OpenStatus = STATUS_SUCCESS;
    sensor.Opened = 1;
    sensor.Method1Answer = 0x31;
    sensor.LastChange = 0x1122334455667788LL;
    DeviceControlRequest state = Request(kGetSarAcpiTable, record(4));
    ASSERT_EQ(state.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Get32(state.Output(), 348), 1u);
    EXPECT_EQ(Get32(state.Output(), 344), 0x31u);
    EXPECT_EQ(Get32(state.Output(), 360), 0x55667788u);
    EXPECT_EQ(Get32(state.Output(), 364), 0x11223344u);
    sensor.OpenStatus = static_cast<NTSTATUS>(0xC00000BBL);
    EXPECT_EQ(Request(kGetSarAcpiTable, record(4)).Status(), static_cast<NTSTATUS>(0xC00000BBL));
    sensor.OpenStatus = STATUS_SUCCESS;
    EXPECT_EQ(Request(kGetSarAcpiTable, record(10)).Status(), STATUS_INVALID_PARAMETER);
    DeviceControlRequest wrongSize = Request(kGetSarAcpiTable, Bytes(369));
    EXPECT_EQ(wrongSize.Status(), kOverflow);
    EXPECT_EQ(wrongSize.Information(), 368u);
}

TEST_F(StationPower, TheWifiDirectReportListsTheDeviceTheGroupOwnerAndItsClients)
{
    SetConfig("WfdListenChannel", 6);  // the installation's listen channel, the device port's
    Up(0x3502);
    MP_ADAPTER* a = Adapter();
    DeviceControlRequest empty = Request(kGetWfdInfo, Bytes(64, 0xEE));
    EXPECT_EQ(empty.Status(), STATUS_SUCCESS);
    EXPECT_EQ(empty.Information(), 0u);
    EXPECT_EQ(empty.Output()[0], 0) << "no Wi-Fi Direct port: an empty text";

    // The OS's station, its Wi-Fi Direct device port and a group-owner port (a non-station adapter,
    // then its operation mode), and the group started on channel 149 with an SSID of 32 bytes.
    constexpr uint16_t kGoPortId = 1;
    constexpr uint16_t kDevicePortId = 2;
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    ASSERT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, kGoPortId, kDevicePortId, 149, Bytes(32, 'x')));
    Quiesce();
    PP2P_CTRL_BLOCK block = a->P2pBlock;
    MP_PORT* device = a->PortList[kDevicePortId];
    MP_PORT* go = a->PortList[kGoPortId];
    ASSERT_NE(device, nullptr);
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(block->DevicePort, device);
    ASSERT_EQ(device->P2pListenChannel, 6);
    ASSERT_EQ(go->PortType, static_cast<ULONG>(WFD_GO));
    ASSERT_EQ(go->P2pGoActive, 1);
    ASSERT_EQ(go->P2pOpChannel, 149);
    ASSERT_EQ(go->P2pSsidLen, 32);  // no terminator in the field
    // Three clients in the group owner's table, as its station table enters them (a client of a group
    // owner); the second has the all-zero address.
    const UCHAR clients[3][6] = {{2, 0, 0, 0, 0, 0xA1}, {0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0xA3}};
    for (const auto& client : clients) {
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(a, go, client, TRUE);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->Kind, 2);
    }
    DeviceControlRequest report = Request(kGetWfdInfo, Bytes(2048, 0xEE));
    EXPECT_EQ(report.Status(), STATUS_SUCCESS);
    const Bytes out = report.Output();
    const std::string text(reinterpret_cast<const char*>(out.data()), report.Information());
    EXPECT_EQ(out[report.Information()], 0);
    EXPECT_NE(text.find("Listen Channel :6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GroupOpChannel \t:149\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GO SSID \t:" + std::string(32, 'x') + "\n"), std::string::npos) << "bounded by its field";
    // No association gave the entries an association id.
    EXPECT_NE(text.find("Connected STA/GC # 1\nAssoic ID \t:0\nMAC Addr\t:2:0:0:0:0:A1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Connected STA/GC # 2\nAssoic ID \t:0\nMAC Addr\t:2:0:0:0:0:A3\n"), std::string::npos)
        << "the all-zero address is skipped";
    EXPECT_EQ(text.find("Connected STA/GC # 3"), std::string::npos);

    // The group owner's own width while the station is linked outside the DFS channels, else the
    // device port's. The station's links: the OS connects to "dfs" on channel 52, leaves it, then
    // connects to "clean" on channel 36 and to "edge" on channel 144, the last of the upper DFS
    // channels (three access points on the device's air).
    MP_PORT* station = a->PortList[0];
    ASSERT_EQ(block->StationPort, station);
    // The device port's width as its creation left it (20 MHz), the group owner's as its start on
    // channel 149 gave it (80 MHz).
    ASSERT_EQ(device->Channel.Bandwidth, 0);
    ASSERT_EQ(go->Channel.Bandwidth, 2);
    std::string error;
    std::unique_ptr<sim::air::World> world = sim::air::World::FromText(
        "[[ap]]\nssid = \"dfs\"\nbssid = \"02:52:00:00:00:01\"\nband = \"5\"\nchannel = 52\n"
        "[[ap]]\nssid = \"clean\"\nbssid = \"02:36:00:00:00:01\"\nband = \"5\"\nchannel = 36\n"
        "[[ap]]\nssid = \"edge\"\nbssid = \"02:44:00:00:00:01\"\nband = \"5\"\nchannel = 144\n",
        &error);
    ASSERT_TRUE(world) << error;
    world->Attach(*firmware_);
    kshim::host::WifiService wifi(os_, device_);
    for (const auto& [ssid, channel, line] :
         {std::tuple<std::string, UCHAR, std::string>{"dfs", 52, "GO BandWidth\t:0[20 MHz]\n"},
          std::tuple<std::string, UCHAR, std::string>{"clean", 36, "GO BandWidth\t:2[80 MHz]\n"},
          std::tuple<std::string, UCHAR, std::string>{"edge", 144, "GO BandWidth\t:0[20 MHz]\n"}}) {
        SCOPED_TRACE(ssid);
        if (channel == 52) {
            ASSERT_NO_FATAL_FAILURE(ConnectOpen(wifi, ssid));
        } else {
            ASSERT_TRUE(ScanAll(wifi));
            ASSERT_NO_FATAL_FAILURE(ConnectToScanned(wifi, ssid));
        }
        ASSERT_TRUE(kshim::host::WaitIdle());
        Quiesce();
        ASSERT_NE(ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
        ASSERT_EQ(station->Channel.PrimaryChannel, channel);
        DeviceControlRequest linked = Request(kGetWfdInfo, Bytes(2048, 0xEE));
        const Bytes linkedOut = linked.Output();
        const std::string linkedText(reinterpret_cast<const char*>(linkedOut.data()), linked.Information());
        EXPECT_NE(linkedText.find(line), std::string::npos) << int(channel) << linkedText;
        ASSERT_EQ(wifi.Disconnect(), STATUS_SUCCESS);
        ASSERT_TRUE(kshim::host::WaitIdle());
        Quiesce();
    }

    // A buffer that cannot hold the GO block still takes the lines that fit, then the notice.
    DeviceControlRequest cut = Request(kGetWfdInfo, Bytes(160, 0xEE));
    EXPECT_EQ(cut.Status(), kTooSmall);
    const std::string notice = "\n STATUS_BUFFER_TOO_SMALL.. Increase the BufferSize \n";
    const Bytes cutOut = cut.Output();
    EXPECT_EQ(std::string(cutOut.begin(), cutOut.begin() + notice.size()), notice);
}

}  // namespace
