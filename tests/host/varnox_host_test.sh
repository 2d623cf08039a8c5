#!/bin/sh
# Runs the C host of libvarnox against two registers served by devsim at once: a session against a
# healthy one (COM1), whose results and received keys must match the literal files, and dtsSum
# against a silent one (COM3). Real time: the whole takes what the session takes.
#   varnox_host_test.sh DEVSIM HOST LIBRARY EXPECTED_DIR WORK_DIR
set -u
devsim=$1 host=$2 lib=$3 expected=$4 work=$5
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1

"$devsim" datecs-register --com 1 --keys keys.txt > healthy.out 2>&1 &
healthy=$!
"$devsim" datecs-register --com 3 --fault silence > silent.out 2>&1 &
silent=$!
trap 'kill $healthy $silent 2>/dev/null' EXIT

# Each prints its export line first.
for i in $(seq 100); do
    grep -q '^export FPRN_COM1=' healthy.out 2>/dev/null && grep -q '^export FPRN_COM3=' silent.out 2>/dev/null && break
    sleep 0.05
done
FPRN_COM1=$(sed -n 's/^export FPRN_COM1=//p' healthy.out)
FPRN_COM3=$(sed -n 's/^export FPRN_COM3=//p' silent.out)
[ -n "$FPRN_COM1" ] && [ -n "$FPRN_COM3" ] || { echo "devsim did not start"; exit 1; }

FPRN_COM1=$FPRN_COM3 VARNOX_TRACE= "$host" "$lib" silent > silent.txt &
silentHost=$!
FPRN_COM1=$FPRN_COM1 VARNOX_TRACE=trace.log "$host" "$lib" session > session.txt
sessionStatus=$?
wait $silentHost
silentStatus=$?
kill $healthy $silent 2>/dev/null
wait $healthy $silent 2>/dev/null

status=0
[ $sessionStatus -eq 0 ] && [ $silentStatus -eq 0 ] || { echo "host failed: $sessionStatus $silentStatus"; status=1; }
diff -u "$expected/varnox_session_results.txt" session.txt || status=1
diff -u "$expected/varnox_session_keys.txt" keys.txt || status=1
diff -u "$expected/varnox_silent_results.txt" silent.txt || status=1
if grep -q ' refused ' healthy.out; then
    echo "the register refused bytes:"; grep ' refused ' healthy.out; status=1
fi
[ $status -eq 0 ] && rm -rf "$work"
exit $status
