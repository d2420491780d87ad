// The JTAG back-end against the virtual host's console, `zelsim jtag`, and its
// reply checks on their own. Each test listens on its own loopback address so
// that the tests can run in parallel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jtag_console.h"
#include "jtag_reply.h"
#include "smn_backend.h"
#include "testsupport.h"

using testsupport::mask_lines;
using testsupport::VirtualHost;

namespace {

const std::string kNegotiation = "<IAC fe 03>";
const std::vector<std::string> kSetup = {kNegotiation, "source ./jtag_up.tcl", "select_die0",
                                         "disable_pipeline", "enable_smn"};

// One card behind `zelsim jtag`, with a transcript of everything the client sent.
class Console {
public:
    explicit Console(const std::string& ip, std::vector<std::string> options = {},
                     const std::string& config = "{}")
        : vh_(config), transcript_(vh_.path("transcript"))
    {
        options.insert(options.end(), {"--transcript", transcript_});
        console_.emplace(vh_.dir(), "0", ip, options);
        if (console_->ready_line().empty())
            throw std::runtime_error("console did not start on " + ip);
    }
    std::string raw() const { return testsupport::read_file(transcript_); }
    std::vector<std::string> commands() const { return transcript_commands(raw()); }
    // Commands after the negotiation and the four set-up commands.
    std::vector<std::string> accesses() const
    {
        const auto all = commands();
        return all.size() <= kSetup.size() ? std::vector<std::string>{}
                                           : std::vector<std::string>(all.begin() + kSetup.size(), all.end());
    }
    void set_reg(uint32_t addr, uint32_t value) const { vh_.poke("0", addr, value); }
    uint32_t reg(uint32_t addr) const { return vh_.peek("0", addr); }
    int wait_exit() { return console_->wait_exit(); }

private:
    VirtualHost vh_;
    std::string transcript_;
    std::optional<JtagConsole> console_;
};

class JtagBackend : public testing::Test {
protected:
    void TearDown() override { jtag_smn_exit(); }
};

TEST_F(JtagBackend, StartUpNegotiatesAndSetsUpTheProbeThenSaysExit)
{
    Console console(loopback_ip("3.1"));
    ASSERT_EQ(jtag_smn_init(loopback_ip("3.1")), 0);
    EXPECT_EQ(console.commands(), kSetup);
    // The negotiation is exactly three bytes, and nothing carries a NUL.
    EXPECT_EQ(console.raw().substr(0, 4), std::string("\xFF\xFE\x03s", 4));
    EXPECT_EQ(console.raw().find('\0'), std::string::npos);

    jtag_smn_exit();
    EXPECT_EQ(console.wait_exit(), 0);
    EXPECT_TRUE(console.raw().ends_with("enable_smn\nexit\n"));
}

struct ReadCase {
    uint32_t addr;
    int width;
    uint32_t expected;
};

// Reads always fetch the aligned word and pick the lane out of it, whether the
// console answers in one piece or one byte at a time.
TEST_F(JtagBackend, ReadsPickTheLaneOutOfTheAlignedWord)
{
    constexpr ReadCase cases[] = {
        {0x10140000, 4, 0x74101d94}, {0x10140002, 2, 0x7410}, {0x10140000, 2, 0x1d94},
        {0x10140003, 1, 0x74},       {0x10140001, 1, 0x1d},   {0x10140002, 1, 0x10},
    };
    for (bool bytewise : {false, true}) {
        Console console(loopback_ip("3.2"),
                        bytewise ? std::vector<std::string>{"--byte-at-a-time"} : std::vector<std::string>{},
                        R"({"cards": [{"device_id": "0x7410"}]})");
        ASSERT_EQ(jtag_smn_init(loopback_ip("3.2")), 0);
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "bytewise " << bytewise << " addr " << std::hex
                                            << c.addr << " width " << c.width);
            EXPECT_EQ(jtag_smn_read(c.addr, c.width), c.expected);
            EXPECT_EQ(console.commands().back(), "read_smn 0x10140000");
        }
        EXPECT_EQ(console.accesses().size(), std::size(cases));
        jtag_smn_exit();
    }
}

