# Tail risk: value at risk and expected shortfall.
#
# With S(u) = g_a(u) - g_b(1 - u), g_t(x) = (x^t - 1)/t, the lower expected
# shortfall is med + iqr E(p) / D, E(p) = (1/p) int_0^p S(u) du - S(1/2),
# and E splits into one term per exponent:
#   TA(a, p) = (1/p) int_0^p g_a(u) du - g_a(1/2)
#   TB(b, p) = (1/p) int_(1-p)^1 g_b(v) dv - g_b(1/2),   E = TA - TB.
# Each is written in the form that keeps its digits: near exponent 0 through
# g_t itself (expm1 forms), elsewhere through the powers, where the -1/t
# parts of g_t cancel exactly on paper.

#' Value at risk and expected shortfall of the generalized lambda distribution
#'
#' `glrisk()` gives the value at risk (the quantile) and the expected
#' shortfall (the mean beyond it) of the generalized lambda distribution, for
#' given parameters or for a fit, with confidence intervals from a fit.
#'
#' @param p vector of tail probabilities, or a `"glfit"` object (then the
#'   tail probabilities are the next argument: `glrisk(fit, 0.05)`).
#' @param med,iqr,chi,xi parameters as in [qgl()] (`med` may hold all four);
#'   recycled with `p` to the length of the longest, as in [glmoments()].
#'   Ignored for a fit.
#' @param lower.tail logical; `TRUE` (default) for the lower tail: value at
#'   risk \eqn{Q(p)} and expected shortfall \eqn{E[X \mid X \le Q(p)]}{E[X |
#'   X <= Q(p)]}; `FALSE` for the upper tail: \eqn{Q(1 - p)} and
#'   \eqn{E[X \mid X \ge Q(1 - p)]}{E[X | X >= Q(1 - p)]}.
#' @param interval for a fit: `"profile"` (the default for `"mle"` and
#'   `"mps"` fits of exact observations: profile-likelihood intervals, see
#'   Details), `"delta"` (the delta method: the derivative of each risk
#'   measure in the parameters taken on the unconstrained scale
#'   \eqn{(med, \log iqr, \mathrm{atanh}\,\chi, \mathrm{logit}\,\xi)}{(med,
#'   log iqr, atanh chi, logit xi)}, with the covariance of the fit carried
#'   there), `"boot"` (percentile intervals over `R` bootstrap refits) or
#'   `"none"` (the default for other fits, and for parameters given
#'   directly).
#' @param level confidence level of the intervals.
#' @param R number of bootstrap replicates for `interval = "boot"`.
#'
#' @details
#' The expected shortfall is the integral of the quantile function over the
#' tail divided by its probability, \eqn{(1/p) \int_0^p Q(u)\,du}{(1/p)
#' int_0^p Q(u) du} for the lower tail. The quantile function is a sum of a
#' power of \eqn{u} and a power of \eqn{1 - u} (exponents \eqn{a} and
#' \eqn{b}, see [glmoments()]), each integrated in closed form; near an
#' exponent 0 the forms go through `expm1()`, `log1p()` and, for short tails
#' of the other term, a convergent series in incomplete gamma functions;
#' where the scale of the quantile function over- or underflows (exponents
#' in the hundreds) the terms are formed on a common logarithmic scale.
#' Against the same integral at 320 bits the error is below 1e-13 of the
#' distance of the shortfall from the median (exponents from about -100 to
#' 550). Laws that the compiled core cannot represent give `NaN`.
#'
#' The lower expected shortfall exists for \eqn{p < 1} if and only if
#' \eqn{a > -1}{a > -1} (the lower tail has a mean) and is `-Inf` otherwise;
#' the upper one needs \eqn{b > -1} and is `Inf` otherwise. At \eqn{p = 1}
#' both are the mean, with the rules of [glmoments()] (`NaN` where both
#' tails diverge); at \eqn{p = 0} they are the end of the support,
#' \eqn{Q(0)} or \eqn{Q(1)}. Probabilities outside \eqn{[0, 1]} and invalid
#' parameters give `NaN` with a warning, `NA` gives `NA`.
#'
#' The profile interval of a risk quantity of a fit holds the values at
#' which the objective, maximised over the parameters that give the
#' quantity that value, falls half the `level` quantile of the
#' chi-squared law with one degree of freedom below its maximum: the same
#' search as the profile intervals of [confint.glfit()], over the interior
#' and the ridges on which a support end sits on an extreme observation
#' (both quantities are `med + iqr * h(chi, xi)`, so the held value fixes
#' `med` for the others). An interval that reaches ten thousand
#' standard errors out is taken to be unbounded (an upper shortfall as the
#' upper tail loses its mean). The delta method rests on the curvature at
#' the estimate, which on a fit that pins a support end is that of the
#' ridge: its intervals are then too short in the tails.
#'
#' @return A data frame with columns `p`, `var` and `es`, one row per
#'   element; for a fit with intervals, also `var.lower`, `var.upper`,
#'   `es.lower` and `es.upper`, and the attribute `"level"`.
#' @seealso [qgl()], [glmoments()], [fitgl()].
#' @examples
#' glrisk(c(0.01, 0.05, 0.1))                         # logistic
#' glrisk(0.01, 0, 1, 0.4, 0.3, lower.tail = FALSE)   # upper tail
#' glrisk(0.05, chi = 0, xi = c(0.5, 0.8, 0.9))       # -Inf: no lower mean
#' fit <- fitgl(quakes$mag, rounding = 0.1)
#' glrisk(fit, c(0.01, 0.05), lower.tail = FALSE, interval = "delta")
#' \donttest{
#' glrisk(fitgl(precip), 0.05)                         # profile intervals
#' }
#' @export
glrisk <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5, lower.tail = TRUE,
                   interval = c("none", "profile", "delta", "boot"), level = 0.95, R = 999L) {
  if (inherits(med, "glfit") && !inherits(p, "glfit")) {
    # glrisk(fit, p = 0.05): the probabilities by name, the fit in second place.
    fit <- med
    med <- p
    p <- fit
  }
  if (inherits(p, "glfit")) {
    if (missing(med)) stop("'p' (the tail probabilities) is missing", call. = FALSE)
    # from a likelihood fit of exact data, profile intervals unless asked otherwise
    interval <- if (missing(interval)) {
      if (p$method %in% c("mle", "mps") && is.numeric(p$data) && is.null(dim(p$data)) &&
          !isTRUE(p$censored)) "profile" else "none"
    } else match.arg(interval)
    return(.glrisk_fit(p, med, .flag(lower.tail, "lower.tail"), interval, level, R))
  }
  if (match.arg(interval) != "none") {
    stop("'interval' applies to a fit: glrisk(fit, p, interval = ...)", call. = FALSE)
  }
  lower.tail <- .flag(lower.tail, "lower.tail")
  four <- missing(iqr) && missing(chi) && missing(xi)
  if (!is.numeric(p) && !is.logical(p)) stop("'p' must be numeric", call. = FALSE)
  pr <- .recycle_params(med, iqr, chi, xi, four)
  n <- if (length(p) == 0L || length(pr$med) == 0L) 0L else max(length(p), length(pr$med))
  p <- rep_len(as.double(p), n)
  pr <- lapply(pr, rep_len, n)
  res <- .risk_values(p, pr, lower.tail, sys.call())
  data.frame(p = p, var = res$var, es = res$es)
}

