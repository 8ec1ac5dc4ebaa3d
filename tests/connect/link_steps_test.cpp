// Link up and link down of a station as the firmware sees them: the WMM power-save test parameters,
// the 20 MHz rule of the HT configuration, the dual-band switch-off of the chips that program it, and
// the performance report and WLAN-index records of the command layer (second- and third-generation
// chips).
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/p2p/p2pms.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzevent_capability.h"
#include "Common/qzcmd_services.h"
#include "Common/rlm.h"
#include "connect/join_fixture.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "mlme/mlme_fixture.h"
#include "support/eventually.h"
#include "support/os_requests.h"

namespace jointest {
namespace {

class LinkSteps : public JoinMachineTest {
protected:
    // Port 0 in 11n mode joined to an HT access point on `channel` (secondary channel above, 40 MHz
    // capable); nothing linked yet.
    void Joined(USHORT deviceId, UCHAR channel)
    {
        SetUpJoin(deviceId);
        NdisCommonInitPortUserCfg(port0_, TRUE);  // the defaults every port receives
        NdisCommonInitUpdatePortDefaultSetting(port0_);  // and the configuration's working values
        ASSERT_EQ(port0_->Cfg.BaCapability, 0x0B834040u);  // "BACapability" default
        const ULONG band = channel <= 14 ? 1 : 2;
        MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11BGN_MIXED, TRUE);
        ASSERT_EQ(port0_->WirelessMode, PHY_11BGN_MIXED);
        // The OS's connect task for the open network, and the connect machine's step for the request it
        // posted: the MLME SSID, the SSID the link takes. The connect scan the step asks for (nothing
        // heard yet) is not run.
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), 1, 0, 0, kSsid), STATUS_SUCCESS);
        // The messages the task posted, as the MLME queue holds them; what their steps post is dropped.
        std::vector<PMLME_QUEUE_ELEM> posted;
        PMLME_QUEUE_ELEM queued = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &queued)) {
            posted.push_back(queued);
        }
        for (PMLME_QUEUE_ELEM elem : posted) {
            if (elem->Machine == MLME_CNTL_STATE_MACHINE) {
                MlmeCntlMachinePerformAction(adapter_.get(), &port0_->Mlme.CntlMachine, elem);
            }
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        (void)Drain();
        // The sync machine's join request for the attempt's candidate (the join target: BSSID, SSID,
        // channel, band; the MLME BSSID), then the set-up of its channel grant (the port on the target's
        // channel; the target does not answer the probe requests).
        ASSERT_NO_FATAL_FAILURE(Candidate(channel));
        JoinRequest(0);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kBssid.data(), 6), 0);
        ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Channel, channel);
        ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Band, band);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, channel);
        ASSERT_EQ(port0_->Channel.Band, band);
        ASSERT_EQ(adapter_->Mlme.Cntl.MlmeSsidLen, 8) << "the OS's connect named the SSID";
        Deliver(kBssid, channel);
        ASSERT_EQ(Drain().size(), 1u) << "the join is confirmed";
    }

    // The OS connects again to the access point on channel 36: its connect task and the connect machine's
    // announcement of the attempt (a completed connection leaves a later grant nothing to do until a new
    // attempt starts), the join request and its grant's set-up, then the access point's beacon at join
    // with `more`, which confirms the join.
    void ConnectAgain(const Bytes& more)
    {
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), 1, 0, 0, kSsid), STATUS_SUCCESS);
        (void)Drain();
        PlatformIndicateConnectionStart(adapter_.get(), port0_, 1, nullptr, nullptr, 0, 71);
        ASSERT_NO_FATAL_FAILURE(Candidate(36));
        JoinRequest(0);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_JOIN));
        Deliver(kBssid, 36, kSsid, true, more);
        ASSERT_EQ(Drain().size(), 1u) << "the join is confirmed";
    }

    void LinkUp()
    {
        ClearSent();
        MlmeCntLinkUp(port0_, 1);
        EXPECT_TRUE(qzl_test::Settle());
    }

    // The WMM power-save test parameters the firmware received (legacy command 0x1E).
    std::vector<Bytes> WmmPsTests() { return LegacyPayloads(0x1E); }
};

// A BSS transition management request of the linked access point with a candidate list: the candidate's
// channel is kept for the roam scan. With the termination bit (3) a BSS Termination Duration subelement
// {4, 10, ...} comes first and is stepped over; without the bit nothing is stepped over.
TEST_F(LinkSteps, ABssTransitionRequestKeepsItsCandidatesChannelForTheRoamScan)
{
    Joined(kSecondGen, 36);
    LinkUp();
    // Neighbor report of a candidate: BSSID, BSSID information, operating class 115, channel 40, PHY type.
    const Bytes candidate = {52, 13, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x8F, 0, 0, 0, 115, 40, 9};
    const Bytes termination = {4, 10, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0};
    // With disassociation imminent (mode bit 2) a candidate's channel counts only while the
    // disassociation timer is at least 10.
    const struct {
        UCHAR mode;
        bool withTermination;
        UCHAR disassocTimer;
        UCHAR channel;  // the first candidate channel kept
    } rows[] = {{0x01, false, 0, 40}, {0x09, true, 0, 40}, {0x05, false, 9, 0}, {0x05, false, 10, 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << " timer " << int(row.disassocTimer));
        Bytes f(24, 0);
        f[0] = 0xD0;
        std::memcpy(&f[4], port0_->MacAddress, 6);
        std::memcpy(&f[10], kBssid.data(), 6);
        std::memcpy(&f[16], kBssid.data(), 6);
        // WNM, BSS transition management request, token, request mode, disassociation timer, validity.
        const Bytes fixed = {10, 7, 1, row.mode, row.disassocTimer, 0, 100};
        f.insert(f.end(), fixed.begin(), fixed.end());
        if (row.withTermination) {
            f.insert(f.end(), termination.begin(), termination.end());
        }
        f.insert(f.end(), candidate.begin(), candidate.end());
        // The receive path's hand-off queues the frame for the action machine, whose idle state gives it
        // to the WNM handler.
        (void)Drain();
        ASSERT_TRUE(MlmeEnqueueForRecv(adapter_.get(), port0_, 0xFF, 0, 0, 0, static_cast<ULONG>(f.size()), f.data()));
        PMLME_QUEUE_ELEM elem = nullptr;
        ASSERT_TRUE(MlmeDequeue(&adapter_->Mlme.Queue, &elem));
        ASSERT_EQ(elem->Machine, static_cast<ULONG>(MLME_ACTION_STATE_MACHINE));
        EXPECT_TRUE(PeerWNMAction(adapter_.get(), elem));
        MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        EXPECT_EQ(adapter_->Action.BtmChannels[0], row.channel);
        EXPECT_EQ(adapter_->Action.BtmChannels[1], 0);
    }
}

