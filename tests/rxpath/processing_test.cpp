// The receive processing's entry behind the dispatch on a started simulated chip: counting, frames
// of a header or less, Block Ack Requests to the block-ack control, the second generation's
// protocol-version test and the last-beacon time.
#include <gtest/gtest.h>

#include <array>

#include "Common/mlme/mlme.h"
#include "Common/recv.h"
#include "fw/events.h"
#include "fw/unified_events.h"
#include "hal/common/hal_desc.h"
#include "frames.h"
#include "rxpath_support.h"
#include "kshim/host/wifi.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wificx/wificxmain.h"
#include "shell/shell_fixture.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"
#include "support/protected_link.h"
#include "hal/chips/qz3404.h"
#include "kshim/host/control.h"
#include "kshim/host/registry.h"
#include "support/chip_name.h"

namespace {

using hiftest::CountTraces;
using rxtest::Frame;
using rxtest::kAp0;
using rxtest::kOther;
using rxtest::kOwn0;
using rxtest::RxDevice;
using sim::chip::RxdFields;
using sim::chip::RxRole;

class Processing : public RxDevice, public ::testing::WithParamInterface<USHORT> {
protected:
    void SetUp() override
    {
        RxDevice::SetUp();
        OpenStation(GetParam());
        kshim::host::TraceClear();
    }
    void Receive(const RxdFields& fields, const std::vector<uint8_t>& frame)
    {
        Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, fields, frame));
    }
    // The firmware's report of the receive agreement it made with the station record `staRec` for
    // `tid` (starting sequence, window), up the event ring: legacy event 0x0A, or on the third
    // generation the unified block-ack event 0x2C with its tag 0.
    void ReportRxAgreement(uint8_t staRec, uint8_t tid, uint16_t start, uint16_t window)
    {
        std::vector<uint8_t> event;
        if (generation_ == sim::chip::RxdGeneration::Third) {
            std::vector<uint8_t> value(10, 0);
            value[0] = staRec;
            value[2] = static_cast<uint8_t>(window);
            value[3] = static_cast<uint8_t>(window >> 8);
            value[6] = static_cast<uint8_t>(start << 4);
            value[7] = static_cast<uint8_t>(start >> 4);
            value[9] = tid;
            event = sim::fw::EncodeUnifiedEvent(0x2C, 0, std::vector<uint8_t>(4, 0), {sim::fw::UniTlv{0, value}});
        } else {
            std::vector<uint8_t> legacy(12, 0);
            legacy[0] = staRec;
            const uint16_t parameters = static_cast<uint16_t>(((window & 0x3FF) << 6) | ((tid & 0xF) << 2));
            legacy[2] = static_cast<uint8_t>(parameters);
            legacy[3] = static_cast<uint8_t>(parameters >> 8);
            legacy[6] = static_cast<uint8_t>(start << 4);
            legacy[7] = static_cast<uint8_t>(start >> 4);
            sim::fw::EventHeader header;
            header.id = 0x0A;
            event = sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, legacy);
        }
        Deliver(RxRole::Events, 1, event);
    }
    // A Block Ack Request of the access point for TID 0 starting at `start` (20 bytes: control,
    // duration, receiver, transmitter, BAR control, starting sequence control).
    static std::vector<uint8_t> BlockAckRequest(const uint8_t* receiver, uint16_t start)
    {
        std::vector<uint8_t> f(20, 0);
        f[0] = 0x84;
        std::memcpy(&f[4], receiver, 6);
        std::memcpy(&f[10], kAp0, 6);
        f[16] = 0x04;  // compressed bitmap, TID 0
        f[18] = static_cast<uint8_t>(start << 4);
        f[19] = static_cast<uint8_t>(start >> 4);
        return f;
    }
    std::string Entry() const { return GetParam() == 0x3502 ? "Qz3501RecvProcessPacket" : "Arvel3xRecvProcessPacket"; }


    // Port 0 a member of the ad hoc network of `kAp0` ("lab" on channel 6), as the join leaves it:
    // "NetworkType" 2 through the configuration read, the MAC table's pool and the OS's station port
    // creation (port 0's entries), the join request for the network, then a member's beacon heard
    // while joining (the link becomes the ad hoc one).
    void JoinAdhoc()
    {
        ASSERT_NO_FATAL_FAILURE(Configure({{"NetworkType", 2}}));
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 2u);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
        ASSERT_EQ(QZCxCreatePort(adapter_, 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        qzl_test::JoinRequest(adapter_, port0_, kAp0, "lab", 6, BAND_24G);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(adapter_, port0_, kAp0, "lab", 6));
    }
};

