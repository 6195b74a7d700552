# Internal helpers shared by the distribution functions.

# What the compiled core accepts as numeric: double, integer (not a factor) or
# logical vectors, whatever their other classes.
.is_num <- function(x) {
  typeof(x) %in% c("double", "integer", "logical") && !inherits(x, "factor")
}

# A TRUE/FALSE argument, as R's own distribution functions take them.
.flag <- function(x, name) {
  if ((is.logical(x) || is.numeric(x)) && length(x) == 1L && !is.na(x)) {
    return(as.logical(x))
  }
  stop(simpleError(sprintf("'%s' must be TRUE or FALSE", name), sys.call(-1L)))
}

# The four parameters as the core reads them, or NULL where the core raises
# an argument error (the caller then lets the core raise it).
.params <- function(med, iqr, chi, xi) {
  if (!(.is_num(med) && .is_num(iqr) && .is_num(chi) && .is_num(xi))) return(NULL)
  if (length(med) == 4L) return(as.double(med))
  if (length(med) != 1L || length(iqr) > 1L || length(chi) > 1L || length(xi) > 1L) {
    return(NULL)
  }
  one <- function(v) if (length(v)) as.double(v) else NA_real_
  c(one(med), one(iqr), one(chi), one(xi))
}

# The kind of a parameter set: "screened" (NA, NaN or iqr <= 0: the core
# fills every result), "invalid" (shape outside its domain), "neg" and "pos"
# (the two limit points), or "shape" (every other valid set).
.kind <- function(par) {
  if (is.null(par) || anyNA(par) || !(par[2L] > 0)) return("screened")
  chi <- par[3L]
  xi <- par[4L]
  if (chi == -1 && xi == 0) return("neg")
  if (chi == 1 && xi == 0) return("pos")
  if (chi <= -1 || chi >= 1 || xi <= 0 || xi >= 1) return("invalid")
  "shape"
}

# Negation that leaves NA and NaN elements as they are, payload and all.
.neg <- function(x) {
  x <- as.double(x)
  ok <- !is.na(x)
  x[ok] <- -x[ok]
  x
}

# Parameters of the mirrored law: if X has (med, iqr, chi, xi), then -X has
# (-med, iqr, -chi, xi).  Both negations are exact, so an upper tail becomes
# a lower tail without the cancellation of 1 - p.  Arguments the core would
# reject are passed on untouched so that it raises its own error.
.mirror <- function(med, chi) {
  if (length(med) == 4L && .is_num(med)) {
    med <- as.double(med)
    med[c(1L, 3L)] <- -med[c(1L, 3L)]
    return(list(med = med, chi = chi))
  }
  if (.is_num(med) && .is_num(chi)) {
    return(list(med = -as.double(med), chi = -as.double(chi)))
  }
  list(med = med, chi = chi)
}

# Runs a call of the core on the user's behalf: its warnings and errors are
# given again with the user's call.  On the mirrored law (flip = TRUE) the
# budget warnings name the searched point -q, so the sign is turned back
# before the user sees it: the core formats with "%f", whose output for -v is
# that for v with a leading minus sign (zeros included), so flipping the sign
# of the text is exact.
.as_user <- function(expr, call, flip = FALSE) {
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    msg <- conditionMessage(w)
    if (flip) {
      m <- regmatches(msg, regexec("^(Reached maxit for [qx]=)(-?)(.*)$", msg))[[1L]]
      if (length(m) == 4L) msg <- paste0(m[2L], if (nzchar(m[3L])) "" else "-", m[4L])
    }
    warning(simpleWarning(msg, call))
    invokeRestart("muffleWarning")
  }), error = function(e) stop(simpleError(conditionMessage(e), call)))
}

# ln 2 and ln 3 as the core has them.
.LN2 <- 0.6931471805599453
.LN3 <- 1.0986122886681098

# The distribution function of the core at q, with the closed form of the
# chi = +1 limit made exact in relative terms near its lower end L: there
# the core forms 1 - 3^((med - q)/iqr)/2 and cancels; 1 - 3^((L - q)/iqr)
# is the same law (3^((med - L)/iqr) = 2) and expm1 keeps every digit.
.core_p <- function(q, med, iqr, chi, xi, maxit) {
  r <- .Call(varkon_pgl, q, med, iqr, chi, xi, maxit)
  par <- .params(med, iqr, chi, xi)
  if (.kind(par) == "pos" && all(is.finite(par[1:2]))) {
    L <- par[1L] - (.LN2 * par[2L]) / .LN3
    qd <- as.double(q)
    i <- which(is.finite(qd) & qd > L)
    r[i] <- -expm1(((L - qd[i]) / par[2L]) * .LN3)
  }
  r
}

