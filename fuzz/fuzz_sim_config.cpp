// Virtual host configurations: the text `zelsim create` reads, then the host
// built from it opened as the tools open it. A clear error (an exception that
// zelsim reports) is fine; a crash, a leak or undefined behaviour is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "host/host.h"

namespace {

std::string& work_dir()
{
    static std::string dir;
    return dir;
}

void remove_work_dir() { std::filesystem::remove_all(work_dir()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_quiet_stdout();
    char tmpl[] = "/tmp/fuzz_sim_config.XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    work_dir() = tmpl;
    std::atexit(remove_work_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nlohmann::json cfg;
    try {
        cfg = nlohmann::json::parse(data, data + size);
    } catch (const nlohmann::json::exception&) {
        return 0;  // "not valid JSON"
    }
    const std::string dir = work_dir() + "/host";
    try {
        sim::Host::create(dir, cfg, work_dir());
        sim::Host host(dir);
        for (size_t i = 0; i < host.card_count(); ++i)
            host.card_at(i);
    } catch (const std::exception&) {
        // reported by zelsim as "zelsim create: <what>"
    }
    std::filesystem::remove_all(dir);
    return 0;
}
