// PCI Express link power over a simulated chip: L1-substate detection, configuration space from
// "PciLinkCtrl", the MAC low-power disables, the LTR value, the ASPM restriction states of the chips
// that treat them differently, dynamic L1, the link-speed switch and the register set-up hooks.
#include "hal_bus.h"

#include <cstdio>
#include <string>

#include "hal/chips/qz3404.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3601.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_bringup.h"

namespace {

using haltest::Bus;
using PcieLowPower = haltest::BusTest;

constexpr uint32_t kMacDisable = 0x74030194;
constexpr uint32_t kLtr = 0x740301A4;
constexpr uint32_t kLinkSpeed = 0x74030018;
constexpr uint32_t kSpeedRequest = 0x74030028;

std::string HexValue(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

uint32_t Config(Bus& bus, uint32_t offset)
{
    uint32_t value = 0;
    (void)bus.chip.ConfigRead(offset, &value, sizeof(value));
    return value;
}

void SetConfig(Bus& bus, uint32_t offset, uint32_t value)
{
    (void)bus.chip.ConfigWrite(offset, &value, sizeof(value));
}

size_t WritesCount(Bus& bus, uint32_t chipAddress)
{
    return bus.WritesTo(chipAddress).size();
}

// The capability register named in each chip's descriptor: bit 0 detection done, bit 1 supported.
TEST_F(PcieLowPower, SubstateDetectionProbesOnceAndRecordsTheAnswer)
{
    struct Row {
        uint32_t cap;      // the register before
        uint32_t partner;  // 0x74030150
        uint32_t support;  // 0x74031118
        uint32_t capAfter;
        UCHAR flag;
    };
    const Row rows[] = {
        {0x3, 0x3000, 0xC, 0x3, 1},       // detected before: not probed again
        {0x1, 0x3000, 0xC, 0x1, 0},       // detected as unsupported: stays so
        {0x0, 0x3000, 0x0, 0x3, 1},       // both partner bits
        {0x0, 0x1000, 0x4, 0x3, 1},       // one partner bit, substate bit 2
        {0x0, 0x1000, 0x8, 0x3, 1},       // substate bit 3
        {0xF0, 0x1000, 0x0, 0xF1, 0},     // neither: detection done, unsupported
    };
    for (const auto& [id, capReg] : {std::pair<USHORT, uint32_t>{0x3502, 0x740303C4}, {0x3503, 0x74030D04},
                                      {0x3602, 0x74030D04}}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(HexValue(id) + " cap " + HexValue(r.cap) + " partner " + HexValue(r.partner) + " support " + HexValue(r.support));
            Bus bus(id);
            bus.chip.Poke(capReg, r.cap);
            bus.chip.Poke(0x74030150, r.partner);
            bus.chip.Poke(0x74031118, r.support);
            // A value no detection gives: each row shows the detection's own answer.
            bus.adapter->LowPower.L1ssCapable = 7;
            ASSERT_NE(bus.adapter->HalOps.AutoDetectL1ssCap, nullptr);
            bus.adapter->HalOps.AutoDetectL1ssCap(bus.adapter);
            EXPECT_EQ(HexValue(bus.chip.Peek(capReg)), HexValue(r.capAfter));
            EXPECT_EQ(bus.adapter->LowPower.L1ssCapable, r.flag);
            if ((r.cap & 1) != 0) {
                EXPECT_TRUE(bus.chip.AccessesTo(0x74030150).empty());
                EXPECT_EQ(WritesCount(bus, capReg), 0u);
            }
        }
    }
}

TEST_F(PcieLowPower, ConfigurationSpaceFollowsPciLinkCtrl)
{
    struct Row {
        const char* name;
        uint32_t linkCtrl;
        UCHAR capable;
        USHORT lowPowerEnable;
        uint32_t linkBefore;
        uint32_t substatesBefore;
        uint32_t linkAfter;  // low two bits of 0x90
        uint32_t substatesAfter;
        bool ltr;
    };
    const Row rows[] = {
        {"62 on a capable chip: L1, L1.1 and L1.2, no L0s", 62, 1, 1, 0x1, 0x0, 0x2, 0xF, true},
        {"63: L0s too", 63, 1, 1, 0x0, 0x0, 0x3, 0xF, true},
        {"L1.1 only, no LTR", 0x7, 1, 1, 0x0, 0x5, 0x3, 0xA, false},
        {"L1.2 only", 0xA, 1, 1, 0x0, 0x0, 0x2, 0x5, false},
        {"not capable, low power on: substates cleared", 62, 0, 1, 0x0, 0xF, 0x2, 0x0, true},
        {"not capable, low power off: L1 and substates untouched", 0x1, 0, 0, 0x2, 0xF, 0x3, 0xF, false},
    };
    for (USHORT id : {0x3502, 0x3602}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(HexValue(id) + std::string(" ") + r.name);
            Bus bus(id);
            bus.Configure({{"PciLinkCtrl", r.linkCtrl}, {"LowPowerEnable", r.lowPowerEnable}, {"PciLTREnable", 1},
                           {"PciLtrLatency", 0x10031003}});
            ASSERT_EQ(bus.adapter->RegistryBlock.PciLinkCtrl, r.linkCtrl);
            ASSERT_EQ(bus.adapter->RegistryBlock.LowPowerEnable, r.lowPowerEnable);
            // Whether the chip has the substates: the detection's answer from its capability register,
            // detected before (bit 0) and supported or not (bit 1).
            bus.chip.Poke(id == 0x3502 ? 0x740303C4 : 0x74030D04, r.capable ? 0x3 : 0x1);
            bus.adapter->HalOps.AutoDetectL1ssCap(bus.adapter);
            ASSERT_EQ(bus.adapter->LowPower.L1ssCapable, r.capable);
            SetConfig(bus, 0x90, 0x00110040 | r.linkBefore);
            SetConfig(bus, 0x118, 0x00000300 | r.substatesBefore);
            SetConfig(bus, 0xA8, r.ltr ? 0 : 0x400);
            bus.adapter->HalOps.PcieCfgSpaceLowPower(bus.adapter);
            EXPECT_EQ(Config(bus, 0x90) & 0x3, r.linkAfter);
            EXPECT_EQ(Config(bus, 0x90) & ~0x3u, 0x00110040u) << "other Link Control bits kept";
            EXPECT_EQ(Config(bus, 0x118), 0x00000300 | r.substatesAfter);
            EXPECT_EQ(bus.adapter->LowPower.LinkControl & 0x3, r.linkAfter);
            EXPECT_EQ((Config(bus, 0xA8) & 0x400) != 0, r.ltr);
            if (r.ltr) {
                EXPECT_EQ(HexValue(Config(bus, 0x10C)), HexValue(0x10031003));
                EXPECT_EQ(HexValue(bus.chip.Peek(kLtr)), HexValue(0x90019001));
            } else {
                EXPECT_EQ(WritesCount(bus, kLtr), 0u);
            }
        }
    }
}

