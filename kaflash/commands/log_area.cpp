// --updateLogByData: the log area is initialised once (marker word), then filled
// word by word; an initialised area is programmed again without an erase, which
// on NOR flash changes only the words still free.
#include "kaflash/commands/log_area.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kaflash/commands/commands.h"
#include "kaflash/flash/burn.h"
#include "kaflash/flash/job.h"
#include "kaflash/flash/safety.h"
#include "log.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t FREE_WORD = 0xFFFFFFFF;
constexpr size_t DIGITS_PER_WORD = 8;

uint32_t word_at(const std::vector<uint8_t>& buf, unsigned i)
{
    uint32_t v;
    // The word is copied in host byte order from bytes 4i to 4i+3.
    std::memcpy(&v, buf.data() + 4 * i, 4);
    return v;
}

void set_word(std::vector<uint8_t>& buf, unsigned i, uint32_t v) { std::memcpy(buf.data() + 4 * i, &v, 4); }

// The text in groups of eight digits from word `first` on.
void store_groups(std::vector<uint8_t>& buf, unsigned first, const std::string& text)
{
    unsigned w = first;
    // Each word gets the next eight characters parsed by strtoul as hex, so a short last group is
    // a smaller number: "abc" stores 0x00000abc. Text beyond LOG_END_WORD is dropped.
    for (size_t at = 0; at < text.size() && w < LOG_END_WORD; at += DIGITS_PER_WORD, ++w) {
        const std::string group = text.substr(at, DIGITS_PER_WORD);
        set_word(buf, w, uint32_t(std::strtoul(group.c_str(), nullptr, 16)));
    }
}

void read_area(std::vector<uint8_t>& buf)
{
    flash_read(buf.data(), flash_areas[AREA_LOG].addr, flash_areas[AREA_LOG].len);
}

}  // namespace

bool log_text_valid(const std::string& text)
{
    // Empty text fails as well as any character outside 0-9, a-f and A-F.
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

int take_log_data(command_parse& p, const command_row& row, const char* arg)
{
    // The length limit is checked before the row is taken as the primary command. The hex check
    // comes after it.
    if (std::strlen(arg) > LOG_DATA_MAX) {
        p.error("%s", p.job.family.log_too_long);
        return -1;
    }
    if (!p.take_primary(row))
        return -1;
    // Log words are hexadecimal numbers: other characters would store zeros.
    if (!log_text_valid(arg)) {
        p.error("log data must be hexadecimal digits [0-9a-f]: %s\n", arg);
        return -1;
    }
    p.job.settings.log_data = arg;
    return 0;
}

int write_log_to_flash(kaflash_job& job, int, const char*)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    const flash_area& area = flash_areas[AREA_LOG];
    std::vector<uint8_t> buf(flash_areas[AREA_LOG].len);
    read_area(buf);
    flash_write_disable();
    drv_flash_enable_hardware_unprotected();
    // A marked area keeps its words. The first word still reading 0xFFFFFFFF from LOG_FIRST_WORD
    // on is where the new text starts.
    if (word_at(buf, LOG_MARKER_WORD) == LOG_MARKER) {
        unsigned free = LOG_FIRST_WORD;
        while (free < LOG_END_WORD && word_at(buf, free) != FREE_WORD)
            ++free;
        if (free == LOG_END_WORD) {
            LOG_ERROR("%s", family.log_full);
            return -1;
        }
        // The room left is counted in bytes (4 per free word) and compared with the number of
        // characters. For example, 10 free words accept up to 40 characters.
        if (size_t(LOG_END_WORD - free) * 4 < rs.log_data.size()) {
            LOG_ERROR("%s", family.log_no_room);
            return -1;
        }
        store_groups(buf, free, rs.log_data);
        // Programmed over the words in use: nothing is erased.
        const flash_piece programmed[] = {{area.addr, buf.data(), area.len}};
        // The guard is given no erased blocks, only the whole area as programmed. GUARD_SKIP ends
        // with 0 and nothing written, and any other result except GUARD_WRITE ends with -1.
        const int guard = guard_before_erase(job, {}, programmed);
        if (guard != GUARD_WRITE)
            return guard == GUARD_SKIP ? 0 : -1;
    } else {
        // The area as it will be after the erase (read back erased) and the first words.
        const uint32_t kept = word_at(buf, LOG_KEPT_WORD);
        std::vector<uint8_t> fresh(area.len, 0xFF);
        set_word(fresh, LOG_KEPT_WORD, kept);
        set_word(fresh, LOG_MARKER_WORD, LOG_MARKER);
        store_groups(fresh, LOG_FIRST_WORD, rs.log_data);
        const backup_area erased[] = {erase_blocks_of("log", area.addr, area.len, family.flash_size)};
        const flash_piece programmed[] = {{area.addr, fresh.data(), area.len}};
        const int guard = guard_before_erase(job, erased, programmed);
        if (guard != GUARD_WRITE)
            return guard == GUARD_SKIP ? 0 : -1;
        flash_write_disable();
        drv_flash_enable_hardware_unprotected();
        flash_erase_request req;
        req.area = AREA_LOG;
        // Families that erase by area erase just the log area. The others pass the same request to
        // flash_chip_erase.
        const int erased_ok = family.erase_by_area ? flash_rv_area_erase(req, false) : flash_chip_erase(0, req);
        if (erased_ok != 0) {
            LOG_ERROR("flash chip erase failed\n");
            return -1;
        }
        // After the erase the area is read back and rebuilt from what the flash now holds. This
        // means the kept word, the marker and the text go over the real erased content.
        read_area(buf);
        set_word(buf, LOG_KEPT_WORD, kept);
        set_word(buf, LOG_MARKER_WORD, LOG_MARKER);
        store_groups(buf, LOG_FIRST_WORD, rs.log_data);
    }
    // Both branches meet here. The whole area is programmed from buf, then write_check compares
    // the flash with buf.
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    if (flash_program(buf.data(), flash_areas[AREA_LOG].addr, flash_areas[AREA_LOG].len) != 0) {
        LOG_ERROR("%s", family.log_write_failed);
        return -1;
    }
    flash_write_disable();
    if (write_check(job, buf.data(), flash_areas[AREA_LOG].len) != 0) {
        LOG_ERROR("flash write check failed\n");
        return -1;
    }
    return 0;
}
