# Regression on covariates: the distribution as a gamlss family, with every
# parameter a function of predictors through its own link.

# Log density and its derivatives in (med, iqr, chi, xi) of each observation
# under its own parameter set: an n x 5 matrix.  The probabilities come from
# the distribution function on the side of the median where they are the
# smaller tail (the upper tail on the mirrored law), so that the compiled
# terms see 1 - u with its relative precision.  A point on or beyond an end
# of the support gets a stand-in log density that falls with its distance
# from the support, whose scores hold the end or point back towards a law
# that holds it (see src/scores.cpp): gamlss's iterations can then recover
# from a step that left observations out, where a zero likelihood gives no
# direction.
.gl_scores <- function(x, med, iqr, chi, xi) {
  .gl_scores_v(x, med, iqr, chi, xi)$s
}

# The same with each point's probability kept (u at or below its median,
# 1 - u above it, as v) and the second derivative of each log density in
# each parameter (h, an n x 4 matrix; NaN for the stand-in of a point on or
# beyond an end, for a point within a difference step of a finite end, and
# where the probability underflowed).  Given v0 from an earlier evaluation
# on the same points, the probabilities are found from there by a few
# Halley steps in the compiled code: the distribution function runs only
# for the points whose steps fail (and for every point on a first
# evaluation).  gamlss moves the parameters little
# between its evaluations, where a full inversion of every observation would
# be most of a cycle's time.  ends = FALSE leaves out the multipliers of the
# points on the ends (for a subset of a sample whose laws differ, where they
# do not apply but the subset's laws may look alike); nobs is the size of
# the sample of which x is a part (its stand-in's slope grows with it).
.gl_scores_v <- function(x, med, iqr, chi, xi, v0 = NULL, ends = TRUE, nobs = NULL) {
  n <- max(length(x), length(med), length(iqr), length(chi), length(xi))
  x <- rep_len(as.double(x), n)
  med <- rep_len(as.double(med), n)
  iqr <- rep_len(as.double(iqr), n)
  chi <- rep_len(as.double(chi), n)
  xi <- rep_len(as.double(xi), n)
  if (!is.null(nobs) && is.null(v0)) v0 <- rep(NA_real_, n)
  if (length(v0) == n && n > 0L) {
    nobs <- as.double(if (is.null(nobs)) n else nobs)
    s <- .Call(varkon_gl_scores_warm, x, as.double(v0), med, iqr, chi, xi, nobs)
    v <- s[, 15L]
    cold <- which(s[, 6L] == 3)
    if (length(cold)) {
      cs <- .gl_scores_cold(x[cold], med[cold], iqr[cold], chi[cold], xi[cold])
      s[cold, 1:14] <- cs$s
      v[cold] <- cs$v
    }
  } else {
    cs <- .gl_scores_cold(x, med, iqr, chi, xi)
    s <- cs$s
    v <- cs$v
  }
  curv <- s[, 11:14, drop = FALSE]
  s <- s[, 1:10, drop = FALSE]
  # A point so far in a tail that its probability underflows: its log
  # density from dgl, which forms it without the probability.
  for (i in which(s[, 6L] == 1)) {
    s[i, 1L] <- suppressWarnings(dgl(x[i], med[i], iqr[i], chi[i], xi[i], log = TRUE))
  }
  # A step of gamlss can reach parameters the law does not take (xi or chi
  # rounded onto an end of its range by the inverse link, an iqr that
  # under- or overflows): NaN there would stop gamlss with a missing
  # deviance. Such an observation is given a log density far below any of
  # the stand-in's, and no direction, so that gamlss halves the step.
  bad <- is.nan(s[, 1L]) & !is.na(x)
  if (any(bad)) {
    s[bad, 1L] <- -1e8
    s[bad, 2:5] <- 0
  }
  if (ends) s <- .end_multipliers(s, med, iqr, chi, xi)
  s <- s[, 1:5, drop = FALSE]
  colnames(s) <- c("logdens", "med", "iqr", "chi", "xi")
  list(s = s, v = v, h = curv)
}

