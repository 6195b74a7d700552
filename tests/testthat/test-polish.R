# Fits whose objective grows without bound, by spacings as by likelihood,
# and how print and summary show fits at the edges of the parameter space.

warnings_of <- function(expr) {
  w <- character(0)
  val <- withCallingHandlers(expr, warning = function(c) {
    w <<- c(w, conditionMessage(c))
    invokeRestart("muffleWarning")
  })
  list(value = val, warnings = w)
}

printed <- function(x) paste(utils::capture.output(print(x)), collapse = "\n")

# The sum of log spacings written from pgl and dgl: n + 1 spacings, a zero
# spacing of tied observations counted by the log density there.
log_spacings <- function(x, p) {
  x <- sort(x)
  n <- length(x)
  sp <- diff(c(0, pgl(x, p), 1))
  tie <- c(FALSE, x[-1L] == x[-n], FALSE)
  sum(log(sp[!tie])) + sum(dgl(x[which(tie)], p, log = TRUE))
}

SPACED_WARNING <- paste0("fitgl: the sum of log spacings grows without bound towards the edge of the ",
                         "parameter space (a spike on tied observations); rounding = for rounded ",
                         "data gives a consistent fit")
SPACED_CI <- paste0("no confidence intervals: the sum of log spacings of this fit grows without ",
                    "bound (a spike on tied observations); refit with rounding = for rounded data")

test_that("spacings that climb a spike on tied observations are flagged unbounded, with intervals refused", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  r <- warnings_of(fitgl(quakes$depth, method = "mps"))
  f <- r$value
  expect_identical(r$warnings, SPACED_WARNING)
  expect_true(f$unbounded)
  expect_identical(f$convergence, 1L)
  expect_identical(f$message, "the sum of log spacings is unbounded")
  # the flag is right: a point further towards the corner chi -> -1, xi -> 0
  # (the larger end exponent doubled, the rest searched by Nelder-Mead) has
  # a higher sum of log spacings, written independently of the fit's code
  p <- coef(f)
  a <- (0.5 - p[["xi"]]) * 0.5 / sqrt((1 - p[["xi"]]) * p[["xi"]])
  b <- 0.5 * p[["chi"]] / sqrt(1 - p[["chi"]]^2)
  e <- c(a + b, a - b)
  expect_gt(max(e), 99)
  shape <- function(e0, e1) {
    al <- (e0 + e1) / 2
    be <- (e0 - e1) / 2
    c(2 * be / sqrt(1 + 4 * be^2), 1 / (2 * sqrt(1 + 4 * al^2) * (sqrt(1 + 4 * al^2) + 2 * al)))
  }
  far <- function(q) {
    sh <- if (e[1L] > e[2L]) shape(2 * e[1L], q[3L]) else shape(q[3L], 2 * e[2L])
    v <- suppressWarnings(log_spacings(quakes$depth, c(q[1L], exp(q[2L]), sh)))
    if (is.finite(v)) -v else 1e300
  }
  o <- optim(c(p[["med"]], log(p[["iqr"]]), min(e)), far, control = list(maxit = 300))
  expect_gt(-o$value, log_spacings(quakes$depth, p) + 1)
  # print and summary: no standard errors, and why, once each
  out <- printed(f)
  expect_false(grepl("std. error", out, fixed = TRUE))
  expect_identical(lengths(regmatches(out, gregexpr("No standard errors", out, fixed = TRUE))), 1L)
  expect_true(grepl("The sum of log spacings is unbounded; for rounded data, consider rounding =", out,
                    fixed = TRUE))
  expect_false(grepl("method = \"mps\"", out, fixed = TRUE))
  expect_true(all(is.na(summary(f)$coefficients[, "Std. Error"])))
  expect_true(all(is.na(vcov(f))))
  for (call in list(quote(confint(f)), quote(confint(f, method = "wald")),
                    quote(glrisk(f, 0.05)))) {
    ci <- warnings_of(eval(call))
    expect_identical(ci$warnings, SPACED_CI, info = deparse(call))
  }
  expect_true(all(is.na(warnings_of(confint(f))$value)))
  g <- warnings_of(glrisk(f, 0.05))$value
  expect_true(all(is.na(unlist(g[, c("var.lower", "var.upper", "es.lower", "es.upper")]))))
})

test_that("spacings fits that converge, tied or not, are not flagged", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  set.seed(11)
  cases <- list(trees = trees$Height, stackloss = stackloss$stack.loss, precip = round(precip),
                untied = rgl(80, 0, 1, -0.3, 0.3))
  for (nm in names(cases)) {
    r <- warnings_of(fitgl(cases[[nm]], method = "mps"))
    expect_identical(r$warnings, character(0), info = nm)
    expect_identical(r$value$convergence, 0L, info = nm)
    expect_false(r$value$unbounded, info = nm)
    expect_true(all(is.finite(r$value$sd)), info = nm)
  }
})

test_that("an unbounded likelihood fit shows no standard errors and keeps its advice", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  f <- suppressWarnings(fitgl(quakes$depth))
  expect_true(f$unbounded)
  out <- printed(f)
  expect_false(grepl("std. error", out, fixed = TRUE))
  expect_true(grepl(paste0("The likelihood is unbounded; consider method = \"mps\" or, for rounded ",
                           "data, rounding =\nNo standard errors: the objective has no maximum ",
                           "whose curvature they would measure\n"), out, fixed = TRUE))
  s <- paste(utils::capture.output(print(summary(f))), collapse = "\n")
  expect_identical(lengths(regmatches(s, gregexpr("No standard errors", s, fixed = TRUE))), 1L)
  expect_true(all(is.na(vcov(f))))
})

