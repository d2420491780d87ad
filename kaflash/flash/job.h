// A flash job: what the command line asked for, the family it runs as and the
// state of the adapter being worked on. One job is built per module run and
// passed down to every flow, so a flow's inputs are in its signature and a test
// builds a job without a command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup_store.h"
#include "kaflash/flash/family.h"
#include "spi_flash.h"

constexpr int NO_ADAPTER = 8;          // adapter index before any selection
constexpr int MAX_KAFLASH_ADAPTERS = 8;
constexpr size_t FILE_NAME_MAX = 256;
constexpr size_t LOG_DATA_MAX = 65536;

// Primary commands.
enum primary_cmd : int {
    PRIMARY_NONE = 0,
    PRIMARY_SAVE = 1,
    PRIMARY_WRITE = 2,
    PRIMARY_ERASE = 3,
    PRIMARY_WRITE_LOG_DATA = 4,
    PRIMARY_SAVE_LOG = 5,
    PRIMARY_ERASE_LOG = 6,
    PRIMARY_MEM_PARA = 7,
    PRIMARY_RESTORE = 8,
};

// Flash areas (addresses in spi_flash.h).
enum flash_area_id : int {
    AREA_IMAGE = 0,
    AREA_LOG = 1,
    AREA_REPAIR = 2,
    AREA_HEADER = 3,
    AREA_MEM_PARA = 4,
};

constexpr uint32_t ERASE_DEFAULT_KB = 768;

// A memory-parameter request: not given, set with a value, or show only.
struct param_request {
    bool given = false;
    bool set = false;
    uint32_t value = 0;
};

struct command_row;

// What the two parsing passes take from the command line.
struct job_settings {
    int adapter = NO_ADAPTER;
    bool all_adapters = false;
    const command_row* command = nullptr;   // the primary command, when one was given
    int area = AREA_IMAGE;
    uint32_t erase_kb = 0;
    std::string image_file;
    std::string dest_file;      // --of
    std::string source_file;    // --in
    std::string profile_file;
    std::string log_data;
    uint32_t custom_opn = 0;
    bool custom_opn_set = false;
    uint32_t custom_ssid = 0;
    bool custom_ssid_set = false;
    bool admin = false;
    bool force = false;
    bool overwrite = false;
    int read_mode = 0;
    int vbios_type = 0;         // 0: the chip's security class
    uint32_t spi_clk_div = 3;
    uint32_t link_speed_code = 0;
    bool link_flag = false;     // --xrbi (Palen), --xtrl (GRV)
    bool update_opn = false;
    param_request umc_board, umc_ecc, umc_rate;
    uint32_t mc_values[5] = {};  // fclk, uclk, soc voltage, memory VDDCI, ref
    bool reset = false;
    bool reboot = false;
    bool no_backup = false;     // no backup file before an erase (the automatic restore still runs)
    bool dry_run = false;       // every check and patch, nothing erased or written
    bool if_different = false;  // an update of a chip that holds the image writes nothing
    std::string restore_file;   // --restore FILE; empty: the card's latest backup
};

// What a write of this dispatch put aside before its first erase (flash/safety.h).
struct write_guard {
    bool begun = false;             // the journal entry is written: erasing may start
    bool refused = false;           // refused before anything was erased: no retry
    bool skipped = false;           // a dry run, or the chip held the image already
    bool restored = false;          // the failed write was undone and verified
    bool programs_only = false;     // the write programs without an erase (a log append)
    std::vector<backup_area> areas; // the ranges the write erases
    std::vector<uint8_t> old;       // what they held, in that order
    std::string backup_path;        // the backup file, or empty (--no-backup)
};

struct kaflash_job {
    explicit kaflash_job(const family_desc& f) : family(f) {}

    const family_desc& family;
    job_settings settings;
    rv_segment_flags segments{};   // GRV/HRV segments of this dispatch
    std::vector<uint8_t> image;    // the image a write programs
    bool burn_started = false;
    bool write_erased = false;     // this dispatch's write began erasing the flash
    bool save_private = false;     // the save file is the compare's temporary file
    uint32_t chip_opn = 0;         // the card's OPN, read before a full-image write
    int adapter = NO_ADAPTER;      // the adapter of this dispatch
    std::string bus;               // and its bus ID
    write_guard guard;
};
