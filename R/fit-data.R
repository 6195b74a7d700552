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
#' contribution. The search is [stats::nlminb()] in the unconstrained
#' coordinates with the gradient from the closed forms of the quantile
#' function (implicit differentiation at the probabilities of the ends) and
#' the outer product of the scores as its Hessian, from the quantile fit of
#' a stand-in sample (exact values, midpoints, finite ends); the standard
#' errors come from the observed information. The fit has the components of
#' any other, with `censored = TRUE`, `observed` (the numbers of exact,
#' left-, right- and interval-censored rows), `rounding`, `truncation`,
#' `weights`, `boundary` and `data`, the data frame of `left` and `right` ends (`NA` for open
#' ends). A rounded sample has a bounded likelihood where the density of
#' its ties makes the plain one grow without bound.
#'
#' Errors: `method` other than `"mle"` (unless every row is exact and there
#' is no window), rows with `left > right`, rows with both ends `NA`,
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
  lik <- .interval_lik(pooled, win)
  fit <- .fit_censored(lik, pooled, start, control, win)
  fit$method <- "mle"
  fit$type <- 7
  fit$n <- sum(d$weights %||% rep(1, length(d$left)))
  fit$data <- data.frame(left = ifelse(d$left == -Inf, NA_real_, d$left),
                         right = ifelse(d$right == Inf, NA_real_, d$right))
  fit$call <- call
  fit$weights <- d$weights
  obj <- .fit_object(fit)
  obj$weights <- d$weights
  obj$boundary <- fit$boundary
  obj$censored <- TRUE
  obj$observed <- .observed_kinds(d$left, d$right)
  obj$rounding <- rounding
  obj$truncation <- if (is.null(win)) NULL else win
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
# ends (sorted), which of them are exact observations, and the index of each
# interval end in them (0 for an open end).
.interval_lik <- function(pooled, win) {
  l <- pooled$left
  r <- pooled$right
  w <- pooled$weights
  ex <- l == r
  ends <- c(l[is.finite(l)], r[is.finite(r) & !ex])
  if (!is.null(win)) ends <- c(ends, win[is.finite(win)])
  pts <- sort(unique(ends))
  idx <- function(v) ifelse(is.finite(v), match(v, pts), 0L)
  list(pts = pts,
       ex_i = match(l[ex], pts), ex_w = w[ex],
       lo_i = idx(l[!ex]), hi_i = idx(r[!ex]), iv_w = w[!ex],
       win_lo = if (is.null(win)) NULL else idx(win[1L]),
       win_hi = if (is.null(win)) NULL else idx(win[2L]),
       total = sum(w))
}

