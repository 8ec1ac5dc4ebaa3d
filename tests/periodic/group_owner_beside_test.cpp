// The periodic work beside a running group owner: a station that loses its access point's beacons while a
// group owner shares the radio goes down at once instead of asking the OS for roams, and a group owner
// serving its client while the station is not connected gets the firmware's link quality asked for each
// second.
#include <memory>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/p2p/p2pms.h"
#include "fw/events.h"
#include "kshim/host/control.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wificx/wificxmain.h"
#include "support/eventually.h"
#include "support/fw_event.h"
#include "support/join_steps.h"

namespace p2ptest {
namespace {

constexpr ULONG kLinkLossCmd = 0x10000034;
constexpr UINT32 kRoamingNeededIndication = 0x0034;
constexpr uint8_t kLinkQualityCmd = 0x81;

const UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0B};

class GroupOwnerBeside : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        station_ = Port(0, EXTSTA);
        // Beacon loss asks for roams ("Hlk_feature_optional" at its default with bit 0x20).
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 2079u | 0x20u}}));
        ASSERT_EQ(MlmeSyncInitMacTab(station_, TRUE), STATUS_SUCCESS);
        TakeFirmwareCommands();
        // The OS's station adapter on port 0: it binds the port to a firmware BSS index.
        ASSERT_EQ(QZCxCreatePort(A(), 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        ASSERT_LE(station_->BssIndex, 4);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {149, BAND_5G}});
        device_ = Port(1, WFD_DEVICE);
        go_ = Port(2, WFD_GO);
        ASSERT_NE(go_, nullptr);
        // The OS starts the group owner on channel 149; nothing of the group has a client yet.
        ASSERT_NO_FATAL_FAILURE(StartGroupOwner(go_, "DIRECT-qz", 149));
        ASSERT_EQ(go_->Mlme.GoStarted, 1);
        (void)TakePosted();
        ForgetFirmwareCommands();
    }

    // Ids of the internal commands posted to the control thread (taken off its queue).
    std::vector<ULONG> TakePosted()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&A()->Cmd.ControlQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return ids;
    }

    size_t LegacyCount(uint8_t cmdId)
    {
        EXPECT_TRUE(qzl_test::Settle());
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
            n += c.cmdId == cmdId ? 1 : 0;
        }
        return n;
    }

    static size_t RoamsAsked()
    {
        size_t n = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            n += i.code == kRoamingNeededIndication ? 1 : 0;
        }
        return n;
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
    MP_PORT* go_ = nullptr;
};

// The station on channel 36 loses its access point's beacons (the firmware's beacon time-out event 0x13
// for its BSS) while the group owner runs on 149: the next half-second job takes the link down at once
// (internal command 0x10000034 with the port's number) and asks the OS for no further roam.
TEST_F(GroupOwnerBeside, AStationThatLosesItsBeaconsGoesDownAtOnce)
{
    ASSERT_NE(ReadOnce(Block()->P2pRoleFlags) & 0x10u, 0u) << "the group owner's start raised the concurrency bit";
    qzl_test::JoinRequest(A(), station_, kAp, "lab", 36, BAND_5G);
    (void)MlmeCntlProcPendConnectHdlr(A(), station_, nullptr);
    qzl_test::AssociationResponse(A(), station_, kAp);
    {
        qzl_test::MachinesHeld held(A());
        MlmeCntLinkUp(station_, 1);
    }
    ASSERT_NE(ReadOnce(station_->ConnectionFlags) & 0x80u, 0u);
    ASSERT_TRUE(qzl_test::Settle());
    (void)TakePosted();
    sim::fw::EventHeader header;
    header.id = 0x13;
    (void)qzl_test::DeliverFirmwareEvent(A(), sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header,
                                                                      {station_->BssIndex, 0, 0, 0}));
    ASSERT_EQ(ReadOnce(station_->Ind.BeaconLost), 1);
    (void)TakePosted();
    kshim::host::WifiClearIndications();  // the loss's own first roam request
    MlmePeriodicExec500ms(A());
    const std::vector<ULONG> posted = TakePosted();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kLinkLossCmd), 1) << "the link goes down at the first job";
    EXPECT_EQ(ReadOnce(station_->Ind.BeaconLost), 0);
    EXPECT_EQ(RoamsAsked(), 0u);
}

// With the station not connected, the group owner on its main radio and a client recorded by the group,
// each second asks the firmware for the link quality (legacy command 0x81); before the client, no second
// does.
TEST_F(GroupOwnerBeside, AGroupOwnerWithItsClientHasTheLinkQualityAskedEachSecond)
{
    ASSERT_EQ(ReadOnce(station_->ConnectionFlags) & 0x80u, 0u);
    MlmePeriodicExec1s(A());
    EXPECT_EQ(LegacyCount(kLinkQualityCmd), 0u) << "no client yet";
    // A legacy station associates with the group owner: the association's group step records it.
    const UCHAR client[6] = {0x02, 0x44, 0x00, 0x00, 0x00, 0x01};
    PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), go_, client, TRUE);
    ASSERT_NE(entry, nullptr);
    P2pMsApAssocGoBuildAssociation(A(), go_, entry, nullptr, 0, nullptr, 0, 0);
    ASSERT_NE(ReadOnce(Block()->P2pRoleFlags) & 0x1u, 0u);
    for (int second = 1; second <= 3; ++second) {
        MlmePeriodicExec1s(A());
        EXPECT_EQ(LegacyCount(kLinkQualityCmd), static_cast<size_t>(second)) << "second " << second;
    }
    // Not while a scan runs.
    AdapterSetFlag(A(), ADAPTER_FLAG_SCANNING, "test");
    MlmePeriodicExec1s(A());
    EXPECT_EQ(LegacyCount(kLinkQualityCmd), 3u) << "not while scanning";
    AdapterClearFlag(A(), ADAPTER_FLAG_SCANNING, "test");
    (void)TakePosted();
}

}  // namespace
}  // namespace p2ptest
