// Monitor mode: frames on the frame ring go to the chip's sniffer operation, which counts them by
// type and hands their radio record to the capture; every record goes back to its pool.
#include <gtest/gtest.h>

#include <sstream>

#include "Common/fwsettings.h"
#include "rxpath_support.h"

namespace {

using rxtest::RxDevice;
using sim::chip::RxdFields;
using sim::chip::RxRole;

// The radio record of the last captured frame, read back from the capture's trace.
std::vector<unsigned> LastRadio()
{
    std::vector<unsigned> bytes;
    for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
        const size_t at = r.text.find("radio ");
        if (r.text.find("sniffer frame of") == std::string::npos || at == std::string::npos) {
            continue;
        }
        bytes.clear();
        std::istringstream in(r.text.substr(at + 6));
        unsigned v = 0;
        while (in >> std::hex >> v) {
            bytes.push_back(v);
        }
    }
    return bytes;
}

// The radiotap header the capture wrote for the last captured frame: the second of the frame's three
// pcap chunks (record header, radiotap header, frame).
std::vector<uint8_t> LastRadiotap()
{
    std::vector<std::vector<uint8_t>> chunks;
    for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
        if (r.file == "diag_sniffer.cpp" && !r.binary.empty()) {
            chunks.push_back(r.binary);
        }
    }
    return chunks.size() >= 3 ? chunks[chunks.size() - 2] : std::vector<uint8_t>{};
}

class Sniffer : public RxDevice {
protected:
    // The control tool's monitor-mode start on channel 6 of 2.4 GHz, 20 MHz: the firmware takes its
    // sniffer command and the adapter is in monitor mode.
    void MonitorOn()
    {
        ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
        ASSERT_EQ(QzCmdSetSnifferMode(adapter_, 1, 1, 6, 0), STATUS_SUCCESS);
    }
    // A data frame with sequence 0x123 carrying the three groups the capture needs; long-vector
    // words as given.
    std::vector<uint8_t> Captured(const std::vector<uint32_t>& longWords, uint32_t rateWord, uint8_t channel = 6)
    {
        RxdFields f;
        f.channel = channel;
        f.timeStamp = std::array<uint8_t, 8>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
        f.rxVector = std::array<uint32_t, 3>{rateWord, 0, 0};
        std::vector<uint8_t> words(72, 0);
        for (size_t i = 0; i < longWords.size(); ++i) {
            std::memcpy(&words[4 * i], &longWords[i], 4);
        }
        f.longRxVector = words;
        std::vector<uint8_t> frame(40, 0);
        frame[0] = 0x08;
        frame[4] = 0x02;
        frame[22] = 0x30;
        frame[23] = 0x12;
        return sim::chip::BuildRxFrame(generation_, f, frame);
    }
};

TEST_F(Sniffer, OfdmFrameGivesItsRateSignalAndSequence)
{
    Open(0x3502);
    ASSERT_NO_FATAL_FAILURE(MonitorOn());
    const ULONG home = RxDmaqGetFreeCount(adapter_, 0);
    // Mode 1 (OFDM) in long word 0 bits 4-7, guard field 0; RCPI 100 and 230 in long word 6.
    std::vector<uint32_t> longWords(18, 0);
    longWords[0] = 1u << 4;
    longWords[6] = 0xE664;
    kshim::host::TraceClear();
    Deliver(RxRole::Frames, 0, Captured(longWords, 0xC));
    const std::vector<unsigned> radio = LastRadio();
    ASSERT_EQ(radio.size(), 37u);
    EXPECT_EQ(radio[0], 1u);                     // OFDM
    EXPECT_EQ(radio[4] | (radio[5] << 8) | (radio[6] << 16) | (radio[7] << 24), 0x12345678u);
    EXPECT_EQ(radio[10], 1u);                    // DW2 bit 30 clear
    EXPECT_EQ(radio[11], 1u);                    // guard field 0
    EXPECT_EQ(radio[12], 1u);                    // band of channel 6
    EXPECT_EQ(radio[13], 6u);
    EXPECT_EQ(radio[14], 0xC4u);                 // -60 dBm
    EXPECT_EQ(radio[15], 0u);                    // RCPI 230: 0 dBm
    EXPECT_EQ(radio[16] | (radio[17] << 8), 0x123u);
    EXPECT_EQ(radio[20], 108u);                  // OFDM code 12: 54 Mb/s
    EXPECT_EQ(adapter_->SnifferFrameCount[0], 1u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 0), home);
}

TEST_F(Sniffer, HeFrameFillsTheHeFields)
{
    Open(0x3502);
    ASSERT_NO_FATAL_FAILURE(MonitorOn());
    std::vector<uint32_t> longWords(18, 0);
    longWords[0] = (9u << 4) | (1u << 13) | (2u << 8) | (1u << 31);  // mode 9, guard 1, bandwidth 2
    longWords[9] = 0x00A98700u;  // nibbles 7, 8, 9, 10 from bit 8
    longWords[12] = 0x15 | (1u << 13) | (0x33u << 6) | (1u << 16);
    // Rate word 0xC95: MCS bits 0x15, streams field 1, bits 4, 10 and 11.
    kshim::host::TraceClear();
    Deliver(RxRole::Frames, 0, Captured(longWords, 0x0C95 | (1u << 7)));
    const std::vector<unsigned> radio = LastRadio();
    ASSERT_EQ(radio.size(), 37u);
    EXPECT_EQ(radio[0], 6u);
    EXPECT_EQ(radio[11], 2u);
    EXPECT_EQ(radio[18], 2u);
    EXPECT_EQ(radio[19], 1u);
    EXPECT_EQ(radio[21], 0x15u);
    EXPECT_EQ(radio[22], 1u);
    EXPECT_EQ(radio[23], 1u);
    EXPECT_EQ(radio[24], 0x10u);
    EXPECT_EQ(radio[26], 7u);
    EXPECT_EQ(radio[27], 8u);
    EXPECT_EQ(radio[28], 9u);
    EXPECT_EQ(radio[29], 10u);
    EXPECT_EQ(radio[34], 2u);  // streams field 1: two streams
    EXPECT_EQ(radio[35], 1u);
    EXPECT_EQ(radio[36], 0x33u);
}

