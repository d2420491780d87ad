// zelsim create, peek, poke.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "zelsim/commands.h"
#include "host/host.h"

namespace sim {
namespace {

// Base 0 takes 0x hex, leading-0 octal or decimal; an empty string, a leading minus, trailing
// text, an ERANGE error or a value above 0xFFFFFFFF all fail.
bool parse_u32(const char* s, uint32_t& out)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (!*s || *s == '-' || *end || errno || v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}

// Gives the directory holding path, made canonical by realpath: "cfg/h.json" gives the resolved
// cfg, and a bare "h.json" gives the resolved current directory.
std::string dir_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string d = slash == std::string::npos ? "." : path.substr(0, slash);
    char real[PATH_MAX];
    // If realpath fails, for example because the directory is gone, the unresolved text is
    // returned.
    return realpath(d.c_str(), real) ? std::string(real) : d;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // A relative path gets the current directory prefixed, so "h1" run in /tmp gives "/tmp/h1"; if
    // getcwd fails the path is returned as given.
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

}  // namespace

int run_create(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zelsim create DIR [CONFIG.json]\n");
        // Usage errors exit 2; file and lookup errors exit 1.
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
        // Set only once the JSON has parsed; without a config it stays ".".
        config_dir = dir_of(argv[2]);
    }
    Host::create(absolute(argv[1]), cfg, config_dir);
    return 0;
}

Card* open_card(Host& host, const char* which)
{
    Card* c = host.card(which);
    if (!c)
        std::fprintf(stderr, "zelsim: no card %s in %s\n", which, host.dir().c_str());
    return c;
}

int run_peek(int argc, char** argv)
{
    uint32_t addr;
    // A bad address prints the usage line rather than a parse error, and exits 2.
    if (argc != 4 || !parse_u32(argv[3], addr)) {
        std::fprintf(stderr, "usage: zelsim peek DIR CARD ADDR\n");
        return 2;
    }
    Host host(argv[1]);
    Card* c = open_card(host, argv[2]);
    if (!c)
        return 1;
    // Printed as eight zero-padded hex digits whatever the value.
    std::printf("0x%08x\n", c->peek(addr));
    return 0;
}

int run_poke(int argc, char** argv)
{
    uint32_t addr, value;
    if (argc != 5 || !parse_u32(argv[3], addr) || !parse_u32(argv[4], value)) {
        std::fprintf(stderr, "usage: zelsim poke DIR CARD ADDR VALUE\n");
        return 2;
    }
    Host host(argv[1]);
    Card* c = open_card(host, argv[2]);
    if (!c)
        return 1;
    c->poke(addr, value);
    return 0;
}

}  // namespace sim
