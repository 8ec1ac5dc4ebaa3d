// The transmit permission the per-port dequeue asks first, the last-channel check of the channel
// restore, and the multi-channel transmit ring pause register.
#include <algorithm>
#include <map>

#include "datapath/buffer_lists.h"
#include "datapath/traffic_support.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "fw/link_events.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_desc.h"
#include "kshim/host/softap.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/wdi/wdisend.h"
#include "support/chip_name.h"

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

    // The firmware reports the BSS of `port` absent or present again (its absence event); the driver
    // takes it from the event ring.
    void ReportAbsence(PMP_PORT port, bool absent)
    {
        Ram().Raise(sim::fw::AbsencePresenceEvent(chip_->model().generation, port->BssIndex, absent, 0));
        ASSERT_TRUE(RunUntil([&] { return (ReadOnce(port->Grant.BssAbsent) != 0) == absent; }, 1000));
    }

    // A presence request of the peer of `entry` to `port` (P2P action frame, subtype 1, dialog token 5)
    // with one Notice of Absence descriptor (count 1, 50 ms every 100 ms), written into the frame ring
    // as from that peer; returns once the port answered it (its presence-response mark).
    void ReceivePresenceRequest(PMP_PORT port, PMAC_TABLE_ENTRY entry)
    {
        std::vector<uint8_t> f = {0xD0, 0x00, 0x00, 0x00};
        f.insert(f.end(), port->MacAddress, port->MacAddress + 6);
        f.insert(f.end(), entry->Addr, entry->Addr + 6);
        f.insert(f.end(), port->MacAddress, port->MacAddress + 6);
        f.insert(f.end(), {0x10, 0x00});
        f.insert(f.end(), {127, 0x50, 0x6F, 0x9A, 0x09, 1, 5});
        f.insert(f.end(), {0xDD, 4 + 3 + 15, 0x50, 0x6F, 0x9A, 0x09, 12, 15, 0, 0, 0, 1});
        for (uint32_t v : {50000u, 100000u, 0u}) {
            for (int b = 0; b < 4; ++b) {
                f.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
        sim::chip::RxdFields fields;
        fields.wlanIndex = entry->WlanIdx;
        fields.bssIndex = port->BssIndex;
        firmware_->Data().Receive(f, fields);
        ASSERT_TRUE(RunUntil([&] { return ReadOnce(port->P2pState.PresenceResponse) != 0; }, 2000));
    }

    PMP_PORT go_ = nullptr;
    PMP_PORT client_ = nullptr;
};

// The transmit permission, row by row, on the OS's ports: the linked station, a client port that never
// reached a group's operating state, and a group owner that did (its state is "operating", 30, once a
// disconnect leaves a client behind). A Wi-Fi Direct group state (above 28) takes the group rule, any other
// the station rule; the BSS's absence is the firmware's report.
// The absence holds are set by the absence ticks on port 0 only (a followed notice of absence: see the
// p2p_link tests); no routine sets both presence marks on one port (the request is the station port's,
// the answer the group owner's), or gives a client the operating state (29) or an operation-mode code of
// 32: those rows keep their port at the state the system gives it and check that it transmits.
TEST_P(Dequeue, TransmitPermissionFollowsTheStationOrTheGroupRule)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    // A client joined the group; the OS's disconnect of a peer the group owner does not hold leaves the
    // group with its client: operating.
    constexpr UCHAR kClient[6] = {0x02, 0xC1, 0x00, 0x00, 0x00, 0x01};
    constexpr UCHAR kStranger[6] = {0x02, 0xC1, 0x00, 0x00, 0x00, 0x02};
    PMAC_TABLE_ENTRY client = MacTableInsertEntry(a, go_, kClient, 1);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(P2pDisconnectOneConnection(a, go_, 6, kStranger), STATUS_SUCCESS);
    ASSERT_EQ(go_->P2pConnectState, 30);
    // The client asks for the owner's presence (a presence request with one Notice of Absence
    // descriptor, through the frame ring); the owner answers and keeps its presence-response mark.
    ASSERT_NO_FATAL_FAILURE(ReceivePresenceRequest(go_, client));
    ASSERT_LE(client_->P2pConnectState, 28);
    ASSERT_LE(port_->P2pConnectState, 28);

    enum Kind { Station, Client, Owner };
    struct Row {
        const char* what;
        Kind kind;
        ULONG flags;
        bool absent;  // the firmware reported the port's BSS absent
        bool waits;
    } rows[] = {
        {"station, nothing set", Station, 0, false, false},
        {"station, flag 0x80", Station, 0x80, false, true},
        {"station, scanning", Station, 0x4000, false, false},
        {"station, scanning with the BSS absent", Station, 0x4000, true, true},
        {"station, the BSS absent without a scan", Station, 0, true, false},
        {"station, halting", Station, 0x40, false, true},
        {"station, no absence of its own (notice of absence)", Station, 0, false, false},
        {"station, no absence of its own (opportunistic power save)", Station, 0, false, false},
        {"station, no presence answer of its own", Station, 0, false, false},
        {"station, radio off (group rule only)", Station, 0x20000, false, false},
        {"station, flag 0x100 (group rule only)", Station, 0x100, false, false},
        {"client before operating uses the station rule", Client, 0x80, false, true},
        {"client before operating, nothing set", Client, 0, false, false},
        {"client before operating, scanning with the BSS absent", Client, 0x4000, true, true},
        {"group owner, nothing set", Owner, 0, false, false},
        {"group owner, flag 0x80", Owner, 0x80, false, true},
        {"group owner, flag 0x100 (group rule only)", Owner, 0x100, false, true},
        {"group, radio off", Owner, 0x20000, false, true},
        {"group, halting", Owner, 0x40, false, true},
        {"group, scanning with the BSS absent", Owner, 0x4000, true, false},
        {"group, no absence of its own", Owner, 0, false, false},
        {"group owner that answered a presence request (its response mark only)", Owner, 0, false, false},
    };
    for (const Row& r : rows) {
        PMP_PORT port = r.kind == Station ? port_ : r.kind == Client ? client_ : go_;
        if (r.absent) {
            ASSERT_NO_FATAL_FAILURE(ReportAbsence(port, true)) << r.what;
        }
        AdapterSetFlag(a, r.flags, "test");
        const NTSTATUS status = ChkTxSwStatus(a, port);
        AdapterClearFlag(a, r.flags, "test");
        if (r.absent) {
            ASSERT_NO_FATAL_FAILURE(ReportAbsence(port, false)) << r.what;
        }
        EXPECT_EQ(status, r.waits ? static_cast<NTSTATUS>(0xC0000001L) : STATUS_SUCCESS) << r.what;
    }
}

