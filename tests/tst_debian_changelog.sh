#!/usr/bin/env bash
# The Debian changelog made from a CHANGELOG.md: one entry per release, newest
# first, nothing of the unreleased changes, texts kept byte for byte, and a
# stop when the newest release is not the package's version.
#   tst_debian_changelog.sh <source root>
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cat >"$work/CHANGELOG.md" <<'MD'
# Changelog

Text before the first release, with a [link](https://example.org).

## [Unreleased]

### Added
- Not released yet.

## [1.1.0] - 2024-02-29

### Added
- A change whose text runs on over three lines of the markdown file, so that the
  Debian changelog has to wrap it again at its own width; it keeps [brackets] and
  semicolons; as they are.

### Changed

### Fixed
- A short one.

## [1.0.0] - 2026-12-22

### Added
- The first release.
MD

generate() {
    cmake -DCHANGELOG="$work/CHANGELOG.md" -DOUTPUT="$work/changelog" -DPACKAGE=payroll -DVERSION="$1" \
        -DREVISION=1 "-DMAINTAINER=Payroll developers <dev@payroll.example>" \
        -P "$root/cmake/DebianChangelog.cmake" >"$work/cmake.log" 2>&1
}

generate 1.1.0 || { fail "generation failed"; cat "$work/cmake.log"; }
cat >"$work/expected" <<'TEXT'
payroll (1.1.0-1) unstable; urgency=medium

  Added:
  * A change whose text runs on over three lines of the markdown file, so that
    the Debian changelog has to wrap it again at its own width; it keeps
    [brackets] and semicolons; as they are.
  Fixed:
  * A short one.

 -- Payroll developers <dev@payroll.example>  Thu, 29 Feb 2024 00:00:00 +0000

payroll (1.0.0-1) unstable; urgency=medium

  Added:
  * The first release.

 -- Payroll developers <dev@payroll.example>  Tue, 22 Dec 2026 00:00:00 +0000
TEXT
diff -u "$work/expected" "$work/changelog" || fail "the changelog differs from the expected one"
if command -v dpkg-parsechangelog >/dev/null; then
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = 1.1.0-1 ] || fail "dpkg-parsechangelog reads another version"
    [ "$(dpkg-parsechangelog -l "$work/changelog" --format rfc822 --all | grep -c "^Version:")" = 2 ] ||
        fail "dpkg-parsechangelog finds no two entries"
fi

if generate 1.2.0; then
    fail "a package version newer than the newest release was accepted"
elif ! grep -q 'newest release is "1.1.0", but the package is version 1.2.0' "$work/cmake.log"; then
    fail "the version mismatch is not explained:"
    cat "$work/cmake.log"
fi

if [ $failures -eq 0 ]; then
    echo "Debian changelog: all cases passed"
fi
exit $((failures > 0))
