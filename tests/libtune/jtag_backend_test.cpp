// The JTAG back-end against a scripted probe console. Each test listens on its own
// loopback address so that the tests can run in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_jtag_server.h"
#include "smn_backend.h"
#include "testsupport.h"

using testsupport::mask_lines;

namespace {

const std::vector<std::string> kSetup = {FakeJtagServer::NEGOTIATION, "source ./jtag_up.tcl",
                                         "select_die0", "disable_pipeline", "enable_smn"};

class JtagBackend : public testing::Test {
protected:
    void TearDown() override { jtag_smn_exit(); }
};

TEST_F(JtagBackend, StartUpNegotiatesAndSetsUpTheProbeThenSaysExit)
{
    FakeJtagServer server("127.0.3.1");
    ASSERT_EQ(jtag_smn_init("127.0.3.1"), 0);
    EXPECT_EQ(server.commands(), kSetup);
    // The negotiation is exactly three bytes, and nothing carries a NUL.
    EXPECT_EQ(server.raw().substr(0, 4), std::string("\xFF\xFE\x03s", 4));
    EXPECT_EQ(server.raw().find('\0'), std::string::npos);

    jtag_smn_exit();
    EXPECT_EQ(server.commands_when_gone().back(), "exit");
    EXPECT_EQ(server.raw().substr(server.raw().size() - 5), "exit\n");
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
        {0x10140000, 4, 0x63201d94}, {0x10140002, 2, 0x6320}, {0x10140000, 2, 0x1d94},
        {0x10140003, 1, 0x63},       {0x10140001, 1, 0x1d},   {0x10140002, 1, 0x20},
    };
    for (bool bytewise : {false, true}) {
        FakeJtagOptions opt;
        opt.byte_at_a_time = bytewise;
        FakeJtagServer server("127.0.3.2", opt);
        server.set_reg(0x10140000, 0x63201d94);
        ASSERT_EQ(jtag_smn_init("127.0.3.2"), 0);
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "bytewise " << bytewise << " addr " << std::hex
                                            << c.addr << " width " << c.width);
            EXPECT_EQ(jtag_smn_read(c.addr, c.width), c.expected);
            EXPECT_EQ(server.commands().back(), "read_smn 0x10140000");
        }
        EXPECT_EQ(server.accesses().size(), std::size(cases));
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
// the lane written changes.
TEST_F(JtagBackend, WritesReadTheWordThenWriteTheMergedWord)
{
    constexpr WriteCase cases[] = {
        {0x00001000, 4, 0xcafef00d, 0xcafef00d}, {0x00001002, 2, 0xbeef, 0xbeef5678},
        {0x00001000, 2, 0xbeef, 0x1234beef},     {0x00001001, 1, 0xab, 0x1234ab78},
        {0x00001003, 1, 0xab, 0xab345678},       {0x00001000, 1, 0xab, 0x123456ab},
    };
    FakeJtagServer server("127.0.3.3");
    ASSERT_EQ(jtag_smn_init("127.0.3.3"), 0);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "addr " << c.addr << " width " << c.width);
        server.set_reg(0x1000, 0x12345678);
        const size_t before = server.accesses().size();
        jtag_smn_write(c.addr, c.width, c.value);
        const auto all = server.accesses();
        const std::vector<std::string> sent(all.begin() + before, all.end());
        char write_cmd[64];
        std::snprintf(write_cmd, sizeof write_cmd, "write_smn 0x00001000 0x%08x", c.expected_word);
        EXPECT_EQ(sent, (std::vector<std::string>{"read_smn 0x00001000", write_cmd}));
        EXPECT_EQ(server.reg(0x1000), c.expected_word);
    }
}

TEST_F(JtagBackend, NarrowWriteValueNeverSpillsIntoOtherLanes)
{
    FakeJtagServer server("127.0.3.4");
    server.set_reg(0x2000, 0x11223344);
    ASSERT_EQ(jtag_smn_init("127.0.3.4"), 0);
    jtag_smn_write(0x2001, 1, 0xFFFFFFAB);
    EXPECT_EQ(server.reg(0x2000), 0x1122AB44u);
    jtag_smn_write(0x2000, 2, 0xFFFF5555);
    EXPECT_EQ(server.reg(0x2000), 0x11225555u);
}

TEST_F(JtagBackend, DeviceAndVendorIdComeFromTheIdRegister)
{
    FakeJtagServer server("127.0.3.5");
    server.set_reg(0x10140000, 0x63201d94);
    ASSERT_EQ(jtag_smn_init("127.0.3.5"), 0);
    EXPECT_EQ(jtag_get_current_device_id(), 0x6320);
    EXPECT_EQ(jtag_get_curent_vender_id(), 0x1d94);
}

