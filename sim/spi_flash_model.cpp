// The chip's SPI controller with its NOR flash: commands through the command,
// control and done registers and the 256-byte data buffer, the indirect read
// path and the memory-mapped window. The flash contents live in a file of the
// card so that they outlast the process (a flash written by one run is there
// for the next). Faults: a flash that stays busy, a controller that never
// reports done, page reads that come back wrong after a program.
#include "spi_flash_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "card.h"

namespace sim {
namespace {

constexpr uint32_t NS = 0x53504946;  // "SPIF"
enum : uint32_t {
    KEY_WEL = 1,
    KEY_BUSY,          // status polls left that still report write-in-progress
    KEY_ST1,           // status register 1, bits 7..2
    KEY_ST2,
    KEY_RSTEN,         // the previous command was reset enable
    KEY_ARMED,         // a program happened since the last page read
    KEY_BAD_LEFT,      // page reads still to come back wrong
    KEY_BAD_ROUNDS,    // programs that armed the read-back fault so far
    KEY_PROGRAMS,
    KEY_ERASES,
    KEY_READS,
    KEY_LAST_ERASE,
    KEY_DONE_PENDING,  // a command ran, done not shown yet
    KEY_DONE_POLLS,    // reads of the done register since
};

constexpr uint32_t REG_FIRST = 0x5A380;
constexpr uint32_t REG_END = 0x5A4A8;
constexpr uint32_t MIRR = 0x5A384;
constexpr uint32_t IND_ADDR = 0x5A390;
constexpr uint32_t IND_DATA = 0x5A394;
constexpr uint32_t CTRL = 0x5A39C;
constexpr uint32_t DONE = 0x5A3A0;
constexpr uint32_t CMD = 0x5A3A4;
constexpr uint32_t DATA = 0x5A3A8;
constexpr uint32_t MAPPED_BASE = 0x01100000;
constexpr uint32_t MAPPED_WINDOW = 0x01000000;
constexpr uint32_t PATH_INDIRECT = 0x2000000;
constexpr uint32_t PATH_COMMAND = 0x4000000;
constexpr uint32_t PATH_MAPPED = 0;
constexpr uint32_t PAGE = 256;

constexpr uint32_t DEFAULT_JEDEC = 0x1540C8;
constexpr uint32_t DEFAULT_BUSY_ERASE = 2;
constexpr uint32_t BP_BITS = 0x7C;   // block protect bits of status register 1
constexpr uint32_t SRP1 = 0x01;      // status register 2: status registers locked

constexpr const char* FLASH_FILE = "flash.bin";

// What the chip expects on the wire after each opcode it knows: the number of
// address bytes and the data that follows. A control word that disagrees (say an
// erase sent without its address, or a write enable followed by data bytes) is not
// a command the chip takes: it ignores it, as a real part does when chip select
// does not rise where the instruction ends.
enum class Data : uint8_t { none, in, out };
struct OpShape {
    uint8_t opcode;
    uint8_t addr_bytes;
    Data data;
};
constexpr OpShape op_shapes[] = {
    {0x06, 0, Data::none},  // write enable
    {0x04, 0, Data::none},  // write disable
    {0x05, 0, Data::in},    // read status register 1
    {0x35, 0, Data::in},    // read status register 2
    {0x01, 0, Data::out},   // write status register(s)
    {0x9F, 0, Data::in},    // JEDEC ID
    {0x03, 3, Data::in},    // read
    {0x02, 3, Data::out},   // page program
    {0x20, 3, Data::none},  // 4 KiB sector erase
    {0x52, 3, Data::none},  // 32 KiB block erase
    {0xD8, 3, Data::none},  // 64 KiB block erase
    {0xC7, 0, Data::none},  // chip erase
    {0x60, 0, Data::none},  // chip erase
    {0x66, 0, Data::none},  // reset enable
    {0x99, 0, Data::none},  // reset
};

// True when the control word fits what the opcode needs (unknown opcodes: no).
bool well_formed(uint8_t op, uint32_t ctrl)
{
    const uint32_t n = ctrl & 0xFFFF;
    const uint32_t addr_bytes = (ctrl >> 16) & 3;
    const bool data_in = ctrl & (1u << 18);
    for (const OpShape& s : op_shapes) {
        if (s.opcode != op)
            continue;
        if (addr_bytes != s.addr_bytes)
            return false;
        switch (s.data) {
        case Data::none: return n == 0;
        case Data::in: return data_in && n >= 1;
        case Data::out: return !data_in && n >= 1;
        }
    }
    return false;
}

uint64_t access_count = 0;

struct FlashCfg {
    uint32_t jedec = DEFAULT_JEDEC;
    uint32_t size = 0;
    std::string image;
    uint32_t status1 = 0, status2 = 0;
    uint32_t busy_program = 0, busy_erase = DEFAULT_BUSY_ERASE;
    bool stays_busy = false, never_done = false;
    uint32_t done_polls = 1;   // done shows on this read of 0x5A3A0 after a command
    uint32_t bad_reads = 0, bad_rounds = 0xFFFFFFFF;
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
        f.size = 1u << ((f.jedec >> 16) & 0xFF);
        return f;
    }
    const auto& j = cfg["flash"];
    if (!j.is_object())
        throw ConfigError("flash: expected an object");
    f.jedec = get_num(j, "jedec", DEFAULT_JEDEC, 0xFFFFFF);
    // The capacity byte of the JEDEC ID is log2 of the size in bytes.
    const uint32_t cap = (f.jedec >> 16) & 0xFF;
    const uint32_t natural = cap >= 0x10 && cap <= 0x18 ? 1u << cap : 0x100000;
    f.size = get_num(j, "size", natural, MAPPED_WINDOW);
    if (f.size < 0x10000 || (f.size & (f.size - 1)))
        throw ConfigError("flash.size: a power of two from 0x10000 to 0x1000000");
    if (j.contains("image") && !j["image"].is_null()) {
        if (!j["image"].is_string())
            throw ConfigError("flash.image: expected a file name");
        f.image = j["image"].get<std::string>();
    }
    f.status1 = get_num(j, "status1", 0, 0xFF);
    f.status2 = get_num(j, "status2", 0, 0xFF);
    f.busy_program = get_num(j, "busy_polls_program", 0, 1000000);
    f.busy_erase = get_num(j, "busy_polls_erase", DEFAULT_BUSY_ERASE, 1000000);
    f.stays_busy = get_bool(j, "stays_busy");
    f.never_done = get_bool(j, "never_done");
    f.done_polls = get_num(j, "done_after_polls", 1, 1000000);
    if (f.done_polls < 1)
        throw ConfigError("flash.done_after_polls: from 1 to 1000000");
    f.bad_reads = get_num(j, "bad_reads_after_program", 0, 0xFFFFFFFF);
    f.bad_rounds = get_num(j, "bad_read_rounds", 0xFFFFFFFF, 0xFFFFFFFF);
    return f;
}

// The flash file, opened for the life of the model.
class FlashFile {
public:
    FlashFile(const std::string& path, uint32_t size) : size_(size)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            throw ConfigError("cannot open " + path + ": " + std::strerror(errno));
    }
    ~FlashFile() { ::close(fd_); }
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    uint32_t size() const { return size_; }

