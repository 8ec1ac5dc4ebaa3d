// The clients of a Wi-Fi Direct group owner the OS started, each joined through the OS's acceptance,
// removed: the one the firmware reports inactive and the one the OS removes each get a
// deauthentication on the air, are told to the OS as gone, and lose their group entry while the group
// owner gives the group one more second; one whose class-2 frame the receive path cleans up, and one
// that deauthenticates itself, are told to the OS and leave the group too.
#include "ap/ap_fixture.h"

#include <atomic>

#include "Common/ap/apremove.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "fw/link_events.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "support/os_records.h"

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

    // The OS starts the group owner on the retyped port (the start-AP task: WPA2-PSK with CCMP, the
    // group's SSID, channel 1): the group runs in operation mode 3 with its group-owner role raised.
    void StartGroup()
    {
        ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
        qzl_test::StartApRecord p(std::string(kSsid, kSsid + sizeof(kSsid)), 1);
        PUCHAR generated = nullptr;
        ULONG length = 0;
        ASSERT_EQ(WdiTlvGenerateTaskStartAp(&p.Get(), 0, nullptr, &length, &generated), STATUS_SUCCESS);
        const Bytes tlvs(generated, generated + length);
        WdiTlvFreeGenerated(generated);
        const uint16_t portId = static_cast<uint16_t>(port_->PortNumber);
        kshim::host::WdiRequest r = os_.SendWdiRequest(device_, kshim::host::kWdiTaskStartAp,
                                                       kshim::host::WdiMessage(portId, ++transaction_, tlvs), 64);
        // The task ends when the group runs (its completion reaches the OS).
        ASSERT_TRUE(Run([&] { return r.Completed() && !TaskPending(); }, 2000));
        ASSERT_EQ(port_->Mlme.GoStarted, 1);
        ASSERT_EQ(port_->OpMode, 3u);
        ASSERT_NE(ReadOnce(Adapter()->P2pBlock->P2pRoleFlags) & P2P_ROLE_GO_UP, 0u);
        (void)TakeAir();
    }

    // A client joins the group: a station with an RSN element (PSK, CCMP) and a Wi-Fi Direct element
    // naming its device address asks to associate, the group owner hands the request to the OS, and the
    // OS's send-association-response task accepts it. Its group entry: joined (state 32).
    PMAC_TABLE_ENTRY Join(const uint8_t* sta, const uint8_t* device, const Bytes& more = {})
    {
        PMAC_TABLE_ENTRY e = Authenticate(sta);
        if (e == nullptr) {
            return nullptr;
        }
        const Bytes rsn = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
        const Bytes name = {'p', 'e', 'e', 'r'};
        // Device Info (attribute 13): device address, configuration methods, primary device type, no
        // secondary types, the WPS device name.
        const Bytes info = Cat({Bytes(device, device + 6), {0x01, 0x88},
                                {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05}, {0},
                                {0x10, 0x11, 0x00, static_cast<uint8_t>(name.size())}, name});
        const Bytes p2p = Cat({{0x50, 0x6F, 0x9A, 0x09, 13}, Le16(static_cast<unsigned>(info.size())), info});
        Receive(AssocFrame(sta, Cat({Element(48, rsn), Element(221, p2p), more})));
        EXPECT_EQ(e->Ap.WaitingForOs, 1);
        EXPECT_EQ(e->P2pCli.GroupState, 32u);  // P2PSTATE_CLIENT_ASSOC
        EXPECT_EQ(std::memcmp(e->P2pCli.DeviceAddress, device, 6), 0);
        EXPECT_TRUE(InGroup(device));
        (void)TakeAir();
        Bytes tlvs = kshim::host::WdiTlv(WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS, {1, 0, 0});
        Bytes request(sta, sta + 6);
        request.push_back(0);  // not a reassociation
        const Bytes requestInfo = kshim::host::WdiTlv(
            WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO,
            kshim::host::WdiTlv(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS, request));
        tlvs.insert(tlvs.end(), requestInfo.begin(), requestInfo.end());
        kshim::host::WdiRequest r = os_.SendWdiRequest(device_, kSendAssociationResponse,
                                                       kshim::host::WdiMessage(0, ++transaction_, tlvs), 64);
        EXPECT_TRUE(Run([&] { return r.Completed(); }, 2000));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(e->Ap.OsAccepted, 1);
        EXPECT_EQ(e->AssocState, 2u);
        (void)TakeAir();
        return e;
    }
    // The device addresses of the first two clients (stations kSta1 and kSta2).
    static constexpr uint8_t kDevice1[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x01};
    static constexpr uint8_t kDevice2[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x02};
    // The group started with both clients joined.
    struct TwoClients {
        PMAC_TABLE_ENTRY first;
        PMAC_TABLE_ENTRY second;
    };
    void StartGroupWithTwoClients(TwoClients* clients)
    {
        ASSERT_NO_FATAL_FAILURE(StartGroup());
        clients->first = Join(kSta1, kDevice1);
        clients->second = Join(kSta2, kDevice2);
        ASSERT_NE(clients->first, nullptr);
        ASSERT_NE(clients->second, nullptr);
    }
    // Whether an OS task is pending, read under the lock its writers hold.
    bool TaskPending()
    {
        WDI_CNTL_BLOCK& cntl = Adapter()->Wdi.CntlBlock;
        KIRQL irql;
        KeAcquireSpinLock(&cntl.PendingLock, &irql);
        const bool pending = cntl.TaskPending != 0;
        KeReleaseSpinLock(&cntl.PendingLock, irql);
        return pending;
    }
    static constexpr uint16_t kSendAssociationResponse = 17;
    uint32_t transaction_ = 60;
    bool InGroup(const uint8_t* device) { return P2pGroupTabSearch(Adapter(), device) < 30; }
    static size_t Disassociations() { return Indications(0x0033).size(); }


    // What a client's leave leaves behind of a switch in progress: the firmware reported the group's
    // BSS absent and the group's announced switch holds the adapter's transmit (flag 0x20), then the
    // client leaves over the air. Returns the wait for the group's channel after the leave (0 at once when
    // the group counts as present, the 500 ms time-out 258 while absent) and whether the hold is still on.
    struct AfterLeave {
        NTSTATUS grant;
        bool held;
    };
    AfterLeave LeaveDuringSwitch(const uint8_t* sta, PMAC_TABLE_ENTRY entry)
    {
        Ram().Raise(sim::fw::AbsencePresenceEvent(chip_->model().generation, port_->BssIndex, true, 0));
        EXPECT_TRUE(Run([&] { return ReadOnce(port_->Grant.BssAbsent) != 0; }, 1000));
        AdapterSetFlag(Adapter(), ADAPTER_FLAG_TX_HELD, "test");
        Receive(FromStation(kDisassoc, sta, Le16(8)), entry->WlanIdx);
        AfterLeave after{};
        // The wait runs on a thread of the simulation while the clock moves on a millisecond at a time.
        std::atomic<bool> done{false};
        {
            kshim::host::SimThread waiter([&] {
                after.grant = MultiChannelWaitForChannelGrant(Adapter(), port_);
                done = true;
            });
            EXPECT_TRUE(Run([&] { return done.load(); }, 1000));
        }
        after.held = AdapterTestFlags(Adapter(), ADAPTER_FLAG_TX_HELD);
        AdapterClearFlag(Adapter(), ADAPTER_FLAG_TX_HELD, "test");
        return after;
    }
};