// Each kept candidate channel's band code, for the roam scan: 2 for a channel of the 2.4/5 GHz list above
// 14, 1 otherwise; operating class 131 alone does not make a channel a 6 GHz one (3 needs the channel in
// the adapter's 6 GHz list, which this link's list does not have).
TEST_F(LinkSteps, ABssTransitionRequestsCandidateChannelsCarryTheirBands)
{
    Joined(kThirdGen, 36);
    LinkUp();
    ASSERT_FALSE(ChannelIsInChannelList(adapter_.get(), 37, 0));
    const struct {
        UCHAR opClass;
        UCHAR channel;
        UCHAR band;
    } bands[] = {{115, 40, 2}, {81, 6, 1}, {131, 37, 1}, {125, 149, 2}};
    Bytes f(24, 0);
    f[0] = 0xD0;
    std::memcpy(&f[4], port0_->MacAddress, 6);
    std::memcpy(&f[10], kBssid.data(), 6);
    std::memcpy(&f[16], kBssid.data(), 6);
    const Bytes fixed = {10, 7, 2, 0x01, 0, 0, 100};
    f.insert(f.end(), fixed.begin(), fixed.end());
    for (const auto& b : bands) {
        const Bytes report = {52, 13, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x8F, 0, 0, 0, b.opClass, b.channel, 9};
        f.insert(f.end(), report.begin(), report.end());
    }
    (void)Drain();
    ASSERT_TRUE(MlmeEnqueueForRecv(adapter_.get(), port0_, 0xFF, 0, 0, 0, static_cast<ULONG>(f.size()), f.data()));
    PMLME_QUEUE_ELEM elem = nullptr;
    ASSERT_TRUE(MlmeDequeue(&adapter_->Mlme.Queue, &elem));
    EXPECT_TRUE(PeerWNMAction(adapter_.get(), elem));
    MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "candidate " << i);
        EXPECT_EQ(adapter_->Action.BtmChannels[i], bands[i].channel);
        EXPECT_EQ(adapter_->Action.BtmBands[i], bands[i].band);
    }
}

TEST_F(LinkSteps, TheWmmPowerSaveTestGoesToTheFirmwareOnlyWhenEveryConditionHolds)
{
    const struct {
        const char* name;
        UCHAR wmm;         // the port's WMM switch
        UCHAR apUapsd;     // the access point offers U-APSD
        ULONG wmmInUse;    // port flag bit 8: the access point's EDCA parameters are valid
        ULONG sigma;       // "SigmaEn"
        UCHAR uapsd;       // "UAPSDSupport"
        bool sent;
    } rows[] = {
        {"Sigma test bit 1", 1, 1, 0x100, 0x2, 0, true},
        {"U-APSD support", 1, 1, 0x100, 0, 1, true},
        {"no WMM switch", 0, 1, 0x100, 0x2, 1, false},
        {"access point without U-APSD", 1, 0, 0x100, 0x2, 1, false},
        {"WMM not in use", 1, 1, 0, 0x2, 1, false},
        {"only Sigma bit 0", 1, 1, 0x100, 0x1, 0, false},
    };
    // The third generation's translation takes a 4-byte form of this command (its first byte the BSS
    // index), which the 5-byte command does not match: only the legacy form is checked here.
    Joined(kSecondGen, 36);
    ASSERT_FALSE(HasFatalFailure());
    // The port's U-APSD access categories through the control tool's U-APSD record (bits 1-4, U-APSD
    // itself not asked for): best effort and voice, map 0x09.
    ASSERT_EQ(port0_->UapsdEnable, 0);
    UCHAR uapsd = 0x02 | 0x10;
    ULONG written = 0, needed = 0;
    ASSERT_EQ(FuncSetUapsd(adapter_.get(), nullptr, &uapsd, 1, &written, &needed), STATUS_SUCCESS);
    const UCHAR ac[4] = {1, 0, 0, 1};
    ASSERT_EQ(std::memcmp(port0_->UapsdAc, ac, sizeof(ac)), 0);
    ASSERT_EQ(port0_->UapsdEnable, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The installation's values, the port's WMM switch ("WMMCapable") among them: the driver's read
        // also sets the port's defaults.
        ASSERT_NO_FATAL_FAILURE(
            ReadRegistry({{"SigmaEn", row.sigma}, {"UAPSDSupport", row.uapsd}, {"WMMCapable", row.wmm}}));
        ASSERT_EQ(port0_->Cfg.WmmCapable, row.wmm);
        // The access point joined again; its beacon carries a WMM parameter element (QoS information
        // bit 7: U-APSD) when WMM is in use, which the join's beacon step records as its EDCA record.
        Bytes wmm;
        if (row.wmmInUse != 0) {
            wmm = Ie(221, {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, static_cast<UCHAR>(row.apUapsd != 0 ? 0x80 : 0x00), 0,
                           0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4, 0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F,
                           0x00});
        }
        ASSERT_NO_FATAL_FAILURE(ConnectAgain(wmm));
        const EDCA_PARM& edca = adapter_->Mlme.JoinTargetInfo.EdcaParameters;
        ASSERT_EQ(edca.Valid, row.wmmInUse != 0 ? 1 : 0);
        ASSERT_EQ(edca.UapsdCapable, row.wmmInUse != 0 ? row.apUapsd : 0);
        LinkUp();
        EXPECT_EQ(port0_->ConnectionFlags & 0x100u, row.wmmInUse) << "the link's WMM-in-use bit";
        const std::vector<Bytes> sent = WmmPsTests();
        if (row.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], (Bytes{0x09, 0, 1, 0, 0}));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
    }
}

