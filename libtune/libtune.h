// Device access library: SMN register access on the current adapter, adapter
// queries and board identity.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// ---- adapters -------------------------------------------------------------

constexpr int MAX_ADAPTERS = 12;      // entries of each list in the adapter info record
constexpr int MAX_QUERY_ADAPTERS = 8; // the adapter-info queries refuse more
constexpr int ADAPTER_TABLE_SIZE = 64;

struct adapter_entry {
    int32_t adapter_num;
    plat::Window* window;          // mapped BAR 5, or null
    char config_name[300];
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t ssid;
    char busid[16];                // "0000:03:00.0", the EP
    char DS[16];
    char US[16];
    char RC[16];
    plat::PciDev pdev;
    uint8_t mapped;
    int lock_fd;                   // -1 when the lock file could not be opened
    FILE* log;                     // access log, or null
};

struct adapter_info {
    adapter_entry zel_barg[MAX_ADAPTERS];
    adapter_entry qrb_barg[MAX_ADAPTERS];
    int zel_num;
    int qrb_num;
};

// Access modes.
constexpr int SMN_MODE_PCIE = 1;
constexpr int SMN_MODE_JTAG = 2;

// ---- start and end --------------------------------------------------------

int drv_smn_init();
void drv_smn_reinit();
int drv_smn_get_access_mode();

void drv_smn_set_current_adapter(int index);
int drv_smn_get_current_adapter();

// ---- register access on the current adapter -------------------------------

uint32_t smn_read32(uint32_t addr);
uint16_t smn_read16(uint32_t addr);
uint8_t smn_read8(uint32_t addr);
void smn_write32(uint32_t addr, uint32_t value);
void smn_write16(uint32_t addr, uint16_t value);
void smn_write8(uint32_t addr, uint8_t value);
uint32_t mem_read(uint32_t addr);
void mem_write(uint32_t addr, uint32_t value);

// Older wrappers.
uint32_t SmnRead32(uint32_t addr);
void SmnWrite32(uint32_t addr, uint32_t value);

// ---- adapter queries ------------------------------------------------------

int drv_smn_get_total_dev_num();
int drv_smn_get_zel_dev_num();
int drv_smn_get_qrb_dev_num();
int drv_smn_get_zel_adpt_num(int index);
int drv_smn_get_qrb_adpt_num(int index);
uint16_t drv_smn_get_current_zel_device_id();
uint16_t drv_smn_get_current_qrb_device_id();
uint16_t drv_smn_get_current_zel_vender_id();
uint16_t drv_smn_get_current_qrb_vender_id();
int drv_smn_get_zel_dev_busid(int index, char out[64]);
int drv_smn_get_qrb_dev_busid(int index, char out[64]);
int drv_smn_get_zel_adptinfo(adapter_info* out, int* count);
int drv_smn_get_qrb_adptinfo(adapter_info* out, int* count);
void show_apter_info();
int return_ainfo(adapter_info* out);

// ---- board identity -------------------------------------------------------

int drv_get_dev_class(uint16_t device_id);   // 1..7
int drv_get_dev_type(uint16_t device_id);    // 0..6
void drv_set_device_type(int type);
int drv_get_device_type();

int drv_get_devtype_via_opn(uint32_t opn);   // board type 0..4
uint32_t drv_get_real_board_opn(int adapter); // with device-ID fallback; 0 on failure
uint32_t drv_get_raw_board_opn(int adapter);  // fuses only; 0 on failure
int drv_get_security_class();                 // 1 SECURE, 2 PROTO, 3 other
const char* drv_get_security_state_name();    // of the current adapter
void drv_print_security_state(int adapter);

// Driver-node table (adapter <-> /sys/class/drm/cardN).
int get_adpt_node_info(int adapter, int* card_num, int* ordinal);
void drv_build_node_table();
int drv_get_adpt_card_num(int adapter, int* card_num);
int drv_get_adpt_ordinal(int adapter, int* ordinal);
int drv_get_adpt_by_ordinal(int ordinal, int* adapter);
