// The device's power transitions after the first power-up: sleep and resume, the move between D0 and
// a low-power state, the power state recorded in the registry, wake arming, and what the D0 exit
// towards D3Final does with the chip.
#include "bringup_support.h"
#include "hal/chips/qzarvel2x.h"
#include "kshim/host/wake.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"

namespace {

using bringup::BringUpTest;
using kshim::host::DeviceState;
using kshim::host::SleepOptions;

// A sleep without wake moves the adapter to D3 through the bus layer's power change; the resume brings
// it back to D0, resets the flags and tables of a resume, and the receive-ring resume timer ends the
// resume; the device still stops cleanly.
TEST_F(BringUpTest, SleepAndResume)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    EXPECT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    EXPECT_EQ(RecordedPowerState(), 3u) << "D3, recorded as the framework state minus one";
    EXPECT_EQ(a->CurrentPowerState, 4u);
    // The periodic work counts the countdown down meanwhile: both read atomically.
    EXPECT_EQ(ReadOnce(a->LowPower.LowPowerCountdownActive), 1);
    EXPECT_EQ(ReadOnce(a->LowPower.LowPowerCountdown), 1200);  // 120 s of 100 ms ticks
    EXPECT_EQ(a->Wake.WowArmed, 0);
    EXPECT_NE(a->LowPower.LastLowPowerTime.QuadPart, 0);

    AdapterSetFlag(a, ADAPTER_FLAG_NOT_RESPONDING | ADAPTER_FLAG_PCI_SUSPENDED | ADAPTER_FLAG_RESUME_CLEAR, "test");
    // A recipient agreement of port 0 with its first station entry (the OS's creation of its station
    // adapter gave it its entries), as the firmware's block-ack report opens one (TID 0, window 64,
    // start unset): the first free session (1) and reorder queue (0); its frames being handed up.
    PMP_PORT port0 = a->PortList[0];
    PMAC_TABLE_ENTRY peer = nullptr;
    for (UCHAR i = 0; i < MAC_TABLE_POOL_SIZE && peer == nullptr; ++i) {
        peer = MlmeSyncMacTabMatchedWlanIdx(port0, i);
    }
    ASSERT_NE(peer, nullptr);
    BATableInsertEntry(a, port0, peer->WlanIdx, 0, 4095, 0, 64, 0, 1);
    ASSERT_EQ(port0->ReorderSessions[1].State, REORDER_SESSION_ACTIVE);
    ASSERT_EQ(port0->ReorderSessions[1].QueueIndex, 0);
    ASSERT_EQ(a->ReorderQueueInUse[0], 1);
    port0->ReorderSessions[1].Indicating = 1;  // written: the receive path's mark while it hands the frames up
    a->PowerUpCounters[1] = 7;                 // written: no routine counts it (the resume clears it)
    EXPECT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    EXPECT_EQ(device_->State(), DeviceState::Started);
    EXPECT_EQ(RecordedPowerState(), 0u);
    EXPECT_EQ(a->CurrentPowerState, 1u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return !AdapterTestFlags(a, ADAPTER_FLAG_LOW_POWER_RETURN); }))
        << "the receive-ring resume timer ends the resume";
    EXPECT_FALSE(AdapterTestFlags(a, ADAPTER_FLAG_NOT_RESPONDING | ADAPTER_FLAG_PCI_SUSPENDED |
                                         ADAPTER_FLAG_RESUME_CLEAR | ADAPTER_FLAG_MLME_RESTARTING));
    const REORDER_SESSION& session = a->PortList[0]->ReorderSessions[1];
    EXPECT_EQ(session.Indicating, 0);
    EXPECT_EQ(session.FlushPending, 1) << "an active session is flushed after a resume";
    EXPECT_EQ(a->PortList[0]->ReorderSessions[2].FlushPending, 0);
    EXPECT_EQ(a->ReorderQueueInUse[0], 0);
    EXPECT_EQ(a->PowerUpCounters[1], 0u);
    EXPECT_EQ(a->PowerUpFailed, 0u);
    EXPECT_EQ(a->Running, 1u);
    EXPECT_EQ(os_.Stop(device_), STATUS_SUCCESS);
    EXPECT_EQ(RecordedPowerState(), 4u);
}

