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
#'   order. By default the quantile fit (and further starts when it fails).
#' @param na.rm logical: remove `NA` and `NaN` from `x` with a warning
#'   (`TRUE`, default) or stop with an error (`FALSE`).
#' @param type the quantile algorithm of [stats::quantile()] used by the
#'   quantile fit (also the start of the others); default 7, as
#'   `quantile()`.
#' @param control list of control parameters for [stats::nlminb()], the
#'   optimiser of `"mle"` and `"mps"`.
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
#' \item{`"mle"`}{maximum likelihood, from the quantile fit (and, when the
#'   likelihood cannot be evaluated there or the optimiser fails, from
#'   further starts), by [stats::nlminb()] with the analytic gradient in the
#'   unconstrained coordinates \eqn{((med - m_0)/s_0, \log(iqr/s_0),
#'   \mathrm{atanh}(\chi), \mathrm{logit}(\xi))}{((med - m0)/s0,
#'   log(iqr/s0), atanh(chi), logit(xi))}. Shapes whose support excludes a
#'   data point have likelihood 0 and are never accepted. Standard errors
#'   come from the observed information (a numerical derivative of the
#'   analytic gradient) at the optimum. In this parameterisation the
#'   density is finite at every finite end of the support, so the
#'   likelihood can grow without bound only towards the edge of the
#'   parameter space, by a spike on tied observations (`iqr` towards 0,
#'   `chi` towards -1 or 1, `xi` towards 0 or 1); when the search ends
#'   there unconverged, `fit$unbounded` is `TRUE`, a warning says so, and
#'   `"mps"` is the consistent alternative.}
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
#' a sample without spread, and non-numeric `x` are errors. An optimiser
#' that does not converge gives a warning; the fit then holds its best
#' point, with `fit$convergence` non-zero.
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
#'   `data` (the observations used, sorted except for `"quantile"`) and
#'   `call`.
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
  if (!is.null(weights)) {
    xw <- .fit_weights_standin(x, weights, na.rm)
    x <- xw$x
    weights <- xw$weights
  }
  xs <- .fit_data(x, na.rm, sorted = method != "quantile")
  qf <- .fit_quantile(xs, type, weights)
  fit <- switch(method,
    quantile = qf,
    lmom = .fit_lmom(xs, weights),
    mle = .fit_optim(xs, 0L, .fit_start(start, qf), qf, control),
    mps = .fit_optim(xs, 1L, .fit_start(start, qf), qf, control))
  fit$method <- method
  fit$type <- type
  fit$n <- length(xs)
  # The quantile and L-moment fits leave the log-likelihood to logLik(),
  # which computes it when asked: a pass over the sample costs far more
  # than these fits.
  fit$data <- xs
  fit$call <- call
  .fit_object(fit)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Every component, in a fixed order.
