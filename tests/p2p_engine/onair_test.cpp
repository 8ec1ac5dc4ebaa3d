// The Wi-Fi Direct device of a started adapter on a simulated third-generation chip, as peers and the
// OS see it: the P2P probe response it puts on the air for a searching peer's probe request, the
// public action frames it hands to the OS, and the frames the OS asks it to send with their single
// completion (acknowledged, answered, retried out, timed out).
#include <mutex>

#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "kshim/host/wifi_service.h"
#include "support/eventually.h"
#include "support/os_records.h"
#include "wdi_indications/wdiind_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPeer{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};

Bytes ElementOf(uint8_t id, const Bytes& body)
{
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A P2P element around attributes, and the two attributes a searching device announces.
Bytes P2pElementOf(const Bytes& attrs) { return Concat({{221, static_cast<uint8_t>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09}, attrs}); }
const Bytes kSearchAttrs{2, 2, 0, 0x25, 0x00, 6, 5, 0, 'X', 'X', 4, 81, 1};
const Bytes kWps{221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x00};

// The searching peer's probe request: broadcast, SSID, rates, then the elements.
Bytes ProbeRequest(const Bytes& ssid, const Bytes& rates, const Bytes& elements)
{
    Bytes f{0x40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(), 6, 0xFF);
    f.insert(f.end(), {0x10, 0x00});
    return Concat({f, ElementOf(0, ssid), ElementOf(1, rates), elements});
}
const Bytes kOfdm{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
const Bytes kDsss{0x82, 0x84, 0x8B, 0x96};
const Bytes kDirect{'D', 'I', 'R', 'E', 'C', 'T', '-'};

class OnAir : public wdiind_test::IndTest {
protected:
    void SetUp() override
    {
        wdiind_test::IndTest::SetUp();
        // "WfdListenChannel" 6 through the configuration read, which copies it to the working value the
        // port's creation takes: the device listens on channel 6.
        ReadRegistry({{"WfdListenChannel", 6}});
        ASSERT_EQ(Adapter()->WorkingCfg.P2pMcc.WfdListenChannel, 6);
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
        dev_ = Adapter()->PortList[2];
        ASSERT_NE(dev_, nullptr);
        // The OS's operation-mode change makes the port the enabled Wi-Fi Direct device: its type, the
        // control block's device port, its own role and its action machine's and exchange's idle states.
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(Adapter(), dev_, NdisWdiGetOpModeValue(Adapter(), 8)), STATUS_SUCCESS);
        ASSERT_EQ(dev_->PortType, static_cast<ULONG>(WFD_DEVICE));
        ASSERT_EQ(Adapter()->P2pBlock->DevicePort, dev_);
        ASSERT_EQ(dev_->P2pRolePortIndex, 2);
        EXPECT_EQ(dev_->P2pActState, 101);
        EXPECT_EQ(dev_->P2pActPendingSignal, 9);
        EXPECT_EQ(dev_->P2pMsState, 41);
        ASSERT_EQ(dev_->P2pListenChannel, 6);
        // The OS's listen state: the device listens (and answers searching peers).
        ASSERT_EQ(NdisWdiSetP2pListenState(Adapter(), dev_, 8), STATUS_SUCCESS);
        ASSERT_EQ(dev_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
        own_.assign(dev_->MacAddress, dev_->MacAddress + 6);
        firmware_->Data().SetAirSink([this](const sim::fw::SentDataFrame& f) {
            std::lock_guard<std::mutex> lock(mutex_);
            air_.push_back(f.bytes);
        });
        kshim::host::WifiClearIndications();
    }
    void TearDown() override
    {
        firmware_->Data().SetAirSink(nullptr);
        EXPECT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
        if (task_) {
            Finish(*task_);
        }
        P2pMsFreeBuffer(&dev_->P2pActSendFrame, &dev_->P2pActSendFrameLen);
        wdiind_test::IndTest::TearDown();
    }

    // The machine's state once the P2P command thread has handled what it was given (it writes the state
    // without a lock of its own; once it waits again the read is ordered after its writes).
    UCHAR SettledActState() { return qzl_test::Settle() ? dev_->P2pActState : 0; }
    bool Idle()
    {
        KIRQL old;
        COMMAND_QUEUE& q = Adapter()->P2pBlock->CmdQueue;
        KeAcquireSpinLock(&q.Lock, &old);
        const ULONG n = q.Count;
        KeReleaseSpinLock(&q.Lock, old);
        return n == 0;
    }

    std::vector<Bytes> Air()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return air_;
    }
    size_t AirCount() { return Air().size(); }

    // A frame as the air carries it: the sequence number is the device's own.
    static Bytes WithoutSequence(Bytes f)
    {
        if (f.size() >= 24) {
            f[22] = 0;
            f[23] = 0;
        }
        return f;
    }

    // Hands the probe request to the device as the sync machine does, with the answer flag.
    void Probe(const Bytes& frame, ULONG answer) { PeerP2pProbeReq(Adapter(), Message(frame, 2).get(), answer); }

    // The sync machine's message for a probe request received on channel 6 for port `portIndex`.
    static std::unique_ptr<MLME_QUEUE_ELEM> Message(const Bytes& frame, ULONG portIndex)
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();  // the test's input: the sync machine's message
        elem->PortIndex = portIndex;
        elem->Channel = 6;
        elem->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        return elem;
    }

    // A P2P public action frame from the peer to the device: subtype, dialog token, sequence number.
    Bytes Action(uint8_t subtype, uint8_t token, uint16_t sequence, const Bytes& to = {})
    {
        Bytes f{0xD0, 0};
        f.insert(f.end(), {0, 0});
        const Bytes& receiver = to.empty() ? own_ : to;
        f.insert(f.end(), receiver.begin(), receiver.end());
        f.insert(f.end(), kPeer.begin(), kPeer.end());
        f.insert(f.end(), receiver.begin(), receiver.end());
        f.push_back(static_cast<uint8_t>(sequence << 4));
        f.push_back(static_cast<uint8_t>(sequence >> 4));
        f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, token});
        return Concat({f, P2pElementOf({2, 2, 0, 0x25, 0x00})});
    }

    void Receive(const Bytes& frame)
    {
        MlmeP2pMsPublicActionFrameSignalRecv(Adapter(), dev_, frame.data(), static_cast<ULONG>(frame.size()));
    }

    // The OS's frame to the peer, as the send handler stores it: frame, token and its send bit.
    void StoreOsFrame(uint8_t subtype, uint8_t token)
    {
        Bytes f = Action(subtype, token, 0, kPeer);
        std::memcpy(f.data() + 10, own_.data(), 6);
        PVOID block = nullptr;
        ASSERT_EQ(PlatformAllocateMemory(Adapter(), &block, static_cast<ULONG>(f.size()), TAG_ZV28), STATUS_SUCCESS);
        std::memcpy(block, f.data(), f.size());
        // The OS's send task stores the frame and sends it at once; stored alone, the test sends it later.
        dev_->P2pActSendFrame = static_cast<PUCHAR>(block);
        dev_->P2pActSendFrameLen = static_cast<ULONG>(f.size());
        dev_->P2pMsDialogToken = token;
        UCHAR report = 0;
        P2pMsAckRequiredCheck(Adapter(), dev_, dev_->P2pActSendFrame, dev_->P2pActSendFrameLen, &report);
        ASSERT_EQ(report, 13);
        sent_ = f;
        // The OS's send task waits for the completion: 9 for requests, 10 for responses.
        const bool request = subtype == 0 || subtype == 3 || subtype == 7;
        task_ = std::make_unique<kshim::host::WdiRequest>(Pending(request ? 9 : 10, 0x700 + token, 2));
    }

    // The send of the stored frame; it is on the air once the machine took it.
    void SendOsFrame(uint8_t subtype)
    {
        const size_t before = AirCount();
        ASSERT_EQ(MlmeP2pMsPublicActionFrameSend(Adapter(), dev_, subtype), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == before + 1; }, 5000));
        EXPECT_EQ(WithoutSequence(Air().back()), sent_);
        // The machine waits for the acknowledgement once the transmit path took the frame.
        ASSERT_TRUE(qzl_test::Eventually([&] { return SettledActState() == 103; }, 5000));
    }

    PMP_PORT dev_ = nullptr;
    Bytes own_;
    Bytes sent_;
    std::unique_ptr<kshim::host::WdiRequest> task_;
    std::mutex mutex_;
    std::vector<Bytes> air_;
};

