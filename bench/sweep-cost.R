# Cost per element of the inverting functions pgl and dgl, for a logistic
# shape (chi = 0, xi = 0.5) and a skewed bounded one (chi = 0.3, xi = 0.2),
# on unsorted points drawn from the law itself.  Median of 5 runs each, all
# measured side by side in one process.
#   R_LIBS=<library with varkon> Rscript bench/sweep-cost.R [n ...]
suppressPackageStartupMessages(library(varkon))
args <- commandArgs(TRUE)
ns <- if (length(args)) as.numeric(args) else c(1e5, 1e6)
runs <- 5L
sets <- list(S1 = c(chi = 0, xi = 0.5), S4 = c(chi = 0.3, xi = 0.2))
funs <- list(pgl = pgl, dgl = dgl)

rows <- list()
for (n in ns) {
  for (s in names(sets)) {
    chi <- sets[[s]][["chi"]]; xi <- sets[[s]][["xi"]]
    set.seed(20240601)
    x <- qgl(runif(n), 0, 1, chi, xi)
    for (f in names(funs)) {
      fn <- funs[[f]]
      fn(x[1:1000], 0, 1, chi, xi, maxit = 5000L)   # warm up
      t <- vapply(seq_len(runs), function(i) {
        gc(FALSE)
        system.time(fn(x, 0, 1, chi, xi, maxit = 5000L))[["elapsed"]]
      }, 0)
      rows[[length(rows) + 1L]] <- data.frame(
        fun = f, case = s, chi = chi, xi = xi, n = n,
        median_s = median(t), ns_per_element = median(t) / n * 1e9,
        min_s = min(t), max_s = max(t))
    }
  }
}
tab <- do.call(rbind, rows)
tab$vs_smallest_n <- NA_real_
for (k in seq_len(nrow(tab))) {
  base <- tab[tab$fun == tab$fun[k] & tab$case == tab$case[k] & tab$n == min(ns), "ns_per_element"]
  tab$vs_smallest_n[k] <- tab$ns_per_element[k] / base
}
print(format(tab, digits = 4), row.names = FALSE)
