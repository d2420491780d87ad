// The chip's SPI controller: commands through the command, control and done
// registers and the 256-byte data buffer, the indirect read path and the
// memory-mapped window, in front of a NOR flash chip (spi_nor_chip). The flash
// contents live in a file of the card so that they outlast the process (a flash
// written by one run is there for the next). Faults: a flash that stays busy, a
// controller that never reports done, page reads that come back wrong after a
// program.
#include "models/spi_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/card.h"
#include "host/regular_file.h"
#include "models/smu_mailbox.h"
#include "models/spi_nor_chip.h"
#include "reg_field.h"

namespace sim {
namespace {

// Controller registers, as offsets in its block.
constexpr uint32_t BLOCK_BASE = 0x5A380;
constexpr uint32_t BLOCK_SIZE = 0x128;
REG32(SPI_CONFIG, 0x00)
REG32(SPI_PATH, 0x04)
REG32(SPI_IND_ADDR, 0x10)
REG32(SPI_IND_DATA, 0x14)
REG32(SPI_CTRL, 0x1C)
FIELD(SPI_CTRL, LENGTH, 0, 16)
FIELD(SPI_CTRL, ADDR_BYTES, 16, 2)
FIELD(SPI_CTRL, DATA_IN, 18, 1)
REG32(SPI_DONE, 0x20)
REG32(SPI_CMD, 0x24)
FIELD(SPI_CMD, OPCODE, 0, 8)
FIELD(SPI_CMD, ADDR, 8, 24)
REG32(SPI_DATA, 0x28)
constexpr uint32_t DATA_BYTES = 256;

// Values of the path register.
constexpr uint32_t PATH_INDIRECT = 0x2000000;
constexpr uint32_t PATH_COMMAND = 0x4000000;
constexpr uint32_t PATH_MAPPED = 0;

constexpr uint32_t MAPPED_BASE = 0x01100000;
constexpr uint32_t MAPPED_WINDOW = 0x01000000;
enum RangeIndex : size_t { RANGE_REGS, RANGE_MAPPED };

constexpr uint32_t NS = 0x53504946;  // "SPIF", shared with the chip's keys below 0x100
constexpr uint32_t KEY_DONE_PENDING = 13;  // a command ran, done not shown yet
constexpr uint32_t KEY_DONE_POLLS = 14;    // reads of the done register since

constexpr uint32_t DEFAULT_JEDEC = 0x1540C8;
constexpr const char* FLASH_FILE = "flash.bin";
constexpr const char* CHIP_NAME = "spi_flash";

uint64_t access_count = 0;

struct FlashCfg {
    NorPart part{DEFAULT_JEDEC, 0};
    std::string image;
    uint32_t status1 = 0, status2 = 0;
    NorFaults faults;
    bool never_done = false;
    uint32_t done_polls = 1;   // done shows on this read of the done register after a command
};

bool get_bool(const nlohmann::json& j, const char* key)
{
    if (j.contains(key) && !j[key].is_boolean())
        throw ConfigError(std::string("flash.") + key + ": expected true or false");
    return j.value(key, false);
}

uint32_t get_num(const nlohmann::json& j, const char* key, uint64_t dflt, uint64_t max)
{
    return json_number_in(j, key, dflt, 0, max, std::string("flash.") + key);
}

FlashCfg parse(const nlohmann::json& cfg)
{
    FlashCfg f;
    if (!cfg.contains("flash") || cfg["flash"].is_null()) {
        f.part = nor_part(DEFAULT_JEDEC);
        return f;
    }
    const auto& j = cfg["flash"];
    if (!j.is_object())
        throw ConfigError("flash: expected an object");
    f.part = nor_part(get_num(j, "jedec", DEFAULT_JEDEC, 0xFFFFFF));
    f.part.size = get_num(j, "size", f.part.size, MAPPED_WINDOW);
    if (f.part.size < 0x10000 || (f.part.size & (f.part.size - 1)))
        throw ConfigError("flash.size: a power of two from 0x10000 to 0x1000000");
    if (j.contains("image") && !j["image"].is_null()) {
        if (!j["image"].is_string())
            throw ConfigError("flash.image: expected a file name");
        f.image = j["image"].get<std::string>();
    }
    f.status1 = get_num(j, "status1", 0, 0xFF);
    f.status2 = get_num(j, "status2", 0, 0xFF);
    f.faults.busy_polls_program = get_num(j, "busy_polls_program", 0, 1000000);
    f.faults.busy_polls_erase = get_num(j, "busy_polls_erase", f.faults.busy_polls_erase, 1000000);
    f.faults.stays_busy = get_bool(j, "stays_busy");
    f.never_done = get_bool(j, "never_done");
    f.done_polls = get_num(j, "done_after_polls", 1, 1000000);
    if (f.done_polls < 1)
        throw ConfigError("flash.done_after_polls: from 1 to 1000000");
    f.faults.bad_reads_after_program = get_num(j, "bad_reads_after_program", 0, 0xFFFFFFFF);
    f.faults.bad_read_rounds = get_num(j, "bad_read_rounds", 0xFFFFFFFF, 0xFFFFFFFF);
    f.faults.power_cut_at = get_num(j, "power_cut_at", 0, 0xFFFFFFFF);
    return f;
}

// The chip's state in the card: its registers beside the card's, its array in
// the card's flash file (opened for the life of the model; absent when only the
// registers are wanted).
class CardBacking : public NorBacking {
public:
    explicit CardBacking(Card& card) : card_(card) {}
    // The flash file must hold the whole chip: a file cut short would read as erased
    // flash and hide the damage.
    CardBacking(Card& card, const std::string& path, uint32_t size) : card_(card), path_(path)
    {
        fd_ = open_regular_file(path, O_RDWR | O_NOFOLLOW);
        struct stat st;
        if (fstat(fd_, &st) != 0 || uint64_t(st.st_size) < size) {
            ::close(fd_);
            throw ConfigError(path + " is shorter than the " + std::to_string(size) + "-byte flash");
        }
    }
    ~CardBacking() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CardBacking(const CardBacking&) = delete;
    CardBacking& operator=(const CardBacking&) = delete;

