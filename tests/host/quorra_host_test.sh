#!/bin/sh
# Runs the C host of libquorra against the Dravo printer served by devsim, for both capability
# profiles (models 69 and 31) on both links (loopback TCP and a pseudo-terminal as COM3).
#   quorra_host_test.sh DEVSIM HOST LIBRARY WORK_DIR
set -u
devsim=$1 host=$2 lib=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
printer=
trap '[ -n "$printer" ] && kill $printer 2>/dev/null' EXIT

status=0
for run in "69 tcp KV-M73FVA" "31 tcp KV-M53FVA" "69 pty KV-M73FVA" "31 pty KV-M53FVA"; do
    set -- $run
    model=$1 link=$2 name=$3
    out=devsim_${model}_$link.out
    if [ "$link" = tcp ]; then
        "$devsim" dravo --model "$model" --tcp 0 > "$out" 2>&1 &
    else
        "$devsim" dravo --model "$model" --com 3 > "$out" 2>&1 &
    fi
    printer=$!
    # devsim prints where it serves first.
    where=
    for i in $(seq 200); do
        if [ "$link" = tcp ]; then
            where=$(sed -n 's/^devsim: .* listening on \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$out")
        else
            where=$(sed -n 's/^export FPRN_COM3=//p' "$out")
        fi
        [ -n "$where" ] && break
        kill -0 $printer 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$where" ]; then
        echo "model $model $link: devsim did not start:"; cat "$out"; status=1; continue
    fi
    if [ "$link" = tcp ]; then
        "$host" "$lib" "$where" "$name" > host_${model}_$link.txt 2>&1
    else
        FPRN_COM3=$where "$host" "$lib" 3 "$name" > host_${model}_$link.txt 2>&1
    fi
    result=$?
    kill $printer 2>/dev/null
    wait $printer 2>/dev/null
    printer=
    if [ $result -ne 0 ]; then
        echo "model $model $link: host failed ($result):"; cat host_${model}_$link.txt; status=1
    fi
    # The host's unknown command "W" is the one frame the printer may refuse.
    if grep -e '-> NAK' "$out" | grep -qv '^command W '; then
        echo "model $model $link: the printer refused frames:"; grep -e '-> NAK' "$out"; status=1
    fi
    grep -q '^command W -> NAK' "$out" || { echo "model $model $link: the unknown command was not refused"; status=1; }
done
[ $status -eq 0 ] && cd / && rm -rf "$work"
exit $status
