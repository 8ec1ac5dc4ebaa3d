// The testbed as a person uses it: the program itself runs, and its exit status and what it printed
// are checked. A refused option, a device id the driver does not take, a missing firmware file: each
// must be refused or explained in words, never shown as a bare status code or silently ignored.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testbed/testbed_support.h"
#include "chip/our_address.h"

namespace {

using testbed::Contains;
using testbed::Lines;
using testbed::Output;
using testbed::Qzlsim;
using testbed::TempDir;

// ---- the command line ----------------------------------------------------------------------------------

TEST(TestbedCommandLine, RefusesACommonOptionTheScenarioIgnores)
{
    struct Case {
        const char* arguments;
        const char* option;
        const char* scenario;
    };
    const Case cases[] = {
        {"load --device 0x3602", "--device", "load"},
        {"boot --world some.toml", "--world", "boot"},
        {"prepare --device 0x3602 --pcap air.pcap", "--pcap", "prepare"},
        {"fwcmd --files /tmp", "--files", "fwcmd"},
        {"load --pcap", "--pcap", "load"},  // refused without its value as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Output o = Qzlsim(c.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(Contains(o.err, "\"" + std::string(c.scenario) + "\" does not use " + c.option)) << o.err;
        EXPECT_EQ(o.out, "");  // nothing ran
    }
}

TEST(TestbedCommandLine, RefusesWhatIsNeitherADeviceIdNorAScenario)
{
    struct Case {
        const char* arguments;
        const char* words;
    };
    const Case cases[] = {
        {"boot --device banana", "\"banana\" is not a PCI device id"},
        {"prepare --device 0x10000", "\"0x10000\" is not a PCI device id"},
        {"prepare --device -2", "\"-2\" is not a PCI device id"},
        {"bogus", "\"bogus\" is not a scenario"},
        {"--device 0x3502", "--device belongs after a scenario's name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Output o = Qzlsim(c.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(Contains(o.err, c.words)) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST(TestbedHelp, ListsEveryDeviceIdOfTheChipTableAndMarksTheRefusedOnes)
{
    // Each row: the ids of one chip, what they select, and whether the driver refuses them by design
    // (0x3503: hardware preparation does not take it; 0x3404: no interrupt routines; 0x3405: no chip).
    struct Row {
        const char* ids;
        const char* selects;
        bool refused;
    };
    const Row rows[] = {
        {"0x3404", "chip 0x3404, older generation", true},
        {"0x0C01 0x3501 0x3504", "chip 0x3501, second generation", false},
        {"0x0C02 0x3502", "chip 0x3502, second generation", false},
        {"0x3503", "chip 0x3503, second generation", true},
        {"0x0C03 0x3601", "chip 0x3601, third generation", false},
        {"0x0C04 0x3602 0x3603", "chip 0x3602, third generation", false},
        {"0x3405", "no chip", true},
    };
    for (const char* arguments : {"--help", "boot --help"}) {
        SCOPED_TRACE(arguments);
        const Output o = Qzlsim(arguments);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<std::string> lines = Lines(o.out);
        size_t listed = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("  0x", 0) == 0) {
                ++listed;
            }
        }
        EXPECT_EQ(listed, std::size(rows));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.ids);
            size_t at = lines.size();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].rfind("  " + std::string(row.ids) + " ", 0) == 0) {
                    at = i;
                }
            }
            ASSERT_LT(at, lines.size());
            EXPECT_TRUE(Contains(lines[at], row.selects)) << lines[at];
            const bool marked = at + 1 < lines.size() && Contains(lines[at + 1], "refused by design");
            EXPECT_EQ(marked, row.refused);
        }
    }
}

// ---- failures explained in words --------------------------------------------------------------------

TEST(TestbedExplains, ADeviceTheDriverRefuses)
{
    struct Case {
        const char* device;
        const char* why;          // the testbed's words, the id as given
        const char* driverError;  // what the driver traced, shown with it ("" when not checked)
    };
    const Case cases[] = {
        {"0x3503", "why: 0x3503: not a device of this driver (refused by design", "device id 0x3503: not this driver's device"},
        {"39321", "why: 39321 (0x9999): not a device of this driver", "device id 0x9999: not this driver's device"},
        {"0x3404", "why: 0x3404: refused by design: the chip's layer has no interrupt routines",
         "the chip has no interrupt service or deferred routine"},
        {"0x3405", "why: 0x3405: not a device of this driver (refused by design", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const Output o = Qzlsim(std::string("prepare --device ") + c.device);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(Contains(o.out, "hardware preparation failed: 0xC0000001 (unsuccessful)")) << o.out;
        EXPECT_TRUE(Contains(o.out, c.why)) << o.out;
        EXPECT_TRUE(Contains(o.out, c.driverError)) << o.out;
        // The driver gave back what it took, refusal or not.
        EXPECT_TRUE(Contains(o.out, "driver unloaded: every allocation")) << o.out;
    }
}

TEST(TestbedExplains, AMissingFirmwareContainer)
{
    TempDir files;  // a file system without the firmware package
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("download --device ") + device + " --files " + files.path().string());
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(Contains(o.out, "the device's start failed: 0xC0000001 (unsuccessful)")) << o.out;
        EXPECT_TRUE(Contains(o.out, "why: firmware container not found at " + files.path().string() +
                                        "/SystemRoot/System32/drivers/qzlwlan.dat")) << o.out;
        // The driver's own first error, its status named.
        EXPECT_TRUE(Contains(o.out, "open failed (0xC000003A, object path not found)")) << o.out;
    }
}

