// A station connection end to end on both generations: the OS's Wi-Fi service scans, connects, and
// follows the link while the world's access points answer, refuse, fall silent, deauthenticate,
// vanish, switch channel or fade so that a second access point of the network is better. Each test
// observes the boundaries: the indications the OS received, the frames the access points received
// and sent, the air as tshark decodes it.
#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e_support.h"
#include "kshim/host/wificx_peer.h"
#include "support/eventually.h"
#include "support/run_command.h"

// The connection tasks' messages come from the WDI TLV library's connect schema.
#include "kshim/wditlv.h"
#include "support/chip_name.h"
namespace {

using kshim::host::ConnectionState;
using sim::air::ApEvent;
using sim::air::ApEventKind;

const char kGuest[] = R"(
[[ap]]
name = "guest"
ssid = "Guest"
bssid = "02:00:00:05:95:01"
band = "5"
channel = 149
phy = ["ht", "vht", "he"]
signal = -50
)";

// A second network, on channel 6 of 2.4 GHz, for the scans beside the connection.
const char kCafe[] = R"(
[[ap]]
name = "cafe"
ssid = "Cafe"
bssid = "02:00:00:02:06:0c"
band = "2.4"
channel = 6
signal = -55
)";

const sim::air::Mac kGuestBssid = {0x02, 0x00, 0x00, 0x05, 0x95, 0x01};
const kshim::host::MacAddress kGuestMac = {0x02, 0x00, 0x00, 0x05, 0x95, 0x01};

// One network, two access points: "hall" is the stronger until it fades, "lab" the one to roam to.
const char kRoam[] = R"(
[[ap]]
name = "hall"
ssid = "Roam"
bssid = "02:00:00:05:24:0a"
band = "5"
channel = 36
signal = -45

[[ap]]
name = "lab"
ssid = "Roam"
bssid = "02:00:00:05:30:0b"
band = "5"
channel = 44
signal = -62
)";
const sim::air::Mac kHall = {0x02, 0x00, 0x00, 0x05, 0x24, 0x0a};
const sim::air::Mac kLab = {0x02, 0x00, 0x00, 0x05, 0x30, 0x0b};
const kshim::host::MacAddress kHallMac = {0x02, 0x00, 0x00, 0x05, 0x24, 0x0a};
const kshim::host::MacAddress kLabMac = {0x02, 0x00, 0x00, 0x05, 0x30, 0x0b};

// The OS's connect budget: a connection that takes longer than this is a failed one to the user.
constexpr int64_t kConnectBudgetMs = 5000;

class Connect : public e2e::EndToEnd {
protected:
    int64_t Now() const { return kshim::host::ClockNow(); }
    sim::air::AccessPoint* Ap(const sim::air::Mac& bssid) { return world_->FindAccessPoint(bssid); }
    // Schedules an event of an access point `ms` from now.
    void After(sim::air::AccessPoint* ap, int64_t ms, ApEvent e)
    {
        e.at = Now() + ms * 10000;
        ap->Schedule(e);
    }
    // On the "Roam" network: connects to hall, fades it until the driver asks the OS to roam, and has the
    // OS scan again, as it does before its roam task.
    void ConnectToHallUntilARoamIsNeeded()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kRoam));
        const Outcome o = ScanAndConnect("Roam");
        E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
        ASSERT_EQ(wifi_->Connection().bssid, kHallMac) << "the stronger access point first";
        ApEvent fade;
        fade.kind = ApEventKind::Signal;
        fade.signalDbm = -88;
        fade.rampMs = 2000;
        After(Ap(kHall), 0, fade);
        E2E_REQUIRE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 30000),
                    "no roaming-needed indication", E2E_LINK);
        ASSERT_TRUE(ScanAll());
    }
    // The OS's next connect to `ssid` links to `bssid`, and the OS hears of the link.
    void ExpectTheNextConnectLinksTo(const char* ssid, const kshim::host::MacAddress& bssid)
    {
        const size_t links = wifi_->LinkStates().size();
        const Outcome o = ScanAndConnect(ssid);
        E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
        EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskConnect).value_or(-1), STATUS_SUCCESS);
        EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected);
        EXPECT_EQ(wifi_->Connection().bssid, bssid);
        EXPECT_GT(wifi_->LinkStates().size(), links);
    }
    // The OS's roam task to the network; false when it did not complete.
    bool RoamTask()
    {
        kshim::host::ConnectParameters roam;
        roam.ssid = {'R', 'o', 'a', 'm'};
        roam.roamTrigger = 2;
        return wifi_->Roam(roam) == STATUS_SUCCESS && wifi_->WaitTask(30000);
    }
    // The position of the first step named `what` (Steps().size() when none).
    size_t StepIndex(const std::string& what) const
    {
        const auto& steps = wifi_->Steps();
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].what == what) {
                return i;
            }
        }
        return steps.size();
    }
};

