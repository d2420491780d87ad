/*
 * Maps a fixed-size file (a 256-byte header, then 2^18 key/value slots) into each process that
 * opens it, so all of them see the same register values. The constructor either creates and
 * initialises the file or checks an existing one's length and header. get and set go through find,
 * which probes the table without a lock, using atomic compare-and-swap. lock and unlock give
 * callers a mutex that lives in the mapping itself.
 */
#include "host/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/card.h"
#include "host/regular_file.h"

namespace sim {

namespace {
constexpr uint32_t STORE_MAGIC = 0x5A454C53;  // "ZELS"
constexpr uint32_t STORE_VERSION = 1;
// A power of two, so find can wrap probe positions with slots - 1 as a mask.
constexpr uint32_t STORE_SLOTS = 1u << 18;
// Set in every stored key, so an occupied slot never holds 0, the empty mark: namespace 0, address
// 0 is stored as 1 << 63.
constexpr uint64_t USED = 1ull << 63;

uint64_t mix(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}
}  // namespace

struct Store::Header {
    uint32_t magic;
    uint32_t version;
    uint32_t slots;
    std::atomic<uint32_t> window_index;
    std::atomic<uint32_t> used;
    pthread_mutex_t mutex;
};

struct Store::Slot {
    std::atomic<uint64_t> key;
    std::atomic<uint32_t> value;
    uint32_t pad;
};

Store::Store(const std::string& path, bool create) : path_(path)
{
    // With 16-byte slots the file is 256 + 262144 × 16 = 4194560 bytes; a file of any other length
    // is refused below, before mapping.
    const size_t header_size = 256;
    static_assert(sizeof(Header) <= 256);
    size_ = header_size + sizeof(Slot) * STORE_SLOTS;
    int fd = open_regular_file(path, create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR);
    if (create && ftruncate(fd, static_cast<off_t>(size_)) != 0) {
        close(fd);
        throw ConfigError("cannot size " + path + ": " + std::strerror(errno));
    }
    off_t actual = lseek(fd, 0, SEEK_END);
    if (actual != static_cast<off_t>(size_)) {
        close(fd);
        throw ConfigError(path + " is not a register store of this version");
    }
    map_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        throw ConfigError("cannot map " + path + ": " + std::strerror(errno));
    }
    header_ = static_cast<Header*>(map_);
    slots_ = reinterpret_cast<Slot*>(static_cast<char*>(map_) + header_size);
    // A new file was truncated and then sized, so it reads as zeros: every slot is empty and the
    // window index is 0. The mutex is process-shared across mappings, robust against a holder that
    // dies, and recursive so the holding thread may lock it again.
    if (create) {
        header_->magic = STORE_MAGIC;
        header_->version = STORE_VERSION;
        header_->slots = STORE_SLOTS;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&header_->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    } else if (header_->magic != STORE_MAGIC || header_->version != STORE_VERSION ||
               header_->slots != STORE_SLOTS) {
        munmap(map_, size_);
        map_ = nullptr;
        throw ConfigError(path + " is not a register store of this version");
    }
}

Store::~Store()
{
    if (map_)
        munmap(map_, size_);
}

Store::Slot* Store::find(uint64_t key, bool insert) const
{
    const uint32_t mask = header_->slots - 1;
    const uint64_t want = key | USED;
    // Linear probing from the hashed slot visits each slot at most once. Entries are never
    // removed, so an empty slot proves the key is absent.
    for (uint32_t i = mix(key) & mask, n = 0; n <= mask; i = (i + 1) & mask, ++n) {
        Slot& s = slots_[i];
        uint64_t k = s.key.load(std::memory_order_acquire);
        if (k == want)
            return &s;
        if (k == 0) {
            if (!insert)
                return nullptr;
            // Claims the empty slot. If another process claimed it first, k now holds that
            // process's key, and probing goes on unless it is this same key.
            if (s.key.compare_exchange_strong(k, want, std::memory_order_acq_rel)) {
                header_->used.fetch_add(1, std::memory_order_relaxed);
                return &s;
            }
            if (k == want)
                return &s;
        }
    }
    throw ConfigError("register store " + path_ + " is full");
}

uint32_t Store::get(uint32_t ns, uint32_t key, uint32_t dflt) const
{
    const Slot* s = find((uint64_t(ns) << 32) | key, false);
    return s ? s->value.load(std::memory_order_acquire) : dflt;
}

void Store::set(uint32_t ns, uint32_t key, uint32_t value)
{
    find((uint64_t(ns) << 32) | key, true)->value.store(value, std::memory_order_release);
}

uint32_t Store::window_index() const { return header_->window_index.load(std::memory_order_acquire); }
void Store::set_window_index(uint32_t v) { header_->window_index.store(v, std::memory_order_release); }

void Store::lock()
{
    int r = pthread_mutex_lock(&header_->mutex);
    // A process that died holding the lock leaves the store as its last step left it.
    if (r == EOWNERDEAD)
        pthread_mutex_consistent(&header_->mutex);
}

void Store::unlock() { pthread_mutex_unlock(&header_->mutex); }

}  // namespace sim
