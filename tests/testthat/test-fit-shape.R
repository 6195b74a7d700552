# The quantile and L-moment fits over the whole shape plane, weighted sample
# statistics, and fits to stated quantiles; checked against an independent
# root search on the exported summaries, expanded samples and qgl().

# Every root of glshape() (or of gllmoments()' tau3, tau4) minus target, by
# plain Newton steps in (atanh(chi), logit(xi)) from a lattice of starts:
# other coordinates, other starts and another iteration than the fit uses.
independent_roots <- function(target, what = c("bm", "lmom"), k = 30) {
  what <- match.arg(what)
  stat <- function(chi, xi) {
    if (what == "bm") suppressWarnings(glshape(0, 1, chi, xi))
    else suppressWarnings(gllmoments(0, 1, chi, xi)[, 5:6, drop = FALSE])
  }
  g <- expand.grid(s = seq(-5.5, 5.5, length.out = k), t = seq(-11, 11, length.out = k))
  s <- g$s
  t <- g$t
  res <- function(s, t) sweep(stat(tanh(s), plogis(t)), 2L, target)
  r <- res(s, t)
  for (it in 1:80) {
    h <- 1e-7
    a <- (res(s + h, t) - r) / h
    b <- (res(s, t + h) - r) / h
    det <- a[, 1] * b[, 2] - a[, 2] * b[, 1]
    ds <- -(b[, 2] * r[, 1] - b[, 1] * r[, 2]) / det
    dt <- -(-a[, 2] * r[, 1] + a[, 1] * r[, 2]) / det
    len <- sqrt(ds^2 + dt^2)
    sc <- ifelse(is.finite(len) & len > 0.5, 0.5 / len, 1)
    ok <- is.finite(ds) & is.finite(dt)
    s[ok] <- pmin(pmax(s[ok] + sc[ok] * ds[ok], -8), 8)
    t[ok] <- pmin(pmax(t[ok] + sc[ok] * dt[ok], -14), 14)
    r <- res(s, t)
  }
  err <- pmax(abs(r[, 1]), abs(r[, 2]))
  hit <- which(is.finite(err) & err < 1e-10)
  sh <- cbind(chi = tanh(s[hit]), xi = plogis(t[hit]))
  sh <- sh[order(sh[, 1]), , drop = FALSE]
  sh[!duplicated(round(cbind(atanh(sh[, 1]), qlogis(sh[, 2])), 4)), , drop = FALSE]
}

test_that("fit$solutions holds every shape an independent root search finds", {
  samples <- list(
    rivers = list(rivers, "quantile"),
    rivers_lmom = list(rivers, "lmom"),
    three_q = list(withr::with_seed(6, rgl(40, 0, 1, runif(1, -0.9, 0.9), runif(1, 0.005, 0.2))), "quantile"),
    three_l = list(withr::with_seed(1, rgl(40, 0, 1, runif(1, -0.9, 0.9), runif(1, 0.005, 0.2))), "lmom"),
    heavy = list(withr::with_seed(2, rgl(300, 0, 1, -0.3, 0.8)), "quantile"),
    bounded = list(withr::with_seed(3, rgl(300, 0, 1, 0.4, 0.1)), "lmom")
  )
  counts <- integer()
  for (name in names(samples)) {
    f <- fitgl(samples[[name]][[1]], samples[[name]][[2]])
    expect_true(f$reachable, info = name)
    ours <- as.matrix(f$solutions[order(f$solutions$chi), c("chi", "xi")])
    ref <- independent_roots(f$stats$sample, if (f$method == "quantile") "bm" else "lmom")
    expect_equal(unname(ours), unname(ref), tolerance = 1e-7, info = name)
    counts[name] <- nrow(ours)
    # each row matches the sample statistics to 1e-10
    st <- if (f$method == "quantile") glshape(0, 1, ours[, 1], ours[, 2]) else
      gllmoments(0, 1, ours[, 1], ours[, 2])[, 5:6, drop = FALSE]
    expect_lt(max(abs(sweep(st, 2L, f$stats$sample))), 1e-10)
  }
  expect_true(all(c(1, 2, 3) %in% counts)) # unique, paired and triple solutions all covered
})

