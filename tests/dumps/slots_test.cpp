// Which dump fills which slot on each chip, the debug procedure's modes, and that tracing never changes
// what a dump does to the chip.
#include "dump_support.h"

#include <functional>

#include "Common/qzcmd.h"
#include "hal/chips/dbg_sop_qz3601.h"
#include "hal/chips/dbg_sop_qz3602.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3503.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_services.h"
#include "hal/hal_support.h"
#include "platform/ndiscommon/ndiscommonioctl.h"

namespace {

using dumptest::Bus;
using dumptest::DumpTest;
using dumptest::Hex;

using DumpSlots = DumpTest;

template <typename F>
const void* P(F* f) { return reinterpret_cast<const void*>(f); }

TEST_F(DumpSlots, EachChipFillsTheSixDumpSlotsWithItsOwnRoutines)
{
    struct Row {
        USHORT id;
        const void* slot19;
        const void* slot20;
        const void* slot21;
        const void* slot22;
        const void* slot23;
        const void* slot32;
    };
    const void* hostCsr = P(AsicArvel2xShowHostCsrInfo);
    const Row rows[] = {
        {0x3501, nullptr, hostCsr, P(qz3501_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3501_show_debug_sop_info)},
        {0x3504, nullptr, hostCsr, P(qz3501_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3501_show_debug_sop_info)},
        {0x0C01, nullptr, hostCsr, P(qz3501_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3501_show_debug_sop_info)},
        {0x3502, nullptr, hostCsr, P(qz3501_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3502_show_debug_sop_info)},
        {0x0C02, nullptr, hostCsr, P(qz3501_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3502_show_debug_sop_info)},
        {0x3503, nullptr, hostCsr, P(qz3503_show_wfdma_info), P(qz3501_show_ple_info), P(qz3501_show_pse_info),
         P(qz3503_show_debug_sop_info)},
        {0x3602, P(arvel3x_show_pcie_wfdma_info), nullptr, P(arvel3xDumpPPDebugCr), P(arvel3x_show_ple_info),
         P(arvel3x_show_pse_info), P(qz3602_show_debug_sop_info)},
        {0x3603, P(arvel3x_show_pcie_wfdma_info), nullptr, P(arvel3xDumpPPDebugCr), P(arvel3x_show_ple_info),
         P(arvel3x_show_pse_info), P(qz3602_show_debug_sop_info)},
        {0x0C04, P(arvel3x_show_pcie_wfdma_info), nullptr, P(arvel3xDumpPPDebugCr), P(arvel3x_show_ple_info),
         P(arvel3x_show_pse_info), P(qz3602_show_debug_sop_info)},
        {0x3601, nullptr, nullptr, P(arvel3xDumpPPDebugCr_qz3601), P(arvel3x_show_ple_info_qz3601),
         P(arvel3x_show_pse_info_qz3601), P(qz3601_show_debug_sop_info)},
        {0x0C03, nullptr, nullptr, P(arvel3xDumpPPDebugCr_qz3601), P(arvel3x_show_ple_info_qz3601),
         P(arvel3x_show_pse_info_qz3601), P(qz3601_show_debug_sop_info)},
        {0x3404, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.id));
        auto adapter = haltest::MakeAdapter(row.id);
        HalRegisterChip(adapter.get());
        const CHIP_HAL_OPS& ops = adapter->HalOps;
        EXPECT_EQ(P(ops.ShowPcieWfdmaInfo), row.slot19);
        EXPECT_EQ(P(ops.ShowHostCsrInfo), row.slot20);
        EXPECT_EQ(P(ops.DumpPPDebugCr), row.slot21);
        EXPECT_EQ(P(ops.ShowPleInfo), row.slot22);
        EXPECT_EQ(P(ops.ShowPseInfo), row.slot23);
        EXPECT_EQ(P(ops.ShowDebugSopInfo), row.slot32);
    }
}

