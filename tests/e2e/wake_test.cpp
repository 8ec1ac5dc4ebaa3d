// Wake-on-WLAN end to end on the second generation (the wake packet on the third as well): the OS arms
// a magic-packet wake and an ARP offload, the connected station sleeps, its access point sends a magic
// packet, the sleeping firmware passes it to the host as the wake packet, and once the host is back the
// Wi-Fi service hears the wake reason with the packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wake.h"
#include "support/eventually.h"

namespace {

using kshim::host::SleepOptions;
using kshim::host::WakeReport;
using kshim::host::WakeSource;

const char kHome[] = R"(
[[ap]]
name = "home"
ssid = "Home"
bssid = "02:00:00:07:01:01"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -45
)";

const sim::air::Mac kHomeBssid = {0x02, 0x00, 0x00, 0x07, 0x01, 0x01};
constexpr uint16_t kWdiIndicationWakeReason = 0x0039;

class Wake : public e2e::EndToEnd {
protected:
    // What the OS arms before a sleep with wake: a magic-packet wake and an ARP offload for the
    // station's address 192.168.1.30.
    void ArmMagicPacketAndArp()
    {
        WakeSource magic;
        magic.type = NetWakeSourceTypeMagicPacket;
        kshim::host::SetWakeSources(device_->Handle(), {magic});
        kshim::host::PowerOffload arp;
        arp.type = NetPowerOffloadTypeArp;
        arp.hostIPv4 = {192, 168, 1, 30};
        kshim::host::SetPowerOffloads(device_->Handle(), {arp});
    }

    // The four u32s of the wake-reason TLV (flags, wake reason, packet length, pattern id) of the last
    // wake-reason indication the Wi-Fi service heard, behind the indication's 16-byte header.
    static std::vector<uint32_t> LastWakeReason()
    {
        std::vector<uint32_t> out;
        const std::vector<kshim::host::WdiIndication> seen = kshim::host::WifiIndications();
        auto wake = std::find_if(seen.rbegin(), seen.rend(),
                                 [](const kshim::host::WdiIndication& i) { return i.code == kWdiIndicationWakeReason; });
        if (wake == seen.rend()) {
            return out;
        }
        const std::vector<uint8_t>& b = wake->bytes;
        for (size_t at = 16; at + 4 <= b.size();) {
            const size_t length = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
            if (b[at] == 0x0F && b[at + 1] == 0x01 && length == 16 && at + 20 <= b.size()) {
                for (size_t k = 0; k < 4; ++k) {
                    out.push_back(static_cast<uint32_t>(b[at + 4 + 4 * k]) | static_cast<uint32_t>(b[at + 5 + 4 * k]) << 8 |
                                  static_cast<uint32_t>(b[at + 6 + 4 * k]) << 16 |
                                  static_cast<uint32_t>(b[at + 7 + 4 * k]) << 24);
                }
                return out;
            }
            at += 4 + length;
        }
        return out;
    }

    // The WEP-104 network "Cellar", whose access point echoes data; the OS gives its key as a static
    // key, unlinked.
    void GiveTheCellarKey()
    {
        kshim::host::CipherKey key;
        key.cipher = 5;  // WEP-104
        key.pairwise = false;
        key.keyId = 0;
        key.key = kCellarKey;
        key.isStatic = true;
        ASSERT_EQ(wifi_->AddCipherKeys({key}), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->SetDefaultKeyId(0), STATUS_SUCCESS);
    }
    // The station, unlinked, with the Cellar's key given as a static key, sleeps with wake armed; the chip
    // loses its firmware, and with it the key, during the sleep.
    void SleepAfterAStaticWepKey()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "[[ap]]\nname = \"cellar\"\nssid = \"Cellar\"\nbssid = \"02:00:00:07:02:01\"\n"
                                                    "band = \"2.4\"\nchannel = 6\nsignal = -45\nphy = [\"ht\"]\nsecurity = \"wep\"\n"
                                                    "passphrase = \"0123456789abc\"\n"));
        sim::air::AccessPoint* ap = world_->FindAccessPoint(kCellar);
        ASSERT_NE(ap, nullptr);
        ap->SetEchoData(true);
        ASSERT_TRUE(ScanAll());
        ASSERT_NO_FATAL_FAILURE(GiveTheCellarKey());
        ArmMagicPacketAndArp();
        SleepOptions sleep;
        sleep.wake = SleepOptions::Wake::Arm;
        ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
        firmware_->PowerCycle();
        ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_TRUE(Ram().Cipher().Keys().empty()) << "the firmware came back without keys";
    }
    // The OS connects to the Cellar with open authentication and WEP.
    void ConnectToTheCellar()
    {
        kshim::host::ConnectParameters c;
        c.ssid = {'C', 'e', 'l', 'l', 'a', 'r'};
        c.authAlgorithms = {1};  // open system
        c.unicastCiphers = {0x101};
        c.multicastCiphers = {0x101};
        ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(30000));
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    }

    const sim::air::Mac kCellar = {0x02, 0x00, 0x00, 0x07, 0x02, 0x01};
    const std::vector<uint8_t> kCellarKey = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c'};
};

