// PCI Express link power of the second and third generations (and the older chip's MAC switch):
// L1-substate detection, the ownership flag, configuration space from "PciLinkCtrl", the chip's MAC
// low-power disables, the LTR value, ASPM restriction while work runs, the link-speed switch and the
// small register set-up hooks.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3404.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3601.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"

#include "Common/logevent.h"
#include "hal/common/hal_bringup.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Chip registers of the PCIe MAC.
constexpr ULONG kPartnerSubstates = 0x74030150;  // bits 12 and 13
// Both bits must be set for this test to pass: a masked value of 0x1000 alone does not count. The
// support mask below is looser, since one of its two bits is enough.
constexpr ULONG kPartnerSubstateBits = 0x3000;
constexpr ULONG kSubstateSupport = 0x74031118;   // bits 2 and 3
constexpr ULONG kSubstateSupportBits = 0xC;
// The polarity is the reverse of configuration space: setting a bit here forbids a link state and
// clearing it permits the state again.
constexpr ULONG kMacLowPowerDisable = 0x74030194;  // 1 = disabled
constexpr ULONG kDisableL0s = 1u << 8;
constexpr ULONG kDisableL1 = 1u << 9;
constexpr ULONG kDisableL11 = 1u << 10;
constexpr ULONG kDisableL12 = 1u << 11;
constexpr ULONG kLtrRegister = 0x740301A4;
constexpr ULONG kLtrTolerant = 0x90019001;
constexpr ULONG kLtrKeepAwake = 0x80008000;
constexpr ULONG kQz3404L12Follow = 0x7C030198;  // bit 8 follows the L1.2 enable
constexpr ULONG kQz3404L12FollowBit = 1u << 8;
constexpr ULONG kLinkSpeed = 0x74030018;  // bits 8-11: speed code, 1 = first generation
constexpr ULONG kLinkSpeedRequest = 0x74030028;
constexpr ULONG kSpeedRaise = 0xA0;
constexpr ULONG kSpeedLower = 0x80;
constexpr ULONG kSpeedSettleUs = 10 * 1000;
constexpr ULONG kQz3502InitHookReg = 0x10180;
constexpr ULONG kQz3502InitHookBit = 1u << 24;
constexpr ULONG kD0Setup1 = 0x70026554;
constexpr ULONG kD0Setup2 = 0x70026558;

// The capability register's bits.
constexpr ULONG kL1ssDetected = 1u << 0;
// Read together with the detected bit, 0x0 means not probed yet, 0x1 probed without support, and
// 0x3 probed with support.
constexpr ULONG kL1ssSupported = 1u << 1;

// PCI configuration space.
constexpr ULONG kCfgLinkControl = 0x90;   // bit 0 ASPM L0s, bit 1 ASPM L1
constexpr ULONG kCfgL1ssControl = 0x118;  // bits 0-3: L1 PM substates enables
constexpr ULONG kCfgDeviceControl2 = 0xA8;  // bit 10 LTR mechanism enable
constexpr ULONG kCfgLtrLatency = 0x10C;
constexpr ULONG kLinkL0s = 1u << 0;
constexpr ULONG kLinkL1 = 1u << 1;
constexpr ULONG kLtrMechanism = 1u << 10;

// "PciLinkCtrl" bits.
constexpr ULONG kAllowL0s = 1u << 0;
constexpr ULONG kAllowL1 = 1u << 1;
// The L1 bit is part of this mask and of the L1.2 mask because Allows() wants every bit. A setting
// of 0x4 alone therefore permits no L1.1; 0x6 does.
constexpr ULONG kAllowL11 = 0x6;  // bits 1 and 2
constexpr ULONG kAllowL12 = 0xA;  // bits 1 and 3
constexpr ULONG kAllowLtr = 1u << 4;

// The ASPM restriction states.
constexpr UCHAR kAspmFree = 0;
constexpr UCHAR kAspmL1Blocked = 1;
// The numeric order matters: AsicArvel2xPcieDynamicL1 tests for states below this one.
constexpr UCHAR kAspmSubstatesBlocked = 2;

constexpr ULONG kEventLogLowPowerSupport = 0x40021B58;

// The read status is dropped. The start value of 0 gives callers a defined result when the read
// stores nothing.
ULONG Read(PMP_ADAPTER adapter, ULONG reg)
{
    ULONG value = 0;
    (void)HifIoRead32(adapter, reg, &value);
    return value;
}

