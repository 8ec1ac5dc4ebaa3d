// The testbed's inputs and outputs as people give them: worlds and captures from a pipe, names in
// UTF-8, worlds larger than the driver's scan table or on a band the chip lacks, a network of several
// access points, a run stopped with Ctrl-C while it writes its capture.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tshark.h"
#include "testbed/testbed_support.h"

namespace {

using testbed::Contains;
using testbed::Lines;
using testbed::Output;
using testbed::Qzlsim;
using testbed::TempDir;
using testbed::TextFile;

const char kOneNetwork[] =
    "name = \"piped\"\n[[ap]]\nssid = \"Piped\"\nbssid = \"02:00:00:05:24:77\"\nband = \"5\"\nchannel = 36\n";

// A world file and a capture to replay, each from a pipe (a named one, written by `cat` as the run
// starts): read once, before the run, and used as read.
TEST(TestbedInputs, AWorldAndACaptureFromAPipeAreReadOnce)
{
    const TempDir dir;
    const TextFile world(kOneNetwork);
    const std::string worldPipe = (dir.path() / "world.fifo").string();
    const std::string capturePipe = (dir.path() / "capture.fifo").string();
    const std::string capture = (dir.path() / "air.pcap").string();
    ASSERT_EQ(mkfifo(worldPipe.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(capturePipe.c_str(), 0600), 0);

    const Output scanned = testbed::QzlsimAll({"scan --world " + worldPipe + " --pcap " + capture}, 1,
                                              "cat " + world.path() + " >" + worldPipe + " & exec ")
                               .front();
    EXPECT_EQ(scanned.status, 0) << scanned.out << scanned.err;
    EXPECT_TRUE(Contains(scanned.out, "the world: piped, 1 access points")) << scanned.out;
    EXPECT_TRUE(Contains(scanned.out, "02:00:00:05:24:77  Piped ")) << scanned.out;

    const Output replayed = testbed::QzlsimAll({"scan --replay " + capturePipe}, 1,
                                               "cat " + capture + " >" + capturePipe + " & exec ")
                                .front();
    EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
    EXPECT_TRUE(Contains(replayed.out, "02:00:00:05:24:77  Piped ")) << "the replayed capture's network\n" << replayed.out;
}

// A name of 32 bytes of UTF-8 is printed as its characters, in a column of its width; a control
// character is escaped.
TEST(TestbedInputs, NamesInUtf8ArePrintedAsTheyAre)
{
    const std::string utf8 = "Grüße aus Köln – café ☕!";  // 32 bytes, 24 characters
    ASSERT_EQ(utf8.size(), 32u);
    const TextFile world("name = \"names\"\n[[ap]]\nssid = \"" + utf8 +
                         "\"\nbssid = \"02:00:00:24:06:31\"\nband = \"2.4\"\nchannel = 6\n"
                         "[[ap]]\nssid = \"Bell\\u0007\"\nbssid = \"02:00:00:24:06:32\"\nband = \"2.4\"\nchannel = 6\n");
    const Output o = Qzlsim("scan --device 0x3602 --world " + world.path());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "02:00:00:24:06:31  " + utf8 + std::string(32 - 24, ' ') + "  2.4 GHz ")) << o.out;
    EXPECT_TRUE(Contains(o.out, "02:00:00:24:06:32  Bell\\x07 ")) << o.out;
}

// 600 networks on 5 GHz: the driver's scan table holds 256 of them, and the testbed says how many more
// were heard.
TEST(TestbedInputs, AWorldLargerThanTheScanTableSaysWhatWasNotListed)
{
    std::string text = "name = \"crowd\"\n";
    const unsigned channels[] = {36, 40, 44, 48, 149, 153, 157, 161};
    for (unsigned i = 0; i < 600; ++i) {
        char ap[160];
        std::snprintf(ap, sizeof(ap),
                      "[[ap]]\nssid = \"N%03u\"\nbssid = \"02:00:00:07:%02x:%02x\"\nband = \"5\"\nchannel = %u\n", i, i / 256,
                      i % 256, channels[i % 8]);
        text += ap;
    }
    const TextFile world(text);
    const Output o = Qzlsim("scan --device 0x3602 --world " + world.path());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "networks found: 256")) << o.out;
    EXPECT_TRUE(Contains(o.out, "not listed: 344 more networks were heard on the air; the driver's scan table holds 256"))
        << o.out;
}

// A network only on 6 GHz, and a second-generation chip without a 6 GHz radio: the run says so.
TEST(TestbedInputs, ANetworkOnABandTheChipHasNoRadioFor)
{
    const TextFile world("name = \"six\"\n[[ap]]\nssid = \"Six\"\nbssid = \"02:00:00:06:00:19\"\nband = \"6\"\nchannel = 37\n"
                         "phy = [\"he\"]\nsecurity = \"wpa3-sae\"\npassphrase = \"12345678\"\n");
    const Output o = Qzlsim("connect --device 0x3502 --world " + world.path() + " --ssid Six --sae --h2e --hold 0");
    EXPECT_TRUE(Contains(o.out, "\"Six\" is on 6 GHz only, and the chip of device id 0x3502 has no 6 GHz radio "
                                "(the bands it reported to the OS: 2.4 GHz, 5 GHz)"))
        << o.out;
    EXPECT_FALSE(Contains(o.out, "no access point of \"Six\" was heard")) << o.out;
}