TEST_P(Connect, AnOpenNetworkEndsWithTheLinkUpAndTheIndicationsInOrderWithinTheBudget)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const std::string pcap = root_ + "/connect.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    ASSERT_EQ(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi_->Connection().bssid, kGuestMac);
    // Association result, link state, connect complete: in this order.
    const size_t association = StepIndex("association result");
    const size_t link = StepIndex("link state");
    const size_t complete = StepIndex("connect complete");
    EXPECT_LT(association, link);
    EXPECT_LT(link, complete + 1);
    ASSERT_LT(complete, wifi_->Steps().size());
    EXPECT_LE(wifi_->Steps()[complete].time - wifi_->Steps()[StepIndex("connect task")].time, kConnectBudgetMs * 10000);
    ASSERT_TRUE(wifi_->Connection().link);
    EXPECT_GT(wifi_->Connection().link->txKbps, 0u);
    // The access point authenticated and associated our station once, with AID 1.
    const auto record = Ap(kGuestBssid)->GetRecord();
    EXPECT_EQ(record.authRequests, 1u);
    EXPECT_EQ(record.assocRequests, 1u);
    const auto stations = Ap(kGuestBssid)->Stations();
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].aid, 1);

    // The air as tshark reads it: what our station sent decodes without a fault.
    world_->StopCapture();
    const std::string out = qzl_test::RunCommand(
        "tshark -r " + pcap + " -Y 'wlan.sa != 02:00:00:05:95:01 && (wlan.fc.type_subtype == 0x000b || "
        "wlan.fc.type_subtype == 0x0000)' -T fields -e wlan.fc.type_subtype -e _ws.malformed -e _ws.expert.severity "
        "-e wlan.fixed.capabilities.ess -e wlan.ssid 2>/dev/null");
    std::istringstream lines(out);
    size_t frames = 0;
    for (std::string line; std::getline(lines, line);) {
        ++frames;
        // The fields in order: subtype, malformed, expert severity, the ESS capability bit, SSID.
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) {
            fields.push_back(field);
        }
        fields.resize(5);
        EXPECT_TRUE(fields[1].empty()) << "malformed: " << line;
        EXPECT_EQ(fields[2].find("8388608"), std::string::npos) << "error-severity expert note: " << line;
        if (fields[0] == "0x0000") {  // the association request
            EXPECT_EQ(fields[3], "1") << "a station to an infrastructure network: " << line;
            EXPECT_EQ(fields[4], "4775657374") << "the SSID \"Guest\": " << line;
        }
    }
    EXPECT_GE(frames, 2u) << "an authentication and an association request on the air";
}

// The connect control tries a short candidate list five times over; each try of a refused
// association is reported as a failed association result, and once the list is used up the
// connection-completion timer, restarted with 100 ms, ends the attempt: long before its own 9000 ms.
constexpr size_t kCandidateTries = 5;
constexpr int64_t kEndAfterLastTryMs = 1000;
constexpr int64_t kConnectionTimeoutMs = 9000;

TEST_P(Connect, ARefusedAssociationEndsTheConnectWithoutALink)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + "assoc_status = 17\n"));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    EXPECT_NE(wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    EXPECT_FALSE(wifi_->Connection().link);
    // Each try: an association request, the access point's refusal with 17, a failed result.
    const auto record = Ap(kGuestBssid)->GetRecord();
    EXPECT_EQ(record.assocRequests, kCandidateTries);
    size_t refusals = 0;
    for (const auto& sent : record.sent) {
        if (sent.frame.size() >= 28 && sim::air::Le16(sent.frame.data()) == sim::air::kFcAssocResp) {
            ++refusals;
            EXPECT_EQ(sim::air::Le16(sent.frame.data() + 26), 17);
        }
    }
    EXPECT_EQ(refusals, kCandidateTries);
    ASSERT_EQ(wifi_->AssociationResults().size(), kCandidateTries);
    for (const auto& result : wifi_->AssociationResults()) {
        EXPECT_EQ(result.associationStatus, 2u) << "a failed association as the OS is told it";
        EXPECT_EQ(result.bssid, kGuestMac);
    }
    const size_t complete = StepIndex("connect complete");
    ASSERT_LT(complete, wifi_->Steps().size());
    const int64_t ended = wifi_->Steps()[complete].time;
    EXPECT_LE(ended - wifi_->AssociationResults().back().time, kEndAfterLastTryMs * 10000);
    EXPECT_LT(ended - wifi_->Steps()[StepIndex("connect task")].time, kConnectionTimeoutMs * 10000);
}

TEST_P(Connect, ASilentAccessPointEndsTheConnectAfterTheDriversRetries)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + "silent = true\n"));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    EXPECT_NE(wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    // Each try of the candidate authenticates twice (200 ms each); a time-out sends the class-2
    // deauthentication, at most one a second.
    const auto record = Ap(kGuestBssid)->GetRecord();
    EXPECT_EQ(record.authRequests, 2 * kCandidateTries);
    EXPECT_EQ(record.assocRequests, 0u);
    EXPECT_GE(record.deauthsReceived, 1u);
    EXPECT_TRUE(wifi_->AssociationResults().empty()) << "failed authentications are not reported";
    const size_t complete = StepIndex("connect complete");
    ASSERT_LT(complete, wifi_->Steps().size());
    EXPECT_LT(wifi_->Steps()[complete].time - wifi_->Steps()[StepIndex("connect task")].time,
              kConnectionTimeoutMs * 10000);
}

TEST_P(Connect, ADeauthenticationByTheAccessPointTakesTheLinkDown)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ApEvent deauth;
    deauth.kind = ApEventKind::Deauth;
    deauth.reason = 3;
    After(Ap(kGuestBssid), 200, deauth);
    E2E_REQUIRE(wifi_->WaitState(ConnectionState::Disconnected, 20000), "no disassociation indication", E2E_LINK);
    // One disassociation, with the status of a deauthentication by the peer (13); the reason code
    // itself is not reported.
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    EXPECT_EQ(wifi_->Disassociations().back().peer, kGuestMac);
    EXPECT_EQ(wifi_->Disassociations().back().wdiStatus, 13u);
    EXPECT_FALSE(wifi_->Connection().link);
}

