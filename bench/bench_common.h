// Helpers shared by the benchmark programs: a virtual host in a temporary directory,
// keeping the library's own output off the benchmark report, and a JTAG console of
// the virtual host in a child process.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "zelsim/commands.h"

namespace bench {

// A temporary directory for one benchmark's files and its virtual host (DIR/host),
// built in this process and removed with everything in it at the end.
class BenchHost {
public:
    BenchHost()
    {
        char tmpl[] = "/tmp/zelbench.XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        top_ = tmpl;
    }
    ~BenchHost()
    {
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Builds the host (file names in the configuration are taken from the temporary
    // directory) and points the library at it.
    void create(const nlohmann::json& config = nlohmann::json::object())
    {
        sim::Host::create(dir(), config, top_);
        setenv("LIBTUNE_SIM", dir().c_str(), 1);
        unsetenv("LIBTUNE_JTAG_ENABLE");
    }
    std::string dir() const { return top_ + "/host"; }
    // A file beside the host.
    std::string file(const std::string& name) const { return top_ + "/" + name; }

private:
    std::string top_;
};

// Sends standard output to /dev/null for a scope (the library prints banners and
// results there), so that only the benchmark report reaches the terminal.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// Runs `zelsim jtag DIR 0 --listen IP` in a child process and returns once it
// listens (its ready line). The console ends when a client sends "exit".
inline pid_t start_console(const std::string& dir, const std::string& ip)
{
    int ready[2];
    if (pipe(ready) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], 1);
        close(ready[0]);
        char* argv[] = {const_cast<char*>("jtag"), const_cast<char*>(dir.c_str()),
                        const_cast<char*>("0"), const_cast<char*>("--listen"),
                        const_cast<char*>(ip.c_str()), nullptr};
        _exit(sim::run_jtag(5, argv));
    }
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
    }
    close(ready[0]);
    return pid;
}

// Stops a console that no client ended.
inline void stop_console(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace bench
