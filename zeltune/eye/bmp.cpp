// The BMP picture library of the eye output.
#include "zeltune/eye/bmp.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log.h"
#include "platform/platform.h"
#include "zeltune/eye/font8x16.h"

namespace {

// WHITE and BLACK are the fixed foreground and background colours used for pixels, lines and
// glyphs.
constexpr rgb WHITE{255, 255, 255};
constexpr rgb BLACK{0, 0, 0};

// Fills both headers for a picture of width × height at bpp bits per pixel, and zeroes the pixels,
// which makes them black. The size is computed in 32 bits. For example, 640×480×24/8 = 921600
// bytes, and the file size adds the 54 header bytes. An allocation failure logs under the caller's
// name and ends the process.
bmp_ptr make(const char* caller, uint16_t bpp, uint32_t width, uint32_t height)
{
    try {
        auto b = std::make_unique<bmp>();
        uint32_t image_size = width * height * bpp / 8;
        b->file = {BMP_SIGNATURE, image_size + BMP_HEADERS_SIZE, 0, BMP_HEADERS_SIZE};
        b->info = {BMP_INFO_SIZE, int32_t(width), int32_t(height), 1, bpp, 0, image_size,
                   0, 0, 0, 0};
        b->pixels.assign(image_size, 0);
        return b;
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS(caller, "calloc\n");
        plat::fatal_exit(-1);
    }
}

// Little-endian: the low byte comes first, as the BMP headers need.
void put16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i) & 0xFF));
}

// Each byte goes through uint8_t first, so bytes of 0x80 and above are not sign-extended into the
// high bits.
uint16_t get16(const std::string& in, size_t at)
{
    return uint16_t(uint8_t(in[at]) | uint8_t(in[at + 1]) << 8);
}

uint32_t get32(const std::string& in, size_t at)
{
    return uint32_t(get16(in, at)) | uint32_t(get16(in, at + 2)) << 16;
}

// Loads the file through the platform layer and checks the signature. It then decodes the 14-byte
// file header and the 40-byte info header at their fixed offsets. Only 24-bit pictures with
// positive sizes whose image_size equals width × height × 3 are accepted; for example, 100×50
// needs 15000. On failure it logs under the caller's name and returns -1.
int read_back(const char* caller, bmp& b, const std::string& path)
{
    std::string data;
    if (plat::get().read_work_file(path, data) != 0) {
        LOG_ERROR_AS(caller, "ERROR:open %s Failed\n", path.c_str());
        return -1;
    }
    if (data.size() < 14 || get16(data, 0) != BMP_SIGNATURE) {
        LOG_ERROR_AS(caller, "ERROR: read file header Failed\n");
        return -1;
    }
    // b.file is overwritten here, so it keeps the new values even when a later check fails.
    b.file = {get16(data, 0), get32(data, 2), get32(data, 6), get32(data, 10)};
    if (data.size() < BMP_HEADERS_SIZE) {
        LOG_ERROR_AS(caller, "ERROR: read bitmap header Failed\n");
        return -1;
    }
    b.info = {get32(data, 14), int32_t(get32(data, 18)), int32_t(get32(data, 22)),
              get16(data, 26), get16(data, 28), get32(data, 30), get32(data, 34),
              int32_t(get32(data, 38)), int32_t(get32(data, 42)), get32(data, 46),
              get32(data, 50)};
    // Only what the save routines write: the pixels must be the picture's own size, so
    // that drawing into it stays inside the buffer.
    const bmp_info_header& h = b.info;
    if (h.bits_per_pixel != 24 || h.width <= 0 || h.height <= 0 ||
        uint64_t(h.width) * uint64_t(h.height) * 3 != h.image_size) {
        LOG_ERROR_AS(caller, "ERROR: read bitmap header Failed\n");
        return -1;
    }
    try {
        b.pixels.assign(h.image_size, 0);
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS(caller, "malloc Faile\n");
        return -1;
    }
    // The cast makes the sum size_t, so a large image_size cannot wrap the bound in 32 bits.
    if (data.size() < BMP_HEADERS_SIZE + size_t(h.image_size)) {
        LOG_ERROR_AS(caller, "ERROR: read data Failed\n");
        return -1;
    }
    std::memcpy(b.pixels.data(), data.data() + BMP_HEADERS_SIZE, h.image_size);
    return 0;
}

