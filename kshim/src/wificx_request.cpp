// WDI requests and indications of the Wi-Fi class extension, and the harness's view of them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "internal.h"
#include "kshim/host/wifi.h"
#include "kshim/wificx_request.h"
#include "wdf_internal.h"

namespace kshim::wifi {

// The harness's side of one request; the driver holds a handle to it until the completion.
struct RequestRecord {
    // Guards the completion fields and the bytes-needed pair. The message id, the lengths and
    // noBuffer are set before the handle goes live and only read after that, so they are used
    // without it.
    std::mutex lock;
    kshim::host::WaitCond done;
    uint16_t messageId = 0;
    std::vector<uint8_t> buffer;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    bool noBuffer = false;
    // Counts completions, and a wait ends once it is above zero. Until then status stays
    // STATUS_PENDING.
    int completions = 0;
    NTSTATUS status = STATUS_PENDING;
    uint32_t bytesWritten = 0;
    bool bytesNeededSet = false;
    uint32_t bytesNeeded = 0;
};

namespace {

constexpr uint32_t kLiveRequestMagic = 0x57694671u;

// What a WIFIREQUEST handle points at.
struct RequestObject : WIFIREQUEST__ {
    uint32_t magic = kLiveRequestMagic;
    std::shared_ptr<RequestRecord> record;
};

// Guards the live handles and the indication log. It is never held together with a record's lock:
// the code here releases this one before it takes the other, so the two cannot deadlock.
std::mutex g_lock;
kshim::host::WaitCond g_indicated;
// Owns the request objects: NewWdiRequest inserts one and WifiRequestComplete removes and deletes
// it.
std::set<RequestObject*> g_live;  // guarded by g_lock
// The latest indications, oldest first (guarded by g_lock). g_seenBase numbers the first one kept:
// every indication ever recorded has its number, the count of those recorded before it, so a
// reader's place stays valid across a clear and as the oldest ones are dropped.
std::deque<kshim::host::WdiIndication> g_seen;
uint64_t g_seenBase = 0;
uint64_t g_dropped = 0;  // dropped from the front to keep the record bounded

// The live request behind a handle; a stale or foreign handle is a strict-mode failure.
std::shared_ptr<RequestRecord> Find(WIFIREQUEST request, const char* call)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto* object = static_cast<RequestObject*>(request);
    // The handle is only compared with the live set until it is found there, so a handle whose
    // object has already been deleted is not read through.
    if (request == nullptr || g_live.count(object) == 0) {
        KshimViolation("a WDI request handle that is not live (completed or never created)", call);
        return nullptr;
    }
    // The returned shared pointer keeps the record alive even if another thread completes the
    // request and deletes its object right after the lock is released.
    return object->record;
}

uint32_t RequestReadU32(const std::vector<uint8_t>& bytes, size_t offset)
{
    if (bytes.size() < offset + 4) {
        return 0;
    }
    // Little-endian: the bytes 78 56 34 12 read as 0x12345678. The top byte is widened to unsigned
    // before the shift, because shifting it as an int could reach the sign bit. A buffer too short
    // for four bytes has already given 0.
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace
}  // namespace kshim::wifi

using namespace kshim::wifi;

USHORT WifiRequestGetMessageId(WIFIREQUEST Request)
{
    auto record = Find(Request, "WifiRequestGetMessageId");
    return record != nullptr ? record->messageId : 0;
}

PVOID WifiRequestGetInOutBuffer(WIFIREQUEST Request, PUINT InputBufferLength, PUINT OutputBufferLength)
{
    auto record = Find(Request, "WifiRequestGetInOutBuffer");
    // A dead handle and a request made with noBuffer look the same to the caller: a null pointer
    // and zero lengths.
    bool none = record == nullptr || record->noBuffer;
    if (InputBufferLength != nullptr) {
        *InputBufferLength = none ? 0 : record->inputLength;
    }
    if (OutputBufferLength != nullptr) {
        *OutputBufferLength = none ? 0 : record->outputLength;
    }
    // Input and output share this one buffer, so writing output overwrites the input. The vector
    // is not resized after creation, which keeps the pointer valid as long as the record lives.
    return none ? nullptr : record->buffer.data();
}

VOID WifiRequestSetBytesNeeded(WIFIREQUEST Request, UINT BytesNeeded)
{
    auto record = Find(Request, "WifiRequestSetBytesNeeded");
    if (record == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(record->lock);
    // The flag tells a driver that asked for 0 bytes from one that never called. This does not
    // complete the request, and it has to come before WifiRequestComplete, which ends the handle.
    record->bytesNeededSet = true;
    record->bytesNeeded = BytesNeeded;
}

VOID WifiRequestComplete(WIFIREQUEST Request, NTSTATUS NtStatus, UINT BytesWritten)
{
    std::shared_ptr<kshim::wifi::RequestRecord> record;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto* object = static_cast<RequestObject*>(Request);
        if (Request == nullptr || g_live.count(object) == 0) {
            KshimViolation("a WDI request completed twice or never created", "WifiRequestComplete");
            return;
        }
        // The handle is checked and removed under one lock, so of two racing completions only one
        // gets past this point. The record is taken from the object before the object is deleted;
        // the harness shares that record and can still read the result.
        g_live.erase(object);
        record = object->record;
        object->magic = 0;
        delete object;
    }
    if (BytesWritten > record->outputLength) {
        KshimViolation("a WDI request completed with more bytes than its output buffer holds", "WifiRequestComplete");
    }
    std::lock_guard<std::mutex> guard(record->lock);
    record->completions++;
    record->status = NtStatus;
    // The count is stored as the driver passed it, not cut down to outputLength.
    record->bytesWritten = BytesWritten;
    record->done.NotifyAll();
}

VOID WifiDeviceReceiveIndication(WDFDEVICE Device, USHORT IndicationType, WDFMEMORY Data)
{
    kshim::wdf::Lookup<kshim::wdf::FxDevice>(Device, "WifiDeviceReceiveIndication");
    size_t size = 0;
    auto* bytes = static_cast<const uint8_t*>(WdfMemoryGetBuffer(Data, &size));
    kshim::host::WdiIndication indication;
    indication.device = Device;
    indication.code = IndicationType;
    indication.time = kshim::ClockNow();
    // The bytes are copied, so the indication does not depend on the driver's memory object
    // afterwards. A null buffer is recorded as an indication without bytes.
    if (bytes != nullptr) {
        indication.bytes.assign(bytes, bytes + size);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.push_back(std::move(indication));
    // The log holds at most kWifiIndicationsKept entries. Dropping the oldest moves g_seenBase up
    // by one, so g_seenBase plus the size still grows by exactly one for each indication, and
    // readers' places stay right.
    if (g_seen.size() > kshim::host::kWifiIndicationsKept) {
        g_seen.pop_front();
        ++g_seenBase;
        ++g_dropped;
    }
    g_indicated.NotifyAll();
}

namespace kshim::host {

std::vector<uint8_t> WdiMessage(uint16_t portId, uint32_t transactionId, const std::vector<uint8_t>& tlvs)
{
    // The header is 16 bytes with the port id at 0 and the transaction id at 8, both
    // little-endian, and zeros elsewhere. Port 0x0102 is stored as 02 01. PortId and TransactionId
    // of WdiIndication read the same offsets.
    std::vector<uint8_t> out(16, 0);
    out.reserve(16 + tlvs.size());
    out[0] = static_cast<uint8_t>(portId);
    out[1] = static_cast<uint8_t>(portId >> 8);
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<uint8_t>(transactionId >> (8 * i));
    }
    // Byte by byte: GCC 12 at -O3 misreads a range insert after the fixed header as out of bounds.
    for (uint8_t b : tlvs) {
        out.push_back(b);
    }
    return out;
}

std::vector<uint8_t> WdiTlv(uint16_t type, const std::vector<uint8_t>& value)
{
    // Type and length take two bytes each, little-endian, and the length counts the value alone:
    // type 0x0012 with a 3-byte value gives 12 00 03 00 and then the value, 7 bytes in all. The
    // value must not exceed 65535 bytes to fit the length field.
    std::vector<uint8_t> out{static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                             static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    out.reserve(4 + value.size());
    for (uint8_t b : value) {
        out.push_back(b);
    }
    return out;
}

WdiRequest NewWdiRequest(uint16_t messageId, const std::vector<uint8_t>& message, size_t outputLength,
                         bool noBuffer)
{
    WdiRequest request;
    request.record = std::make_shared<kshim::wifi::RequestRecord>();
    request.record->messageId = messageId;
    request.record->buffer = message;
    // The shared buffer has to hold the larger of the two sides. A 20-byte message with 100 bytes
    // of output gets 100 bytes, the last 80 zero; a 100-byte message with 20 bytes of output keeps
    // its 100.
    request.record->buffer.resize(std::max(message.size(), outputLength));
    request.record->inputLength = static_cast<uint32_t>(message.size());
    request.record->outputLength = static_cast<uint32_t>(outputLength);
    request.record->noBuffer = noBuffer;
    auto* object = new RequestObject();
    object->record = request.record;
    std::lock_guard<std::mutex> guard(g_lock);
    // The handle counts as live from here on, so the record is filled in completely before this
    // step.
    g_live.insert(object);
    return request;
}

WIFIREQUEST WdiRequestHandle(const WdiRequest& request)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The handle is searched for by its record and not kept in the WdiRequest, so after the
    // completion the caller gets null and not a dangling pointer.
    for (RequestObject* object : g_live) {
        if (object->record == request.record) {
            return object;
        }
    }
    return nullptr;
}

size_t WdiRequestsOutstanding()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_live.size();
}

// INT64_MAX leaves the until limit out of play, so only the real-time limit counts.
bool WdiRequest::Wait(unsigned realMs) const { return Wait(realMs, INT64_MAX); }

bool WdiRequest::Wait(unsigned realMs, int64_t until) const
{
    std::unique_lock<std::mutex> lock(record->lock);
    // The condition is tested under the record's lock, so a completion that came before the wait
    // is seen and not missed. The real-time limit runs from this call on the steady clock, which
    // changes to the wall clock do not move.
    return kshim::host::WaitUntil(lock, record->done, until, [&] { return record->completions > 0; },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs));
}

