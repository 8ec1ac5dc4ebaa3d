// Every option and every world key with a wrong value: the testbed refuses it before anything runs,
// in one line on stderr that names the option (or the world file's line) and what is wrong, with exit
// status 2 and nothing on stdout. The rows run the program itself, four at a time.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testbed/testbed_support.h"

namespace {

// Feeds bad command lines and bad world files to the qzlsim program and compares what it prints.
// Each test builds a list of Refusal rows, and ExpectRefused runs them all through
// testbed::QzlsimAll before it checks the first one, so temporary files must live until it
// returns. The world-key rows start as KeyRow entries: WorldText lays a row's values over
// BaseWorld, and the text is written to a file given to --world. The last test works differently:
// it spawns one long run itself, stops it with SIGTERM and checks that the folder it made is gone.
struct Refusal {
    // Pasted unquoted into a /bin/sh command line, so the shell splits it at spaces. An empty
    // argument has to be written as '' to reach the program at all.
    std::string arguments;
    // Matched as a substring, so a row may give just the start of a message, or a piece from its
    // middle.
    std::string words;     // in the first line of stderr
    // Left empty, it makes its check pass for whatever line was printed, since an empty string is
    // found in any text.
    std::string also = {};  // in it as well
};

// QzlsimAll returns the outputs in the order of the arguments, so index i pairs a row with its
// result. The function returns void because the ASSERT inside needs that; a failed ASSERT leaves
// this function but not the test that called it.
void ExpectRefused(const std::vector<Refusal>& rows)
{
    std::vector<std::string> arguments;
    for (const Refusal& r : rows) {
        arguments.push_back(r.arguments);
    }
    const std::vector<testbed::Output> outputs = testbed::QzlsimAll(arguments);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Puts the command line into each failure message; without it a failing row could not be
        // told from the others.
        SCOPED_TRACE(rows[i].arguments);
        const testbed::Output& o = outputs[i];
        // A status of -1 here means that the program was ended by a signal or could not be
        // started.
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_EQ(o.out, "") << "refused before anything ran";
        const std::vector<std::string> lines = testbed::Lines(o.err);
        // Guards lines[0] below. When a row printed nothing on stderr, this ends the loop, and the
        // rows after it are not checked in that run.
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(testbed::Contains(lines[0], rows[i].words)) << lines[0];
        EXPECT_TRUE(testbed::Contains(lines[0], rows[i].also)) << lines[0];
    }
}

// ---- the options -------------------------------------------------------------------------------------