// Encodes the whole file in memory and hands it to the platform layer in a single replace call.
bool write(const bmp& b, const std::string& path)
{
    std::string image = bmp_encode(b);
    return plat::get().replace_work_file(path, image.data(), image.size()) == 0;
}

}  // namespace

bmp_ptr bmp_new(uint16_t bits_per_pixel, uint32_t width, uint32_t height)
{
    return make(__func__, bits_per_pixel, width, height);
}

bmp_ptr bmp_new_v2(uint16_t bits_per_pixel, uint32_t width, uint32_t height)
{
    bmp_ptr b = make(__func__, bits_per_pixel, width, height);
    printf("%d * %d * %d / 8 = %d\n", int(width), int(height), int(bits_per_pixel),
           int(b->info.image_size));
    return b;
}

// Emits the fields in the order and at the offsets read_back parses: 14 file-header bytes, then 40
// info bytes, then the pixels. The signed sizes are cast to uint32_t, which keeps their bit
// patterns.
std::string bmp_encode(const bmp& b)
{
    std::string out;
    out.reserve(BMP_HEADERS_SIZE + b.pixels.size());
    put16(out, b.file.signature);
    put32(out, b.file.file_size);
    put32(out, b.file.reserved);
    put32(out, b.file.data_offset);
    const bmp_info_header& h = b.info;
    for (uint32_t v : {h.size, uint32_t(h.width), uint32_t(h.height)})
        put32(out, v);
    put16(out, h.planes);
    put16(out, h.bits_per_pixel);
    for (uint32_t v : {h.compression, h.image_size, uint32_t(h.x_resolution),
                       uint32_t(h.y_resolution), h.colors_used, h.important_colors})
        put32(out, v);
    out.append(reinterpret_cast<const char*>(b.pixels.data()), b.pixels.size());
    return out;
}

void bmp_save(const bmp& b, const std::string& path)
{
    if (!write(b, path)) {
        perror("fopen");
        plat::fatal_exit(-1);
    }
}

void bmp_save_v2(const bmp& b, const std::string& path)
{
    if (!write(b, path)) {
        LOG_ERROR("fopen\n");
        plat::fatal_exit(-1);
    }
}

int bmp_img_read(bmp& b, const std::string& path) { return read_back(__func__, b, path); }
int bmp_img_read_v2(bmp& b, const std::string& path) { return read_back(__func__, b, path); }

// Pixels are stored blue, green, red. The second bound check drops writes whenever the buffer is
// shorter than width × height × 3, for example in a picture made with fewer bits per pixel.
void bmp_put(bmp& b, int x, int y, rgb colour)
{
    if (x < 0 || y < 0 || x >= b.info.width || y >= b.info.height)
        return;
    size_t at = (size_t(y) * size_t(b.info.width) + size_t(x)) * 3;
    if (at + 3 > b.pixels.size())
        return;
    b.pixels[at] = colour.b;
    b.pixels[at + 1] = colour.g;
    b.pixels[at + 2] = colour.r;
}

void bmp_set_pixel(bmp& b, int x, int y) { bmp_put(b, x, y, WHITE); }

// Plots n+1 evenly spaced points, where n is one more than the longer axis distance, and rounds
// each point. At i = n the point is exactly (x1,y1). From (0,0) to (3,1), n = 4 gives the points
// (0,0), (1,0), (2,1), (2,1), (3,1), and the repeated one is harmless.
void bmp_draw_line(bmp& b, int x0, int y0, int x1, int y1)
{
    int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
    for (int i = 0; i <= n; ++i) {
        double x = x0 + double(i) * (x1 - x0) / n;
        double y = y0 + double(i) * (y1 - y0) / n;
        bmp_set_pixel(b, int(x + 0.5), int(y + 0.5));
    }
}

void bmp_draw_text(bmp& b, const char* text, int line)
{
    int x = 8 * (b.info.height / 32);
    int y = 8 * ((b.info.height - 24) / 8 - line);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 32 || *p > 127)
            break;
        const uint8_t* glyph = font8x16[*p];
        for (int row = 15; row >= 0; --row) {
            int py = y + (15 - row);
            for (int bit = 7; bit >= 0; --bit)
                bmp_put(b, x + (7 - bit), py, glyph[row] >> bit & 1 ? WHITE : BLACK);
        }
        x += 8;
    }
}