// Two access points of one network, the stronger on 2.4 GHz: the driver joins the other one, and the
// testbed names the one joined, not the strongest one.
TEST(TestbedInputs, TheAccessPointJoinedIsTheOneNamed)
{
    const TextFile world("name = \"two\"\n"
                         "[[ap]]\nssid = \"Duo\"\nbssid = \"02:00:00:24:06:31\"\nband = \"2.4\"\nchannel = 6\nsignal = -40\n"
                         "[[ap]]\nssid = \"Duo\"\nbssid = \"02:00:00:05:24:31\"\nband = \"5\"\nchannel = 36\nsignal = -60\n"
                         "phy = [\"ht\", \"vht\", \"he\"]\n");
    const Output o = Qzlsim("connect --device 0x3602 --world " + world.path() + " --ssid Duo --hold 0");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "join \"Duo\": 2 access points of it heard, the strongest 02:00:00:24:06:31 on channel 6, "
                                "-40 dBm; the driver chooses"))
        << o.out;
    EXPECT_TRUE(Contains(o.out, "joined 02:00:00:05:24:31 on channel 36")) << o.out;
    EXPECT_TRUE(Contains(o.out, "link up with 02:00:00:05:24:31")) << o.out;
}

// An access point that leaves the first authentication request unanswered does so for SAE too: the
// station's first commit gets no answer, its second one does.
TEST(TestbedInputs, AnIgnoredAuthenticationIsAnIgnoredSaeCommit)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const TempDir dir;
    const std::string pcap = (dir.path() / "sae.pcap").string();
    const TextFile world("name = \"s\"\n[[ap]]\nssid = \"Sae\"\nbssid = \"02:00:00:05:24:41\"\nband = \"5\"\nchannel = 36\n"
                         "security = \"wpa3-sae\"\npassphrase = \"12345678\"\nignore_auth = 1\n");
    const Output o = Qzlsim("connect --device 0x3602 --world " + world.path() + " --ssid Sae --sae --hold 0 --pcap " + pcap);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "SAE authenticated (status 0x0)")) << o.out;
    const std::vector<std::string> commits =
        qzl_test::Tshark("-r " + pcap + " -Y 'wlan.fc.type_subtype == 0x0b && wlan.fixed.auth_seq == 1' -T fields -e wlan.sa");
    ASSERT_EQ(commits.size(), 3u) << "two of the station's, one of the access point's";
    EXPECT_EQ(commits[0], commits[1]) << "the first commit went unanswered and the station sent it again";
    EXPECT_EQ(commits[2], "02:00:00:05:24:41");
}

// A run that writes a capture writes it as it goes; Ctrl-C in the middle of it leaves the capture with
// the frames up to the stop, whole, and the run says how many.
TEST(TestbedInputs, AStoppedRunLeavesItsCaptureWithTheFramesUpToTheStop)
{
    const TempDir dir;
    const std::string pcap = (dir.path() / "air.pcap").string();
    const std::string outPath = (dir.path() / "run.out").string();
    const std::string errPath = (dir.path() / "run.err").string();
    const std::string command = std::string("exec ") + QZLSIM_PATH + " traffic --device 0x3502 --frames 1000000 --pcap " +
                                pcap + " >" + outPath + " 2>" + errPath + " </dev/null";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    for (int look = 0; look < 1200 && !Contains(testbed::ReadFile(outPath), "link up with"); ++look) {
        usleep(100 * 1000);
    }
    // The capture is written as the run goes: frames are in it long before the million frames are
    // through (a capture held in memory to the end would stay at its 24-byte file header).
    std::error_code error;
    for (int look = 0; look < 1200 && std::filesystem::file_size(pcap, error) <= 24; ++look) {
        usleep(100 * 1000);
    }
    const uintmax_t during = std::filesystem::file_size(pcap, error);
    kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    const std::string out = testbed::ReadFile(outPath);
    const std::string err = testbed::ReadFile(errPath);
    ASSERT_TRUE(Contains(out, "link up with")) << "the link came up within two minutes\n" << out;
    EXPECT_GT(during, 24u) << "the capture grew while the run went on\n" << out;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGINT) << out << err;
    const std::string said = "qzlsim: stopped by SIGINT; the capture " + pcap + " holds the ";
    const size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << "the run was still sending when stopped\n" << err << out;
    const unsigned long frames = std::stoul(err.substr(at + said.size()));
    EXPECT_GT(frames, 0u) << err;
    if (qzl_test::HaveTshark()) {
        EXPECT_EQ(qzl_test::Tshark("-r " + pcap + " -T fields -e frame.number").size(), frames)
            << "every frame of the capture reads whole";
    }
}

// The options' help shows each value's name once.
TEST(TestbedInputs, TheHelpNamesEachOptionsValueOnce)
{
    for (const char* scenario : {"scan", "connect", "ap", "p2p"}) {
        SCOPED_TRACE(scenario);
        const Output o = Qzlsim(std::string(scenario) + " --help");
        EXPECT_EQ(o.status, 0);
        for (const char* twice : {"FILE:FILE", "DIR:DIR", "NAME:NAME", "TEXT:TEXT", "ID:ID", "FILE.pcap:FILE"}) {
            EXPECT_FALSE(Contains(o.out, twice)) << twice << "\n" << o.out;
        }
    }
}

}  // namespace
