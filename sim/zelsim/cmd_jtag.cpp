// `zelsim jtag DIR CARD [--listen ADDR] [OPTION...]`: a JTAG probe console for
// one card of a virtual host on TCP port 5555. It behaves like the probe server
// the JTAG back-end talks to: a greeting ending in the prompt "> ", and for every
// command line its echo ended by a NUL, the reply text and the prompt. Reads and
// writes go to the same card model the PCIe window uses. Options make it
// misbehave as a real console may (slow, silent, out of step, cut off), so that
// every way the client can fail is reachable from a test.
#include "zelsim/commands.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace sim {
namespace {

constexpr const char* JTAG_SERVICE = "5555";
constexpr const char* DEFAULT_LISTEN = "127.0.0.1";
constexpr size_t MAX_LINE = 1024;

// Telnet bytes the back-end sends to negotiate options.
constexpr unsigned char TELNET_IAC = 0xFF;
constexpr unsigned char TELNET_WILL = 0xFB;
constexpr unsigned char TELNET_DONT = 0xFE;

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int)
{
    stop_requested = 1;
}

using Args = std::vector<std::string>;

// Parses a 32-bit number ("0x..." or decimal); false if it is not one.
bool parse_u32(const std::string& text, uint32_t& out)
{
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Misbehaviours of the console. Replies are counted per connection: 0 is the
// greeting, 1 the answer to the option negotiation, 2 to 5 the set-up commands,
// 6 the first access.
struct Faults {
    bool byte_at_a_time = false;
    long trickle_ms = 0;         // pause before every byte sent
    long close_at = -1;          // instead of this reply, half of it, then the end
    long close_after = -1;       // this reply, then the end of the connection
    bool reset = false;          // the end is a reset, not an orderly close
    long mute_at = -1;           // nothing at all from this reply on
    long no_prompt_at = -1;      // replies from this one on come without their prompt
    long unsolicited_at = -1;    // one line of console output before this reply
    std::optional<std::string> read_reply;  // every read answered with this text
    std::string transcript;      // file that receives every byte from the client
};

// The line a console prints on its own, with a fresh prompt.
constexpr const char* UNSOLICITED_LINE = "console: target voltage changed\n> ";

std::string not_integer(const std::string& text)
{
    return "expected integer but got \"" + text + "\"\n";
}

std::string cmd_accept(Card&, const Args&)
{
    return "";
}

std::string cmd_read_smn(Card& card, const Args& a)
{
    uint32_t addr;
    if (!parse_u32(a[1], addr))
        return not_integer(a[1]);
    char out[16];
    std::snprintf(out, sizeof out, "0x%08x\n", card.read32(addr & ~3u));
    return out;
}

std::string cmd_write_smn(Card& card, const Args& a)
{
    uint32_t addr, value;
    if (!parse_u32(a[1], addr))
        return not_integer(a[1]);
    if (!parse_u32(a[2], value))
        return not_integer(a[2]);
    card.write32(addr & ~3u, value);
    return "";
}

struct ConsoleCommand {
    const char* name;
    size_t args;        // words after the name
    const char* usage;  // for the wrong-argument-count reply
    std::string (*run)(Card& card, const Args& words);
};

// The probe set-up commands only have to be accepted: the virtual probe is always
// attached to die 0 with SMN access on.
constexpr ConsoleCommand console_commands[] = {
    {"source", 1, "source fileName", cmd_accept},
    {"select_die0", 0, "select_die0", cmd_accept},
    {"disable_pipeline", 0, "disable_pipeline", cmd_accept},
    {"enable_smn", 0, "enable_smn", cmd_accept},
    {"read_smn", 1, "read_smn address", cmd_read_smn},
    {"write_smn", 2, "write_smn address value", cmd_write_smn},
};

Args split_words(const std::string& line)
{
    Args words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string run_command(Card& card, const Args& words)
{
    if (words.empty())
        return "";
    for (const ConsoleCommand& c : console_commands) {
        if (words[0] != c.name)
            continue;
        if (words.size() != c.args + 1)
            return std::string("wrong # args: should be \"") + c.usage + "\"\n";
        return c.run(card, words);
    }
    return "invalid command name \"" + words[0] + "\"\n";
}

enum class SessionEnd { client_gone, exit_command, stop_signal };

// One client connection.
class Session {
public:
    Session(int fd, Card& card, const Faults& faults, int transcript, const sigset_t& wait_mask)
        : fd_(fd), card_(card), faults_(faults), transcript_(transcript), wait_mask_(wait_mask) {}

    SessionEnd run()
    {
        if (!send_reply("Orvane ZEL virtual JTAG console, card " + card_.bus() + "\n"))
            return SessionEnd::client_gone;
        char buf[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (ppoll(&p, 1, nullptr, &wait_mask_) < 0) {
                if (errno == EINTR && stop_requested)
                    return SessionEnd::stop_signal;
                if (errno == EINTR)
                    continue;
                return SessionEnd::client_gone;
            }
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return SessionEnd::client_gone;
            // Recorded before any of it is answered, so a client that has its
            // reply finds its command in the transcript.
            if (transcript_ >= 0 && write(transcript_, buf, static_cast<size_t>(n)) != n)
                std::fprintf(stderr, "zelsim jtag: transcript: %s\n", std::strerror(errno));
            for (ssize_t i = 0; i < n; ++i) {
                switch (feed(static_cast<unsigned char>(buf[i]))) {
                case Fed::more:
                    break;
                case Fed::exit_command:
                    return SessionEnd::exit_command;
                case Fed::send_failed:
                    return SessionEnd::client_gone;
                }
            }
        }
    }

private:
    enum class Fed { more, exit_command, send_failed };

    Fed feed(unsigned char c)
    {
        // Telnet option negotiation: IAC, verb, option. Each negotiation is
        // answered with an empty reply so that the client sees its prompt.
        if (iac_state_ == 1) {
            if (c == TELNET_IAC) {
                iac_state_ = 0;
                return append(c);
            }
            iac_state_ = (c >= TELNET_WILL && c <= TELNET_DONT) ? 2 : 0;
            return Fed::more;
        }
        if (iac_state_ == 2) {
            iac_state_ = 0;
            return reply("", "") ? Fed::more : Fed::send_failed;
        }
        if (c == TELNET_IAC) {
            iac_state_ = 1;
            return Fed::more;
        }
        if (c != '\n')
            return append(c);

        std::string line;
        line.swap(line_);
        const bool overlong = overlong_;
        overlong_ = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const Args words = split_words(line);
        if (!overlong && words.size() == 1 && words[0] == "exit")
            return Fed::exit_command;
        std::string text;
        if (overlong)
            text = "command line too long\n";
        else if (faults_.read_reply && !words.empty() && words[0] == "read_smn")
            text = *faults_.read_reply;
        else
            text = run_command(card_, words);
        return reply(line, text) ? Fed::more : Fed::send_failed;
    }

    Fed append(unsigned char c)
    {
        if (line_.size() < MAX_LINE)
            line_.push_back(static_cast<char>(c));
        else
            overlong_ = true;
        return Fed::more;
    }

    // Echo of the command line, its NUL, the reply text and the prompt.
    bool reply(const std::string& echo, const std::string& text)
    {
        std::string out = echo;
        out.push_back('\0');
        out += text;
        return send_reply(out);
    }

    // One reply and its prompt, as the faults shape it. False when the
    // connection is gone or has been ended on purpose.
    bool send_reply(const std::string& body)
    {
        const long n = replies_++;
        if (faults_.mute_at >= 0 && n >= faults_.mute_at)
            return true;
        if (n == faults_.unsolicited_at && !send_text(UNSOLICITED_LINE))
            return false;
        if (n == faults_.close_at) {
            send_text(body.substr(0, body.size() / 2));
            return end_connection();
        }
        const bool prompt = faults_.no_prompt_at < 0 || n < faults_.no_prompt_at;
        if (!send_text(prompt ? body + "> " : body))
            return false;
        return n == faults_.close_after ? end_connection() : true;
    }

    // Ends the connection from this side, with a reset if asked for; the caller
    // closes the descriptor.
    bool end_connection()
    {
        if (faults_.reset) {
            linger l{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            shutdown(fd_, SHUT_RDWR);
        }
        return false;
    }

    bool send_text(const std::string& out)
    {
        const bool bytewise = faults_.byte_at_a_time || faults_.trickle_ms > 0;
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            if (faults_.trickle_ms > 0) {
                // A stop request ends a slow reply rather than waiting for it.
                const timespec pause{faults_.trickle_ms / 1000, faults_.trickle_ms % 1000 * 1000000L};
                if (ppoll(nullptr, 0, &pause, &wait_mask_) < 0 && stop_requested)
                    return false;
            }
            const size_t chunk = bytewise ? 1 : left;
            const ssize_t n = send(fd_, p, chunk, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_;
    Card& card_;
    const Faults& faults_;
    int transcript_;
    const sigset_t& wait_mask_;
    long replies_ = 0;
    std::string line_;
    bool overlong_ = false;
    int iac_state_ = 0;  // 1 after IAC, 2 waiting for the option byte
};

struct Settings {
    std::string listen = DEFAULT_LISTEN;
    Faults faults;
};

// A reply number or a pause: decimal, 0 to 10^9.
bool parse_count(const char* text, long& out)
{
    const size_t len = std::strlen(text);
    if (len == 0 || len > 10 || std::strspn(text, "0123456789") != len)
        return false;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > 1000000000)
        return false;
    out = static_cast<long>(v);
    return true;
}

struct ConsoleOption {
    const char* name;
    const char* arg;  // null: the option takes no value
    const char* help;
    bool (*set)(Settings& s, const char* value);
};

constexpr ConsoleOption console_options[] = {
    {"--listen", "ADDR", "listen on ADDR (default 127.0.0.1)",
     [](Settings& s, const char* v) { s.listen = v; return !s.listen.empty(); }},
    {"--byte-at-a-time", nullptr, "send every reply one byte per write",
     [](Settings& s, const char*) { return s.faults.byte_at_a_time = true; }},
    {"--trickle", "MS", "send one byte every MS milliseconds",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.trickle_ms); }},
    {"--close-at", "N", "send half of reply N, then end the connection",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.close_at); }},
    {"--close-after", "N", "send reply N, then end the connection",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.close_after); }},
    {"--reset", nullptr, "end a connection with a reset, not an orderly close",
     [](Settings& s, const char*) { return s.faults.reset = true; }},
    {"--mute-at", "N", "send nothing from reply N on",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.mute_at); }},
    {"--no-prompt-at", "N", "send replies from N on without their prompt",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.no_prompt_at); }},
    {"--unsolicited-at", "N", "send one line of console output before reply N",
     [](Settings& s, const char* v) { return parse_count(v, s.faults.unsolicited_at); }},
    {"--read-reply", "TEXT", "answer every read_smn with TEXT instead of the register",
     [](Settings& s, const char* v) { s.faults.read_reply = v; return true; }},
    {"--transcript", "FILE", "write every byte received from the client to FILE",
     [](Settings& s, const char* v) { s.faults.transcript = v; return *v != '\0'; }},
};