TEST(TestbedRefuses, EachOptionWithAWrongValue)
{
    // An existing, empty folder: the folder itself serves the rows that expect "is a folder", and
    // names under it such as /none are certain not to exist. It is removed when the test ends,
    // after the runs are over.
    const testbed::TempDir dir;
    const std::string folder = dir.path().string();
    // The name ends in .pcap and the file can be read, so what is left to refuse is its content.
    const testbed::TextFile notACapture("not a capture at all, just words", "air.pcap");
    // One byte over the limit of 32 that the expected messages state.
    const std::string ssid33(33, 's');
    // The device paths each force one kind of failure on Linux. /proc/self/mem opens but a read at
    // its start fails with an input/output error, /dev/full opens but a write to it reports a full
    // disk, and /dev/zero delivers zero bytes where a capture's magic number belongs. Many numeric
    // rows sit one step outside a limit, as --roams 0 and --roams 1001 do. Other rows join options
    // that are each acceptable alone, such as --office 6 with --channel 6.
    const std::vector<Refusal> rows = {
        // The common options.
        {"scan --device 0x1FFFF", "--device: \"0x1FFFF\" is not a PCI device id"},
        {"scan --world " + folder + "/none.toml", "--world: no world file \"" + folder + "/none.toml\""},
        {"scan --world " + folder, "is a folder; --world takes a world file (TOML)"},
        {"scan --world /proc/self/mem", "--world: cannot read /proc/self/mem: Input/output error"},
        {"scan --pcap /dev/full", "--pcap: cannot write /dev/full: No space left on device"},
        {"scan --pcap " + folder, "--pcap \"" + folder + "\" is a folder"},
        {"scan --pcap " + folder + "/none/air.pcap", "--pcap: cannot write " + folder + "/none/air.pcap: No such file"},
        {"scan --files " + folder + "/none", "--files: no folder \"" + folder + "/none\""},
        {"boot --trace=maybe", "--trace"},
        {"scan --bogus", "--bogus"},
        // scan
        {"scan --replay " + folder + "/none.pcap", "--replay: File does not exist"},
        {"scan --replay /dev/zero", "--replay: /dev/zero: not a pcap file (magic number)"},
        {"scan --replay /proc/self/mem", "--replay: cannot read /proc/self/mem: Input/output error"},
        {"scan --replay " + notACapture.path(), "--replay: " + notACapture.path() + ": not a pcap file"},
        // boot
        {"boot --repeat 0", "--repeat: Value 0 not in range"},
        // connect, roam, traffic
        {"connect --ssid ''", "--ssid: a network name is 1 to 32 bytes; \"\" has 0"},
        {"connect --ssid " + ssid33, "--ssid: a network name is 1 to 32 bytes"},
        {"connect --hold -1", "--hold"},
        {"connect --psk --sae", "--psk excludes --sae"},
        {"connect --wep --psk", "excludes"},
        {"connect --h2e", "--h2e requires --sae"},
        {"roam --roams 0", "--roams: Value 0 not in range"},
        {"roam --roams 1001", "--roams: Value 1001 not in range"},
        {"traffic --frames 0", "--frames: Value 0 not in range"},
        {"traffic --size 39", "--size: Value 39 not in range"},
        // ap
        {"ap --device 0x9999", "--device 0x9999: not a device of this driver"},
        {"ap --peer banana", "--peer: \"banana\" is not a PCI device id"},
        {"ap --peer 0x9999", "--peer: 0x9999: not a device of this driver (no chip in the chip-selection table)"},
        {"ap --peer 0x3404", "--peer: 0x3404: chip 0x3404, older generation: refused by design"},
        {"ap --peer 0x3503", "--peer: 0x3503: chip 0x3503, second generation: not a device of this driver (refused by design"},
        {"ap --stations 5", "--stations: Value 5 not in range"},
        {"ap --frames 0", "--frames: Value 0 not in range"},
        {"ap --ssid " + ssid33, "--ssid: a network name is 1 to 32 bytes; \"" + ssid33 + "\" has 33"},
        {"ap --ssid ''", "--ssid: a network name is 1 to 32 bytes"},
        {"ap --passphrase 1234567", "--passphrase: a WPA2 passphrase has 8 to 63 characters; this one has 7"},
        {"ap --channel 0", "--channel: Value 0 not in range"},
        // p2p
        {"p2p --device 0x3404", "--device 0x3404: chip 0x3404, older generation: refused by design"},
        {"p2p --peer 0x9999", "--peer: 0x9999: not a device of this driver"},
        {"p2p --intent 16", "--intent: Value 16 not in range"},
        {"p2p --peer-intent 16", "--peer-intent: Value 16 not in range"},
        {"p2p --frames 0", "--frames: Value 0 not in range"},
        {"p2p --passphrase 1234567", "--passphrase: a WPA2 passphrase has 8 to 63 characters; this one has 7"},
        {"p2p --passphrase " + std::string(64, 'g'), "--passphrase: a passphrase of 64 characters is the key itself"},
        {"p2p --channel 15", "--channel: Value 15 not in range"},
        {"p2p --office 14", "--office: 14 not in"},
        {"p2p --office 6 --channel 6", "--office 6 must be another channel than the group's (--channel 6)"},
        {"p2p --client-office 14", "--client-office: Value 14 not in range"},
        {"p2p --client-office 6", "--client-office 6 must be another channel than the group's (--channel 6)"},
        {"p2p --client-office 1 --office 36", "--client-office and --office are one at a time"},
        {"p2p --absence 91", "--absence: Value 91 not in range"},
    };
    ExpectRefused(rows);
}

// ---- the world file ------------------------------------------------------------------------------------

// A world of one table of each kind, every key given; a row puts one key's value wrong (or adds one).
struct Table {
    // Written to the world file as it stands and compared in full with KeyRow::table, brackets
    // included.
    const char* header;  // "[[ap]]", ... ; empty: the top level
    // A vector and not a map, because the order here is the order in the file, and the line
    // numbers follow from it. The second string is raw TOML, so a string value carries its own
    // quotes.
    std::vector<std::pair<std::string, std::string>> keys;
};

