# Fitting the distribution to a few stated quantiles.

#' Fit the generalized lambda distribution to stated quantiles
#'
#' `fitglq()` finds the generalized lambda distribution whose quantiles at
#' the probabilities `p` are `q`, as when an expert states "the 10%, 50% and
#' 90% points are 3, 7 and 15", and returns it as a `"glfit"` object with
#' `method = "quantiles"`.
#'
#' @param p probabilities, in (0, 1), all different.
#' @param q the quantiles at `p`: increasing with `p`.
#' @param weights optional positive weights of the points in the least-squares
#'   fit (used with five points or more, and with four that no shape passes
#'   through).
#'
#' @details
#' The quantile function is \eqn{Q(u) = med + iqr\, z(u; \chi, \xi)}{Q(u) =
#' med + iqr z(u; chi, xi)} with \eqn{z} the standardised quantile function,
#' so for a given shape `med` and `iqr` follow from the points by a straight
#' line, and the shape from the ratios of the differences of the points.
#' \describe{
#' \item{Four points}{Every shape through the four points is found, as by the
#'   quantile fit of [fitgl()]: the two ratios
#'   \eqn{(q_2 - q_1)/(q_4 - q_1)} and \eqn{(q_3 - q_1)/(q_4 - q_1)} are
#'   matched over the whole shape plane (up to four shapes can share them),
#'   to 1e-10. All are returned in `$solutions`; the fit is the one nearest
#'   to the logistic law, in \eqn{\mathrm{atanh}(\chi)^2 +
#'   \mathrm{logit}(\xi)^2}{atanh(chi)^2 + logit(xi)^2}. When no shape passes
#'   through the points, `$reachable` is `FALSE` and the fit is the least-squares
#'   fit below.}
#' \item{Five points or more}{Least squares on the quantile scale: the
#'   (weighted) sum of squares \eqn{\sum_k w_k (q_k - Q(p_k))^2} is
#'   minimised, with `med` and `iqr` the weighted straight-line fit for each
#'   shape, by Levenberg-Marquardt steps from the best shapes of a grid
#'   over the whole plane and from every shape through four of the points
#'   (every set of four, or 20 spread over them for more than six points),
#'   so that a law through all the points is found wherever it lies.
#'   `$reachable` is `NA`.}
#' \item{Three points}{Three points fix three parameters. `xi` is held at
#'   0.5, its value for the logistic law (the exponents of the two tails are
#'   then opposite: one tail bounded, the other heavy, unless `chi = 0`), and
#'   `med`, `iqr` and `chi` pass exactly through the points; the ratio
#'   \eqn{(q_2 - q_1)/(q_3 - q_1)} determines `chi` uniquely.}
#' }
#'
#' @section Bad input:
#' Non-numeric `p` or `q`, `p` and `q` of different lengths, missing or
#' infinite values, probabilities outside (0, 1) or repeated, quantiles that
#' do not increase with `p`, fewer than three points and weights that are
#' not positive and finite are errors that name the argument and the number
#' of offending values. Nothing is dropped.
#'
#' @return An object of class `"glfit"` (see [fitgl()]) with `method =
#'   "quantiles"`, `n` the number of points, no standard errors, `loglik`
#'   `NA` (there is no sample), `stats` a list with the sorted `p`, the
#'   stated quantiles `sample` and the `fitted` ones, and `solutions` a data
#'   frame with one row per shape found (columns `med`, `iqr`, `chi`, `xi`
#'   and `rss`, the weighted sum of squares), the fit first.
#' @seealso [fitgl()], [qgl()].
#' @examples
#' # "the 10%, 50% and 90% points are 3, 7 and 15"
#' f3 <- fitglq(c(0.1, 0.5, 0.9), c(3, 7, 15))
#' f3
#' qgl(c(0.1, 0.5, 0.9), coef(f3))
#' # four points: every shape through them
#' f4 <- fitglq(c(0.05, 0.25, 0.75, 0.95), qgl(c(0.05, 0.25, 0.75, 0.95), 10, 2, 0.3, 0.2))
#' f4$solutions
#' # more points: least squares
#' p <- c(0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
#' fitglq(p, qnorm(p, 100, 15))
#' @export
fitglq <- function(p, q, weights = NULL) {
  call <- match.call()
  .glq_check(p, q, weights)
  o <- order(p)
  p <- as.double(p)[o]
  q <- as.double(q)[o]
  w <- if (is.null(weights)) rep(1, length(p)) else as.double(weights)[o]
  n <- length(p)
  fit <- if (n == 3L) .glq_three(p, q) else if (n == 4L) .glq_four(p, q, w) else .glq_ls(p, q, w)
  est <- fit$estimate
  .fit_object(list(
    estimate = est, method = "quantiles", n = n, loglik = NA_real_,
    reachable = fit$reachable, iterations = fit$iterations,
    stats = list(p = p, sample = q, fitted = qgl(p, est)),
    solutions = fit$solutions, call = call))
}

