# Maximum likelihood and maximum product of spacings: the objective, the
# compiled local search and the global search around it.
#
# Everything is done on the standardised sample y = (x - m0) / s0 (m0 and s0
# a central value and a spread of the sample), so that the fit of a * x + b
# is the transformed fit of x whatever the units; estimates, objective and
# covariance are mapped back at the end.

# The objective of a sorted sample at par = c(med, iqr, chi, xi): the
# log-likelihood (mode 0) or the sum of log spacings (mode 1), then its
# gradient; with weights, each point counts weights[i] times.
.fit_obj <- function(xs, par, mode, weights = NULL) {
  if (!is.null(weights)) {
    weights <- as.double(weights)
    if (any(weights == 0)) {
      keep <- weights > 0
      xs <- xs[keep]
      weights <- weights[keep]
    }
  }
  .Call(varkon_fit_objective, as.double(xs), as.double(par), as.integer(mode), weights)
}
.fit_loglik <- function(xs, par, weights = NULL) .fit_obj(xs, par, 0L, weights)[1L]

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

# Checked case weights, or NULL for none: one finite non-negative number
# per observation, and some positive.
.fit_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || is.object(weights)) {
    stop("'weights' must be a numeric vector", call. = FALSE)
  }
  if (length(weights) != n) {
    stop(sprintf("'weights' has length %d; it must have one weight per observation (%d)",
                 length(weights), n), call. = FALSE)
  }
  w <- as.double(weights)
  bad <- sum(!is.finite(w) | w < 0)
  if (bad > 0L) {
    stop(sprintf("'weights' has %d negative, missing or infinite value%s; weights must be finite and non-negative",
                 bad, if (bad == 1L) "" else "s"), call. = FALSE)
  }
  if (!any(w > 0)) stop("'weights' are all zero", call. = FALSE)
  w
}

# A central value m0 and a spread s0 > 0 of a sorted sample, both unchanged
# by the mirror image (x -> -x) up to their signs: the midpoint of the two
# middle order statistics and half the distance of two symmetric ones,
# the quartiles or, where more than half the sample is tied, wider ones.
.fit_scale <- function(xs) {
  n <- length(xs)
  m0 <- 0.5 * xs[(n + 1L) %/% 2L] + 0.5 * xs[n %/% 2L + 1L]
  for (j in unique(c(n %/% 4L + 1L, n %/% 10L + 1L, 1L))) {
    s0 <- 0.5 * xs[n + 1L - j] - 0.5 * xs[j]
    if (s0 > 0) break
  }
  # A range far beyond the spread (outliers near the largest doubles) would
  # leave the standardised sample where no moment or quantile function can
  # be computed: the spread is then taken no smaller than 2^-400 of the range.
  s0 <- max(s0, (0.5 * xs[n] - 0.5 * xs[1L]) * 2^-400)
  c(m0, s0)
}

# The standardised sample.
.fit_std <- function(xs, sc) {
  y <- (xs - sc[1L]) / sc[2L]
  if (!all(is.finite(y))) y <- xs / sc[2L] - sc[1L] / sc[2L]
  y
}

