// Data frames both ways through the driver on a simulated 0x3502 and 0x3602 after a link-up: the
// frames that reach the air and the OS, block-ack reordering against a model of the standard's
// receive reordering, block-ack agreements both ways, and transmission under a full ring, a held
// firmware and a surprise removal.
#include <algorithm>
#include <array>
#include <map>
#include <random>

#include "datapath/traffic_support.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/registry.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/p2p/p2p.h"
#include "hal/common/hal_desc.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/wificxtx.h"
#include "support/chip_name.h"

namespace {

using namespace traffic;
using Stream = std::vector<std::pair<std::vector<uint8_t>, sim::chip::RxdFields>>;

// IEEE 802.11 receive reordering of one agreement (the recipient's buffer, WinStartB and WinSizeB),
// written from the standard: a frame inside the window is buffered and the buffer is released from
// WinStartB while it is contiguous; a frame ahead of the window moves it (releasing what falls
// behind, in order); a frame behind it is a duplicate; a Block Ack Request moves WinStartB to its
// starting sequence number; an age-out releases everything held.
class ReorderModel {
public:
    ReorderModel(uint16_t start, uint16_t size) : winStart_(start), winSize_(size) {}

    void Frame(uint16_t sn, uint32_t tag)
    {
        const uint16_t ahead = Dist(winStart_, sn);
        if (ahead >= 2048) {
            return;  // behind the window: an old frame
        }
        if (ahead >= winSize_) {
            const uint16_t newStart = static_cast<uint16_t>((sn - winSize_ + 1) & 0xFFF);
            ReleaseBefore(newStart);
            winStart_ = newStart;
        }
        if (held_.count(sn) == 0) {
            held_[sn] = tag;
        }
        ReleaseContiguous();
    }
    void Bar(uint16_t ssn)
    {
        if (Dist(winStart_, ssn) < 2048) {
            ReleaseBefore(ssn);
            winStart_ = ssn;
            ReleaseContiguous();
        }
    }
    void Ageout()
    {
        while (!held_.empty()) {
            auto first = Oldest();
            out_.push_back(first->second);
            winStart_ = static_cast<uint16_t>((first->first + 1) & 0xFFF);
            held_.erase(first);
        }
    }
    std::vector<uint32_t> Take()
    {
        std::vector<uint32_t> v;
        v.swap(out_);
        return v;
    }

private:
    static uint16_t Dist(uint16_t from, uint16_t to) { return static_cast<uint16_t>((to - from) & 0xFFF); }
    std::map<uint16_t, uint32_t>::iterator Oldest()
    {
        return std::min_element(held_.begin(), held_.end(), [&](const auto& a, const auto& b) {
            return Dist(winStart_, a.first) < Dist(winStart_, b.first);
        });
    }
    void ReleaseBefore(uint16_t limit)
    {
        while (!held_.empty()) {
            auto first = Oldest();
            if (Dist(winStart_, first->first) >= Dist(winStart_, limit)) {
                break;
            }
            out_.push_back(first->second);
            held_.erase(first);
        }
    }
    void ReleaseContiguous()
    {
        for (auto it = held_.find(winStart_); it != held_.end(); it = held_.find(winStart_)) {
            out_.push_back(it->second);
            held_.erase(it);
            winStart_ = static_cast<uint16_t>((winStart_ + 1) & 0xFFF);
        }
    }

    uint16_t winStart_;
    uint16_t winSize_;
    std::map<uint16_t, uint32_t> held_;
    std::vector<uint32_t> out_;
};

std::vector<uint8_t> Bar(const uint8_t own[6], uint8_t tid, uint16_t ssn)
{
    std::vector<uint8_t> f(20, 0);
    f[0] = 0x84;
    std::memcpy(&f[4], own, 6);
    std::memcpy(&f[10], kAp, 6);
    f[16] = 0x04;  // compressed bitmap
    f[17] = static_cast<uint8_t>(tid << 4);
    f[18] = static_cast<uint8_t>((ssn & 0x0F) << 4);
    f[19] = static_cast<uint8_t>(ssn >> 4);
    return f;
}

class Traffic : public TrafficTest {
protected:
    // Opens the queues, posts 40 frames of 200 bytes and puts them on the ring while the firmware holds
    // its transmit reports: all 40 wait for their transmit done and none has come back to the OS.
    // `freeBefore` is the pool's free count before they were taken.
    void FortyFramesWaitingForTheirTransmitDone(std::vector<host::TxFrame>* frames, ULONG* freeBefore)
    {
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
        *freeBefore = TxDmaqGetFreeCount(Adapter(), 0);
        ASSERT_NO_FATAL_FAILURE(OnTheRingsReportsHeld(40, frames));
        EXPECT_TRUE(host::NetTxQueueTakeReturned(tx_).empty());
        ASSERT_EQ(TxDoneWaitqGetCount(Adapter()), 40u) << "the frames wait for their transmit done";
    }

    // `count` frames of 200 bytes (numbered from 0, also added to `frames`) posted to the open transmit
    // queue, advanced and served onto the rings while the firmware holds its transmit reports.
    void OnTheRingsReportsHeld(uint32_t count, std::vector<host::TxFrame>* frames = nullptr)
    {
        firmware_->Data().HoldReports(true);
        std::vector<host::TxFrame> posted;
        for (uint32_t i = 0; i < count; ++i) {
            posted.push_back(Frame(i, 200));
        }
        ASSERT_EQ(host::NetTxQueuePost(tx_, posted), count);
        host::NetQueueAdvance(tx_);
        Pump();
        if (frames != nullptr) {
            frames->insert(frames->end(), posted.begin(), posted.end());
        }
    }

    // Opens a receive agreement of the access point for the TID (the firmware's ADDBA event).
    void OpenAgreement(uint8_t tid, uint16_t startSequence, uint16_t window)
    {
        firmware_->Data().ReportRxAddba(entry_->StaRecIdx, tid, startSequence, window, 0);
        Pump();
        ASSERT_NE(entry_->BaRecipientSlot[tid], 0) << "no agreement opened";
    }

