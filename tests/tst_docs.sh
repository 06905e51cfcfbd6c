#!/usr/bin/env bash
# The documents as a reader follows them: every relative link in README.md and
# docs/ leads to a file, and to a heading there when it names one; and each
# Russian manual page names the same options as its English one.
#   tst_docs.sh <source dir>
set -uo pipefail
root=$1
export LC_ALL=C.UTF-8 # the headings' lower case is Unicode's
status=0
fail() { echo "FAIL: $*"; status=1; }

# A heading's anchor as the Markdown renderers make it: lower case, punctuation
# dropped, spaces as hyphens.
slugs() {
    sed -n 's/^#\{1,6\} \+//p' "$1" | while IFS= read -r heading; do
        heading=${heading,,}
        sed -e 's/[^[:alnum:] _-]//g' -e 's/ /-/g' <<<"$heading"
    done
}

while IFS= read -r doc; do
    dir=$(dirname "$doc")
    # Links outside code: [text](target), neither a web address nor a mail one.
    while IFS= read -r target; do
        case $target in http://* | https://* | mailto:*) continue ;; esac
        file=${target%%#*}
        anchor=
        [[ $target == *#* ]] && anchor=${target#*#}
        [ -n "$file" ] && path="$dir/$file" || path=$doc
        if [ ! -e "$path" ]; then
            fail "${doc#"$root"/}: the link $target leads to no file"
        elif [ -n "$anchor" ] && ! grep -qxF -- "$anchor" <<<"$(slugs "$path")"; then
            fail "${doc#"$root"/}: the link $target leads to no heading of ${path#"$root"/}"
        fi
    done < <(sed '/^```/,/^```/d' "$doc" | grep -o '\](\([^)]*\))' | sed 's/^](\(.*\))$/\1/')
done < <(find "$root/README.md" "$root/docs" -name '*.md')

# The options a page names, each once: --long and -x forms as groff writes them.
options() { grep -o '\\-\\-[a-z][a-z-]*\|\\-[a-z]\b' "$1" | sed 's/\\//g' | sort -u; }
for page in data/payroll.1 src/tool/payroll-statement.1; do
    russian="$(dirname "$page")/ru/$(basename "$page")"
    if [ ! -f "$root/$russian" ]; then
        fail "$page has no Russian version $russian"
        continue
    fi
    differ=$(diff <(options "$root/$page") <(options "$root/$russian") | sed -n 's/^[<>] //p' | tr '\n' ' ')
    [ -z "$differ" ] || fail "$page and $russian do not name the same options: $differ"
done

[ $status = 0 ] && echo "all links lead somewhere; the Russian pages name the English pages' options"
exit $status
