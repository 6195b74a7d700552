# The compiled global search: the maxima it must reach on R's data sets,
# its results against an independent multi-start optim, and its own edge
# cases (weights, ties, tiny samples, step limits, the compiled hold of a
# pinned end and the entry's argument checks).

caught <- function(expr) {
  warns <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warns <<- c(warns, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warns)
}
objective_of <- function(f) if (is.null(f$loglik)) f$optima[[1L]][1L] else f$loglik
unbounded_text <- paste0(
  "fitgl: the likelihood grows without bound towards the edge of the parameter space ",
  "(a spike on tied observations); method = \"mps\", or rounding = for rounded data, ",
  "gives a consistent fit")

limit_text <- paste0("fitgl: the search did not reach a maximum within the step limit; ",
                     "try a larger control$maxit, other 'start' values or method = \"mps\"")

test_that("the fits reach the known maxima of R's data sets, on the same surfaces", {
  # data set, method, objective reached before the search was compiled (a
  # multi-start check confirms the interior ones below), boundary; NA: the
  # likelihood is unbounded there (a spike on tied observations).  On
  # quakes$depth the sum of log spacings climbs a spike on the tied
  # observations towards the corner chi -> -1, xi -> 0: the search must say
  # so rather than report convergence.
  cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    data      method value         boundary
    precip    mle    -274.816976   both
    precip    mps    -318.5549634  none
    rivers    mle    -988.1968747  none
    rivers    mps    -756.8065592  none
    eruptions mle    -323.3453202  both
    eruptions mps    -815.8329386  none
    waiting   mle    -1049.767344  both
    waiting   mps    -1072.733597  none
    depth     mle    NA            upper
    depth     mps    -6246.345814  short
    mag       mle    -391.8949448  lower
    mag       mps    -479.592463   none
    lynx      mle    -945.5352406  lower
    lynx      mps    -603.7622796  none
    galaxies  mle    -789.7342971  both
    galaxies  mps    -441.2197879  none
    stackloss mle    NA            both
    stackloss mps    -65.85231233  none
    height    mps    -99.2176599   none")
  data <- list(precip = precip, rivers = rivers, eruptions = faithful$eruptions,
               waiting = faithful$waiting, depth = quakes$depth, mag = quakes$mag,
               lynx = as.numeric(lynx), galaxies = MASS::galaxies,
               stackloss = stackloss$stack.loss, height = trees$Height)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    r <- caught(fitgl(data[[cs$data]], method = cs$method))
    f <- r$value
    label <- paste(cs$data, cs$method)
    if (cs$boundary == "short") {
      expect_identical(f$convergence, 1L, label = label)
      expect_true(f$unbounded, label = label)
      expect_identical(r$warnings, paste0(
        "fitgl: the sum of log spacings grows without bound towards the edge of the parameter ",
        "space (a spike on tied observations); rounding = for rounded data gives a consistent fit"),
        label = label)
      expect_gte(objective_of(f), cs$value - 1e-6 * abs(cs$value), label = label)
      next
    }
    expect_identical(f$boundary, cs$boundary, label = label)
    if (is.na(cs$value)) {
      expect_true(f$unbounded, label = label)
      expect_identical(r$warnings, unbounded_text, label = label)
    } else {
      expect_false(f$unbounded, label = label)
      expect_identical(f$convergence, 0L, label = label)
      expect_identical(r$warnings, character(), label = label)
      expect_gte(objective_of(f), cs$value - 1e-6 * max(1, abs(cs$value)), label = label)
    }
    # the value reported is the objective at the estimate returned
    if (cs$method == "mle") {
      expect_equal(f$loglik, sum(dgl(data[[cs$data]], coef(f), log = TRUE)), tolerance = 1e-12,
                   label = label)
    }
  }
})