# The standard law (med 0, iqr 1) at the points z, each on the side of the
# median where its tail keeps its digits: p is the lower tail probability
# below the median and the upper one above it, computed on the mirrored law
# (chi -> -chi, z -> -z), where it is a lower tail again.  On that law (the
# point's frame, exponents af of u and bf of 1 - u) the quantile function
# R(u) = (g_af(u) - g_bf(1 - u) - S(1/2)) / D equals the point's z there,
# and its density R', their derivatives in the frame's chi and in xi, and
# R'' are closed forms in u.
.tail_side <- function(z, chi, xi, deriv, dens, near = NULL) {
  up <- z > 0
  s <- 1 - 2 * up
  e <- .gl_exponents(chi, xi)
  k <- up + 1L # 1 on the law itself, 2 on the mirrored one
  af <- c(e$a, e$b)[k]
  bf <- c(e$b, e$a)[k]
  D <- .iqr_s(e$a, e$b)
  p <- numeric(length(z))
  todo <- rep(TRUE, length(z))
  if (!is.null(near)) {
    # Probabilities at parameters a step of 1e-6 away: two Newton steps on
    # the closed forms from there, exact to rounding, where a search would
    # cost several times as much.  Points that changed side, sit at an end
    # of the support or do not settle are searched as usual.
    j <- which(near$up == up & near$p > 0 & near$p < 0.75)
    if (length(j)) {
      pj <- near$p[j]
      zf <- s[j] * z[j]
      l1 <- !up[j]
      for (it in 1:2) {
        # (a step that left (0, 1) is not followed: such points are searched)
        ok <- is.finite(pj) & pj > 0 & pj < 1
        r <- rep(NaN, length(j))
        a1 <- ok & l1
        a2 <- ok & !l1
        r[a1] <- qgl(pj[a1], 0, 1, chi, xi)
        r[a2] <- qgl(pj[a2], 0, 1, -chi, xi)
        d1 <- (exp((af[j] - 1) * log(pmax(pj, 0))) + exp((bf[j] - 1) * log1p(-pmin(pj, 1)))) / D
        pj <- pj - (r - zf) / d1
      }
      good <- is.finite(pj) & pj > 0 & pj < 1 &
        abs(pj - near$p[j]) <= 1e-3 * near$p[j]
      p[j[good]] <- pj[good]
      todo[j[good]] <- FALSE
    }
  }
  lo <- which(!up & todo)
  hi <- which(up & todo)
  if (length(lo)) p[lo] <- pgl(z[lo], 0, 1, chi, xi)
  if (length(hi)) p[hi] <- pgl(-z[hi], 0, 1, -chi, xi)
  out <- list(p = p, up = up, s = s)
  if (!deriv && !dens) return(out)
  lu <- log(p)
  lv <- log1p(-p)
  ua1 <- exp((af - 1) * lu)
  vb1 <- exp((bf - 1) * lv)
  rp <- (ua1 + vb1) / D
  rp[p == 0] <- Inf
  out$rp <- rp
  if (!deriv) return(out)
  # The terms at fixed x (1/4, 1/2, 3/4) depend on the frame only.
  lq <- .LOG_QUARTILES
  ex <- c(e$a, e$b)
  dD <- .dg_t(ex, lq[3L]) - .dg_t(ex, lq[1L])
  dh <- .dg_t(ex, -.LOG2)
  dDa <- dD[k]
  dDb <- dD[3L - k]
  zf <- s * z
  Ra <- (.dg_t(af, lu) - dh[k] - zf * dDa) / D
  Rb <- (dh[3L - k] - .dg_t(bf, lv) - zf * dDb) / D
  # a = beta + alpha, b = alpha - beta
  dbeta <- 0.5 / (1 - chi * chi)^1.5
  dalpha <- -0.125 / (xi * (1 - xi))^1.5
  out$rc <- (Ra - Rb) * dbeta
  out$rx <- (Ra + Rb) * dalpha
  out$af <- af
  out$bf <- bf
  out$D <- D
  out$dDa <- dDa
  out$dDb <- dDb
  out$ua1 <- ua1
  out$vb1 <- vb1
  out$lu <- lu
  out$lv <- lv
  out$dbeta <- dbeta
  out$dalpha <- dalpha
  out
}

# d/dt of g_t(x) = (x^t - 1)/t, given L = log x: L^2 phi(t L) with
# phi(s) = (e^s (s - 1) + 1)/s^2, by its series sum_k (k + 1) s^k/(k + 2)!
# near s = 0, where the closed form cancels.
.dg_t <- function(t, L) {
  n <- max(length(t), length(L))
  sv <- rep_len(t * L, n)
  r <- (expm1(sv) * (sv - 1) + sv) / (sv * sv)
  small <- abs(sv) < 0.5
  small[is.na(small)] <- FALSE
  if (any(small)) {
    x <- sv[small]
    tot <- 0
    for (k in 16:0) tot <- tot * x + (k + 1) / factorial(k + 2)
    r[small] <- tot
  }
  rep_len(L, n)^2 * r
}

