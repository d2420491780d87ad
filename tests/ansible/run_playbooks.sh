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
# user's home is needed, and nothing asks on the terminal.
export ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-local \
       ANSIBLE_REMOTE_TEMP=$work/ansible-remote ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
       ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_RETRY_FILES_ENABLED=0 \
       ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_DEPRECATION_WARNINGS=0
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

case $mode in
  health) run_health ;;
  rollout) skip "the rollout test is not written yet" ;;
  *) echo "usage: $0 health|rollout SOURCE_DIR ZELTUNE KAFLASH ZELSIM" >&2; exit 2 ;;
esac
echo "PASSED: $mode"
