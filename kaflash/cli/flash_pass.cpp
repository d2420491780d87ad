// Flash pass: the family's flash options into the run settings.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arg_number.h"
#include "kaflash/cli/frame.h"
#include "libtune.h"
#include "log.h"
#include "kaflash/commands/log_area.h"
#include "kaflash/cli/option_words.h"
#include "kaflash/cli/passes.h"
#include "kaflash/cli/password.h"
#include "kaflash/flash/job.h"

namespace {

enum flash_opt : int {
    O_SAVE = 2000, O_SAVE_LOG, O_UPDATE, O_UPDATE_LOG_FILE, O_UPDATE_LOG_DATA, O_UPDATE_HBM, O_PROFILE,
    O_ERASE, O_ERASE_HEADER, O_ERASE_LOG, O_ERASE_FLASH, O_READ_TYPE, O_VBIOS_TYPE, O_CLK_DIV, O_XRBI,
    O_XTRL, O_IN, O_OF, O_OPN, O_SUBSYS, O_UPDATE_OPN, O_BOARD, O_ECC, O_RATE, O_UMC, O_MC, O_FCLK,
    O_UCLK, O_SOC_VOLTAGE, O_MEM_VDDCI, O_REF, O_FORCE, O_OVERWRT, O_RESET, O_REBOOT, O_INDEX, O_NODE,
    O_PASSWD, O_HELP,
};

// Per family (Palen, RT, GRV): 'x' accepted, 'w' accepted with a warning and
// ignored, '-' not an option of that family.
struct flash_option_row {
    const char* name;
    int has_arg;
    int id;
    const char support[4];
    const char* warning;   // for 'w'
};

constexpr flash_option_row flash_options[] = {
    {"save", required_argument, O_SAVE, "xxx", nullptr},
    {"saveLog", required_argument, O_SAVE_LOG, "xxx", nullptr},
    {"update", required_argument, O_UPDATE, "xxx", nullptr},
    {"updateLogByFile", required_argument, O_UPDATE_LOG_FILE, "xxx", nullptr},
    {"updateLogByData", required_argument, O_UPDATE_LOG_DATA, "xxx", nullptr},
    {"updateHbmRprByFile", required_argument, O_UPDATE_HBM, "xxx", nullptr},
    {"profile", required_argument, O_PROFILE, "xxx", nullptr},
    {"erase", optional_argument, O_ERASE, "xxx", nullptr},
    {"eraseFlashHeader", no_argument, O_ERASE_HEADER, "xxx", nullptr},
    {"eraseFlashLog", no_argument, O_ERASE_LOG, "xxx", nullptr},
    {"eraseFlash", no_argument, O_ERASE_FLASH, "-xx", nullptr},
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
    {"umc", no_argument, O_UMC, "-x-", nullptr},
    {"mc", no_argument, O_MC, "--x", nullptr},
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
};

// Primary commands and the option name their conflict message carries.
struct primary_row {
    int option;
    const char* name;
};
constexpr primary_row primary_names[] = {
    {O_SAVE, "--save"}, {O_SAVE_LOG, "--saveLog"}, {O_UPDATE, "--update"},
    {O_UPDATE_LOG_FILE, "--updateLogByFile"}, {O_UPDATE_LOG_DATA, "--updateLogByData"},
    {O_UPDATE_HBM, "--updateHbmRprByFile"}, {O_ERASE, "--erase"}, {O_ERASE_HEADER, "--eraseFlashHeader"},
    {O_ERASE_LOG, "--eraseFlashLog"}, {O_ERASE_FLASH, "--eraseFlash"},
};

struct speed_row {
    unsigned speed;
    uint32_t code;
};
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
    bool take_primary(int id, int primary, int area = AREA_IMAGE);
    bool file_name(int which, const char* arg, std::string* out);
    const char* next_digits();
    const char* next_word();
    int param_request_of(int id, const char* arg);
    bool number_of(int id, const char* arg, uint32_t* value);