// Bits are cleared first and set afterwards, so a bit named in both masks ends up set. The read
// and the write are two separate accesses and no lock is taken here; the ASPM routines call it
// with AspmLock held.
VOID Modify(PMP_ADAPTER adapter, ULONG reg, ULONG set, ULONG clear)
{
    (void)HifIoWrite32(adapter, reg, (Read(adapter, reg) & ~clear) | set);
}

ULONG CfgRead(PMP_ADAPTER adapter, ULONG offset)
{
    return NdisCommonHifPciReadConfigurationSpace(adapter, offset);
}

VOID CfgWrite(PMP_ADAPTER adapter, ULONG offset, ULONG value)
{
    NdisCommonHifPciWriteConfigurationSpace(adapter, offset, value);
}

ULONG LinkCtrl(PMP_ADAPTER adapter)
{
    return adapter->RegistryBlock.PciLinkCtrl;
}

BOOLEAN Allows(ULONG p, ULONG bits)
{
    return static_cast<BOOLEAN>((p & bits) == bits);
}

// The answer is kept in the chip register named by L1ssCapReg, so the probe runs only while the
// detected bit is clear. With that register at 0 and the partner register at 0x3000, 0x3 is
// written and L1ssCapable becomes 1.
VOID AutoDetectL1ssCap(PMP_ADAPTER adapter)
{
    const ULONG reg = adapter->HalInfo.L1ssCapReg;
    const ULONG r = Read(adapter, reg);
    if ((r & kL1ssDetected) != 0) {
        adapter->LowPower.L1ssCapable = (r & kL1ssSupported) != 0 ? 1 : 0;
        return;
    }
    const BOOLEAN supported =
        static_cast<BOOLEAN>((Read(adapter, kPartnerSubstates) & kPartnerSubstateBits) == kPartnerSubstateBits ||
                             (Read(adapter, kSubstateSupport) & kSubstateSupportBits) != 0);
    (void)HifIoWrite32(adapter, reg, r | (supported ? kL1ssDetected | kL1ssSupported : kL1ssDetected));
    // The capability comes from a fresh read and not from the local result, so it reflects what
    // the register really holds after the write.
    adapter->LowPower.L1ssCapable = (Read(adapter, reg) & kL1ssSupported) != 0 ? 1 : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "L1 substates %s", adapter->LowPower.L1ssCapable ? "supported" : "not supported");
}

// The ownership flag; TRUE with *s0Idle when the low-power rule of "LowPowerEnable" 1 applied.
UCHAR LowPowerOwnership(PMP_ADAPTER adapter, BOOLEAN* s0Idle)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    *s0Idle = FALSE;
    // Setting 2 forces the flag on without asking about the platform or the substates, and *s0Idle
    // stays FALSE.
    if (r.LowPowerEnable == 2) {
        return 1;
    }
    if (r.LowPowerEnable != 1) {
        return 0;
    }
    *s0Idle = GetModStdbyCapabilityLaptop(adapter);
    // L1ssCapable must already be filled in, so detection has to run before this. *s0Idle keeps
    // the platform's answer even when the result is 0 because the substates are missing.
    return ((*s0Idle || r.LPSupportNonMS == 1) && adapter->LowPower.L1ssCapable != 0) ? 1 : 0;
}

// The LTR routine is passed in so that both generations share this sequence while each keeps its
// own rule for writing the value.
VOID CfgSpaceLowPower(PMP_ADAPTER adapter, VOID (*ltr)(PMP_ADAPTER, ULONG, BOOLEAN))
{
    const ULONG p = LinkCtrl(adapter);
    ULONG link = CfgRead(adapter, kCfgLinkControl);
    link = (link & ~kLinkL0s) | ((p & kAllowL0s) != 0 ? kLinkL0s : 0);
    // When neither condition holds, the L1 bit keeps the value just read and only L0s follows the
    // setting.
    if (adapter->LowPower.L1ssCapable != 0 || adapter->RegistryBlock.LowPowerEnable != 0) {
        // ASPM L1 goes off while the substates change, then follows the setting again.
        CfgWrite(adapter, kCfgLinkControl, link & ~kLinkL1);
        // The four enables are cleared even for a device without the capability, so no earlier
        // substate setting survives there.
        ULONG substates = CfgRead(adapter, kCfgL1ssControl) & ~0xFu;
        if (adapter->LowPower.L1ssCapable != 0) {
            // Bits 1 and 3 are the PCI-PM and ASPM enables of L1.1, bits 0 and 2 those of L1.2. A
            // setting of 0x6 gives 0xA, and 0xE gives 0xF.
            substates |= Allows(p, kAllowL11) ? 0xA : 0;
            substates |= Allows(p, kAllowL12) ? 0x5 : 0;
        }
        CfgWrite(adapter, kCfgL1ssControl, substates);
        link = (link & ~kLinkL1) | ((p & kAllowL1) != 0 ? kLinkL1 : 0);
    }
    CfgWrite(adapter, kCfgLinkControl, link);
    adapter->LowPower.LinkControl = link;
    ULONG control2 = CfgRead(adapter, kCfgDeviceControl2);
    // The latency limit is written before the mechanism is switched on, so the mechanism never
    // starts with the old limit. The callback then writes the tolerant value, and FALSE tells it
    // to take ownership itself if that is needed.
    if ((p & kAllowLtr) != 0) {
        CfgWrite(adapter, kCfgLtrLatency, adapter->RegistryBlock.PciLtrLatency);
        CfgWrite(adapter, kCfgDeviceControl2, control2 | kLtrMechanism);
        ltr(adapter, 0, FALSE);
    } else {
        CfgWrite(adapter, kCfgDeviceControl2, control2 & ~kLtrMechanism);
    }
}

