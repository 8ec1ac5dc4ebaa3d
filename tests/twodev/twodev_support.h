// Several of our devices on one air, each a simulated chip of its own run by the real driver, with
// the OS's Wi-Fi service above each: the world file names the devices ([[device]]), each joins the
// air with its signal, and everything they do goes through the OS's requests and the air. One driver
// is loaded for all of them (one process), each device with its own adapter. Time runs on the
// automatic clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "air/ap_rsn_cipher.h"
#include "air/our_devices.h"
#include "air/pcap.h"
#include "air/world.h"
#include "bringup/bringup_support.h"
#include "air/traffic.h"
#include "kshim/host/poll_round.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi_service.h"
#include "kshim/host/wpa_crypto.h"
#include "support/sku_file.h"

namespace twodev {

// The two chips of a run: the first device's and the second's.
using ChipPair = std::pair<uint16_t, uint16_t>;

inline std::string PairName(const ::testing::TestParamInfo<ChipPair>& info)
{
    char name[16];
    std::snprintf(name, sizeof(name), "%04X_%04X", static_cast<unsigned>(info.param.first),
                  static_cast<unsigned>(info.param.second));
    return name;
}

// What an OS service did, one line a step, for a failure's message.
inline std::string StepsText(const std::vector<kshim::host::ServiceStep>& steps)
{
    std::string out;
    for (const kshim::host::ServiceStep& s : steps) {
        char status[16];
        std::snprintf(status, sizeof(status), "0x%08X", s.status);
        out += "  " + std::to_string(s.time / 10000) + " ms " + s.what + " " + status + " " + s.detail + "\n";
    }
    return out;
}

// Both generations in both roles.
inline const ChipPair kPairs[] = {{0x3502, 0x3602}, {0x3602, 0x3502}};

// One of our devices: its chip, firmware, the OS's device and Wi-Fi service.
using Node = sim::air::OurDevice;

// The driver's adapter of a device, read only.
inline const MP_ADAPTER* AdapterOf(const Node& n) { return QZCxGetAdapter(n.device->Handle()); }

class Devices : public bringup::BringUpTest, public ::testing::WithParamInterface<ChipPair> {
protected:
    void SetUp() override
    {
        bringup::BringUpTest::SetUp();
        kshim::host::ClockSetAuto(1);
    }

    void TearDown() override
    {
        round_.Clear();
        if (world_) {
            world_->StopCapture();
        }
        (void)devices_.Remove(os_, false);
        bringup::BringUpTest::TearDown();
        for (Node& n : devices_.All()) {
            if (n.fw) {
                for (const std::string& fault : n.fw->Faults()) {
                    ADD_FAILURE() << n.id << " firmware fault: " << fault;
                }
            }
            n.fw.reset();
            n.hw.reset();
        }
        world_.reset();
    }

    // The world of this text; each device it names is added (its chip, firmware and the OS's device),
    // joins the air, is started by the OS with its station port and gets its Wi-Fi service. One
    // installed package holds every chip's firmware.
    void StartWorld(const std::string& worldText)
    {
        std::string error;
        world_ = sim::air::World::FromText(worldText, &error);
        ASSERT_TRUE(world_) << error;
        // The 6 GHz power limits: none asked for (the second generation's first plans need no file;
        // the third generation's file carries the United States section).
        SetConfig("Country6GEn", 0);
        std::vector<sim::fw::NamedImage> package = devices_.Make(*world_);
        ASSERT_EQ(devices_.All().size(), world_->Devices().size());
        for (const Node& n : devices_.All()) {
            if (HalIsThirdGeneration(n.chip)) {
                sim::fw::NamedImage sku;
                sku.name = "qzlwl3603_2.dat";
                sku.image.bytes =
                    qzltest::SkuEnciphered(qzltest::SkuText({{"US0D", {{"ofdm", {"ch037 20 20 20 20 20 20 20 20"}}}}}));
                package.push_back(sku);
                break;
            }
        }
        ASSERT_TRUE(sim::fw::WritePackage(package));
        for (Node& n : devices_.All()) {
            ASSERT_EQ(sim::air::OurDevices::Add(os_, n), STATUS_SUCCESS) << n.id;
        }
        for (Node& n : devices_.All()) {
            std::string failed;
            const NTSTATUS status = sim::air::OurDevices::Start(os_, n, round_, &failed);
            ASSERT_EQ(status, STATUS_SUCCESS) << n.id << ": " << failed;
        }
    }

