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
#'   `"mps"`: `maxit`, the most quasi-Newton steps of each local search
#'   (default 500; 0 evaluates the best start without moving).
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
#'   octiles) of the distribution to those of the sample, by a damped
#'   Newton iteration. The map from (`chi`, `xi`) to these two statistics
#'   folds over itself for `xi` below about 0.03 (0.026 to 0.033 with
#'   `chi`); the solve is restricted to the shapes above the fold, where
#'   the map is one-to-one. Sample statistics outside its image (frequent
#'   for short samples) cannot be matched: the fit then returns the shape
#'   whose statistics are nearest, and `fit$reachable` is `FALSE`. The
#'   quantile fit always returns, and costs little more than the sample
#'   quantiles.}
#' \item{`"mle"`}{maximum likelihood, by a search over the whole parameter
#'   space in compiled code, on the sample standardised by its median and a
#'   spread (so that the fit of \code{a * x + b} is the transformed fit of
#'   `x` in any units): a scan of the shape plane (`xi` down to the light
#'   tails below the fold, `chi` out to the strongly skewed shapes) with
#'   `med` and `iqr` fitted to the order statistics at each shape, the
#'   quantile, L-moment, spacings and `start` estimates, then quasi-Newton
#'   searches with a line search in the unconstrained coordinates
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
#'   accepted. Standard errors come from the observed information (central
#'   differences of the analytic gradient) at the optimum; on a ridge, the
#'   pinned end is estimated without sampling error of that order, and the
#'   covariance is that of the free parameters mapped to all four. Tied
#'   observations at a pinned end (`fit$tied_end`) spike the likelihood of
#'   a continuous law there, and print points to `"mps"` or, for rounded
#'   data, to `rounding =`; where the search runs towards a spike on tied
#'   observations without end (`iqr` towards 0 or the shape to the edge of
#'   the parameter space), `fit$unbounded` is `TRUE` and a warning says so.}
#' \item{`"mps"`}{maximum product of spacings (Cheng and Amin 1983, Ranneby
#'   1984): the sum of the logarithms of the \eqn{n + 1} spacings
#'   \eqn{F(x_{(i)}) - F(x_{(i-1)})} is maximised; tied observations
#'   contribute the log density in place of their zero spacing. It is
#'   consistent where maximum likelihood is not. Standard errors from the
#'   curvature of that sum, which estimates the same information.}
#' \item{`"lmom"`}{the method of L-moments: the first four sample
#'   L-moments (the unbiased estimators of Hosking 1990) are matched with
#'   those of the distribution, which are in closed form; `tau3` and `tau4`
#'   fix the shape by the same restricted solve as the quantile fit (with
#'   the shapes whose mean exists), then `l1` and `l2` fix `med` and `iqr`.}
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
#'   fitted statistics of the quantile and L-moment fits), `data` (the
#'   observations used, sorted except for `"quantile"`), `call`,
#'   `boundary` (the support ends pinned to an extreme observation),
#'   `weights` (`NULL` or the weights used, in the order of `data`) and
#'   `tied_end` (the number of tied observations at a pinned lower and upper
#'   end, 0 where none).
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
#' confint(fit)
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
  fit$method <- method
  fit$type <- type
  fit$n <- if (is.null(w)) length(xs) else sum(w)
  fit$weights <- w
  # The quantile and L-moment fits leave the log-likelihood to logLik(),
  # which computes it when asked: a pass over the sample costs far more
  # than these fits.
  fit$data <- xs
  fit$call <- call
  .fit_object(fit)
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
    type = f$type, stats = f$stats, start = f$start, data = f$data, call = f$call,
    boundary = f$boundary %||% "none", weights = f$weights,
    tied_end = f$tied_end %||% c(0L, 0L)),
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

# ---- the quantile fit -----------------------------------------------------

# Bowley and Moors statistics of the shape (chi, xi), from the octiles of
# the law with med 0 and iqr 1.
.gl_bm <- function(chi, xi) {
  q <- qgl(c(1, 2, 3, 4, 5, 6, 7) / 8, 0, 1, chi, xi)
  d <- q[6L] - q[2L]
  c((q[6L] + q[2L] - 2 * q[4L]) / d, (q[7L] - q[5L] + q[3L] - q[1L]) / d)
}

# Lower edge of the shapes where (chi, xi) -> (Bowley, Moors) is one-to-one:
# the fold line, where the Jacobian of the map vanishes, tabulated over
# |chi| (the map is symmetric under chi -> -chi) by solving det J = 0 with
# central differences.  Beyond the table the line falls further, so its last
# value is a safe edge.
.FOLD_CHI <- c(0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.97, 0.98, 0.99, 0.995)
.FOLD_XI <- c(0.02642528, 0.02643952, 0.02648383, 0.02656340, 0.02668866, 0.02687919,
              0.02717293, 0.02765074, 0.02851526, 0.03040968, 0.03219693, 0.03263390,
              0.03199133, 0.02836135, 0.02198714)
