// The port timers and the heartbeat: the 100 ms timer posts the periodic work and re-arms itself, the
// 1 s transmit-stall watch and the radio-switch poll beside it; the periodic work's schedule of jobs.
#include "periodic/periodic_fixture.h"
#include "platform/wificx/wificxmain.h"
#include "support/chip_name.h"
#include "support/join_steps.h"

namespace periodictest {
namespace {

constexpr ULONG kPeriodicCmd = 0x10000200;
constexpr ULONG kStaPeriodicCmd = 0x1000001D;
constexpr ULONG kRadioCmd = 0x10000500;
constexpr ULONG kLinkLossCmd = 0x10000034;
constexpr ULONG kCsrDumpCmd = 0x10000048;

class Heartbeat : public PeriodicTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    void SetUp() override
    {
        PeriodicTest::SetUp();
        SetUpChip(Chip());
    }
    virtual USHORT Chip() const { return fwcmdstest::kSecondGen; }
    // Port 0 associated with an access point and linked, as the driver records a connection (join
    // request, association response, link up); what that sent and posted is forgotten.
    void Link()
    {
        const UCHAR ap[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00};
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        qzl_test::Associate(adapter_.get(), port0_, ap);
        ASSERT_NE(port0_->ConnectionFlags & 0x80, 0u);
        EXPECT_TRUE(qzl_test::Settle());
        (void)TakePosted();
        ClearSent();
    }
    // The time-sync texts the firmware received (chip configuration command 0xCA).
    std::vector<std::string> SyncTimeTexts()
    {
        EXPECT_TRUE(qzl_test::Settle());
        std::vector<std::string> out;
        for (const sim::fw::LegacyCommand& c : Legacy()) {
            const std::string text = ChipConfigText(c);
            if (text.rfind("SyncTime ", 0) == 0) {
                out.push_back(text);
            }
        }
        return out;
    }
    void Advance(int64_t ms)
    {
        kshim::host::ClockAdvanceMs(ms);
        EXPECT_TRUE(qzl_test::Settle());
    }
};

TEST_F(Heartbeat, TheHundredMillisecondTimerPostsTheWorkAndReArmsItself)
{
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    Advance(99);
    EXPECT_TRUE(TakePosted().empty());
    Advance(1);
    EXPECT_EQ(TakePosted(), std::vector<ULONG>{kPeriodicCmd});
    Advance(100);
    EXPECT_EQ(TakePosted(), std::vector<ULONG>{kPeriodicCmd});
    // A system error recovery holding transmission stops it: the tick posts nothing and stays stopped.
    // The recovery's transmit-stop check finds no queue moving and holds transmission.
    SerCheckTxStopTimeOut(nullptr, port0_, &adapter_->Recovery.SerCheckTxStopTimer, nullptr);
    ASSERT_EQ(adapter_->Recovery.TxStopped, 1);
    Advance(100);
    EXPECT_TRUE(TakePosted().empty());
    adapter_->Recovery.TxStopped = 0;  // written: the recovery's end, which the firmware's last step starts
    Advance(500);
    EXPECT_TRUE(TakePosted().empty()) << "not re-armed";
}

TEST_F(Heartbeat, TheStallWatchRunsEverySecondInItsTimer)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    ASSERT_EQ(adapter_->RegistryBlock.txStallDetect, 1);  // the configuration's default
    Link();
    // The data path's stall mark of queue 2: set when the queue stops progressing, not run here.
    adapter_->TxProgress[2].Stalled = 1;
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    Advance(999);
    EXPECT_EQ(adapter_->TxProgress[2].StallTicks, 0);
    Advance(1);
    EXPECT_EQ(adapter_->TxProgress[2].StallTicks, 1);
    for (int s = 0; s < 7; ++s) {
        Advance(1000);
    }
    EXPECT_EQ(adapter_->TxProgress[2].StallTicks, 8);
    EXPECT_EQ(Count(TakePosted(), kCsrDumpCmd), 1u) << "a dump at second 7";
    // A system error recovery that holds transmission holds the watch too: the recovery's transmit-stop
    // check finds no queue moving, and for the next seconds nothing is counted and no dump is asked for.
    SerCheckTxStopTimeOut(nullptr, port0_, &adapter_->Recovery.SerCheckTxStopTimer, nullptr);
    ASSERT_EQ(adapter_->Recovery.TxStopped, 1);
    for (int s = 0; s < 8; ++s) {
        Advance(1000);
    }
    EXPECT_EQ(adapter_->TxProgress[2].StallTicks, 8);
    EXPECT_EQ(Count(TakePosted(), kCsrDumpCmd), 0u) << "no dump while transmission is held";
    EXPECT_EQ(adapter_->TxProgress[2].HangCount, 0u) << "no packets returned while transmission is held";
}

