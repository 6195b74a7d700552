# fitgl() and the glfit methods, checked against references that do not use
# the fitting code: sample statistics, multi-start optim on dgl, finite
# differences, and simulation.

# Samples of the table: skewed, heavy-tailed, bounded support, near-uniform.
fit_cases <- list(
  skewed = c(10, 2, 0.6, 0.35),
  heavy = c(0, 1, -0.1, 0.8),
  bounded = c(0, 1, 0.3, 0.15),
  near_uniform = c(0, 1, 0, 0.06)
)
fit_sample <- function(name, n, seed = 1) {
  withr::with_seed(seed, rgl(n, fit_cases[[name]]))
}

sample_stats <- function(x, type = 7) {
  q <- quantile(x, (1:7) / 8, type = type, names = FALSE)
  iqr <- q[6] - q[2]
  c(med = q[4], iqr = iqr, bowley = (q[6] + q[2] - 2 * q[4]) / iqr,
    moors = (q[7] - q[5] + q[3] - q[1]) / iqr)
}
shape_stats <- function(par) {
  q <- qgl((1:7) / 8, par)
  iqr <- q[6] - q[2]
  c(med = q[4], iqr = iqr, bowley = (q[6] + q[2] - 2 * q[4]) / iqr,
    moors = (q[7] - q[5] + q[3] - q[1]) / iqr)
}

test_that("the quantile fit reproduces the sample median, IQR, Bowley and Moors statistics", {
  for (name in names(fit_cases)) for (type in c(7, 8)) {
    x <- fit_sample(name, 2000)
    f <- fitgl(x, "quantile", type = type)
    expect_true(f$reachable, info = name)
    expect_equal(f$type, type)
    s <- sample_stats(x, type)
    expect_equal(shape_stats(coef(f)), s, tolerance = 1e-10, info = paste(name, type))
  }
})

test_that("out of reach, the quantile fit returns a nearby shape and says so", {
  # Normal samples of 30 points fall outside the image of the map about
  # half the time; take the first few such samples.
  out <- 0
  for (seed in 1:40) {
    x <- withr::with_seed(seed, rnorm(30))
    f <- fitgl(x, "quantile")
    if (f$reachable) next
    out <- out + 1
    s <- sample_stats(x)
    st <- shape_stats(coef(f))
    # median and IQR are still matched, the shape statistics are not
    expect_equal(st[1:2], s[1:2], tolerance = 1e-10)
    expect_gt(max(abs(st[3:4] - s[3:4])), 1e-9)
    expect_true(all(is.finite(coef(f))))
    expect_true(abs(coef(f)[["chi"]]) < 1 && coef(f)[["xi"]] > 0 && coef(f)[["xi"]] < 1)
    expect_output(print(f), "out of reach of the distribution: nearest shape returned")
    if (out == 3) break
  }
  expect_equal(out, 3)
})

test_that("maximum likelihood reaches the maximum found by a multi-start optim on dgl", {
  negll <- function(z, x) {
    p <- c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))
    v <- suppressWarnings(-sum(dgl(x, p, log = TRUE)))
    if (is.finite(v)) v else 1e300
  }
  for (name in names(fit_cases)) {
    x <- fit_sample(name, 300, seed = 2)
    # Near the uniform law the maximum lies against the edge of the shapes
    # whose support holds the sample, where the search may stop short: it
    # must then say so.
    warned <- FALSE
    f <- withCallingHandlers(fitgl(x), warning = function(w) {
      expect_match(conditionMessage(w), "^fitgl: the optimiser did not converge")
      warned <<- TRUE
      invokeRestart("muffleWarning")
    })
    expect_equal(f$convergence, as.integer(warned), info = name)
    if (name != "near_uniform") expect_false(warned, info = name)
    if (warned) next
    # the reported value is the log-likelihood of the estimate by dgl
    expect_equal(f$loglik, sum(dgl(x, coef(f), log = TRUE)), tolerance = 1e-9)
    starts <- list(c(median(x), log(IQR(x)), 0, 0), c(median(x), log(IQR(x)), 0.5, -1),
                   c(median(x), log(IQR(x)), -0.5, 1))
    best <- Inf
    for (s in starts) {
      o <- optim(s, negll, x = x, control = list(maxit = 4000, reltol = 1e-12))
      o <- optim(o$par, negll, x = x, method = "BFGS", control = list(reltol = 1e-14))
      best <- min(best, o$value)
    }
    expect_gte(f$loglik, -best - 1e-6)
  }
})

