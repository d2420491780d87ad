// The command table of the flash pass and what the rows share: taking the
// primary command and the words that follow an option.
#include "kaflash/commands/commands.h"

#include <getopt.h>

#include <cstring>
#include <iterator>

#include "kaflash/cli/frame.h"

namespace {

// Shared by the three file-writing rows and the three whole-chip erase rows; the dispatch fills in
// the adapter number and the %7s field, and the trailing %s of the write lines is the image file.
constexpr const char* WRITE_FILE_OK = "[adapter %d][%7s] write %s to flash data success\n";
constexpr const char* WRITE_FILE_FAILED = "[adapter %d][%7s] write %s to flash data failed\n";
constexpr const char* CHIP_ERASE_OK = "[adapter %d][%7s] chip erase success\n";
constexpr const char* CHIP_ERASE_FAILED = "[adapter %d][%7s] chip erase failed\n";

}  // namespace

// Row order is part of the contract: command_of_option maps the getopt value COMMAND_OPTION_BASE +
// index back to a row, so inserting or reordering rows changes which value means which option.
// Several rows share a primary (PRIMARY_WRITE and PRIMARY_ERASE three times each, PRIMARY_MEM_PARA
// twice), and command_row_of finds only the first of each. The support strings read Palen, RT, GRV
// in that order, so "-xx" keeps --eraseFlash off Palen.
const command_row commands[] = {
    {.option = "save", .has_arg = required_argument, .support = "xxx", .primary = PRIMARY_SAVE,
     .area = AREA_IMAGE, .argc_min = 3, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>] --save <filename> [length in hex]\n",
     .take = take_save, .before_claim = nullptr, .run = run_save,
     .success = "[adapter %d][%7s] read flash data to %s success\n", .failure = nullptr, .retries = false},
    {.option = "saveLog", .has_arg = required_argument, .support = "xxx", .primary = PRIMARY_SAVE_LOG,
     .area = AREA_LOG, .argc_min = 5, .argc_max = 0,
     .format = "Format: kaflash --index <adapter num> --saveLog <filename>\n",
     .take = take_save, .before_claim = nullptr, .run = run_save,
     .success = "[adapter %d][%7s] read flash log data to %s success\n", .failure = nullptr, .retries = false},
    {.option = "update", .has_arg = required_argument, .support = "xxx", .primary = PRIMARY_WRITE,
     .area = AREA_IMAGE, .argc_min = 3, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>/<a>] --update <filename>\n",
     .take = take_update, .before_claim = update_before_claim, .run = run_update,
     .success = WRITE_FILE_OK, .failure = WRITE_FILE_FAILED, .retries = true},
    {.option = "updateLogByFile", .has_arg = required_argument, .support = "xxx", .primary = PRIMARY_WRITE,
     .area = AREA_LOG, .argc_min = 3, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>/<a>] --updateLogByFile <filename>\n",
     .take = take_update, .before_claim = update_before_claim, .run = run_update,
     .success = WRITE_FILE_OK, .failure = WRITE_FILE_FAILED, .retries = true},
    {.option = "updateLogByData", .has_arg = required_argument, .support = "xxx",
     .primary = PRIMARY_WRITE_LOG_DATA, .area = AREA_LOG, .argc_min = 3, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>/<a>] --updateLogByData Value[0-9a-f]\n",
     .take = take_log_data, .before_claim = nullptr, .run = write_log_to_flash,
     .success = "[adapter %d][%7s] write log to flash success\n",
     .failure = "[adapter %d][%7s] write log to flash failed\n", .retries = true},
    {.option = "updateHbmRprByFile", .has_arg = required_argument, .support = "xxx", .primary = PRIMARY_WRITE,
     .area = AREA_REPAIR, .argc_min = 3, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>/<a>] --updateHbmRprByFile <filename>\n",
     .take = take_update, .before_claim = update_before_claim, .run = run_update,
     .success = WRITE_FILE_OK, .failure = WRITE_FILE_FAILED, .retries = true},
    {.option = "erase", .has_arg = optional_argument, .support = "xxx", .primary = PRIMARY_ERASE,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 5,
     .format = "Format: kaflash [--index <adapter num>/<a>] --erase [specified size(KB)]\n",
     .take = take_erase, .before_claim = nullptr, .run = erase_all_chip,
     .success = CHIP_ERASE_OK, .failure = CHIP_ERASE_FAILED, .retries = false},
    {.option = "eraseFlashHeader", .has_arg = no_argument, .support = "xxx", .primary = PRIMARY_ERASE,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 4,
     .format = "Format: kaflash [--index <adapter num>/<a>] --eraseFlashHeader\n",
     .take = take_erase_header, .before_claim = nullptr, .run = erase_all_chip,
     .success = CHIP_ERASE_OK, .failure = CHIP_ERASE_FAILED, .retries = false},
    {.option = "eraseFlashLog", .has_arg = no_argument, .support = "xxx", .primary = PRIMARY_ERASE_LOG,
     .area = AREA_LOG, .argc_min = 0, .argc_max = 4,
     .format = "Format: kaflash [--index <adapter num>/<a>] --eraseFlashLog \n",
     .take = take_plain, .before_claim = nullptr, .run = erase_vbios_log,
     .success = "[adapter %d][%7s] log erase success\n", .failure = "[adapter %d][%7s] log erase failed\n",
     .retries = false},
    {.option = "eraseFlash", .has_arg = no_argument, .support = "-xx", .primary = PRIMARY_ERASE,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 4,
     .format = "Format: kaflash [--index <adapter num>/<a>] --eraseFlash\n",
     .take = take_erase_flash, .before_claim = nullptr, .run = erase_all_chip,
     .success = CHIP_ERASE_OK, .failure = CHIP_ERASE_FAILED, .retries = false},
    {.option = "umc", .has_arg = no_argument, .support = "-x-", .primary = PRIMARY_MEM_PARA,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 0,
     .format = "Format: kaflash [--index <num>/<all>] --umc [--ecc|--board|--rate]\n",
     .take = take_umc, .before_claim = nullptr, .run = do_umc_para,
     .success = nullptr, .failure = nullptr, .retries = false},
    {.option = "mc", .has_arg = no_argument, .support = "--x", .primary = PRIMARY_MEM_PARA,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 0,
     .format = "Format: kaflash [--index <num>/<all>] --mc [--fclk|--uclk|--socVoltage|--memVddci|--ref]\n",
     .take = take_mc, .before_claim = nullptr, .run = do_mc_para,
     .success = nullptr, .failure = nullptr, .retries = false},
    {.option = "restore", .has_arg = optional_argument, .support = "xxx", .primary = PRIMARY_RESTORE,
     .area = AREA_IMAGE, .argc_min = 0, .argc_max = 0,
     .format = "Format: kaflash [--index <adapter num>] --restore [backup file]\n",
     .take = take_restore, .before_claim = nullptr, .run = run_restore,
     .success = "[adapter %d][%7s] the backup written to flash and verified\n",
     .failure = "[adapter %d][%7s] writing the backup to flash failed\n", .retries = true},
};
// Derived from the array, so adding a row needs no other edit; both lookups bound their scans by
// it.
const size_t command_count = std::size(commands);