    // The world text of these devices (id, chip), all at the default signal.
    static std::string DevicesText(const std::vector<std::pair<std::string, uint16_t>>& devices)
    {
        std::string text = "name = \"our devices\"\n";
        for (const auto& [id, chip] : devices) {
            char line[96];
            std::snprintf(line, sizeof(line), "[[device]]\nid = \"%s\"\nchip = 0x%04x\n", id.c_str(), chip);
            text += line;
        }
        return text;
    }

    Node& NodeOf(const std::string& id)
    {
        if (Node* n = devices_.Find(id)) {
            return *n;
        }
        ADD_FAILURE() << "no device " << id;
        return nodes_.front();
    }

    // The OS of a station (`station`, its port's address `own`) and the OS of the access point it
    // joined send `count` numbered frames each to the other at once; every frame must arrive, once,
    // on both sides.
    void ExchangeWithAccessPoint(kshim::host::SoftApService& ap, Node& station, const kshim::host::MacAddress& own,
                                 uint8_t tag, uint32_t count)
    {
        using sim::air::NumberedFrames;
        const kshim::host::MacAddress bssid = ap.Address();
        const auto up = NumberedFrames(0x01, bssid, own, bssid, tag, count);                          // To-DS
        const auto down = NumberedFrames(0x02, own, bssid, bssid, static_cast<uint8_t>(tag + 1), count);  // From-DS
        sim::air::TrafficTally atAp(count);
        sim::air::TrafficTally atStation(count);
        size_t sentUp = 0;
        size_t sentDown = 0;
        // Until every frame arrived, or nothing moved for 5 s of the stand-in's clock (longer than a channel
        // switch holds frames for a BSS that has not arrived); the host's limit only guards against a hang.
        constexpr int64_t kIdle = 5000 * 10000;
        int64_t idleUntil = kshim::host::ClockNow() + kIdle;
        const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        size_t moved = 0;
        while ((atAp.distinct < count || atStation.distinct < count) && kshim::host::ClockNow() < idleUntil &&
               std::chrono::steady_clock::now() < hang) {
            if (sentUp + sentDown + atAp.distinct + atStation.distinct != moved) {
                moved = sentUp + sentDown + atAp.distinct + atStation.distinct;
                idleUntil = kshim::host::ClockNow() + kIdle;
            }
            if (sentUp < count) {
                sentUp += station.wifi->SendData(std::vector<std::vector<uint8_t>>(
                    up.begin() + static_cast<long>(sentUp), up.begin() + static_cast<long>(std::min<size_t>(count, sentUp + 64))));
            }
            if (sentDown < count) {
                sentDown += ap.SendData(own, std::vector<std::vector<uint8_t>>(
                    down.begin() + static_cast<long>(sentDown), down.begin() + static_cast<long>(std::min<size_t>(count, sentDown + 64))));
            }
            (void)kshim::host::WifiWaitIndicationsAfter(kshim::host::WifiIndicationsEnd(), 5,
                                                   kshim::host::ClockNow() + 2 * 10000);
            atAp.Take(ap.TakeReceivedData(), tag);
            atStation.Take(station.wifi->TakeReceivedData(), static_cast<uint8_t>(tag + 1));
        }
        EXPECT_EQ(atAp.distinct, count) << station.id << " to the access point: sent " << sentUp;
        EXPECT_EQ(atAp.duplicates, 0u) << station.id << " to the access point";
        EXPECT_EQ(atStation.distinct, count) << "the access point to " << station.id << ": sent " << sentDown;
        EXPECT_EQ(atStation.duplicates, 0u) << "the access point to " << station.id;
    }

