# Censored, interval, rounded and truncated samples: the likelihood of
# what was observed, by maximum likelihood.
#
# Every observation becomes an interval (left, right] of the real line, an
# exact value when left == right; an open end is -Inf or Inf.  Identical
# rows are pooled into one with the sum of their weights, which makes a
# rounded sample (a few hundred distinct values at most) cheap to fit.

# Unconstrained coordinates z of par, centred and scaled by the sample, and
# the box that keeps the shape clear of the edges where no double holds it.
.to_z <- function(par, m0, s0) {
  c((par[1L] - m0) / s0, log(par[2L] / s0), atanh(par[3L]), stats::qlogis(par[4L]))
}
.from_z <- function(z, m0, s0) {
  c(m0 + s0 * z[1L], s0 * exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
}
.Z_LIM <- c(Inf, Inf, 15, 30)

#' @name fitgl
#' @param rounding for a numeric `x` recorded to a resolution: the width
#'   `h` of the rounding (one number, or one per observation); each value
#'   then stands for the interval \eqn{(x - h/2, x + h/2]}.
#' @param truncation `c(lower, upper)`: the sample is known to come from the
#'   law conditioned on this window (either end may be infinite); for
#'   `"mle"`, with exact, censored and rounded data.
#' @section Censored, interval, rounded and truncated data:
#' `x` may also be a data frame with numeric columns `left` and `right`, as
#' [fitdistrplus::fitdistcens()] takes it: `NA` for an open end (`left` NA
#' for a left-censored value, `right` NA for a right-censored one), `left ==
#' right` for an exact observation, otherwise an interval
#' \eqn{(left, right]}; or a [survival::Surv()] object of type `"right"`,
#' `"left"` or `"interval"` (the survival package is not needed to read
#' it). Such data, and samples given with `rounding` or `truncation`, are
#' fitted by maximum likelihood only: the density for exact points, the
#' probability of the interval for the others (differences of the
#' distribution function, each end taken in the tail where it keeps its
#' digits: the upper tail above the median), and for a `truncation` window
#' \eqn{[L, U]} the log-likelihood less \eqn{n \log(F(U) - F(L))}{n log(F(U) -
#' F(L))}. Identical rows are pooled; `weights` multiply each row's
#' contribution. The likelihood, its gradient and its Hessian are computed
#' in compiled code in one sorted sweep over the distinct interval ends
#' (implicit differentiation of the quantile function at the probabilities
#' of the ends), on several threads for long samples. The search is
#' Newton's method with that Hessian in the unconstrained coordinates
#' ([stats::nlminb()] takes over where the curvature is not definite), on
#' a sample of more than 500 rows first on an evenly spread quarter-thousand
#' of them and then on all from there,
#' from the whole search of a plain sample run on a stand-in sample (exact
#' values, midpoints, finite ends), the quantile fit of that sample and laws
#' whose support is the whole line; a long sample is first fitted on an
#' evenly spread thousand of its rows. Where the support has a finite end,
#' the maximum often puts it on the data: on the smallest or largest exact
#' value (where a density finite at the end makes a ridge, as for plain
#' samples) or on the outer end of an interval beyond them. The search also
#' runs on each such ridge (one end held, or both), screened first at a few
#' points, and keeps the best; `boundary` says which ends are held
#' (`"none"`, `"lower"`, `"upper"`, `"both"`). Shapes whose distribution
#' functions cannot be evaluated count as outside the space. The standard
#' errors come from the observed information (on a ridge, that of the free
#' parameters mapped to all four); [confint()] gives profile intervals of
#' this likelihood by default (see [confint.glfit()]). The fit has the
#' components of any other, with `censored = TRUE`, `observed` (the numbers
#' of exact, left-, right- and interval-censored rows), `rounding`,
#' `truncation`, `weights`, `boundary` and `data`, the data frame of `left`
#' and `right` ends (`NA` for open
#' ends). A rounded sample has a bounded likelihood where the density of
#' its ties makes the plain one grow without bound.
#'
#' Errors: `method` other than `"mle"` (unless every row is exact and there
#' is no window), fewer than 5 distinct rows, infinite Surv times (an open
#' end is given by the status, or by an infinite end of an interval), rows
#' with `left > right`, rows with both ends `NA`,
#' `left = Inf` or `right = -Inf`, observations outside the `truncation`
#' window (counted in the message), a `rounding` that is not positive, and
#' Surv types other than the three above. Rows of a Surv object with a
#' missing time or status are removed with a warning (`na.rm = TRUE`) or are
#' an error.
#' @examples
#' # Rounded magnitudes (to 0.1): the grouped likelihood
#' fit_r <- fitgl(quakes$mag, rounding = 0.1)
#' fit_r
#' # Truncated from below at 4 (the catalogue's threshold), rounded
#' fitgl(quakes$mag, rounding = 0.1, truncation = c(3.95, Inf))
#' # Right-censored survival times
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   lung <- survival::lung
#'   fl <- fitgl(survival::Surv(lung$time, lung$status == 2))
#'   fl
#'   glrisk(fl, 0.1, lower.tail = FALSE)  # mean of the longest 10% of times
#'   # the same as a frame of left and right ends, on the log scale
#'   ov <- survival::ovarian
#'   lt <- log(ov$futime)
#'   fitgl(data.frame(left = lt, right = ifelse(ov$fustat == 1, lt, NA)))
#' }
NULL

.fit_intervals <- function(x, method, start, na.rm, control, weights, rounding,
                           truncation, call) {
  d <- .interval_data(x, na.rm, weights, rounding)
  win <- .truncation_window(truncation)
  exact_only <- all(d$left == d$right)
  if (method != "mle") {
    if (exact_only && is.null(win)) {
      # A frame of exact observations is a plain sample.
      return(fitgl(d$left, method = method, start = start, na.rm = na.rm,
                   control = control, weights = d$weights))
    }
    stop(sprintf(paste0("method = \"%s\" needs exact observations: censored, interval, ",
                        "rounded and truncated samples are fitted by method = \"mle\""),
                 method), call. = FALSE)
  }
  if (!is.null(win)) d <- .clip_to_window(d, win)
  pooled <- .pool_rows(d$left, d$right, d$weights)
  # Four parameters need five distinct observations, as for a plain sample:
  # with fewer the likelihood grows without bound or does not identify them.
  k <- length(pooled$left)
  if (k < 5L) {
    stop(sprintf("'x' has %d distinct %s; at least 5 are needed to fit four parameters", k,
                 if (all(pooled$left == pooled$right)) "values" else "observations"), call. = FALSE)
  }
  lik <- .interval_lik(pooled, win)
  fit <- .fit_censored(lik, pooled, start, control, win)
  fit$method <- "mle"
  fit$type <- 7
  fit$n <- sum(d$weights %||% rep(1, length(d$left)))
  open_l <- d$left == -Inf
  open_r <- d$right == Inf
  fit$data <- data.frame(left = replace(d$left, open_l, NA_real_),
                         right = replace(d$right, open_r, NA_real_))
  fit$call <- call
  fit$weights <- d$weights
  obj <- .fit_object(fit)
  obj$weights <- d$weights
  obj$boundary <- fit$boundary
  obj$censored <- TRUE
  obj$observed <- .observed_kinds(d$left, d$right)
  obj$rounding <- rounding
  obj$truncation <- if (is.null(win)) NULL else win
  obj$ridge <- fit$ridge
  obj
}

# The lines that print() adds for censored, rounded and truncated data.
.fit_data_notes <- function(x) {
  if (!isTRUE(x$censored)) return(invisible())
  if (!is.null(x$rounding)) {
    cat(sprintf("Rounded data: each value stands for an interval of width %s\n",
                paste(format(unique(x$rounding)), collapse = ", ")))
  } else if (sum(x$observed[-1L]) > 0) {
    k <- x$observed
    cat(sprintf("Censored data: %d exact, %d left-, %d right- and %d interval-censored\n",
                k[["exact"]], k[["left"]], k[["right"]], k[["interval"]]))
  }
  if (!is.null(x$truncation)) {
    cat(sprintf("Truncated to [%s, %s]\n", format(x$truncation[1L]), format(x$truncation[2L])))
  }
  invisible()
}

# Counts of exact, left-, right- and interval-censored rows.
.observed_kinds <- function(l, r) {
  ex <- l == r
  c(exact = sum(ex), left = sum(!ex & l == -Inf & r < Inf), right = sum(!ex & l > -Inf & r == Inf),
    interval = sum(!ex & l > -Inf & r < Inf))
}

# ---- the observations as intervals -------------------------------------------

.plural <- function(n, word) sprintf("%d %s%s", n, word, if (n == 1L) "" else "s")

# left and right ends (-Inf and Inf for open ends) and the weights (NULL for
# none) of what x records.
.interval_data <- function(x, na.rm, weights, rounding) {
  if (inherits(x, "Surv")) {
    if (!is.null(rounding)) stop("'rounding' applies to a numeric vector of observations, not to a Surv object", call. = FALSE)
    d <- .surv_intervals(x)
  } else if (is.data.frame(x)) {
    if (!is.null(rounding)) stop("'rounding' applies to a numeric vector of observations, not to a data frame", call. = FALSE)
    d <- .frame_intervals(x)
  } else {
    if (!is.numeric(x)) stop("'x' must be a numeric vector, a data frame with columns 'left' and 'right', or a Surv object", call. = FALSE)
    x <- as.double(x)
    d <- list(left = x, right = x, missing = is.na(x))
    if (any(is.infinite(x))) stop(sprintf("'x' has %s", .plural(sum(is.infinite(x)), "infinite value")), call. = FALSE)
  }
  n <- length(d$left)
  w <- .interval_weights(weights, n)
  # Missing observations: only plain vectors and Surv objects have them (in
  # a frame, NA is an open end).
  miss <- d$missing %||% rep(FALSE, n)
  h <- rounding
  if (!is.null(h) && (!is.numeric(h) || !(length(h) == 1L || length(h) == n) || anyNA(h) ||
                      any(!is.finite(h)) || any(h <= 0))) {
    stop("'rounding' must be a positive finite number (or one per observation)", call. = FALSE)
  }
  if (any(miss)) {
    k <- sum(miss)
    if (!isTRUE(na.rm)) {
      stop(sprintf("'x' has %s (NA or NaN); use na.rm = TRUE to remove %s",
                   .plural(k, "missing value"), if (k == 1L) "it" else "them"), call. = FALSE)
    }
    warning(sprintf("removed %s (NA or NaN) from 'x'", .plural(k, "missing value")), call. = FALSE)
    d$left <- d$left[!miss]
    d$right <- d$right[!miss]
    if (!is.null(w)) w <- w[!miss]
    if (length(h) > 1L) h <- h[!miss]
    n <- length(d$left)
  }
  if (!is.null(h)) {
    d$left <- d$left - h / 2
    d$right <- d$right + h / 2
  }
  if (n < 5L) stop(sprintf("'x' has %s; at least 5 are needed", .plural(n, "observation")), call. = FALSE)
  if (!is.null(w) && sum(w > 0) < 5L) {
    stop(sprintf("'weights' has %s; at least 5 are needed", .plural(sum(w > 0), "positive weight")), call. = FALSE)
  }
  list(left = d$left, right = d$right, weights = w)
}

.interval_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights)) stop("'weights' must be a numeric vector", call. = FALSE)
  if (length(weights) != n) {
    stop(sprintf("'weights' has length %d but there are %s", length(weights),
                 .plural(n, "observation")), call. = FALSE)
  }
  w <- as.double(weights)
  nas <- sum(is.na(w))
  if (nas) stop(sprintf("'weights' has %s (NA or NaN)", .plural(nas, "missing value")), call. = FALSE)
  inf <- sum(is.infinite(w))
  if (inf) stop(sprintf("'weights' has %s", .plural(inf, "infinite value")), call. = FALSE)
  neg <- sum(w < 0)
  if (neg) stop(sprintf("'weights' has %s", .plural(neg, "negative value")), call. = FALSE)
  w
}

