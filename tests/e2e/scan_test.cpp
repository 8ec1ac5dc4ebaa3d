// The OS's scan end to end on both generations: the OS's Wi-Fi service sends the scan task, the
// driver has the firmware scan the world's channels, the access points answer on the air, and the
// BSS list the OS reads back holds the access points of the channels scanned, each with its own
// BSSID, channel, band and security, and no other.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Common/mlme/mlmesync.h"
#include "e2e_support.h"
#include "support/eventually.h"
#include "support/tshark.h"
#include "support/chip_name.h"

namespace {

using kshim::host::BssListEntry;
using kshim::host::MacAddress;

enum class Security { Open, Wep, Rsn };

struct Expected {
    MacAddress bssid;
    const char* ssid;  // as the list shows it: the hidden network's beacon carries no name
    uint32_t channel;
    uint32_t bandId;   // WDI band ids: 1 2.4 GHz, 2 5 GHz, 5 6 GHz
    Security security;
};

// The built-in world's access points on the channels a full scan visits (the 6 GHz Office on
// channel 33 is announced only by a neighbour report and is not among them).
const Expected kScanWorld[] = {
    {{0x02, 0, 0, 0x24, 0x01, 0x01}, "HomeNet", 1, 1, Security::Rsn},
    {{0x02, 0, 0, 0x24, 0x06, 0x01}, "CoffeeShop", 6, 1, Security::Open},
    {{0x02, 0, 0, 0x24, 0x0b, 0x01}, "OldRouter", 11, 1, Security::Wep},
    {{0x02, 0, 0, 0x05, 0x24, 0x01}, "Office", 36, 2, Security::Rsn},
    {{0x02, 0, 0, 0x05, 0x24, 0x02}, "", 36, 2, Security::Rsn},
    {{0x02, 0, 0, 0x05, 0x64, 0x01}, "Campus", 100, 2, Security::Rsn},
    {{0x02, 0, 0, 0x05, 0x95, 0x01}, "Guest", 149, 2, Security::Open},
    {{0x02, 0, 0, 0x06, 0x25, 0x01}, "Stadium", 37, 5, Security::Rsn},
};

Security SecurityOf(const BssListEntry& b)
{
    if (b.Element(48)) {
        return Security::Rsn;
    }
    // Capability information after the 8-byte time stamp and the 2-byte interval; bit 4: privacy.
    const std::vector<uint8_t>& body = b.Body();
    return body.size() >= 12 && (body[10] & 0x10) != 0 ? Security::Wep : Security::Open;
}

class Scan : public e2e::EndToEnd {
protected:
    // One scan with these parameters, waited for; its status, or nullopt when it never completed.
    std::optional<NTSTATUS> RunScan(const kshim::host::ScanParameters& scan)
    {
        if (wifi_->StartScan(scan) != STATUS_SUCCESS || !wifi_->WaitScanComplete(20000)) {
            return std::nullopt;
        }
        return wifi_->LastScanStatus();
    }

    // Waits until the firmware has put probe requests of a scan started after `probesBefore` on the
    // air while the OS's scan still runs: the scan is under way.
    bool WaitMidScan(size_t probesBefore)
    {
        return qzl_test::Eventually([&] {
            return Ram().Scan().Record().transmitted.size() > probesBefore && wifi_->ScanRunning();
        });
    }

    // The scan-complete indications the OS received since the test's device started.
    static std::vector<kshim::host::WdiIndication> ScanCompletions()
    {
        std::vector<kshim::host::WdiIndication> out;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            if (i.code == 0x003C) {
                out.push_back(i);
            }
        }
        return out;
    }