    // The access point's OS sends `count` numbered group-addressed frames (to the broadcast address,
    // posted on the station's queue); every one must reach the station's OS, once: the access point
    // protects them with the group key it handed out, which the station decrypts them with.
    void GroupFramesReach(kshim::host::SoftApService& ap, Node& station, const kshim::host::MacAddress& own, uint8_t tag,
                          uint32_t count)
    {
        const kshim::host::MacAddress bssid = ap.Address();
        const kshim::host::MacAddress all{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const auto frames = sim::air::NumberedFrames(0x02, all, bssid, bssid, tag, count);  // From-DS
        sim::air::TrafficTally atStation(count);
        size_t sent = 0;
        ASSERT_TRUE(round_.WaitUntil(
            [&] {
                if (sent < count) {
                    sent += ap.SendData(own, std::vector<std::vector<uint8_t>>(frames.begin() + static_cast<long>(sent),
                                                                               frames.end()));
                }
                atStation.Take(station.wifi->TakeReceivedData(), tag);
                return atStation.distinct == count;
            },
            20000, kshim::host::ClockNow() + 5000 * 10000))
            << "group-addressed frames of the access point at " << station.id << ": " << atStation.distinct << " of "
            << count << " (" << sent << " posted)";
        EXPECT_EQ(atStation.duplicates, 0u) << station.id;
    }

    // A scan of every channel by this device; true when it completed and the list was read back.
    bool ScanAll(Node& n)
    {
        kshim::host::ScanParameters scan;
        if (n.wifi->StartScan(scan) != STATUS_SUCCESS ||
            !round_.WaitUntil([&] { return !n.wifi->ScanRunning(); }, 20000)) {
            return false;
        }
        return NT_SUCCESS(n.wifi->RefreshBssList());
    }

    std::unique_ptr<sim::air::World> world_;
    sim::air::OurDevices devices_;
    // The devices in the order the world names them.
    std::vector<Node>& nodes_ = devices_.All();
    // Every device's OS services, polled while the test waits for one of them.
    kshim::host::PollRound round_;
};

// The highest severity among a frame's expert notes, as tshark's `-e _ws.expert.severity` prints them
// (every occurrence, joined by ','): 0x00600000 warning, 0x00800000 error; 0 for a frame without a note.
inline unsigned long WorstSeverity(const std::string& field)
{
    unsigned long worst = 0;
    size_t start = 0;
    while (start < field.size()) {
        const size_t comma = field.find(',', start);
        const std::string one = field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        worst = std::max(worst, one.empty() ? 0ul : std::stoul(one, nullptr, 0));
        start = comma == std::string::npos ? field.size() : comma + 1;
    }
    return worst;
}


// tshark takes a QoS data frame for one with a Mesh Control field, though its QoS control does not
// announce one, when the bytes behind the QoS control read as mesh flags (address extension 0-2) and
// the bytes behind that many addresses are AA AA, an LLC header's first two. In a CCMP frame the mesh
// flags are the packet number's low byte and those two bytes are ciphertext: a frame whose packet
// number ends in 1 or 2 is read so once in 65536, and tshark then looks for the cipher header in the
// wrong place and leaves the frame encrypted. True for such a frame, from tshark's fields
// `wlan.mesh.control_field`, `wlan.qos.mesh_ctl_present` and `wlan.fc.ds`.
inline bool TsharkGuessedMeshControl(const std::string& meshControl, const std::string& meshPresent, const std::string& ds)
{
    return !meshControl.empty() && (meshPresent == "0" || meshPresent == "False") && ds != "0x03";
}

// Frame `number` (tshark's, from 1) of the capture `pcap` decrypts with CCMP under the pairwise key of
// the last 4-way handshake of its station and access point before it in the capture (the ANonce of
// message 1, the SNonce of the message 2 that answered it; the PMK from `passphrase` and `ssid`): its
// MIC checks out and its body is an LLC header. For the frames tshark misreads (above).
inline bool DecryptsUnderItsHandshake(const std::string& pcap, size_t number, const std::string& passphrase,
                                      const std::vector<uint8_t>& ssid)
{
    namespace wpa = kshim::host::wpa;
    constexpr uint8_t kLlcEapol[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    std::string error;
    const std::optional<sim::air::PcapFile> file = sim::air::ReadPcapFile(pcap, &error);
    if (!file || file->skipped != 0 || number == 0 || number > file->records.size()) {
        ADD_FAILURE() << "frame " << number << " of " << pcap << ": " << error;
        return false;
    }
    const auto header = [](const sim::air::Bytes& f) { return (f[0] & 0x80) != 0 ? size_t{26} : size_t{24}; };
    const sim::air::Bytes& frame = file->records[number - 1].frame;
    const uint8_t ds = frame.size() >= 24 ? frame[1] & 0x03 : 0;
    if (ds != 0x01 && ds != 0x02) {
        return false;
    }
    const wpa::MacAddress a1 = sim::air::MacAt(frame.data() + 4);
    const wpa::MacAddress a2 = sim::air::MacAt(frame.data() + 10);
    const wpa::MacAddress ap = ds == 0x01 ? a1 : a2;
    const wpa::MacAddress station = ds == 0x01 ? a2 : a1;
    std::optional<wpa::Bytes> anonce;
    std::optional<std::pair<wpa::Bytes, wpa::Bytes>> nonces;  // of the last message 2
    for (size_t i = 0; i + 1 < number; ++i) {
        const sim::air::Bytes& f = file->records[i].frame;
        if (f.size() < 24 || sim::air::FrameType(sim::air::Le16(f.data())) != 2 || (f[1] & 0x40) != 0) {
            continue;
        }
        const size_t h = header(f);
        if (f.size() < h + sizeof(kLlcEapol) || std::memcmp(&f[h], kLlcEapol, sizeof(kLlcEapol)) != 0) {
            continue;
        }
        const std::optional<wpa::EapolKey> key = wpa::ParseEapolKey(wpa::Bytes(f.begin() + static_cast<long>(h + 8), f.end()));
        if (!key) {
            continue;
        }
        const wpa::MacAddress from = sim::air::MacAt(f.data() + 10);
        const wpa::MacAddress to = sim::air::MacAt(f.data() + 4);
        const wpa::Bytes nonce(key->nonce.begin(), key->nonce.end());
        if (from == ap && to == station && (key->keyInfo & wpa::kKeyInfoAck) != 0 && (key->keyInfo & wpa::kKeyInfoMic) == 0) {
            anonce = nonce;
        } else if (from == station && to == ap && anonce && (key->keyInfo & wpa::kKeyInfoMic) != 0 &&
                   (key->keyInfo & wpa::kKeyInfoSecure) == 0) {
            nonces = std::make_pair(*anonce, nonce);
        }
    }
    const std::optional<wpa::Bytes> pmk = wpa::PassphraseToPmk(passphrase, ssid);
    if (!nonces || !pmk) {
        return false;
    }
    const std::optional<wpa::Ptk> ptk = wpa::DerivePtk(wpa::Akm::Psk, *pmk, ap, station, nonces->first, nonces->second);
    if (!ptk) {
        return false;
    }
    const std::optional<sim::air::rsn::Unprotected> open = sim::air::rsn::Unprotect(sim::air::rsn::Cipher::Ccmp128, ptk->tk, frame);
    const size_t h = header(frame) + ((frame[0] & 0x80) != 0 && (frame[1] & 0x80) != 0 ? 4 : 0);  // HT control
    return open && open->frame.size() >= h + 3 && open->frame[h] == 0xAA && open->frame[h + 1] == 0xAA &&
           open->frame[h + 2] == 0x03;
}

}  // namespace twodev