// The wake packet on both generations (the third writes its wake word in descriptor DW5).
class WakePacket : public Wake {
protected:
    // The next sleep and resume without a wake: the disarm gives NetAdapterCx the reason kept from the
    // wake, a packet wake with the pattern id and the packet.
    void ExpectPacketReportAtTheNextDisarm(SleepOptions sleep, const std::vector<uint8_t>& payload, uint32_t patternId)
    {
        NETADAPTER netAdapter = Adapter()->PortList[0]->NetAdapter;
        const size_t reportsBefore = kshim::host::WakeReportsOf(netAdapter).size();
        sleep.wakeTriggered = false;
        ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
        ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
        const std::vector<WakeReport> reports = kshim::host::WakeReportsOf(netAdapter);
        ASSERT_EQ(reports.size(), reportsBefore + 1);
        EXPECT_EQ(reports.back().kind, WakeReport::Kind::Packet);
        EXPECT_EQ(reports.back().patternId, patternId);
        EXPECT_NE(std::search(reports.back().packet.begin(), reports.back().packet.end(), payload.begin(), payload.end()),
                  reports.back().packet.end());
    }
};

TEST_P(WakePacket, AMagicPacketWakesTheSleepingStationAndTheOsHearsWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kHomeBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;

    ArmMagicPacketAndArp();
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    sleep.wakeTriggered = true;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_TRUE(Ram().Wake().Suspended()) << "the firmware acknowledged the suspend";
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected) << "the link stays through the sleep";

    // The magic packet: six 0xFF bytes, then the station's address sixteen times.
    std::vector<uint8_t> payload(6, 0xFF);
    for (int i = 0; i < 16; ++i) {
        payload.insert(payload.end(), station.begin(), station.end());
    }
    ap->SendPayload(station, 0x0842, payload, kshim::host::ClockNow() + 10 * 10000);
    // The sleeping firmware takes the frame as the wake packet and passes it on; the host serves its
    // receive ring once it is back in D0.
    ASSERT_TRUE(qzl_test::Eventually([&] { return firmware_->DataRadio().GetRecord().wakeFrames == 1; }, 20000));
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kWdiIndicationWakeReason, 20000)) << "the OS heard no wake reason";
    const std::vector<kshim::host::WdiIndication> seen = kshim::host::WifiIndications();
    auto wake = std::find_if(seen.begin(), seen.end(),
                             [](const kshim::host::WdiIndication& i) { return i.code == kWdiIndicationWakeReason; });
    ASSERT_NE(wake, seen.end());
    EXPECT_NE(std::search(wake->bytes.begin(), wake->bytes.end(), payload.begin(), payload.end()), wake->bytes.end())
        << "the wake packet goes with the reason";
    const std::vector<uint32_t> reason = LastWakeReason();
    ASSERT_EQ(reason.size(), 4u);
    EXPECT_EQ(reason[1], 1u) << "woken by a packet";
    EXPECT_EQ(reason[3], 1u) << "a magic packet's pattern id is the magic-packet count armed for the sleep";
    EXPECT_EQ(Adapter()->Wake.Report.Class, 2u) << "a magic packet, kept for the next NetAdapterCx report";
    EXPECT_FALSE(Ram().Wake().Suspended()) << "the firmware acknowledged the resume";
    EXPECT_EQ(Adapter()->Wake.WowPatternCount, 0) << "the disarm removed the patterns";
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected) << "the link survived the sleep";

    // The next disarm gives NetAdapterCx the reason kept: a magic packet is a packet wake, with the packet,
    // and its id is the magic-packet count armed for the sleep that woke the host.
    ASSERT_NO_FATAL_FAILURE(ExpectPacketReportAtTheNextDisarm(sleep, payload, 1u));
    EXPECT_EQ(Adapter()->Wake.Report.Class, 0u) << "reported once";
}

