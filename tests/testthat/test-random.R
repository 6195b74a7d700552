# Randomized invariants.  Parameter sets are drawn over the whole space (the
# body, the special points, shape parameters a few ulps from their bounds,
# scales from 1e-300 to 1e300, infinite medians, invalid and missing values)
# and evaluated on inputs full of NA, NaN, infinities, ends, repeats and
# out-of-range values.  The seed is fixed, so every run draws the same sets.
# Each block collects every violation with the parameter set that showed it
# and fails once, listing the first few.

rnd_XI2 <- 0.014928749927334062
rnd_XI1 <- 0.05278640450004207
# A NaN with a payload and sign of its own: only a copy of the bits keeps it.
rnd_odd_nan <- readBin(as.raw(c(0x21, 0x43, 0, 0, 0, 0, 0xf8, 0xff)), "double",
                       endian = "little")

rnd_bits <- function(x) writeBin(as.double(x), raw(), endian = "little")
rnd_same <- function(a, b) length(a) == length(b) && identical(rnd_bits(a), rnd_bits(b))
rnd_isNA <- function(v) is.na(v) & !is.nan(v)
rnd_pick <- function(x) x[[sample.int(length(x), 1L)]]

# What the screening and the case selection make of a parameter set:
# "NA" or "NaN" (whole output filled, no warning), "warn" (whole output NaN
# and one "NaNs produced"), or "ok".
rnd_outcome <- function(s) {
  if (rnd_isNA(s$med) || rnd_isNA(s$iqr)) return("NA")
  if (is.nan(s$med) || is.nan(s$iqr)) return("NaN")
  if (s$iqr <= 0) return("warn")
  if (rnd_isNA(s$chi) || rnd_isNA(s$xi)) return("NA")
  if (is.nan(s$chi) || is.nan(s$xi)) return("NaN")
  if (s$xi == 0 && (s$chi == -1 || s$chi == 1)) return("ok")
  if (s$chi <= -1 || s$chi >= 1 || s$xi <= 0 || s$xi >= 1) return("warn")
  if (rnd_degenerate(s)) return("warn")
  "ok"
}

# A valid shape that no double can hold: its anchor difference D is not
# finite and positive, or a finite iqr over it overflows.  D as the library
# forms it: the power term with expm1 below |t| = 2^-10, the logarithm for an
# exponent of 0, and the form centred at 1/2 when both exponents exceed 8.
rnd_degenerate <- function(s) {
  t <- rnd_exponents(s$chi, s$xi)
  if (s$xi == 0 || all(is.infinite(t))) return(FALSE)
  t[t == 0] <- Inf
  term <- function(x, t) {
    if (is.infinite(t)) log(x) else if (abs(t) < 2^-10) expm1(t * log(x)) / t else (x^t - 1) / t
  }
  cent <- function(x, t) (0.5^t * expm1(t * log(2 * x))) / t
  S <- if (all(is.finite(t)) && isTRUE(all(t > 8))) function(u) cent(u, t[1]) - cent(1 - u, t[2])
       else function(u) term(u, t[1]) - term(1 - u, t[2])
  D <- S(0.75) - S(0.25)
  big <- .Machine$double.xmax
  !isTRUE(D > 0 && D <= big) || (s$iqr <= big && !isTRUE(s$iqr / D <= big))
}

# The two exponents of the general shape, in the library's own order of
# operations; the special points are recognised as the library does.
rnd_exponents <- function(chi, xi) {
  if (xi == 0) return(c(0, 0))
  if (chi == 0 && (xi == 0.5 || xi == rnd_XI2 || xi == rnd_XI1)) return(c(Inf, Inf))
  if (xi == (chi + 1) * 0.5) return(c(Inf, (0.5 - xi) / sqrt((1 - xi) * xi)))
  if (xi == (1 - chi) * 0.5) return(c(chi / sqrt(1 - chi * chi), Inf))
  a <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  b <- (0.5 * chi) / sqrt(1 - chi * chi)
  c(b + a, a - b)
}

# A valid set whose arithmetic stays well conditioned: finite moderate med
# and iqr, and exponents neither huge (a flat shape) nor within rounding of
# 0 (a shape that the cancellation in (pow(x, t) - 1) / t turns into a
# staircase).  On these the searches converge and round trips are tight.
rnd_regular <- function(s) {
  if (rnd_outcome(s) != "ok" || !is.finite(s$med) || abs(s$med) > 1e6 ||
      s$iqr < 1e-6 || s$iqr > 1e6) return(FALSE)
  t <- abs(rnd_exponents(s$chi, s$xi))
  t <- t[is.finite(t)]
  !length(t) || (min(t) > 1e-6 && max(t) < 20)
}

