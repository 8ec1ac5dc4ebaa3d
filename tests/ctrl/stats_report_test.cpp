// The control tool's statistics: the station statistics refresh and its text report (second and
// third generation), the transmit statistics and link status records, and the beamforming profile
// reports, through the control device on a device whose firmware answers the statistics queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wait.h"
#include "private_request_fixture.h"
#include "request_helpers.h"
#include "support/eventually.h"
#include "chip/rx_build.h"
#include "hal/hal_support.h"

namespace {

using namespace ctrltest;

constexpr ULONG kOidStaInfo = 0xFFFCF005;
constexpr ULONG kOidStaStat = 0xFFFCF006;
constexpr ULONG kOidTxStat = 0xFFFCF00A;
constexpr ULONG kOidLinkStatus = 0xFFFCFC00;
constexpr ULONG kOidBfProfile = 0xFFFCF112;
constexpr ULONG kOidBfData = 0xFFFCF113;
constexpr ULONG kOidBfTag = 0xFFFCF114;
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);

inline void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// The text up to its zero byte.
std::string Text(const Bytes& out)
{
    const auto end = std::find(out.begin(), out.end(), 0);
    return std::string(out.begin(), end);
}

// A labelled line as the reports print it: the label in 20 columns, " = ", the value.
std::string L(const std::string& label, const std::string& value)
{
    std::string padded = label;
    padded.resize(label.size() < 20 ? 20 : label.size(), ' ');
    return padded + " = " + value;
}

// A line of the rate-adaptation table.
std::string RateLine(int index, bool current, const std::string& rate)
{
    return "Rate index - " + std::to_string(index) + "    " + (current ? "--> " : "    ") + rate;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class StatsTest : public PrivateRequestTest {
protected:
    // Port 0 associated with an access point and linked (ConnectStation): the access point's station
    // entry, which the firmware knows.
    PMAC_TABLE_ENTRY Link()
    {
        PMAC_TABLE_ENTRY e = ConnectStation(os_, device_, {0x02, 0x41, 0x50, 0x00, 0x00, 0x07});
        EXPECT_NE(e, nullptr);
        return e;
    }
    // `count` unicast data frames the OS sends to the access point through the station adapter's
    // transmit queue, each returned to the OS once the chip reports it sent.
    void SendToAp(PMAC_TABLE_ENTRY ap, size_t count)
    {
        if (tx_ == nullptr) {
            const std::vector<NETADAPTER> nets = kshim::host::NetAdaptersOf(device_->Handle());
            ASSERT_FALSE(nets.empty());
            ASSERT_EQ(kshim::host::NetTxQueueOpen(nets.back(), 0, ap->Addr, 0, &tx_), STATUS_SUCCESS);
            kshim::host::NetQueueSetNotification(tx_, true);
        }
        std::vector<kshim::host::TxFrame> frames(count);
        for (kshim::host::TxFrame& f : frames) {
            f.bytes.assign(24 + 64, 0x5A);
            f.bytes[0] = 0x08;
            f.bytes[1] = 0x01;  // to the distribution system
            std::memcpy(&f.bytes[4], ap->Addr, 6);
            std::memcpy(&f.bytes[10], Adapter()->PortList[0]->MacAddress, 6);
            std::memcpy(&f.bytes[16], ap->Addr, 6);
        }
        ASSERT_EQ(kshim::host::NetTxQueuePost(tx_, frames), count);
        size_t back = 0;
        ASSERT_TRUE(qzl_test::Eventually([&] {
            kshim::host::NetQueueAdvance(tx_);
            back += kshim::host::NetTxQueueTakeReturned(tx_).size();
            return back == count;
        }));
    }
    NETPACKETQUEUE tx_ = nullptr;
    uint16_t sequence_ = 0;
    // Waits until the driver's interrupt and receive threads have taken every buffer of the chip's
    // ring of `role` (the ring's CPU index one slot behind its DMA index) and are idle again.
    void WaitServed(sim::chip::RxRole role)
    {
        const uint32_t ring = 0x7C024500 + 0x10 * chip_->rings().RxRing(role);
        ASSERT_TRUE(qzl_test::Eventually([&] {
            if (!qzl_test::Settle()) {
                return false;
            }
            const uint32_t count = chip_->Peek(ring + 4) & 0xFFF;
            return count != 0 && (chip_->Peek(ring + 8) & 0xFFF) == ((chip_->Peek(ring + 12) & 0xFFF) + count - 1) % count;
        }));
    }
    sim::chip::RxdGeneration Generation() const
    {
        return HalIsThirdGeneration(Adapter()->DeviceId) ? sim::chip::RxdGeneration::Third
                                                         : sim::chip::RxdGeneration::Second;
    }
    // A receive report of the chip on its report ring, taken by the driver's interrupt and receive
    // thread: group 1 words 0 (the rate word) and 6 (the RCPI word), group 2 word 0 (the time stamp).
    void ReceiveReport(uint32_t rate, uint32_t rcpi, uint32_t stamp)
    {
        sim::chip::RxReportGroups g;
        g.group1.emplace();
        g.group1->fill(0);
        (*g.group1)[0] = rate;
        (*g.group1)[6] = rcpi;
        g.group2 = std::array<uint32_t, 2>{stamp, 0};
        const std::vector<uint8_t> report = sim::chip::BuildRxReport(Generation(), g);
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Reports), report.data(), report.size()),
                  sim::chip::RxResult::Ok);
        ASSERT_NO_FATAL_FAILURE(WaitServed(sim::chip::RxRole::Reports));
        MP_PORT* port0 = Adapter()->PortList[0];
        ASSERT_EQ(port0->RxVectorStore[12], rate);
        ASSERT_EQ(port0->RxVectorStore[3], rcpi);
        ASSERT_EQ(port0->RxVectorStore[15], stamp);
    }
    // A unicast data frame of the linked access point `ap` on the chip's frame ring, whose receive
    // vector carries `rate`, the RCPI word `rcpi` and the third field `third`, taken by the driver's
    // interrupt and receive thread. With `keyExchange` it carries an EAPOL frame, which this link (joined
    // without the OS's security settings, so its unprotected plain data is refused) takes as a data frame.
    void ReceiveFrame(PMAC_TABLE_ENTRY ap, uint32_t rate, uint32_t rcpi, uint32_t third = 0, bool keyExchange = false)
    {
        MP_PORT* port0 = Adapter()->PortList[0];
        sim::chip::RxdFields fields;
        fields.wlanIndex = ap->WlanIdx;
        fields.bssIndex = 0;
        fields.rxVector = std::array<uint32_t, 3>{rate, rcpi, third};
        std::vector<uint8_t> frame(40, 0);
        frame[0] = 0x08;
        frame[1] = 0x02;
        std::memcpy(&frame[4], port0->MacAddress, 6);
        std::memcpy(&frame[10], ap->Addr, 6);
        std::memcpy(&frame[16], ap->Addr, 6);
        if (keyExchange) {
            const uint8_t llc[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x02, 0x03, 0x00, 0x04};
            std::memcpy(&frame[24], llc, sizeof(llc));
        }
        ++sequence_;  // each frame its own sequence number: none is a repeat
        frame[22] = static_cast<uint8_t>(sequence_ << 4);
        frame[23] = static_cast<uint8_t>(sequence_ >> 4);
        const std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(Generation(), fields, frame);
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Frames), buffer.data(), buffer.size()),
                  sim::chip::RxResult::Ok);
        ASSERT_NO_FATAL_FAILURE(WaitServed(sim::chip::RxRole::Frames));
        ASSERT_EQ(port0->RxVectorStore[12], rate);
        ASSERT_EQ(port0->RxVectorStore[3], rcpi);
    }
    std::vector<sim::fw::LegacyCommand> Sent(uint8_t id)
    {
        std::vector<sim::fw::LegacyCommand> out;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            if (c.cmdId == id) {
                out.push_back(c);
            }
        }
        return out;
    }
    // The second generation's statistics answer (length word 312: 300 payload bytes, counters
    // valid), written by its event-view offsets (the payload begins at view offset 28).
    static Bytes SecondGenerationStatistics(uint32_t txTotal = 1000, uint32_t txFail = 25)
    {
        Bytes p(16 + 312, 0);
        Put32(p, 32, 1);
        p[46] = 45;
        p[47] = 7;
        Put32(p, 48, 1201);
        Put32(p, 52, 0x10);
        Put32(p, 60, txTotal);
        Put32(p, 64, 0x20);
        Put32(p, 72, txFail);
        Put32(p, 76, 9);
        const uint8_t ra[] = {0, 5, 1, 3, 4, 6, 5};
        std::memcpy(p.data() + 112, ra, sizeof(ra));
        Put32(p, 120, 800);
        Put32(p, 124, 13);
        p[128] = 230;
        // Rate table: CCK 11M; OFDM 6M; HT MCS 7; VHT 2 streams MCS 9 with STBC; an unknown mode 5.
        const uint16_t table[] = {3, 1u << 6 | 11, 2u << 6 | 7, 4u << 6 | 9 | 1u << 10 | 1u << 13, 5u << 6 | 1};
        for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
            Put16(p, 140 + 2 * i, table[i]);
        }
        const uint8_t rate[] = {1, 1, 0, 2, 2};  // LDPC selector and flags, current entry, bandwidth-down index
        std::memcpy(p.data() + 156, rate, sizeof(rate));
        p[162] = 2;  // 80 MHz
        p[164] = 100;
        p[165] = 120;
        p[168 + 2] = 1;  // short GI at 80 MHz
        // Last transmit vector: VHT MCS 8, 2 streams, 80 MHz, short GI, LDPC, power 0xF6.
        Put32(p, 176, 0x00F64200);
        Put32(p, 180, 0x04000000);
        Put32(p, 184, 0x188);
        const uint8_t bounds[] = {0, 1, 3, 7, 15, 31, 63, 127};
        std::memcpy(p.data() + 188, bounds, sizeof(bounds));
        p[196] = 2;  // receive aggregation
        Put32(p, 200, 500);
        Put32(p, 204, 20);
        Put32(p, 208, 3);
        for (uint16_t k = 0; k < 16; ++k) {
            Put16(p, 220 + 2 * k, static_cast<uint16_t>(10 + k));
        }
        Put32(p, 252, 100);
        Put32(p, 256, 5);
        Put32(p, 260, 1);
        p[304] = 0;
        p[305] = 1;
        p[306] = 0x84;
        p[307] = 16;
        p[308] = 0x1B;
        p[309] = 2;
        return Bytes(p.begin() + 28, p.end());
    }
};

