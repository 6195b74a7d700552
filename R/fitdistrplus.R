# fitdistrplus: starting values, and the bounds within which its optimiser
# and its numerical Hessian stay where the likelihood is finite.

#' Starting values and bounds for fitdistrplus
#'
#' `glstart()` gives the named list of starting values that
#' [fitdistrplus::fitdist()] takes, with the bounds `lower` and `upper` of a
#' box around it as attributes, so that
#' ```
#' s <- glstart(x)
#' fitdist(x, "gl", start = s, lower = attr(s, "lower"), upper = attr(s, "upper"))
#' ```
#' fits the distribution by maximum likelihood with varkon's [dgl()],
#' [pgl()] and [qgl()] (the package must be attached, as fitdist looks the
#' functions up by name).
#'
#' @inheritParams fitgl
#' @details
#' The start is the maximum likelihood fit of [fitgl()] with its `iqr`
#' widened by a factor 1 + 1e-5, which moves both ends of the support away
#' from the median: where the maximum sets an end on the smallest or
#' largest observation (`fit$boundary`, the common case), every observation
#' is then inside the support and the likelihood is within a small fraction
#' of a unit of the maximum. The box reaches up to four standard errors of
#' the [fitgl()] fit on each side of the start (within the parameter
#' space), narrowed by halves until fitdist's own search
#' ([fitdistrplus::mledist()] with the bounds, run by `glstart()` when
#' fitdistrplus is installed) converges from the start to within 0.01 of
#' the maximum (and, as fitdist does from fitdistrplus 1.2 on, with an
#' invertible Hessian). Each coordinate of the box is open around the start.
#'
#' Where no such box is found (or fitdistrplus is not installed), the start
#' is the ML fit with tails made just heavy enough that the support passes
#' the sample by a thousandth of its range, in the largest box whose
#' corners all keep every observation inside the support, widened as above
#' as far as fitdist's search still converges as high; and where fitdist
#' stops more than 0.01 below the maximum from there, further starts are
#' tried (fits with `xi` held at 0.01, 0.03 and 0.1, a path down in `xi`
#' from the sample median and IQR, the spacings fit, and the symmetric
#' start), and the one from which fitdist reaches the highest likelihood is
#' returned. This takes about a second at most on the data sets of
#' `bench/fitdistrplus.R` in the package sources (33 real samples; most
#' take a few tenths).
#'
#' Why the bounds: for many samples the likelihood is largest where an end
#' of the (bounded) support meets the smallest or the largest observation.
#' Any step beyond that point leaves an observation out, with likelihood 0,
#' so the numerical Hessian that [stats::optim()] forms at the end of
#' fitdist's unbounded search cannot be evaluated there ("non-finite
#' finite-difference value", fitdist's "error code 100"). With bounds
#' fitdist uses `"L-BFGS-B"` and reports no standard errors (`sd` is `NA`):
#' [confint()] of a [fitgl()] fit gives intervals that stay right where the
#' maximum pins an end. Without the bounds, `fitdist(x, "gl", start =
#' glstart(x))` converges where the maximum is inside the support (rivers,
#' the README's example), and fails with "error code 100" on most samples
#' whose maximum pins an end.
#'
#' [fitdistrplus::bootdist()] refits each replicate within the same bounds.
#' On the interior fits of the benchmark its percentile intervals are 0.6
#' to 0.9 times as wide as the profile intervals of [confint()]; where the
#' maximum pins an end, the bootstrap of fitdistrplus (which resamples from
#' the fitted law and refits by fitdist) stays within the box, and
#' [confint()] is the better guide.
#'
#' fitdist calls the density and the distribution function at the
#' parameters negated before it fits with bounds; there [dgl()] and [pgl()]
#' give `NaN` with their warning "NaNs produced" (how many times depends on
#' the version of fitdistrplus).
#'
#' @return A list with elements `med`, `iqr`, `chi` and `xi`, with
#'   attributes `lower` and `upper` (named numeric vectors).
#' @seealso [fitgl()], which fits faster and gives standard errors and
#'   profile intervals.
#' @examples
#' set.seed(2)
#' x <- rgl(200, 3, 1, -0.2, 0.4)
#' s <- glstart(x)
#' s
#' if (requireNamespace("fitdistrplus", quietly = TRUE)) {
#'   library(fitdistrplus)
#'   # the warnings are fitdist's probe of dgl and pgl at -start
#'   f <- suppressWarnings(fitdist(x, "gl", start = s, lower = attr(s, "lower"),
#'                                 upper = attr(s, "upper")))
#'   summary(f)
#'   gofstat(f)
#'   # censored data: the largest tenth right-censored at the 0.9 quantile
#'   cut <- quantile(x, 0.9)
#'   cens <- data.frame(left = x, right = ifelse(x > cut, NA, x))
#'   cens$left[x > cut] <- cut
#'   fc <- suppressWarnings(fitdistcens(cens, "gl", start = s,
#'                                      lower = attr(s, "lower"),
#'                                      upper = attr(s, "upper")))
#'   fc
#'   # parametric bootstrap (few replicates to keep the example short)
#'   b <- bootdist(f, niter = 11)
#'   summary(b)
#' }
#' @export
glstart <- function(x, type = 7) {
  xs <- .fit_data(x, TRUE)
  # fitdist sums the log-densities in the order of the data
  xr <- .fit_data(x, TRUE, sorted = FALSE)
  lo <- xs[1L]
  hi <- xs[length(xs)]
  d <- 1e-3 * (hi - lo)
  inside <- function(p, m) {
    s <- suppressWarnings(glsupport(p))
    isTRUE(s[1L] < lo - m) && isTRUE(s[2L] > hi + m)
  }
  fit <- function(v, method = "mle") {
    tryCatch(as.double(suppressWarnings(fitgl(v, method, type = type))$estimate),
             error = function(e) as.double(.fit_quantile(sort(v), type)$estimate))
  }
  # Tails just heavier than p's, until the support passes the sample by m.
  heavier <- function(p, m = d) {
    for (i in 1:5000) {
      if (inside(p, m)) return(p)
      p[4L] <- p[4L] + 0.005 * (1 - p[4L])
    }
    c(p[1L], p[2L], 0, 0.5)
  }
  # The box: halved until each corner, widened by the Hessian's steps
  # (1e-3 in each parameter, with room to spare), holds the sample.
  box <- function(est) {
    w <- c(est[2L], 0.5 * est[2L], 0.5 * (1 - abs(est[3L])), 0.5 * min(est[4L], 1 - est[4L]))
    e <- 2e-3
    for (t in 0.5^(0:40)) {
      L <- est - t * w
      U <- est + t * w
      corners <- as.matrix(expand.grid(lapply(1:4, function(k) c(L[k] - e, U[k] + e))))
      if (all(apply(corners, 1L, inside, m = 0))) break
    }
    list(L, U)
  }
  nm <- c("med", "iqr", "chi", "xi")
  # fitdist's own search from a start within its box: its log-likelihood
  # where it converges, NA where it fails (or fitdistrplus cannot be used)
  check <- function(est, b) {
    if (!requireNamespace("fitdistrplus", quietly = TRUE)) return(NA_real_)
    tryCatch({
      utils::capture.output(o <- suppressWarnings(fitdistrplus::mledist(
        xr, "gl", start = stats::setNames(as.list(est), nm), lower = b[[1L]], upper = b[[2L]])))
      # fitdist (from fitdistrplus 1.2) also inverts the Hessian that mledist
      # returns, and stops where it is singular
      h <- o$hessian
      inv <- is.null(h) || anyNA(h) ||
        !inherits(tryCatch(solve(h), error = function(e) e), "error")
      if (identical(as.integer(o$convergence), 0L) && is.finite(o$loglik) && inv) {
        o$loglik
      } else {
        NA_real_
      }
    }, error = function(e) NA_real_)
  }
  # First the ML fit with heavier tails, or the ML fit of the sample with
  # two points added 2d beyond its ends (whose support must hold them),
  # which moves every parameter at once where heavier tails alone cost more
  # likelihood.
  ml <- fit(xs)
  top <- .fit_obj(xs, ml, 0L)[1L]
  sdv <- tryCatch(as.double(suppressWarnings(fitgl(xs, type = type))$sd),
                  error = function(e) rep(NA_real_, 4L))
  # The ML fit with its iqr widened by a hundred-thousandth (both ends move
  # away from the median, so the support holds the sample and the
  # likelihood changes by little), in a box of up to four standard errors:
  # where fitdist's search from there reaches the maximum (within 0.01), the
  # start and box are those.
  if (is.finite(top)) {
    for (eps in c(1e-5, 1e-3)) {
      p <- ml
      p[2L] <- p[2L] * (1 + eps)
      if (!inside(p, 0)) next
      wb <- .glstart_widen(p, list(p, p), sdv, function(bb) check(p, .glstart_open(p, bb)), top)
      if (!is.null(wb)) {
        wb <- .glstart_open(p, wb)
        return(structure(stats::setNames(as.list(p), nm), lower = stats::setNames(wb[[1L]], nm),
                         upper = stats::setNames(wb[[2L]], nm)))
      }
    }
  }
  cands <- list(heavier(ml), heavier(fit(c(xs, lo - 2 * d, hi + 2 * d))))
  ll <- vapply(cands, function(p) .fit_obj(xs, p, 0L)[1L], 0)
  ll[!is.finite(ll)] <- -Inf
  est <- cands[[which.max(ll)]]
  if (!inside(est, 0)) est <- c(est[1L], est[2L], 0, 0.5)
  b <- box(est)
  # Where the maximum sits on a support end with very light tails (xi near
  # 0), that start lies so close to the edge of the region where the
  # likelihood is finite that the box shrinks to nothing and fitdist's
  # search collapses, or the box is so narrow that fitdist stops far below
  # the maximum. Then starts further inside are tried, each with heavier
  # tails and its own box, and the one from which fitdist's search reaches
  # the highest likelihood wins.
  got <- check(est, b)
  if (is.na(got) || !is.finite(top) || got < top - 0.01) {
    # the best fits with xi held at 0.01, 0.03 and 0.1 from the ML fit
    held <- lapply(c(0.01, 0.03, 0.1), function(x0) {
      p <- heavier(c(ml[1:3], x0))
      q <- tryCatch(.fit_local(xs, p, 0L, fixed = c(FALSE, FALSE, FALSE, TRUE))$par,
                    error = function(e) p)
      heavier(if (all(is.finite(q)) && inside(q, 0)) q else p)
    })
    # a path from the symmetric start down in xi, each step the best fit
    # with xi held (its iqr first widened until the support holds the
    # sample), which can reach a maximum with other tails than fitgl's
    path <- list()
    p <- c(stats::median(xs), stats::IQR(xs), 0, 0.5)
    for (x0 in c(0.5, 0.3, 0.2, 0.1, 0.05, 0.03, 0.02, 0.01)) {
      p[4L] <- x0
      for (i in 1:200) {
        if (inside(p, d) || !is.finite(p[2L])) break
        p[2L] <- 1.05 * p[2L]
      }
      q <- tryCatch(.fit_local(xs, p, 0L, fixed = c(FALSE, FALSE, FALSE, TRUE)),
                    error = function(e) NULL)
      if (!is.null(q) && all(is.finite(q$par)) && is.finite(q$value)) p <- q$par
      if (inside(p, 0)) path[[length(path) + 1L]] <- p
    }
    if (length(path)) {
      pll <- vapply(path, function(p) .fit_obj(xs, p, 0L)[1L], 0)
      path <- lapply(path[order(-pll)[seq_len(min(2L, length(path)))]], heavier)
    }
    # the ML fit with xi raised to 0.02, the maximum spacing fit, the ML
    # fit with a support passing the sample by a fiftieth of its range,
    # and the sample median and IQR with a symmetric shape
    lift <- ml
    lift[4L] <- max(lift[4L], 0.02)
    more <- c(list(est), held, path,
              list(heavier(lift), heavier(fit(xs, "mps")), heavier(ml, 0.02 * (hi - lo)),
                   heavier(c(stats::median(xs), stats::IQR(xs), 0, 0.5))))
    boxes <- c(list(b), lapply(more[-1L], box))
    ll <- c(got, mapply(check, more[-1L], boxes[-1L]))
    if (any(!is.na(ll))) {
      k <- which.max(ll)
      est <- more[[k]]
      b <- boxes[[k]]
    }
  }
  # The box so far holds the sample at every corner, which makes it narrow
  # wherever a support end lies near an observation (rivers: a tenth of a
  # standard error in chi), and fitdist's search and bootdist's refits
  # cannot move past it. So it is widened towards four standard errors of
  # the ML fit on each side (within the parameter space), as far as
  # fitdist's search from the start still converges to as high a
  # likelihood: inside the box the likelihood is then finite along the path
  # the search takes, though not at every corner.
  base <- check(est, b)
  if (!is.na(base)) {
    wb <- .glstart_widen(est, b, sdv, function(bb) check(est, bb), base)
    if (!is.null(wb)) b <- wb
  }
  b <- .glstart_open(est, b)
  structure(stats::setNames(as.list(est), nm), lower = stats::setNames(b[[1L]], nm),
            upper = stats::setNames(b[[2L]], nm))
}