VOID LtrValue(PMP_ADAPTER adapter, ULONG mode, BOOLEAN alreadyOwn, BOOLEAN thirdGeneration)
{
    // With the third-generation rule on an AMD processor the value is skipped even if the setting
    // enables it. The configuration-space part of CfgSpaceLowPower is not affected by this test.
    if (adapter->RegistryBlock.PciLTREnable == 0 ||
        (thirdGeneration && adapter->CpuVendor == HAL_CPU_VENDOR_AMD)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_HAL, "LTR value %u not written", static_cast<unsigned>(mode));
        return;
    }
    // Ownership is taken only if low-power mode is in use and the caller does not hold it already.
    // The same flag decides the release at the end, so a caller's own hold is left alone.
    const BOOLEAN take = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0 && !alreadyOwn);
    if (take) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    // The keep-awake request outranks the mode: while it is set, every mode, even an unknown one,
    // results in the keep-awake value.
    if (adapter->LowPower.LtrKeepAwake != 0) {
        (void)HifIoWrite32(adapter, kLtrRegister, kLtrKeepAwake);
    } else if (mode == 0 || mode == 1) {
        (void)HifIoWrite32(adapter, kLtrRegister, mode == 0 ? kLtrTolerant : 0);
        adapter->LowPower.LtrKeepAwake = 0;
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "LTR mode %u unknown", static_cast<unsigned>(mode));
    }
    if (take) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
}

// How a chip's ASPM control touches the MAC low-power disables.
enum class AspmStyle { SecondGeneration, Qz3602, Qz3601 };

// Blocking goes in steps: a mode other than 0 and 1 leads from free to substates blocked, mode 1
// from there to L1 blocked, and mode 0 back to free from either. For the second generation these
// steps set 0xC00, then 0xE00, then clear 0xE00. The Qz3601 style moves only the state and the LTR
// value.
VOID AspmCtl(PMP_ADAPTER adapter, ULONG mode, AspmStyle style)
{
    KIRQL irql;
    KeAcquireSpinLock(&adapter->LowPower.AspmLock, &irql);
    // This is a reference into the adapter, so assignments change the shared state and must stay
    // inside the lock.
    UCHAR& state = adapter->LowPower.AspmState;
    const ULONG l1Family = kDisableL1 | kDisableL11 | kDisableL12;
    if (mode == 1) {
        // Mode 1 is accepted only after the substates were blocked. From the free state it leaves
        // the registers and the state as they are.
        if (state == kAspmSubstatesBlocked) {
            if (style == AspmStyle::SecondGeneration) {
                Modify(adapter, kMacLowPowerDisable, l1Family, 0);
            } else if (style == AspmStyle::Qz3602) {
                // The two substate disables are already set from the previous step, so only the L1
                // disable is added.
                Modify(adapter, kMacLowPowerDisable, kDisableL1, 0);
            }
            state = kAspmL1Blocked;
            (void)HifIoWrite32(adapter, kLtrRegister, kLtrKeepAwake);
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_HAL, "ASPM block of L1 from state %u", static_cast<unsigned>(state));
        }
    } else if (mode != 0) {
        if (state == kAspmFree) {
            if (style == AspmStyle::SecondGeneration) {
                Modify(adapter, kMacLowPowerDisable, kDisableL11 | kDisableL12, 0);
            } else if (style == AspmStyle::Qz3602) {
                // L1 is held off while the substate disables change and is released last, which
                // leaves 0xC00 of the three bits set.
                Modify(adapter, kMacLowPowerDisable, kDisableL1, 0);
                Modify(adapter, kMacLowPowerDisable, l1Family, 0);
                Modify(adapter, kMacLowPowerDisable, 0, kDisableL1);
            }
            state = kAspmSubstatesBlocked;
            (void)HifIoWrite32(adapter, kLtrRegister, kLtrKeepAwake);
        }
    } else if (state != kAspmFree) {
        // From the substates-blocked state L1 is still permitted, so it is disabled first; the
        // substates are then released together with it in one write.
        if (style == AspmStyle::Qz3602) {
            Modify(adapter, kMacLowPowerDisable, kDisableL1, 0);
        }
        if (style != AspmStyle::Qz3601) {
            Modify(adapter, kMacLowPowerDisable, 0, l1Family);
        }
        state = kAspmFree;
        (void)HifIoWrite32(adapter, kLtrRegister, kLtrTolerant);
    }
    KeReleaseSpinLock(&adapter->LowPower.AspmLock, irql);
}

