// Register reads over JTAG against the virtual host's console, beside a bare
// request/reply round trip of the same read to the same console over the same
// kind of socket (TCP on loopback, small writes sent at once). Both read a plain
// register, which no device model serves, so the console's work is the same in
// both and the ratio of the two measures the client alone.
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

#include "bench_common.h"
#include "host/host.h"
#include "smn_backend.h"
#include "zelsim/commands.h"

namespace {

constexpr const char* CONSOLE_IP = "127.0.3.200";
constexpr uint32_t PLAIN_REG = 0x00016000;

// The console's exchange for one read of the plain register (which holds 0).
const std::string kRequest = "read_smn 0x00016000\n";
const std::string kReply = std::string("read_smn 0x00016000") + '\0' + "0x00000000\n> ";

bool jtag_connected = false;

sockaddr_in loopback(const char* ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5555);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Reads until `got` ends with the prompt; false when the console went away.
bool until_prompt(int fd, std::string& got)
{
    char buf[256];
    while (got.size() < 3 || got.compare(got.size() - 2, 2, "> ") != 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// One client that writes the read command and collects the reply itself: the
// least any client can do for a read.
void BM_BareRoundTrip(benchmark::State& state)
{
    if (jtag_connected) {
        state.SkipWithError("the console is serving the JTAG client");
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a = loopback(CONSOLE_IP);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !until_prompt(fd, got)) {
        state.SkipWithError("console not reachable");
        close(fd);
        return;
    }
    for (auto _ : state) {
        send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
        got.clear();
        if (!until_prompt(fd, got) || got != kReply) {
            state.SkipWithError("unexpected reply from the console");
            break;
        }
    }
    close(fd);  // the console goes on with its next client
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

void BM_JtagRegisterRead(benchmark::State& state)
{
    if (!jtag_connected && jtag_smn_init(CONSOLE_IP) != 0) {
        state.SkipWithError("JTAG start-up failed");
        return;
    }
    jtag_connected = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(jtag_smn_read(PLAIN_REG, 4));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JtagRegisterRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::BenchHost host;
    host.create();
    const pid_t console = bench::start_console(host.dir(), CONSOLE_IP);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (jtag_connected) {
        jtag_smn_exit();  // "exit" stops the console
        waitpid(console, nullptr, 0);
    } else {
        bench::stop_console(console);
    }
    return 0;
}