// ---- the default scenario and the boot summary ---------------------------------------------------

TEST(TestbedBoot, TraceKeepsTheDefaultScenarioAndTheSummaryNamesWhatTheChipIs)
{
    struct Case {
        const char* arguments;
        const char* first;  // the first line: the scenario and the device
        std::vector<std::string> shown;
        bool traced;        // the driver's trace echoed on stderr
    };
    const Case cases[] = {
        {"--trace",
         "qzlsim boot: the first power-up of a simulated chip of device id 0x3602",
         {"band 2.4 GHz", "widths 20/40 MHz", "band 5 GHz", "widths 20/40/80/160 MHz",
          "PHY types OFDM, HT, VHT, HE, EHT", "streams: 2 transmit, 2 receive",
          "HR/DSSS (802.11b), OFDM (802.11a), ERP (802.11g), HT (802.11n), VHT (802.11ac), HE (802.11ax), EHT (802.11be)",
          "MAC address " + sim::chip::OurAddressText("36:02:01") + ": the chip's own, from the firmware's capability report",
          "country \"US\": the driver's default",
          "RAM: NIC capability query: unified command 0x0E",
          "RAM: EEPROM buffer mode (buffer-bin): unified command 0x2D",
          "RAM: chip configuration text: unified command 0x0E"},
         true},
        {"boot --device 13570",  // 0x3502, given in decimal
         "qzlsim boot: the first power-up of a simulated chip of device id 13570 (0x3502)",
         {"second generation", "band 5 GHz", "widths 20/40/80/160 MHz", "PHY types OFDM, HT, VHT, HE\n",
          "MAC address " + sim::chip::OurAddressText("35:00:01") + ": the chip's own, from the firmware's capability report",
          "RAM: NIC capability query: command 0x8A", "RAM: multi-band multi-channel setting: command 0x28"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Output o = Qzlsim(c.arguments);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(Lines(o.out)[0], c.first);
        for (const std::string& part : c.shown) {
            EXPECT_TRUE(Contains(o.out, part)) << part;
        }
        EXPECT_EQ(Contains(o.err, "DriverEntry: "), c.traced) << o.err;
    }
}

// Power-up after power-up in one process: the first printed in full, each later one a line, and the
// last line counts the runs that failed.
TEST(TestbedBoot, RepeatedPowerUpsInOneProcessEachGiveEverythingBack)
{
    const Output o = Qzlsim("boot --device 0x3502 --repeat 3");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "3 power-ups in one process: 0 failed");
    size_t full = 0;
    for (const std::string& line : lines) {
        full += Contains(line, "qzlsim boot: the first power-up") ? 1 : 0;
    }
    EXPECT_EQ(full, 1u) << "only the first run prints its steps\n" << o.out;
    for (const char* part : {"run 1 of 3: up, clean, process memory ", "run 2 of 3: up, clean, process memory ",
                             "run 3 of 3: up, clean, process memory "}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
    EXPECT_EQ(Qzlsim("boot --repeat 0").status, 2) << "at least one run";
}

// ---- the connect scenario --------------------------------------------------------------------------

// Both generations connect to the built-in world's open network, hold the link for the time asked in
// simulated time, and disconnect; the OS is told which access point was left.
TEST(TestbedConnect, BothGenerationsConnectHoldTheLinkAndDisconnect)
{
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("connect --device ") + device + " --ssid Guest --hold 2");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(Lines(o.out)[0], std::string("qzlsim connect: a simulated chip of device id ") + device + " connects");
        for (const char* part : {"join \"Guest\": 02:00:00:05:95:01 on channel 149",
                                 "association result: 02:00:00:05:95:01 (status 0x0)", "connect complete (status 0x0)",
                                 "link up with 02:00:00:05:95:01", "5 GHz channel 149", "holding the link for 2 s",
                                 "disassociation indicated to the OS: 02:00:00:05:95:01", "disconnect complete (status 0x0)",
                                 "disconnected"}) {
            EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
        }
        // The hold took 2 s of the stand-in's clock: "[ t1 s] holding ..." to "[ t2 s] link held".
        double held = -1;
        double from = -1;
        for (const std::string& line : Lines(o.out)) {
            if (Contains(line, "holding the link")) {
                from = std::stod(line.substr(1));
            } else if (Contains(line, "link held") && from >= 0) {
                held = std::stod(line.substr(1)) - from;
            }
        }
        EXPECT_GE(held, 2.0 - 1e-9);  // the two printed times, read back as doubles
        EXPECT_LT(held, 2.5);
    }
}

