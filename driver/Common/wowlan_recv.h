// The wake-on-WLAN wake-packet checks of the older chip and the second generation that the receive
// dispatch runs.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _RX_DMAQ_DESC RX_DMAQ_DESC, *PRX_DMAQ_DESC;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _PLATFORM_TIMER PLATFORM_TIMER, *PPLATFORM_TIMER;

// TRUE when the frame is recorded as the wake packet.
BOOLEAN WoWLANWakePacketCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record);
BOOLEAN Qz3501WoWLANWakePacketCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record);
// The wake packet's capture on the converted data frame: TRUE when the frame (1 to 2048 bytes) is
// kept as the wake packet of a wake reason 1 and reported.
BOOLEAN WoWLANWakePacketProcess(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length);
// TRUE when the frame is a valid wake packet (the second generation's unicast delivery then hands it
// to the OS without the reordering); writes nothing.
BOOLEAN WoWLANWakePacketValid(PMP_ADAPTER adapter, PRX_DMAQ_DESC record);
// What the wake indication needs of the patterns of the sleep that woke the host, which the disarm
// empties before the receive ring holding the wake packet is served: the removal of the patterns keeps
// it (called before the slots are emptied) and arming wake again forgets it, as does the wake's report.
VOID WoWLANKeepDisarmedPatterns(PMP_ADAPTER adapter);
VOID WoWLANForgetDisarmedPatterns(PMP_ADAPTER adapter);
// The receive-ring resume timer "WowRxRingResumeFunc" (a platform timer callback): the resume is
// over, so the receive ring is served again (by its thread, or here when "TxRxThreadMode" is 0).
VOID WowRxRingResumeFunc(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3);
