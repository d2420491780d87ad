// The primary commands of the flash pass, one row each: the option word, what it
// does on the flash, the function that runs it on one adapter and how the
// dispatch reports it. The work of each command is in the file named for it.
#pragma once

#include <cstdint>
#include <string>

#include "kaflash/flash/job.h"
#include "log.h"

struct command_row;

// What a command's option sees while the flash pass parses: the job it fills,
// the words of the line and the pass's error line.
class command_parse {
public:
    command_parse(kaflash_job& job, int argc, char** argv) : job(job), argc(argc), argv(argv) {}

    kaflash_job& job;
    int argc;
    char** argv;

    // An error line of the flash pass, named after the family's parser.
    template <typename... A>
    void error(const char* fmt, A... args)
    {
        log_error_at(job.family.parse_func, __LINE__, fmt, args...);
    }
    // The row becomes the job's primary command unless one was given before. False
    // after the error line.
    bool take_primary(const command_row& row);
    // A file name of at most FILE_NAME_MAX characters; `which` picks the family's
    // wording (--update, --updateLogByFile, --updateHbmRprByFile).
    bool file_name(int which, const char* arg, std::string* out);
    // The next word when it is all digits / does not begin with '-', else null.
    const char* next_digits();
    const char* next_word();
};

struct command_row {
    const char* option;        // without the leading "--"
    int has_arg;               // no_argument, required_argument, optional_argument
    char support[4];           // per family (Palen, RT, GRV): 'x' an option of it, '-' not
    int primary;               // primary_cmd
    int area;                  // flash_area_id the command works on
    int argc_min, argc_max;    // word counts outside which `format` is printed (0: no bound)
    const char* format;
    // The command's settings from its option. 0 or -1 after the lines.
    int (*take)(command_parse& p, const command_row& row, const char* arg);
    // Checks before the flash job lock and the bus claim (null: none). 0 or -1.
    int (*before_claim)(kaflash_job& job, int adapter);
    // The work on the current adapter, claimed, reset and clocked. 0 or -1.
    int (*run)(kaflash_job& job, int adapter, const char* bus);
    // "[adapter %d][%7s] ..." lines; a %s after them is the image file. Null: the
    // command prints its own lines.
    const char* success;
    const char* failure;
    bool retries;              // a failed run is tried again (up to three times)
};

extern const command_row commands[];
extern const size_t command_count;

// The row of an option's getopt value (COMMAND_OPTION_BASE + index), or null.
constexpr int COMMAND_OPTION_BASE = 3000;
const command_row* command_of_option(int value);

// The row of a primary command (the first that has it).
const command_row& command_row_of(int primary);

// A command that takes nothing but its row (--eraseFlashLog).
int take_plain(command_parse& p, const command_row& row, const char* arg);

// ---- the functions the rows point to, each in its command's file ----------------

// update.cpp: --update, --updateLogByFile, --updateHbmRprByFile
int take_update(command_parse& p, const command_row& row, const char* arg);
int update_before_claim(kaflash_job& job, int adapter);
int run_update(kaflash_job& job, int adapter, const char* bus);
// log_area.cpp: --updateLogByData
int take_log_data(command_parse& p, const command_row& row, const char* arg);
int write_log_to_flash(kaflash_job& job, int adapter, const char* bus);
// erase.cpp: --erase, --eraseFlashHeader, --eraseFlash, --eraseFlashLog
int take_erase(command_parse& p, const command_row& row, const char* arg);
int take_erase_header(command_parse& p, const command_row& row, const char* arg);
int take_erase_flash(command_parse& p, const command_row& row, const char* arg);
int erase_all_chip(kaflash_job& job, int adapter, const char* bus);
int erase_vbios_log(kaflash_job& job, int adapter, const char* bus);
// save.cpp: --save, --saveLog
int take_save(command_parse& p, const command_row& row, const char* arg);
int run_save(kaflash_job& job, int adapter, const char* bus);
// mem_params.cpp: --umc (RT/WX), --mc (GRV/HRV)
int take_umc(command_parse& p, const command_row& row, const char* arg);
int take_mc(command_parse& p, const command_row& row, const char* arg);
int do_umc_para(kaflash_job& job, int adapter, const char* bus);
int do_mc_para(kaflash_job& job, int adapter, const char* bus);
// restore.cpp: --restore [FILE]
int take_restore(command_parse& p, const command_row& row, const char* arg);
int run_restore(kaflash_job& job, int adapter, const char* bus);
