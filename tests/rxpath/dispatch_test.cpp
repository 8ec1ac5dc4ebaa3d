// Received frames through the per-chip dispatch on a started simulated chip: frames the dispatch
// drops, the port it picks by address, band and channel from the channel byte, the signal values
// from the receive vector, the access-point and station hand-off, and every record back home.
#include <gtest/gtest.h>

#include "frames.h"
#include "Common/cnm.h"
#include "hal/chips/qz3501.h"
#include "kshim/host/os.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/wificxmain.h"
#include "platform/wdi/wditask.h"
#include "rxpath_support.h"
#include "support/os_records.h"
#include "support/chip_name.h"

namespace {

using hiftest::CountTraces;
using rxtest::RxDevice;
using sim::chip::BuildRxFrame;
using sim::chip::RxdFields;
using sim::chip::RxRole;

using rxtest::kAp0;
using rxtest::kAp1;
using rxtest::kOwn0;

std::vector<uint8_t> Frame(uint8_t fc0, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3)
{
    return rxtest::Frame(fc0, 0, a1, a2, a3);
}

class Dispatch : public RxDevice, public ::testing::WithParamInterface<USHORT> {
protected:
    void SetUp() override
    {
        RxDevice::SetUp();
        ConfigureOs();
        OpenStation(GetParam());
        // The OS's station adapter with its receive queue, and its connection to the open network
        // (open system, no cipher) before port 0's association.
        ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
        ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 1, 0, 0, "lab"));
        // Port 1 a second station as the OS creates it, with the address its creation derives from
        // the device's; each station associated with its own access point (port 1 first: a link up
        // of another port takes its access point's address only while port 0 is not linked).
        (void)QZCxCreatePort(adapter_, 1, QZCX_PORT_FLAGS_WFD_DEVICE);
        port1_ = adapter_->PortList[1];
        ASSERT_NE(port1_, nullptr);
        ASSERT_EQ(port1_->Active, 1);
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port1_, NdisWdiGetOpModeValue(adapter_, 2)), STATUS_SUCCESS);
        ASSERT_EQ(port1_->PortType, static_cast<ULONG>(EXTSTA));
        std::memcpy(own1_, port1_->MacAddress, 6);
        ASSERT_NE(std::memcmp(own1_, kOwn0, 6), 0);
        Link();
        qzl_test::Associate(adapter_, port1_, kAp1);
        ASSERT_EQ(std::memcmp(port1_->Bssid, kAp1, 6), 0);
        frames0_ = RxDmaqGetFreeCount(adapter_, 0);
        kshim::host::TraceClear();
    }
    void TearDown() override
    {
        EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 0), frames0_) << "every received record goes back to its pool";
        if (port1_ != nullptr) {
            NdisCommonFreeAllThreads(adapter_);  // the ports' send threads end first, as the teardown does
            N6TermPort(port1_);
            N6FreePort(port1_);
        }
        RxDevice::TearDown();
    }
    void Receive(const RxdFields& fields, const std::vector<uint8_t>& frame)
    {
        Deliver(RxRole::Frames, 0, BuildRxFrame(generation_, fields, frame));
    }
    std::string StationPath() const { return GetParam() == 0x3502 ? "Qz3501RecvProcessPacket" : "Arvel3xRecvProcessPacket"; }
    // The OS the device is added under (its WDI version), before the device is added.
    virtual void ConfigureOs() {}

    PMP_PORT port1_ = nullptr;
    UCHAR own1_[6] = {};
    ULONG frames0_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Generations, Dispatch, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

