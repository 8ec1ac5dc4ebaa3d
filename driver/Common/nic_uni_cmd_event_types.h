// The unified event handlers' records in the adapter: the counts of unified events and TLVs that
// lie about their length or that no handler uses, and the firmware's dual-band, Bluetooth and efuse
// reports. (The driver's own dual-band state, which the dual-band report defers to, is the adapter's
// `Mlme.Cntl.DbdcActive`.)
#pragma once

#include "kshim/nt_types.h"

// A rebuilt legacy event larger than the handlers' own stack room comes from the pool; when the pool
// refuses it, the event is rebuilt in this reserve of the adapter (the largest event a legacy handler
// takes whole: a firmware log line of 1200 characters).
#define UNI_EVENT_RESERVE_SIZE 1280

typedef struct _UNI_EVENT_BLOCK {
    volatile LONG UniEventMalformedCount;
    volatile LONG UniEventUnknownTagCount;
    volatile LONG UniEventLostCount;     // rebuilt events with neither pool memory nor the reserve
    volatile LONG UniEventReserveBusy;   // 1 while an event is rebuilt in the reserve
    UCHAR UniEventReserve[UNI_EVENT_RESERVE_SIZE];
    UCHAR FwDbdcState;  // the firmware's dual-band state, as its dual-band report last gave it
    ULONG BtState[6];  // the six words of the firmware's Bluetooth state report
    UCHAR BtReady;  // the Bluetooth side reported ready (sixth word 1)
    UCHAR EfuseStatus[2];
    UCHAR EfuseData[16];
} UNI_EVENT_BLOCK, *PUNI_EVENT_BLOCK;
