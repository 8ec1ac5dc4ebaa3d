// The time-sharing quotas a connection gets beside a Wi-Fi Direct role: the quotas the 1 s periodic work
// chooses from the throughput classes of each port's own traffic of the second (group owner with one
// client, with more, without clients; a client),
// the end of a client-join period, and the delayed start of a second connection. What the firmware
// receives is read as the chip-configuration texts it took (command 0xCA).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd_scan.h"
#include "p2p_engine/p2p_fixture.h"
#include "support/join_steps.h"
#include "support/eventually.h"
#include "kshim/host/control.h"
#include "Common/mlme/mlme.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/wdiproperty.h"

namespace p2ptest {
namespace {

using Lines = std::vector<std::string>;

const UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0A};

// The settings of the group owner's quota table and of the client's, in table order: {station, group
// owner} per class pair, then {station, client}.
const char* const kGoGrid[MCC_GO_GRID_COUNT] = {
    "MccStaTimeGOLTSTALT",  "MccGOTimeGOLTSTALT",  "MccStaTimeGOHTSTALT",   "MccGOTimeGOHTSTALT",
    "MccStaTimeGOVHTSTALT", "MccGOTimeGOVHTSTALT", "MccStaTimeGOLTSTAHT",   "MccGOTimeGOLTSTAHT",
    "MccStaTimeGOHTSTAHT",  "MccGOTimeGOHTSTAHT",  "MccStaTimeGOVHTSTAHT",  "MccGOTimeGOVHTSTAHT",
    "MccStaTimeGOLTSTAVHT", "MccGOTimeGOLTSTAVHT", "MccStaTimeGOHTSTAVHT",  "MccGOTimeGOHTSTAVHT",
    "MccStaTimeGOVHTSTAVHT", "MccGOTimeGOVHTSTAVHT",
};
const char* const kGcGrid[MCC_GC_GRID_COUNT] = {
    "MccStaTimeGCLTSTALT",  "MccGCTimeGCLTSTALT",  "MccStaTimeGCHTSTALT",  "MccGCTimeGCHTSTALT",
    "MccStaTimeGCLTSTAHT",  "MccGCTimeGCLTSTAHT",  "MccStaTimeGCHTSTAHT",  "MccGCTimeGCHTSTAHT",
    "MccStaTimeGCLTSTAVHT", "MccGCTimeGCLTSTAVHT", "MccStaTimeGCHTSTAVHT", "MccGCTimeGCHTSTAVHT",
};

std::string Sta(unsigned us) { return "MccStaQuotaTimeInUs " + std::to_string(us); }
std::string Go(unsigned us) { return "MccP2pGoQuotaTimeInUs " + std::to_string(us); }
std::string Gc(unsigned us) { return "MccP2pGcQuotaTimeInUs " + std::to_string(us); }

class MccThroughput : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }
    // Whether the OS creates and starts a group owner beside the station.
    virtual bool GroupOwner() const { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        // The installation's time-sharing quotas (ms): the station's 120, the group owner's 121, without
        // clients 240 and 40; grid value i is (i + 1) ms for the group owner's table and (i + 101) ms
        // for the client's, so the quota sent names the row of the table it came from.
        kshim::host::RegistrySetDword("@device", "MccStaQuotaTimeInUs", 120);
        kshim::host::RegistrySetDword("@device", "MccP2pGOQuotaTimeInUs", 121);
        kshim::host::RegistrySetDword("@device", "MccStaTimeNoGOclient", 240);
        kshim::host::RegistrySetDword("@device", "MccGOTimeNoGOclient", 40);
        for (ULONG i = 0; i < MCC_GO_GRID_COUNT; ++i) {
            kshim::host::RegistrySetDword("@device", kGoGrid[i], i + 1);
        }
        for (ULONG i = 0; i < MCC_GC_GRID_COUNT; ++i) {
            kshim::host::RegistrySetDword("@device", kGcGrid[i], i + 101);
        }
        // The software control's station port, then the driver's configuration read, which gives port 0
        // its copy (as the bring-up does): the installation's "HotspotMCCTputOptimization" 1, the
        // thresholds at their defaults (kbit/s; the no-client one in Mbit/s).
        station_ = Port(0, EXTSTA);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"HotspotMCCTputOptimization", 1}}));
        const REGISTRY_BLOCK& reg = A()->RegistryBlock;
        ASSERT_EQ(reg.MccStaLTputThreshold, 1000u);
        ASSERT_EQ(reg.MccStaHTputThreshold, 10000u);
        ASSERT_EQ(reg.MccGOLTputThreshold, 500u);
        ASSERT_EQ(reg.MccGOHTputThreshold, 15000u);
        ASSERT_EQ(reg.MccGCLTputThreshold, 500u);
        ASSERT_EQ(reg.MccNoGoClientStaTputThreshold, 50u);
        TakeFirmwareCommands();
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {149, BAND_5G}});
        if (!GroupOwner()) {
            return;
        }
        // The OS's Wi-Fi Direct device port, then the group owner's.
        device_ = Port(1, WFD_DEVICE);
        ASSERT_NE(device_, nullptr);
        go_ = Port(2, WFD_GO);
        ASSERT_EQ(Block()->GoPort, go_);  // the group-owner mode names it
        // The OS starts the group owner on channel 149 before the station joins: with no station
        // linked and no channel policy, the group keeps the channel the OS asked for.
        ASSERT_NO_FATAL_FAILURE(StartGroupOwner(go_, "DIRECT-qz", 149));
        ASSERT_EQ(go_->Channel.PrimaryChannel, 149);
        ASSERT_EQ(go_->Channel.Band, static_cast<ULONG>(BAND_5G));
        ASSERT_NE(Block()->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);
    }

    void TearDown() override
    {
        StopFirmwareThread();
        if (buffers_) {
            MlmeFreeMemoryHandler(A());
        }
        P2pTest::TearDown();
    }

    // The station joins the access point on channel 36 and links up: the join's grant puts it on the
    // channel; its link up beside the group owner (`MultiChannelPrivAbortDecision`) leaves its start
    // waiting for the switch.
    void StationJoins()
    {
        qzl_test::JoinRequest(A(), station_, kAp, "lab", 36, BAND_5G);
        (void)MlmeCntlProcPendConnectHdlr(A(), station_, nullptr);
        ASSERT_EQ(station_->Channel.PrimaryChannel, 36);
        qzl_test::AssociationResponse(A(), station_, kAp);
        {
            qzl_test::MachinesHeld held(A());
            MlmeCntLinkUp(station_, 1);
        }
        ASSERT_NE(station_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        ASSERT_EQ(station_->Channel.PrimaryChannel, 36);
        ASSERT_EQ(station_->Channel.Band, static_cast<ULONG>(BAND_5G));
    }

    // The OS's Wi-Fi Direct client port beside the station (the client mode names it in the control
    // block), with the rows' quotas.
    void CreateClient()
    {
        client_ = Port(3, WFD_CLIENT);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(Block()->ClientPort, client_);
    }

    // The group owner admits a client: its authentication and association over the air.
    // The MLME buffers the group owner's association responses are built in are set up at the first
    // client, after the station's join: with buffers, the join would send its probe requests over the
    // bus the PCI start binds, which this adapter has not.
    void ClientAssociates(UCHAR last)
    {
        if (!buffers_) {
            ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
            buffers_ = true;
        }
        ASSERT_NE(P2pTest::ClientAssociates(go_, last, true), nullptr);
        // Its authentication beside the time-shared station started a client-join period (a hotspot's
        // own mark on a hotspot): the period ends by the command its 15 s timer posts.
        UCHAR& joining = go_->HotspotGo != 0 ? go_->HotspotMcastConActive : go_->GoMcastConActive;
        ASSERT_EQ(joining, 1);
        ASSERT_EQ(MultiChannelMcastConAbortExec(go_, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(joining, 0);
    }

    // The station, linked on channel 36, starts beside the group owner on channel 149 of the same band:
    // the switch gives the radio to both by time sharing.
    void TimeSharingStarts()
    {
        // The group owner up on 149 (the fixture's start); the station's join and link up beside it
        // decide (`MultiChannelPrivAbortDecision`): its start waits for the switch.
        ASSERT_NO_FATAL_FAILURE(StationJoins());
        ASSERT_FALSE(MultiChannelPrivAbortDecision(A(), station_));
        ASSERT_EQ(Block()->MccPendingFlags & P2P_MCC_PENDING_STATION, P2P_MCC_PENDING_STATION);
        ASSERT_EQ(MultiChannelSwitchExec(station_, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(A()->MccActive, 1);
        ASSERT_EQ(A()->TwoChannelConcurrency, 1);
        ASSERT_EQ(go_->Channel.PrimaryChannel, 149);
    }

    void ClientAuthenticates(UCHAR last) { ClientAuthenticatesAt(go_, last); }

    // The access point disassociates the station over the air (reason 8), as the receive path hands the
    // frame to the association machine: the station's link goes down and the OS hears of it.
    void StationLeaves()
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = station_->PortNumber;
        UCHAR* f = elem->Msg;
        f[0] = 0xA0;
        std::memcpy(f + 4, station_->MacAddress, 6);
        std::memcpy(f + 10, kAp, 6);
        std::memcpy(f + 16, kAp, 6);
        f[24] = 8;
        elem->MsgLen = 26;
        {
            qzl_test::MachinesHeld held(A());
            MlmeAssocPeerDisassocAction(A(), elem.get());
        }
        ASSERT_EQ(station_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    }

    // The OS restarts the group, as a hotspot or as a plain group owner: the station leaves its access
    // point, the OS stops the group owner (stop-AP), gives its port the group capability (Cross
    // Connection for a hotspot) and starts it again on channel 149; the station then joins again
    // beside it and time sharing starts.
    void RestartGroup(bool hotspot)
    {
        ASSERT_NO_FATAL_FAILURE(StationLeaves());
        kshim::host::WdiRequest stop = kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskStopAp, kshim::host::WdiMessage(static_cast<uint16_t>(go_->PortNumber), 1), 64);
        ASSERT_EQ(WdiTaskStopAp(A(), kshim::host::WdiRequestHandle(stop), nullptr), STATUS_SUCCESS);
        ASSERT_TRUE(stop.Completed());
        ASSERT_EQ(Block()->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);
        ASSERT_EQ(go_->HotspotGo, 0);
        ASSERT_EQ(A()->MccScenario, 0u) << "the stop ends the group's time-sharing scenario";
        WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
        ad.Presence = WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY;
        ad.GroupCapabilityBitmap = hotspot ? 0x10 : 0x00;  // Cross Connection
        ad.MaximumGroupLimit = 8;
        kshim::host::WdiRequest advertise =
            kshim::host::NewWdiRequest(kshim::host::kWdiSetAdvertisementInformation,
                                       kshim::host::WdiMessage(static_cast<uint16_t>(go_->PortNumber), 1), 0);
        ASSERT_EQ(WdiPropertySetAdvertisementInfo(A(), kshim::host::WdiRequestHandle(advertise), &ad), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(advertise), STATUS_SUCCESS, 0);
        ASSERT_NO_FATAL_FAILURE(StartGroupOwner(go_, "DIRECT-qz", 149));
        ASSERT_EQ(go_->Channel.PrimaryChannel, 149);
        ASSERT_EQ(go_->HotspotGo, hotspot ? 1 : 0);
        // The join's probe requests would go over the bus with the MLME buffers set up: they go before
        // the join and come back at the next client (ClientAssociates).
        if (buffers_) {
            MlmeFreeMemoryHandler(A());
            buffers_ = false;
        }
        ASSERT_NO_FATAL_FAILURE(TimeSharingStarts());
    }

    // The control tool's private setting of a named value (its record: the value, then the name).
    void SetReg(const char* name, ULONG value)
    {
        std::vector<UCHAR> record(56, 0);
        std::memcpy(record.data(), &value, 4);
        std::memcpy(record.data() + 4, name, std::strlen(name));
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(FuncSetReg(A(), nullptr, record.data(), static_cast<ULONG>(record.size()), &written, &needed),
                  STATUS_SUCCESS);
    }

    // The quota texts the firmware took since `mark_`.
    Lines QuotasSinceMark()
    {
        Lines out;
        const std::vector<sim::fw::LegacyCommand> all = FirmwareCommands();
        for (size_t i = mark_; i < all.size(); ++i) {
            if (all[i].cmdId == 0xCA && all[i].payload.size() == 328) {
                out.emplace_back(reinterpret_cast<const char*>(all[i].payload.data() + 8));
            }
        }
        return out;
    }

    // The private request that gives the group owner a preferred 5 GHz channel (the channel policy), or
    // the one that takes the policy away.
    void ChannelPolicy(bool on)
    {
        ULONG written = 0;
        ULONG needed = 0;
        if (!on) {
            ASSERT_EQ(FuncResetGoPreferredCH(A(), nullptr, nullptr, 0, &written, &needed), STATUS_SUCCESS);
            return;
        }
        std::vector<UCHAR> record(532, 0);
        record[4] = 1;   // enabled
        record[8] = 1;   // 5 GHz
        record[12] = 1;  // one channel
        record[13] = 36;
        ASSERT_EQ(FuncSetGoPreferredCH(A(), nullptr, record.data(), static_cast<ULONG>(record.size()), &written,
                                       &needed),
                  STATUS_SUCCESS);
    }

    // One second of traffic, each port's own bytes at the given kbit/s (the data path's counts), then
    // the 1 s periodic work: the texts of the quotas it sent, each port's last quota forgotten first
    // when asked.
    Lines Second(ULONG staKbps, ULONG goKbps, ULONG gcKbps, bool fresh = true)
    {
        if (fresh) {
            for (MP_PORT* p : {station_, go_, client_}) {
                if (p != nullptr) {
                    p->Mlme.Scan.LastStayTime = 0;  // no routine forgets a linked port's last quota
                }
            }
        }
        station_->TrafficTxBytes += static_cast<LONG64>(staKbps) * 125;  // the data path's count (not run here)
        if (go_ != nullptr) {
            go_->TrafficTxBytes += static_cast<LONG64>(goKbps) * 125;  // the data path's count
        }
        if (client_ != nullptr) {
            client_->TrafficRxBytes += static_cast<LONG64>(gcKbps) * 125;  // the receive path's count
        }
        mark_ = FirmwareCommands().size();
        MlmePeriodicExec1s(A());
        return QuotasSinceMark();
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
    MP_PORT* go_ = nullptr;
    MP_PORT* client_ = nullptr;
    size_t mark_ = 0;
    bool buffers_ = false;
};

// A group owner with one client (three entries on its port): the station's class (L below 1000, M
// below 10000, H) and the group owner's (L below 500, M, and with the channel policy VH from 15000)
// pick the row; the scenario is 1..9 with the policy, 21..28 without.
TEST_F(MccThroughput, AGroupOwnerWithOneClientTakesTheRowOfBothClasses)
{
    ASSERT_NO_FATAL_FAILURE(TimeSharingStarts());
    ASSERT_NO_FATAL_FAILURE(ClientAssociates(1));
    ASSERT_EQ(go_->MacTab.PeerCount, 3u);  // the port's own two and the client's
    const struct {
        ULONG sta, go;
        UCHAR policy;
        ULONG scenario;
        unsigned staMs, goMs;  // the grid values of the row
    } rows[] = {
        {999, 499, 1, 1, 1, 2},       {999, 500, 1, 2, 3, 4},      {999, 15000, 1, 3, 5, 6},
        {1000, 0, 1, 4, 7, 8},        {9999, 14999, 1, 5, 9, 10},  {5000, 20000, 1, 6, 11, 12},
        {10000, 100, 1, 7, 13, 14},   {20000, 600, 1, 8, 15, 16},  {20000, 15000, 1, 9, 17, 18},
        {999, 499, 0, 21, 1, 2},      {999, 20000, 0, 22, 3, 4},   {5000, 0, 0, 24, 7, 8},
        {5000, 20000, 0, 25, 9, 10},  {10000, 0, 0, 27, 13, 14},   {10000, 20000, 0, 28, 15, 16},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sta << "/" << r.go << " policy " << int(r.policy));
        ChannelPolicy(r.policy != 0);
        EXPECT_EQ(Second(r.sta, r.go, 0), (Lines{Sta(r.staMs * 1000), Go(r.goMs * 1000)}));
        EXPECT_EQ(A()->TputSta, r.sta);
        EXPECT_EQ(A()->TputGo, r.go);
        EXPECT_EQ(A()->MccScenario, r.scenario);
        // The same classes the next second: nothing is sent again.
        EXPECT_TRUE(Second(r.sta, r.go, 0, false).empty());
    }
    // A hotspot without the channel policy gets no throughput quotas: the OS restarts the group as a
    // hotspot, whose stop removes the client still associated (the group owner keeps its own two
    // entries), and the client joins it again: the own two entries and the one client.
    ChannelPolicy(false);
    ASSERT_NO_FATAL_FAILURE(RestartGroup(true));
    EXPECT_EQ(MacTableLookup(A(), go_, ClientAddress(1).data()), nullptr);
    EXPECT_EQ(go_->MacTab.PeerCount, 2u);
    ASSERT_NO_FATAL_FAILURE(ClientAssociates(1));
    ASSERT_EQ(go_->MacTab.PeerCount, 3u);
    EXPECT_TRUE(Second(0, 0, 0).empty());
}

// More clients (four entries) always give the fixed pair (scenario 12); a group owner without
// clients gives its own quota first below 50 Mbit/s of the station (scenario 10), else the no-client
// pair with the station first (11); a client join in progress gives none of these.
TEST_F(MccThroughput, MoreClientsNoClientsAndAJoinInProgress)
{
    ASSERT_NO_FATAL_FAILURE(TimeSharingStarts());
    ASSERT_NO_FATAL_FAILURE(ClientAssociates(1));
    ASSERT_NO_FATAL_FAILURE(ClientAssociates(2));
    ASSERT_EQ(go_->MacTab.PeerCount, 4u);
    EXPECT_EQ(Second(50000, 50000, 0), (Lines{Sta(120000), Go(121000)}));
    EXPECT_EQ(A()->MccScenario, 12u);
    // The clients leave over the air: the group owner has none.
    ASSERT_NO_FATAL_FAILURE(ClientLeaves(go_, 1));
    ASSERT_NO_FATAL_FAILURE(ClientLeaves(go_, 2));
    ASSERT_EQ(go_->MacTab.PeerCount, 2u);
    EXPECT_EQ(Second(49000, 0, 0), (Lines{Go(121000), Sta(120000)}));
    EXPECT_EQ(A()->TputStaMbps, 49u);
    EXPECT_EQ(A()->MccScenario, 10u);
    EXPECT_EQ(Second(50000, 0, 0), (Lines{Sta(240000), Go(40000)}));
    EXPECT_EQ(A()->MccScenario, 11u);
    // A client authenticates while the station on another channel shares the radio: its join period.
    ClientAuthenticates(3);
    EXPECT_EQ(go_->GoMcastConActive, 1);
    EXPECT_TRUE(Second(50000, 0, 0).empty());
}

// The control tool's change of a throughput-grid quota while the driver runs reaches the firmware at
// the next second: the station's value (kept in the station port) and the group owner's (kept in the
// group owner's port) of the row the classes pick.
TEST_F(MccThroughput, AGridQuotaChangedAtRunTimeIsTheOneSent)
{
    ASSERT_NO_FATAL_FAILURE(TimeSharingStarts());
    ASSERT_NO_FATAL_FAILURE(ClientAssociates(1));
    ASSERT_NO_FATAL_FAILURE(SetReg("MccStaTimeGOLTSTALT", 60));
    ASSERT_NO_FATAL_FAILURE(SetReg("MccGOTimeGOLTSTALT", 70));
    EXPECT_EQ(Second(999, 499, 0), (Lines{Sta(60000), Go(70000)}));
    EXPECT_EQ(A()->MccScenario, 21u);
    // A row left alone keeps the installation's values.
    EXPECT_EQ(Second(5000, 0, 0), (Lines{Sta(7000), Go(8000)}));
}

// A client's join period ends early when the OS asks the group owner for a low-latency connection
// (connection quality 2) or, with the throughput optimisation, gives a hotspot's client its default
// key: the join mark is cleared and the fixed quotas go at once (without the optimisation for the
// group owner; a hotspot's also ends its scenario), so the station does not wait out the 15 s (6 s).
// Another connection quality, or a hotspot's default key without the optimisation, leaves the
// period to its timer.
TEST_F(MccThroughput, TheOsEndsAClientsJoinPeriodEarly)
{
    enum Request { kLowLatency, kBalanced, kDefaultKey };
    const Lines fixed = {Go(121000), "CnmAbsenceMarginInUs 5000", Sta(120000)};
    const struct {
        const char* what;
        UCHAR hotspot, optimisation;
        Request request;
        bool ends;
        Lines sent;
        ULONG scenario;
    } rows[] = {
        {"low latency on a group owner", 0, 0, kLowLatency, true, Lines{"mira 1", fixed[0], fixed[1], fixed[2]}, 13},
        {"low latency on a group owner with the optimisation", 0, 1, kLowLatency, true, Lines{"mira 1"}, 13},
        {"another connection quality", 0, 0, kBalanced, false, Lines{}, 13},
        {"a hotspot's default key with the optimisation", 1, 1, kDefaultKey, true, fixed, 0},
        {"a hotspot's default key without the optimisation", 1, 0, kDefaultKey, false, Lines{}, 13},
    };
    UCHAR client = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"HotspotMCCTputOptimization", r.optimisation}}));
        ASSERT_NO_FATAL_FAILURE(RestartGroup(r.hotspot != 0));
        ClientAuthenticates(client++);
        UCHAR& joining = r.hotspot != 0 ? go_->HotspotMcastConActive : go_->GoMcastConActive;
        ASSERT_EQ(joining, 1);
        ASSERT_EQ(A()->MccScenario, 13u);
        mark_ = FirmwareCommands().size();
        const uint16_t portId = static_cast<uint16_t>(go_->PortNumber);
        if (r.request == kDefaultKey) {
            WDI_DEFAULT_KEY_ID_PARAMETERS key{1};
            kshim::host::WdiRequest q = kshim::host::NewWdiRequest(31, kshim::host::WdiMessage(portId, 1), 0);
            EXPECT_EQ(WdiPropertySetDefaultKeyId(A(), kshim::host::WdiRequestHandle(q), &key), STATUS_SUCCESS);
            WifiRequestComplete(kshim::host::WdiRequestHandle(q), STATUS_SUCCESS, 0);
        } else {
            WDI_CONNECTION_QUALITY_PARAMETERS quality{};
            quality.ConnectionQuality = r.request == kLowLatency ? 2 : 3;
            kshim::host::WdiRequest q = kshim::host::NewWdiRequest(32, kshim::host::WdiMessage(portId, 1), 0);
            const NTSTATUS status = WdiPropertySetConnectionQuality(A(), kshim::host::WdiRequestHandle(q), &quality);
            WifiRequestComplete(kshim::host::WdiRequestHandle(q), status, 0);
        }
        Lines sent;
        for (const std::string& t : QuotasSinceMark()) {
            if (t.rfind("Mcc", 0) == 0 || t.rfind("Cnm", 0) == 0 || t.rfind("mira", 0) == 0) {
                sent.push_back(t);
            }
        }
        EXPECT_EQ(sent, r.sent);
        EXPECT_EQ(joining, r.ends ? 0 : 1);
        EXPECT_EQ(A()->MccScenario, r.scenario);
        // The rest of the period is its timer's (a hotspot's mark without the optimisation stays).
        EXPECT_EQ(MultiChannelMcastConAbortExec(go_, nullptr), STATUS_SUCCESS);
    }
}

