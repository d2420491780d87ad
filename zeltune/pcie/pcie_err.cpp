// pcieerrenable and pcieerrcheck: error signalling and reporting enables of the
// chip's three PCI functions, and a pass/fail check of their error status. Every
// write sets only the bits named, as a read-modify-write of the 16-bit register,
// and is made only when a bit is missing.
#include <linux/pci_regs.h>

#include <cstdio>

#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/smn_pci.h"

namespace {

// The four Device Status error bits: correctable, non-fatal, fatal and unsupported request. AUX
// Power and the higher bits are left out.
constexpr uint16_t DEVICE_STATUS_ERRORS = PCI_EXP_DEVSTA_CED | PCI_EXP_DEVSTA_NFED | PCI_EXP_DEVSTA_FED |
                                          PCI_EXP_DEVSTA_URD;
// The four matching reporting enables of Device Control. A function counts as enabled only when
// all four are set.
constexpr uint16_t DEVICE_CONTROL_REPORTING = PCI_EXP_DEVCTL_CERE | PCI_EXP_DEVCTL_NFERE |
                                              PCI_EXP_DEVCTL_FERE | PCI_EXP_DEVCTL_URRE;

// SMN address of a register in the function's PCI Express capability, or 0 (after
// the message of the caller's name) when the function has none.
uint32_t pcie_register(const chip_function& f, uint32_t offset, const char* caller)
{
    // The message is logged under the caller's name, so the log shows which step found the
    // capability missing.
    const uint32_t pcie = smn_pci_find_cap(f.smn_base, PCI_CAP_ID_EXP);
    if (!pcie) {
        LOG_ERROR_AS(caller, "ERROR!!!! DEV_NAME=%s has no PCI Express capability\n", f.name);
        return 0;
    }
    return f.smn_base + pcie + offset;
}

}  // namespace

// Functions without the capability are skipped and nothing is counted. The clear only logs when
// error bits survive the write.
void pcie_err_clear()
{
    for (const chip_function& f : chip_functions) {
        const uint32_t at = pcie_register(f, PCI_EXP_DEVSTA, __func__);
        if (!at)
            continue;
        const uint16_t status = smn_read16(at);
        if (!(status & DEVICE_STATUS_ERRORS))
            continue;
        // The error bits clear when written with 1.
        smn_write16(at, status | DEVICE_STATUS_ERRORS);
        // A bit still set after the write is reported together with the whole register value.
        const uint16_t after = smn_read16(at);
        if (after & DEVICE_STATUS_ERRORS)
            LOG_ERROR("ERROR!!!! PCIE ERR CLEAR FAILED,DEV_NAME=%s,PCIE_DEVIE_STATUS=0x%x\n", f.name, after);
    }
}

int pci_bridge_ctrl_enable()
{
    int failures = 0;
    for (const chip_function& f : chip_functions) {
        // Only bridge functions have a Bridge Control register in their header, so the others are
        // skipped rather than counted.
        if (!f.bridge)
            continue;
        const uint32_t at = f.smn_base + PCI_BRIDGE_CONTROL;
        const uint16_t v = smn_read16(at);
        if (v & PCI_BRIDGE_CTL_SERR)
            continue;
        // The read-modify-write sets only SERR and keeps every other bit as it was read.
        smn_write16(at, v | PCI_BRIDGE_CTL_SERR);
        const uint16_t after = smn_read16(at);
        if (!(after & PCI_BRIDGE_CTL_SERR)) {
            LOG_ERROR("ERROR!!!!BRIDGE_CTL ENABLE FAILED,DEV_NAME=%s,BRIDGE_CTL=0x%x\n", f.name, after);
            failures++;
        }
    }
    // The success line prints only when no function failed; each failure has already been reported
    // on its own line.
    if (!failures)
        printf("SUCCESS!!!!BRIDGE_CTL ENABLE SUCCESS!!\n");
    return failures;
}

int pci_command_enable()
{
    int failures = 0;
    for (const chip_function& f : chip_functions) {
        const uint32_t at = f.smn_base + PCI_COMMAND;
        const uint16_t v = smn_read16(at);
        if (v & PCI_COMMAND_SERR)
            continue;
        smn_write16(at, v | PCI_COMMAND_SERR);
        const uint16_t after = smn_read16(at);
        if (!(after & PCI_COMMAND_SERR)) {
            LOG_ERROR("ERROR!!!!PCI_COMMAND ENABLE FAILED,DEV_NAME=%s,PCI_COMMAND=0x%x\n", f.name, after);
            failures++;
        }
    }
    if (!failures)
        printf("SUCCESS!!!!PCI_COMMAND ENABLE SUCCESS!!\n");
    return failures;
}

