// SMN access through the whole PCIe path on a virtual host, beside the bare cost
// it cannot avoid: the bus lock and the window operations themselves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "host/host.h"
#include "libtune.h"
#include "smnbus_lock.h"

namespace {

struct Setup {
    bench::BenchHost host;
    std::unique_ptr<plat::Window> window;
    int lock_fd = -1;

    Setup()
    {
        host.create();
        bench::QuietStdout quiet;  // the start-up banner, not the report
        drv_smn_init();
        auto& p = plat::get();
        p.pci_map_bar5(p.pci_find(0, 3, 0, 0), window);
        lock_fd = smnbus_lock(0);
    }
    ~Setup()
    {
        bench::QuietStdout quiet;
        drv_smn_reinit();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_FullRead32(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(smn_read32(0x1000));
}

void BM_BareRead32(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        smnbus_lock_take(s.lock_fd);
        s.window->write32(0x30, 0x1000);
        benchmark::DoNotOptimize(s.window->read32(0x34));
        smnbus_lock_release(s.lock_fd);
    }
}

void BM_FullWrite16(benchmark::State& state)
{
    setup();
    uint16_t v = 0;
    for (auto _ : state)
        smn_write16(0x1002, ++v);
}

// A 16-bit write is a read-modify-write of the word: index, data read, index, data write.
void BM_BareWrite16(benchmark::State& state)
{
    Setup& s = setup();
    uint32_t v = 0;
    for (auto _ : state) {
        smnbus_lock_take(s.lock_fd);
        s.window->write32(0x30, 0x1000);
        uint32_t w = s.window->read32(0x34);
        s.window->write32(0x30, 0x1000);
        s.window->write32(0x34, (w & 0xFFFF) | (++v << 16));
        smnbus_lock_release(s.lock_fd);
    }
}

// The two window operations of a plain write, for comparison.
void BM_BareTwoOpWrite(benchmark::State& state)
{
    Setup& s = setup();
    uint32_t v = 0;
    for (auto _ : state) {
        smnbus_lock_take(s.lock_fd);
        s.window->write32(0x30, 0x1000);
        s.window->write32(0x34, ++v);
        smnbus_lock_release(s.lock_fd);
    }
}

BENCHMARK(BM_FullRead32);
BENCHMARK(BM_BareRead32);
BENCHMARK(BM_FullWrite16);
BENCHMARK(BM_BareWrite16);
BENCHMARK(BM_BareTwoOpWrite);

}  // namespace

BENCHMARK_MAIN();
