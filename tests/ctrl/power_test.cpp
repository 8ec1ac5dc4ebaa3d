// The control tool's radio switch and the platform's D3cold flags.
#include <gtest/gtest.h>

#include <vector>

#include "kshim/host/bus.h"
#include "private_request_fixture.h"
#include "request_helpers.h"
#include "support/adhoc_join.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

using namespace ctrltest;

constexpr ULONG kSetRadio = 0xFFFCF00E;
constexpr ULONG kD3PlatformInfo = 0xFFFCF021;
constexpr ULONG kRadioOffFlag = 0x20000;

class PowerRequests : public PrivateRequestTest {
protected:
    // What the firmware was told, in order: 1 radio on, 0 off.
    std::vector<uint8_t> RadioStates(USHORT id)
    {
        Quiesce();
        if (id == 0x3602) {
            return Ram().Unified().Record().bandGapClocks;
        }
        std::vector<uint8_t> out;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            if (c.cmdId == 0xED && c.extCmdId == 0x07 && c.payload.size() >= 2 && c.payload[0] == 7) {
                out.push_back(c.payload[1] == 2 ? 1 : 0);  // 2 on, 1 off
            }
        }
        return out;
    }
};

TEST_F(PowerRequests, TheRadioSwitchSetsTheFlagAndTellsTheFirmwareByGeneration)
{
    for (USHORT id : {0x3502, 0x3602}) {
        SCOPED_TRACE(id);
        Up(id);
        const std::vector<uint8_t> before = RadioStates(id);
        Bytes off(4, 0);
        DeviceControlRequest r = Request(kSetRadio, off);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 4u);
        EXPECT_NE(Adapter()->Flags & kRadioOffFlag, 0);
        Bytes on(4, 0);
        on[0] = 9;
        EXPECT_EQ(Request(kSetRadio, on).Status(), STATUS_SUCCESS);
        EXPECT_EQ(Adapter()->Flags & kRadioOffFlag, 0);
        std::vector<uint8_t> told = RadioStates(id);
        ASSERT_EQ(told.size(), before.size() + 2);
        EXPECT_EQ(told[before.size()], 0);
        EXPECT_EQ(told[before.size() + 1], 1);
        EXPECT_EQ(Request(kSetRadio, Bytes(3)).Status(), kOverflow);
        Down();
    }
}

TEST_F(PowerRequests, TheD3ColdFlagsAnswerInTheRecordItself)
{
    Up(0x3602);
    Bytes record(24, 0xEE);
    Put32(record, 0, 0);
    DeviceControlRequest r = Request(kD3PlatformInfo, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
    Put32(record, 0, 1);
    EXPECT_EQ(Request(kD3PlatformInfo, record).Status(), static_cast<NTSTATUS>(0xC000000DL)) << "selector 1";
    EXPECT_EQ(Request(kD3PlatformInfo, Bytes(25)).Status(), kOverflow) << "exactly 24";
}

}  // namespace

namespace {

using namespace ctrltest;

class LinkSpeed : public PrivateRequestTest {};

TEST_F(LinkSpeed, TheSwitchRunsOnlyWithEveryPortIdleOnAChipThatHasIt)
{
    SetConfig("NetworkType", 2);  // a join's beacon step may make the station's link an ad hoc one
    Up(0x3502);
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    Quiesce();
    ASSERT_NE(Adapter()->PortList[1], nullptr);
    Bytes record(12, 0x11);
    Put32(record, 0, 0);
    const auto busy = [&](const char* what) {
        SCOPED_TRACE(what);
        DeviceControlRequest r = Request(0xFFFCF116, record);
        EXPECT_EQ(r.Status(), static_cast<NTSTATUS>(0xC0000001L));
        EXPECT_EQ(r.Output()[4], 0) << "ports busy";
        EXPECT_EQ(r.Output()[5], 0x11);
    };
    // An ad hoc link: the OS's station adapter joins the ad hoc network "adhoc" on channel 6 (the join
    // request, whose channel grant the firmware answers, then a member's beacon heard while joining).
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    MP_PORT* station = Adapter()->PortList[0];
    const UCHAR ibss[MAC_ADDR_LEN] = {0x32, 0x66, 0x55, 0x44, 0x33, 0x32};
    qzl_test::JoinRequest(Adapter(), station, ibss, "adhoc", 6, BAND_24G);
    ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(station->Channel.PrimaryChannel) == 6; }, 20000));
    Quiesce();
    ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(Adapter(), station, ibss, "adhoc", 6));
    busy("ad hoc link");
    // An infrastructure link, whose link up ends the ad hoc one: the station associated and linked,
    // then its link taken down.
    ASSERT_NE(AssociateStation(device_, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}), nullptr);
    ASSERT_EQ(ReadOnce(station->ConnectionFlags) & 0x2u, 0u);
    busy("infrastructure link");
    ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
    DeviceControlRequest idle = Request(0xFFFCF116, record);
    // Idle ports: the chip's switch runs (the simulated link does not change speed, so it reports
    // its failure) and the ports-idle byte stays.
    EXPECT_EQ(idle.Output()[4], 0x11);
    EXPECT_EQ(idle.Output()[5], 0x11);
    Put32(record, 0, 2);
    EXPECT_EQ(Request(0xFFFCF116, record).Status(), static_cast<NTSTATUS>(0xC000000DL));
    EXPECT_EQ(Request(0xFFFCF116, Bytes(7)).Status(), kOverflow);
}

TEST_F(LinkSpeed, AChipWithoutTheSwitchSaysSo)
{
    Up(0x3501);
    Bytes record(8, 0x11);
    Put32(record, 0, 0);
    DeviceControlRequest r = Request(0xFFFCF116, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Output()[5], 0);
    EXPECT_EQ(r.Output()[4], 0x11);
}

}  // namespace

namespace {

using namespace ctrltest;

class GeoSar : public PrivateRequestTest {};

TEST_F(GeoSar, TheGeographicMethodsAreReadIntoTheRecordWithTheirLength)
{
    Up(0x3602);
    std::vector<uint32_t> qzag(23);
    for (size_t i = 0; i < qzag.size(); ++i) {
        qzag[i] = static_cast<uint32_t>(0x40 + i);
    }
    kshim::host::AcpiMethodSet("QZAG", qzag);
    Bytes record(35, 0xEE);
    Put32(record, 0, 0);
    DeviceControlRequest r = Request(0xFFFCF126, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
    EXPECT_EQ(Get32(r.Output(), 8), 23u);
    for (size_t i = 0; i < 23; ++i) {
        EXPECT_EQ(r.Output()[12 + i], 0x40 + i) << i;
    }

    // "QZAS" is missing on this platform: its status, length 0.
    Put32(record, 0, 1);
    Put32(record, 8, 0x77);
    DeviceControlRequest missing = Request(0xFFFCF126, record);
    EXPECT_NE(missing.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Get32(missing.Output(), 8), 0u);
    EXPECT_EQ(kshim::host::AcpiEvaluations().back(), "QZAS");

    Put32(record, 0, 2);
    EXPECT_EQ(Request(0xFFFCF126, record).Status(), static_cast<NTSTATUS>(0xC000000DL));
    kshim::host::AcpiMethodsReset();
}

}  // namespace
