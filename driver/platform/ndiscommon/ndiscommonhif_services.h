// Services of other layers that the control-thread executor calls and that those layers do not
// provide yet. Each keeps the name and the arguments its own layer will give it; until then it
// traces and answers STATUS_NOT_SUPPORTED. Each moves to its layer's module when that layer is built.
#pragma once

#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/wdi/wdievent.h"

#include "Common/fwdump.h"  // the core-dump and ICS log files
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// ---- station key and power settings (Common/mlme/mlmeinfo) ---------------------------------------------
// Sends the port's default key id to the firmware.
NTSTATUS MlmeInfoStaOidSetWEPDefaultKeyID(PMP_PORT port);

// ---- scan (Common/mlme) --------------------------------------------------------------------------------------
// Merges the scan table into the roaming-candidate table (Common/mlme/mlmesync_reposit).
BOOLEAN MlmeUpdateRepositTabFromScanTab(PMP_ADAPTER adapter, UCHAR force, UCHAR decideCountry);

// ---- OS indications (platform/ndis6/n6indicate) ------------------------------------------------------------
// Indicates the wake reason and the stored wake packet to the OS (built in Common/wowlan_recv).
NTSTATUS WOWLANPacketIndicateFunc(PMP_ADAPTER adapter, PMP_PORT port);

// ---- what the error and firmware recovery call of other layers ------------------------------------------------
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;
// Pauses (pause 1) or restarts (pause 0) the OS transmit path for a reason (platform/wdi).
NTSTATUS WdiTxSendPauseIndication(PMP_ADAPTER adapter, UCHAR pause, UCHAR reason);
// Installs the connection's keys again for the peer entry (Common/mlme).
NTSTATUS MlmeRestoreKey(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry);