    // Three access points on channels 1, 6 and 11, the weakest on the first channel scanned: their
    // names in the order of the BSS list the OS reads back after a scan of the three channels.
    std::vector<std::string> ScannedOrder()
    {
        const std::string world =
            "[[ap]]\nssid = \"Weak\"\nbssid = \"02:00:00:24:01:0c\"\nband = \"2.4\"\nchannel = 1\nsignal = -78\n"
            "[[ap]]\nssid = \"Middle\"\nbssid = \"02:00:00:24:06:0c\"\nband = \"2.4\"\nchannel = 6\nsignal = -62\n"
            "[[ap]]\nssid = \"Strong\"\nbssid = \"02:00:00:24:0b:0c\"\nband = \"2.4\"\nchannel = 11\nsignal = -41\n";
        std::vector<std::string> order;
        StartIn(GetParam(), world);
        if (HasFatalFailure()) {
            return order;
        }
        kshim::host::ScanParameters scan;
        scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
        EXPECT_EQ(RunScan(scan), std::optional<NTSTATUS>(STATUS_SUCCESS));
        EXPECT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
        for (const BssListEntry& b : wifi_->BssList()) {
            const std::vector<uint8_t> ssid = b.Ssid();
            order.emplace_back(ssid.begin(), ssid.end());
        }
        return order;
    }

    std::string TempPath(const std::string& name)
    {
        char pattern[] = "/tmp/qzl-e2e-XXXXXX";
        const char* dir = mkdtemp(pattern);
        EXPECT_NE(dir, nullptr);
        dirs_.push_back(dir == nullptr ? "/tmp" : dir);
        return dirs_.back() + "/" + name;
    }
    void TearDown() override
    {
        e2e::EndToEnd::TearDown();
        for (const std::string& d : dirs_) {
            if (d != "/tmp") {
                std::filesystem::remove_all(d);
            }
        }
    }

    std::vector<std::string> dirs_;
};

// The frame body (fixed fields, then elements) walked as 802.11 elements: true when every element's
// header and body lie inside the body and the last one ends exactly at its end.
bool ElementsEndExactly(const std::vector<uint8_t>& body)
{
    size_t pos = 12;
    while (pos < body.size()) {
        if (pos + 2 > body.size() || pos + 2 + body[pos + 1] > body.size()) {
            return false;
        }
        pos += 2 + body[pos + 1];
    }
    return pos == body.size();
}

TEST_P(Scan, TheBssListHoldsEveryAccessPointOfTheScannedChannelsAndNoOther)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    bool sixGhzMissing = false;
    for (const Expected& e : kScanWorld) {
        const BssListEntry* b = wifi_->FindBss(e.bssid);
        if (b == nullptr && e.bandId == 5) {
            sixGhzMissing = true;  // decided below, once every other network is checked
            continue;
        }
        ASSERT_NE(b, nullptr) << e.ssid;
        const std::vector<uint8_t> ssid = b->Ssid();
        EXPECT_EQ(std::string(ssid.begin(), ssid.end()), e.ssid);
        EXPECT_EQ(b->channel, e.channel) << e.ssid;
        EXPECT_EQ(b->bandId, e.bandId) << e.ssid;
        EXPECT_EQ(SecurityOf(*b), e.security) << e.ssid;
    }
    const MacAddress office6 = {0x02, 0, 0, 0x06, 0x21, 0x01};
    for (const BssListEntry& b : wifi_->BssList()) {
        const bool known = b.bssid == office6 || std::any_of(std::begin(kScanWorld), std::end(kScanWorld),
                                                             [&](const Expected& e) { return e.bssid == b.bssid; });
        EXPECT_TRUE(known) << "an access point the world does not have";
    }
    // The 6 GHz channels are scanned only with their power limits read.
    E2E_KNOWN_GAP(!sixGhzMissing, "the 6 GHz network was not found",
                  "channel 37 is not scanned although the power limits are read");
}

// The 6 GHz radio of Office (channel 33) is on no channel a list scan visits: its 5 GHz radio announces
// it in a reduced neighbour report, and the directed scan that follows the list scan finds it, with its
// name, channel and band.
// The second generation's chip here reports no 6 GHz support: it has no 6 GHz radio and never finds it.
TEST_P(Scan, TheNeighbourReportLeadsToThe6GhzAccessPoint)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    const BssListEntry* b = wifi_->FindBss({0x02, 0, 0, 0x06, 0x21, 0x01});
    if (GetParam() == 0x3502) {
        EXPECT_EQ(b, nullptr) << "a chip without 6 GHz support found a 6 GHz network";
        return;
    }
    ASSERT_NE(b, nullptr) << "the announced 6 GHz access point was not found";
    const std::vector<uint8_t> ssid = b->Ssid();
    EXPECT_EQ(std::string(ssid.begin(), ssid.end()), "Office");
    EXPECT_EQ(b->channel, 33u);
    EXPECT_EQ(b->bandId, 5u);
    EXPECT_EQ(SecurityOf(*b), Security::Rsn);
}

