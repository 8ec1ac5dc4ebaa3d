// The regulatory domain, power-limit, SAR, D3cold and wake-on-WLAN services of the radio features.
#include "Common/rlm.h"

#include "hal/common/hal_chip.h"
#include "kshim/pci_acpi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

// Obtains the bus driver's D3cold interface, combines its capability answer with the platform's
// setting, and sends the power limits. The D3cold routines share g_D3Cold: D3ColdInterfaceInit
// fills the interface and sets Acquired, GetD3ColdSupport records its findings in Flags, and only
// then do SetD3ColdSupport and GetPlatformD3Cfg act. D3ColdInterfaceDeInit ends the use. The
// power-limit send is independent of this state and picks the SAR mode before the tables go out.
D3COLD_STATE g_D3Cold;

namespace {

constexpr ULONG kD3ColdCapable = 0x1;
constexpr ULONG kD3ColdNotCapable = 0x2;
constexpr ULONG kD3ColdForcedOn = 0x4;
constexpr ULONG kD3ColdForcedOff = 0x8;

}  // namespace

NTSTATUS D3ColdInterfaceInit(PMP_ADAPTER adapter, PDEVICE_OBJECT device)
{
    UNREFERENCED_PARAMETER(adapter);
    if (device == nullptr) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // This takes a reference on the top device object, so every way out from here on has to drop
    // it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    IO_STATUS_BLOCK iosb = {};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A PnP request starts as not supported: if no driver in the stack handles it, this status
    // comes back unchanged and the query counts as failed.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_D3COLD_SUPPORT_INTERFACE;
    stack->Parameters.QueryInterface.Size = sizeof(D3COLD_SUPPORT_INTERFACE);
    stack->Parameters.QueryInterface.Version = D3COLD_SUPPORT_INTERFACE_VERSION;
    stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&g_D3Cold.Interface);
    stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS status = IofCallDriver(top, irp);
    // The event and the status block live on this stack frame, so a pending request must be waited
    // for before returning. Its final status is then in iosb, not in the call's result.
    if (status == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    if (NT_SUCCESS(status)) {
        const D3COLD_SUPPORT_INTERFACE& i = g_D3Cold.Interface;
        if (i.SetD3ColdSupport != nullptr && i.GetIdleWakeInfo != nullptr && i.GetD3ColdCapability != nullptr &&
            i.GetBusDriverD3ColdSupport != nullptr && i.GetLastTransitionStatus != nullptr) {
            g_D3Cold.Acquired = 1;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "D3cold interface without all its routines");
            // The bus referenced the interface it handed out: an interface not used is given back.
            if (i.InterfaceDereference != nullptr) {
                i.InterfaceDereference(i.Context);
            }
            status = STATUS_MEMORY_NOT_ALLOCATED;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "no D3cold interface: 0x%08X", static_cast<unsigned>(status));
    }
    ObDereferenceObject(top);
    return status;
}

ULONG GetBiosQzfgD3Support(PMP_ADAPTER adapter)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // The values start at index 8, and Qzfg[6] gives their number. It is capped by what the table
    // really holds: with 10 elements and a count of 5, only indexes 8 and 9 are read.
    const ULONG room = sar.QzfgElements > 8 ? sar.QzfgElements - 8u : 0u;
    const ULONG count = sar.Qzfg[6] < room ? sar.Qzfg[6] : room;
    for (ULONG i = 0; i < count; ++i) {
        if (sar.Qzfg[8 + i] == 5) {
            return 1;
        }
        if (sar.Qzfg[8 + i] == 6) {
            return 2;
        }
    }
    return 0;
}

BOOLEAN GetD3ColdSupport(PMP_ADAPTER adapter)
{
    if (!g_D3Cold.Acquired) {
        return FALSE;
    }
    BOOLEAN capable = FALSE;
    const NTSTATUS status = g_D3Cold.Interface.GetD3ColdCapability(g_D3Cold.Interface.Context, &capable);
    // A failed query counts as not capable. Either way one flag gets set, which is what opens
    // SetD3ColdSupport and GetPlatformD3Cfg, as both do nothing while Flags is 0.
    g_D3Cold.Flags |= NT_SUCCESS(status) && capable ? kD3ColdCapable : kD3ColdNotCapable;
    switch (GetBiosQzfgD3Support(adapter)) {
    case 1:
        g_D3Cold.Flags |= kD3ColdForcedOff;
        return FALSE;
    case 2:
        g_D3Cold.Flags |= kD3ColdForcedOn;
        return TRUE;
    default:
        return static_cast<BOOLEAN>((g_D3Cold.Flags & kD3ColdCapable) != 0);
    }
}

void SetD3ColdSupport(PMP_ADAPTER adapter, BOOLEAN enable)
{
    UNREFERENCED_PARAMETER(adapter);
    if (!g_D3Cold.Acquired || g_D3Cold.Flags == 0) {
        return;
    }
    g_D3Cold.Interface.SetD3ColdSupport(g_D3Cold.Interface.Context, enable);
}

void GetPlatformD3Cfg(PMP_ADAPTER adapter, PULONG flags)
{
    UNREFERENCED_PARAMETER(adapter);
    if (!g_D3Cold.Acquired || g_D3Cold.Flags == 0 || flags == nullptr) {
        return;
    }
    *flags = g_D3Cold.Flags;
}

void D3ColdInterfaceDeInit()
{
    // The reference the bus took on the interface as it handed it out ends with its use.
    if (g_D3Cold.Acquired && g_D3Cold.Interface.InterfaceDereference != nullptr) {
        g_D3Cold.Interface.InterfaceDereference(g_D3Cold.Interface.Context);
    }
    // Clearing this keeps a second call from dereferencing the interface again and turns the other
    // D3cold routines into no-ops.
    g_D3Cold.Acquired = 0;
}

NTSTATUS QzCmdSendPwrLimitCmd(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // 0x5553 is "US" in key order. The result of the switch command is ignored, so the limits are
    // sent even when it fails.
    if (DomainCurrentKey(adapter) == 0x5553 && HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_US_6G_RA_MODE)) {
        (void)skuTableControl6GRaMode(adapter);
    }
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (TASarSupportOrNot(adapter)) {
        sar.ActiveSarMode = 2;
        if (!NT_SUCCESS(TASarUpdatePwrLimit(adapter))) {
            // When the time-averaged limits cannot be updated, the mode returns to the registry's
            // choice before the tables are sent, so the send does not run with mode 2 still set.
            sar.ActiveSarMode = static_cast<UCHAR>(adapter->RegistryBlock.BiosSarMode);
            (void)TASarTurnOff(adapter);
        }
    } else {
        sar.ActiveSarMode = static_cast<UCHAR>(adapter->RegistryBlock.BiosSarMode);
    }
    return skuTableSendPwrLimitCmd(adapter, FALSE);
}
