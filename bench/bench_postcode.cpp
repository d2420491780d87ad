// `zeltune -postcode` (the current and the previous VBIOS post code in words) on
// a virtual host whose flash holds a generated VBIOS image: SMN accesses counted
// through the PCIe window, and wall time through the PCIe window and over JTAG.
// Each is measured twice: as the command does it (reading the pages the analysis
// looks at) and, for comparison, with the whole 768 KiB of flash read first, as
// the analysis once did.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.h"
#include "host/host.h"
#include "host/platform_sim.h"
#include "host/vbios_gen.h"
#include "zeltune/common/common_commands.h"
#include "libtune.h"
#include "postcode.h"
#include "spi_flash.h"
#include "vbios_image.h"

namespace {

constexpr const char* CONSOLE_IP = "127.0.3.201";

// One virtual host for the run: one card, its flash holding a generated image,
// the two post-code registers naming codes of its table.
struct Host {
    bench::BenchHost files;
    std::string dir;
    Host()
    {
        const std::vector<uint8_t> image = sim::make_vbios_image();
        std::ofstream(files.file("vbios.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        files.create(nlohmann::json::parse(R"({"time_scale":0,"cards":[{"device_id":"0x6320",
            "registers":{"0x03810050":"0x1f","0x03810054":"0xa5"},"flash":{"image":"vbios.bin"}}]})"));
        dir = files.dir();
    }
};

Host& host()
{
    static Host h;
    return h;
}

// The analysis as it was: the whole VBIOS part of the flash read under the claim,
// then looked up in memory.
void whole_flash_analysis(uint32_t code)
{
    std::vector<uint8_t> image(VBIOS_IMAGE_SIZE, 0);
    if (drv_spi_bus_req() < 0)
        return;
    flash_read(image.data(), 0, VBIOS_IMAGE_SIZE);
    if (drv_spi_bus_release() < 0)
        return;
    vbios_postcode_analysis_image(image, code);
}

// What -postcode does with the whole-flash analysis in place of today's.
void whole_flash_postcode()
{
    whole_flash_analysis(smn_read32(0x03810050));
    whole_flash_analysis(smn_read32(0x03810054));
}

void postcode() { postcode_handler(nullptr); }

// Starts the library on the virtual host, over the PCIe window or over JTAG
// (then with a console of its own), and stops it again.
class Session {
public:
    explicit Session(bool jtag)
    {
        host();
        bench::QuietStdout quiet;
        if (jtag) {
            console_ = bench::start_console(host().dir, CONSOLE_IP);
            setenv("LIBTUNE_JTAG_ENABLE", "1", 1);
            setenv("LIBTUNE_JTAG_IP", CONSOLE_IP, 1);
        } else {
            unsetenv("LIBTUNE_JTAG_ENABLE");
        }
        ok_ = drv_smn_init() == 0;
    }
    ~Session()
    {
        bench::QuietStdout quiet;
        drv_smn_reinit();  // over JTAG its "exit" ends the console
        if (console_ > 0)
            waitpid(console_, nullptr, 0);
        unsetenv("LIBTUNE_JTAG_ENABLE");
    }
    bool ok() const { return ok_; }

private:
    pid_t console_ = -1;
    bool ok_ = false;
};

void run(benchmark::State& state, bool jtag, void (*command)())
{
    Session session(jtag);
    if (!session.ok()) {
        state.SkipWithError("the library did not start on the virtual host");
        return;
    }
    uint64_t accesses = 0;
    double seconds = 0;
    for (auto _ : state) {
        bench::QuietStdout quiet;
        const uint64_t before = sim::window_smn_access_count();
        const auto t0 = std::chrono::steady_clock::now();
        command();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        accesses += sim::window_smn_access_count() - before;
    }
    const double n = double(state.iterations());
    state.counters["s_per_command"] = seconds / n;
    if (!jtag)
        state.counters["smn_accesses"] = double(accesses) / n;
}

void BM_PostcodePcie(benchmark::State& state) { run(state, false, postcode); }
void BM_PostcodeWholeFlashPcie(benchmark::State& state) { run(state, false, whole_flash_postcode); }
void BM_PostcodeJtag(benchmark::State& state) { run(state, true, postcode); }
void BM_PostcodeWholeFlashJtag(benchmark::State& state) { run(state, true, whole_flash_postcode); }

BENCHMARK(BM_PostcodePcie)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PostcodeWholeFlashPcie)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PostcodeJtag)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PostcodeWholeFlashJtag)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