TEST_F(StatsTest, TheSecondGenerationsReportPrintsTheRefreshedStatistics)
{
    Up(0x3502);
    Ram().Settings().staStatistics = SecondGenerationStatistics();
    PMAC_TABLE_ENTRY own = Link();
    ASSERT_NE(own, nullptr);
    // The chip's receive report of the last received frame: VHT MCS 9, 2 streams, 80 MHz, short GI,
    // LDPC; signals 140 and 130; time stamp 0.
    ASSERT_NO_FATAL_FAILURE(ReceiveReport(0x0400A889, 0x0000828C, 0));

    DeviceControlRequest refresh = Request(kOidStaInfo, Bytes{0, 0x22, 0x33, 0});  // kind 0: no reset
    EXPECT_EQ(refresh.Status(), STATUS_SUCCESS);
    EXPECT_EQ(refresh.Information(), 4u) << "the whole record";
    Quiesce();
    const std::vector<sim::fw::LegacyCommand> queries = Sent(0x85);
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_EQ(queries[0].payload.size(), 28u);
    EXPECT_EQ(queries[0].payload[0], own->StaRecIdx);
    EXPECT_EQ(Bytes(queries[0].payload.begin() + 4, queries[0].payload.begin() + 10),
              (Bytes{0x02, 0x41, 0x50, 0x00, 0x00, 0x07}));
    EXPECT_EQ(queries[0].payload[10], 0) << "the selector's low byte is the kind";
    const std::vector<sim::fw::LegacyCommand> wlan = Sent(0xCD);
    ASSERT_EQ(wlan.size(), 1u) << "the second generation also asks for its WLAN information";
    EXPECT_EQ(Get32(wlan[0].payload, 0), own->StaRecIdx);

    DeviceControlRequest r = Request(kOidStaStat, Bytes(4096, 0x55));
    ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    const std::string text = Text(r.Output());
    EXPECT_EQ(r.Information(), text.size()) << "the text without its zero byte";
    const std::vector<std::string> want = {
        "----- STA Stat (Group 0x01) -----",
        L("CurrTemperature", "45"),
        L("Tx Total cnt", "1000"),
        L("Tx Fail Cnt", "25"),
        L("Rate1 Tx Cnt", "800"),
        L("Rate1 Fail Cnt", "13, PER = 1.6%, instant PER = 7%"),
        "----- MIB Info (Group 0x02) -----",
        L("RX Success", "600"),
        L("RX with CRC", "25, PER = 4.0%, instant PER = 4.0%"),
        L("RX drop FIFO full", "4"),
        "----- Last Rx Info (Group 0x04) -----",
        L("Last RX Rate", "NSS2_MCS9, BW80, SGI, VHT, LDPC"),
        L("Last RX Data RSSI", "-40 -45"),
        L("Tx Response RSSI", "-60 -50"),
        L("Beacon RSSI", "0"),
        "----- Last TX Info (Group 0x08) -----",
        L("Last TX Rate", "NSS2_MCS8, BW80, SGI, VHT, LDPC, SPE0. " + L("Chip Out TX Power", "-5.0 dBm")),
        L("Chip Out TX Power", "+123.0 dBm"),
        "----- RA Info (Group 0x20) -----",
        L("LinkSpeed", "600"),
        L("RateTable", "AC_2SS"),
        L("Train Down", "6 -> 5"),
        L("Train Up", "3 -> 4"),
        L("Force Tx Stream", "N/A"),
        L("Force SE off", "1"),
        L("RunningCnt", "9"),
        L("Status", "RUNNING"),
        L("MaxAF", "16"),
        L("SpeIdx", "0x1b"),
        L("CBRN", "2"),
        RateLine(0, false, "11M, BW20, LP, CCK, BCC"),
        RateLine(1, false, "6M, BW20, OFDM, BCC"),
        RateLine(2, true, "MCS7, BW80, SGI, MM, LDPC"),
        RateLine(3, false, "NSS2_MCS9, BW40, SGI, VHT, STBC, LDPC"),
        RateLine(4, false, "NSS1_MCS1, BW40, SGI, N/A, LDPC"),
        RateLine(5, false, "1M, BW20, LP, CCK, BCC"),
        RateLine(6, false, "1M, BW20, LP, CCK, BCC"),
        RateLine(7, false, "1M, BW20, LP, CCK, BCC"),
        "------ RX AGG (Group 0x40) -----",
        "DBDC0:Range:       1     2~ 2     3~ 4     5~ 8     9~16    17~32    33~64    65~128",
        "            10       11       12       13       14       15       16       17",
        "Range: 129~ 1    2~ 2    3~ 4    5~ 8    9~16   17~32   33~64   65~256",
        "            18       19       20       21       22       23       24       25",
    };
    const std::vector<std::string> got = Lines(text);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    }
    EXPECT_EQ(Adapter()->Stats.StaStatRecord[306], 0x04) << "the status byte loses bit 7";

    // A buffer the text fills exactly has no room for its zero byte: the last line does not fit.
    const size_t full = text.size();
    DeviceControlRequest exact = Request(kOidStaStat, Bytes(full, 0x55));
    EXPECT_EQ(exact.Status(), kTooSmall);
    EXPECT_EQ(exact.Information(), 0u);
    const std::string cut = Text(exact.Output());
    EXPECT_EQ(cut, text.substr(0, full - want.back().size() - 1)) << "the lines that fitted, then the zero byte";
    EXPECT_EQ(Request(kOidStaStat, Bytes(full + 1, 0x55)).Information(), full);
    // Too small for the first line: an empty text.
    DeviceControlRequest tiny = Request(kOidStaStat, Bytes(8, 0x55));
    EXPECT_EQ(tiny.Status(), kTooSmall);
    EXPECT_EQ(tiny.Output()[0], 0);
    EXPECT_EQ(tiny.Output()[1], 0x55);
}

