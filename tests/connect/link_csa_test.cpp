// Channel switch announcements of the connected access point, run stage by stage as the idle beacon
// intake runs them: the 802.11h switch, the quiet switch with its stop and resume of transmission, and
// the move of the connection's channel (the radio-link command the firmware receives).
#include <memory>

#include "Common/mlme/mlme.h"
#include "Common/rlm_domain.h"
#include "platform/wdi/wdiconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "support/eventually.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_csa.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "connect/join_fixture.h"
#include "fw/link_events.h"
#include "kshim/host/control.h"
#include "kshim/host/eventlog.h"
#include "platform/ndis6/n6indicate.h"
#include "support/crossings.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace jointest {
namespace {

const UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

class LinkCsaTest : public JoinTest {
protected:
    void SetUpLink(USHORT deviceId, std::initializer_list<std::pair<const char*, uint32_t>> config = {},
                   bool forty = false)
    {
        SetUpStation(deviceId);
        // The installation's configuration (at its defaults but for `config`), before the link's state
        // below; the read gives port 0 its defaults.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(config));
        MP_ADAPTER* a = adapter_.get();
        a->Fdo = WdfDeviceWdmGetDeviceObject(a->Device);
        a->EnableSystemEventLog = 1;
        MlmeBssTableInit(a);
        ASSERT_EQ(MlmeQueueInit(&a->Mlme.Queue), STATUS_SUCCESS);
        ASSERT_EQ(port0_->OpMode, 0);  // a station, as its creation left it
        // The channel list of the configured country's plan (the domain set-up): 36 and 44, radar channel 100.
        ASSERT_NE(DomainGetDomainInfo(a), nullptr);
        const COUNTRY_BLOCK& c = a->Country;
        auto listed = [&c](UCHAR channel) -> const DOMAIN_CHANNEL_ENTRY* {
            for (ULONG i = 0; i < c.ChannelListCount; ++i) {
                if (c.ChannelList[i].Channel == channel && c.ChannelList[i].Band == BAND_5G) {
                    return &c.ChannelList[i];
                }
            }
            return nullptr;
        };
        ASSERT_NE(listed(36), nullptr);
        ASSERT_NE(listed(44), nullptr);
        ASSERT_NE(listed(100), nullptr);
        ASSERT_EQ(listed(44)->Flags & 8, 0);
        ASSERT_EQ(listed(100)->Flags & 8, 8);
        // The OS dialogue idle, as the MLME core's start resets it (`MlmeInit`); then the OS's connect task
        // for the open network "home".
        PlatformIndicateResetAllStatus(a, port0_);
        ASSERT_EQ(qzl_test::OsConnectTask(a, 1, 0, 0, "home"), STATUS_SUCCESS);
        // Linked to the access point, the connect attempt's candidate 0: the sync machine's join request,
        // the set-up of its channel grant (the port on channel 36) and the link up (the BSSID, linked and
        // media connected).
        qzl_test::JoinRequest(a, port0_, kAp, "home", 36, BAND_5G);
        (void)MlmeCntlProcPendConnectHdlr(a, port0_, nullptr);
        if (forty) {
            // A 40 MHz network: the access point's beacon at join carries its HT elements (40 MHz capable,
            // secondary channel above 36).
            HearBeacon(true);
        }
        MlmeCntLinkUp(port0_, 1);
        ASSERT_EQ(port0_->ConnectionFlags & (PORT_CONN_CONNECTED | 0x80u), PORT_CONN_CONNECTED | 0x80u);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, 36);
        ASSERT_EQ(port0_->Channel.Band, static_cast<ULONG>(BAND_5G));
        ASSERT_EQ(std::memcmp(port0_->Bssid, kAp, 6), 0);
        // The OS told of the connection: the dialogue the connect machine holds with the OS for its connect
        // task (connection start, association start and completion, connection completion), which leaves
        // the dialogue idle, a disassociation allowed.
        PlatformIndicateConnectionStart(a, port0_, 1, nullptr, nullptr, 0, 71);
        PlatformIndicateAssociationStart(a, port0_, &a->Mlme.JoinTargetInfo, 1, 0);
        (void)PlatformIndicateAssociationCompletion(a, port0_, 0, 64);
        (void)PlatformIndicateConnectionCompletion(a, port0_, 0, 78);
        ASSERT_EQ(port0_->Ind.State.AllowedMask, static_cast<ULONG>(INDICATION_ALLOWED_IDLE));
        PMLME_QUEUE_ELEM queued = nullptr;
        while (MlmeDequeue(&a->Mlme.Queue, &queued)) {
            MlmeQueueReleaseElem(&a->Mlme.Queue, queued);
        }
        ASSERT_TRUE(qzl_test::Settle());
        ClearSent();
        kshim::host::ErrorLogClear();
        kshim::host::WifiClearIndications();
        kshim::host::TraceClear();
        elem_ = std::make_unique<MLME_QUEUE_ELEM>();
    }