TEST_P(Dispatch, AFrameToAnAllZeroAddressOrShorterThanAHeaderIsDropped)
{
    const UCHAR zero[6] = {};
    RxdFields f;
    f.bssIndex = 0;
    f.wlanIndex = FirmwarePeerIndex(0);
    // Port 0's access point's data to port 0 reaches the OS; the same to an all-zero address does not.
    Receive(f, Frame(0x08, kOwn0, kAp0, kAp0));
    EXPECT_EQ(OsFrames().size(), 1u);
    Receive(f, Frame(0x08, zero, kAp0, kAp0));
    EXPECT_EQ(OsFrames().size(), 0u);
    std::vector<uint8_t> ack = Frame(0xD4, kOwn0, kAp0, kAp0);
    ack.resize(10);
    Receive(RxdFields{}, ack);
    // The trace is the only outcome: a frame shorter than a header is returned before any step sees it.
    EXPECT_EQ(CountTraces("received frame of 10 bytes"), 1u);
    EXPECT_EQ(CountTraces(StationPath() + ": "), 1u);  // only the first frame reached the step (as above)
}

TEST_P(Dispatch, ThePortIsChosenByAddressAndItsSignalFollowsItsBss)
{
    RxdFields f;
    f.channel = 36;
    f.rxVector = std::array<uint32_t, 3>{0x1234, 0x0000FA64u /* RCPI 100, 250 */, 0x55};
    // Unicast data to port 1's own address from port 1's access point.
    Receive(f, Frame(0x08, own1_, kAp1, kAp1));
    // The trace names the processing path the frame took (the port's signal below shows the port).
    EXPECT_EQ(CountTraces(StationPath() + ": frame of 32 bytes"), 1u);
    EXPECT_EQ(port1_->RxRcpi[0], 100);
    EXPECT_EQ(port1_->RxRcpi[1], 250);
    EXPECT_EQ(port0_->RxRcpi[0], 0);
    EXPECT_EQ(adapter_->RssiSamples[0][0], -60);
    EXPECT_EQ(adapter_->RssiSamples[0][1], 0);  // RCPI 221 and above: 0 dBm
    EXPECT_EQ(port1_->RxVectorStore[3], 0x0000FA64u);
    EXPECT_EQ(port1_->RxVectorStore[12], 0x1234u);  // a unicast data frame keeps its rate word
    EXPECT_EQ(adapter_->LastRxBand, 2u);
    EXPECT_EQ(adapter_->LastRxChannel, 36);

    // A beacon of a foreign BSS to broadcast goes to port 0 (the default) and leaves its signal alone.
    const UCHAR* broadcast = rxtest::kBroadcast;
    const UCHAR* other = rxtest::kOther;
    const ULONG rateWord = port0_->RxVectorStore[12];
    Receive(f, Frame(0x80, broadcast, other, other));
    EXPECT_EQ(port0_->RxRcpi[0], 0);
    // The second generation keeps every frame's RCPI word, the third only that of unicast data.
    EXPECT_EQ(port0_->RxVectorStore[3], GetParam() == 0x3502 ? 0x0000FA64u : 0u);
    EXPECT_EQ(port0_->RxVectorStore[13], GetParam() == 0x3502 ? 0u : 0x55u);
    EXPECT_EQ(port0_->RxVectorStore[12], rateWord) << "a beacon leaves the rate word alone";
    // A group frame whose address 3 is port 1's BSSID goes to port 1.
    f.rxVector = std::array<uint32_t, 3>{0x1234, 0x00001E1Eu /* RCPI 30, 30 */, 0x55};
    Receive(f, Frame(0x08, broadcast, other, kAp1));
    EXPECT_EQ(port1_->RxRcpi[0], 100);  // address 2 is not its BSSID: no signal update
    EXPECT_EQ(CountTraces(StationPath() + ": "), 3u);  // the path's line, once a frame (as above)
}

