// write_file_to_flash and write_check.
#include "kaflash/flash/burn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "json_lines.h"
#include "kaflash/flash/job.h"
#include "kaflash/flash/safety.h"
#include "kaflash/image/crc16.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/package.h"
#include "kaflash/image/patch.h"
#include "kaflash/image/profile.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "vbios_image.h"

namespace {

// The cap on bytes taken from a file for a log or repair area write, and the size print_programmed
// reports for those areas.
constexpr uint32_t AREA_WRITE_MAX = 0x10000;

// A non-zero access_vbios_segment switches erase, program, ranges and read-back to the per-segment
// GRV/HRV path.
bool segment_mode(const kaflash_job& job) { return job.segments.access_vbios_segment != 0; }

// Write-check dumps land in the working directory, which may be writable by
// others: the seam writes a private new file and renames it over the name, so a
// symbolic or hard link planted there never leads the data anywhere else.
bool write_dump(const char* name, const uint8_t* data, size_t length, const char* func)
{
    // On failure, the seam's errno is reported and false is returned. write_check ignores the
    // result, so a failed dump does not change its verdict.
    if (plat::get().replace_work_file(name, data, length) == 0)
        return true;
    log_error_at(func, __LINE__, "%s not written: %s\n", name, std::strerror(errno));
    return false;
}

// A package holds the type-1 image plain after its header and the type-2 image
// encrypted behind it.
long take_package_image(const kaflash_job& job, const std::vector<uint8_t>& file, std::vector<uint8_t>& buf)
{
    const family_desc& family = job.family;
    // A signed image type takes a full image_length from the encrypted part. Other types copy at
    // most image_length plain bytes after PACKAGE_IMAGE_OFFSET, so a short package gives fewer
    // bytes.
    if (image_type_of(job) == IMAGE_TYPE_SIGN) {
        if (decrypt_package_image(file, std::span<uint8_t>(buf.data(), family.image_length), "write_file_to_flash") != 0)
            return -1;
        return long(family.image_length);
    }
    const size_t available = file.size() - PACKAGE_IMAGE_OFFSET;
    const size_t n = available < family.image_length ? available : family.image_length;
    std::memcpy(buf.data(), file.data() + PACKAGE_IMAGE_OFFSET, n);
    return long(n);
}

// The image bytes of a file for the run's area and image type into buf; the
// number of bytes taken, or -1 after the error line.
long take_image(const kaflash_job& job, const std::vector<uint8_t>& file, std::vector<uint8_t>& buf)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    // Log and repair writes take at most AREA_WRITE_MAX bytes: a plain 0x8000-byte file gives
    // 0x8000, a 0x20000-byte one gives 0x10000.
    if (rs.area != AREA_IMAGE) {
        // A combined file holds an area for each image type, as it holds images.
        const size_t offset =
            file.size() == family.combined_length ? combined_image_offset(family, image_type_of(job)) : 0;
        const size_t available = file.size() - offset;
        const size_t n = available < AREA_WRITE_MAX ? available : AREA_WRITE_MAX;
        // With nothing to take, buf stays zero and 0 is returned, which write_file_to_flash
        // reports as empty.
        if (n)
            std::memcpy(buf.data(), file.data() + offset, n);
        return long(n);
    }
    // A file longer than a combined file is a package. Families without encrypted packages refuse
    // it, and it needs the decrypt flag in its first little-endian word.
    if (file.size() > family.combined_length) {
        if (!family.encrypted_packages) {
            LOG_ERROR_AS("write_file_to_flash", "%s", family.package_refusal);
            return -1;
        }
        // flag keeps its 0 if the word cannot be read, and then goes through the same flag
        // comparison.
        uint32_t flag = 0;
        image_le32(file, 0, &flag);
        if (flag != DECRYPT_FLAG) {
            LOG_ERROR_AS("write_file_to_flash", "vbios file error,please check decrypt flag!!!\n");
            return -1;
        }
        return take_package_image(job, file, buf);
    }
    size_t offset = 0;
    if (file.size() == family.combined_length)
        offset = combined_image_offset(family, image_type_of(job));
    const size_t available = file.size() - offset;
    // Plain and combined images are capped at image_length; a shorter file leaves the rest of buf
    // at the zeros write_file_to_flash filled in.
    const size_t n = available < family.image_length ? available : family.image_length;
    if (n)
        std::memcpy(buf.data(), file.data() + offset, n);
    return long(n);
}

