/*
 * Maps a card to its module family through the board OPN, turns info-row labels into JSON field
 * names and numbers into hex text, and reads the image version from a card's flash for a JSON
 * record. flash_vbios_version builds its own job limited to the image area. It points the driver's
 * current adapter at the card while get_flash_vbios_info fills rom_info_of(adapter), then puts the
 * earlier adapter back. Both card lookups run inside a json_quiet_scope.
 */
#include "kaflash/commands/json_fields.h"

#include <cctype>
#include <cstdio>

#include "json_lines.h"
#include "kaflash/commands/info.h"
#include "kaflash/flash/job.h"
#include "libtune.h"

namespace {

struct family_word_row {
    family_id id;
    const char* word;
};
constexpr family_word_row family_words[] = {
    {FAMILY_PALEN, "palen"},
    {FAMILY_RT, "rt"},
    {FAMILY_GRV, "grv"},
};

constexpr const char* VERSION_LABEL = "VBios Version";

}  // namespace

const family_desc* family_of_adapter(int adapter)
{
    const uint32_t opn = drv_get_raw_board_opn(adapter);
    // A raw OPN of 0 gives null before any board type is asked for.
    if (opn == 0)
        return nullptr;
    return family_of_board_type(drv_get_devtype_via_opn(opn));
}

const char* board_family_word(int adapter)
{
    json_quiet_scope quiet;
    // The family id is matched against the three-row table, and any family without a row falls
    // through to "unknown".
    if (const family_desc* f = family_of_adapter(adapter))
        for (const family_word_row& row : family_words)
            if (row.id == f->id)
                return row.word;
    return "unknown";
}

std::string json_key(std::string_view label)
{
    std::string key;
    bool gap = false;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            // Separators only set a flag, and "_" is added only when a letter or digit follows and
            // the key already has text. A run of separators therefore gives one "_", and leading
            // or trailing ones give none. Other signs such as "/" set no flag, so "P/N" joins into
            // "pn".
            if (gap && !key.empty())
                key += '_';
            gap = false;
            key += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == ' ' || c == '-' || c == '_' || c == '.') {
            gap = true;
        }
    }
    return key;
}

void put_rows(json::value& object, const std::vector<info_row>& rows)
{
    for (const info_row& r : rows)
        object.set(json_key(r.label), r.value);
}

std::string hex_text(uint64_t value, int digits)
{
    char text[32];
    // The "*" takes `digits` as the minimum width with zero padding, and longer values are not
    // cut. For example, 0x1A with 4 digits gives "0x001a".
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

json::value flash_vbios_version(const family_desc& family, int adapter, bool force)
{
    json_quiet_scope quiet;
    kaflash_job job(family);
    job.settings.force = force;
    job.settings.area = AREA_IMAGE;
    // The caller's selected adapter is saved and restored so the lookup leaves it unchanged.
    const int saved = drv_smn_get_current_adapter();
    drv_smn_set_current_adapter(adapter);
    json::value version;
    // version stays null when the read fails or no row has the label. If several rows match, the
    // last one wins.
    if (get_flash_vbios_info(job, adapter) == 0)
        for (const info_row& r : rom_info_of(adapter).rows)
            if (r.label == VERSION_LABEL)
                version = r.value;
    drv_smn_set_current_adapter(saved);
    return version;
}
