# Finite mixtures of the distribution: the distribution functions of a
# mixture, its maximum likelihood fit by EM over the compiled weighted fits,
# and the methods of the "glmix" object.
#
# The model (the parameters and their functions), the EM loop and the
# plotting are kept apart: .mix_* functions work on a plain list of
# proportions and a k x 4 matrix of parameters.

.MIX_COLS <- c("prop", "med", "iqr", "chi", "xi")

# ---- the mixture as plain data ------------------------------------------------

# The mixture of prop and the component parameters as a list(prop, par), par
# a k x 4 matrix (med, iqr, chi, xi), from a "glmix" fit, a matrix or data
# frame with columns prop, med, iqr, chi, xi, or five vectors.
.mix_params <- function(prop, med, iqr, chi, xi) {
  if (inherits(prop, "glmix")) prop <- coef(prop)
  if (is.matrix(prop) || is.data.frame(prop)) {
    m <- as.data.frame(prop)
    if (!all(.MIX_COLS %in% names(m))) {
      stop("a matrix or data frame of components needs columns prop, med, iqr, chi and xi",
           call. = FALSE)
    }
    prop <- m$prop
    med <- m$med
    iqr <- m$iqr
    chi <- m$chi
    xi <- m$xi
  }
  v <- list(prop, med, iqr, chi, xi)
  if (!all(vapply(v, is.numeric, NA))) {
    stop("the mixture's proportions and parameters must be numeric", call. = FALSE)
  }
  k <- length(prop)
  if (k < 1L || any(lengths(v) != k)) {
    stop("'prop', 'med', 'iqr', 'chi' and 'xi' must have one element per component", call. = FALSE)
  }
  v <- lapply(v, as.double)
  p <- v[[1L]]
  if (anyNA(p) || any(p < 0) || !any(p > 0) || abs(sum(p) - 1) > 1e-8) {
    stop("'prop' must be non-negative proportions summing to 1", call. = FALSE)
  }
  par <- cbind(med = v[[2L]], iqr = v[[3L]], chi = v[[4L]], xi = v[[5L]])
  bad <- !is.finite(par[, 1L]) | !(par[, 2L] > 0) | !is.finite(par[, 2L]) |
    !(abs(par[, 3L]) < 1) | !(par[, 4L] > 0 & par[, 4L] < 1)
  if (any(bad)) {
    stop(sprintf("component%s %s: each needs a finite med, iqr > 0, chi in (-1, 1) and xi in (0, 1)",
                 if (sum(bad) > 1L) "s" else "", paste(which(bad), collapse = ", ")), call. = FALSE)
  }
  list(prop = p / sum(p), par = par)
}

# The compiled mixture functions, each named in its own call so that the
# registered routine is found by name.
.mix_values <- function(x, m, extra) {
  .Call(varkon_mix_values, as.double(x), m$prop, m$par[, 1L], m$par[, 2L], m$par[, 3L],
        m$par[, 4L], extra)
}
.mix_quantile <- function(p, m, side) {
  .Call(varkon_mix_quantile, as.double(p), m$prop, m$par[, 1L], m$par[, 2L], m$par[, 3L],
        m$par[, 4L], side)
}

#' The distribution of a mixture of generalized lambda laws
#'
#' Density, distribution function, quantile function and random variates of
#' the mixture \eqn{\sum_j \pi_j GL(med_j, iqr_j, \chi_j, \xi_j)}.
#'
#' @param x,q vector of values.
#' @param p vector of probabilities (log-probabilities with `log.p = TRUE`).
#' @param n number of variates (or a vector, whose length is taken).
#' @param prop the proportions \eqn{\pi_j} (non-negative, summing to 1); or
#'   a `"glmix"` fit from [fitglmix()], or a matrix or data frame with
#'   columns `prop`, `med`, `iqr`, `chi` and `xi` (as [coef()] of a fit
#'   gives it), the other arguments then left out.
#' @param med,iqr,chi,xi the components' parameters, one element per
#'   component (see [qgl()]).
#' @param log,log.p logical: densities or probabilities on the log scale.
#' @param lower.tail logical: \eqn{P(X \le x)}{P(X <= x)} (default) or
#'   \eqn{P(X > x)}.
#' @details The mixture is one law: the components' parameters are not
#'   recycled along `x`. Both tails are sums of the components' own tails
#'   (the upper one through the mirrored law), so small probabilities of
#'   either tail keep their digits. The quantile function solves
#'   \eqn{F(x) = p} in the tail where \eqn{p} or \eqn{1 - p} is the smaller,
#'   bracketed by the smallest and largest of the components' quantiles at
#'   \eqn{p}, by Newton steps with the mixture density and bisection where a
#'   step leaves the bracket, to a few units in the last place; where the
#'   distribution function is flat (a gap between bounded components), the
#'   lower end of the flat part, \eqn{\inf\{x : F(x) \ge p\}}. A variate
#'   draws its component, then its value by inversion, from R's random
#'   stream. All four are compiled.
#' @return A double vector as long as `x`, `q`, `p` or `n`; probabilities
#'   outside \eqn{[0, 1]} give `NaN` with a warning, `NA` stays `NA`.
#' @seealso [fitglmix()]; [dgl()] for one law.
#' @examples
#' pr <- c(0.35, 0.65); m <- c(2, 4.4); s <- c(0.5, 0.6)
#' dglmix(c(2, 3, 4.5), pr, m, s, c(0.1, -0.3), c(0.3, 0.4))
#' p <- pglmix(c(2, 3, 4.5), pr, m, s, c(0.1, -0.3), c(0.3, 0.4))
#' qglmix(p, pr, m, s, c(0.1, -0.3), c(0.3, 0.4))
#' set.seed(1)
#' hist(rglmix(1000, pr, m, s, c(0.1, -0.3), c(0.3, 0.4)), 40)
#' @name glmix-distribution
#' @export
dglmix <- function(x, prop, med, iqr, chi, xi, log = FALSE) {
  m <- .mix_params(prop, med, iqr, chi, xi)
  if (!is.numeric(x)) stop("'x' must be numeric", call. = FALSE)
  log <- .flag(log, "log")
  d <- .mix_values(x, m, 0L)
  if (log) {
    d <- base::log(d)
    # where the sum underflows inside the support, the log densities of the
    # components, summed on the log scale
    far <- which(d == -Inf)
    if (length(far)) d[far] <- .mix_log_density(x[far], m)
  }
  .keep_attrs(d, x)
}

.mix_log_density <- function(x, m) {
  L <- vapply(seq_along(m$prop), function(j) {
    if (m$prop[j] > 0) base::log(m$prop[j]) + dgl(x, m$par[j, ], log = TRUE) else rep(-Inf, length(x))
  }, numeric(length(x)))
  L <- matrix(L, length(x))
  top <- apply(L, 1L, max)
  ifelse(is.finite(top), top + base::log(rowSums(exp(L - top))), top)
}

#' @rdname glmix-distribution
#' @export
pglmix <- function(q, prop, med, iqr, chi, xi, lower.tail = TRUE, log.p = FALSE) {
  m <- .mix_params(prop, med, iqr, chi, xi)
  if (!is.numeric(q)) stop("'q' must be numeric", call. = FALSE)
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  r <- .mix_values(q, m, if (lower.tail) 1L else 2L)
  if (log.p) {
    # above 1/2, the log of the tail asked for from the other tail
    big <- !is.na(r) & r > 0.5
    o <- if (any(big)) .mix_values(q[big], m, if (lower.tail) 2L else 1L)
    r <- base::log(r)
    if (any(big)) r[big] <- log1p(-o)
  }
  .keep_attrs(r, q)
}

#' @rdname glmix-distribution
#' @export
qglmix <- function(p, prop, med, iqr, chi, xi, lower.tail = TRUE, log.p = FALSE) {
  m <- .mix_params(prop, med, iqr, chi, xi)
  if (!is.numeric(p)) stop("'p' must be numeric", call. = FALSE)
  lower.tail <- .flag(lower.tail, "lower.tail")
  log.p <- .flag(log.p, "log.p")
  pp <- as.double(p)
  if (log.p) {
    # a log-probability above log(1/2) is taken through the other tail
    big <- !is.na(pp) & pp > -base::log(2)
    v <- exp(pp)
    pp <- v
    if (any(big)) {
      pp[big] <- -expm1(p[big])
      lower.tail <- rep(lower.tail, length(pp))
      lower.tail[big] <- !lower.tail[big]
    }
  }
  bad <- !is.na(pp) & (pp < 0 | pp > 1)
  if (any(bad)) warning("NaNs produced", call. = FALSE)
  lt <- rep_len(lower.tail, length(pp))
  r <- numeric(length(pp))
  for (side in unique(lt)) {
    i <- which(lt == side)
    r[i] <- .mix_quantile(pp[i], m, side)
  }
  r[bad] <- NaN
  r[is.na(p) & !is.nan(p)] <- NA_real_
  .keep_attrs(r, p)
}

