# Recycled parameters with a set per element (a distributional regression's
# use): one vectorised call against an R loop of one-element calls, both
# through the package's R functions, on the same random sets and points.
# Medians of the runs, measured side by side; the ratio is the median of the
# per-run ratios.  Targets: at least 20x for qgl, qdgl and rgl, 3x for pgl
# and dgl (each element there needs its own search from the full bracket).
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
  tv <- tl <- numeric(runs)
  for (r in seq_len(runs)) {
    tv[r] <- elapsed(vec[[f]])
    tl[r] <- elapsed(loop[[f]])
  }
  ratio <- median(tl / pmax(tv, 1e-6))
  rows[[f]] <- data.frame(fun = f, n = n, vector_ns = median(tv) / n * 1e9,
                          loop_ns = median(tl) / n * 1e9, loop_over_vector = ratio,
                          target = targets[[f]], met = ratio >= targets[[f]])
}
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)
