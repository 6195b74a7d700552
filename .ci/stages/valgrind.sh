#!/usr/bin/env bash
# Valgrind stage: the call table of .ci/reliability (every R entry point
# through every branch, and every function exported to native code) under
# memcheck against the normal build.  Any invalid read or write, or any use
# of an uninitialised value, fails the stage; memory that R itself still
# holds at exit is not looked at.  See .ci/reliability/common.sh for
# VARKON_TREE and VARKON_KEEP.
. "$(dirname "$0")/../reliability/common.sh" valgrind

vk_apt valgrind
vk_normal_build
vk_shim

vk_say "call table under valgrind"
mkdir -p "$VK_WORK/vg"
status=0
R -d "valgrind --error-exitcode=97 --track-origins=yes --leak-check=no --num-callers=12 \
      --log-file=$VK_WORK/vg/memcheck.%p" \
  --vanilla --slave -f "$VK_REL/exercise.R" --args run --shim "$VK_WORK/shim.so" \
  >"$VK_WORK/calls.log" 2>&1 || status=$?
tail -n 2 "$VK_WORK/calls.log"

# Every process valgrind followed leaves a log; one with errors fails the
# stage even if its exit status was lost.
errors=$(grep -l -E 'ERROR SUMMARY: [1-9]' "$VK_WORK"/vg/memcheck.* 2>/dev/null)
if [ -n "$errors" ]; then
  for f in $errors; do echo "==== $f"; grep -v '^==[0-9]*== *$' "$f" | head -n 80; done
  vk_fail "memcheck errors"
fi
if [ "$status" != 0 ]; then
  tail -n 30 "$VK_WORK/calls.log"
  vk_fail "the call table exited with status $status under valgrind"
fi
grep -q 'ERROR SUMMARY: 0 errors' "$VK_WORK"/vg/memcheck.* || vk_fail "no memcheck summary"
vk_say "no findings"
