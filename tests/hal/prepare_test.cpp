// Hardware preparation and release through the simulated OS on a simulated chip: the chip each
// PCI device id selects, the refusals, and the failures of every step, each leaving every
// allocation, mapping and bus-interface reference returned.
#include <gtest/gtest.h>

#include <memory>

#include <string>

#include "chip/chip.h"
#include "hal/common/hal_chip.h"
#include "hal_support.h"
#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/pci_device.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wificx/wificxmain.h"

namespace {

using kshim::host::DeviceConfig;
using kshim::host::OsDevice;
using sim::chip::Chip;

// Loads the driver into a simulated OS, puts devices on simulated chips and runs hardware
// preparation and release on them. Tests get their chip from NewChip and their device from Add,
// prepare it, look into the adapter and its bus context, and then call ExpectReleased while the
// device still exists. A test that removes a device itself also drops it from devices_, because
// TearDown removes whatever is left there before it unloads the driver and compares the pool with
// its starting level.
constexpr NTSTATUS kRefused = STATUS_UNSUCCESSFUL;
// An armed pool fault has to last this many attempts in a row; a shorter one would be outlived by
// the retries and the allocation would succeed.
constexpr unsigned kPoolAttempts = 6;  // the allocator asks the pool this many times

class Prepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        // The level is taken before the driver loads, so the comparison after unloading also
        // covers what DriverEntry allocated.
        outstanding_ = kshim::host::PoolOutstandingBlocks();
        ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Devices go before the driver is unloaded and before the fixture's chips are destroyed.
        for (OsDevice* d : devices_) {
            os_.Remove(d);
        }
        kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << report.text;
        // The comparison is with the saved level rather than with 0, so blocks that were there
        // before this test do not count against it.
        EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), outstanding_) << kshim::host::PoolLeakReport();
        EXPECT_EQ(kshim::host::MmioMappingCount(), 0u);
        kshim::host::ResetDefaults();
    }

    // The configuration is a copy, and its pci member is overwritten with the given chip. The
    // status is checked with EXPECT because the ASSERT macros need a function returning void. The
    // device stays owned by the OS; devices_ only remembers what TearDown has to remove.
    OsDevice* Add(Chip* chip, DeviceConfig config = {})
    {
        config.pci = chip;
        OsDevice* device = os_.AddDevice(config);
        EXPECT_EQ(device->AddStatus(), STATUS_SUCCESS);
        devices_.push_back(device);
        return device;
    }

    // What a released device must have given back: blocks, mappings, the bus reference, switches.
    void ExpectReleased(OsDevice* device)
    {
        // The switches sit in the adapter, which is still reachable after the release, so this
        // check has to run before the device is removed.
        const QZCX_DEVICE_SWITCHES& switches = QZCxGetAdapter(device->Handle())->Switches;
        EXPECT_FALSE(switches.ResourcesAllocated);
        EXPECT_FALSE(switches.PciInterfaceStarted);
        EXPECT_FALSE(switches.SpinLocksAndChipRegistered);
        EXPECT_FALSE(switches.InterruptRegistered);
        EXPECT_EQ(kshim::host::MmioMappingCount(), 0u);
        EXPECT_EQ(device->BusInterfaceReferences(), 0);
        MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
        EXPECT_EQ(adapter->HifContext, nullptr);
        EXPECT_EQ(adapter->TxQueueLock, nullptr);
        // Zero under this tag covers the two parameter buffers as well as the receive return
        // records. ZV17 is the tag of the adapter's separately held blocks.
        EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVA0"), 0u);
        EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV17"), 0u);
    }

    // The simulated functions outlive the devices on them: the fixture removes the devices first.
    Chip& NewChip(USHORT deviceId)
    {
        // Each chip has its own heap allocation, so the pointer a device keeps stays good when the
        // vector grows.
        chips_.push_back(std::make_unique<Chip>(deviceId));
        return *chips_.back();
    }

    // Members are destroyed in reverse order, so declaring the chips first makes them outlive os_.
    std::vector<std::unique_ptr<Chip>> chips_;
    kshim::host::Os os_;
    // Devices not yet removed, in the order they were added; the loops below rely on the newest
    // being last.
    std::vector<OsDevice*> devices_;
    uint64_t outstanding_ = 0;
};

