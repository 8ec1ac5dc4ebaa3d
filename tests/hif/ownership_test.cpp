// Driver and firmware ownership against a simulated chip: an owned chip is left alone, a hand-over
// that the chip answers, firmware own, and the time-outs of a chip that never answers on each
// generation and mode, a halt during the poll and the older chip's attempt bound.
#include <gtest/gtest.h>

#include <atomic>

#include "hal/chips/qzarvel2x.h"
#include "hif_support.h"
#include "kshim/host/pci_device.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "support/crossings.h"

namespace {

using hiftest::CountTraces;
using hiftest::Device;
using sim::chip::Latency;

constexpr ULONG kLowPower = 0x7C060010;
constexpr ULONG kMacLowPowerDisable = 0x74030194;  // bits 8-11 disable L0s, L1, L1.1, L1.2

class Ownership : public Device {
protected:
    // A prepared chip in firmware own, as the driver knows it.
    void PrepareInFirmwareOwn(USHORT deviceId, UCHAR zizi)
    {
        Prepare(deviceId, true);
        ASSERT_NO_FATAL_FAILURE(Configure({{"ZiziSolution", zizi}}));
        ASSERT_EQ(adapter_->RegistryBlock.ZiziSolution, zizi);
        ASSERT_NO_FATAL_FAILURE(FirmwareAsksToSleep());
        ASSERT_TRUE(chip_->FirmwareOwns());
        ASSERT_EQ(adapter_->LowPower.FwOwn[0], 1);
        chip_->ClearTranscript();
    }
    NTSTATUS DriverOwn() { return adapter_->HalOps.HifPciPmSetDriverOwn(adapter_); }
    size_t OwnRequests() { return Writes(kLowPower, 2); }
};

TEST_F(Ownership, AnOwnedChipIsLeftAlone)
{
    for (USHORT id : {USHORT{0x3502}, USHORT{0x3602}}) {
        SCOPED_TRACE(id);
        Prepare(id, true);
        LONG balance = adapter_->LowPower.OwnCallBalance;
        EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->LowPower.OwnCallBalance, balance + 1);
        EXPECT_TRUE(chip_->AccessesTo(kLowPower).empty());
        // Giving ownership back (the user's reference), the firmware's sleep report, which hands the
        // chip over, and taking it again.
        EXPECT_EQ(NdisCommonHifPmSetFwOwn(adapter_, 0), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->LowPower.OwnCallBalance, balance);
        ASSERT_NO_FATAL_FAILURE(FirmwareAsksToSleep());
        EXPECT_TRUE(chip_->FirmwareOwns());
        EXPECT_EQ(adapter_->LowPower.FwOwn[0], 1);
        // Written: the D0 exit's mark, left as 7 to show the hand-back clears it whatever it held.
        adapter_->LowPower.FwOwn[1] = 7;
        chip_->SetDriverOwnLatency(Latency::Milliseconds(5));
        EXPECT_EQ(NdisCommonHifPmSetDriverOwn(adapter_), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->LowPower.FwOwn[0], 0);
        EXPECT_EQ(adapter_->LowPower.FwOwn[1], 0);
        EXPECT_FALSE(chip_->FirmwareOwns());
        EXPECT_EQ(chip_->DriverOwnGrants(), 1u);
        Stop();
        os_.Remove(device_);
        device_ = nullptr;
        adapter_ = nullptr;
    }
}

// Without "BatteryLifeImprove", giving ownership away while the firmware has not asked to sleep keeps
// the chip with the host and turns the PCIe link's low-power states on (the MAC's disables cleared);
// the next driver own puts them back, but only while "BatteryLifeImprove" is still off.
TEST_F(Ownership, LowPowerSettingsComeBackOnlyWithoutBatteryLifeImprove)
{
    Prepare(0x3502, true);
    ASSERT_NO_FATAL_FAILURE(Configure({{"LowPowerEnable", 2}, {"BatteryLifeImprove", 0}}));
    adapter_->HalOps.LowPowerEnableInit(adapter_);
    ASSERT_EQ(adapter_->LowPower.LowPowerMode, 1);
    EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
    chip_->ClearTranscript();
    EXPECT_EQ(NdisCommonHifPmSetFwOwn(adapter_, 0), STATUS_SUCCESS);
    EXPECT_FALSE(chip_->FirmwareOwns());
    EXPECT_EQ(Writes(kMacLowPowerDisable), 1u);  // the MAC's low-power disables cleared
    EXPECT_EQ(adapter_->LowPower.LowPowerRestore, 1);
    // With "BatteryLifeImprove" on the driver own leaves them.
    ASSERT_NO_FATAL_FAILURE(Configure({{"BatteryLifeImprove", 1}}));
    kshim::host::TraceClear();
    chip_->ClearTranscript();
    EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->LowPower.LowPowerRestore, 1);
    EXPECT_EQ(Writes(kMacLowPowerDisable), 0u);
    EXPECT_EQ(NdisCommonHifPmSetFwOwn(adapter_, 0), STATUS_SUCCESS);  // nothing changes with it on
    EXPECT_EQ(Writes(kMacLowPowerDisable), 0u);
    ASSERT_NO_FATAL_FAILURE(Configure({{"BatteryLifeImprove", 0}}));
    chip_->ClearTranscript();
    EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->LowPower.LowPowerRestore, 0);
    EXPECT_EQ(Writes(kMacLowPowerDisable), 1u);  // the MAC's low-power disables set again
    EXPECT_TRUE(chip_->AccessesTo(kLowPower).empty());
}