// The station beside a Wi-Fi Direct client, without a group owner.
class MccThroughputClient : public MccThroughput {
protected:
    bool GroupOwner() const override { return false; }
};

// A client: the station's class and the client's (L below 500, H) pick one of six rows.
TEST_F(MccThroughputClient, AClientTakesTheRowOfBothClasses)
{
    // The station linked on 36, then the client's start beside it on another channel: time sharing.
    ASSERT_NO_FATAL_FAILURE(StationJoins());
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    MultiChannelCLIInStartNewConnection(A(), client_);
    ASSERT_EQ(A()->TwoChannelConcurrency, 1);
    const struct {
        ULONG sta, gc, scenario;
        unsigned staMs, gcMs;
    } rows[] = {{0, 0, 21, 101, 102},      {0, 500, 22, 103, 104},       {1000, 499, 24, 105, 106},
                {1000, 600, 25, 107, 108}, {10000, 0, 27, 109, 110},     {10000, 9999, 28, 111, 112}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sta << "/" << r.gc);
        EXPECT_EQ(Second(r.sta, 0, r.gc), (Lines{Sta(r.staMs * 1000), Gc(r.gcMs * 1000)}));
        EXPECT_EQ(A()->TputGc, r.gc);
        EXPECT_EQ(A()->MccScenario, r.scenario);
    }
}

