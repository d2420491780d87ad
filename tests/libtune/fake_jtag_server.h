// A scripted JTAG probe console for back-end tests: listens on port 5555 of one
// loopback address, takes one client, records every command it receives and
// answers like the probe (echo, NUL, reply, "> ") from a small register map.
// Options script the misbehaviours a real console may show.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct FakeJtagOptions {
    bool byte_at_a_time = false;
    std::string greeting = "fake probe console\n> ";
    // Close the connection instead of answering the command with this index
    // (counting every command, the negotiation included); -1: never.
    int close_at = -1;
    // Close with a reset instead of an orderly end of stream.
    bool reset = false;
    // Answer the command with this index, then close; -1: never.
    int close_after = -1;
    // How a read reply shows the value (printf format of one unsigned), and
    // padding added after it, before the prompt.
    std::string read_format = "0x%08x";
    std::string read_padding;
};

class FakeJtagServer {
public:
    static constexpr const char* NEGOTIATION = "<IAC DONT SGA>";

    explicit FakeJtagServer(const char* ip, FakeJtagOptions opt = {}) : opt_(std::move(opt))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5555);
        inet_pton(AF_INET, ip, &a.sin_addr);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0) {
            close(listener_);
            throw std::runtime_error(std::string("fake server cannot listen on ") + ip);
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeJtagServer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    // Waits until the client has gone and returns everything it sent.
    std::vector<std::string> commands_when_gone()
    {
        thread_.join();
        thread_ = std::thread([] {});
        return commands();
    }

    void set_reg(uint32_t addr, uint32_t value)
    {
        std::lock_guard<std::mutex> g(mu_);
        regs_[addr] = value;
    }
    uint32_t reg(uint32_t addr)
    {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[addr];
    }
    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> g(mu_);
        return commands_;
    }
    // Commands after the negotiation and the four set-up commands.
    std::vector<std::string> accesses()
    {
        auto all = commands();
        return all.size() <= 5 ? std::vector<std::string>{}
                               : std::vector<std::string>(all.begin() + 5, all.end());
    }
    // Raw bytes received, for checks of exact framing.
    std::string raw()
    {
        std::lock_guard<std::mutex> g(mu_);
        return raw_;
    }

private:
    // Waits for readability, giving up when the server is being stopped.
    bool wait_readable(int fd)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void send_all(int fd, const std::string& s)
    {
        for (size_t i = 0; i < s.size();) {
            const size_t n = opt_.byte_at_a_time ? 1 : s.size() - i;
            const ssize_t w = send(fd, s.data() + i, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            i += static_cast<size_t>(w);
        }
    }

    std::string answer(const std::string& line)
    {
        unsigned addr = 0, value = 0;
        char out[64];
        std::lock_guard<std::mutex> g(mu_);
        if (std::sscanf(line.c_str(), "write_smn %x %x", &addr, &value) == 2) {
            regs_[addr] = value;
            return "";
        }
        if (std::sscanf(line.c_str(), "read_smn %x", &addr) == 1) {
            std::snprintf(out, sizeof out, opt_.read_format.c_str(), regs_[addr]);
            return out + opt_.read_padding + "\n";
        }
        return "";
    }

    void end_connection(int fd)
    {
        if (opt_.reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
    }

    void serve()
    {
        if (!wait_readable(listener_))
            return;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        send_all(fd, opt_.greeting);
        std::string line;
        int iac = 0;
        int index = 0;
        char buf[512];
        while (wait_readable(fd)) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            {
                std::lock_guard<std::mutex> g(mu_);
                raw_.append(buf, static_cast<size_t>(n));
            }
            for (ssize_t i = 0; i < n; ++i) {
                const unsigned char c = static_cast<unsigned char>(buf[i]);
                std::string cmd;
                if (iac > 0 || c == 0xFF) {
                    if (++iac < 3)
                        continue;
                    iac = 0;
                    cmd = NEGOTIATION;
                } else if (c != '\n') {
                    line.push_back(static_cast<char>(c));
                    continue;
                } else {
                    cmd.swap(line);
                }
                {
                    std::lock_guard<std::mutex> g(mu_);
                    commands_.push_back(cmd);
                }
                if (index++ == opt_.close_at) {
                    end_connection(fd);
                    return;
                }
                if (cmd == "exit")
                    continue;
                const std::string echo = cmd == NEGOTIATION ? "" : cmd;
                send_all(fd, echo + std::string(1, '\0') + answer(cmd) + "> ");
                if (index - 1 == opt_.close_after) {
                    end_connection(fd);
                    return;
                }
            }
        }
        close(fd);
    }

    FakeJtagOptions opt_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::map<uint32_t, uint32_t> regs_;
    std::vector<std::string> commands_;
    std::string raw_;
};
