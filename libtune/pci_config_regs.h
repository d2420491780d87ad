// The standard PCI configuration header as the library reads it: offsets from
// <linux/pci_regs.h>, and the two IDs as fields of the header's first 32-bit word.
#pragma once

#include <linux/pci_regs.h>

#include "reg_field.h"

constexpr reg_field PCI_ID_WORD_VENDOR{PCI_VENDOR_ID * 8, 16};
constexpr reg_field PCI_ID_WORD_DEVICE{PCI_DEVICE_ID * 8, 16};