rnd_ulps <- function(k) k * 2^-53
rnd_special <- list(
  c(0, 0.5), c(-0, 0.5), c(1e-20, 0.5), c(0, rnd_XI2), c(0, rnd_XI1),
  c(0, rnd_XI2 * (1 + 2^-52)), c(0, rnd_XI1 * (1 - 2^-53)), c(-1, 0), c(1, 0),
  c(0.2, 0.6), c(0.2, 0.4), c(-0.5, 0.25), c(0.5, 0.25), c(0.9, 0.05),
  # exponents that round to exactly 0: the logarithm limit takes over
  c(0x1.716c7d8933333p-1, 0x1.b8b63ec499999p-1),
  c(-0x1.7c19063133333p-1, 0x1.be0c831899999p-1)
)

rnd_draw_shape <- function() {
  switch(rnd_pick(c("body", "body", "body", "special", "edge", "invalid")),
    body = c(runif(1, -1, 1), runif(1)),
    special = {
      s <- rnd_pick(rnd_special)
      if (s[2] != 0 && runif(1) < 0.3) s[1] <- runif(1, -0.9, 0.9)
      if (runif(1) < 0.3) s[2] <- rnd_pick(list((s[1] + 1) * 0.5, (1 - s[1]) * 0.5, s[2]))
      s
    },
    edge = {
      k <- sample.int(4L, 1L)
      chi <- rnd_pick(list(-1 + rnd_ulps(k), 1 - rnd_ulps(k), runif(1, -1, 1), 0))
      xi <- rnd_pick(list(k * 2^-1074, k * .Machine$double.xmin, 1 - rnd_ulps(k),
                          runif(1), 0.5))
      c(chi, xi)
    },
    invalid = rnd_pick(list(
      c(rnd_pick(list(-1, 1, 2, -2, Inf, -Inf, 1 + 2^-52)), runif(1)),
      c(runif(1, -1, 1), rnd_pick(list(0, -0, 1, -0.1, 1.5, Inf, -Inf))),
      c(-1, 0.3), c(0.5, 0),
      c(rnd_pick(list(NA_real_, NaN, rnd_odd_nan, 0.3)),
        rnd_pick(list(NA_real_, NaN, rnd_odd_nan, 0.3)))
    ))
  )
}

rnd_draw_params <- function() {
  sh <- rnd_draw_shape()
  med <- rnd_pick(list(rnorm(1, sd = 10), rnorm(1, sd = 10), 0,
                       sample(c(-1, 1), 1) * 10^runif(1, -300, 300),
                       Inf, -Inf, NA_real_, NaN))
  iqr <- rnd_pick(list(10^runif(1, -2, 2), 10^runif(1, -2, 2), 1,
                       10^runif(1, -300, 300), 1e-300, 1e300, Inf,
                       0, -0, -1, NA_real_, NaN))
  # Parameter failures are rare enough that most sets reach the elements.
  if (runif(1) < 0.6) {
    if (!is.finite(med)) med <- rnorm(1)
    if (is.na(iqr) || iqr <= 0 || iqr == Inf) iqr <- 10^runif(1, -2, 2)
  }
  list(med = med, iqr = iqr, chi = sh[1], xi = sh[2])
}

rnd_sets <- function(k) {
  sets <- replicate(k, rnd_draw_params(), simplify = FALSE)
  # Half the sets go through the four-element med.
  lapply(sets, function(s) { s$four <- runif(1) < 0.5; s })
}

rnd_label <- function(s) {
  sprintf("med=%a iqr=%a chi=%a xi=%a%s", s$med, s$iqr, s$chi, s$xi,
          if (isTRUE(s$four)) " (four-element med)" else "")
}

# Calls one of the five functions with a set, collecting the warnings.
rnd_call <- function(fun, x, s, ...) {
  w <- character()
  f <- get(fun, envir = asNamespace("varkon"))
  v <- withCallingHandlers(
    if (isTRUE(s$four)) f(x, med = c(s$med, s$iqr, s$chi, s$xi), ...)
    else f(x, med = s$med, iqr = s$iqr, chi = s$chi, xi = s$xi, ...),
    warning = function(cond) {
      w <<- c(w, conditionMessage(cond))
      invokeRestart("muffleWarning")
    })
  list(value = v, warnings = w)
}

