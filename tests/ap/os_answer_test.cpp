// The OS's answer to an association request the access point handed it: the send-association-
// response task sends the response the OS asked for (its status, its elements), completes or removes
// the station, and is refused on other ports and for unknown stations.
#include "ap/ap_fixture.h"

#include "kshim/wditlv.h"

namespace aptest {
namespace {

namespace host = kshim::host;

constexpr uint16_t kSendAssociationResponse = 17;

class OsAnswer : public ApTest {
protected:
    // The task's TLVs: the decision, optional elements, the request it answers.
    static Bytes Answer(bool accept, unsigned status, const uint8_t* sta, const Bytes& elements = {})
    {
        Bytes tlvs = host::WdiTlv(WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS,
                                  {static_cast<uint8_t>(accept ? 1 : 0), static_cast<uint8_t>(status & 0xFF),
                                   static_cast<uint8_t>(status >> 8)});
        if (!elements.empty()) {
            const Bytes e = host::WdiTlv(WDI_TLV_VENDOR_SPECIFIC_IE, elements);
            tlvs.insert(tlvs.end(), e.begin(), e.end());
        }
        Bytes request(sta, sta + 6);
        request.push_back(0);  // not a reassociation
        const Bytes info = host::WdiTlv(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO,
                                        host::WdiTlv(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS, request));
        tlvs.insert(tlvs.end(), info.begin(), info.end());
        return tlvs;
    }

    // Sends the task and serves the device until it completes; its status.
    NTSTATUS Send(const Bytes& tlvs)
    {
        host::WdiRequest r =
            os_.SendWdiRequest(device_, kSendAssociationResponse, host::WdiMessage(0, ++transaction_, tlvs), 64);
        EXPECT_TRUE(Run([&] { return r.Completed(); }, 2000));
        return r.Status();
    }

    // An authenticated station whose association request waits for the OS (the port in the soft access
    // point's own mode).
    PMAC_TABLE_ENTRY Waiting(const uint8_t* sta)
    {
        PMAC_TABLE_ENTRY e = Authenticate(sta);
        Receive(AssocFrame(sta));
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            EXPECT_EQ(e->Ap.WaitingForOs, 1);
        }
        EXPECT_TRUE(SentTo(sta).empty());
        host::WifiClearIndications();
        return e;
    }

    uint32_t transaction_ = 40;
};

TEST_P(OsAnswer, TheResponseCarriesTheOsDecisionAndOnlySuccessCompletesTheStation)
{
    const Bytes vendor = {0xDD, 0x05, 0x00, 0x11, 0x22, 0x01, 0x42};
    struct Row {
        const char* name;
        ULONG portType;
        bool accept;
        unsigned osStatus;
        unsigned sent;  // the status in the response
        bool admitted;
        bool noMemory = false;  // the pool refuses the copy of the OS's elements
    };
    // The OS's elements go into a group owner's answers only; without memory for their copy the
    // answer goes out without them.
    const Row rows[] = {
        {"group owner, accepted", WFD_GO, true, 0, 0, true},
        {"group owner, refused", WFD_GO, false, 0, 17, false},
        {"group owner, accepted with a failure status", WFD_GO, true, 37, 37, false},
        {"soft access point, accepted", EXTAP, true, 0, 0, true},
        {"group owner, accepted, no memory for the elements", WFD_GO, true, 0, 0, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OsAnswers();
        if (r.portType == WFD_GO) {
            ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
        }
        ASSERT_EQ(port_->PortType, r.portType);
        PMAC_TABLE_ENTRY e = Waiting(kSta1);
        ASSERT_NE(e, nullptr);
        const UCHAR aid = e->WlanIdx;
        if (r.noMemory) {
            // The task's own copy of the message is the first "ZV51" block, the elements' copy the second.
            host::FaultArmRequest("pool", "ZV51", 2);
        }
        EXPECT_EQ(Send(Answer(r.accept, r.osStatus, kSta1, vendor)), STATUS_SUCCESS);
        if (r.noMemory) {
            EXPECT_EQ(host::FaultFired("pool"), 1u);
            host::FaultClearAll();
        }
        const std::vector<Bytes> sent = SentTo(kSta1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][0], 0x10);
        EXPECT_EQ(U16(sent[0], 26), r.sent);
        EXPECT_EQ(U16(sent[0], 28) & 0x3FFF, aid);
        EXPECT_EQ(std::search(sent[0].begin(), sent[0].end(), vendor.begin(), vendor.end()) != sent[0].end(),
                  r.portType == WFD_GO && !r.noMemory);
        // The OS hears of the response it asked for.
        EXPECT_EQ(Indications(0x0049).size(), 1u);
        if (r.admitted) {
            ASSERT_EQ(Entry(kSta1), e);
            EXPECT_EQ(e->Dot11State, 3);
            EXPECT_EQ(e->Ap.WaitingForOs, 0);
            EXPECT_NE(port_->Ap.Flags & 0x80u, 0u);
            // A group owner with an admitted client is connected (bit 7 of its connection flags).
            EXPECT_EQ((port_->ConnectionFlags & 0x80u) != 0, r.portType == WFD_GO);
            const std::optional<sim::fw::StaRecord> record = FirmwareRecord(kSta1);
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->state, 2);  // associated
            // The station leaves again for the next row; with its last client the group owner's
            // connected bit goes.
            Receive(FromStation(kDisassoc, kSta1, Le16(8)), e->WlanIdx);
            (void)TakeAir();
            EXPECT_EQ(port_->ConnectionFlags & 0x80u, 0u);
        } else {
            EXPECT_EQ(Entry(kSta1), nullptr);
        }
        ASSERT_EQ(Entry(kSta1), nullptr);
    }
}

