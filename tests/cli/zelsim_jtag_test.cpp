// `zelsim jtag`: the console's protocol as a client sees it, its start-up errors
// and how it stops. Each test listens on its own loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::VirtualHost;

namespace {

// A plain TCP client of the console.
class Client {
public:
    // Connects to port 5555 on the given loopback address; a failed connect is recorded rather
    // than thrown, so tests check connected() before using the client.
    explicit Client(const char* ip)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5555);
        inet_pton(AF_INET, ip, &a.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Closes the descriptor whether or not the connect succeeded.
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }

    // MSG_NOSIGNAL stops a send to a console that has already closed the connection from raising
    // SIGPIPE and ending the test; the result is ignored, so a lost send shows only in what comes
    // back.
    void send_raw(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

    // Everything up to and including the next prompt; empty at end of stream
    // or after a time-out.
    std::string until_prompt()
    {
        std::string got;
        // At least three bytes are needed because the shortest reply, nul("") followed by "> ", is
        // three bytes; a bare "> " therefore keeps the loop reading.
        while (got.size() < 3 || got.compare(got.size() - 2, 2, "> ") != 0) {
            pollfd p{fd_, POLLIN, 0};
            char c;
            // One byte per recv means nothing past the prompt is consumed. Each byte may wait up
            // to 5 s, and a time-out, error or end of stream discards all that was received.
            if (poll(&p, 1, 5000) <= 0 || recv(fd_, &c, 1, 0) != 1)
                return "";
            got.push_back(c);
        }
        return got;
    }

    // Everything that arrives until the console has been quiet for `quiet_ms`
    // or ends the connection; `ended` tells which.
    std::string drain(int quiet_ms, bool& ended)
    {
        std::string got;
        ended = false;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            char buf[256];
            // Silence for quiet_ms returns what has arrived, with ended left false.
            if (poll(&p, 1, quiet_ms) <= 0)
                return got;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // Both an orderly close (0) and an error such as a reset count as ended, which is why
            // the --reset case also expects a closed connection.
            if (n <= 0) {
                ended = true;
                return got;
            }
            got.append(buf, static_cast<size_t>(n));
        }
    }

    // True when the console ends the connection.
    bool closed_by_peer()
    {
        pollfd p{fd_, POLLIN, 0};
        char c;
        // True only for a readable event within 5 s followed by a zero-byte read; a data byte or a
        // time-out gives false.
        return poll(&p, 1, 5000) == 1 && recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The expected echo is the command as sent, without its line ending, then one NUL byte; for
// example nul("ab") is "ab" followed by '\0'.
std::string nul(const std::string& echo)
{
    return echo + std::string(1, '\0');
}

struct Exchange {
    std::string sent;
    std::string reply;  // after the greeting, without the trailing prompt
};

TEST(ZelsimJtag, AnswersEveryCommandWithEchoNulReplyAndPrompt)
{
    VirtualHost vh;
    vh.poke("0", 0x00003000, 0x12345678);
    // The first entry is the option negotiation, which echoes nothing. "read_smn 12288" is decimal
    // for 0x3000 and must read back the value written just before it. A "\r\n" ending is not
    // echoed, and a 2000-byte line echoes only its first 1024 bytes.
    const Exchange table[] = {
        {"\xFF\xFE\x03", nul("")},
        {"source ./jtag_up.tcl\n", nul("source ./jtag_up.tcl")},
        {"select_die0\n", nul("select_die0")},
        {"disable_pipeline\n", nul("disable_pipeline")},
        {"enable_smn\n", nul("enable_smn")},
        {"read_smn 0x10140000\n", nul("read_smn 0x10140000") + "0x63201d94\n"},
        {"read_smn 0x00003000\r\n", nul("read_smn 0x00003000") + "0x12345678\n"},
        {"write_smn 0x00003000 0xcafef00d\n", nul("write_smn 0x00003000 0xcafef00d")},
        {"read_smn 12288\n", nul("read_smn 12288") + "0xcafef00d\n"},
        {"\n", nul("")},
        {"read_smn\n", nul("read_smn") + "wrong # args: should be \"read_smn address\"\n"},
        {"read_smn 0x1g\n", nul("read_smn 0x1g") + "expected integer but got \"0x1g\"\n"},
        {"write_smn 0x3000 0x100000000\n",
         nul("write_smn 0x3000 0x100000000") + "expected integer but got \"0x100000000\"\n"},
        {"bogus 1\n", nul("bogus 1") + "invalid command name \"bogus\"\n"},
        {std::string(2000, 'x') + "\n", nul(std::string(1024, 'x')) + "command line too long\n"},
    };
    // The table runs twice, the second time with one byte per write, so until_prompt must assemble
    // replies byte by byte.
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte at a time" : "whole replies");
        JtagConsole console(vh.dir(), "0", loopback_ip("3.30"),
                            bytewise ? std::vector<std::string>{"--byte-at-a-time"}
                                     : std::vector<std::string>{});
        EXPECT_EQ(console.ready_line(), "zelsim jtag: card 0000:03:00.0 listening on " + std::string(loopback_ip("3.30")) + " port 5555");
        Client client(loopback_ip("3.30"));
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.until_prompt(), "Orvane ZEL virtual JTAG console, card 0000:03:00.0\n> ");
        // The register is reset on each pass, because the first pass's write_smn left 0xcafef00d
        // in it.
        vh.poke("0", 0x00003000, 0x12345678);
        for (const Exchange& e : table) {
            SCOPED_TRACE(e.sent.substr(0, 40));
            client.send_raw(e.sent);
            EXPECT_EQ(client.until_prompt(), e.reply + "> ");
        }
        // The write made through the console is visible in the host's register store.
        EXPECT_EQ(vh.peek("0", 0x3000), 0xcafef00du);
        // "exit" ends the session and the console.
        client.send_raw("exit\n");
        EXPECT_TRUE(client.closed_by_peer());
        EXPECT_EQ(console.wait_exit(), 0);
    }
}

