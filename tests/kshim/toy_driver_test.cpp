// The OS sequencer with the toy driver: a clean life from load to unload, the framework's order
// of PnP and power callbacks, the unwinding of failed steps, sleep with wake arming, surprise
// removal, and the strict checks at unload.
#include <gtest/gtest.h>

#include <algorithm>

#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/trace.h"
#include "kshim/host/pci_device.h"
#include "toy_driver.h"
#include "wdf_fixture.h"
#include "wdf_interrupt_device.h"

namespace {

using kshim::host::DeviceState;
using kshim::host::Os;
using kshim::host::OsDevice;
using kshim::host::OsStep;
using kshim_test::ViolationRecorder;

// The toy driver's switches and records, the clock mode and the injected faults are global, so
// they outlive a test. The fixture puts them into a known state before each test and undoes the
// clock and the faults afterwards.
class ToyDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toy::Reset();
        // With the manual clock the driver's periodic timer moves only when a test advances time,
        // so the number of firings is exact and does not depend on the speed of the host.
        kshim::host::ClockSetManual();
        // Taken as a baseline because blocks may be outstanding before the test starts. The leak
        // check compares against this count, not against zero.
        poolBefore_ = kshim::host::PoolOutstandingBlocks();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so a failure here cannot leave the next
        // test with a stopped clock.
        kshim::host::ClockSetReal(1);
        kshim::host::FaultClearAll();
    }
    // The callbacks of the log from `from` on, as "name(state)".
    static std::vector<std::string> Steps(const Os& os, size_t from = 0)
    {
        std::vector<std::string> out;
        std::vector<kshim::host::OsLogEntry> log = os.Log();
        // `from` is normally a log size noted earlier, so the result starts with the first step
        // logged after that moment. If nothing was logged since, the result is empty.
        for (size_t i = from; i < log.size(); ++i) {
            std::string s = kshim::host::OsStepName(log[i].step);
            // Steps without a power state hold WdfPowerDeviceInvalid and keep their bare name,
            // such as "KeFlushQueuedDpcs". A D0 entry logged with D3Final becomes
            // "EvtDeviceD0Entry(D3Final)".
            if (log[i].state != WdfPowerDeviceInvalid) {
                s += std::string("(") + kshim::host::PowerStateName(log[i].state) + ")";
            }
            out.push_back(s);
        }
        return out;
    }
    uint64_t poolBefore_ = 0;
};

