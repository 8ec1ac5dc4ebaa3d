// What a station connection tells the firmware of the channel and the link, end to end on both
// generations: the OS scans and connects, the world's access point answers, and the test reads the
// commands the simulated firmware received. The join's channel-privilege request names the access
// point's whole channel (width and centre, as the scan heard them), and an EHT link's BSS information
// carries the access point's EHT operation.
#include <optional>
#include <sstream>

#include "e2e_support.h"

namespace {

// One open access point of `phy` on `channel` of `band`, `width` MHz wide.
std::string OneAccessPoint(const std::string& ssid, const std::string& bssid, const std::string& band, unsigned channel,
                           unsigned width, const std::string& phy)
{
    std::ostringstream w;
    w << "[[ap]]\nname = \"" << ssid << "\"\nssid = \"" << ssid << "\"\nbssid = \"" << bssid << "\"\nband = \"" << band
      << "\"\nchannel = " << channel << "\nwidth = " << width << "\nphy = " << phy << "\nsignal = -50\n";
    return w.str();
}

// A channel-privilege request as the firmware took it, in the legacy command's terms.
struct ChannelRequest {
    unsigned primary = 0;
    unsigned secondaryOffset = 0;
    unsigned band = 0;
    unsigned width = 0;  // 0 20/40, 1 80, 2 160, 3 80+80, 4 320 MHz
    unsigned centre0 = 0;
    unsigned centre1 = 0;
    unsigned kind = 0;
};

class LinkRecords : public e2e::EndToEnd {
protected:
    // Second-generation chips report the 6 GHz band too, so that every chip meets a 6 GHz access point.
    void BeforeStart(uint16_t deviceId) override
    {
        if (!HalIsThirdGeneration(deviceId)) {
            Ram().Settings().capabilities.sixGhz = 1;
        }
    }

    // The channel-privilege requests (not aborts) the firmware received, in order: legacy command
    // 0x1C, or unified command 0x27 with its request tag 0 (width in the unified code: 6 is 320 MHz).
    std::vector<ChannelRequest> ChannelRequests()
    {
        std::vector<ChannelRequest> out;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.command && e.command->cmdId == 0x1C && e.command->payload.size() >= 16 && e.command->payload[2] == 0) {
                const std::vector<uint8_t>& p = e.command->payload;
                out.push_back({p[3], p[4], p[5], p[6], p[7], p[8], p[9]});
            } else if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27) {
                const sim::fw::UniTlv* t = e.unifiedCommand->Find(0);
                if (t != nullptr && t->value.size() >= 12) {
                    const std::vector<uint8_t>& v = t->value;
                    out.push_back({v[2], v[3], v[4], v[5] == 6 ? 4u : v[5], v[6], v[7], v[11]});
                }
            }
        }
        return out;
    }

    // The join's requests (kind 0) for `primary`, in order; the last is the one the join's confirm
    // sends after the checks of the access point's beacon.
    std::vector<ChannelRequest> JoinRequests(unsigned primary)
    {
        std::vector<ChannelRequest> join;
        for (const ChannelRequest& r : ChannelRequests()) {
            if (r.primary == primary && r.kind == 0) {
                join.push_back(r);
            }
        }
        return join;
    }

    // The firmware's BSS record whose BSSID is `bssid`.
    std::optional<sim::fw::BssRecord> BssOf(const sim::air::Mac& bssid)
    {
        for (unsigned i = 0; i < 256; ++i) {
            std::optional<sim::fw::BssRecord> r = Ram().Records().Bss(static_cast<uint8_t>(i));
            if (r && sim::air::MacAt(r->bssid.data()) == bssid) {
                return r;
            }
        }
        return std::nullopt;
    }
};

TEST_P(LinkRecords, TheJoinAsksForTheWholeEightyMegahertzChannelOfTheAccessPoint)
{
    ASSERT_NO_FATAL_FAILURE(
        StartIn(GetParam(), OneAccessPoint("Wide", "02:00:00:05:36:01", "5", 36, 80, "[\"ht\", \"vht\"]")));
    const Outcome o = ScanAndConnect("Wide");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    // The join's request (kind 0) for channel 36: secondary channel above (1), 80 MHz (1) around 42.
    bool seen = false;
    for (const ChannelRequest& r : ChannelRequests()) {
        if (r.primary != 36 || r.kind != 0) {
            continue;
        }
        seen = true;
        EXPECT_EQ(r.band, 2u);
        EXPECT_EQ(r.secondaryOffset, 1u);
        EXPECT_EQ(r.width, 1u);
        EXPECT_EQ(r.centre0, 42u);
        EXPECT_EQ(r.centre1, 0u);
    }
    EXPECT_TRUE(seen) << "no channel-privilege request for the join";
}