# A frame as fitdistrplus's fitdistcens takes it: NA for an open end, left
# == right for an exact observation.
.frame_intervals <- function(x) {
  if (!all(c("left", "right") %in% names(x))) {
    stop("a data frame 'x' must have columns 'left' and 'right'", call. = FALSE)
  }
  l <- x[["left"]]
  r <- x[["right"]]
  if (!is.numeric(l) || !is.numeric(r)) stop("columns 'left' and 'right' of 'x' must be numeric", call. = FALSE)
  l <- as.double(l)
  r <- as.double(r)
  both <- is.na(l) & is.na(r)
  if (any(both)) {
    stop(sprintf("'x' has %s with both 'left' and 'right' missing: such a row says nothing about the law; remove it",
                 .plural(sum(both), "row")), call. = FALSE)
  }
  if (any(l == Inf, na.rm = TRUE)) stop(sprintf("'x' has %s with 'left' = Inf", .plural(sum(l == Inf, na.rm = TRUE), "row")), call. = FALSE)
  if (any(r == -Inf, na.rm = TRUE)) stop(sprintf("'x' has %s with 'right' = -Inf", .plural(sum(r == -Inf, na.rm = TRUE), "row")), call. = FALSE)
  l[is.na(l)] <- -Inf
  r[is.na(r)] <- Inf
  rev <- sum(l > r)
  if (rev) stop(sprintf("'x' has %s with 'left' > 'right'", .plural(rev, "row")), call. = FALSE)
  list(left = l, right = r)
}

# survival's Surv objects, read from their matrix and "type" attribute (the
# survival package itself is not needed): right, left and interval
# censoring; status 0 censored, 1 an event (exact), and for interval data 2
# left-censored, 3 interval-censored.
.surv_intervals <- function(x) {
  type <- attr(x, "type")
  m <- unclass(x)
  if (identical(type, "right") || identical(type, "left")) {
    t <- as.double(m[, 1L])
    st <- m[, 2L]
    miss <- is.na(t) | is.na(st)
    .surv_finite(t[!miss])
    l <- t
    r <- t
    cens <- !miss & st == 0
    if (type == "right") r[cens] <- Inf else l[cens] <- -Inf
    return(list(left = l, right = r, missing = miss))
  }
  if (identical(type, "interval")) {
    t1 <- as.double(m[, 1L])
    t2 <- as.double(m[, 2L])
    st <- m[, 3L]
    miss <- is.na(t1) | is.na(st) | (!is.na(st) & st == 3 & is.na(t2))
    # an interval may reach out to -Inf or Inf (an open end); a time may not
    .surv_finite(t1[!miss & !(st == 3 & t1 == -Inf)])
    if (any(!miss & st == 3 & t2 == -Inf)) .surv_finite(-Inf)
    l <- t1
    r <- t1
    ok <- !miss
    r[ok & st == 0] <- Inf
    l[ok & st == 2] <- -Inf
    i3 <- ok & st == 3
    r[i3] <- t2[i3]
    rev <- sum(l > r & ok)
    if (rev) stop(sprintf("'x' has %s with the start of the interval after its end", .plural(rev, "observation")), call. = FALSE)
    return(list(left = l, right = r, missing = miss))
  }
  stop(sprintf("Surv objects of type \"%s\" are not supported: use types \"right\", \"left\" or \"interval\"",
               type %||% "unknown"), call. = FALSE)
}

# An infinite time is not an observation: an event at Inf has density 0,
# and a time censored there says the event came after Inf.  (An interval
# open at one end says so by its status, or by an infinite end of time2.)
.surv_finite <- function(t) {
  k <- sum(is.infinite(t))
  if (k) {
    stop(sprintf("'x' has %s: a Surv time must be finite (censoring is given by the status)",
                 .plural(k, "infinite time")), call. = FALSE)
  }
  invisible()
}

.truncation_window <- function(truncation) {
  if (is.null(truncation)) return(NULL)
  tr <- truncation
  if (!is.numeric(tr) || length(tr) != 2L || anyNA(tr) || !(tr[1L] < tr[2L])) {
    stop("'truncation' must be c(lower, upper) with lower < upper (-Inf or Inf for an open end)",
         call. = FALSE)
  }
  as.double(tr)
}

# The window truncates the law: observations must lie in it, and the ends
# of an interval reaching beyond it are moved to its edges (the conditional
# law puts no mass beyond them, so the likelihood is the same).
.clip_to_window <- function(d, win) {
  l <- d$left
  r <- d$right
  ex <- l == r
  out <- ifelse(ex, l < win[1L] | l > win[2L], r <= win[1L] | l >= win[2L])
  if (any(out)) {
    stop(sprintf("the 'truncation' window [%s, %s] excludes %s", format(win[1L]), format(win[2L]),
                 .plural(sum(out), "observation")), call. = FALSE)
  }
  d$left <- ifelse(ex, l, pmax(l, win[1L]))
  d$right <- ifelse(ex, r, pmin(r, win[2L]))
  d
}

# Identical rows pooled, their weights summed; zero weights dropped (they
# add nothing to the likelihood).
.pool_rows <- function(l, r, w) {
  if (is.null(w)) w <- rep(1, length(l))
  keep <- w > 0
  l <- l[keep]
  r <- r[keep]
  w <- w[keep]
  o <- order(l, r)
  l <- l[o]
  r <- r[o]
  w <- w[o]
  n <- length(l)
  new <- c(TRUE, l[-1L] != l[-n] | r[-1L] != r[-n])
  g <- cumsum(new)
  list(left = l[new], right = r[new], weights = as.double(rowsum(w, g, reorder = FALSE)))
}

# ---- the likelihood ---------------------------------------------------------

