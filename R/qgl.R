# The five distribution functions.  At their default flags each one is one
# .Call: a single parameter set goes on to its entry point, so it returns the
# core's bits and warnings, and recycled sets are grouped in compiled code.
# The flags add the mirrored law (upper tails) and log scales, written here
# for one set; with recycled sets one .Call gives every element what the
# one-set path gives it (src/flags.cpp), grouped and threaded as at the
# default flags.

#' Quantile function of the generalized lambda distribution
#'
#' `qgl()` gives the quantile function of the generalized lambda distribution
#' with median `med`, interquartile range `iqr`, asymmetry `chi` and
#' steepness `xi`: the value below which the probability `p` lies.
#'
#' @param p vector of probabilities (log-probabilities with `log.p = TRUE`).
#' @param med median, or, with `iqr`, `chi` and `xi` all left out, a vector
#'   `c(med, iqr, chi, xi)` of all four parameters.
#' @param iqr interquartile range, \eqn{Q(3/4) - Q(1/4) > 0}.
#' @param chi asymmetry, in \eqn{(-1, 1)}: negative for a longer left tail,
#'   positive for a longer right one; or -1 or 1 (with `xi = 0`) for the two
#'   exponential limit laws.
#' @param xi steepness (tail weight), in \eqn{(0, 1)}: small for light,
#'   bounded tails, large for heavy ones; 0 at the two limit points.
#' @param lower.tail logical; if `TRUE` (default), probabilities are
#'   \eqn{P(X \le x)}{P(X <= x)}, otherwise \eqn{P(X > x)}.
#' @param log.p logical; if `TRUE`, probabilities are given as their natural
#'   logarithms.
#'
#' @details
#' The defaults `med = 0`, `iqr = 1`, `chi = 0`, `xi = 0.5` give the
#' symmetric logistic distribution with median 0 and interquartile range 1.
#' The parameters are recycled along `p` as in [stats::qnorm()]. The quantile
#' function has a closed form; small upper-tail probabilities
#' (`lower.tail = FALSE`) and log-probabilities keep all their digits. The
#' parameterisation, the special cases and the treatment of `NA`, `NaN` and
#' invalid parameters are described in [varkon-package] ("Parameter space",
#' "Recycling", "Numerical details").
#'
#' @return A double vector of quantiles, from \eqn{Q(0)} (which may be
#'   `-Inf`) to \eqn{Q(1)} (which may be `Inf`), as long as the longest
#'   argument and with its attributes. Probabilities outside \eqn{[0, 1]}
#'   and invalid parameters give `NaN` with a warning.
#' @seealso [pgl()], [dgl()], [qdgl()], [rgl()]; [glmoments()] and the other
#'   summaries; `vignette("varkon")`.
#' @examples
#' qgl(c(0.25, 0.5, 0.75))                     # logistic: -0.5, 0, 0.5
#' qgl(c(0.01, 0.5, 0.99), med = 10, iqr = 2, chi = 0.4, xi = 0.35)
#' qgl(0.3, c(10, 2, 0.4, 0.35))               # the same parameters in med
#' qgl(0.9, med = c(0, 10, 20), iqr = c(1, 2, 4)) # one set per element
#' qgl(1e-20, lower.tail = FALSE)              # far upper tail, no 1 - p
#' qgl(c(0.5, NA, 2))                          # NA kept; NaN and a warning
#' @export
qgl <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE) {
  # The defaults first: a call on one element costs little more than the
  # .Call, which takes one set to the entry point itself.  med holds all four
  # parameters when iqr, chi and xi are left out (two arguments given say so
  # at no cost).
  if (missing(lower.tail) && missing(log.p)) {
    return(.Call(varkon_qgl_any, p, med, iqr, chi, xi,
                 nargs() == 2L || (missing(iqr) && missing(chi) && missing(xi))))
  }
  four <- missing(iqr) && missing(chi) && missing(xi)
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_qgl_any, p, med, iqr, chi, xi, four))
  .check_long(sys.call(), p, med, iqr, chi, xi)
  if (.recycles(med, iqr, chi, xi, four)) {
    return(.Call(varkon_qgl_flags, p, med, iqr, chi, xi, lower.tail, log.p))
  }
  entry <- function(p, med, chi) .Call(varkon_qgl, p, med, iqr, chi, xi)
  .attrs_of(.nan_once(.q_tail(entry, -1, p, med, iqr, chi, xi, lower.tail, log.p, sys.call())), p)
}

