# Two paths along which the likelihood of this family grows without bound,
# measured in the law's own coordinates (not through fitgl's search):
#
#   Rscript bench/unbounded-paths.R [--lib=DIR]
#
# 1. The corner chi -> -1, xi -> 0 with the upper end on the largest
#    observation: Q(u) = end + s (u^a / a + (1 - (1 - u)^b) / b), b -> Inf.
#    Near the lower end the quantile density is u^(a - 1) + (1 - u)^(b - 1),
#    about u^(a - 1) + exp(-b u): with a in (1, 2) the density just above the
#    end reaches about (b / log b)^(a - 1) / s, so that with the lower end
#    just below the smallest observation each point there gains about
#    (a - 1) log b, while the others tend to the power law u^a / a.  The
#    profile (end and a by Nelder-Mead at each b) is printed for
#    quakes$depth (12 points tied at its minimum, 40) and for the same
#    sample with the ties broken by a uniform jitter of half a unit.
# 2. A spike of the law's centre: both exponents e large (xi small, chi 0),
#    med on an observation.  The density at med grows like 1.5^e against
#    the quartiles', the other points lose about log e each.  For normal
#    samples of several sizes, the best log-likelihood with med on one of the
#    observations (iqr by a one-dimensional search) at e = 100 ... 1000,
#    beside fitgl's.
#
# Nothing is judged; the numbers are printed.
argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
library(varkon, lib.loc = bench_varkon_lib(opt, top))
options(varkon.threads = 1)
say <- function(...) cat(sprintf(...), "\n", sep = "")

# log-likelihood on path 1 at (log eps, a) for given b, x sorted
corner_ll <- function(x, leps, a, b) {
  n <- length(x)
  end <- x[1] - exp(leps)
  s <- (x[n] - end) / (1 / a + 1 / b)
  t <- (x - end) / s
  G <- function(lu) exp(lu)^a / a - expm1(b * log1p(-exp(lu))) / b
  lo <- rep(-800, n)
  hi <- rep(0, n)
  for (i in 1:200) {
    m <- (lo + hi) / 2
    g <- G(m) < t
    lo[g] <- m[g]
    hi[!g] <- m[!g]
  }
  u <- exp((lo + hi) / 2)
  -sum(log(s * (u^(a - 1) + exp((b - 1) * log1p(-u)))))
}
corner_profile <- function(x, b) {
  x <- sort(x)
  best <- c(-Inf, NA, NA)
  for (st in list(c(log(x[length(x)] / b), 1.6), c(log(x[length(x)] / b) + 2, 1.6),
                  c(log(x[length(x)] / b) - 2, 1.5))) {
    o <- optim(st, function(p) {
      v <- suppressWarnings(-corner_ll(x, p[1], p[2], b))
      if (is.finite(v)) v else 1e300
    }, control = list(reltol = 1e-12, maxit = 2000))
    if (-o$value > best[1]) best <- c(-o$value, exp(o$par[1]), o$par[2])
  }
  best
}
say("1. the corner path, upper end on max(x), lower end eps below min(x)")
set.seed(1)
for (nm in c("quakes$depth", "quakes$depth jittered")) {
  x <- quakes$depth
  if (nm != "quakes$depth") x <- x + runif(length(x), -0.5, 0.5)
  f <- suppressWarnings(fitgl(x))
  say("  %s: fitgl %.4f (%s, %s)", nm, f$loglik, f$boundary, f$message)
  for (b in 10^c(2, 3, 4, 6, 8)) {
    r <- corner_profile(x, b)
    say("    b %8.3g  loglik %12.4f  eps %10.4g  a %.4f", b, r[1], r[2], r[3])
  }
}

# (chi, xi) of end exponents e0 = e1 = e
shape_of <- function(e) c(0, 1 / (2 * sqrt(1 + 4 * e^2) * (sqrt(1 + 4 * e^2) + 2 * e)))
spike_best <- function(x, e) {
  s <- shape_of(e)
  r <- diff(range(x))
  best <- -Inf
  for (m in x) {
    o <- optimize(function(li) {
      v <- suppressWarnings(sum(dgl(x, m, exp(li), s[1], s[2], log = TRUE)))
      if (is.finite(v)) v else -1e300
    }, c(log(1e-12 * r), log(r)), maximum = TRUE)
    best <- max(best, o$objective)
  }
  best
}
say("\n2. a spike of the law's centre: med on an observation, both exponents e")
for (n in c(10, 20, 30, 50, 100)) {
  x <- withr::with_seed(1, rnorm(n))
  f <- suppressWarnings(fitgl(x))
  s <- vapply(c(100, 300, 1000), function(e) spike_best(x, e), 0)
  say("  rnorm n %4d: fitgl %9.3f (%s); e = 100, 300, 1000: %s", n, f$loglik, f$message,
      paste(sprintf("%9.2f", s), collapse = " "))
}
