// Data frames on the air of a world: the device's frames reach an access point that sends each one
// back, the echoes reach the OS in order, and the capture of the air decodes in tshark as QoS data
// frames between the station and its access point with nothing malformed.
#include <cstdio>
#include <sstream>

#include "Common/mlme/mlmeaction.h"
#include "datapath/traffic_support.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "support/tshark.h"
#include "support/chip_name.h"

namespace {

using namespace traffic;

class Air : public TrafficTest {};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

TEST_P(Air, EchoedFramesComeBackInOrderAndTsharkDecodesTheAir)
{
    const std::string pcap = ::testing::TempDir() + "datapath_air_" + std::to_string(GetParam()) + ".pcap";
    ASSERT_NO_FATAL_FAILURE(JoinWorld(true, pcap));
    ASSERT_NO_FATAL_FAILURE(OpenQueues(5));
    // The radio's counts include what the link-up sent and received.
    const sim::fw::DataAir::Record before = firmware_->DataRadio().GetRecord();
    constexpr uint32_t kFrames = 64;
    std::vector<host::TxFrame> frames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        host::TxFrame f = Frame(i, (i % 2 == 0 ? 1500 : 64) - 24);
        std::memcpy(&f.bytes[10], port_->MacAddress, 6);  // the OS writes the station's own address
        f.bytes[30] = 0x88;                                 // a local experimental ether type: the body
        f.bytes[31] = 0xB5;                                 // is no protocol tshark would check
        frames.push_back(f);
    }
    std::vector<host::TxReturned> back = Send(frames);
    ASSERT_EQ(back.size(), kFrames);
    const sim::air::AccessPoint::Record ap =
        world_->FindAccessPoint(sim::air::Mac{0x02, 0xA0, 0x00, 0x00, 0x00, 0x01})->GetRecord();
    EXPECT_EQ(ap.dataFrames, kFrames) << "every frame reached the access point";
    EXPECT_EQ(ap.dataEchoed, kFrames);
    // The echoes are on the air a little later, each behind the frames before it on the one channel:
    // they reach the frame ring at their time, the clock moving on a millisecond at a time.
    std::vector<uint32_t> expected(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        expected[i] = i;
    }
    std::vector<uint32_t> received;
    for (int ms = 0; ms < 50 && received.size() < kFrames; ++ms) {
        host::ClockAdvanceMs(1);
        Pump();
        std::vector<uint32_t> more = Received();
        received.insert(received.end(), more.begin(), more.end());
    }
    EXPECT_EQ(received, expected);
    const sim::fw::DataAir::Record radio = firmware_->DataRadio().GetRecord();
    EXPECT_EQ(radio.sent - before.sent, kFrames);
    EXPECT_EQ(radio.received - before.received, kFrames);
    EXPECT_EQ(radio.unknownPeer - before.unknownPeer, 0u);

    // An action frame the driver sends (the operating mode notification of a change to one stream)
    // goes through the command ring onto the air.
    const uint64_t management = firmware_->Data().ManagementSent();
    const unsigned bssUpdates = firmware_->Ram().Records().Bss(port_->BssIndex).value_or(sim::fw::BssRecord{}).updates;
    // The BSS information that follows waits until the command is sent: the rings are served meanwhile.
    BOOLEAN sent = FALSE;
    WhileServing([&] { sent = SendOperatingModeNotificaitonAction(Adapter(), port_, 1, 0); });
    ASSERT_TRUE(sent);
    // The new stream count reaches the firmware as the BSS information of the port's BSS.
    EXPECT_EQ(firmware_->Ram().Records().Bss(port_->BssIndex).value_or(sim::fw::BssRecord{}).updates, bssUpdates + 1);
    EXPECT_TRUE(qzl_test::Eventually([&] { return firmware_->Data().ManagementSent() > management; }));
    world_->StopCapture();

    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (scripts/lib.sh installs it)";
    }
    // One reading of the whole capture (a run of tshark costs more than a second of start-up): per
    // frame its faults, type and subtype, addresses and QoS TID, and an action frame's category.
    const std::vector<std::string> lines = Lines(qzl_test::RunCommand(
        "tshark -r '" + pcap + "' -T fields -e frame.number -e _ws.malformed -e _ws.expert.severity "
        "-e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.qos.tid -e wlan.sa -e wlan.da -e wlan.fixed.category_code "
        "-e wlan.vht.action 2>/dev/null"));
    std::vector<std::vector<std::string>> data;
    std::vector<std::vector<std::string>> action;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(10);
        // No frame is malformed or carries an expert note of error severity (0x00800000).
        EXPECT_EQ(f[1], "") << "malformed frame " << f[0];
        EXPECT_EQ(f[2].find("8388608"), std::string::npos) << "error-severity expert note in frame " << f[0];
        if (f[3] == "0x0028") {
            data.push_back(f);
        }
        if (f[8] == "21") {
            action.push_back(f);
        }
    }
    // Data both ways: To-DS from the station, From-DS back, QoS data with TID 5.
    ASSERT_EQ(data.size(), 2 * kFrames);
    size_t up = 0;
    size_t down = 0;
    for (const std::vector<std::string>& f : data) {
        if (f[4] == "0x01" && f[5] == "5") {
            ++up;
        } else if (f[4] == "0x02" && f[5] == "5") {
            ++down;
        }
        EXPECT_TRUE(f[6] == "02:b0:00:00:00:02" || f[7] == "02:b0:00:00:00:02") << f[6] << " " << f[7];  // the host behind the access point
    }
    EXPECT_EQ(up, kFrames);
    EXPECT_EQ(down, kFrames);
    ASSERT_EQ(action.size(), 1u) << "one VHT action frame on the air";
    EXPECT_EQ(action[0][7] + "\t" + action[0][9], "02:a0:00:00:00:01\t2") << "the operating mode notification to the access point";
    std::remove(pcap.c_str());
}

INSTANTIATE_TEST_SUITE_P(Generations, Air, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

}  // namespace
