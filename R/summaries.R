# Summaries of the distribution: moments, L-moments, quantile shape
# statistics, support, and the conversion to and from the FKML lambdas.
#
# Notation: a and b are the exponents of u and of 1 - u, as the compiled core
# derives them from (chi, xi); g_t(x) = (x^t - 1)/t (log x at t = 0), so that
# S(u) = g_a(u) - g_b(1 - u) and Q(u) = med + iqr (S(u) - S(1/2)) / D with
# D = S(3/4) - S(1/4).  Every formula below is written so that it keeps its
# relative precision as an exponent goes to 0 (where (x^t - 1)/t cancels) and
# as exponents grow large (where x^t under- or overflows).

.LOG2 <- 0.6931471805599453
.LOG3 <- 1.0986122886681098
.XI_UNIF2 <- 0.014928749927334062 # chi = 0: both exponents 2
.XI_UNIF1 <- 0.05278640450004207  # chi = 0: both exponents 1

# ---------------------------------------------------------------------------
# Parameter sets

# The parameters recycled to one length, as R's own distribution functions
# recycle theirs.  A four-element med with iqr, chi and xi all missing carries
# all four parameters.
.recycle_params <- function(med, iqr, chi, xi, four) {
  num <- function(x) typeof(x) %in% c("double", "integer", "logical") && !inherits(x, "factor")
  if (!(num(med) && num(iqr) && num(chi) && num(xi))) {
    stop(simpleError("Non-numeric argument", sys.call(-1L)))
  }
  if (four && length(med) == 4L) {
    med <- as.double(med)
    return(list(med = med[1L], iqr = med[2L], chi = med[3L], xi = med[4L]))
  }
  lens <- c(length(med), length(iqr), length(chi), length(xi))
  n <- if (any(lens == 0L)) 0L else max(lens)
  list(med = rep_len(as.double(med), n), iqr = rep_len(as.double(iqr), n),
       chi = rep_len(as.double(chi), n), xi = rep_len(as.double(xi), n))
}

# The kind of each parameter set, screened in the order of the distribution
# functions: "na" and "nan" (an NA or NaN parameter; med and iqr first),
# "bad" (iqr <= 0 or a shape outside the domain: NaN with a warning), the
# limit points "neg" and "pos", "unif", and "shape" for all others.
.param_kind <- function(p) {
  n <- length(p$med)
  k <- rep("shape", n)
  set <- function(cond, what) {
    cond <- cond & k == "shape"
    k[cond] <<- what
  }
  set(is.na(p$med) & !is.nan(p$med) | is.na(p$iqr) & !is.nan(p$iqr), "na")
  set(is.nan(p$med) | is.nan(p$iqr), "nan")
  set(p$iqr <= 0, "bad")
  set(is.na(p$chi) & !is.nan(p$chi) | is.na(p$xi) & !is.nan(p$xi), "na")
  set(is.nan(p$chi) | is.nan(p$xi), "nan")
  set(p$chi == -1 & p$xi == 0, "neg")
  set(p$chi == 1 & p$xi == 0, "pos")
  set(p$chi <= -1 | p$chi >= 1 | p$xi <= 0 | p$xi >= 1, "bad")
  set(p$chi == 0 & (p$xi == .XI_UNIF2 | p$xi == .XI_UNIF1), "unif")
  k
}

# The exponents (a, b) of u and 1 - u for valid shapes, with the same double
# operations as the compiled core, so that a summary describes exactly the
# law the core evaluates.  On the two lines xi = (1 +- chi)/2 the core takes
# a logarithm, which is the exponent 0 here.
.gl_exponents <- function(chi, xi) {
  alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  beta <- (0.5 * chi) / sqrt(1 - chi * chi)
  a <- beta + alpha
  b <- alpha - beta
  s2 <- xi == (chi + 1) * 0.5
  s3 <- !s2 & xi == (1 - chi) * 0.5
  a[s2] <- 0
  b[s2] <- ((0.5 - xi) / sqrt((1 - xi) * xi))[s2]
  a[s3] <- (chi / sqrt(1 - chi * chi))[s3]
  b[s3] <- 0
  s1 <- chi == 0 & xi == 0.5
  a[s1] <- 0
  b[s1] <- 0
  list(a = a, b = b)
}

# Runs the screening for a summary: the matrix of results with NA and NaN
# rows filled, the kinds, and one "NaNs produced" warning for the call when a
# set is invalid.
.summary_frame <- function(p, cols, call) {
  kind <- .param_kind(p)
  out <- matrix(NA_real_, length(kind), length(cols), dimnames = list(NULL, cols))
  out[kind %in% c("nan", "bad"), ] <- NaN
  if (any(kind == "bad")) warning(simpleWarning("NaNs produced", call))
  list(out = out, kind = kind)
}

# ---------------------------------------------------------------------------
# Stable pieces of S

# log((x^t - y^t)/t) for x > y >= 0, given log x and log y: the difference
# g_t(x) - g_t(y) on the log scale, factored so that it neither cancels near
# t = 0 nor overflows for large |t|.
.ldelta <- function(t, lx, ly) {
  r <- numeric(length(t))
  pos <- t > 0
  neg <- t < 0
  zer <- t == 0
  tp <- t[pos]
  tn <- t[neg]
  r[pos] <- tp * lx + log(-expm1(tp * (ly - lx))) - log(tp)
  r[neg] <- tn * ly + log(-expm1(tn * (lx - ly))) - log(-tn)
  r[zer] <- log(lx - ly)
  r
}

# h(t) = g_t(1/2) = (2^-t - 1)/t.
.h_half <- function(t) ifelse(t == 0, -.LOG2, expm1(-t * .LOG2) / t)

# (h(a) - h(b)) / (a - b) for |a - b| <= 1 and |a + b| < 2, by the series
# sum_k d^(2k) J_(2k+1)(m) / (2k+1)! with m = (a + b)/2, d = (a - b)/2 and
# J_n(m) = int_0^ln2 s^n exp(-m s) ds, itself a series in m.
.hdiff_series <- function(m, d) {
  tot <- numeric(length(m))
  j <- 0:24
  for (k in 7:0) {
    n <- 2 * k + 1
    cj <- .LOG2^(n + j + 1) / ((n + j + 1) * factorial(j))
    J <- drop(outer(-m, j, `^`) %*% cj)
    tot <- tot + d^(2 * k) * J / factorial(n)
  }
  tot
}