INSTANTIATE_TEST_SUITE_P(Generations, Processing, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

// The frames the MLME queue was given since the last call: {port index, frame control byte 0, length}.
std::vector<std::array<ULONG, 3>> TakeMlmeQueue(PMP_ADAPTER adapter)
{
    std::vector<std::array<ULONG, 3>> out;
    PMLME_QUEUE_ELEM elem = nullptr;
    while (MlmeDequeue(&adapter->Mlme.Queue, &elem)) {
        out.push_back({elem->PortIndex, elem->Msg[0], elem->MsgLen});
        MlmeQueueReleaseElem(&adapter->Mlme.Queue, elem);
    }
    return out;
}

// The port's count of unicast frames it received and did not take, as the OS's statistics read it.
ULONG64 UnicastReceiveFailures(PMP_PORT port)
{
    return port->MacFrameStats[RX_MAC_STATS_UNICAST][MAC_STAT_RECEIVE_FAILURES];
}

TEST_P(Processing, HeaderOnlyFramesAreFreed)
{
    // A null data frame: 24 bytes of header and nothing else. It is freed at the entry: the data step,
    // which would refuse it (the port is not open) and count it as not taken, never sees it.
    Receive(RxdFields{}, Frame(0xC8, 0x01, kAp0, kOwn0, kAp0, 0));
    EXPECT_EQ(UnicastReceiveFailures(port0_), 0u);
    EXPECT_TRUE(TakeMlmeQueue(adapter_).empty());
    EXPECT_EQ(adapter_->RxFrameTotal, 1u);
    EXPECT_EQ(adapter_->RxGoodFrames, 1u);
}

TEST_P(Processing, DataAndManagementFramesGoToTheirSteps)
{
    // Data to the port, which is not open: the data step refuses it. A beacon: the management step
    // queues it for port 0.
    Receive(RxdFields{}, Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 16));
    Receive(RxdFields{}, Frame(0x80, 0x00, rxtest::kBroadcast, kAp0, kAp0, 16));
    EXPECT_EQ(UnicastReceiveFailures(port0_), 1u);
    EXPECT_EQ(TakeMlmeQueue(adapter_), (std::vector<std::array<ULONG, 3>>{{0, 0x80, 40}}));
    // A unicast management frame is queued only for the station's own address.
    Receive(RxdFields{}, Frame(0x50, 0x00, kOther, kAp0, kAp0, 16));
    Receive(RxdFields{}, Frame(0x50, 0x00, kOwn0, kAp0, kAp0, 16));
    EXPECT_EQ(TakeMlmeQueue(adapter_), (std::vector<std::array<ULONG, 3>>{{0, 0x50, 40}}));
}

// The firmware's report of a receive block-ack agreement it made with the access point (TID 0, window
// 64, starting at sequence 0) opens the reorder window: QoS data beyond a gap is held until the access
// point's Block Ack Request to us moves the window past the gap. A request to another address, or
// one from before 802.11n, moves nothing.
TEST_P(Processing, ABlockAckRequestToUsReleasesWhatItsAgreementHeld)
{
    ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 1, 0, 0, "lab"));
    Link();
    // The link to the four 11b rates of the test's access point gave the port 802.11b; back to 802.11ac.
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port0_, 13, 1), STATUS_SUCCESS);
    const uint8_t ap = FirmwarePeerIndex(0);
    ASSERT_NE(ap, 255);
    ReportRxAgreement(ap, 0, 0, 64);
    RxdFields f;
    f.bssIndex = 0;
    f.wlanIndex = ap;
    // QoS data of TID 0 with sequence 2: held, 0 and 1 have not come.
    std::vector<uint8_t> qos = Frame(0x88, 0x02, kOwn0, kAp0, kAp0, 16, 2);
    qos[24] = 0;
    qos[25] = 0;
    Receive(f, qos);
    EXPECT_EQ(OsFrames().size(), 0u);
    // Block Ack Requests for TID 0 starting at 3: to another address, nothing moves.
    Receive(f, BlockAckRequest(kOther, 3));
    EXPECT_EQ(OsFrames().size(), 0u);
    // Before 802.11n a Block Ack Request is not handled.
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port0_, 4, 1), STATUS_SUCCESS);
    Receive(f, BlockAckRequest(kOwn0, 3));
    EXPECT_EQ(OsFrames().size(), 0u);
    // To us on 802.11ac: the held frame reaches the OS.
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port0_, 13, 1), STATUS_SUCCESS);
    Receive(f, BlockAckRequest(kOwn0, 3));
    EXPECT_EQ(OsFrames().size(), 1u);
}

