// Target wake time on a link the OS made, on both generations: the station joins an HE access point
// whose TWT responder accepts (world file `twt = "accept"`), and the TWT test request of the private
// control interface sets an agreement up and tears it down. What crossed the boundaries is checked:
// the TWT frames the access point took and what it holds, and the agreement updates the simulated
// firmware received. The TWT frames the device puts on the air are watched with their times, and a
// loss on the air (the frame reported not acknowledged) tells a frame sent again from one given up.
#include <cstring>
#include <mutex>

#include "e2e_support.h"
#include "fw/twt.h"
#include "support/eventually.h"

namespace {

namespace host = kshim::host;

const sim::air::Mac kAp = {0x02, 0x00, 0x00, 0x05, 0x7e, 0x01};
const char kTwtWorld[] = R"([[ap]]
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
constexpr uint8_t kCmdSuspend = 6;
constexpr uint8_t kActionSetup = 6;
constexpr uint8_t kActionTeardown = 7;
constexpr uint8_t kActionInformation = 11;
constexpr uint8_t kAgreementAdd = 0;
constexpr uint8_t kAgreementDelete = 2;

class Twt : public e2e::EndToEnd {
protected:
    void Join()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kTwtWorld));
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

    // A TWT frame (category 22) the device put on the air, or lost there, and the clock's time then.
    struct OnAir {
        uint8_t action = 0;
        bool lost = false;
        int64_t time = 0;
    };

    // Watches the TWT frames the device sends; the first `lose` frames of action `action` are lost on
    // the air (reported not acknowledged).
    void Watch(uint8_t action, size_t lose)
    {
        firmware_->DataRadio().SetObserver([this](const sim::fw::SentDataFrame& f) {
            if (f.bytes.size() > 25 && f.bytes[0] == 0xD0 && f.bytes[24] == 22) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The loss filter looked at this frame just before (the same send, under the chip's lock).
                air_.push_back({f.bytes[25], lastLost_, kshim::host::ClockNow()});
                lastLost_ = false;
            }
        });
        firmware_->DataRadio().SetLoss([this, action, lose](const std::vector<uint8_t>& f) {
            if (f.size() <= 25 || f[0] != 0xD0 || f[24] != 22 || f[25] != action) {
                return false;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            lastLost_ = lost_ < lose;
            lost_ += lastLost_ ? 1 : 0;
            return lastLost_;
        });
    }
    void StopWatching()
    {
        firmware_->DataRadio().SetLoss(nullptr);
        firmware_->DataRadio().SetObserver(nullptr);
    }
    std::vector<OnAir> Air(uint8_t action)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<OnAir> out;
        for (const OnAir& a : air_) {
            if (a.action == action) {
                out.push_back(a);
            }
        }
        return out;
    }
    size_t Lost()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }
    // Lets `ms` of the clock pass with the link up.
    void Pass(int64_t ms)
    {
        const int64_t until = kshim::host::ClockNow() + ms * 10000;
        ASSERT_TRUE(qzl_test::Eventually([&] { return kshim::host::ClockNow() >= until; }, 20000));
        ASSERT_TRUE(qzl_test::Settle());
    }

    void TearDown() override
    {
        if (firmware_) {
            StopWatching();
        }
        e2e::EndToEnd::TearDown();
    }

    sim::air::AccessPoint* ap_ = nullptr;
    std::mutex mutex_;
    std::vector<OnAir> air_;
    bool lastLost_ = false;
    size_t lost_ = 0;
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

