// A client following its group owner's notice of absence sends no data while the owner is away: the
// per-port dequeue's transmit permission waits during each absence of the schedule and allows the
// port again when the owner is present.
#include "p2p_link/p2plink_fixture.h"

#include "platform/ndiscommon/ndiscommonhif_xmit.h"

namespace {

using p2plinktest::NoaAttribute;
using p2plinktest::P2pElement;
using p2plinktest::P2pLinkTest;

TEST_F(P2pLinkTest, TransmitPermissionWaitsWhileTheGroupOwnerIsAbsent)
{
    constexpr NTSTATUS kWait = static_cast<NTSTATUS>(0xC0000001L);
    ASSERT_EQ(ChkTxSwStatus(A(), port0_), STATUS_SUCCESS);
    // Count 2, 30 ms absent every 100 ms, the first absence 50 ms on.
    Hear(P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000})));
    (void)DrainCommands();
    struct Step {
        const char* what;
        ULONG ms;
        NTSTATUS permission;
    };
    for (const Step& s : {Step{"before the first absence", 48, STATUS_SUCCESS}, Step{"first absence", 1, kWait},
                          Step{"still absent", 28, kWait}, Step{"present again", 2, STATUS_SUCCESS},
                          Step{"second absence", 70, kWait}, Step{"schedule used up", 30, STATUS_SUCCESS}}) {
        (void)AdvanceAndTick(s.ms);
        EXPECT_EQ(ChkTxSwStatus(A(), port0_), s.permission) << s.what;
    }
}

}  // namespace