TEST_F(OnAir, ASearchingPeersProbeRequestIsAnsweredWithTheP2pProbeResponse)
{
    Probe(ProbeRequest(kDirect, kOfdm, Concat({P2pElementOf(kSearchAttrs), kWps})), 1);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 1; }, 5000));
    const Bytes f = Air()[0];
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(f[0], 0x50);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), kPeer);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), own_);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), own_);
    EXPECT_EQ(Bytes(f.begin() + 34, f.begin() + 36), (Bytes{0x10, 0x00}));
    // SSID "DIRECT-", the eight OFDM rates, the channel of reception, WPS then P2P.
    const Bytes head = Concat({ElementOf(0, kDirect), ElementOf(1, kOfdm), ElementOf(3, {6})});
    EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 36 + static_cast<long>(head.size())), head);
}

TEST_F(OnAir, RequestsTheDeviceMayNotAnswerLeaveTheAirQuiet)
{
    struct Case {
        const char* what;
        Bytes frame;
        ULONG answer;
    };
    const Case cases[] = {
        {"searching itself", ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 0},
        {"wildcard SSID", ProbeRequest({}, kOfdm, P2pElementOf(kSearchAttrs)), 1},
        {"802.11b rates only", ProbeRequest(kDirect, kDsss, P2pElementOf(kSearchAttrs)), 1},
        {"no P2P element", ProbeRequest(kDirect, kOfdm, kWps), 1},
        {"a P2P element of 4 bytes", ProbeRequest(kDirect, kOfdm, P2pElementOf({})), 1},
    };
    for (const Case& c : cases) {
        Probe(c.frame, c.answer);
    }
    // A station port (its operation state that of a station: the client role) that forms a group as
    // client (17..22) or runs as client (29) never answers. (The formation states come from the driver's
    // own formation, which this adapter does not run: written by hand.)
    PMP_PORT station = Adapter()->PortList[0];
    ASSERT_EQ(station->PortType, EXTSTA);
    ASSERT_EQ(station->OpMode, 0u);
    for (LONG state : {17, 22, 29}) {
        station->P2pConnectState = state;
        PeerP2pProbeReq(Adapter(), Message(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 0).get(), 1);
    }
    station->P2pConnectState = 0;
    // A group running on another port silences the device too: the OS makes port 3 a group owner and
    // starts its group (the start-AP task), later stops it (the stop-AP task).
    PMP_PORT go = WifiDirectPort(3, 16, WFD_GO);
    ASSERT_NE(go, nullptr);
    kshim::host::WifiService wifi(os_, device_);
    qzl_test::StartApRecord start("DIRECT-qz", 6);
    ASSERT_EQ(wifi.StartAp(start.Get(), 3), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000, kshim::host::kWdiTaskStartAp));
    ASSERT_EQ(wifi.TaskStatus(kshim::host::kWdiTaskStartAp), STATUS_SUCCESS);
    ASSERT_EQ(ReadOnce(go->Mlme.GoStarted), 1);
    Quiesce();
    ASSERT_EQ(Adapter()->P2pBlock->GoPort, go);
    ASSERT_EQ(go->P2pGoActive, 1);
    Probe(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 1);
    ASSERT_EQ(wifi.StopAp(3), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000, kshim::host::kWdiTaskStopAp));
    ASSERT_EQ(wifi.TaskStatus(kshim::host::kWdiTaskStopAp), STATUS_SUCCESS);
    ASSERT_EQ(ReadOnce(go->Mlme.GoStarted), 0);
    Quiesce();
    ASSERT_EQ(go->P2pGoActive, 0);
    ASSERT_EQ(Adapter()->P2pBlock->GoPort, nullptr);
    // The next answerable request is the first frame on the air.
    Probe(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 1);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() >= 1; }, 5000));
    EXPECT_EQ(AirCount(), 1u);
}