TEST_P(Connect, AnOsDisconnectLeavesTheAccessPointAndNamesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_EQ(wifi_->Disconnect(kGuestMac, 3), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(20000));
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskDisconnect), STATUS_SUCCESS);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    // The access point got the disassociation; the OS is told the access point that was left.
    EXPECT_EQ(Ap(kGuestBssid)->GetRecord().disassocsReceived, 1u);
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    EXPECT_EQ(wifi_->Disassociations().back().peer, kGuestMac);
    EXPECT_EQ(wifi_->Disassociations().back().wdiStatus, 7u);
}

// Twenty connections in a row, to "Guest" and "Cafe" in turn, each ended by the OS: every connection
// has one station record in the firmware and leaves none behind. The station table neither grows nor
// shrinks with them: the access point's entry is the station port's own peer entry, which each join
// gives the access point's address and each link down resets (no entry holds the address after it).
// WiFiCx is told of the access point at each connection and of its leaving at each disconnect.
TEST_P(Connect, ReconnectsLeaveNoStationRecordsOrEntriesBehind)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + kCafe));
    const kshim::host::MacAddress kCafeMac = {0x02, 0x00, 0x00, 0x02, 0x06, 0x0c};
    const LONG freeBefore = Adapter()->MacTabPool.FreeCount;
    const LONG ownBefore = Adapter()->PortList[0]->MacTab.Count;
    const size_t callsBefore = kshim::host::PeerCalls().size();
    for (int round = 0; round < 20; ++round) {
        const bool guest = round % 2 == 0;
        const Outcome o = ScanAndConnect(guest ? "Guest" : "Cafe");
        E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
        const kshim::host::MacAddress& bssid = guest ? kGuestMac : kCafeMac;
        const std::array<uint8_t, 6> peer = {bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]};
        EXPECT_EQ(firmware_->Ram().Records().StationIndexes().size(), 1u) << "round " << round;
        EXPECT_TRUE(firmware_->Ram().Records().StationOf(peer).has_value()) << "round " << round;
        EXPECT_EQ(Adapter()->MacTabPool.FreeCount, freeBefore) << "round " << round;
        EXPECT_EQ(Adapter()->PortList[0]->MacTab.Count, ownBefore) << "round " << round;
        ASSERT_EQ(wifi_->Disconnect(bssid, 3), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
        ASSERT_EQ(wifi_->Connection().state, ConnectionState::Disconnected) << "round " << round;
        EXPECT_TRUE(firmware_->Ram().Records().StationIndexes().empty()) << "round " << round;
        for (const MAC_TABLE_ENTRY* e = Adapter()->PortList[0]->MacTab.Head; e != nullptr; e = e->Next) {
            EXPECT_NE(std::memcmp(e->Addr, bssid.data(), 6), 0) << "round " << round << ": entry " << int{e->WlanIdx};
        }
        EXPECT_EQ(Adapter()->MacTabPool.FreeCount, freeBefore) << "round " << round;
        EXPECT_EQ(Adapter()->PortList[0]->MacTab.Count, ownBefore) << "round " << round;
    }
    EXPECT_EQ(wifi_->Disassociations().size(), 20u);
    // WiFiCx heard of each access point at each of its connections and of its leaving at each disconnect.
    std::string guestCalls;
    std::string cafeCalls;
    const std::vector<kshim::host::PeerCall> calls = kshim::host::PeerCalls();
    for (size_t i = callsBefore; i < calls.size(); ++i) {
        if (calls[i].address == kGuestMac) {
            guestCalls += calls[i].add ? "+" : "-";
        } else if (calls[i].address == kCafeMac) {
            cafeCalls += calls[i].add ? "+" : "-";
        }
    }
    std::string tenTimes;
    for (int i = 0; i < 10; ++i) {
        tenTimes += "+-";
    }
    EXPECT_EQ(guestCalls, tenTimes);
    EXPECT_EQ(cafeCalls, tenTimes);
}

TEST_P(Connect, BeaconLossTakesTheLinkDown)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    // While the access point is there the firmware watches its beacons of the connection.
    ASSERT_EQ(firmware_->Ram().Records().Connected().size(), 1u);
    ApEvent vanish;
    vanish.kind = ApEventKind::Vanish;
    const int64_t gone = Now() + 100 * 10000;
    After(Ap(kGuestBssid), 100, vanish);
    E2E_REQUIRE(wifi_->WaitState(ConnectionState::Disconnected, 30000), "the link stayed up without beacons", E2E_LINK);
    // The firmware's beacon time-out took the link down: one disassociation naming the access point
    // with the link-loss reason 2 (the WDI status of reason 2 is 2), neither at once (a time-out within
    // a second of the last beacon is ignored) nor later than the OS's patience of 5 s.
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    const auto& d = wifi_->Disassociations()[0];
    EXPECT_EQ(d.peer, kGuestMac);
    EXPECT_EQ(d.wdiStatus, 2u);
    EXPECT_GE(d.time - gone, 1000 * 10000);
    EXPECT_LE(d.time - gone, 5000 * 10000);
    EXPECT_EQ(firmware_->Ram().Scan().Record().beaconTimeouts, std::vector<uint8_t>{0});
    // Link down told the firmware: power management is off for the BSS, the station record is gone.
    EXPECT_TRUE(firmware_->Ram().Records().Connected().empty());
    EXPECT_TRUE(firmware_->Ram().Records().StationIndexes().empty());
    EXPECT_TRUE(wifi_->RoamingNeededReasons().empty()) << "the default configuration takes the link down at once";
}

