// The sniffer log: the pcap chunks written as binary trace messages, checked byte by byte and read back
// by tshark as a capture with radiotap headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/diag_sniffer.h"
#include "kshim/ke.h"
#include "kshim/trace.h"
#include "kshim/host/control.h"
#include "support/tshark.h"
#include "support/eventually.h"
#include "chip/rx_build.h"
#include "private_request_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t PcapU32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The receive-vector summary the log writer takes with each frame. It is the writer's argument, not a
// state of the driver: its one caller, the chip's sniffer receive, fills its 37 bytes one by one from
// the receive descriptor and vector of the frame at hand and hands it over at once. The tests here do
// what that caller does for the summary each row describes (every format, flag and field the record
// layout has, more than one frame from the simulated air could carry).
SNIFFER_RXV_INFO Summary(uint8_t format, uint8_t band, uint8_t channel)
{
    SNIFFER_RXV_INFO s = {};
    s.Format = format;
    s.Band = band;
    s.Channel = channel;
    s.Tsf = 0x01020304;
    s.Gi = 1;
    s.Rssi0 = -40;
    s.Rssi1 = -35;
    return s;
}

// A data frame of `length` bytes (at least 24).
Bytes PcapFrame(size_t length)
{
    Bytes f(length, 0x5A);
    const uint8_t header[24] = {0x08, 0x00, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xEE, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x10, 0x00};
    std::memcpy(f.data(), header, sizeof(header));
    return f;
}

class SnifferPcap : public testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::TraceSetLevel(TRACE_LEVEL_INFORMATION);
        kshim::host::TraceClear();
    }
    void TearDown() override { kshim::host::TraceClear(); }
    // The binary chunks of the sniffer log, in order.
    static std::vector<Bytes> Chunks()
    {
        std::vector<Bytes> out;
        for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
            if (r.file == "diag_sniffer.cpp" && !r.binary.empty()) {
                out.push_back(r.binary);
            }
        }
        return out;
    }
    static void Write(const SNIFFER_RXV_INFO& s, const Bytes& frame)
    {
        PrintSnifferPcapLog(reinterpret_cast<const UCHAR*>(&s), static_cast<ULONG>(frame.size()), frame.data());
    }
};

TEST_F(SnifferPcap, TheGlobalHeaderAndALegacyRecordHaveTheirBytes)
{
    PrintSnifferPcapLog(nullptr, 0, nullptr);
    // The log writer's argument (see Summary), filled for this row as the sniffer receive fills it.
    SNIFFER_RXV_INFO s = Summary(1, 2, 36);
    s.Rate = 12;
    s.FcsError = 1;
    s.Fragment = 1;
    Write(s, PcapFrame(100));
    std::vector<Bytes> chunks = Chunks();
    ASSERT_EQ(chunks.size(), 4u);
    const Bytes& global = chunks[0];
    ASSERT_EQ(global.size(), 24u);
    EXPECT_EQ(PcapU32(global, 0), 0xA1B2C3D4u);
    EXPECT_EQ(U16(global, 4), 2);
    EXPECT_EQ(U16(global, 6), 4);
    EXPECT_EQ(PcapU32(global, 16), 0u) << "snap length";
    EXPECT_EQ(PcapU32(global, 20), 127u) << "802.11 with radiotap";
    const Bytes& record = chunks[1];
    ASSERT_EQ(record.size(), 16u);
    EXPECT_EQ(PcapU32(record, 8), 135u);
    EXPECT_EQ(PcapU32(record, 12), 135u);
    EXPECT_LT(PcapU32(record, 4), 1000000u);
    const Bytes& rt = chunks[2];
    ASSERT_EQ(rt.size(), 35u);
    EXPECT_EQ(U16(rt, 2), 35);
    EXPECT_EQ(PcapU32(rt, 4), 0xA000002Fu);
    EXPECT_EQ(PcapU32(rt, 8), 0xA0000820u);
    EXPECT_EQ(PcapU32(rt, 12), 0x00000820u);
    EXPECT_EQ(PcapU32(rt, 16), 0x01020304u);
    EXPECT_EQ(PcapU32(rt, 20), 0u);
    EXPECT_EQ(rt[24], 0x48) << "bad FCS and fragment, no short GI";
    EXPECT_EQ(rt[25], 12) << "rate";
    EXPECT_EQ(U16(rt, 26), 5180);
    EXPECT_EQ(U16(rt, 28), 0x0140);
    EXPECT_EQ(static_cast<int8_t>(rt[30]), -35) << "the stronger chain";
    EXPECT_EQ(Bytes(rt.end() - 4, rt.end()), (Bytes{static_cast<uint8_t>(-40), 0, static_cast<uint8_t>(-35), 1}));
    EXPECT_EQ(chunks[3], PcapFrame(100));
}

