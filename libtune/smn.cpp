// SMN access front-end: picks the back-end's access table at start-up, does the
// width handling of every access over the back-end's aligned word reads and
// writes, and forwards the adapter queries.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "smn_backend.h"

namespace {

constexpr size_t JTAG_IP_MAX = 128;

// Process-wide front-end state.
struct smn_state {
    int mode = 0;
    int current = 0;
    const smn_backend_ops* ops = nullptr;
    char jtag_ip[JTAG_IP_MAX + 1] = "";
};
smn_state smn;

// The installed back-end, or null after the error line for an access made
// before start-up chose one.
const smn_backend_ops* backend(const char* func)
{
    if (!smn.ops)
        log_error_at(func, __LINE__, "Not Support SMN Access Mode: %d\n", smn.mode);
    return smn.ops;
}

// LIBTUNE_JTAG_ENABLE as a non-zero decimal number selects the JTAG server.
bool get_jtag_ip_env()
{
    const char* en = std::getenv("LIBTUNE_JTAG_ENABLE");
    if (!en)
        return false;
    // Any number but zero counts, however large: an out-of-range value is still
    // not zero.
    char* end = nullptr;
    const long v = std::strtol(en, &end, 10);
    if (end == en || v == 0)
        return false;
    LOG_DEBUG("LIBTUNE_JTAG_ENABLE: %s\n", en);
    return true;
}

// Keeps the server address; false (after an error line) when there is none or
// it does not fit: a cut address would reach another server.
bool keep_jtag_ip()
{
    const char* ip = std::getenv("LIBTUNE_JTAG_IP");
    if (!ip) {
        LOG_ERROR_AS("drv_smn_init", "Get SMN access mode failed! \n");
        return false;
    }
    LOG_DEBUG_AS("get_jtag_ip_env", "LIBTUNE_JTAG_IP: %s\n", ip);
    if (std::strlen(ip) > JTAG_IP_MAX) {
        LOG_ERROR_AS("drv_smn_init", "LIBTUNE_JTAG_IP is longer than %zu characters\n", JTAG_IP_MAX);
        return false;
    }
    std::snprintf(smn.jtag_ip, sizeof smn.jtag_ip, "%s", ip);
    return true;
}

// Width 1, 2 or 4 bytes.
uint32_t lane_mask(int width)
{
    return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1u;
}

int access(uint32_t addr, int width, uint32_t* value, int write)
{
    return smn_backend_access(*smn.ops, smn.current, addr, width, value, write);
}

int SmnRead(uint32_t addr, uint32_t* value)
{
    if (access(addr, 4, value, 0) != 0) {
        LOG_ERROR("SMN read register Failed\n");
        return -1;
    }
    return 0;
}

uint8_t SmnRead8(uint32_t addr)
{
    uint32_t v = 0;
    if (access(addr, 1, &v, 0) != 0)
        return 0;
    if (smn.ops->narrow_debug_lines)
        LOG_DEBUG("SmnRead16 A[0x%08x]V[0x%08x]\n\n", addr, v);
    return static_cast<uint8_t>(v);
}

void SmnWrite16(uint32_t addr, uint16_t value)
{
    if (smn.ops->narrow_debug_lines)
        LOG_DEBUG("SmnWrite16 A[0x%08x]V[0x%08x]\n", addr, value);
    uint32_t v = value;
    access(addr, 2, &v, 1);
}

void SmnWrite8(uint32_t addr, uint8_t value)
{
    if (smn.ops->narrow_debug_lines)
        LOG_DEBUG("SmnWrite8 A[0x%08x]V[0x%08x]\n\n", addr, value);
    uint32_t v = value;
    access(addr, 1, &v, 1);
}

uint32_t memRead(uint32_t)
{
    LOG_ERROR("[ERROR] memAccess not register!! \n");
    return 0;
}

void memWrite(uint32_t, uint32_t)
{
    LOG_ERROR("[ERROR] memAccess not register!! \n");
}

}  // namespace

