# Fitting the distribution to a sample: four estimators, one object.

#' Fit the generalized lambda distribution to data
#'
#' `fitgl()` estimates `med`, `iqr`, `chi` and `xi` from a sample by maximum
#' likelihood, maximum product of spacings, sample quantiles or sample
#' L-moments, and returns an object of class `"glfit"` with the methods of
#' [MASS::fitdistr()] and [stats::glm()] fits: [coef()], [vcov()],
#' [logLik()] (hence [AIC()] and [BIC()]), [nobs()], [confint()],
#' [summary()], [plot()], [quantile()] and [predict()].
#'
#' @param x numeric vector of observations.
#' @param method the estimator: `"mle"` (default), `"mps"`, `"quantile"` or
#'   `"lmom"`; see Details.
#' @param start starting values for `"mle"` and `"mps"`: a named list or
#'   vector `med`, `iqr`, `chi`, `xi`, or a four-element vector in that
#'   order, added to the starts of the search (see Details).
#' @param na.rm logical: remove `NA` and `NaN` from `x` with a warning
#'   (`TRUE`, default) or stop with an error (`FALSE`).
#' @param type the quantile algorithm of [stats::quantile()] used by the
#'   quantile fit (also the start of the others); default 7, as
#'   `quantile()`.
#' @param control list of control parameters of the search of `"mle"` and
#'   `"mps"`: `maxit`, the most Newton steps of each local search
#'   (default 500; 0 evaluates the best start without moving; `Inf` for no
#'   limit); anything but a single non-negative whole number or `Inf` is an
#'   error.
#' @param weights optional non-negative case weights, one per observation
#'   (counts: a point of weight 3 counts as three tied observations, so
#'   that integer weights give the fit of the expanded sample); points of
#'   weight 0 are left out. Used by `"mle"` and `"mps"`.
#' @param ... unused; an error names anything passed here.
#'
#' @details
#' \describe{
#' \item{`"quantile"`}{`med` and `iqr` are the sample median and
#'   interquartile range, `chi` and `xi` solve the equations setting the
#'   Bowley skewness \eqn{(Q_3 + Q_1 - 2 Q_2) / (Q_3 - Q_1)} and the Moors
#'   kurtosis \eqn{(E_7 - E_5 + E_3 - E_1) / (Q_3 - Q_1)} (\eqn{E_j} the
#'   octiles) of the distribution to those of the sample. Up to four shapes
#'   can share a pair of statistics; every one is found, over the whole
#'   shape plane, and one is chosen: see the section on these fits below.
#'   The quantile fit always returns, and costs a few milliseconds.}
#' \item{`"mle"`}{maximum likelihood, by a search over the whole parameter
#'   space in compiled code, on the sample standardised by its median and a
#'   spread (so that the fit of \code{a * x + b} is the transformed fit of
#'   `x` in any units): a scan of the shape plane (`xi` down to the light
#'   tails below the fold, `chi` out to the strongly skewed shapes) with
#'   `med` and `iqr` fitted to the order statistics at each shape, the
#'   quantile, L-moment, spacings and `start` estimates, then Newton
#'   searches on the analytic curvature with a line search in the unconstrained coordinates
#'   \eqn{(med, \log iqr, \mathrm{atanh}\,\chi, \mathrm{logit}\,\xi)}{(med,
#'   log iqr, atanh chi, logit xi)} from the best few, on subsamples first.
#'   Where the support has a finite end, the likelihood has a sharp ridge
#'   on the surface where that end meets the smallest or largest
#'   observation, and the maximum often lies on it: the search also runs on
#'   those surfaces (an end pinned to its extreme observation, the shape
#'   then given by its exponents), and the best of all is returned;
#'   `fit$boundary` says which ends are pinned (`"none"`, `"lower"`,
#'   `"upper"`, `"both"`), and print and summary say so. Shapes whose
#'   support excludes a data point have likelihood 0 and are never
#'   accepted. Standard errors come from the observed information (the
#'   analytic second derivatives of the log-likelihood) at the optimum; on a ridge, the
#'   pinned end is estimated without sampling error of that order, and the
#'   covariance is that of the free parameters mapped to all four. Tied
#'   observations at a pinned end (`fit$tied_end`) spike the likelihood of
#'   a continuous law there, and print points to `"mps"` or, for rounded
#'   data, to `rounding =`; where the search runs towards a spike on tied
#'   observations without end (`iqr` towards 0 or the shape to the edge of
#'   the parameter space), `fit$unbounded` is `TRUE`, `fit$convergence` is
#'   1 and a warning says so. Near the corners \eqn{\chi \to \pm 1}{chi ->
#'   +-1}, \eqn{\xi \to 0}{xi -> 0} one term of the quantile function holds
#'   a vanishing part of the probability, and the density of the other can
#'   climb without bound at an extreme observation (fast where it is tied,
#'   as on `quakes$depth`, or in samples of a few points): a search whose
#'   best point reaches the edge of its box there (a pinned end's exponent
#'   1000) is flagged the same way, and `fit$loglik` is the log-likelihood
#'   at the point returned, a point on the way rather than a maximum.}
#' \item{`"mps"`}{maximum product of spacings (Cheng and Amin 1983, Ranneby
#'   1984): the sum of the logarithms of the \eqn{n + 1} spacings
#'   \eqn{F(x_{(i)}) - F(x_{(i-1)})} is maximised; tied observations
#'   contribute the log density in place of their zero spacing. It is
#'   consistent where maximum likelihood is not. Standard errors from the
#'   curvature of that sum, which estimates the same information.}
#' \item{`"lmom"`}{the method of L-moments: the first four sample
#'   L-moments (the unbiased estimators of Hosking 1990) are matched with
#'   those of the distribution, which are in closed form; `tau3` and `tau4`
#'   fix the shape (every matching shape whose mean exists, as for the
#'   quantile fit), then `l1` and `l2` fix `med` and `iqr`.}
#' }
#' The objective of `"mle"` and `"mps"` is evaluated in compiled code in one
#' pass over the sorted sample, with one inversion of the quantile function
#' per point; its gradient comes from implicit differentiation of the
#' quantile function at the found probabilities. Samples of a few thousand
#' points and more are summed in fixed blocks on several threads (see
#' [glthreads()]), with the same result to the bit for every thread count.
#'
#' @section Bad input:
#' `NA` and `NaN` in `x` are removed with a warning giving their number (an
#' error with `na.rm = FALSE`). Infinite values, fewer than 5 observations,
#' fewer than 5 distinct values, non-numeric `x`, a `type` other than 1 to
#' 9, and weights that are negative, missing, infinite or of the wrong
#' length are errors. A search that does not converge within
#' `control$maxit` steps gives a warning; the fit then holds its best point,
#' with `fit$convergence` non-zero.
#'
#' @return An object of class `"glfit"`, a list with components
#'   `estimate` (named `med`, `iqr`, `chi`, `xi`), `sd` (standard errors;
#'   `NA` for `"quantile"` and `"lmom"`), `vcov`, `loglik` (the
#'   log-likelihood at the estimate; `NULL` for `"quantile"` and `"lmom"`,
#'   whose [logLik()] computes it when asked), `n`, `method`,
#'   `convergence` (0 on success), `message`, `iterations`, `reachable`
#'   (whether the quantile or L-moment equations were solved exactly; `NA`
#'   for the other methods), `unbounded`, `type`, `stats` (the sample and
#'   fitted statistics of the quantile and L-moment fits, and `outside`, the
#'   number of observations outside the support of their fit), `solutions`
#'   (for these two fits, a data frame of every matching shape: see below),
#'   `data` (the observations used, sorted except for `"quantile"`), `call`,
#'   `boundary` (the support ends pinned to an extreme observation),
#'   `weights` (`NULL` or the weights used, in the order of `data`) and
#'   `tied_end` (the number of tied observations at a pinned lower and upper
#'   end, 0 where none) and, for `"mle"` and `"mps"`, `optima`: a data frame
#'   of the distinct local maxima the search found on the whole sample
#'   within 5 of the best (the objective, `med`, `iqr`, `chi`, `xi` and
#'   `boundary`), the fit's first; print names the second where the data
#'   do not tell it from the first (a log-likelihood less than 1.92, half
#'   the 95% point of chi-square on one degree of freedom, lower).
#' @references
#' Cheng, R. C. H. and Amin, N. A. K. (1983). Estimating parameters in
#' continuous univariate distributions with a shifted origin. *Journal of
#' the Royal Statistical Society B*, 45, 394-403.
#'
#' Hosking, J. R. M. (1990). L-moments: analysis and estimation of
#' distributions using linear combinations of order statistics. *Journal of
#' the Royal Statistical Society B*, 52, 105-124.
#'
#' Ranneby, B. (1984). The maximum spacing method. An estimation method
#' related to the maximum likelihood method. *Scandinavian Journal of
#' Statistics*, 11, 93-112.
#' @seealso [glstart()] for [fitdistrplus::fitdist()]; `vignette("fitting",
#'   package = "varkon")`.
#' @examples
#' set.seed(1)
#' x <- rgl(500, med = 10, iqr = 2, chi = 0.4, xi = 0.3)
#' fit <- fitgl(x)
#' fit
#' summary(fit)
#' \donttest{
#' confint(fit)
#' }
#' AIC(fit, fitgl(x, "mps"))
#' fitgl(x, "quantile")$reachable
#' qgl(c(0.05, 0.95), coef(fit))
#' @export
fitgl <- function(x, method = c("mle", "mps", "quantile", "lmom"), start = NULL,
                  na.rm = TRUE, type = 7, control = list(), weights = NULL,
                  rounding = NULL, truncation = NULL, ...) {
  call <- match.call()
  if (...length()) {
    stop(sprintf("unused argument(s) to fitgl: %s",
                 paste(names(list(...)) %||% "", collapse = ", ")), call. = FALSE)
  }
  method <- match.arg(method)
  # Censored, interval, rounded and truncated samples have a likelihood of
  # their own (R/fit-data.R).
  if (is.data.frame(x) || inherits(x, "Surv") || !is.null(rounding) || !is.null(truncation)) {
    return(.fit_intervals(x, method = method, start = start, na.rm = na.rm,
                          control = control, weights = weights, rounding = rounding,
                          truncation = truncation, call = call))
  }
  if (!is.numeric(type) || length(type) != 1L || !(type %in% 1:9)) {
    stop("'type' must be one of the quantile algorithms 1 to 9 of quantile()", call. = FALSE)
  }
  if (!is.list(control)) stop("'control' must be a list", call. = FALSE)
  if (!is.null(weights)) {
    if (is.numeric(x) && !is.null(weights) && anyNA(x)) {
      keep <- !is.na(x)
      if (length(weights) == length(x)) weights <- weights[keep]
    }
  }
  xs <- .fit_data(x, na.rm, sorted = FALSE)
  w <- .fit_weights(weights, length(xs))
  o <- NULL
  if (!is.null(w) || method != "quantile") {
    o <- order(xs)
    xs <- xs[o]
    if (!is.null(w)) w <- w[o]
  }
  .fit_distinct(if (is.null(w)) xs else xs[w > 0])
  st <- .fit_start(start, NULL)
  fit <- switch(method,
    quantile = , lmom = .fit_moments(xs, method, type, w),
    mle = .fit_optim(xs, 0L, st, type, control, w),
    mps = .fit_optim(xs, 1L, st, type, control, w))
  if (method %in% c("mle", "mps") && is.nan(suppressWarnings(qgl(0.5, fit$estimate)))) {
    # The search works on the standardised sample; a law found there can
    # map back to one the distribution functions cannot represent, which
    # is no answer at all.
    fit$convergence <- 1L
    fit$message <- "the fitted law lies beyond the range of doubles"
    warning(paste0("fitgl: the fitted law lies beyond the range of doubles (the data span ",
                   "nearly all of it); rescale the data or use method = \"quantile\""),
            call. = FALSE)
  }
  fit$method <- method
  fit$type <- type
  fit$n <- if (is.null(w)) length(xs) else sum(w)
  fit$weights <- w
  # The quantile and L-moment fits leave the log-likelihood to logLik(),
  # which computes it when asked: a pass over the sample costs far more
  # than these fits.
  fit$data <- xs
  fit$call <- call
  out <- .fit_object(fit)
  # the permutation that sorted the data, so that residuals() and fitted()
  # come back in the data's order
  if (!is.null(o) && is.unsorted(o)) out$order <- o
  out
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The quantile and L-moment fits on the standardised sample, mapped back:
# the fit of a * x + b is then the transformed fit of x in any units.
.fit_moments <- function(xs, method, type, w) {
  fun <- if (method == "quantile") .fit_quantile else .fit_lmom
  if (!is.null(w) && !("weights" %in% names(formals(fun)))) {
    stop(sprintf("'weights' are not supported by method = \"%s\"", method), call. = FALSE)
  }
  sc <- .fit_scale(if (is.unsorted(xs)) sort(xs) else xs)
  y <- .fit_std(xs, sc)
  f <- if (method == "quantile") .fit_quantile_w(y, type, w) else .fit_lmom_w(y, w)
  e <- f$estimate
  f$estimate <- c(sc[1L] + sc[2L] * e[1L], sc[2L] * e[2L], e[3L], e[4L])
  s <- f$solutions
  if (!is.null(s) && nrow(s)) {
    s$med <- sc[1L] + sc[2L] * s$med
    s$iqr <- sc[2L] * s$iqr
    s$loglik <- s$loglik - (if (is.null(w)) length(xs) else sum(w)) * log(sc[2L])
    f$solutions <- s
  }
  f
}

# Every component, in a fixed order.
.fit_object <- function(f) {
  nm <- c("med", "iqr", "chi", "xi")
  est <- stats::setNames(as.double(f$estimate), nm)
  v <- f$vcov
  if (is.null(v)) v <- matrix(NA_real_, 4L, 4L)
  dimnames(v) <- list(nm, nm)
  sd <- f$sd %||% suppressWarnings(sqrt(diag(v)))
  structure(list(
    estimate = est, sd = stats::setNames(as.double(sd), nm), vcov = v,
    loglik = f$loglik,
    n = f$n, method = f$method, convergence = f$convergence %||% 0L,
    message = f$message %||% "", iterations = f$iterations %||% NA_integer_,
    reachable = f$reachable %||% NA, unbounded = f$unbounded %||% FALSE,
    type = f$type, stats = f$stats, solutions = f$solutions, start = f$start, data = f$data,
    call = f$call, boundary = f$boundary %||% "none", weights = f$weights,
    tied_end = f$tied_end %||% c(0L, 0L), optima = f$optima),
    class = "glfit")
}

# The finite observations, sorted, or the error that names the problem.
.fit_data <- function(x, na.rm, sorted = TRUE) {
  if (!is.numeric(x)) {
    stop("'x' must be a numeric vector", call. = FALSE)
  }
  x <- as.double(x)
  nas <- sum(is.na(x))
  if (nas > 0L) {
    if (!isTRUE(na.rm)) {
      stop(sprintf("'x' has %d missing value%s (NA or NaN); use na.rm = TRUE to remove %s",
                   nas, if (nas == 1L) "" else "s", if (nas == 1L) "it" else "them"),
           call. = FALSE)
    }
    warning(sprintf("removed %d missing value%s (NA or NaN) from 'x'",
                    nas, if (nas == 1L) "" else "s"), call. = FALSE)
    x <- x[!is.na(x)]
  }
  if (any(is.infinite(x))) {
    stop(sprintf("'x' has %d infinite value%s", sum(is.infinite(x)),
                 if (sum(is.infinite(x)) == 1L) "" else "s"), call. = FALSE)
  }
  if (length(x) < 5L) {
    stop(sprintf("'x' has %d observation%s; at least 5 are needed", length(x),
                 if (length(x) == 1L) "" else "s"), call. = FALSE)
  }
  if (sorted) x <- sort(x)
  if (min(x) == max(x)) stop("'x' is constant: a sample without spread cannot be fitted", call. = FALSE)
  x
}

# Four parameters need at least five distinct values: with fewer, the
# likelihood and the spacings grow without bound on spikes at the values.
.fit_distinct <- function(x) {
  k <- length(unique(x))
  if (k == 1L) stop("'x' is constant: a sample without spread cannot be fitted", call. = FALSE)
  if (k < 5L) {
    stop(sprintf("'x' has %d distinct values; at least 5 are needed to fit four parameters", k),
         call. = FALSE)
  }
  invisible(k)
}
