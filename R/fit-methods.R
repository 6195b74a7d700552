# Methods for "glfit" objects, shaped after those of fitdistr and glm fits.

.METHOD_NAMES <- c(mle = "maximum likelihood", mps = "maximum product of spacings",
                   quantile = "quantile matching (median, IQR, Bowley, Moors)",
                   lmom = "method of L-moments")

#' Methods for generalized lambda fits
#'
#' Methods for objects of class `"glfit"` returned by [fitgl()].
#'
#' @param x,object a `"glfit"` object.
#' @param digits number of significant digits to print.
#' @param parm parameters for the intervals: names or indices of `med`,
#'   `iqr`, `chi`, `xi`; all by default.
#' @param level confidence level.
#' @param method `"wald"` (default): estimate plus or minus a normal quantile
#'   times the standard error (not available for `"quantile"` and `"lmom"`
#'   fits); `"boot"`: percentile intervals from `R` refits by the same
#'   method to resamples of the data.
#' @param R number of bootstrap resamples.
#' @param parallel `"no"` (default), `"multicore"` (forked workers of
#'   [parallel::mclapply()], not on Windows) or `"snow"` (a local cluster
#'   of [parallel::makePSOCKcluster()]), for the bootstrap refits.
#' @param ncpus number of workers for `parallel`.
#' @param which plots to draw: 1, a histogram with the fitted density; 2, a
#'   Q-Q plot of the sorted data against the fitted quantiles at
#'   \eqn{(i - 1/2)/n}.
#' @param probs,p probabilities for the fitted quantiles.
#' @param newdata probabilities at which [predict()] gives fitted quantiles
#'   (as `p`).
#' @param ... further arguments, passed to [graphics::hist()] and
#'   [graphics::plot()] by `plot()`, ignored elsewhere.
#' @return `coef()`: the named estimates `med`, `iqr`, `chi`, `xi`, which
#'   [qgl()], [pgl()], [dgl()], [qdgl()] and [rgl()] take as their `med`
#'   argument. `vcov()`: their covariance matrix (`NA` where there is no
#'   standard error). `logLik()`: a `"logLik"` object with 4 degrees of
#'   freedom. `nobs()`: the number of observations used. `confint()`: a
#'   matrix of lower and upper limits. `quantile()`, `predict()`: the fitted
#'   quantiles. `summary()`: an object printed as a table of estimates and
#'   standard errors with the log-likelihood, AIC, BIC, method and
#'   convergence.
#' @examples
#' set.seed(3)
#' fit <- fitgl(rgl(300, 0, 1, 0.3, 0.45))
#' coef(fit)
#' vcov(fit)
#' c(AIC(fit), BIC(fit))
#' confint(fit, c("chi", "xi"))
#' \donttest{confint(fitgl(rgl(100), "quantile"), method = "boot", R = 50)}
#' quantile(fit, c(0.05, 0.5, 0.95))
#' plot(fit)
#' @name glfit-methods
#' @importFrom stats coef vcov logLik nobs confint quantile predict
NULL

#' @rdname glfit-methods
#' @export
print.glfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Generalized lambda fit by ", .METHOD_NAMES[[x$method]], ", n = ", x$n, "\n", sep = "")
  tab <- rbind(x$estimate, x$sd)
  dimnames(tab) <- list(c("estimate", "std. error"), names(x$estimate))
  if (all(is.na(x$sd))) tab <- tab[1L, , drop = FALSE]
  print(tab, digits = digits)
  .fit_notes(x)
  invisible(x)
}

# The flags of a fit, one line each.
.fit_notes <- function(x) {
  if (isFALSE(x$reachable)) {
    cat(sprintf("Sample %s out of reach of the distribution: nearest shape returned\n",
                paste(names(x$stats$sample), collapse = " and ")))
  }
  if (isTRUE(x$unbounded)) cat("The likelihood is unbounded; consider method = \"mps\"\n")
  if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
  .fit_data_notes(x)
}

#' @rdname glfit-methods
#' @export
summary.glfit <- function(object, ...) {
  se <- object$sd
  z <- object$estimate / se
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
  print(x$coefficients, digits = digits)
  cat(sprintf("\nn = %d   log-likelihood = %s   AIC = %s   BIC = %s\n", x$n,
              format(x$loglik, digits = digits + 2L), format(x$aic, digits = digits + 2L),
              format(x$bic, digits = digits + 2L)))
  conv <- if (x$convergence == 0L) "converged" else paste("not converged:", x$message)
  if (x$method %in% c("mle", "mps")) {
    cat(sprintf("Optimiser: %s after %d iterations\n", conv, x$iterations))
  }
  .fit_notes(x$fit)
  invisible(x)
}

#' @rdname glfit-methods
#' @export
coef.glfit <- function(object, ...) object$estimate

#' @rdname glfit-methods
#' @export
vcov.glfit <- function(object, ...) object$vcov

