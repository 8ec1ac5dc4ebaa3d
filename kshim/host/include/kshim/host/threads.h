// The system threads the driver asked the OS for.
#pragma once

#include <vector>

namespace kshim::host {

// The system threads created (PsCreateSystemThread that succeeded) since the last clear, oldest first:
// the start context each was given. The latest 1024 are kept.
std::vector<void*> SystemThreadsCreated();
void SystemThreadsClear();

}  // namespace kshim::host
