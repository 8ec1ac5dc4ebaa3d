// Test main: strict-mode failures of the platform stand-in become test failures, every test starts
// from the stand-in's state a fresh process has (a program runs a whole suite in one process), and the
// files a test writes under ::testing::TempDir() (captures tshark reads back) are the process's own: two
// runs of one suite at once never overwrite each other's capture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "kshim/host/control.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/files.h"
#include "kshim/host/firmware_tables.h"
#include "kshim/host/recorder.h"
#include "kshim/host/registry.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wifi_caps.h"
#include "kshim/host/wificx_peer.h"

namespace {

uint8_t g_echo = 0;

// Settings back to their defaults, and the records an earlier test left (the event log, reset requests,
// file opens, indications, reported capabilities, peer calls, the registry) emptied.
void StartFromAFreshStandIn()
{
    kshim::host::ResetDefaults();
    kshim::host::TraceSetEcho(g_echo);
    kshim::host::SetViolationHandler([](const kshim::host::Violation& v) {
        ADD_FAILURE() << "strict-mode failure: " << v.what << (v.detail.empty() ? "" : ": ") << v.detail;
    });
    kshim::host::ErrorLogClear();
    kshim::host::DeviceResetClear();
    kshim::host::FileOpensClear();
    kshim::host::FilesClearDevices();
    kshim::host::FirmwareTablesReset();
    kshim::host::RegistryClear();
    kshim::host::WifiClearIndications();
    kshim::host::WifiClearCapabilities();
    kshim::host::ResetPeerRecords();
}

class FreshStandIn : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { StartFromAFreshStandIn(); }
};

}  // namespace

// AddressSanitizer's defaults for a test program (ASAN_OPTIONS still overrides them). It fills the first
// 4 KiB of every fresh heap block with 0xbe, a pattern that shows a read of memory nobody initialised
// (not a check: nothing is reported); a fifth of a data-path test's CPU was that fill, nearly all of it
// over byte vectors (frames, descriptors, events), which the standard library initialises itself. The
// first 64 bytes of a block, the fields of the small host records, still get the pattern.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=64";
}

int main(int argc, char** argv)
{
    // A death test's child runs the one statement in its parent's folder and never returns here.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i) {
        deathTestChild = deathTestChild || std::string(argv[i]).find("internal_run_death_test") != std::string::npos;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // Quiet by default; QZL_TRACE_ECHO=<level> echoes the driver's trace to stderr while debugging.
    const char* echo = std::getenv("QZL_TRACE_ECHO");
    g_echo = static_cast<uint8_t>(echo != nullptr ? std::atoi(echo) : 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStandIn);
    // A temporary folder of this process's own (under the one the environment names, if any).
    const char* base = std::getenv("TEST_TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qzltest.XXXXXX";
    std::string own;
    if (!deathTestChild && mkdtemp(pattern.data()) != nullptr) {
        own = pattern;
        setenv("TEST_TMPDIR", (own + "/").c_str(), 1);
    }
    const int result = RUN_ALL_TESTS();
    if (!own.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(own, ignored);
    }
    return result;
}