// Preparing for hibernation records nothing.
TEST_F(BringUpTest, HibernationRecordsNoPowerState)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    SleepOptions sleep;
    sleep.target = WdfPowerDevicePrepareForHibernation;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    EXPECT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    EXPECT_EQ(RecordedPowerState(), 0u);
    EXPECT_EQ(os_.Resume(device_), STATUS_SUCCESS);
}

TEST_F(BringUpTest, PowerStateRequests)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    EXPECT_EQ(QZCxSetPowerState(a, 5), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(QZCxSetPowerState(a, 0), NDIS_STATUS_INVALID_DATA);
    kshim::host::TraceClear();
    EXPECT_EQ(QZCxSetPowerState(a, 1), STATUS_SUCCESS) << "the current state";
    for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
        EXPECT_NE(r.function, "NdisCommonHifPciSetPowerbyPortWOWLan") << "no power change for the current state";
    }

    // Wake is armed only with both a wake pattern and a protocol offload installed. The OS sleeps with
    // wake armed on the row's wake sources (a magic packet, then a bitmap pattern) and power offloads
    // (an ARP offload), which the driver's arming installs before the power change, and resumes.
    kshim::host::WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    kshim::host::WakeSource bitmap;
    bitmap.type = NetWakeSourceTypeBitmapPattern;
    bitmap.id = 5;
    bitmap.pattern = {0x08, 0x06, 0x00, 0x01};
    bitmap.mask = {0x0F};
    kshim::host::PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    arp.hostIPv4 = {10, 0, 0, 2};
    struct Wake {
        UCHAR patterns;
        UCHAR offloads;
        UCHAR armed;
    };
    for (const Wake w : {Wake{1, 0, 0}, Wake{0, 1, 0}, Wake{2, 1, 1}, Wake{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(w.patterns) << " patterns, " << static_cast<int>(w.offloads)
                                        << " offloads");
        const std::vector<kshim::host::WakeSource> both = {magic, bitmap};
        kshim::host::SetWakeSources(device_->Handle(), {both.begin(), both.begin() + w.patterns});
        kshim::host::SetPowerOffloads(device_->Handle(), w.offloads != 0 ? std::vector<kshim::host::PowerOffload>{arp}
                                                                        : std::vector<kshim::host::PowerOffload>{});
        SleepOptions sleep;
        sleep.wake = SleepOptions::Wake::Arm;
        ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
        ASSERT_EQ(a->Wake.WowPatternCount, w.patterns);
        ASSERT_EQ(a->Wake.WowOffloadCount, w.offloads);
        EXPECT_EQ(a->CurrentPowerState, 4u);
        EXPECT_EQ(a->Wake.WowArmed, w.armed);
        ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Eventually([&] { return !AdapterTestFlags(a, ADAPTER_FLAG_LOW_POWER_RETURN); }));
    }
    kshim::host::SetWakeSources(device_->Handle(), {});
    kshim::host::SetPowerOffloads(device_->Handle(), {});
}

// Once the system's shutdown notification came, a firmware command whose answer never comes gives up
// after 1 s (10 s otherwise, the command queue's own tests).
TEST_F(BringUpTest, AfterTheShutdownNotificationACommandWaitsOneSecondForItsAnswer)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    os_.Shutdown();
    constexpr UCHAR kCapabilityQuery = 0x8A;
    Ram().Arm(sim::fw::Knob::Drop, kCapabilityQuery, 1);
    const UCHAR payload[4] = {};
    const int64_t start = kshim::host::ClockNow();
    EXPECT_EQ(QzCmdSendSetQuery(Adapter()->PortList[0], kCapabilityQuery, FW_CMD_CLASS_NORMAL, 0, 0,
                                FW_CMD_FLAG_NEED_ANSWER, payload, sizeof(payload), nullptr, 0, 0),
              STATUS_TIMEOUT);
    const int64_t elapsedMs = (kshim::host::ClockNow() - start) / 10000;
    EXPECT_GE(elapsedMs, 1000);
    EXPECT_LT(elapsedMs, 1100);
}

