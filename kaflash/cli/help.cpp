// Help texts: tables of entries, each marked with the families that have it.
#include "kaflash/cli/help.h"

#include <cstdio>
#include <span>
#include <string>

#include "kaflash/cli/option_words.h"
#include "kaflash/image/boards.h"
#include "log.h"

namespace {

// Each family has one bit, taken from its FAMILY_ id; an entry's families mask is the OR of the
// bits of the families that show it.
constexpr unsigned P = 1u << FAMILY_PALEN, R = 1u << FAMILY_RT, G = 1u << FAMILY_GRV;
constexpr unsigned ALL = P | R | G;

// N_ALL follows commands that accept --index a; N_ONE follows those that work on a single adapter.
constexpr const char* N_ALL = "Note: Set adapter num or all adapter by option[--index <Num>/<a>]. ";
constexpr const char* N_ONE = "Note: Set adapter num by option[--index <Num>]. ";
// print_entries compares line pointers with this one by address, not by text, and prints the board
// list in its place.
constexpr const char* BOARD_LIST = "\x01";   // placeholder: the board list of the table in boards.h

// Commands are printed after this prefix; options are printed with an empty prefix.
constexpr const char* PREFIX = "kaflash [option] ";
// Each entry holds up to MAX_LINES lines; unused slots are null, and printing stops at the first
// null.
constexpr int MAX_LINES = 8;

// families selects which families print the entry, title is its highlighted first line, and lines
// are the indented lines under it.
struct help_entry {
    unsigned families;
    const char* title;
    const char* lines[MAX_LINES];
};

// Primary commands, printed by print_basic_help in this order for each family whose bit is set in
// the mask.
constexpr help_entry basic_commands[] = {
    {ALL, "-h/--help: ",
     {"Format: kaflash [option/s] <command> [parameter1] [parameter2] [parameter3] ",
      "Note: Placing the option/s before the command and parameters!  ",
      "  eg: It is recommended to place [--index <Num>/<a>] at the beginning of the command string "
      "for ZEL adapter selection!"}},
    {ALL, "--list: ",
     {"Display information of all Orvane adapters in the system;",
      "Display information of adapter [Num] if specified.", N_ALL}},
    {ALL, "--allInfo: ",
     {"Display advanced information of all Orvane adapters on system;",
      "Display advanced information of adapter [Num] if specified.", N_ALL}},
    {ALL, "--opnInfo: ", {"Display OPN infomation of adapter [Num] if specified.", N_ALL}},
    {ALL, "--securityState: ",
     {"Display Security state infomation of adapter [Num] if specified.", N_ALL}},
    {ALL, "--update <filename>: ",
     {"Write VBIOS image in file <filename> to flash ROM in Adapter <Num>. or all Adapter <a> ",
      N_ALL}},
    {ALL, "--save <filename>: ", {"Save VBIOS image from adapter <Num> to file <filename>.", N_ONE}},
    {ALL, "--fileVbiosInfo <filename>: ",
     {"Display advanced information from the specified vbios file."}},
    {ALL, "--erase [KB]:",
     {"Earse all rom chip or specified size in Adapter <Num> or all Adapter. ", N_ALL}},
    {ALL, "--compare <filename> [filename]: ",
     {"Compare file and adapter <Num> flash vbios content;",
      "Compare different file vbios content [filename] if specified.", N_ONE}},
    {ALL, "--version [filename]: ",
     {"Display flash VBIOS version;", "Display VBIOS version from the specified vbios file."}},
    {ALL, "--verify [filename]: ", {"Verify the specified vbios file on the specified adapter board."}},
    {R, "--umc [option]: ",
     {"Display/Modify Umc para. The option must work with \"--ecc|--rate|--board\"; \n\t\teg: Zel0 "
      "ecc off: ./kaflash [--index 0] --umc --ecc off"}},
};

// The two --reset entries have disjoint masks, so each family prints exactly one of them; the P
// one ends with an extra newline.
constexpr help_entry basic_options[] = {
    {ALL, "--index <Num>/<a>: ",
     {"Specify Orvane Adapter <Num> or all Adapter <a> for subsequent operations."}},
    {ALL, "--node <Num>/<a>: ",
     {"Specify Orvane node <Num> or all node <a> for subsequent operations."}},
    {P, "--xrbi [speed]: ",
     {"Enable xrbi setting when burn vbios,the speed only support 8/16/23,default value is 16"}},
    {G, "--xtrl: ", {"Enable xTRL module when burn vbios! "}},
    {R, "--board [type]: ",
     {"Modify/Read umc board type when burn vbios.", BOARD_LIST,
      "\tauto: Auto detect board type by vbios. "}},
    {R, "--ecc [val]: ",
     {"Modify/Read umc ecc on/off when burn vbios. \n\t\t\t on: ecc on, off: ecc off"}},
    {R, "--rate [val]: ",
     {"Modify/Read gddr6 data rate(Mbps) when burn vbios.", "\tauto: Auto detect gddr6 data rate by vbios",
      "\t10000: 10Gbps", "\t12000: 12Gbps", "\t14000: 14Gbps", "\t15000: 15Gbps", "\t16000: 16Gbps"}},
    {ALL, "--reboot: ", {"System reboot."}},
    {P, "--reset: ", {"ZEL Board reset. \n"}},
    {R | G, "--reset: ", {"ZEL Board reset."}},
    {R | G, "--overWrt: ", {"Burn the original vbios file to flash. \n"}},
};

// These commands are shown only by print_additional_help, which the information pass calls only
// after the admin password was accepted.
constexpr help_entry additional_commands[] = {
    {ALL, "--updateHbmRprByFile <filename>: ",
     {"Write hbm repair image in file <filename> to flash ROM in Adapter <Num>. or all Adapter <a>. ",
      N_ALL}},
    {ALL, "--updateLogByFile <filename>:",
     {"Write VBIOS reserved image in file <filename> to flash ROM in Adapter <Num>. or all Adapter "
      "<a>. ",
      N_ALL}},
    {ALL, "--updateLogByData Value:",
     {"Write LOG [0-9a-f] to flash ROM(VBIOS reserved area) in Adapter <Num>. or all Adapter <a>. ",
      N_ALL}},
    {ALL, "--saveLog <filename>:",
     {"Read LOG (VBIOS reserved area)from adapter <Num> to file <filename>. ", N_ONE}},
    {ALL, "--eraseFlashHeader: ",
     {"Erase the first 64KB of flash in Adapter <Num> or all Adapter <a>. ", N_ALL}},
    {ALL, "--eraseFlashLog:", {"Earse LOG area in Adapter <Num> or all Adapter. ", N_ALL}},
    {R | G, "--eraseFlash:", {"Earse all area in Adapter <Num> or all Adapter. ", N_ALL}},
    {G, "--mc [option]: ",
     {"Modify mc para. The option must work with \"--fclk <>|--uclk <>|--socVoltage <>|--memVddci "
      "<>|--ref <> \"."}},
};

// Options of the additional help, filtered by family in the same way as the other tables.
constexpr help_entry additional_options[] = {
    {ALL, "--SetReadType <mode>:", {"Specify read mode."}},
    {R | G, "--subsysId <subsystem id>:", {"Input subsystem id for the Custom subsys_id VBIOS."}},
    {G, "--fclk <fclk valu>: ", {"Modify board fclk."}},
    {G, "--uclk <uclk valu>: ", {"Modify the board uclk."}},
    {G, "--socVoltage <voltage valu>: ", {"Modify board soc voltage."}},
    {G, "--memVddci <vddci valu>: ", {"Modify the VDDCI of mem."}},
    {G, "--ref <ref valu>: ", {"Modify board ref of MC."}},
    {P | R, "--opn <opn>:", {"Input opn for the Custom OPN VBIOS."}},
    {ALL, "--in <srcfile>:", {"The source vbios name for the Custom OPN VBIOS."}},
    {ALL, "--of <dstfile>:", {"The destination vbios name for the Custom OPN VBIOS."}},
    {ALL, "--passwd:", {"Input admin password."}},
    {P, "--updateOpn:", {"update opn when burn vbios."}},
    {ALL, "--profile <filename(csv)>: ",
     {"Writes the specified <Value> at the specified flash <Addr>; Tips:it rely on the --update "
      "option"}},
    {ALL, "--SetVbiosType <vbios_type>:", {"Specify burn vbios type[1:SIGN_ENC;2:SIGN]."}},
    {ALL, "--SetSpiClkDiv <clk_div>:", {"Modify clk div."}},
    {ALL, "--force:",
     {"Force burn file Regardless of the SMU firmware and don't verify the vbios.\n"}},
};

// The two product lines of the board table, one line each, under a heading line.
void print_board_list()
{
    // The heading is printed once, then one line for each range of board codes.
    std::printf("\t\t\tboard type <code>: board model\n");
    // Each pair is a first and a last board code, both included in the loop.
    const int lines[2][2] = {{R740_BOARD_FIRST, R740_BOARD_LAST}, {WX_BOARD_FIRST, WX_BOARD_LAST}};
    for (const auto& range : lines) {
        std::string line = "\t\t\t";
        for (int code = range[0]; code <= range[1]; ++code) {
            // snprintf cuts each item to 31 characters, so a long board name is shortened rather
            // than written past the buffer.
            char item[32];
            // The code is narrowed to uint8_t for board_name.
            std::snprintf(item, sizeof item, "%d: %s  ", code, board_name(uint8_t(code)));
            line += item;
        }
        std::printf("%s\n", line.c_str());
    }
}

template <size_t N>
void print_entries(const help_entry (&table)[N], const family_desc& family, const char* prefix)
{
    // The bit is built from family.id the same way as the masks above, so an entry prints only for
    // families in its mask; an R | G entry is skipped for the family whose bit is P.
    const unsigned bit = 1u << family.id;
    for (const help_entry& e : table) {
        if (!(e.families & bit))
            continue;
        // Prefix and title print as one highlighted line, such as "kaflash [option] --list: " for
        // a command.
        std::printf(CLR_BGREEN "%s%s\n" CLR_RESET, prefix, e.title);
        for (const char* line : e.lines) {
            if (!line)
                break;
            // The board list marker is matched before printing, so its own characters are never
            // printed.
            if (line == BOARD_LIST)
                print_board_list();
            else
                std::printf("\t\t%s\n", line);
        }
    }
}

}  // namespace