# Where both exponents have one sign and are at least 1/2 away from 0:
# e^(-m ln 2) (m sinh(d ln 2)/d + cosh(d ln 2)), the part of h(a) - h(b)
# carried by 2^-a/a - 2^-b/b, without cancellation between a and b.
.hdiff_pow <- function(m, d) {
  sh <- ifelse(d == 0, .LOG2, sinh(d * .LOG2) / d)
  exp(-m * .LOG2) * (m * sh + cosh(d * .LOG2))
}

# The region of each pair of exponents for h(a) - h(b): "pow" (both at
# least 1/2 from 0 on one side), "series" (close together near 0), "direct".
.hdiff_region <- function(a, b) {
  m <- (a + b) / 2
  d <- (a - b) / 2
  ifelse(a == b, "equal",
         ifelse((a >= 0.5 & b >= 0.5) | (a <= -0.5 & b <= -0.5), "pow",
                ifelse(abs(d) <= 0.5 & abs(m) < 1, "series", "direct")))
}

# S(1/2) = h(a) - h(b).
.s_half <- function(a, b) {
  reg <- .hdiff_region(a, b)
  m <- (a + b) / 2
  d <- (a - b) / 2
  r <- numeric(length(a))
  i <- reg == "pow"
  r[i] <- (2 * d[i] / (a[i] * b[i])) * (1 - .hdiff_pow(m[i], d[i]))
  i <- reg == "series"
  r[i] <- 2 * d[i] * .hdiff_series(m[i], d[i])
  i <- reg == "direct"
  r[i] <- .h_half(a[i]) - .h_half(b[i])
  r
}

# S(1/2) / D.  Where D under- or overflows (exponents in the thousands) the
# ratio is formed on the log scale of D, as a difference of its two terms.
.s_half_ratio <- function(a, b, D) {
  r <- .s_half(a, b) / D
  r[a == b] <- 0
  bad <- (!is.finite(r) | D == 0 | !is.finite(D)) & a != b
  if (any(bad)) {
    ab <- a[bad]
    bb <- b[bad]
    lda <- .ld_quartiles(ab)
    ldb <- .ld_quartiles(bb)
    top <- pmax(lda, ldb)
    den <- exp(lda - top) + exp(ldb - top)
    rs <- (exp(.ldelta(bb, 0, -.LOG2) - top) - exp(.ldelta(ab, 0, -.LOG2) - top)) / den
    # Inf - Inf: the ratio itself overflows, as the plain quotient says.
    r[bad] <- ifelse(is.nan(rs), r[bad], rs)
  }
  r
}

# E[S(U)] - S(1/2), the mean less the median in units of S, for a, b > -1.
# E[g_t(U)] = -1/(1 + t) exactly.
.mean_offset <- function(a, b) {
  reg <- .hdiff_region(a, b)
  m <- (a + b) / 2
  d <- (a - b) / 2
  r <- numeric(length(a))
  i <- reg == "pow"
  r[i] <- (2 * d[i] / (a[i] * b[i])) *
    (.hdiff_pow(m[i], d[i]) - (1 + a[i] + b[i]) / ((1 + a[i]) * (1 + b[i])))
  i <- reg == "series"
  r[i] <- 2 * d[i] * (1 / ((1 + a[i]) * (1 + b[i])) - .hdiff_series(m[i], d[i]))
  i <- reg == "direct"
  r[i] <- (-1 / (1 + a[i]) - .h_half(a[i])) - (-1 / (1 + b[i]) - .h_half(b[i]))
  r
}

.LOG_QUARTILES <- log(c(1, 2, 3) / 4)
.LOG_OCTILES <- log(c(1, 3, 5, 7) / 8)
# P_n / n! for n = 2..30, P_n = sum_x c_x log(x)^n over x = 3/4, 1/2, 1/4 with
# c = 1, -2, 1 (see .bowley_num); the terms past n = 30 are below 1e-28.
.BOWLEY_SERIES <- vapply(2:30, function(n) sum(c(1, -2, 1) * .LOG_QUARTILES[c(3, 2, 1)]^n) / factorial(n), 0)

# D = S(3/4) - S(1/4) on the log scale: the log of each exponent's share.
.ld_quartiles <- function(t) .ldelta(t, .LOG_QUARTILES[3], .LOG_QUARTILES[1])

# D itself, a sum of two positive terms.
.iqr_s <- function(a, b) exp(.ld_quartiles(a)) + exp(.ld_quartiles(b))

# ---------------------------------------------------------------------------
# Central moments of S(U), by mixed moments of its two terms

# Double-exponential (tanh-sinh) rule on [0, 1]: log u, log(1 - u) and the
# weights, each formed without the rounding of 1 - u, so that the endpoint
# singularities (u^t with t > -1, powers of log u) integrate to full
# precision.  The range stops where 1 - u is about 1e-276, far below what the
# integrands can weigh there.
.tanh_sinh <- local({
  h <- 1 / 64
  t <- seq(-6, 6, by = h)
  s <- (pi / 2) * sinh(t)
  e <- exp(-2 * abs(s))
  l_near <- -2 * abs(s) - log1p(e) # log of the node close to its end
  l_far <- -log1p(e)               # log of the node close to the other end
  lu <- ifelse(s >= 0, l_far, l_near)
  lv <- ifelse(s >= 0, l_near, l_far)
  w <- h * pi * cosh(t) * exp(lu + lv)
  keep <- w > 0
  list(lu = lu[keep], lv = lv[keep], w = w[keep])
})

# Each term of S is taken in one of two forms: near exponent 0 as g_t(x)
# (which tends to log x), elsewhere as x^t/t less its mean 1/(t (1 + t)).
# The power form has closed-form moments; the g form is integrated.
.g_form <- function(t) t > -0.1 & t < 0.5