# The compiled scores of points whose probabilities come from the
# distribution function, on the side of the median where they are the
# smaller tail (the upper tail on the mirrored law), so that the compiled
# terms see 1 - u with its relative precision; with those probabilities
# (u or 1 - u, as v above), for later warm starts.
.gl_scores_cold <- function(x, med, iqr, chi, xi) {
  n <- length(x)
  up <- !is.na(x) & !is.na(med) & x > med
  lo <- !up
  u <- w <- rep(NA_real_, n)
  # The law is a location-scale family in (med, iqr): the probabilities
  # come from the standardised points under the shape alone, one parameter
  # set where the shape is shared (a regression on med and iqr), where
  # every observation's own set would make the distribution function set
  # up a law per point.  Invalid parameter sets give NaN rows; their "NaNs
  # produced" is left to the caller, which sees the NaN.
  z <- (x - med) / iqr
  one <- function(v, i) if (length(v) && all(v == v[1L]) && !anyNA(v)) v[1L] else v[i]
  suppressWarnings({
    if (any(lo)) {
      u[lo] <- pgl(z[lo], 0, 1, one(chi, lo), one(xi, lo))
      w[lo] <- 1 - u[lo]
    }
    if (any(up)) {
      w[up] <- pgl(-z[up], 0, 1, -one(chi, up), one(xi, up))
      u[up] <- 1 - w[up]
    }
  })
  # an iqr that is not positive (or not a number) has no law
  u[!(iqr > 0)] <- w[!(iqr > 0)] <- NaN
  v <- u
  v[up] <- w[up]
  list(s = .Call(varkon_gl_scores, x, u, w, med, iqr, chi, xi), v = v)
}

# One law for every observation (a model without covariates), with
# observations on ends of the support where the density is finite: the
# maximum there is a maximum on the edge of the shapes whose support holds
# the sample, where the gradient of the log-likelihood is not zero but a
# combination of the gradients of the gaps of those observations (the
# multipliers of the constraints they bind).  Each such observation is
# given the score of its log density at the end less its multiplier times
# its gap's gradient, the multipliers (non-negative, least squares) making
# the total score as small as it can be along the ends: at the maximum it
# is zero, and gamlss's iterations stay on the edge, where they would push
# the end past the observation and back.
.end_multipliers <- function(s, med, iqr, chi, xi) {
  on <- which(s[, 6L] == 2)
  if (!length(on) || !.one_law(med, iqr, chi, xi)) return(s)
  slope <- 100 + 10 * nrow(s)
  G <- s[on, 7:10, drop = FALSE]                 # gradients of the gaps
  ends <- s[on, 2:5, drop = FALSE] + slope * G   # gradients of log f at the ends
  total <- colSums(s[-on, 2:5, drop = FALSE]) + colSums(ends)
  # one multiplier per end (tied observations share it equally)
  side <- G[, 1L] > 0
  ends_used <- unique(side)
  A <- vapply(ends_used, function(e) colSums(G[side == e, , drop = FALSE]), numeric(4L))
  lam <- tryCatch(qr.coef(qr(A), total), error = function(e) NULL)
  if (is.null(lam) || anyNA(lam)) return(s)
  lam <- pmax(lam, 0)
  s[on, 2:5] <- ends - lam[match(side, ends_used)] * G
  s
}

# Every observation's parameters the same to rounding (gamlss forms each
# observation's parameter from its own linear predictor).
.one_law <- function(...) {
  one <- function(v) all(abs(v - v[1L]) <= 1e-10 * (abs(v[1L]) + 1e-300))
  all(vapply(list(...), one, TRUE))
}