TEST_P(OsAnswer, OtherPortsAndUnknownStationsAreRefusedWithoutAFrame)
{
    OsAnswers();
    ASSERT_NE(Waiting(kSta1), nullptr);
    // A station the port does not hold.
    EXPECT_EQ(Send(Answer(true, 0, kSta2)), static_cast<NTSTATUS>(0xC0000001L));
    // An address whose entry is no station of the port: the port's own.
    EXPECT_EQ(Send(Answer(true, 0, port_->MacAddress)), static_cast<NTSTATUS>(0xC0000001L));
    // A port that runs no access point.
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(Adapter(), port_, NdisWdiGetOpModeValue(Adapter(), 2)), STATUS_SUCCESS);
    EXPECT_EQ(Send(Answer(true, 0, kSta1)), static_cast<NTSTATUS>(0xC00000BBL));
    OsAnswers();
    EXPECT_TRUE(SentTo(kSta1).empty());
    EXPECT_TRUE(SentTo(kSta2).empty());
    EXPECT_EQ(Entry(kSta1)->Ap.WaitingForOs, 1);
}

// A response the driver does not build for the OS (the soft access point answers its stations itself:
// no completion is reported from the frame) still ends the OS's task: its completion says it failed,
// and the OS's next task is taken.
TEST_P(OsAnswer, ATaskWhoseResponseIsNotBuiltForTheOsEndsAsFailed)
{
    AnswersItself();
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    Receive(AssocFrame(kSta1));
    (void)TakeAir();
    ASSERT_EQ(e->AssocState, 2u);
    host::WifiClearIndications();
    EXPECT_EQ(Send(Answer(true, 0, kSta1)), STATUS_SUCCESS);
    EXPECT_TRUE(Run([] { return true; }));
    const std::vector<host::WdiIndication> done = Indications(0x0049);
    ASSERT_EQ(done.size(), 1u) << "the task never ended";
    EXPECT_EQ(done[0].Status(), 0xC0000001u);
    EXPECT_EQ(done[0].TransactionId(), transaction_);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kSendAssociationResponse));
}