// Which frames give a signal sample, as the control tool's signal request reads the samples back
// (the strongest of each chain, averaging off by default): data and beacons whose address 2 is the
// port's BSSID, and association requests and responses from anyone; not another network's beacon nor
// the port's access point's probe response or Block Ack Request. Each frame is stronger than the one
// before it, chain 1 five dB below chain 0.
TEST_P(Dispatch, SignalSamplesComeFromTheBssesDataAndBeaconsAndFromAssociationFrames)
{
    ASSERT_EQ(adapter_->RegistryBlock.EnableGetRssiAvg, 0u);
    std::vector<uint8_t> bar = rxtest::Frame(0x84, 0, kOwn0, kAp0, kAp0);
    bar.resize(20);  // control, duration, two addresses, BAR control and starting sequence
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        bool sampled;
    } rows[] = {
        {"data of the BSS", Frame(0x08, kOwn0, kAp0, kAp0), true},
        {"beacon of the BSS", Frame(0x80, rxtest::kBroadcast, kAp0, kAp0), true},
        {"beacon of another network", Frame(0x80, rxtest::kBroadcast, rxtest::kOther, rxtest::kOther), false},
        {"probe response of the BSS", Frame(0x50, kOwn0, kAp0, kAp0), false},
        {"Block Ack Request of the BSS", bar, false},
        {"data from another address", Frame(0x08, kOwn0, rxtest::kOther, kAp0), false},
        {"association request from another address", Frame(0x00, kOwn0, rxtest::kOther, rxtest::kOther), true},
        {"association response from another address", Frame(0x10, kOwn0, rxtest::kOther, rxtest::kOther), true},
    };
    LONG expected[2] = {0, 0};
    LONG rssi = -90;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        rssi += 3;
        RxdFields f;
        const uint32_t rcpi0 = static_cast<uint32_t>((rssi + 110) * 2);
        f.rxVector = std::array<uint32_t, 3>{0, rcpi0 | (rcpi0 - 10) << 8, 0};
        Receive(f, r.frame);
        if (r.sampled) {
            expected[0] = rssi;
            expected[1] = rssi - 5;
        }
        LONG answer[2] = {1, 1};
        ULONG written = 0, needed = 0;
        ASSERT_EQ(FuncGetRssi(adapter_, nullptr, reinterpret_cast<PUCHAR>(answer), sizeof(answer), &written, &needed),
                  STATUS_SUCCESS);
        EXPECT_EQ(written, 8u);
        EXPECT_EQ(answer[0], expected[0]);
        EXPECT_EQ(answer[1], expected[1]);
    }
}

// Frames served in one pass of the frame ring, to two ports in turn: each goes to the port its
// addresses name, also when the frame before it named another.
TEST_P(Dispatch, FramesOfOnePassGoToThePortsTheirAddressesName)
{
    const struct {
        const UCHAR* own;
        const UCHAR* ap;
        uint8_t rcpi;
    } frames[] = {{kOwn0, kAp0, 10}, {own1_, kAp1, 20}, {kOwn0, kAp0, 30}, {kOwn0, kAp0, 40}, {own1_, kAp1, 50}};
    const uint8_t apIndex = FirmwarePeerIndex(0);
    for (const auto& f : frames) {
        RxdFields fields;
        fields.rxVector = std::array<uint32_t, 3>{0x0B, f.rcpi, 0};
        if (f.own == kOwn0) {
            fields.bssIndex = 0;
            fields.wlanIndex = apIndex;
        }
        const std::vector<uint8_t> buffer = BuildRxFrame(generation_, fields, Frame(0x08, f.own, f.ap, f.ap));
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(RxRole::Frames), buffer.data(), buffer.size()),
                  sim::chip::RxResult::Ok);
    }
    (void)N6PciGetRxDonePkt(hif_, 0);  // one pass serves the five frames
    EXPECT_EQ(port0_->RxRcpi[0], 40);
    EXPECT_EQ(port1_->RxRcpi[0], 50);
    // Port 0's three reach the OS of its station adapter (port 1 has none).
    EXPECT_EQ(OsFrames().size(), 3u);
}

// A station index of 1 to 19 names the port that owns the entry before the addresses do: an
// association response to port 1's addresses that carries port 0's access-point index is port 0's.
TEST_P(Dispatch, TheStationIndexNamesThePortBeforeTheAddresses)
{
    const uint8_t apIndex = FirmwarePeerIndex(0);
    ASSERT_GE(apIndex, 1);
    ASSERT_LT(apIndex, 20);
    RxdFields fields;
    fields.rxVector = std::array<uint32_t, 3>{0x0B, 77, 0};
    fields.wlanIndex = apIndex;
    Receive(fields, Frame(0x10, own1_, kAp1, kAp1));
    EXPECT_EQ(port0_->RxRcpi[0], 77);
    EXPECT_NE(port1_->RxRcpi[0], 77);
}