// Prints the primary commands, then the options, for the given family under coloured headings.
void print_basic_help(const family_desc& family)
{
    // The date and time come from __DATE__ and __TIME__, so they show when this file was built.
    std::printf(CLR_MAGENTA "\nOrvane VBIOS Update Utility, Build Date: %s %s. Help info: \n" CLR_RESET,
                __DATE__, __TIME__);
    std::printf(CLR_YELLOW "**** Primary Commands ****\n" CLR_RESET);
    print_entries(basic_commands, family, PREFIX);
    std::printf(CLR_YELLOW "\n**** Options ****\n" CLR_RESET);
    print_entries(basic_options, family, "");
}

// Same layout as the basic help, using the two additional tables.
void print_additional_help(const family_desc& family)
{
    std::printf(CLR_MAGENTA "kaflash More Help info: \n" CLR_RESET);
    std::printf(CLR_YELLOW "**** Additional Primary Commands ****\n" CLR_RESET);
    print_entries(additional_commands, family, PREFIX);
    std::printf(CLR_YELLOW "\n**** Additional options ****\n" CLR_RESET);
    print_entries(additional_options, family, "");
}

// Returns the titles of all four tables in table order, for every family and with duplicates kept,
// so --reset appears twice.
std::vector<const char*> help_titles()
{
    using entries = std::span<const help_entry>;
    std::vector<const char*> titles;
    // std::span lets the four arrays of different lengths be walked in one loop.
    for (entries table : {entries(basic_commands), entries(basic_options), entries(additional_commands),
                          entries(additional_options)})
        for (const help_entry& e : table)
            titles.push_back(e.title);
    return titles;
}
