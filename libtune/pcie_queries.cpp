// Adapter queries of the PCIe back-end: each one copies the adapter record that
// discovery filled and answers from the copy.
#include <cstdio>
#include <cstring>

#include "log.h"
#include "smn_backend.h"

namespace {

// Scratch record shared by every query below. Each query overwrites it with a fresh copy, so a
// pointer into it, such as the one current_entry returns, holds only until the next query in this
// file.
adapter_info copy;

bool copy_record()
{
    // Success is a zero return from the back-end. On failure each query answers its neutral value:
    // 0 for counts and IDs, -1 for the others.
    return pcie_return_ainfo(&copy) == 0;
}

int count_of(const adapter_info& a, smn_list list)
{
    // Any list other than qrb is treated as the zel list.
    return list == smn_list::qrb ? a.qrb_num : a.zel_num;
}

const adapter_entry* entries_of(const adapter_info& a, smn_list list)
{
    return list == smn_list::qrb ? a.qrb_barg : a.zel_barg;
}

// The entry of the current adapter in the list, or null.
const adapter_entry* current_entry(smn_list list)
{
    // The index is read before the record is copied. With qrb_num 2, an index of 2 is out of range
    // and gives null, as does any negative index.
    const int i = drv_smn_get_current_adapter();
    if (!copy_record() || i < 0 || i >= count_of(copy, list))
        return nullptr;
    return &entries_of(copy, list)[i];
}

}  // namespace

int pcie_total_dev_num()
{
    // Both lists together: 3 zel plus 1 qrb adapters gives 4.
    return copy_record() ? copy.zel_num + copy.qrb_num : 0;
}

int pcie_dev_num(smn_list list)
{
    return copy_record() ? count_of(copy, list) : 0;
}

int pcie_adpt_num(smn_list list, int index)
{
    if (!copy_record() || index < 0 || index >= count_of(copy, list))
        return -1;
    return entries_of(copy, list)[index].adapter_num;
}

uint16_t pcie_current_device_id(smn_list list)
{
    const adapter_entry* e = current_entry(list);
    return e ? e->device_id : 0;
}

uint16_t pcie_current_vendor_id(smn_list list)
{
    const adapter_entry* e = current_entry(list);
    return e ? e->vendor_id : 0;
}

int pcie_dev_busid(smn_list list, int index, char out[64])
{
    if (!copy_record() || index < 0 || index >= count_of(copy, list))
        return -1;
    adapter_bus_names(entries_of(copy, list)[index], out);
    return 0;
}

// Fills the caller's record rather than the shared copy. *count is written before the range check,
// so the caller sees n even when -1 comes back for 0 adapters or more than MAX_QUERY_ADAPTERS.
int pcie_adptinfo(smn_list list, adapter_info* out, int* count)
{
    if (pcie_return_ainfo(out) != 0)
        return -1;
    const int n = count_of(*out, list);
    *count = n;
    if (n == 0 || n > MAX_QUERY_ADAPTERS) {
        if (list == smn_list::qrb)
            LOG_ERROR_AS("drv_smn_get_qrb_adptinfo", "Total %d QRB adapters present in system!\n", n);
        else
            LOG_ERROR_AS("drv_smn_get_zel_adptinfo", "Total %d compute adapters present in system!\n",
                         n);
        return -1;
    }
    return 0;
}
