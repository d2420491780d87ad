#include "host/phys_frames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/card.h"
#include "host/regular_file.h"

namespace sim {
namespace {

constexpr const char* FRAME_FILE = "frames";
constexpr uint64_t PAGE = 4096;
// Frames start above the first 4 GiB, where a machine's RAM would be; the table is a
// ring: the oldest frame is handed out again when all are taken.
constexpr uint64_t FRAME_BASE = 0x100000000ull;
constexpr uint32_t FRAMES = 512;
constexpr uint32_t MAGIC = 0x5A46524D;  // "ZFRM"

struct Header {
    uint32_t magic;
    uint32_t next;   // the frame handed out next when no frame holds the page yet
};
struct Frame {
    int32_t pid;     // 0: never handed out
    uint32_t pad;
    uint64_t page;   // the page's address in that process
};
constexpr size_t TABLE_SIZE = sizeof(Header) + sizeof(Frame) * FRAMES;

// The table, locked for the life of the object.
class Table {
public:
    explicit Table(const std::string& host_dir) : path_(host_dir + "/" + FRAME_FILE)
    {
        fd_ = open_regular_file(path_, O_RDWR | O_NOFOLLOW);
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                ::close(fd_);
                throw ConfigError("cannot lock " + path_ + ": " + std::strerror(errno));
            }
        if (pread(fd_, &header_, sizeof header_, 0) != ssize_t(sizeof header_) || header_.magic != MAGIC ||
            header_.next >= FRAMES || pread(fd_, frames_.data(), sizeof(Frame) * FRAMES, sizeof header_) !=
                                          ssize_t(sizeof(Frame) * FRAMES)) {
            ::close(fd_);
            throw ConfigError(path_ + " is not a frame table");
        }
    }
    ~Table() { ::close(fd_); }   // closing drops the lock
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The frame holding this process's page, handing out one if none does.
    uint32_t frame_of(pid_t pid, uint64_t page)
    {
        for (uint32_t i = 0; i < FRAMES; ++i)
            if (frames_[i].pid == pid && frames_[i].page == page)
                return i;
        const uint32_t i = header_.next;
        frames_[i] = Frame{int32_t(pid), 0, page};
        header_.next = (i + 1) % FRAMES;
        if (pwrite(fd_, &frames_[i], sizeof(Frame), off_t(sizeof header_ + sizeof(Frame) * i)) !=
                ssize_t(sizeof(Frame)) ||
            pwrite(fd_, &header_, sizeof header_, 0) != ssize_t(sizeof header_))
            throw ConfigError("cannot write " + path_);
        return i;
    }
    const Frame& frame(uint32_t i) const { return frames_[i]; }

private:
    std::string path_;
    int fd_ = -1;
    Header header_{};
    std::vector<Frame> frames_ = std::vector<Frame>(FRAMES);
};

}  // namespace

void create_frame_table(const std::string& host_dir)
{
    std::vector<uint8_t> table(TABLE_SIZE, 0);
    const Header h{MAGIC, 0};
    std::memcpy(table.data(), &h, sizeof h);
    const std::string path = host_dir + "/" + FRAME_FILE;
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    const bool ok = write(fd, table.data(), table.size()) == ssize_t(table.size());
    if (::close(fd) != 0 || !ok)
        throw ConfigError("cannot write " + path);
}

uint64_t phys_addr_of(const std::string& host_dir, const void* buffer)
{
    const uint64_t addr = reinterpret_cast<uint64_t>(buffer);
    Table t(host_dir);
    return FRAME_BASE + t.frame_of(getpid(), addr & ~(PAGE - 1)) * PAGE + (addr & (PAGE - 1));
}

bool phys_owner(const std::string& host_dir, uint64_t phys, size_t n, pid_t& pid, uint64_t& addr)
{
    if (phys < FRAME_BASE || phys >= FRAME_BASE + FRAMES * PAGE || n > PAGE - (phys & (PAGE - 1)))
        return false;
    Table t(host_dir);
    const Frame& f = t.frame(uint32_t((phys - FRAME_BASE) / PAGE));
    if (f.pid <= 0)
        return false;
    pid = f.pid;
    addr = f.page + (phys & (PAGE - 1));
    return true;
}

}  // namespace sim