# Values of one term at the nodes, in its form.
.term_at <- function(t, lx) {
  if (.g_form(t)) {
    if (t == 0) lx else expm1(t * lx) / t
  } else {
    exp(t * lx) / t - 1 / (t * (1 + t))
  }
}

# E[A^i B^j] of the two power-form terms A = U^a/a - ma, B = V^b/b - mb
# (V = 1 - U), by beta functions.
.mixed_pow <- function(a, b, i, j) {
  ma <- 1 / (a * (1 + a))
  mb <- 1 / (b * (1 + b))
  tot <- 0
  for (k in 0:i) {
    for (l in 0:j) {
      raw <- beta(k * a + 1, l * b + 1) / (a^k * b^l)
      tot <- tot + choose(i, k) * choose(j, l) * (-ma)^(i - k) * (-mb)^(j - l) * raw
    }
  }
  tot
}

# Central moments 2 to 4 of S(U) for exponents a, b > -1/2; the third and
# fourth are NaN where they do not exist (the caller applies the rules).
# S(U) - E S(U) is A - B less E[A - B], with the expectations of the g forms
# known exactly, so only the mixed moments E[A^i B^j] are summed.
.central_s <- function(a, b) {
  nodes <- .tanh_sinh
  ga <- .g_form(a)
  gb <- .g_form(b)
  A <- .term_at(a, nodes$lu)
  B <- .term_at(b, nodes$lv)
  # E[A^i B^j]: closed form when every term that appears is a power form.
  mixed <- function(i, j) {
    if ((i == 0L || !ga) && (j == 0L || !gb)) {
      if (i == 0L && j == 0L) return(1)
      if (j == 0L) return(.mixed_pow(a, 1, i, 0L))
      if (i == 0L) return(.mixed_pow(1, b, 0L, j))
      return(.mixed_pow(a, b, i, j))
    }
    sum(nodes$w * A^i * B^j)
  }
  ea <- if (ga) -1 / (1 + a) else 0
  eb <- if (gb) -1 / (1 + b) else 0
  r1 <- ea - eb
  raw <- numeric(4)
  kmax <- if (min(a, b) > -1 / 4) 4L else if (min(a, b) > -1 / 3) 3L else 2L
  for (k in 2:kmax) {
    tot <- 0
    for (i in 0:k) tot <- tot + choose(k, i) * (-1)^(k - i) * mixed(i, k - i)
    raw[k] <- tot
  }
  mu2 <- raw[2] - r1^2
  mu3 <- if (kmax >= 3) raw[3] - 3 * r1 * raw[2] + 2 * r1^3 else NaN
  mu4 <- if (kmax >= 4) raw[4] - 4 * r1 * raw[3] + 6 * r1^2 * raw[2] - 3 * r1^4 else NaN
  if (a == b && kmax >= 3) mu3 <- 0 # symmetric: exactly 0, not the rounding of the sums
  c(mu2, mu3, mu4)
}

# ---------------------------------------------------------------------------
# Exported summaries

#' Moments of the generalized lambda distribution
#'
#' `glmoments()` gives the mean, variance, skewness and (non-excess) kurtosis
#' of the generalized lambda distribution with parameters `med`, `iqr`, `chi`
#' and `xi`, to a relative error of about 1e-10 or less over the whole
#' parameter space.
#'
#' @param med median, or, with `iqr`, `chi` and `xi` all missing, a vector
#'   `c(med, iqr, chi, xi)` of all four parameters. Otherwise a vector of
#'   medians.
#' @param iqr,chi,xi interquartile range, asymmetry and steepness, as in
#'   [qgl()]. All four parameters are recycled to the length of the longest.
#'
#' @details
#' With \eqn{a} and \eqn{b} the exponents of \eqn{u} and \eqn{1 - u} in the
#' quantile function (FKML's \eqn{\lambda_3} and \eqn{\lambda_4}, see
#' [gl2fkml()]), the \eqn{k}-th moment exists if and only if
#' \eqn{\min(a, b) > -1/k}{min(a, b) > -1/k}. Where a moment does not exist:
#' * the mean is `-Inf` when only the lower tail makes it diverge
#'   (\eqn{a \le -1}{a <= -1}), `Inf` when only the upper tail does
#'   (\eqn{b \le -1}{b <= -1}), and `NaN` when both do;
#' * the variance and the kurtosis are `Inf`;
#' * the skewness is `NaN`.
#'
#' The moments are those of the FKML moment formulas (Freimer et al., 1988),
#' sums of beta functions, for the terms whose exponent is away from 0. Near
#' an exponent 0 those sums cancel (at \eqn{a = 10^{-6}}{a = 1e-6} they lose
#' every digit), so the terms with an exponent in \eqn{(-0.1, 0.5)} are
#' integrated instead, by a double-exponential rule that is exact to
#' rounding for these integrands. Near a symmetric shape (\eqn{a} close to
#' \eqn{b}) the skewness is extrapolated from slightly more asymmetric
#' shapes, where its third moment is not a difference of nearly equal sums. The
#' \eqn{\chi = \pm 1}{chi = -1 or +1} limit points are shifted and scaled
#' (reflected) exponential laws, with skewness \eqn{\mp 2} and kurtosis 9; the
#' two uniform points give kurtosis 9/5.
#'
#' @return A numeric matrix with columns `mean`, `variance`, `skewness` and
#'   `kurtosis` and one row per parameter set. `NA` parameters give `NA`
#'   rows, `NaN` parameters `NaN` rows; invalid parameter sets give `NaN`
#'   rows and one warning "NaNs produced".
#' @references
#' Freimer, M., Mudholkar, G. S., Kollia, G. and Lin, C. T. (1988). A study of
#' the generalized Tukey lambda family. *Communications in Statistics -
#' Theory and Methods* 17, 3547-3567.
#' @seealso [gllmoments()], [glshape()], [glsupport()], [gl2fkml()].
#' @examples
#' glmoments()                              # logistic: skewness 0, kurtosis 4.2
#' glmoments(med = 1, iqr = 2, chi = 0.3, xi = 0.4)
#' glmoments(c(1, 2, 0.3, 0.4))             # the same, parameters in med
#' glmoments(chi = c(-0.5, 0, 0.5), xi = 0.6) # one row per parameter set
#' glmoments(chi = 0, xi = 0.9)             # heavy tails: no moments
#' @export
glmoments <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  p <- .recycle_params(med, iqr, chi, xi, missing(iqr) && missing(chi) && missing(xi))
  fr <- .summary_frame(p, c("mean", "variance", "skewness", "kurtosis"), sys.call())
  out <- fr$out
  kind <- fr$kind
  for (i in which(kind %in% c("neg", "pos"))) {
    c3 <- p$iqr[i] / .LOG3
    sg <- if (kind[i] == "neg") -1 else 1
    out[i, ] <- c(p$med[i] + sg * c3 * (1 - .LOG2), c3^2, 2 * sg, 9)
  }
  i <- kind == "unif"
  out[i, ] <- cbind(p$med[i], p$iqr[i]^2 / 3, 0, 1.8)
  for (i in which(kind == "shape")) out[i, ] <- .moments_one(p$med[i], p$iqr[i], p$chi[i], p$xi[i])
  out
}

