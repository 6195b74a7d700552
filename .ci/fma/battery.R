# One fixed battery of varkon results, saved for a byte-for-byte comparison
# between builds.  Every case of the parameter space is visited (both limit
# points, S1 to S4 with their equalities, the uniform points and their
# neighbours, the shape vectors with a zero exponent), at many probabilities
# and points, tails included.
#   Rscript .ci/fma/battery.R LIBDIR OUTFILE
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2L)
lib <- normalizePath(args[1])
library(varkon, lib.loc = lib)
where <- normalizePath(dirname(find.package("varkon")))
if (where != lib) stop("varkon was loaded from ", where, ", not from ", lib)

XI_LAMBDA2 <- 0.014928749927334062
XI_LAMBDA1 <- 0.05278640450004207
points <- list(
  limneg = c(0, 1, -1, 0), limpos = c(0, 1, 1, 0), limneg2 = c(-3.7, 0.01, -1, 0),
  limpos2 = c(1e6, 250, 1, 0),
  S1 = c(0, 1, 0, 0.5), S1neg0 = c(2.5, 3, -0, 0.5), S1scaled = c(-1e-8, 1e-9, 0, 0.5),
  S2 = c(0, 1, 0.2, 0.6), S3 = c(0, 1, 0.2, 0.4), S2b = c(1, 2, -0.6, 0.2), S3b = c(1, 2, -0.6, 0.8),
  unif2 = c(0, 1, 0, XI_LAMBDA2), unif1 = c(0.3, 0.7, 0, XI_LAMBDA1),
  near2lo = c(0, 1, 0, 0x1.e92f6e5aa1c7fp-7), near2hi = c(0, 1, 0, 0x1.e92f6e5aa1c81p-7),
  near1lo = c(0, 1, 0, 0x1.b06d1d2009137p-5), near1hi = c(0, 1, 0, 0x1.b06d1d2009139p-5),
  zeroS2 = c(0, 1, 1e-17, 0.5),
  zeroS4t0 = c(1, 2, -0x1.72aaba36972a1p-1, 0x1.1aaa8b92d1abdp-3),
  zeroS4t1 = c(1, 2, 0x1.ce4f2e83221a4p-1, 0x1.8d868be6ef2dfp-5)
)
for (chi in c(-0.999, -0.9, -0.5, -0.1, 0, 0.3, 0.7, 0.95)) {
  for (xi in c(0.001, 0.02, 0.1, 0.3, 0.45, 0.7, 0.9, 0.999)) {
    points[[sprintf("S4_%g_%g", chi, xi)]] <- c(0.25, 1.75, chi, xi)
  }
}

set.seed(20240601)
p <- c(0, 2^-1074, 10^-c(300, 200, 100, 50, 20, 16, 12, 8, 6, 4, 3, 2), (1:199) / 200,
       1 - 10^-c(2, 3, 4, 6, 8, 10, 12, 14, 15), 1 - 2^-53, 1, runif(200), NA, NaN, -0.1, 1.5)

res <- list()
rec <- function(name, expr) {
  warn <- character()
  val <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warn <<- c(warn, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) paste("error:", conditionMessage(e)))
  res[[name]] <<- list(value = val, warnings = warn)
}

for (nm in names(points)) {
  a <- points[[nm]]
  med <- a[1]; iqr <- a[2]; chi <- a[3]; xi <- a[4]
  rec(paste(nm, "qgl"), qgl(p, med, iqr, chi, xi))
  rec(paste(nm, "qgl upper"), qgl(p, med, iqr, chi, xi, lower.tail = FALSE))
  rec(paste(nm, "qdgl"), qdgl(p, med, iqr, chi, xi))
  set.seed(7)
  rec(paste(nm, "rgl"), rgl(300, med, iqr, chi, xi))
  rec(paste(nm, "seed after rgl"), as.double(.Random.seed))
  # Points: the quantiles themselves, points between them, a grid over the
  # bulk, values beyond the support and the non-finite ones.
  qs <- suppressWarnings(qgl(p[1:260], med, iqr, chi, xi))
  fin <- qs[is.finite(qs)]
  lo <- suppressWarnings(qgl(1e-3, med, iqr, chi, xi))
  hi <- suppressWarnings(qgl(1 - 1e-3, med, iqr, chi, xi))
  x <- c(qs, (fin[-1] + fin[-length(fin)]) / 2, seq(lo, hi, length.out = 101),
         lo - 10 * (hi - lo), hi + 10 * (hi - lo), med, -Inf, Inf, NA, NaN)
  rec(paste(nm, "pgl"), pgl(x, med, iqr, chi, xi))
  rec(paste(nm, "pgl upper"), pgl(x, med, iqr, chi, xi, lower.tail = FALSE))
  rec(paste(nm, "pgl maxit=3"), pgl(x[seq(1, length(x), 7)], med, iqr, chi, xi, maxit = 3L))
  rec(paste(nm, "dgl"), dgl(x, med, iqr, chi, xi))
  rec(paste(nm, "dgl maxit=3"), dgl(x[seq(1, length(x), 7)], med, iqr, chi, xi, maxit = 3L))
}
saveRDS(res, args[2], compress = FALSE)
cat(sprintf("battery: %d results from %s\n", length(res), lib))