TEST_F(Heartbeat, TheRadioPollExistsOnlyWithEthernetDetection)
{
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Mlme.Periodic.RadioTimer.Initialized, 0);
    EXPECT_EQ(adapter_->Mlme.Periodic.PowerConsumptionTimer.Initialized, 0);
    (void)MlmePortFreeTimer(adapter_.get(), port0_);

    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"EthernetDetection", 1}, {"EthernetDetectionInterval", 5000}}));
    ASSERT_EQ(adapter_->RegistryBlock.PingEnhance, 1);  // the configuration's default
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Mlme.Periodic.PowerConsumptionTimer.Initialized, 1);
    Advance(4999);
    EXPECT_EQ(Count(TakePosted(), kRadioCmd), 0u);
    Advance(1);
    EXPECT_EQ(Count(TakePosted(), kRadioCmd), 1u);
    // One-shot: armed again only by the poll itself.
    Advance(5000);
    EXPECT_EQ(Count(TakePosted(), kRadioCmd), 0u);
}

TEST_F(Heartbeat, AFailedRadioQueryStopsThePollAnotherStateReArmsIt)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"EthernetDetection", 1}, {"EthernetDetectionInterval", 2000}}));
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    Advance(2000);
    TakePosted();
    // Hardware not up yet: the poll asks nothing and re-arms.
    adapter_->Running = 0;  // the bring-up's and power-up's marks, written for the two states
    EXPECT_EQ(MlmeRadioPeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
    Advance(2000);
    EXPECT_EQ(Count(TakePosted(), kRadioCmd), 1u);
    EXPECT_EQ(LegacyCount(0xED, 0xBD), 0u);
    // Up and powered on a chip without the query (mode 1 is refused off the second and third
    // generations): the poll stops.
    adapter_->Running = 1;  // written (see above)
    port0_->Powered = 1;    // the power-up's mark, written with it
    adapter_->DeviceId = fwcmdstest::kOlderChip;  // written: the id the row's chip has (the query's input)
    EXPECT_NE(MlmeRadioPeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
    Advance(10000);
    EXPECT_EQ(Count(TakePosted(), kRadioCmd), 0u);
}

// ---- the schedule of the periodic work ------------------------------------------------------------------------
class Schedule : public Heartbeat {};

TEST_F(Schedule, TheSecondPostsTheStationJobAndTheHourSyncsTheTime)
{
    Link();
    ASSERT_EQ(port0_->OpMode, 0u);
    ASSERT_EQ(adapter_->IotLabCounter, 1u);  // a link up just happened
    std::vector<ULONG> posted;
    for (int tick = 1; tick <= 20; ++tick) {
        ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
        const size_t n = Count(TakePosted(), kStaPeriodicCmd);
        EXPECT_EQ(n, tick % 10 == 0 ? 1u : 0u) << tick;
    }
    EXPECT_EQ(adapter_->Mlme.Periodic.Seconds, 2u);
    EXPECT_EQ(adapter_->IotLabCounter, 3u) << "each second counts one IoT lab tick";
    EXPECT_TRUE(SyncTimeTexts().empty());
    // The work runs on to the hour (36,000 runs of 100 ms); its 36,000th run gives the firmware the time.
    for (ULONG tick = 21; tick < 36000; ++tick) {
        ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
        if (tick % 1000 == 0) {
            (void)TakePosted();
        }
    }
    (void)TakePosted();
    ASSERT_EQ(adapter_->Mlme.Periodic.Ticks, 35999u);
    EXPECT_TRUE(SyncTimeTexts().empty());
    ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
    ASSERT_EQ(SyncTimeTexts().size(), 1u) << "the hour gives the firmware the time";
    // Nothing while halting.
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Mlme.Periodic.Ticks, 36000u);
    AdapterClearFlag(adapter_.get(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
}

TEST_F(Schedule, TheStationSecondAsksForTheLinkQualityOfAConnectedPortZero)
{
    ASSERT_EQ(port0_->Created, 1);  // as its creation left it
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 0u) << "not connected";
    Link();
    // A port 0 in the list but not created is one whose initialisation failed at the software
    // control's set-up (it stays in the array for the teardown): not reached here.
    port0_->Created = 0;
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 0u) << "port 0 not created";
    port0_->Created = 1;  // written back (see above)
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 1u);
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_SCANNING, "test");
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 1u) << "not while scanning";
    AdapterClearFlag(adapter_.get(), ADAPTER_FLAG_SCANNING, "test");
}

