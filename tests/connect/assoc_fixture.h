// A bare adapter with a framework device (the parent of the port's timers), the MLME core and a station
// port 0 whose machines are built; the clock is manual. Messages the machines post are taken from the
// MLME queue by the test: confirms to the connect machine are collected, messages of machines 1 to 3
// run through their tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmereq_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/control.h"
#include "kshim/host/eventlog.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "Common/mlme/mlmeinfo.h"
#include "connect/os_assoc_params.h"
#include "shell/shell_fixture.h"
#include "support/eventually.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace assoctest {

using Bytes = std::vector<UCHAR>;

inline const UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
inline const UCHAR kOtherAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};

// The MLME message number of an authentication's confirm.
inline constexpr ULONG kAuthConfirm = 35;

// A management frame from `from` to the station: subtype, then the body.
inline Bytes Frame(UCHAR subtype, const Bytes& body, const UCHAR* from = kAp)
{
    Bytes f(24, 0);
    f[0] = static_cast<UCHAR>(subtype << 4);
    const UCHAR own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
    std::memcpy(&f[4], own, 6);
    std::memcpy(&f[10], from, 6);
    std::memcpy(&f[16], from, 6);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
inline Bytes Le16(unsigned v) { return {static_cast<UCHAR>(v & 0xFF), static_cast<UCHAR>(v >> 8)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Confirm {
    ULONG msg;
    USHORT status;
    bool operator==(const Confirm& o) const { return msg == o.msg && status == o.status; }
};
inline std::ostream& operator<<(std::ostream& os, const Confirm& c) { return os << "{" << c.msg << ", " << c.status << "}"; }

class AssocTest : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        kshim::host::ClockSetManual();
        kshim::host::ErrorLogClear();
        MP_ADAPTER* a = adapter_.get();
        // What the device's add (`EvtDriverDeviceAdd`) and the PCI set-up would give the adapter: this
        // adapter is made without them.
        a->Fdo = WdfDeviceWdmGetDeviceObject(a->Device);
        a->EnableSystemEventLog = 1;
        a->HifContext->Adapter = a;
        // The device's registry values as the driver reads them at start, each at its default
        // ("FWBuildScnChList" 1: every channel is one the firmware may report), taken into the working
        // configuration; port 0 then gets its defaults from it and its HT/VHT/HE controls.
        // The installation's "NetworkAddress" 02:00:00:00:00:10 is the station's address: the start's
        // address check gives it to the port.
        kshim::host::RegistrySetString("@device", "NetworkAddress", "020000000010");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(a);
        port_ = CreateStationPort();
        NdisCommonInitUpdatePortDefaultSetting(port_);
        ASSERT_EQ(InitHtVhtHeEhtCtrl(a, port_), STATUS_SUCCESS);
        ASSERT_EQ(NdisCommonInitCheckMacAddress(a), STATUS_SUCCESS);
        const UCHAR own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
        ASSERT_EQ(std::memcmp(port_->MacAddress, own, 6), 0);
        ASSERT_EQ(MlmeSyncInitMacTabPool(a), STATUS_SUCCESS);
        // The port's own station entries (its creation's step once the pool is built).
        ASSERT_EQ(MlmeSyncInitMacTab(port_, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInit(a), STATUS_SUCCESS);
        ASSERT_EQ(MlmePortInit(a, port_), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        MP_ADAPTER* a = adapter_.get();
        MLME_PORT_BLOCK& m = port_->Mlme;
        for (PLATFORM_TIMER* t : {&m.AuthTimeoutTimer, &m.AssocTimeoutTimer, &m.DisassocTimeoutTimer,
                                  &m.Conn.DisassocIndTimer, &m.Conn.ConnectionStartTimer,
                                  &m.Conn.ConnectionCompleteTimer, &m.SaeTimeoutTimer, &m.Pmf.RequestTimer,
                                  &m.Pmf.ConfirmTimer}) {
            PlatformFreeTimer(t);
        }
        EXPECT_TRUE(qzl_test::Settle());
        kshim::host::ClockSetAuto();  // the halt's 500 ms wait costs no host time
        MlmeHalt(a, port_);
        ShellTest::TearDown();
    }

    MP_ADAPTER* A() { return adapter_.get(); }

    // The OS's security settings of the connection: its authentication algorithm, then its unicast
    // cipher (the algorithm's setter first picks a default cipher of its own).
    void Secure(ULONG algorithm, ULONG cipher = 0)
    {
        WdiSetAuthenticationAlgorithm(A(), port_, algorithm);
        ASSERT_EQ(port_->Mlme.AuthAlgorithm, algorithm);
        if (cipher != 0) {
            WdiSettUnicastCipherAlgorithm(A(), port_, cipher);
            ASSERT_EQ(port_->Mlme.UnicastCipher, cipher);
        }
    }

    // The port's PHY mode as the driver applies the OS's setting (the control thread's PHY-mode command).
    void SetPhyMode(UCHAR mode)
    {
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), port_, mode, 1), STATUS_SUCCESS);
        ASSERT_EQ(port_->WirelessMode, mode);
    }

    // The OS's change of the port's operation mode (the operation-mode code: 2 station, 32 Wi-Fi Direct
    // client, 1 access point), which gives the port its type.
    void OperationMode(ULONG mode)
    {
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), port_, NdisWdiGetOpModeValue(A(), mode)), STATUS_SUCCESS);
    }

    // Registry values as the driver takes them at start: the configuration read, the copy into the
    // working configuration, then port 0's defaults from it (which also give the port the working PHY
    // mode and the configured channel again).
    void PortSetting(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(values));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(A());
        NdisCommonInitUpdatePortDefaultSetting(port_);
    }

    // The OS's connect request for the SSID "qzl": its SSID setting, then the connect machine's step
    // for the request, which takes the SSID as the one to join (the candidate list it sorts is empty:
    // nothing heard yet).
    void ConnectRequest(const std::string& name = "qzl")
    {
        PORT_SSID_RECORD record{};
        record.SsidLength = static_cast<ULONG>(name.size());
        std::memcpy(record.Ssid, name.data(), name.size());
        WdiSetDesiredSsidList(A(), port_, &record);
        MLME_QUEUE_ELEM elem{};
        elem.Machine = MLME_CNTL_STATE_MACHINE;
        elem.MsgType = CNTL_MSG_OID_CONNECT;
        elem.PortIndex = port_->PortNumber;
        MlmeCntlMachinePerformAction(A(), &port_->Mlme.CntlMachine, &elem);
        ASSERT_EQ(A()->Mlme.Cntl.MlmeSsidLen, name.size());
    }

    // The OS's connect task for "qzl" with this algorithm and cipher (unicast and multicast) and its
    // protection setting `mfp` (with "Hlk_feature_optional" at its default the adapter is then capable;
    // `required` adds the setting's "required" bit, 0x40), then the connect machine's step for the
    // request the task posts.
    void OsConnect(ULONG algorithm, ULONG cipher, UCHAR mfp = 0, bool required = false, const std::string& name = "qzl",
                   std::vector<WDI_CONNECT_BSS_ENTRY> entries = {})
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", required ? 2079u | 0x40u : 2079u}}));
        (void)qzl_test::OsConnectTask(A(), algorithm, cipher, mfp, name, std::move(entries));
        Pump();
        (void)TakeConfirms();  // the connect request's message: the machine takes it here
        ASSERT_NO_FATAL_FAILURE(ConnectRequest(name));
        ASSERT_EQ(port_->Mlme.AuthAlgorithm, algorithm);
        ASSERT_EQ(port_->Mlme.UnicastCipher, cipher);
    }

    // The OS's roam task for "qzl" (roam request and trigger 1) with the port's algorithm and cipher: the
    // port is marked as roaming. Its connect request's message to the connect machine is taken.
    void OsRoam(std::vector<WDI_CONNECT_BSS_ENTRY> entries = {})
    {
        qzl_test::ConnectRecord p("qzl", port_->Mlme.AuthAlgorithm, port_->Mlme.UnicastCipher);
        p.Roam(1, 1).NoMulticast().Entries(std::move(entries));
        (void)qzl_test::OsRoamTask(A(), p);
        Pump();
        (void)TakeConfirms();
        ASSERT_EQ(port_->ConnectConfig.RoamRequest, 1);
    }

    // The beacon of the access point `bssid` ("qzl" on `channel`): capability 0x0431, the eight rates
    // of 11b and 11g, the channel element, then `elements`.
    static Bytes Beacon(const Bytes& elements, UCHAR channel, const UCHAR* bssid = kAp)
    {
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], bssid, 6);
        std::memcpy(&f[16], bssid, 6);
        return Cat({f, Bytes(8, 0), Le16(100), Le16(0x0431), Bytes{0, 3, 'q', 'z', 'l'},
                    Bytes{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, Bytes{3, 1, channel}, elements});
    }

    // The access point `bssid` as its heard beacon leaves it in the connect attempt's candidate list (on
    // `channel` of `band`, `elements` stored: an RSN element gives the entry its ciphers), then the
    // connect machine's step that takes the candidate: it chooses the group and pairwise ciphers, the
    // RSN capabilities and the protection in use, and posts the sync machine's join request.
    void Choose(const Bytes& elements = {}, UCHAR channel = 6, LONG band = BAND_24G, const UCHAR* bssid = kAp)
    {
        BSS_TABLE& candidates = A()->Mlme.ConnectCandidates;
        BssTableInit(&candidates);
        const Bytes frame = Beacon(elements, channel, bssid);
        const UCHAR rates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        BSS_ENTRY_INPUT in{};
        in.Bssid = bssid;
        in.Ssid = reinterpret_cast<const UCHAR*>("qzl");
        in.SsidLen = 3;
        in.BssType = BSS_INFRA;
        in.BeaconPeriod = 100;
        in.CapabilityInfo = 0x0431;
        in.SupportedRates = rates;
        in.SupportedRatesLen = 8;
        in.Channel = channel;
        in.Band = band;
        in.Rssi = -50;
        in.RssiUpdate = 1;
        in.SecondaryChannelOffset = 0xFF;
        in.VarIes = elements.data();
        in.VarIeLen = static_cast<USHORT>(elements.size());
        in.IsBeacon = 1;
        in.Frame = frame.data();
        in.FrameLen = static_cast<ULONG>(frame.size());
        ASSERT_EQ(BssTableSetEntry(A(), port_, &candidates, &in), 0);
        MlmeCntlIterateOnBssTab(port_);
        ASSERT_EQ(port_->Mlme.CntlMachine.CurrState, static_cast<ULONG>(CNTL_WAIT_JOIN));
    }

    // The join of the chosen candidate as the sync machine runs it: the join request the candidate step
    // posted (the join target and the MLME BSSID), the channel grant's set-up (the radio and the port on
    // the target's channel; the target does not answer its probe requests), then the target's beacon
    // with `elements` taken at join: its rates, HT, VHT and vendor elements become the join target's.
    void Join(const Bytes& elements = {}, UCHAR channel = 6, LONG band = BAND_24G, const UCHAR* bssid = kAp)
    {
        ASSERT_NO_FATAL_FAILURE(Choose(elements, channel, band, bssid));
        PMLME_QUEUE_ELEM elem = nullptr;
        bool joined = false;
        while (MlmeDequeue(&A()->Mlme.Queue, &elem)) {
            if (elem->Machine == MLME_SYNC_STATE_MACHINE && elem->MsgType == MT2_SYNC_JOIN_REQ) {
                MlmeSyncJoinReqAction(A(), elem);
                joined = true;
            }
            MlmeQueueReleaseElem(&A()->Mlme.Queue, elem);
        }
        ASSERT_TRUE(joined);
        // The set-up probes and waits for an answer for up to 100 ms: the clock runs by itself meanwhile.
        kshim::host::ClockSetAuto();
        (void)MlmeCntlProcPendConnectHdlr(A(), port_, nullptr);
        kshim::host::ClockSetManual();
        ASSERT_EQ(port_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_JOIN));
        const Bytes frame = Beacon(elements, channel, bssid);
        auto beacon = qzl_test::PeerBeacon(frame, channel, port_->PortNumber, -40, -44);
        EXPECT_EQ(beacon->Band, static_cast<UCHAR>(band));
        MlmeSyncPeerBeaconAtJoinAction(A(), beacon.get());
        // The join's confirm to the connect machine, and the sync machine's time-out of the unanswered
        // probes, are taken (the time-out is the sync machine's; the confirm is collected).
        Pump();
        ASSERT_NE(A()->Mlme.JoinTargetInfo.SupportedRatesLen, 0) << "the target's beacon was not taken";
    }

    // Runs one message through the machine's table as the MLME handler would.
    void Run(ULONG machine, ULONG msg, const Bytes& body = {})
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();  // the test's input: the message the machine takes
        elem->Machine = machine;
        elem->MsgType = msg;
        elem->PortIndex = port_->PortNumber;
        elem->MsgLen = static_cast<ULONG>(body.size());
        std::memcpy(elem->Msg, body.data(), body.size());
        Dispatch(elem.get());
        Pump();
    }

    void Dispatch(PMLME_QUEUE_ELEM elem)
    {
        MLME_PORT_BLOCK& m = port_->Mlme;
        PSTATE_MACHINE machine = nullptr;
        switch (elem->Machine) {
        case MLME_ASSOC_STATE_MACHINE:
            machine = &m.AssocMachine;
            break;
        case MLME_AUTH_STATE_MACHINE:
            machine = &m.AuthMachine;
            break;
        case MLME_AUTH_RSP_STATE_MACHINE:
            machine = &m.AuthRspMachine;
            break;
        case MLME_PMF_STATE_MACHINE:
            machine = &m.PmfMachine;
            break;
        case MLME_SAE_STATE_MACHINE:
            machine = &m.SaeMachine;
            break;
        case MLME_CNTL_STATE_MACHINE: {
            USHORT status = 0xFFFF;
            if (elem->MsgLen >= 2) {
                std::memcpy(&status, elem->Msg, 2);
            }
            confirms_.push_back({elem->MsgType, status});
            return;
        }
        default:
            others_.push_back(elem->Machine);
            return;
        }
        ASSERT_LT(elem->MsgType, machine->NrMsg);
        machine->TransFunc[machine->CurrState * machine->NrMsg + elem->MsgType](A(), elem);
    }

    // Takes every queued message (confirms are collected).
    void Pump()
    {
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&A()->Mlme.Queue, &elem)) {
            Dispatch(elem);
            MlmeQueueReleaseElem(&A()->Mlme.Queue, elem);
        }
    }

    // Moves the manual clock; the timer callbacks that come due run and their messages are taken.
    void AdvanceMs(int64_t ms)
    {
        kshim::host::ClockAdvanceMs(ms);
        EXPECT_TRUE(qzl_test::Settle());
        Pump();
    }

    // The association machine's request to kAp (capability 0x0431, listen interval 10, a 250 ms wait):
    // its action takes what the join found (the BSS transition byte toward an MBO access point) and
    // sends the request.
    void AssociationRequest(ULONG msg = MT2_MLME_ASSOC_REQ)
    {
        Run(MLME_ASSOC_STATE_MACHINE, msg, Cat({Bytes(kAp, kAp + 6), Le16(0x0431), Le16(10), Le16(250), Le16(0)}));
    }

    // The station linked to the access point `bssid` as the connect machine links it: the join, the
    // association machine's request and the access point's acceptance (rates 1, 2, 5.5 and 11 Mb/s),
    // then the link-up step. The confirms on the way are taken.
    void Link(const UCHAR* bssid = kAp)
    {
        ASSERT_NO_FATAL_FAILURE(Join({}, 6, BAND_24G, bssid));
        Run(MLME_ASSOC_STATE_MACHINE, MT2_MLME_ASSOC_REQ,
            Cat({Bytes(bssid, bssid + 6), Le16(0x0431), Le16(10), Le16(250), Le16(0)}));
        Run(MLME_ASSOC_STATE_MACHINE, MT2_PEER_ASSOC_RSP,
            Frame(1, Cat({Le16(0x0431), Le16(0), Le16(0xC001), Bytes{1, 4, 0x82, 0x84, 0x8B, 0x96}}), bssid));
        MlmeCntLinkUp(port_, 1);
        (void)TakeConfirms();
        ASSERT_NE(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        ASSERT_EQ(std::memcmp(port_->Bssid, bssid, 6), 0);
    }

    // A first association in a mobility domain: the join of kAp, whose beacon carries the Mobility
    // Domain element `mde`; the OS's association parameters for it (`mde` for the initial association,
    // and for a roam `mde`, the FT element `fte` and the PMK-R0 name); then the pairwise key, which
    // enables fast transition ("FastTransition" is on by default).
    void FtAssociation(const Bytes& mde, const Bytes& fte, const UCHAR (&pmkR0Name)[16], const Bytes& more = {})
    {
        ASSERT_NO_FATAL_FAILURE(Join(Cat({mde, more})));
        (void)TakeConfirms();
        auto array = [](const Bytes& b) {
            return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
        };
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, kAp, 6);
        entry.Presence = WDI_CONNECT_BSS_PRESENT_FT_INITIAL | WDI_CONNECT_BSS_PRESENT_FT_REASSOC;
        entry.FtInitial.Presence = WDI_FT_PRESENT_MDE;
        entry.FtInitial.Mde = array(mde);
        entry.FtReassoc.Presence = WDI_FT_PRESENT_MDE | WDI_FT_PRESENT_FTE | WDI_FT_PRESENT_PMKR0_NAME;
        entry.FtReassoc.Mde = array(mde);
        entry.FtReassoc.Fte = array(fte);
        std::memcpy(entry.FtReassoc.PmkR0Name, pmkR0Name, 16);
        ASSERT_NO_FATAL_FAILURE(connect_test::OsSetsAssociationParameters(A(), &entry, 1));
        const UCHAR key[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        ASSERT_EQ(MlmeInfoAddKey(A(), port_, kAp, 0, DOT11_CIPHER_ALGO_WEP104, sizeof(key), key, 0, 1), STATUS_SUCCESS);
        ASSERT_EQ(port_->Mlme.Conn.FtEnabled, 1);
        ASSERT_EQ(port_->Mlme.Cntl.FtEnabled, 1);
        Pump();
        (void)TakeConfirms();
    }

    // A fast-transition roam's authentication up to the OS's parameters: the FT authentication's request
    // to kAp and the access point's answer (`mde`, `fte`), then the OS's FT parameters property (its RSN,
    // mobility domain and FT elements, status `status`), which confirms the authentication.
    void FtAuthentication(const Bytes& mde, const Bytes& fte, const Bytes& osRsn, const Bytes& osFte, ULONG status = 0)
    {
        Run(MLME_AUTH_STATE_MACHINE, MT2_MLME_AUTH_REQ, Cat({Bytes(kAp, kAp + 6), Le16(2), Le16(200), Le16(0)}));
        Run(MLME_AUTH_STATE_MACHINE, MT2_PEER_AUTH_EVEN, Frame(11, Cat({Le16(2), Le16(2), Le16(0), mde, fte})));
        ASSERT_EQ(port_->Mlme.AuthMachine.CurrState, 1u) << "the answer waits for the OS";
        auto array = [](const Bytes& b) {
            return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
        };
        WDI_FAST_BSS_TRANSITION_PARAMETERS p{7, status, array(osRsn), array(mde), array(osFte)};
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        ASSERT_EQ(WdiTlvGenerateSetFastBssTransitionParameters(&p, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_FAST_BSS_TRANSITION_PARAMETERS parsed{};
        ASSERT_EQ(WdiTlvParseSetFastBssTransitionParameters(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        kshim::host::WdiRequest request = kshim::host::NewWdiRequest(127, kshim::host::WdiMessage(0, 1), 0);
        EXPECT_EQ(WdiPropertySetFastBssTransitionParameters(A(), kshim::host::WdiRequestHandle(request), &parsed),
                  STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(request), STATUS_SUCCESS, 0);
        WdiTlvCleanupSetFastBssTransitionParameters(&parsed);
        Pump();
        (void)TakeConfirms();
    }

    // The loss of the link as the control thread takes it (its link-loss command): the lost access
    // point becomes the port's last BSSID.
    void LoseLink()
    {
        ULONG index = port_->PortNumber;
        (void)NdisCommonHifControlThreadHandler(port_, INTERNAL_CMD_LINK_LOSS, reinterpret_cast<PUCHAR>(&index),
                                                sizeof(index));
        Pump();
        (void)TakeConfirms();
    }

    std::vector<Confirm> TakeConfirms() { return std::exchange(confirms_, {}); }

    // The message ids of the system event log, in write order.
    static std::vector<uint32_t> LogIds()
    {
        std::vector<uint32_t> ids;
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            ids.push_back(e.errorCode);
        }
        return ids;
    }

    MP_PORT* port_ = nullptr;
    std::vector<Confirm> confirms_;
    std::vector<ULONG> others_;
};

}  // namespace assoctest
