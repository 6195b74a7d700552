# Profile intervals over the whole feasible space, pinned support ends
# included: the limits against an independent search of the
# likelihood-ratio region written here (a penalised multi-start
# Nelder-Mead on dgl in coordinates that keep the sample inside the
# support), the points of the region that the former intervals left out,
# and what each method does where it cannot serve.

# The extremes of parameter k over the likelihood-ratio region of x about
# est: maximise +-theta_k (log iqr for iqr) less a penalty on the loglik's
# shortfall below the cut, with iqr = iqr_min * (1 + e^s), iqr_min the
# least iqr whose support holds the sample.
lr_extent <- function(x, est, k, level = 0.95, starts = 3L, seed = 1L) {
  x <- sort(x)
  x1 <- x[1L]
  xn <- x[length(x)]
  ll <- function(p) suppressWarnings(sum(dgl(x, p[1], p[2], p[3], p[4], log = TRUE)))
  cut <- ll(est) - qchisq(level, 1) / 2
  least <- function(med, chi, xi) {
    e <- suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi))
    max(if (is.finite(e[1])) (med - x1) / -e[1] else 0,
        if (is.finite(e[2])) (xn - med) / e[2] else 0, 0)
  }
  par_of <- function(u) {
    chi <- tanh(u[3])
    xi <- plogis(u[4])
    need <- least(u[1], chi, xi)
    if (is.na(need)) return(NULL)
    c(u[1], if (need > 0) need * (1 + exp(u[2])) else exp(u[2]), chi, xi)
  }
  need <- least(est[1], est[3], est[4])
  u0 <- c(est[1], if (need > 0) log(max(est[2] / need - 1, 1e-12)) else log(est[2]),
          atanh(est[3]), qlogis(est[4]))
  goal <- function(p) switch(k, p[1] / est[2], log(p[2]), p[3], p[4])
  out <- c(NA, NA)
  withr::with_seed(seed, for (sg in c(-1, 1)) {
    best <- -Inf
    for (i in seq_len(starts)) {
      u <- if (i == 1L) u0 else u0 + rnorm(4, sd = c(0.05 * est[2], 0.5, 0.3, 0.3))
      f <- function(u) {
        p <- par_of(u)
        l <- if (is.null(p) || !all(is.finite(p))) -Inf else ll(p)
        if (!is.finite(l)) return(-1e10)
        sg * goal(p) + 50 * min(0, l - cut)
      }
      for (rep in 1:3) u <- optim(u, f, control = list(fnscale = -1, maxit = 2000, reltol = 1e-12))$par
      p <- par_of(u)
      if (ll(p) >= cut - 1e-3 && sg * p[k] > best) best <- sg * p[k]
    }
    out[(sg + 3) / 2] <- sg * best
  })
  out
}

test_that("profile limits agree with an independent search of the region, pinned or not", {
  s1150 <- withr::with_seed(1150, rgl(100, 10, 2, 0.9, 0.2))
  cases <- list(
    list(x = precip, boundary = "both", k = 1:3, starts = 3L),
    list(x = faithful$eruptions, boundary = "both", k = c(2L, 4L), starts = 3L),
    list(x = s1150, boundary = "lower", k = 3L, starts = 3L),
    list(x = rivers, boundary = "none", k = 4L, starts = 6L))
  for (cs in cases) {
    f <- fitgl(cs$x)
    expect_identical(f$boundary, cs$boundary)
    ci <- confint(f, cs$k)
    for (i in seq_along(cs$k)) {
      r <- lr_extent(cs$x, coef(f), cs$k[i], starts = cs$starts)
      width <- diff(r)
      info <- paste(cs$boundary, rownames(ci)[i])
      expect_lt(abs(ci[i, 1] - r[1]), 0.02 * width, label = info)
      expect_lt(abs(ci[i, 2] - r[2]), 0.02 * width, label = info)
    }
  }
})

test_that("points of the region that pinned fits' former intervals left out lie inside", {
  ci <- confint(fitgl(precip))
  # inside the region: its log-likelihood is above the cut
  # (its support a little wider than [7, 67], which the sample spans)
  p <- c(36.5, 16.0641, -0.2287941598, 0.002976283883)
  expect_gt(sum(dgl(precip, p, log = TRUE)), fitgl(precip)$loglik - qchisq(0.95, 1) / 2)
  expect_true(all(ci[, 1] <= p & p <= ci[, 2]))
  x <- withr::with_seed(1150, rgl(100, 10, 2, 0.9, 0.2))
  f <- fitgl(x)
  p <- c(10.17510472, 2.150331983, 0.999, 0.0005289531417)
  expect_gt(sum(dgl(x, p, log = TRUE)), f$loglik - qchisq(0.95, 1) / 2)
  ci <- confint(f, c("chi", "med"))
  expect_true(ci["chi", 1] <= 0.999 && 0.999 <= ci["chi", 2])
  expect_true(ci["med", 1] <= p[1] && p[1] <= ci["med", 2])
})