int usage()
{
    std::fprintf(stderr, "usage: zelsim jtag DIR CARD [OPTION...]\n");
    for (const ConsoleOption& o : console_options) {
        const std::string form = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        std::fprintf(stderr, "  %-20s %s\n", form.c_str(), o.help);
    }
    std::fprintf(stderr, "Replies count per connection: 0 the greeting, 1 the option negotiation, "
                         "2-5 the set-up, 6 the first access.\n");
    return 2;
}

// Takes argv[i] (and its value) as an option; false if it is none or its value is bad.
bool take_option(Settings& s, int argc, char** argv, int& i)
{
    const std::string a = argv[i];
    for (const ConsoleOption& o : console_options) {
        const size_t n = std::strlen(o.name);
        if (a.compare(0, n, o.name) != 0)
            continue;
        if (a.size() == n) {
            if (!o.arg)
                return o.set(s, nullptr);
            return i + 1 < argc && o.set(s, argv[++i]);
        }
        if (o.arg && a[n] == '=')
            return o.set(s, argv[i] + n + 1);
    }
    return false;
}

int open_listener(const std::string& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(address.c_str(), JTAG_SERVICE, &hints, &res);
    if (gai != 0) {
        std::fprintf(stderr, "zelsim jtag: cannot resolve %s: %s\n", address.c_str(),
                     gai_strerror(gai));
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        std::fprintf(stderr, "zelsim jtag: cannot listen on %s port %s: %s\n", address.c_str(),
                     JTAG_SERVICE, std::strerror(errno));
        if (fd >= 0)
            close(fd);
        freeaddrinfo(res);
        return -1;
    }
    freeaddrinfo(res);
    return fd;
}

}  // namespace

