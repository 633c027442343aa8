#!/usr/bin/env bash
# scripts/setup against stand-ins for dpkg-query, apt-get and apt-config: which
# package states count as installed, and an update that meets the package
# lists' lock held by another run waits for it instead of failing.
#   setup_test.sh PATH_TO_SCRIPTS_SETUP
set -euo pipefail
setup="$1"
work="$(mktemp -d)"
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Polls CONDITION (a command) until it holds; false after a minute.
eventually() {
  local i
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# A project of its own around a copy of the script: its own package list.
mkdir -p "$work/project/scripts/packages" "$work/bin" "$work/lists"
cp "$setup" "$work/project/scripts/setup"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# -W -f=FORMAT NAMES...: one line per known name, as "name want flag state".
shift 2
rc=0
for name in "$@"; do
  line="$(grep "^$name " "$STUB_STATUS")" || { echo "dpkg-query: no packages found matching $name" >&2; rc=1; continue; }
  echo "$line"
done
exit $rc
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG"
if [[ " $* " == *" update "* ]] && ! flock -n "$STUB_LISTS/lock" true; then
  echo "E: Could not get lock $STUB_LISTS/lock. It is held by process 1 (apt-get)" >&2
  echo "E: Unable to lock directory $STUB_LISTS/" >&2
  exit 100
fi
exit 0
STUB
cat >"$work/bin/apt-config" <<'STUB'
#!/usr/bin/env bash
[ "$*" = "shell lists Dir::State::lists/d" ] && echo "lists='$STUB_LISTS/'"
STUB
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STUB_STATUS="$work/status" STUB_LOG="$work/apt.log" STUB_LISTS="$work/lists"
touch "$work/lists/lock"

run_setup() { (cd "$work/project" && bash scripts/setup --packages) >"$work/out" 2>&1; }

# Which states count as installed.
printf '%s\n' a-installed b-triggers-pending c-triggers-awaited d-held e-unpacked f-half-configured \
  g-half-installed h-reinstreq i-unknown >"$work/project/scripts/packages/test.apt"
cat >"$work/status" <<'STATUS'
a-installed install ok installed
b-triggers-pending install ok triggers-pending
c-triggers-awaited install ok triggers-awaited
d-held hold ok installed
e-unpacked install ok unpacked
f-half-configured install ok half-configured
g-half-installed install ok half-installed
h-reinstreq install reinstreq installed
STATUS
: >"$work/apt.log"
run_setup || fail "setup failed: $(cat "$work/out")"
installed="$(grep ' install ' "$work/apt.log" || true)"
for pkg in e-unpacked f-half-configured g-half-installed h-reinstreq i-unknown; do
  [[ " $installed " == *" $pkg "* ]] || fail "$pkg was not installed"
done
for pkg in a-installed b-triggers-pending c-triggers-awaited d-held; do
  [[ " $installed " != *" $pkg "* ]] || fail "$pkg counted as missing"
done
[[ "$installed" == *"-o DPkg::Lock::Timeout="* ]] || fail "the install does not wait for the dpkg lock: $installed"

# Nothing missing: no apt run at all.
printf '%s\n' a-installed b-triggers-pending >"$work/project/scripts/packages/test.apt"
: >"$work/apt.log"
run_setup || fail "setup failed with everything present: $(cat "$work/out")"
[ ! -s "$work/apt.log" ] || fail "apt ran with everything present: $(cat "$work/apt.log")"

# Another run holds the package lists' lock: the update waits for it.
printf '%s\n' e-unpacked >"$work/project/scripts/packages/test.apt"
: >"$work/apt.log"
mkfifo "$work/release"
flock "$work/lists/lock" cat "$work/release" >/dev/null &
holder=$!
held() { ! flock -n "$work/lists/lock" true; }
eventually held || fail "the stand-in never took the lock"
run_setup &
setup_pid=$!
waiting() { grep -q "waiting for another run of apt" "$work/out" 2>/dev/null; }
eventually waiting || fail "setup did not say it waits: $(cat "$work/out")"
echo >"$work/release"
wait "$holder" || true
holder=""
if wait "$setup_pid"; then
  grep -q ' install .*e-unpacked' "$work/apt.log" || fail "no install after the wait: $(cat "$work/apt.log")"
  [ "$(grep -c 'update' "$work/apt.log")" -eq 2 ] || fail "expected a refused update, then one that ran: $(cat "$work/apt.log")"
else
  fail "setup failed instead of waiting for the lock: $(cat "$work/out")"
fi

if ((failures)); then exit 1; fi
echo "setup: all cases passed"
