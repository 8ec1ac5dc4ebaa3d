// Target wake time on a link the OS made, on both generations: the station joins an HE access point
// whose TWT responder accepts (world file `twt = "accept"`), and the TWT test request of the private
// control interface sets an agreement up and tears it down. What crossed the boundaries is checked:
// the TWT frames the access point took and what it holds, and the agreement updates the simulated
// firmware received.
#include <cstring>

#include "e2e_support.h"
#include "fw/twt.h"
#include "support/eventually.h"

namespace {

namespace host = kshim::host;

const sim::air::Mac kAp = {0x02, 0x00, 0x00, 0x05, 0x7e, 0x01};
const char kWorld[] = R"([[ap]]
name = "wake"
ssid = "Wake"
bssid = "02:00:00:05:7e:01"
band = "5"
channel = 36
phy = ["ht", "vht", "he"]
signal = -45
twt = "accept"
)";

// The private request (control code 0x00170002, OID 0x0FFFC202) and its record: argument count,
// command, flow, a byte not used, trigger, protection, flow type, setup command, nominal minimum wake
// duration, wake interval exponent, u16 mantissa.
constexpr ULONG kPrivateIoctl = 0x00170002;
constexpr uint32_t kOidTwtTest = 0x0FFFC202;
constexpr uint8_t kCmdSetup = 4;
constexpr uint8_t kCmdTeardown = 5;
constexpr uint8_t kActionSetup = 6;
constexpr uint8_t kActionTeardown = 7;
constexpr uint8_t kAgreementAdd = 0;
constexpr uint8_t kAgreementDelete = 2;

class Twt : public e2e::EndToEnd {
protected:
    void Join()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kWorld));
        const Outcome o = ScanAndConnect("Wake");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
        ASSERT_TRUE(qzl_test::Settle());
        ap_ = world_->FindAccessPoint(kAp);
        ASSERT_NE(ap_, nullptr);
    }

    void Request(const std::vector<uint8_t>& record)
    {
        std::vector<uint8_t> oid(4);
        std::memcpy(oid.data(), &kOidTwtTest, 4);
        host::DeviceControlRequest r = os_.SendDeviceControl(u"\\DosDevices\\QZLWLAN", kPrivateIoctl, oid, record.size(), record);
        ASSERT_TRUE(r.Wait());
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    }

    // The agreement updates the firmware received, in order.
    std::vector<sim::fw::TwtAgreementUpdate> Agreements() { return sim::fw::TwtAgreementUpdates(Ram().Exchanges()); }

    sim::air::AccessPoint* ap_ = nullptr;
};

// The setup of flow 2 (suggest, 64 x 256 us every 512 << 10 us) goes out, the access point accepts and
// holds the agreement, and the firmware gets it; the teardown of flow 2 ends it on both sides.
TEST_P(Twt, AnAgreementTheAccessPointAcceptsReachesTheFirmwareAndIsTornDown)
{
    ASSERT_NO_FATAL_FAILURE(Join());
    ASSERT_NO_FATAL_FAILURE(Request({10, kCmdSetup, 2, 0, 1, 0, 0, 1, 64, 10, 0x00, 0x02}));
    ASSERT_TRUE(qzl_test::Eventually([&] { return !Agreements().empty(); }, 10000)) << "no agreement reached the firmware";
    std::vector<sim::air::TwtExchange> x = ap_->TwtExchanges();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].action, kActionSetup);
    ASSERT_TRUE(x[0].answer.has_value());
    EXPECT_EQ(*x[0].answer, 4) << "accept";
    ASSERT_EQ(ap_->TwtAgreements().size(), 1u);
    std::vector<sim::fw::TwtAgreementUpdate> a = Agreements();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].action, kAgreementAdd);
    EXPECT_EQ(a[0].flowId, 2);
    EXPECT_EQ(a[0].targetWakeTime, x[0].request.targetWakeTime);
    EXPECT_EQ(a[0].exponent, 10);
    EXPECT_EQ(a[0].mantissa, 512);
    EXPECT_EQ(a[0].minWakeDuration, 64);

    ASSERT_NO_FATAL_FAILURE(Request({3, kCmdTeardown, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Agreements().size() >= 2; }, 10000)) << "the teardown did not reach the firmware";
    a = Agreements();
    EXPECT_EQ(a[1].action, kAgreementDelete);
    EXPECT_EQ(a[1].flowId, 2);
    x = ap_->TwtExchanges();
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[1].action, kActionTeardown);
    EXPECT_TRUE(ap_->TwtAgreements().empty());
    EXPECT_EQ(ap_->TwtDropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, Twt, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