    // The writes of a data ring's CPU index register (the doorbell) the chip has seen.
    std::vector<uint64_t> Doorbells(sim::chip::TxRole role) const
    {
        const uint32_t reg = 0x7C024300 + 0x10 * chip_->rings().TxRing(role) + 8;
        std::vector<uint64_t> v;
        for (const sim::chip::Access& a : chip_->AccessesTo(reg)) {
            if (a.write) {
                v.push_back(a.value);
            }
        }
        return v;
    }
    // 100 frames on the rings, their reports held; `end` ends the device (on the automatic clock, with
    // its interrupt on) and every OS packet comes back.
    void ExpectEveryPacketBackAfter(const std::function<void()>& end)
    {
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
        ASSERT_NO_FATAL_FAILURE(OnTheRingsReportsHeld(100));
        EXPECT_TRUE(host::NetTxQueueTakeReturned(tx_).empty());
        EXPECT_EQ(kshim::wdf::InterruptsEnable(device_->Handle()), STATUS_SUCCESS);
        interruptsOff_ = false;
        host::ClockSetAuto(1);
        end();
        EXPECT_EQ(host::NetTxQueueTakeReturned(tx_).size(), 100u);
    }
    // Sends the rows' frames, each row in one advance, and counts the doorbells of each; the link's
    // peer has the transmit mode `phyTypes`.
    void ExpectDoorbells(UCHAR phyTypes, std::initializer_list<struct DoorbellRow> rows);
    // One frame to the access point: the join left `band` on the port, and on 3602 the frame's band
    // field on the air is `field`.
    void ExpectTheJoinsBand(UCHAR band, ULONG field);
    // Every descriptor the driver placed on the ring has been announced to the chip.
    void ExpectNothingDeferred(sim::chip::TxRole role, const char* what)
    {
        const std::vector<uint64_t> writes = Doorbells(role);
        ASSERT_FALSE(writes.empty()) << what;
        const ULONG ring = role == sim::chip::TxRole::Data0 ? 0 : 1;
        EXPECT_EQ(writes.back(), Adapter()->HifContext->TxRing[ring].CpuIndex) << what;
    }
};

// The port's doorbell threshold is its transmit quota, derived from the port's width when the port
// is initialised (and again at every change of the width). A station frame is kicked, the data
// ring's CPU index written for it, unless the peer's transmit mode (the PHY types the join and the
// association response record in the peer's entry: 0x01 CCK, 0x02 ERP, 0x08 OFDM, 0x10 HT, 0x20 VHT,
// 0x40 HE, 0x80 EHT) has one of bits 4 to 7 set; such frames are announced once per advance, for its
// last packet, and in a long advance also each time half the quota waits behind the index. The peer
// is the access point the station linked to: an HT one on 2.4 GHz here, a legacy one on 2.4 and on
// 5 GHz and a VHT one below.
// A row may put one frame of 300 bytes that asks for its own doorbell (an EAPOL frame, an ICMP echo
// request, a DHCP request to the broadcast address) at packet `urgentAt`.
enum class Urgent { None, Eapol, IcmpEcho, GroupDhcp };
struct DoorbellRow {
    uint32_t packets;
    size_t doorbells;
    Urgent urgent = Urgent::None;
    uint32_t urgentAt = 0;
};
void Traffic::ExpectDoorbells(UCHAR phyTypes, std::initializer_list<DoorbellRow> rows)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues(0, {8192, 8192}));
    const std::map<UCHAR, ULONG> quotaOfWidth = {{0, 128}, {1, 128}, {2, 255}, {3, 255}, {7, 1024}};
    ASSERT_EQ(quotaOfWidth.count(port_->Channel.Bandwidth), 1u);
    EXPECT_EQ(port_->TxQuota, quotaOfWidth.at(port_->Channel.Bandwidth));
    ASSERT_EQ(port_->TxQuota, 128u) << "a 20 MHz link";
    ASSERT_EQ(entry_->PhyModeFlags, phyTypes) << "what the link to the access point left";
    uint32_t n = 0;
    for (const DoorbellRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.packets << " packets, PHY types 0x" << std::hex << int(phyTypes));
        std::vector<host::TxFrame> frames;
        for (uint32_t i = 0; i < row.packets; ++i) {
            // The checks that find an urgent frame read frames shorter than 1024 bytes only.
            const bool urgent = row.urgent != Urgent::None && i == row.urgentAt;
            frames.push_back(Frame(n++, (urgent ? 300 : 1500) - 24));
        }
        if (row.urgent != Urgent::None) {
            std::vector<uint8_t>& f = frames[row.urgentAt].bytes;
            f[30] = row.urgent == Urgent::Eapol ? 0x88 : 0x08;  // the LLC header's ether type
            f[31] = row.urgent == Urgent::Eapol ? 0x8E : 0x00;
            if (row.urgent == Urgent::IcmpEcho) {
                f[41] = 1;  // ICMP
                f[52] = 8;  // echo request
            } else if (row.urgent == Urgent::GroupDhcp) {
                f[41] = 17;  // UDP from port 68 to port 67
                f[52] = 0;
                f[53] = 68;
                f[54] = 0;
                f[55] = 67;
                std::memset(&f[16], 0xFF, 6);  // address 3 of a To-DS frame: the destination
            }
        }
        ASSERT_EQ(host::NetTxQueuePost(tx_, frames), frames.size());
        const size_t before = Doorbells(sim::chip::TxRole::Data0).size();
        host::NetQueueAdvance(tx_);
        EXPECT_EQ(Doorbells(sim::chip::TxRole::Data0).size() - before, row.doorbells);
        ExpectNothingDeferred(sim::chip::TxRole::Data0, "after the advance");
        Pump();
        host::NetQueueAdvance(tx_);
        EXPECT_EQ(host::NetTxQueueTakeReturned(tx_).size(), row.packets);
        EXPECT_EQ(TakeAir().size(), row.packets);
    }
}

TEST_P(Traffic, DoorbellOncePerAdvanceAndAtHalfTheQuota)
{
    ExpectDoorbells(0x13, {{1, 1}, {32, 1}, {64, 1}, {65, 1}, {66, 2}, {200, 4}});
}

// An EAPOL frame, an ICMP echo request and a DHCP request to the broadcast address do not wait for the
// advance's last packet: each rings the doorbell for itself (and the frames before it), the last
// packet once more for the rest.
TEST_P(Traffic, FramesThatMustNotWaitRingTheDoorbellThemselves)
{
    ExpectDoorbells(0x13, {{32, 2, Urgent::Eapol, 10}, {32, 2, Urgent::IcmpEcho, 5}, {32, 2, Urgent::GroupDhcp, 20}});
}

// A peer of one kind of PHY: the access point kAp of a world on `band` and `channel` with these PHYs.
template <char const* kBand, int kChannel, char const* kPhys>
class TrafficPeer : public Traffic {
protected:
    std::string LinkWorld() const override
    {
        return std::string("[[ap]]\nssid = \"traffic\"\nbssid = \"02:a0:00:00:00:01\"\nband = \"") + kBand +
               "\"\nchannel = " + std::to_string(kChannel) + "\nphy = " + kPhys + "\n";
    }
};
constexpr char k24[] = "2.4";
constexpr char k5[] = "5";
constexpr char kLegacy[] = "[]";
constexpr char kVht[] = "[\"ht\", \"vht\"]";
using TrafficLegacy24 = TrafficPeer<k24, 1, kLegacy>;
using TrafficLegacy5 = TrafficPeer<k5, 36, kLegacy>;
using TrafficVht = TrafficPeer<k5, 36, kVht>;

TEST_P(TrafficLegacy24, DoorbellForEveryFrameOfALegacyPeer) { ExpectDoorbells(0x03, {{32, 32}}); }

// The band the join leaves on the station port (1 for 2.4 GHz, 2 for 5 GHz) is what the third
// generation's writer puts in the band field of a frame to the access point (descriptor word 1 bits
// 12-13: 0 for 2.4 GHz, 1 otherwise), seen in the descriptor of the frame on the air.
void Traffic::ExpectTheJoinsBand(UCHAR band, ULONG field)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    ASSERT_EQ(ReadOnce(port_->Channel.Band), band) << "the join's band";
    ASSERT_EQ(Send({Frame(0, 100)}).size(), 1u);
    const std::vector<sim::fw::SentDataFrame> air = TakeAir();
    ASSERT_EQ(air.size(), 1u);
    if (GetParam() == 0x3602) {
        uint32_t w1 = 0;
        std::memcpy(&w1, air[0].txd + 4, sizeof(w1));
        EXPECT_EQ((w1 >> 12) & 0x3, field);
    }
}

// A station of the second generation linked on 6 GHz channel 37 in the United States (the configuration's
// country; the first 6 GHz plans, "Country6GEn" 0). Its chip reports 6 GHz support: one without it has
// no 6 GHz radio.
constexpr char k6[] = "6";
constexpr char kHe[] = "[\"he\"]";
class TrafficSixGhz : public TrafficPeer<k6, 37, kHe> {
protected:
    void Configure() override { SetConfig("Country6GEn", 0); }
    void ConfigureChip() override { Ram().Settings().capabilities.sixGhz = 1; }
};

