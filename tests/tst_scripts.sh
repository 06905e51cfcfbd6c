#!/bin/bash
# The set-up logic of scripts/common.sh and scripts/run, run as root or not and
# with or without sudo, without touching the machine: dpkg, apt-get, sudo, id
# and cmake are stand-ins on a PATH that holds nothing else of the kind.
# Usage: tst_scripts.sh [root of the tree]
set -uo pipefail
ROOT=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bin=$work/bin         # the stand-ins and the real tools the scripts use
sudo_bin=$work/sudo   # sudo alone, on PATH only where the user has it
mkdir -p "$bin" "$sudo_bin"
for tool in basename cat dirname env mkdir sed tail tee tr wc; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done

# Each stand-in writes a line per call to $CALLS.
cat >"$bin/dpkg" <<'EOF'
#!/bin/bash
# dpkg -s <package>: installed unless named in $FAKE_MISSING.
for name in $FAKE_MISSING; do [ "$name" = "$2" ] && exit 1; done
exit 0
EOF
cat >"$bin/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* [uid ${FAKE_UID:-?}, DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset}]" >>"$CALLS"
echo "Reading package lists... (apt-get's own output)"
[ "$1" = install ] && [ -n "${FAKE_APT_FAILS:-}" ] && { echo "E: Unable to locate package ${*: -1}" >&2; exit 100; }
exit 0
EOF
cat >"$bin/cmake" <<'EOF'
#!/bin/bash
echo "cmake $1" >>"$CALLS"
EOF
# Like sudo's default env_reset: the command runs as root with a fresh
# environment, so what the caller exported does not reach it.
cat >"$sudo_bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >>"$CALLS"
exec env -i PATH="$PATH" CALLS="$CALLS" FAKE_UID=0 "$@"
EOF
chmod +x "$bin"/* "$sudo_bin"/*

failures=0
fail() {
    echo "not ok - $name: $*"
    echo "  terminal:"
    sed 's/^/    /' "$work/out"
    echo "  calls:"
    sed 's/^/    /' "$work/calls"
    failures=$((failures + 1))
}

# run <case> <uid> <missing packages> <with sudo: yes|no> <command...>
# Runs the command in a clean environment; sets $status, and the terminal's
# output is in $work/out, the stand-ins' calls in $work/calls.
run() {
    name=$1 uid=$2 missing=$3 with_sudo=$4
    shift 4
    local path=$bin
    [ "$with_sudo" = yes ] && path=$sudo_bin:$bin
    : >"$work/calls"
    : >"$work/log"
    /usr/bin/env -i PATH="$path" CALLS="$work/calls" FAKE_UID="$uid" FAKE_MISSING="$missing" \
        PAYROLL_LOG="$work/log" ${FAKE_APT_FAILS:+FAKE_APT_FAILS=1} "$@" >"$work/out" 2>&1
    status=$?
}

# install_missing as scripts/test runs it.
install_missing() {
    run "$@" /bin/bash -c 'source "$1" && install_missing' scripts/test "$ROOT/scripts/common.sh"
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_out() { grep -qF -- "$1" "$work/out" || fail "the terminal lacks: $1"; }
expect_call() { grep -qxF -- "$1" "$work/calls" || fail "no call: $1"; }
expect_no_calls() { [ ! -s "$work/calls" ] || fail "expected no calls"; }
expect_quiet_install() {
    grep -qF "Reading package lists" "$work/out" && fail "apt-get's output reached the terminal"
    grep -qF "Reading package lists" "$work/log" || fail "apt-get's output is not in the log"
}
ok() { [ "$failures" -eq "${before:-0}" ] && echo "ok - $name"; }

before=$failures
install_missing "nothing missing" 1000 "" no
expect_status 0
[ ! -s "$work/out" ] || fail "expected a silent run"
expect_no_calls
ok

before=$failures
install_missing "missing as root" 0 "cmake clang" no
expect_status 0
expect_out "== installing 2 packages: cmake clang"
expect_call "apt-get update [uid 0, DEBIAN_FRONTEND=noninteractive]"
expect_call "apt-get install -y --no-install-recommends cmake clang [uid 0, DEBIAN_FRONTEND=noninteractive]"
grep -qx sudo "$work/calls" && fail "root needs no sudo"
expect_quiet_install
ok

before=$failures
install_missing "missing as a user with sudo" 1000 "cmake" yes
expect_status 0
expect_out "== installing 1 package: cmake"
expect_call "sudo"
expect_call "apt-get update [uid 0, DEBIAN_FRONTEND=noninteractive]"
expect_call "apt-get install -y --no-install-recommends cmake [uid 0, DEBIAN_FRONTEND=noninteractive]"
expect_quiet_install
ok

before=$failures
install_missing "missing as a user without sudo" 1000 "cmake clang" no
expect_status 1
expect_out "2 packages missing (cmake clang)"
expect_out "run ./scripts/test once as root, or install sudo."
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "expected one line of advice"
expect_no_calls
ok

before=$failures
FAKE_APT_FAILS=1 install_missing "a failed install shows apt-get's error and the log" 0 "cmake" no
expect_status 1
expect_out "E: Unable to locate package cmake"
expect_out "the full output is in $work/log"
ok

# scripts/run: no display stops it before any install or build, unless asked
# only to build.
before=$failures
run "run without a display stops before the long work" 0 "cmake" no /bin/bash "$ROOT/scripts/run"
expect_status 1
expect_out "needs a desktop session"
expect_out "xvfb-run ./scripts/run"
expect_out "./scripts/run --build-only"
expect_no_calls
ok

before=$failures
run "run --build-only without a display installs and builds" 0 "cmake" no /bin/bash "$ROOT/scripts/run" --build-only
expect_status 0
expect_call "apt-get install -y --no-install-recommends cmake [uid 0, DEBIAN_FRONTEND=noninteractive]"
expect_call "cmake -S"
expect_call "cmake --build"
expect_out "== configuring build/release"
expect_out "== building build/release"
ok

[ "$failures" -eq 0 ]
