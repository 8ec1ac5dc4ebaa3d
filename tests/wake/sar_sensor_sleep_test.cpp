// The platform's SAR sensor across a sleep: the bring-up opens its WMI blocks and registers for its
// notifications, the way down closes them, and the way up opens them again, so that a notification
// after the resume reaches the driver and a new sensor mode re-applies the regulatory domain.
#include <gtest/gtest.h>

#include "bringup/bringup_support.h"
#include "hal/common/sar.h"
#include "kshim/host/bus.h"
#include "kshim/host/wake.h"
#include "support/chip_name.h"
#include "support/eventually.h"

namespace {

using kshim::host::SleepOptions;

class SarSensorSleep : public bringup::BringUpTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    // The platform offers WMI with the SAR sensor (active, mode 1) and its notification block.
    void Start()
    {
        kshim::host::WmiEnable(true);
        kshim::host::WmiBlock sensor;
        sensor.methods = {{1, 7}, {2, 1}, {3, 1}};
        kshim::host::WmiBlockSet(SAR_SENSOR_BLOCK_GUID, sensor);
        kshim::host::WmiBlockSet(SAR_NOTIFICATION_GUID, kshim::host::WmiBlock());
        ASSERT_NO_FATAL_FAILURE(AddDevice(GetParam()));
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        Quiesce();
    }

    // The executions of the sensor's mode method (3) so far.
    static size_t ModeReads()
    {
        size_t n = 0;
        for (const auto& e : kshim::host::WmiExecutions()) {
            n += e.first == SAR_SENSOR_BLOCK_GUID.Data1 && e.second == 3 ? 1 : 0;
        }
        return n;
    }
};

TEST_P(SarSensorSleep, TheWayUpOpensTheSensorAgainAndItsNotificationsCount)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Open: the sensor block and the notification block, the notification heard.
    EXPECT_EQ(kshim::host::WmiOpenObjects(), 2u);
    size_t reads = ModeReads();
    EXPECT_TRUE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));
    EXPECT_EQ(ModeReads(), reads + 1) << "the notification reads the sensor mode";

    for (SleepOptions::Wake wake : {SleepOptions::Wake::DoNotArm, SleepOptions::Wake::Arm}) {
        SleepOptions sleep;
        sleep.wake = wake;
        ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
        EXPECT_EQ(kshim::host::WmiOpenObjects(), 0u) << "the way down closes the sensor";
        EXPECT_FALSE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));

        ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
        Quiesce();
        EXPECT_EQ(kshim::host::WmiOpenObjects(), 2u) << "the way up opens the sensor again";
        // A new sensor mode after the resume selects another SAR table (4, then 1 again) and re-applies
        // the domain: the firmware receives the domain command again.
        kshim::host::WmiBlockAnswer(SAR_SENSOR_BLOCK_GUID, 3, wake == SleepOptions::Wake::Arm ? 1 : 4);
        Quiesce();
        const size_t mark = Ram().Exchanges().size();
        reads = ModeReads();
        EXPECT_TRUE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));
        EXPECT_EQ(ModeReads(), reads + 1) << "the notification is heard after the resume";
        Quiesce();
        EXPECT_GT(Ram().Exchanges().size(), mark) << "the domain goes to the firmware for the new table";
    }
}

// A stop of the device (D3Final) closes the sensor; the next start's bring-up opens it again, and its
// notifications count again.
TEST_P(SarSensorSleep, TheNextStartOpensTheSensorAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(kshim::host::WmiOpenObjects(), 2u);
    ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::WmiOpenObjects(), 0u) << "the stop closes the sensor";
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    EXPECT_EQ(kshim::host::WmiOpenObjects(), 2u) << "the bring-up opens the sensor again";
    const size_t reads = ModeReads();
    EXPECT_TRUE(kshim::host::WmiRaiseEvent(SAR_NOTIFICATION_GUID));
    EXPECT_EQ(ModeReads(), reads + 1) << "the notification is heard after the start";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SarSensorSleep, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
