// Start-up: banner, privilege check, register access, family of the selected
// adapter, then the family module's own run.
#include "kaflash/cli/frame.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdframe.h"
#include "json_lines.h"
#include "kaflash/cli/exit_cleanup.h"
#include "kaflash/cli/help.h"
#include "kaflash/cli/modules.h"
#include "kaflash/cli/output_switches.h"
#include "kaflash/cli/progress.h"
#include "libtune.h"
#include "log.h"
#include "mailbox.h"
#include "platform/platform.h"
#include "zel_version.h"

namespace {

constexpr int VERSION_MAJOR = KAFLASH_VERSION_MAJOR, VERSION_MINOR = KAFLASH_VERSION_MINOR,
              VERSION_PATCH = KAFLASH_VERSION_PATCH;
constexpr const char* BANNER_NOTICE = "  Orvane ZEL VBIOS flash tool, for authorised service use only.\n";
// DEFAULT_MODULE_ID stays the family module when the pre-selection returns help before looking at
// any adapter, which happens when there is no word after the program name.
constexpr int DEFAULT_MODULE_ID = 4;
// Each copied word keeps at most WORD_COPY_MAX - 1 characters, so a 300-character word is cut to
// 255.
constexpr size_t WORD_COPY_MAX = 256;

// Results of the family pre-selection.
constexpr int PRESELECT_OK = 0, PRESELECT_FAILED = 1, PRESELECT_HELP = 2;

// Private copies of the words, so a parsing pass leaves the real vector in order.
class ArgCopy {
public:
    // getopt_long may reorder the words of the vector it scans, so scanning these copies leaves
    // the caller's argv in its order for the module's own parse.
    ArgCopy(int argc, char** argv)
    {
        for (int i = 0; i < argc; ++i)
            words_.emplace_back(std::string(argv[i]).substr(0, WORD_COPY_MAX - 1));
        // Pointers are taken only after every string is in place, because emplace_back can
        // reallocate and move the strings' storage.
        for (std::string& w : words_)
            ptrs_.push_back(w.data());
        // The trailing null keeps the pointer array in argc/argv form, with argv[argc] null.
        ptrs_.push_back(nullptr);
    }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

// Family of the first adapter from `first` on that has one; -1 when none has.
int first_known_family(int first, int count, int* adapter)
{
    // Adapters are probed in index order, so with known families on adapters 1 and 2, a start of 0
    // returns adapter 1's module id and writes 1 to *adapter.
    for (int i = first; i < count; ++i) {
        const int id = get_adapter_module(i);
        if (id > 0) {
            *adapter = i;
            return id;
        }
    }
    return -1;
}

const char* family_name_of(int module_id) { return family_of_module_id(module_id).family_name; }

// Chooses the family module from --index, --node or the first adapter of a known family and writes
// it to *module_id. It returns PRESELECT_OK, PRESELECT_HELP or PRESELECT_FAILED, and leaves
// *module_id untouched on failure and when there is no word after the program name.
int kaflash_preprase_adapter_type(int argc, char** argv, int* module_id)
{
    if (argc < 2)
        return PRESELECT_HELP;
    static adapter_info info;
    int count = 0;
    // The adapter count bounds --index and the auto-detection below; the table itself is only
    // logged.
    if (drv_smn_get_zel_adptinfo(&info, &count) != 0)
        return PRESELECT_FAILED;
    LOG_DEBUG("------------------》num: %d \n", count);
    for (int i = 0; i < count; ++i)
        LOG_DEBUG("device[%d] id: 0x%x  \n", i, info.zel_barg[i].device_id);

    ArgCopy copy(argc, argv);
    const option opts[] = {
        {"index", required_argument, nullptr, 'i'},
        {"node", required_argument, nullptr, 'N'},
        {"help", no_argument, nullptr, 'h'},
        {"in", required_argument, nullptr, 'I'},   // not an abbreviation of --index
        {nullptr, 0, nullptr, 0},
    };
    // opterr 0 silences getopt's own messages, and the leading ':' of the option string makes a
    // missing argument come back as ':' rather than '?'. optind 0 makes GNU getopt restart its
    // scan from scratch.
    opterr = 0;
    optind = 0;
    int result = PRESELECT_OK;
    bool determined = false;
    for (bool done = false; !done;) {
        const int c = getopt_long(argc, copy.argv(), ":hi:", opts, nullptr);
        switch (c) {
        case -1:
            done = true;
            break;
        case 'h':
            // -h or --help means help only when it is the sole word; with more words it is left
            // for the module.
            if (argc == 2) {
                result = PRESELECT_HELP;
                done = true;
            }
            break;
        case ':':
            // Only -i, --index and --node report a missing argument here; others, such as --in,
            // are left to the module.
            if (optopt != 'i' && optopt != 'N')
                break;
            std::printf("Error Format: kaflash --index <num>/<a> [--cmd] \n");
            result = PRESELECT_HELP;
            done = true;
            break;
        case 'i':
        case 'N': {
            // Two words with an index option means the value was joined to it, as in --index=0 or
            // -i0, with no command after it.
            if (argc == 2) {
                std::printf("Error Format: kaflash --index <num>/<a> [--cmd] \n");
                result = PRESELECT_HELP;
                done = true;
                break;
            }
            if (all_digits(optarg)) {
                const unsigned long n = std::strtoul(optarg, nullptr, 10);
                int adapter = 0;
                if (c == 'N') {
                    // A --node ordinal above 255, or one the driver cannot map, falls back to
                    // adapter 0 without an error.
                    if (n > 255 || drv_get_adpt_by_ordinal(int(n), &adapter) != 0)
                        adapter = 0;
                } else if (n >= (unsigned long)count) {
                    std::printf("Error input! Format: Input the kaflash adapter index is bigger than total num: %d\n",
                                count);
                    result = PRESELECT_FAILED;
                    done = true;
                    break;
                } else {
                    adapter = int(n);
                }
                const int id = get_adapter_module(adapter);
                if (id < 0) {
                    result = PRESELECT_FAILED;
                    done = true;
                    break;
                }
                *module_id = id;
                determined = true;
            } else if (!std::strcmp(optarg, "a")) {
                int adapter = 0;
                const int id = count > 0 ? first_known_family(0, count, &adapter) : -1;
                if (id < 0) {
                    result = PRESELECT_FAILED;
                    done = true;
                    break;
                }
                LOG_DEBUG("Select all adapter devices, Auto Determined adapter %d chip type was %s!\n",
                          adapter, family_name_of(id));
                *module_id = id;
                determined = true;
            } else {
                std::printf("Error input! Format: kaflash --index <adapter num>/<a> [--cmd]\n");
                result = PRESELECT_FAILED;
                done = true;
            }
            break;
        }
        default:
            break;   // other options belong to the module
        }
    }
    // Resetting optind lets the module's own getopt pass rescan the words from the start.
    optind = 0;
    if (result == PRESELECT_FAILED)
        return PRESELECT_FAILED;
    // An explicit selection wins. Otherwise the first adapter of a known family decides, and with
    // none the pre-selection fails even when help was asked for.
    if (determined)
        return result;
    int adapter = 0;
    const int id = count > 0 ? first_known_family(0, count, &adapter) : -1;
    if (id < 0)
        return PRESELECT_FAILED;
    LOG_DEBUG("[WARNING] Not input the adapter index! Auto determined adapter %d was %s!\n\n", adapter,
              family_name_of(id));
    *module_id = id;
    return result;
}

int lowleve_interface_init()
{
    registry_init();
    return 0;
}

void teardown()
{
    registry_free();
    drv_smn_reinit();
}

// Two leading words that are not options, such as "kaflash save x", are refused; otherwise the
// module receives the full word list.
int zel_cmd_action_handler(int argc, char** argv, const module_record* module)
{
    if (argc >= 3 && argv[1][0] != '-' && argv[2][0] != '-') {
        LOG_ERROR("kaflash invalid action/cmd!\n");
        return -1;
    }
    return module->run(argc, argv);
}

}  // namespace

// Returns false for null and for the empty string, so "" never counts as a number.
bool all_digits(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

int get_adapter_module(int adapter)
{
    // The family is found from the adapter's raw board OPN, through its device type, to the family
    // descriptor; a null descriptor means the board type is unknown.
    const int board_type = drv_get_devtype_via_opn(drv_get_raw_board_opn(adapter));
    if (const family_desc* f = family_of_board_type(board_type)) {
        LOG_DEBUG("Determined adapter %d chip type was %s!\n\n", adapter, f->family_name);
        return f->module_id;
    }
    LOG_ERROR("Unknown board[device type: 0x%x]\n", board_type);
    return -1;
}

int kaflash_main(int argc_given, char** argv_given)
{
    // The output switches are taken out of the words first, and the rest of the start-up uses the
    // returned vector.
    kaflash_outputs outputs = take_kaflash_outputs(argc_given, argv_given);
    if (outputs.json && json_lines_start() != 0) {
        log_syserr("Cannot set up JSON output");
        return -1;
    }
    // The vector ends in a null pointer, which is not counted: four entries give argc 3.
    const int argc = int(outputs.argv.size()) - 1;
    char** argv = outputs.argv.data();
    std::printf("KaFlash version" CLR_MAGENTA0 " %d.%d.%d" CLR_RESET_SHORT "%s", VERSION_MAJOR,
                VERSION_MINOR, VERSION_PATCH, BANNER_NOTICE);
    // kaflash_main is the program's main; its messages carry that name.
    if (!plat::get().privileged()) {
        LOG_ERROR_AS("main", "Application requires administrative privileges.\n\n");
        return -1;
    }
    // Exit cleanup, mailbox mode and progress output are set up only after the privilege check
    // passes and before the first register access.
    install_exit_cleanup();
    mailbox_set_kaflash_build(true);
    progress_install();
    // A failed SMN init is followed by drv_smn_reinit before returning.
    if (drv_smn_init() < 0) {
        LOG_ERROR_AS("main", "SMN Init failed !\n\n");
        drv_smn_reinit();
        return -1;
    }
    // Adapter 0 is made current and its device type is set before any family is chosen.
    drv_smn_set_current_adapter(0);
    drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));

