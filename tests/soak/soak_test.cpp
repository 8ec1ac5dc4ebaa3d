// Scenarios people run for a long time, at that length, on simulated time: traffic both ways until
// the OS stops it, and roam after roam between two access points of a secured network. Everything
// goes through the OS's requests and the air: the OS's Wi-Fi service connects, sends through its
// transmit queue and takes what its receive queue gets; the access points echo data and run the
// handshakes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "air/ap_rsn.h"
#include "e2e/e2e_support.h"
#include "fw/data_air.h"
#include "kshim/host/control.h"
#include "kshim/host/netadapter.h"
#include "support/tshark.h"

namespace soak {
namespace {

using kshim::host::ConnectionState;
using kshim::host::MacAddress;

constexpr int64_t kUnitsPerMs = 10000;

class Soak : public e2e::EndToEnd {};

// ---- traffic until the OS stops it --------------------------------------------------------------------------

const char kOffice[] = R"([[ap]]
name = "office"
ssid = "Office"
bssid = "02:00:00:05:95:0c"
band = "5"
channel = 36
signal = -48
phy = ["ht", "vht"]
)";

// The same office with an HE access point on a 20 MHz channel: the link is HE MCS 11 on two streams,
// 286.8 Mb/s, at which a frame of 1,500 bytes is 104.8 us on the air.
const char kHeOffice[] = R"([[ap]]
name = "office, HE"
ssid = "Office"
bssid = "02:00:00:05:95:0c"
band = "5"
channel = 149
signal = -48
phy = ["ht", "vht", "he"]
)";

// The device as an installation sets it up for an HT/VHT/HE network: WMM on ("WMMCapable" 1).
class SustainedTraffic : public Soak {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        Soak::BeforeStart(deviceId);
        SetConfig("WMMCapable", 1);
    }

    struct Run {
        uint32_t posted = 0;
        uint64_t completed = 0;  // packets the OS got back as sent
        uint32_t distinct = 0;   // echoes received
        uint32_t duplicates = 0;
        uint64_t unsent = 0;
        int64_t started = 0;     // simulated time of the first post
        int64_t lastMoved = 0;   // of the last completion or echo
    };

    // In `world`, the OS connects to "Office" (its access point at 02:00:00:05:95:0c echoing data),
    // then posts `frames` frames of `size` bytes to the access point in batches of at most 4,096 and
    // takes the echoes, until every packet is back and every echo in. Ten seconds of simulated time
    // without a packet or an echo is a stall.
    Run SendEchoed(const char* world, uint32_t frames, size_t size)
    {
        Run run;
        StartIn(GetParam(), world);
        if (::testing::Test::HasFatalFailure()) {
            return run;
        }
        sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0c});
        if (ap == nullptr) {
            ADD_FAILURE() << "no access point";
            return run;
        }
        ap->SetEchoData(true);
        // The OS's rings of a busy link: thousands of packets out at once.
        wifi_->SetTxQueueShape(4096, 8192);
        const Outcome o = ScanAndConnect("Office");
        if (!o.completed || wifi_->Connection().state != ConnectionState::Connected || !wifi_->DataPathOpen()) {
            ADD_FAILURE() << "not connected: " << o.stoppedAt;
            return run;
        }
        const MacAddress bssid = wifi_->Connection().bssid;
        const MacAddress own = StationAddress();
        const uint64_t completedBefore = wifi_->TxCompleted();
        const uint64_t unsentBefore = wifi_->TxUnsent();
        std::vector<bool> seen(frames, false);
        run.started = kshim::host::ClockNow();
        run.lastMoved = run.started;
        const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // What the queue did not take of a batch goes again, topped up with new frames.
        std::vector<std::vector<uint8_t>> batch;
        while ((run.completed < frames || run.distinct < frames) && std::chrono::steady_clock::now() < realLimit) {
            if (run.posted < frames) {
                while (batch.size() < 4096 && run.posted + batch.size() < frames) {
                    batch.push_back(e2e::ToWiredHost(bssid, own, static_cast<uint32_t>(run.posted + batch.size()), size));
                }
                const size_t taken = wifi_->SendData(batch);
                batch.erase(batch.begin(), batch.begin() + static_cast<long>(taken));
                run.posted += static_cast<uint32_t>(taken);
            }
            (void)wifi_->WaitReceivedData(1, 20);
            bool moved = false;
            for (const std::vector<uint8_t>& f : wifi_->TakeReceivedData()) {
                const uint32_t n = e2e::CarriedNumber(f, e2e::kWiredHost).value_or(UINT32_MAX);
                if (n >= frames) {
                    continue;
                }
                moved = true;
                if (seen[n]) {
                    ++run.duplicates;
                } else {
                    seen[n] = true;
                    ++run.distinct;
                }
            }
            const uint64_t nowCompleted = wifi_->TxCompleted() - completedBefore;
            moved = moved || nowCompleted != run.completed;
            run.completed = nowCompleted;
            if (moved) {
                run.lastMoved = kshim::host::ClockNow();
            } else if (kshim::host::ClockNow() - run.lastMoved > 10000 * kUnitsPerMs) {
                break;  // stalled
            }
        }
        run.unsent = wifi_->TxUnsent() - unsentBefore;
        return run;
    }
};