    uint32_t reg(uint32_t key) override { return card_.state(NS, key); }
    void set_reg(uint32_t key, uint32_t value) override { card_.set_state(NS, key, value); }
    void read(uint32_t addr, uint8_t* out, uint32_t n) override
    {
        if (fd_ < 0) {
            std::memset(out, 0xFF, n);
            return;
        }
        if (pread(fd_, out, n, addr) != ssize_t(n))
            throw ConfigError("cannot read " + std::to_string(n) + " bytes at " + std::to_string(addr) + " of " +
                              path_ + " (cut short?)");
    }
    void write(uint32_t addr, const uint8_t* in, uint32_t n) override
    {
        if (fd_ < 0 || pwrite(fd_, in, n, addr) != ssize_t(n))
            throw ConfigError("cannot write the flash contents");
    }
    void misuse(const std::string& what) override { card_.misuse(CHIP_NAME, "%s", what.c_str()); }

private:
    Card& card_;
    std::string path_;
    int fd_ = -1;
};

class SpiController : public Model {
public:
    SpiController(Card& card, const FlashCfg& cfg)
        : cfg_(cfg), backing_(card, card.file(FLASH_FILE), cfg.part.size), chip_(cfg.part, cfg.faults, backing_)
    {
        claim(BLOCK_BASE, BLOCK_SIZE);
        claim(MAPPED_BASE, MAPPED_WINDOW);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        ++access_count;
        if (at.range == RANGE_MAPPED) {
            value = reg(card, A_SPI_PATH) == PATH_MAPPED ? flash_word(at.offset) : 0xFFFFFFFF;
            return Access::done;
        }
        switch (at.offset) {
        case A_SPI_DONE:
            if (card.state(NS, KEY_DONE_PENDING)) {
                const uint32_t polls = card.state(NS, KEY_DONE_POLLS) + 1;
                card.set_state(NS, KEY_DONE_POLLS, polls);
                if (polls >= cfg_.done_polls) {
                    set_reg(card, A_SPI_DONE, 1);
                    card.set_state(NS, KEY_DONE_PENDING, 0);
                }
            }
            return Access::plain;
        case A_SPI_IND_DATA:
            value = reg(card, A_SPI_PATH) == PATH_INDIRECT ? flash_word(reg(card, A_SPI_IND_ADDR)) : 0xFFFFFFFF;
            return Access::done;
        default:
            return known(at.offset) ? Access::plain : Access::unclaimed;
        }
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        ++access_count;
        if (at.range == RANGE_MAPPED) {
            card.misuse(name(), "write of 0x%08x to the read-only memory-mapped flash window at 0x%08x", value,
                        at.addr);
            return Access::done;
        }
        if (at.offset == A_SPI_IND_DATA) {
            card.misuse(name(), "write of 0x%08x to the read-only indirect read data register", value);
            return Access::done;
        }
        if (!known(at.offset))
            return Access::unclaimed;
        set_reg(card, at.offset, value);
        if (at.offset == A_SPI_CTRL)
            execute(card);
        return Access::done;
    }

private:
    static bool known(uint32_t offset)
    {
        switch (offset) {
        case A_SPI_CONFIG:
        case A_SPI_PATH:
        case A_SPI_IND_ADDR:
        case A_SPI_IND_DATA:
        case A_SPI_CTRL:
        case A_SPI_DONE:
        case A_SPI_CMD:
            return true;
        default:
            return offset >= A_SPI_DATA && offset < A_SPI_DATA + DATA_BYTES && offset % 4 == 0;
        }
    }
    static uint32_t reg(Card& card, uint32_t offset) { return card.peek(BLOCK_BASE + offset); }
    static void set_reg(Card& card, uint32_t offset, uint32_t v) { card.poke(BLOCK_BASE + offset, v); }