#' The generalized lambda distribution as a gamlss family
#'
#' `GL()` defines the generalized lambda distribution as a family for
#' [gamlss::gamlss()], so that each of its four parameters can depend on
#' covariates: `mu` is the median `med`, `sigma` the interquartile range
#' `iqr`, `nu` the asymmetry `chi` and `tau` the steepness `xi`. `dGL()`,
#' `pGL()`, `qGL()` and `rGL()` are [dgl()], [pgl()], [qgl()] and [rgl()]
#' with the argument names of gamlss.dist.
#'
#' @param mu.link link of `mu` (the median): `"identity"` (default), `"log"`
#'   or `"own"`.
#' @param sigma.link link of `sigma` (the interquartile range): `"log"`
#'   (default), `"identity"`, `"inverse"` or `"own"`.
#' @param nu.link link of `nu` (the asymmetry, in (-1, 1)): `"atanh"`
#'   (default, `nu = tanh(eta)`), `"identity"` or `"own"`, or a link object
#'   of class `"link-gamlss"`.
#' @param tau.link link of `tau` (the steepness, in (0, 1)): `"logit"`
#'   (default), `"probit"`, `"cloglog"` or `"own"`.
#'
#' @details
#' The `"atanh"` link of `nu` maps (-1, 1) onto the real line, as the
#' coordinates of [fitgl()]'s optimiser do; gamlss has no such link of its
#' own, so it is a link object of class `"link-gamlss"` (a list of
#' `linkfun`, `linkinv`, `mu.eta`, `valideta` and `name`), the form gamlss
#' takes for a user's link (see [gamlss.dist::make.link.gamlss()]). Any other
#' such object can be passed as `nu.link` (or as another parameter's link);
#' `"own"` uses the functions `own.linkfun`, `own.linkinv`, `own.mu.eta` and
#' `own.valideta` that the user defines, as there.
#'
#' The first derivatives of the log-likelihood in the four parameters are
#' computed for all observations in one compiled pass, by implicit
#' differentiation of the quantile function at the probability of each
#' observation (the distribution function at the standardised point, the
#' law being a location-scale family in `mu` and `sigma`); the four
#' derivative functions of the family share that pass, and each later pass
#' finds the probabilities from the previous pass's by a few Halley steps
#' (the distribution function only where the steps fail). The working
#' weight of each parameter in gamlss's `RS()` algorithm is each
#' observation's own curvature of its log density in that parameter (its
#' second derivative from the same pass; central differences of its score
#' for an observation on or within a step of an end) where that is
#' negative, so that the step is a Newton step, and minus the square of its
#' score elsewhere; the cross derivatives (which `CG()` uses) are minus the
#' products of the scores.
#'
#' **Maxima on a support end.** On most samples the likelihood is largest
#' with an end of the support on the smallest or largest observation (a
#' maximum on the edge of the shapes whose support holds the sample, which
#' [fitgl()] reports with `fit$boundary`). There the gradient is not zero,
#' and gamlss's iterations, which look for a zero of it, drift away. The
#' family is built so that they can stay there:
#' \itemize{
#'   \item The initial values are the maximum likelihood fit of [fitgl()] to
#'   the response (the quantile fit where that does not converge), with
#'   tails made heavier where its support leaves out an observation. Give
#'   `mu.start`, `sigma.start`, `nu.start` and `tau.start` to
#'   [gamlss::gamlss()] to start elsewhere.
#'   \item An observation on an end where the density is finite (within
#'   1e-7 of the iqr), or beyond it, gets the log density of the end less
#'   `100 + 10 n` times its distance from the support over the iqr: the
#'   likelihood continues across the end, falls faster outside than any
#'   gain of the other observations, and its scores hold the end on the
#'   observation (an exact penalty). Beyond an end where the density is 0
#'   the stand-in is \eqn{-\log(\sigma) - 100 - 100 g}{-log(sigma) - 100 -
#'   100 g}, \eqn{g} the distance over the iqr. At a maximum every
#'   observation lies inside or on an end, and the global deviance is
#'   \eqn{-2} times the log-likelihood; `dGL()` itself gives 0 outside.
#'   \item Where every observation has the same law (a model without
#'   covariates), the observations on the ends carry the multipliers of the
#'   constraints they bind (one per end, non-negative, least squares), so
#'   that the scores sum to zero at a maximum on the edge: gamlss then stays
#'   at [fitgl()]'s maximum.
#'   \item Parameters outside the law's domain after a step (`tau` rounded
#'   to 0 or 1 by its inverse link) give a very low finite log density
#'   rather than `NaN`, so that gamlss halves the step.
#' }
#'
#' **What was measured** (`bench/gamlss.R` in the package sources, gamlss
#' 5.5): without covariates, `gamlss(y ~ 1, family = GL())` ends within
#' 1e-9 of [fitgl()]'s log-likelihood on 9 of 12 data sets, seven of
#' them with an end pinned; on `quakes$mag` and `islands`, where
#' [fitgl()]'s point is not a stationary point along the end it pins, the
#' iterations leave it and end 32 and 101 lower, and on `MASS::Boston$medv`
#' (both ends pinned, 16 observations tied on the upper one) where they
#' end depends on the last bit of the data: at the maximum, or 70 to 117
#' lower. With covariates, the
#' regressions on near-regular data (`Ozone ~ Temp`, `MASS::cats`, `cars`,
#' t-distributed noise) reach global deviances below `NO()`'s and within 1
#' of the best of `JSU()` and `SHASH()`; where the conditional laws pin
#' their ends on observations (`faithful` `waiting ~ eruptions`, light
#' tails, bounded noise, and `MASS::Boston` `medv ~ lstat`) gamlss's
#' algorithm can stop well short of the maximum, or above `NO()`'s
#' deviance, at a point that changes with the last bit of the data:
#' compare with `NO()` and the four-parameter families of
#' gamlss.dist before relying on such a fit, and without covariates prefer
#' [fitgl()], whose search covers the edges of the space. The quantile
#' residuals (`residuals()`) are finite: an observation on an end of its
#' law's support, where the probability is 0 or 1, gets the residual of
#' probability \eqn{1/(2n)}{1/(2n)} (or \eqn{1 - 1/(2n)}{1 - 1/(2n)}).
#' The family requires the gamlss.dist package (installed with gamlss).
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities.
#' @param n number of observations.
#' @param mu,sigma,nu,tau the parameters `med`, `iqr`, `chi` and `xi`.
#' @param log,log.p logical: densities or probabilities on the log scale.
#' @param lower.tail logical: `P(X <= x)` (default) or `P(X > x)`.
#' @return `GL()`: an object of class `c("gamlss.family", "family")`.
#'   `dGL()` the density, `pGL()` the distribution function, `qGL()` the
#'   quantile function, `rGL()` random variates.
#' @references
#' Rigby, R. A. and Stasinopoulos, D. M. (2005). Generalized additive models
#' for location, scale and shape. *Applied Statistics*, 54, 507-554.
#' @seealso [fitgl()] for a sample without covariates; `vignette("integration",
#'   package = "varkon")` for a regression.
#' @examples
#' dGL(1, mu = 0, sigma = 1, nu = 0.3, tau = 0.4)
#' qGL(0.9, mu = 10, sigma = 2, nu = -0.2, tau = 0.6)
#' if (requireNamespace("gamlss", quietly = TRUE)) {
#'   set.seed(1)
#'   x <- runif(300)
#'   y <- rGL(300, mu = 1 + 2 * x, sigma = exp(-1 + x), nu = 0.3, tau = 0.4)
#'   m <- gamlss::gamlss(y ~ x, sigma.formula = ~ x, family = GL(),
#'                       control = gamlss::gamlss.control(trace = FALSE))
#'   coef(m, "mu")
#'   coef(m, "sigma")
#' }
#' @export
GL <- function(mu.link = "identity", sigma.link = "log", nu.link = "atanh",
               tau.link = "logit") {
  if (!requireNamespace("gamlss.dist", quietly = TRUE)) {
    stop("GL() needs the gamlss.dist package: install.packages(\"gamlss\")", call. = FALSE)
  }
  mstats <- .gl_link("mu.link", mu.link, c("identity", "log", "own"))
  dstats <- .gl_link("sigma.link", sigma.link, c("log", "identity", "inverse", "own"))
  vstats <- .gl_link("nu.link", nu.link, c("atanh", "identity", "own"))
  tstats <- .gl_link("tau.link", tau.link, c("logit", "probit", "cloglog", "own"))
  sc <- .gl_score_cache()
  # gamlss may evaluate the family's functions away from their closures, so
  # every function they call is inlined into their bodies as an object.
  fn <- function(body) {
    f <- function(y, mu, sigma, nu, tau) NULL
    body(f) <- body
    environment(f) <- baseenv()
    f
  }
  d1 <- function(k) fn(bquote(.(sc)(y, mu, sigma, nu, tau)[, .(k + 1L)]))
  # Minus the product of two scores, kept below 0 on the diagonal so that
  # no working weight vanishes.
  cv <- .gl_curv_cache(sc)
  d2 <- function(j, k) {
    if (j == k) {
      return(fn(bquote(.(cv)(y, mu, sigma, nu, tau, .(k)))))
    }
    fn(bquote({
      s <- .(sc)(y, mu, sigma, nu, tau)
      -s[, .(j + 1L)] * s[, .(k + 1L)]
    }))
  }
  dev <- fn(bquote(-2 * .(sc)(y, mu, sigma, nu, tau)[, 1L]))
  formals(dev) <- c(formals(dev), alist(... = ))
  moment <- function(what) {
    f <- function(mu, sigma, nu, tau) NULL
    body(f) <- bquote(.(glmoments)(mu, sigma, nu, tau)[, .(what)])
    environment(f) <- baseenv()
    f
  }
  # The initial expressions gamlss evaluates, each with the function it
  # calls inlined.
  st <- .gl_start_cache()
  init <- function(par, k) {
    f <- function(y) rep(st(y)[k], length(y))
    as.expression(call("<-", as.name(par), as.call(list(f, quote(y)))))
  }
  rqres <- as.expression(as.call(list(.gl_rqres, quote(y), quote(mu), quote(sigma),
                                      quote(nu), quote(tau))))
  structure(list(
    family = c("GL", "Generalized lambda (med, iqr, chi, xi)"),
    parameters = list(mu = TRUE, sigma = TRUE, nu = TRUE, tau = TRUE),
    nopar = 4,
    type = "Continuous",
    mu.link = mstats$name, sigma.link = dstats$name,
    nu.link = vstats$name, tau.link = tstats$name,
    mu.linkfun = mstats$linkfun, sigma.linkfun = dstats$linkfun,
    nu.linkfun = vstats$linkfun, tau.linkfun = tstats$linkfun,
    mu.linkinv = mstats$linkinv, sigma.linkinv = dstats$linkinv,
    nu.linkinv = vstats$linkinv, tau.linkinv = tstats$linkinv,
    mu.dr = mstats$mu.eta, sigma.dr = dstats$mu.eta,
    nu.dr = vstats$mu.eta, tau.dr = tstats$mu.eta,
    dldm = d1(1L), dldd = d1(2L), dldv = d1(3L), dldt = d1(4L),
    d2ldm2 = d2(1L, 1L), d2ldd2 = d2(2L, 2L), d2ldv2 = d2(3L, 3L), d2ldt2 = d2(4L, 4L),
    d2ldmdd = d2(1L, 2L), d2ldmdv = d2(1L, 3L), d2ldmdt = d2(1L, 4L),
    d2ldddv = d2(2L, 3L), d2ldddt = d2(2L, 4L), d2ldvdt = d2(3L, 4L),
    G.dev.incr = dev,
    rqres = rqres,
    mu.initial = init("mu", 1L), sigma.initial = init("sigma", 2L),
    nu.initial = init("nu", 3L), tau.initial = init("tau", 4L),
    mu.valid = function(mu) all(is.finite(mu)),
    sigma.valid = function(sigma) all(sigma > 0),
    nu.valid = function(nu) all(nu > -1 & nu < 1),
    tau.valid = function(tau) all(tau > 0 & tau < 1),
    y.valid = function(y) all(is.finite(y)),
    mean = moment("mean"), variance = moment("variance")
  ), class = c("gamlss.family", "family"))
}