struct WriteCase {
    uint32_t addr;
    int width;
    uint32_t value;
    uint32_t expected_word;
};

// Every write is one read of the word and one write of the merged word; only
// the lane written changes, and a value wider than its lane never spills over.
TEST_F(JtagBackend, WritesReadTheWordThenWriteTheMergedWord)
{
    constexpr WriteCase cases[] = {
        {0x00001000, 4, 0xcafef00d, 0xcafef00d}, {0x00001002, 2, 0xbeef, 0xbeef5678},
        {0x00001000, 2, 0xbeef, 0x1234beef},     {0x00001001, 1, 0xab, 0x1234ab78},
        {0x00001003, 1, 0xab, 0xab345678},       {0x00001000, 1, 0xab, 0x123456ab},
        {0x00001001, 1, 0xFFFFFFAB, 0x1234ab78}, {0x00001000, 2, 0xFFFF5555, 0x12345555},
    };
    Console console(loopback_ip("3.3"));
    ASSERT_EQ(jtag_smn_init(loopback_ip("3.3")), 0);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "addr " << c.addr << " width " << c.width
                                        << " value " << c.value);
        console.set_reg(0x1000, 0x12345678);
        const size_t before = console.accesses().size();
        jtag_smn_write(c.addr, c.width, c.value);
        const auto all = console.accesses();
        const std::vector<std::string> sent(all.begin() + before, all.end());
        char write_cmd[64];
        std::snprintf(write_cmd, sizeof write_cmd, "write_smn 0x00001000 0x%08x", c.expected_word);
        EXPECT_EQ(sent, (std::vector<std::string>{"read_smn 0x00001000", write_cmd}));
        EXPECT_EQ(console.reg(0x1000), c.expected_word);
    }
}

TEST_F(JtagBackend, DeviceAndVendorIdComeFromTheIdRegister)
{
    Console console(loopback_ip("3.5"), {}, R"({"cards": [{"device_id": "0x7410"}]})");
    ASSERT_EQ(jtag_smn_init(loopback_ip("3.5")), 0);
    EXPECT_EQ(jtag_get_current_device_id(), 0x7410);
    EXPECT_EQ(jtag_get_curent_vender_id(), 0x1d94);
}

std::string reply_to(const std::string& echo, const std::string& text)
{
    return echo + std::string(1, '\0') + text + "> ";
}

// A reply counts only when it echoes its command; a read's text must be one
// hexadecimal number of at most 32 bits; an access reply longer than the reply
// buffer is refused, set-up output may be of any length.
TEST(JtagReply, ChecksEchoValueAndLength)
{
    using K = jtag_reply_kind;
    using C = jtag_reply_check;
    const std::string rd = "read_smn 0x00001000";
    const std::string wr = "write_smn 0x00001000 0x00000005";
    const std::string at_limit = reply_to(rd, "0x1" + std::string(JTAG_REPLY_MAX - rd.size() - 6, ' '));
    const struct {
        std::string reply;
        std::string command;
        K kind;
        C check;
        uint32_t value;
    } cases[] = {
        {reply_to(rd, "0x0000abcd\n"), rd, K::read, C::ok, 0xabcd},
        {reply_to(rd, "0XFFFFFFFF\n"), rd, K::read, C::ok, 0xffffffff},
        {reply_to(rd, "0000abcd\n"), rd, K::read, C::ok, 0xabcd},  // bare digits are hexadecimal
        {reply_to(rd, "  12\r\n"), rd, K::read, C::ok, 0x12},
        {at_limit, rd, K::read, C::ok, 1},
        {reply_to(rd, "0x0000abcd77\n"), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, "0000abcd77\n"), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, "0x0000abcd ok\n"), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, "0x\n"), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, "-1\n"), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, ""), rd, K::read, C::not_a_number, 0},
        {reply_to(rd, "expected integer but got \"0x1g\"\n"), rd, K::read, C::not_a_number, 0},
        {reply_to("read_smn 0x00002000", "0x1\n"), rd, K::read, C::wrong_echo, 0},
        {reply_to(wr, ""), rd, K::read, C::wrong_echo, 0},
        {"console: target voltage changed\n> ", rd, K::read, C::no_echo, 0},
        {at_limit + " ", rd, K::read, C::overlong, 0},
        {reply_to(rd, std::string(300, '0')), rd, K::read, C::overlong, 0},
        {reply_to(wr, ""), wr, K::write, C::ok, 0},
        {reply_to(wr, "anything\n"), wr, K::write, C::ok, 0},
        {reply_to(rd, ""), wr, K::write, C::wrong_echo, 0},
        {reply_to(wr, std::string(300, ' ')), wr, K::write, C::overlong, 0},
        {reply_to("enable_smn", std::string(3000, 'x')), "enable_smn", K::setup, C::ok, 0},
        {reply_to("select_die0", ""), "enable_smn", K::setup, C::wrong_echo, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jtag_printable(c.reply.data(), c.reply.size()));
        uint32_t value = 0;
        EXPECT_EQ(jtag_parse_reply(c.reply.data(), c.reply.size(), c.command.c_str(), c.kind, &value),
                  c.check);
        EXPECT_EQ(value, c.value);
    }
}

