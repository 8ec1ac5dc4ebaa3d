// A 160 MHz access point announcing its channel the newer way, as the join hears it: a VHT operation
// of 80 MHz (segment 0 the 80 MHz centre, segment 1 zero), extended NSS bandwidth support in its VHT
// capabilities and the 160 MHz centre in the HT operation's channel centre frequency segment 2. The
// join takes segment 2 from the HT operation's body, the link is agreed on the 160 MHz channel, and
// the HE Capabilities element the association request carries keeps its 160 MHz support.
#include "Common/common.h"
#include "Common/he/he_rlm.h"
#include "connect/join_fixture.h"

namespace radiocapstest {
namespace {

using fwcmdstest::Bytes;

const UCHAR kNewWayAp[6] = {0x02, 0x44, 0x55, 0x66, 0x77, 0x88};

class VhtJoinTest : public jointest::JoinTest {
protected:
    // Port 0 of a 160 MHz chip in HE mode: the configuration at its defaults, the VHT and HE controls
    // built for the OS's PHY mode 13.
    void HeStation()
    {
        SetUpStation(0x3502);
        ASSERT_EQ(adapter_->HalInfo.MaxBandwidth, 3);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(port0_->Cfg.VhtEnabled, 1);
        ASSERT_EQ(port0_->HeEnabled, 1);
    }

    // The join to the access point on channel 36: the join request, its grant's set-up, then the
    // access point's beacon at join with an HT operation whose second and third information octets
    // are `htInfo12` (little-endian), and its VHT and HE elements.
    void Join(USHORT htInfo12)
    {
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
        qzl_test::JoinRequest(adapter_.get(), port0_, kNewWayAp, "new-way", 36, BAND_5G);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, 36);
        const Bytes htCap = jointest::HtCap();  // 20/40 MHz, MCS 0-15
        Bytes htOp = jointest::HtOp(36);  // secondary channel above
        htOp[2] = static_cast<UCHAR>(htInfo12 & 0xFF);
        htOp[3] = static_cast<UCHAR>(htInfo12 >> 8);
        // VHT: maximum MPDU 11 454, supported channel width set 0, Rx LDPC, short GI 80, extended NSS
        // bandwidth support 1; MCS 0-9 on two streams. Operation: 80 MHz centred on 42, segment 1 zero.
        const Bytes vhtCap = {0x32, 0x00, 0x00, 0x40, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00};
        const Bytes vhtOp = {0x01, 42, 0, 0xFC, 0xFF};
        // HE: 40/80 and 160 MHz in 5 GHz, HE-MCS 0-11 on two streams up to 80 and at 160 MHz.
        Bytes heCap = {35, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int pair = 0; pair < 2; ++pair) {
            for (UCHAR b : {0xFA, 0xFF, 0xFA, 0xFF}) {
                heCap.push_back(b);
            }
        }
        const Bytes heOp = {36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF};
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kNewWayAp, 6);
        std::memcpy(&f[16], kNewWayAp, 6);
        const Bytes fixed = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x00};
        f.insert(f.end(), fixed.begin(), fixed.end());
        for (const Bytes& e : {jointest::Ie(0, {'n', 'e', 'w', '-', 'w', 'a', 'y'}), jointest::Ie(1, {0x8C, 0x12, 0x98, 0x24}),
                               jointest::Ie(3, {36}), jointest::Ie(45, htCap), jointest::Ie(61, htOp),
                               jointest::Ie(191, vhtCap), jointest::Ie(192, vhtOp), jointest::Ie(255, heCap),
                               jointest::Ie(255, heOp)}) {
            f.insert(f.end(), e.begin(), e.end());
        }
        auto beacon = qzl_test::PeerBeacon(f, 36);
        qzl_test::MachinesHeld held(adapter_.get());
        MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), beacon.get());
        MlmeSyncFreeIntakeArea(adapter_.get());
        ASSERT_EQ(peer_->PhyModeFlags & (MAC_ENTRY_PHY_VHT | MAC_ENTRY_PHY_HE), MAC_ENTRY_PHY_VHT | MAC_ENTRY_PHY_HE);
    }

    // Bit 3 (160 MHz in 5 GHz) of the channel width set in the HE Capabilities element the association
    // request carries, and the element's length byte.
    std::pair<unsigned, unsigned> HeCap160()
    {
        UCHAR element[HE_CAP_ELEMENT_MAX] = {};
        USHORT length = 0;
        heRlmGenerateHeCap(adapter_.get(), port0_, element, &length);
        EXPECT_EQ(element[2], 35);
        return {(element[3 + 6] >> 3) & 1u, element[1]};
    }
};

TEST_F(VhtJoinTest, TheHtOperationsSegmentTwoCarriesTheAccessPointOnto160Megahertz)
{
    ASSERT_NO_FATAL_FAILURE(HeStation());
    // Segment 2 = 50 (bits 5-12 of the second and third information octets); the fourth octet, the
    // next one, carries nothing of it.
    ASSERT_NO_FATAL_FAILURE(Join(50u << 5));
    const NEGOTIATED_LINK_CAPS& link = adapter_->Rlm.Link;
    EXPECT_EQ(link.VhtInUse, 1);
    EXPECT_EQ(link.VhtOp.ChannelWidth, 1) << "the negotiated operation keeps 80 MHz";
    EXPECT_EQ(link.VhtOp.CentreSeg0, 42);
    EXPECT_EQ(link.VhtOp.CentreSeg1, 50) << "segment 2 of the HT operation becomes segment 1";
    EXPECT_EQ(link.LinkChannel.ChannelWidth, 2) << "the link runs on 160 MHz";
    EXPECT_EQ(link.LinkChannel.Centre1, 50);
    EXPECT_EQ(link.LinkChannel.Centre2, 0);
    // The association request's HE capabilities keep 160 MHz and its map pair: 22 + 4 + 7 PPE bytes.
    EXPECT_EQ(HeCap160(), std::make_pair(1u, 33u));
}

TEST_F(VhtJoinTest, WithoutSegmentTwoTheLinkStaysAt80Megahertz)
{
    ASSERT_NO_FATAL_FAILURE(HeStation());
    // The protection and non-greenfield bits of the second information octet hold no segment 2.
    ASSERT_NO_FATAL_FAILURE(Join(0x0006));
    const NEGOTIATED_LINK_CAPS& link = adapter_->Rlm.Link;
    EXPECT_EQ(link.VhtOp.CentreSeg1, 0);
    EXPECT_EQ(link.LinkChannel.ChannelWidth, 1);
    EXPECT_EQ(link.LinkChannel.Centre1, 42);
    // An access point that supports 160 MHz but operates at 80: the request offers no 160 MHz.
    EXPECT_EQ(HeCap160(), std::make_pair(0u, 29u));
}

}  // namespace
}  // namespace radiocapstest