// The access point's entry takes its legacy PHY flags from the rates the association response
// carries (bits 0-3 of the rate bitmap CCK, bits 6-13 OFDM); the PHY mode, the first transmit rate,
// the non-HT kind and the legacy rate bitmap follow, and link up gives them to the firmware in the
// station record and the BSS information.
TEST_F(LinkSteps, TheAnsweredRatesChooseTheLegacyFlagsAndThePhyMode)
{
    const Bytes b = {0x82, 0x84, 0x8B, 0x96};
    const Bytes g = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    const Bytes bg = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    const struct {
        const char* name;
        UCHAR channel;
        const Bytes& rates;
        bool ht;
        UCHAR flags;
        UCHAR mode;
        USHORT firstRate;
        UCHAR nonHtKind;
        USHORT legacyBitmap;
    } rows[] = {
        {"11b only", 6, b, false, 0x01, 1, 0x00, 0, 0x000F},
        {"11g only", 6, g, false, 0x02, 5, 0x4B, 1, 0x3FC0},
        {"11b and 11g", 6, bg, false, 0x03, 0, 0x00, 1, 0x03CF},
        {"OFDM-only HT on 2.4 GHz", 6, g, true, 0x12, 8, 0x4B, 1, 0x3FC0},
        {"11b, 11g and HT", 6, bg, true, 0x13, 9, 0x00, 1, 0x03CF},
        {"OFDM and HT on 5 GHz", 36, g, true, 0x18, 8, 0x4B, 3, 0x3FC0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUpJoin(kSecondGen);
        const ULONG band = row.channel <= 14 ? 1 : 2;
        MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11BGN_MIXED, TRUE);
        ASSERT_EQ(port0_->WirelessMode, PHY_11BGN_MIXED);
        // The join request for the attempt's candidate on the row's channel and its grant's set-up (see
        // Joined).
        ASSERT_NO_FATAL_FAILURE(Candidate(row.channel));
        JoinRequest(0);
        ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Channel, row.channel);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, row.channel);
        ASSERT_EQ(port0_->Channel.Band, band);
        Deliver(kBssid, row.channel, kSsid, row.ht, {}, row.rates);
        ASSERT_EQ(Drain().size(), 1u) << "the join is confirmed";

        Bytes response(24, 0);
        response[0] = 0x10;
        std::memcpy(&response[10], kBssid.data(), 6);
        std::memcpy(&response[16], kBssid.data(), 6);
        for (const Bytes& part : {Bytes{0x31, 0x04, 0, 0, 0x01, 0xC0}, Ie(1, row.rates),
                                  row.ht ? Ie(45, HtCap()) : Bytes{}, row.ht ? Ie(61, HtOp(row.channel)) : Bytes{}}) {
            response.insert(response.end(), part.begin(), part.end());
        }
        ASSOC_RSP_FIELDS fields;
        ASSERT_TRUE(PeerAssocRspSanity(adapter_.get(), port0_, response.data(), static_cast<ULONG>(response.size()), &fields));
        MlmeAssocPostProc(adapter_.get(), port0_, &fields);
        EXPECT_EQ(port0_->WirelessMode, row.mode);

        LinkUp();
        auto station = Records().Station(peer_->WlanIdx);
        ASSERT_TRUE(station.has_value()) << "the firmware has the access point's station record";
        ASSERT_GE(station->legacy.size(), 16u);
        EXPECT_EQ(station->legacy[13], row.flags);
        EXPECT_EQ(station->legacy[14] | (station->legacy[15] << 8), row.legacyBitmap);
        auto bss = Records().Bss(0);
        ASSERT_TRUE(bss.has_value() && bss->info.size() >= 56u) << "the firmware has the BSS information";
        EXPECT_EQ(bss->info[50] | (bss->info[51] << 8), row.firstRate);
        EXPECT_EQ(bss->info[52], row.nonHtKind);
        EXPECT_EQ(bss->info[55], row.flags);
        TearDown();
        SetUp();
    }
}