TEST_F(SnifferPcap, FormatsChooseTheirRadiotapVariant)
{
    struct Case {
        uint8_t format, ampdu;
        uint32_t length, present;
    };
    const Case cases[] = {
        {0, 1, 35, 0xA000002F}, {2, 1, 48, 0xA018002B}, {3, 0, 48, 0xA008002B}, {4, 1, 56, 0xA030002B},
        {4, 0, 48, 0xA020002B}, {5, 1, 56, 0xA090002B}, {8, 0, 48, 0xA080002B}, {9, 1, 56, 0xA090002B},
        {11, 0, 48, 0xA080002B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        kshim::host::TraceClear();
        // The log writer's argument (see Summary), filled for this row as the sniffer receive fills it.
        SNIFFER_RXV_INFO s = Summary(c.format, 1, 14);
        s.Ampdu = c.ampdu;
        s.AmpduRef = 0x1234;
        Write(s, PcapFrame(30));
        std::vector<Bytes> chunks = Chunks();
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(PcapU32(chunks[0], 8), 30 + c.length);
        ASSERT_EQ(chunks[1].size(), c.length);
        EXPECT_EQ(PcapU32(chunks[1], 4), c.present);
        EXPECT_EQ(U16(chunks[1], 26), 2484) << "channel 14";
        EXPECT_EQ(U16(chunks[1], 28), c.format == 0 ? 0x00A0 : 0x00C0);
        if (c.ampdu && c.format >= 2) {
            EXPECT_EQ(PcapU32(chunks[1], c.format <= 3 ? 36 : 32), 0x1234u) << "A-MPDU reference";
        }
    }
    kshim::host::TraceClear();
    Write(Summary(12, 1, 1), PcapFrame(30));
    EXPECT_TRUE(Chunks().empty()) << "format 12: nothing at all";
    kshim::host::TraceSetLevel(TRACE_LEVEL_ERROR);
    Write(Summary(1, 1, 1), PcapFrame(30));
    PrintSnifferPcapLog(nullptr, 0, nullptr);
    EXPECT_TRUE(Chunks().empty()) << "tracing below level 3";
}

TEST_F(SnifferPcap, HeFieldsCarryTheSummary)
{
    // The log writer's argument (see Summary), filled for this row as the sniffer receive fills it.
    SNIFFER_RXV_INFO s = Summary(7, 3, 37);
    s.Rate = 0x1B;  // MCS 11 in the low bits
    s.StbcOrBssColor = 0x45;
    s.TxopPsOrBeamChange = 1;
    s.LdpcExtraOrDcm = 0x10;
    s.Ldpc = 1;
    s.NssOrSr1 = 1;
    s.GroupIdOrSr2 = 2;
    s.PartialAidLowOrSr3 = 3;
    s.PartialAidHighOrSr4 = 4;
    s.Bandwidth = 3;
    s.Gi = 2;
    s.Txbf = 1;
    s.Nsts = 2;
    s.Doppler = 1;
    s.Txop = 0x7F;
    Write(s, PcapFrame(24));
    std::vector<Bytes> chunks = Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    const Bytes& rt = chunks[1];
    ASSERT_EQ(rt.size(), 48u);
    EXPECT_EQ(U16(rt, 26), 6135) << "channel 37 of 6 GHz";
    EXPECT_EQ(U16(rt, 28), 0x0040);
    EXPECT_EQ(U16(rt, 32), 0xC2FC | 3 | 0x3C00) << "trigger-based, four spatial-reuse fields";
    EXPECT_EQ(U16(rt, 34), 0x0072);
    EXPECT_EQ(U16(rt, 36), 0x05 | 0x40 | (0x0B << 8) | 0x1000 | 0x2000);
    EXPECT_EQ(U16(rt, 38), 1 | (2 << 4) | (3 << 8) | (4 << 12));
    EXPECT_EQ(U16(rt, 40), 3 | 0x10 | 0x4000);
    EXPECT_EQ(U16(rt, 42), 2 | 0x10 | (0x7F << 8));
    s.Format = 10;
    kshim::host::TraceClear();
    Write(s, PcapFrame(24));
    EXPECT_EQ(U16(Chunks()[1], 32), 0xC3FC | 3 | 0x3C00) << "EHT trigger-based";
    EXPECT_EQ(U16(Chunks()[1], 36) & 0x4000, 0x4000) << "EHT marks the MCS";
}

TEST_F(SnifferPcap, PcapTimeSplitsTheSystemTime)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const ULONG seconds = WinToPcapTime(0);
    EXPECT_GE(seconds, static_cast<ULONG>(now.QuadPart / 10000000 - 11644473600LL));
    EXPECT_LE(seconds, static_cast<ULONG>(now.QuadPart / 10000000 - 11644473600LL + 1));
    EXPECT_LT(WinToPcapTime(1), 1000000u);
    EXPECT_EQ(WinToPcapTime(2), 0u);
}

