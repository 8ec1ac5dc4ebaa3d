// Wake-on-WLAN: the adapter's pattern and offload tables and their firmware commands. The third
// generation takes each item as a unified suspend or offload command; the other chips take one
// 176-byte WOW_CMD_PARAM block per item (extended command 0x18). Every routine returns 0 on success or
// the status of the command that failed.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// The block of the chips without the unified wake commands: a u32 tag at 0, then the item.
#define WOW_CMD_PARAM_SIZE 176
#define WOW_CMD_TAG_MAGIC 0
#define WOW_CMD_TAG_BITMAP 1
#define WOW_CMD_TAG_OFFLOAD 2
#define WOW_CMD_TAG_REKEY 3
#define WOW_CMD_TAG_ENABLE 5
#define WOW_CMD_TAG_IP_FILTER 6
typedef struct _WOW_CMD_PARAM {
    UCHAR Bytes[WOW_CMD_PARAM_SIZE];
} WOW_CMD_PARAM, *PWOW_CMD_PARAM;
static_assert(sizeof(WOW_CMD_PARAM) == 176, "the wake-on-WLAN block is 176 bytes");

#define WOW_HW_FILTER_NONE 0xFFu

// The lowest free pattern slot 0-19 (22 when none), the lowest free offload slot 0-3 (4 when none).
UCHAR SearchFreePatternID(PMP_ADAPTER adapter);
UCHAR SearchFreeProtocolID(PMP_ADAPTER adapter);
// The hardware filter's 4-byte group of a pattern (an Ethernet frame; mask bit n covers byte n):
// writes the group index and its masked value into the slot; the output is WOW_HW_FILTER_NONE when
// another slot in use holds the same group. A pattern it cannot place gets 0xC0000001.
NTSTATUS WoWLANHwFilterOffset(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                              ULONG patternLength, PULONG offset);

// ---- dispatchers ------------------------------------------------------------------------------------------
NTSTATUS WowMagicPktConfig(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowBitmapConfig(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                         ULONG patternLength);
NTSTATUS WowRemoveBitmap(PMP_ADAPTER adapter, UCHAR slot);
NTSTATUS WowDisconnectConfig(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowIpConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress, const UCHAR* secondAddress,
                     USHORT firstPort, USHORT secondPort);
NTSTATUS WowARPOffloadConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* remoteAddress,
                             const UCHAR* hostAddress);
NTSTATUS WowNSOffloadConfig(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* remoteAddress,
                            const UCHAR* solicitedNodeAddress, const UCHAR* macAddress, const UCHAR* targetAddress);
NTSTATUS WowSecuritySetting(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* kck, const UCHAR* kek, ULONG64 replayCounter,
                            ULONG kckLength, ULONG kekLength);
NTSTATUS WowEnable(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowGpioConfig(PMP_ADAPTER adapter, UCHAR suspend);

// ---- the generations' routines ------------------------------------------------------------------------------
NTSTATUS WowMagicPktConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowMagicPktConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowBitmapConfigArvel3x(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength,
                                const UCHAR* pattern, ULONG patternLength);
NTSTATUS WowBitmapConfigArvel2x(PMP_ADAPTER adapter, UCHAR slot, const UCHAR* mask, ULONG maskLength,
                                const UCHAR* pattern, ULONG patternLength);
NTSTATUS WowRemoveBitmapArvel3x(PMP_ADAPTER adapter, UCHAR slot);
NTSTATUS WowRemoveBitmapArvel2x(PMP_ADAPTER adapter, UCHAR slot);
NTSTATUS WowDisconnectConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowIpConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress,
                            const UCHAR* secondAddress, USHORT firstPort, USHORT secondPort);
NTSTATUS WowIpConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, UCHAR ipv6, const UCHAR* firstAddress,
                            const UCHAR* secondAddress, USHORT firstPort, USHORT secondPort);
NTSTATUS WowARPOffloadConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* hostAddress);
NTSTATUS WowARPOffloadConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, const UCHAR* hostAddress);
NTSTATUS WowNSOffloadConfigArvel3x(PMP_ADAPTER adapter, UCHAR enable, UCHAR bssIndex, const UCHAR* targetAddress);
NTSTATUS WowNSOffloadConfigArvel2x(PMP_ADAPTER adapter, UCHAR enable, const UCHAR* targetAddress);
NTSTATUS WowSecuritySettingArvel3x(PMP_ADAPTER adapter, UCHAR enable, PMP_PORT port, const UCHAR* kck, const UCHAR* kek,
                                   ULONG64 replayCounter, ULONG kckLength, ULONG kekLength);
NTSTATUS WowSecuritySettingArvel2x(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* kck, const UCHAR* kek,
                                   ULONG64 replayCounter, ULONG kckLength, ULONG kekLength);
NTSTATUS WowEnableArvel3x(PMP_ADAPTER adapter, UCHAR enable);
NTSTATUS WowEnableArvel2x(PMP_ADAPTER adapter, UCHAR enable);