#' Quantile density of the generalized lambda distribution
#'
#' `qdgl()` gives the quantile density, the derivative \eqn{Q'(u)} of the
#' quantile function [qgl()]. Its reciprocal at \eqn{u} is the density at
#' \eqn{Q(u)}: `1 / qdgl(u)` equals `dgl(qgl(u))`.
#'
#' @inheritParams qgl
#' @param lower.tail logical; if `FALSE`, `p` is an upper tail probability
#'   and the result is \eqn{Q'(1 - p)}.
#' @param log.p logical; if `TRUE`, `p` is given as a natural logarithm.
#'
#' @details
#' The quantile density has a closed form. At a probability of exactly 0 or
#' 1 where \eqn{Q'} has a pole (an unbounded tail) the result is `Inf`. The
#' parameters are recycled along `p`; see [varkon-package] for the
#' parameterisation and the numerical details.
#'
#' @return A double vector, as long as the longest argument and with its
#'   attributes.
#' @seealso [qgl()], [dgl()].
#' @examples
#' qdgl(0.5)                                   # 2 / log(3) for the default
#' u <- c(0.1, 0.5, 0.9)
#' 1 / qdgl(u, 0, 1, 0.3, 0.4)
#' dgl(qgl(u, 0, 1, 0.3, 0.4), 0, 1, 0.3, 0.4) # the same densities
#' qdgl(c(0, 0.3, 1), chi = -1, xi = 0)        # Inf at 0: the left tail is long
#' @export
qdgl <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5,
                 lower.tail = TRUE, log.p = FALSE) {
  # The defaults first: a call on one element costs little more than the
  # .Call, which takes one set to the entry point itself.  med holds all four
  # parameters when iqr, chi and xi are left out (two arguments given say so
  # at no cost).
  if (missing(lower.tail) && missing(log.p)) {
    return(.Call(varkon_qdgl_any, p, med, iqr, chi, xi,
                 nargs() == 2L || (missing(iqr) && missing(chi) && missing(xi))))
  }
  four <- missing(iqr) && missing(chi) && missing(xi)
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_qdgl_any, p, med, iqr, chi, xi, four))
  .check_long(sys.call(), p, med, iqr, chi, xi)
  if (.recycles(med, iqr, chi, xi, four)) {
    return(.Call(varkon_qdgl_flags, p, med, iqr, chi, xi, lower.tail, log.p))
  }
  entry <- function(p, med, chi) .Call(varkon_qdgl, p, med, iqr, chi, xi)
  .attrs_of(.nan_once(.q_tail(entry, 1, p, med, iqr, chi, xi, lower.tail, log.p, sys.call())), p)
}

#' Random variates of the generalized lambda distribution
#'
#' `rgl()` draws random variates by inversion: each variate is the quantile
#' function [qgl()] at one uniform number from R's random number generator.
#'
#' @inheritParams qgl
#' @param n number of variates. A vector of length other than 1 asks for as
#'   many variates as it has elements, as in [stats::rnorm()]; a single value
#'   must be a whole number from 0 to \eqn{2^{31} - 1} ("n must be > 0" for
#'   `NA` or a negative value, "n must be a whole number", "n is too large"
#'   above that or for more variates than the physical memory holds).
#'
#' @details
#' `set.seed(s); rgl(n, ...)` and `set.seed(s); qgl(runif(n), ...)` agree
#' exactly. The parameters are recycled over the `n` variates, as in
#' [stats::rnorm()]: variate `i` is the quantile of the `i`-th uniform
#' number under the `i`-th parameter set. Invalid parameters give `NaN`
#' with a warning; see "Random variates" in [varkon-package] for what is
#' drawn then.
#'
#' @return A double vector of `n` variates.
#' @seealso [qgl()], [dgl()].
#' @examples
#' set.seed(1)
#' x <- rgl(1000, med = 5, iqr = 2, chi = 0.5, xi = 0.4)
#' quantile(x, c(0.25, 0.5, 0.75))             # sample quartiles, near
#' qgl(c(0.25, 0.5, 0.75), 5, 2, 0.5, 0.4)    # the true ones
#' rgl(3, med = c(0, 100, 200))                # one median per variate
#' set.seed(1); a <- rgl(3, 0, 1, -0.2, 0.6)
#' set.seed(1); b <- qgl(runif(3), 0, 1, -0.2, 0.6)
#' identical(a, b)
#' @export
rgl <- function(n, med = 0, iqr = 1, chi = 0, xi = 0.5) {
  .Call(varkon_rgl_any, n, med, iqr, chi, xi,
        nargs() == 2L || (missing(iqr) && missing(chi) && missing(xi)))
}