// A bitmap pattern wakes the sleeping station: the OS arms a magic packet (the first pattern slot) and
// its pattern 7, which matches the EtherType 0x88B5 and the payload's first four bytes. The access
// point's frame of that type wakes the host; the Wi-Fi service hears a packet wake of pattern 7 with
// the packet, and the next disarm reports the same to NetAdapterCx.
TEST_P(WakePacket, ABitmapPatternWakesTheSleepingStationAndTheOsHearsWhichPattern)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kHomeBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;

    ArmMagicPacketAndArp();
    WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    WakeSource pattern;
    pattern.type = NetWakeSourceTypeBitmapPattern;
    pattern.id = 7;
    // The Ethernet frame's bytes 12 to 17: the type 0x88B5 and the payload's first four bytes.
    pattern.pattern.assign(18, 0);
    const std::vector<uint8_t> matched = {0x88, 0xB5, 0x57, 0x41, 0x4B, 0x45};
    std::copy(matched.begin(), matched.end(), pattern.pattern.begin() + 12);
    pattern.mask = {0x00, 0xF0, 0x03};
    kshim::host::SetWakeSources(device_->Handle(), {magic, pattern});
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    sleep.wakeTriggered = true;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_TRUE(Ram().Wake().Suspended());

    const std::vector<uint8_t> payload = {0x57, 0x41, 0x4B, 0x45, 0x21, 0x21, 0x21, 0x21};
    ap->SendPayload(station, 0x88B5, payload, kshim::host::ClockNow() + 10 * 10000);
    ASSERT_TRUE(qzl_test::Eventually([&] { return firmware_->DataRadio().GetRecord().wakeFrames == 1; }, 20000));
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kWdiIndicationWakeReason, 20000)) << "the OS heard no wake reason";
    const std::vector<uint32_t> reason = LastWakeReason();
    ASSERT_EQ(reason.size(), 4u);
    EXPECT_EQ(reason[1], 1u) << "woken by a packet";
    EXPECT_NE(reason[2], 0u) << "the wake packet goes with the reason";
    EXPECT_EQ(reason[3], 7u) << "the OS's id of the pattern that matched";

    ASSERT_NO_FATAL_FAILURE(ExpectPacketReportAtTheNextDisarm(sleep, payload, 7u));
}

// The chip loses its firmware while the station sleeps with its link kept for wake-on-WLAN: the resume
// downloads the firmware again and asks the OS to roam (reason 10), and the roam the OS then asks for is
// taken even though the network has no better access point (a roam for a better one is refused where
// there is none): the roam task leaves the access point, which the OS hears, scans for the network
// again and links, and the access point takes the OS's data over the new link.
TEST_P(Wake, AResumeThatLostTheFirmwareTakesTheRoamTheOsAsksFor)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);

    ArmMagicPacketAndArp();
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    firmware_->PowerCycle();
    const size_t reasonsBefore = wifi_->RoamingNeededReasons().size();
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 20000)) << "no roaming-needed indication";
    ASSERT_GT(wifi_->RoamingNeededReasons().size(), reasonsBefore);
    EXPECT_EQ(wifi_->RoamingNeededReasons().back(), 10u) << "the roam after a lost firmware";

    ASSERT_TRUE(ScanAll());
    const size_t from = wifi_->Steps().size();
    kshim::host::ConnectParameters roam;
    roam.ssid = {'H', 'o', 'm', 'e'};
    roam.roamTrigger = 2;  // a better access point is wanted
    ASSERT_EQ(wifi_->Roam(roam), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000)) << "the roam task did not complete";
    std::vector<std::string> seen;
    for (size_t i = from; i < wifi_->Steps().size(); ++i) {
        const kshim::host::ServiceStep& s = wifi_->Steps()[i];
        if (s.what == "disassociation" || s.what == "roam complete") {
            seen.push_back(s.what + " " + s.detail);
        }
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "disassociation 02:00:00:07:01:01") << "the roam was taken: it left the access point";
    EXPECT_EQ(seen.back(), "roam complete ") << "the OS heard the roam end";
    ASSERT_TRUE(wifi_->TaskStatus(kshim::host::kWdiTaskRoam).has_value());
    EXPECT_EQ(static_cast<uint32_t>(*wifi_->TaskStatus(kshim::host::kWdiTaskRoam)), 0u) << "the roam linked";

    // The link the roam made carries data: the access point takes the OS's frames to the host behind it.
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kHomeBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    ASSERT_TRUE(wifi_->DataPathOpen());
    const sim::air::Mac station = ap->Stations()[0].address;
    const kshim::host::MacAddress own = {station[0], station[1], station[2], station[3], station[4], station[5]};
    const kshim::host::MacAddress home = {kHomeBssid[0], kHomeBssid[1], kHomeBssid[2],
                                          kHomeBssid[3], kHomeBssid[4], kHomeBssid[5]};
    const uint64_t before = ap->GetRecord().dataFrames;
    ASSERT_EQ(wifi_->SendData({e2e::ToWiredHost(home, own, 1, 100), e2e::ToWiredHost(home, own, 2, 100)}), 2u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return ap->GetRecord().dataFrames >= before + 2; }, 20000))
        << "the access point got no data after the roam";
}