// ---- the chip each id selects ------------------------------------------------------------------------------
struct PrepareIdCase {
    USHORT deviceId;
    NTSTATUS status;
    USHORT chipCode;      // in the adapter after preparation (0: none)
    // Read only for rows that succeed, as is ramCode, so refused rows hold 0 and nullptr. The chip
    // code is compared for refused rows too.
    UCHAR commandRing;    // hardware ring of the firmware-command ring (prepared devices)
    const char* ramCode;  // the descriptor's RAM-code image
};

// Several device ids share one chip code: 0x3504 and 0x0C01 both end up as 0x3501. The 0x3404 row
// expects its chip code despite the refusal, so the chip is chosen before the step that fails.
const PrepareIdCase kPrepareIds[] = {
    {0x3501, STATUS_SUCCESS, 0x3501, 17, "WIFI_RAM_CODE_QZ3501_1.bin"},
    {0x3504, STATUS_SUCCESS, 0x3501, 17, "WIFI_RAM_CODE_QZ3501_1.bin"},
    {0x0C01, STATUS_SUCCESS, 0x3501, 17, "WIFI_RAM_CODE_QZ3501_1.bin"},
    {0x3502, STATUS_SUCCESS, 0x3502, 17, "WIFI_RAM_CODE_QZ3502_1.bin"},
    {0x0C02, STATUS_SUCCESS, 0x3502, 17, "WIFI_RAM_CODE_QZ3502_1.bin"},
    {0x3601, STATUS_SUCCESS, 0x3601, 15, "WIFI_RAM_CODE_QZ3601_1_1.bin"},
    {0x0C03, STATUS_SUCCESS, 0x3601, 15, "WIFI_RAM_CODE_QZ3601_1_1.bin"},
    {0x3602, STATUS_SUCCESS, 0x3602, 15, "WIFI_RAM_CODE_QZ3602_2_1.bin"},
    {0x3603, STATUS_SUCCESS, 0x3602, 15, "WIFI_RAM_CODE_QZ3602_2_1.bin"},
    {0x0C04, STATUS_SUCCESS, 0x3602, 15, "WIFI_RAM_CODE_QZ3602_2_1.bin"},
    // The older chip is selected but has no interrupt service or deferred routine.
    {0x3404, kRefused, 0x3404, 0, nullptr},
    // Accepted by the identity check, but no chip code: no interrupt routines either.
    {0x3405, kRefused, 0, 0, nullptr},
    // Refused by the identity check: no chip is selected.
    {0x3503, kRefused, 0, 0, nullptr},
    {0x1234, kRefused, 0, 0, nullptr},
};