# A link by name or as a link object, through gamlss.dist's checklink; the
# atanh link of chi is a link object of this package.
.gl_link <- function(which, link, allowed) {
  if (is.character(link) && length(link) == 1L && link == "atanh") link <- .atanh_link()
  if (inherits(link, "link-gamlss")) return(link)
  if (!(is.character(link) && length(link) == 1L && link %in% allowed)) {
    stop(sprintf("'%s' must be one of %s, or a \"link-gamlss\" object", which,
                 paste0("\"", allowed, "\"", collapse = ", ")), call. = FALSE)
  }
  l <- gamlss.dist::make.link.gamlss(link)
  l$name <- link
  l
}

# chi = tanh(eta), eta kept within +-15 so that chi stays inside (-1, 1)
# (tanh rounds to 1 from about 19 on).
.atanh_link <- function() {
  structure(list(
    linkfun = function(mu) atanh(mu),
    linkinv = function(eta) tanh(pmin(pmax(eta, -15), 15)),
    mu.eta = function(eta) {
      t <- tanh(pmin(pmax(eta, -15), 15))
      pmax(1 - t * t, .Machine$double.eps)
    },
    valideta = function(eta) TRUE,
    name = "atanh"), class = "link-gamlss")
}

# The scores of the last call, kept: gamlss asks for the four first and ten
# second derivatives at the same point one after the other, and one compiled
# pass gives them all.
# The probabilities of that call are kept too, the warm starts of the
# next call on the same response (and of the curvature's neighbouring
# points), and its second derivatives: part "v" and "h" return those
# instead of the scores.
.gl_score_cache <- function() {
  key <- NULL
  val <- NULL
  function(y, mu, sigma, nu, tau, part = "s") {
    k <- list(y, mu, sigma, nu, tau)
    if (!identical(k, key)) {
      warm <- if (identical(y, key[[1L]])) val$v
      val <<- .gl_scores_v(y, mu, sigma, nu, tau, warm)
      key <<- k
    }
    val[[part]]
  }
}

