// How long a frame occupies the air: the duration of the PPDU that carries it (preamble, signal
// fields, data symbols) at a rate, in units of the stand-in's clock (100 ns).
//
// DSSS/CCK (1, 2, 5.5, 11 Mb/s): the long preamble and header, 192 us, then the frame's bits.
// OFDM (6..54 Mb/s): 20 us of preamble and SIGNAL, then 4 us symbols carrying the SERVICE field (16
// bits), the frame and the tail (6 bits).
// HT (mixed format) and VHT: the legacy preamble and SIGNAL (20 us), the HT-SIG (8 us) or VHT-SIG-A
// (8 us) and VHT-SIG-B (4 us), the STF (4 us) and one 4 us training field per LTF the streams need
// (1, 2, 4, 4, 6, 6, 8, 8 for 1..8 streams); data symbols of 4 us (3.6 us with the short guard
// interval) carrying SERVICE, frame and tail (BCC).
// HE (SU) and EHT: the legacy preamble and SIGNAL, RL-SIG (4 us), HE-SIG-A (8 us) or U-SIG and one
// EHT-SIG symbol (12 us), the STF (4 us), and 7.2 us per LTF; data symbols of 12.8 us plus the guard
// interval (0.8, 1.6 or 3.2 us) carrying SERVICE and frame (LDPC, no tail); no packet extension.
// The data symbols carry N_DBPS bits each: data subcarriers of the width x bits per subcarrier of the
// MCS's modulation x its coding rate x streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::air {

enum class RatePhy : uint8_t { Dsss, Ofdm, Ht, Vht, He, Eht };

struct TxRate {
    RatePhy phy = RatePhy::Ofdm;
    unsigned legacyKbps = 6000;  // DSSS/CCK and OFDM: 1000, 2000, 5500, 11000; 6000..54000
    uint8_t mcs = 0;             // HT, VHT, HE, EHT: the MCS of one stream (HT: 0-7, streams apart)
    uint8_t streams = 1;
    unsigned widthMhz = 20;
    unsigned guardNs = 800;      // HT/VHT: 800 or 400; HE/EHT: 800, 1600 or 3200
};

// The lowest rate of a band, at which management, control and group-addressed frames go: DSSS
// 1 Mb/s in 2.4 GHz, OFDM 6 Mb/s elsewhere.
TxRate BasicRate(bool band24);

// The PPDU's duration for a frame of `bytes` bytes (its MAC header to its FCS) at `rate`, in units of
// 100 ns, rounded up. A rate outside the tables (an MCS, width or stream count the PHY does not have)
// takes OFDM 6 Mb/s.
int64_t AirTimeUnits(const TxRate& rate, size_t bytes);

// The PHY rate of the data symbols, kb/s (rounded down).
uint64_t RateKbps(const TxRate& rate);

}  // namespace sim::air
