// ROM header, PSP data directory, VBIOS head table and header hash of a VBIOS image.
#include "vbios_image.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "image_pages.h"
#include "log.h"

bool image_le32(std::span<const uint8_t> image, uint64_t offset, uint32_t* value)
{
    // Checking offset > size first keeps size - offset from wrapping. Example: with size 10 and
    // offset 7 only 3 bytes remain, so the call returns false.
    if (offset > image.size() || image.size() - offset < 4)
        return false;
    const uint8_t* p = image.data() + offset;
    *value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

bool image_le64(std::span<const uint8_t> image, uint64_t offset, uint64_t* value)
{
    uint32_t lo, hi;
    if (!image_le32(image, offset, &lo) || !image_le32(image, offset + 4, &hi))
        return false;
    *value = uint64_t(hi) << 32 | lo;
    return true;
}

bool vbios_rom_header_offset(std::span<const uint8_t> image, uint32_t* rom_header)
{
    return image_le32(image, VBIOS_ROM_HEADER_PTR, rom_header);
}

bool vbios_psp_data_offset(std::span<const uint8_t> image, uint32_t* psp_data_offset,
                           uint32_t* rom_header)
{
    uint32_t h;
    if (!vbios_rom_header_offset(image, &h))
        return false;
    if (rom_header)
        *rom_header = h;
    // The sum is widened to 64 bits so that a header offset near 0xFFFFFFFF cannot wrap to a small
    // offset inside the image.
    return image_le32(image, uint64_t(h) + ROM_HEADER_PSP_DATA_OFFSET, psp_data_offset);
}

bool psp_directory_read(std::span<const uint8_t> image, uint32_t offset, psp_directory* dir)
{
    // Zeroing first means that fields the reads below cannot reach stay 0. That is why their
    // results are ignored.
    std::memset(dir, 0, sizeof *dir);
    if (offset >= image.size())
        return false;
    // Field by field, so the layout does not depend on the host's byte order.
    const std::span<const uint8_t> rest = image.subspan(offset);
    image_le32(rest, 0, &dir->cookie);
    image_le32(rest, 4, &dir->checksum);
    image_le32(rest, 8, &dir->total_entries);
    image_le32(rest, 12, &dir->reserved);
    for (uint32_t i = 0; i < PSP_DIR_MAX_ENTRIES; ++i) {
        // Entries are 16 bytes each after a 16-byte header, so entry i is at 16 + 16·i and 64
        // entries make 1040 bytes.
        const uint64_t at = 16 + 16 * uint64_t(i);
        psp_entry& e = dir->entries[i];
        if (!image_le32(rest, at, &e.type) || !image_le32(rest, at + 4, &e.size) ||
            !image_le64(rest, at + 8, &e.location)) {
            // A slot that is only partly inside the image is cleared, so no half-read entry
            // remains. The slots after it keep the zeros from the memset.
            e = psp_entry{};
            break;
        }
    }
    return true;
}

bool psp_directory_valid(const psp_directory& dir)
{
    return dir.cookie == PSP_DIR_COOKIE && dir.total_entries <= PSP_DIR_MAX_ENTRIES;
}

const psp_entry* psp_directory_find(const psp_directory& dir, uint32_t type)
{
    // Both bounds apply because total_entries comes from the image and the directory may not have
    // been checked with psp_directory_valid.
    for (uint32_t i = 0; i < dir.total_entries && i < PSP_DIR_MAX_ENTRIES; ++i)
        if (dir.entries[i].type == type)
            return &dir.entries[i];
    return nullptr;
}

void vbios_need_psp_directory(image_pages& image)
{
    // Each request depends on bytes fetched by the one before it, so the order matters. When a
    // pointer is still unreadable, the later requests are skipped.
    image.need(VBIOS_ROM_HEADER_PTR, 4);
    uint32_t rom_header = 0, psp_offset = 0;
    if (vbios_rom_header_offset(image.bytes(), &rom_header))
        image.need(uint64_t(rom_header) + ROM_HEADER_PSP_DATA_OFFSET, 4);
    if (vbios_psp_data_offset(image.bytes(), &psp_offset))
        image.need(psp_offset, sizeof(psp_directory));
}

int vbios_get_psp_block_info(std::span<const uint8_t> image, uint32_t type, uint64_t* location,
                             uint32_t* size, uint64_t location_limit, bool trace_entries)
{
    uint32_t rom_header = 0, psp_offset = 0;
    if (!vbios_psp_data_offset(image, &psp_offset, &rom_header)) {
        // When 0x48 itself is unreadable, the message shows rom_header as 0.
        LOG_ERROR("rom_header_offset invalid!! rom_header_offset=0x%08x\n", rom_header);
        return -1;
    }
    if (psp_offset > VBIOS_LOCATION_LIMIT) {
        LOG_ERROR("psp_data_offset invalid!! psp_data_offset=0x%08x\n", psp_offset);
        return -1;
    }
    psp_directory dir;
    if (!psp_directory_read(image, psp_offset, &dir) || !psp_directory_valid(dir)) {
        LOG_ERROR("Get PSP data of vbios file FAIL!\n");
        return -1;
    }
    // psp_directory_valid has already limited total_entries to 64, so the index stays within
    // entries.
    for (uint32_t i = 0; i < dir.total_entries; ++i) {
        const psp_entry& e = dir.entries[i];
        if (trace_entries)
            LOG_DEBUG("PSP data Entry[%d] type: 0x%x\n", int(i), e.type);
        if (e.type != type)
            continue;
        // The first entry of the type decides: if it is invalid, the call fails and does not go on
        // to later entries.
        if (e.size == 0 || e.location > location_limit) {
            printf("Invalid psp data UMC fw Entry. Location: 0x%llx, Size: 0x%x \n",
                   (unsigned long long)e.location, e.size);
            return -1;
        }
        *location = e.location;
        *size = e.size;
        return 0;
    }
    return -1;
}

vtlb_status vbios_vtlb_read(std::span<const uint8_t> image, uint32_t* vtlb_offset, vtlb_head* head)
{
    std::memset(head, 0, sizeof *head);
    uint32_t offset = 0;
    // *vtlb_offset is left untouched when 0x08 is unreadable.
    if (!image_le32(image, VBIOS_VTLB_PTR, &offset))
        return vtlb_status::offset_invalid;
    *vtlb_offset = offset;
    if (offset > VBIOS_LOCATION_LIMIT)
        return vtlb_status::offset_invalid;
    // A table beyond the end of the image reads as zeros (and fails its cookie).
    const std::span<const uint8_t> rest =
        offset < image.size() ? image.subspan(offset) : std::span<const uint8_t>{};
    image_le32(rest, 0, &head->cookie);
    image_le32(rest, 4, &head->checksum);
    image_le32(rest, 8, &head->total_entries);
    image_le32(rest, 12, &head->inforom_version);
    // Fifteen 16-byte slots after the 16-byte header fill exactly VTLB_TABLE_SIZE, 256 bytes.
    for (uint32_t i = 0; i < VTLB_MAX_ENTRIES; ++i) {
        const uint64_t at = 16 + 16 * uint64_t(i);
        vtlb_entry& e = head->entries[i];
        if (!image_le32(rest, at, &e.type) || !image_le32(rest, at + 4, &e.size) ||
            !image_le32(rest, at + 8, &e.location) || !image_le32(rest, at + 12, &e.reserved)) {
            e = vtlb_entry{};
            break;
        }
    }
    // The checks come after the reads, so the caller gets whatever head was read even on failure.
    if (head->cookie != VTLB_COOKIE)
        return vtlb_status::bad_cookie;
    if (head->total_entries > VTLB_MAX_ENTRIES)
        return vtlb_status::too_many_entries;
    return vtlb_status::ok;
}

void vbios_need_vtlb(image_pages& image)
{
    image.need(VBIOS_VTLB_PTR, 4);
    uint32_t offset = 0;
    if (image_le32(image.bytes(), VBIOS_VTLB_PTR, &offset))
        image.need(offset, VTLB_TABLE_SIZE);
}

const vtlb_entry* vtlb_find(const vtlb_head& head, uint32_t type)
{
    for (uint32_t i = 0; i < head.total_entries && i < VTLB_MAX_ENTRIES; ++i)
        if (head.entries[i].type == type)
            return &head.entries[i];
    return nullptr;
}

uint32_t vtlb_block_copy(std::span<const uint8_t> image, const vtlb_entry& entry, uint32_t max,
                         uint8_t* out)
{
    // out must hold max bytes. Zeroing all of it first leaves zeros after the copied part.
    std::memset(out, 0, max);
    if (entry.location >= image.size())
        return 0;
    // Example: size 40, max 32, location 0xF0 in a 0x100-byte image; n is first 32 and then 0x100
    // - 0xF0 = 16.
    uint64_t n = entry.size < max ? entry.size : max;
    if (n > image.size() - entry.location)
        n = image.size() - entry.location;
    std::memcpy(out, image.data() + entry.location, n);
    return uint32_t(n);
}

bool vbios_header_hash(std::span<const uint8_t> image, uint8_t out[VBIOS_HASH_LEN])
{
    if (image.size() < VBIOS_HASHED_BYTES)
        return false;
    // The unique_ptr frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), image.data(), VBIOS_HASHED_BYTES) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != VBIOS_HASH_LEN)
        return false;
    // The digest is stored reversed: out[0] is digest[15].
    for (uint32_t i = 0; i < VBIOS_HASH_LEN; ++i)
        out[i] = digest[VBIOS_HASH_LEN - 1 - i];
    return true;
}

bool vbios_update_header_hash(std::span<uint8_t> image)
{
    // The image needs 0x410 bytes. The hash covers only bytes below 0x400, so storing it at 0x400
    // does not change its own input.
    if (image.size() < VBIOS_HASH_OFFSET + VBIOS_HASH_LEN)
        return false;
    uint8_t hash[VBIOS_HASH_LEN];
    if (!vbios_header_hash(image, hash))
        return false;
    std::memcpy(image.data() + VBIOS_HASH_OFFSET, hash, VBIOS_HASH_LEN);
    return true;
}