// Secured networks of the built-in world with the passphrase or key the world file gives: WPA2-PSK
// to HomeNet, WPA3-SAE (both password-element derivations) to Campus, WEP to OldRouter; the steps of
// the exchange and the keys' indexes and ciphers are printed, never key bytes.
TEST(TestbedConnect, SecuredNetworksWithTheWorldsPassphrase)
{
    struct Row {
        const char* device;
        const char* options;
        std::vector<const char*> parts;
    };
    const std::vector<Row> rows = {
        {"0x3502", "--ssid HomeNet --psk", {"WPA2-PSK with the world's passphrase", "handshake message 4",
                                            "key 0 pairwise, OS cipher 4", "key 1 group, OS cipher 4"}},
        {"0x3602", "--ssid Campus --sae", {"WPA3-SAE with the world's passphrase, hunting-and-pecking",
                                           "SAE commit, group 19, hunting-and-pecking", "SAE confirm 1",
                                           "SAE authenticated", "answers association: status 0",
                                           "key 0 pairwise, OS cipher 4", "key 4 group, OS cipher 6"}},
        {"0x3502", "--ssid Campus --sae --h2e", {"SAE commit, group 19, hash-to-element", "SAE authenticated",
                                                 "key 4 group, OS cipher 6"}},
        {"0x3602", "--ssid OldRouter --wep", {"WEP-40 with the world's key, open-system authentication", "link up with"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.device) + " " + row.options);
        const Output o = Qzlsim(std::string("connect --device ") + row.device + " " + row.options + " --hold 0");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        for (const char* part : row.parts) {
            EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
        }
        EXPECT_TRUE(Contains(o.out, "disconnect complete (status 0x0)")) << o.out;
        // An SAE connection starts with the SAE commit: no open-system authentication before it, and
        // so no association refused for want of a PMKID.
        EXPECT_FALSE(Contains(o.out, "answers association: status 53")) << o.out;
        EXPECT_FALSE(Contains(o.out, "secret")) << "no passphrase printed";
    }
    EXPECT_NE(Qzlsim("connect --device 0x3602 --psk --sae").status, 0) << "one security at a time";
    EXPECT_NE(Qzlsim("connect --device 0x3602 --psk --wep").status, 0) << "one security at a time";
}

// A hidden network is joined by its name: the broadcast scan lists it without one, so the OS scans
// again naming it, the access point answers that probe, and the connection goes on as for any other.
TEST(TestbedConnect, AHiddenNetworkIsFoundByAScanForItsNameAndJoined)
{
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("connect --device ") + device + " --ssid Lab --psk --hold 0");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        for (const char* part : {"\"Lab\" is not in the list: a scan of every channel for it by name",
                                 "scan complete (status 0x0): \"Lab\" answered from 02:00:00:05:24:02",
                                 "join \"Lab\": 02:00:00:05:24:02 on channel 36", "handshake message 4",
                                 "link up with 02:00:00:05:24:02", "disconnect complete (status 0x0)"}) {
            EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
        }
    }
}

}  // namespace

namespace {

// The scan scenario on both generations lists the built-in world's networks with their band, channel,
// width, signal, security and PHY, the hidden one without its name; a capture of that air replayed
// into an empty world lists the same networks.
TEST(TestbedScan, ListsTheNetworksOfTheWorldAndOfAReplayedCapture)
{
    const std::vector<std::string> rows = {
        "02:00:00:24:01:01  HomeNet                           2.4 GHz     1  20 MHz  -45 dBm  WPA2-PSK   HT",
        "02:00:00:24:0b:01  OldRouter                         2.4 GHz    11  20 MHz  -71 dBm  WEP        legacy",
        "02:00:00:05:24:01  Office                            5 GHz      36  80 MHz  -52 dBm  WPA2/WPA3  HT/VHT/HE",
        "02:00:00:05:24:02  (hidden)                          5 GHz      36  80 MHz  -55 dBm  WPA2-PSK   HT/VHT",
        "02:00:00:05:64:01  Campus                            5 GHz     100  40 MHz  -67 dBm  WPA3-SAE   HT/VHT/HE",
    };
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        TempDir dir;
        const std::string pcap = (dir.path() / "air.pcap").string();
        for (const std::string& arguments : {std::string("scan --device ") + device + " --pcap " + pcap,
                                             std::string("scan --device ") + device + " --replay " + pcap}) {
            SCOPED_TRACE(arguments);
            const Output o = Qzlsim(arguments);
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_TRUE(Contains(o.out, "scan complete after")) << o.out;
            for (const std::string& row : rows) {
                EXPECT_TRUE(Contains(o.out, row)) << row << "\n" << o.out;
            }
            EXPECT_TRUE(Contains(o.out, "the driver's scan statistics:")) << o.out;
        }
    }
    const Output missing = Qzlsim("scan --replay /nonexistent/air.pcap");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

// ---- traffic ------------------------------------------------------------------------------------------

// After an open connection both generations send every frame to the access point, which echoes it,
// and every packet goes back to the OS as sent; the counts are printed.
TEST(TestbedTraffic, BothGenerationsSendEveryFrame)
{
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("traffic --device ") + device + " --frames 300 --size 1500 --hold 0");
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(Lines(o.out)[0], std::string("qzlsim traffic: a simulated chip of device id ") + device +
                                       " connects, then sends frames each way");
        EXPECT_TRUE(Contains(o.out, "traffic: 300 frames of 1500 bytes")) << o.out;
        EXPECT_TRUE(Contains(o.out, "frames sent 300 (the OS got 300 back, 0 of them unsent); the access point got 300 "
                                    "and echoed 300"))
            << o.out;
        EXPECT_TRUE(Contains(o.out, " data frames sent, 300 received (0 from an unknown peer)")) << o.out;
        EXPECT_TRUE(Contains(o.out, "the OS's calls into the driver per packet: transmit ")) << o.out;
    }
}

