// Flash pass: the family's flash options into the job's settings. The primary
// commands are rows of the command table; this pass takes the settings around them.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arg_number.h"
#include "kaflash/cli/frame.h"
#include "kaflash/cli/option_words.h"
#include "kaflash/cli/passes.h"
#include "kaflash/cli/password.h"
#include "kaflash/commands/commands.h"
#include "kaflash/flash/job.h"
#include "libtune.h"
#include "log.h"

namespace {

// Ids start at 2000, above any character getopt_long returns for a short option ('i', 'h', '?',
// ':'). Command rows take COMMAND_OPTION_BASE plus their index. The ids run in a row, so O_FCLK to
// O_REF can index mc_values.
enum flash_opt : int {
    O_PROFILE = 2000, O_READ_TYPE, O_VBIOS_TYPE, O_CLK_DIV, O_XRBI, O_XTRL, O_IN, O_OF, O_OPN, O_SUBSYS,
    O_UPDATE_OPN, O_BOARD, O_ECC, O_RATE, O_FCLK, O_UCLK, O_SOC_VOLTAGE, O_MEM_VDDCI, O_REF, O_FORCE,
    O_OVERWRT, O_RESET, O_REBOOT, O_INDEX, O_NODE, O_PASSWD, O_HELP, O_NO_BACKUP, O_DRY_RUN, O_IF_DIFFERENT,
};
static_assert(O_HELP < COMMAND_OPTION_BASE);

// Per family (Palen, RT, GRV): 'x' accepted, 'w' accepted with a warning and
// ignored, '-' not an option of that family.
struct flash_option_row {
    const char* name;
    int has_arg;
    int id;
    // Indexed by the family's id: characters 0 to 2 are the three families, and the fourth byte
    // holds the literal's NUL. "xw-" means accepted on Palen, warned and ignored on RT, and not
    // offered on GRV.
    const char support[4];
    const char* warning;   // for 'w'
};

// parse leaves '-' rows out of getopt's table, so for that family getopt_long rejects the option
// as unknown.
constexpr flash_option_row flash_options[] = {
    {"profile", required_argument, O_PROFILE, "xxx", nullptr},
    {"SetReadType", required_argument, O_READ_TYPE, "xxx", nullptr},
    {"SetVbiosType", required_argument, O_VBIOS_TYPE, "xxx", nullptr},
    {"SetSpiClkDiv", required_argument, O_CLK_DIV, "xxx", nullptr},
    {"xrbi", required_argument, O_XRBI, "xw-", "--xrbi [speed] Not support command on RATHLOW board!\n"},
    {"xtrl", optional_argument, O_XTRL, "--x", nullptr},
    {"in", required_argument, O_IN, "xxx", nullptr},
    {"of", required_argument, O_OF, "xxx", nullptr},
    {"opn", required_argument, O_OPN, "xx-", nullptr},
    {"subsysId", required_argument, O_SUBSYS, "-xx", nullptr},
    {"updateOpn", no_argument, O_UPDATE_OPN, "x--", nullptr},
    {"board", optional_argument, O_BOARD, "wx-", "--board [type] Not support command on Palen board!\n"},
    {"ecc", optional_argument, O_ECC, "wx-", "--ecc [val] Not support command on Palen board!\n"},
    {"rate", optional_argument, O_RATE, "wx-", "--rate [val] Not support command on Palen board!\n"},
    {"fclk", required_argument, O_FCLK, "--x", nullptr},
    {"uclk", required_argument, O_UCLK, "--x", nullptr},
    {"socVoltage", required_argument, O_SOC_VOLTAGE, "--x", nullptr},
    {"memVddci", required_argument, O_MEM_VDDCI, "--x", nullptr},
    {"ref", required_argument, O_REF, "--x", nullptr},
    {"force", no_argument, O_FORCE, "xxx", nullptr},
    {"overWrt", no_argument, O_OVERWRT, "-xx", nullptr},
    {"reset", no_argument, O_RESET, "xxx", nullptr},
    {"reboot", no_argument, O_REBOOT, "xxx", nullptr},
    {"index", required_argument, O_INDEX, "xxx", nullptr},
    {"node", required_argument, O_NODE, "xxx", nullptr},
    {"passwd", no_argument, O_PASSWD, "xxx", nullptr},
    {"help", no_argument, O_HELP, "xxx", nullptr},
    {"no-backup", no_argument, O_NO_BACKUP, "xxx", nullptr},
    {"dry-run", no_argument, O_DRY_RUN, "xxx", nullptr},
    {"if-different", no_argument, O_IF_DIFFERENT, "xxx", nullptr},
};

// Abbreviations that meant one option before a later word began the same way
// ("--res" was --reset before --restore, "--no" --node before --no-backup): named
// whole here, so they keep their meaning instead of becoming ambiguous.
struct abbreviation_row {
    const char* word;
    int has_arg;
    int id;
};
// These go into the table for every family. getopt_long prefers an exact name to a prefix, so
// "--no 1" reaches O_NODE and "--res" reaches O_RESET.
constexpr abbreviation_row abbreviations[] = {
    {"res", no_argument, O_RESET},
    {"n", required_argument, O_NODE},
    {"no", required_argument, O_NODE},
};

struct speed_row {
    unsigned speed;
    uint32_t code;
};
// --xrbi 23 gives code 1 and --xrbi 8 gives code 7. Any other speed leaves 0, the code of 16.
constexpr speed_row link_speeds[] = {{16, 0}, {23, 1}, {8, 7}};

// Numeric option values: a value that is not wholly a number or does not fit the
// field it goes to is refused before anything is written, never cut or read as 0.
struct number_option {
    int id;
    const char* name;
    number_base base;
    int64_t min;
    int64_t max;
    const char* values;   // what the refusal names, when not the plain range
};
// Every range lies within 0..0xFFFFFFFF, so the value accepted by number_of fits the uint32_t it
// is stored in.
constexpr number_option number_options[] = {
    {O_READ_TYPE, "--SetReadType", number_base::decimal, 0, 2, nullptr},
    {O_VBIOS_TYPE, "--SetVbiosType", number_base::decimal, 1, 2, "1 (SIGN_ENC) or 2 (SIGN)"},
    {O_CLK_DIV, "--SetSpiClkDiv", number_base::decimal, 0, 0xFF, nullptr},
    {O_OPN, "--opn", number_base::hex, 0, 0xFFFF, nullptr},
    {O_SUBSYS, "--subsysId", number_base::hex, 0, 0xFFFF, nullptr},
    {O_BOARD, "--board", number_base::decimal, 0, 0xFF, nullptr},
    {O_ECC, "--ecc", number_base::decimal, 0, 0xFF, nullptr},
    {O_RATE, "--rate", number_base::decimal, 0, 0xFFFFFFFF, nullptr},
    {O_FCLK, "--fclk", number_base::decimal, 0, 0xFFFFFFFF, nullptr},
    {O_UCLK, "--uclk", number_base::decimal, 0, 0xFFFFFFFF, nullptr},
    {O_SOC_VOLTAGE, "--socVoltage", number_base::decimal, 0, 0xFFFF, nullptr},
    {O_MEM_VDDCI, "--memVddci", number_base::decimal, 0, 0xFFFF, nullptr},
    {O_REF, "--ref", number_base::decimal, 0, 0xFFFF, nullptr},
};

class FlashPass {
public:
    // f_ refers to the job's family for the whole pass. Its id picks the support column and its
    // parse_func names the error lines.
    FlashPass(kaflash_job& job, int argc, char** argv) : job_(job), f_(job.family), argc_(argc), argv_(argv) {}
    int parse();

private:
    // An error line of this pass, named after the family's parser.
    template <typename... A>
    void error(const char* fmt, A... args)
    {
        log_error_at(f_.parse_func, __LINE__, fmt, args...);
    }
    int handle(int id, const char* arg);
    int take_command(const command_row& row, const char* arg);
    const char* next_digits();
    const char* next_word();
    int param_request_of(int id, const char* arg);
    bool number_of(int id, const char* arg, uint32_t* value);

