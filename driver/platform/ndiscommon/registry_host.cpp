// Registry values under absolute key paths, and the driver's own service key.
#include "platform/ndiscommon/registry_host.h"

#include <cstring>

#include "kshim/registry.h"
#include "kshim/rtl.h"
#include "kshim/wdf.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

// The pool tag of the value buffers.
#define TAG_Tag1 KSHIM_TAG('T', 'a', 'g', '1')

namespace {

// Bytes in front of the value's data. The sizes ZwQueryValueKey reports include them, so the data
// length is the reported size minus this. The offset of Data is used because sizeof would also
// count Data's first byte and the padding after it.
constexpr ULONG kPartialHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);

// No root directory is given, so keyPath must be absolute. After success the caller owns the
// handle and has to close it with ZwClose.
NTSTATUS OpenKey(PCWSTR keyPath, PHANDLE key)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whichever process the call
    // happens to run in.
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(key, KEY_ALL_ACCESS, &attributes);
}

// Asks for the value's size with a query without a buffer, then queries it into a buffer of the
// allocator of that size, at most kPartialHeader + maxData bytes: a longer value is refused before
// anything is allocated. On success *info (freed by the caller with `*size`) holds the whole value.
NTSTATUS QueryBounded(HANDLE key, PUNICODE_STRING name, ULONG maxData, PKEY_VALUE_PARTIAL_INFORMATION* info,
                      PULONG size)
{
    *info = nullptr;
    *size = 0;
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, name, KeyValuePartialInformation, nullptr, 0, &needed);
    // With no buffer, these two statuses are how the query delivers the size. Any other status,
    // such as that of a missing value, goes back unchanged.
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    // The first test keeps the unsigned subtraction from wrapping. With a 12-byte header and
    // maxData 4, a needed size of 16 passes (4 bytes of data) and 20 is refused (8 bytes).
    if (needed < kPartialHeader || needed - kPartialHeader > maxData) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "value of %u bytes does not fit its %u-byte buffer: taken as missing",
                 static_cast<unsigned>(needed < kPartialHeader ? 0 : needed - kPartialHeader),
                 static_cast<unsigned>(maxData));
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PVOID buffer = nullptr;
    status = PlatformAllocateMemory(nullptr, &buffer, needed, TAG_Tag1);
    if (!NT_SUCCESS(status)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG returned = 0;
    status = ZwQueryValueKey(key, name, KeyValuePartialInformation, buffer, needed, &returned);
    auto* answer = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    // The readers copy DataLength bytes without a bound of their own, so this must hold before the
    // buffer is handed out.
    if (NT_SUCCESS(status) && answer->DataLength > needed - kPartialHeader) {
        // The value grew between the two queries.
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (!NT_SUCCESS(status)) {
        PlatformFreeMemory(buffer, needed);
        return status;
    }
    *info = answer;
    *size = needed;
    return STATUS_SUCCESS;
}

// Opens the key and reads the value through QueryBounded; the key is closed again.
NTSTATUS ReadValue(PCWSTR keyPath, PCWSTR valueName, ULONG maxData, PKEY_VALUE_PARTIAL_INFORMATION* info,
                   PULONG size)
{
    *info = nullptr;
    *size = 0;
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(keyPath, &key);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "key not opened: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    status = QueryBounded(key, &name, maxData, info, size);
    // The answer lives in its own allocation, so the key can be closed before the caller looks at
    // the data.
    ZwClose(key);
    return status;
}

}  // namespace

// Unlike the readers built on ReadValue, this one does not check the type and cuts long data
// instead of refusing it. STATUS_SUCCESS with *copied at 0 can mean an empty value, one too large
// or a failed second read.
NTSTATUS RegistryReadValueData(PCWSTR keyPath, PCWSTR valueName, PUCHAR out, ULONG capacity, PULONG copied)
{
    *copied = 0;
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(keyPath, &key);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "key not opened: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    // Room for the 12-byte header and 4 bytes of data: a 32-bit value answers success, a longer
    // one an overflow. Only the reported size is used; the data is queried again below.
    UCHAR probe[16] = {};
    ULONG needed = 0;
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, probe, sizeof(probe), &needed);
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        ZwClose(key);
        return status;
    }
    if (needed < kPartialHeader || needed - kPartialHeader > REGISTRY_VALUE_DATA_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "value of %u bytes not read", static_cast<unsigned>(needed));
        ZwClose(key);
        return STATUS_SUCCESS;
    }
    PVOID buffer = nullptr;
    if (NT_SUCCESS(PlatformAllocateMemory(nullptr, &buffer, needed, TAG_Tag1))) {
        ULONG returned = 0;
        auto* answer = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
        if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, needed, &returned))) {
            // The data as reported, bounded by what the buffer holds and what the caller has room for.
            ULONG length = answer->DataLength;
            // With 10 bytes of data and a capacity of 8, the first bound leaves 10 and the second
            // 8. The cut is not reported, so *copied equal to capacity may mean more data exists.
            length = length < needed - kPartialHeader ? length : needed - kPartialHeader;
            length = length < capacity ? length : capacity;
            std::memcpy(out, answer->Data, length);
            *copied = length;
        }
        PlatformFreeMemory(buffer, needed);
    }
    ZwClose(key);
    return STATUS_SUCCESS;
}

