// Runs `zelsim jtag` in the background for a test and stops it at the end, and
// reads back what a client sent it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Tests listen on port 5555 of a loopback address of their own, 127.P.A.B: P
// comes from the test process's ID, so that test suites running side by side on
// one machine do not meet there; A.B ("3.10") tells the tests of one suite apart.
inline const char* loopback_ip(const std::string& suffix)
{
    static std::map<std::string, std::string> ips;
    auto [it, added] = ips.try_emplace(suffix);
    if (added)
        it->second = "127." + std::to_string(getpid() % 250 + 1) + "." + suffix;
    return it->second.c_str();
}

class JtagConsole {
public:
    // Starts the console for `card` of the virtual host in `dir`, listening on
    // `ip`, and waits until it listens. Extra arguments follow the card.
    JtagConsole(const std::string& dir, const std::string& card, const std::string& ip,
                const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {ZELSIM_BIN, "jtag", dir, card, "--listen", ip};
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        // The ready line, or end of output when the console could not start.
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            char c;
            if (read(out_, &c, 1) != 1 || c == '\n')
                break;
            ready_line_.push_back(c);
        }
    }

    ~JtagConsole()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    const std::string& ready_line() const { return ready_line_; }

    void terminate() { kill(pid_, SIGTERM); }

    // Exit status once the console has ended, 128+signal if a signal ended it, or
    // -1 if it is still running after the timeout.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (status_ < 0) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else if (std::chrono::steady_clock::now() > end)
                return -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string ready_line_;
};

// The commands in a console transcript (`--transcript FILE`), one per line; a
// telnet negotiation (IAC and two bytes) shows as "<IAC fe 03>".
inline std::vector<std::string> transcript_commands(const std::string& raw)
{
    std::vector<std::string> cmds;
    std::string line;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (static_cast<unsigned char>(raw[i]) == 0xFF && i + 2 < raw.size()) {
            char iac[16];
            std::snprintf(iac, sizeof iac, "<IAC %02x %02x>", static_cast<unsigned char>(raw[i + 1]),
                          static_cast<unsigned char>(raw[i + 2]));
            cmds.push_back(iac);
            i += 2;
        } else if (raw[i] == '\n') {
            cmds.push_back(line);
            line.clear();
        } else {
            line.push_back(raw[i]);
        }
    }
    return cmds;
}