const command_row* command_of_option(int value)
{
    // Example: with the base at 3000, the value 3002 gives index 2, the --update row; any value
    // below the base gives a negative index and null.
    const int i = value - COMMAND_OPTION_BASE;
    // The cast to size_t happens only after the sign check, so a negative index cannot wrap into a
    // huge one.
    return i >= 0 && size_t(i) < command_count ? &commands[i] : nullptr;
}

const command_row& command_row_of(int primary)
{
    // A linear scan where the first match wins, so for a shared primary this returns the earliest
    // row in the table.
    for (size_t i = 0; i < command_count; ++i)
        if (commands[i].primary == primary)
            return commands[i];
    // An unknown primary falls back to the first row (--save) instead of failing, so callers
    // always get a row.
    return commands[0];
}

bool command_parse::take_primary(const command_row& row)
{
    job_settings& rs = job.settings;
    // rs.command stays null until a row is taken; a second primary option on the line is refused,
    // and the first one is kept.
    if (rs.command) {
        error("There are already other primary commands before the --%s command!\n", row.option);
        return false;
    }
    // The row's area is copied into the settings, so later steps can read the settings alone
    // without going back to the row.
    rs.command = &row;
    rs.area = row.area;
    return true;
}

bool command_parse::file_name(int which, const char* arg, std::string* out)
{
    // A name of exactly FILE_NAME_MAX characters is accepted; only longer ones are refused.
    if (std::strlen(arg) > FILE_NAME_MAX) {
        // `which` indexes the family's name_too_long messages, so each option reports the error in
        // its own wording.
        error("%s", job.family.name_too_long[which]);
        return false;
    }
    *out = arg;
    return true;
}

const char* command_parse::next_digits()
{
    // Consumes the word by advancing getopt's global optind, so getopt skips it afterwards; this
    // relies on optind pointing at the word just after the option.
    if (optind < argc && all_digits(argv[optind]))
        return argv[optind++];
    return nullptr;
}

const char* command_parse::next_word()
{
    // A word starting with '-' is left for getopt as the next option. An empty word has '\0' as
    // its first character, so it is taken as a value.
    if (optind < argc && argv[optind][0] != '-')
        return argv[optind++];
    return nullptr;
}

int take_plain(command_parse& p, const command_row& row, const char*)
{
    // The argument is ignored; the only effect is that the row becomes the job's primary command.
    return p.take_primary(row) ? 0 : -1;
}
