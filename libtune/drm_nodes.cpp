// Driver-node table: which /sys/class/drm/cardN belongs to which adapter.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libtune.h"
#include "log.h"
#include "platform/platform.h"

namespace {

// Upper bound of the card scan: card0 to card31 are probed. A missing card is skipped rather than
// ending the scan, so gaps in the numbering are tolerated.
constexpr int MAX_DRM_CARDS = 32;
constexpr uint16_t ZEL_VENDOR = 0x1D94;

struct node_row {
    bool valid;
    int adapter;
    int ordinal;
    int card_num;
};
// Indexed by adapter number and filled only by drv_build_node_table. As a static array it starts
// zeroed, so every getter below reports -1 until the table is built.
node_row node_table[MAX_ADAPTERS];

bool node_valid(int adapter)
{
    // Bounded both by the current adapter count and by the table size, so a table built for more
    // adapters than are now present does not answer for the extra ones.
    return adapter >= 0 && adapter < drv_smn_get_zel_dev_num() && adapter < MAX_ADAPTERS &&
           node_table[adapter].valid;
}

// Is /sys/class/drm/cardN a ZEL device? Reads device/vendor.
bool is_zel_card(int n)
{
    char rel[96];
    std::snprintf(rel, sizeof rel, "/sys/class/drm/card%d/device/vendor", n);
    FILE* f = std::fopen(plat::host_path(rel).c_str(), "re");
    if (!f) {
        LOG_DEBUG_AS("get_drv_dev_busid", "Not the ZEL device.\n");
        return false;
    }
    char line[64] = "";
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) {
        log_syserr("Failed to read driver device name. \n");
        LOG_DEBUG_AS("get_drv_dev_busid", "Not the ZEL device.\n");
        return false;
    }
    // Only text beginning with 0x is accepted. strtoul in base 16 skips that prefix, so a line
    // such as 0x1d94 followed by a newline gives 0x1D94 and passes.
    if (std::strncmp(line, "0x", 2) != 0 || std::strtoul(line, nullptr, 16) != ZEL_VENDOR) {
        LOG_DEBUG_AS("get_drv_dev_busid", "Not the ZEL device.\n");
        return false;
    }
    return true;
}

// The PCI device name of a DRM card: the path component before "/drm" in its link.
bool get_drv_dev_busid(int n, std::string& busid)
{
    char rel[64];
    std::snprintf(rel, sizeof rel, "/sys/class/drm/card%d", n);
    std::string target;
    if (plat::get().read_link(rel, target) != 0 || target.empty() || target.size() > 255)
        return false;
    const size_t drm = target.find("/drm");
    if (drm == std::string::npos)
        return false;
    // For a link target like ../../devices/pci0000:00/0000:00:01.0/0000:01:00.0/drm/card0, the cut
    // keeps the path up to the PCI device, and its last component 0000:01:00.0 becomes busid. A
    // result without a colon is rejected.
    target.resize(drm);
    const size_t slash = target.rfind('/');
    busid = slash == std::string::npos ? target : target.substr(slash + 1);
    if (busid.find(':') == std::string::npos)
        return false;
    LOG_DEBUG("---- ZEL p_busid: %s ----\n", busid.c_str());
    return true;
}

}  // namespace

int get_adpt_node_info(int adapter, int* card_num, int* ordinal)
{
    char adapter_busid[64] = "";
    drv_smn_get_zel_dev_busid(adapter, adapter_busid);
    int zel_seen = 0;
    for (int n = 0; n < MAX_DRM_CARDS; ++n) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "/sys/class/drm/card%d", n);
        struct stat st;
        if (lstat(plat::host_path(rel).c_str(), &st) != 0) {
            LOG_DEBUG("ZEL driver unmounted.\n");
            continue;
        }
        if (!is_zel_card(n))
            continue;
        std::string busid;
        if (!get_drv_dev_busid(n, busid))
            continue;
        // At most 16 characters are compared. Each ZEL card with a readable bus ID that does not
        // match adds one to zel_seen, so ordinal is the position of the match among those cards.
        // With ZEL cards at card0 and card2 and the adapter matching card2, card_num is 2 and
        // ordinal is 1. Cards that are absent, of another vendor or without a bus ID are not
        // counted.
        if (std::strncmp(busid.c_str(), adapter_busid, 16) != 0) {
            ++zel_seen;
            continue;
        }
        *card_num = n;
        *ordinal = zel_seen;
        LOG_DEBUG("ZEL(dieid: %d) dev%d_busid:%s, bragbus_id.busid:%s\n", adapter, n,
                  busid.c_str(), adapter_busid);
        return 0;
    }
    LOG_DEBUG("ZEL(idx: %d) unable to obtain the corresponding driver node index, Maybe driver "
              "unmounted!\n",
              adapter);
    return -1;
}

void drv_build_node_table()
{
    // Clearing first drops rows left from an earlier build, so an adapter whose node is no longer
    // found reads as invalid.
    std::memset(node_table, 0, sizeof node_table);
    const int count = drv_smn_get_zel_dev_num();
    for (uint8_t i = 0; i < count && i < MAX_ADAPTERS; ++i) {
        node_row& row = node_table[i];
        row.adapter = i;
        row.valid = get_adpt_node_info(i, &row.card_num, &row.ordinal) == 0;
    }
}

int drv_get_adpt_card_num(int adapter, int* card_num)
{
    if (!node_valid(adapter))
        return -1;
    *card_num = node_table[adapter].card_num;
    return 0;
}

int drv_get_adpt_ordinal(int adapter, int* ordinal)
{
    if (!node_valid(adapter))
        return -1;
    *ordinal = node_table[adapter].ordinal;
    return 0;
}

int drv_get_adpt_by_ordinal(int ordinal, int* adapter)
{
    const int count = drv_smn_get_zel_dev_num();
    for (int i = 0; i < count && i < MAX_ADAPTERS; ++i) {
        // The first valid row in adapter order whose ordinal matches wins. Invalid rows are
        // skipped because their zeroed ordinal would otherwise match ordinal 0.
        if (node_table[i].valid && node_table[i].ordinal == ordinal) {
            *adapter = node_table[i].adapter;
            return 0;
        }
    }
    return -1;
}
