// Base types, status codes, counted strings and checked doubly linked lists of the kernel platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- scalar types --------------------------------------------------------------------------------
typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
// BOOLEAN is a full byte, not bool, so converting a wider integer keeps only its low 8 bits: 0x100
// becomes 0, which is FALSE. Compare with != 0 before storing a masked flag.
typedef uint8_t UCHAR, BYTE, BOOLEAN, *PUCHAR, *PBOOLEAN;
typedef char CHAR, *PCHAR;
typedef const char* PCSTR;
typedef char* PSTR;
typedef uint16_t USHORT, WORD, *PUSHORT;
typedef int16_t SHORT;
// Fixed at 32 bits, where the host's unsigned long may be 64. Structure layouts and wrap-around
// arithmetic depend on this width.
typedef uint32_t ULONG, DWORD, UINT32, *PULONG;
typedef int32_t LONG, INT32, *PLONG;
typedef uint64_t ULONG64, ULONGLONG, UINT64, *PULONG64;
typedef int64_t LONG64, LONGLONG, INT64;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uintptr_t ULONG_PTR, SIZE_T, *PULONG_PTR, *PSIZE_T;
typedef intptr_t LONG_PTR;
// WCHAR is always a 16-bit unit, so literals need the u"" prefix; L"" gives wchar_t, which is a
// different type.
typedef char16_t WCHAR, *PWCHAR, *PWSTR;
typedef const char16_t* PCWSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG ACCESS_MASK;
typedef LONG KPRIORITY;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define UNREFERENCED_PARAMETER(p) ((void)(p))

// ---- status values -------------------------------------------------------------------------------
typedef int32_t NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef NTSTATUS NDIS_STATUS;

// Tests the sign bit. 0x00000103 (pending) counts as success, while 0xC0000001 turns negative and
// fails. Warning codes such as 0x80000005 are negative too, so they also count as not successful.
#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)

#include "kshim/ntstatus.h"


// ---- 64-bit values -------------------------------------------------------------------------------
typedef union _LARGE_INTEGER {
    // The halves overlay QuadPart with the low half first, which matches a little-endian host:
    // QuadPart 0x100000002 reads as HighPart 1 and LowPart 2.
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    // The same halves without the u. prefix, so both value.LowPart and value.u.LowPart compile.
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
typedef const GUID* LPCGUID;

// Comparing raw bytes works because the GUID layout has no padding: 4 + 2 + 2 + 8 = 16 bytes.
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// ---- counted strings -----------------------------------------------------------------------------
// Lengths are in bytes; the buffer need not be terminated.
typedef struct _UNICODE_STRING {
    // Bytes, so divide by sizeof(WCHAR) for characters. The 16-bit field caps a string at 65534
    // bytes, or 32767 characters.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;
typedef const ANSI_STRING* PCANSI_STRING;

// A counted string over a literal: DECLARE_CONST_UNICODE_STRING(name, u"text").
#define DECLARE_CONST_UNICODE_STRING(name, text)                                                   \
    const UNICODE_STRING name = {sizeof(text) - sizeof(WCHAR), sizeof(text), const_cast<PWSTR>(text)}
// For u"abc", sizeof is 8, giving Length 6 and MaximumLength 8 with the terminator. Pass a literal
// or array, since a pointer would yield the pointer's size. The const_cast does not make the
// literal writable.
#define RTL_CONSTANT_STRING(text)                                                                  \
    UNICODE_STRING { sizeof(text) - sizeof(WCHAR), sizeof(text), const_cast<PWSTR>(text) }

// ---- records -------------------------------------------------------------------------------------
#define CONTAINING_RECORD(address, type, field)                                                    \
    (reinterpret_cast<type*>(reinterpret_cast<PUCHAR>(address) - offsetof(type, field)))
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
// Needs a real array: for a pointer, or an array parameter, it divides the pointer's size and
// gives a wrong count.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)

// ---- checked doubly linked lists -----------------------------------------------------------------
// Every change checks that the neighbours point back at the element; a corrupted list stops the
// system with a fast fail (KshimFastFail), as the platform's checked list operations do.
typedef struct _LIST_ENTRY {
    // Lists are circular and the head is itself a LIST_ENTRY without a record around it, so a walk
    // ends when it arrives back at the head.
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

#define FAST_FAIL_CORRUPT_LIST_ENTRY 3

// Stops the system. A test may install a hook that unwinds instead (see kshim/host).
[[noreturn]] void KshimFastFail(ULONG code);

// An empty head points at itself. This must run before any other list operation, because the
// checks below follow both links.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }

inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }

inline void KshimCheckListEntry(PLIST_ENTRY entry)
{
    if (entry->Flink->Blink != entry || entry->Blink->Flink != entry) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
}

// Unlinks the entry wherever it stands and returns TRUE when the list is now empty. The entry
// keeps its old links, so removing it again normally fails the neighbour check.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    // The check comes before either write, so a damaged list is never modified further.
    if (next->Blink != entry || prev->Flink != entry) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
    prev->Flink = next;
    next->Blink = prev;
    // Both neighbours are the same only if just the head is left. Removing A from head, A gives
    // TRUE; from head, A, B the neighbours are the head and B, giving FALSE.
    return static_cast<BOOLEAN>(next == prev);
}

// Test IsListEmpty first: on an empty list the checks pass and the head itself is returned, never
// null, and CONTAINING_RECORD on it would yield a bogus record.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Flink;
    PLIST_ENTRY next = entry->Flink;
    if (entry->Blink != head || next->Blink != entry) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
    head->Flink = next;
    next->Blink = head;
    return entry;
}

