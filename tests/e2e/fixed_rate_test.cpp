// A fixed transmit rate set through the private fixed-rate request, end to end on the second
// generation (whose request keeps the rate in port 0's PHY word): every data descriptor of the
// station's QoS traffic carries the rate, and the first frames of the TID are still followed by the
// device's ADDBA request.
#include <cstring>
#include <mutex>
#include <vector>

#include "support/traffic_world.h"
#include "e2e_support.h"
#include "fw/data_air.h"
#include "support/eventually.h"

namespace {

namespace host = kshim::host;

const sim::air::Mac& kFixedRateAp = qzl_test::kTrafficAp;
const char* const kFixedRateWorld = qzl_test::kTrafficWorld;

// The private request (control code 0x00170002, OID 0xFFFCF00F) and its 40-byte record of u32
// fields: enable, PHY mode (1 OFDM, 2 HT), bandwidth, rate index, streams, short guard interval, a
// word not read, STBC, LDPC, and one more.
constexpr ULONG kFixedRateIoctl = 0x00170002;
constexpr uint32_t kOidFixedRate = 0xFFFCF00F;

class FixedRate : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WMMCapable", 1);  // a QoS link: its frames may be aggregated
    }
    void TearDown() override
    {
        if (firmware_) {
            firmware_->DataRadio().SetObserver(nullptr);
        }
        e2e::EndToEnd::TearDown();
    }

    void Join()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kFixedRateWorld));
        world_->FindAccessPoint(kFixedRateAp)->SetEchoData(true);
        const Outcome o = ScanAndConnect("traffic");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
        ASSERT_TRUE(wifi_->DataPathOpen());
        const std::vector<sim::air::StationInfo> stations = world_->FindAccessPoint(kFixedRateAp)->Stations();
        ASSERT_EQ(stations.size(), 1u);
        station_ = stations[0].address;
        firmware_->DataRadio().SetObserver([this](const sim::fw::SentDataFrame& f) {
            std::lock_guard<std::mutex> lock(airMutex_);
            if (f.bytes.size() >= 24 && (f.bytes[0] & 0x4C) == 0x08) {  // data with a body
                air_.push_back(f);
            }
        });
        ASSERT_TRUE(qzl_test::Settle());
    }

    void SetFixedRate(uint32_t mode, uint32_t rate)
    {
        std::vector<uint8_t> oid(4);
        std::memcpy(oid.data(), &kOidFixedRate, 4);
        std::vector<uint8_t> record(40, 0);
        const uint32_t fields[] = {1, mode, 0, rate};
        std::memcpy(record.data(), fields, sizeof(fields));
        host::DeviceControlRequest r =
            os_.SendDeviceControl(u"\\DosDevices\\QZLWLAN", kFixedRateIoctl, oid, record.size(), record);
        ASSERT_TRUE(r.Wait());
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    }

    // `count` data frames to the host behind the access point through the OS's transmit queue; waits
    // until the access point echoed them all.
    void Send(uint32_t count)
    {
        const host::MacAddress ap = {kFixedRateAp[0], kFixedRateAp[1], kFixedRateAp[2], kFixedRateAp[3], kFixedRateAp[4], kFixedRateAp[5]};
        const host::MacAddress own = {station_[0], station_[1], station_[2], station_[3], station_[4], station_[5]};
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 0; n < count; ++n) {
            frames.push_back(e2e::ToWiredHost(ap, own, n, 232));
        }
        ASSERT_EQ(wifi_->SendData(frames), frames.size());
        size_t echoed = 0;
        EXPECT_TRUE(qzl_test::Eventually([&] {
            for (const std::vector<uint8_t>& f : wifi_->TakeReceivedData()) {
                echoed += e2e::CarriedNumber(f, e2e::kWiredHost).has_value() ? 1 : 0;
            }
            return echoed >= count;
        })) << echoed << " of " << count << " echoed";
    }

    // Joins, fixes the rate, sends 16 QoS frames: each descriptor carries the fixed rate (the second
    // generation's override: DW2 bit 31, the PHY mode in DW6 bits 22-25).
    void SendAtFixedRate(uint32_t mode, uint32_t rate)
    {
        ASSERT_NO_FATAL_FAILURE(Join());
        ASSERT_NO_FATAL_FAILURE(SetFixedRate(mode, rate));
        ASSERT_NO_FATAL_FAILURE(Send(16));
        const std::vector<sim::fw::SentDataFrame> sent = AirData();
        ASSERT_EQ(sent.size(), 16u);
        for (const sim::fw::SentDataFrame& f : sent) {
            EXPECT_EQ(f.bytes[0], 0x88) << "QoS data";
            uint32_t dw2 = 0;
            uint32_t dw6 = 0;
            std::memcpy(&dw2, f.txd + 8, sizeof(dw2));
            std::memcpy(&dw6, f.txd + 24, sizeof(dw6));
            EXPECT_EQ(dw2 >> 31, 1u);
            EXPECT_EQ((dw6 >> 22) & 0xF, mode);
        }
    }

    std::vector<sim::fw::SentDataFrame> AirData()
    {
        std::lock_guard<std::mutex> lock(airMutex_);
        return air_;
    }

    sim::air::Mac station_{};
    std::mutex airMutex_;
    std::vector<sim::fw::SentDataFrame> air_;
};

// The block-ack step of the hard transmit runs before the fixed-rate rule: the agreement of the TID
// is still asked for, whatever rate is fixed.
TEST_P(FixedRate, AnOfdmRateReachesEveryDataDescriptorAndTheAgreementIsStillAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(SendAtFixedRate(1, 7));  // OFDM 54 Mb/s
    EXPECT_EQ(firmware_->DataRadio().GetRecord().addbaRequests, 1u) << "one request for the TID";
}

INSTANTIATE_TEST_SUITE_P(SecondGeneration, FixedRate, ::testing::Values(uint16_t{0x3502}), e2e::ChipName);

}  // namespace