// Replies longer than the reply buffer are cut; the prompt at their end still
// completes them, so the next command gets its own reply.
TEST_F(JtagBackend, OverlongRepliesAreCutAndStayInStep)
{
    FakeJtagOptions opt;
    opt.greeting = std::string(3000, 'G') + "\n> ";
    opt.read_padding = std::string(700, ' ') + "trailing console noise";
    FakeJtagServer server("127.0.3.6", opt);
    server.set_reg(0x3000, 0x0000abcd);
    server.set_reg(0x3004, 0x12345678);
    ASSERT_EQ(jtag_smn_init("127.0.3.6"), 0);
    EXPECT_EQ(jtag_smn_read(0x3000, 4), 0x0000abcdu);
    EXPECT_EQ(jtag_smn_read(0x3004, 4), 0x12345678u);
    EXPECT_EQ(jtag_smn_read(0x3000, 4), 0x0000abcdu);
}

// A read's value is the first ten characters after the echo's NUL, taken as
// hexadecimal with or without "0x": whatever the console adds right after them
// is not part of the value.
TEST_F(JtagBackend, ReadValueIsTheFirstTenCharactersOfTheReply)
{
    const struct {
        const char* format;
        const char* padding;
        uint32_t expected;
    } cases[] = {
        {"0x%08x", "", 0x0000abcd},
        {"0X%08X", "", 0x0000abcd},
        {"0x%08x", "77", 0x0000abcd},   // "0x0000abcd77": the digits after ten are dropped
        {"%08x", "", 0x0000abcd},       // bare digits are hexadecimal, not decimal
        {"%08x", "77", 0x00abcd77},     // ten characters, all digits
        {"%08x", " ok", 0x0000abcd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << c.padding);
        FakeJtagOptions opt;
        opt.read_format = c.format;
        opt.read_padding = c.padding;
        FakeJtagServer server("127.0.3.11", opt);
        server.set_reg(0x3000, 0x0000abcd);
        ASSERT_EQ(jtag_smn_init("127.0.3.11"), 0);
        EXPECT_EQ(jtag_smn_read(0x3000, 4), c.expected);
        jtag_smn_exit();
    }
}

struct StartFailure {
    const char* address;
    bool listening;
    const char* first_line;  // line numbers masked; a trailing '*' matches any rest
};

TEST_F(JtagBackend, StartUpFailuresAreReportedAndReturnMinusOne)
{
    const StartFailure cases[] = {
        {"127.0.3.7", false, "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"},
        {"no-such-host.invalid", false,
         "[ERROR]: jtagSrvConnect(),N: getaddrinfo() failed for no-such-host.invalid: *"},
        // The console greets, then goes away during the negotiation.
        {"127.0.3.8", true,
         "[ERROR]: jtagWaitReply(),N: Jtag server closed the connection while a reply was "
         "awaited\n"},
    };
    const std::string last_line = "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n";
    alarm(20);  // a start-up that never gives up fails here instead of stalling the suite
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.address);
        FakeJtagOptions opt;
        opt.close_at = 0;
        std::unique_ptr<FakeJtagServer> server;
        if (c.listening)
            server = std::make_unique<FakeJtagServer>(c.address, opt);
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
    alarm(0);
}

TEST_F(JtagBackend, RemoteInitReportsItsOwnLine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(jtag_smn_init_remote("127.0.3.9"), -1);
    std::fflush(stdout);
    EXPECT_EQ(mask_lines(testing::internal::GetCapturedStdout()),
              "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"
              "[ERROR]: jtag_smn_init_remote(),N: smn remote init error\n");
}

// A console that goes away while a reply is awaited ends the program with an
// error line instead of leaving it waiting forever; a reset counts the same.
TEST(JtagBackendDeathTest, ServerGoneWhileReplyAwaitedEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        bool reset;
        bool write;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reset " << c.reset << " write " << c.write);
        EXPECT_EXIT(
            {
                dup2(2, 1);  // error lines go to standard output; the check reads stderr
                alarm(20);   // a hang fails the check instead of stalling the suite
                FakeJtagOptions opt;
                opt.close_at = 5;  // the first access
                opt.reset = c.reset;
                FakeJtagServer server("127.0.3.10", opt);
                if (jtag_smn_init("127.0.3.10") != 0)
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
    }
}

// A console that has reset the connection makes the next send fail: the program
// ends with status 1 and the system's reason, also for the "exit" at the end,
// rather than being killed by SIGPIPE.
TEST(JtagBackendDeathTest, SendToAResetConnectionEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool at_exit : {false, true}) {
        SCOPED_TRACE(at_exit ? "exit" : "read");
        EXPECT_EXIT(
            {
                dup2(2, 1);
                alarm(20);
                FakeJtagOptions opt;
                opt.close_after = 5;  // answers the first access, then resets
                opt.reset = true;
                FakeJtagServer server("127.0.3.12", opt);
                if (jtag_smn_init("127.0.3.12") != 0 || jtag_smn_read(0x1000, 4) != 0)
                    std::exit(3);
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