# Skewness of S(U) for exponents a, b > -1/3, from its central moments mu.
# Near a symmetric shape the third moment is a small difference of sums and
# keeps only absolute precision; there the skewness, an odd function of
# d = (a - b)/2 at fixed m = (a + b)/2, is d F(m, d^2), and F is extrapolated
# from two points d0 and 2 d0 further out, where the difference is large.
.skewness_s <- function(a, b, mu) {
  m <- (a + b) / 2
  d <- (a - b) / 2
  d0 <- 1e-4 * max(1, abs(m))
  if (a == b || abs(d) >= 0.5 * d0 || m - 2 * d0 <= -1 / 3 + 1e-3) {
    return(mu[2] / mu[1]^1.5)
  }
  f <- function(dd) {
    ap <- m + dd
    bp <- m - dd
    mp <- .central_s(ap, bp)
    (mp[2] / mp[1]^1.5) / ((ap - bp) / 2)
  }
  f1 <- f(d0)
  f2 <- f(2 * d0)
  c0 <- (4 * f1 - f2) / 3
  c1 <- (f2 - f1) / (3 * d0 * d0)
  d * (c0 + c1 * d * d)
}

# The moments of one valid shape.
.moments_one <- function(med, iqr, chi, xi) {
  e <- .gl_exponents(chi, xi)
  a <- e$a
  b <- e$b
  lo <- min(a, b)
  mean <- if (a <= -1 && b <= -1) NaN else if (a <= -1) -Inf else if (b <= -1) Inf else
    if (a == b) med else med + iqr * (.mean_offset(a, b) / .iqr_s(a, b))
  if (lo <= -1 / 2) return(c(mean, Inf, NaN, Inf))
  mu <- .central_s(a, b)
  sc <- iqr / .iqr_s(a, b)
  skew <- if (lo > -1 / 3) .skewness_s(a, b, mu) else NaN
  kurt <- if (lo > -1 / 4) mu[3] / mu[1]^2 else Inf
  c(mean, sc^2 * mu[1], skew, kurt)
}

#' L-moments of the generalized lambda distribution
#'
#' `gllmoments()` gives the first four L-moments and the L-moment ratios
#' \eqn{\tau_3}{tau3} (L-skewness) and \eqn{\tau_4}{tau4} (L-kurtosis) of the
#' generalized lambda distribution, in closed form.
#'
#' @inheritParams glmoments
#'
#' @details
#' The L-moments (Hosking, 1990) are
#' \eqn{\lambda_r = \int_0^1 Q(u) P^*_{r-1}(u)\,du}{l_r = int_0^1 Q(u) P*_(r-1)(u) du}
#' with the shifted Legendre polynomials \eqn{P^*}{P*}; they exist if and
#' only if the mean exists, that is \eqn{\min(a, b) > -1}{min(a, b) > -1}
#' (see [glmoments()] for \eqn{a} and \eqn{b}). Where the mean diverges,
#' `l1` is the mean's `-Inf`, `Inf` or `NaN` and the other columns are `NaN`.
#' For the shape terms the closed forms are rational in the exponents,
#' \eqn{\lambda_2 \propto 1/((a+1)(a+2)) + 1/((b+1)(b+2))}{l2 ~ 1/((a+1)(a+2)) + 1/((b+1)(b+2))}
#' and so on, with no cancellation at an exponent 0.
#'
#' @return A numeric matrix with columns `l1`, `l2`, `l3`, `l4`, `tau3` and
#'   `tau4` and one row per parameter set (`NA`, `NaN` and invalid sets as in
#'   [glmoments()]).
#' @references
#' Hosking, J. R. M. (1990). L-moments: analysis and estimation of
#' distributions using linear combinations of order statistics. *Journal of
#' the Royal Statistical Society, Series B* 52, 105-124.
#' @seealso [glmoments()], [glshape()].
#' @examples
#' gllmoments()                             # logistic: tau3 = 0, tau4 = 1/6
#' gllmoments(c(1, 2, 0.3, 0.4))
#' gllmoments(chi = 0, xi = c(0.3, 0.5, 0.7))
#' @export
gllmoments <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  p <- .recycle_params(med, iqr, chi, xi, missing(iqr) && missing(chi) && missing(xi))
  fr <- .summary_frame(p, c("l1", "l2", "l3", "l4", "tau3", "tau4"), sys.call())
  out <- fr$out
  kind <- fr$kind
  for (i in which(kind %in% c("neg", "pos"))) {
    c3 <- p$iqr[i] / .LOG3
    sg <- if (kind[i] == "neg") -1 else 1
    out[i, ] <- c(p$med[i] + sg * c3 * (1 - .LOG2), c3 / 2, sg * c3 / 6, c3 / 12, sg / 3, 1 / 6)
  }
  i <- kind == "unif"
  out[i, ] <- cbind(p$med[i], p$iqr[i] / 3, 0, 0, 0, 0)
  i <- which(kind == "shape")
  if (length(i)) out[i, ] <- .lmoments_shape(p$med[i], p$iqr[i], p$chi[i], p$xi[i])
  out
}