// The order of the tables matters. Top-level keys must come before the first header, or TOML would
// count them to the table above them, and a sub-table such as [[ap.event]] belongs to the latest
// [[ap]]. The values are also the background for the rows' faults: a row that sets duration_us to
// 102400 is wrong because interval_us here is 102400 too. The name "a" and the single table of
// each kind appear in the expected messages, so a change here can break many rows.
std::vector<Table> BaseWorld()
{
    return {
        {"", {{"name", "\"rows\""}}},
        {"[[ap]]",
         {{"name", "\"a\""}, {"ssid", "\"T\""}, {"bssid", "\"02:00:00:05:24:01\""}, {"band", "\"5\""}, {"channel", "36"},
          {"width", "20"}, {"security", "\"wpa2-psk\""}, {"passphrase", "\"12345678\""}, {"phy", "[\"ht\", \"vht\", \"he\"]"},
          {"signal", "-50"}}},
        {"[[ap.event]]", {{"at_ms", "100"}, {"action", "\"signal\""}, {"signal", "-60"}}},
        {"[[frame]]", {{"band", "\"2.4\""}, {"channel", "6"}, {"signal", "-50"},
                       {"hex", "\"80 00 00 00 ff ff ff ff ff ff 02 00 00 24 06 21 02 00 00 24 06 21 00 00\""}}},
        {"[[p2p_device]]", {{"name", "\"p\""}, {"address", "\"02:00:00:00:00:09\""}, {"listen_channel", "6"}}},
        {"[[p2p_device.action]]", {{"at_ms", "0"}, {"frame", "\"invitation_request\""}, {"to", "\"02:00:00:00:00:08\""}}},
        {"[[device]]", {{"id", "\"d\""}, {"chip", "0x3602"}}},
        {"[device.absence]", {{"duration_us", "1000"}, {"interval_us", "102400"}}},
    };
}

// One change to the base world together with the refusal it must cause.
struct KeyRow {
    // Empty for the top level. It must equal one of BaseWorld's headers exactly; otherwise no
    // value is changed and the line reported is 0.
    const char* table;  // the header of the table the row changes
    // Must hold at least one pair, since WorldText takes the last one as the key whose line it
    // reports. Keys that only prepare the fault therefore go first and the faulty one last.
    std::vector<std::pair<std::string, std::string>> set;  // keys given these values (added when absent)
    std::string words;  // after "line N: " in the refusal
};

// The base world with the row's values; the line of the row's last key. A table is left out where the
// row gives its name a value at the top level, and the absence table unless the row is about it (an
// "absence" key of the device would be given twice).
std::string WorldText(const KeyRow& row, int* line)
{
    std::string text;
    // Raised after each line is written, so it is the number of the line just written, counted
    // from 1.
    int lines = 0;
    *line = 0;
    // Each table is taken as a copy, so a row's values can be written into it.
    for (Table t : BaseWorld()) {
        const std::string header = t.header;
        const size_t open = header.find_first_not_of('[');
        // The first part of the header's name: "[[ap.event]]" has its first other character at 2
        // and its dot at 4, which gives "ap"; "[device.absence]" gives "device". A sub-table thus
        // carries the name of its parent. The empty header is handled apart because it has no such
        // character to start from.
        const std::string name = header.empty() ? "" : header.substr(open, header.find_first_of(".]") - open);
        // The row that sets "absence" in [[device]] depends on this, as TOML does not allow one
        // key to be both a number and a table.
        bool skipped = header == "[device.absence]" && row.table != header;
        for (const auto& [key, value] : row.set) {
            // With ap = 1 at the top level, both [[ap]] and [[ap.event]] are left out, because
            // both yield the name "ap". If either stayed, the file would define "ap" twice, and
            // the refusal would be about that instead of the form of the key.
            skipped = skipped || (*row.table == '\0' && !header.empty() && key == name);
        }
        // Leaves before anything is written or counted, so the line numbers of later tables still
        // match the text.
        if (skipped) {
            continue;
        }
        const bool changed = header == row.table;
        if (changed) {
            for (const auto& [key, value] : row.set) {
                bool found = false;
                for (auto& kv : t.keys) {
                    if (kv.first == key) {
                        // Replaced in place, which keeps the key on its usual line and avoids
                        // giving it twice, which TOML forbids.
                        kv.second = value;
                        found = true;
                    }
                }
                if (!found) {
                    // A key the base table lacks goes to the end of its table. For a switch to
                    // channel 14, "action" is replaced where it stands and "channel" follows after
                    // "signal".
                    t.keys.emplace_back(key, value);
                }
            }
        }
        if (*t.header != '\0') {
            text += std::string(t.header) + "\n";
            ++lines;
        }
        for (const auto& [key, value] : t.keys) {
            text += key + " = " + value + "\n";
            ++lines;
            if (changed && key == row.set.back().first) {
                *line = lines;
            }
        }
    }
    return text;
}