test_that("print and summary never show a shape on its bound, and count iterations in words", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  set.seed(5)
  f <- fitgl(rgl(60, 0, 1, 0.2, 0.4))
  shapes <- rbind(c(-1 + 5e-7, 2.4e-7), c(1 - 3e-6, 0.3), c(0.4, 1 - 2e-9), c(-0.2, 1e-12),
                  c(0.123456, 0.456789))
  for (i in seq_len(nrow(shapes))) {
    g <- f
    g$estimate[c("chi", "xi")] <- shapes[i, ]
    for (out in list(utils::capture.output(print(g)), utils::capture.output(print(summary(g))))) {
      row <- function(lab) {
        l <- grep(paste0("^", lab, "\\b"), out, value = TRUE)
        if (length(l)) return(as.double(strsplit(trimws(l), " +")[[1L]][2L]))
        # the print's table: the estimate row under the names
        hd <- grep("^ +med +iqr +chi +xi", out)
        vals <- as.double(strsplit(trimws(out[hd + 1L]), " +")[[1L]][-1L])
        vals[match(lab, c("med", "iqr", "chi", "xi"))]
      }
      chi <- row("chi")
      xi <- row("xi")
      expect_true(chi > -1 && chi < 1, info = paste(i, chi))
      expect_true(xi > 0 && xi < 1, info = paste(i, xi))
    }
  }
  # an ordinary fit prints its table as R prints the matrix, to the digits asked for
  tab <- rbind(estimate = coef(f), `std. error` = f$sd)
  expect_identical(utils::capture.output(print(f))[2:4], utils::capture.output(print(tab, digits = 4)))
  expect_identical(utils::capture.output(print(summary(f)))[3:7],
                   utils::capture.output(print(summary(f)$coefficients, digits = 4)))
  iters <- list(list(1L, "after 1 iteration\n"), list(2L, "after 2 iterations\n"),
                list(0L, "after 0 iterations\n"))
  for (it in iters) {
    g <- f
    g$iterations <- it[[1L]]
    s <- paste0(paste(utils::capture.output(print(summary(g))), collapse = "\n"), "\n")
    expect_true(grepl(it[[2L]], s, fixed = TRUE), info = it[[2L]])
  }
  # and from the search itself
  set.seed(1)
  one <- suppressWarnings(fitgl(rgl(50, 0, 1, 0.2, 0.4), control = list(maxit = 1)))
  expect_identical(one$iterations, 1L)
  expect_true(any(grepl("step limit reached after 1 iteration$", utils::capture.output(summary(one)))))
})

test_that("fitglmix words a spike as fitgl does: tied observations only where there are ties", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  mix <- function(what) paste0("fitglmix: the likelihood grows without bound towards ", what,
                               "; the fit is where the search stopped, not a maximum; ",
                               "for rounded data, rounding = gives a bounded fit")
  fit1 <- function(what) paste0("fitgl: the likelihood grows without bound towards the edge of the ",
                                "parameter space (", what, "); method = \"mps\", or rounding = for ",
                                "rounded data, gives a consistent fit")
  set.seed(1)
  untied <- rnorm(12)
  set.seed(1)
  tied <- round(rnorm(12), 1)
  cases <- list(list(untied, "a spike of the density on a few observations"),
                list(tied, "a spike on tied observations"))
  for (cs in cases) {
    r <- warnings_of(fitglmix(cs[[1L]], k = c(1, 3)))
    expect_identical(r$warnings, c(fit1(cs[[2L]]), mix(cs[[2L]])), info = cs[[2L]])
  }
})

test_that("a grouped fit near the corner says the likelihood may rise towards its bound there", {
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  note <- paste0("An end exponent of %s: near the corner chi -> -1, xi -> 0, where the grouped ",
                 "likelihood may still rise towards a finite bound (a power-function law ",
                 "outside the family)")
  f <- fitgl(quakes$depth, rounding = 1)
  out <- utils::capture.output(print(f))
  hit <- grep("^An end exponent of ", out, value = TRUE)
  expect_length(hit, 1L)
  e <- as.double(sub("^An end exponent of ([0-9.e+]+):.*", "\\1", hit))
  expect_identical(hit, sprintf(note, format(signif(e, 4))))
  expect_gte(e, 1000)
  # the bound: the grouped likelihood of the limit law Q(u) = lo + s u^a / a
  # (written here from its distribution function, at its own maximum found
  # by Nelder-Mead) is at least the fit's
  tab <- table(quakes$depth)
  v <- as.double(names(tab))
  cnt <- as.double(tab)
  lim <- function(q) {
    P <- function(y) pmin(1, pmax(0, q[3L] * (y - q[1L]) / exp(q[2L]))^(1 / q[3L]))
    val <- sum(cnt * log(P(v + 0.5) - P(v - 0.5)))
    if (is.finite(val)) -val else 1e300
  }
  o <- optim(c(39.5, log(1000), 1.5), lim, control = list(maxit = 2000, reltol = 1e-12))
  expect_gte(-o$value, f$loglik)
  for (x in list(faithful$waiting, round(precip))) {
    expect_false(any(grepl("end exponent", utils::capture.output(print(fitgl(x, rounding = 1))))))
  }
})

test_that("a step limit set below the default is reported as such on tied data, not as a spike", {
  step_limit <- paste0("fitgl: the search did not reach a maximum within the step limit; ",
                       "try a larger control$maxit, other 'start' values or method = \"mps\"")
  for (x in list(precip, faithful$waiting)) {
    w <- character()
    f <- withCallingHandlers(fitgl(x, control = list(maxit = 1)), warning = function(c) {
      w <<- c(w, conditionMessage(c))
      invokeRestart("muffleWarning")
    })
    expect_identical(w, step_limit)
    expect_false(f$unbounded)
    expect_identical(f$convergence, 1L)
  }
})
