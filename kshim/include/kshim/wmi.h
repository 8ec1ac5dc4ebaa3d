// The kernel's WMI consumer calls: opening a data block by its GUID, querying all its instances,
// executing a method of an instance, and a notification callback on an event block. A driver looks
// up IoWMIOpenBlock by name first (MmGetSystemRoutineAddress): a kernel without it has no WMI.
// PASSIVE_LEVEL only. Block objects are released with ObDereferenceObject.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"

#define WMIGUID_QUERY 0x0001
#define WMIGUID_NOTIFICATION 0x0004
#define WMIGUID_EXECUTE 0x0010

// The head of every WMI data record.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;
static_assert(sizeof(WNODE_HEADER) == 48, "the WMI record head");

#define WNODE_FLAG_ALL_DATA 0x00000001
#define WNODE_FLAG_EVENT_ITEM 0x00000008

// All instances of a block: the instance names are counted strings (a USHORT byte count and UTF-16
// characters) at the offsets listed at OffsetInstanceNameOffsets (each offset from the record's start).
typedef struct _WNODE_ALL_DATA {
    WNODE_HEADER WnodeHeader;
    ULONG DataBlockOffset;
    ULONG InstanceCount;
    ULONG OffsetInstanceNameOffsets;
    ULONG FixedInstanceSize;
} WNODE_ALL_DATA, *PWNODE_ALL_DATA;

// An event: the head (its Guid names the block), then the event's data.
typedef struct _WNODE_EVENT_ITEM {
    WNODE_HEADER WnodeHeader;
} WNODE_EVENT_ITEM, *PWNODE_EVENT_ITEM;

typedef VOID (*WMI_NOTIFICATION_CALLBACK)(PVOID Wnode, PVOID Context);

// The address of a kernel routine by name ("IoWMIOpenBlock"), or null when the kernel lacks it.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

// Opens the block of `Guid` for the access asked; STATUS_WMI_GUID_NOT_FOUND when nobody provides it.
NTSTATUS IoWMIOpenBlock(const GUID* Guid, ULONG DesiredAccess, PVOID* DataBlockObject);
// Fills `Buffer` with a WNODE_ALL_DATA of every instance. Without a buffer, or with one smaller than
// *InOutBufferSize needs, STATUS_BUFFER_TOO_SMALL and *InOutBufferSize the size needed.
NTSTATUS IoWMIQueryAllData(PVOID DataBlockObject, PULONG InOutBufferSize, PVOID OutBuffer);
// Executes method `MethodId` of the named instance: `InBufferSize` bytes in, at most *OutBufferSize out
// (the same buffer); *OutBufferSize becomes the bytes written.
NTSTATUS IoWMIExecuteMethod(PVOID DataBlockObject, PUNICODE_STRING InstanceName, ULONG MethodId, ULONG InBufferSize,
                            PULONG OutBufferSize, PUCHAR InOutBuffer);
// Sets (or, with a null callback, clears) the routine called for each event of the block.
NTSTATUS IoWMISetNotificationCallback(PVOID Object, WMI_NOTIFICATION_CALLBACK Callback, PVOID Context);
