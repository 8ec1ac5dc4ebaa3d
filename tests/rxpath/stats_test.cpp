// The statistics events the firmware event layer hands to the chip: the station statistics of the
// second and third generation (exact payload lengths, running totals, ratios, rate figure, reset)
// and the older chip's MIB record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "Common/qzevent.h"
#include "hal/chips/qz3404.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "kshim/host/control.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// An event whose length word (header included) is `total`, exactly that long (no byte more, so that
// a read past the event is caught). The statistics fields are placed by their event-view offsets:
// the view begins 16 bytes before the header, so view offset n is byte n - 16 of the event.
std::vector<uint8_t> Event(size_t total)
{
    std::vector<uint8_t> e(total, 0);
    const uint16_t length = static_cast<uint16_t>(total);
    std::memcpy(e.data(), &length, 2);
    return e;
}
constexpr size_t V(size_t viewOffset) { return viewOffset - 16; }

// A bare adapter: the statistics and rate formatters read only the chip's PCI identity, which the PCI
// interface's start sets (QZCx device start); the tests write it per chip.
class Stats : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        adapter_ = std::make_unique<MP_ADAPTER>();
    }
    std::unique_ptr<MP_ADAPTER> adapter_;
};

TEST_F(Stats, SecondGenerationAcceptsOnly312Bytes)
{
    auto deliver = [&](size_t length) {
        std::vector<uint8_t> e = Event(length);
        Put32(e, V(32), 1);
        Put32(e, V(200), 7);
        AsicArvel2xProcessStaStatistics(adapter_.get(), e.data());
        AsicArvel3xProcessStaStatistics(adapter_.get(), e.data());  // nor, but for 376, a third-generation one
    };
    for (size_t length : {311u, 313u, 324u}) {
        deliver(length);
    }
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][0], 0u);
    EXPECT_EQ(adapter_->Stats.StaStatBandCumulative[0][0], 0u);
    deliver(376);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][0], 7u);
}

TEST_F(Stats, TotalsRatiosAndRateOfTheSecondGeneration)
{
    std::vector<uint8_t> e = Event(312);
    Put32(e, V(32), 1);          // the payload's word 1: counters valid
    Put32(e, V(56), 4);          // divisor
    Put32(e, V(68), 100000);     // (100000 x 32 / 1000) / 4 = 800
    Put32(e, V(200), 30);        // band 0: first and second counter
    Put32(e, V(204), 10);
    Put32(e, V(216), 0x00050007);  // band 0: the fifth, last u32 counter
    e[V(200 + 20)] = 5;          // band 0: first u16 counter
    Put32(e, V(252), 1);         // band 1: first counter, second 0
    e[V(304)] = 0x42;
    e[V(322)] = 0x17;            // the last byte of the last tail field
    e[V(327)] = 0x66;            // the event's last byte, in no field
    AsicArvel2xProcessStaStatistics(adapter_.get(), e.data());
    EXPECT_EQ(adapter_->Stats.StaStatRate, 800u);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][0], 30u);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][4], 0x00050007u);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][5], 5u);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[1][0], 1u);
    EXPECT_EQ(adapter_->Stats.StaStatRatioEvent[0], 250u);  // 10 / (30 + 10)
    EXPECT_EQ(adapter_->Stats.StaStatRatioCumulative[0], 250u);
    EXPECT_EQ(adapter_->Stats.StaStatRatioEvent[1], 0u);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[304], 0x42);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[322], 0x17);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[327], 0);
    // Without the valid bit nothing is added, but the cumulative counters still take the totals.
    Put32(e, V(32), 0);
    AsicArvel2xProcessStaStatistics(adapter_.get(), e.data());
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][0], 30u);
    EXPECT_EQ(adapter_->Stats.StaStatBandCumulative[0][0], 60u);
    // A reset, which the station-information query asks for, clears totals and ratios: the private
    // request's test of it (ctrl) reaches it through the query.
}