// The group rule's first wait is a client's: a port whose operation-mode code is 32 or above waits, in a
// Wi-Fi Direct group state (above 28), while it is off the channel the firmware last granted. The code
// 32 is the one the OS's operation-mode change to a client (0x10) gives, and the same change starts the
// port's Wi-Fi Direct state afresh (0); no routine raises a client port above 28 afterwards (the one
// group state a port reaches, operating, 30, is a group owner's, whose code is 16). So a port with the
// client's code takes the station rule and transmits off the granted channel, and so does the group owner
// with its code 16. The OS turning the operating group owner into a client shows the code and the state
// change together: its code becomes 32, its state 0, and the group rule's waits leave it.
TEST_P(Dequeue, OffTheGrantedChannelTheClientsCodeComesWithoutAGroupState)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    constexpr UCHAR kClient[6] = {0x02, 0xC1, 0x00, 0x00, 0x00, 0x01};
    constexpr UCHAR kStranger[6] = {0x02, 0xC1, 0x00, 0x00, 0x00, 0x02};
    ASSERT_NE(MacTableInsertEntry(a, go_, kClient, 1), nullptr);
    ASSERT_EQ(P2pDisconnectOneConnection(a, go_, 6, kStranger), STATUS_SUCCESS);
    ASSERT_EQ(go_->P2pConnectState, 30);
    ASSERT_EQ(go_->OpModeCode, 16u);
    ASSERT_EQ(client_->OpModeCode, 32u);
    ASSERT_LE(client_->P2pConnectState, 28);
    // The link's and the group start's grants are given back: no channel is granted (0), and every port
    // is off the granted channel.
    const UCHAR granted = ReadOnce(a->ChPrivilegeChannel);
    ASSERT_EQ(granted, 0);

    struct Row {
        const char* what;
        PMP_PORT port;
        ULONG flags;
        bool waits;
    };
    const auto check = [&](std::initializer_list<Row> rows) {
        for (const Row& r : rows) {
            ASSERT_NE(r.port->Channel.PrimaryChannel, granted) << r.what << ": off the granted channel";
            AdapterSetFlag(a, r.flags, "test");
            const NTSTATUS status = ChkTxSwStatus(a, r.port);
            AdapterClearFlag(a, r.flags, "test");
            EXPECT_EQ(status, r.waits ? static_cast<NTSTATUS>(0xC0000001L) : STATUS_SUCCESS) << r.what;
        }
    };
    check({
        {"client (code 32, state 28 or below) off the granted channel", client_, 0, false},
        {"client (code 32): flag 0x100 holds only a group", client_, 0x100, false},
        {"client (code 32): flag 0x80 of the station rule", client_, 0x80, true},
        {"group owner (code 16, operating) off the granted channel", go_, 0, false},
        {"group owner (code 16, operating): flag 0x100 of the group rule", go_, 0x100, true},
    });

    // The OS makes the group owner's port a client.
    ASSERT_NO_FATAL_FAILURE(Live([&](host::WifiService& wifi) {
        ASSERT_EQ(wifi.SetOperationMode(0x10, kGoPort), STATUS_SUCCESS);
        ASSERT_TRUE(wifi.WaitTask(10000));
    }));
    ASSERT_EQ(go_->OpModeCode, 32u);
    ASSERT_EQ(go_->PortType, static_cast<ULONG>(WFD_CLIENT));
    ASSERT_EQ(go_->P2pConnectState, 0);
    check({
        {"former group owner (code 32, state 0) off the granted channel", go_, 0, false},
        {"former group owner (code 32, state 0): flag 0x100 holds only a group", go_, 0x100, false},
        {"former group owner (code 32, state 0): flag 0x80 of the station rule", go_, 0x80, true},
    });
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

