// A Wi-Fi Direct group between two of our devices, over the air: after the negotiation the owner's OS
// starts the group (the group-owner port and the start-AP task with the SSID of the Group ID it gave
// in the negotiation, and the group's passphrase); the client's OS makes its client port, finds the
// group by that SSID on its channel and joins it with the passphrase (as the OS does for a persistent
// group); both OSes exchange frames and the owner's OS sends frames to the whole group, which the
// client reads with the group key of that join; the client leaves, the owner's OS hears it and ends
// the group.
// The phone's OS then invites the laptop back to the persistent group; the laptop's OS answers through
// its send-response task, the phone's OS starts the group again and the laptop joins it once more.
// The owner's chip is away from its channel 30 ms of every 102.4 ms and announces it in its beacons'
// notice of absence; no frame of the client to the owner goes on the air inside an absence. tshark
// decrypts the group's frames with the passphrase and decodes every P2P frame.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/tshark.h"
#include "p2p_support.h"
#include "kshim/host/wificx_peer.h"

namespace p2pgroup {
namespace {

using kshim::host::MacAddress;

const char kPassphrase[] = "group secret 42";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class P2pGroup : public twodev::P2pDevices {
protected:
    // Both OSes name their groups, the phone listens, and the laptop's OS, once it has found the phone,
    // negotiates with `laptopIntent` against the phone's `phoneIntent`.
    void FindAndNegotiate(uint8_t laptopIntent, uint8_t phoneIntent)
    {
        Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
        Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
        ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
        ASSERT_TRUE(Discover(0, Direct(1).DeviceAddress())) << "the laptop's OS never learnt of the phone";
        ASSERT_TRUE(Negotiate(laptopIntent, false, phoneIntent));
    }

    // Device `owner`'s OS starts the negotiated group (the SSID the other device learnt) on channel 6.
    void StartNegotiatedGroup(size_t owner, kshim::host::P2pGroupSettings* group)
    {
        group->ssid = Direct(1 - owner).Negotiation().groupSsid;
        group->passphrase = kPassphrase;
        group->channel = 6;
        ASSERT_EQ(Direct(owner).StartGroup(*group), STATUS_SUCCESS) << twodev::StepsText(Direct(owner).Steps());
    }

    // The phone's OS owns the negotiated group with the software absence timers on ("WifiDirectControl" bit
    // 31), the laptop's OS has joined it, and the air is captured from before the negotiation into `*pcap`
    // (named after `name` and the first chip).
    void JoinGroupWithOwnAbsences(const char* name, std::string* pcap)
    {
        SetConfig("WifiDirectControl", 0x80000000u);
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        *pcap = ::testing::TempDir() + name + std::to_string(GetParam().first) + ".pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(*pcap, &error)) << error;
        ASSERT_NO_FATAL_FAILURE(FindAndNegotiate(3, 12));
        ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
        kshim::host::P2pGroupSettings group;
        ASSERT_NO_FATAL_FAILURE(StartNegotiatedGroup(1, &group));
        ASSERT_NO_FATAL_FAILURE(Join(*Direct(1).Group(), group));
    }

    // The laptop's OS joins the phone's group as client, both OSes exchange `count` frames each way,
    // the client's OS sends `paced` more to the owner, one every 7 ms of the clock (so that they
    // meet the owner's absences), the client leaves and the owner's OS hears it.
    void JoinAndExchange(kshim::host::SoftApService& owner, const kshim::host::P2pGroupSettings& group, uint8_t tag,
                         uint32_t count, uint32_t paced = 0)
    {
        ASSERT_NO_FATAL_FAILURE(Join(owner, group));
        twodev::Node& laptop = nodes_[0];
        const MacAddress client = Direct(0).ClientAddress();

        // `count` frames each way between the two OSes, and frames the owner sends to the whole group,
        // protected with the group key it gave the client in this join's handshake.
        ExchangeWithAccessPoint(owner, laptop, client, tag, count);
        ASSERT_NO_FATAL_FAILURE(GroupFramesReach(owner, laptop, client, static_cast<uint8_t>(tag + 4), 20));
        const uint8_t pacedTag = static_cast<uint8_t>(tag + 2);
        const auto frames = sim::air::NumberedFrames(0x01, owner.Address(), client, owner.Address(), pacedTag, paced);
        sim::air::TrafficTally atOwner(paced);
        int64_t next = kshim::host::ClockNow();
        for (uint32_t i = 0; i < paced; ++i) {
            next += 7 * 10000;
            EXPECT_EQ(laptop.wifi->SendData({frames[i]}), 1u) << i;
            (void)round_.WaitUntil([&] {
                atOwner.Take(owner.TakeReceivedData(), pacedTag);
                return kshim::host::ClockNow() >= next;
            });
        }
        EXPECT_TRUE(round_.WaitUntil([&] {
            atOwner.Take(owner.TakeReceivedData(), pacedTag);
            return atOwner.distinct == paced;
        })) << atOwner.distinct << " of " << paced << " paced frames reached the owner";
        EXPECT_EQ(atOwner.duplicates, 0u);

        // The client leaves: the owner's OS hears it.
        ASSERT_EQ(Direct(0).LeaveGroup(), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }));
        EXPECT_NE(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected);
        ASSERT_TRUE(round_.WaitUntil([&] {
            const kshim::host::SoftApStation* s = owner.Find(client);
            return s != nullptr && s->left.has_value();
        })) << twodev::StepsText(owner.Steps());
    }