bool WdiRequest::Completed() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->completions > 0;
}

int WdiRequest::Completions() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->completions;
}

NTSTATUS WdiRequest::Status() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->status;
}

uint32_t WdiRequest::BytesWritten() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->bytesWritten;
}

bool WdiRequest::BytesNeededSet() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->bytesNeededSet;
}

uint32_t WdiRequest::BytesNeeded() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->bytesNeeded;
}

std::vector<uint8_t> WdiRequest::Buffer() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    // This is the whole buffer, including what lies beyond BytesWritten, so a caller who wants
    // only the driver's answer has to cut it to that count.
    return record->buffer;
}

uint16_t WdiRequest::MessageId() const { return record->messageId; }

uint16_t WdiIndication::PortId() const
{
    // An indication too short to hold a port id gives 0.
    return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0;
}
uint32_t WdiIndication::Status() const { return kshim::wifi::RequestReadU32(bytes, 4); }
uint32_t WdiIndication::TransactionId() const { return kshim::wifi::RequestReadU32(bytes, 8); }

std::vector<WdiIndication> WifiIndications()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return std::vector<WdiIndication>(g_seen.begin(), g_seen.end());
}

void WifiClearIndications()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The base moves up by the number removed, so the next indication keeps its number: base 10
    // with 5 kept becomes base 15 with none, and the end stays at 15. Cleared entries are not
    // counted in g_dropped.
    g_seenBase += g_seen.size();
    g_seen.clear();
}

