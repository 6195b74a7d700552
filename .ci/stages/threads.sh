#!/usr/bin/env bash
# Thread stage: the same-bits battery (bench/same-bits.R: every function and
# case, warnings and errors included) run with one thread and compared byte
# for byte with 2, 4 and as many threads as the machine has processors.
# The grain is forced down (VARKON_THREADS_GRAIN) so that the battery's short
# calls take the threaded paths as well as its long ones.  See
# .ci/reliability/common.sh for VARKON_TREE and VARKON_KEEP.
. "$(dirname "$0")/../reliability/common.sh" threads

vk_normal_build
lib=$(Rscript -e 'cat(dirname(find.package("varkon")))')
cores=$(nproc 2>/dev/null || echo 2)
counts=$(printf '%s\n' 2 4 "$cores" | awk '!seen[$0]++' | paste -sd, -)
vk_say "1 thread against $counts"
Rscript "$VK_TOP/bench/same-bits.R" --threads=1,"$counts" --grain=64 "$lib" ||
  vk_fail "results differ between thread counts"
vk_say "no findings"
