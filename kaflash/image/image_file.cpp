// Image file kinds.
#include "kaflash/image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log.h"
#include "vbios_image.h"

namespace {

// Indexed by image type; image_type_name keeps the index within 0..3.
constexpr const char* image_type_names[] = {"UNFUSE", "SIGN_ENC", "SIGN", "RESERVED"};

// Closes the descriptor on every return path; the -1 of a failed open is skipped.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

const char* image_type_name(int type)
{
    return type >= 0 && type <= 3 ? image_type_names[type] : nullptr;
}

int open_input_file(const std::string& path)
{
    auto refuse = [&] {
        LOG_ERROR_AS("open_input_file", "%s is not a regular file\n", path.c_str());
        errno = EINVAL;
        return -1;
    };
    // Looked at before it is opened: opening some devices acts on them.
    struct stat st;
    // A failed stat is not an error here: the open below fails instead and leaves its errno.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse();
    // Non-blocking, so that a FIFO put there since cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // errno is saved because close may overwrite it before the caller reads it.
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    // Checked again on the descriptor, since the path may name another file by the time it is
    // opened.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return refuse();
    }
    return fd;
}

file_data read_whole_file(const std::string& path)
{
    file_data out;
    fd_closer f{open_input_file(path)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0)
        return out;
    try {
        // A size too large to allocate throws; the exception is caught and ok stays false.
        out.bytes.resize(size_t(st.st_size));
    } catch (...) {
        return out;
    }
    size_t got = 0;
    // read may return fewer bytes than asked, hence the loop. A 0 means the file shrank, and only
    // what was read is kept. An error discards everything.
    while (got < out.bytes.size()) {
        const ssize_t n = read(f.fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0)
            return file_data{};
        if (n == 0)
            break;
        got += size_t(n);
    }
    out.bytes.resize(got);
    out.ok = true;
    return out;
}

int get_file_type(const std::string& path, const family_desc& family)
{
    fd_closer f{open_input_file(path)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) {
        LOG_ERROR("open %s failed\n", path.c_str());
        return -1;
    }
    std::printf("File(%s) size  : %d\n", path.c_str(), int(st.st_size));
    const uint64_t size = uint64_t(st.st_size);
    // A file larger than a combined image must begin with DECRYPT_FLAG. A short read leaves flag
    // at 0, which is refused. Exactly the combined length means combined; anything smaller means
    // plain.
    if (size > family.combined_length) {
        uint8_t head[4] = {};
        uint32_t flag = 0;
        if (read(f.fd, head, 4) == 4)
            image_le32(head, 0, &flag);
        if (flag != DECRYPT_FLAG) {
            LOG_ERROR("get decrypt flag failed\n");
            return -1;
        }
        return FILE_ENCRYPTED;
    }
    return size == family.combined_length ? FILE_COMBINED : FILE_PLAIN;
}

uint32_t combined_image_offset(const family_desc& family, int image_type)
{
    // The SIGN image is the second half of a combined file, and any other type the first. For
    // example, a combined length of 0x100000 gives 0x80000.
    return image_type == IMAGE_TYPE_SIGN ? family.combined_length / 2 : 0;
}
