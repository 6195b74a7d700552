# Runs the test suite against the installed package and ends with the line
# "N passed, N failed"; exits with status 1 when any expectation fails.
#   Rscript tools/run-tests.R            (from the repository root)
suppressPackageStartupMessages({
  library(testthat)
  library(varkon)
})
# Every failure is counted: the run never stops early.
options(testthat.progress.max_fails = Inf)
dir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "tests/testthat"
res <- as.data.frame(test_dir(dir, reporter = ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, package = "varkon", load_package = "installed"))
failed <- sum(res$failed) + sum(res$error)
passed <- sum(res$passed)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
