// Running the testbed program as a person does: its exit status and what it printed on stdout and
// stderr, one run at a time or several side by side.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testbed {

struct Output {
    int status = -1;  // exit status; -1 when a signal ended the program
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/qzlsim-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file of this text in a folder of its own.
class TextFile {
public:
    TextFile(const std::string& text, const std::string& name = "world.toml") : path_(dir_.path() / name)
    {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string path() const { return path_.string(); }

private:
    TempDir dir_;
    std::filesystem::path path_;
};

// Runs the testbed with each of these argument strings (the shell splits them: quote what needs it),
// up to `jobs` at a time, each after the shell's `before` (e.g. "ulimit -f 4; ", or "exec timeout 5 ");
// the outputs in the same order.
inline std::vector<Output> QzlsimAll(const std::vector<std::string>& arguments, size_t jobs = 4,
                                     const std::string& before = "exec ")
{
    TempDir dir;
    std::vector<Output> outputs(arguments.size());
    std::vector<pid_t> running(arguments.size(), -1);
    auto file = [&](size_t i, const char* what) { return (dir.path() / (std::to_string(i) + what)).string(); };
    auto reap = [&](size_t i) {
        int raw = 0;
        if (running[i] > 0 && waitpid(running[i], &raw, 0) == running[i]) {
            outputs[i].status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        outputs[i].out = ReadFile(file(i, ".out"));
        outputs[i].err = ReadFile(file(i, ".err"));
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i >= jobs) {
            reap(i - jobs);
        }
        const std::string command = before + QZLSIM_PATH + " " + arguments[i] + " >" + file(i, ".out") +
                                    " 2>" + file(i, ".err") + " </dev/null";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            running[i] = pid;
        }
    }
    for (size_t i = arguments.size() > jobs ? arguments.size() - jobs : 0; i < arguments.size(); ++i) {
        reap(i);
    }
    return outputs;
}

// Runs the testbed with these arguments.
inline Output Qzlsim(const std::string& arguments) { return QzlsimAll({arguments}, 1).front(); }

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace testbed
