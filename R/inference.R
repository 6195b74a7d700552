# Confidence intervals for generalized lambda fits: profile likelihood,
# Wald on the unconstrained scale, and the bootstrap, whose replicates are
# warm-started refits that run serially or through the future framework
# with the same results.

.PAR_NAMES <- c("med", "iqr", "chi", "xi")

# ---- argument checks --------------------------------------------------------

.check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || !(level > 0 && level < 1)) {
    stop("'level' must be a single number in (0, 1)", call. = FALSE)
  }
  as.double(level)
}

.check_R <- function(R, min = 2L) {
  if (!is.numeric(R) || length(R) != 1L || is.na(R) || !is.finite(R) || R != round(R) ||
      R < min || R > .Machine$integer.max) {
    stop(sprintf("'R' must be a single whole number >= %d", min), call. = FALSE)
  }
  as.integer(R)
}

.check_parm <- function(parm) {
  if (is.numeric(parm) && length(parm) && !anyNA(parm) && all(parm %in% 1:4)) {
    return(.PAR_NAMES[parm])
  }
  if (is.character(parm) && length(parm) && all(parm %in% .PAR_NAMES)) return(parm)
  stop("'parm' must name or index the parameters med, iqr, chi, xi", call. = FALSE)
}

.pct_names <- function(a) {
  paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
}

# ---- the sample of a fit ------------------------------------------------------

# The observations of a fit sorted, with their weights (NULL when unweighted).
.fit_sample <- function(object) {
  x <- object$data
  w <- object$weights
  if (is.unsorted(x)) {
    o <- order(x)
    x <- x[o]
    if (!is.null(w)) w <- w[o]
  }
  list(xs = x, w = w)
}

.fit_mode <- function(object) if (identical(object$method, "mps")) 1L else 0L

.objective <- function(xs, par, mode, w) {
  if (is.null(w)) .fit_obj(xs, par, mode)[1L] else .fit_obj(xs, par, mode, w)[1L]
}

# Each parameter on the scale where it is unconstrained, and back; the ends
# of the space on that scale are the limits of the refit's search.
.z_of <- function(k, p) switch(k, p, log(p), atanh(p), stats::qlogis(p))
.p_of <- function(k, z) switch(k, z, exp(z), tanh(z), stats::plogis(z))
.dz_dp <- function(k, p) switch(k, 1, 1 / p, 1 / (1 - p * p), 1 / (p * (1 - p)))
.z_edge <- function(k) c(Inf, Inf, .Z_LIM[3L], .Z_LIM[4L])[k]
.p_edge <- function(k, s) if (s < 0) c(-Inf, 0, -1, 0)[k] else c(Inf, Inf, 1, 1)[k]

# Standard errors on the unconstrained scale by the delta method; NA where
# the fit has none.
.se_z <- function(object) {
  est <- unname(object$estimate)
  sd <- unname(object$sd)
  vapply(1:4, function(k) sd[k] * .dz_dp(k, est[k]), 0)
}

# ---- confint ------------------------------------------------------------------

