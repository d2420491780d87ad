// PCIe link values in the units the machine-readable output uses (GT/s, lanes),
// shared by the JSON records and the metrics.
#pragma once

#include <cstdint>

#include "json_out.h"

// GT/s of a speed code of the chip's PCIe core (0 = Gen1); 0 for a code that names
// no speed.
double pcie_speed_code_gts(uint32_t speed_code);
// GT/s of a PCI Express Link Speed field (1 = 2.5 GT/s); 0 when it names none.
double pcie_link_speed_field_gts(uint32_t field);

// Link Status and Link Capabilities of a PCI function's PCI Express capability.
struct function_link {
    bool present = false;   // the function has the capability
    double speed_gts = 0;
    int width = 0;
    double max_speed_gts = 0;
    int max_width = 0;
};
// Of one of the chip's functions, through its configuration space in SMN.
function_link read_chip_function_link(uint32_t smn_base);
// From a configuration space image (the host's root port read from sysfs).
function_link parse_config_link(const uint8_t* config, size_t size);

// The link as the chip's core reports it, with the endpoint's maximum:
// link_speed_gts, link_width, detected_link_width, lane_reversed,
// max_link_speed_gts, max_link_width.
void pcie_link_json(json::value& record);
// The four NAK counters as nak_received_16, nak_generated_16, nak_received, nak_generated.
void pcie_nak_json(json::value& record);