# Upper tail P(X > q) as the lower tail of -X at -q.
.upper_p <- function(q, med, iqr, chi, xi, maxit, call) {
  mi <- .mirror(med, chi)
  mq <- if (.is_num(q)) .neg(q) else q
  .as_user(.core_p(mq, mi$med, iqr, mi$chi, xi, maxit), call, flip = TRUE)
}

# Which elements a log-scale evaluation answers through the other tail: the
# points beyond the median, where the requested tail exceeds 1/2 and its log
# is better formed as log1p(-other tail).  NULL: one evaluation for all (the
# core then fills or warns once, as it does without log.p).
.far_side <- function(q, par, lower.tail) {
  if (!(.kind(par) %in% c("neg", "pos", "shape")) || !is.finite(par[1L]) ||
      !.is_num(q)) {
    return(NULL)
  }
  qd <- as.double(q)
  far <- if (lower.tail) qd > par[1L] else qd < par[1L]
  far & !is.na(far)
}

# Below this a probability or density has lost digits to underflow (or is
# 0): its log comes from the tail forms of the compiled core instead.
.TAIL_U <- 2^-1000
# Below this log-probability exp() underflows.
.TAIL_LOG <- -708

# The lower tail of the law past the double range: what = 0 quantile and 1
# quantile density at log-probabilities, 2 log F and 3 log f at points.  On
# the upper tail (lower = FALSE) the mirrored law at -x is asked, and a
# quantile comes back negated.
.log_tail <- function(x, med, iqr, chi, xi, lower, what) {
  if (lower) return(.Call(varkon_log_tail, x, med, iqr, chi, xi, what))
  mi <- .mirror(med, chi)
  x <- if (what >= 2L) .neg(x) else x
  r <- .Call(varkon_log_tail, x, mi$med, iqr, mi$chi, xi, what)
  if (what == 0L) {
    r <- .neg(r)
    r[r == 0] <- 0
  }
  r
}

# Replaces the log values r (of the values v at x) whose value underflowed.
.log_patch <- function(r, v, x, med, iqr, chi, xi, lower, what) {
  i <- which(!is.na(v) & v < .TAIL_U)
  if (length(i)) r[i] <- .log_tail(as.double(x)[i], med, iqr, chi, xi, lower, what)
  r
}

# Shared body of qgl and qdgl off their defaults; entry(p, med, chi) runs the
# entry point.  The upper-tail quantile is minus the lower-tail quantile of
# -X; the quantile density is the same for both (sign = 1).  With log.p, a
# log-probability above log(1/2) is turned into the other tail's probability
# -expm1(lp) (exact where exp(lp) would round to 1), so that every element
# is evaluated at a probability of at most 1/2 in its own tail.
.q_tail <- function(entry, sign, p, med, iqr, chi, xi, lower.tail, log.p, call) {
  one <- function(p, lower) {
    if (lower) return(.as_user(entry(p, med, chi), call))
    mi <- .mirror(med, chi)
    r <- .as_user(entry(p, mi$med, mi$chi), call)
    if (sign > 0) return(r)
    r <- .neg(r)
    # A sum that cancels exactly is +0 in the direct evaluation; negated, it
    # would come back as -0.
    r[r == 0] <- 0
    r
  }
  if (!log.p) return(one(p, lower.tail))
  if (!.is_num(p)) return(one(p, lower.tail)) # the core's own error
  lp <- as.double(p)
  far <- if (.kind(.params(med, iqr, chi, xi)) %in% c("neg", "pos", "shape")) {
    lp > -.LN2 & !is.na(lp)
  } else {
    rep(FALSE, length(lp))
  }
  shape <- .kind(.params(med, iqr, chi, xi)) %in% c("neg", "pos", "shape")
  # Below .TAIL_LOG exp(lp) underflows: the quantile there is formed from lp.
  near <- function(lp) {
    r <- one(exp(lp), lower.tail)
    i <- which(lp < .TAIL_LOG)
    if (shape && length(i)) {
      r[i] <- .log_tail(lp[i], med, iqr, chi, xi, lower.tail, if (sign < 0) 0L else 1L)
    }
    r
  }
  if (!any(far)) return(near(lp))
  r <- numeric(length(lp))
  r[far] <- one(-expm1(lp[far]), !lower.tail)
  if (!all(far)) r[!far] <- near(lp[!far])
  r
}
