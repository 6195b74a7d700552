#!/usr/bin/env bash
# Installs the working tree into a private library, from a copy of the tree,
# so that several builds can run side by side without sharing object files.
#   bash tools/install-private.sh LIBDIR [extra R CMD INSTALL arguments]
# Then run R with R_LIBS=LIBDIR.
set -euo pipefail
lib=$1; shift
top=$(cd "$(dirname "$0")/.." && pwd)
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$lib"
tar -C "$top" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$src" -xf -
R CMD INSTALL -l "$lib" "$@" "$src" >"$lib/.install.log" 2>&1 || { cat "$lib/.install.log"; exit 1; }