#' @rdname glmix-distribution
#' @export
rglmix <- function(n, prop, med, iqr, chi, xi) {
  m <- .mix_params(prop, med, iqr, chi, xi)
  .Call(varkon_mix_random, n, m$prop, m$par[, 1L], m$par[, 2L], m$par[, 3L], m$par[, 4L])
}

.keep_attrs <- function(r, x) {
  if (!is.null(dim(x)) || !is.null(names(x))) attributes(r) <- attributes(x)
  r
}

# ---- the likelihood of a mixture ------------------------------------------------

# The k columns pi_j f_j(x) (exact data) at the sorted points xs.
.mix_dens <- function(xs, m) {
  k <- length(m$prop)
  D <- matrix(0, length(xs), k)
  for (j in seq_len(k)) {
    if (m$prop[j] > 0) D[, j] <- m$prop[j] * dgl(xs, m$par[j, ])
  }
  D
}

# The k columns pi_j P_j(row) of interval data: the density for exact rows,
# the probability of (left, right] for the others, each taken from the tail
# where it keeps its digits (the upper one above the component's median).
.mix_dens_iv <- function(d, m) {
  k <- length(m$prop)
  l <- d$left
  r <- d$right
  ex <- l == r
  D <- matrix(0, length(l), k)
  for (j in seq_len(k)) {
    pj <- m$par[j, ]
    v <- numeric(length(l))
    if (any(ex)) v[ex] <- dgl(l[ex], pj)
    iv <- !ex
    if (any(iv)) {
      up <- iv & l >= pj[1L]
      lo <- iv & !up
      if (any(lo)) v[lo] <- pgl(r[lo], pj) - pgl(l[lo], pj)
      if (any(up)) v[up] <- pgl(l[up], pj, lower.tail = FALSE) - pgl(r[up], pj, lower.tail = FALSE)
    }
    D[, j] <- m$prop[j] * pmax(v, 0)
  }
  D
}

.mix_loglik_of <- function(D, w) {
  f <- rowSums(D)
  if (is.null(w)) sum(log(f)) else sum(w[w > 0] * log(f[w > 0]))
}

# ---- the fit ------------------------------------------------------------------

#' Fit a mixture of generalized lambda laws
#'
#' `fitglmix()` fits a mixture of `k` generalized lambda laws, each with its
#' own proportion, median, interquartile range and shape, by maximum
#' likelihood, and returns an object of class `"glmix"`. With `k = NULL`, or
#' several values of `k`, each is fitted and the one of least BIC kept.
#'
#' @param x the data, as [fitgl()] takes them: a numeric vector, a data
#'   frame with columns `left` and `right`, or a [survival::Surv()] object
#'   (censored and interval data).
#' @param k the number of components, 1 to 4; `NULL` (default) for each of
#'   1 to 4, chosen by BIC; a vector for a choice among those.
#' @param weights optional non-negative case weights, as for [fitgl()].
#' @param rounding for a numeric `x` recorded to a resolution: the width of
#'   the rounding, as for [fitgl()].
#' @param na.rm logical: remove missing values with a warning (default) or
#'   stop.
#' @param control a list: `maxit`, the most EM iterations of each start
#'   (default 500); `tol`, the change of the log-likelihood, relative to
#'   \eqn{1 + |\ell|}, below which the iterations stop (default 1e-9);
#'   `starts`, the most starts per `k` (default 6).
#' @param ... unused; an error names anything passed here.
#'
#' @details
#' The search is an EM algorithm whose M-steps are the package's compiled
#' weighted fits: each component is refitted to the data with the
#' responsibilities (the posterior probabilities of membership, times the
#' case weights) as weights, a local Newton search from its current
#' parameters at every iteration and the whole search of [fitgl()] (over
#' the shape plane and the ridges where a support end meets an
#' observation) at the first iteration and whenever the iterations have
#' settled; the fit ends only when that whole search no longer raises the
#' likelihood. Points whose responsibility for a component falls below
#' \eqn{10^{-10}} of the largest are left out of its M-step, so that a
#' bounded component's support may draw in. Starts: the sample split at its
#' quantiles, at the deepest valleys of a kernel density estimate, and by
#' k-means, each group taken as a logistic law with its median and
#' quartile spread (every component then gives every point some weight)
#' and, for the first three partitions, also as each group's own fit by
#' [fitgl()] (whose support may end on the split: the likelihood has local
#' maxima at such corners); with several `k`, also the fit of `k - 1`
#' components with a copy of its largest (so that the likelihood does not
#' fall as `k` grows). Every start runs to a loose tolerance; the best
#' two distinct results are finished with the whole-search rounds and
#' Newton steps on the mixture likelihood itself (the free parameters of
#' the components whose ends do not sit on an observation), and the best is
#' kept. For samples of more than 600 distinct values, the starts and the
#' first finish run on a thinned sample of 400 order statistics weighted to
#' the whole, then Newton steps and whole-search rounds on the whole.
#'
#' A component that collapses onto a few tied or nearly tied observations (a
#' spike, along which the likelihood grows without bound: fewer than 5
#' observations' worth of weight, more than half of its weight on one
#' value, or an interquartile range below \eqn{10^{-6}} of the sample's)
#' ends that start; the spikes met are counted in `fit$spikes`, and when
#' every start spikes the fit stops with an error that says so. A whole
#' search of an M-step that runs up a spike is never taken; a result with a
#' component's support end on tied observations where such a spike was met
#' is set aside too, and returned only where nothing else is left, then
#' with `fit$unbounded` `TRUE`, `convergence` 1 and a warning (with several
#' `k`, such fits get no BIC). Components are ordered by their medians
#' (which resolves label switching).
#'
#' Standard errors come from the observed information: central differences
#' of the analytic gradient of the mixture log-likelihood in the free
#' parameters (the first k - 1 proportions and the four parameters of every
#' component); the last proportion's by the delta method. Where a
#' component's support end sits on an observation (the mixture's maximum
#' may lie there, as for one law: `fit$boundary`), the likelihood has a
#' corner, and the standard errors of that component are `NA`.
#'
#' Censored, interval and rounded data are fitted by the same EM, the
#' responsibilities taken from the components' probabilities of each
#' interval and the M-steps by [fitgl()] on the interval data with weights.
#' @return An object of class `"glmix"`: a list with `k`, `prop`, `par` (a k
#'   x 4 matrix of `med`, `iqr`, `chi`, `xi`), `sd` (their standard errors, a
#'   k x 5 matrix with the proportions first), `vcov` (of the free
#'   parameters), `loglik`, `df` (\eqn{5k - 1}), `n`, `bic` (the table of
#'   BIC by `k` tried, with log-likelihoods), `iterations`, `convergence` (0
#'   on success), `spikes`, `unbounded`, `boundary` (per component), `data`, `weights`,
#'   `censored`, `membership` (the posterior probabilities, a matrix) and
#'   `call`. Methods: `print`, `summary`, `coef` (a matrix with columns
#'   `prop`, `med`, `iqr`, `chi`, `xi`), `logLik`, `AIC`, `BIC`, `nobs`,
#'   `predict`, `quantile`, `simulate`, `plot` and [glgof()].
#' @seealso [dglmix()] for the distribution functions; [fitgl()] for one
#'   law; `vignette("mixtures", package = "varkon")`.
#' @examples
#' fit <- fitglmix(faithful$eruptions, k = 2)
#' fit
#' summary(fit)
#' quantile(fit, c(0.1, 0.5, 0.9))
#' head(predict(fit, type = "membership"))
#' plot(fit)
#' \donttest{
#' fitglmix(faithful$eruptions)$bic     # k chosen by BIC
#' }
#' @export
fitglmix <- function(x, k = NULL, weights = NULL, rounding = NULL, na.rm = TRUE,
                     control = list(), ...) {
  call <- match.call()
  if (...length()) {
    stop(sprintf("unused argument(s) to fitglmix: %s",
                 paste(names(list(...)) %||% "", collapse = ", ")), call. = FALSE)
  }
  if (is.null(k)) k <- 1:4
  if (!is.numeric(k) || !length(k) || anyNA(k) || any(k != round(k)) || any(k < 1 | k > 4)) {
    stop("'k' must be whole numbers from 1 to 4 (or NULL for BIC's choice among them)", call. = FALSE)
  }
  k <- sort(unique(as.integer(k)))
  if (!is.list(control)) stop("'control' must be a list", call. = FALSE)
  ctl <- utils::modifyList(list(maxit = 500L, tol = 1e-9, starts = 6L), control)
  dat <- .mix_data(x, weights, rounding, na.rm)
  fits <- list()
  spikes <- 0L
  # (the warning of a fit that ran up a spike is given only for the fit
  # returned; the BIC table marks the others)
  prev <- NULL
  for (kk in k) {
    # with the fit of one component fewer at hand, its largest component
    # split in two is a start too (the likelihood of k components is at
    # least that of k - 1)
    extra <- if (!is.null(prev) && prev$k == kk - 1L) .mix_split(prev)
    f <- tryCatch(withCallingHandlers(.mix_fit_k(dat, kk, ctl, extra), warning = function(w) {
      if (startsWith(conditionMessage(w), "fitglmix: the likelihood grows without bound")) {
        invokeRestart("muffleWarning")
      }
    }), glmix_spike = function(e) e)
    if (inherits(f, "glmix_spike")) {
      if (length(k) == 1L) stop(conditionMessage(f), call. = FALSE)
      spikes <- spikes + 1L
      next
    }
    fits[[as.character(kk)]] <- f
    prev <- f
  }
  if (!length(fits)) stop("fitglmix: every number of components spiked", call. = FALSE)
  ll <- vapply(fits, function(f) f$loglik, 0)
  df <- 5L * as.integer(names(fits)) - 1L
  N <- dat$N
  unb <- vapply(fits, function(f) isTRUE(f$unbounded), NA)
  bic <- data.frame(k = as.integer(names(fits)), loglik = ll, df = df,
                    BIC = ifelse(unb, NA_real_, -2 * ll + df * log(N)), unbounded = unb,
                    row.names = NULL)
  best <- fits[[if (all(unb)) 1L else which.min(bic$BIC)]]
  if (isTRUE(best$unbounded)) {
    # (as fitgl words it: on data without ties the spike is of the density
    # on a few observations; a case weight of 2 or more stands for ties)
    tied <- dat$kind != "exact" || any(duplicated(dat$xs)) || any((dat$w %||% 1) >= 2)
    warning(paste0("fitglmix: the likelihood grows without bound towards ",
                   if (tied) "a spike on tied observations" else
                     "a spike of the density on a few observations",
                   "; the fit is where the search stopped, not a maximum; ",
                   "for rounded data, rounding = gives a bounded fit"), call. = FALSE)
  }
  best$bic <- bic
  best$call <- call
  best
}