# Coordinates of the compiled search, (med, log iqr, atanh chi, logit xi),
# and back.
.par_z <- function(p) c(p[1L], log(p[2L]), atanh(p[3L]), stats::qlogis(p[4L]))
.z_par <- function(z) c(z[1L], exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
.Z_BOX <- c(Inf, 700, 18, 36)

.BOUNDARY <- c("none", "lower", "upper", "both")

# The compiled local search on a standardised sample from z.
.fit_run <- function(y, w, z, mode, pin = 0L, active = rep(TRUE, 4L), maxit = 200L,
                     tol = 1e-13, vcov = FALSE, curvature = NULL) {
  .Call(varkon_fit_local, y, w, as.double(z), as.integer(mode), as.logical(active),
        as.integer(pin), c(as.double(maxit), tol, as.double(vcov), as.double(curvature)))
}

# A local refit from par (a bootstrap replicate, a profile), the
# parameters with fixed[k] held at par[k]; the sample sorted.  control:
# maxit, tol (of the Newton decrement per observation), vcov (the
# covariance of a fit to a like sample, which spares the search finding its
# curvature).  Returns list(par, value, converged, iterations).
.fit_local <- function(xs, par, mode, fixed = rep(FALSE, 4), weights = NULL,
                       control = list()) {
  if (!is.null(weights) && any(weights == 0)) {
    keep <- weights > 0
    xs <- xs[keep]
    weights <- as.double(weights[keep])
  }
  sc <- .fit_scale(xs)
  y <- .fit_std(xs, sc)
  py <- c((par[1L] - sc[1L]) / sc[2L], par[2L] / sc[2L], par[3L], par[4L])
  N <- if (is.null(weights)) length(xs) else sum(weights)
  # control$vcov, the covariance of a fit to a like sample (a bootstrap's
  # original fit): its inverse is the curvature the search starts from,
  # which saves the differences that would find it
  B <- NULL
  V <- control$vcov
  if (is.matrix(V) && all(dim(V) == 4L) && all(is.finite(V))) {
    J <- c(sc[2L], par[2L], 1 - par[3L]^2, par[4L] * (1 - par[4L]))
    Vi <- tryCatch(chol2inv(chol(V)), error = function(e) NULL)
    if (!is.null(Vi)) B <- Vi * outer(J, J) / N
  }
  r <- .fit_run(y, weights, .par_z(py), mode, 0L, !fixed, control$maxit %||% 100L,
                control$tol %||% 1e-10, curvature = B)
  p <- c(sc[1L] + sc[2L] * r$par[1L], sc[2L] * r$par[2L], r$par[3L], r$par[4L])
  p[fixed] <- par[fixed]
  value <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
  list(par = p, value = value, converged = isTRUE(r$converged) && is.finite(value),
       iterations = r$iterations)
}

# How many log densities the objective sums (each shifts by -log s0 under
# a change of scale by s0): every point for the likelihood; for the
# spacings, the ties, each repeat of a weighted point counting as one.
.density_terms <- function(xs, weights, mode) {
  if (mode == 0L) return(if (is.null(weights)) length(xs) else sum(weights))
  tie <- sum(xs[-1L] == xs[-length(xs)])
  if (is.null(weights)) tie else tie + sum(weights - 1)
}

# The objective on the standardised sample at each column of z, on pin.
.fit_values <- function(y, w, z, mode, pin) {
  .Call(varkon_fit_values, y, w, as.double(z), as.integer(mode), as.integer(pin))
}

# the largest exponent of the ridges' coordinates (the compiled search's box)
.E_MAX <- 1000

# Quantiles of a sorted sample with weights (the lower of the two points
# about each probability): enough for a start.
.wquantile <- function(y, w, p) {
  cw <- cumsum(w) / sum(w)
  y[pmin(findInterval(p, cw) + 1L, length(y))]
}

# The global search on the standardised sorted sample y (weights w): scan,
# local refinement of the best candidates of each surface (the interior
# and, for the likelihood, the ridges of pinned ends and their edges) on a
# subsample, then of the best of each on the whole sample (compiled, in
# src/search.cpp).  starts: further points in par.  Returns the local
# results, each with its surface (pin), and as attribute "cost" the points
# each stage evaluated, in multiples of the sample.
.fit_global <- function(y, w, mode, starts, maxit) {
  .Call(varkon_fit_global, as.double(y), if (!is.null(w)) as.double(w), as.integer(mode),
        lapply(starts, function(s) if (!is.null(s)) as.double(s)), as.integer(maxit))
}

# Whether a point on ridge pin has a pinned end's exponent of 100 or more
# (towards the corners chi -> +-1, xi -> 0).
.fit_cornered <- function(par, pin) {
  if (pin == 0L || !all(is.finite(par))) return(FALSE)
  z <- .ridge_z(par, pin)
  (bitwAnd(pin, 1L) > 0L && z[3L] >= log(99)) || (bitwAnd(pin, 2L) > 0L && z[4L] >= log(99))
}

# (chi, xi) of the end exponents e = (e0, e1), the inverse of .ridge_z's:
# their half-sum is a function of xi alone, their half-difference of chi.
.exponents_shape <- function(e) {
  al <- 0.5 * (e[1L] + e[2L])
  be <- 0.5 * (e[1L] - e[2L])
  ra <- sqrt(1 + 4 * al^2)
  rb <- sqrt(1 + 4 * be^2)
  c(2 * be / rb, if (al > 0) 1 / (2 * ra * (ra + 2 * al)) else 0.5 - al / ra)
}



# Coordinates on the ridge pin of the point par (of the standardised
# sample): log iqr, and the exponents, log(e - 1) for a pinned end's (at
# least 1e-3 above 1).
.ridge_z <- function(par, pin) {
  a <- (0.5 - par[4L]) * 0.5 / sqrt((1 - par[4L]) * par[4L])
  b <- 0.5 * par[3L] / sqrt(1 - par[3L]^2)
  e <- c(a + b, a - b)
  for (k in 1:2) {
    if (bitwAnd(pin, k) > 0L) e[k] <- log(max(e[k] - 1, 1e-3))
  }
  c(0, log(par[2L]), e)
}

# The fit by "mle" (mode 0) or "mps" (mode 1) of the sorted sample xs.
.fit_optim <- function(xs, mode, start, type, control, weights = NULL) {
  maxit <- .fit_maxit(control)
  if (!is.null(weights) && any(weights == 0)) {
    keep <- weights > 0
    xs <- xs[keep]
    weights <- weights[keep]
  }
  N <- if (is.null(weights)) length(xs) else sum(weights)
  sc <- .fit_scale(xs)
  y <- .fit_std(xs, sc)
  to_y <- function(p) c((p[1L] - sc[1L]) / sc[2L], p[2L] / sc[2L], p[3L], p[4L])
  qf <- .fit_quantile_w(y, type, weights)
  lm <- tryCatch(.fit_lmom_w(y, weights)$estimate, error = function(e) NULL)
  starts <- list(qf$estimate, lm, if (!is.null(start)) to_y(start))
  res <- if (maxit > 0L) .fit_global(y, weights, mode, starts, maxit) else list()
  if (!length(res)) {
    # no steps allowed, or no candidate of the scan could be evaluated (not
    # met): the first start that can be evaluated, as it stands
    for (s in starts) {
      if (is.null(s)) next
      r <- .fit_run(y, weights, .par_z(s), mode, 0L, maxit = max(0L, maxit))
      r$pin <- 0L
      r$active <- rep(TRUE, 4L)
      if (is.finite(r$value)) {
        res <- list(r)
        break
      }
    }
  }
  # Each local result in the units of x, a pinned end held on its extreme
  # observation as the density computes it, and the objective there.
  yv <- vapply(res, function(r) r$value, 0)
  for (i in seq_along(res)) {
    r <- res[[i]]
    if (!(yv[i] >= max(yv) - 5)) {
      res[[i]]$final <- -Inf
      next
    }
    py <- r$par
    est <- c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L])
    if (!all(is.finite(est)) || !(est[2L] > 0)) {
      res[[i]]$final <- -Inf
      next
    }
    # off the ridges the value maps back with the scale; on them the
    # held estimate is evaluated as it stands
    est <- .fit_hold(xs, est, r$pin)
    v <- if (r$pin == 0L) -Inf else .fit_obj(xs, est, mode, weights)[1L]
    if (!is.finite(v) && is.finite(r$value)) {
      v <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
    }
    res[[i]]$est <- est
    res[[i]]$final <- v
  }
  vals <- vapply(res, function(r) r$final %||% -Inf, 0)
  if (!length(vals) || !any(is.finite(vals))) {
    # (not met) the logistic law, whose support is the whole line, as a start
    r <- .fit_run(y, weights, .par_z(c(0, 1, 0, 0.5)), mode, 0L, maxit = max(1L, maxit))
    if (is.finite(r$value)) {
      r$pin <- 0L
      r$active <- rep(TRUE, 4L)
      py <- r$par
      r$est <- c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L])
      r$final <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
      res <- list(r)
      vals <- r$final
    }
  }
  if (!length(vals) || !any(is.finite(vals))) {
    stop("fitgl: no parameter values with a finite objective were found; try 'start'",
         call. = FALSE)
  }
  # Among values equal to rounding, the interior point, then the fewest
  # pinned ends: a point on a ridge is taken only where it is higher.
  top <- max(vals)
  pins <- vapply(res, function(r) as.double(r$pin), 0)
  near <- which(vals >= top - 1e-10 * max(1, abs(top)))
  conv <- vapply(res, function(r) isTRUE(r$converged), NA)
  r <- res[[near[order(!conv[near], pins[near] != 0, pins[near] == 3)][1L]]]
  pin <- as.integer(r$pin)
  cv <- .fit_run(y, weights, r$z, mode, pin, r$active, maxit = 0L, vcov = TRUE)
  py <- r$par
  est <- r$est
  value <- r$final
  if (all(is.finite(cv$par)) && is.finite(cv$value) && cv$value >= r$value - 1e-12 * abs(r$value)) {
    # the point after the finishing Newton step of the curvature
    py <- cv$par
    e2 <- .fit_hold(xs, c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L]), pin)
    v2 <- if (pin == 0L) cv$value - .density_terms(xs, weights, mode) * log(sc[2L]) else
      .fit_obj(xs, e2, mode, weights)[1L]
    if (is.finite(v2) && v2 >= value - 1e-9 * abs(value)) {
      est <- e2
      value <- v2
    }
  }
  D <- c(sc[2L], sc[2L], 1, 1)
  good <- !is.null(cv$vcov) && all(is.finite(cv$vcov))
  V <- if (good) cv$vcov * outer(D, D)
  sd <- if (good) sqrt(pmax(diag(cv$vcov), 0)) * D
  conv <- if (isTRUE(r$converged)) 0L else 1L
  # (a case weight counts as that many observations: a point of weight 2
  # or more stands for tied ones, which spike the likelihood as ties do)
  at_end <- list(xs == xs[1L], xs == xs[length(xs)])
  tied <- vapply(at_end, function(e) if (is.null(weights)) sum(e) else floor(sum(weights[e])), 0)
  ties <- any(duplicated(xs)) || (!is.null(weights) && any(weights >= 2))
  tied_end <- c(if (pin %in% c(1L, 3L) && tied[1L] > 1L) tied[1L] else 0L,
                if (pin %in% c(2L, 3L) && tied[2L] > 1L) tied[2L] else 0L)
  # A best point at the edge of the search's box (the shape at a corner of
  # the plane, a pinned end's exponent at its largest, iqr at its limit)
  # is where the likelihood was still rising: towards a spike on tied
  # observations, or on the few observations of a tiny sample.
  # So is a search that stopped still climbing towards such a corner (a
  # pinned end's exponent past 100) or onto a spike (iqr a vanishing part
  # of the sample's range).
  # And a search that stopped where both end exponents are large, below a
  # spike at the law's centre on an observation.
  climbing <- conv != 0L && (.fit_cornered(py, pin) ||
                             est[2L] < 1e-8 * (xs[length(xs)] - xs[1L]) ||
                             (mode == 0L && .spike_centre(xs, est, weights) > value))
  edge <- mode == 0L && maxit > 0L && (.at_edge(r$z, pin) || climbing)
  # (a search cut short by a step limit below the default tells nothing of
  # a spike by stopping: only the edge of the box does)
  unbounded <- mode == 0L && maxit > 0L &&
    (edge || .spiked(ties, if (pin == 0L) r$z else .par_z(py), py, if (maxit >= .MAXIT) conv else 0L))
  # The spacings count each tie by its log density, so that on tied data
  # their sum can climb a spike as the likelihood does; without ties it is
  # bounded, and a fit that converged is at a maximum.
  spaced <- mode == 1L && maxit > 0L && ties && conv != 0L &&
    (.at_edge(r$z, pin) || .spacing_corner(xs, est, weights))
  if (spaced) {
    unbounded <- TRUE
    warning(paste0("fitgl: the sum of log spacings grows without bound towards the edge of the ",
                   "parameter space (a spike on tied observations); rounding = for rounded data ",
                   "gives a consistent fit"), call. = FALSE)
  } else if (unbounded) {
    conv <- 1L
    what <- if (ties) "a spike on tied observations" else
      "a spike of the density on a few observations"
    warning(paste0("fitgl: the likelihood grows without bound towards the edge of the ",
                   "parameter space (", what, "); method = \"mps\", ",
                   "or rounding = for rounded data, gives a consistent fit"), call. = FALSE)
  } else if (conv != 0L) {
    warning(paste0("fitgl: the search did not reach a maximum within the step limit; ",
                   "try a larger control$maxit, other 'start' values or method = \"mps\""),
            call. = FALSE)
  }
  out <- list(estimate = est, vcov = V, sd = sd, convergence = conv,
              message = if (spaced) "the sum of log spacings is unbounded" else
                if (unbounded) "the likelihood is unbounded" else
                if (conv == 0L) "converged" else "step limit reached",
              iterations = as.integer(r$iterations), start = start,
              unbounded = unbounded, boundary = .BOUNDARY[pin + 1L],
              tied_end = as.integer(tied_end))
  # the value reported is the objective at the estimate returned, as the
  # density computes it (on a ridge or a spike the search's own value,
  # with the pinned points at the end's density, can differ from it)
  if (mode == 0L) {
    d <- dgl(xs, est, log = TRUE)
    v <- if (is.null(weights)) sum(d) else sum(weights * d)
    if (!is.na(v)) value <- v
  } else if (pin != 0L || unbounded) {
    v <- .fit_obj(xs, est, mode, weights)[1L]
    if (!is.na(v)) value <- v
  }
  if (mode == 0L) out$loglik <- value else out$logspacing <- value
  out$optima <- .fit_optima(res, vals, pins, est, value, pin, mode)
  out
}

