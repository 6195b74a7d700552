# Intervals, the bootstrap and the goodness-of-fit tests, checked against
# profiles computed here with optim on dgl, against the parameter space,
# and across serial and parallel runs.

in_space <- function(ci) {
  all(ci["iqr", ] >= 0, na.rm = TRUE) && all(abs(ci["chi", ]) <= 1, na.rm = TRUE) &&
    all(ci["xi", ] >= 0 & ci["xi", ] <= 1, na.rm = TRUE) && all(ci[, 1] <= ci[, 2], na.rm = TRUE)
}

test_that("profile and Wald intervals lie inside the parameter space on real data", {
  skip_if_not_installed("MASS")
  data <- list(precip = precip, chem = MASS::chem, abbey = MASS::abbey,
               eruptions = faithful$eruptions)
  for (name in names(data)) {
    f <- suppressWarnings(fitgl(data[[name]]))
    if (f$unbounded) {
      # chem's tied values spike the likelihood: no intervals
      expect_warning(pr <- confint(f), "^no confidence intervals: the likelihood")
      expect_true(all(is.na(pr)), info = name)
      next
    }
    pr <- confint(f)
    expect_true(in_space(pr), info = name)
    expect_false(anyNA(pr), info = name)
    # the estimate lies inside its profile interval (where the likelihood
    # has a maximum: on chem's tied values it spikes)
    if (!f$unbounded) expect_true(all(pr[, 1] <= coef(f) & coef(f) <= pr[, 2]), info = name)
    wd <- suppressWarnings(confint(f, method = "wald"))
    expect_true(in_space(wd), info = name)
  }
  # the profile of the log spacings of an mps fit
  m <- fitgl(precip, "mps")
  pr <- confint(m)
  expect_true(in_space(pr))
  expect_true(all(pr[, 1] <= coef(m) & coef(m) <= pr[, 2]))
  # the cases whose natural-scale Wald limits left the space
  wd <- confint(fitgl(precip), method = "wald")
  expect_gt(wd["xi", 1], 0)
  # (chem's case, whose natural-scale limits left the space, has become an
  # unbounded fit without standard errors: it gives no intervals)
})

# rivers: a maximum inside the space, where every method applies (precip's
# maximum pins both support ends).
test_that("Wald intervals are built on the unconstrained scale", {
  f <- fitgl(rivers)
  est <- coef(f)
  se <- f$sd
  q <- qnorm(0.95)
  ci <- confint(f, method = "wald", level = 0.9)
  expect_equal(dimnames(ci), list(c("med", "iqr", "chi", "xi"), c("5 %", "95 %")))
  expect_equal(ci["med", ], est[["med"]] + c(-1, 1) * q * se[["med"]], ignore_attr = TRUE)
  expect_equal(ci["iqr", ], est[["iqr"]] * exp(c(-1, 1) * q * se[["iqr"]] / est[["iqr"]]),
               ignore_attr = TRUE)
  expect_equal(ci["chi", ], tanh(atanh(est[["chi"]]) + c(-1, 1) * q * se[["chi"]] /
                                   (1 - est[["chi"]]^2)), ignore_attr = TRUE)
  xi <- est[["xi"]]
  expect_equal(ci["xi", ], plogis(qlogis(xi) + c(-1, 1) * q * se[["xi"]] / (xi * (1 - xi))),
               ignore_attr = TRUE)
})

test_that("profile limits are where a profile computed with optim on dgl crosses the level", {
  x <- withr::with_seed(4, rgl(60, 10, 2, 0.3, 0.35))
  f <- fitgl(x)
  ci <- confint(f, level = 0.9)
  nll <- function(p) {
    v <- suppressWarnings(-sum(dgl(x, p, log = TRUE)))
    if (is.finite(v)) v else 1e300
  }
  to_p <- function(z) c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))
  to_z <- function(p) c(p[1], log(p[2]), atanh(p[3]), qlogis(p[4]))
  # the profile at parameter k = v: the other three maximised by optim,
  # from several starts
  profile_at <- function(k, v) {
    best <- Inf
    for (p0 in list(coef(f), replace(coef(f), 4, min(0.9, coef(f)[[4]] + 0.1)))) {
      z0 <- to_z(p0)[-k]
      fz <- function(zf) {
        z <- numeric(4)
        z[-k] <- zf
        p <- to_p(z)
        p[k] <- v
        nll(p)
      }
      o <- optim(z0, fz, control = list(maxit = 3000, reltol = 1e-13))
      o <- optim(o$par, fz, control = list(maxit = 3000, reltol = 1e-13))
      best <- min(best, o$value)
    }
    -best
  }
  cut <- f$loglik - qchisq(0.9, 1) / 2
  for (k in 1:4) for (j in 1:2) {
    v <- ci[k, j]
    expect_equal(profile_at(k, v), cut, tolerance = 2e-3 / abs(cut),
                 info = paste(rownames(ci)[k], j))
  }
})

