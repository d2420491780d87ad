// A small 24-bit BMP picture: create, save, read back, set pixel, line and text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint16_t BMP_SIGNATURE = 0x4D42;   // "BM"
constexpr uint32_t BMP_HEADERS_SIZE = 54;
constexpr uint32_t BMP_INFO_SIZE = 40;

struct bmp_file_header {
    uint16_t signature;
    uint32_t file_size;
    uint32_t reserved;
    uint32_t data_offset;
};

struct bmp_info_header {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bits_per_pixel;
    uint32_t compression;
    uint32_t image_size;
    int32_t x_resolution;
    int32_t y_resolution;
    uint32_t colors_used;
    uint32_t important_colors;
};

struct bmp {
    bmp_file_header file;
    bmp_info_header info;
    std::vector<uint8_t> pixels;   // rows bottom-up, blue, green, red
};

using bmp_ptr = std::unique_ptr<bmp>;

struct rgb {
    uint8_t r, g, b;
};

// New picture with black pixels. bmp_new_v2 also prints the size of its pixel data.
// An allocation failure ends the process.
bmp_ptr bmp_new(uint16_t bits_per_pixel, uint32_t width, uint32_t height);
bmp_ptr bmp_new_v2(uint16_t bits_per_pixel, uint32_t width, uint32_t height);

// Writes the picture to a file of the working directory; a file that cannot be written
// ends the process.
void bmp_save(const bmp& b, const std::string& path);
void bmp_save_v2(const bmp& b, const std::string& path);
// Reads a saved picture back into b. 0, or -1 after an error line.
int bmp_img_read(bmp& b, const std::string& path);
int bmp_img_read_v2(bmp& b, const std::string& path);

// The file image of a picture (headers and pixels), and the picture of a file image.
std::string bmp_encode(const bmp& b);

void bmp_put(bmp& b, int x, int y, rgb colour);   // outside the picture: nothing
void bmp_set_pixel(bmp& b, int x, int y);          // white
void bmp_draw_line(bmp& b, int x0, int y0, int x1, int y1);
// Caption text at a text line counted from the top of the picture.
void bmp_draw_text(bmp& b, const char* text, int line);
