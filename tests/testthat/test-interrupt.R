# Ctrl-C in a long compiled call: a child R process gets SIGINT one second
# into the call and must be back in R, in its interrupt handler, within two
# seconds; the next call of the same process must run normally (nothing of
# the interrupt is left behind).

# Runs setup and then call in a child Rscript on `threads` threads, signals
# it one second into the call; the outcome, the latency of the handler and
# what the child computed after it.
interrupt_child <- function(setup, call, threads) {
  dir <- tempfile("vk-int-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  lib <- dirname(find.package("varkon"))
  code <- c(
    sprintf('library(varkon, lib.loc = "%s")', lib),
    sprintf("glthreads(%d)", threads),
    setup,
    sprintf('writeLines(as.character(Sys.getpid()), "%s/pid")', dir),
    sprintf("r <- tryCatch({ %s; 'completed' }, interrupt = function(e) 'interrupted')", call),
    "t1 <- as.numeric(Sys.time())",
    "after <- pgl(c(-1, 0, 1))",
    sprintf('writeLines(c(r, format(t1, digits = 17), format(after, digits = 17)), "%s/out")', dir))
  script <- file.path(dir, "child.R")
  writeLines(code, script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  for (i in 1:3000) if (file.exists(pid_file) || file.exists(out_file)) break else Sys.sleep(0.02)
  Sys.sleep(0.05)
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(1)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:1000) {
    if (file.exists(out_file) && length(readLines(out_file)) == 5L) break
    Sys.sleep(0.02)
  }
  if (!file.exists(out_file)) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(outcome = "no answer", latency = Inf, after = NULL))
  }
  out <- readLines(out_file)
  list(outcome = out[1], latency = as.numeric(out[2]) - sent, after = as.numeric(out[3:5]))
}

test_that("Ctrl-C ends long pgl and dgl calls within two seconds, on one thread and on two", {
  skip_on_cran()
  skip_on_os("windows")
  # Calls that take several seconds even on two threads: dgl far in an
  # upper tail (each density is taken on the mirrored law, a second search),
  # and a recycled pgl with a set per point (each prepared and searched
  # from the whole bracket).
  cases <- list(
    dgl = list(setup = "set.seed(1); x <- qgl(1 - 10^-runif(4e6, 3.1, 15), 0, 1, 0.3, 0.05)",
               call = "dgl(x, 0, 1, 0.3, 0.05)"),
    pgl_sets = list(setup = "set.seed(1); m <- runif(1e7); x <- qgl(runif(1e7), m)",
                    call = "pgl(x, m)"))
  for (nm in names(cases)) {
    for (threads in c(1L, 2L)) {
      r <- interrupt_child(cases[[nm]]$setup, cases[[nm]]$call, threads)
      label <- paste(nm, threads, "threads")
      expect_identical(r$outcome, "interrupted", label = label)
      expect_lt(r$latency, 2, label = label)
      expect_identical(r$after, pgl(c(-1, 0, 1)), label = label)
    }
  }
})