# l2, l3 and l4 of the shape with exponents a and b, without the scale.
.lmoments_ab <- function(a, b) {
  pa <- (a + 1) * (a + 2)
  pb <- (b + 1) * (b + 2)
  p3 <- a * a + b * b - 5 * a * b + 6 * (a + b) + 17 - a * b * (a + b)
  list(l2 = 1 / pa + 1 / pb,
       l3 = (a - b) * p3 / ((pa * (a + 3)) * (pb * (b + 3))),
       l4 = (a - 1) * (a - 2) / (pa * (a + 3) * (a + 4)) + (b - 1) * (b - 2) / (pb * (b + 3) * (b + 4)))
}

# L-moments of valid shapes.  For g_t(U): l1 = -1/(1 + t), l2 = 1/((t+1)(t+2)),
# l3 = (t-1)/((t+1)(t+2)(t+3)), l4 = (t-1)(t-2)/((t+1)...(t+4)); the term
# -g_b(1 - U) contributes (-1)^r times those of g_b.  l3 is formed as
# (a - b) times a polynomial so that it keeps its digits when a is close to b.
.lmoments_shape <- function(med, iqr, chi, xi) {
  e <- .gl_exponents(chi, xi)
  a <- e$a
  b <- e$b
  l <- .lmoments_ab(a, b)
  l2 <- l$l2
  l3 <- l$l3
  l4 <- l$l4
  D <- .iqr_s(a, b)
  sc <- iqr / D
  l1 <- ifelse(a <= -1 & b <= -1, NaN, ifelse(a <= -1, -Inf, ifelse(b <= -1, Inf, 0)))
  ok <- a > -1 & b > -1
  l1[ok] <- med[ok] + iqr[ok] * (.mean_offset(a[ok], b[ok]) / D[ok])
  sym <- ok & a == b
  l1[sym] <- med[sym]
  # A scale that overflows (exponents in the thousands) times an exact 0 is 0.
  times <- function(sc, l) ifelse(l == 0, 0, sc * l)
  r <- cbind(l1, sc * l2, times(sc, l3), times(sc, l4), l3 / l2, l4 / l2)
  r[!ok, 2:6] <- NaN
  r
}

# Bowley and Moors of exponent pairs (a, b), on the log scale of D so that
# neither over- nor underflows where the ratios are finite.
.shape_stats <- function(a, b) {
  lq <- .LOG_OCTILES
  l4 <- .LOG_QUARTILES
  lda <- .ld_quartiles(a)
  ldb <- .ld_quartiles(b)
  top <- pmax(lda, ldb)
  den <- exp(lda - top) + exp(ldb - top)
  oct <- function(t) exp(.ldelta(t, lq[4], lq[3]) - top) + exp(.ldelta(t, lq[2], lq[1]) - top)
  cbind(bowley = .bowley_num(a, b, top) / den, moors = (oct(a) + oct(b)) / den)
}

# Numerator of Bowley's skewness scaled by e^-top: psi(a) - psi(b) with
# psi(t) = g_t(3/4) - 2 g_t(1/2) + g_t(1/4).  It is of the order of a - b, so
# near symmetric shapes it is formed from a - b (exact there) times a divided
# difference: a series in the logs for small exponents, hyperbolic functions
# of (a - b)/2 for larger ones.
.bowley_num <- function(a, b, top) {
  l4 <- .LOG_QUARTILES
  psi <- function(t, top) exp(.ldelta(t, l4[3], l4[2]) - top) - exp(.ldelta(t, l4[2], l4[1]) - top)
  r <- psi(a, top) - psi(b, top)
  m <- (a + b) / 2
  d <- (a - b) / 2
  ser <- a != b & abs(a) <= 1 & abs(b) <= 1
  near <- a != b & !ser & abs(d) <= 0.25 * abs(m)
  lx <- l4[c(3, 2, 1)]
  cx <- c(1, -2, 1)
  if (any(ser)) {
    # psi(a) - psi(b) = (a - b) sum_n P_n h_(n-2)(a, b) / n!, P_n = sum c_x log(x)^n,
    # h_j(a, b) = sum_i a^i b^(j-i).
    aa <- a[ser]
    bb <- b[ser]
    pn <- .BOWLEY_SERIES
    h <- rep(1, length(aa))
    tot <- pn[1] * h
    for (j in 2:length(pn)) {
      h <- aa * h + bb^(j - 1)
      tot <- tot + pn[j] * h
    }
    r[ser] <- (aa - bb) * tot * exp(-top[ser])
  }
  if (any(near)) {
    mm <- m[near]
    dd <- d[near]
    tot <- 0
    for (k in 1:3) {
      tot <- tot + cx[k] * exp(mm * lx[k] - top[near]) *
        (mm * (sinh(dd * lx[k]) / dd) - cosh(dd * lx[k]))
    }
    r[near] <- (2 * dd / (a[near] * b[near])) * tot
  }
  r[a == b] <- 0
  r
}

#' Quantile shape statistics of the generalized lambda distribution
#'
#' `glshape()` gives Bowley's skewness
#' \eqn{(Q(3/4) + Q(1/4) - 2 Q(1/2)) / (Q(3/4) - Q(1/4))} and Moors' kurtosis
#' \eqn{(Q(7/8) - Q(5/8) + Q(3/8) - Q(1/8)) / (Q(3/4) - Q(1/4))} in closed
#' form. Both depend on `chi` and `xi` only, and exist for every valid shape.
#'
#' @inheritParams glmoments
#'
#' @return A numeric matrix with columns `bowley` and `moors` and one row per
#'   parameter set (`NA`, `NaN` and invalid sets as in [glmoments()]).
#' @references
#' Bowley, A. L. (1920). *Elements of Statistics*. Scribner, New York.
#'
#' Moors, J. J. A. (1988). A quantile alternative for kurtosis. *Journal of
#' the Royal Statistical Society, Series D* 37, 25-32.
#' @seealso [glmoments()], [gllmoments()].
#' @examples
#' glshape()                                # logistic
#' glshape(chi = c(-0.5, 0, 0.5), xi = 0.3)
#' q <- qgl((1:7) / 8, 0, 1, 0.5, 0.3)      # the same from the octiles
#' c((q[6] + q[2] - 2 * q[4]) / (q[6] - q[2]),
#'   (q[7] - q[5] + q[3] - q[1]) / (q[6] - q[2]))
#' @export
glshape <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  p <- .recycle_params(med, iqr, chi, xi, missing(iqr) && missing(chi) && missing(xi))
  fr <- .summary_frame(p, c("bowley", "moors"), sys.call())
  out <- fr$out
  kind <- fr$kind
  b_neg <- log(0.75) / .LOG3
  m_lim <- 1 + log(1.4) / .LOG3
  out[kind == "neg", ] <- rep(c(b_neg, m_lim), each = sum(kind == "neg"))
  out[kind == "pos", ] <- rep(c(-b_neg, m_lim), each = sum(kind == "pos"))
  out[kind == "unif", ] <- rep(c(0, 1), each = sum(kind == "unif"))
  i <- kind == "shape"
  if (any(i)) {
    e <- .gl_exponents(p$chi[i], p$xi[i])
    out[i, ] <- .shape_stats(e$a, e$b)
  }
  out
}

