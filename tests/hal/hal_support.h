// Shared helpers of the chip-layer tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/ndiscommon/adapter.h"

namespace haltest {

// A zeroed adapter with the given PCI device id.
inline std::unique_ptr<MP_ADAPTER> MakeAdapter(USHORT deviceId)
{
    auto adapter = std::make_unique<MP_ADAPTER>();
    adapter->DeviceId = deviceId;  // the configuration space's id, which the hardware preparation reads
    return adapter;
}

// The operations table holds 69 pointers.
constexpr size_t kOpsSlots = 69;
static_assert(sizeof(CHIP_HAL_OPS) == kOpsSlots * sizeof(void (*)()), "the operations table holds 69 pointers");

// The 69 slots of a table as addresses (0 for an empty slot).
inline std::array<uintptr_t, kOpsSlots> Slots(const CHIP_HAL_OPS& ops)
{
    std::array<uintptr_t, kOpsSlots> slots{};
    std::memcpy(slots.data(), &ops, sizeof(ops));
    return slots;
}

}  // namespace haltest
