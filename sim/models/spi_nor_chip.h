// A NOR flash chip on an SPI bus, apart from any controller: it takes one transfer
// at a time (chip select falls, opcode, address bytes, data, chip select rises) and
// keeps its status registers and its array in a backing that outlives the process
// on a virtual host, or plain memory in a test.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A part the virtual host can carry, by the JEDEC ID word it answers with
// (manufacturer in bits 7..0, memory type 15..8, capacity 23..16).
struct NorPart {
    uint32_t jedec;
    uint32_t size;
};
// The table row of a part, or a part made up from the capacity byte of an ID no
// row names (1 MiB when that byte is not a size either).
NorPart nor_part(uint32_t jedec);

// Where a chip keeps its state. reg() of a key never set is 0.
class NorBacking {
public:
    virtual ~NorBacking() = default;
    virtual uint32_t reg(uint32_t key) = 0;
    virtual void set_reg(uint32_t key, uint32_t value) = 0;
    // The array, addr + n never past the end of the chip.
    virtual void read(uint32_t addr, uint8_t* out, uint32_t n) = 0;
    virtual void write(uint32_t addr, const uint8_t* in, uint32_t n) = 0;
    // A transfer the part ignores or refuses, and that the tools should not send.
    virtual void misuse(const std::string& what) = 0;
};

// Faults and timing of a chip, from the card's configuration.
struct NorFaults {
    uint32_t busy_polls_program = 0;   // status polls that report write-in-progress
    uint32_t busy_polls_erase = 2;
    bool stays_busy = false;
    uint32_t bad_reads_after_program = 0;   // page reads that come back with a bit flipped
    uint32_t bad_read_rounds = 0xFFFFFFFF;  // programs that arm that fault
    uint32_t power_cut_at = 0;   // the chip's erases + page programs + page reads at which the
                                 // process using it gets SIGKILL (0: never)
};

// Counts kept by the chip, for tests and the benchmark.
struct NorCounts {
    uint32_t page_programs;
    uint32_t erases;
    uint32_t page_reads;
    uint32_t last_erase_addr;
};

// One transfer on the bus. `data` holds `n` bytes: sent to the chip when
// data_in is false, filled by the chip when it is true.
struct SpiTransfer {
    uint8_t opcode;
    uint32_t addr_bytes;
    uint32_t addr;
    bool data_in;
    uint8_t* data;
    uint32_t n;
};

class NorChip {
public:
    NorChip(const NorPart& part, const NorFaults& faults, NorBacking& backing)
        : part_(part), faults_(faults), b_(backing)
    {
    }

    // Power-on state: status registers 1 (write-enable latch and write-in-progress
    // included) and 2.
    void power_on(uint32_t status1, uint32_t status2);
    // Carries out one transfer. A transfer whose shape does not fit its opcode, or
    // an opcode the part does not know, is ignored (and logged); the data of an
    // ignored read is left as it was.
    void transfer(const SpiTransfer& t);
    NorCounts counts();
    uint32_t size() const { return part_.size; }

private:
    uint32_t poll_status1();
    bool busy();
    bool may_modify(const char* what, uint32_t addr);
    void erase(uint32_t addr, uint32_t unit, const char* what);
    void program(uint32_t addr, const uint8_t* data, uint32_t n);
    void read(uint32_t addr, uint8_t* data, uint32_t n);
    void read_array(uint32_t addr, uint8_t* out, uint32_t n);
    void bump(uint32_t key);

    NorPart part_;
    NorFaults faults_;
    NorBacking& b_;
};

}  // namespace sim
