// One eye capture of a 25G lane and of a 32G lane on a virtual host (time_scale 0):
// wall time per lane, SMN accesses per scope sample beside the fewest the accessor
// sequence of a sweep point needs, and the time the same capture would take on a card.
//
// Counters:
//   samples          scope samples started
//   smn_per_sample   16-bit lane accesses per sample over the whole capture
//   sweep_point      accesses between two samples of the sweep (the most frequent count)
//   sweep_minimum    what a sweep point cannot do without: both DAC selects and loads,
//                    the start, one done poll and the two counters
//   card time (card_time.h), its parts printed:
//     access_us      the stated cost of one access on a card
//     accesses_s     every lane access at that cost
//     tool_sleeps_s  the delays the tool asked for
//     sample_us      one sample: sample_count bits at the lane rate
//     busy_polls     done polls per sample a card would find still counting (the
//                    virtual host's sample is done on the first), each followed by
//                    the tool's 100 us sleep
//     waits_s        those polls and sleeps over the capture
//     card_s         accesses_s + tool_sleeps_s + waits_s
//     floor_s        sweep_minimum accesses per sample and the scope's counting time
//     card_over_floor
//   The virtual host's own wall time is the benchmark's time, never part of card_s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_common.h"
#include "card_time.h"
#include "host/host.h"
#include "host/platform_sim.h"
#include "libtune.h"
#include "platform/platform.h"
#include "zeltune/eye/eye_task.h"
#include "zeltune/eye/scope.h"

