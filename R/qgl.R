# The five distribution functions.  At their default flags each one is the
# .Call of its entry point and nothing else, so it returns the core's bits and
# warnings; the flags add the mirrored law (upper tails) and log scales.

#' Quantile function of the generalized lambda distribution
#'
#' `qgl()` gives the quantile function of the generalized lambda distribution
#' with median `med`, interquartile range `iqr`, asymmetry `chi` and
#' steepness `xi`, in closed form.
#'
#' @param p vector of probabilities (log-probabilities with `log.p = TRUE`).
#' @param med median, or a vector `c(med, iqr, chi, xi)` of all four
#'   parameters.
#' @param iqr interquartile range, \eqn{Q(3/4) - Q(1/4) > 0}.
#' @param chi asymmetry, in \eqn{(-1, 1)}, or -1 or 1 (with `xi = 0`) for the
#'   two limit laws.
#' @param xi steepness (tail weight), in \eqn{(0, 1)}, or 0 at the two limit
#'   points.
#' @param lower.tail logical; if `TRUE` (default), probabilities are
#'   \eqn{P(X \le x)}{P(X <= x)}, otherwise \eqn{P(X > x)}.
#' @param log.p logical; if `TRUE`, probabilities are given as their natural
#'   logarithms.
#'
#' @details
#' The defaults `med = 0`, `iqr = 1`, `chi = 0`, `xi = 0.5` are the centre of
#' the shape space: the symmetric logistic distribution with median 0 and
#' interquartile range 1, so that a call with only `p` works and the
#' location and scale arguments read as those of [stats::qnorm()] do.
#'
#' With `lower.tail = FALSE`, `qgl(p, lower.tail = FALSE)` is the quantile of
#' the upper tail probability `p`, \eqn{Q(1 - p)}, computed as minus the
#' quantile at `p` of the mirrored law (see "The mirror identity"), so small
#' upper tail probabilities keep all their digits. With `log.p = TRUE`, a
#' log-probability \eqn{l \le \log(1/2)}{l <= log(1/2)} is evaluated at
#' `exp(l)` and a larger one through the other tail at `-expm1(l)`, which is
#' exact where `exp(l)` would round to 1. Below \eqn{l = -708}, where `exp(l)`
#' underflows, the quantile is formed from \eqn{l} itself (see "Accuracy").
#'
#' @inheritSection varkon-package Accuracy
#' @inheritSection varkon-package Parameter space
#' @inheritSection varkon-package Special cases
#' @inheritSection varkon-package Missing values, NaN and warnings
#' @inheritSection varkon-package The mirror identity
#'
#' @return A double vector of the length of `p`: the quantiles, from
#'   \eqn{Q(0)} (which may be `-Inf`) to \eqn{Q(1)} (which may be `Inf`).
#' @seealso [pgl()], [dgl()], [qdgl()], [rgl()]; `vignette("varkon")`.
#' @examples
#' qgl(c(0.25, 0.5, 0.75))                     # logistic: -0.5, 0, 0.5
#' qgl(c(0.01, 0.5, 0.99), med = 10, iqr = 2, chi = 0.4, xi = 0.35)
#' qgl(0.3, c(10, 2, 0.4, 0.35))               # the same parameters in med
#' qgl(c(0, 1), chi = 0, xi = 0.5 - 1 / sqrt(5)) # uniform on [-1, 1]
#' qgl(1e-20, lower.tail = FALSE)              # far upper tail, no 1 - p
#' qgl(log(1e-300), log.p = TRUE)
#' qgl(c(0.5, NA, 2))                          # NA kept; NaN and a warning
#' @export
qgl <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE) {
  # Defaults first: a call on one element costs little more than the .Call.
  if (missing(lower.tail) && missing(log.p)) return(.Call(varkon_qgl, p, med, iqr, chi, xi))
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_qgl, p, med, iqr, chi, xi))
  entry <- function(p, med, chi) .Call(varkon_qgl, p, med, iqr, chi, xi)
  .q_tail(entry, -1, p, med, iqr, chi, xi, lower.tail, log.p, sys.call())
}

