// Files in the working directory, written and read without following symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace plat {
namespace {

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

int Platform::replace_work_file(const std::string& name, const void* data, size_t size)
{
    std::vector<char> temp(name.begin(), name.end());
    for (char c : std::string_view(".XXXXXX"))
        temp.push_back(c);
    temp.push_back('\0');
    // mkstemp creates the file itself (O_EXCL), so nothing that already lies there is
    // opened.
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return -1;
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, static_cast<const char*>(data), size);
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // rename replaces a symbolic link at the name, never the file it points to.
    if (ok && ::rename(temp.data(), name.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.data());
        errno = saved;
        return -1;
    }
    return 0;
}

int Platform::read_work_file(const std::string& name, std::string& out)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    int saved = 0;
    if (::fstat(fd, &st) != 0)
        saved = errno;
    else if (!S_ISREG(st.st_mode))
        saved = EINVAL;
    if (saved != 0) {
        ::close(fd);
        errno = saved;
        return -1;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return 0;
}

}  // namespace plat