// GRV/HRV: a segment is written only when the file reaches past this size (rows
// in the order of rv_segments).
struct limit_row {
    // The largest taken size that still leaves the segment out.
    uint64_t max_size;
    // Member pointer to the segment's enable flag, so one loop can read and clear each flag.
    uint32_t rv_segment_flags::*enable;
    const char* warning;
};
// For example, a file with 0x100000 bytes taken passes 0xBFFFF but not 0xFFFFF or 0x1FFFFF, so
// only the first segment stays enabled.
constexpr limit_row rv_limits[] = {
    {0xBFFFF, &rv_segment_flags::vbios_rom_en,
     "VBIOS file can't include the segment of VBIOS rom, and the VBIOS rom should not be burned!\n"},
    {0xFFFFF, &rv_segment_flags::user_log_en,
     "VBIOS file can't include the segment of user log, and the user log should not be burned!\n"},
    {0x1FFFFF, &rv_segment_flags::df_coef_en,
     "VBIOS file can't include the segment of DF coefficient, and the DF coefficient should not be burned!\n"},
};

// Whether segment i is written for a file of which `taken` bytes are taken.
bool rv_segment_written(const kaflash_job& job, size_t i, uint64_t taken)
{
    // This tests the size itself, so it gives the same answer before and after trim_rv_segments
    // clears a flag.
    return job.segments.*(rv_limits[i].enable) && taken > rv_limits[i].max_size;
}

// GRV/HRV: segments a file leaves out are not written (and read back as erased).
void trim_rv_segments(kaflash_job& job, long taken, std::vector<uint8_t>& buf)
{
    const auto& limits = rv_limits;
    for (size_t i = 0; i < std::size(limits); ++i) {
        // A segment still enabled is disabled, with its warning, when the taken bytes do not reach
        // past its limit.
        if (uint64_t(taken) <= limits[i].max_size && job.segments.*(limits[i].enable)) {
            log_warning("%s", limits[i].warning);
            job.segments.*(limits[i].enable) = 0;
        }
        // Every disabled segment, whether disabled here or already off in job.segments, is filled
        // with 0xFF in buf, so write_check expects erased bytes there.
        if (!(job.segments.*(limits[i].enable)))
            std::memset(buf.data() + rv_segments[i].addr, 0xFF, rv_segments[i].len);
    }
}

// Whether this write applies the run's profile: Palen to every area, RT/WX and
// GRV/HRV to full images they patch.
bool profile_applies(const kaflash_job& job)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    if (rs.profile_file.empty())
        return false;
    if (family.profile_every_area)
        return true;
    // RT/WX and GRV/HRV apply the profile only to a full image written without overwrite or force
    // set.
    return rs.area == AREA_IMAGE && !rs.overwrite && !rs.force;
}

// The profile takes the place of the family patches; the header hash follows
// a profile only with the administrator password.
int patch_image(const kaflash_job& job, std::vector<uint8_t>& buf, uint32_t chip_opn, uint64_t taken)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    const bool profile = profile_applies(job);
    // For a log or repair area, the profile works on the area's length of buf, with offsets based
    // at the area's flash address, and no header hash is computed.
    if (rs.area != AREA_IMAGE) {
        if (profile)
            return modify_buf_base_file(job, std::span<uint8_t>(buf.data(), flash_areas[rs.area].len),
                                        profile_target_of_write(job, taken));
        return 0;
    }
    bool hash = true;
    // In a family with force_writes_file, overwrite or force skips both profile and patches, but
    // the header hash is still updated.
    if (family.force_writes_file && (rs.overwrite || rs.force)) {
        // written as the file holds it, apart from the hash
    } else if (profile) {
        if (modify_buf_base_file(job, buf, profile_target_of_write(job, taken)) != 0)
            return -1;
        // After a profile, the header hash is recomputed only in an administrator run.
        hash = rs.admin;
    } else if (patch_image_for_card(job, buf, chip_opn) != 0) {
        return -1;
    }
    // A hash that cannot be computed stops the write before anything is erased.
    if (hash && !vbios_update_header_hash(buf)) {
        LOG_ERROR_AS("write_file_to_flash", "image hash could not be computed\n");
        return -1;
    }
    return 0;
}

