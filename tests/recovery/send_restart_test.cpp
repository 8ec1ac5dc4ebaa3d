// When a firmware recovery of the second generation has restarted the firmware, the frames that were
// on the data rings wait parked on their port (their buffer lists); transmission may resume once the
// recovery ends, and the send-restart thread ("WdiSendDataThreadAfterSER") then sends port 0's parked
// lists. A station port sends no relayed frames: the relayed frame's wrapper comes back to the
// management-frame block, its record to the pool.
#include "bringup/bringup_support.h"

#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"

namespace recovery_test {
namespace {

class SendRestart : public bringup::BringUpTest {};

// The block's free wrappers, counted under the block's lock as the driver changes the count (the send
// thread hands wrappers back while the test waits).
ULONG FreeWrappersOf(PMGMT_FRAME_BLOCK mgmt)
{
    KIRQL irql;
    KeAcquireSpinLock(&mgmt->Lock, &irql);
    const ULONG n = mgmt->RecordList.Count;
    KeReleaseSpinLock(&mgmt->Lock, irql);
    return n;
}

TEST_F(SendRestart, AfterTheRecoveryPortZerosParkedFramesAreSentOrHandedBack)
{
    kshim::host::ClockSetAuto();
    AddDevice(0x3502);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    std::unique_ptr<sim::air::World> world;
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    Quiesce();
    MP_ADAPTER* a = Adapter();
    PMP_PORT port0 = a->PortList[0];
    ASSERT_NE(ReadOnce(port0->ConnectionFlags) & 0x80u, 0u) << "the linked port may send";

    // A relayed frame wrapped in a buffer list of the management-frame block, on the data rings (its
    // record waits for its transmit-done report) when the firmware is restarted.
    PMGMT_FRAME_BLOCK mgmt = a->MgmtFrameBlock;
    const ULONG freeWrappers = mgmt->RecordList.Count;
    const ULONG poolFree = TxDmaqGetFreeCount(a, 0);
    std::vector<uint8_t> relayed(100, 0x5A);
    relayed[0] = 0x08;
    relayed[1] = 0x02;
    PTX_DMAQ_DESC record = NdisCommonAllocateNdisNetBufferList(a, 0, relayed.data(), 100);
    ASSERT_NE(record, nullptr);
    TxDoneWaitqEnqueue(a, record);
    ASSERT_EQ(mgmt->RecordList.Count, freeWrappers - 1);

    const ULONG recoveries = a->Recovery.FwRecoveryCount;
    ASSERT_EQ(QZEnqueueInternalCmd(a, port0, INTERNAL_CMD_FW_RECOVERY, nullptr, 0), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually(
        [&] { return ReadOnce(a->Recovery.FwRecoveryCount) == recoveries + 1 && ReadOnce(a->Recovery.FwRecoveryState) == 0; },
        30000))
        << "the recovery ends";
    EXPECT_TRUE(qzl_test::Eventually([&] { return FreeWrappersOf(mgmt) == freeWrappers; }, 1000))
        << "the parked relayed frame stays parked after the recovery";
    EXPECT_EQ(TxDmaqGetFreeCount(a, 0), poolFree);
}

}  // namespace
}  // namespace recovery_test