void adapter_bus_names(const adapter_entry& e, char out[64])
{
    std::memset(out, 0, 64);
    std::snprintf(out, 16, "%s", e.busid);
    std::snprintf(out + 16, 16, "%s", e.DS);
    std::snprintf(out + 32, 16, "%s", e.US);
    std::snprintf(out + 48, 16, "%s", e.RC);
}

namespace {

// Dwords of the chip's own PCI functions (upstream port, downstream port, endpoint, as
// SMN shows their configuration spaces) whose other half holds write-1-to-clear error
// bits: a narrow write is a read-modify-write of the dword, and writing back a bit that
// reads 1 would clear an error nobody has read. Those bits go out as 0, which changes
// nothing.
struct W1cDword {
    uint32_t addr;
    uint32_t bits;
};
constexpr W1cDword w1c_dwords[] = {
    // Command / PCI Status (bits 15..11, 8)
    {0x11100004, 0xF9000000}, {0x10100004, 0xF9000000}, {0x10140004, 0xF9000000},
    // Device Control / Device Status (bits 3..0); PCI Express capability at 0x58, 0x58, 0x64
    {0x11100060, 0x000F0000}, {0x10100060, 0x000F0000}, {0x1014006C, 0x000F0000},
};

uint32_t w1c_bits(uint32_t word_addr)
{
    for (const W1cDword& d : w1c_dwords)
        if (d.addr == word_addr)
            return d.bits;
    return 0;
}

}  // namespace

int smn_backend_access(const smn_backend_ops& ops, int adapter, uint32_t addr, int width,
                       uint32_t* value, int write)
{
    if (ops.claim(adapter) != 0)
        return -1;
    if (width != 1 && width != 2 && width != 4) {
        // Nothing to do; the claim was still taken and is given back.
        ops.release(adapter);
        return 0;
    }
    const uint32_t word_addr = addr & ~3u;
    const uint32_t shift = (addr & 3u) * 8;
    const uint32_t mask = lane_mask(width);
    int rc = 0;
    if (!write) {
        uint32_t word = 0;
        rc = ops.read32(adapter, word_addr, &word);
        if (rc == 0)
            *value = (word >> shift) & mask;
    } else if (width == 4 && !ops.full_write_reads_word) {
        rc = ops.write32(adapter, word_addr, *value);
    } else {
        // A word that could not be read is never merged into and written back.
        uint32_t word = 0;
        rc = ops.read32(adapter, word_addr, &word);
        if (rc == 0) {
            word = (word & ~(mask << shift) & ~w1c_bits(word_addr)) | ((*value & mask) << shift);
            rc = ops.write32(adapter, word_addr, word);
        }
    }
    ops.release(adapter);
    return rc;
}

const char* smn_jtag_address() { return smn.jtag_ip; }

int drv_smn_get_access_mode() { return smn.mode; }
void drv_smn_set_current_adapter(int index) { smn.current = index; }
int drv_smn_get_current_adapter() { return smn.current; }

int drv_smn_init()
{
    const smn_backend_ops* ops = get_jtag_ip_env() ? &jtag_backend_ops : &pcie_backend_ops;
    smn.mode = ops->mode;
    smn.ops = ops;
    if (ops == &jtag_backend_ops && !keep_jtag_ip())
        return -1;
    std::printf(CLR_GREEN);
    std::printf("%s", ops->banner);
    std::printf(CLR_RESET);
    return ops->init(smn.jtag_ip);
}

void drv_smn_reinit()
{
    if (smn.ops)
        smn.ops->exit();
    smn.ops = nullptr;
    smn.mode = 0;
    smn.current = 0;
}

// ---- register access ------------------------------------------------------

uint32_t SmnRead32(uint32_t addr)
{
    uint32_t v = 0;
    if (SmnRead(addr, &v) != 0) {
        LOG_ERROR("SMN read register Failed\n");
        return 0xFFFFFFFF;
    }
    return v;
}