#' Confidence intervals for generalized lambda fits
#'
#' Profile-likelihood, Wald and bootstrap intervals for the parameters of a
#' [fitgl()] fit. Every interval lies inside the parameter space: `iqr > 0`,
#' `chi` in \eqn{[-1, 1]}, `xi` in \eqn{[0, 1]}.
#'
#' @param object a `"glfit"` object.
#' @param parm parameters for the intervals: names or indices of `med`,
#'   `iqr`, `chi`, `xi`; all by default.
#' @param level the confidence level, a single number in (0, 1).
#' @param method `"profile"` (the default for `"mle"` and `"mps"` fits,
#'   censored, rounded and truncated ones included),
#'   `"wald"` or `"boot"` (the default, and the only method, for
#'   `"quantile"` and `"lmom"` fits); see Details.
#' @param R the number of bootstrap replicates, a whole number of at least 2.
#' @param type the bootstrap interval: `"bca"` (default), the bias-corrected
#'   and accelerated percentile interval, or `"perc"`, the plain percentile
#'   interval.
#' @param parametric logical: draw the bootstrap samples from the fitted law
#'   (`TRUE`) instead of resampling the data (`FALSE`, default).
#' @param parallel,ncpus `"no"` (default): the replicates run through
#'   [future.apply::future_lapply()] when future.apply is installed, on the
#'   workers that the user's [future::plan()] sets, and serially otherwise;
#'   `"multicore"` or `"snow"` run them on `ncpus` workers of
#'   [parallel::mclapply()] or of a local [parallel::makePSOCKcluster()]
#'   instead. The intervals are the same in every case.
#' @param calibrate logical: for `method = "profile"`, take the cut-off of
#'   each parameter's likelihood-ratio statistic from a parametric bootstrap
#'   (`R` samples from the fit, each refitted by the whole search of
#'   [fitgl()], ridges included, and profiled at the fit's value) instead of
#'   the chi-squared quantile. Costs `R` fits and profile points; see
#'   Details.
#' @param ... unused.
#'
#' @details
#' \describe{
#' \item{`"profile"`}{For each parameter, the values at which the profile of
#'   the objective (the log-likelihood of `"mle"` fits, the sum of log
#'   spacings of `"mps"` fits), maximised over the other three parameters,
#'   falls half the `level` quantile of the chi-squared law with one
#'   degree of freedom below its maximum, as `confint()` gives them for
#'   `glm` fits. Each profile point is maximised over the whole space of
#'   the other three parameters: the interior, and the ridges on which a
#'   finite end of the support sits on the smallest or the largest
#'   observation (one end, or both), where the maximum of most real samples
#'   lies. The search runs in coordinates that keep every observation
#'   inside the support (the least `iqr` that holds the sample for the
#'   other parameters, plus a free excess that vanishes on the ridge),
#'   started from the neighbouring profile point and from its projection
#'   onto the ridge; the best is kept. Each end of the interval steps out
#'   from the estimate until the profile falls below the cut, and a few
#'   steps further, so that a region that is not an interval gives its
#'   hull; the crossing is found by regula falsi on the scale where the
#'   parameter is free (`log(iqr)`, `atanh(chi)`, `logit(xi)`). Where the
#'   profile stays above the cut up to the edge of the space, the interval
#'   ends there (for example at `chi = 1`). The profile needs no standard
#'   errors. Censored, rounded and truncated fits are profiled the same
#'   way on their own likelihood. With `calibrate = TRUE` the cut-off of
#'   each parameter is the `level` quantile of its likelihood-ratio
#'   statistic over `R` samples drawn from the fit (reproducible and run
#'   in parallel as the bootstrap's replicates are), each refitted by the
#'   whole search; the result then carries `attr(, "calibrated")`, those
#'   quantiles on the scale of `qchisq(level, 1)`, and `attr(,
#'   "replicates")`, the samples that gave them.}
#' \item{`"wald"`}{The estimate plus or minus a normal quantile times the
#'   standard error on the unconstrained scale (delta method), mapped back,
#'   so the interval of `iqr` is positive and those of `chi` and `xi` stay
#'   in \eqn{(-1, 1)} and \eqn{(0, 1)}. Not available for `"quantile"` and
#'   `"lmom"` fits, nor where the fit has no standard errors (a warning
#'   says so and the limits are `NA`).}
#' \item{`"boot"`}{From `R` replicates of the fit: the fit's own method
#'   applied to resamples of the data (or to samples from the fitted law,
#'   `parametric = TRUE`). A resample of an `"mle"` or `"mps"` fit is a set
#'   of counts on the sorted distinct observations, refitted in compiled
#'   code by the local search from the fit's estimate and curvature; where
#'   that search stalls against the support (the resample's maximum puts a
#'   support end on its smallest or largest observation), the replicate is
#'   refitted on that ridge and the better point kept. A sample from the
#'   fitted law is refitted by the whole search of [fitgl()], ridges
#'   included, as the fit was made. Where the fit itself pins an end
#'   (`fit$boundary` other than `"none"`), resampling cannot move that end
#'   (a resample keeps the extreme observation with probability about
#'   \eqn{1 - 1/e}, and the nonparametric bootstrap of an end estimated by
#'   an extreme fails, as for the maximum of a uniform sample), so the
#'   replicates are drawn from the fitted law whatever `parametric` says,
#'   and a message says so. The intervals of such a fit are then symmetric
#'   about the estimate, whatever `type` says: the estimate plus or minus
#'   the `level` quantile of the replicates' distance from it (Hall 1988),
#'   on the scale of `med`, `log(iqr)`, `chi` and `xi`, within the parameter
#'   space. The end's error is one-sided (an extreme observation always lies
#'   inside the support), so the estimates and the replicates are skewed
#'   alike about the truth and about the estimate, and percentile or BCa
#'   limits are not centred where the parameter lies: at (chi, xi) = (0.2,
#'   0.05), n = 100 (both ends pinned on nearly every sample), the 95\%
#'   percentile intervals covered 0.98 / 0.57 / 1.00 / 1.00 (med / iqr /
#'   chi / xi), the BCa ones 0.89 / 0.49 / 0.76 / 0.68, the symmetric ones
#'   0.98 / 0.94 / 1.00 / 0.97 (the 99 of 100 samples whose fit pinned an
#'   end, 99 replicates each; `bench/boot-coverage.R`). The intervals carry `attr(, "bootstrap")`
#'   (`"parametric"` or `"nonparametric"`), `attr(, "refit")` (`"whole
#'   search"` or `"local"`) and `attr(, "interval")` (`"symmetric"`,
#'   `"bca"` or `"percentile"`).
#'   `type = "bca"` corrects the percentiles for the bias and skewness of
#'   the replicates (Efron 1987), with the acceleration from a jackknife
#'   (leave-one-out up to 200 observations, 200 interleaved groups of the
#'   sorted sample above); `type = "perc"` takes them as they are. A
#'   weighted fit is resampled by drawing counts in proportion to its
#'   weights. A refit that stops short of convergence keeps its best point;
#'   replicates whose refit fails (an error, or no finite objective) are
#'   left out and counted in `attr(, "failed")`, and a warning gives their
#'   number when they are more than one in a hundred.}
#' }
#'
#' @section Reproducibility and parallel runs:
#' Every replicate draws its sample from a random-number stream of its own
#' (L'Ecuyer-CMRG streams, as [parallel::nextRNGStream()] makes them),
#' seeded from one draw of the user's generator, so a call after
#' [set.seed()] gives the same intervals serially and on any number of
#' workers. With future.apply installed, `future::plan(multisession,
#' workers = 4)` (or any other plan: a cluster of machines, a batch
#' scheduler) runs the replicates there. Progress is reported through
#' progressr when a handler is set, for example with
#' `progressr::with_progress(confint(fit, method = "boot"))`.
#'
#' @section Support ends at the sample extremes:
#' Where the maximum of an `"mle"` fit puts an end of the support on the
#' smallest or the largest observation (`fit$boundary` other than
#' `"none"`), the likelihood is not regular: that end is estimated with an
#' error of order \eqn{1/n}, and the likelihood has a kink there.
#' \describe{
#' \item{`"profile"`}{follows the ridges (see above), so its intervals cover
#'   the likelihood-ratio region, pinned or not. Their cut-off is the
#'   chi-squared one, uncalibrated: with the end held on its extreme, the
#'   other parameters behave as in a regular model of one dimension less,
#'   so the cut holds in large samples where the end's regime is clear; its
#'   coverage in small samples and near the edges between regimes is
#'   measured by `bench/coverage.R` in the package sources.}
#' \item{`"wald"`}{uses the fit's covariance as it stands: on a ridge, that of
#'   the free parameters with the end held on its extreme (the parameters
#'   the end fixes follow from them by the delta method), which leaves out
#'   the \eqn{1/n} error of the end. Parameters without a standard error get
#'   `NA` limits and one warning.}
#' \item{`"boot"`}{is computed as asked (see the bootstrap's own notes on
#'   pinned ends).}
#' }
#' No method gives another method's intervals in its place.
#'
#' On a fit whose likelihood grows without bound (`fit$unbounded`, a spike
#' on tied observations), or an `"mps"` fit whose sum of log spacings does
#' (ties count by their log density), there is no maximum to build an
#' interval on: every method gives `NA` limits, with one warning.
#'
#' @return A matrix with one row per parameter and columns for the lower and
#'   upper limits, labelled by their percentages as [stats::confint()] does.
#'   Bootstrap intervals carry `attr(, "failed")`, the number of failed
#'   replicates.
#' @references
#' Efron, B. (1987). Better bootstrap confidence intervals. *Journal of the
#' American Statistical Association*, 82, 171-185.
#'
#' Hall, P. (1988). On symmetric bootstrap confidence intervals. *Journal of
#' the Royal Statistical Society B*, 50, 35-45.
#'
#' Venzon, D. J. and Moolgavkar, S. H. (1988). A method for computing
#' profile-likelihood-based confidence intervals. *Applied Statistics*, 37,
#' 87-94.
#' @seealso [fitgl()], [glgof()].
#' @examples
#' fit <- fitgl(rivers)
#' confint(fit)
#' confint(fit, method = "wald")
#' set.seed(1)
#' confint(fit, "xi", method = "boot", R = 199, type = "perc")
#' \donttest{
#' # precip's maximum pins both ends: the profile follows the ridges, and
#' # the bootstrap draws from the fitted law
#' pinned <- fitgl(precip)
#' confint(pinned)
#' set.seed(1)
#' confint(pinned, "xi", method = "boot", R = 99)
#' set.seed(1)
#' confint(fitgl(precip, "quantile"), R = 199)
#' }
#' @export
confint.glfit <- function(object, parm, level = 0.95, method = c("profile", "wald", "boot"),
                          R = 999L, type = c("bca", "perc"), parametric = FALSE,
                          parallel = c("no", "multicore", "snow"), ncpus = 2L,
                          calibrate = FALSE, ...) {
  closed_form <- !(object$method %in% c("mle", "mps"))
  exact <- is.numeric(object$data) && is.null(dim(object$data)) && !isTRUE(object$censored)
  method <- if (missing(method) && closed_form) "boot" else match.arg(method)
  type <- match.arg(type)
  parallel <- match.arg(parallel)
  level <- .check_level(level)
  parm <- if (missing(parm)) .PAR_NAMES else .check_parm(parm)
  a <- (1 - level) / 2
  k <- match(parm, .PAR_NAMES)
  label <- function(ci) {
    dimnames(ci) <- list(parm, .pct_names(a))
    ci
  }
  if (method == "profile" && closed_form) {
    stop(sprintf("profile intervals need a \"mle\" or \"mps\" fit, not a %s fit; use method = \"boot\"",
                 object$method), call. = FALSE)
  }
  if (isTRUE(object$unbounded)) {
    # No interval means anything about a maximum that does not exist.
    warning(.no_intervals_unbounded(object), call. = FALSE)
    return(label(matrix(NA_real_, length(k), 2L)))
  }
  if (!exact && method == "profile") {
    # censored, interval, rounded and truncated data: the profile of their
    # own likelihood
    return(label(t(vapply(k, function(j) as.double(.interval_profile_ci(object, j, level)),
                          c(0, 0)))))
  }
  if (!exact && method == "boot") {
    stop("bootstrap intervals need the exact observations of the fit; use method = \"profile\" or \"wald\"",
         call. = FALSE)
  }
  if (!isTRUE(calibrate) && !isFALSE(calibrate)) {
    stop("'calibrate' must be TRUE or FALSE", call. = FALSE)
  }
  if (calibrate && method != "profile") {
    stop("'calibrate' applies to profile intervals (method = \"profile\")", call. = FALSE)
  }
  ci <- switch(method,
    wald = .wald_ci(object, k, level),
    profile = if (calibrate) {
      R <- .check_R(R)
      cal <- .profile_calibration(object, k, level, R, parallel, ncpus)
      out <- .profile_ci(object, k, level, chisq = cal$q)
      # the cut-offs used, printed under the limits
      attr(out, "calibrated") <- stats::setNames(cal$q, parm)
      attr(out, "replicates") <- stats::setNames(cal$used, parm)
      out
    } else .profile_ci(object, k, level),
    boot = {
      R <- .check_R(R)
      b <- .boot_replicates(object, R, parametric = parametric, parallel = parallel,
                            ncpus = ncpus)
      out <- .boot_ci(object, b, k, level, type, parametric, parallel, ncpus)
      attr(out, "failed") <- attr(b, "failed")
      out
    })
  label(ci)
}

