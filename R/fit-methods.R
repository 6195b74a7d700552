# Methods for "glfit" objects, shaped after those of fitdistr and glm fits.

.METHOD_NAMES <- c(mle = "maximum likelihood", mps = "maximum product of spacings",
                   quantile = "quantile matching (median, IQR, Bowley, Moors)",
                   lmom = "method of L-moments", quantiles = "matching stated quantiles")

#' Methods for generalized lambda fits
#'
#' Methods for objects of class `"glfit"` returned by [fitgl()].
#'
#' @param x,object a `"glfit"` object.
#' @param digits number of significant digits to print.
#' @param which the panels of `plot()`, any of `"hist"` (a histogram with
#'   the fitted density), `"qq"` (a Q-Q plot of the sorted data against the
#'   fitted quantiles at \eqn{(i - 1/2)/n}), `"pp"` (a P-P plot: the fitted
#'   distribution function at the sorted data against \eqn{(i - 1/2)/n})
#'   and `"cdf"` (the empirical and the fitted distribution functions), or
#'   their numbers 1 to 4; all four by default, in a 2 by 2 layout. Or
#'   `"shape"` alone: the shape plane of the sample and its fits, drawn by
#'   [glshapeplot()] (which takes the further arguments).
#' @param log logarithmic axes, as [graphics::plot.default()] takes them:
#'   `""`, `"x"`, `"y"` or `"xy"` (the data must then be positive). The Q-Q
#'   and distribution-function panels take it as it is; the histogram takes
#'   only its `"x"` (bins of equal width on the log scale; the density axis
#'   stays linear); the P-P panel ignores it. For heavy tails, `log = "xy"`
#'   spreads the Q-Q panel over the whole sample. Without log axes the Q-Q
#'   panel is limited to the range of the data: fitted quantiles beyond it
#'   (the far tails of a heavy-tailed fit) are drawn at its edge as
#'   triangles.
#' @param probs probabilities for the fitted quantiles, in \eqn{[0, 1]};
#'   `numeric(0)` gives a named empty vector.
#' @param names logical: name the quantiles as [stats::quantile()] does.
#' @param newdata for [predict()]: probabilities (`type = "quantile"`) or
#'   values (`"cdf"`, `"density"`), a numeric vector or a data frame with
#'   one column. Missing, for each observation in the order of the data,
#'   the plotting position of its rank for quantiles (as [fitted()]) and the
#'   observation itself otherwise.
#' @param type for [predict()]: the fitted quantiles (default), distribution
#'   function or density at `newdata`.
#' @param nsim,seed for [simulate()]: the number of simulated samples, each
#'   of the size of the data, and the seed, as [stats::simulate()] takes it.
#' @param ... further arguments: for `plot()`, graphical arguments passed to
#'   every panel (`main`, `xlab`, `ylim`, `col`, `pch`, ...; `breaks` and
#'   `border` to the histogram, whose `col` fills the bars); ignored
#'   elsewhere.
#' @return `coef()`: the named estimates `med`, `iqr`, `chi`, `xi`, which
#'   [qgl()], [pgl()], [dgl()], [qdgl()] and [rgl()] take as their `med`
#'   argument. `vcov()`: their covariance matrix (`NA` where there is no
#'   standard error, and throughout on a fit whose objective grows without
#'   bound, `fit$unbounded`, which print and summary show without standard
#'   errors). `logLik()`: a `"logLik"` object with 4 degrees of
#'   freedom. `nobs()`: the number of observations used. `quantile()`,
#'   `predict()`: the fitted quantiles (named as [stats::quantile()] names
#'   them), distribution function or density. `residuals()`: the quantile
#'   residuals `qnorm(pgl(x, coef(fit)))` of the observations in the order
#'   of the data (although `fit$data` holds them sorted, except for
#'   `"quantile"` fits), standard normal under the fitted law. `fitted()`:
#'   for each observation, the fitted quantile at \eqn{(i - 1/2)/n}, `i` its
#'   rank (the midpoint of its weighted rank for a weighted fit), the order
#'   statistic it estimates, in the order of the data; `predict()` without
#'   `newdata` gives the same. `simulate()`: a data frame of `nsim` samples from the fitted
#'   law, with attribute `"seed"` as [stats::simulate()] gives it. `plot()`:
#'   `x`, invisibly. `summary()`: an object printed as a table of estimates
#'   and standard errors with the log-likelihood, AIC, BIC, method and
#'   convergence. See [confint.glfit()] for the intervals.
#' @examples
#' set.seed(3)
#' fit <- fitgl(rgl(300, 0, 1, 0.3, 0.45))
#' coef(fit)
#' vcov(fit)
#' c(AIC(fit), BIC(fit))
#' quantile(fit, c(0.05, 0.5, 0.95))
#' predict(fit, data.frame(p = c(0.1, 0.9)))
#' predict(fit, c(-1, 0, 1), type = "cdf")
#' head(residuals(fit))
#' head(simulate(fit, nsim = 2, seed = 1))
#' plot(fit)
#' plot(fitgl(rivers), which = c("qq", "cdf"), log = "xy", main = "rivers", col = "blue")
#' @name glfit-methods
#' @importFrom stats coef vcov logLik nobs confint quantile predict residuals fitted simulate
NULL