// Data of protocol version 1 is dropped on the second generation only: from the access point of an
// open network's link, the OS gets version 0 and, from the third generation, version 1 as well.
TEST_P(Processing, ProtocolVersionOneIsDroppedOnTheSecondGeneration)
{
    ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 1, 0, 0, "lab"));
    Link();
    RxdFields f;
    f.bssIndex = 0;
    f.wlanIndex = FirmwarePeerIndex(0);
    Receive(f, Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 16));
    EXPECT_EQ(OsFrames().size(), 1u);
    Receive(f, Frame(0x09, 0x02, kOwn0, kAp0, kAp0, 16));
    EXPECT_EQ(OsFrames().size(), GetParam() == 0x3502 ? 0u : 1u);
}

TEST_P(Processing, BeaconsOfAKnownBssStampTheLastBeaconTime)
{
    ASSERT_NO_FATAL_FAILURE(JoinAdhoc());
    // No step counts missed beacons up (the beacon stamp only clears the count): 3 shows the clear.
    port0_->MissedBeaconCount = 3;
    RxdFields unknown;
    Receive(unknown, Frame(0x80, 0x00, rxtest::kBroadcast, kAp0, kAp0, 16));
    EXPECT_EQ(adapter_->LastBeaconTime, 0u);
    EXPECT_EQ(port0_->MissedBeaconCount, 3);
    RxdFields known;
    known.bssIndex = 0;
    Receive(known, Frame(0x80, 0x00, rxtest::kBroadcast, kAp0, kAp0, 16));
    EXPECT_NE(adapter_->LastBeaconTime, 0u);
    EXPECT_EQ(port0_->MissedBeaconCount, 0);
}

TEST_P(Processing, LowLatencyIsAWifiDirectGroupPortsMatter)
{
    // A group owner as the OS creates it, beside the station.
    (void)QZCxCreatePort(adapter_, 2, QZCX_PORT_FLAGS_WFD_DEVICE);
    PMP_PORT go = adapter_->PortList[2];
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, go, NdisWdiGetOpModeValue(adapter_, 16)), STATUS_SUCCESS);
    ASSERT_EQ(go->PortType, static_cast<ULONG>(WFD_GO));
    // The OS's connection-quality hint 2 (low latency) on a port, whose Miracast-mode command the
    // firmware takes: on the station it does not count, on the group owner it does.
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    const auto lowLatency = [&](PMP_PORT port) {
        WDI_CONNECTION_QUALITY_PARAMETERS quality{};
        quality.ConnectionQuality = 2;
        kshim::host::WdiRequest q =
            kshim::host::NewWdiRequest(32, kshim::host::WdiMessage(static_cast<uint16_t>(port->PortNumber), 1), 0);
        const NTSTATUS status = WdiPropertySetConnectionQuality(adapter_, kshim::host::WdiRequestHandle(q), &quality);
        WifiRequestComplete(kshim::host::WdiRequestHandle(q), status, 0);
        return status;
    };
    ASSERT_EQ(lowLatency(port0_), STATUS_SUCCESS);
    EXPECT_EQ(IsAnyPortLowLatency(adapter_), 0);
    ASSERT_EQ(lowLatency(go), STATUS_SUCCESS);
    EXPECT_EQ(IsAnyPortLowLatency(adapter_), 1);
    NdisCommonFreeAllThreads(adapter_);  // the ports' send threads end first, as the teardown does
    N6TermPort(go);
    N6FreePort(go);
}

}  // namespace