# The pieces that do not change with the parameters: the distinct finite
# ends (sorted), the index of each row's ends in them (0-based, -1 for an
# open end; equal for an exact observation) and the window's, for the
# compiled likelihood.
.interval_lik <- function(pooled, win) {
  l <- pooled$left
  r <- pooled$right
  w <- pooled$weights
  ex <- l == r
  ends <- c(l[is.finite(l)], r[is.finite(r) & !ex])
  if (!is.null(win)) ends <- c(ends, win[is.finite(win)])
  pts <- sort(unique(ends))
  idx <- function(v) {
    i <- match(v, pts) - 1L
    i[!is.finite(v)] <- -1L
    i
  }
  list(pts = as.double(pts), lo = as.integer(idx(l)), hi = as.integer(idx(r)),
       w = as.double(w),
       win = if (is.null(win)) c(-1L, -1L) else as.integer(idx(win)),
       total = sum(w), exact = ex, left = l, right = r, window = win,
       memo = new.env(parent = emptyenv()))
}

# The compiled likelihood at par = c(med, iqr, chi, xi): what = 0 the
# value, 1 with the gradient, 2 with the Hessian and the outer product of
# the scores.  A shape the distribution functions cannot hold (NaN) counts
# as outside the space: -Inf.
.interval_eval <- function(lik, par, what) {
  o <- .Call(varkon_interval_loglik, lik$pts, lik$lo, lik$hi, lik$w, lik$win,
             as.double(par), as.integer(what))
  if (is.nan(o[1L])) o[1L] <- -Inf
  o
}

# Log-likelihood at par and, with grad = TRUE, its gradient; with scores =
# TRUE a list of that and the outer product of the scores (bhhh) and the
# Hessian.
.interval_loglik <- function(lik, par, grad = FALSE, scores = FALSE) {
  if (!grad && !scores) return(.interval_eval(lik, par, 0L)[1L])
  if (!scores) {
    o <- .interval_eval(lik, par, 1L)
    if (!is.finite(o[1L])) return(c(o[1L], rep(NaN, 4L)))
    return(o)
  }
  # the last curvature kept: a search's final point is evaluated again by
  # the finish (its Newton step and covariance)
  memo <- lik$memo
  if (!is.null(memo) && identical(memo$par, par)) {
    o <- memo$o
  } else {
    o <- .interval_eval(lik, par, 2L)
    if (!is.null(memo)) {
      memo$par <- par
      memo$o <- o
    }
  }
  if (!is.finite(o[1L])) {
    return(list(value = c(o[1L], rep(NaN, 4L)), hessian = matrix(NaN, 4L, 4L),
                bhhh = matrix(NaN, 4L, 4L)))
  }
  list(value = o[1:5], hessian = matrix(o[6:21], 4L, 4L), bhhh = matrix(o[22:37], 4L, 4L))
}

# ---- the optimiser ------------------------------------------------------------

# A plain sample standing for the data, for the starting values: exact
# values, midpoints of finite intervals, the finite end of the others.
.pseudo_sample <- function(pooled) {
  l <- pooled$left
  r <- pooled$right
  v <- (l + r) / 2
  v[!is.finite(l)] <- r[!is.finite(l)]
  v[!is.finite(r)] <- l[!is.finite(r)]
  k <- pmax(1L, round(pooled$weights / min(pooled$weights[pooled$weights > 0])))
  if (sum(k) > 1e5) k <- pmax(1L, round(k * 1e5 / sum(k)))
  sort(rep(v, k))
}

# The ends of the law with med 0 and iqr 1 (infinite where the shape has
# none), and their derivatives in (chi, xi) by central differences of the
# closed form.
.std_ends <- function(chi, xi, deriv = FALSE) {
  e <- suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi))
  if (!deriv) return(e)
  hc <- 1e-6 * max(1e-3, 1 - abs(chi))
  hx <- 1e-6 * min(xi, 1 - xi)
  dc <- (suppressWarnings(qgl(c(0, 1), 0, 1, chi + hc, xi)) -
         suppressWarnings(qgl(c(0, 1), 0, 1, chi - hc, xi))) / (2 * hc)
  dx <- (suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi + hx)) -
         suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi - hx))) / (2 * hx)
  list(e = e, dc = dc, dx = dx)
}

# Where an end of the support can sit on the data, with the likelihood
# rising to it: the smallest exact observation (the end just below it, as
# for exact samples, where a density that stays finite at the end makes a
# ridge), and the smallest left end of an interval when it lies below every
# exact value (the end just above it: below, the interval's probability
# falls steeply).  The same at the top.  Each a list(at, side), side -1 for
# an end just below `at` and 1 just above.
.ridge_ends <- function(lik) {
  # the same for every point of a search: made once per likelihood
  memo <- lik$memo
  if (!is.null(memo$ends)) return(memo$ends)
  re <- .find_ridge_ends(lik)
  if (!is.null(memo)) memo$ends <- re
  re
}
.find_ridge_ends <- function(lik) {
  l <- lik$left
  r <- lik$right
  ex <- lik$exact
  lo <- list()
  hi <- list()
  xl <- if (any(ex)) min(l[ex]) else Inf
  xh <- if (any(ex)) max(l[ex]) else -Inf
  # the end must stay below every finite right end of an interval
  rmin <- suppressWarnings(min(r[!ex & is.finite(r)]))
  lmax <- suppressWarnings(max(l[!ex & is.finite(l)]))
  if (is.finite(xl) && xl < rmin) lo[[length(lo) + 1L]] <- list(at = xl, side = -1)
  il <- suppressWarnings(min(l[!ex & is.finite(l)]))
  if (is.finite(il) && il < xl && il < rmin) lo[[length(lo) + 1L]] <- list(at = il, side = 1)
  if (is.finite(xh) && xh > lmax) hi[[length(hi) + 1L]] <- list(at = xh, side = 1)
  ir <- suppressWarnings(max(r[!ex & is.finite(r)]))
  if (is.finite(ir) && ir > xh && ir > lmax) hi[[length(hi) + 1L]] <- list(at = ir, side = -1)
  # The ends of a truncation window: the law's probability of the window
  # rises steeply as a support end comes to it, so that an end there is a
  # corner of the likelihood too (the end just inside the window).
  win <- lik$window
  if (!is.null(win)) {
    if (is.finite(win[1L]) && win[1L] < min(xl, il, rmin)) lo[[length(lo) + 1L]] <- list(at = win[1L], side = 1)
    if (is.finite(win[2L]) && win[2L] > max(xh, ir, lmax)) hi[[length(hi) + 1L]] <- list(at = win[2L], side = -1)
  }
  list(lower = lo, upper = hi)
}

# The parameters on a ridge: the shape and (with one end held) iqr free, med
# (and with both ends held iqr) set so that each held end sits at its place,
# a relative 1e-11 of the scale to the side that keeps the likelihood
# finite; e, the support ends of the shape at med 0 and iqr 1, where known.
# NULL where the shape has no such finite end.
.ridge_par <- function(iqr, chi, xi, lo, hi, e = .std_ends(chi, xi)) {
  # an exact observation is held on the end (the compiled likelihood puts
  # it there within rounding); an interval's outer end just inside
  gap <- function(at, sc) 1e-11 * (abs(at) + sc)
  if (!is.null(lo) && !is.null(hi)) {
    if (!is.finite(e[1L]) || !is.finite(e[2L])) return(NULL)
    a <- lo$at + (lo$side > 0) * gap(lo$at, hi$at - lo$at)
    b <- hi$at - (hi$side < 0) * gap(hi$at, hi$at - lo$at)
    iqr <- (b - a) / (e[2L] - e[1L])
    return(c(a - iqr * e[1L], iqr, chi, xi))
  }
  k <- if (is.null(hi)) 1L else 2L
  pl <- if (is.null(hi)) lo else hi
  if (!is.finite(e[k])) return(NULL)
  at <- if (k == 1L) pl$at + (pl$side > 0) * gap(pl$at, iqr * abs(e[k])) else
    pl$at - (pl$side < 0) * gap(pl$at, iqr * abs(e[k]))
  c(at - iqr * e[k], iqr, chi, xi)
}

# The Jacobian of .ridge_par in its free coordinates (log iqr, atanh chi,
# logit xi; without log iqr when both ends are held), for the chain rule.
.ridge_jac <- function(par, lo, hi) {
  iqr <- par[2L]
  chi <- par[3L]
  xi <- par[4L]
  d <- .std_ends(chi, xi, TRUE)
  jc <- 1 - chi^2
  jx <- xi * (1 - xi)
  if (!is.null(lo) && !is.null(hi)) {
    w <- d$e[2L] - d$e[1L]
    # iqr = span / w, med = a - iqr e0
    dic <- -iqr * (d$dc[2L] - d$dc[1L]) / w
    dix <- -iqr * (d$dx[2L] - d$dx[1L]) / w
    dmc <- -dic * d$e[1L] - iqr * d$dc[1L]
    dmx <- -dix * d$e[1L] - iqr * d$dx[1L]
    return(cbind(c(dmc, dic, 1, 0) * c(jc, jc, jc, jc), c(dmx, dix, 0, 1) * c(jx, jx, jx, jx)))
  }
  k <- if (is.null(hi)) 1L else 2L
  cbind(c(-d$e[k], 1, 0, 0) * iqr, c(-iqr * d$dc[k], 0, 1, 0) * jc,
        c(-iqr * d$dx[k], 0, 0, 1) * jx)
}

