// Several devices' OSes on one thread: while the harness waits for one thing to happen, each OS
// service in the round is polled in turn, so that every OS answers its driver's indications (a
// hotspot's OS answers a station's association request while the station's OS waits for its
// connect task), as the OSes of separate machines would at once.
//
//     kshim::host::PollRound round;
//     round.Add([&] { hotspot.Poll(); });
//     round.Add([&] { laptop.Poll(); });
//     round.WaitUntil([&] { return laptop.TaskRunning() == 0; }, 30000);
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kshim::host {

class PollRound {
public:
    void Add(std::function<void()> poll) { polls_.push_back(std::move(poll)); }
    void Clear() { polls_.clear(); }
    // Polls every service, then waits for the next indication or 5 ms of the stand-in's clock, until
    // `done` (checked after each round) or the host's clock passes `realMs` or the stand-in's passes
    // `until`; true when `done` came.
    bool WaitUntil(const std::function<bool()>& done, unsigned realMs = 20000, int64_t until = INT64_MAX);
    // Polls every service once.
    void PollAll() const;

private:
    std::vector<std::function<void()>> polls_;
};

}  // namespace kshim::host
