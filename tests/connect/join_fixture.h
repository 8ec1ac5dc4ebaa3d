// An adapter of a chosen chip with port 0 (a station) bound to BSS index 0, its two own station
// entries, and the firmware command thread; every command the driver sends is also kept by the
// simulated firmware's BSS and station records, so a test reads back what the firmware was told.
#pragma once

#include <cstring>
#include <memory>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmereq_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/qzcmd_bss.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/rlm_domain.h"
#include "connect/heard_bss.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "fw/bss_records.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace jointest {

using fwcmdstest::Bytes;
using fwcmdstest::kSecondGen;
using fwcmdstest::kThirdGen;

inline const Bytes kBssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

class JoinTest : public fwcmdstest::FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUpStation(USHORT deviceId)
    {
        SetUpChip(deviceId);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(MlmeSyncInitMacTab(port0_, TRUE), STATUS_SUCCESS);
        peer_ = MlmeSyncMacTabMatchedRoleType(port0_, MAC_ENTRY_KIND_PEER);
        ASSERT_NE(peer_, nullptr);
    }

    // The station linked to kBssid as the driver records a connection: the access point's association
    // response (capability 0x0431, status 0, association id 1, rates 1, 2, 5.5 and 11 Mb/s) through the
    // response check and its post-processing, then the link-up step.
    void Link()
    {
        Bytes response(24, 0);
        response[0] = 0x10;
        std::memcpy(&response[10], kBssid.data(), 6);
        std::memcpy(&response[16], kBssid.data(), 6);
        const Bytes rest{0x31, 0x04, 0, 0, 0x01, 0xC0, 1, 4, 0x82, 0x84, 0x8B, 0x96};
        response.insert(response.end(), rest.begin(), rest.end());
        ASSOC_RSP_FIELDS fields;
        ASSERT_TRUE(PeerAssocRspSanity(adapter_.get(), port0_, response.data(), static_cast<ULONG>(response.size()),
                                       &fields));
        MlmeAssocPostProc(adapter_.get(), port0_, &fields);
        MlmeCntLinkUp(port0_, 1);
        ASSERT_NE(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    }

    // The firmware's records of everything sent so far.
    const sim::fw::BssRecords& Records()
    {
        records_.Clear();
        for (const Bytes& b : Sent()) {
            if (sim::fw::IsUnifiedCommand(b.data(), b.size())) {
                if (auto c = sim::fw::DecodeUnifiedCommand(b.data(), b.size())) {
                    records_.Take(*c);
                }
            } else if (auto c = sim::fw::DecodeLegacyCommand(generation_, b.data(), b.size())) {
                records_.Take(*c);
            }
        }
        return records_;
    }

    // The payloads of the legacy commands with this id, in order.
    std::vector<Bytes> LegacyPayloads(uint8_t cmdId)
    {
        std::vector<Bytes> out;
        for (const auto& c : Legacy()) {
            if (c.cmdId == cmdId) {
                out.push_back(c.payload);
            }
        }
        return out;
    }

    PMAC_TABLE_ENTRY peer_ = nullptr;
    sim::fw::BssRecords records_;
};

