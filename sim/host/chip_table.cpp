/*
 * Maps a PCI device ID to the description of the chip behind it by scanning a fixed table whose
 * rows point at shared Chip constants. Several IDs can share one constant. An ID with no row, and
 * a card configuration that names no device_id, fall back as described below, so every lookup
 * yields a chip.
 */
#include "host/chip_table.h"

#include "host/card.h"

namespace sim {
namespace {

// The same default that normalise_card gives device_id, so a configuration read before or after
// normalising resolves to the same chip.
constexpr uint16_t DEFAULT_DEVICE_ID = 0x6320;

constexpr Chip first_gen{{{PhyKind::palen, 0x0C3A74CD}, {}}, true, 3, 4};
constexpr Chip second_gen{{{PhyKind::palen, 0x2C3A74CD}, {}}, true, 3, 4};
// The only chip here with two PHYs; in the others the unused `{}` entries are value-initialised,
// which makes their kind PhyKind::none.
constexpr Chip third_gen{{{PhyKind::grv, 0x5D4374CD}, {PhyKind::grv_c10, 0x284354CD}}, false, 4, 5};
constexpr Chip fourth_gen{{{}, {}}, false, 3, 4};
constexpr Chip qrb_switch{{{}, {}}, false, 3, 4};
constexpr Chip bring_up{{{}, {}}, false, 3, 4};

struct DeviceRow {
    uint16_t device_id;
    const Chip* chip;
};
constexpr DeviceRow devices[] = {
    {0x61B7, &second_gen}, {0x62B7, &second_gen}, {0x6210, &second_gen}, {0x6211, &second_gen},
    {0x6310, &third_gen},  {0x6320, &third_gen},  {0x6410, &fourth_gen}, {0xA110, &qrb_switch},
    {0xA120, &qrb_switch}, {0x0002, &bring_up},
};

}  // namespace

// Any other ID is taken for the first generation.
const Chip& chip_of_device(uint16_t device_id)
{
    // Linear scan in table order; the first row with a matching ID wins.
    for (const DeviceRow& d : devices)
        if (d.device_id == device_id)
            return *d.chip;
    return first_gen;
}

const Chip& chip_of(const nlohmann::json& card_cfg)
{
    // The number is cut to its low 16 bits before the lookup; normalise_card has already
    // range-checked device_id to 0..0xFFFF for created cards.
    return chip_of_device(uint16_t(json_number_or(card_cfg, "device_id", DEFAULT_DEVICE_ID)));
}

}  // namespace sim