// The port's pause bit follows the firmware's absence report of its BSS: the bit of the port's kind (16,
// or 17 for a group owner or client) is set while the BSS is absent and cleared while it is present, and
// without multi-channel concurrency both are cleared. The ports are the OS's: the station linked on
// channel 100, a group owner, a client; the concurrency comes with the group owner's start on channel 36
// beside the station (one band, two channels). Under concurrency the absence report itself writes the
// register (0x4224) again.
TEST_P(Dequeue, RingPauseFollowsTheAbsenceOfThePortsBss)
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
    // Without concurrency an absent BSS pauses nothing either.
    ASSERT_NO_FATAL_FAILURE(ReportAbsence(port_, true));
    for (const Row& r : {Row{"no concurrency clears both bits", port_, 0x7FFFFFFFu, 0x7FFCFFFFu},
                         Row{"no concurrency, group owner: both bits", go_, 0x00030001u, 0x00000001u}}) {
        check(r);
    }
    ASSERT_NO_FATAL_FAILURE(ReportAbsence(port_, false));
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
    // The absence reports: the register the chip holds after each, starting from 0x00000001.
    struct Report {
        const char* what;
        PMP_PORT port;
        bool absent;
        ULONG register4224;
    };
    MCCCurrentTxRingModify(a, 0x00000001u);
    for (const Report& r : {Report{"station's BSS absent: bit 16 set", port_, true, 0x00010001u},
                            Report{"group owner's BSS absent: bit 17 set", go_, true, 0x00030001u},
                            Report{"station's BSS present: bit 16 cleared", port_, false, 0x00020001u},
                            Report{"group owner's BSS present: bit 17 cleared", go_, false, 0x00000001u}}) {
        ASSERT_NO_FATAL_FAILURE(ReportAbsence(r.port, r.absent)) << r.what;
        ULONG back = 0;
        ASSERT_EQ(HifIoRead32(a, 0x4224, &back), STATUS_SUCCESS) << r.what;
        EXPECT_EQ(back, r.register4224) << r.what;
    }
    MCCCurrentTxRingModify(a, 0);
}

// With multi-channel concurrency (the group owner started on channel 36 beside the station linked on
// channel 100) the dequeue of each of the station's categories reads the free descriptors of data ring
// 0, while its background and video frames still leave on data ring 1. With ring 0 full and the chip
// holding its transmit, the frames of every category wait on their process queue; once the chip took
// what waited they leave in order, each on its own ring. With ring 1 full instead (of the station's own
// background frames), the background frames it refuses go back to the head of their queue and leave
// first, in order, once it has room; a best-effort frame leaves on ring 0 meanwhile.
class ConcurrentRings : public traffic::BufferLists<Dequeue> {};

