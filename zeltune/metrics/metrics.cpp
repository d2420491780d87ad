/*
 * Renders the ZEL cards' metrics as prom_text. Every family's help line comes first, then labelled
 * samples for each card: its identity, the PCIe links of its three chip functions and of the host
 * root port, the AER status bits set in those functions, xTRL link state and lane FOM, and a
 * scrape_ok flag. metrics_scrape walks the adapters and makes each mapped card the current SMN
 * adapter. Inside card_samples, that card's type also becomes the current device type, and both
 * are put back afterwards. metrics_write_file wraps one scrape in a JSON record named metrics and
 * replaces the file with the text.
 */
#include "zeltune/metrics/metrics.h"

#include <linux/pci_regs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device_traits.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "zeltune/metrics/prom_text.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/smn_pci.h"
#include "zeltune/sid/serial_id.h"
#include "zeltune/xtrl/xtrl_link.h"

namespace {

struct family_row {
    const char* name;
    const char* help;
};

// Declared in this order before any sample, even when no card can be read.
constexpr family_row families[] = {
    {"zel_card_info", "ZEL card identity; value 1."},
    {"zel_pcie_link_speed_gts", "Current PCIe link speed in GT/s, from the function's Link Status."},
    {"zel_pcie_link_max_speed_gts", "Maximum PCIe link speed in GT/s, from the function's Link Capabilities."},
    {"zel_pcie_link_width", "Negotiated PCIe link width in lanes."},
    {"zel_pcie_link_max_width", "Maximum PCIe link width in lanes."},
    {"zel_pcie_aer_error", "1 while the AER status bit of this error is set."},
    {"zel_xtrl_link_up", "1 when the xTRL link is up."},
    {"zel_xtrl_link_width", "Width of the xTRL link in lanes (0 when down)."},
    {"zel_xtrl_lane_fom", "Receiver figure of merit of an xTRL lane (0-255)."},
    {"zel_metrics_scrape_ok", "1 when every value of the card could be read."},
};

// Function labels of the chip's functions, in chip_functions order.
constexpr const char* function_labels[3] = {"upstream", "downstream", "endpoint"};

// Uncorrectable and correctable error names by status bit, as the metric labels
// carry them (the AER register's own names, in snake case).
constexpr const char* uncorrectable_errors[32] = {
    "undefined", nullptr, nullptr, nullptr, "data_link_protocol", "surprise_down", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "poisoned_tlp", "flow_control_protocol", "completion_timeout",
    "completer_abort", "unexpected_completion", "receiver_overflow", "malformed_tlp", "ecrc",
    "unsupported_request", "acs_violation", "internal", "mc_blocked_tlp", "atomic_egress_blocked",
    "tlp_prefix_blocked", "poisoned_tlp_egress_blocked", nullptr, nullptr, nullptr, nullptr, nullptr,
};
// Indexed by status bit like uncorrectable_errors; a null entry is labelled by its bit number,
// e.g. bit 3 becomes "bit3".
constexpr const char* correctable_errors[16] = {
    "receiver", nullptr, nullptr, nullptr, nullptr, nullptr, "bad_tlp", "bad_dllp",
    "replay_num_rollover", nullptr, nullptr, nullptr, "replay_timer_timeout", "advisory_non_fatal",
    "corrected_internal", "header_log_overflow",
};

// Maps the device ID through its device type to a board label; families not listed give "unknown".
const char* board_of(uint16_t device_id)
{
    switch (device_traits_of(drv_get_dev_type(device_id)).family) {
    case chip_family::palen: return "palen";
    case chip_family::rathlow: return "rt_wx";
    case chip_family::gravelund: return "grv_hrv";
    default: return "unknown";
    }
}

// A one-line sysfs attribute of a PCI function ("" when there is none): the GPU
// driver publishes the running VBIOS version there, so the flash stays untouched.
std::string sysfs_attribute(const char* busid, const char* name)
{
    // busid is used as the sysfs device name as given. Only the first line, up to 127 characters,
    // is read, and trailing newlines, carriage returns and spaces are cut.
    const std::string path = std::string("/sys/bus/pci/devices/") + busid + "/" + name;
    FILE* f = plat::get().open_file(path, "r");
    if (!f)
        return "";
    char line[128] = "";
    if (!std::fgets(line, sizeof line, f))
        line[0] = '\0';
    std::fclose(f);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The host's root port above the card, from its configuration space in sysfs.
function_link root_port_link(const char* rc_busid)
{
    // An empty RC busid, like a config file that cannot be opened, gives a default function_link.
    if (!rc_busid[0])
        return {};
    FILE* f = plat::get().open_file(std::string("/sys/bus/pci/devices/") + rc_busid + "/config", "rb");
    if (!f)
        return {};
    uint8_t config[256] = {};
    // Fewer than 256 bytes may be read; n tells parse_config_link how much of config came from the
    // file, with the rest left zero.
    const size_t n = std::fread(config, 1, sizeof config, f);
    std::fclose(f);
    return parse_config_link(config, n);
}

void link_samples(prom_text& out, const std::string& bus, const char* function, const function_link& l)
{
    // A link that is not present emits no samples at all, rather than zeros.
    if (!l.present)
        return;
    const prom_labels labels{{"bus", bus}, {"function", function}};
    out.sample("zel_pcie_link_speed_gts", labels, l.speed_gts);
    out.sample("zel_pcie_link_max_speed_gts", labels, l.max_speed_gts);
    out.sample("zel_pcie_link_width", labels, l.width);
    out.sample("zel_pcie_link_max_width", labels, l.max_width);
}

void aer_samples(prom_text& out, const std::string& bus, const char* function, uint32_t base)
{
    const uint32_t aer = smn_pci_find_aer(base);
    if (!aer)
        return;
    const uint32_t uncorrectable = smn_read32(base + aer + PCI_ERR_UNCOR_STATUS);
    // Severity is read only when some uncorrectable bit is set; a set severity bit labels that
    // error fatal.
    const uint32_t severity = uncorrectable ? smn_read32(base + aer + PCI_ERR_UNCOR_SEVER) : 0;
    const uint32_t correctable = smn_read32(base + aer + PCI_ERR_COR_STATUS);
    for (int bit = 0; bit < 32; ++bit) {
        if (!(uncorrectable & (1u << bit)))
            continue;
        const char* name = uncorrectable_errors[bit] ? uncorrectable_errors[bit] : "reserved";
        // Named bits use their table name; unnamed bits are labelled like "bit27".
        const std::string error = uncorrectable_errors[bit] ? name : "bit" + std::to_string(bit);
        out.sample("zel_pcie_aer_error",
                   {{"bus", bus}, {"function", function},
                    {"severity", (severity & (1u << bit)) ? "fatal" : "nonfatal"}, {"error", error}},
                   1);
    }
    // Only the low 16 bits of the correctable status are examined, each labelled with severity
    // correctable.
    for (int bit = 0; bit < 16; ++bit) {
        if (!(correctable & (1u << bit)))
            continue;
        const std::string error = correctable_errors[bit] ? correctable_errors[bit] : "bit" + std::to_string(bit);
        out.sample("zel_pcie_aer_error",
                   {{"bus", bus}, {"function", function}, {"severity", "correctable"}, {"error", error}}, 1);
    }
}

void xtrl_samples(prom_text& out, const std::string& bus, bool& ok)
{
    if (!xtrl_interface_enabled())
        return;
    for (int link = 0; link < XTRL_LINK_COUNT; ++link) {
        const xtrl_link_state s = xtrl_read_link(uint32_t(link), true);
        // An unreadable link clears ok and emits nothing for that link, while the other links are
        // still read.
        if (!s.readable) {
            ok = false;
            continue;
        }
        const prom_labels labels{{"bus", bus}, {"link", std::to_string(link)}};
        out.sample("zel_xtrl_link_up", labels, s.up ? 1 : 0);
        // A down link reports width 0, whatever width was read.
        out.sample("zel_xtrl_link_width", labels, s.up ? s.width : 0);
        // Lane FOM samples appear only when the link state carries them.
        if (!s.have_fom)
            continue;
        for (int lane = 0; lane < XTRL_LANES_PER_LINK; ++lane)
            out.sample("zel_xtrl_lane_fom", {{"bus", bus}, {"link", std::to_string(link)}, {"lane", std::to_string(lane)}},
                       s.fom[lane]);
    }
}

void card_samples(prom_text& out, const adapter_entry& card)
{
    const std::string bus = card.busid;
    char device[8];
    // "0x" and four hex digits fill seven of the eight bytes.
    std::snprintf(device, sizeof device, "0x%04x", card.device_id);
    // Link registers differ between chip kinds: read each card as its own kind.
    const int process_type = drv_get_device_type();
    // drv_get_dev_type maps the card's device ID to a device type; the process's own type is
    // restored at the end of this function.
    drv_set_device_type(drv_get_dev_type(card.device_id));
    // Any error logged while this card is read makes its scrape_ok 0, as do absent chip function
    // links and unreadable xTRL links; the root port does not count.
    const unsigned errors_before = log_error_count();
    bool ok = true;

    out.sample("zel_card_info",
               {{"bus", bus}, {"device_id", device}, {"serial", get_serial_id_text()},
                {"vbios_version", sysfs_attribute(card.busid, "vbios_version")}, {"board", board_of(card.device_id)}},
               1);
    for (int i = 0; i < 3; ++i) {
        const function_link l = read_chip_function_link(chip_functions[i].smn_base);
        ok &= l.present;
        link_samples(out, bus, function_labels[i], l);
    }
    link_samples(out, bus, "root_port", root_port_link(card.RC));
    for (int i = 0; i < 3; ++i)
        aer_samples(out, bus, function_labels[i], chip_functions[i].smn_base);
    xtrl_samples(out, bus, ok);
    ok &= log_error_count() == errors_before;
    out.sample("zel_metrics_scrape_ok", {{"bus", bus}}, ok ? 1 : 0);
    drv_set_device_type(process_type);
}

}  // namespace

std::string metrics_scrape(bool all_adapters)
{
    prom_text out;
    for (const family_row& f : families)
        out.family(f.name, f.help);
    // Static, so the adapter table persists across scrapes; a failed return_ainfo leaves only the
    // family lines.
    static adapter_info info;
    if (return_ainfo(&info) != 0)
        return out.text();
    const int current = drv_smn_get_current_adapter();
    for (int i = 0; i < info.zel_num; ++i) {
        // With all_adapters false, only the current adapter is sampled.
        if (!all_adapters && i != current)
            continue;
        const adapter_entry& card = info.zel_barg[i];
        // An unmapped card gets only scrape_ok 0 under its bus, and the current adapter is not
        // switched to it.
        if (!card.mapped) {
            out.sample("zel_metrics_scrape_ok", {{"bus", card.busid}}, 0);
            continue;
        }
        drv_smn_set_current_adapter(i);
        card_samples(out, card);
    }
    // Restored even when no card was switched to.
    drv_smn_set_current_adapter(current);
    return out.text();
}

int metrics_write_file(const std::string& file, bool all_adapters)
{
    // The record is begun before the scrape and ended with the write's outcome; a failed replace
    // is reported with strerror(errno).
    json_record_begin("metrics", "");
    const std::string text = metrics_scrape(all_adapters);
    const bool written = plat::get().replace_work_file(file, text.data(), text.size()) == 0;
    if (!written)
        LOG_ERROR("Cannot write the metrics file %s: %s\n", file.c_str(), std::strerror(errno));
    json_record().set("file", file);
    json_record_end(written);
    return written ? 0 : -1;
}
