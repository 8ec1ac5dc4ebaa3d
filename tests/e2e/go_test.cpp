// The Wi-Fi Direct group owner end to end on both generations: the OS makes port 1 a group owner and
// sends the start-AP task; the driver takes the channel, hands the BSS and its beacon template to the
// firmware, and the chip beacons on the group's channel with the P2P element, the HT elements and the
// group owner's rates (tshark reads them); the stop-AP task takes the group down and the firmware's
// records show it. (The group owner's channel switch needs a client and a station link on another
// channel: tests/twodev/channel_switch_test.cpp.)
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2ppacket.h"
#include "e2e_support.h"
#include "kshim/host/softap.h"
#include "support/eventually.h"
#include "support/os_records.h"
#include "support/tshark.h"

namespace {

constexpr uint16_t kGoPortId = 1;
constexpr uint16_t kDevicePortId = 2;
constexpr int64_t kTuUnits = 10240;  // 1024 us in clock units of 0.1 us
const char kSsid[] = "DIRECT-qz-group";

class GroupOwner : public e2e::EndToEnd {
protected:
    // The device started in an empty world with its Wi-Fi Direct device (port 2) and the group-owner
    // port (port 1) as the OS sets them up.
    void StartPorts()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "name = \"go\"\n"));
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, kDevicePortId), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->SetOperationMode(0x8, kDevicePortId), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(10000));
        ASSERT_EQ(os_.CreateAdapter(device_, kGoPortId, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->SetOperationMode(0x20, kGoPortId), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(10000));
        go_ = Adapter()->PortList[kGoPortId];
        ASSERT_NE(go_, nullptr);
        ASSERT_EQ(go_->PortType, WFD_GO);
        own_ = sim::air::MacAt(go_->MacAddress);
    }

    // The OS's start-AP task: the group's SSID, WPA2-PSK with CCMP, beacon period 100, DTIM 1, the
    // channel given (or, with a band id, the band); true when its completion came with status 0.
    bool StartGroup(uint8_t channel, uint32_t bandId = 0)
    {
        kshim::host::SoftApSettings settings;
        settings.portId = kGoPortId;
        settings.ssid.assign(kSsid, kSsid + sizeof(kSsid) - 1);
        settings.channel = bandId != 0 ? 0 : channel;
        settings.bandId = bandId;
        settings.passphrase = "group passphrase";  // WPA2-PSK with CCMP
        if (kshim::host::SendStartAp(*wifi_, settings) != STATUS_SUCCESS ||
            !wifi_->WaitTask(20000, kshim::host::kWdiTaskStartAp)) {
            return false;
        }
        const std::optional<NTSTATUS> status = wifi_->TaskStatus(kshim::host::kWdiTaskStartAp);
        return status && *status == STATUS_SUCCESS;
    }

    // The beacons the chip sent for the group owner's BSS.
    std::vector<sim::fw::SentBeacon> Beacons()
    {
        std::vector<sim::fw::SentBeacon> out;
        for (const sim::fw::SentBeacon& b : Ram().Beacons().Sent()) {
            if (b.bssIndex == go_->BssIndex) {
                out.push_back(b);
            }
        }
        return out;
    }
    bool WaitBeacons(size_t count)
    {
        return qzl_test::Eventually([&] { return Beacons().size() >= count; }, 10000);
    }

    PMP_PORT go_ = nullptr;
    sim::air::Mac own_{};
};

// The element of a beacon frame (from its 36th byte on), none when absent.
std::optional<sim::air::Element> ElementOf(const sim::air::Bytes& frame, uint8_t id)
{
    if (frame.size() <= 36) {
        return std::nullopt;
    }
    return sim::air::FindElement(frame.data() + 36, frame.size() - 36, id);
}