test_that("rivers is within reach of the quantile fit, below the fold, and print says what its support misses", {
  f <- fitgl(rivers, "quantile")
  expect_true(f$reachable)
  expect_equal(unname(coef(f)[c("chi", "xi")]), c(-0.98222, 0.001861), tolerance = 1e-4)
  expect_equal(unname(f$stats$sample), c(0.378378378378, 1.389189189189), tolerance = 1e-9)
  expect_lt(max(abs(f$stats$fitted - f$stats$sample)), 1e-10)
  expect_equal(f$stats$outside, sum(rivers < qgl(0, coef(f)) | rivers > qgl(1, coef(f))))
  expect_equal(f$stats$outside, 12)
  expect_output(print(f), "The support of the fit leaves out 12 of the observations: log-likelihood -Inf",
                fixed = TRUE)
  expect_identical(as.double(logLik(f)), -Inf)
  # a fit whose support holds the sample says nothing of the kind
  g <- fitgl(withr::with_seed(1, rgl(500, 10, 2, 0.2, 0.6)), "quantile")
  expect_identical(g$stats$outside, 0)
  expect_false(any(grepl("leaves out", capture.output(print(g)))))
})

test_that("the solutions are ordered by the choice rule and the fit is the first", {
  x <- withr::with_seed(1, rgl(40, 0, 1, runif(1, -0.9, 0.9), runif(1, 0.005, 0.2)))
  f <- fitgl(x, "lmom")
  s <- f$solutions
  expect_named(s, c("med", "iqr", "chi", "xi", "loglik", "outside"))
  expect_gt(nrow(s), 1L)
  expect_equal(unname(coef(f)), unname(unlist(s[1, 1:4])))
  expect_false(is.unsorted(s$outside))
  for (k in seq_len(nrow(s))) {
    par <- unlist(s[k, 1:4])
    expect_equal(s$outside[k], sum(x < qgl(0, par) | x > qgl(1, par)))
    # the likelihood of the sample, evaluated by dgl() on its own
    expect_equal(s$loglik[k], if (s$outside[k] > 0) -Inf else sum(log(dgl(x, par))),
                 tolerance = 1e-10)
  }
  inside <- s$outside == 0
  expect_false(is.unsorted(-s$loglik[inside]))
  expect_equal(f$stats$outside, s$outside[1])
})

test_that("weighted sample quantiles of every type are those of the expanded sample", {
  x <- withr::with_seed(4, round(rnorm(23), 1)) # ties too
  w <- withr::with_seed(5, sample(0:4, 23, replace = TRUE))
  p <- c(0, 0.01, 1 / 8, 0.25, 1 / 3, 0.5, 0.7, 7 / 8, 0.99, 1)
  for (type in 1:9) {
    expect_identical(varkon:::.weighted_quantile(x, w, p, type),
                     unname(quantile(rep(x, w), p, type = type)), info = type)
  }
  # weights of 1 are the plain sample
  expect_identical(varkon:::.weighted_quantile(x, rep(1, 23), p, 7), unname(quantile(x, p)))
})