TEST_P(Dispatch, BandAndChannelComeFromTheChannelByte)
{
    struct Case {
        UCHAR byte;
        ULONG band;
        UCHAR channel;
    } cases[] = {{1, 1, 1}, {14, 1, 14}, {15, 2, 15}, {180, 2, 180}, {181, 3, 1}, {182, 3, 5}, {233, 3, 209}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel byte " << static_cast<int>(c.byte));
        RxdFields f;
        f.channel = c.byte;
        Receive(f, Frame(0x08, kOwn0, kAp0, kAp0));
        EXPECT_EQ(adapter_->LastRxBand, c.band);
        EXPECT_EQ(adapter_->LastRxChannel, c.channel);
    }
}

// A group owner the OS started takes the access-point path: port 1 made the group owner by the OS's
// operation-mode change (code 16), then the OS's start-AP task on it, whose commands the firmware
// takes (operation mode 3).
TEST_P(Dispatch, AStartedGroupOwnerTakesTheAccessPointPath)
{
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port1_, NdisWdiGetOpModeValue(adapter_, 16)), STATUS_SUCCESS);
    ASSERT_EQ(port1_->PortType, static_cast<ULONG>(WFD_GO));
    qzl_test::StartApRecord p("DIRECT-rx", 6);
    kshim::host::WdiRequest r = kshim::host::NewWdiRequest(kshim::host::kWdiTaskStartAp, kshim::host::WdiMessage(1, 1), 64);
    ASSERT_EQ(WdiTaskStartAp(adapter_, kshim::host::WdiRequestHandle(r), &p.Get()), STATUS_SUCCESS);
    ASSERT_TRUE(r.Completed());
    ASSERT_EQ(port1_->OpMode, 3u);
    // The access-point path counts every frame it is handed (and refuses this one: it is not to the
    // distribution system).
    const ULONG64 before = adapter_->Ap.RxFrames;
    Receive(RxdFields{}, Frame(0x08, own1_, kAp1, kAp1));
    EXPECT_EQ(adapter_->Ap.RxFrames, before + 1);
}

// The device added under an OS of WDI version 0x60027: an OS up to that version has a value for the
// soft access point's operation mode (code 1), which the current one (0x60030) has not.
class DispatchOnOlderOs : public Dispatch {
protected:
    void ConfigureOs() override { kshim::host::SetOsWdiVersion(0x00060027); }
    void TearDown() override
    {
        Dispatch::TearDown();
        kshim::host::SetOsWdiVersion(0x00060030);  // the simulated OS's own version
    }
};

INSTANTIATE_TEST_SUITE_P(Generations, DispatchOnOlderOs, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

// A soft access point takes the access-point path: port 1 made one by the OS's operation-mode change
// (operation mode 2).
TEST_P(DispatchOnOlderOs, ASoftAccessPointTakesTheAccessPointPath)
{
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port1_, NdisWdiGetOpModeValue(adapter_, 1)), STATUS_SUCCESS);
    ASSERT_EQ(port1_->PortType, static_cast<ULONG>(EXTAP));
    ASSERT_EQ(port1_->OpMode, 2u);
    const ULONG64 before = adapter_->Ap.RxFrames;
    Receive(RxdFields{}, Frame(0x08, own1_, kAp1, kAp1));
    EXPECT_EQ(adapter_->Ap.RxFrames, before + 1);
}