#' @rdname glfit-methods
#' @export
print.glfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Generalized lambda fit by ", .METHOD_NAMES[[x$method]], ", n = ", format(x$n, digits = digits + 2L),
      "\n", sep = "")
  se <- .fit_se(x)
  tab <- rbind(x$estimate, se)
  dimnames(tab) <- list(c("estimate", "std. error"), names(x$estimate))
  if (all(is.na(se))) tab <- tab[1L, , drop = FALSE]
  d <- rep(digits, ncol(tab))
  names(d) <- colnames(tab)
  for (k in intersect(c("chi", "xi"), names(d))) d[[k]] <- .bound_digits(x$estimate[k], digits)
  .print_columns(tab, d)
  .fit_notes(x)
  invisible(x)
}

# The standard errors to show: none where the objective grows without
# bound, since there is no maximum whose curvature they would measure.
.fit_se <- function(x) {
  se <- x$sd
  if (is.null(se)) se <- rep(NA_real_, length(x$estimate))
  if (isTRUE(x$unbounded)) se[] <- NA_real_
  se
}

# The digits that keep chi and xi of est, in open intervals, off their
# bounds when printed: a chi of -1 + 5e-7 printed to 4 digits reads -1, a
# shape the family does not have.
.bound_digits <- function(est, digits) {
  d <- digits
  for (k in intersect(c("chi", "xi"), names(est))) {
    v <- est[[k]]
    if (!is.finite(v)) next
    while (d < 15L && as.double(format(v, digits = d)) %in% c(-1, 0, 1)) d <- d + 1L
  }
  d
}

# A numeric table printed column by column, column j to digits[j].
.print_columns <- function(tab, digits) {
  out <- tab
  storage.mode(out) <- "character"
  for (j in seq_len(ncol(tab))) out[, j] <- format(tab[, j], digits = digits[j])
  print(out, quote = FALSE, right = TRUE)
}

# A likelihood fit of grouped data (rounded, interval) with an end
# exponent of 1000 or more.  Grouped probabilities are at most 1, so there
# is no spike; but towards the corner chi -> +-1, xi -> 0 the law tends to
# a power-function law outside the family, and the likelihood can keep
# rising to that bound with steps too small for the search to see
# (quakes$depth by rounding = 1: converged at exponent 1029, 1.04 below the
# bound, which an exponent of 1e4 meets to 1e-6).
.fit_corner_note <- function(x) {
  grouped <- !is.null(x$rounding) || is.data.frame(x$data)
  p <- x$estimate
  if (!grouped || !identical(x$method, "mle") || isTRUE(x$unbounded) || !all(is.finite(p))) {
    return(invisible())
  }
  a <- (0.5 - p[[4L]]) * 0.5 / sqrt((1 - p[[4L]]) * p[[4L]])
  b <- 0.5 * p[[3L]] / sqrt(1 - p[[3L]]^2)
  e <- max(a + b, a - b)
  if (!(e >= 1000)) return(invisible())
  cat(sprintf(paste0("An end exponent of %s: near the corner chi -> %s1, xi -> 0, where the grouped ",
                     "likelihood may still rise towards a finite bound (a power-function law ",
                     "outside the family)\n"),
              format(signif(e, 4)), if (p[[3L]] < 0) "-" else "+"))
  invisible()
}