// Bits 8-11 of 0x74030194 disable L0s, L1, L1.1 and L1.2; each is cleared only when enabling and
// "PciLinkCtrl" allows it. On 3404 bit 8 of 0x7C030198 follows the L1.2 enable.
TEST_F(PcieLowPower, MacDisablesClearOnlyWhatTheSettingAllows)
{
    struct Row {
        uint32_t linkCtrl;
        UCHAR enable;
        uint32_t disables;
    };
    const Row rows[] = {{62, 1, 0x100}, {63, 1, 0x000}, {0x3, 1, 0xC00}, {0x7, 1, 0x800}, {63, 0, 0xF00}};
    for (const Row& r : rows) {
        for (USHORT id : {0x3502, 0x3602, 0x3404}) {
            SCOPED_TRACE(HexValue(id) + " PciLinkCtrl " + std::to_string(r.linkCtrl) + " enable " + std::to_string(r.enable));
            Bus bus(id);
            bus.Configure({{"PciLinkCtrl", r.linkCtrl}});
            bus.chip.Poke(kMacDisable, 0xF00000FF & (r.enable ? 0xFFFFFFFF : 0xFFFFF0FF));
            bus.chip.Poke(0x7C030198, r.enable ? 0x1 : 0x101);
            bus.adapter->HalOps.PcieMacL1ssEnable(bus.adapter, r.enable);
            if (id != 0x3404) {
                EXPECT_EQ(HexValue(bus.chip.Peek(kMacDisable)), HexValue(0xF00000FF | r.disables));
            }
            if (id == 0x3404) {
                const bool l12On = (r.disables & 0x800) == 0;
                EXPECT_EQ(HexValue(bus.chip.Peek(0x7C030198)), HexValue(l12On ? 0x101 : 0x1));
            }
        }
    }
}

