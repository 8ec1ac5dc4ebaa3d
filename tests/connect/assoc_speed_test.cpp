// Link speed and link quality: the data-rate tables against the 802.11 rates, the maximum link speed of
// a port by PHY mode and bandwidth with its 4 Gbit/s cap on older OS builds, and the quality points.
#include <gtest/gtest.h>

#include <memory>

#include "Common/mlme/mlmeinfo.h"
#include "hal/common/hal_desc.h"
#include "kshim/host/control.h"
#include "kshim/host/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wificx/wificxmain.h"
#include "shell/shell_fixture.h"

namespace {

TEST(AssocSpeed, RateTablesHoldThe80211DataRates)
{
    // {value in 100 kbit/s, as the standard's rate tables give it rounded}
    EXPECT_EQ(MlmeInfoHtRate(0, 0, 0), 65);      // 6.5
    EXPECT_EQ(MlmeInfoHtRate(7, 0, 0), 650);     // 65
    EXPECT_EQ(MlmeInfoHtRate(7, 0, 1), 722);     // 72.2
    EXPECT_EQ(MlmeInfoHtRate(15, 1, 1), 3000);   // 300
    EXPECT_EQ(MlmeInfoHtRate(8, 1, 0), 270);     // 27
    EXPECT_EQ(MlmeInfoVhtRate(9, 2, 1, 1), 4333);  // 433.3
    EXPECT_EQ(MlmeInfoVhtRate(9, 3, 2, 1), 17333);  // 1733.3
    EXPECT_EQ(MlmeInfoVhtRate(8, 0, 1, 0), 780);    // 78
    EXPECT_EQ(MlmeInfoHeRate(11, 2, 1, 0), 6005);   // 600.4
    EXPECT_EQ(MlmeInfoHeRate(11, 3, 2, 0), 24020);  // 2401.96
    EXPECT_EQ(MlmeInfoHeRate(0, 0, 1, 2), 73);      // 7.3
    EXPECT_EQ(MlmeInfoHeRate(7, 1, 1, 1), 1625);    // 162.5
    EXPECT_EQ(MlmeInfoEhtRate(13, 4, 2, 0), 57647);  // 5764.7
    EXPECT_EQ(MlmeInfoEhtRate(13, 0, 1, 0), 1721);   // 172.06
    // OFDM (rate report mode 1) by SIGNAL rate code.
    const struct {
        UCHAR code;
        USHORT rate;
    } ofdm[] = {{0xB, 60}, {0xF, 90}, {0xA, 120}, {0xE, 180}, {0x9, 240}, {0xD, 360}, {0x8, 480}, {0xC, 540}, {0x0, 0}, {0x7, 0}};
    for (const auto& row : ofdm) {
        RX_RATE_FIELDS report = {};
        report.Mode = 1;
        report.Mcs = row.code;
        EXPECT_EQ(MlmeInfoRxLinkSpeedOfReport(&report), row.rate) << int(row.code);
    }
    // Outside the tables: 0.
    EXPECT_EQ(MlmeInfoHtRate(16, 0, 0), 0);
    EXPECT_EQ(MlmeInfoHtRate(0, 2, 0), 0);
    EXPECT_EQ(MlmeInfoVhtRate(12, 0, 1, 0), 0);
    EXPECT_EQ(MlmeInfoVhtRate(0, 0, 3, 0), 0);
    EXPECT_EQ(MlmeInfoHeRate(0, 4, 1, 0), 0);
    EXPECT_EQ(MlmeInfoHeRate(0, 0, 1, 3), 0);
    EXPECT_EQ(MlmeInfoEhtRate(14, 0, 1, 0), 0);
    EXPECT_EQ(MlmeInfoEhtRate(0, 5, 1, 0), 0);
}

TEST(AssocSpeed, LinkQualityPointsAndLevels)
{
    const struct {
        CHAR dbm;
        ULONG quality;
    } rows[] = {{-30, 100}, {-70, 75}, {-95, 0}, {-96, 0}, {0, 100}, {-31, 100}, {-50, 88}, {-71, 72}, {-80, 45}};
    for (const auto& row : rows) {
        EXPECT_EQ(MlmeInfoGetLinkQuality(nullptr, row.dbm), row.quality) << int(row.dbm);
    }
    EXPECT_EQ(MlmeInfoGetLinkQualityLevel(0), 0u);
    EXPECT_EQ(MlmeInfoGetLinkQualityLevel(4), 1u);
    EXPECT_EQ(MlmeInfoGetLinkQualityLevel(100), 21u);
}

// An adapter block whose configuration the driver's own read takes ("BWSelection5G",
// "bHideWiFi7CapOS" and the other band switches at their defaults, 0), and a port.
class MaxLinkSpeed : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        port_ = CreateStationPort();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        KOVAsetAntennaPath(adapter_.get(), 2, 2);  // two streams
        OsBuild(22631);
    }
    // The OS's build as the driver reads it at start.
    void OsBuild(uint32_t build)
    {
        kshim::host::SetOsVersion(10, 0, build);
        ASSERT_EQ(QZCXGetOSVersion(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(adapter_->OsBuildNumber, build);
    }
    // The link's PHY mode, band and width, as the link up and the channel set them: the rows' inputs.
    ULONG Speed(UCHAR mode, ULONG band, UCHAR bw)
    {
        port_->WirelessMode = mode;
        port_->Channel.Band = band;
        port_->Channel.Bandwidth = bw;
        return MlmeInfoGetMaxLinkSpeed(adapter_.get(), port_);
    }
    MP_PORT* port_ = nullptr;
};

TEST_F(MaxLinkSpeed, ByPhyModeAndBandwidth)
{
    const struct {
        UCHAR mode;
        ULONG band;
        UCHAR bw;
        ULONG speed;
    } rows[] = {
        {13, 2, 3, 24020},  // HE MCS 11, 2 streams, 160 MHz, 0.8 us
        {14, 3, 7, 57647},  // EHT MCS 13, 320 MHz
        {11, 2, 2, 8667},   // VHT MCS 9, 80 MHz, short GI
        {11, 2, 0, 1733},   // VHT MCS 8 at 20 MHz
        {11, 1, 1, 3000},   // on 2.4 GHz as the HT modes
        {9, 1, 0, 1444},    // HT MCS 15, short GI
        {1, 1, 0, 110},     // 11 Mbit/s
        {4, 1, 0, 540},     // 54 Mbit/s
        {12, 2, 2, 0},      // no lookup
        {13, 2, 5, 0},      // unknown bandwidth code
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Speed(row.mode, row.band, row.bw), row.speed) << int(row.mode) << " " << int(row.bw);
    }
    KOVAsetAntennaPath(adapter_.get(), 1, 1);  // one stream
    EXPECT_EQ(Speed(9, 1, 1), 1500u);  // HT MCS 7, 40 MHz, short GI
    // "bHideWiFi7CapOS" 1; the read puts the antenna paths back to two, so one path is set again.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"bHideWiFi7CapOS", 1}}));
    KOVAsetAntennaPath(adapter_.get(), 1, 1);
    EXPECT_EQ(Speed(14, 3, 3), 12010u);  // HE MCS 11 instead: 1 stream, 160 MHz
}

TEST_F(MaxLinkSpeed, CappedAt4GbitOnOlderBuildsAndNarrowedByTheBandSwitch)
{
    ASSERT_NO_FATAL_FAILURE(OsBuild(22621));
    EXPECT_EQ(Speed(14, 3, 7), 40000u);
    ASSERT_NO_FATAL_FAILURE(OsBuild(22622));
    EXPECT_EQ(Speed(14, 3, 7), 57647u);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BWSelection5G", 1}}));
    KOVAsetAntennaPath(adapter_.get(), 2, 2);  // two streams, as before the read
    EXPECT_EQ(Speed(11, 2, 2), 1733u);  // the 20 MHz speed
    EXPECT_EQ(port_->Channel.Bandwidth, 0);
    EXPECT_EQ(Speed(11, 1, 1), 3000u);  // the 2.4 GHz switch is off
}

}  // namespace
