// Helpers of the private-request tests: port 0 bound as a connection leaves it, and the legacy commands
// of one id that the firmware took.
#pragma once

#include <cstdint>
#include <vector>

#include "fw/legacy_cmd.h"
#include "fw/ram.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"

namespace ctrltest {

// The legacy commands of this id the RAM code took, in order.
inline std::vector<sim::fw::LegacyCommand> LegacyCommandsOf(const sim::fw::RamFirmware& ram, uint8_t id)
{
    std::vector<sim::fw::LegacyCommand> out;
    for (const sim::fw::LegacyCommand& c : ram.RamCommands()) {
        if (c.cmdId == id) {
            out.push_back(c);
        }
    }
    return out;
}

// Port 0 of a device the harness brought up without the OS's port set-up: active and bound to BSS index
// 0, as a connection leaves it, for the requests that reach the firmware through the port's BSS.

class BoundPort0 {
public:
    explicit BoundPort0(MP_ADAPTER* adapter) : adapter_(adapter), port_(adapter->PortList[0])
    {
        savedIndex_ = port_->BssIndex;
        savedActive_ = ReadOnce(port_->Active);  // the periodic work reads it meanwhile
        savedSlot_ = adapter_->BssIndexSlots[0];
        port_->BssIndex = 0;
        WriteOnce(port_->Active, 1);
        adapter_->BssIndexSlots[0].InUse = 1;
        adapter_->BssIndexSlots[0].Port = port_;
    }
    ~BoundPort0()
    {
        adapter_->BssIndexSlots[0] = savedSlot_;
        WriteOnce(port_->Active, savedActive_);
        port_->BssIndex = savedIndex_;
    }
    BoundPort0(const BoundPort0&) = delete;
    BoundPort0& operator=(const BoundPort0&) = delete;

private:
    MP_ADAPTER* adapter_;
    MP_PORT* port_;
    UCHAR savedIndex_ = 0;
    UCHAR savedActive_ = 0;
    BSS_INDEX_SLOT savedSlot_ = {};
};

}  // namespace ctrltest
