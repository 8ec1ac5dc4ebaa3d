// After a firmware recovery of a third-generation chip the firmware has no link: the driver asks the OS
// to roam (reason 10). When that indication cannot be built (its buffer refused once), the OS must still
// learn that the link is gone: it is told a disassociation and is no longer connected, instead of
// keeping a dead link for connected.
#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "kshim/host/control.h"
#include "support/eventually.h"

namespace reconnect_e2e {
namespace {

using kshim::host::ConnectionState;

const char kOpen[] = R"([[ap]]
name = "open"
ssid = "Open"
bssid = "02:00:00:0a:b0:05"
band = "2.4"
channel = 6
signal = -45
phy = ["ht"]
)";

class RecoveryReconnect : public e2e::EndToEnd {
protected:
    // The firmware asserts on the connected station; the recovery runs with the indication buffers
    // (pool tag "ZV41") refused from the `refused`-th request on (0: none), one request each.
    void AssertWithRefusedIndication(unsigned refused)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(0x3602, kOpen));
        const Outcome o = ScanAndConnect("Open");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
        roamsBefore_ = wifi_->RoamingNeededReasons().size();
        disassociationsBefore_ = wifi_->Disassociations().size();
        if (refused != 0) {
            kshim::host::FaultArmRequest("pool", "ZV41", refused, STATUS_INSUFFICIENT_RESOURCES, false);
        }
        chip_->AssertFirmware();
        told_ = qzl_test::Eventually(
            [&] {
                wifi_->Poll();  // the OS reads its indications
                return wifi_->RoamingNeededReasons().size() > roamsBefore_ ||
                       wifi_->Connection().state != ConnectionState::Connected;
            },
            30000);
        kshim::host::FaultClearAll();
    }

    size_t roamsBefore_ = 0;
    size_t disassociationsBefore_ = 0;
    bool told_ = false;
};

TEST_F(RecoveryReconnect, TheRecoveredChipAsksTheOsToRoam)
{
    AssertWithRefusedIndication(0);
    ASSERT_TRUE(told_) << "30 s after the assert the OS was told nothing";
    ASSERT_GT(wifi_->RoamingNeededReasons().size(), roamsBefore_);
    EXPECT_EQ(wifi_->RoamingNeededReasons().back(), 10u);
}

TEST_F(RecoveryReconnect, ARoamingNeededIndicationThatCannotBeBuiltIsReplacedByALinkLoss)
{
    AssertWithRefusedIndication(1);
    EXPECT_TRUE(told_) << "30 s after the assert the OS still takes the dead link to be connected";
    EXPECT_EQ(wifi_->RoamingNeededReasons().size(), roamsBefore_) << "the refused indication reached the OS";
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    EXPECT_GT(wifi_->Disassociations().size(), disassociationsBefore_) << "the OS was told a disassociation";
}

}  // namespace
}  // namespace reconnect_e2e
