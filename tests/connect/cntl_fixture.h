// An adapter with port 0 and its machines for the connect-control machine: the test feeds the
// machine confirms and reads what it posted to the other machines from the MLME queue.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/rlm_domain.h"
#include "connect/heard_bss.h"
#include "mlme/mlme_fixture.h"
#include "support/os_requests.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdimain.h"
#include "platform/wificx/wificxmain.h"
#include "support/join_steps.h"

namespace cntltest {

inline const UCHAR kApA[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0A};
inline const UCHAR kApB[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0B};
inline const UCHAR kApC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0C};

// What one queued element carried.
struct Posted {
    ULONG machine;
    ULONG message;
    std::vector<UCHAR> body;
};

class CntlTest : public mlmetest::MlmeTest {
protected:
    // The device's registry values reach the adapter through the driver's configuration read.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        MlmeTest::SetUp();
        port_ = CreateStationPort();
        // Every value at its default: "NetworkType" 1 (infrastructure), "AutoReconnect" 1,
        // "KeepReconnectCnt" 0.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        StartMlme();
        // The country's channel list as the domain set-up builds it (the scan intake keeps the frames of
        // its channels) and the chip's two receive chains (the frames' signal).
        ASSERT_NE(DomainGetDomainInfo(adapter_), nullptr);
        ASSERT_NO_FATAL_FAILURE(conn_test::ChipReportsTwoChains(adapter_));
        // The OS's creation of the station's network adapter (`QZCxCreatePort` of port 0): the port
        // keeps its block and gets its own station entries from the pool and its firmware BSS slot.
        ASSERT_EQ(QZCxCreatePort(adapter_, 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        ASSERT_EQ(adapter_->PortList[0], port_);
        ASSERT_NE(MlmeSyncMacTabMatchedRoleType(port_, MAC_ENTRY_KIND_PEER), nullptr);
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 1);
        ASSERT_EQ(adapter_->WorkingCfg.AutoReconnect, 1);
        // The OS's power-management setting (medium power saving) gives the adapter the listen interval
        // the association requests carry: 10 beacon intervals.
        (void)MlmeInfoPnpSetPowerMgmtMode(adapter_, port_, 8);
        ASSERT_EQ(adapter_->Mlme.ListenInterval, 10);
        // The OS's connect task for "home" naming no BSSID list (every access point of the SSID), with
        // the port's algorithm and cipher; the machine's request it posts is dropped.
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_, port_->Cfg.AuthAlgorithm, port_->Cfg.PairwiseCipher, 0, "home"),
                  STATUS_SUCCESS);
        ASSERT_EQ(port_->ConnectConfig.AnyBssid, 1);
        ASSERT_EQ(port_->ConnectConfig.DesiredSsidLength, 4u);
        TakePosted();
        ResetMachine();
        ClearCandidates();
    }

    // Port 0 linked to `ap` of `ssid` (channel 36, 5 GHz; an open network, or an RSNA-PSK one when
    // `secured`, for a port with those settings) through the steps of a connection: the OS's
    // connect takes the SSID, the sync machine's join request the candidate (the MLME BSSID and the join
    // target), the access point's beacon (announcing MBO-OCE when `mbo`) completes the join, the link
    // up makes them the port's connection. The machine is left idle, nothing queued, no candidate.
    void Linked(const UCHAR* ap = kApA, const char* ssid = "home", bool secured = false, bool mbo = false)
    {
        ResetMachine();
        ClearCandidates();
        SetDesiredSsid(ssid);
        if (secured) {
            SecuredCandidate(ap, ssid);
        } else {
            AddCandidate(ap, -50, 2, 36, ssid);
        }
        Deliver(CNTL_MSG_OID_CONNECT);
        std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        ASSERT_EQ(posted[0].machine, 4u);  // the join request
        RunJoinRequest(posted[0]);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, ap, 6), 0);
        std::vector<Posted> confirm = JoinBeacon(ap, ssid, secured ? 0x0411 : 0x0431, mbo);
        ASSERT_EQ(confirm.size(), 1u);
        ASSERT_EQ(confirm[0].message, 40u);
        // The join's confirm: the access point's station entry takes its address.
        Deliver(confirm[0].message, confirm[0].body);
        ASSERT_EQ(State(), 5u);
        ASSERT_EQ(port_->Channel.PrimaryChannel, 36);  // the beacon's channel
        // The join's channel grant (`MlmeCntlProcPendConnectHdlr`) moves the port to the target's band;
        // the firmware that grants it is not on this adapter (and its probe request needs the bus the
        // PCI start binds).
        port_->Channel.Band = 2;
        MlmeCntLinkUp(port_, 1);
        ASSERT_EQ(port_->ConnectionFlags & 0x83u, 0x81u);
        ASSERT_EQ(std::memcmp(port_->Bssid, ap, 6), 0);
        ResetMachine();
        TakePosted();
        ClearCandidates();
    }

    // The port secured by the OS's pairwise CCMP key for the linked access point `ap` (`MlmeInfoAddKey`,
    // which finds the access point's station entry by the address the join's confirm gave it).
    void Secured(const UCHAR* ap = kApA)
    {
        KEY_PARAMS key{};
        key.KeyLength = 16;
        for (UCHAR i = 0; i < 16; ++i) {
            key.u.Key[i] = static_cast<UCHAR>(0x10 + i);
        }
        ASSERT_EQ(MlmeInfoAddKey(adapter_, port_, ap, 0, DOT11_CIPHER_ALGO_CCMP, sizeof(key), &key, 0, 1),
                  STATUS_SUCCESS);
        ASSERT_EQ(adapter_->Mlme.Cntl.PortSecured, 1);
    }

    // The OS's roam task for `ssid` (`WdiTaskRoam` through a request of the OS) with the port's algorithm
    // and cipher, its roam request byte and roam trigger `trigger` (1: roam even without a better access
    // point) and its BSS `entries`: the task disconnects a linked port and posts the connect machine's
    // request, which is returned.
    std::vector<Posted> OsRoams(UCHAR roamRequest = 1, ULONG trigger = 1, const char* ssid = "home",
                                std::vector<WDI_CONNECT_BSS_ENTRY> entries = {})
    {
        qzl_test::ConnectRecord p(ssid, port_->Cfg.AuthAlgorithm, port_->Cfg.PairwiseCipher);
        p.Roam(roamRequest, trigger).Entries(std::move(entries));
        EXPECT_EQ(qzl_test::OsRoamTask(adapter_, p), STATUS_SUCCESS);
        EXPECT_EQ(port_->ConnectConfig.RoamRequest, roamRequest);
        EXPECT_EQ(port_->ConnectConfig.RoamTrigger, trigger);
        return TakePosted();
    }

    // The sync machine's join request the machine posted.
    void RunJoinRequest(const Posted& join)
    {
        MLME_QUEUE_ELEM elem{};
        elem.Machine = join.machine;
        elem.MsgType = join.message;
        elem.MsgLen = static_cast<ULONG>(join.body.size());
        elem.PortIndex = port_->PortNumber;
        std::memcpy(elem.Msg, join.body.data(), join.body.size());
        MlmeSyncJoinReqAction(adapter_, &elem);
    }

    // The target's beacon heard while the join waits for it: the sync machine's join step
    // (`MlmeSyncPeerBeaconAtJoinAction`) records the access point's capability (masked with 0x1533),
    // its MBO-OCE announcement and the port's channel from it, and posts the join's confirm, which is
    // returned. The beacon announces `capability`, the SSID, the 11a rates, channel 36, when `mbo` the
    // MBO-OCE element, and the `elements` given.
    std::vector<Posted> JoinBeacon(const UCHAR* ap, const char* ssid = "home", USHORT capability = 0x0431,
                                   bool mbo = false, const std::vector<UCHAR>& elements = {})
    {
        std::vector<UCHAR> f(36, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], ap, 6);
        std::memcpy(&f[16], ap, 6);
        f[32] = 100;
        f[34] = static_cast<UCHAR>(capability);
        f[35] = static_cast<UCHAR>(capability >> 8);
        auto element = [&f](UCHAR id, std::vector<UCHAR> body) {
            f.push_back(id);
            f.push_back(static_cast<UCHAR>(body.size()));
            f.insert(f.end(), body.begin(), body.end());
        };
        element(0, std::vector<UCHAR>(ssid, ssid + std::strlen(ssid)));
        element(1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        element(3, {36});
        if (mbo) {
            element(0xDD, {0x50, 0x6F, 0x9A, 0x16, 0x01, 0x01, 0x40});
        }
        f.insert(f.end(), elements.begin(), elements.end());
        auto elem = qzl_test::PeerBeacon(f, 36, port_->PortNumber, -50, -50);
        MlmeSyncPeerBeaconAtJoinAction(adapter_, elem.get());
        return TakePosted();
    }

    // The OS's desired SSID, through the connection settings' setter.
    void SetDesiredSsid(const char* ssid)
    {
        PORT_SSID_RECORD record{};
        record.SsidLength = static_cast<ULONG>(std::strlen(ssid));
        std::memcpy(record.Ssid, ssid, record.SsidLength);
        WdiSetDesiredSsidList(adapter_, port_, &record);
        ASSERT_EQ(port_->ConnectConfig.DesiredSsidLength, record.SsidLength);
    }

    // A roaming candidate: the access point `bssid` of `ssid` on `channel` (of `band`) heard by a scan
    // (its beacon through the scan intake, capability 0x0421: ESS, short preamble and slot time, and
    // `elements`), at `rssi` dBm, and the scan's end, which merges the scan table into the
    // roaming-candidate table. The connect request sorts its candidates afresh from that table: the
    // candidates added at one signal keep the order in which they were added. The entry is returned.
    const BSS_ENTRY& AddCandidate(const UCHAR* bssid, CHAR rssi = -50, LONG band = 2, UCHAR channel = 36,
                                  const char* ssid = "home", USHORT capability = 0x0421,
                                  const std::vector<UCHAR>& elements = {})
    {
        conn_test::HeardBss b;
        std::memcpy(b.bssid, bssid, 6);
        b.ssid = ssid;
        b.channel = channel;
        b.sixGhz = band == BAND_6G;
        b.rssi = rssi;
        b.capability = capability;
        b.elements = elements;
        conn_test::Hear(adapter_, port_, b);
        EXPECT_TRUE(MlmeUpdateRepositTabFromScanTab(adapter_, TRUE, FALSE));
        PREPOSIT_TABLE reposit = RepositTableGet(adapter_);
        for (ULONG i = 0; i < reposit->RepositCount; ++i) {
            const BSS_ENTRY& e = reposit->RepositEntries[i];
            if (std::memcmp(e.Bssid, bssid, 6) == 0 && e.Band == band) {
                EXPECT_EQ(e.Rssi, rssi);
                return e;
            }
        }
        ADD_FAILURE() << "the candidate heard is no roaming candidate";
        return reposit->RepositEntries[0];
    }

    // A candidate that announces itself as an RSNA-PSK network with CCMP (its beacon's RSN element;
    // capability 0x0411: ESS, privacy, short slot time), or with the AKM suite `akm` and `elements`.
    void SecuredCandidate(const UCHAR* ap, const char* ssid = "home", UCHAR akm = 2,
                          const std::vector<UCHAR>& elements = {})
    {
        std::vector<UCHAR> ies = conn_test::RsnIe(akm);
        ies.insert(ies.end(), elements.begin(), elements.end());
        const BSS_ENTRY& e = AddCandidate(ap, -50, 2, 36, ssid, 0x0411, ies);
        EXPECT_EQ(e.Privacy, 1);
        EXPECT_EQ(static_cast<ULONG>(e.RsnCipher.PairwiseCipher), 4u);
    }

    // Forgets every candidate added so far: the connect attempt's list and the roaming candidates
    // emptied, and the scan table as a scan request that clears it leaves it.
    void ClearCandidates()
    {
        BssTableInit(&adapter_->Mlme.ConnectCandidates);
        BssTableInit(adapter_->ScanTable);
        MlmeResetRepositTable(adapter_);
    }

    // Runs one element through the machine as the MLME handler would.
    void Deliver(ULONG message, std::vector<UCHAR> body = {})
    {
        MLME_QUEUE_ELEM elem{};
        elem.Machine = MLME_CNTL_STATE_MACHINE;
        elem.MsgType = message;
        elem.MsgLen = static_cast<ULONG>(body.size());
        elem.PortIndex = port_->PortNumber;
        if (!body.empty()) {
            std::memcpy(elem.Msg, body.data(), body.size());
        }
        MlmeCntlMachinePerformAction(adapter_, &port_->Mlme.CntlMachine, &elem);
    }
    void Confirm(ULONG message, USHORT status) { Deliver(message, {static_cast<UCHAR>(status), static_cast<UCHAR>(status >> 8)}); }

    // Takes every queued element off the queue, oldest first.
    std::vector<Posted> TakePosted()
    {
        std::vector<Posted> out;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, std::vector<UCHAR>(elem->Msg, elem->Msg + elem->MsgLen)});
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        return out;
    }

    ULONG State() const { return port_->Mlme.CntlMachine.CurrState; }
    // The machine back to idle, as the port's creation and a restart leave it.
    void ResetMachine() { MlmeCntResetState(port_, &port_->Mlme.CntlMachine); }
    // A wait the tests do not reach through the machine's steps: the link-down disassociation wait (9),
    // which no step of the driver enters, the reassociation wait (3), which only its own handler enters
    // again (a roam's reassociation is waited for in the association wait), and the ad hoc start's
    // wait (4).
    void SetState(ULONG s) { port_->Mlme.CntlMachine.CurrState = s; }

    static ULONG U32(const std::vector<UCHAR>& b, size_t at)
    {
        ULONG v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    MP_PORT* port_ = nullptr;
};

}  // namespace cntltest