void save_opn_vbios(const std::string& name, const std::vector<uint8_t>& buf)
{
    // The copy is created with mode 0600, and O_NOFOLLOW makes the open fail when the final name
    // is a symbolic link.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_ERROR("open file %s failed\n", name.c_str());
        return;
    }
    // Writes retry on EINTR and stop at the first other failure or zero-length write. A failure is
    // only logged, and the flash write goes on.
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = write(fd, buf.data() + done, buf.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (close(fd) != 0 || done != buf.size())
        LOG_ERROR("write file %s failed\n", name.c_str());
}

bool writes_copy(const family_desc& family, int area)
{
    // An area index outside copies_area gives false instead of reading past the table.
    return area >= 0 && area < int(std::size(family.copies_area)) && family.copies_area[area];
}

int erase_for_write(const kaflash_job& job)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    flash_erase_request req;
    req.area = rs.area;
    req.image_write = true;
    // Segment mode comes before erase_by_area, which comes before a chip erase; req is not used in
    // segment mode.
    if (segment_mode(job))
        return flash_rv_segment_erase(job.segments);
    if (family.erase_by_area)
        return flash_rv_area_erase(req, false);
    return flash_chip_erase(0, req);
}

int program_area(const kaflash_job& job, const std::vector<uint8_t>& buf)
{
    const job_settings& rs = job.settings;
    if (segment_mode(job)) {
        // The flags are in rv_segments order. Each enabled segment programs buf at its own flash
        // address, because buf mirrors flash addresses. The first failure returns -1.
        const uint32_t en[] = {job.segments.vbios_rom_en, job.segments.user_log_en,
                               job.segments.df_coef_en};
        for (size_t i = 0; i < std::size(rv_segments); ++i)
            if (en[i] && flash_program(buf.data() + rv_segments[i].addr, rv_segments[i].addr,
                                               rv_segments[i].len) != 0)
                return -1;
        return 0;
    }
    const flash_area& a = flash_areas[rs.area];
    // A full image programs FLASH_IMAGE_SIZE bytes from the area's address; log and repair program
    // their area length.
    return flash_program(buf.data(), a.addr, rs.area == AREA_IMAGE ? FLASH_IMAGE_SIZE : a.len);
}

// The ranges erase_for_write clears and what program_area writes there.
void write_ranges(const kaflash_job& job, const std::vector<uint8_t>& buf, std::vector<backup_area>& erased,
                  std::vector<flash_piece>& programmed)
{
    const family_desc& family = job.family;
    const int area = job.settings.area;
    // These ranges must follow the same choices as erase_for_write and program_area, because
    // guard_before_erase receives them as what the write erases and programs.
    if (segment_mode(job)) {
        const uint32_t en[] = {job.segments.vbios_rom_en, job.segments.user_log_en, job.segments.df_coef_en};
        static const char* const names[] = {"image", "user log", "DF coefficients"};
        for (size_t i = 0; i < std::size(rv_segments); ++i) {
            if (!en[i])
                continue;
            const flash_area& s = rv_segments[i];
            erased.push_back(erase_blocks_of(names[i], s.addr, s.len, family.flash_size));
            programmed.push_back({s.addr, buf.data() + s.addr, s.len});
        }
        return;
    }
    const flash_area& a = flash_areas[area];
    // A chip-erase family erases the area's own range; GRV/HRV by area the log and
    // repair areas, else the image.
    const flash_area e = family.erase_by_area && area != AREA_LOG && area != AREA_REPAIR
                             ? flash_area{0, FLASH_IMAGE_SIZE}
                             : a;
    // For example, an erase_by_area family writing an image lists 0 to FLASH_IMAGE_SIZE as erased,
    // while a log write lists the log area itself.
    erased.push_back(erase_blocks_of(area == AREA_LOG ? "log" : area == AREA_REPAIR ? "repair" : "image", e.addr, e.len,
                                     family.flash_size));
    // The programmed piece points into buf at offset 0, matching program_area's non-segment call.
    programmed.push_back({a.addr, buf.data(), area == AREA_IMAGE ? FLASH_IMAGE_SIZE : a.len});
}

