// --save and --saveLog: the flash (or its log area) of a card into a file.
#include "kaflash/commands/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kaflash/commands/commands.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t PN_RT_SAVE = 0x100000;     // 1 MiB files of Palen and RT/WX
constexpr uint32_t LOG_SAVE = 0x10000;

// A file written whole through a descriptor; false after the error line.
bool write_all(int fd, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int take_save(command_parse& p, const command_row& row, const char* arg)
{
    if (!p.take_primary(row))
        return -1;
    p.job.settings.image_file = arg;
    // A length may follow --save; the saved length is fixed.
    if (row.area == AREA_IMAGE && optind < p.argc && p.argv[optind][0] != '-' &&
        std::strspn(p.argv[optind], "0123456789abcdefABCDEFxX") == std::strlen(p.argv[optind]))
        ++optind;
    return 0;
}

int run_save(kaflash_job& job, int, const char*)
{
    const job_settings& rs = job.settings;
    return read_flash_to_file(job, rs.image_file, rs.read_mode, rs.area == AREA_LOG);
}

int read_flash_to_file(const kaflash_job& job, const std::string& path, int mode, bool log_area)
{
    const family_desc& family = job.family;
    // The compare's temporary file is replaced through the seam's work-file
    // writer (a private new file renamed over the name) once the data is read.
    const int fd = job.save_private ? -2 : open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd == -1) {
        LOG_ERROR("open file %s failed\n", path.c_str());
        return -1;
    }
    const uint32_t full = family.segmented ? RV_FLASH_SIZE : PN_RT_SAVE;
    std::vector<uint8_t> buf;
    switch (mode) {
    case READ_PAGES:
        if (log_area) {
            buf.assign(LOG_SAVE, 0);
            flash_read(buf.data(), flash_areas[AREA_LOG].addr, LOG_SAVE);
        } else if (family.segmented) {
            buf.assign(full, 0xFF);
            flash_rv_segment_read(buf.data(), rv_segment_flags{1, 1, 1, 1});
        } else {
            buf.assign(full, 0);
            flash_read(buf.data(), 0, FLASH_IMAGE_SIZE);
        }
        break;
    case READ_INDIRECT:
        buf.assign(full, 0);
        flash_read_indirect(buf.data(), full);
        break;
    case READ_MAPPED:
        buf.assign(full, 0);
        flash_read_mapped(buf.data(), full);
        break;
    default:
        LOG_ERROR("not support read_mode %d\n", mode);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (fd == -2) {
        if (plat::get().replace_work_file(path, buf.data(), buf.size()) != 0) {
            LOG_ERROR("write file %s failed: %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        return 0;
    }
    // A file that is not complete is no saved image: say so, never "success".
    const bool written = write_all(fd, buf.data(), buf.size());
    const int saved_errno = errno;
    if (close(fd) != 0 || !written) {
        LOG_ERROR("write file %s failed: %s\n", path.c_str(), std::strerror(written ? errno : saved_errno));
        return -1;
    }
    return 0;
}

