# The five R functions with recycled parameters, R's attribute rule, and
# fitdistrplus: every distinct set gives the bits of its one-set call, at
# every flag; results carry the attributes qnorm gives.

# Sets of every kind, and points that reach every path (tails, NA, NaN).
rc_sets <- rbind(
  c(0, 1, 0, 0.5), c(1, 2, -0.4, 0.3), c(-1, 0.5, 0.4, 0.3), c(0, 1, 0.3, 0.6),
  c(0, 1, 0.2, 0.97), c(0, 1, -1, 0), c(2, 3, 1, 0), c(0, 1, 0, 0.5 - 2 / sqrt(17)),
  c(NA, 1, 0, 0.5), c(0, -1, 0, 0.5), c(0, 1, 0.5, 0)
)

# Expected: the one-set R call over each set's elements.
rc_by_set <- function(f, x, P, ...) {
  key <- apply(P, 1, function(r) paste(bits(r), collapse = ""))
  out <- numeric(length(x))
  for (k in unique(key)) {
    i <- which(key == k)
    p <- P[i[1], ]
    out[i] <- suppressWarnings(f(x[i], p[1], p[2], p[3], p[4], ...))
  }
  out
}

test_that("each distinct set gives its one-set call's bits, at the defaults and off them", {
  set.seed(41)
  n <- 240
  P <- rc_sets[sample(nrow(rc_sets), n, replace = TRUE), ]
  u <- c(runif(n - 6), 0, 1, NA, NaN, 1e-300, 1 - 1e-12)
  x <- qgl(u) * 4
  lp <- log(u)
  cases <- list(
    list(qgl, u), list(qgl, u, lower.tail = FALSE), list(qgl, lp, log.p = TRUE),
    list(qgl, lp, lower.tail = FALSE, log.p = TRUE),
    list(qdgl, u), list(qdgl, u, lower.tail = FALSE), list(qdgl, lp, log.p = TRUE),
    list(pgl, x), list(pgl, x, lower.tail = FALSE), list(pgl, x, log.p = TRUE),
    list(pgl, x, lower.tail = FALSE, log.p = TRUE), list(pgl, x, maxit = 3L),
    list(dgl, x), list(dgl, x, log = TRUE), list(dgl, x, maxit = 3L)
  )
  for (cs in cases) {
    f <- cs[[1]]
    flags <- cs[-(1:2)]
    got <- suppressWarnings(do.call(f, c(list(cs[[2]], P[, 1], P[, 2], P[, 3], P[, 4]), flags)))
    expect_bits(got, do.call(rc_by_set, c(list(f, cs[[2]], P), flags)))
  }
})

test_that("the four-element med, and which calls take one set", {
  p <- c(0.1, 0.5, 0.9)
  # All four parameters in med when the other three are left out ...
  expect_bits(qgl(p, c(10, 2, 0.4, 0.35)), qgl(p, 10, 2, 0.4, 0.35))
  expect_bits(pgl(p, c(10, 2, 0.4, 0.35), lower.tail = FALSE),
              pgl(p, 10, 2, 0.4, 0.35, lower.tail = FALSE))
  set.seed(1); a <- rgl(3, c(10, 2, 0.4, 0.35))
  set.seed(1); expect_bits(a, rgl(3, 10, 2, 0.4, 0.35))
  # ... four medians as soon as one of them is given.
  m <- c(1, 2, 0.1, 0.2)
  r <- qgl(0.5, med = m, iqr = 5, chi = 0.9)
  expect_equal(r, m, tolerance = 1e-14)
  expect_bits(r, vapply(m, function(v) qgl(0.5, v, 5, 0.9), 0))
  expect_bits(qgl(0.3, m, 2), vapply(m, function(v) qgl(0.3, v, 2), 0))
  # Lengths: the longest wins, an empty parameter gives an empty result.
  expect_length(dgl(1:3, med = 1:3), 3)
  expect_bits(dgl(1:3, med = 1:3), rep(dgl(0), 3))
  expect_identical(qgl(p, chi = numeric(0), xi = 1:2 / 4), numeric(0))
  expect_identical(pgl(numeric(0), med = 1:3), numeric(0))
  expect_length(rgl(5, med = 1:2), 5)
  # A call whose parameters are all of length one is unchanged, errors included.
  expect_error(pgl(1, numeric()), "^med must be of length 1 or 4$")
  expect_error(qgl(0.3, c(10, 2, 0.4, 0.35), iqr = "x"), "^Non-numeric argument$")
  expect_error(qgl(0.3, 1:2, iqr = "x"), "^Non-numeric argument$")
  expect_error(dgl("a", 1:2), "^Non-numeric argument$")
  expect_error(pgl("a", 1:2, lower.tail = FALSE), "^Non-numeric argument$")
  expect_error(rgl(-1, 1:2), "^n must be > 0$")
})

