// zelsim reboot DIR: what the virtual host's "reboot" stand-in runs. The request
// is recorded (a line in DIR/var/log/reboot_requests); nothing is rebooted.
#include <cstdio>
#include <fstream>

#include "host/host.h"
#include "zelsim/commands.h"

namespace sim {
namespace {

}  // namespace

int run_reboot(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelsim reboot DIR [ARGS...]\n");
        return 2;
    }
    Host host(argv[1]);
    const std::string log = host.dir() + "/var/log/reboot_requests";
    std::ofstream out(log, std::ios::app);
    out << "reboot";
    for (int i = 2; i < argc; ++i)
        out << ' ' << argv[i];
    out << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "zelsim reboot: cannot write %s\n", log.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sim
