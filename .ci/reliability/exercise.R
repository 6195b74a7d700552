# Runs the call table of calls.R against the installed varkon.
#   Rscript exercise.R run [--shim SO] [--save FILE] [--compare FILE]
#       every call once; each value is made to decide branches byte by byte
#       (what a memory checker needs to see an unwritten element); --save
#       keeps the records, --compare fails on any difference from a saved run
#   Rscript exercise.R torture
#       every call of the gctorture table once normally, then again under
#       gctorture(TRUE); fails unless both runs agree bit for bit, warnings
#       and errors included
# Exits with status 1 on any finding.
args <- commandArgs(TRUE)
# This file's directory, whether run by Rscript (--file=) or by R -f.
cl <- commandArgs(FALSE)
self <- sub("^--file=", "", grep("^--file=", cl, value = TRUE))
if (!length(self)) self <- cl[match("-f", cl) + 1L]
here <- dirname(self[1])
opt <- function(name) {
  i <- match(name, args)
  if (is.na(i)) NULL else args[i + 1L]
}
mode <- args[1]
suppressPackageStartupMessages(library(varkon))
source(file.path(here, "calls.R"))
shim <- opt("--shim")
if (!is.null(shim)) dyn.load(shim)
calls <- if (identical(mode, "torture")) vk_torture_calls() else vk_calls(shim = !is.null(shim))
cat(sprintf("varkon from %s; %d calls\n", find.package("varkon"), length(calls)))

findings <- 0L
if (identical(mode, "run")) {
  t0 <- proc.time()[["elapsed"]]
  recs <- vk_run_all(calls)
  invisible(lapply(recs, vk_touch))
  cat(sprintf("ran in %.1f s\n", proc.time()[["elapsed"]] - t0))
  if (!is.null(opt("--save"))) saveRDS(recs, opt("--save"))
  if (!is.null(opt("--compare")))
    findings <- findings + vk_compare(readRDS(opt("--compare")), recs, "against the plain run")
} else if (identical(mode, "torture")) {
  plain <- vk_run_all(calls)
  t0 <- proc.time()[["elapsed"]]
  tortured <- vk_run_all(calls, torture = TRUE)
  cat(sprintf("tortured run in %.1f s\n", proc.time()[["elapsed"]] - t0))
  findings <- findings + vk_compare(plain, tortured, "under gctorture")
} else {
  stop("mode must be run or torture")
}
for (p in unique(vk_problems)) cat("PROBLEM", p, "\n")
findings <- findings + length(vk_problems)
cat(sprintf("%d findings\n", findings))
quit(status = if (findings > 0) 1L else 0L)