    // The access point's beacon on channel 36 with its HT elements (capability information 0x01EE, 40 MHz
    // capable; operation: primary 36, secondary channel above, any width): at join (`atJoin`) through the
    // sync machine's join-time action, otherwise through its intake of a linked port.
    void HearBeacon(bool atJoin)
    {
        std::vector<UCHAR> f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kAp, 6);
        std::memcpy(&f[16], kAp, 6);
        const std::vector<UCHAR> fixed = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x00, 0, 4, 'h', 'o', 'm', 'e',
                                          1, 4, 0x8C, 0x12, 0x98, 0x24, 3, 1, 36};
        f.insert(f.end(), fixed.begin(), fixed.end());
        std::vector<UCHAR> ht(28, 0);
        ht[0] = 45;
        ht[1] = 26;
        ht[2] = 0xEE;
        ht[3] = 0x01;
        ht[4] = 0x17;
        ht[5] = 0xFF;
        std::vector<UCHAR> op(24, 0);
        op[0] = 61;
        op[1] = 22;
        op[2] = 36;
        op[3] = 0x05;
        f.insert(f.end(), ht.begin(), ht.end());
        f.insert(f.end(), op.begin(), op.end());
        auto elem = qzl_test::PeerBeacon(f, 36, 0, -40, -44);
        if (atJoin) {
            MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem.get());
        } else {
            MlmeSyncPeerBeacon(adapter_.get(), elem.get());
        }
        MlmeSyncFreeIntakeArea(adapter_.get());
    }

    // A beacon of the access point heard on `channel`, announcing (mode, new channel, count) or nothing.
    BEACON_PARSE_RESULT& Beacon(UCHAR channel, UCHAR mode = 0, UCHAR newChannel = 0, UCHAR count = 0)
    {
        record_ = std::make_unique<BEACON_PARSE_RESULT>();
        BEACON_PARSE_RESULT& r = *record_;
        std::memcpy(r.Bssid, kAp, 6);
        std::memcpy(r.TransmitterAddress, kAp, 6);
        r.Channel = channel;
        r.Band = BAND_5G;
        r.BeaconPeriod = 100;
        r.ChannelSwitch[0] = mode;
        r.ChannelSwitch[1] = newChannel;
        r.ChannelSwitch[2] = count;
        r.WideBandwidthChannelSwitch[0] = 0xFF;
        return r;
    }

    // The Wi-Fi Direct commands posted to the P2P command queue, in order.
    std::vector<ULONG> P2pCommands()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->P2pBlock->CmdQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        return ids;
    }

    BOOLEAN Quiet(BEACON_PARSE_RESULT& r) { return MlmeSyncChSwitchQuiet(adapter_.get(), port0_, &r, elem_.get()); }

    // The "ForceTxStop" pushes so far (the chip-configuration sender is not built yet).
    // The "ForceTxStop" items of the customer-configuration command (0x70, key at byte 16) the firmware
    // received so far.
    size_t ForceTxStopPushes()
    {
        EXPECT_TRUE(qzl_test::Settle());
        size_t n = 0;
        for (const Bytes& p : LegacyPayloads(0x70)) {
            if (p.size() >= 48 && std::string(reinterpret_cast<const char*>(&p[16])) == "ForceTxStop") {
                ++n;
            }
        }
        return n;
    }

    std::unique_ptr<MLME_QUEUE_ELEM> elem_;
    std::unique_ptr<BEACON_PARSE_RESULT> record_;
};

