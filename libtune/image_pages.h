// A flash image of which only the parts looked at are read: pages are fetched
// on first use, neighbouring missing pages in one read. Bytes never asked for
// read as zeros. The whole image's buffer is allocated up front, so spans and
// pointers into it stay valid while more pages arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class image_pages {
public:
    // Fills `out` with `length` bytes from image offset `offset` (whole pages,
    // except a last one cut by the end of the image).
    using reader = std::function<void(uint8_t* out, uint32_t offset, uint32_t length)>;

    image_pages(uint32_t size, uint32_t page_size, reader read);

    // Makes bytes [offset, offset + length) available; the part beyond the end of
    // the image is ignored.
    void need(uint64_t offset, uint64_t length);

    // Length of the NUL-terminated text at `offset`, looking at no more than
    // `room` bytes (room when no NUL comes first, or the image ends first),
    // fetching pages as it goes.
    size_t text_length(uint64_t offset, size_t room);

    // The whole image; only what was asked for holds the image's bytes.
    std::span<const uint8_t> bytes() const { return data_; }

    uint32_t pages_read() const { return pages_read_; }

private:
    std::vector<uint8_t> data_;
    std::vector<bool> have_;
    uint32_t page_size_;
    reader read_;
    uint32_t pages_read_ = 0;
};
