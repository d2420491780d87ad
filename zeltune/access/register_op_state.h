// Process-wide state of the xTRL register operation, in one place.
#pragma once

#include <cstdint>

#include "zeltune/access/register_op.h"

struct register_op_state {
    uint32_t chip_type = XTRL_CHIP_PN;
    uint32_t node_id = 0;
    // From the switch-ID scan of the driver's topology.
    uint32_t switch_ids[QRB_MAX_SWITCHES] = {};
    int switch_count = 0;
    // 1: the driver takes the new ioctl request codes.
    int new_driver = 0;
    // /dev/zkd, open from qrb_init_register_operation to free_register_operation.
    int fd = -1;
};

extern register_op_state g_register_op;
