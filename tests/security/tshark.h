// Writing frames the driver built into a pcap and reading tshark's decoding of it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vectors.h"
#include "support/run_command.h"
#include "support/tshark.h"

namespace security {

inline bool TsharkPresent() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

using qzl_test::WritePcap;
using qzl_test::RunCommand;

// Runs tshark over the frames with the given options and returns what it printed.
inline std::string Tshark(const std::string& name, const std::vector<Bytes>& frames, const std::string& options)
{
    const std::string path = ::testing::TempDir() + name + ".pcap";
    WritePcap(path, frames);
    const std::string out = RunCommand("tshark -r " + path + " " + options + " 2>/dev/null");
    std::remove(path.c_str());
    return out;
}

}  // namespace security