# VaR and ES of recycled parameter sets pr at probabilities p.
.risk_values <- function(p, pr, lower.tail, call) {
  n <- length(p)
  kind <- .param_kind(pr)
  var <- rep(NA_real_, n)
  es <- rep(NA_real_, n)
  badp <- !is.na(p) & (p < 0 | p > 1)
  nanp <- is.nan(p)
  bad <- kind %in% c("bad", "nan") | badp | nanp
  var[bad] <- NaN
  es[bad] <- NaN
  warn <- any(kind == "bad" | badp)
  ok <- !bad & kind != "na" & !is.na(p)
  # The upper tail is the lower tail of the mirrored law (med -> -med,
  # chi -> -chi), negated.
  sg <- if (lower.tail) 1 else -1
  for (k in c("neg", "pos", "unif", "shape")) {
    i <- which(ok & kind == k)
    if (!length(i)) next
    m <- sg * pr$med[i]
    s <- pr$iqr[i]
    ch <- sg * pr$chi[i]
    pi <- p[i]
    # The core's quantile: NaN (with the one warning of this call) where it
    # cannot represent the law, and then no shortfall either.
    var[i] <- suppressWarnings(qgl(pi, pr$med[i], s, pr$chi[i], pr$xi[i], lower.tail = lower.tail))
    mk <- if (k %in% c("neg", "pos") && !lower.tail) c(neg = "pos", pos = "neg")[[k]] else k
    es[i] <- sg * .es_lower(pi, m, s, ch, pr$xi[i], mk)
    lost <- is.nan(var[i])
    es[i][lost] <- NaN
    warn <- warn || any(lost)
  }
  if (warn) warning(simpleWarning("NaNs produced", call))
  list(var = var, es = es)
}