// 20,000 frames of 1,500 bytes to the access point, which sends each one back: every packet the OS
// posted comes back to it as sent, and every echo reaches it once. The link uses WMM: the frames go
// out as QoS data, the device asks the access point for a block-ack agreement of their TID, which the
// driver then uses, and the access point asks the device for one of its own for the echoes.
TEST_P(SustainedTraffic, TwentyThousandFramesEachWayEveryPacketCompleted)
{
    constexpr uint32_t kFrames = 20000;
    constexpr size_t kSize = 1500;
    const Run run = SendEchoed(kOffice, kFrames, kSize);
    ASSERT_FALSE(HasFatalFailure());
    sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0c});
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(run.posted, kFrames);
    EXPECT_EQ(run.completed, kFrames) << "packets the OS got back as sent";
    EXPECT_EQ(run.unsent, 0u);
    EXPECT_EQ(run.distinct, kFrames) << "echoes received";
    EXPECT_EQ(run.duplicates, 0u);
    const sim::air::AccessPoint::Record r = ap->GetRecord();
    EXPECT_EQ(r.dataFrames, kFrames);
    EXPECT_EQ(r.dataEchoed, kFrames);
    const sim::fw::DataAir::Record radio = firmware_->DataRadio().GetRecord();
    EXPECT_EQ(radio.addbaRequests, 1u) << "one agreement asked for, for the one TID";
    EXPECT_EQ(radio.addbaAccepted, 1u);
    const auto agreements = ap->BlockAckAgreements(false);
    ASSERT_EQ(agreements.size(), 1u) << "the access point holds the agreement the station originated";
    EXPECT_EQ(agreements.begin()->first.second, 0u) << "TID 0, the OS's best-effort queue";
    // And the access point, for its echoes, asked the device for an agreement of its own, which the
    // device accepted: the echoes reached the OS through the driver's reordering.
    EXPECT_EQ(ap->GetRecord().addbaSent, 1u);
    EXPECT_EQ(ap->BlockAckAgreements(true).size(), 1u) << "the device accepted the access point's agreement";
    EXPECT_EQ(radio.blockAckFrames, 1u);
    // Nothing received was dropped on its way to the OS.
    const std::vector<kshim::host::MacStatisticsRecord> stats = wifi_->MacStatistics();
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats[0].counters[kshim::host::kMacStatReceiveFailures], 0u);
    std::printf("[ soak     ] %u frames of %zu bytes each way: %llu completions, %u echoes, in %.3f s of simulated time\n",
                kFrames, kSize, static_cast<unsigned long long>(run.completed), run.distinct,
                static_cast<double>(run.lastMoved - run.started) / 1e7);
}