TEST_F(LinkCsaTest, QuietSwitchStopsTransmissionAndResumesOnTheFourthBeaconOnTheTarget)
{
    SetUpLink(kSecondGen);
    const MLME_CSA_RECORD& csa = adapter_->Mlme.Csa;
    EXPECT_FALSE(Quiet(Beacon(36, 1, 44, 5)));
    EXPECT_EQ(csa.CsaPending, 1);
    EXPECT_EQ(csa.CsaTargetChannel, 44);
    EXPECT_EQ(csa.CsaResumeCountdown, 3);
    EXPECT_EQ(ForceTxStopPushes(), 1u) << "transmission stops";
    // Further announcements on the old channel neither count nor start again.
    EXPECT_FALSE(Quiet(Beacon(36, 1, 44, 4)));
    EXPECT_EQ(csa.CsaResumeCountdown, 3);
    EXPECT_EQ(ForceTxStopPushes(), 1u);
    // The switch's move at count nine puts the connection on channel 44; beacons on the new channel then
    // count down 3, 2, 1 and the fourth resumes transmission.
    EXPECT_TRUE(MlmeSyncChSwitchMove(adapter_.get(), port0_, &Beacon(36, 1, 44, 9), 0, peer_, nullptr));
    ASSERT_EQ(port0_->Channel.PrimaryChannel, 44);
    EXPECT_EQ(csa.CsaPending, 1);
    EXPECT_EQ(csa.CsaResumeCountdown, 3);
    for (UCHAR expected : {2, 1, 0}) {
        EXPECT_FALSE(Quiet(Beacon(44)));
        EXPECT_EQ(csa.CsaPending, 1);
        EXPECT_EQ(csa.CsaResumeCountdown, expected);
    }
    EXPECT_EQ(ForceTxStopPushes(), 1u);
    EXPECT_FALSE(Quiet(Beacon(44)));
    EXPECT_EQ(csa.CsaPending, 0);
    EXPECT_EQ(csa.CsaTargetChannel, 0);
    EXPECT_EQ(csa.CsaResumeCountdown, 0xFF);
    EXPECT_EQ(ForceTxStopPushes(), 2u) << "transmission resumes";
    EXPECT_NE(BssTableSearch(adapter_.get(), port0_, adapter_->ScanTable, kAp, 44), BSS_NOT_FOUND)
        << "the access point heard on its new channel is in the scan table";
    EXPECT_TRUE(qzltest::Disassociations().empty());

    // A later quiet switch to a channel outside the list is not held by the count the first one left:
    // the first beacon heard on the target resumes transmission.
    EXPECT_FALSE(Quiet(Beacon(44, 1, 183, 5)));  // no country's plan has 5 GHz channel 183
    EXPECT_EQ(csa.CsaPending, 1);
    EXPECT_EQ(ForceTxStopPushes(), 3u) << "transmission stops";
    EXPECT_FALSE(Quiet(Beacon(183)));
    EXPECT_EQ(csa.CsaPending, 0);
    EXPECT_EQ(ForceTxStopPushes(), 4u) << "transmission resumes";
}