// A certification set-up ("SigmaEn" bit 0, "Config_6G" bits 0 and 7) on a 6 GHz HE link whose access
// point is an SU and MU beamformer (bits 7 of byte 9 and 1 of byte 10 of its HE capability record) and
// shows the 8C:FD:F0 vendor element gets the firmware's interoperability setting: two commands 0xC0 of
// class 0xED with u32 0x83086040 and 0x830860F8, each followed by u32 0. The 3501 chips, another band
// and each missing condition send nothing. (The legacy form is read back: second-generation chips.)
TEST_F(LinkSteps, ASixGigahertzCertificationLinkGetsTheInteroperabilitySetting)
{
    const struct {
        const char* name;
        USHORT device;
        UCHAR channel;
        ULONG band;
        ULONG sigma;
        ULONG config6g;
        bool beamformer;
        bool marker;
        bool sent;
        bool markedLinkBefore = false;  // a link to an access point with the vendor element went down first
    } rows[] = {
        {"every condition", kSecondGen, 37, 3, 1, 0x81, true, true, true},
        {"a 3501 chip", 0x3501, 37, 3, 1, 0x81, true, true, false},
        {"5 GHz", kSecondGen, 36, 2, 1, 0x81, true, true, false},
        {"no Sigma bit 0", kSecondGen, 37, 3, 2, 0x81, true, true, false},
        {"no Config_6G bit 7", kSecondGen, 37, 3, 1, 0x01, true, true, false},
        {"no beamformer bits", kSecondGen, 37, 3, 1, 0x81, false, true, false},
        {"no vendor element", kSecondGen, 37, 3, 1, 0x81, true, false, false},
        {"no vendor element after a link down from one that had it", kSecondGen, 37, 3, 1, 0x81, true, false, false,
         true},
        {"every condition after a link down from one that had it", kSecondGen, 37, 3, 1, 0x81, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUpJoin(row.device);
        // "Config_11AX" at its default: own beamformee support.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SigmaEn", row.sigma}, {"Config_6G", row.config6g}}));
        // A 6 GHz chip: the 6 GHz element of its capability report.
        const UCHAR sixGhz[4] = {1, 0, 0, 0};
        nicCfgChipCap6GCap(adapter_.get(), sixGhz);
        ASSERT_EQ(adapter_->Chip6GhzCapable, 1);
        ASSERT_EQ(adapter_->Cap.SixGCapable, 1);
        // The association response on the row's channel and what the firmware received of the
        // interoperability setting.
        auto respond = [&](bool marker) {
            // The configured mode taken at start ("CurrPhyMode" 0: HE on these chips) with its HT, VHT and
            // HE controls, then the PHY-mode setting of mode 13.
            NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
            NdisCommonInitUpdatePortDefaultSetting(port0_);
            EXPECT_EQ(port0_->WirelessMode, PHY_11He);
            EXPECT_EQ(VhtInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
            EXPECT_EQ(HeInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
            EXPECT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
            EXPECT_EQ(port0_->WirelessMode, PHY_11He);
            // The port on the row's channel: the join request for the access point there and the set-up
            // of its channel grant.
            Candidate(row.channel, 0, kBssid, kCapability, row.band);
            JoinRequest(0);
            (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
            EXPECT_EQ(port0_->Channel.PrimaryChannel, row.channel);
            EXPECT_EQ(port0_->Channel.Band, row.band);
            RunCallbacks();
            (void)Drain();
            Bytes heCap = {35, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF};
            if (row.beamformer) {
                heCap[1 + 6 + 3] |= 0x80;  // PHY bit 31: SU beamformer
                heCap[1 + 6 + 4] |= 0x02;  // PHY bit 33: MU beamformer
            }
            Bytes response(24, 0);
            response[0] = 0x10;
            std::memcpy(&response[10], kBssid.data(), 6);
            std::memcpy(&response[16], kBssid.data(), 6);
            for (const Bytes& part : {Bytes{0x31, 0x04, 0, 0, 0x01, 0xC0}, Ie(1, {0x8C, 0x12, 0x98, 0x24}), Ie(255, heCap),
                                      Ie(255, {36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF}),
                                      marker ? Ie(221, {0x8C, 0xFD, 0xF0, 0x01, 0x00}) : Bytes{}}) {
                response.insert(response.end(), part.begin(), part.end());
            }
            ClearSent();
            ASSOC_RSP_FIELDS fields;
            if (!PeerAssocRspSanity(adapter_.get(), port0_, response.data(), static_cast<ULONG>(response.size()), &fields)) {
                ADD_FAILURE() << "the response was refused";
                return std::vector<Bytes>{};
            }
            MlmeAssocPostProc(adapter_.get(), port0_, &fields);
            EXPECT_TRUE(qzl_test::Settle());
            std::vector<Bytes> interop;
            for (const auto& c : Legacy()) {
                if (c.cmdId == 0xC0) {
                    interop.push_back(c.payload);
                }
            }
            return interop;
        };
        if (row.markedLinkBefore) {
            EXPECT_EQ(respond(true).size(), 2u);
            LinkUp();
            // That link lasts past its own register write (its 20th second).
            for (int second = 0; second < 25; ++second) {
                MlmePeriodicExec1s(adapter_.get());
            }
            ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
            EXPECT_TRUE(qzl_test::Settle());
            // The OS connects again: its connect task, and the connect machine's announcement of the
            // attempt (the link's completed connection leaves the next join's grant nothing to do until
            // a new attempt starts).
            ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), 1, 0, 0, kSsid), STATUS_SUCCESS);
            (void)Drain();
            PlatformIndicateConnectionStart(adapter_.get(), port0_, 1, nullptr, nullptr, 0, 71);
        }
        const std::vector<Bytes> interop = respond(row.marker);
        if (row.sent) {
            EXPECT_EQ(interop, (std::vector<Bytes>{{0x40, 0x60, 0x08, 0x83, 0, 0, 0, 0}, {0xF8, 0x60, 0x08, 0x83, 0, 0, 0, 0}}));
        } else {
            EXPECT_TRUE(interop.empty());
        }
        // The register reads latched 0x11 and 0x23; on the link's 20th second the two registers take
        // them with bit 8 set and bit 0 cleared (a set command 0xC0 of class 0xED each), and never again.
        LinkUp();
        for (const auto& [address, value] : {std::pair<ULONG, ULONG>{0x83086040, 0x11}, {0x830860F8, 0x23}}) {
            std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET + 8, 0);
            FW_EVENT_HEADER header = {};
            header.Length = static_cast<USHORT>(FW_EVENT_HEADER_LENGTH + 8);
            header.EventId = 0x05;
            std::memcpy(view.data() + FW_EVENT_VIEW_HEADER_OFFSET, &header, sizeof(header));
            std::memcpy(view.data() + FW_EVENT_VIEW_PAYLOAD_OFFSET, &address, 4);
            std::memcpy(view.data() + FW_EVENT_VIEW_PAYLOAD_OFFSET + 4, &value, 4);
            ProcessAccessReg(adapter_.get(), view.data());
        }
        ClearSent();
        auto registerWrites = [&] {
            EXPECT_TRUE(qzl_test::Settle());
            std::vector<Bytes> writes;
            for (const auto& c : Legacy()) {
                if (c.cmdId == 0xC0) {
                    EXPECT_EQ(c.setQuery, 1);
                    EXPECT_EQ(c.extCmdId, 0);
                    writes.push_back(c.payload);
                }
            }
            return writes;
        };
        for (int second = 1; second < 20; ++second) {
            MlmePeriodicExec1s(adapter_.get());
        }
        EXPECT_TRUE(registerWrites().empty()) << "nothing before the 20th second";
        MlmePeriodicExec1s(adapter_.get());
        if (row.sent) {
            EXPECT_EQ(registerWrites(),
                      (std::vector<Bytes>{{0x40, 0x60, 0x08, 0x83, 0x11, 0x01, 0, 0}, {0xF8, 0x60, 0x08, 0x83, 0x22, 0, 0, 0}}));
        } else {
            EXPECT_TRUE(registerWrites().empty());
        }
        ClearSent();
        for (int second = 0; second < 30; ++second) {
            MlmePeriodicExec1s(adapter_.get());
        }
        EXPECT_TRUE(registerWrites().empty()) << "the registers are written once a link";
        TearDown();
        SetUp();
    }
}

