// --opn with --in and --of (Palen, RT/WX): an image file with a custom OPN (or
// the job's profile) written to another file, without touching a card.
#include "kaflash/commands/opn_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kaflash/image/image_file.h"
#include "kaflash/image/patch.h"
#include "kaflash/image/profile.h"
#include "log.h"
#include "vbios_image.h"

namespace {

constexpr uint32_t OPN_BUFFER = 0x100000;

}  // namespace

int opn_to_file(const kaflash_job& job, const std::string& source, const std::string& dest, uint32_t opn)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    const char* func = family.opn_file_func;
    const file_data in = read_whole_file(source);
    if (!in.ok) {
        log_error_at(func, __LINE__, "open %s failed\n", source.c_str());
        return -1;
    }
    // The file is copied into a zero-filled 1 MiB buffer: longer files are cut at OPN_BUFFER and
    // shorter ones padded. The whole buffer is written out either way.
    std::vector<uint8_t> buf(OPN_BUFFER, 0);
    const size_t n = in.bytes.size() < OPN_BUFFER ? in.bytes.size() : OPN_BUFFER;
    std::memcpy(buf.data(), in.bytes.data(), n);
    int result = 0;
    if (!rs.profile_file.empty()) {
        // The whole buffer goes to the file: a target anywhere in it is written.
        profile_target target;
        // One written range from 0 to OPN_BUFFER covers the whole buffer, so profile_check accepts
        // a target anywhere in it.
        target.written.push_back({0, OPN_BUFFER});
        if (profile_check(job, target) != 0 || modify_buf_base_file(job, buf, target) != 0)
            return -1;
        // The profile path returns the number of bytes copied from the source (for example, 300000
        // for a 300000-byte file), while the OPN path returns 0.
        result = int(n);
    } else {
        // Only the low 16 bits of the OPN are passed on.
        if (modify_buf_base_opn(rs, buf, opn & 0xFFFF, family.opn_kind) != 0) {
            LOG_ERROR_AS("modify_buf_base_opn", "modify_buf_base_opn failed\n");
            return -1;
        }
    }
    // The header hash is refreshed only in admin mode.
    if (rs.admin)
        vbios_update_header_hash(buf);
    // O_NOFOLLOW makes the open fail when dest is a symbolic link, and an existing file is
    // truncated.
    const int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG_ERROR_AS("save_opn_vbios", "open file %s failed\n", dest.c_str());
        return -1;
    }
    size_t done = 0;
    while (done < buf.size()) {
        // Partial writes continue from `done`, and EINTR retries the write. A zero return or any
        // other error stops the loop, and the short count is reported after the close.
        const ssize_t w = write(fd, buf.data() + done, buf.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    if (close(fd) != 0 || done != buf.size()) {
        LOG_ERROR_AS("save_opn_vbios", "write file %s failed\n", dest.c_str());
        return -1;
    }
    return result;
}
