# Sourced by scripts/run and scripts/test.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs whatever in scripts/packages (and any extra names given) is missing.
install_missing() {
    local wanted missing=()
    wanted=$(sed -e 's/#.*//' "$ROOT/scripts/packages" | tr -s ' \t\n' '\n' | sed '/^$/d')
    for pkg in $wanted "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build <build dir> [cmake options...]
# Warnings stop the build when PAYROLL_WERROR=ON is in the environment, as
# scripts/test sets it.
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DPAYROLL_WERROR=${PAYROLL_WERROR:-OFF}" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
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