// Modes other than 0 and 1 touch no register, except on 3601, whose head and tail still run.
TEST_F(DumpSlots, AModeOtherThanShortOrFullReachesNoRegisterExceptThe3601HeadAndTail)
{
    for (USHORT id : {0x3501, 0x3502, 0x3503, 0x3602, 0x3601}) {
        SCOPED_TRACE(Hex(id));
        kshim::host::TraceClear();
        Bus bus(id);
        EXPECT_TRUE(bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, 2));
        if (id != 0x3601) {
            EXPECT_TRUE(bus.chip.Transcript().empty());
            EXPECT_TRUE(dumptest::Lines().empty());
            continue;
        }
        EXPECT_EQ(bus.adapter->DebugSopDumpCount, 1u);
        EXPECT_TRUE(dumptest::HasLine("3601 debug SOP dump 1"));
        EXPECT_TRUE(dumptest::HasLine("PCI 0x000 = " + Hex(bus.chip.Config32(0))));
        EXPECT_EQ(dumptest::Reads(bus, 0x70025000), 1u) << "connection infrastructure";
        EXPECT_EQ(dumptest::Reads(bus, 0x7C074410), 1u) << "semaphores (bus address 0x18074410)";
        EXPECT_EQ(dumptest::Reads(bus, 0x7C059410), 1u) << "first status word";
        EXPECT_EQ(dumptest::Reads(bus, 0x7C05958C), 1u) << "96th status word";
        EXPECT_EQ(dumptest::Reads(bus, 0x7C060A00), 0u) << "no short part";
        EXPECT_TRUE(dumptest::WritesTo(bus, 0x70026550).empty()) << "no full part";
        EXPECT_EQ(dumptest::Undecoded(bus), "");
    }
}

// With tracing off a dump writes the same selectors in the same order.
TEST_F(DumpSlots, SwitchingTracingOffKeepsEverySelectorWrite)
{
    for (USHORT id : {0x3501, 0x3502, 0x3503, 0x3602, 0x3601}) {
        SCOPED_TRACE(Hex(id));
        std::vector<std::pair<uint32_t, uint32_t>> writes[2];
        for (int traced = 1; traced >= 0; --traced) {
            kshim::host::TraceSetLevel(traced ? TRACE_LEVEL_WARNING : TRACE_LEVEL_NONE);
            kshim::host::TraceClear();
            Bus bus(id);
            const CHIP_HAL_OPS& ops = bus.adapter->HalOps;
            EXPECT_TRUE(ops.ShowDebugSopInfo(bus.adapter, 1));
            ops.DumpPPDebugCr(bus.adapter);
            ops.ShowPleInfo(bus.adapter, 0);
            ops.ShowPseInfo(bus.adapter);
            writes[traced] = dumptest::Writes(bus);
            EXPECT_EQ(dumptest::Lines().empty(), traced == 0);
        }
        EXPECT_FALSE(writes[1].empty());
        EXPECT_EQ(writes[0], writes[1]);
    }
}

// Every register the dumps name reaches the chip through its windows.
TEST_F(DumpSlots, EveryRegisterADumpNamesReachesTheChip)
{
    for (USHORT id : {0x3501, 0x3502, 0x3503, 0x3602, 0x3601}) {
        SCOPED_TRACE(Hex(id));
        Bus bus(id);
        bus.chip.SetTranscriptCapacity(1u << 20);
        const CHIP_HAL_OPS& ops = bus.adapter->HalOps;
        (void)ops.ShowDebugSopInfo(bus.adapter, 0);
        (void)ops.ShowDebugSopInfo(bus.adapter, 1);
        ops.DumpPPDebugCr(bus.adapter);
        ops.ShowPleInfo(bus.adapter, 0);
        ops.ShowPseInfo(bus.adapter);
        if (ops.ShowPcieWfdmaInfo != nullptr) {
            ops.ShowPcieWfdmaInfo(bus.adapter);
        }
        // The simulated chip shows nothing at BAR 0x40000, where the 3502 procedure reads its four
        // debug-clock registers (R4) as BAR offsets.
        EXPECT_EQ(dumptest::Undecoded(bus), id == 0x3502 ? " R0x00040444 R0x00040430 R0x0004044C R0x00040450" : "");
        EXPECT_EQ(bus.chip.TranscriptDropped(), 0u);
    }
}

}  // namespace