// The dwell times go to the firmware as chip-configuration texts, chosen by the kind of scan and sent
// only when they change: (42, 0) for the OS's scan of a station without a link, (110, 130) for the
// OS's connect scan of the candidate's one channel, (10, 30) for the OS's scan of a connected station
// (its wildcard scan names one empty SSID: the trigger decides, not the SSIDs).
TEST_P(Scan, DwellTimesFollowTheKindOfScan)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(ScanAll());
    kshim::host::ScanParameters connectScan;
    connectScan.scanTrigger = 4;
    connectScan.bands = {{kshim::host::kWdiBand5G, {149}}};
    ASSERT_EQ(RunScan(connectScan), std::optional<NTSTATUS>(STATUS_SUCCESS));
    kshim::host::ConnectParameters guest;
    guest.ssid = {'G', 'u', 'e', 's', 't'};
    ASSERT_EQ(wifi_->Connect(guest), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000)) << "the connect task did not complete";
    ASSERT_TRUE(ScanAll());
    ASSERT_TRUE(qzl_test::Settle());
    std::vector<std::string> texts = Ram().ChipConfigTexts();
    for (const std::string& t : Ram().Unified().Record().chipConfigTexts) {
        texts.push_back(t);
    }
    std::vector<std::string> dwell;
    for (const std::string& t : texts) {
        if (t.rfind("ScnChannel", 0) == 0) {
            dwell.push_back(t);
        }
    }
    // The DFS dwell of the first scan stays at 0, the value in force.
    EXPECT_EQ(dwell, (std::vector<std::string>{"ScnChannelDwellTimeMin 42", "ScnChannelDwellTimeMin 110",
                                               "ScnChannelDFSTime 130", "ScnChannelDwellTimeMin 10",
                                               "ScnChannelDFSTime 30"}));
}

// The hidden network beacons without its name: a broadcast scan lists it nameless (it answers no
// wildcard probe request), while a scan directed at its name makes it answer a probe request with
// the name, which the list then shows. Each scan runs on a device of its own.
TEST_P(Scan, ABroadcastScanDoesNotShowTheHiddenNetworksName)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    kshim::host::ScanParameters broadcast;
    broadcast.bands = {{kshim::host::kWdiBand5G, {36}}};
    ASSERT_EQ(RunScan(broadcast), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    const BssListEntry* b = wifi_->FindBss({0x02, 0, 0, 0x05, 0x24, 0x02});
    ASSERT_NE(b, nullptr) << "the hidden network's beacons were not heard";
    EXPECT_TRUE(b->Ssid().empty()) << "a broadcast scan learnt the hidden name";
    EXPECT_TRUE(b->probeResponse.empty()) << "the hidden network answered a wildcard probe request";
    EXPECT_EQ(b->channel, 36u);
    ASSERT_NE(wifi_->FindBss({0x02, 0, 0, 0x05, 0x24, 0x01}), nullptr) << "Office, beside it on channel 36";
}