#' Distribution function of the generalized lambda distribution
#'
#' `pgl()` gives the distribution function, \eqn{F(q) = P(X \le q)}{F(q) =
#' P(X <= q)}, or with `lower.tail = FALSE` the upper tail \eqn{P(X > q)}.
#'
#' @inheritParams qgl
#' @param q vector of quantiles.
#' @param ... `maxit`, the iteration budget of each root search (default
#'   5000, far more than any search needs): `pgl(q, maxit = 100)`, a
#'   non-negative whole number or `Inf` for no limit. A search that runs out
#'   of it warns "Reached maxit for q=..." (the first 50 such points of a
#'   call; then one warning counts the others). See "Iteration budget" in
#'   [varkon-package].
#'
#' @details
#' The distribution function inverts the quantile function numerically (see
#' "Accuracy" in [varkon-package] for the error bounds). The upper tail with
#' `lower.tail = FALSE` and the log-probability with `log.p = TRUE` keep
#' their relative precision where `1 - pgl(q)` or `log(pgl(q))` would lose
#' it. The parameters are recycled along `q` as in [stats::pnorm()]; see
#' [varkon-package] for the parameterisation and the numerical details.
#'
#' @return A double vector of probabilities, as long as the longest argument
#'   and with its attributes: 0 below a finite lower end of the support, 1
#'   above a finite upper end.
#' @seealso [qgl()], [dgl()].
#' @examples
#' pgl(c(-0.5, 0, 0.5))                        # 0.25, 0.5, 0.75
#' pgl(3, med = 1, iqr = 2, chi = 0.3, xi = 0.4)
#' pgl(c(1, 2, 3), med = c(1, 2, 3))           # one median per point: 0.5
#' pgl(40, lower.tail = FALSE)                 # 1 - pgl(40) is 0
#' pgl(40, log.p = TRUE)
#' qgl(pgl(40, lower.tail = FALSE), lower.tail = FALSE)  # 40 again
#' @export
pgl <- function(q, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE, ...) {
  maxit <- if (...length()) .budget(sys.call(), ...) else 5000L
  if (missing(lower.tail) && missing(log.p)) {
    return(.Call(varkon_pgl_any, q, med, iqr, chi, xi, maxit,
                 nargs() == 2L || (missing(iqr) && missing(chi) && missing(xi))))
  }
  four <- missing(iqr) && missing(chi) && missing(xi)
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_pgl_any, q, med, iqr, chi, xi, maxit, four))
  .check_long(sys.call(), q, med, iqr, chi, xi)
  if (.recycles(med, iqr, chi, xi, four)) {
    return(.Call(varkon_pgl_flags, q, med, iqr, chi, xi, maxit, lower.tail, log.p))
  }
  .attrs_of(.nan_once(.budget_capped(.pgl_one(q, med, iqr, chi, xi, lower.tail, log.p, maxit,
                                              sys.call()), sys.call())), q)
}

# pgl for one parameter set, upper tail or log scale.
.pgl_one <- function(q, med, iqr, chi, xi, lower.tail, log.p, maxit, call) {
  tail <- function(q, lower) {
    if (lower) .as_user(.core_p(q, med, iqr, chi, xi, maxit), call)
    else .upper_p(q, med, iqr, chi, xi, maxit, call)
  }
  if (!log.p) return(tail(q, FALSE))
  far <- .far_side(q, .params(med, iqr, chi, xi), lower.tail)
  if (is.null(far)) return(log(tail(q, lower.tail)))
  # The near side: the log of the tail, or where that underflowed, log F of
  # the lower tail of the law (the mirrored one for an upper tail) formed
  # without the probability itself.
  near <- function(q) {
    v <- tail(q, lower.tail)
    .log_patch(log(v), v, q, med, iqr, chi, xi, lower.tail, 2L)
  }
  if (!any(far)) return(near(q))
  r <- numeric(length(far))
  r[far] <- log1p(-tail(q[far], !lower.tail))
  if (!all(far)) r[!far] <- near(q[!far])
  r
}

