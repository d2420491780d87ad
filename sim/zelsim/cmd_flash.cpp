// zelsim flash DIR CARD --dump FILE | --load FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/host.h"
#include "models/spi_controller.h"
#include "zelsim/commands.h"

namespace sim {
namespace {

}  // namespace

int run_flash(int argc, char** argv)
{
    // Exactly one of --dump or --load must be given, with its file; anything else exits 2.
    if (argc != 5 || (std::strcmp(argv[3], "--dump") != 0 && std::strcmp(argv[3], "--load") != 0)) {
        std::fprintf(stderr, "usage: zelsim flash DIR CARD --dump FILE | --load FILE\n");
        return 2;
    }
    Host host(argv[1]);
    Card* card = host.card(argv[2]);
    if (!card) {
        std::fprintf(stderr, "zelsim: no card %s in %s\n", argv[2], host.dir().c_str());
        return 1;
    }
    const char* file = argv[4];
    if (std::strcmp(argv[3], "--dump") == 0) {
        // Dump writes the card's flash bytes as they are and truncates any older file.
        const std::vector<uint8_t> data = flash_contents(*card);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        out.close();
        // Checked after close, so a failed open, write or final flush all report the same error.
        if (!out) {
            std::fprintf(stderr, "zelsim flash: cannot write %s\n", file);
            return 1;
        }
        return 0;
    }
    try {
        // Load reads the file against the card's flash size; a ConfigError from reading or
        // replacing exits 1 with its message.
        flash_replace(*card, read_flash_file(file, "--load", flash_size(*card)));
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "zelsim flash: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace sim
