// The control tool's group-owner channel policy and scan channels: the preferred lists by kind and with
// PHY modes, the 5 GHz preference, the group owner's hidden SSID, the decision read back, the support
// list, and the station and Wi-Fi Direct scan channels.
#include <gtest/gtest.h>

#include <vector>

#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/he/he_rlm.h"
#include "request_helpers.h"
#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

constexpr ULONG kGetGoSupportCH = 0xFFFCF117;
constexpr ULONG kSetGoPreferredCH = 0xFFFCF118;
constexpr ULONG kResetGoPreferredCH = 0xFFFCF119;
constexpr ULONG kSetGoOperationCH = 0xFFFCF11A;
constexpr ULONG kEnableGoShow = 0xFFFCF11D;
constexpr ULONG kDisableGoShow = 0xFFFCF11E;
constexpr ULONG kSetGoPreferredCHPhymode = 0xFFFCF11F;
constexpr ULONG kResetGoPreferredCHPhymode = 0xFFFCF120;
constexpr ULONG kGetGoPreferredCHPhymode = 0xFFFCF121;
constexpr ULONG kSetScanCH = 0xFFFCF122;
constexpr ULONG kResetScanCH = 0xFFFCF123;
constexpr ULONG kSetGoPreferredBand5G = 0xFFFCF124;

struct Group {
    uint8_t lead;     // byte 0: group 0's follow-station flag
    uint8_t enable;
    uint32_t kind;    // 0 2.4 GHz, 1 5 GHz, 2 both
    std::vector<uint8_t> channels;
    int count = -1;   // the count byte when it differs from the list's size
};

// The 532-byte record: two groups of 264 bytes.
Bytes PreferredRecord(const Group& g0, const Group& g1)
{
    Bytes b(532, 0);
    size_t at = 0;
    for (const Group* g : {&g0, &g1}) {
        b[at] = g->lead;
        b[at + 4] = g->enable;
        Put32(b, at + 8, g->kind);
        b[at + 12] = static_cast<uint8_t>(g->count >= 0 ? g->count : static_cast<int>(g->channels.size()));
        for (size_t i = 0; i < g->channels.size() && i < 251; ++i) {
            b[at + 13 + i] = g->channels[i];
        }
        at += 264;
    }
    return b;
}

class GoPolicy : public PrivateRequestTest {
protected:
    void SetUp() override
    {
        PrivateRequestTest::SetUp();
        Up(0x3502);
    }
    // Makes the stored lists carry PHY modes, as a PHY-mode set with one storable entry leaves them.
    void ListsWithPhyModes()
    {
        Bytes record(766, 0);
        record[0] = 1;
        record[1] = 1;  // 2.4 GHz
        record[2] = 3;  // PHY mode 3
        record[3] = 6;  // channel 6
        ASSERT_EQ(Request(kSetGoPreferredCHPhymode, record).Status(), STATUS_SUCCESS);
        ASSERT_EQ(Policy().ListsCarryPhyModes, 1);
    }
    static std::vector<uint8_t> Channels(const GO_PREFERRED_LIST& l)
    {
        std::vector<uint8_t> out;
        for (unsigned i = 0; i < l.Count; ++i) {
            out.push_back(l.Records[i].Channel);
        }
        return out;
    }
    static std::vector<uint8_t> PhyModes(const GO_PREFERRED_LIST& l)
    {
        std::vector<uint8_t> out;
        for (unsigned i = 0; i < l.Count; ++i) {
            out.push_back(l.Records[i].PhyMode);
        }
        return out;
    }
    MLME_CHANNEL_LISTS& Lists() { return Adapter()->ChannelLists; }
    GO_CHANNEL_POLICY& Policy() { return Adapter()->P2pBlock->GoPolicy; }
    size_t BssInfoCommands()
    {
        Quiesce();
        return LegacyCommandsOf(Ram(), 0x12).size();
    }
};

