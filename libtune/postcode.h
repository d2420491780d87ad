// Post codes in words: boot-code post codes from the tables built into the
// library, VBIOS post codes from the name table the VBIOS image itself carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Prints one line for a boot-code post code.
void drv_bootcode_postcode_analysis(uint32_t code);

// Reads what it needs of the VBIOS from the current adapter's flash (ROM header,
// PSP directory, post-code table: a few pages, not the whole image) and prints
// the macro name of the post code (one line), or nothing when the flash cannot
// be claimed.
void vbios_postcode_analysis(uint32_t code);

// The lookup part of vbios_postcode_analysis on an image already read (the
// first 768 KiB of the flash); prints the same line.
void vbios_postcode_analysis_image(std::span<const uint8_t> image, uint32_t code);

// What the last analysis found, for the machine-readable output: the kind of
// result ("error", "stop", "state" for boot codes, "macro" for VBIOS codes,
// "unknown" when nothing matched, "unavailable" when the flash could not be read)
// and its text.
struct postcode_decode {
    const char* kind = "unknown";
    std::string text;
};
const postcode_decode& postcode_last_decode();

// Table lookups: the text of a code, or null. Kept separate so the tables can be
// checked without parsing output.
const char* bootcode_error_text(uint32_t code);
const char* bootcode_stop_text(uint32_t code);
const char* bootcode_state_text(uint32_t code);
