#include "json_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "color_filter.h"

namespace {

// Process-wide state of the mode: the private descriptor of the JSON lines and the
// record of the running command.
struct json_lines_state {
    int fd = -1;
    bool open = false;
    bool dropped = false;
    bool failed = false;
    json::value record;
    json::value scratch;
    // Kept beside the record until it closes: a command may hold a reference into its
    // record while an error line is reported, and adding a field would move them.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
json_lines_state state;

// Message text as it goes into a record: no colour codes, no line ends around it.
std::string message_text(std::string_view text)
{
    std::string s = strip_colour(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == '\n' || s[start] == '\t'))
        ++start;
    return s.substr(start);
}

// An open record left behind by a command that ended the process (a selection that
// does not exist) still tells the reader what happened.
void finish_at_exit()
{
    if (state.open)
        json_record_end(false);
}

}  // namespace

bool json_lines_enabled() { return state.fd >= 0; }

int json_lines_start()
{
    if (state.fd >= 0)
        return 0;
    std::fflush(stdout);
    const int keep = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (keep < 0)
        return -1;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
        if (null_fd >= 0)
            close(null_fd);
        close(keep);
        return -1;
    }
    close(null_fd);
    state.fd = keep;
    std::atexit(finish_at_exit);
    return 0;
}

json::value& json_record()
{
    if (state.open)
        return state.record;
    state.scratch = json::value::object();
    return state.scratch;
}

void json_record_begin(std::string_view command, std::string_view bus)
{
    if (!json_lines_enabled())
        return;
    state.record = json::value::object();
    state.record.set("command", command);
    state.record.set("bus", bus);
    state.record.set("ok", true);
    state.open = true;
    state.dropped = false;
    state.failed = false;
    state.errors.clear();
    state.warnings.clear();
}

void json_record_end(bool ok)
{
    if (!state.open)
        return;
    state.open = false;
    if (state.dropped)
        return;
    state.record.set("ok", ok && !state.failed);
    if (!state.errors.empty()) {
        state.record.set("error", state.errors.front());
        json::value& all = state.record.set("errors", json::value::array());
        for (const std::string& e : state.errors)
            all.push(e);
    }
    if (!state.warnings.empty()) {
        json::value& all = state.record.set("warnings", json::value::array());
        for (const std::string& w : state.warnings)
            all.push(w);
    }
    json_lines_write(state.record);
}

void json_record_drop() { state.dropped = true; }

void json_lines_write(const json::value& object)
{
    if (state.fd < 0)
        return;
    std::string line = object.dump();
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(state.fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;   // a reader that went away; the exit status still tells
        }
        done += size_t(n);
    }
}

void json_record_note_error(std::string_view text)
{
    if (!state.open)
        return;
    state.failed = true;
    state.errors.push_back(message_text(text));
}

bool json_record_has_error() { return state.open && !state.errors.empty(); }

void json_record_note_warning(std::string_view text)
{
    if (!state.open)
        return;
    state.warnings.push_back(message_text(text));
}

namespace {
int quiet_depth = 0;
}  // namespace

json_quiet_scope::json_quiet_scope() { ++quiet_depth; }
json_quiet_scope::~json_quiet_scope() { --quiet_depth; }
bool json_quiet() { return quiet_depth > 0 && json_lines_enabled(); }
