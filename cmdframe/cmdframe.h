// Module table, command registry and help printers shared by both programs.
#pragma once

#include <cstddef>

// Argument kinds, with the usual long-option meanings.
constexpr int ARG_NONE = 0;
constexpr int ARG_REQUIRED = 1;
constexpr int ARG_OPTIONAL = 2;

using cmd_handler = int (*)(const char* arg);

struct command_record {
    const char* name;        // as shown in help, "pcielinkwidth=<Width>"
    const char* description;
    int arg_kind;
    cmd_handler handler;
};

struct module_record {
    const char* name;
    const char* description;
    int id;
    void (*help)(const char* module_word);
    int (*dispatcher)(const char* command, const char* arg);
    int (*run)(int argc, char** argv);     // modules that parse their own arguments
    int (*registration)();
};

// Module ids that parse their own arguments.
inline bool module_parses_own_args(int id) { return id >= 3 && id <= 5; }

// ---- registry ---------------------------------------------------------------

constexpr size_t REGISTRY_NAME_MAX = 24;

struct registry_node {
    registry_node* prev;
    registry_node* next;
    char name[REGISTRY_NAME_MAX + 1];
    int arg_kind;
    cmd_handler handler;
};

void registry_init();
void registry_free();
// Appends count records; 0, or -1 for a null table.
int ip_addoptions(int count, const command_record* table);
registry_node* registry_head();                 // sentinel
registry_node* registry_find(const char* name); // exact name, first match
int registry_size();

// ---- module table -------------------------------------------------------------

// Installs a table terminated by a record whose name is null.
void module_table_install(const module_record* table);
const module_record* module_table();
// Exact name lookup; the terminating record when none matches.
const module_record* module_find(const char* name);

// Runs a module's command found by name (same matching as the registry).
int module_dispatch(const command_record* table, int count, const char* command,
                    const char* arg);

// "\t-%-45s%s\n" per command of a table, after the module heading.
void print_module_help(const char* module_word, const command_record* table, int count);