// What the firmware's statistics answer and the last received frame change in the second generation's
// report: an unset transmit vector, a CCK vector with a negative power, a running rate adaptation (the
// table then shows the record's bandwidth and its LDPC flag alone), the aggregation of both directions
// and a multi-user frame.
TEST_F(StatsTest, TheSecondGenerationsReportFollowsTheVectorTheRateAdaptationAndTheAggregation)
{
    Up(0x3502);
    ASSERT_NE(Link(), nullptr);
    struct Row {
        const char* what;
        std::function<void(Bytes&)> answer;  // changes the answer at event-view offsets (payload + 28)
        uint32_t groupWord;                  // the receive report's third word (group id in bits 22-27)
        std::vector<std::string> lines;      // consecutive lines the report holds
    };
    auto at = [](Bytes& b, size_t viewOffset) -> uint8_t& { return b[viewOffset - 28]; };
    const Row rows[] = {
        {"beacon RSSI byte 0",
         [&](Bytes& b) { at(b, 128) = 0; },
         0,
         {L("Beacon RSSI", "-110"), "----- Last TX Info (Group 0x08) -----"}},
        {"unset transmit vector",
         [&](Bytes& b) { Put32(b, 176 - 28, 0xFFFFFFFF); },
         0,
         {"----- Last TX Info (Group 0x08) -----", L("Last TX Rate", "N/A"), L("Chip Out TX Power", "N/A"),
          "----- RA Info (Group 0x20) -----"}},
        {"CCK code 4, power 0xF6",
         [&](Bytes& b) {
             Put32(b, 176 - 28, 0x00F60000);
             Put32(b, 184 - 28, 4);
         },
         0,
         {L("Last TX Rate", "N/A, BW20, SP, CCK, BCC, SPE0. " + L("Chip Out TX Power", "-5.0 dBm")),
          L("Chip Out TX Power", "+123.0 dBm")}},
        {"rate adaptation running",
         [&](Bytes& b) { at(b, 112) = 1; },
         0,
         {L("LinkSpeed", "600"), L("RunningCnt", "9"), L("Status", "RUNNING"), L("MaxAF", "16"), L("SpeIdx", "0x1b"),
          L("CBRN", "2"), RateLine(0, false, "11M, BW80, LP, CCK, LDPC"), RateLine(1, false, "6M, BW80, OFDM, LDPC"),
          RateLine(2, true, "MCS7, BW80, SGI, MM, LDPC"), RateLine(3, false, "NSS2_MCS9, BW80, SGI, VHT, STBC, LDPC"),
          RateLine(4, false, "NSS1_MCS1, BW80, SGI, N/A, LDPC"), RateLine(5, false, "1M, BW80, LP, CCK, LDPC")}},
        {"aggregation of both directions",
         [&](Bytes& b) { at(b, 196) = 1; },
         0,
         {"------ TRX AGG (Group 0x40) -----",
          " TX  :       1    2~ 2    3~ 4    5~ 8    9~16   17~32   33~64   65~256",
          "DBDC0:      10      11      12      13      14      15      16      17",
          " RX  :     128  129~ 1    2~ 2    3~ 4    5~ 8    9~16   17~32   33~256",
          "DBDC0:      18      19      20      21      22      23      24      25"}},
        {"multi-user frame of group 5", [](Bytes&) {}, 5u << 22,
         {L("Last RX Rate", "NSS1_MCS9, BW80, SGI, VHT, LDPC, MU (5)")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes answer = SecondGenerationStatistics();
        row.answer(answer);
        Ram().Settings().staStatistics = answer;
        ASSERT_NO_FATAL_FAILURE(ReceiveReport(0x0400A889, 0x0000828C, row.groupWord));
        ASSERT_EQ(Request(kOidStaInfo, Bytes(4, 0)).Status(), STATUS_SUCCESS);
        Quiesce();
        DeviceControlRequest r = Request(kOidStaStat, Bytes(4096));
        ASSERT_EQ(r.Status(), STATUS_SUCCESS);
        const std::vector<std::string> got = Lines(Text(r.Output()));
        const auto first = std::find(got.begin(), got.end(), row.lines.front());
        ASSERT_NE(first, got.end()) << Text(r.Output());
        ASSERT_GE(static_cast<size_t>(got.end() - first), row.lines.size()) << Text(r.Output());
        EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(row.lines.size())), row.lines);
    }
}

