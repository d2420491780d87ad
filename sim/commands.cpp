/*
 * Holds the sub-command list, filled by each file's static registrar before main runs.
 */
#include "commands.h"

#include <vector>

namespace sim {

std::vector<const ZelsimCommand*>& zelsim_commands()
{
    static std::vector<const ZelsimCommand*> v;
    return v;
}

ZelsimCommandRegistrar::ZelsimCommandRegistrar(const ZelsimCommand& cmd)
{
    zelsim_commands().push_back(&cmd);
}

}  // namespace sim