TEST_P(GroupOwner, TheStartBringsTheGroupUpAndItsBeaconsLeaveOnTime)
{
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    const bool started = StartGroup(6);
    E2E_REQUIRE(started, "the start-AP task completed with success", "MultiChannelDecision");
    EXPECT_EQ(go_->Go.GoStartState, 2u);
    EXPECT_EQ(go_->OpMode, 3u);
    EXPECT_EQ(go_->Channel.PrimaryChannel, 6);
    EXPECT_EQ(sim::air::MacAt(go_->Bssid), own_);

    // The firmware's records of the BSS: the BSSID, the channel, active, a beacon template.
    const std::optional<sim::fw::BssRecord> bss = Ram().Records().Bss(go_->BssIndex);
    ASSERT_TRUE(bss);
    EXPECT_EQ(sim::air::MacAt(bss->bssid.data()), own_);
    EXPECT_EQ(bss->primaryChannel, 6);
    EXPECT_TRUE(bss->active);
    EXPECT_EQ(bss->unified, HalIsThirdGeneration(GetParam()));
    ASSERT_EQ(bss->templates.count(1), 1u);
    EXPECT_EQ(bss->templates.at(1).capability & 0xFF, 0x11);  // ESS and privacy

    // The completion's firmware commands in order (second generation, legacy ids): the group owner's
    // EDCA parameters (0x1D), the BSS information (0x12), the removal of the BSS's station records
    // (0x14), the beacon template (0x18), the power-management notice of the new BSS (0x15), the
    // radio-link parameters (0x19); the third generation sends no such notice.
    if (!HalIsThirdGeneration(GetParam())) {
        const std::vector<uint8_t> order = {0x1D, 0x12, 0x14, 0x18, 0x15, 0x19};
        size_t next = 0;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            if (next < order.size() && c.cmdId == order[next]) {
                ++next;
            }
        }
        EXPECT_EQ(next, order.size()) << "the completion's commands stopped matching at step " << next;
    }

    // Beacons every 100 TU on channel 6 from the group owner's address.
    ASSERT_TRUE(WaitBeacons(4));
    const std::vector<sim::fw::SentBeacon> beacons = Beacons();
    for (size_t i = 1; i < beacons.size(); ++i) {
        EXPECT_EQ(beacons[i].time - beacons[i - 1].time, 100 * kTuUnits) << "beacon " << i;
    }
    const sim::air::Bytes& f = beacons.back().frame;
    EXPECT_EQ(beacons.back().channel.number, 6);
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(f[0], 0x80);
    EXPECT_EQ(sim::air::MacAt(f.data() + 10), own_);
    EXPECT_EQ(sim::air::MacAt(f.data() + 16), own_);
    auto ssid = ElementOf(f, 0);
    ASSERT_TRUE(ssid);
    EXPECT_EQ(std::string(ssid->body, ssid->body + ssid->length), kSsid);
    auto rates = ElementOf(f, 1);
    ASSERT_TRUE(rates);
    const sim::air::Bytes ofdm = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    EXPECT_EQ(sim::air::Bytes(rates->body, rates->body + rates->length), ofdm);
    auto ds = ElementOf(f, 3);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->body[0], 6);
    auto rsn = ElementOf(f, 48);
    ASSERT_TRUE(rsn);
    EXPECT_GE(rsn->length, 20);
}

// The channel of the start, row by row through the OS's tasks (each group stopped before the next):
// the channel given, the first 5 GHz channel of the domain for the 5 GHz band, channel 11 for the
// 2.4 GHz band. The beacons follow, with the VHT elements on 5 GHz.
TEST_P(GroupOwner, TheStartTakesTheChannelRowByRow)
{
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    struct Row {
        uint8_t channel;
        uint32_t bandId;
        uint8_t expected;
    };
    const Row rows[] = {{6, 0, 6}, {36, 0, 36}, {0, 2, 36}, {0, 1, 11}};
    for (const Row& r : rows) {
        const std::string what = "row " + std::to_string(r.channel) + "/" + std::to_string(r.bandId);
        Ram().Beacons().ClearSent();
        const bool started = StartGroup(r.channel, r.bandId);
        E2E_REQUIRE(started, "the start-AP task completed with success", "MultiChannelDecision");
        EXPECT_EQ(go_->Channel.PrimaryChannel, r.expected) << what;
        // The first template is built from scratch; the beacon carries its whole tail (the traffic
        // indication map on) once the rebuilt one is in.
        ASSERT_TRUE(qzl_test::Eventually(
            [&] {
                const std::vector<sim::fw::SentBeacon> b = Beacons();
                return !b.empty() && ElementOf(b.back().frame, 5).has_value();
            },
            10000))
            << what;
        const sim::fw::SentBeacon last = Beacons().back();
        EXPECT_EQ(last.channel.number, r.expected) << what;
        EXPECT_EQ(ElementOf(last.frame, 191).has_value(), r.expected > 14) << what;  // VHT Capabilities
        EXPECT_TRUE(ElementOf(last.frame, 45).has_value()) << what;                  // HT Capabilities
        // The HT Operation: the primary channel; on 5 GHz channel 36 the secondary channel above and any
        // width (the group owner's 40/80 MHz), on 2.4 GHz neither (20 MHz); no protection needed yet.
        auto htOp = ElementOf(last.frame, 61);
        ASSERT_TRUE(htOp) << what;
        ASSERT_EQ(htOp->length, 22) << what;
        EXPECT_EQ(htOp->body[0], r.expected) << what;
        EXPECT_EQ(htOp->body[1] & 0x07, r.expected > 14 ? 0x05 : 0x00) << what;
        EXPECT_EQ(htOp->body[2] & 0x03, 0) << what;
        ASSERT_EQ(wifi_->StopAp(kGoPortId), STATUS_SUCCESS) << what;
        ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskStopAp)) << what;
    }
}