    // The laptop's OS joins the phone's group as client and has its keys.
    void Join(kshim::host::SoftApService& owner, const kshim::host::P2pGroupSettings& group)
    {
        // The client's OS finds the group on its channel, by its SSID, at the owner's group address.
        twodev::Node& laptop = nodes_[0];
        ASSERT_EQ(Direct(0).SeekGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return !laptop.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList()));
        const kshim::host::BssListEntry* found = laptop.wifi->FindBss(owner.Address());
        ASSERT_NE(found, nullptr) << "the client's OS did not find the group";
        EXPECT_EQ(found->Ssid(), group.ssid);
        EXPECT_EQ(found->channel, 6u);
        // It asks to join from its client port; the owner's OS answers that port's association request.
        const MacAddress client = Direct(0).ClientAddress();
        ASSERT_NE(client, MacAddress{});
        ASSERT_EQ(Direct(0).JoinFound(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] {
            const kshim::host::SoftApStation* s = owner.Find(client);
            return s != nullptr && s->associated.has_value();
        })) << twodev::StepsText(owner.Steps());
        EXPECT_EQ(owner.Find(client)->answered, STATUS_SUCCESS);
        // The client's connect completes and its handshake with the owner installs the group's keys.
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }, 30000))
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected)
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        // The client's station table holds one group-owner entry, for this owner; a later join takes the
        // same number of entries from the pool as the first.
        const MP_ADAPTER* adapter = twodev::AdapterOf(laptop);
        const MP_PORT* clientPort = adapter->PortList[Direct(0).ClientPort()];
        ASSERT_NE(clientPort, nullptr);
        int owners = 0;
        for (const MAC_TABLE_ENTRY* e = clientPort->MacTab.Head; e != nullptr; e = e->Next) {
            if (e->Kind == MAC_ENTRY_KIND_CLIENT_GO) {
                ++owners;
                EXPECT_EQ(sim::air::MacAt(e->Addr), sim::air::MacAt(owner.Address().data()));
            }
        }
        EXPECT_EQ(owners, 1);
        freeWhileJoined_.push_back(adapter->MacTabPool.FreeCount);
    }
    std::vector<LONG> freeWhileJoined_;
};

// The phone's chip is away 30 ms of every 102.4 ms, from 51.2 ms after its group owner's first beacon.
const char kOwnerAbsence[] = "[device.absence]\nduration_us = 30000\ninterval_us = 102400\noffset_us = 51200\n";
constexpr int64_t kAbsenceUs = 30000;
constexpr int64_t kAbsenceIntervalUs = 102400;

// laptop, which asked, is its client.
TEST_P(P2pGroup, TheClientJoinsTheOwnersGroupWithItsPassphraseAndBothEndIt)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOwnerAbsence));
    const std::string pcap = ::testing::TempDir() + "p2p-group-" + std::to_string(GetParam().first) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(FindAndNegotiate(3, 12));
    ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
    ASSERT_FALSE(Direct(0).Negotiation().weAreOwner);
    // The client learnt the group from the owner's Group ID: its SSID and the owner's device address;
    // the owner keeps its own.
    EXPECT_EQ(Direct(0).Negotiation().groupSsid, Bytes("DIRECT-qz-Phone"));
    EXPECT_EQ(Direct(0).Negotiation().groupOwner, Direct(1).DeviceAddress());
    EXPECT_EQ(Direct(1).Negotiation().groupSsid, Bytes("DIRECT-qz-Phone"));

    kshim::host::P2pGroupSettings group;
    ASSERT_NO_FATAL_FAILURE(StartNegotiatedGroup(1, &group));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    const std::string ownerAddress = sim::air::MacText(owner.Address());
    const MacAddress groupAddress = owner.Address();

    ASSERT_NO_FATAL_FAILURE(JoinAndExchange(owner, group, 0x40, 1000, 100));
    const MacAddress client = Direct(0).ClientAddress();
    EXPECT_EQ(Direct(1).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());

    // The group comes back: the phone's OS, owner of the persistent group both kept, finds the
    // laptop (which listens) and invites it (the owner's device address, the SSID and the group's
    // address); the laptop's OS answers; the phone's OS starts the group again and the laptop joins
    // it with the same passphrase; both exchange frames once more.
    ASSERT_TRUE(round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; }));
    ASSERT_EQ(Direct(0).Listen(true), STATUS_SUCCESS);
    ASSERT_TRUE(Discover(1, Direct(0).DeviceAddress())) << "the phone's OS never learnt of the laptop";
    ASSERT_EQ(Direct(1).Invite(Direct(0).DeviceAddress(), Direct(1).DeviceAddress(), group.ssid, true, groupAddress),
              STATUS_SUCCESS)
        << twodev::StepsText(Direct(1).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return Direct(0).Invitation().done && Direct(1).Invitation().done; }, 20000))
        << "laptop:\n" << twodev::StepsText(Direct(0).Steps()) << "phone:\n" << twodev::StepsText(Direct(1).Steps());
    EXPECT_EQ(Direct(1).Invitation().peerStatus, std::optional<uint8_t>(0));
    EXPECT_TRUE(Direct(0).Invitation().reinvoke);
    EXPECT_EQ(Direct(0).Invitation().peer, Direct(1).DeviceAddress());
    EXPECT_EQ(Direct(0).Invitation().groupSsid, group.ssid);
    EXPECT_EQ(Direct(0).Invitation().groupOwner, Direct(1).DeviceAddress());
    ASSERT_TRUE(round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; }));
    ASSERT_EQ(Direct(1).StartGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    ASSERT_NO_FATAL_FAILURE(JoinAndExchange(*Direct(1).Group(), group, 0x50, 100));
    EXPECT_EQ(Direct(1).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    // The client's side told WiFiCx of the owner at each join and of its leaving at each leave.
    std::string ownerCalls;
    for (const kshim::host::PeerCall& c : kshim::host::PeerCalls()) {
        if (sim::air::MacAt(c.address.data()) == sim::air::MacAt(groupAddress.data())) {
            ownerCalls += c.add ? "+" : "-";
        }
    }
    EXPECT_EQ(ownerCalls, "+-+-");
    ASSERT_EQ(freeWhileJoined_.size(), 2u);
    EXPECT_EQ(freeWhileJoined_[1], freeWhileJoined_[0]) << "the second join took more of the station table";

    // The air: the owner announced its absences in every beacon and kept them; the client sent
    // nothing to it inside one, and what it had for the owner then went out as the absence ended.
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const twodev::AbsencesOnAir air =
        twodev::ReadAbsences(pcap, ownerAddress, sim::air::MacText(client), {kAbsenceUs, kAbsenceIntervalUs, "", 0});
    EXPECT_GE(air.beacons, 8u);
    EXPECT_GE(air.clientFrames, 1100u);
    EXPECT_EQ(air.clientInside, 0u) << "of " << air.clientFrames << " frames of the client to the owner, at" << air.insideAt;
    EXPECT_GT(air.clientAtAbsenceEnd, 0u) << "no frame waited for the owner";
    EXPECT_GE(air.absencesCovered, 3u);
    EXPECT_EQ(air.ownerInside, 0u);

    // tshark decrypts the group's frames with its passphrase: every protected data frame (a frame it
    // misreads as carrying a Mesh Control field is decrypted here under its handshake's key), nothing
    // malformed; every P2P frame decodes without a warning.
    const std::string keys = " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + std::string(kPassphrase) +
                             ":" + std::string(group.ssid.begin(), group.ssid.end()) + "\"' ";
    // One decrypting pass over the capture (each pass dissects every frame again) reads the protected
    // data frames, the frames malformed or with an expert note of error severity (0x00800000), and the
    // P2P frames (public action frames, frames with a notice of absence), which must carry no note of
    // warning severity (0x00600000) or above.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + keys +
        " -Y \"(wlan.fc.type == 2 && wlan.fc.protected == 1) || _ws.malformed || _ws.expert.severity == error || "
        "wifi_p2p.public_action.subtype || wifi_p2p.noa.index\" -T fields -e frame.number -e wlan.fc.type "
        "-e wlan.fc.protected -e llc.type -e _ws.malformed -e _ws.expert.severity -e wifi_p2p.public_action.subtype "
        "-e wifi_p2p.noa.index -e wlan.mesh.control_field -e wlan.qos.mesh_ctl_present -e wlan.fc.ds");
    size_t protectedFrames = 0;
    size_t decrypted = 0;
    std::vector<std::string> malformed;
    std::vector<std::string> p2p;
    std::vector<std::string> p2pFaults;
    std::vector<size_t> meshGuesses;  // frame numbers
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(11);
        if (f[1] == "2" && (f[2] == "1" || f[2] == "True")) {
            ++protectedFrames;
            decrypted += f[3].empty() ? 0 : 1;
            if (f[3].empty() && twodev::TsharkGuessedMeshControl(f[8], f[9], f[10])) {
                meshGuesses.push_back(std::stoul(f[0]));
            }
        }
        const unsigned long worst = twodev::WorstSeverity(f[5]);
        if (!f[4].empty() || worst >= 0x00800000) {
            malformed.push_back(f[0]);
        }
        if (!f[6].empty()) {
            p2p.push_back(f[6]);
        }
        if ((!f[6].empty() || !f[7].empty()) && (!f[4].empty() || worst >= 0x00600000)) {
            p2pFaults.push_back(f[0]);
        }
    }
    const std::vector<uint8_t> ssid(group.ssid.begin(), group.ssid.end());
    for (const size_t number : meshGuesses) {
        const bool decrypts = twodev::DecryptsUnderItsHandshake(pcap, number, kPassphrase, ssid);
        EXPECT_TRUE(decrypts) << "frame " << number << ", which tshark read with a Mesh Control field";
        decrypted += decrypts ? 1 : 0;
    }
    EXPECT_GE(protectedFrames, 2000u);
    EXPECT_EQ(decrypted, protectedFrames) << "protected data frames tshark could not decrypt";
    EXPECT_TRUE(malformed.empty()) << malformed.size() << " malformed frames, the first " << malformed.front();
    EXPECT_EQ(p2p, (std::vector<std::string>{"0", "1", "2", "3", "4"})) << "the P2P public action frames tshark decoded";
    EXPECT_TRUE(p2pFaults.empty()) << p2pFaults.size() << " P2P frames malformed or with a warning, the first "
                                   << p2pFaults.front();
}