TEST_P(Connect, AChannelSwitchKeepsTheLinkOnTheNewChannel)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ApEvent sw;
    sw.kind = ApEventKind::ChannelSwitch;
    sw.channel = 36;
    sw.count = 3;
    After(Ap(kGuestBssid), 50, sw);
    // After the switch the access point deauthenticates on its new channel: the driver hears it only
    // when it moved along.
    ApEvent deauth;
    deauth.kind = ApEventKind::Deauth;
    deauth.reason = 3;
    After(Ap(kGuestBssid), 1500, deauth);
    E2E_REQUIRE(wifi_->WaitState(ConnectionState::Disconnected, 30000), "the link never went down", E2E_LINK);
    EXPECT_EQ(Ap(kGuestBssid)->StateAt(Now()).channel.number, 36);
    // The link went down by the access point's deauthentication heard on channel 36 (a deauthentication
    // by the peer is status 0x10000, WDI status 13), not by lost beacons (link loss, WDI status 2): the
    // driver moved the connection and the firmware's radio along.
    ASSERT_EQ(wifi_->Disassociations().size(), 1u) << "the switch itself did not take the link down";
    EXPECT_EQ(wifi_->Disassociations()[0].wdiStatus, 13u);
    EXPECT_EQ(Ap(kGuestBssid)->GetRecord().deauthsReceived, 0u);
    EXPECT_TRUE(firmware_->Ram().Scan().Record().beaconTimeouts.empty());
    ASSERT_TRUE(firmware_->Ram().Scan().Record().home);
    EXPECT_EQ(firmware_->Ram().Scan().Record().home->number, 36);
    // The BSS's radio-link parameters the driver gave the firmware name the new primary channel.
    std::optional<sim::fw::BssRecord> bss = firmware_->Ram().Records().Bss(0);
    ASSERT_TRUE(bss);
    EXPECT_EQ(bss->primaryChannel, 36);
}

// The association result the OS cannot get (no buffer for any indication's payload from the connect
// on): the access point took the station, but the OS never learns of it, so the connect ends as
// failed, with no link reported, the access point is told the station left, and the OS's next
// connect gets its link.
TEST_P(Connect, AnAssociationTheOsCannotBeToldOfFailsTheConnectAndTheNextConnectLinks)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    ASSERT_TRUE(ScanAll());
    kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    kshim::host::ConnectParameters c;
    c.ssid = {'G', 'u', 'e', 's', 't'};
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    const bool completed = wifi_->WaitTask(30000);
    kshim::host::FaultClearAll();
    E2E_REQUIRE(completed, "the connect task did not complete", E2E_CONNECT);
    EXPECT_NE(wifi_->TaskStatus(kshim::host::kWdiTaskConnect).value_or(STATUS_SUCCESS), STATUS_SUCCESS);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    EXPECT_TRUE(wifi_->LinkStates().empty()) << "a link the OS never heard of was reported up";
    EXPECT_GE(Ap(kGuestBssid)->GetRecord().assocRequests, 1u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return Ap(kGuestBssid)->Stations().empty(); }, 5000))
        << "the access point still holds the station";
    ExpectTheNextConnectLinksTo("Guest", kGuestMac);
}

TEST_P(Connect, AFadingAccessPointLeadsToARoamToTheStrongerOneOfTheNetwork)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToHallUntilARoamIsNeeded());
    // The OS roams with the network's candidates.
    E2E_REQUIRE(RoamTask(), "the roam task did not complete", E2E_LINK, "WdiTaskRoam");
    EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskRoam), STATUS_SUCCESS);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi_->Connection().bssid, kLabMac);
    EXPECT_EQ(wifi_->Connection().roams, 1u) << "a roam, not a new connection";
    EXPECT_EQ(Ap(kLab)->GetRecord().reassocRequests, 1u);
    EXPECT_EQ(Ap(kLab)->GetRecord().assocRequests, 0u);
    EXPECT_TRUE(Ap(kHall)->Stations().empty());
    // The OS saw the roam in order: the task, leaving the fading access point (told once, by the roam
    // task; the disconnect that follows does not tell it again), the reassociation result of the
    // stronger one, the roam's completion.
    const auto& steps = wifi_->Steps();
    std::vector<std::string> seen;
    for (size_t i = StepIndex("roam task"); i < steps.size(); ++i) {
        if (steps[i].what == "disassociation" || steps[i].what == "association result" || steps[i].what == "roam complete") {
            seen.push_back(steps[i].what + " " + steps[i].detail);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"disassociation 02:00:00:05:24:0a",
                                              "association result 02:00:00:05:30:0b (reassociation)",
                                              "roam complete "}));
}