rnd_probs <- function(n = 40) {
  x <- c(runif(n), 10^-runif(4, 0, 300), 1 - 10^-runif(3, 1, 15),
         0, 1, -0, 0.5, 0.25, 0.75, -0.1, 1.5, -Inf, Inf, -1e-300, 1 + 2^-52,
         NA, NaN, rnd_odd_nan, NA)
  x <- c(x, sample(x, 5))            # repeats
  sample(x)
}

# Points for the distribution function and the density: quantiles of the
# set itself (body, tails and both support ends), the points just beyond
# the ends, and values unrelated to the distribution.
rnd_points <- function(s, n = 40) {
  q <- suppressWarnings(rnd_call("qgl", c(runif(n), 10^-runif(3, 0, 300),
                                          1 - 10^-runif(3, 1, 15), 0, 1), s)$value)
  ends <- q[length(q) - 1:0]
  ends <- ends[is.finite(ends)]
  beyond <- c(ends + abs(ends) * 2^-52 + 1e-320, ends - abs(ends) * 2^-52 - 1e-320)
  m <- if (is.finite(s$med)) s$med else 0
  x <- c(q, beyond, m, m + rnorm(8) * 10^runif(8, -3, 3), 0, -0,
         1.7976931348623157e308, -1.7976931348623157e308, -Inf, Inf,
         NA, NaN, rnd_odd_nan)
  x <- c(x, sample(x, 6))
  sample(x)
}

# The screening outcomes, checked the same way for every function; on "ok"
# NA and NaN elements must come back bit for bit.
rnd_check_common <- function(bad, fun, x, r, s, nlen = length(x)) {
  out <- rnd_outcome(s)
  v <- r$value
  lab <- paste(fun, rnd_label(s))
  if (!is.double(v) || length(v) != nlen)
    return(c(bad, paste(lab, ": wrong type or length")))
  if (out == "NA" && !all(rnd_isNA(v)))
    bad <- c(bad, paste(lab, ": expected every result NA"))
  if (out %in% c("NaN", "warn") && !all(is.nan(v)))
    bad <- c(bad, paste(lab, ": expected every result NaN"))
  # rgl asks nothing of its worker for no variates, so it has nothing to warn.
  want <- if (out == "warn" && nlen > 0L || out == "warn" && fun != "rgl")
    "NaNs produced" else character()
  if (out != "ok" && !identical(r$warnings, want))
    bad <- c(bad, paste(lab, ": warnings", paste(r$warnings, collapse = " | ")))
  if (out == "ok" && fun != "rgl") {
    nan_in <- is.na(x)
    if (!rnd_same(v[nan_in], x[nan_in]))
      bad <- c(bad, paste(lab, ": NA/NaN elements not copied bit for bit"))
  }
  bad
}

rnd_report <- function(bad) {
  expect(length(bad) == 0L,
         sprintf("%d violations, the first ones:\n%s", length(bad),
                 paste(head(unique(bad), 8L), collapse = "\n")))
}

test_that("qgl and qdgl: NaN out of [0, 1] and for failed parameters, one warning, values in order", {
  withr::local_seed(20231)
  bad <- character()
  for (s in rnd_sets(400)) {
    p <- rnd_probs()
    inside <- !is.na(p) & p >= 0 & p <= 1
    for (fun in c("qgl", "qdgl")) {
      r <- rnd_call(fun, p, s)
      bad <- rnd_check_common(bad, fun, p, r, s)
      if (rnd_outcome(s) != "ok") next
      v <- r$value
      lab <- paste(fun, rnd_label(s))
      outside <- !is.na(p) & !inside
      if (!all(is.nan(v[outside])) || any(rnd_isNA(v[outside])))
        bad <- c(bad, paste(lab, ": out-of-range probability not NaN"))
      want <- if (any(outside)) "NaNs produced" else character()
      if (!identical(r$warnings, want))
        bad <- c(bad, paste(lab, ": warnings", paste(r$warnings, collapse = " | ")))
      if (fun == "qdgl" && any(v[inside] < 0, na.rm = TRUE))
        bad <- c(bad, paste(lab, ": negative quantile density"))
      if (rnd_regular(s)) {
        ok <- inside
        if (anyNA(v[ok])) bad <- c(bad, paste(lab, ": NaN inside [0, 1]"))
        if (fun == "qgl") {
          w <- v[ok][order(p[ok])]
          if (any(w[-1] < w[-length(w)])) bad <- c(bad, paste(lab, ": quantiles decrease"))
        }
      }
      # Each element depends on its own probability only.
      perm <- sample.int(length(p))
      r2 <- suppressWarnings(rnd_call(fun, p[perm], s))
      if (!rnd_same(r2$value, v[perm]))
        bad <- c(bad, paste(lab, ": a permuted input is not answered by the permuted output"))
    }
  }
  rnd_report(bad)
})

