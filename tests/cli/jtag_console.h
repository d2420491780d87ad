// Runs `zelsim jtag` in the background for a test and stops it at the end.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