// No step of the driver sets the adapter's HT configuration word: it stays 0, and 40 MHz is kept on
// both bands.
// The beacons of the linked access point: a change of the HT Operation's secondary channel offset
// (octet 1 bits 0-1, above to below) sends the firmware the radio-link parameters again (legacy command
// 0x19) on 5 GHz; on 6 GHz, where the join's HE check gave the access point's entry its 6 GHz
// operation, the HT Operation is not followed and nothing is sent.
TEST_F(LinkSteps, ASixGigahertzLinkDoesNotFollowTheBeaconsHtOperation)
{
    const struct {
        const char* name;
        UCHAR channel;
        ULONG band;
        size_t updates;
    } rows[] = {{"5 GHz", 36, BAND_5G, 1}, {"6 GHz", 37, BAND_6G, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes he;
        if (row.band == BAND_5G) {
            ASSERT_NO_FATAL_FAILURE(Joined(kSecondGen, row.channel));
        } else {
            SetUpJoin(kSecondGen);
            // A 6 GHz chip ("Config_6G" bit 0 at its default) in the configured HE mode with its HT, VHT
            // and HE controls, joining the access point whose beacon's HE Operation names channel 37.
            const UCHAR sixGhz[4] = {1, 0, 0, 0};
            nicCfgChipCap6GCap(adapter_.get(), sixGhz);
            NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
            NdisCommonInitUpdatePortDefaultSetting(port0_);
            ASSERT_EQ(VhtInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
            ASSERT_EQ(HeInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
            ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
            ASSERT_NO_FATAL_FAILURE(Candidate(row.channel, 0, kBssid, kCapability, row.band));
            JoinRequest(0);
            (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
            RunCallbacks();
            (void)Drain();
            he = conn_test::HeIes(row.channel);
            const auto frame = qzl_test::NetworkBeacon(kBssid.data(), kSsid, row.channel, BAND_6G, kCapability, he);
            auto elem = qzl_test::PeerBeacon(frame, row.channel, 0, -40, -44, BAND_6G);
            MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem.get());
            ASSERT_EQ(Drain().size(), 1u) << "the join is confirmed";
            ASSERT_EQ(peer_->Rlm.He6gPresent, 1) << "the join's HE check took the 6 GHz operation";
        }
        LinkUp();
        // The access point's beacon with its HT elements (secondary channel `offset`, any width).
        auto hear = [&](UCHAR offset) {
            Bytes op = HtOp(row.channel);
            op[1] = static_cast<UCHAR>(offset | 0x04);
            Bytes more = he;
            for (const Bytes& e : {Ie(45, HtCap()), Ie(61, op)}) {
                more.insert(more.end(), e.begin(), e.end());
            }
            const auto frame = qzl_test::NetworkBeacon(kBssid.data(), kSsid, row.channel, static_cast<LONG>(row.band),
                                                       kCapability, more);
            auto elem = qzl_test::PeerBeacon(frame, row.channel, 0, -40, -44, static_cast<LONG>(row.band));
            MlmeSyncPeerBeacon(adapter_.get(), elem.get());
            EXPECT_TRUE(qzl_test::Settle());
        };
        hear(1);
        ClearSent();
        hear(3);
        EXPECT_EQ(LegacyPayloads(0x19).size(), row.updates);
        TearDown();
        SetUp();
    }
}

TEST_F(LinkSteps, TheHtConfigurationKeepsFortyMegahertzOnBothBands)
{
    const struct {
        UCHAR channel;
        USHORT htConfig;
        UCHAR bandwidth;
        UCHAR centre;
    } rows[] = {
        {6, 0x0000, 1, 8},   // 40 MHz, secondary channel above
        {36, 0x0000, 1, 38},
    };
    for (USHORT id : {kSecondGen, kThirdGen}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << "device 0x" << id << " HT configuration 0x" << row.htConfig
                                              << std::dec << " channel " << int(row.channel));
            Joined(id, row.channel);
            ASSERT_FALSE(HasFatalFailure());
            LinkUp();
            EXPECT_EQ(port0_->Channel.Bandwidth, row.bandwidth);
            EXPECT_EQ(port0_->Channel.CentreChannel, row.centre);
            auto bss = Records().Bss(0);
            ASSERT_TRUE(bss.has_value()) << "the firmware is told of the BSS";
            EXPECT_EQ(bss->primaryChannel, row.channel);
            TearDown();
            SetUp();
        }
    }
}

// The dual-band setting commands (legacy 0x28, unified 0x28) with their enable byte.
TEST_F(LinkSteps, LinkDownSwitchesDualBandOffOnlyOnTheChipsThatProgramIt)
{
    const struct {
        USHORT device;
        size_t commands;
    } rows[] = {{0x3601, 1}, {kThirdGen, 0}, {kSecondGen, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "device 0x" << row.device);
        Joined(row.device, 36);
        ASSERT_FALSE(HasFatalFailure());
        if (row.device == 0x3601) {
            generation_ = sim::chip::Generation::Third;
        }
        LinkUp();
        // A group owner beside the station (5 GHz channel 36) runs its network on 2.4 GHz channel 6:
        // dual-band concurrency. 0x3601 switches it on with the setting command (the firmware takes
        // it); the others keep the station's multi-channel start's decision.
        MP_PORT* go = CreatePort(2, 16);
        ASSERT_NE(go, nullptr);
        go->Channel.PrimaryChannel = 6;  // as the group start leaves it (no group starts on this adapter)
        go->Channel.CentreChannel = 6;   // likewise
        go->Channel.Band = BAND_24G;     // likewise
        go->P2pGroupChannel = 6;         // likewise
        ASSERT_EQ(go->NetworkActivation[0], 1);
        ASSERT_EQ(adapter_->P2pBlock->GoPort, go);
        SetBitsOnce(adapter_->P2pBlock->P2pRoleFlags, P2P_ROLE_GO_UP);
        if (row.device == 0x3601) {
            ASSERT_TRUE(MultiBandEnableDbdcDecision(adapter_.get(), go, 1, BAND_24G));
        } else {
            MultiChannelSTAStartNewConnection(adapter_.get(), port0_);
        }
        EXPECT_TRUE(qzl_test::Settle());
        ASSERT_EQ(adapter_->Mlme.Cntl.DbdcActive, 1);
        ASSERT_EQ(adapter_->TwoChannelConcurrency, 1);
        ASSERT_EQ(adapter_->MccActive, 0) << "no time sharing";
        ClearSent();
        ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
        EXPECT_TRUE(qzl_test::Settle());
        size_t off = 0;
        for (const auto& c : Unified()) {
            if (c.cmdId == 0x28) {
                ++off;
                const sim::fw::UniTlv* tag = c.Find(0);
                ASSERT_NE(tag, nullptr);
                ASSERT_FALSE(tag->value.empty());
                EXPECT_EQ(tag->value[0], 0) << "switched off";
            }
        }
        for (const Bytes& p : LegacyPayloads(0x28)) {
            ++off;
            EXPECT_EQ(p[0], 0);
        }
        EXPECT_EQ(off, row.commands);
        EXPECT_EQ(adapter_->Mlme.Cntl.DbdcActive, 0);
        EXPECT_EQ(adapter_->TwoChannelConcurrency, 0);
        TearDown();
        SetUp();
    }
}

// The switch-on decision of dual-band concurrency on 0x3601 for a station starting in a band beside a
// running group owner, with the two dual-band switches of the configuration: what it answers and the
// dual-band setting command (unified 0x28, tag 0: enable at value byte 0, the flag of a 6 GHz station
// beside a 5 GHz role at value byte 1) the firmware receives. A 6 GHz station beside a 5 GHz group owner
// needs "ZivAAModeDbdcEnable"; "ZivDynamicDbdcEnable" 0 leaves the chip to time sharing.
TEST_F(LinkSteps, DualBandSwitchOnFollowsTheBandsAndTheConfiguredSwitches)
{
    const struct {
        const char* name;
        uint32_t aaMode;     // "ZivAAModeDbdcEnable" (default 0)
        uint32_t dynamic;    // "ZivDynamicDbdcEnable" (default 1)
        ULONG stationBand;   // the band the station starts in
        UCHAR goChannel;     // the group owner's channel (37: of the 6 GHz band)
        BOOLEAN result;
        std::vector<std::pair<int, int>> switchOn;  // (enable, 6 GHz flag) of each setting command
        bool client = false;  // a Wi-Fi Direct client on that channel instead of a group owner
    } rows[] = {
        {"5 GHz station, 2.4 GHz group owner", 0, 1, BAND_5G, 6, TRUE, {{1, 0}}},
        {"5 GHz station, 5 GHz group owner: one band", 0, 1, BAND_5G, 149, FALSE, {}},
        {"6 GHz station, 5 GHz group owner", 0, 1, BAND_6G, 149, FALSE, {}},
        {"6 GHz station, 5 GHz group owner, AA mode", 1, 1, BAND_6G, 149, TRUE, {{1, 1}}},
        {"5 GHz station, 2.4 GHz group owner, dynamic switch off", 0, 0, BAND_5G, 6, FALSE, {}},
        {"2.4 GHz station, 6 GHz group owner", 0, 1, BAND_24G, 37, FALSE, {}},
        {"5 GHz station, 2.4 GHz client", 0, 1, BAND_5G, 6, TRUE, {{1, 0}}, true},
        {"5 GHz station, 5 GHz client: one band", 0, 1, BAND_5G, 149, FALSE, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kshim::host::RegistrySetDword("@device", "ZivAAModeDbdcEnable", row.aaMode);
        kshim::host::RegistrySetDword("@device", "ZivDynamicDbdcEnable", row.dynamic);
        Joined(0x3601, 36);
        ASSERT_FALSE(HasFatalFailure());
        generation_ = sim::chip::Generation::Third;
        LinkUp();
        ASSERT_EQ(port0_->Cfg.P2pMcc.Quota.AaModeDbdcEnable, row.aaMode);
        ASSERT_EQ(port0_->Cfg.P2pMcc.Quota.DynamicDbdcEnable, row.dynamic);
        ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), port0_->BssIndex, 1), STATUS_SUCCESS);
        ASSERT_EQ(port0_->NetworkActivation[0], 1);
        MP_PORT* go = CreatePort(2, row.client ? 32 : 16);
        ASSERT_NE(go, nullptr);
        ASSERT_EQ(row.client ? adapter_->P2pBlock->ClientPort : adapter_->P2pBlock->GoPort, go);
        go->Channel.PrimaryChannel = row.goChannel;  // as the group start leaves it (no group starts here)
        go->Channel.CentreChannel = row.goChannel;   // likewise
        go->Channel.Band = row.goChannel <= 14 ? BAND_24G : row.goChannel == 37 ? BAND_6G : BAND_5G;  // likewise
        go->P2pGroupChannel = row.goChannel;         // likewise
        ASSERT_EQ(go->NetworkActivation[0], 1);
        if (!row.client) {
            SetBitsOnce(adapter_->P2pBlock->P2pRoleFlags, P2P_ROLE_GO_UP);
        }
        ClearSent();
        EXPECT_EQ(MultiBandEnableDbdcDecision(adapter_.get(), port0_, 0, row.stationBand), row.result);
        EXPECT_TRUE(qzl_test::Settle());
        std::vector<std::pair<int, int>> switchOn;
        for (const auto& c : Unified()) {
            if (c.cmdId == 0x28) {
                const sim::fw::UniTlv* tag = c.Find(0);
                ASSERT_NE(tag, nullptr);
                ASSERT_GE(tag->value.size(), 2u);
                switchOn.emplace_back(tag->value[0], tag->value[1]);
            }
        }
        EXPECT_EQ(switchOn, row.switchOn);
        EXPECT_EQ(adapter_->Mlme.Cntl.DbdcActive, row.result ? 1 : 0);
        EXPECT_EQ(port0_->NetworkActivation[0], 1) << "the station's network runs (again)";
        // Each band gets one of the chip's two paths: as the switch goes on, a running group owner's
        // network goes to the firmware again (its BSS information) with the streams it now has.
        const std::optional<sim::fw::BssRecord> goBss = Records().Bss(go->BssIndex);
        if (row.result && !row.client) {
            ASSERT_TRUE(goBss.has_value()) << "the group owner's BSS information";
            EXPECT_GE(goBss->updates, 1u);
        } else {
            EXPECT_FALSE(goBss.has_value() && goBss->updates != 0) << "the group owner's network is not touched";
        }
        TearDown();
        SetUp();
    }
}