// The device that answered the negotiation becomes the client: the laptop asks with intent 15, the
// phone answers with 0. Once the confirmation has arrived the phone's negotiation is over, so its OS's
// scan for the laptop's group runs and finds it, and the phone joins the group and gets its keys.
TEST_P(P2pGroup, TheDeviceThatAnsweredTheNegotiationJoinsTheAskersGroup)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_NO_FATAL_FAILURE(FindAndNegotiate(15, 0));
    ASSERT_TRUE(Direct(0).Negotiation().weAreOwner);
    ASSERT_FALSE(Direct(1).Negotiation().weAreOwner);
    EXPECT_EQ(Direct(1).Negotiation().groupSsid, Bytes("DIRECT-qz-Laptop"));

    kshim::host::P2pGroupSettings group;
    ASSERT_NO_FATAL_FAILURE(StartNegotiatedGroup(0, &group));
    kshim::host::SoftApService& owner = *Direct(0).Group();

    // The phone's OS scans the group's channel for it, well inside the time its connect may take.
    twodev::Node& phone = nodes_[1];
    ASSERT_EQ(Direct(1).SeekGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return !phone.wifi->ScanRunning(); }, 20000));
    ASSERT_TRUE(NT_SUCCESS(phone.wifi->RefreshBssList()));
    const kshim::host::BssListEntry* found = phone.wifi->FindBss(owner.Address());
    ASSERT_NE(found, nullptr) << "the phone's OS did not find the group\n" << twodev::StepsText(Direct(1).Steps());
    EXPECT_EQ(found->Ssid(), group.ssid);
    EXPECT_EQ(found->channel, 6u);

    const MacAddress client = Direct(1).ClientAddress();
    ASSERT_EQ(Direct(1).JoinFound(group), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->TaskRunning() == 0; }, 30000))
        << twodev::StepsText(phone.wifi->Steps());
    ASSERT_EQ(phone.wifi->Connection().state, kshim::host::ConnectionState::Connected)
        << twodev::StepsText(phone.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
        << twodev::StepsText(phone.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ExchangeWithAccessPoint(owner, phone, client, 0x60, 100);

    // A display session on the client: the phone's OS asks for low latency (connection-quality hint 2),
    // which switches the firmware's Miracast mode on; leaving the group ends the session and switches it
    // off again.
    const auto miraTexts = [&] {
        std::vector<std::string> texts = phone.fw->Ram().ChipConfigTexts();
        const std::vector<std::string>& unified = phone.fw->Ram().Unified().Record().chipConfigTexts;
        texts.insert(texts.end(), unified.begin(), unified.end());
        std::vector<std::string> out;
        for (const std::string& t : texts) {
            if (t.rfind("mira ", 0) == 0) {
                out.push_back(t);
            }
        }
        return out;
    };
    const size_t miraBefore = miraTexts().size();
    ASSERT_EQ(phone.wifi->SetConnectionQuality(2, Direct(1).ClientPort()), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Settle());

    ASSERT_EQ(Direct(1).LeaveGroup(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = owner.Find(client);
        return s != nullptr && s->left.has_value();
    })) << twodev::StepsText(owner.Steps());
    const std::vector<std::string> mira = miraTexts();
    EXPECT_EQ(std::vector<std::string>(mira.begin() + static_cast<long>(std::min(miraBefore, mira.size())), mira.end()),
              (std::vector<std::string>{"mira 1", "mira 0"}))
        << "the display session's Miracast mode, on with the hint and off as the client leaves";
    EXPECT_EQ(Direct(0).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
}

// tshark's reading of a group's capture: message 1 and 2 of the owner's 4-way handshake with its
// client, then two of the owner's QoS data frames under the pairwise key, with packet numbers 1 and 2.
// The second one's ciphertext has AA AA at bytes 10-11, so that tshark takes its cipher header (mesh
// flags 2: two more addresses) and those bytes for a Mesh Control field and an LLC header, and leaves it
// encrypted; the first one tshark decrypts. Both decrypt under the handshake's key as the test reads
// such a frame.
TEST(GroupCapture, AFrameTsharkReadsWithAMeshControlFieldDecryptsUnderItsHandshake)
{
    namespace wpa = kshim::host::wpa;
    namespace rsn = sim::air::rsn;
    const wpa::MacAddress owner{0x02, 0x0d, 0x00, 0x00, 0x30, 0x32};
    const wpa::MacAddress client{0x02, 0x0d, 0x00, 0x00, 0x30, 0x31};
    const std::vector<uint8_t> ssid = Bytes("DIRECT-qz-Phone");
    const wpa::Bytes anonce(32, 0x11);
    const wpa::Bytes snonce(32, 0x22);
    const std::optional<wpa::Bytes> pmk = wpa::PassphraseToPmk(kPassphrase, ssid);
    ASSERT_TRUE(pmk);
    const std::optional<wpa::Ptk> ptk = wpa::DerivePtk(wpa::Akm::Psk, *pmk, owner, client, anonce, snonce);
    ASSERT_TRUE(ptk);
    // A data frame of `flags` (1 To-DS, 2 From-DS) from `from` to `to`, QoS when `qos`, with this body.
    const auto dataFrame = [&](uint8_t flags, const wpa::MacAddress& to, const wpa::MacAddress& from, bool qos,
                               const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f(qos ? 26 : 24, 0);
        f[0] = qos ? 0x88 : 0x08;
        f[1] = flags;
        std::copy(to.begin(), to.end(), f.begin() + 4);
        std::copy(from.begin(), from.end(), f.begin() + 10);
        std::copy(owner.begin(), owner.end(), f.begin() + 16);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    const auto eapol = [&](uint16_t keyInfo, const wpa::Bytes& nonce) {
        wpa::EapolKey k;
        k.keyInfo = keyInfo;
        k.keyLength = keyInfo & wpa::kKeyInfoAck ? 16 : 0;
        k.replayCounter = 1;
        std::copy(nonce.begin(), nonce.end(), k.nonce.begin());
        if (keyInfo & wpa::kKeyInfoMic) {
            // Message 2 carries the client's RSN element: CCMP-128 group and pairwise ciphers, PSK.
            k.keyData = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                         0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
        }
        wpa::Bytes e = wpa::BuildEapolKey(k);
        if (keyInfo & wpa::kKeyInfoMic) {
            EXPECT_TRUE(wpa::SetEapolKeyMic(wpa::MicAlgorithm::HmacSha1_128, ptk->kck, &e));
        }
        std::vector<uint8_t> body = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
        body.insert(body.end(), e.begin(), e.end());
        return body;
    };
    const uint16_t pairwise = 2 | wpa::kKeyInfoPairwise;
    std::vector<uint8_t> payload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
    payload.resize(64, 0x5A);
    const std::vector<uint8_t> first = dataFrame(0x02, client, owner, true, payload);
    std::optional<std::vector<uint8_t>> second = rsn::Protect(rsn::Cipher::Ccmp128, ptk->tk, 0, 2, first);
    ASSERT_TRUE(second);
    // The ciphertext is the body under a key stream: the body's bytes 10-11 chosen so that it reads AA AA.
    payload[10] = static_cast<uint8_t>(payload[10] ^ (*second)[26 + 8 + 10] ^ 0xAA);
    payload[11] = static_cast<uint8_t>(payload[11] ^ (*second)[26 + 8 + 11] ^ 0xAA);
    second = rsn::Protect(rsn::Cipher::Ccmp128, ptk->tk, 0, 2, dataFrame(0x02, client, owner, true, payload));
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)[26 + 8 + 10], 0xAA);
    ASSERT_EQ((*second)[26 + 8 + 11], 0xAA);
    const std::optional<std::vector<uint8_t>> sealedFirst = rsn::Protect(rsn::Cipher::Ccmp128, ptk->tk, 0, 1, first);
    ASSERT_TRUE(sealedFirst);

    const std::string pcap = ::testing::TempDir() + "group-capture.pcap";
    {
        sim::air::PcapWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(pcap, &error)) << error;
        const sim::air::Channel six{sim::air::Band::B2G4, 6};
        writer.Captured(dataFrame(0x02, client, owner, false, eapol(pairwise | wpa::kKeyInfoAck, anonce)), six, 1, std::nullopt);
        writer.Captured(dataFrame(0x01, owner, client, false, eapol(pairwise | wpa::kKeyInfoMic, snonce)), six, 2, std::nullopt);
        writer.Captured(*sealedFirst, six, 3, std::nullopt);
        writer.Captured(*second, six, 4, std::nullopt);
        writer.Close();
    }
    EXPECT_TRUE(twodev::DecryptsUnderItsHandshake(pcap, 3, kPassphrase, ssid));
    EXPECT_TRUE(twodev::DecryptsUnderItsHandshake(pcap, 4, kPassphrase, ssid));
    EXPECT_FALSE(twodev::DecryptsUnderItsHandshake(pcap, 4, "another secret", ssid));
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + std::string(kPassphrase) +
        ":DIRECT-qz-Phone\"' -Y \"wlan.fc.protected == 1\" -T fields -e frame.number -e llc.type -e wlan.mesh.control_field"
        " -e wlan.qos.mesh_ctl_present -e wlan.fc.ds");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> f3 = qzl_test::TsharkFields(lines[0]);
    std::vector<std::string> f4 = qzl_test::TsharkFields(lines[1]);
    f3.resize(5);
    f4.resize(5);
    EXPECT_EQ(f3[1], "0x88b5") << "tshark decrypts the first frame";
    EXPECT_FALSE(twodev::TsharkGuessedMeshControl(f3[2], f3[3], f3[4]));
    EXPECT_EQ(f4[1], "") << "tshark leaves the second frame encrypted";
    EXPECT_TRUE(twodev::TsharkGuessedMeshControl(f4[2], f4[3], f4[4]));
}