# The best point on a ridge from the start par (its scale and shape), by a
# quasi-Newton search in the free coordinates; fixed[k] holds parameter k at
# par[k] (the profile), where that leaves it free.  NULL where no start on
# the ridge has a finite likelihood.
.ridge_search <- function(lik, par, lo, hi, ctrl, fixed = NULL) {
  both <- !is.null(lo) && !is.null(hi)
  # with med held on a ridge of one end, iqr is what puts that end in place
  med_held <- !both && !is.null(fixed) && isTRUE(fixed[1L])
  to_par <- function(v) {
    if (both) return(.ridge_par(NA, tanh(v[1L]), stats::plogis(v[2L]), lo, hi))
    if (med_held) {
      chi <- tanh(v[2L])
      xi <- stats::plogis(v[3L])
      k <- if (is.null(hi)) 1L else 2L
      e <- .std_ends(chi, xi)[k]
      pl <- if (k == 1L) lo else hi
      iqr <- (pl$at - par[1L]) / e
      if (!is.finite(iqr) || !(iqr > 0)) return(NULL)
      return(.ridge_par(iqr, chi, xi, lo, hi))
    }
    .ridge_par(exp(v[1L]), tanh(v[2L]), stats::plogis(v[3L]), lo, hi)
  }
  v0 <- if (both) c(atanh(par[3L]), stats::qlogis(par[4L])) else
    c(log(par[2L]), atanh(par[3L]), stats::qlogis(par[4L]))
  free <- rep(TRUE, length(v0))
  if (!is.null(fixed)) {
    # med is set by the ridge; iqr too with both ends held
    k <- which(fixed)
    j <- if (both) k - 2L else max(k - 1L, 1L)
    if (length(k) != 1L || j < 1L) return(NULL)
    free[j] <- FALSE
  }
  W <- lik$total
  full <- function(u) replace(v0, free, u)
  fn <- function(u) {
    p <- to_par(full(u))
    if (is.null(p) || !all(is.finite(p)) || !(p[2L] > 0)) return(Inf)
    v <- .interval_eval(lik, p, 0L)[1L]
    if (is.finite(v)) -v / W else Inf
  }
  gr <- function(u) {
    p <- to_par(full(u))
    if (med_held || is.null(p)) return(.num_grad(fn, u))
    o <- .interval_eval(lik, p, 1L)
    if (!is.finite(o[1L])) return(rep(0, sum(free)))
    g <- -as.double(crossprod(.ridge_jac(p, lo, hi), o[-1L]))[free] / W
    g[!is.finite(g)] <- 0
    g
  }
  # a start whose shape has no finite end there: lighter tails
  u0 <- v0[free]
  for (i in 1:8) {
    if (is.finite(fn(u0))) break
    v0[length(v0)] <- v0[length(v0)] - 0.7
    u0 <- v0[free]
  }
  if (!is.finite(fn(u0))) return(NULL)
  lim <- if (both) .Z_LIM[3:4] else c(Inf, .Z_LIM[3:4])
  lim <- lim[free]
  r <- stats::nlminb(pmin(pmax(u0, -lim + 1), lim - 1), fn, gr, lower = -lim, upper = lim,
                     control = ctrl)
  p <- to_par(full(r$par))
  if (is.null(p)) return(NULL)
  list(par = p, value = -r$objective * W, convergence = r$convergence, message = r$message,
       iterations = r$iterations, lo = lo, hi = hi, free = free,
       z = full(r$par))
}

# Central differences of fn at u, 0 where they are not finite.
.num_grad <- function(fn, u) {
  vapply(seq_along(u), function(i) {
    h <- 1e-6 * max(1, abs(u[i]))
    g <- (fn(replace(u, i, u[i] + h)) - fn(replace(u, i, u[i] - h))) / (2 * h)
    if (is.finite(g)) g else 0
  }, 0)
}

# The interior search from par in the unconstrained coordinates, with the
# analytic gradient and Hessian (the outer product of the scores where the
# Hessian is not finite).  fixed[k] holds parameter k.
.interior_search <- function(lik, par, m0, s0, ctrl, fixed = rep(FALSE, 4L)) {
  W <- lik$total
  z0 <- .to_z(par, m0, s0)
  cache <- new.env(parent = emptyenv())
  at <- function(u) {
    z <- replace(z0, !fixed, u)
    if (!identical(cache$z, z)) {
      p <- .from_z(z, m0, s0)
      o <- .interval_loglik(lik, p, scores = TRUE)
      cache$z <- z
      v <- o$value
      cache$f <- if (is.finite(v[1L])) -v[1L] / W else Inf
      jac <- c(s0, p[2L], 1 - p[3L]^2, p[4L] * (1 - p[4L]))
      jac2 <- c(0, p[2L], -2 * p[3L] * (1 - p[3L]^2), p[4L] * (1 - p[4L]) * (1 - 2 * p[4L]))
      g <- -v[-1L] * jac / W
      H <- -(o$hessian * outer(jac, jac) + diag(v[-1L] * jac2)) / W
      cache$exact <- all(is.finite(H))
      if (!cache$exact) H <- o$bhhh * outer(jac, jac) / W
      g[!is.finite(g)] <- 0
      cache$g <- g[!fixed]
      cache$h <- if (all(is.finite(H))) H[!fixed, !fixed, drop = FALSE] else diag(sum(!fixed))
    }
    cache
  }
  fn <- function(u) at(u)$f
  gr <- function(u) at(u)$g
  hs <- function(u) at(u)$h
  lim <- .Z_LIM[!fixed]
  u0 <- pmin(pmax(z0[!fixed], -lim + 1), lim - 1)
  if (!is.finite(fn(u0))) return(NULL)
  # Newton's method first: where the curvature is definite along the way it
  # takes one evaluation a step; the trust-region search takes over from
  # where it stops short.
  r <- .newton_climb(at, u0, lim, ctrl)
  if (r$convergence != 0L) {
    it <- r$iterations
    r <- stats::nlminb(r$par, fn, gr, hs, lower = -lim, upper = lim, control = ctrl)
    r$iterations <- r$iterations + it
  }
  if (r$convergence != 0L) {
    # the Newton search stalled (a Hessian far from definite, a wall of the
    # support nearby): a quasi-Newton search goes on from there
    it <- r$iterations
    r2 <- stats::nlminb(r$par, fn, gr, lower = -lim, upper = lim, control = ctrl)
    if (r2$objective <= r$objective) r <- r2
    r$iterations <- r$iterations + it
  }
  z <- replace(z0, !fixed, r$par)
  list(par = .from_z(z, m0, s0), value = -r$objective * W, convergence = r$convergence,
       message = r$message, iterations = r$iterations, lo = NULL, hi = NULL)
}

# Newton's method on the objective of at(u) (a minimum; its f, g, h and
# whether h is the exact curvature), from u inside the box |u| < lim: each
# step the Newton step, at most one unit in any coordinate, halved until the
# objective falls by a tenth of the predicted amount at least.  Converged
# where the predicted fall (half the Newton decrement) is below rel.tol of
# the objective; convergence 1 with the point reached where the curvature
# is not definite, a step leaves the box or halving does not help.
.newton_climb <- function(at, u, lim, ctrl) {
  tol <- ctrl$rel.tol %||% 1e-10
  itmax <- ctrl$iter.max %||% 150L
  cur <- at(u)
  f <- cur$f
  g <- cur$g
  H <- cur$h
  exact <- cur$exact
  stop_at <- function(code, it) list(par = u, objective = f, convergence = code, iterations = it,
                                     message = if (code == 0L) "relative convergence (4)" else "Newton stopped")
  for (it in seq_len(itmax)) {
    ch <- if (isTRUE(exact)) tryCatch(chol(H), error = function(e) NULL)
    if (is.null(ch)) return(stop_at(1L, it - 1L))
    step <- -as.double(backsolve(ch, backsolve(ch, g, transpose = TRUE)))
    dec <- -sum(g * step)
    if (!is.finite(dec) || dec < 0) return(stop_at(1L, it - 1L))
    if (dec / 2 <= tol * max(abs(f), 1e-3)) return(stop_at(0L, it - 1L))
    big <- max(abs(step))
    if (big > 1) step <- step / big
    slope <- sum(g * step)
    t <- 1
    repeat {
      un <- u + t * step
      if (any(abs(un) >= lim)) return(stop_at(1L, it - 1L))
      nx <- at(un)
      if (is.finite(nx$f) && nx$f <= f + 0.1 * t * slope) break
      t <- t / 2
      if (t < 1 / 16) return(stop_at(1L, it - 1L))
    }
    u <- un
    f <- nx$f
    g <- nx$g
    H <- nx$h
    exact <- nx$exact
  }
  stop_at(1L, itmax)
}