# The data as the EM takes them: exact (sorted values and weights) or
# intervals (left, right, weights).
.mix_data <- function(x, weights, rounding, na.rm) {
  if (is.data.frame(x) || inherits(x, "Surv") || !is.null(rounding)) {
    d <- .interval_data(x, na.rm, weights, rounding)
    ok <- if (is.null(d$weights)) rep(TRUE, length(d$left)) else d$weights > 0
    iv <- list(left = d$left[ok], right = d$right[ok],
               weights = if (is.null(d$weights)) NULL else d$weights[ok])
    if (all(iv$left == iv$right) && is.null(rounding)) {
      return(.mix_data(iv$left, iv$weights, NULL, na.rm))
    }
    return(list(kind = "interval", iv = iv, N = sum(iv$weights %||% rep(1, length(iv$left))),
                n = length(iv$left)))
  }
  if (!is.null(weights) && is.numeric(x) && anyNA(x) && length(weights) == length(x)) {
    weights <- weights[!is.na(x)]
  }
  xs <- .fit_data(x, na.rm, sorted = FALSE)
  w <- .fit_weights(weights, length(xs))
  o <- order(xs)
  xs <- xs[o]
  if (!is.null(w)) {
    w <- w[o]
    xs <- xs[w > 0]
    w <- w[w > 0]
  }
  .fit_distinct(xs)
  list(kind = "exact", xs = xs, w = w, N = if (is.null(w)) length(xs) else sum(w), n = length(xs))
}

.mix_spike <- function(msg) {
  structure(class = c("glmix_spike", "error", "condition"),
            list(message = msg, call = NULL))
}

# The fit with k components: every start, the EM from each, the best kept.
# The mixture of fit with a copy of its largest component, moved by a
# tenth of its iqr, taking a tenth of its weight: its likelihood is nearly
# that of fit, and EM only climbs from there, so the fit of k components
# does not end below that of k - 1.
.mix_split <- function(fit) {
  j <- which.max(fit$prop)
  p <- fit$par[j, ]
  par <- rbind(fit$par, c(p[1L] + p[2L] / 10, p[2L], p[3L], p[4L]))
  dimnames(par) <- list(NULL, c("med", "iqr", "chi", "xi"))
  prop <- unname(fit$prop)
  prop <- c(prop, prop[j] / 10)
  prop[j] <- prop[j] * 0.9
  list(prop = prop, par = par)
}

.mix_fit_k <- function(dat, k, ctl, extra = NULL) {
  if (k == 1L) return(.mix_one(dat))
  work <- dat
  # the starts' EM on a thinned sample of a long one (the best are finished
  # on the whole)
  thin <- dat$kind == "exact" && length(unique(dat$xs)) > 600L
  if (thin) work <- .mix_thin(dat, 400L)
  # (an M-step of interval data is a whole fit of its own: fewer starts)
  starts <- .mix_starts(work, k, if (dat$kind == "exact") ctl$starts else min(ctl$starts, 3L))
  if (!is.null(extra)) starts <- c(starts, list(extra))
  res <- list()
  spikes <- 0L
  # each start by EM with local M-steps to a loose tolerance (the best are
  # finished below)
  for (s in starts) {
    r <- .mix_em(work, s, ctl, tol = 1e-6, maxit = if (dat$kind == "exact") 30L else 10L)
    if (isTRUE(r$spike)) {
      spikes <- spikes + 1L
      next
    }
    res[[length(res) + 1L]] <- r
  }
  if (!length(res)) {
    stop(.mix_spike(sprintf(paste0(
      "fitglmix: every start of the %d-component fit lost a component, collapsed onto ",
      "fewer than 5 observations' worth of weight or onto a spike on tied or nearly tied ",
      "observations (where the likelihood grows without bound); try fewer components or, ",
      "for rounded data, rounding ="), k)))
  }
  ll <- vapply(res, function(r) r$loglik, 0)
  # the best two distinct results, each polished with the whole search of
  # the M-steps (on the whole sample where the EM ran on a thinned one)
  o <- order(-ll)
  key <- vapply(res, function(r) paste(signif(sort(r$m$par[, 1L]), 3L), collapse = " "), "")
  o <- o[!duplicated(key[o])][seq_len(min(2L, length(o)))]
  fin <- list()
  if (thin) {
    # a long sample: the whole-search EM of the best on the thinned one,
    # then the finish on the whole from the best of those
    th <- lapply(o, function(i) {
      r <- .mix_em(work, res[[i]]$m, ctl, whole = TRUE, tol = 1e-8)
      r$iterations <- r$iterations + res[[i]]$iterations
      r
    })
    ok <- !vapply(th, function(r) isTRUE(r$spike), NA)
    spikes <- spikes + sum(!ok)
    th <- th[ok]
    res <- if (length(th)) list(th[[which.max(vapply(th, function(r) r$loglik, 0))]]) else list()
    o <- seq_along(res)
  }
  for (i in o) {
    r <- .mix_finish(dat, res[[i]], ctl)
    if (isTRUE(r$spike)) {
      spikes <- spikes + 1L
      next
    }
    fin[[length(fin) + 1L]] <- r
  }
  if (!length(fin)) {
    stop(.mix_spike(sprintf(paste0(
      "fitglmix: the %d-component fit lost a component, collapsed onto fewer than 5 ",
      "observations' worth of weight or onto a spike on tied or nearly tied observations ",
      "(where the likelihood grows without bound); try fewer components or, for rounded ",
      "data, rounding ="), k)))
  }
  # a result whose whole-search M-steps met a spike and which has a
  # component end on tied observations is on its way up that spike: taken
  # only where nothing else is left, and then flagged, never as converged
  tied <- vapply(fin, function(r) isTRUE(r$unbounded) && .mix_tied_end(dat, r$m), NA)
  if (any(!tied)) {
    spikes <- spikes + sum(tied)
    fin <- fin[!tied]
  }
  best <- fin[[which.max(vapply(fin, function(r) r$loglik, 0))]]
  best$unbounded <- all(tied)
  if (best$unbounded) best$converged <- FALSE
  best$spikes <- spikes
  .mix_object(dat, best)
}

# One component: the fit of fitgl, as a mixture.
.mix_one <- function(dat) {
  f <- if (dat$kind == "exact") {
    fitgl(dat$xs, weights = dat$w)
  } else {
    fitgl(.iv_frame(dat$iv), weights = dat$iv$weights)
  }
  m <- list(prop = 1, par = matrix(f$estimate, 1L, dimnames = list(NULL, names(f$estimate))))
  r <- list(m = m, loglik = as.double(logLik(f)), iterations = f$iterations,
            converged = f$convergence == 0L, spikes = 0L, unbounded = isTRUE(f$unbounded),
            boundary = f$boundary %||% "none", vcov1 = f$vcov)
  .mix_object(dat, r)
}