// The two formatters on chips this stand-in does not start (the older generation 0x3404) and on the
// third generation's vector layout: the text they append, and the stop at a full buffer.
TEST(RateFormatters, EachGenerationDecodesItsOwnVectorAndRateLayout)
{
    struct VectorRow {
        USHORT id;
        ULONG w0, w1, w2;
        const char* text;
    };
    const VectorRow vectors[] = {
        // HT MCS 7, 40 MHz, short GI, STBC, LDPC; the older power field (bits 24-30) is never negative.
        {0x3404, 0x76002587, 0, 0x08000000,
         "Last TX Rate         = MCS7, BW40, SGI, MM, STBC, LDPC, SPE0. Chip Out TX Power    = +59.0 dBm\n"},
        // HE SU, 320 MHz, guard interval 2, STBC, DCM and 106-tone (bits 4 and 5 also lie in the rate
        // code), LDPC, SPE 5, 2 streams, power 20.
        {0x3602, 0x00148445, 0x08000000, 0x100000BB,
         "Last TX Rate         = NSTS2_MCS59, BW320, LGI, HE_SU, DCM, 106t, STBC, LDPC, SPE5. "
         "Chip Out TX Power    = +10.0 dBm\n"},
        {0x3404, 0xFFFFFFFF, 0, 0, "Last TX Rate         = N/A\n"},
    };
    for (const VectorRow& row : vectors) {
        SCOPED_TRACE(row.text);
        auto adapter = haltest::MakeAdapter(row.id);
        const LAST_TX_VECTOR vector = {{row.w0, row.w1, row.w2}};
        CHAR text[256] = {};
        ULONG remaining = sizeof(text) - 1;
        ULONG position = 0;
        EXPECT_EQ(print_driver_tx_vector_info(adapter.get(), &vector, text, &remaining, &position), STATUS_SUCCESS);
        EXPECT_EQ(std::string(text, position), row.text);
        EXPECT_EQ(remaining + position, sizeof(text) - 1);
    }

    // One rate-table entry, 0xB05, read by each layout: the older one (mode in bits 6-8, streams 9-10,
    // STBC 11) and the second generation's (mode 6-9, streams 10-12, STBC 13).
    struct RateRow {
        USHORT id;
        const char* first;
    };
    const RateRow rates[] = {
        {0x3404, "Rate index - 0    --> NSS2_MCS5, BW20, LGI, VHT, STBC, BCC\n"},
        {0x3502, "Rate index - 0    --> NSS3_MCS5, BW20, LGI, N/A, BCC\n"},
    };
    for (const RateRow& row : rates) {
        SCOPED_TRACE(row.first);
        auto adapter = haltest::MakeAdapter(row.id);
        RA_RATE_INFO ra = {};
        ra.RateTable[0] = 0xB05;  // the formatter's input record, as the statistics event fills it
        CHAR text[512] = {};
        ULONG remaining = sizeof(text);
        ULONG position = 0;
        ASSERT_EQ(print_driver_tx_rate_info(adapter.get(), &ra, text, &remaining, &position), STATUS_SUCCESS);
        EXPECT_EQ(std::string(text, std::strlen(row.first)), row.first);
        // Room for exactly the first line: it stays, the second does not fit.
        const ULONG first = static_cast<ULONG>(std::strlen(row.first));
        CHAR cut[512] = {};
        remaining = first;
        position = 0;
        EXPECT_EQ(print_driver_tx_rate_info(adapter.get(), &ra, cut, &remaining, &position), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(position, first);
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(std::string(cut, first), row.first);
    }
}

TEST_F(StatsTest, TheRefreshNeedsALinkAndARecord)
{
    Up(0x3502);
    // A byte of the band records, which the firmware's statistics answer to a linked refresh fills;
    // then the link goes down.
    Bytes answer = SecondGenerationStatistics();
    answer[200 - 28] = 0x77;  // the answer's bytes follow the event view's first 28
    Ram().Settings().staStatistics = answer;
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Request(kOidStaInfo, Bytes(4, 0)).Status(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && Adapter()->Stats.StaStatRecord[200] == 0x77; }));
    ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
    const size_t asked = Sent(0x85).size();
    DeviceControlRequest down = Request(kOidStaInfo, Bytes(4, 0));
    EXPECT_EQ(down.Status(), kUnsuccessful);
    EXPECT_EQ(Adapter()->Stats.StaStatRecord[200], 0) << "the band counters are cleared all the same";
    EXPECT_EQ(Sent(0x85).size(), asked) << "no link: nothing asked";
    DeviceControlRequest empty = Request(kOidStaInfo, Bytes{}, 0);
    EXPECT_EQ(empty.Status(), kTooSmall);
}

Bytes ThirdGenerationStatistics();

TEST_F(StatsTest, TheThirdGenerationAsksForTheStatisticsOnlyInItsUnifiedForm)
{
    Up(0x3602);
    PMAC_TABLE_ENTRY own = Link();
    ASSERT_NE(own, nullptr);
    // A byte of the second band record, which the firmware's answer to a first refresh fills; the next
    // answers are the firmware's zeros again.
    Bytes answer = ThirdGenerationStatistics();
    answer[200 + 167 - 28] = 0x77;  // the answer's bytes follow the event view's first 28
    Ram().Unified().Settings().staStatistics = answer;
    ASSERT_EQ(Request(kOidStaInfo, Bytes{0, 0, 0, 0}).Status(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && Adapter()->Stats.StaStatRecord[200 + 167] == 0x77; }));
    Ram().Unified().Settings().staStatistics = Bytes(answer.size(), 0);
    Quiesce();
    Ram().ClearRecords();
    DeviceControlRequest r = Request(kOidStaInfo, Bytes{2, 0, 0, 0});
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Stats.StaStatRecord[200 + 167], 0) << "both 84-byte band records are cleared";
    Quiesce();
    std::vector<Bytes> statistics;
    for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
        if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x23) {
            if (const sim::fw::UniTlv* t = e.unifiedCommand->Find(2); t != nullptr) {
                statistics.push_back(t->value);
            }
        }
        EXPECT_FALSE(e.command && e.command->cmdId == 0xCD) << "no WLAN information query";
    }
    ASSERT_EQ(statistics.size(), 1u);
    ASSERT_GE(statistics[0].size(), 4u);
    EXPECT_EQ(statistics[0][0], own->WlanIdx);
    EXPECT_EQ(statistics[0][3], 2) << "the kind";
}

// The refresh's kind asks the firmware, and the handler of its answer, for a reset of the counters:
// with kind 1 the chip's running totals and ratios read 0 after the answer, with kind 0 they add up.
TEST_F(StatsTest, ARefreshOfKindOneLeavesTheChipsTotalsAndRatiosCleared)
{
    Up(0x3502);
    Bytes answer = SecondGenerationStatistics();
    Ram().Settings().staStatistics = answer;
    ASSERT_NE(Link(), nullptr);
    const STATISTICS_BLOCK& stats = Adapter()->Stats;
    ASSERT_EQ(Request(kOidStaInfo, Bytes{0, 0, 0, 0}).Status(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(stats.StaStatBandTotals[0][0]) == 500u; }));
    EXPECT_EQ(stats.StaStatBandTotals[0][1], 20u);
    EXPECT_EQ(stats.StaStatRatioCumulative[0], 38u) << "20 * 1000 / 520";
    ASSERT_EQ(Request(kOidStaInfo, Bytes{1, 0, 0, 0}).Status(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(stats.StaStatBandTotals[0][0]) == 0u; }));
    Quiesce();
    const std::vector<sim::fw::LegacyCommand> queries = Sent(0x85);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].payload[10], 1) << "the selector's low byte is the kind";
    EXPECT_EQ(stats.StaStatRatioCumulative[0], 0u);
    EXPECT_EQ(stats.StaStatRatioEvent[0], 0u);
    EXPECT_EQ(stats.StaStatBandCumulative[0][0], 0u);
}