test_that("pgl: probabilities in [0, 1], non-decreasing in q, NA and NaN kept", {
  withr::local_seed(20232)
  bad <- character()
  for (s in rnd_sets(300)) {
    q <- rnd_points(s)
    r <- rnd_call("pgl", q, s)
    bad <- rnd_check_common(bad, "pgl", q, r, s)
    if (rnd_outcome(s) != "ok") next
    v <- r$value
    lab <- paste("pgl", rnd_label(s))
    num <- !is.na(q)
    if (any(v[num] < 0 | v[num] > 1, na.rm = TRUE))
      bad <- c(bad, paste(lab, ": probability outside [0, 1]"))
    # The only warnings left are the budget warnings, each naming a point.
    budget <- sprintf("Reached maxit for q=%f", q[num])
    if (!all(r$warnings %in% budget))
      bad <- c(bad, paste(lab, ": warnings", paste(r$warnings, collapse = " | ")))
    # Wherever the quartiles are finite numbers (a set far out at the
    # shape bounds can make them NaN by IEEE arithmetic alone).
    quart <- suppressWarnings(rnd_call("qgl", c(0.25, 0.75), s)$value)
    if (all(is.finite(quart))) {
      if (!isTRUE(all(v[q == -Inf & num] == 0)) || !isTRUE(all(v[q == Inf & num] == 1)))
        bad <- c(bad, paste(lab, ": -Inf/+Inf do not give 0/1"))
    }
    if (rnd_regular(s)) {
      if (anyNA(v[num])) bad <- c(bad, paste(lab, ": NaN for a number"))
      if (length(r$warnings)) bad <- c(bad, paste(lab, ": budget ran out on a regular set"))
      o <- order(q[num])
      qs <- q[num][o]
      ps <- v[num][o]
      lo <- seq_len(length(qs) - 1L)
      # Equal points may differ in their last bits (each is searched with
      # the other's root as bracket); distinct points never go backwards.
      rise <- qs[lo + 1L] > qs[lo]
      if (any(ps[lo + 1L][rise] < ps[lo][rise]))
        bad <- c(bad, paste(lab, ": probabilities decrease"))
      if (any(abs(ps[lo + 1L][!rise] - ps[lo][!rise]) > 1e-12))
        bad <- c(bad, paste(lab, ": equal points far apart"))
    }
    # Distinct points: a permutation of the input is answered bit for bit by
    # the same permutation of the output (the sweep order is the same).
    keep <- !duplicated(q) & !(q == 0 & 1 / q < 0) # -0 equals 0
    qd <- q[keep]
    r1 <- suppressWarnings(rnd_call("pgl", qd, s)$value)
    perm <- sample.int(length(qd))
    r2 <- suppressWarnings(rnd_call("pgl", qd[perm], s)$value)
    if (!rnd_same(r2, r1[perm]))
      bad <- c(bad, paste(lab, ": a permuted input is not answered by the permuted output"))
  }
  rnd_report(bad)
})

