// The connect machine's join request in unit tests: the candidate goes into the connect candidate
// list as the BSS table stores any heard frame, then the sync machine's join request takes it. What
// the join request sets (the join target, the MLME BSSID) is then the driver's own doing.
//
// The candidate is a beacon from the air: the intake's parser reads it and the intake's entry input
// (`MlmeSyncBeaconEntryInput`) makes the BSS table's input of it (`HeardEntry`), so the table stores what
// it stores of any heard network. The records these steps fill field by field are the arguments of the
// routines they call, filled as the driver's own callers fill them just before the call: a machine's
// message (`MLME_QUEUE_ELEM`, as the receive path and the MLME queue fill it for a machine's action) and,
// in `HeardBeacon` for the tests that hand the table an input of their own, the BSS table's input. No
// driver state is written here: what the routines make of their arguments is the driver's own doing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm_domain.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"

namespace qzl_test {

// These steps run machine actions on the test's thread. On a device whose threads run, the MLME
// thread runs them with its handler claimed, and the join's channel grant holds the handler off for
// its set-up: the steps claim it the same way while they run (nothing when the MLME core is not up).
// The claim waits for a handler that is running with the driver's sleep, which the manual clock never
// ends by itself: on the manual clock, let the device settle (`qzl_test::Settle`) before holding.
class MachinesHeld {
public:
    explicit MachinesHeld(PMP_ADAPTER adapter) : adapter_(adapter), held_(MlmeHandlerHoldOff(adapter)) {}
    ~MachinesHeld()
    {
        if (held_) {
            MlmeHandlerResume(adapter_);
        }
    }
    MachinesHeld(const MachinesHeld&) = delete;
    MachinesHeld& operator=(const MachinesHeld&) = delete;

private:
    PMP_ADAPTER adapter_;
    BOOLEAN held_;
};

// What the intake hands the BSS table for a beacon of the BSS `bssid` ("ssid", `channel` of `band`)
// heard at -50 dBm: an infrastructure network, interval 100, capability 0x0001, no secondary channel,
// `frame` the frame as heard (`frameLen` bytes). The input points into `ssid` and `frame`.
inline BSS_ENTRY_INPUT HeardBeacon(const UCHAR* bssid, const std::string& ssid, UCHAR channel, LONG band,
                                   const UCHAR* frame, ULONG frameLen)
{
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
    in.FrameLen = frameLen;
    return in;
}

// The same for a beacon heard as its 24-byte header alone.
inline BSS_ENTRY_INPUT HeardBeacon(const UCHAR* bssid, const std::string& ssid, UCHAR channel, LONG band,
                                   const UCHAR (&frame)[24])
{
    return HeardBeacon(bssid, ssid, channel, band, frame, sizeof(frame));
}

// A beacon heard on `channel` (2.4 GHz up to 14, else 5 GHz; `band` when given) as the receive path hands
// it to the sync machine for port `portIndex`: the frame `frame` and the chains' signal `rssi0`, `rssi1`.
inline std::unique_ptr<MLME_QUEUE_ELEM> PeerBeacon(const std::vector<UCHAR>& frame, UCHAR channel, ULONG portIndex = 0,
                                                   CHAR rssi0 = 0, CHAR rssi1 = 0, LONG band = -1)
{
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    EXPECT_LE(frame.size(), sizeof(elem->Msg)) << "a beacon longer than a message";
    const size_t length = frame.size() < sizeof(elem->Msg) ? frame.size() : sizeof(elem->Msg);
    std::memcpy(elem->Msg, frame.data(), length);
    elem->MsgLen = static_cast<ULONG>(length);
    elem->Machine = MLME_SYNC_STATE_MACHINE;
    elem->MsgType = MT2_PEER_BEACON;
    elem->PortIndex = portIndex;
    elem->Band = static_cast<UCHAR>(band >= 0 ? band : channel <= 14 ? BAND_24G : BAND_5G);
    elem->Channel = channel;
    elem->Rssi0 = static_cast<UCHAR>(rssi0);
    elem->Rssi1 = static_cast<UCHAR>(rssi1);
    return elem;
}

// The Supported Rates a network sends: on 2.4 GHz the 11b rates (1, 2, 5.5 and 11 Mb/s), on 5 and 6 GHz
// the OFDM rates (6 to 54 Mb/s, 6, 12 and 24 basic).
inline std::vector<UCHAR> NetworkRates(LONG band)
{
    if (band == BAND_24G) {
        return {0x82, 0x84, 0x8B, 0x96};
    }
    return {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
}

// A beacon of the network `bssid` ("ssid", beacon interval 100, capability `capability`) sent by
// `sender`: the Supported Rates `rates`, the DS parameter set of `channel` (none for channel 0: a 6 GHz
// network names its channel in its HE Operation), then the elements `more`.
inline std::vector<UCHAR> BeaconFrame(const UCHAR* bssid, const UCHAR* sender, const std::string& ssid, UCHAR channel,
                                      USHORT capability, const std::vector<UCHAR>& rates,
                                      const std::vector<UCHAR>& more = {})
{
    std::vector<UCHAR> f(36, 0);
    f[0] = 0x80;
    std::memset(&f[4], 0xFF, 6);
    std::memcpy(&f[10], sender, 6);
    std::memcpy(&f[16], bssid, 6);
    f[32] = 100;
    f[34] = static_cast<UCHAR>(capability & 0xFF);
    f[35] = static_cast<UCHAR>(capability >> 8);
    f.push_back(0);
    f.push_back(static_cast<UCHAR>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    f.push_back(1);
    f.push_back(static_cast<UCHAR>(rates.size()));
    f.insert(f.end(), rates.begin(), rates.end());
    if (channel != 0) {
        const UCHAR ds[] = {3, 1, channel};
        f.insert(f.end(), ds, ds + sizeof(ds));
    }
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

// The beacon of the network `bssid` ("ssid" on `channel` of `band`, capability `capability`) as its access
// point sends it: the band's rates, the DS parameter set outside 6 GHz, then the elements `more`.
inline std::vector<UCHAR> NetworkBeacon(const UCHAR* bssid, const std::string& ssid, UCHAR channel, LONG band,
                                        USHORT capability = 0x0001, const std::vector<UCHAR>& more = {})
{
    return BeaconFrame(bssid, bssid, ssid, band == BAND_6G ? 0 : channel, capability, NetworkRates(band), more);
}

// A beacon as the scan intake takes it from the air: `frame` heard by port `port` on `channel` of `band`
// at -50 dBm, parsed by the intake's parser (`MlmeSyncPeerBeaconAndProbeRspSanity`) into the intake's
// parse record, and made the BSS table's input by the intake's `MlmeSyncBeaconEntryInput`. The input
// points into the frame and the intake's record: keep this while the table stores it. The intake's
// record is given back at the end, as the MLME halt gives it back.
class HeardEntry {
public:
    HeardEntry(PMP_ADAPTER adapter, PMP_PORT port, const std::vector<UCHAR>& frame, UCHAR channel, LONG band)
        : adapter_(adapter), elem_(PeerBeacon(frame, channel, port->PortNumber, kRssi, 0, band))
    {
        PBEACON_PARSE_RESULT record = MlmeSyncTakeIntakeRecord(adapter);
        parsed_ = record != nullptr &&
                  MlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem_.get(), elem_->MsgLen, record) != FALSE;
        EXPECT_TRUE(parsed_) << "the intake's parser refused the beacon heard on channel " << int{channel};
        if (parsed_) {
            in_ = MlmeSyncBeaconEntryInput(*record, elem_.get(), kRssi);
        }
    }
    ~HeardEntry() { MlmeSyncFreeIntakeArea(adapter_); }
    HeardEntry(const HeardEntry&) = delete;
    HeardEntry& operator=(const HeardEntry&) = delete;

    bool Parsed() const { return parsed_; }
    const BSS_ENTRY_INPUT& Input() const { return in_; }

private:
    static constexpr CHAR kRssi = -50;
    PMP_ADAPTER adapter_;
    std::unique_ptr<MLME_QUEUE_ELEM> elem_;
    bool parsed_ = false;
    BSS_ENTRY_INPUT in_{};
};

// The device's channel list, as the domain set-up of its start builds it from the country's channel plan
// (`DomainGetDomainInfo`), when no start has built one on this adapter yet: the intake takes no frame
// heard outside the list.
inline void DeviceChannelList(PMP_ADAPTER adapter)
{
    if (ReadOnce(adapter->Country.ChannelListCount) == 0) {
        (void)DomainGetDomainInfo(adapter);
    }
}

// The join request for the BSS `bssid` ("ssid", `channel` of `band`); the candidate list holds it alone.
inline void JoinRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const std::string& ssid, UCHAR channel,
                        LONG band)
{
    BSS_TABLE& candidates = adapter->Mlme.ConnectCandidates;
    BssTableInit(&candidates);
    MachinesHeld held(adapter);
    DeviceChannelList(adapter);
    LONG slot = BSS_NOT_FOUND;
    {
        const HeardEntry heard(adapter, port, NetworkBeacon(bssid, ssid, channel, band), channel, band);
        if (heard.Parsed()) {
            slot = BssTableSetEntry(adapter, port, &candidates, &heard.Input());
        }
    }
    MLME_QUEUE_ELEM elem{};
    const ULONG index = slot >= 0 ? static_cast<ULONG>(slot) : 0xFFFFFFFFu;
    std::memcpy(elem.Msg, &index, sizeof(index));
    elem.MsgLen = sizeof(index);
    elem.PortIndex = port->PortNumber;
    MlmeSyncJoinReqAction(adapter, &elem);
}

// The connect machine's candidate choice for the BSS `bssid` ("ssid", `channel` of `band`) heard with the
// elements `elements` (an RSN element gives the entry its ciphers and RSN capabilities): the candidate
// list holds it alone and the connect machine's step takes it (`MlmeCntlIterateOnBssTab`), which
// chooses the group and pairwise ciphers, the RSN capabilities and the protection in use against the
// OS's settings, and posts the sync machine's join request for it (left in the MLME queue).
inline void ChooseCandidate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const std::string& ssid,
                            UCHAR channel, LONG band, const std::vector<UCHAR>& elements)
{
    BSS_TABLE& candidates = adapter->Mlme.ConnectCandidates;
    BssTableInit(&candidates);
    MachinesHeld held(adapter);
    DeviceChannelList(adapter);
    {
        // ESS, privacy
        const HeardEntry heard(adapter, port, NetworkBeacon(bssid, ssid, channel, band, 0x0011, elements), channel, band);
        if (heard.Parsed()) {
            (void)BssTableSetEntry(adapter, port, &candidates, &heard.Input());
        }
    }
    MlmeCntlIterateOnBssTab(port);
}

// The access point's association response (status 0, capability 0x0431, association id 1, rates 1,
// 2, 5.5 and 11 Mb/s) through the association machine's response action, after the join request for
// `bssid`: the port is associated (media connected, its BSSID the access point's) but not linked.
inline void AssociationResponse(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid)
{
    std::vector<UCHAR> response(24, 0);
    response[0] = 0x10;  // association response
    std::memcpy(&response[10], bssid, 6);
    std::memcpy(&response[16], bssid, 6);
    const UCHAR body[] = {0x31, 0x04, 0x00, 0x00, 0x01, 0xC0, 1, 4, 0x82, 0x84, 0x8B, 0x96};
    response.insert(response.end(), body, body + sizeof(body));
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    elem->PortIndex = port->PortNumber;
    elem->MsgLen = static_cast<ULONG>(response.size());
    std::memcpy(elem->Msg, response.data(), response.size());
    MachinesHeld held(adapter);
    MlmeAssocPeerAssocRspAction(adapter, elem.get());
}

// A beacon of the network `bssid` ("ssid" on `channel`, beacon interval 100, capability `capability`,
// the four 11b rates, the DS parameter set, then `more` elements) sent by `sender`, taken by the sync
// machine's join-time beacon action for `port`: the join adopts the network as its target (its rates,
// its channel, the peer entry's PHY) and ends its probing, as the network's answer to the join's probe
// requests does, and confirms the join to the connect machine. The beacon intake's parse area is given back afterwards.
inline void BeaconAtJoin(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const UCHAR* sender,
                         const std::string& ssid, UCHAR channel, USHORT capability,
                         const std::vector<UCHAR>& more = {})
{
    const std::vector<UCHAR> f = BeaconFrame(bssid, sender, ssid, channel, capability, NetworkRates(BAND_24G), more);
    auto elem = std::make_unique<MLME_QUEUE_ELEM>();
    ASSERT_LE(f.size(), sizeof(elem->Msg));
    std::memcpy(elem->Msg, f.data(), f.size());
    elem->MsgLen = static_cast<ULONG>(f.size());
    elem->Machine = MLME_SYNC_STATE_MACHINE;
    elem->MsgType = MT2_PEER_BEACON;
    elem->PortIndex = port->PortNumber;
    elem->Band = static_cast<UCHAR>(channel <= 14 ? BAND_24G : BAND_5G);
    elem->Channel = channel;
    MachinesHeld held(adapter);
    MlmeSyncPeerBeaconAtJoinAction(adapter, elem.get());
    MlmeSyncFreeIntakeArea(adapter);
}

// The port associated with the access point `bssid` ("ssid" on `channel` of `band`) and linked, as the
// driver records a connection: the join request for it, the access point's association response
// through the association machine's response action, then the connect machine's link up.
// On a started device the firmware grants the join's channel and the grant's handler runs on the control
// thread: it puts the port on the channel and probes until the access point answers, and a handler that
// comes after the link up finds the attempt ended and leaves the port where it was. There the step waits
// for the port's channel, gives the join the access point's beacon (which ends the probing) and waits
// until the handler has armed its attempt's time-out and returned before the response.
inline void Associate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, const std::string& ssid = "lab",
                      UCHAR channel = 6, LONG band = BAND_24G)
{
    JoinRequest(adapter, port, bssid, ssid, channel, band);
    if (QzCmdChPrivilegeHeld(adapter) != 0 &&
        adapter->ControlCmdThread.RunState.load() == PLATFORM_THREAD_RUNNING) {
        EXPECT_TRUE(Eventually([&] { return ReadOnce(port->Channel.PrimaryChannel) == channel; }, 20000));
        BeaconAtJoin(adapter, port, bssid, bssid, ssid, channel, 0x0001);
        EXPECT_TRUE(Eventually(
            [&] { return port->Mlme.Scan.BeaconTimeoutAttempt.load() == port->Mlme.Scan.JoinAttempt.load(); }, 20000));
        EXPECT_TRUE(Settle());
    }
    AssociationResponse(adapter, port, bssid);
    MachinesHeld held(adapter);
    MlmeCntLinkUp(port, 1);
}

}  // namespace qzl_test