.iv_frame <- function(iv) {
  data.frame(left = ifelse(iv$left == -Inf, NA_real_, iv$left),
             right = ifelse(iv$right == Inf, NA_real_, iv$right))
}

# A long exact sample thinned to about m evenly spaced order statistics,
# each weighing the observations nearest in rank to it (the extremes kept).
.mix_thin <- function(dat, m) {
  xs <- dat$xs
  n <- length(xs)
  w <- dat$w %||% rep(1, n)
  r <- unique(round(seq(1, n, length.out = m)))
  j <- findInterval(seq_len(n), (r[-1L] + r[-length(r)]) / 2) + 1L
  ws <- as.double(rowsum(w, j, reorder = TRUE))
  list(kind = "exact", xs = xs[r], w = ws, N = dat$N, n = length(r))
}

# Starting partitions (a list of mixtures): the sample split at its
# quantiles, at the deepest valleys of a kernel density estimate, and by
# k-means; each group fitted alone.
.mix_starts <- function(dat, k, most) {
  v <- if (dat$kind == "exact") dat$xs else .mix_stand_in(dat$iv)
  w <- if (dat$kind == "exact") dat$w else dat$iv$weights
  o <- order(v)
  v <- v[o]
  if (!is.null(w)) w <- w[o]
  W <- w %||% rep(1, length(v))
  cw <- cumsum(W) / sum(W)
  cuts <- list()
  # equal shares
  cuts[[1L]] <- vapply(seq_len(k - 1L), function(j) v[which(cw >= j / k)[1L]], 0)
  # valleys of a smoothed density
  dens <- tryCatch(stats::density(v, weights = W / sum(W), n = 512L), error = function(e) NULL)
  if (!is.null(dens)) {
    y <- dens$y
    i <- which(diff(sign(diff(y))) == 2L) + 1L
    if (length(i)) {
      depth <- vapply(i, function(t) min(max(y[seq_len(t)]), max(y[t:length(y)])) - y[t], 0)
      i <- i[order(-depth)]
      if (length(i) >= k - 1L) cuts[[length(cuts) + 1L]] <- sort(dens$x[i[seq_len(k - 1L)]])
      # the deepest valley, the rest at equal shares on either side
      if (k > 2L) {
        c1 <- dens$x[i[1L]]
        cuts[[length(cuts) + 1L]] <- sort(c(c1, vapply(seq_len(k - 2L), function(j) {
          v[which(cw >= j / (k - 1L) * (if (j %% 2L) 1 else 1))[1L]]
        }, 0)))
      }
    }
  }
  # k-means, a few seeds, with the user's random stream left as it was
  km <- .with_seed(1L, tryCatch(stats::kmeans(v, k, nstart = 5L)$centers, error = function(e) NULL))
  if (!is.null(km)) {
    cc <- sort(as.double(km))
    cuts[[length(cuts) + 1L]] <- (cc[-1L] + cc[-k]) / 2
  }
  # uneven shares: one small group at either end
  cuts[[length(cuts) + 1L]] <- vapply(seq_len(k - 1L), function(j) v[which(cw >= j / (k + 2))[1L]], 0)
  cuts[[length(cuts) + 1L]] <- vapply(seq_len(k - 1L), function(j) v[which(cw >= 1 - (k - j) / (k + 2))[1L]], 0)
  cuts <- unique(lapply(cuts, function(c) signif(c, 6L)))
  cuts <- cuts[seq_len(min(length(cuts), most))]
  out <- list()
  for (i in seq_along(cuts)) {
    g <- findInterval(v, cuts[[i]], left.open = TRUE) + 1L
    m <- .mix_from_groups(v, w, g, k)
    if (!is.null(m)) out[[length(out) + 1L]] <- m
    # the first few partitions also with each group's own fit (the whole
    # search), whose supports may end on the split: the likelihood has
    # corners there, local maxima that EM from the soft starts need not meet
    if (i <= 3L && dat$kind == "exact") {
      m <- .mix_from_group_fits(v, w, g, k)
      if (!is.null(m)) out[[length(out) + 1L]] <- m
    }
  }
  out
}

.mix_from_group_fits <- function(v, w, g, k) {
  par <- matrix(NA_real_, k, 4L, dimnames = list(NULL, c("med", "iqr", "chi", "xi")))
  prop <- numeric(k)
  W <- w %||% rep(1, length(v))
  for (j in seq_len(k)) {
    s <- g == j
    if (length(unique(v[s])) < 8L) return(NULL)
    f <- tryCatch(suppressWarnings(fitgl(v[s], weights = if (is.null(w)) NULL else w[s])),
                  error = function(e) NULL)
    if (is.null(f) || isTRUE(f$unbounded) || !all(is.finite(f$estimate))) return(NULL)
    par[j, ] <- f$estimate
    prop[j] <- sum(W[s])
  }
  list(prop = prop / sum(prop), par = par)
}

# A stand-in value per interval row, for the starts: the exact value, the
# midpoint of a finite interval, the finite end of an open one.
.mix_stand_in <- function(iv) {
  l <- iv$left
  r <- iv$right
  ifelse(is.finite(l) & is.finite(r), (l + r) / 2, ifelse(is.finite(l), l, r))
}

# Each group as a logistic law (chi 0, xi 1/2: support the whole line)
# with its median and quartile spread, its share of the weight: every
# component then gives every observation some weight, and the M-steps
# choose the shapes.  (The groups' own fits would pin their support ends on
# the split points, a corner of the likelihood from which EM does not
# move.)
.mix_from_groups <- function(v, w, g, k) {
  par <- matrix(NA_real_, k, 4L, dimnames = list(NULL, c("med", "iqr", "chi", "xi")))
  prop <- numeric(k)
  W <- w %||% rep(1, length(v))
  span <- diff(range(v))
  for (j in seq_len(k)) {
    s <- g == j
    if (length(unique(v[s])) < 5L) return(NULL)
    q <- .wquantile(v[s], W[s], c(0.25, 0.5, 0.75))
    par[j, ] <- c(q[2L], max(q[3L] - q[1L], 1e-3 * span), 0, 0.5)
    prop[j] <- sum(W[s])
  }
  list(prop = prop / sum(prop), par = par)
}

# Evaluates expr with the random stream seeded, leaving the user's as it was.
.with_seed <- function(seed, expr) {
  old <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) get(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  expr
}

# The columns pi_j f_j (or pi_j P_j) of the data at the mixture m.
.mix_columns <- function(dat, m) {
  if (dat$kind == "exact") .mix_dens(dat$xs, m) else .mix_dens_iv(dat$iv, m)
}

# The EM from the mixture m0, its M-steps local searches; with whole =
# TRUE, once the iterations settle, a round of M-steps by the whole search,
# and the EM goes on until such a round no longer raises the likelihood.
# Returns list(m, loglik, iterations, converged, spike).
.mix_em <- function(dat, m0, ctl, whole = FALSE, tol = ctl$tol, maxit = ctl$maxit,
                    global_first = FALSE) {
  m <- m0
  k <- length(m$prop)
  w <- if (dat$kind == "exact") dat$w else dat$iv$weights
  W <- w %||% rep(1, dat$n)
  N <- sum(W)
  D <- .mix_columns(dat, m)
  ll <- .mix_loglik_of(D, w)
  if (!is.finite(ll)) return(list(spike = FALSE, loglik = -Inf, m = m, failed = TRUE))
  global <- whole && global_first
  it <- 0L
  converged <- FALSE
  spread <- if (dat$kind == "exact") diff(range(dat$xs)) else diff(range(.mix_stand_in(dat$iv)))
  spike <- function() list(spike = TRUE, m = m, loglik = -Inf, iterations = it)
  # the distinct values, to tell a component that gathers its weight on one
  # of them (a spike on tied points)
  grp <- if (dat$kind == "exact") match(dat$xs, unique(dat$xs))
  unb <- rep(FALSE, k)
  while (it < maxit) {
    it <- it + 1L
    f <- rowSums(D)
    R <- D / f
    R[!is.finite(R)] <- 0
    new <- m
    for (j in seq_len(k)) {
      wj <- W * R[, j]
      nj <- sum(wj)
      if (!(nj >= 5)) return(spike())
      wj[wj < 1e-10 * max(wj)] <- 0
      if (sum(wj > 0) < 5L) return(spike())
      if (!is.null(grp) && max(rowsum(wj, grp, reorder = FALSE)) > 0.5 * nj) return(spike())
      st <- .mix_mstep(dat, wj, m$par[j, ], global)
      if (isTRUE(st$spike) || !(st$par[2L] > 1e-6 * spread)) return(spike())
      new$par[j, ] <- st$par
      new$prop[j] <- nj / N
      if (global) unb[j] <- st$unbounded
    }
    new$prop <- new$prop / sum(new$prop)
    D2 <- .mix_columns(dat, new)
    ll2 <- .mix_loglik_of(D2, w)
    if (!is.finite(ll2)) ll2 <- -Inf
    gain <- ll2 - ll
    if (ll2 >= ll) {
      m <- new
      D <- D2
      ll <- ll2
    }
    small <- !(gain > tol * (1 + abs(ll)))
    if (small && (global || !whole)) {
      converged <- TRUE
      break
    }
    # settled: with whole, a round of the whole search next, which must not
    # raise the likelihood for the fit to end
    global <- whole && small
  }
  list(m = m, loglik = ll, iterations = it, converged = converged, spike = FALSE,
       unbounded = any(unb))
}

