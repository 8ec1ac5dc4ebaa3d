// The join of an ad hoc network in unit tests: after the join request for the network (join_steps.h),
// a member's beacon heard while joining. With "NetworkType" 2 (the configuration read) the join's
// beacon step makes the port's link the ad hoc one (bits 0x82) and the network the port's.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/join_steps.h"

namespace qzl_test {

// A beacon of the ad hoc network `bssid` ("ssid" on `channel`, beacon interval 100, four 11b rates,
// IBSS parameter set with ATIM window `atim`) sent by a member, taken by the sync machine's join-time
// beacon action for `port`. The port needs its peer entry (the OS's creation of its station port, with
// the MAC table's pool made first); the beacon intake's parse area is given back afterwards.
inline void AdhocBeaconAtJoin(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const std::string& ssid,
                              UCHAR channel, USHORT atim = 0)
{
    const UCHAR member[6] = {0x02, 0x66, 0x55, 0x44, 0x33, 0x01};
    const std::vector<UCHAR> ibss = {6, 2, static_cast<UCHAR>(atim & 0xFF), static_cast<UCHAR>(atim >> 8)};
    ASSERT_NO_FATAL_FAILURE(BeaconAtJoin(adapter, port, bssid, member, ssid, channel, 0x0002, ibss));
    ASSERT_EQ(ReadOnce(port->ConnectionFlags) & 0x83u, 0x82u) << "the ad hoc link, media connected";
    ASSERT_EQ(std::memcmp(port->Bssid, bssid, 6), 0);
}

}  // namespace qzl_test
