// JTAG back-end placeholder until the TCP client is in place.
#include "log.h"
#include "smn_backend.h"

int jtag_smn_init(const char*)
{
    LOG_ERROR("Jtag Smn init error\n\n");
    return -1;
}
int jtag_smn_init_remote(const char*)
{
    LOG_ERROR("smn remote init error\n");
    return -1;
}
void jtag_smn_exit() {}
uint32_t jtag_smn_read(uint32_t, int) { return 0; }
void jtag_smn_write(uint32_t, int, uint32_t) {}
uint32_t jtag_mem_read(uint32_t) { return 0; }
uint16_t jtag_get_current_device_id() { return 0; }
uint16_t jtag_get_curent_vender_id() { return 0; }