TEST_F(ToyDriverTest, FullLifeInTheFrameworkOrderLeavesNothingBehind)
{
    Os os;
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    EXPECT_EQ(os.RegistryPath(), u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qzltoy");
    // The Length of a UNICODE_STRING counts bytes and leaves out any terminator, so the string is
    // built from Length / 2 characters: the 14 characters of this name give 28 bytes.
    EXPECT_EQ(std::u16string(os.DriverObject()->DriverName.Buffer, os.DriverObject()->DriverName.Length / 2),
              u"\\Driver\\qzltoy");
    EXPECT_TRUE(kshim::host::TraceSessionActive());

    OsDevice* dev = os.AddDevice();
    ASSERT_EQ(dev->AddStatus(), STATUS_SUCCESS);
    toy::TOY_DEVICE* ctx = toy::ToyGetDevice(dev->Handle());
    // An ASSERT, since the lines below read through the pointer.
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ctx->contextWasZero);
    EXPECT_EQ(ctx->signature, 0xAABBCCDDu);

    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    EXPECT_EQ(dev->State(), DeviceState::Started);
    EXPECT_NE(ctx->hardware, nullptr);
    // With a period of 100 ms the timer fires at 100 and 200 ms. The third firing would be at 300
    // ms, so 250 ms gives exactly two.
    kshim::host::ClockAdvanceMs(250);  // the device's periodic timer runs while in D0
    EXPECT_EQ(ctx->timerFired, 2);

    // Stop releases the hardware but keeps the device object, so its context can still be read
    // here. Remove deletes the device and the context with it, so every check through ctx has to
    // come before that call.
    ASSERT_EQ(os.Stop(dev), STATUS_SUCCESS);
    EXPECT_EQ(ctx->hardware, nullptr);
    EXPECT_EQ(ctx->workRuns, 1);
    os.Remove(dev);
    EXPECT_EQ(dev->State(), DeviceState::Removed);
    // The device took its timer, work item, spin lock and resource lists with it.
    std::vector<std::string> left = kshim::host::FrameworkObjects();
    // The driver object is the one thing that outlives its devices, since it goes only at unload.
    // The check looks at the prefix alone because the number after "#" may differ from run to run.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("WDFDRIVER #", 0), 0u) << left[0];
    kshim::host::UnloadReport report = os.Unload();
    EXPECT_TRUE(report.clean) << report.text;
    EXPECT_EQ(report.frameworkObjects, 0u);
    EXPECT_EQ(report.poolBlocks, 0u);
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), 0u);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), poolBefore_);
    EXPECT_FALSE(kshim::host::TraceSessionActive());

    // The state is the one the device comes from on entry and the one it goes to on exit, hence
    // D3Final on both sides of a full start and stop. The DPC flush stands between the two exit
    // callbacks, so DPCs already queued finish before EvtDeviceD0Exit runs.
    const std::vector<std::string> expected = {
        "DriverEntry",
        "EvtDriverDeviceAdd",
        "EvtDevicePrepareHardware",
        "EvtDeviceD0Entry(D3Final)",
        "EvtDeviceD0EntryPostInterruptsEnabled(D3Final)",
        "EvtDeviceD0ExitPreInterruptsDisabled(D3Final)",
        "KeFlushQueuedDpcs",
        "EvtDeviceD0Exit(D3Final)",
        "EvtDeviceReleaseHardware",
        "device deleted",
        "EvtDriverUnload",
    };
    EXPECT_EQ(Steps(os), expected) << os.LogText();
    // The toy driver records the IRQL after "@", so "EvtDeviceD0Entry(5)@0" ran at level 0.
    for (const std::string& call : toy::Calls()) {
        EXPECT_NE(call.find("@0"), std::string::npos) << call;  // every callback at PASSIVE_LEVEL
    }
    EXPECT_EQ(toy::Calls().back(), "EvtDriverUnload@0");
}

TEST_F(ToyDriverTest, StopThenStartAgainPreparesTheHardwareAgain)
{
    Os os;
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    OsDevice* dev = os.AddDevice();
    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    ASSERT_EQ(os.Stop(dev), STATUS_SUCCESS);
    // Noted after the stop, so that only the second start is compared. The device object survived
    // the stop, which is why no second EvtDriverDeviceAdd is expected.
    size_t mark = os.Log().size();
    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    const std::vector<std::string> expected = {
        "EvtDevicePrepareHardware",
        "EvtDeviceD0Entry(D3Final)",
        "EvtDeviceD0EntryPostInterruptsEnabled(D3Final)",
    };
    EXPECT_EQ(Steps(os, mark), expected);
    EXPECT_TRUE(os.Unload().clean);  // removes the device on the way
}