void print_programmed(const kaflash_job& job)
{
    const family_desc& family = job.family;
    const int area = job.settings.area;
    const bool small = area == AREA_LOG || area == AREA_REPAIR;
    // Log and repair report AREA_WRITE_MAX and other writes the family's flash_size; the value is
    // passed twice for the family's format.
    const unsigned n = small ? AREA_WRITE_MAX : family.flash_size;
    std::printf(family.programmed[small ? area : AREA_IMAGE], n, n);
}

}  // namespace

int image_type_of(const kaflash_job& job)
{
    const int type = job.settings.vbios_type;
    // A non-zero vbios_type setting takes the place of the card's security class.
    return type ? type : drv_get_security_class();
}

uint64_t bytes_taken(const kaflash_job& job, uint64_t file_size)
{
    const family_desc& family = job.family;
    // Combined files and packages hold at least a whole image (or area) per type.
    const uint64_t limit = job.settings.area == AREA_IMAGE ? family.image_length : AREA_WRITE_MAX;
    // For example, a 0x30000-byte file for the log area takes 0x10000, and an image file is capped
    // at image_length.
    return file_size < limit ? file_size : limit;
}

profile_target profile_target_of_write(const kaflash_job& job, uint64_t taken)
{
    const family_desc& family = job.family;
    const int area = job.settings.area;
    profile_target t;
    // An area write describes one area and bases profile offsets at its flash address. A segment
    // write lists the segments the taken bytes reach. Any other full write lists one range from 0:
    // flash_size when the family is segmented, FLASH_IMAGE_SIZE otherwise.
    if (area != AREA_IMAGE) {
        t.buffer_base = flash_areas[area].addr;
        t.written.push_back(flash_areas[area]);
    } else if (segment_mode(job)) {
        for (size_t i = 0; i < std::size(rv_segments); ++i)
            if (rv_segment_written(job, i, taken))
                t.written.push_back(rv_segments[i]);
    } else {
        t.written.push_back({0, family.segmented ? family.flash_size : FLASH_IMAGE_SIZE});
    }
    return t;
}

int check_write_input(const kaflash_job& job)
{
    const job_settings& rs = job.settings;
    const int fd = open_input_file(rs.image_file);
    // EINVAL is the only open error refused here; the file's content is read only later, by
    // write_file_to_flash.
    if (fd < 0)
        return errno == EINVAL ? -1 : 0;   // a file that cannot be opened is reported where it is read
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    // An fstat failure also leaves the file to the later read.
    if (!known)
        return 0;
    const uint64_t taken = bytes_taken(job, uint64_t(st.st_size));
    // An empty file is refused before the profile check and the claim, as write_file_to_flash
    // would refuse it later.
    if (taken == 0) {
        LOG_ERROR("%s is empty; nothing is written\n", rs.image_file.c_str());
        return -1;
    }
    if (profile_applies(job) && profile_check(job, profile_target_of_write(job, taken)) != 0)
        return -1;
    return 0;
}