TEST_F(StatsTest, TheTransmitStatisticsCountTheIntervalSinceThePreviousRequest)
{
    Up(0x3502);
    Ram().Settings().staStatistics = SecondGenerationStatistics();
    PMAC_TABLE_ENTRY ap = Link();
    ASSERT_NE(ap, nullptr);
    MP_PORT* port0 = Adapter()->PortList[0];
    // The access point's last data frame: OFDM, SIGNAL rate 11; RCPI 116 and 98 (signals -52, -61).
    ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, 1u << 24 | 11, 116 | 98u << 8));
    ASSERT_EQ(port0->RssiLastSample[0], -52);
    ASSERT_EQ(port0->RssiLastSample[1], -61);
    // 40 unicast frames the OS sent, which the transmit completions counted.
    ASSERT_NO_FATAL_FAILURE(SendToAp(ap, 40));

    DeviceControlRequest first = Request(kOidTxStat, Bytes(80, 0xEE));
    ASSERT_EQ(first.Status(), STATUS_SUCCESS);
    EXPECT_EQ(first.Information(), 68u);
    Bytes out = first.Output();
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3) << "100 - 975 * 100 / 1000";
    EXPECT_EQ(out[2], 4) << "receive PER 40 per mille";
    EXPECT_EQ(out[3], 1) << "the current entry: HT MCS 7, one stream";
    EXPECT_EQ(static_cast<int32_t>(Get32(out, 4)), -52);
    EXPECT_EQ(static_cast<int32_t>(Get32(out, 8)), -61);
    EXPECT_EQ(out[12] | out[13] << 8, 1201);
    EXPECT_EQ(out[14] | out[15] << 8, 6) << "OFDM rate code 11 is 6 Mbps";
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 26), Bytes(10, 7));
    EXPECT_EQ(Get32(out, 28), 2u);
    EXPECT_EQ(Get32(out, 32), 1000u);
    EXPECT_EQ(Get32(out, 40), 40u);
    EXPECT_EQ(Get32(out, 48), 25u);
    EXPECT_EQ(Get32(out, 60), 0x10u);
    EXPECT_EQ(Get32(out, 64), 0x20u);
    EXPECT_EQ(out[68], 0xEE) << "68 bytes only";
    Quiesce();
    EXPECT_EQ(Sent(0x85).size(), 1u);
    EXPECT_EQ(Sent(0xCE).size(), 1u);
    EXPECT_EQ(Sent(0xCD).size(), 1u);

    // Nothing sent or received since: the transmit counters are forced to 0.
    out = Request(kOidTxStat, Bytes(68)).Output();
    EXPECT_EQ(Get32(out, 44), 0u);
    EXPECT_EQ(Get32(out, 32), 0u);
    EXPECT_EQ(Get32(out, 40), 0u);
    EXPECT_EQ(Get32(out, 48), 0u);
    EXPECT_EQ(Get32(out, 60), 0u);
    EXPECT_EQ(out[1], 0);

    // A firmware whose counters went back (a reset) counts from zero.
    Ram().Settings().staStatistics = SecondGenerationStatistics(300, 10);
    ASSERT_NO_FATAL_FAILURE(SendToAp(ap, 5));  // 45 counted in all
    ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, 1u << 24 | 11, 116 | 98u << 8, 0, true));
    ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, 1u << 24 | 11, 116 | 98u << 8, 0, true));
    out = Request(kOidTxStat, Bytes(68)).Output();
    EXPECT_EQ(Get32(out, 44), 2u) << "the data frames received since";
    EXPECT_EQ(Get32(out, 32), 300u);
    EXPECT_EQ(Get32(out, 40), 5u);
    EXPECT_EQ(Get32(out, 48), 10u);
    EXPECT_EQ(out[1], 4) << "100 - 290 * 100 / 300";

    // The firmware counted 300 more transmissions, the driver handed on none since: the three transmit
    // counters are forced to 0 all the same.
    Ram().Settings().staStatistics = SecondGenerationStatistics(600, 20);
    out = Request(kOidTxStat, Bytes(68)).Output();
    EXPECT_EQ(Get32(out, 32), 0u);
    EXPECT_EQ(Get32(out, 40), 0u);
    EXPECT_EQ(Get32(out, 48), 0u);

    EXPECT_EQ(Request(kOidTxStat, Bytes(67)).Status(), kOverflow);
    ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
    out = Request(kOidTxStat, Bytes(68, 0xEE)).Output();
    EXPECT_EQ(out, Bytes(68, 0)) << "no link: a record marked not valid";
}

struct LinkCase {
    uint32_t n0, n1, n3;
    uint32_t streams, rate, bandwidth, mode;
    uint32_t rcpi = 0x50607080;  // chains 0 to 3 in bytes 0 to 3
    int32_t chain0 = 0x80 / 2 - 110;
};

class LinkStatusTest : public StatsTest {
protected:
    void Check(PMAC_TABLE_ENTRY ap, const LinkCase& c)
    {
        MP_ADAPTER* adapter = Adapter();
        MP_PORT* port0 = adapter->PortList[0];
        // The chip's receive paths, from its capability answer at the start: two streams.
        ASSERT_EQ(ReadOnce(adapter->AntennaPath), 0x22u);
        // The link rate of the firmware's link-quality event (0x02): the record of BSS 0, port 0's,
        // rate 1300, signal -50.
        Bytes quality(4 * 8, 0);
        quality[0] = static_cast<uint8_t>(-50);
        quality[2] = 1300 & 0xFF;
        quality[3] = 1300 >> 8;
        quality[5] = 1;
        sim::fw::EventHeader header;
        header.id = 0x02;
        Ram().Raise(sim::fw::EncodeRamEvent(HalIsThirdGeneration(adapter->DeviceId) ? sim::chip::Generation::Third
                                                                                    : sim::chip::Generation::Second,
                                            header, quality));
        ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && port0->LinkRate == 1300; }));
        // A data frame of the access point on the chip's frame ring, its receive vector with the rate
        // word, RCPI word and third field of the case; then the chip's receive report of it with its
        // third word (group 2's word 0).
        ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, c.n0, c.rcpi, c.n1));
        EXPECT_EQ(Request(kOidLinkStatus, Bytes(100, 0xEE)).Status(), STATUS_SUCCESS);
        // Three more data frames between the two requests, then the chip's receive report of the last.
        for (int i = 0; i < 3; ++i) {
            ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, c.n0, c.rcpi, c.n1, true));
        }
        ASSERT_NO_FATAL_FAILURE(ReceiveReport(c.n0, c.rcpi, c.n3));
        DeviceControlRequest second = Request(kOidLinkStatus, Bytes(96, 0xEE));
        EXPECT_EQ(second.Status(), STATUS_SUCCESS);
        EXPECT_EQ(second.Information(), 96u);
        const Bytes out = second.Output();
        EXPECT_EQ(Get32(out, 0), c.streams);
        EXPECT_EQ(Get32(out, 4), c.rate);
        EXPECT_EQ(Get32(out, 8), c.bandwidth);
        EXPECT_EQ(Get32(out, 12), (c.n0 >> 15) & 3);
        EXPECT_EQ(Get32(out, 16), c.mode);
        EXPECT_EQ(static_cast<int32_t>(Get32(out, 20)), c.chain0);
        EXPECT_EQ(static_cast<int32_t>(Get32(out, 24)), 0x70 / 2 - 110);
        EXPECT_EQ(Get32(out, 28), 0u) << "two receive paths";
        EXPECT_EQ(Get32(out, 32), 0u);
        EXPECT_EQ(Get32(out, 36), 3u) << "received since the previous request";
        EXPECT_EQ(Get32(out, 40), 650u);
        EXPECT_EQ(Get32(out, 44), 0u);
        EXPECT_EQ(Get32(out, 48), MlmeInfoGetRxLinkSpeed(adapter, port0) / 10);
        EXPECT_EQ(Bytes(out.begin() + 52, out.end()), Bytes(44, 0));
    }
};

TEST_F(LinkStatusTest, TheSecondGenerationCountsStreamsByTheGroupId)
{
    Up(0x3502);
    PMAC_TABLE_ENTRY ap = Link();  // port 0 on the firmware's BSS 0
    ASSERT_NE(ap, nullptr);
    // Group id 63 reports the streams field itself; 0 (a single-user frame) the field + 1.
    const uint32_t n0 = 1u << 7 | 2u << 12 | 4u << 24 | 5 | 1u << 15;
    Check(ap, {n0, 0, 63u << 22, 1, 5, 2, 4});
    Check(ap, {n0, 0, 0, 2, 5, 2, 4});
    // A raw value above 220 counts as 220: 0 dBm.
    Check(ap, {n0, 0, 0, 2, 5, 2, 4, 0x506070FF, 0});
    EXPECT_EQ(Request(kOidLinkStatus, Bytes(95)).Status(), kOverflow);
}

TEST_F(LinkStatusTest, TheThirdGenerationReadsItsOwnWords)
{
    Up(0x3602);
    PMAC_TABLE_ENTRY ap = Link();  // port 0 on the firmware's BSS 0
    ASSERT_NE(ap, nullptr);
    Check(ap, {2u << 7 | 11, 3 | 8u << 11, 1u << 21, 3, 11, 3, 8});
    // Offset 12 is both bits 15 and 16 of word N0.
    Check(ap, {2u << 7 | 11 | 2u << 15, 3 | 8u << 11, 1u << 21, 3, 11, 3, 8});
}