test_that("integer weights give the fits of the expanded sample", {
  x <- withr::with_seed(7, rgl(60, 5, 2, 0.3, 0.35))
  w <- withr::with_seed(8, sample(1:5, 60, replace = TRUE))
  big <- rep(x, w)
  for (m in c("quantile", "lmom")) {
    fw <- fitgl(x, m, weights = w)
    fe <- fitgl(big, m)
    expect_equal(coef(fw), coef(fe), tolerance = 1e-10, info = m)
    expect_equal(fw$reachable, fe$reachable)
    expect_equal(fw$solutions[, 1:4], fe$solutions[, 1:4], tolerance = 1e-10, info = m)
    expect_equal(fw$solutions$loglik, fe$solutions$loglik, tolerance = 1e-10, info = m)
    expect_equal(fw$solutions$outside, fe$solutions$outside)
  }
  for (type in c(1, 6, 8)) {
    expect_equal(coef(fitgl(x, "quantile", type = type, weights = w)),
                 coef(fitgl(big, "quantile", type = type)), tolerance = 1e-10)
  }
  # the L-moments themselves, of a sample whose weights put heavy ties in
  xs <- sort(x)
  expect_equal(varkon:::.sample_lmom(xs, w[order(x)]), varkon:::.sample_lmom(sort(big)),
               tolerance = 1e-10)
  # a weight of 0 is an observation left out
  w0 <- replace(w, c(3, 10, 11), 0)
  expect_equal(coef(fitgl(x, "lmom", weights = w0)), coef(fitgl(x[w0 > 0], "lmom", weights = w0[w0 > 0])))
  expect_error(fitgl(x[1:6], "lmom", weights = rep(0.4, 6)),
               "^'weights' sum to 2.4; the L-moment fit needs a total weight above 3$")
})

test_that("fitglq passes exactly through four stated quantiles, for every shape it reports", {
  p <- c(0.05, 0.25, 0.75, 0.95)
  cases <- list(bounded = c(10, 2, 0.3, 0.1), heavy = c(0, 1, -0.1, 0.85),
                below_fold = c(0, 1, 0.5, 0.02), near_limit = c(5, 1, -0.9, 0.01),
                logistic = c(0, 1, 0, 0.5))
  for (name in names(cases)) {
    par <- cases[[name]]
    q <- qgl(p, par)
    f <- fitglq(p, q)
    expect_s3_class(f, "glfit")
    expect_identical(f$method, "quantiles")
    expect_true(f$reachable, info = name)
    s <- f$solutions
    expect_named(s, c("med", "iqr", "chi", "xi", "rss"))
    # the shape the quantiles came from is among the solutions
    d <- abs(s$chi - par[3]) + abs(s$xi - par[4])
    expect_lt(min(d), 1e-8)
    for (k in seq_len(nrow(s))) {
      expect_lt(max(abs(qgl(p, unlist(s[k, 1:4])) - q)) / par[2], 1e-10)
    }
    expect_equal(unname(coef(f)), unname(unlist(s[1, 1:4])))
  }
  expect_gt(nrow(fitglq(p, qgl(p, cases$near_limit))$solutions), 2L)
  f <- fitglq(p, qgl(p, cases$bounded))
  expect_output(print(f), "Generalized lambda fit by matching stated quantiles, n = 4")
  expect_output(print(summary(f)), "n = 4")
  expect_identical(names(coef(f)), c("med", "iqr", "chi", "xi"))
})