# The box b widened towards est +- 4 sdv (the four coordinates clipped to
# iqr > 0, chi in (-1, 1), xi in (0, 1)), by the largest of the fractions
# 1, 1/2, 1/4, 1/8 of that widening from which run(box), fitdist's search,
# still converges to at least base - 0.01; NULL where none does.
.glstart_widen <- function(est, b, sdv, run, base) {
  if (length(sdv) != 4L || anyNA(sdv) || any(!is.finite(sdv)) || any(sdv <= 0)) {
    # no standard errors: a quarter of the iqr in med and iqr, and a
    # tenth of the room in chi and xi
    sdv <- c(0.25 * est[2L], 0.25 * est[2L], 0.1 * (1 - abs(est[3L])),
             0.1 * min(est[4L], 1 - est[4L]))
  }
  L <- pmax(est - 4 * sdv, c(-Inf, 0.02 * est[2L], -0.999, 1e-4))
  U <- pmin(est + 4 * sdv, c(Inf, Inf, 0.999, 1 - 1e-4))
  for (t in c(1, 0.5, 0.25, 0.125)) {
    wb <- list(pmin(b[[1L]], b[[1L]] + t * (L - b[[1L]])),
               pmax(b[[2L]], b[[2L]] + t * (U - b[[2L]])))
    got <- run(wb)
    if (!is.na(got) && got >= base - 0.01) return(wb)
  }
  NULL
}

# Every coordinate of the box open around the start: lower < start < upper,
# by at least a millionth of the coordinate's scale.
.glstart_open <- function(est, b) {
  room <- 1e-6 * c(est[2L], est[2L], 1, min(est[4L], 1 - est[4L]))
  list(pmin(b[[1L]], est - room), pmax(b[[2L]], est + room))
}
