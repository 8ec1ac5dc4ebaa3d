// A BSS transition management request of the connected access point end to end: the request reaches
// the OS (incoming action frame); while its candidate (another access point of the same network the
// station heard) stands, the OS's scans other than roam scans end at once without a probe on the air;
// the OS's BSS transition management response lets the next scan run, and so does the end of the
// request's second when the OS leaves it unanswered. Both generations.
#include <string>
#include <vector>

#include "connect/air_steps.h"
#include "e2e/e2e_support.h"
#include "kshim/wditlv.h"
#include "platform/wdi/wdimain.h"

namespace {

using sim::air::Bytes;
using sim::air::Channel;

const char kBtmWorld[] = R"(
[[ap]]
ssid = "Roam"
bssid = "02:00:00:05:24:01"
band = "5"
channel = 36
signal = -40

[[ap]]
ssid = "Roam"
bssid = "02:00:00:05:2c:02"
band = "5"
channel = 44
signal = -60
)";

const sim::air::Mac kCurrent = {0x02, 0x00, 0x00, 0x05, 0x24, 0x01};
const sim::air::Mac kCandidate = {0x02, 0x00, 0x00, 0x05, 0x2c, 0x02};
constexpr uint16_t kIncomingActionFrame = 0x0067;
constexpr uint16_t kSendResponseComplete = 0x006B;
constexpr uint16_t kSendRequestComplete = 0x006A;

std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class BtmRequest : public e2e::EndToEnd {
protected:
    void TearDown() override
    {
        if (world_) {
            world_->Air().Leave(&sender_);
        }
        e2e::EndToEnd::TearDown();
    }

    static size_t Indications(uint16_t code)
    {
        size_t n = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            n += i.code == code ? 1 : 0;
        }
        return n;
    }

    // The connected access point's request (token 5, candidate list included) naming kCandidate on
    // channel 44 (operating class 115).
    void SendRequest()
    {
        const kshim::host::MacAddress own = StationAddress();
        const sim::air::Mac station = {own[0], own[1], own[2], own[3], own[4], own[5]};
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, station, kCurrent, kCurrent, sequence_++);
        const Bytes fixed = {10, 7, 5, 0x01, 0, 0, 100};
        f.insert(f.end(), fixed.begin(), fixed.end());
        const Bytes report = {52, 13, 0x02, 0x00, 0x00, 0x05, 0x2c, 0x02, 0x8F, 0, 0, 0, 115, 44, 9};
        f.insert(f.end(), report.begin(), report.end());
        world_->Air().Transmit(&sender_, Channel{sim::air::Band::B5G, 36}, kshim::host::ClockNow(), f);
    }

    // The OS's action frame to the access point through its send-request (`request`) or send-response
    // task on channel 36, with `dwell` ms for the answer; waits for the task's completion indication
    // when `wait`.
    void SendAction(bool request, const std::vector<uint8_t>& frameBody, uint32_t dwell, bool wait = true)
    {
        std::vector<uint8_t> p;
        for (uint32_t v : {36u, 2u}) {
            const std::vector<uint8_t> b = Le32(v);
            p.insert(p.end(), b.begin(), b.end());
        }
        p.insert(p.end(), kCurrent.begin(), kCurrent.end());
        for (uint32_t v : {dwell, 10u}) {
            const std::vector<uint8_t> b = Le32(v);
            p.insert(p.end(), b.begin(), b.end());
        }
        std::vector<uint8_t> tlvs = kshim::host::WdiTlv(request ? 0x0294 : 0x0295, p);
        const std::vector<uint8_t> body = kshim::host::WdiTlv(WDI_TLV_ACTION_FRAME_BODY, frameBody);
        tlvs.insert(tlvs.end(), body.begin(), body.end());
        const uint16_t complete = request ? kSendRequestComplete : kSendResponseComplete;
        const size_t done = Indications(complete);
        kshim::host::WdiRequest r = os_.SendWdiRequest(
            device_, request ? WDI_TASK_SEND_REQUEST_ACTION_FRAME : WDI_TASK_SEND_RESPONSE_ACTION_FRAME,
            kshim::host::WdiMessage(0, ++transaction_, tlvs), 64);
        ASSERT_TRUE(r.Wait());
        if (wait) {
            ASSERT_TRUE(qzl_test::Eventually([&] { return Indications(complete) > done; })) << "the task completed";
        }
    }

    // The OS's response to the request (status 0, accept) through its send-response task.
    void SendResponse() { SendAction(false, {10, 8, 5, 0, 0}, 20); }

    // One general scan of the OS; the probe requests the firmware sent for it.
    size_t ProbesOfAScan()
    {
        const size_t before = Ram().Scan().Record().transmitted.size();
        EXPECT_EQ(wifi_->StartScan(kshim::host::ScanParameters{}), STATUS_SUCCESS);
        EXPECT_TRUE(wifi_->WaitScanComplete());
        return Ram().Scan().Record().transmitted.size() - before;
    }

    conn_test::AirSender sender_;
    uint32_t transaction_ = 900;
    uint16_t sequence_ = 100;
};

