// The common commands: available whatever module word is given, listed by the
// general help.
#include "zeltune/common/common_commands.h"

#include "zeltune/modules.h"

namespace {
// Lives in an unnamed namespace, so only this file's functions can touch it. It starts false, and
// none of them clears it, so once `a` sets it, it stays set for the rest of the run.
bool all_adapters = false;
}  // namespace

// Each record gives a command name, its help text, its argument kind and its handler, and the
// all-null record marks the end of the table. "i" and "i=<#>" share i_handler, which tells them
// apart by whether it receives a null argument.
const command_record common_commands[] = {
    {"i", "Displays a list of all present Orvane ZEL devices.", ARG_OPTIONAL, i_handler},
    {"i=<#>", "Select # target device to apply commands.", ARG_OPTIONAL, i_handler},
    {"a", "Select all target device to apply commands.", ARG_NONE, a_handler},
    {"security", "Read security state.", ARG_NONE, security_handler},
    {"postcode", "postcode: Read and analyze the PostCode; postcode=<#>: If there is an input value, parse the input value.", ARG_OPTIONAL, postcode_handler},
    {"bp", "bp: Read and analyze the bootcode PostCode; bp=<#>: If there is an input value, parse the input value.", ARG_OPTIONAL, bp_handler},
    {"cunum", "Read cu num.", ARG_NONE, cu_num_handler},
    {"substrate", "Read Current Substrate Type.", ARG_OPTIONAL, substrate_handler},
    {"ctf=<temp>", "Set degree Trigger CTF.", ARG_OPTIONAL, ctf_handler},
    {nullptr, nullptr, 0, nullptr},
};

bool zeltune_all_adapters() { return all_adapters; }

void zeltune_set_all_adapters() { all_adapters = true; }

// Ignores its argument. Setting the flag cannot fail, so the handler always returns 0.
int a_handler(const char*)
{
    zeltune_set_all_adapters();
    return 0;
}