// A radio that only sends: frames a test puts on the air in a peer's name.
class AirSender : public sim::air::Party {
public:
    bool Hears(sim::air::Channel, int64_t) const override { return false; }
    void Receive(const sim::air::Bytes&, const sim::air::Reception&) override {}
};

void PutLe32(std::vector<uint8_t>* f, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        f->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A client's P2P presence request to its group owner (category 127, subtype 1) with one Notice of
// Absence descriptor.
std::vector<uint8_t> PresenceRequest(const MacAddress& owner, const MacAddress& client, uint8_t token, uint8_t count,
                                     uint32_t durationUs, uint32_t intervalUs, uint32_t startUs)
{
    std::vector<uint8_t> f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), owner.begin(), owner.end());
    f.insert(f.end(), client.begin(), client.end());
    f.insert(f.end(), owner.begin(), owner.end());
    f.insert(f.end(), {0x10, 0x00, 127, 0x50, 0x6F, 0x9A, 0x09, 1, token});
    f.insert(f.end(), {0xDD, 22, 0x50, 0x6F, 0x9A, 0x09, 12, 15, 0, token, 0, count});
    PutLe32(&f, durationUs);
    PutLe32(&f, intervalUs);
    PutLe32(&f, startUs);
    return f;
}

// The group owner's own absences: the owner accepts its client's presence request (one descriptor of
// count 2: absences of 30 ms every 102.4 ms from the next whole interval) and keeps that schedule
// itself, with the software absence timers on ("WifiDirectControl" bit 31). On the air: the presence
// response with status 0; the owner's beacons announce the schedule under the request's token while
// it runs and none once its two absences are over. Two more requests, with a descriptor count of 3,
// are refused (status 4): the one 175 ms after the first, while the owner is present between its
// absences, at once; the one 215 ms after it, inside the second absence (two whole intervals after the
// answer), waits for the owner's return and leaves as that absence ends.
TEST_P(P2pGroup, TheOwnerKeepsTheAbsencesOfAnAcceptedPresenceRequestAndAnnouncesThem)
{
    std::string pcap;
    ASSERT_NO_FATAL_FAILURE(JoinGroupWithOwnAbsences("p2p-presence-", &pcap));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    const MacAddress client = Direct(0).ClientAddress();

    constexpr uint8_t kToken = 0x21;
    constexpr uint8_t kPresentToken = 0x23;
    constexpr uint8_t kAbsentToken = 0x25;
    constexpr int64_t kDurationUs = 30000;
    constexpr int64_t kIntervalUs = 102400;
    const sim::air::Channel six{sim::air::Band::B2G4, 6};
    AirSender sender;
    world_->Air().Join(&sender);
    const int64_t first = kshim::host::ClockNow();
    world_->Air().Transmit(&sender, six, first, PresenceRequest(owner.Address(), client, kToken, 2, kDurationUs, kIntervalUs, 0));
    int64_t askedBetween = 0;  // the clock (100 ns) at the request between the absences
    for (const auto& [token, at] : {std::pair<uint8_t, int64_t>{kPresentToken, 175}, {kAbsentToken, 215}}) {
        (void)round_.WaitUntil([&] { return kshim::host::ClockNow() >= first + at * 10000; });
        askedBetween = token == kPresentToken ? kshim::host::ClockNow() : askedBetween;
        world_->Air().Transmit(&sender, six, kshim::host::ClockNow(),
                               PresenceRequest(owner.Address(), client, token, 3, kDurationUs, kIntervalUs, 0));
    }
    (void)round_.WaitUntil([&] { return kshim::host::ClockNow() >= first + 900 * 10000; });
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    world_->Air().Leave(&sender);
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string ownerText = sim::air::MacText(owner.Address());
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + ownerText + "\" -T fields -E occurrence=f -e frame.time_epoch"
        " -e wlan.fc.type_subtype -e wlan.ra -e wifi_p2p.action.subtype -e wifi_p2p.action.dialog_token"
        " -e wifi_p2p.status -e wifi_p2p.noa.index -e wifi_p2p.noa.count_type -e wifi_p2p.noa.duration"
        " -e wifi_p2p.noa.interval -e wifi_p2p.noa.start_time");
    const std::string clientText = sim::air::MacText(client);
    std::map<long, std::pair<int64_t, std::string>> answers;  // token: time (us), status
    std::vector<std::pair<int64_t, std::string>> beacons;     // time, the notice's fields ("" none)
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(11);
        const int64_t t = twodev::Micros(f[0]);
        const long kind = std::strtol(f[1].c_str(), nullptr, 0);
        if (kind == 0x0d && f[3] == "2" && f[2] == clientText) {
            answers.emplace(std::strtol(f[4].c_str(), nullptr, 0), std::make_pair(t, f[5]));
        } else if (kind == 0x08) {
            beacons.emplace_back(t, f[6].empty() ? "" : f[6] + " " + f[7] + " " + f[8] + " " + f[9] + " " + f[10]);
        }
    }
    ASSERT_EQ(answers.count(kToken), 1u) << "no presence response of the owner to the first request";
    ASSERT_EQ(answers.count(kPresentToken), 1u) << "no presence response of the owner to the second request";
    ASSERT_EQ(answers.count(kAbsentToken), 1u) << "no presence response of the owner to the third request";
    const int64_t answered = answers[kToken].first;
    EXPECT_EQ(answers[kToken].second, "0");
    EXPECT_EQ(answers[kPresentToken].second, "4");
    EXPECT_EQ(answers[kAbsentToken].second, "4");
    // Between the absences the refusal leaves at once; inside the second absence (two intervals after
    // the first answer, 30 ms long; the timers count in milliseconds) it waits for its end.
    EXPECT_LT(answers[kPresentToken].first - answered, (askedBetween - first) / 10 + 5000) << "the answer between the absences";
    EXPECT_NEAR(answers[kAbsentToken].first - answered, 2 * kIntervalUs + kDurationUs, 4000);
    // The beacons: no notice before the first answer; the schedule while it runs (the notice's index is
    // the request's token); none once it is over.
    const std::string notice = std::to_string(kToken) + " 2 " + std::to_string(kDurationUs) + " " +
                               std::to_string(kIntervalUs) + " 0";
    size_t announcing = 0;
    size_t after = 0;
    for (const auto& [t, text] : beacons) {
        if (t < answered) {
            EXPECT_EQ(text, "") << "a beacon before the answer, at " << t;
        } else if (t > answered + 10000 && t < answered + 2 * kIntervalUs + kDurationUs - 10000) {
            EXPECT_EQ(text, notice) << "a beacon while the schedule runs, " << t - answered << " us after the answer";
            announcing += text == notice ? 1 : 0;
        } else if (t > answered + 2 * kIntervalUs + kDurationUs + 110000) {
            EXPECT_EQ(text, "") << "a beacon after the schedule, " << t - answered << " us after the answer";
            ++after;
        }
    }
    EXPECT_GE(announcing, 2u);
    EXPECT_GE(after, 3u);
}

