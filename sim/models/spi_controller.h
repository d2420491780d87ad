// The SPI controller and its flash chip: contents and counters, for zelsim
// flash, tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/spi_nor_chip.h"

namespace sim {

class Card;

// Size of the card's flash chip in bytes.
uint32_t flash_size(Card& card);
// The whole chip. Throws ConfigError when the contents cannot be read or written.
std::vector<uint8_t> flash_contents(Card& card);
// Replaces the contents; a shorter image leaves the rest erased (0xFF). Throws
// ConfigError when the image is larger than the chip or cannot be written.
void flash_replace(Card& card, const std::vector<uint8_t>& image);

// Page programs, erases (sector, block and chip) and page reads carried out.
using FlashCounts = NorCounts;
FlashCounts flash_counts(Card& card);

// SMN accesses that reached the SPI controller model in this process (controller
// registers, data buffer and memory-mapped window).
uint64_t spi_access_count();

// Reads an image file of at most limit bytes; a longer one (or an endless one such
// as /dev/zero) throws ConfigError naming `what`.
std::vector<uint8_t> read_flash_file(const std::string& path, const std::string& what, size_t limit);

}  // namespace sim