TEST_F(PcieLowPower, LtrValueByModeKeepAwakeSwitchAndHost)
{
    struct Row {
        const char* name;
        USHORT id;
        ULONG cpu;
        ULONG enable;
        UCHAR keepAwake;
        ULONG mode;
        bool written;
        uint32_t value;
        UCHAR keepAwakeAfter;
    };
    const Row rows[] = {
        {"mode 0 tolerant", 0x3502, HAL_CPU_VENDOR_INTEL, 1, 0, 0, true, 0x90019001, 0},
        {"mode 1 none", 0x3502, HAL_CPU_VENDOR_INTEL, 1, 0, 1, true, 0x00000000, 0},
        {"keep awake wins over mode 0", 0x3502, HAL_CPU_VENDOR_INTEL, 1, 1, 0, true, 0x80008000, 1},
        {"keep awake wins over mode 1", 0x3602, HAL_CPU_VENDOR_INTEL, 1, 1, 1, true, 0x80008000, 1},
        {"other modes only trace", 0x3502, HAL_CPU_VENDOR_INTEL, 1, 0, 5, false, 0, 0},
        {"switched off", 0x3602, HAL_CPU_VENDOR_INTEL, 0, 0, 0, false, 0, 0},
        {"third generation on AMD: nothing", 0x3602, HAL_CPU_VENDOR_AMD, 1, 0, 0, false, 0, 0},
        {"second generation on AMD: written", 0x3502, HAL_CPU_VENDOR_AMD, 1, 0, 0, true, 0x90019001, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bus bus(r.id);
        bus.Configure({{"PciLTREnable", r.enable}});
        ASSERT_EQ(bus.adapter->RegistryBlock.PciLTREnable, r.enable);
        // The host's processor vendor as the bring-up stores it from the processor's identification.
        kshim::host::SetCpuVendor(r.cpu == HAL_CPU_VENDOR_AMD ? "AuthenticAMD" : "GenuineIntel");
        bus.adapter->CpuVendor = HalGetCPUVendorID();
        ASSERT_EQ(bus.adapter->CpuVendor, r.cpu);
        // The keep-awake flag the 200 ms periodic step sets while the data path is busy: the row's input.
        bus.adapter->LowPower.LtrKeepAwake = r.keepAwake;
        bus.chip.Poke(kLtr, 0x12345678);
        bus.adapter->HalOps.PcieLTRValue(bus.adapter, r.mode, TRUE);
        EXPECT_EQ(WritesCount(bus, kLtr), r.written ? 1u : 0u);
        EXPECT_EQ(HexValue(bus.chip.Peek(kLtr)), HexValue(r.written ? r.value : 0x12345678));
        EXPECT_EQ(bus.adapter->LowPower.LtrKeepAwake, r.keepAwakeAfter);
    }
    kshim::host::SetCpuVendor("GenuineIntel");  // the stand-in's own
}

// A chip the firmware owns in low power: the LTR write takes it for the driver and hands it back after.
TEST_F(PcieLowPower, LtrWriteOnAFirmwareOwnedChipHandsItBack)
{
    Bus bus(0x3502);
    ASSERT_NO_FATAL_FAILURE(bus.SleepInFirmwareOwnership());
    ASSERT_TRUE(bus.chip.FirmwareOwns());
    const uint64_t grants = bus.chip.DriverOwnGrants();
    const size_t before = WritesCount(bus, kLtr);
    bus.adapter->HalOps.PcieLTRValue(bus.adapter, 0, FALSE);
    EXPECT_GT(WritesCount(bus, kLtr), before);
    EXPECT_EQ(bus.chip.DriverOwnGrants(), grants + 1) << "taken for the write";
    EXPECT_TRUE(bus.chip.FirmwareOwns()) << "and handed back";
}

// The ASPM control's steps from each state, on the three chips that treat the MAC disables apart.
TEST_F(PcieLowPower, AspmControlStatesPerChip)
{
    struct Step {
        ULONG mode;
        UCHAR state;
        uint32_t disables;  // bits 8-11 of 0x74030194 after the step
        uint32_t ltr;       // 0 when the step writes no LTR value
    };
    struct Chip {
        USHORT id;
        std::vector<Step> steps;
    };
    const Chip chips[] = {
        {0x3502,
         {{1, 0, 0x000, 0},  // from state 0 only a trace
          {2, 2, 0xC00, 0x80008000},
          {2, 2, 0xC00, 0},  // already restricted
          {1, 1, 0xE00, 0x80008000},
          {1, 1, 0xE00, 0},
          {0, 0, 0x000, 0x90019001},
          {0, 0, 0x000, 0}}},
        {0x3602,
         {{1, 0, 0x000, 0},
          {3, 2, 0xC00, 0x80008000},  // any non-zero mode but 1 restricts the substates
          {1, 1, 0xE00, 0x80008000},
          {0, 0, 0x000, 0x90019001}}},
        {0x0C03, {{2, 2, 0x000, 0x80008000}, {1, 1, 0x000, 0x80008000}, {0, 0, 0x000, 0x90019001}}},
    };
    for (const Chip& c : chips) {
        Bus bus(c.id);
        bus.chip.Poke(kMacDisable, 0x000000FF);
        ASSERT_NE(bus.adapter->HalOps.PcieAspmCtl, nullptr);
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(HexValue(c.id) + " step " + std::to_string(n++) + " mode " + std::to_string(s.mode));
            bus.chip.ClearTranscript();
            bus.adapter->HalOps.PcieAspmCtl(bus.adapter, s.mode);
            EXPECT_EQ(bus.adapter->LowPower.AspmState, s.state);
            EXPECT_EQ(HexValue(bus.chip.Peek(kMacDisable)), HexValue(0xFF | s.disables));
            const std::vector<uint64_t> ltr = bus.WritesTo(kLtr);
            EXPECT_EQ(ltr.size(), s.ltr != 0 ? 1u : 0u);
            if (s.ltr != 0 && !ltr.empty()) {
                EXPECT_EQ(HexValue(ltr.back()), HexValue(s.ltr));
            }
            if (c.id == 0x0C03) {
                EXPECT_EQ(WritesCount(bus, kMacDisable), 0u) << "3601 never touches the MAC disables";
            }
        }
    }
}

