// Selection of the xTRL capture target: a ZEL chip by its socket ID, or a QRB switch.
#include "zeltune/access/register_op.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "reg_field.h"
#include "zeltune/access/register_op_state.h"

// Process-wide state shared with qrb_access.cpp. Until set_register_operation_target runs, the
// target is chip type PN, node 0, with no switch IDs and /dev/zkd closed (fd -1).
register_op_state g_register_op;

namespace {

// Socket ID register of a chip; the Palen chip keeps the ID in other bits.
REG32(SOCKET_ID, 0x5a08c)
FIELD(SOCKET_ID, NODE, 0, 3)
FIELD(SOCKET_ID, NODE_PN, 5, 2)

constexpr int MAX_SCANNED_ADAPTERS = 8;
// A socket register that reads all ones was not read: it names no socket.
constexpr uint32_t UNREADABLE = 0xFFFFFFFF;

// Reads the socket ID out of the socket register. A Palen (XTRL_CHIP_PN) target takes the NODE_PN
// field; every other chip type takes the NODE field.
uint32_t socket_of(uint32_t reg)
{
    return g_register_op.chip_type == XTRL_CHIP_PN ? SOCKET_ID_NODE_PN.get(reg)
                                                   : SOCKET_ID_NODE.get(reg);
}

// Does not return: it logs the mismatch and ends the process with -1.
[[noreturn]] void chip_type_mismatch()
{
    log_error_at("init_register_operation", __LINE__, "Chip type does not match the NodeID.\n");
    plat::fatal_exit(-1);
}

// A switch node is accepted only with chip type qrb10. The result of qrb_init_register_operation
// is passed up, but the IDs are logged even when it failed. The logged pcieID 8+k numbers the
// switches after chip nodes 0..7.
int init_switch()
{
    if (g_register_op.chip_type != XTRL_CHIP_QRB10)
        chip_type_mismatch();
    const int result = qrb_init_register_operation();
    const int n = g_register_op.switch_count;
    LOG_DEBUG_AS("init_register_operation", "qrb_register_op_init --> QRBCount = %d\n", n);
    for (int k = 0; k < n; ++k)
        LOG_DEBUG_AS("init_register_operation", "QRB nodeID = %d, pcieID = %d \n",
                     g_register_op.switch_ids[k], 8 + k);
    return result;
}

void init_chip()
{
    if (g_register_op.chip_type == XTRL_CHIP_QRB10)
        chip_type_mismatch();
    const int n = drv_smn_get_zel_dev_num();
    LOG_DEBUG_AS("init_register_operation", "SmnInitAll --> ZelCount = %d\n", n);
    // At most 8 adapters are examined, the size of sockets[]. Adapters beyond that are never
    // scanned.
    const int scanned = n < MAX_SCANNED_ADAPTERS ? n : MAX_SCANNED_ADAPTERS;
    const int before = drv_smn_get_current_adapter();
    uint32_t sockets[MAX_SCANNED_ADAPTERS] = {};
    int selected = -1;
    for (int i = 0; i < scanned; ++i) {
        drv_smn_set_current_adapter(i);
        const uint32_t reg = SmnRead32(A_SOCKET_ID);
        sockets[i] = socket_of(reg);
        LOG_DEBUG_AS("init_register_operation",
                     "ZEL nodeID = %d, pcieID = %d, regSocketValue=0x%x, regAddr=0x%x \n",
                     sockets[i], i, reg, A_SOCKET_ID);
        // An all-ones read is skipped even when its socket field happens to equal the node ID.
        if (reg == UNREADABLE || sockets[i] != g_register_op.node_id)
            continue;
        char busid[64] = "";
        drv_smn_get_zel_dev_busid(i, busid);
        LOG_DEBUG_AS("init_register_operation", "Set current pcie_die = %d(SocketID=%d)\n", i,
                     sockets[i]);
        std::printf("Capture: ZEL %d(%s) --> SocketID %d\n", i, busid, sockets[i]);
        // A later adapter with the same socket ID selects again.
        selected = i;
    }
    // The last match wins. If adapters 1 and 3 both report socket 2, adapter 3 is made current.
    if (selected >= 0) {
        drv_smn_set_current_adapter(selected);
        return;
    }
    // Restores the adapter that was current before the scan, then lists the scanned socket IDs and
    // exits.
    drv_smn_set_current_adapter(before);
    log_error_at("init_register_operation", __LINE__, "Socket id(%d) Device does not exist !, \n",
                 g_register_op.node_id);
    std::printf("The SocketID of the existing device is as follow:\n");
    for (int i = 0; i < scanned; ++i) {
        char busid[64] = "";
        drv_smn_get_zel_dev_busid(i, busid);
        std::printf("ZEL Die%d(%s) --> SocketId %d\n", i, busid, sockets[i]);
    }
    plat::fatal_exit(-1);
}

}  // namespace

void set_register_operation_target(uint32_t chip_type, uint32_t node_id)
{
    g_register_op.chip_type = chip_type;
    g_register_op.node_id = node_id;
}

uint32_t register_operation_chip_type() { return g_register_op.chip_type; }
uint32_t register_operation_node_id() { return g_register_op.node_id; }

// Node IDs above 7 take the switch path and return its result. The chip path either selects an
// adapter or ends the process, so it returns 0.
int init_register_operation()
{
    LOG_DEBUG("\n");
    if (g_register_op.node_id > XTRL_MAX_CHIP_NODE)
        return init_switch();
    init_chip();
    return 0;
}

void free_register_operation()
{
    LOG_DEBUG("\n");
    // Only a switch target opened /dev/zkd. Resetting fd to -1 keeps a second call, or a later
    // qrb_init_register_operation, from closing it again.
    if (g_register_op.node_id > XTRL_MAX_CHIP_NODE && g_register_op.fd >= 0) {
        close(g_register_op.fd);
        g_register_op.fd = -1;
    }
}

// Chip types 0..2 report the device ID of the current adapter, which is the one init_chip
// selected.
uint16_t SmnGetDeviceID()
{
    switch (g_register_op.chip_type) {
    case XTRL_CHIP_PN:
    case XTRL_CHIP_TN5200:
    case XTRL_CHIP_HRV:
        return drv_smn_get_current_zel_device_id();
    case XTRL_CHIP_QRB10:
        return QRB10_DEVICE_ID;
    default:
        LOG_ERROR("Not support DeviceID\n");
        return 0;
    }
}

int get_current_device_type_by_node_id()
{
    return g_register_op.node_id > XTRL_MAX_CHIP_NODE ? 1 : 0;
}
