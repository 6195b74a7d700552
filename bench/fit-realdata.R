# fitgl() on data sets that ship with R and its recommended packages and on
# simulated samples across the shape space, against an independent
# multi-start search and against gld's maximum likelihood fit.
#
#   Rscript bench/fit-realdata.R            (from the repository root)
#
# builds the package from this tree into a temporary library (or uses
# --lib=DIR / --installed).  gld is used as a black box where it is
# installed (a library named by VARKON_BENCH_PEER_LIB is searched too);
# without it its column is skipped with a message.  For each sample and for
# "mle" and "mps" it prints:
#
#   fitgl     the log-likelihood (mle) or the sum of log spacings (mps) of
#             fitgl's estimate, and fitgl's time in seconds
#   indep     the best value of an independent search: Nelder-Mead, then
#             BFGS, in the coordinates (med, log iqr, atanh chi, logit xi),
#             on sums of dgl(log = TRUE) (mle) or of the log spacings by
#             pgl (mps; a tie counts by its log density, as in fitgl), from
#             --starts random starts and from the estimates of the other
#             methods (quantile, lmom, and mps or mle)
#   gld       the log-likelihood, by gld's own density, of
#             gld::fit.fkml(x, method = "ML") (mle only; n <= --peer-max)
#   bnd       fit$boundary; ok: fitgl at least the best of the others
#             minus 1e-6; warnings of fitgl are listed with the sample
#
# and a summary.  Options: --starts=20 (random starts of the independent
# search; samples of more than 5000 points get 4, as their searches take
# minutes), --peer-max=5000, --no-sim, --no-real, --only=REGEX (sample
# names), --generator=K or A:B (K further samples of a random generator of
# shapes, sizes and scales, seeds 1 to K or A to B: the sample's size from 5 to 2000, mle
# only, none of them printed unless below or flagged), --cores=2 (the
# generator's samples are spread over that many processes), --cache=FILE
# (the independent searches of the generator's samples, which do not depend
# on the build measured, kept in FILE and reused).  A fit flagged unbounded
# (a warning that the likelihood grows without bound) is counted apart: its
# value is a point on the way, not a maximum; so is an independent point
# above fitgl's on the way to a spike of the law's centre (both end
# exponents large, the likelihood higher still with med on an observation
# and the exponents larger), counted apart too.  Nothing here is a test: the
# numbers are printed, never judged.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
n_starts <- as.integer(opt("starts", "20"))
peer_max <- as.numeric(opt("peer-max", "5000"))
only <- opt("only", "")
say <- function(...) cat(sprintf(...), "\n", sep = "")

lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
options(varkon.threads = 1)

plib <- Sys.getenv("VARKON_BENCH_PEER_LIB", "")
if (nzchar(plib)) .libPaths(c(plib, .libPaths()))
has_gld <- requireNamespace("gld", quietly = TRUE)
if (!has_gld) say("gld is not installed: its column is skipped")

