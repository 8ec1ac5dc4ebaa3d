// The clients of a Wi-Fi Direct group owner port removed: the one the firmware reports inactive and the
// one the OS removes each get a deauthentication on the air, are told to the OS as gone, and lose
// their group entry while the group owner gives the group one more second; one whose class-2 frame
// the receive path cleans up, and one that deauthenticates itself, are told to the OS and leave the
// group too.
#include "ap/ap_fixture.h"

#include "Common/ap/apremove.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/adapter.h"

namespace aptest {
namespace {

class GoClientLeaves : public ApTest {
protected:
    // No age-out allowance ("P2PAgeout" 0): the firmware's first inactivity report removes a client.
    void Configure() override
    {
        ApTest::Configure();
        SetConfig("P2PAgeout", 0);
    }

    // An associated client of the group with its group entry (joined: state 32) under its device
    // address.
    PMAC_TABLE_ENTRY Join(const uint8_t* sta, const uint8_t* device)
    {
        PMAC_TABLE_ENTRY e = Associate(sta);
        if (e == nullptr) {
            return nullptr;
        }
        // The OS's acceptance comes with its association-response task, the joined state (32) with the
        // association of a station carrying Wi-Fi Direct and RSN elements to a group owner the OS started
        // (operation mode 3, `P2pMsStartGo`). This port is retyped to a group owner, not started:
        // written.
        e->Ap.OsAccepted = 1;
        e->P2pCli.GroupState = 32;  // P2PSTATE_CLIENT_ASSOC
        std::memcpy(e->P2pCli.DeviceAddress, device, 6);
        EXPECT_LT(P2pGroupTabInsert(Adapter(), device, 32, nullptr, 0), 30);
        return e;
    }
    bool InGroup(const uint8_t* device) { return P2pGroupTabSearch(Adapter(), device) < 30; }
    static size_t Disassociations() { return Indications(0x0033).size(); }
};

TEST_P(GoClientLeaves, ToldToTheOsOnTheAirAndOutOfTheGroup)
{
    const uint8_t device1[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x01};
    const uint8_t device2[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x02};
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    PMAC_TABLE_ENTRY e1 = Join(kSta1, device1);
    PMAC_TABLE_ENTRY e2 = Join(kSta2, device2);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    Adapter()->P2pBlock->P2pRoleFlags |= P2P_ROLE_GO_UP;
    kshim::host::WifiClearIndications();

    // The firmware reports the first inactive (no age-out allowance): deauthentication reason 4.
    WhileServing([&] { ApAgeoutPeerRequest(Adapter(), e1); });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_FALSE(InGroup(device1));
    EXPECT_TRUE(InGroup(device2));
    EXPECT_EQ(Disassociations(), 1u);
    EXPECT_EQ(port_->P2pGrp.GoTimer.PeriodMs, 1000u);
    const std::vector<Bytes> first = SentTo(kSta1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][0], 0xC0);
    EXPECT_EQ(U16(first[0], 24), 4u);

    // The OS removes the second: a deauthentication goes to it.
    Bytes request = {0x80, 1, 12, 0};
    request.insert(request.end(), kSta2, kSta2 + 6);
    request.insert(request.end(), {7, 0});
    ULONG read = 0;
    WhileServing([&] {
        (void)ApOidDisassociatePeerRequest(Adapter(), port_->PortNumber, request.data(),
                                           static_cast<ULONG>(request.size()), &read);
    });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(kSta2), nullptr);
    EXPECT_FALSE(InGroup(device2));
    EXPECT_EQ(Disassociations(), 2u);
    const std::vector<Bytes> sent = SentTo(kSta2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xC0);

    // A class-2 frame of a third client: the receive path's clean-up tells the OS it is gone and takes it
    // out of the group as well.
    const uint8_t sta3[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x03};
    const uint8_t device3[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x03};
    ASSERT_NE(Join(sta3, device3), nullptr);
    WhileServing([&] { ApAuthClass2ErrorAction(Adapter(), port_, sta3); });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(sta3), nullptr);
    EXPECT_FALSE(InGroup(device3));
    EXPECT_EQ(Disassociations(), 3u);

    // A fourth client deauthenticates itself: the OS, which accepted it, is told it is gone.
    const uint8_t sta4[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x04};
    const uint8_t device4[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x04};
    PMAC_TABLE_ENTRY e4 = Join(sta4, device4);
    ASSERT_NE(e4, nullptr);
    Receive(FromStation(kDeauth, sta4, Le16(3)), e4->WlanIdx);
    EXPECT_EQ(Entry(sta4), nullptr);
    EXPECT_FALSE(InGroup(device4));
    EXPECT_EQ(Disassociations(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Chips, GoClientLeaves, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