    // The module table must be installed before module_find below looks up a module by name.
    module_table_install(kaflash_modules);
    const module_record* module = nullptr;
    bool help_pending = false;
    // With no word after the program name, or an option first, the family comes from the adapter
    // pre-selection; a first word that is not an option names the module directly.
    if (argc < 2 || argv[1][0] == '-') {
        int module_id = DEFAULT_MODULE_ID;
        const int r = kaflash_preprase_adapter_type(argc, argv, &module_id);
        if (r == PRESELECT_FAILED) {
            LOG_ERROR_AS("main", "Failed obtain ZEL adapter!\n");
            teardown();
            return -1;
        }
        LOG_DEBUG_AS("main", "NOTE: kaflash cmd_module: 0x%x\n", module_id);
        // The scan runs to the entry with a null name; if ids repeat, the last match is kept.
        for (const module_record* m = kaflash_modules; m->name; ++m)
            if (m->id == module_id)
                module = m;
        help_pending = r == PRESELECT_HELP;
    } else {
        module = module_find(argv[1]);
        if (!module->name) {
            LOG_ERROR_AS("main", "Parsing the Options[%s] failed of Command-Line!\n", argv[1]);
            teardown();
            return -1;
        }
    }
    // lowleve_interface_init runs after the module is known and before the module runs or prints
    // its help.
    if (lowleve_interface_init() != 0) {
        LOG_ERROR_AS("main", "lowleve_interface_init init failed!\n");
        teardown();
        return -1;
    }
    int result;
    // A module name alone, such as "kaflash x", or a help result from the pre-selection prints the
    // module's help instead of running it.
    if ((argc == 2 && argv[1][0] != '-') || help_pending) {
        module->help(module->name);
        result = 0;
    } else {
        result = zel_cmd_action_handler(argc, argv, module);
    }
    std::printf(" \n");
    // teardown frees the registry and then reinitialises the SMN, here as on each failure after
    // SMN init.
    teardown();
    return result;
}
