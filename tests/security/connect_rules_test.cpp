// Rules of a secured connection that the air shows, on both generations: an access point that
// refuses an association for now (status 30) and names its comeback time in time units is asked
// again no sooner than that time; in 6 GHz the station authenticates with SAE by hash-to-element
// only, and the access point takes nothing else; the block-ack action frames of a link with
// protected management frames go protected both ways. tshark reads the air.
#include <cstdlib>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "hal/common/hal_chip.h"
#include "support/chip_name.h"
#include "support/eventually.h"
#include "platform/ndiscommon/adapter.h"
#include "tshark.h"

namespace security {
namespace {

using kshim::host::ConnectionState;

class ConnectRules : public e2e::EndToEnd {
protected:
    // Second-generation chips report the 6 GHz band too.
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WMMCapable", 1);  // as an installation sets it up: QoS links, block ack
        if (!HalIsThirdGeneration(deviceId)) {
            Ram().Settings().capabilities.sixGhz = 1;
        }
    }

    // The OS connects to `ssid` with one authentication algorithm (7 RSNA-PSK, 9 WPA3-SAE), CCMP and
    // protected management frames, the air captured.
    Outcome Connect(const std::string& ssid, uint32_t algorithm, const char* passphrase, bool h2e = false)
    {
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {algorithm};
        c.unicastCiphers = {4};
        c.multicastCiphers = {4};
        c.mfpEnabled = true;
        c.passphrase = passphrase;
        c.saeHashToElement = h2e;
        return ScanAndConnect(ssid, c);
    }

    void Capture()
    {
        pcap_ = root_ + "/rules.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
    }

    // One line of tshark fields per frame of the capture that passes `filter`.
    std::vector<std::vector<std::string>> Frames(const std::string& filter, const std::string& fields) const
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : qzl_test::Tshark("-r " + pcap_ + " -Y '" + filter + "' -T fields " + fields)) {
            out.push_back(qzl_test::TsharkFields(line));
        }
        return out;
    }

    std::string pcap_;
};

// The access point refuses the first association for 300 time units (307.2 ms): the next association
// request leaves no sooner.
TEST_P(ConnectRules, AnAssociationRefusedForNowIsAskedAgainAfterTheComebackTimeInTimeUnits)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), R"(
[[ap]]
ssid = "Busy"
bssid = "02:00:00:05:24:31"
band = "5"
channel = 36
phy = ["ht", "vht"]
security = "wpa2-psk"
pmf = "required"
passphrase = "busy network"
assoc_status = [30, 0]
comeback_tu = 300
signal = -45
)"));
    ASSERT_NO_FATAL_FAILURE(Capture());
    const Outcome o = Connect("Busy", 7, "busy network");
    world_->StopCapture();
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    // The association requests and responses in order: subtype, status, time.
    const auto frames =
        Frames("wlan.fc.type_subtype <= 1", "-e wlan.fc.type_subtype -e wlan.fixed.status_code -e frame.time_epoch");
    ASSERT_GE(frames.size(), 4u);
    ASSERT_EQ(frames[1][0], "0x0001");
    ASSERT_EQ(std::strtoul(frames[1][1].c_str(), nullptr, 0), 30u);
    ASSERT_EQ(frames[2][0], "0x0000");
    const double refused = std::strtod(frames[1][2].c_str(), nullptr);
    const double again = std::strtod(frames[2][2].c_str(), nullptr);
    EXPECT_GE(again - refused, 0.3072) << "asked again " << (again - refused) * 1000 << " ms after the refusal";
    EXPECT_LT(again - refused, 0.5);
    EXPECT_EQ(std::strtoul(frames.back()[1].c_str(), nullptr, 0), 0u);
}

// A 6 GHz WPA3 network: the OS's hunting-and-pecking commit is never sent (the connection fails), its
// hash-to-element commit connects. An access point there answers no hunting-and-pecking commit.
TEST_P(ConnectRules, In6GhzSaeGoesByHashToElementOnly)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), R"(
[[ap]]
ssid = "Six"
bssid = "02:00:00:06:25:31"
band = "6"
channel = 37
phy = ["he"]
security = "wpa3-sae"
passphrase = "six network"
signal = -45
)"));
    ASSERT_NO_FATAL_FAILURE(Capture());
    Outcome o = Connect("Six", 9, "six network", false);
    EXPECT_TRUE(o.taskTaken) << o.stoppedAt;
    EXPECT_NE(wifi_->Connection().state, ConnectionState::Connected);
    o = Connect("Six", 9, "six network", true);
    world_->StopCapture();
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    // The station's SAE commits (authentication algorithm 3, sequence 1): status 126 only.
    const auto commits = Frames("wlan.fixed.auth.alg == 3 && wlan.fixed.auth_seq == 1 && wlan.da == 02:00:00:06:25:31",
                                "-e wlan.fixed.status_code");
    ASSERT_FALSE(commits.empty());
    for (const auto& c : commits) {
        EXPECT_EQ(std::strtoul(c[0].c_str(), nullptr, 0), 126u);
    }
}