// The second generation's antenna field (descriptor word 7 bits 11-15) of a two-path chip ("Ra1ss1t6g"
// at its default 1) is 0 for a 3502 whose port the join left on 6 GHz in the United States, seen on the
// air.
TEST_P(TrafficSixGhz, TheAntennaFieldOfA3502On6GhzInTheUnitedStatesIsZero)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    PMP_ADAPTER a = Adapter();
    ASSERT_EQ(ReadOnce(port_->Channel.Band), 3) << "the join's band";
    ASSERT_EQ(a->Country.RegCountryCode, 0x5355) << "US";
    ASSERT_EQ(a->AntennaPath & 0xF0, 0x20) << "two paths, from the firmware's capability answer";
    ASSERT_EQ(a->RegistryBlock.Ra1ss1t6g, 1u);
    ASSERT_EQ(Send({Frame(0, 100)}).size(), 1u);
    const std::vector<sim::fw::SentDataFrame> air = TakeAir();
    ASSERT_EQ(air.size(), 1u);
    uint32_t w7 = 0;
    std::memcpy(&w7, air[0].txd + 28, sizeof(w7));
    EXPECT_EQ((w7 >> 11) & 0x1F, 0u);
}

TEST_P(TrafficLegacy24, TheBandFieldIsTheJoinsBand) { ExpectTheJoinsBand(1, 0); }
TEST_P(TrafficLegacy5, TheBandFieldIsTheJoinsBand) { ExpectTheJoinsBand(2, 1); }
TEST_P(TrafficLegacy5, DoorbellForEveryFrameOfALegacyPeer) { ExpectDoorbells(0x08, {{8, 8}}); }
TEST_P(TrafficVht, DoorbellOncePerAdvanceOfAVhtPeer) { ExpectDoorbells(0x38, {{32, 1}}); }

// 10,000 frames of 64, 1500 and the largest size (in two fragments) reach the air whole and in order,
// each with its QoS control field and the device's own sequence number; every packet goes back to the
// OS as sent.
TEST_P(Traffic, TenThousandFramesGoOutWholeAndInOrder)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues(5, {8192, 8192}));
    struct Size {
        size_t body;
        uint32_t fragments;
    };
    uint32_t n = 0;
    for (const Size& s : {Size{64 - 24, 1}, Size{1500 - 24, 1}, Size{2346 - 24, 2}}) {
        std::vector<host::TxFrame> frames;
        const uint32_t count = s.body == 1500 - 24 ? 10000 : 500;
        for (uint32_t i = 0; i < count; ++i) {
            frames.push_back(Frame(n + i, s.body, s.fragments));
        }
        std::vector<host::TxReturned> back = Send(frames);
        ASSERT_EQ(back.size(), frames.size());
        for (const host::TxReturned& r : back) {
            EXPECT_EQ(r.flags & NET_PACKET_FLAG_SCRATCH, 0) << "a packet came back unsent";
        }
        std::vector<sim::fw::SentDataFrame> air = TakeAir();
        ASSERT_EQ(air.size(), frames.size());
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<uint8_t>& a = air[i].bytes;
            const std::vector<uint8_t>& os = frames[i].bytes;
            ASSERT_EQ(a.size(), os.size() + 2) << "frame " << n + i;  // plus the QoS control field
            EXPECT_EQ(a[0], 0x88);                                      // QoS data
            EXPECT_EQ(a[1] & 0x03, 0x01);                               // to the distribution system
            EXPECT_EQ(a[24] & 0x0F, 5);                                 // TID = user priority 5
            EXPECT_TRUE(std::equal(os.begin() + 24, os.end(), a.begin() + 26)) << "frame " << n + i;
            const uint16_t seq = static_cast<uint16_t>((a[22] | (a[23] << 8)) >> 4);
            EXPECT_EQ(seq, (n + i) & 0xFFF) << "frame " << n + i;
        }
        n += count;
    }
    EXPECT_EQ(firmware_->Data().FramesSent(), n);
}

// The chip numbers its frames per receiver and TID for the 64 pairs it sent to last: the access point's
// counter goes on across 63 other receivers; a 64th pushes out the receiver sent to longest ago, whose
// next frame starts again at 0, while the others' counters go on.
TEST_P(Traffic, TheChipKeepsSequenceCountersForTheLast64Receivers)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues(5, {512, 512}));
    auto to = [](uint32_t n, uint8_t receiver) {
        host::TxFrame f = Frame(n, 100);
        if (receiver != 0) {
            f.bytes[4] = 0x02;
            f.bytes[5] = 0xC0;
            f.bytes[9] = receiver;
        }
        return f;
    };
    auto sequences = [this](const std::vector<host::TxFrame>& frames) {
        std::vector<uint16_t> seq;
        EXPECT_EQ(Send(frames).size(), frames.size());
        for (const sim::fw::SentDataFrame& a : TakeAir()) {
            seq.push_back(static_cast<uint16_t>((a.bytes[22] | (a.bytes[23] << 8)) >> 4));
        }
        return seq;
    };
    std::vector<host::TxFrame> first = {to(0, 0), to(1, 0)};
    for (uint8_t r = 1; r <= 63; ++r) {
        first.push_back(to(r + 1, r));
    }
    first.push_back(to(65, 0));
    const std::vector<uint16_t> a = sequences(first);
    ASSERT_EQ(a.size(), 66u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 0) << "a receiver's first frame";
    EXPECT_EQ(a[65], 2) << "the access point's counter, kept across 63 other receivers";

    // A 64th receiver, then frames to the receiver sent to longest ago and to the last.
    const std::vector<uint16_t> b = sequences({to(66, 64), to(67, 1), to(68, 63)});
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0) << "the receiver sent to longest ago starts again";
    EXPECT_EQ(b[2], 1);
}

// The frames of one advance share what depends on their port and peer, and a frame whose frame
// information is the one before it's but for its length takes the descriptor before it with its own
// length. Frames of every kind the checks tell apart, of several lengths, unicast and group, leave in
// one advance; each one's descriptor is the one it gets when it leaves alone (the packet id of an ICMP
// echo, DW5 bits 0-7, counts up from frame to frame and is left out).
TEST_P(Traffic, EveryFrameOfAnAdvanceGetsTheDescriptorItGetsAlone)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues(5, {512, 512}));
    auto kind = [](uint32_t n, size_t body, uint16_t etherType, std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                   bool group = false) {
        host::TxFrame f = Frame(n, body);
        f.bytes[30] = static_cast<uint8_t>(etherType >> 8);
        f.bytes[31] = static_cast<uint8_t>(etherType);
        for (const auto& b : bytes) {
            f.bytes[b.first] = b.second;
        }
        if (group) {
            std::memset(&f.bytes[16], 0xFF, 6);  // address 3 of a To-DS frame: the destination
        }
        return f;
    };
    const std::vector<host::TxFrame> frames = {
        Frame(0, 1500 - 24),
        Frame(1, 64 - 24),
        kind(2, 100, 0x0806, {}),                                 // ARP
        Frame(3, 1500 - 24),
        kind(4, 120, 0x888E, {{33, 3}, {38, 0x08}}),              // EAPOL-Key, pairwise
        kind(5, 120, 0x888E, {{33, 3}, {38, 0x00}}),              // EAPOL-Key, group
        Frame(6, 700 - 24),
        kind(7, 100, 0x0800, {{41, 1}, {52, 8}}),                  // ICMP echo request
        kind(8, 100, 0x0800, {{41, 1}, {52, 8}}),
        kind(9, 120, 0x86DD, {{38, 58}, {72, 135}}),               // ICMPv6 neighbour solicitation
        kind(10, 300, 0x0800, {{41, 17}, {53, 68}, {55, 67}}, true),  // DHCP to the broadcast address
        kind(11, 200, 0x0800, {{41, 17}}, true),                   // another group frame
        Frame(12, 64 - 24),
        Frame(13, 2346 - 24, 2),
        Frame(14, 1500 - 24),
    };
    auto descriptors = [&](const std::vector<host::TxFrame>& batch) {
        std::vector<host::TxReturned> back = Send(batch);
        EXPECT_EQ(back.size(), batch.size());
        std::vector<std::array<uint8_t, 32>> out;
        for (const sim::fw::SentDataFrame& a : TakeAir()) {
            std::array<uint8_t, 32> d;
            std::memcpy(d.data(), a.txd, d.size());
            std::fill(d.begin() + 20, d.begin() + 21, 0);  // DW5 bits 0-7: the packet id
            out.push_back(d);
        }
        return out;
    };
    const std::vector<std::array<uint8_t, 32>> together = descriptors(frames);
    ASSERT_EQ(together.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<std::array<uint8_t, 32>> alone = descriptors({frames[k]});
        ASSERT_EQ(alone.size(), 1u) << "frame " << k;
        EXPECT_EQ(together[k], alone[0]) << "frame " << k;
    }
}