// One step of the link-speed switch: the request, 10 ms, and whether the reported speed moved.
BOOLEAN SpeedStep(PMP_ADAPTER adapter, ULONG request)
{
    const ULONG before = (Read(adapter, kLinkSpeed) >> 8) & 0xF;
    (void)HifIoWrite32(adapter, kLinkSpeedRequest, request);
    NdisCommonGenericDelay(kSpeedSettleUs);
    const ULONG after = (Read(adapter, kLinkSpeed) >> 8) & 0xF;
    // Any change counts as success, whichever direction was requested. A speed code going from 2
    // to 1 gives TRUE, and a link that stays at 2 gives FALSE.
    return static_cast<BOOLEAN>(after != before);
}

}  // namespace

// ---- detection and the ownership flag ----------------------------------------------------------
VOID AsicArvel2xAutoDetectL1ssCap(PMP_ADAPTER adapter)
{
    AutoDetectL1ssCap(adapter);
}

VOID AsicArvel3xAutoDetectL1ssCap(PMP_ADAPTER adapter)
{
    AutoDetectL1ssCap(adapter);
}

VOID AsicArvel2xLowPowerEnableInit(PMP_ADAPTER adapter)
{
    BOOLEAN s0Idle = FALSE;
    // LowPowerMode is published with WriteOnce because LtrValue reads it with ReadOnce and without
    // a lock.
    WriteOnce(adapter->LowPower.LowPowerMode, LowPowerOwnership(adapter, &s0Idle));
}

VOID AsicArvel3xLowPowerEnableInit(PMP_ADAPTER adapter)
{
    BOOLEAN s0Idle = FALSE;
    WriteOnce(adapter->LowPower.LowPowerMode, LowPowerOwnership(adapter, &s0Idle));
    if (adapter->RegistryBlock.LowPowerEnable == 1) {
        // The two bytes are the substate capability and the platform's answer, so the log entry
        // shows which condition decided the flag.
        const UCHAR entry[2] = {adapter->LowPower.L1ssCapable, static_cast<UCHAR>(s0Idle ? 1 : 0)};
        (void)WriteSystemEventLog(adapter, kEventLogLowPowerSupport, 0, entry, sizeof(entry));
    }
}

// ---- configuration space and the MAC ------------------------------------------------------------
VOID AsicArvel2xPcieCfgSpaceLowPower(PMP_ADAPTER adapter)
{
    CfgSpaceLowPower(adapter, AsicArvel2xPcieLTRValue);
}

VOID AsicArvel3xPcieCfgSpaceLowPower(PMP_ADAPTER adapter)
{
    CfgSpaceLowPower(adapter, AsicArvel3xPcieLTRValue);
}

// Each of the four disable bits lands in exactly one of the two masks, and any enable value other
// than 1 puts them all in the set mask. With enable 1 and a setting of 0x3, 0x300 is cleared and
// 0xC00 is set; with enable 0, 0xF00 is set.
VOID AsicPcieMacL1ssEnable(PMP_ADAPTER adapter, UCHAR enable)
{
    const ULONG p = LinkCtrl(adapter);
    const BOOLEAN on = static_cast<BOOLEAN>(enable == 1);
    ULONG set = 0;
    ULONG clear = 0;
    (on && (p & kAllowL0s) != 0 ? clear : set) |= kDisableL0s;
    (on && (p & kAllowL1) != 0 ? clear : set) |= kDisableL1;
    (on && Allows(p, kAllowL11) ? clear : set) |= kDisableL11;
    (on && Allows(p, kAllowL12) ? clear : set) |= kDisableL12;
    Modify(adapter, kMacLowPowerDisable, set, clear);
}