TEST(ZelsimJtag, ServesTheNextClientWhenOneLeavesWithoutExit)
{
    VirtualHost vh;
    // The card is named by its PCI address here, where the other tests use its index.
    JtagConsole console(vh.dir(), "0000:03:00.0", loopback_ip("3.31"));
    {
        Client first(loopback_ip("3.31"));
        // The first client is destroyed at the closing brace, leaving without sending exit.
        ASSERT_FALSE(first.until_prompt().empty());
    }
    Client second(loopback_ip("3.31"));
    EXPECT_FALSE(second.until_prompt().empty());
    second.send_raw("read_smn 0x10140000\n");
    EXPECT_EQ(second.until_prompt(), nul("read_smn 0x10140000") + "0x63201d94\n> ");
    second.send_raw("exit\n");
    // Exit from the second client is what ends the console.
    EXPECT_EQ(console.wait_exit(), 0);
}

// Also while a trickling console is halfway through a reply.
TEST(ZelsimJtag, StopsCleanlyOnSigterm)
{
    VirtualHost vh;
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool client;
        bool greeted;  // the client waits for the whole greeting first
    } cases[] = {
        {"no client", {}, false, false},
        {"client connected", {}, true, true},
        {"trickling a reply", {"--trickle", "1000"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same address; each console has exited before the next one binds it.
        JtagConsole console(vh.dir(), "0", loopback_ip("3.32"), c.options);
        ASSERT_FALSE(console.ready_line().empty());
        std::optional<Client> client;
        if (c.client) {
            client.emplace(loopback_ip("3.32"));
            ASSERT_TRUE(client->connected());
            // In the trickling case the client does not wait, so the signal arrives while the
            // greeting is still being sent a byte per second.
            if (c.greeted) {
                ASSERT_FALSE(client->until_prompt().empty());
            }
        }
        console.terminate();
        // In every case the console must exit with status 0 within three seconds.
        EXPECT_EQ(console.wait_exit(std::chrono::seconds(3)), 0);
    }
}

// Each fault option as a client sees it. Replies count from the greeting (0);
// the client sends the negotiation and one read.
TEST(ZelsimJtag, FaultOptionsShapeTheReplies)
{
    VirtualHost vh;
    const std::string greeting = "Orvane ZEL virtual JTAG console, card 0000:03:00.0\n";
    const std::string read = "read_smn 0x10140000";
    const std::string read_reply = nul(read) + "0x63201d94\n";
    // The unsolicited line brings its own prompt, ahead of the read's reply.
    const std::string unsolicited = "console: target voltage changed\n> ";
    const struct {
        std::vector<std::string> options;
        std::string received;  // all the client gets for the three exchanges
        bool closed;           // the console ends the connection
    } cases[] = {
        {{}, greeting + "> " + nul("") + "> " + read_reply + "> ", false},
        {{"--mute-at", "0"}, "", false},
        {{"--mute-at", "2"}, greeting + "> " + nul("") + "> ", false},
        {{"--no-prompt-at", "1"}, greeting + "> " + nul("") + read_reply, false},
        {{"--unsolicited-at", "2"}, greeting + "> " + nul("") + "> " + unsolicited + read_reply + "> ",
         false},
        {{"--read-reply", "zz\n"}, greeting + "> " + nul("") + "> " + nul(read) + "zz\n> ", false},
        {{"--close-at", "0"}, greeting.substr(0, greeting.size() / 2), true},
        {{"--close-at", "2"}, greeting + "> " + nul("") + "> " + read_reply.substr(0, read_reply.size() / 2),
         true},
        {{"--close-after", "1"}, greeting + "> " + nul("") + "> ", true},
        {{"--close-after", "1", "--reset"}, greeting + "> " + nul("") + "> ", true},
        {{"--trickle", "1"}, greeting + "> " + nul("") + "> " + read_reply + "> ", false},
    };
    // Replies are numbered 0 for the greeting, 1 for the negotiation and 2 for the read, so for
    // example --close-after 1 ends the connection before the read is answered.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::string transcript = vh.path("transcript");
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--transcript", transcript});
        JtagConsole console(vh.dir(), "0", loopback_ip("3.34"), options);
        ASSERT_FALSE(console.ready_line().empty());
        Client client(loopback_ip("3.34"));
        ASSERT_TRUE(client.connected());
        // The negotiation and the read go in one write, so the console must split them itself.
        client.send_raw("\xFF\xFE\x03" + read + "\n");
        bool ended = false;
        // A 300 ms quiet period ends the read; with --trickle 1 the bytes arrive 1 ms apart, well
        // inside that.
        EXPECT_EQ(client.drain(300, ended), c.received);
        EXPECT_EQ(ended, c.closed);
        // The transcript holds what the client sent, up to where the console stopped reading.
        const std::string all = std::string("\xFF\xFE\x03") + read + "\n";
        // The transcript must be a prefix of what was sent, so a console that stopped reading
        // early, or read nothing, still passes.
        EXPECT_TRUE(all.starts_with(testsupport::read_file(transcript)));
        // The console is stopped even when it has closed the connection, so the next case can bind
        // the address.
        console.terminate();
        EXPECT_EQ(console.wait_exit(), 0);
    }
}