// A setup frame the access point never acknowledges is given up, not sent again: one setup frame on
// the air, none in the ten seconds after, no agreement on either side, and the flow is idle again (a
// new request of the flow goes out and is accepted).
TEST_P(Twt, ASetupFrameLostOnTheAirIsGivenUpAndTheFlowTakesANewRequest)
{
    ASSERT_NO_FATAL_FAILURE(Join());
    Watch(kActionSetup, 1000);
    ASSERT_NO_FATAL_FAILURE(Request({10, kCmdSetup, 3, 0, 1, 0, 0, 1, 64, 10, 0x00, 0x02}));
    ASSERT_TRUE(qzl_test::Eventually([&] { return Lost() >= 1; }, 10000)) << "no setup frame went out";
    ASSERT_NO_FATAL_FAILURE(Pass(10000));
    const std::vector<OnAir> setups = Air(kActionSetup);
    ASSERT_EQ(setups.size(), 1u) << "a setup frame not acknowledged is not sent again";
    EXPECT_TRUE(setups[0].lost);
    EXPECT_EQ(Lost(), 1u);
    EXPECT_TRUE(Agreements().empty());
    EXPECT_TRUE(ap_->TwtExchanges().empty());
    EXPECT_TRUE(ap_->TwtAgreements().empty());

    // The flow is idle again: the same request goes out and the access point accepts it.
    StopWatching();
    ASSERT_NO_FATAL_FAILURE(Request({10, kCmdSetup, 3, 0, 1, 0, 0, 1, 64, 10, 0x00, 0x02}));
    ASSERT_TRUE(qzl_test::Eventually([&] { return !Agreements().empty(); }, 10000)) << "the new request was not taken";
    std::vector<sim::fw::TwtAgreementUpdate> a = Agreements();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].action, kAgreementAdd);
    EXPECT_EQ(a[0].flowId, 3);
    EXPECT_EQ(a[0].slot, 0) << "the lost request took no slot";
    ASSERT_EQ(ap_->TwtExchanges().size(), 1u);
}

// A teardown or suspend (information frame without next TWT) the access point does not acknowledge
// goes out again at once (on its transmit status, no timer); the agreement stays in the firmware until
// the frame is delivered, then the firmware deletes it (one delete, then the peer action). The
// teardown frees the slot (a new setup of the flow takes slot 0 again).
TEST_P(Twt, ATeardownOrSuspendLostOnTheAirIsSentAgainUntilDelivered)
{
    struct Row {
        uint8_t command;
        uint8_t action;
        bool slotFreed;
    };
    const Row rows[] = {
        {kCmdTeardown, kActionTeardown, true},
        {kCmdSuspend, kActionInformation, false},
    };
    ASSERT_NO_FATAL_FAILURE(Join());
    uint8_t flow = 2;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "command " << int(r.command));
        const size_t before = Agreements().size();
        const size_t heard = ap_->TwtExchanges().size();
        ASSERT_NO_FATAL_FAILURE(Request({10, kCmdSetup, flow, 0, 1, 0, 0, 1, 64, 10, 0x00, 0x02}));
        ASSERT_TRUE(qzl_test::Eventually([&] { return Agreements().size() > before; }, 10000)) << "no agreement";
        const uint8_t slot = Agreements().back().slot;

        Watch(r.action, 2);
        ASSERT_NO_FATAL_FAILURE(Request({3, r.command, flow, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(qzl_test::Eventually([&] { return Agreements().size() >= before + 3; }, 10000))
            << "the agreement did not leave the firmware";
        ASSERT_NO_FATAL_FAILURE(Pass(1000));
        const std::vector<OnAir> frames = Air(r.action);
        ASSERT_EQ(frames.size(), 3u) << "two lost, the third delivered";
        EXPECT_TRUE(frames[0].lost);
        EXPECT_TRUE(frames[1].lost);
        EXPECT_FALSE(frames[2].lost);
        // Each goes out on the status of the one before: within a few report periods (2 ms each).
        EXPECT_LE(frames[2].time - frames[0].time, 20 * 10000);
        std::vector<sim::fw::TwtAgreementUpdate> a = Agreements();
        ASSERT_EQ(a.size(), before + 3);
        EXPECT_EQ(a[before + 1].action, kAgreementDelete);
        EXPECT_EQ(a[before + 1].flowId, flow);
        EXPECT_EQ(a[before + 1].slot, slot);
        EXPECT_EQ(a[before + 2].action, 3) << "the peer action";
        const std::vector<sim::air::TwtExchange> x = ap_->TwtExchanges();
        ASSERT_EQ(x.size(), heard + 2) << "the setup, then the one frame heard";
        EXPECT_EQ(x.back().action, r.action);
        EXPECT_EQ(x.back().information, flow);
        StopWatching();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            air_.clear();
            lost_ = 0;
        }
        if (r.slotFreed) {
            // The slot is free: a new setup of the flow is asked for and takes the same slot.
            ASSERT_NO_FATAL_FAILURE(Request({10, kCmdSetup, flow, 0, 1, 0, 0, 1, 64, 10, 0x00, 0x02}));
            ASSERT_TRUE(qzl_test::Eventually([&] { return Agreements().size() >= before + 4; }, 10000))
                << "the new setup was not taken";
            a = Agreements();
            EXPECT_EQ(a[before + 3].action, kAgreementAdd);
            EXPECT_EQ(a[before + 3].slot, slot);
        }
        ++flow;
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Twt, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