// The access point's deauthentication takes the link down while no indication can carry its payload:
// the departure the OS could not be told of is told again once a second, so the OS learns of it within
// a second of the buffers coming back (once, with the peer and the reason), and its next connect links.
TEST_P(Connect, ADepartureTheOsCouldNotBeToldOfIsToldAgainUntilItHasIt)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(qzl_test::Settle());
    kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    ApEvent deauth;
    deauth.kind = ApEventKind::Deauth;
    deauth.reason = 3;
    After(Ap(kGuestBssid), 0, deauth);
    const bool down = qzl_test::Eventually([&] { return firmware_->Ram().Records().Connected().empty(); }, 10000);
    // Two more seconds of the 1 s job with the buffers still refused.
    (void)wifi_->WaitState(ConnectionState::Disconnected, 5000, Now() + 2000 * 10000);
    const bool toldMeanwhile = wifi_->Connection().state != ConnectionState::Connected;
    const unsigned fired = kshim::host::FaultFired("pool");
    const int64_t back = Now();
    kshim::host::FaultClearAll();
    E2E_REQUIRE(down, "the driver never took the link down", E2E_LINK);
    EXPECT_GE(fired, 2u) << "told again while the buffers were refused";
    EXPECT_FALSE(toldMeanwhile) << "a departure without its payload reached the OS";
    E2E_REQUIRE(wifi_->WaitState(ConnectionState::Disconnected, 10000, back + 1100 * 10000),
                "the OS was not told of the departure within a second", E2E_LINK);
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    EXPECT_EQ(wifi_->Disassociations()[0].peer, kGuestMac);
    EXPECT_EQ(wifi_->Disassociations()[0].wdiStatus, 13u) << "a deauthentication by the peer";
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextConnectLinksTo("Guest", kGuestMac));
    EXPECT_EQ(wifi_->Disassociations().size(), 1u) << "the departure was told more than once";
}

// The OS's own disconnect while no indication can carry its payload: the disconnect task's completion
// tells the OS that the link is gone, and the departure is not told again afterwards.
TEST_P(Connect, ADisconnectsDepartureIsNotToldAgainAfterTheTaskEnded)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(qzl_test::Settle());
    kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
    const bool completed = wifi_->WaitTask(30000);
    kshim::host::FaultClearAll();
    E2E_REQUIRE(completed, "the disconnect task did not complete", E2E_LINK);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    // Three seconds of the 1 s job with the buffers back.
    (void)wifi_->WaitState(ConnectionState::Connected, 5000, Now() + 3000 * 10000);
    EXPECT_TRUE(wifi_->Disassociations().empty()) << "a departure told after the disconnect task had ended";
    ExpectTheNextConnectLinksTo("Guest", kGuestMac);
}

// The same during a roam. Only the reassociation's result is lost (the second indication of the roam,
// after the departure from hall): lab took the station, but the OS never learns of it, so the roam ends
// as failed with no link reported, lab is told the station left, and the OS's next connect links.
TEST_P(Connect, AReassociationTheOsCannotBeToldOfFailsTheRoamAndTheNextConnectLinks)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToHallUntilARoamIsNeeded());
    const size_t links = wifi_->LinkStates().size();
    const size_t from = wifi_->Steps().size();
    kshim::host::FaultArmRequest("pool", "ZV42", 2, STATUS_INSUFFICIENT_RESOURCES, false);
    const bool completed = RoamTask();
    const unsigned fired = kshim::host::FaultFired("pool");
    kshim::host::FaultClearAll();
    E2E_REQUIRE(completed, "the roam task did not complete", E2E_LINK, "WdiTaskRoam");
    EXPECT_EQ(fired, 1u);
    EXPECT_NE(wifi_->TaskStatus(kshim::host::kWdiTaskRoam).value_or(STATUS_SUCCESS), STATUS_SUCCESS);
    ASSERT_EQ(wifi_->Disassociations().size(), 1u) << "the departure from hall reached the OS";
    EXPECT_EQ(wifi_->Disassociations()[0].peer, kHallMac);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    EXPECT_EQ(wifi_->Connection().roams, 0u);
    EXPECT_EQ(wifi_->LinkStates().size(), links) << "a link the OS never heard of was reported up";
    for (size_t i = from; i < wifi_->Steps().size(); ++i) {
        EXPECT_NE(wifi_->Steps()[i].what, "association result") << "the lost result went out after all";
    }
    EXPECT_GE(Ap(kLab)->GetRecord().reassocRequests, 1u) << "the roam never reached lab";
    EXPECT_TRUE(qzl_test::Eventually([&] { return Ap(kLab)->Stations().empty(); }, 5000))
        << "lab still holds the station";
    ExpectTheNextConnectLinksTo("Roam", kLabMac);
}

// A roam whose departure from hall the OS cannot be told of (no buffer for any indication's payload
// during the roam task) does not leave hall: the OS would keep a link that is gone. The roam ends as
// failed, lab sees no reassociation and the station stays with hall, as the OS believes.
TEST_P(Connect, ARoamWhoseDepartureTheOsCannotBeToldOfEndsAsFailedAndTheLinkStays)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToHallUntilARoamIsNeeded());
    kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    const bool completed = RoamTask();
    kshim::host::FaultClearAll();
    E2E_REQUIRE(completed, "the roam task did not complete", E2E_LINK, "WdiTaskRoam");
    EXPECT_NE(wifi_->TaskStatus(kshim::host::kWdiTaskRoam).value_or(STATUS_SUCCESS), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi_->Connection().bssid, kHallMac);
    EXPECT_TRUE(wifi_->Disassociations().empty());
    EXPECT_EQ(Ap(kLab)->GetRecord().reassocRequests + Ap(kLab)->GetRecord().assocRequests, 0u);
    EXPECT_EQ(Ap(kHall)->Stations().size(), 1u) << "the station left the access point the OS believes it is on";
    EXPECT_FALSE(firmware_->Ram().Records().Connected().empty()) << "the firmware's link to hall was taken down";
}