# The flags of a fit, one line each.
.fit_notes <- function(x) {
  if (isFALSE(x$reachable) && identical(x$method, "quantiles")) {
    cat("No shape passes through the stated quantiles: least-squares fit returned\n")
  } else if (isFALSE(x$reachable)) {
    cat(sprintf("Sample %s out of reach of the distribution: nearest shape returned\n",
                paste(names(x$stats$sample), collapse = " and ")))
  }
  # The quantile and L-moment fits match statistics, not the sample: their
  # support can miss observations, whose likelihood is then 0.
  if (isTRUE(x$stats$outside > 0)) {
    cat(sprintf("The support of the fit leaves out %s of the observations: log-likelihood -Inf\n",
                format(x$stats$outside)))
  }
  b <- x$boundary %||% "none"
  if (b != "none") {
    cat(switch(b,
      lower = "Maximum on the boundary: the lower end of the support is at the smallest observation\n",
      upper = "Maximum on the boundary: the upper end of the support is at the largest observation\n",
      both = "Maximum on the boundary: the support ends at the smallest and the largest observations\n"))
  }
  te <- x$tied_end %||% c(0L, 0L)
  for (k in which(te > 1L)) {
    cat(sprintf(paste0("%d tied observations at the %s end of the support: for rounded data ",
                       "consider rounding = or method = \"mps\"\n"),
                te[k], c("lower", "upper")[k]))
  }
  if (isTRUE(x$unbounded) && identical(x$method, "mps")) {
    cat("The sum of log spacings is unbounded; for rounded data, consider rounding =\n")
  } else if (isTRUE(x$unbounded)) {
    cat("The likelihood is unbounded; consider method = \"mps\" or, for rounded data, rounding =\n")
  }
  if (isTRUE(x$unbounded)) {
    cat("No standard errors: the objective has no maximum whose curvature they would measure\n")
  }
  .fit_corner_note(x)
  if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
  .fit_optima_notes(x)
  .fit_data_notes(x)
}

#' @rdname glfit-methods
#' @export
summary.glfit <- function(object, ...) {
  se <- .fit_se(object)
  tab <- cbind(Estimate = object$estimate, `Std. Error` = se)
  ll <- logLik(object)
  structure(list(coefficients = tab, loglik = as.double(ll), aic = stats::AIC(ll),
                 bic = stats::BIC(ll), n = object$n, method = object$method,
                 convergence = object$convergence, message = object$message,
                 iterations = object$iterations, fit = object),
            class = "summary.glfit")
}

#' @rdname glfit-methods
#' @export
print.summary.glfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Generalized lambda fit by ", .METHOD_NAMES[[x$method]], "\n\n", sep = "")
  est <- x$coefficients[, 1L]
  .print_columns(x$coefficients, c(.bound_digits(est, digits), rep(digits, ncol(x$coefficients) - 1L)))
  # n is the sum of the weights of a weighted fit, a whole number or not
  cat(sprintf("\nn = %s   log-likelihood = %s   AIC = %s   BIC = %s\n", format(x$n, digits = digits + 2L),
              format(x$loglik, digits = digits + 2L), format(x$aic, digits = digits + 2L),
              format(x$bic, digits = digits + 2L)))
  conv <- if (x$convergence == 0L) "converged" else paste("not converged:", x$message)
  if (x$method %in% c("mle", "mps")) {
    cat(sprintf("Search: %s after %d %s\n", conv, x$iterations,
                if (identical(as.integer(x$iterations), 1L)) "iteration" else "iterations"))
  }
  .fit_notes(x$fit)
  invisible(x)
}