TEST_F(LinkCsaTest, QuietSwitchOnlyStartsForAConnectedStationAndAnAnnouncedNewChannel)
{
    SetUpLink(kSecondGen);
    enum Who { kStation, kClient, kUnlinked };
    const struct {
        UCHAR mode;
        UCHAR newChannel;
        Who who;
    } refused[] = {
        {0, 44, kStation},   // transmission may go on
        {1, 0, kStation},    // no new channel
        {1, 36, kStation},   // the channel it is on
        {1, 44, kClient},    // not a station: a Wi-Fi Direct client (subtype 1), linked
        {1, 44, kUnlinked},  // no link: the station after its link down
    };
    for (const auto& row : refused) {
        MP_PORT* port = port0_;
        if (row.who == kClient) {
            // A client the OS creates, linked to its group owner on channel 36.
            port = CreatePort(1, 32);
            ASSERT_EQ(port->OpMode, 1u);
            const UCHAR owner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};
            qzl_test::JoinRequest(adapter_.get(), port, owner, "DIRECT-qz", 36, BAND_5G);
            (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port, nullptr);
            MlmeCntLinkUp(port, 1);
            ASSERT_NE(port->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        } else if (row.who == kUnlinked) {
            ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
            ASSERT_EQ(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        }
        EXPECT_FALSE(MlmeSyncChSwitchQuiet(adapter_.get(), port, &Beacon(36, row.mode, row.newChannel, 5), elem_.get()));
        EXPECT_EQ(adapter_->Mlme.Csa.CsaPending, 0) << int(row.mode) << " " << int(row.newChannel);
    }
    EXPECT_EQ(ForceTxStopPushes(), 0u);
    // A channel outside the list stops transmission until the access point is heard there: the linked
    // station of a fresh link.
    TearDown();
    SetUp();
    SetUpLink(kSecondGen);
    EXPECT_FALSE(Quiet(Beacon(36, 1, 183, 5)));  // no country's plan has 5 GHz channel 183
    EXPECT_EQ(adapter_->Mlme.Csa.CsaPending, 1);
    EXPECT_EQ(adapter_->Mlme.Csa.CsaResumeCountdown, 0);
}

TEST_F(LinkCsaTest, QuietSwitchToARadarChannelLeavesTheAccessPoint)
{
    SetUpLink(kSecondGen);
    // RSNA-PSK with the group key in slot 1, through the OS's algorithm setting and the key
    // installation: the keys go.
    WdiSetAuthenticationAlgorithm(adapter_.get(), port0_, 7);
    KEY_PARAMS group{};
    group.KeyLength = 16;
    std::memset(group.u.Key, 0x5C, 16);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, nullptr, 1, DOT11_CIPHER_ALGO_CCMP, 16, &group, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(port0_->Keys.SharedKey.Slot[1].KeyLen, 16);
    EXPECT_FALSE(Quiet(Beacon(36, 1, 100, 5)));
    const MLME_CSA_RECORD& csa = adapter_->Mlme.Csa;
    EXPECT_EQ(csa.CsaPending, 0);
    EXPECT_EQ(ForceTxStopPushes(), 2u) << "stopped, then resumed for the next connection";
    EXPECT_EQ(port0_->Mlme.Conn.DisconnectReasonState, 9u);
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].KeyLen, 0);
    EXPECT_EQ(port0_->ConnectionFlags & 0x80u, 0u);
    const auto left = qzltest::Disassociations();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].peer, std::vector<uint8_t>(kAp, kAp + 6));
}

