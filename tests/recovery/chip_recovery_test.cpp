// The chip's side of recovery on a running simulated device: the SER handshake, the Wi-Fi subsystem
// reset's refusals, the firmware recovery's replay and its failure, the platform-level reset of a
// 3601.
#include <algorithm>
#include <optional>
#include "bringup/bringup_support.h"

#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "hal/common/hal_ser.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/ndiscommonhif_recovery.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "recovery/recovery_support.h"
#include "support/crossings.h"

namespace recovery_test {
namespace {


class ChipRecovery : public bringup::BringUpTest {
protected:
    void SetUp() override
    {
        bringup::BringUpTest::SetUp();
        kshim::host::DeviceResetClear();
        kshim::host::ClockSetAuto();
    }
    MP_ADAPTER* Start(USHORT deviceId)
    {
        AddDevice(deviceId);
        EXPECT_EQ(os_.Start(device_), STATUS_SUCCESS);
        Settle();
        return Adapter();
    }
    // Nothing of the device runs any more: the firmware has answered what it was given and no thread of the
    // driver is still sending. A recovery started by hand from here finds no command under way, as one the
    // driver starts itself does (it refuses commands before it resets the firmware); a command taken just
    // before would hold its slot, waiting for an answer the reset firmware never gives.
    void Settle()
    {
        Quiesce();
        EXPECT_TRUE(kshim::host::WaitIdle()) << "a thread of the device kept running";
    }
    // The OS creates its Wi-Fi Direct device on this port, puts it in the device's mode and starts a discovery on
    // channel 6, which binds the device to a BSS of its own and activates it; then the OS ends the discovery.
    void DiscoverOnChannelSixAndEnd(uint16_t port)
    {
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, port), STATUS_SUCCESS);
        kshim::host::WifiService wifi(os_, device_);
        ASSERT_EQ(wifi.SetOperationMode(0x8, port), STATUS_SUCCESS);
        ASSERT_TRUE(wifi.WaitTask(10000));
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.DiscoverMode.DiscoverType = 1;
        d.ScanMode.ScanType = 1;
        static ULONG six[] = {6};
        static WDI_BAND_CHANNEL_ENTRY band{1, {1, six, 0}};
        d.Presence = WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS;
        d.ChannelSettings.ElementCount = 1;
        d.ChannelSettings.pElements = &band;
        ASSERT_EQ(wifi.P2pDiscover(d, port), STATUS_SUCCESS);
        (void)wifi.AbortTask(kshim::host::kWdiTaskP2pDiscover, port);
        ASSERT_TRUE(wifi.WaitTask(20000, kshim::host::kWdiTaskP2pDiscover));
        Settle();
    }
};

// ---- SER ----------------------------------------------------------------------------------------------------
class Ser : public ChipRecovery, public ::testing::WithParamInterface<USHORT> {};

