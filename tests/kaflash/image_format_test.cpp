// Image format of the flash program: CRC of the write check, header hash, VTLB
// checks, file kinds and information rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/vbios_gen.h"
#include "kaflash/cli/password.h"
#include "kaflash/flash/family.h"
#include "kaflash/image/crc16.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/image_info.h"
#include "testsupport.h"
#include "vbios_image.h"

namespace {

// Masking lets expected [ERROR] lines use N instead of source line numbers.
std::string captured(auto f)
{
    ::testing::internal::CaptureStdout();
    f();
    return testsupport::mask_lines(::testing::internal::GetCapturedStdout());
}

// Stores v little-endian: put32(b, 0, 0x11223344) makes b[0..3] 44 33 22 11.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

TEST(WriteCheckCrc, Xmodem)
{
    // "123456789" is the usual check input for CRC-16/XMODEM, whose check value is 0x31C3; an
    // empty buffer must give the initial value 0, even with a null pointer.
    const char* digits = "123456789";
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    EXPECT_EQ(crc16_xmodem(nullptr, 0), 0);
    // Changing only the last of 0xC0000 bytes must change the CRC, so the whole length is covered.
    const std::vector<uint8_t> ff(0xC0000, 0xFF);
    const std::vector<uint8_t> one_off = [&] {
        auto v = ff;
        v[0xBFFFF] = 0xFE;
        return v;
    }();
    EXPECT_NE(crc16_xmodem(ff.data(), ff.size()), crc16_xmodem(one_off.data(), one_off.size()));
}

TEST(HeaderHash, ReversedMd5OfTheFirstKiB)
{
    // The hash is written at 0x400, right after the first KiB it covers.
    std::vector<uint8_t> image(0x800, 0xFF);
    ASSERT_TRUE(vbios_update_header_hash(image));
    // MD5 of 1024 bytes 0xFF, its bytes in reverse order.
    const uint8_t expected[16] = {0x17, 0xce, 0xc4, 0xc9, 0xc1, 0x1b, 0x76, 0x6f,
                                  0x50, 0xda, 0x78, 0x18, 0xb1, 0x18, 0x89, 0x9a};
    EXPECT_EQ(std::memcmp(image.data() + 0x400, expected, 16), 0);
    // Only the first KiB counts; the hash itself is outside it.
    image[0x500] = 0;
    // 0x500 lies in the second KiB, which is not hashed, so the stored hash stays the same.
    ASSERT_TRUE(vbios_update_header_hash(image));
    EXPECT_EQ(std::memcmp(image.data() + 0x400, expected, 16), 0);
    // 0x40F bytes is one short of the 0x410 needed to hold 16 hash bytes at 0x400, so the update
    // is refused.
    std::vector<uint8_t> tiny(0x40F, 0xFF);
    EXPECT_FALSE(vbios_update_header_hash(tiny));
}

// A 1 MiB buffer with a VTLB at `offset` holding `entries` entries of type 9,
// the last of them type 2.
std::vector<uint8_t> with_vtlb(uint32_t offset, uint32_t entries)
{
    std::vector<uint8_t> b(0x100000, 0);
    // Word 0x08 points at the table; the table is only written when 256 bytes fit from the offset,
    // so a far offset leaves just the pointer.
    put32(b, 0x08, offset);
    if (offset + 256 <= b.size()) {
        // Header: the cookie at +0 and the entry count at +8; the loop below also stops at
        // VTLB_MAX_ENTRIES, so a larger count is only written into the header.
        put32(b, offset, VTLB_COOKIE);
        put32(b, offset + 8, entries);
        for (uint32_t i = 0; i < entries && i < VTLB_MAX_ENTRIES; ++i) {
            // Each 16-byte entry holds its type, the value 4 and location 0x100+i, which the test
            // reads back as e->location.
            put32(b, offset + 16 + 16 * i, i + 1 == entries ? VTLB_OPN_BLOCK : 9);
            put32(b, offset + 20 + 16 * i, 4);
            put32(b, offset + 24 + 16 * i, 0x100 + i);
        }
    }
    return b;
}

TEST(Vtlb, ChecksInOrder)
{
    struct Case {
        uint32_t offset, entries;
        vtlb_status status;
        bool found_last;
    };
    // 0xC0000 is accepted and 0xC0001 refused, so the limit itself is allowed; with 15 entries the
    // type-2 entry sits at index 14, while 16 entries fail before any search.
    const Case cases[] = {
        {0x800, 3, vtlb_status::ok, true},
        {0xC0000, 1, vtlb_status::ok, true},           // the highest offset allowed
        {0xC0001, 1, vtlb_status::offset_invalid, false},
        {0x800, 15, vtlb_status::ok, true},            // entry 14 is searched
        {0x800, 16, vtlb_status::too_many_entries, false},
    };
    for (const Case& c : cases) {
        const auto image = with_vtlb(c.offset, c.entries);
        uint32_t offset = 0;
        vtlb_head head;
        EXPECT_EQ(vbios_vtlb_read(image, &offset, &head), c.status) << std::hex << c.offset << " " << c.entries;
        // The offset is reported even when the check fails.
        EXPECT_EQ(offset, c.offset);
        if (c.found_last) {
            const vtlb_entry* e = vtlb_find(head, VTLB_OPN_BLOCK);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->location, 0x100 + c.entries - 1);
        }
    }
    // Only the cookie differs from a valid one-entry table.
    auto bad_cookie = with_vtlb(0x800, 1);
    put32(bad_cookie, 0x800, 0x12345678);
    uint32_t offset;
    vtlb_head head;
    EXPECT_EQ(vbios_vtlb_read(bad_cookie, &offset, &head), vtlb_status::bad_cookie);
    // A table beyond the end of a short image reads as zeros.
    std::vector<uint8_t> short_image(0x100, 0);
    // 0x1000 is below the 0xC0000 limit, so the offset check passes and the cookie check is what
    // fails.
    put32(short_image, 0x08, 0x1000);
    EXPECT_EQ(vbios_vtlb_read(short_image, &offset, &head), vtlb_status::bad_cookie);
}