// A start whose message carries no algorithm or cipher lists (the OS may leave them out) still
// brings the group up on its channel.
TEST_P(GroupOwner, AStartWithoutAlgorithmListsBringsTheGroupUp)
{
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    qzl_test::StartApRecord p(kSsid, 6);
    p.NoAlgorithms();
    ASSERT_EQ(wifi_->StartAp(p.Get(), kGoPortId), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(20000, kshim::host::kWdiTaskStartAp));
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskStartAp), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_TRUE(WaitBeacons(1));
    EXPECT_EQ(Beacons().back().channel.number, 6);
}

// The beacon as the air carried it, read by tshark, row by row (each group stopped before the next):
// the group's SSID on the row's frequency, period 100, ESS and privacy, the eight OFDM rates (6, 12 and
// 24 Mb/s basic), the TIM, the WMM parameters, WPA2 with CCMP, the P2P element with the group-owner bit
// of its group capability and the device's address; no malformed part, no expert note of error
// severity. The HT Operation is the body the group owner's HT settings give on that channel: on 2.4 GHz
// channel 6 20 MHz (no secondary channel, no other width), on 5 GHz channel 36 the secondary channel
// above and any width (the group's 40/80 MHz); no protection and no station without greenfield yet;
// the basic MCS set of the port's body (none); the HT Capabilities offer MCS 0-7.
TEST_P(GroupOwner, TsharkReadsTheGroupOwnersBeacon)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    struct Row {
        uint8_t channel;
        const char* frequency;
        unsigned long secondaryOffset;  // HT Operation: 1 secondary channel above
        unsigned long anyWidth;         // HT Operation: STA channel width "any"
    };
    const Row rows[] = {{6, "2437", 0, 0}, {36, "5180", 1, 1}};
    const MP_PORT* device = Adapter()->PortList[kDevicePortId];
    ASSERT_NE(device, nullptr);
    const std::string deviceAddress = sim::air::MacText(sim::air::MacAt(device->MacAddress));
    std::string ssidHex;
    for (const char* c = kSsid; *c != 0; ++c) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned>(static_cast<unsigned char>(*c)));
        ssidHex += two;
    }
    // Field texts differ between tshark versions: flags "True", "1" or "0x01", an SSID as text or as hex,
    // rates in decimal or hex.
    auto set = [](const std::string& v) { return v == "True" || v == "1" || v == "0x01"; };
    auto number = [](const std::string& v) { return v.empty() ? ~0ul : std::stoul(v, nullptr, 0); };
    for (const Row& r : rows) {
        const std::string what = "channel " + std::to_string(r.channel);
        const std::string pcap = ::testing::TempDir() + "go_beacon_" + std::to_string(GetParam()) + "_" +
                                 std::to_string(r.channel) + ".pcap";
        std::string error;
        Ram().Beacons().ClearSent();
        ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
        const bool started = StartGroup(r.channel);
        E2E_REQUIRE(started, "the start-AP task completed with success", "MultiChannelDecision");
        ASSERT_TRUE(WaitBeacons(3)) << what;
        ASSERT_TRUE(qzl_test::Settle());
        world_->StopCapture();
        const auto lines = qzl_test::Tshark(
            "-r " + pcap + " -Y \"wlan.sa==" + sim::air::MacText(own_) +
            " && wlan.fc.type_subtype==8\" -T fields -E occurrence=a -E aggregator=,"
            " -e radiotap.channel.freq -e wlan.ssid -e wlan.fixed.beacon -e wlan.fixed.capabilities.ess"
            " -e wlan.fixed.capabilities.privacy -e wlan.supported_rates -e wlan.tim.dtim_period"
            " -e wlan.rsn.pcs.type -e wifi_p2p.type -e wifi_p2p.p2p_capability.group_capability.group_owner"
            " -e wifi_p2p.device_id -e wlan.wfa.ie.type -e _ws.malformed -e _ws.expert.severity"
            " -e wlan.ht.capabilities -e wlan.ht.info.primarychannel -e wlan.ht.info.secchanoffset"
            " -e wlan.ht.info.chanwidth -e wlan.ht.info.ht_protection -e wlan.ht.info.greenfield"
            " -e wlan.ht.mcsset.rxbitmask.0to7");
        std::remove(pcap.c_str());
        ASSERT_FALSE(lines.empty()) << what;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = qzl_test::TsharkFields(line);
            ASSERT_EQ(f.size(), 21u) << line;
            EXPECT_EQ(f[0], r.frequency) << line;
            EXPECT_TRUE(f[1] == kSsid || f[1] == ssidHex) << line;
            EXPECT_EQ(f[2], "100") << line;
            EXPECT_TRUE(set(f[3])) << "ESS: " << line;
            EXPECT_TRUE(set(f[4])) << "privacy: " << line;
            EXPECT_TRUE(f[5] == "140,18,152,36,176,72,96,108" || f[5] == "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c")
                << line;
            // The first template (from scratch) has no traffic indication map yet; the rebuilt one has.
            EXPECT_TRUE(f[6] == "1" || (f[6].empty() && line != lines.back())) << line;
            EXPECT_EQ(f[7], "4") << "CCMP: " << line;
            EXPECT_EQ(f[8], "2,3") << "the P2P element: Capability and Device ID: " << line;
            EXPECT_TRUE(set(f[9])) << "P2P Group Owner: " << line;
            EXPECT_EQ(f[10], deviceAddress) << line;
            EXPECT_NE(f[11].find("2"), std::string::npos) << "the WMM parameter element: " << line;
            EXPECT_EQ(f[12], "") << "malformed: " << line;
            if (line == lines.back()) {
                EXPECT_FALSE(f[14].empty()) << "HT capabilities: " << line;
                EXPECT_EQ(number(f[15]), r.channel) << "HT operation's primary channel: " << line;
                const UCHAR* op = go_->P2pHtOperation;
                EXPECT_EQ(number(f[16]), op[1] & 0x03u) << "secondary channel offset: " << line;
                EXPECT_EQ(number(f[16]), r.secondaryOffset) << line;
                EXPECT_EQ(number(f[17]) != 0, (op[1] & 0x04) != 0) << "channel width: " << line;
                EXPECT_EQ(number(f[17]), r.anyWidth) << line;
                EXPECT_EQ(number(f[18]), 0u) << "HT protection: " << line;
                EXPECT_EQ(number(f[19]), 0u) << "non-greenfield stations: " << line;
                std::stringstream masks(f[20]);
                std::string capMask;
                std::string basicMask;
                std::getline(masks, capMask, ',');
                std::getline(masks, basicMask, ',');
                EXPECT_EQ(number(capMask), 0xFFu) << "MCS 0-7 offered: " << line;
                EXPECT_EQ(number(basicMask), static_cast<unsigned long>(op[6])) << "basic MCS set: " << line;
                EXPECT_EQ(number(basicMask), 0u) << line;
            }
            std::stringstream severities(f[13]);
            for (std::string one; std::getline(severities, one, ',');) {
                EXPECT_LT(std::stoul(one, nullptr, 0), 0x800000u) << "expert note of severity " << one;
            }
        }
        ASSERT_EQ(wifi_->StopAp(kGoPortId), STATUS_SUCCESS) << what;
        ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskStopAp)) << what;
    }
}