// The download marks the firmware's start (commands then wait 7 s to go out, not 4); the second's periodic
// work of a connected station ends the mark once 10 s have passed since the start it recorded.
TEST_F(BringUpTest, TheFirmwareStartMarkEndsTenSecondsAfterTheStart)
{
    namespace host = kshim::host;
    AddDevice(0x3602);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    const auto marked = [&] { return __atomic_load_n(&a->FwCmd.FwJustDownloaded, __ATOMIC_ACQUIRE) != 0; };
    ASSERT_TRUE(marked());
    std::unique_ptr<sim::air::World> world;
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    const int64_t start = a->FwStartTime;
    host::ClockSetManual();
    const auto now = [] {
        LARGE_INTEGER t;
        KeQuerySystemTime(&t);
        return t.QuadPart;
    };
    const auto runUntil = [&](int64_t sinceStart) {
        while (now() - start < sinceStart) {
            host::ClockAdvanceMs(100);
            ASSERT_TRUE(qzl_test::Settle());
        }
    };
    ASSERT_NO_FATAL_FAILURE(runUntil(9500 * 10000LL));
    EXPECT_TRUE(marked()) << "still within 10 s of the start";
    ASSERT_NO_FATAL_FAILURE(runUntil(11500 * 10000LL));
    EXPECT_FALSE(marked()) << "a second's periodic work after 10 s ends it";
    host::ClockSetAuto();
    world.reset();
}

// Towards D3Final the chip goes to its firmware by "DeInitLP": never with 0, only after a shutdown
// notification with 1, always with 2 — never after surprise removal.
TEST_F(BringUpTest, TheChipGoesToItsFirmwareAtTheLastPowerDownByDeInitLP)
{
    struct Case {
        uint32_t deInitLp;
        bool shutdown;
        UCHAR requested;
    };
    const Case cases[] = {{0, true, 0}, {1, false, 0}, {1, true, 1}, {2, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DeInitLP " << c.deInitLp << (c.shutdown ? ", shutdown" : ""));
        SetConfig("DeInitLP", c.deInitLp);
        AddDevice(0x3502);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        if (c.shutdown) {
            os_.Shutdown();
            EXPECT_EQ(Adapter()->ShutdownNotified, 1);
        }
        EXPECT_EQ(Adapter()->LowPower.FwOwn[1], 0);
        EXPECT_EQ(os_.Stop(device_), STATUS_SUCCESS);
        EXPECT_EQ(Adapter()->LowPower.FwOwn[1], c.requested);
        EXPECT_FALSE(Adapter()->Switches.FirstPowerUp);
        os_.Remove(device_);
        device_ = nullptr;
        firmware_.reset();
        chip_.reset();
    }
    SetConfig("DeInitLP", 2);
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    chip_->SetGone(true);
    EXPECT_EQ(os_.SurpriseRemove(device_, kshim::host::SurpriseRemovalOrder::BeforeD0Exit), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->LowPower.FwOwn[1], 0) << "a device that is gone is not handed to its firmware";
}

// What a scan found before the sleep is not reported after the resume: the driver's answer to the OS's
// BSS-list query after waking holds no entry until the next scan, which finds the access point again.
TEST_F(BringUpTest, AResumeForgetsTheNetworksScannedBeforeTheSleep)
{
    AddDevice(0x3502);
    std::string error;
    std::unique_ptr<sim::air::World> world = sim::air::World::FromText(
        "[[ap]]\nssid = \"home\"\nbssid = \"02:a0:00:00:00:01\"\nband = \"2.4\"\nchannel = 1\n", &error);
    ASSERT_TRUE(world) << error;
    world->Attach(*firmware_);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    kshim::host::WifiService wifi(os_, device_);
    ASSERT_EQ(wifi.SetOperationMode(kshim::host::kWdiOperationModeStation), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000));
    ASSERT_TRUE(ScanAll(wifi));
    const kshim::host::MacAddress home = {0x02, 0xa0, 0x00, 0x00, 0x00, 0x01};
    ASSERT_NE(wifi.FindBss(home), nullptr);
    // The BSS entries the driver indicates in answer to the OS's BSS-list query (WDI message 47).
    auto BssListEntries = [&] {
        uint64_t place = kshim::host::WifiIndicationsEnd();
        kshim::host::WdiRequest r = os_.SendWdiRequest(device_, 47, kshim::host::WdiMessage(0, 0x4747), 64);
        EXPECT_TRUE(r.Wait());
        size_t entries = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndicationsFrom(&place)) {
            entries += i.code == kshim::host::kWdiIndicationBssEntryList ? 1 : 0;
        }
        return entries;
    };
    ASSERT_EQ(BssListEntries(), 1u);

    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return !AdapterTestFlags(Adapter(), ADAPTER_FLAG_LOW_POWER_RETURN); }));
    EXPECT_EQ(BssListEntries(), 0u);
    ASSERT_TRUE(ScanAll(wifi));
    EXPECT_EQ(BssListEntries(), 1u);
}