test_that("warnings: one 'NaNs produced' per call, budget warnings per point", {
  expect_identical(warnings_of(qgl(c(0.5, 2), med = 0:1, iqr = c(1, -1))), "NaNs produced")
  expect_identical(warnings_of(qgl(c(0.5, 2, 3), 0:2, lower.tail = FALSE)), "NaNs produced")
  expect_identical(warnings_of(pgl(1:4, 0, c(1, -1, 0, -2), log.p = TRUE)), "NaNs produced")
  expect_identical(warnings_of(dgl(1:4, 0, c(1, -1), log = TRUE)), "NaNs produced")
  x <- c(0.3, -0.2, 0.1, 0.7)
  want <- c(warnings_of(pgl(x[c(1, 3)], 0, 1, 0.3, 0.6, lower.tail = FALSE, maxit = 0L)),
            warnings_of(pgl(x[c(2, 4)], 0, 1, 0.2, 0.6, lower.tail = FALSE, maxit = 0L)))
  expect_gt(length(want), 1)
  expect_identical(warnings_of(pgl(x, 0, 1, c(0.3, 0.2), 0.6, lower.tail = FALSE, maxit = 0L)),
                   want)
  # Warnings name the user's call.
  w <- tryCatch(dgl(1:2, 0, c(1, -1), log = TRUE), warning = function(w) w)
  expect_identical(deparse(conditionCall(w)), "dgl(1:2, 0, c(1, -1), log = TRUE)")
  w <- tryCatch(qgl(1:2, 0:1), warning = function(w) w)
  expect_identical(deparse(conditionCall(w)), "qgl(1:2, 0:1)")
})

test_that("rgl recycles over the variates: variate i is the i-th uniform under set i", {
  set.seed(5)
  P <- rc_sets[sample(nrow(rc_sets), 50, replace = TRUE), ]
  set.seed(6)
  got <- suppressWarnings(rgl(50, P[, 1], P[, 2], P[, 3], P[, 4]))
  set.seed(6)
  expect_bits(got, suppressWarnings(qgl(runif(50), P[, 1], P[, 2], P[, 3], P[, 4])))
  set.seed(7); a <- rgl(4, 1:4, 2, 0.3, 0.4)
  set.seed(7); expect_bits(a, qgl(runif(4), 1:4, 2, 0.3, 0.4))
})

test_that("attributes as qnorm keeps them", {
  m <- matrix(c(0.1, 0.5, 0.9, 0.99), 2, dimnames = list(c("a", "b"), c("x", "y")))
  named <- c(lo = 0.1, mid = 0.5, hi = 0.9)
  arr <- array(seq(0.05, 0.95, length.out = 8), c(2, 2, 2))
  # First argument, med, iqr: as qnorm's p, mean, sd.
  cases <- list(
    list(m), list(named), list(arr), list(0.3, named), list(named, c(a = 1, b = 2, c = 3)),
    list(0.5, c(u = 1, v = 2), m), list(m, 1:4), list(c(a = 0.5)), list(structure(0.5, foo = "bar")),
    list(named[0]), list(0.5, 1:4, matrix(1:4, 2)),
    list(ts(c(0.2, 0.4, 0.6), start = 2000))
  )
  at <- function(f, args) attributes(suppressWarnings(do.call(f, args)))
  for (cs in cases) {
    want <- at(qnorm, cs)
    for (f in list(qgl, qdgl)) {
      expect_identical(at(f, cs), want, label = deparse(cs))
      expect_identical(at(f, c(cs, list(lower.tail = FALSE))), want)
    }
    x <- cs
    x[[1]] <- x[[1]] * 4 - 2
    want <- at(pnorm, x)
    for (f in list(pgl, dgl)) expect_identical(at(f, x), want, label = deparse(x))
    expect_identical(at(pgl, c(x, list(log.p = TRUE))), want)
    expect_identical(at(dgl, c(x, list(log = TRUE))), want)
  }
  # The values are the plain call's.
  expect_bits(qgl(m, 0, 1, 0.3, 0.6), qgl(as.vector(m), 0, 1, 0.3, 0.6))
  expect_null(attributes(rgl(named)))
})

test_that("maxit goes through '...', positionally as before", {
  q <- qgl(2^-1074) - 1
  expect_identical(warnings_of(pgl(q, maxit = 1073L)), sprintf("Reached maxit for q=%f", q))
  expect_identical(warnings_of(pgl(q, 0, 1, 0, 0.5, TRUE, FALSE, 1073L)),
                   sprintf("Reached maxit for q=%f", q))
  expect_identical(warnings_of(dgl(q, 0, 1, 0, 0.5, FALSE, 1073L)), sprintf("Reached maxit for x=%f", q))
  expect_identical(warnings_of(pgl(q, maxit = 1074L)), character())
  expect_error(pgl(1, maxit = 3, tol = 1), "the only argument taken in '...' is 'maxit'")
  expect_error(dgl(1, mde = 3), "the only argument taken in '...' is 'maxit'")
})