VOID QZ3404PcieMacL1ssEnable(PMP_ADAPTER adapter, UCHAR enable)
{
    AsicPcieMacL1ssEnable(adapter, enable);
    // This repeats the L1.2 condition of the shared routine. The two must stay the same, or the
    // follow bit would disagree with the MAC disable.
    const BOOLEAN l12On = static_cast<BOOLEAN>(enable == 1 && Allows(LinkCtrl(adapter), kAllowL12));
    Modify(adapter, kQz3404L12Follow, l12On ? kQz3404L12FollowBit : 0, l12On ? 0 : kQz3404L12FollowBit);
}

// ---- LTR -----------------------------------------------------------------------------------------------
VOID AsicArvel2xPcieLTRValue(PMP_ADAPTER adapter, ULONG mode, BOOLEAN alreadyOwn)
{
    LtrValue(adapter, mode, alreadyOwn, FALSE);
}

VOID AsicArvel3xPcieLTRValue(PMP_ADAPTER adapter, ULONG mode, BOOLEAN alreadyOwn)
{
    LtrValue(adapter, mode, alreadyOwn, TRUE);
}

// ---- ASPM while work runs ---------------------------------------------------------------------------
VOID AsicArvel2xPcieAspmCtl(PMP_ADAPTER adapter, ULONG mode)
{
    AspmCtl(adapter, mode, AspmStyle::SecondGeneration);
}

VOID AsicArvel3xPcieAspmCtl(PMP_ADAPTER adapter, ULONG mode)
{
    AspmCtl(adapter, mode, AspmStyle::Qz3602);
}

VOID QZ3601PcieAspmCtl(PMP_ADAPTER adapter, ULONG mode)
{
    AspmCtl(adapter, mode, AspmStyle::Qz3601);
}

// State and lock are shared with AspmCtl, so the state left here decides which modes AspmCtl
// accepts next. A repeated call with the same argument finds its target state and writes nothing.
VOID AsicArvel2xPcieDynamicL1(PMP_ADAPTER adapter, BOOLEAN work)
{
    if ((LinkCtrl(adapter) & kAllowL1) == 0) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&adapter->LowPower.AspmLock, &irql);
    UCHAR& state = adapter->LowPower.AspmState;
    if (work && state < kAspmSubstatesBlocked) {
        Modify(adapter, kMacLowPowerDisable, 0, kDisableL1);
        state = kAspmSubstatesBlocked;
    } else if (!work && (state == kAspmFree || state == kAspmSubstatesBlocked)) {
        Modify(adapter, kMacLowPowerDisable, kDisableL1, 0);
        state = kAspmL1Blocked;
    }
    KeReleaseSpinLock(&adapter->LowPower.AspmLock, irql);
}

// ---- link speed --------------------------------------------------------------------------------------
ULONG AsicArv2xLinkSpeedQuery(PMP_ADAPTER adapter)
{
    // Speed codes 0 and 1 both give 0. A register value of 0x300 holds code 3 and gives 1.
    return ((Read(adapter, kLinkSpeed) >> 8) & 0xF) > 1 ? 1 : 0;
}

// This is a round trip: the link leaves its present speed and is then asked to return, so success
// means that both changes were seen. The caller is held for at least 20 ms when both steps run.
NTSTATUS AsicArvel2xPcieGenSwitch(PMP_ADAPTER adapter)
{
    const BOOLEAN faster = static_cast<BOOLEAN>(AsicArv2xLinkSpeedQuery(adapter) == 1);
    const BOOLEAN first = SpeedStep(adapter, faster ? kSpeedLower : kSpeedRaise);
    // The second request is sent only if the first one moved the link; otherwise there is nothing
    // to undo.
    const BOOLEAN second = first && SpeedStep(adapter, faster ? kSpeedRaise : kSpeedLower);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "link speed switch from %s: %s", faster ? "a faster link" : "generation 1",
             second ? "both steps took" : "a step failed");
    return second ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- register set-up hooks ----------------------------------------------------------------------------
VOID QZ3502ChipInitHook(PMP_ADAPTER adapter)
{
    Modify(adapter, kQz3502InitHookReg, kQz3502InitHookBit, 0);
}

// The first register keeps its low half and gets 0x7403 as its high half, so 0x1234ABCD becomes
// 0x7403ABCD.
VOID AsicArvel3xD0EntryRegSetup(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, kD0Setup1, (Read(adapter, kD0Setup1) & 0xFFFF) | 0x74030000);
    // The masks together cover the whole low half, which always ends as 0x7000, while the high
    // half is kept: 0x12345678 becomes 0x12347000.
    Modify(adapter, kD0Setup2, 0x7000, 0x8FFF);
}