.fit_object <- function(f) {
  nm <- c("med", "iqr", "chi", "xi")
  est <- stats::setNames(as.double(f$estimate), nm)
  v <- f$vcov
  if (is.null(v)) v <- matrix(NA_real_, 4L, 4L)
  dimnames(v) <- list(nm, nm)
  sd <- suppressWarnings(sqrt(diag(v)))
  structure(list(
    estimate = est, sd = stats::setNames(sd, nm), vcov = v,
    loglik = f$loglik,
    n = f$n, method = f$method, convergence = f$convergence %||% 0L,
    message = f$message %||% "", iterations = f$iterations %||% NA_integer_,
    reachable = f$reachable %||% NA, unbounded = f$unbounded %||% FALSE,
    type = f$type, stats = f$stats, solutions = f$solutions, start = f$start, data = f$data,
    call = f$call),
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

# ---- maximum likelihood and spacings ----------------------------------------

# The objective of a sorted sample at par = c(med, iqr, chi, xi): the
# log-likelihood (mode 0) or the sum of log spacings (mode 1), then its
# gradient.
.fit_obj <- function(xs, par, mode) {
  .Call(varkon_fit_objective, xs, as.double(par), mode)
}
.fit_loglik <- function(xs, par) .fit_obj(xs, par, 0L)[1L]

.fit_start <- function(start, qf) {
  if (is.null(start)) return(NULL)
  nm <- c("med", "iqr", "chi", "xi")
  s <- if (is.list(start)) unlist(start) else start
  if (!is.null(names(s)) && all(nm %in% names(s))) s <- s[nm]
  s <- suppressWarnings(as.double(s))
  if (length(s) != 4L || anyNA(s) || !(s[2L] > 0) || abs(s[3L]) >= 1 || s[4L] <= 0 || s[4L] >= 1) {
    stop("'start' must give med, iqr > 0, chi in (-1, 1) and xi in (0, 1)", call. = FALSE)
  }
  s
}

# Unconstrained coordinates z of par, centred and scaled by the sample.
.to_z <- function(par, m0, s0) {
  c((par[1L] - m0) / s0, log(par[2L] / s0), atanh(par[3L]), stats::qlogis(par[4L]))
}
.from_z <- function(z, m0, s0) {
  c(m0 + s0 * z[1L], s0 * exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
}
.Z_LIM <- c(Inf, Inf, 15, 30)

.fit_optim <- function(xs, mode, start, qf, control) {
  n <- length(xs)
  m0 <- qf$estimate[1L]
  s0 <- qf$estimate[2L]
  fn_gr <- local({
    last_z <- NULL
    last <- NULL
    function(z) {
      if (!identical(z, last_z)) {
        par <- .from_z(z, m0, s0)
        o <- .fit_obj(xs, par, mode)
        jac <- c(s0, par[2L], 1 - par[3L]^2, par[4L] * (1 - par[4L]))
        last_z <<- z
        last <<- list(f = -o[1L] / n, g = -o[-1L] * jac / n)
      }
      last
    }
  })
  fn <- function(z) {
    f <- fn_gr(z)$f
    if (is.finite(f)) f else Inf
  }
  gr <- function(z) {
    g <- fn_gr(z)$g
    g[!is.finite(g)] <- 0
    g
  }
  ctrl <- utils::modifyList(list(eval.max = 400L, iter.max = 300L), control)
  run <- function(par) {
    z0 <- .to_z(par, m0, s0)
    z0 <- pmin(pmax(z0, -.Z_LIM + 1), .Z_LIM - 1)
    if (!is.finite(fn(z0))) return(NULL)
    r <- stats::nlminb(z0, fn, gr, lower = -.Z_LIM, upper = .Z_LIM, control = ctrl)
    r$start <- par
    r
  }
  first <- if (is.null(start)) qf$estimate else start
  best <- NULL
  # Further starts, tried one at a time until one converges: the first
  # start with heavier tails, xi moved a tenth of the way to 1 until the
  # support holds the sample (close to the first, so the search stays
  # short), then the logistic law, whose support is the whole line.
  heavier <- function(p) {
    for (i in 1:40) {
      if (is.finite(.fit_obj(xs, p, mode)[1L])) return(if (i > 1L) p) # else: tried
      p[4L] <- p[4L] + 0.1 * (1 - p[4L])
    }
    NULL
  }
  alts <- list(function() heavier(first), function() c(m0, s0, 0, 0.5))
  for (s in c(list(first), alts)) {
    if (is.function(s)) s <- s()
    if (is.null(s)) next
    r <- run(s)
    if (!is.null(r) && (is.null(best) || r$objective < best$objective)) best <- r
    if (!is.null(best) && best$convergence == 0L) break
  }
  if (is.null(best)) {
    # Not reachable with the starts above (it would need a sample the
    # logistic start cannot hold, which does not happen): keep the quantile
    # fit, flagged.
    warning("fitgl: no starting point with a finite objective; returning the quantile fit",
            call. = FALSE)
    return(list(estimate = qf$estimate, convergence = 1L, message = "no finite start",
                start = qf$estimate))
  }
  par <- .from_z(best$par, m0, s0)
  pol <- .fit_polish(xs, par, mode)
  if (best$convergence != 0L && !isTRUE(pol$decrement < 1e-8)) {
    # Typically a maximum pressed against the edge of the shapes whose
    # support holds the sample, where the gradient steps keep hitting the
    # zero likelihood beyond it: a simplex search, which only compares
    # values, then the gradient search again from where it ends.
    nm <- stats::optim(best$par, fn, method = "Nelder-Mead",
                       control = list(maxit = 5L * ctrl$eval.max, reltol = 1e-14))
    r <- stats::nlminb(pmin(pmax(nm$par, -.Z_LIM), .Z_LIM), fn, gr, lower = -.Z_LIM,
                       upper = .Z_LIM, control = ctrl)
    if (r$objective <= min(nm$value, best$objective)) {
      best[c("par", "objective", "convergence", "message")] <- r[c("par", "objective", "convergence", "message")]
      best$iterations <- best$iterations + r$iterations
    } else if (nm$value < best$objective) {
      best$par <- nm$par
      best$objective <- nm$value
    }
    par <- .from_z(best$par, m0, s0)
    pol <- .fit_polish(xs, par, mode)
  }
  par <- pol$par
  # Converged: the optimiser says so, or the Newton decrement at the point
  # is below 1e-8 (the objective is within that of the local maximum).
  conv <- if (best$convergence == 0L || isTRUE(pol$decrement < 1e-8)) 0L else 1L
  msg <- best$message
  # The density is finite at every finite end of the support, so the
  # likelihood grows without bound only towards the edges of the parameter
  # space (a spike on tied observations: iqr towards 0, chi towards -1 or 1,
  # xi towards 0 or 1), where the search then stops unconverged.
  unbounded <- mode == 0L && conv != 0L && .spiked(xs, par, m0, s0)
  if (unbounded) {
    warning(paste0("fitgl: the likelihood grows without bound towards the edge of the ",
                   "parameter space (a spike on tied observations?); ",
                   "method = \"mps\" gives a consistent fit"), call. = FALSE)
  } else if (conv != 0L) {
    warning(sprintf("fitgl: the optimiser did not converge (%s); the fit is its best point",
                    msg), call. = FALSE)
  }
  out <- list(estimate = par, vcov = pol$vcov, convergence = conv, message = msg,
              iterations = as.integer(best$iterations), start = best$start,
              unbounded = unbounded)
  if (mode == 0L) out$loglik <- pol$value
  out
}

# Whether a fit has run towards a spike: shape or scale at the edge of the
# search box, or a density on a tied observation above 10^4 over the
# sample's quartile spread.
.spiked <- function(xs, par, m0, s0) {
  z <- .to_z(par, m0, s0)
  if (par[2L] < 1e-2 * s0 || any(abs(z[3:4]) > .Z_LIM[3:4] - 5)) return(TRUE)
  tied <- unique(xs[duplicated(xs)])
  length(tied) > 0L && isTRUE(max(dgl(tied, par)) * s0 > 1e4)
}

# Observed information: forward differences of the analytic gradient in
# (med, iqr, chi, xi) from its value g at par, symmetrised.  Steps of 1e-6
# of each parameter's scale leave a relative error near 1e-6, far below the
# sampling error of the standard errors, for four evaluations.
.fit_hess <- function(xs, par, mode, g = .fit_obj(xs, par, mode)[-1L]) {
  h <- 1e-6 * c(par[2L], par[2L], max(1e-3, 1 - abs(par[3L])), min(par[4L], 1 - par[4L]))
  H <- matrix(NA_real_, 4L, 4L)
  for (k in 1:4) {
    e <- replace(numeric(4L), k, h[k])
    H[, k] <- (.fit_obj(xs, par + e, mode)[-1L] - g) / h[k]
  }
  (H + t(H)) / 2
}

# The information at the optimiser's point, and one Newton step from there
# when it raises the objective (the information is not evaluated again: the
# step is small and the standard errors do not need more).  Returns the
# point, its value, the covariance (NULL where the information is not
# positive definite) and the Newton decrement g' I^-1 g.
.fit_polish <- function(xs, par, mode) {
  o <- .fit_obj(xs, par, mode)
  H <- .fit_hess(xs, par, mode, o[-1L])
  ch <- if (all(is.finite(H))) tryCatch(chol(-H), error = function(e) NULL)
  V <- if (is.null(ch)) NULL else chol2inv(ch)
  if (is.null(V) || !all(is.finite(o))) return(list(par = par, value = o[1L], vcov = V, decrement = NA))
  step <- as.double(V %*% o[-1L])
  dec <- sum(o[-1L] * step)
  np <- par + step
  if (dec > 1e-14 && np[2L] > 0 && abs(np[3L]) < 1 && np[4L] > 0 && np[4L] < 1) {
    no <- .fit_obj(xs, np, mode)
    if (is.finite(no[1L]) && no[1L] > o[1L]) {
      par <- np
      o <- no
      dec <- sum(o[-1L] * (V %*% o[-1L]))
    }
  }
  list(par = par, value = o[1L], vcov = V, decrement = dec)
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