.glq_check <- function(p, q, weights) {
  plural <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1L) "" else "s")
  for (a in c("p", "q")) {
    v <- get(a)
    if (!is.numeric(v)) stop(sprintf("'%s' must be a numeric vector", a), call. = FALSE)
  }
  if (length(p) != length(q)) {
    stop(sprintf("'p' and 'q' have different lengths (%d and %d)", length(p), length(q)), call. = FALSE)
  }
  for (a in c("p", "q")) {
    v <- get(a)
    if (anyNA(v)) stop(sprintf("'%s' has %s", a, plural(sum(is.na(v)), "missing value")), call. = FALSE)
  }
  out <- sum(!(p > 0 & p < 1))
  if (out) stop(sprintf("'p' has %s outside (0, 1)", plural(out, "value")), call. = FALSE)
  inf <- sum(is.infinite(q))
  if (inf) stop(sprintf("'q' has %s", plural(inf, "infinite value")), call. = FALSE)
  if (length(p) < 3L) {
    stop(sprintf("'p' has %s; at least 3 are needed", plural(length(p), "value")), call. = FALSE)
  }
  dup <- sum(duplicated(p))
  if (dup) stop(sprintf("'p' has %s", plural(dup, "repeated value")), call. = FALSE)
  o <- order(p)
  down <- sum(diff(q[o]) <= 0)
  if (down) {
    stop(sprintf("'q' must increase with 'p': %s not above the one before",
                 if (down == 1L) "1 value is" else sprintf("%d values are", down)), call. = FALSE)
  }
  if (!is.null(weights)) {
    if (!is.numeric(weights)) stop("'weights' must be a numeric vector", call. = FALSE)
    if (length(weights) != length(p)) {
      stop(sprintf("'weights' has %s for %s", plural(length(weights), "value"),
                   plural(length(p), "point")), call. = FALSE)
    }
    bad <- sum(!(is.finite(weights) & weights > 0))
    if (bad) {
      stop(sprintf("'weights' has %s that %s not positive and finite", plural(bad, "value"),
                   if (bad == 1L) "is" else "are"), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# Standardised quantiles z(p) of many shapes at once: a matrix with one row
# per shape, one column per probability.
.glq_z <- function(p, chi, xi) {
  k <- length(chi)
  matrix(qgl(rep(p, each = k), 0, 1, rep(chi, length(p)), rep(xi, length(p))), k)
}

# med and iqr of the weighted straight line through (z, q), its residual sum
# of squares; rows of Z are shapes.  A line that does not rise has no law.
.glq_line <- function(Z, q, w) {
  sw <- sum(w)
  zb <- as.double(Z %*% w) / sw
  qb <- sum(w * q) / sw
  Zc <- Z - zb
  qc <- q - qb
  slope <- as.double(Zc %*% (w * qc)) / as.double((Zc * Zc) %*% w)
  med <- qb - slope * zb
  R <- matrix(q, nrow(Z), ncol(Z), byrow = TRUE) - (med + slope * Z)
  rss <- as.double((R * R) %*% w)
  rss[!(is.finite(rss) & is.finite(slope) & slope > 0)] <- Inf
  list(med = med, iqr = slope, rss = rss)
}

.glq_three <- function(p, q) {
  target <- stats::qlogis((q[2L] - q[1L]) / (q[3L] - q[1L]))
  f <- function(u) {
    z <- qgl(p, 0, 1, tanh(u), 0.5)
    stats::qlogis((z[2L] - z[1L]) / (z[3L] - z[1L])) - target
  }
  # The ratio falls from 1 to 0 as chi goes from -1 to 1; at the ends of
  # the box it saturates in double precision, so the bracket is taken
  # between the finite values of a coarse scan.
  ug <- seq(-.UW_LIM, .UW_LIM, by = 0.25)
  fv <- vapply(ug, f, 0)
  k <- which(is.finite(fv[-length(fv)]) & is.finite(fv[-1L]) & fv[-length(fv)] * fv[-1L] <= 0)
  reach <- length(k) > 0L
  if (reach) {
    k <- k[1L]
    r <- stats::uniroot(f, ug[c(k, k + 1L)], f.lower = fv[k], f.upper = fv[k + 1L],
                        tol = 1e-15, maxiter = 200L)
    u <- r$root
    it <- r$iter
  } else {
    # Beyond what the doubles can tell apart: the scanned point nearest.
    u <- ug[which.min(abs(fv))]
    it <- 0L
  }
  chi <- tanh(u)
  z <- qgl(p, 0, 1, chi, 0.5)
  iqr <- (q[3L] - q[1L]) / (z[3L] - z[1L])
  est <- c(q[1L] - iqr * z[1L], iqr, chi, 0.5)
  rss <- sum((q - qgl(p, est))^2)
  list(estimate = est, reachable = reach, iterations = as.integer(it),
       solutions = data.frame(med = est[1L], iqr = est[2L], chi = est[3L], xi = est[4L], rss = rss))
}

# The ratios (z2 - z1, z3 - z1) / (z4 - z1) of four standardised quantiles.
.glq_ratio_stat <- function(p) {
  function(chi, xi) {
    z <- .glq_z(p, chi, xi)
    d <- z[, 4L] - z[, 1L]
    cbind((z[, 2L] - z[, 1L]) / d, (z[, 3L] - z[, 1L]) / d)
  }
}

.glq_four <- function(p, q, w) {
  stat <- .glq_ratio_stat(p)
  # The ratios lie in (0, 1); on the logit scale the map is close to linear
  # on a grid cell, as Moors on the log scale for the quantile fit.
  work <- function(s) stats::qlogis(s)
  grid <- .shape_grid("", function(chi, xi) work(stat(chi, xi)))
  d <- q[4L] - q[1L]
  target <- c((q[2L] - q[1L]) / d, (q[3L] - q[1L]) / d)
  sol <- .solve_shape(target, stat, grid, work)
  if (!sol$reachable) {
    fit <- .glq_ls(p, q, w)
    fit$reachable <- FALSE
    fit$iterations <- fit$iterations + sol$iterations
    return(fit)
  }
  sh <- sol$shapes
  z <- .glq_z(p, sh[, 1L], sh[, 2L])
  iqr <- d / (z[, 4L] - z[, 1L])
  med <- q[1L] - iqr * z[, 1L]
  rss <- vapply(seq_len(nrow(sh)), function(k) sum(w * (q - (med[k] + iqr[k] * z[k, ]))^2), 0)
  # The shape nearest to the logistic law first.
  dist <- atanh(sh[, 1L])^2 + stats::qlogis(sh[, 2L])^2
  o <- order(dist)
  sols <- data.frame(med = med[o], iqr = iqr[o], chi = sh[o, 1L], xi = sh[o, 2L], rss = rss[o])
  list(estimate = as.double(sols[1L, 1:4]), reachable = TRUE, iterations = sol$iterations,
       solutions = sols)
}

# Weighted least squares on the quantile scale, profiled over med and iqr:
# the best nodes of the shape grid, then Levenberg-Marquardt steps in the
# solver's coordinates on the weighted residuals.
.glq_ls <- function(p, q, w) {
  s <- seq(-.UW_LIM, .UW_LIM, by = 0.2)
  g <- expand.grid(u = s, w = s)
  sh <- .uw_shape(g$u, g$w)
  rss <- .glq_line(.glq_z(p, sh$chi, sh$xi), q, w)$rss
  o <- order(rss)
  starts <- integer()
  for (i in o[is.finite(rss[o])]) {
    if (!any(abs(g$u[starts] - g$u[i]) + abs(g$w[starts] - g$w[i]) < 1)) starts <- c(starts, i)
    if (length(starts) == 3L) break
  }
  # and every shape through four of the points: where a law passes
  # through all of them (or close), it is one of these, however far from
  # the grid's best nodes the least-squares surface's valleys lie
  extra <- .glq_four_starts(p, q)
  sw <- sqrt(w)
  res <- function(uw) {
    sh <- .uw_shape(uw[1L], uw[2L])
    z <- .glq_z(p, sh$chi, sh$xi)
    l <- .glq_line(z, q, w)
    if (!is.finite(l$rss)) return(rep(NaN, length(q)))
    sw * (q - (l$med + l$iqr * as.double(z)))
  }
  best <- NULL
  for (x0 in c(lapply(starts, function(i) c(g$u[i], g$w[i])), extra)) {
    r <- .lm_vec(res, x0)
    if (is.finite(r$f) && (is.null(best) || r$f < best$f)) best <- r
  }
  sh <- .uw_shape(best$par[1L], best$par[2L])
  l <- .glq_line(.glq_z(p, sh$chi, sh$xi), q, w)
  est <- c(l$med, l$iqr, sh$chi, sh$xi)
  list(estimate = est, reachable = NA, iterations = best$iterations,
       solutions = data.frame(med = est[1L], iqr = est[2L], chi = est[3L], xi = est[4L], rss = l$rss))
}

# Solver coordinates (asinh of the two exponents) of every shape through
# four of the points (p, q): each set of four, up to 20 sets spread over
# the points.
.glq_four_starts <- function(p, q) {
  n <- length(p)
  sets <- utils::combn(n, 4L, simplify = FALSE)
  if (length(sets) > 20L) sets <- sets[unique(round(seq(1, length(sets), length.out = 20L)))]
  stat <- NULL
  out <- list()
  for (k in sets) {
    pk <- p[k]
    qk <- q[k]
    stat <- .glq_ratio_stat(pk)
    grid <- .shape_grid("", function(chi, xi) stats::qlogis(stat(chi, xi)))
    d <- qk[4L] - qk[1L]
    target <- c((qk[2L] - qk[1L]) / d, (qk[3L] - qk[1L]) / d)
    sol <- tryCatch(.solve_shape(target, stat, grid, stats::qlogis), error = function(e) NULL)
    if (is.null(sol) || !isTRUE(sol$reachable)) next
    sh <- sol$shapes
    for (j in seq_len(nrow(sh))) {
      chi <- sh[j, 1L]
      xi <- sh[j, 2L]
      a <- (0.5 - xi) * 0.5 / sqrt(xi * (1 - xi))
      b <- 0.5 * chi / sqrt(1 - chi^2)
      uw <- pmin(pmax(asinh(c(a + b, a - b)), -.UW_LIM), .UW_LIM)
      if (all(is.finite(uw))) out[[length(out) + 1L]] <- uw
    }
  }
  out
}

# Levenberg-Marquardt on a residual vector res(x) of two coordinates kept in
# the solver's box, forward-difference Jacobian.
.lm_vec <- function(res, x, maxit = 200L) {
  r <- res(x)
  f <- sum(r^2)
  mu <- 1e-6
  it <- 0L
  h <- 1e-7
  while (it < maxit && is.finite(f) && f > 0) {
    it <- it + 1L
    J <- cbind(res(x + c(h, 0)) - r, res(x + c(0, h)) - r) / h
    if (!all(is.finite(J))) break
    A <- crossprod(J)
    g <- crossprod(J, r)
    moved <- FALSE
    for (tries in 1:12) {
      d <- tryCatch(-solve(A + mu * sum(diag(A)) * diag(2), g), error = function(e) NA)
      if (!all(is.finite(d))) break
      len <- sqrt(sum(d^2))
      if (len > 1) d <- d / len
      nx <- pmin(pmax(x + as.double(d), -.UW_LIM), .UW_LIM)
      nr <- res(nx)
      nf <- sum(nr^2)
      if (is.finite(nf) && nf < f) {
        gain <- f - nf
        x <- nx
        r <- nr
        f <- nf
        mu <- mu * 0.1
        moved <- TRUE
        break
      }
      mu <- mu * 10
    }
    if (!moved || gain <= 1e-15 * f) break
  }
  list(par = x, f = f, iterations = it)
}
