// The statistics property (message 34) as the OS receives it: two MAC entries (the BSSID with the
// unicast counters, the broadcast address with the multicast ones) and one PHY entry per band, each
// with the counters the port keeps.
#include <gtest/gtest.h>

#include "connect/task_support.h"

namespace conn_test {
namespace {

constexpr uint16_t kPropStatistics = 34;

uint64_t U64(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | b[at + i];
    }
    return v;
}

class StatisticsProperty : public ConnTaskTest {};

TEST_F(StatisticsProperty, AnswersTheMacAndPhyCountersOfThePort)
{
    // The linked access point (the link up's BSSID) and the counters the receive and transmit paths
    // keep of the link's frames: this device has no access point on its air, so they are written.
    const uint8_t bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    std::memcpy(port0_->Bssid, bssid, 6);
    for (size_t c = 0; c < 14; ++c) {
        port0_->MacFrameStats[0][c] = 100 + c;
        port0_->MacFrameStats[1][c] = 200 + c;
    }
    for (size_t band = 0; band < 3; ++band) {
        for (size_t c = 0; c < 18; ++c) {
            port0_->PhyFrameStats[band][c] = 1000 * (band + 1) + c;
        }
    }
    kshim::host::WdiRequest r = Send(kPropStatistics, 0, 34, {}, 4096);
    ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    const Bytes answer = r.Buffer();
    ASSERT_GE(r.BytesWritten(), 16u);
    // The TLVs behind the 16-byte header, in order.
    std::vector<std::pair<uint16_t, Bytes>> tlvs;
    for (size_t at = 16; at + 4 <= r.BytesWritten();) {
        const uint16_t type = static_cast<uint16_t>(answer[at] | (answer[at + 1] << 8));
        const size_t length = answer[at + 2] | (answer[at + 3] << 8);
        ASSERT_LE(at + 4 + length, r.BytesWritten());
        tlvs.emplace_back(type, Bytes(answer.begin() + at + 4, answer.begin() + at + 4 + length));
        at += 4 + length;
    }
    const ULONG phyTypes = Adapter()->SupportedPhyTypes != nullptr ? Adapter()->SupportedPhyTypes->NumberOfEntries : 0;
    ASSERT_GE(phyTypes, 1u);
    ASSERT_EQ(tlvs.size(), 2u + std::min<ULONG>(phyTypes, 8));
    for (size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e == 0 ? "unicast" : "multicast");
        EXPECT_EQ(tlvs[e].first, 0x0296);
        const Bytes& v = tlvs[e].second;
        ASSERT_EQ(v.size(), 118u);
        const Bytes address = e == 0 ? Bytes(bssid, bssid + 6) : Bytes(6, 0xFF);
        EXPECT_EQ(Bytes(v.begin(), v.begin() + 6), address);
        for (size_t c = 0; c < 14; ++c) {
            EXPECT_EQ(U64(v, 6 + 8 * c), (e == 0 ? 100u : 200u) + c) << "counter " << c;
        }
    }
    // Band ids: 1 2.4 GHz, 2 5 GHz.
    const uint32_t bandIds[] = {1, 2};
    for (size_t band = 0; band < 2 && band + 2 < tlvs.size(); ++band) {
        SCOPED_TRACE(band);
        EXPECT_EQ(tlvs[2 + band].first, 0x0297);
        const Bytes& v = tlvs[2 + band].second;
        ASSERT_EQ(v.size(), 148u);
        EXPECT_EQ(static_cast<uint32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24)), bandIds[band]);
        for (size_t c = 0; c < 18; ++c) {
            EXPECT_EQ(U64(v, 4 + 8 * c), 1000 * (band + 1) + c) << "counter " << c;
        }
    }
}

}  // namespace
}  // namespace conn_test
