#!/usr/bin/env bash
# gctorture stage: the five entry points called with inputs that must be
# coerced (integer and logical vectors and parameters, four-element integer
# and logical med), once normally and once under gctorture(TRUE); the two
# runs must agree bit for bit, warnings and errors included.  A result or a
# coerced copy left unprotected is collected and reused under gctorture.
# See .ci/reliability/common.sh for VARKON_TREE and VARKON_KEEP.
. "$(dirname "$0")/../reliability/common.sh" gctorture

vk_normal_build
vk_say "gctorture table"
if ! Rscript "$VK_REL/exercise.R" torture >"$VK_WORK/torture.log" 2>&1; then
  grep -v '^  ' "$VK_WORK/torture.log" | head -n 40
  grep -A2 -m 5 MISMATCH "$VK_WORK/torture.log" | cut -c1-400
  vk_fail "results differ under gctorture"
fi
tail -n 2 "$VK_WORK/torture.log"
vk_say "no findings"