TEST_P(Scan, ADirectedScanFindsTheHiddenNetworkByItsName)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    const size_t probesBefore = Ram().Scan().Record().transmitted.size();
    kshim::host::ScanParameters directed;
    directed.bands = {{kshim::host::kWdiBand5G, {36}}};
    directed.ssids = {{'L', 'a', 'b'}};
    ASSERT_EQ(RunScan(directed), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    const BssListEntry* b = wifi_->FindBss({0x02, 0, 0, 0x05, 0x24, 0x02});
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> ssid = b->Ssid();
    EXPECT_EQ(std::string(ssid.begin(), ssid.end()), "Lab");
    EXPECT_FALSE(b->probeResponse.empty()) << "the name came with the probe response";
    EXPECT_EQ(b->channel, 36u);
    EXPECT_EQ(b->bandId, 2u);
    // The firmware's probe requests on the air carried the name (SSID element right after the header).
    const std::vector<sim::fw::AirFrame> sent = Ram().Scan().Record().transmitted;
    bool named = false;
    for (size_t i = probesBefore; i < sent.size(); ++i) {
        const sim::fw::Bytes& f = sent[i].frame;
        named = named || (f.size() >= 29 && f[24] == 0 && f[25] == 3 && std::equal(f.begin() + 26, f.begin() + 29, "Lab"));
    }
    EXPECT_TRUE(named) << "no probe request named the hidden network";
}

// The OS aborts a scan while the firmware is on the air: the task ends once, with success, the
// firmware's scan is cancelled, and the next scan runs as usual.
TEST_P(Scan, AnAbortMidScanEndsTheTaskOnceAndCancelsTheFirmwaresScan)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    const size_t completionsBefore = ScanCompletions().size();
    const size_t probesBefore = Ram().Scan().Record().transmitted.size();
    ASSERT_EQ(wifi_->StartScan({}), STATUS_SUCCESS);
    ASSERT_TRUE(WaitMidScan(probesBefore)) << "the scan never went on the air";
    EXPECT_EQ(wifi_->AbortScan(), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitScanComplete(20000));
    EXPECT_EQ(wifi_->LastScanStatus(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    const std::vector<kshim::host::WdiIndication> completions = ScanCompletions();
    ASSERT_EQ(completions.size(), completionsBefore + 1) << "the task ends exactly once";
    EXPECT_EQ(completions.back().Status(), 0u);
    EXPECT_EQ(completions.back().PortId(), 0u);
    const sim::fw::ScanEngineRecord record = Ram().Scan().Record();
    EXPECT_FALSE(record.aborts.empty()) << "the firmware was told to cancel";
    ASSERT_FALSE(record.scans.empty());
    EXPECT_TRUE(record.scans.back().aborted) << "the firmware's scan ended as cancelled";
    EXPECT_TRUE(record.scans.back().done);

    // Nothing of the aborted scan is left running: a new scan completes and finds the world.
    ASSERT_TRUE(ScanAll());
    EXPECT_NE(wifi_->FindBss({0x02, 0, 0, 0x05, 0x95, 0x01}), nullptr) << "Guest, on the last 5 GHz channel";
}

// With the radio off a scan is refused at once with the radio-off status and reaches neither the
// firmware nor the air; with the radio on again the next scan runs as before.
TEST_P(Scan, AScanWhileTheRadioIsOffIsRefusedWithTheRadioOffStatus)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(qzl_test::Settle());
    const std::vector<uint8_t> bandGapBefore = Ram().Unified().Record().bandGapClocks;
    ASSERT_EQ(wifi_->SetRadio(false), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskSetRadioState));
    ASSERT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskSetRadioState), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_TRUE(qzl_test::Settle());
    const size_t scansBefore = Ram().Scan().Record().scans.size();
    const size_t probesBefore = Ram().Scan().Record().transmitted.size();
    EXPECT_EQ(RunScan({}), std::optional<NTSTATUS>(static_cast<NTSTATUS>(0xC0232002)));
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Ram().Scan().Record().scans.size(), scansBefore) << "a scan reached the firmware";
    EXPECT_EQ(Ram().Scan().Record().transmitted.size(), probesBefore) << "probe requests with the radio off";

    ASSERT_EQ(wifi_->SetRadio(true), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000, kshim::host::kWdiTaskSetRadioState));
    ASSERT_TRUE(ScanAll());
    EXPECT_EQ(wifi_->LastScanStatus(), STATUS_SUCCESS);
    EXPECT_NE(wifi_->FindBss({0x02, 0, 0, 0x24, 0x06, 0x01}), nullptr) << "CoffeeShop";
    // The third generation tells its firmware through the band-gap clock request: off (0), then on (1).
    std::vector<uint8_t> bandGap = Ram().Unified().Record().bandGapClocks;
    bandGap.erase(bandGap.begin(), bandGap.begin() + static_cast<std::ptrdiff_t>(bandGapBefore.size()));
    EXPECT_EQ(bandGap, GetParam() == 0x3602 ? (std::vector<uint8_t>{0, 1}) : std::vector<uint8_t>{});
}