TEST_F(GoPolicy, PreferredListsFollowTheKindOfEachEnabledGroup)
{
    // Japan's table: 2.4 GHz 1 to 14, 5 GHz 36 to 48, then the DFS channels 52 to 64 and 100 to 144.
    const std::vector<uint8_t> table = SetCountry("JP");
    ASSERT_GE(table.size(), 18u);
    const std::vector<uint8_t> all24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 18),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 36, 40, 44, 48}));
    struct Case {
        const char* name;
        Group g0;
        Group g1;
        std::vector<uint8_t> list24;
        std::vector<uint8_t> list5;
        uint8_t active;
        uint8_t follow;
    };
    const Case cases[] = {
        {"5 GHz from the table, DFS left out", {0, 0, 0, {}}, {0, 1, 1, {}}, {}, {36, 40, 44, 48}, 1, 0},
        {"listed channels unchanged", {1, 1, 0, {1, 6, 11}}, {0, 1, 1, {52, 165}}, {1, 6, 11}, {52, 165}, 1, 1},
        {"both bands split at 15", {0, 1, 2, {3, 14, 15, 40}}, {0, 0, 1, {36}}, {3, 14}, {15, 40}, 1, 0},
        {"both bands from the table", {0, 1, 2, {}}, {0, 0, 0, {}}, all24, {36, 40, 44, 48}, 1, 0},
        {"disabled groups still set the follow flag", {7, 0, 0, {1}}, {0, 0, 1, {36}}, {}, {}, 0, 7},
        {"an unknown kind is skipped", {0, 1, 5, {1}}, {0, 1, 3, {36}}, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ListsWithPhyModes());  // a plain set clears the mark
        DeviceControlRequest r = Request(kSetGoPreferredCH, PreferredRecord(c.g0, c.g1));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 532u);
        EXPECT_EQ(Channels(Lists().GoPreferred24G), c.list24);
        EXPECT_EQ(Channels(Lists().GoPreferred5G), c.list5);
        EXPECT_EQ(Lists().GoPreferredChPolicy, c.active);
        EXPECT_EQ(Policy().FollowStation, c.follow);
        EXPECT_EQ(Policy().ListsCarryPhyModes, 0);
    }
    DeviceControlRequest shortRecord = Request(kSetGoPreferredCH, Bytes(531));
    EXPECT_EQ(shortRecord.Status(), kOverflow);
    EXPECT_EQ(shortRecord.Information(), 532u);
}

// A group holds 251 channel bytes: a count of 255 does not read into the next group, and a list stops
// at 255 entries.
TEST_F(GoPolicy, GroupCountsAndListsStayWithinTheirRoom)
{
    Group g0{0, 1, 0, std::vector<uint8_t>(251, 6), 255};
    Group g1{0xAB, 0, 0, {}};
    Bytes record = PreferredRecord(g0, g1);
    std::fill(record.begin() + 264, record.begin() + 268, 0xAB);
    ASSERT_EQ(Request(kSetGoPreferredCH, record).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Channels(Lists().GoPreferred24G), std::vector<uint8_t>(251, 6));

    Group full0{0, 1, 0, std::vector<uint8_t>(251, 1)};
    Group full1{0, 1, 0, std::vector<uint8_t>(10, 11)};
    ASSERT_EQ(Request(kSetGoPreferredCH, PreferredRecord(full0, full1)).Status(), STATUS_SUCCESS);
    std::vector<uint8_t> expected(251, 1);
    expected.insert(expected.end(), 4, 11);
    EXPECT_EQ(Channels(Lists().GoPreferred24G), expected) << "255 entries, the rest dropped";
}

TEST_F(GoPolicy, PhyModeEntriesAreStoredByTheirBandRules)
{
    struct Entry {
        uint8_t band, phy, channel;
    };
    const std::vector<Entry> entries = {
        {1, 3, 6},    // stored
        {1, 4, 6},    // 2.4 GHz PHY mode above 3
        {1, 0, 15},   // not a 2.4 GHz channel
        {2, 5, 36},   // stored
        {2, 6, 40},   // 5 GHz PHY mode above 5
        {2, 1, 52},   // 50 to 64
        {2, 1, 50},
        {2, 2, 144},  // 100 to 144
        {2, 2, 149},  // stored
        {3, 0, 1},    // no such band
    };
    Bytes record(766, 0);
    record[0] = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        record[1 + 3 * i] = entries[i].band;
        record[2 + 3 * i] = entries[i].phy;
        record[3 + 3 * i] = entries[i].channel;
    }
    DeviceControlRequest r = Request(kSetGoPreferredCHPhymode, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 766u);
    EXPECT_EQ(Channels(Lists().GoPreferred24G), (std::vector<uint8_t>{6}));
    EXPECT_EQ(PhyModes(Lists().GoPreferred24G), (std::vector<uint8_t>{3}));
    EXPECT_EQ(Channels(Lists().GoPreferred5G), (std::vector<uint8_t>{36, 149}));
    EXPECT_EQ(PhyModes(Lists().GoPreferred5G), (std::vector<uint8_t>{5, 2}));
    EXPECT_EQ(Lists().GoPreferredChPolicy, 1);
    EXPECT_EQ(Policy().FollowStation, 1);
    EXPECT_EQ(Policy().ListsCarryPhyModes, 1);

    // Nothing storable: the policy stays cleared.
    Bytes dropped(766, 0);
    dropped[0] = 1;
    dropped[1] = 2;
    dropped[2] = 1;
    dropped[3] = 52;
    ASSERT_EQ(Request(kSetGoPreferredCHPhymode, dropped).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Lists().GoPreferredChPolicy, 0);
    EXPECT_EQ(Policy().FollowStation, 0);
    EXPECT_EQ(Policy().ListsCarryPhyModes, 0);
    EXPECT_EQ(Lists().GoPreferred5G.Count, 0);
    EXPECT_EQ(Request(kSetGoPreferredCHPhymode, Bytes(765)).Status(), kOverflow);
}

