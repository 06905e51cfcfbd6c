# Sourced by the scripts in this folder.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
SCRIPT=scripts/$(basename "$0")

# The full output of installs and builds goes to a log under build/; the
# terminal gets a line per step. A script run by another (scripts/test runs
# scripts/fuzz) adds to the log of the one that ran it.
if [ -z "${PAYROLL_LOG:-}" ]; then
    mkdir -p "$ROOT/build"
    PAYROLL_LOG="$ROOT/build/$(basename "$0").log"
    : >"$PAYROLL_LOG"
fi
export PAYROLL_LOG

# step <what> <command...>: says what it is doing, runs the command with its
# output in the log, and on failure shows the end of that output (all of it on
# CI, where the log does not outlive the machine) and where the log is.
step() {
    local what=$1
    shift
    echo "== $what"
    local start
    start=$(wc -l <"$PAYROLL_LOG")
    echo "== $what: $*" >>"$PAYROLL_LOG"
    if ! "$@" >>"$PAYROLL_LOG" 2>&1; then
        {
            echo "$SCRIPT: failed: $what"
            if [ -n "${CI:-}" ]; then
                tail -n +$((start + 2)) "$PAYROLL_LOG"
            else
                tail -n +$((start + 2)) "$PAYROLL_LOG" | tail -n 40
            fi
            echo "$SCRIPT: the full output is in $PAYROLL_LOG"
        } >&2
        return 1
    fi
}

# apt_install <command prefix...> -- <packages...>: the prefix is empty or sudo.
# The frontend goes through env, after sudo: sudo drops the caller's variables,
# and debconf would ask its questions.
apt_install() {
    local prefix=()
    while [ "$1" != -- ]; do
        prefix+=("$1")
        shift
    done
    shift
    "${prefix[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
        "${prefix[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# Installs whatever in scripts/packages (and any extra names given) is missing,
# through sudo when not root. Without root and without sudo it says what to do
# and exits 1.
install_missing() {
    local wanted pkg missing=()
    wanted=$(sed -e 's/#.*//' "$ROOT/scripts/packages" | tr -s ' \t\n' '\n' | sed '/^$/d')
    for pkg in $wanted "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local count="${#missing[@]} packages"
    [ ${#missing[@]} -eq 1 ] && count="1 package"
    local prefix=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$SCRIPT: $count missing (${missing[*]}) and no sudo to install them: run ./$SCRIPT once as root, or install sudo." >&2
            exit 1
        fi
        prefix=(sudo)
    fi
    step "installing $count: ${missing[*]}" apt_install "${prefix[@]}" -- "${missing[@]}"
}

# configure_and_build <build dir> [cmake options...]
# Warnings stop the build when PAYROLL_WERROR=ON is in the environment, as
# scripts/test sets it.
configure_and_build() {
    local dir=$1
    shift
    step "configuring ${dir#"$ROOT"/}" cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DPAYROLL_WERROR=${PAYROLL_WERROR:-OFF}" "$@"
    step "building ${dir#"$ROOT"/}" cmake --build "$dir" -j "$JOBS"
}

# run_tests <build dir>: ctest's report stays on the terminal, where CI reads
# a failing test's output, and goes to the log too.
run_tests() {
    local dir=$1
    echo "== testing ${dir#"$ROOT"/}"
    echo "== testing ${dir#"$ROOT"/}: ctest" >>"$PAYROLL_LOG"
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" 2>&1 | tee -a "$PAYROLL_LOG"
}

# Lists the C++ sources, one a line: those git tracks or would track (new files
# not yet added count too), or every one in the tree outside build/ when it is
# no git clone. safe.directory lets root read a clone another user owns.
cxx_sources() {
    if git -c safe.directory="$ROOT" -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -c safe.directory="$ROOT" -C "$ROOT" ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'
    else
        (cd "$ROOT" && find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
    fi
}

# Fails, naming the files and the command that mends them, when a source is not
# formatted with the committed .clang-format.
check_format() {
    local unformatted=()
    local file
    while IFS= read -r file; do
        clang-format --dry-run --Werror "$ROOT/$file" >/dev/null 2>&1 || unformatted+=("$file")
    done < <(cxx_sources)
    [ ${#unformatted[@]} -eq 0 ] && return 0
    echo "Not formatted: ${unformatted[*]}"
    echo "Run ./scripts/format, then commit the result."
    return 1
}
