#!/bin/sh
# check_signal_sample.sh PROGRAM SIGNAL: runs the sample of docs/signals.md,
# sends it SIGNAL (INT or TERM) once it says it is running, and checks that
# it stopped as the document says: its summary printed, exit status 128 +
# the signal's number. CTest's timeout bounds the whole run.
set -u
program=$1
signal=$2
case "${signal}" in
  INT) number=2 ;;
  TERM) number=15 ;;
  *) echo "check_signal_sample.sh: INT or TERM, not '${signal}'"; exit 2 ;;
esac
output=$(mktemp)
trap 'rm -f "${output}"' EXIT

"${program}" >"${output}" 2>&1 &
pid=$!
until grep -q '^running' "${output}"; do
  if ! kill -0 "${pid}" 2>/dev/null; then
    cat "${output}"
    echo "FAIL: the sample ended before it was running"
    exit 1
  fi
  sleep 0.05
done
kill -s "${signal}" "${pid}"
wait "${pid}"
status=$?
cat "${output}"

want=$((128 + number))
if [ "${status}" -ne "${want}" ]; then
  echo "FAIL: exit status ${status} after SIG${signal}, not ${want}"
  exit 1
fi
if ! grep -q "^stopped by signal ${number}:" "${output}"; then
  echo "FAIL: no summary after SIG${signal}"
  exit 1
fi
echo "stopped cleanly on SIG${signal}, exit status ${status}"
