// An adapter of a chosen chip with the ports the driver's set-up and the OS's port creation make, for
// the capability and operation records: the chip table filled by chip selection, the configuration
// words these records read from the device's registry through the driver's configuration read, two
// receive and two transmit paths, both LDPC directions and the 6 GHz band reported by the chip. Beside it: the 802.11 element decoding the
// tests check against, and a pcap writer with a tshark runner for the independent decoding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/cnm.h"
#include "Common/qzevent_capability.h"
#include "Common/qzevent_handlers.h"
#include "Common/he/eht_rlm.h"
#include "Common/he/he_rlm.h"
#include "Common/rlm.h"
#include "Common/rlm_vht.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wdi/ndiswdi.h"
#include "shell/shell_fixture.h"
#include "support/join_steps.h"
#include "support/run_command.h"

namespace radiocapstest {

using Bytes = std::vector<uint8_t>;

// Chips the capability code tells apart.
constexpr USHORT kChip3404 = 0x3404;  // older generation, 80 MHz
constexpr USHORT kChip3501 = 0x3501;  // second generation, 80 MHz, 6 GHz
constexpr USHORT kChip3504 = 0x3504;  // second generation, 80 MHz, no 6 GHz
constexpr USHORT kChip3502 = 0x3502;  // second generation, 160 MHz
constexpr USHORT kChip3601 = 0x3601;  // third generation, 160 MHz
constexpr USHORT kChip3602 = 0x3602;  // third generation, 320 MHz

// ---- bits of octet strings, as IEEE 802.11 numbers them -------------------------------------------------
inline unsigned Bit(const uint8_t* octets, unsigned bit) { return (octets[bit / 8] >> (bit % 8)) & 1u; }
inline unsigned Field(const uint8_t* octets, unsigned first, unsigned width)
{
    unsigned v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v |= Bit(octets, first + i) << i;
    }
    return v;
}
inline unsigned Field32(uint32_t word, unsigned first, unsigned width) { return (word >> first) & ((1u << width) - 1); }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }

// An element: id, length and body.
inline Bytes Ie(uint8_t id, const Bytes& body)
{
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
// An extension element (id 255): the extension id first in the body.
inline Bytes ExtIe(uint8_t ext, const Bytes& body)
{
    Bytes b{ext};
    b.insert(b.end(), body.begin(), body.end());
    return Ie(255, b);
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The value of a per-stream 2-bit map (streams 1..8).
inline unsigned Stream(uint16_t map, unsigned stream) { return (map >> (2 * (stream - 1))) & 3u; }

// The access point and station addresses of the tests' frames.
inline const uint8_t kApAddr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const uint8_t kStaAddr[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

class RadioCapsTest : public shelltest::ShellTest {
protected:
    // The configuration words reach the adapter through the driver's own read of the device's registry.
    bool NetworkDevice() const override { return true; }

    // Stores these registry values (beside those stored before on this adapter) for the next
    // configuration read; the ports' working mode and records take them when `Port` or `Station` runs
    // the read.
    static void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        for (const auto& [name, value] : values) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
    }

    // Selects the chip on a fresh adapter (the previous one, its ports and its registry values with it,
    // torn down as the test's end tears it down) and reads the configuration: every word at the
    // driver's default (the registry table's values).
    void Chip(USHORT deviceId)
    {
        if (chipSelected_) {
            ShellTest::TearDown();
            kshim::host::RegistryClear();  // the device's registry values as at the test's start
            ShellTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        chipSelected_ = true;
        MP_ADAPTER* a = adapter_.get();
        // The device id as the hardware preparation reads it from the PCI configuration space.
        a->DeviceId = deviceId;
        HalRegisterChip(a);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        EXPECT_EQ(a->RegistryBlock.Config_11AC, 0x3Fu);
        EXPECT_EQ(a->RegistryBlock.Config_11AX & ~0x180u, 0x7F7u & ~0x180u);
        EXPECT_EQ(a->RegistryBlock.Config_6G, 0xABu);
        EXPECT_EQ(a->RegistryBlock.Config_11BE, 0x71u);
        EXPECT_EQ(a->RegistryBlock.BaSize_11AX, 0x01000100u);
        EXPECT_EQ(a->RegistryBlock.P2P_GO_Band, 2u);
        EXPECT_EQ(a->RegistryBlock.EnableSR, 1u);
        // Two receive and two transmit paths, both LDPC directions, the 6 GHz band.
        ChipReports(2, 1);
        EXPECT_EQ(a->AntennaPath & 0xFF, 0x22);
        EXPECT_EQ(a->Only24G, 0);
    }

    // What the chip reports in its capability event: its PHY record (spatial streams, both LDPC
    // directions) and its 6 GHz record, handed to the event's record handlers as the firmware's event
    // would (this adapter has no firmware).
    void ChipReports(UCHAR streams, UCHAR sixGhz)
    {
        UCHAR phy[16] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        phy[CHIP_CAP_PHY_TX_LDPC] = 1;
        phy[CHIP_CAP_PHY_RX_LDPC] = 1;
        nicCfgChipCapPhyCap(adapter_.get(), phy);
        const UCHAR sixGhzRecord[4] = {sixGhz, 0, 0, 0};
        nicCfgChipCap6GCap(adapter_.get(), sixGhzRecord);
    }

    // The chip's NIC capability event: whether it works on 2.4 GHz only (its address left empty, so
    // the power-up's address stays).
    void NicReports(UCHAR only24G)
    {
        UCHAR payload[NIC_CAP_PAYLOAD_LENGTH] = {};
        payload[NIC_CAP_OFFSET_ONLY_24G] = only24G;
        ProcessNicCapabilityEvent(adapter_.get(), payload, sizeof(payload));
        EXPECT_EQ(adapter_->Only24G, only24G);
    }

    // The OS's operation-mode code of a port type.
    static ULONG OpModeOf(ULONG type)
    {
        return type == WFD_DEVICE ? 8 : type == WFD_GO ? 16 : type == WFD_CLIENT ? 32 : type == EXTAP ? 1 : 2;
    }

    // A port of the type, PHY mode and band; records not yet built. The PHY mode is the working mode
    // the configuration gives ("CurrPhyMode"): port 0, which the software control's set-up creates
    // before the configuration is read, takes it with the defaults the configuration read sets
    // (`NdisCommonInitUpdatePortDefaultSetting`, and the HT settings of "BACapability"), another port
    // with its creation (`QZCxCreatePort`, which lowers what the port cannot do). Port 0 is the station port of the
    // software control's set-up; another type on it is the OS's change of its operation mode, as on
    // every other port, which the OS's port creation makes. A station or client takes the band and
    // primary channel from the join's channel grant; the other kinds keep the channel their creation
    // gave (`band` and `primary` are a station's or client's; primary 0 is the band's usual channel, 6 on
    // 2.4 GHz and 36 on 5 GHz, as a beacon heard on it names the band by its channel).
    MP_PORT* Port(ULONG number, ULONG type, UCHAR phyMode, ULONG band, UCHAR primary = 0)
    {
        MP_ADAPTER* a = adapter_.get();
        if (primary == 0) {
            primary = band == RLM_BAND_24G ? 6 : 36;
        }
        if (number != 0) {
            SetWorkingMode(phyMode);
        }
        MP_PORT* port = a->PortList[number];
        if (port == nullptr) {
            const ULONG count = a->PortCount;
            port = number == 0 ? CreateStationPort() : CreatePort(number, OpModeOf(type));
            EXPECT_EQ(a->PortCount, count + 1) << "the creation counts the port";
        } else if (number != 0) {
            ADD_FAILURE() << "port " << number << " is created once";
        }
        if (port == nullptr) {
            return nullptr;
        }
        if (number == 0) {
            SetWorkingMode(phyMode);
            EXPECT_EQ(port->WirelessMode, phyMode);
        }
        if (port->PortType != type) {
            EXPECT_EQ(NdisWdiSetCurrentOperationMode(a, port, NdisWdiGetOpModeValue(a, OpModeOf(type))),
                      STATUS_SUCCESS);
        }
        EXPECT_EQ(port->PortType, type);
        EXPECT_EQ(port->Active, 1);
        if (type == EXTSTA || type == WFD_CLIENT) {
            // A station or client on the channel as the join leaves it: the join request for an access
            // point there, then the firmware grant's handler, which takes the candidate's channel and
            // band (the join's probe requests find no transmit path on this adapter).
            // Band 0 (a row about no band in particular) joins on 5 GHz, where channel 36 is.
            const ULONG joinBand = band == 0 ? RLM_BAND_5G : band;
            qzl_test::JoinRequest(a, port, kApAddr, "caps", primary, static_cast<LONG>(joinBand));
            (void)MlmeCntlProcPendConnectHdlr(a, port, nullptr);
            EXPECT_EQ(port->Channel.PrimaryChannel, primary);
            EXPECT_EQ(port->Channel.Band, joinBand);
        }
        // A group owner's or access point's channel comes from its start (the OS's start request and
        // the firmware's grant), a device port's from its listen or scan: none of them runs here, and
        // the records these tests build of such a port read no channel of it.
        return port;
    }

    // The "CurrPhyMode" value whose working mode is `phyMode` on the selected chip (4 ABG, 3 N, 2 VHT,
    // 1 HE, 0 EHT on the third generation), or -1 when no value gives it.
    int CurrPhyModeOf(UCHAR phyMode) const
    {
        switch (phyMode) {
        case PHY_11ABG_MIXED: return 4;
        case PHY_11N: return 3;
        case PHY_11VHT: return 2;
        case PHY_11He: return 1;
        case PHY_11BE: return HalIsThirdGeneration(adapter_->DeviceId) ? 0 : -1;
        default: return -1;
        }
    }

    // The adapter's working mode: from "CurrPhyMode" by the configuration read (with the values
    // `Configure` stored), which copies it into the working settings and port 0's defaults, where a
    // value gives the mode. A mode no value gives (PHY_11AGN_MIXED, or EHT on a chip before the third
    // generation) is written as the working mode after the read, and as port 0's mode: the read is
    // the only routine that sets the working mode, and no value of it gives these.
    void SetWorkingMode(UCHAR phyMode)
    {
        MP_ADAPTER* a = adapter_.get();
        const int code = CurrPhyModeOf(phyMode);
        if (code < 0) {
            ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
            a->WorkingCfg.WirelessMode = phyMode;
            if (a->PortList[0] != nullptr) {
                NdisCommonInitUpdatePortDefaultSetting(a->PortList[0]);
            }
            return;
        }
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"CurrPhyMode", static_cast<uint32_t>(code)}}));
        EXPECT_EQ(a->WorkingCfg.WirelessMode, phyMode) << "\"CurrPhyMode\" " << code;
    }

    // A station port 0 with every record built.
    MP_PORT* Station(UCHAR phyMode, ULONG band, UCHAR primary = 0)
    {
        MP_PORT* port = Port(0, EXTSTA, phyMode, band, primary);
        Build(port);
        return port;
    }

    void Build(MP_PORT* port)
    {
        EXPECT_EQ(VhtInitCtrl(adapter_.get(), port), STATUS_SUCCESS);
        EXPECT_EQ(HeInitCtrl(adapter_.get(), port), STATUS_SUCCESS);
        EXPECT_EQ(EhtInitCtrl(adapter_.get(), port), STATUS_SUCCESS);
    }

    Bytes HeCapElement(MP_PORT* port)
    {
        Bytes b(HE_CAP_ELEMENT_MAX + 16, 0xEE);
        USHORT length = 0;
        heRlmGenerateHeCap(adapter_.get(), port, b.data(), &length);
        EXPECT_LE(length, HE_CAP_ELEMENT_MAX);
        b.resize(length);
        return b;
    }

    Bytes EhtCapElement(MP_PORT* port)
    {
        Bytes b(EHT_CAP_ELEMENT_MAX + 16, 0xEE);
        USHORT length = 0;
        ehtRlmReqGenerateCapIE(adapter_.get(), port, b.data(), &length);
        EXPECT_LE(length, EHT_CAP_ELEMENT_MAX);
        b.resize(length);
        return b;
    }

    Bytes VhtCapElement(const VHT_CAP_IE& cap)
    {
        Bytes body(sizeof(cap));
        std::memcpy(body.data(), &cap, sizeof(cap));
        return Ie(191, body);
    }

    Bytes VhtOpElement(const VHT_OP_IE& op)
    {
        Bytes body(sizeof(op));
        std::memcpy(body.data(), &op, sizeof(op));
        return Ie(192, body);
    }

    MP_ADAPTER& A() { return *adapter_; }
    NEGOTIATED_LINK_CAPS& Link() { return adapter_->Rlm.Link; }

    bool chipSelected_ = false;
};

