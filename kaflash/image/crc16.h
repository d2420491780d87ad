// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t crc16_xmodem(const uint8_t* data, size_t length);