// A network of a WEP-104 key the OS gave once, as a static key, before the station sleeps with wake
// armed and unlinked; the chip loses its firmware, and with it the key, during the sleep. When the OS
// connects after the resume, the driver installs the saved key in the firmware again: the access point
// opens the station's data under its key and echoes it, and the OS gets the echoes back.
TEST_P(Wake, AStaticWepKeyIsInstalledAgainAtTheFirstConnectAfterTheSleep)
{
    ASSERT_NO_FATAL_FAILURE(SleepAfterAStaticWepKey());
    // The OS connects with the key it gave before the sleep and gives no key again.
    ASSERT_NO_FATAL_FAILURE(ConnectToTheCellar());
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kCellar);
    bool installed = false;
    for (const sim::fw::InstalledKey& k : Ram().Cipher().Keys()) {
        installed = installed || (k.command.keyIndex == 0 && k.command.key == sim::air::Bytes(kCellarKey.begin(), kCellarKey.end()));
    }
    EXPECT_TRUE(installed) << "the firmware has the static key again";

    ASSERT_TRUE(wifi_->DataPathOpen());
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;
    const kshim::host::MacAddress own = {station[0], station[1], station[2], station[3], station[4], station[5]};
    const kshim::host::MacAddress bssid = {kCellar[0], kCellar[1], kCellar[2], kCellar[3], kCellar[4], kCellar[5]};
    ASSERT_EQ(wifi_->SendData({e2e::ToWiredHost(bssid, own, 1, 100), e2e::ToWiredHost(bssid, own, 2, 100)}), 2u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return ap->GetRecord().dataEchoed >= 2; }, 20000))
        << "the access point opened no data of the station under its key";
    EXPECT_EQ(ap->GetRecord().wepDropped, 0u);
    EXPECT_TRUE(wifi_->WaitReceivedData(2, 20000)) << "the echoes did not come back";
}

// The same sleep, but after the resume the OS gives the static key again before it connects: that key
// is installed once, when the OS gives it, and the connect installs no key of its own (the saved key
// waits for no re-installation any more).
TEST_P(Wake, AStaticWepKeyTheOsGivesAgainAfterTheSleepIsNotInstalledTwice)
{
    ASSERT_NO_FATAL_FAILURE(SleepAfterAStaticWepKey());
    const uint64_t asleep = Ram().Cipher().Record().keysAdded;
    ASSERT_NO_FATAL_FAILURE(GiveTheCellarKey());
    ASSERT_TRUE(qzl_test::Settle());
    const uint64_t given = Ram().Cipher().Record().keysAdded;
    EXPECT_GT(given, asleep) << "the key the OS gave is installed";
    ASSERT_NO_FATAL_FAILURE(ConnectToTheCellar());
    EXPECT_EQ(Ram().Cipher().Record().keysAdded, given) << "the connect installed a key again";
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kCellar);
    ASSERT_TRUE(wifi_->DataPathOpen());
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;
    const kshim::host::MacAddress own = {station[0], station[1], station[2], station[3], station[4], station[5]};
    const kshim::host::MacAddress bssid = {kCellar[0], kCellar[1], kCellar[2], kCellar[3], kCellar[4], kCellar[5]};
    ASSERT_EQ(wifi_->SendData({e2e::ToWiredHost(bssid, own, 1, 100)}), 1u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return ap->GetRecord().dataEchoed >= 1; }, 20000))
        << "the access point opened no data of the station under its key";
}