test_that("dgl: densities >= 0, zero outside the support, NA and NaN kept", {
  withr::local_seed(20233)
  bad <- character()
  for (s in rnd_sets(300)) {
    x <- rnd_points(s)
    r <- rnd_call("dgl", x, s)
    bad <- rnd_check_common(bad, "dgl", x, r, s)
    if (rnd_outcome(s) != "ok") next
    v <- r$value
    lab <- paste("dgl", rnd_label(s))
    num <- !is.na(x)
    if (any(v[num] < 0, na.rm = TRUE)) bad <- c(bad, paste(lab, ": negative density"))
    budget <- sprintf("Reached maxit for x=%f", x[num])
    if (!all(r$warnings %in% budget))
      bad <- c(bad, paste(lab, ": warnings", paste(r$warnings, collapse = " | ")))
    # The support ends: in the limit cases the finite end is med -/+
    # (ln 2 iqr) / ln 3; otherwise the quantile function at 0 and 1, by the
    # same operations as the density's own ends.
    ends <- if (s$xi == 0) {
      e <- (0.6931471805599453 * s$iqr) / 1.0986122886681098
      if (s$chi == -1) c(-Inf, e + s$med) else c(s$med - e, Inf)
    } else suppressWarnings(rnd_call("qgl", c(0, 1), s)$value)
    if (!anyNA(ends)) {
      out <- num & (x < ends[1] | x > ends[2])
      if (any(v[out] != 0, na.rm = TRUE) || anyNA(v[out]))
        bad <- c(bad, paste(lab, ": density outside the support is not 0"))
    }
    if (rnd_regular(s)) {
      if (anyNA(v[num])) bad <- c(bad, paste(lab, ": NaN for a number"))
      if (length(r$warnings)) bad <- c(bad, paste(lab, ": budget ran out on a regular set"))
    }
    keep <- !duplicated(x) & !(x == 0 & 1 / x < 0)
    xd <- x[keep]
    r1 <- suppressWarnings(rnd_call("dgl", xd, s)$value)
    perm <- sample.int(length(xd))
    r2 <- suppressWarnings(rnd_call("dgl", xd[perm], s)$value)
    if (!rnd_same(r2, r1[perm]))
      bad <- c(bad, paste(lab, ": a permuted input is not answered by the permuted output"))
  }
  rnd_report(bad)
})

test_that("round trips in the body: pgl(qgl(u)) ~ u and dgl(qgl(u)) ~ 1/qdgl(u)", {
  withr::local_seed(20234)
  bad <- character()
  n_regular <- 0L
  for (s in rnd_sets(400)) {
    if (!rnd_regular(s)) next
    n_regular <- n_regular + 1L
    u <- sort(c(runif(60, 0.01, 0.99), 0.01, 0.5, 0.99))
    q <- rnd_call("qgl", u, s)$value
    p <- rnd_call("pgl", q, s)
    d <- rnd_call("dgl", q, s)
    qd <- rnd_call("qdgl", u, s)$value
    lab <- rnd_label(s)
    if (length(p$warnings) || length(d$warnings))
      bad <- c(bad, paste(lab, ": warnings in the body"))
    err <- max(abs(p$value - u))
    if (!(err <= 1e-9)) bad <- c(bad, sprintf("%s: |pgl(qgl(u)) - u| up to %g", lab, err))
    rel <- max(abs(d$value * qd - 1))
    if (!(rel <= 1e-7)) bad <- c(bad, sprintf("%s: |dgl(qgl(u)) qdgl(u) - 1| up to %g", lab, rel))
  }
  # The draw must reach enough regular sets for this block to mean much.
  expect_gt(n_regular, 50L)
  rnd_report(bad)
})

test_that("rgl: the quantile of each uniform draw, the count of n, the screening", {
  withr::local_seed(20235)
  bad <- character()
  for (s in rnd_sets(300)) {
    n <- rnd_pick(list(0, 1, 7, 2, 25L, TRUE, c(5, 7, 9), numeric(0)))
    k <- if (length(n) == 1L) as.integer(n) else length(n)
    seed <- sample.int(1e6, 1L)
    set.seed(seed)
    r <- rnd_call("rgl", n, s)
    after <- runif(1)
    bad <- rnd_check_common(bad, "rgl", n, r, s, nlen = k)
    lab <- paste("rgl", rnd_label(s))
    # Exactly k draws on a valid set, none otherwise.
    set.seed(seed)
    if (rnd_outcome(s) == "ok" && k > 0) {
      u <- runif(k)
      if (!identical(r$warnings, character()))
        bad <- c(bad, paste(lab, ": warnings", paste(r$warnings, collapse = " | ")))
      want <- suppressWarnings(rnd_call("qgl", u, s)$value)
      if (!rnd_same(r$value, want))
        bad <- c(bad, paste(lab, ": variates are not the quantiles of the draws"))
    }
    if (!identical(runif(1), after))
      bad <- c(bad, paste(lab, ": the random stream moved by the wrong amount"))
  }
  rnd_report(bad)
})