TEST_P(LinkRecords, AnEhtLinkGivesTheFirmwareTheAccessPointsEhtOperation)
{
    const sim::air::Mac bssid = {0x02, 0x00, 0x00, 0x06, 0x25, 0x09};
    ASSERT_NO_FATAL_FAILURE(
        StartIn(GetParam(), OneAccessPoint("Eht6", "02:00:00:06:25:09", "6", 37, 320, "[\"he\", \"eht\"]")));
    const Outcome o = ScanAndConnect("Eht6");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    const std::optional<sim::fw::BssRecord> bss = BssOf(bssid);
    ASSERT_TRUE(bss) << "the firmware holds no BSS record of the access point";
    if (!HalIsThirdGeneration(GetParam())) {
        // The second generation speaks no EHT and sends the legacy BSS information.
        EXPECT_FALSE(bss->unified);
        return;
    }
    // Unified BSS information, EHT tag 0x1E: the operation-information-present bit, then the
    // control byte (width 320 MHz: 4) and the two centre channels of the access point's EHT operation.
    ASSERT_EQ(bss->tags.count(0x1E), 1u) << "the BSS information carries no EHT tag";
    const std::vector<uint8_t>& v = bss->tags.at(0x1E);
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2] & 0x7, 4);
    EXPECT_NE(v[3], 0);
}

TEST_P(LinkRecords, TheJoinAsksForTheWhole320MegahertzChannelOfAnEhtAccessPoint)
{
    ASSERT_NO_FATAL_FAILURE(
        StartIn(GetParam(), OneAccessPoint("Eht6", "02:00:00:06:25:09", "6", 37, 320, "[\"he\", \"eht\"]")));
    const Outcome o = ScanAndConnect("Eht6");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    // The join's requests (kind 0) for channel 37 of 6 GHz (band 3). The one the join's confirm sends,
    // after the EHT check of the access point's beacon, names its 320 MHz channel on the third
    // generation; the second generation speaks no EHT and names the 160 MHz channel of the access
    // point's 6 GHz operation (channels 33-61).
    const std::vector<ChannelRequest> join = JoinRequests(37);
    ASSERT_FALSE(join.empty()) << "no channel-privilege request for the join";
    for (const ChannelRequest& r : join) {
        EXPECT_EQ(r.band, 3u);
    }
    const ChannelRequest& last = join.back();
    if (HalIsThirdGeneration(GetParam())) {
        EXPECT_EQ(last.width, 4u);
        EXPECT_EQ(last.centre0, 31u);  // channels 1-61
        EXPECT_EQ(last.centre1, 0u);
    } else {
        EXPECT_EQ(last.width, 2u);
        EXPECT_EQ(last.centre0, 47u);
        EXPECT_EQ(last.centre1, 0u);
    }
}

TEST_P(LinkRecords, TheJoinAsksForTheWholeChannelOfA6GhzAccessPointsOperation)
{
    ASSERT_NO_FATAL_FAILURE(
        StartIn(GetParam(), OneAccessPoint("He6", "02:00:00:06:25:0A", "6", 37, 80, "[\"he\"]")));
    const Outcome o = ScanAndConnect("He6");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    // The request the join's confirm sends, after the HE check of the access point's beacon, names the
    // 80 MHz channel of its 6 GHz operation: channels 33-45 around 39, on both generations.
    const std::vector<ChannelRequest> join = JoinRequests(37);
    ASSERT_FALSE(join.empty()) << "no channel-privilege request for the join";
    for (const ChannelRequest& r : join) {
        EXPECT_EQ(r.band, 3u);
    }
    const ChannelRequest& last = join.back();
    EXPECT_EQ(last.width, 1u);
    EXPECT_EQ(last.centre0, 39u);
    EXPECT_EQ(last.centre1, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, LinkRecords, ::testing::Values(0x3502, 0x3602), e2e::ChipName);

}  // namespace
