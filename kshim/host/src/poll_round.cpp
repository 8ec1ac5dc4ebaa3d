// Several devices' OSes polled in turn on one thread (see poll_round.h).
#include "kshim/host/poll_round.h"

#include <algorithm>
#include <chrono>

#include "kshim/host/control.h"
#include "kshim/host/wifi.h"

namespace kshim::host {

void PollRound::PollAll() const
{
    for (const std::function<void()>& poll : polls_) {
        poll();
    }
}

bool PollRound::WaitUntil(const std::function<bool()>& done, unsigned realMs, int64_t until)
{
    constexpr int64_t kPollInterval = 5 * 10000;  // 5 ms of the stand-in's clock
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        PollAll();
        if (done()) {
            return true;
        }
        const int64_t now = ClockNow();
        if (std::chrono::steady_clock::now() >= deadline || now >= until) {
            return false;
        }
        (void)WifiWaitIndicationsAfter(WifiIndicationsEnd(), 5, std::min(until, now + kPollInterval));
    }
}

}  // namespace kshim::host