# The distinct local maxima the search found on the whole sample (those
# within .OPTIMA_SPAN of the best), ranked: the objective, the parameters
# and the surface.  The fit's own point is the first.
.OPTIMA_SPAN <- 5
.fit_optima <- function(res, vals, pins, est, value, pin, mode) {
  rows <- list(c(value, est, pin))
  for (i in order(-vals)) {
    r <- res[[i]]
    # (a search held at the edge of its box is not at a maximum)
    if (!is.finite(vals[i]) || !isTRUE(r$converged) || !(vals[i] >= value - .OPTIMA_SPAN) ||
        .at_edge(r$z, r$pin)) next
    rows[[length(rows) + 1L]] <- c(vals[i], r$est, pins[i])
  }
  m <- do.call(rbind, rows)
  # points of one value that coincide to a part in 1e4 of their scale (and
  # of the shape's range) are one maximum
  same <- function(a, b) {
    abs(a[1L] - b[1L]) <= 1e-6 * max(1, abs(a[1L])) &&
      all(abs(a[2:5] - b[2:5]) <= 1e-4 * c(a[3L], a[3L], 1, 1))
  }
  keep <- 1L
  for (j in seq_len(nrow(m))[-1L]) {
    if (!any(vapply(keep, function(k) same(m[k, ], m[j, ]), NA)) && m[j, 1L] <= m[1L, 1L]) {
      keep <- c(keep, j)
    }
  }
  m <- m[keep, , drop = FALSE]
  d <- data.frame(m[, 1L], m[, 2L], m[, 3L], m[, 4L], m[, 5L], .BOUNDARY[m[, 6L] + 1L])
  names(d) <- c(if (mode == 0L) "loglik" else "logspacing", "med", "iqr", "chi", "xi", "boundary")
  d
}