TEST_P(BtmRequest, ACandidateHoldsTheOsScansUntilTheOsAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kBtmWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Roam"));
    ASSERT_EQ(wifi_->Connection().bssid, (kshim::host::MacAddress{kCurrent[0], kCurrent[1], kCurrent[2], kCurrent[3],
                                                                   kCurrent[4], kCurrent[5]}));
    world_->Air().Join(&sender_);
    const size_t heard = Indications(kIncomingActionFrame);
    SendRequest();
    ASSERT_TRUE(qzl_test::Eventually([&] { return Indications(kIncomingActionFrame) > heard; }))
        << "the request reached the OS";
    EXPECT_EQ(ProbesOfAScan(), 0u) << "the candidate holds the OS's scan";
    ASSERT_NO_FATAL_FAILURE(SendResponse());
    EXPECT_GT(ProbesOfAScan(), 0u) << "the answered request holds nothing";
    // A request the OS leaves unanswered holds the scans for 1000 ms.
    const size_t again = Indications(kIncomingActionFrame);
    SendRequest();
    ASSERT_TRUE(qzl_test::Eventually([&] { return Indications(kIncomingActionFrame) > again; }));
    EXPECT_EQ(ProbesOfAScan(), 0u) << "held again";
    EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                  kshim::host::ClockNow() + 1100 * 10000));
    EXPECT_GT(ProbesOfAScan(), 0u) << "the candidate's second ended";
}

// While an action frame exchange of the OS runs (its neighbor report request waits for the answer),
// the access point's transition request is dropped and does not reach the OS; once the exchange ended
// (its dwell time), the same request does.
TEST_P(BtmRequest, ARequestDuringAnExchangeOfTheOsIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kBtmWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Roam"));
    world_->Air().Join(&sender_);
    // Neighbor report request (radio measurement, action 4, token 7), 300 ms for the answer.
    ASSERT_NO_FATAL_FAILURE(SendAction(true, {5, 4, 7}, 300, false));
    const size_t before = Indications(kIncomingActionFrame);
    SendRequest();
    EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                  kshim::host::ClockNow() + 20 * 10000));
    EXPECT_EQ(Indications(kIncomingActionFrame), before) << "dropped during the exchange";
    ASSERT_TRUE(qzl_test::Eventually([&] { return Indications(kSendRequestComplete) > 0; })) << "the exchange ended";
    SendRequest();
    EXPECT_TRUE(qzl_test::Eventually([&] { return Indications(kIncomingActionFrame) > before; }))
        << "taken once the machine is idle";
}

// The connected access point's radio measurement requests: a beacon request (Measurement Request
// element 38, type 5) goes to the OS; a request of another type, and one from another transmitter, do
// not.
TEST_P(BtmRequest, OnlyTheAccessPointsBeaconRequestReachesTheOs)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kBtmWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Roam"));
    world_->Air().Join(&sender_);
    const kshim::host::MacAddress own = StationAddress();
    const sim::air::Mac station = {own[0], own[1], own[2], own[3], own[4], own[5]};
    const struct {
        const sim::air::Mac& from;
        uint8_t type;
        bool toOs;
    } rows[] = {{kCandidate, 5, false}, {kCurrent, 3, false}, {kCurrent, 5, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << int(row.type) << (row.from == kCurrent ? " from the AP" : " from another"));
        const size_t before = Indications(kIncomingActionFrame);
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, station, row.from, row.from, sequence_++);
        // Radio measurement request, token 3, 0 repetitions; Measurement Request element: token 1, mode 0,
        // the type, then a beacon request's fields.
        const Bytes body = {5, 0, 3, 0, 0, 38, 16, 1, 0, row.type, 81, 6, 0, 0, 100, 0, 1,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        f.insert(f.end(), body.begin(), body.end());
        world_->Air().Transmit(&sender_, Channel{sim::air::Band::B5G, 36}, kshim::host::ClockNow(), f);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                      kshim::host::ClockNow() + 200 * 10000));
        EXPECT_EQ(Indications(kIncomingActionFrame) > before, row.toOs);
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, BtmRequest, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