// Without an agreement 10,000 frames from the access point reach the OS in order, as the 24-byte
// header form the OS takes (QoS control removed).
TEST_P(Traffic, TenThousandFramesArriveInOrder)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < 10000; i += 500) {
        Stream s;
        for (uint32_t k = i; k < i + 500; ++k) {
            s.push_back({DownFrame(port_->MacAddress, static_cast<uint16_t>(k & 0xFFF), 0, k, 1500 - 34), Fields(0)});
        }
        std::vector<uint32_t> part = Deliver(s);
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), 10000u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], i);
    }
}

// With the receive threads on, the OS holds every receive buffer until frame pool 0 (16380 records)
// runs dry and frames wait in the chip's ring. The OS's return of its buffers alone, on its own
// thread, gets the ring served again (the chip's CPU index moves with no interrupt served); then
// every frame reaches the OS in order, none lost.
class TrafficReceiveThreads : public Traffic {
protected:
    void Configure() override { SetConfig("TxRxThreadMode", 1); }
    // Serves frame ring 0 as its interrupt would; the receive thread hands the frames on.
    void ServeFrameRing()
    {
        (void)N6PciGetRxDonePkt(Adapter()->HifContext, 0);
        EXPECT_TRUE(qzl_test::Settle());
    }
};

TEST_P(TrafficReceiveThreads, BuffersTheOsReturnsServeARingWhosePoolRanDry)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    constexpr uint32_t kPool = 16380;
    constexpr uint32_t kFrames = kPool + 2000;
    for (uint32_t k = 0; k < kFrames; ++k) {
        firmware_->Data().Receive(DownFrame(port_->MacAddress, static_cast<uint16_t>(k & 0xFFF), 0, k, 40), Fields(0));
        if (k % 256 == 255) {
            ServeFrameRing();
        }
    }
    PPCI_HIF_CONTEXT hif = Adapter()->HifContext;
    for (int i = 0; i < 8; ++i) {
        ServeFrameRing();
    }
    ASSERT_EQ(RxDmaqGetFreeCount(Adapter(), 0), 0u) << "the OS holds every record of the pool";
    ASSERT_NE(N6PciGetRxDmaPendingCnt(hif, 0), 0u) << "frames wait in the ring";
    // The OS takes and returns what it holds, and takes again, with no interrupt served: frames beyond
    // the pool's worth come only from the ring served again as the records came back. The ring is
    // served again only while it is starved, so the OS takes fewer frames a round than the ring holds:
    // the records of a round run the pool dry again however the OS's returns and the receive thread
    // interleave. (Were all of a ring's worth returned before the thread fetched, one fetch would take
    // every frame waiting, the chip would fill the ring behind it, and with no interrupt those frames
    // would wait with the ring no longer starved: the OS would get the pool's worth less one.)
    constexpr uint32_t kTake = 1000;
    std::vector<uint32_t> got;
    for (int round = 0; round < 100; ++round) {
        std::vector<uint32_t> part = Received(kTake);
        ASSERT_LE(part.size(), kTake);
        if (part.empty()) {
            break;
        }
        got.insert(got.end(), part.begin(), part.end());
        EXPECT_TRUE(qzl_test::Settle());
    }
    EXPECT_GT(got.size(), kPool) << "the returned buffers did not get the ring served";
    for (int round = 0; round < 200 && got.size() < kFrames; ++round) {
        ServeFrameRing();
        std::vector<uint32_t> part = Received();
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], i);
    }
}

// A stream with gaps, duplicates, reordering inside the window and the wrap of the sequence number
// reaches the OS exactly as the standard's reordering says, with Block Ack Requests and age-outs.
// Held frames age out after 2 ms: every age-out below stays short of the periodic timers.
class TrafficAgeout : public Traffic {
protected:
    void Configure() override { SetConfig("Ageout", 2); }
};

TEST_P(TrafficAgeout, ReorderingFollowsTheStandardAcrossTheWrap)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    const uint8_t tid = 3;
    const uint16_t start = 4000;
    const uint16_t window = 64;
    ASSERT_NO_FATAL_FAILURE(OpenAgreement(tid, start, window));
    ReorderModel model(start, window);
    std::mt19937 rng(GetParam());
    uint32_t tag = 0;
    uint16_t next = start;
    std::vector<uint32_t> got;
    std::vector<uint32_t> expected;
    auto send = [&](uint16_t sn) {
        ++tag;
        model.Frame(sn, tag);
        std::vector<uint32_t> part = Deliver({{DownFrame(port_->MacAddress, sn, tid, tag), Fields(tid)}});
        got.insert(got.end(), part.begin(), part.end());
        std::vector<uint32_t> want = model.Take();
        expected.insert(expected.end(), want.begin(), want.end());
    };
    for (int burst = 0; burst < 60; ++burst) {
        // A burst of 16 numbers, shuffled inside the window, some repeated, some lost.
        std::vector<uint16_t> sns;
        for (int i = 0; i < 16; ++i) {
            sns.push_back(static_cast<uint16_t>((next + i) & 0xFFF));
        }
        next = static_cast<uint16_t>((next + 16) & 0xFFF);
        std::shuffle(sns.begin() + 1, sns.end(), rng);
        for (uint16_t sn : sns) {
            const unsigned roll = rng() % 20;
            if (roll == 0) {
                continue;  // lost
            }
            send(sn);
            if (roll == 1) {
                send(sn);  // repeated
            }
        }
        switch (burst % 3) {
        case 0: {
            // The access point gives up on what was lost.
            model.Bar(next);
            std::vector<uint32_t> part = Deliver({{Bar(port_->MacAddress, tid, next), Fields(tid)}});
            got.insert(got.end(), part.begin(), part.end());
            break;
        }
        case 1: {
            // Nothing fills the gap: the age-out releases the held frames.
            model.Ageout();
            host::ClockAdvanceMs(Adapter()->RegistryBlock.Ageout + 1);
            std::vector<uint32_t> part = Received();
            got.insert(got.end(), part.begin(), part.end());
            break;
        }
        default:
            break;
        }
        std::vector<uint32_t> want = model.Take();
        expected.insert(expected.end(), want.begin(), want.end());
        ASSERT_EQ(got, expected) << "after burst " << burst;
    }
    // The last frames held go with a final age-out (none is left for the teardown's clock change).
    model.Ageout();
    host::ClockAdvanceMs(Adapter()->RegistryBlock.Ageout + 1);
    std::vector<uint32_t> last = Received();
    got.insert(got.end(), last.begin(), last.end());
    std::vector<uint32_t> want = model.Take();
    expected.insert(expected.end(), want.begin(), want.end());
    EXPECT_EQ(got, expected) << "after the last age-out";
    EXPECT_GT(got.size(), 800u);
}