# The shape with exponents e0 (of u) and e1 (of 1 - u).
.shape_at_exponents <- function(e0, e1) {
  al <- (e0 + e1) / 2
  be <- (e0 - e1) / 2
  c(2 * be / sqrt(1 + 4 * be^2), 0.5 - al / sqrt(1 + 4 * al^2))
}

# The best point on a ridge from par, in the ridge's own coordinates: log
# iqr (unless both ends are held) and the exponents, a held end's as
# log(e - b) with b = 1 where an exact observation sits on the end (its
# density there is finite only above 1) and 0 at an interval's outer end.
# A simplex-free quasi-Newton search on differences: three coordinates at
# most, each evaluation one compiled pass.
.ridge_fit <- function(lik, par, lo, hi, ctrl, fix_iqr = FALSE) {
  e <- unlist(.gl_exponents(par[3L], par[4L]))
  b <- c(if (!is.null(lo) && lo$side < 0) 1 else 0, if (!is.null(hi) && hi$side > 0) 1 else 0)
  held <- c(!is.null(lo), !is.null(hi))
  both <- all(held)
  ez <- ifelse(held, log(pmax(e - b, 1e-3)), e)
  v0 <- if (both) ez else c(log(par[2L]), ez)
  to_par <- function(v) {
    ev <- if (both) v else v[-1L]
    ee <- ifelse(held, b + exp(ev), ev)
    sh <- .shape_at_exponents(ee[1L], ee[2L])
    if (!isTRUE(abs(sh[1L]) < 1 && sh[2L] > 0 && sh[2L] < 1)) return(NULL)
    .ridge_par(if (both) NA else exp(v[1L]), sh[1L], sh[2L], lo, hi)
  }
  W <- lik$total
  fn <- function(v) {
    p <- to_par(v)
    if (is.null(p) || !all(is.finite(p)) || !(p[2L] > 0)) return(Inf)
    x <- .interval_eval(lik, p, 0L)[1L]
    if (is.finite(x)) -x / W else Inf
  }
  # The gradient by the chain rule: the compiled gradient in (med, iqr,
  # chi, xi) taken to the exponents, and the ends' derivatives in the
  # exponents by central differences of their closed form.
  ends_at <- function(ee) {
    sh <- .shape_at_exponents(ee[1L], ee[2L])
    .std_ends(sh[1L], sh[2L])
  }
  gr <- function(v) {
    p <- to_par(v)
    if (is.null(p)) return(rep(0, length(v)))
    o <- .interval_eval(lik, p, 1L)
    if (!is.finite(o[1L])) return(rep(0, length(v)))
    g <- o[-1L]
    chi <- p[3L]
    xi <- p[4L]
    db <- 0.5 / (1 - chi^2)^1.5
    da <- -0.125 / ((1 - xi) * xi)^1.5
    ge <- c(g[3L] / db + g[4L] / da, g[4L] / da - g[3L] / db) / 2
    ev <- if (both) v else v[-1L]
    ee <- ifelse(held, b + exp(ev), ev)
    E <- ends_at(ee)
    dE <- sapply(1:2, function(j) {
      h <- 1e-7 * max(1, abs(ee[j]))
      (ends_at(replace(ee, j, ee[j] + h)) - ends_at(replace(ee, j, ee[j] - h))) / (2 * h)
    })
    iqr <- p[2L]
    if (both) {
      diqr <- -iqr * (dE[2L, ] - dE[1L, ]) / (E[2L] - E[1L])
      dmed <- -diqr * E[1L] - iqr * dE[1L, ]
      gv <- g[1L] * dmed + g[2L] * diqr + ge
    } else {
      kk <- if (held[1L]) 1L else 2L
      gv <- c(iqr * (g[2L] - g[1L] * E[kk]), g[1L] * (-iqr * dE[kk, ]) + ge)
    }
    jv <- c(if (!both) 1, ifelse(held, exp(ev), 1))
    out <- -gv * jv / W
    out[!is.finite(out)] <- 0
    out
  }
  # iqr held (the profile of iqr) where it is free on this ridge
  fr <- rep(TRUE, length(v0))
  if (fix_iqr && !both) fr[1L] <- FALSE
  if (fix_iqr && both) return(NULL)
  fu <- function(u) fn(replace(v0, fr, u))
  gu <- function(u) gr(replace(v0, fr, u))[fr]
  if (!is.finite(fn(v0))) return(NULL)
  lim <- c(if (!both) Inf, ifelse(held, 6, 40))
  low <- c(if (!both) -Inf, ifelse(held, -7, -40))
  r <- stats::nlminb(pmin(pmax(v0, low + 1e-3), lim - 1e-3)[fr], fu, gu, lower = low[fr],
                     upper = lim[fr], control = ctrl)
  if (r$convergence != 0L && is.finite(r$objective)) {
    # a search that stopped on a flat or narrow stretch: once more from
    # there, on differences; one that gains nothing stands on the ridge's
    # maximum
    r2 <- stats::nlminb(r$par, fu, lower = low[fr], upper = lim[fr], control = ctrl)
    gain <- r$objective - r2$objective
    if (gain > 0) r2$iterations <- r2$iterations + r$iterations
    if (r2$convergence == 0L || !(gain > 1e-12 * abs(r$objective))) {
      r2$convergence <- 0L
      if (!(gain > 0)) r2[c("par", "objective")] <- r[c("par", "objective")]
    }
    r <- r2
  }
  vf <- replace(v0, fr, r$par)
  p <- to_par(vf)
  if (is.null(p)) return(NULL)
  # a held exponent at the lowest the box allows is the supremum of the
  # ridge as that exponent falls to b; the search has then done its work
  at_edge <- any(abs(vf[(!both) + which(held)] - (-7)) < 1e-6)
  list(par = p, value = -r$objective * W,
       convergence = if (at_edge) 0L else r$convergence, message = r$message,
       iterations = r$iterations, lo = lo, hi = hi, v = vf, fn = fn, gr = gr)
}

# The best point on the ridge with both ends held and med or iqr (k = 1 or
# 2) held at par[k]: both ends and the held value leave one free
# coordinate, the held end exponent of the lower end (as log(e - b)); the
# upper one solves the constraint by a bracketed root search, the free one
# is searched by golden section over the box.  NULL where no point of the
# box has a finite likelihood.
.ridge_both_held <- function(lik, par, lo, hi, k) {
  b <- c(if (lo$side < 0) 1 else 0, if (hi$side > 0) 1 else 0)
  gap <- function(at, sc) 1e-11 * (abs(at) + sc)
  a0 <- lo$at + (lo$side > 0) * gap(lo$at, hi$at - lo$at)
  b0 <- hi$at - (hi$side < 0) * gap(hi$at, hi$at - lo$at)
  span <- b0 - a0
  shape_of <- function(t0, t1) .shape_at_exponents(b[1L] + exp(t0), b[2L] + exp(t1))
  # the constraint in the upper coordinate t1 at fixed t0, 0 at a solution
  g <- function(t0, t1) {
    sh <- shape_of(t0, t1)
    if (!isTRUE(abs(sh[1L]) < 1 && sh[2L] > 0 && sh[2L] < 1)) return(NA_real_)
    e <- .std_ends(sh[1L], sh[2L])
    iqr <- span / (e[2L] - e[1L])
    if (k == 2L) log(iqr) - log(par[2L]) else (a0 - iqr * e[1L]) - par[1L]
  }
  pt <- function(t0) {
    ts <- seq(-7, 6, length.out = 27)
    gv <- vapply(ts, function(t) g(t0, t), 0)
    i <- which(is.finite(gv[-1L]) & is.finite(gv[-length(gv)]) & sign(gv[-1L]) != sign(gv[-length(gv)]))
    if (!length(i)) return(NULL)
    t1 <- stats::uniroot(function(t) g(t0, t), ts[c(i[1L], i[1L] + 1L)], tol = 1e-10)$root
    sh <- shape_of(t0, t1)
    .ridge_par(NA, sh[1L], sh[2L], lo, hi)
  }
  W <- lik$total
  fn <- function(t0) {
    p <- pt(t0)
    if (is.null(p) || !all(is.finite(p))) return(Inf)
    v <- .interval_eval(lik, p, 0L)[1L]
    if (is.finite(v)) -v / W else Inf
  }
  grid <- seq(-7, 6, length.out = 14)
  fv <- vapply(grid, fn, 0)
  if (!any(is.finite(fv))) return(NULL)
  j <- which.min(fv)
  # (optimize takes finite values only)
  r <- stats::optimize(function(t) min(fn(t), .Machine$double.xmax),
                       grid[c(max(1L, j - 1L), min(length(grid), j + 1L))], tol = 1e-8)
  if (!(r$objective <= fv[j])) r <- list(minimum = grid[j], objective = fv[j])
  p <- pt(r$minimum)
  if (is.null(p)) return(NULL)
  list(par = p, value = -r$objective * W, convergence = 0L, message = "converged",
       iterations = 0L, lo = lo, hi = hi)
}

