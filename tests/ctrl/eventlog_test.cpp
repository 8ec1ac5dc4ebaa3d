// The system event-log writers of the Wi-Fi Direct, group-owner, client and recovery entries.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/shared_field.h"
#include "kshim/host/eventlog.h"
#include "ctrl_fixture.h"
#include "private_request_fixture.h"
#include "request_helpers.h"

namespace ctrltest {
namespace {

// The one entry written since the last clear: its message id and text.
std::pair<uint32_t, std::string> OnlyLogEntry()
{
    auto entries = kshim::host::ErrorLogSnapshot();
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) {
        return {};
    }
    kshim::host::ErrorLogClear();
    const auto& e = entries[0];
    // The dump data carries the text, zero bytes up to a multiple of 4, then 8 zero bytes.
    std::string text(e.dumpData.begin(), e.dumpData.end());
    text.erase(text.find_last_not_of('\0') + 1);
    return {e.errorCode, text};
}

// The writers that need no port, on the adapter of the driver's own device add (the device added, not
// started): the driver entry copies the service value "EnableSystemEventLog", the device add gives the
// adapter that switch and the device's object.
class DeviceEventLog : public shelltest::LeakCheckedTest {
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        kshim::host::RegistryClear();
        ASSERT_NO_FATAL_FAILURE(Add(1));
    }
    void TearDown() override
    {
        Remove();
        kshim::host::RegistryClear();
        LeakCheckedTest::TearDown();
    }
    // The driver loaded with "EnableSystemEventLog" `enabled` in its service parameters, one device added.
    void Add(uint32_t enabled)
    {
        kshim::host::RegistrySetDword(kParametersKey, "EnableSystemEventLog", enabled);
        ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
        device_ = os_.AddDevice();
        ASSERT_EQ(device_->AddStatus(), STATUS_SUCCESS);
        adapter_ = QZCxGetAdapter(device_->Handle());
        ASSERT_EQ(adapter_->EnableSystemEventLog, enabled);
        ASSERT_EQ(adapter_->Fdo, WdfDeviceWdmGetDeviceObject(device_->Handle()));
        kshim::host::ErrorLogClear();  // the device add's own entries
    }
    void Remove()
    {
        if (device_ != nullptr) {
            os_.Remove(device_);
            device_ = nullptr;
        }
        if (os_.Loaded()) {
            kshim::host::UnloadReport report = os_.Unload();
            EXPECT_TRUE(report.clean) << report.text;
        }
        adapter_ = nullptr;
    }
    static std::pair<uint32_t, std::string> OnlyEntry() { return OnlyLogEntry(); }

    static constexpr const char* kParametersKey =
        "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx\\Parameters";
    kshim::host::Os os_;
    kshim::host::OsDevice* device_ = nullptr;
    MP_ADAPTER* adapter_ = nullptr;
};

// A device brought up by the OS with the event log on: the service value "EnableSystemEventLog" 1 before
// the driver is loaded again (the device add copies it).
class StartedDeviceLog : public PrivateRequestTest {
protected:
    void SetUp() override
    {
        PrivateRequestTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ReloadWithSystemEventLog());
    }
    // The OS's station adapter on port 0 and a Wi-Fi Direct group owner the OS starts on port 1 (channel
    // 6; its device port 2) on a second-generation device brought up afresh; the group owner's port.
    MP_PORT* UpWithGroupOwner()
    {
        Down();
        Up(0x3502);
        EXPECT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
        EXPECT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, 1, 2, 6, Bytes(8, 'g')));
        Quiesce();
        return Adapter()->PortList[1];
    }
};