#' @rdname glfit-methods
#' @export
coef.glfit <- function(object, ...) object$estimate

#' @rdname glfit-methods
#' @export
vcov.glfit <- function(object, ...) {
  V <- object$vcov
  # (no maximum, no curvature to measure)
  if (isTRUE(object$unbounded) && !is.null(V)) V[] <- NA_real_
  V
}

#' @rdname glfit-methods
#' @export
logLik.glfit <- function(object, ...) {
  # the fits that keep no log-likelihood ("mps", "quantile", "lmom"): the
  # likelihood of their estimate, each point counted by its weight
  ll <- object$loglik %||% {
    s <- .fit_sample(object)
    .fit_loglik(s$xs, object$estimate, s$w)
  }
  structure(ll, df = 4L, nobs = object$n, class = "logLik")
}

#' @rdname glfit-methods
#' @export
nobs.glfit <- function(object, ...) object$n


# ---- plots ----------------------------------------------------------------

.PANELS <- c("hist", "qq", "pp", "cdf")

# Arguments of one panel: the panel's defaults, overridden by the user's,
# without those that only another panel takes.
.panel_args <- function(defaults, dots, drop = c("breaks", "border")) {
  dots <- dots[setdiff(names(dots), drop)]
  utils::modifyList(defaults, dots)
}

# Grid over the range r, even on the log scale where log is TRUE.  The
# steps are taken as two halves, so that a range wider than the largest
# double (data near +-1e308) still gives finite points.
.grid_over <- function(r, log, n = 401L) {
  if (log) return(exp(seq(log(r[1L]), log(r[2L]), length.out = n)))
  if (is.finite(r[2L] - r[1L])) return(seq(r[1L], r[2L], length.out = n))
  .halves_grid(r[1L], r[2L], n - 1L)
}

# k + 1 equally spaced points from a to b, without forming b - a.
.halves_grid <- function(a, b, k) {
  h <- (b / 2 - a / 2) / k
  j <- 0:k
  g <- a + j * h + j * h
  g[k + 1L] <- b
  g
}

# Histogram breaks of a sorted sample: Freedman-Diaconis, Sturges where
# that gives more than 100 bins; equal bins by halves where the range
# overflows (hist() cannot count its bins there).  k, a number of bins
# asked for, or NULL.
.hist_breaks <- function(xs, k = NULL) {
  n <- length(xs)
  if (is.finite(xs[n] - xs[1L])) {
    b <- graphics::hist(xs, breaks = "FD", plot = FALSE)$breaks
    return(if (length(b) > 101L) "Sturges" else b)
  }
  k <- if (is.null(k)) grDevices::nclass.Sturges(xs) else max(1L, round(k))
  .halves_grid(xs[1L], xs[n], as.integer(k))
}