// The second generation's firmware answers group-key rekeys while the host sleeps from a record the
// host fills when the OS offloads the rekey: the group key the OS gave while the station slept with wake
// armed is that record's group key at the next sleep. The group keys given while awake (the
// handshake's, one after the resume) are not.
TEST_P(Wake, AGroupKeyGivenWhileAsleepFillsTheNextSleepsRekeyRecord)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "[[ap]]\nname = \"office\"\nssid = \"Office\"\nbssid = \"02:00:00:07:03:01\"\n"
                                                "band = \"2.4\"\nchannel = 6\nsignal = -45\nphy = [\"ht\"]\nsecurity = \"wpa2-psk\"\n"
                                                "passphrase = \"two sugars please\"\n"));
    ASSERT_TRUE(ScanAll());
    kshim::host::ConnectParameters c;
    c.ssid = {'O', 'f', 'f', 'i', 'c', 'e'};
    c.authAlgorithms = {7};  // RSNA-PSK
    c.unicastCiphers = {4};  // CCMP
    c.multicastCiphers = {4};
    c.passphrase = "two sugars please";
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000));
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    ASSERT_TRUE(wifi_->WaitHandshake(20000));

    ArmMagicPacketAndArp();
    kshim::host::SetRsnRekeyOffloads(device_->Handle(), {{1, 1, std::vector<uint8_t>(16, 0x4B), std::vector<uint8_t>(16, 0x4E)}});
    // The group-key record of each rekey offload the firmware received: bytes 56 to 71 of the
    // 176-byte block of tag 3.
    auto rekeyGroupKeys = [&] {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::fw::LegacyCommand& cmd : Ram().RamCommands()) {
            if (cmd.cmdId == 0xED && cmd.extCmdId == 0x18 && cmd.payload.size() >= 176 && cmd.payload[0] == 3) {
                out.emplace_back(cmd.payload.begin() + 56, cmd.payload.begin() + 72);
            }
        }
        return out;
    };
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    std::vector<std::vector<uint8_t>> records = rekeyGroupKeys();
    ASSERT_EQ(records.size(), 1u) << "the rekey offload of the first sleep";
    EXPECT_EQ(records[0], std::vector<uint8_t>(16, 0)) << "no group key was given in a sleep yet";

    // The OS gives the access point's new group key while the station sleeps.
    kshim::host::CipherKey group;
    group.cipher = 4;
    group.pairwise = false;
    group.keyId = 2;
    group.receiveSequenceCount = std::array<uint8_t, 6>{};
    for (uint8_t i = 0; i < 16; ++i) {
        group.key.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    ASSERT_EQ(wifi_->AddCipherKeys({group}), STATUS_SUCCESS);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    // Awake again, the next group key is the link's only.
    kshim::host::CipherKey awake = group;
    awake.keyId = 1;
    awake.key.assign(16, 0xC1);
    ASSERT_EQ(wifi_->AddCipherKeys({awake}), STATUS_SUCCESS);
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    records = rekeyGroupKeys();
    ASSERT_EQ(records.size(), 2u) << "the rekey offload of the second sleep";
    EXPECT_EQ(records[1], group.key) << "the group key given in the sleep";
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
}

// A sleep without wake-on-WLAN ends the link and keeps its access point's entry for a fast reconnect,
// which puts the entry back at the resume only when it was heard again since: the BSS list the OS asks
// for right after the resume holds no entry of before the sleep; after a scan it holds the access point.
TEST_P(Wake, AfterASleepWithoutWakeTheBssListHoldsNoEntryOfBeforeTheSleep)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    // The entries of the BSS list the driver reports for one request of the OS.
    auto reported = [&] {
        const size_t from = kshim::host::WifiIndications().size();
        EXPECT_EQ(wifi_->RefreshBssList(), STATUS_SUCCESS);
        const std::vector<kshim::host::WdiIndication> seen = kshim::host::WifiIndications();
        size_t entries = 0;
        for (size_t k = from; k < seen.size(); ++k) {
            entries += seen[k].code == kshim::host::kWdiIndicationBssEntryList ? 1 : 0;
        }
        return entries;
    };
    ASSERT_EQ(reported(), 1u) << "the access point, before the sleep";
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    EXPECT_EQ(reported(), 0u) << "the entry of before the sleep came back unheard";
    ASSERT_TRUE(ScanAll());
    EXPECT_EQ(reported(), 1u) << "the scan after the resume finds the access point";
}

INSTANTIATE_TEST_SUITE_P(Chips, Wake, ::testing::Values(uint16_t{0x3502}), e2e::ChipName);
INSTANTIATE_TEST_SUITE_P(Chips, WakePacket, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
