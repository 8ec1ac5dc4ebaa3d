// The OS's disconnect of a member of an ad hoc network: every peer of the network the member heard is
// sent a deauthentication (reason 3), each one confirmed to the connect-control machine, and the adapter
// goes back to infrastructure networks.
#include <algorithm>

#include "connect/join_fixture.h"
#include "platform/ndiscommon/ndiscommoninit.h"

namespace jointest {
namespace {

const Bytes kAdhocNet = {0x32, 0x12, 0x34, 0x56, 0x78, 0x9A};

class AdhocLeave : public JoinMachineTest {
protected:
    // The OS's connect task (the port is connecting), then the device configured for "NetworkType" 2:
    // the join request of the ad hoc network heard by the scan.
    void SetUpNetwork()
    {
        ASSERT_NO_FATAL_FAILURE(SetUpJoin());
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        ASSERT_NO_FATAL_FAILURE(Candidate(6, 0, kAdhocNet, 0x0002));
        JoinRequest(0);
        RunCallbacks();
        ClearSent();
        (void)Drain();
    }

    // A beacon of the network sent by the member 02:11:22:33:44:`last`, taken while joining: the member
    // joins the ad hoc peer list.
    void MemberBeacon(UCHAR last)
    {
        Bytes f(36, 0);
        f[0] = 0x80;
        const Bytes sender = Member(last);
        for (int i = 0; i < 6; ++i) {
            f[10 + i] = sender[i];
            f[16 + i] = kAdhocNet[i];
        }
        f[32] = 100;
        f[34] = 0x02;
        for (const Bytes& e : {Ie(0, Bytes(kSsid, kSsid + 8)), Ie(1, {0x82, 0x84, 0x8B, 0x96}), Ie(3, {6}), Ie(6, {0, 0})}) {
            f.insert(f.end(), e.begin(), e.end());
        }
        auto elem = qzl_test::PeerBeacon(f, 6);
        MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), elem.get());
    }

    static Bytes Member(UCHAR last) { return {0x02, 0x11, 0x22, 0x33, 0x44, last}; }
};

TEST_F(AdhocLeave, EveryPeerOfTheNetworkIsDeauthenticated)
{
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork());
    MemberBeacon(0x01);
    MemberBeacon(0x02);
    MemberBeacon(0x03);
    ASSERT_EQ(ReadOnce(port0_->ConnectionFlags) & 0x83u, 0x82u) << "the ad hoc link";
    ASSERT_EQ(adapter_->Keys.AdhocPeerCount, 3u);
    (void)Drain();
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(DisconnectRequest(adapter_.get(), port0_, &written, &needed, 1, nullptr), STATUS_SUCCESS);
    // One deauthentication a peer, each confirmed to the connect-control machine (machine 5, message 36).
    const std::vector<Posted> posted = Drain();
    const auto confirms = std::count_if(posted.begin(), posted.end(),
                                        [](const Posted& p) { return p.machine == 5 && p.msg == 36; });
    EXPECT_EQ(confirms, 3);
    EXPECT_EQ(adapter_->WorkingCfg.NetworkType, 1u) << "the network type is infrastructure again";
}

}  // namespace
}  // namespace jointest