#' @rdname glfit-methods
#' @export
logLik.glfit <- function(object, ...) {
  ll <- object$loglik %||% .fit_loglik(sort(object$data), object$estimate)
  structure(ll, df = 4L, nobs = object$n, class = "logLik")
}

#' @rdname glfit-methods
#' @export
nobs.glfit <- function(object, ...) object$n

#' @rdname glfit-methods
#' @export
confint.glfit <- function(object, parm, level = 0.95, method = c("wald", "boot"),
                          R = 999L, parallel = c("no", "multicore", "snow"),
                          ncpus = 2L, ...) {
  method <- match.arg(method)
  parallel <- match.arg(parallel)
  est <- object$estimate
  if (missing(parm)) parm <- names(est)
  if (is.numeric(parm)) parm <- names(est)[parm]
  if (!all(parm %in% names(est))) stop("'parm' must name med, iqr, chi or xi", call. = FALSE)
  a <- (1 - level) / 2
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
  if (method == "wald") {
    if (all(is.na(object$sd))) {
      warning(sprintf("no standard errors for a %s fit; use method = \"boot\"", object$method),
              call. = FALSE)
    }
    q <- stats::qnorm(1 - a)
    ci <- cbind(est - q * object$sd, est + q * object$sd)
  } else {
    b <- .boot_fits(object, R, parallel, ncpus)
    ci <- t(apply(b, 2L, stats::quantile, probs = c(a, 1 - a), na.rm = TRUE, names = FALSE))
  }
  dimnames(ci) <- list(names(est), pct)
  ci[parm, , drop = FALSE]
}

# R refits to resamples of the data, by the method of the fit; a matrix
# with one row per resample.  Warnings of single refits are not repeated.
.boot_fits <- function(object, R, parallel, ncpus) {
  xs <- object$data
  n <- length(xs)
  method <- object$method
  type <- object$type
  one <- function(i) {
    y <- xs[sample.int(n, n, replace = TRUE)]
    if (y[1L] == y[n] && all(y == y[1L])) return(rep(NA_real_, 4L))
    f <- tryCatch(suppressWarnings(fitgl(y, method, type = type)), error = function(e) NULL)
    if (is.null(f)) rep(NA_real_, 4L) else f$estimate
  }
  R <- as.integer(R)
  res <- if (parallel == "multicore" && .Platform$OS.type != "windows") {
    parallel::mclapply(seq_len(R), one, mc.cores = ncpus, mc.set.seed = TRUE)
  } else if (parallel == "snow") {
    cl <- parallel::makePSOCKcluster(ncpus)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterSetRNGStream(cl, sample.int(.Machine$integer.max, 1L))
    parallel::clusterEvalQ(cl, library(varkon))
    parallel::parLapply(cl, seq_len(R), function(i, xs, method, type) {
      y <- xs[sample.int(length(xs), length(xs), replace = TRUE)]
      f <- tryCatch(suppressWarnings(fitgl(y, method, type = type)), error = function(e) NULL)
      if (is.null(f)) rep(NA_real_, 4L) else f$estimate
    }, xs = xs, method = method, type = type)
  } else {
    lapply(seq_len(R), one)
  }
  b <- do.call(rbind, res)
  colnames(b) <- names(object$estimate)
  b
}

#' @rdname glfit-methods
#' @export
plot.glfit <- function(x, which = 1:2, ...) {
  est <- x$estimate
  xs <- sort(x$data)
  if (length(which) > 1L) {
    op <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(op))
  }
  if (1L %in% which) {
    h <- graphics::hist(xs, breaks = "FD", plot = FALSE)
    grid <- seq(min(xs), max(xs), length.out = 401L)
    d <- dgl(grid, est)
    graphics::hist(xs, breaks = h$breaks, freq = FALSE, col = "grey80", border = "grey40",
                   ylim = c(0, max(h$density, d[is.finite(d)])), main = "Histogram and fitted density",
                   xlab = "x", ...)
    graphics::lines(grid, d, lwd = 2)
  }
  if (2L %in% which) {
    p <- (seq_along(xs) - 0.5) / length(xs)
    q <- qgl(p, est)
    graphics::plot(q, xs, xlab = "fitted quantiles", ylab = "sample quantiles",
                   main = "Q-Q plot", ...)
    graphics::abline(0, 1, lty = 2)
  }
  invisible(x)
}

#' @rdname glfit-methods
#' @export
quantile.glfit <- function(x, probs = c(0.25, 0.5, 0.75), ...) {
  stats::setNames(qgl(probs, x$estimate),
                  paste0(format(100 * probs, trim = TRUE, digits = 7), "%"))
}

#' @rdname glfit-methods
#' @export
predict.glfit <- function(object, newdata = c(0.25, 0.5, 0.75), p = newdata, ...) {
  qgl(p, object$estimate)
}