#' @rdname glfit-methods
#' @export
plot.glfit <- function(x, which = c("hist", "qq", "pp", "cdf"), log = "", ...) {
  # The shape plane is a picture of its own (R/shapeplot.R).
  if (identical(which, "shape")) return(invisible(glshapeplot(x, ...)))
  if (is.numeric(which)) {
    if (anyNA(which) || !all(which %in% 1:4)) {
      stop("'which' must be among 1:4 or \"hist\", \"qq\", \"pp\", \"cdf\"", call. = FALSE)
    }
    which <- .PANELS[which]
  }
  which <- match.arg(which, .PANELS, several.ok = TRUE)
  if (!is.character(log) || length(log) != 1L || is.na(log) || grepl("[^xy]", log)) {
    stop("'log' must be \"\", \"x\", \"y\" or \"xy\"", call. = FALSE)
  }
  logx <- grepl("x", log)
  logy <- grepl("y", log)
  if (!is.numeric(x$data) || !is.null(dim(x$data))) {
    stop(paste0("plot() draws the observations of a fit to exact data; this fit is to ",
                "censored, interval or rounded data (see vignette(\"fitting\") for a ",
                "comparison with the Kaplan-Meier curve)"), call. = FALSE)
  }
  est <- x$estimate
  xs <- sort(x$data)
  n <- length(xs)
  if ((logx || logy) && !(xs[1L] > 0)) {
    stop("log axes need positive data", call. = FALSE)
  }
  dots <- list(...)
  if (length(which) > 1L) {
    op <- graphics::par(mfrow = if (length(which) == 4L) c(2L, 2L) else c(1L, length(which)))
    on.exit(graphics::par(op))
  }
  pos <- (seq_len(n) - 0.5) / n
  for (panel in which) switch(panel,
    hist = {
      br <- dots[["breaks"]]
      if (logx && (is.null(br) || (is.numeric(br) && length(br) == 1L))) {
        # bins of equal width on the log scale, as many as asked for
        k <- if (is.null(br)) grDevices::nclass.Sturges(xs) else max(1L, round(br))
        br <- exp(seq(log(xs[1L]), log(xs[n]), length.out = k + 1L))
      } else if (is.null(br) || (is.numeric(br) && length(br) == 1L && !is.finite(xs[n] - xs[1L]))) {
        br <- .hist_breaks(xs, br)
      }
      h <- graphics::hist(xs, breaks = br, plot = FALSE)
      if (logx && !(h$breaks[1L] > 0)) stop("'breaks' must be positive with log = \"x\"", call. = FALSE)
      grid <- .grid_over(range(h$breaks), logx)
      d <- dgl(grid, est)
      args <- .panel_args(list(x = range(h$breaks), y = c(0, max(h$density, d[is.finite(d)])),
                               main = "Histogram and fitted density", xlab = "x",
                               ylab = "density", log = if (logx) "x" else ""),
                          dots, drop = c("breaks", "border", "col", "type"))
      args$type <- "n"
      do.call(graphics::plot, args)
      k <- length(h$breaks)
      graphics::rect(h$breaks[-k], 0, h$breaks[-1L], h$density, col = dots[["col"]] %||% "grey80",
                     border = dots[["border"]] %||% "grey40")
      graphics::lines(grid, d, lwd = 2)
    },
    qq = {
      q <- qgl(pos, est)
      # Fitted quantiles beyond the range of the data (the far tails of a
      # heavy-tailed fit) are drawn at its edge, as triangles, so that
      # they do not squeeze the rest of the panel into a corner.
      lim <- range(xs)
      out <- q < lim[1L] | q > lim[2L]
      args <- .panel_args(list(x = pmin(pmax(q, lim[1L]), lim[2L]), y = xs, xlim = lim,
                               ylim = lim, log = log, pch = ifelse(out, 2, 1),
                               xlab = "fitted quantiles", ylab = "sample quantiles",
                               main = "Q-Q plot"), dots)
      do.call(graphics::plot, args)
      g <- .grid_over(lim, logx || logy)
      graphics::lines(g, g, lty = 2)
    },
    pp = {
      args <- .panel_args(list(x = pgl(xs, est), y = pos, xlim = c(0, 1), ylim = c(0, 1),
                               xlab = "fitted probabilities", ylab = "sample probabilities",
                               main = "P-P plot"), dots)
      do.call(graphics::plot, args)
      graphics::abline(0, 1, lty = 2)
    },
    cdf = {
      grid <- .grid_over(range(xs), logx)
      args <- .panel_args(list(x = xs, y = seq_len(n) / n, type = "s", log = log,
                               xlab = "x", ylab = "probability",
                               main = "Distribution functions"), dots)
      do.call(graphics::plot, args)
      graphics::lines(grid, pgl(grid, est), lwd = 2)
    })
  invisible(x)
}

# ---- residuals, fitted values, simulation, prediction ------------------------