// The switch-off of dual-band concurrency on 0x3601 as the firmware takes or refuses it (unified
// command 0x28 waits for its answer; a refused one gets none, and the wait ends after 10 s). Taken:
// TRUE, dual-band operation ends, and the station's BSS is active again (device command 0x01, tag 0,
// byte 0 = 1, with the BSS command 0x02 of the activation) before its BSS information (a second 0x02)
// goes again. Refused: FALSE and dual-band operation goes on, in the driver as in the firmware; the
// command layer holds every later command after the time-out (the network's activation too) and asks
// for the recovery that restarts the firmware.
TEST_F(LinkSteps, ARefusedDualBandSwitchOffLeavesItOn)
{
    const struct {
        const char* name;
        bool refused;
        BOOLEAN result;
        UCHAR dbdcAfter;
        std::vector<std::string> afterSwitchOff;
    } rows[] = {
        {"taken", false, TRUE, 0, {"device 1", "bss", "bss"}},
        {"refused", true, FALSE, 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Joined(0x3601, 36);
        ASSERT_FALSE(HasFatalFailure());
        generation_ = sim::chip::Generation::Third;
        LinkUp();
        ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), port0_->BssIndex, 1), STATUS_SUCCESS);
        ASSERT_EQ(port0_->NetworkActivation[0], 1);
        ASSERT_EQ(QzCmdUpdateDBDCSetting(adapter_.get(), 1, 0, 1), STATUS_SUCCESS);
        ASSERT_EQ(fw_.Record().dbdcState, 1);
        ASSERT_EQ(adapter_->Mlme.Cntl.DbdcActive, 1) << "the setting the firmware took";
        if (row.refused) {
            fw_.Refuse(0x28);
        }
        ClearSent();
        EXPECT_EQ(MultiBandDisableDbdcDecision(adapter_.get(), port0_, 0), row.result);
        EXPECT_TRUE(qzl_test::Settle());
        // What reached the firmware from the switch-off command on.
        std::vector<std::string> seen;
        bool switchOff = false;
        for (const auto& c : Unified()) {
            if (c.cmdId == 0x28) {
                const sim::fw::UniTlv* tag = c.Find(0);
                ASSERT_NE(tag, nullptr);
                ASSERT_FALSE(tag->value.empty());
                EXPECT_EQ(tag->value[0], 0) << "switched off";
                EXPECT_FALSE(switchOff) << "sent once";
                switchOff = true;
            } else if (switchOff && c.cmdId == 0x01) {
                const sim::fw::UniTlv* tag = c.Find(0);
                ASSERT_NE(tag, nullptr);
                ASSERT_FALSE(tag->value.empty());
                seen.push_back("device " + std::to_string(tag->value[0]));
            } else if (switchOff && c.cmdId == 0x02) {
                seen.push_back("bss");
            }
        }
        EXPECT_TRUE(switchOff);
        EXPECT_EQ(seen, row.afterSwitchOff);
        EXPECT_EQ(port0_->NetworkActivation[0], row.refused ? 0 : 1);
        EXPECT_EQ(adapter_->Mlme.Cntl.DbdcActive, row.dbdcAfter);
        bool recovery = false;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            recovery = recovery || cmd->CmdId == INTERNAL_CMD_ERROR_RECOVERY;
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        EXPECT_EQ(recovery, row.refused);
        EXPECT_EQ(fw_.Record().refused, row.refused ? 1u : 0u);
        EXPECT_EQ(fw_.Record().dbdcState, row.dbdcAfter) << "the firmware's own state";
        TearDown();
        SetUp();
    }
}