// The OS's move to a low-power state starts a countdown of 120 s (1200 runs of the 100 ms work): the
// station second asks for the link quality while it runs and no longer once it ran out.
TEST_F(Schedule, AfterTheLowPowerCountdownTheStationSecondAsksForNothing)
{
    Link();
    (void)QZCxSetPowerState(adapter_.get(), 3);  // the bus's part of the move needs a chip: not here
    for (int tick = 1; tick < 1200; ++tick) {
        ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
        (void)TakePosted();
    }
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 1u) << "119.9 s into the countdown";
    ASSERT_EQ(MlmePeriodicExecPassivLevel(adapter_.get(), port0_), STATUS_SUCCESS);
    (void)TakePosted();
    (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
    EXPECT_EQ(LegacyCount(0x81), 1u) << "the countdown ran out";
}

// Beside the link quality, the older chip asks for the chip's temperature when the transmit-stream
// downgrade is on with its low- or high-temperature step; no other chip does.
class TemperatureQuery : public Heartbeat, public ::testing::WithParamInterface<USHORT> {
protected:
    USHORT Chip() const override { return GetParam(); }
};

TEST_P(TemperatureQuery, TheStationSecondAsksForTheTemperatureOnlyWithADowngradeStep)
{
    Link();
    struct Row {
        ULONG feature, low, high;
        bool asked;  // on the older chip
    };
    const Row rows[] = {
        {1, 1, 1, true}, {1, 1, 0, true}, {1, 0, 1, true}, {1, 0, 0, false}, {0, 1, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.feature << r.low << r.high);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"DowngradeTxStreamFeatureEnable", r.feature},
                                              {"DowngradeTxStreamLowTempEnable", r.low},
                                              {"DowngradeTxStreamHighTempEnable", r.high}}));
        ClearSent();
        (void)NdisCommonHifControlThreadHandler(port0_, kStaPeriodicCmd, nullptr, 0);
        EXPECT_EQ(LegacyCount(0x81), 1u) << "the link quality";
        EXPECT_EQ(LegacyCount(0xED, 0x2C), r.asked && GetParam() == fwcmdstest::kOlderChip ? 1u : 0u)
            << "the temperature";
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, TemperatureQuery,
                         ::testing::Values(fwcmdstest::kOlderChip, fwcmdstest::kSecondGen), qzltest::ChipName);

TEST_F(Schedule, BeaconLossAsksForRoamsEveryHalfSecondThenTakesTheLinkDown)
{
    // Beacon loss asks for roams ("Hlk_feature_optional" at its default with bit 0x20).
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 2079u | 0x20u}}));
    Link();
    // The firmware's beacon time-out event (legacy event 0x13: BSS index, reason) for port 0's BSS:
    // the loss, and its first roam request.
    kshim::host::WifiClearIndications();
    sim::fw::EventHeader header;
    header.id = 0x13;
    (void)DeliverEvent(sim::fw::EncodeRamEvent(generation_, header, {port0_->BssIndex, 0, 0, 0}));
    EXPECT_TRUE(qzl_test::Settle());
    ASSERT_EQ(port0_->Ind.BeaconLost, 1);
    ASSERT_EQ(port0_->RoamingNeededCount, 1u);
    kshim::host::WifiClearIndications();
    size_t roams = 0;
    int linkDownAt = 0;
    for (int halfSecond = 1; halfSecond <= 12 && linkDownAt == 0; ++halfSecond) {
        MlmePeriodicExec500ms(adapter_.get());
        const std::vector<ULONG> posted = TakePosted();
        if (Count(posted, kLinkLossCmd) != 0) {
            linkDownAt = halfSecond;
        }
    }
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        roams += i.code == 0x0034 ? 1 : 0;
    }
    EXPECT_EQ(roams, 9u);
    EXPECT_EQ(linkDownAt, 10);
    EXPECT_EQ(port0_->Ind.BeaconLost, 0);
}

}  // namespace
}  // namespace periodictest
