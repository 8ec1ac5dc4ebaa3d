// What the shell asks of the radio features subsystem: the capability and operation elements of a
// port, the regulatory domain, the power-limit files, SAR, D3cold support and the wake-on-WLAN tables.
#pragma once

#include "kshim/nt_types.h"
#include "kshim/pci_acpi.h"
#include "kshim/wdf.h"
#include "Common/rlm_domain.h"
#include "Common/rlm_sku.h"
#include "hal/common/sar.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// The port's capability and operation records, rebuilt at bring-up and on a change of operation mode:
// VHT when its PHY mode is 11 to 14 (Common/rlm_vht), HE on the second and third generation in PHY
// mode 13 or 14 (Common/he/he_cap), EHT for port 0 of the third generation in PHY mode 14
// (Common/he/eht_rlm); otherwise each is switched off. 0, or 0xC000000D without adapter or port.
NTSTATUS VhtInitCtrl(PMP_ADAPTER adapter, PMP_PORT port);
NTSTATUS HeInitCtrl(PMP_ADAPTER adapter, PMP_PORT port);
NTSTATUS EhtInitCtrl(PMP_ADAPTER adapter, PMP_PORT port);

// ---- regulatory domain, power limits, SAR ---------------------------------------------------------------
// The regulatory domain (DomainConfigureDomainInfo, DomainGetChannelCountByBand, ...) is declared in
// Common/rlm_domain.h.
// SAR (hal/common/sar.h) and the power-limit files (Common/rlm_sku.h).

// ---- D3cold support --------------------------------------------------------------------------------------
// Driver-wide: the bus driver's D3cold support interface, whether it was acquired, and the decision
// flags every decision ORs in (0x1 the bus reports D3cold capability, 0x2 it does not, 0x4 the
// platform forces D3cold on, 0x8 off). Starts afresh with every load of the driver.
typedef struct _D3COLD_STATE {
    D3COLD_SUPPORT_INTERFACE Interface;
    UCHAR Acquired;
    ULONG Flags;
} D3COLD_STATE;
extern D3COLD_STATE g_D3Cold;

// Queries the D3cold interface from the top of the device's stack: 0xC00000A0 without a device or when
// a routine is missing, 0xC000009A when the request cannot be built, else the bus driver's status.
NTSTATUS D3ColdInterfaceInit(PMP_ADAPTER adapter, PDEVICE_OBJECT device);
// The platform feature values' D3cold setting: the first 5 gives 1 (off), the first 6 gives 2 (on), else 0.
ULONG GetBiosQzfgD3Support(PMP_ADAPTER adapter);
// The decision: the platform's setting when it has one, else the bus driver's capability.
BOOLEAN GetD3ColdSupport(PMP_ADAPTER adapter);
// Arms D3cold through the interface (nothing without the interface or before a decision).
void SetD3ColdSupport(PMP_ADAPTER adapter, BOOLEAN enable);
// The decision flags, written only when the interface is acquired and a flag is set.
void GetPlatformD3Cfg(PMP_ADAPTER adapter, PULONG flags);
// At stop: gives the interface back to the bus (its dereference routine) and forgets it.
void D3ColdInterfaceDeInit();

// ---- wake-on-WLAN -----------------------------------------------------------------------------------------
// Clears the wake tables and counters and creates the receive-ring resume timer.
void WoWLANInitialization(PMP_ADAPTER adapter);
// ---- transmit power ---------------------------------------------------------------------------------
// The power-limit send itself (skuTableSendPwrLimitCmd) is declared in Common/rlm_sku.h.
// The full power-limit send: the 6 GHz rate switches in the United States on the chips that have
// them, the SAR mode (time-averaged SAR when the platform asks for it, else "BiosSarMode"), then
// every power-limit table. The status of the table send.
NTSTATUS QzCmdSendPwrLimitCmd(PMP_ADAPTER adapter);
// The 6 GHz rate-adaptation switches ("ra1ss1t6g ...").
NTSTATUS skuTableControl6GRaMode(PMP_ADAPTER adapter);