test_that("interior fits are at or above a multi-start optim of the dgl sum", {
  # (samples whose maximum is interior, where optim on the plain
  # likelihood can reach it)
  cases <- list(rivers = as.numeric(rivers), g185 = local({
    set.seed(185)
    chi <- runif(1, -.99, .99)
    xi <- runif(1, .01, .99)
    n <- round(exp(runif(1, log(5), log(2000))))
    rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
  }))
  for (nm in names(cases)) {
    x <- cases[[nm]]
    f <- fitgl(x)
    expect_identical(f$boundary, "none", label = nm)
    nll <- function(z) {
      v <- -sum(dgl(x, z[1L], exp(z[2L]), tanh(z[3L]), plogis(z[4L]), log = TRUE))
      if (is.finite(v)) v else 1e300
    }
    m <- median(x)
    s <- IQR(x)
    best <- Inf
    for (chi in c(-0.6, 0, 0.6)) for (xi in c(0.1, 0.35, 0.6)) {
      o <- suppressWarnings(optim(c(m, log(s), atanh(chi), qlogis(xi)), nll,
                                  control = list(maxit = 3000, reltol = 1e-12)))
      best <- min(best, o$value)
    }
    expect_gte(f$loglik, -best - 1e-6, label = nm)
  }
  # the point that a search once missed on the seed-185 sample
  expect_gte(fitgl(cases$g185)$loglik, -1113.553437 - 1e-6)
})

test_that("integer case weights fit as the expanded sample does", {
  # rivers as its distinct values and their counts
  t <- table(rivers)
  x <- as.numeric(names(t))
  w <- as.numeric(t)
  for (method in c("mle", "mps")) {
    fw <- caught(fitgl(x, method = method, weights = w))
    fe <- caught(fitgl(as.numeric(rivers), method = method))
    expect_identical(fw$warnings, fe$warnings)
    expect_equal(objective_of(fw$value), objective_of(fe$value), tolerance = 1e-9)
    expect_equal(coef(fw$value), coef(fe$value), tolerance = 1e-5)
    expect_identical(fw$value$boundary, fe$value$boundary)
  }
  # a weight of 2 or more stands for tied observations: where they spike the
  # likelihood the weighted fit says so as the expanded sample's does
  x2 <- c(1.2, 2.3, 2.9, 3.1, 4.8, 5.5, 7.0, 9.4, 11.2, 3.7, 6.1, 8.8)
  w2 <- c(3, 1, 2, 5, 1, 2, 1, 1, 2, 4, 1, 3)
  fw <- caught(fitgl(x2, weights = w2))
  fe <- caught(fitgl(rep(x2, w2)))
  expect_identical(fe$warnings, unbounded_text)
  expect_identical(fw$warnings, fe$warnings)
  expect_true(fw$value$unbounded)
  expect_identical(fw$value$tied_end, fe$value$tied_end)
  # a weight of 0 leaves the point out
  f0 <- fitgl(c(x, 5000), weights = c(w, 0))
  expect_equal(f0$loglik, fitgl(x, weights = w)$loglik, tolerance = 1e-10)
})

test_that("tiny samples, ties and step limits", {
  x5 <- c(0.3, 1.1, 1.9, 2.2, 4.0)
  for (method in c("mle", "mps")) {
    r <- caught(fitgl(x5, method = method))
    expect_true(is.finite(objective_of(r$value)))
    expect_true(all(is.finite(coef(r$value))))
  }
  # tied extremes pull the likelihood up a spike, and the fit says so once
  r <- caught(fitgl(c(1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 8)))
  expect_true(r$value$unbounded)
  expect_identical(r$value$message, "the likelihood is unbounded")
  expect_length(r$warnings, 1L)
  # no steps: the start evaluated as it stands, said to be short of the
  # maximum; one step: still short, and no better than the full search
  x <- withr::with_seed(3, rgl(200, 10, 2, 0.3, 0.4))
  full <- fitgl(x)
  for (m in 0:1) {
    r <- caught(fitgl(x, control = list(maxit = m)))
    expect_identical(r$warnings, limit_text, label = paste("maxit", m))
    expect_identical(r$value$convergence, 1L)
    expect_lte(r$value$loglik, full$loglik + 1e-9)
  }
})

