// The xTRL eye command and its process-wide command-line record.
#pragma once

#include <cstdint>

// What the last successful parse of the command's argument said.
struct xtrl_global_info {
    char timestamp[80];        // local time of the parse, "%Y-%m-%d_%H-%M-%S"
    uint32_t device_type;      // chip keyword code (register_op.h)
    uint8_t node_supplied;
    uint32_t node_id;
    uint8_t link_supplied;
    uint32_t link_id;
    uint8_t lane_mask_supplied;
    uint32_t lane_mask;
};

extern xtrl_global_info g_global_info;

// Fills g_global_info from "<Chip>,<Node>,<Link>,<Lane>"; -1 (the record kept) when
// the text has not exactly four fields.
int parse_params(const char* text);
// Defaults by device ID, one task per selected lane, capture, generation and files.
int xtrl_eye(const xtrl_global_info& info);
// xtrleye=<Chip, Node, Link, Lane>: 0, or -1 when the argument, the target or a
// lane's capture failed (after their messages).
int xtrl_eye_handler(const char* arg);
