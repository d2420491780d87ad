// `zelsim vbios FILE [options]`: write a generated VBIOS image, to be named as a
// card's flash image in the configuration or handed to the flash program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/vbios_gen.h"
#include "zelsim/commands.h"

namespace sim {
namespace {

// Printed alone when FILE is missing and after every message from bad; it lists the options
// run_vbios accepts.
constexpr const char* USAGE =
    "usage: zelsim vbios FILE [--postcode CODE=NAME]... [--family palen|rt|grv] [--opn N]\n"
    "                    [--vtlb-offset N] [--no-umc] [--no-info] [--version TEXT]\n"
    "                    [--combined [--rear-opn N]]\n";

// Maps the word given after --family to its VbiosFamily; the words are compared exactly and
// case-sensitively.
struct family_word {
    const char* word;
    VbiosFamily family;
};
constexpr family_word family_words[] = {
    {"palen", VbiosFamily::palen}, {"rt", VbiosFamily::rt}, {"grv", VbiosFamily::grv}};

// A 32-bit number in decimal or "0x..." form, nothing else (no sign, no spaces:
// strtoul would take "-1" as all ones).
bool number(const std::string& text, uint32_t* out)
{
    // A leading digit is required, so "-1", " 3", "+5" and empty text are refused before strtoull
    // sees them.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes "0x10" as 16 and, with a leading 0, octal: "010" reads as 8.
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Trailing text such as "12z" leaves *end non-zero, and anything over 32 bits, such as
    // "0x100000000", is refused.
    if (*end || errno != 0 || v > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(v);
    return true;
}

// Usage errors return 2, like a missing FILE; only a failed write of the image returns 1.
int bad(const char* what, const char* arg)
{
    fprintf(stderr, "zelsim vbios: bad %s '%s'\n%s", what, arg, USAGE);
    return 2;
}

}  // namespace

int run_vbios(int argc, char** argv)
{
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    VbiosImageSpec spec;
    bool own_table = false, combined = false, family_set = false;
    uint32_t rear_opn = 0;
    // Options are read in order, and one that takes a value consumes argv[i + 1]; a repeated
    // option overrides the earlier one, except --postcode, which appends.
    for (int i = 2; i < argc; ++i) {
        const char* opt = argv[i];
        const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(opt, "--no-umc")) {
            spec.vtlb_umc = false;
        } else if (!strcmp(opt, "--no-info")) {
            spec.vtlb_info = false;
        } else if (!strcmp(opt, "--combined")) {
            combined = true;
        } else if (!val) {
            return bad("argument", opt);
        } else if (!strcmp(opt, "--postcode")) {
            const char* eq = strchr(val, '=');
            uint32_t code = 0;
            // The text is split at its first '=', so "0x10=BOOT" gives code 16 and name "BOOT",
            // while "0x10=" is refused for its empty name.
            if (!eq || !number(std::string(val, eq), &code) || eq[1] == '\0')
                return bad("post code", val);
            // The first --postcode drops the spec's default table, so the given codes replace it;
            // later ones add to it.
            if (!own_table)
                spec.postcodes.clear();
            own_table = true;
            spec.postcodes.push_back({uint32_t(code), 0, std::string(eq + 1)});
            ++i;
        } else if (!strcmp(opt, "--family")) {
            family_set = false;
            for (const family_word& f : family_words)
                if (!strcmp(val, f.word)) {
                    spec.family = f.family;
                    family_set = true;
                }
            if (!family_set)
                return bad("family", val);
            ++i;
        } else if (!strcmp(opt, "--opn")) {
            // number already limits the value to 32 bits; the OPN must also fit in 16, so
            // "0x10000" is refused.
            if (!number(val, &spec.opn) || spec.opn > 0xFFFF)
                return bad("OPN", val);
            ++i;
        } else if (!strcmp(opt, "--rear-opn")) {
            if (!number(val, &rear_opn) || rear_opn > 0xFFFF)
                return bad("OPN", val);
            ++i;
        } else if (!strcmp(opt, "--version")) {
            spec.version = val;
            ++i;
        } else if (!strcmp(opt, "--vtlb-offset")) {
            if (!number(val, &spec.vtlb_offset))
                return bad("VTLB offset", val);
            ++i;
        } else {
            return bad("argument", opt);
        }
    }
    // The size is set after all options are read, so it follows the final --family wherever that
    // option appears.
    spec.size = vbios_family_size(spec.family);
    std::vector<uint8_t> image = make_vbios_image(spec);
    // The rear image comes from a copy of spec and differs only in its OPN, and only when
    // --rear-opn is non-zero; --rear-opn without --combined is accepted and has no effect.
    if (combined) {
        // Two images, one per half: the second one is the SIGN image (its own
        // OPN with --rear-opn, so a reader can tell the halves apart).
        const size_t half = spec.family == VbiosFamily::grv ? 0x200000 : 0x100000;
        VbiosImageSpec rear_spec = spec;
        if (rear_opn)
            rear_spec.opn = rear_opn;
        const std::vector<uint8_t> rear = make_vbios_image(rear_spec);
        // Each half starts with its image, and the bytes left over in each half stay 0xFF; the
        // file is 0x400000 bytes for grv and 0x200000 for the other families.
        std::vector<uint8_t> both(2 * half, 0xFF);
        std::copy(image.begin(), image.end(), both.begin());
        std::copy(rear.begin(), rear.end(), both.begin() + long(half));
        image.swap(both);
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        // perror prints FILE with the text of errno's current value.
        perror(argv[1]);
        return 1;
    }
    return 0;
}

}  // namespace sim