# One component's M-step: its fit to the data with weights wj, from par;
# the local search, and with global = TRUE also the whole search of fitgl,
# the better kept (never below par's weighted likelihood).
.mix_mstep <- function(dat, wj, par, global) {
  if (dat$kind == "interval") return(.mix_mstep_iv(dat, wj, par))
  keep <- wj > 0
  xk <- dat$xs[keep]
  wk <- wj[keep]
  if (length(unique(xk)) < 5L) return(list(spike = TRUE))
  v0 <- .fit_obj(xk, par, 0L, wk)[1L]
  best <- list(par = par, value = if (is.finite(v0)) v0 else -Inf, boundary = "none")
  # a few steps suffice: each M-step need only raise the likelihood (a
  # generalised EM), and the next starts from here
  r <- tryCatch(.fit_local(xk, par, 0L, weights = wk, control = list(maxit = 8L, tol = 1e-10)),
                error = function(e) NULL)
  if (!is.null(r) && all(is.finite(r$par)) && is.finite(r$value) && r$value > best$value) {
    best <- list(par = r$par, value = r$value, boundary = "none")
  }
  # a support end at or near the extreme point of this M-step's data: the
  # local search on the ridge where that end sits on it, too (the maximum
  # of a bounded component often lies there, and the end follows the
  # extreme as responsibilities change)
  for (pin in .mix_near_pins(xk, best$par)) {
    rr <- .mix_ridge_local(xk, wk, best$par, pin)
    if (!is.null(rr) && rr$value > best$value) best <- rr
  }
  if (global || !is.finite(best$value)) {
    g <- tryCatch(suppressWarnings(.fit_optim(xk, 0L, best$par, 7, list(), wk)),
                  error = function(e) NULL)
    if (!is.null(g)) {
      # the whole search ran up a spike on tied points: the likelihood is
      # unbounded there; that point is never taken, the bounded one kept
      if (isTRUE(g$unbounded)) best$unbounded <- TRUE
      else if (all(is.finite(g$estimate)) && is.finite(g$loglik) && g$loglik > best$value) {
        best <- list(par = as.double(g$estimate), value = g$loglik, boundary = g$boundary %||% "none")
      }
    }
  }
  if (!is.finite(best$value)) return(list(spike = TRUE))
  best$spike <- FALSE
  best$unbounded <- isTRUE(best$unbounded)
  best
}

# Whether some component's support end sits on an observation tied with
# another.
.mix_tied_end <- function(dat, m) {
  if (dat$kind != "exact") return(FALSE)
  xs <- dat$xs
  for (j in seq_along(m$prop)) {
    e <- qgl(c(0, 1), m$par[j, ])
    tol <- 1e-8 * m$par[j, 2L]
    for (v in e[is.finite(e)]) {
      if (sum(abs(xs - v) <= tol) >= 2L) return(TRUE)
    }
  }
  FALSE
}

# The ridges worth a local search from par on the sorted points xk: 1 for
# the lower end, 2 for the upper, 3 for both, each where that end is finite
# and within 1e-3 of the range of an extreme point.
.mix_near_pins <- function(xk, par) {
  e <- qgl(c(0, 1), par)
  n <- length(xk)
  span <- xk[n] - xk[1L]
  near <- c(is.finite(e[1L]) && e[1L] > xk[1L] - 1e-3 * span,
            is.finite(e[2L]) && e[2L] < xk[n] + 1e-3 * span)
  pins <- c(if (near[1L]) 1L, if (near[2L]) 2L, if (all(near)) 3L)
  pins
}

# The local search of the compiled fit on ridge pin (an end held on its
# extreme point), from par; NULL where it finds nothing finite.
.mix_ridge_local <- function(xk, wk, par, pin) {
  tryCatch({
    sc <- .fit_scale(xk)
    y <- .fit_std(xk, sc)
    py <- c((par[1L] - sc[1L]) / sc[2L], par[2L] / sc[2L], par[3L], par[4L])
    r <- .fit_run(y, wk, .ridge_z(py, pin), 0L, pin, maxit = 8L, tol = 1e-10)
    est <- c(sc[1L] + sc[2L] * r$par[1L], sc[2L] * r$par[2L], r$par[3L], r$par[4L])
    if (!all(is.finite(est)) || !(est[2L] > 0)) return(NULL)
    est <- .fit_hold(xk, est, pin)
    v <- .fit_obj(xk, est, 0L, wk)[1L]
    if (is.finite(v)) list(par = est, value = v, boundary = .BOUNDARY[pin + 1L]) else NULL
  }, error = function(e) NULL)
}

