// The registry: an in-memory store of keys and values, the Zw key calls over it, and the harness's
// functions to fill and read it.
#include "kshim/registry.h"

#include <cstring>

#include "internal.h"
#include "kshim/host/registry.h"
#include "regstore.h"
#include "text.h"

// ================================================================================================
// the store
// ================================================================================================
namespace kshim::reg {

// Built on first use; the language runs the initialiser once even if several threads arrive
// together. ClearLocked can run there without the lock because no other thread sees the store
// until the initialiser returns. The store is never deleted, so calls made during static
// destruction still find it.
Store& TheStore()
{
    static Store* store = [] {
        auto* s = new Store();
        ClearLocked(*s);
        return s;
    }();
    return *store;
}

bool ValidValueName(const std::string& name)
{
    if (name.size() > kMaxValueNameBytes) {
        return false;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass for a control character. An empty name goes through the loop untouched and is valid.
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// Expands a leading "@device", then checks length, root and components in that order. On failure
// *why is set and *out is left alone. The caller holds store.lock because devicePath is read here.
// Only the form is checked, not whether the key exists.
bool ResolvePathLocked(Store& store, const std::string& in, std::string* out, std::string* why)
{
    static const char kDevice[] = "@device";
    static const char kRoot[] = "\\Registry";
    std::string path = in;
    // "@device" must be the whole first component: "@device\Parameters" becomes the device path
    // plus "\Parameters", while "@devices" is left alone and fails the root check below.
    if (path.size() >= 7 && NamesEqual(std::string_view(path).substr(0, 7), kDevice) &&
        (path.size() == 7 || path[7] == '\\')) {
        path = store.devicePath + path.substr(7);
    }
    // Measured after the expansion, so a short harness path can still be too long once the device
    // path is in it.
    if (path.size() > kMaxPathBytes) {
        *why = "key path too long";
        return false;
    }
    // The character after the nine of the root must be a backslash or the end, which keeps out
    // names such as "\RegistryX".
    if (path.size() < 9 || !NamesEqual(std::string_view(path).substr(0, 9), kRoot) ||
        (path.size() > 9 && path[9] != '\\')) {
        *why = "key path does not start with \\Registry";
        return false;
    }
    size_t componentLength = 0;
    // Starts behind the leading backslash, which would otherwise count as ending an empty
    // component. The counter holds the bytes of the component being read, so a second backslash in
    // a row finds it at 0.
    for (size_t i = 1; i < path.size(); ++i) {
        char c = path[i];
        if (static_cast<unsigned char>(c) < 0x20) {
            *why = "control character in key path";
            return false;
        }
        if (c == '\\') {
            if (componentLength == 0) {
                *why = "empty component in key path";
                return false;
            }
            componentLength = 0;
        } else if (++componentLength > kMaxComponentBytes) {
            *why = "key name longer than 255 bytes";
            return false;
        }
    }
    // The loop sees an empty component only at the next backslash, so one at the very end is
    // caught here.
    if (componentLength == 0) {
        *why = "key path ends with a backslash";
        return false;
    }
    *out = std::move(path);
    return true;
}

// The map is keyed by folded names, so every lookup has to fold first. The pointer is for use
// under store.lock only: once that is released, another thread may delete the key.
Key* FindKeyLocked(Store& store, const std::string& path)
{
    auto it = store.keys.find(FoldName(path));
    return it == store.keys.end() ? nullptr : &it->second;
}

// Returns the key, making it and whatever ancestors are missing. The path must be resolved and not
// empty, or the last lookup would find nothing.
Key& CreateKeyLocked(Store& store, const std::string& path)
{
    // A key that is there has its ancestors (a key is deleted with everything below it), so the
    // common case is one lookup. Folding keeps the length, so a prefix of the folded path is the
    // folded prefix.
    const std::string folded = FoldName(path);
    auto found = store.keys.find(folded);
    if (found != store.keys.end()) {
        return found->second;
    }
    // Every prefix that ends before a backslash is an ancestor.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            std::string prefix = folded.substr(0, i);
            if (store.keys.find(prefix) == store.keys.end()) {
                // The map key is folded while Key::path keeps the spelling given. Ancestors that
                // exist already keep their own spelling and values.
                store.keys.emplace(std::move(prefix), Key{path.substr(0, i), {}});
            }
        }
    }
    // Sure to be found: the round with i == path.size() has put the whole path in.
    return store.keys.find(folded)->second;
}

// Looks one level up only; higher ancestors follow from that, as keys are created with their
// ancestors and deleted with everything below. A path with no backslash but the first,
// "\Registry", has no parent to miss and passes.
bool ParentExistsLocked(Store& store, const std::string& path)
{
    size_t slash = path.rfind('\\');
    if (slash == 0 || slash == std::string::npos) {
        return true;
    }
    return FindKeyLocked(store, path.substr(0, slash)) != nullptr;
}

// The pointer leads into the key's vector, so adding or erasing a value of that key invalidates
// it.
Value* FindValue(Key& key, const std::string& name)
{
    for (Value& v : key.values) {
        if (NamesEqual(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

// Replaces both type and data of an existing value but keeps the name's first spelling. Checking
// the name and the size is the caller's part. Null data is fine when size is 0 and gives an empty
// value.
void SetValue(Key& key, const std::string& name, uint32_t type, const uint8_t* data, size_t size)
{
    Value* v = FindValue(key, name);
    if (v == nullptr) {
        key.values.push_back(Value{name, 0, {}});
        // Taken after the push, which may have moved the vector's elements.
        v = &key.values.back();
    }
    v->type = type;
    v->data.assign(data, data + size);
}

bool DeleteValue(Key& key, const std::string& name)
{
    for (auto it = key.values.begin(); it != key.values.end(); ++it) {
        if (NamesEqual(it->name, name)) {
            key.values.erase(it);
            // Leaves the loop at once, as the erase has invalidated the iterator.
            return true;
        }
    }
    return false;
}

// Leaves the two roots, with "\Registry" made as their ancestor, so that ZwCreateKey has parents
// to create under. The device path is not touched. The caller holds store.lock, except while
// TheStore is still building the store.
void ClearLocked(Store& store)
{
    store.keys.clear();
    CreateKeyLocked(store, "\\Registry\\Machine");
    CreateKeyLocked(store, "\\Registry\\User");
}

}  // namespace kshim::reg

// ================================================================================================
// Zw key calls
// ================================================================================================
namespace {

using kshim::reg::Store;
using kshim::reg::TheStore;

// What a key handle stands for. It holds the path rather than a pointer to the key, so a handle
// may outlive its key: each call looks the path up again and reports STATUS_KEY_DELETED if it is
// gone. A key made anew at the same path is reached through the old handle.
struct OpenKey {
    std::string path;
    ACCESS_MASK access;
};

// Goes to HandleCreate with each OpenKey, which must therefore come from new.
void CloseKey(void* object) { delete static_cast<OpenKey*>(object); }

// Turns generic rights into the key rights KeyForCall tests. The top byte, which holds the generic
// bits and MAXIMUM_ALLOWED, is dropped from the result but still read from `desired`: GENERIC_READ
// alone, 0x80000000, masks to 0 and then gains KEY_READ.
ACCESS_MASK MapAccess(ACCESS_MASK desired)
{
    ACCESS_MASK access = desired & 0x00FFFFFFu;
    if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) {
        access |= KEY_ALL_ACCESS;
    }
    if ((desired & GENERIC_READ) != 0) {
        access |= KEY_READ;
    }
    if ((desired & GENERIC_WRITE) != 0) {
        access |= KEY_WRITE;
    }
    return access;
}

// A null string counts as the empty name. Length is in bytes, so an odd one cannot be UTF-16 and
// is refused, as is a length beyond MaximumLength or one without a buffer. On failure *out is not
// changed.
bool NameFromCounted(PCUNICODE_STRING s, std::string* out)
{
    if (s == nullptr) {
        out->clear();
        return true;
    }
    if ((s->Length & 1) != 0 || s->Length > s->MaximumLength || (s->Length != 0 && s->Buffer == nullptr)) {
        return false;
    }
    *out = kshim::CountedToUtf8(s);
    return true;
}

// The absolute path the attributes name (with a root key handle: below that key).
NTSTATUS PathFromAttributes(POBJECT_ATTRIBUTES attributes, std::string* given, std::string* resolved)
{
    if (attributes == nullptr || attributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::string name;
    if (!NameFromCounted(attributes->ObjectName, &name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (attributes->RootDirectory != nullptr) {
        auto* root = static_cast<OpenKey*>(kshim::HandleLookup(attributes->RootDirectory, kshim::HandleKey));
        if (root == nullptr) {
            return STATUS_INVALID_HANDLE;
        }
        // A name below a root handle has to be relative. An empty one means the root key itself
        // and reopens it.
        if (!name.empty() && name[0] == '\\') {
            return STATUS_OBJECT_NAME_INVALID;
        }
        name = name.empty() ? root->path : root->path + "\\" + name;
    } else if (name.empty() || name[0] != '\\') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    *given = name;
    Store& store = TheStore();
    // Held for the resolving only and released on return, so OpenOrCreate can take this
    // non-recursive mutex again.
    std::lock_guard<std::mutex> guard(store.lock);
    std::string why;
    // "@device" is a harness name only; a caller's path must be absolute.
    if (name[0] != '\\' || !kshim::reg::ResolvePathLocked(store, name, resolved, &why)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

// The shared body of ZwOpenKey and ZwCreateKey: resolve the path, ask the fault check, find or
// create the key under the lock, then make the handle. *keyHandle is null after every failure past
// the first check, and *disposition is written only once the key is there.
NTSTATUS OpenOrCreate(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes, bool create,
                      PULONG disposition, const char* call)
{
    KshimMayBlock(call);
    if (keyHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *keyHandle = nullptr;
    std::string given, path;
    NTSTATUS status = PathFromAttributes(attributes, &given, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Comes after the path checks and before the store is searched, so a malformed name keeps its
    // own status and an injected failure creates no key.
    if (kshim::FaultCheck("registry.open", given.c_str(), &status)) {
        return status;
    }
    Store& store = TheStore();
    // Copied out under the lock because the handle is made after its release, when the key may
    // already be gone.
    std::string display;
    {
        std::lock_guard<std::mutex> guard(store.lock);
        kshim::reg::Key* key = kshim::reg::FindKeyLocked(store, path);
        ULONG result = REG_OPENED_EXISTING_KEY;
        if (key == nullptr) {
            // A create adds one level only: with "\Registry\Machine" alone in the store,
            // "\Registry\Machine\A\B" fails until A exists. The harness's RegistryCreateKey makes
            // the levels between as well.
            if (!create || !kshim::reg::ParentExistsLocked(store, path)) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            key = &kshim::reg::CreateKeyLocked(store, path);
            result = REG_CREATED_NEW_KEY;
        }
        // The spelling the key was created with, which may differ from the caller's.
        display = key->path;
        if (disposition != nullptr) {
            *disposition = result;
        }
    }
    *keyHandle = kshim::HandleCreate(kshim::HandleKey, new OpenKey{display, MapAccess(desiredAccess)}, CloseKey);
    return STATUS_SUCCESS;
}

// Looks the handle up and checks the right it needs; on success the store lock is held by guard.
NTSTATUS KeyForCall(HANDLE keyHandle, ACCESS_MASK needed, std::unique_lock<std::mutex>* guard,
                    kshim::reg::Key** key)
{
    auto* open = static_cast<OpenKey*>(kshim::HandleLookup(keyHandle, kshim::HandleKey));
    if (open == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // Every bit of `needed` has to be granted, not just one of them.
    if ((open->access & needed) != needed) {
        return STATUS_ACCESS_DENIED;
    }
    Store& store = TheStore();
    *guard = std::unique_lock<std::mutex>(store.lock);
    *key = kshim::reg::FindKeyLocked(store, open->path);
    // With STATUS_KEY_DELETED the lock is held too and *key is null; the caller's guard lets go
    // when it leaves scope. On success *key may be used for as long as the guard is held.
    return *key == nullptr ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

// Copies as much of the source as fits: with length 16, offset 12 and size 10, four bytes. An
// offset at or past the end has to return early, or length - offset would wrap to a huge room.
void CopyOut(PUCHAR buffer, ULONG length, ULONG offset, const void* source, size_t size)
{
    if (offset >= length || size == 0) {
        return;
    }
    size_t room = length - offset;
    std::memcpy(buffer + offset, source, size < room ? size : room);
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, false, nullptr, "ZwOpenKey");
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition)
{
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, true, disposition, "ZwCreateKey");
}

// Works out the full size first and reports it, then fills what fits. A buffer shorter than the
// fixed part gets STATUS_BUFFER_TOO_SMALL and no data; one that holds the fixed part but not the
// rest is filled to its end and gets STATUS_BUFFER_OVERFLOW.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength)
{
    KshimMayBlock("ZwQueryValueKey");
    // A null buffer is allowed with length 0, which is how a caller asks for the size needed.
    if (resultLength == nullptr || (keyValueInformation == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    *resultLength = 0;
    std::string name;
    if (!NameFromCounted(valueName, &name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (keyValueInformationClass != KeyValuePartialInformation &&
        keyValueInformationClass != KeyValueFullInformation) {
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> guard;
    kshim::reg::Key* key;
    NTSTATUS status = KeyForCall(keyHandle, KEY_QUERY_VALUE, &guard, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    kshim::reg::Value* value = kshim::reg::FindValue(*key, name);
    if (value == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto dataLength = static_cast<ULONG>(value->data.size());
    auto* out = static_cast<PUCHAR>(keyValueInformation);
    ULONG fixed, needed, dataOffset;
    std::u16string wideName;
    if (keyValueInformationClass == KeyValuePartialInformation) {
        fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        dataOffset = fixed;
        // For a REG_DWORD this is 12 + 4 = 16 bytes.
        needed = fixed + dataLength;
    } else {
        // The stored spelling is returned, not the one asked for.
        kshim::Utf8ToUtf16(value->name, &wideName);
        fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        auto nameBytes = static_cast<ULONG>(wideName.size() * sizeof(WCHAR));
        // Rounds the data's start up to a multiple of 4. A name of three characters takes 6 bytes
        // behind the 20 fixed ones: (26 + 3) & ~3 = 28, so a REG_DWORD needs 32 bytes in all.
        dataOffset = (fixed + nameBytes + 3) & ~3u;
        needed = dataOffset + dataLength;
    }
    *resultLength = needed;
    if (length < fixed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (keyValueInformationClass == KeyValuePartialInformation) {
        auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(keyValueInformation);
        info->TitleIndex = 0;
        info->Type = value->type;
        info->DataLength = dataLength;
    } else {
        auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(keyValueInformation);
        info->TitleIndex = 0;
        info->Type = value->type;
        info->DataOffset = dataOffset;
        // The lengths describe the whole value even when the copies below are cut short.
        info->DataLength = dataLength;
        info->NameLength = static_cast<ULONG>(wideName.size() * sizeof(WCHAR));
        CopyOut(out, length, fixed, wideName.data(), wideName.size() * sizeof(WCHAR));
    }
    CopyOut(out, length, dataOffset, value->data.data(), value->data.size());
    // STATUS_BUFFER_OVERFLOW is a warning status, so NT_SUCCESS is false for it although the
    // buffer has been filled.
    return length < needed ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Name, pointer and size are checked before the handle, so a bad argument is reported even on a
// bad handle and the store lock is never taken for it. Null data with size 0 stores an empty
// value.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize)
{
    KshimMayBlock("ZwSetValueKey");
    std::string name;
    if (!NameFromCounted(valueName, &name) || !kshim::reg::ValidValueName(name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (data == nullptr && dataSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (dataSize > kshim::reg::kMaxValueBytes) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::unique_lock<std::mutex> guard;
    kshim::reg::Key* key;
    NTSTATUS status = KeyForCall(keyHandle, KEY_SET_VALUE, &guard, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    kshim::reg::SetValue(*key, name, type, static_cast<const uint8_t*>(data), dataSize);
    return STATUS_SUCCESS;
}

// Needs KEY_SET_VALUE, the same right as writing a value.
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName)
{
    KshimMayBlock("ZwDeleteValueKey");
    std::string name;
    if (!NameFromCounted(valueName, &name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::unique_lock<std::mutex> guard;
    kshim::reg::Key* key;
    NTSTATUS status = KeyForCall(keyHandle, KEY_SET_VALUE, &guard, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return kshim::reg::DeleteValue(*key, name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// ================================================================================================
// harness functions
// ================================================================================================
namespace kshim::host {

namespace {

// Resolves a harness path; a malformed one is a mistake of the test.
bool HostPath(Store& store, const std::string& in, std::string* out)
{
    std::string why;
    if (!kshim::reg::ResolvePathLocked(store, in, out, &why)) {
        KshimViolation("registry: malformed key path given by the harness", (in + ": " + why).c_str());
        return false;
    }
    return true;
}

// The units keep the machine's own byte order, and RegistryGetString reads them back the same way.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

std::u16string Wide(const std::string& utf8)
{
    std::u16string out;
    if (!kshim::Utf8ToUtf16(utf8, &out)) {
        KshimViolation("registry: text given by the harness is not UTF-8", utf8.c_str());
    }
    return out;
}

}  // namespace

void RegistrySetDevicePath(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved, why;
    // Asking for a leading backslash keeps "@device" from being defined in terms of itself. After
    // a failure the former path stays. The key itself is not created here.
    if (path.empty() || path[0] != '\\' || !kshim::reg::ResolvePathLocked(store, path, &resolved, &why)) {
        KshimViolation("registry: malformed device key path", path.c_str());
        return;
    }
    store.devicePath = resolved;
}

std::string RegistryDevicePath()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.devicePath;
}

// Handles opened earlier stay, but calls on them give STATUS_KEY_DELETED until a key exists at
// their path again.
void RegistryClear()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    kshim::reg::ClearLocked(store);
}

void RegistryCreateKey(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    if (HostPath(store, path, &resolved)) {
        kshim::reg::CreateKeyLocked(store, resolved);
    }
}

bool RegistryKeyExists(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    return HostPath(store, path, &resolved) && kshim::reg::FindKeyLocked(store, resolved) != nullptr;
}

// Deletes the key with everything below it, which keeps the rule CreateKeyLocked relies on: a key
// that is there has all its ancestors. True if anything was removed.
bool RegistryDeleteKey(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    if (!HostPath(store, path, &resolved)) {
        return false;
    }
    std::string folded = kshim::FoldName(resolved);
    // The backslash limits the match to real descendants: deleting "\Registry\Machine\A" must not
    // take "\Registry\Machine\AB" along.
    std::string below = folded + "\\";
    bool found = false;
    for (auto it = store.keys.begin(); it != store.keys.end();) {
        if (it->first == folded || it->first.compare(0, below.size(), below) == 0) {
            // erase returns the next element; stepping the erased iterator instead would be
            // undefined.
            it = store.keys.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

void RegistrySetValue(const std::string& path, const std::string& name, uint32_t type,
                      const std::vector<uint8_t>& data)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    if (!HostPath(store, path, &resolved)) {
        return;
    }
    // Checked before the key is created, so a bad name leaves no empty key behind.
    if (!kshim::reg::ValidValueName(name)) {
        KshimViolation("registry: malformed value name given by the harness", name.c_str());
        return;
    }
    kshim::reg::SetValue(kshim::reg::CreateKeyLocked(store, resolved), name, type, data.data(), data.size());
}

// Like the other typed setters, takes no lock itself: RegistrySetValue does, and the mutex is not
// recursive.
void RegistrySetDword(const std::string& path, const std::string& name, uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    RegistrySetValue(path, name, REG_DWORD, bytes);
}

void RegistrySetString(const std::string& path, const std::string& name, const std::string& text)
{
    std::u16string wide = Wide(text);
    // The terminator is part of the stored data: "AB" becomes three units, 6 bytes.
    wide.push_back(0);
    RegistrySetValue(path, name, REG_SZ, Utf16Bytes(wide));
}

void RegistrySetMultiString(const std::string& path, const std::string& name, const std::vector<std::string>& texts)
{
    std::u16string wide;
    for (const std::string& t : texts) {
        wide += Wide(t);
        wide.push_back(0);
    }
    // A second zero ends the list: "a" and "bc" give a, 0, b, c, 0, 0, which is 12 bytes. An empty
    // list is this one zero alone.
    wide.push_back(0);
    RegistrySetValue(path, name, REG_MULTI_SZ, Utf16Bytes(wide));
}

void RegistrySetBinary(const std::string& path, const std::string& name, const std::vector<uint8_t>& data)
{
    RegistrySetValue(path, name, REG_BINARY, data);
}

std::optional<RegistryValue> RegistryGetValue(const std::string& path, const std::string& name)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    if (!HostPath(store, path, &resolved)) {
        return std::nullopt;
    }
    kshim::reg::Key* key = kshim::reg::FindKeyLocked(store, resolved);
    kshim::reg::Value* value = key != nullptr ? kshim::reg::FindValue(*key, name) : nullptr;
    if (value == nullptr) {
        return std::nullopt;
    }
    // Type and bytes are copied while the lock is held, so the result stays good whatever happens
    // to the key later.
    return RegistryValue{value->type, value->data};
}

std::optional<uint32_t> RegistryGetDword(const std::string& path, const std::string& name)
{
    std::optional<RegistryValue> v = RegistryGetValue(path, name);
    // A value of another type or size counts as absent, so the copy below has exactly its four
    // bytes.
    if (!v || v->type != REG_DWORD || v->data.size() != 4) {
        return std::nullopt;
    }
    uint32_t value;
    std::memcpy(&value, v->data.data(), 4);
    return value;
}

// Gives the text up to the first zero, or all of it if there is none. REG_EXPAND_SZ text comes
// back as stored, with its variables unexpanded.
std::optional<std::string> RegistryGetString(const std::string& path, const std::string& name)
{
    std::optional<RegistryValue> v = RegistryGetValue(path, name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // The division drops an odd last byte: 5 bytes give 2 units, and the copy takes 4.
    std::u16string wide(v->data.size() / 2, u'\0');
    std::memcpy(wide.data(), v->data.data(), wide.size() * 2);
    size_t end = wide.find(u'\0');
    return kshim::Utf16ToUtf8(wide.data(), end == std::u16string::npos ? wide.size() : end);
}

// False for a malformed path, a missing key and a missing value alike; only the malformed path is
// reported as a violation.
bool RegistryDeleteValue(const std::string& path, const std::string& name)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string resolved;
    if (!HostPath(store, path, &resolved)) {
        return false;
    }
    kshim::reg::Key* key = kshim::reg::FindKeyLocked(store, resolved);
    return key != nullptr && kshim::reg::DeleteValue(*key, name);
}

}  // namespace kshim::host
