// `zelstatus`: PCIe link summary and both post codes of the current adapter.
#include <cstdio>

#include "json_lines.h"
#include "libtune.h"
#include "postcode.h"
#include "zeltune/common/postcode_json.h"
#include "zeltune/common/postcode_regs.h"
#include "zeltune/gpustatus/gpustatus_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"

// Ignores its argument and always returns 0, so this command fails only when something it calls
// logs an error, which run_on_current detects by comparing error counts before and after.
int zel_status_handler(const char*)
{
    if (json_lines_enabled())
        pcie_link_json(json_record());
    pcie_link_summary();
    printf("-------------------------------------------------------------------\n\n");
    // Each post code is printed raw, then decoded by its analysis routine, then stored in the
    // record in its decoded JSON form.
    const uint32_t bootcode = smn_read32(BOOTCODE_POSTCODE_REG);
    printf("%20s 0x%x\n", "Bootcode postcode = ", bootcode);
    drv_bootcode_postcode_analysis(bootcode);
    json_record().set("bootcode_postcode", postcode_json(bootcode));
    const uint32_t vbios = smn_read32(VBIOS_POSTCODE_REG);
    printf("%20s 0x%x\n", "vbios postcode = ", vbios);
    vbios_postcode_analysis(vbios);
    json_record().set("vbios_postcode", postcode_json(vbios));
    printf("\n");
    return 0;
}
