// A frame's time on the air at each PHY's rates: preamble, signal fields and data symbols.
#include <gtest/gtest.h>

#include "air/air_time.h"

namespace {

using sim::air::AirTimeUnits;
using sim::air::RateKbps;
using sim::air::RatePhy;
using sim::air::TxRate;

TxRate Legacy(RatePhy phy, unsigned kbps)
{
    TxRate r;
    r.phy = phy;
    r.legacyKbps = kbps;
    return r;
}

TxRate Mcs(RatePhy phy, uint8_t mcs, uint8_t streams, unsigned widthMhz, unsigned guardNs)
{
    TxRate r;
    r.phy = phy;
    r.mcs = mcs;
    r.streams = streams;
    r.widthMhz = widthMhz;
    r.guardNs = guardNs;
    return r;
}

TEST(AirTime, AFramesDurationAtEachPhysRatesCountsPreambleAndWholeSymbols)
{
    struct Case {
        const char* name;
        TxRate rate;
        size_t bytes;
        int64_t units;  // 100 ns
        uint64_t kbps;
    };
    const Case cases[] = {
        // 192 us long preamble and header, then 8 us a byte.
        {"DSSS 1 Mb/s", Legacy(RatePhy::Dsss, 1000), 1500, 121920, 1000},
        // 11 Mb/s: 12000 bits in 1091 us (rounded up).
        {"CCK 11 Mb/s", Legacy(RatePhy::Dsss, 11000), 1500, 12830, 11000},
        // 20 us, then 501 symbols of 24 bits (16 + 12000 + 6 bits) of 4 us.
        {"OFDM 6 Mb/s", Legacy(RatePhy::Ofdm, 6000), 1500, 20240, 6000},
        // 20 us, then 56 symbols of 216 bits.
        {"OFDM 54 Mb/s", Legacy(RatePhy::Ofdm, 54000), 1500, 2440, 54000},
        // A 14-byte acknowledgement at 6 Mb/s: 20 us and 6 symbols.
        {"OFDM 6 Mb/s, ACK", Legacy(RatePhy::Ofdm, 6000), 14, 440, 6000},
        // HT mixed: 32 us and one LTF of 4 us, then 47 symbols of 260 bits.
        {"HT MCS 7, 20 MHz", Mcs(RatePhy::Ht, 7, 1, 20, 800), 1500, 2240, 65000},
        // Two streams at 40 MHz, short guard interval: 32 + 2 x 4 us, then 12 symbols of 1080 bits of 3.6 us.
        {"HT MCS 15, 40 MHz, SGI", Mcs(RatePhy::Ht, 7, 2, 40, 400), 1500, 832, 300000},
        // VHT: 36 us and two LTFs, then 4 symbols of 3120 bits of 3.6 us.
        {"VHT MCS 9, 2 streams, 80 MHz, SGI", Mcs(RatePhy::Vht, 9, 2, 80, 400), 1500, 584, 866666},
        // HE SU: 36 us and two LTFs of 7.2 us, then 4 symbols of 3900 bits of 13.6 us.
        {"HE MCS 11, 2 streams, 20 MHz", Mcs(RatePhy::He, 11, 2, 20, 800), 1500, 1048, 286764},
        // HE at 80 MHz: one symbol of 16332 bits.
        {"HE MCS 11, 2 streams, 80 MHz", Mcs(RatePhy::He, 11, 2, 80, 800), 1500, 640, 1200882},
        // EHT: 40 us and two LTFs, then one symbol of 78400 bits at 320 MHz.
        {"EHT MCS 13, 2 streams, 320 MHz", Mcs(RatePhy::Eht, 13, 2, 320, 800), 1500, 680, 5764705},
        // What no PHY has goes at 6 Mb/s.
        {"VHT MCS 10", Mcs(RatePhy::Vht, 10, 1, 20, 800), 1500, 20240, 6000},
        {"HT at 80 MHz", Mcs(RatePhy::Ht, 7, 1, 80, 800), 1500, 20240, 6000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AirTimeUnits(c.rate, c.bytes), c.units) << c.name;
        EXPECT_EQ(RateKbps(c.rate), c.kbps) << c.name;
    }
}

TEST(AirTime, TheBasicRateIsDsssOneMegabitIn24GhzAndOfdmSixElsewhere)
{
    EXPECT_EQ(AirTimeUnits(sim::air::BasicRate(true), 100), 9920);
    EXPECT_EQ(AirTimeUnits(sim::air::BasicRate(false), 100), 1600);
}

}  // namespace