.wald_ci <- function(object, k, level) {
  q <- stats::qnorm(1 - (1 - level) / 2)
  est <- unname(object$estimate)
  se <- .se_z(object)
  bad <- !is.finite(se[k]) | !(se[k] > 0)
  if (any(bad)) {
    alt <- if (object$method %in% c("mle", "mps")) "\"profile\" or \"boot\"" else "\"boot\""
    warning(sprintf("no standard errors for a %s fit; use method = %s", object$method, alt),
            call. = FALSE)
  }
  t(vapply(seq_along(k), function(i) {
    j <- k[i]
    if (bad[i]) return(c(NA_real_, NA_real_))
    .p_of(j, .z_of(j, est[j]) + c(-1, 1) * q * se[j])
  }, c(0, 0)))
}

# ---- profile ----------------------------------------------------------------

# The profile intervals are in R/profile.R.

# ---- bootstrap ------------------------------------------------------------------

# R L'Ecuyer-CMRG streams for the replicates, seeded by one draw from the
# user's generator, whose kind and state are left as they were but for
# that draw.
.replicate_seeds <- function(R) {
  s <- sample.int(.Machine$integer.max, 1L)
  kind <- RNGkind()
  old <- get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    assign(".Random.seed", old, envir = globalenv())
  })
  set.seed(s, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  seed <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", R)
  for (i in seq_len(R)) {
    seed <- parallel::nextRNGStream(seed)
    seeds[[i]] <- seed
  }
  seeds
}