// The receive path stores a frame's vector words under port 0's last-receive lock, and the record
// reads them under it: while the lock is held (as while a frame's words are stored) the request waits,
// and then it reads the words of that one frame.
TEST_F(LinkStatusTest, TheRecordReadsTheLastFramesWordsUnderTheLastReceiveLock)
{
    Up(0x3602);
    PMAC_TABLE_ENTRY ap = Link();
    ASSERT_NE(ap, nullptr);
    MP_PORT* port0 = Adapter()->PortList[0];
    // An older frame of the access point: 2 streams, MCS 3, 20 MHz, HT.
    ASSERT_NO_FATAL_FAILURE(ReceiveFrame(ap, 1u << 7 | 3, 0, 2u << 11));
    ASSERT_EQ(port0->RxVectorStore[13], 2u << 11);
    KIRQL irql;
    KeAcquireSpinLock(&port0->RxVectorLock, &irql);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    Bytes out;
    std::thread reader([&] {
        DeviceControlRequest r = Request(kOidLinkStatus, Bytes(96, 0));
        status = r.Status();
        out = r.Output();
    });
    EXPECT_TRUE(kshim::host::WaitBlockedAt("spin lock"));
    // The next frame's words, stored whole while the request waits: 3 streams, MCS 11, 160 MHz, HE.
    port0->RxVectorStore[12] = 2u << 7 | 11;  // the receive path's store under the lock, as it stores them
    port0->RxVectorStore[13] = 3 | 8u << 11;  // as above
    KeReleaseSpinLock(&port0->RxVectorLock, irql);
    reader.join();
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(out.size(), 96u);
    EXPECT_EQ(Get32(out, 0), 3u);
    EXPECT_EQ(Get32(out, 4), 11u);
    EXPECT_EQ(Get32(out, 8), 3u);
    EXPECT_EQ(Get32(out, 16), 8u);
}

// The third generation's statistics payload (364 bytes: the unified answer's and the rebuilt event's,
// whose length word is 376; counters valid), written by its event-view offsets (payload at 28).
Bytes ThirdGenerationStatistics()
{
    Bytes p(16 + 376, 0);
    Put32(p, 32, 1);
    p[46] = 50;
    Put32(p, 48, 3000);
    Put32(p, 60, 70);
    Put32(p, 120, 10);
    Put32(p, 124, 0);
    p[112] = 1;  // the rate adaptation runs: no table lines
    p[128] = 0;
    // Instant counters: band 1 success 90, CRC errors 10.
    Put32(p, 88, 90);
    Put32(p, 92, 10);
    // Band 1's transmit vector: HE SU MCS 11, 2 streams, 160 MHz, guard interval 1, SPE 3.
    Put32(p, 144, 8u << 12 | 3u << 8 | 3);
    Put32(p, 148, 1u << 26);
    Put32(p, 152, 11 | 1u << 28);
    for (uint32_t k = 0; k < 8; ++k) {
        Put32(p, 168 + 4 * k, (2 * k + 1) << 16 | 2 * k);
    }
    p[372] = 1;  // transmit and receive aggregation
    Put32(p, 284, 400);  // band 1: success, CRC errors, drops
    Put32(p, 288, 100);
    Put32(p, 292, 2);
    for (uint32_t k = 0; k < 16; ++k) {
        Put32(p, 284 + 20 + 4 * k, 100 + k);
    }
    p[370] = 0x84;  // running, with the event's bit 7
    return Bytes(p.begin() + 28, p.end());
}

TEST_F(StatsTest, TheThirdGenerationsReportReadsTheStationsBandFromTheChip)
{
    Up(0x3602);
    // Without port 0's own station entry (the OS has not made its station adapter, whose port creation
    // enters it): nothing is written.
    DeviceControlRequest none = Request(kOidStaStat, Bytes(64, 0x55));
    EXPECT_EQ(none.Status(), kUnsuccessful);
    EXPECT_EQ(none.Output(), Bytes(64, 0x55));

    PMAC_TABLE_ENTRY own = Link();
    ASSERT_NE(own, nullptr);
    sim::fw::EventHeader header;
    header.id = 0x21;
    Ram().Raise(sim::fw::EncodeRamEvent(sim::chip::Generation::Third, header, ThirdGenerationStatistics()));
    ASSERT_TRUE(qzl_test::Eventually([this] { return qzl_test::Settle() && Adapter()->Stats.StaStatRecord[46] == 50; }));
    const uint32_t entryAddress = 0x820D8000u + (own->WlanIdx & 0x7Fu) * 0x100u;
    chip_->Poke(entryAddress, 1u << 26);  // band 1

    DeviceControlRequest r = Request(kOidStaStat, Bytes(4096));
    ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    const std::vector<std::string> got = Lines(Text(r.Output()));
    const std::string index = std::to_string(own->WlanIdx);
    const std::vector<std::string> want = {
        "----- STA Stat (Group 0x01) -----",
        L("CurrTemperature", "50"),
        L("Tx Total cnt", "70"),
        L("Tx Fail Cnt", "0"),
        L("Rate1 Tx Cnt", "10"),
        L("Rate1 Fail Cnt", "0, PER = 0.0%, instant PER = 0%"),
        "----- MIB Info (Group 0x02) -----",
        "============== " + L("u4WlanIdx", index),
        "Band[1]  " + L("RX Success", "400"),
        "Band[1]  " + L("RX with CRC", "100, PER = 20.0%, instant PER = 10.0%"),
        "Band[1]  " + L("RX drop FIFO full", "2"),
        "----- Last Rx Info (Group 0x04) -----",
        L("Last RX Rate", "1M,BW20, LP, CCK, BCC"),
        L("Last RX Data RSSI", "-110 -110"),
        L("Beacon RSSI", "-110"),
        "----- Last TX Info (Group 0x08) -----",
        "Band[1]  " + L("Last TX Rate", "NSS2_MCS11, BW160/BW8080, MGI, HE_SU, BCC, SPE3. ") + L("Chip Out TX Power", "+0.0 dBm"),
        "----- RA Info (Group 0x20) -----",
        L("LinkSpeed", "1500"),
        L("RunningCnt", "0"),
        L("Status", "RUNNING"),
        "------ TRX AGG (Group 0x40) -----",
        " TX  :       1    2~ 2    3~ 3    4~ 4    5~ 5    6~ 6    7~ 7    8~1024",
        "DBDC1:     100     101     102     103     104     105     106     107",
    };
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    }
    EXPECT_EQ(Adapter()->Stats.StaStatRecord[370], 0x04) << "the status byte loses bit 7";
    // The band sums grow with every report.
    const std::vector<std::string> again = Lines(Text(Request(kOidStaStat, Bytes(4096)).Output()));
    ASSERT_GT(again.size(), 8u);
    EXPECT_EQ(again[8], "Band[1]  " + L("RX Success", "800"));

    // A band the report does not know prints zeros and no transmit vector.
    chip_->Poke(entryAddress, 2u << 26);
    const std::string text = Text(Request(kOidStaStat, Bytes(4096)).Output());
    EXPECT_NE(text.find("Band[2]  " + L("RX Success", "0") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("----- Last TX Info (Group 0x08) -----\n----- RA Info"), std::string::npos) << text;
    EXPECT_NE(text.find("DBDC2:"), std::string::npos);

}