// Access points whose beacons and probe responses are malformed (docs/world.md, "malformed"), each
// on its own channel beside a sound one: frames without a usable SSID or fixed fields are dropped;
// an element running past the frame, or a header cut short, is left out and the rest of the frame
// kept. What reaches the OS walks as whole elements to its end.
TEST_P(Scan, MalformedBeaconsAreDroppedOrClippedAndNeverPassedOnWhole)
{
    struct Row {
        const char* fault;
        const char* bssid;
        const char* ssid;
        bool listed;
    } rows[] = {
        {"none", "02:00:00:00:01:01", "Sound", true},
        {"ssid-too-long", "02:00:00:00:01:02", "LongName", false},
        {"ssid-past-end", "02:00:00:00:01:03", "CutName", false},
        {"short-frame", "02:00:00:00:01:04", "Short", false},
        {"element-past-end", "02:00:00:00:01:05", "Overrun", true},
        {"truncated-header", "02:00:00:00:01:06", "LoneByte", true},
    };
    std::string world;
    unsigned channel = 1;
    for (const Row& r : rows) {
        world += std::string("[[ap]]\nssid = \"") + r.ssid + "\"\nbssid = \"" + r.bssid +
                 "\"\nband = \"2.4\"\nchannel = " + std::to_string(channel) + "\nmalformed = \"" + r.fault + "\"\n";
        channel += 2;
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), world));
    kshim::host::ScanParameters scan;
    scan.bands = {{kshim::host::kWdiBand2G, {1, 3, 5, 7, 9, 11}}};
    ASSERT_EQ(RunScan(scan), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    channel = 1;
    for (const Row& r : rows) {
        MacAddress bssid{};
        unsigned v[6];
        ASSERT_EQ(std::sscanf(r.bssid, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6);
        for (size_t i = 0; i < 6; ++i) {
            bssid[i] = static_cast<uint8_t>(v[i]);
        }
        const BssListEntry* b = wifi_->FindBss(bssid);
        EXPECT_EQ(b != nullptr, r.listed) << r.fault;
        if (b != nullptr) {
            const std::vector<uint8_t> ssid = b->Ssid();
            EXPECT_EQ(std::string(ssid.begin(), ssid.end()), r.ssid) << r.fault;
            EXPECT_EQ(b->channel, channel) << r.fault;
            EXPECT_TRUE(b->beacon.empty() || ElementsEndExactly(b->beacon)) << r.fault << ": beacon";
            EXPECT_TRUE(b->probeResponse.empty() || ElementsEndExactly(b->probeResponse)) << r.fault << ": probe response";
            EXPECT_TRUE(b->Element(1).has_value()) << r.fault << ": the rates before the fault are kept";
        }
        channel += 2;
    }
    EXPECT_EQ(wifi_->BssList().size(), 3u) << "no other entry";
}

// tshark reads the capture of a scan: every frame the driver caused on the air (the probe requests of
// its scan) decodes without a malformed frame or an error, and carries the SSID, the supported rates,
// the HT, VHT (5 GHz) and HE capabilities and the Extended Capabilities, as tshark reads them.
TEST_P(Scan, TsharkDecodesTheProbeRequestsOfAScanWithTheElementsTheyMustCarry)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    const std::string pcap = TempPath("scan.pcap");
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    kshim::host::ScanParameters scan;
    scan.ssids = {{'H', 'o', 'm', 'e', 'N', 'e', 't'}};
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6}}, {kshim::host::kWdiBand5G, {36, 149}}};
    ASSERT_EQ(RunScan(scan), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_TRUE(qzl_test::Settle());
    const std::vector<sim::fw::AirFrame> sent = Ram().Scan().Record().transmitted;
    ASSERT_FALSE(sent.empty());
    char ours[18];
    const sim::fw::Bytes& first = sent.front().frame;
    std::snprintf(ours, sizeof(ours), "%02x:%02x:%02x:%02x:%02x:%02x", first[10], first[11], first[12], first[13],
                  first[14], first[15]);
    world_->StopCapture();

    const char* const fields[] = {"frame.number", "_ws.malformed", "_ws.expert.severity", "wlan.fc.type_subtype",
                                  "radiotap.channel.freq", "wlan.ssid", "wlan.supported_rates",
                                  "wlan.tag.number", "wlan.ext_tag.number", "wlan.ht.capabilities",
                                  "wlan.vht.capabilities", "wlan.extcap.b19", "wlan.extcap.b46"};
    std::string args = "-r " + pcap + " -Y wlan.sa==" + ours + " -T fields -E occurrence=a -E aggregator=,";
    for (const char* f : fields) {
        args += std::string(" -e ") + f;
    }
    std::map<std::string, unsigned> probesPerFrequency;
    size_t frames = 0;
    for (const std::string& line : qzl_test::Tshark(args)) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), std::size(fields)) << line;
        ++frames;
        EXPECT_EQ(f[1], "") << "frame " << f[0] << " is malformed";
        std::stringstream severities(f[2]);
        for (std::string one; std::getline(severities, one, ',');) {
            EXPECT_LT(std::stoul(one, nullptr, 0), 0x800000u) << "frame " << f[0] << ": expert note of severity " << one;
        }
        ASSERT_EQ(f[3], "0x0004") << "frame " << f[0] << ": the driver's scan sends probe requests only";
        if (std::stoul(f[4]) >= 5955) {
            continue;  // the neighbour-AP scan that follows for Office's announced 6 GHz radio
        }
        ++probesPerFrequency[f[4]];
        const bool fiveGhz = f[4] != "2412" && f[4] != "2437";
        std::set<unsigned> tags;
        std::stringstream tagList(f[7]);
        for (std::string one; std::getline(tagList, one, ',');) {
            tags.insert(static_cast<unsigned>(std::stoul(one)));
        }
        EXPECT_TRUE(f[5] == "HomeNet" || f[5] == "486f6d654e6574") << "frame " << f[0] << ": SSID " << f[5];
        EXPECT_NE(f[6], "") << "frame " << f[0] << ": supported rates";
        EXPECT_TRUE(tags.count(45) == 1 && f[9] != "") << "frame " << f[0] << ": HT capabilities";
        EXPECT_EQ(tags.count(191) == 1 && f[10] != "", fiveGhz) << "frame " << f[0] << ": VHT capabilities";
        EXPECT_NE(f[8].find("35"), std::string::npos) << "frame " << f[0] << ": HE capabilities";
        EXPECT_TRUE(tags.count(127) == 1) << "frame " << f[0] << ": extended capabilities";
        EXPECT_TRUE(f[11] == "1" || f[11] == "True") << "frame " << f[0] << ": BSS transition bit " << f[11];
        EXPECT_TRUE(f[12] == "1" || f[12] == "True") << "frame " << f[0] << ": WNM notification bit " << f[12];
    }
    EXPECT_EQ(frames, sent.size()) << "tshark read every frame the radio sent";
    for (const char* mhz : {"2412", "2437", "5180", "5745"}) {
        EXPECT_GT(probesPerFrequency[mhz], 0u) << mhz << " MHz";
    }
}

