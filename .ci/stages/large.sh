#!/usr/bin/env bash
# Large-input stage: a call of each function on 10^7 elements against the
# same elements in ten smaller calls (.ci/reliability/large.R).  Needs about
# 1.5 GB of memory.  VARKON_LARGE_N sets another size; see
# .ci/reliability/common.sh for VARKON_TREE and VARKON_KEEP.
. "$(dirname "$0")/../reliability/common.sh" large

vk_normal_build
vk_say "large inputs"
Rscript "$VK_REL/large.R" || vk_fail "large inputs"
vk_say "no findings"
