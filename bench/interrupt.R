# How soon Ctrl-C returns control from a long call: each call runs in a
# child R process; one second into it the child gets SIGINT, and the latency
# is the time from the signal to the interrupt handler of the child's
# tryCatch().  "completed" means the call ended before the signal.
#
#   Rscript bench/interrupt.R [LIB]          (from the repository root)
#
# Each call runs on one thread and on VARKON_BENCH_THREADS threads (default:
# the package's default count).  The inputs are long enough (a few hundred
# MB to 2.4 GB) that the calls run for several seconds on 8 threads.
lib <- commandArgs(TRUE)[1]
if (is.na(lib)) lib <- .libPaths()[1]
rscript <- file.path(R.home("bin"), "Rscript")

calls <- list(
  qgl = c("x <- runif(3e8)", "qgl(x, 0, 1, 0.3, 0.6)"),
  qdgl = c("x <- runif(3e8)", "qdgl(x, 0, 1, 0.3, 0.6)"),
  rgl = c("", "rgl(3e8, 0, 1, 0.3, 0.6)"),
  pgl = c("u <- 10^-runif(9e7, 0, 300); x <- ifelse(runif(9e7) < 0.5, 1, -1) * qgl(u, 0, 1, 0, 0.05)",
          "pgl(x, 0, 1, 0.3, 0.05)"),
  dgl = c("u <- 10^-runif(9e7, 0, 300); x <- ifelse(runif(9e7) < 0.5, 1, -1) * qgl(u, 0, 1, 0, 0.05)",
          "dgl(x, 0, 1, 0.3, 0.05)"),
  qgl_sets = c("m <- runif(1e8); x <- runif(1e8)", "qgl(x, m, 1, 0.3, 0.6)"),
  rgl_sets = c("m <- runif(1e8)", "rgl(1e8, m, 1, 0.3, 0.6)"),
  pgl_sets = c("m <- runif(5e7); x <- qgl(runif(5e7), m)", "pgl(x, m)"),
  dgl_sets = c("m <- runif(5e7); x <- qgl(runif(5e7), m)", "dgl(x, m)"),
  pgl_sets_log = c("m <- runif(5e7); x <- qgl(runif(5e7), m)", "pgl(x, m, log.p = TRUE)"),
  dgl_sets_log = c("m <- runif(5e7); x <- qgl(runif(5e7), m)", "dgl(x, m, log = TRUE)"),
  qgl_sets_upper = c("m <- runif(1e8); x <- runif(1e8)", "qgl(x, m, 1, 0.3, 0.6, lower.tail = FALSE)"),
  pgl_normal = c("x <- rnorm(2e8)", "pgl(x, 0, 1, 0.3, 0.4)"),
  pgl_log_tail = c("x <- qgl(-1000 - 1000 * runif(4e7), 0, 1, 0.3, 0.6, log.p = TRUE)",
                   "pgl(x, 0, 1, 0.3, 0.6, log.p = TRUE)"))

measure <- function(name, setup, call, threads) {
  dir <- tempfile("vk-int-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code <- c(sprintf('library(varkon, lib.loc = "%s")', lib), sprintf("glthreads(%d)", threads),
            "set.seed(1)", setup,
            sprintf('writeLines(as.character(Sys.getpid()), "%s/pid")', dir),
            "t0 <- Sys.time()",
            sprintf("r <- tryCatch({ %s; 'completed' }, interrupt = function(e) 'interrupted')", call),
            "t1 <- Sys.time()",
            sprintf('writeLines(c(r, format(as.numeric(t1), digits = 17), format(as.numeric(t1 - t0))), "%s/out")', dir))
  f <- file.path(dir, "child.R")
  writeLines(code, f)
  system2(rscript, c("--vanilla", shQuote(f)), wait = FALSE, stdout = FALSE, stderr = FALSE)
  pidf <- file.path(dir, "pid")
  outf <- file.path(dir, "out")
  for (i in 1:12000) if (file.exists(pidf)) break else Sys.sleep(0.01)
  Sys.sleep(0.05)
  pid <- as.integer(readLines(pidf))
  Sys.sleep(1)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:12000) if (file.exists(outf) && length(readLines(outf)) == 3L) break else Sys.sleep(0.01)
  d <- readLines(outf)
  Sys.sleep(0.3)  # the child's exit frees its memory
  data.frame(call = name, threads = threads, outcome = d[1],
             latency_ms = round(1000 * (as.numeric(d[2]) - sent)), call_s = round(as.numeric(d[3]), 2))
}

all_threads <- as.integer(Sys.getenv("VARKON_BENCH_THREADS", NA))
if (is.na(all_threads)) {
  all_threads <- system2(rscript, c("-e", shQuote(sprintf('cat(varkon::glthreads())'))),
                         stdout = TRUE, env = paste0("R_LIBS=", lib))
  all_threads <- as.integer(all_threads)
}
# VARKON_BENCH_CALLS: a comma-separated subset of the calls.
only <- Sys.getenv("VARKON_BENCH_CALLS", "")
if (nzchar(only)) calls <- calls[strsplit(only, ",")[[1]]]
res <- NULL
for (nm in names(calls)) for (th in unique(c(1L, all_threads))) {
  res <- rbind(res, measure(nm, calls[[nm]][1], calls[[nm]][2], th))
}
print(res, row.names = FALSE)