// The mirror of RemoveHeadList, and it too returns the head itself when the list is empty.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Blink;
    PLIST_ENTRY prev = entry->Blink;
    if (entry->Flink != head || prev->Flink != entry) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
    head->Blink = prev;
    prev->Flink = head;
    return entry;
}

// Appends, so pairing it with RemoveHeadList gives first-in, first-out order. The entry's own
// links are overwritten unchecked; it must not be on a list already.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // On an empty list this is the head itself, and the same four writes then link the single
    // entry both ways.
    PLIST_ENTRY prev = head->Blink;
    if (prev->Flink != head) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
    entry->Flink = head;
    entry->Blink = prev;
    prev->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY next = head->Flink;
    if (next->Blink != head) {
        KshimFastFail(FAST_FAIL_CORRUPT_LIST_ENTRY);
    }
    entry->Flink = next;
    entry->Blink = head;
    next->Blink = entry;
    head->Flink = entry;
}

// Returns null when the list is empty. Unlike the doubly linked operations it checks nothing, and
// it takes no lock, so callers must serialise access.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head)
{
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first != nullptr) {
        head->Next = first->Next;
    }
    return first;
}

inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry)
{
    entry->Next = head->Next;
    head->Next = entry;
}

// ---- memory helpers ------------------------------------------------------------------------------
#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
// The length comes before the value here, the reverse of memset's order.
#define RtlFillMemory(d, n, v) std::memset((d), (v), (n))
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
// True when the bytes are equal, the opposite sense of memcmp's zero result.
#define RtlEqualMemory(a, b, n) (std::memcmp((a), (b), (n)) == 0)
#define NdisZeroMemory RtlZeroMemory
#define NdisMoveMemory RtlMoveMemory
#define NdisEqualMemory(a, b, n) (RtlEqualMemory(a, b, n) ? 1 : 0)
// Returns how many leading bytes match, not an ordering: "abcd" against "abxd" gives 2. Equality
// over the whole range is a result of n, and n of 0 returns 0 without reading either buffer.
inline SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n)
{
    const UCHAR* pa = static_cast<const UCHAR*>(a);
    const UCHAR* pb = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < n && pa[i] == pb[i]) {
        ++i;
    }
    return i;
}