TEST_F(LinkSteps, LinkUpRecordsThePeerAndItsReceiveBlockAckSessions)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        Joined(id, 36);
        ASSERT_FALSE(HasFatalFailure());
        LinkUp();
        EXPECT_EQ(adapter_->Mlme.Cntl.PeerWlanIdx, peer_->WlanIdx);
        EXPECT_EQ(peer_->BaRecipientBitmap, 0xFFFF) << "a receive session for each of the 16 TIDs";
        EXPECT_EQ(std::memcmp(peer_->Addr, kBssid.data(), 6), 0);
        EXPECT_EQ(adapter_->Mlme.Cntl.LinkCounter, 1);
        EXPECT_EQ(peer_->AssocState, 2u);
        EXPECT_TRUE(Records().Station(peer_->WlanIdx).has_value()) << "the firmware is told of the station";
        ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(adapter_->Mlme.Cntl.LinkCounter, 0);
        // The firmware forgets the access point's station and every station record of the port's BSS.
        EXPECT_FALSE(Records().Station(peer_->WlanIdx).has_value());
        bool removedAll = false;
        for (const auto& r : Records().Removals()) {
            removedAll = removedAll || (r.all && r.bssIndex == port0_->BssIndex);
        }
        EXPECT_TRUE(removedAll) << "the removal of every station record of BSS " << int(port0_->BssIndex);
        TearDown();
        SetUp();
    }
}

