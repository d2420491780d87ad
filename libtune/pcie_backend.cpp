// PCIe back-end: adapter discovery on the PCI bus and SMN access through the
// index/data register pair of each compute adapter's BAR 5.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "pci_config_regs.h"
#include "smn_backend.h"
#include "smnbus_lock.h"
#include "update_journal.h"

namespace {

// Offsets inside each compute adapter's BAR 5 window. An SMN access writes the SMN word address to
// the index register, then reads or writes the data register.
constexpr uint32_t SMN_INDEX_REG = 0x30;
constexpr uint32_t SMN_DATA_REG = 0x34;
// The trailing slash matters: paths are built by appending a bus name directly (PCI_DEVICES +
// busid, "%s%s/config"), and resolve_link treats this string as the directory that holds the
// links.
constexpr const char* PCI_DEVICES = "/sys/bus/pci/devices/";
// The card keeps its subsystem ID in a word of its own, beyond the standard header.
constexpr off_t ZEL_SSID_OFFSET = 0x4E;

// A compute match is recorded in ainfo.zel_barg and a sw match in ainfo.qrb_barg.
enum class kind { none, compute, sw };

// One accepted vendor/device pair. check_header asks search_adapters to read the header-type byte
// and skip the function when it equals PCI_HEADER_TYPE_BRIDGE.
struct accepted_id {
    uint16_t vendor;
    uint16_t device;
    kind as;
    bool check_header;  // skip bridges (header type 1)
};

// classify stops at the first matching pair. The entries for vendors 0x1EB6 and 0x1002 skip the
// header-type read.
constexpr accepted_id accepted_ids[] = {
    {0x1D94, 0x0000, kind::compute, true}, {0x1D94, 0x51B7, kind::compute, true},
    {0x1D94, 0x52B7, kind::compute, true}, {0x1D94, 0x53B7, kind::compute, true},
    {0x1D94, 0x54B7, kind::compute, true}, {0x1D94, 0x55B7, kind::compute, true},
    {0x1D94, 0x56B7, kind::compute, true}, {0x1D94, 0x57B7, kind::compute, true},
    {0x1D94, 0x58B7, kind::compute, true}, {0x1D94, 0x59B7, kind::compute, true},
    {0x1D94, 0x5AB7, kind::compute, true}, {0x1D94, 0x61B7, kind::compute, true},
    {0x1D94, 0x62B7, kind::compute, true}, {0x1D94, 0x6210, kind::compute, true},
    {0x1D94, 0x6211, kind::compute, true}, {0x1D94, 0x6310, kind::compute, true},
    {0x1D94, 0x6320, kind::compute, true}, {0x1D94, 0x6410, kind::compute, true},
    {0x1D94, 0xA110, kind::sw, true},      {0x1D94, 0xA120, kind::sw, true},
    {0x1EB6, 0x0001, kind::sw, false},
    {0x1002, 0x66A0, kind::compute, false}, {0x1002, 0x66A1, kind::compute, false},
    {0x1002, 0x66AF, kind::compute, false},
};

// Linear search of accepted_ids. Any unlisted pair gives nullptr, and search_adapters ignores that
// function.
const accepted_id* classify(uint16_t vendor, uint16_t device)
{
    for (const auto& a : accepted_ids)
        if (a.vendor == vendor && a.device == device)
            return &a;
    return nullptr;
}

// Filled by search_adapters and zeroed at the start of every PCIESmnInit. Entries keep their
// position, so pointers into it stay valid until the next init.
adapter_info ainfo;
// Indexed by adapter_num and filled only by map_adapter, so it points only into ainfo.zel_barg.
// action_pcidev_unmap relies on this when it turns a pointer back into an index.
adapter_entry* adapter_table[ADAPTER_TABLE_SIZE];
// Indexed like ainfo.zel_barg. These own the mappings; each entry's window field is a raw pointer
// into the matching slot.
std::unique_ptr<plat::Window> windows[MAX_ADAPTERS];

// RAII descriptor.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Resolves a link target against the directory holding the link, by name only
// (sysfs links are relative: "../../../devices/pci0000:00/...").
std::string resolve_link(const std::string& link_dir, const std::string& target)
{
    std::vector<std::string> parts;
    auto add = [&](const std::string& path) {
        size_t start = 0;
        // The <= lets the text after the last slash become a component. The empty part produced by
        // a trailing or doubled slash is dropped at 630.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string part = path.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
    };
    if (target.empty() || target[0] != '/')
        add(link_dir);
    add(target);
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out;
}

// At most 15 characters plus the terminator fit. A bus name such as "0000:02:00.0" needs 12.
void copy_name(char (&dst)[16], const std::string& src)
{
    std::snprintf(dst, sizeof dst, "%.15s", src.c_str());
}

// Bus names of a recorded function: its busid and the ports above it.
void get_bdf(adapter_entry& e)
{
    const char* p = std::strstr(e.config_name, "devices/");
    std::snprintf(e.busid, sizeof e.busid, "%.12s", p ? p + 8 : "");
    LOG_DEBUG("config_name: %s\n", e.config_name);
    LOG_DEBUG("busid %lu: %s\n", static_cast<unsigned long>(std::strlen(e.busid)), e.busid);
    // The A110/A120 switch functions get only busid. Their DS, US and RC stay empty from the
    // memset at 753.
    if (e.device_id == 0xA110 || e.device_id == 0xA120)
        return;

    // The function's link in /sys/bus/pci/devices names its place in the device tree,
    // with the ports above it; read it, rather than search the tree for the name.
    const std::string link = std::string(PCI_DEVICES) + e.busid;
    std::string target, found;
    // If the link cannot be read, found stays empty, and DS, US and RC all become empty strings.
    if (plat::get().read_link(link, target) == 0) {
        found = resolve_link(PCI_DEVICES, target);
        LOG_DEBUG("link: %s -> %s\n", link.c_str(), target.c_str());
    }
    LOG_DEBUG("find: buffer: %s\n", found.c_str());

    // .../RC/US/DS/EP: walk the components from the end.
    std::string parts[4];
    size_t end = found.size();
    // parts[0] is the EP and each level goes one component up. Example:
    // ".../0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0" gives DS 0000:02:00.0, US
    // 0000:01:00.0, RC 0000:00:01.0. In a shallower tree, components such as pci0000:00 land in
    // the upper slots.
    for (int level = 0; level < 4 && end > 0; ++level) {
        size_t slash = found.rfind('/', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        parts[level] = found.substr(start, end - start);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    copy_name(e.DS, parts[1]);
    copy_name(e.US, parts[2]);
    copy_name(e.RC, parts[3]);
    LOG_DEBUG("RC %s, US %s, DS %s, EP %s\n", e.RC, e.US, e.DS, e.busid);
}

// A short read counts as a failure, the same as an error.
int pread_exact(int fd, void* buf, size_t n, off_t off)
{
    return pread(fd, buf, n, off) == static_cast<ssize_t>(n) ? 0 : -1;
}

// Scans the PCI functions. 0, or -1 when the scan failed.
int search_adapters()
{
    int ret = plat::get().pci_init();
    if (ret) {
        LOG_ERROR("pci init fail ret=%d.\n", ret);
        return -1;
    }
    std::vector<std::string> names;
    if (plat::get().list_dir(PCI_DEVICES, names) != 0) {
        LOG_ERROR("scandir %s Failed\n", PCI_DEVICES);
        return -1;
    }
    bool failed = false;
    for (const std::string& entry : names) {
        const char* name = entry.c_str();
        if (name[0] == '.')
            continue;
        char config_name[sizeof(adapter_entry::config_name)];
        std::snprintf(config_name, sizeof config_name, "%s%s/config", PCI_DEVICES, name);
        const std::string cfg_path = plat::host_path(config_name);
        fd_closer fd{open(cfg_path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (fd.fd < 0) {
            LOG_ERROR("open %s Failed\n", config_name);
            failed = true;
            break;
        }
        // The first 32-bit word is read in one call. PCI_ID_WORD_VENDOR takes bits 0..15 and
        // PCI_ID_WORD_DEVICE takes bits 16..31.
        uint32_t id = 0;
        if (pread_exact(fd.fd, &id, 4, PCI_VENDOR_ID)) {
            LOG_ERROR("read %s Failed\n", config_name);
            failed = true;
            break;
        }
        uint16_t ssid = 0;
        if (pread_exact(fd.fd, &ssid, 2, ZEL_SSID_OFFSET))
            LOG_ERROR("read %s Failed\n\n", config_name);

        const uint16_t vendor = uint16_t(PCI_ID_WORD_VENDOR.get(id));
        const uint16_t device = uint16_t(PCI_ID_WORD_DEVICE.get(id));
        const accepted_id* acc = classify(vendor, device);
        if (!acc)
            continue;
        if (acc->check_header) {
            uint8_t header = 0;
            if (pread_exact(fd.fd, &header, 1, PCI_HEADER_TYPE)) {
                LOG_ERROR("read head type register Failed \n");
                failed = true;
                break;
            }
            if (header == PCI_HEADER_TYPE_BRIDGE)
                continue;
        }
        const bool is_switch = acc->as == kind::sw;
        // Each list has its own counter, so compute and switch entries are both numbered from 0.
        // When a list is full, the function is warned about and skipped instead of overrunning the
        // array.
        int& count = is_switch ? ainfo.qrb_num : ainfo.zel_num;
        if (count >= MAX_ADAPTERS) {
            // The record has no room; such a host is beyond what the tools serve.
            log_warning("more than %d %s adapters present, %s ignored\n", MAX_ADAPTERS,
                        is_switch ? "QRB" : "compute", name);
            continue;
        }
        adapter_entry& e = (is_switch ? ainfo.qrb_barg : ainfo.zel_barg)[count];
        // The memset zeroes window, mapped, log and pdev. lock_fd is then set to -1 so that a
        // function never mapped is never treated as holding a lock descriptor.
        std::memset(&e, 0, sizeof e);
        e.adapter_num = count;
        std::snprintf(e.config_name, sizeof e.config_name, "%s", config_name);
        e.vendor_id = vendor;
        // Any vendor 0x1EB6 function is recorded with device ID 1, whatever its configuration
        // header says.
        e.device_id = vendor == 0x1EB6 ? 1 : device;
        e.ssid = ssid;
        e.lock_fd = -1;
        get_bdf(e);
        if (vendor == 0x1EB6)
            LOG_DEBUG("---------------------------------------------------------------\n");
        if (vendor == 0x1002) {
            LOG_DEBUG("ainfo.zel_barg[%d].config_name %s\n\n", count, e.config_name);
        } else {
            LOG_DEBUG("ainfo.%s[%d].config_name %s device_id: 0x%x \n",
                      is_switch ? "qrb_barg" : "zel_barg", count, e.config_name, e.device_id);
            LOG_DEBUG("vendor_id: 0x%x, ssid: 0x%x\n", e.vendor_id, e.ssid);
            LOG_DEBUG("base_classcode 0x%02x, sub_classcode 0x%02x\n", 0, 0);
        }
        ++count;
    }
    return failed ? -1 : 0;
}

// Returns the PCI library's code unchanged, so map_adapter can pass it up.
int action_pcidev_map(adapter_entry& e, std::unique_ptr<plat::Window>& win)
{
    int err = plat::get().pci_map_bar5(e.pdev, win);
    if (err)
        LOG_ERROR("device map region fail\n");
    return err;
}

// Byte 4 is the low byte of the command register. Its bits 0..2 (I/O space, memory space, bus
// master) are set together, and the register is written only when one of them is clear.
int enable_io_memory_space(const adapter_entry& e)
{
    const std::string path = plat::host_path(e.config_name);
    fd_closer fd{open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (fd.fd < 0) {
        // This line goes through printf rather than LOG_ERROR, so it does not add to
        // log_error_count.
        std::printf("open file %s failed\n", e.config_name);
        return -1;
    }
    uint8_t cmd = 0;
    if (pread(fd.fd, &cmd, 1, 4) != 1) {
        LOG_ERROR("read Command Register Failed\n");
        return -1;
    }
    if ((cmd & 0x7) != 0x7) {
        cmd |= 0x7;
        if (pwrite(fd.fd, &cmd, 1, 4) != 1) {
            LOG_ERROR("read Command Register Failed\n");
            return -1;
        }
    }
    return 0;
}

// Maps one compute adapter; 0, a positive PCI library code, or -1.
int map_adapter(int i)
{
    adapter_entry& e = ainfo.zel_barg[i];
    // Entered before mapping, so that accesses to an adapter whose mapping failed
    // say so ("bar maped failed") rather than that it does not exist.
    adapter_table[e.adapter_num] = &e;
    unsigned dom, bus, dev, fn;
    // Example: "0000:03:00.0" gives dom 0, bus 3, dev 0, fn 0. An empty or short busid fails here
    // with -1.
    if (std::sscanf(e.busid, "%x:%x:%x.%x", &dom, &bus, &dev, &fn) != 4) {
        LOG_ERROR_AS("PCIESmnInit", "inval slot: %s\n", e.busid);
        return -1;
    }
    e.pdev = plat::get().pci_find(dom, bus, dev, fn);
    if (!e.pdev) {
        LOG_ERROR_AS("PCIESmnInit", "can't get pdev, %s\n", e.busid);
        return ENODEV;
    }
    if (int err = plat::get().pci_probe(e.pdev)) {
        LOG_ERROR_AS("PCIESmnInit", "probe device fail, ret=%d\n", err);
        return err;
    }
    if (int err = action_pcidev_map(e, windows[i])) {
        LOG_ERROR_AS("PCIESmnInit", "adapter_%d map MMIO_BAR Failed \n\n", i);
        return err;
    }
    e.window = windows[i].get();
    if (enable_io_memory_space(e)) {
        LOG_ERROR_AS("PCIESmnInit", "adapter_%d enable io/memory space failed!\n\n", i);
        return -1;
    }
    // Per the header, lock_fd is -1 when the lock file could not be opened. log may be null, and
    // then no init line is written.
    e.lock_fd = smnbus_lock(e.adapter_num);
    e.log = smnbus_info(e.adapter_num);
    if (e.log) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "%d SMN bus init!", e.adapter_num);
        smn_write_sync_info(e.log, msg);
    }
    e.mapped = 1;
    return 0;
}

}  // namespace

// Fails only when the scan failed or found no function at all, so a host with switch functions but
// no compute adapters returns 0. ret keeps only the last compute adapter's result; an earlier
// adapter's failure shows only in its error lines and its unmapped state.
int PCIESmnInit()
{
    std::memset(&ainfo, 0, sizeof ainfo);
    std::memset(adapter_table, 0, sizeof adapter_table);
    if (search_adapters() != 0 || ainfo.zel_num + ainfo.qrb_num == 0) {
        LOG_ERROR("search device Failed\n");
        return -1;
    }
    // Both programs find the cards here, before anything else touches them: a card
    // whose last update was cut short is named first.
    for (int i = 0; i < ainfo.zel_num; ++i)
        journal_warn_if_interrupted(ainfo.zel_barg[i].adapter_num, ainfo.zel_barg[i].busid);
    int ret = 0;
    for (int i = 0; i < ainfo.zel_num; ++i)
        ret = map_adapter(i);
    return ret;
}

namespace {

// Every access holds the adapter's bus lock from the index write to its last
// data access, so a read-modify-write is one step for other processes.
int pcie_claim(int n)
{
    adapter_entry* e = n >= 0 && n < ADAPTER_TABLE_SIZE ? adapter_table[n] : nullptr;
    if (!e) {
        LOG_ERROR_AS("PCIESmnAccess", "Adapter_%d BAR init failed, smn access failed! \n\n", n);
        return -1;
    }
    if (!e->mapped) {
        LOG_ERROR_AS("PCIESmnAccess", "\tERROR: ZEL adapter_%d bar maped failed!\n", n);
        return -1;
    }
    smnbus_lock_take(e->lock_fd);
    return 0;
}

// Only called between a successful claim and its release.
void pcie_release(int n)
{
    smnbus_lock_release(adapter_table[n]->lock_fd);
}

// Two window accesses form one SMN read. If another writer changed the index register between
// them, the data would come from a different address. Always returns 0.
int pcie_read32(int n, uint32_t word_addr, uint32_t* value)
{
    plat::Window& w = *adapter_table[n]->window;
    w.write32(SMN_INDEX_REG, word_addr);
    *value = w.read32(SMN_DATA_REG);
    return 0;
}

int pcie_write32(int n, uint32_t word_addr, uint32_t value)
{
    plat::Window& w = *adapter_table[n]->window;
    w.write32(SMN_INDEX_REG, word_addr);
    w.write32(SMN_DATA_REG, value);
    return 0;
}

// Installs the back-end: adapter discovery, window mapping and, when that
// worked, the driver-node table.
int pcie_backend_init(const char*)
{
    LOG_DEBUG_AS("SmnInit", "PCIE SMN back-end installed\n");
    const int ret = PCIESmnInit();
    if (ret == 0)
        drv_build_node_table();
    return ret;
}

}  // namespace

// Width handling and the read/write choice belong to smn_backend_access. This back-end supplies
// only claim, release and 32-bit word access through pcie_backend_ops.
int PCIESmnAccess(int n, uint32_t addr, int width, uint32_t* value, int write)
{
    return smn_backend_access(pcie_backend_ops, n, addr, width, value, write);
}

// Visits all 64 slots and clears each, so a second call finds nothing to do. The lock is closed
// and the destroy line written and closed per adapter, and mapped is reset so later claims are
// refused.
void action_pcidev_unmap()
{
    for (auto*& e : adapter_table) {
        if (!e)
            continue;
        const int i = static_cast<int>(e - ainfo.zel_barg);
        if (windows[i] && plat::get().pci_unmap(e->pdev, windows[i]))
            LOG_ERROR("unmap device fail\n");
        e->window = nullptr;
        if (e->lock_fd >= 0) {
            smnbus_lock_close(e->lock_fd);
            e->lock_fd = -1;
        }
        if (e->log) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "%d SMN bus destory!", e->adapter_num);
            smn_write_sync_info(e->log, msg);
            std::fclose(e->log);
            e->log = nullptr;
        }
        e->mapped = 0;
        e = nullptr;
    }
}

// Copies the whole record, including window pointers and lock descriptors; the caller gets copies,
// not ownership. A null out gives -1.
int pcie_return_ainfo(adapter_info* out)
{
    if (!out) {
        LOG_ERROR("Invalid adapter info ptr! \n\n");
        return -1;
    }
    std::memcpy(out, &ainfo, sizeof ainfo);
    return 0;
}

// Compute entries print first, then switch entries. Numbers repeat across the two groups because
// each list counts from 0.
void pcie_show_adapter_info()
{
    std::printf("%s %30s\n", "Instance", "Description");
    std::printf("%s  \n", "--------");
    std::printf("%20s\n", "---------------------------------------------------------");
    auto show = [](const adapter_entry& e) {
        char text[100];
        std::snprintf(text, sizeof text, "VendorID: 0x%04x DeviceID: 0x%04x SSID: 0x%04x (%s)",
                      e.vendor_id, e.device_id, e.ssid, e.busid);
        std::printf("%8d  %s\n", e.adapter_num, text);
    };
    for (int i = 0; i < ainfo.zel_num; ++i)
        show(ainfo.zel_barg[i]);
    for (int i = 0; i < ainfo.qrb_num; ++i)
        show(ainfo.qrb_barg[i]);
}

// The query entries come from elsewhere in the library and read the same ainfo. exit undoes init,
// and claim/release bracket every read32/write32 pair.
const smn_backend_ops pcie_backend_ops = {
    .mode = SMN_MODE_PCIE,
    .banner = "**PCIE SMN access Mode**\n",
    .init = pcie_backend_init,
    .exit = action_pcidev_unmap,
    .claim = pcie_claim,
    .release = pcie_release,
    .read32 = pcie_read32,
    .write32 = pcie_write32,
    .full_write_reads_word = false,
    .narrow_debug_lines = true,
    .mem_read = nullptr,
    .mem_write = nullptr,
    .total_dev_num = pcie_total_dev_num,
    .dev_num = pcie_dev_num,
    .adpt_num = pcie_adpt_num,
    .current_device_id = pcie_current_device_id,
    .current_vendor_id = pcie_current_vendor_id,
    .dev_busid = pcie_dev_busid,
    .adptinfo = pcie_adptinfo,
    .show_info = pcie_show_adapter_info,
    .get_info = pcie_return_ainfo,
};