# Runs FUN(i) for i in 1..n, serially, through future.apply, or through the
# parallel package; results in task order.  With seeds, task i runs with
# .Random.seed set to seeds[[i]] wherever it runs.
.run_tasks <- function(n, FUN, seeds = NULL, parallel = "no", ncpus = 2L) {
  task <- function(i) {
    if (!is.null(seeds)) assign(".Random.seed", seeds[[i]], envir = globalenv())
    FUN(i)
  }
  if (!is.null(seeds) && exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    old <- get(".Random.seed", envir = globalenv())
    kind <- RNGkind()
    on.exit({
      RNGkind(kind[1L], kind[2L], kind[3L])
      assign(".Random.seed", old, envir = globalenv())
    })
  }
  if (parallel == "multicore" && .Platform$OS.type != "windows") {
    return(parallel::mclapply(seq_len(n), task, mc.cores = ncpus))
  }
  if (parallel == "snow") {
    cl <- parallel::makePSOCKcluster(ncpus)
    on.exit(parallel::stopCluster(cl), add = TRUE)
    parallel::clusterCall(cl, function(lib) {
      .libPaths(lib)
      loadNamespace("varkon")
      NULL
    }, .libPaths())
    return(parallel::parLapply(cl, seq_len(n), task))
  }
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  } else {
    function(...) NULL
  }
  step <- function(i) {
    r <- task(i)
    progress()
    r
  }
  if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(seq_len(n), step, future.seed = if (is.null(seeds)) FALSE else seeds,
                                future.packages = "varkon")
  } else {
    lapply(seq_len(n), step)
  }
}