int write_file_to_flash(kaflash_job& job, const std::string& path, uint32_t chip_opn)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    flash_write_disable();
    const file_data file = read_whole_file(path);
    if (!file.ok) {
        LOG_ERROR("open %s failed\n", path.c_str());
        return -1;
    }
    if (family.shows_file_size)
        std::printf("%s file size = %d\n", path.c_str(), int(file.bytes.size()));
    else
        LOG_DEBUG("%s file size = %d\n\n", path.c_str(), int(file.bytes.size()));

    // buf is the job's image buffer, zero-filled across the whole flash size, so every area and
    // segment offset falls inside it.
    std::vector<uint8_t>& buf = job.image;
    buf.assign(family.flash_size, 0);
    const long taken = take_image(job, file.bytes, buf);
    if (taken < 0)
        return -1;
    if (taken == 0) {
        // Nothing to program, and a check over no bytes would pass.
        LOG_ERROR("%s is empty; nothing is written\n", path.c_str());
        return -1;
    }
    // Segments are trimmed before patching, so profile and patches see 0xFF where nothing will be
    // written.
    if (rs.area == AREA_IMAGE && segment_mode(job))
        trim_rv_segments(job, taken, buf);
    if (patch_image(job, buf, chip_opn, uint64_t(taken)) != 0)
        return -1;
    // The copy is the patched buffer and is saved before the guard runs, so it exists even when
    // the guard then skips or refuses.
    if (!rs.dest_file.empty() && writes_copy(family, rs.area))
        save_opn_vbios(rs.dest_file, buf);

    std::vector<backup_area> erased;
    std::vector<flash_piece> programmed;
    write_ranges(job, buf, erased, programmed);
    const int guard = guard_before_erase(job, erased, programmed);
    // GUARD_SKIP ends the run as a success with nothing erased; any result other than GUARD_WRITE
    // fails.
    if (guard != GUARD_WRITE)
        return guard == GUARD_SKIP ? 0 : -1;
    // The SPI command path and hardware unprotection are set only after every check and the guard
    // have passed.
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    // Set before the erase starts, so it stays true even when the erase or the program fails.
    job.write_erased = true;
    if (erase_for_write(job) != 0) {
        LOG_ERROR("flash chip erase failed\n");
        return -1;
    }
    if (program_area(job, buf) != 0) {
        LOG_ERROR("flash write data failed\n");
        return -1;
    }
    flash_write_disable();
    print_programmed(job);
    // Only the taken bytes are compared: a 0x8000-byte log file compares 0x8000 bytes from the log
    // area's address.
    if (write_check(job, buf.data(), uint32_t(taken)) != 0) {
        LOG_ERROR("flash write check failed\n");
        return -1;
    }
    return 0;
}

int write_check(const kaflash_job& job, const uint8_t* data, uint32_t length)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    // back has the compared length, the taken bytes, not the whole flash.
    std::vector<uint8_t> back(length);
    if (rs.area == AREA_IMAGE && segment_mode(job)) {
        const uint32_t en[] = {job.segments.vbios_rom_en, job.segments.user_log_en,
                               job.segments.df_coef_en};
        for (size_t i = 0; i < std::size(rv_segments); ++i) {
            const flash_area& s = rv_segments[i];
            // The loop stops at the first segment that starts at or past length, so no later
            // segment is read.
            if (s.addr >= length)
                break;
            // A segment crossing length is read only up to it: one starting 0x1000 before length
            // reads 0x1000 bytes.
            const uint32_t n = length - s.addr < s.len ? length - s.addr : s.len;
            // A disabled segment is not read and is compared as 0xFF, matching what
            // trim_rv_segments put in buf.
            if (en[i])
                flash_read(back.data() + s.addr, s.addr, n);
            else
                std::memset(back.data() + s.addr, 0xFF, n);
        }
    } else {
        // With an area index outside the table, the read starts at address 0.
        const uint32_t address = rs.area >= 0 && rs.area < FLASH_AREA_COUNT ? flash_areas[rs.area].addr : 0;
        flash_read(back.data(), address, length);
    }
    const uint16_t src = crc16_xmodem(data, length);
    const uint16_t dst = crc16_xmodem(back.data(), length);
    // The CRC alone misses one corruption in 65536: the bytes must match too.
    const bool matched = src == dst && std::memcmp(data, back.data(), length) == 0;
    // Set in the adapter's open record, where finish keeps it instead of writing null.
    json_record().set("readback_matched", matched);
    if (matched) {
        std::printf("write verified success!\n");
        return 0;
    }
    LOG_ERROR("write verified failed!\n");
    std::printf("src checksum 0x%04x, dst checksum = 0x%04x\n", src, dst);
    // ./tmp.bin receives the read-back at the compared length; the intended data goes to
    // ./tmp_w.bin only in families with dumps_written.
    write_dump("./tmp.bin", back.data(), back.size(), __func__);
    if (family.dumps_written)
        write_dump("./tmp_w.bin", data, length, __func__);
    return -1;
}
