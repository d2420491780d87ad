// Reading the pages of a flash image on demand.
#include "image_pages.h"

#include <algorithm>
#include <cstring>

// The page count is rounded up, so a 10000-byte image with 4096-byte pages has three pages, the
// last holding 1808 bytes.
image_pages::image_pages(uint32_t size, uint32_t page_size, reader read)
    : data_(size, 0), have_((size + page_size - 1) / page_size, false), page_size_(page_size),
      read_(std::move(read))
{
}

void image_pages::need(uint64_t offset, uint64_t length)
{
    if (length == 0 || offset >= data_.size())
        return;
    const uint64_t end = length > data_.size() - offset ? data_.size() : offset + length;
    const size_t last = size_t((end - 1) / page_size_);
    // Runs of missing pages are merged into one read. With pages 0, 1 and 3 missing and page 2
    // present, a request over pages 0..3 makes two reads: pages 0..1, then page 3. Setting first
    // to stop lets the loop's increment resume after the run.
    for (size_t first = size_t(offset / page_size_); first <= last; ++first) {
        if (have_[first])
            continue;
        size_t stop = first;
        while (stop + 1 <= last && !have_[stop + 1])
            ++stop;
        const uint64_t at = uint64_t(first) * page_size_;
        // The final read is cut at the image end, which is why the reader may get less than a
        // whole page.
        const uint64_t to = std::min<uint64_t>(uint64_t(stop + 1) * page_size_, data_.size());
        read_(data_.data() + at, uint32_t(at), uint32_t(to - at));
        for (size_t p = first; p <= stop; ++p)
            have_[p] = true;
        pages_read_ += uint32_t(stop + 1 - first);
        first = stop;
    }
}

size_t image_pages::text_length(uint64_t offset, size_t room)
{
    // A text that runs off the end of the image has no NUL within room.
    if (offset >= data_.size())
        return room;
    const size_t limit = size_t(std::min<uint64_t>(room, data_.size() - offset));
    size_t len = 0;
    while (len < limit) {
        // Up to the end of the current page.
        const uint64_t at = offset + len;
        // Scanning one page at a time fetches only the pages up to the first NUL, rather than all
        // of room at once.
        const uint64_t page_end = (at / page_size_ + 1) * page_size_;
        const size_t chunk = size_t(std::min<uint64_t>(page_end - at, limit - len));
        need(at, chunk);
        const void* nul = std::memchr(data_.data() + at, 0, chunk);
        if (nul)
            return len + size_t(static_cast<const uint8_t*>(nul) - (data_.data() + at));
        len += chunk;
    }
    return room;
}