namespace {

// A frame in fragments from the access point is joined and handed up whole: the second fragment
// within 4 s of the first and 2346 bytes in all at most. One 5 s late, or one that would make the frame
// 2347 bytes long, is dropped with what came before it.
TEST_P(Processing, FragmentsAreJoinedWithinFourSecondsAndTheLongestFrame)
{
    RxdFields f;
    ASSERT_NO_FATAL_FAILURE(LinkThroughTheOs(&f));
    kshim::host::ClockSetManual();
    struct Row {
        const char* what;
        size_t first;
        size_t second;
        ULONG gapMs;
        size_t delivered;  // length of the frame the OS gets, 0 for none
    } rows[] = {
        {"joined at once", 100, 60, 0, 24 + 160},
        {"the second 3 s later", 100, 60, 3000, 24 + 160},
        {"the second 5 s later", 100, 60, 5000, 0},
        {"2346 bytes in all", 1200, 1122, 0, 2346},
        {"2347 bytes in all", 1200, 1123, 0, 0},
    };
    uint16_t sequence = 100;
    for (const Row& r : rows) {
        ++sequence;
        std::vector<uint8_t> first = Frame(0x08, 0x06, kOwn0, kAp0, kAp0, r.first, sequence);  // more fragments
        std::vector<uint8_t> second = Frame(0x08, 0x02, kOwn0, kAp0, kAp0, r.second, sequence);
        second[22] = static_cast<uint8_t>(second[22] | 1);  // fragment 1
        Receive(f, first);
        EXPECT_TRUE(OsFrames().empty()) << r.what << ": the first fragment waits";
        kshim::host::ClockAdvanceMs(r.gapMs);
        Receive(f, second);
        const std::vector<std::vector<uint8_t>> got = OsFrames();
        if (r.delivered == 0) {
            EXPECT_TRUE(got.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << r.what;
        EXPECT_EQ(got[0].size(), r.delivered) << r.what;
    }
    kshim::host::ClockSetAuto();
}

TEST_P(Processing, DataFromASenderWithoutStationEntryIsDropped)
{
    // The second and third generation drop data whose sender has no station entry (invalid EAPOL
    // and unprotected data check).
    RxdFields f;
    ASSERT_NO_FATAL_FAILURE(LinkThroughTheOs(&f));
    // From the access point: the OS gets it.
    Receive(f, Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 16));
    EXPECT_EQ(OsFrames().size(), 1u);
    // From a sender the station table does not know: nothing reaches the OS. On a station port the
    // BSS check refuses such a frame as well, so the sender check's own refusal shows only in its
    // diagnostic.
    f.wlanIndex = 255;
    Receive(f, Frame(0x08, 0x02, kOwn0, kOther, kAp0, 16));
    const std::string step = GetParam() == 0x3502 ? "Qz3501" : "Arvel3x";
    EXPECT_EQ(CountTraces(step + "DetectRxInvalidEAPOL: frame from an unknown sender"), 1u);
    EXPECT_EQ(OsFrames().size(), 0u);
}

// The data step on parsed records of the older chip, whose data path has no station-table checks.
class OlderDataStep : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }
    // Port 0 as the software control's set-up creates it, with the test frames' own address
    // ("NetworkAddress" through the configuration read and the first power-up's address check),
    // associated with their access point (open for data, not linked); the older chip.
    void SetUp() override
    {
        ShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        QZ3404ChipInit(adapter_.get());
        port_ = CreateStationPort();
        ASSERT_NE(port_, nullptr);
        kshim::host::RegistrySetString("@device", "NetworkAddress", "02-11-22-33-44-00");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(NdisCommonInitCheckMacAddress(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(std::memcmp(port_->MacAddress, kOwn0, 6), 0);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        kshim::host::TraceClear();
    }
    void Associated()
    {
        qzl_test::JoinRequest(adapter_.get(), port_, kAp0, "lab", 6, BAND_24G);
        qzl_test::AssociationResponse(adapter_.get(), port_, kAp0);
        ASSERT_EQ(std::memcmp(port_->Bssid, kAp0, 6), 0);
        ASSERT_EQ(port_->ConnectionFlags & 0x81, 0x80u);
    }
    BOOLEAN Run(RxdFields f, const std::vector<uint8_t>& frame)
    {
        buffer_ = sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Older, f, frame);
        buffer_.resize(4096);
        record_ = RX_DMAQ_DESC{};
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        EXPECT_TRUE(HalRxdParse(adapter_.get(), &record_, DESC_GEN_OLDER));
        return RecvProcessDataPkt(adapter_.get(), port_, &record_, rssi_);
    }
    // The group frames' receive failures of the port's MAC statistics, which the OS queries.
    ULONG64 GroupFailures() const { return port_->MacFrameStats[RX_MAC_STATS_MULTICAST][MAC_STAT_RECEIVE_FAILURES]; }
    static RxdFields Group()
    {
        RxdFields f;
        f.bssIndex = 0;
        f.unicast = false;
        f.group = true;
        return f;
    }
    PMP_PORT port_ = nullptr;
    std::vector<uint8_t> buffer_;
    RX_DMAQ_DESC record_{};
    CHAR rssi_[3] = {};
};

TEST_F(OlderDataStep, GroupFramesOfTheBssReachTheOsInTheirPlainForm)
{
    Associated();
    // Plain data: 40 bytes handed on as they are.
    EXPECT_TRUE(Run(Group(), Frame(0x08, 0x02, rxtest::kBroadcast, kOther, kAp0, 16)));
    // The older chip runs here without a device, so without the OS's receive queue: the length handed
    // on shows only in the hand-off's trace.
    EXPECT_EQ(CountTraces("frame of 40 bytes for the OS"), 1u);
    // QoS data: the QoS control goes, and the header's QoS bit with it.
    EXPECT_TRUE(Run(Group(), Frame(0x88, 0x02, rxtest::kBroadcast, kOther, kAp0, 16)));
    EXPECT_EQ(CountTraces("frame of 38 bytes for the OS"), 1u);  // the length shows only there (as above)
    // The header moved forward over the QoS control (descriptor 16 bytes, then 2) with its QoS bit clear.
    EXPECT_EQ(buffer_[16 + 2], 0x08);
    EXPECT_EQ(buffer_[16 + 2 + 4], rxtest::kBroadcast[0]);
    // QoS data with an HT control (the order bit): the QoS control and the HT control go.
    EXPECT_TRUE(Run(Group(), Frame(0x88, 0x82, rxtest::kBroadcast, kOther, kAp0, 16)));
    EXPECT_EQ(CountTraces("frame of 34 bytes for the OS"), 1u);  // as above
    EXPECT_EQ(buffer_[16 + 6], 0x08);
    EXPECT_EQ(buffer_[16 + 6 + 4], rxtest::kBroadcast[0]);
    // An A-MSDU: QoS control, padding and the subframe header go.
    std::vector<uint8_t> amsdu = Frame(0x88, 0x02, rxtest::kBroadcast, kOther, kAp0, 40);
    amsdu[24] = 0x80;
    EXPECT_TRUE(Run(Group(), amsdu));
    EXPECT_EQ(CountTraces("frame of 46 bytes for the OS"), 1u);  // as above
    // An A-MSDU too short for what it announces is refused, not read beyond its end.
    std::vector<uint8_t> stub = Frame(0x88, 0x02, rxtest::kBroadcast, kOther, kAp0, 10);
    stub[24] = 0x80;
    EXPECT_FALSE(Run(Group(), stub));
    // The refusal (above) is the outcome; among the refusals that return alike, the line names this one.
    EXPECT_EQ(CountTraces("RecvProcessDataPkt: frame shorter than its header fields"), 1u);
}

TEST_F(OlderDataStep, RefusalsBeforeDelivery)
{
    // Before the association.
    ULONG64 failures = GroupFailures();
    EXPECT_FALSE(Run(Group(), Frame(0x08, 0x02, rxtest::kBroadcast, kOther, kAp0, 16)));
    EXPECT_EQ(GroupFailures(), ++failures);
    // Every refusal returns and counts alike: the line names the check that refused.
    EXPECT_EQ(CountTraces("RecvProcessDataPkt: port not open for data"), 1u);
    struct Case {
        const char* why;
        uint8_t fc1;
        ULONG flags;
        const UCHAR* a2;
        const UCHAR* a3;
        uint8_t bss;
        const char* trace;
    } cases[] = {
        {"no BSS match", 0x02, 0x80, kOther, kAp0, 15, "RecvProcessDataPkt: frame of no known BSS"},
        {"another BSS", 0x02, 0x80, kOther, kOther, 0, "RecvProcessDataPkt: frame of another BSS"},
        {"fragment", 0x06, 0x80, kOther, kAp0, 0, "group data: fragment"},
        {"null data", 0x02, 0x80, kOther, kAp0, 0, "RecvProcessDataPkt: null data frame"},
        // Linked (flag bit 0) the BSSID is address 2; address 3 is then the source.
        {"own frame echoed", 0x02, 0x81, kAp0, kOwn0, 0, "group data: own frame echoed by the distribution system"},
    };
    Associated();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RxdFields f = Group();
        f.bssIndex = c.bss;
        if ((c.flags & 0x1) != 0 && (port_->ConnectionFlags & 0x1) == 0) {
            MlmeCntLinkUp(port_, 1);  // the connect machine's link up
        }
        ASSERT_EQ(port_->ConnectionFlags & 0x81, c.flags);
        const uint8_t fc0 = std::string(c.why) == "null data" ? 0x48 : 0x08;
        failures = GroupFailures();  // the link up starts the statistics anew
        EXPECT_FALSE(Run(f, Frame(fc0, c.fc1, rxtest::kBroadcast, c.a2, c.a3, 16)));
        // A refused frame is a receive failure the OS is told of; a null data frame carries nothing to fail.
        EXPECT_EQ(GroupFailures(), failures + (fc0 == 0x48 ? 0 : 1));
        EXPECT_EQ(CountTraces(c.trace), 1u);  // the refusals return and count alike: the line names the check
    }
    // A frame handed on would count a failure too (this port has no OS queue): the hand-off's line is
    // what tells the two apart.
    EXPECT_EQ(CountTraces("for the OS"), 0u);
}

