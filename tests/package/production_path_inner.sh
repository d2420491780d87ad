#!/usr/bin/env bash
# The part of production_path.sh that runs inside the private mount namespace.
#   production_path_inner.sh WORK ZELTUNE KAFLASH
set -euo pipefail
work=$1 zeltune=$2 kaflash=$3
failed=0
fail() { echo "production path: $*"; failed=1; }

# Mounts in this namespace must not reach the machine's: private from here down.
mount --make-rprivate /
mount --bind "$work/vh/sys" /sys
mount --bind "$work/lock" /var/lock
mount --bind "$work/log" /var/log
# Never run the tools unless every bind is in place.
[ -e /var/lock/.scratch ] && [ -e /var/log/.scratch ] && [ -e /sys/bus/pci/devices/0000:03:00.0/resource5 ] || {
  echo "production path: the scratch mounts are not in place"; exit 1; }

run() {   # PROGRAM ARGS...: sets out, err, status
  status=0
  out=$("$@" 2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
}
expect_line() {   # WHAT TEXT PATTERN
  grep -qE -- "$3" <<<"$2" || fail "$1: no line matching '$3' in:"$'\n'"$2"
}
mode_of() { stat -c '%a' "$1" 2>/dev/null || echo missing; }

# zeltune -i: every card, with the IDs and bus IDs of sysfs; the third one's BAR
# cannot be mapped and says so.
run "$zeltune" -i
expect_line "zeltune -i" "$out" '^   0      VendorID: 0x1d94  DeviceID: 0x6320  \(0000:03:00\.0\)'
expect_line "zeltune -i" "$out" '^   1      VendorID: 0x1d94  DeviceID: 0x6310  \(0000:81:00\.0\)'
expect_line "zeltune -i" "$out" '^   2      VendorID: 0x1d94  DeviceID: 0x6410  \(0000:c1:00\.0\)'
expect_line "zeltune -i" "$out" 'PCIESmnInit\(\),[0-9]+: adapter_2 map MMIO_BAR Failed'
expect_line "zeltune -i" "$out" 'ZEL adapter_2 bar maped failed!'
[ $status -eq 255 ] || fail "zeltune -i with an unmappable card: status $status"

# kaflash --list maps the cards too; with zeros for registers no board family is
# known, which it says.
run "$kaflash" --list
expect_line "kaflash --list" "$out" 'adapter_2 map MMIO_BAR Failed'
expect_line "kaflash --list" "$out" 'Unrecognized ZEL board \(OPN: 0x0\)'
[ $status -eq 255 ] || fail "kaflash --list on zeroed registers: status $status"

# Lock and log directories private, one lock file and one access log per mapped card.
for dir in "$work/lock/Orvane_libtune" "$work/log/Orvane_libtune"; do
  [ "$(mode_of "$dir")" = 700 ] || fail "$dir: mode $(mode_of "$dir"), not 700"
done
for n in 0 1; do
  for file in "$work/lock/Orvane_libtune/Zel$n-smnbus_lock-1" "$work/log/Orvane_libtune/Zel$n-smnbus_info.log"; do
    [ "$(mode_of "$file")" = 600 ] || fail "$file: mode $(mode_of "$file"), not 600"
  done
  log=$(cat "$work/log/Orvane_libtune/Zel$n-smnbus_info.log" 2>/dev/null || true)
  for program in zeltune kaflash; do
    for what in init destory; do
      expect_line "access log of card $n" "$log" "^\[[0-9]{4}-[0-9]{2}-[0-9]{2}:[0-9]{2}-[0-9]{2}-[0-9]{2}\]$program: ZEL $n SMN bus $what!$"
    done
  done
done

# A lock directory that is a symbolic link is refused and nothing is created
# where it points.
rm -rf "$work/lock/Orvane_libtune"
ln -s "$work/elsewhere" "$work/lock/Orvane_libtune"
run "$zeltune" -i
expect_line "zeltune -i, lock directory a link" "$err" \
  '^Refusing the lock directory /var/lock/Orvane_libtune: it is a symbolic link$'
[ $status -eq 255 ] || fail "zeltune -i with a linked lock directory: status $status"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files were created through the linked lock directory"

[ $failed -eq 0 ] && echo "production path: cards found and mapped through the real platform code"
exit $failed