TEST_P(Ser, TheFirmwareDrivenRecoveryPassesItsFourStepsInOrder)
{
    // The DMA scheduler's PLE and PSE page totals, as the chip's table gives them.
    constexpr uint32_t kSchedulerPages = 0x7C02601C;
    const bool secondGeneration = GetParam() / 0x100 == 0x35;
    const uint32_t pages = secondGeneration ? 1u : 1u | 24u << 16;
    MP_ADAPTER* a = Start(GetParam());
    EXPECT_EQ(chip_->Peek(kSchedulerPages), pages) << "the DMA start programs the scheduler";
    chip_->Poke(kSchedulerPages, 0x0FFF0FFF);
    KeClearEvent(&a->Recovery.SerDoneEvent);
    chip_->ClearTranscript();
    chip_->StartSer();
    ASSERT_TRUE(Eventually([&] { return KeReadStateEvent(&a->Recovery.SerDoneEvent) != 0; }))
        << "SER state " << unsigned(Load(a->Recovery.SerState)) << ", chip step " << chip_->SerStep();
    EXPECT_EQ(chip_->HostToMcuWrites(), (std::vector<uint32_t>{1, 2, 8}));
    EXPECT_EQ(a->Recovery.SerState, SER_STATE_IDLE);
    EXPECT_EQ(a->Recovery.RecoveryStage, 0u);
    EXPECT_EQ(a->Recovery.SerIntCount, 4u);
    EXPECT_EQ(chip_->SerStep(), 0u);
    EXPECT_EQ(chip_->Peek(kSchedulerPages), pages) << "the DMA re-initialisation programs the scheduler again";
    // Only the second-generation designs dump their ten SER registers at the start.
    size_t dumped = 0;
    for (uint32_t reg = 0x400E00; reg <= 0x400E24; reg += 4) {
        dumped += chip_->AccessesTo(reg).size();
    }
    EXPECT_EQ(dumped, secondGeneration ? 10u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, Ser, ::testing::Values(0x3502, 0x3602, 0x3601));

TEST_F(ChipRecovery, The3503DesignAlsoDumpsItsSerRegistersAtTheStart)
{
    // Written: the 3503's chip code on a started 3502 (the simulated 3503 device does not start), and the
    // interrupt's saved start status, which the SER interrupt's service keeps for the step handler.
    MP_ADAPTER* a = Start(0x3502);
    a->HalInfo.ChipCode = 0x3503;
    chip_->ClearTranscript();
    a->SavedSwIntStatus = SER_INT_START;
    SerStepHandler(a);
    a->HalInfo.ChipCode = 0x3502;
    for (uint32_t reg = 0x400E00; reg <= 0x400E24; reg += 4) {
        EXPECT_EQ(chip_->AccessesTo(reg).size(), 1u) << std::hex << reg;
    }
    EXPECT_EQ(a->Recovery.RecoveryStage, SER_RECOVERY_STAGE);
    // The transmit-stop check finishes the step: nothing is being dequeued. It moves the state on
    // before it tells the firmware, so the wait is for what the firmware was told.
    EXPECT_TRUE(Eventually([&] { return !chip_->HostToMcuWrites().empty(); }));
    EXPECT_EQ(Load(a->Recovery.SerState), SER_STATE_TX_STOPPED);
    EXPECT_EQ(chip_->HostToMcuWrites(), (std::vector<uint32_t>{1}));
}

TEST_F(ChipRecovery, ASerStepOutOfOrderIsIgnored)
{
    MP_ADAPTER* a = Start(0x3502);
    a->SavedSwIntStatus = SER_INT_DMA_REINIT;  // written: a step the chip gives only after the start's
    SerStepHandler(a);
    EXPECT_EQ(a->Recovery.SerState, SER_STATE_IDLE);
    EXPECT_TRUE(chip_->HostToMcuWrites().empty()) << "the DMA re-init step of state 0: nothing told to the firmware";
    EXPECT_EQ(Load(a->SavedSwIntStatus), 0u) << "the saved status is taken";
}

// ---- the subsystem reset refused by "TestYBFlag" ----------------------------------------------------------
class TestYb : public ChipRecovery, public ::testing::WithParamInterface<USHORT> {};

TEST_P(TestYb, NoResetIsEverAssertedAndTheKeyRegisterIsRestored)
{
    SetConfig("TestYBFlag", 1);
    AddDevice(GetParam());
    chip_->SetTranscriptCapacity(1u << 22);  // the bring-up's accesses from its first on
    EXPECT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    MP_ADAPTER* a = Adapter();
    // The bring-up tried the reset 4 times, each try failing: the second generation writes the reset key
    // once a try, the third generation its bus set-up word (0xC0000100 to 0x81023F00). The chip never
    // went through a reset.
    ASSERT_EQ(chip_->TranscriptDropped(), 0u);
    size_t tries = 0;
    for (const sim::chip::Access& access : chip_->AccessesTo(GetParam() / 0x100 == 0x36 ? 0x81023F00u : 0x7C00E260u)) {
        tries += access.write && access.value == (GetParam() / 0x100 == 0x36 ? 0xC0000100u : 0x18007000u) ? 1 : 0;
    }
    EXPECT_EQ(tries, 4u);
    EXPECT_EQ(chip_->SubsystemRestarts(), 0u);
    chip_->ClearTranscript();
    EXPECT_EQ(a->HalOps.ToggleWfsysRst(a), STATUS_UNSUCCESSFUL);
    if (GetParam() / 0x100 == 0x36) {
        const uint32_t resetBit = GetParam() == 0x3601 ? 0x1 : 0x10;
        for (const sim::chip::Access& access : chip_->AccessesTo(ARVEL3X_WFSYS_RESET)) {
            EXPECT_FALSE(access.write && (access.value & resetBit) != 0) << "reset bit written";
        }
    } else {
        EXPECT_TRUE(chip_->AccessesTo(ARVEL2X_WFSYS_RESET).empty());
        EXPECT_EQ(chip_->Peek(ARVEL2X_RESET_KEY_REGISTER), 0u) << "the window register goes back";
    }
    EXPECT_FALSE(chip_->SubsystemInReset());
}

INSTANTIATE_TEST_SUITE_P(Chips, TestYb, ::testing::Values(0x3502, 0x3602, 0x3601));

TEST_F(ChipRecovery, SecondGenerationResetWhoseKeyDoesNotTakeFailsAndRestoresTheKeyRegister)
{
    MP_ADAPTER* a = Start(0x3502);
    chip_->Poke(ARVEL2X_RESET_KEY_REGISTER, 0x12345678);
    chip_->SetWriteHook(ARVEL2X_RESET_KEY_REGISTER, [](sim::chip::RegisterFile& r, uint32_t address, uint32_t value) {
        if (value != ARVEL2X_RESET_KEY) {
            r.Set(address, value);
        }
    });
    chip_->ClearTranscript();
    EXPECT_EQ(a->HalOps.ToggleWfsysRst(a), STATUS_UNSUCCESSFUL);
    // The key read back wrong: the reset register is left alone.
    EXPECT_TRUE(chip_->AccessesTo(ARVEL2X_WFSYS_RESET).empty());
    EXPECT_EQ(chip_->Peek(ARVEL2X_RESET_KEY_REGISTER), 0x12345678u);
    chip_->ClearHooks(ARVEL2X_RESET_KEY_REGISTER);
}

// The third generation's Wi-Fi subsystem reset as the chip sees it, in order. 3602: bits 0-3 of
// 0x7C001600 cleared, 0x7C001620 and 0x7C001630 written back when their low two bits are set (here
// only 0x7C001620), the bus set-up words (0xC0000100 to 0x81023F00, 0 to 0x81023008), then the reset
// bit 4 of 0x70028600 set and cleared. 3601: the bus set-up words, bit 6 of 0x70028600 cleared and
// 0x000C000E set in 0x7C0114C0, then its reset bit 0 set and cleared. The reset ends when 0x81021604
// reads 0x1D1E. The reset runs inside a firmware recovery, which brings the rings and the firmware back.
class WfsysReset : public ChipRecovery, public ::testing::WithParamInterface<USHORT> {};

TEST_P(WfsysReset, TheThirdGenerationResetWritesItsStepsInOrder)
{
    const bool qz3601 = GetParam() == 0x3601;
    MP_ADAPTER* a = Start(GetParam());
    chip_->Poke(0x7C001600, 0xA5);
    chip_->Poke(0x7C001620, 0x101);
    chip_->Poke(0x7C001630, 0x100);
    chip_->Poke(0x7C0114C0, 0x1);
    const uint32_t reset = chip_->Peek(0x70028600);
    chip_->SetTranscriptCapacity(size_t{1} << 20);
    chip_->ClearTranscript();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    ASSERT_EQ(chip_->TranscriptDropped(), 0u);
    const uint32_t watched[] = {0x7C001600, 0x7C001620, 0x7C001630, 0x81023F00, 0x81023008, 0x70028600, 0x7C0114C0};
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    bool initDone = false;
    for (const sim::chip::Access& x : chip_->Transcript()) {
        if (!x.chipAddress) {
            continue;
        }
        if (!x.write && *x.chipAddress == 0x81021604 && x.value == 0x1D1E) {
            initDone = true;
            break;
        }
        if (x.write && std::find(std::begin(watched), std::end(watched), *x.chipAddress) != std::end(watched)) {
            writes.emplace_back(*x.chipAddress, static_cast<uint32_t>(x.value));
        }
    }
    EXPECT_TRUE(initDone);
    const std::vector<std::pair<uint32_t, uint32_t>> expected =
        qz3601 ? std::vector<std::pair<uint32_t, uint32_t>>{{0x81023F00, 0xC0000100},
                                                             {0x81023008, 0},
                                                             {0x70028600, reset & ~0x40u},
                                                             {0x7C0114C0, 0x000C000F},
                                                             {0x70028600, (reset & ~0x40u) | 0x1},
                                                             {0x70028600, reset & ~0x41u}}
               : std::vector<std::pair<uint32_t, uint32_t>>{{0x7C001600, 0xA0},
                                                             {0x7C001620, 0x101},
                                                             {0x81023F00, 0xC0000100},
                                                             {0x81023008, 0},
                                                             {0x70028600, reset | 0x10},
                                                             {0x70028600, reset & ~0x10u}};
    EXPECT_EQ(writes, expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, WfsysReset, ::testing::Values(0x3602, 0x3601));

// ---- firmware recovery -------------------------------------------------------------------------------------
class FwRecovery : public ChipRecovery, public ::testing::WithParamInterface<USHORT> {};

TEST_P(FwRecovery, AFailingResetIsReturnedAndLeavesTheRecoveryFlagAndState)
{
    // "TestYBFlag", read at the hardware preparation, makes the reset fail.
    SetConfig("TestYBFlag", 1);
    MP_ADAPTER* a = Start(GetParam());
    ASSERT_EQ(a->RegistryBlock.TestYBFlag, 1u);
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(AdapterTestFlags(a, ADAPTER_FLAG_FW_RECOVERY));
    EXPECT_EQ(a->Recovery.FwRecoveryState, 2);
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 0u);
}

NTSTATUS RamCodeRefused(PMP_ADAPTER) { return STATUS_UNSUCCESSFUL; }

TEST_P(FwRecovery, AFailedDownloadIsReturnedAndTheRecoveryIsNotCounted)
{
    // The chip is reset and comes back, but its RAM code does not load (the operation's failure).
    MP_ADAPTER* a = Start(GetParam());
    // Only the download's entry is swapped and put back: the interrupt's work reads the other entries
    // meanwhile.
    const auto savedLoad = a->HalOps.LoadFirmware;
    a->HalOps.LoadFirmware = RamCodeRefused;
    kshim::host::WifiClearIndications();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_UNSUCCESSFUL);
    a->HalOps.LoadFirmware = savedLoad;
    EXPECT_EQ(a->Recovery.FwRecoveryState, 2) << "the recovery did not complete";
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 0u);
    EXPECT_FALSE(firmware_->Download().RamStarted());
}

