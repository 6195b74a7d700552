# Recycled parameters with a set per element (a distributional regression's
# use): one vectorised call against an R loop of one-element calls, both
# through the package's R functions, on the same random sets and points.
# Medians of the runs, measured side by side; the ratio is the median of the
# per-run ratios.  Targets: at least 20x for qgl, qdgl and rgl, 3x for pgl
# and dgl (each element there needs its own search from the full bracket).
# A second table times the calls off the default flags (upper tails, log
# scales) against the same call at the default flags: target at most 3x.
#   R_LIBS=<library with varkon> Rscript bench/recycle.R [--n=2e4] [--runs=5]
suppressPackageStartupMessages(library(varkon))
arg <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(a)) as.numeric(sub("^[^=]*=", "", a[1])) else default
}
n <- arg("n", 2e4)
runs <- arg("runs", 5)
targets <- c(qgl = 20, qdgl = 20, rgl = 20, pgl = 3, dgl = 3)

set.seed(20261222)
med <- rnorm(n)
iqr <- runif(n, 0.5, 2)
chi <- runif(n, -0.95, 0.95)
xi <- runif(n, 0.02, 0.98)
u <- runif(n)
q <- qgl(u, med, iqr, chi, xi)

vec <- list(
  qgl = function() qgl(u, med, iqr, chi, xi),
  qdgl = function() qdgl(u, med, iqr, chi, xi),
  rgl = function() rgl(n, med, iqr, chi, xi),
  pgl = function() pgl(q, med, iqr, chi, xi),
  dgl = function() dgl(q, med, iqr, chi, xi)
)
# The same calls with one S4 set for all elements: the cost of an element
# alone, without the preparation of its own set (for qgl, qdgl and rgl,
# three shape-function evaluations for the quartile anchors).
one <- list(
  qgl = function() qgl(u, 0, 1, 0.3, 0.6),
  qdgl = function() qdgl(u, 0, 1, 0.3, 0.6),
  rgl = function() rgl(n, 0, 1, 0.3, 0.6),
  pgl = function() pgl(q, 0, 1, 0.3, 0.6),
  dgl = function() dgl(q, 0, 1, 0.3, 0.6)
)
loop <- list(
  qgl = function() for (i in seq_len(n)) qgl(u[i], med[i], iqr[i], chi[i], xi[i]),
  qdgl = function() for (i in seq_len(n)) qdgl(u[i], med[i], iqr[i], chi[i], xi[i]),
  rgl = function() for (i in seq_len(n)) rgl(1, med[i], iqr[i], chi[i], xi[i]),
  pgl = function() for (i in seq_len(n)) pgl(q[i], med[i], iqr[i], chi[i], xi[i]),
  dgl = function() for (i in seq_len(n)) dgl(q[i], med[i], iqr[i], chi[i], xi[i])
)
elapsed <- function(f) { gc(FALSE); system.time(f())[["elapsed"]] }

rows <- list()
for (f in names(vec)) {
  vec[[f]]()                                    # warm up
  tv <- tl <- to <- numeric(runs)
  for (r in seq_len(runs)) {
    tv[r] <- elapsed(vec[[f]])
    tl[r] <- elapsed(loop[[f]])
    to[r] <- elapsed(one[[f]])
  }
  ratio <- median(tl / pmax(tv, 1e-6))
  rows[[f]] <- data.frame(fun = f, n = n, one_set_ns = median(to) / n * 1e9,
                          vector_ns = median(tv) / n * 1e9,
                          loop_ns = median(tl) / n * 1e9, loop_over_vector = ratio,
                          target = targets[[f]], met = ratio >= targets[[f]])
}
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)

# Off the default flags, against the default flags, side by side.
lp <- log(u)
flagged <- list(
  "qgl upper" = list(function() qgl(u, med, iqr, chi, xi, lower.tail = FALSE), vec$qgl),
  "qgl log.p" = list(function() qgl(lp, med, iqr, chi, xi, log.p = TRUE), vec$qgl),
  "qdgl upper, log.p" = list(function() qdgl(lp, med, iqr, chi, xi, FALSE, TRUE), vec$qdgl),
  "pgl upper" = list(function() pgl(q, med, iqr, chi, xi, lower.tail = FALSE), vec$pgl),
  "pgl log.p" = list(function() pgl(q, med, iqr, chi, xi, log.p = TRUE), vec$pgl),
  "pgl upper, log.p" = list(function() pgl(q, med, iqr, chi, xi, FALSE, TRUE), vec$pgl),
  "dgl log" = list(function() dgl(q, med, iqr, chi, xi, log = TRUE), vec$dgl))
rows <- list()
for (f in names(flagged)) {
  flagged[[f]][[1]]()
  tf <- td <- numeric(runs)
  for (r in seq_len(runs)) {
    tf[r] <- elapsed(flagged[[f]][[1]])
    td[r] <- elapsed(flagged[[f]][[2]])
  }
  ratio <- median(tf / pmax(td, 1e-6))
  rows[[f]] <- data.frame(call = f, n = n, default_ns = median(td) / n * 1e9,
                          flags_ns = median(tf) / n * 1e9, flags_over_default = ratio,
                          target = 3, met = ratio <= 3)
}
cat("\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
