// Information pass: queue of information commands in command-line order, run
// after the whole line was parsed.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kaflash/cli/frame.h"
#include "kaflash/cli/help.h"
#include "kaflash/cli/option_words.h"
#include "kaflash/cli/passes.h"
#include "kaflash/cli/password.h"
#include "kaflash/commands/compare.h"
#include "kaflash/commands/info.h"
#include "kaflash/flash/job.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"

namespace {

// At most 32 information commands are queued; the 33rd makes the whole parse fail.
constexpr int QUEUE_SLOTS = 32;
// Words are copied as in the pre-selection, each cut to 255 characters.
constexpr size_t WORD_COPY_MAX = 256;

// Kinds 1 to 4 must stay consecutive, because adapter_kind tests a range.
enum info_kind : int {
    KIND_LIST = 1,
    KIND_ALL_INFO = 2,
    KIND_OPN_INFO = 3,
    KIND_SECURITY = 4,
    KIND_VERIFY = 5,
    KIND_FILE_INFO = 6,
    KIND_COMPARE_FLASH = 7,
    KIND_COMPARE_FILES = 8,
    KIND_HELP = 9,
};

// The file names are copied into the slot as strings; word points to a string literal that
// outlives the queue.
struct info_slot {
    int kind;
    std::string file1;
    std::string file2;
    const char* word;   // the option as typed, without dashes: the JSON records' command
};

// The ids start at 1000 so they cannot collide with the characters 'h', 'i' and ':' that
// getopt_long also returns here.
enum info_opt : int {
    OPT_LIST = 1000, OPT_ALL_INFO, OPT_OPN_INFO, OPT_SECURITY, OPT_VERIFY, OPT_FILE_INFO,
    OPT_VERSION, OPT_COMPARE, OPT_PASSWD, OPT_FORCE, OPT_INDEX, OPT_NODE, OPT_HELP, OPT_FLASH_PASS,
};

constexpr option info_options[] = {
    {"list", no_argument, nullptr, OPT_LIST},
    {"allInfo", no_argument, nullptr, OPT_ALL_INFO},
    {"opnInfo", no_argument, nullptr, OPT_OPN_INFO},
    {"securityState", no_argument, nullptr, OPT_SECURITY},
    {"verify", required_argument, nullptr, OPT_VERIFY},
    {"fileVbiosInfo", required_argument, nullptr, OPT_FILE_INFO},
    {"version", optional_argument, nullptr, OPT_VERSION},
    {"compare", required_argument, nullptr, OPT_COMPARE},
    {"passwd", no_argument, nullptr, OPT_PASSWD},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"index", required_argument, nullptr, OPT_INDEX},
    {"node", required_argument, nullptr, OPT_NODE},
    {"help", no_argument, nullptr, OPT_HELP},
    // Flash options whose names begin an information option's name: named here
    // so the parser never takes them for an abbreviation of it (--in for
    // --index, --opn for --opnInfo); the flash pass handles them.
    {"in", required_argument, nullptr, OPT_FLASH_PASS},
    {"opn", required_argument, nullptr, OPT_FLASH_PASS},
    {nullptr, 0, nullptr, 0},
};

// Kinds that run for every adapter when none was selected.
bool adapter_kind(int kind) { return kind >= KIND_LIST && kind <= KIND_SECURITY; }

// Called only for the four adapter kinds; every kind other than the first three is shown as
// security state.
int run_adapter_kind(const kaflash_job& job, int kind, const adapter_target& target)
{
    switch (kind) {
    case KIND_LIST:
        return show_listinfo(job, target);
    case KIND_ALL_INFO:
        return show_all_rominfo(job, target);
    case KIND_OPN_INFO:
        return show_all_opninfo(job, target);
    default:
        return show_all_ssinfo(job, target);
    }
}

// Runs one queued command and returns its result, 0 on success.
int run_slot(kaflash_job& job, const info_slot& slot)
{
    const family_desc& family = job.family;
    job_settings& rs = job.settings;
    // An adapter counts as selected when rs.adapter lies in 0 to MAX_KAFLASH_ADAPTERS - 1.
    const bool selected = rs.adapter >= 0 && rs.adapter < MAX_KAFLASH_ADAPTERS;
    if (adapter_kind(slot.kind)) {
        // With no selection, all_adapters is set on the job itself and stays set for later slots:
        // in "--list --verify f" without --index, the list covers every adapter and verify then
        // goes to verify_vbios_all_adapters.
        if (!selected)
            rs.all_adapters = true;
        // The target covers all adapters only when none was selected; it names the selected
        // adapter, or 0, and carries the option word as typed.
        return run_adapter_kind(job, slot.kind,
                                adapter_target{rs.all_adapters && !selected, selected ? rs.adapter : 0, slot.word});
    }
    // The commands on files are one record each, with no card.
    if (slot.kind == KIND_FILE_INFO || slot.kind == KIND_COMPARE_FILES) {
        // The record has an empty card name and only the first file, and it is closed as
        // successful when the command returns 0.
        json_record_begin(slot.word, "");
        json_record().set("file", slot.file1);
        const int r = slot.kind == KIND_FILE_INFO ? get_vbiosinfo_from_file(family, slot.file1)
                                                  : compare_vbios_files(family, slot.file1, slot.file2);
        json_record_end(r == 0);
        return r;
    }
    switch (slot.kind) {
    case KIND_VERIFY:
        if (rs.all_adapters && !selected)
            return verify_vbios_all_adapters(family, slot.file1);
        // With no selection and all_adapters unset, verify goes to adapter 0.
        return verify_vbios_with_adpter(family, selected ? rs.adapter : 0, slot.file1);
    case KIND_COMPARE_FLASH:
        return compare_vbios_and_zelrom(job, slot.file1);
    case KIND_HELP:
        print_basic_help(family);
        if (rs.admin)
            print_additional_help(family);
        return 0;
    }
    // Kinds without a case here return -1.
    return -1;
}

