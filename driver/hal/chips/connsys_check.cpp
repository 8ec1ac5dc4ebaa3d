// The connection-subsystem bus health check of chips 3501 and 3502, run before the firmware download:
// the bus clock test, the hang indication, and on a fault the debug registers written to the trace.
// The result is only reported (0 healthy, 2 a failed clock or hang test); the bring-up goes on.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"

namespace {

// Checks the connection subsystem's bus through traced register reads and returns a verdict for
// each chip. QZ3501CeckConnsysStatus and QZ3502CeckConnsysStatus are the two full sequences, and
// both use the same clock test. The 3501 sequence tests the clock, sets up its monitor register
// and then looks for a hang. The 3502 sequence sets up its timeouts and monitor first, then hands
// the clock result to the hang test, which merges the two verdicts. A hang triggers the longer
// register dumps, and access errors are not examined on their own.
constexpr ULONG kConnsysUnhealthy = 2;
constexpr ULONG kBusClock = 0x7C060000;         // bit 0 starts the test; bits 1 and 2 report the clock
constexpr ULONG kBusClockOk = 0x6;
constexpr ULONG kDebugSelect = 0xE0138;         // selector of the debug word
constexpr ULONG kDebugWord = 0xE0150;
constexpr ULONG kWfBusStatus = 0x7C001000;
constexpr ULONG kQz3501Monitor = 0x7C02F000;    // bit 8: the selector dump is meaningful
constexpr ULONG kQz3501MonitorSetup = 0x07FF001C;
constexpr ULONG kQz3501Hang = 0x7C06014C;       // bit 0 set: hang
constexpr ULONG kQz3502Hang = 0x7C0602D4;       // bit 0 clear: hang
constexpr ULONG kQz3502OffTimeout = 0x7C00E300;
constexpr ULONG kQz3502OnTimeout = 0x7C00E31C;
constexpr ULONG kQz3502Monitor = 0x7C00F000;
constexpr ULONG kBusDebugWords[2] = {0x7C00E2A8, 0x7C00E2B0};

ULONG TracedRead(PMP_ADAPTER adapter, ULONG reg)
{
    // If a failing read stores nothing, the value counts as 0. The hang tests take that
    // differently: bit 0 clear means no hang on 3501 but a hang on 3502.
    ULONG value = 0;
    (void)HifIoRead32(adapter, reg, &value);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "connsys 0x%08X = 0x%08X", static_cast<unsigned>(reg),
             static_cast<unsigned>(value));
    return value;
}

VOID ReadAll(PMP_ADAPTER adapter, const ULONG* regs, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        (void)TracedRead(adapter, regs[i]);
    }
}

// The selector dump behind a monitor register whose bit 8 says it holds something.
VOID SelectorDump(PMP_ADAPTER adapter, ULONG monitor, const ULONG* selectors, ULONG count)
{
    // The monitor value reaches the trace even when the dump is skipped, so a reader can tell why
    // no selector lines follow.
    if ((TracedRead(adapter, monitor) & 0x100) == 0) {
        return;
    }
    // All selectors share one debug word, so each write must be followed by its own read before
    // the next selector goes out.
    for (ULONG i = 0; i < count; ++i) {
        (void)HifIoWrite32(adapter, kDebugSelect, selectors[i]);
        (void)TracedRead(adapter, kDebugWord);
    }
}

// Read-modify-write with the value read back for the trace.
VOID Rmw(PMP_ADAPTER adapter, ULONG reg, ULONG clear, ULONG set)
{
    // Bits in set win over bits in clear because they are ORed in last. Bits named in neither keep
    // the value just read, which is why the register is read before it is written.
    ULONG value = 0;
    (void)HifIoRead32(adapter, reg, &value);
    (void)HifIoWrite32(adapter, reg, (value & ~clear) | set);
    (void)TracedRead(adapter, reg);
}

// Sets bit 0 of the clock register and reads it back: 0 when bits 1 and 2 are both set, else 2.
ULONG BusClockTest(PMP_ADAPTER adapter)
{
    // The first read is there to preserve the other bits when bit 0 is set. The verdict comes from
    // the read after the write: 0x7 passes, while 0x3 lacks bit 2 and gives 2. Bit 0 stays set
    // afterwards.
    ULONG value = 0;
    (void)HifIoRead32(adapter, kBusClock, &value);
    (void)HifIoWrite32(adapter, kBusClock, value | 1);
    const ULONG v = TracedRead(adapter, kBusClock);
    return (v & kBusClockOk) == kBusClockOk ? 0 : kConnsysUnhealthy;
}

}  // namespace

