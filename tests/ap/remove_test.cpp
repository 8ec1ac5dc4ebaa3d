// The access point's removal of stations: the clean-up after class-2 frames, the firmware's age-out
// reports counted up to the limit, and the OS's disassociate-peer request for one or every station.
#include "ap/ap_fixture.h"

#include "Common/ap/apremove.h"
#include "kshim/wditlv.h"

namespace aptest {
namespace {

class Remove : public ApTest {
protected:
    // The OS's disassociate-peer request (type, revision, size, then the address and the reason).
    NTSTATUS OsRequest(const uint8_t* sta, PULONG read)
    {
        Bytes request = {0x80, 1, 12, 0};
        request.insert(request.end(), sta, sta + 6);
        request.insert(request.end(), {7, 0});
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        WhileServing([&] {
            status = ApOidDisassociatePeerRequest(Adapter(), port_->PortNumber, request.data(),
                                                  static_cast<ULONG>(request.size()), read);
        });
        EXPECT_TRUE(Run([] { return true; }));
        return status;
    }

    // The disassociations the OS learnt of.
    static size_t Disassociations() { return Indications(0x0033).size(); }
};

// No age-out allowance: "P2PAgeout" 0 at start.
class RemoveWithoutAllowance : public Remove {
protected:
    void Configure() override
    {
        Remove::Configure();
        SetConfig("P2PAgeout", 0);
    }
};

TEST_P(Remove, AClass2FrameOfAKnownStationCleansItsEntryUp)
{
    ASSERT_NE(Authenticate(kSta1), nullptr);
    kshim::host::WifiClearIndications();
    ApAuthClass2ErrorAction(Adapter(), port_, kSta1);
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(Disassociations(), 1u);
    // The deauthentication with reason 6 went out as well.
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(U16(sent[0], 24), 6u);
}

TEST_P(Remove, AgeOutCountsToTheLimitOnAGroupOwnerPortThenRemoves)
{
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    PMAC_TABLE_ENTRY e = Associate(kSta1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Kind, 2);
    ASSERT_EQ(Adapter()->RegistryBlock.P2PAgeout, 20);  // "P2PAgeout" at its default
    for (int i = 0; i < 20; ++i) {
        WhileServing([&] { ApAgeoutPeerRequest(Adapter(), e); });
    }
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(e->InactivityCount, 20);
    ASSERT_NE(Entry(kSta1), nullptr);
    EXPECT_TRUE(SentTo(kSta1).empty());
    WhileServing([&] { ApAgeoutPeerRequest(Adapter(), e); });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(kSta1), nullptr);
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xC0);
    EXPECT_EQ(U16(sent[0], 24), 4u);
}

TEST_P(RemoveWithoutAllowance, AgeOutLeavesAStationOfAnAccessPointPortAlone)
{
    PMAC_TABLE_ENTRY e = Associate(kSta1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Kind, 1);
    ASSERT_EQ(Adapter()->RegistryBlock.P2PAgeout, 0);
    WhileServing([&] { ApAgeoutPeerRequest(Adapter(), e); });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_NE(Entry(kSta1), nullptr);
    EXPECT_TRUE(SentTo(kSta1).empty());
}

TEST_P(Remove, TheOsRemovesOneStationOrEveryStation)
{
    ASSERT_NE(Associate(kSta1), nullptr);
    ASSERT_NE(Associate(kSta2), nullptr);
    kshim::host::WifiClearIndications();
    ULONG read = 0;
    EXPECT_EQ(OsRequest(kSta1, &read), STATUS_SUCCESS);
    EXPECT_EQ(read, 12u);
    EXPECT_EQ(Entry(kSta1), nullptr);
    ASSERT_NE(Entry(kSta2), nullptr);
    EXPECT_EQ(Disassociations(), 1u);
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(U16(sent[0], 24), 4u);
    const uint8_t everyone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(OsRequest(everyone, &read), STATUS_SUCCESS);
    EXPECT_EQ(Entry(kSta2), nullptr);
}

// The OS's disconnect task for the broadcast address on a group owner's port removes every client.
TEST_P(Remove, TheOsDisconnectOfTheBroadcastAddressRemovesEveryClientOfAGroupOwner)
{
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    ASSERT_NE(Associate(kSta1), nullptr);
    ASSERT_NE(Associate(kSta2), nullptr);
    const Bytes everyone = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0};
    kshim::host::WdiRequest r = os_.SendWdiRequest(
        device_, 8, kshim::host::WdiMessage(0, 70, kshim::host::WdiTlv(WDI_TLV_DISCONNECT_PARAMETERS, everyone)), 64);
    EXPECT_TRUE(Run([&] { return r.Completed(); }, 2000));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(Entry(kSta2), nullptr);
}

TEST_P(Remove, TheOsRequestForAnAuthenticatedStationDoesNothing)
{
    ASSERT_NE(Authenticate(kSta1), nullptr);
    ULONG read = 0;
    EXPECT_EQ(OsRequest(kSta1, &read), STATUS_SUCCESS);
    EXPECT_NE(Entry(kSta1), nullptr);
    EXPECT_TRUE(SentTo(kSta1).empty());
    // A port whose access point has not started: the request goes on, its result says so.
    SetSsid(nullptr, 0);
    EXPECT_EQ(OsRequest(kSta1, &read), static_cast<NTSTATUS>(0xC0000184u));
    EXPECT_EQ(read, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, Remove, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));
INSTANTIATE_TEST_SUITE_P(Chips, RemoveWithoutAllowance, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
