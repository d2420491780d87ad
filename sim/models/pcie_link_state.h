// The card's PCIe link as every party to it shows it: the chip's PCIe core (speed
// and width registers, LTSSM history) and the configuration spaces of the functions
// on the path - the host's root port, the chip's upstream and downstream ports and
// its endpoint. Whoever changes the link (a width reconfiguration on the card, a
// retrain from the root port) changes it here, so all of them agree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Card;

enum LinkFunction { LINK_ROOT_PORT, LINK_UPSTREAM, LINK_DOWNSTREAM, LINK_ENDPOINT, LINK_FUNCTIONS };

// The config files of the functions on the card's path, from its sysfs directory.
bool link_function_files(const Card& card, std::string (&files)[LINK_FUNCTIONS]);

// A function's config file, opened for one model step.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& path, bool writable);
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Little-endian value of 1, 2 or 4 bytes; all ones when it cannot be read.
    uint32_t get(uint32_t off, int bytes) const;
    void put(uint32_t off, uint32_t value, int bytes) const;

    // Offsets of the capabilities in the standard list and in the extended list, in
    // list order (a list that loops or leaves the space ends there).
    std::vector<uint32_t> caps() const;
    std::vector<uint32_t> ext_caps() const;
    // Offset of a capability in the standard list, 0 when absent.
    uint32_t find_cap(uint32_t cap_id) const;
    // Offset of an extended capability, 0 when absent.
    uint32_t find_ext_cap(uint32_t cap_id) const;
    // Where the pointer to the first capability sits (by header layout).
    uint32_t cap_list_pointer() const;

private:
    int fd_ = -1;
};

// Capability IDs and register offsets the models use.
constexpr uint32_t CAP_ID_PCIE = 0x10;
constexpr uint32_t EXT_CAP_ID_AER = 0x0001;
constexpr uint32_t PCIE_LINK_CAPABILITIES = 0x0C;   // from the PCI Express capability
constexpr uint32_t PCIE_LINK_CONTROL = 0x10;
constexpr uint32_t PCIE_LINK_STATUS = 0x12;
constexpr uint32_t PCIE_LINK_CONTROL2 = 0x30;
constexpr uint32_t LINK_STATUS_TRAINING = 0x0800;

// Current link speed (PCI Express encoding: 1 = 2.5 GT/s ... 5 = 32 GT/s) and width
// code (0 None, 1 X1, 2 X2, 3 X4, 4 X8, 5 X12, 6 X16) as the PCIe core reports them.
uint32_t link_speed(Card& card);
uint32_t link_width_code(Card& card);

// The PCIe core's LTSSM history (LTSSM_HISTORY_BYTES, newest first), from the store
// and back (bytes past the end of `history` are stored as 0).
std::vector<uint8_t> ltssm_history(Card& card);
void set_ltssm_history(Card& card, const std::vector<uint8_t>& history);

// The link has retrained at this speed and width: the PCIe core's registers and the
// Link Status of every function on the path show it, and the states the link went
// through (oldest first, ending in L0) are added to the LTSSM history.
void link_retrained(Card& card, uint32_t speed, uint32_t width_code,
                    std::initializer_list<uint8_t> states);

// Writes the Link Status speed, width and training bit of one function.
void set_link_status(const ConfigFile& f, uint32_t speed, uint32_t width_code, bool training);

}  // namespace sim
