// How long a frame occupies the air.
#include "air/air_time.h"

namespace sim::air {

namespace {

// A PHY's data symbols and preamble, in nanoseconds.
struct Shape {
    uint64_t bitsPerSymbol = 0;  // N_DBPS
    uint64_t symbolNs = 0;
    uint64_t preambleNs = 0;
    uint64_t tailBits = 0;  // BCC tail after the frame; 0 with LDPC
};

// Bits per subcarrier and coding rate (numerator/denominator) of MCS 0..13.
struct Modulation {
    uint64_t bits;
    uint64_t num;
    uint64_t den;
};
constexpr Modulation kMcs[] = {{1, 1, 2}, {2, 1, 2}, {2, 3, 4}, {4, 1, 2}, {4, 3, 4}, {6, 2, 3},  {6, 3, 4},
                               {6, 5, 6}, {8, 3, 4}, {8, 5, 6}, {10, 3, 4}, {10, 5, 6}, {12, 3, 4}, {12, 5, 6}};

// Data subcarriers of a width: HT and VHT, and HE and EHT (the whole channel as one resource unit).
uint64_t HtSubcarriers(unsigned widthMhz)
{
    switch (widthMhz) {
    case 20: return 52;
    case 40: return 108;
    case 80: return 234;
    case 160: return 468;
    default: return 0;
    }
}

uint64_t HeSubcarriers(unsigned widthMhz)
{
    switch (widthMhz) {
    case 20: return 234;
    case 40: return 468;
    case 80: return 980;
    case 160: return 1960;
    case 320: return 3920;
    default: return 0;
    }
}

// Long training fields for a number of streams.
uint64_t Ltfs(unsigned streams)
{
    static constexpr uint64_t kLtfs[] = {0, 1, 2, 4, 4, 6, 6, 8, 8};
    return streams <= 8 ? kLtfs[streams] : 0;
}

bool ShapeOf(const TxRate& r, Shape* s)
{
    switch (r.phy) {
    case RatePhy::Dsss:
        return false;  // no symbols: counted apart
    case RatePhy::Ofdm: {
        // 6..54 Mb/s: 24..216 bits per 4 us symbol.
        static constexpr unsigned kRates[] = {6000, 9000, 12000, 18000, 24000, 36000, 48000, 54000};
        for (unsigned k : kRates) {
            if (k == r.legacyKbps) {
                *s = {k * 4 / 1000, 4000, 20000, 6};
                return true;
            }
        }
        return false;
    }
    case RatePhy::Ht:
    case RatePhy::Vht: {
        const uint8_t top = r.phy == RatePhy::Ht ? 7 : 9;
        const unsigned maxStreams = r.phy == RatePhy::Ht ? 4 : 8;
        const uint64_t sd = HtSubcarriers(r.widthMhz);
        if (r.mcs > top || r.streams == 0 || r.streams > maxStreams || sd == 0 || (r.phy == RatePhy::Ht && r.widthMhz > 40) ||
            (r.guardNs != 800 && r.guardNs != 400)) {
            return false;
        }
        const Modulation& m = kMcs[r.mcs];
        s->bitsPerSymbol = sd * m.bits * m.num / m.den * r.streams;
        s->symbolNs = r.guardNs == 400 ? 3600 : 4000;
        s->preambleNs = (r.phy == RatePhy::Ht ? 32000 : 36000) + 4000 * Ltfs(r.streams);
        s->tailBits = 6;
        return s->bitsPerSymbol != 0;
    }
    case RatePhy::He:
    case RatePhy::Eht: {
        const uint8_t top = r.phy == RatePhy::He ? 11 : 13;
        const uint64_t sd = HeSubcarriers(r.widthMhz);
        if (r.mcs > top || r.streams == 0 || r.streams > 8 || sd == 0 || (r.phy == RatePhy::He && r.widthMhz > 160) ||
            (r.guardNs != 800 && r.guardNs != 1600 && r.guardNs != 3200)) {
            return false;
        }
        const Modulation& m = kMcs[r.mcs];
        s->bitsPerSymbol = sd * m.bits * m.num / m.den * r.streams;
        s->symbolNs = 12800 + r.guardNs;
        s->preambleNs = (r.phy == RatePhy::He ? 36000 : 40000) + 7200 * Ltfs(r.streams);
        s->tailBits = 0;
        return s->bitsPerSymbol != 0;
    }
    }
    return false;
}

uint64_t DurationNs(const TxRate& rate, size_t bytes)
{
    const uint64_t bits = static_cast<uint64_t>(bytes) * 8;
    if (rate.phy == RatePhy::Dsss) {
        static constexpr unsigned kRates[] = {1000, 2000, 5500, 11000};
        for (unsigned k : kRates) {
            if (k == rate.legacyKbps) {
                // 192 us of long preamble and header, then the bits (rounded up to a microsecond).
                return 192000 + (bits * 1000 + k - 1) / k * 1000;
            }
        }
        return DurationNs(TxRate{}, bytes);
    }
    Shape s;
    if (!ShapeOf(rate, &s)) {
        return DurationNs(TxRate{}, bytes);
    }
    const uint64_t symbols = (16 + bits + s.tailBits + s.bitsPerSymbol - 1) / s.bitsPerSymbol;
    return s.preambleNs + symbols * s.symbolNs;
}

}  // namespace

TxRate BasicRate(bool band24)
{
    TxRate r;
    r.phy = band24 ? RatePhy::Dsss : RatePhy::Ofdm;
    r.legacyKbps = band24 ? 1000 : 6000;
    return r;
}

int64_t AirTimeUnits(const TxRate& rate, size_t bytes)
{
    return static_cast<int64_t>((DurationNs(rate, bytes) + 99) / 100);
}

uint64_t RateKbps(const TxRate& rate)
{
    if (rate.phy == RatePhy::Dsss) {
        return rate.legacyKbps;
    }
    Shape s;
    if (!ShapeOf(rate, &s)) {
        return 6000;
    }
    return s.bitsPerSymbol * 1000000 / s.symbolNs;
}

}  // namespace sim::air
