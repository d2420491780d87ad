// Clean-up on a fatal exit of the library: a card left without its SPI bus keeps
// its firmware from the flash until the next power cycle.
#include "kaflash/cli/exit_cleanup.h"

#include "kaflash/cli/password.h"
#include "platform/platform.h"
#include "spi_flash.h"

void kaflash_exit_cleanup(int)
{
    restore_terminal_echo();
    if (drv_spi_pmfw_owned())
        drv_spi_bus_release();
}

void install_exit_cleanup() { plat::set_exit_hook(kaflash_exit_cleanup); }