// The echoes reach the OS too: every one, once and in order, on both generations.
TEST(TestbedTraffic, BothGenerationsReceiveEveryEcho)
{
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("traffic --device ") + device + " --frames 300 --size 1500 --hold 0");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(Contains(o.out, "frames received 300 (300 distinct), lost 0, reordered 0, duplicated 0")) << o.out;
        EXPECT_FALSE(Contains(o.out, "the frames lost:")) << o.out;
        EXPECT_TRUE(Contains(o.out, "the driver's receive failures: 0 unicast, 0 group-addressed\n")) << o.out;
        EXPECT_TRUE(Contains(o.out, "disconnected")) << o.out;
    }
}

// ---- the roam scenario -----------------------------------------------------------------------------------

TEST(TestbedRoam, TheFadingAccessPointIsLeftForTheOtherOneOfTheNetworkOnBothGenerations)
{
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("roam --hold 1 --device ") + device);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        ASSERT_FALSE(o.out.empty());
        EXPECT_TRUE(Contains(Lines(o.out)[0], "then roams when its access point fades")) << Lines(o.out)[0];
        // The lab access point of the built-in world was reassociated with: a roam, not a new connection.
        EXPECT_TRUE(Contains(o.out, "association result: 02:00:00:05:30:0b (reassociation) (status 0x0)")) << o.out;
        EXPECT_TRUE(Contains(o.out, "roam complete (status 0x0)")) << o.out;
        EXPECT_TRUE(Contains(o.out, "roamed (a reassociation, not a new connection): link up with 02:00:00:05:30:0b"))
            << o.out;
        // Leaving the first access point is the driver's indication to the OS, no frame on the air: the
        // line says so.
        EXPECT_TRUE(Contains(o.out, "disassociation indicated to the OS: 02:00:00:05:24:0a")) << o.out;
        EXPECT_FALSE(Contains(o.out, "] disassociation: ")) << o.out;
        EXPECT_TRUE(Contains(o.out, "driver unloaded: every allocation")) << o.out;
    }
}