#' @rdname glfit-methods
#' @export
residuals.glfit <- function(object, ...) {
  x <- object$data
  est <- object$estimate
  # The upper half through the upper tail, which keeps its digits there.
  up <- !is.na(x) & x > est[["med"]]
  r <- stats::qnorm(pgl(x, est))
  r[up] <- stats::qnorm(pgl(x[up], est, lower.tail = FALSE), lower.tail = FALSE)
  .data_order(object, r)
}

#' @rdname glfit-methods
#' @export
fitted.glfit <- function(object, ...) qgl(.fitted_pos(object), object$estimate)

# The plotting position of each observation's rank, (i - 1/2)/n (the
# midpoints of the weighted ranks for a weighted fit), in the data's order.
.fitted_pos <- function(object) {
  x <- object$data
  n <- length(x)
  w <- object$weights
  o <- if (is.unsorted(x)) order(x) else seq_len(n)
  pos <- numeric(n)
  pos[o] <- if (is.null(w)) (seq_len(n) - 0.5) / n else (cumsum(w[o]) - 0.5 * w[o]) / sum(w)
  .data_order(object, pos)
}

# Values in the order the fit keeps its data, put back in the order of the
# data as given (fitgl() keeps the permutation that sorted them).
.data_order <- function(object, v) {
  o <- object$order
  if (is.null(o) || length(o) != length(v)) return(unname(v))
  out <- v
  out[o] <- v
  unname(out)
}

#' @rdname glfit-methods
#' @export
simulate.glfit <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || is.na(nsim) || nsim < 1 || nsim != round(nsim)) {
    stop("'nsim' must be a single whole number >= 1", call. = FALSE)
  }
  # The seed handling of stats::simulate methods.
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    old <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", old, envir = globalenv()))
  }
  n <- length(object$data)
  sims <- matrix(rgl(n * nsim, object$estimate), n, nsim)
  out <- as.data.frame(sims)
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- rng_state
  out
}

# Names of quantiles as stats::quantile() gives them.
.pct_label <- function(probs) {
  if (!length(probs)) return(character(0))
  lab <- paste0(formatC(100 * probs, format = "fg", width = 1,
                        digits = max(2L, getOption("digits"))), "%")
  lab[is.na(probs)] <- ""
  lab
}

.check_probs <- function(probs) {
  if (!is.numeric(probs)) stop("'probs' must be numeric", call. = FALSE)
  eps <- 100 * .Machine$double.eps
  if (any(!is.na(probs) & (probs < -eps | probs > 1 + eps))) {
    stop("'probs' outside [0,1]", call. = FALSE)
  }
  pmin(pmax(as.double(probs), 0), 1)
}

#' @rdname glfit-methods
#' @export
quantile.glfit <- function(x, probs = c(0.25, 0.5, 0.75), names = TRUE, ...) {
  probs <- .check_probs(probs)
  q <- if (length(probs)) qgl(probs, x$estimate) else numeric(0)
  if (isTRUE(names)) names(q) <- .pct_label(probs)
  q
}

#' @rdname glfit-methods
#' @export
predict.glfit <- function(object, newdata, type = c("quantile", "cdf", "density"), ...) {
  type <- match.arg(type)
  if (missing(newdata) || is.null(newdata)) {
    # as fitted(): one value per observation, in the data's order
    v <- if (type == "quantile") .fitted_pos(object) else .data_order(object, object$data)
  } else {
    v <- newdata
    if (is.data.frame(v)) {
      if (ncol(v) != 1L) {
        stop("'newdata' must be a numeric vector or a data frame with one column", call. = FALSE)
      }
      v <- v[[1L]]
    }
    if (!is.numeric(v) || !is.null(dim(v))) {
      stop("'newdata' must be a numeric vector or a data frame with one column", call. = FALSE)
    }
  }
  est <- object$estimate
  switch(type,
    quantile = quantile.glfit(object, v),
    cdf = stats::setNames(pgl(as.double(v), est), names(v)),
    density = stats::setNames(dgl(as.double(v), est), names(v)))
}
