// Password reading.
#include "kaflash/cli/password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_lines.h"

namespace {

constexpr tcflag_t ECHO_FLAGS = ECHO | ECHOE | ECHOK | ECHONL;
constexpr int restore_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal state to put back; only touched with the signals above blocked
// or from their handler.
struct termios saved_termios;
volatile sig_atomic_t echo_off = 0;

void restore_echo()
{
    if (echo_off) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        echo_off = 0;
    }
}

// Puts the echo back and lets the signal end the program as it would have.
void on_signal(int sig)
{
    restore_echo();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Echo off for its lifetime, with handlers that restore it if a signal ends
// the program meanwhile.
class EchoOff {
public:
    EchoOff()
    {
        struct termios t;
        if (tcgetattr(STDIN_FILENO, &t) != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "Cannot get the attribution of the terminal\n");
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(restore_signals); ++i)
            sigaction(restore_signals[i], &sa, &old_[i]);
        installed_ = true;
        saved_termios = t;
        t.c_lflag &= ~ECHO_FLAGS;
        echo_off = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0)
            echo_off = 0;
    }
    ~EchoOff()
    {
        restore_echo();
        if (installed_)
            for (size_t i = 0; i < std::size(restore_signals); ++i)
                sigaction(restore_signals[i], &old_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool installed_ = false;
    struct sigaction old_[std::size(restore_signals)] {};
};

}  // namespace

void restore_terminal_echo() { restore_echo(); }

std::string read_password(size_t limit)
{
    std::fflush(stdout);
    std::string typed;
    EchoOff echo;
    bool line_end = false;
    while (typed.size() < limit) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        typed += c;
        if (c == '\n' || c == '\r') {
            line_end = true;
            break;
        }
    }
    // The rest of an overlong line belongs to no later prompt.
    if (!line_end && typed.size() == limit) {
        char c;
        ssize_t n;
        while ((n = read(STDIN_FILENO, &c, 1)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && (c == '\n' || c == '\r'))
                break;
    }
    return typed;
}

bool password_accepted(const std::string& typed, const char* password)
{
    const size_t n = std::strlen(password);
    return typed.size() >= n && typed.compare(0, n, password) == 0;
}

void password_prompt(const char* text)
{
    if (json_lines_enabled()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
        return;
    }
    std::fputs(text, stdout);
}