TEST_F(LinkCsaTest, An80211hSwitchWaitsForCountTwoThenTakesTheLinkDown)
{
    for (UCHAR target : {UCHAR{44}, UCHAR{100}}) {
        SetUpLink(kSecondGen, {{"IEEE80211H", 1}});
        ASSERT_EQ(port0_->Cfg.IEEE80211H, 1);
        ASSERT_EQ(adapter_->RegistryBlock.DissocIndDelay, 64) << "\"DissocIndDelay\" at its default";
        // The port's timers, as the port's MLME set-up binds them.
        ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
        // Count 3: nothing on this beacon.
        EXPECT_TRUE(MlmeSyncChSwitch80211h(adapter_.get(), port0_, &Beacon(36, 0, target, 3), 0));
        EXPECT_EQ(port0_->Channel.PrimaryChannel, 36);
        // Count 2: queued messages, the scan table and the link are gone.
        ASSERT_TRUE(MlmeEnqueue(adapter_.get(), port0_, 4, 0, 0, nullptr));
        ASSERT_TRUE(MlmeEnqueue(adapter_.get(), port0_, 4, 1, 0, nullptr));
        // Three networks the scans heard.
        const std::string near = "near";
        for (UCHAR last = 1; last <= 3; ++last) {
            const UCHAR heard[6] = {0x02, 0x77, 0x77, 0x77, 0x77, last};
            const UCHAR frame[24] = {0x80};
            const BSS_ENTRY_INPUT in = qzl_test::HeardBeacon(heard, near, 40, BAND_5G, frame);
            ASSERT_GE(BssTableSetEntry(adapter_.get(), port0_, adapter_->ScanTable, &in), 0);
        }
        ASSERT_EQ(adapter_->ScanTable->EntryCount, 3);
        EXPECT_FALSE(MlmeSyncChSwitch80211h(adapter_.get(), port0_, &Beacon(36, 0, target, 2), 0));
        EXPECT_TRUE(MlmeQueueEmpty(&adapter_->Mlme.Queue));
        EXPECT_FALSE(MlmeQueueFull(&adapter_->Mlme.Queue));
        EXPECT_EQ(adapter_->ScanTable->EntryCount, 0);
        EXPECT_EQ(port0_->Channel.PrimaryChannel, target);
        EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[0].Channel, target);
        // The OS learns at once of a switch to channel 44, of radar channel 100 only when the timer fires.
        EXPECT_EQ(qzltest::Disassociations().size(), target == 100 ? 0u : 1u) << int(target);
        if (target == 100) {
            // "DissocIndDelay" seconds later the timer tells the OS.
            kshim::host::ClockAdvanceMs(64 * 1000 + 10);
            EXPECT_TRUE(qzl_test::Eventually([] { return qzltest::Disassociations().size() == 1; }))
                << "the radar switch's delayed indication";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(LinkCsaTest, AnAnnouncementWithoutIeee80211hOrWithTheSameChannelIsNotAn80211hSwitch)
{
    SetUpLink(kSecondGen);
    ASSERT_EQ(port0_->Cfg.IEEE80211H, 0);  // "IEEE80211H" default
    EXPECT_FALSE(MlmeSyncChSwitch80211h(adapter_.get(), port0_, &Beacon(36, 0, 44, 2), 0));
    EXPECT_EQ(port0_->Channel.PrimaryChannel, 36);
    EXPECT_TRUE(qzltest::Disassociations().empty());
    // With "IEEE80211H" 1, an announcement of the channel it is heard on.
    TearDown();
    SetUp();
    SetUpLink(kSecondGen, {{"IEEE80211H", 1}});
    ASSERT_EQ(port0_->Cfg.IEEE80211H, 1);
    EXPECT_FALSE(MlmeSyncChSwitch80211h(adapter_.get(), port0_, &Beacon(44, 0, 44, 0), 0));
    EXPECT_EQ(port0_->Channel.PrimaryChannel, 36);
    EXPECT_TRUE(qzltest::Disassociations().empty());
}

TEST_F(LinkCsaTest, TheConnectionMovesWhenTheCountReachesNine)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpLink(id, {}, true);
        // 40 MHz above 36, as the link up's bandwidth decision centres it; the access point's entry records
        // the HT operation of its beacons.
        ASSERT_EQ(port0_->Channel.CentreChannel, 38);
        HearBeacon(false);
        ASSERT_EQ(peer_->BcnHtOpBits, 5);
        ASSERT_EQ(peer_->BcnSecondaryOffset, 1);
        EXPECT_FALSE(MlmeSyncChSwitchMove(adapter_.get(), port0_, &Beacon(36), 0, peer_, nullptr));
        EXPECT_EQ(port0_->Channel.PrimaryChannel, 36) << "a beacon without an announcement moves nothing";
        EXPECT_FALSE(MlmeSyncChSwitchMove(adapter_.get(), port0_, &Beacon(36, 0, 44, 10), 0, peer_, nullptr));
        EXPECT_EQ(port0_->Channel.PrimaryChannel, 36) << "count 10 changes nothing";
        EXPECT_TRUE(Records().Bss(0) == std::nullopt || Records().Bss(0)->primaryChannel != 44);

        BEACON_PARSE_RESULT& r = Beacon(36, 0, 44, 9);
        const UCHAR wide[3] = {1, 42, 0};  // 80 MHz around 42
        std::memcpy(r.WideBandwidthChannelSwitch, wide, 3);
        EXPECT_TRUE(MlmeSyncChSwitchMove(adapter_.get(), port0_, &r, 0, peer_, nullptr));
        EXPECT_EQ(port0_->Channel.PrimaryChannel, 44) << std::hex << id;
        EXPECT_EQ(port0_->Channel.CentreChannel, 42);
        EXPECT_EQ(adapter_->Mlme.ConnectCandidates.BssEntry[0].Channel, 44);
        EXPECT_EQ(peer_->BcnVhtOperation[0], 1);
        EXPECT_EQ(peer_->BcnVhtOperation[1], 42);
        EXPECT_EQ(peer_->BcnHtOpBits, 0);
        EXPECT_EQ(peer_->BcnSecondaryOffset, 0);
        EXPECT_EQ(port0_->Mlme.Req.ChSwitchHold, 90);
        EXPECT_TRUE(qzl_test::Settle());
        const auto bss = Records().Bss(0);
        ASSERT_TRUE(bss.has_value()) << "the radio-link parameters reached the firmware";
        EXPECT_EQ(bss->primaryChannel, 44);
        TearDown();
        SetUp();
    }
}

