// The adapter's records of wake-on-WLAN: the wake patterns and protocol offloads the OS installed,
// the network-list offload set for sleep, and the wake reason the firmware and the receive path
// report.
#pragma once

#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

// The adapter's network-list offload, as the sleep path sets it up.
typedef struct _NLO_OFFLOAD_RECORD {
    UCHAR Configured;
    UCHAR Active;  // the inverse of the value last sent
    ULONG Flags;
} NLO_OFFLOAD_RECORD, *PNLO_OFFLOAD_RECORD;

// The wake-pattern slots: 20 handed out, 2 kept for the firmware's own wake kinds.
// The wake-reason types the wake block records and the wake report tells the OS.
inline constexpr ULONG kWakeReasonPacket = 1;
inline constexpr ULONG kWakeReasonMediaDisconnect = 2;
inline constexpr ULONG kWakeReasonNloDiscovery = 0x1000;
inline constexpr ULONG kWakeReasonApAssociationLost = 0x1001;
inline constexpr ULONG kWakeReasonGtkHandshakeError = 0x1002;

#define WOW_PATTERN_SLOTS 22
#define WOW_PATTERN_SLOTS_HANDED_OUT 20
#define WOW_PATTERN_MASK_MAX 16
#define WOW_PATTERN_MAX 128
#define WOW_PATTERN_KIND_BITMAP 1
#define WOW_PATTERN_KIND_MAGIC 2
#define WOW_PATTERN_KIND_DISCONNECT 3
typedef struct _WOW_PATTERN_ENTRY {
    UCHAR InUse;
    ULONG Kind;          // WOW_PATTERN_KIND_*
    ULONG OsPatternId;   // the OS's pattern id (1 for the two other kinds)
    UCHAR Mask[WOW_PATTERN_MASK_MAX];
    ULONG MaskSize;
    UCHAR Pattern[WOW_PATTERN_MAX];
    ULONG PatternSize;
    ULONG HwFilterOffset;  // the hardware filter's 4-byte group, 0xFF when none
    ULONG HwFilterValue;   // the masked bytes of that group
} WOW_PATTERN_ENTRY, *PWOW_PATTERN_ENTRY;

// The protocol-offload slots.
#define WOW_OFFLOAD_SLOTS 4
#define WOW_OFFLOAD_KIND_ARP 1
#define WOW_OFFLOAD_KIND_NS 2
#define WOW_OFFLOAD_KIND_REKEY 3
#define WOW_REKEY_KEY_MAX 16
typedef struct _WOW_OFFLOAD_ENTRY {
    UCHAR InUse;
    ULONG Kind;         // WOW_OFFLOAD_KIND_*
    ULONG OsOffloadId;
    struct {
        UCHAR RemoteAddress[4];
        UCHAR HostAddress[4];
        UCHAR MacAddress[6];
    } Arp;
    struct {
        UCHAR RemoteAddress[16];
        UCHAR SolicitedNodeAddress[16];
        UCHAR TargetAddress[2][16];
        UCHAR MacAddress[6];
    } Ns;
    struct {
        UCHAR Kck[WOW_REKEY_KEY_MAX];
        UCHAR Kek[WOW_REKEY_KEY_MAX];
        ULONG64 ReplayCounter;
    } Rekey;
} WOW_OFFLOAD_ENTRY, *PWOW_OFFLOAD_ENTRY;

// Wake-feature bits: what the next enable asks the firmware to wake on.
#define WOW_FEATURE_MAGIC 0x1u
#define WOW_FEATURE_BITMAP 0x2u
#define WOW_FEATURE_IPV4_FILTER 0x4u
#define WOW_FEATURE_IPV6_FILTER 0x8u
#define WOW_FEATURE_DISCONNECT 0x800u
// Offload-protocol bits.
#define WOW_OFFLOAD_BIT_REKEY 0x1u
#define WOW_OFFLOAD_BIT_ARP 0x2u
#define WOW_OFFLOAD_BIT_NS 0x4u

// What the NetAdapterCx wake report of the disarm tells: kept when the wake is reported to the Wi-Fi
// service, which empties the wake record itself.
typedef struct _WAKE_REPORT_RECORD {
    ULONG Class;      // 1 or 2: woken by a packet (its copy is the wake packet's second copy)
    ULONG Code;       // the wake reason
    ULONG PatternId;  // the OS pattern id of the packet's pattern
} WAKE_REPORT_RECORD, *PWAKE_REPORT_RECORD;

// The adapter's wake block.
typedef struct _WAKE_BLOCK {
    UCHAR WowArmed;
    UCHAR WowInitialized;   // the wake-on-WLAN set-up ran (the wake capability was on)
    UCHAR WowPatternCount;  // installed wake patterns
    UCHAR WowOffloadCount;  // installed protocol offloads
    ULONG WakeFeatureBits;       // WOW_FEATURE_*
    ULONG OffloadProtocolBits;   // WOW_OFFLOAD_BIT_*
    ULONG MaxPatternCount;       // reported to the OS
    ULONG MaxPatternSize;
    WOW_OFFLOAD_ENTRY WowOffloads[WOW_OFFLOAD_SLOTS];
    WAKE_REPORT_RECORD Report;
    PLATFORM_TIMER WowRxResumeTimer;  // the receive-ring resume timer (the wake-on-WLAN set-up creates it)
    WOW_PATTERN_ENTRY WowPatterns[WOW_PATTERN_SLOTS];
    NLO_OFFLOAD_RECORD NloOffload;  // the network-list offload set for sleep
    // The wake reason: what the firmware's wake event and the receive path's wake packet tell.
    ULONG WakeReason;  // NDIS wake-reason type (kWakeReason*), read by the wake indication
    ULONG WakeSubReason;  // 1 bitmap pattern, 2 magic packet, 3 and 4 the descriptor's further wake kinds
    ULONG WakePatternIndex;  // pattern slot, then the OS pattern id
    ULONG MagicPacketCount;
    // The second copy of the wake packet, kept for the NetAdapterCx wake report. The receive path
    // writes the copy, its length and Report while the OS's disarm may read them: ReportLock guards
    // the three.
    KSPIN_LOCK ReportLock;
    UCHAR WakePacketCopy[2048];
    ULONG WakePacketCopyLength;
    ULONG WakePacketWord;
    ULONG LinkLossCause;  // 1: beacon loss or a disconnect wake
    UCHAR WakePacketSeen;
    UCHAR WakeReasonKind;
    UCHAR WakeReasonCode;
    ULONG PendingWakeIndication;  // a wake reason still to be indicated at the next link loss
    // The patterns of the last sleep as the disarm removed them: which slots were in use, their OS
    // pattern ids and the magic-packet count. The disarm runs before the receive ring that holds the
    // wake packet is served; the wake indication reads these until the wake has been reported or wake
    // is armed again. Guarded by ReportLock.
    UCHAR DisarmedSlotInUse[WOW_PATTERN_SLOTS];
    ULONG DisarmedOsPatternId[WOW_PATTERN_SLOTS];
    ULONG DisarmedMagicPacketCount;
} WAKE_BLOCK, *PWAKE_BLOCK;
