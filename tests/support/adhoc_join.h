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
    std::vector<UCHAR> f(36, 0);
    f[0] = 0x80;
    std::memset(&f[4], 0xFF, 6);
    const UCHAR member[6] = {0x02, 0x66, 0x55, 0x44, 0x33, 0x01};
    std::memcpy(&f[10], member, 6);
    std::memcpy(&f[16], bssid, 6);
    f[32] = 100;
    f[34] = 0x02;  // IBSS
    f.push_back(0);
    f.push_back(static_cast<UCHAR>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    const UCHAR rest[] = {1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, channel, 6, 2,
                          static_cast<UCHAR>(atim & 0xFF), static_cast<UCHAR>(atim >> 8)};
    f.insert(f.end(), rest, rest + sizeof(rest));
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    std::memcpy(elem->Msg, f.data(), f.size());
    elem->MsgLen = static_cast<ULONG>(f.size());
    elem->Machine = MLME_SYNC_STATE_MACHINE;
    elem->MsgType = 3;
    elem->PortIndex = port->PortNumber;
    elem->Band = static_cast<UCHAR>(channel <= 14 ? BAND_24G : BAND_5G);
    elem->Channel = channel;
    {
        MachinesHeld held(adapter);
        MlmeSyncPeerBeaconAtJoinAction(adapter, elem.get());
        MlmeSyncFreeIntakeArea(adapter);
    }
    ASSERT_EQ(ReadOnce(port->ConnectionFlags) & 0x83u, 0x82u) << "the ad hoc link, media connected";
    ASSERT_EQ(std::memcmp(port->Bssid, bssid, 6), 0);
}

}  // namespace qzl_test