TEST_F(PcieLowPower, DynamicL1FollowsWorkOnlyWhenL1IsAllowed)
{
    for (USHORT id : {0x3502, 0x3602}) {
        SCOPED_TRACE(HexValue(id));
        Bus bus(id);
        ASSERT_NE(bus.adapter->HalOps.PcieDynamicL1, nullptr);
        bus.Configure({{"PciLinkCtrl", 0x1}});  // L1 not allowed: nothing at all
        bus.adapter->HalOps.PcieDynamicL1(bus.adapter, TRUE);
        EXPECT_TRUE(bus.chip.AccessesTo(kMacDisable).empty());
        EXPECT_EQ(bus.adapter->LowPower.AspmState, 0);

        bus.Configure({{"PciLinkCtrl", 62}});
        bus.chip.Poke(kMacDisable, 0x200);
        bus.adapter->HalOps.PcieDynamicL1(bus.adapter, TRUE);  // state 0 -> 2, L1 allowed
        EXPECT_EQ(bus.adapter->LowPower.AspmState, 2);
        EXPECT_EQ(HexValue(bus.chip.Peek(kMacDisable)), HexValue(0x000));
        bus.adapter->HalOps.PcieDynamicL1(bus.adapter, FALSE);  // 2 -> 1, L1 disabled
        EXPECT_EQ(bus.adapter->LowPower.AspmState, 1);
        EXPECT_EQ(HexValue(bus.chip.Peek(kMacDisable)), HexValue(0x200));
        bus.chip.ClearTranscript();
        bus.adapter->HalOps.PcieDynamicL1(bus.adapter, FALSE);  // from 1 nothing
        EXPECT_EQ(WritesCount(bus, kMacDisable), 0u);
        bus.adapter->HalOps.PcieDynamicL1(bus.adapter, TRUE);  // 1 -> 2
        EXPECT_EQ(bus.adapter->LowPower.AspmState, 2);
        EXPECT_EQ(HexValue(bus.chip.Peek(kMacDisable)), HexValue(0x000));
    }
}