    uint32_t flash_word(uint32_t addr)
    {
        uint8_t b[4];
        read_array(addr & ~3u, b);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    // The read paths see the array directly, without the chip's command logic.
    void read_array(uint32_t addr, uint8_t (&b)[4])
    {
        addr %= chip_.size();
        backing_.read(addr, b, 4);
    }

    // Bytes from the flash arrive with the first one in bits 7..0 of a word; bytes
    // for it are packed with the first one in bits 31..24.
    static void buffer_in(Card& card, uint8_t* bytes, uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k)
            bytes[k] = uint8_t(reg(card, A_SPI_DATA + (k / 4) * 4) >> (8 * (k % 4)));
    }
    static void buffer_out(Card& card, uint8_t* bytes, uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k)
            bytes[k] = uint8_t(reg(card, A_SPI_DATA + (k / 4) * 4) >> (24 - 8 * (k % 4)));
    }
    // Only the bytes that came in change: the rest of a partly filled word keeps
    // what an earlier command left there.
    static void fill(Card& card, const uint8_t* bytes, uint32_t n)
    {
        for (uint32_t w = 0; w * 4 < n; ++w) {
            uint32_t v = reg(card, A_SPI_DATA + w * 4);
            for (uint32_t k = 0; k < 4 && w * 4 + k < n; ++k)
                v = (v & ~(0xFFu << (8 * k))) | uint32_t(bytes[w * 4 + k]) << (8 * k);
            set_reg(card, A_SPI_DATA + w * 4, v);
        }
    }

    void execute(Card& card)
    {
        const uint32_t ctrl = reg(card, A_SPI_CTRL);
        const uint32_t cmd = reg(card, A_SPI_CMD);
        // The controller only drives the flash on the command path.
        if (reg(card, A_SPI_PATH) != PATH_COMMAND) {
            card.misuse(name(), "command 0x%02x started while the path register selects 0x%08x, not the command path",
                        SPI_CMD_OPCODE.get(cmd), reg(card, A_SPI_PATH));
            return;
        }
        if (smu_owns_spi_bus(card))
            card.misuse(name(), "flash command 0x%02x while the power-management firmware owns the SPI bus",
                        SPI_CMD_OPCODE.get(cmd));
        const bool data_in = SPI_CTRL_DATA_IN.test(ctrl);
        const uint32_t n = SPI_CTRL_LENGTH.get(ctrl);
        // The buffer holds 256 bytes; a longer transfer moves no more than that.
        uint8_t data[DATA_BYTES];
        const uint32_t moved = std::min(n, DATA_BYTES);
        if (data_in)
            buffer_in(card, data, moved);
        else
            buffer_out(card, data, moved);
        chip_.transfer({uint8_t(SPI_CMD_OPCODE.get(cmd)), SPI_CTRL_ADDR_BYTES.get(ctrl), SPI_CMD_ADDR.get(cmd),
                        data_in, data, n});
        if (data_in)
            fill(card, data, moved);
        finish(card);
    }