// The group owner keeps its own absences for its data frames too: after it accepted its client's
// presence request (absences of 30 ms every 102.4 ms from the next whole interval, twice) its OS sends
// the client a frame every 2 ms of the clock for 350 ms. On the air no data frame of the owner to the
// client lies inside either absence (the first whole interval after the owner's answer, and the next;
// 8 ms kept off each end for the timers' millisecond steps); the frames the OS gave meanwhile wait in
// the owner's transmit queue and go as each absence ends; every frame reaches the client's OS, once.
TEST_P(P2pGroup, TheOwnerHoldsItsDataFramesDuringItsOwnAbsencesAndSendsThemAfter)
{
    std::string pcap;
    ASSERT_NO_FATAL_FAILURE(JoinGroupWithOwnAbsences("p2p-absence-hold-", &pcap));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    twodev::Node& laptop = nodes_[0];
    const MacAddress client = Direct(0).ClientAddress();
    const MacAddress groupAddress = owner.Address();

    constexpr uint8_t kToken = 0x31;
    constexpr int64_t kDurationUs = 30000;
    constexpr int64_t kIntervalUs = 102400;
    const sim::air::Channel six{sim::air::Band::B2G4, 6};
    AirSender sender;
    world_->Air().Join(&sender);
    world_->Air().Transmit(&sender, six, kshim::host::ClockNow(),
                           PresenceRequest(groupAddress, client, kToken, 2, kDurationUs, kIntervalUs, 0));
    constexpr uint32_t kFrames = 175;
    const auto down = sim::air::NumberedFrames(0x02, client, groupAddress, groupAddress, 0x71, kFrames);
    sim::air::TrafficTally atClient(kFrames);
    size_t posted = 0;
    int64_t next = kshim::host::ClockNow();
    for (uint32_t i = 0; i < kFrames; ++i) {
        posted += owner.SendData(client, {down[i]});
        next += 2 * 10000;
        (void)round_.WaitUntil([&] {
            atClient.Take(laptop.wifi->TakeReceivedData(), 0x71);
            return kshim::host::ClockNow() >= next;
        });
    }
    EXPECT_EQ(posted, kFrames) << "frames the owner's OS could not post";
    (void)round_.WaitUntil(
        [&] {
            atClient.Take(laptop.wifi->TakeReceivedData(), 0x71);
            return atClient.distinct == kFrames;
        },
        20000, kshim::host::ClockNow() + 1000 * 10000);
    EXPECT_EQ(atClient.distinct, kFrames) << "frames of the owner that never reached the client";
    EXPECT_EQ(atClient.duplicates, 0u);
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    world_->Air().Leave(&sender);
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string ownerText = sim::air::MacText(groupAddress);
    const std::string clientText = sim::air::MacText(client);
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + ownerText + "\" -T fields -E occurrence=f -e frame.time_epoch"
        " -e wlan.fc.type -e wlan.fc.type_subtype -e wlan.ra -e wifi_p2p.action.subtype"
        " -e wifi_p2p.action.dialog_token -e wifi_p2p.status");
    int64_t answered = 0;
    std::vector<int64_t> data;  // times (us) of the owner's data frames to the client
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(7);
        const int64_t t = twodev::Micros(f[0]);
        if (std::strtol(f[2].c_str(), nullptr, 0) == 0x0d && f[4] == "2" && f[3] == clientText &&
            std::strtol(f[5].c_str(), nullptr, 0) == kToken) {
            EXPECT_EQ(f[6], "0") << "the presence response's status";
            answered = t;
        } else if (f[1] == "2" && f[3] == clientText) {
            data.push_back(t);
        }
    }
    ASSERT_NE(answered, 0) << "no presence response of the owner";
    size_t inside = 0;
    size_t between = 0;
    size_t after = 0;
    std::string times;
    for (const int64_t t : data) {
        for (int64_t k = 1; k <= 2; ++k) {
            const int64_t start = answered + k * kIntervalUs;
            if (t > start + 8000 && t < start + kDurationUs - 8000) {
                ++inside;
                times += " " + std::to_string(t - answered);
            }
        }
        between += t > answered + kIntervalUs + kDurationUs + 6000 && t < answered + 2 * kIntervalUs - 6000 ? 1 : 0;
        after += t > answered + 2 * kIntervalUs + kDurationUs + 6000 ? 1 : 0;
    }
    EXPECT_EQ(inside, 0u) << "data frames of the owner inside its absences, us after its answer:" << times;
    EXPECT_GT(between, 0u) << "no data frame of the owner between its absences";
    EXPECT_GT(after, 0u) << "no data frame of the owner after its absences";
}

