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

// Board families whose images carry their identification: Palen in fixed header
// fields, RT/WX and GRV/HRV in a VBIOS head table (VTLB) with an OPN block.
enum class VbiosFamily { none, palen, rt, grv };

struct VbiosImageSpec {
    uint32_t size = 0xC0000;               // bytes; the VBIOS part of the flash
    VbiosFamily family = VbiosFamily::none;  // none: only ROM header and PSP directory
    uint32_t opn = 0;                      // 0: the family's usual OPN
    uint32_t vtlb_offset = 0x800;          // stored at 0x08 (RT/WX, GRV/HRV)
    bool vtlb_info = true;                 // type-1 block (version texts)
    bool vtlb_umc = true;                  // type-3 block (RT/WX)
    uint8_t umc_board = 0;                 // board type byte of the type-3 block
    std::string version = "017.002.000.035";
    std::string part_number = "113-ZEL-SIGN-01";
    std::string date = "2026/11/20 10:00";
    std::string config = "zelcfg.cfg";
    uint32_t inforom_version = 0x0103;
    uint32_t subsystem_id = 0x0001;
    uint32_t hardware_type = 1;            // index at 0x398 bits 31..16
    uint32_t rom_header = 0x2C0;           // stored at 0x48
    uint32_t psp_offset = 0x10000;         // stored at rom_header + 0x24
    uint32_t umc_location = 0x20000;       // PSP entry 0x50
    uint8_t umc_board_class = 0x12;        // byte at umc_location + 0x424
    bool postcode_entry = true;            // PSP entry 22 present
    uint32_t postcode_location = 0x30000;
    // GRV/HRV: DF coefficient block (PSP entry 21) in the flash's third segment.
    uint32_t df_location = 0x100000;
    uint32_t df_size = 0x1000;
    std::vector<VbiosPostcode> postcodes = default_postcodes();

    static std::vector<VbiosPostcode> default_postcodes();
};

// Offsets in a generated image, for tests that alter one field.
constexpr uint32_t VBIOS_GEN_PSP_ENTRY0 = 16;  // first entry, from the directory start
constexpr uint32_t VBIOS_GEN_POSTCODE_ENTRY = 1;  // index of the type-22 entry
constexpr uint32_t VBIOS_GEN_POSTCODE_HEADER = 40;

std::vector<uint8_t> make_vbios_image(const VbiosImageSpec& spec = VbiosImageSpec{});

// Image offsets of the family blocks in a generated image (from the VTLB offset).
constexpr uint32_t VBIOS_GEN_INFO_BLOCK = 0x100;
constexpr uint32_t VBIOS_GEN_OPN_BLOCK = 0x180;
constexpr uint32_t VBIOS_GEN_UMC_BLOCK = 0x1A0;
constexpr uint32_t VBIOS_GEN_MC_BLOCK = 0x1B0;

// The usual OPN and image size of a family.
uint32_t vbios_family_opn(VbiosFamily family);
uint32_t vbios_family_size(VbiosFamily family);

// Stores the header hash: MD5 of bytes 0..0x3FF, its 16 bytes reversed, at 0x400.
void vbios_store_header_hash(std::vector<uint8_t>& image);

// Little-endian store into an image (grows it when needed).
void vbios_put32(std::vector<uint8_t>& image, size_t offset, uint32_t value);

}  // namespace sim
