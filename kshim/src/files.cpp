// Files under the harness's root folder, devices provided by the harness, and the NDIS file calls.
#include "kshim/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "recorder_internal.h"
#include "kshim/host/files.h"
#include "kshim/ndis.h"
#include "text.h"

namespace {

// Counts bytes of the UTF-8 form of a name, so a name with non-ASCII text reaches the limit with
// fewer characters.
constexpr size_t kMaxNameBytes = 4096;
constexpr size_t kFilesMaxComponentBytes = 255;
// 512 MiB, that is 536,870,912 bytes. NdisOpenFile loads a whole file into memory and refuses a
// larger one; the limit also keeps the length within the 32-bit value it hands back.
constexpr uint64_t kMaxMappedBytes = 512ull << 20;

// One successful open of a host file. It owns `fd`, and its `hostPath` is the key of its record in
// FilesState::open, so the path must stay unchanged until CloseFile has removed that record.
// Everything but `position` is set before the object is handed out.
struct FileObject {
    int fd = -1;
    std::string hostPath;
    ACCESS_MASK access = 0;
    ULONG share = 0;
    // Without this flag the handle has no current position: `position` stays 0 and a transfer must
    // name its offset.
    bool synchronous = false;
    std::mutex lock;  // guards position
    int64_t position = 0;
};

// Holds the folded device name instead of the handler. The handler is looked up again on each
// control call, so a handle can outlive the registration of its device.
struct DeviceObject {
    std::string name;
};

// What a later open of the same host path is checked against. `file` serves to tell records apart
// at close and is not read through.
struct OpenRecord {
    const FileObject* file;
    ACCESS_MASK access;
    ULONG share;
};

// One lock guards all three members. It is not recursive, so code that holds it must not call
// CloseFile, FixturePath or a device handler.
struct FilesState {
    std::mutex lock;
    std::string root;
    std::multimap<std::string, OpenRecord> open;  // by host path
    std::map<std::string, std::pair<std::string, kshim::host::DeviceControlHandler>> devices;  // by folded name
};

// The object is allocated once and not deleted, so it is still usable while static objects are
// being destroyed at process exit.
FilesState& State()
{
    static FilesState* state = new FilesState();
    return *state;
}

// Counts open files, open devices and open NDIS files together. CloseFile and CloseDevice subtract
// one, so whoever obtains an object from OpenByName must add one before letting either of them
// run.
std::atomic<size_t> g_openHandles{0};

// ---- names ---------------------------------------------------------------------------------------------

enum class NameKind { Invalid, File, Device, Outside };

bool StartsWithFolded(const std::string& s, const char* prefix)
{
    // The length test comes first, so a name shorter than the prefix is no match. The prefix is
    // compared without regard to case.
    size_t n = std::strlen(prefix);
    return s.size() >= n && kshim::NamesEqual(std::string_view(s).substr(0, n), prefix);
}

// Splits a platform name into the components below the root (files) or the device name.
NameKind SplitName(const std::string& name, std::vector<std::string>* components)
{
    // A result of Invalid can leave some components behind, so callers must look at the returned
    // kind before using the list.
    components->clear();
    if (name.empty() || name.size() > kMaxNameBytes || name[0] != '\\') {
        return NameKind::Invalid;
    }
    std::string rest;
    if (StartsWithFolded(name, "\\Device\\")) {
        // The prefix is 8 characters long; a bare "\Device\" with nothing after it names no
        // device. Device names leave `components` empty, since the whole name is the key.
        return name.size() > 8 ? NameKind::Device : NameKind::Invalid;
    }
    // The character after the 11 of "\SystemRoot" must be a backslash or the end. "\SystemRootX\a"
    // therefore does not match here and ends up as Outside.
    if (StartsWithFolded(name, "\\SystemRoot") && (name.size() == 11 || name[11] == '\\')) {
        // The fixed spelling is stored whatever case the caller used, so a newly created folder
        // gets the same name each time.
        components->push_back("SystemRoot");
        rest = name.substr(11);
    } else {
        size_t prefix = 0;
        if (StartsWithFolded(name, "\\??\\")) {
            prefix = 4;
        } else if (StartsWithFolded(name, "\\DosDevices\\")) {
            prefix = 12;
        } else {
            return NameKind::Outside;
        }
        if (name.size() < prefix + 2 || name[prefix + 1] != ':' ||
            !((name[prefix] >= 'A' && name[prefix] <= 'Z') || (name[prefix] >= 'a' && name[prefix] <= 'z'))) {
            return NameKind::Outside;
        }
        components->push_back(std::string(1, static_cast<char>(name[prefix] & ~0x20)));
        rest = name.substr(prefix + 2);
    }
    if (rest.empty()) {
        return NameKind::File;
    }
    if (rest[0] != '\\') {
        return NameKind::Invalid;
    }
    size_t start = 1;
    for (;;) {
        size_t end = rest.find('\\', start);
        std::string component = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == ".." || component.size() > kFilesMaxComponentBytes) {
            return NameKind::Invalid;
        }
        for (char c : component) {
            // A slash would be taken as a separator by the host and turn one component into two.
            // The cast matters where char is signed: bytes of 0x80 and above, which UTF-8 uses for
            // non-ASCII text, would otherwise be negative and count as control characters.
            if (c == '/' || static_cast<unsigned char>(c) < 0x20) {
                return NameKind::Invalid;
            }
        }
        components->push_back(component);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return NameKind::File;
}

// The entry of `folder` named `name` without regard to case ("" when there is none).
std::string FindEntry(const std::string& folder, const std::string& name)
{
    struct stat st;
    // An exact match is tried first. It spares the folder scan and wins when several entries
    // differ only in case. lstat does not follow links, so a link whose target is gone still
    // counts as an entry.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) {
        return name;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return std::string();
    }
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        // When several entries match without regard to case, the first one in the host's listing
        // order is taken.
        if (kshim::NamesEqual(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Follows symbolic links, so a link to a folder counts as a folder. A path that cannot be examined
// gives false.
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves the components under the root. *exists tells whether the last one is there; *path is
// the host path (with the last component as written when it is missing). Folders on the way are
// created when `createFolders` is set. The state lock is held.
NTSTATUS ResolveLocked(const FilesState& state, const std::vector<std::string>& components, bool createFolders,
                       std::string* path, bool* exists)
{
    // The root is empty until FilesSetRoot has been called, and then no file name resolves.
    if (state.root.empty() || components.empty()) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::string current = state.root;
    for (size_t i = 0; i < components.size(); ++i) {
        std::string entry = FindEntry(current, components[i]);
        // The last component is reported through *exists and is not created here, even with
        // `createFolders`; that is left to the caller's own open.
        bool last = i + 1 == components.size();
        if (last) {
            *exists = !entry.empty();
            *path = current + "/" + (entry.empty() ? components[i] : entry);
            return STATUS_SUCCESS;
        }
        if (entry.empty()) {
            // Folders made before a later step fails are left in place.
            if (!createFolders || ::mkdir((current + "/" + components[i]).c_str(), 0777) != 0) {
                return STATUS_OBJECT_PATH_NOT_FOUND;
            }
            entry = components[i];
        }
        current += "/" + entry;
        // A file in the middle of the path ends the walk, as does an entry that was found but
        // leads nowhere.
        if (!IsDirectory(current)) {
            return STATUS_OBJECT_PATH_NOT_FOUND;
        }
    }
    return STATUS_OBJECT_PATH_NOT_FOUND;
}

// Turns generic rights into specific file rights, because later checks test bits such as
// FILE_READ_DATA. Without this a handle opened with GENERIC_READ alone would be refused by
// ZwReadFile.
ACCESS_MASK FilesMapAccess(ACCESS_MASK desired)
{
    // Keeps the low 24 bits, the specific and standard rights. The generic bits and
    // MAXIMUM_ALLOWED lie above them and are translated from `desired` below.
    ACCESS_MASK access = desired & 0x00FFFFFFu;
    if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) {
        access |= FILE_ALL_ACCESS;
    }
    if ((desired & GENERIC_READ) != 0) {
        access |= FILE_GENERIC_READ;
    }
    if ((desired & GENERIC_WRITE) != 0) {
        access |= FILE_GENERIC_WRITE;
    }
    return access;
}

// Used as "at least one of these": a handle with just FILE_APPEND_DATA counts as a writer too.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// The test runs both ways: the new open must be allowed by the share mode of the existing one, and
// the existing one by the share mode of the new. For example, if a reader that shares
// FILE_SHARE_READ is open, a second reader with the same share mode passes, but a writer conflicts
// even when it shares everything itself.
bool SharingConflicts(ACCESS_MASK access, ULONG share, const OpenRecord& other)
{
    bool reads = (access & FILE_READ_DATA) != 0;
    bool writes = (access & kWriteRights) != 0;
    bool otherReads = (other.access & FILE_READ_DATA) != 0;
    bool otherWrites = (other.access & kWriteRights) != 0;
    return (reads && (other.share & FILE_SHARE_READ) == 0) || (writes && (other.share & FILE_SHARE_WRITE) == 0) ||
           (otherReads && (share & FILE_SHARE_READ) == 0) || (otherWrites && (share & FILE_SHARE_WRITE) == 0);
}

// Releases a FileObject and takes the state lock itself, so the caller must not hold it. The open
// record goes first, while `hostPath` is still readable; from then on the file no longer counts in
// sharing checks.
void CloseFile(void* object)
{
    auto* file = static_cast<FileObject*>(object);
    {
        FilesState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        auto range = state.open.equal_range(file->hostPath);
        for (auto it = range.first; it != range.second; ++it) {
            // Several opens can share a path, so the record is found by object address. Erasing by
            // key would drop the records of the other handles as well.
            if (it->second.file == file) {
                state.open.erase(it);
                break;
            }
        }
    }
    ::close(file->fd);
    delete file;
    g_openHandles.fetch_sub(1);
}

void CloseDevice(void* object)
{
    delete static_cast<DeviceObject*>(object);
    g_openHandles.fetch_sub(1);
}

// Accepts a null block, so callers can report a failure before, or in the same step as, they check
// the pointer.
void SetIoStatus(PIO_STATUS_BLOCK io, NTSTATUS status, ULONG_PTR information)
{
    if (io != nullptr) {
        io->Status = status;
        io->Information = information;
    }
}

// ZwCreateFile and NdisOpenFile fill this by position, so the order of the members must match
// their initializers.
struct OpenRequest {
    std::string name;  // platform name, UTF-8
    ACCESS_MASK access;
    ULONG share;
    ULONG disposition;
    ULONG options;
};

// Opens a file or device; the common path of ZwCreateFile, ZwOpenFile and NdisOpenFile.
NTSTATUS OpenByNameUnrecorded(const OpenRequest& request, kshim::HandleKind* kind, void** object,
                              ULONG_PTR* information)
{
    *information = 0;
    NTSTATUS status;
    // Comes before the name is examined, so an armed fault applies to malformed names as well. A
    // fault key has to equal the name exactly as the caller wrote it, including case.
    if (kshim::FaultCheck("file.open", request.name.c_str(), &status)) {
        return status;
    }
    std::vector<std::string> components;
    NameKind nameKind = SplitName(request.name, &components);
    if (nameKind == NameKind::Invalid) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (nameKind == NameKind::Outside) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    FilesState& state = State();
    // Held from the lookup to the insertion of the open record. Otherwise two opens of one path
    // could both pass the sharing check before either was recorded.
    std::lock_guard<std::mutex> guard(state.lock);
    if (nameKind == NameKind::Device) {
        // The map is keyed by folded name, and the DeviceObject takes that key as its name, so
        // later lookups need no folding.
        auto it = state.devices.find(kshim::FoldName(request.name));
        if (it == state.devices.end()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        *kind = kshim::HandleDevice;
        *object = new DeviceObject{it->first};
        *information = FILE_OPENED;
        return STATUS_SUCCESS;
    }
    if ((request.options & FILE_DIRECTORY_FILE) != 0) {
        return STATUS_NOT_SUPPORTED;  // folders are not opened through the stand-in
    }
    std::string path;
    bool exists = false;
    // Missing parent folders are not created by an open, whatever the disposition; only the file
    // itself can be.
    status = ResolveLocked(state, components, false, &path, &exists);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (exists && IsDirectory(path)) {
        return STATUS_FILE_IS_A_DIRECTORY;
    }
    ACCESS_MASK access = FilesMapAccess(request.access);
    // There is no write-only mode: a handle with any write right gets a read-write descriptor. The
    // limits of the handle are enforced by the access check in Transfer, not by the host.
    int flags = (access & kWriteRights) != 0 ? O_RDWR : O_RDONLY;
    bool truncate = false;
    ULONG_PTR result;
    // Chooses the outcome without touching the disk yet. `result` reaches the caller only if the
    // open succeeds; the two "wrong state" failures set *information themselves. Example:
    // FILE_OVERWRITE_IF on an existing file sets `truncate` and gives FILE_OVERWRITTEN, on a
    // missing one it gives FILE_CREATED.
    switch (request.disposition) {
    case FILE_SUPERSEDE:
        truncate = exists;
        result = exists ? FILE_SUPERSEDED : FILE_CREATED;
        break;
    case FILE_OPEN:
        if (!exists) {
            *information = FILE_DOES_NOT_EXIST;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        result = FILE_OPENED;
        break;
    case FILE_CREATE:
        if (exists) {
            *information = FILE_EXISTS;
            return STATUS_OBJECT_NAME_COLLISION;
        }
        result = FILE_CREATED;
        break;
    case FILE_OPEN_IF:
        result = exists ? FILE_OPENED : FILE_CREATED;
        break;
    case FILE_OVERWRITE:
        if (!exists) {
            *information = FILE_DOES_NOT_EXIST;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        truncate = true;
        result = FILE_OVERWRITTEN;
        break;
    case FILE_OVERWRITE_IF:
        truncate = exists;
        result = exists ? FILE_OVERWRITTEN : FILE_CREATED;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Must precede the host open, so that an open refused for sharing neither creates nor empties
    // the file. The key is the resolved host path, so names that differ only in case meet the same
    // records.
    auto range = state.open.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        if (SharingConflicts(access, request.share, it->second)) {
            return STATUS_SHARING_VIOLATION;
        }
    }
    if (!exists) {
        // With O_EXCL the open fails if the file has appeared since the lookup, so FILE_CREATED is
        // not reported for a file that someone else made.
        flags |= O_CREAT | O_EXCL;
    }
    if (truncate) {
        // Comparing the whole value is enough: `truncate` is set only for an existing file, so
        // O_CREAT and O_EXCL cannot be present here.
        if (flags == O_RDONLY) {
            flags = O_RDWR;  // truncation needs a writable descriptor even for a read-only handle
        }
        flags |= O_TRUNC;
    }
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_ACCESS_DENIED;
    }
    auto* file = new FileObject();
    file->fd = fd;
    file->hostPath = path;
    file->access = access;
    file->share = request.share;
    file->synchronous = (request.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    // Added only after the host open succeeded, so a failed open leaves nothing that would block
    // later ones.
    state.open.emplace(path, OpenRecord{file, access, request.share});
    *kind = kshim::HandleFile;
    *object = file;
    *information = result;
    return STATUS_SUCCESS;
}

bool NameFromAttributes(POBJECT_ATTRIBUTES attributes, std::string* name)
{
    // A name relative to an open folder handle is refused; names have to be complete.
    if (attributes == nullptr || attributes->ObjectName == nullptr || attributes->RootDirectory != nullptr) {
        return false;
    }
    PCUNICODE_STRING s = attributes->ObjectName;
    // The lengths count bytes of 16-bit characters, so an odd one is malformed. A null buffer is
    // accepted only together with length 0.
    if ((s->Length & 1) != 0 || s->Length > s->MaximumLength || (s->Length != 0 && s->Buffer == nullptr)) {
        return false;
    }
    *name = kshim::CountedToUtf8(s);
    return true;
}

// The offset a transfer starts at; false when the handle cannot do without one.
bool TransferOffset(FileObject* file, PLARGE_INTEGER byteOffset, bool write, int64_t* offset)
{
    // The caller holds the file's lock, as `position` is read here. A missing offset and the
    // special value FILE_USE_FILE_POINTER_POSITION mean the same thing.
    bool useCurrent = byteOffset == nullptr ||
                      (byteOffset->HighPart == -1 && byteOffset->LowPart == FILE_USE_FILE_POINTER_POSITION);
    if (useCurrent) {
        if (!file->synchronous) {
            return false;
        }
        *offset = file->position;
    } else if (write && byteOffset->HighPart == -1 && byteOffset->LowPart == FILE_WRITE_TO_END_OF_FILE) {
        struct stat st;
        *offset = ::fstat(file->fd, &st) == 0 ? st.st_size : 0;
    } else if (byteOffset->QuadPart < 0) {
        return false;
    } else {
        *offset = byteOffset->QuadPart;
    }
    // Transfer has already required one of the write rights, so a handle without FILE_WRITE_DATA
    // has FILE_APPEND_DATA. Whatever offset was worked out above is replaced by the file size.
    if (write && (file->access & FILE_WRITE_DATA) == 0) {
        struct stat st;  // append-only handle: always at the end
        *offset = ::fstat(file->fd, &st) == 0 ? st.st_size : 0;
    }
    return true;
}

FileObject* LookupFile(HANDLE handle, NTSTATUS* status)
{
    // *status is written only on failure. It tells a device handle, which is valid but of the
    // wrong kind, from a handle that is not known as either.
    if (auto* file = static_cast<FileObject*>(kshim::HandleLookup(handle, kshim::HandleFile))) {
        return file;
    }
    *status = kshim::HandleLookup(handle, kshim::HandleDevice) != nullptr ? STATUS_INVALID_DEVICE_REQUEST
                                                                         : STATUS_INVALID_HANDLE;
    return nullptr;
}

// Every open by name, whatever its outcome, is recorded as a crossing of the file boundary.
NTSTATUS OpenByName(const OpenRequest& request, kshim::HandleKind* kind, void** object, ULONG_PTR* information)
{
    NTSTATUS status = OpenByNameUnrecorded(request, kind, object, information);
    // Records the access mask as requested, before generic rights are mapped. Calls whose name
    // could not be read from the attributes return earlier and do not get here.
    kshim::RecordFileOpen(request.name, request.access, request.disposition, status);
    return status;
}

}  // namespace

// ================================================================================================
// Zw file calls
// ================================================================================================
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength)
{
    KshimMayBlock("ZwCreateFile");
    // With either pointer missing the call returns without writing anything, including the status
    // block.
    if (fileHandle == nullptr || ioStatusBlock == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *fileHandle = nullptr;
    OpenRequest request{{}, desiredAccess, shareAccess, createDisposition, createOptions};
    if (!NameFromAttributes(objectAttributes, &request.name)) {
        SetIoStatus(ioStatusBlock, STATUS_OBJECT_NAME_INVALID, 0);
        return STATUS_OBJECT_NAME_INVALID;
    }
    kshim::HandleKind kind;
    void* object = nullptr;
    ULONG_PTR information;
    // `information` is set on every path, but `kind` and `object` only on success, so they must
    // not be used before the status is checked.
    NTSTATUS status = OpenByName(request, &kind, &object, &information);
    SetIoStatus(ioStatusBlock, status, information);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Counted before the handle exists, so the matching subtraction in the close routine cannot
    // come first.
    g_openHandles.fetch_add(1);
    *fileHandle = kshim::HandleCreate(kind, object, kind == kshim::HandleFile ? CloseFile : CloseDevice);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                    PIO_STATUS_BLOCK ioStatusBlock, ULONG shareAccess, ULONG openOptions)
{
    return ZwCreateFile(fileHandle, desiredAccess, objectAttributes, ioStatusBlock, nullptr, 0, shareAccess,
                        FILE_OPEN, openOptions, nullptr, 0);
}

namespace {

// A synchronous read or write: the checks both share, the offset, the transfer loop.
NTSTATUS Transfer(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PIO_STATUS_BLOCK ioStatusBlock,
                  PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, bool write)
{
    NTSTATUS status = STATUS_SUCCESS;
    FileObject* file = LookupFile(fileHandle, &status);
    // Transfers finish before the call returns, so requests for an event or a completion routine
    // are refused. A bad handle takes precedence over other bad arguments in the status reported.
    if (file == nullptr || ioStatusBlock == nullptr || (buffer == nullptr && length != 0) || event != nullptr ||
        apcRoutine != nullptr) {
        status = file == nullptr ? status : STATUS_INVALID_PARAMETER;
        SetIoStatus(ioStatusBlock, status, 0);
        return status;
    }
    if ((file->access & (write ? kWriteRights : FILE_READ_DATA)) == 0) {
        SetIoStatus(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }
    // Held for the whole transfer, so reading the position, moving the data and advancing the
    // position act as one step per handle. Other handles to the same file have their own lock.
    std::lock_guard<std::mutex> guard(file->lock);
    int64_t offset;
    if (!TransferOffset(file, byteOffset, write, &offset)) {
        SetIoStatus(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
        return STATUS_INVALID_PARAMETER;
    }
    struct stat st;
    // A read that starts at or past the end fails, while one that merely runs over it is short. In
    // a 10-byte file, 4 bytes at offset 8 succeed with 2 bytes and 4 bytes at offset 10 give
    // STATUS_END_OF_FILE. A read of length 0 succeeds at any accepted offset.
    if (!write && ::fstat(file->fd, &st) == 0 && length != 0 && offset >= st.st_size) {
        SetIoStatus(ioStatusBlock, STATUS_END_OF_FILE, 0);
        return STATUS_END_OF_FILE;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    size_t done = 0;
    while (done < length) {
        auto at = static_cast<off_t>(offset + static_cast<int64_t>(done));
        // The host calls take an explicit offset, so the descriptor's own position plays no part
        // and `position` is the one that counts.
        ssize_t n = write ? ::pwrite(file->fd, bytes + done, length - done, at)
                          : ::pread(file->fd, bytes + done, length - done, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n == 0 && write)) {
            // Information reports the bytes moved before the error; the handle's position stays
            // where it was.
            SetIoStatus(ioStatusBlock, STATUS_IO_DEVICE_ERROR, done);
            return STATUS_IO_DEVICE_ERROR;
        }
        if (n == 0) {
            break;  // end of file: a short read
        }
        done += static_cast<size_t>(n);
    }
    // A transfer with an explicit offset moves the position too: writing 4 bytes at offset 100
    // leaves it at 104, where the next call without an offset continues.
    if (file->synchronous) {
        file->position = offset + static_cast<int64_t>(done);
    }
    SetIoStatus(ioStatusBlock, STATUS_SUCCESS, done);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key)
{
    KshimMayBlock("ZwReadFile");
    return Transfer(fileHandle, event, apcRoutine, ioStatusBlock, buffer, length, byteOffset, false);
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key)
{
    KshimMayBlock("ZwWriteFile");
    return Transfer(fileHandle, event, apcRoutine, ioStatusBlock, buffer, length, byteOffset, true);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass)
{
    KshimMayBlock("ZwQueryInformationFile");
    NTSTATUS status = STATUS_SUCCESS;
    FileObject* file = LookupFile(fileHandle, &status);
    if (file == nullptr || ioStatusBlock == nullptr || fileInformation == nullptr) {
        status = file == nullptr ? status : STATUS_INVALID_PARAMETER;
        SetIoStatus(ioStatusBlock, status, 0);
        return status;
    }
    if (fileInformationClass == FileStandardInformation) {
        if (length < sizeof(FILE_STANDARD_INFORMATION)) {
            SetIoStatus(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
            return STATUS_INFO_LENGTH_MISMATCH;
        }
        struct stat st;
        if (::fstat(file->fd, &st) != 0) {
            SetIoStatus(ioStatusBlock, STATUS_IO_DEVICE_ERROR, 0);
            return STATUS_IO_DEVICE_ERROR;
        }
        auto* info = static_cast<PFILE_STANDARD_INFORMATION>(fileInformation);
        // Fields not set below read as zero, so the file is reported as neither a folder nor
        // waiting for deletion.
        std::memset(info, 0, sizeof(*info));
        info->EndOfFile.QuadPart = st.st_size;
        // Rounds up to a multiple of 4096: a size of 5000 gives 8192, 4096 stays 4096 and 0 stays
        // 0.
        info->AllocationSize.QuadPart = (st.st_size + 4095) & ~static_cast<int64_t>(4095);
        info->NumberOfLinks = 1;
        SetIoStatus(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
        return STATUS_SUCCESS;
    }
    if (fileInformationClass == FilePositionInformation) {
        if (length < sizeof(FILE_POSITION_INFORMATION)) {
            SetIoStatus(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
            return STATUS_INFO_LENGTH_MISMATCH;
        }
        // Transfer changes the position under this lock. For a handle that is not synchronous the
        // answer is 0.
        std::lock_guard<std::mutex> guard(file->lock);
        static_cast<PFILE_POSITION_INFORMATION>(fileInformation)->CurrentByteOffset.QuadPart = file->position;
        SetIoStatus(ioStatusBlock, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
        return STATUS_SUCCESS;
    }
    SetIoStatus(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS ZwDeviceIoControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                               PIO_STATUS_BLOCK ioStatusBlock, ULONG ioControlCode, PVOID inputBuffer,
                               ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength)
{
    KshimMayBlock("ZwDeviceIoControlFile");
    auto* device = static_cast<DeviceObject*>(kshim::HandleLookup(fileHandle, kshim::HandleDevice));
    NTSTATUS status;
    if (device == nullptr) {
        // The mirror image of LookupFile: a file handle is valid but of the wrong kind for a
        // control call.
        status = kshim::HandleLookup(fileHandle, kshim::HandleFile) != nullptr ? STATUS_INVALID_DEVICE_REQUEST
                                                                              : STATUS_INVALID_HANDLE;
        SetIoStatus(ioStatusBlock, status, 0);
        return status;
    }
    if (ioStatusBlock == nullptr || event != nullptr || apcRoutine != nullptr ||
        (inputBuffer == nullptr && inputBufferLength != 0) || (outputBuffer == nullptr && outputBufferLength != 0)) {
        SetIoStatus(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
        return STATUS_INVALID_PARAMETER;
    }
    // The handler is copied under the state lock and called after its release. A handler may
    // therefore open files or unregister its own device without deadlock, and the copy stays alive
    // if the device is unregistered during the call.
    kshim::host::DeviceControlHandler handler;
    {
        FilesState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        auto it = state.devices.find(device->name);
        if (it != state.devices.end()) {
            handler = it->second.second;
        }
    }
    // The device was unregistered after this handle was opened. Registering the same name again
    // makes the handle work again.
    if (!handler) {
        SetIoStatus(ioStatusBlock, STATUS_DEVICE_REMOVED, 0);
        return STATUS_DEVICE_REMOVED;
    }
    size_t information = 0;
    status = handler(ioControlCode, static_cast<const uint8_t*>(inputBuffer), inputBufferLength,
                     static_cast<uint8_t*>(outputBuffer), outputBufferLength, &information);
    // The count comes from the handler. It is cut to the buffer size so the caller is not told of
    // more bytes than it has room for; the handler's status is passed on unchanged.
    if (information > outputBufferLength) {
        KshimViolation("device answered more bytes than the output buffer holds", device->name.c_str());
        information = outputBufferLength;
    }
    SetIoStatus(ioStatusBlock, status, information);
    return status;
}

// ================================================================================================
// NDIS file calls
// ================================================================================================
namespace {

constexpr ULONG kNdisFileMagic = 0x4E46494C;  // 'NFIL'

// An NDIS file is a copy in memory taken at open. The host file is closed again before
// NdisOpenFile returns, so later changes on disk do not show, and the open does not block later
// writers.
struct NdisFile {
    ULONG magic = kNdisFileMagic;
    std::vector<UCHAR> content;
    bool mapped = false;
};

// Reports a violation naming `call` and returns null when the handle is null or lacks the magic
// value; callers then leave without touching the file.
NdisFile* NdisFileFrom(NDIS_HANDLE handle, const char* call)
{
    auto* file = static_cast<NdisFile*>(handle);
    if (file == nullptr || file->magic != kNdisFileMagic) {
        KshimViolation("NDIS file call with a handle that is not an open NDIS file", call);
        return nullptr;
    }
    return file;
}

}  // namespace

void NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE fileHandle, PUINT fileLength, PNDIS_STRING fileName,
                  NDIS_PHYSICAL_ADDRESS highestAcceptableAddress)
{
    KshimMayBlock("NdisOpenFile");
    *fileHandle = nullptr;
    *fileLength = 0;
    if (fileName == nullptr || fileName->Buffer == nullptr || fileName->Length == 0 || (fileName->Length & 1) != 0) {
        *status = STATUS_OBJECT_NAME_INVALID;
        return;
    }
    std::string name = kshim::CountedToUtf8(fileName);
    // A plain file name is looked up in the drivers folder: "fw.bin" becomes
    // "\SystemRoot\System32\drivers\fw.bin". A name that starts with a backslash is used as it is.
    if (name[0] != '\\') {
        name = "\\SystemRoot\\System32\\drivers\\" + name;
    }
    // Shares reading only, so the open fails with a sharing violation while another handle has the
    // file open for writing.
    OpenRequest request{name, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE};
    kshim::HandleKind kind;
    void* object = nullptr;
    ULONG_PTR information;
    NTSTATUS result = OpenByName(request, &kind, &object, &information);
    if (!NT_SUCCESS(result)) {
        *status = result;
        return;
    }
    if (kind != kshim::HandleFile) {
        // Deleted directly instead of through CloseDevice, because this object has not been added
        // to the handle count yet.
        delete static_cast<DeviceObject*>(object);
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return;
    }
    // Balances the subtraction in CloseFile below. The NDIS file is counted separately once it is
    // ready, so a successful call adds one in total and a failed one adds none.
    g_openHandles.fetch_add(1);
    auto* file = static_cast<FileObject*>(object);
    struct stat st;
    auto* ndisFile = new NdisFile();
    result = STATUS_SUCCESS;
    if (::fstat(file->fd, &st) != 0) {
        result = STATUS_IO_DEVICE_ERROR;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxMappedBytes) {
        result = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        ndisFile->content.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < ndisFile->content.size()) {
            ssize_t n = ::pread(file->fd, ndisFile->content.data() + done, ndisFile->content.size() - done,
                                static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        // If the file became shorter after its size was taken, the content is cut to the bytes
        // really read, and *fileLength follows it.
        ndisFile->content.resize(done);
    }
    // Done before the result is examined, so the descriptor and the sharing record are released on
    // failure as well.
    CloseFile(file);
    if (!NT_SUCCESS(result)) {
        delete ndisFile;
        *status = result;
        return;
    }
    g_openHandles.fetch_add(1);
    *fileHandle = ndisFile;
    *fileLength = static_cast<UINT>(ndisFile->content.size());
    *status = NDIS_STATUS_SUCCESS;
}

void NdisMapFile(PNDIS_STATUS status, PVOID* mappedBuffer, NDIS_HANDLE fileHandle)
{
    *mappedBuffer = nullptr;
    NdisFile* file = NdisFileFrom(fileHandle, "NdisMapFile");
    if (file == nullptr) {
        *status = NDIS_STATUS_INVALID_PARAMETER;
        return;
    }
    // One mapping at a time: a second call fails until NdisUnmapFile has cleared the flag.
    if (file->mapped) {
        *status = STATUS_INVALID_DEVICE_STATE;
        return;
    }
    if (file->content.empty()) {
        file->content.reserve(1);  // an empty file still maps to a valid address
    }
    // The buffer belongs to the NDIS file and is the content itself, not a copy, so writes through
    // it are seen by the next mapping. It stays at the same address until NdisCloseFile.
    file->mapped = true;
    *mappedBuffer = file->content.data();
    *status = NDIS_STATUS_SUCCESS;
}

void NdisUnmapFile(NDIS_HANDLE fileHandle)
{
    if (NdisFile* file = NdisFileFrom(fileHandle, "NdisUnmapFile")) {
        // Just allows the next NdisMapFile; the memory is kept until the file is closed.
        file->mapped = false;
    }
}

void NdisCloseFile(NDIS_HANDLE fileHandle)
{
    // Closing frees the content even if it is still mapped, so a pointer from NdisMapFile must not
    // be used afterwards.
    if (NdisFile* file = NdisFileFrom(fileHandle, "NdisCloseFile")) {
        file->magic = 0;
        delete file;
        g_openHandles.fetch_sub(1);
    }
}

// ================================================================================================
// harness functions
// ================================================================================================
namespace kshim::host {

namespace {

// The host path for a fixture name; creates folders on the way when asked.
std::string FixturePath(const std::string& ntName, bool createFolders, bool* exists)
{
    std::vector<std::string> components;
    // Device names and names outside the known prefixes give an empty path, which callers treat as
    // failure.
    if (SplitName(ntName, &components) != NameKind::File) {
        return std::string();
    }
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::string path;
    bool found = false;
    if (!NT_SUCCESS(ResolveLocked(state, components, createFolders, &path, &found))) {
        return std::string();
    }
    // Written only on success, so callers start their flag at false. A missing last component is
    // no failure: the path comes back with the flag false.
    if (exists != nullptr) {
        *exists = found;
    }
    return path;
}

}  // namespace

void FilesSetRoot(const std::string& folder)
{
    std::string path = folder;
    // Trailing slashes go, since "/" plus a component is appended later; the root folder "/"
    // itself is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // Create the folder and the folders above it.
    for (size_t i = 1; i <= path.size(); ++i) {
        // For "/a/b" this creates "/a" at i = 2 and "/a/b" at i = 4. The result of mkdir is not
        // examined, as folders that already exist make it fail too.
        if (i == path.size() || path[i] == '/') {
            ::mkdir(path.substr(0, i).c_str(), 0777);
        }
    }
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Files already open keep their old host paths; only names resolved from now on use the new
    // root.
    state.root = path;
}

std::string FilesRoot()
{
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.root;
}

// Also gives a path for a file that does not exist yet, provided its folder does; otherwise the
// result is empty.
std::string FilesHostPath(const std::string& ntName) { return FixturePath(ntName, false, nullptr); }

bool FilesWrite(const std::string& ntName, const std::vector<uint8_t>& bytes)
{
    // Creates missing folders, unlike an open through ZwCreateFile. Fixture access goes straight
    // to the host, past the sharing records, the fault points and the recorder.
    std::string path = FixturePath(ntName, true, nullptr);
    if (path.empty()) {
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The host may report a delayed write error at close, so its result is part of the answer.
    return ::close(fd) == 0;
}

bool FilesWriteText(const std::string& ntName, const std::string& text)
{
    return FilesWrite(ntName, std::vector<uint8_t>(text.begin(), text.end()));
}

std::optional<std::vector<uint8_t>> FilesRead(const std::string& ntName)
{
    bool exists = false;
    std::string path = FixturePath(ntName, false, &exists);
    // A missing file gives no value, while an existing empty file gives an empty vector.
    if (path.empty() || !exists) {
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

bool FilesExists(const std::string& ntName)
{
    bool exists = false;
    // Folders count as existing too, as the last component is not checked for its type.
    return !FixturePath(ntName, false, &exists).empty() && exists;
}

bool FilesRemove(const std::string& ntName)
{
    bool exists = false;
    std::string path = FixturePath(ntName, false, &exists);
    // unlink does not remove folders, so this returns false for one. Handles that are already open
    // keep working on the removed file until they are closed.
    return !path.empty() && exists && ::unlink(path.c_str()) == 0;
}

// Includes NDIS files and devices, so it returns to 0 once everything opened has been closed.
size_t FilesOpenHandles() { return g_openHandles.load(); }

void FilesRegisterDevice(const std::string& name, DeviceControlHandler handler)
{
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Replaces an earlier registration that differs at most in case. The name has to be the full
    // one starting with "\Device\", because opens search this map for such names only.
    state.devices[kshim::FoldName(name)] = {name, std::move(handler)};
}

void FilesUnregisterDevice(const std::string& name)
{
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Handles to the device stay open; their control calls then return STATUS_DEVICE_REMOVED.
    state.devices.erase(kshim::FoldName(name));
}

void FilesClearDevices()
{
    FilesState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.devices.clear();
}

}  // namespace kshim::host