TEST(ZelsimJtag, StartUpErrors)
{
    const std::string kUsage =
        "usage: zelsim jtag DIR CARD [OPTION...]\n"
        "  --listen ADDR        listen on ADDR (default 127.0.0.1)\n"
        "  --byte-at-a-time     send every reply one byte per write\n"
        "  --trickle MS         send one byte every MS milliseconds\n"
        "  --close-at N         send half of reply N, then end the connection\n"
        "  --close-after N      send reply N, then end the connection\n"
        "  --reset              end a connection with a reset, not an orderly close\n"
        "  --mute-at N          send nothing from reply N on\n"
        "  --no-prompt-at N     send replies from N on without their prompt\n"
        "  --unsolicited-at N   send one line of console output before reply N\n"
        "  --read-reply TEXT    answer every read_smn with TEXT instead of the register\n"
        "  --transcript FILE    write every byte received from the client to FILE\n"
        "Replies count per connection: 0 the greeting, 1 the option negotiation, 2-5 the set-up, "
        "6 the first access.\n";
    VirtualHost vh;
    // This console holds 3.33 for the whole test, so the --listen case finds the address already
    // in use.
    JtagConsole busy(vh.dir(), "0", loopback_ip("3.33"));
    ASSERT_FALSE(busy.ready_line().empty());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"jtag", vh.dir(), "7"}, 1, "zelsim jtag: no card 7 in " + vh.dir() + "\n"},
        {{"jtag", vh.dir(), "0", "--listen", loopback_ip("3.33")},
         1,
         "zelsim jtag: cannot listen on " + std::string(loopback_ip("3.33")) + " port 5555: Address already in use\n"},
        {{"jtag", vh.dir()}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--fast"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--close-at"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--close-at", "x"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--trickle=-1"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--mute-at", "0x5"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--reset=1"}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--listen="}, 2, kUsage},
        {{"jtag", vh.dir(), "0", "--transcript", vh.dir() + "/no/such/dir/t"},
         1,
         "zelsim jtag: cannot open " + vh.dir() + "/no/such/dir/t: No such file or directory\n"},
    };
    // zelsim runs directly: status 1 for a failure at run time (no such card, listen or open
    // errors) and 2 for bad arguments, with stdout empty in every case.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {ZELSIM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The holding console is stopped only after all cases and must still exit with status 0.
    busy.terminate();
    EXPECT_EQ(busy.wait_exit(), 0);
}

}  // namespace