# ---- the samples --------------------------------------------------------
real <- list()
if (!isTRUE(opt("no-real", FALSE))) {
  ds <- function(x) as.numeric(x[is.finite(x)])
  real <- list(
    `faithful$eruptions` = faithful$eruptions, `faithful$waiting` = faithful$waiting,
    `quakes$depth` = quakes$depth, `quakes$mag` = quakes$mag,
    `quakes$stations` = quakes$stations, islands = ds(islands),
    sunspot.year = ds(sunspot.year), `trees$Volume` = trees$Volume,
    `trees$Height` = trees$Height, `women$weight` = women$weight,
    discoveries = ds(discoveries), `ChickWeight$weight` = ChickWeight$weight,
    lynx = ds(lynx), precip = ds(precip), rivers = ds(rivers),
    `airquality$Ozone` = ds(airquality$Ozone), `airquality$Wind` = airquality$Wind,
    `mtcars$mpg` = mtcars$mpg, `mtcars$hp` = mtcars$hp, Nile = ds(Nile),
    LakeHuron = ds(LakeHuron), `attenu$accel` = attenu$accel,
    `morley$Speed` = morley$Speed, `chickwts$weight` = chickwts$weight,
    `ToothGrowth$len` = ToothGrowth$len, `rock$area` = rock$area,
    `stackloss$stack.loss` = stackloss$stack.loss, `USArrests$Assault` = USArrests$Assault
  )
  if (requireNamespace("MASS", quietly = TRUE)) {
    real <- c(real, list(`MASS::geyser$duration` = MASS::geyser$duration,
                         `MASS::galaxies` = MASS::galaxies,
                         `MASS::Boston$medv` = MASS::Boston$medv,
                         `MASS::birthwt$bwt` = MASS::birthwt$bwt))
  }
}
# A random shape, size and scale per seed.
generator <- function(seed) {
  set.seed(seed)
  chi <- runif(1, -.99, .99)
  xi <- runif(1, .01, .99)
  n <- round(exp(runif(1, log(5), log(2000))))
  rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
}
# points known to be higher than some search once reached: further starts of
# the independent search
known <- list(
  `quakes$depth` = list(c(259.1499, 333.9973, -0.9999504, 2.335079e-05)),
  `stackloss$stack.loss` = list(c(8.96136226803283, 7.7261429546795, -0.999839766827148,
                                  5.7129746485758e-05)),
  `generator seed 185` = list(c(0.996417, 3.15492, -0.865563, 0.550807)),
  `generator seed 57` = list(c(-1.244004, 1.680689e+21, -0.9999818, 3.645213e-04)),
  `generator seed 176` = list(c(-1.3670195, 0.9664421, -0.8639971, 0.3633989))
)
sim <- list()
if (!isTRUE(opt("no-sim", FALSE))) {
  shapes <- list(
    # bounded, an exponent near 1 at one end or both
    b1 = c(-0.9, 0.4), b2 = c(0, 0.1), b3 = c(0.2, 0.05), b4 = c(0.7, 0.03), b5 = c(0, 0.02),
    # light and heavy tails, strong skew
    light = c(0, 0.25), normalish = c(0, 0.45), heavy = c(0.1, 0.8), vheavy = c(-0.2, 0.93),
    skew = c(0.85, 0.4), lskew = c(-0.95, 0.3)
  )
  sizes <- c(10, 30, 100, 300, 1000)
  k <- 0
  for (nm in names(shapes)) for (n in sizes) {
    k <- k + 1
    set.seed(1000 + k)
    sim[[sprintf("%s n=%d", nm, n)]] <- rgl(n, 0, 1, shapes[[nm]][1], shapes[[nm]][2])
  }
  set.seed(7)
  sim[["rounded skew n=500"]] <- round(rgl(500, 10, 2, 0.5, 0.35), 1)
  sim[["rounded b2 n=300"]] <- round(rgl(300, 0, 1, 0, 0.1), 1)
  sim[["rounded normal n=200"]] <- round(rnorm(200, 10, 2))
  sim[["rexp n=50"]] <- rexp(50)
  sim[["runif n=200"]] <- runif(200)
  sim[["rnorm n=10"]] <- rnorm(10)
  sim[["skew n=1e4"]] <- rgl(1e4, 10, 2, 0.4, 0.35)
  sim[["b3 n=1e5"]] <- rgl(1e5, 0, 1, 0.2, 0.05)
  # samples of the random generator below on which the search once missed
  # the maximum or a spike; with the points known to be higher
  for (s in c(185, 57, 176, 234, 269, 331)) sim[[sprintf("generator seed %d", s)]] <- generator(s)
}
samples <- c(real, sim)
if (nzchar(only)) samples <- samples[grepl(only, names(samples))]

