// Choosing the platform of this process.
#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace plat {
namespace {

SimFactory& sim_factory()
{
    static SimFactory factory = nullptr;
    return factory;
}

std::unique_ptr<Platform>& current()
{
    static std::unique_ptr<Platform> p;
    return p;
}

}  // namespace

void register_sim_factory(SimFactory factory) { sim_factory() = factory; }

Platform& get()
{
    auto& p = current();
    if (p)
        return *p;
    const char* dir = std::getenv("LIBTUNE_SIM");
    if (dir && *dir) {
        // A virtual host was asked for: never fall back to the real machine.
        if (!sim_factory()) {
            std::fprintf(stderr, "LIBTUNE_SIM is set, but this program has no virtual host support\n");
            std::exit(255);
        }
        std::string error;
        p = sim_factory()(dir, error);
        if (!p) {
            std::fprintf(stderr, "virtual host %s: %s\n", dir, error.c_str());
            std::exit(255);
        }
    } else {
        p = make_real_platform();
    }
    return *p;
}

std::string host_path(std::string_view path) { return get().path(path); }

void reset_for_tests() { current().reset(); }

void install_for_tests(std::unique_ptr<Platform> platform) { current() = std::move(platform); }

}  // namespace plat
