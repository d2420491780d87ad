// pcielinkspeed: changes the card's link speed from the host's side - the target
// speed of the root port above the card, then a retrain - and reports the speed the
// card's PCIe core then runs at.
#include <linux/pci_regs.h>

#include <climits>
#include <cstdio>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "reg_field.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"
#include "zeltune/pcie/sys_pci.h"

namespace {

constexpr reg_field LNKCAP_MAX_SPEED = field_of_mask(PCI_EXP_LNKCAP_SLS);
constexpr reg_field LNKSTA_SPEED = field_of_mask(PCI_EXP_LNKSTA_CLS);
constexpr reg_field LNKSTA_TRAINING = field_of_mask(PCI_EXP_LNKSTA_LT);
constexpr reg_field LNKCTL2_TARGET_SPEED = field_of_mask(PCI_EXP_LNKCTL2_TLS);

// Names of the root port's maximum speed (PCI Express encoding 1..5).
constexpr const char* max_speed_names[] = {
    "Gen1 (2.5GT/s)", "Gen2 (5GT/s)", "Gen3 (8GT/s)", "Gen4 (16GT/s)", "Gen5 (32GT/s)",
};
// A speed no table names.
constexpr int UNKNOWN_SPEED_ROW = 6;   // "Genx (Unknow GT/s)"

constexpr int TRAINING_POLLS = 200;
constexpr unsigned TRAINING_POLL_MS = 10;
constexpr int LINK_ACTIVE_POLLS = 5;
constexpr unsigned LINK_ACTIVE_POLL_MS = 20;

// Low byte of the PCIe core's first LTSSM history register: the current state.
REG32(PCIE_LC_STATE0, 0x11140294)
FIELD(PCIE_LC_STATE0, CURRENT, 0, 8)
constexpr uint32_t LTSSM_L0 = 0x10;

const char* max_speed_name(int64_t speed)
{
    if (speed >= 1 && speed <= 5)
        return max_speed_names[speed - 1];
    return pcie_speed_table[speed >= 1 && speed <= 8 ? speed - 1 : UNKNOWN_SPEED_ROW].name;
}

// Name of a requested speed: row speed - 1 of the speed table, and for a speed
// beyond the table the table's own name of an unknown speed.
const char* requested_speed_name(int64_t speed)
{
    return pcie_speed_table[speed <= 8 ? speed - 1 : UNKNOWN_SPEED_ROW].name;
}

// Waits while the port's Link Status shows the link training; false when it still
// did after the last poll.
bool wait_training_done(const char* bdf, uint32_t status_at)
{
    for (int i = 0; i < TRAINING_POLLS; i++) {
        plat::get().sleep_ms(TRAINING_POLL_MS);
        const int64_t status = sys_pci_set_pci_cmd(bdf, status_at, 0, 'W', false);
        if (status >= 0 && !LNKSTA_TRAINING.test(uint32_t(status)))
            return true;
    }
    return false;
}

}  // namespace

void rc_change_speed(int64_t speed)
{
    char names[64] = {};
    drv_smn_get_zel_dev_busid(drv_smn_get_current_adapter(), names);
    const char* bdf = names + 48;   // busid, DS, US, RC
    json_record().set("root_port_bus", bdf);

    const uint32_t cap = sys_pci_find_cap(bdf, PCI_CAP_ID_EXP);
    if (!cap) {
        // Without the capability there are no link registers to touch.
        LOG_ERROR("RC(%s) has no PCI Express capability !\n", bdf);
        return;
    }
    const uint32_t status_at = cap + PCI_EXP_LNKSTA;
    // Nothing is decided on a register that could not be read.
    const int64_t status = sys_pci_set_pci_cmd(bdf, status_at, 0, 'W', false);
    if (status < 0)
        return;
    if (LNKSTA_SPEED.get(uint32_t(status)) == speed) {
        log_warning("RC CurrentSpeed == TargetSpeed !\n");
        return;
    }
    const int64_t lnkcap = sys_pci_set_pci_cmd(bdf, cap + PCI_EXP_LNKCAP, 0, 'L', false);
    if (lnkcap < 0)
        return;
    const uint32_t max = LNKCAP_MAX_SPEED.get(uint32_t(lnkcap));
    if (speed > max) {
        LOG_ERROR("RC(%s) Support speed max %s\n", bdf, max_speed_name(max));
        return;
    }

    printf("Set RC Target Speed %d\n", int(speed));
    const int64_t lnkctl2 = sys_pci_set_pci_cmd(bdf, cap + PCI_EXP_LNKCTL2, 0, 'W', false);
    if (lnkctl2 < 0)
        return;
    sys_pci_set_pci_cmd(bdf, cap + PCI_EXP_LNKCTL2, LNKCTL2_TARGET_SPEED.set(uint32_t(lnkctl2), speed), 'W',
                        true);

    printf("Wait Link Exit Configuration/Recovery\n");
    wait_training_done(bdf, status_at);

    printf("Retrain Link\n");
    const int64_t lnkctl = sys_pci_set_pci_cmd(bdf, cap + PCI_EXP_LNKCTL, 0, 'W', false);
    if (lnkctl < 0)
        return;
    sys_pci_set_pci_cmd(bdf, cap + PCI_EXP_LNKCTL, uint32_t(lnkctl) | PCI_EXP_LNKCTL_RL, 'W', true);
    json_record().set("retrained", true);
    if (!wait_training_done(bdf, status_at))
        log_warning("TimeOut\n");

    printf("Wait Data Link Layer Link Active\n");
    for (int i = 0; i < LINK_ACTIVE_POLLS; i++) {
        plat::get().sleep_ms(LINK_ACTIVE_POLL_MS);
        const int64_t now = sys_pci_set_pci_cmd(bdf, status_at, 0, 'W', false);
        const uint32_t state = PCIE_LC_STATE0_CURRENT.get(smn_read32(A_PCIE_LC_STATE0));
        if (now >= 0 && LNKSTA_SPEED.get(uint32_t(now)) == speed && state == LTSSM_L0)
            break;
    }
}

int pcie_rc_change_link_speed(const char* arg)
{
    int64_t speed = 0;
    if (!arg || !parse_number_in(arg, number_base::decimal, INT_MIN, INT_MAX, &speed)) {
        LOG_ERROR("Param '%s' Error\n", arg ? arg : "");
        return -1;
    }
    if (speed <= 0) {
        LOG_ERROR("Param '%d' Error\n", int(speed));
        return -1;
    }
    // The speed is set at the root port, in the host's configuration space: over JTAG
    // there is no such access, and no port to run setpci on.
    if (drv_smn_get_access_mode() == SMN_MODE_JTAG) {
        LOG_ERROR("Changing the link speed needs the host's PCI access to the root port, "
                  "which JTAG access mode does not have !\n");
        return -1;
    }
    json::value& r = json_record();
    if (json_lines_enabled()) {
        r.set("requested_gen", int(speed));
        r.set("requested_link_speed_gts", pcie_link_speed_field_gts(uint32_t(speed)));
        r.set("previous_link_speed_gts", pcie_speed_code_gts(pcie_current_speed_code()));
        r.set("retrained", false);
    }
    rc_change_speed(speed);
    const uint32_t code = pcie_current_speed_code();
    if (json_lines_enabled()) {
        r.set("reached", code + 1 == speed);
        pcie_link_json(r);
    }
    if (code + 1 == speed)
        printf("Upstream Current Speed is %s\n", requested_speed_name(speed));
    else
        LOG_ERROR("Upstream Current Speed is %s\n", requested_speed_name(speed));
    return 0;
}