TEST_P(ConcurrentRings, TheStationsCategoriesReadDataRingZero)
{
    using sim::chip::TxRole;
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    ASSERT_EQ(Adapter()->MccActive, 1) << "the group owner on channel 36 beside the station on channel 100";
    struct Category {
        UCHAR ac;
        uint8_t priority;
        TxRole ring;
    };
    const Category categories[] = {
        {0, 1, TxRole::Data1}, {1, 0, TxRole::Data0}, {2, 4, TxRole::Data1}, {3, 6, TxRole::Data0}};
    const sim::chip::RingMap& rings = chip_->rings();
    // The buffer-list frames a pass put on the air (numbered from 1000000, two per category in the
    // categories' order), by category in the order they left, each checked against its category's
    // ring; the others are counted by ring.
    std::map<unsigned, size_t> others;
    const auto air = [&] {
        std::map<UCHAR, std::vector<uint32_t>> sent;
        for (const sim::fw::SentDataFrame& f : TakeAir()) {
            const uint32_t n = NumberOnAir(f);
            if (n < 1000000 || n >= 1000008) {
                ++others[f.ring];
                continue;
            }
            const Category& c = categories[(n - 1000000) / 2];
            EXPECT_EQ(f.ring, rings.TxRing(c.ring)) << "frame " << n << " of category " << int(c.ac);
            sent[c.ac].push_back(n);
        }
        return sent;
    };
    const auto passes = [&] {
        for (const Category& c : categories) {
            // A second pass, in case the port's burst limit is below 2.
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
            NdisCommonHifDeQueuePacketByPort(port_, c.ac);
        }
    };

    // Data ring 0 full of the OS's best-effort frames (the station's queues all take ring 0 now).
    NETPACKETQUEUE q = nullptr;
    ASSERT_EQ(host::NetTxQueueOpen(net_, 0, traffic::kAp, 0, &q, {8192, 8192}), STATUS_SUCCESS);
    chip_->SetTxHold(true);
    std::vector<host::TxFrame> fill;
    for (uint32_t i = 0; i < 4200; ++i) {
        fill.push_back(Frame(i, 100));
    }
    ASSERT_EQ(host::NetTxQueuePost(q, fill), fill.size());
    for (int i = 0; i < 3; ++i) {
        host::NetQueueAdvance(q);
        Pump();
    }
    const uint32_t slots0 = Waiting(TxRole::Data0).second;
    ASSERT_EQ(Waiting(TxRole::Data0).first, slots0 - 1) << "data ring 0 is full";
    std::map<UCHAR, std::vector<uint32_t>> queued;
    uint32_t n = 1000000;
    for (const Category& c : categories) {
        for (int k = 0; k < 2; ++k) {
            ASSERT_NO_FATAL_FAILURE(QueueOnProcq(n, c.priority, c.ac));
            queued[c.ac].push_back(n++);
        }
    }
    passes();
    EXPECT_EQ(Waiting(TxRole::Data1).first, 0u) << "no category passed data ring 0";
    chip_->SetTxHold(false);
    ASSERT_TRUE(qzl_test::Settle());  // the chip has taken what waited
    Pump();
    EXPECT_TRUE(air().empty());
    EXPECT_EQ(others[rings.TxRing(TxRole::Data0)], slots0 - 1);
    passes();
    ASSERT_TRUE(qzl_test::Settle());
    Pump();
    std::map<UCHAR, std::vector<uint32_t>> sent = air();
    for (const Category& c : categories) {
        EXPECT_EQ(sent[c.ac], queued[c.ac]) << "category " << int(c.ac);
    }
    // The OS's queue sends the rest of its frames and has every packet back.
    size_t back = 0;
    EXPECT_TRUE(RunUntil(
        [&] {
            host::NetQueueAdvance(q);
            back += host::NetTxQueueTakeReturned(q).size();
            return back == fill.size();
        },
        2000))
        << back << " of " << fill.size() << " back";
    (void)air();
    others.clear();

    // Data ring 1 filled with the station's background frames (numbered from 2000000) by the dequeue
    // itself, until it moves none; the ones it could not place wait, and one best-effort frame.
    chip_->SetTxHold(true);
    const uint32_t slots1 = Waiting(TxRole::Data1).second;
    for (uint32_t i = 0; i < slots1 + 1; ++i) {
        ASSERT_NO_FATAL_FAILURE(QueueOnProcq(2000000 + i, 1, 0));
    }
    uint32_t placed = 0;
    for (int pass = 0; pass < 2000; ++pass) {
        NdisCommonHifDeQueuePacketByPort(port_, 0);
        const uint32_t now = Waiting(TxRole::Data1).first;
        if (now == placed) {
            break;
        }
        placed = now;
    }
    ASSERT_GT(placed, slots1 - 8) << "data ring 1 took the background frames";
    ASSERT_LT(placed, slots1 + 1) << "some wait";
    ASSERT_NO_FATAL_FAILURE(QueueOnProcq(1000002, 0, 1));
    NdisCommonHifDeQueuePacketByPort(port_, 0);
    NdisCommonHifDeQueuePacketByPort(port_, 1);
    EXPECT_EQ(Waiting(TxRole::Data1).first, placed);
    EXPECT_EQ(Waiting(TxRole::Data0).first, 1u) << "the best-effort frame is on data ring 0";
    chip_->SetTxHold(false);
    ASSERT_TRUE(qzl_test::Settle());
    Pump();
    sent = air();
    EXPECT_EQ(sent[1], std::vector<uint32_t>{1000002});
    EXPECT_EQ(others[rings.TxRing(TxRole::Data1)], placed) << "the background frames refused by ring 1 wait";
    // The waiting frames go back to their owner as a halt gives them back.
    PlatformIndicateRejectPendingPackets(Adapter(), 1);
    EXPECT_TRUE(TakeAir().empty());
}