// Several roams: the station goes back and forth between the two access points of the network, each
// time a reassociation to the other one, and a repeated answer of an access point is printed once.
TEST(TestbedRoam, ThreeRoamsGoBackAndForthBetweenTheAccessPoints)
{
    const Output o = Qzlsim("roam --roams 3 --hold 0 --device 0x3502");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    size_t toLab = 0;
    size_t toHall = 0;
    size_t reassociationAnswers = 0;
    for (const std::string& line : Lines(o.out)) {
        toLab += Contains(line, "association result: 02:00:00:05:30:0b (reassociation) (status 0x0)") ? 1 : 0;
        toHall += Contains(line, "association result: 02:00:00:05:24:0a (reassociation) (status 0x0)") ? 1 : 0;
        reassociationAnswers += Contains(line, "answers reassociation: status 0") ? 1 : 0;
    }
    EXPECT_EQ(toLab, 2u) << o.out;
    EXPECT_EQ(toHall, 1u) << o.out;
    EXPECT_EQ(reassociationAnswers, 3u) << o.out;
    for (const char* part : {"roam 1 of 3", "roam 2 of 3", "roam 3 of 3", "hall fades to -90 dBm", "lab fades to -90 dBm"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
    EXPECT_TRUE(Contains(o.out, "driver unloaded: every allocation")) << o.out;
}

// ---- the ap scenario -------------------------------------------------------------------------------------

// Our hotspot on a third-generation chip, two second-generation stations: every step is printed with
// its device, every frame arrives, the departure reaches the hotspot's OS, the capture is written.
TEST(TestbedAp, TwoStationsJoinTheHotspotAndOneLeaves)
{
    TempDir dir;
    const std::string pcap = (dir.path() / "ap.pcap").string();
    const Output o = Qzlsim("ap --device 0x3602 --peer 0x3502 --frames 50 --pcap " + pcap);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(Lines(o.out)[0], "qzlsim ap: our soft access point on a chip of device id 0x3602, our stations join it");
    for (const char* part : {"hotspot  chip 0x3602 (third generation), address 02:0d:00:00:00:01",
                             "station2 chip 0x3502 (second generation), address 02:0d:00:00:00:03",
                             "hotspot: start-AP task: QzHotspot channel 6 WPA2-PSK (status 0x0)",
                             "hotspot: association request: 02:0d:00:00:00:02", "hotspot: handshake message 3: 02:0d:00:00:00:03",
                             "station1: handshake message 4: answered message 3 (status 0x0)",
                             "hotspot: 2 stations joined, each with its pairwise key",
                             "station1 -> hotspot: 50 of 50 arrived; hotspot -> station1: 50 of 50 arrived",
                             "50 of 50 arrived at station2; the hotspot's OS relayed 50",
                             "hotspot: station left: 02:0d:00:00:00:03", "stop-AP task (status 0x0)",
                             "driver unloaded: every allocation"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
    EXPECT_FALSE(Contains(o.out, "dropped")) << "a station took a frame that was not its own\n" << o.out;
    EXPECT_TRUE(Contains(o.out, "frames written to " + pcap)) << o.out;
    EXPECT_GT(std::filesystem::file_size(pcap), 0u);
    // What decrypts the capture is printed.
    EXPECT_TRUE(Contains(o.out, "hotspot: the OS starts \"QzHotspot\" and asks for channel 6, WPA2-PSK, passphrase "
                                "\"hotspot secret\""))
        << o.out;
    // Every line in time order, and a task two services of the OS record is printed once.
    double last = 0;
    size_t stops = 0;
    for (const std::string& line : Lines(o.out)) {
        if (line.rfind("[", 0) == 0) {
            const double t = std::stod(line.substr(1));
            EXPECT_GE(t, last) << line << "\n" << o.out;
            last = t;
        }
        stops += Contains(line, "hotspot: stop-AP task") ? 1 : 0;
    }
    EXPECT_EQ(stops, 1u) << o.out;
}

// The number after `marker` in the first line that holds it and `within` (-1: no such line).
int NumberAfter(const std::string& text, const std::string& marker, const std::string& within = {})
{
    for (const std::string& line : Lines(text)) {
        const size_t at = line.find(marker);
        if (at != std::string::npos && Contains(line, within)) {
            return std::atoi(line.c_str() + at + marker.size());
        }
    }
    return -1;
}

// Channel 14 is not among the hotspot country's 2.4 GHz channels: the driver runs the hotspot (and a
// group) on a channel of its own and tells the OS which; the testbed prints that channel, the one the
// stations find it on, not the one asked for.
TEST(TestbedAp, TheChannelPrintedIsTheOneTheOsWasTold)
{
    const Output ap = Qzlsim("ap --device 0x3602 --peer 0x3502 --stations 1 --frames 10 --channel 14");
    EXPECT_EQ(ap.status, 0) << ap.out << ap.err;
    const int told = NumberAfter(ap.out, "hotspot: operating channel: channel ");
    EXPECT_TRUE(told >= 1 && told <= 13) << ap.out;
    EXPECT_EQ(NumberAfter(ap.out, " on channel ", "hotspot: beaconing as "), told) << ap.out;
    EXPECT_TRUE(Contains(ap.out, "QzHotspot    channel  " + std::to_string(told) + " ")) << "the station found it there\n"
                                                                                       << ap.out;

    const Output p2p = Qzlsim("p2p --device 0x3602 --peer 0x3502 --frames 10 --channel 14");
    EXPECT_EQ(p2p.status, 0) << p2p.out << p2p.err;
    const int group = NumberAfter(p2p.out, "phone (group): operating channel: channel ");
    EXPECT_TRUE(group >= 1 && group <= 13) << p2p.out;
    EXPECT_EQ(NumberAfter(p2p.out, "phone: the driver tells the OS the group runs on channel "), group) << p2p.out;
}

// ---- the p2p scenario ------------------------------------------------------------------------------------

// Wi-Fi Direct between a third- and a second-generation chip: every step is printed with its device;
// the intent rule makes the phone (intent 12) the owner, its chip announces its absences, the laptop
// joins its group, every frame arrives, the client's departure reaches the owner's OS and the group
// ends; the phone's OS invites the laptop back and the group runs again.
TEST(TestbedP2p, TheDevicesNegotiateFormTheGroupAndEndIt)
{
    const Output o = Qzlsim("p2p --device 0x3602 --peer 0x3502 --frames 50");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(Lines(o.out)[0], "qzlsim p2p: Wi-Fi Direct between our devices, a chip of device id 0x3602 and its peer");
    for (const char* part : {"laptop   chip 0x3602 (third generation)", "phone    chip 0x3502 (second generation)",
                             "laptop (Wi-Fi Direct): GO negotiation request sent", "phone (Wi-Fi Direct): GO negotiation response sent",
                             "the phone owns the group \"DIRECT-qz-Phone\"", "laptop: connect complete (status 0x0)",
                             "phone: the OS starts the group on channel 6, WPA2-PSK, passphrase \"group secret 42\"",
                             "laptop -> owner: 50 of 50 arrived; owner -> laptop: 50 of 50 arrived",
                             "phone (group): station left:", "phone: stop-AP complete (status 0x0)",
                             "phone: its chip is away 30 ms of every 102.4 ms and says so in its beacons (notice of absence)",
                             "phone (Wi-Fi Direct): invitation request sent: ", "laptop (Wi-Fi Direct): invitation response sent: ",
                             "laptop: answered with status 0; phone: the OS starts the group again",
                             "laptop -> owner: 12 of 12 arrived; owner -> laptop: 12 of 12 arrived",
                             "driver unloaded: every allocation"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
}

// With --office the owner's station joins a network on channel 36 while the group runs on the channel the
// owner's driver chose: the owner's beacons announce the switch, counting down, the group moves, the client
// follows and the frames of both ways arrive on the new channel.
// The laptop, which asks, owns the group: the phone, which answered, joins it as client; the laptop's
// OS invites the phone back once it has found it by a discovery of its own, and the group runs again.
TEST(TestbedP2p, TheAskingDeviceOwnsTheGroupAndInvitesTheOtherBack)
{
    const Output o = Qzlsim("p2p --device 0x3602 --peer 0x3502 --frames 20 --intent 15 --peer-intent 0");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char* part : {"the laptop owns the group \"DIRECT-qz-Laptop\"", "phone: connect complete (status 0x0)",
                             "phone -> owner: 20 of 20 arrived; owner -> phone: 20 of 20 arrived",
                             "laptop (Wi-Fi Direct): invitation request sent: ", "phone (Wi-Fi Direct): invitation response sent: ",
                             "phone: answered with status 0; laptop: the OS starts the group again",
                             "phone -> owner: 5 of 5 arrived; owner -> phone: 5 of 5 arrived",
                             "driver unloaded: every allocation"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
}

TEST(TestbedP2p, TheGroupFollowsTheOwnersStationToTheOfficesChannel)
{
    const Output o = Qzlsim("p2p --device 0x3502 --peer 0x3602 --frames 20 --office 36");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char* part : {"laptop, phone: the OS scans channel 36 from the station port",
                             "phone: the OS joins \"Office\" on channel 36 from the station port, WPA2-PSK",
                             "phone: the group owner announced channel 36 in its beacons on channel ",
                             " (counts 3, 2, 1) and moved there", "laptop: the client followed its owner to channel 36",
                             "phone: the group beacons on channel 36",
                             "laptop -> owner: 5 of 5 arrived; owner -> laptop: 5 of 5 arrived"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
    const size_t moved = o.out.find("laptop: the client followed its owner");
    ASSERT_NE(moved, std::string::npos);
    EXPECT_NE(o.out.find("laptop -> owner: 20 of 20 arrived; owner -> laptop: 20 of 20 arrived", moved), std::string::npos)
        << o.out;
}

// With --office on another 2.4 GHz channel the group stays on its channel while the owner's station joins
// the office: the owner's driver gives its chip the time-sharing quotas, the radio alternates between the
// two channels, the owner says it is away for the station's share, and the frames of both ways arrive.
TEST(TestbedP2p, TheOwnersChipSharesItsTimeWithItsStationOnAnotherChannelOfTheBand)
{
    const Output o = Qzlsim("p2p --device 0x3602 --peer 0x3502 --frames 20 --office 1");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char* part : {"laptop, phone: the OS scans channel 1 from the station port",
                             "phone: the OS starts the group on channel 6, WPA2-PSK",
                             "phone: the OS joins \"Office\" on channel 1 from the station port, WPA2-PSK",
                             "phone: its driver gave the chip the quotas: group owner 120000 us, station 120000 us, "
                             "absence margin 5000 us",
                             "phone: the radio alternates between channel 6 (group) and channel 1 (station); the owner is "
                             "away 125.0 ms of every 240.0 ms and says so in its beacons"}) {
        EXPECT_TRUE(Contains(o.out, part)) << part << "\n" << o.out;
    }
    const size_t shared = o.out.find("phone: the radio alternates");
    ASSERT_NE(shared, std::string::npos);
    EXPECT_NE(o.out.find("laptop -> owner: 20 of 20 arrived; owner -> laptop: 20 of 20 arrived", shared), std::string::npos)
        << o.out;
}

}  // namespace

namespace {

// ---- the link, the order of the lines, the user's mistakes ---------------------------------------------

using WorldFile = testbed::TextFile;

// The link line names the link the access point agreed with the station, not the access point's own
// PHY and width: a second-generation chip links HE with an EHT access point (it has no EHT), a chip
// whose widest channel is 80 MHz links at 80 MHz with a 160 MHz one.
TEST(TestbedConnect, TheLinkLineNamesTheLinksPhyAndWidth)
{
    const WorldFile world(R"(
[[ap]]
ssid = "Wide"
bssid = "02:00:00:05:24:0e"
band = "5"
channel = 36
width = 160
phy = ["ht", "vht", "he", "eht"]
signal = -40
)");
    struct Row {
        const char* device;
        const char* link;
    };
    for (const Row& row : {Row{"0x3502", "5 GHz channel 36, 160 MHz, HE"}, Row{"0x3501", "5 GHz channel 36, 80 MHz, HE"}}) {
        SCOPED_TRACE(row.device);
        const Output o = Qzlsim(std::string("connect --device ") + row.device + " --world " + world.path() +
                                " --ssid Wide --hold 0");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        bool found = false;
        for (const std::string& line : Lines(o.out)) {
            if (line.rfind("link up with 02:00:00:05:24:0e", 0) == 0) {
                found = true;
                EXPECT_TRUE(Contains(line, std::string(", ") + row.link)) << line;
            }
        }
        EXPECT_TRUE(found) << o.out;
    }
}

// A person's mistake is not a fault of the driver: an unknown network, a security option that does
// not fit the network's security (or none for a secured network), each ends the run with
// one line saying why (and a failing exit status); a folder given for --world is refused.
TEST(TestbedConnect, AUsersMistakeEndsWithOneLineSayingWhy)
{
    struct Row {
        const char* options;
        const char* why;
    };
    const Row rows[] = {
        {"--ssid Nowhere", "the world has no network named \"Nowhere\" (its networks: "},
        {"--ssid Guest --psk", "\"Guest\" is an open network: connect without --psk"},
        {"--ssid HomeNet --sae", "\"HomeNet\" offers WPA2-PSK only, not WPA3-SAE: connect with --psk"},
        {"--ssid Campus --psk", "\"Campus\" offers WPA3-SAE only, not WPA2-PSK: connect with --sae"},
        {"--ssid OldRouter", "\"OldRouter\" uses WEP: connect with --wep (the world file's WEP key)"},
        {"--ssid OldRouter --psk", "\"OldRouter\" uses WEP: connect with --wep"},
        {"--ssid Guest --wep", "\"Guest\" is an open network: connect without --wep"},
        {"--ssid HomeNet --wep", "\"HomeNet\" is secured with WPA2-PSK: connect with --psk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const Output o = Qzlsim(std::string("connect --device 0x3602 --hold 0 ") + row.options);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        const std::vector<std::string> lines = Lines(o.out);
        ASSERT_GE(lines.size(), 2u) << o.out;
        // The line saying why, then only the unload.
        EXPECT_TRUE(Contains(lines[lines.size() - 2], std::string("not connected: ") + row.why)) << o.out;
        EXPECT_TRUE(Contains(lines.back(), "driver unloaded")) << o.out;
        EXPECT_FALSE(Contains(o.out, "fault")) << o.out;
    }
    TempDir folder;
    const Output refused = Qzlsim("connect --world " + folder.path().string());
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(Contains(refused.err, "is a folder; --world takes a world file (TOML)")) << refused.err;
}

// The scan's width column reads the widest operation element a network announces: a VHT operation of
// channel width 1 is 80 MHz, or 160 MHz with a second centre segment; the older width 2 is 160 MHz;
// an EHT operation (element 255, extension 106) gives its own width, 320 MHz in 6 GHz, over the HE
// operation's 6 GHz information (160 at most).
TEST(TestbedScan, TheWidthColumnReadsVhtWidthsOldAndNewAndTheEhtOperation)
{
    // An open beacon on 5 GHz channel 36: DS Parameter Set, HT operation (secondary above, any width),
    // then `vht`.
    auto beacon = [](const std::string& bssid, const std::string& ssid, const std::string& vht) {
        std::string hex = "80 00 00 00 ff ff ff ff ff ff " + bssid + " " + bssid + " 00 00 ";
        hex += "00 00 00 00 00 00 00 00 64 00 01 00 ";
        char head[8];
        std::snprintf(head, sizeof(head), "00 %02x", static_cast<unsigned>(ssid.size()));
        hex += head;
        for (char c : ssid) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), " %02x", static_cast<unsigned char>(c));
            hex += byte;
        }
        hex += " 01 08 8c 12 98 24 b0 48 60 6c 03 01 24";
        hex += " 3d 16 24 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
        hex += vht;
        return "[[frame]]\nband = \"5\"\nchannel = 36\nsignal = -50\nhex = \"" + hex + "\"\n";
    };
    const WorldFile world(
        beacon("02:00:00:05:24:31", "OldForm160", "c0 05 02 32 00 fc ff") +
        beacon("02:00:00:05:24:32", "NewForm160", "c0 05 01 2a 32 fc ff") +
        beacon("02:00:00:05:24:33", "Plain80", "c0 05 01 2a 00 fc ff") +
        "[[ap]]\nssid = \"Wide6\"\nbssid = \"02:00:00:06:25:31\"\nband = \"6\"\nchannel = 37\nwidth = 320\n"
        "phy = [\"he\", \"eht\"]\nsignal = -50\n" +
        "[[ap]]\nssid = \"Half6\"\nbssid = \"02:00:00:06:25:32\"\nband = \"6\"\nchannel = 5\nwidth = 160\n"
        "phy = [\"he\"]\nsignal = -50\n");
    const Output o = Qzlsim("scan --device 0x3602 --world " + world.path());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    struct Row {
        const char* ssid;
        const char* width;
    };
    for (const Row& row : {Row{"OldForm160", "160 MHz"}, Row{"NewForm160", "160 MHz"}, Row{"Plain80", " 80 MHz"},
                           Row{"Wide6", "320 MHz"}, Row{"Half6", "160 MHz"}}) {
        bool found = false;
        for (const std::string& line : Lines(o.out)) {
            if (Contains(line, std::string("  ") + row.ssid + " ")) {
                found = true;
                EXPECT_TRUE(Contains(line, std::string(" ") + row.width + "  ")) << line;
            }
        }
        EXPECT_TRUE(found) << row.ssid << "\n" << o.out;
    }
}

// A station that is not linked scans for the OS with a minimum dwell of 42 ms and no DFS dwell of its
// own, on both generations: the radio leaves an active channel where nothing answered its probe after
// 42 ms and stays the scan's full 110 ms where it heard something (and on passive channels). A hidden
// network answers no wildcard probe, so a broadcast scan lists it only when one of its beacons (every
// 102.4 ms) falls in those 42 ms; it is found by a scan for its name.
TEST(TestbedScan, AnUnlinkedStationsScanDwells42MsWhereNothingAnswers)
{
    const WorldFile world(R"(
[[ap]]
ssid = "Secret"
bssid = "02:00:00:05:95:77"
band = "5"
channel = 149
width = 80
phy = ["ht", "vht"]
hidden = true
signal = -50
)");
    for (const char* device : {"0x3502", "0x3602"}) {
        SCOPED_TRACE(device);
        const Output o = Qzlsim(std::string("scan --device ") + device + " --world " + world.path());
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(Contains(o.out, "time on a channel: active with nothing heard 42.0 ms; heard something or passive 110.0 ms"))
            << o.out;
    }
}

// The scan's security column reads the key management of each network: WPA for the WPA element (not
// WEP), OWE, fast transition and 802.1X. The networks are beacons of a world's own frames.
TEST(TestbedScan, TheSecurityColumnNamesWpaOweFtAnd8021x)
{
    // A beacon on 2.4 GHz channel 6 with the privacy bit and these elements after SSID, rates and DS.
    auto beacon = [](const std::string& bssid, const std::string& ssid, const std::string& elements) {
        std::string hex = "80 00 00 00 ff ff ff ff ff ff " + bssid + " " + bssid + " 00 00 ";
        hex += "00 00 00 00 00 00 00 00 64 00 11 00 ";
        char head[8];
        std::snprintf(head, sizeof(head), "00 %02x", static_cast<unsigned>(ssid.size()));
        hex += head;
        for (char c : ssid) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), " %02x", static_cast<unsigned char>(c));
            hex += byte;
        }
        hex += " 01 08 82 84 8b 96 0c 12 18 24 03 01 06 " + elements;
        return "[[frame]]\nband = \"2.4\"\nchannel = 6\nsignal = -50\nhex = \"" + hex + "\"\n";
    };
    // RSN: version 1, group CCMP, one pairwise CCMP, the AKMs, capabilities 0.
    auto rsn = [](const std::string& count, const std::string& akms, unsigned length) {
        char head[8];
        std::snprintf(head, sizeof(head), "30 %02x", length);
        return std::string(head) + " 01 00 00 0f ac 04 01 00 00 0f ac 04 " + count + " " + akms + " 00 00";
    };
    const WorldFile world(
        beacon("02:00:00:24:06:21", "Wpa1", "dd 16 00 50 f2 01 01 00 00 50 f2 02 01 00 00 50 f2 02 01 00 00 50 f2 02") +
        beacon("02:00:00:24:06:22", "Owe", rsn("01 00", "00 0f ac 12", 20)) +
        beacon("02:00:00:24:06:23", "FtPsk", rsn("02 00", "00 0f ac 02 00 0f ac 04", 24)) +
        beacon("02:00:00:24:06:24", "Corp", rsn("01 00", "00 0f ac 01", 20)));
    const Output o = Qzlsim("scan --device 0x3602 --world " + world.path());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    struct Row {
        const char* ssid;
        const char* security;
    };
    for (const Row& row : {Row{"Wpa1", "WPA-PSK"}, Row{"Owe", "OWE"}, Row{"FtPsk", "WPA2-PSK FT"}, Row{"Corp", "WPA2-802.1X"}}) {
        bool found = false;
        for (const std::string& line : Lines(o.out)) {
            if (Contains(line, std::string("  ") + row.ssid + " ")) {
                found = true;
                EXPECT_TRUE(Contains(line, std::string("  ") + row.security + "  ")) << line;
            }
        }
        EXPECT_TRUE(found) << row.ssid << "\n" << o.out;
    }
}

}  // namespace
