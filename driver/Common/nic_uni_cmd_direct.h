// Unified commands without a legacy form, sent directly by their callers: the firmware log's read
// position and the LED GPIO commands. Each builds one unified payload (freed after the send,
// whatever its result) and sends it for the adapter's first port as a set that awaits no answer
// (flags 16, option 6): the caller waits only for the command to leave.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

#define UNI_CMD_ID_WSYS_CONFIG 0x0B
#define UNI_CMD_ID_LED 0x2A
#define UNI_CMD_ID_POWER_CTRL 0x0F
#define UNI_CMD_ID_SUSPEND 0x05
#define UNI_CMD_ID_OFFLOAD 0x06

typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// The host's read position of firmware log ring 1..4: command 0x0B, tag 5. Another ring number is
// refused with 0xC0000001 and nothing is sent.
NTSTATUS nicUniCmdFwLogUpdateRead(PMP_ADAPTER adapter, ULONG ring, ULONG readPointer);

// The LED of the chip descriptor's LED GPIO: enable (tag 0, the caller's value) and state (tag 1:
// 1 for a non-zero state, 3 for zero). 0xC0000001 without sending when the chip has no LED GPIO.
NTSTATUS nicUniCmdLedGpioEnable(PMP_ADAPTER adapter, UCHAR value);
NTSTATUS nicUniCmdLedGpioLedCtrl(PMP_ADAPTER adapter, UCHAR state);
// The two-LED scheme: the same commands for each of the descriptor's two GPIOs (both must be
// non-zero). The state follows the pattern of (connected, radio state, link kind).
NTSTATUS nicUniCmdRODuduGpioEnable(PMP_ADAPTER adapter, UCHAR value);
NTSTATUS nicUniCmdRODuduGpioLedCtrl(PMP_ADAPTER adapter, UCHAR connected, UCHAR radioState, UCHAR linkKind);
// The band-gap clock request of the third generation: 0 switches the radio off, 1 on.
NTSTATUS nicUniCmdBandGapClockReq(PMP_ADAPTER adapter, UCHAR on);

// ---- wake-on-WLAN and protocol offloads of the third generation ------------------------------------------
// Protocol offloads, unified command 0x06, each for the caller's index: ARP (tag 0, 20 bytes), NS
// (tag 1, 28 bytes) and the group-key rekey (tag 2, 76 bytes; option 2 enables, another option
// carries only the option byte).
NTSTATUS nicUniCmdOffloadArp(PMP_ADAPTER adapter, UCHAR index, UCHAR enable, const UCHAR* ipv4Address);
NTSTATUS nicUniCmdOffloadNs(PMP_ADAPTER adapter, UCHAR index, UCHAR enable, const UCHAR* ipv6Address);
NTSTATUS nicUniCmdOffloadGtkRekey(PMP_ADAPTER adapter, UCHAR index, UCHAR option, ULONG protocol, ULONG pairwiseCipher,
                                  ULONG groupCipher, const UCHAR* firstKey, const UCHAR* secondKey,
                                  const UCHAR* replayCounter);
NTSTATUS nicUniCmdSendOffload(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length);
// Wake-on-WLAN settings, unified command 0x05: the enable (tag 1, 18 bytes), a bitmap pattern (tag 4,
// 162 bytes; at most 16 mask and 128 pattern bytes, more is refused with 0xC000000D) and the IP class
// filter (tag 5, 252 bytes; address kind 0 IPv4, 1 IPv6).
NTSTATUS nicUniCmdSuspendWowCtrl(PMP_PORT port, PMP_ADAPTER adapter, UCHAR enable, UCHAR wakeFlags, USHORT value);
NTSTATUS nicUniCmdSuspendWowPattern(PMP_PORT port, PMP_ADAPTER adapter, UCHAR patternIndex, UCHAR value,
                                    UCHAR secondValue, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                                    ULONG patternLength);
NTSTATUS nicUniCmdSuspendWowClsFilter(PMP_PORT port, PMP_ADAPTER adapter, UCHAR enable, ULONG addressKind,
                                      const UCHAR* firstAddress, const UCHAR* secondAddress, USHORT firstValue,
                                      USHORT secondValue);
NTSTATUS nicUniCmdSendSuspend(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length);