test_that("the gradients of the log-likelihood and of the log spacings match finite differences", {
  obj <- function(x, p, mode) varkon:::.fit_obj(x, p, mode)
  pars <- list(c(0, 1, 0.03, 0.47), c(1, 2, -0.3, 0.7), c(0, 1, 0.6, 0.1),
               c(5, 0.1, -0.2, 0.2), c(0, 1, 0.5, 0.9))
  for (p in pars) for (mode in 0:1) {
    # points well inside the support, so that no difference crosses an end
    x <- sort(qgl(withr::with_seed(3, runif(200, 0.01, 0.99)), p))
    g <- obj(x, p, mode)[-1]
    fd <- sapply(1:4, function(k) {
      h <- 1e-5 * c(p[2], p[2], 1, 1)[k]
      e <- replace(numeric(4), k, h)
      (obj(x, p + e, mode)[1] - obj(x, p - e, mode)[1]) / (2 * h)
    })
    expect_equal(g, fd, tolerance = 1e-5, info = paste(c(p, mode), collapse = " "))
  }
})

test_that("the objectives are the log-likelihood by dgl and the log spacings by pgl", {
  x <- sort(fit_sample("skewed", 500))
  p <- c(10.1, 1.9, 0.5, 0.4)
  expect_equal(varkon:::.fit_obj(x, p, 0L)[1], sum(dgl(x, p, log = TRUE)), tolerance = 1e-12)
  u <- pgl(x, p)
  expect_equal(varkon:::.fit_obj(x, p, 1L)[1], sum(log(diff(c(0, u, 1)))), tolerance = 1e-10)
  # a point beyond a finite end of the support: likelihood 0
  expect_identical(varkon:::.fit_obj(c(-100, x), p, 0L)[1], -Inf)
})

test_that("standard errors match the spread of estimates over simulated samples", {
  p <- c(0, 1, 0.3, 0.4)
  est <- se <- matrix(NA_real_, 0, 4)
  withr::with_seed(11, for (r in 1:60) {
    f <- fitgl(rgl(400, p))
    est <- rbind(est, coef(f))
    se <- rbind(se, f$sd)
  })
  ratio <- apply(est, 2, sd) / colMeans(se)
  # with 60 replicates the sd itself is known to about 10%
  expect_true(all(ratio > 0.75 & ratio < 1.3), info = paste(round(ratio, 3), collapse = " "))
  expect_true(all(abs(colMeans(est) - p) < 3 * apply(est, 2, sd) / sqrt(60)))
})

test_that("mps and lmom recover the parameters of large samples", {
  for (name in c("skewed", "heavy", "bounded")) {
    p <- fit_cases[[name]]
    x <- fit_sample(name, 20000, seed = 5)
    for (m in c("mps", "lmom")) {
      f <- fitgl(x, m)
      expect_equal(f$method, m)
      err <- (coef(f) - p) / c(p[2], p[2], 1, 1)
      expect_true(all(abs(err) < 0.05), info = paste(name, m, paste(signif(err, 3), collapse = " ")))
    }
  }
  # L-moments of the fit equal the sample L-moments
  x <- fit_sample("skewed", 3000)
  f <- fitgl(x, "lmom")
  expect_true(f$reachable)
  expect_equal(unname(f$stats$fitted), unname(f$stats$sample), tolerance = 1e-10)
})

test_that("ties count through the density in the spacings", {
  x <- round(fit_sample("skewed", 400), 1)
  expect_gt(sum(duplicated(x)), 50)
  f <- fitgl(x, "mps")
  expect_equal(f$convergence, 0L)
  expect_true(all(abs(coef(f) - fit_cases$skewed) < c(0.3, 0.3, 0.15, 0.15)))
})

