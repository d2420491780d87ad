// `zelsim vbios FILE [--postcode CODE=NAME]...`: write a generated VBIOS image,
// to be named as a card's flash image in the configuration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "vbios_gen.h"

namespace sim {
namespace {

int run(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: zelsim vbios FILE [--postcode CODE=NAME]...\n");
        return 2;
    }
    VbiosImageSpec spec;
    bool own_table = false;
    for (int i = 2; i < argc; ++i) {
        // Every argument must be "--postcode" followed by a value containing '='; anything else,
        // including "--postcode" as the last argument, is refused with status 2.
        const char* eq = i + 1 < argc && strcmp(argv[i], "--postcode") == 0 ? strchr(argv[i + 1], '=') : nullptr;
        if (!eq) {
            fprintf(stderr, "zelsim vbios: bad argument '%s'\n", argv[i]);
            return 2;
        }
        char* end = nullptr;
        const unsigned long code = strtoul(argv[i + 1], &end, 0);
        // The number must end exactly at the '=', so "0x10=BOOT" passes while "0x10z=BOOT" is
        // refused, and the name after '=' must not be empty.
        if (end != eq || eq[1] == '\0') {
            fprintf(stderr, "zelsim vbios: bad post code '%s'\n", argv[i + 1]);
            return 2;
        }
        // The first --postcode clears the default table, so the given codes replace it; each later
        // one appends.
        if (!own_table)
            spec.postcodes.clear();
        own_table = true;
        spec.postcodes.push_back({uint32_t(code), 0, std::string(eq + 1)});
        ++i;
    }
    const std::vector<uint8_t> image = make_vbios_image(spec);
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}

// Registered under "vbios". The second string is the whole usage line, and the registrar adds the
// command when the program's static objects are constructed.
const ZelsimCommand command{"vbios", "vbios FILE [--postcode CODE=NAME]...   write a generated VBIOS image", run};
const ZelsimCommandRegistrar registrar(command);

}  // namespace
}  // namespace sim
