// Builds VBIOS images for the virtual host's flash: a ROM header pointing at a
// PSP data directory whose entries include a post-code name table (type 22)
// and a UMC firmware block. Images are made on demand, never checked in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct VbiosPostcode {
    uint32_t code;
    uint8_t flag;
    std::string name;
};

struct VbiosImageSpec {
    uint32_t size = 0xC0000;               // bytes; the VBIOS part of the flash
    uint32_t rom_header = 0x2C0;           // stored at 0x48
    uint32_t psp_offset = 0x10000;         // stored at rom_header + 0x24
    uint32_t umc_location = 0x20000;       // PSP entry 0x50
    uint8_t umc_board_class = 0x12;        // byte at umc_location + 0x424
    bool postcode_entry = true;            // PSP entry 22 present
    uint32_t postcode_location = 0x30000;
    std::vector<VbiosPostcode> postcodes = default_postcodes();

    static std::vector<VbiosPostcode> default_postcodes();
};

// Offsets in a generated image, for tests that alter one field.
constexpr uint32_t VBIOS_GEN_PSP_ENTRY0 = 16;  // first entry, from the directory start
constexpr uint32_t VBIOS_GEN_POSTCODE_ENTRY = 1;  // index of the type-22 entry
constexpr uint32_t VBIOS_GEN_POSTCODE_HEADER = 40;

std::vector<uint8_t> make_vbios_image(const VbiosImageSpec& spec = VbiosImageSpec{});

// Little-endian store into an image (grows it when needed).
void vbios_put32(std::vector<uint8_t>& image, size_t offset, uint32_t value);

}  // namespace sim
