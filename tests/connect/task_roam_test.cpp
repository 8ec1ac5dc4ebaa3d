// The OS's roam, disconnect and dot11 reset tasks on a started third-generation device: a refused roam
// and its "Roam Info" entry, a roam that goes on, the abort of a roam, a disconnect of an unknown peer,
// a disconnect after the abort of a connect in progress, and the reset of the connection settings.
#include <gtest/gtest.h>

#include "connect/task_support.h"
#include "support/eventually.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/qzcmd_scan.h"

namespace {

using namespace conn_test;

constexpr uint16_t kTaskReset = 7;
constexpr uint16_t kTaskDisconnect = 8;
constexpr uint16_t kTaskRoam = 100;

class RoamTask : public ConnTaskTest {
protected:
    // The driver loads with its system event log on (the service's "EnableSystemEventLog"): the refused
    // roam's "Roam Info" entry goes to it.
    void Configure() override
    {
        ReloadWithSystemEventLog();
    }

    void SetUp() override
    {
        ConnTaskTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(Adapter()->EnableSystemEventLog, 1);
    }

    // The air goes before the device is removed.
    void TearDown() override
    {
        world_.reset();
        ConnTaskTest::TearDown();
    }

    // The OS connected to "home", the one access point on this device's air (its creation of the
    // station's network adapter, its scan and connect tasks): the roaming-candidate table knows no
    // better access point. What the connection indicated and logged is forgotten.
    void ConnectedHome()
    {
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(ConnectHome(&world_));
        Quiesce();
        ASSERT_EQ(port0_->CurrentSsidLen, 4);
        ASSERT_EQ(std::memcmp(port0_->CurrentSsid, "home", 4), 0);
        ASSERT_NE(__atomic_load_n(&port0_->ConnectionFlags, __ATOMIC_ACQUIRE) & 0x81u, 0u);  // the device runs on
        kshim::host::WifiClearIndications();
        kshim::host::ErrorLogClear();
    }

    static Bytes RoamTlvs(uint32_t trigger)
    {
        Settings s;
        s.roamTrigger = trigger;
        s.roamingNeededReason = 0x0102;
        s.mfp = 1;
        return ConnectTlvs("home", 7, 4, BssEntry(Mac(9)), s);
    }

    static Bytes DisconnectTlvs(const Bytes& peer, uint16_t reason)
    {
        Bytes v = peer;
        v.push_back(static_cast<uint8_t>(reason));
        v.push_back(static_cast<uint8_t>(reason >> 8));
        return Tlv(WDI_TLV_DISCONNECT_PARAMETERS, v);
    }

    std::unique_ptr<sim::air::World> world_;
};

TEST_F(RoamTask, ARoamWithoutABetterAccessPointIsRefusedAndLogged)
{
    ASSERT_NO_FATAL_FAILURE(ConnectedHome());
    kshim::host::WdiRequest r = Send(kTaskRoam, 0, 31, RoamTlvs(2));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    Quiesce();
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskRoam)) << "the refused roam ended its task";
    EXPECT_EQ(port0_->ConnectConfig.RefusedRoamCount, 1);
    EXPECT_TRUE(Indications(0x0033).empty()) << "no disassociation for a refused roam";
    std::vector<kshim::host::ErrorLogEntry> log = EventLog(0x40020443u);
    ASSERT_EQ(log.size(), 1u);
    const Bytes& info = log[0].dumpData;
    ASSERT_GE(info.size(), 28u);
    EXPECT_EQ(info[0] | (info[1] << 8), 1) << "the one BSS entry is the candidate list";
    EXPECT_EQ(info[4], 0) << "any-BSSID flag";
    EXPECT_EQ(info[6] | (info[7] << 8), 0x0102);
    EXPECT_EQ(info[10], 2) << "the roam trigger";
    EXPECT_EQ(info[12], 1) << "MFP enabled";
    EXPECT_EQ(info[13], 1) << "refused for lack of a better access point";
    EXPECT_EQ(info[14] | (info[15] << 8), 1) << "refused-roam counter";
}

TEST_F(RoamTask, TriggerOneRoamsEvenWithoutABetterAccessPoint)
{
    kshim::host::WdiRequest r = Send(kTaskRoam, 0, 32, RoamTlvs(1));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    // The failure's completion goes out once the task's work item has returned from the handler.
    (void)QZCxFlushWorkItem(Adapter());
    Quiesce();
    // The old association is indicated as dropped for the roam (reason 2); without the port's own
    // peer entry the roam then fails and its completion carries the failure.
    std::vector<kshim::host::WdiIndication> disassoc = Indications(0x0033);
    ASSERT_EQ(disassoc.size(), 1u);
    std::vector<kshim::host::WdiIndication> done = Indications(0x0065);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0xC0000001u);
    EXPECT_EQ(done[0].TransactionId(), 32u);
    EXPECT_EQ(port0_->ConnectConfig.RefusedRoamCount, 0);
    std::vector<kshim::host::ErrorLogEntry> log = EventLog(0x40020443u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dumpData[13], 0);
}