#' Density of the generalized lambda distribution
#'
#' `dgl()` gives the density of the generalized lambda distribution.
#'
#' @inheritParams pgl
#' @param x vector of quantiles.
#' @param log logical; if `TRUE`, the natural logarithm of the density.
#' @param ... `maxit`, the iteration budget of each root search, as in
#'   [pgl()]; a search that runs out warns "Reached maxit for x=...".
#'
#' @details
#' The density at \eqn{x = Q(u)} is \eqn{1 / Q'(u)}, with \eqn{u} found by
#' the same numerical inversion as in [pgl()]. With `log = TRUE` the log
#' density keeps its precision in both tails. The parameters are recycled
#' along `x` as in [stats::dnorm()]; see [varkon-package] for the
#' parameterisation and the numerical details.
#'
#' @return A double vector of densities, as long as the longest argument and
#'   with its attributes; 0 outside the support.
#' @seealso [pgl()], [qdgl()].
#' @examples
#' dgl(0)                                      # log(3) / 2 for the default
#' x <- seq(-3, 3, by = 1.5)
#' dgl(x, chi = 0.5, xi = 0.7)
#' dgl(x, c(0, 1, 0.5, 0.7))                   # the same, parameters in med
#' dgl(c(-1, 0, 1, 2), chi = 0, xi = 0.5 - 2 / sqrt(17)) # uniform: 0.5 inside
#' dgl(60, log = TRUE)                         # far upper tail on log scale
#' @export
dgl <- function(x, med = 0, iqr = 1, chi = 0, xi = 0.5, log = FALSE, ...) {
  maxit <- if (...length()) .budget(sys.call(), ...) else 5000L
  if (missing(log)) {
    return(.Call(varkon_dgl_any, x, med, iqr, chi, xi, maxit,
                 nargs() == 2L || (missing(iqr) && missing(chi) && missing(xi))))
  }
  four <- missing(iqr) && missing(chi) && missing(xi)
  log <- .flag(log, "log")
  if (!log) return(.Call(varkon_dgl_any, x, med, iqr, chi, xi, maxit, four))
  .check_long(sys.call(), x, med, iqr, chi, xi)
  if (.recycles(med, iqr, chi, xi, four)) {
    return(.Call(varkon_dgl_flags, x, med, iqr, chi, xi, maxit))
  }
  .attrs_of(.nan_once(.budget_capped(.dgl_one(x, med, iqr, chi, xi, maxit, sys.call()),
                                     sys.call())), x)
}

# dgl for one parameter set on the log scale.
.dgl_one <- function(x, med, iqr, chi, xi, maxit, call) {
  dens <- function(x, mirrored) {
    if (!mirrored) return(.as_user(.Call(varkon_dgl, x, med, iqr, chi, xi, maxit), call))
    mi <- .mirror(med, chi)
    .as_user(.Call(varkon_dgl, .neg(x), mi$med, iqr, mi$chi, xi, maxit), call, flip = TRUE)
  }
  far <- .far_side(x, .params(med, iqr, chi, xi), TRUE)
  if (is.null(far)) return(base::log(dens(x, FALSE)))
  # Each half on the law where it is the lower tail; where the density
  # underflowed, its log is formed from log u without the density itself.
  ldens <- function(x, mirrored) {
    v <- dens(x, mirrored)
    .log_patch(base::log(v), v, x, med, iqr, chi, xi, !mirrored, 3L)
  }
  if (!any(far)) return(ldens(x, FALSE))
  r <- numeric(length(far))
  r[far] <- ldens(x[far], TRUE)
  if (!all(far)) r[!far] <- ldens(x[!far], FALSE)
  r
}
