// WMI data blocks of the platform as the harness describes them: open, query all data, execute a
// method of the one instance, event callbacks.
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "internal.h"
#include "io_internal.h"
#include "kshim/host/bus.h"
#include "kshim/wmi.h"

namespace {

// Orders GUIDs by their raw bytes. The order itself has no meaning; the maps only need it to be
// consistent and to treat equal GUIDs as equal.
struct WmiKey {
    GUID g;
    bool operator<(const WmiKey& o) const { return std::memcmp(&g, &o.g, sizeof(GUID)) < 0; }
};

// What a data block object points at. The access asked for at open is kept because the
// notification calls test it later.
struct OpenBlock {
    GUID guid;
    ULONG access;
};

struct Wmi {
    std::mutex lock;
    // Checked when the routine is looked up and when a block is opened. Blocks that are already
    // open go on working after it is switched off.
    bool enabled = false;
    std::map<WmiKey, kshim::host::WmiBlock> blocks;
    std::map<WmiKey, std::pair<WMI_NOTIFICATION_CALLBACK, PVOID>> callbacks;
    std::set<OpenBlock*> open;
    // Each entry is the Data1 field of the block's GUID and the method id, in call order.
    std::vector<std::pair<uint32_t, uint32_t>> executions;
};

Wmi& TheWmi()
{
    // Allocated once and never destroyed, so code that runs while other statics are being torn
    // down still finds a valid lock and valid maps.
    static Wmi* wmi = new Wmi();
    return *wmi;
}

NTSTATUS IoWMIOpenBlockRoutine(const GUID* guid, ULONG access, PVOID* object) { return IoWMIOpenBlock(guid, access, object); }

// The all-data record of a block: head, one instance without data, its name.
std::vector<UCHAR> AllData(const GUID& guid, const kshim::host::WmiBlock& block)
{
    const ULONG nameOffsets = sizeof(WNODE_ALL_DATA);
    // The record is the head, one ULONG with the offset of the name, a USHORT length and the name
    // without a terminator. For the name AB the name takes 4 bytes, so the record is 4 + 2 + 4 =
    // 10 bytes longer than the head.
    const ULONG nameAt = nameOffsets + sizeof(ULONG);
    const ULONG nameBytes = static_cast<ULONG>(block.instance.size() * sizeof(char16_t));
    std::vector<UCHAR> out(nameAt + sizeof(USHORT) + nameBytes, 0);
    WNODE_ALL_DATA head = {};
    head.WnodeHeader.BufferSize = static_cast<ULONG>(out.size());
    head.WnodeHeader.Guid = guid;
    head.WnodeHeader.Flags = WNODE_FLAG_ALL_DATA;
    // The instance has no data, so the data offset points to the end of the record.
    head.DataBlockOffset = static_cast<ULONG>(out.size());
    head.InstanceCount = 1;
    head.OffsetInstanceNameOffsets = nameOffsets;
    std::memcpy(out.data(), &head, sizeof(head));
    std::memcpy(out.data() + nameOffsets, &nameAt, sizeof(nameAt));
    // The length is in bytes, not characters, and the name must be short enough for 16 bits.
    const USHORT length = static_cast<USHORT>(nameBytes);
    std::memcpy(out.data() + nameAt, &length, sizeof(length));
    std::memcpy(out.data() + nameAt + sizeof(USHORT), block.instance.data(), nameBytes);
    return out;
}

}  // namespace

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    if (SystemRoutineName == nullptr || SystemRoutineName->Buffer == nullptr) {
        return nullptr;
    }
    // Length counts bytes, so it is divided by the character size; the string needs no terminator.
    const std::u16string name(reinterpret_cast<const char16_t*>(SystemRoutineName->Buffer),
                              SystemRoutineName->Length / sizeof(WCHAR));
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    // The routine is found only while WMI is enabled, so a driver that looks it up by name can be
    // tested on a platform without it. Every other name gives null.
    if (w.enabled && name == u"IoWMIOpenBlock") {
        return reinterpret_cast<PVOID>(&IoWMIOpenBlockRoutine);
    }
    return nullptr;
}