TEST_P(GoClientLeaves, ToldToTheOsOnTheAirAndOutOfTheGroup)
{
    TwoClients clients{};
    ASSERT_NO_FATAL_FAILURE(StartGroupWithTwoClients(&clients));
    PMAC_TABLE_ENTRY e1 = clients.first;
    kshim::host::WifiClearIndications();

    // The firmware reports the first inactive (no age-out allowance): deauthentication reason 4.
    WhileServing([&] { ApAgeoutPeerRequest(Adapter(), e1); });
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_FALSE(InGroup(kDevice1));
    EXPECT_TRUE(InGroup(kDevice2));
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
    EXPECT_FALSE(InGroup(kDevice2));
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

// The firmware learns that the group serves no client when the last one leaves: a client that leaves
// while another stays sends it nothing, the last one's departure sends the group's BSS information once,
// marked not connected (legacy byte 1, the unified basic tag's byte 8).
TEST_P(GoClientLeaves, TheLastClientsLeaveTellsTheFirmwareTheGroupIsWithoutClients)
{
    TwoClients clients{};
    ASSERT_NO_FATAL_FAILURE(StartGroupWithTwoClients(&clients));
    PMAC_TABLE_ENTRY e1 = clients.first;
    PMAC_TABLE_ENTRY e2 = clients.second;
    const auto bss = [&] {
        const std::optional<sim::fw::BssRecord> b = Ram().Records().Bss(port_->BssIndex);
        EXPECT_TRUE(b.has_value());
        return b.value_or(sim::fw::BssRecord{});
    };
    const unsigned before = bss().updates;
    Receive(FromStation(kDisassoc, kSta1, Le16(8)), e1->WlanIdx);
    (void)TakeAir();
    ASSERT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(bss().updates, before) << "a client stays";
    Receive(FromStation(kDisassoc, kSta2, Le16(8)), e2->WlanIdx);
    (void)TakeAir();
    ASSERT_EQ(Entry(kSta2), nullptr);
    const sim::fw::BssRecord last = bss();
    EXPECT_EQ(last.updates, before + 1) << "the last client left";
    if (last.unified) {
        ASSERT_EQ(last.tags.count(0x00), 1u);
        ASSERT_GE(last.tags.at(0x00).size(), 9u);
        EXPECT_EQ(last.tags.at(0x00)[8], 1) << "not connected";
    } else {
        ASSERT_GE(last.info.size(), 2u);
        EXPECT_EQ(last.info[1], 1) << "not connected";
    }
}

// A group owner that follows channel switches ("P2PECSAEnable", with the automatic group-owner band,
// that is no fixed "WfdGOOperatingChannel"): a client that can follow the group's switch is recorded, and
// when a client leaves, the group's absence and the transmit hold of a switch end with it.
class GoClientLeavesSwitchingGroup : public GoClientLeaves {
protected:
    void Configure() override
    {
        GoClientLeaves::Configure();
        SetConfig("WfdGOOperatingChannel", 0);
        SetConfig("P2PECSAEnable", 1);
    }
};

TEST_P(GoClientLeavesSwitchingGroup, AClientThatFollowsSwitchesIsRecordedAndItsLeaveEndsTheSwitchHold)
{
    ASSERT_NO_FATAL_FAILURE(StartGroup());
    ASSERT_EQ(port_->Cfg.P2pMcc.P2pEcsaEnable, 1) << "the group owner follows switches";
    // Extended Capabilities, bit 2: extended channel switching.
    PMAC_TABLE_ENTRY e = Join(kSta1, kDevice1, Element(127, {0x04, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(port_->Ap.EcsClient, 1);
    kshim::host::WifiClearIndications();
    const AfterLeave after = LeaveDuringSwitch(kSta1, e);
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(Disassociations(), 1u);
    EXPECT_EQ(port_->Ap.EcsClient, 0);
    EXPECT_EQ(after.grant, STATUS_SUCCESS) << "the group is present again";
    EXPECT_FALSE(after.held);
}

// Without switches (the group owner's channel fixed by "WfdGOOperatingChannel", its default 11), a
// client's leave leaves the group's absence and the hold to the switch.
TEST_P(GoClientLeaves, WithoutSwitchesALeaveLeavesTheGroupsAbsenceAlone)
{
    ASSERT_NO_FATAL_FAILURE(StartGroup());
    ASSERT_EQ(port_->Cfg.P2pMcc.P2pEcsaEnable, 0);
    PMAC_TABLE_ENTRY e = Join(kSta1, kDevice1, Element(127, {0x04, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(port_->Ap.EcsClient, 0);
    const AfterLeave after = LeaveDuringSwitch(kSta1, e);
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(after.grant, 258) << "still absent: the 500 ms wait ends by its time-out";
    EXPECT_TRUE(after.held);
}

INSTANTIATE_TEST_SUITE_P(Chips, GoClientLeaves, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));
INSTANTIATE_TEST_SUITE_P(Chips, GoClientLeavesSwitchingGroup, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