// A resume whose power state cannot be restored (the firmware lost in the sleep, and the Wi-Fi
// subsystem reset before its download refused: the chip's reset key never takes) fails the power-up
// with that status, records "PowerState" 3 (D3, the state the device stays in), marks the power-up as
// failed and leaves the chip's interrupts disabled.
TEST_F(BringUpTest, AResumeThatCannotRestoreThePowerStateFailsAndStaysInD3)
{
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    EXPECT_EQ(RecordedPowerState(), 3u);
    firmware_->PowerCycle();  // the function loses power in the sleep: its firmware is gone
    chip_->SetWriteHook(ARVEL2X_RESET_KEY_REGISTER, [](sim::chip::RegisterFile& r, uint32_t address, uint32_t value) {
        if (value != ARVEL2X_RESET_KEY) {
            r.Set(address, value);
        }
    });
    chip_->ClearTranscript();
    EXPECT_FALSE(NT_SUCCESS(os_.Resume(device_)));
    chip_->ClearHooks(ARVEL2X_RESET_KEY_REGISTER);
    EXPECT_EQ(RecordedPowerState(), 3u) << "D3, recorded as the framework state minus one";
    EXPECT_EQ(Adapter()->PowerUpFailed, 1u);
    std::vector<uint32_t> enables;
    for (const sim::chip::Access& access : chip_->AccessesTo(ARVEL_HOST_INT_ENABLE)) {
        if (access.write) {
            enables.push_back(access.value);
        }
    }
    ASSERT_FALSE(enables.empty());
    EXPECT_EQ(enables.back(), 0u) << "the chip's interrupts are left disabled";
}

// A power-up whose driver ownership cannot be had fails with 0xC0000001; the power-up-failed field is
// set only for a resume from D3.
TEST_F(BringUpTest, DriverOwnershipRefusedAtPowerUp)
{
    kshim::host::ClockSetAuto();
    // A refused driver own ends sooner with the plain poll than with the lock-free one.
    SetConfig("ZiziSolution", 0);
    // "LowPowerEnable" 2: the power-up's low-power set-up hands the chip to its firmware's low power.
    SetConfig("LowPowerEnable", 2);
    struct Case {
        WDF_POWER_DEVICE_STATE sleep;
        ULONG failed;
    };
    for (const Case c : {Case{WdfPowerDeviceD3, 1}, Case{WdfPowerDeviceD2, 0}}) {
        SCOPED_TRACE(c.sleep);
        AddDevice(0x3502);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        Quiesce();
        ASSERT_EQ(ReadOnce(Adapter()->LowPower.LowPowerMode), 1);
        SleepOptions sleep;
        sleep.target = c.sleep;
        sleep.wake = SleepOptions::Wake::DoNotArm;
        (void)os_.Sleep(device_, sleep);
        chip_->SetDriverOwnLatency(sim::chip::Latency::Never());
        chip_->MmioWrite(0, 0xE0010, 4, 1);  // the chip goes to its firmware
        EXPECT_EQ(os_.Resume(device_), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Adapter()->PowerUpFailed, c.failed);
        os_.Remove(device_);
        device_ = nullptr;
        firmware_.reset();
        chip_.reset();
    }
    // The first power-up: no bring-up runs, the hardware is released.
    AddDevice(0x3502);
    chip_->SetDriverOwnLatency(sim::chip::Latency::Never());
    chip_->MmioWrite(0, 0xE0010, 4, 1);
    EXPECT_EQ(os_.Start(device_), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device_->State(), DeviceState::Failed);
    EXPECT_EQ(Adapter()->PowerUpFailed, 0u);
    EXPECT_EQ(Adapter()->InitFinished, 0) << "the bring-up never ran";
}

}  // namespace