TEST_F(Stats, ThirdGenerationTakes376BytesWith32BitBandCounters)
{
    // A payload of 376 bytes (length word 388) is not the third generation's event.
    std::vector<uint8_t> longer = Event(388);
    Put32(longer, V(32), 1);
    Put32(longer, V(284), 9);
    AsicArvel3xProcessStaStatistics(adapter_.get(), longer.data());
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[1][0], 0u);

    std::vector<uint8_t> e = Event(376);  // the 364 payload bytes the unified statistics answer carries
    Put32(e, V(32), 1);
    Put32(e, V(200 + 20 + 4 * 15), 0x10000);  // band 0: the last of the sixteen counters
    Put32(e, V(284), 9);                      // band 1: first counter
    e[V(368)] = 0x21;                         // the first tail field
    e[V(386)] = 0x5A;                         // the last byte of the last tail field
    e[V(391)] = 0x66;                         // the event's last byte, in no field
    AsicArvel3xProcessStaStatistics(adapter_.get(), e.data());
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[0][20], 0x10000u);
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[1][0], 9u);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[368], 0x21);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[386], 0x5A);
    EXPECT_EQ(adapter_->Stats.StaStatRecord[391], 0) << "nothing outside the fields is copied";
    AsicArvel2xProcessStaStatistics(adapter_.get(), e.data());  // 376 bytes: not a second-generation event
    EXPECT_EQ(adapter_->Stats.StaStatBandTotals[1][0], 9u);
}

TEST_F(Stats, OlderChipMibRecordNeedsTheWholeRecordInThePayload)
{
    std::vector<uint8_t> shortEvent = Event(12 + 240);
    QZ3404ProcessGetMIBInfoEvent(adapter_.get(), shortEvent.data());
    EXPECT_EQ(adapter_->Stats.MibRecord[0], 0);
    std::vector<uint8_t> e = Event(12 + 246);
    e[12 + 10] = 0x11;
    e[12 + 245] = 0x22;
    QZ3404ProcessGetMIBInfoEvent(adapter_.get(), e.data());
    EXPECT_EQ(adapter_->Stats.MibRecord[0], 0x11);
    EXPECT_EQ(adapter_->Stats.MibRecord[235], 0x22);
}