# Log-likelihood at par = c(med, iqr, chi, xi) and, with grad = TRUE, its
# gradient.
.interval_loglik <- function(lik, par, grad = FALSE, scores = FALSE, near = NULL) {
  m <- par[1L]
  sc <- par[2L]
  chi <- par[3L]
  xi <- par[4L]
  z <- (lik$pts - m) / sc
  ts <- .tail_side(z, chi, xi, deriv = grad, dens = length(lik$ex_i) > 0L, near = near)
  p <- ts$p
  # F at each end and, with the gradient, dF in (med, iqr, chi, xi).  On the
  # mirrored side the sign of the chi derivative is carried by the mirror
  # itself and that of xi flips with the complement.
  val <- 0
  g <- numeric(4L)
  sc_rows <- NULL
  sc_w <- NULL
  if (grad) {
    live <- p > 0 & is.finite(ts$rp)
    f0 <- 1 / ts$rp
    dF <- cbind(-f0 / sc, -f0 * z / sc, -ts$rc * f0, -ts$s * ts$rx * f0)
    dF[!live, ] <- 0
  }
  # Probability of (a, b] from the ends' tails, and its gradient.
  interval <- function(ia, ib) {
    pa <- numeric(length(ia))
    pb <- numeric(length(ib))
    ua <- rep(FALSE, length(ia))
    ub <- rep(TRUE, length(ib))
    fa <- ia > 0
    fb <- ib > 0
    pa[fa] <- p[ia[fa]]
    ua[fa] <- ts$up[ia[fa]]
    pb[fb] <- p[ib[fb]]
    ub[fb] <- ts$up[ib[fb]]
    pr <- 1 - (pa + pb)
    both_lo <- !ua & !ub
    both_up <- ua & ub
    pr[both_lo] <- pb[both_lo] - pa[both_lo]
    pr[both_up] <- pa[both_up] - pb[both_up]
    res <- list(pr = pr)
    if (grad) {
      d <- matrix(0, length(ia), 4L)
      if (any(fb)) d[fb, ] <- dF[ib[fb], , drop = FALSE]
      if (any(fa)) d[fa, ] <- d[fa, , drop = FALSE] - dF[ia[fa], , drop = FALSE]
      res$d <- d
    }
    res
  }
  if (length(lik$lo_i)) {
    iv <- interval(lik$lo_i, lik$hi_i)
    val <- val + sum(lik$iv_w * log(iv$pr))
    if (grad) {
      si <- iv$d / iv$pr
      g <- g + colSums(lik$iv_w * si)
      if (scores) {
        sc_rows <- si
        sc_w <- lik$iv_w
      }
    }
  }
  if (length(lik$ex_i)) {
    i <- lik$ex_i
    rp <- ts$rp[i]
    # A point at or beyond an end of the support (probability 0 on its side)
    # has density 0 there: the likelihood is 0.
    if (any(p[i] == 0)) {
      if (scores) return(list(value = c(-Inf, rep(NaN, 4L)), bhhh = matrix(NaN, 4L, 4L)))
      return(if (grad) c(-Inf, rep(NaN, 4L)) else -Inf)
    }
    val <- val + sum(lik$ex_w * (-log(rp) - log(sc)))
    if (grad) {
      pi <- p[i]
      s <- ts$s[i]
      # log f0 = -log R'(p); its derivatives in z (through p) and in the
      # shape at fixed z, on the side where p was computed.
      # R'' and the derivatives of R' in the frame's exponents, closed forms.
      af <- ts$af[i]
      bf <- ts$bf[i]
      ua1 <- ts$ua1[i]
      vb1 <- ts$vb1[i]
      D <- ts$D
      rpp <- ((af - 1) * ua1 / pi - (bf - 1) * vb1 / (1 - pi)) / D
      rpa <- (ua1 * ts$lu[i] - rp * ts$dDa[i]) / D
      rpb <- (vb1 * ts$lv[i] - rp * ts$dDb[i]) / D
      rpc <- (rpa - rpb) * ts$dbeta
      rpx <- (rpa + rpb) * ts$dalpha
      rc <- ts$rc[i]
      rx <- ts$rx[i]
      dz <- s * (-rpp / rp^2)
      dc <- s * (-(rpc - rpp * rc / rp) / rp)
      dx <- -(rpx - rpp * rx / rp) / rp
      zi <- z[i]
      w <- lik$ex_w
      se <- cbind(-dz / sc, -1 / sc - zi * dz / sc, dc, dx)
      g <- g + colSums(w * se)
      if (scores) {
        sc_rows <- rbind(sc_rows, se)
        sc_w <- c(sc_w, w)
      }
    }
  }
  if (!is.null(lik$win_lo)) {
    tw <- interval(lik$win_lo, lik$win_hi)
    val <- val - lik$total * log(tw$pr)
    if (grad) {
      st <- as.double(tw$d) / tw$pr
      g <- g - lik$total * st
      if (scores) sc_rows <- sweep(sc_rows, 2L, st)
    }
  }
  g <- unname(g)
  res <- if (grad) c(val, g) else val
  # The probabilities, to start the evaluations at nearby parameters from.
  if (grad) attr(res, "near") <- list(p = p, up = ts$up)
  if (scores) return(list(value = res, bhhh = unname(crossprod(sc_rows * sqrt(sc_w)))))
  res
}

# ---- the optimiser ------------------------------------------------------------

# A plain sample standing for the data, for the starting values: exact
# values, midpoints of finite intervals, the finite end of the others.
.pseudo_sample <- function(pooled) {
  l <- pooled$left
  r <- pooled$right
  v <- ifelse(is.finite(l) & is.finite(r), (l + r) / 2, ifelse(is.finite(l), l, r))
  k <- pmax(1L, round(pooled$weights / min(pooled$weights[pooled$weights > 0])))
  if (sum(k) > 1e5) k <- pmax(1L, round(k * 1e5 / sum(k)))
  sort(rep(v, k))
}