// The sync machine's probe-request step for the device port: a device that only listens (state 1)
// answers while the firmware does not scan (adapter flag 0x4000) and stays silent while it does.
TEST_F(OnAir, TheSyncMachineAnswersForAListeningDeviceOnlyWhileNoScanRuns)
{
    ASSERT_EQ(dev_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    const auto elem = Message(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 2);
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_SCANNING, "test");  // a scan's start sets it
    ASSERT_TRUE(AdapterTestFlags(Adapter(), 0x00004000u));
    MlmeSyncPeerProbeReqAction(Adapter(), elem.get());
    AdapterClearFlag(Adapter(), ADAPTER_FLAG_SCANNING, "test");
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(AirCount(), 0u) << "answered while the firmware scans";
    MlmeSyncPeerProbeReqAction(Adapter(), elem.get());
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() >= 1; }, 5000));
    EXPECT_TRUE(qzl_test::Settle());
    ASSERT_EQ(AirCount(), 1u);
    const Bytes answer = Air()[0];
    ASSERT_GE(answer.size(), 16u);
    EXPECT_EQ(answer[0], 0x50);
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), kPeer);
    EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 16), own_);
}

// A station port is in the client role (its operation state is a station's): while the device
// listens and the port forms no group, it answers a searching peer itself, from its own address.
TEST_F(OnAir, AStationPortThatFormsNoGroupAnswersFromItsOwnAddress)
{
    PMP_PORT station = Adapter()->PortList[0];
    ASSERT_EQ(station->PortType, EXTSTA);
    ASSERT_EQ(station->OpMode, 0u);
    PeerP2pProbeReq(Adapter(), Message(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 0).get(), 1);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 1; }, 5000));
    const Bytes answer = Air()[0];
    ASSERT_GE(answer.size(), 22u);
    EXPECT_EQ(answer[0], 0x50);
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), kPeer);
    EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 16), Bytes(station->MacAddress, station->MacAddress + 6));
}