// A roam the OS asks for to find a better access point (trigger 2) where the network has no better
// one is refused: the link stays with its access point, which sees no reassociation, and the OS is
// told of no departure.
TEST_P(Connect, ARoamForABetterAccessPointWhereThereIsNoneIsRefusedAndTheLinkStays)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(ScanAll());
    const size_t from = wifi_->Steps().size();
    kshim::host::ConnectParameters roam;
    roam.ssid = {'G', 'u', 'e', 's', 't'};
    roam.roamTrigger = 2;
    ASSERT_EQ(wifi_->Roam(roam), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000)) << "the roam task did not complete";
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi_->Connection().bssid, kGuestMac);
    EXPECT_EQ(wifi_->Connection().roams, 0u);
    EXPECT_EQ(Ap(kGuestBssid)->GetRecord().reassocRequests, 0u);
    EXPECT_EQ(Ap(kGuestBssid)->Stations().size(), 1u);
    for (size_t i = from; i < wifi_->Steps().size(); ++i) {
        EXPECT_NE(wifi_->Steps()[i].what, "disassociation") << "the OS was told of a departure";
    }
}

// While the station is connected, a roam scan over the OS's channel list adds the channels the
// network was seen on; any other scan keeps to the OS's list (and finds the other network there).
TEST_P(Connect, WhileConnectedOnlyARoamScanAddsTheChannelsTheNetworkWasSeenOn)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + kCafe));
    const kshim::host::MacAddress cafe = {0x02, 0x00, 0x00, 0x02, 0x06, 0x0c};
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    // The connection's own steps end first (a scan right after the connect task has a case of its own,
    // AScanRightAfterTheConnectCompletesOnceAndTheNextScanRuns).
    ASSERT_TRUE(qzl_test::Settle());
    // The channels the firmware was asked to scan for one OS scan of 1, 6 and 11 with this trigger.
    const auto scanned = [&](uint32_t trigger) {
        const size_t from = firmware_->Ram().Scan().Record().scans.size();
        kshim::host::ScanParameters s;
        s.scanTrigger = trigger;
        s.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
        std::vector<unsigned> asked;
        if (wifi_->StartScan(s) != STATUS_SUCCESS || !wifi_->WaitScanComplete(20000) || !qzl_test::Settle()) {
            return asked;
        }
        const auto& runs = firmware_->Ram().Scan().Record().scans;
        for (size_t i = from; i < runs.size(); ++i) {
            for (const auto& c : runs[i].request.channels) {
                asked.push_back(c.number);
            }
        }
        return asked;
    };
    // The OS scanned for the connection just before it asked for it: the first roam scan on the new
    // link completes at once, with success, and the firmware does not scan for it.
    const size_t before = firmware_->Ram().Scan().Record().scans.size();
    kshim::host::ScanParameters first;
    first.scanTrigger = 3;
    first.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    ASSERT_EQ(wifi_->StartScan(first), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitScanComplete(20000)) << "no completion of the first roam scan";
    EXPECT_EQ(static_cast<uint32_t>(wifi_->LastScanStatus()), 0u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(firmware_->Ram().Scan().Record().scans.size(), before) << "the first roam scan after the connect ran";
    EXPECT_EQ(scanned(3), (std::vector<unsigned>{1, 6, 11, 149})) << "a roam scan: and where the network was seen";
    EXPECT_EQ(scanned(1), (std::vector<unsigned>{1, 6, 11})) << "any other scan: the OS's channels";
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    EXPECT_NE(wifi_->FindBss(cafe), nullptr);
}

// The roam scan a connect request lets the OS skip belongs to the link it made: once that link went
// down (the OS disconnected before it asked for a roam scan), the next roam scan runs.
TEST_P(Connect, OnceTheLinkWentDownTheNextRoamScanRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + kCafe));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(wifi_->Disconnect(kGuestMac), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(10000));
    ASSERT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    ASSERT_TRUE(qzl_test::Settle());
    const size_t before = firmware_->Ram().Scan().Record().scans.size();
    kshim::host::ScanParameters s;
    s.scanTrigger = 3;
    s.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    ASSERT_EQ(wifi_->StartScan(s), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitScanComplete(20000)) << "no scan completion";
    EXPECT_EQ(static_cast<uint32_t>(wifi_->LastScanStatus()), 0u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_GT(firmware_->Ram().Scan().Record().scans.size(), before) << "the firmware did not scan for the roam scan";
}

