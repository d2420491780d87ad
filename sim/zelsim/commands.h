// zelsim sub-commands: one table (commands.cpp) of name, arguments and what the
// command does, each with its handler run_<name> in the command's own file,
// cmd_<name>.cpp.
#pragma once

#include <cstdio>
#include <span>

namespace sim {

struct ZelsimCommand {
    const char* name;   // "create", "peek", "jtag", ...
    const char* args;   // its arguments, for the usage text
    const char* what;   // one line on what it does
    // argv[0] is the sub-command name; returns the exit status.
    int (*run)(int argc, char** argv);
};

std::span<const ZelsimCommand> zelsim_commands();
// The command named `name`, or null.
const ZelsimCommand* find_zelsim_command(const char* name);
// "usage:" and a line per command, the descriptions in one column.
void print_zelsim_usage(FILE* out);

// Each in cmd_<name>.cpp beside this file.
int run_create(int argc, char** argv);
int run_peek(int argc, char** argv);
int run_poke(int argc, char** argv);
int run_log(int argc, char** argv);
int run_flash(int argc, char** argv);
int run_setpci(int argc, char** argv);
// The JTAG probe server; a benchmark runs it in a child process of its own.
int run_jtag(int argc, char** argv);
int run_reboot(int argc, char** argv);
int run_vbios(int argc, char** argv);
int run_package(int argc, char** argv);

}  // namespace sim