.fit_censored <- function(lik, pooled, start, control, win = NULL, quick = FALSE) {
  xs <- .pseudo_sample(pooled)
  if (length(unique(xs)) < 2L) {
    stop("'x' has no spread: the observations do not determine a scale", call. = FALSE)
  }
  qf <- .fit_quantile(xs, 7)
  m0 <- qf$estimate[1L]
  s0 <- qf$estimate[2L]
  if (!(s0 > 0) || !is.finite(s0)) s0 <- stats::sd(xs)
  W <- lik$total
  # Every call evaluates the value, the gradient and the outer product of
  # the scores at once: the inversions of the distribution function are
  # most of the cost, and the optimiser asks for all three at most points.
  cache <- new.env(parent = emptyenv())
  at <- function(z) {
    if (!identical(cache$z, z)) {
      par <- .from_z(z, m0, s0)
      o <- .interval_loglik(lik, par, TRUE, scores = TRUE)
      jac <- c(s0, par[2L], 1 - par[3L]^2, par[4L] * (1 - par[4L]))
      cache$z <- z
      cache$o <- o$value
      cache$f <- if (is.finite(o$value[1L])) -o$value[1L] / W else Inf
      g <- -o$value[-1L] * jac / W
      g[!is.finite(g)] <- 0
      cache$g <- g
      H <- o$bhhh * outer(jac, jac) / W
      cache$h <- if (all(is.finite(H))) H else diag(4L)
    }
    cache
  }
  fn <- function(z) at(z)$f
  gr <- function(z) at(z)$g
  hs <- function(z) at(z)$h
  # The Newton step of the polish below takes the last digits: the search
  # may stop at a relative change of 1e-8.
  ctrl <- utils::modifyList(list(eval.max = 400L, iter.max = 300L, rel.tol = 1e-8), control)
  run <- function(par) {
    z0 <- pmin(pmax(.to_z(par, m0, s0), -.Z_LIM + 1), .Z_LIM - 1)
    if (!is.finite(fn(z0))) return(NULL)
    # The outer product of the scores as the Hessian takes few steps where
    # the model describes the data; where it does not (an optimum pressed
    # against the edge of the shapes whose support holds the data), the
    # quasi-Newton search goes on from where it stopped.
    r <- stats::nlminb(z0, fn, gr, hs, lower = -.Z_LIM, upper = .Z_LIM,
                       control = utils::modifyList(ctrl, list(iter.max = min(ctrl$iter.max, 12L))))
    r$start <- par
    if (r$convergence == 0L) return(r)
    it <- r$iterations
    r <- stats::nlminb(r$par, fn, gr, lower = -.Z_LIM, upper = .Z_LIM, control = ctrl)
    r$iterations <- r$iterations + it
    r$start <- par
    r
  }
  # Heavier tails until every observation has positive probability: the
  # support of the quantile fit of the stand-in sample may leave some out.
  heavier <- function(p) {
    for (i in 1:40) {
      if (is.finite(.interval_loglik(lik, p))) return(p)
      p[4L] <- p[4L] + 0.1 * (1 - p[4L])
    }
    NULL
  }
  # Starts, each tried in turn until a search converges: the given one, or
  # for a long sample a fit to part of it, then the quantile fit of the
  # stand-in sample (made heavier when its support leaves out data), then
  # the logistic law.  Functions, so that a start is built only when needed.
  sub_start <- function() {
    if (quick || length(pooled$left) <= 4L * .SUB_ROWS) return(NULL)
    # Most steps from the start go a long way, and a long sample pays for
    # each in full: a fit to an evenly spread tenth (or less) of the rows
    # takes them, the full sample only the last few.
    sub <- .sub_rows(pooled)
    sf <- tryCatch(.fit_censored(.interval_lik(sub, win), sub, NULL, control, win, quick = TRUE),
                   error = function(e) NULL)
    sf$estimate
  }
  starts <- if (is.null(start)) {
    list(sub_start, function() heavier(qf$estimate), function() c(m0, s0, 0, 0.5))
  } else {
    list(function() .fit_start(start, qf), function() c(m0, s0, 0, 0.5))
  }
  best <- NULL
  for (make in starts) {
    s <- make()
    if (is.null(s)) next
    r <- run(s)
    if (!is.null(r) && (is.null(best) || r$objective < best$objective)) best <- r
    if (!is.null(best) && best$convergence == 0L) break
  }
  if (is.null(best)) {
    stop("no starting point gives every observation a positive probability", call. = FALSE)
  }
  par <- .from_z(best$par, m0, s0)
  if (quick) return(list(estimate = par))
  pol <- .interval_polish(lik, par, if (identical(cache$z, best$par)) cache$o)
  if (best$convergence != 0L && !isTRUE(pol$decrement < 1e-8)) {
    # An optimum against the edge of the shapes whose support holds the
    # data, where gradient steps keep meeting zero likelihood: a simplex
    # search, which only compares values, then the gradient search again.
    nm <- stats::optim(best$par, fn, method = "Nelder-Mead",
                       control = list(maxit = 2000L, reltol = 1e-14))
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
    pol <- .interval_polish(lik, par)
  }
  conv <- if (best$convergence == 0L || isTRUE(pol$decrement < 1e-8)) 0L else 1L
  # A bounded law may have its maximum with an end of its support on the
  # outer end of an interval, where the likelihood has a corner and no
  # gradient search reports convergence: that maximum is the estimate.
  boundary <- .support_corner(pol$par, pooled)
  if (conv != 0L && boundary != "none") {
    conv <- 0L
    best$message <- "maximum with an end of the support on an interval end"
  }
  if (conv != 0L) {
    warning(sprintf("fitgl: the optimiser did not converge (%s); the fit is its best point",
                    best$message), call. = FALSE)
  }
  list(estimate = pol$par, vcov = pol$vcov, loglik = unname(pol$value), convergence = conv,
       message = best$message, iterations = as.integer(best$iterations),
       start = best$start, unbounded = FALSE, boundary = boundary)
}