TEST_F(Prepare, EachIdSelectsItsChipOrIsRefused)
{
    for (const PrepareIdCase& c : kPrepareIds) {
        SCOPED_TRACE(testing::Message() << "device id 0x" << std::hex << c.deviceId);
        Chip& chip = NewChip(c.deviceId);
        // Revision and subsystem ids are set before the device is added, so that the bus context
        // can be checked against known values further down.
        chip.SetRevision(0x11);
        chip.SetSubsystem(0x17AA, 0x0C0D);
        OsDevice* device = Add(&chip);
        MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
        // If this stops the test, the device is still in devices_ and TearDown removes it.
        ASSERT_EQ(os_.PrepareHardware(device), c.status);
        EXPECT_EQ(adapter->HalInfo.ChipCode, c.chipCode);
        if (NT_SUCCESS(c.status)) {
            EXPECT_TRUE(adapter->Switches.ResourcesAllocated && adapter->Switches.PciInterfaceStarted &&
                        adapter->Switches.SpinLocksAndChipRegistered && adapter->Switches.InterruptRegistered);
            EXPECT_EQ(adapter->DeviceId, c.deviceId);
            EXPECT_STREQ(adapter->HalInfo.RamCodeFileName, c.ramCode);
            // The adapter carries the chip code's own table and descriptor (their slots and values are
            // the chip-selection tests' matter).
            auto reference = haltest::MakeAdapter(c.chipCode);
            // The reference is built from the chip code and not from the device id: for 0x0C04 it
            // is a 0x3602 adapter, and both must carry the same table and descriptor.
            HalRegisterChip(reference.get());
            EXPECT_EQ(haltest::Slots(adapter->HalOps), haltest::Slots(reference->HalOps));
            // Comparing the whole structure also covers descriptor fields added later.
            EXPECT_EQ(std::memcmp(&adapter->HalInfo, &reference->HalInfo, sizeof(CHIP_HAL_INFO)), 0);
            EXPECT_EQ(adapter->Recovery.SerEnabled, 1);

            PPCI_HIF_CONTEXT hif = adapter->HifContext;
            EXPECT_EQ(hif->Adapter, adapter);
            EXPECT_EQ(hif->VendorId, 0x1E7A);
            EXPECT_EQ(hif->DeviceId, c.deviceId);
            EXPECT_EQ(hif->RevisionId, 0x11);
            EXPECT_EQ(hif->SubsystemVendorId, 0x17AA);
            EXPECT_EQ(hif->SubsystemId, 0x0C0D);
            EXPECT_EQ(hif->Pdo, device->PhysicalDevice());
            EXPECT_EQ(hif->NextLowerDevice, device->LowerDevice());
            EXPECT_EQ(hif->BarLength, chip.BarSize(0));
            EXPECT_EQ(static_cast<uint64_t>(hif->BarStart.QuadPart), device->BarPhysicalBase());
            EXPECT_EQ(hif->InterruptVector, kshim::host::kTranslatedInterruptVector);
            EXPECT_EQ(hif->HwRingDownload, 16);
            // Of the four rings checked here only this one depends on the chip: 17 for the 3501
            // and 3502 codes, 15 for 3601 and 3602.
            EXPECT_EQ(hif->HwRingCommand, c.commandRing);
            EXPECT_EQ(hif->HwRingData0, 0);
            EXPECT_EQ(hif->HwRingData1, 1);
            // The receive return records, and the WDI intake's task and property parameter buffers of
            // device add.
            EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVA0"),
                      uint64_t{16380 + 2});
            EXPECT_EQ(device->BusInterfaceReferences(), 1);
            EXPECT_EQ(kshim::host::MmioMappingCount(), 1u);
            EXPECT_EQ(os_.ReleaseHardware(device), STATUS_SUCCESS);
        }
        // For a refused row the test makes no release call of its own, so everything has to be
        // back by the time PrepareHardware returns.
        ExpectReleased(device);
        os_.Remove(device);
        // The device just removed is the last one added; leaving it in the list would make
        // TearDown remove it a second time.
        devices_.pop_back();
    }
}

TEST_F(Prepare, FreeListHoldsEveryReturnRecordOnce)
{
    Chip& chip = NewChip(0x3602);
    OsDevice* device = Add(&chip);
    ASSERT_EQ(os_.PrepareHardware(device), STATUS_SUCCESS);
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    // One flag per record index. With every index below 16380, none seen twice and 16380 records
    // counted, each record is in the ring exactly once.
    std::vector<bool> seen(16380, false);  // the receive return records
    ULONG count = 0;
    const RX_RETURN_FREE& free = adapter->RxReturnFree;
    for (ULONG k = 0; k < free.Count; ++k) {
        // The ring is walked through RxReturnFreeSlot, which turns the k-th free entry into its
        // slot, so the test does not assume where the free entries begin.
        PRX_RETURN_CONTEXT record = free.Ring[RxReturnFreeSlot(&free, k)];
        ASSERT_EQ(record->Signature, 0x1E7A3501u);
        // This has to stop the test, because the index is used as a subscript into seen right
        // after.
        ASSERT_LT(record->Index, 16380u);
        EXPECT_FALSE(seen[record->Index]);
        seen[record->Index] = true;
        EXPECT_EQ(record->Adapter, adapter);
        ++count;
    }
    EXPECT_EQ(count, 16380u);
    // With all records free, neither of the two lists may hold one.
    EXPECT_TRUE(IsListEmpty(&adapter->RxReturnSta.Head));
    EXPECT_TRUE(IsListEmpty(&adapter->RxReturnAp.Head));
    EXPECT_EQ(adapter->Ioctl.PendingRequestCount, 0);
    EXPECT_EQ(adapter->CommonBlock->NdisVersion, NdisGetVersion());
    EXPECT_NE(adapter->TxQueueLock, nullptr);
    EXPECT_EQ(os_.ReleaseHardware(device), STATUS_SUCCESS);
    ExpectReleased(device);
}

