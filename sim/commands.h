// zelsim sub-commands. Each lives in its own file and registers itself.
#pragma once

namespace sim {

struct ZelsimCommand {
    const char* name;    // "create", "peek", "jtag", ...
    const char* usage;   // one line for the usage text, after "zelsim "
    // argv[0] is the sub-command name; returns the exit status.
    int (*run)(int argc, char** argv);
};

struct ZelsimCommandRegistrar {
    explicit ZelsimCommandRegistrar(const ZelsimCommand& cmd);
};

}  // namespace sim