// The access point's DELBA hands the held frames to the OS and ends the agreement; the device's own
// agreement (TX ADDBA) marks the TID for aggregation.
TEST_P(Traffic, BlockAckAgreementsBothWays)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    const uint8_t tid = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAgreement(tid, 100, 32));
    // 100 is lost: 101 and 102 wait.
    EXPECT_TRUE(Deliver({{DownFrame(port_->MacAddress, 101, tid, 1), Fields(tid)},
                         {DownFrame(port_->MacAddress, 102, tid, 2), Fields(tid)}})
                    .empty());
    firmware_->Data().ReportRxDelba(entry_->StaRecIdx, tid);
    Pump();
    EXPECT_EQ(Received(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(entry_->BaRecipientSlot[tid], 0);
    // Without the agreement frames go straight through, whatever their number.
    EXPECT_EQ(Deliver({{DownFrame(port_->MacAddress, 7, tid, 3), Fields(tid)}}), (std::vector<uint32_t>{3}));

    EXPECT_EQ(entry_->TxAggregation[5], 0);
    firmware_->Data().ReportTxAddba(entry_->StaRecIdx, 5, 64);
    Pump();
    EXPECT_EQ(entry_->TxAggregation[5], 1);
}

// Frames the driver cannot take are dropped, counted and their buffers returned: an unknown sender,
// a frame of a header only, and a descriptor whose groups claim more than was received.
TEST_P(Traffic, BadFramesAreDroppedAndCounted)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    const ULONG poolFree = RxDmaqGetFreeCount(Adapter(), 0);
    const ULONG64 dropped = Adapter()->Recv.DroppedDataFrames;
    sim::chip::RxdFields stranger = Fields(0);
    stranger.wlanIndex = 7;  // no station entry
    std::vector<uint8_t> fromStranger = DownFrame(port_->MacAddress, 1, 0, 1);
    fromStranger[10] = 0x0E;
    std::vector<uint8_t> headerOnly = DownFrame(port_->MacAddress, 2, 0, 2);
    headerOnly.resize(24);
    EXPECT_TRUE(Deliver({{fromStranger, stranger}, {headerOnly, Fields(0)}}).empty());
    EXPECT_GE(Adapter()->Recv.DroppedDataFrames, dropped + 1);
    // A buffer whose descriptor announces groups the buffer does not hold.
    std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(
        GetParam() == 0x3602 ? sim::chip::RxdGeneration::Third : sim::chip::RxdGeneration::Second, Fields(0),
        DownFrame(port_->MacAddress, 3, 0, 3));
    buffer[4 + 1] = static_cast<uint8_t>(buffer[4 + 1] | (GetParam() == 0x3602 ? 0x1F : 0xF8));
    ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Frames), buffer.data(), 60),
              sim::chip::RxResult::Ok);
    Pump();
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(RxDmaqGetFreeCount(Adapter(), 0), poolFree);
    // The path still works.
    EXPECT_EQ(Deliver({{DownFrame(port_->MacAddress, 4, 0, 4), Fields(0)}}), (std::vector<uint32_t>{4}));
}

// The receive rate of the connected station is the one of the last unicast data frame it received,
// from the frame's receive-vector group: on the third generation the rate word (bits 0-6 MCS, 7-10
// streams) and the third field (mode 11-14, bandwidth 0-2, GI 3-4); on the second the rate word alone
// (mode in bits 24-27, bandwidth 12-14, GI 15-16). A port the OS makes a group owner has none.
TEST_P(Traffic, ReceiveRateOfAConnectedStation)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    ASSERT_NE(port_->NetworkActivation[0], 0) << "the link-up activated the network";
    struct Row {
        std::array<uint32_t, 3> vector;  // rate word, RCPI word, third field
        uint32_t mode;
        UCHAR streams, bandwidth, gi, mcs;  // streams as reported: the count
    };
    const std::vector<Row> third = {
        {{9 | (1u << 7), 0, 2 | (1u << 3) | (8u << 11)}, 8, 2, 2, 1, 9},
        {{11 | (3u << 7), 0, 3 | (2u << 3) | (9u << 11)}, 9, 4, 3, 2, 11},
    };
    const std::vector<Row> second = {
        {{7 | (0u << 7) | (1u << 12) | (2u << 15) | (4u << 24), 0, 0}, 4, 1, 1, 2, 7},
        {{5 | (1u << 7) | (3u << 12) | (1u << 15) | (5u << 24), 0, 0}, 5, 2, 3, 1, 5},
    };
    uint16_t seq = 1;
    std::array<UCHAR, 8> rate{};
    for (const Row& r : GetParam() == 0x3602 ? third : second) {
        SCOPED_TRACE(testing::Message() << "MCS " << int(r.mcs));
        sim::chip::RxdFields f = Fields(0);
        f.rxVector = r.vector;
        ASSERT_EQ(Deliver({{DownFrame(port_->MacAddress, seq, 0, seq), f}}), (std::vector<uint32_t>{seq}));
        ++seq;
        ULONG speed = 0, max = 0;
        EXPECT_EQ(ProcessGetRxRate(port_, Adapter(), rate.data(), &speed, &max), 0u);
        EXPECT_EQ(TxdGetWord(rate.data(), 0), r.mode);
        EXPECT_EQ(rate[4], r.streams);
        EXPECT_EQ(rate[5], r.bandwidth);
        EXPECT_EQ(rate[6], r.gi);
        EXPECT_EQ(rate[7], r.mcs);
    }
    // The OS makes port 0 a group owner: no longer a station port.
    WhileServing([&] {
        EXPECT_EQ(NdisWdiSetCurrentOperationMode(Adapter(), port_, NdisWdiGetOpModeValue(Adapter(), 16)),
                  STATUS_SUCCESS);
    });
    ASSERT_EQ(port_->PortType, static_cast<ULONG>(WFD_GO));
    EXPECT_EQ(ProcessGetRxRate(port_, Adapter(), rate.data(), nullptr, nullptr), 0xFFFFFFFFu);
}

// A group-addressed frame of the network reaches the OS whole; a fragment of one never does, neither
// one that announces more fragments nor a later fragment that ends its frame.
TEST_P(Traffic, GroupFramesReachTheOsWholeAndTheirFragmentsDoNot)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    static constexpr uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    const struct {
        const char* what;
        uint8_t fragment;
        bool more;
        bool up;
    } rows[] = {
        {"a whole frame", 0, false, true},
        {"the first of two fragments", 0, true, false},
        {"the second and last of two fragments", 1, false, false},
        {"the third and last of three fragments", 2, false, false},
    };
    uint32_t n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ++n;
        std::vector<uint8_t> frame = DownFrame(kGroup, static_cast<uint16_t>(200 + n), 0, n);
        frame[1] = static_cast<uint8_t>(frame[1] | (r.more ? 0x04 : 0x00));
        frame[22] = static_cast<uint8_t>(frame[22] | r.fragment);
        sim::chip::RxdFields f = Fields(0);
        f.unicast = false;
        f.group = true;
        EXPECT_EQ(Deliver({{frame, f}}), r.up ? std::vector<uint32_t>{n} : std::vector<uint32_t>{});
    }
}

