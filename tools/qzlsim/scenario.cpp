// The registry of the testbed's scenarios and what every scenario does first.
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kshim/host/control.h"
#include "kshim/host/dma.h"
#include "kshim/host/wait.h"
#include "kshim/trace.h"

namespace qzlsim {
namespace {

// Filled by the registrations' constructors before main runs; a function's own static, so the
// order in which the scenario files start does not matter.
std::vector<ScenarioInfo>& Registry()
{
    static std::vector<ScenarioInfo> registry;
    return registry;
}

}  // namespace

std::string DeviceArg::Text() const
{
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%04X", id);
    if (given.empty() || given == hex) {
        return hex;
    }
    return given + " (" + hex + ")";
}

Registration::Registration(const ScenarioInfo& info)
{
    std::vector<ScenarioInfo>& registry = Registry();
    auto before = [](const ScenarioInfo& a, const ScenarioInfo& b) {
        return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
    };
    registry.insert(std::upper_bound(registry.begin(), registry.end(), info, before), info);
}

size_t ScenarioCount() { return Registry().size(); }

const ScenarioInfo& ScenarioAt(size_t index) { return Registry().at(index); }

const ScenarioInfo* FindScenario(const std::string& name)
{
    for (const ScenarioInfo& info : Registry()) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

std::string SsidCheck(const std::string& text)
{
    if (text.empty() || text.size() > 32) {
        return "a network name is 1 to 32 bytes; \"" + Escaped(text) + "\" has " + std::to_string(text.size());
    }
    return {};
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

std::string PassphraseCheck(const std::string& text)
{
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    const bool hex = std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (text.size() >= 8 && text.size() <= 63 && printable) {
        return {};
    }
    if (text.size() == 64 && hex) {
        return {};
    }
    if (text.size() == 64) {
        return "a passphrase of 64 characters is the key itself: 64 hex digits";
    }
    if (!printable) {
        return "the passphrase holds a character that is not printable ASCII";
    }
    return "a WPA2 passphrase has 8 to 63 characters; this one has " + std::to_string(text.size());
}

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at text[i] (two to four
// bytes: no overlong form, no surrogate, nothing past U+10FFFF, no C1 control), or 0.
size_t PrintableUtf8At(const std::string& text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = lead == 0xC2 ? 0xA0 : 0x80;  // U+0080..U+009F are controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string Escaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const size_t utf8 = byte >= 0x80 ? PrintableUtf8At(text, i) : 0;
        if (utf8 != 0) {
            out.append(text, i, utf8);
            i += utf8;
            continue;
        }
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
            out += hex;
        }
        ++i;
    }
    return out;
}

size_t Characters(const std::string& text)
{
    size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

void BeginRun(const Run& run, size_t* violations)
{
    kshim::host::ResetDefaults();
    // The driver's common buffers are held whole from their allocation, as the OS holds them: the
    // process's memory then follows what the driver holds, and a long run's figures show growth only
    // where something grows (not the receive pools' pages as the device first walks through them).
    kshim::host::DmaSetCommitCommonBuffers(true);
    // The explanation of a failure reads the driver's errors back from the capture.
    kshim::host::TraceSetLevel(TRACE_LEVEL_INFORMATION);
    // The latest 16,384 records (about 6 MB, a hundred roams' worth): a long run's capture stays
    // bounded, and reaches its bound early in the run.
    kshim::host::TraceSetCapacity(1u << 14);
    kshim::host::TraceClear();
    kshim::host::TraceSetEcho(run.trace ? TRACE_LEVEL_INFORMATION : 0);
    kshim::host::SetViolationHandler([violations](const kshim::host::Violation& v) {
        ++*violations;
        std::printf("strict-mode failure: %s%s%s\n", v.what.c_str(), v.detail.empty() ? "" : ": ", v.detail.c_str());
    });
}

void Pause(int64_t span100ns)
{
    std::mutex mutex;
    kshim::host::WaitCond never;
    std::unique_lock<std::mutex> lock(mutex);
    (void)kshim::host::WaitFor(lock, never, span100ns, [] { return false; });
}

}  // namespace qzlsim