# The M-step of interval data: the weighted log-probability of the rows
# under one law, maximised from par by a few quasi-Newton steps in the
# unconstrained coordinates (med, log iqr, atanh chi, logit xi); the
# likelihood need only rise at each M-step.
.mix_mstep_iv <- function(dat, wj, par) {
  keep <- wj > 0
  iv <- list(left = dat$iv$left[keep], right = dat$iv$right[keep])
  wk <- wj[keep]
  s0 <- par[2L]
  fn <- function(z) {
    p <- c(par[1L] + s0 * z[1L], s0 * exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
    if (!(abs(p[3L]) < 1) || !(p[4L] > 0 && p[4L] < 1)) return(Inf)
    v <- suppressWarnings(.mix_dens_iv(iv, list(prop = 1, par = matrix(p, 1L))))[, 1L]
    r <- -sum(wk * log(v))
    if (is.finite(r)) r else Inf
  }
  z0 <- c(0, 0, atanh(par[3L]), stats::qlogis(par[4L]))
  f0 <- fn(z0)
  o <- tryCatch(stats::optim(z0, fn, method = "BFGS", control = list(maxit = 15L, reltol = 1e-12)),
                error = function(e) NULL)
  out <- par
  if (!is.null(o) && is.finite(o$value) && o$value < f0) {
    z <- o$par
    out <- c(par[1L] + s0 * z[1L], s0 * exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
  }
  list(par = out, boundary = "none", spike = FALSE, unbounded = FALSE)
}

# The last digits of an interval-data fit: a quasi-Newton search on the
# mixture log-likelihood itself from the EM result r, in unconstrained
# coordinates (log-ratios of the proportions, then each component's).
.mix_polish_iv <- function(dat, r) {
  m <- r$m
  k <- length(m$prop)
  sc <- m$par[, 2L]
  to_z <- function(m) c(log(m$prop[-k] / m$prop[k]),
                        as.double(t(cbind(0, 0, atanh(m$par[, 3L]), stats::qlogis(m$par[, 4L])))))
  from_z <- function(z) {
    e <- exp(c(z[seq_len(k - 1L)], 0))
    zz <- matrix(z[-seq_len(k - 1L)], k, 4L, byrow = TRUE)
    list(prop = e / sum(e), par = cbind(med = m$par[, 1L] + sc * zz[, 1L], iqr = sc * exp(zz[, 2L]),
                                        chi = tanh(zz[, 3L]), xi = stats::plogis(zz[, 4L])))
  }
  fn <- function(z) {
    mm <- from_z(z)
    if (any(!(abs(mm$par[, 3L]) < 1)) || any(!(mm$par[, 4L] > 0 & mm$par[, 4L] < 1))) return(Inf)
    v <- -.mix_loglik_of(suppressWarnings(.mix_dens_iv(dat$iv, mm)), dat$iv$weights)
    if (is.finite(v)) v else Inf
  }
  z0 <- to_z(m)
  o <- tryCatch(stats::optim(z0, fn, method = "BFGS", control = list(maxit = 300L, reltol = 1e-13)),
                error = function(e) NULL)
  if (!is.null(o) && is.finite(o$value) && -o$value > r$loglik) {
    r$m <- from_z(o$par)
    r$loglik <- -o$value
    r$converged <- o$convergence == 0L
  }
  r
}

# ---- the object -----------------------------------------------------------------

# The "glmix" object of an EM result r on the data dat: components ordered
# by their medians, the membership probabilities, which component ends sit
# on an observation, and the standard errors.
.mix_object <- function(dat, r) {
  m <- r$m
  k <- length(m$prop)
  o <- order(m$par[, 1L])
  m <- list(prop = m$prop[o], par = m$par[o, , drop = FALSE])
  colnames(m$par) <- c("med", "iqr", "chi", "xi")
  rownames(m$par) <- paste0("comp", seq_len(k))
  D <- .mix_columns(dat, m)
  ll <- .mix_loglik_of(D, if (dat$kind == "exact") dat$w else dat$iv$weights)
  R <- D / rowSums(D)
  colnames(R) <- rownames(m$par)
  bnd <- .mix_boundary(dat, m)
  V <- if (k == 1L && !is.null(r$vcov1)) {
    cbind(0, rbind(0, r$vcov1))[-1L, -1L, drop = FALSE]
  } else {
    tryCatch(.mix_vcov(dat, m, bnd), error = function(e) NULL)
  }
  sd <- .mix_sd(V, k)
  if (k > 1L) sd[bnd != "none", -1L] <- NA_real_
  dimnames(sd) <- list(rownames(m$par), .MIX_COLS)
  structure(list(
    k = k, prop = stats::setNames(m$prop, rownames(m$par)), par = m$par, sd = sd, vcov = V,
    loglik = ll, df = 5L * k - 1L, n = dat$N,
    iterations = as.integer(r$iterations %||% NA_integer_),
    convergence = if (isTRUE(r$converged) || k == 1L && isTRUE(r$converged)) 0L else 1L,
    spikes = as.integer(r$spikes %||% 0L), unbounded = isTRUE(r$unbounded), boundary = stats::setNames(bnd, rownames(m$par)),
    data = if (dat$kind == "exact") dat$xs else .iv_frame(dat$iv),
    weights = if (dat$kind == "exact") dat$w else dat$iv$weights,
    censored = dat$kind == "interval", membership = R, call = NULL),
    class = "glmix")
}

# Which end of each component's support ("lower", "upper", "both",
# "none") sits on an observation (or an interval end), to 1e-8 of its iqr.
.mix_boundary <- function(dat, m) {
  pts <- if (dat$kind == "exact") dat$xs else {
    e <- c(dat$iv$left, dat$iv$right)
    e[is.finite(e)]
  }
  vapply(seq_along(m$prop), function(j) {
    e <- qgl(c(0, 1), m$par[j, ])
    tol <- 1e-8 * m$par[j, 2L]
    hit <- vapply(e, function(v) is.finite(v) && any(abs(pts - v) <= tol), NA)
    if (all(hit)) "both" else if (hit[1L]) "lower" else if (hit[2L]) "upper" else "none"
  }, "")
}

# The mixture of the free parameters theta = (prop_1..prop_{k-1}, the rows
# of par), and back.
.mix_theta <- function(m) c(m$prop[-length(m$prop)], as.double(t(m$par)))
.mix_untheta <- function(theta, k) {
  p <- theta[seq_len(k - 1L)]
  par <- matrix(theta[-seq_len(k - 1L)], k, 4L, byrow = TRUE,
                dimnames = list(NULL, c("med", "iqr", "chi", "xi")))
  list(prop = c(p, 1 - sum(p)), par = par)
}

# The log-likelihood at theta (-Inf outside the parameter space).
.mix_ll_theta <- function(dat, theta, k) {
  m <- .mix_untheta(theta, k)
  if (any(m$prop < 0) || any(m$par[, 2L] <= 0) || any(abs(m$par[, 3L]) >= 1) ||
      any(m$par[, 4L] <= 0 | m$par[, 4L] >= 1)) return(-Inf)
  .mix_loglik_of(suppressWarnings(.mix_columns(dat, m)), if (dat$kind == "exact") dat$w else dat$iv$weights)
}

# Its analytic gradient, for exact data: the proportions' from the
# responsibilities, each component's from the weighted objective of its fit
# with the responsibilities as weights.
.mix_grad_theta <- function(dat, theta, k) {
  m <- .mix_untheta(theta, k)
  D <- .mix_dens(dat$xs, m)
  f <- rowSums(D)
  W <- dat$w %||% rep(1, length(dat$xs))
  R <- D / f
  gp <- vapply(seq_len(k - 1L), function(j) sum(W * (R[, j] / m$prop[j] - R[, k] / m$prop[k])), 0)
  gc <- unlist(lapply(seq_len(k), function(j) {
    wj <- W * R[, j]
    keep <- wj > 0
    .fit_obj(dat$xs[keep], m$par[j, ], 0L, wj[keep])[-1L]
  }))
  c(gp, gc)
}

# Covariance of the free parameters from the observed information: central
# differences of the gradient (exact data) or of the log-likelihood
# (interval data), with steps scaled to each parameter; the parameters of a
# component whose end sits on an observation held where they are.
.mix_vcov <- function(dat, m, bnd) {
  k <- length(m$prop)
  th <- .mix_theta(m)
  free <- c(rep(TRUE, k - 1L), rep(bnd == "none", each = 4L))
  p <- length(th)
  fi <- which(free)
  Hf <- .mix_hessian(dat, m, free)
  ch <- tryCatch(chol(-Hf), error = function(e) NULL)
  V <- matrix(NA_real_, p, p)
  if (!is.null(ch)) V[fi, fi] <- chol2inv(ch)
  nm <- c(if (k > 1L) paste0("prop", seq_len(k - 1L)),
          paste0(rep(c("med", "iqr", "chi", "xi"), k), rep(seq_len(k), each = 4L)))
  dimnames(V) <- list(nm, nm)
  V
}

# The Hessian of the log-likelihood in the free parameters marked by free
# (central differences of the analytic gradient for exact data, of the
# log-likelihood for interval data), with steps scaled to each parameter.
.mix_hessian <- function(dat, m, free) {
  k <- length(m$prop)
  th <- .mix_theta(m)
  h <- c(rep(1e-5, k - 1L), as.double(t(cbind(1e-5 * m$par[, 2L], 1e-5 * m$par[, 2L],
         1e-5 * pmax(1e-3, 1 - abs(m$par[, 3L])), 1e-5 * pmin(m$par[, 4L], 1 - m$par[, 4L])))))
  p <- length(th)
  fi <- which(free)
  if (dat$kind == "exact") {
    H <- matrix(0, p, p)
    for (a in fi) {
      e <- replace(numeric(p), a, h[a])
      H[, a] <- (.mix_grad_theta(dat, th + e, k) - .mix_grad_theta(dat, th - e, k)) / (2 * h[a])
    }
    H <- H[fi, fi, drop = FALSE]
  } else {
    f <- function(t) {
      tt <- th
      tt[fi] <- t
      .mix_ll_theta(dat, tt, k)
    }
    H <- stats::optimHess(th[fi], f, control = list(ndeps = h[fi]))
  }
  (H + t(H)) / 2
}

# Standard errors, k x 5 (the last proportion's by the delta method).
.mix_sd <- function(V, k) {
  sd <- matrix(NA_real_, k, 5L)
  if (is.null(V)) return(sd)
  if (k == 1L) {
    sd[1L, ] <- c(0, sqrt(pmax(diag(V), 0)))
    return(sd)
  }
  dv <- sqrt(pmax(diag(V), 0))
  dv[is.na(diag(V))] <- NA_real_
  sd[-k, 1L] <- dv[seq_len(k - 1L)]
  Vp <- V[seq_len(k - 1L), seq_len(k - 1L), drop = FALSE]
  sd[k, 1L] <- sqrt(max(sum(Vp), 0))
  sd[, -1L] <- matrix(dv[-seq_len(k - 1L)], k, 4L, byrow = TRUE)
  sd
}

# The finish of an EM result r on the data: Newton steps on the mixture
# likelihood (EM converges linearly), then rounds of one EM iteration whose
# M-steps run the whole search, each followed by Newton steps again, until
# such a round no longer raises the likelihood: only then is the fit
# converged.
.mix_finish <- function(dat, r, ctl) {
  polish <- if (dat$kind == "exact") .mix_newton else .mix_polish_iv
  w <- if (dat$kind == "exact") dat$w else dat$iv$weights
  its <- r$iterations %||% 0L
  r <- polish(dat, list(m = r$m, converged = FALSE,
                        loglik = .mix_loglik_of(.mix_columns(dat, r$m), w)))
  unb <- FALSE
  for (round in seq_len(max(1L, min(ctl$maxit, 40L)))) {
    r2 <- .mix_em(dat, r$m, ctl, whole = TRUE, global_first = TRUE, maxit = 1L, tol = 1e-9)
    its <- its + (r2$iterations %||% 1L)
    if (isTRUE(r2$spike)) return(r2)
    unb <- isTRUE(r2$unbounded)
    if (isTRUE(r2$converged)) {
      r$converged <- TRUE
      break
    }
    r <- polish(dat, list(m = r2$m, converged = FALSE, loglik = r2$loglik))
    r$converged <- FALSE
  }
  r$iterations <- its
  r$unbounded <- unb
  r$spike <- FALSE
  r
}

# Newton steps from the EM result r in the free parameters, with step
# halving, while they raise the log-likelihood; the components whose
# support ends sit on an observation held.
.mix_newton <- function(dat, r, steps = 8L) {
  m <- r$m
  k <- length(m$prop)
  ll <- r$loglik
  ch <- NULL
  fresh <- FALSE
  for (it in seq_len(steps)) {
    bnd <- .mix_boundary(dat, m)
    th <- .mix_theta(m)
    free <- c(rep(TRUE, k - 1L), rep(bnd == "none", each = 4L))
    g <- .mix_grad_theta(dat, th, k)[free]
    if (!all(is.finite(g))) break
    # the curvature of the first step serves the next ones (the steps are
    # short), found again where a step fails or the free set changes
    if (is.null(ch) || length(g) != nrow(ch)) {
      H <- tryCatch(.mix_hessian(dat, m, free), error = function(e) NULL)
      if (is.null(H) || !all(is.finite(H))) break
      # where the curvature is not negative definite (far from the
      # maximum), damped towards gradient steps until it is
      dg <- diag(pmax(abs(diag(H)), 1e-12), nrow(H))
      for (lam in c(0, 1e-4, 1e-3, 1e-2, 0.1, 1)) {
        ch <- tryCatch(chol(-H + lam * dg), error = function(e) NULL)
        if (!is.null(ch)) break
      }
      if (is.null(ch)) break
      fresh <- TRUE
    } else {
      fresh <- FALSE
    }
    step <- as.double(chol2inv(ch) %*% g)
    dec <- sum(g * step)
    r$decrement <- dec
    if (!(dec > 1e-12)) break
    moved <- FALSE
    for (h in 2^-(0:10)) {
      t2 <- th
      t2[free] <- th[free] + h * step
      l2 <- .mix_ll_theta(dat, t2, k)
      if (is.finite(l2) && l2 > ll) {
        m <- .mix_untheta(t2, k)
        ll <- l2
        moved <- TRUE
        break
      }
    }
    if (!moved) {
      if (fresh) break
      ch <- NULL
    }
  }
  r$m <- m
  r$loglik <- ll
  # converged where the EM did, or where the Newton decrement vanished
  r$converged <- isTRUE(r$converged) || isTRUE(r$decrement < 1e-9)
  r
}

# ---- methods ------------------------------------------------------------------

#' Methods for mixture fits
#'
#' Methods for objects of class `"glmix"` returned by [fitglmix()].
#'
#' @param x,object a `"glmix"` object.
#' @param digits significant digits to print.
#' @param newdata for `predict()`: probabilities (`type = "quantile"`) or
#'   values; missing, the plotting positions \eqn{(i - 1/2)/n} or the
#'   observations (sorted).
#' @param type `"quantile"`, `"cdf"`, `"density"` or `"membership"` (the
#'   posterior probabilities of the components at `newdata`, a matrix).
#' @param probs probabilities for the mixture's quantiles.
#' @param names logical: name the quantiles as [stats::quantile()] does.
#' @param nsim,seed as for [stats::simulate()].
#' @param which the panels of `plot()`: `"hist"` (histogram with the
#'   mixture's density and its weighted components), `"qq"`, `"pp"`,
#'   and `"shape"` (the shape plane: [glshapeplot()] with the components);
#'   the first three by default.
#' @param ... graphical arguments for `plot()`; ignored elsewhere.
#' @return `coef()`: a k x 5 matrix with columns `prop`, `med`, `iqr`,
#'   `chi`, `xi`, which [dglmix()] and its kin take as `prop`. `logLik()`: a
#'   `"logLik"` object with \eqn{5k - 1} degrees of freedom. `summary()`: an
#'   object printed as a table of estimates and standard errors with the
#'   log-likelihood, AIC, BIC and the BIC table.
#' @examples
#' fit <- fitglmix(faithful$waiting, k = 2)
#' coef(fit)
#' c(logLik(fit), AIC(fit), BIC(fit))
#' predict(fit, c(50, 70, 90), type = "membership")
#' quantile(fit, c(0.05, 0.95))
#' plot(fit, which = c("hist", "qq"))
#' @name glmix-methods
NULL

#' @rdname glmix-methods
#' @export
print.glmix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Mixture of %d generalized lambda law%s by maximum likelihood, n = %s\n",
              x$k, if (x$k == 1L) "" else "s", format(x$n)))
  tab <- coef(x)
  se <- x$sd
  rows <- list()
  for (j in seq_len(x$k)) {
    rows[[2L * j - 1L]] <- tab[j, ]
    rows[[2L * j]] <- se[j, ]
  }
  out <- do.call(rbind, rows)
  rownames(out) <- as.vector(rbind(rownames(tab), "  std. error"))
  print(out, digits = digits)
  cat(sprintf("log-likelihood %s, BIC %s\n", format(x$loglik, digits = digits + 3L),
              format(-2 * x$loglik + x$df * log(x$n), digits = digits + 3L)))
  .mix_notes(x)
  invisible(x)
}

