# Shared by the bench scripts: their command-line options and the varkon they
# measure.  Sourced by a script after it has found the repository root.

# opt(name, default): the value of --name=value (the last one given), TRUE
# for a bare --name, default when absent.
bench_options <- function(argv) {
  function(name, default) {
    hit <- grep(paste0("^--", name, "(=|$)"), argv, value = TRUE)
    if (!length(hit)) return(default)
    v <- sub(paste0("^--", name, "=?"), "", hit[length(hit)])
    if (identical(v, "")) TRUE else v
  }
}

# The library holding the varkon to measure: --installed takes the one that
# library() finds, --lib=DIR a given one; otherwise the tree is installed
# into a fresh temporary library.
bench_varkon_lib <- function(opt, top) {
  if (isTRUE(opt("installed", FALSE))) return(dirname(find.package("varkon")))
  lib <- opt("lib", NA)
  if (!is.na(lib)) return(lib)
  lib <- tempfile("varkon-lib-")
  dir.create(lib)
  st <- system2("bash", c(shQuote(file.path(top, "tools", "install-private.sh")), shQuote(lib)))
  if (st != 0) stop("installing varkon failed (see ", file.path(lib, ".install.log"), ")")
  lib
}

# The package repository: the one R is set to use, or, where none is set,
# the first mirror of R's own list (chooseCRANmirror, without a menu).
bench_repos <- function() {
  repos <- getOption("repos")
  if (is.null(repos) || !length(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
    utils::chooseCRANmirror(graphics = FALSE, ind = 1)
    repos <- getOption("repos")
  }
  repos
}
