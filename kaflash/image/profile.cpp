// --profile: offset and value pairs written into the image buffer.
#include "kaflash/image/profile.h"

#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>

#include "arg_number.h"
#include "kaflash/flash/job.h"
#include "kaflash/image/image_file.h"
#include "log.h"

namespace {

constexpr size_t PROFILE_LINE_MAX = 255;      // characters of a line, without its end
constexpr uint32_t NO_VALUE = 0xFFFFFFFF;

struct profile_line {
    int number;
    uint32_t offset;
    uint32_t value;
};

enum class profile_read { ok, cannot_open, refused };

bool blank(char c) { return c == ' ' || c == '\t'; }

// A field of a line, blanks around it ignored, as a 32-bit hexadecimal number.
bool hex_field(std::string text, uint32_t* out)
{
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    int64_t v = 0;
    if (!parse_number_in(text.c_str() + first, number_base::hex, 0, 0xFFFFFFFF, &v))
        return false;
    *out = uint32_t(v);
    return true;
}

// Every line of the run's profile that carries a value, in file order. A line
// that is not an offset and a value is refused with its number, so that no part
// of a profile is applied when any of it would be read as something else.
profile_read read_profile(const std::string& path, std::vector<profile_line>* lines)
{
    const int fd = open_input_file(path);
    if (fd < 0)
        return errno == EINVAL ? profile_read::refused : profile_read::cannot_open;
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return profile_read::cannot_open;
    }
    // Room for the longest line, a CR and the line feed: anything longer is
    // found without reading it whole.
    char text[PROFILE_LINE_MAX + 3];
    int number = 0;
    profile_read result = profile_read::ok;
    while (std::fgets(text, sizeof text, f)) {
        ++number;
        std::string line(text);
        const bool ended = !line.empty() && line.back() == '\n';
        if (ended)
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > PROFILE_LINE_MAX || (!ended && !std::feof(f))) {
            LOG_ERROR_AS("profile_check", "profile %s line %d is longer than %zu characters; nothing is written\n",
                         path.c_str(), number, PROFILE_LINE_MAX);
            result = profile_read::refused;
            break;
        }
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;   // empty lines are skipped
        const size_t comma = line.find(',');
        profile_line l{number, 0, 0};
        if (comma == std::string::npos || !hex_field(line.substr(0, comma), &l.offset) ||
            !hex_field(line.substr(comma + 1), &l.value)) {
            LOG_ERROR_AS("profile_check",
                         "profile %s line %d is not an offset and a value (hexadecimal numbers of up to 32 bits "
                         "separated by a comma); nothing is written\n",
                         path.c_str(), number);
            result = profile_read::refused;
            break;
        }
        lines->push_back(l);
    }
    std::fclose(f);
    return result;
}

// A family with a profile limit (RT/WX) reports a target beyond its flash and
// skips it (the write goes on).
bool beyond_rt_flash(const family_desc& family, const profile_line& l)
{
    return family.profile_limit && l.offset > family.profile_limit - 1;
}

bool inside(const profile_target& target, const profile_line& l)
{
    if (l.offset < target.buffer_base)
        return false;
    for (const flash_area& a : target.written)
        if (l.offset >= a.addr && uint64_t(l.offset) + 4 <= uint64_t(a.addr) + a.len)
            return true;
    return false;
}

std::string ranges_text(const profile_target& target)
{
    std::string text;
    char part[64];
    for (size_t i = 0; i < target.written.size(); ++i) {
        std::snprintf(part, sizeof part, "%sthe 0x%x bytes written from 0x%x", i ? " and " : "",
                      target.written[i].len, target.written[i].addr);
        text += part;
    }
    return text.empty() ? "the bytes written (none)" : text;
}

}  // namespace

int profile_check(const kaflash_job& job, const profile_target& target)
{
    const family_desc& family = job.family;
    const std::string& path = job.settings.profile_file;
    if (path.empty())
        return 0;
    std::vector<profile_line> lines;
    switch (read_profile(path, &lines)) {
    case profile_read::cannot_open:
        return 0;   // written without it; modify_buf_base_file says so
    case profile_read::refused:
        return -1;
    case profile_read::ok:
        break;
    }
    for (const profile_line& l : lines) {
        if (beyond_rt_flash(family, l) || l.value == NO_VALUE)
            continue;   // nothing is written for these
        if (!inside(target, l)) {
            LOG_ERROR("profile %s line %d: offset 0x%x is outside %s; nothing is written\n", path.c_str(), l.number,
                      l.offset, ranges_text(target).c_str());
            return -1;
        }
    }
    return 0;
}

int modify_buf_base_file(const kaflash_job& job, std::span<uint8_t> buffer, const profile_target& target)
{
    const family_desc& family = job.family;
    const std::string& path = job.settings.profile_file;
    if (path.empty())
        return 0;
    std::vector<profile_line> lines;
    const profile_read r = read_profile(path, &lines);
    if (r == profile_read::cannot_open) {
        LOG_ERROR("open %s failed\n", path.c_str());
        return 0;
    }
    if (r == profile_read::refused)
        return -1;
    for (const profile_line& l : lines) {
        if (beyond_rt_flash(family, l)) {
            LOG_ERROR("ist.addr(0x%x) out of flash range(0x%x)\n", l.offset, family.profile_limit);
            continue;
        }
        if (l.value == NO_VALUE)
            continue;
        const uint64_t at = uint64_t(l.offset) - target.buffer_base;
        if (!inside(target, l) || at + 4 > buffer.size())
            return -1;   // profile_check refused it already; never write outside
        for (int i = 0; i < 4; ++i)
            buffer[at + i] = uint8_t(l.value >> (8 * i));
    }
    return 0;
}
