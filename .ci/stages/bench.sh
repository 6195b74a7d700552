#!/usr/bin/env bash
# Benchmark stage: runs bench/run.R once at n = 10^3 to keep it working.  The
# times it prints are never judged.  The stage fails only when the bench does
# not run, or when its floor loops or its instrumented copy of the sweeps no
# longer compute what the package computes.  The peer (gld from CRAN) is
# tried and skipped with a message when CRAN cannot be reached.
set -u
cd "$(dirname "$0")/../.."
timeout 1500 Rscript bench/run.R --n=1e3 --reps=3