# A refit of object to the sorted sample xs with weights w (NULL: none),
# by the object's method, the iterative ones started from its estimate:
# the estimate, or NULL when the refit fails.
.refit <- function(object, xs, w) {
  est <- unname(object$estimate)
  switch(object$method,
    mle = , mps = {
      # A refit that stops short of convergence keeps its best point (typically
      # against the edge of the shapes whose support holds the sample, where
      # dropping it would bias the replicates); only a refit without a finite
      # objective fails.
      # the fit's covariance spares each refit finding its curvature
      ctl <- if (is.matrix(object$vcov) && all(is.finite(object$vcov))) list(vcov = object$vcov) else list()
      r <- .fit_local(xs, est, .fit_mode(object), weights = w, control = ctl)
      # A support end pinned on an extreme observation can miss it by an
      # ulp once the replicate is standardised: widen the start a little.
      for (g in c(1e-12, 1e-8, 1e-4)) {
        if (is.finite(r$value)) break
        r <- .fit_local(xs, replace(est, 2L, est[2L] * (1 + g)), .fit_mode(object), weights = w,
                        control = ctl)
      }
      if (is.finite(r$value) && all(is.finite(r$par))) r$par
    },
    quantile = {
      e <- if (is.null(w)) .fit_quantile(xs, object$type) else .fit_quantile(xs, object$type, w)
      e$estimate
    },
    lmom = {
      e <- if (is.null(w)) .fit_lmom(xs) else .fit_lmom(xs, w)
      e$estimate
    },
    stop(sprintf("no refit for a %s fit", object$method), call. = FALSE))
}

# A refit of an "mle" or "mps" object to the sorted sample xs by the whole
# search of fitgl() (the shape plane, the ridges where an end sits on an
# extreme observation, the local searches), with the fit's estimate among
# its starts: the replicate is then estimated the way the fit was, pinned
# ends included.  The estimate, or NULL when the search fails.
.refit_search <- function(object, xs, w) {
  f <- .fit_optim(xs, .fit_mode(object), unname(object$estimate), object$type %||% 7,
                  list(), w)
  if (all(is.finite(f$estimate))) structure(f$estimate, boundary = f$boundary %||% "none")
}

# Whether the bootstrap of object draws from the fitted law: when asked, and
# wherever an "mle" or "mps" fit to exact data pins a support end on an
# extreme observation, which resampling the data cannot move (the
# nonparametric bootstrap of an end estimated by an extreme fails, as for
# the maximum of a uniform sample).
.boot_pinned <- function(object) {
  object$method %in% c("mle", "mps") && (object$boundary %||% "none") != "none" &&
    is.numeric(object$data) && is.null(dim(object$data)) && !isTRUE(object$censored)
}

.pinned_note <- function(object) {
  b <- object$boundary
  sprintf(paste0("the fit's support has its %s pinned at the sample %s, which resampling ",
                 "cannot move: the bootstrap draws its samples from the fitted law ",
                 "(parametric), each refitted by the whole search"),
          switch(b, lower = "lower end", upper = "upper end", both = "two ends"),
          switch(b, lower = "minimum", upper = "maximum", both = "extremes"))
}

# ---- the replicates of an interior fit in one compiled call ------------------

# The resampling problem of an "mle" or "mps" fit to exact data: the sorted
# distinct points (in the data's units, d, and standardised as the fit's
# search had them, y), the index of each observation's point, the weight of
# each observation (1 when unweighted), the probability of each point in a
# resample and the size m and scale of a resample (as .boot_sample draws
# them), and the start of every refit: the fit's coordinates and its
# curvature, that of a like sample.
.boot_problem <- function(object) {
  s <- .fit_sample(object)
  w <- s$w %||% rep(1, length(s$xs))
  keep <- w > 0
  xs <- s$xs[keep]
  w <- w[keep]
  first <- c(TRUE, xs[-1L] != xs[-length(xs)])
  idx <- cumsum(first)
  d <- xs[first]
  sc <- .fit_scale(xs)
  est <- unname(object$estimate)
  N <- sum(w)
  m <- if (is.null(s$w)) length(xs) else if (all(s$w == round(s$w))) round(N) else length(s$w)
  B <- NULL
  V <- object$vcov
  if (is.matrix(V) && all(dim(V) == 4L) && all(is.finite(V))) {
    J <- c(sc[2L], est[2L], 1 - est[3L]^2, est[4L] * (1 - est[4L]))
    Vi <- tryCatch(chol2inv(chol(V)), error = function(e) NULL)
    if (!is.null(Vi)) B <- Vi * outer(J, J) / N
  }
  pw <- as.vector(rowsum(w, idx, reorder = FALSE))
  list(d = d, y = .fit_std(d, sc), idx = idx, w = w, sc = sc, mode = .fit_mode(object),
       prob = pw, m = m, scale = N / m,
       z = .par_z(c((est[1L] - sc[1L]) / sc[2L], est[2L] / sc[2L], est[3L], est[4L])),
       control = c(20, 1e-10, 0, B))
}