# The surfaces a search must visit: the interior, each ridge end alone and
# each pair.
.ridge_surfaces <- function(lik) {
  re <- .ridge_ends(lik)
  s <- list()
  for (lo in re$lower) s[[length(s) + 1L]] <- list(lo = lo, hi = NULL)
  for (hi in re$upper) s[[length(s) + 1L]] <- list(lo = NULL, hi = hi)
  for (lo in re$lower) for (hi in re$upper) s[[length(s) + 1L]] <- list(lo = lo, hi = hi)
  s
}

.fit_censored <- function(lik, pooled, start, control, win = NULL, quick = FALSE) {
  xs <- .pseudo_sample(pooled)
  if (length(unique(xs)) < 2L) {
    stop("'x' has no spread: the observations do not determine a scale", call. = FALSE)
  }
  # The quantile fit of the stand-in sample, made when first needed: with a
  # start given, the centre and spread of the coordinates are the sample's
  # median and interquartile range.
  qf_cache <- NULL
  qfit <- function() {
    if (is.null(qf_cache)) qf_cache <<- .fit_quantile(xs, 7)
    qf_cache
  }
  if (is.null(start)) {
    m0 <- qfit()$estimate[1L]
    s0 <- qfit()$estimate[2L]
  } else {
    m0 <- stats::median(xs)
    s0 <- stats::IQR(xs)
  }
  if (!(s0 > 0) || !is.finite(s0)) s0 <- stats::sd(xs)
  if (!is.null(control$maxit)) control$iter.max <- control$maxit
  control$maxit <- NULL
  ctrl <- utils::modifyList(list(eval.max = 400L, iter.max = 300L, rel.tol = 1e-12), control)
  # Heavier tails until every observation has positive probability: the
  # support of the quantile fit of the stand-in sample may leave some out.
  heavier <- function(p) {
    for (i in 1:40) {
      if (is.finite(.interval_loglik(lik, p))) return(p)
      p[4L] <- p[4L] + 0.1 * (1 - p[4L])
      p[3L] <- 0.9 * p[3L]
    }
    NULL
  }
  # The whole search of a plain sample on the stand-in sample: it finds the
  # separate maxima of multimodal data, which a local search from the
  # quantile fit misses.
  # (on an evenly spread 300 of a longer stand-in sample: the start needs
  # the basin, which the local search then climbs on the data)
  plain <- function() {
    ys <- if (length(xs) > 600L) xs[unique(round(seq(1, length(xs), length.out = 300L)))] else xs
    f <- tryCatch(suppressWarnings(.fit_optim(ys, 0L, NULL, 7, list())), error = function(e) NULL)
    if (is.null(f) || !all(is.finite(f$estimate))) NULL else heavier(f$estimate)
  }
  # A long sample: the whole search on an evenly spread part of its rows
  # first, whose estimate the full sample then refines in a few steps.
  sub <- NULL
  if (!quick && length(pooled$left) > 4L * .SUB_ROWS) {
    sp <- .sub_rows(pooled)
    sub <- tryCatch(.fit_censored(.interval_lik(sp, win), sp, start, control, win, quick = TRUE),
                    error = function(e) NULL)
  }
  starts <- if (!is.null(sub)) {
    list(function() heavier(sub$par), function() heavier(qfit()$estimate), function() c(m0, s0, 0, 0.5))
  } else {
    list(if (!is.null(start)) function() .fit_start(start, NULL),
         plain, function() heavier(qfit()$estimate), function() c(m0, s0, 0, 0.5),
         function() c(m0, s0, 0, 0.9), function() c(m0, s0, 0, 0.99))
  }
  # Starts in turn: two converged searches from different ones, or one
  # from a given start or from the part of a long sample.
  need <- if (!is.null(start) || !is.null(sub)) 1L else 2L
  best <- NULL
  tried <- 0L
  for (make in starts) {
    if (is.null(make)) next
    s <- make()
    if (is.null(s)) next
    r <- .interior_climb(lik, s, m0, s0, ctrl)
    if (is.null(r)) next
    if (r$convergence == 0L) tried <- tried + 1L
    if (is.null(best) || r$value > best$value) best <- r
    if (best$convergence == 0L && tried >= need) break
  }
  if (is.null(sub)) {
    best <- .search_ridges(lik, best, ctrl)
  } else if (!is.null(sub$lo) || !is.null(sub$hi)) {
    # the part of a long sample chose its surface: its ridge only, from its
    # point
    # (the full sample's ends of the same kind: its extremes reach further)
    re <- .ridge_ends(lik)
    same <- function(e, ends) {
      if (is.null(e)) return(NULL)
      for (f in ends) if (f$side == e$side) return(f)
      NULL
    }
    lo <- same(sub$lo, re$lower)
    hi <- same(sub$hi, re$upper)
    r <- if (!is.null(lo) || !is.null(hi)) .ridge_fit(lik, sub$par, lo, hi, ctrl)
    if (!is.null(r) && is.finite(r$value) && (is.null(best) || r$value > best$value ||
        (best$convergence != 0L && r$convergence == 0L))) best <- r
  }
  best <- .onto_ridge(lik, best, ctrl)
  if (is.null(best)) {
    stop("no starting point gives every observation a positive probability", call. = FALSE)
  }
  if (quick) return(best)
  fin <- .interval_finish(lik, .hold_exact_ends(lik, best), m0, s0)
  conv <- if (best$convergence == 0L || isTRUE(fin$decrement < 1e-8)) 0L else 1L
  if (conv != 0L) {
    warning(sprintf("fitgl: the optimiser did not converge (%s); the fit is its best point",
                    best$message), call. = FALSE)
  }
  list(estimate = fin$par, vcov = fin$vcov, loglik = unname(fin$value), convergence = conv,
       message = if (conv == 0L) "converged" else best$message,
       iterations = as.integer(best$iterations),
       start = start, unbounded = FALSE, boundary = .support_corner(fin$par, lik),
       ridge = list(lo = best$lo, hi = best$hi))
}

# A quarter-thousand of the rows of a longer sample, each weighing the rows
# it stands for (its values estimate the full ones), made once per
# likelihood; the likelihood itself for a short sample.
.screen_lik <- function(lik) {
  if (length(lik$w) <= 500L) return(lik)
  memo <- lik$memo
  if (!is.null(memo$screen)) return(memo$screen)
  sp <- .sub_rows(list(left = lik$left, right = lik$right, weights = lik$w), 250L)
  slik <- .interval_lik(sp, lik$window)
  if (!is.null(memo)) memo$screen <- slik
  slik
}

# The interior search from par, first on the screen's rows where the
# sample is longer (an evaluation there costs a quarter or less), then on
# all of them from where that ends: a few Newton steps instead of the whole
# climb.  Where the second stage cannot start or stalls, the whole climb
# from par.
.interior_climb <- function(lik, par, m0, s0, ctrl) {
  slik <- .screen_lik(lik)
  if (identical(slik, lik)) return(.interior_search(lik, par, m0, s0, ctrl))
  sc <- utils::modifyList(ctrl, list(rel.tol = max(ctrl$rel.tol, 1e-8)))
  pre <- .interior_search(slik, par, m0, s0, sc)
  r <- if (!is.null(pre) && all(is.finite(pre$par))) .interior_search(lik, pre$par, m0, s0, ctrl)
  if (is.null(r) || r$convergence != 0L) {
    r0 <- .interior_search(lik, par, m0, s0, ctrl)
    if (is.null(r) || (!is.null(r0) && (r0$value > r$value || r0$convergence == 0L))) r <- r0
  }
  r
}