// A Wi-Fi Direct device searching on the group's channel gets the group owner's probe response.
TEST_P(GroupOwner, ASearchingPeerGetsTheGroupOwnersProbeResponse)
{
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    const bool started = StartGroup(6);
    E2E_REQUIRE(started, "the start-AP task completed with success", "MultiChannelDecision");
    sim::air::P2pDeviceConfig c;
    c.name = "peer-phone";
    c.address = {0x02, 0x99, 0x88, 0x77, 0x66, 0x02};
    c.listenChannel = 6;
    c.searchIntervalMs = 100;
    c.searchStartMs = static_cast<uint32_t>((kshim::host::ClockNow() - world_->Epoch()) / sim::air::kUnitsPerMs + 100);
    std::string error;
    sim::air::P2pDevice* peer = world_->AddP2pDevice(c, &error);
    ASSERT_NE(peer, nullptr) << error;
    const bool answered = qzl_test::Eventually(
        [&] {
            for (const sim::air::Bytes& f : peer->Record().probeResponsesHeard) {
                if (f.size() >= 36 && sim::air::MacAt(f.data() + 16) == own_) {
                    return true;
                }
            }
            return false;
        },
        2000);
    ASSERT_TRUE(answered) << "the group owner answered the peer's probe request";
    // The beacon of the rebuilt template (the first, from scratch, has no tail yet).
    ASSERT_TRUE(qzl_test::Eventually(
        [&] {
            const std::vector<sim::fw::SentBeacon> b = Beacons();
            return !b.empty() && ElementOf(b.back().frame, 61).has_value();
        },
        10000));
    const std::vector<sim::fw::SentBeacon> beacons = Beacons();
    auto beaconHtOp = ElementOf(beacons.back().frame, 61);
    ASSERT_TRUE(beaconHtOp);
    for (const sim::air::Bytes& f : peer->Record().probeResponsesHeard) {
        if (sim::air::MacAt(f.data() + 16) != own_) {
            continue;
        }
        EXPECT_EQ(f[34] & 0x01, 0x01);  // ESS
        auto ssid = ElementOf(f, 0);
        ASSERT_TRUE(ssid);
        EXPECT_EQ(std::string(ssid->body, ssid->body + ssid->length), kSsid);
        // The group's HT Operation, as its beacons announce it.
        auto htOp = ElementOf(f, 61);
        ASSERT_TRUE(htOp);
        EXPECT_EQ(sim::air::Bytes(htOp->body, htOp->body + htOp->length),
                  sim::air::Bytes(beaconHtOp->body, beaconHtOp->body + beaconHtOp->length));
    }
    // A device searching for another SSID gets no answer from the group owner.
    c.name = "other-phone";
    c.address = {0x02, 0x99, 0x88, 0x77, 0x66, 0x03};
    c.searchSsid = "other";
    c.searchStartMs = static_cast<uint32_t>((kshim::host::ClockNow() - world_->Epoch()) / sim::air::kUnitsPerMs + 100);
    const size_t answeredBefore = peer->Record().probeResponsesHeard.size();
    sim::air::P2pDevice* other = world_->AddP2pDevice(c, &error);
    ASSERT_NE(other, nullptr) << error;
    // Both search at the same pace: three more answers to the first are three searches of the other.
    ASSERT_TRUE(qzl_test::Eventually([&] { return peer->Record().probeResponsesHeard.size() >= answeredBefore + 4; },
                                     3000));
    for (const sim::air::Bytes& f : other->Record().probeResponsesHeard) {
        EXPECT_NE(sim::air::MacAt(f.data() + 16), own_) << "the group owner answered a search for another SSID";
    }
}