// The firmware's sleep report (legacy event 0x07, as the event dispatch hands it to its handler): the
// chip goes to the firmware unless someone still holds it.
void FirmwareSleepReport(MP_ADAPTER* a)
{
    std::vector<UCHAR> sleepy(FW_EVENT_VIEW_PAYLOAD_OFFSET + 4, 0);
    sleepy[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 4;
    sleepy[FW_EVENT_VIEW_ID_OFFSET] = 0x07;
    sleepy[FW_EVENT_VIEW_PAYLOAD_OFFSET] = 1;
    ProcessSleepyInfoEvent(a, sleepy.data());
}

// With the low-power switch on ("LowPowerEnable" 2), the chip the firmware holds is taken back before
// the Wi-Fi subsystem is reset, and handed back at the end: the new firmware's sleep report gives it
// the chip again.
TEST_P(FwRecovery, WithLowPowerOnTheChipIsTakenFromTheFirmwareAndGivenBack)
{
    SetConfig("LowPowerEnable", 2);
    MP_ADAPTER* a = Start(GetParam());
    ASSERT_EQ(ReadOnce(a->LowPower.LowPowerMode), 1);
    FirmwareSleepReport(a);
    ASSERT_TRUE(chip_->FirmwareOwns());
    const uint64_t grants = chip_->DriverOwnGrants();
    const uint64_t restarts = chip_->SubsystemRestarts();
    chip_->SetTranscriptCapacity(size_t{1} << 20);  // every access of the recovery, the download's too
    chip_->ClearTranscript();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    EXPECT_EQ(chip_->SubsystemRestarts(), restarts + 1);
    EXPECT_GT(chip_->DriverOwnGrants(), grants) << "the chip is taken from the firmware";
    // The driver-own request (2 into the low-power control register 0x7C060010) comes before the
    // subsystem reset register (0x7C062600 on the second generation, 0x70028600 on the third) is
    // written.
    const uint32_t resetRegister = GetParam() == 0x3502 ? 0x7C062600u : 0x70028600u;
    const std::vector<sim::chip::Access> transcript = chip_->Transcript();
    auto firstWrite = [&](uint32_t address, std::optional<uint32_t> value) {
        for (size_t i = 0; i < transcript.size(); ++i) {
            const sim::chip::Access& x = transcript[i];
            if (x.write && x.chipAddress == address && (!value || x.value == *value)) {
                return i;
            }
        }
        return transcript.size();
    };
    const size_t reset = firstWrite(resetRegister, std::nullopt);
    ASSERT_LT(reset, transcript.size()) << "the subsystem reset is written";
    EXPECT_LT(firstWrite(0x7C060010, 2u), reset);
    EXPECT_EQ(a->Recovery.FwRecoveryState, 0);
    Quiesce();
    FirmwareSleepReport(a);
    EXPECT_TRUE(chip_->FirmwareOwns()) << "the recovery holds the chip no longer";
}

INSTANTIATE_TEST_SUITE_P(Chips, FwRecovery, ::testing::Values(0x3502, 0x3602));

// The second generation activates the networks of ports 0 and 1 in the new firmware (legacy command
// 0x11: BSS index, then 1), connected or not.
TEST_F(ChipRecovery, SecondGenerationActivatesTheNetworksOfPortsZeroAndOneAgain)
{
    MP_ADAPTER* a = Start(0x3502);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    // Port 1: the OS's Wi-Fi Direct device, whose discovery binds it to a BSS of its own and activates it.
    ASSERT_NO_FATAL_FAILURE(DiscoverOnChannelSixAndEnd(1));
    Quiesce();
    PMP_PORT port0 = a->PortList[0];
    PMP_PORT port1 = a->PortList[1];
    ASSERT_NE(port0, nullptr);
    ASSERT_NE(port1, nullptr);
    ASSERT_EQ(port1->NetworkActivation[0], 1) << "the discovery activated the device's network";
    ASSERT_NE(port0->BssIndex, port1->BssIndex);
    auto activations = [&](uint8_t bss) {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : firmware_->Ram().RamCommands()) {
            n += c.cmdId == 0x11 && c.payload.size() >= 2 && c.payload[0] == bss && c.payload[1] == 1 ? 1 : 0;
        }
        return n;
    };
    const size_t port0Before = activations(port0->BssIndex);
    const size_t port1Before = activations(port1->BssIndex);
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    Quiesce();
    EXPECT_EQ(activations(port0->BssIndex), port0Before + 1);
    EXPECT_EQ(activations(port1->BssIndex), port1Before + 1);
}

