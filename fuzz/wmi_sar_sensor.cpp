// Fuzz target: the WMI SAR sensor's all-data result as the platform returns it (a WNODE_ALL_DATA with
// its instance-name offsets and counted names), read by the sensor's method calls, and a notification
// of the sensor's block or another one.
// Input: byte 0 = bits 0-1 the method (1, 2, 3 = the sensor mode; 0 the notification), bits 2-4 the
// mode the sensor answers, bit 5 a notification of another block; the rest is the all-data result,
// copied into an allocation of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#define QZLFUZZ_OWN_INITIALIZE
#include "fuzz_support.h"
#include "hal/common/sar.h"
#include "kshim/host/bus.h"
#include "kshim/wmi.h"
#include "platform/ndiscommon/memory.h"

namespace {

constexpr GUID kOtherBlock = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Sensor {
    MP_ADAPTER* adapter = nullptr;
    qzlfuzz::AdapterSnapshot snapshot;
};

Sensor& TheSensor()
{
    static Sensor s = [] {
        Sensor made;
        kshim::host::WmiEnable(true);
        kshim::host::WmiBlock block;
        block.methods = {{1, 1}, {2, 1}, {3, 1}};
        kshim::host::WmiBlockSet(SAR_SENSOR_BLOCK_GUID, block);
        made.adapter = qzlfuzz::NewChipAdapter(0x3602);
        made.adapter->CurrentPowerState = 1;
        made.adapter->RegistryBlock.SarSensorMode = 1;
        KeInitializeSpinLock(&made.adapter->SarSensor.Lock);
        // The sensor block stays open for the process; each input brings its own result.
        if (!NT_SUCCESS(IoWMIOpenBlock(&SAR_SENSOR_BLOCK_GUID, WMIGUID_EXECUTE, &made.adapter->SarSensor.SensorBlock))) {
            __builtin_trap();
        }
        made.adapter->SarRegulatory.ActiveSarTable = 1;
        made.snapshot.Take(made.adapter);
        return made;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qzlfuzz::Quiet();
    (void)TheSensor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1u << 16) {
        return 0;
    }
    const uint8_t control = data[0];
    MP_ADAPTER* a = TheSensor().snapshot.Restore();
    // The mode stays the active one, so the notification does not reconfigure the domain.
    kshim::host::WmiBlockAnswer(SAR_SENSOR_BLOCK_GUID, 3, (control >> 2) & 7);
    const ULONG length = static_cast<ULONG>(size - 1);
    PVOID block = nullptr;
    if (length != 0 && NT_SUCCESS(PlatformAllocateMemory(a, &block, length, TAG_ZVSR)) && block != nullptr) {
        std::memcpy(block, data + 1, length);
        a->SarSensor.Query = static_cast<PUCHAR>(block);
        a->SarSensor.QuerySize = length;
    }
    const ULONG method = control & 3;
    ULONG value = 0;
    if (method != 0) {
        (void)SarGetSensorData(a, method, &value);
    } else {
        const ULONG mode = (control >> 2) & 7;
        a->SarRegulatory.ActiveSarTable = mode >= 2 ? mode : 1;
        WNODE_HEADER event{};
        event.BufferSize = sizeof(event);
        event.Guid = (control & 0x20) != 0 ? kOtherBlock : SAR_NOTIFICATION_GUID;
        SarWmiNotificationCallback(&event, a);
    }
    if (block != nullptr) {
        PlatformFreeMemory(block, length);
    }
    a->SarSensor.Query = nullptr;
    a->SarSensor.QuerySize = 0;
    return 0;
}
