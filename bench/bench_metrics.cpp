// `zeltune -a -metrics=FILE` on a virtual host with 8 cards: wall time of one scrape
// (it runs every minute on every host of a fleet, so it must stay well under 50 ms)
// and the SMN accesses per card, printed next to the fewest a scrape could make.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_common.h"
#include "host/host.h"
#include "host/platform_sim.h"
#include "libtune.h"
#include "zeltune/metrics/metrics.h"

namespace {

constexpr int CARDS = 8;

// The registers a scrape cannot do without, per card: Link Status and Link
// Capabilities of the three chip functions (6), their AER uncorrectable and
// correctable status (6), the two serial fuses (2), the xTRL enable (1), the seven
// xTRL link status registers (7) and 8 lane FOMs of each link that is up (56).
constexpr int MIN_ACCESSES_PER_CARD = 6 + 6 + 2 + 1 + 7 + 56;

struct Host {
    std::string top;
    std::string dir;
    Host()
    {
        char tmpl[] = "/tmp/bench_metrics.XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        top = tmpl;
        dir = top + "/host";
        nlohmann::json cfg = nlohmann::json::parse(R"({"time_scale":0})");
        for (int i = 0; i < CARDS; ++i) {
            char bus[16];
            std::snprintf(bus, sizeof bus, "0000:%02x:00.0", 0x03 + 0x10 * i);
            cfg["cards"].push_back({{"bus", bus}, {"device_id", "0x6320"}});
        }
        sim::Host::create(dir, cfg, top);
        setenv("LIBTUNE_SIM", dir.c_str(), 1);
    }
    ~Host() { std::filesystem::remove_all(top); }
};

void BM_MetricsScrape8Cards(benchmark::State& state)
{
    static Host host;
    bool ok;
    {
        bench::QuietStdout quiet;
        unsetenv("LIBTUNE_JTAG_ENABLE");
        ok = drv_smn_init() == 0;
    }
    if (!ok) {
        state.SkipWithError("the library did not start on the virtual host");
        return;
    }
    const std::string file = host.top + "/zel.prom";
    uint64_t accesses = 0;
    double seconds = 0;
    for (auto _ : state) {
        bench::QuietStdout quiet;
        const uint64_t before = sim::window_smn_access_count();
        const auto t0 = std::chrono::steady_clock::now();
        if (metrics_write_file(file, true) != 0)
            state.SkipWithError("the scrape failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += sim::window_smn_access_count() - before;
    }
    const double n = double(state.iterations());
    state.counters["ms_per_scrape"] = 1000 * seconds / n;
    state.counters["under_50ms"] = seconds / n < 0.050 ? 1 : 0;
    state.counters["smn_accesses_per_card"] = double(accesses) / n / CARDS;
    state.counters["smn_accesses_min_per_card"] = MIN_ACCESSES_PER_CARD;
    bench::QuietStdout quiet;
    drv_smn_reinit();
}

BENCHMARK(BM_MetricsScrape8Cards)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
