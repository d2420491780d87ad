// RT/WX memory board types (byte 0 of the UMC parameter block) and their names.
#pragma once

#include <cstdint>

struct board_name_row {
    uint8_t code;
    const char* name;
};

constexpr uint8_t BOARD_AUTO_DETECT = 0xFF;
constexpr int R740_BOARD_FIRST = 0, R740_BOARD_LAST = 8;   // first product line
constexpr int WX_BOARD_FIRST = 9, WX_BOARD_LAST = 16;      // second product line

constexpr board_name_row board_names[] = {
    {0, "RT-AC-A01"},   {1, "RT-LC-A01"},   {2, "RT-AC-B01"},  {3, "RT-LC-B01"},
    {4, "RT-AC-C01"},   {5, "RT-LC-C01"},   {6, "RT-HPC-C01"}, {7, "RT-AC-D01"},
    {8, "RT-LC-D01"},   {9, "WX-AC-A01"},   {10, "WX-LC-A01"}, {11, "WX-AC-B01"},
    {12, "WX-LC-B01"},  {13, "WX-HPC-B01"}, {14, "WX-AC-C01"}, {15, "WX-LC-C01"},
    {16, "WX-HPC-C01"}, {BOARD_AUTO_DETECT, "Auto detect"},
};

// The name of a board type, or null.
inline const char* board_name(uint8_t code)
{
    for (const board_name_row& row : board_names)
        if (row.code == code)
            return row.name;
    return nullptr;
}