// Next word as an optional argument when it does not look like an option.
const char* next_word_argument(int argc, char** argv)
{
    // The word is consumed by advancing optind, so getopt_long does not see it again; a word
    // beginning with '-' is left for the parser.
    if (optind < argc && argv[optind][0] != '-')
        return argv[optind++];
    return nullptr;
}

// Applies --index, -i or --node to the job settings and returns 0, or prints a format line and
// returns -1.
int select_adapter(kaflash_job& job, int argc, bool node, const char* arg)
{
    const family_desc& family = job.family;
    job_settings& rs = job.settings;
    const char* word = node ? "node" : "index";
    // Fewer than four words means the option, its value and a command cannot all be present:
    // "kaflash --index 0" has three words and is refused.
    if (argc < 4) {
        std::printf("Format: kaflash --%s <num>/<a> [--cmd] \n", word);
        print_basic_help(family);
        return -1;
    }
    // A number selects one adapter and clears all_adapters; the word a sets all_adapters and
    // leaves rs.adapter as it was.
    if (all_digits(arg)) {
        const unsigned long n = std::strtoul(arg, nullptr, 10);
        if (node) {
            int adapter = 0;
            // A node ordinal is mapped to an adapter by the driver, with 255 as the highest
            // ordinal accepted.
            if (n > 255 || drv_get_adpt_by_ordinal(int(n), &adapter) != 0) {
                LOG_ERROR_AS("parse_info_argument",
                             "Can't found the selected ZEL device, Maybe device driver unmouted!\n");
                return -1;
            }
            rs.adapter = adapter;
        } else {
            // An index is checked here only against MAX_KAFLASH_ADAPTERS, not against the number
            // of adapters present.
            if (n >= (unsigned long)MAX_KAFLASH_ADAPTERS) {
                LOG_ERROR_AS("parse_info_argument",
                             "Input the kaflash adapter index is bigger than MAX_ZELNUM\n");
                return -1;
            }
            rs.adapter = int(n);
        }
        rs.all_adapters = false;
        return 0;
    }
    if (!std::strcmp(arg, "a")) {
        rs.all_adapters = true;
        return 0;
    }
    std::printf("Format: kaflash --%s <adapter num>/<a> [--cmd] \n", word);
    return -1;
}

// Runs every queued slot in order, even after one fails, and returns -1 if any failed; an empty
// queue returns INFO_NOTHING_QUEUED without running anything.
int process_info_argument(kaflash_job& job, const std::vector<info_slot>& queue)
{
    if (queue.empty())
        return INFO_NOTHING_QUEUED;
    // The total line depends on all_adapters as it stands before the first slot runs, so it
    // appears after --index a.
    if (job.settings.all_adapters)
        std::printf("Total %d Orvane compute adapters present in system: \n", drv_smn_get_zel_dev_num());
    int result = 0;
    for (const info_slot& slot : queue)
        if (run_slot(job, slot) != 0)
            result = -1;
    return result;
}

}  // namespace