// The stop-AP task completes at once; the firmware's records show the BSS deactivated and its
// station records removed, and the chip stops beaconing.
TEST_P(GroupOwner, TheStopTakesTheGroupDown)
{
    ASSERT_NO_FATAL_FAILURE(StartPorts());
    const bool started = StartGroup(6);
    E2E_REQUIRE(started, "the start-AP task completed with success", "MultiChannelDecision");
    ASSERT_TRUE(WaitBeacons(2));
    const UCHAR bssIndex = go_->BssIndex;
    Ram().Records().Clear();
    ASSERT_EQ(wifi_->StopAp(kGoPortId), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskStopAp));
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskStopAp), std::optional<NTSTATUS>(STATUS_SUCCESS));
    EXPECT_EQ(go_->Go.GoStartState, 1u);
    EXPECT_EQ(go_->OpMode, 1u);
    bool removedAll = false;
    std::string seen;
    for (const sim::fw::BssRecords::Removal& r : Ram().Records().Removals()) {
        removedAll |= r.all && r.bssIndex == bssIndex;
        seen += " {" + std::to_string(r.all) + "," + std::to_string(r.wlanIndex) + "," + std::to_string(r.bssIndex) + "}";
    }
    EXPECT_TRUE(removedAll) << "removals:" << seen;
    const std::optional<sim::fw::BssRecord> bss = Ram().Records().Bss(bssIndex);
    ASSERT_TRUE(bss);
    EXPECT_FALSE(bss->active);
    // The chip beacons no more for the BSS.
    for (const sim::fw::BssRecord& b : Ram().Records().Beaconing()) {
        EXPECT_NE(b.bssIndex, bssIndex);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, GroupOwner, ::testing::Values(0x3502, 0x3602), e2e::ChipName);

}  // namespace