// The whole road of the third generation: the refresh asks the unified firmware (0x23), its answer
// is rebuilt into the statistics event, and the report prints what the firmware answered.
TEST_F(StatsTest, TheThirdGenerationsRefreshReachesItsReport)
{
    Up(0x3602);
    PMAC_TABLE_ENTRY own = Link();
    ASSERT_NE(own, nullptr);
    chip_->Poke(0x820D8000u + (own->WlanIdx & 0x7Fu) * 0x100u, 1u << 26);  // band 1
    Quiesce();
    Ram().Unified().Settings().staStatistics = ThirdGenerationStatistics();
    ASSERT_EQ(Adapter()->Stats.StaStatRecord[46], 0) << "nothing before the refresh";

    DeviceControlRequest refresh = Request(kOidStaInfo, Bytes{2, 0, 0, 0});
    ASSERT_EQ(refresh.Status(), STATUS_SUCCESS);
    Quiesce();
    const std::vector<std::string> got = Lines(Text(Request(kOidStaStat, Bytes(4096)).Output()));
    ASSERT_GT(got.size(), 10u);
    EXPECT_EQ(got[1], L("CurrTemperature", "50"));
    EXPECT_EQ(got[2], L("Tx Total cnt", "70"));
    EXPECT_EQ(got[8], "Band[1]  " + L("RX Success", "400"));
    EXPECT_EQ(got[9], "Band[1]  " + L("RX with CRC", "100, PER = 20.0%, instant PER = 10.0%"));
    EXPECT_EQ(got[10], "Band[1]  " + L("RX drop FIFO full", "2"));
}

TEST_F(StatsTest, TheBeamformingProfileIsAskedForAndPrinted)
{
    Up(0x3502);
    Bytes data(136, 0);
    Put32(data, 0, 0x3A << 25 | 0x1F0 << 16 | 0x15 << 9 | 0x101);
    Put32(data, 4 * 1, 0x12u << 9 | 0x034);
    Put32(data, 4 * 6, 0x21u << 25 | 0x0ABu << 16);
    Put32(data, 4 * 28, 0xC0000000);
    Put32(data, 4 * 29, 0x1);
    Ram().Settings().bfProfileData = data;
    Bytes tag(56, 0);
    Put32(tag, 0, 0x2A5 | 1u << 10 | 2u << 11 | 1u << 15 | 3u << 16 | 2u << 19);
    tag[34] = 0x40;
    Ram().Settings().bfProfileTag = tag;

    Bytes request(68, 0);
    for (uint8_t sub : {5, 7, 6}) {
        request[0] = sub;
        request[3] = 0x99;
        DeviceControlRequest r = Request(kOidBfProfile, request);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 68u);
    }
    Quiesce();
    std::vector<uint8_t> subs;
    for (const sim::fw::LegacyCommand& c : Sent(0xED)) {
        if (c.extCmdId == 0x1E) {
            subs.push_back(c.payload[0]);
            EXPECT_EQ(c.payload[3], 0) << "byte 3 is cleared";
            EXPECT_EQ(c.setQuery, 0) << "a query: the profile comes back as events";
        }
    }
    EXPECT_EQ(subs, (std::vector<uint8_t>{5, 7})) << "sub-command 6 sends nothing";

    DeviceControlRequest d = Request(kOidBfData, Bytes(1024, 0x55));
    EXPECT_EQ(d.Status(), STATUS_SUCCESS);
    EXPECT_EQ(d.Information(), 0u) << "the tool reads up to the zero byte";
    const std::vector<std::string> lines = Lines(Text(d.Output()));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "=========== Low Seg Angles ===========");
    EXPECT_EQ(lines[1], "Psi21 = 0x15, Phi11 = 0x111") << "byte 0 is the subtype 17";
    EXPECT_EQ(lines[2], "Psi31 = 0x3a, Phi21 = 0x1f0");
    EXPECT_EQ(lines[3], "Psi41 = 0x12, Phi31 = 0x034");
    EXPECT_EQ(lines[6], "Psi43 = 0x21, Phi33 = 0x0ab");
    EXPECT_EQ(lines[9], "SNR02 = 0x000, SNR03 = 0x007");

    const std::vector<std::string> t = Lines(Text(Request(kOidBfTag, Bytes(2048)).Output()));
    ASSERT_GE(t.size(), 10u);
    EXPECT_EQ(t[3], "ProfileID = 528 Invalid status = 0") << "0x2A5 with the subtype byte 16 in bits 0-7";
    EXPECT_EQ(t[4], "0:iBF / 1:eBF = 1");
    EXPECT_EQ(t[5], "DBW(0/1/2/3 BW20/40/80/160NC) = 2");
    EXPECT_EQ(t[6], "0:SU / 1:MU = 1");
    EXPECT_EQ(t[7], "Nrow = 3, Ncol = 2, Ng = 0, LM = 0");

    // A second profile: bit 9 belongs to the profile id and bit 10 alone says explicit; the second
    // tag's first word holds the smart antenna configuration (bits 0-23) and the SE index (24-28).
    tag.assign(56, 0);
    Put32(tag, 0, 1u << 9);
    Put32(tag, 4, 5 | 0x155u << 6 | 0x2Au << 16 | 0x3FFu << 22);  // memory addresses 1 and 2
    Put32(tag, 8, 1 | 2u << 6 | 3u << 16 | 4u << 22);             // and 3 and 4 (column, row)
    Put32(tag, 12, 0x12 | 0x34u << 8);                             // RU start and end
    for (uint8_t k = 0; k < 8; ++k) {
        tag[16 + k] = static_cast<uint8_t>(0xA0 + k);  // stream SNRs
    }
    Put32(tag, 28, 0x35000001);
    tag[34] = 0x40;
    Put32(tag, 36, 2u << 16 | 1u << 18 | 3u << 21 | 0x77u << 24);  // desired DBW, Ncol, Nrow; RU
    Ram().Settings().bfProfileTag = tag;
    request[0] = 7;
    ASSERT_EQ(Request(kOidBfProfile, request).Status(), STATUS_SUCCESS);
    Quiesce();
    const std::vector<std::string> t2 = Lines(Text(Request(kOidBfTag, Bytes(2048)).Output()));
    ASSERT_GE(t2.size(), 20u);
    EXPECT_EQ(t2[3], "ProfileID = 528 Invalid status = 0");
    EXPECT_EQ(t2[4], "0:iBF / 1:eBF = 0");
    EXPECT_EQ(t2[10], "Mem1(5, 341), Mem2(42, 1023), Mem3(1, 2), Mem4(3, 4)");
    EXPECT_EQ(t2[11], "  ucRuStartIdx = 0x12 ucRuEndIdx = 0x34");
    EXPECT_EQ(t2[12], "SNR STS0=0xa0, SNR STS1=0xa1, SNR STS2=0xa2, SNR STS3=0xa3");
    EXPECT_EQ(t2[13], "SNR STS4=0xa4, SNR STS5=0xa5, SNR STS6=0xa6, SNR STS7=0xa7");
    EXPECT_EQ(t2[18], "Smart Ant Cfg = 1");
    EXPECT_EQ(t2[19], "SE index = 21");
    ASSERT_GE(t2.size(), 29u);
    EXPECT_EQ(t2[20], "iBF lifetime limit(unit:4ms) = 0x40");
    EXPECT_EQ(t2[21], "iBF desired DBW = 2");
    EXPECT_EQ(t2[23], "iBF desired Ncol = 1");
    EXPECT_EQ(t2[25], "iBF desired Nrow = 3");
    EXPECT_EQ(t2[27], "iBf Ru = 119");
    EXPECT_EQ(t2[28], "===============================================================");

    // Room for the first line only: it stays, followed by the zero byte.
    const size_t first = std::string("=========== Low Seg Angles ===========\n").size();
    DeviceControlRequest cut = Request(kOidBfData, Bytes(first + 1, 0x55));
    EXPECT_EQ(cut.Status(), kTooSmall);
    EXPECT_EQ(Text(cut.Output()), "=========== Low Seg Angles ===========\n");
}

}  // namespace

