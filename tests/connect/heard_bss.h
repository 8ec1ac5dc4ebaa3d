// The roaming-candidate table as a scan fills it: each BSS is heard as beacons or probe responses
// through the scan intake (`MlmeSyncPeerBeaconAtScanAction`), which parses the frame and stores it in
// the scan table, and the scan's end merges the scan table into the roaming-candidate table
// (`MlmeUpdateRepositTabFromScanTab`). Every field of a candidate (security, HE, QBSS load, the hidden
// SSID mark, the signal, the update time) is what the driver read from the frame and its reception.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/qzevent_capability.h"
#include "kshim/host/control.h"
#include "platform/ndiscommon/adapter.h"
#include "support/join_steps.h"

namespace conn_test {

using HeardBytes = std::vector<UCHAR>;

// One information element.
inline HeardBytes Ie(UCHAR id, const HeardBytes& body)
{
    HeardBytes e{id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// An RSN element: version 1, the group cipher, one pairwise cipher and one AKM suite (types of the
// 00:0F:AC suites), then the RSN capabilities.
inline HeardBytes RsnIe(UCHAR akm, USHORT capabilities = 0, UCHAR group = 4, UCHAR pairwise = 4)
{
    return Ie(48, {1, 0, 0x00, 0x0F, 0xAC, group, 1, 0, 0x00, 0x0F, 0xAC, pairwise, 1, 0, 0x00, 0x0F, 0xAC, akm,
                   static_cast<UCHAR>(capabilities & 0xFF), static_cast<UCHAR>(capabilities >> 8)});
}

// The WPA vendor element: the group cipher, one pairwise cipher and one AKM suite (00:50:F2 types).
inline HeardBytes WpaIe(UCHAR group, UCHAR pairwise, UCHAR akm)
{
    return Ie(221, {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, group, 1, 0, 0x00, 0x50, 0xF2, pairwise, 1, 0,
                    0x00, 0x50, 0xF2, akm});
}

// The RSN Extension element with its first octet.
inline HeardBytes RsnxeIe(UCHAR octet) { return Ie(244, {octet}); }

// The Mobility Domain element of domain `id`.
inline HeardBytes MdeIe(USHORT id) { return Ie(54, {static_cast<UCHAR>(id & 0xFF), static_cast<UCHAR>(id >> 8), 0x01}); }

// The QBSS Load element: `stations` associated, channel utilisation 0.
inline HeardBytes QbssLoadIe(USHORT stations)
{
    return Ie(11, {static_cast<UCHAR>(stations & 0xFF), static_cast<UCHAR>(stations >> 8), 0, 0, 0});
}

// The HE Capabilities and HE Operation elements; on 6 GHz the operation carries its 6 GHz Operation
// Information with the primary channel `sixGhzChannel` (control 0: indoor).
inline HeardBytes HeIes(UCHAR sixGhzChannel = 0)
{
    HeardBytes cap(1 + 6 + 11 + 4, 0);
    cap[0] = 35;
    cap[18] = 0xFA;  // HE-MCS 0-11 on one stream, receive and transmit
    cap[19] = 0xFF;
    cap[20] = 0xFA;
    cap[21] = 0xFF;
    HeardBytes op{36, 0x00, 0x00, static_cast<UCHAR>(sixGhzChannel != 0 ? 0x02 : 0x00), 0x01, 0xFC, 0xFF};
    if (sixGhzChannel != 0) {
        const HeardBytes info{sixGhzChannel, 0x00, sixGhzChannel, 0, 6};
        op.insert(op.end(), info.begin(), info.end());
    }
    HeardBytes out = Ie(255, cap);
    const HeardBytes o = Ie(255, op);
    out.insert(out.end(), o.begin(), o.end());
    return out;
}

// What a scan hears of one BSS: its beacon on `channel` (2.4 GHz up to 14, else 5 GHz; on 6 GHz, with
// `sixGhz`, the channel its HE Operation names), with the SSID, the 11b/g rates, the channel
// (a DS Parameter Set element outside 6 GHz), capability `capability` (bit 4: privacy) and
// `elements`, at `rssi` dBm on both receive chains. A `hidden` BSS names its SSID in a probe response
// only; its beacons carry an empty SSID. The time a BSS was heard is its entry's update time.
struct HeardBss {
    UCHAR bssid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::string ssid = "home";
    UCHAR channel = 6;
    bool sixGhz = false;
    CHAR rssi = -50;
    USHORT capability = 0x0001;
    HeardBytes elements;
    bool hidden = false;
    ULONG secondsLater = 0;  // the manual clock moves on this many seconds after the BSS is heard
};

// The frame of `bss`: a beacon, or a probe response when `probeResponse`; a beacon of a hidden BSS
// carries an empty SSID.
inline HeardBytes HeardFrame(const HeardBss& bss, bool probeResponse)
{
    HeardBytes f(24, 0);
    f[0] = probeResponse ? 0x50 : 0x80;
    std::memset(&f[4], 0xFF, 6);
    std::memcpy(&f[10], bss.bssid, 6);
    std::memcpy(&f[16], bss.bssid, 6);
    const HeardBytes fixed{0, 0, 0, 0, 0, 0, 0, 0, 100, 0, static_cast<UCHAR>(bss.capability & 0xFF),
                           static_cast<UCHAR>(bss.capability >> 8)};
    f.insert(f.end(), fixed.begin(), fixed.end());
    auto add = [&f](const HeardBytes& e) { f.insert(f.end(), e.begin(), e.end()); };
    add(bss.hidden && !probeResponse ? Ie(0, {}) : Ie(0, HeardBytes(bss.ssid.begin(), bss.ssid.end())));
    add(Ie(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
    if (!bss.sixGhz) {
        add(Ie(3, {bss.channel}));
    }
    add(bss.elements);
    return f;
}

// One frame of `bss` as the receive path queues it for the port while the sync machine scans: the
// scan intake parses it and stores it in the adapter's scan table.
inline void Hear(PMP_ADAPTER adapter, PMP_PORT port, const HeardBss& bss, bool probeResponse = false)
{
    auto elem = qzl_test::PeerBeacon(HeardFrame(bss, probeResponse), bss.channel, port->PortNumber, bss.rssi, bss.rssi);
    if (probeResponse) {
        elem->MsgType = MT2_PEER_PROBE_RSP;
    }
    if (bss.sixGhz) {
        elem->Band = BAND_6G;
    }
    MlmeSyncPeerBeaconAtScanAction(adapter, elem.get());
}

// The firmware's PHY capability report of two spatial streams: the frames' signal is the average of
// the two receive chains (without a report the adapter knows no chain and hears no signal).
inline void ChipReportsTwoChains(PMP_ADAPTER adapter)
{
    UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
    phy[CHIP_CAP_PHY_STREAMS] = 2;
    nicCfgChipCapPhyCap(adapter, phy);
    ASSERT_EQ(adapter->Cap.ChipStreams, 0x22);
}

// A scan that hears `heard` in order (a hidden BSS: its probe response, then its beacon): the scan
// request's cleared scan table, an emptied roaming-candidate table (as the adapter's reset leaves it),
// each BSS heard through the scan intake, and the scan's end, which merges the scan table into the
// roaming-candidate table. Each BSS must be stored in the order heard.
inline void ScanHears(PMP_ADAPTER adapter, PMP_PORT port, const std::vector<HeardBss>& heard)
{
    BssTableInit(adapter->ScanTable);
    MlmeResetRepositTable(adapter);
    for (const HeardBss& bss : heard) {
        if (bss.hidden) {
            Hear(adapter, port, bss, true);
        }
        Hear(adapter, port, bss);
        if (bss.secondsLater != 0) {
            ASSERT_TRUE(kshim::host::ClockIsManual());
            kshim::host::ClockAdvance(static_cast<int64_t>(bss.secondsLater) * 10000000);
        }
    }
    ASSERT_EQ(adapter->ScanTable->EntryCount, heard.size()) << "every BSS heard is stored";
    ASSERT_TRUE(MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE));
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    ASSERT_NE(reposit, nullptr);
    ASSERT_EQ(reposit->RepositCount, heard.size()) << "every BSS heard is a roaming candidate";
    for (size_t i = 0; i < heard.size(); ++i) {
        ASSERT_EQ(std::memcmp(reposit->RepositEntries[i].Bssid, heard[i].bssid, 6), 0) << "in the order heard";
        ASSERT_EQ(reposit->RepositEntries[i].Rssi, heard[i].rssi) << "the signal of both chains";
    }
}

}  // namespace conn_test