// Parses the whole command line, queueing information commands in order and applying selection,
// password and force settings at once, then runs the queue. It returns -1 on the first parse error
// without running any slot.
int parse_info_argument(kaflash_job& job, int argc, char** argv)
{
    const family_desc& family = job.family;
    // getopt_long may reorder the words it scans, so it works on a private copy and the caller's
    // argv keeps its order for the flash pass.
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.emplace_back(std::string(argv[i]).substr(0, WORD_COPY_MAX - 1));
    std::vector<char*> copy;
    for (std::string& w : words)
        copy.push_back(w.data());
    copy.push_back(nullptr);

    job_settings& rs = job.settings;
    std::vector<info_slot> queue;
    // enqueue stores null file names as empty strings and returns false when the queue is full.
    auto enqueue = [&](int kind, const char* f1, const char* f2, const char* word) {
        if (queue.size() >= QUEUE_SLOTS) {
            LOG_ERROR_AS("parse_info_argument", "Too many information commands, at most %d!\n", QUEUE_SLOTS);
            return false;
        }
        queue.push_back(info_slot{kind, f1 ? f1 : "", f2 ? f2 : "", word});
        return true;
    };

    // Same getopt reset as in the pre-selection: no messages of its own, ':' for a missing
    // argument and a fresh scan.
    opterr = 0;
    optind = 0;
    for (;;) {
        const int c = getopt_long(argc, copy.data(), ":hi:", info_options, nullptr);
        if (c == -1)
            break;
        bool ok = true;
        switch (c) {
        case OPT_LIST:
            ok = enqueue(KIND_LIST, nullptr, nullptr, "list");
            break;
        case OPT_ALL_INFO:
            ok = enqueue(KIND_ALL_INFO, nullptr, nullptr, "allInfo");
            break;
        case OPT_OPN_INFO:
            ok = enqueue(KIND_OPN_INFO, nullptr, nullptr, "opnInfo");
            break;
        case OPT_SECURITY:
            ok = enqueue(KIND_SECURITY, nullptr, nullptr, "securityState");
            break;
        case OPT_VERIFY:
            if (argc < 3) {
                std::printf("Format: kaflash [--index <num>/<a>] --verify <filename> \n");
                return -1;
            }
            ok = enqueue(KIND_VERIFY, optarg, nullptr, "verify");
            break;
        case OPT_FILE_INFO:
            ok = enqueue(KIND_FILE_INFO, optarg, nullptr, "fileVbiosInfo");
            break;
        case OPT_VERSION: {
            // optarg is set only for the joined form --version=f; otherwise the next plain word is
            // taken as the file. "--version a.rom" shows the file's information, while a bare
            // "--version" shows every adapter's ROM information, both under the command word
            // version.
            const char* file = optarg ? optarg : next_word_argument(argc, copy.data());
            ok = file ? enqueue(KIND_FILE_INFO, file, nullptr, "version")
                      : enqueue(KIND_ALL_INFO, nullptr, nullptr, "version");
            break;
        }
        case OPT_COMPARE: {
            if (argc < 3) {
                std::printf("Format: kaflash [--index <num>] --compare <filename> [filename] \n");
                return -1;
            }
            // A second plain word after the first file makes it a file-to-file comparison; without
            // one, the file is compared with the flash.
            const char* second = next_word_argument(argc, copy.data());
            ok = enqueue(second ? KIND_COMPARE_FILES : KIND_COMPARE_FLASH, optarg, second, "compare");
            break;
        }
        case OPT_PASSWD: {
            password_prompt("please input the password:\n");
            const std::string typed = read_password(ADMIN_READ_MAX);
            // admin is cleared before the check, so a rejected password leaves it false, and the
            // rejection ends the parse.
            rs.admin = false;
            if (!password_accepted(typed, ADMIN_PASSWORD)) {
                LOG_ERROR_AS("parse_info_argument", "%s", family.info_password_fail);
                return -1;
            }
            rs.admin = true;
            break;
        }
        case OPT_FORCE:
            rs.force = true;
            break;
        // 'i' is what the short form -i returns.
        case 'i':
        case OPT_INDEX:
        case OPT_NODE:
            if (select_adapter(job, argc, c == OPT_NODE, optarg) != 0)
                return -1;
            break;
        case 'h':
        case OPT_HELP:
            ok = enqueue(KIND_HELP, nullptr, nullptr, "help");
            break;
        // --in and --opn are accepted and skipped here.
        case OPT_FLASH_PASS:
            break;
        case ':':
            // A missing argument of an information option is a format error of it.
            if (optopt == OPT_VERIFY) {
                std::printf("Format: kaflash [--index <num>/<a>] --verify <filename> \n");
                return -1;
            }
            if (optopt == OPT_COMPARE) {
                std::printf("Format: kaflash [--index <num>] --compare <filename> [filename] \n");
                return -1;
            }
            if (optopt == 'i' || optopt == OPT_INDEX || optopt == OPT_NODE) {
                std::printf("Format: kaflash --%s <num>/<a> [--cmd] \n", optopt == OPT_NODE ? "node" : "index");
                print_basic_help(family);
                return -1;
            }
            break;
        // Options not in info_options, and '?' for unknown ones, are only logged and left for the
        // flash pass; the test on optind keeps the word lookup inside the copy.
        default:
            LOG_DEBUG("%s is not a prompt command, will be parsed later... \n\n",
                      optind > 0 && optind <= argc ? copy[optind - 1] : "");
            break;
        }
        if (!ok)
            return -1;
    }
    // optind is reset so the next parser starts from the first word.
    optind = 0;
    return process_info_argument(job, queue);
}

// Returns the name and argument kind of every entry in info_options, including --in and --opn,
// without the closing null entry.
std::vector<option_word> info_option_words()
{
    std::vector<option_word> words;
    for (const option& o : info_options)
        if (o.name)
            words.push_back({o.name, o.has_arg});
    return words;
}
