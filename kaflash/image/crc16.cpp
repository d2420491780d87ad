// CRC-16/XMODEM of the write check.
#include "kaflash/image/crc16.h"

uint16_t crc16_xmodem(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte is XORed into the top eight bits, then eight shifts divide by 0x1021, most
        // significant bit first.
        crc ^= uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}