NTSTATUS IoWMIOpenBlock(const GUID* Guid, ULONG DesiredAccess, PVOID* DataBlockObject)
{
    KshimMayBlock("IoWMIOpenBlock");
    if (Guid == nullptr || DataBlockObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DataBlockObject = nullptr;
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    auto it = w.blocks.find(WmiKey{*Guid});
    // A disabled platform, an unknown GUID and a block that is described but not offered all give
    // the caller the same status.
    if (!w.enabled || it == w.blocks.end() || !it->second.offered) {
        return STATUS_WMI_GUID_NOT_FOUND;
    }
    // Every open makes a separate object, even for the same GUID, and each one has to be released
    // through DereferenceWmiBlock.
    auto* open = new OpenBlock{*Guid, DesiredAccess};
    w.open.insert(open);
    *DataBlockObject = open;
    return STATUS_SUCCESS;
}

NTSTATUS IoWMIQueryAllData(PVOID DataBlockObject, PULONG InOutBufferSize, PVOID OutBuffer)
{
    KshimMayBlock("IoWMIQueryAllData");
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    auto* open = static_cast<OpenBlock*>(DataBlockObject);
    // The pointer is looked for in the open set before anything is read through it, so a released
    // object is refused without being touched.
    if (open == nullptr || w.open.count(open) == 0 || InOutBufferSize == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The record is built anew on each query, so a change made with WmiBlockSet after the open is
    // visible.
    const std::vector<UCHAR> data = AllData(open->guid, w.blocks[WmiKey{open->guid}]);
    // A null or too small buffer gets the needed size back, so a driver can ask with no buffer
    // first, allocate, and call again.
    if (OutBuffer == nullptr || *InOutBufferSize < data.size()) {
        *InOutBufferSize = static_cast<ULONG>(data.size());
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(OutBuffer, data.data(), data.size());
    *InOutBufferSize = static_cast<ULONG>(data.size());
    return STATUS_SUCCESS;
}

NTSTATUS IoWMIExecuteMethod(PVOID DataBlockObject, PUNICODE_STRING InstanceName, ULONG MethodId, ULONG InBufferSize,
                            PULONG OutBufferSize, PUCHAR InOutBuffer)
{
    KshimMayBlock("IoWMIExecuteMethod");
    UNREFERENCED_PARAMETER(InBufferSize);
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    auto* open = static_cast<OpenBlock*>(DataBlockObject);
    if (open == nullptr || w.open.count(open) == 0 || OutBufferSize == nullptr || InstanceName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const kshim::host::WmiBlock& block = w.blocks[WmiKey{open->guid}];
    const std::u16string name(reinterpret_cast<const char16_t*>(InstanceName->Buffer), InstanceName->Length / sizeof(WCHAR));
    // Recorded after the handle check but before the name and method are checked, so failed
    // attempts show up too. A driver that first probes for the size and then calls again leaves
    // two entries.
    w.executions.push_back({open->guid.Data1, MethodId});
    if (name != block.instance) {
        return static_cast<NTSTATUS>(0xC0000296L)  /* instance not found */;
    }
    // The failing list comes first, so a method that appears in both lists fails.
    for (const auto& [id, status] : block.failing) {
        if (id == MethodId) {
            return status;
        }
    }
    for (const auto& [id, answer] : block.methods) {
        if (id == MethodId) {
            // The answer is one 32-bit value; a smaller or missing buffer gets the needed size of
            // 4 back.
            if (*OutBufferSize < sizeof(uint32_t) || InOutBuffer == nullptr) {
                *OutBufferSize = sizeof(uint32_t);
                return STATUS_BUFFER_TOO_SMALL;
            }
            std::memcpy(InOutBuffer, &answer, sizeof(answer));
            *OutBufferSize = sizeof(uint32_t);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS IoWMISetNotificationCallback(PVOID Object, WMI_NOTIFICATION_CALLBACK Callback, PVOID Context)
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    auto* open = static_cast<OpenBlock*>(Object);
    // Only an object opened with WMIGUID_NOTIFICATION may set or remove a callback.
    if (open == nullptr || w.open.count(open) == 0 || (open->access & WMIGUID_NOTIFICATION) == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Callback == nullptr) {
        w.callbacks.erase(WmiKey{open->guid});
    } else {
        // Callbacks are kept by GUID and not by open object, so a later registration for the same
        // GUID replaces the earlier one.
        w.callbacks[WmiKey{open->guid}] = {Callback, Context};
    }
    return STATUS_SUCCESS;
}

namespace kshim::io {

bool DereferenceWmiBlock(PVOID object)
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    auto* open = static_cast<OpenBlock*>(object);
    // The erase is also the test: an object that is not an open WMI block gives false, is not read
    // and is left alone. Past this point the object belongs to this function, which reads its
    // access and deletes it.
    if (w.open.erase(open) == 0) {
        return false;
    }
    if ((open->access & WMIGUID_NOTIFICATION) != 0) {
        w.callbacks.erase(WmiKey{open->guid});  // the callback goes with its block object
    }
    delete open;
    return true;
}

}  // namespace kshim::io

namespace kshim::host {

void WmiEnable(bool on)
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    w.enabled = on;
}

void WmiBlockSet(const GUID& guid, const WmiBlock& block)
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    // Replaces the whole description, including answers set earlier through WmiBlockAnswer.
    w.blocks[WmiKey{guid}] = block;
}

void WmiBlockAnswer(const GUID& guid, uint32_t methodId, uint32_t answer)
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    // A GUID not yet described gets a default block here. For a known one only the answer of this
    // method changes, and the rest of the block stays.
    auto& methods = w.blocks[WmiKey{guid}].methods;
    for (auto& m : methods) {
        if (m.first == methodId) {
            m.second = answer;
            return;
        }
    }
    methods.push_back({methodId, answer});
}

bool WmiRaiseEvent(const GUID& guid)
{
    std::pair<WMI_NOTIFICATION_CALLBACK, PVOID> cb{nullptr, nullptr};
    {
        Wmi& w = TheWmi();
        std::lock_guard<std::mutex> guard(w.lock);
        auto it = w.callbacks.find(WmiKey{guid});
        if (it == w.callbacks.end()) {
            return false;
        }
        // The callback is copied and called after the lock is released. It may call back into the
        // WMI functions above, which take the same non-recursive lock and would deadlock
        // otherwise.
        cb = it->second;
    }
    // The event carries only its header and lives on this stack frame, so the callback must not
    // keep the pointer.
    WNODE_EVENT_ITEM event = {};
    event.WnodeHeader.BufferSize = sizeof(event);
    event.WnodeHeader.Guid = guid;
    event.WnodeHeader.Flags = WNODE_FLAG_EVENT_ITEM;
    cb.first(&event, cb.second);
    return true;
}

size_t WmiOpenObjects()
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    // Counts opens that have not been dereferenced yet, so a test can check that the driver
    // released all its blocks.
    return w.open.size();
}

std::vector<std::pair<uint32_t, uint32_t>> WmiExecutions()
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.executions;
}

void WmiReset()
{
    Wmi& w = TheWmi();
    std::lock_guard<std::mutex> guard(w.lock);
    w.enabled = false;
    w.blocks.clear();
    w.callbacks.clear();
    // The set holds plain pointers, so the blocks are deleted before it is cleared; clearing alone
    // would leak them.
    for (OpenBlock* open : w.open) {
        delete open;
    }
    w.open.clear();
    w.executions.clear();
}

}  // namespace kshim::host