test_that("bad input: missing values, infinities, short, constant and non-numeric samples", {
  x <- fit_sample("heavy", 50)
  y <- c(x, NA, NaN, NA)
  expect_warning(f <- fitgl(y, "quantile"), "^removed 3 missing values \\(NA or NaN\\) from 'x'$")
  expect_equal(coef(f), coef(fitgl(x, "quantile")))
  expect_equal(nobs(f), 50L)
  expect_warning(fitgl(c(x, NA), "quantile"), "^removed 1 missing value \\(NA or NaN\\) from 'x'$")
  w <- 0
  withCallingHandlers(fitgl(y), warning = function(c) {
    w <<- w + 1
    invokeRestart("muffleWarning")
  })
  expect_equal(w, 1)
  expect_error(fitgl(y, na.rm = FALSE),
               "^'x' has 3 missing values \\(NA or NaN\\); use na.rm = TRUE to remove them$")
  expect_error(fitgl(c(x, Inf, -Inf)), "^'x' has 2 infinite values$")
  expect_error(fitgl(c(1, 2, 3, 4)), "^'x' has 4 observations; at least 5 are needed$")
  expect_error(fitgl(c(1, NA, 2, 3, 4, NA)), "^'x' has 4 observations; at least 5 are needed$") |>
    expect_warning("^removed 2 missing values")
  expect_error(fitgl(rep(2.5, 10)), "^'x' is constant: a sample without spread cannot be fitted$")
  expect_error(fitgl(letters), "^'x' must be a numeric vector$")
  expect_error(fitgl(factor(1:10)), "^'x' must be a numeric vector$")
  expect_error(fitgl(x, method = "moments"), "should be one of")
  expect_error(fitgl(x, tol = 1), "^unused argument\\(s\\) to fitgl: tol$")
  expect_error(fitgl(x, start = c(0, -1, 0, 0.5)),
               "^'start' must give med, iqr > 0, chi in \\(-1, 1\\) and xi in \\(0, 1\\)$")
  # A quartile spread of 0 in a sample with spread: flagged, still a fit.
  z <- c(rep(1, 20), 2, 3, 5, 8, 13)
  f <- fitgl(z, "quantile")
  expect_false(f$reachable)
  expect_true(coef(f)[["iqr"]] > 0)
})

test_that("a fit that does not converge returns its best point with a warning", {
  x <- fit_sample("skewed", 200)
  expect_warning(f <- fitgl(x, control = list(maxit = 0)), paste0(
    "^fitgl: the search did not reach a maximum within the step limit; ",
    "try a larger control\\$maxit, other 'start' values or method = \"mps\"$"))
  expect_equal(f$convergence, 1L)
  expect_true(is.finite(f$loglik))
  expect_output(print(f), "Not converged")
})

test_that("the glfit methods", {
  x <- fit_sample("skewed", 400)
  f <- fitgl(x)
  expect_s3_class(f, "glfit")
  expect_named(coef(f), c("med", "iqr", "chi", "xi"))
  expect_equal(dim(vcov(f)), c(4L, 4L))
  expect_equal(vcov(f), t(vcov(f)))
  expect_equal(sqrt(diag(vcov(f))), f$sd)
  ll <- logLik(f)
  expect_s3_class(ll, "logLik")
  expect_equal(attr(ll, "df"), 4L)
  expect_equal(AIC(f), -2 * f$loglik + 8)
  expect_equal(BIC(f), -2 * f$loglik + 4 * log(400))
  expect_equal(nobs(f), 400L)
  ci <- confint(f)
  expect_equal(dimnames(ci), list(names(coef(f)), c("2.5 %", "97.5 %")))
  expect_true(all(ci[, 1] < coef(f) & coef(f) < ci[, 2]))
  # Wald limits on the unconstrained scale: symmetric for med, on the
  # logit scale for xi
  ci <- confint(f, method = "wald")
  expect_equal(ci[1, ], coef(f)[["med"]] + c(-1, 1) * qnorm(0.975) * f$sd[["med"]],
               ignore_attr = TRUE)
  xi <- coef(f)[["xi"]]
  expect_equal(confint(f, "xi", level = 0.9, method = "wald")[1, ],
               plogis(qlogis(xi) + c(-1, 1) * qnorm(0.95) * f$sd[["xi"]] / (xi * (1 - xi))),
               ignore_attr = TRUE)
  expect_equal(quantile(f, c(0.1, 0.9)), c(`10%` = qgl(0.1, coef(f)), `90%` = qgl(0.9, coef(f))))
  expect_equal(predict(f, c(0.1, 0.9)), qgl(c(0.1, 0.9), coef(f)), ignore_attr = TRUE)
  expect_output(print(summary(f)), "log-likelihood = .*AIC = .*BIC = ")
  expect_output(print(summary(f)), "Search: converged")
  q <- fitgl(x, "quantile")
  expect_true(is.na(q$sd[["chi"]]))
  expect_equal(as.double(logLik(q)), sum(dgl(x, coef(q), log = TRUE)))
  expect_warning(confint(q, method = "wald"),
                 "^no standard errors for a quantile fit; use method = \"boot\"$")
  b <- withr::with_seed(1, confint(q, method = "boot", R = 40))
  expect_true(all(b[, 1] < coef(q) & coef(q) < b[, 2]))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(f))
})