// The BSS information goes to the firmware with the first station the OS admits after each start of the
// group owner: not with a second station of the same start, again after the OS's stop-AP task and a
// new start.
TEST_P(OsAnswer, TheFirstStationOfEachStartSendsTheBssInformation)
{
    OsAnswers();
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    // The BSS information and radio-link updates the firmware took for the port's BSS while the OS's
    // answer for `sta` ran (the station leaves again afterwards).
    const auto updatesOfAnswer = [&](const uint8_t* sta) -> int {
        PMAC_TABLE_ENTRY e = Waiting(sta);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) {
            return -1;
        }
        const auto updates = [&] {
            const std::optional<sim::fw::BssRecord> b = firmware_->Ram().Records().Bss(port_->BssIndex);
            return b.has_value() ? static_cast<int>(b->updates) : 0;
        };
        const int before = updates();
        EXPECT_EQ(Send(Answer(true, 0, sta)), STATUS_SUCCESS);
        EXPECT_TRUE(Run([] { return true; }));
        const int taken = updates() - before;
        EXPECT_EQ(Entry(sta), e);
        Receive(FromStation(kDisassoc, sta, Le16(8)), e->WlanIdx);
        (void)TakeAir();
        EXPECT_EQ(Entry(sta), nullptr);
        return taken;
    };
    EXPECT_EQ(updatesOfAnswer(kSta1), 1) << "the first station of the start";
    EXPECT_EQ(updatesOfAnswer(kSta2), 0) << "a second station of the same start";
    // The OS stops the access point and starts it again (its SSID given anew).
    host::WdiRequest stop = os_.SendWdiRequest(device_, host::kWdiTaskStopAp, host::WdiMessage(0, ++transaction_, {}), 64);
    ASSERT_TRUE(Run([&] { return stop.Completed(); }, 2000));
    ASSERT_EQ(stop.Status(), STATUS_SUCCESS);
    SetSsid(kSsid, sizeof(kSsid));
    EXPECT_EQ(updatesOfAnswer(kSta1), 1) << "the first station after the new start";
}

// The OS stops the group owner while a station it admitted is associated: the station is sent a
// disassociation with reason 4 (inactivity) before the group goes.
TEST_P(OsAnswer, StoppingTheGroupOwnerDisassociatesItsStationWithReasonFour)
{
    OsAnswers();
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    PMAC_TABLE_ENTRY e = Waiting(kSta1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Send(Answer(true, 0, kSta1)), STATUS_SUCCESS);
    EXPECT_TRUE(Run([] { return true; }));
    ASSERT_EQ(e->AssocState, 2u);
    (void)TakeAir();
    host::WdiRequest stop = os_.SendWdiRequest(device_, host::kWdiTaskStopAp, host::WdiMessage(0, ++transaction_, {}), 64);
    ASSERT_TRUE(Run([&] { return stop.Completed(); }, 2000));
    ASSERT_EQ(stop.Status(), STATUS_SUCCESS);
    std::vector<Bytes> disassociations;
    for (const Bytes& f : SentTo(kSta1)) {
        if (f[0] == 0xA0) {
            disassociations.push_back(f);
        }
    }
    ASSERT_EQ(disassociations.size(), 1u);
    ASSERT_EQ(disassociations[0].size(), 26u);
    EXPECT_EQ(disassociations[0][24], 4);
    EXPECT_EQ(disassociations[0][25], 0);
}