# print's line on a second local maximum that the data do not tell from
# the first (a likelihood ratio below the 95% point of chi-square on one
# degree of freedom, 1.92 in the log).
.fit_optima_notes <- function(x) {
  o <- x$optima
  if (!is.data.frame(o) || nrow(o) < 2L) return(invisible())
  gap <- o[[1L]][1L] - o[[1L]][2L]
  if (!(gap < stats::qchisq(0.95, 1) / 2)) return(invisible())
  cat(sprintf(paste0("Another local maximum %s lower: med %s, iqr %s, chi %s, xi %s ",
                     "(boundary %s); see $optima\n"),
              format(signif(gap, 3)), format(signif(o$med[2L], 4)), format(signif(o$iqr[2L], 4)),
              format(signif(o$chi[2L], 4)), format(signif(o$xi[2L], 4)), o$boundary[2L]))
  invisible()
}

# Whether the search's point z on surface pin lies at the edge of its box.
.at_edge <- function(z, pin, slack = 1e-6) {
  if (!all(is.finite(z))) return(FALSE)
  if (abs(z[2L]) >= .Z_BOX[2L] - slack) return(TRUE)
  if (pin == 0L) return(abs(z[3L]) >= .Z_BOX[3L] - slack || abs(z[4L]) >= .Z_BOX[4L] - slack)
  for (k in 1:2) {
    hit <- if (bitwAnd(pin, k) > 0L) z[2L + k] >= log(.E_MAX) - slack else
      abs(z[2L + k]) >= .E_MAX - slack
    if (hit) return(TRUE)
  }
  FALSE
}

