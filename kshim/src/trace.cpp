// Software tracing: a bounded ring of records, stderr echo and binary payloads.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "internal.h"
#include "kshim/host/control.h"
#include "kshim/trace.h"

// Collects trace records in a bounded queue guarded by one lock. The message, event and binary
// entry points each build a record and hand it to TraceAppend, which may echo it to stderr, stores
// it and drops the oldest beyond the capacity. Readers get copies made under the lock. To see only
// what a step traced, take TraceEnd before it and pass that mark to TraceSince afterwards.
volatile UCHAR g_KshimTraceLevel = TRACE_LEVEL_INFORMATION;
volatile ULONG g_KshimTraceFlags = 0;

namespace {

std::mutex g_traceLock;
// Never deleted, so threads that still trace while the process tears down its statics find it
// alive.
std::deque<kshim::host::TraceRecord>* g_ring = new std::deque<kshim::host::TraceRecord>();
size_t g_capacity = 65536;
uint64_t g_appended = 0;  // records appended since the process started: the ring's end as a mark
// The highest level echoed. A value that is not a number reads as 0, which echoes nothing.
uint8_t g_echo = [] {
    const char* env = std::getenv("QZL_TRACE_ECHO");
    return static_cast<uint8_t>(env != nullptr ? std::atoi(env) : TRACE_LEVEL_ERROR);
}();
bool g_sessionActive = false;

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void TraceAppend(kshim::host::TraceRecord&& record)
{
    // The echo runs before the lock is taken, so slow output holds up no other tracer; lines of
    // different threads may therefore appear in another order than their records.
    bool echo = record.level != 0 && record.level <= g_echo;
    if (echo) {
        if (record.binary.empty()) {
            std::fprintf(stderr, "[%u] %s: %s\n", record.thread, record.function.c_str(), record.text.c_str());
        } else {
            std::fprintf(stderr, "[%u] %s: %zu bytes\n", record.thread, record.function.c_str(),
                         record.binary.size());
        }
    }
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_ring->push_back(std::move(record));
    ++g_appended;
    // A loop, because TraceSetCapacity does not trim: with 5 records and the capacity lowered to
    // 2, the next append makes 6 and drops 4.
    while (g_ring->size() > g_capacity) {
        g_ring->pop_front();
    }
}

__attribute__((format(printf, 6, 0))) void AppendMessage(const char* file, const char* function, UCHAR level,
                                                          ULONG flags, const char* event, const char* format,
                                                          va_list args)
{
    char text[KTRACE_MAX_MESSAGE];
    // Longer text is cut to KTRACE_MAX_MESSAGE - 1 characters.
    std::vsnprintf(text, sizeof(text), format, args);
    kshim::host::TraceRecord r;
    r.time = kshim::ClockNow();
    r.thread = kshim::CurrentThreadNumber();
    // This call also makes the tracing thread take part in the simulation.
    r.irql = KeGetCurrentIrql();
    r.level = level;
    r.flags = flags;
    r.file = BaseName(file);
    r.function = function;
    r.text = text;
    if (event != nullptr) {
        r.event = event;
    }
    TraceAppend(std::move(r));
}

}  // namespace

void KshimTraceMessage(const char* file, int, const char* function, UCHAR level, ULONG flags, const char* format,
                       ...)
{
    va_list args;
    va_start(args, format);
    AppendMessage(file, function, level, flags, nullptr, format, args);
    va_end(args);
}

void KshimTraceEvent(const char* file, int, const char* function, UCHAR level, ULONG flags, const char* event,
                     const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendMessage(file, function, level, flags, event, format, args);
    va_end(args);
}

void KshimTraceBinary(const char* file, const char* function, UCHAR level, ULONG flags, const void* data,
                      SIZE_T length)
{
    kshim::host::TraceRecord r;
    r.time = kshim::ClockNow();
    r.thread = kshim::CurrentThreadNumber();
    r.irql = KeGetCurrentIrql();
    r.level = level;
    r.flags = flags;
    r.file = BaseName(file);
    r.function = function;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied whole, without the length limit that messages have.
    r.binary.assign(bytes, bytes + length);
    TraceAppend(std::move(r));
}

void KshimTraceStart(PDRIVER_OBJECT, PCUNICODE_STRING)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    // Only TraceSessionActive reads this flag; records are stored with or without a session.
    g_sessionActive = true;
}

void KshimTraceStop(PDRIVER_OBJECT)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_sessionActive = false;
}

namespace kshim::host {

void TraceSetLevel(uint8_t level, uint32_t flags)
{
    g_KshimTraceLevel = level;
    g_KshimTraceFlags = flags;
}

void TraceSetEcho(uint8_t level) { g_echo = level; }

void TraceSetCapacity(size_t records)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    // At least one record is kept; the new capacity takes effect at the next append.
    g_capacity = records == 0 ? 1 : records;
}

std::vector<TraceRecord> TraceSnapshot()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    return std::vector<TraceRecord>(g_ring->begin(), g_ring->end());
}

uint64_t TraceEnd()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    return g_appended;
}

std::vector<TraceRecord> TraceSince(uint64_t mark)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    // The number of the oldest record still held. With 10 appended and 4 held it is 6: mark 3
    // gives all four, mark 8 skips two and gives the last two, mark 10 gives none.
    const uint64_t first = g_appended - g_ring->size();
    const uint64_t from = std::max(mark, first);
    if (from >= g_appended) {
        return {};
    }
    return std::vector<TraceRecord>(g_ring->begin() + static_cast<long>(from - first), g_ring->end());
}

void TraceClear()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    // The appended count stays, so marks taken before the clear remain valid and just find the
    // cleared records gone.
    g_ring->clear();
}

bool TraceContains(const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    for (const TraceRecord& r : *g_ring) {
        if (r.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool TraceSessionActive()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    return g_sessionActive;
}

}  // namespace kshim::host