// A roam without BSS entries looks for any access point of the network; with none better it is
// refused like the others.
TEST_F(RoamTask, ARoamWithoutBssEntriesLooksForAnyAccessPointAndIsRefusedWithoutABetterOne)
{
    ASSERT_NO_FATAL_FAILURE(ConnectedHome());
    Settings s;
    s.roamTrigger = 2;
    kshim::host::WdiRequest r = Send(kTaskRoam, 0, 34, ConnectTlvs("home", 7, 4, {}, s));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    Quiesce();
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskRoam)) << "the refused roam ended its task";
    EXPECT_TRUE(Indications(0x0033).empty()) << "no disassociation for a refused roam";
    std::vector<kshim::host::ErrorLogEntry> log = EventLog(0x40020443u);
    ASSERT_EQ(log.size(), 1u);
    ASSERT_GE(log[0].dumpData.size(), 28u);
    EXPECT_EQ(log[0].dumpData[4], 1) << "any-BSSID flag";
    EXPECT_EQ(log[0].dumpData[13], 1) << "refused for lack of a better access point";
}

TEST_F(RoamTask, AnAbortOfTheRoamSendsItsCompletionWithStatusZero)
{
    kshim::host::WdiRequest roam = Make(kTaskRoam, 0, 33);
    Record(roam);
    EXPECT_EQ(WdiTaskAbortRoamRequest(Adapter(), port0_), STATUS_SUCCESS);
    std::vector<kshim::host::WdiIndication> done = Indications(0x0065);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 33u);
    EXPECT_EQ(WdiTaskAbortRoamRequest(Adapter(), port0_), static_cast<NTSTATUS>(0xC0000001L)) << "no roam pending";
    (void)WdiEventCompleteOid(Adapter(), kshim::host::WdiRequestHandle(roam), nullptr, 0);
}

TEST_F(RoamTask, ADisconnectOfAnUnknownPeerCompletesAtOnce)
{
    kshim::host::WdiRequest r = Send(kTaskDisconnect, 0, 41, DisconnectTlvs(Mac(7), 3));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0015);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 41u);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskDisconnect));
    EXPECT_EQ(port0_->Ind.DisconnectWaiting, 0);
}

// A peer entry from the join but no link yet: the disconnect leaves without a disassociation, so
// no disassociation indication will end the task; it completes at once.
TEST_F(RoamTask, ADisconnectOfAnAccessPointJoinedButNotAssociatedCompletesAtOnce)
{
    const Bytes peer = Mac(7);
    // The OS's connect left the port connecting (2); its task ended by its abort, the attempt's
    // messages never ran.
    HoldMlme();
    ASSERT_EQ(Send(kTaskConnect, 0, 42, ConnectTlvs("home", 1, 0)).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Send(kAbortTask, 0, 43, AbortTlvs(kTaskConnect, 42, 0)).Status(), STATUS_SUCCESS);
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(port0_->Mlme.Req.ConnectionState, 2u);
    kshim::host::WifiClearIndications();
    ASSERT_NE(MacTableInsertEntry(Adapter(), port0_, peer.data(), TRUE), nullptr);
    ASSERT_EQ(port0_->ConnectionFlags & 0x3u, 0u);  // neither an infrastructure nor an ad hoc link
    kshim::host::WdiRequest r = Send(kTaskDisconnect, 0, 44, DisconnectTlvs(peer, 3));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0015);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 44u);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskDisconnect));
    EXPECT_EQ(port0_->Ind.DisconnectWaiting, 0);
    EXPECT_TRUE(Indications(0x0033).empty()) << "no disassociation: there was no link";
}

TEST_F(RoamTask, DisconnectAndResetParametersWithShortLengthsAreRefused)
{
    const struct {
        uint16_t task;
        Bytes tlvs;
    } cases[] = {
        {kTaskDisconnect, Tlv(WDI_TLV_DISCONNECT_PARAMETERS, Bytes(7, 1))},
        {kTaskDisconnect, {}},
        {kTaskReset, Tlv(WDI_TLV_DOT11_RESET_PARAMETERS, {})},
        {kTaskReset, Cat({Tlv(WDI_TLV_DOT11_RESET_PARAMETERS, {0}), Tlv(WDI_TLV_CONFIGURED_MAC_ADDRESS, Bytes(5, 2))})},
        {kTaskRoam, Tlv(WDI_TLV_CONNECTION_SETTINGS, Bytes(14, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        kshim::host::WdiRequest r = Send(c.task, 0, 50, c.tlvs);
        EXPECT_EQ(static_cast<uint32_t>(r.Status()), 0xC0010015u);
    }
    Quiesce();
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
}

TEST_F(RoamTask, ADisconnectCompletesAfterTheConnectInProgressIsAborted)
{
    HoldMlme();
    ASSERT_EQ(Send(kTaskConnect, 0, 60, ConnectTlvs("home", 1, 0)).Status(), STATUS_SUCCESS);
    // Another task waits while the connect is pending.
    EXPECT_NE(Send(kTaskDisconnect, 0, 61, DisconnectTlvs(Mac(7), 3)).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Send(kAbortTask, 0, 62, AbortTlvs(kTaskConnect, 60, 0)).Status(), STATUS_SUCCESS);
    ReleaseMlme();
    Quiesce();
    EXPECT_EQ(Send(kTaskDisconnect, 0, 63, DisconnectTlvs(Mac(7), 3)).Status(), STATUS_SUCCESS);
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x0015);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].TransactionId(), 63u);
}

