// Reads the command tables of zeltune (through the command registry its frame
// fills) and the option tables of kaflash's two parsing passes.
#include "tables.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cmdframe.h"
#include "kaflash/cli/modules.h"
#include "kaflash/cli/option_words.h"
#include "kaflash/cli/output_switches.h"
#include "zeltune/output_options.h"

// zeltune's module header is not reachable by folder from here, so its tables are
// declared here.
extern const module_record zeltune_modules[];
extern const command_record common_commands[];
int command_count(const command_record* table);

namespace {

value_kind kind_of(int arg_kind)
{
    switch (arg_kind) {
    case ARG_REQUIRED:
        return value_kind::required;
    case ARG_OPTIONAL:
        return value_kind::optional;
    default:
        return value_kind::none;
    }
}

void add_option(program_tables& t, table_option o)
{
    for (const table_option& have : t.options)
        if (have.word == o.word)
            return;   // the same word in two tables ("i" and "i=<#>", both kaflash passes)
    t.options.push_back(std::move(o));
}

// True when a help title ("--update <filename>: ") names a file as the option's value.
bool help_names_file(const std::string& word)
{
    for (const char* title : help_titles()) {
        const std::string_view t(title);
        if (t.substr(0, word.size()) != word)
            continue;
        const std::string_view rest = t.substr(word.size());
        if (!rest.empty() && rest[0] != ' ' && rest[0] != ':')
            continue;   // "--update" is not "--updateLogByFile"
        return rest.find("file") != std::string_view::npos;
    }
    return false;
}

}  // namespace

program_tables zeltune_tables()
{
    program_tables t;
    // Registered as the frame does, so the words are exactly the ones its parser takes.
    registry_init();
    for (const module_record* m = zeltune_modules; m->name; ++m) {
        t.modules.push_back(m->name);
        if (m->registration)
            m->registration();
    }
    ip_addoptions(command_count(common_commands), common_commands);
    registry_node* head = registry_head();
    for (registry_node* n = head->next; n != head; n = n->next)
        add_option(t, {std::string("-") + n->name, kind_of(n->arg_kind)});
    registry_free();
    for (const output_switch& s : output_switches)
        add_option(t, {std::string("-") + s.word, s.takes_file ? value_kind::required : value_kind::none,
                       s.takes_file});
    return t;
}

program_tables kaflash_tables()
{
    program_tables t;
    for (const module_record* m = kaflash_modules; m->name; ++m)
        t.modules.push_back(m->name);
    for (const auto& words : {info_option_words(), flash_option_words()}) {
        for (const option_word& w : words) {
            const value_kind v = w.has_arg == required_argument   ? value_kind::required
                                 : w.has_arg == optional_argument ? value_kind::optional
                                                                  : value_kind::none;
            const std::string word = std::string("--") + w.name;
            add_option(t, {word, v, v != value_kind::none && help_names_file(word)});
        }
    }
    for (const kaflash_output_switch& s : kaflash_output_switches)
        add_option(t, {std::string("--") + s.word, value_kind::none});
    return t;
}