# control$maxit: a single non-negative whole number, or Inf for no limit
# (taken as the largest integer).
.MAXIT <- 500L
.fit_maxit <- function(control, default = .MAXIT) {
  m <- control$maxit %||% control$iter.max
  if (is.null(m)) return(default)
  if (!is.numeric(m) || is.object(m) || length(m) != 1L || is.na(m) || m < 0 ||
      (is.finite(m) && m != round(m))) {
    stop("maxit must be a single non-negative whole number or Inf", call. = FALSE)
  }
  if (m >= .Machine$integer.max) .Machine$integer.max else as.integer(m)
}

# A pinned end of the support put on its extreme observation as the density
# computes it: med (and, with both ends pinned, iqr) moved by a few units in
# the last place, to where the density at the pinned extremes is highest
# and the sample stays inside the support.
.fit_hold <- function(xs, est, pin) {
  if (pin == 0L) return(est)
  # (compiled: a few hundred evaluations at the two extremes)
  held <- .Call(varkon_fit_hold, as.double(c(xs[1L], xs[length(xs)])), as.double(est),
                as.integer(pin))
  names(held) <- names(est)
  held
}

# Where both end exponents are large, the law's middle concentrates about
# med: its density there grows like 1.5^e against the quartiles', so that
# with med on an observation the likelihood grows without bound as the
# exponents grow, on any sample (within the doubles, above the regular
# maxima on samples of some tens of points).  The highest log-likelihood
# on the way there from est (med on the observation nearest to it, the
# exponents, or both at the larger of them, multiplied by each of
# .SPIKE_FACTORS, iqr the best of a one-dimensional search); -Inf where an
# exponent is below .SPIKE_E.
.SPIKE_E <- 5
.SPIKE_FACTORS <- c(2, 4)
.spike_centre <- function(xs, est, weights = NULL) {
  if (!all(is.finite(est))) return(-Inf)
  a <- (0.5 - est[4L]) * 0.5 / sqrt((1 - est[4L]) * est[4L])
  b <- 0.5 * est[3L] / sqrt(1 - est[3L]^2)
  e <- c(a + b, a - b)
  if (!all(e >= .SPIKE_E)) return(-Inf)
  w <- if (is.null(weights)) rep(1, length(xs)) else weights
  m <- xs[which.min(abs(xs - est[1L]))]
  best <- -Inf
  # (the exponents as they stand and both at the larger: the centre
  # concentrates fastest where they are alike)
  for (ee in list(e, rep(max(e), 2L))) for (f in .SPIKE_FACTORS) {
    sh <- .exponents_shape(f * ee)
    ll <- function(li) {
      v <- sum(w * suppressWarnings(dgl(xs, m, exp(li), sh[1L], sh[2L], log = TRUE)))
      # (optimize takes finite values only)
      if (is.finite(v)) v else -.Machine$double.xmax
    }
    o <- stats::optimize(ll, log(est[2L]) + c(-40, 5), maximum = TRUE)
    best <- max(best, o$objective)
  }
  best
}