.mix_notes <- function(x) {
  for (j in which(x$boundary != "none")) {
    cat(sprintf("Component %d: %s (a corner of the likelihood; its standard errors NA)\n", j,
                switch(x$boundary[[j]],
                       lower = "the lower end of its support sits on an observation",
                       upper = "the upper end of its support sits on an observation",
                       both = "both ends of its support sit on observations")))
  }
  if (isTRUE(x$spikes > 0L)) {
    cat(sprintf("%d start%s collapsed a component onto a spike and %s set aside\n", x$spikes,
                if (x$spikes == 1L) "" else "s", if (x$spikes == 1L) "was" else "were"))
  }
  if (isTRUE(x$unbounded)) {
    cat(paste0("The likelihood grows without bound on a spike at tied observations: this is where\n",
               "the search stopped, not a maximum; for rounded data consider rounding =\n"))
  }
  if (x$convergence != 0L) cat("Not converged: the EM reached its iteration limit\n")
  if (!is.null(x$bic) && nrow(x$bic) > 1L) {
    cat(sprintf("k chosen by BIC among %s\n", paste(x$bic$k, collapse = ", ")))
  }
}

#' @rdname glmix-methods
#' @export
summary.glmix <- function(object, ...) {
  est <- coef(object)
  tab <- cbind(Estimate = as.double(t(est)), `Std. Error` = as.double(t(object$sd)))
  rownames(tab) <- paste0(rep(colnames(est), object$k), "[", rep(seq_len(object$k), each = 5L), "]")
  ll <- logLik(object)
  structure(list(coefficients = tab, loglik = as.double(ll), aic = stats::AIC(ll),
                 bic = stats::BIC(ll), n = object$n, k = object$k, table = object$bic,
                 iterations = object$iterations, fit = object),
            class = "summary.glmix")
}

#' @rdname glmix-methods
#' @export
print.summary.glmix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Mixture of %d generalized lambda law%s by maximum likelihood\n\n", x$k,
              if (x$k == 1L) "" else "s"))
  print(x$coefficients, digits = digits)
  cat(sprintf("\nn = %s   log-likelihood = %s   AIC = %s   BIC = %s\n", format(x$n),
              format(x$loglik, digits = digits + 2L), format(x$aic, digits = digits + 2L),
              format(x$bic, digits = digits + 2L)))
  cat(sprintf("EM: %s after %d iterations\n",
              if (x$fit$convergence == 0L) "converged" else "not converged", x$iterations))
  if (!is.null(x$table) && nrow(x$table) > 1L) {
    cat("\nBIC by number of components:\n")
    print(x$table, digits = digits + 2L, row.names = FALSE)
  }
  .mix_notes(x$fit)
  invisible(x)
}

#' @rdname glmix-methods
#' @export
coef.glmix <- function(object, ...) {
  cbind(prop = object$prop, object$par)
}

#' @rdname glmix-methods
#' @export
vcov.glmix <- function(object, ...) object$vcov

#' @rdname glmix-methods
#' @export
logLik.glmix <- function(object, ...) {
  structure(object$loglik, df = object$df, nobs = object$n, class = "logLik")
}

#' @rdname glmix-methods
#' @export
nobs.glmix <- function(object, ...) object$n

.mix_of <- function(object) list(prop = object$prop, par = object$par)

