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
        RemoveAll(signal == SIGINT ? "stopped by SIGINT" : signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGHUP");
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
}  // namespace qzlsim