# ---- the independent search ---------------------------------------------
to_par <- function(z) c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))
to_z <- function(p) c(p[1], log(p[2]), atanh(p[3]), qlogis(p[4]))
objective <- function(x, method) {
  xs <- sort(x)
  gap0 <- c(FALSE, diff(xs) == 0)
  if (method == "mle") {
    function(p) sum(dgl(xs, p, log = TRUE))
  } else {
    function(p) {
      u <- pgl(xs, p)
      d <- diff(c(0, u, 1))
      v <- log(d)
      if (any(gap0)) v[c(gap0, FALSE)] <- dgl(xs[gap0], p, log = TRUE)
      sum(v)
    }
  }
}
independent <- function(x, method, others) {
  f <- objective(x, method)
  neg <- function(z) {
    p <- to_par(z)
    if (!all(is.finite(p)) || !(p[2] > 0)) return(1e300)
    v <- suppressWarnings(f(p))
    if (is.finite(v)) -v else 1e300
  }
  m <- median(x)
  s <- IQR(x)
  if (!(s > 0)) s <- sd(x)
  k <- if (length(x) > 5000) 4L else n_starts
  starts <- c(lapply(others, to_z),
              lapply(seq_len(k), function(i) {
                c(m + rnorm(1, 0, s / 3), log(s) + rnorm(1, 0, 0.5), rnorm(1, 0, 1.2),
                  rnorm(1, 0, 2))
              }))
  best <- -Inf
  bp <- NULL
  for (z in starts) {
    if (!all(is.finite(z)) || neg(z) >= 1e300) next
    sc <- c(s, 1, 1, 1)
    o <- optim(z, neg, control = list(maxit = 600, parscale = sc, reltol = 1e-12))
    o2 <- tryCatch(optim(o$par, neg, method = "BFGS",
                         control = list(maxit = 100, parscale = sc, reltol = 1e-14)),
                   error = function(e) o)
    for (oo in list(o, o2)) if (-oo$value > best) {
      best <- -oo$value
      bp <- to_par(oo$par)
    }
  }
  structure(best, par = bp)
}

# Whether the point par lies on the way to a spike of the law's centre:
# both end exponents large (xi small), and the log-likelihood higher still
# with med on the observation nearest to it and both exponents two or four
# times larger (iqr the best by a one-dimensional search).  Such a point is
# not a maximum: the likelihood grows without bound on the way.
exponents <- function(p) {
  a <- (0.5 - p[4]) * 0.5 / sqrt((1 - p[4]) * p[4])
  b <- 0.5 * p[3] / sqrt(1 - p[3]^2)
  unname(c(a + b, a - b))
}
shape_of <- function(e) {
  al <- 0.5 * (e[1] + e[2]); be <- 0.5 * (e[1] - e[2])
  ra <- sqrt(1 + 4 * al^2); rb <- sqrt(1 + 4 * be^2)
  c(2 * be / rb, if (al > 0) 1 / (2 * ra * (ra + 2 * al)) else 0.5 - al / ra)
}
on_central_spike <- function(x, par) {
  if (is.null(par) || !all(is.finite(par))) return(FALSE)
  e <- exponents(par)
  if (!all(e >= 5)) return(FALSE)
  v0 <- sum(dgl(x, par, log = TRUE))
  m <- x[which.min(abs(x - par[1]))]
  for (f in c(2, 4)) {
    sh <- shape_of(f * e)
    o <- optimize(function(li) {
      v <- suppressWarnings(sum(dgl(x, m, exp(li), sh[1], sh[2], log = TRUE)))
      if (is.finite(v)) v else -1e300
    }, log(par[2]) + c(-40, 5), maximum = TRUE)
    if (o$objective > v0) return(TRUE)
  }
  FALSE
}

gld_ll <- function(x) {
  if (!has_gld || length(x) > peer_max) return(NA_real_)
  r <- tryCatch(suppressWarnings(gld::fit.fkml(x, method = "ML")), error = function(e) NULL)
  if (is.null(r)) return(NA_real_)
  sum(log(gld::dgl(x, r$lambda, param = "fkml")))
}