namespace {

// The private requests run the dumps in the order and modes they name, and only on the chips they
// name.
TEST_F(DumpSlots, PrivateRequestsRunTheirChipsDumpsInOrder)
{
    using Handler = NTSTATUS (*)(PMP_ADAPTER, WDFREQUEST, PUCHAR, ULONG, PULONG, PULONG);
    struct Row {
        USHORT id;
        Handler request;
        std::vector<std::string> headings;  // the dump headings, in order
    };
    const Row rows[] = {
        {0x3502, FuncShowDebugInfo,
         {"==== 3502 debug SOP (mode 0) ====", "---- low-power registers ----", "thermal calibration",
          "==== 3502 debug SOP (mode 1) ===="}},
        {0x3602, FuncShowDebugInfo, {"==== 3602 debug SOP (short) ====", "==== 3602 debug SOP (full) ===="}},
        {0x3404, FuncShowDebugInfo, {}},
        {0x3502, FuncGetDebugSopInfo, {}},
        {0x3601, FuncGetDebugSopInfo, {"==== connection infrastructure ===="}},
        {0x3503, FuncGetPlePseWfdmaInfo, {"==== WFDMA ====", "==== PLE ====", "==== PSE ===="}},
        {0x3601, FuncGetPlePseWfdmaInfo, {"==================== HOST ====================",
                                          "==================== WM ====================", "==== DMA scheduler ====",
                                          "==== PLE ====", "==== PSE ===="}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        ULONG written = 0;
        ULONG needed = 0;
        EXPECT_EQ(row.request(bus.adapter, nullptr, nullptr, 0, &written, &needed), STATUS_SUCCESS);
        std::vector<std::string> headings;
        for (const std::string& line : dumptest::Lines()) {
            if (line.rfind("====", 0) == 0 && line.find("end of") == std::string::npos) {
                headings.push_back(line);
            } else if (line == "---- low-power registers ----") {
                headings.push_back(line);
            } else if (line.rfind("thermal calibration", 0) == 0) {
                headings.push_back("thermal calibration");  // the temperature dump's first line
            }
        }
        EXPECT_EQ(headings, row.headings);
        EXPECT_EQ(bus.chip.Transcript().empty(), row.headings.empty());
    }
    // A chip without the packet-buffer dumps (3404) names each one it lacks; these lines are all the
    // request leaves, as the chip is not touched.
    kshim::host::TraceClear();
    Bus older(0x3404);
    ULONG written = 0;
    ULONG needed = 0;
    EXPECT_EQ(FuncGetPlePseWfdmaInfo(older.adapter, nullptr, nullptr, 0, &written, &needed), STATUS_SUCCESS);
    EXPECT_EQ(dumptest::Lines(), (std::vector<std::string>{"the chip has no DumpPPDebugCr", "the chip has no ShowPleInfo",
                                                           "the chip has no ShowPseInfo"}));
    EXPECT_TRUE(older.chip.Transcript().empty());
}

// The host register dump runs the slots 19 to 23 the chip fills, in that order: on the 3602 the PCIe
// and WFDMA registers come first.
TEST_F(DumpSlots, TheHostRegisterDumpRunsTheFilledSlotsInOrder)
{
    Bus bus(0x3602);
    HalShowHostCsrInfo(bus.adapter);
    std::vector<std::string> headings;
    for (const std::string& line : dumptest::Lines()) {
        if (line.rfind("====", 0) == 0 && line.find("end of") == std::string::npos) {
            headings.push_back(line);
        }
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"==== PCIe and WFDMA ====", "==================== HOST ====================",
                                                  "==================== WM ====================", "==== DMA scheduler ====",
                                                  "==== PLE ====", "==== PSE ===="}));
    EXPECT_EQ(bus.adapter->DumpInProgress, 0);
}