// The device that started a group of its own as owner (the driver's start of an autonomous group owner
// puts its operation state to 3) answers as the group's owner: capability ESS with the group SSID, and
// its P2P element names the device (P2P Device ID) as an owner's answer does. With the certification
// behaviour ("CertReg" bit 0) it does not answer here.
TEST_F(OnAir, ADeviceRunningItsOwnGroupAnswersAsItsOwner)
{
    ASSERT_EQ(P2pStartAutoGo(Adapter(), dev_), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(dev_->OpMode, 3u);
    const size_t before = AirCount();
    ReadRegistry({{"CertReg", 1}});
    Probe(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 1);
    ReadRegistry({{"CertReg", 0}});
    Probe(ProbeRequest(kDirect, kOfdm, P2pElementOf(kSearchAttrs)), 1);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() >= before + 1; }, 5000));
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(AirCount(), before + 1) << "the certification owner's request went unanswered";
    const Bytes f = Air().back();
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(f[0], 0x50);
    EXPECT_EQ(Bytes(f.begin() + 34, f.begin() + 36), (Bytes{0x11, 0x00}));
    // The P2P element: Capability, then the P2P Device ID with the device's address.
    size_t at = 36;
    Bytes p2p;
    while (at + 2 <= f.size()) {
        if (f[at] == 221 && at + 6 <= f.size() && Bytes(f.begin() + at + 2, f.begin() + at + 6) == (Bytes{0x50, 0x6F, 0x9A, 0x09})) {
            p2p.assign(f.begin() + at + 6, f.begin() + at + 2 + f[at + 1]);
            break;
        }
        at += 2u + f[at + 1];
    }
    ASSERT_GE(p2p.size(), 5u + 9u);
    EXPECT_EQ(p2p[0], 2);
    EXPECT_EQ(Bytes(p2p.begin() + 5, p2p.begin() + 14), Concat({{3, 6, 0}, own_}));
}

