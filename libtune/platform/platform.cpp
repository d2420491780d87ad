// Choosing the platform of this process.
#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Why a path of the virtual host may not be trusted, or empty when it may: the
// programs run as root, and the host directory decides what they run (its bin/
// comes first on PATH) and what they write.
std::string untrusted(const std::string& path, bool want_dir)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link";
    if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return path + (want_dir ? " is not a directory" : " is not a plain file");
    if (st.st_uid != 0 && st.st_uid != getuid())
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not to root or the real user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " is writable by group or others";
    return "";
}

std::string real_path(const std::string& dir)
{
    char* real = realpath(dir.c_str(), nullptr);
    if (!real)
        return dir;
    const std::string r = real;
    std::free(real);
    return r;
}

// The host directory itself, before anything in it is read.
std::string sim_dir_refused(const std::string& dir) { return untrusted(real_path(dir), true); }

// The programs the tools would run from it.
std::string sim_programs_refused(const std::string& dir)
{
    const std::string root = real_path(dir);
    std::string why = untrusted(root + "/bin", true);
    if (!why.empty())
        return why;
    std::vector<std::string> programs;
    if (make_real_platform()->list_dir(root + "/bin", programs) != 0)
        return root + "/bin: " + std::strerror(errno);
    for (const std::string& p : programs)
        if (!(why = untrusted(root + "/bin/" + p, false)).empty())
            return why;
    return "";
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
            std::fflush(stdout);
            std::fprintf(stderr, "LIBTUNE_SIM is set, but this program has no virtual host support\n");
            fatal_exit(255);
        }
        std::string error = sim_dir_refused(dir);
        if (error.empty())
            p = sim_factory()(dir, error);
        if (p && !(error = sim_programs_refused(dir)).empty())
            p.reset();
        if (!p) {
            std::fflush(stdout);
            std::fprintf(stderr, "virtual host %s: %s\n", dir, error.c_str());
            fatal_exit(255);
        }
    } else {
        p = make_real_platform();
    }
    return *p;
}

std::string host_path(std::string_view path) { return get().path(path); }

void reset_for_tests() { current().reset(); }

void install_for_tests(std::unique_ptr<Platform> platform) { current() = std::move(platform); }

std::unique_ptr<Platform> take_for_tests()
{
    get();
    return std::move(current());
}

}  // namespace plat