// A failing step of the power-up is undone as the framework does: only the steps that succeeded
// are reversed, and release hardware follows even a failed preparation.
TEST_F(ToyDriverTest, FailedStartUnwindsTheStepsThatSucceeded)
{
    struct Case {
        const char* name;
        // A pointer to member lets each row name the status it makes fail, so a single loop body
        // serves all the rows.
        NTSTATUS toy::Behaviour::*field;
        std::vector<std::string> expected;
    };
    // In the last row EvtDeviceD0Exit runs because EvtDeviceD0Entry had succeeded.
    // EvtDeviceD0ExitPreInterruptsDisabled is missing because its counterpart, the callback after
    // interrupts are enabled, is the one that failed.
    const Case cases[] = {
        {"prepare hardware", &toy::Behaviour::prepareStatus,
         {"EvtDevicePrepareHardware", "EvtDeviceReleaseHardware"}},
        {"D0 entry", &toy::Behaviour::d0EntryStatus,
         {"EvtDevicePrepareHardware", "EvtDeviceD0Entry(D3Final)", "EvtDeviceReleaseHardware"}},
        {"D0 entry after interrupts enabled", &toy::Behaviour::postInterruptsStatus,
         {"EvtDevicePrepareHardware", "EvtDeviceD0Entry(D3Final)", "EvtDeviceD0EntryPostInterruptsEnabled(D3Final)",
          "KeFlushQueuedDpcs", "EvtDeviceD0Exit(D3Final)", "EvtDeviceReleaseHardware"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure set by the row before. Without it the second row would still fail at
        // prepare hardware and never reach D0 entry.
        toy::Reset();
        toy::g_behaviour.*c.field = STATUS_DEVICE_NOT_READY;
        Os os;
        ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
        OsDevice* dev = os.AddDevice();
        size_t mark = os.Log().size();
        EXPECT_EQ(os.Start(dev), STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(dev->State(), DeviceState::Failed);
        EXPECT_EQ(Steps(os, mark), c.expected) << os.LogText();
        mark = os.Log().size();
        os.Remove(dev);
        // The failed start has already released the hardware, so removal has nothing left to undo
        // but the device object itself.
        EXPECT_EQ(Steps(os, mark), std::vector<std::string>{"device deleted"});
        kshim::host::UnloadReport report = os.Unload();
        EXPECT_TRUE(report.clean) << report.text;
    }
}

TEST_F(ToyDriverTest, SleepArmsWakeAndResumeDisarmsIt)
{
    Os os;
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    OsDevice* dev = os.AddDevice();
    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    size_t mark = os.Log().size();
    kshim::host::SleepOptions sleep;
    // Makes the resume report the device as the source of the wake, which adds
    // EvtDeviceWakeFromSxTriggered just before the disarming.
    sleep.wakeTriggered = true;
    ASSERT_EQ(os.Sleep(dev, sleep), STATUS_SUCCESS);
    EXPECT_EQ(dev->State(), DeviceState::Sleeping);
    ASSERT_EQ(os.Resume(dev), STATUS_SUCCESS);
    // The state is D3 and not D3Final, because the device is expected back. For the same reason
    // the hardware is neither released nor prepared again.
    const std::vector<std::string> expected = {
        "EvtDeviceArmWakeFromSx",
        "EvtDeviceD0ExitPreInterruptsDisabled(D3)",
        "KeFlushQueuedDpcs",
        "EvtDeviceD0Exit(D3)",
        "EvtDeviceD0Entry(D3)",
        "EvtDeviceD0EntryPostInterruptsEnabled(D3)",
        "EvtDeviceWakeFromSxTriggered",
        "EvtDeviceDisarmWakeFromSx",
    };
    EXPECT_EQ(Steps(os, mark), expected) << os.LogText();

    // Without accepted Sx-wake settings nothing is armed; a failed arming sleeps without wake.
    mark = os.Log().size();
    // Starts from fresh options so that wakeTriggered does not carry over from the first sleep.
    sleep = kshim::host::SleepOptions();
    sleep.wake = kshim::host::SleepOptions::Wake::DoNotArm;
    sleep.target = WdfPowerDeviceD2;
    ASSERT_EQ(os.Sleep(dev, sleep), STATUS_SUCCESS);
    ASSERT_EQ(os.Resume(dev), STATUS_SUCCESS);
    EXPECT_EQ(Steps(os, mark),
              (std::vector<std::string>{"EvtDeviceD0ExitPreInterruptsDisabled(D2)", "KeFlushQueuedDpcs",
                                        "EvtDeviceD0Exit(D2)", "EvtDeviceD0Entry(D2)",
                                        "EvtDeviceD0EntryPostInterruptsEnabled(D2)"}));

    // Set while the driver is loaded and the device started; it takes effect at the next arming.
    toy::g_behaviour.armWakeStatus = STATUS_UNSUCCESSFUL;
    mark = os.Log().size();
    // Sleep returns the status of the failed arming, yet the device does go to sleep: the resume
    // that follows succeeds.
    EXPECT_EQ(os.Sleep(dev), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(os.Resume(dev), STATUS_SUCCESS);
    std::vector<std::string> steps = Steps(os, mark);
    // Wake was never armed, so the resume has nothing to disarm.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "EvtDeviceDisarmWakeFromSx"), 0);
    EXPECT_TRUE(os.Unload().clean);
}

TEST_F(ToyDriverTest, SurpriseRemovalRunsBeforeOrAfterThePowerDown)
{
    using Order = kshim::host::SurpriseRemovalOrder;
    struct Case {
        Order order;
        std::vector<std::string> expected;
    };
    // Both rows hold the same five steps. Only the place of EvtDeviceSurpriseRemoval moves, from
    // before the power-down to after it, and in both the hardware is released last.
    const Case cases[] = {
        {Order::BeforeD0Exit,
         {"EvtDeviceSurpriseRemoval", "EvtDeviceD0ExitPreInterruptsDisabled(D3Final)", "KeFlushQueuedDpcs",
          "EvtDeviceD0Exit(D3Final)", "EvtDeviceReleaseHardware"}},
        {Order::AfterD0Exit,
         {"EvtDeviceD0ExitPreInterruptsDisabled(D3Final)", "KeFlushQueuedDpcs", "EvtDeviceD0Exit(D3Final)",
          "EvtDeviceSurpriseRemoval", "EvtDeviceReleaseHardware"}},
    };
    for (const Case& c : cases) {
        toy::Reset();
        Os os;
        ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
        OsDevice* dev = os.AddDevice();
        ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
        size_t mark = os.Log().size();
        EXPECT_EQ(os.SurpriseRemove(dev, c.order), STATUS_SUCCESS);
        EXPECT_EQ(Steps(os, mark), c.expected);
        EXPECT_EQ(dev->State(), DeviceState::SurpriseRemoved);
        // A device that was surprise-removed cannot be started again. The call is refused and the
        // record stays valid for the Remove below.
        EXPECT_EQ(os.Start(dev), STATUS_INVALID_DEVICE_STATE);
        os.Remove(dev);
        EXPECT_TRUE(os.Unload().clean);
    }
}

// A PCI function with one page of registers that does nothing.
class QuietFunction : public hwtest::InterruptOnlyFunction {
public:
    // Only BAR 0 has a size, 0x1000 = 4096 bytes; the others report 0.
    uint64_t BarSize(unsigned bar) const override { return bar == 0 ? 0x1000 : 0; }
};

// With and without a PCI function beneath: a device deleted after a failed add never had its
// interrupt messages routed, so its deletion has none to take back.
TEST_F(ToyDriverTest, FailedDeviceAddDeletesTheDeviceItCreated)
{
    for (bool withFunction : {false, true}) {
        SCOPED_TRACE(withFunction ? "PCI function" : "no function");
        toy::Reset();
        toy::g_behaviour.addStatus = STATUS_INSUFFICIENT_RESOURCES;
        // Declared before the Os, so it is destroyed after it: the device configuration holds a
        // plain pointer to this function.
        QuietFunction function;
        kshim::host::DeviceConfig config;
        config.pci = withFunction ? &function : nullptr;
        Os os;
        ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
        // AddDevice returns a record even when the add fails. The failure is read from AddStatus,
        // and the null handle shows that the framework device is gone.
        OsDevice* dev = os.AddDevice(config);
        EXPECT_EQ(dev->AddStatus(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(dev->State(), DeviceState::Failed);
        EXPECT_EQ(dev->Handle(), nullptr);
        std::vector<std::string> calls = toy::Calls();
        // The context cleanup is the last callback recorded, so the device was already deleted
        // when AddDevice returned, without waiting for a Remove.
        EXPECT_EQ(calls.back(), "EvtDeviceContextCleanup@0");
        EXPECT_EQ(os.Start(dev), STATUS_INVALID_DEVICE_STATE);
        EXPECT_TRUE(os.Unload().clean);
    }
}

// The device reset a driver asks for, carried out: the stack goes as at a surprise removal, the driver
// with no device left is unloaded and loaded again, the function loses power, then the device is added
// and started again in the same record, at the same BAR.
TEST_F(ToyDriverTest, DeviceResetRemovesReloadsPowerCyclesAndStartsAgain)
{
    QuietFunction function;
    Os os;
    size_t logAtPowerCycle = 0;
    unsigned powerCycles = 0;
    // The handler notes the length of the log at the moment the power goes, which fixes the power
    // cycle's place among the logged steps although it leaves no entry of its own.
    function.SetPowerCycleHandler([&] {
        ++powerCycles;
        logAtPowerCycle = os.Log().size();
    });
    kshim::host::DeviceConfig config;
    config.pci = &function;
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    OsDevice* dev = os.AddDevice(config);
    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    const uint64_t bar = dev->BarPhysicalBase();
    const size_t mark = os.Log().size();
    EXPECT_EQ(os.ResetDevice(dev), STATUS_SUCCESS);
    // The steps are split at the power cycle: the 8 in `down` come before it and the 4 in `up`
    // after it. The handler must therefore have seen a log of mark + 8 entries.
    const std::vector<std::string> down = {"EvtDeviceSurpriseRemoval", "EvtDeviceD0ExitPreInterruptsDisabled(D3Final)",
                                           "KeFlushQueuedDpcs", "EvtDeviceD0Exit(D3Final)", "EvtDeviceReleaseHardware",
                                           "device deleted", "EvtDriverUnload", "DriverEntry"};
    const std::vector<std::string> up = {"EvtDriverDeviceAdd", "EvtDevicePrepareHardware", "EvtDeviceD0Entry(D3Final)",
                                         "EvtDeviceD0EntryPostInterruptsEnabled(D3Final)"};
    std::vector<std::string> expected = down;
    expected.insert(expected.end(), up.begin(), up.end());
    EXPECT_EQ(Steps(os, mark), expected) << os.LogText();
    EXPECT_EQ(powerCycles, 1u);
    EXPECT_EQ(logAtPowerCycle, mark + down.size()) << "the power goes after the reload, before the add";
    // The unload inside the reset has a report of its own. The Unload at the end of the test
    // covers only the driver's second load.
    EXPECT_TRUE(os.LastResetUnload().clean) << os.LastResetUnload().text;
    EXPECT_EQ(dev->State(), DeviceState::Started);
    EXPECT_EQ(dev->Resets(), 1u);
    EXPECT_EQ(dev->BarPhysicalBase(), bar);
    EXPECT_NE(dev->Handle(), nullptr);
    os.Remove(dev);
    EXPECT_TRUE(os.Unload().clean);
    // The handler refers to locals of this test, and `function` is destroyed after them, so it is
    // detached first.
    function.SetPowerCycleHandler(nullptr);
}

TEST_F(ToyDriverTest, FailedDriverEntryLeavesTheDriverUnloaded)
{
    // DriverEntry fails only after it has created the driver object, so the checks below show that
    // the load took that object back and ended the trace session.
    toy::g_behaviour.entryStatus = STATUS_UNSUCCESSFUL;
    Os os;
    EXPECT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(os.Loaded());
    EXPECT_EQ(WdfGetDriver(), nullptr);
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), 0u);
    EXPECT_FALSE(kshim::host::TraceSessionActive());
    // The image can be loaded again.
    toy::Reset();
    // The same Os is used again. The Reset before it is needed, as entryStatus would otherwise
    // fail this load too.
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    EXPECT_TRUE(os.Unload().clean);
}

TEST_F(ToyDriverTest, WhatADriverLeavesBehindIsReportedAtUnload)
{
    toy::g_behaviour.leakPool = true;
    toy::g_behaviour.leakObject = true;
    toy::g_behaviour.keepTraceSession = true;
    // Created before the unload, which is when the leftovers are reported.
    ViolationRecorder recorder;
    Os os;
    ASSERT_EQ(os.Load(&toy::ToyDriverEntry, u"qzltoy"), STATUS_SUCCESS);
    OsDevice* dev = os.AddDevice();
    ASSERT_EQ(os.Start(dev), STATUS_SUCCESS);
    kshim::host::UnloadReport report = os.Unload();
    EXPECT_FALSE(report.clean);
    // Counts the memory object created under the driver at device add. The pool block allocated in
    // prepare hardware is no framework object and is counted separately.
    EXPECT_EQ(report.frameworkObjects, 1u);
    EXPECT_EQ(report.poolBlocks, 1u);  // the memory object's buffer went with the driver's objects
    EXPECT_TRUE(report.traceSessionActive);
    EXPECT_EQ(recorder.Count("framework objects left at unload: WDFMEMORY"), 1u) << recorder.All();
    EXPECT_EQ(recorder.Count("pool blocks left at unload"), 1u);
    EXPECT_EQ(recorder.Count("ToyL 32"), 1u);
    EXPECT_EQ(recorder.Count("trace session still active"), 1u);
    // The framework deleted the driver's objects with the driver.
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), 0u);
    // The driver kept its trace session on purpose. It is global, so it is stopped here; other
    // tests expect no active session after their unload.
    KshimTraceStop(nullptr);
}

}  // namespace