NTSTATUS GetHostRegistryValue(PCWSTR keyPath, PCWSTR valueName, PULONG value)
{
    PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
    ULONG size = 0;
    NTSTATUS status = ReadValue(keyPath, valueName, sizeof(ULONG), &info, &size);
    if (NT_SUCCESS(status)) {
        if (info->Type != REG_DWORD) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "value of type %u where a 32-bit value is read: taken as missing",
                     static_cast<unsigned>(info->Type));
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        } else {
            // Starting from zero gives a value shorter than 4 bytes clear upper bytes: the data 34
            // 12 reads as 0x1234. The copy cannot overrun v because ReadValue was limited to
            // sizeof(ULONG).
            ULONG v = 0;
            std::memcpy(&v, info->Data, info->DataLength);
            *value = v;
        }
        PlatformFreeMemory(info, size);
    }
    return status;
}

NTSTATUS HalReadRegistryValue(PCWSTR valueName, PULONG length, PWCHAR buffer, PCWSTR keyPath)
{
    *length = 0;
    buffer[0] = 0;
    PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
    ULONG size = 0;
    // The text and, when the value carries one, its terminating zero.
    NTSTATUS status = ReadValue(keyPath, valueName, (HAL_REGISTRY_VALUE_CHARS + 1) * sizeof(WCHAR), &info, &size);
    if (NT_SUCCESS(status)) {
        if (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "value of type %u where a text is read: taken as missing",
                     static_cast<unsigned>(info->Type));
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        } else {
            ULONG chars = 0;
            // Division drops an odd last byte: 7 bytes count as 3 characters.
            ULONG available = info->DataLength / sizeof(WCHAR);
            // Registry text need not end in a zero, so the scan is also bounded by the data
            // length.
            while (chars < available) {
                WCHAR c;
                std::memcpy(&c, info->Data + chars * sizeof(WCHAR), sizeof(c));
                if (c == 0) {
                    break;
                }
                ++chars;
            }
            // The byte limit of 512 admits 255 characters with their zero, but also 256 without
            // one. That second case is refused here, as its terminator would land past the
            // caller's buffer.
            if (chars > HAL_REGISTRY_VALUE_CHARS) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "text of %u characters: taken as missing",
                         static_cast<unsigned>(chars));
                status = STATUS_OBJECT_NAME_NOT_FOUND;
            } else {
                std::memcpy(buffer, info->Data, chars * sizeof(WCHAR));
                buffer[chars] = 0;
                *length = chars * sizeof(WCHAR);
            }
        }
        PlatformFreeMemory(info, size);
    }
    return status;
}

NTSTATUS RegistryGetDriverServicePath(PWCHAR path, ULONG pathChars)
{
    if (path == nullptr || pathChars == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Emptied before the first lookup, so the later failure returns need not touch the path.
    path[0] = 0;
    WDFDRIVER driver = WdfGetDriver();
    PDRIVER_OBJECT object = driver != nullptr ? WdfDriverWdmGetDriverObject(driver) : nullptr;
    if (object == nullptr || object->DriverName.Buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "no driver object");
        return STATUS_UNSUCCESSFUL;
    }
    // "\Driver\<service>": the service is the last component.
    ULONG chars = object->DriverName.Length / sizeof(WCHAR);
    // Ends up just past the last backslash. For "\Driver\abc" (11 characters) that backslash is at
    // index 7, so start is 8 and the service has 3 characters.
    ULONG start = 0;
    for (ULONG i = 0; i < chars; ++i) {
        if (object->DriverName.Buffer[i] == u'\\') {
            start = i + 1;
        }
    }
    // True for an empty name and for one that ends in a backslash.
    if (start >= chars) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "driver object without a service name");
        return STATUS_UNSUCCESSFUL;
    }
    static const WCHAR kServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    // 52 characters, the terminating zero left out, since the service name follows directly.
    constexpr ULONG kServicesChars = sizeof(kServices) / sizeof(WCHAR) - 1;
    ULONG serviceChars = chars - start;
    // The 1 is for the terminating zero. A 256-character buffer therefore takes service names of
    // up to 203 characters.
    if (kServicesChars + serviceChars + 1 > pathChars) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(path, kServices, kServicesChars * sizeof(WCHAR));
    std::memcpy(path + kServicesChars, object->DriverName.Buffer + start, serviceChars * sizeof(WCHAR));
    path[kServicesChars + serviceChars] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryGetDriverParametersPath(PWCHAR path, ULONG pathChars)
{
    // A separate buffer, because the formatting below must not read from the text it is writing.
    // It also caps the service key at 255 characters, however large the caller's buffer is.
    WCHAR service[DRIVER_REGISTRY_PATH_CHARS];
    NTSTATUS status = RegistryGetDriverServicePath(service, DRIVER_REGISTRY_PATH_CHARS);
    if (!NT_SUCCESS(status)) {
        // The failed call emptied only the local buffer, so the caller's path is emptied here.
        if (path != nullptr && pathChars != 0) {
            path[0] = 0;
        }
        return status;
    }
    // The size is passed in bytes, not characters.
    status = RtlStringCbPrintfW(path, static_cast<SIZE_T>(pathChars) * sizeof(WCHAR), u"%s\\%s", service,
                                u"Parameters");
    // On overflow the function leaves a cut-off text behind, which could name a different key, so
    // it is cleared.
    if (!NT_SUCCESS(status)) {
        path[0] = 0;
    }
    return status;
}
