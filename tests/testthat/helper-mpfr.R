# A high-precision reference of the distribution, built from its definitions
# with Rmpfr at 320 bits: Q(u) = med + iqr (S(u) - S(1/2)) / (S(3/4) - S(1/4)),
# Q'(u), F(x) as the root of Q(u) = x and f(x) = 1 / Q'(F(x)).  The exponents
# are taken as the doubles that the parameters give (the rounding of a
# parameter is the user's, not the evaluation's); everything after that is
# exact to far below double precision.
have_mpfr <- function() requireNamespace("Rmpfr", quietly = TRUE)
skip_without_mpfr <- function() {
  if (!have_mpfr()) skip("Rmpfr is not installed: no high-precision reference")
}
MPFR_BITS <- 320

# The law of a parameter set: kind "neg", "pos" (the limits), "unif", or
# "shape" with the exponents t0 (of u) and t1 (of 1 - u) as doubles, where an
# exponent that is exactly 0 (on a line xi = (1 +- chi) / 2, or rounded to 0)
# stands for the logarithm.
ref_law <- function(med, iqr, chi, xi) {
  law <- list(med = med, iqr = iqr, kind = "shape", t0 = 0, t1 = 0)
  if (chi == -1 && xi == 0) return(modifyList(law, list(kind = "neg")))
  if (chi == 1 && xi == 0) return(modifyList(law, list(kind = "pos")))
  if (chi == 0 && (xi == 0.014928749927334062 || xi == 0.05278640450004207)) {
    return(modifyList(law, list(kind = "unif")))
  }
  if (chi == 0 && xi == 0.5) return(law)
  if (xi == (chi + 1) * 0.5) return(modifyList(law, list(t1 = (0.5 - xi) / sqrt((1 - xi) * xi))))
  if (xi == (1 - chi) * 0.5) return(modifyList(law, list(t0 = chi / sqrt(1 - chi * chi))))
  alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  beta <- (0.5 * chi) / sqrt(1 - chi * chi)
  modifyList(law, list(t0 = beta + alpha, t1 = alpha - beta))
}

.m <- function(x) Rmpfr::mpfr(x, MPFR_BITS)
# (x^t - 1) / t, or log x for t = 0, and its derivative x^(t - 1).
.ref_term <- function(x, t) if (t == 0) log(x) else (x^.m(t) - 1) / .m(t)
.ref_dterm <- function(x, t) x^.m(t - 1)

# S and S' of a shape law at u (mpfr, strictly inside (0, 1)), with v = 1 - u
# given on its own so that it keeps its digits near u = 1.
.ref_S <- function(law, u, v = 1 - u) .ref_term(u, law$t0) - .ref_term(v, law$t1)
.ref_dS <- function(law, u, v = 1 - u) .ref_dterm(u, law$t0) + .ref_dterm(v, law$t1)
.ref_anchors <- function(law) {
  a <- .ref_S(law, .m(c(0.25, 0.5, 0.75)))
  list(mid = a[2], D = a[3] - a[1])
}

# Q and Q' at mpfr probabilities u in (0, 1), v = 1 - u.
ref_Q_m <- function(law, u, v = 1 - u) {
  med <- .m(law$med); iqr <- .m(law$iqr); ln3 <- log(.m(3))
  switch(law$kind,
    neg = med + iqr * log(2 * u) / ln3,
    pos = med - iqr * log(2 * v) / ln3,
    unif = med + iqr * (u - v),
    { a <- if (is.null(law$a)) .ref_anchors(law) else law$a
      med + iqr * (.ref_S(law, u, v) - a$mid) / a$D })
}
ref_dQ_m <- function(law, u, v = 1 - u) {
  iqr <- .m(law$iqr); ln3 <- log(.m(3))
  switch(law$kind,
    neg = iqr / ln3 / u,
    pos = iqr / ln3 / v,
    unif = 2 * iqr + 0 * u,
    { a <- if (is.null(law$a)) .ref_anchors(law) else law$a
      iqr * .ref_dS(law, u, v) / a$D })
}

# The probability as a logit w = log(u / (1 - u)), so that both tails keep
# their digits far below the double range.
.u_of_w <- function(w) 1 / (1 + exp(-w))
.v_of_w <- function(w) 1 / (1 + exp(w))