#' Quantile density of the generalized lambda distribution
#'
#' `qdgl()` gives the quantile density, the derivative \eqn{Q'(u)} of the
#' quantile function [qgl()], in closed form. Its reciprocal at \eqn{u} is
#' the density at \eqn{Q(u)}: `1 / qdgl(u)` equals `dgl(qgl(u))` up to the
#' accuracy of the inversion behind [dgl()].
#'
#' @inheritParams qgl
#' @param lower.tail logical; if `FALSE`, `p` is an upper tail probability
#'   and the result is \eqn{Q'(1 - p)}, computed on the mirrored law so that
#'   small `p` keep their digits.
#' @param log.p logical; if `TRUE`, `p` is given as a natural logarithm.
#'
#' @details
#' In the \eqn{\chi = \pm 1}{chi = -1 or +1} limits the quantile density is
#' \eqn{(iqr / \log 3) / u}{(iqr/log(3))/u} and
#' \eqn{(iqr / \log 3) / (1 - u)}{(iqr/log(3))/(1 - u)}; in the uniform case it
#' is the width \eqn{2 \cdot iqr}{2 iqr} of the support for every `p`. At a
#' probability of exactly 0 or 1 where \eqn{Q'} has a pole the result is
#' `Inf`, without warning.
#'
#' @inheritSection varkon-package Accuracy
#' @inheritSection varkon-package Parameter space
#' @inheritSection varkon-package Special cases
#' @inheritSection varkon-package Missing values, NaN and warnings
#' @inheritSection varkon-package The mirror identity
#'
#' @return A double vector of the length of `p`.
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
  if (missing(lower.tail) && missing(log.p)) return(.Call(varkon_qdgl, p, med, iqr, chi, xi))
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_qdgl, p, med, iqr, chi, xi))
  entry <- function(p, med, chi) .Call(varkon_qdgl, p, med, iqr, chi, xi)
  .q_tail(entry, 1, p, med, iqr, chi, xi, lower.tail, log.p, sys.call())
}

#' Random variates of the generalized lambda distribution
#'
#' `rgl()` draws random variates by inversion: each variate is the quantile
#' function [qgl()] at one uniform number from R's random number generator.
#'
#' @inheritParams qgl
#' @param n number of variates. A vector of length other than 1 asks for as
#'   many variates as it has elements, as in [stats::rnorm()]; a single value
#'   is truncated to an integer and must not be negative or `NA`.
#'
#' @details
#' Every call with valid parameters draws exactly `n` numbers with
#' [stats::runif()]'s generator, one per variate, and variate `i` equals
#' `qgl(u[i], ...)` to the bit, where `u[i]` is the `i`-th uniform number of
#' the stream; so `set.seed(s); rgl(n, ...)` and
#' `set.seed(s); qgl(runif(n), ...)` agree exactly. Parameters that are `NA`,
#' `NaN`, or outside the valid domain draw nothing and leave the random
#' stream where it was (the last with one warning "NaNs produced").
#'
#' @inheritSection varkon-package Accuracy
#' @inheritSection varkon-package Parameter space
#' @inheritSection varkon-package Special cases
#' @inheritSection varkon-package Missing values, NaN and warnings
#'
#' @return A double vector of `n` variates.
#' @seealso [qgl()], [dgl()].
#' @examples
#' set.seed(1)
#' x <- rgl(1000, med = 5, iqr = 2, chi = 0.5, xi = 0.4)
#' quantile(x, c(0.25, 0.5, 0.75))             # sample quartiles, near
#' qgl(c(0.25, 0.5, 0.75), 5, 2, 0.5, 0.4)    # the true ones
#' set.seed(1); a <- rgl(3, 0, 1, -0.2, 0.6)
#' set.seed(1); b <- qgl(runif(3), 0, 1, -0.2, 0.6)
#' identical(a, b)
#' @export
rgl <- function(n, med = 0, iqr = 1, chi = 0, xi = 0.5) {
  .Call(varkon_rgl, n, med, iqr, chi, xi)
}