// A full data ring holds the frames in the OS's ring, a firmware that holds its reports holds the
// packets; once both let go every frame goes out and every packet comes back, none lost.
TEST_P(Traffic, FullRingAndHeldReportsLoseNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues(0, {8192, 8192}));
    // An HT peer: frames are not kicked, the full ring cuts a batch short.
    ASSERT_NE(entry_->PhyModeFlags & 0x10, 0);
    chip_->SetTxHold(true);
    firmware_->Data().HoldReports(true);
    std::vector<host::TxFrame> frames;
    for (uint32_t i = 0; i < 5000; ++i) {
        frames.push_back(Frame(i, 100));
    }
    ASSERT_EQ(host::NetTxQueuePost(tx_, frames), frames.size());
    for (int i = 0; i < 3; ++i) {
        host::NetQueueAdvance(tx_);
        Pump();
    }
    EXPECT_TRUE(host::NetTxQueueTakeReturned(tx_).empty());
    EXPECT_LT(host::NetQueuePacketRing(tx_)->NextIndex, 5000u) << "the ring should have filled up";
    ExpectNothingDeferred(sim::chip::TxRole::Data0, "an advance cut short by the full ring");
    chip_->SetTxHold(false);
    for (int i = 0; i < 4; ++i) {
        host::NetQueueAdvance(tx_);
        Pump();
    }
    EXPECT_EQ(firmware_->Data().FramesSent(), 5000u);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(tx_).empty()) << "reports are held";
    firmware_->Data().HoldReports(false);
    Pump();
    host::NetQueueAdvance(tx_);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(tx_);
    ASSERT_EQ(back.size(), 5000u);
    for (const host::TxReturned& r : back) {
        EXPECT_EQ(r.flags & NET_PACKET_FLAG_SCRATCH, 0);
    }
    EXPECT_EQ(TakeAir().size(), 5000u);
}

// A firmware that sends the frames but never reports them sent stalls the port's transmit queue: the
// once-a-second stall watch, which reads the progress record the queue's completion sweep keeps,
// counts 14 seconds, then returns the port's packets to the OS and logs one "Tx hang count" (0x40021770,
// the count 1 with port 0 in the high half).
class TrafficEventLog : public Traffic {
protected:
    // The driver is loaded again with its system event log on, as a diagnosing installation sets it.
    void Configure() override
    {
        ASSERT_TRUE(os_.Unload().clean);
        kshim::host::RegistrySetDword(std::string(bringup::kServiceKey) + "\\Parameters", "EnableSystemEventLog", 1);
        ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    }
};

TEST_P(TrafficEventLog, ReportsHeldFourteenSecondsReturnThePacketsAndLogATransmitHang)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    std::vector<host::TxFrame> frames;
    ASSERT_NO_FATAL_FAILURE(OnTheRingsReportsHeld(10, &frames));
    ASSERT_TRUE(qzl_test::Settle());
    kshim::host::ErrorLogClear();
    auto hangs = [] {
        std::vector<kshim::host::ErrorLogEntry> found;
        for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x40021770u) {
                found.push_back(e);
            }
        }
        return found;
    };
    for (int second = 1; second <= 14; ++second) {
        host::ClockAdvanceMs(1000);
        ASSERT_TRUE(qzl_test::Settle());
        Pump();
        CommandRingDone();
        host::NetQueueAdvance(tx_);
        ASSERT_TRUE(host::NetTxQueueTakeReturned(tx_).empty()) << "second " << second;
        ASSERT_TRUE(hangs().empty()) << "second " << second;
    }
    host::ClockAdvanceMs(1000);
    ASSERT_TRUE(qzl_test::Settle());
    host::NetQueueAdvance(tx_);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(tx_);
    ASSERT_EQ(back.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(back[i].bytes, frames[i].bytes) << i;
    }
    const std::vector<kshim::host::ErrorLogEntry> logged = hangs();
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_GE(logged[0].dumpData.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(logged[0].dumpData.begin(), logged[0].dumpData.begin() + 4),
              (std::vector<uint8_t>{1, 0, 0, 0}));
}

// A device surprise-removed, or stopped in order, with frames on the rings returns every OS packet,
// not only the records to their pool.
TEST_P(Traffic, SurpriseRemovalReturnsEveryPacket)
{
    ExpectEveryPacketBackAfter([this] { (void)os_.SurpriseRemove(device_); });
}

TEST_P(Traffic, StopWithFramesInFlightReturnsEveryPacket)
{
    ExpectEveryPacketBackAfter([this] { (void)os_.Stop(device_); });
}

// Frames on the rings when the pending packets are rejected (as a firmware recovery does before it
// resets the chip): every OS packet comes back on the next advance, not only at a cancel, and their
// records return to the pool.
TEST_P(Traffic, RejectingPendingPacketsReturnsFramesInFlightWithoutACancel)
{
    ULONG free = 0;
    std::vector<host::TxFrame> frames;
    ASSERT_NO_FATAL_FAILURE(FortyFramesWaitingForTheirTransmitDone(&frames, &free));
    PlatformIndicateRejectPendingPackets(Adapter(), 1);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free);
    host::NetQueueAdvance(tx_);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(tx_);
    ASSERT_EQ(back.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(back[i].bytes, frames[i].bytes) << i;
    }
}

// A link that goes down while frames wait for their transmit done: each OS packet comes back once, as
// not sent (the chip reported none of them sent), and the records return to their pool. The chip's
// reports for those frames, written after the link went down, complete nothing again.
TEST_P(Traffic, ALinkDownWithFramesAwaitingTheirTransmitDoneCompletesEachPacketOnceUnsent)
{
    ULONG free = 0;
    std::vector<host::TxFrame> frames;
    ASSERT_NO_FATAL_FAILURE(FortyFramesWaitingForTheirTransmitDone(&frames, &free));
    WhileServing([&] { (void)MlmeCntLinkDown(port_, 0); });
    host::NetQueueAdvance(tx_);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(tx_);
    ASSERT_EQ(back.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(back[i].bytes, frames[i].bytes) << i;
        EXPECT_NE(back[i].flags & NET_PACKET_FLAG_SCRATCH, 0) << i;
    }
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free);
    firmware_->Data().HoldReports(false);
    (void)RunUntil([] { return false; }, 4);
    host::NetQueueAdvance(tx_);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(tx_).empty()) << "a packet came back twice";
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free);
}

// Frames on the rings when the chip recovers: by the firmware's SER (the second generation puts the
// frames that waited for their transmit done back in front of its queues, the third returns the
// port's pending packets) or by the firmware recovery (the second generation does the same put-back
// once the connection is replayed, the third rejects every pending packet first). Either way every
// OS packet is completed once the recovery is over (the next advance returns it, no cancel needed),
// none stays with the driver and every record is back in its pool.
class TrafficRecovery : public Traffic {
protected:
    void ExpectEveryPacketCompletedAfter(const std::function<void()>& recover)
    {
        ULONG free = 0;
        std::vector<host::TxFrame> frames;
        ASSERT_NO_FATAL_FAILURE(FortyFramesWaitingForTheirTransmitDone(&frames, &free));

        // The recovery runs on the device's interrupt and the driver's threads.
        ASSERT_EQ(kshim::wdf::InterruptsEnable(device_->Handle()), STATUS_SUCCESS);
        interruptsOff_ = false;
        host::ClockSetAuto(1);
        ASSERT_NO_FATAL_FAILURE(recover());
        ASSERT_TRUE(qzl_test::Settle());

        host::NetQueueAdvance(tx_);
        const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(tx_);
        const NET_RING* packets = host::NetQueuePacketRing(tx_);
        const uint32_t outstanding = (packets->EndIndex - packets->BeginIndex) & packets->ElementIndexMask;
        EXPECT_EQ(back.size(), 40u) << "posted 40, completed " << back.size() << ", outstanding " << outstanding;
        EXPECT_EQ(outstanding, 0u);
        for (size_t i = 0; i < back.size() && i < frames.size(); ++i) {
            EXPECT_EQ(back[i].bytes, frames[i].bytes) << i;
            // No transmit-done report came for any of them: the OS is not told they were sent.
            EXPECT_NE(back[i].flags & NET_PACKET_FLAG_SCRATCH, 0) << i;
        }
        EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
        for (UCHAR ac = 0; ac < TX_PROCQ_COUNT; ++ac) {
            EXPECT_EQ(TxProcqGetCount(Adapter(), ac), 0u) << unsigned(ac);
        }
        EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free);
    }
};

