// xTRL link status and lane figures of merit of the current adapter's chip.
#pragma once

#include <cstdint>

int xtrl_link_status_handler(const char* arg);
int xtrl_fom_handler(const char* arg);

// The routines behind them; their messages carry these names.
int action_xtrllinkstatus();
int action_xtrlfom(const char* arg);
// Prints the data-rate line of link 0..6.
void get_link_reg_addr(uint32_t link);