// GO negotiation, invitation and provision discovery frames reach the OS with their WDI type, the
// peer and the dialog token, and the P2P elements from byte 32; a retransmission (same sequence number)
// reaches it once, a frame too short for its token never.
TEST_F(OnAir, ReceivedPublicActionFramesAreIndicatedOnceWithTheirType)
{
    struct Case {
        uint8_t subtype;
        uint32_t wdiType;
    };
    const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {7, 6}, {8, 7}};
    uint16_t sequence = 100;
    for (const Case& c : cases) {
        kshim::host::WifiClearIndications();
        const Bytes frame = Action(c.subtype, static_cast<uint8_t>(0x40 + c.subtype), sequence++);
        Receive(frame);
        Receive(frame);  // retransmitted
        ASSERT_TRUE(kshim::host::WifiWaitIndications(1, 5000));
        EXPECT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
        const auto seen = Seen(0x0036);
        ASSERT_EQ(seen.size(), 1u) << int(c.subtype);
        const Bytes info = wdiind_test::Tlv(seen[0], 0x0121);
        ASSERT_EQ(info.size(), 12u);
        EXPECT_EQ(info[0] | (info[1] << 8) | (info[2] << 16) | (info[3] << 24), c.wdiType);
        EXPECT_EQ(Bytes(info.begin() + 4, info.begin() + 10), kPeer);
        EXPECT_EQ(info[10], 0x40 + c.subtype);
        EXPECT_EQ(wdiind_test::Tlv(seen[0], 0x011A), Bytes(frame.begin() + 32, frame.end()));
    }
    // Too short to carry a dialog token, from the device itself, or for another device: nothing.
    kshim::host::WifiClearIndications();
    Bytes shortFrame = Action(0, 1, sequence++);
    shortFrame.resize(31);
    Receive(shortFrame);
    Bytes own = Action(0, 1, sequence++);
    std::memcpy(own.data() + 10, own_.data(), 6);
    Receive(own);
    Receive(Action(0, 1, sequence++, Bytes{0x02, 1, 2, 3, 4, 5}));
    // The commands run in posting order: once a following frame is indicated, those were dropped.
    Receive(Action(7, 0x77, sequence++));
    ASSERT_TRUE(qzl_test::Eventually([&] { return !Seen(0x0036).empty(); }, 5000));
    const auto seen = Seen(0x0036);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(wdiind_test::Tlv(seen[0], 0x0121)[10], 0x77);
}

// The OS's GO negotiation request goes on the air, its acknowledgement completes the send once
// (0x40050041, status 0) and the peer's response with the same token is indicated but completes
// nothing more.
TEST_F(OnAir, AnAcknowledgedSendCompletesOnceAndTheResponseIsIndicated)
{
    StoreOsFrame(0, 0x21);
    SendOsFrame(0);
    EXPECT_EQ(dev_->P2pActState, 103);
    firmware_->Data().ReportTxStatus(100, 0, 255);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    Receive(Action(1, 0x21, 7));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0036).size() == 1; }, 5000));
    EXPECT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Seen(0x0041).size(), 1u);
    EXPECT_EQ(dev_->P2pActState, 101);
    EXPECT_EQ(dev_->P2pActPendingSignal, 9);
    EXPECT_EQ(dev_->P2pActLastSignal, 0);
}

// A response before the acknowledgement completes the send with status 0; the later acknowledgement
// finds nothing pending.
TEST_F(OnAir, AResponseBeforeTheAcknowledgementCompletesTheSend)
{
    StoreOsFrame(7, 0x22);
    SendOsFrame(7);
    Receive(Action(8, 0x22, 9));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1 && Seen(0x0036).size() == 1; }, 5000));
    firmware_->Data().ReportTxStatus(100, 0, 255);
    EXPECT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Seen(0x0041).size(), 1u);
    EXPECT_EQ(dev_->P2pActPendingSignal, 9);
}

