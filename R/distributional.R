# The distribution as a value of the distributional package: vectors of
# laws that print, sit in data frame columns and answer density, cdf,
# quantile and moments with varkon's own functions.

#' The generalized lambda distribution as a distributional object
#'
#' `dist_gl()` creates a vector of generalized lambda distributions for the
#' distributional package, one per element of the (recycled) parameters.
#' The distributional generics then use varkon's functions:
#' `density()` and `log_density` [dgl()], `cdf()` and `log_cdf` [pgl()],
#' `quantile()` [qgl()], `generate()` [rgl()], `mean()`, `variance()`,
#' `skewness()` and `kurtosis()` (excess kurtosis, as distributional
#' reports it) [glmoments()], and `support()` the interval of
#' [glsupport()].
#'
#' The log density and the log distribution function (`density(d, x, log =
#' TRUE)`, `cdf(d, q, log = TRUE)`) are computed on the log scale by
#' [dgl()] and [pgl()], so they stay accurate far in the tails where the
#' density and the probability underflow. Operations that distributional
#' has no closed form for (for example sums of two distributions) fall back
#' to its sampling methods, which use `generate()`.
#'
#' The methods are registered when the distributional package is loaded;
#' `dist_gl()` needs it installed.
#'
#' @param med,iqr,chi,xi parameters, as in [qgl()], recycled to a common
#'   length. As in [qgl()], a four-element `med` with the other three
#'   missing (for example `coef(fit)`) is one parameter set; so is a
#'   [fitgl()] fit (an object of class `"glfit"`), whose estimates give the
#'   fitted law.
#' @details
#' Intervals come from the distributional generics: `hilo(d, 95)` is the
#' central interval between the 0.025 and 0.975 quantiles of [qgl()], and
#' `hdr()` distributional's highest density region, computed from the
#' quantile and density functions above.
#' @return A `distribution` vector (class `"distribution"`, elements of
#'   class `"dist_gl"`).
#' @examples
#' if (requireNamespace("distributional", quietly = TRUE)) {
#'   library(distributional)
#'   d <- dist_gl(med = c(0, 10), iqr = c(1, 2), chi = c(0, 0.4), xi = c(0.5, 0.3))
#'   d
#'   mean(d)
#'   quantile(d, 0.9)
#'   cdf(d, 12)
#'   density(d, 60, log = TRUE)     # far tail, on the log scale
#'   support(d)
#'   # a fitted law: from the fit, or from its four estimates
#'   fit <- fitgl(rivers)
#'   dist_gl(fit)
#'   hilo(dist_gl(coef(fit)), 90)
#'   if (requireNamespace("tibble", quietly = TRUE)) {
#'     tibble::tibble(group = c("a", "b"), law = d)
#'   }
#' }
#' @export
dist_gl <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  if (!requireNamespace("distributional", quietly = TRUE)) {
    stop("dist_gl() needs the distributional package", call. = FALSE)
  }
  four <- missing(iqr) && missing(chi) && missing(xi)
  if (inherits(med, "glfit")) {
    if (!four) {
      stop("give a \"glfit\" object alone, without 'iqr', 'chi' or 'xi'", call. = FALSE)
    }
    med <- med$estimate
  }
  for (a in list(med, iqr, chi, xi)) {
    if (!is.numeric(a)) stop("the parameters of dist_gl() must be numeric", call. = FALSE)
  }
  if (four && length(med) == 4L) {
    med <- unname(as.double(med))
    iqr <- med[2L]
    chi <- med[3L]
    xi <- med[4L]
    med <- med[1L]
  }
  limit <- (chi == -1 | chi == 1) & xi == 0
  if (any(!(iqr > 0), na.rm = TRUE)) stop("'iqr' must be positive", call. = FALSE)
  if (any(!(limit | (chi > -1 & chi < 1 & xi > 0 & xi < 1)), na.rm = TRUE)) {
    stop("'chi' must lie in (-1, 1) and 'xi' in (0, 1) (or chi = -1 or 1 with xi = 0)",
         call. = FALSE)
  }
  distributional::new_dist(med = as.double(med), iqr = as.double(iqr),
                           chi = as.double(chi), xi = as.double(xi), class = "dist_gl")
}

# Methods for one element of a distribution vector (a list of parameters).
.dgl_par <- function(x) c(x[["med"]], x[["iqr"]], x[["chi"]], x[["xi"]])

.format_gl <- function(x, digits = 2, ...) {
  p <- vapply(.dgl_par(x), function(v) format(v, digits = digits, ...), "")
  sprintf("GL(%s)", paste(p, collapse = ", "))
}

.density_gl <- function(x, at, ...) dgl(at, .dgl_par(x))
.log_density_gl <- function(x, at, ...) dgl(at, .dgl_par(x), log = TRUE)
.cdf_gl <- function(x, q, ...) pgl(q, .dgl_par(x))
.log_cdf_gl <- function(x, q, ...) pgl(q, .dgl_par(x), log.p = TRUE)
.quantile_gl <- function(x, p, ...) qgl(p, .dgl_par(x))
.generate_gl <- function(x, times, ...) rgl(times, .dgl_par(x))
.mean_gl <- function(x, ...) unname(glmoments(.dgl_par(x))[1L, "mean"])
.variance_gl <- function(x, ...) unname(glmoments(.dgl_par(x))[1L, "variance"])
.skewness_gl <- function(x, ...) unname(glmoments(.dgl_par(x))[1L, "skewness"])
.kurtosis_gl <- function(x, ...) unname(glmoments(.dgl_par(x))[1L, "kurtosis"]) - 3

# The methods of class "dist_gl", by generic, with the namespace of each
# generic (those of distributional, some internal to it, and the base and
# stats generics it dispatches to), registered at load when distributional
# is there.
.dist_gl_methods <- function() {
  list(
    distributional = list(log_density = .log_density_gl, cdf = .cdf_gl,
                          log_cdf = .log_cdf_gl, generate = .generate_gl,
                          variance = .variance_gl, skewness = .skewness_gl,
                          kurtosis = .kurtosis_gl),
    stats = list(density = .density_gl, quantile = .quantile_gl),
    base = list(format = .format_gl, mean = .mean_gl))
}
