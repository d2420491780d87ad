// The register store of one card: a file mapped into every process that opens
// the virtual host, holding the BAR window's index register, a process-shared
// lock and an open-addressing table of 32-bit values keyed by (namespace, address).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Store {
public:
    // Opens (create: makes) the store file; throws ConfigError on failure.
    Store(const std::string& path, bool create);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Values not yet written read as dflt. ns 0 holds the SMN registers.
    uint32_t get(uint32_t ns, uint32_t key, uint32_t dflt = 0) const;
    void set(uint32_t ns, uint32_t key, uint32_t value);

    uint32_t window_index() const;
    void set_window_index(uint32_t value);

    void lock();
    void unlock();

private:
    struct Header;
    struct Slot;
    Slot* find(uint64_t key, bool insert) const;

    void* map_ = nullptr;
    size_t size_ = 0;
    Header* header_ = nullptr;
    Slot* slots_ = nullptr;
    std::string path_;
};

}  // namespace sim