test_that("maxit is one non-negative whole number or Inf, else an error naming it", {
  msg <- "^maxit must be a single non-negative whole number or Inf$"
  bad <- list("a", NULL, list(), NA, NA_integer_, NaN, -1, -Inf, 1.5, TRUE, c(1, 2), numeric(0))
  for (m in bad) {
    for (f in list(function() pgl(1, maxit = m), function() dgl(1, maxit = m),
                   function() pgl(1, lower.tail = FALSE, maxit = m),
                   function() dgl(1, med = 0:1, log = TRUE, maxit = m))) {
      e <- tryCatch(f(), error = function(e) e)
      expect_match(conditionMessage(e), msg, label = deparse(m))
    }
  }
  # Inf and any budget past the integer range: no limit, as the core's NA.
  q <- qgl(2^-1074) - 1
  for (m in list(Inf, 1e10, 2^31)) {
    expect_identical(warnings_of(r <- pgl(q, maxit = m)), character())
    expect_bits(r, .Call(varkon_pgl, q, 0, 1, 0, 0.5, NA_integer_))
    expect_bits(dgl(q, med = 0:1, log = TRUE, maxit = m), dgl(q, med = 0:1, log = TRUE))
  }
  expect_bits(suppressWarnings(pgl(c(0.1, 3), maxit = 2)), suppressWarnings(pgl(c(0.1, 3), maxit = 2L)))
})

test_that("budget warnings: the first 50 points, then one count, on every path", {
  set.seed(4)
  x <- qgl(runif(400))
  w0 <- warnings_of(pgl(x[1:40], maxit = 0))
  expect_length(w0, 40)  # 50 or fewer: every warning
  expect_true(all(grepl("^Reached maxit for q=", w0)))
  calls <- list(
    function(x) pgl(x, maxit = 0), function(x) dgl(x, maxit = 0),
    function(x) pgl(x, lower.tail = FALSE, maxit = 0), function(x) pgl(x, log.p = TRUE, maxit = 0),
    function(x) dgl(x, log = TRUE, maxit = 0), function(x) pgl(x, med = 0:1, maxit = 0),
    function(x) pgl(x, med = 0:1, lower.tail = FALSE, maxit = 0))
  for (f in calls) {
    w <- warnings_of(f(x))
    expect_length(w, 51)
    expect_true(all(grepl("^Reached maxit for [qx]=", w[1:50])))
    # every point but those answered without a search counted once
    n <- as.numeric(sub("^Reached maxit for ([0-9]+) more points$", "\\1", w[51]))
    expect_true(n + 50 <= 400 && n + 50 > 350, label = w[51])
  }
  # The first 50 are those the uncapped calls give first, in their order.
  expect_identical(warnings_of(pgl(x, maxit = 0))[1:50],
                   unlist(lapply(x[order(-x)][1:50], function(v) warnings_of(pgl(v, maxit = 0)))))
})

test_that("fitdist gives no warning beyond those it gives for R's own distributions", {
  skip_if_not_installed("fitdistrplus")
  set.seed(12)
  x <- rgl(300, 1, 2, 0.3, 0.4)
  ref <- unique(warnings_of(fitdistrplus::fitdist(rnorm(300), "norm")))
  start <- list(med = 0, iqr = 1, chi = 0, xi = 0.5)
  for (method in c("mle", "mge")) {
    w <- warnings_of(fit <- fitdistrplus::fitdist(x, "gl", start = start, method = method))
    w <- setdiff(w, "maximum GOF estimation has a default 'gof' argument set to 'CvM'")
    expect_true(all(w %in% c(ref, "NaNs produced")), label = paste(method, paste(unique(w), collapse = "; ")))
    if (method == "mle") expect_equal(unname(fit$estimate), c(1, 2, 0.3, 0.4), tolerance = 0.3)
  }
})

test_that("the default calls' entry points: one set is the designed entry point's call", {
  any_call <- function(f, ...) .Call(paste0("varkon_", f, "_any"), ..., PACKAGE = "varkon")
  p <- c(a = 0.1, b = 0.7, c = NA)
  # Bits, warnings and errors of the designed entry point, names added.
  for (par in list(c(0, 1, 0.3, 0.6), c(0, -1, 0, 0.5), c(NA, 1, 0, 0.5))) {
    w1 <- warnings_of(a <- any_call("qgl", p, par[1], par[2], par[3], par[4], FALSE))
    w2 <- warnings_of(b <- .Call("varkon_qgl", p, par[1], par[2], par[3], par[4], PACKAGE = "varkon"))
    expect_bits(a, b)
    expect_identical(w1, w2)
    expect_identical(names(a), names(p))
  }
  expect_bits(any_call("pgl", 0.3, c(1, 2, 0.3, 0.4), 5, 5, 5, 5000L, TRUE), pgl(0.3, 1, 2, 0.3, 0.4))
  # With iqr, chi and xi given, med is four medians and chi = 5 is invalid.
  w <- warnings_of(r <- any_call("pgl", 0.3, c(1, 2, 0.3, 0.4), 5, 5, 5, 5000L, FALSE))
  expect_length(r, 4)
  expect_identical(w, "NaNs produced")
  expect_error(any_call("dgl", 0.3, numeric(0), 1, 0, 0.5, 5000L, FALSE), "^med must be of length 1 or 4$")
  expect_error(any_call("qdgl", "a", 1:2, 1, 0, 0.5, FALSE), "^Non-numeric argument$")
  expect_null(attributes(any_call("rgl", c(a = 1, b = 2), 0, 1, 0, 0.5, FALSE)))
})