TEST_F(GoPolicy, BothResetsClearThePolicyAndThe5GhzPreference)
{
    for (ULONG reset : {kResetGoPreferredCH, kResetGoPreferredCHPhymode}) {
        SCOPED_TRACE(reset);
        ASSERT_EQ(Request(kSetGoPreferredCH, PreferredRecord({1, 1, 0, {1, 6}}, {0, 1, 1, {36}})).Status(),
                  STATUS_SUCCESS);
        ASSERT_EQ(Request(kSetGoPreferredBand5G, Bytes{1}).Status(), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(ListsWithPhyModes());
        DeviceControlRequest r = Request(reset, Bytes(4, 0xFF));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 0u);
        EXPECT_EQ(Lists().GoPreferredChPolicy, 0);
        EXPECT_EQ(Lists().GoPreferred24G.Count, 0);
        EXPECT_EQ(Lists().GoPreferred5G.Count, 0);
        EXPECT_EQ(Policy().FollowStation, 0);
        EXPECT_EQ(Policy().ListsCarryPhyModes, 0);
        EXPECT_EQ(Policy().Prefer5G, 0);
    }
}

TEST_F(GoPolicy, The5GhzPreferenceIsOneOrZeroInAllThreePlaces)
{
    for (uint8_t value : {7, 0, 1}) {
        SCOPED_TRACE(value);
        DeviceControlRequest r = Request(kSetGoPreferredBand5G, Bytes{value, 0xEE});
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 1u);
        const uint8_t stored = value != 0 ? 1 : 0;
        EXPECT_EQ(Policy().Prefer5G, stored);
        EXPECT_EQ(Adapter()->Mlme.Periodic.ForcedRoam, stored);
        EXPECT_EQ(Adapter()->StaConnect.GoPreferredBand, stored);
    }
}

TEST_F(GoPolicy, TheSupportListHasTheTablesChannelsWithoutDfsAnd6Ghz)
{
    // A chip with 6 GHz on ("Config_6G" bit 0) in Japan: the table has the DFS channels 52 to 64 and 100
    // to 144 after 36 to 48, then Japan's 6 GHz channels.
    Down();
    SetConfig("Config_6G", 0x41);
    Up(0x3602);
    ASSERT_TRUE(heRlmIs6GUsable(Adapter()));
    const std::vector<uint8_t> table = SetCountry("JP");
    ASSERT_EQ(table.size(), 58u);
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 14, table.begin() + 34),
              (std::vector<uint8_t>{36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144}));
    for (size_t i = 34; i < table.size(); ++i) {
        EXPECT_EQ(table[i], 1 + 4 * (i - 34)) << "6 GHz channel " << i - 34;
    }
    DeviceControlRequest r = Request(kGetGoSupportCH, Bytes(258, 0xEE));
    ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 258u);
    const Bytes out = r.Output();
    EXPECT_EQ(out[0] | (out[1] << 8), ('J' << 8) | 'P') << "the country, first letter in the high byte";
    ASSERT_EQ(out[2], 18);
    EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 21),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 36, 40, 44, 48}));
    EXPECT_EQ(Request(kGetGoSupportCH, Bytes(257)).Status(), kOverflow);
}