# Bowley and Moors of one valid shape (-1 < chi < 1, 0 < xi < 1, not a
# uniform point), without the argument handling, for a solver that calls it
# many times: the same operations as glshape() on scalars, so the same bits.
# Returns c(bowley = , moors = ).
.glshape_ab <- function(chi, xi) {
  if (chi == 0 && xi == 0.5) {
    a <- 0
    b <- 0
  } else if (xi == (chi + 1) * 0.5) {
    a <- 0
    b <- (0.5 - xi) / sqrt((1 - xi) * xi)
  } else if (xi == (1 - chi) * 0.5) {
    a <- chi / sqrt(1 - chi * chi)
    b <- 0
  } else {
    alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
    beta <- (0.5 * chi) / sqrt(1 - chi * chi)
    a <- beta + alpha
    b <- alpha - beta
  }
  l8 <- .LOG_OCTILES
  l4 <- .LOG_QUARTILES
  lda <- .ldelta1(a, l4[3], l4[1])
  ldb <- .ldelta1(b, l4[3], l4[1])
  top <- max(lda, ldb)
  den <- exp(lda - top) + exp(ldb - top)
  bowley <- .bowley_num(a, b, top) / den
  oa <- exp(.ldelta1(a, l8[4], l8[3]) - top) + exp(.ldelta1(a, l8[2], l8[1]) - top)
  ob <- exp(.ldelta1(b, l8[4], l8[3]) - top) + exp(.ldelta1(b, l8[2], l8[1]) - top)
  c(bowley = bowley, moors = (oa + ob) / den)
}

# d/dt of sum_k c_k g_t(x_k) e^-top for weights c with sum 0 (so the -1/t
# of g cancels): a series in the logs for |t| <= 1, where the closed form
# sum_k c_k x_k^t (t log x_k - 1) / t^2 cancels, the closed form elsewhere.
.dgsum <- function(t, lx, cx, top) {
  if (abs(t) <= 1) {
    tot <- 0
    for (n in 40:2) tot <- tot * t + (n - 1) * sum(cx * lx^n) / factorial(n)
    return(tot * exp(-top))
  }
  sum(cx * exp(t * lx - top) * (t * lx - 1)) / (t * t)
}

# Bowley and Moors of one valid shape with their Jacobian in (chi, xi), for
# a Newton solve: list(value = c(bowley, moors), jacobian = 2 x 2 matrix with
# rows bowley, moors and columns chi, xi).  Off the two uniform points.
.glshape_jac <- function(chi, xi) {
  v <- .glshape_ab(chi, xi)
  e <- .gl_exponents(chi, xi)
  a <- e$a
  b <- e$b
  l4 <- .LOG_QUARTILES
  l8 <- .LOG_OCTILES
  lda <- .ldelta1(a, l4[3], l4[1])
  ldb <- .ldelta1(b, l4[3], l4[1])
  top <- max(lda, ldb)
  den <- exp(lda - top) + exp(ldb - top)
  g_lx <- l4[c(3, 1)]
  g_c <- c(1, -1)
  p_lx <- l4[c(3, 2, 1)]
  p_c <- c(1, -2, 1)
  o_lx <- l8[c(4, 3, 2, 1)]
  o_c <- c(1, -1, 1, -1)
  dg <- c(.dgsum(a, g_lx, g_c, top), .dgsum(b, g_lx, g_c, top))
  dp <- c(.dgsum(a, p_lx, p_c, top), -.dgsum(b, p_lx, p_c, top))
  do <- c(.dgsum(a, o_lx, o_c, top), .dgsum(b, o_lx, o_c, top))
  # Rows bowley, moors; columns a, b.
  dab <- rbind((dp - v[["bowley"]] * dg) / den, (do - v[["moors"]] * dg) / den)
  # a = beta + alpha, b = alpha - beta; beta depends on chi, alpha on xi.
  dbeta <- 0.5 / (1 - chi * chi)^1.5
  dalpha <- -1 / (8 * (xi * (1 - xi))^1.5)
  jac <- cbind(chi = (dab[, 1] - dab[, 2]) * dbeta, xi = (dab[, 1] + dab[, 2]) * dalpha)
  rownames(jac) <- c("bowley", "moors")
  list(value = v, jacobian = jac)
}

# .ldelta for one exponent.
.ldelta1 <- function(t, lx, ly) {
  if (t > 0) t * lx + log(-expm1(t * (ly - lx))) - log(t)
  else if (t < 0) t * ly + log(-expm1(t * (lx - ly))) - log(-t)
  else log(lx - ly)
}