    kaflash_job& job_;
    const family_desc& f_;
    int argc_;
    char** argv_;
};

// Words of the options that only shape how a write is done (--dry-run,
// --if-different, --no-backup, or what abbreviates them): a command's word-count
// check leaves them out, so they go with every writing command.
bool write_mode_word(const char* word)
{
    static constexpr struct {
        const char* name;
        size_t shortest;   // the shortest abbreviation that is this option's alone
    } words[] = {{"dry-run", 1}, {"if-different", 2}, {"no-backup", 3}};
    // A word counts only with a leading "--" and a prefix at least `shortest` long. "--if" and
    // "--d" count. "--i" and "--no" do not, since they are shorter than 2 and 3, and "--no" is the
    // --node abbreviation. A bare "--" gives an empty name and never counts.
    if (std::strncmp(word, "--", 2) != 0)
        return false;
    const std::string name(word + 2);
    for (const auto& w : words)
        if (name.size() >= w.shortest && std::string(w.name).starts_with(name))
            return true;
    return false;
}

// A primary command: its word-count check, then its row's own take.
int FlashPass::take_command(const command_row& row, const char* arg)
{
    // The count starts at argc, so it includes the program name, and drops each write-mode word.
    // "kaflash --dry-run --update f" gives 3. An argc_min or argc_max of 0 sets no bound.
    int words = argc_;
    for (int i = 1; i < argc_; ++i)
        words -= write_mode_word(argv_[i]) ? 1 : 0;
    if ((row.argc_min && words < row.argc_min) || (row.argc_max && words > row.argc_max)) {
        // The row's usage text is printed and -1 is returned, which ends the whole pass in parse.
        std::printf("%s", row.format);
        return -1;
    }
    command_parse p(job_, argc_, argv_);
    return row.take(p, row, arg);
}

// A setting the flash is driven with must be the number that was meant: a word
// read as 0 would select the undivided SPI clock or another read path, a number
// cut to its field another value.
bool FlashPass::number_of(int id, const char* arg, uint32_t* value)
{
    // An id without a row returns false with no error line. On success *value is written; on
    // refusal it is left as it was.
    for (const number_option& o : number_options) {
        if (o.id != id)
            continue;
        int64_t v = 0;
        if (parse_number_in(arg, o.base, o.min, o.max, &v)) {
            *value = uint32_t(v);
            return true;
        }
        // "--SetSpiClkDiv 300" is refused as "takes a decimal number from 0 to 255". "--opn" names
        // 0x0 to 0xffff, and --SetVbiosType names its two values. A null arg is shown empty.
        char range[96];
        if (o.values)
            std::snprintf(range, sizeof range, "%s", o.values);
        else if (o.base == number_base::hex)
            std::snprintf(range, sizeof range, "a hexadecimal number from 0x%llx to 0x%llx", (long long)o.min,
                          (long long)o.max);
        else
            std::snprintf(range, sizeof range, "a decimal number from %lld to %lld", (long long)o.min,
                          (long long)o.max);
        error("%s takes %s, not \"%s\"\n", o.name, range, arg ? arg : "");
        return false;
    }
    return false;
}

const char* FlashPass::next_digits()
{
    // Takes the next word only if it is all digits, so "--xtrl 16" behaves like "--xtrl=16".
    // optind moves past the word, so getopt does not meet it later.
    if (optind < argc_ && all_digits(argv_[optind]))
        return argv_[optind++];
    return nullptr;
}

const char* FlashPass::next_word()
{
    // Takes any next word not starting with '-', including ones param_request_of then does not
    // recognise.
    if (optind < argc_ && argv_[optind][0] != '-')
        return argv_[optind++];
    return nullptr;
}

// --board, --ecc, --rate of RT: a value, a word that sets, or show only.
int FlashPass::param_request_of(int id, const char* arg)
{
    job_settings& rs = job_.settings;
    if (!arg)
        arg = next_word();
    // req is reset on every call. A missing or unrecognised word, such as "--ecc auto", leaves set
    // false: show only.
    param_request& req = id == O_BOARD ? rs.umc_board : id == O_ECC ? rs.umc_ecc : rs.umc_rate;
    req = param_request{true, false, 0};
    if (!arg)
        return 0;
    // "--board auto" sets 0xFF. "--ecc off" sets 1 and "--ecc on" sets 0. "--board 300" is refused
    // by its 0..0xFF range and returns -1.
    if (all_digits(arg)) {
        if (!number_of(id, arg, &req.value))
            return -1;
        req.set = true;
    } else if (id != O_ECC && !std::strcmp(arg, "auto")) {
        req.set = true;
        req.value = 0xFF;
    } else if (id == O_ECC && (!std::strcmp(arg, "on") || !std::strcmp(arg, "off"))) {
        req.set = true;
        req.value = !std::strcmp(arg, "off") ? 1 : 0;
    }
    return 0;
}

int FlashPass::handle(int id, const char* arg)
{
    job_settings& rs = job_.settings;
    switch (id) {
    case O_PROFILE:
        // Five words is the shortest form the printed format allows, for example "kaflash --update
        // f --profile p.csv".
        if (argc_ < 5) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --update/--updateLogByFile <filename> "
                        "--profile <filename(csv)>\n");
            return -1;
        }
        rs.profile_file = arg;
        return 0;
    case O_READ_TYPE:
    case O_VBIOS_TYPE: {
        uint32_t v = 0;
        if (!number_of(id, arg, &v))
            return -1;
        (id == O_READ_TYPE ? rs.read_mode : rs.vbios_type) = int(v);
        return 0;
    }
    case O_CLK_DIV:
        return number_of(id, arg, &rs.spi_clk_div) ? 0 : -1;
    case O_XRBI:
        // Each --xrbi first sets code 0. A value that is not all digits keeps 0 without a warning.
        // A number not in link_speeds also keeps 0, with the warning.
        rs.link_flag = true;
        rs.link_speed_code = 0;
        if (all_digits(arg)) {
            const unsigned long v = std::strtoul(arg, nullptr, 10);
            bool known = false;
            for (const speed_row& s : link_speeds)
                if (s.speed == v) {
                    rs.link_speed_code = s.code;
                    known = true;
                }
            if (!known)
                log_warning("the xrbi speed value is invalid! now use default value(16)\n");
        }
        return 0;
    case O_XTRL: {
        rs.link_flag = true;
        // The speed comes from "--xtrl=16" or the next word of digits. Here it is only checked
        // against link_speeds for the warning.
        const char* speed = arg ? arg : next_digits();
        if (speed && all_digits(speed)) {
            const unsigned long v = std::strtoul(speed, nullptr, 10);
            bool known = false;
            for (const speed_row& s : link_speeds)
                known = known || s.speed == v;
            if (!known)
                log_warning("the xtrl speed value is invalid! now use default value(16)\n");
        }
        return 0;
    }
    case O_IN:
        rs.source_file = arg;
        return 0;
    case O_OF:
        rs.dest_file = arg;
        return 0;
    case O_OPN:
        // The password is asked for before the number is read, so a wrong password refuses even a
        // valid value. Either refusal returns before custom_opn_set is set.
        password_prompt("Dangerous,please input the password:\n");
        if (!password_accepted(read_password(OPN_READ_MAX), OPN_PASSWORD)) {
            error("%s", f_.opn_password_fail);
            return -1;
        }
        if (!number_of(id, arg, &rs.custom_opn))
            return -1;
        rs.custom_opn_set = true;
        return 0;
    case O_SUBSYS:
        if (!number_of(id, arg, &rs.custom_ssid))
            return -1;
        rs.custom_ssid_set = true;
        return 0;
    case O_UPDATE_OPN:
        rs.update_opn = true;
        return 0;
    case O_BOARD:
    case O_ECC:
    case O_RATE:
        return param_request_of(id, arg);
    case O_FCLK:
    case O_UCLK:
    case O_SOC_VOLTAGE:
    case O_MEM_VDDCI:
    case O_REF:
        // O_FCLK goes to index 0, O_UCLK to 1, O_SOC_VOLTAGE to 2, O_MEM_VDDCI to 3 and O_REF to
        // 4. This depends on their order in the enum.
        return number_of(id, arg, &rs.mc_values[id - O_FCLK]) ? 0 : -1;
    case O_FORCE:
        rs.force = true;
        return 0;
    case O_OVERWRT:
        rs.overwrite = true;
        return 0;
    case O_RESET:
        rs.reset = true;
        return 0;
    case O_REBOOT:
        rs.reboot = true;
        return 0;
    case O_NO_BACKUP:
        rs.no_backup = true;
        return 0;
    case O_DRY_RUN:
        rs.dry_run = true;
        return 0;
    case O_IF_DIFFERENT:
        rs.if_different = true;
        return 0;
    case O_PASSWD:
        // Accepted only when the job's settings already carry admin. Otherwise the family's
        // failure text is printed and the pass fails.
        if (!rs.admin) {
            error("%s", f_.flash_password_fail);
            return -1;
        }
        return 0;
    default:   // --index, --node, --help: the information pass had them
        return 0;
    }
}