# Whether the replicates of object go through the compiled loop: resamples
# (not draws from the law) of an "mle" or "mps" fit to exact data with a
# finite start.
.boot_compiled <- function(object, parametric) {
  !parametric && object$method %in% c("mle", "mps") && is.numeric(object$data) &&
    is.null(dim(object$data)) && !isTRUE(object$censored) && all(is.finite(object$estimate)) &&
    abs(object$estimate[[3L]]) < 1 && object$estimate[[4L]] > 0 && object$estimate[[4L]] < 1
}

# Refits of the problem P to the weight matrix W (a column per resample on
# P's distinct points), the statistic of each: a matrix with a row per
# column of W (NA where the refit failed) and attr(, "evaluations").  A
# compiled refit without a finite objective is tried once more by .refit().
.boot_refit_columns <- function(object, P, W, statistic, k) {
  r <- .Call(varkon_boot_refits, P$y, W, P$z, P$mode, P$control)
  sc <- P$sc
  est <- rbind(sc[1L] + sc[2L] * r$par[1L, ], sc[2L] * r$par[2L, ], r$par[3L, ], r$par[4L, ])
  out <- matrix(NA_real_, ncol(W), k)
  plain <- identical(statistic, coef)
  for (j in seq_len(ncol(W))) {
    par <- structure(est[, j], boundary = .BOUNDARY[r$pin[j] + 1L])
    keep <- W[, j] > 0
    if (!is.finite(r$value[j]) || !all(is.finite(par))) {
      par <- tryCatch(suppressWarnings(.refit(object, P$d[keep], W[keep, j])),
                      error = function(e) NULL)
      if (is.null(par)) next
    }
    v <- if (plain) par else tryCatch({
      f <- .replicate_fit(object, par, P$d[keep], W[keep, j])
      as.double(suppressWarnings(statistic(f)))
    }, error = function(e) NULL)
    if (length(v) == k && !anyNA(v)) out[j, ] <- v
  }
  attr(out, "evaluations") <- r$evaluations
  out
}

# Columns per compiled call: a bounded weight matrix, and the progress of a
# long run reported in steps.  A function of the sample only, so that the
# replicates are the same on every plan.
.boot_chunk_size <- function(K) as.integer(max(1, min(50, floor(4e6 / K))))

# The R replicates of an interior fit by the compiled loop: replicate i's
# multinomial counts on the distinct points come from stream seeds[[i]]
# wherever its chunk runs.
.boot_replicates_compiled <- function(object, R, statistic, k, seeds, parallel, ncpus) {
  P <- .boot_problem(object)
  cs <- .boot_chunk_size(length(P$d))
  chunks <- split(seq_len(R), (seq_len(R) - 1L) %/% cs)
  one <- function(ch) {
    ids <- chunks[[ch]]
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (had) old <- get(".Random.seed", envir = globalenv())
    kind <- RNGkind()
    W <- matrix(0, length(P$d), length(ids))
    for (j in seq_along(ids)) {
      assign(".Random.seed", seeds[[ids[j]]], envir = globalenv())
      W[, j] <- stats::rmultinom(1L, P$m, P$prob) * P$scale
    }
    # the caller's generator as it was: a chunk leaves no trace in it
    RNGkind(kind[1L], kind[2L], kind[3L])
    if (had) assign(".Random.seed", old, envir = globalenv())
    else rm(".Random.seed", envir = globalenv())
    .boot_refit_columns(object, P, W, statistic, k)
  }
  res <- .run_tasks(length(chunks), one, NULL, parallel, ncpus)
  b <- do.call(rbind, res)
  attr(b, "evaluations") <- unlist(lapply(res, attr, "evaluations"))
  b
}

# The fit of a replicate, with what the methods need of it.
.replicate_fit <- function(object, par, xs, w) {
  structure(list(estimate = stats::setNames(as.double(par), .PAR_NAMES), data = xs,
                 weights = w, n = length(xs), method = object$method, type = object$type,
                 convergence = 0L, boundary = attr(par, "boundary") %||% "none"),
            class = "glfit")
}

# A bootstrap sample of object: resampled from its data (with weights:
# counts drawn in proportion to the weights), or drawn from the fitted law.
.boot_sample <- function(object, xs, w, parametric) {
  n <- length(xs)
  if (parametric) {
    m <- if (is.null(w)) n else if (all(w == round(w))) round(sum(w)) else n
    return(list(xs = sort(rgl(m, unname(object$estimate))), w = NULL))
  }
  if (is.null(w)) return(list(xs = xs[sort.int(sample.int(n, n, replace = TRUE))], w = NULL))
  m <- if (all(w == round(w))) round(sum(w)) else n
  cnt <- as.vector(stats::rmultinom(1L, m, w))
  keep <- cnt > 0
  list(xs = xs[keep], w = cnt[keep] * (sum(w) / m))
}

