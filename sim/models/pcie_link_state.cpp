/*
 * Keeps the card's PCIe link consistent across the PCIe core's speed and width fields, its LTSSM
 * history and the Link Status of each function on the path. ConfigFile reads and writes one
 * function's sysfs config file and walks its capability lists. link_function_files locates those
 * files. link_retrained updates the core's registers, prepends states to the history, then
 * rewrites Link Status in every file found.
 */
#include "models/pcie_link_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <iterator>
#include <cstdlib>
#include <vector>

#include "host/card.h"
#include "host/chip_table.h"
#include "models/pcie_link_cfg.h"

namespace sim {
namespace {

constexpr uint32_t CFG_STATUS = 0x06;
constexpr uint32_t CFG_HEADER_TYPE = 0x0E;
constexpr uint32_t CFG_CAP_PTR = 0x34;
constexpr uint32_t CFG_SPACE = 0x1000;
constexpr uint32_t EXT_CAP_START = 0x100;

// Everything before the last '/'; a path without one comes back whole.
std::string parent_dir(const std::string& p) { return p.substr(0, p.find_last_of('/')); }

}  // namespace

bool link_function_files(const Card& card, std::string (&files)[LINK_FUNCTIONS])
{
    const std::string link = card.host_dir() + "/sys/bus/pci/devices/" + card.bus();
    char real[PATH_MAX];
    if (!realpath(link.c_str(), real))
        return false;
    std::string dir = real;
    // The resolved symlink is the endpoint's place in the sysfs tree, so climbing parent
    // directories gives the downstream port, the upstream port and then the root port.
    for (int i = LINK_ENDPOINT; i >= LINK_ROOT_PORT; i--) {
        files[i] = dir + "/config";
        dir = parent_dir(dir);
    }
    return true;
}

ConfigFile::ConfigFile(const std::string& path, bool writable)
    : fd_(open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW))
{
}

ConfigFile::~ConfigFile()
{
    if (fd_ >= 0)
        close(fd_);
}

uint32_t ConfigFile::get(uint32_t off, int bytes) const
{
    uint8_t b[4] = {};
    // bytes must be 1..4 to fit b. A closed file or a short read gives all ones, as an absent
    // device reads.
    if (fd_ < 0 || pread(fd_, b, size_t(bytes), off) != bytes)
        return 0xFFFFFFFF;
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | b[i];
    return v;
}

void ConfigFile::put(uint32_t off, uint32_t value, int bytes) const
{
    uint8_t b[4];
    for (int i = 0; i < bytes; i++)
        b[i] = uint8_t(value >> (8 * i));
    if (fd_ >= 0 && pwrite(fd_, b, size_t(bytes), off) != bytes)
        return;
}

// The low seven bits drop the multi-function flag; header type 2 (CardBus) keeps its capabilities
// pointer at 0x14.
uint32_t ConfigFile::cap_list_pointer() const { return (get(CFG_HEADER_TYPE, 1) & 0x7F) == 2 ? 0x14 : CFG_CAP_PTR; }

std::vector<uint32_t> ConfigFile::caps() const
{
    std::vector<uint32_t> out;
    if (!(get(CFG_STATUS, 2) & 0x10))
        return out;
    uint32_t ptr = get(cap_list_pointer(), 1) & 0xFC;
    // Pointers are dword aligned, and one below 0x40 (including 0) points into the header and ends
    // the list; the bound stops a looping list.
    for (int n = 0; n < 48 && ptr >= 0x40; n++) {
        out.push_back(ptr);
        ptr = (get(ptr, 2) >> 8) & 0xFC;
    }
    return out;
}

std::vector<uint32_t> ConfigFile::ext_caps() const
{
    std::vector<uint32_t> out;
    uint32_t off = EXT_CAP_START;
    // The next offset sits in header bits 31:20. An offset of 0 falls below 0x100 and ends the
    // walk, and the count bound stops a loop.
    for (int n = 0; n < 481 && off >= EXT_CAP_START && off < CFG_SPACE; n++) {
        const uint32_t header = get(off, 4);
        if (header == 0 || header == 0xFFFFFFFF)
            break;
        out.push_back(off);
        off = (header >> 20) & 0xFFC;
    }
    return out;
}

uint32_t ConfigFile::find_cap(uint32_t cap_id) const
{
    for (uint32_t at : caps())
        if ((get(at, 1)) == cap_id)
            return at;
    return 0;
}