    kaflash_job& job_;
    const family_desc& f_;
    int argc_;
    char** argv_;
};

bool FlashPass::take_primary(int id, int primary, int area)
{
    job_settings& rs = job_.settings;
    if (rs.primary != PRIMARY_NONE) {
        for (const primary_row& p : primary_names)
            if (p.option == id)
                error("There are already other primary commands before the %s command!\n", p.name);
        return false;
    }
    rs.primary = primary;
    rs.area = area;
    return true;
}

bool FlashPass::file_name(int which, const char* arg, std::string* out)
{
    if (std::strlen(arg) > FILE_NAME_MAX) {
        error("%s", f_.name_too_long[which]);
        return false;
    }
    *out = arg;
    return true;
}

// A setting the flash is driven with must be the number that was meant: a word
// read as 0 would select the undivided SPI clock or another read path, a number
// cut to its field another value.
bool FlashPass::number_of(int id, const char* arg, uint32_t* value)
{
    for (const number_option& o : number_options) {
        if (o.id != id)
            continue;
        int64_t v = 0;
        if (parse_number_in(arg, o.base, o.min, o.max, &v)) {
            *value = uint32_t(v);
            return true;
        }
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
    if (optind < argc_ && all_digits(argv_[optind]))
        return argv_[optind++];
    return nullptr;
}

const char* FlashPass::next_word()
{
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
    param_request& req = id == O_BOARD ? rs.umc_board : id == O_ECC ? rs.umc_ecc : rs.umc_rate;
    req = param_request{true, false, 0};
    if (!arg)
        return 0;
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
    case O_SAVE:
        if (argc_ < 3) {
            std::printf("Format: kaflash [--index <adapter num>] --save <filename> [length in hex]\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_SAVE))
            return -1;
        rs.image_file = arg;
        if (optind < argc_ && argv_[optind][0] != '-' && std::strspn(argv_[optind], "0123456789abcdefABCDEFxX") ==
                                                                std::strlen(argv_[optind]))
            ++optind;   // a length may follow; the saved length is fixed
        return 0;
    case O_SAVE_LOG:
        if (argc_ < 5) {
            std::printf("Format: kaflash --index <adapter num> --saveLog <filename>\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_SAVE_LOG, AREA_LOG))
            return -1;
        rs.image_file = arg;
        return 0;
    case O_UPDATE:
        if (argc_ < 3) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --update <filename>\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_WRITE))
            return -1;
        return file_name(0, arg, &rs.image_file) ? 0 : -1;
    case O_UPDATE_LOG_FILE: {
        if (argc_ < 3) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --updateLogByFile <filename>\n");
            return -1;
        }
        std::printf(f_.log_prompt_line_end ? "Dangerous,please input the password:\n"
                                           : "Dangerous,please input the password:");
        if (!password_accepted(read_password(ADMIN_READ_MAX), ADMIN_PASSWORD)) {
            error("%s", f_.log_password_fail);
            return -1;
        }
        std::printf("Pass: The password is right!\n");
        if (!take_primary(id, PRIMARY_WRITE, AREA_LOG))
            return -1;
        return file_name(1, arg, &rs.image_file) ? 0 : -1;
    }
    case O_UPDATE_LOG_DATA:
        if (argc_ < 3) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --updateLogByData Value[0-9a-f]\n");
            return -1;
        }
        if (std::strlen(arg) > LOG_DATA_MAX) {
            error("%s", f_.log_too_long);
            return -1;
        }
        if (!take_primary(id, PRIMARY_WRITE_LOG_DATA, AREA_LOG))
            return -1;
        // Log words are hexadecimal numbers: other characters would store zeros.
        if (!log_text_valid(arg)) {
            error("log data must be hexadecimal digits [0-9a-f]: %s\n", arg);
            return -1;
        }
        rs.log_data = arg;
        return 0;
    case O_UPDATE_HBM:
        if (argc_ < 3) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --updateHbmRprByFile <filename>\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_WRITE, AREA_REPAIR))
            return -1;
        return file_name(2, arg, &rs.image_file) ? 0 : -1;
    case O_PROFILE:
        if (argc_ < 5) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --update/--updateLogByFile <filename> "
                        "--profile <filename(csv)>\n");
            return -1;
        }
        rs.profile_file = arg;
        return 0;
    case O_ERASE: {
        if (argc_ > 5) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --erase [specified size(KB)]\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_ERASE))
            return -1;
        // A size that is no number is refused: read as 0 it would erase the whole chip.
        if (arg && !all_digits(arg)) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --erase [specified size(KB)]\n");
            return -1;
        }
        const char* size = arg ? arg : next_digits();
        uint32_t kb = ERASE_DEFAULT_KB;
        if (size) {
            const unsigned long v = std::strtoul(size, nullptr, 10);
            kb = v > ERASE_DEFAULT_KB ? ERASE_DEFAULT_KB : uint32_t(v);
        }
        rs.erase_kb = kb;
        return 0;
    }
    case O_ERASE_HEADER:
        if (argc_ > 4) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --eraseFlashHeader\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_ERASE))
            return -1;
        rs.erase_kb = 64;
        return 0;
    case O_ERASE_LOG:
        if (argc_ > 4) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --eraseFlashLog \n");
            return -1;
        }
        return take_primary(id, PRIMARY_ERASE_LOG, AREA_LOG) ? 0 : -1;
    case O_ERASE_FLASH:
        if (argc_ > 4) {
            std::printf("Format: kaflash [--index <adapter num>/<a>] --eraseFlash\n");
            return -1;
        }
        if (!take_primary(id, PRIMARY_ERASE))
            return -1;
        rs.erase_kb = f_.id == FAMILY_GRV ? 2048 : 1024;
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
        std::printf("Dangerous,please input the password:\n");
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
    case O_UMC:
    case O_MC:
        if (rs.primary != PRIMARY_NONE) {
            if (id == O_UMC) {
                std::printf("Format: kaflash [--index <num>/<all>] --umc [--ecc|--board|--rate]\n");
                error("--umc only work with --ecc|--board|--rate\n");
            } else {
                std::printf("Format: kaflash [--index <num>/<all>] --mc [--fclk|--uclk|--socVoltage|--memVddci|--ref]\n");
                error("--mc only work with --fclk|--uclk|--socVoltage|--memVddci|--ref\n");
            }
            return -1;
        }
        rs.primary = PRIMARY_MEM_PARA;
        return 0;
    case O_FCLK:
    case O_UCLK:
    case O_SOC_VOLTAGE:
    case O_MEM_VDDCI:
    case O_REF:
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
    case O_PASSWD:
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
    for (const flash_option_row& row : flash_options)
        if (row.support[f_.id] != '-')
            opts.push_back(option{row.name, row.has_arg, nullptr, row.id});
    opts.push_back(option{nullptr, 0, nullptr, 0});

    opterr = 1;
    optind = 0;
    for (;;) {
        const int c = getopt_long(argc_, argv_, "i:h", opts.data(), nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            std::fflush(stdout);
            std::printf("Invalid Command.\n");
            return -1;
        }
        if (c == 'i' || c == 'h')
            continue;
        for (const flash_option_row& row : flash_options) {
            if (row.id != c)
                continue;
            if (row.support[f_.id] == 'w') {
                log_warning("%s", row.warning);
                if (row.has_arg == optional_argument && !optarg)
                    next_word();
            } else if (handle(c, optarg) != 0) {
                return -1;
            }
        }
    }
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
    std::vector<option_word> words;
    for (const flash_option_row& row : flash_options)
        words.push_back({row.name, row.has_arg});
    return words;
}
