# The residuals, fitted values, predictions, simulations and plots of a
# fit, against qgl/pgl/dgl and the conventions of stats.

test_that("residuals, fitted values and predictions agree with qgl, pgl and dgl", {
  x <- withr::with_seed(2, rgl(150, 5, 2, 0.4, 0.3))
  for (m in c("mle", "quantile")) {
    f <- fitgl(x, m)
    p <- coef(f)
    # both in the order of the data, whichever order the fit keeps
    expect_equal(residuals(f), qnorm(pgl(x, p)), tolerance = 1e-12, info = m)
    expect_equal(fitted(f), qgl((rank(x) - 0.5) / 150, p), info = m)
  }
  f <- fitgl(x)
  p <- coef(f)
  # the upper tail keeps residuals far above the median finite
  # (on a heavy-tailed law: the maximum of this sample pins both support ends)
  f2 <- f
  f2$estimate <- c(med = 5, iqr = 2, chi = 0.4, xi = 0.3)
  far <- qgl(1e-17, f2$estimate, lower.tail = FALSE)
  f2$data <- c(f$data, far)
  expect_equal(tail(residuals(f2), 1), qnorm(1e-17, lower.tail = FALSE), tolerance = 1e-8)
  expect_identical(predict(f, c(0.1, 0.9)), c(`10%` = qgl(0.1, p), `90%` = qgl(0.9, p)))
  expect_identical(predict(f, data.frame(p = 0.3)), c(`30%` = qgl(0.3, p)))
  expect_identical(predict(f, c(a = 4, b = 6), type = "cdf"), setNames(pgl(c(4, 6), p), c("a", "b")))
  expect_identical(predict(f, data.frame(x = c(4, 6)), type = "density"), dgl(c(4, 6), p))
  expect_identical(predict(f), fitted(f) |> setNames(names(quantile(f, (rank(x) - 0.5) / 150))))
  expect_identical(predict(f, type = "cdf"), pgl(x, p))
  expect_error(predict(f, data.frame(a = 1, b = 2)),
               "^'newdata' must be a numeric vector or a data frame with one column$")
  expect_error(predict(f, "a"), "^'newdata' must be a numeric vector or a data frame with one column$")
  expect_error(predict(f, 0.5, type = "mean"), "should be one of")
})

test_that("quantile() names its results as stats::quantile does, empty probs included", {
  f <- fitgl(precip, "quantile")
  probs <- c(0, 0.001, 0.25, 1 / 3, 0.5, 1)
  expect_identical(names(quantile(f, probs)), names(quantile(precip, probs)))
  expect_identical(quantile(f, numeric(0)), setNames(numeric(0), character(0)))
  expect_identical(unname(quantile(f, c(0.2, NA))), c(qgl(0.2, coef(f)), NA))
  expect_null(names(quantile(f, 0.5, names = FALSE)))
  expect_error(quantile(f, 1.5), "^'probs' outside \\[0,1\\]$")
  expect_error(quantile(f, -0.1), "^'probs' outside \\[0,1\\]$")
  expect_error(quantile(f, "a"), "^'probs' must be numeric$")
})

test_that("simulate() follows stats::simulate: columns, seed attribute, the user's stream kept", {
  f <- fitgl(precip)
  s <- simulate(f, nsim = 3, seed = 42)
  expect_s3_class(s, "data.frame")
  expect_equal(dim(s), c(70L, 3L))
  expect_named(s, c("sim_1", "sim_2", "sim_3"))
  expect_identical(unlist(s, use.names = FALSE), withr::with_seed(42, rgl(210, coef(f))))
  expect_identical(attr(s, "seed"), structure(42, kind = as.list(RNGkind())))
  # with a seed, the user's stream is left where it was
  a <- withr::with_seed(1, {
    simulate(f, seed = 5)
    runif(1)
  })
  expect_identical(a, withr::with_seed(1, runif(1)))
  # without one, the stream goes on and the attribute is the state it started from
  s <- withr::with_seed(3, {
    st <- .Random.seed
    list(st = st, s = simulate(f, 2))
  })
  expect_identical(attr(s$s, "seed"), s$st)
  expect_error(simulate(f, 0), "^'nsim' must be a single whole number >= 1$")
})

test_that("plot: every panel takes main, col, xlab, ylim, breaks and log axes", {
  pdf(NULL)
  on.exit(dev.off())
  f <- fitgl(rivers)
  expect_silent(plot(f))
  expect_silent(plot(f, main = "t", col = "red", xlab = "miles", ylim = c(0, 4000)))
  expect_silent(plot(f, log = "x", breaks = 20, border = "blue", col = "grey"))
  expect_silent(plot(f, which = c("qq", "cdf"), log = "xy", pch = 20))
  expect_silent(plot(f, which = 2:3))
  expect_invisible(plot(f, which = "pp"))
  expect_error(plot(f, which = 5), "^'which' must be among 1:4 or \"hist\", \"qq\", \"pp\", \"cdf\"$")
  expect_error(plot(f, log = "z"), "^'log' must be \"\", \"x\", \"y\" or \"xy\"$")
  expect_error(plot(fitgl(precip - 40), log = "x"), "^log axes need positive data$")
  expect_error(plot(f, log = "x", breaks = c(0, 1000, 4000)),
               "^'breaks' must be positive with log = \"x\"$")
  # a heavy-tailed fit: fitted quantiles beyond the data are drawn at its edge
  h <- suppressWarnings(fitgl(islands)) # its convergence is the fit's business, not the plot's
  expect_silent(plot(h, which = "qq"))
  lim <- par("usr")
  expect_lt(lim[2], 1.1 * max(islands))
})