TEST_F(ChipRecovery, SecondGenerationReplaysAConnectionAndWritesTheKeptRegistersBack)
{
    MP_ADAPTER* a = Start(0x3502);
    PMP_PORT port0 = a->PortList[0];
    ASSERT_NE(port0, nullptr);
    chip_->Poke(ARVEL2X_KEPT_REGISTER_FIRST, 41);
    chip_->Poke(ARVEL2X_KEPT_REGISTER_FIRST + 4, 7);

    // Disconnected: nothing replayed, the count stays.
    kshim::host::TraceClear();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 0u);
    EXPECT_EQ(qzltest::NotBuiltCalls("QzCmdSetBssInfo"), 0u);
    EXPECT_EQ(chip_->Peek(ARVEL2X_KEPT_REGISTER_FIRST), 41u);
    EXPECT_EQ(a->Recovery.FwRecoveryState, 0);
    EXPECT_TRUE(firmware_->Download().RamStarted());

    // Connected: the replay runs; its power-management status is the result. The OS creates the station
    // adapter (port 0 takes BSS slot 0) and connects to an open access point that sends WMM parameters:
    // the association leaves the access point's station entry and the EDCA record the replay sends again.
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    std::unique_ptr<sim::air::World> world;
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    Quiesce();
    ASSERT_EQ(port0->BssIndex, 0);
    ASSERT_EQ(a->BssIndexSlots[0].Port, port0);
    ASSERT_NE(ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
    PMAC_TABLE_ENTRY apEntry = MlmeSyncMacTabMatchedRoleType(port0, GetWlanRoleType(port0));
    ASSERT_NE(apEntry, nullptr) << "the access point's entry, as the association leaves it";
    ASSERT_EQ(port0->Mlme.Edca.Valid, 1) << "the access point's WMM parameters";
    ASSERT_EQ(port0->Mlme.Edca.Aifsn[0], 3) << "best effort: AIFSN 3";
    kshim::host::TraceClear();
    auto legacyCommands = [&](uint8_t id) {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : firmware_->Ram().RamCommands()) {
            n += c.cmdId == id ? 1 : 0;
        }
        return n;
    };
    // The spatial-reuse switches on: extended command 0xA8, 20 bytes, sub-command 1, value 1.
    auto srSwitches = [&] {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : firmware_->Ram().RamCommands()) {
            if (c.cmdId == 0xED && c.extCmdId == 0xA8) {
                EXPECT_EQ(c.payload.size(), 20u);
                n += c.payload.size() == 20 && c.payload[0] == 1 && c.payload[8] == 1 ? 1 : 0;
            }
        }
        return n;
    };
    const size_t bssInfoBefore = legacyCommands(0x12);
    const size_t staRecBefore = legacyCommands(0x13);
    const size_t edcaBefore = legacyCommands(0x1D);
    const size_t srBefore = srSwitches();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 1u);
    // The replay sends the BSS information (command 0x12) and the access point's station record
    // (0x13) and the port's kept EDCA record (0x1D) to the firmware again, once each.
    Quiesce();
    EXPECT_EQ(legacyCommands(0x12), bssInfoBefore + 1);
    EXPECT_EQ(legacyCommands(0x13), staRecBefore + 1);
    EXPECT_EQ(legacyCommands(0x1D), edcaBefore + 1);
    EXPECT_EQ(apEntry->ClientFlags & 0x1u, 0x1u) << "the access point uses WMM";
    // Spatial reuse is switched on again, once.
    EXPECT_EQ(srSwitches(), srBefore + 1);
    EXPECT_EQ(chip_->Peek(ARVEL2X_KEPT_REGISTER_FIRST), 42u);
    EXPECT_EQ(chip_->Peek(ARVEL2X_KEPT_REGISTER_FIRST + 4), 7u);
    EXPECT_EQ(chip_->Peek(ARVEL2X_KEPT_REGISTER_GATE), 0u);
    EXPECT_FALSE(AdapterTestFlags(a, ADAPTER_FLAG_FW_RECOVERY));
}