inline Bytes Ie(UCHAR id, const Bytes& body)
{
    Bytes b{id, static_cast<UCHAR>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline const char kSsid[] = "qzl-open";
// The capability a scan hears of the open network: ESS, short slot time.
inline constexpr USHORT kCapability = 0x0401;

// HT capability body: information 0x01EE, A-MPDU 0x17, MCS 0-15.
inline Bytes HtCap()
{
    Bytes b(26, 0);
    b[0] = 0xEE;
    b[1] = 0x01;
    b[2] = 0x17;
    b[3] = 0xFF;
    b[4] = 0xFF;
    return b;
}

// HT operation body: primary 6, secondary channel above.
inline Bytes HtOp(UCHAR primary)
{
    Bytes b(22, 0);
    b[0] = primary;
    b[1] = 0x05;
    return b;
}

class JoinMachineTest : public JoinTest {
protected:
    void SetUpJoin(USHORT deviceId = kSecondGen)
    {
        SetUpStation(deviceId);
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
        MlmeBssTableInit(adapter_.get());
        // The device's registry values as the driver reads them at start, each at its default
        // ("FWBuildScnChList" 1: every channel is one the firmware may report).
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(port0_->Active, 1);  // as its creation left it
        ASSERT_EQ(port0_->PhyModeOverride, PORT_PHY_MODE_OVERRIDE_NONE);  // as its start left it
        // Port 0's defaults from the working configuration ("Ch14BOnly" 1 by default), then the OS's
        // 11b/g/n mode.
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(port0_->Cfg.Ch14BOnly, 1);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11BGN_MIXED, 1), STATUS_SUCCESS);
        ASSERT_EQ(port0_->WirelessMode, PHY_11BGN_MIXED);
        // The roaming-candidate table as the MLME's start allocates it (a set-up again frees the earlier
        // one), the country's channel list as the domain set-up builds it (the scan intake keeps the
        // frames of its channels) and the chip's two receive chains (the frames' signal).
        MlmeFreeRepositTable(adapter_.get());
        MlmeRepositTableInit(adapter_.get());
        ASSERT_NE(DomainGetDomainInfo(adapter_.get()), nullptr);
        ASSERT_NO_FATAL_FAILURE(conn_test::ChipReportsTwoChains(adapter_.get()));
        // The OS's connect task for the SSID naming no BSSID list (every access point of the SSID), with
        // the port's algorithm and cipher; the connect machine's request it posts is dropped.
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), port0_->Cfg.AuthAlgorithm, port0_->Cfg.PairwiseCipher, 0,
                                          kSsid),
                  STATUS_SUCCESS);
        ASSERT_EQ(port0_->ConnectConfig.AnyBssid, 1);
        (void)Drain();
        ASSERT_NO_FATAL_FAILURE(JoinAgain());
        const JOIN_TARGET_INFO& join = adapter_->Mlme.JoinTargetInfo;
        ASSERT_EQ(Bytes(join.Bssid, join.Bssid + 6), kBssid);
        ASSERT_EQ(join.SsidLen, 8);
        ASSERT_EQ(join.Channel, 6);
        ASSERT_EQ(join.Band, 1u);
    }

    // A join of the target on channel 6 of 2.4 GHz: the join request (the join target and the MLME
    // BSSID), then the set-up of its channel grant, which puts the sync machine into its join state and
    // probes the target; the target does not answer within the set-up's wait, so the join still probes
    // (no beacon time-out: this port's timer is not built) when the tests deliver their frames. What the
    // request and the set-up sent is forgotten. The target's beacon the scan heard carries `more`.
    void JoinAgain(const Bytes& more = {})
    {
        ASSERT_NO_FATAL_FAILURE(Candidate(6, 0, kBssid, kCapability, 0, more));
        JoinRequest(0);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_JOIN));
        ASSERT_EQ(port0_->Mlme.Scan.JoinProbing, 1);
        RunCallbacks();
        ClearSent();
        (void)Drain();
    }

    void TearDown() override
    {
        MlmeFreeRepositTable(adapter_.get());
        MlmeSyncFreeIntakeArea(adapter_.get());
        JoinTest::TearDown();
    }

    // The connect attempt's candidate list as the connect request builds it: a scan hears the network
    // `bssid` of the SSID (capability `capability`: the open access point, or an ad hoc network with
    // 0x0002) on `channel`, its beacon carrying `more` and the HT elements of a BSS whose secondary
    // channel is `secondary` (0 none, 1 above, 3 below), and the connect request sorts the roaming
    // candidates of the SSID into the list. On 6 GHz (`band` 3) the beacon carries the HE elements whose operation
    // names the channel instead. The network is candidate 0; its band and centre channel are the ones
    // the scan intake took from the beacon.
    void Candidate(UCHAR channel, UCHAR secondary = 0, const Bytes& bssid = kBssid, USHORT capability = kCapability,
                   ULONG band = 0, const Bytes& more = {})
    {
        conn_test::HeardBss b;
        std::memcpy(b.bssid, bssid.data(), 6);
        b.ssid = kSsid;
        b.channel = channel;
        b.capability = capability;
        b.sixGhz = band == BAND_6G;
        if (b.sixGhz) {
            b.elements = conn_test::HeIes(channel);
        } else {
            Bytes op(22, 0);
            op[0] = channel;
            op[1] = static_cast<UCHAR>(secondary != 0 ? (secondary | 0x04) : 0);
            for (const Bytes& e : {Ie(45, HtCap()), Ie(61, op)}) {
                b.elements.insert(b.elements.end(), e.begin(), e.end());
            }
        }
        b.elements.insert(b.elements.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(conn_test::ScanHears(adapter_.get(), port0_, {b}));
        BssTableSsidSort(adapter_.get(), port0_, &adapter_->Mlme.ConnectCandidates,
                         reinterpret_cast<const UCHAR*>(kSsid), 8);
        ASSERT_EQ(adapter_->Mlme.ConnectCandidates.EntryCount, 1u);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.ConnectCandidates.BssEntry[0].Bssid, bssid.data(), 6), 0);
        ASSERT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[0].Band, band != 0 ? band : (channel <= 14 ? 1u : 2u));
    }

    // The sync machine's join request for candidate `index`.
    void JoinRequest(ULONG index)
    {
        MLME_QUEUE_ELEM elem{};
        std::memcpy(elem.Msg, &index, sizeof(index));
        elem.MsgLen = sizeof(index);
        MlmeSyncJoinReqAction(adapter_.get(), &elem);
    }

    // A beacon of `bssid` heard on `channel` with the SSID, `rates` (eight of 11b and 11g by default), the
    // HT elements and `more`.
    void Deliver(const Bytes& bssid, UCHAR channel, const char* ssid = kSsid, bool ht = true, const Bytes& more = {},
                 const Bytes& rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24})
    {
        Bytes f(36, 0);
        f[0] = 0x80;
        for (int i = 0; i < 6; ++i) {
            f[10 + i] = bssid[i];
            f[16 + i] = bssid[i];
        }
        f[32] = 100;
        f[34] = 0x11;  // ESS, privacy
        f[35] = 0x04;
        auto add = [&](const Bytes& b) { f.insert(f.end(), b.begin(), b.end()); };
        add(Ie(0, Bytes(ssid, ssid + std::strlen(ssid))));
        add(Ie(1, rates));
        add(Ie(3, {channel}));
        if (ht) {
            add(Ie(45, HtCap()));
            add(Ie(61, HtOp(channel)));
        }
        add(more);
        frame_ = f;
        elem_ = qzl_test::PeerBeacon(f, channel, 0, -40, -44);
        MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem_.get());
    }

    // The messages queued for the machines, in order: (machine, message, body).
    struct Posted {
        ULONG machine;
        ULONG msg;
        Bytes body;
    };
    std::vector<Posted> Drain()
    {
        std::vector<Posted> out;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Bytes(elem->Msg, elem->Msg + elem->MsgLen)});
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        return out;
    }

    std::unique_ptr<MLME_QUEUE_ELEM> elem_;
    Bytes frame_;
};

inline uint32_t U32(const Bytes& b, size_t at) { return fwcmdstest::U16(b, at) | (uint32_t(fwcmdstest::U16(b, at + 2)) << 16); }

}  // namespace jointest