# ---- the runs -------------------------------------------------------------
say("%-24s %6s %4s %14s %14s %14s %6s %8s %8s %s", "sample", "n", "meth", "fitgl", "indep",
    "gld", "bnd", "time", "t indep", "ok")
rows <- list()
set.seed(20261226)
for (nm in names(samples)) {
  x <- samples[[nm]]
  fits <- list()
  for (method in c("mle", "mps")) {
    warns <- character()
    t0 <- proc.time()[["elapsed"]]
    f <- tryCatch(withCallingHandlers(fitgl(x, method), warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) e)
    tf <- proc.time()[["elapsed"]] - t0
    if (inherits(f, "error")) {
      say("%-24s %6d %4s ERROR: %s", nm, length(x), method, conditionMessage(f))
      rows[[length(rows) + 1L]] <- data.frame(sample = nm, method = method, ok = FALSE,
                                              error = TRUE, warned = FALSE, boundary = NA,
                                              unbounded = NA, spike = FALSE)
      next
    }
    fits[[method]] <- f
    v <- objective(x, method)(coef(f))
    others <- lapply(c("quantile", "lmom", setdiff(c("mle", "mps"), method)), function(m) {
      if (!is.null(fits[[m]])) return(coef(fits[[m]]))
      tryCatch(coef(suppressWarnings(fitgl(x, m))), error = function(e) NULL)
    })
    others <- Filter(Negate(is.null), others)
    t0 <- proc.time()[["elapsed"]]
    vi <- independent(x, method, c(others, if (method == "mle") known[[nm]]))
    ti <- proc.time()[["elapsed"]] - t0
    vg <- if (method == "mle") gld_ll(x) else NA_real_
    ok <- v >= max(as.double(vi), vg, na.rm = TRUE) - 1e-6
    spike <- !ok && method == "mle" && v >= max(vg, -Inf, na.rm = TRUE) - 1e-6 &&
      on_central_spike(x, attr(vi, "par"))
    say("%-24s %6d %4s %14.6f %14.6f %14.6f %6s %8.3f %8.1f %s", nm, length(x), method, v, vi,
        vg, f$boundary, tf, ti, if (isTRUE(f$unbounded)) "unbounded" else if (ok) "ok" else
          if (spike) "indep-spike" else "BELOW")
    if (!ok && !is.null(attr(vi, "par"))) {
      say("    the independent search's point: %s; fitgl's: %s",
          paste(signif(attr(vi, "par"), 7), collapse = " "), paste(signif(coef(f), 7), collapse = " "))
    }
    vi <- as.double(vi)
    for (w in unique(warns)) say("    warning: %s", w)
    rows[[length(rows) + 1L]] <- data.frame(sample = nm, method = method, ok = ok, error = FALSE,
                                            warned = length(warns) > 0, boundary = f$boundary,
                                            unbounded = isTRUE(f$unbounded), spike = spike)
  }
}
tab <- do.call(rbind, rows)
if (length(rows)) say("\nsummary: %d samples (%d data sets, %d simulated), %d fits", length(samples),
    sum(names(samples) %in% names(real)), sum(names(samples) %in% names(sim)), nrow(tab))
for (m in if (length(rows)) c("mle", "mps")) {
  t <- tab[tab$method == m, ]
  say("  %s: %d at or above the best of the others (-1e-6), %d below, %d below an independent point on the way to a central spike, %d flagged unbounded, %d errors, %d with warnings; boundary: %s",
      m, sum(t$ok & !t$unbounded, na.rm = TRUE), sum(!t$ok & !t$error & !t$unbounded & !t$spike),
      sum(t$spike & !t$unbounded, na.rm = TRUE),
      sum(t$unbounded, na.rm = TRUE), sum(t$error), sum(t$warned),
      paste(names(table(t$boundary)), table(t$boundary), sep = " ", collapse = ", "))
}

