// Capture of one eye task through the lane receiver's scope: calibration, pattern
// check and the sweep of phase and threshold into sample grids.
#pragma once

#include "zeltune/eye/eye_task.h"

// Capture entries, one per PHY kind: 0, or a negative result after the messages.
int do_scope_e25g_v2(eye_task& task);
int do_scope_25g_c10_v2(eye_task& task);
int do_scope_25g_xtrl_v2(eye_task& task);
int do_scope_32g_v2(eye_task& task);
int do_scope_32g_xtrl_v2(eye_task& task);

// Phase mixer: the code written for mixer index u (0..79), the mixer index of phase
// code p (0..69) and the phase code of mixer index u.
uint8_t pmix_code(uint32_t u);
uint32_t phase_code_index(uint32_t p);
uint32_t phase_of_index(uint32_t u);