// The client follows the absences its owner announces: after the owner accepted a presence request
// (absences of 30 ms every 102.4 ms, twice, start time 0: from the next whole interval), the client
// port the OS made reads the notice of absence in the first beacon of the owner that carries it and
// holds its own transmit during each absence of that schedule, counted from that beacon, until a
// beacon without the notice ends it. Its OS sends the owner a frame every 2 ms of the clock for 350 ms:
// on the air no data frame of the client lies inside an absence it kept (8 ms off each end for the
// timers' millisecond steps), some go after them, and every frame reaches the owner's OS, once.
TEST_P(P2pGroup, TheClientHoldsItsDataFramesDuringTheAbsencesItsOwnerAnnounces)
{
    std::string pcap;
    ASSERT_NO_FATAL_FAILURE(JoinGroupWithOwnAbsences("p2p-client-absence-", &pcap));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    twodev::Node& laptop = nodes_[0];
    const MacAddress client = Direct(0).ClientAddress();
    const MacAddress groupAddress = owner.Address();

    constexpr uint8_t kToken = 0x41;
    constexpr int64_t kDurationUs = 30000;
    constexpr int64_t kIntervalUs = 102400;
    const sim::air::Channel six{sim::air::Band::B2G4, 6};
    AirSender sender;
    world_->Air().Join(&sender);
    world_->Air().Transmit(&sender, six, kshim::host::ClockNow(),
                           PresenceRequest(groupAddress, client, kToken, 2, kDurationUs, kIntervalUs, 0));
    constexpr uint32_t kFrames = 175;
    const auto up = sim::air::NumberedFrames(0x01, groupAddress, client, groupAddress, 0x73, kFrames);
    sim::air::TrafficTally atOwner(kFrames);
    size_t posted = 0;
    int64_t next = kshim::host::ClockNow();
    for (uint32_t i = 0; i < kFrames; ++i) {
        posted += laptop.wifi->SendData({up[i]});
        next += 2 * 10000;
        (void)round_.WaitUntil([&] {
            atOwner.Take(owner.TakeReceivedData(), 0x73);
            return kshim::host::ClockNow() >= next;
        });
    }
    EXPECT_EQ(posted, kFrames) << "frames the client's OS could not post";
    (void)round_.WaitUntil(
        [&] {
            atOwner.Take(owner.TakeReceivedData(), 0x73);
            return atOwner.distinct == kFrames;
        },
        20000, kshim::host::ClockNow() + 1000 * 10000);
    EXPECT_EQ(atOwner.distinct, kFrames) << "frames of the client that never reached the owner";
    EXPECT_EQ(atOwner.duplicates, 0u);
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    world_->Air().Leave(&sender);
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string ownerText = sim::air::MacText(groupAddress);
    const std::string clientText = sim::air::MacText(client);
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + ownerText + " || wlan.ta == " + clientText +
        "\" -T fields -E occurrence=f -e frame.time_epoch -e wlan.fc.type -e wlan.fc.type_subtype -e wlan.ta"
        " -e wlan.ra -e wifi_p2p.noa.index");
    int64_t announced = 0;      // the first beacon of the owner with the schedule (us)
    int64_t ended = 0;          // the first beacon of the owner without it after that
    std::vector<int64_t> data;  // times (us) of the client's data frames to the owner
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(6);
        const int64_t t = twodev::Micros(f[0]);
        const bool beacon = f[3] == ownerText && std::strtol(f[2].c_str(), nullptr, 0) == 0x08;
        if (announced == 0 && beacon && std::strtol(f[5].c_str(), nullptr, 0) == kToken) {
            announced = t;
        } else if (announced != 0 && ended == 0 && beacon && f[5].empty()) {
            ended = t;  // the owner's schedule is over: its beacon without the notice ends the client's
        } else if (f[1] == "2" && f[3] == clientText && f[4] == ownerText) {
            data.push_back(t);
        }
    }
    ASSERT_NE(announced, 0) << "no beacon of the owner announced the schedule";
    ASSERT_NE(ended, 0) << "the owner never stopped announcing the schedule";
    size_t inside = 0;
    size_t kept = 0;  // absences of the client's schedule that end before the owner stops announcing it
    size_t after = 0;
    std::string times;
    for (int64_t k = 1; k <= 2; ++k) {
        kept += announced + k * kIntervalUs + kDurationUs < ended ? 1 : 0;
    }
    for (const int64_t t : data) {
        for (int64_t k = 1; k <= static_cast<int64_t>(kept); ++k) {
            const int64_t start = announced + k * kIntervalUs;
            if (t > start + 8000 && t < start + kDurationUs - 8000) {
                ++inside;
                times += " " + std::to_string(t - announced);
            }
        }
        after += t > announced + static_cast<int64_t>(kept) * kIntervalUs + kDurationUs + 6000 ? 1 : 0;
    }
    EXPECT_GE(kept, 1u) << "the owner stopped announcing before the first absence";
    EXPECT_EQ(inside, 0u) << "data frames of the client inside its owner's absences, us after the beacon:" << times;
    EXPECT_GT(after, 0u) << "no data frame of the client after the absences";
}

