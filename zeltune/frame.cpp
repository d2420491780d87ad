// zeltune's frame: banner, privilege check, register access, command registry,
// and the command loop over the current adapter or every adapter.
#include "zeltune/frame.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "zel_version.h"
#include "zeltune/common/common_commands.h"
#include "zeltune/metrics/metrics.h"
#include "zeltune/modules.h"
#include "zeltune/output_options.h"

namespace {

constexpr int VERSION_MAJOR = ZELTUNE_VERSION_MAJOR, VERSION_MINOR = ZELTUNE_VERSION_MINOR,
              VERSION_PATCH = ZELTUNE_VERSION_PATCH;
constexpr const char* BANNER_NOTICE = "  Orvane ZEL service tool, for authorised service use only.\n";
constexpr int NO_LONG_INDEX = 300;

// Bus ID of the current adapter, the "bus" of a JSON record.
std::string current_bus()
{
    char busid[64] = "";
    drv_smn_get_zel_dev_busid(drv_smn_get_current_adapter(), busid);
    return busid;
}

int lowleve_interface_init()
{
    if (drv_smn_init() < 0) {
        LOG_ERROR("SMN Init failed !\n");
        return -1;
    }
    drv_smn_set_current_adapter(0);
    drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
    registry_init();
    for (const module_record* m = zeltune_modules; m->name; ++m)
        if (m->registration)
            m->registration();
    ip_addoptions(command_count(common_commands), common_commands);
    return 0;
}

void teardown()
{
    registry_free();
    drv_smn_reinit();
}

// False when the command failed: its handler said so, or it reported an error.
bool run_on_current(const char* name, const char* arg)
{
    // `a` only says where the following commands run: no record of its own. Text
    // mode asks nothing of the card for a record.
    const bool recorded = json_lines_enabled() && std::strcmp(name, "a") != 0;
    if (recorded)
        json_record_begin(name, current_bus());
    registry_node* node = registry_find(name);
    if (!node) {
        std::printf("./zeltune unrecognized options '%s'\n", name);
        if (recorded) {
            json_record_note_error(std::string("unrecognized option '") + name + "'");
            json_record_end(false);
        }
        return false;
    }
    const unsigned errors_before = log_error_count();
    const int result = node->handler(arg);
    const bool ok = result == 0 && log_error_count() == errors_before;
    if (recorded)
        json_record_end(ok);
    return ok;
}

// Words that are neither a command nor a command's argument (the module word aside)
// would otherwise be dropped without a word: "-i 1" lists instead of selecting, and
// a lone "-" does nothing at all.
bool report_stray_words(int argc, char** argv, const char* module_word)
{
    bool stray = false;
    for (int i = optind; i < argc; ++i) {
        if (argv[i] == module_word)
            continue;
        LOG_ERROR("Unexpected argument '%s': commands are written -<command>[=<value>]!\n", argv[i]);
        stray = true;
    }
    return stray;
}

// The command last run, so that one written twice in a row runs once. Only an exact
// repeat is dropped: "-i=0 -i=1" selects card 1, and "-ctf=100 -ctf=120" sets both.
struct last_command {
    int index = -1;
    const char* arg = nullptr;
    bool repeated_by(int next_index, const char* next_arg) const
    {
        if (next_index != index)
            return false;
        if (!arg || !next_arg)
            return arg == next_arg;
        return std::strcmp(arg, next_arg) == 0;
    }
};

// The loop's result is -1 when any command on the line failed or the line held
// something that is not a command; every command still runs.
int cmd_action_handler(int argc, char** argv, const module_record* module, std::vector<option>& opts)
{
    const char* module_word = argv[1][0] != '-' ? argv[1] : nullptr;
    bool failed = false;
    last_command last_run;
    int long_index = NO_LONG_INDEX;
    optind = 0;
    for (;;) {
        int c = getopt_long_only(argc, argv, "h", opts.data(), &long_index);
        if (c == -1)
            break;
        // The parser has said what was wrong; its index is still the last command's.
        if (c == '?') {
            failed = true;
            continue;
        }
        if (c == 'h') {
            zeltune_print_general_help();
            continue;
        }
        if (long_index == NO_LONG_INDEX || last_run.repeated_by(long_index, optarg))
            continue;
        char name[31];
        std::snprintf(name, sizeof name, "%s", opts[long_index].name);
        LOG_DEBUG("\e[33mhandler action cmd: %s\e[0m\n", name);
        if (!zeltune_all_adapters()) {
            failed |= !run_on_current(name, optarg);
        } else {
            static adapter_info info;
            int count = 0;
            if (drv_smn_get_zel_adptinfo(&info, &count) != 0)
                return -1;
            for (int i = 0; i < count; ++i) {
                if (!info.zel_barg[i].mapped) {
                    std::printf("\tERROR: ZEL adapter_%d bar maped failed!", i);
                    if (json_lines_enabled()) {
                        json_record_begin(name, info.zel_barg[i].busid);
                        json_record_note_error("ZEL adapter_" + std::to_string(i) + " bar maped failed!");
                        json_record_end(false);
                    }
                    failed = true;
                    continue;
                }
                std::printf("---- ZEL %d ----\n", i);
                drv_smn_set_current_adapter(i);
                failed |= !run_on_current(name, optarg);
            }
        }
        last_run = {long_index, optarg};
    }
    // A first word that names no module is a word that is no command.
    failed |= module_word && !module->name;
    failed |= report_stray_words(argc, argv, module_word);
    return failed ? -1 : 0;
}

int init_options(int argc, char** argv, const module_record* module)
{
    if (module_parses_own_args(module->id))
        return module->run(argc, argv);
    std::vector<option> opts;
    try {
        opts.reserve(registry_size() + 1);
    } catch (...) {
        LOG_ERROR("malloc fail!\n\n");
        return -1;
    }
    int pos = 0;
    registry_node* head = registry_head();
    for (registry_node* n = head->next; n != head; n = n->next, ++pos)
        opts.push_back(option{n->name, n->arg_kind, nullptr, pos});
    opts.push_back(option{nullptr, 0, nullptr, 0});
    return cmd_action_handler(argc, argv, module, opts);
}

}  // namespace