// The end of a client-join period: a hotspot's join flag (with the throughput optimisation) or a group
// owner's (without it) is cleared and the fixed quotas follow; with the optimisation a group owner's
// flag is cleared and nothing is sent; with the channel policy a hotspot keeps its scenario.
TEST_F(MccThroughput, TheEndOfAClientJoinClearsItsFlagAndSendsTheFixedQuotas)
{
    const struct {
        const char* what;
        UCHAR hotspot, goJoin, hotspotJoin, optimisation, policy;
        bool quotas;
        ULONG scenario;
    } rows[] = {
        {"hotspot with the optimisation", 1, 0, 1, 1, 0, true, 0},
        {"hotspot with the channel policy", 1, 0, 1, 1, 1, false, 13},
        {"group owner without the optimisation", 0, 1, 0, 0, 0, true, 13},
        {"group owner with the optimisation", 0, 1, 0, 1, 0, false, 13},
    };
    UCHAR client = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"HotspotMCCTputOptimization", r.optimisation}}));
        ASSERT_NO_FATAL_FAILURE(RestartGroup(r.hotspot != 0));
        ChannelPolicy(r.policy != 0);
        // A client's authentication starts the join period: the mark of the hotspot or of the group owner.
        ClientAuthenticates(client++);
        EXPECT_EQ(go_->GoMcastConActive, r.goJoin);
        EXPECT_EQ(go_->HotspotMcastConActive, r.hotspotJoin);
        EXPECT_EQ(A()->MccScenario, 13u);  // the join's scenario, which the end keeps or clears
        for (MP_PORT* p : {station_, go_}) {
            p->Mlme.Scan.LastStayTime = 0;  // no routine forgets a linked port's last quota
        }
        mark_ = FirmwareCommands().size();
        EXPECT_EQ(MultiChannelMcastConAbortExec(go_, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(go_->GoMcastConActive, 0);
        EXPECT_EQ(go_->HotspotMcastConActive, 0);
        EXPECT_EQ(A()->MccScenario, r.scenario);
        bool quota = false;
        const std::vector<sim::fw::LegacyCommand> all = FirmwareCommands();
        for (size_t i = mark_; i < all.size(); ++i) {
            quota = quota || (all[i].cmdId == 0xCA &&
                              std::string(reinterpret_cast<const char*>(all[i].payload.data() + 8)) == Go(121000));
        }
        EXPECT_EQ(quota, r.quotas);
    }
}

