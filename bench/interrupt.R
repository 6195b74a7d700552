# How soon Ctrl-C returns control from a long call: each function runs in a
# child R process on a long input; one second into the call the child gets
# SIGINT, and the latency is the time from the signal to the interrupt
# handler of the child's tryCatch().
#
#   Rscript bench/interrupt.R [LIB]          (from the repository root)
#
# Environment: VARKON_BENCH_N_CLOSED (default 1e8) elements for qgl, qdgl
# and rgl, VARKON_BENCH_N_SWEEP (default 2e7) for pgl and dgl, whose points
# lie far out in both tails; on several threads the calls are made
# VARKON_BENCH_SCALE (default 3) times longer, so that they still run when
# the signal comes.
lib <- commandArgs(TRUE)[1]
if (is.na(lib)) lib <- .libPaths()[1]
n_closed <- as.numeric(Sys.getenv("VARKON_BENCH_N_CLOSED", "1e8"))
n_sweep <- as.numeric(Sys.getenv("VARKON_BENCH_N_SWEEP", "2e7"))
rscript <- file.path(R.home("bin"), "Rscript")

child <- function(fun, n, threads, dir) {
  code <- sprintf('
    library(varkon, lib.loc = "%s")
    glthreads(%s)
    n <- %.0f
    set.seed(1)
    x <- switch("%s",
      qgl = , qdgl = runif(n),
      rgl = n,
      pgl = , dgl = { u <- 10^-runif(n, 0, 300); ifelse(runif(n) < 0.5, 1, -1) * qgl(u, 0, 1, 0, 0.05) })
    f <- get("%s", asNamespace("varkon"))
    args <- if ("%s" == "rgl") list(x) else list(x, 0, 1, 0.3, if ("%s" %%in%% c("pgl", "dgl")) 0.05 else 0.6)
    writeLines(as.character(Sys.getpid()), file.path("%s", "pid"))
    t0 <- Sys.time()
    r <- tryCatch({ do.call(f, args); "completed" }, interrupt = function(e) "interrupted")
    t1 <- Sys.time()
    writeLines(c(r, format(as.numeric(t1), digits = 17), format(as.numeric(t1 - t0), digits = 6)),
               file.path("%s", "done"))
    # the interrupt is not lost: a following R loop still runs
    writeLines("after", file.path("%s", "after"))
  ', lib, threads, n, fun, fun, fun, fun, dir, dir, dir)
  f <- file.path(dir, "child.R")
  writeLines(code, f)
  f
}

measure <- function(fun, n, threads) {
  dir <- tempfile("vk-int-")
  dir.create(dir)
  f <- child(fun, n, threads, dir)
  system2(rscript, f, wait = FALSE, stdout = FALSE, stderr = FALSE)
  pidf <- file.path(dir, "pid")
  for (i in 1:6000) { if (file.exists(pidf)) break; Sys.sleep(0.01) }
  Sys.sleep(0.05)
  pid <- as.integer(readLines(pidf))
  Sys.sleep(1)
  ts <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  donef <- file.path(dir, "done")
  for (i in 1:12000) { if (file.exists(donef) && length(readLines(donef)) == 3L) break; Sys.sleep(0.01) }
  d <- readLines(donef)
  Sys.sleep(0.2)
  data.frame(fun = fun, threads = threads, n = n, outcome = d[1],
             latency_s = round(as.numeric(d[2]) - ts, 3), call_s = round(as.numeric(d[3]), 3),
             after = file.exists(file.path(dir, "after")))
}

all_threads <- local({
  library(varkon, lib.loc = lib)
  parallel::detectCores()
})
res <- NULL
for (th in unique(c(1, as.integer(Sys.getenv("VARKON_BENCH_THREADS", all_threads))))) {
  for (fun in c("qgl", "qdgl", "rgl", "pgl", "dgl")) {
    n <- if (fun %in% c("pgl", "dgl")) n_sweep else n_closed
    if (th > 1 && fun != "rgl") n <- n * as.numeric(Sys.getenv("VARKON_BENCH_SCALE", "3"))
    res <- rbind(res, measure(fun, n, th))
  }
}
print(res, row.names = FALSE)