TEST_F(ChipRecovery, ThirdGenerationReactivatesTheActiveNetworksThenAsksTheOsToRoam)
{
    MP_ADAPTER* a = Start(0x3602);
    // The OS creates the station adapter: port 0 takes its firmware BSS slot and activates its network.
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Settle();
    PMP_PORT port0 = a->PortList[0];
    ASSERT_NE(port0, nullptr);

    // The roaming-needed indication (0x0034) the OS receives.
    auto roamIndications = [] {
        size_t n = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            n += i.code == 0x0034 ? 1 : 0;
        }
        return n;
    };
    kshim::host::TraceClear();
    kshim::host::WifiClearIndications();
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    EXPECT_EQ(roamIndications(), 0u) << "not connected";
    EXPECT_EQ(a->Mlme.Scan.ResumeReconnect, 0);
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 1u);

    Quiesce();
    // Port 0 holds BSS slot 0 since its creation; the unified BSS commands (0x02) that activate BSS 0:
    // BSS index in the fixed part, basic tag 0 with the active byte first.
    ASSERT_EQ(port0->BssIndex, 0);
    auto bssActivations = [&](uint8_t bss = 0) {
        size_t n = 0;
        for (const sim::fw::RamExchange& x : firmware_->Ram().Exchanges()) {
            if (!x.unifiedCommand || x.unifiedCommand->cmdId != 0x02 || x.unifiedCommand->fixed.empty() ||
                x.unifiedCommand->fixed[0] != bss) {
                continue;
            }
            const sim::fw::UniTlv* basic = x.unifiedCommand->Find(0);
            n += basic != nullptr && !basic->value.empty() && basic->value[0] == 1 ? 1 : 0;
        }
        return n;
    };
    // The OS connects to an open access point: the network of port 0 is active and the port linked up.
    std::unique_ptr<sim::air::World> world;
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    Quiesce();
    ASSERT_EQ(port0->NetworkActivation[0], 1);
    ASSERT_NE(ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
    // A second active network: the OS creates its Wi-Fi Direct device and starts a discovery, which
    // activates the device's own BSS; the OS then ends the discovery.
    constexpr uint16_t kDevicePort = 2;
    ASSERT_NO_FATAL_FAILURE(DiscoverOnChannelSixAndEnd(kDevicePort));
    Quiesce();
    PMP_PORT devicePort = nullptr;
    for (PMP_PORT p : a->PortList) {
        if (p != nullptr && p != port0 && p->NetworkActivation[0] == 1) {
            devicePort = p;
        }
    }
    ASSERT_NE(devicePort, nullptr) << "the discovery activated the device's network";
    const uint8_t deviceBss = devicePort->BssIndex;
    ASSERT_NE(deviceBss, 0);
    kshim::host::WifiClearIndications();
    const size_t activationsBefore = bssActivations();
    const size_t deviceActivationsBefore = bssActivations(deviceBss);
    EXPECT_EQ(a->HalOps.FwRecovery(a), STATUS_SUCCESS);
    Quiesce();
    EXPECT_EQ(bssActivations(), activationsBefore + 1) << "the running network is activated in the new firmware";
    EXPECT_EQ(bssActivations(deviceBss), deviceActivationsBefore + 1) << "and so is the Wi-Fi Direct device's";
    EXPECT_EQ(devicePort->NetworkActivation[0], 1);
    EXPECT_EQ(roamIndications(), 1u);
    EXPECT_EQ(port0->NetworkActivation[0], 1) << "the re-activation's success is kept in the byte";
    EXPECT_EQ(a->Mlme.Scan.ResumeReconnect, 1);
    EXPECT_EQ(a->Recovery.FwRecoveryCount, 2u);
    EXPECT_EQ(a->Recovery.FwRecoveryState, 0);
}

