// tshark, Wireshark's decoder, over a capture: an independent reading of the frames on the air.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qzl_test {

// True when tshark can be run (scripts/test installs it). Asked once per process: a run of tshark costs
// more than half a second of start-up.
inline bool HaveTshark()
{
    static const bool have = std::system("tshark --version >/dev/null 2>&1") == 0;
    return have;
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
