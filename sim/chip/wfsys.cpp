/*
 * Models the subsystem's reset and SER registers on top of the shared RegisterFile. Write drives
 * both: holding the reset bit sets inReset_, dropping it calls Restart, and a host-to-MCU value
 * moves forward an SER that StartSer opened. Read works out the init-done values from inReset_
 * instead of using the stored word alone. AssertFirmware halts the MCU through Wfdma, and Restart
 * undoes that along with any SER in progress.
 */
#include "chip/wfsys.h"

#include "chip/ownership.h"

namespace sim::chip {

namespace {

// SER steps: the value the driver answers with and the bit the firmware raises next.
struct SerStep {
    uint32_t answer;
    uint32_t next;
};
constexpr SerStep kSerSteps[] = {{1, 0x08}, {2, 0x10}, {8, 0x20}};
constexpr uint32_t kSerStartBit = 0x04;
constexpr uint32_t kSerBits = 0x3C;
constexpr uint32_t kAssertBitSecond = 0x8000;
constexpr uint32_t kAssertBitThird = 0x80;

}  // namespace

Wfsys::Wfsys(const Model& model, InterruptModel& interrupts, Wfdma& wfdma)
    : model_(model), interrupts_(interrupts), wfdma_(wfdma)
{
}

uint32_t Wfsys::ResetBit() const { return model_.design == 0x3601 ? 0x1u : 0x10u; }

bool Wfsys::Handles(uint32_t address) const
{
    if (address == kHostToMcuSwInt) {
        return model_.generation != Generation::Older;
    }
    switch (model_.generation) {
    case Generation::Second:
        return address == kGen2WfsysReset || address == kGen2InitDone;
    case Generation::Third:
        return address == kGen3WfsysReset || address == kGen3InitDone;
    default:
        return false;
    }
}

uint32_t Wfsys::Read(RegisterFile& r, uint32_t address)
{
    if (address == kGen2InitDone) {
        return inReset_ ? r.Get(address) & ~kGen2InitDoneBit : r.Get(address) | kGen2InitDoneBit;
    }
    if (address == kGen3InitDone) {
        return inReset_ ? 0 : kGen3InitDoneValue;
    }
    return r.Get(address);
}

void Wfsys::Write(RegisterFile& r, uint32_t address, uint32_t value)
{
    if (address == kHostToMcuSwInt) {
        r.Set(address, value);
        hostToMcu_.push_back(value);
        // serStep_ counts from 1, so the table index is one lower and the test against 0 must come
        // first. After StartSer, a 1 moves it to step 2 and a 2 to step 3; the final 8 returns it
        // to 0, and from then on values are just recorded.
        if (serStep_ != 0 && kSerSteps[serStep_ - 1].answer == value) {
            interrupts_.SetSoftwareStatus(r, kSerSteps[serStep_ - 1].next);
            serStep_ = serStep_ < 3 ? serStep_ + 1 : 0;
        }
        return;
    }
    if (address == kGen2InitDone || address == kGen3InitDone) {
        return;  // status registers
    }
    uint32_t bit = ResetBit();
    if (address == kGen2WfsysReset) {
        if (r.Get(kGen2ResetKeyRegister) != kGen2ResetKey) {
            return;  // locked
        }
        // ResetBit yields 0x10 for designs other than 0x3601, so the bit is replaced here for this
        // register.
        bit = 0x1;
    }
    r.Set(address, value);
    const bool hold = (value & bit) != 0;
    if (hold) {
        inReset_ = true;
    } else if (inReset_) {
        // Needs an earlier hold: writing the bit as 0 while the subsystem runs stores the value
        // and restarts nothing.
        Restart(r);
    }
}

void Wfsys::Restart(RegisterFile& r)
{
    inReset_ = false;
    ++restarts_;
    serStep_ = 0;
    wfdma_.LoseRings(r);
    wfdma_.SetMcuHalted(false);
    r.Set(kRingMarker, r.Get(kRingMarker) & ~kRingMarkerPresent);
    r.Set(kLowPowerControl, r.Get(kLowPowerControl) & ~kLpFirmwareOwns);
    // Last, so that the hook finds the rings, marker and ownership already as a restart leaves
    // them.
    if (onRestart_) {
        onRestart_();
    }
}

void Wfsys::AssertFirmware(RegisterFile& r)
{
    wfdma_.SetMcuHalted(true);
    const uint32_t bit = model_.generation == Generation::Third ? kAssertBitThird : kAssertBitSecond;
    r.Set(kSwIntEnable, r.Get(kSwIntEnable) | bit);
    interrupts_.SetSoftwareStatus(r, bit);
}

void Wfsys::StartSer(RegisterFile& r)
{
    // The firmware lets its four SER bits through the software enable (the third generation's driver
    // never writes them there).
    r.Set(kSwIntEnable, r.Get(kSwIntEnable) | kSerBits);
    serStep_ = 1;
    interrupts_.SetSoftwareStatus(r, kSerStartBit);
}

}  // namespace sim::chip