// A chip that answers in 5 ms is the driver's 5 ms after the first request, whichever generation and
// mode; the grant sets the tolerant LTR value. Already owned, the third generation sets it again and
// the second (with "BatteryLifeImprove" on, the default) leaves the register alone.
TEST_F(Ownership, AnAnsweringChipIsOwnedAfterItsLatencyWithTheTolerantLtrValue)
{
    constexpr ULONG kLtr = 0x740301A4;
    struct Row {
        USHORT deviceId;
        UCHAR zizi;
        bool atDispatch;            // the deferred routine's level (the poll then busy-waits)
        size_t ltrWritesWhenOwned;  // of 0x90019001, on the already-owned path
    };
    const Row rows[] = {{0x3502, 0, false, 0}, {0x3502, 1, true, 0}, {0x3602, 0, true, 1}, {0x3602, 1, false, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.deviceId << " lock-free mode " << int{r.zizi});
        ASSERT_NO_FATAL_FAILURE(PrepareInFirmwareOwn(r.deviceId, r.zizi));
        kshim::host::ClockSetManual();
        chip_->SetDriverOwnLatency(Latency::Milliseconds(5));
        const int64_t start = kshim::host::ClockNow();
        KIRQL old = PASSIVE_LEVEL;
        if (r.atDispatch) {
            KeRaiseIrql(DISPATCH_LEVEL, &old);
        }
        EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
        if (r.atDispatch) {
            KeLowerIrql(old);
        }
        const int64_t elapsedMs = (kshim::host::ClockNow() - start) / 10000;
        EXPECT_GE(elapsedMs, 4);
        EXPECT_LE(elapsedMs, 7);
        EXPECT_EQ(OwnRequests(), 1u);
        EXPECT_FALSE(chip_->FirmwareOwns());
        EXPECT_EQ(adapter_->LowPower.FwOwn[0], 0);
        EXPECT_EQ(Writes(kLtr), 1u);
        EXPECT_EQ(Writes(kLtr, 0x90019001), 1u);
        chip_->ClearTranscript();
        EXPECT_EQ(DriverOwn(), STATUS_SUCCESS);
        EXPECT_TRUE(chip_->AccessesTo(kLowPower).empty());
        EXPECT_EQ(Writes(kLtr), r.ltrWritesWhenOwned);
        EXPECT_EQ(Writes(kLtr, 0x90019001), r.ltrWritesWhenOwned);
        kshim::host::ClockSetAuto();
        ASSERT_NO_FATAL_FAILURE(Configure({{"ZiziSolution", 1}}));  // the next row's device starts from the default
        Stop();
        os_.Remove(device_);
        device_ = nullptr;
        adapter_ = nullptr;
    }
}