// The group owner's channel decision, as the OS's start of a group owner records it under the tool's
// policy (5 GHz channel 149 preferred with PHY class 4), read back in both layouts.
TEST_F(GoPolicy, TheDecisionIsReadBackInBothLayouts)
{
    Bytes policy(766, 0);
    policy[0] = 1;
    policy[1] = 2;    // 5 GHz
    policy[2] = 4;    // PHY class 4
    policy[3] = 149;
    ASSERT_EQ(Request(kSetGoPreferredCHPhymode, policy).Status(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    ASSERT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, 1, 2, 149, Bytes(8, 'g')));
    Quiesce();
    ASSERT_EQ(Adapter()->P2pBlock->GoDecision.Port, Adapter()->PortList[1]);
    DeviceControlRequest op = Request(kSetGoOperationCH, Bytes(20, 0xEE));
    ASSERT_EQ(op.Status(), STATUS_SUCCESS);
    EXPECT_EQ(op.Information(), 16u);
    EXPECT_EQ(Get32(op.Output(), 0), 1u);
    EXPECT_EQ(Get32(op.Output(), 4), 1u);
    EXPECT_EQ(Get32(op.Output(), 8), 149u);
    EXPECT_EQ(Get32(op.Output(), 12), 1u) << "class 4 on 5 GHz: 40 MHz";
    // The class's PHY mode (11) went through the control thread before the width was decided on it: the
    // group owner stays at the 40 MHz it decided (secondary channel above, centre 151) once every
    // thread is idle, not at the widest width the PHY-mode change alone would give.
    const MP_PORT* go = Adapter()->PortList[1];
    EXPECT_EQ(ReadOnce(go->WirelessMode), 11);
    EXPECT_EQ(ReadOnce(go->Channel.Bandwidth), 1);
    EXPECT_EQ(go->Channel.PrimaryChannel, 149);
    EXPECT_EQ(go->Channel.CentreChannel, 151);
    DeviceControlRequest bytes = Request(kGetGoPreferredCHPhymode, Bytes(4, 0xEE));
    ASSERT_EQ(bytes.Status(), STATUS_SUCCESS);
    EXPECT_EQ(bytes.Output(), (Bytes{1, 2, 149, 4})) << "state, band index + 1, channel, the policy's class";
    EXPECT_EQ(Request(kSetGoOperationCH, Bytes(15)).Status(), kOverflow);
    EXPECT_EQ(Request(kGetGoPreferredCHPhymode, Bytes(3)).Status(), kOverflow);
}

TEST_F(GoPolicy, HidingTheGroupOwnerResendsItsBssInformationOnlyWhileItRuns)
{
    size_t before = BssInfoCommands();
    ASSERT_EQ(Request(kDisableGoShow, Bytes(4)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->GoHidingOption, 1);
    EXPECT_EQ(BssInfoCommands(), before) << "no group owner: only the flag";

    // A group owner the OS started: its decision record names its port.
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    ASSERT_NO_FATAL_FAILURE(StartGroupOwner(os_, device_, 1, 2, 6, Bytes(8, 'g')));
    ASSERT_EQ(Adapter()->P2pBlock->GoDecision.State, 1);
    ASSERT_EQ(Adapter()->P2pBlock->GoDecision.Port, Adapter()->PortList[1]);
    before = BssInfoCommands();  // the start's own BSS information is not the request's
    ASSERT_EQ(Request(kEnableGoShow, Bytes(4)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->GoHidingOption, 0);
    EXPECT_EQ(BssInfoCommands(), before + 1);
    ASSERT_EQ(Request(kDisableGoShow, Bytes(4)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->GoHidingOption, 1);
    EXPECT_EQ(BssInfoCommands(), before + 2);
}

TEST_F(GoPolicy, TheScanChannelPairIsStoredAndCleared)
{
    MLME_SCAN_STATE& scan = Adapter()->Mlme.Scan;
    DeviceControlRequest set = Request(kSetScanCH, Bytes{11, 6, 0xEE});
    EXPECT_EQ(set.Status(), STATUS_SUCCESS);
    EXPECT_EQ(set.Information(), 2u);
    EXPECT_EQ(scan.FixedScanChannelOn, 1);
    EXPECT_EQ(scan.FixedScanChannel, 11) << "the station's channel";
    EXPECT_EQ(scan.FixedP2pScanChannel, 6) << "the Wi-Fi Direct discovery's channel";
    EXPECT_EQ(Request(kSetScanCH, Bytes{1}).Status(), kOverflow);
    EXPECT_EQ(scan.FixedScanChannel, 11);
    ASSERT_EQ(Request(kResetScanCH, Bytes(4)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(scan.FixedScanChannelOn, 0);
    EXPECT_EQ(scan.FixedScanChannel, 0);
    EXPECT_EQ(scan.FixedP2pScanChannel, 0);
}

}  // namespace
