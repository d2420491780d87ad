// zelsim create DIR [CONFIG.json]: build a virtual host.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "host/host.h"
#include "zelsim/commands.h"

namespace sim {
namespace {

// Gives the canonical directory of path via realpath, or "." for a bare file name; if realpath
// fails, the unresolved text is returned.
std::string dir_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string d = slash == std::string::npos ? "." : path.substr(0, slash);
    char real[PATH_MAX];
    return realpath(d.c_str(), real) ? std::string(real) : d;
}

// Prefixes the current directory to a relative path; returns the path unchanged if getcwd fails.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

}  // namespace

int run_create(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zelsim create DIR [CONFIG.json]\n");
        return 2;
    }
    nlohmann::json cfg;
    std::string config_dir = ".";
    if (argc == 3) {
        std::ifstream in(argv[2]);
        if (!in) {
            std::fprintf(stderr, "zelsim create: cannot read %s\n", argv[2]);
            return 1;
        }
        try {
            cfg = parse_config(in);
        } catch (const nlohmann::json::exception& e) {
            std::fprintf(stderr, "zelsim create: %s: not valid JSON: %s\n", argv[2], e.what());
            return 1;
        }
        config_dir = dir_of(argv[2]);
    }
    // Without a config, cfg stays a default json value and config_dir stays ".".
    Host::create(absolute(argv[1]), cfg, config_dir);
    return 0;
}

}  // namespace sim