# Which end of the support ("lower", "upper", "both" or "none") sits on the
# finite end of an interval, to 1e-7 of the scale.
.support_corner <- function(par, pooled) {
  sup <- glsupport(par)
  iv <- pooled$left != pooled$right
  ends <- c(pooled$left[iv], pooled$right[iv])
  ends <- ends[is.finite(ends)]
  tol <- 1e-7 * par[2L]
  lo <- is.finite(sup[1L]) && any(abs(ends - sup[1L]) <= tol)
  hi <- is.finite(sup[2L]) && any(abs(ends - sup[2L]) <= tol)
  if (lo && hi) "both" else if (lo) "lower" else if (hi) "upper" else "none"
}

# Every k-th of the pooled rows (in the order of their ends), k chosen for
# about .SUB_ROWS rows, each weighing the k rows it stands for.
.SUB_ROWS <- 1000L
.sub_rows <- function(pooled) {
  n <- length(pooled$left)
  k <- ceiling(n / .SUB_ROWS)
  i <- seq.int(1L, n, by = k)
  w <- pooled$weights
  list(left = pooled$left[i], right = pooled$right[i],
       weights = as.double(rowsum(w, (seq_len(n) - 1L) %/% k, reorder = FALSE)))
}

# Observed information by forward differences of the gradient, and one
# Newton step when it raises the likelihood.
.interval_hess <- function(lik, par, g, near = NULL) {
  h <- 1e-6 * c(par[2L], par[2L], max(1e-3, 1 - abs(par[3L])), min(par[4L], 1 - par[4L]))
  H <- matrix(NA_real_, 4L, 4L)
  for (k in 1:4) {
    e <- replace(numeric(4L), k, h[k])
    H[, k] <- (.interval_loglik(lik, par + e, TRUE, near = near)[-1L] - g) / h[k]
  }
  (H + t(H)) / 2
}

.interval_polish <- function(lik, par, o = NULL) {
  if (is.null(o)) o <- .interval_loglik(lik, par, TRUE)
  H <- .interval_hess(lik, par, o[-1L], attr(o, "near"))
  ch <- if (all(is.finite(H))) tryCatch(chol(-H), error = function(e) NULL)
  V <- if (is.null(ch)) NULL else chol2inv(ch)
  if (is.null(V) || !all(is.finite(o))) return(list(par = par, value = o[1L], vcov = V, decrement = NA))
  step <- as.double(V %*% o[-1L])
  dec <- sum(o[-1L] * step)
  np <- par + step
  if (dec > 1e-14 && np[2L] > 0 && abs(np[3L]) < 1 && np[4L] > 0 && np[4L] < 1) {
    no <- .interval_loglik(lik, np, TRUE)
    if (is.finite(no[1L]) && no[1L] > o[1L]) {
      par <- np
      o <- no
      dec <- sum(o[-1L] * (V %*% o[-1L]))
    }
  }
  list(par = par, value = o[1L], vcov = V, decrement = dec)
}