// ---- the 3601's own operations ---------------------------------------------------------------------------------
TEST_F(ChipRecovery, The3601BusInfraStatusIsAFaultWhenAnErrorBitIsSetOrTheReadyBitIsMissing)
{
    MP_ADAPTER* a = Start(0x3601);
    struct Case {
        uint32_t status;
        bool fault;
    };
    const Case cases[] = {{0x00080000, false}, {0x00000000, true}, {0x00180000, true}, {0x00480000, true},
                          {0x00280000, true}, {0xFF8FFFFF, false}, {0xFF87FFFF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        chip_->SetConfig32(0x488, c.status);
        chip_->SetConfig32(0x494, 0xFFFFFFFF);
        EXPECT_EQ(a->HalOps.CheckCbInfraStatus(a), c.fault ? TRUE : FALSE);
        // The control word goes back with bits 7, 30 and 31 cleared.
        EXPECT_EQ(chip_->Config32(0x494), 0xC0000080u & 0x3FFFFF7Fu);
    }
}

TEST_F(ChipRecovery, The3601InitHookPulsesItsThreeControlBits)
{
    MP_ADAPTER* a = Start(0x3601);
    chip_->ClearTranscript();
    a->HalOps.InitHook(a);
    const uint32_t pulses[][2] = {{0x70026A50, 0xFFF80000}, {0x70026A6C, 0x1}, {0x7002842C, 0x2}};
    for (const auto& p : pulses) {
        bool set = false;
        for (const sim::chip::Access& access : chip_->AccessesTo(p[0])) {
            set = set || (access.write && (access.value & p[1]) == p[1]);
        }
        EXPECT_TRUE(set) << std::hex << p[0];
        EXPECT_EQ(chip_->Peek(p[0]) & p[1], 0u) << std::hex << p[0];
    }
}

// ---- platform-level reset ------------------------------------------------------------------------------------
TEST_F(ChipRecovery, RegisterReadsThatKeepFailingOnA3601EndInAWholeChipResetAndADeviceResetRequest)
{
    MP_ADAPTER* a = Start(0x3601);
    ErrorRecoveryProc(a, RECOVERY_IO_FAIL);
    EXPECT_EQ(chip_->Config32(0x494) & 0x1, 0x1u) << "whole-chip reset bit";
    const std::vector<kshim::host::DeviceResetRequest> requests = kshim::host::DeviceResetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, PlatformLevelDeviceReset);
    EXPECT_EQ(requests[0].device, a->Device);
    EXPECT_EQ(a->Recovery.RecoveryIoFailCount, 1);
    EXPECT_TRUE(PldrInProgress(a));
    // The companion Bluetooth driver's dump was asked for first ("BtDumpSop" 1 by default).
    // The OS heard of the hung bus: one IHV event indication (0x005E).
    size_t busHang = 0;
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        busHang += i.code == 0x005E ? 1 : 0;
    }
    EXPECT_GE(busHang, 1u);
}

}  // namespace
}  // namespace recovery_test