// Sixteen frames of the subtype just sent, while its acknowledgement is missing: 15 resends, then one
// completion with status 0.
TEST_F(OnAir, FramesOfThePendingSubtypeAreAnsweredByFifteenResends)
{
    StoreOsFrame(0, 0x23);
    SendOsFrame(0);
    for (int i = 1; i <= 16; ++i) {
        Receive(Action(0, 0x50, static_cast<uint16_t>(200 + i)));
        if (i <= 15) {
            ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == static_cast<size_t>(1 + i); }, 5000)) << i;
        }
        ASSERT_TRUE(qzl_test::Eventually([&] { return Idle() && Seen(0x0036).size() == static_cast<size_t>(i); }, 5000));
    }
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    EXPECT_EQ(AirCount(), 16u);
    for (const Bytes& f : Air()) {
        EXPECT_EQ(WithoutSequence(f), sent_);
    }
}

// A send of another subtype starts with fresh retry counts: a GO negotiation request resent once for a
// frame of its subtype, then answered, leaves the next send (an invitation request) its full 15 resends.
TEST_F(OnAir, ASendOfAnotherSubtypeStartsWithFreshRetryCounts)
{
    StoreOsFrame(0, 0x23);
    SendOsFrame(0);
    Receive(Action(0, 0x50, 201));
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 2; }, 5000));
    Receive(Action(1, 0x23, 202));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Idle() && Seen(0x0041).size() == 1; }, 5000));
    Finish(*task_);
    P2pMsFreeBuffer(&dev_->P2pActSendFrame, &dev_->P2pActSendFrameLen);

    StoreOsFrame(3, 0x24);
    SendOsFrame(3);
    const size_t base = AirCount();
    for (int i = 1; i <= 16; ++i) {
        Receive(Action(3, 0x51, static_cast<uint16_t>(210 + i)));
        if (i <= 15) {
            ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == base + i; }, 5000)) << i;
        }
        ASSERT_TRUE(qzl_test::Eventually([&] { return Idle() && Seen(0x0036).size() == static_cast<size_t>(2 + i); }, 5000));
    }
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 2; }, 5000));
    EXPECT_EQ(Seen(0x0041)[1].Status(), 0u);
    EXPECT_EQ(AirCount(), base + 15);
}

// A frame of the subtype just sent that carries the send's own dialog token, while the acknowledgement
// is missing: it is the answer of the exchange, so the send completes (status 0) and the frame is
// indicated; the resend it first asked for finds the machine idle and nothing more goes on the air.
TEST_F(OnAir, AFrameOfThePendingSubtypeWithThePendingTokenCompletesTheSend)
{
    StoreOsFrame(3, 0x29);
    SendOsFrame(3);
    Receive(Action(3, 0x29, 300));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1 && Seen(0x0036).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(dev_->P2pActState, 101);
    EXPECT_EQ(dev_->P2pActPendingSignal, 9);
    EXPECT_EQ(AirCount(), 1u);
}

// No acknowledgement and no answer: the send task's time-out completes the send with 0xC0000001.
TEST_F(OnAir, TheSendTaskTimeOutCompletesWithFailure)
{
    StoreOsFrame(3, 0x24);
    SendOsFrame(3);
    ASSERT_EQ(PlatformSetTimer(dev_, &dev_->P2pPublicActionFrameSendTaskTimeoutTimer, 500), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0xC0000001u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(dev_->P2pActPendingSignal, 9);
}

// The send task's time-out that runs out while the frame is still being made (the task waits for a
// channel the firmware does not answer) finds no frame waiting for its transmit status: the send step
// that follows ends the send once with 0xC0000001 and puts nothing on the air; the OS's next send goes
// out as usual.
TEST_F(OnAir, ATimeOutBeforeTheSendStepEndsTheSendThereWithoutTheFrame)
{
    StoreOsFrame(0, 0x2B);
    ASSERT_EQ(PlatformSetTimer(dev_, &dev_->P2pPublicActionFrameSendTaskTimeoutTimer, 500), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually(
        [&] { return !dev_->P2pPublicActionFrameSendTaskTimeoutTimer.Pending.load() && Idle(); }, 5000));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(Seen(0x0041).empty()) << "the time-out's acknowledgement had no frame to complete";
    ASSERT_EQ(MlmeP2pMsPublicActionFrameSend(Adapter(), dev_, 0), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000)) << "the send never ended";
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0xC0000001u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(AirCount(), 0u);
    EXPECT_EQ(dev_->P2pActState, 101);
    EXPECT_EQ(dev_->P2pActPendingSignal, 9);
    Finish(*task_);
    P2pMsFreeBuffer(&dev_->P2pActSendFrame, &dev_->P2pActSendFrameLen);  // as the OS's next send frees it
    StoreOsFrame(0, 0x2C);
    SendOsFrame(0);
    firmware_->Data().ReportTxStatus(100, 0, 255);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 2; }, 5000));
    EXPECT_EQ(Seen(0x0041)[1].Status(), 0u);
}