// The station port is found by its type once the OS has created it, and the copy of the OS's extra
// probe-request elements that a scan leaves in it is freed with the port's resources: the driver's
// unload leaves no pool block behind.
TEST_P(Scan, TheStationPortsElementsOfTheLastScanAreFreedAtUnload)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    EXPECT_EQ(MlmeSyncGetPortByType(Adapter(), EXTSTA), Adapter()->PortList[0]);
    kshim::host::ScanParameters scan;
    scan.vendorIes = {0xDD, 0x05, 0x00, 0x50, 0xF2, 0x04, 0x01};
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6}}};
    ASSERT_EQ(RunScan(scan), std::optional<NTSTATUS>(STATUS_SUCCESS));
    wifi_.reset();
    os_.Remove(device_);
    device_ = nullptr;
    const kshim::host::UnloadReport report = os_.Unload();
    EXPECT_TRUE(report.clean) << report.text;
    EXPECT_EQ(report.poolBlocks, 0u) << report.text;
    ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);  // for the fixture's own unload
}

// A capture of the built-in world's air, replayed into an empty world, gives the scan the same BSS
// list: the networks, their names, channels, bands, signals and elements.
TEST_P(Scan, AReplayedCaptureGivesTheSameBssListAsTheWorld)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    const std::string pcap = TempPath("world.pcap");
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_TRUE(ScanAll());
    auto summary = [](const std::vector<BssListEntry>& list) {
        std::map<MacAddress, std::string> out;
        for (const BssListEntry& b : list) {
            const std::vector<uint8_t> ssid = b.Ssid();
            std::string s(ssid.begin(), ssid.end());
            s += " ch " + std::to_string(b.channel) + " band " + std::to_string(b.bandId) + " rssi " +
                 std::to_string(b.rssi) + " ids";
            const std::vector<uint8_t>& body = b.Body();
            for (size_t pos = 12; pos + 2 <= body.size(); pos += 2 + body[pos + 1]) {
                s += " " + std::to_string(body[pos]);
            }
            out[b.bssid] = s;
        }
        return out;
    };
    const std::map<MacAddress, std::string> live = summary(wifi_->BssList());
    ASSERT_GE(live.size(), 7u);
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();

    std::unique_ptr<sim::air::World> replay = sim::air::World::Empty();
    ASSERT_TRUE(replay->Replay(pcap, &error)) << error;
    replay->Attach(*firmware_);
    std::unique_ptr<sim::air::World> recorded = std::move(world_);
    world_ = std::move(replay);
    recorded.reset();
    ASSERT_EQ(wifi_->FlushBssList(), STATUS_SUCCESS);
    ASSERT_TRUE(ScanAll());
    const std::map<MacAddress, std::string> replayed = summary(wifi_->BssList());
    EXPECT_EQ(replayed.size(), live.size());
    for (const auto& [bssid, what] : live) {
        auto it = replayed.find(bssid);
        ASSERT_NE(it, replayed.end()) << what;
        EXPECT_EQ(it->second, what);
    }
}