// The switch requests lower-then-raise from a faster link and raise-then-lower from the first
// generation; each step must move the reported speed within 10 ms.
TEST_F(PcieLowPower, LinkSpeedSwitchTakesTwoStepsThatMustBothMoveTheSpeed)
{
    struct Row {
        const char* name;
        uint32_t speedCode;
        bool chipFollows;
        std::vector<uint64_t> requests;
        NTSTATUS status;
    };
    const Row rows[] = {
        {"from generation 1", 1, true, {0xA0, 0x80}, STATUS_SUCCESS},
        {"from a faster link", 3, true, {0x80, 0xA0}, STATUS_SUCCESS},
        {"the link never moves", 1, false, {0xA0}, static_cast<NTSTATUS>(0xC0000001)},
    };
    for (USHORT id : {0x3502, 0x3503}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(HexValue(id) + " " + r.name);
            Bus bus(id);
            bus.chip.Poke(kLinkSpeed, 0x00010000 | (r.speedCode << 8));
            if (r.chipFollows) {
                bus.chip.SetWriteHook(kSpeedRequest, [](sim::chip::RegisterFile& regs, uint32_t, uint32_t value) {
                    const uint32_t code = value == 0xA0 ? 3 : 1;
                    regs.Set(kLinkSpeed, (regs.Get(kLinkSpeed) & ~0xF00u) | (code << 8));
                });
            }
            EXPECT_EQ(AsicArv2xLinkSpeedQuery(bus.adapter), r.speedCode > 1 ? 1u : 0u);
            ASSERT_NE(bus.adapter->HalOps.PcieGenSwitch, nullptr);
            bus.chip.ClearTranscript();
            EXPECT_EQ(bus.adapter->HalOps.PcieGenSwitch(bus.adapter), r.status);
            EXPECT_EQ(bus.WritesTo(kSpeedRequest), r.requests);
        }
    }
}

TEST_F(PcieLowPower, RegisterSetUpHooks)
{
    {
        Bus bus(0x3502);
        ASSERT_NE(bus.adapter->HalOps.ChipInitHook, nullptr);
        bus.chip.Poke(0x74030180, 0x00000011);  // BAR offset 0x10180 on the second generation
        bus.adapter->HalOps.ChipInitHook(bus.adapter);
        EXPECT_EQ(HexValue(bus.chip.Peek(0x74030180)), HexValue(0x01000011));
    }
    for (USHORT id : {0x3602, 0x0C03}) {
        SCOPED_TRACE(HexValue(id));
        Bus bus(id);
        ASSERT_NE(bus.adapter->HalOps.D0EntryRegSetup, nullptr);
        bus.chip.Poke(0x70026554, 0xABCD1234);
        bus.chip.Poke(0x70026558, 0xFFFFFFFF);
        bus.adapter->HalOps.D0EntryRegSetup(bus.adapter);
        EXPECT_EQ(HexValue(bus.chip.Peek(0x70026554)), HexValue(0x74031234));
        EXPECT_EQ(HexValue(bus.chip.Peek(0x70026558)), HexValue(0xFFFF7000));
    }
}

}  // namespace
