// Channel lists derived from the adapter channel list, the clean-channel choices and the 20/40 marks.
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "Common/mlme/mlmesync.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "bss/bss_fixture.h"

namespace bsstest {
namespace {

class ChannelLists : public BssTest {
protected:
    // n access points heard on the channel, each through the scan table's intake.
    void Heard(UCHAR channel, int n)
    {
        const UCHAR frame[24] = {0x80};
        const std::string ssid = "near";
        for (int i = 0; i < n; ++i) {
            const UCHAR bssid[6] = {0x02, 0x0C, 0, 0, channel, static_cast<UCHAR>(++heard_)};
            const BSS_ENTRY_INPUT in =
                qzl_test::HeardBeacon(bssid, ssid, channel, channel <= 14 ? BAND_24G : BAND_5G, frame);
            ASSERT_GE(BssTableSetEntry(A(), port_, adapter_->ScanTable, &in), 0);
        }
    }
    // The control tool's group-owner channel policy with PHY modes: {band (1: 2.4 GHz, 2: 5 GHz), PHY
    // mode, channel} entries in the request's 766-byte record.
    void Policy(std::initializer_list<std::array<UCHAR, 3>> entries)
    {
        std::vector<UCHAR> record(766, 0);
        record[0] = static_cast<UCHAR>(entries.size());
        size_t at = 1;
        for (const auto& e : entries) {
            std::copy(e.begin(), e.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
            at += 3;
        }
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(FuncSetGoPreferredCHPhymode(A(), nullptr, record.data(), static_cast<ULONG>(record.size()), &written,
                                              &needed),
                  STATUS_SUCCESS);
    }
    int heard_ = 0;
    MLME_CHANNEL_LISTS& L() { return adapter_->ChannelLists; }
};

TEST_F(ChannelLists, TheFiveGigahertzListLeavesOutDfsChannelsAndKeepsItsDefaultsWithoutOthers)
{
    SetChannels({{1, BAND_24G}, {52, BAND_5G}, {100, BAND_5G}, {144, BAND_5G}});
    MlmeCreateABChannelList(A());
    ASSERT_EQ(L().AbList.Count, 8);  // unchanged defaults
    EXPECT_EQ(L().AbList.Records[0].Channel, 36);
    EXPECT_EQ(L().AbList.Records[7].Channel, 161);

    SetChannels({{36, BAND_5G}, {64, BAND_5G}, {149, BAND_5G}, {165, BAND_5G}});
    MlmeCreateABChannelList(A());
    ASSERT_EQ(L().AbList.Count, 3);
    EXPECT_EQ(L().AbList.Records[2].Channel, 165);
    // A shorter list of a new country: the record behind its count (channel 149 of the last list) is
    // not the country's and stays out.
    SetChannels({{36, BAND_5G}, {64, BAND_5G}});
    MlmeCreateABChannelList(A());
    ASSERT_EQ(L().AbList.Count, 1);
    EXPECT_EQ(L().AbList.Records[0].Channel, 36);
    EXPECT_EQ(L().AbList.Records[1].Channel, 0);
    SetChannels({{36, BAND_5G}, {64, BAND_5G}, {149, BAND_5G}, {165, BAND_5G}});
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"P2P_GO_Band", 2}}));  // the skip list applies
    MlmeCreateABChannelList(A());
    EXPECT_EQ(L().AbList.Count, 2);
    EXPECT_TRUE(MlmeCheckABSkipChannel(165));
    EXPECT_FALSE(MlmeCheckABSkipChannel(0));
}

TEST_F(ChannelLists, TheCleanChannelPrefersTheLowSideOnlyWhenStrictlyQuieter)
{
    SetChannels({{36, BAND_5G}, {149, BAND_5G}});
    MlmeCreateABChannelList(A());
    struct Case {
        int on36, on149;
        UCHAR clean;
    } cases[] = {{5, 3, 149}, {3, 3, 149}, {2, 3, 36}, {120, 100, 36}};
    for (const Case& c : cases) {
        BssTableInit(adapter_->ScanTable);
        Heard(36, c.on36);
        Heard(149, c.on149);
        MlmeUpdateABCleanChannelList(A());
        EXPECT_EQ(L().AbCleanChannel, c.clean) << c.on36 << "/" << c.on149;
    }
}