// ---- failures of the steps, each released completely ----------------------------------------------------------
struct FailureCase {
    const char* name;
    USHORT deviceId;
    NTSTATUS status;
    // Arms the fault or changes the chip and the resources before preparation.
    void (*arrange)(Chip* chip, DeviceConfig* config);
};

// In the first row the low half of configuration word 0 is the vendor id and the high half the
// device id, so only the vendor differs from an accepted 0x3602. The failed identity, resource and
// configuration-read checks end in the general refusal, while a missing lock or return record
// reports insufficient resources.
const FailureCase kFailures[] = {
    {"foreign vendor", 0x3602, kRefused,
     [](Chip* chip, DeviceConfig*) { chip->SetConfig32(0, 0x36021B7A); }},
    {"device 0x3503", 0x3503, kRefused, [](Chip*, DeviceConfig*) {}},
    {"device 0x3405", 0x3405, kRefused, [](Chip*, DeviceConfig*) {}},
    {"BAR below 64 KB", 0x3602, kRefused, [](Chip*, DeviceConfig* config) { config->barLength = 0x8000; }},
    {"no interrupt", 0x3502, kRefused, [](Chip*, DeviceConfig* config) { config->noInterrupt = true; }},
    {"short configuration read", 0x3502, kRefused,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("pci.config", "get", 1); }},
    {"no spin lock object", 0x3602, STATUS_INSUFFICIENT_RESOURCES,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("wdf.create", "WDFSPINLOCK", 1); }},
    {"first receive return record", 0x3602, STATUS_INSUFFICIENT_RESOURCES,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("pool", "ZVA0", 3, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts); }},
    {"second receive return record", 0x3602, STATUS_INSUFFICIENT_RESOURCES,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("pool", "ZVA0", 4, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts); }},
    {"last receive return record", 0x3502, STATUS_INSUFFICIENT_RESOURCES,
     [](Chip*, DeviceConfig*) {
         // The first two allocations under this tag are the parameter buffers, so record n is
         // allocation n + 2: 3 is the first record and 16382 the last. Failing there leaves 16379
         // records to give back.
         kshim::host::FaultArm("pool", "ZVA0", 16380 + 2, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts);
     }},
    // The two parameter buffers of the OS's requests come before the return records.
    {"task parameter buffer", 0x3602, kRefused,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("pool", "ZVA0", 1, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts); }},
    {"parameter buffer of a dispatch row", 0x3502, kRefused,
     [](Chip*, DeviceConfig*) { kshim::host::FaultArm("pool", "ZV50", 1, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts); }},
};

TEST_F(Prepare, EveryFailingStepIsUndoneByTheRelease)
{
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        Chip& chip = NewChip(c.deviceId);
        DeviceConfig config;
        // This runs before Add, since the device is created from the changed chip and
        // configuration. A fault armed here is therefore already active while the device is being
        // added, which must still succeed.
        c.arrange(&chip, &config);
        OsDevice* device = Add(&chip, config);
        EXPECT_EQ(os_.PrepareHardware(device), c.status);
        // Cleared before the checks and the removal, so that an armed fault cannot reach them or
        // the next row.
        kshim::host::FaultClearAll();
        ExpectReleased(device);
        os_.Remove(device);
        devices_.pop_back();
    }
}

TEST_F(Prepare, AdapterBlockAllocationFailureAtEachBlock)
{
    // The adapter's seven separately held blocks, one failure each.
    for (unsigned nth = 1; nth <= 7; ++nth) {
        SCOPED_TRACE(testing::Message() << "block " << nth);
        Chip& chip = NewChip(0x3602);
        OsDevice* device = Add(&chip);
        // Armed only after the device is added, so nth counts the blocks that preparation
        // allocates.
        kshim::host::FaultArm("pool", "ZV17", nth, STATUS_INSUFFICIENT_RESOURCES, kPoolAttempts);
        // The armed fault carries STATUS_INSUFFICIENT_RESOURCES, yet preparation answers with
        // STATUS_NO_MEMORY: this step reports its own status and not the pool's.
        EXPECT_EQ(os_.PrepareHardware(device), STATUS_NO_MEMORY);
        kshim::host::FaultClearAll();
        ExpectReleased(device);
        os_.Remove(device);
        devices_.pop_back();
    }
}

