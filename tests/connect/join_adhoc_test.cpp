// What a join leaves behind beyond its confirm: on an ad hoc network the peer that answered becomes a
// peer of the key code, the link is the ad hoc one and the receive path tells the OS the PHY type in
// use; with spectrum management the network's power constraint sets the power the association request
// announces.
#include "connect/join_fixture.h"
#include "platform/wdi/wdiconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlmeinfo_recv.h"
#include "Common/qzcmd_bss.h"
#include "Common/rlm_power.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wificx/wificxmain.h"
#include "support/join_steps.h"

namespace jointest {
namespace {

const Bytes kIbss = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x02};

class JoinAdhoc : public JoinMachineTest {
protected:
    // The device configured for "NetworkType" `type`; the PHY-type list the OS is given is the one the
    // driver builds at start.
    void SetUpNetwork(uint32_t type, USHORT deviceId = kSecondGen, uint32_t ledMode = 0)
    {
        ASSERT_NO_FATAL_FAILURE(SetUpJoin(deviceId));
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", type}, {"OemLedMode", ledMode}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        KOVAInitPhyType(adapter_.get());
        ASSERT_EQ(adapter_->SupportedPhyTypes->NumberOfEntries, 3u);  // HR/DSSS, OFDM, ERP
        // The join request of the network's candidate, heard as a network of the configured type (an ad
        // hoc network with type 2).
        ASSERT_NO_FATAL_FAILURE(Candidate(6, 0, kIbss, type == 2 ? 0x0002 : kCapability));
        JoinRequest(0);
        ASSERT_EQ(Bytes(adapter_->Mlme.JoinTargetInfo.Bssid, adapter_->Mlme.JoinTargetInfo.Bssid + 6), kIbss);
        RunCallbacks();
        ClearSent();
        (void)Drain();
    }

    // A beacon of the ad hoc network (capability: IBSS, privacy; beacon period 200) sent by `sender`,
    // on channel 6 with eight 11b/11g rates and no HT.
    void Beacon(UCHAR last)
    {
        Bytes f(36, 0);
        f[0] = 0x80;
        for (int i = 0; i < 6; ++i) {
            f[10 + i] = Sender(last)[i];
            f[16 + i] = kIbss[i];
        }
        f[32] = 200;
        f[34] = 0x12;
        auto add = [&](const Bytes& b) { f.insert(f.end(), b.begin(), b.end()); };
        add(Ie(0, Bytes(kSsid, kSsid + 8)));
        add(Ie(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
        add(Ie(3, {6}));
        add(Ie(6, {0, 0}));  // IBSS parameter set
        auto elem = qzl_test::PeerBeacon(f, 6);
        MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem.get());
    }

    static Bytes Sender(UCHAR last) { return {0x02, 0x11, 0x22, 0x33, 0x44, last}; }

    // Whether the key code, having installed a pairwise CCMP key for `last`'s address, holds it as a key
    // of a peer.
    ULONG PeerKeyed(UCHAR last)
    {
        const Bytes a = Sender(last);
        EXPECT_EQ(MlmeInfoSetKeyToHw(adapter_.get(), port0_, a.data(), 0, 0x04, 1, 0), STATUS_SUCCESS);
        return MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, a.data());
    }

    ULONG PhyIdToOs()
    {
        DOT11_EXTSTA_RECV_CONTEXT context{};
        Ndis6CommonFillReceiveContext(adapter_.get(), port0_, &context, 0);
        return context.uPhyId;
    }
};

TEST_F(JoinAdhoc, TheAnsweringPeerJoinsThePeerListAndTheLinkIsAdhoc)
{
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(2));
    WdiSetAuthenticationAlgorithm(adapter_.get(), port0_, DOT11_AUTH_ALGO_RSNA_PSK);  // the OS's RSN ad hoc connection
    ASSERT_EQ(port0_->Mlme.AuthAlgorithm, static_cast<ULONG>(DOT11_AUTH_ALGO_RSNA_PSK));
    // The infrastructure link's bit, set to see the ad hoc link take its place (a whole link up leaves
    // the rest of an infrastructure connection behind, which the OS would take down first).
    SetBitsOnce(port0_->ConnectionFlags, PORT_STATUS_INFRA_LINK_UP);
    Beacon(0x01);
    ASSERT_EQ(Drain().size(), 1u);  // the confirm
    // The OS hears of receptions on ERP, entry 2 of its PHY-type list.
    EXPECT_EQ(PhyIdToOs(), 2u);
    const ULONG flags = ReadOnce(port0_->ConnectionFlags);
    EXPECT_EQ(flags & 0x83, 0x82u) << std::hex << flags;  // ad hoc link up, not the infrastructure one
    // The sender is a peer of the ad hoc network: its pairwise key counts; a stranger's does not.
    EXPECT_EQ(PeerKeyed(0x01), 1u);
    EXPECT_EQ(PeerKeyed(0x77), 0u);
    EXPECT_EQ(adapter_->Keys.AdhocPeerCount, 1u);
    const ADHOC_KEY_PEER& record = adapter_->Keys.AdhocPeers[0];
    EXPECT_EQ(record.Kind, 3u);
    EXPECT_EQ(Bytes(record.Bssid, record.Bssid + 6), kIbss);
    EXPECT_EQ(record.CapabilityInfo, 0x12);
    EXPECT_EQ(record.BeaconPeriod, 200);
    EXPECT_NE(record.Time, 0u);
}