TEST(TestbedRefuses, EachWorldKeyWithAWrongValueNamingItsLine)
{
    // The line named is the key's own where its value is wrong in itself, the table's where it does
    // not fit the rest of the access point (ValidateApConfig) or the table is wrong as a whole.
    const std::string a = "access point \"a\": ";
    // Messages name the access point by its name in BaseWorld and count its events from 1. A row
    // that spoils the name itself must expect "access point 1" instead.
    const std::string ev = "access point \"a\", event 1: ";
    // Each row should contain one fault, so rows that need a setting first give it a good value:
    // "count" = 256 comes with a switch to channel 40, while the row for the channel itself uses
    // 14. That row expects the access point's prefix and not the event's. Limits are tried just
    // outside, as with 256 for 0..255 or 901 for 0..900. The WEP key "abcdef" has 6 characters,
    // which lies between the two lengths allowed, 5 and 13.
    const std::vector<KeyRow> rows = {
        {"", {{"name", "5"}}, "world: \"name\" must be a string"},
        {"", {{"bogus", "1"}}, "world: unknown key \"bogus\""},
        {"", {{"ap", "1"}}, "\"ap\" must be written as [[ap]] tables"},
        {"", {{"frame", "1"}}, "\"frame\" must be written as [[frame]] tables"},
        {"", {{"p2p_device", "1"}}, "\"p2p_device\" must be written as [[p2p_device]] tables"},
        {"", {{"device", "1"}}, "\"device\" must be written as [[device]] tables"},
        // [[ap]]
        {"[[ap]]", {{"name", "5"}}, "access point 1: \"name\" must be a string"},
        {"[[ap]]", {{"ssid", "\"" + std::string(33, 's') + "\""}}, a + "SSID longer than 32 bytes"},
        {"[[ap]]", {{"bssid", "\"01:00:00:00:00:01\""}}, a + "bssid \"01:00:00:00:00:01\" is not an individual MAC address"},
        {"[[ap]]", {{"band", "\"3\""}}, a + "band \"3\" is none of"},
        {"[[ap]]", {{"channel", "14"}}, a + "channel 14 is not a channel of the 5 GHz band"},
        {"[[ap]]", {{"width", "30"}}, a + "a 30 MHz BSS cannot have primary channel 36"},
        {"[[ap]]", {{"security", "\"wpa4\""}}, a + "security \"wpa4\" is none of"},
        {"[[ap]]", {{"pmf", "\"maybe\""}}, a + "pmf must be"},
        {"[[ap]]", {{"pmf_cipher", "\"bip\""}}, a + "pmf_cipher must be"},
        {"[[ap]]", {{"akms", "[\"owe\"]"}}, a + "akms entries are"},
        {"[[ap]]", {{"passphrase", "\"1234567\""}}, a + "the passphrase has 7 characters"},
        {"[[ap]]", {{"passphrase", "\"" + std::string(64, 'g') + "\""}}, a + "a passphrase of 64 characters is the PSK in hex"},
        {"[[ap]]", {{"passphrase", "\"" + std::string(65, 'p') + "\""}}, a + "the passphrase has 65 characters"},
        {"[[ap]]", {{"security", "\"wep\""}, {"phy", "[]"}, {"passphrase", "\"abcdef\""}}, a + "a WEP key is 5 or 13 characters"},
        {"[[ap]]", {{"sae_anti_clogging", "1"}}, a + "\"sae_anti_clogging\" must be true or false"},
        {"[[ap]]", {{"phy", "[\"ax\"]"}}, a + "phy entries are"},
        {"[[ap]]", {{"hidden", "\"yes\""}}, a + "\"hidden\" must be true or false"},
        {"[[ap]]", {{"hidden_style", "\"blank\""}}, a + "hidden_style must be"},
        {"[[ap]]", {{"beacon_interval", "0"}}, a + "\"beacon_interval\" = 0 is outside 1..65535"},
        {"[[ap]]", {{"dtim_period", "0"}}, a + "\"dtim_period\" = 0 is outside 1..255"},
        {"[[ap]]", {{"signal", "5"}}, a + "\"signal\" = 5 is outside -110..0"},
        {"[[ap]]", {{"chain_offsets", "[100]"}}, a + "chain offsets are integers within -60..60 dB"},
        {"[[ap]]", {{"tbtt_offset", "100"}}, a + "tbtt_offset must be below the beacon interval"},
        {"[[ap]]", {{"country", "\"U1\""}}, a + "country code must be two letters"},
        {"[[ap]]", {{"station_count", "-1"}}, a + "\"station_count\" = -1 is outside 0..65535"},
        {"[[ap]]", {{"channel_utilisation", "256"}}, a + "\"channel_utilisation\" = 256 is outside 0..255"},
        {"[[ap]]", {{"neighbours", "[\"x\"]"}}, a + "neighbours are BSSIDs"},
        {"[[ap]]", {{"auth_algorithms", "[\"wpa\"]"}}, a + "auth_algorithms entries are"},
        {"[[ap]]", {{"auth_status", "65536"}}, a + "\"auth_status\" = 65536 is outside 0..65535"},
        {"[[ap]]", {{"assoc_status", "[-1]"}}, a + "assoc_status is a status code 0..65535"},
        {"[[ap]]", {{"comeback_tu", "0"}}, a + "\"comeback_tu\" = 0 is outside 1..4294967295"},
        {"[[ap]]", {{"mbo", "1"}}, a + "\"mbo\" must be true or false"},
        {"[[ap]]", {{"coexistence_2040", "1"}}, a + "\"coexistence_2040\" must be true or false"},
        {"[[ap]]", {{"obss_scan_interval", "901"}}, a + "\"obss_scan_interval\" = 901 is outside 0..900"},
        {"[[ap]]", {{"assoc_retry_delay", "65536"}}, a + "\"assoc_retry_delay\" = 65536 is outside 0..65535"},
        {"[[ap]]", {{"silent", "0"}}, a + "\"silent\" must be true or false"},
        {"[[ap]]", {{"ignore_auth", "1001"}}, a + "\"ignore_auth\" = 1001 is outside 0..1000"},
        {"[[ap]]", {{"ignore_assoc", "-1"}}, a + "\"ignore_assoc\" = -1 is outside 0..1000"},
        {"[[ap]]", {{"twt", "\"maybe\""}}, a + "twt \"maybe\" is none of"},
        {"[[ap]]", {{"mu_edca_timer", "256"}}, a + "\"mu_edca_timer\" = 256 is outside 0..255"},
        {"[[ap]]", {{"sr_offset", "256"}}, a + "\"sr_offset\" = 256 is outside 0..255"},
        {"[[ap]]", {{"op_mode_notification", "256"}}, a + "\"op_mode_notification\" = 256 is outside 0..255"},
        {"[[ap]]", {{"malformed", "\"broken\""}}, a + "malformed must be"},
        {"[[ap]]", {{"bogus", "1"}}, a + "unknown key \"bogus\""},
        // [[ap.event]]
        {"[[ap.event]]", {{"at_ms", "-1"}}, ev + "\"at_ms\" = -1 is outside 0..86400000"},
        {"[[ap.event]]", {{"action", "\"jump\""}}, ev + "action \"jump\" is none of"},
        {"[[ap.event]]", {{"signal", "1"}}, ev + "\"signal\" = 1 is outside -110..0"},
        {"[[ap.event]]", {{"over_ms", "-1"}}, ev + "\"over_ms\" = -1 is outside 0..3600000"},
        {"[[ap.event]]", {{"action", "\"deauth\""}, {"reason", "0"}}, ev + "\"reason\" = 0 is outside 1..65535"},
        {"[[ap.event]]", {{"action", "\"switch\""}, {"channel", "14"}}, a + "a channel switch to channel 14, which is not in the 5 GHz band"},
        {"[[ap.event]]", {{"action", "\"switch\""}, {"channel", "40"}, {"count", "256"}}, ev + "\"count\" = 256 is outside 0..255"},
        {"[[ap.event]]", {{"action", "\"switch\""}, {"channel", "40"}, {"mode", "2"}}, ev + "\"mode\" = 2 is outside 0..1"},
        {"[[ap.event]]", {{"action", "\"width\""}, {"width", "10"}}, ev + "\"width\" = 10 is outside 20..320"},
        {"[[ap.event]]", {{"action", "\"mu_edca\""}, {"timer", "256"}}, ev + "\"timer\" = 256 is outside 0..255"},
        {"[[ap.event]]", {{"action", "\"spatial_reuse\""}, {"offset", "256"}}, ev + "\"offset\" = 256 is outside 0..255"},
        {"[[ap.event]]", {{"action", "\"twt_teardown\""}, {"flow", "8"}}, ev + "\"flow\" = 8 is outside 0..7"},
        {"[[ap.event]]", {{"bogus", "1"}}, ev + "unknown key \"bogus\""},
        // [[frame]]
        {"[[frame]]", {{"band", "\"7\""}}, "frame 1: band \"7\" is none of"},
        {"[[frame]]", {{"channel", "15"}}, "frame 1: channel 15 is not in that band"},
        {"[[frame]]", {{"signal", "1"}}, "frame 1: \"signal\" = 1 is outside -110..0"},
        {"[[frame]]", {{"hex", "\"80 zz\""}}, "frame 1: hex holds a character that is not a hex digit"},
        {"[[frame]]", {{"bogus", "1"}}, "frame 1: unknown key \"bogus\""},
        // [[p2p_device]] and its actions
        {"[[p2p_device]]", {{"name", "1"}}, "P2P device 1: \"name\" must be a string"},
        {"[[p2p_device]]", {{"address", "\"zz\""}}, "P2P device 1: address \"zz\" is not a MAC address"},
        {"[[p2p_device]]", {{"listen_channel", "15"}}, "P2P device 1: \"listen_channel\" = 15 is outside 1..14"},
        {"[[p2p_device]]", {{"config_methods", "65536"}}, "P2P device 1: \"config_methods\" = 65536 is outside 0..65535"},
        {"[[p2p_device]]", {{"signal", "1"}}, "P2P device 1: \"signal\" = 1 is outside -110..0"},
        {"[[p2p_device]]", {{"search_interval_ms", "60001"}}, "P2P device 1: \"search_interval_ms\" = 60001 is outside 0..60000"},
        {"[[p2p_device]]", {{"search_start_ms", "-1"}}, "P2P device 1: \"search_start_ms\" = -1 is outside 0..86400000"},
        {"[[p2p_device]]", {{"answer_requests", "1"}}, "P2P device 1: \"answer_requests\" must be true or false"},
        {"[[p2p_device]]", {{"bogus", "1"}}, "P2P device 1: unknown key \"bogus\""},
        {"[[p2p_device.action]]", {{"at_ms", "-1"}}, "P2P device 1, action 1: \"at_ms\" = -1 is outside 0..86400000"},
        {"[[p2p_device.action]]", {{"frame", "\"hello\""}}, "P2P device 1, action 1: frame \"hello\" is none of"},
        {"[[p2p_device.action]]", {{"token", "256"}}, "P2P device 1, action 1: \"token\" = 256 is outside 0..255"},
        {"[[p2p_device.action]]", {{"to", "\"x\""}}, "P2P device 1, action 1: to \"x\" is not a MAC address"},
        // [[device]] and its absence
        {"[[device]]", {{"id", "\"\""}}, "device 1: the id is empty"},
        {"[[device]]", {{"chip", "0x9999"}}, "device 1: chip 0x9999 is no chip the simulator builds"},
        {"[[device]]", {{"address", "\"01:00:00:00:00:01\""}}, "device 1: address \"01:00:00:00:00:01\" is not an individual MAC address"},
        {"[[device]]", {{"signal", "1"}}, "device 1: \"signal\" = 1 is outside -110..0"},
        {"[[device]]", {{"absence", "1"}}, "device 1: \"absence\" is a table ([device.absence])"},
        {"[device.absence]", {{"duration_us", "0"}}, "device 1 absence: \"duration_us\" = 0 is outside 1..10000000"},
        {"[device.absence]", {{"interval_us", "1"}}, "device 1 absence: \"interval_us\" = 1 is outside 2..10000000"},
        {"[device.absence]", {{"offset_us", "-1"}}, "device 1 absence: \"offset_us\" = -1 is outside 0..10000000"},
        {"[device.absence]", {{"duration_us", "102400"}}, "device 1: an absence must be shorter than its interval"},
    };
    // Held by pointer because a TextFile owns a TempDir, which cannot be copied or moved when the
    // vector grows. The vector must outlive the runs, since destroying an element deletes its
    // file.
    std::vector<std::unique_ptr<testbed::TextFile>> files;
    std::vector<Refusal> refusals;
    for (const KeyRow& row : rows) {
        // WorldText needs somewhere to put the number, but it is not compared here, because some
        // of these refusals name the table's line. AWrongValueIsNamedByItsKeysLine compares it.
        int line = 0;
        files.push_back(std::make_unique<testbed::TextFile>(WorldText(row, &line)));
        // The third field requires the option, the file's path and the word "line" in the same
        // first line as the row's own words.
        refusals.push_back({"scan --world " + files.back()->path(), row.words, "--world: " + files.back()->path() + ": line "});
    }
    ExpectRefused(refusals);
}