// The BSS list the OS reads back is ordered by signal, strongest first, while "ScanListByRssi" is on
// (its default)...
TEST_P(Scan, TheBssListComesStrongestFirst)
{
    EXPECT_EQ(ScannedOrder(), (std::vector<std::string>{"Strong", "Middle", "Weak"}));
}

// ... and with it off the list keeps the order the scan heard the networks in, channel by channel.
TEST_P(Scan, WithScanListByRssiOffTheBssListKeepsTheOrderOfTheScan)
{
    SetConfig("ScanListByRssi", 0);
    EXPECT_EQ(ScannedOrder(), (std::vector<std::string>{"Weak", "Middle", "Strong"}));
}

// "BandSelection" 1 (2.4 GHz): a scan the OS asks for on both bands hears the 5 GHz networks too,
// but the BSS list it reads back holds the 2.4 GHz ones alone.
TEST_P(Scan, BandSelectionKeepsTheOtherBandsOutOfTheBssList)
{
    SetConfig("BandSelection", 1);
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    kshim::host::ScanParameters scan;
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6}}, {kshim::host::kWdiBand5G, {36, 149}}};
    ASSERT_EQ(RunScan(scan), std::optional<NTSTATUS>(STATUS_SUCCESS));
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    std::set<std::string> names;
    for (const BssListEntry& b : wifi_->BssList()) {
        const std::vector<uint8_t> ssid = b.Ssid();
        names.emplace(ssid.begin(), ssid.end());
        EXPECT_EQ(b.bandId, kshim::host::kWdiBand2G) << names.size();
    }
    EXPECT_EQ(names, (std::set<std::string>{"HomeNet", "CoffeeShop"}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Scan, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