struct StartFailure {
    const char* address;
    std::vector<std::string> console;  // options; none: nothing listens
    const char* timeout;               // LIBTUNE_JTAG_TIMEOUT_MS, or null
    const char* first_line;            // line numbers masked; a trailing '*' matches any rest
};

TEST_F(JtagBackend, StartUpFailuresAreReportedAndReturnMinusOne)
{
    const StartFailure cases[] = {
        {loopback_ip("3.7"), {}, nullptr, "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"},
        {"no-such-host.invalid", {}, nullptr,
         "[ERROR]: jtagSrvConnect(),N: getaddrinfo() failed for no-such-host.invalid: *"},
        // The console greets, then goes away during the negotiation.
        {loopback_ip("3.8"), {"--close-at", "1"}, nullptr,
         "[ERROR]: jtagWaitReply(),N: Jtag server closed the connection while a reply was "
         "awaited\n"},
        {loopback_ip("3.8"), {"--mute-at", "0"}, "200",
         "[ERROR]: jtagWaitReply(),N: Jtag server sent no greeting within 200 ms\n"},
        {loopback_ip("3.8"), {"--mute-at", "1"}, "200",
         "[ERROR]: jtagWaitReply(),N: Jtag server sent no reply to the option negotiation within "
         "200 ms\n"},
        {loopback_ip("3.8"), {"--unsolicited-at", "3"}, nullptr,
         "[ERROR]: jtagWaitReply(),N: Jtag reply to \"select_die0\" carries no echo of its command: "
         "\"console: target voltage changed\\x0a> \"\n"},
    };
    const std::string last_line = "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n";
    alarm(20);  // a start-up that never gives up fails here instead of stalling the suite
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " " << testing::PrintToString(c.console));
        std::optional<Console> console;
        if (!c.console.empty())
            console.emplace(c.address, c.console);
        c.timeout ? setenv("LIBTUNE_JTAG_TIMEOUT_MS", c.timeout, 1) : unsetenv("LIBTUNE_JTAG_TIMEOUT_MS");
        testing::internal::CaptureStdout();
        const int rc = jtag_smn_init(c.address);
        std::fflush(stdout);
        const std::string out = mask_lines(testing::internal::GetCapturedStdout());
        EXPECT_EQ(rc, -1);
        const std::string first = c.first_line;
        if (first.back() == '*') {
            EXPECT_EQ(out.substr(0, first.size() - 1), first.substr(0, first.size() - 1));
            const size_t eol = out.find('\n');
            EXPECT_EQ(out.substr(eol == std::string::npos ? 0 : eol + 1), last_line);
        } else {
            EXPECT_EQ(out, first + last_line);
        }
    }
    unsetenv("LIBTUNE_JTAG_TIMEOUT_MS");
    alarm(0);
}

