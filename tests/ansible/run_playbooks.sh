#!/usr/bin/env bash
# Runs the Ansible playbooks of contrib/ansible against six local hosts, each
# pointed at a virtual host of its own through zel_env.
#   run_playbooks.sh health|rollout SOURCE_DIR ZELTUNE KAFLASH ZELSIM
# Exits 77 (skipped) when ansible-playbook is not installed or kaflash lacks
# what the rollout needs.
set -euo pipefail
mode=$1 src=$2 zeltune=$3 kaflash=$4 zelsim=$5
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed (Debian package ansible-core)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ansible writes its temporary files and state under these; nothing of the
# user's home is needed, nothing asks on the terminal, and the filter plugin
# leaves no byte code in the source tree.
export ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-local \
       ANSIBLE_REMOTE_TEMP=$work/ansible-remote ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
       ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_RETRY_FILES_ENABLED=0 \
       ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_DEPRECATION_WARNINGS=0 \
       PYTHONDONTWRITEBYTECODE=1
# An empty configuration of our own: none of the machine's or the user's.
: > "$work/ansible.cfg"
hosts=(zel1 zel2 zel3 zel4 zel5 zel6)

# write_inventory: one local host per virtual host $work/<host>.
write_inventory() {
  {
    echo "all:"
    echo "  vars:"
    echo "    ansible_connection: local"
    echo "    ansible_python_interpreter: /usr/bin/python3"
    echo "    zeltune_bin: \"$zeltune\""
    echo "    kaflash_bin: \"$kaflash\""
    echo "  hosts:"
    for h in "${hosts[@]}"; do
      echo "    $h:"
      echo "      zel_env: {LIBTUNE_SIM: \"$work/$h\"}"
    done
  } > "$work/inventory.yml"
}

# make_host HOST CONFIG_JSON: a virtual host for HOST.
make_host() {
  printf '%s\n' "$2" > "$work/$1.json"
  "$zelsim" create "$work/$1" "$work/$1.json" >/dev/null
}

# run_playbook NAME PLAYBOOK [ARGS...]: output in $work/NAME.out, status in $status.
run_playbook() {
  local name=$1 playbook=$2; shift 2
  status=0
  ansible-playbook -i "$work/inventory.yml" "$src/contrib/ansible/$playbook" "$@" \
    </dev/null >"$work/$name.out" 2>&1 || status=$?
  echo "---- $name (ansible-playbook status $status)"
  sed -n '/^PLAY RECAP/,$p' "$work/$name.out"
}

# recap NAME HOST FIELD: the number in HOST's PLAY RECAP line (empty when the
# host never ran).
recap() {
  sed -n "/^PLAY RECAP/,\$p" "$work/$1.out" |
    sed -n "s/^$2 \{1,\}:.* $3=\([0-9]\{1,\}\).*/\1/p"
}

expect_recap() {   # NAME HOST FIELD VALUE
  local got; got=$(recap "$1" "$2" "$3")
  [ "$got" = "$4" ] || { cat "$work/$1.out"; fail "$1: $2 $3=${got:-(not run)}, want $4"; }
}

expect_output() {  # NAME TEXT
  grep -qF -- "$2" "$work/$1.out" || { cat "$work/$1.out"; fail "$1: no '$2' in the output"; }
}

# The tools must not have touched any card in a way a real one would not accept.
expect_no_misuse() {
  local h n cards log
  for h in "${hosts[@]}"; do
    cards=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1])).get("cards", [{}])))' "$work/$h.json")
    for ((n = 0; n < cards; n++)); do
      log=$("$zelsim" log "$work/$h" "$n")
      [ -z "$log" ] || fail "misuse on card $n of $h: $log"
    done
  done
}

run_health() {
  make_host zel1 '{"cards":[{"board":"hrv"}]}'
  make_host zel2 '{"cards":[{"board":"palen"},{"board":"r740"}]}'
  # A link trained at x8 on an x16 card.
  make_host zel3 '{"cards":[{"board":"grv","pcie":{"width_code":4}}]}'
  make_host zel4 '{"cards":[{"board":"r740_ai"}]}'
  # The endpoint reports a fatal error in Device Status.
  make_host zel5 '{"cards":[{"board":"hrv","functions":{"endpoint":{"device_status":4}}}]}'
  make_host zel6 '{"cards":[{"board":"palen"}]}'
  write_inventory
  run_playbook health health.yml
  [ "$status" -ne 0 ] || fail "health: ansible-playbook succeeded with two unhealthy hosts"
  for h in zel1 zel2 zel4 zel6; do
    expect_recap health "$h" failed 0
    expect_recap health "$h" changed 0
  done
  expect_recap health zel3 failed 1
  expect_recap health zel5 failed 1
  expect_output health "fatal: [zel3]: FAILED! => {\"changed\": false, \"msg\": \"0000:03:00.0 pciestatus: link 32.0 GT/s x8 below the card's 32.0 GT/s x16\"}"
  expect_output health "0000:03:00.0 pcieerrcheck: errors detected on ENDPOINT"
  expect_output health '"0000:13:00.0: 16.0 GT/s x16 (card: 16.0 GT/s x16)",'
  # Reading is all it does.
  [ "$(grep -c '^fatal: \[' "$work/health.out")" -eq 2 ] || fail "health: other hosts failed too"
  expect_no_misuse
}