# The statistic over R bootstrap replicates of a fit: a matrix with one row
# per replicate and one column per value of statistic(fit), which is given
# the refitted "glfit" of the replicate (estimate, data, weights, method).
# Failed refits give rows of NA, counted in attr(, "failed"), with a
# warning when they are more than 1%.  The resample and the refit can be
# replaced (for other kinds of data) by functions of (object) giving
# list(xs, w) and of (object, sample) giving the fit or NULL.
.boot_replicates <- function(object, R, statistic = coef, parametric = FALSE,
                             parallel = "no", ncpus = 2L, resample = NULL, refit = NULL) {
  R <- .check_R(R, 1L)
  t0 <- statistic(object)
  k <- length(t0)
  own <- is.null(resample) && is.null(refit)
  if (is.null(resample) && is.data.frame(object$data)) {
    # Censored and interval data: resample the rows (by their weights where
    # identical rows were pooled) and refit them the same way.
    d <- object$data
    w <- object$weights
    resample <- function(object) {
      j <- if (is.null(w)) sample.int(nrow(d), nrow(d), replace = TRUE)
           else sample.int(nrow(d), max(1L, round(sum(w))), replace = TRUE, prob = w)
      list(data = d[j, , drop = FALSE])
    }
    refit <- refit %||% function(object, smp) {
      fitgl(smp$data, start = coef(object), truncation = object$truncation)
    }
  }
  search <- FALSE
  if (is.null(resample)) {
    if (!parametric && .boot_pinned(object)) {
      message(.pinned_note(object))
      parametric <- TRUE
    }
    # samples from the fitted law are estimated the way the fit was made,
    # by the whole search; resamples of an interior fit by a local refit
    # from its estimate
    search <- parametric && object$method %in% c("mle", "mps")
    s <- .fit_sample(object)
    resample <- function(object) .boot_sample(object, s$xs, s$w, parametric)
  }
  draw <- resample
  fit_one <- refit %||% function(object, smp) {
    par <- if (search) .refit_search(object, smp$xs, smp$w) else .refit(object, smp$xs, smp$w)
    if (!is.null(par)) .replicate_fit(object, par, smp$xs, smp$w)
  }
  one <- function(i) {
    tryCatch({
      smp <- draw(object)
      f <- suppressWarnings(fit_one(object, smp))
      v <- if (is.null(f)) NULL else as.double(statistic(f))
      if (length(v) == k && !anyNA(v)) v
    }, error = function(e) NULL)
  }
  seeds <- .replicate_seeds(R)
  evaluations <- NULL
  if (own && !search && .boot_compiled(object, parametric)) {
    b <- .boot_replicates_compiled(object, R, statistic, k, seeds, parallel, ncpus)
    evaluations <- attr(b, "evaluations")
    b <- matrix(as.double(b), R, k, dimnames = list(NULL, names(t0)))
    failed <- is.na(b[, 1L])
  } else {
    res <- .run_tasks(R, one, seeds, parallel, ncpus)
    failed <- vapply(res, is.null, TRUE)
    b <- matrix(NA_real_, R, k, dimnames = list(NULL, names(t0)))
    if (any(!failed)) b[!failed, ] <- do.call(rbind, res[!failed])
  }
  nf <- sum(failed)
  if (nf > 0.01 * R) {
    warning(sprintf("%d of %d bootstrap refits failed and are left out", nf, R), call. = FALSE)
  }
  attr(b, "failed") <- nf
  attr(b, "parametric") <- isTRUE(parametric)
  attr(b, "refit") <- if (search) "whole search" else "local"
  attr(b, "evaluations") <- evaluations
  b
}

# Jackknife values of the estimate: leave-one-out up to 200 observations,
# 200 interleaved groups of the sorted sample above.
.jackknife <- function(object, parallel, ncpus) {
  if (.boot_compiled(object, FALSE)) return(.jackknife_compiled(object, parallel, ncpus))
  s <- .fit_sample(object)
  n <- length(s$xs)
  g <- min(n, 200L)
  group <- (seq_len(n) - 1L) %% g + 1L
  one <- function(i) {
    keep <- group != i
    w <- if (is.null(s$w)) NULL else s$w[keep]
    tryCatch(suppressWarnings(.refit(object, s$xs[keep], w)), error = function(e) NULL)
  }
  res <- .run_tasks(g, one, NULL, parallel, ncpus)
  ok <- !vapply(res, is.null, TRUE)
  if (!any(ok)) return(NULL)
  do.call(rbind, res[ok])
}