TEST(Vtlb, BlockCopyStaysInsideTheImage)
{
    std::vector<uint8_t> image(0x200, 0xAB);
    uint8_t out[32];
    // An entry at 0x1F0 asking for 32 bytes has only 0x200 - 0x1F0 = 16 left: 16 are copied and
    // out[16] reads 0, so the rest of out is zero-filled.
    const vtlb_entry near_end{2, 32, 0x1F0, 0};
    EXPECT_EQ(vtlb_block_copy(image, near_end, 32, out), 16u);
    EXPECT_EQ(out[15], 0xAB);
    EXPECT_EQ(out[16], 0);
    // A location past the end copies nothing, and an entry longer than the 32 bytes asked for is
    // cut to 32.
    const vtlb_entry outside{2, 32, 0x10000, 0};
    EXPECT_EQ(vtlb_block_copy(image, outside, 32, out), 0u);
    const vtlb_entry big{2, 0x1000, 0, 0};
    EXPECT_EQ(vtlb_block_copy(image, big, 32, out), 32u);
}

TEST(ImageInfo, RowsOfAGeneratedImage)
{
    sim::VbiosImageSpec spec;
    spec.family = sim::VbiosFamily::rt;
    spec.umc_board = 6;
    spec.hardware_type = 9;   // no name
    auto image = sim::make_vbios_image(spec);
    // Hash bytes print with "%x": 0x0A as "a", 0xFF as "ff".
    for (int i = 0; i < 16; ++i)
        image[0x400 + i] = i == 0 ? 0x0A : 0xFF;
    // A control character in a text field is shown escaped.
    image[0x800 + sim::VBIOS_GEN_INFO_BLOCK + 96] = 0x1B;
    // The hash row prints each byte with %x and no padding, so 0x0A gives one digit and the row
    // has 1 + 15*2 = 31 characters.
    std::vector<info_row> rows;
    ASSERT_TRUE(image_info_rows(image, families[FAMILY_RT], vtlb_wording::check_fail, &rows));
    std::string all;
    for (const info_row& r : rows)
        all += r.label + "=" + r.value + "\n";
    // The escaped 0x1B appears at the start of the version text, and hardware type 9 prints as
    // UNKNOWN(9).
    EXPECT_EQ(all,
              "Product Name=Orvane ZEL 8275\n"
              "Device Name=Compute Device\n"
              "Hierarchy ID=Normal computing Device\n"
              "Board ID=RT-HPC-C01\n"
              "VBios Config File=zelcfg.cfg\n"
              "VBios P/N=113-ZEL-SIGN-01\n"
              "VBios Version=\\x1b17.002.000.035\n"
              "VBios Date=2026/11/20 10:00\n"
              "VBios inforom Version=0103\n"
              "Image Hash=affffffffffffffffffffffffffffff\n"
              "Subsystem ID=0001\n"
              "Board hardware type=UNKNOWN(9)\n");
}