test_that("the compiled search returns every local result with its surface and cost", {
  ns <- asNamespace("varkon")
  xs <- sort(as.numeric(precip))
  sc <- ns$.fit_scale(xs)
  y <- ns$.fit_std(xs, sc)
  res <- ns$.fit_global(y, NULL, 0L, list(NULL, c(0, 1, 0, 0.5)), 500L)
  expect_true(length(res) >= 1L)
  for (r in res) {
    expect_named(r, c("z", "par", "value", "converged", "iterations", "evaluations",
                      "decrement", "vcov", "curvature", "pin", "active"))
    expect_true(r$pin %in% 0:3)
  }
  cost <- attr(res, "cost")
  expect_named(cost, c("scan", "starts", "refine", "continue", "escalate", "middle", "final",
                       "release"))
  expect_true(all(cost >= 0) && cost[["scan"]] > 0)
  # the best local result is the fit's point on its surface
  best <- res[[which.max(vapply(res, function(r) r$value, 0))]]
  expect_identical(ns$.BOUNDARY[best$pin + 1L], fitgl(xs)$boundary)
  expect_error(.Call(ns$varkon_fit_global, y, NULL, 2L, list(), 10L),
               "invalid arguments to the global fit")
  expect_error(.Call(ns$varkon_fit_global, y, 1:3, 0L, list(), 10L),
               "invalid weights for the global fit")
  expect_error(.Call(ns$varkon_fit_global, y, NULL, 0L, list(), -1L),
               "invalid arguments to the global fit")
})

test_that("the hold of a pinned end keeps the sample inside the support at its best density", {
  ns <- asNamespace("varkon")
  x <- sort(as.numeric(precip))
  f <- fitgl(x)
  expect_identical(f$boundary, "both")
  e <- coef(f)
  for (pin in 1:3) {
    h <- ns$.fit_hold(x, e, pin)
    expect_named(h, names(e))
    d <- dgl(range(x), h, log = TRUE)
    expect_true(all(is.finite(d)))
    # no point a few units in the last place away does better at the
    # pinned extremes
    wt <- c(pin %in% c(1, 3), pin %in% c(2, 3))
    u <- 2^floor(log2(abs(h[1L]))) * .Machine$double.eps
    for (j in c(-2, -1, 1, 2)) {
      dj <- dgl(range(x), replace(h, 1L, h[1L] + j * u), log = TRUE)
      if (all(is.finite(dj))) expect_lte(sum(dj[wt]), sum(d[wt]) + 1e-6 * max(1, abs(sum(d[wt]))))
    }
  }
  expect_identical(ns$.fit_hold(x, e, 0L), e)
  expect_error(.Call(ns$varkon_fit_hold, 1, e, 1L), "invalid arguments to the pinned end's hold")
})

test_that("the compiled runs of the shape solver are the R runs to the bit", {
  ns <- asNamespace("varkon")
  bm <- ns$.shape_grid("bm", function(chi, xi) ns$.bm_work(ns$.bm_stat(chi, xi)))
  lm <- ns$.shape_grid("lmom", ns$.tau_stat, ns$.LM_LO, log(101), ns$.lm_exponent)
  wbm <- function(chi, xi) ns$.bm_work(ns$.bm_stat(chi, xi))
  set.seed(11)
  u <- c(runif(12, -5.3, 5.3), 0, 0.3, NaN)
  w <- c(runif(12, -5.3, 5.3), 0, 0.3, 1)
  ul <- c(runif(12, -12, log(101)), 0, -0.5, 2)
  wl <- c(runif(12, -12, log(101)), 0, -0.5, Inf)
  cases <- list(
    # starts, target, statistics, grid, kind, maxit, give_up
    list(u, w, c(0.12, log(1.3)), wbm, bm, 0L, 60L, TRUE),
    list(u, w, c(-0.4, log(1.1)), wbm, bm, 0L, 60L, TRUE),
    list(u, w, c(0.9, 3.2), ns$.bm_stat, bm, 1L, 25L, FALSE),
    list(ul, wl, c(0.1, 0.15), ns$.tau_stat, lm, 2L, 60L, TRUE),
    list(ul, wl, c(-0.6, 0.5), ns$.tau_stat, lm, 2L, 25L, FALSE))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    r <- ns$.lm_uw(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], maxit = cs[[7]], give_up = cs[[8]])
    k <- ns$.lm_uw(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], maxit = cs[[7]], give_up = cs[[8]],
                   kind = cs[[6]])
    expect_identical(k, r, label = paste("case", i))
  }
  expect_error(.Call(ns$varkon_shape_lm, 1, 1, 1, 0L, c(1, 1, 0, 1), 1),
               "invalid arguments to the shape solver")
})