// An output that names an input is refused, and no refused command line empties a file: the world
// file, the capture to replay and an earlier capture keep every byte.
TEST(TestbedRefuses, AnOutputThatNamesAnInputAndLeavesEveryFileWhole)
{
    const testbed::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string world = folder + "/w.toml";
    const std::string worldText = "name = \"kept\"\n";
    const std::string capture = folder + "/c.pcap";
    // The length is given because the bytes contain zeros; without it the string would end before
    // the first of them, after 5 bytes instead of 24.
    const std::string captureBytes("\xD4\xC3\xB2\xA1\x02\x00\x04\x00\0\0\0\0\0\0\0\0\xFF\xFF\0\0\x7F\0\0\0", 24);
    const std::string earlier = folder + "/earlier.pcap";
    const std::string notACapture = folder + "/words.pcap";
    // The list needs one element type, so the literals are turned into std::string to make each
    // pair a pair of two strings.
    for (const auto& [path, bytes] : {std::pair{world, worldText}, std::pair{capture, captureBytes},
                                      std::pair{earlier, std::string("an earlier capture")},
                                      std::pair{notACapture, std::string("not a capture at all, just words")}}) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before any run starts. Binary mode keeps them as given.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A second path to the same world file: the row that uses it is refused only if the program
    // compares the files and not just the spelling of their paths.
    std::filesystem::create_symlink(world, folder + "/link.toml");
    ExpectRefused({
        {"scan --world " + world + " --pcap " + world, "--pcap \"" + world + "\" names the world file (--world)"},
        {"scan --world " + world + " --pcap " + folder + "/link.toml", "names the world file (--world)"},
        {"connect --world " + world + " --pcap " + world, "names the world file (--world)"},
        {"scan --replay " + capture + " --pcap " + capture, "--pcap \"" + capture + "\" names the capture to replay (--replay)"},
        // Refused after the capture file was looked at: the file is not emptied by the look.
        {"scan --pcap " + earlier + " --replay " + notACapture, "--replay: " + notACapture + ": not a pcap file"},
    });
    // These comparisons run even when a row above failed, because a fatal failure in ExpectRefused
    // returns to this test. They catch an output file opened with truncation before the command
    // line was refused.
    EXPECT_EQ(testbed::ReadFile(world), worldText);
    EXPECT_EQ(testbed::ReadFile(capture), captureBytes);
    EXPECT_EQ(testbed::ReadFile(earlier), "an earlier capture");
}

