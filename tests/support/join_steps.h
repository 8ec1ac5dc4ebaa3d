// The connect machine's join request in unit tests: the candidate goes into the connect candidate
// list as the BSS table stores any heard frame, then the sync machine's join request takes it. What
// the join request sets (the join target, the MLME BSSID) is then the driver's own doing.
#pragma once

#include <cstring>
#include <string>

#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "platform/ndiscommon/adapter.h"

namespace qzl_test {

// The join request for the BSS `bssid` ("ssid", `channel` of `band`); the candidate list holds it alone.
inline void JoinRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const std::string& ssid, UCHAR channel,
                        LONG band)
{
    BSS_TABLE& candidates = adapter->Mlme.ConnectCandidates;
    BssTableInit(&candidates);
    const UCHAR frame[24] = {0x80};
    BSS_ENTRY_INPUT in{};
    in.Bssid = bssid;
    in.Ssid = reinterpret_cast<const UCHAR*>(ssid.data());
    in.SsidLen = static_cast<UCHAR>(ssid.size());
    in.BssType = BSS_INFRA;
    in.BeaconPeriod = 100;
    in.CapabilityInfo = 0x0001;
    in.Channel = channel;
    in.Band = band;
    in.Rssi = -50;
    in.RssiUpdate = 1;
    in.SecondaryChannelOffset = 0xFF;
    in.IsBeacon = 1;
    in.Frame = frame;
    in.FrameLen = sizeof(frame);
    const LONG slot = BssTableSetEntry(adapter, port, &candidates, &in);
    MLME_QUEUE_ELEM elem{};
    const ULONG index = slot >= 0 ? static_cast<ULONG>(slot) : 0xFFFFFFFFu;
    std::memcpy(elem.Msg, &index, sizeof(index));
    elem.MsgLen = sizeof(index);
    elem.PortIndex = port->PortNumber;
    MlmeSyncJoinReqAction(adapter, &elem);
}

}  // namespace qzl_test
