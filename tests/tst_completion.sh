#!/bin/sh
# The bash completion offers each command exactly the options its help lists.
tool=$1
script=$2
status=0
for command in show export import process check; do
    offered=$(sed -n "s/^ *$command) options=\"\(.*\)\" ;;\$/\1/p" "$script" | tr ' ' '\n' | sort -u)
    listed=$("$tool" help "$command" | grep -o -- '--[a-z-]*' | grep -vx -- '--help' | sort -u)
    if [ "$offered" != "$listed" ]; then
        echo "$command: the completion offers:" $offered
        echo "$command: its help lists:" $listed
        status=1
    fi
done
exit $status