# The same through the compiled loop: a group left out is a weight matrix
# column on the distinct points.  (Points of weight 0 are not in the
# problem: leaving them out changes nothing.)
.jackknife_compiled <- function(object, parallel, ncpus) {
  P <- .boot_problem(object)
  n <- length(.fit_sample(object)$xs)
  g <- min(n, 200L)
  # groups over the whole sorted sample, zero weights included, as above
  w0 <- .fit_sample(object)$w %||% rep(1, n)
  group <- ((seq_len(n) - 1L) %% g + 1L)[w0 > 0]
  cs <- .boot_chunk_size(length(P$d))
  chunks <- split(seq_len(g), (seq_len(g) - 1L) %/% cs)
  one <- function(ch) {
    ids <- chunks[[ch]]
    W <- vapply(ids, function(i) as.vector(rowsum(P$w * (group != i), P$idx, reorder = FALSE)),
                numeric(length(P$d)))
    .boot_refit_columns(object, P, matrix(W, length(P$d)), coef, 4L)
  }
  res <- .run_tasks(length(chunks), one, NULL, parallel, ncpus)
  jk <- do.call(rbind, res)
  jk <- jk[!is.na(jk[, 1L]), , drop = FALSE]
  if (!nrow(jk)) return(NULL)
  jk
}

# Intervals symmetric about the estimate, on the scale of med, log iqr,
# chi and xi: the estimate plus or minus the level quantile of the
# replicates' distance from it (Hall 1988), within the parameter space.
# On a fit that pins a support end, the errors of the estimate are skewed
# by the end's, which are one-sided (an extreme observation always lies
# inside the support), and the percentiles of the replicates, which share
# that skew around the estimate, are not centred where the estimate's
# errors put the parameter; the distance is.
.boot_symmetric <- function(object, b, k, level) {
  est <- unname(object$estimate)
  t(vapply(k, function(j) {
    bj <- b[, j][!is.na(b[, j])]
    if (!length(bj)) return(c(NA_real_, NA_real_))
    scale_of <- if (j == 2L) log else identity
    d <- stats::quantile(abs(scale_of(bj) - scale_of(est[j])), level, names = FALSE)
    lim <- scale_of(est[j]) + c(-d, d)
    lim <- if (j == 2L) exp(lim) else lim
    pmin(pmax(lim, .p_edge(j, -1)), .p_edge(j, 1))
  }, c(0, 0)))
}

.boot_ci <- function(object, b, k, level, type, parametric, parallel, ncpus) {
  a <- (1 - level) / 2
  probs <- matrix(c(a, 1 - a), length(k), 2L, byrow = TRUE)
  drawn <- isTRUE(attr(b, "parametric") %||% parametric)
  if (drawn && .boot_pinned(object)) {
    out <- .boot_symmetric(object, b, k, level)
    attr(out, "bootstrap") <- "parametric"
    attr(out, "refit") <- attr(b, "refit") %||% "whole search"
    attr(out, "interval") <- "symmetric"
    return(out)
  }
  if (type == "bca") {
    est <- unname(object$estimate)
    jk <- .jackknife(object, parallel, ncpus)
    zq <- stats::qnorm(c(a, 1 - a))
    for (i in seq_along(k)) {
      j <- k[i]
      bj <- b[, j][!is.na(b[, j])]
      if (!length(bj)) next
      m <- length(bj)
      p0 <- (sum(bj < est[j]) + sum(bj == est[j]) / 2) / m
      z0 <- stats::qnorm(min(max(p0, 1 / (m + 1)), m / (m + 1)))
      acc <- 0
      if (!is.null(jk)) {
        d <- mean(jk[, j]) - jk[, j]
        if (sum(d^2) > 0) acc <- sum(d^3) / (6 * sum(d^2)^1.5)
      }
      probs[i, ] <- stats::pnorm(z0 + (z0 + zq) / (1 - acc * (z0 + zq)))
    }
  }
  out <- t(vapply(seq_along(k), function(i) {
    stats::quantile(b[, k[i]], probs[i, ], na.rm = TRUE, names = FALSE)
  }, c(0, 0)))
  # what was done, for print and for the user: the replicates say whether
  # they were drawn from the fitted law (as on a pinned fit) and how refitted
  attr(out, "bootstrap") <- if (drawn) "parametric" else "nonparametric"
  attr(out, "refit") <- attr(b, "refit") %||% "local"
  attr(out, "interval") <- if (type == "bca") "bca" else "percentile"
  out
}

# Why an unbounded fit has no intervals, and the refit that has a maximum:
# the spacings of an "mps" fit climb only on tied observations, and only
# the grouped likelihood of rounding = takes ties as they are.
.no_intervals_unbounded <- function(fit) {
  if (identical(fit$method, "mps")) {
    return(paste0("no confidence intervals: the sum of log spacings of this fit grows without ",
                  "bound (a spike on tied observations); refit with rounding = for rounded data"))
  }
  paste0("no confidence intervals: the likelihood of this fit grows without bound ",
         "(a spike on tied observations); refit with method = \"mps\", or with ",
         "rounding = for rounded data")
}