#' Distribution function of the generalized lambda distribution
#'
#' `pgl()` gives the distribution function, \eqn{F(q) = P(X \le q)}{F(q) =
#' P(X <= q)}, or with `lower.tail = FALSE` the upper tail \eqn{P(X > q)}.
#'
#' @inheritParams qgl
#' @param q vector of quantiles.
#' @param maxit iteration budget of each root search: a search may make
#'   `maxit + 1` passes (see "Iteration budget"). `NA` or a value below -1
#'   sets no practical limit.
#'
#' @details
#' The \eqn{\chi = \pm 1}{chi = -1 or +1} limits and the uniform case have
#' closed forms. For the other shapes \eqn{F(q)} is the \eqn{u} with
#' \eqn{Q(u) = q}, found by a bracketed Newton search with bisection
#' fallback. The points are visited from the largest to the smallest and each
#' search is bracketed by the previous point's result, so the result for a
#' point can differ in the last bits with the other points of the same call
#' (not in its accuracy). Below a finite lower end of the support the result
#' is 0, above a finite upper end 1; `-Inf` gives 0 and `Inf` gives 1.
#'
#' With `lower.tail = FALSE` the upper tail is evaluated as the lower tail of
#' the mirrored law at `-q` (see "The mirror identity"), so that it keeps its
#' full relative precision where `1 - pgl(q)` is 0. With `log.p = TRUE` the
#' natural logarithm of the probability is returned; points beyond the
#' median (where the requested tail exceeds 1/2) are evaluated through the
#' other tail as `log1p(-other)`, so that, for example,
#' `pgl(q, log.p = TRUE)` is about `-pgl(q, lower.tail = FALSE)` far in the
#' upper tail instead of 0. Where the probability itself underflows its log
#' is formed without it (for example `pgl(-1000, chi = -1, xi = 0, log.p =
#' TRUE)` is about -1099.3, not `-Inf`).
#'
#' @section Iteration budget:
#' Each point that is not answered by a closed form or a support end is
#' found by its own search with a fresh budget `maxit`. A search that runs
#' out of budget gives the warning "Reached maxit for q=..." (the point with
#' six decimals, as C's `%f` writes it), one for each such point, and its
#' last iterate is used as the result. The longest searches are those of
#' single points far out in a tail: from the bracket \eqn{[0, 1]} the search
#' bisects down towards the probability, and a point beyond the quantile of
#' the smallest positive double \eqn{2^{-1074}} takes 1075 passes
#' (`maxit = 1074`). That is the most we measured over 170 shapes (a grid over
#' the shape space and random points in it) with points from
#' \eqn{2^{-1074}} to \eqn{1 - 2^{-53}} in both tails, for both [pgl()] and
#' [dgl()] and with `lower.tail = FALSE`; the default of 5000 leaves ample
#' room, and costs nothing where searches converge. Shapes with an exponent
#' close to 0 keep their searches within the same bound, since such terms are
#' formed with `expm1` (see "Accuracy").
#'
#' @inheritSection varkon-package Accuracy
#' @inheritSection varkon-package Parameter space
#' @inheritSection varkon-package Special cases
#' @inheritSection varkon-package Missing values, NaN and warnings
#' @inheritSection varkon-package The mirror identity
#'
#' @return A double vector of the length of `q`.
#' @seealso [qgl()], [dgl()].
#' @examples
#' pgl(c(-0.5, 0, 0.5))                        # 0.25, 0.5, 0.75
#' pgl(3, med = 1, iqr = 2, chi = 0.3, xi = 0.4)
#' pgl(40, lower.tail = FALSE)                 # 1 - pgl(40) is 0
#' pgl(40, log.p = TRUE)
#' qgl(pgl(40, lower.tail = FALSE), lower.tail = FALSE)  # 40 again
#' pgl(c(-Inf, NA, Inf), chi = -1, xi = 0)
#' @export
pgl <- function(q, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE, maxit = 5000L) {
  if (missing(lower.tail) && missing(log.p)) return(.Call(varkon_pgl, q, med, iqr, chi, xi, maxit))
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  if (lower.tail && !log.p) return(.Call(varkon_pgl, q, med, iqr, chi, xi, maxit))
  call <- sys.call()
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
#' @param maxit iteration budget of each root search, as in [pgl()]; a
#'   search that runs out warns "Reached maxit for x=...".
#'
#' @details
#' The \eqn{\chi = \pm 1}{chi = -1 or +1} limits and the uniform case have
#' closed forms. For the other shapes the density at \eqn{x = Q(u)} is
#' \eqn{1 / Q'(u)}, with \eqn{u} found by the same sorted search as in
#' [pgl()]. Outside the support the density is 0; at a finite end of the
#' support it is the limit of \eqn{1/Q'} there (which can be 0, finite or
#' `Inf`).
#'
#' The search finds \eqn{u} to about one unit in its last place, which is
#' full relative precision for \eqn{u} near 0 but only absolute precision for
#' \eqn{1 - u}; so where \eqn{u} is above \eqn{1 - 2^{-10}} the density is
#' taken on the mirrored law at `-x` (see "The mirror identity"), whose
#' probability \eqn{1 - u} has all its digits. With `log = TRUE`, points
#' above the median are evaluated on the mirrored law at `-x` as well, and
#' where the density underflows its log is formed from \eqn{\log u}, so the
#' log density keeps its precision far beyond the double range in both tails.
#'
#' @inheritSection pgl Iteration budget
#' @inheritSection varkon-package Accuracy
#' @inheritSection varkon-package Parameter space
#' @inheritSection varkon-package Special cases
#' @inheritSection varkon-package Missing values, NaN and warnings
#' @inheritSection varkon-package The mirror identity
#'
#' @return A double vector of the length of `x`.
#' @seealso [pgl()], [qdgl()].
#' @examples
#' dgl(0)                                      # log(3) / 2 for the default
#' x <- seq(-3, 3, by = 1.5)
#' dgl(x, chi = 0.5, xi = 0.7)
#' dgl(x, c(0, 1, 0.5, 0.7))                   # the same, parameters in med
#' dgl(c(-1, 0, 1, 2), chi = 0, xi = 0.5 - 2 / sqrt(17)) # uniform: 0.5 inside
#' dgl(60, log = TRUE)                         # far upper tail on log scale
#' @export
dgl <- function(x, med = 0, iqr = 1, chi = 0, xi = 0.5, log = FALSE,
                maxit = 5000L) {
  if (missing(log)) return(.Call(varkon_dgl, x, med, iqr, chi, xi, maxit))
  log <- .flag(log, "log")
  if (!log) return(.Call(varkon_dgl, x, med, iqr, chi, xi, maxit))
  call <- sys.call()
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