// The two dump requests and a firmware command's wait that timed out wake a chip that sleeps in
// firmware ownership for their dump and hand it back afterwards: at the firmware's next sleep report
// the chip goes to the firmware again.
TEST_F(DumpSlots, TheDumpRequestsGiveASleepingChipBackToTheFirmware)
{
    using Handler = NTSTATUS (*)(PMP_ADAPTER, WDFREQUEST, PUCHAR, ULONG, PULONG, PULONG);
    struct Row {
        const char* what;
        std::function<NTSTATUS(PMP_ADAPTER)> run;
        NTSTATUS status;
    };
    auto request = [](Handler handler) {
        return [handler](PMP_ADAPTER adapter) {
            ULONG written = 0;
            ULONG needed = 0;
            return handler(adapter, nullptr, nullptr, 0, &written, &needed);
        };
    };
    const Row rows[] = {
        {"PLE, PSE and WFDMA request", request(FuncGetPlePseWfdmaInfo), STATUS_SUCCESS},
        {"debug SOP request", request(FuncGetDebugSopInfo), STATUS_SUCCESS},
        // A wait of 1 ms for an answer that never comes; its dump runs with the chip awake.
        {"command time-out",
         [](PMP_ADAPTER adapter) {
             KEVENT answer;
             KeInitializeEvent(&answer, NotificationEvent, FALSE);
             return QzCmdEventWait(adapter, &answer, -10000);
         },
         STATUS_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bus bus(0x3602);
        ASSERT_NO_FATAL_FAILURE(bus.SleepInFirmwareOwnership());
        ASSERT_TRUE(bus.chip.FirmwareOwns());
        const uint64_t grants = bus.chip.DriverOwnGrants();
        EXPECT_EQ(row.run(bus.adapter), row.status);
        EXPECT_EQ(bus.chip.DriverOwnGrants(), grants + 1) << "the dump ran with the chip awake";
        EXPECT_EQ(bus.adapter->DumpInProgress, 0);
        bus.SleepReport();
        EXPECT_TRUE(bus.chip.FirmwareOwns()) << "the dump gave the chip back";
    }
}

// The PLE, PSE and WFDMA request dumps the PLE queues with their head descriptors: a queue that holds
// frames gets its head frame's transmit descriptor asked for.
TEST_F(DumpSlots, ThePlePseRequestAsksForTheHeadDescriptorOfAQueueThatHoldsFrames)
{
    Bus bus(0x3502);
    constexpr uint32_t kPleEmpty = 0x820C0360;
    constexpr uint32_t kPleSelect = 0x820C03E0;
    bus.chip.Poke(kPleEmpty, ~(1u << 8));  // "ALTX Q0" holds frames, no station queue does
    for (uint32_t reg : {0x820C0500u, 0x820C0540u, 0x820C0580u, 0x820C05C0u, 0x820C80B0u}) {
        bus.chip.Poke(reg, 0xFFFFFFFF);
    }
    // The queue query: head frame id 0x110, tail 0x210, two frames.
    bus.chip.SetReadHook(kPleSelect + 8, [](sim::chip::RegisterFile&, uint32_t) { return (0x210u << 16) | 0x110u; });
    bus.chip.SetReadHook(kPleSelect + 12, [](sim::chip::RegisterFile&, uint32_t) { return 2u; });
    ULONG written = 0;
    ULONG needed = 0;
    EXPECT_EQ(FuncGetPlePseWfdmaInfo(bus.adapter, nullptr, nullptr, 0, &written, &needed), STATUS_SUCCESS);
    EXPECT_TRUE(dumptest::HasLine("tail fid 0x210, head fid 0x110, 2 frames"));
    EXPECT_EQ(dumptest::LinesStarting("transmit descriptor of frame id 0x110").size(), 1u);
    // The host register dump asks for the head descriptors too.
    kshim::host::TraceClear();
    HalShowHostCsrInfo(bus.adapter);
    EXPECT_EQ(dumptest::LinesStarting("transmit descriptor of frame id 0x110").size(), 1u);
}

}  // namespace
