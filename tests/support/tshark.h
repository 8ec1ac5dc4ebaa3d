// tshark, Wireshark's decoder, over a capture: an independent reading of the frames on the air.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qzl_test {

// True when tshark is on the path (scripts/test installs it). The shell looks it up; running tshark to ask
// would cost a whole start of it (more than a second of CPU) in every test process that reads a capture.
inline bool HaveTshark()
{
    static const bool have = std::system("command -v tshark >/dev/null 2>&1") == 0;
    return have;
}

// Writes frames into a pcap of linktype 105 (IEEE 802.11 without radiotap), one a second.
inline void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xA1B2C3D4u);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(105);
    uint32_t second = 1;
    for (const std::vector<uint8_t>& f : frames) {
        put32(second++);
        put32(0);
        put32(static_cast<uint32_t>(f.size()));
        put32(static_cast<uint32_t>(f.size()));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

// Runs tshark with these arguments and gives its output lines (none when it cannot be run).
inline std::vector<std::string> Tshark(const std::string& args)
{
    std::vector<std::string> lines;
    FILE* p = popen(("tshark " + args + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        return lines;
    }
    char buffer[8192];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

// One line of `tshark -T fields` split at its tabs.
inline std::vector<std::string> TsharkFields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace qzl_test