TEST_F(JoinAdhoc, AFullPeerListTakesNoMorePeers)
{
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(2));
    WdiSetAuthenticationAlgorithm(adapter_.get(), port0_, DOT11_AUTH_ALGO_RSNA_PSK);
    for (UCHAR last = 1; last <= 9; ++last) {
        Beacon(last);
    }
    EXPECT_EQ(adapter_->Keys.AdhocPeerCount, 8u);
    EXPECT_EQ(PeerKeyed(8), 1u);
    EXPECT_EQ(PeerKeyed(9), 0u);
}

TEST_F(JoinAdhoc, AnInfrastructureJoinLeavesLinkAndPhyTypeAlone)
{
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(1));
    Beacon(0x01);
    ASSERT_EQ(Drain().size(), 1u);
    EXPECT_EQ(PhyIdToOs(), 0u);
    EXPECT_EQ(ReadOnce(port0_->ConnectionFlags) & 0x83, 0u);
    EXPECT_EQ(adapter_->Keys.AdhocPeerCount, 0u);
}

// On the third generation a BSS activation tells the firmware in its BSS information (basic tag, byte 8)
// whether the port has a link: 1 before the join, 0 once the ad hoc link is up, which carries the
// connected bit without the infrastructure link's.
TEST_F(JoinAdhoc, TheBssActivationTellsTheFirmwareOfTheAdhocLink)
{
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(2, kThirdGen));
    auto noLinkByte = [&]() -> int {
        ClearSent();
        EXPECT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), port0_->BssIndex, 1), STATUS_SUCCESS);
        for (const auto& c : Unified()) {
            if (c.cmdId == 0x02 && c.Find(0x00) != nullptr) {
                return c.Find(0x00)->value[8];
            }
        }
        ADD_FAILURE() << "no BSS information with a basic tag";
        return -1;
    };
    EXPECT_EQ(noLinkByte(), 1);
    Beacon(0x01);
    ASSERT_EQ(Drain().size(), 1u);
    ASSERT_EQ(ReadOnce(port0_->ConnectionFlags) & 0x83, 0x82u);
    EXPECT_EQ(noLinkByte(), 0);
}

// The LEDs of the two-GPIO scheme ("OemLedMode" 2; 0x3602's GPIOs 53 and 54, tag 1 the state) when the
// adapter's power state becomes D0: the connected pattern {3, 3}, except after an ad hoc join, whose
// link the LEDs show as no connection: the radio-off pattern {1, 1} of a chip whose working
// configuration is not dual-band, as here.
struct LedRow {
    uint32_t networkType;
    Bytes state;  // the values of the two GPIOs' state commands
};

class JoinAdhocLeds : public JoinAdhoc, public ::testing::WithParamInterface<LedRow> {};

TEST_P(JoinAdhocLeds, AtTheReturnToD0AnAdhocLinkIsShownAsNoConnection)
{
    const LedRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(row.networkType, kThirdGen, 2));
    Beacon(0x01);
    ASSERT_EQ(Drain().size(), 1u);
    ASSERT_EQ((ReadOnce(port0_->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) != 0, row.networkType == 2);
    ClearSent();
    (void)QZCxSetPowerState(adapter_.get(), 1);
    RunCallbacks();
    // The LED commands as sent: behind the 32-byte descriptor the command header (u16 length, u16 id
    // 0x2A), from byte 48 the fixed part (byte 0 the GPIO) and at 52 one TLV (u16 tag, u16 length 8,
    // the value's first byte).
    Bytes state;
    for (const Bytes& b : Sent()) {
        if (b.size() < 57 || (b[34] | (b[35] << 8)) != 0x2A || (b[52] | (b[53] << 8)) != 1) {
            continue;
        }
        EXPECT_EQ(b[32] | (b[33] << 8), 28);
        EXPECT_EQ(b[48], state.empty() ? 53 : 54);
        state.push_back(b[56]);
    }
    EXPECT_EQ(state, row.state);
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinAdhocLeds, ::testing::Values(LedRow{1, {3, 3}}, LedRow{2, {1, 1}}));

// With spectrum management on, the Country element's maximum for the channel less the Power
// Constraint is the maximum the association request's Power Capability element announces.
// The network's power constraint at the join. Spectrum management (the adapter's maximum-power switch)
// stays off, as nothing in the driver turns it on: a Country element and a Power Constraint element
// are then not taken, the association request announces no maximum and the port's transmit power
// setting is its default.
class JoinPower : public JoinMachineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JoinPower, WithSpectrumManagementOffThePowerConstraintIsNotTaken)
{
    const bool constraint = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetUpJoin());
    Bytes more = Ie(7, {'U', 'S', ' ', 1, 11, 20});  // channels 1-11: 20 dBm
    if (constraint) {
        const Bytes pc = Ie(32, {3});
        more.insert(more.end(), pc.begin(), pc.end());
    }
    Deliver(kBssid, 6, kSsid, true, more);
    ASSERT_EQ(Drain().size(), 1u);
    UCHAR element[4] = {};
    MDSMCreatePowerCapabilityIE(adapter_.get(), element);
    EXPECT_EQ(element[0], 33);
    EXPECT_EQ(element[3], 0);
    EXPECT_EQ(port0_->Mlme.Req.PowerConstraintInForce, 0);
    EXPECT_EQ(port0_->Mlme.Req.TxPowerSetting, port0_->Cfg.TxPowerDefault);
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinPower, ::testing::Bool());

}  // namespace
}  // namespace jointest