# The ridges where an end of the support sits on the data, each screened
# at a few points (the best point so far moved onto it, and shapes whose
# held end has a finite density there) and searched from the best of them
# where that comes within a margin of the best point so far (the same
# margin as the search of plain samples); a ridge with both ends held only
# where both its ends were searched alone.  Returns the best point.
.search_ridges <- function(lik, best, ctrl) {
  shapes <- list(c(1.5, 0.3), c(1.5, -0.3), c(3, 1), c(1.2, 1.2), c(2, 2))
  searched <- character()
  key <- function(e) if (is.null(e)) "" else paste(e$at, e$side)
  # the screen of a long sample on a quarter-thousand of its rows, each
  # weighing the rows it stands for (its values estimate the full ones)
  slik <- .screen_lik(lik)
  stop_at <- if (is.null(best)) -Inf else .interval_eval(slik, best$par, 0L)[1L]
  for (sf in .ridge_surfaces(lik)) {
    both <- !is.null(sf$lo) && !is.null(sf$hi)
    if (both && !(key(sf$lo) %in% searched && key(sf$hi) %in% searched)) next
    iqr <- if (is.null(best)) NA else best$par[2L]
    if (!is.finite(iqr)) iqr <- diff(range(lik$pts)) / 2
    cand <- list()
    if (!is.null(best)) {
      cand[[1L]] <- best$par
      # and its shape with a held end's exponent raised above 1, where an
      # exact observation has a finite density on the end
      e <- unlist(.gl_exponents(best$par[3L], best$par[4L]))
      up <- c(!is.null(sf$lo) && sf$lo$side < 0, !is.null(sf$hi) && sf$hi$side > 0)
      if (any(up & e < 1.1)) {
        e[up] <- pmax(e[up], 1.1)
        cand[[2L]] <- c(NA, best$par[2L], .shape_at_exponents(e[1L], e[2L]))
      }
    }
    for (e in shapes) {
      ee <- if (!is.null(sf$lo)) e else rev(e)
      sh <- .shape_at_exponents(ee[1L], ee[2L])
      cand[[length(cand) + 1L]] <- c(NA, iqr, sh)
    }
    # the support ends of every candidate shape in one call
    cm <- matrix(unlist(cand), 4L)
    ends <- matrix(suppressWarnings(qgl(rep(c(0, 1), ncol(cm)), 0, 1, rep(cm[3L, ], each = 2L),
                                        rep(cm[4L, ], each = 2L))), 2L)
    vals <- vapply(seq_along(cand), function(j) {
      p <- cand[[j]]
      q <- .ridge_par(p[2L], p[3L], p[4L], sf$lo, sf$hi, ends[, j])
      if (is.null(q) || !all(is.finite(q)) || !(q[2L] > 0)) return(-Inf)
      .interval_eval(slik, q, 0L)[1L]
    }, 0)
    if (!any(is.finite(vals))) next
    top <- if (is.finite(stop_at)) stop_at else if (is.null(best)) -Inf else best$value
    if (max(vals) < top - (3 + 0.002 * abs(top))) next
    searched <- c(searched, key(sf$lo), key(sf$hi))
    r <- .ridge_fit(lik, cand[[which.max(vals)]], sf$lo, sf$hi, ctrl)
    if (is.null(r) || !is.finite(r$value)) next
    # higher, or as high and converged where the best stalled against the
    # ridge from the interior
    tol <- if (is.null(best)) 0 else 1e-10 * abs(best$value)
    if (is.null(best) || r$value > best$value + tol ||
        (best$convergence != 0L && r$convergence == 0L && r$value >= best$value - 1e6 * tol)) {
      best <- r
    }
  }
  best
}

# An interior maximum whose support end sits on a ridge end is a corner of
# the likelihood, where its curvature is not the information: the same
# point as the maximum of that ridge, if the ridge's search reaches as high.
.onto_ridge <- function(lik, best, ctrl) {
  if (is.null(best) || !is.null(best$lo) || !is.null(best$hi)) return(best)
  sup <- glsupport(best$par)
  tol <- 1e-7 * best$par[2L]
  re <- .ridge_ends(lik)
  pick <- function(e, ends) {
    if (!is.finite(e)) return(NULL)
    for (r in ends) if (abs(e - r$at) <= tol) return(r)
    NULL
  }
  lo <- pick(sup[1L], re$lower)
  hi <- pick(sup[2L], re$upper)
  if (is.null(lo) && is.null(hi)) return(best)
  r <- .ridge_fit(lik, best$par, lo, hi, ctrl)
  if (!is.null(r) && is.finite(r$value) && r$value >= best$value - 1e-9 * abs(best$value)) r else best
}

# Every k-th of the pooled rows (in the order of their ends), k chosen for
# about .SUB_ROWS rows, each weighing the k rows it stands for.
.SUB_ROWS <- 1000L
.sub_rows <- function(pooled, rows = .SUB_ROWS) {
  n <- length(pooled$left)
  k <- ceiling(n / rows)
  i <- seq.int(1L, n, by = k)
  w <- pooled$weights
  list(left = pooled$left[i], right = pooled$right[i],
       weights = as.double(rowsum(w, (seq_len(n) - 1L) %/% k, reorder = FALSE)))
}

# A ridge end held on an exact observation put on it as the distribution
# functions compute it (med moved by a few units in the last place), so that
# the log-likelihood of the fit is the sum of log densities and log
# probabilities at its estimate.
.hold_exact_ends <- function(lik, best) {
  pin <- (!is.null(best$lo) && best$lo$side < 0) + 2L * (!is.null(best$hi) && best$hi$side > 0)
  if (pin == 0L) return(best)
  xe <- sort(lik$left[lik$exact])
  best$par <- .fit_hold(xe, best$par, pin)
  best$value <- .interval_eval(lik, best$par, 0L)[1L]
  best
}

# The end of a search: on the interior a Newton step when it raises the
# likelihood, and the covariance from the observed information; on a ridge
# the covariance of the free parameters mapped to all four.
.interval_finish <- function(lik, best, m0, s0) {
  par <- best$par
  o <- .interval_loglik(lik, par, scores = TRUE)
  H <- o$hessian
  g <- o$value[-1L]
  if (is.null(best$lo) && is.null(best$hi)) {
    ch <- if (all(is.finite(H))) tryCatch(chol(-H), error = function(e) NULL)
    V <- if (is.null(ch)) NULL else chol2inv(ch)
    dec <- NA
    if (!is.null(V)) {
      step <- as.double(V %*% g)
      dec <- sum(g * step)
      np <- par + step
      # (a step whose predicted gain is below the search's tolerance of
      # the log-likelihood changes nothing a fit reports)
      if (is.finite(dec) && dec / 2 > 1e-12 * max(1, abs(o$value[1L])) && np[2L] > 0 &&
          abs(np[3L]) < 1 && np[4L] > 0 && np[4L] < 1) {
        no <- .interval_loglik(lik, np, scores = TRUE)
        if (is.finite(no$value[1L]) && no$value[1L] > o$value[1L]) {
          par <- np
          o <- no
          ch <- if (all(is.finite(o$hessian))) tryCatch(chol(-o$hessian), error = function(e) NULL)
          if (!is.null(ch)) V <- chol2inv(ch)
          dec <- sum(o$value[-1L] * (V %*% o$value[-1L]))
        }
      }
    }
    return(list(par = par, value = o$value[1L], vcov = V, decrement = dec))
  }
  # The information of the free coordinates by the chain rule (the
  # gradient term of the map left out: the free gradient is 0 at the
  # maximum on the ridge), mapped back to the four parameters.
  J <- .ridge_jac(par, best$lo, best$hi)
  V <- NULL
  if (all(is.finite(H)) && all(is.finite(J))) {
    Hf <- crossprod(J, H %*% J)
    ch <- tryCatch(chol(-Hf), error = function(e) NULL)
    if (!is.null(ch)) V <- J %*% chol2inv(ch) %*% t(J)
  }
  list(par = par, value = o$value[1L], vcov = V, decrement = NA)
}

# Which end of the support ("lower", "upper", "both" or "none") sits on a
# ridge end of the data (an exact extreme or the outer end of an interval),
# to 1e-7 of the scale.
.support_corner <- function(par, lik) {
  sup <- glsupport(par)
  re <- .ridge_ends(lik)
  tol <- 1e-7 * par[2L]
  on <- function(e, ends) is.finite(e) && any(vapply(ends, function(r) abs(e - r$at) <= tol, NA))
  lo <- on(sup[1L], re$lower)
  hi <- on(sup[2L], re$upper)
  if (lo && hi) "both" else if (lo) "lower" else if (hi) "upper" else "none"
}

# ---- profile intervals ---------------------------------------------------------

# The likelihood of a censored, interval, rounded or truncated fit, rebuilt
# from what the fit keeps.
.fit_interval_lik <- function(object) {
  d <- .frame_intervals(object$data)
  win <- object$truncation
  pooled <- .pool_rows(d$left, d$right, object$weights)
  .interval_lik(pooled, win)
}

# Parameter k on the scale where it is free, and back.
.iv_z <- function(k, p) switch(k, p, log(p), atanh(p), stats::qlogis(p))
.iv_p <- function(k, z) switch(k, z, exp(z), tanh(z), stats::plogis(z))
.iv_edge <- function(k) c(Inf, Inf, .Z_LIM[3L], .Z_LIM[4L])[k]