// What the capture receives of each chip's receive vectors, read from the radiotap header it writes.
// A frame outside an A-MPDU aggregate is marked by descriptor word 2 bit 30; without it the frame
// counts as aggregated and the VHT or HE field follows the A-MPDU field, at byte 40.
struct RadiotapRow {
    const char* name;
    uint32_t longWord0;
    uint32_t rateWord;
    size_t descriptorByte;  // a byte of the descriptor to mark, with `descriptorMask`
    uint8_t descriptorMask;
    size_t at;              // the radiotap byte checked, under `mask`
    uint8_t mask;
    uint8_t value;
    size_t otherWord = 0;   // another long-vector word and its value
    uint32_t otherValue = 0;
};

class SnifferRadiotap : public Sniffer {
protected:
    void Check(USHORT device, const std::vector<RadiotapRow>& rows)
    {
        Open(device);
        ASSERT_NO_FATAL_FAILURE(MonitorOn());
        for (const RadiotapRow& r : rows) {
            SCOPED_TRACE(r.name);
            std::vector<uint32_t> longWords(18, 0);
            longWords[0] = r.longWord0;
            if (r.otherWord != 0) {
                longWords[r.otherWord] = r.otherValue;
            }
            std::vector<uint8_t> buffer = Captured(longWords, r.rateWord);
            buffer[r.descriptorByte] |= r.descriptorMask;
            kshim::host::TraceClear();
            Deliver(RxRole::Frames, 0, buffer);
            const std::vector<uint8_t> radiotap = LastRadiotap();
            ASSERT_GT(radiotap.size(), r.at);
            EXPECT_EQ(radiotap[r.at] & r.mask, r.value);
        }
    }
};

TEST_F(SnifferRadiotap, TheSecondGenerationsFcsGuardIntervalStbcAndPartialAid)
{
    Check(0x3502, {
        // OFDM (mode 1): descriptor word 1 bit 27 is the bad FCS, radiotap flag 0x40.
        {"bad FCS", 1u << 4, 0xC, 7, 0x08, 24, 0x40, 0x40},
        {"good FCS", 1u << 4, 0xC, 0, 0, 24, 0x40, 0},
        // HE SU (mode 8), long word 0 bits 13-14 the guard field: 0 is 0.8 us, 1 is 1.6 us, 2 and 3
        // are 3.2 us (HE data5 bits 4-5: 0, 1, 2).
        {"HE guard field 0", 8u << 4, 0, 0, 0, 48, 0x30, 0},
        {"HE guard field 1", (8u << 4) | (1u << 13), 0, 0, 0, 48, 0x30, 0x10},
        {"HE guard field 2", (8u << 4) | (2u << 13), 0, 0, 0, 48, 0x30, 0x20},
        {"HE guard field 3", (8u << 4) | (3u << 13), 0, 0, 0, 48, 0x30, 0x20},
        // HE SU, long word 0 bits 0-1 non-zero: STBC (HE data3 bit 15).
        {"HE STBC", (8u << 4) | 2u, 0, 0, 0, 45, 0x80, 0x80},
        {"HE without STBC", 8u << 4, 0, 0, 0, 45, 0x80, 0},
        // VHT (mode 4), long word 5 bits 20-27: the partial AID's low byte (VHT byte 10).
        {"VHT partial AID", 4u << 4, 0, 0, 0, 50, 0xFF, 0x5A, 5, 0x5Au << 20},
    });
}

TEST_F(SnifferRadiotap, TheThirdGenerationsStreamsStbcTxopPowerSaveAndBeamChange)
{
    Check(0x3601, {
        // VHT (mode 4), rate word bits 7-10 = 8: nine streams (the low nibble of VHT user 0).
        {"VHT streams field 8", 4u << 4, 1u << 10, 0, 0, 44, 0x0F, 9},
        // HE SU, long word 0 bits 9-10 non-zero: STBC (HE data3 bit 15).
        {"HE STBC", (8u << 4) | (1u << 10), 0, 0, 0, 45, 0x80, 0x80},
        {"HE without STBC", 8u << 4, 0, 0, 0, 45, 0x80, 0},
        // VHT, long word 0 bit 14: TXOP power save not allowed (bit 1 of the VHT flags byte).
        {"VHT TXOP power save", (4u << 4) | (1u << 14), 0, 0, 0, 42, 0x02, 0x02},
        // HE SU, long word 4 bit 29: beam change (HE data3 bit 6).
        {"HE beam change", 8u << 4, 0, 0, 0, 44, 0x40, 0x40, 4, 1u << 29},
    });
}

TEST_F(Sniffer, AFrameWithoutItsReceiveVectorsIsOnlyReturned)
{
    Open(0x3502);
    ASSERT_NO_FATAL_FAILURE(MonitorOn());
    const ULONG home = RxDmaqGetFreeCount(adapter_, 0);
    kshim::host::TraceClear();
    std::vector<uint8_t> frame(40, 0);
    frame[0] = 0x08;
    frame[4] = 0x02;
    Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, RxdFields{}, frame));
    EXPECT_TRUE(LastRadiotap().empty()) << "no capture record written";
    EXPECT_EQ(adapter_->SnifferFrameCount[0], 0u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 0), home);
}

}  // namespace