// On an HE link of 286.8 Mb/s (MCS 11, two streams, 20 MHz) every frame and every echo takes the air
// for 104.8 us, one after the other on the one channel: 2,000 frames each way take at least 419.2 ms
// of simulated time, and, the driver keeping the air busy, less than half as much again.
TEST_P(SustainedTraffic, EveryFrameAndEchoTakesItsAirTimeAtTheLinksRate)
{
    constexpr uint32_t kFrames = 2000;
    const Run run = SendEchoed(kHeOffice, kFrames, 1500);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(run.completed, kFrames);
    ASSERT_EQ(run.distinct, kFrames);
    const int64_t span = run.lastMoved - run.started;
    EXPECT_GE(span, 2 * int64_t{kFrames} * 1048) << "104.8 us for each frame and each echo";
    EXPECT_LT(span, 3 * int64_t{kFrames} * 1048);
    std::printf("[ soak     ] HE MCS 11: %u frames each way in %.3f ms: %.1f Mb/s both ways\n", kFrames,
                static_cast<double>(span) / 1e4, 2.0 * kFrames * 1500 * 8 / (static_cast<double>(span) / 1e7) / 1e6);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SustainedTraffic, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

// ---- roam after roam ----------------------------------------------------------------------------------------

std::string CampusWorld(bool sae)
{
    std::string world;
    const char* names[2] = {"hall", "lab"};
    const char* bssids[2] = {"02:00:00:05:24:0a", "02:00:00:05:30:0b"};
    const char* channels[2] = {"36", "44"};
    for (int i = 0; i < 2; ++i) {
        world += std::string("[[ap]]\nname = \"") + names[i] + "\"\nssid = \"Campus\"\nbssid = \"" + bssids[i] +
                 "\"\nband = \"5\"\nchannel = " + channels[i] + "\nsignal = -50\nphy = [\"ht\", \"vht\"]\n" +
                 "passphrase = \"campus network\"\nsecurity = \"" + (sae ? "wpa3-sae" : "wpa2-psk") + "\"\npmf = \"" +
                 (sae ? "required" : "off") + "\"\n";
    }
    return world;
}

class Roaming : public Soak {
protected:
    // The device as an installation sets it up (WMM on, "WMMCapable" 1): its data goes as QoS data,
    // under a block-ack agreement the device asks each access point for, and the access point's
    // echoes under one it asks the device for.
    void BeforeStart(uint16_t deviceId) override
    {
        Soak::BeforeStart(deviceId);
        SetConfig("WMMCapable", 1);
    }
    // `bound`: the most simulated time the keys may take after an association or reassociation.
    void TwentyRoams(bool sae, int64_t bound);
    // `*keyed`: the simulated time from the latest (re)association result to the later of the pairwise
    // and the group key installed after the OS's key installation number `keysBefore`, each with
    // success; a failure when a key is missing or it took longer than `bound`.
    void KeyedAfterAssociation(size_t keysBefore, int64_t bound, const char* what, int64_t* keyed)
    {
        const kshim::host::AssociationResultRecord assoc = wifi_->AssociationResults().back();
        int64_t pairwiseAt = -1;
        int64_t groupAt = -1;
        const auto& keys = wifi_->InstalledKeys();
        for (size_t k = keysBefore; k < keys.size(); ++k) {
            EXPECT_EQ(keys[k].status, STATUS_SUCCESS);
            (keys[k].pairwise ? pairwiseAt : groupAt) = keys[k].time;
        }
        ASSERT_GE(pairwiseAt, assoc.time) << "no pairwise key after " << what;
        ASSERT_GE(groupAt, assoc.time) << "no group key after " << what;
        *keyed = std::max(pairwiseAt, groupAt) - assoc.time;
        EXPECT_LE(*keyed, bound) << "keys " << *keyed / kUnitsPerMs << " ms after " << what << StepsSince(assoc.time);
    }
    // What the OS's service saw from `time` on, one step a line (for a failure's message).
    std::string StepsSince(int64_t time) const
    {
        std::string out;
        for (const kshim::host::ServiceStep& s : wifi_->Steps()) {
            if (s.time >= time) {
                out += "\n  " + std::to_string((s.time - time) / kUnitsPerMs) + " ms " + s.what + " " + s.detail;
            }
        }
        return out;
    }
};

// Twenty roams in a row between the two access points of a secured network: after each
// reassociation the new access point's 4-way handshake runs over the data path, its first message
// taken at once, so that the keys are installed within 100 ms of simulated time of the
// reassociation; data then goes both ways under them. A first message lost costs the access point's
// retry a second later. The automatic clock stands while the simulation works, so a loaded host
// does not stretch the handshake's simulated time. At the end the OS disconnects: the access point
// the station is on hears it leave. The air is read back with tshark: one first message per
// handshake (none sent again), and the station's departure on the air.
void Roaming::TwentyRoams(bool sae, int64_t bound)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), CampusWorld(sae)));
    const std::string pcap = root_ + "/roams.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const std::array<MacAddress, 2> aps = {MacAddress{0x02, 0x00, 0x00, 0x05, 0x24, 0x0a},
                                           MacAddress{0x02, 0x00, 0x00, 0x05, 0x30, 0x0b}};
    for (const MacAddress& m : aps) {
        sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::Mac{m[0], m[1], m[2], m[3], m[4], m[5]});
        ASSERT_NE(ap, nullptr);
        ap->SetEchoData(true);
    }
    kshim::host::ConnectParameters p;
    p.authAlgorithms = {sae ? kshim::host::kWdiAuthWpa3Sae : kshim::host::kWdiAuthRsnaPsk};
    p.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    p.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    p.mfpEnabled = sae;
    p.passphrase = "campus network";
    p.allowedBssids = {aps[0]};
    const Outcome o = ScanAndConnect("Campus", p);
    ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << "the first connection's handshake";
    // The first connection's handshake is held to the same bound as the roams': its first message too
    // is taken as it comes (else the keys wait a second for the access point to send it again).
    int64_t slowest = 0;
    ASSERT_NO_FATAL_FAILURE(KeyedAfterAssociation(0, bound, "the association", &slowest));
    const MacAddress own = StationAddress();

    for (unsigned roam = 1; roam <= 20; ++roam) {
        SCOPED_TRACE(testing::Message() << "roam " << roam);
        const MacAddress target = aps[roam % 2];
        kshim::host::ConnectParameters r = p;
        r.ssid = {'C', 'a', 'm', 'p', 'u', 's'};
        r.allowedBssids = {target};
        r.roamTrigger = 1;
        const size_t keysBefore = wifi_->InstalledKeys().size();
        sim::air::AccessPoint* targetAp =
            world_->FindAccessPoint(sim::air::Mac{target[0], target[1], target[2], target[3], target[4], target[5]});
        ASSERT_NE(targetAp, nullptr);
        const uint64_t addbaBefore = targetAp->GetRecord().addbaRequests;
        ASSERT_EQ(wifi_->Roam(r), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(30000)) << "the roam task did not complete";
        ASSERT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskRoam), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->Connection().bssid, target);
        ASSERT_EQ(wifi_->Connection().roams, roam) << "a reassociation, not a new connection";
        ASSERT_TRUE(wifi_->WaitHandshake(20000)) << "the handshake after the roam";
        ASSERT_NE(wifi_->AssociationResults().back().reassociation, 0u);
        int64_t keyed = -1;
        ASSERT_NO_FATAL_FAILURE(KeyedAfterAssociation(keysBefore, bound, "the reassociation", &keyed));
        slowest = std::max(slowest, keyed);
        // Data both ways under the new keys.
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 0; n < 3; ++n) {
            frames.push_back(e2e::ToWiredHost(target, own, roam * 10 + n, 36));
        }
        ASSERT_EQ(wifi_->SendData(frames), frames.size());
        EXPECT_TRUE(wifi_->WaitReceivedData(frames.size(), 10000)) << "echoes under the new keys";
        EXPECT_EQ(wifi_->TakeReceivedData().size(), frames.size());
        // Each new link forms its block-ack agreement again (the device asks at its first QoS frame).
        EXPECT_GT(targetAp->GetRecord().addbaRequests, addbaBefore) << "no ADDBA request on the new link";
    }
    std::printf("[ soak     ] 20 roams (%s): keys installed at most %.1f ms after each reassociation\n",
                sae ? "SAE" : "PSK", static_cast<double>(slowest) / kUnitsPerMs);

    // The OS disconnects from the last access point.
    const MacAddress last = wifi_->Connection().bssid;
    sim::air::AccessPoint* lastAp = world_->FindAccessPoint(sim::air::Mac{last[0], last[1], last[2], last[3], last[4], last[5]});
    ASSERT_NE(lastAp, nullptr);
    const sim::air::AccessPoint::Record before = lastAp->GetRecord();
    ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000));
    ASSERT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 10000));
    const sim::air::AccessPoint::Record after = lastAp->GetRecord();
    EXPECT_EQ(after.disassocsReceived + after.deauthsReceived, before.disassocsReceived + before.deauthsReceived + 1)
        << "the access point the station was on heard it leave";
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string ownText = [&] {
        char t[18];
        std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", own[0], own[1], own[2], own[3], own[4], own[5]);
        return std::string(t);
    }();
    // One run of tshark reads the capture for every question below: the frames any of them wants, with
    // the fields all of them read; each question picks its frames by tshark's text of those fields.
    const std::vector<qzl_test::TsharkRow> air = qzl_test::TsharkTable(
        pcap,
        "(wlan.fc.type_subtype == 0x000b && wlan.fixed.auth_seq == 1) || wlan.fixed.status_code == 53 || "
        "wlan_rsna_eapol.keydes.msgnr == 1 || wlan_rsna_eapol.keydes.msgnr == 4 || wlan.fc.type_subtype == 0x0001 || "
        "wlan.fc.type_subtype == 0x0003 || wlan.fc.type_subtype == 0x000a || wlan.fc.type_subtype == 0x000c || "
        "(wlan.fixed.category_code == 3 && (wlan.fixed.action_code == 0 || wlan.fixed.action_code == 1)) || "
        "(wlan.fc.type_subtype == 0x000d && wlan.fc.protected == 1)",
        {"frame.time_relative", "wlan.fc.type_subtype", "wlan.sa", "wlan.da", "wlan.fixed.auth_seq", "wlan.fixed.auth.alg",
         "wlan.fixed.status_code", "wlan_rsna_eapol.keydes.msgnr", "wlan.fixed.category_code", "wlan.fixed.action_code",
         "wlan.fc.protected"});
    // The lines `-T fields` prints with these fields for the frames `keep` picks.
    auto lines = [&](auto keep, const std::vector<std::string>& fields) {
        std::vector<std::string> out;
        for (const qzl_test::TsharkRow& row : air) {
            if (keep(row)) {
                out.push_back(qzl_test::TsharkLine(row, fields));
            }
        }
        return out;
    };
    auto subtype = [](const qzl_test::TsharkRow& row, unsigned long long value) {
        return qzl_test::TsharkHas(row, "wlan.fc.type_subtype", value);
    };
    auto message = [](const qzl_test::TsharkRow& row, unsigned long long number) {
        return qzl_test::TsharkHas(row, "wlan_rsna_eapol.keydes.msgnr", number);
    };
    // The connection's authentication starts as the network's AKM asks: an SAE network's with the SAE
    // commit (algorithm 3), and no association is refused for want of a PMKID (status 53).
    const std::vector<std::string> auths = lines(
        [&](const qzl_test::TsharkRow& row) { return subtype(row, 0x000b) && qzl_test::TsharkHas(row, "wlan.fixed.auth_seq", 1); },
        {"wlan.fixed.auth.alg"});
    ASSERT_FALSE(auths.empty());
    EXPECT_EQ(auths.front(), sae ? "3" : "0") << "the first authentication frame's algorithm";
    EXPECT_TRUE(lines([](const qzl_test::TsharkRow& row) { return qzl_test::TsharkHas(row, "wlan.fixed.status_code", 53); },
                      {"wlan.sa"})
                    .empty())
        << "an association refused for want of a PMKID";
    // Each access point's first messages: one per handshake, the connection's and the twenty roams'.
    const std::vector<std::string> first = lines([&](const qzl_test::TsharkRow& row) { return message(row, 1); }, {"wlan.sa"});
    EXPECT_EQ(first.size(), 21u) << "first messages of the 4-way handshake on the air";
    // Which handshake: after each association or reassociation response to the station and before
    // the next, exactly one first message, from the access point that answered (a second one is the
    // access point's retry of a message the station did not take).
    const std::vector<std::string> handshakes = lines(
        [&](const qzl_test::TsharkRow& row) {
            return ((subtype(row, 0x0001) || subtype(row, 0x0003)) && qzl_test::TsharkText(row, "wlan.da") == ownText) ||
                   message(row, 1);
        },
        {"frame.time_relative", "wlan.fc.type_subtype", "wlan.sa"});
    struct Handshake {
        std::string ap;
        std::string answered;  // the response's time on the air, in seconds
        std::vector<std::string> firstMessages;  // their times
    };
    std::vector<Handshake> linked;
    std::vector<std::string> stray;
    for (const std::string& line : handshakes) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        if (f.size() < 3) {
            continue;
        }
        if (f[1] == "0x0001" || f[1] == "0x0003") {
            linked.push_back(Handshake{f[2], f[0], {}});
        } else if (!linked.empty() && f[2] == linked.back().ap) {
            linked.back().firstMessages.push_back(f[0]);
        } else {
            stray.push_back(line);
        }
    }
    EXPECT_EQ(linked.size(), 21u) << "association and reassociation responses to the station";
    for (size_t i = 0; i < linked.size(); ++i) {
        const Handshake& h = linked[i];
        std::string times;
        for (const std::string& t : h.firstMessages) {
            times += " " + t;
        }
        EXPECT_EQ(h.firstMessages.size(), 1u) << "link " << i << " (" << h.ap << ", answered at " << h.answered
                                              << " s): first messages at" << times << " s";
    }
    EXPECT_TRUE(stray.empty()) << "first messages from no access point of a link: " << stray.size() << (stray.empty() ? "" : ", first " + stray.front());
    // Block ack on every link, as the air shows it: after each association or reassociation response
    // to the station (the connection's and the twenty roams'), and before the next, the station asks
    // that access point for an agreement (ADDBA request, block-ack category 3, action 0) at its first
    // QoS frame, and after each roam, where data flows, the access point asks the station for one for
    // its echoes; each is answered with success (ADDBA response, action 1, status 0). On a link with
    // protected management frames the agreements made once the keys are in place go protected: there
    // the access point's protected action frame to the station and the station's protected answer are
    // that agreement (the air shows no other protected action frames of a link here).
    const std::vector<std::string> baFrames = lines(
        [&](const qzl_test::TsharkRow& row) {
            return subtype(row, 0x0001) || subtype(row, 0x0003) ||
                   (qzl_test::TsharkHas(row, "wlan.fixed.category_code", 3) &&
                    (qzl_test::TsharkHas(row, "wlan.fixed.action_code", 0) || qzl_test::TsharkHas(row, "wlan.fixed.action_code", 1))) ||
                   (subtype(row, 0x000d) && qzl_test::TsharkHas(row, "wlan.fc.protected", 1));
        },
        {"wlan.fc.type_subtype", "wlan.fixed.action_code", "wlan.sa", "wlan.da", "wlan.fixed.status_code", "wlan.fc.protected"});
    struct Link {
        std::string ap;
        bool stationAsked = false, stationAnswered = false, apAsked = false, apAnswered = false;
    };
    std::vector<Link> links;
    for (const std::string& line : baFrames) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        if (f.size() < 4) {
            continue;
        }
        if ((f[0] == "0x0001" || f[0] == "0x0003") && f[3] == ownText) {
            links.push_back(Link{f[2]});
            continue;
        }
        if (links.empty() || f[0] != "0x000d") {
            continue;
        }
        Link& l = links.back();
        if (f.size() >= 6 && (f[5] == "1" || f[5] == "True") && f[1].empty()) {
            if (f[2] == l.ap && f[3] == ownText) {
                l.apAsked = true;
            } else if (f[2] == ownText && f[3] == l.ap && l.apAsked) {
                l.apAnswered = true;
            }
            continue;
        }
        const unsigned long action = std::stoul(f[1].empty() ? "255" : f[1], nullptr, 0);
        const bool success = f.size() >= 5 && !f[4].empty() && std::stoul(f[4], nullptr, 0) == 0;
        if (action == 0 && f[2] == ownText && f[3] == l.ap) {
            l.stationAsked = true;
        } else if (action == 0 && f[2] == l.ap && f[3] == ownText) {
            l.apAsked = true;
        } else if (action == 1 && f[2] == l.ap && f[3] == ownText && success) {
            l.stationAnswered = true;
        } else if (action == 1 && f[2] == ownText && f[3] == l.ap && success) {
            l.apAnswered = true;
        }
    }
    EXPECT_EQ(links.size(), 21u) << "association and reassociation responses to the station";
    for (size_t i = 0; i < links.size(); ++i) {
        const Link& l = links[i];
        EXPECT_TRUE(l.stationAsked && l.stationAnswered) << "link " << i << " (" << l.ap << "): the station's agreement";
        EXPECT_TRUE(i == 0 || (l.apAsked && l.apAnswered)) << "link " << i << " (" << l.ap << "): the access point's agreement";
    }
    // The station's departure: a disassociation (or deauthentication) to the last access point, after
    // the last handshake's fourth message.
    const std::string lastText = [&] {
        char t[18];
        std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", last[0], last[1], last[2], last[3], last[4], last[5]);
        return std::string(t);
    }();
    const std::vector<std::string> tail = lines(
        [&](const qzl_test::TsharkRow& row) { return message(row, 4) || subtype(row, 0x000a) || subtype(row, 0x000c); },
        {"wlan.fc.type_subtype", "wlan.da"});
    ASSERT_FALSE(tail.empty());
    const std::vector<std::string> end = qzl_test::TsharkFields(tail.back());
    ASSERT_EQ(end.size(), 2u);
    EXPECT_TRUE(end[0] == "0x000a" || end[0] == "0x000c") << "the last such frame: " << tail.back();
    EXPECT_EQ(end[1], lastText);
}

TEST_P(Roaming, TwentyPskRoamsEachKeyedWithoutARetry) { TwentyRoams(false, 100 * kUnitsPerMs); }

INSTANTIATE_TEST_SUITE_P(BothGenerations, Roaming, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

// SAE authenticates anew with each access point before the reassociation.
using SaeRoaming = Roaming;
TEST_P(SaeRoaming, TwentySaeRoamsEachKeyedWithoutARetry) { TwentyRoams(true, 100 * kUnitsPerMs); }

INSTANTIATE_TEST_SUITE_P(BothGenerations, SaeRoaming, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
}  // namespace soak