    // Reads run on through the end of the chip back to address 0, as on the chip.
    void read(uint32_t addr, uint8_t* out, uint32_t n)
    {
        addr %= size_;
        while (n) {
            const uint32_t chunk = std::min(n, size_ - addr);
            if (pread(fd_, out, chunk, addr) != ssize_t(chunk))
                std::memset(out, 0xFF, chunk);
            out += chunk;
            n -= chunk;
            addr = 0;
        }
    }
    void write(uint32_t addr, const uint8_t* in, uint32_t n)
    {
        if (pwrite(fd_, in, n, addr % size_) != ssize_t(n))
            throw ConfigError("cannot write the flash contents");
    }

private:
    int fd_ = -1;
    uint32_t size_;
};

class SpiFlashModel : public Model {
public:
    SpiFlashModel(const std::string& path, const FlashCfg& cfg) : cfg_(cfg), flash_(path, cfg.size) {}

    bool read(Card& card, uint32_t addr, uint32_t& value) override
    {
        if (addr >= REG_FIRST && addr < REG_END) {
            ++access_count;
            if (addr == DONE && card.state(NS, KEY_DONE_PENDING)) {
                const uint32_t polls = card.state(NS, KEY_DONE_POLLS) + 1;
                card.set_state(NS, KEY_DONE_POLLS, polls);
                if (polls >= cfg_.done_polls) {
                    card.poke(DONE, 1);
                    card.set_state(NS, KEY_DONE_PENDING, 0);
                }
            }
            if (addr == IND_DATA)
                value = card.peek(MIRR) == PATH_INDIRECT ? flash_word(card.peek(IND_ADDR)) : 0xFFFFFFFF;
            else
                value = card.peek(addr);
            return true;
        }
        if (addr >= MAPPED_BASE && addr - MAPPED_BASE < MAPPED_WINDOW) {
            ++access_count;
            value = card.peek(MIRR) == PATH_MAPPED ? flash_word(addr - MAPPED_BASE) : 0xFFFFFFFF;
            return true;
        }
        return false;
    }