#' @rdname glmix-methods
#' @export
quantile.glmix <- function(x, probs = c(0.25, 0.5, 0.75), names = TRUE, ...) {
  probs <- .check_probs(probs)
  q <- if (length(probs)) qglmix(probs, coef(x)) else numeric(0)
  if (isTRUE(names)) names(q) <- .pct_label(probs)
  q
}

#' @rdname glmix-methods
#' @export
predict.glmix <- function(object, newdata, type = c("quantile", "cdf", "density", "membership"), ...) {
  type <- match.arg(type)
  obs <- if (object$censored) .mix_stand_in(list(left = object$data$left %|NA|% -Inf,
                                                 right = object$data$right %|NA|% Inf)) else object$data
  if (missing(newdata) || is.null(newdata)) {
    n <- length(obs)
    v <- if (type == "quantile") (seq_len(n) - 0.5) / n else obs
  } else {
    v <- newdata
    if (is.data.frame(v)) {
      if (ncol(v) != 1L) stop("'newdata' must be a numeric vector or a data frame with one column", call. = FALSE)
      v <- v[[1L]]
    }
    if (!is.numeric(v) || !is.null(dim(v))) {
      stop("'newdata' must be a numeric vector or a data frame with one column", call. = FALSE)
    }
  }
  cf <- coef(object)
  switch(type,
    quantile = quantile.glmix(object, v),
    cdf = pglmix(as.double(v), cf),
    density = dglmix(as.double(v), cf),
    membership = {
      D <- .mix_dens(as.double(v), .mix_of(object))
      R <- D / rowSums(D)
      colnames(R) <- rownames(object$par)
      R
    })
}

`%|NA|%` <- function(a, b) ifelse(is.na(a), b, a)

#' @rdname glmix-methods
#' @export
simulate.glmix <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || is.na(nsim) || nsim < 1 || nsim != round(nsim)) {
    stop("'nsim' must be a single whole number >= 1", call. = FALSE)
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    old <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", old, envir = globalenv()))
  }
  n <- if (object$censored) nrow(object$data) else length(object$data)
  out <- as.data.frame(matrix(rglmix(n * nsim, coef(object)), n, nsim))
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- rng_state
  out
}

# Okabe-Ito colours, safe for the common colour-vision deficiencies.
.OKABE_ITO <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#F0E442", "#000000")

#' @rdname glmix-methods
#' @export
plot.glmix <- function(x, which = c("hist", "qq", "pp"), ...) {
  which <- match.arg(which, c("hist", "qq", "pp", "shape"), several.ok = TRUE)
  if (x$censored && any(which != "shape")) {
    stop("plot() draws the observations of a fit to exact data; this fit is to censored, interval or rounded data",
         call. = FALSE)
  }
  dots <- list(...)
  if (length(which) > 1L) {
    op <- graphics::par(mfrow = if (length(which) == 4L) c(2L, 2L) else c(1L, length(which)))
    on.exit(graphics::par(op))
  }
  cf <- coef(x)
  xs <- if (x$censored) NULL else sort(x$data)
  n <- length(xs)
  pos <- (seq_len(n) - 0.5) / n
  col <- .OKABE_ITO
  for (panel in which) switch(panel,
    hist = {
      br <- graphics::hist(xs, breaks = "FD", plot = FALSE)$breaks
      if (length(br) > 101L) br <- "Sturges"
      h <- if (is.null(x$weights)) graphics::hist(xs, breaks = br, plot = FALSE) else
        .weighted_hist(xs, x$weights, br)
      grid <- seq(min(h$breaks), max(h$breaks), length.out = 501L)
      d <- dglmix(grid, cf)
      comp <- vapply(seq_len(x$k), function(j) cf[j, 1L] * dgl(grid, cf[j, -1L]), grid)
      comp <- matrix(comp, length(grid))
      args <- .panel_args(list(x = range(h$breaks), y = c(0, max(h$density, d[is.finite(d)])),
                               main = sprintf("Histogram and mixture, k = %d", x$k),
                               xlab = "x", ylab = "density"), dots, drop = c("breaks", "col", "type"))
      args$type <- "n"
      do.call(graphics::plot, args)
      k <- length(h$breaks)
      graphics::rect(h$breaks[-k], 0, h$breaks[-1L], h$density, col = "grey88", border = "grey55")
      # each component's share of the density as a translucent area under
      # the mixture's curve
      for (j in seq_len(x$k)) {
        ok <- is.finite(comp[, j])
        graphics::polygon(c(grid[ok][1L], grid[ok], grid[ok][sum(ok)]), c(0, comp[ok, j], 0),
                          col = grDevices::adjustcolor(col[j], 0.35), border = col[j])
      }
      graphics::lines(grid, d, lwd = 2)
      graphics::legend("topright", c("mixture", paste("component", seq_len(x$k))),
                       col = c("black", col[seq_len(x$k)]), lwd = c(2, rep(8, x$k)),
                       bty = "n", cex = 0.8)
    },
    qq = {
      q <- qglmix(pos, cf)
      lim <- range(xs)
      out <- q < lim[1L] | q > lim[2L]
      args <- .panel_args(list(x = pmin(pmax(q, lim[1L]), lim[2L]), y = xs, xlim = lim, ylim = lim,
                               pch = ifelse(out, 2, 1), xlab = "mixture quantiles",
                               ylab = "sample quantiles", main = "Q-Q plot"), dots)
      do.call(graphics::plot, args)
      graphics::abline(0, 1, lty = 2)
    },
    pp = {
      args <- .panel_args(list(x = pglmix(xs, cf), y = pos, xlim = c(0, 1), ylim = c(0, 1),
                               xlab = "mixture probabilities", ylab = "sample probabilities",
                               main = "P-P plot"), dots)
      do.call(graphics::plot, args)
      graphics::abline(0, 1, lty = 2)
    },
    shape = glshapeplot(x, ...))
  invisible(x)
}

# A histogram of weighted points, as hist() returns it.
.weighted_hist <- function(xs, w, breaks) {
  if (is.character(breaks)) breaks <- graphics::hist(xs, breaks = breaks, plot = FALSE)$breaks
  i <- findInterval(xs, breaks, rightmost.closed = TRUE, all.inside = TRUE)
  cnt <- as.double(tapply(w, factor(i, levels = seq_len(length(breaks) - 1L)), sum))
  cnt[is.na(cnt)] <- 0
  list(breaks = breaks, counts = cnt, density = cnt / sum(cnt) / diff(breaks))
}

# The parametric bootstrap of glgof() for a mixture: samples from the fit,
# each refitted with the same number of components from the usual starts
# and the fit itself, the statistics of each against its refit.
.glmix_gof <- function(fit, R = 199L) {
  if (fit$censored) {
    stop(paste0("glgof needs exact observations: the Kolmogorov-Smirnov, Cramer-von Mises ",
                "and Anderson-Darling tests do not apply to censored or interval data"),
         call. = FALSE)
  }
  R <- .check_R(R)
  stat <- function(xs, cf) {
    n <- length(xs)
    u <- pglmix(xs, cf)
    i <- seq_len(n)
    d <- max(i / n - u, u - (i - 1) / n)
    w2 <- sum((u - (2 * i - 1) / (2 * n))^2) + 1 / (12 * n)
    lu <- pmax(pglmix(xs, cf, log.p = TRUE), log(1e-12))
    lv <- pmax(pglmix(xs, cf, lower.tail = FALSE, log.p = TRUE), log(1e-12))
    c(D = d, `W^2` = w2, `A^2` = -n - sum((2 * i - 1) * (lu + rev(lv))) / n)
  }
  xs <- sort(fit$data)
  t0 <- stat(xs, coef(fit))
  n <- length(xs)
  b <- matrix(NA_real_, R, 3L)
  for (r in seq_len(R)) {
    y <- sort(rglmix(n, coef(fit)))
    f <- tryCatch(suppressWarnings(fitglmix(y, k = fit$k)), error = function(e) NULL)
    if (!is.null(f)) b[r, ] <- stat(y, coef(f))
  }
  failed <- sum(is.na(b[, 1L]))
  nm <- c(ks = "Kolmogorov-Smirnov", cvm = "Cramer-von Mises", ad = "Anderson-Darling")
  dname <- deparse1(fit$call$x %||% quote(x))
  tests <- lapply(seq_along(nm), function(j) {
    bj <- b[!is.na(b[, j]), j]
    structure(list(statistic = t0[j], parameter = c(R = R - failed),
                   p.value = (1 + sum(bj >= t0[j])) / (1 + length(bj)),
                   method = sprintf("%s test of a %d-component generalized lambda mixture, p-value by parametric bootstrap",
                                    nm[[j]], fit$k),
                   data.name = dname, alternative = "the data do not follow the fitted mixture"),
              class = "htest")
  })
  names(tests) <- names(nm)
  structure(tests, class = "glgof", failed = failed, R = R)
}
