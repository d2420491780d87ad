// Register reads over JTAG against the virtual host's console, beside a bare
// request/reply round trip of the same size over the same kind of socket (TCP
// on loopback, small writes sent at once). The read should cost little more
// than the round trip it is built on.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host.h"
#include "jtag_server.h"
#include "smn_backend.h"

namespace {

constexpr const char* CONSOLE_IP = "127.0.3.200";
constexpr const char* BARE_IP = "127.0.3.201";
constexpr uint32_t ID_REG = 0x10140000;

// The console's exchange for one read, as the bare round trip repeats it.
const std::string kRequest = "read_smn 0x10140000\n";
const std::string kReply = std::string("read_smn 0x10140000") + '\0' + "0x63201d94\n> ";

int bare_client = -1;

sockaddr_in loopback(const char* ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5555);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

void no_delay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Child process: answers every request line with the fixed reply.
[[noreturn]] void bare_server(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    no_delay(fd);
    char buf[256];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            _exit(0);
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\n' && send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL) < 0)
                _exit(0);
    }
}

pid_t start_bare_server()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(BARE_IP);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        std::perror("bare server");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0)
        bare_server(listener);
    close(listener);
    bare_client = socket(AF_INET, SOCK_STREAM, 0);
    no_delay(bare_client);
    if (connect(bare_client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bare client");
        std::exit(1);
    }
    return pid;
}

// Runs `zelsim jtag` in a child process and waits for its ready line.
pid_t start_console(const std::string& dir)
{
    int ready[2];
    if (pipe(ready) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], 1);
        close(ready[0]);
        const std::string listen = CONSOLE_IP;
        char* argv[] = {const_cast<char*>("jtag"), const_cast<char*>(dir.c_str()),
                        const_cast<char*>("0"), const_cast<char*>("--listen"),
                        const_cast<char*>(listen.c_str()), nullptr};
        _exit(sim::jtag_server_main(5, argv));
    }
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
    }
    close(ready[0]);
    return pid;
}

void BM_BareRoundTrip(benchmark::State& state)
{
    char buf[256];
    for (auto _ : state) {
        send(bare_client, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < kReply.size()) {
            const ssize_t n = recv(bare_client, buf, sizeof buf, 0);
            if (n <= 0) {
                state.SkipWithError("bare server gone");
                return;
            }
            got += static_cast<size_t>(n);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

void BM_JtagRegisterRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(jtag_smn_read(ID_REG, 4));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JtagRegisterRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/bench_jtag.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    sim::Host::create(dir, nlohmann::json(), dir);

    const pid_t console = start_console(dir);
    const pid_t bare = start_bare_server();
    if (jtag_smn_init(CONSOLE_IP) != 0)
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    jtag_smn_exit();  // "exit" stops the console
    close(bare_client);
    waitpid(console, nullptr, 0);
    waitpid(bare, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
