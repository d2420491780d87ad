#!/usr/bin/env bash
# Drives the generated bash completion functions in a real bash, as readline
# would call them (COMP_WORDS, COMP_CWORD), and checks their candidates.
#   completion_test.sh ZEL_TABLES COMPLETION_DIR
set -euo pipefail
tables=$1 completions=$(cd "$2" && pwd)
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/images"
touch "$work/images/a.bin" "$work/images/b.rom" "$work/other.csv"

# Candidates, sorted, on one line: complete PROGRAM CWORD WORD...
complete_line() {
  local program=$1 cword=$2; shift 2
  (cd "$work" && bash --norc --noprofile -c '
    source "$1/$2"
    program=$2 COMP_CWORD=$3; shift 3
    declare -F "_$program" >/dev/null || { echo "no _$program in $1/$2" >&2; exit 3; }
    COMP_WORDS=("$@")
    COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
    "_$program"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completions" "$program" "$cword" "$@")
}

expect() {   # EXPECTED PROGRAM CWORD WORD...
  local want=$1; shift
  local got; got=$(complete_line "$@")
  if [ "$got" != "$want" ]; then
    echo "completing ($*): got '$got', want '$want'"; failed=1
  fi
}

# expected candidates (sorted, space-ended) | program | COMP_CWORD | COMP_WORDS
expect "pcie "                                   zeltune 1 zeltune pc
expect "-pcielinkspeed= -pcielinkwidth= "        zeltune 1 zeltune -pcielink
expect "-substrate -substrate= "                 zeltune 2 zeltune -a -subs
expect "-xtrleye= -xtrlfom= -xtrllinkstatus "    zeltune 2 zeltune xtrl -xtrl
expect ""                                        zeltune 2 zeltune pcie p      # a module word only comes first
expect ""                                        zeltune 2 zeltune -ctf =      # the value after "="
expect ""                                        zeltune 3 zeltune -ctf = 9
expect "rtflash "                                kaflash 1 kaflash rt
expect "--update --updateHbmRprByFile --updateLogByData --updateLogByFile --updateOpn " \
                                                 kaflash 1 kaflash --upd
expect "--list "                                 kaflash 3 kaflash --index 0 --li
expect ""                                        kaflash 2 kaflash --index ""  # a number
expect "images/a.bin images/b.rom "              kaflash 2 kaflash --update images/
expect "images/a.bin "                           kaflash 3 kaflash --save = images/a
expect "other.csv "                              kaflash 4 kaflash --update x --profile o
expect "images/a.bin images/b.rom "              kaflash 2 kaflash --version images/
expect "--verify --version "                     kaflash 2 kaflash --version --ver
expect "images/a.bin "                           kaflash 4 kaflash --opn 1 --in images/a

# Every word of the programs' tables completes from its own text, so a command
# added to a table completes without anyone touching the completion.
for program in zeltune kaflash; do
  while read -r word; do
    got=" $(complete_line "$program" 1 "$program" "$word")"
    [[ $got == *" $word "* || $got == *" $word= "* ]] || { echo "$program: '$word' does not complete (got '$got')"; failed=1; }
  done < <("$tables" words "$program")
done

[ $failed -eq 0 ] && echo "completions offer what the tables hold"
exit $failed
