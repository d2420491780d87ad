// --profile: offset and value pairs written into the image buffer.
#include "profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "settings.h"
#include "spi_flash.h"

namespace {

constexpr size_t PROFILE_LINE = 256;          // lines of at most 255 characters
constexpr uint32_t NO_VALUE = 0xFFFFFFFF;
constexpr uint32_t RT_FLASH_RANGE = 0x100000;
constexpr uint32_t PN_RT_BUFFER = 0x100000;

struct profile_line {
    int number;
    uint32_t offset;
    uint32_t value;
};

// Where the image offsets of a profile start, and how many bytes the write holds.
struct target_window {
    uint32_t base;
    uint32_t length;
};

target_window window_of(const family_desc& family)
{
    const int area = run().area;
    if (area == AREA_LOG || area == AREA_REPAIR)
        return {flash_areas[area].addr, flash_areas[area].len};
    return {0, family.id == FAMILY_GRV ? RV_FLASH_SIZE : PN_RT_BUFFER};
}

// Reads the profile line by line; `each` gets every line that carries a value
// (RT/WX lines beyond its flash range are reported and skipped). False when the
// file cannot be opened.
template <typename F>
bool for_each_line(const family_desc& family, bool quiet, F each)
{
    const std::string& path = run().profile_file;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        if (!quiet)
            LOG_ERROR_AS("modify_buf_base_file", "open %s failed\n", path.c_str());
        return false;
    }
    char text[PROFILE_LINE];
    int number = 0;
    while (std::fgets(text, sizeof text, f)) {
        ++number;
        if (!std::strcmp(text, "\n"))
            continue;
        char* value_text = std::strchr(text, ',');
        const uint32_t offset = uint32_t(std::strtoul(text, nullptr, 16));
        const uint32_t value = value_text ? uint32_t(std::strtoul(value_text + 1, nullptr, 16)) : NO_VALUE;
        if (family.id == FAMILY_RT && offset > RT_FLASH_RANGE - 1) {
            if (!quiet)
                LOG_ERROR_AS("modify_buf_base_file", "ist.addr(0x%x) out of flash range(0x%x)\n", offset,
                         RT_FLASH_RANGE);
            continue;
        }
        if (value == NO_VALUE)
            continue;
        if (!each(profile_line{number, offset, value}))
            break;
    }
    std::fclose(f);
    return true;
}

}  // namespace

int profile_check(const family_desc& family)
{
    const run_settings& rs = run();
    if (rs.profile_file.empty())
        return 0;
    if (family.id != FAMILY_PALEN && rs.area != AREA_IMAGE)
        return 0;   // RT/WX and GRV/HRV take profiles for full images only
    if (family.id != FAMILY_PALEN && (rs.overwrite || rs.force))
        return 0;   // written as the file holds it
    const target_window w = window_of(family);
    int result = 0;
    // Quietly: what a line has to say is said when the profile is applied.
    for_each_line(family, true, [&](const profile_line& l) {
        if (l.offset < w.base || uint64_t(l.offset) - w.base + 4 > w.length) {
            LOG_ERROR("profile %s line %d: offset 0x%x is outside the 0x%x bytes written from 0x%x; nothing is "
                      "written\n",
                      rs.profile_file.c_str(), l.number, l.offset, w.length, w.base);
            result = -1;
            return false;
        }
        return true;
    });
    return result;
}

int modify_buf_base_file(const family_desc& family, std::span<uint8_t> buffer)
{
    const target_window w = window_of(family);
    int result = 0;
    for_each_line(family, false, [&](const profile_line& l) {
        const uint64_t at = uint64_t(l.offset) - w.base;
        if (l.offset < w.base || at + 4 > w.length || at + 4 > buffer.size()) {
            result = -1;   // profile_check refused it already; never write outside
            return false;
        }
        for (int i = 0; i < 4; ++i)
            buffer[at + i] = uint8_t(l.value >> (8 * i));
        return true;
    });
    return result;
}
