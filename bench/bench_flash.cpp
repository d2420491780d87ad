// SPI flash layer on a virtual host (time_scale 0): reading and programming the
// 768 KiB image area. Reports SMN accesses per 256-byte page next to the least
// the command sequence needs, and wall time per MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.h"
#include "libtune.h"
#include "models/spi_controller.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t LEN = FLASH_IMAGE_SIZE;
constexpr uint32_t PAGES = LEN / SPI_PAGE_SIZE;
constexpr double MIB = LEN / double(1 << 20);
// A command is its command word, control word, one done poll and the acknowledge.
constexpr int CMD = 4;
// Page read: the read command and 64 data words.
constexpr int MIN_READ = CMD + 64;
// Page program: write enable, 64 data words, the program command, one status poll
// (its command and data word 0).
constexpr int MIN_PROGRAM = CMD + 64 + CMD + CMD + 1;

// One virtual host for the whole run, opened by the library in this process.
struct SimOnce {
    bench::BenchHost host;
    SimOnce()
    {
        host.create(nlohmann::json::parse(R"({"time_scale":0})"));
        if (drv_smn_init() != 0)
            throw std::runtime_error("drv_smn_init failed");
        flash_reset();
        flash_set_clock_divider(3);
    }
    ~SimOnce() { drv_smn_reinit(); }
};

SimOnce& sim_once()
{
    static SimOnce s;
    return s;
}

std::vector<uint8_t> image()
{
    std::mt19937 gen(42);
    std::vector<uint8_t> v(LEN);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

void report(benchmark::State& state, uint64_t accesses, double seconds, int minimum)
{
    const double pages = double(PAGES) * double(state.iterations());
    state.counters["smn_per_page"] = double(accesses) / pages;
    state.counters["min_per_page"] = minimum;
    state.counters["s_per_MiB"] = seconds / (MIB * double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * LEN);
}

void BM_FlashRead768K(benchmark::State& state)
{
    sim_once();
    std::vector<uint8_t> buf(LEN);
    uint64_t accesses = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = sim::spi_access_count();
        const auto t0 = std::chrono::steady_clock::now();
        flash_read(buf.data(), 0, LEN);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += sim::spi_access_count() - before;
        benchmark::DoNotOptimize(buf.data());
    }
    report(state, accesses, seconds, MIN_READ);
}

void BM_FlashProgram768K(benchmark::State& state)
{
    sim_once();
    const std::vector<uint8_t> data = image();
    uint64_t accesses = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        flash_erase_blocks(0, LEN, FLASH_OP_BE64K, 0x10000);
        state.ResumeTiming();
        const uint64_t before = sim::spi_access_count();
        const auto t0 = std::chrono::steady_clock::now();
        if (flash_program(data.data(), 0, LEN) != 0)
            state.SkipWithError("flash_program failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += sim::spi_access_count() - before;
    }
    report(state, accesses, seconds, MIN_PROGRAM);
}

BENCHMARK(BM_FlashRead768K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlashProgram768K)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