// Beside a running group owner a station's link up asks for the joined channel (legacy command 0x1C
// with action 0 and the channel at byte 3; unified command 0x27 tag 0 with the channel at value byte 2).
TEST_F(LinkSteps, BesideARunningGroupOwnerLinkUpAsksForTheJoinedChannel)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        for (ULONG roles : {0x10u, 0x00u}) {
            SCOPED_TRACE(::testing::Message() << std::hex << "device 0x" << id << " roles 0x" << roles);
            Joined(id, 36);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NE(adapter_->P2pBlock, nullptr);
            adapter_->P2pBlock->P2pRoleFlags = roles;  // the group start's mark (no group starts here)
            LinkUp();
            std::vector<int> requested;
            if (id == kThirdGen) {
                for (const auto& c : Unified()) {
                    const sim::fw::UniTlv* t = c.cmdId == 0x27 ? c.Find(0) : nullptr;
                    if (t != nullptr && t->value.size() > 2) {
                        requested.push_back(t->value[2]);
                    }
                }
            } else {
                for (const Bytes& p : LegacyPayloads(0x1C)) {
                    if (p.size() > 3 && p[2] == 0) {
                        requested.push_back(p[3]);
                    }
                }
            }
            EXPECT_EQ(requested, roles != 0 ? std::vector<int>{36} : std::vector<int>{});
            adapter_->P2pBlock->P2pRoleFlags = 0;  // the mark taken back (see above)
            TearDown();
            SetUp();
        }
    }
}

// Performance report, legacy command 0x7E: {0, 0, u16 312, u32 1000}, then per BSS index 0-3 the
// transmitted and received bytes, the highest receive rate / 5 and the {RCPI0, RCPI1, kind 1, kind 2}
// rows.
TEST_F(LinkSteps, ThePerformanceReportCarriesTheSecondsBlock)
{
    // The station port as its creation left it, linked to its access point.
    Joined(kSecondGen, 36);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(port0_->Active, 1);
    ASSERT_EQ(port0_->PortType, ULONG{EXTSTA});
    LinkUp();
    ASSERT_NE(port0_->ConnectionFlags & 0x1, 0u) << "linked";
    EXPECT_EQ(QzCmdSetPerfReport(adapter_.get()), STATUS_UNSUCCESSFUL) << "nothing counted";
    // What the frame pass counted (the receive and transmit paths; no frames pass on this fixture).
    RX_PERF_INDICATOR& perf = adapter_->RxPerfIndicator;
    perf.TxBytes[0] = 0x01020304;
    perf.RxBytes[0] = 0x11121314;
    perf.HighRate[0] = 0x2122;
    perf.Rows[0].Rcpi[0] = 0x31;
    perf.Rows[0].Rcpi[1] = 0x32;
    perf.Rows[0].KindCount[0] = 0x33;
    perf.Rows[0].KindCount[1] = 0x34;
    EXPECT_EQ(QzCmdSetPerfReport(adapter_.get()), STATUS_SUCCESS);
    EXPECT_TRUE(qzl_test::Settle());
    const std::vector<Bytes> sent = LegacyPayloads(0x7E);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& p = sent[0];
    ASSERT_EQ(p.size(), 312u);
    EXPECT_EQ(fwcmdstest::U16(p, 2), 312);
    EXPECT_EQ(U32(p, 4), 1000u);
    EXPECT_EQ(U32(p, 8), 0x01020304u);
    EXPECT_EQ(U32(p, 24), 0x11121314u);
    EXPECT_EQ(fwcmdstest::U16(p, 40), 0x2122);
    EXPECT_EQ(Bytes(p.begin() + 48, p.begin() + 52), (Bytes{0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(Bytes(p.begin() + 64, p.end()), Bytes(312 - 64, 0));
    // After the link down nobody is reported to.
    ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
    ASSERT_EQ(port0_->ConnectionFlags & 0x1, 0u);
    ASSERT_NE(perf.TxBytes[0], 0u);
    EXPECT_EQ(QzCmdSetPerfReport(adapter_.get()), STATUS_UNSUCCESSFUL) << "the station is not linked";
}

TEST_F(LinkSteps, AWlanIndexRecordInUseIsResetToItsEmptyValues)
{
    SetUpStation(kSecondGen);
    // Records filled with marks the reset must replace: one in use, one idle.
    WLAN_IDX_RECORD& used = adapter_->MacTabPool.WlanIdxRecords[20];
    used.InUse = 1;
    used.Bytes[0] = 7;
    used.Bytes[1] = 7;
    used.Bytes[2] = 7;
    std::memset(used.Addr, 0xAB, 6);
    used.Closing = 7;
    WLAN_IDX_RECORD& idle = adapter_->MacTabPool.WlanIdxRecords[3];
    std::memset(&idle, 0x5A, sizeof(idle));
    idle.InUse = 0;
    MacTabResetWlanIdxRecord(adapter_.get(), 20);
    MacTabResetWlanIdxRecord(adapter_.get(), 3);
    MacTabResetWlanIdxRecord(adapter_.get(), 21);  // no such record
    const auto bytes = [](const WLAN_IDX_RECORD& r) {
        const UCHAR* b = reinterpret_cast<const UCHAR*>(&r);
        return Bytes(b, b + 11);
    };
    EXPECT_EQ(bytes(used), (Bytes{0x00, 0x05, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0xFE}));
    EXPECT_EQ(bytes(idle), (Bytes{0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A})) << "not in use";
}

}  // namespace
}  // namespace jointest

namespace mlmetest {
namespace {

class FortyMegahertzSwitches : public MlmeTest {};

// The HT configuration word, which no step of the driver sets, forbids 40 MHz on neither band.
TEST_F(FortyMegahertzSwitches, AreOnForBothBands)
{
    CreateStationPort();
    StartMlme();
    EXPECT_EQ(adapter_->ConnectRates.Bw40Switch, 0x3);
}

}  // namespace
}  // namespace mlmetest
