// The folders a run makes for the platform's file system, removed on every way out of the program it
// controls: the scenario's end (the owner removes its folder and forgets it), a stop by a signal
// (SIGINT, SIGTERM, SIGHUP: a time-out's kill, a Ctrl-C) and an uncaught exception. A folder the user
// gave (--files) is never removed; a stop says where it is.
//
//     StartCleanup();              // main, before any thread starts
//     Folders::Made(root);         // a new folder: removed if the run is stopped
//     Folders::Given(root);        // --files: named if the run is stopped, left as it is
//     Folders::Gone(root);         // removed (or let go) by its owner
//     Captures::Open(writer, path); // --pcap: on a stop, what was captured is written and the file closed
//     Captures::Closed(writer);    // closed by its owner
#pragma once

#include <memory>
#include <string>

namespace sim::air {
class PcapWriter;
}

namespace qzlsim {

// Blocks the stopping signals in every thread and starts the one thread that waits for them; sets the
// handler of an uncaught exception; ignores SIGXFSZ, so a file-size limit shows as a write error.
void StartCleanup();

namespace Folders {
void Made(const std::string& path);
void Given(const std::string& path);
void Gone(const std::string& path);
}  // namespace Folders

namespace Captures {
void Open(std::shared_ptr<sim::air::PcapWriter> writer, const std::string& path);
void Closed(const sim::air::PcapWriter* writer);
}  // namespace Captures

}  // namespace qzlsim
