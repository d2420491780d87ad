// A full `kaflash --update` of a 768 KiB image on a virtual R740 card
// (time_scale 0), run in this process: SMN accesses per programmed page and per
// read page next to the least the flash command sequence needs, and the time a
// real card would take (card_s: every access at the stated cost plus the tool's
// sleeps, beside floor_s: the fewest page accesses plus the part's own times;
// virtual_host_s is the virtual host's wall time, no part of either). The model's flash stays busy for as many status polls as
// a typical SPI NOR part needs at the tool's poll interval (page program 0.7 ms:
// 7 polls of 100 us; 64 KiB erase 0.28 s: 280 polls of 1 ms), so the delays the
// tool asks for are the real card's waits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.h"
#include "card_time.h"
#include "host/host.h"
#include "host/platform_sim.h"
#include "host/vbios_gen.h"
#include "kaflash/cli/frame.h"
#include "models/spi_controller.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t PROGRAM_BUSY_POLLS = 7;    // 0.7 ms at 100 us
constexpr uint32_t ERASE_BUSY_POLLS = 280;    // 0.28 s at 1 ms
constexpr double PAGE_PROGRAM_S = 0.7e-3;
constexpr double BLOCK_ERASE_S = 0.28;
constexpr double CLAIM_S = 1.0, RESET_S = 1.0;
constexpr uint32_t IMAGE = 0xC0000;
constexpr uint32_t PAGES = IMAGE / 256;
constexpr uint32_t BLOCKS = IMAGE / 0x10000;

// One command: command word, control word, one done poll, the acknowledge.
constexpr int CMD = 4;
// Page read: the read command and its 64 data words.
constexpr int MIN_READ = CMD + 64;
// Page program: write enable, 64 data words, the program command, and status
// polls (a command and data word 0 each) until the part is idle again.
constexpr int MIN_PROGRAM = CMD + 64 + CMD + int(PROGRAM_BUSY_POLLS + 1) * (CMD + 1);

struct Fixture {
    bench::BenchHost host;
    std::string image;
    Fixture()
    {
        image = host.file("rt.bin");
        sim::VbiosImageSpec spec;
        spec.family = sim::VbiosFamily::rt;
        const std::vector<uint8_t> data = sim::make_vbios_image(spec);
        FILE* f = std::fopen(image.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
            throw std::runtime_error("cannot write the image");
        const std::string cfg = R"({"time_scale":0,"cards":[{"board":"r740","flash":{"busy_polls_program":)" +
                                std::to_string(PROGRAM_BUSY_POLLS) + R"(,"busy_polls_erase":)" +
                                std::to_string(ERASE_BUSY_POLLS) + "}}]}";
        host.create(nlohmann::json::parse(cfg));
        unsetenv("LIBTUNE_LOG_LEVEL");
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Accesses between consecutive pages of one job (the first page of a job also
// carries the job's set-up, so it is not counted).
struct JobCount {
    uint64_t accesses = 0;
    uint64_t pages = 0;
};
struct Tally {
    JobCount jobs[3];
    int last_job = -1;
    uint64_t last_count = 0;
} tally;

void count_page(flash_job job, uint32_t, uint32_t)
{
    const uint64_t now = sim::spi_access_count();
    const int j = int(job);
    if (j == tally.last_job) {
        tally.jobs[j].accesses += now - tally.last_count;
        ++tally.jobs[j].pages;
    }
    tally.last_job = j;
    tally.last_count = now;
}

// The program's output goes nowhere while it runs.
class Quiet {
public:
    Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }

private:
    int out_, err_;
};

void BM_KaflashUpdate768K(benchmark::State& state)
{
    Fixture& f = fixture();
    tally = Tally{};
    uint64_t accesses = 0, window_ops = 0, slept_ns = 0;
    double wall = 0;
    int failures = 0;
    for (auto _ : state) {
        std::string a0 = "kaflash", a1 = "--index", a2 = "0", a3 = "--update", a4 = f.image;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        const uint64_t count0 = sim::spi_access_count();
        const uint64_t ops0 = sim::window_smn_access_count();
        const uint64_t sleep0 = sim::requested_sleep_ns();
        const auto t0 = std::chrono::steady_clock::now();
        int status;
        {
            Quiet quiet;
            flash_set_progress(count_page);
            status = kaflash_main(5, argv);
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += sim::spi_access_count() - count0;
        window_ops += sim::window_smn_access_count() - ops0;
        slept_ns += sim::requested_sleep_ns() - sleep0;
        failures += status != 0;
        tally.last_job = -1;
    }
    if (failures)
        state.SkipWithError("kaflash --update failed");
    const double n = double(state.iterations());
    const JobCount& prog = tally.jobs[int(flash_job::program)];
    const JobCount& read = tally.jobs[int(flash_job::read)];
    state.counters["smn_per_program_page"] = prog.pages ? double(prog.accesses) / double(prog.pages) : 0;
    state.counters["min_per_program_page"] = MIN_PROGRAM;
    state.counters["smn_per_read_page"] = read.pages ? double(read.accesses) / double(read.pages) : 0;
    state.counters["min_per_read_page"] = MIN_READ;
    state.counters["smn_per_update"] = double(accesses) / n;
    // A real card (card_time.h): every SMN access at the stated cost, and the delays
    // the tool asked for (busy polls, claim, resets) at their real length; against the
    // floor of the accesses the page sequences cannot do without and the part's erase
    // and program times with the sleeps the sequence mandates.
    const bench::CardTime card = bench::flash_card_time(window_ops / uint64_t(n), double(slept_ns) / 1e9 / n);
    const double floor_s = double(PAGES) * double(MIN_PROGRAM + MIN_READ) * bench::SMN_ACCESS_S +
                           BLOCKS * BLOCK_ERASE_S + PAGES * PAGE_PROGRAM_S + CLAIM_S + 2 * RESET_S;
    state.counters["smn_accesses"] = double(window_ops) / n;
    state.counters["access_us"] = bench::SMN_ACCESS_S * 1e6;
    state.counters["accesses_s"] = card.accesses_s;
    state.counters["tool_sleeps_s"] = card.tool_sleeps_s;
    state.counters["card_s"] = card.total();
    state.counters["floor_s"] = floor_s;
    state.counters["card_over_floor"] = card.total() / floor_s;
    state.counters["virtual_host_s"] = wall / n;
}

BENCHMARK(BM_KaflashUpdate768K)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