# ---- the generator's samples ----------------------------------------------
gen_opt <- opt("generator", "0")
seeds <- if (grepl(":", gen_opt)) eval(parse(text = gen_opt)) else seq_len(as.integer(gen_opt))
K <- length(seeds)
if (K > 0L) {
  cores <- as.integer(opt("cores", "2"))
  cache <- opt("cache", NA)
  old <- if (!is.na(cache) && file.exists(cache)) readRDS(cache) else list()
  one <- function(seed) {
    x <- generator(seed)
    warns <- character()
    t0 <- proc.time()[["elapsed"]]
    f <- tryCatch(withCallingHandlers(fitgl(x), warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) e)
    tf <- proc.time()[["elapsed"]] - t0
    key <- as.character(seed)
    vi <- old[[key]]
    if (is.null(vi)) {
      set.seed(seed + 1e6)
      others <- lapply(c("quantile", "lmom", "mps"), function(m) {
        tryCatch(coef(suppressWarnings(fitgl(x, m))), error = function(e) NULL)
      })
      if (!inherits(f, "error")) others <- c(others, list(coef(f)))
      vi <- independent(x, "mle", c(Filter(Negate(is.null), others),
                                    known[[sprintf("generator seed %d", seed)]]))
    }
    if (inherits(f, "error")) {
      return(list(seed = seed, n = length(x), v = NA_real_, vi = vi, error = conditionMessage(f),
                  warns = warns, boundary = NA, unbounded = NA, conv = NA, t = tf))
    }
    list(seed = seed, n = length(x), v = sum(dgl(x, coef(f), log = TRUE)), loglik = f$loglik,
         vi = vi, error = NA, warns = warns, boundary = f$boundary, unbounded = f$unbounded,
         conv = f$convergence, t = tf)
  }
  res <- parallel::mclapply(seeds, one, mc.cores = cores, mc.preschedule = FALSE)
  if (!is.na(cache)) {
    for (r in res) old[[as.character(r$seed)]] <- r$vi
    saveRDS(old, cache)
  }
  gap <- vapply(res, function(r) as.double(r$vi) - r$v, 0)
  flag <- vapply(res, function(r) isTRUE(r$unbounded), NA)
  err <- vapply(res, function(r) !is.na(r$error), NA)
  # an independent search above fitgl that stopped on the way to a spike of
  # the law's centre is counted apart: it is not at a maximum
  spike <- vapply(seq_along(res), function(i) {
    gap[i] > 1e-3 && !err[i] && !flag[i] &&
      on_central_spike(generator(res[[i]]$seed), attr(res[[i]]$vi, "par"))
  }, NA)
  say("\nthe generator, seeds %d to %d (mle):", min(seeds), max(seeds))
  for (i in seq_along(res)) {
    r <- res[[i]]
    if (err[i] || flag[i] || gap[i] > 1e-6 || length(r$warns)) {
      say("  seed %4d n %4d  fitgl %14.6f  indep %14.6f  gap %10.3g  %s %s %s", r$seed, r$n,
          r$v, as.double(r$vi), gap[i], r$boundary,
          if (err[i]) paste("ERROR:", r$error) else if (flag[i]) "unbounded" else
            if (spike[i]) "indep on the way to a central spike" else "",
          paste(unique(r$warns), collapse = " | "))
    }
  }
  ok <- !err & !flag & !spike
  say("  %d samples: %d at or above the independent search (-1e-6), %d within 1e-3, %d more than 1e-3 below (gaps %s), %d below an independent point on the way to a central spike (gaps %s), %d flagged unbounded, %d errors; median time %.3f s",
      K, sum(ok & gap <= 1e-6), sum(ok & gap > 1e-6 & gap <= 1e-3), sum(ok & gap > 1e-3),
      paste(signif(sort(gap[ok & gap > 1e-3], decreasing = TRUE), 3), collapse = ", "),
      sum(spike), paste(signif(sort(gap[spike], decreasing = TRUE), 3), collapse = ", "),
      sum(flag), sum(err), stats::median(vapply(res, function(r) r$t, 0)))
}