TEST_F(OlderDataStep, ExcludedUnencryptedFramesStopAtTheExemptionList)
{
    // The OS's connect request (open, no cipher) excluding unencrypted frames, then the association.
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_.get(), port_, 1, 0, 0, "lab", 1));
    Associated();
    const ULONG64 failures = GroupFailures();
    EXPECT_FALSE(Run(Group(), Frame(0x08, 0x02, rxtest::kBroadcast, kOther, kAp0, 16)));
    EXPECT_EQ(port_->ExcludedGroup, 1u);
    EXPECT_EQ(GroupFailures(), failures + 1);
    // An EAPOL frame is not held to the exemption list.
    std::vector<uint8_t> eapol = Frame(0x08, 0x02, rxtest::kBroadcast, kOther, kAp0, 16);
    eapol[30] = 0x88;
    eapol[31] = 0x8E;
    EXPECT_TRUE(Run(Group(), eapol));
}

}  // namespace

namespace {

// The sender's station entry is searched for once per frame and handed to the frame's later steps:
// never to another frame that reuses the record, nor to a step that asks in another port.
TEST_F(OlderDataStep, TheSenderEntryIsFoundOncePerFrameAndPort)
{
    // The access point's station entry as the station table inserts it; another port as the OS
    // creates it, with a table of its own.
    PMAC_TABLE_ENTRY sender = MacTableInsertEntry(adapter_.get(), port_, kAp0, TRUE);
    ASSERT_NE(sender, nullptr);
    const UCHAR index = sender->WlanIdx;
    PMP_PORT other = CreatePort(1, 2);
    ASSERT_NE(other, nullptr);
    auto parse = [&](uint8_t wlanIndex) {
        RxdFields f = Group();
        f.wlanIndex = wlanIndex;
        buffer_ = sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Older, f,
                                          Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 16));
        buffer_.resize(4096);
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        ASSERT_TRUE(HalRxdParse(adapter_.get(), &record_, DESC_GEN_OLDER));
    };
    record_ = RX_DMAQ_DESC{};
    parse(index);
    EXPECT_EQ(RecvSenderEntry(port_, &record_, index), sender);
    // Within the frame the entry found is kept: taken out of the table now, it is still the sender's.
    ASSERT_TRUE(MacTableDeleteAndResetEntry(adapter_.get(), port_, index, kAp0, 1));
    ASSERT_EQ(MlmeSyncMacTabMatchedWlanIdx(port_, index), nullptr);
    EXPECT_EQ(RecvSenderEntry(port_, &record_, index), sender);
    // Another port, or another index, is searched for in its own table.
    EXPECT_EQ(RecvSenderEntry(other, &record_, index), nullptr);
    // The next frame in the same record searches again: the sender's entry has gone.
    parse(index);
    EXPECT_EQ(RecvSenderEntry(port_, &record_, index), nullptr);
    // Back in the table, the next frame finds it.
    sender = MacTableInsertEntry(adapter_.get(), port_, kAp0, TRUE);
    ASSERT_NE(sender, nullptr);
    parse(sender->WlanIdx);
    EXPECT_EQ(RecvSenderEntry(port_, &record_, static_cast<UCHAR>(sender->WlanIdx + 1)), nullptr);
    EXPECT_EQ(RecvSenderEntry(port_, &record_, sender->WlanIdx), sender);
}

}  // namespace