TEST_F(RoamTask, AResetReturnsTheConnectionSettingsToAnyNetwork)
{
    HoldMlme();
    ASSERT_EQ(Send(kTaskConnect, 0, 70, ConnectTlvs("home", 1, 0, BssEntry(Mac(1), true))).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Send(kAbortTask, 0, 71, AbortTlvs(kTaskConnect, 70, 0)).Status(), STATUS_SUCCESS);
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(port0_->ConnectConfig.AnyBssid, 0);
    const Bytes sameMac(port0_->MacAddress, port0_->MacAddress + 6);
    kshim::host::WdiRequest r =
        Send(kTaskReset, 0, 72, Cat({Tlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1}), Tlv(WDI_TLV_CONFIGURED_MAC_ADDRESS, sameMac)}));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    // The reset completes once connect control reports its machines reset, on the MLME thread.
    EXPECT_TRUE(qzl_test::Eventually([&] { return !Indications(0x003F).empty(); }));
    Quiesce();
    std::vector<kshim::host::WdiIndication> done = Indications(0x003F);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 72u);
    const PORT_CONNECT_CONFIG& cfg = port0_->ConnectConfig;
    EXPECT_EQ(cfg.DesiredSsidRecord.SsidLength, 0u);
    EXPECT_EQ(cfg.CandidateCount, 1u);
    EXPECT_EQ(cfg.AnyBssid, 1);
    EXPECT_EQ(Bytes(cfg.CandidateBssids[0], cfg.CandidateBssids[0] + 6), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(port0_->MacAddress, port0_->MacAddress + 6), sameMac);
    EXPECT_EQ(Adapter()->StaConnect.ResetRequest, 1);
}

// A dot11 reset gives back the channel privilege the firmware granted to the reset port's BSS (the
// unified channel-privilege command 0x27 with its abort tag 1 for the port's BSS index) and forgets
// the grant; a grant held for another BSS stays.
TEST_F(RoamTask, AResetGivesBackTheChannelPrivilegeOfItsPortOnly)
{
    const Bytes sameMac(port0_->MacAddress, port0_->MacAddress + 6);
    const Bytes reset = Cat({Tlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1}), Tlv(WDI_TLV_CONFIGURED_MAC_ADDRESS, sameMac)});
    auto aborts = [&] {
        std::vector<Bytes> out;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27 && e.unifiedCommand->Find(1) != nullptr) {
                out.push_back(e.unifiedCommand->Find(1)->value);
            }
        }
        return out;
    };
    const struct {
        const char* what;
        UCHAR bssOffset;
        bool given;
    } rows[] = {{"another BSS's grant", 1, false}, {"the port's own grant", 0, true}};
    uint32_t transaction = 80;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Quiesce();
        const size_t before = aborts().size();
        PMP_ADAPTER adapter = Adapter();
        // A channel privilege held and granted for the BSS of the row: the grant event's record of it.
        QzCmdChPrivilegeRecordGrant(adapter, static_cast<UCHAR>(port0_->BssIndex + row.bssOffset), 36, 2);
        EXPECT_EQ(Send(kTaskReset, 0, transaction++, reset).Status(), STATUS_SUCCESS);
        EXPECT_TRUE(qzl_test::Eventually([&] { return Indications(0x003F).size() == transaction - 80; }));
        Quiesce();
        const std::vector<Bytes> sent = aborts();
        if (row.given) {
            ASSERT_EQ(sent.size(), before + 1);
            const Bytes& abort = sent.back();
            ASSERT_GE(abort.size(), 3u);
            EXPECT_EQ(abort[0], port0_->BssIndex);
            EXPECT_EQ(abort[2], 0xFF) << "band index 4 in its unified code";
            EXPECT_EQ(adapter->ChPrivilegeHeld, 0);
            EXPECT_EQ(adapter->ChGrantGranted, 0);
        } else {
            EXPECT_EQ(sent.size(), before);
            EXPECT_EQ(adapter->ChPrivilegeHeld, 1);
        }
    }
}

}  // namespace