test_that("confint checks its arguments", {
  f <- fitgl(rivers)
  for (lv in list(-1, 0, 1, 2, c(0.9, 0.95), NA, "a")) {
    expect_error(confint(f, level = lv), "^'level' must be a single number in \\(0, 1\\)$")
  }
  for (r in list(0, 1, 2.5, NA, "a", c(10, 20), Inf)) {
    expect_error(confint(f, method = "boot", R = r), "^'R' must be a single whole number >= 2$")
  }
  for (p in list("foo", 5, 0, NA, character(0))) {
    expect_error(confint(f, p), "^'parm' must name or index the parameters med, iqr, chi, xi$")
  }
  expect_equal(rownames(confint(f, c(4, 2))), c("xi", "iqr"))
  q <- fitgl(precip, "quantile")
  expect_error(confint(q, method = "profile"), paste0(
    "^profile intervals need a \"mle\" or \"mps\" fit, not a quantile fit; ",
    "use method = \"boot\"$"))
  expect_warning(ci <- confint(q, method = "wald"),
                 "^no standard errors for a quantile fit; use method = \"boot\"$")
  expect_true(all(is.na(ci)))
})

test_that("bootstrap intervals are the same serially and on parallel workers", {
  f <- fitgl(rivers)
  serial <- withr::with_seed(7, confint(f, method = "boot", R = 20))
  expect_true(in_space(serial))
  expect_identical(attr(serial, "failed"), 0L)
  # the user's stream moves by one draw, whatever the number of replicates
  after <- withr::with_seed(7, {
    confint(f, "xi", method = "boot", R = 5, type = "perc")
    runif(1)
  })
  expect_identical(after, withr::with_seed(7, {
    sample.int(.Machine$integer.max, 1L)
    runif(1)
  }))
  if (.Platform$OS.type != "windows") {
    mc <- withr::with_seed(7, confint(f, method = "boot", R = 20, parallel = "multicore",
                                      ncpus = 2))
    expect_identical(mc, serial)
  }
  skip_if_not_installed("future.apply")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  par2 <- withr::with_seed(7, confint(f, method = "boot", R = 20))
  expect_identical(par2, serial)
})

test_that("failed replicates are counted, with a warning above one in a hundred", {
  x <- withr::with_seed(1, rgl(200, 0, 1, -0.9, 0.4))
  f <- fitgl(x, "quantile")
  top <- max(x)
  # a statistic that fails on resamples without the largest observation
  stat <- function(g) if (max(g$data) < top) stop("no maximum") else coef(g)
  msgs <- character(0)
  b <- withCallingHandlers(withr::with_seed(3, varkon:::.boot_replicates(f, 30, stat)),
                           warning = function(cnd) {
    msgs <<- c(msgs, conditionMessage(cnd))
    invokeRestart("muffleWarning")
  })
  expect_identical(msgs, sprintf("%d of 30 bootstrap refits failed and are left out",
                                 sum(is.na(b[, 1]))))
  expect_gt(attr(b, "failed"), 0)
  expect_identical(attr(b, "failed"), sum(is.na(b[, 1])))
  expect_equal(dim(b), c(30L, 4L))
  expect_equal(colnames(b), c("med", "iqr", "chi", "xi"))
  # every replicate of the sample whose refits used to fail is kept
  g <- suppressWarnings(fitgl(x))
  g$boundary <- "none" # the bootstrap itself, not the profile it gives way to
  expect_silent(ci <- withr::with_seed(2, confint(g, "xi", method = "boot", R = 25, type = "perc")))
  expect_identical(attr(ci, "failed"), 0L)
})

test_that("quantile and L-moment fits get bootstrap intervals by default", {
  q <- fitgl(precip, "lmom")
  ci <- withr::with_seed(5, confint(q, R = 30))
  expect_true(in_space(ci))
  expect_identical(attr(ci, "failed"), 0L)
  perc <- withr::with_seed(5, confint(q, R = 30, type = "perc"))
  b <- withr::with_seed(5, varkon:::.boot_replicates(q, 30))
  expect_equal(perc, t(apply(b, 2, quantile, c(0.025, 0.975), names = FALSE)), ignore_attr = TRUE)
})

test_that("glgof: the EDF statistics and p-values uniform under the null", {
  x <- withr::with_seed(9, rgl(80, 1, 2, 0.2, 0.4))
  f <- fitgl(x)
  g <- withr::with_seed(1, glgof(f, R = 19))
  expect_s3_class(g, "glgof")
  expect_named(g, c("ks", "cvm", "ad"))
  for (t in g) expect_s3_class(t, "htest")
  p <- coef(f)
  expect_equal(g$ks$statistic, suppressWarnings(ks.test(x, pgl, p)$statistic), ignore_attr = TRUE)
  u <- sort(pgl(x, p))
  n <- length(x)
  # the Anderson-Darling integrand is singular at 0 and 1: one piece per
  # step of the empirical distribution function
  ends <- c(0, u, 1)
  a2 <- sum(vapply(seq_len(n + 1), function(i) {
    c <- (i - 1) / n
    h <- if (i == 1) function(v) n * v / (1 - v) else if (i == n + 1) function(v) n * (1 - v) / v
         else function(v) n * (c - v)^2 / (v * (1 - v))
    integrate(h, ends[i], ends[i + 1], rel.tol = 1e-10)$value
  }, 0))
  w2 <- sum(vapply(seq_len(n + 1), function(i) {
    integrate(function(v) n * ((i - 1) / n - v)^2, ends[i], ends[i + 1], rel.tol = 1e-10)$value
  }, 0))
  expect_equal(g$cvm$statistic, w2, tolerance = 1e-4, ignore_attr = TRUE)
  expect_equal(g$ad$statistic, a2, tolerance = 1e-4, ignore_attr = TRUE)
  expect_output(print(g), "Anderson-Darling test of a generalized lambda mle fit")
  # p-values of samples from the law itself
  pv <- withr::with_seed(10, t(replicate(40, {
    y <- rgl(60, 0, 1, -0.3, 0.45)
    vapply(glgof(fitgl(y, "quantile"), R = 39), `[[`, 0, "p.value")
  })))
  for (j in 1:3) {
    expect_gt(suppressWarnings(ks.test(pv[, j], "punif")$p.value), 0.001)
  }
  expect_error(glgof(list()), "^'fit' must be a \"glfit\" object from fitgl\\(\\)$")
  cens <- f
  cens$censored <- TRUE
  expect_error(glgof(cens), "^glgof needs exact observations")
})

test_that("the resample and refit of the replicates can be replaced", {
  f <- fitgl(precip, "quantile")
  calls <- 0L
  resample <- function(object) list(xs = sort(sample(object$data, 20, replace = TRUE)), w = NULL)
  refit <- function(object, smp) {
    if (smp$xs[1] > 10) return(NULL) # a refit that fails
    object$data <- smp$xs
    object
  }
  expect_warning(b <- withr::with_seed(4, varkon:::.boot_replicates(
    f, 40, function(g) c(m = mean(g$data)), resample = resample, refit = refit)),
    "^[0-9]+ of 40 bootstrap refits failed and are left out$")
  # the same draws, made here from the streams the replicates get
  seeds <- withr::with_seed(4, varkon:::.replicate_seeds(40))
  ref <- withr::with_preserve_seed(vapply(seeds, function(s) {
    assign(".Random.seed", s, envir = globalenv())
    y <- resample(f)$xs
    if (y[1] > 10) NA_real_ else mean(y)
  }, 0))
  expect_equal(dim(b), c(40L, 1L))
  expect_identical(colnames(b), "m")
  expect_identical(as.vector(b), ref)
  expect_identical(attr(b, "failed"), sum(is.na(ref)))
})