// The stream as a capture file: frames the chip captured in monitor mode, each with the receive
// vectors the sniffer's receive path summarises, and tshark reads every record with its radiotap
// fields.
class SnifferCapture : public ctrltest::PrivateRequestTest {
protected:
    // A frame on the chip's frame ring: channel byte, the short vector's rate word and the long
    // vector's words 0 (mode in bits 4-7, bandwidth in bits 8-10) and 12; a data frame of 40 bytes
    // with sequence number `sequence`.
    void Capture(uint8_t channel, uint32_t rate, uint32_t l0, uint32_t l12, uint16_t sequence)
    {
        sim::chip::RxdFields fields;
        fields.channel = channel;
        fields.timeStamp = std::array<uint8_t, 8>{0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0};
        fields.rxVector = std::array<uint32_t, 3>{rate, 0, 0};
        std::vector<uint8_t> vector(72, 0);
        std::memcpy(vector.data(), &l0, 4);
        std::memcpy(vector.data() + 48, &l12, 4);
        vector[24] = 140;  // RCPI of chains 0 and 1 (long vector word 6): -40 and -35 dBm
        vector[25] = 150;
        fields.longRxVector = vector;
        Bytes frame = PcapFrame(40);
        frame[22] = static_cast<uint8_t>(sequence << 4);
        frame[23] = static_cast<uint8_t>(sequence >> 4);
        const std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Second, fields, frame);
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Frames), buffer.data(), buffer.size()),
                  sim::chip::RxResult::Ok);
    }
};

TEST_F(SnifferCapture, TsharkReadsTheFramesTheChipCaptured)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    Up(0x3502);
    kshim::host::TraceClear();
    // The control tool's sniffer start (operation 0, band 1, channel 36): monitor mode, and the
    // stream's global header.
    Bytes start(28, 0);
    start[5] = 1;
    start[8] = 36;
    ASSERT_EQ(Request(0xFFFCF01C, start).Status(), STATUS_SUCCESS);
    // OFDM 6 Mbps on 36; HT MCS 7 on 6; VHT MCS 9 with 2 streams at 80 MHz on 149; HE SU MCS 11 of
    // BSS colour 33 on 44.
    ASSERT_NO_FATAL_FAILURE(Capture(36, 0xB, 1u << 4, 0, 11));
    ASSERT_NO_FATAL_FAILURE(Capture(6, 7, 2u << 4, 0, 77));
    ASSERT_NO_FATAL_FAILURE(Capture(149, 9 | 1u << 7, 4u << 4 | 2u << 8, 0, 12));
    ASSERT_NO_FATAL_FAILURE(Capture(44, 11, 8u << 4, 33, 13));
    ASSERT_TRUE(qzl_test::Eventually([this] {
        return qzl_test::Settle() && Adapter()->SnifferFrameCount[0] == 4;
    }));

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qzl_sniffer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "sniffer.pcap").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
            if (r.file == "diag_sniffer.cpp" && !r.binary.empty()) {
                out.write(reinterpret_cast<const char*>(r.binary.data()), static_cast<std::streamsize>(r.binary.size()));
            }
        }
    }
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + path + " -T fields -E separator=/t -e frame.len -e radiotap.length -e radiotap.channel.freq "
        "-e radiotap.mcs.index -e radiotap.ampdu.reference -e radiotap.vht.mcs.0 -e radiotap.vht.nss.0 "
        "-e radiotap.he.data_3.data_mcs -e radiotap.he.data_3.bss_color -e wlan.fc.type -e radiotap.datarate "
        "-e radiotap.dbm_antsignal");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(lines.size(), 4u);
    using F = std::vector<std::string>;
    const F l0 = qzl_test::TsharkFields(lines[0]);
    const F l1 = qzl_test::TsharkFields(lines[1]);
    const F l2 = qzl_test::TsharkFields(lines[2]);
    const F l3 = qzl_test::TsharkFields(lines[3]);
    ASSERT_EQ(l0.size(), 12u);
    EXPECT_EQ(l0[0], "75") << "40 bytes behind a 35-byte radiotap header";
    EXPECT_EQ(l0[1], "35");
    EXPECT_EQ(l0[2], "5180");
    EXPECT_EQ(l0[10], "6") << "OFDM rate code 11";
    EXPECT_EQ(l1[2], "2437");
    EXPECT_EQ(l1[3], "7");
    EXPECT_EQ(l1[4], "77") << "the A-MPDU reference is the sequence number";
    EXPECT_EQ(l2[2], "5745");
    EXPECT_EQ(l2[5], "9");
    EXPECT_EQ(l2[6], "2");
    EXPECT_EQ(l3[2], "5220");
    EXPECT_EQ(l3[7], "0x000b") << "MCS 11";
    EXPECT_EQ(l3[8], "0x0021") << "BSS colour 33";
    for (const F& f : {l0, l1, l2, l3}) {
        EXPECT_EQ(f[9], "2") << "a data frame";
        EXPECT_NE(f[11].find("-35"), std::string::npos) << "the stronger chain";
    }
}

}  // namespace