// A client's authentication at the group owner while the station on another channel shares the radio
// starts a client-join period: the group owner's join mark (a hotspot's own mark on a hotspot), scenario
// 13 and the join quotas, 320 ms for the group owner and 30 ms for the station;
// "MultiChannelMcastConTimer" ends it 15 s later with control command 0x10000800 for the group-owner
// port, whose run clears the mark (and, for a group owner without the throughput optimisation, sends the
// fixed quotas again).
TEST_F(MccThroughput, AClientsAuthenticationStartsAJoinPeriodThatEndsAfter15Seconds)
{
    ASSERT_EQ(MlmePortTimeInit(A(), station_), STATUS_SUCCESS);
    // The control commands that end a join period, by the port they name.
    auto periodEnds = [&] {
        std::vector<ULONG> ports;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&A()->Cmd.ControlQueue)) {
            if (cmd->CmdId == 0x10000800u) {
                ports.push_back(cmd->PortIndex);
            }
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return ports;
    };
    // The join quotas, after the Miracast mode a group owner's join switches on without the
    // optimisation; at the end the fixed quotas: the group owner's, its 5 ms absence margin, the station's.
    const Lines fixed = {Go(121000), "CnmAbsenceMarginInUs 5000", Sta(120000)};
    const struct {
        const char* what;
        UCHAR hotspot, optimisation;
        Lines atJoin;
    } rows[] = {
        {"group owner", 0, 0, Lines{"mira 1", Go(320000), Sta(30000)}},
        {"hotspot with the optimisation", 1, 1, Lines{Go(320000), Sta(30000)}},
    };
    UCHAR client = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The restart on the running clock: the stop's removal of the group's stations waits 10 ms.
        kshim::host::ClockSetAuto();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"HotspotMCCTputOptimization", r.optimisation}}));
        ASSERT_NO_FATAL_FAILURE(RestartGroup(r.hotspot != 0));
        kshim::host::ClockSetManual();
        for (MP_PORT* p : {station_, go_}) {
            p->Mlme.Scan.LastStayTime = 0;  // no routine forgets a linked port's last quota
        }
        (void)periodEnds();
        mark_ = FirmwareCommands().size();
        ClientAuthenticates(client++);
        EXPECT_EQ(r.hotspot != 0 ? go_->HotspotMcastConActive : go_->GoMcastConActive, 1);
        EXPECT_EQ(A()->MccScenario, 13u);
        EXPECT_EQ(QuotasSinceMark(), r.atJoin);
        kshim::host::ClockAdvanceMs(15000 - 1);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_TRUE(periodEnds().empty());
        kshim::host::ClockAdvanceMs(1);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(periodEnds(), (std::vector<ULONG>{go_->PortNumber}));
        mark_ = FirmwareCommands().size();
        EXPECT_EQ(MultiChannelMcastConAbortExec(go_, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(go_->GoMcastConActive, 0);
        EXPECT_EQ(go_->HotspotMcastConActive, 0);
        EXPECT_EQ(QuotasSinceMark(), fixed);
    }
    kshim::host::ClockSetAuto();
    EXPECT_EQ(MlmePortFreeTimer(A(), station_), STATUS_SUCCESS);
}

