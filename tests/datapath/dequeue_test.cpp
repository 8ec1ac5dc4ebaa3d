// The transmit permission the per-port dequeue asks first, the last-channel check of the channel
// restore, and the multi-channel transmit ring pause register.
#include "datapath/traffic_support.h"
#include "kshim/host/softap.h"
#include "platform/ndiscommon/ndiscommonhif.h"

namespace {

using traffic::TrafficTest;

constexpr uint16_t kGoPort = 1;
constexpr uint16_t kDevicePort = 2;
constexpr uint16_t kClientPort = 3;

class Dequeue : public TrafficTest {
protected:
    // The access point on 5 GHz channel 100, a radar channel: a group owner started beside the station
    // does not follow it there and keeps the channel the OS gave.
    std::string LinkWorld() const override
    {
        return "[[ap]]\nssid = \"traffic\"\nbssid = \"02:a0:00:00:00:01\"\nband = \"5\"\nchannel = 100\n";
    }

    // The OS's Wi-Fi Direct ports beside the linked station: the device port, a group-owner port and a
    // client port, each made as the OS makes them (a non-station adapter, then its operation mode).
    void MakeGroupPorts()
    {
        ASSERT_NO_FATAL_FAILURE(Live([&](host::WifiService& wifi) {
            ASSERT_EQ(os_.CreateWifiDirectDevice(device_, kDevicePort), STATUS_SUCCESS);
            ASSERT_EQ(wifi.SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS);
            ASSERT_TRUE(wifi.WaitTask(10000));
            for (const auto& [id, mode] : {std::pair<uint16_t, uint32_t>{kGoPort, 0x20}, {kClientPort, 0x10}}) {
                ASSERT_EQ(os_.CreateAdapter(device_, id, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
                ASSERT_EQ(wifi.SetOperationMode(mode, id), STATUS_SUCCESS);
                ASSERT_TRUE(wifi.WaitTask(10000));
            }
        }));
        go_ = Adapter()->PortList[kGoPort];
        client_ = Adapter()->PortList[kClientPort];
        ASSERT_NE(go_, nullptr);
        ASSERT_NE(client_, nullptr);
    }

    // The OS's start-AP task on the group-owner port: the group on `channel`, WPA2-PSK.
    void StartGroup(uint8_t channel)
    {
        ASSERT_NO_FATAL_FAILURE(Live([&](host::WifiService& wifi) {
            host::SoftApSettings settings;
            settings.portId = kGoPort;
            const char ssid[] = "DIRECT-qz-dequeue";
            settings.ssid.assign(ssid, ssid + sizeof(ssid) - 1);
            settings.channel = channel;
            settings.passphrase = "group passphrase";
            ASSERT_EQ(host::SendStartAp(wifi, settings), STATUS_SUCCESS);
            ASSERT_TRUE(wifi.WaitTask(20000, host::kWdiTaskStartAp));
            const std::optional<NTSTATUS> status = wifi.TaskStatus(host::kWdiTaskStartAp);
            ASSERT_TRUE(status && *status == STATUS_SUCCESS);
        }));
    }

    // Runs the OS's requests of `requests` on the automatic clock with the device's interrupt on, as
    // the link-up ran; then the interrupt is off and the clock manual again.
    void Live(const std::function<void(host::WifiService&)>& requests)
    {
        host::ClockSetAuto(1);
        ASSERT_EQ(kshim::wdf::InterruptsEnable(device_->Handle()), STATUS_SUCCESS);
        interruptsOff_ = false;
        {
            host::WifiService wifi(os_, device_, std::nullopt);
            requests(wifi);
        }
        ASSERT_TRUE(qzl_test::Settle());
        Quiesce();
        ASSERT_EQ(kshim::wdf::InterruptsDisable(device_->Handle()), STATUS_SUCCESS);
        KeFlushQueuedDpcs();
        interruptsOff_ = true;
        host::ClockSetManual();
        ASSERT_TRUE(qzl_test::Settle());
    }

    PMP_PORT go_ = nullptr;
    PMP_PORT client_ = nullptr;
};

TEST_P(Dequeue, TransmitPermissionFollowsTheStationOrTheGroupRule)
{
    struct Row {
        const char* what;
        LONG connectState;
        ULONG flags;
        UCHAR bssAbsent, noaAbsent, oppPs, presenceRequest, presenceResponse;
        ULONG opModeCode;
        UCHAR channel;
        bool waits;
    } rows[] = {
        {"station, nothing set", 0, 0, 0, 0, 0, 0, 0, 0, 6, false},
        {"station, flag 0x80", 0, 0x80, 0, 0, 0, 0, 0, 0, 6, true},
        {"station, scanning", 0, 0x4000, 0, 0, 0, 0, 0, 0, 6, false},
        {"station, scanning with the BSS absent", 0, 0x4000, 1, 0, 0, 0, 0, 0, 6, true},
        {"station, halting", 0, 0x40, 0, 0, 0, 0, 0, 0, 6, true},
        {"station, notice of absence", 0, 0, 0, 1, 0, 0, 0, 0, 6, true},
        {"station, opportunistic power save", 0, 0, 0, 0, 1, 0, 0, 0, 6, true},
        {"station, presence request only", 0, 0, 0, 0, 0, 1, 0, 0, 6, false},
        {"station, presence request and response", 0, 0, 0, 0, 0, 1, 1, 0, 6, true},
        {"station, radio off (group rule only)", 0, 0x20000, 0, 0, 0, 0, 0, 0, 6, false},
        {"formation state 28 uses the station rule", 28, 0x80, 0, 0, 0, 0, 0, 0, 6, true},
        {"client operating, nothing set", 29, 0, 0, 0, 0, 0, 0, 32, 6, false},
        {"client operating off the granted channel", 29, 0, 0, 0, 0, 0, 0, 32, 11, true},
        {"group owner, nothing set", 30, 0, 0, 0, 0, 0, 0, 16, 6, false},
        {"group owner off the granted channel", 30, 0, 0, 0, 0, 0, 0, 16, 11, false},
        {"group, radio off", 30, 0x20000, 0, 0, 0, 0, 0, 16, 6, true},
        {"group, scanning with the BSS absent", 30, 0x4000, 1, 0, 0, 0, 0, 16, 6, false},
        {"group, notice of absence", 30, 0, 0, 1, 0, 0, 0, 16, 6, true},
        {"group, presence request and response", 30, 0, 0, 0, 0, 1, 1, 16, 6, true},
    };
    PMP_ADAPTER a = Adapter();
    a->ChPrivilegeChannel = 6;
    for (const Row& r : rows) {
        port_->P2pConnectState = r.connectState;
        port_->Grant.BssAbsent = r.bssAbsent;
        port_->P2pNoaAbsent = r.noaAbsent;
        port_->P2pOppPsActive = r.oppPs;
        port_->P2pState.PresenceRequest = r.presenceRequest;
        port_->P2pState.PresenceResponse = r.presenceResponse;
        port_->OpModeCode = r.opModeCode;
        const UCHAR saved = port_->Channel.PrimaryChannel;
        port_->Channel.PrimaryChannel = r.channel;
        AdapterSetFlag(a, r.flags, "test");
        const NTSTATUS status = ChkTxSwStatus(a, port_);
        AdapterClearFlag(a, r.flags, "test");
        port_->Channel.PrimaryChannel = saved;
        EXPECT_EQ(status, r.waits ? static_cast<NTSTATUS>(0xC0000001L) : STATUS_SUCCESS) << r.what;
    }
    port_->P2pConnectState = 0;
    port_->Grant.BssAbsent = port_->P2pNoaAbsent = port_->P2pOppPsActive = 0;
    port_->P2pState = P2P_PORT_STATE{};
}

TEST_P(Dequeue, LastChannelsOfEachBand)
{
    struct Row {
        UCHAR channel, band;
        bool valid;
    } rows[] = {{130, 2, false}, {31, 3, false}, {14, 1, true}, {144, 2, true}, {233, 3, true}, {15, 1, false},
                {0, 1, false},   {36, 2, true},  {37, 2, false}, {149, 2, true}, {150, 2, false}, {177, 2, true},
                {1, 3, true},    {231, 3, false}, {235, 3, false}, {6, 0, false}, {6, 4, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(ValidLastChannelForWHQL(r.channel, r.band) != FALSE, r.valid)
            << int(r.channel) << " band " << int(r.band);
    }
    const unsigned expected[4] = {0, 14, 52, 109};
    for (UCHAR band = 1; band <= 3; ++band) {
        unsigned n = 0;
        for (unsigned c = 0; c < 256; ++c) {
            n += ValidLastChannelForWHQL(static_cast<UCHAR>(c), band) ? 1 : 0;
        }
        EXPECT_EQ(n, expected[band]) << "band " << int(band);
    }
}

// The port's pause bit follows its pause mark, which nothing sets: the bit of the port's kind (16, or 17
// for a group owner or client) is cleared, and without multi-channel concurrency both are. The ports are
// the OS's: the station linked on channel 100, a group owner, a client; the concurrency comes with the
// group owner's start on channel 36 beside the station (one band, two channels).
TEST_P(Dequeue, RingPauseClearsThePortsBit)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    struct Row {
        const char* what;
        PMP_PORT port;
        ULONG before, after;
    };
    const auto check = [&](const Row& r) {
        MCCCurrentTxRingModify(a, r.before);
        ULONG back = 0;
        ASSERT_EQ(HifIoRead32(a, 0x4224, &back), STATUS_SUCCESS) << r.what;
        ASSERT_EQ(back, r.before) << r.what;
        EXPECT_EQ(MCCFetchTxRingPauseSettings(r.port), r.after) << r.what;
    };
    ASSERT_EQ(a->MccActive, 0);
    for (const Row& r : {Row{"no concurrency clears both bits", port_, 0x7FFFFFFFu, 0x7FFCFFFFu},
                         Row{"no concurrency, group owner: both bits", go_, 0x00030001u, 0x00000001u}}) {
        check(r);
    }
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    ASSERT_EQ(go_->Channel.PrimaryChannel, 36);
    ASSERT_EQ(a->MccActive, 1) << "the group owner on channel 36 beside the station on channel 100";
    ASSERT_EQ(go_->PortType, static_cast<ULONG>(WFD_GO));
    ASSERT_EQ(client_->PortType, static_cast<ULONG>(WFD_CLIENT));
    for (const Row& r : {Row{"station port: bit 16 cleared", port_, 0x00030000u, 0x00020000u},
                         Row{"client port: bit 17 cleared", client_, 0x00030001u, 0x00010001u},
                         Row{"group owner: bit 17 cleared", go_, 0x00030000u, 0x00010000u}}) {
        check(r);
    }
    MCCCurrentTxRingModify(a, 0);
}

INSTANTIATE_TEST_SUITE_P(Generations, Dequeue, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         [](const ::testing::TestParamInfo<USHORT>& info) {
                             return info.param == 0x3502 ? std::string("chip3502") : std::string("chip3602");
                         });

}  // namespace
