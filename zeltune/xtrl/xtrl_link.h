// xTRL link status and lane figures of merit of the current adapter's chip.
#pragma once

#include <cstdint>

int xtrl_link_status_handler(const char* arg);
int xtrl_fom_handler(const char* arg);

// The routines behind them; their messages carry these names.
int action_xtrllinkstatus();
int action_xtrlfom(const char* arg);
// One link's state without printing, for the metrics: its status register, and
// the lane FOM when asked for and the link is up.
constexpr int XTRL_LINK_COUNT = 7;
constexpr int XTRL_LANES_PER_LINK = 8;
struct xtrl_link_state {
    bool readable = false;   // the status register did not read all ones
    bool up = false;
    int width = 0;           // lanes, 0 when the width code is not one of the table
    int fom[XTRL_LANES_PER_LINK] = {};
    bool have_fom = false;
};
// Whether the board's xTRL interface is enabled at all.
bool xtrl_interface_enabled();
xtrl_link_state xtrl_read_link(uint32_t link, bool with_fom);

// Prints the data-rate line of link 0..6; its rate in Gbps, 0 when not recognised.
double get_link_reg_addr(uint32_t link);