// Worlds that do not fit what a scenario does, or give one address to two parties on the air.
TEST(TestbedRefuses, WorldsOfSharedAddressesAndARoamWithNowhereToGo)
{
    // No name is given, so the expected messages call this access point by its BSSID. The address
    // ending in 09 is repeated in the three tables below, and any two of them in one world clash.
    const std::string ap = "[[ap]]\nssid = \"Campus\"\nbssid = \"02:00:00:00:00:09\"\nband = \"5\"\nchannel = 36\n";
    const std::string peer = "[[p2p_device]]\nname = \"p\"\naddress = \"02:00:00:00:00:09\"\nlisten_channel = 6\n";
    // Differs from the first peer in its name alone, so the message can show which of the two is
    // reported: "q", the later one, as having the address of "p".
    const std::string peer2 = "[[p2p_device]]\nname = \"q\"\naddress = \"02:00:00:00:00:09\"\nlisten_channel = 6\n";
    const std::string device = "[[device]]\nid = \"d\"\naddress = \"02:00:00:00:00:09\"\n";
    // One file for each pair, so that each world holds a single clash and the message expected for
    // it is certain.
    const testbed::TextFile apAndPeer(ap + peer), twoPeers(peer + peer2), apAndDevice(ap + device), peerAndDevice(peer + device);
    // A valid world for a scan's purposes but with one access point, so a roam has no second one
    // of that SSID. Asking for the SSID "Other" brings the number down to none, which has a
    // wording of its own.
    const testbed::TextFile oneOfCampus(ap);
    ExpectRefused({
        {"scan --world " + apAndPeer.path(),
         "Wi-Fi Direct device \"p\" has address 02:00:00:00:00:09, which access point 02:00:00:00:00:09 has as well"},
        {"scan --world " + twoPeers.path(), "Wi-Fi Direct device \"q\" has address 02:00:00:00:00:09, which Wi-Fi Direct device \"p\""},
        {"scan --world " + apAndDevice.path(), "device \"d\" has address 02:00:00:00:00:09, which access point"},
        {"scan --world " + peerAndDevice.path(), "device \"d\" has address 02:00:00:00:00:09, which Wi-Fi Direct device \"p\""},
        {"roam --world " + oneOfCampus.path(), "a roam goes from one access point of \"Campus\" to another, and the world has only one"},
        {"roam --world " + oneOfCampus.path() + " --ssid Other", "of \"Other\" to another, and the world has none"},
    });
}

