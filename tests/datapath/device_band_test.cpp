// The band field of a third-generation descriptor for frames of the Wi-Fi Direct device port: the
// device port has no channel of its own and sends on the channel the radio was last given, so its
// frames carry the band of that channel, not the station port's.
#include <gtest/gtest.h>

#include <array>

#include "Common/qzcmd_scan.h"
#include "hal/chips/qz3602.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/adapter.h"
#include "shell/shell_fixture.h"

namespace {

class DeviceBand : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(NdisCommonInitializeSWCtrl(adapter_.get(), nullptr), STATUS_SUCCESS);
        threadsStarted_ = true;
        QZ3602ChipInit(adapter_.get());
        ASSERT_EQ(adapter_->HalInfo.ChipCode, 0x3602);
    }

    ULONG BandField(PMP_PORT port)
    {
        TX_FRAME_INFO info{};
        info.Length = 60;
        info.HeaderLength = 24;
        info.FrameType = 0;
        info.FrameSubtype = 13;  // an action frame
        info.Port = port;
        info.Ack = 1;
        std::array<UCHAR, 32> d{};
        AsicArvel3xXmitWriteTxD(adapter_.get(), d.data(), &info);
        return TxdGetField(d.data(), 1, 12, 13);
    }
};

TEST_F(DeviceBand, TheDevicePortsFramesCarryTheBandOfTheChannelTheRadioWasGiven)
{
    MP_PORT* device = CreatePort(2, 8);
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    struct Case {
        const char* what;
        UCHAR channel, band;
        ULONG field;
    } cases[] = {
        {"listen channel 6 (2.4 GHz)", 6, 1, 0},
        {"channel 36 (5 GHz)", 36, 2, 1},
        {"listen channel 11 again", 11, 1, 0},
    };
    for (const Case& c : cases) {
        // The firmware's grant of the channel the device port asked for.
        QzCmdChPrivilegeRecordGrant(adapter_.get(), device->BssIndex, c.channel, c.band);
        ASSERT_EQ(adapter_->CurrentBand, c.band) << c.what;
        // Port 0 has no band of its own before a join.
        ASSERT_EQ(adapter_->PortList[0]->Channel.Band, 0) << c.what;
        EXPECT_EQ(BandField(device), c.field) << c.what;
    }
}

}  // namespace