TEST_P(Dispatch, ASignalWhileScanningLeavesThePortAlone)
{
    RxdFields f;
    f.rxVector = std::array<uint32_t, 3>{0, 0x00006464u, 0};
    AdapterSetFlag(adapter_, ADAPTER_FLAG_SCANNING, "test");
    Receive(f, Frame(0x08, kOwn0, kAp0, kAp0));
    EXPECT_EQ(port0_->RxRcpi[0], 0);
    AdapterClearFlag(adapter_, ADAPTER_FLAG_SCANNING, "test");
    // An association response from any address updates it.
    Receive(f, Frame(0x10, kOwn0, rxtest::kOther, rxtest::kOther));
    EXPECT_EQ(port0_->RxRcpi[0], 0x64);
}

TEST_P(Dispatch, ADescriptorThatClaimsMoreThanWasWrittenIsDropped)
{
    RxdFields f;
    f.packetNumber = std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0};
    std::vector<uint8_t> buffer = BuildRxFrame(generation_, f, Frame(0x08, kOwn0, kAp0, kAp0));
    // The byte count is below descriptor, group and header: the parser refuses it.
    buffer[0] = 30;
    buffer[1] = 0;
    Deliver(RxRole::Frames, 0, buffer);
    // The trace is the only outcome besides the record's return (checked at the fixture's end).
    EXPECT_EQ(CountTraces("received frame: descriptor not parsed"), 1u);
}

TEST_P(Dispatch, SoftwareDefinedPacketsOfUnknownSubTypeAreReturned)
{
    // The fixture's firmware runs its RAM code: the events come in its dialect.
    std::vector<uint8_t> packet(16, 0);
    const uint32_t w0 = sim::chip::RxWord0(generation_, 16, sim::chip::kRxTypeSwDefined) | (0x0002u << 16);
    std::memcpy(packet.data(), &w0, 4);
    const ULONG events = RxDmaqGetFreeCount(adapter_, 1);
    Deliver(RxRole::Events, 1, packet);
    // The trace is the only outcome besides the record's return to its pool.
    EXPECT_EQ(CountTraces("software-defined packet of sub-type 0x3802 dropped"), 1u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 1), events);
}

// A software-defined packet of sub-type 0x3801 (packet type 7 with bit 16 of word 0) is a received
// frame in that form: it comes up the event ring and reaches the OS as the same frame of packet type 2
// does; sub-type 0x3800 would make it an event.
TEST_P(Dispatch, ASoftwareDefinedFramePacketReachesTheOs)
{
    RxdFields f;
    f.bssIndex = 0;
    f.wlanIndex = FirmwarePeerIndex(0);
    const std::vector<uint8_t> frame = Frame(0x08, kOwn0, kAp0, kAp0);
    std::vector<uint8_t> packet = BuildRxFrame(generation_, f, frame);
    uint32_t w0 = 0;
    std::memcpy(&w0, packet.data(), 4);
    w0 = sim::chip::RxWord0(generation_, w0 & 0xFFFFu, sim::chip::kRxTypeSwDefined) | (0x0001u << 16);
    std::memcpy(packet.data(), &w0, 4);
    const ULONG events = RxDmaqGetFreeCount(adapter_, 1);
    Deliver(RxRole::Events, 1, packet);
    const std::vector<std::vector<uint8_t>> os = OsFrames();
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0].size(), frame.size());
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 1), events);
}

class DispatchSecond : public RxDevice {};

TEST_F(DispatchSecond, AnEventOnTheFrameRingIsDropped)
{
    Open(0x3502);
    std::vector<uint8_t> packet(16, 0);
    const uint32_t w0 = sim::chip::RxWord0(generation_, 16, sim::chip::kRxTypeSwDefined);
    std::memcpy(packet.data(), &w0, 4);
    kshim::host::TraceClear();
    Deliver(RxRole::Frames, 0, packet);
    // The trace is the only outcome: the packet is returned without being handled.
    EXPECT_EQ(CountTraces("packet type 7 on the frame ring"), 1u);
}

// The third generation's receive-rate indicator, for frames served in one pass of the frame ring:
// every frame counts its rate kind (1 OFDM, 2 HT) and the highest rate / 5 is kept with its RCPI
// bytes, while frames that bring the same rate report as the one before them take its decode.
class RateIndicator : public RxDevice {};