# Whether a search of the spacings that stopped at est was climbing towards
# a corner chi -> +-1, xi -> 0: an end exponent of 100 or more, and a higher
# sum of log spacings with that exponent doubled (med, iqr and the other
# exponent searched afresh from est).  Along that path the density just
# inside the end grows like a power of the exponent, and the tied
# observations there gain its log.
.spacing_corner <- function(xs, est, weights = NULL) {
  if (!all(is.finite(est))) return(FALSE)
  a <- (0.5 - est[4L]) * 0.5 / sqrt((1 - est[4L]) * est[4L])
  b <- 0.5 * est[3L] / sqrt(1 - est[3L]^2)
  e <- c(a + b, a - b)
  j <- which.max(e)
  if (!(e[j] >= 99)) return(FALSE)
  v0 <- .fit_obj(xs, est, 1L, weights)[1L]
  if (!is.finite(v0)) return(FALSE)
  obj <- function(q) {
    ee <- e
    ee[j] <- 2 * e[j]
    ee[-j] <- q[3L]
    sh <- .exponents_shape(ee)
    v <- .fit_obj(xs, c(q[1L], exp(q[2L]), sh), 1L, weights)[1L]
    # (Nelder-Mead takes finite values only)
    if (is.finite(v)) -v else .Machine$double.xmax
  }
  o <- stats::optim(c(est[1L], log(est[2L]), e[-j]), obj,
                    control = list(maxit = 300L, reltol = 1e-10))
  -o$value > v0 + 1e-8 * abs(v0)
}