# kaflash --update IMAGE [OPTION...] --json on a scratch virtual host: skips the
# test when kaflash takes OPTION for an unknown command.
probe_kaflash() {
  local what=$1; shift
  local out
  out=$(LIBTUNE_SIM=$work/probe "$kaflash" --update "$work/new.bin" "$@" --json 2>/dev/null) || true
  if grep -q "Invalid Command" <<<"$out"; then skip "kaflash has no $what yet"; fi
  grep -q '^{' <<<"$out" || skip "kaflash has no --json for --update $* yet"
}

flash_of() {   # HOST FILE: the card's flash into FILE
  rm -f "$2"
  "$zelsim" flash "$work/$1" 0 --dump "$2" >/dev/null
}

holds() {      # HOST FILE: whether the card's flash equals FILE
  flash_of "$1" "$work/flash.now"
  cmp -s "$work/flash.now" "$2"
}

run_rollout() {
  "$zelsim" vbios "$work/old.bin" --family palen --version "OLD 1.0" >/dev/null
  "$zelsim" vbios "$work/new.bin" --family palen --version "NEW 2.0" >/dev/null
  local card='{"board":"palen","flash":{"image":"old.bin"}}'
  make_host probe "{\"cards\":[$card]}"
  probe_kaflash --dry-run --dry-run
  probe_kaflash --if-different --if-different

  local h
  for h in "${hosts[@]}"; do
    if [ "$h" = zel2 ]; then
      # Every read-back of the update's three attempts sees a flipped bit; the
      # fault is spent after that, so the restore (and a later run) succeeds.
      make_host "$h" '{"cards":[{"board":"palen","flash":{"image":"old.bin","bad_reads_after_program":1,"bad_read_rounds":3}}]}'
    else
      make_host "$h" "{\"cards\":[$card]}"
    fi
    flash_of "$h" "$work/$h.before"
  done
  write_inventory
  local results=$work/results

  # Without an image nothing runs.
  run_playbook noimage rollout.yml --limit zel1
  [ "$status" -ne 0 ] || fail "rollout without vbios_image succeeded"
  expect_output noimage "set vbios_image to the image file"
  holds zel1 "$work/zel1.before" || fail "rollout without an image wrote zel1"

  # Batches zel1 | zel2 | zel3..zel6: zel2 fails its write, so the rollout stops there.
  run_playbook first rollout.yml -e "vbios_image=$work/new.bin" -e "zel_results_dir=$results"
  [ "$status" -ne 0 ] || fail "first rollout: ansible-playbook succeeded though zel2 failed"
  expect_recap first zel1 failed 0
  expect_recap first zel1 changed 1
  expect_recap first zel2 failed 1
  for h in zel3 zel4 zel5 zel6; do
    [ -z "$(recap first "$h" ok)" ] || { cat "$work/first.out"; fail "first rollout: $h ran after zel2 failed"; }
    holds "$h" "$work/$h.before" || fail "first rollout: the flash of $h changed"
    [ ! -e "$results/$h.json" ] || fail "first rollout: results for $h"
  done
  holds zel1 "$work/zel1.before" && fail "first rollout: zel1 still holds its old image"
  holds zel2 "$work/zel2.before" ||
    fail "first rollout: zel2 does not hold its old image after the failed write"
  python3 - "$results" <<'PY' || fail "first rollout: recorded results"
import json, sys
d = sys.argv[1]
one = json.load(open(f"{d}/zel1.json"))["steps"]
two = json.load(open(f"{d}/zel2.json"))["steps"]
assert [r["command"] for r in one["list"]["results"]] == ["list"], one["list"]
assert all(r["dry_run"] and r["would_change"] for r in one["dry_run"]["results"]), one["dry_run"]
assert one["update"]["exit_status"] == 0 and all(r["ok"] and r["changed"] for r in one["update"]["results"]), one["update"]
assert one["verify"]["exit_status"] == 0 and all(r["ok"] for r in one["verify"]["results"]), one["verify"]
assert two["update"]["exit_status"] != 0, two["update"]
assert all(not r["ok"] and r["restored"] for r in two["update"]["results"]), two["update"]
assert "verify" not in two, two
PY
  expect_output first "old image restored"

  # Again: zel1 is up to date, the others are updated (zel2's fault is spent).
  run_playbook second rollout.yml -e "vbios_image=$work/new.bin" -e "zel_results_dir=$results"
  [ "$status" -eq 0 ] || { cat "$work/second.out"; fail "second rollout: ansible-playbook status $status"; }
  expect_recap second zel1 changed 0
  flash_of zel1 "$work/zel1.after"
  for h in zel2 zel3 zel4 zel5 zel6; do
    expect_recap second "$h" changed 1
    holds "$h" "$work/zel1.after" || fail "second rollout: $h differs from zel1"
  done
  expect_output second "up to date"

  # And once more: nothing to change anywhere.
  run_playbook third rollout.yml -e "vbios_image=$work/new.bin" -e "zel_results_dir=$results"
  [ "$status" -eq 0 ] || { cat "$work/third.out"; fail "third rollout: ansible-playbook status $status"; }
  for h in "${hosts[@]}"; do
    expect_recap third "$h" changed 0
    expect_recap third "$h" failed 0
  done
  expect_no_misuse
}

case $mode in
  health) run_health ;;
  rollout) run_rollout ;;
  *) echo "usage: $0 health|rollout SOURCE_DIR ZELTUNE KAFLASH ZELSIM" >&2; exit 2 ;;
esac
echo "PASSED: $mode"