TEST_F(DeviceEventLog, FixedTextsGoToTheirMessages)
{
    struct Case {
        void (*writer)(PMP_ADAPTER);
        uint32_t message;
        const char* text;
    };
    const Case cases[] = {
        {LogEventDiscoveryStart, 0x40020BB8, "Discovery Started\n"},
        {LogEventDiscoveryComplete, 0x40020BB9, "Discovery Completed\n"},
        {LogEventP2PClientRole, 0x40020BBA, "GC Role\n"},
        {LogEventStopGO, 0x40020FA1, "STOP GO \n"},
        {LogEventP2PGoNegoReqRecv, 0x40020BBE, "GO Negotiation Request Received"},
        {LogEventP2PGoNegoRspRecv, 0x40020BBF, "GO Negotiation Response Received"},
        {LogEventP2PGoNegoCnfRecv, 0x40020BC0, "GO Negotiation Confirmation Received"},
        {LogEventP2PGoNegoReqSend, 0x40020BC1, "GO Negotiation Request Send"},
        {LogEventP2PGoNegoRspSend, 0x40020BC2, "GO Negotiation Response Send"},
        {LogEventP2PGoNegoCnfSend, 0x40020BC3, "GO Negotiation Confirmation Send"},
        {LogEventP2PPersistentGroup, 0x40020BBD, "Persistent Group Invite"},
    };
    for (const Case& c : cases) {
        c.writer(adapter_);
        auto [message, text] = OnlyEntry();
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_EQ(text, c.text);
    }
    // Without an adapter nothing is written.
    LogEventStopGO(nullptr);
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
}

// A group owner the OS starts logs its kind: for Miracast, or as a hotspot when the OS advertised the
// cross-connection group capability (0x10) for the port before the start. One bring-up per row, with
// the event log switched on by the service value the driver entry reads.
TEST_F(StartedDeviceLog, AGroupOwnerStartIsLoggedAsHotspotOrMiracast)
{
    for (const auto& [capability, message, text] :
         {std::tuple<uint8_t, uint32_t, std::string>{0, 0x40020BBB, "GO Enabled For Miracast\n"},
          std::tuple<uint8_t, uint32_t, std::string>{0x10, 0x40020FA0, "GO Enabled For Hotspot\n"}}) {
        SCOPED_TRACE(text);
        Down();
        Up(0x3502);
        ASSERT_EQ(Adapter()->EnableSystemEventLog, 1);
        ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
        kshim::host::ErrorLogClear();
        ASSERT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, 1, 2, 6, Bytes(8, 'g'), capability));
        Quiesce();
        EXPECT_EQ(Adapter()->PortList[1]->HotspotGo, capability != 0 ? 1 : 0);
        std::vector<std::string> kinds;
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x40020BBBu || e.errorCode == 0x40020FA0u) {
                std::string logged(e.dumpData.begin(), e.dumpData.end());
                logged.erase(logged.find_last_not_of('\0') + 1);
                EXPECT_EQ(e.errorCode, message);
                kinds.push_back(logged);
            }
        }
        EXPECT_EQ(kinds, std::vector<std::string>{text});
    }
    kshim::host::ErrorLogClear();
    LogEventP2PStartGO(Adapter(), nullptr);
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
}

TEST_F(DeviceEventLog, RecoveryCountersAreOneByteEntriesAndTheirResultIsPassedOn)
{
    // The recoveries count these (ErrorRecoveryProc); a recovery also resets the chip and writes its own
    // entries, so the counts are set here to see the writers alone.
    adapter_->Recovery.RecoveryIoFailCount = 3;  // the recovery's count (ErrorRecoveryProc): no chip to recover
    adapter_->Recovery.RecoveryL05Count = 7;  // as above
    adapter_->Recovery.RecoveryBusHangCount = 9;  // as above
    struct Case {
        NTSTATUS (*writer)(PMP_ADAPTER);
        uint32_t message;
        uint8_t value;
    };
    for (const Case& c : {Case{LogEventDriverIOFail, 0xC0020002, 3}, Case{LogEventDriverSerCount, 0x80020001, 7},
                          Case{LogEventDriverBusHang, 0xC0020003, 9}}) {
        EXPECT_EQ(c.writer(adapter_), STATUS_SUCCESS);
        auto entries = kshim::host::ErrorLogSnapshot();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].errorCode, c.message);
        EXPECT_EQ(entries[0].dumpDataSize, 12);
        EXPECT_EQ(entries[0].dumpData[0], c.value);
        kshim::host::ErrorLogClear();
    }
    // A device object that is gone: only the device add sets it and nothing takes it back, so it is
    // cleared here to reach the writer's guard; the writer's failure comes back.
    adapter_->Fdo = nullptr;  // no writer takes it back: the writer's guard alone
    EXPECT_EQ(LogEventDriverBusHang(adapter_), EVENT_LOG_WRITE_FAILED);
    // Logging switched off: the driver loaded again with the service value 0; nothing, and success.
    Remove();
    ASSERT_NO_FATAL_FAILURE(Add(0));
    EXPECT_EQ(LogEventDriverIOFail(adapter_), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
}

