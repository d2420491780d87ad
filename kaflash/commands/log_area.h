// The log area (64 KiB at 0xC0000): log words appended after the marker word.
#pragma once

#include <string>

#include "kaflash/flash/job.h"

constexpr unsigned LOG_AREA_WORDS = 16384;
constexpr unsigned LOG_FIRST_WORD = 4;        // words 0..3: header, 3 holds the marker
constexpr unsigned LOG_END_WORD = 16381;      // words from here on are never used
constexpr unsigned LOG_KEPT_WORD = 2;
constexpr unsigned LOG_MARKER_WORD = 3;
constexpr uint32_t LOG_MARKER = 0xADDFACED;

// True when the text is all hexadecimal digits (what the log words are made of).
bool log_text_valid(const std::string& text);

// The row's functions (take_log_data, write_log_to_flash) are in commands.h:
// write_log_to_flash appends the job's log text to the log area of the current
// adapter (claimed, reset and clocked by the dispatch); the dispatch retries it.