# The working weights of parameter k: each observation's own curvature of
# its log density in that parameter, where it is negative, so that gamlss's
# step in that parameter is a Newton step; elsewhere (a point where the log
# density is convex in it, or on or beyond an end, whose stand-in is
# linear) minus the square of its score, the outer-product estimate, which
# for a point beyond an end is large and holds its parameters where they
# are.  The curvature is the compiled one where the log density comes from
# the point's probability; for the stand-in of a point on or beyond an end,
# a point within a difference step of a finite end (whose differences cross
# into the stand-in, which holds the end) and an underflowed probability it
# is the central difference of the point's score.  Those points alone are evaluated again, except in a model
# without covariates, where the scores of the points on the ends carry
# multipliers that depend on the whole sample.
.gl_curv_cache <- function(sc) {
  key <- NULL
  val <- NULL
  function(y, mu, sigma, nu, tau, k) {
    kk <- list(y, mu, sigma, nu, tau, k)
    if (identical(kk, key)) return(val)
    s0 <- sc(y, mu, sigma, nu, tau)
    c2 <- sc(y, mu, sigma, nu, tau, part = "h")[, k]
    need <- which(!is.finite(c2))
    if (length(need)) c2[need] <- .gl_curv_diff(sc, y, mu, sigma, nu, tau, k, need)
    op <- -s0[, k + 1L]^2
    inside <- s0[, 1L] > -1e300 & is.finite(c2) & c2 < 0
    val <<- pmin(ifelse(inside, c2, op), -1e-15)
    key <<- kk
    val
  }
}

