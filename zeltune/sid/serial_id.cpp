// Serial ID decoding and the `sid` / `sidslt` commands.
#include "zeltune/sid/serial_id.h"

#include <cstdio>
#include <string>

#include "device_traits.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/sid/hbm_device_id.h"
#include "zeltune/sid/sid_commands.h"

namespace {

// The serial ID text of the last decode; process-wide, as both commands share it.
char g_serial_id_text[65];

// Lot digits are base 37 and eight of them are formed, most significant first.
constexpr uint64_t LOT_DIGIT_BASE = 37;
constexpr int LOT_DIGITS = 8;

}  // namespace

serial_id serial_id_decode(uint64_t raw)
{
    serial_id id;
    id.raw = raw;
    id.lot = SERIAL_LOT.get(raw);
    id.wafer = uint32_t(SERIAL_WAFER.get(raw));
    id.x = uint32_t(SERIAL_WAFER_X.get(raw));
    id.y = uint32_t(SERIAL_WAFER_Y.get(raw));
    id.fab = uint32_t(SERIAL_FAB.get(raw));
    return id;
}

char serial_lot_char(uint32_t digit)
{
    if (digit == 0)
        return ' ';
    if (digit <= 26)
        return char('A' + digit - 1);
    // Digits 27..36 map to '0'..'9' (27 + 21 = 48, which is '0'). The leading lot digit can reach
    // 46 (2^42 - 1 divided by 37^7), which gives characters past '9'.
    return char(digit + 21);
}

char* serial_id_format(const serial_id& id, char out[65])
{
    char lot[LOT_DIGITS + 1];
    uint64_t power = 1;
    for (int k = 1; k < LOT_DIGITS; ++k)
        power *= LOT_DIGIT_BASE;  // 37^7 = 94931877133
    // The leading digit is not reduced: a 42-bit lot can exceed 37^8 - 1.
    uint64_t rest = id.lot;
    // Divides by 37^7 down to 37^0. For example, lot 38 (1*37 + 1) gives six blanks followed by
    // "AA".
    for (int k = 0; k < LOT_DIGITS; ++k) {
        const uint64_t digit = rest / power;
        lot[k] = serial_lot_char(uint32_t(digit));
        rest %= power;
        power /= LOT_DIGIT_BASE;
    }
    lot[LOT_DIGITS] = '\0';
    // Wafer, X, Y and fab each print as two decimal digits, since their fields are at most 5 or 6
    // bits (31 or 63). This makes the text 16 characters.
    snprintf(out, 65, "%s%02d%02d%02d%02d", lot, int(id.wafer), int(id.x), int(id.y),
             int(id.fab));
    return out;
}

const char* get_serial_id_text(uint64_t* raw)
{
    const uint64_t v = uint64_t(smn_read32(SERIAL_FUSE_HI)) << 32 | smn_read32(SERIAL_FUSE_LO);
    if (raw)
        *raw = v;
    // The text lands in the shared buffer, so each call overwrites what an earlier caller's
    // pointer shows.
    return serial_id_format(serial_id_decode(v), g_serial_id_text);
}

namespace {

// The decoded fields of the serial ID text and the raw fuse value (as text: the
// 64-bit value does not fit a JSON reader's doubles).
void serial_json(const char* text, uint64_t raw)
{
    json::value& r = json_record();
    char hex[24];
    // %lx prints without leading zeros.
    snprintf(hex, sizeof hex, "0x%lx", (unsigned long)raw);
    const serial_id id = serial_id_decode(raw);
    r.set("serial_id", text);
    // The lot comes from the first eight characters of the text, blanks included, not from the
    // numeric lot field.
    r.set("lot", std::string(text, 8));
    r.set("wafer", id.wafer);
    r.set("wafer_x", id.x);
    r.set("wafer_y", id.y);
    r.set("fab", id.fab);
    r.set("serial_raw_hex", hex);
}

}  // namespace

int sid_handler(const char*)
{
    uint64_t raw = 0;
    const char* text = get_serial_id_text(&raw);
    // The offsets follow the 16-character layout: wafer at 8, X at 10, Y at 12 (not printed here)
    // and fab at 14.
    printf("LOT=%.8s,WFR=%.2s,WFRX=%.2s,FAB=%.2s,SerialID Data = %lx\n\n", text, text + 8,
           text + 10, text + 14, (unsigned long)raw);
    serial_json(text, raw);
    printf("LeakageValue = 00 A,LeakageID = 00\n\n");
    printf("SOC LeakageValue = 000.0 A,SOC LeakageID = 0xdead\n\n\n");

    // Boards without HBM stop after the serial part and still succeed.
    if (!current_device_traits().hbm)
        return 0;
    uint64_t ids[HBM_STACKS];
    for (int s = 0; s < HBM_STACKS; ++s) {
        // All four stacks are read before anything about HBM is printed or recorded, so one
        // failing stack leaves no partial list. The serial fields above are already printed and
        // recorded by then.
        if (hbm_read_device_id(s, &ids[s]) < 0) {
            LOG_ERROR("Read HBM%d DeviceID failed!\n", s);
            return -1;
        }
    }
    json::value& hbm = json_record().set("hbm_device_ids", json::value::array());
    for (int s = 0; s < HBM_STACKS; ++s)
        hbm.push(ids[s]);
    printf("HBM_DeviceID  \n\n");
    for (int s = 0; s < HBM_STACKS; ++s)
        printf("\tHBM%d = 0x%lx\n\n", s, (unsigned long)ids[s]);
    return 0;
}

int sid_slt_handler(const char*)
{
    uint64_t raw = 0;
    const char* text = get_serial_id_text(&raw);
    // Only the 16-character text is printed, but the JSON record gets the same fields as sid.
    printf("%s\n\n", text);
    serial_json(text, raw);
    return 0;
}
