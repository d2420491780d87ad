#!/usr/bin/env bash
# Checks a built zel-tools package as an operator would get it: unpacked into a
# temporary root, its programs run (help, version, refusal of LIBTUNE_SIM), its
# man pages render without a warning and its completions load; and the build's
# `cmake --install` with DESTDIR puts the same files under any prefix.
#   check_package.sh DEB BUILD_DIR
set -euo pipefail
deb=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "package check: $*" >&2; failed=1; }

files=(usr/sbin/zeltune usr/sbin/kaflash usr/share/man/man8/zeltune.8.gz usr/share/man/man8/kaflash.8.gz
       usr/share/bash-completion/completions/zeltune usr/share/bash-completion/completions/kaflash
       usr/share/doc/zel-tools/README.md usr/share/doc/zel-tools/copyright usr/share/doc/zel-tools/changelog.gz)

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in "${files[@]}"; do [ -f "$root/$f" ] || fail "$f is not in the package"; done
for f in usr/bin/zelsim usr/sbin/zelsim; do [ ! -e "$root/$f" ] || fail "$f is in the package"; done

# The version the programs print is the package's (zeltune's) and the one the
# build's header holds (kaflash's).
version=$(dpkg-deb -f "$deb" Version)
kaflash_version=$(sed -n 's/.*KAFLASH_VERSION_\(MAJOR\|MINOR\|PATCH\) = \([0-9]*\);/\2/p' \
                  "$build/generated/zel_version.h" | paste -sd.)
banner() {   # PROGRAM NAME VERSION ARGS...: runs it, checks the banner, sets out and status
  local program=$1 name=$2 want=$3; shift 3
  status=0
  out=$(env -u LIBTUNE_SIM "$root/usr/sbin/$program" "$@" 2>&1) || status=$?
  local first; first=$(head -n1 <<<"$out")
  [[ $first == "$name version"$'\e[0;35m '"$want"$'\e[m  '* ]] || fail "$program's banner: '$first' (package $want)"
}

banner zeltune KaZelTune "$version"
if [ "$(id -u)" -eq 0 ]; then
  # Alone, zeltune prints its help (no card is opened) and ends with 255.
  [ $status -eq 255 ] && grep -q '^HELP:' <<<"$out" && grep -q 'ZelTune .*pcie' <<<"$out" ||
    fail "packaged zeltune without arguments: status $status, no help: $out"
else
  grep -q 'Application requires administrative privileges' <<<"$out" || fail "zeltune as a user: $out"
fi
# kaflash opens the cards before anything else; without one it must end cleanly.
banner kaflash KaFlash "$kaflash_version" --help
[ $status -eq 255 ] || [ $status -eq 0 ] || fail "packaged kaflash --help: status $status: $out"

refusal="LIBTUNE_SIM is set, but this program has no virtual host support"
for run in "zeltune -i" "kaflash --list"; do
  status=0
  err=$(LIBTUNE_SIM=$work "$root/usr/sbin/"$run 2>&1 >/dev/null) || status=$?
  [ $status -eq 255 ] && [ "$err" = "$refusal" ] || fail "packaged $run with LIBTUNE_SIM: status $status: $err"
done

for page in "$root"/usr/share/man/man8/*.gz; do
  warnings=$(LANG=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || fail "$page does not render"
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
  LANG=C man -l "$page" 2>/dev/null | grep -q '^SYNOPSIS' || fail "$page has no SYNOPSIS"
done
for program in zeltune kaflash; do
  bash --norc -c 'source "$1"; complete -p "$2"' _ "$root/usr/share/bash-completion/completions/$program" \
    "$program" >/dev/null || fail "the completion of $program does not load"
done

# cmake --install into another prefix, under DESTDIR.
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/zel >/dev/null
for f in "${files[@]}"; do
  [ -f "$work/dest/opt/zel/${f#usr/}" ] || fail "cmake --install DESTDIR=... --prefix /opt/zel has no ${f#usr/}"
done

[ $failed -eq 0 ] && echo "package $(basename "$deb") checked"
exit $failed