// The delayed start of a station beside a group owner on another channel: the switch clears the
// station's pending mark, takes two channels with time sharing (the second-generation chip does not
// program dual-band concurrency and both run in one band), names the station the new role and gives
// back the held channel privilege.
TEST_F(MccThroughput, TheSwitchStartsTheWaitingStationAndGivesBackThePrivilege)
{
    // The group owner up (the fixture's start); the station holds the channel its join was granted,
    // and its link up beside the group owner leaves its start waiting for the switch (asked again, the
    // decision still waits).
    ASSERT_NO_FATAL_FAILURE(StationJoins());
    QzCmdChPrivilegeRecordGrant(A(), station_->BssIndex, 36, BAND_5G);
    ASSERT_FALSE(MultiChannelPrivAbortDecision(A(), station_));
    ASSERT_EQ(Block()->MccPendingFlags & P2P_MCC_PENDING_STATION, P2P_MCC_PENDING_STATION);
    const size_t before = Privileges().size();
    A()->ConcurrencyNewRole = 2;  // a mark the switch must overwrite with the station's role 0 (`StartNewConnection`)
    EXPECT_EQ(MultiChannelSwitchExec(station_, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Block()->MccPendingFlags & P2P_MCC_PENDING_STATION, 0u);
    EXPECT_EQ(A()->TwoChannelConcurrency, 1);
    EXPECT_EQ(A()->MccActive, 1);
    EXPECT_EQ(A()->ConcurrencyNewRole, 0u);
    const std::vector<Privilege> sent = Privileges();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().action, 1) << "the abort";
    EXPECT_EQ(sent.back().channel, 36);
    EXPECT_EQ(A()->ChPrivilegeHeld, 0);
}