// With the lab's DHCP test on (bit 0x2000 of "Hlk_feature_optional"), the station leaves the access
// point soon after the OS sent its first DHCP frame: the access point receives the disassociation and
// the OS is told. Before that frame the link stays.
TEST_P(Connect, WithTheDhcpTestOnTheLinkEndsSoonAfterTheFirstDhcpFrame)
{
    SetConfig("Hlk_feature_optional", 2079 | 0x2000);
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kGuest));
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(wifi_->DataPathOpen());
    const int64_t quiet = Now() + 3000 * 10000;
    ASSERT_TRUE(qzl_test::Eventually([&] { return Now() >= quiet; }, 20000));
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << "the link ended before any DHCP frame";
    EXPECT_EQ(Ap(kGuestBssid)->GetRecord().disassocsReceived, 0u);
    // A DHCP discover: IPv4 (LLC ether type 0x0800), UDP from port 68 to port 67.
    const std::vector<sim::air::StationInfo> stations = Ap(kGuestBssid)->Stations();
    ASSERT_EQ(stations.size(), 1u);
    const kshim::host::MacAddress own = {stations[0].address[0], stations[0].address[1], stations[0].address[2],
                                         stations[0].address[3], stations[0].address[4], stations[0].address[5]};
    std::vector<uint8_t> discover = e2e::ToWiredHost(kGuestMac, own, 1, 300);
    discover[30] = 0x08;
    discover[31] = 0x00;
    discover[32] = 0x45;  // version 4, 20-byte header
    discover[41] = 17;    // UDP
    discover[52] = 0;
    discover[53] = 68;
    discover[54] = 0;
    discover[55] = 67;
    const int64_t sent = Now();
    ASSERT_EQ(wifi_->SendData({discover}), 1u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return Ap(kGuestBssid)->GetRecord().disassocsReceived != 0; }, 20000))
        << "the station stayed after its DHCP frame";
    EXPECT_LE(Now() - sent, 2000 * 10000) << "the link ended later than two seconds after the DHCP frame";
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 20000)) << "no disassociation indication";
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    EXPECT_EQ(wifi_->Disassociations().back().peer, kGuestMac);
}

// The OS scans as soon as its connect task completes, while the connection's last steps may still
// run (a scan request that finds the connect machine busy restarts it): each scan completes once,
// with success, after the firmware scanned for it, and the next scan runs too.
TEST_P(Connect, AScanRightAfterTheConnectCompletesOnceAndTheNextScanRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + kCafe));
    const kshim::host::MacAddress cafe = {0x02, 0x00, 0x00, 0x02, 0x06, 0x0c};
    const Outcome o = ScanAndConnect("Guest");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    const size_t indicationsFrom = kshim::host::WifiIndications().size();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const size_t scansFrom = firmware_->Ram().Scan().Record().scans.size();
        kshim::host::ScanParameters s;
        s.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
        ASSERT_EQ(wifi_->StartScan(s), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitScanComplete(20000)) << "no scan completion";
        EXPECT_EQ(static_cast<uint32_t>(wifi_->LastScanStatus()), 0u) << "the scan ended as aborted (0xC001000C)";
        EXPECT_GT(firmware_->Ram().Scan().Record().scans.size(), scansFrom) << "the firmware did not scan for it";
    }
    ASSERT_TRUE(qzl_test::Settle());
    size_t completions = 0;
    const std::vector<kshim::host::WdiIndication> all = kshim::host::WifiIndications();
    for (size_t i = indicationsFrom; i < all.size(); ++i) {
        completions += all[i].code == kshim::host::kWdiIndicationScanComplete ? 1 : 0;
    }
    EXPECT_EQ(completions, 2u) << "one completion a scan";
    ASSERT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
    EXPECT_NE(wifi_->FindBss(cafe), nullptr);
}

TEST_P(Connect, DisconnectAndResetCompleteWhileAConnectionIsInProgress)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), std::string(kGuest) + "silent = true\n"));
    ASSERT_TRUE(ScanAll() && !wifi_->BssList().empty()) << "the scan found no network";
    kshim::host::ConnectParameters c;
    c.ssid = {'G', 'u', 'e', 's', 't'};
    // The OS gives up on an attempt with a disconnect, then on the next one with a reset: each time
    // it aborts the connect task first, which ends at once, and its own task then completes.
    for (const uint16_t ender : {kshim::host::kWdiTaskDisconnect, kshim::host::kWdiTaskDot11Reset}) {
        SCOPED_TRACE(ender);
        E2E_REQUIRE(wifi_->Connect(c) == STATUS_SUCCESS, "the driver refused the connect task", E2E_CONNECT);
        const size_t from = wifi_->Steps().size();
        const NTSTATUS sent = ender == kshim::host::kWdiTaskDisconnect ? wifi_->Disconnect(kGuestMac) : wifi_->Reset();
        EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS) << "the aborted connect ended";
        ASSERT_TRUE(wifi_->WaitTask(10000)) << "the task did not complete";
        EXPECT_EQ(wifi_->TaskRunning(), 0);
        EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
        if (ender == kshim::host::kWdiTaskDot11Reset) {
            EXPECT_EQ(sent, STATUS_SUCCESS);
            EXPECT_EQ(wifi_->TaskStatus(kshim::host::kWdiTaskDot11Reset), STATUS_SUCCESS);
        }
        // In order: the abort, the connect's completion, then the new task.
        std::vector<std::string> order;
        for (size_t i = from; i < wifi_->Steps().size(); ++i) {
            order.push_back(wifi_->Steps()[i].what);
        }
        const auto at = [&order](const char* what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
        EXPECT_LT(at("abort task"), at("connect complete"));
        EXPECT_LT(at("connect complete"), at(ender == kshim::host::kWdiTaskDisconnect ? "disconnect task" : "reset task"));
    }
    EXPECT_LT(Ap(kGuestBssid)->GetRecord().authRequests, 2 * kCandidateTries) << "the tries did not run out";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Connect, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