.fold_xi <- function(chi) {
  a <- abs(chi)
  k <- length(.FOLD_CHI)
  if (a >= .FOLD_CHI[k]) return(.FOLD_XI[k])
  i <- findInterval(a, .FOLD_CHI)
  w <- (a - .FOLD_CHI[i]) / (.FOLD_CHI[i + 1L] - .FOLD_CHI[i])
  .FOLD_XI[i] + w * (.FOLD_XI[i + 1L] - .FOLD_XI[i])
}

# Shape coordinates of the solve: chi = tanh(a), xi above the fold line;
# |a| <= 6 and b <= 12 keep the exponents below about 100, short of the
# degenerate shapes that no double can hold.
.ab_shape <- function(ab) {
  chi <- tanh(ab[1L])
  f <- .fold_xi(chi)
  c(chi, f + (1 - f) * stats::plogis(ab[2L]))
}
.AB_LIM <- c(6, 12)

# Solves stat(chi, xi) == target over the one-to-one region, by damped
# Gauss-Newton steps in (a, b) from the nearest point of a coarse grid; the
# least-squares form gives the nearest reachable shape when the target is
# out of reach.  Returns the shape, its statistics and whether it matches.
.solve_shape <- function(target, stat, grid) {
  res <- function(ab) {
    s <- .ab_shape(ab)
    r <- stat(s[1L], s[2L]) - target
    if (all(is.finite(r))) r else c(Inf, Inf)
  }
  d2 <- colSums((t(grid$stat) - target)^2)
  ab <- grid$ab[which.min(d2), ]
  r <- res(ab)
  f <- sum(r^2)
  it <- 0L
  while (it < 60L && f > 1e-28) {
    it <- it + 1L
    h <- 1e-7
    J <- cbind(res(ab + c(h, 0)) - r, res(ab + c(0, h)) - r) / h
    if (!all(is.finite(J))) J <- cbind(r - res(ab - c(h, 0)), r - res(ab - c(0, h))) / h
    det <- J[1L, 1L] * J[2L, 2L] - J[1L, 2L] * J[2L, 1L]
    step <- c(J[2L, 2L] * -r[1L] + J[1L, 2L] * r[2L], J[2L, 1L] * r[1L] - J[1L, 1L] * r[2L]) / det
    if (!all(is.finite(step)) || abs(det) < 1e-12 * sum(J^2)) {
      step <- -crossprod(J, r) / max(sum(J^2), 1e-300)
      if (!all(is.finite(step))) break
    }
    lam <- 1
    improved <- FALSE
    while (lam > 1e-4) {
      nab <- pmin(pmax(ab + lam * as.double(step), -.AB_LIM), .AB_LIM)
      nr <- res(nab)
      nf <- sum(nr^2)
      if (is.finite(nf) && nf < f) {
        improved <- TRUE
        break
      }
      lam <- lam / 2
    }
    if (!improved) break
    moved <- max(abs(nab - ab))
    gain <- f - nf
    ab <- nab
    r <- nr
    f <- nf
    # Out of reach, the steps creep towards the edge of the region: stop
    # once they no longer reduce the distance by a useful amount.
    if (moved < 1e-13 || (f > 1e-18 && gain < 1e-6 * f)) break
  }
  s <- .ab_shape(ab)
  list(shape = s, stat = r + target, reachable = sqrt(f) < 1e-9, iterations = it)
}

# Grids of starting points, computed once per session for each statistic.
.grid_cache <- new.env(parent = emptyenv())
.shape_grid <- function(name, stat) {
  g <- .grid_cache[[name]]
  if (!is.null(g)) return(g)
  ab <- as.matrix(expand.grid(a = seq(-4, 4, by = 0.5), b = seq(-6, 6, by = 0.75)))
  st <- t(apply(ab, 1L, function(v) {
    s <- .ab_shape(v)
    stat(s[1L], s[2L])
  }))
  ok <- rowSums(is.finite(st)) == 2L
  g <- list(ab = ab[ok, , drop = FALSE], stat = st[ok, , drop = FALSE])
  assign(name, g, envir = .grid_cache)
  g
}

.fit_quantile <- function(xs, type) {
  q <- stats::quantile(xs, c(1, 2, 3, 4, 5, 6, 7) / 8, type = type, names = FALSE)
  iqr <- q[6L] - q[2L]
  if (!(iqr > 0)) {
    # Over half the sample at one value: no quartile spread to match.  The
    # logistic law with the spread of the sample is returned, flagged.
    iqr <- stats::sd(xs) * 1.2
    return(list(estimate = c(q[4L], iqr, 0, 0.5), reachable = FALSE, iterations = 0L,
                stats = list(sample = c(bowley = NaN, moors = NaN),
                             fitted = c(bowley = 0, moors = unname(.gl_bm(0, 0.5)[2L])))))
  }
  target <- c((q[6L] + q[2L] - 2 * q[4L]) / iqr, (q[7L] - q[5L] + q[3L] - q[1L]) / iqr)
  sol <- .solve_shape(target, .gl_bm, .shape_grid("bm", .gl_bm))
  nm <- c("bowley", "moors")
  list(estimate = c(q[4L], iqr, sol$shape), reachable = sol$reachable,
       iterations = sol$iterations,
       stats = list(sample = stats::setNames(target, nm), fitted = stats::setNames(sol$stat, nm)))
}