TEST_F(ChannelLists, TheAllChannelListStopsAtItsCapacity)
{
    // Written: a count past the list's 118 records, which the domain set-up never stores (it stops at
    // 118); the MLME's copy must stop there on its own.
    adapter_->Country.ChannelListCount = 150;  // more than the adapter list holds
    for (int i = 0; i < 118; ++i) {  // the adapter list holds 118 records
        adapter_->Country.ChannelList[i] = {static_cast<UCHAR>(i + 1), BAND_5G, 0, 0};
    }
    MlmeCreateAllChannelList(A());
    EXPECT_EQ(L().AllList.Count, 118);
    EXPECT_EQ(L().AllList.Records[117].Channel, 118);
    EXPECT_EQ(L().AllList.Records[117].Band, BAND_5G);
}

TEST_F(ChannelLists, BandSelectorsOfTheChannelTest)
{
    SetChannels({{36, BAND_5G}, {37, BAND_6G}, {6, BAND_24G}});
    EXPECT_TRUE(ChannelIsInChannelList(A(), 37, CHANNEL_SEL_6G));
    EXPECT_FALSE(ChannelIsInChannelList(A(), 37, CHANNEL_SEL_24G_5G));
    EXPECT_FALSE(ChannelIsInChannelList(A(), 36, CHANNEL_SEL_6G));
    EXPECT_TRUE(ChannelIsInChannelList(A(), 6, CHANNEL_SEL_24G_5G));
    EXPECT_TRUE(ChannelIsInChannelList(A(), 37, CHANNEL_SEL_ALL));
    EXPECT_FALSE(ChannelIsInChannelList(A(), 40, CHANNEL_SEL_ALL));
    EXPECT_TRUE(ChannelIsInChannelList(A(), 36, CHANNEL_SEL_24G_5G)) << "the list's first record";
    // A shorter list of a new country: the record behind its count (channel 6 of the last list) is
    // not the country's.
    SetChannels({{36, BAND_5G}, {37, BAND_6G}});
    EXPECT_FALSE(ChannelIsInChannelList(A(), 6, CHANNEL_SEL_ALL));
}

TEST_F(ChannelLists, CoexistenceMarksOnTheTwoPointFourGigahertzChannels)
{
    SetChannels({{1, BAND_24G}, {14, BAND_24G}, {36, BAND_5G}, {1, BAND_6G}});
    MlmeSyncChnlSetObssMark(A());
    EXPECT_EQ(adapter_->Country.ChannelList[0].Mark, 1);
    EXPECT_EQ(adapter_->Country.ChannelList[1].Mark, 1);
    EXPECT_EQ(adapter_->Country.ChannelList[2].Mark, 0);
    EXPECT_EQ(adapter_->Country.ChannelList[3].Mark, 0);
    MlmeSyncEraseChnlObssMark(A());
    EXPECT_EQ(adapter_->Country.ChannelList[0].Mark, 0);
}

TEST_F(ChannelLists, TheGroupOwnerChannelFallsBackFromFiveToTwoPointFourGigahertz)
{
    MlmeUpdateGoPreferredCleanChannelList(A());  // switch off: nothing chosen
    EXPECT_EQ(L().GoPreferredChannel, 0);
    Policy({{2, 5, 165}, {2, 4, 149}, {2, 3, 44}});
    ASSERT_EQ(L().GoPreferredChPolicy, 1);
    Heard(149, 2);
    Heard(44, 2);
    MlmeUpdateGoPreferredCleanChannelList(A());
    EXPECT_EQ(L().GoPreferredChannel, 149);  // 165 left out of a longer list; equal counts: high side
    EXPECT_EQ(L().GoPreferredPhyMode, 4);    // the listed channel's PHY mode
    Policy({{1, 3, 1}, {1, 3, 6}});          // 2.4 GHz channels only
    ASSERT_EQ(L().GoPreferred5G.Count, 0);
    Heard(1, 1);
    MlmeUpdateGoPreferredCleanChannelList(A());
    EXPECT_EQ(L().GoPreferredChannel, 6);
    EXPECT_EQ(L().GoPreferredPhyMode, 0);  // a 2.4 GHz choice by its quiet takes no PHY mode
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(FuncResetGoPreferredCHPhymode(A(), nullptr, nullptr, 0, &written, &needed), STATUS_SUCCESS);
    MlmeUpdateGoPreferredCleanChannelList(A());
    EXPECT_EQ(L().GoPreferredChannel, 0);
}

}  // namespace
}  // namespace bsstest
