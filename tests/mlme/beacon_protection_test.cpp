// ERP protection of a linked 2.4 GHz station follows the access point's beacons ("BGProtection" 0):
// Use_Protection in the ERP element turns it on (port status bit 2, the firmware's radio-link
// parameters sent again), its absence turns it off; also after the access point moved the connection
// to another channel with a channel switch announcement. The station's periodic work counts down the
// beacon channel-switch countdown the move set.
#include <memory>

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlme.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "Common/mlme/mlmesync_csa.h"
#include "Common/rlm_domain.h"
#include "connect/join_fixture.h"
#include "platform/ndis6/n6indicate.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace jointest {
namespace {

const UCHAR kErpAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x0E};

class BeaconProtection : public JoinTest {
protected:
    UCHAR joinChannel_ = 6;
    UCHAR phyMode_ = PHY_11BGN_MIXED;

    void SetUp() override
    {
        JoinTest::SetUp();
        SetUpStation(kSecondGen);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        MP_ADAPTER* a = adapter_.get();
        MlmeBssTableInit(a);
        ASSERT_EQ(MlmeQueueInit(&a->Mlme.Queue), STATUS_SUCCESS);
        NdisCommonInitCopyRegistryToDriverDefaultSetting(a);
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(port0_->Cfg.BGProtection, 0u);  // automatic, the configuration's default
        ASSERT_EQ(MlmeInfoSetPhyMode(a, port0_, phyMode_, 1), STATUS_SUCCESS);
        ASSERT_NE(DomainGetDomainInfo(a), nullptr);
        PlatformIndicateResetAllStatus(a, port0_);
        ASSERT_EQ(qzl_test::OsConnectTask(a, 1, 0, 0, "erp"), STATUS_SUCCESS);
        // The join of the access point on channel 6 (its beacon with the 11b and 11g rates), then link up.
        qzl_test::JoinRequest(a, port0_, kErpAp, "erp", joinChannel_, joinChannel_ > 14 ? BAND_5G : BAND_24G);
        (void)MlmeCntlProcPendConnectHdlr(a, port0_, nullptr);
        Hear(joinChannel_, false, true);
        MlmeCntLinkUp(port0_, 1);
        ASSERT_NE(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        ASSERT_GT(port0_->Rate.MaxIndex, 3) << "an OFDM rate is the highest";
        PMLME_QUEUE_ELEM queued = nullptr;
        while (MlmeDequeue(&a->Mlme.Queue, &queued)) {
            MlmeQueueReleaseElem(&a->Mlme.Queue, queued);
        }
        ASSERT_TRUE(qzl_test::Settle());
        ClearSent();
    }

    void TearDown() override
    {
        MlmeSyncFreeIntakeArea(adapter_.get());
        JoinTest::TearDown();
    }

    // The access point's beacon heard on `channel` (rates of 11b and 11g; the ERP element with
    // Use_Protection when `protection`), announcing a switch to `newChannel` in `count` beacons when
    // `newChannel` is nonzero; at join (`atJoin`) or through the intake of the linked port.
    void Hear(UCHAR channel, bool protection, bool atJoin = false, UCHAR newChannel = 0, UCHAR count = 0)
    {
        std::vector<UCHAR> f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kErpAp, 6);
        std::memcpy(&f[16], kErpAp, 6);
        const std::vector<UCHAR> body = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04, 0, 3, 'e', 'r', 'p',
                                         1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 3, 1, channel,
                                         5, 4, 0, 1, 0, 0, 42, 1, static_cast<UCHAR>(protection ? 0x02 : 0x00),
                                         50, 4, 0x30, 0x48, 0x60, 0x6C};
        f.insert(f.end(), body.begin(), body.end());
        if (newChannel != 0) {
            const std::vector<UCHAR> csa = {37, 3, 0, newChannel, count};
            f.insert(f.end(), csa.begin(), csa.end());
        }
        auto elem = qzl_test::PeerBeacon(f, channel, 0, -40, -44);
        if (atJoin) {
            MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem.get());
        } else {
            MlmeSyncPeerBeacon(adapter_.get(), elem.get());
        }
    }

    bool Protected() const { return (port0_->ConnectionFlags & 0x4u) != 0; }
};

TEST_F(BeaconProtection, UseProtectionIsFollowedAlsoAfterAChannelSwitch)
{
    Hear(6, true);
    EXPECT_TRUE(Protected());
    Hear(6, false);
    EXPECT_FALSE(Protected());
    // The access point announces its move to channel 11 and goes: the connection follows at count 5.
    Hear(6, false, false, 11, 5);
    ASSERT_EQ(port0_->Channel.PrimaryChannel, 11);
    const UCHAR countdown = port0_->Mlme.Req.ChSwitchHold;
    EXPECT_EQ(countdown, 90);
    Hear(11, true);
    EXPECT_TRUE(Protected()) << "Use_Protection on the new channel";
    Hear(11, false);
    EXPECT_FALSE(Protected());
    // Each second of the station's periodic work counts the countdown down.
    ASSERT_EQ(STAMlmePeriodicExec(adapter_.get()), STATUS_SUCCESS);
    EXPECT_EQ(port0_->Mlme.Req.ChSwitchHold, countdown - 1);
}

// On the 5 GHz band ERP protection is never wanted, whatever the beacon's ERP element says.
class BeaconProtectionFiveGigahertz : public BeaconProtection {
protected:
    BeaconProtectionFiveGigahertz()
    {
        joinChannel_ = 36;
        phyMode_ = PHY_11ABGN_MIXED;
    }
};

TEST_F(BeaconProtectionFiveGigahertz, UseProtectionOnChannel36IsIgnored)
{
    ASSERT_EQ(port0_->Channel.PrimaryChannel, 36);
    Hear(36, true);
    EXPECT_FALSE(Protected());
}

}  // namespace
}  // namespace jointest