# Central differences of the scores in parameter k at the observations
# need, each neighbouring evaluation warm-started from the probabilities at
# the point.
.gl_curv_diff <- function(sc, y, mu, sigma, nu, tau, k, need) {
  v0 <- sc(y, mu, sigma, nu, tau, part = "v")
  p <- list(mu, sigma, nu, tau)
  n <- max(lengths(c(list(y), p)))
  p <- lapply(p, function(v) rep_len(as.double(v), n))
  same <- .one_law(p[[1L]], p[[2L]], p[[3L]], p[[4L]])
  rows <- if (same) seq_len(n) else need
  y <- rep_len(as.double(y), n)[rows]
  p <- lapply(p, function(v) v[rows])
  h <- 1e-5 * switch(k, p[[2L]], p[[2L]], 1 - abs(p[[3L]]), pmin(p[[4L]], 1 - p[[4L]]))
  at <- function(sg) {
    q <- p
    q[[k]] <- q[[k]] + sg * h
    .gl_scores_v(y, q[[1L]], q[[2L]], q[[3L]], q[[4L]], v0[rows], ends = same, nobs = n)$s
  }
  c2 <- (at(1)[, k + 1L] - at(-1)[, k + 1L]) / (2 * h)
  c2[match(need, rows)]
}

# Initial values: the maximum likelihood fit of the response, or where that
# fails the quantile fit, with xi moved towards 1 until the support holds
# every observation (a start of likelihood 0 cannot move).  gamlss's
# iterations with approximate second derivatives can overshoot far from a
# poor start into shapes whose support leaves observations out; from the
# ML fit of the response (the fit of an intercept-only model) they start
# where an intercept-only model ends.
.gl_initial <- function(y) {
  y <- as.double(y[is.finite(y)])
  xs <- sort(y)
  if (length(xs) < 5L || min(xs) == max(xs)) {
    s <- if (length(xs) > 1L) stats::IQR(xs) else 0
    return(c(stats::median(y), if (s > 0) s else 1, 0, 0.5))
  }
  f <- tryCatch(suppressWarnings(fitgl(xs)), error = function(e) NULL)
  est <- if (!is.null(f) && f$convergence == 0L && !isTRUE(f$unbounded)) {
    f$estimate
  } else {
    .fit_quantile(xs, 7)$estimate
  }
  .with_support(xs, unname(as.double(est)))
}