// The reply deadline is checked before anything is sent: a value that is not a
// whole number of milliseconds in range stops the start-up.
TEST_F(JtagBackend, ReplyDeadlineSettingIsChecked)
{
    Console console(loopback_ip("3.13"));
    for (const char* bad : {"", "0", "-5", "abc", "200ms", "3600001", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        setenv("LIBTUNE_JTAG_TIMEOUT_MS", bad, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(jtag_smn_init(loopback_ip("3.13")), -1);
        std::fflush(stdout);
        EXPECT_EQ(mask_lines(testing::internal::GetCapturedStdout()),
                  "[ERROR]: reply_timeout(),N: LIBTUNE_JTAG_TIMEOUT_MS must be a whole number of "
                  "milliseconds from 1 to 3600000: \"" + std::string(bad) + "\"\n"
                  "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n");
    }
    setenv("LIBTUNE_JTAG_TIMEOUT_MS", "3600000", 1);
    EXPECT_EQ(jtag_smn_init(loopback_ip("3.13")), 0);
    unsetenv("LIBTUNE_JTAG_TIMEOUT_MS");
    EXPECT_EQ(console.commands(), kSetup);  // nothing was sent for the refused settings
}

TEST_F(JtagBackend, RemoteInitReportsItsOwnLine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(jtag_smn_init_remote(loopback_ip("3.9")), -1);
    std::fflush(stdout);
    EXPECT_EQ(mask_lines(testing::internal::GetCapturedStdout()),
              "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"
              "[ERROR]: jtag_smn_init_remote(),N: smn remote init error\n");
}

// A console that goes away while a reply is awaited ends the program with an
// error line instead of leaving it waiting forever; a reset counts the same.
TEST(JtagBackendDeathTest, ServerGoneWhileReplyAwaitedEndsTheProgram)
{
    const struct {
        bool reset;
        bool write;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reset " << c.reset << " write " << c.write);
        std::vector<std::string> opts = {"--close-at", "6"};  // the first access
        if (c.reset)
            opts.push_back("--reset");
        Console console(loopback_ip("3.10"), opts);
        EXPECT_EXIT(
            {
                dup2(2, 1);  // error lines go to standard output; the check reads stderr
                alarm(20);   // a hang fails the check instead of stalling the suite
                if (jtag_smn_init(loopback_ip("3.10")) != 0)
                    std::exit(3);
                if (c.write)
                    jtag_smn_write(0x1000, 1, 0x5);
                else
                    jtag_smn_read(0x1000, 4);
                std::exit(4);
            },
            testing::ExitedWithCode(1),
            "\\[ERROR\\]: jtagWaitReply\\(\\),[0-9]+: Jtag server closed the connection while a "
            "reply was awaited");
        // Nothing was written after the read went unanswered.
        EXPECT_EQ(console.accesses(), std::vector<std::string>{"read_smn 0x00001000"});
    }
}

// A console that has reset the connection makes the next send fail: the program
// ends with status 1 and the system's reason, also for the "exit" at the end,
// rather than being killed by SIGPIPE.
TEST(JtagBackendDeathTest, SendToAResetConnectionEndsTheProgram)
{
    for (bool at_exit : {false, true}) {
        SCOPED_TRACE(at_exit ? "exit" : "read");
        // Answers the first access, then resets.
        Console console(loopback_ip("3.12"), {"--close-after", "6", "--reset"});
        EXPECT_EXIT(
            {
                dup2(2, 1);
                alarm(20);
                if (jtag_smn_init(loopback_ip("3.12")) != 0)
                    std::exit(3);
                jtag_smn_read(0x1000, 4);
                usleep(50 * 1000);  // the reset has arrived
                if (at_exit)
                    jtag_smn_exit();
                else
                    jtag_smn_read(0x1000, 4);
                std::exit(4);
            },
            testing::ExitedWithCode(1),
            "\\[ERROR\\]: jtagSendCmd\\(\\),[0-9]+: Jtag Send Command Failed: "
            "(Broken pipe|Connection reset by peer)");
    }
}

}  // namespace
