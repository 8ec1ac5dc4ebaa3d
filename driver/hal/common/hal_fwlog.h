// The firmware log over the memory BAR: the firmware writes its log text into a ring in chip memory,
// the driver copies what is new to the software trace and tells the firmware how far it has read.
// The ring is shared with the firmware under a hardware semaphore of the connection subsystem.
// The entry points the shell calls (fwLogMmioInitMcu, fwLogMmioStart, fwLogMmioStop, fwLogMmioHandler,
// fwLogCtrlDeInitSubCtrl) are declared in hal/common/hal_services.h.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

// Chip-side formats, written by the firmware: the common header at the log base (u32 offset of ring
// 0's header from the base, u32 size of ring 0's data area), and each ring's header (u32 read
// position word, u32 write position, u32 second position word; positions are chip addresses inside
// the data area, which follows the header).
#define FW_LOG_COMMON_HEADER_SIZE 96
#define FW_LOG_RING_HEADER_SIZE 32
#define FW_LOG_RING_COUNT 2
// The largest data area the driver takes a copy buffer for.
#define FW_LOG_RING_SIZE_MAX 0x100000u

// The log-base query: command 0x21, class 0x03, extended id 0, query, option 0x0D, 20 bytes with
// byte 16 = 1. The answer (ROM event 8) leaves the base in the adapter.
#define FW_LOG_BASE_QUERY_CMD 0x21
#define FW_LOG_BASE_QUERY_CLASS 0x03
#define FW_LOG_BASE_QUERY_OPTION 0x0D
#define FW_LOG_BASE_QUERY_SIZE 20

// Connection-subsystem semaphores: n is taken by reading 0x7C070000 + 4n (1 or 3: taken) and given
// back by writing 1 to 0x7C070200 + 4n. The log ring is guarded by semaphore 19.
#define CONSYS_SEMA_COUNT 32
#define CONSYS_SEMA_TAKE_BASE 0x7C070000u
#define CONSYS_SEMA_RELEASE_BASE 0x7C070200u
#define CONSYS_SEMA_FW_LOG 19
#define FW_LOG_SEMA_TRIES 100

typedef struct _FW_LOG_SUB_CTRL {
    ULONG RingIndex;
    ULONG HeaderAddress;   // chip address of the ring header
    ULONG DataAddress;     // header + 32
    ULONG DataSize;
    ULONG HeaderReadWord;  // copy of the header's read position word
    ULONG ReadOffset;      // the driver's read offset, 0 to size - 1
    ULONG WritePosition;   // as read, then as an offset from the data area
    ULONG SecondPosition;  // likewise
    PUCHAR Buffer;         // DataSize bytes
} FW_LOG_SUB_CTRL, *PFW_LOG_SUB_CTRL;

// One per driver: it serves the one adapter it remembers.
typedef struct _FW_LOG_CTRL {
    ULONG ReadPointerMode;  // 1: the read offset goes to the chip's CcifSetFwLogReadPointer
    UCHAR Active;
    UCHAR Started;
    UCHAR PollRequested;    // a poll came while active but not started
    ULONG BaseAddress;
    FW_LOG_SUB_CTRL Rings[FW_LOG_RING_COUNT];  // ring 0 "WF_WM" (set up), ring 1 "WF_MCU"
    PMP_ADAPTER Adapter;
    ULONG HandlerCalls;
    ULONG PollsSkipped;
    ULONG PollsDone;
    ULONG BytesRead[FW_LOG_RING_COUNT];
} FW_LOG_CTRL, *PFW_LOG_CTRL;

extern FW_LOG_CTRL g_FwLogCtrl;

// Hardware preparation: a control block that serves no adapter is cleared (one that is active belongs
// to a running adapter and is left to it).
VOID fwLogCtrlPrepare();

NTSTATUS fwLogCtrlInitQueryBaseAddr(PMP_ADAPTER adapter);
// Takes the log base from the adapter and reads the common header: ring 0's header address (also kept
// in the adapter) and size.
NTSTATUS fwLogCtrlRefreshCommonHeader(PMP_ADAPTER adapter, PFW_LOG_CTRL control);
// Reads a ring's header: its data address and the three position words.
NTSTATUS fwLogCtrlRefreshSubHeader(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring);
// Sets a ring up: its header, the read offset from the header, and its copy buffer.
NTSTATUS fwLogCtrlInitSubCtrl(PMP_ADAPTER adapter, PFW_LOG_CTRL control, ULONG ringIndex);
// One poll of one ring under the log semaphore: the new bytes to the trace, the new read offset to
// the firmware.
VOID fwLogCtrlSubHandler(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring);
VOID fwLogCtrlUpdateRp(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring, ULONG readOffset);

// 0 taken, 1 not taken (an index of 32 or more is never taken).
ULONG consys_sema_acquire(PMP_ADAPTER adapter, ULONG index);
// Up to `tries` tries, 1 ms apart: 0 taken, 1 not taken.
ULONG consys_sema_acquire_timeout(PMP_ADAPTER adapter, ULONG index, ULONG tries);
VOID consys_sema_release(PMP_ADAPTER adapter, ULONG index);