// With "SsidCLNum" set, once the driver has asked the OS to roam (its 500 ms job saw the access point
// fade), the OS's roam scan without channels of its own goes to the channels the network was seen on
// only; before that ask, a roam scan covers every channel.
class RoamScan : public Connect {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        Connect::BeforeStart(deviceId);
        SetConfig("SsidCLNum", 8);
    }
    // The channels the firmware's radio visited for one OS roam scan (trigger 3) of every channel.
    std::vector<unsigned> RoamScanChannels()
    {
        const size_t from = firmware_->Ram().Scan().Record().scans.size();
        kshim::host::ScanParameters s;
        s.scanTrigger = 3;
        std::vector<unsigned> asked;
        if (wifi_->StartScan(s) != STATUS_SUCCESS || !wifi_->WaitScanComplete(30000) || !qzl_test::Settle()) {
            return asked;
        }
        const auto& runs = firmware_->Ram().Scan().Record().scans;
        for (size_t i = from; i < runs.size(); ++i) {
            for (const auto& v : runs[i].visits) {
                asked.push_back(v.channel.number);
            }
        }
        return asked;
    }
    std::vector<unsigned> SortedRoamScanChannels()
    {
        std::vector<unsigned> asked = RoamScanChannels();
        std::sort(asked.begin(), asked.end());
        return asked;
    }
    // Hall fades to -88 dBm over 2 s, so that the driver asks the OS to roam.
    void FadeHall()
    {
        ApEvent fade;
        fade.kind = ApEventKind::Signal;
        fade.signalDbm = -88;
        fade.rampMs = 2000;
        After(Ap(kHall), 0, fade);
    }
};

TEST_P(RoamScan, AfterTheDriverAsksForARoamTheRoamScanTakesTheNetworksChannels)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kRoam));
    const Outcome o = ScanAndConnect("Roam");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(qzl_test::Settle());
    // The connect request skips the first roam scan after it; the next one covers every channel.
    EXPECT_TRUE(RoamScanChannels().empty()) << "the first roam scan after the connect goes to the firmware";
    EXPECT_GT(RoamScanChannels().size(), 2u) << "before the driver asks for a roam: every channel";
    FadeHall();
    E2E_REQUIRE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 30000), "no roaming-needed indication",
                E2E_LINK);
    std::vector<unsigned> asked = SortedRoamScanChannels();
    EXPECT_EQ(asked, (std::vector<unsigned>{36, 44})) << "the roam scan after the driver's ask";
}

// A roam scan that finds no better access point ends the roam the driver asked for: once the driver has
// asked, lab (the network's other access point) fades below hall, so the roam scan after the ask (36 and
// 44, where the network was seen) finds nothing better, and the one after it covers every channel again.
// Where the ask outlived that scan, every later roam scan of the link stayed on the network's channels
// until the next connect.
TEST_P(RoamScan, ARoamScanThatFindsNoBetterAccessPointEndsTheAsk)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kRoam));
    const Outcome o = ScanAndConnect("Roam");
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(qzl_test::Settle());
    (void)RoamScanChannels();  // the connect request skips the first roam scan after it
    FadeHall();
    E2E_REQUIRE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 30000), "no roaming-needed indication",
                E2E_LINK);
    ApEvent fade;
    fade.kind = ApEventKind::Signal;
    fade.signalDbm = -92;
    After(Ap(kLab), 0, fade);
    EXPECT_EQ(SortedRoamScanChannels(), (std::vector<unsigned>{36, 44})) << "the roam scan after the driver's ask";
    EXPECT_GT(RoamScanChannels().size(), 2u) << "the roam scan after one that found nothing better: every channel";
}

// A network whose access points do not all announce the same security: hall WPA2-PSK, lab WPA2/WPA3
// (SAE first, PSK beside it, CCMP). A station linked to hall with WPA2-PSK/CCMP counts lab's channel among
// the network's: an access point is left out only when both its main algorithm and its cipher differ from
// the link's.
TEST_P(RoamScan, AWpa2Wpa3AccessPointOfTheNetworkIsScannedForAWpa2Link)
{
    std::string world;
    const char* names[2] = {"hall", "lab"};
    const char* bssids[2] = {"02:00:00:05:24:0a", "02:00:00:05:30:0b"};
    const char* channels[2] = {"36", "44"};
    const char* signals[2] = {"-45", "-62"};
    const char* security[2] = {"wpa2-psk", "wpa2-wpa3"};
    for (int i = 0; i < 2; ++i) {
        world += std::string("[[ap]]\nname = \"") + names[i] + "\"\nssid = \"Campus\"\nbssid = \"" + bssids[i] +
                 "\"\nband = \"5\"\nchannel = " + channels[i] + "\nsignal = " + signals[i] +
                 "\nphy = [\"ht\", \"vht\"]\npassphrase = \"campus network\"\nsecurity = \"" + security[i] + "\"\n";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), world));
    kshim::host::ConnectParameters p;
    p.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    p.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    p.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    p.mfpEnabled = true;
    p.passphrase = "campus network";
    const Outcome o = ScanAndConnect("Campus", p);
    E2E_REQUIRE(o.completed && wifi_->Connection().state == ConnectionState::Connected, o.stoppedAt, E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000));
    ASSERT_TRUE(qzl_test::Settle());
    (void)RoamScanChannels();  // the connect request skips the first roam scan after it
    FadeHall();
    E2E_REQUIRE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 30000), "no roaming-needed indication",
                E2E_LINK);
    std::vector<unsigned> asked = SortedRoamScanChannels();
    EXPECT_EQ(asked, (std::vector<unsigned>{36, 44})) << "the roam scan after the driver's ask";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RoamScan, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace

