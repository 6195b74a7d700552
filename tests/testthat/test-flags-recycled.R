# Recycled parameters off the default flags (upper tails, log scales): every
# element gets what the call with its set alone, over the elements of that
# set in their order, gives it; the warnings are those of these calls one
# set after the other, with "NaNs produced" once and the budget warnings
# capped at 50 as in one call.

# The reference: one call per distinct set (sets told apart by their bits,
# in order of first appearance), its warnings collected in order.
one_set_by_set <- function(fun, x, med, iqr, chi, xi, ...) {
  n <- if (min(lengths(list(x, med, iqr, chi, xi))) == 0) 0L else
    max(lengths(list(x, med, iqr, chi, xi)))
  x <- rep_len(x, n)
  P <- vapply(list(med, iqr, chi, xi), function(v) rep_len(as.double(v), n), numeric(n))
  dim(P) <- c(n, 4L)
  key <- apply(P, 1L, function(r) paste(sprintf("%a", r), collapse = " "))
  r <- numeric(n)
  warn <- character()
  for (k in unique(key)) {
    i <- which(key == k)
    j <- i[1L]
    r[i] <- withCallingHandlers(fun(x[i], P[j, 1], P[j, 2], P[j, 3], P[j, 4], ...),
                                warning = function(w) {
                                  warn <<- c(warn, conditionMessage(w))
                                  invokeRestart("muffleWarning")
                                })
  }
  # one "NaNs produced", where it first came; 50 budget warnings, the rest
  # counted at the end
  nan <- which(warn == "NaNs produced")
  if (length(nan) > 1L) warn <- warn[-nan[-1L]]
  more_re <- "^Reached maxit for ([0-9]+) more points$"
  more <- sum(as.numeric(sub(more_re, "\\1", grep(more_re, warn, value = TRUE))))
  warn <- grep(more_re, warn, value = TRUE, invert = TRUE)
  budget <- which(startsWith(warn, "Reached maxit for "))
  if (length(budget) > 50L) {
    more <- more + length(budget) - 50
    warn <- warn[-budget[-(1:50)]]
  }
  if (more > 0) warn <- c(warn, sprintf("Reached maxit for %.0f more points", more))
  list(value = r, warnings = warn)
}

warnings_in_order <- function(expr) {
  w <- character()
  v <- withCallingHandlers(expr, warning = function(e) {
    w <<- c(w, conditionMessage(e))
    invokeRestart("muffleWarning")
  })
  list(value = v, warnings = w)
}

# Sets: a few repeated shapes (groups of many points), one per element for
# the rest, and the special sets: limits, uniform, invalid, NA, NaN, iqr 0,
# infinite med or iqr, tiny iqr.
flag_sets <- function(n, seed) {
  set.seed(seed)
  med <- round(rnorm(n), 1)
  iqr <- sample(c(0.5, 1, 2), n, TRUE)
  chi <- sample(c(0, 0.3, -0.6, 0.9), n, TRUE)
  xi <- sample(c(0.5, 0.2, 0.7, 0.05, 0.95), n, TRUE)
  own <- sample(n, n %/% 3)
  chi[own] <- runif(length(own), -0.95, 0.95)
  xi[own] <- runif(length(own), 0.02, 0.98)
  special <- list(c(0, 1, -1, 0), c(1, 2, 1, 0), c(0, 1, 0, 0.014928749927334062),
                  c(0, 1, 1, 0.5), c(NA, 1, 0, 0.5), c(0, NaN, 0, 0.5), c(0, 0, 0.3, 0.3),
                  c(Inf, 1, 0.2, 0.4), c(0, Inf, 0.2, 0.4), c(0, 1e-300, 0, 0.5),
                  c(0, 1, 0.2, 1), c(0, 1, NA, 0.4))
  at <- sample(n, 4 * length(special))
  for (k in seq_along(at)) {
    s <- special[[(k - 1) %% length(special) + 1]]
    med[at[k]] <- s[1]; iqr[at[k]] <- s[2]; chi[at[k]] <- s[3]; xi[at[k]] <- s[4]
  }
  list(med = med, iqr = iqr, chi = chi, xi = xi)
}

flag_points <- function(s) {
  n <- length(s$med)
  u <- c(runif(n - 40), 10^-runif(20, 1, 300), 1 - 10^-runif(20, 1, 16))[sample(n)]
  x <- suppressWarnings(qgl(u, s$med, s$iqr, s$chi, s$xi))
  # points past the ends, at the median, specials
  x[sample(n, 30)] <- c(0, -0, NA, NaN, Inf, -Inf, 1e300, -1e300, rep(s$med[1], 2),
                        rnorm(20, 0, 100))
  x[!is.finite(x) & !is.na(x) & runif(n) < 0.5] <- 0
  x
}

test_that("qgl and qdgl off their defaults, recycled, are their one-set calls", {
  for (seed in 1:2) {
    s <- flag_sets(1500, seed)
    n <- length(s$med)
    p <- c(runif(n - 30), 0, 1, -0, NA, NaN, -0.5, 1.5, 2^-1074, 1 - 2^-53, rep(0.5, 21))[sample(n)]
    lp <- c(-runif(n / 3, 0, 1), -10^runif(n / 3, 0, 4), runif(n / 3 - 10, -1, 0.3),
            -Inf, 0, NA, NaN, -0.6931471805599453, -0.69314718056, -708, -707.9, -709, 0.5)
    lp <- sample(rep_len(lp, n))
    for (fun in list(qgl, qdgl)) {
      for (fl in list(list(FALSE, FALSE), list(TRUE, TRUE), list(FALSE, TRUE))) {
        v <- if (fl[[2]]) lp else p
        got <- warnings_in_order(fun(v, s$med, s$iqr, s$chi, s$xi, lower.tail = fl[[1]],
                                     log.p = fl[[2]]))
        ref <- one_set_by_set(fun, v, s$med, s$iqr, s$chi, s$xi, lower.tail = fl[[1]],
                              log.p = fl[[2]])
        expect_bits(got$value, ref$value)
        expect_identical(got$warnings, ref$warnings)
      }
    }
  }
})

test_that("pgl and dgl off their defaults, recycled, are their one-set calls", {
  for (seed in 3:4) {
    s <- flag_sets(1500, seed)
    x <- flag_points(s)
    calls <- list(
      function(x, ...) pgl(x, ..., lower.tail = FALSE),
      function(x, ...) pgl(x, ..., log.p = TRUE),
      function(x, ...) pgl(x, ..., lower.tail = FALSE, log.p = TRUE),
      function(x, ...) dgl(x, ..., log = TRUE))
    for (f in calls) {
      got <- warnings_in_order(f(x, s$med, s$iqr, s$chi, s$xi))
      ref <- one_set_by_set(f, x, s$med, s$iqr, s$chi, s$xi)
      expect_bits(got$value, ref$value)
      expect_identical(got$warnings, ref$warnings)
    }
  }
})

test_that("budget warnings come set after set, the far side's first, capped at 50", {
  s <- flag_sets(400, 5)
  x <- flag_points(s)
  for (mx in c(0, 2, 5)) {
    calls <- list(
      function(x, ...) pgl(x, ..., log.p = TRUE, maxit = mx),
      function(x, ...) pgl(x, ..., lower.tail = FALSE, maxit = mx),
      function(x, ...) dgl(x, ..., log = TRUE, maxit = mx))
    for (f in calls) {
      got <- warnings_in_order(f(x, s$med, s$iqr, s$chi, s$xi))
      ref <- one_set_by_set(f, x, s$med, s$iqr, s$chi, s$xi)
      expect_bits(got$value, ref$value)
      expect_identical(got$warnings, ref$warnings)
      expect_true(length(got$warnings) > 10)
    }
  }
  # a few warnings, under the cap
  few <- c(1.5, 2, -3, NA)
  f <- function(x, ...) pgl(x, ..., log.p = TRUE, maxit = 1)
  expect_identical(warnings_in_order(f(few, c(0, 0.5), 1, 0.3, 0.4))$warnings,
                   one_set_by_set(f, few, c(0, 0.5), 1, 0.3, 0.4)$warnings)
})

test_that("the threaded paths give the same bits and warnings", {
  s <- flag_sets(3000, 6)
  x <- flag_points(s)
  lp <- -10^runif(3000, -2, 3)
  run <- function() list(
    warnings_in_order(qgl(lp, s$med, s$iqr, s$chi, s$xi, lower.tail = FALSE, log.p = TRUE)),
    warnings_in_order(qdgl(lp, s$med, s$iqr, s$chi, s$xi, log.p = TRUE)),
    warnings_in_order(pgl(x, s$med, s$iqr, s$chi, s$xi, log.p = TRUE, maxit = 3)),
    warnings_in_order(pgl(x, s$med, s$iqr, s$chi, s$xi, lower.tail = FALSE)),
    warnings_in_order(dgl(x, s$med, s$iqr, s$chi, s$xi, log = TRUE, maxit = 3)),
    # one set for most points: its groups take the one-set path with threads
    warnings_in_order(pgl(x, c(0, rep(1, 2999)), 1, 0.3, 0.4, log.p = TRUE)),
    warnings_in_order(dgl(x, c(0, rep(1, 2999)), 1, 0.3, 0.4, log = TRUE)))
  one <- withr::with_options(list(varkon.threads = 1), run())
  old <- varkon:::.threads_grain(64)
  on.exit(varkon:::.threads_grain(old))
  for (k in c(2, 3)) {
    expect_identical(withr::with_options(list(varkon.threads = k), run()), one)
  }
})

test_that("attributes, lengths and argument errors are those of the default flags", {
  x <- matrix(c(-1, 0, 1, 2), 2, dimnames = list(c("a", "b"), NULL))
  med <- c(0, 1, 0, 1)
  expect_identical(attributes(pgl(x, med, 1, log.p = TRUE)), attributes(pgl(x, med, 1)))
  expect_identical(attributes(dgl(x, 0, c(1, 2), log = TRUE)), attributes(x))
  expect_identical(attributes(qgl(0.3, structure(med, names = letters[1:4]), 1, 0.2, 0.3,
                                  lower.tail = FALSE)), list(names = letters[1:4]))
  expect_identical(dgl(numeric(), 1:3, log = TRUE), numeric())
  expect_identical(qgl(0.5, numeric(), 1:2, lower.tail = FALSE), numeric())
  expect_identical(length(pgl(1:7, c(0, 1), lower.tail = FALSE)), 7L)
  expect_error(pgl("a", 1:2, log.p = TRUE), "^Non-numeric argument$")
  expect_error(qgl(0.5, 1:2, "b", lower.tail = FALSE), "^Non-numeric argument$")
  e <- tryCatch(dgl(1, 1:2, log = TRUE, maxit = -1), error = conditionMessage)
  expect_identical(e, "maxit must be a single non-negative whole number or Inf")
})
