// REPLACEABLE PRODUCT DATA.
//
// The bodies of these structures come with the chip firmware and are not ours to
// know. What is here are stand-in images with the real header layout and the real
// sizes, so that the mailbox protocol (sizes, load commands, header checks) works
// end to end. To ship real images, replace the three arrays below with the bytes
// supplied with the firmware: they are copied to MP0 unchanged.
#include "fw_structs.h"

#include <array>
#include <cstddef>

namespace {

template <size_t N>
constexpr std::array<uint8_t, N> stand_in_image(uint8_t seed)
{
    static_assert(N > FW_STRUCT_HEADER_SIZE);
    std::array<uint8_t, N> img{};
    constexpr uint32_t body = N - FW_STRUCT_HEADER_SIZE;
    for (size_t i = 0; i < 4; ++i)
        img[FW_STRUCT_TAG_OFFSET + i] = static_cast<uint8_t>(FW_STRUCT_TAG[i]);
    for (size_t i = 0; i < 4; ++i)
        img[FW_STRUCT_BODY_LEN_OFFSET + i] = static_cast<uint8_t>(body >> (8 * i));
    // A recognisable, non-constant filler so that a truncated or shifted copy shows.
    uint8_t x = seed;
    for (size_t i = FW_STRUCT_HEADER_SIZE; i < N; ++i) {
        x = static_cast<uint8_t>(x * 37u + 11u);
        img[i] = x;
    }
    return img;
}

constexpr auto tn5200_image = stand_in_image<676>(0x52);          // body 420 bytes
constexpr auto tn5200_kaflash_image = stand_in_image<612>(0x53);  // body 356 bytes
constexpr auto default_image = stand_in_image<584>(0x24);         // body 328 bytes

constexpr fw_struct tn5200{"TN-5200", tn5200_image.data(), tn5200_image.size()};
constexpr fw_struct tn5200_kaflash{"TN-5200", tn5200_kaflash_image.data(), tn5200_kaflash_image.size()};
constexpr fw_struct dflt{"default", default_image.data(), default_image.size()};

}  // namespace

const fw_struct& fw_struct_tn5200(bool kaflash_build) { return kaflash_build ? tn5200_kaflash : tn5200; }
const fw_struct& fw_struct_default() { return dflt; }