#' Support of the generalized lambda distribution
#'
#' `glsupport()` gives the lower and upper ends of the support,
#' \eqn{Q(0)} and \eqn{Q(1)}: finite where the exponent of that tail is
#' positive, `-Inf` and `Inf` where the tail is unbounded.
#'
#' @inheritParams glmoments
#'
#' @return A numeric matrix with columns `lower` and `upper` and one row per
#'   parameter set (`NA`, `NaN` and invalid sets as in [glmoments()]).
#' @seealso [qgl()], [glmoments()].
#' @examples
#' glsupport()                              # logistic: unbounded
#' glsupport(chi = 0, xi = 0.2)             # light tails: bounded
#' glsupport(c(0, 1, 0.5, 0.3))
#' qgl(c(0, 1), 0, 1, 0.5, 0.3)             # the same ends
#' glsupport(chi = c(-1, 1), xi = 0)        # the two limit laws
#' @export
glsupport <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  p <- .recycle_params(med, iqr, chi, xi, missing(iqr) && missing(chi) && missing(xi))
  fr <- .summary_frame(p, c("lower", "upper"), sys.call())
  out <- fr$out
  kind <- fr$kind
  i <- kind == "neg"
  out[i, ] <- cbind(-Inf, p$med[i] + (.LOG2 * p$iqr[i]) / .LOG3)
  i <- kind == "pos"
  out[i, ] <- cbind(p$med[i] - (.LOG2 * p$iqr[i]) / .LOG3, Inf)
  i <- kind == "unif"
  out[i, ] <- cbind(p$med[i] - p$iqr[i], p$med[i] + p$iqr[i])
  i <- kind == "shape"
  if (any(i)) {
    e <- .gl_exponents(p$chi[i], p$xi[i])
    a <- e$a
    b <- e$b
    # S(1/2) - S(0) and S(1) - S(1/2), each a sum of two positive terms.
    lda <- .ld_quartiles(a)
    ldb <- .ld_quartiles(b)
    top <- pmax(lda, ldb)
    den <- exp(lda - top) + exp(ldb - top)
    down <- exp(.ldelta(a, -.LOG2, -Inf) - top) + exp(.ldelta(b, 0, -.LOG2) - top)
    up <- exp(.ldelta(a, 0, -.LOG2) - top) + exp(.ldelta(b, -.LOG2, -Inf) - top)
    out[i, ] <- cbind(p$med[i] - p$iqr[i] * (down / den), p$med[i] + p$iqr[i] * (up / den))
  }
  out
}

#' Conversion between the median/IQR and the FKML parameterisations
#'
#' `gl2fkml()` gives the FKML parameters \eqn{\lambda_1}{lambda1} to
#' \eqn{\lambda_4}{lambda4} of a generalized lambda distribution given by
#' `med`, `iqr`, `chi` and `xi`; `fkml2gl()` goes the other way. In the FKML
#' parameterisation (Freimer et al., 1988)
#' \deqn{Q(u) = \lambda_1 + \frac{1}{\lambda_2}\left(\frac{u^{\lambda_3} - 1}{\lambda_3} - \frac{(1-u)^{\lambda_4} - 1}{\lambda_4}\right),}{Q(u) = lambda1 + ((u^lambda3 - 1)/lambda3 - ((1 - u)^lambda4 - 1)/lambda4) / lambda2,}
#' which is the quantile function of the CRAN package gld with
#' `param = "fkml"`.
#'
#' @inheritParams glmoments
#' @param lambda1 location, or, with the other three missing, a vector
#'   `c(lambda1, lambda2, lambda3, lambda4)`.
#' @param lambda2 inverse scale, positive.
#' @param lambda3,lambda4 exponents of \eqn{u} and \eqn{1 - u}; an exponent 0
#'   stands for its limit, a logarithm.
#'
#' @details
#' \eqn{\lambda_3}{lambda3} and \eqn{\lambda_4}{lambda4} are the exponents
#' \eqn{a = \alpha + \beta}{a = alpha + beta} and
#' \eqn{b = \alpha - \beta}{b = alpha - beta} of the quantile function (see
#' [varkon-package]), as doubles bit for bit the exponents that [qgl()] uses;
#' \eqn{\lambda_2 = (S(3/4) - S(1/4)) / iqr} and
#' \eqn{\lambda_1 = med - iqr\, S(1/2) / (S(3/4) - S(1/4))}{lambda1 = med - iqr S(1/2) / (S(3/4) - S(1/4))}.
#' Conversely \eqn{\chi = 2\beta / \sqrt{1 + 4\beta^2}}{chi = 2 beta / sqrt(1 + 4 beta^2)}
#' and \eqn{\xi = 1/2 - \alpha / \sqrt{1 + 4\alpha^2}}{xi = 1/2 - alpha / sqrt(1 + 4 alpha^2)}.
#'
#' What maps where:
#' * \eqn{\lambda_3 = 0}{lambda3 = 0} (a logarithm in \eqn{u}) is the line
#'   \eqn{\xi = (1 + \chi)/2}{xi = (1 + chi)/2}, and `fkml2gl()` returns a
#'   `xi` that is exactly `(chi + 1) * 0.5` in double precision, so that
#'   [qgl()] and the other functions take the logarithm there;
#'   \eqn{\lambda_4 = 0}{lambda4 = 0} likewise gives `xi == (1 - chi) * 0.5`,
#'   and both 0 give `chi = 0`, `xi = 0.5` (the logistic law).
#' * \eqn{\lambda_3 = \lambda_4 = 1}{lambda3 = lambda4 = 1} and
#'   \eqn{\lambda_3 = \lambda_4 = 2}{lambda3 = lambda4 = 2} (uniform laws)
#'   give `chi = 0` with `xi` the doubles `0.5 - 1 / sqrt(5)` and
#'   `0.5 - 2 / sqrt(17)` at which [qgl()] takes the uniform law.
#' * The \eqn{\chi = \pm 1}{chi = -1 or +1} limit points are exponential laws
#'   with no FKML image: `gl2fkml()` gives `NaN` for them, without warning.
#'
#' The conversions are inverse to each other to a few units in the last
#' place where the exponents are well apart from 0 and from each other; near
#' \eqn{a = 0}, \eqn{b = 0} or \eqn{\chi = 0} the double `chi` and `xi` carry
#' the exponents only to absolute precision, so the round trip is exact to
#' absolute, not relative, rounding there.
#'
#' @return `gl2fkml()`: a numeric matrix with columns `lambda1` to `lambda4`;
#'   `fkml2gl()`: one with columns `med`, `iqr`, `chi` and `xi`; one row per
#'   parameter set. Invalid parameter sets (including \eqn{\lambda_2 \le 0}{lambda2 <= 0}),
#'   and sets that map to parameters [qgl()] and the other functions reject
#'   (for example \eqn{\lambda_2 = \infty}{lambda2 = Inf}, exponents so large
#'   that `xi` rounds to 0 or 1, or a shape whose quartiles no double holds)
#'   give `NaN` rows and one warning "NaNs produced".
#' @references
#' Freimer, M., Mudholkar, G. S., Kollia, G. and Lin, C. T. (1988). A study of
#' the generalized Tukey lambda family. *Communications in Statistics -
#' Theory and Methods* 17, 3547-3567.
#'
#' Chalabi, Y., Scott, D. J. and Wuertz, D. (2012). Flexible distribution
#' modeling with the generalized lambda distribution. MPRA working paper.
#' @seealso [qgl()], [glmoments()].
#' @examples
#' lam <- gl2fkml(1, 2, 0.3, 0.4)
#' lam
#' fkml2gl(lam[1, ])                        # back to 1, 2, 0.3, 0.4
#' fkml2gl(0, 1, 0, 0.5)                    # lambda3 = 0: on the log line
#' gl2fkml(chi = 1, xi = 0)                 # limit point: NaN
#' @export
gl2fkml <- function(med = 0, iqr = 1, chi = 0, xi = 0.5) {
  p <- .recycle_params(med, iqr, chi, xi, missing(iqr) && missing(chi) && missing(xi))
  fr <- .summary_frame(p, c("lambda1", "lambda2", "lambda3", "lambda4"), sys.call())
  out <- fr$out
  kind <- fr$kind
  out[kind %in% c("neg", "pos"), ] <- NaN
  i <- kind == "unif"
  two <- p$xi[i] == .XI_UNIF2
  out[i, ] <- cbind(p$med[i], ifelse(two, 0.5, 1) / p$iqr[i], ifelse(two, 2, 1), ifelse(two, 2, 1))
  i <- kind == "shape"
  if (any(i)) {
    e <- .gl_exponents(p$chi[i], p$xi[i])
    D <- .iqr_s(e$a, e$b)
    out[i, ] <- cbind(p$med[i] - p$iqr[i] * .s_half_ratio(e$a, e$b, D), D / p$iqr[i], e$a, e$b)
  }
  # Sets that the distribution functions answer with NaN and a warning (no
  # quantile function in doubles) have no FKML image either.
  rej <- kind %in% c("shape", "unif")
  rej[rej] <- .core_rejects(p$med[rej], p$iqr[rej], p$chi[rej], p$xi[rej])
  if (any(rej)) {
    out[rej, ] <- NaN
    if (!any(kind == "bad")) warning(simpleWarning("NaNs produced", sys.call()))
  }
  out
}