TEST_F(RateIndicator, EveryFrameOfAPassCountsAndTheHighestRateIsKept)
{
    OpenStation(0x3602);
    // The OS's station adapter: its creation binds port 0 to BSS 0 and activates it in the firmware.
    ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
    Link();
    ASSERT_EQ(adapter_->RegistryBlock.fgPerfIndicatorEn, 1u);  // the configuration's default
    ASSERT_EQ(port0_->BssIndex, 0);
    ASSERT_TRUE(FirmwareBssActive(0));
    // Rate word: MCS in bits 0-6; third field: bandwidth bits 0-2, guard interval 3-4, mode 11-14.
    const struct {
        uint32_t rate;
        uint32_t third;
        uint8_t rcpi;
    } frames[] = {
        {0x0B, 1u << 11, 100},  // OFDM 6 Mb/s
        {0x0B, 1u << 11, 101},  // the same report again
        {0x0C, 1u << 11, 102},  // OFDM 54 Mb/s
        {0x07, 2u << 11, 103},  // HT MCS 7, 20 MHz, long guard interval: 65 Mb/s
        {0x07, 2u << 11, 105},  // the same rate again: no higher, its RCPI is not kept
        {0x0B, 1u << 11, 104},  // OFDM 6 Mb/s after the others
    };
    const size_t records = RxDmaqGetFreeCount(adapter_, 0);
    for (const auto& f : frames) {
        RxdFields fields;
        fields.rxVector = std::array<uint32_t, 3>{f.rate, f.rcpi, f.third};
        const std::vector<uint8_t> buffer =
            BuildRxFrame(generation_, fields, rxtest::Frame(0x08, 0x02, kOwn0, kAp0, kAp0));
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(RxRole::Frames), buffer.data(), buffer.size()),
                  sim::chip::RxResult::Ok);
    }
    (void)N6PciGetRxDonePkt(hif_, 0);  // one pass serves the six frames
    const RX_PERF_INDICATOR& perf = adapter_->RxPerfIndicator;
    EXPECT_EQ(perf.Rows[0].KindCount[0], 4);  // OFDM
    EXPECT_EQ(perf.Rows[0].KindCount[1], 2);  // HT
    EXPECT_EQ(perf.HighRate[0], 130);         // 65 Mb/s in units of 100 kb/s, / 5
    EXPECT_EQ(perf.Rows[0].Rcpi[0], 103);     // the RCPI that came with it first
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 0), records) << "every received record goes back to its pool";
}

// A kind's counter is one byte that stops at 255, however many frames of that kind come.
TEST_F(RateIndicator, AKindCountStopsAt255)
{
    OpenStation(0x3602);
    ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
    Link();
    RxdFields fields;
    fields.rxVector = std::array<uint32_t, 3>{0x0B, 100, 1u << 11};  // OFDM 6 Mb/s
    const std::vector<uint8_t> buffer = BuildRxFrame(generation_, fields, rxtest::Frame(0x08, 0x02, kOwn0, kAp0, kAp0));
    for (int pass = 0; pass < 5; ++pass) {
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(RxRole::Frames), buffer.data(), buffer.size()),
                      sim::chip::RxResult::Ok);
        }
        (void)N6PciGetRxDonePkt(hif_, 0);
    }
    EXPECT_EQ(adapter_->RxPerfIndicator.Rows[0].KindCount[0], 255);  // 300 frames
}

// The second and third generation read the packet type from the top five bits of descriptor word 0,
// whatever the byte count and flags below them say.
TEST(RxPacketType, TheTopFiveBitsOfWordZero)
{
    const struct {
        ULONG word0;
        UCHAR type;
    } rows[] = {
        {0x10000000u | 0x0123u, 2},  // a received frame
        {0x30000000u, 6},            // transmit done
        {0x38000000u | 0xFFFFu, 7},  // a software-defined packet
        {0x07FFFFFFu, 0},
        {0xF8000000u, 31},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qz3501GetRxPktType(r.word0), r.type) << std::hex << r.word0;
    }
}

}  // namespace