int FlashPass::parse()
{
    std::vector<option> opts;
    // The table is built per family: commands first, then the family's flash options, then the
    // abbreviations. It ends with the all-zero record getopt_long needs.
    for (size_t i = 0; i < command_count; ++i)
        if (commands[i].support[f_.id] != '-')
            opts.push_back(option{commands[i].option, commands[i].has_arg, nullptr, int(COMMAND_OPTION_BASE + i)});
    for (const flash_option_row& row : flash_options)
        if (row.support[f_.id] != '-')
            opts.push_back(option{row.name, row.has_arg, nullptr, row.id});
    for (const abbreviation_row& a : abbreviations)
        opts.push_back(option{a.word, a.has_arg, nullptr, a.id});
    opts.push_back(option{nullptr, 0, nullptr, 0});

    // opterr = 1 lets getopt print its own message before "Invalid Command.". optind = 0 makes GNU
    // getopt start scanning argv afresh after an earlier pass.
    opterr = 1;
    optind = 0;
    for (;;) {
        const int c = getopt_long(argc_, argv_, "i:h", opts.data(), nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            // Flushes earlier standard output first, so it comes out ahead of the message in the
            // same order.
            std::fflush(stdout);
            std::printf("Invalid Command.\n");
            return -1;
        }
        // -i and -h need nothing here; like --index and --help they fall to the default of handle.
        if (c == 'i' || c == 'h')
            continue;
        // Command rows are tried first. A command failing its word-count check or its own take
        // ends the pass at once.
        if (const command_row* row = command_of_option(c)) {
            if (take_command(*row, optarg) != 0)
                return -1;
            continue;
        }
        for (const flash_option_row& row : flash_options) {
            if (row.id != c)
                continue;
            // A 'w' option only warns and never reaches handle. With an optional value given as a
            // separate word ("--board 3" on Palen), next_word swallows "3" so it is not left as a
            // stray word.
            if (row.support[f_.id] == 'w') {
                log_warning("%s", row.warning);
                if (row.has_arg == optional_argument && !optarg)
                    next_word();
            } else if (handle(c, optarg) != 0) {
                return -1;
            }
        }
    }
    // Reset again, so a later getopt pass over the same argv starts from the beginning.
    optind = 0;
    return 0;
}

}  // namespace

int parse_flash_argument(kaflash_job& job, int argc, char** argv)
{
    return FlashPass(job, argc, argv).parse();
}

std::vector<option_word> flash_option_words()
{
    // Lists every command and flash option whatever the family supports, without the abbreviation
    // rows.
    std::vector<option_word> words;
    for (size_t i = 0; i < command_count; ++i)
        words.push_back({commands[i].option, commands[i].has_arg});
    for (const flash_option_row& row : flash_options)
        words.push_back({row.name, row.has_arg});
    return words;
}