// The older chip's statistics are kept in its own layout, which its report reads: the event comes
// with the receive descriptor's 16 bytes before its header, as the event layer hands it on.
TEST_F(Stats, TheOlderChipsStatisticsReachItsReport)
{
    adapter_->DeviceId = 0x3404;
    std::vector<uint8_t> buffer(16 + 12 + 296, 0);
    const uint16_t total = 12 + 296;
    std::memcpy(&buffer[16], &total, 2);
    const size_t p = 28;
    Put32(buffer, p + 4, 1);
    buffer[p + 0x13] = 100;                // beacon signal
    Put32(buffer, p + 0x14, 300);          // link speed
    Put32(buffer, p + 0x2C, 10);           // transmitted
    Put32(buffer, p + 0x34, 0x1F002405);   // last transmit vector: HT MCS 5, 40 MHz, power 31
    Put32(buffer, p + 0x3C, 1u << 27);     // short guard interval
    buffer[p + 0x54] = 38;                 // temperature
    buffer[p + 0x56] = 7;                  // rate table 7
    buffer[p + 0x57] = 0xFF;               // no training
    buffer[p + 0x60] = 3;                  // status
    buffer[p + 0x7D] = 2;                  // forced streams
    buffer[p + 0x110] = 1u << 6 | 15;      // rate entry 0: OFDM 9M
    QZ3404ProcessStaStatistics(adapter_.get(), &buffer[16]);

    std::vector<char> text(4096, 0x55);
    ULONG written = 0, needed = 0;
    ASSERT_EQ(NdisCommonShowStaStatistics(adapter_.get(), text.data(), static_cast<ULONG>(text.size()), &written, &needed),
              STATUS_SUCCESS);
    const std::string report(text.data());
    EXPECT_EQ(written, report.size());
    for (const char* line : {"CurrTemperature      = 38\n", "Tx Total cnt         = 10\n", "Beacon RSSI          = -60\n",
                             "Last TX Rate         = MCS5, BW40, SGI, MM, BCC, SPE0. Chip Out TX Power    = +15.5 dBm\n",
                             "Chip Out TX Power    = +15.5 dBm\n", "LinkSpeed            = 150\n",
                             "RateTable            = N/A\n", "Train Down           = N/A\n",
                             "Force Tx Stream      = 2\n", "Status               = STANDBY\n",
                             "Rate index - 0    --> 9M, BW20, OFDM, BCC\n", "------ TX AGG (Group 0x40) -----\n"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    }
}

// The transmit-vector formatter by generation: an unset vector, CCK codes, the older chip's unsigned
// power and the third generation's SPE index.
TEST_F(Stats, TheTransmitVectorIsDecodedByGeneration)
{
    struct Case {
        USHORT device;
        uint32_t w0, w1, w2;
        const char* text;
    };
    const Case cases[] = {
        {0x3502, 0xFFFFFFFF, 0, 0, "Last TX Rate         = N/A\n"},
        {0x3502, 0x00F60000, 0, 4, "Last TX Rate         = N/A, BW20, SP, CCK, BCC, SPE0. Chip Out TX Power    = -5.0 dBm\n"},
        {0x3502, 0x00020000, 0, 6, "Last TX Rate         = 5.5M, BW20, SP, CCK, BCC, SPE0. Chip Out TX Power    = +1.0 dBm\n"},
        {0x3404, 0x7F000003, 0, 0, "Last TX Rate         = 11M, BW20, LP, CCK, BCC, SPE0. Chip Out TX Power    = +63.5 dBm\n"},
        // The rate code's bits 4 and 5 are also the DCM and 106-tone marks.
        {0x3602, 0x0000A147, 2u << 26, 0x1000000B | 1u << 7 | 1u << 4,
         "Last TX Rate         = NSTS2_MCS27, BW40, LGI, HE_TRIG, DCM, STBC, LDPC, SPE7. Chip Out TX Power    = +0.0 dBm\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        adapter_->DeviceId = c.device;
        const LAST_TX_VECTOR vector = {{c.w0, c.w1, c.w2}};
        char text[256] = {};
        ULONG remaining = sizeof(text) - 1, position = 0;
        EXPECT_EQ(print_driver_tx_vector_info(adapter_.get(), &vector, text, &remaining, &position), STATUS_SUCCESS);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(position, std::string(c.text).size());
    }
}

// The rate formatter stops at the first line that does not fit, after the lines that did.
TEST_F(Stats, TheRateTableStopsAtTheFirstLineThatDoesNotFit)
{
    adapter_->DeviceId = 0x3502;
    RA_RATE_INFO ra = {};
    const std::string first = "Rate index - 0    --> 1M, BW20, LP, CCK, BCC\n";
    char text[128] = {};
    ULONG remaining = static_cast<ULONG>(first.size()), position = 0;
    EXPECT_EQ(print_driver_tx_rate_info(adapter_.get(), &ra, text, &remaining, &position), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(position, first.size());
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(std::string(text), first);
    EXPECT_EQ(std::string(GetOfdmRateName(12)), "54M");
    EXPECT_EQ(std::string(GetOfdmRateName(7)), "N/A");
}

// The rate-adaptation flag: set, every entry shows the record's bandwidth and LDPC follows the flag
// alone; clear, CCK and OFDM entries show BW20, entries past the bandwidth-down index one step lower,
// and LDPC needs an HT mode or above.
TEST_F(Stats, TheRateAdaptationFlagChoosesTheBandwidthAndLdpcShown)
{
    adapter_->DeviceId = 0x3502;
    RA_RATE_INFO ra = {};
    ra.RateTable[0] = 1u << 6 | 12;  // OFDM 54M
    ra.RateTable[1] = 2u << 6 | 7;   // HT mixed mode MCS7
    ra.Bandwidth = 2;
    ra.BwDownIndex = 0;
    ra.ShortGi[2] = 1;
    ra.LdpcWhenNotSelected = 1;
    struct Case {
        UCHAR raFlag;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0,
         {"Rate index - 0    --> 54M, BW20, OFDM, BCC\n", "Rate index - 1        MCS7, BW40, SGI, MM, LDPC\n",
          "Rate index - 2        1M, BW20, LP, CCK, BCC\n"}},
        {1,
         {"Rate index - 0    --> 54M, BW80, OFDM, LDPC\n", "Rate index - 1        MCS7, BW80, SGI, MM, LDPC\n",
          "Rate index - 2        1M, BW80, LP, CCK, LDPC\n"}},
    };
    for (const Case& c : cases) {
        ra.RaFlag = c.raFlag;
        char text[1024] = {};
        ULONG remaining = sizeof(text) - 1, position = 0;
        ASSERT_EQ(print_driver_tx_rate_info(adapter_.get(), &ra, text, &remaining, &position), STATUS_SUCCESS);
        const std::string report(text);
        for (const std::string& line : c.lines) {
            EXPECT_NE(report.find(line), std::string::npos) << "flag " << int(c.raFlag) << ": " << line << report;
        }
    }
}

}  // namespace