TEST(ImageInfo, AcceptanceNeedsTheFamilyBlocks)
{
    sim::VbiosImageSpec rt;
    rt.family = sim::VbiosFamily::rt;
    // An RT image built without its UMC VTLB entry is refused with the combined info-or-UMC
    // message.
    rt.vtlb_umc = false;
    const auto no_umc = sim::make_vbios_image(rt);
    accepted_image acc;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(accept_image(no_umc, families[FAMILY_RT], vtlb_wording::check_fail, &acc)); }),
              "VBIOS CHECK FAIL: not find vbios info or umc parameter.\n");
    sim::VbiosImageSpec grv;
    grv.family = sim::VbiosFamily::grv;
    // A default GRV image of 2 MiB is accepted silently, and its OPN value is read from the
    // accepted image.
    grv.size = 0x200000;
    const auto grv_image = sim::make_vbios_image(grv);
    EXPECT_EQ(captured([&] { EXPECT_TRUE(accept_image(grv_image, families[FAMILY_GRV], vtlb_wording::check_fail, &acc)); }),
              "");
    EXPECT_EQ(acc.opn_value(), 0x8376);
    grv.vtlb_info = false;
    const auto no_info = sim::make_vbios_image(grv);
    EXPECT_EQ(captured([&] { EXPECT_FALSE(accept_image(no_info, families[FAMILY_GRV], vtlb_wording::check_fail, &acc)); }),
              "VBIOS CHECK FAIL: not find vbios info parameter.\n");
    grv.vtlb_info = true;
    // 0xC0001 is one past the highest offset the VTLB test allows; the information wording reports
    // the same failure with the offset padded to eight hex digits.
    grv.vtlb_offset = 0xC0001;
    const auto far = sim::make_vbios_image(grv);
    EXPECT_EQ(captured([&] { EXPECT_FALSE(accept_image(far, families[FAMILY_GRV], vtlb_wording::check_fail, &acc)); }),
              "VBIOS CHECK FAIL: vtbl offset address error: 0xc0001\n");
    EXPECT_EQ(captured([&] { EXPECT_FALSE(accept_image(far, families[FAMILY_GRV], vtlb_wording::information, &acc)); }),
              "vtlb_offset invalid!! vtlb_offset=0x000c0001\n");
}

TEST(ImageFile, KindsBySize)
{
    testsupport::TempDir dir;
    struct Case {
        family_id family;
        size_t size;
        uint32_t first_word;
        int kind;
        const char* out;
    };
    // The family sets the sizes: PALEN plain 0xC0000 and combined 0x200000, GRV 0x200000 and
    // 0x400000; a PALEN file one byte over 0x200000 is encrypted only when its first word is
    // DECRYPT_FLAG.
    const Case cases[] = {
        {FAMILY_PALEN, 0xC0000, 0, FILE_PLAIN, ""},
        {FAMILY_PALEN, 0x200000, 0, FILE_COMBINED, ""},
        {FAMILY_PALEN, 0x200001, DECRYPT_FLAG, FILE_ENCRYPTED, ""},
        {FAMILY_PALEN, 0x200001, 0x12345678, -1, "[ERROR]: get_file_type(),N: get decrypt flag failed\n"},
        {FAMILY_GRV, 0x200000, 0, FILE_PLAIN, ""},
        {FAMILY_GRV, 0x400000, 0, FILE_COMBINED, ""},
    };
    for (const Case& c : cases) {
        std::string data(c.size, '\0');
        // The first word is written little-endian; the rest of the file is zero.
        for (int i = 0; i < 4; ++i)
            data[i] = char(c.first_word >> (8 * i));
        const std::string path = dir.path() + "/f.bin";
        testsupport::write_file(path, data);
        int kind = -2;
        const std::string out = captured([&] { kind = get_file_type(path, families[c.family]); });
        EXPECT_EQ(kind, c.kind) << c.size;
        // The file size line comes first in every case, including the decrypt-flag error.
        EXPECT_EQ(out, "File(" + path + ") size  : " + std::to_string(c.size) + "\n" + c.out);
    }
    // A file that cannot be opened gives -1 and an [ERROR] line naming the path, with no size
    // line.
    EXPECT_EQ(captured([&] { EXPECT_EQ(get_file_type(dir.path() + "/none", families[FAMILY_RT]), -1); }),
              "[ERROR]: get_file_type(),N: open " + dir.path() + "/none failed\n");
    // A combined file: the SIGN image is the second half.
    EXPECT_EQ(combined_image_offset(families[FAMILY_RT], IMAGE_TYPE_SIGN), 0x100000u);
    // Image types other than SIGN start at 0; GRV's SIGN offset of 0x200000 is half its 0x400000
    // combined size.
    EXPECT_EQ(combined_image_offset(families[FAMILY_RT], IMAGE_TYPE_SIGN_ENC), 0u);
    EXPECT_EQ(combined_image_offset(families[FAMILY_GRV], IMAGE_TYPE_SIGN), 0x200000u);
    EXPECT_EQ(combined_image_offset(families[FAMILY_GRV], IMAGE_TYPE_RESERVED), 0u);
}

TEST(Password, TypedTextMustBeginWithThePassword)
{
    // The typed text must begin with the whole password, last character included; anything after
    // it is ignored, and an empty text is refused.
    EXPECT_TRUE(password_accepted("kzv947;\n", ADMIN_PASSWORD));
    EXPECT_TRUE(password_accepted("kzv947;xy", ADMIN_PASSWORD));
    EXPECT_FALSE(password_accepted("kzv947\n", ADMIN_PASSWORD));
    EXPECT_FALSE(password_accepted("", ADMIN_PASSWORD));
    EXPECT_TRUE(password_accepted("morvel;580", OPN_PASSWORD));
}

}  // namespace