test_that("Wald and bootstrap on a pinned fit compute what was asked, silently", {
  f <- fitgl(precip)
  expect_identical(f$boundary, "both")
  pr <- confint(f)
  expect_silent(wd <- confint(f, method = "wald"))
  q <- qnorm(0.975)
  expect_equal(wd["med", ], coef(f)[["med"]] + c(-1, 1) * q * f$sd[["med"]], ignore_attr = TRUE)
  expect_false(isTRUE(all.equal(wd, pr)))
  bt <- withr::with_seed(3, suppressWarnings(confint(f, method = "boot", R = 20, type = "perc")))
  expect_false(isTRUE(all.equal(unclass(bt)[, 1:2], pr, check.attributes = FALSE)))
})

test_that("an unbounded fit gets NA intervals and one warning from every method", {
  f <- suppressWarnings(fitgl(trees$Height))
  expect_true(f$unbounded)
  msg <- paste0("^no confidence intervals: the likelihood of this fit grows without bound ",
                "\\(a spike on tied observations\\); refit with method = \"mps\", or with ",
                "rounding = for rounded data$")
  for (m in c("profile", "wald", "boot")) {
    w <- character()
    ci <- withCallingHandlers(confint(f, method = m, R = 10),
                              warning = function(e) {
                                w <<- c(w, conditionMessage(e))
                                invokeRestart("muffleWarning")
                              })
    expect_length(w, 1L)
    expect_match(w, msg)
    expect_true(all(is.na(ci)))
    expect_identical(dim(ci), c(4L, 2L))
  }
  expect_warning(r <- glrisk(f, 0.05), msg)
  expect_true(all(is.na(r[, c("var.lower", "var.upper", "es.lower", "es.upper")])))
})

test_that("risk profile limits are where the constrained maximum meets the cut", {
  f <- fitgl(precip)
  r <- glrisk(f, 0.05)
  d <- glrisk(f, 0.05, interval = "delta")
  expect_identical(r[, c("p", "var", "es")], d[, c("p", "var", "es")])
  expect_true(r$var.lower < r$var && r$var < r$var.upper)
  expect_true(r$es.lower < r$es && r$es < r$es.upper)
  # an independent maximisation with the value at risk held: Nelder-Mead
  # over (atanh chi, logit xi, s), med following from the constraint and
  # iqr = (the least that holds the sample) + e^s, from a grid of shapes
  # (the maximum moves far across the shape plane along this profile)
  x <- sort(precip)
  n <- length(x)
  cut <- f$loglik - qchisq(0.95, 1) / 2
  held_max <- function(v) {
    f1 <- function(u) {
      chi <- tanh(u[1]); xi <- plogis(u[2])
      h <- suppressWarnings(qgl(0.05, 0, 1, chi, xi))
      e <- suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi))
      if (!is.finite(h) || anyNA(e)) return(-1e10)
      lo <- if (is.finite(e[1])) (v - x[1]) / (h - e[1]) else 0
      hi <- if (is.finite(e[2])) (x[n] - v) / (e[2] - h) else 0
      iqr <- max(lo, hi, 0) + exp(u[3])
      l <- suppressWarnings(sum(dgl(x, v - iqr * h, iqr, chi, xi, log = TRUE)))
      if (is.finite(l)) l else -1e10
    }
    best <- -Inf
    for (chi in c(-0.5, 0, 0.5, 0.8)) for (xi in c(0.003, 0.05, 0.3)) for (s in c(-10, 1)) {
      u <- c(atanh(chi), qlogis(xi), s)
      for (rep in 1:2) u <- optim(u, f1, control = list(fnscale = -1, maxit = 2000, reltol = 1e-13))$par
      best <- max(best, f1(u))
    }
    best
  }
  w <- r$var.upper - r$var.lower
  for (v in c(r$var.lower, r$var.upper)) expect_lt(held_max(v), cut + 0.05)
  expect_gt(held_max(r$var.lower + 0.03 * w), cut)
  expect_gt(held_max(r$var.upper - 0.03 * w), cut)
})

test_that("calibrated profile intervals are reproducible and say what they used", {
  x <- withr::with_seed(11, rgl(40, 10, 2, 0.3, 0.3))
  f <- fitgl(x)
  a <- withr::with_seed(5, confint(f, "med", calibrate = TRUE, R = 4))
  b <- withr::with_seed(5, confint(f, "med", calibrate = TRUE, R = 4))
  expect_identical(a, b)
  expect_named(attr(a, "calibrated"), "med")
  expect_identical(attr(a, "replicates"), c(med = 4))
  expect_error(confint(f, method = "wald", calibrate = TRUE),
               "^'calibrate' applies to profile intervals \\(method = \"profile\"\\)$")
  expect_error(confint(f, calibrate = NA), "^'calibrate' must be TRUE or FALSE$")
})
