// Directory listings and link targets of host paths.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform.h"

namespace plat {

int Platform::list_dir(std::string_view host_path, std::vector<std::string>& names)
{
    names.clear();
    DIR* d = ::opendir(path(host_path).c_str());
    if (!d)
        return -1;
    // readdir returns null both at the end and on an error. errno is therefore cleared before each
    // call and read after the loop to tell the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int saved = errno;
    ::closedir(d);
    if (saved != 0) {
        errno = saved;
        return -1;
    }
    // Sorted so that callers get the same order whatever order readdir returned.
    std::sort(names.begin(), names.end());
    return 0;
}

int Platform::read_link(std::string_view host_path, std::string& target)
{
    const std::string p = path(host_path);
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0)
            return -1;
        // readlink writes no terminator and stops at the buffer size. A result that fills the
        // buffer exactly may be cut, so 256 bytes grows to 512, then 1024, until the target fits.
        if (size_t(n) < buf.size()) {
            target.assign(buf.data(), size_t(n));
            return 0;
        }
        // Possibly cut: try again with room to spare.
        buf.resize(buf.size() * 2);
    }
}

}  // namespace plat
