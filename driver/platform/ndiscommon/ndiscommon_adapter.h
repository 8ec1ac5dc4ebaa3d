// Shell services of the adapter: the flag word, the BSS slot accessors, the software control init, the
// spin-lock set and the port reset. Part of ndiscommon.h.
#pragma once

#include "kshim/ndis.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _BSS_INDEX_SLOT BSS_INDEX_SLOT, *PBSS_INDEX_SLOT;

// ---- adapter flag word -------------------------------------------------------------------------------------
// A caller at or below DISPATCH_LEVEL is serialised by the flag spin lock; every change is atomic so
// that a caller above DISPATCH_LEVEL cannot lose another's update.
void AdapterSetFlag(PMP_ADAPTER adapter, ULONG bits, PCSTR caller);
void AdapterClearFlag(PMP_ADAPTER adapter, ULONG bits, PCSTR caller);
void AdapterSetFlagUnlocked(PMP_ADAPTER adapter, ULONG bits);

// ---- BSS slots ------------------------------------------------------------------------------------------------
UCHAR PortGetBssIndex(PMP_ADAPTER adapter, PMP_PORT port);
PBSS_INDEX_SLOT GetActiveBssIndexSlot(PMP_ADAPTER adapter, UCHAR bssIndex);
PBSS_INDEX_SLOT GetBssIndexSlotByPort(PMP_ADAPTER adapter, PMP_PORT port);
PMP_PORT GetPortByBssIndex(PMP_ADAPTER adapter, UCHAR bssIndex);
// The port at `index` of the adapter's port list; none past the list.
PMP_PORT GetPortByIndex(PMP_ADAPTER adapter, ULONG index);

// Transmit quota, adapter transmit count and receive count by the port's bandwidth.
void DecideMaxTxRxProcessNumber(PMP_PORT port);

// ---- software control init, spin-lock set, port reset ----------------------------------------------------
NTSTATUS NdisCommonInitializeSWCtrl(PMP_ADAPTER adapter, PVOID unused);
NTSTATUS NdisCommonPortInitandCfg(PMP_ADAPTER adapter);
void NdisCommonSpinLockInit(PMP_ADAPTER adapter);
void NdisCommonDeallocateAllSpinLock(PMP_ADAPTER adapter);
void NdisCommonInfoResetHandler(PMP_PORT port);
void NdisCommonResetAdapterCfg(PMP_ADAPTER adapter, PVOID unused, UCHAR keep);
NTSTATUS NdisCommonReturnZero();