// A send the peer answered before its acknowledgement, whose time-out then runs out (no
// acknowledgement came), is over: the OS's next send goes on the air, and its acknowledgement completes
// it with status 0.
TEST_F(OnAir, ALateTimeOutOfAnAnsweredSendLeavesTheNextSendAlone)
{
    auto request = [](uint8_t token) {
        WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
        p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
        p.Frame.FrameType = WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST;
        std::memcpy(p.Frame.PeerDeviceAddress, kPeer.data(), 6);
        p.Frame.DialogToken = token;
        p.Frame.SendTimeout = 500;
        p.Frame.DwellTime = 100;
        return p;
    };
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS first = request(0x2D);
    const kshim::host::WdiRequest one = Pending(kshim::host::kWdiTaskP2pSendRequestActionFrame, 0x72D, 2);
    ASSERT_EQ(WdiTaskP2pSendRequestActionFrame(Adapter(), kshim::host::WdiRequestHandle(one), &first), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 1 && SettledActState() == 103; }, 5000));
    Receive(Action(1, 0x2D, 11));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    ASSERT_TRUE(qzl_test::Eventually(
        [&] { return !dev_->P2pPublicActionFrameSendTaskTimeoutTimer.Pending.load() && Idle(); }, 5000));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Seen(0x0041).size(), 1u);
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS second = request(0x2E);
    const kshim::host::WdiRequest two = Pending(kshim::host::kWdiTaskP2pSendRequestActionFrame, 0x72E, 2);
    ASSERT_EQ(WdiTaskP2pSendRequestActionFrame(Adapter(), kshim::host::WdiRequestHandle(two), &second), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 2 && SettledActState() == 103; }, 5000))
        << "the next send did not go out";
    firmware_->Data().ReportTxStatus(100, 0, 255);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 2; }, 5000));
    EXPECT_EQ(Seen(0x0041)[1].Status(), 0u) << "the earlier send's time-out failed this one";
}

// An acknowledged send no longer times out: the send task's time-out (500 ms, as the OS's send task
// arms it) does not run after the acknowledgement, so the next send of the exchange (the confirmation),
// acknowledged too, completes with status 0 as well.
TEST_F(OnAir, AnAcknowledgedSendDoesNotTimeOutLater)
{
    StoreOsFrame(0, 0x27);
    ASSERT_EQ(PlatformSetTimer(dev_, &dev_->P2pPublicActionFrameSendTaskTimeoutTimer, 500), STATUS_SUCCESS);
    SendOsFrame(0);
    firmware_->Data().ReportTxStatus(100, 0, 255);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    // Past the time-out on the stand-in's clock.
    ASSERT_TRUE(qzl_test::Eventually([&] { return !dev_->P2pPublicActionFrameSendTaskTimeoutTimer.Pending.load(); }, 5000));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Idle(); }, 2000));
    ASSERT_TRUE(qzl_test::Settle());
    Finish(*task_);
    P2pMsFreeBuffer(&dev_->P2pActSendFrame, &dev_->P2pActSendFrameLen);  // as the OS's next send frees it
    StoreOsFrame(2, 0x28);
    SendOsFrame(2);
    firmware_->Data().ReportTxStatus(100, 0, 255);
    // The confirmation's send (a response task) completes with 0x40050042.
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0042).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0042)[0].Status(), 0u);
}

