# Goodness of fit: the empirical distribution function statistics of a
# fit, with p-values from a parametric bootstrap that refits every sample,
# so that they allow for the estimation of the four parameters.

# Kolmogorov-Smirnov D, Cramer-von Mises W^2 and Anderson-Darling A^2 of a
# sorted sample against the law with parameters par.  The logarithms of
# both tails come from pgl's own tails, which keep their digits.
#
# A support end pinned on an extreme observation (boundary "lower",
# "upper" or "both") puts that observation at probability 0 or 1 by
# construction: it is the estimate of the end, not a draw to be tested,
# and the others are a sample from the law on the support it bounds (as,
# given the maximum of a uniform sample, the rest are uniform below it).
# The statistics are those of the others, so that pinned and interior fits,
# of the data and of the bootstrap samples alike, are judged on the same
# footing; otherwise the pinned observation's probability, 0 up to
# rounding, weighs on A^2 (and on D) as no drawn observation can.
.edf_stats <- function(xs, par, boundary = "none") {
  n <- length(xs)
  keep <- rep(TRUE, n)
  if (boundary %in% c("lower", "both")) keep <- keep & xs != xs[1L]
  if (boundary %in% c("upper", "both")) keep <- keep & xs != xs[n]
  if (!all(keep)) xs <- xs[keep]
  n <- length(xs)
  u <- pgl(xs, par)
  i <- seq_len(n)
  d <- max(i / n - u, u - (i - 1) / n)
  w2 <- sum((u - (2 * i - 1) / (2 * n))^2) + 1 / (12 * n)
  # Observations outside the fitted support (fitted probability 0 or 1)
  # count as lying 1e-12 inside it, so that the statistic stays finite and
  # grows with their number.
  lu <- pmax(pgl(xs, par, log.p = TRUE), log(1e-12))
  lv <- pmax(pgl(xs, par, lower.tail = FALSE, log.p = TRUE), log(1e-12))
  a2 <- -n - sum((2 * i - 1) * (lu + rev(lv))) / n
  c(D = d, `W^2` = w2, `A^2` = a2)
}