namespace {

using namespace ctrltest;

class StreamAndCounterRequests : public PrivateRequestTest {
protected:
    size_t SentCount(uint8_t id, uint8_t extId = 0)
    {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            n += c.cmdId == id && (extId == 0 || c.extCmdId == extId) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(StreamAndCounterRequests, TheStreamSettingSendsItsTextsWhileTheLinkIsDown)
{
    Up(0x3502);
    MP_ADAPTER* adapter = Adapter();
    // The chip's maximum, from the firmware's capability answer of the start.
    ASSERT_EQ(adapter->Cap.TxStreamLimit, 2);
    ASSERT_EQ(adapter->Cap.RxStreamLimit, 2);
    struct Case {
        Bytes record;
        NTSTATUS status;
        std::vector<std::string> texts;
        Bytes recordAfter;
    };
    const Case cases[] = {
        {{0, 1, 1, 1}, STATUS_SUCCESS, {"Nss 2", "NssRx 2"}, {0, 2, 2, 0}},  // back to the chip's maximum
        {{1, 1, 2, 1}, STATUS_SUCCESS, {"Nss 1", "NssRx 2", "SpeIdxCtrl 1"}, {1, 1, 2, 1}},
        {{1, 1, 1, 0}, STATUS_SUCCESS, {"Nss 1", "NssRx 1", "SpeIdxCtrl 0"}, {1, 1, 1, 0}},
        {{1, 3, 1, 0}, static_cast<NTSTATUS>(0xC000000DL), {}, {1, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.record));
        Quiesce();
        Ram().ClearRecords();
        DeviceControlRequest r = Request(0xFFFCF01F, c.record);
        EXPECT_EQ(r.Status(), c.status);
        EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
        EXPECT_EQ(r.Output(), c.recordAfter);
        Quiesce();
        EXPECT_EQ(Ram().ChipConfigTexts(), c.texts);
        EXPECT_EQ(SentCount(0x8A), c.status == STATUS_SUCCESS ? 1u : 0u) << "the capabilities are asked for again";
    }
    EXPECT_EQ(adapter->Ioctl.SpeIndexValue, 3);
    DeviceControlRequest shortRecord = Request(0xFFFCF01F, Bytes(3));
    EXPECT_EQ(shortRecord.Status(), kOverflow);
    EXPECT_EQ(shortRecord.Information(), 4u);
    ASSERT_NE(ConnectStation(os_, device_, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}), nullptr);
    EXPECT_EQ(Request(0xFFFCF01F, Bytes{1, 1, 1, 0}).Status(), static_cast<NTSTATUS>(0xC0000022L));
}

TEST_F(StreamAndCounterRequests, TheThirdGenerationHasNoStreamSetting)
{
    Up(0x3602);
    EXPECT_EQ(Request(0xFFFCF01F, Bytes{1, 1, 1, 0}).Status(), static_cast<NTSTATUS>(0xC00000BBL));
}

TEST_F(StreamAndCounterRequests, TheSmallRecordsCarryTheirValues)
{
    Up(0x3502);
    MP_ADAPTER* adapter = Adapter();
    DeviceControlRequest bt = Request(0xFFFCF12C, Record32(7));
    EXPECT_EQ(bt.Status(), STATUS_SUCCESS);
    EXPECT_EQ(bt.Information(), 4u);
    EXPECT_EQ(adapter->LowPower.BtL0p4Recover, 7);
    DeviceControlRequest btLong = Request(0xFFFCF12C, Bytes(5));
    EXPECT_EQ(btLong.Status(), kOverflow) << "exactly 4 bytes";
    EXPECT_EQ(btLong.Information(), 4u);

    // The transmit-stall watch's hang counts of two queues and the bus-hang recoveries (counted by the
    // periodic stall check and the recovery, runs this test does not make).
    adapter->TxProgress[1].HangCount = 3;  // the periodic stall check's (WatchPorts): no stall here
    adapter->TxProgress[4].HangCount = 1;  // as above
    adapter->Recovery.RecoveryBusHangCount = 2;  // the recovery's (MarkPldr): no recovery here
    Bytes hang = Request(0xFFFCF018, Bytes(12, 0xEE)).Output();
    EXPECT_EQ(Get32(hang, 0), 4u);
    EXPECT_EQ(Get32(hang, 4), 2u);
    EXPECT_EQ(Request(0xFFFCF018, Bytes(7)).Status(), kOverflow);

    Quiesce();
    DeviceControlRequest dmaq = Request(0xFFFCF020, Bytes(68, 0xEE));
    EXPECT_EQ(dmaq.Information(), 68u);
    const Bytes q = dmaq.Output();
    EXPECT_EQ(Get32(q, 7 * 4), adapter->Dmaq.TxDmaqPool[0].FreeCount);
    for (uint32_t ring = 0; ring < 3; ++ring) {
        EXPECT_EQ(Get32(q, (8 + 2 * ring) * 4), adapter->Dmaq.RxProcq[ring].Count) << ring;
        EXPECT_EQ(Get32(q, (9 + 2 * ring) * 4), adapter->Dmaq.RxDmaqPool[ring].FreeCount) << ring;
    }
    EXPECT_GT(Get32(q, 9 * 4), 0u) << "the receive pool has buffers";

    EXPECT_EQ(Request(0x0FFFC205, Bytes{0x40, 0x00, 0x00, 0x01}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(adapter->PortList[0]->Rlm.He.BaSizeLow, 0x40);
    EXPECT_EQ(adapter->PortList[0]->Rlm.He.BaSizeHigh, 0x100);

    // The log-to-air switch is the 3601's: elsewhere the record is taken and nothing is sent.
    const size_t before = SentCount(0xED, 0x81);
    EXPECT_EQ(Request(0xFFFCF13D, Record32(1), 56).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Request(0xFFFCF13D, Bytes(55)).Status(), kOverflow);
    Quiesce();
    EXPECT_EQ(SentCount(0xED, 0x81), before);
    EXPECT_EQ(adapter->RegistryBlock.Log2AirEnable, 0);
}

TEST_F(StreamAndCounterRequests, TheSpatialReuseQueriesReturnTheFirmwaresAnswer)
{
    Up(0x3502);
    Bytes answer(24);
    for (uint8_t i = 0; i < 24; ++i) {
        answer[i] = static_cast<uint8_t>(0xA0 + i);
    }
    Ram().Settings().spatialReuse = answer;
    struct Case {
        ULONG oid;
        size_t size;
        uint8_t id;
        size_t answered;
    };
    for (const Case& c : {Case{0xFFFCF01A, 20, 15, 12}, Case{0xFFFCF01B, 32, 18, 24}}) {
        SCOPED_TRACE(c.id);
        Bytes record(c.size + 4, 0x11);
        DeviceControlRequest r = Request(c.oid, record);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), c.size);
        const Bytes out = r.Output();
        EXPECT_EQ(out[0], c.id);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 8 + static_cast<long>(c.answered)),
                  Bytes(answer.begin(), answer.begin() + static_cast<long>(c.answered)));
        EXPECT_EQ(Request(c.oid, Bytes(c.size - 1)).Status(), kOverflow);
    }
    Quiesce();
    std::vector<uint8_t> ids;
    for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
        if (c.cmdId == 0xED && c.extCmdId == 0xA8 && c.setQuery == 0) {
            ids.push_back(c.payload[0]);
        }
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{15, 18}));
}

}  // namespace
