# Shared by the reliability stages (.ci/stages/{asan,valgrind,gctorture,large}.sh);
# sourced, with the stage's name as its argument.
#
#   VARKON_TREE=DIR   test the package tree in DIR instead of this repository
#                     (it is installed into a private library of the stage)
#   VARKON_KEEP=1     keep the stage's work directory (logs, libraries)
#
# Without VARKON_TREE the stages test the varkon that R finds as it is set
# up (CI installs it into the default library first); if R finds none, this
# repository is installed into a private library.
set -u
vk_stage=$1
VK_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
VK_REL=$VK_TOP/.ci/reliability
VK_TREE=$(cd "${VARKON_TREE:-$VK_TOP}" && pwd)
VK_WORK=$(mktemp -d "${TMPDIR:-/tmp}/varkon-$vk_stage.XXXXXX")
if [ "${VARKON_KEEP:-0}" = 1 ]; then
  echo "work directory: $VK_WORK"
else
  trap 'rm -rf "$VK_WORK"' EXIT
fi
export DEBIAN_FRONTEND=noninteractive

vk_say() { printf -- '-- %s: %s (%s)\n' "$vk_stage" "$*" "$(date -u +%H:%M:%S)"; }
vk_fail() { printf -- '-- %s FAILED: %s\n' "$vk_stage" "$*"; exit 1; }

# Installs the Debian packages that are missing (as root; apt lists are
# refreshed only when a first attempt fails).
vk_apt() {
  local missing="" p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
  [ -z "$missing" ] && return 0
  [ "$(id -u)" = 0 ] || vk_fail "missing packages:$missing (run as root to install them)"
  vk_say "installing$missing"
  { apt-get install -y -qq --no-install-recommends $missing ||
      { apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing; }
  } >"$VK_WORK/apt.log" 2>&1 || { tail -20 "$VK_WORK/apt.log"; vk_fail "apt-get install$missing"; }
}

# vk_install LIB [R CMD INSTALL arguments]: installs VK_TREE into LIB from a
# copy, so that no object file lands in the tree itself.
vk_install() {
  local lib=$1; shift
  local src=$VK_WORK/src-$(basename "$lib")
  mkdir -p "$lib" "$src"
  tar -C "$VK_TREE" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$src" -xf -
  R CMD INSTALL --no-docs --no-multiarch -l "$lib" "$@" "$src" >"$lib.log" 2>&1 ||
    { cat "$lib.log"; vk_fail "installing $VK_TREE into $lib"; }
}

# Makes R_LIBS point at the build to test (see the top of this file) and
# sets VK_SO to its shared object.
vk_normal_build() {
  if [ -n "${VARKON_TREE:-}" ] ||
     ! Rscript -e 'suppressPackageStartupMessages(library(varkon))' >/dev/null 2>&1; then
    vk_say "installing $VK_TREE into a private library"
    vk_install "$VK_WORK/lib"
    export R_LIBS="$VK_WORK/lib${R_LIBS:+:$R_LIBS}"
  fi
  VK_SO=$(Rscript -e 'cat(file.path(find.package("varkon"), "libs", "varkon.so"))')
  [ -f "$VK_SO" ] || vk_fail "no shared object at $VK_SO"
  vk_say "testing $VK_SO"
}

# Builds the native caller of .ci/reliability/native.c against VK_SO into
# VK_WORK/shim.so (a copy of the source, so the build leaves nothing behind).
vk_shim() {
  mkdir -p "$VK_WORK/shim"
  cp "$VK_REL/native.c" "$VK_WORK/shim/h4_native.c"
  PKG_LIBS="$VK_SO -Wl,-rpath,$(dirname "$VK_SO")" R CMD SHLIB -o "$VK_WORK/shim.so" \
    "$VK_WORK/shim/h4_native.c" >"$VK_WORK/shim.log" 2>&1 ||
    { cat "$VK_WORK/shim.log"; vk_fail "building the native caller"; }
}