// The owner's chip is away 30 ms of every 102.4 ms and announces it in its beacons. Its client's OS
// seeks the group and joins it at each phase of that cycle (the seek, then the join, each started at
// the same point of the cycle, from 0 to 96 ms in steps of 8 ms, one row a phase): every row finds
// the group, joins it with its keys and leaves it.
TEST_P(P2pGroup, AClientFindsAndJoinsAnOwnerThatIsAwayOnAScheduleAtEveryPhaseOfIt)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOwnerAbsence));
    ASSERT_NO_FATAL_FAILURE(FindAndNegotiate(3, 12));
    ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
    kshim::host::P2pGroupSettings group;
    ASSERT_NO_FATAL_FAILURE(StartNegotiatedGroup(1, &group));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    twodev::Node& laptop = nodes_[0];
    const int64_t base = kshim::host::ClockNow();
    const int64_t cycle = kAbsenceIntervalUs * 10;  // clock units of 100 ns
    // The next time at `phase` (100 ns units) of the cycle counted from `base`.
    const auto atPhase = [&](int64_t phase) {
        const int64_t now = kshim::host::ClockNow();
        const int64_t cycles = (now - base - phase + cycle - 1) / cycle;
        const int64_t at = base + std::max<int64_t>(cycles, 0) * cycle + phase;
        (void)round_.WaitUntil([&] { return kshim::host::ClockNow() >= at; });
    };
    for (int64_t phaseMs = 0; phaseMs < 102; phaseMs += 8) {
        SCOPED_TRACE("phase " + std::to_string(phaseMs) + " ms");
        // The OS forgets what it had seen: each row's seek has to find the group itself.
        ASSERT_EQ(laptop.wifi->FlushBssList(), STATUS_SUCCESS);
        atPhase(phaseMs * 10000);
        ASSERT_EQ(Direct(0).SeekGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return !laptop.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList()));
        ASSERT_NE(laptop.wifi->FindBss(owner.Address()), nullptr) << "the client's OS did not find the group";
        const MacAddress client = Direct(0).ClientAddress();
        atPhase(phaseMs * 10000);
        ASSERT_EQ(Direct(0).JoinFound(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }, 30000))
            << twodev::StepsText(laptop.wifi->Steps());
        ASSERT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected)
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_EQ(Direct(0).LeaveGroup(), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }));
        ASSERT_TRUE(round_.WaitUntil([&] {
            const kshim::host::SoftApStation* s = owner.Find(client);
            return s != nullptr && s->left.has_value();
        })) << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return owner.KeyedStations() == 0; }, 5000));
    }
    EXPECT_EQ(Direct(1).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
}