# Whether a fit on a sample with ties (ties: whether it has any) has run
# towards a spike: shape or scale at the edge of the search box, or not
# converged with a density on a tied observation far above the sample's
# spread allows.
.spiked <- function(ties, z, py, conv) {
  if (!ties || anyNA(z) || anyNA(py)) return(FALSE)
  # a search on tied data that runs on without converging climbs a spike
  edge <- abs(z[3L]) > .Z_BOX[3L] - 3 || abs(z[4L]) > .Z_BOX[4L] - 6 || py[2L] < 1e-3
  edge || conv != 0L
}

# The quantile and L-moment starts, with weights where those fits take them.
.fit_quantile_w <- function(xs, type, weights) {
  if (!is.null(weights) && "weights" %in% names(formals(.fit_quantile))) {
    return(do.call(.fit_quantile, list(xs, type, weights = weights)))
  }
  .fit_quantile(xs, type)
}
.fit_lmom_w <- function(xs, weights) {
  if (!is.null(weights) && "weights" %in% names(formals(.fit_lmom))) {
    return(do.call(.fit_lmom, list(xs, weights = weights)))
  }
  .fit_lmom(xs)
}

# Second derivatives of the objective in (med, iqr, chi, xi) at par, from
# one evaluation (implicit differentiation of Q(u; par) = x at every
# observation); g is not needed and kept for the callers.
.fit_hess <- function(xs, par, mode, g = NULL, weights = NULL) {
  if (!is.null(weights)) {
    weights <- as.double(weights)
    if (any(weights == 0)) {
      keep <- weights > 0
      xs <- xs[keep]
      weights <- weights[keep]
    }
  }
  r <- .Call(varkon_fit_objective, as.double(xs), as.double(par), as.integer(mode) + 2L, weights)
  H <- matrix(r[6:21], 4L, 4L)
  (H + t(H)) / 2
}
