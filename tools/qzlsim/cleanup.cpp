// Folders removed on the ways out of the program (see cleanup.h).
#include "cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "air/pcap.h"

namespace qzlsim {
namespace {

struct Folder {
    std::string path;
    bool made;  // made by the run; false: the user's (--files)
};

std::mutex g_lock;
std::vector<Folder>& Registered()
{
    static std::vector<Folder> folders;
    return folders;
}

struct OpenCapture {
    std::shared_ptr<sim::air::PcapWriter> writer;
    std::string path;
};
std::vector<OpenCapture>& Captured()
{
    static std::vector<OpenCapture> captures;
    return captures;
}

// Writes what each open capture holds and closes it, so that a stopped run leaves the frames up to
// the stop in its capture file; once.
void CloseCaptures(const char* why)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (const OpenCapture& c : Captured()) {
        std::string error;
        const bool whole = c.writer->Close(&error);
        const size_t frames = c.writer->Frames();
        if (whole) {
            std::fprintf(stderr, "qzlsim: %s; the capture %s holds the %zu frames up to the stop\n", why, c.path.c_str(),
                         frames);
        } else {
            std::fprintf(stderr, "qzlsim: %s; the capture %s is incomplete: %s\n", why, c.path.c_str(), error.c_str());
        }
    }
    Captured().clear();
}

// Removes the folders the run made and names those it was given, on stderr; once.
void RemoveAll(const char* why)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (const Folder& f : Registered()) {
        if (f.made) {
            std::error_code error;
            std::filesystem::remove_all(f.path, error);
            std::fprintf(stderr, "qzlsim: %s; the firmware folder %s %s\n", why, f.path.c_str(),
                         error ? ("could not be removed: " + error.message()).c_str() : "was removed");
        } else {
            std::fprintf(stderr, "qzlsim: %s; the firmware files stay in %s (--files)\n", why, f.path.c_str());
        }
    }
    Registered().clear();
}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void StartCleanup()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // Every thread started after this inherits the mask: the signals reach only the waiting thread,
    // which runs ordinary code (no handler interrupts the simulation in the middle of a lock).
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            return;
        }
        const char* why = signal == SIGINT ? "stopped by SIGINT" : signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGHUP";
        CloseCaptures(why);
        RemoveAll(why);
        std::fflush(stdout);
        _exit(128 + signal);
    }).detach();
    std::set_terminate([] {
        RemoveAll("ended by an uncaught exception");
        std::abort();
    });
}

namespace Folders {

void Made(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Registered().push_back({path, true});
}

void Given(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Registered().push_back({path, false});
}

void Gone(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Folder>& folders = Registered();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (it->path == path) {
            folders.erase(it);
            return;
        }
    }
}

}  // namespace Folders

namespace Captures {

void Open(std::shared_ptr<sim::air::PcapWriter> writer, const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Captured().push_back({std::move(writer), path});
}

void Closed(const sim::air::PcapWriter* writer)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<OpenCapture>& captures = Captured();
    for (auto it = captures.begin(); it != captures.end(); ++it) {
        if (it->writer.get() == writer) {
            captures.erase(it);
            return;
        }
    }
}

}  // namespace Captures
}  // namespace qzlsim
