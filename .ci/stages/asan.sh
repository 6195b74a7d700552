#!/usr/bin/env bash
# Sanitizer stage: varkon built with AddressSanitizer and UndefinedBehavior-
# Sanitizer into a library of its own, then the whole test suite and the
# call table of .ci/reliability (native callers included) run against it.
# R itself is not instrumented, so the sanitizer runtimes are preloaded.
# Both run with threads (VARKON_THREADS=4, VARKON_THREADS_GRAIN=256).
# Any sanitizer report fails the stage.  See .ci/reliability/common.sh for
# VARKON_TREE and VARKON_KEEP.
. "$(dirname "$0")/../reliability/common.sh" asan

vk_apt g++
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
if [ ! -f "$asan" ] || [ ! -f "$ubsan" ]; then
  vk_apt libasan8 libubsan1 libgcc-12-dev
  asan=$(g++ -print-file-name=libasan.so)
  ubsan=$(g++ -print-file-name=libubsan.so)
fi
[ -f "$asan" ] && [ -f "$ubsan" ] || vk_fail "no sanitizer runtimes for $(g++ --version | head -1)"

vk_say "building the sanitized library"
# The test load of R CMD INSTALL would run without the preloaded runtimes.
R_MAKEVARS_USER=$VK_REL/asan.mk vk_install "$VK_WORK/asan-lib" --no-test-load
grep -q -- '-fsanitize=address,undefined' "$VK_WORK/asan-lib.log" ||
  vk_fail "the sanitizer flags did not reach the compiler"
export R_LIBS="$VK_WORK/asan-lib${R_LIBS:+:$R_LIBS}"
VK_SO=$VK_WORK/asan-lib/varkon/libs/varkon.so
nm -D "$VK_SO" | grep -q __asan_report || vk_fail "$VK_SO is not instrumented"

mkdir -p "$VK_WORK/san"
# Reports go to files as well, so that one from a child process (the native
# callers are compiled by the suite) is not lost with its exit status.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$VK_WORK/san/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$VK_WORK/san/ubsan"
vk_shim   # built before the runtimes are preloaded
export LD_PRELOAD="$asan:$ubsan"

loaded=$(Rscript -e 'library(varkon); cat(getLoadedDLLs()[["varkon"]][["path"]])' 2>&1) ||
  { echo "$loaded"; vk_fail "the sanitized library does not load"; }
[ "$loaded" = "$VK_SO" ] || vk_fail "R loaded $loaded, not the sanitized build"

status=0
# The suite and the call table run on 4 threads with the grain forced down,
# so that the threaded paths (chunks, speculative sweeps, threaded sort) run
# under the sanitizers on the suite's short inputs too; results are the same
# bits as on one thread, so every bit test of the suite still applies.
export VARKON_THREADS=4 VARKON_THREADS_GRAIN=256
vk_say "test suite (4 threads, grain 256)"
(cd "$VK_TREE" && Rscript tools/run-tests.R tests/testthat) >"$VK_WORK/suite.log" 2>&1 || status=1
tail -n 3 "$VK_WORK/suite.log"
vk_say "call table"
Rscript "$VK_REL/exercise.R" run --shim "$VK_WORK/shim.so" >"$VK_WORK/calls.log" 2>&1 || status=1
tail -n 2 "$VK_WORK/calls.log"
unset LD_PRELOAD

reports=$(ls "$VK_WORK/san" 2>/dev/null)
if [ -n "$reports" ]; then
  ls "$VK_WORK"/san/* | head -n 3 | while read -r f; do echo "==== $f"; head -n 25 "$f"; done
  echo "($(ls "$VK_WORK"/san | wc -l) report files)"
  vk_fail "sanitizer reports"
fi
if [ "$status" != 0 ]; then
  grep -E 'Failure|Error|FAIL|MISMATCH|PROBLEM' "$VK_WORK/suite.log" "$VK_WORK/calls.log" | head -n 40
  tail -n 40 "$VK_WORK/suite.log"
  vk_fail "the suite or the call table failed under the sanitizers"
fi
vk_say "no findings"