#' Goodness-of-fit tests for generalized lambda fits
#'
#' `glgof()` tests whether a sample follows the generalized lambda
#' distribution fitted to it, with the Kolmogorov-Smirnov, Cramer-von Mises
#' and Anderson-Darling statistics of the fitted distribution function at
#' the data. Their null distributions depend on the estimation of the
#' parameters, so the p-values come from a parametric bootstrap: `R`
#' samples of the same size are drawn from the fitted law and each is refitted
#' the way the fit was made before its statistics are computed: `"mle"` and
#' `"mps"` samples by the whole search of [fitgl()] (the shape plane, the
#' ridges where a support end sits on an extreme observation, with the
#' fit's estimate among the starts), so that the null distribution allows
#' for fits that pin an end as often as the data's own fit can;
#' `"quantile"` and `"lmom"` samples by their closed-form equations.
#'
#' @param fit a `"glfit"` object from [fitgl()] on exact observations, or a
#'   `"glmix"` mixture from [fitglmix()] (each bootstrap sample then
#'   refitted by `fitglmix()` with the same number of components, serially;
#'   `R` then defaults to 199, each refit being a whole mixture fit).
#' @param R the number of bootstrap samples, a whole number of at least 2.
#' @param parallel,ncpus as for [confint.glfit()]: the samples run through
#'   the user's [future::plan()] when future.apply is installed, with the
#'   same p-values serially and on any number of workers.
#' @param ... unused.
#' @details The p-value of each statistic \eqn{T} is \eqn{(1 + \#\{T^* \ge
#'   T\}) / (1 + R')}, \eqn{R'} the number of bootstrap samples whose refit
#'   succeeded; failed refits are counted in `attr(, "failed")` and a warning
#'   gives their number when they are more than one in a hundred. Each sample draws from
#'   a random-number stream of its own, seeded from the user's generator
#'   (see [confint.glfit()]). Where an observation lies outside the fitted
#'   support (its fitted probability 0 or 1, as a quantile fit can give),
#'   the Anderson-Darling statistic takes it as lying at probability
#'   \eqn{10^{-12}} inside the support, so that the statistic stays finite
#'   and grows with the number of such observations. Where a fit (of the data
#'   or of a bootstrap sample) puts a support end on its smallest or largest
#'   observation (`fit$boundary`), the observations at that extreme lie at
#'   probability 0 or 1 by construction (they estimate the end) and are
#'   left out of the statistics, which are those of the others. Censored and
#'   interval data are refused: these statistics need exact observations.
#' @return An object of class `"glgof"`: a list of three `"htest"` objects
#'   named `ks`, `cvm` and `ad` (each with `statistic`, `p.value`, `method`,
#'   `data.name` and `parameter`, the number of bootstrap samples used),
#'   with attributes `"failed"` and `"R"`; its print method prints the
#'   three tests.
#' @seealso [fitgl()], [confint.glfit()], [stats::ks.test()].
#' @references
#' Stephens, M. A. (1986). Tests based on EDF statistics. In D'Agostino, R.
#' B. and Stephens, M. A. (eds.), *Goodness-of-Fit Techniques*, 97-193.
#' Marcel Dekker, New York.
#' @examples
#' set.seed(1)
#' glgof(fitgl(precip, "lmom"), R = 99)
#' \donttest{
#' set.seed(1)
#' glgof(fitgl(faithful$eruptions, "mps"), R = 199)$ad
#' }
#' @export
glgof <- function(fit, R = 999L, parallel = c("no", "multicore", "snow"), ncpus = 2L, ...) {
  if (inherits(fit, "glmix")) return(.glmix_gof(fit, if (missing(R)) 199L else R))
  if (!inherits(fit, "glfit")) stop("'fit' must be a \"glfit\" object from fitgl()", call. = FALSE)
  if (isTRUE(fit$censored) || !is.numeric(fit$data) || is.data.frame(fit$data)) {
    stop(paste0("glgof needs exact observations: the Kolmogorov-Smirnov, Cramer-von Mises ",
                "and Anderson-Darling tests do not apply to censored or interval data"),
         call. = FALSE)
  }
  R <- .check_R(R)
  parallel <- match.arg(parallel)
  dname <- deparse1(fit$call$x %||% quote(x))
  stat <- function(f) .edf_stats(.fit_sample(f)$xs, unname(f$estimate), f$boundary %||% "none")
  b <- .boot_replicates(fit, R, statistic = stat, parametric = TRUE, parallel = parallel,
                        ncpus = ncpus)
  t0 <- stat(fit)
  used <- R - attr(b, "failed")
  names_ <- c(ks = "Kolmogorov-Smirnov", cvm = "Cramer-von Mises", ad = "Anderson-Darling")
  tests <- lapply(seq_along(names_), function(j) {
    bj <- b[, j][!is.na(b[, j])]
    structure(list(
      statistic = t0[j], parameter = c(R = used),
      p.value = (1 + sum(bj >= t0[j])) / (1 + length(bj)),
      method = sprintf("%s test of a generalized lambda %s fit, p-value by parametric bootstrap",
                       names_[[j]], fit$method),
      data.name = dname, alternative = "the data do not follow the fitted law"),
      class = "htest")
  })
  names(tests) <- names(names_)
  structure(tests, class = "glgof", failed = attr(b, "failed"), R = R)
}

#' @export
print.glgof <- function(x, digits = getOption("digits"), ...) {
  for (tst in unclass(x)) print(tst, digits = digits, ...)
  failed <- attr(x, "failed")
  if (isTRUE(failed > 0)) cat(sprintf("%d of %d bootstrap refits failed\n", failed, attr(x, "R")))
  invisible(x)
}
