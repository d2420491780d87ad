// Register operations of the xTRL eye capture: which node a capture works on (a ZEL
// chip reached through its SMN window, or a QRB switch reached through the zkd
// driver), its device ID, and the switch register access behind the QRB lane maps.
//
// Use: set the target (chip type and node ID, from the xTRL eye command line), then
// init_register_operation(), the capture (lane routines of lanes/dxio.h, or the
// qrb_* routines below with the node ID as switch ID), free_register_operation().
#pragma once

#include <cstdint>

// Chip keyword codes of the xTRL eye command line.
enum xtrl_chip_type : uint32_t {
    XTRL_CHIP_PN = 0,       // "pn"
    XTRL_CHIP_TN5200 = 1,   // "tn5200"
    XTRL_CHIP_HRV = 2,      // "hrv"
    XTRL_CHIP_QRB10 = 3,    // "qrb10"
    XTRL_CHIP_OTHER = 4,    // any other word
};

// Node IDs 0..7 are chips (socket IDs), above 7 switches.
constexpr uint32_t XTRL_MAX_CHIP_NODE = 7;
// Device ID SmnGetDeviceID gives for a switch target.
constexpr uint16_t QRB10_DEVICE_ID = 0xA110;
// The switch IDs the driver's topology lists, at most this many.
constexpr int QRB_MAX_SWITCHES = 8;

// Process-wide target of the register operation (a fresh process: chip type 0, node 0).
void set_register_operation_target(uint32_t chip_type, uint32_t node_id);
uint32_t register_operation_chip_type();
uint32_t register_operation_node_id();

// Selects the target. A chip node makes the adapter whose socket ID is the node ID
// current; a switch node scans the driver's topology and opens /dev/zkd. A node that
// does not fit the chip type, or a socket ID no adapter has, ends the process (-1).
// Returns 0, or the non-zero result of qrb_init_register_operation when the switch
// path could not be set up (every switch access then fails: do not capture).
int init_register_operation();
// Releases what init_register_operation opened (/dev/zkd of a switch target).
void free_register_operation();

// 16-bit device ID of the target: the current adapter's PCI device ID for chip types
// 0..2, 0xA110 for a switch (type 3); other types: an error line and 0.
uint16_t SmnGetDeviceID();
// 1 when the selected node is a switch, else 0.
int get_current_device_type_by_node_id();

// ---- QRB switch access through the zkd driver -------------------------------------

// Switch-ID scan, driver version and the open of /dev/zkd. 0, the scan's error, or
// the negative result of the open.
int qrb_init_register_operation();
// 1: driver newer than the reference version (new ioctl request codes); 0: reference
// or older; -1: version not readable.
int get_driver_version_info();
// Switch IDs of the last scan.
int qrb_switch_count();
uint32_t qrb_switch_id(int index);

// 32-bit switch register (address 32-bit aligned); 0 after an error line when the
// driver refuses the request.
uint32_t qrb_read_register(uint32_t switch_id, uint32_t addr);
// 16-bit half of the dword holding addr: the upper half when addr AND 3 is 2.
uint16_t qrb_read_register16(uint32_t switch_id, uint32_t addr);
// Read-modify-write of that half. Returns 0, or -1 (nothing written) when the dword
// could not be read or the write was refused.
int qrb_write_register(uint32_t switch_id, uint32_t addr, uint16_t value);
// The same reads with a result: 0, or -1 after the error line (value not set).
int qrb_read_register_checked(uint32_t switch_id, uint32_t addr, uint32_t* value);
int qrb_read_register16_checked(uint32_t switch_id, uint32_t addr, uint16_t* value);