test_that("glstart gives fitdistrplus a start from which it fits without help", {
  skip_if_not_installed("fitdistrplus")
  x <- fit_sample("skewed", 300)
  s <- glstart(x)
  expect_named(s, c("med", "iqr", "chi", "xi"))
  # the ML fit, its tails at most a little heavier, inside its box
  expect_equal(unlist(s), coef(fitgl(x)), tolerance = 0.05)
  expect_true(all(attr(s, "lower") <= unlist(s) & unlist(s) <= attr(s, "upper")))
  dgl <- varkon::dgl
  pgl <- varkon::pgl
  qgl <- varkon::qgl
  # fitdist's own warnings (its probe of dgl and pgl at -start) are its
  # business, not ours
  fd <- suppressWarnings(fitdistrplus::fitdist(x, "gl", start = s, lower = attr(s, "lower"),
                                               upper = attr(s, "upper")))
  expect_lte(fd$loglik, fitgl(x)$loglik + 1e-6)
  expect_equal(fd$loglik, fitgl(x)$loglik, tolerance = 1e-4)
})

test_that("the solvers' shape statistics agree with glshape() and gllmoments()", {
  grid <- expand.grid(chi = c(-0.95, -0.5, 0, 0.3, 0.9), xi = c(0.03, 0.1, 0.3, 0.5, 0.7))
  for (i in seq_len(nrow(grid))) {
    chi <- grid$chi[i]
    xi <- grid$xi[i]
    expect_equal(varkon:::.gl_bm(chi, xi), unname(glshape(0, 1, chi, xi)[1, ]),
                 tolerance = 1e-12, info = paste(chi, xi))
    l <- gllmoments(0, 1, chi, xi)[1, ]
    ours <- varkon:::.gl_lmom01(chi, xi)
    if (is.na(l[["l2"]])) {
      expect_true(all(is.na(ours)))
    } else {
      expect_equal(ours, unname(l[1:4]), tolerance = 1e-12, info = paste(chi, xi))
    }
  }
})

test_that("the objectives have the same bits on one thread and on several", {
  x <- sort(round(fit_sample("heavy", 30000), 3)) # ties across block edges too
  p <- c(0.05, 1.1, -0.05, 0.75)
  for (mode in 0:1) {
    one <- withr::with_options(list(varkon.threads = 1), varkon:::.fit_obj(x, p, mode))
    for (k in c(2, 3)) {
      expect_identical(withr::with_options(list(varkon.threads = k), varkon:::.fit_obj(x, p, mode)),
                       one)
    }
  }
  x <- sort(fit_sample("heavy", 30000))
  expect_equal(varkon:::.fit_obj(x, p, 0L)[1], sum(dgl(x, p, log = TRUE)), tolerance = 1e-12)
  u <- pgl(x, p)
  expect_equal(varkon:::.fit_obj(x, p, 1L)[1], sum(log(diff(c(0, u, 1)))), tolerance = 1e-10)
})

test_that("a likelihood that grows without bound is flagged and points to mps", {
  # a third of the sample on one value: a spike there takes the likelihood up
  x <- c(rep(0, 50), withr::with_seed(6, rnorm(100)))
  expect_warning(f <- fitgl(x), paste0(
    "^fitgl: the likelihood grows without bound towards the edge of the parameter ",
    "space \\(a spike on tied observations\\); method = \"mps\", or rounding = for ",
    "rounded data, gives a consistent fit$"))
  expect_true(f$unbounded)
  expect_equal(f$convergence, 1L)
  expect_output(print(f), "The likelihood is unbounded; consider method = \"mps\" or, for rounded data, rounding =")
  # without ties the same kind of sample is fitted without a flag
  x <- c(withr::with_seed(6, rnorm(50, 0, 0.01)), withr::with_seed(6, rnorm(100)))
  expect_false(fitgl(x)$unbounded)
})