// ---- 3501 ------------------------------------------------------------------------------------------
VOID QZ3501ConnInfraDbgNo3(PMP_ADAPTER adapter)
{
    static const ULONG kSelectors[] = {0x30001, 0x20001, 0x10001, 0x20002, 0x10002, 0x20003, 0x10003,
                                       0x50004, 0x40004, 0x30004, 0x20004, 0x10004, 0x20005, 0x10005};
    SelectorDump(adapter, kQz3501Monitor, kSelectors, sizeof(kSelectors) / sizeof(kSelectors[0]));
}

VOID QZ3501ConnInfraDbgNo7No8(PMP_ADAPTER adapter)
{
    ReadAll(adapter, kBusDebugWords, 2);
}

ULONG QZ3501CeckConnsysStatus(PMP_ADAPTER adapter)
{
    // The clock result is held back rather than returned at once, so the monitor set-up and the
    // hang test run whatever the clock test said.
    const ULONG clock = BusClockTest(adapter);
    (void)TracedRead(adapter, kQz3501Monitor);
    (void)HifIoWrite32(adapter, kQz3501Monitor, kQz3501MonitorSetup);
    (void)TracedRead(adapter, kQz3501Monitor);
    // A hang is judged before the clock result, so the selector dump is written even when both
    // tests fail. The monitor register was set up just above, and the dump depends on its bit 8.
    if ((TracedRead(adapter, kQz3501Hang) & 1) != 0) {
        QZ3501ConnInfraDbgNo3(adapter);
        return kConnsysUnhealthy;
    }
    // A clock failure without a hang ends here. The bus status and the debug words below are read
    // on the healthy path.
    if (clock != 0) {
        return kConnsysUnhealthy;
    }
    (void)TracedRead(adapter, kWfBusStatus);
    QZ3501ConnInfraDbgNo7No8(adapter);
    return 0;
}

// ---- 3502 ------------------------------------------------------------------------------------------
VOID QZ3502EnableOffDomainTimeout(PMP_ADAPTER adapter)
{
    // Clears bits 7 and 9 to 14, then sets bits 0, 1, 2 and 8. A register holding 0x7F80 becomes
    // 0x107.
    Rmw(adapter, kQz3502OffTimeout, 0x7E80, 0x107);
}

VOID QZ3502EnableOnDomainTimeout(PMP_ADAPTER adapter)
{
    // Clears bits 8 to 14 and sets bits 0, 1, 2 and 7. Other bits stay, so 0x7FFF becomes 0xFF.
    Rmw(adapter, kQz3502OnTimeout, 0x7F00, 0x87);
}

VOID QZ3502EnableVDNRBusDebugMonitorTimeoutFunction(PMP_ADAPTER adapter)
{
    // Works in three writes: bit 9 is set, the configuration is changed while it is set, and then
    // it is cleared. The mask 0xFFE3 drops the upper half and bits 2 to 4 but keeps bit 9, so the
    // middle write does not end the sequence early. For example 0x12340201 becomes 0x23BC021D and
    // finally 0x23BC001D.
    ULONG value = 0;
    (void)HifIoRead32(adapter, kQz3502Monitor, &value);
    (void)HifIoWrite32(adapter, kQz3502Monitor, value | 0x200);
    (void)HifIoRead32(adapter, kQz3502Monitor, &value);
    (void)HifIoWrite32(adapter, kQz3502Monitor, (value & 0xFFE3) | 0x23BC001C);
    (void)HifIoRead32(adapter, kQz3502Monitor, &value);
    (void)HifIoWrite32(adapter, kQz3502Monitor, value & ~0x200u);
    (void)TracedRead(adapter, kQz3502Monitor);
}

VOID QZ3502ConnInfraSystrapParse(PMP_ADAPTER adapter)
{
    (void)TracedRead(adapter, 0x7C060294);
}

VOID QZ3502ConnInfraCfgClkParse(PMP_ADAPTER adapter)
{
    // Steps a selector from 0 to 5 and reads the same result register after each write, so the six
    // trace lines differ by their order alone. Selector 5 stays in place afterwards.
    for (ULONG i = 0; i <= 5; ++i) {
        (void)HifIoWrite32(adapter, 0x7C06015C, i);
        (void)TracedRead(adapter, 0x7C0602C8);
    }
}