namespace {

constexpr uint32_t INDEX_REG = 0x30;
constexpr uint32_t DATA_REG = 0x34;
constexpr uint32_t SAMPLE_START = 0x8000;
constexpr double DONE_POLL_SLEEP_S = 100e-6;

// What one capture did, counted at the register window.
struct counts {
    uint64_t accesses = 0;       // 16-bit lane accesses: each reads its word once
    uint64_t samples = 0;
    uint64_t since_sample = 0;
    std::map<uint64_t, uint64_t> between;   // accesses between two samples -> how often
    uint32_t scope_ctrl = 0;     // lane register offset of the scope control word
};
counts tally;

class CountingWindow : public plat::Window {
public:
    explicit CountingWindow(std::unique_ptr<plat::Window> inner) : inner_(std::move(inner)) {}
    uint32_t read32(uint32_t offset) override
    {
        if (offset == DATA_REG) {
            ++tally.accesses;
            ++tally.since_sample;
        }
        return inner_->read32(offset);
    }
    void write32(uint32_t offset, uint32_t value) override
    {
        if (offset == INDEX_REG)
            index_ = value;
        // Lane 0 of a PHY: its registers sit at the PHY base plus their offset.
        if (offset == DATA_REG && tally.scope_ctrl && (index_ & 0xFFFF) == tally.scope_ctrl &&
            (value & SAMPLE_START)) {
            if (tally.samples)
                ++tally.between[tally.since_sample];
            ++tally.samples;
            tally.since_sample = 0;
        }
        inner_->write32(offset, value);
    }

private:
    std::unique_ptr<plat::Window> inner_;
    uint32_t index_ = 0;
};

// The virtual host's platform with counting windows.
class CountingPlatform : public plat::Platform {
public:
    explicit CountingPlatform(std::unique_ptr<plat::Platform> inner) : p_(std::move(inner)) {}
    std::string path(std::string_view host_path) override { return p_->path(host_path); }
    bool privileged() override { return p_->privileged(); }
    int list_dir(std::string_view host_path, std::vector<std::string>& names) override
    {
        return p_->list_dir(host_path, names);
    }
    int read_link(std::string_view host_path, std::string& target) override
    {
        return p_->read_link(host_path, target);
    }
    int pci_init() override { return p_->pci_init(); }
    plat::PciDev pci_find(unsigned d, unsigned b, unsigned dev, unsigned f) override
    {
        return p_->pci_find(d, b, dev, f);
    }
    int pci_probe(plat::PciDev dev) override { return p_->pci_probe(dev); }
    int pci_map_bar5(plat::PciDev dev, std::unique_ptr<plat::Window>& out) override
    {
        std::unique_ptr<plat::Window> w;
        int rc = p_->pci_map_bar5(dev, w);
        if (rc == 0)
            out = std::make_unique<CountingWindow>(std::move(w));
        return rc;
    }
    int pci_unmap(plat::PciDev, std::unique_ptr<plat::Window>& win) override
    {
        win.reset();
        return 0;
    }
    int phys_addr(const void* buffer, uint64_t* phys) override { return p_->phys_addr(buffer, phys); }
    FILE* open_file(std::string_view host_path, const char* mode) override
    {
        return p_->open_file(host_path, mode);
    }
    int replace_work_file(const std::string& name, const void* data, size_t size) override
    {
        return p_->replace_work_file(name, data, size);
    }
    int read_work_file(const std::string& name, std::string& out) override
    {
        return p_->read_work_file(name, out);
    }
    FILE* popen(const char* command) override { return p_->popen(command); }
    int pclose(FILE* stream) override { return p_->pclose(stream); }
    int ioctl(int fd, unsigned long request, void* arg) override { return p_->ioctl(fd, request, arg); }
    void sleep_ms(unsigned ms) override { p_->sleep_ms(ms); }
    void sleep_us(unsigned us) override { p_->sleep_us(us); }

private:
    std::unique_ptr<plat::Platform> p_;
};

struct lane_kind {
    const char* device_id;
    uint32_t lane_status;    // active, with the lane's rate code in bits 9:7
    double gbps;             // the rate that code stands for (PCIe generation)
    uint32_t scope_ctrl;
    uint64_t sweep_minimum;
    eye_desc (*defaults)();
    int (*capture)(eye_task&);
};

// 25G: two DAC selects and loads (select: read, write; load: read, write, then the
// pulse read, write, read, write) = 16, start 2, done poll 1, counters 2.
// 32G: the load sets its strobe bit once (read, write) = 12, then the same 5.
const lane_kind kind_25g{"0x54b7", 0x04 | 3 << 7, 16.0, 0x2100, 21, eye_default_e25g,
                         do_scope_e25g_v2};
const lane_kind kind_32g{"0x6320", 0x04 | 4 << 7, 32.0, 0x2200, 17, eye_default_e32g,
                         do_scope_32g_v2};

void capture_lane(benchmark::State& state, const lane_kind& k)
{
    bench::BenchHost host;
    host.create(nlohmann::json::parse(R"({"cards":[{"device_id":")" + std::string(k.device_id) +
                                      R"(","dxio":{"lane_status":)" + std::to_string(k.lane_status) +
                                      R"(},"eye":{"noise":1}}]})"));
    plat::reset_for_tests();
    plat::install_for_tests(std::make_unique<CountingPlatform>(plat::take_for_tests()));
    FILE* saved_stdout = fdopen(dup(fileno(stdout)), "w");
    std::freopen("/dev/null", "w", stdout);
    drv_smn_init();
    drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));

    eye_desc desc = k.defaults();
    tally = counts{};
    tally.scope_ctrl = k.scope_ctrl;
    uint64_t slept_ns = 0;
    for (auto _ : state) {
        std::vector<eye_task> tasks = eye_prepare_task_descriptor(0, &desc, 0x1);
        const uint64_t sleep0 = sim::requested_sleep_ns();
        auto t0 = std::chrono::steady_clock::now();
        int rc = k.capture(tasks[0]);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        slept_ns = sim::requested_sleep_ns() - sleep0;
        if (rc != 0)
            state.SkipWithError("capture failed");
    }
    drv_smn_reinit();
    fflush(stdout);
    dup2(fileno(saved_stdout), fileno(stdout));
    fclose(saved_stdout);

    uint64_t sweep_point = 0, most = 0;
    for (auto [n, times] : tally.between)
        if (times > most)
            most = times, sweep_point = n;
    const double sample_s = desc.sample_count / (k.gbps * 1e9);
    const bench::CardTime card =
        bench::eye_card_time(tally.accesses, tally.samples, sample_s, DONE_POLL_SLEEP_S, double(slept_ns) / 1e9);
    const double floor_s = bench::eye_floor_s(tally.samples, k.sweep_minimum, sample_s);
    state.counters["samples"] = double(tally.samples);
    state.counters["smn_per_sample"] = double(tally.accesses) / double(tally.samples ? tally.samples : 1);
    state.counters["sweep_point"] = double(sweep_point);
    state.counters["sweep_minimum"] = double(k.sweep_minimum);
    state.counters["access_us"] = bench::SMN_ACCESS_S * 1e6;
    state.counters["accesses_s"] = card.accesses_s;
    state.counters["tool_sleeps_s"] = card.tool_sleeps_s;
    state.counters["sample_us"] = sample_s * 1e6;
    state.counters["busy_polls"] = double(bench::busy_polls_per_sample(sample_s, DONE_POLL_SLEEP_S));
    state.counters["waits_s"] = card.waits_s;
    state.counters["card_s"] = card.total();
    state.counters["floor_s"] = floor_s;
    state.counters["card_over_floor"] = floor_s > 0 ? card.total() / floor_s : 0;
    if (sweep_point > k.sweep_minimum)
        state.SetLabel("sweep point makes accesses beyond the minimum");
    plat::reset_for_tests();
}

void BM_Eye25GLane(benchmark::State& state) { capture_lane(state, kind_25g); }
void BM_Eye32GLane(benchmark::State& state) { capture_lane(state, kind_32g); }

}  // namespace

BENCHMARK(BM_Eye25GLane)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Eye32GLane)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