// A link with protected management frames: once the keys are in place the block-ack action frames go
// protected both ways (the chip's ADDBA request for its QoS data and the access point's answer; the
// access point's ADDBA request for its echoes and the chip's answer), and an ADDBA request in the
// clear in the access point's name is not answered.
TEST_P(ConnectRules, BlockAckActionFramesOfAProtectedLinkGoProtectedBothWays)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), R"(
[[ap]]
ssid = "Guarded"
bssid = "02:00:00:05:24:32"
band = "5"
channel = 36
phy = ["ht", "vht"]
security = "wpa2-psk"
pmf = "required"
passphrase = "guarded network"
signal = -45
)"));
    sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x24, 0x32});
    ASSERT_NE(ap, nullptr);
    ap->SetEchoData(true);
    ASSERT_NO_FATAL_FAILURE(Capture());
    const Outcome o = Connect("Guarded", 7, "guarded network");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000));
    const MP_PORT* port = Adapter()->PortList[0];
    const kshim::host::MacAddress bssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x32};
    kshim::host::MacAddress own{};
    std::copy(port->MacAddress, port->MacAddress + 6, own.begin());
    ASSERT_EQ(wifi_->SendData({e2e::ToWiredHost(bssid, own, 1, 200), e2e::ToWiredHost(bssid, own, 2, 200)}), 2u);
    ASSERT_TRUE(wifi_->WaitReceivedData(2, 10000));
    (void)wifi_->TakeReceivedData();
    // Both agreements were made: each side took the other's protected request and answer.
    ASSERT_TRUE(qzl_test::Eventually([&] { return ap->GetRecord().addbaResponses >= 1; }, 2000));
    EXPECT_GE(firmware_->DataRadio().GetRecord().addbaAccepted, 1u);
    EXPECT_GE(firmware_->DataRadio().GetRecord().blockAckFrames, 1u);
    EXPECT_EQ(ap->GetRecord().unprotectedRobustDropped, 0u);
    EXPECT_EQ(firmware_->DataRadio().GetRecord().unprotectedRobustDropped, 0u);
    // An ADDBA request in the clear in the access point's name: dropped, not answered.
    const uint64_t answered = firmware_->DataRadio().GetRecord().blockAckFrames;
    const sim::air::Mac station = sim::air::MacAt(port->MacAddress);
    ap->SendAddba(station, 5, 100, 64, kshim::host::ClockNow() + 10000, true);
    ASSERT_TRUE(qzl_test::Eventually([&] { return firmware_->DataRadio().GetRecord().unprotectedRobustDropped == 1; }, 2000));
    EXPECT_EQ(firmware_->DataRadio().GetRecord().blockAckFrames, answered);
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The air, decrypted from the passphrase: the first agreement (the chip's, for its QoS frames of
    // the 4-way handshake) is made in the clear, before the keys; from the first protected block-ack
    // action frame on every one is protected (the access point's request and the chip's answer among
    // them) but the forged request.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap_ + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"guarded network:Guarded\"' "
        "-Y 'wlan.fixed.category_code == 3' -T fields -e wlan.sa -e wlan.fc.protected -e wlan.fixed.action_code");
    bool keyed = false;
    unsigned apRequests = 0;
    unsigned chipAnswers = 0;
    unsigned clearAfterKeys = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 3u) << line;
        const bool isProtected = f[1] == "1" || f[1] == "True";
        keyed = keyed || isProtected;
        if (keyed && !isProtected) {
            ++clearAfterKeys;
        } else if (isProtected && f[0] == "02:00:00:05:24:32" && f[2] == "0x00") {
            ++apRequests;
        } else if (isProtected && f[0] != "02:00:00:05:24:32" && f[2] == "0x01") {
            ++chipAnswers;
        }
    }
    EXPECT_GE(apRequests, 1u);
    EXPECT_GE(chipAnswers, 1u);
    EXPECT_EQ(clearAfterKeys, 1u) << "only the forged request";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ConnectRules, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace security