uint32_t ConfigFile::find_ext_cap(uint32_t cap_id) const
{
    for (uint32_t at : ext_caps())
        if ((get(at, 2)) == cap_id)
            return at;
    return 0;
}

uint32_t link_speed(Card& card)
{
    if (chip_of(card.config()).older_pcie_core)
        return LC_SPEED_CNTL_CURRENT_SPEED.get(card.peek(A_LC_SPEED_CNTL)) + 1;
    return LC_SPEED_STATUS_CURRENT_SPEED.get(card.peek(A_LC_SPEED_STATUS)) + 1;
}

uint32_t link_width_code(Card& card) { return LC_LINK_WIDTH_CNTL_LINK_WIDTH_RD.get(card.peek(A_LC_LINK_WIDTH_CNTL)); }

std::vector<uint8_t> ltssm_history(Card& card)
{
    std::vector<uint8_t> history(LTSSM_HISTORY_BYTES);
    for (const LtssmBlock& b : LTSSM_BLOCKS)
        for (uint32_t k = 0; k < b.bytes; k += 4) {
            const uint32_t dword = card.peek(b.addr + k);
            for (uint32_t i = 0; i < 4; i++)
                history[b.first + k + i] = uint8_t(dword >> (8 * i));
        }
    return history;
}

void set_ltssm_history(Card& card, const std::vector<uint8_t>& history)
{
    // Bytes past the end read as 0, so a short vector clears the rest of the store.
    auto byte = [&](uint32_t i) { return i < history.size() ? uint32_t(history[i]) : 0u; };
    for (const LtssmBlock& b : LTSSM_BLOCKS)
        for (uint32_t k = 0; k < b.bytes; k += 4) {
            const uint32_t i = b.first + k;
            card.poke(b.addr + k, byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24);
        }
}

void set_link_status(const ConfigFile& f, uint32_t speed, uint32_t width_code, bool training)
{
    const uint32_t pcie = f.find_cap(CAP_ID_PCIE);
    if (!pcie)
        return;
    // Keeps every bit except speed (3:0), width (9:4) and training. For example, speed 3 with
    // width code 6 (16 lanes) gives low bits 0x103.
    uint32_t status = f.get(pcie + PCIE_LINK_STATUS, 2) & ~(0x03FFu | LINK_STATUS_TRAINING);
    status |= speed & 0xF;
    status |= pcie_width_lanes(width_code) << 4;
    if (training)
        status |= LINK_STATUS_TRAINING;
    f.put(pcie + PCIE_LINK_STATUS, status, 2);
}

void link_retrained(Card& card, uint32_t speed, uint32_t width_code, std::initializer_list<uint8_t> states)
{
    Card::Guard g(card);
    // The inverse of link_speed: speed 4 stores 3, and speed 0 stores 0 instead of wrapping.
    const uint32_t code = speed ? speed - 1 : 0;
    if (chip_of(card.config()).older_pcie_core)
        card.poke(A_LC_SPEED_CNTL, LC_SPEED_CNTL_CURRENT_SPEED.set(card.peek(A_LC_SPEED_CNTL), code));
    else
        card.poke(A_LC_SPEED_STATUS, LC_SPEED_STATUS_CURRENT_SPEED.set(card.peek(A_LC_SPEED_STATUS), code));
    card.poke(A_LC_LINK_WIDTH_CNTL,
              LC_LINK_WIDTH_CNTL_LINK_WIDTH_RD.set(card.peek(A_LC_LINK_WIDTH_CNTL), width_code));

    // Newest first: the last state the link went through becomes the current one.
    std::vector<uint8_t> history = ltssm_history(card);
    // Inserting in reverse puts the last state first: {a, b, L0} gives L0, b, a, then the old
    // history. The resize drops the oldest bytes.
    history.insert(history.begin(), std::rbegin(states), std::rend(states));
    history.resize(LTSSM_HISTORY_BYTES);
    set_ltssm_history(card, history);

    std::string files[LINK_FUNCTIONS];
    if (!link_function_files(card, files))
        return;
    for (const std::string& path : files) {
        // A file that fails to open reads all ones, so no PCIe capability is found and nothing is
        // written.
        ConfigFile f(path, true);
        set_link_status(f, speed, width_code, false);
    }
}

}  // namespace sim