TEST_F(Prepare, InterruptAfterMemoryAndExtraResourcesAreAccepted)
{
    Chip& chip = NewChip(0x3602);
    DeviceConfig config;
    config.memoryBeforeInterrupt = true;
    // A small memory range and a port range ahead of the device's own: traced and skipped.
    CM_PARTIAL_RESOURCE_DESCRIPTOR small{};
    small.Type = CmResourceTypeMemory;
    small.u.Memory.Start.QuadPart = 0xFE000000;
    // 0x1000 is below the 64 KB that the register range needs, which is why this range is passed
    // over and not mapped.
    small.u.Memory.Length = 0x1000;
    CM_PARTIAL_RESOURCE_DESCRIPTOR port{};
    port.Type = CmResourceTypePort;
    config.extraDescriptors = {small, port};
    OsDevice* device = Add(&chip, config);
    ASSERT_EQ(os_.PrepareHardware(device), STATUS_SUCCESS);
    PPCI_HIF_CONTEXT hif = QZCxGetAdapter(device->Handle())->HifContext;
    EXPECT_EQ(hif->BarLength, chip.BarSize(0));
    // The small range is descriptor 0, the port 1 and the device's own memory 2, so the interrupt
    // comes at 3. The index counts skipped descriptors too.
    EXPECT_EQ(hif->InterruptIndex, 3u);
    // The raw and the translated descriptor belong to the same interrupt: the raw one gives the
    // message count, the translated one the vector.
    EXPECT_EQ(hif->InterruptRaw->u.MessageInterrupt.Raw.MessageCount, 1);
    EXPECT_EQ(hif->InterruptTranslated->u.Interrupt.Vector, kshim::host::kTranslatedInterruptVector);
    EXPECT_EQ(os_.ReleaseHardware(device), STATUS_SUCCESS);
    ExpectReleased(device);
}

// Of several interrupt descriptors only the first is registered: a second message the bus offers after
// it is left alone.
TEST_F(Prepare, OnlyTheFirstInterruptDescriptorIsRegistered)
{
    Chip& chip = NewChip(0x3502);
    DeviceConfig config;
    CM_PARTIAL_RESOURCE_DESCRIPTOR first{};
    first.Type = CmResourceTypeInterrupt;
    first.Flags = 2;
    // This vector marks the extra descriptor, so the check at the end can tell which interrupt was
    // taken.
    first.u.Interrupt.Vector = 0x55;
    first.u.Interrupt.Level = 9;
    CM_PARTIAL_RESOURCE_DESCRIPTOR port{};
    port.Type = CmResourceTypePort;
    // These come ahead of the device's own resources: the port is descriptor 0 and this interrupt
    // 1, and the device's own interrupt follows as the second.
    config.extraDescriptors = {port, first};
    OsDevice* device = Add(&chip, config);
    ASSERT_EQ(os_.PrepareHardware(device), STATUS_SUCCESS);
    PPCI_HIF_CONTEXT hif = QZCxGetAdapter(device->Handle())->HifContext;
    EXPECT_EQ(hif->InterruptIndex, 1u);
    // The pointer is followed on the next line, so a null one has to stop the test here.
    ASSERT_NE(hif->InterruptTranslated, nullptr);
    EXPECT_EQ(hif->InterruptTranslated->u.Interrupt.Vector, 0x55u);
    EXPECT_EQ(os_.ReleaseHardware(device), STATUS_SUCCESS);
    ExpectReleased(device);
}

TEST_F(Prepare, PreparedAgainAfterARelease)
{
    Chip& chip = NewChip(0x3502);
    OsDevice* device = Add(&chip);
    // Both rounds use the same device and adapter with no removal in between, so anything the
    // first release left behind would meet the second preparation.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(os_.PrepareHardware(device), STATUS_SUCCESS);
        EXPECT_EQ(QZCxGetAdapter(device->Handle())->HalInfo.ChipCode, 0x3502);
        EXPECT_EQ(os_.ReleaseHardware(device), STATUS_SUCCESS);
        ExpectReleased(device);
    }
}

}  // namespace