// At a station's link up beside a group owner on another channel of the same band (a chip that does not
// program dual-band concurrency): the privilege stays, the station's start waits (link flag bit 16,
// pending 0x80) and "MultiChannelSwitchTimer" posts the switch (control command 0x10000100) 500 ms
// later; a client beside the connected station waits 2000 ms.
TEST_F(MccThroughput, ALinkUpBesideAGroupOwnerWaitsForTheSwitchTimer)
{
    // The group owner up (the fixture's start), the station joined on 36 and linked before the timers
    // are set up; each row's decision is asked again with the switch timer ready.
    ASSERT_NO_FATAL_FAILURE(StationJoins());
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ASSERT_EQ(MlmePortTimeInit(A(), station_), STATUS_SUCCESS);
    kshim::host::ClockSetManual();
    auto switches = [&] {
        size_t n = 0;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&A()->Cmd.ControlQueue)) {
            n += cmd->CmdId == INTERNAL_CMD_MCC_SWITCH ? 1 : 0;
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return n;
    };
    const struct {
        const char* what;
        MP_PORT* port;
        int64_t delayMs;
    } rows[] = {{"the station", station_, 500}, {"a client beside the station", client_, 2000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        (void)switches();
        EXPECT_FALSE(MultiChannelPrivAbortDecision(A(), r.port));
        kshim::host::ClockAdvanceMs(r.delayMs - 1);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(switches(), 0u);
        kshim::host::ClockAdvanceMs(1);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(switches(), 1u);
    }
    EXPECT_EQ(station_->ConnectionFlags & 0x10000u, 0x10000u);
    EXPECT_EQ(Block()->MccPendingFlags & P2P_MCC_PENDING_STATION, P2P_MCC_PENDING_STATION);
    kshim::host::ClockSetAuto();
    EXPECT_EQ(MlmePortFreeTimer(A(), station_), STATUS_SUCCESS);
}

}  // namespace
}  // namespace p2ptest