void SmnWrite32(uint32_t addr, uint32_t value)
{
    if (smn.ops)
        access(addr, 4, &value, 1);
}

uint32_t smn_read32(uint32_t addr)
{
    return backend(__func__) ? SmnRead32(addr) : 0;
}

uint16_t smn_read16(uint32_t addr)
{
    if (!backend(__func__))
        return 0;
    uint32_t v = 0;
    return access(addr, 2, &v, 0) == 0 ? static_cast<uint16_t>(v) : 0;
}

uint8_t smn_read8(uint32_t addr)
{
    return backend(__func__) ? SmnRead8(addr) : 0;
}

void smn_write32(uint32_t addr, uint32_t value)
{
    if (backend(__func__))
        access(addr, 4, &value, 1);
}

void smn_write16(uint32_t addr, uint16_t value)
{
    if (backend(__func__))
        SmnWrite16(addr, value);
}

void smn_write8(uint32_t addr, uint8_t value)
{
    if (backend(__func__))
        SmnWrite8(addr, value);
}

uint32_t mem_read(uint32_t addr)
{
    const smn_backend_ops* ops = backend(__func__);
    if (!ops)
        return 0;
    return ops->mem_read ? ops->mem_read(addr) : memRead(addr);
}

void mem_write(uint32_t addr, uint32_t value)
{
    const smn_backend_ops* ops = backend(__func__);
    if (!ops)
        return;
    ops->mem_write ? ops->mem_write(addr, value) : memWrite(addr, value);
}

// ---- adapter queries ------------------------------------------------------

int drv_smn_get_total_dev_num() { return smn.ops ? smn.ops->total_dev_num() : 0; }
int drv_smn_get_zel_dev_num() { return smn.ops ? smn.ops->dev_num(smn_list::zel) : 0; }
int drv_smn_get_qrb_dev_num() { return smn.ops ? smn.ops->dev_num(smn_list::qrb) : 0; }

int drv_smn_get_zel_adpt_num(int i) { return smn.ops ? smn.ops->adpt_num(smn_list::zel, i) : -1; }
int drv_smn_get_qrb_adpt_num(int i) { return smn.ops ? smn.ops->adpt_num(smn_list::qrb, i) : -1; }

uint16_t drv_smn_get_current_zel_device_id()
{
    return smn.ops ? smn.ops->current_device_id(smn_list::zel) : 0;
}

uint16_t drv_smn_get_current_qrb_device_id()
{
    return smn.ops ? smn.ops->current_device_id(smn_list::qrb) : 0;
}

uint16_t drv_smn_get_current_zel_vender_id()
{
    return smn.ops ? smn.ops->current_vendor_id(smn_list::zel) : 0;
}

uint16_t drv_smn_get_current_qrb_vender_id()
{
    return smn.ops ? smn.ops->current_vendor_id(smn_list::qrb) : 0;
}

int drv_smn_get_zel_dev_busid(int index, char out[64])
{
    return smn.ops ? smn.ops->dev_busid(smn_list::zel, index, out) : -1;
}

int drv_smn_get_qrb_dev_busid(int index, char out[64])
{
    return smn.ops ? smn.ops->dev_busid(smn_list::qrb, index, out) : -1;
}

int drv_smn_get_zel_adptinfo(adapter_info* out, int* count)
{
    return smn.ops ? smn.ops->adptinfo(smn_list::zel, out, count) : -1;
}

int drv_smn_get_qrb_adptinfo(adapter_info* out, int* count)
{
    return smn.ops ? smn.ops->adptinfo(smn_list::qrb, out, count) : -1;
}

void show_apter_info()
{
    if (smn.ops && smn.ops->show_info)
        smn.ops->show_info();
}

int return_ainfo(adapter_info* out)
{
    if (!smn.ops || !smn.ops->get_info) {
        LOG_ERROR("PCIE SMN has not been initialized!\n");
        return -1;
    }
    return smn.ops->get_info(out);
}
