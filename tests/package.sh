#!/usr/bin/env bash
# Builds the Debian package of a build tree into a temporary folder and checks
# it as Debian would: lintian reports no error, the documents Debian expects
# are there, and the changelog names the package's version.
#   package.sh <build dir>
# Exits 77, which CTest reports as skipped, where lintian is missing.
set -euo pipefail
build=$1
if ! command -v lintian >/dev/null; then
    echo "Skipped: lintian is not installed (Debian package lintian)."
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(echo "$work"/*.deb)
echo "== $(basename "$deb")"

status=0
# Warnings are printed to be seen; only errors fail (docs/development.md lists those left).
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=1
grep -v 'running with root privileges' "$work/lintian.log" || true

contents=$(dpkg-deb -c "$deb")
for file in usr/bin/payroll usr/share/doc/payroll/copyright usr/share/doc/payroll/changelog.Debian.gz \
    usr/share/doc/payroll/changelog.gz usr/share/man/man1/payroll.1.gz usr/share/man/ru/man1/payroll.1.gz \
    usr/share/man/man1/payroll-statement.1.gz usr/share/man/ru/man1/payroll-statement.1.gz; do
    grep -q "\./$file\$" <<<"$contents" || { echo "missing from the package: /$file"; status=1; }
done

# What the program loads: Qt's widgets and print support, found by dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6printsupport6 fonts-liberation; do
    grep -q "\b$package\b" <<<"$depends" || { echo "Depends lacks $package: $depends"; status=1; }
done

dpkg-deb -x "$deb" "$work/root"

# man picks the Russian pages under a Russian locale, built here as the system may have none.
mkdir -p "$work/locale"
if localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >/dev/null 2>&1 || [ -d "$work/locale/ru_RU.UTF-8" ]; then
    for page in payroll payroll-statement; do
        shown=$(LOCPATH="$work/locale" LC_ALL=ru_RU.UTF-8 MANPATH="$work/root/usr/share/man" MANWIDTH=80 man "$page" 2>&1)
        grep -q '^ИМЯ$' <<<"$shown" || { echo "man $page under ru_RU.UTF-8 shows no Russian page:"; head -5 <<<"$shown"; status=1; }
    done
else
    echo "the Russian pages' choice by locale is not checked: localedef cannot build ru_RU.UTF-8 (package locales)"
fi
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$work/root/usr/share/doc/payroll/changelog.Debian.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
if [ "$logged" != "$version" ]; then
    echo "the changelog's newest entry is $logged, the package is $version"
    status=1
fi
exit $status
