// pcieltssm: the PCIe core's link training state history, newest state first.
#include <cstdio>
#include <iterator>

#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/pcie_link.h"

namespace {

// Indexed by the state code the core reports. Code 0x10, entry 16, is Rcv_L0_and_Tx_L0, which is
// the state LTSSM_L0 stands for.
constexpr const char* ltssm_names[] = {
    "s_Detect_Quiet", "s_Start_Common_Mode", "s_Check_Common_Mode", "s_Rcvr_Detect",
    "s_No_Rcvr_Loop", "s_Poll_Quiet", "s_Poll_Active", "s_Poll_Compliance",
    "s_Poll_Config", "s_Config_Step1", "s_Config_Step3", "s_Config_Step5",
    "s_Config_Step2", "s_Config_Step4", "s_Config_Step6", "s_Config_Idle",
    "Rcv_L0_and_Tx_L0", "Rcv_L0_and_Tx_L0_Idle", "Rcv_L0_and_Tx_L0s",
    "Rcv_L0_and_Tx_L0s_FTS", "Rcv_L0s_and_Tx_L0", "Rcv_L0s_and_Tx_L0_Idle",
    "Rcv_L0s_and_Tx_L0s", "Rcv_L0s_and_Tx_L0s_FTS", "s_L1_Entry xxxx", "s_L1_Idle",
    "s_L1_Wait", "s L1", "s_L23_Stall", "s_L23_Entry", "s_L23_Idle", "s_L23_Ready",
    "s_Recovery_Lock", "s_Recovery_Config", "s_Recovery_Idle", "s_Training_Bit",
    "s_Rcvd_Loopback", "s_Rcvd_Loopback_Idle", "s_Rcvd_Reset_Idle", "s_Rcvd_Disable_Entry",
    "s_Rcvd_Disable_Idle", "s_Rcvd_Disable", "s_Detect_ldle", "s_L23_Wait",
    "Rcv_L0s_Skp_and_Tx_L0", "Rcv_L0s_Skp_and_Tx_L0_Idle", "Rcv_L0s_Skp_and_Tx_L0s",
    "Rcv_L0s_Skp_and_Tx_L0s_FTS", "s_Config_Step2b", "s_Recovery_Speed",
    "s_Poll_Compliance_ldle", "s_Rcvd_Loopback_Speed", "s_Recovery_Eq0", "s_Recovery_Eq1",
    "s_Recovery_Eq2", "s_Recovery_Eq3", "s_L1_1", "s_L1_2_Entry", "s_L1_2_Idle",
    "s_L1_2_Exit",
};
// Pins the table at exactly 60 names, codes 0x00 through 0x3B, so the bound check in ltssm_name
// matches the names.
static_assert(std::size(ltssm_names) == 0x3C);

// A code the core should never report still prints in the table's form.
constexpr const char* LTSSM_UNKNOWN_NAME = "s_Unknown";
constexpr uint8_t LTSSM_L0 = 0x10;

const char* ltssm_name(uint8_t code)
{
    // Codes 0x3C to 0xFF get the unknown name instead of indexing past the table.
    return code < std::size(ltssm_names) ? ltssm_names[code] : LTSSM_UNKNOWN_NAME;
}

// History byte offsets: three register blocks, the last one only on newer cores.
constexpr int HISTORY_LONG = 80;

// The byte offset itself is added to each block's base, not the offset within the block. Offset 0
// reads 0x11140294, offset 24 reads 0x11180070 + 24 = 0x11180088, and offset 48 reads 0x11180830 +
// 48 = 0x11180860.
uint32_t history_address(int offset)
{
    if (offset < 24)
        return 0x11140294 + offset;
    if (offset < 48)
        return 0x11180070 + offset;
    return 0x11180830 + offset;
}

}  // namespace

int pcie_ltssm_status(const char* arg)
{
    const int n = current_device_traits().ltssm_history_bytes;
    // A chip whose history is longer than the local buffer is refused before any register is read.
    if (n > HISTORY_LONG)
        return -1;
    uint8_t history[HISTORY_LONG];
    // One dword is read per four offsets and spread lowest byte first, so byte b of the dword at k
    // becomes history[k + b]. With n at most 80, the last dword ends at index 79.
    for (int k = 0; k < n; k += 4) {
        uint32_t dword = smn_read32(history_address(k));
        for (int b = 0; b < 4; b++)
            history[k + b] = uint8_t(dword >> (8 * b));
    }
    static constexpr char dashes[] =
        "--------------------------------------------------------\n";
    printf("%s", dashes);
    // Byte 0 is the current state; every later byte prints as a numbered history entry.
    printf("LC_CURRENT_STATE, %02x, %s\n", history[0], ltssm_name(history[0]));
    for (int i = 1; i < n; i++)
        printf("LC_STATE%d, %02x, %s\n", i, history[i], ltssm_name(history[i]));
    if (json_lines_enabled()) {
        // Unlike the printed lines, the JSON states list carries the current state as its element
        // 0.
        json::value& states = json_record().set("states", json::value::array());
        for (int i = 0; i < n; i++) {
            json::value& s = states.push(json::value::object());
            s.set("code", int(history[i]));
            s.set("name", ltssm_name(history[i]));
        }
        json_record().set("in_l0", history[0] == LTSSM_L0);
    }
    // A link outside L0 is reported as an error, but the command still returns 0.
    if (history[0] != LTSSM_L0)
        LOG_ERROR("LC_CURRENT_STATE != L0 !\n");
    printf("%s", dashes);
    return 0;
}