void zeltune_print_general_help()
{
    std::printf(CLR_MAGENTA "Orvane ZEL KaTune tool, Build Date: %s %s." CLR_RESET "\n", __DATE__,
                __TIME__);
    std::printf("HELP:\n");
    for (const module_record* m = zeltune_modules; m->name; ++m)
        std::printf("\tZelTune " CLR_YELLOW "%-18s" CLR_RESET "%s\n", m->name, m->description);
    std::printf("\nCOMMAND:\n");
    for (const command_record* c = common_commands; c->name; ++c)
        std::printf("\t-%-25s%s\n", c->name, c->description);
    std::printf("\n");
}

int zeltune_main(int argc_given, char** argv_given)
{
    output_options outputs = take_output_options(argc_given, argv_given);
    if (outputs.json && json_lines_start() != 0) {
        log_syserr("Cannot set up JSON output");
        return -1;
    }
    int argc = int(outputs.argv.size()) - 1;
    char** argv = outputs.argv.data();
    std::printf("KaZelTune version" CLR_MAGENTA0 " %d.%d.%d" CLR_RESET_SHORT "%s", VERSION_MAJOR,
                VERSION_MINOR, VERSION_PATCH, BANNER_NOTICE);
    // zeltune_main is the program's main; its messages carry that name.
    if (!plat::get().privileged()) {
        LOG_ERROR_AS("main", "Application requires administrative privileges.\n");
        return -1;
    }
    for (const std::string& e : outputs.errors)
        LOG_ERROR_AS("main", "%s!\n", e.c_str());
    if (!outputs.errors.empty())
        return -1;
    // -metrics=FILE alone is a complete command line: a scrape.
    if (argc < 2 && outputs.metrics) {
        if (lowleve_interface_init() != 0) {
            drv_smn_reinit();
            return -1;
        }
        const int scraped = metrics_write_file(outputs.metrics_file, zeltune_all_adapters());
        teardown();
        return scraped;
    }
    if (argc < 2) {
        zeltune_print_general_help();
        return -1;
    }
    module_table_install(zeltune_modules);
    const bool module_word = argv[1][0] != '-';
    const module_record* module = module_find(module_word ? argv[1] : nullptr);
    // A lone word is a request for a module's help; one that names no module is
    // a mistake to point out, not a reason to open the cards.
    if (argc == 2 && module_word && !module->name) {
        LOG_ERROR_AS("main", "Unknown module '%s'; run zeltune without arguments for the modules!\n",
                     argv[1]);
        return -1;
    }

    if (lowleve_interface_init() != 0) {
        drv_smn_reinit();
        return -1;
    }
    if (argc == 2 && module_word) {
        if (module->help)
            module->help(argv[1]);
        teardown();
        return 0;
    }
    int result;
    if (argc >= 3 && module_word && argv[2][0] != '-') {
        std::printf("[Error] ./zeltune invalid action/cmd!\n");
        result = -1;
    } else {
        result = init_options(argc, argv, module);
    }
    if (outputs.metrics && metrics_write_file(outputs.metrics_file, zeltune_all_adapters()) != 0)
        result = -1;
    if (module_word)
        LOG_DEBUG_AS("main", "----- opt_option module index: %d, retrun: %d----- \n", module->id, result);
    teardown();
    return result;
}