// With multi-channel concurrency the buffer-list send pass of the station (second generation; the third
// sends nothing this way) leaves the station's queues alone while the firmware reports its BSS absent
// (the group owner's channel has its turn): a best-effort frame waits on its process queue. The
// presence report kicks the port's send thread, whose pass puts the frame on the air.
class ConcurrencyHold : public traffic::BufferLists<Dequeue> {};

TEST_P(ConcurrencyHold, AnAbsentBssKeepsTheStationsQueuesOutOfTheSendPass)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    ASSERT_EQ(a->MccActive, 1) << "the group owner on channel 36 beside the station on channel 100";
    (void)TakeAir();
    ASSERT_NO_FATAL_FAILURE(ReportAbsence(port_, true));
    ASSERT_NO_FATAL_FAILURE(QueueOnProcq(1000000, 0, 1));
    (void)WdiSendDataProcess(a, port_);
    EXPECT_EQ(TxProcqGetCount(a, 1), 1u) << "the absent station's frame waits";
    ASSERT_NO_FATAL_FAILURE(ReportAbsence(port_, false));
    ASSERT_TRUE(RunUntil([&] { return TxProcqGetCount(a, 1) == 0; }, 2000)) << "the presence kicks the send pass";
    Pump();
    std::vector<uint32_t> numbers;
    for (const sim::fw::SentDataFrame& f : TakeAir()) {
        numbers.push_back(NumberOnAir(f));
    }
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 1000000u), numbers.end()) << "the frame went on the air";
}

// A group-owner port the OS made but whose group has not started (its own station entry is there, not
// ready) moves only voice frames; once the group starts, the categories it held move too.
class GroupOwnerStart : public traffic::BufferLists<Dequeue> {};

TEST_P(GroupOwnerStart, BeforeItsStartAGroupOwnerMovesOnlyVoice)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    ASSERT_EQ(go_->Mlme.GoStarted, 0);
    struct Row {
        UCHAR ac;
        uint8_t priority;
        ULONG left;
    };
    const Row rows[] = {{0, 1, 1}, {1, 0, 1}, {2, 4, 1}, {3, 6, 0}};
    uint32_t n = 1000000;
    for (const Row& r : rows) {
        ASSERT_NO_FATAL_FAILURE(QueueOnProcq(n++, r.priority, r.ac));
        NdisCommonHifDeQueuePacketByPort(go_, r.ac);
        EXPECT_EQ(TxProcqGetCount(a, r.ac), r.left) << "category " << int(r.ac);
    }
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    for (const Row& r : rows) {
        NdisCommonHifDeQueuePacketByPort(go_, r.ac);
        EXPECT_EQ(TxProcqGetCount(a, r.ac), 0u) << "category " << int(r.ac) << " after the start";
    }
}

// The second generation's transmit queue (descriptor word 0 bits 25-31) of a frame by its port's kind,
// before and after the group owner's start beside the linked station brings multi-channel concurrency:
// with it, a group owner's or client's individually addressed frame takes queue 4 and every other frame
// queue 1; without it a group owner's group-addressed data frame takes queue 1 and any other frame keeps
// its queue. (The rule's exception for 3503, whose individually addressed management frames keep their
// queue, has no started device: the driver does not take a 3503 at its start.)
class ConcurrentQueues : public Dequeue {};