# The logit of F at x for finite x strictly inside the support: a Newton
# iteration in w on asinh(Q) - asinh(x) (about linear in w in a heavy tail,
# where Q itself grows like exp(|t w|)), safeguarded by bisection, for all
# points at once.
.W_MAX <- 5e8 # exp(W_MAX) is still inside mpfr's exponent range
.ref_w <- function(law, x, start = NULL, iters = 400) {
  xm <- .m(x)
  ax <- asinh(xm)
  lo <- .m(rep(-.W_MAX, length(x))); hi <- .m(rep(.W_MAX, length(x)))
  w0 <- if (is.null(start)) rep(0, length(x)) else start
  w0[!is.finite(w0)] <- 0
  w <- .m(pmin(pmax(w0, -.W_MAX / 2), .W_MAX / 2))
  todo <- rep(TRUE, length(x))
  for (k in seq_len(iters)) {
    i <- which(todo)
    u <- .u_of_w(w[i]); v <- .v_of_w(w[i])
    Q <- ref_Q_m(law, u, v)
    r <- asinh(Q) - ax[i]
    zero <- as.logical(r == 0)
    pos <- as.logical(r > 0)
    pos[is.na(pos)] <- TRUE
    hi[i[pos]] <- w[i[pos]]
    lo[i[!pos]] <- w[i[!pos]]
    step <- r / (ref_dQ_m(law, u, v) * u * v / sqrt(1 + Q * Q))
    cand <- w[i] - step
    ok <- as.logical(cand > lo[i] & cand < hi[i])
    ok[is.na(ok)] <- FALSE
    # Bisection in asinh(w): a wide bracket shrinks geometrically.
    new <- sinh((asinh(lo[i]) + asinh(hi[i])) / 2)
    new[ok] <- cand[ok]
    done <- zero | as.logical(abs(new - w[i]) <= abs(w[i]) * .m(2)^-270 + .m(2)^-290)
    w[i[!zero]] <- new[!zero]
    todo[i[done]] <- FALSE
    if (!any(todo)) break
  }
  # A root at the bracket's end is out of the reference's reach.
  w[as.logical(abs(w) > .W_MAX * 0.99)] <- NA
  w
}

# The support of a law, as mpfr ends (-Inf / Inf where it is open).
.ref_ends <- function(law) {
  ln2 <- log(.m(2)); ln3 <- log(.m(3)); med <- .m(law$med); iqr <- .m(law$iqr)
  switch(law$kind,
    neg = c(.m(-Inf), med + iqr * ln2 / ln3),
    pos = c(med - iqr * ln2 / ln3, .m(Inf)),
    unif = c(med - iqr, med + iqr),
    {
      a <- .ref_anchors(law)
      S0 <- if (law$t0 > 0) -1 / .m(law$t0) else .m(-Inf)
      S1 <- if (law$t1 > 0) 1 / .m(law$t1) else .m(Inf)
      c(med + iqr * (S0 - a$mid) / a$D, med + iqr * (S1 - a$mid) / a$D)
    })
}

# Reference values as doubles (or, with log = TRUE, their natural logs, which
# stay finite far below the double range).  what: "q", "qd" at probabilities
# p (or log-probabilities with log = TRUE), "p", "d" at points x; lower.tail
# as in R.
ref_gl <- function(what, v, med, iqr, chi, xi, lower.tail = TRUE, log = FALSE,
                   start = NULL) {
  law <- ref_law(med, iqr, chi, xi)
  if (what %in% c("q", "qd")) {
    pm <- if (log) exp(.m(v)) else .m(v)
    u <- if (lower.tail) pm else 1 - pm
    v <- if (lower.tail) 1 - pm else pm
    out <- if (what == "q") ref_Q_m(law, u, v) else ref_dQ_m(law, u, v)
    return(Rmpfr::asNumeric(out))
  }
  ref_pd(v, med, iqr, chi, xi, lower.tail, log, start)[[what]]
}

# F (or the upper tail) and f at the points x, from one root search each:
# list(p = ..., d = ...).  start: optional logits of F near the answer (any
# estimate; the reference converges to its own root from there).
ref_pd <- function(x, med, iqr, chi, xi, lower.tail = TRUE, log = FALSE, start = NULL) {
  law <- ref_law(med, iqr, chi, xi)
  ends <- Rmpfr::asNumeric(.ref_ends(law))
  p <- d <- rep(NA_real_, length(x))
  inside <- x > ends[1] & x < ends[2]
  below <- x <= ends[1]
  lowv <- if (lower.tail) 0 else 1
  p[below] <- if (log) base::log(lowv) else lowv
  p[!inside & !below] <- if (log) base::log(1 - lowv) else 1 - lowv
  d[!inside] <- if (log) -Inf else 0
  if (any(inside)) {
    law$a <- if (law$kind == "shape") .ref_anchors(law)
    w <- .ref_w(law, x[inside], start[inside])
    u <- .u_of_w(w); vv <- .v_of_w(w)
    # log u = -log1p(e^-w), log(1 - u) = -log1p(e^w)
    lw <- if (lower.tail) -log1p(exp(-w)) else -log1p(exp(w))
    ld <- -log(ref_dQ_m(law, u, vv))
    p[inside] <- Rmpfr::asNumeric(if (log) lw else exp(lw))
    d[inside] <- Rmpfr::asNumeric(if (log) ld else exp(ld))
  }
  list(p = p, d = d)
}

# Relative error, with |ref| below 'floor' counted as absolute (floor 0:
# purely relative; exact zeros must match).
rel_err <- function(got, ref, floor = 0) {
  d <- abs(got - ref)
  d[got == ref] <- 0
  r <- d / pmax(abs(ref), floor)
  r[d == 0] <- 0
  r
}

# The conditioning of F at x: |x f(x)| / min(F, 1 - F), by which a relative
# change of x (its rounding, or that of a support end) changes F.  Near a
# finite end of the support it is large, and so is the error that no
# evaluation in doubles can avoid.
cond_F <- function(x, F, f) abs(x * f) / pmin(F, 1 - F)
