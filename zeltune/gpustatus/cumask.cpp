// `cumask=$se,$mask`: write the CU mask of one shader engine.
#include <cstdio>
#include <cstring>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "zeltune/common/shader_engine.h"
#include "zeltune/gpustatus/gpustatus_commands.h"

namespace {

bool parse_hex(const char* text, int64_t max, uint32_t* value)
{
    int64_t v = 0;
    if (!parse_number_in(text, number_base::hex, 0, max, &v))
        return false;
    *value = uint32_t(v);
    return true;
}

}  // namespace

int cu_mask_handler(const char* arg)
{
    // "$se,$mask", both hexadecimal. The engine number and the mask each fill a
    // register field: wider values would spill into other fields, so they are
    // refused like a missing one.
    char se_text[32] = "", mask_text[32] = "";
    const char* comma = arg ? strchr(arg, ',') : nullptr;
    uint32_t se = 0, mask = 0;
    if (comma && size_t(comma - arg) < sizeof se_text && strlen(comma + 1) < sizeof mask_text) {
        memcpy(se_text, arg, size_t(comma - arg));
        strcpy(mask_text, comma + 1);
    }
    if (!comma || !parse_hex(se_text, int64_t(SE_INDEX_SE.max()), &se) ||
        !parse_hex(mask_text, int64_t(CU_USER_MASK_INACTIVE.max()), &mask)) {
        printf("[ERROR]: Parsing Command-Line Options!\n\n");
        json_record_note_error("Parsing Command-Line Options!");
        return -1;
    }
    smn_write32(A_SE_INDEX, se_select(se));
    smn_write32(A_CU_USER_MASK, CU_USER_MASK_INACTIVE.place(~mask));
    smn_write32(A_SE_INDEX, SE_BROADCAST);
    json_record().set("shader_engine", se);
    json_record().set("cu_mask", mask);
    return 0;
}