int pcie_device_ctrl_enable()
{
    int failures = 0;
    for (const chip_function& f : chip_functions) {
        const uint32_t at = pcie_register(f, PCI_EXP_DEVCTL, __func__);
        // Unlike in pcie_err_clear, a missing capability counts as a failure here, because the
        // enables cannot be set.
        if (!at) {
            failures++;
            continue;
        }
        const uint16_t v = smn_read16(at);
        // All four enables must be set to skip the write. With 0x0005 (correctable and fatal) the
        // write gives 0x000F.
        if ((v & DEVICE_CONTROL_REPORTING) == DEVICE_CONTROL_REPORTING)
            continue;
        smn_write16(at, v | DEVICE_CONTROL_REPORTING);
        const uint16_t after = smn_read16(at);
        if ((after & DEVICE_CONTROL_REPORTING) != DEVICE_CONTROL_REPORTING) {
            LOG_ERROR("ERROR!!!!PCIE_DEVICE_CTL ENABLE FAILED,DEV_NAME=%s,PCIE_DEVICE_CTL=0x%x\n", f.name, after);
            failures++;
        }
    }
    if (!failures)
        printf("SUCCESS!!!!PCIE_DEVICE_CTL ENABLE SUCCESS!!\n");
    return failures;
}

// What the enables left behind, per function: the state after the command.
void error_enables_json()
{
    json::value& functions = json_record().set("functions", json::value::array());
    for (const chip_function& f : chip_functions) {
        json::value& o = functions.push(json::value::object());
        o.set("name", f.name);
        o.set("serr_enabled", (smn_read16(f.smn_base + PCI_COMMAND) & PCI_COMMAND_SERR) != 0);
        // bridge_serr_enabled appears only for bridge functions, and the two PCI Express fields
        // only where the capability exists.
        if (f.bridge)
            o.set("bridge_serr_enabled", (smn_read16(f.smn_base + PCI_BRIDGE_CONTROL) & PCI_BRIDGE_CTL_SERR) != 0);
        const uint32_t pcie = smn_pci_find_cap(f.smn_base, PCI_CAP_ID_EXP);
        if (pcie) {
            const uint16_t devctl = smn_read16(f.smn_base + pcie + PCI_EXP_DEVCTL);
            o.set("error_reporting_enabled", (devctl & DEVICE_CONTROL_REPORTING) == DEVICE_CONTROL_REPORTING);
            o.set("device_status_errors", (smn_read16(f.smn_base + pcie + PCI_EXP_DEVSTA) & DEVICE_STATUS_ERRORS) != 0);
        }
    }
}

int pcie_err_enable_handler(const char*)
{
    // Status is cleared before the enables, so device_status_errors in the JSON record shows only
    // bits still set, or set again, after the clear.
    pcie_err_clear();
    // All three enables run even after a failure, because their counts are added rather than
    // tested in turn.
    const int failures = pci_bridge_ctrl_enable() + pci_command_enable() + pcie_device_ctrl_enable();
    if (json_lines_enabled()) {
        json_record().set("failures", failures);
        error_enables_json();
    }
    // Any failure gives -1. For example, one bridge that refused SERR plus one function without
    // the capability makes 2 failures, reported as failures 2 in JSON.
    return failures ? -1 : 0;
}

int pcie_error_check()
{
    int failures = 0;
    // Non-null only with JSON Lines on. A function without the capability adds a failure but no
    // JSON entry.
    json::value* functions =
        json_lines_enabled() ? &json_record().set("functions", json::value::array()) : nullptr;
    for (const chip_function& f : chip_functions) {
        const uint32_t at = pcie_register(f, PCI_EXP_DEVSTA, __func__);
        if (!at) {
            failures++;
            continue;
        }
        const uint16_t status = smn_read16(at);
        if (functions) {
            json::value& o = functions->push(json::value::object());
            o.set("name", f.name);
            o.set("device_status", status);
            o.set("errors_detected", (status & DEVICE_STATUS_ERRORS) != 0);
        }
        // Any of the four error bits fails the function and prints its whole Device Status.
        if (status & DEVICE_STATUS_ERRORS) {
            LOG_ERROR("ERROR!!!!DEV_NAME=%s,PCIE_DEVIE_STATUS=0x%x\n", f.name, status);
            failures++;
        }
    }
    if (!failures)
        printf("SUCCESS!!!PCIE ERR STATUS CHECK PASS\n");
    // passed is set outside the JSON test, as pciecheckstatus also does.
    json_record().set("passed", failures == 0);
    return failures ? -1 : 0;
}

int pcie_err_check_handler(const char*) { return pcie_error_check(); }