uint64_t WifiIndicationsEnd()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_seenBase + g_seen.size();
}

std::vector<WdiIndication> WifiIndicationsFrom(uint64_t* place)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const uint64_t end = g_seenBase + g_seen.size();
    // Entries below the base are gone, so reading starts at the base at the earliest. With base
    // 100 and 20 kept, place 90 returns all 20, place 115 returns the last 5, and place 120
    // returns none. The place then becomes 120, and it never moves backwards.
    const uint64_t from = std::max(*place, g_seenBase);
    std::vector<WdiIndication> fresh;
    if (from < end) {
        fresh.assign(g_seen.begin() + static_cast<long>(from - g_seenBase), g_seen.end());
    }
    *place = std::max(*place, end);
    return fresh;
}

uint64_t WifiIndicationsDropped()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_dropped;
}

bool WifiWaitIndicationsAfter(uint64_t place, unsigned realMs, int64_t until)
{
    std::unique_lock<std::mutex> lock(g_lock);
    // True once an indication with the number place has been recorded, even if it has been cleared
    // or dropped since. A place taken from WifiIndicationsEnd therefore waits for the next new
    // one.
    return kshim::host::WaitUntil(lock, g_indicated, until, [&] { return g_seenBase + g_seen.size() > place; },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs));
}

bool WifiWaitIndications(size_t count, unsigned realMs, int64_t until)
{
    std::unique_lock<std::mutex> lock(g_lock);
    // This counts the entries kept now, so a clear starts the count again, and a count above
    // kWifiIndicationsKept can never be reached.
    return kshim::host::WaitUntil(lock, g_indicated, until, [&] { return g_seen.size() >= count; },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs));
}

}  // namespace kshim::host
