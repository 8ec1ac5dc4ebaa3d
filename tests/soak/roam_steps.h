// Steps of a station walking between the access points of a world: an access point's signal moving,
// and the access point a roam leads to.
#pragma once

#include <cstdint>

#include "air/access_point.h"
#include "air/world.h"
#include "kshim/host/control.h"

namespace soak {

// The signal of an access point at the station moves to `dbm` over `rampMs` from now.
inline void MoveSignal(sim::air::AccessPoint* ap, int8_t dbm, int64_t rampMs)
{
    sim::air::ApEvent e;
    e.at = kshim::host::ClockNow();
    e.kind = sim::air::ApEventKind::Signal;
    e.signalDbm = dbm;
    e.rampMs = rampMs;
    ap->Schedule(e);
}

// The access point of a world of two that is not `left`; none when there is no other.
inline sim::air::AccessPoint* OtherAccessPoint(sim::air::World& world, const sim::air::AccessPoint* left)
{
    sim::air::AccessPoint* other = nullptr;
    for (const auto& ap : world.AccessPoints()) {
        if (ap.get() != left) {
            other = ap.get();
        }
    }
    return other;
}

}  // namespace soak