# ---- L-moments ----------------------------------------------------------

# L-moments l1..l4 of the law with med 0 and iqr 1 and shape (chi, xi), in
# closed form: Q is a comonotone sum of (u^e0 - 1)/e0 and of the reflection
# of (u^e1 - 1)/e1, whose probability-weighted moments are
# -1/((r + 1)(e + r + 1)).  NA where the mean does not exist (an exponent at
# or below -1).
.gl_lmom01 <- function(chi, xi) {
  alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  beta <- (0.5 * chi) / sqrt(1 - chi * chi)
  e <- c(beta + alpha, alpha - beta)
  if (any(!(e > -1))) return(rep(NA_real_, 4L))
  lz <- function(t) {
    c(1 / ((t + 1) * (t + 2)),
      -2 / (t + 3) + 3 / (t + 2) - 1 / (t + 1),
      -5 / (t + 4) + 10 / (t + 3) - 6 / (t + 2) + 1 / (t + 1))
  }
  l0 <- lz(e[1L])
  l1 <- lz(e[2L])
  lam <- c(l0[1L] + l1[1L], l0[2L] - l1[2L], l0[3L] + l1[3L])
  # centred terms c(x, t) = (x^t - 0.5^t)/t, for the quartile spread D and
  # the mean of C(u) = c(u, e0) - c(1 - u, e1)
  cc <- function(x, t) if (t == 0) log(2 * x) else 0.5^t * expm1(t * log(2 * x)) / t
  mc <- function(t) if (t == 0) 1 - log(2) else -1 / (t + 1) - expm1(t * log(0.5)) / t
  D <- cc(0.75, e[1L]) - cc(0.25, e[1L]) + cc(0.75, e[2L]) - cc(0.25, e[2L])
  c(mc(e[1L]) - mc(e[2L]), lam) / D
}

.gl_tau34 <- function(chi, xi) {
  l <- .gl_lmom01(chi, xi)
  l[3:4] / l[2L]
}

# Unbiased sample L-moments of a sorted sample.
.sample_lmom <- function(xs) {
  n <- length(xs)
  i <- seq_len(n)
  b0 <- mean(xs)
  b1 <- sum((i - 1) / (n - 1) * xs) / n
  b2 <- sum((i - 1) * (i - 2) / ((n - 1) * (n - 2)) * xs) / n
  b3 <- sum((i - 1) * (i - 2) * (i - 3) / ((n - 1) * (n - 2) * (n - 3)) * xs) / n
  c(l1 = b0, l2 = 2 * b1 - b0, l3 = 6 * b2 - 6 * b1 + b0,
    l4 = 20 * b3 - 30 * b2 + 12 * b1 - b0)
}

.fit_lmom <- function(xs) {
  l <- .sample_lmom(xs)
  target <- unname(l[3:4] / l[2L])
  sol <- .solve_shape(target, .gl_tau34, .shape_grid("lmom", .gl_tau34))
  l01 <- .gl_lmom01(sol$shape[1L], sol$shape[2L])
  iqr <- unname(l[2L]) / l01[2L]
  med <- unname(l[1L]) - iqr * l01[1L]
  nm <- c("tau3", "tau4")
  list(estimate = c(med, iqr, sol$shape), reachable = sol$reachable,
       iterations = sol$iterations,
       stats = list(sample = stats::setNames(target, nm), fitted = stats::setNames(sol$stat, nm)))
}

#' Starting values for fitdistrplus
#'
#' `glstart()` gives the quantile fit of [fitgl()] (or, where the support of
#' that fit leaves out an observation, the maximum likelihood fit) as the
#' named list of starting values that [fitdistrplus::fitdist()] takes, so that
#' `fitdist(x, "gl", start = glstart(x))` fits the distribution by maximum
#' likelihood with varkon's [dgl()], [pgl()] and [qgl()] (the package must
#' be attached, as fitdist looks the functions up by name).
#'
#' @inheritParams fitgl
#' @return A list with elements `med`, `iqr`, `chi` and `xi`.
#' @seealso [fitgl()], which fits faster and gives standard errors.
#' @examples
#' set.seed(2)
#' x <- rgl(200, 3, 1, -0.2, 0.4)
#' glstart(x)
#' if (requireNamespace("fitdistrplus", quietly = TRUE)) {
#'   fitdistrplus::fitdist(x, "gl", start = glstart(x))
#' }
#' @export
glstart <- function(x, type = 7) {
  xs <- .fit_data(x, TRUE)
  est <- .fit_quantile(xs, type)$estimate
  # A start whose support leaves out an observation has likelihood 0, where
  # fitdist cannot start: the maximum likelihood fit is then the start.
  if (!is.finite(.fit_loglik(xs, est))) est <- suppressWarnings(fitgl(xs, type = type))$estimate
  stats::setNames(as.list(est), c("med", "iqr", "chi", "xi"))
}
