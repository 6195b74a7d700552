# Recycled pgl and dgl on threads: a set per element and 100 sets of 2400
# elements each (the parameters of length 100, recycled), on 1 thread and on
# --threads (default 8), alternated run by run; the speed-up is the median
# of the per-run ratios.  The results must be identical on every count.
# scratch_B_1 and scratch_B_k: bytes of scratch per element (R's vector heap
# at its peak during the call, less the result) on 1 and on --threads.
#   R_LIBS=<library with varkon> Rscript bench/recycle-threads.R [--n=2.4e5] [--runs=5] [--threads=8]
suppressPackageStartupMessages(library(varkon))
arg <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(a)) as.numeric(sub("^[^=]*=", "", a[1])) else default
}
n <- arg("n", 2.4e5)
runs <- arg("runs", 5)
threads <- arg("threads", 8)

set.seed(20261226)
draw <- function(m) list(med = rnorm(m), iqr = runif(m, 0.5, 2), chi = runif(m, -0.95, 0.95),
                         xi = runif(m, 0.02, 0.98))
cases <- list(per_element = draw(n), sets_100 = draw(100))
rows <- list()
for (cs in names(cases)) {
  p <- cases[[cs]]
  q <- qgl(runif(n), p$med, p$iqr, p$chi, p$xi)
  for (f in c("pgl", "dgl")) {
    fun <- get(f)
    call <- function() fun(q, p$med, p$iqr, p$chi, p$xi)
    t1 <- tk <- numeric(runs)
    glthreads(1); r1 <- call()
    glthreads(threads); rk <- call()
    stopifnot(identical(r1, rk))
    for (r in seq_len(runs)) {
      glthreads(1); gc(FALSE); t1[r] <- system.time(call())[["elapsed"]]
      glthreads(threads); gc(FALSE); tk[r] <- system.time(call())[["elapsed"]]
    }
    # Scratch: the peak of R's vector heap during the call (R_alloc blocks
    # are R vectors) beyond what was in use before and the result.
    scratch <- function(k) {
      glthreads(k)
      before <- gc(reset = TRUE)[2, 1]
      r <- call()
      peak <- gc()[2, "max used"]
      ((peak - before) * 8 - 8 * n) / n
    }
    b1 <- scratch(1)
    bk <- scratch(threads)
    rows[[paste(cs, f)]] <- data.frame(case = cs, fun = f, n = n, threads = threads,
                                       scratch_B_1 = b1, scratch_B_k = bk,
                                       one_thread_ms = 1e3 * median(t1),
                                       threads_ms = 1e3 * median(tk),
                                       speedup = median(t1 / pmax(tk, 1e-6)))
  }
}
glthreads(NULL)
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
