// `i`: list the adapters, or select the one that the following commands use.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "zeltune/common/common_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"

namespace {

constexpr uint32_t SOCKET_ID_REG = 0x0005A08C;

// One JSON line per card of the list, in place of the command's own record.
json::value list_line(const char* kind, int index, const char* busid, uint16_t vendor, uint16_t device)
{
    json::value o = json::value::object();
    o.set("command", "i");
    o.set("bus", busid);
    o.set("ok", true);
    o.set("kind", kind);
    o.set("index", index);
    o.set("vendor_id", vendor);
    o.set("device_id", device);
    return o;
}

void list_adapters()
{
    printf("%s %30s\n", "Instance", "Description");
    printf("%s  ", "--------");
    printf("%20s\n", "--------------------------------------------------------------------");

    const int zel_count = drv_smn_get_zel_dev_num();
    if (zel_count > 0) {
        printf(CLR_BGREEN "ZEL Device: " CLR_RESET "\n");
        // The link registers differ between chip kinds: read each card's as its own
        // kind, and leave the process-wide device type as it was for what follows.
        const int process_type = drv_get_device_type();
        for (int i = 0; i < zel_count; ++i) {
            drv_smn_set_current_adapter(i);
            drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
            char busid[64] = "";
            drv_smn_get_zel_dev_busid(i, busid);
            const uint32_t socket_id = smn_read32(SOCKET_ID_REG);
            const int width = pcie_current_width_value();
            const int speed = pcie_current_speed_code();
            char text[100];
            snprintf(text, sizeof text,
                     "VendorID: 0x%04x  DeviceID: 0x%04x  (%s)  CurrentSpeed: GEN%d/X%d, SocketId: %d",
                     drv_smn_get_current_zel_vender_id(), drv_smn_get_current_zel_device_id(),
                     busid, speed + 1, width, int(socket_id));
            printf("%4d      %s\n", drv_smn_get_zel_adpt_num(i), text);
            if (json_lines_enabled()) {
                json::value o = list_line("zel", drv_smn_get_zel_adpt_num(i), busid,
                                          drv_smn_get_current_zel_vender_id(),
                                          drv_smn_get_current_zel_device_id());
                o.set("link_speed_gts", pcie_speed_code_gts(uint32_t(speed)));
                o.set("link_width", width);
                o.set("socket_id", socket_id);
                json_lines_write(o);
            }
        }
        drv_set_device_type(process_type);
    }

    const int qrb_count = drv_smn_get_qrb_dev_num();
    if (qrb_count > 0) {
        printf(CLR_BGREEN "QRB Device: " CLR_RESET "\n");
        // Switch IDs come from the adapter record; in JTAG mode there is none and
        // the chip answers for itself.
        static adapter_info info;
        const bool jtag = drv_smn_get_access_mode() == SMN_MODE_JTAG;
        const bool have_info = !jtag && return_ainfo(&info) == 0;
        for (int i = 0; i < qrb_count; ++i) {
            char busid[64] = "";
            drv_smn_get_qrb_dev_busid(i, busid);
            uint16_t vendor = 0, device = 0;
            if (jtag) {
                vendor = drv_smn_get_current_qrb_vender_id();
                device = drv_smn_get_current_qrb_device_id();
            } else if (have_info && i < info.qrb_num) {
                vendor = info.qrb_barg[i].vendor_id;
                device = info.qrb_barg[i].device_id;
            }
            char text[100];
            snprintf(text, sizeof text, "VendorID: 0x%04x  DeviceID: 0x%04x  (%s)", vendor,
                     device, busid);
            printf("%4d      %s\n", drv_smn_get_qrb_adpt_num(i), text);
            if (json_lines_enabled())
                json_lines_write(list_line("qrb", drv_smn_get_qrb_adpt_num(i), busid, vendor, device));
        }
    }
}

}  // namespace

int i_handler(const char* arg) { return action_i(arg); }

int action_i(const char* arg)
{
    if (!arg) {
        // The list's lines stand for the command: a line per card.
        json_record_drop();
        list_adapters();
        return 0;
    }
    // A number that is not one, or one beyond the adapters present, would otherwise
    // select some adapter and run the remaining commands on a card the user did not
    // name (256 is not adapter 0).
    int64_t value = 0;
    const int count = drv_smn_get_zel_dev_num();
    if (!parse_number_in(arg, number_base::decimal, 0, INT_MAX, &value)) {
        LOG_ERROR("Invalid ZEL device number '%s'!\n", arg);
        fflush(stdout);
        drv_smn_reinit();
        plat::fatal_exit(-1);
    }
    const int n = int(value);
    if (n >= count) {
        LOG_ERROR("There are only %d ZEL devices in total, so you cannot select ZEL device number %d!\n",
                  count, n);
        fflush(stdout);
        drv_smn_reinit();
        plat::fatal_exit(-1);
    }
    drv_smn_set_current_adapter(n);
    printf("-----ZEL %d-----\n", n);
    char busid[64] = "";
    drv_smn_get_zel_dev_busid(n, busid);
    json_record().set("bus", busid);
    json_record().set("index", n);
    json_record().set("selected", true);
    drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
    return 0;
}