// ---- pcap of 802.11 frames with a radiotap header, decoded by tshark ------------------------------------

// A management frame of the subtype from kStaAddr to kApAddr (BSSID kApAddr).
inline Bytes MgmtFrame(uint8_t subtype, const Bytes& body, const uint8_t* to = kApAddr, const uint8_t* from = kStaAddr)
{
    Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(&f[4], to, 6);
    std::memcpy(&f[10], from, 6);
    std::memcpy(&f[16], kApAddr, 6);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Writes the frames into a pcap (link type 127, radiotap with no fields) under the test's name.
inline std::string WritePcap(const std::vector<Bytes>& frames, const std::string& name)
{
    std::string path = ::testing::TempDir() + "radiocaps_" + name + ".pcap";
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(127);
    uint32_t second = 1;
    for (const Bytes& f : frames) {
        const uint8_t radiotap[8] = {0, 0, 8, 0, 0, 0, 0, 0};
        u32(second++);
        u32(0);
        u32(static_cast<uint32_t>(f.size() + sizeof(radiotap)));
        u32(static_cast<uint32_t>(f.size() + sizeof(radiotap)));
        out.write(reinterpret_cast<const char*>(radiotap), sizeof(radiotap));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return path;
}

using qzl_test::RunCommand;

inline bool TsharkPresent() { return RunCommand("command -v tshark").find("tshark") != std::string::npos; }

// The values tshark gives the fields, one map per frame of the pcap (in order; only the frames the
// display filter takes when one is given): one entry per field, its occurrences joined by ','. One
// tshark run for the whole file.
inline std::vector<std::map<std::string, std::string>> TsharkFields(const std::string& pcap,
                                                                    const std::vector<std::string>& fields,
                                                                    const std::string& filter = {})
{
    std::string command = "tshark -r '" + pcap + "' -T fields -E separator='|' -E occurrence=a -E aggregator=','";
    if (!filter.empty()) {
        command += " -Y '" + filter + "'";
    }
    for (const std::string& f : fields) {
        command += " -e " + f;
    }
    command += " 2>/dev/null";
    const std::string text = RunCommand(command);
    std::vector<std::map<std::string, std::string>> frames;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        std::map<std::string, std::string> values;
        size_t start = 0;
        for (const std::string& f : fields) {
            size_t end = line.find('|', start);
            values[f] = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? line.size() : end + 1;
        }
        frames.push_back(values);
    }
    return frames;
}

// Frames tshark finds malformed or marks with an error-severity expert note (empty when none).
inline std::string TsharkProblems(const std::string& pcap)
{
    return RunCommand("tshark -r '" + pcap + "' -Y '_ws.malformed || _ws.expert.severity == \"Error\"' 2>/dev/null");
}

// TsharkFields and TsharkProblems in one run of tshark (a run costs more than a second of start-up): the
// fields of the frames the display filter takes (every frame without one), and a failure for each frame
// of the file tshark finds malformed or marks with an error-severity expert note (0x00800000). With a
// filter such a frame is among the frames given back whether or not the filter takes it.
inline std::vector<std::map<std::string, std::string>> TsharkSoundFields(const std::string& pcap,
                                                                         const std::vector<std::string>& fields,
                                                                         const std::string& filter = {})
{
    const std::vector<std::string> checks = {"frame.number", "_ws.malformed", "_ws.expert.severity"};
    std::vector<std::string> all = checks;
    all.insert(all.end(), fields.begin(), fields.end());
    const std::string problem = "_ws.malformed || _ws.expert.severity == \"Error\"";
    std::vector<std::map<std::string, std::string>> frames =
        TsharkFields(pcap, all, filter.empty() ? std::string() : "(" + filter + ") || " + problem);
    for (std::map<std::string, std::string>& f : frames) {
        EXPECT_EQ(f["_ws.malformed"], "") << "malformed frame " << f["frame.number"];
        EXPECT_EQ(f["_ws.expert.severity"].find("8388608"), std::string::npos)
            << "error-severity expert note in frame " << f["frame.number"];
        for (const std::string& c : checks) {
            if (std::find(fields.begin(), fields.end(), c) == fields.end()) {
                f.erase(c);
            }
        }
    }
    return frames;
}

// tshark's integer text ("0x0000000a", "10", "True") as a number.
inline uint64_t TsharkNumber(const std::string& text)
{
    if (text == "True" || text == "true") {
        return 1;
    }
    if (text == "False" || text == "false") {
        return 0;
    }
    return std::stoull(text, nullptr, 0);
}

}  // namespace radiocapstest