// A fault named by the line of its key: the key's own line where the value is wrong in itself.
TEST(TestbedRefuses, AWrongValueIsNamedByItsKeysLine)
{
    // One row each for a table, a sub-table in a list and a plain sub-table, all with values out
    // of range by themselves, so that the key's line is the one named. The first replaces a key
    // and the other two add one; their lines come out as 12, 30 and 36.
    for (const KeyRow& row : {KeyRow{"[[ap]]", {{"signal", "5"}}, "\"signal\" = 5"},
                              KeyRow{"[[p2p_device.action]]", {{"token", "256"}}, "\"token\" = 256"},
                              KeyRow{"[device.absence]", {{"offset_us", "-1"}}, "\"offset_us\" = -1"}}) {
        int line = 0;
        // Lives for one pass of the loop, which is enough because Qzlsim waits for the program to
        // end.
        const testbed::TextFile file(WorldText(row, &line));
        const testbed::Output o = testbed::Qzlsim("scan --world " + file.path());
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(testbed::Contains(o.err, ": line " + std::to_string(line) + ": ")) << line << " " << o.err;
        EXPECT_TRUE(testbed::Contains(o.err, row.words)) << o.err;
    }
}

}  // namespace

namespace {

// ---- what goes wrong while it runs ---------------------------------------------------------------------

// A run stopped by SIGTERM in the middle (as a time-out stops it) removes the firmware folder it made
// and says so. The signal goes once the run has named its folder, however long a loaded machine takes
// to get there.
TEST(TestbedFails, ARunStoppedByATimeOutRemovesItsFirmwareFolder)
{
    const testbed::TempDir dir;
    const std::string outPath = (dir.path() / "run.out").string();
    const std::string errPath = (dir.path() / "run.err").string();
    // With exec the shell becomes the program, so the pid from posix_spawn is the program's own
    // and the signal reaches it, not a shell in front of it. The 1000 roams, the most the option
    // takes, keep the run busy long enough to be interrupted.
    const std::string command = std::string("exec ") + QZLSIM_PATH + " roam --device 0x3502 --roams 1000 --hold 0 >" +
                                outPath + " 2>" + errPath + " </dev/null";
    // Points into command, which must stay alive until the spawn. The cast below is needed only
    // for the type posix_spawn declares; it does not change the strings.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const std::string made = "into /tmp/qzlsim-firmware-";
    // Looks up to 1200 times, 100 ms apart, which makes the two minutes. The line has to reach the
    // file while the program still runs, so this relies on the program not holding its output back
    // in a buffer.
    for (int look = 0; look < 1200 && !testbed::Contains(testbed::ReadFile(outPath), made); ++look) {
        usleep(100 * 1000);
    }
    // Sent even when the folder was never named, so that the wait below does not last for the
    // whole run. The child has not been waited for yet, so its pid cannot have passed to another
    // process, even if it has already ended.
    kill(pid, SIGTERM);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    testbed::Output o;
    // Stays -1 if the signal itself killed the program, which tells that apart from a program that
    // caught the signal and exited.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Read after waitpid, when the program has ended and can add nothing more to either file.
    o.out = testbed::ReadFile(outPath);
    o.err = testbed::ReadFile(errPath);
    // Comes after the child was collected, so a failure here leaves no process behind.
    ASSERT_TRUE(testbed::Contains(o.out, made)) << "the run named its folder within two minutes\n" << o.out;
    // On Linux SIGTERM is 15, so the status must be 143. No shell is left to turn death by a
    // signal into that number, so the program has to catch the signal and exit with it.
    EXPECT_EQ(o.status, 128 + SIGTERM) << "the signal stopped it\n" << o.out << o.err;
    const std::string said = "qzlsim: stopped by SIGTERM; the firmware folder ";
    const size_t at = o.err.find(said);
    ASSERT_NE(at, std::string::npos) << o.err;
    // Takes the text from the end of the phrase up to the next space; the length is that space's
    // position less the start. From "folder /tmp/qzlsim-firmware-x was removed" it yields
    // "/tmp/qzlsim-firmware-x".
    const std::string folder = o.err.substr(at + said.size(), o.err.find(' ', at + said.size()) - at - said.size());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // It also shows that the cut above gave a path and not some other word, which the check for a
    // missing folder would accept.
    EXPECT_EQ(folder.rfind("/tmp/qzlsim-firmware-", 0), 0u) << folder;
    EXPECT_TRUE(testbed::Contains(o.err, folder + " was removed")) << o.err;
    // Looks at the disk itself, as the message alone would not prove the removal.
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    // Ties the two streams together: the folder reported as removed must be the one announced on
    // stdout, not another with the same prefix.
    EXPECT_TRUE(testbed::Contains(o.out, "into " + folder)) << "the run named it when it made it\n" << o.out;
}

}  // namespace
