// The names of the test instances of a suite parameterised by chip: the chip's device id in four hex
// digits ("3502"), one spelling for every suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qzltest {

// A device id as an instance name, or as the chip's part of a longer one.
inline std::string ChipText(uint16_t device)
{
    char name[8];
    std::snprintf(name, sizeof(name), "%04X", static_cast<unsigned>(device));
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for a suite whose parameter is the device id.
inline std::string ChipName(const ::testing::TestParamInfo<uint16_t>& info) { return ChipText(info.param); }

}  // namespace qzltest
