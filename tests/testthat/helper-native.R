# Builds a C file from tests/testthat/native/ with R CMD SHLIB, linked against
# the installed package's shared object, and loads it: the proof that other
# native code can call the library's exported functions by name.
native_build <- function(name) {
  src <- test_path("native", name)
  lib <- file.path(find.package("varkon"), "libs",
                   paste0("varkon", .Platform$dynlib.ext))
  dir <- tempfile("native-")
  dir.create(dir)
  file.copy(src, dir)
  out <- file.path(dir, paste0(tools::file_path_sans_ext(name), .Platform$dynlib.ext))
  log <- suppressWarnings(system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", "-o", shQuote(out), shQuote(file.path(dir, name))),
    env = c(paste0("PKG_LIBS=", shQuote(paste0(lib, " -Wl,-rpath,", dirname(lib))))),
    stdout = TRUE, stderr = TRUE))
  if (!file.exists(out)) stop("building ", name, " failed:\n", paste(log, collapse = "\n"))
  dyn.load(out)
}
