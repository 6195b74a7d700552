#!/usr/bin/env bash
# R CMD build (with the vignette) and R CMD check --as-cran on the tarball,
# PDF manual included.  Fails on any ERROR or WARNING, and on any NOTE other
# than those that only a first CRAN submission or the network causes.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
export DEBIAN_FRONTEND=noninteractive

# What the build and the check need on a fresh machine: the vignette engine
# and pandoc, the suggested packages, qpdf and tidy for --as-cran, and a small
# LaTeX for the PDF manual.
pkgs="r-cran-knitr r-cran-rmarkdown pandoc r-cran-testthat r-cran-rmpfr r-cran-fitdistrplus qpdf tidy
      r-cran-distributional r-cran-tibble r-cran-survival r-cran-future r-cran-future.apply r-cran-progressr r-cran-mclust
      texlive-latex-base texlive-latex-recommended texlive-fonts-recommended"
missing=""
for p in $pkgs; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing:$missing"
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing; } \
      >/tmp/check-apt.log 2>&1 || { tail -20 /tmp/check-apt.log; echo "apt-get failed"; exit 1; }
  else
    echo "not root, cannot install:$missing"
  fi
fi

# Build from a copy, so that nothing is compiled inside the working tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$top" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$work/src" -xf -
cd "$work"
if ! R CMD build src >build.log 2>&1; then
  cat build.log
  echo "R CMD build failed"
  exit 1
fi
tarball=$(ls varkon_*.tar.gz)
if ! tar -tzf "$tarball" | grep -q '^varkon/inst/doc/varkon.html$'; then
  echo "the tarball has no built vignette"
  exit 1
fi

# The manual's default fonts want inconsolata, which only the very large
# texlive-fonts-extra has; Times and Courier from texlive-fonts-recommended do.
export R_RD4PDF="times,hyper"
# The test that builds a package linked to varkon runs here too.
export NOT_CRAN=true
# gamlss comes from CRAN into the peer library when CRAN is reachable; a
# suggested package that is missing must not fail the check.
export _R_CHECK_FORCE_SUGGESTS_=false
if [ -n "${VARKON_PEER_LIB:-}" ]; then export R_LIBS="$VARKON_PEER_LIB${R_LIBS:+:$R_LIBS}"; fi
R CMD check --as-cran "$tarball" >check.log 2>&1
status=$?
cat check.log
[ -f varkon.Rcheck/00check.log ] || { echo "no check log"; exit 1; }
log=varkon.Rcheck/00check.log
echo "---- test summary"
grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' varkon.Rcheck/tests/testthat.Rout* | tail -1

fail=0
if [ $status -ne 0 ] || grep -q '\.\.\. ERROR' "$log"; then
  echo "check: ERROR"; fail=1
fi
if grep -q '\.\.\. WARNING' "$log"; then
  echo "check: WARNING"; fail=1
fi
# Each NOTE must be one of the known ones: "CRAN incoming feasibility" that
# says only "New submission" and names the maintainer, and "future file
# timestamps" when the time server cannot be reached.
notes=$(grep -E '\.\.\. NOTE' "$log" | sed -E 's/^\* checking (.*) \.\.\. NOTE$/\1/')
while IFS= read -r n; do
  [ -z "$n" ] && continue
  case "$n" in
    "CRAN incoming feasibility")
      body=$(awk '/^\* checking CRAN incoming feasibility/{f=1; next} /^\* /{f=0} f' "$log")
      extra=$(printf '%s\n' "$body" | grep -vE '^Maintainer: |^ *$|^New submission$' || true)
      if [ -n "$extra" ]; then echo "unexpected in the incoming NOTE:"; echo "$extra"; fail=1; fi
      ;;
    "for future file timestamps")
      grep -A2 'checking for future file timestamps' "$log" | grep -q 'unable to verify current time' \
        || { echo "unexpected timestamp NOTE"; fail=1; }
      ;;
    *)
      echo "unexpected NOTE: $n"; fail=1
      ;;
  esac
done <<<"$notes"

if [ $fail -ne 0 ]; then
  echo "---- test output"
  cat varkon.Rcheck/tests/testthat.Rout.fail 2>/dev/null | tail -60
  exit 1
fi
echo "R CMD check --as-cran: no ERROR, no WARNING, only the expected NOTEs"