#' @name confint.glfit
#' @section Censored, interval, rounded and truncated fits:
#' The default intervals of these fits are profile intervals of their
#' likelihood (the probabilities of the intervals, the densities of the exact
#' values, conditioned on a truncation window): each profile point is the
#' best of a search over the other three parameters on the interior of the
#' space and of searches on every ridge where an end of the support sits on
#' the data (the smallest or largest exact value, or the outer end of an
#' interval beyond them), each warm-started from the neighbouring point; the
#' limits are where that profile falls half the chi-squared quantile below
#' the maximum, found by bisection on the free scale of the parameter. The
#' profile is followed two steps past a first crossing, so that a region
#' with a short gap gives its hull. Where the fit pins an end, the chi-squared
#' cut is the large-sample approximation of the free parameters' statistic
#' with the end held (an error of order 1/n in the end); its coverage in
#' small samples is not calibrated. `method = "wald"` gives the intervals
#' of the observed information, of the free parameters on a ridge.
NULL

# The profile interval c(lower, upper) of parameter k of an interval-data fit.
.interval_profile_ci <- function(object, k, level) {
  lik <- .fit_interval_lik(object)
  est <- unname(object$estimate)
  lmax <- .interval_eval(lik, est, 0L)[1L]
  if (!is.finite(lmax)) return(c(NA_real_, NA_real_))
  m0 <- est[1L]
  s0 <- est[2L]
  ctrl <- list(eval.max = 300L, iter.max = 200L, rel.tol = 1e-10)
  surfaces <- .ridge_surfaces(lik)
  cut <- lmax - stats::qchisq(level, 1) / 2
  fixed <- replace(logical(4L), k, TRUE)
  # The profile at value v: the best of the interior and of the ridges, each
  # from the previous point of its own surface (warm) and from the estimate.
  prof <- function(v, warm) {
    out <- list(value = -Inf, warm = warm)
    consider <- function(r, key) {
      if (is.null(r) || !is.finite(r$value)) return()
      out$warm[[key]] <<- r
      if (r$value > out$value) {
        out$value <<- r$value
        out$par <<- r$par
      }
    }
    # from the neighbouring point of the surface, or the estimate at first
    from <- function(key) {
      if (!is.null(warm[[key]])) list(replace(warm[[key]]$par, k, v)) else list(replace(est, k, v))
    }
    for (i in seq_along(surfaces)) {
      sf <- surfaces[[i]]
      key <- paste0("ridge", i)
      both <- !is.null(sf$lo) && !is.null(sf$hi)
      run <- function(s) {
        tryCatch(if (both && k <= 2L) .ridge_both_held(lik, s, sf$lo, sf$hi, k) else
                   if (k == 2L) .ridge_fit(lik, s, sf$lo, sf$hi, ctrl, fix_iqr = TRUE) else
                   .ridge_search(lik, s, sf$lo, sf$hi, ctrl, fixed), error = function(e) NULL)
      }
      r <- run(from(key)[[1L]])
      # a search from the neighbouring point that stalled: again from the
      # estimate, and the better kept
      if (!is.null(warm[[key]]) && (is.null(r) || r$convergence != 0L) &&
          !(max(out$value, r$value %||% -Inf) >= cut)) {
        r2 <- run(replace(est, k, v))
        if (!is.null(r2) && (is.null(r) || r2$value > r$value)) r <- r2
      }
      consider(r, key)
    }
    # the interior: from its neighbouring point, and from the best ridge
    # point so far with its scale widened a little (its ends then just
    # clear the data), where the held value leaves the estimate's
    # neighbourhood without a start that holds the data
    starts <- from("interior")
    if (is.finite(out$value) && (k != 2L)) {
      starts <- c(starts, list(replace(out$par, 2L, out$par[2L] * (1 + 1e-6))))
    }
    starts <- c(starts, list(.iv_repair(lik, replace(est, k, v), k)))
    bi <- NULL
    for (s in starts) {
      # more starts only where the point is not yet known to be inside
      if (!is.null(bi) && max(bi$value, out$value) >= cut) break
      if (is.null(s)) next
      s <- .iv_feasible(lik, s, k)
      if (is.null(s)) next
      r <- .interior_search(lik, s, m0, s0, ctrl, fixed)
      if (!is.null(warm$interior) && (is.null(r) || r$convergence != 0L) &&
          !(max(out$value, r$value %||% -Inf) >= cut)) {
        s2 <- .iv_feasible(lik, replace(est, k, v), k)
        r2 <- if (!is.null(s2)) .interior_search(lik, s2, m0, s0, ctrl, fixed)
        if (!is.null(r2) && (is.null(r) || r2$value > r$value)) r <- r2
      }
      if (!is.null(r) && is.finite(r$value) && (is.null(bi) || r$value > bi$value)) bi <- r
    }
    if (!is.null(bi)) {
      out$warm$interior <- bi
      if (bi$value > out$value) {
        out$value <- bi$value
        out$par <- bi$par
      }
    }
    out
  }
  se <- suppressWarnings(sqrt(object$vcov[k, k]))
  z0 <- .iv_z(k, est[k])
  h <- if (is.finite(se) && se > 0) se * c(1, 1 / est[2L], 1 / (1 - est[3L]^2),
                                           1 / (est[4L] * (1 - est[4L])))[k] else
    c(0.1 * est[2L], 0.1, 0.1, 0.2)[k]
  h <- min(max(h, 1e-4), 2)
  side <- function(s) {
    warm <- list()
    zin <- z0
    fin <- lmax - cut
    zout <- NA
    fout <- NA
    step <- h
    z <- z0
    edge <- .iv_edge(k)
    # step out, doubling, until the profile falls below the cut twice in a
    # row (a region with a gap gives its hull) or the edge of the space
    below <- 0L
    for (it in 1:25) {
      z <- z + s * step
      if (abs(z) >= edge) {
        z <- s * edge
      }
      pr <- prof(.iv_p(k, z), warm)
      warm <- pr$warm
      if (pr$value >= cut) {
        zin <- z
        fin <- pr$value - cut
        zout <- NA
        below <- 0L
      } else {
        if (is.na(zout)) {
          zout <- z
          fout <- pr$value - cut
        }
        below <- below + 1L
        if (below >= 2L) break
      }
      if (abs(z) >= edge) break
      step <- step * 1.6
    }
    if (is.na(zout)) return(.iv_p(k, zin))
    # the crossing between the last point inside and the first outside:
    # regula falsi (Illinois) on the profile less the cut, bisection where
    # the profile is not finite
    a <- zin
    b <- zout
    fa <- fin
    fb <- fout
    side_kept <- 0L
    for (it in 1:30) {
      if (abs(b - a) <= 1e-3 * h) break
      m <- if (is.finite(fa) && is.finite(fb) && fa > fb) a + (b - a) * fa / (fa - fb) else (a + b) / 2
      # keep the trial point off the ends of the bracket
      m <- min(max(m, min(a, b) + 0.05 * abs(b - a)), max(a, b) - 0.05 * abs(b - a))
      pr <- prof(.iv_p(k, m), warm)
      warm <- pr$warm
      fm <- pr$value - cut
      if (fm >= 0) {
        a <- m
        fa <- fm
        if (side_kept == 1L) fb <- fb / 2
        side_kept <- 1L
      } else {
        b <- m
        fb <- fm
        if (side_kept == -1L) fa <- fa / 2
        side_kept <- -1L
      }
    }
    if (is.finite(fa) && is.finite(fb) && fa > fb) a + (b - a) * fa / (fa - fb) -> zc else zc <- (a + b) / 2
    .iv_p(k, zc)
  }
  c(side(-1), side(1))
}

# par with its support moved to clear the data by a margin (med shifted,
# or iqr widened where med is held), parameter k kept: a start whose tails
# keep the shape.
.iv_repair <- function(lik, par, k) {
  e <- .std_ends(par[3L], par[4L])
  lo <- min(lik$pts)
  hi <- max(lik$pts)
  span <- hi - lo
  for (i in 1:2) {
    ends <- par[1L] + par[2L] * e
    need_lo <- is.finite(ends[1L]) && ends[1L] > lo - 0.01 * span
    need_hi <- is.finite(ends[2L]) && ends[2L] < hi + 0.01 * span
    if (!need_lo && !need_hi) return(par)
    if (k != 2L && is.finite(e[2L] - e[1L])) {
      par[2L] <- max(par[2L], 1.02 * span / (e[2L] - e[1L]))
    } else if (k != 2L) {
      par[2L] <- par[2L] * 2
    }
    if (k != 1L) {
      if (need_lo) par[1L] <- lo - 0.01 * span - par[2L] * e[1L]
      else if (need_hi) par[1L] <- hi + 0.01 * span - par[2L] * e[2L]
    }
  }
  par
}

# A start with parameter k held whose likelihood is finite: heavier tails
# (or a wider scale when xi is the one held) until every observation has a
# positive probability; NULL where none does.
.iv_feasible <- function(lik, par, k) {
  for (i in 1:40) {
    if (is.finite(.interval_eval(lik, par, 0L)[1L])) return(par)
    if (k != 4L) par[4L] <- par[4L] + 0.1 * (1 - par[4L]) else par[2L] <- par[2L] * 1.25
    if (k != 3L) par[3L] <- 0.9 * par[3L]
  }
  NULL
}