TEST_P(ConcurrentQueues, TheSecondGenerationsQueueFollowsTheMultiChannelStart)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    enum Kind { Station, Client, Owner };
    struct Row {
        Kind kind;
        UCHAR group;
        USHORT type;
        ULONG queue;
    };
    const auto check = [&](UCHAR mcc, std::initializer_list<Row> rows) {
        for (const Row& r : rows) {
            TX_FRAME_INFO info{};
            info.Length = 100;
            info.HeaderLength = 24;
            info.FrameType = r.type;
            info.Port = r.kind == Owner ? go_ : r.kind == Client ? client_ : port_;
            info.Ack = 1;
            info.Queue = 3;
            info.GroupAddressed = r.group;
            std::array<UCHAR, 32> d;
            d.fill(0xA5);
            AsicArvel2xXmitWriteTxD(a, d.data(), &info);
            EXPECT_EQ(TxdGetField(d.data(), 0, 25, 31), r.queue)
                << "mcc " << int(mcc) << " port " << info.Port->PortType << " group " << int(r.group) << " type "
                << r.type;
        }
    };
    ASSERT_EQ(a->MccActive, 0);
    check(0, {{Owner, 1, 2, 1}, {Owner, 1, 0, 3}, {Owner, 0, 2, 3}, {Station, 1, 2, 3}, {Client, 0, 2, 3}});
    ASSERT_NO_FATAL_FAILURE(StartGroup(36));
    ASSERT_EQ(a->MccActive, 1) << "the group owner on channel 36 beside the station on channel 100";
    ASSERT_EQ(go_->PortType, static_cast<ULONG>(WFD_GO));
    ASSERT_EQ(client_->PortType, static_cast<ULONG>(WFD_CLIENT));
    check(1, {{Owner, 0, 2, 4}, {Owner, 0, 0, 4}, {Client, 0, 0, 4}, {Client, 0, 2, 4}, {Owner, 1, 2, 1},
              {Station, 0, 2, 1}, {Station, 1, 0, 1}});
}

// On 3602 the Wi-Fi Direct device port's frames carry the adapter's current band, port 0's (descriptor
// word 1 bits 12-13: 0 for 2.4 GHz), not the device port's own (none: 0, which would give 1); the other
// ports carry their own. The station links on 2.4 GHz channel 1 here; the device port is the OS's.
class DevicePortBand : public Dequeue {
protected:
    std::string LinkWorld() const override { return traffic::kWorld; }
};

TEST_P(DevicePortBand, TheDevicePortsFramesCarryTheStationsBand)
{
    ASSERT_NO_FATAL_FAILURE(MakeGroupPorts());
    PMP_PORT device = Adapter()->PortList[kDevicePort];
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    ASSERT_EQ(ReadOnce(port_->Channel.Band), 1) << "the join's band: 2.4 GHz";
    ASSERT_EQ(ReadOnce(device->Channel.Band), 0) << "the device port has no band of its own";
    ASSERT_EQ(ReadOnce(client_->Channel.Band), 0);
    struct Row {
        const char* what;
        PMP_PORT port;
        ULONG field;
    };
    for (const Row& r : {Row{"device port: the station's 2.4 GHz", device, 0}, Row{"station", port_, 0},
                         Row{"client: its own band (none)", client_, 1}}) {
        TX_FRAME_INFO info{};
        info.Length = 100;
        info.HeaderLength = 24;
        info.FrameType = 0;
        info.FrameSubtype = 13;
        info.Port = r.port;
        info.Ack = 1;
        info.Queue = 1;
        std::array<UCHAR, 32> d;
        d.fill(0xA5);
        AsicArvel3xXmitWriteTxD(Adapter(), d.data(), &info);
        EXPECT_EQ(TxdGetField(d.data(), 1, 12, 13), r.field) << r.what;
    }
}

INSTANTIATE_TEST_SUITE_P(ThirdGeneration, DevicePortBand, ::testing::Values(USHORT{0x3602}), qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(Generations, GroupOwnerStart, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(SecondGeneration, ConcurrencyHold, ::testing::Values(USHORT{0x3502}), qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(SecondGeneration, ConcurrentQueues, ::testing::Values(USHORT{0x3502}), qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(Generations, ConcurrentRings, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(Generations, Dequeue, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

}  // namespace