# Lower expected shortfall of one kind of law, vectorised over its sets.
.es_lower <- function(p, med, iqr, chi, xi, kind) {
  r <- numeric(length(p))
  at0 <- p == 0
  if (kind == "unif") return(med + iqr * (p - 1))
  if (kind %in% c("neg", "pos")) {
    # Exponential limits: Q = med + c (log u + log 2), or its reflection.
    c3 <- iqr / .LOG3
    r <- if (kind == "neg") med + c3 * .es_ta(0, p) else med - c3 * .es_tb(0, p)
    r[at0] <- if (kind == "neg") -Inf else med[at0] - c3[at0] * .LOG2
    return(r)
  }
  e <- .gl_exponents(chi, xi)
  a <- e$a
  b <- e$b
  lda <- .ld_quartiles(a)
  ldb <- .ld_quartiles(b)
  D <- exp(lda) + exp(ldb)
  q <- .es_ta(a, p) - .es_tb(b, p)
  q <- q / D
  # Where D or the terms over- or underflow (exponents in the hundreds),
  # E / D again with both scaled by e^-top, the larger log term of D: the
  # scaled forms lose a few more digits to the size of their logarithms.
  big <- !is.finite(q) | !is.finite(D) | D == 0
  if (any(big)) {
    top <- pmax(lda[big], ldb[big])
    den <- exp(lda[big] - top) + exp(ldb[big] - top)
    q[big] <- (.es_ta(a[big], p[big], top) - .es_tb(b[big], p[big], top)) / den
  }
  r <- med + iqr * q
  # At p = 1 the shortfall is the mean, which the moments give.
  one <- p == 1
  if (any(one)) {
    r[one] <- unname(glmoments(med[one], iqr[one], chi[one], xi[one])[, "mean"])
  }
  # Existence: below p = 1 the lower tail needs a > -1.
  r[!one & a <= -1] <- -Inf
  if (any(at0)) r[at0] <- qgl(0, med[at0], iqr[at0], chi[at0], xi[at0])
  r
}

# TA(a, p) = (1/p) int_0^p g_a(u) du - g_a(1/2), for a > -1, times e^-top.
.es_ta <- function(a, p, top = 0) {
  n <- max(length(a), length(p))
  a <- rep_len(a, n)
  p <- rep_len(p, n)
  top <- rep_len(top, n)
  lp <- log(p)
  r <- numeric(n)
  pw <- abs(a) >= 0.5
  # Near 0: (g_a(p) - 1)/(1 + a) - g_a(1/2).
  g <- !pw
  ag <- a[g]
  gp <- ifelse(ag == 0, lp[g], expm1(ag * lp[g]) / ag)
  h <- ifelse(ag == 0, -.LOG2, expm1(-ag * .LOG2) / ag)
  r[g] <- ((gp - 1) / (1 + ag) - h) * exp(-top[g])
  # Elsewhere: (p^a/(1 + a) - 2^-a)/a.
  ap <- a[pw]
  tp <- top[pw]
  # (a <= -1 has no lower mean: its value is replaced by the caller)
  r[pw] <- (exp(ap * lp[pw] - log1p(pmax(ap, -1)) - tp) - exp(-ap * .LOG2 - tp)) / ap
  r
}

# TB(b, p) = (1/p) int_(1-p)^1 g_b(v) dv - g_b(1/2), T = -log(1 - p), times
# e^-top.
.es_tb <- function(b, p, top = 0) {
  n <- max(length(b), length(p))
  b <- rep_len(b, n)
  p <- rep_len(p, n)
  top <- rep_len(top, n)
  T <- -log1p(-p)
  r <- numeric(n)
  pw <- abs(b) >= 0.5
  g <- !pw
  # Near 0: I = int_(1-p)^1 g_b = int_0^T e^-s expm1(-b s)/b ds, as the
  # series -sum_k (-b)^(k-1) P(k + 1, T) of regularised incomplete gamma
  # functions (P <= 1, so for |b| < 1/2 sixty terms are exact to rounding
  # whatever p is); the closed form cancels in its leading -p^2/2 for small
  # p and in b near 0.
  bg <- b[g]
  Tg <- T[g]
  pg <- p[g]
  tot <- numeric(length(bg))
  for (k in 60:1) tot <- tot + (-bg)^(k - 1) * stats::pgamma(Tg, k + 1)
  I <- -tot
  h <- ifelse(bg == 0, -.LOG2, expm1(-bg * .LOG2) / bg)
  r[g] <- (I / pg - h) * exp(-top[g])
  # Elsewhere: ((1 - (1-p)^(b+1)) / (p (b + 1)) - 2^-b)/b, with the log of
  # (1 - (1-p)^(b+1)) / (b + 1) = -expm1(-(b + 1) T)/(b + 1) > 0.
  bp <- b[pw]
  c1 <- bp + 1
  tp <- T[pw]
  lph <- log(tp)
  up <- c1 > 0
  dn <- c1 < 0
  lph[up] <- log(-expm1(-c1[up] * tp[up])) - log(c1[up])
  lph[dn] <- -c1[dn] * tp[dn] + log(-expm1(c1[dn] * tp[dn])) - log(-c1[dn])
  inf <- is.infinite(tp)
  lph[inf & up] <- -log(c1[inf & up])
  lph[inf & !up] <- Inf
  sp <- top[pw]
  r[pw] <- (exp(lph - log(p[pw]) - sp) - exp(-bp * .LOG2 - sp)) / bp
  r
}

