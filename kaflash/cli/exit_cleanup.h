// What kaflash puts back when the library has to end the process in the middle of
// a job.
#pragma once

// Installs the library's exit hook: the terminal's echo comes back and an SPI bus
// taken from the power-management firmware is handed back to it.
void install_exit_cleanup();

// The hook itself (for tests).
void kaflash_exit_cleanup(int status);