TEST_F(DeviceEventLog, TheClientCountNeverGoesBelowZero)
{
    MAC_TABLE_ENTRY entry = {};
    const UCHAR peer[MAC_ADDR_LEN] = {2, 0, 0, 0, 0, 7};
    LogEventConnectClient(adapter_, &entry, peer);
    EXPECT_EQ(adapter_->GoClientCount, 1u);
    LogEventDisconnectClient(adapter_, &entry, peer);
    EXPECT_EQ(adapter_->GoClientCount, 0u);
    LogEventDisconnectClient(adapter_, &entry, peer);
    EXPECT_EQ(adapter_->GoClientCount, 0u);
}

TEST_F(DeviceEventLog, AClientConnectAndDisconnectLogTheCountTheWlanIndexAndTheAddress)
{
    MAC_TABLE_ENTRY entry = {};
    entry.WlanIdx = 7;
    const UCHAR peer[MAC_ADDR_LEN] = {0x02, 0xAB, 0x00, 0x0C, 0x44, 0xFF};
    LogEventConnectClient(adapter_, &entry, peer);
    LogEventDisconnectClient(adapter_, &entry, peer);
    const struct {
        ULONG message;
        std::string text;
    } expected[] = {
        {0x40020FA2u, "Connected Clients :1, PeerId = 7, PeerAddr = 2:ab:0:c:44:ff\n"},
        {0x40020FA3u, "Remaining Connected Clients :0, PeerId = 7, PeerAddr = 2:ab:0:c:44:ff\n"},
    };
    const auto entries = kshim::host::ErrorLogSnapshot();
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].errorCode, expected[i].message) << i;
        // The text without its terminator, padded to a multiple of 4, then 8 zero bytes.
        const size_t length = expected[i].text.size();
        EXPECT_EQ(entries[i].dumpDataSize, ((length + 3) & ~size_t{3}) + 8) << i;
        ASSERT_GE(entries[i].dumpData.size(), length);
        EXPECT_EQ(std::string(entries[i].dumpData.begin(), entries[i].dumpData.begin() + static_cast<long>(length)),
                  expected[i].text);
    }
}

// A group owner's clients are logged as the OS learns of them and forgets them, with the count of
// clients connected; a station's access point is no client, and with logging off nothing is counted.
TEST_F(StartedDeviceLog, AGroupOwnersClientsAreLoggedAsTheOsLearnsOfThemAndForgetsThem)
{
    MP_PORT* go = UpWithGroupOwner();
    ASSERT_NE(go, nullptr);
    MP_ADAPTER* a = Adapter();
    const std::vector<uint8_t> ap = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
    const UCHAR sta1[MAC_ADDR_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xA1};
    const UCHAR sta2[MAC_ADDR_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xA2};
    kshim::host::ErrorLogClear();
    // The station's link to its access point tells the OS of that peer.
    PMAC_TABLE_ENTRY toAp = AssociateStation(device_, ap);
    ASSERT_NE(toAp, nullptr);
    Quiesce();
    PMAC_TABLE_ENTRY c1 = nullptr;
    PMAC_TABLE_ENTRY c2 = nullptr;
    {
        qzl_test::MachinesHeld held(a);  // the MLME thread keeps the table too
        MacTabAddPeer(a, a->PortList[0], toAp, ap.data());
        c1 = MacTableInsertEntry(a, go, sta1, TRUE);
        c2 = MacTableInsertEntry(a, go, sta2, TRUE);
        ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
        MacTabAddPeer(a, go, c1, sta1);
        MacTabAddPeer(a, go, c2, sta2);
        MacTabRemovePeer(a, go, c1, sta1);
    }
    const auto id = [](PMAC_TABLE_ENTRY e) { return std::to_string(e->WlanIdx); };
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0x40020FA2u, "Connected Clients :1, PeerId = " + id(c1) + ", PeerAddr = 2:11:22:33:44:a1\n"},
        {0x40020FA2u, "Connected Clients :2, PeerId = " + id(c2) + ", PeerAddr = 2:11:22:33:44:a2\n"},
        {0x40020FA3u, "Remaining Connected Clients :1, PeerId = " + id(c1) + ", PeerAddr = 2:11:22:33:44:a1\n"},
    };
    std::vector<std::pair<uint32_t, std::string>> logged;
    for (const auto& e : kshim::host::ErrorLogSnapshot()) {
        if (e.errorCode != 0x40020FA2u && e.errorCode != 0x40020FA3u) {
            continue;  // the link's and the group's own entries
        }
        std::string text(e.dumpData.begin(), e.dumpData.end());
        text.erase(text.find_last_not_of('\0') + 1);
        logged.emplace_back(e.errorCode, text);
    }
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(a->GoClientCount, 1u);
    // Logging off: the driver loaded again with the service value 0, and the same group on a new device.
    Down();
    ASSERT_TRUE(os_.Unload().clean);
    kshim::host::RegistrySetDword(std::string(bringup::kServiceKey) + "\\Parameters", "EnableSystemEventLog", 0);
    ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    go = UpWithGroupOwner();
    ASSERT_NE(go, nullptr);
    a = Adapter();
    ASSERT_EQ(a->EnableSystemEventLog, 0);
    kshim::host::ErrorLogClear();
    {
        qzl_test::MachinesHeld held(a);
        c1 = MacTableInsertEntry(a, go, sta1, TRUE);
        ASSERT_NE(c1, nullptr);
        MacTabAddPeer(a, go, c1, sta1);
    }
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
    EXPECT_EQ(a->GoClientCount, 0u) << "not counted";
}