# Which of the (valid-looking) parameter sets the compiled core rejects: the
# quantile function gives NaN at 1/2 for them and for no other set.
.core_rejects <- function(med, iqr, chi, xi) {
  if (!length(med)) return(logical(0))
  is.nan(suppressWarnings(qgl(0.5, med, iqr, chi, xi)))
}

# chi and xi of exponents a, b: beta = (a - b)/2, alpha = (a + b)/2 inverted,
# xi in a form without cancellation as alpha grows (xi then goes to 0).
.shape_of_exponents <- function(a, b) {
  beta <- (a - b) / 2
  alpha <- (a + b) / 2
  chi <- ifelse(is.infinite(beta), sign(beta), (2 * beta) / sqrt(1 + 4 * beta * beta))
  s <- sqrt(1 + 4 * alpha * alpha)
  xi <- ifelse(alpha > 0, 0.5 / (s * (s + 2 * alpha)), 0.5 - alpha / s)
  # The log lines and the uniform points, exactly as the distribution
  # functions test them.
  on2 <- a == 0 & b != 0
  on3 <- b == 0 & a != 0
  xi[on2] <- (chi[on2] + 1) * 0.5
  xi[on3] <- (1 - chi[on3]) * 0.5
  both0 <- a == 0 & b == 0
  chi[both0] <- 0
  xi[both0] <- 0.5
  u1 <- a == 1 & b == 1
  u2 <- a == 2 & b == 2
  xi[u1] <- .XI_UNIF1
  xi[u2] <- .XI_UNIF2
  list(chi = chi, xi = xi)
}

#' @rdname gl2fkml
#' @export
fkml2gl <- function(lambda1, lambda2, lambda3, lambda4) {
  four <- missing(lambda2) && missing(lambda3) && missing(lambda4) && length(lambda1) == 4L
  p <- if (four) .recycle_params(lambda1, 0, 0, 0, TRUE) else
    .recycle_params(lambda1, lambda2, lambda3, lambda4, FALSE)
  names(p) <- c("l1", "l2", "l3", "l4")
  n <- length(p$l1)
  out <- matrix(NA_real_, n, 4L, dimnames = list(NULL, c("med", "iqr", "chi", "xi")))
  nan <- Reduce(`|`, lapply(p, is.nan), logical(n))
  na <- !nan & Reduce(`|`, lapply(p, is.na), logical(n))
  bad <- !na & !nan & (p$l2 <= 0 | !is.finite(p$l3) | !is.finite(p$l4))
  ok <- !na & !nan & !bad
  out[nan | bad, ] <- NaN
  if (any(ok)) {
    a <- p$l3[ok]
    b <- p$l4[ok]
    sh <- .shape_of_exponents(a, b)
    D <- .iqr_s(a, b)
    out[ok, ] <- cbind(p$l1[ok] + .s_half(a, b) / p$l2[ok], D / p$l2[ok], sh$chi, sh$xi)
    # A set that maps outside what the distribution functions accept (an
    # iqr of 0 or Inf, xi rounded to 0 or 1, a degenerate shape).
    rej <- .core_rejects(out[ok, 1L], out[ok, 2L], out[ok, 3L], out[ok, 4L]) |
      !(out[ok, 2L] <= .Machine$double.xmax)
    if (any(rej)) {
      bad[which(ok)[rej]] <- TRUE
      out[bad, ] <- NaN
    }
  }
  if (any(bad)) warning(simpleWarning("NaNs produced", sys.call()))
  out
}
