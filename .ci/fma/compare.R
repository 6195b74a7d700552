# Compares two saved batteries byte for byte: every value by its raw bytes
# (so NA and NaN, and NaN payloads, stay apart) and every warning text.
#   Rscript .ci/fma/compare.R REFERENCE OTHER LABEL
# Exits with status 1 and lists what differs.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3L)
a <- readRDS(args[1])
b <- readRDS(args[2])
raw_of <- function(v) if (is.double(v)) writeBin(v, raw(), endian = "little") else v
bad <- character()
if (!identical(names(a), names(b))) bad <- "the two batteries hold different results"
for (nm in intersect(names(a), names(b))) {
  va <- a[[nm]]$value
  vb <- b[[nm]]$value
  if (!identical(raw_of(va), raw_of(vb))) {
    i <- if (is.double(va) && is.double(vb) && length(va) == length(vb)) {
      which(!vapply(seq_along(va), function(k) identical(raw_of(va[k]), raw_of(vb[k])), TRUE))
    } else integer()
    detail <- if (length(i)) {
      sprintf("%d of %d elements, first at %d: %a vs %a", length(i), length(va), i[1], va[i[1]], vb[i[1]])
    } else "different shape"
    bad <- c(bad, sprintf("%s: %s", nm, detail))
  }
  if (!identical(a[[nm]]$warnings, b[[nm]]$warnings)) {
    bad <- c(bad, sprintf("%s: warnings differ (%d vs %d)", nm,
                          length(a[[nm]]$warnings), length(b[[nm]]$warnings)))
  }
}
if (length(bad)) {
  cat(sprintf("%s differs from the default build in %d places:\n", args[3], length(bad)))
  cat(paste0("  ", head(bad, 40), "\n"), sep = "")
  if (length(bad) > 40) cat(sprintf("  ... and %d more\n", length(bad) - 40))
  quit(status = 1L)
}
n <- sum(vapply(a, function(r) length(r$value), 0L))
cat(sprintf("%s: all %d results (%d values) identical to the default build\n", args[3], length(a), n))
