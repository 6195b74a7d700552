# Accuracy of the summaries: for each shape of a table (exponents of 1e-8 and
# 1e-3, near -1/k, large, the log lines, the limit and uniform points, and
# random shapes), the largest relative error of glmoments() and gllmoments()
# against the mpfr quadrature of the quantile function in
# tests/testthat/helper-quadrature.R (absolute error where the reference is
# 0), and of glshape() against the octiles of that reference quantile function.
#   R_LIBS=LIBDIR Rscript bench/summaries-accuracy.R [--random=N] [--seed=S]
# Needs Rmpfr.  Columns: the exponents a, b of u and 1 - u, then the error of
# each summary ('-' where it does not exist).
suppressPackageStartupMessages(library(varkon))
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
top <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  normalizePath(file.path(dirname(f), ".."))
})
source(file.path(top, "tests/testthat/helper-quadrature.R"))

shape_of <- function(a, b) {
  be <- (a - b) / 2
  al <- (a + b) / 2
  c(2 * be / sqrt(1 + 4 * be^2), 0.5 - al / sqrt(1 + 4 * al^2))
}
shapes <- list(
  logistic = c(0, 0.5), S2 = c(0.2, 0.6), S3 = c(0.2, 0.4), general = c(0.3, 0.4),
  light = c(-0.5, 0.2), "a=1e-8" = shape_of(1e-8, 0.5), "b=1e-8" = shape_of(-0.2, 1e-8),
  "a,b~1e-3" = shape_of(1e-3, 2e-3), "a=1e-3,b=3" = shape_of(1e-3, 3),
  "min=-0.99" = shape_of(-0.99, 0.2), "min=-0.49" = shape_of(1, -0.49),
  "min=-0.33" = shape_of(0.3, -0.33), "min=-0.249" = shape_of(-0.249, 0.3),
  "a,b=30,50" = shape_of(30, 50), "a,b=2,4.9" = shape_of(2, 4.9),
  "chi=1e-3" = c(1e-3, 0.3), "chi=1e-6" = c(1e-6, 0.3), "chi=-1" = c(-1, 0), "chi=+1" = c(1, 0),
  "uniform2" = c(0, 0.5 - 2 / sqrt(17)), "uniform1" = c(0, 0.5 - 1 / sqrt(5))
)
set.seed(opt("seed", 1))
for (i in seq_len(opt("random", 10))) shapes[[paste0("random", i)]] <- c(runif(1, -0.95, 0.95), runif(1, 0.02, 0.7))

med <- 1.5
iqr <- 2
fmt <- function(e) ifelse(is.na(e), "      -", sprintf("%7.1e", e))
cat(sprintf("%-12s %8s %8s %s\n", "shape", "a", "b",
            paste(sprintf("%7s", c("mean", "var", "skew", "kurt", "l1", "l2", "l3", "l4",
                                   "tau3", "tau4", "bowley", "moors")), collapse = " ")))
worst <- 0
for (nm in names(shapes)) {
  s <- shapes[[nm]]
  kind <- if (s[1] == -1 && s[2] == 0) "neg" else if (s[1] == 1 && s[2] == 0) "pos" else
    if (s[1] == 0 && s[2] %in% c(0.5 - 2 / sqrt(17), 0.5 - 1 / sqrt(5))) "unif" else "shape"
  e <- if (kind == "shape") ref_exponents(s[1], s[2]) else c(NA, NA)
  Q <- ref_quantiles(med, iqr, e[1], e[2], kind)
  ref <- ref_summaries(Q)
  got <- c(glmoments(med, iqr, s[1], s[2]), gllmoments(med, iqr, s[1], s[2]))
  # Bowley and Moors from the reference quantile function at the octiles.
  oct <- if (kind == "shape") {
    m <- function(x) Rmpfr::mpfr(x, 320)
    g <- function(t, x) if (t == 0) log(x) else (x^m(t) - 1) / m(t)
    u <- m(1:7) / 8
    S <- g(e[1], u) - g(e[2], 1 - u)
    as.numeric(c((S[6] + S[2] - 2 * S[4]) / (S[6] - S[2]), (S[7] - S[5] + S[3] - S[1]) / (S[6] - S[2])))
  } else {
    q <- qgl((1:7) / 8, med, iqr, s[1], s[2])
    c((q[6] + q[2] - 2 * q[4]) / (q[6] - q[2]), (q[7] - q[5] + q[3] - q[1]) / (q[6] - q[2]))
  }
  ref <- c(ref, oct)
  got <- c(got, glshape(med, iqr, s[1], s[2]))
  err <- ifelse(is.finite(ref), ifelse(abs(ref) < 1e-13, abs(got - ref), abs(got - ref) / abs(ref)), NA)
  worst <- max(worst, err, na.rm = TRUE)
  cat(sprintf("%-12s %8.3g %8.3g %s\n", nm, e[1], e[2], paste(fmt(err), collapse = " ")))
}
cat(sprintf("largest error: %.2e\n", worst))
