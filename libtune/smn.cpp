// SMN access front-end: chooses the back-end at start-up, forwards every access
// to it on the current adapter and answers the adapter queries.
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "smn_backend.h"

namespace {

// Process-wide front-end state.
struct smn_state {
    int mode = 0;
    int current = 0;
    bool initialised = false;
    const smn_backend_ops* ops = nullptr;
    char jtag_ip[129] = "";
};
smn_state smn;

bool unsupported_mode(const char* func)
{
    if (smn.mode == SMN_MODE_PCIE || smn.mode == SMN_MODE_JTAG)
        return false;
    log_error_at(func, __LINE__, "Not Support SMN Access Mode: %d\n", smn.mode);
    return true;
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

int SmnInit()
{
    LOG_DEBUG("PCIE SMN back-end installed\n");
    smn.initialised = true;
    smn.ops = &pcie_backend_ops;
    return 0;
}

int SmnRead(uint32_t addr, uint32_t* value)
{
    if (!smn.ops || smn.ops->access(smn.current, addr, 4, value, 0) != 0) {
        LOG_ERROR("SMN read register Failed\n");
        return -1;
    }
    return 0;
}

int pcie_access(uint32_t addr, int width, uint32_t* value, int write)
{
    return smn.ops ? smn.ops->access(smn.current, addr, width, value, write) : -1;
}

// In JTAG mode there is one adapter; its record is formed from the chip itself.
void jtag_adapter_record(adapter_info* out)
{
    std::memset(out, 0, sizeof *out);
    adapter_entry& e = out->zel_barg[0];
    e.adapter_num = 0;
    e.mapped = 1;
    e.lock_fd = -1;
    e.vendor_id = jtag_get_curent_vender_id();
    e.device_id = jtag_get_current_device_id();
    std::strcpy(e.busid, "00:00.0");
    std::strcpy(e.DS, "00:00.0");
    std::strcpy(e.US, "00:00.0");
    std::strcpy(e.RC, "00:00.0");
    out->zel_num = 1;
}

bool ainfo_copy(adapter_info* out)
{
    return smn.ops && smn.ops->get_info && smn.ops->get_info(out) == 0;
}

template <typename F>
auto with_ainfo(F f, decltype(f(std::declval<const adapter_info&>())) dflt)
{
    static adapter_info copy;
    if (!ainfo_copy(&copy))
        return dflt;
    return f(copy);
}

int adptinfo(adapter_info* out, int* count, bool qrb, const char* func)
{
    if (smn.mode == SMN_MODE_JTAG) {
        jtag_adapter_record(out);
        *count = 1;
        return 0;
    }
    if (!ainfo_copy(out))
        return -1;
    const int n = qrb ? out->qrb_num : out->zel_num;
    *count = n;
    if (n == 0 || n > MAX_QUERY_ADAPTERS) {
        log_error_at(func, __LINE__, qrb ? "Total %d QRB adapters present in system!\n"
                                         : "Total %d compute adapters present in system!\n",
                     n);
        return -1;
    }
    return 0;
}

int busid_of(int index, char out[64], bool qrb)
{
    if (smn.mode == SMN_MODE_JTAG) {
        std::snprintf(out, 64, "%s", "00:00.0");
        return 0;
    }
    static adapter_info copy;
    if (!ainfo_copy(&copy))
        return -1;
    const int n = qrb ? copy.qrb_num : copy.zel_num;
    if (index < 0 || index >= n)
        return -1;
    std::snprintf(out, 64, "%s", (qrb ? copy.qrb_barg : copy.zel_barg)[index].busid);
    return 0;
}

}  // namespace

const char* smn_jtag_address() { return smn.jtag_ip; }

int drv_smn_get_access_mode() { return smn.mode; }
void drv_smn_set_current_adapter(int index) { smn.current = index; }
int drv_smn_get_current_adapter() { return smn.current; }

int drv_smn_init()
{
    if (get_jtag_ip_env()) {
        smn.mode = SMN_MODE_JTAG;
        const char* ip = std::getenv("LIBTUNE_JTAG_IP");
        if (!ip) {
            LOG_ERROR("Get SMN access mode failed! \n");
            return -1;
        }
        LOG_DEBUG_AS("get_jtag_ip_env", "LIBTUNE_JTAG_IP: %s\n", ip);
        std::snprintf(smn.jtag_ip, sizeof smn.jtag_ip, "%s", ip);
        std::printf(CLR_GREEN);
        std::printf("**JTAG SMN access Mode**\n");
        std::printf(CLR_RESET);
        return jtag_smn_init(smn.jtag_ip);
    }
    smn.mode = SMN_MODE_PCIE;
    std::printf(CLR_GREEN);
    std::printf("**PCIE SMN access Mode**\n");
    std::printf(CLR_RESET);
    SmnInit();
    int ret = smn.ops->init();
    if (ret == 0)
        drv_build_node_table();
    return ret;
}

void drv_smn_reinit()
{
    if (smn.mode == SMN_MODE_PCIE && smn.ops)
        smn.ops->exit();
    else if (smn.mode == SMN_MODE_JTAG)
        jtag_smn_exit();
    smn.ops = nullptr;
    smn.initialised = false;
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

void SmnWrite32(uint32_t addr, uint32_t value) { pcie_access(addr, 4, &value, 1); }

uint32_t smn_read32(uint32_t addr)
{
    if (unsupported_mode(__func__))
        return 0;
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_smn_read(addr, 4);
    return SmnRead32(addr);
}

uint16_t smn_read16(uint32_t addr)
{
    if (unsupported_mode(__func__))
        return 0;
    if (smn.mode == SMN_MODE_JTAG)
        return static_cast<uint16_t>(jtag_smn_read(addr, 2));
    uint32_t v = 0;
    return pcie_access(addr, 2, &v, 0) == 0 ? static_cast<uint16_t>(v) : 0;
}

static uint8_t SmnRead8(uint32_t addr)
{
    uint32_t v = 0;
    if (pcie_access(addr, 1, &v, 0) != 0)
        return 0;
    LOG_DEBUG("SmnRead16 A[0x%08x]V[0x%08x]\n\n", addr, v);
    return static_cast<uint8_t>(v);
}

uint8_t smn_read8(uint32_t addr)
{
    if (unsupported_mode(__func__))
        return 0;
    if (smn.mode == SMN_MODE_JTAG)
        return static_cast<uint8_t>(jtag_smn_read(addr, 1));
    return SmnRead8(addr);
}

void smn_write32(uint32_t addr, uint32_t value)
{
    if (unsupported_mode(__func__))
        return;
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_smn_write(addr, 4, value);
    SmnWrite32(addr, value);
}

static void SmnWrite16(uint32_t addr, uint16_t value)
{
    LOG_DEBUG("SmnWrite16 A[0x%08x]V[0x%08x]\n", addr, value);
    uint32_t v = value;
    pcie_access(addr, 2, &v, 1);
}

void smn_write16(uint32_t addr, uint16_t value)
{
    if (unsupported_mode(__func__))
        return;
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_smn_write(addr, 2, value);
    SmnWrite16(addr, value);
}

static void SmnWrite8(uint32_t addr, uint8_t value)
{
    LOG_DEBUG("SmnWrite8 A[0x%08x]V[0x%08x]\n\n", addr, value);
    uint32_t v = value;
    pcie_access(addr, 1, &v, 1);
}

void smn_write8(uint32_t addr, uint8_t value)
{
    if (unsupported_mode(__func__))
        return;
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_smn_write(addr, 1, value);
    SmnWrite8(addr, value);
}

static uint32_t memRead(uint32_t)
{
    LOG_ERROR("[ERROR] memAccess not register!! \n");
    return 0;
}

uint32_t mem_read(uint32_t addr)
{
    if (unsupported_mode(__func__))
        return 0;
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_mem_read(addr);
    return memRead(addr);
}

static void memWrite(uint32_t, uint32_t) { LOG_ERROR("[ERROR] memAccess not register!! \n"); }

void mem_write(uint32_t addr, uint32_t value)
{
    if (unsupported_mode(__func__))
        return;
    // No JTAG memory write exists: the server only offers block writes, which no
    // program uses.
    memWrite(addr, value);
}

uint16_t SmnGetDeviceID() { return drv_smn_get_current_zel_device_id(); }

// ---- adapter queries ------------------------------------------------------

int drv_smn_get_total_dev_num()
{
    if (smn.mode == SMN_MODE_JTAG)
        return 1;
    return with_ainfo([](const adapter_info& a) { return a.zel_num + a.qrb_num; }, 0);
}

int drv_smn_get_zel_dev_num()
{
    if (smn.mode == SMN_MODE_JTAG)
        return 1;
    return with_ainfo([](const adapter_info& a) { return a.zel_num; }, 0);
}

int drv_smn_get_qrb_dev_num()
{
    if (smn.mode == SMN_MODE_JTAG)
        return 1;
    return with_ainfo([](const adapter_info& a) { return a.qrb_num; }, 0);
}

int drv_smn_get_zel_adpt_num(int i)
{
    if (smn.mode == SMN_MODE_JTAG)
        return 0;
    return with_ainfo([i](const adapter_info& a) {
        return i >= 0 && i < a.zel_num ? a.zel_barg[i].adapter_num : -1; }, -1);
}

int drv_smn_get_qrb_adpt_num(int i)
{
    if (smn.mode == SMN_MODE_JTAG)
        return 0;
    return with_ainfo([i](const adapter_info& a) {
        return i >= 0 && i < a.qrb_num ? a.qrb_barg[i].adapter_num : -1; }, -1);
}

namespace {
template <typename F>
uint16_t current_field(bool qrb, F field)
{
    const int i = smn.current;
    return with_ainfo([&](const adapter_info& a) -> uint16_t {
        const int n = qrb ? a.qrb_num : a.zel_num;
        return i >= 0 && i < n ? field((qrb ? a.qrb_barg : a.zel_barg)[i]) : 0;
    }, uint16_t{0});
}
}  // namespace

uint16_t drv_smn_get_current_zel_device_id()
{
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_get_current_device_id();
    return current_field(false, [](const adapter_entry& e) { return e.device_id; });
}

uint16_t drv_smn_get_current_qrb_device_id()
{
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_get_current_device_id();
    return current_field(true, [](const adapter_entry& e) { return e.device_id; });
}

uint16_t drv_smn_get_current_zel_vender_id()
{
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_get_curent_vender_id();
    return current_field(false, [](const adapter_entry& e) { return e.vendor_id; });
}

uint16_t drv_smn_get_current_qrb_vender_id()
{
    if (smn.mode == SMN_MODE_JTAG)
        return jtag_get_curent_vender_id();
    return current_field(true, [](const adapter_entry& e) { return e.vendor_id; });
}

int drv_smn_get_zel_dev_busid(int index, char out[64]) { return busid_of(index, out, false); }
int drv_smn_get_qrb_dev_busid(int index, char out[64]) { return busid_of(index, out, true); }

int drv_smn_get_zel_adptinfo(adapter_info* out, int* count)
{
    return adptinfo(out, count, false, __func__);
}

int drv_smn_get_qrb_adptinfo(adapter_info* out, int* count)
{
    return adptinfo(out, count, true, __func__);
}

void show_apter_info()
{
    if (smn.mode == SMN_MODE_PCIE && smn.ops && smn.ops->show_info)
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