TEST_F(Ownership, EnsureDriverOwnAsksOnceOrClearsTheFlag)
{
    Prepare(0x3602, true);
    adapter_->LowPower.FwOwn[0] = 1;  // the firmware-own step's mark, with the chip still the driver's
    EXPECT_EQ(NdisCommonHifEnsureDriverOwn(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->LowPower.FwOwn[0], 0);
    EXPECT_EQ(Writes(kLowPower), 0u);
    UCHAR done = 0;
    adapter_->HalOps.SetFwOwn(adapter_, &done);
    chip_->SetDriverOwnLatency(Latency::Never());
    chip_->ClearTranscript();
    EXPECT_EQ(NdisCommonHifEnsureDriverOwn(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(Writes(kLowPower, 2), 1u);
}

// ---- a chip that never answers ------------------------------------------------------------------------------
struct TimeoutCase {
    USHORT deviceId;
    UCHAR zizi;
    bool atDispatch;       // the deferred routine's level (the poll then busy-waits)
    int64_t ms;            // how long the poll lasts (500 attempts: 499 waits of 1 ms)
    size_t minRequests;    // driver-own requests: the first and one every 200 ms
    size_t maxRequests;
    const char* dumpHeading;  // the heading line of the chip's full debug procedure
};

class OwnershipTimeout : public Ownership, public ::testing::WithParamInterface<TimeoutCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, OwnershipTimeout,
                         ::testing::Values(TimeoutCase{0x3502, 0, false, 499, 3, 3, "==== 3502 debug SOP (mode 1) ===="},
                                           TimeoutCase{0x3502, 1, true, 499, 3, 3, "==== 3502 debug SOP (mode 1) ===="},
                                           TimeoutCase{0x3602, 1, false, 2000, 10, 11, "==== 3602 debug SOP (full) ===="},
                                           TimeoutCase{0x3602, 0, true, 2000, 10, 11, "==== 3602 debug SOP (full) ===="}));

TEST_P(OwnershipTimeout, GivesUpAfterItsBoundReRequestingEvery200Ms)
{
    const TimeoutCase& c = GetParam();
    PrepareInFirmwareOwn(c.deviceId, c.zizi);
    chip_->SetDriverOwnLatency(Latency::Never());
    kshim::host::ClockSetManual();
    kshim::host::TraceClear();
    int64_t start = kshim::host::ClockNow();
    KIRQL old = PASSIVE_LEVEL;
    if (c.atDispatch) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    NTSTATUS status = DriverOwn();
    if (c.atDispatch) {
        KeLowerIrql(old);
    }
    int64_t elapsedMs = (kshim::host::ClockNow() - start) / 10000;
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_GE(elapsedMs, c.ms);
    EXPECT_LE(elapsedMs, c.ms + 10);
    EXPECT_GE(OwnRequests(), c.minRequests);
    EXPECT_LE(OwnRequests(), c.maxRequests);
    EXPECT_EQ(adapter_->LowPower.FwOwn[0], 1);  // the next call tries again
    EXPECT_EQ(adapter_->LowPower.OwnInProgress, 0);
    size_t fullDumps = 0;  // the chip's full debug procedure ran once
    for (const kshim::host::TraceRecord& r : kshim::host::TraceEvents("ChipDump")) {
        fullDumps += r.text == c.dumpHeading ? 1 : 0;
    }
    EXPECT_EQ(fullDumps, 1u);
    kshim::host::ClockSetAuto();
}

TEST_F(Ownership, AHaltDuringTheThirdGenerationPollEndsIt)
{
    PrepareInFirmwareOwn(0x3602, 1);
    chip_->SetDriverOwnLatency(Latency::Never());
    kshim::host::ClockSetManual();
    std::atomic<int> reads{0};
    MP_ADAPTER* adapter = adapter_;
    chip_->SetReadHook(kLowPower, [&reads, adapter](sim::chip::RegisterFile& r, uint32_t address) {
        if (++reads == 5) {
            AdapterSetFlagUnlocked(adapter, ADAPTER_FLAG_SURPRISE_REMOVED);
        }
        return r.Get(address);
    });
    int64_t start = kshim::host::ClockNow();
    EXPECT_EQ(DriverOwn(), STATUS_UNSUCCESSFUL);
    // The give-up runs the chip's full debug procedure, which waits 5 ms of its own: four 1 ms waits
    // between the bus check's five polls and ten 100 us waits between program-counter samples.
    constexpr int64_t kDebugProcedureMs = 5;
    EXPECT_LE((kshim::host::ClockNow() - start) / 10000, 5 + kDebugProcedureMs);
    EXPECT_EQ(reads.load(), 5);
    // A halting adapter is refused at once.
    EXPECT_EQ(DriverOwn(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reads.load(), 5);
    chip_->ClearHooks(kLowPower);
    AdapterClearFlag(adapter_, ADAPTER_FLAG_SURPRISE_REMOVED, __func__);
    kshim::host::ClockSetAuto();
}

// A second driver own while the first one's poll runs (here: from within the poll's read of the low-power
// register) waits for it with "LockFreeDriverOwnDelay" steps. The third generation bounds the wait at
// 2.001 s and then fails without asking the chip itself; the second generation stops waiting after 501
// steps and goes on with a request of its own.
struct ConcurrentCase {
    USHORT deviceId;
    int64_t minWaitMs;      // before the second caller's own request, or its failure
    size_t secondRequests;  // driver-own requests the second caller writes
};

class OwnershipConcurrent : public Ownership, public ::testing::WithParamInterface<ConcurrentCase> {};

INSTANTIATE_TEST_SUITE_P(Generations, OwnershipConcurrent,
                         ::testing::Values(ConcurrentCase{0x3602, 2001, 0}, ConcurrentCase{0x3502, 501, 1}));

TEST_P(OwnershipConcurrent, ASecondCallerWaitsForTheRunningPoll)
{
    const ConcurrentCase& c = GetParam();
    PrepareInFirmwareOwn(c.deviceId, 1);
    chip_->SetDriverOwnLatency(Latency::Never());
    // The second caller sleeps between its checks: the clock runs on while every thread waits.
    kshim::host::ClockSetAuto();
    std::atomic<int> reads{0};
    NTSTATUS second = STATUS_PENDING;
    int64_t secondStart = 0;
    size_t requestsBefore = 0;
    int64_t firstOwnRequestAfter = -1;  // of the second caller, in ms after its start
    chip_->SetReadHook(kLowPower, [&](sim::chip::RegisterFile& r, uint32_t address) {
        if (++reads == 3) {
            requestsBefore = OwnRequests();
            secondStart = kshim::host::ClockNow();
            second = DriverOwn();
        } else if (secondStart != 0 && second == STATUS_PENDING && firstOwnRequestAfter < 0 &&
                   OwnRequests() > requestsBefore) {
            firstOwnRequestAfter = (kshim::host::ClockNow() - secondStart) / 10000;
        }
        return r.Get(address);
    });
    const NTSTATUS first = DriverOwn();
    chip_->ClearHooks(kLowPower);
    EXPECT_EQ(first, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(second, STATUS_UNSUCCESSFUL);
    if (c.secondRequests == 0) {
        EXPECT_EQ(OwnRequests(), requestsBefore) << "the second caller asked the chip while the first one polled";
        const int64_t waitedMs = (kshim::host::ClockNow() - secondStart) / 10000;
        EXPECT_GE(waitedMs, c.minWaitMs);
        EXPECT_LE(waitedMs, c.minWaitMs + 20);  // and then gives up (the register dump takes 5 ms)
    } else {
        EXPECT_GE(firstOwnRequestAfter, c.minWaitMs);
        EXPECT_LE(firstOwnRequestAfter, c.minWaitMs + 20);
    }
    EXPECT_EQ(adapter_->LowPower.OwnInProgress, 0);
}

TEST(OlderChipOwnership, AtMostFiftyAttempts)
{
    kshim::host::ResetDefaults();
    kshim::host::ClockSetManual();
    sim::chip::Chip chip(0x3404);
    constexpr uint64_t kBar = 0xD0000000;
    ASSERT_TRUE(kshim::host::PciAttach(&chip, kBar));
    // A bare adapter: the driver's hardware preparation of the older chip stops at the interrupt's
    // registration (the chip has no interrupt service), so its chip layer is reached as the chip
    // selection sets it up.
    auto* adapter = new MP_ADAPTER();
    adapter->DeviceId = 0x3404;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(adapter), STATUS_SUCCESS);
    NdisCommonSpinLockInit(adapter);
    HalRegisterChip(adapter);
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    hif->Adapter = adapter;
    hif->BarLength = static_cast<ULONG>(chip.BarSize(0));
    PHYSICAL_ADDRESS start;
    start.QuadPart = static_cast<LONGLONG>(kBar);
    hif->BarVa = static_cast<PUCHAR>(MmMapIoSpaceEx(start, hif->BarLength, PAGE_READWRITE | PAGE_NOCACHE));
    // The firmware owns the chip and never lets go. The low-power register is BAR offset 0x7000.
    const uint32_t lowPower = chip.Decode(0x7000).value();
    chip.SetReadHook(lowPower, [](sim::chip::RegisterFile&, uint32_t) { return 1u; });
    adapter->LowPower.FwOwn[0] = 1;  // the firmware-own step's mark (see PrepareInFirmwareOwn)
    chip.ClearTranscript();
    EXPECT_EQ(adapter->HalOps.HifPciPmSetDriverOwn(adapter), STATUS_UNSUCCESSFUL);
    size_t reads = 0;
    size_t requests = 0;
    for (const sim::chip::Access& a : chip.AccessesTo(lowPower)) {
        reads += a.write ? 0 : 1;
        requests += a.write && a.value == 2 ? 1 : 0;
    }
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(reads, 51u);  // the request's read and 50 polls
    // Firmware own and the ensure step on the older chip's register.
    UCHAR done = 0;
    adapter->HalOps.SetFwOwn(adapter, &done);
    EXPECT_EQ(done, 1);
    chip.ClearHooks(lowPower);
    chip.Poke(lowPower, 0);
    EXPECT_EQ(adapter->HalOps.EnsureDriverOwn(adapter), STATUS_SUCCESS);
    EXPECT_EQ(adapter->LowPower.FwOwn[0], 0);
    (void)NdisCommonHifIoSpaceUnmap(adapter);
    NdisCommonDeallocateAllSpinLock(adapter);
    Ndis6CommonDeallocAdapterBlock(adapter);
    delete adapter;
    kshim::host::PciDetach(&chip);
    kshim::host::ResetDefaults();
}

}  // namespace