test_that("fitglq: three points with xi at 0.5, least squares with more", {
  f <- fitglq(c(0.1, 0.5, 0.9), c(3, 7, 15))
  expect_identical(coef(f)[["xi"]], 0.5)
  expect_true(f$reachable)
  expect_lt(max(abs(qgl(c(0.1, 0.5, 0.9), coef(f)) - c(3, 7, 15))), 1e-10 * 12)
  # the order of the points does not matter
  expect_equal(coef(fitglq(c(0.9, 0.1, 0.5), c(15, 3, 7))), coef(f))
  # seven points of one law: least squares finds it
  p <- c(0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
  par <- c(3, 2, 0.4, 0.3)
  g <- fitglq(p, qgl(p, par))
  expect_true(is.na(g$reachable))
  expect_equal(unname(coef(g)), par, tolerance = 1e-8)
  # points of another law: the weighted sum of squares is at a minimum
  q <- qnorm(p, 100, 15)
  w <- c(1, 2, 3, 4, 3, 2, 1)
  h <- fitglq(p, q, weights = w)
  rss <- function(par) {
    if (par[2] <= 0 || abs(par[3]) >= 1 || par[4] <= 0 || par[4] >= 1) return(Inf)
    sum(w * (q - qgl(p, par))^2)
  }
  expect_equal(h$solutions$rss, rss(coef(h)), tolerance = 1e-10)
  best <- optim(coef(h), rss, control = list(reltol = 1e-14, maxit = 2000))
  expect_gte(best$value, rss(coef(h)) * (1 - 1e-6))
})

test_that("fitglq: bad input gives errors that name the argument and count the values", {
  expect_error(fitglq(c(0.1, 1.2, -1, 0.5), 1:4), "^'p' has 2 values outside \\(0, 1\\)$")
  expect_error(fitglq(c(0, 0.5, 0.9), 1:3), "^'p' has 1 value outside \\(0, 1\\)$")
  expect_error(fitglq(c(0.1, 0.5, 0.9, 0.95), c(3, 2, 4, 4)),
               "^'q' must increase with 'p': 2 values are not above the one before$")
  expect_error(fitglq(c(0.9, 0.5, 0.1), c(1, 2, 3)),
               "^'q' must increase with 'p': 2 values are not above the one before$")
  expect_error(fitglq(c(0.1, 0.5), c(1, 2)), "^'p' has 2 values; at least 3 are needed$")
  expect_error(fitglq(c(0.1, 0.5, 0.9), 1:4), "^'p' and 'q' have different lengths \\(3 and 4\\)$")
  expect_error(fitglq(c(0.1, 0.5, 0.9), c(1, NA, 3)), "^'q' has 1 missing value$")
  expect_error(fitglq(c(0.1, 0.5, 0.5, 0.9), 1:4), "^'p' has 1 repeated value$")
  expect_error(fitglq(c(0.1, 0.5, 0.9), c(1, Inf, 3)), "^'q' has 1 infinite value$")
  expect_error(fitglq("a", 1), "^'p' must be a numeric vector$")
  expect_error(fitglq(c(0.1, 0.5, 0.9), 1:3, weights = c(1, 0, -1)),
               "^'weights' has 2 values that are not positive and finite$")
  expect_error(fitglq(c(0.1, 0.5, 0.9), 1:3, weights = 1:2), "^'weights' has 2 values for 3 points$")
})

test_that("the quantile fit takes the nine types of quantile() and no other", {
  x <- withr::with_seed(9, rgl(50, 0, 1, 0.2, 0.4))
  for (type in c(0, 10, 2.5)) {
    expect_error(fitgl(x, "quantile", type = type), "^'type' must be one of the quantile algorithms 1 to 9 of quantile\\(\\)$")
  }
  expect_error(fitgl(x, type = c(7, 8)), "^'type' must be one of the quantile algorithms 1 to 9 of quantile\\(\\)$")
})

test_that("fitglq: four points no shape passes through get the least-squares fit, flagged", {
  p <- c(0.1, 0.4, 0.6, 0.9)
  q <- c(0, 0.1, 0.9, 1) # a gap in the middle no unimodal law of the family shows
  f <- fitglq(p, q)
  expect_false(f$reachable)
  expect_equal(nrow(f$solutions), 1L)
  expect_output(print(f), "No shape passes through the stated quantiles: least-squares fit returned",
                fixed = TRUE)
  rss <- function(par) {
    if (par[2] <= 0 || abs(par[3]) >= 1 || par[4] <= 0 || par[4] >= 1) return(Inf)
    sum((q - qgl(p, par))^2)
  }
  expect_equal(f$solutions$rss, rss(coef(f)), tolerance = 1e-10)
  # no start of a simplex search over the four parameters does better
  starts <- list(c(0.5, 0.5, 0, 0.5), c(0.5, 0.8, 0.3, 0.1), c(0.5, 0.3, -0.5, 0.8), coef(f))
  best <- min(vapply(starts, function(s) optim(s, rss, control = list(reltol = 1e-12, maxit = 4000))$value, 0))
  expect_gte(best, rss(coef(f)) * (1 - 1e-6))
})
