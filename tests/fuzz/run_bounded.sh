#!/usr/bin/env bash
# The bounded fuzz run of the fuzz build (CTest runs it): the libFuzzer
# target for VX_DIVA_FUZZ_RUNS inputs (default 20000, about half a minute),
# from the seed corpus and every kept regression input; what it finds worth
# keeping goes to the build's fuzz_corpus. Progress lines are left out, the
# final figures (runs, cov, ft) stay.
#
#   run_bounded.sh FUZZ_TARGET SOURCE_DIR BUILD_DIR
#
# A fault fails the run and leaves BUILD_DIR/crash-* (or timeout-*): copy it
# to tests/fuzz/regressions/ under a name that says what it shows.
set -uo pipefail
target=$1 source=$2 build=$3
mkdir -p "${build}/fuzz_corpus"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"${target}" -runs="${VX_DIVA_FUZZ_RUNS:-20000}" -dict="${source}/records.dict" -max_len=512 \
  -timeout=60 -print_final_stats=1 -artifact_prefix="${build}/" \
  "${build}/fuzz_corpus" "${source}/corpus" "${source}/regressions" 2>&1 |
  grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|NEW_FUNC|^INFO: |# Uses: |recommended dictionary'
status=${PIPESTATUS[0]}
[ "${status}" -eq 0 ] || echo "fuzz: FAILED; the input is in ${build}/crash-* or ${build}/timeout-*"
exit "${status}"