// A ring reset under a batch: three frames of the OS's queue are in a batch of the hard transmit, each
// in a slot the batch reserved on data ring 0, when the recovery of a chip that cannot be woken resets
// the Wi-Fi subsystem (the driver forgets the rings' registers first) and asks the platform for a
// reset. The batch's end finds the ring gone: its frames leave the wait queue and the in-flight counts
// again and come back to the caller, the reservation is given back, and nothing reaches the air.
TEST_P(TrafficRecovery, BatchedFramesOfARingTheChipResetTookComeBackToTheCaller)
{
    host::DeviceResetClear();
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    PMP_ADAPTER a = Adapter();
    PPCI_HIF_CONTEXT hif = a->HifContext;
    // The advance puts them on the ring; they are taken back as it built them. Written: no routine of
    // the driver hands a sent packet of a transmit queue to the hard transmit again (the recovery's
    // requeue completes such packets), and a batch open at a reset is a moment inside the advance.
    ASSERT_NO_FATAL_FAILURE(OnTheRingsReportsHeld(3));
    ASSERT_EQ(TakeAir().size(), 3u);
    std::vector<PTX_DMAQ_DESC> records;
    while (PTX_DMAQ_DESC r = TxDoneWaitqDequeueTail(a)) {
        auto* q = static_cast<PQZCX_TXQUEUE>(r->TxQueueContext);
        auto* side = static_cast<PTX_PACKET_SIDE_INFO>(r->SideInfo);
        const TX_SG_ENTRY& sg = q->ScatterVa[side->FirstFragmentIndex % q->ScatterEntryCount];
        r->Frame = reinterpret_cast<PUCHAR>(sg.VirtualAddress);
        r->FrameLength = sg.Length;
        r->QosInserted = 0;
        r->BytesUsed = 0;
        records.insert(records.begin(), r);
    }
    ASSERT_EQ(records.size(), 3u);
    auto* queue = static_cast<PQZCX_TXQUEUE>(records[0]->TxQueueContext);
    const LONG inFlight = a->DataTxInFlight;
    const LONG queueInFlight = queue->InFlight;
    const LONG portInFlight = port_->TxInFlight;
    const ULONG reservedBefore = hif->TxRing[0].Reserved;

    TX_SUBMIT_BATCH batch;
    N6PciTxBatchStart(&batch, hif, 3);
    TX_STA_DECISIONS decisions;
    TxStaDecisionsReset(&decisions);
    for (PTX_DMAQ_DESC r : records) {
        r->MoreFollow = 1;  // written: the advance's mark, as above
        ASSERT_EQ(QZCxHifPciXmitHardTransmitBatched(hif, r, 0, &batch, &decisions), STATUS_SUCCESS);
    }
    ASSERT_EQ(batch.Count, 3u) << "the frames wait in the batch";
    // The recovery's waits run on the automatic clock.
    host::ClockSetAuto(1);
    ErrorRecoveryProc(a, RECOVERY_DRIVER_OWN_FAIL);
    host::ClockSetManual();
    ASSERT_EQ(host::DeviceResetRequests().size(), 1u) << "the platform-level reset asked for";
    EXPECT_EQ(hif->TxRing[0].Regs.CpuIndex, 0u) << "the ring is no longer started";
    N6PciTxBatchEnd(&batch);
    ASSERT_EQ(batch.FailedCount, 3u);
    for (ULONG n = 0; n < 3; ++n) {
        EXPECT_EQ(batch.Failed[n], records[n]);
        PlatformIndicateXmitPktToNdisEx(a, records[n], STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(TxDoneWaitqGetCount(a), 0u);
    EXPECT_EQ(a->DataTxInFlight, inFlight);
    EXPECT_EQ(queue->InFlight, queueInFlight);
    EXPECT_EQ(port_->TxInFlight, portInFlight);
    EXPECT_EQ(hif->TxRing[0].Reserved, reservedBefore);
    EXPECT_TRUE(TakeAir().empty());
    host::NetQueueAdvance(tx_);
    EXPECT_EQ(host::NetTxQueueTakeReturned(tx_).size(), 3u);
    // The OS carries the reset out.
    host::ClockSetAuto(1);
    ASSERT_EQ(kshim::wdf::InterruptsEnable(device_->Handle()), STATUS_SUCCESS);
    interruptsOff_ = false;
    ASSERT_EQ(Restart(), STATUS_SUCCESS);
}

TEST_P(TrafficRecovery, ASerWithFramesInFlightCompletesEveryPacket)
{
    ExpectEveryPacketCompletedAfter([this] {
        MP_ADAPTER* a = Adapter();
        KeClearEvent(&a->Recovery.SerDoneEvent);
        chip_->StartSer();
        ASSERT_TRUE(qzl_test::Eventually([&] { return KeReadStateEvent(&a->Recovery.SerDoneEvent) != 0; }))
            << "SER state " << unsigned(a->Recovery.SerState) << ", chip step " << chip_->SerStep();
    });
}

TEST_P(TrafficRecovery, AFirmwareRecoveryWithFramesInFlightCompletesEveryPacket)
{
    ExpectEveryPacketCompletedAfter([this] {
        MP_ADAPTER* a = Adapter();
        ASSERT_NE(ReadOnce(port_->ConnectionFlags) & PORT_CONN_CONNECTED, 0u) << "the replay runs for a connected port";
        (void)a->HalOps.FwRecovery(a);
        EXPECT_EQ(a->Recovery.FwRecoveryState, 0);
        EXPECT_EQ(a->Recovery.FwRecoveryCount, 1u);
    });
}

// The transmit quota comes from "TpParameter3" when it is set (the port's width gives it otherwise).
class TrafficQuota : public Traffic {
protected:
    void Configure() override { SetConfig("TpParameter3", 6); }

    // The OS's private request that sets the named configuration value "BlockEAPStart" while the
    // driver runs (request 0xFFFCF108: the value, then the name in 52 bytes). The request is taken once
    // port 1 exists too: the OS makes its Wi-Fi Direct device there first.
    void SetBlockEapStart(uint32_t value)
    {
        WhileServing([&] { EXPECT_EQ(os_.CreateWifiDirectDevice(device_, 1), STATUS_SUCCESS); });
        ASSERT_NE(Adapter()->PortList[1], nullptr);
        std::vector<uint8_t> oid(4);
        const uint32_t kOidSetReg = 0xFFFCF108;
        std::memcpy(oid.data(), &kOidSetReg, 4);
        std::vector<uint8_t> record(56, 0);
        std::memcpy(record.data(), &value, 4);
        const char name[] = "BlockEAPStart";
        std::memcpy(record.data() + 4, name, sizeof(name));
        host::DeviceControlRequest r = os_.SendDeviceControl(u"\\DosDevices\\QZLWLAN", 0x00170002, oid, record.size(), record);
        ASSERT_TRUE(r.Wait());
        ASSERT_EQ(r.Status(), STATUS_SUCCESS);
        ASSERT_EQ(Adapter()->RegistryBlock.BlockEAPStart, value);
    }
};

// Frames put back in front of the process queue go out again through the
// per-port dequeue: min(queued, burst limit, free descriptors) of them per pass, all but the last
// marked as followed by more when the peer aggregates the TID; a frame the hard transmit refuses (an
// EAPOL-Start held back) ends the pass and goes back to the OS; a second caller while the category is
// dequeued moves nothing.
TEST_P(TrafficQuota, DequeueMovesAtMostTheBurstLimitAndARefusalEndsThePass)
{
    ASSERT_NO_FATAL_FAILURE(OpenQueues());
    firmware_->Data().HoldReports(true);
    // The firmware reports the agreement of TID 0 with the access point: the TID is aggregated.
    firmware_->Data().ReportTxAddba(entry_->StaRecIdx, 0, 64);
    Pump();
    ASSERT_EQ(entry_->TxAggregation[0], 1);
    ASSERT_EQ(port_->TxQuota, 6u);
    struct Row {
        const char* what;
        UCHAR ctWindow;
        ULONG moved;
    } rows[] = {
        {"transmit quota 6", 0, 6},
        {"CT window 45 with opportunistic power save: 4", 0x80 | 45, 4},
        {"CT window without opportunistic power save: the quota", 45, 6},
    };
    // The frames on the ring go back in front of their process queue, earlier ones first, as the
    // advance built them (the OS fragment as the frame, no header copy yet). Written: no routine of
    // the driver puts a packet of a transmit queue on a process queue (the recovery's requeue
    // completes such packets); the per-port dequeue is driven from there.
    auto requeue = [this] {
        while (PTX_DMAQ_DESC r = TxDoneWaitqDequeueTail(Adapter())) {
            auto* q = static_cast<PQZCX_TXQUEUE>(r->TxQueueContext);
            auto* side = static_cast<PTX_PACKET_SIDE_INFO>(r->SideInfo);
            const TX_SG_ENTRY& sg = q->ScatterVa[side->FirstFragmentIndex % q->ScatterEntryCount];
            r->Frame = reinterpret_cast<PUCHAR>(sg.VirtualAddress);
            r->FrameLength = sg.Length;
            r->QosInserted = 0;
            r->BytesUsed = 0;
            TxProcqEnqueue(Adapter(), r, r->AccessCategory, TRUE);
        }
    };
    uint32_t n = 0;
    for (const Row& row : rows) {
        std::vector<host::TxFrame> frames;
        for (uint32_t i = 0; i < 10; ++i) {
            frames.push_back(Frame(n++, 100));
        }
        ASSERT_EQ(host::NetTxQueuePost(tx_, frames), 10u);
        host::NetQueueAdvance(tx_);
        Pump();
        ASSERT_EQ(TxDoneWaitqGetCount(Adapter()), 10u) << row.what;
        requeue();
        ASSERT_EQ(TxProcqGetCount(Adapter(), 1), 10u) << row.what;
        // The CT window byte as a group owner's notice of absence without descriptors gives it.
        const UCHAR noa[5] = {12, 2, 0, 0, row.ctWindow};
        (void)P2pHandleNoAAttribute(Adapter(), port_, entry_, noa);
        ASSERT_EQ(port_->P2pCtWindow, row.ctWindow) << row.what;
        NdisCommonHifDeQueuePacketByPort(port_, 1);
        EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), row.moved) << row.what;
        EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 10 - row.moved) << row.what;
        ULONG followed = 0;
        PTX_DMAQ_DESC last = nullptr;
        while (PTX_DMAQ_DESC r = TxDoneWaitqDequeue(Adapter(), 0xFFFF)) {
            followed += r->MoreFollow;
            last = r;
            PlatformIndicateXmitPktToNdisEx(Adapter(), r, STATUS_SUCCESS);
        }
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(followed, row.moved - 1) << row.what;
        EXPECT_EQ(Adapter()->Recovery.AcDequeueInProgress[1], 0) << row.what;
        PlatformIndicateRejectPendingPackets(Adapter(), 1);
        host::NetQueueAdvance(tx_);
        EXPECT_EQ(host::NetTxQueueTakeReturned(tx_).size(), 10u) << row.what;
    }
    const UCHAR noCtWindow[5] = {12, 2, 0, 0, 0};
    (void)P2pHandleNoAAttribute(Adapter(), port_, entry_, noCtWindow);

    std::vector<host::TxFrame> frames;
    for (uint32_t i = 0; i < 3; ++i) {
        frames.push_back(Frame(n++, 100));
    }
    // The second: an EAPOL-Start (EAPOL version 2, packet type 1).
    frames[1].bytes[30] = 0x88;
    frames[1].bytes[31] = 0x8E;
    frames[1].bytes[32] = 2;
    frames[1].bytes[33] = 1;
    ASSERT_EQ(host::NetTxQueuePost(tx_, frames), 3u);
    host::NetQueueAdvance(tx_);
    Pump();
    requeue();
    // The station port is not absent (no routine starts a group owner's own absence schedule on it,
    // and it follows no group owner's opportunistic power save): a dequeue moves the frames.
    ASSERT_EQ(port_->P2pNoaAbsent, 0);
    ASSERT_EQ(port_->P2pGoOppPsOn, 0);
    // A dequeue of the category on another thread, held where it reads the station table while a
    // writer (this thread) holds it: the category is being dequeued. A second caller then leaves the
    // queue alone; once the writer lets go, the first pass moves the frames. They are put back.
    PLATFORM_RW_LOCK_STATE writer;
    MacTableLockForWrite(Adapter(), &writer);
    host::SimThread first([this] { NdisCommonHifDeQueuePacketByPort(port_, 1); });
    EXPECT_TRUE(host::WaitBlockedAt("reader-writer lock"));
    EXPECT_EQ(ReadOnce(Adapter()->Recovery.AcDequeueInProgress[1]), 1);
    NdisCommonHifDeQueuePacketByPort(port_, 1);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 3u);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    MacTableUnlockWrite(Adapter(), &writer);
    first.Join();
    EXPECT_EQ(ReadOnce(Adapter()->Recovery.AcDequeueInProgress[1]), 0);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 0u);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 3u);
    requeue();
    ASSERT_EQ(TxProcqGetCount(Adapter(), 1), 3u);
    // The second frame is an EAPOL-Start, which the OS's runtime setting "BlockEAPStart" 1 now holds
    // back: the hard transmit refuses it, it is completed and the pass ends with the third still
    // queued.
    ASSERT_NO_FATAL_FAILURE(SetBlockEapStart(1));
    const ULONG free = TxDmaqGetFreeCount(Adapter(), 0);
    // An HT peer: the first frame, marked as followed, is not kicked.
    ASSERT_NE(entry_->PhyModeFlags & 0x10, 0);
    NdisCommonHifDeQueuePacketByPort(port_, 1);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 1u);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 1u);
    ExpectNothingDeferred(sim::chip::TxRole::Data0, "a pass ended by a refusal after a frame marked as followed");
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free + 1);
    PlatformIndicateRejectPendingPackets(Adapter(), 1);
    host::NetQueueAdvance(tx_);
    EXPECT_EQ(host::NetTxQueueTakeReturned(tx_).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Generations, Traffic, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficReceiveThreads, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficLegacy24, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(SecondGeneration, TrafficSixGhz, ::testing::Values(USHORT{0x3502}), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficLegacy5, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficVht, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficRecovery, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficQuota, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficAgeout, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, TrafficEventLog, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

}  // namespace
