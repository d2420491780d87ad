#include "util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "platform/platform.h"

void delay_ms(unsigned ms) { plat::get().sleep_ms(ms); }
void delay_us(unsigned us) { plat::get().sleep_us(us); }

std::string printable_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\\') {
            out += "\\\\";
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

int comma_count(const char* text)
{
    int n = 0;
    for (; text && *text; ++text)
        n += *text == ',';
    return n;
}

void cut_at_eq(char* text)
{
    if (char* eq = text ? std::strchr(text, '=') : nullptr)
        *eq = '\0';
}

char* num_to_text(long value, char* out, int base)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char tmp[72];
    int n = 0;
    bool neg = value < 0 && base == 10;
    unsigned long v = neg ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (base != 10 && base != 16)
        base = 10;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    char* p = out;
    if (neg)
        *p++ = '-';
    while (n)
        *p++ = tmp[--n];
    *p = '\0';
    return out;
}

int mem_addr_vir2phy(uint64_t virt, uint64_t* phys)
{
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t offset = virt % page;
    const uint64_t pfn_index = virt / page;
    const std::string path = plat::host_path("/proc/self/pagemap");

    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        LOG_ERROR("open %s failed\n", path.c_str());
        return -1;
    }
    uint64_t entry = 0;
    if (lseek(fd, static_cast<off_t>(pfn_index * 8), SEEK_SET) < 0) {
        LOG_ERROR("lseek %s failed\n", path.c_str());
        close(fd);
        return -1;
    }
    if (read(fd, &entry, sizeof entry) != sizeof entry) {
        LOG_ERROR("read %s failed\n", path.c_str());
        close(fd);
        return -1;
    }
    close(fd);
    // Without the privilege to see frame numbers the kernel reports a present page
    // with frame 0; handing that address to firmware would aim its DMA at page 0.
    const uint64_t frame = entry & 0x7FFFFFFFFFFFFFull;
    if (!(entry >> 63) || frame == 0) {
        LOG_ERROR("page is not present\n");
        return -1;
    }
    *phys = frame * page + offset;
    return 0;
}
