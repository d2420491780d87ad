#!/usr/bin/env bash
# Every module and command word the programs' own tables know must appear in its
# man page, so the pages cannot fall behind the code; each page must render
# without a warning.
#   man_coverage.sh ZEL_TABLES MAN_DIR ZELSIM
set -euo pipefail
tables=$1 man_dir=$2 zelsim=$3
failed=0

# Plain text, one long line per paragraph, no hyphenation: a word is found whole.
render() { LANG=C MANWIDTH=1000 man --nh --nj -l "$1" 2>/dev/null; }

check_page() {   # PAGE WORD...
  local page=$1; shift
  local warnings
  warnings=$(LANG=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "$page renders with warnings:"; echo "$warnings"; failed=1
  fi
  local text; text=$(render "$page")
  local word
  for word in "$@"; do
    # Whole words: "-i" must not be found inside "-index" or "-pcielinkwidth".
    if ! grep -qE -- "(^|[^[:alnum:]-])$(printf '%s' "$word" | sed 's/[.[\*^$]/\\&/g')([^[:alnum:]]|$)" <<<"$text"; then
      echo "$(basename "$page"): '$word' is missing"; failed=1
    fi
  done
}

for program in zeltune kaflash; do
  mapfile -t words < <("$tables" words "$program")
  [ ${#words[@]} -gt 10 ] || { echo "$tables words $program gave ${#words[@]} words"; exit 1; }
  check_page "$man_dir/$program.8" "${words[@]}"
done
# zelsim's commands, from its own usage text (one table in the program).
mapfile -t words < <("$zelsim" --help | sed -n 's/^  zelsim \([a-z]*\) .*/\1/p')
[ ${#words[@]} -gt 5 ] || { echo "zelsim --help listed ${#words[@]} commands"; exit 1; }
check_page "$man_dir/zelsim.1" "${words[@]}"

[ $failed -eq 0 ] && echo "man pages cover every command"
exit $failed