TEST_F(LinkCsaTest, AMoveWithoutAWideBandwidthElementCentresTheConnectionOnTheNewChannel)
{
    SetUpLink(kSecondGen, {}, true);
    ASSERT_EQ(port0_->Channel.CentreChannel, 38);  // the link up's bandwidth decision: 40 MHz above 36
    EXPECT_TRUE(MlmeSyncChSwitchMove(adapter_.get(), port0_, &Beacon(36, 0, 149, 3), 0, peer_, nullptr));
    EXPECT_EQ(port0_->Channel.PrimaryChannel, 149);
    EXPECT_EQ(port0_->Channel.CentreChannel, 149) << "no new width announced: 20 MHz, not centre 0 or the old 38";
    EXPECT_EQ(peer_->BcnVhtOperation[0], 0);
}

TEST_F(LinkCsaTest, AWifiDirectClientFollowsItsGroupOwnerFromCountTwo)
{
    SetUpLink(kSecondGen);
    // A Wi-Fi Direct client the OS creates, linked to its group owner on channel 36: the join request for
    // the group owner (now the attempt's candidate), its grant's set-up and the link up.
    MP_PORT* client = CreatePort(1, 32);
    ASSERT_EQ(client->PortType, WFD_CLIENT);
    ASSERT_EQ(client->OpMode, 1u);
    const UCHAR owner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};
    qzl_test::JoinRequest(adapter_.get(), client, owner, "DIRECT-qz", 36, BAND_5G);
    (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), client, nullptr);
    MlmeCntLinkUp(client, 1);
    ASSERT_EQ(client->Channel.PrimaryChannel, 36);
    ASSERT_TRUE(qzl_test::Settle());
    RunCallbacks();
    (void)P2pCommands();
    MAC_TABLE_ENTRY go = {};
    EXPECT_FALSE(MlmeSyncChSwitchMove(adapter_.get(), client, &Beacon(36, 0, 44, 3), 0, nullptr, &go));
    EXPECT_EQ(client->Channel.PrimaryChannel, 44) << "above the limit the client still follows at once";
    EXPECT_EQ(client->EcsaInProgress, 1);
    EXPECT_TRUE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_TX_HELD));

    // The wait ends with the firmware's presence report of the client's BSS: the client follows.
    DeliverEvent(sim::fw::AbsencePresenceEvent(generation_, client->BssIndex, false, 0));
    EXPECT_EQ(client->EcsaInProgress, 0);
    EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000018u}) << "client channel privilege";
    BEACON_PARSE_RESULT& r = Beacon(44, 0, 149, 2);
    const UCHAR secondary[3] = {1, 151, 0};
    std::memcpy(r.WideBandwidthChannelSwitch, secondary, 3);
    EXPECT_TRUE(MlmeSyncChSwitchMove(adapter_.get(), client, &r, 0, nullptr, &go));
    EXPECT_EQ(client->Channel.PrimaryChannel, 149);
    EXPECT_EQ(client->Channel.CentreChannel, 151);
    EXPECT_EQ(client->Channel.Band, static_cast<ULONG>(BAND_5G));
    const BSS_ENTRY& cand = adapter_->Mlme.ConnectCandidates.BssEntry[0];
    EXPECT_EQ(cand.Channel, 149);
    EXPECT_EQ(cand.SecondaryChannelOffset, 1);
    EXPECT_EQ(cand.CentralChannel, 151);
    EXPECT_EQ(client->EcsaInProgress, 1);
    EXPECT_EQ(client->Mlme.Req.ChSwitchHold, 90);
}

}  // namespace
}  // namespace jointest
