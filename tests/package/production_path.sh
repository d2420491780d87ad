#!/usr/bin/env bash
# Runs the production programs (built without the virtual host) through the real
# platform code: libpciaccess discovery over sysfs, BAR 5 mapping, lock and log
# files. In a private mount namespace a virtual host's sys/ is bound over /sys,
# with each card's resource5 added as a plain file the size of BAR 5 (what the
# kernel provides), and scratch directories over /var/lock and /var/log; nothing
# of the machine's own /sys, /var/lock or /var/log is touched. Register reads of
# the plain file give zeros: no model sits behind it.
#   production_path.sh ZELTUNE KAFLASH ZELSIM
# Needs root and mount namespaces; otherwise it says so and skips (status 0).
set -euo pipefail
zeltune=$(realpath "$1") kaflash=$(realpath "$2") zelsim=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED production path test: needs root for a private mount namespace"; exit 0
fi
work=$(mktemp -d /tmp/zel-production.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 0755 "$work/lock" "$work/log" "$work/elsewhere"
# A bind mount in a namespace of its own, gone when that ends.
if ! unshare -m mount --bind "$work/lock" "$work/elsewhere" 2>/dev/null; then
  echo "SKIPPED production path test: private mount namespaces with bind mounts are not allowed here"
  exit 0
fi
# Cards with different device IDs; the third gets no resource5, so its BAR
# cannot be mapped.
cat > "$work/config.json" <<'JSON'
{ "cards": [ { "bus": "0000:03:00.0", "device_id": "0x6320" },
             { "bus": "0000:81:00.0", "device_id": "0x6310" },
             { "bus": "0000:c1:00.0", "device_id": "0x6410" } ] }
JSON
"$zelsim" create "$work/vh" "$work/config.json" >/dev/null
for bus in 0000:03:00.0 0000:81:00.0; do
  dev=$work/vh/sys/bus/pci/devices/$bus
  read -r start end _ < <(sed -n 6p "$dev/resource")
  truncate -s $((end - start + 1)) "$dev/resource5"
done
touch "$work/lock/.scratch" "$work/log/.scratch"

# What the machine's own directories look like before, to show they are untouched.
real_state() { stat -c '%n %i %Y' /var/lock/Orvane_libtune /var/log/Orvane_libtune 2>&1 || true; }
before=$(real_state)

status=0
unshare -m bash "$here/production_path_inner.sh" "$work" "$zeltune" "$kaflash" || status=$?

after=$(real_state)
if [ "$before" != "$after" ]; then
  echo "the machine's own lock or log directory changed:"; echo "$before"; echo "$after"; status=1
fi
exit $status