# The initial values of the last response, kept: gamlss evaluates the four
# initial expressions one after the other.
.gl_start_cache <- function() {
  key <- NULL
  val <- NULL
  function(y) {
    if (!identical(y, key)) {
      val <<- .gl_initial(y)
      key <<- y
    }
    val
  }
}

# The parameters est with xi moved a tenth of the way to 1 until the
# log-likelihood of the sorted sample xs is finite (at most 40 steps; the
# logistic law, whose support is the whole line, where they do not
# suffice).
.with_support <- function(xs, est) {
  for (i in 1:40) {
    if (is.finite(.fit_obj(xs, est, 0L)[1L])) return(est)
    est[4L] <- est[4L] + 0.1 * (1 - est[4L])
  }
  c(est[1L], est[2L], 0, 0.5)
}

# Randomised quantile residuals, from the smaller tail on each side of the
# median so that the upper ones keep their precision.
.gl_rqres <- function(y, mu, sigma, nu, tau) {
  n <- length(y)
  mu <- rep_len(mu, n)
  sigma <- rep_len(sigma, n)
  nu <- rep_len(nu, n)
  tau <- rep_len(tau, n)
  up <- !is.na(y) & y > mu
  r <- stats::qnorm(pgl(y, mu, sigma, nu, tau))
  if (any(up)) {
    r[up] <- -stats::qnorm(pgl(-y[up], -mu[up], sigma[up], -nu[up], tau[up]))
  }
  # On an end of its law's support (to 1e-7 of the iqr, as the scores hold
  # it) or beyond, an observation's probability is 0 or 1 and its residual
  # infinite, which no diagnostic plot can show: it is given the residual of
  # probability 1 / (2n) (or 1 - 1 / (2n)) instead, where the most extreme
  # of n observations sits on average.
  ends <- suppressWarnings(glsupport(mu, sigma, nu, tau))
  tol <- 1e-7 * sigma
  lo <- !is.na(r) & (y <= ends[, 1L] + tol | r == -Inf)
  hi <- !is.na(r) & !lo & (y >= ends[, 2L] - tol | r == Inf)
  edge <- -stats::qnorm(0.5 / n)
  r[lo] <- pmax(r[lo], -edge)
  r[hi] <- pmin(r[hi], edge)
  r
}

#' @rdname GL
#' @export
dGL <- function(x, mu = 0, sigma = 1, nu = 0, tau = 0.5, log = FALSE) {
  .gl_check(sigma, nu, tau)
  dgl(x, mu, sigma, nu, tau, log = log)
}

#' @rdname GL
#' @export
pGL <- function(q, mu = 0, sigma = 1, nu = 0, tau = 0.5, lower.tail = TRUE, log.p = FALSE) {
  .gl_check(sigma, nu, tau)
  pgl(q, mu, sigma, nu, tau, lower.tail = lower.tail, log.p = log.p)
}

#' @rdname GL
#' @export
qGL <- function(p, mu = 0, sigma = 1, nu = 0, tau = 0.5, lower.tail = TRUE, log.p = FALSE) {
  .gl_check(sigma, nu, tau)
  qgl(p, mu, sigma, nu, tau, lower.tail = lower.tail, log.p = log.p)
}

#' @rdname GL
#' @export
rGL <- function(n, mu = 0, sigma = 1, nu = 0, tau = 0.5) {
  .gl_check(sigma, nu, tau)
  rgl(n, mu, sigma, nu, tau)
}

# The parameter checks of the gamlss.dist functions: errors, not NaN.
.gl_check <- function(sigma, nu, tau) {
  if (any(sigma <= 0, na.rm = TRUE)) stop("sigma must be positive", call. = FALSE)
  if (any(nu <= -1 | nu >= 1, na.rm = TRUE)) stop("nu must be between -1 and 1", call. = FALSE)
  if (any(tau <= 0 | tau >= 1, na.rm = TRUE)) stop("tau must be between 0 and 1", call. = FALSE)
  invisible()
}
