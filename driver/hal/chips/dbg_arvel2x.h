// Dumps shared by the second-generation chips (3501, 3502, 3503): the transmit descriptor at the head
// of a queue, asked of the firmware, and the chip 3503 ring table.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

// The frame-id query record: the request word, then the 64 bytes of descriptor memory.
#define ARVEL2X_TXD_QUERY_LENGTH 68u
#define ARVEL2X_TXD_QUERY_REQUEST 0xA0000000u
#define ARVEL2X_TXD_FRAME_ID_LIMIT 0xFFFu

// Asks the firmware for the transmit descriptor of a frame (ids 0 to 0xFFE): command 0xED, class 0xED,
// flags 8 (nobody waits), the 68-byte query record. The firmware's answer, the record with the
// descriptor memory filled in, reaches arvel2x_event_dump_txd_mem through the command's callback on the
// control thread (none when no answer came); the record sent is released once the send returns.
VOID arvel2x_show_txd_Info(PMP_ADAPTER adapter, ULONG frameId);
// Prints an answered query record (68 bytes): its 16 descriptor-memory words, then the fields of the
// first 32 bytes. A null record gives one line.
VOID arvel2x_event_dump_txd_mem(const UCHAR* record);
// Prints the fields of a second-generation transmit descriptor (32 bytes).
VOID arvel2x_dump_txd_fields(const UCHAR* txd);

// The chip 3503 ring table; a nonzero flag prints one line and reads nothing.
VOID qz3503_show_wfdma_ring_info(PMP_ADAPTER adapter, ULONG flag);

// The second generation's temperature in degrees Celsius from the sensor code and the calibration
// byte (its low 7 bits are the base): (code - base) x 208 / 100 + 28, signed.
LONG arvel2xThermalDegrees(ULONG sensorCode, ULONG calibrationByte);