ULONG QZ3502CheckConnInfraOffBusClock(PMP_ADAPTER adapter)
{
    return BusClockTest(adapter);
}

VOID QZ3502ConnInfraDbgOther(PMP_ADAPTER adapter)
{
    static const ULONG kBus[] = {0x7C001514, 0x7C001504, 0x7C001564, 0x7C001554, 0x7C001544, 0x7C001524, 0x7C001534};
    static const ULONG kAfter[] = {0xE0000, 0xE014C, 0xF1000};
    ReadAll(adapter, kBus, sizeof(kBus) / sizeof(kBus[0]));
    (void)HifIoWrite32(adapter, 0xE0000, 1);
    // The list starts with 0xE0000, the register just written, so the trace shows whether the 1
    // was taken before the other two are read.
    ReadAll(adapter, kAfter, sizeof(kAfter) / sizeof(kAfter[0]));
}

VOID QZ3502ConnInfraDbgNo3No4(PMP_ADAPTER adapter)
{
    ReadAll(adapter, kBusDebugWords, 2);
}

VOID QZ3502ConnInfraDbgNo5No6(PMP_ADAPTER adapter)
{
    (void)TracedRead(adapter, 0x7C00E2A0);
}

VOID QZ3502ConnInfraDbgNo7(PMP_ADAPTER adapter)
{
    static const ULONG kRegs[] = {0xE0414, 0xE0418, 0xE042C, 0xE0430, 0xE041C, 0xE0420, 0xE0410};
    ReadAll(adapter, kRegs, sizeof(kRegs) / sizeof(kRegs[0]));
}

VOID QZ3502ConnInfraDbgNo8(PMP_ADAPTER adapter)
{
    static const ULONG kSelectors[] = {0x10001, 0x20001, 0x10002, 0x20002, 0x30002, 0x10003,
                                       0x20003, 0x30003, 0x10004, 0x20004, 0x10005};
    // The gate is bit 8 of the register that QZ3502EnableVDNRBusDebugMonitorTimeoutFunction
    // configures, so that set-up has to come before this dump.
    SelectorDump(adapter, kQz3502Monitor, kSelectors, sizeof(kSelectors) / sizeof(kSelectors[0]));
}

VOID QZ3502ConnInfraDbgNo9(PMP_ADAPTER adapter)
{
    (void)TracedRead(adapter, 0x7C00E370);
}

ULONG QZ3502CheckConnInfraOffBusHangIrq(PMP_ADAPTER adapter, ULONG result)
{
    // Here a clear bit means trouble, the opposite of the 3501 hang register.
    if ((TracedRead(adapter, kQz3502Hang) & 1) == 0) {
        QZ3502ConnInfraDbgOther(adapter);
        QZ3502ConnInfraDbgNo3No4(adapter);
        QZ3502ConnInfraDbgNo5No6(adapter);
        QZ3502ConnInfraDbgNo7(adapter);
        QZ3502ConnInfraDbgNo8(adapter);
        QZ3502ConnInfraDbgNo9(adapter);
        // ORed in so that an earlier clock failure is kept. Both faults use the value 2, so the
        // result is 2 whether one or both occurred.
        result |= kConnsysUnhealthy;
    }
    // Reached with 0 when both tests passed. A clock failure without a hang returns its 2 with
    // none of the dumps above or reads below.
    if (result == 0) {
        (void)TracedRead(adapter, kWfBusStatus);
        QZ3502ConnInfraDbgNo3No4(adapter);
    }
    return result;
}

ULONG QZ3502CeckConnsysStatus(PMP_ADAPTER adapter)
{
    // The timeouts and the monitor are configured before anything is tested, so the hang test and
    // its selector dump see the register set up.
    QZ3502EnableOffDomainTimeout(adapter);
    QZ3502EnableOnDomainTimeout(adapter);
    QZ3502EnableVDNRBusDebugMonitorTimeoutFunction(adapter);
    QZ3502ConnInfraSystrapParse(adapter);
    QZ3502ConnInfraCfgClkParse(adapter);
    const ULONG clock = QZ3502CheckConnInfraOffBusClock(adapter);
    return QZ3502CheckConnInfraOffBusHangIrq(adapter, clock);
}
