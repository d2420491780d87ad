#include "color_filter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

bool no_color_requested()
{
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

void sgr_stripper::feed(std::string_view in, std::string& out)
{
    for (char c : in) {
        if (pending_.empty()) {
            if (c == '\x1b')
                pending_ = c;
            else
                out += c;
            continue;
        }
        if (pending_.size() == 1) {
            if (c == '[') {
                pending_ += c;
                continue;
            }
            out += pending_;
            pending_.clear();
            if (c == '\x1b')
                pending_ = c;
            else
                out += c;
            continue;
        }
        if ((c >= '0' && c <= '9') || c == ';') {
            pending_ += c;
            continue;
        }
        if (c == 'm') {
            pending_.clear();
            continue;
        }
        // Some other escape sequence: not ours to drop.
        out += pending_;
        pending_.clear();
        if (c == '\x1b')
            pending_ = c;
        else
            out += c;
    }
}

void sgr_stripper::flush(std::string& out)
{
    out += pending_;
    pending_.clear();
}

std::string strip_colour(std::string_view text)
{
    sgr_stripper s;
    std::string out;
    s.feed(text, out);
    s.flush(out);
    return out;
}

namespace {

struct filter_cookie {
    int fd;
    sgr_stripper stripper;
};

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

ssize_t filter_write(void* cookie, const char* buf, size_t size)
{
    auto* c = static_cast<filter_cookie*>(cookie);
    std::string out;
    c->stripper.feed(std::string_view(buf, size), out);
    return write_all(c->fd, out) ? ssize_t(size) : -1;
}

int filter_close(void* cookie)
{
    std::unique_ptr<filter_cookie> c(static_cast<filter_cookie*>(cookie));
    std::string out;
    c->stripper.flush(out);
    return write_all(c->fd, out) ? 0 : -1;
}

}  // namespace

void install_no_color_filter()
{
    if (!no_color_requested())
        return;
    // The stream lives until the process ends, when stdio flushes it without closing it:
    // the cookie stays reachable from here until then (never destroyed before that flush).
    static filter_cookie* cookie = nullptr;
    cookie = new filter_cookie{STDOUT_FILENO, {}};
    cookie_io_functions_t io{};
    io.write = filter_write;
    io.close = filter_close;
    FILE* filtered = fopencookie(cookie, "w", io);
    if (!filtered) {
        delete cookie;
        cookie = nullptr;
        return;   // the text keeps its colour rather than getting lost
    }
    // Keep the buffering a terminal or a pipe would have had, so the order of lines
    // against standard error stays as it was.
    setvbuf(filtered, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    std::fflush(stdout);
    stdout = filtered;
}