    // The command is over: done shows now or after the configured polls. The
    // controller clocks out even a transfer the chip ignored, and reports it done.
    void finish(Card& card)
    {
        card.set_state(NS, KEY_DONE_PENDING, 0);
        if (cfg_.never_done)
            return;
        if (cfg_.done_polls <= 1) {
            set_reg(card, A_SPI_DONE, 1);
            return;
        }
        card.set_state(NS, KEY_DONE_PENDING, 1);
        card.set_state(NS, KEY_DONE_POLLS, 0);
    }

    FlashCfg cfg_;
    CardBacking backing_;
    NorChip chip_;
};

std::string resolve(const std::string& name, const nlohmann::json& cfg)
{
    if (name.empty() || name[0] == '/')
        return name;
    const std::string base = cfg.contains("config_dir") && cfg["config_dir"].is_string()
                                 ? cfg["config_dir"].get<std::string>()
                                 : std::string(".");
    return base + "/" + name;
}

}  // namespace

std::vector<uint8_t> read_flash_file(const std::string& path, const std::string& what, size_t limit)
{
    int fd = -1;
    try {
        fd = open_regular_file(path, O_RDONLY);
    } catch (const ConfigError& e) {
        throw ConfigError(what + ": " + e.what());
    }
    // One byte more than fits tells an image that is too large, without reading all of
    // it.
    std::vector<uint8_t> data(limit + 1);
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            throw ConfigError(what + ": cannot read " + path);
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    data.resize(got);
    if (data.size() > limit)
        throw ConfigError(what + ": " + path + " is larger than the " + std::to_string(limit) + "-byte flash");
    return data;
}

namespace {

void write_contents(const std::string& path, uint32_t size, const std::vector<uint8_t>& image)
{
    if (image.size() > size)
        throw ConfigError("flash image of " + std::to_string(image.size()) + " bytes is larger than the " +
                          std::to_string(size) + "-byte flash");
    std::vector<uint8_t> all(size, 0xFF);
    std::copy(image.begin(), image.end(), all.begin());
    // Open models keep their descriptor on the file: rewrite it in place.
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
    size_t done = 0;
    while (done < all.size()) {
        const ssize_t n = pwrite(fd, all.data() + done, all.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (::close(fd) != 0 || done != all.size())
        throw ConfigError("cannot write " + path);
}

void create(Card& card, const nlohmann::json& cfg)
{
    const FlashCfg f = parse(cfg);
    std::vector<uint8_t> image;
    if (!f.image.empty())
        image = read_flash_file(resolve(f.image, cfg), "flash.image", f.part.size);
    write_contents(card.file(FLASH_FILE), f.part.size, image);
    CardBacking regs(card);
    NorChip(f.part, f.faults, regs).power_on(f.status1, f.status2);
}

std::unique_ptr<Model> open(Card& card, const nlohmann::json& cfg)
{
    return std::make_unique<SpiController>(card, parse(cfg));
}

const ModelSpec spec{"spi_controller", create, open};
const ModelRegistrar registrar(spec);

}  // namespace

uint32_t flash_size(Card& card) { return parse(card.config()).part.size; }

std::vector<uint8_t> flash_contents(Card& card)
{
    Card::Guard g(card);
    std::vector<uint8_t> data = read_flash_file(card.file(FLASH_FILE), "flash contents", flash_size(card));
    data.resize(flash_size(card), 0xFF);
    return data;
}

void flash_replace(Card& card, const std::vector<uint8_t>& image)
{
    Card::Guard g(card);
    write_contents(card.file(FLASH_FILE), flash_size(card), image);
}

FlashCounts flash_counts(Card& card)
{
    Card::Guard g(card);
    const FlashCfg f = parse(card.config());
    CardBacking regs(card);
    const NorCounts c = NorChip(f.part, f.faults, regs).counts();
    return {c.page_programs, c.erases, c.page_reads, c.last_erase_addr};
}

uint64_t spi_access_count() { return access_count; }

}  // namespace sim