// A station the OS admitted that leaves by a frame of its own: the OS is told it left (its address and
// the status of the way it left) before anything else, and the firmware's record of it goes.
TEST_P(OsAnswer, AnAdmittedStationThatLeavesIsToldToTheOsWithItsAddressAndStatus)
{
    struct Row {
        const char* name;
        bool reauthenticates;  // else it deauthenticates with reason 3
        uint32_t status;       // the status the OS is told
    };
    const Row rows[] = {
        {"authenticates again", true, 0x20004},
        {"deauthenticates with reason 3", false, 0x10003},
    };
    OsAnswers();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PMAC_TABLE_ENTRY e = Waiting(kSta1);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(Send(Answer(true, 0, kSta1)), STATUS_SUCCESS);
        (void)TakeAir();
        ASSERT_EQ(e->Ap.OsAccepted, 1);
        const uint8_t index = e->WlanIdx;
        const size_t removalsBefore = firmware_->Ram().Records().Removals().size();
        host::WifiClearIndications();
        if (r.reauthenticates) {
            Receive(AuthFrame(kSta1, 0, 1), index);
        } else {
            Receive(FromStation(kDeauth, kSta1, Le16(3)), index);
        }
        const std::vector<host::WdiIndication> left = Indications(0x0033);
        ASSERT_EQ(left.size(), 1u);
        // WDI_TLV_DISASSOCIATION_PARAMS (0x010A): the station's address, then the u32 status.
        Bytes params;
        const Bytes& b = left[0].bytes;
        for (size_t at = 16; at + 4 <= b.size();) {
            const unsigned type = U16(b, at), length = U16(b, at + 2);
            if (type == 0x010A && at + 4 + length <= b.size()) {
                params.assign(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + length));
            }
            at += 4 + length;
        }
        ASSERT_EQ(params.size(), 10u);
        EXPECT_EQ(Bytes(params.begin(), params.begin() + 6), Bytes(kSta1, kSta1 + 6));
        EXPECT_EQ(params[6] | params[7] << 8 | params[8] << 16 | static_cast<uint32_t>(params[9]) << 24, r.status);
        const auto removals = firmware_->Ram().Records().Removals();
        bool removed = false;
        for (size_t i = removalsBefore; i < removals.size(); ++i) {
            removed = removed || (!removals[i].all && removals[i].wlanIndex == index);
        }
        EXPECT_TRUE(removed) << "the firmware's record of the station goes";
        EXPECT_EQ(port_->Ap.Flags & 0x80u, 0u) << "no station is connected";
        const std::vector<Bytes> sent = SentTo(kSta1);
        if (r.reauthenticates) {
            // The new authentication is answered as a new station's, whose entry holds no association.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0][0], 0xB0);
            EXPECT_EQ(U16(sent[0], 28), 0u);
            PMAC_TABLE_ENTRY again = Entry(kSta1);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->AssocState, 1u);
            EXPECT_EQ(again->Ap.OsAccepted, 0);
            const std::optional<sim::fw::StaRecord> record = FirmwareRecord(kSta1);
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->state, 1);  // authenticated
            // It leaves for the next row.
            Receive(FromStation(kDeauth, kSta1, Le16(3)), again->WlanIdx);
            (void)TakeAir();
        } else {
            EXPECT_TRUE(sent.empty());
        }
        ASSERT_EQ(Entry(kSta1), nullptr);
    }
}

// A station waiting for the OS's answer whose answer does not come: the OS's task is refused before
// the driver carries it out (no memory for the task's copy of the message; the OS hears the refusal
// and the station is not admitted), or the OS never answers and the station starts over with a new
// authentication. Its request no longer waits for that answer: its next association request goes to
// the OS again, whose next answer admits it.
TEST_P(OsAnswer, AStationWhoseAnswerDoesNotComeReachesTheOsAgain)
{
    struct Row {
        const char* name;
        bool refused;  // else the OS stays silent and the station authenticates again
    };
    const Row rows[] = {{"the answer is refused, the station asks again", true},
                        {"no answer, the station authenticates again and asks", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OsAnswers();
        ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
        PMAC_TABLE_ENTRY e = Waiting(kSta1);
        ASSERT_NE(e, nullptr);
        if (r.refused) {
            // The task's own copy of the message is its first "ZV51" block.
            host::FaultArmRequest("pool", "ZV51", 1);
            const NTSTATUS refused = Send(Answer(true, 0, kSta1));
            EXPECT_EQ(host::FaultFired("pool"), 1u);
            host::FaultClearAll();
            EXPECT_FALSE(NT_SUCCESS(refused)) << "the OS is told its answer was not carried out";
            EXPECT_TRUE(SentTo(kSta1).empty());
            EXPECT_EQ(e->Dot11State, 2) << "the station is not admitted";
        } else {
            Receive(AuthFrame(kSta1, 0, 1), e->WlanIdx);
            ASSERT_EQ(SentTo(kSta1).size(), 1u);
        }
        host::WifiClearIndications();
        Receive(AssocFrame(kSta1));
        ASSERT_EQ(Indications(0x0037).size(), 1u) << "the station's request did not reach the OS";
        ASSERT_EQ(Entry(kSta1), e);
        EXPECT_EQ(e->Ap.WaitingForOs, 1);
        EXPECT_EQ(Send(Answer(true, 0, kSta1)), STATUS_SUCCESS);
        const std::vector<Bytes> sent = SentTo(kSta1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(U16(sent[0], 26), 0u);
        EXPECT_EQ(e->Dot11State, 3);
        Receive(FromStation(kDisassoc, kSta1, Le16(8)), e->WlanIdx);
        (void)TakeAir();
        ASSERT_EQ(Entry(kSta1), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, OsAnswer, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
