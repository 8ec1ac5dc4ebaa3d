// Named fault points armed by tests.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"
#include "kshim/host/control.h"

namespace {

struct Fault {
    std::string point;
    std::string key;
    unsigned nth;
    unsigned count;  // 0 = every call from the nth on
    NTSTATUS status;
    unsigned seen = 0;
    unsigned fired = 0;
    // A request fault: after it fired, the same thread's calls with the same key and detail are its
    // retries and fail too.
    bool request = false;
    bool record = false;  // a request fault keeps what each call asked for
    bool retrying = false;
    std::thread::id thread{};
    std::string firedKey{};
    uint64_t detail = 0;
    // What the calls a request fault looked at asked for, in order: the key's text (in `requestKeys`,
    // each ended by a zero) and the detail. A bring-up makes tens of thousands of allocations, so
    // each is recorded with two appends and formatted only when a test reads the list.
    std::vector<char> requestKeys{};
    std::vector<std::pair<size_t, uint64_t>> requests{};
};

std::mutex g_faultsLock;
std::vector<Fault> g_faults;
std::atomic<bool> g_any{false};

}  // namespace

namespace kshim {

bool FaultCheck(const char* point, const char* key, NTSTATUS* status, uint64_t detail)
{
    if (!g_any.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_faultsLock);
    for (Fault& f : g_faults) {
        if (f.point != point || (!f.key.empty() && (key == nullptr || f.key != key))) {
            continue;
        }
        if (f.retrying && f.thread == std::this_thread::get_id()) {
            if (f.detail == detail && f.firedKey == (key != nullptr ? key : "")) {
                if (status != nullptr) {
                    *status = f.status;
                }
                return true;
            }
            f.retrying = false;
        }
        ++f.seen;
        if (f.record) {
            const char* text = key != nullptr ? key : "";
            f.requests.emplace_back(f.requestKeys.size(), detail);
            f.requestKeys.insert(f.requestKeys.end(), text, text + std::strlen(text) + 1);
        }
        if (f.seen >= f.nth && (f.count == 0 || f.seen < f.nth + f.count)) {
            ++f.fired;
            if (f.request) {
                f.retrying = true;
                f.thread = std::this_thread::get_id();
                f.firedKey = key != nullptr ? key : "";
                f.detail = detail;
            }
            if (status != nullptr) {
                *status = f.status;
            }
            return true;
        }
    }
    return false;
}

}  // namespace kshim

namespace kshim::host {

void FaultArm(const std::string& point, const std::string& key, unsigned nth, NTSTATUS status, unsigned count)
{
    std::lock_guard<std::mutex> guard(g_faultsLock);
    g_faults.push_back(Fault{point, key, nth == 0 ? 1 : nth, count, status});
    g_any.store(true, std::memory_order_release);
}

void FaultArmRequest(const std::string& point, const std::string& key, unsigned nth, NTSTATUS status, bool record)
{
    std::lock_guard<std::mutex> guard(g_faultsLock);
    Fault f{point, key, nth == 0 ? 1 : nth, 1, status};
    f.request = true;
    f.record = record;
    g_faults.push_back(f);
    g_any.store(true, std::memory_order_release);
}

void FaultClearAll()
{
    std::lock_guard<std::mutex> guard(g_faultsLock);
    g_faults.clear();
    g_any.store(false, std::memory_order_release);
}

// The sum of one counter of the faults armed at this point.
static unsigned Sum(const std::string& point, unsigned Fault::*counter)
{
    std::lock_guard<std::mutex> guard(g_faultsLock);
    unsigned n = 0;
    for (const Fault& f : g_faults) {
        if (f.point == point) {
            n += f.*counter;
        }
    }
    return n;
}

unsigned FaultFired(const std::string& point) { return Sum(point, &Fault::fired); }

unsigned FaultSeen(const std::string& point) { return Sum(point, &Fault::seen); }

std::vector<std::string> FaultSeenRequests(const std::string& point)
{
    std::lock_guard<std::mutex> guard(g_faultsLock);
    std::vector<std::string> out;
    size_t count = 0;
    for (const Fault& f : g_faults) {
        count += f.point == point ? f.requests.size() : 0;
    }
    out.reserve(count);
    for (const Fault& f : g_faults) {
        if (f.point == point) {
            for (const auto& [keyAt, detail] : f.requests) {
                std::string& text = out.emplace_back(&f.requestKeys[keyAt]);
                text += '/';
                text += std::to_string(detail);
            }
        }
    }
    return out;
}

}  // namespace kshim::host
