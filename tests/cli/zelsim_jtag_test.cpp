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
    explicit Client(const char* ip)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5555);
        inet_pton(AF_INET, ip, &a.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }

    void send_raw(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

    // Everything up to and including the next prompt; empty at end of stream
    // or after a time-out.
    std::string until_prompt()
    {
        std::string got;
        while (got.size() < 3 || got.compare(got.size() - 2, 2, "> ") != 0) {
            pollfd p{fd_, POLLIN, 0};
            char c;
            if (poll(&p, 1, 5000) <= 0 || recv(fd_, &c, 1, 0) != 1)
                return "";
            got.push_back(c);
        }
        return got;
    }

    // True when the console ends the connection.
    bool closed_by_peer()
    {
        pollfd p{fd_, POLLIN, 0};
        char c;
        return poll(&p, 1, 5000) == 1 && recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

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
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte at a time" : "whole replies");
        JtagConsole console(vh.dir(), "0", "127.0.3.30",
                            bytewise ? std::vector<std::string>{"--byte-at-a-time"}
                                     : std::vector<std::string>{});
        EXPECT_EQ(console.ready_line(), "zelsim jtag: card 0000:03:00.0 listening on 127.0.3.30 port 5555");
        Client client("127.0.3.30");
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.until_prompt(), "Orvane ZEL virtual JTAG console, card 0000:03:00.0\n> ");
        vh.poke("0", 0x00003000, 0x12345678);
        for (const Exchange& e : table) {
            SCOPED_TRACE(e.sent.substr(0, 40));
            client.send_raw(e.sent);
            EXPECT_EQ(client.until_prompt(), e.reply + "> ");
        }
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
    JtagConsole console(vh.dir(), "0000:03:00.0", "127.0.3.31");
    {
        Client first("127.0.3.31");
        ASSERT_FALSE(first.until_prompt().empty());
    }
    Client second("127.0.3.31");
    EXPECT_FALSE(second.until_prompt().empty());
    second.send_raw("read_smn 0x10140000\n");
    EXPECT_EQ(second.until_prompt(), nul("read_smn 0x10140000") + "0x63201d94\n> ");
    second.send_raw("exit\n");
    EXPECT_EQ(console.wait_exit(), 0);
}

TEST(ZelsimJtag, StopsCleanlyOnSigterm)
{
    VirtualHost vh;
    for (bool with_client : {false, true}) {
        SCOPED_TRACE(with_client ? "client connected" : "no client");
        JtagConsole console(vh.dir(), "0", "127.0.3.32");
        ASSERT_FALSE(console.ready_line().empty());
        std::optional<Client> client;
        if (with_client) {
            client.emplace("127.0.3.32");
            ASSERT_FALSE(client->until_prompt().empty());
        }
        console.terminate();
        EXPECT_EQ(console.wait_exit(), 0);
    }
}

TEST(ZelsimJtag, StartUpErrors)
{
    VirtualHost vh;
    JtagConsole busy(vh.dir(), "0", "127.0.3.33");
    ASSERT_FALSE(busy.ready_line().empty());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"jtag", vh.dir(), "7"}, 1, "zelsim jtag: no card 7 in " + vh.dir() + "\n"},
        {{"jtag", vh.dir(), "0", "--listen", "127.0.3.33"},
         1,
         "zelsim jtag: cannot listen on 127.0.3.33 port 5555: Address already in use\n"},
        {{"jtag", vh.dir()}, 2, "usage: zelsim jtag DIR CARD [--listen ADDR] [--byte-at-a-time]\n"},
        {{"jtag", vh.dir(), "0", "--fast"},
         2,
         "usage: zelsim jtag DIR CARD [--listen ADDR] [--byte-at-a-time]\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {ZELSIM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    busy.terminate();
    EXPECT_EQ(busy.wait_exit(), 0);
}

}  // namespace