// The phone's chip is to be away 60 ms of every 102.4 ms from 51.2 ms after its first beacon: so
// placed, each absence would cover the next beacon time. The owner is present at each of its beacon
// times: it keeps (and announces) each absence ending at the beacon time at the latest, and sends a
// beacon every interval. Its client, which gives a group up after twenty intervals without one, stays
// in the group for 3 s, and the frames of both arrive.
TEST_P(P2pGroup, AnOwnerWhoseAbsenceWouldCoverItsBeaconTimeIsPresentAtEachOne)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth("[device.absence]\nduration_us = 60000\ninterval_us = 102400\noffset_us = 51200\n"));
    const std::string pcap = ::testing::TempDir() + "p2p-absence-at-tbtt-" + std::to_string(GetParam().first) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(FindAndNegotiate(3, 12));
    ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
    kshim::host::P2pGroupSettings group;
    ASSERT_NO_FATAL_FAILURE(StartNegotiatedGroup(1, &group));
    kshim::host::SoftApService& owner = *Direct(1).Group();
    ASSERT_NO_FATAL_FAILURE(Join(owner, group));
    (void)round_.WaitUntil([] { return false; }, 600000, kshim::host::ClockNow() + 3000 * 10000);
    twodev::Node& laptop = nodes_[0];
    ASSERT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected) << "the client gave the group up";
    ExchangeWithAccessPoint(owner, laptop, Direct(0).ClientAddress(), 0x60, 200);
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // Every beacon of the owner: its time stamp lies outside the absences it announces, each of which
    // is 60 ms of every 102.4 ms; between two of them, one beacon interval.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.fc.type_subtype == 8 && wlan.ta == " + sim::air::MacText(owner.Address()) +
        " && wifi_p2p.noa.duration\" -T fields -e wlan.fixed.timestamp -e wifi_p2p.noa.start_time -e wifi_p2p.noa.duration "
        "-e wifi_p2p.noa.interval");
    size_t beacons = 0;
    int64_t last = -1;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 4u) << line;
        const int64_t tsf = std::stoll(f[0]);
        const int64_t start = std::stoll(f[1]);
        EXPECT_EQ(std::stoll(f[2]), 60000) << line;
        EXPECT_EQ(std::stoll(f[3]), 102400) << line;
        const int64_t intoInterval = (((tsf & 0xFFFFFFFF) - start) % 102400 + 102400) % 102400;
        EXPECT_GE(intoInterval, 60000) << "a beacon inside an announced absence: " << line;
        if (last >= 0) {
            EXPECT_EQ(tsf - last, 102400) << "a beacon time without a beacon: " << line;
        }
        last = tsf;
        ++beacons;
    }
    EXPECT_GE(beacons, 30u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, P2pGroup, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace p2pgroup
