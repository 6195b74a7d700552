#!/usr/bin/env bash
# Proves that no build fuses a multiplication and an addition: the package is
# installed three times into temporary libraries -- with the default flags,
# with g++ told to use FMA instructions (-mfma -march=haswell, or
# -march=native where the CPU is not a haswell superset), and with clang++
# and -march=native (without OpenMP) when clang++ exists -- and one fixed battery of results
# (qgl, qdgl, rgl, pgl, dgl over every case, tails included) must come out
# byte for byte the same under each.  Exits non-zero on any difference.
set -u
cd "$(dirname "$0")/../.."
top=$(pwd)

if ! grep -qw fma /proc/cpuinfo 2>/dev/null; then
  echo "fma stage skipped: the CPU has no fma flag in /proc/cpuinfo, so no build here can fuse"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varkon-fma.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The haswell target needs these flags besides fma; elsewhere the CPU's own.
march=haswell
for f in avx2 bmi1 bmi2 movbe f16c; do
  grep -qw "$f" /proc/cpuinfo || march=native
done

# build NAME MAKEVARS-TEXT PATTERN: installs a fresh copy of the tree into
# $work/NAME/lib with that user Makevars; PATTERN must appear in the
# compiler lines of the log, as proof that the flags were used.
build() {
  local name=$1 makevars=$2 pattern=$3 dir="$work/$1"
  mkdir -p "$dir/src" "$dir/lib"
  tar -C "$top" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$dir/src" -xf -
  printf '%s\n' "$makevars" >"$dir/Makevars"
  if ! R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL --no-test-load -l "$dir/lib" "$dir/src" \
      >"$dir/install.log" 2>&1; then
    echo "$name build failed:"
    tail -30 "$dir/install.log"
    return 1
  fi
  if [ -n "$pattern" ] && ! grep -E '^(g\+\+|clang\+\+)' "$dir/install.log" | grep -q -- "$pattern"; then
    echo "$name build did not use '$pattern'; its compiler lines:"
    grep -E '^(g\+\+|clang\+\+)' "$dir/install.log" | head -3
    return 1
  fi
  echo "$name build: $(grep -E '^(g\+\+|clang\+\+).* -c shape.cpp' "$dir/install.log" | head -1)"
}

battery() {
  Rscript "$top/.ci/fma/battery.R" "$work/$1/lib" "$work/$1.rds"
}

status=0
build default "" "" && battery default || { echo "the default build gave no battery"; exit 1; }

fmaflags="-g -O3 -march=$march -mfma"
if build gcc-fma "CXX17FLAGS = $fmaflags
CXXFLAGS = $fmaflags" "-mfma" && battery gcc-fma; then
  Rscript "$top/.ci/fma/compare.R" "$work/default.rds" "$work/gcc-fma.rds" "g++ $fmaflags" || status=1
else
  status=1
fi

if command -v clang++ >/dev/null 2>&1; then
  clangflags="-g -O2 -march=native"
  # Without OpenMP (clang has no omp.h here, as on macOS): this build also
  # proves that the package builds and gives the same bytes without threads.
  if build clang "CXX17 = clang++
CXX = clang++
CXX17FLAGS = $clangflags
CXXFLAGS = $clangflags
SHLIB_OPENMP_CXXFLAGS =" "clang++" && battery clang; then
    Rscript "$top/.ci/fma/compare.R" "$work/default.rds" "$work/clang.rds" "clang++ $clangflags" || status=1
  else
    status=1
  fi
else
  echo "clang++ not found: the clang build is skipped"
fi

exit $status
