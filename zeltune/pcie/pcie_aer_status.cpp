// pcieaerstatus: the error status of the chip's three PCI functions - Device Status
// and the Advanced Error Reporting registers, uncorrectable errors split by
// severity into fatal and non-fatal.
#include <linux/pci_regs.h>

#include <cstdio>

#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/smn_pci.h"

namespace {

// Indexed by bit of the AER Uncorrectable Error Status register; the text and JSON outputs both
// print these strings as they stand.
constexpr const char* uncorrectable_names[32] = {
    "Undefined", "NULL", "NULL", "NULL", "Data Link Protocol", "Surprise Down", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "Poisoned TLP", "Flow Control Protocol", "Completion Timeout",
    "Completer Abort", "Unexpected Completion", "Receiver Overflow", "Malformed TLP",
    "ECRC Error Status", "Unsupported Request", "ACS Violation", "internal error",
    "MC blocked TLP", "Atomic egress blocked", "TLP prefix blocked", "Poisoned TLP Egress Blocked",
    "", "", "", "", "",
};

// Indexed by bit of the Correctable Error Status register; only its low 16 bits are examined.
constexpr const char* correctable_names[16] = {
    "Receiver Error Status", "NULL", "NULL", "NULL", "NULL", "NULL", "Bad TLP Status",
    "Bad DLLP Status", "REPLAY_NUM Rollover", "NULL", "NULL", "NULL", "Replay Timer Timeout",
    "Advisory Non-Fatal", "Corrected Internal", "Header Log Overflow",
};

constexpr const char* device_status_lines[5] = {
    "\tDeviceStatus: Correctable Error Detected !\n",
    "\tDeviceStatus: Non-Fatal Error Detected !\n",
    "\tDeviceStatus: Fatal Error Detected !\n",
    "\tDeviceStatus: Unsupported Request Detected !\n",
    "\tDeviceStatus: AUX Power Detected !\n",
};

// Uncorrectable errors whose severity bit is `fatal`.
void print_uncorrectable(uint32_t status, uint32_t severity, bool fatal)
{
    for (int bit = 0; bit < 32; bit++) {
        const uint32_t m = 1u << bit;
        // A bit is listed when it is set in the status and its severity bit matches `fatal`. With
        // status 0x00104000 and severity 0x00004000, bit 14 (Completion Timeout) is fatal and bit
        // 20 (Unsupported Request) is non-fatal.
        if ((status & m) && ((severity & m) != 0) == fatal)
            printf("\t\t\t%s\n", uncorrectable_names[bit]);
    }
}

// The names of the set status bits, as the text report prints them.
json::value uncorrectable_json(uint32_t status, uint32_t severity, bool fatal)
{
    json::value names = json::value::array();
    for (int bit = 0; bit < 32; bit++) {
        const uint32_t m = 1u << bit;
        if ((status & m) && ((severity & m) != 0) == fatal)
            names.push(uncorrectable_names[bit]);
    }
    return names;
}

json::value correctable_json(uint32_t status)
{
    json::value names = json::value::array();
    for (int bit = 0; bit < 16; bit++)
        if (status & (1u << bit))
            names.push(correctable_names[bit]);
    return names;
}

// These are the same five Device Status bits as device_status_lines, without the tab, prefix and
// newline, for the JSON record.
constexpr const char* device_status_names[5] = {
    "Correctable Error Detected", "Non-Fatal Error Detected", "Fatal Error Detected",
    "Unsupported Request Detected", "AUX Power Detected",
};

}  // namespace

int pcie_aer_status_handler(const char*)
{
    char ids[64] = {};
    drv_smn_get_zel_dev_busid(drv_smn_get_current_adapter(), ids);
    // Non-null only when JSON Lines output is on. Every JSON step tests it, so the text report
    // runs the same way either way.
    json::value* functions =
        json_lines_enabled() ? &json_record().set("functions", json::value::array()) : nullptr;
    for (const chip_function& f : chip_functions) {
        const uint32_t aer = smn_pci_find_aer(f.smn_base);
        uint32_t uncorrectable = 0, severity = 0, correctable = 0;
        // Without an AER capability all three stay 0, so the JSON record gets empty name lists and
        // zero registers for that function.
        if (aer) {
            uncorrectable = smn_read32(f.smn_base + aer + PCI_ERR_UNCOR_STATUS);
            severity = smn_read32(f.smn_base + aer + PCI_ERR_UNCOR_SEVER);
            correctable = smn_read32(f.smn_base + aer + PCI_ERR_COR_STATUS);
        }
        const uint32_t pcie = smn_pci_find_cap(f.smn_base, PCI_CAP_ID_EXP);
        // This is also 0 without the capability, so no DeviceStatus line is printed for that
        // function.
        const uint16_t device_status = pcie ? smn_read16(f.smn_base + pcie + PCI_EXP_DEVSTA) : 0;

        // The header line comes first for each function, even for one that lacks both
        // capabilities.
        printf("%s(%s):\n", f.name, chip_function_busid(f, ids));
        if (functions) {
            json::value& o = functions->push(json::value::object());
            o.set("name", f.name);
            o.set("bus", chip_function_busid(f, ids));
            o.set("pcie_capability", pcie != 0);
            o.set("aer_capability", aer != 0);
            json::value& ds = o.set("device_status", json::value::array());
            // Bits 0 to 4 of Device Status, from Correctable Error Detected up to AUX Power
            // Detected, each become one name.
            for (int bit = 0; bit < 5; bit++)
                if (device_status & (1u << bit))
                    ds.push(device_status_names[bit]);
            o.set("uncorrectable_fatal", uncorrectable_json(uncorrectable, severity, true));
            o.set("uncorrectable_nonfatal", uncorrectable_json(uncorrectable, severity, false));
            o.set("correctable", correctable_json(correctable));
            // The raw registers are kept beside the names. This includes correctable bits above
            // 15, which the name list does not examine.
            o.set("uncorrectable_status", uncorrectable);
            o.set("uncorrectable_severity", severity);
            o.set("correctable_status", correctable);
        }
        // Without the capabilities there are no such registers: never report the
        // configuration header's bytes as errors.
        if (!pcie)
            LOG_ERROR("%s has no PCI Express capability !\n", f.name);
        for (int bit = 0; bit < 5; bit++)
            if (device_status & (1u << bit))
                printf("%s", device_status_lines[bit]);
        // A function without AER gets only its DeviceStatus lines, and the loop moves on to the
        // next function.
        if (!aer) {
            LOG_ERROR("%s has no AER capability !\n", f.name);
            continue;
        }
        printf("\tUncorrectable Error:\n");
        printf("\t\tFATAL:\n");
        print_uncorrectable(uncorrectable, severity, true);
        printf("\t\tNON-FATAL:\n");
        print_uncorrectable(uncorrectable, severity, false);
        printf("\tCorrectable Error:\n");
        // Each correctable name is printed with its bit number: status 0x1001 gives "Receiver
        // Error Status bit0" and "Replay Timer Timeout bit12".
        for (int bit = 0; bit < 16; bit++)
            if (correctable & (1u << bit))
                printf("\t\t\t%s bit%d\n", correctable_names[bit], bit);
    }
    // Always 0: missing capabilities and set error bits are reported but never turned into a
    // failure.
    return 0;
}