    bool write(Card& card, uint32_t addr, uint32_t value) override
    {
        if (addr >= REG_FIRST && addr < REG_END) {
            ++access_count;
            card.poke(addr, value);
            if (addr == CTRL)
                execute(card);
            return true;
        }
        if (addr >= MAPPED_BASE && addr - MAPPED_BASE < MAPPED_WINDOW) {
            ++access_count;  // the window is read-only
            return true;
        }
        return false;
    }

private:
    uint32_t flash_word(uint32_t addr)
    {
        uint8_t b[4];
        flash_.read(addr & ~3u, b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

    // Bytes from the flash arrive with the first one in bits 7..0 of a word.
    // Only the bytes that came in change: the rest of a partly filled word keeps
    // what an earlier command left there.
    static void fill(Card& card, const uint8_t* bytes, uint32_t n)
    {
        for (uint32_t w = 0; w * 4 < n; ++w) {
            uint32_t v = card.peek(DATA + w * 4);
            for (uint32_t k = 0; k < 4 && w * 4 + k < n; ++k)
                v = (v & ~(0xFFu << (8 * k))) | uint32_t(bytes[w * 4 + k]) << (8 * k);
            card.poke(DATA + w * 4, v);
        }
    }

    static void repeat(Card& card, uint8_t byte, uint32_t n)
    {
        uint8_t bytes[PAGE];
        std::memset(bytes, byte, n);
        fill(card, bytes, n);
    }

    // Bytes for the flash are packed with the first one in bits 31..24.
    static void unpack(Card& card, uint8_t* bytes, uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k)
            bytes[k] = uint8_t(card.peek(DATA + (k / 4) * 4) >> (24 - 8 * (k % 4)));
    }

    // One status poll: write-in-progress while busy polls are left.
    uint32_t poll_status1(Card& card)
    {
        uint32_t wip = 0;
        if (cfg_.stays_busy) {
            wip = 1;
        } else if (const uint32_t busy = card.state(NS, KEY_BUSY)) {
            wip = 1;
            card.set_state(NS, KEY_BUSY, busy - 1);
        }
        return (card.state(NS, KEY_ST1) & 0xFC) | (card.state(NS, KEY_WEL) << 1) | wip;
    }

    bool busy(Card& card) const { return cfg_.stays_busy || card.state(NS, KEY_BUSY) != 0; }

    // Program and erase need the write-enable latch, an idle chip and no block
    // protection (any block-protect bit protects the whole array here). The latch
    // drops either way.
    bool may_modify(Card& card)
    {
        const bool ok = card.state(NS, KEY_WEL) && !busy(card) && !(card.state(NS, KEY_ST1) & BP_BITS);
        card.set_state(NS, KEY_WEL, 0);
        return ok;
    }

    void erase(Card& card, uint32_t addr, uint32_t unit)
    {
        if (!may_modify(card))
            return;
        static const std::vector<uint8_t> ones(0x10000, 0xFF);
        const uint32_t start = (addr % flash_.size()) / unit * unit;
        for (uint32_t off = 0; off < unit; off += uint32_t(ones.size()))
            flash_.write(start + off, ones.data(), std::min<uint32_t>(unit - off, uint32_t(ones.size())));
        card.set_state(NS, KEY_BUSY, cfg_.busy_erase);
        card.set_state(NS, KEY_ERASES, card.state(NS, KEY_ERASES) + 1);
        card.set_state(NS, KEY_LAST_ERASE, start);
    }

    void program(Card& card, uint32_t addr, uint32_t n)
    {
        if (!may_modify(card))
            return;
        uint8_t data[PAGE];
        unpack(card, data, n);
        // NOR: programming only clears bits; the address wraps within its page.
        const uint32_t page = (addr % flash_.size()) & ~(PAGE - 1);
        uint8_t cur[PAGE];
        flash_.read(page, cur, PAGE);
        for (uint32_t k = 0; k < n; ++k)
            cur[(addr + k) % PAGE] &= data[k];
        flash_.write(page, cur, PAGE);
        card.set_state(NS, KEY_BUSY, cfg_.busy_program);
        card.set_state(NS, KEY_ARMED, 1);
        card.set_state(NS, KEY_PROGRAMS, card.state(NS, KEY_PROGRAMS) + 1);
    }

    void read_page(Card& card, uint32_t addr, uint32_t n)
    {
        uint8_t data[PAGE];
        flash_.read(addr, data, n);
        if (cfg_.bad_reads && card.state(NS, KEY_ARMED)) {
            card.set_state(NS, KEY_ARMED, 0);
            const uint32_t rounds = card.state(NS, KEY_BAD_ROUNDS);
            if (rounds < cfg_.bad_rounds) {
                card.set_state(NS, KEY_BAD_ROUNDS, rounds + 1);
                card.set_state(NS, KEY_BAD_LEFT, cfg_.bad_reads);
            }
        }
        if (const uint32_t left = card.state(NS, KEY_BAD_LEFT); left && n) {
            data[0] ^= 0x01;  // one flipped bit: enough for any checksum to see
            card.set_state(NS, KEY_BAD_LEFT, left - 1);
        }
        fill(card, data, n);
        card.set_state(NS, KEY_READS, card.state(NS, KEY_READS) + 1);
    }

    void execute(Card& card)
    {
        // The controller only drives the flash on the command path.
        if (card.peek(MIRR) != PATH_COMMAND)
            return;
        const uint32_t cmd = card.peek(CMD);
        const uint32_t ctrl = card.peek(CTRL);
        const uint8_t op = uint8_t(cmd);
        const uint32_t addr = cmd >> 8;
        const uint32_t n = std::min<uint32_t>(ctrl & 0xFFFF, PAGE);
        const bool reset_enabled = card.state(NS, KEY_RSTEN);
        const bool ok = well_formed(op, ctrl);
        card.set_state(NS, KEY_RSTEN, ok && op == 0x66);
        if (!ok) {
            // The controller still clocks the transfer out and reports it done.
            finish(card);
            return;
        }

        switch (op) {
        case 0x06:  // write enable
            card.set_state(NS, KEY_WEL, 1);
            break;
        case 0x04:  // write disable
            card.set_state(NS, KEY_WEL, 0);
            break;
        case 0x05:  // read status register 1: the chip repeats it while clocked
            repeat(card, uint8_t(poll_status1(card)), n);
            break;
        case 0x35:  // read status register 2
            repeat(card, uint8_t(card.state(NS, KEY_ST2)), n);
            break;
        case 0x01: {  // write status register(s)
            const bool may = card.state(NS, KEY_WEL) && !busy(card) && !(card.state(NS, KEY_ST2) & SRP1);
            card.set_state(NS, KEY_WEL, 0);
            if (may) {
                uint8_t b[2] = {};
                unpack(card, b, std::min<uint32_t>(n, 2));
                card.set_state(NS, KEY_ST1, b[0] & 0xFC);
                if (n >= 2)
                    card.set_state(NS, KEY_ST2, b[1]);
            }
            break;
        }
        case 0x9F: {  // JEDEC ID: manufacturer, memory type, capacity
            const uint8_t id[3] = {uint8_t(cfg_.jedec), uint8_t(cfg_.jedec >> 8), uint8_t(cfg_.jedec >> 16)};
            fill(card, id, std::min<uint32_t>(n, 3));
            break;
        }
        case 0x03:  // read
            read_page(card, addr, n);
            break;
        case 0x02:  // page program
            program(card, addr, n);
            break;
        case 0x20:
            erase(card, addr, 0x1000);
            break;
        case 0x52:
            erase(card, addr, 0x8000);
            break;
        case 0xD8:
            erase(card, addr, 0x10000);
            break;
        case 0xC7:
        case 0x60:
            erase(card, 0, flash_.size());
            break;
        case 0x99:  // reset, only right after reset enable
            if (reset_enabled) {
                card.set_state(NS, KEY_WEL, 0);
                card.set_state(NS, KEY_BUSY, 0);
            }
            break;
        default:
            break;
        }
        finish(card);
    }

    // The command is over: done shows now or after the configured polls.
    void finish(Card& card)
    {
        card.set_state(NS, KEY_DONE_PENDING, 0);
        if (cfg_.never_done)
            return;
        if (cfg_.done_polls <= 1) {
            card.poke(DONE, 1);
            return;
        }
        card.set_state(NS, KEY_DONE_PENDING, 1);
        card.set_state(NS, KEY_DONE_POLLS, 0);
    }

    FlashCfg cfg_;
    FlashFile flash_;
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ConfigError(what + ": cannot read " + path);
    // One byte more than fits tells an image that is too large, without reading
    // all of an endless one (/dev/zero).
    std::vector<uint8_t> data(limit + 1);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    if (in.bad())
        throw ConfigError(what + ": cannot read " + path);
    data.resize(size_t(in.gcount()));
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
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(all.data(), 1, all.size(), f) == all.size();
    if (f && std::fclose(f) != 0)
        throw ConfigError("cannot write " + path);
    if (!ok)
        throw ConfigError("cannot write " + path);
}

void create(Card& card, const nlohmann::json& cfg)
{
    const FlashCfg f = parse(cfg);
    std::vector<uint8_t> image;
    if (!f.image.empty())
        image = read_flash_file(resolve(f.image, cfg), "flash.image", f.size);
    write_contents(card.file(FLASH_FILE), f.size, image);
    card.set_state(NS, KEY_ST1, f.status1 & 0xFC);
    card.set_state(NS, KEY_WEL, (f.status1 >> 1) & 1);
    card.set_state(NS, KEY_BUSY, f.status1 & 1);
    card.set_state(NS, KEY_ST2, f.status2);
}

std::unique_ptr<Model> open(Card& card, const nlohmann::json& cfg)
{
    return std::make_unique<SpiFlashModel>(card.file(FLASH_FILE), parse(cfg));
}

const ModelSpec spec{"spi_flash", create, open};
const ModelRegistrar registrar(spec);

}  // namespace

uint32_t flash_size(Card& card) { return parse(card.config()).size; }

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
    return {card.state(NS, KEY_PROGRAMS), card.state(NS, KEY_ERASES), card.state(NS, KEY_READS),
            card.state(NS, KEY_LAST_ERASE)};
}

uint64_t spi_access_count() { return access_count; }

}  // namespace sim
