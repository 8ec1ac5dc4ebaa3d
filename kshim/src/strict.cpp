// IRQL bookkeeping and strict mode.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal.h"
#include "kshim/host/control.h"
#include "kshim/irql.h"

namespace {

// Keeps the IRQL and the spin lock count of each thread and reports calls that break the level
// rules. The raise, lower and may-block checks compare against the calling thread's own level, so
// they need no lock. They report through KshimViolation, which returns if a handler is installed
// and aborts the process otherwise. Fast fail takes its own path and ends in an abort whenever its
// hook returns.
std::mutex g_handlerLock;
kshim::host::ViolationHandler g_handler;
void (*g_fastFailHook)(ULONG) = nullptr;

}  // namespace

namespace kshim {
constinit thread_local ThreadLevel t_level{PASSIVE_LEVEL, 0};
}  // namespace kshim

using kshim::t_level;

// A thread that asks for its level runs stand-in code: from then on it takes part in the simulation
// (kshim/host/wait.h), so that time does not move on while it works.
KIRQL KeGetCurrentIrql()
{
    kshim::SchedParticipate();
    return t_level.irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    // An equal level passes. After a violation whose handler returned, the new level is still set.
    if (newIrql < t_level.irql) {
        KshimViolation("KeRaiseIrql to a lower level", nullptr);
    }
    *oldIrql = t_level.irql;
    t_level.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    if (newIrql > t_level.irql) {
        KshimViolation("KeLowerIrql to a higher level", nullptr);
    }
    t_level.irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KshimViolation(const char* what, const char* detail)
{
    kshim::host::Violation v{what ? what : "", detail ? detail : ""};
    kshim::host::ViolationHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself install
        // another handler without a deadlock.
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler) {
        handler(v);
        return;
    }
    std::fprintf(stderr, "kshim strict-mode failure: %s%s%s\n", v.what.c_str(), v.detail.empty() ? "" : ": ",
                 v.detail.c_str());
    std::fflush(stderr);
    std::abort();
}

void KshimMayBlock(const char* call)
{
    // APC_LEVEL itself still passes; at DISPATCH_LEVEL the detail reads "<call> at IRQL 2".
    if (t_level.irql > APC_LEVEL) {
        char detail[160];
        std::snprintf(detail, sizeof(detail), "%s at IRQL %u", call, static_cast<unsigned>(t_level.irql));
        KshimViolation("blocking call above APC_LEVEL", detail);
    }
}

[[noreturn]] void KshimFastFail(ULONG code)
{
    void (*hook)(ULONG) = g_fastFailHook;
    if (hook != nullptr) {
        // The hook can avoid the abort only by not returning here.
        hook(code);
    }
    std::fprintf(stderr, "kshim fast fail: code %u (corrupted list entry)\n", static_cast<unsigned>(code));
    std::fflush(stderr);
    std::abort();
}

namespace kshim {

int HeldSpinLocks() { return t_level.spinLocks; }
void NoteSpinLock(int delta) { t_level.spinLocks += delta; }

}  // namespace kshim

namespace kshim::host {

void SetViolationHandler(ViolationHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

void SetFastFailHook(void (*hook)(ULONG code)) { g_fastFailHook = hook; }

}  // namespace kshim::host