// The OS's send task of a GO negotiation request begins the formation exchange (the device then
// refuses scans); its send failing (no acknowledgement, no answer: the task's time-out) ends it. A
// failed completion of a device discoverability frame, which is no exchange of the OS, leaves it.
TEST_F(OnAir, AFailedSendEndsTheExchangeItsRequestBegan)
{
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
    p.Frame.FrameType = WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST;
    std::memcpy(p.Frame.PeerDeviceAddress, kPeer.data(), 6);
    p.Frame.DialogToken = 0x2A;
    p.Frame.SendTimeout = 500;
    p.Frame.DwellTime = 100;
    // The task as the intake records it; it completes its request itself, its send completion ends it.
    const kshim::host::WdiRequest request = Pending(kshim::host::kWdiTaskP2pSendRequestActionFrame, 0x72A, 2);
    ASSERT_EQ(WdiTaskP2pSendRequestActionFrame(Adapter(), kshim::host::WdiRequestHandle(request), &p), STATUS_SUCCESS);
    EXPECT_TRUE(request.Completed());
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 1 && SettledActState() == 103; }, 5000));
    EXPECT_FALSE(P2PIsScanAllowed(Adapter(), dev_)) << "forming: no scan";
    const Bytes discoverability = Action(5, 0x2A, 0, kPeer);
    P2pMsIndicateFrameSendComplete(Adapter(), dev_, discoverability.data(), static_cast<ULONG>(discoverability.size()),
                                   STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(P2PIsScanAllowed(Adapter(), dev_)) << "a device discoverability frame ends no exchange";
    EXPECT_TRUE(Seen(0x0041).empty());
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0xC0000001u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(P2PIsScanAllowed(Adapter(), dev_)) << "the failed request ended its exchange";
}

// An empty frame returns the machine to idle without a completion.
TEST_F(OnAir, AnEmptySendReturnsToIdleWithoutACompletion)
{
    // The acknowledgement wait (103) with no frame stored: the machine's send step enters it only once
    // it sent a stored frame, so the empty send's case is reached by hand.
    dev_->P2pActState = 103;
    ASSERT_EQ(MlmeP2pMsPublicActionFrameSend(Adapter(), dev_, 0), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return SettledActState() == 101; }, 5000));
    // Device discoverability frames are not sent through the machine: the state the command set stays.
    StoreOsFrame(0, 0x25);
    ASSERT_EQ(MlmeP2pMsPublicActionFrameSend(Adapter(), dev_, 5), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return SettledActState() == 102; }, 5000));
    // The following send of the stored frame is the first frame on the air, and nothing completed.
    SendOsFrame(0);
    EXPECT_EQ(AirCount(), 1u);
    EXPECT_TRUE(Seen(0x0041).empty());
    firmware_->Data().ReportTxStatus(100, 0, 255);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Seen(0x0041).size() == 1; }, 5000));
}

}  // namespace

namespace {

// The acknowledgement wait of a frame sent without transmit status (0x2000000C): the frame goes out
// again while fewer than 15 resends were made; the 16th wait completes the send (status 0) and rests.
TEST_F(OnAir, TheAcknowledgementWaitResendsUntilFifteenThenCompletes)
{
    StoreOsFrame(7, 0x26);
    SendOsFrame(7);
    // Fourteen waits each send the frame again.
    for (size_t resends = 1; resends <= 14; ++resends) {
        ASSERT_EQ(QZEnqueueInternalCmd(Adapter(), dev_, 0x2000000C, nullptr, 0), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 1 + resends && SettledActState() == 103; }, 5000))
            << resends;
    }
    EXPECT_EQ(dev_->P2pActAckRetry, 14);
    ASSERT_EQ(QZEnqueueInternalCmd(Adapter(), dev_, 0x2000000C, nullptr, 0), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return AirCount() == 16 && SettledActState() == 103; }, 5000));
    EXPECT_EQ(WithoutSequence(Air().back()), sent_);
    EXPECT_EQ(dev_->P2pActAckRetry, 15);
    ASSERT_EQ(QZEnqueueInternalCmd(Adapter(), dev_, 0x2000000C, nullptr, 0), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually(
        [&] { return Seen(0x0041).size() == 1 && SettledActState() == 101 && dev_->P2pActAckRetry == 0; }, 5000));
    EXPECT_EQ(Seen(0x0041)[0].Status(), 0u);
    EXPECT_EQ(AirCount(), 16u);
}

}  // namespace