int run_jtag(int argc, char** argv)
{
    std::vector<std::string> positional;
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            positional.push_back(argv[i]);
        else if (!take_option(settings, argc, argv, i))
            return usage();
    }
    if (positional.size() != 2)
        return usage();
    const std::string& listen_addr = settings.listen;

    std::unique_ptr<Host> host;
    Card* card = nullptr;
    try {
        host = std::make_unique<Host>(positional[0]);
        card = host->card(positional[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelsim jtag: %s\n", e.what());
        return 1;
    }
    if (!card) {
        std::fprintf(stderr, "zelsim jtag: no card %s in %s\n", positional[1].c_str(),
                     positional[0].c_str());
        return 1;
    }

    // SIGTERM and SIGINT are taken only while waiting for input, so a stop request
    // never interrupts a command half done.
    sigset_t stop_signals, wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    stop_requested = 0;

    int transcript = -1;
    if (!settings.faults.transcript.empty()) {
        transcript = open(settings.faults.transcript.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (transcript < 0) {
            std::fprintf(stderr, "zelsim jtag: cannot open %s: %s\n",
                         settings.faults.transcript.c_str(), std::strerror(errno));
            return 1;
        }
    }
    const int listener = open_listener(listen_addr);
    if (listener < 0) {
        if (transcript >= 0)
            close(transcript);
        return 1;
    }
    // Tests wait for this line before they connect.
    std::printf("zelsim jtag: card %s listening on %s port %s\n", card->bus().c_str(),
                listen_addr.c_str(), JTAG_SERVICE);
    std::fflush(stdout);

    int status = 0;
    for (bool done = false; !done;) {
        pollfd p{listener, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &wait_mask) < 0) {
            if (errno == EINTR && stop_requested)
                break;
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "zelsim jtag: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const SessionEnd end = Session(fd, *card, settings.faults, transcript, wait_mask).run();
        close(fd);
        done = end != SessionEnd::client_gone || stop_requested;
    }
    close(listener);
    if (transcript >= 0)
        close(transcript);
    return status;
}

}  // namespace sim
