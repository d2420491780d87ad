// Build-time generator over the programs' own tables:
//   zel_tables words PROGRAM            every module and option word, one a line
//   zel_tables bash-completion PROGRAM  the program's bash completion script
// so that the man page check and the completion follow the code by themselves.
#include <cstdio>
#include <cstring>
#include <string>

#include "tables.h"

namespace {

std::string join(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// Candidates as completion offers them: a command with a value comes with "=".
std::string zeltune_candidates(const program_tables& t)
{
    std::vector<std::string> words;
    for (const table_option& o : t.options) {
        if (o.value != value_kind::required)
            words.push_back(o.word);
        if (o.value != value_kind::none)
            words.push_back(o.word + "=");
    }
    return join(words);
}

std::string kaflash_words_where(const program_tables& t, bool (*keep)(const table_option&))
{
    std::vector<std::string> words;
    for (const table_option& o : t.options)
        if (keep(o))
            words.push_back(o.word);
    return join(words);
}

void print_zeltune_completion(const program_tables& t)
{
    std::printf(R"(# bash completion for zeltune; generated from its command tables, do not edit.
_zeltune()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local modules="%s"
    local commands="%s"
    COMPREPLY=()
    # After "=" comes a command's value (numbers, masks): nothing to offer.
    [[ $cur == "=" || $prev == "=" ]] && return 0
    local words=$commands
    # A module word is only the first word.
    [[ $COMP_CWORD -eq 1 && $cur != -* ]] && words="$modules $commands"
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    # "-ctf=" waits for its value.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _zeltune zeltune
)",
                join(t.modules).c_str(), zeltune_candidates(t).c_str());
}

void print_kaflash_completion(const program_tables& t)
{
    const std::string options = kaflash_words_where(t, [](const table_option&) { return true; });
    const std::string file_values = kaflash_words_where(
        t, [](const table_option& o) { return o.file && o.value == value_kind::required; });
    const std::string optional_files = kaflash_words_where(
        t, [](const table_option& o) { return o.file && o.value == value_kind::optional; });
    const std::string other_values = kaflash_words_where(
        t, [](const table_option& o) { return !o.file && o.value == value_kind::required; });
    std::printf(R"(# bash completion for kaflash; generated from its option tables, do not edit.
_kaflash()
{
    local cur=${COMP_WORDS[COMP_CWORD]} opt=${COMP_WORDS[COMP_CWORD-1]}
    local modules="%s"
    local options="%s"
    local file_values=" %s "
    local optional_files=" %s "
    local other_values=" %s "
    COMPREPLY=()
    # "--update=FILE": bash splits the word at "=".
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $opt == "=" && $COMP_CWORD -ge 2 ]]; then
        opt=${COMP_WORDS[COMP_CWORD-2]}
    fi
    if [[ $file_values == *" $opt "* || ( $optional_files == *" $opt "* && $cur != -* ) ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    # A number or a name the user has to know: nothing to offer.
    [[ $other_values == *" $opt "* ]] && return 0
    local words=$options
    [[ $COMP_CWORD -eq 1 && $cur != -* ]] && words="$modules $options"
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return 0
}
complete -F _kaflash kaflash
)",
                join(t.modules).c_str(), options.c_str(), file_values.c_str(), optional_files.c_str(),
                other_values.c_str());
}

int usage()
{
    std::fprintf(stderr, "usage: zel_tables words|bash-completion zeltune|kaflash\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    const bool zeltune = std::strcmp(argv[2], "zeltune") == 0;
    if (!zeltune && std::strcmp(argv[2], "kaflash") != 0)
        return usage();
    const program_tables t = zeltune ? zeltune_tables() : kaflash_tables();
    if (std::strcmp(argv[1], "words") == 0) {
        for (const std::string& m : t.modules)
            std::printf("%s\n", m.c_str());
        for (const table_option& o : t.options)
            std::printf("%s\n", o.word.c_str());
    } else if (std::strcmp(argv[1], "bash-completion") == 0) {
        if (zeltune)
            print_zeltune_completion(t);
        else
            print_kaflash_completion(t);
    } else {
        return usage();
    }
    return 0;
}