// Port 0 made a group owner by the OS's operation mode (0x20): no station port is left to name the
// connection's kind.
TEST_F(StartedDeviceLog, TheConnectionKindNeedsAStationPort)
{
    Up(0x3502);
    kshim::host::WifiService wifi(os_, device_, std::nullopt);
    ASSERT_EQ(wifi.SetOperationMode(0x20, 0), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000));
    Quiesce();
    MP_PORT* port = Adapter()->PortList[0];
    ASSERT_EQ(ReadOnce(port->PortType), static_cast<PORT_TYPE>(WFD_GO));
    kshim::host::TraceClear();
    kshim::host::ErrorLogClear();
    LogEventP2PConnection(Adapter(), port);
    // Nothing reaches the event log (checked below); which of the two guards stopped it is only in its line.
    EXPECT_TRUE(kshim::host::TraceContains("LogEventP2PConnection: no station port"));
    LogEventP2PConnection(Adapter(), nullptr);
    EXPECT_TRUE(kshim::host::TraceContains("LogEventP2PConnection: no adapter or port"));
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
}

// The kind of a Wi-Fi Direct connection beside the station (message 0x40020BBC): dual band or time
// sharing while two channels run; else one channel shared with a client (while port 0 is connected) or
// a running group owner; nothing when they are on different channels. Each row on a second-generation
// device brought up afresh: the OS's station adapter linked to an access point on channel 6 through the
// join steps (for one row its link taken down again, the port staying on that channel), and on port 1
// a Wi-Fi Direct client joined to a group, a group-owner port the OS does not start (on the channel a
// port starts with, 1, where the station then links), or a group owner the OS starts before the
// station links. The station's link is then a second connection: its multi-channel start runs on the
// group's channel 6, and decides on time sharing beside a group on channel 1 and on dual band beside a
// group on 5 GHz channel 36. A client's own multi-channel start waits for its switch: on the manual
// clock it has not run.
TEST_F(StartedDeviceLog, TheConnectionKindFollowsTheChannelsOfTheStationAndTheGroup)
{
    enum class Role { Client, GroupOwner, IdleGroupOwner };
    struct Case {
        Role role;
        UCHAR channel;  // the client's or the group owner's
        bool stationDown;
        std::string text;
    } cases[] = {
        {Role::GroupOwner, 1, false, "MCC Connection"},
        {Role::Client, 6, false, "SCC Connection : Infra and GC/GO ch : 6"},
        {Role::Client, 6, true, ""},  // the client shares only while port 0 is connected
        {Role::GroupOwner, 6, false, "SCC Connection : Infra and GC/GO ch : 6"},
        {Role::IdleGroupOwner, 1, false, ""},  // a group owner that does not run
        {Role::Client, 11, false, ""},
        {Role::GroupOwner, 36, false, "DBDC Connection"},
    };
    const std::vector<uint8_t> ap = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
    const UCHAR group[MAC_ADDR_LEN] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
    // The client's link to the group on `channel`: the join request, whose channel grant the firmware
    // answers (waited for: it puts the port on the channel), the group owner's beacon, which ends the
    // join's probing on the control thread (waited for: the attempt's time-out is armed), then with the
    // clock standing still the group owner's association response and the link up. A clock stopped
    // while the join still probes would hold the control thread inside the join until the next row's
    // device removal, which a device never sees.
    const auto join = [&group](MP_ADAPTER* a, MP_PORT* port, UCHAR channel) {
        qzl_test::JoinRequest(a, port, group, "DIRECT-qz", channel, BAND_24G);
        ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(port->Channel.PrimaryChannel) == channel; }, 20000));
        qzl_test::BeaconAtJoin(a, port, group, group, "DIRECT-qz", channel, 0x0001);
        ASSERT_TRUE(qzl_test::Eventually(
            [&] { return port->Mlme.Scan.BeaconTimeoutAttempt.load() == port->Mlme.Scan.JoinAttempt.load(); }, 20000));
        ASSERT_TRUE(qzl_test::Settle());
        kshim::host::ClockSetManual();
        ASSERT_TRUE(qzl_test::Settle());
        qzl_test::AssociationResponse(a, port, group);
        // The response's action woke the MLME thread: on the manual clock the hold's wait for a draining
        // handler would never end, so the device settles first.
        ASSERT_TRUE(qzl_test::Settle());
        qzl_test::MachinesHeld held(a);
        MlmeCntLinkUp(port, 1);
    };
    struct RealClockAfterwards {
        ~RealClockAfterwards() { kshim::host::ClockSetReal(); }
    } realClock;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.role) << " on " << static_cast<int>(c.channel));
        kshim::host::ClockSetReal();
        Down();
        Up(0x3502);
        ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
        MP_ADAPTER* a = Adapter();
        if (c.role == Role::GroupOwner) {
            ASSERT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, 1, 2, c.channel, Bytes(8, 'g')));
            Quiesce();
        }
        const UCHAR stationChannel = c.role == Role::IdleGroupOwner ? c.channel : 6;
        ASSERT_NE(AssociateStation(device_, ap, stationChannel), nullptr);
        if (c.role == Role::GroupOwner && c.channel != 6) {
            // The station's start waits for its switch, then runs beside the group.
            ASSERT_TRUE(qzl_test::Eventually(
                [&] { return ReadOnce(a->Mlme.Cntl.DbdcActive) != 0 || ReadOnce(a->MccActive) != 0; }, 20000));
            Quiesce();
            ASSERT_EQ(ReadOnce(a->Mlme.Cntl.DbdcActive), c.channel > 14 ? 1 : 0);
            ASSERT_EQ(ReadOnce(a->MccActive), c.channel > 14 ? 0 : 1) << "time sharing only on one band";
        }
        if (c.stationDown) {
            ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
            ASSERT_EQ(ReadOnce(a->PortList[0]->Channel.PrimaryChannel), 6);
        }
        if (c.role != Role::GroupOwner) {
            ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
            kshim::host::WifiService wifi(os_, device_, std::nullopt);
            ASSERT_EQ(wifi.SetOperationMode(c.role == Role::Client ? 0x10 : 0x20, 1), STATUS_SUCCESS);
            ASSERT_TRUE(wifi.WaitTask(10000));
            Quiesce();
        }
        MP_PORT* port = a->PortList[1];
        ASSERT_NE(port, nullptr);
        if (c.role == Role::Client) {
            // The operation mode names the client port; it joins the group on its channel.
            ASSERT_EQ(a->P2pBlock->ClientPort, port);
            ASSERT_NO_FATAL_FAILURE(join(a, port, c.channel));
        } else {
            // The operation mode names the group-owner port and activates its network.
            ASSERT_EQ(a->P2pBlock->GoPort, port);
            ASSERT_EQ(port->NetworkActivation[0], 1);
            ASSERT_EQ(port->P2pGoActive, c.role == Role::GroupOwner ? 1 : 0);
        }
        Quiesce();
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(ReadOnce(port->Channel.PrimaryChannel), c.channel);
        kshim::host::ErrorLogClear();  // the links' and the group's own entries
        LogEventP2PConnection(a, port);
        if (c.text.empty()) {
            EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
            continue;
        }
        const auto [message, text] = OnlyLogEntry();
        EXPECT_EQ(message, 0x40020BBCu);
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace ctrltest
