// A bus as hardware preparation leaves it, over a simulated chip: the chip-layer tests that reach
// registers through the host interface share it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Common/common.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "chip/chip.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/pci_device.h"
#include "kshim/host/registry.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "shell/shell_fixture.h"

namespace haltest {

using sim::chip::Access;
using sim::chip::Chip;

constexpr uint64_t kBarBase = 0xD0000000;

// The bus as hardware preparation leaves it: the adapter's blocks, its locks and internal command
// pool, the chip selected, the BAR mapped and the configuration space reached through a bus interface.
// Written by hand, as the PCI interface start (`QZCxPciInterfaceStart`) and the bus interface query
// would: the chip-layer tests reach the chip without a device; the host-interface tests (hiftest::Device)
// run the preparation itself.
class Bus {
public:
    explicit Bus(USHORT deviceId) : chip(deviceId)
    {
        EXPECT_TRUE(kshim::host::PciAttach(&chip, kBarBase));
        adapter = new MP_ADAPTER();
        adapter->DeviceId = deviceId;  // the interface start's, from the configuration space (see above)
        EXPECT_EQ(Ndis6CommonAllocAdapterBlock(adapter), STATUS_SUCCESS);
        NdisCommonSpinLockInit(adapter);
        QzInitCmdQueue(&adapter->Cmd.ControlQueue);
        QzInitInternalCmdBuffer(adapter);
        port.Adapter = adapter;
        adapter->PortList[0] = &port;  // recovery requests go to port 0
        HalRegisterChip(adapter);
        hif = adapter->HifContext;
        hif->Adapter = adapter;  // the interface start's, with the mapping (see above)
        hif->BarLength = static_cast<ULONG>(chip.BarSize(0));
        PHYSICAL_ADDRESS start;
        start.QuadPart = static_cast<LONGLONG>(kBarBase);
        hif->BarVa = static_cast<PUCHAR>(MmMapIoSpaceEx(start, hif->BarLength, PAGE_READWRITE | PAGE_NOCACHE));
        EXPECT_NE(hif->BarVa, nullptr);
        adapter->BusInterface.Context = this;  // the bus interface query's, over this chip (see above)
        adapter->BusInterface.GetBusData = [](PVOID context, ULONG, PVOID buffer, ULONG offset, ULONG length) {
            auto* bus = static_cast<Bus*>(context);
            return bus->shortConfig ? length - 1 : bus->chip.ConfigRead(offset, buffer, length);
        };
        adapter->BusInterface.SetBusData = [](PVOID context, ULONG, PVOID buffer, ULONG offset, ULONG length) {
            return static_cast<Bus*>(context)->chip.ConfigWrite(offset, buffer, length);
        };
        chip.ClearTranscript();
    }
    ~Bus()
    {
        (void)NdisCommonHifIoSpaceUnmap(adapter);
        QzFreeInternalCmdBuffer(adapter);
        NdisCommonDeallocateAllSpinLock(adapter);
        Ndis6CommonDeallocAdapterBlock(adapter);
        delete adapter;
        kshim::host::PciDetach(&chip);
        if (device != nullptr) {
            os.Remove(device);
            const kshim::host::UnloadReport report = os.Unload();
            EXPECT_TRUE(report.clean) << report.text;
            kshim::host::RegistryClear();  // the next bus's device starts from the defaults
        }
    }

    // The driver's configuration read on this adapter (`NdisCommonInitNICReadRegParameters`), with
    // these values stored in the device's registry beside those stored before, every other value at
    // its default. The first read gives the adapter its network device (of a loaded driver), whose
    // software key holds the values.
    void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        if (device == nullptr) {
            EXPECT_EQ(os.Load(shelltest::NetworkDriverEntry, u"plain"), STATUS_SUCCESS);
            device = os.AddDevice();
            adapter->Device = device->Handle();  // the device add's (EvtDriverDeviceAdd)
        }
        for (const auto& [name, value] : values) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
        EXPECT_EQ(NdisCommonInitNICReadRegParameters(adapter), STATUS_SUCCESS);
    }

    // The firmware's sleep report (event 0x07, as the event dispatch hands it to its handler): a chip in
    // low power goes to the firmware.
    void SleepReport()
    {
        std::vector<UCHAR> sleepy(FW_EVENT_VIEW_PAYLOAD_OFFSET + 4, 0);
        sleepy[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 4;
        sleepy[FW_EVENT_VIEW_ID_OFFSET] = 0x07;
        sleepy[FW_EVENT_VIEW_PAYLOAD_OFFSET] = 1;
        ProcessSleepyInfoEvent(adapter, sleepy.data());
    }
    // A chip asleep in the firmware's ownership: "LowPowerEnable" 2 and the power-up's low-power set-up,
    // then the firmware's sleep report, which hands the chip over.
    void SleepInFirmwareOwnership()
    {
        Configure({{"LowPowerEnable", 2}});
        adapter->HalOps.LowPowerEnableInit(adapter);
        EXPECT_EQ(adapter->LowPower.LowPowerMode, 1);
        SleepReport();
    }

    ULONG Read(ULONG address, NTSTATUS expected = STATUS_SUCCESS)
    {
        ULONG value = 0;
        EXPECT_EQ(NdisCommonHifPciReadReg(hif, address, &value), expected) << std::hex << address;
        return value;
    }
    void Write(ULONG address, ULONG value, NTSTATUS expected = STATUS_SUCCESS)
    {
        EXPECT_EQ(NdisCommonHifPciWriteReg(hif, address, value), expected) << std::hex << address;
    }
    // Values written to a register, in order.
    std::vector<uint64_t> WritesTo(uint32_t chipAddress)
    {
        std::vector<uint64_t> values;
        for (const Access& a : chip.AccessesTo(chipAddress)) {
            if (a.write) {
                values.push_back(a.value);
            }
        }
        return values;
    }
    // Internal commands posted to the control thread: {command id, first payload word}.
    std::vector<std::pair<ULONG, ULONG>> Posted()
    {
        std::vector<std::pair<ULONG, ULONG>> posted;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&adapter->Cmd.ControlQueue)) {
            ULONG word = 0;
            if (cmd->Payload != nullptr && cmd->PayloadLength >= sizeof(word)) {
                std::memcpy(&word, cmd->Payload, sizeof(word));
            }
            posted.emplace_back(cmd->CmdId, word);
            EXPECT_EQ(cmd->PortIndex, 0u);
            QzReturnInternalCmdBuffer(adapter, cmd);
        }
        return posted;
    }

    Chip chip;
    kshim::host::Os os;
    kshim::host::OsDevice* device = nullptr;
    MP_PORT port{};
    MP_ADAPTER* adapter = nullptr;
    PPCI_HIF_CONTEXT hif = nullptr;
    bool shortConfig = false;
};

// Every test starts from the stand-in's defaults and leaves no pool block or mapping behind.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        outstanding_ = kshim::host::PoolOutstandingBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), outstanding_) << kshim::host::PoolLeakReport();
        EXPECT_EQ(kshim::host::MmioMappingCount(), 0u);
    }
    uint64_t outstanding_ = 0;
};

}  // namespace haltest
