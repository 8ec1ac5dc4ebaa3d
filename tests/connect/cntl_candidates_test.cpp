// The connect attempt's candidate order (retry filling, the sort by rank score and the dual-band
// concurrency ranking) and the firmware BSS index slots.
#include "connect/cntl_fixture.h"

#include "Common/mlme/mlmesync_sort.h"

#include "Common/cnm.h"
#include "Common/p2p/p2p.h"

namespace cntltest {
namespace {

class Candidates : public CntlTest {
protected:
    std::vector<std::pair<UCHAR, USHORT>> Order()
    {
        std::vector<std::pair<UCHAR, USHORT>> out;
        const BSS_TABLE& t = adapter_->Mlme.ConnectCandidates;
        for (ULONG i = 0; i < t.EntryCount; ++i) {
            out.emplace_back(t.BssEntry[i].Bssid[5], t.BssEntry[i].Score);
        }
        return out;
    }
    void Clear() { ClearCandidates(); }

    // The connect request's candidate sort of the roaming candidates of "home" into the attempt's list:
    // each candidate's score is its total (an open 5 GHz network on channel 36 heard at -69 dBm or
    // better: 440 and four points per dB above -98, 200 from -48 dBm on), highest first.
    void Sort()
    {
        BssTableSsidSort(adapter_, port_, &adapter_->Mlme.ConnectCandidates, reinterpret_cast<const UCHAR*>("home"), 4);
    }
};

TEST_F(Candidates, ShortListsAreRepeatedUpToFiveAndSortedByScore)
{
    const UCHAR* aps[] = {kApA, kApB, kApC};
    // Heard at -50, -55, -60 and -69 dBm: scores 632, 612, 592 and 556.
    struct Case {
        std::vector<CHAR> signals;
        std::vector<std::pair<UCHAR, USHORT>> expected;
    } cases[] = {
        {{-50}, {{0x0A, 632}, {0x0A, 632}, {0x0A, 632}, {0x0A, 632}, {0x0A, 632}}},
        // Sorted A B, repeated A B A B A, then sorted: A three times before B.
        {{-50, -60}, {{0x0A, 632}, {0x0A, 632}, {0x0A, 632}, {0x0B, 592}, {0x0B, 592}}},
        // Sorted B A, repeated B A B A B.
        {{-60, -50}, {{0x0B, 632}, {0x0B, 632}, {0x0B, 632}, {0x0A, 592}, {0x0A, 592}}},
        // Sorted B C A, repeated B C A B C.
        {{-69, -55, -60}, {{0x0B, 612}, {0x0B, 612}, {0x0C, 592}, {0x0C, 592}, {0x0A, 556}}},
        // Equal scores are never swapped: A B C A B stays as filled.
        {{-50, -50, -50}, {{0x0A, 632}, {0x0B, 632}, {0x0C, 632}, {0x0A, 632}, {0x0B, 632}}},
    };
    for (const Case& c : cases) {
        Clear();
        for (size_t i = 0; i < c.signals.size(); ++i) {
            AddCandidate(aps[i], c.signals[i]);
        }
        Sort();
        ReArrangeConnCandidate(adapter_, &adapter_->Mlme.ConnectCandidates);
        EXPECT_EQ(Order(), c.expected) << c.signals.size() << " candidates";
    }
}

TEST_F(Candidates, FiveOrMoreCandidatesAreLeftAsTheyAre)
{
    const UCHAR kApD[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0D};
    const UCHAR kApE[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0E};
    const UCHAR* aps[] = {kApA, kApB, kApC, kApD, kApE};
    const CHAR signals[] = {-69, -50, -60, -40, -55};
    for (int i = 0; i < 5; ++i) {
        AddCandidate(aps[i], signals[i]);
    }
    Sort();
    ASSERT_EQ(adapter_->Mlme.ConnectCandidates.EntryCount, 5);
    const auto before = Order();
    ReArrangeConnCandidate(adapter_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(Order(), before);
    Clear();
    ReArrangeConnCandidate(adapter_, &adapter_->Mlme.ConnectCandidates);  // empty stays empty
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.EntryCount, 0);
}

class DualBand : public Candidates {
protected:
    void SetUp() override
    {
        Candidates::SetUp();
        go_ = CreatePort(2, 16);  // a group-owner port as the OS makes it, not started
        ASSERT_EQ(adapter_->P2pBlock->GoPort, go_);
    }
    // What the group owner's start leaves (its role flag, band and active mark); the start itself
    // needs the firmware's channel grant, which this adapter has no firmware for.
    void GroupOn(ULONG band)
    {
        adapter_->P2pBlock->P2pRoleFlags = 0x10;  // the group owner is up
        go_->Channel.Band = band;
        go_->P2pGoActive = 1;
    }
    MP_PORT* go_ = nullptr;
};

// A on 2.4 GHz (channel 6) and B on 5 GHz (channel 36), sorted into the attempt's list: at -50 dBm A
// scores 432 (no band points) and B 632.
TEST_F(DualBand, AGroupOnFiveGigahertzBringsTheStationToTwoPointFour)
{
    GroupOn(2);
    AddCandidate(kApA, -50, 1, 6);
    AddCandidate(kApB, -50, 2, 36);
    Sort();
    ASSERT_EQ(Order(), (std::vector<std::pair<UCHAR, USHORT>>{{0x0B, 632}, {0x0A, 432}}));
    ReArrangeDbdcConnCandidate(adapter_, port_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[1].Score, 652);  // 632 + 20
    ReArrangeConnCandidate(adapter_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(Order()[0], (std::pair<UCHAR, USHORT>{0x0A, 652}));
}

TEST_F(DualBand, AGroupOnTwoPointFourMovesTheStationAwayWithAFloorOfZero)
{
    GroupOn(1);
    // A at -40 dBm scores 440; B at -95 dBm (no band points) 252: A goes 20 below B.
    AddCandidate(kApA, -40, 1, 6);
    AddCandidate(kApB, -95, 2, 36);
    Sort();
    ASSERT_EQ(Order(), (std::vector<std::pair<UCHAR, USHORT>>{{0x0A, 440}, {0x0B, 252}}));
    ReArrangeDbdcConnCandidate(adapter_, port_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[0].Score, 232);  // 252 - 20
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[1].Score, 252);
    // The floor: no sort scores a 5 GHz candidate below 240, so the weak score is written.
    adapter_->Mlme.ConnectCandidates.BssEntry[0].Score = 50;
    adapter_->Mlme.ConnectCandidates.BssEntry[1].Score = 10;
    ReArrangeDbdcConnCandidate(adapter_, port_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[0].Score, 0);  // 10 - 20, not below 0
    EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[1].Score, 10);
}

TEST_F(DualBand, NoGroupOrTheCompanionRadioLeavesTheScores)
{
    AddCandidate(kApA, -50, 1, 6);
    AddCandidate(kApB, -50, 2, 36);
    Sort();
    ReArrangeDbdcConnCandidate(adapter_, port_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(Order(), (std::vector<std::pair<UCHAR, USHORT>>{{0x0B, 632}, {0x0A, 432}}));
    GroupOn(2);
    // No step of the driver sets the companion byte (link down only clears it): the branch that reads
    // it is pinned with the byte written.
    adapter_->Mlme.Cntl.DbdcCompanion = 1;
    ReArrangeDbdcConnCandidate(adapter_, port_, &adapter_->Mlme.ConnectCandidates);
    EXPECT_EQ(Order(), (std::vector<std::pair<UCHAR, USHORT>>{{0x0B, 632}, {0x0A, 432}}));
}

class Slots : public mlmetest::MlmeTest {};

TEST_F(Slots, PortsTakeTheLowestFreeSlotAndOwnMacIndex)
{
    // The slots are emptied before port 0 is made (the software control's set-up); the station and
    // access-point ports' creations bind none, the device port's binds slot 4.
    cnmInitBssInfo(adapter_);
    MP_PORT* first = CreateStationPort();
    MP_PORT* second = CreatePort(1, 1);
    MP_PORT* device = CreatePort(2, 8);
    for (MP_PORT* p : {first, second}) {
        EXPECT_EQ(p->BssIndex, 0xFF) << "port " << p->PortNumber << " holds no slot";
    }
    EXPECT_EQ(device->BssIndex, 4);

    PBSS_INDEX_SLOT s = cnmInitAndGetBssIndexForPort(adapter_, first, 0, FALSE);
    ASSERT_EQ(s, &adapter_->BssIndexSlots[0]);
    EXPECT_EQ(first->BssIndex, 0);
    EXPECT_EQ(first->OwnMacIndex, 0);
    EXPECT_EQ(s->BandIndex, 0xFF);

    s = cnmInitAndGetBssIndexForPort(adapter_, second, 1, FALSE);
    ASSERT_EQ(s, &adapter_->BssIndexSlots[1]);
    EXPECT_EQ(second->BssIndex, 1);
    EXPECT_EQ(second->OwnMacIndex, 1);
    EXPECT_EQ(second->BssIndexValue, 1u);

    // Binding again keeps the slot and changes only the stored value.
    s = cnmInitAndGetBssIndexForPort(adapter_, second, 7, FALSE);
    EXPECT_EQ(s, &adapter_->BssIndexSlots[1]);
    EXPECT_EQ(second->BssIndexValue, 7u);
    EXPECT_EQ(second->OwnMacIndex, 1);

    // The device port always gets slot 4.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cnmInitAndGetBssIndexForPort(adapter_, device, 1, TRUE), &adapter_->BssIndexSlots[4]);
    }
    EXPECT_EQ(device->BssIndex, 4);
    EXPECT_EQ(device->OwnMacIndex, 4);
    PBSS_INDEX_SLOT deviceSlot = GetActiveBssIndexSlot(adapter_, 4);
    ASSERT_EQ(deviceSlot, &adapter_->BssIndexSlots[4]) << "the device port's slot is in use";
    EXPECT_EQ(deviceSlot->Port, device);

    // A freed slot is bound again by the next port; its port reference stayed until then.
    EXPECT_EQ(cnmFreeBssInfo(adapter_, &adapter_->BssIndexSlots[0]), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->BssIndexSlots[0].InUse, 0);
    EXPECT_EQ(adapter_->BssIndexSlots[0].Port, first);
    EXPECT_EQ(cnmFreeBssInfo(adapter_, nullptr), STATUS_SUCCESS);
    // A group owner's creation binds it; binding again keeps that slot.
    MP_PORT* third = CreatePort(3, 16);
    EXPECT_EQ(third->BssIndex, 0);
    EXPECT_EQ(adapter_->BssIndexSlots[0].Port, third);
    EXPECT_EQ(cnmInitAndGetBssIndexForPort(adapter_, third, 1, FALSE), &adapter_->BssIndexSlots[0]);
    EXPECT_EQ(third->OwnMacIndex, 0);
}

TEST_F(Slots, AllFourRoleSlotsTakenGivesNone)
{
    cnmInitBssInfo(adapter_);
    for (ULONG i = 0; i < 4; ++i) {
        // Station ports: port 0 from the software control's set-up, the others as the OS makes them.
        MP_PORT* p = i == 0 ? CreateStationPort() : CreatePort(i, 2);
        EXPECT_EQ(p->BssIndex, 0xFF) << "port " << i << " holds no slot";
        ASSERT_NE(cnmInitAndGetBssIndexForPort(adapter_, p, 0, FALSE), nullptr);
        EXPECT_EQ(p->OwnMacIndex, i);
    }
    // A client's creation asks for a slot and finds none.
    MP_PORT* fifth = CreatePort(4, 32);
    EXPECT_EQ(fifth->BssIndex, 0xFF);
    EXPECT_EQ(cnmInitAndGetBssIndexForPort(adapter_, fifth, 1, FALSE), nullptr);
    EXPECT_EQ(fifth->BssIndex, 0xFF);  // keeps its previous value
}

}  // namespace
}  // namespace cntltest