# ---- from a fit ----------------------------------------------------------------

.glrisk_fit <- function(fit, p, lower.tail, interval, level, R) {
  if (!is.numeric(p) || !length(p) || anyNA(p) || any(p < 0 | p > 1)) {
    stop("'p' must be probabilities in [0, 1] without NA", call. = FALSE)
  }
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    stop("'level' must be a single number in (0, 1)", call. = FALSE)
  }
  risk <- function(par) {
    r <- .risk_values(p, list(med = rep(par[1L], length(p)), iqr = rep(par[2L], length(p)),
                              chi = rep(par[3L], length(p)), xi = rep(par[4L], length(p))),
                      lower.tail, NULL)
    c(r$var, r$es)
  }
  est <- coef(fit)
  v0 <- risk(est)
  out <- data.frame(p = as.double(p), var = v0[seq_along(p)], es = v0[-seq_along(p)])
  if (interval == "none") return(out)
  a <- (1 - level) / 2
  k <- length(p)
  if (isTRUE(fit$unbounded)) {
    warning(.no_intervals_unbounded(fit), call. = FALSE)
    lo <- hi <- rep(NA_real_, 2L * k)
  } else if (interval == "profile") {
    if (!(fit$method %in% c("mle", "mps")) || !is.numeric(fit$data) || !is.null(dim(fit$data)) ||
        isTRUE(fit$censored)) {
      stop("profile intervals need a \"mle\" or \"mps\" fit of exact observations; use interval = \"delta\" or \"boot\"",
           call. = FALSE)
    }
    ci <- .profile_risk(fit, as.double(p), lower.tail, level)
    lo <- ci[, 1L]
    hi <- ci[, 2L]
  } else if (interval == "delta") {
    V <- vcov(fit)
    if (anyNA(V)) stop(sprintf("no covariance for a %s fit: use interval = \"boot\"", fit$method), call. = FALSE)
    # Covariance on the unconstrained scale, and the derivative of the risk
    # there by central differences.
    z <- c(est[1L], log(est[2L]), atanh(est[3L]), stats::qlogis(est[4L]))
    dz <- c(1, 1 / est[2L], 1 / (1 - est[3L]^2), 1 / (est[4L] * (1 - est[4L])))
    Vz <- V * outer(dz, dz)
    back <- function(z) c(z[1L], exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
    h <- 1e-5 * c(max(abs(est[1L]), est[2L]), 1, 1, 1)
    G <- vapply(1:4, function(j) {
      e <- replace(numeric(4L), j, h[j])
      (risk(back(z + e)) - risk(back(z - e))) / (2 * h[j])
    }, numeric(2L * k))
    G <- matrix(G, 2L * k, 4L)
    se <- sqrt(pmax(0, rowSums((G %*% Vz) * G)))
    q <- stats::qnorm(1 - a)
    lo <- v0 - q * se
    hi <- v0 + q * se
  } else {
    if (!is.numeric(R) || length(R) != 1L || is.na(R) || R < 2 || R != floor(R)) {
      stop("'R' must be a whole number of at least 2", call. = FALSE)
    }
    b <- .boot_replicates(fit, R, statistic = function(f) risk(coef(f)))
    b <- matrix(b, ncol = 2L * k)
    qs <- apply(b, 2L, stats::quantile, probs = c(a, 1 - a), na.rm = TRUE, names = FALSE)
    lo <- qs[1L, ]
    hi <- qs[2L, ]
  }
  out$var.lower <- lo[seq_len(k)]
  out$var.upper <- hi[seq_len(k)]
  out$es.lower <- lo[-seq_len(k)]
  out$es.upper <- hi[-seq_len(k)]
  attr(out, "level") <- level
  out
}
