// Configuration registers of a host PCI function (the root port above a card), read
// and written by running setpci.
#pragma once

#include <cstdint>

// Runs "sudo setpci -s <bdf> <offset>.<size>[=<value>]"; size_char is 'B', 'W' or
// 'L'. A read gives the value of the last line setpci printed, a write 0; -1 when
// the command could not be run, failed, or printed no number.
int64_t sys_pci_set_pci_cmd(const char* bdf, uint32_t offset, uint32_t value, char size_char, bool write);

// Offset of a capability in the function's list, 0 when absent or unreadable.
uint32_t sys_pci_find_cap(const char* bdf, uint8_t cap_id);

// True for a bus ID of the form dddd:bb:dd.f (hexadecimal digits).
bool valid_bus_id(const char* bdf);
