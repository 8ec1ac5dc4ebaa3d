// The take-down of the OS's Wi-Fi Direct client port while it is linked to its group owner: the group owner
// gets a deauthentication with reason 3 (the station leaves) on the air.
#include "Common/p2p/p2pms.h"
#include "p2p_action/p2prx_fixture.h"
#include "support/join_steps.h"

#include <optional>

namespace {

using namespace p2prx;

class ClientTakeDown : public RxTest {};

TEST_F(ClientTakeDown, ALinkedClientDeauthenticatesFromItsOwnerWithReasonThree)
{
    PMP_PORT client = WifiDirectPort(2, 32, WFD_CLIENT);
    ASSERT_NE(client, nullptr);
    const UCHAR owner[6] = {0x02, 0x66, 0x55, 0x44, 0x33, 0x22};
    qzl_test::Associate(Adapter(), client, owner, "DIRECT-qz", 6, BAND_24G);
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_NE(ReadOnce(client->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
    kshim::host::WifiClearIndications();
    ASSERT_EQ(P2pMsDown(Adapter(), client), STATUS_SUCCESS);
    std::optional<Bytes> deauth;
    ASSERT_TRUE(qzl_test::Eventually(
        [&] {
            for (const Bytes& f : Air()) {
                if (f.size() >= 26 && f[0] == 0xC0 && Bytes(f.begin() + 4, f.begin() + 10) == Bytes(owner, owner + 6)) {
                    deauth = f;
                    return true;
                }
            }
            return false;
        },
        5000))
        << "no deauthentication to the group owner on the air";
    EXPECT_EQ((*deauth)[24], 3);
    EXPECT_EQ((*deauth)[25], 0);
    EXPECT_EQ(Bytes(deauth->begin() + 16, deauth->begin() + 22), Bytes(owner, owner + 6)) << "the group's BSSID";
}

}  // namespace
