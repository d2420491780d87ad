// Host PCI configuration access through setpci. The command runs without a shell
// and only with a bus ID of the strict dddd:bb:dd.f form, since the bus ID comes
// from the machine's sysfs and the tool runs as root.
#include "zeltune/pcie/sys_pci.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_number.h"
#include "libtune.h"
#include "log.h"

namespace {

// Size of the command text used only in log messages; the program itself runs from the argument
// list.
constexpr size_t COMMAND_TEXT = 64;
// Each line of setpci output is cut to 127 characters before it is parsed.
constexpr size_t OUTPUT_LINE = 128;

// Standard capability list walk.
constexpr uint32_t CFG_STATUS = 0x06;
constexpr uint32_t CFG_HEADER_TYPE = 0x0E;
constexpr uint32_t CFG_CAP_PTR = 0x34;
constexpr uint32_t CFG_CAP_PTR_CARDBUS = 0x14;
constexpr uint32_t STATUS_CAP_LIST = 0x10;
constexpr int MAX_CAPS = 48;

}  // namespace

bool valid_bus_id(const char* bdf)
{
    static constexpr char form[] = "hhhh:hh:hh.h";
    // The length check comes first, so the character loop never reads past the end. "0000:03:00.0"
    // passes, while "3:00.0" fails on length.
    if (!bdf || std::strlen(bdf) != sizeof form - 1)
        return false;
    for (size_t i = 0; form[i]; i++) {
        const bool ok = form[i] == 'h' ? std::isxdigit(static_cast<unsigned char>(bdf[i])) != 0
                                       : bdf[i] == form[i];
        if (!ok)
            return false;
    }
    return true;
}

int64_t sys_pci_set_pci_cmd(const char* bdf, uint32_t offset, uint32_t value, char size_char, bool write)
{
    char reg[32];
    if (write)
        std::snprintf(reg, sizeof reg, "%x.%c=%x", offset, size_char, value);
    else
        std::snprintf(reg, sizeof reg, "%x.%c", offset, size_char);
    char cmd[COMMAND_TEXT];
    // Built before validation, so a refused call's error message can still show the command that
    // would have run.
    std::snprintf(cmd, sizeof cmd, "sudo setpci -s %s %s", bdf ? bdf : "", reg);
    const bool size_ok = size_char == 'B' || size_char == 'W' || size_char == 'L';
    // A bus ID or size outside the accepted forms is refused before anything runs.
    if (!valid_bus_id(bdf) || !size_ok) {
        LOG_ERROR("run cmd: %s, failed !\n", cmd);
        return -1;
    }
    std::string output;
    const int status = plat::get().run_program({"sudo", "setpci", "-s", bdf, reg}, output);
    // A nonzero exit status from the run makes the call fail.
    if (status != 0) {
        LOG_ERROR("run cmd: %s, failed !\n", cmd);
        return -1;
    }
    // A write's output is not examined.
    if (write)
        return 0;
    // Every line is a value; the last one counts.
    int64_t result = 0;
    bool number = false;
    size_t start = 0;
    // Each line replaces both result and number, so only the last line decides the outcome. Output
    // "abcd\n" is a single line giving 0xabcd, because the trailing newline ends the loop. An
    // empty output returns 0.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, std::min(end - start, OUTPUT_LINE - 1));
        start = end + 1;
        LOG_DEBUG("cmd result: %s\n", line.c_str());
        int64_t v = 0;
        number = parse_number_in(line.c_str(), number_base::hex, 0, 0xFFFFFFFF, &v);
        result = v;
    }
    if (!output.empty() && !number) {
        LOG_ERROR("run cmd: %s, failed !\n", cmd);
        return -1;
    }
    return result;
}

uint32_t sys_pci_find_cap(const char* bdf, uint8_t cap_id)
{
    const int64_t header = sys_pci_set_pci_cmd(bdf, CFG_HEADER_TYPE, 0, 'B', false);
    const int64_t status = sys_pci_set_pci_cmd(bdf, CFG_STATUS, 0, 'W', false);
    if (header < 0 || status < 0 || !(status & STATUS_CAP_LIST))
        return 0;
    uint32_t ptr_at = 0;
    // Header types 0 and 1 use the pointer at 0x34, with or without the multi-function bit 7, and
    // type 2 uses the one at 0x14. For example, 0x81 & 0x3E is 0, so a multi-function bridge takes
    // 0x34.
    if ((header & 0x3E) == 0)
        ptr_at = CFG_CAP_PTR;
    else if ((header & 0x3F) == 2)
        ptr_at = CFG_CAP_PTR_CARDBUS;
    else
        return 0;
    int64_t pos = sys_pci_set_pci_cmd(bdf, ptr_at, 0, 'B', false);
    // The walk visits at most 48 entries. A pointer below 0x40, including the 0 that ends the
    // list, stops it, and the low two bits of each pointer are dropped.
    for (int n = 0; n < MAX_CAPS && pos >= 0x40; n++) {
        const int64_t entry = sys_pci_set_pci_cmd(bdf, uint32_t(pos) & 0xFC, 0, 'W', false);
        // A failed read, or an ID of 0xFF, ends the search with 0.
        if (entry < 0 || (entry & 0xFF) == 0xFF)
            return 0;
        if ((entry & 0xFF) == cap_id)
            return uint32_t(pos) & 0xFC;
        pos = (entry >> 8) & 0xFF;
    }
    return 0;
}
