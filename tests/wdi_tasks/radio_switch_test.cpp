// The firmware's report of the hardware radio switch on a started third-generation device: a report the
// radio procedures find nothing to do for leaves no task pending, so the OS's next task is taken.
#include "fw/unified_events.h"
#include "kshim/host/wifi_service.h"
#include "support/eventually.h"
#include "wdi_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RadioSwitch : public wdi_test::WdiTest {
protected:
    // The unified radio-status event (0x80): result 0 at byte 16, the switch position at byte 20 (the
    // body follows the 12-byte event header).
    void SwitchReport(uint8_t position)
    {
        Bytes body(8, 0);
        body.push_back(position);
        Ram().Raise(sim::fw::EncodeUnifiedEventRaw(0x80, 0, body));
        Quiesce();
        ASSERT_TRUE(qzl_test::Settle());
    }

    // The OS's change of port 0's operation mode to station: a task that completes at once.
    NTSTATUS StationTask(uint32_t transactionId)
    {
        const uint32_t mode = kshim::host::kWdiOperationModeStation;
        const Bytes value = {static_cast<uint8_t>(mode), 0, 0, 0};
        return Send(kshim::host::kWdiTaskChangeOperationMode, 0, transactionId,
                    kshim::host::WdiTlv(WDI_TLV_CURRENT_OPERATION_MODE, value))
            .Status();
    }
};

// With the software and hardware radio states on ("Radio" 7, the installation's value), a switch
// report of off finds nothing to switch: the OS's tasks go on being taken.
TEST_F(RadioSwitch, AReportTheRadioProceduresDoNothingForLeavesTheOsTasksFree)
{
    const REGISTRY_RADIO_STATE& radio = Adapter()->RadioState;
    ASSERT_EQ(radio.SoftwareRadioState, 1);
    ASSERT_EQ(radio.HardwareRadioState, 1);
    ASSERT_EQ(radio.RadioOn, 1);
    ASSERT_EQ(StationTask(0x61), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(SwitchReport(0));
    ASSERT_EQ(radio.FirmwareRadioState, 0) << "the report was taken";
    EXPECT_EQ(Adapter()->RadioOffBySwitch, 1);
    EXPECT_EQ(StationTask(0x62), STATUS_SUCCESS) << "the next task is taken";
    EXPECT_EQ(Adapter()->Wdi.CntlBlock.TaskPending, 0);
}

}  // namespace
