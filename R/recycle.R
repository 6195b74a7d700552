# Recycled parameters and R's attribute rule, shared by the five functions.

# Whether a call has parameter vectors to recycle.  A four-element med with
# iqr, chi and xi all missing (four = TRUE) is one set; so is any call with
# no parameter longer than one, which the entry points take as they are.
.recycles <- function(med, iqr, chi, xi, four) {
  length(iqr) > 1L || length(chi) > 1L || length(xi) > 1L ||
    (length(med) > 1L && !(four && length(med) == 4L))
}

# The result with the attributes R's arithmetic gives it: those of the first
# argument as long as the result (names, dim, dimnames and any others), none
# for an empty result.
.attrs_of <- function(r, ...) {
  n <- length(r)
  if (n == 0L) return(r)
  for (a in list(...)) {
    if (length(a) == n) {
      at <- attributes(a)
      if (!is.null(at)) attributes(r) <- at
      return(r)
    }
  }
  r
}

# The iteration budget of pgl and dgl, passed in '...' (so that fitting
# functions that look for a start value of every argument with a default do
# not see it): named maxit, or the first unnamed extra argument.
.budget <- function(call, maxit = 5000L, ...) {
  if (...length()) {
    stop(simpleError("the only argument taken in '...' is 'maxit'", call))
  }
  ok <- is.numeric(maxit) && length(maxit) == 1L && !is.na(maxit) && maxit >= 0 &&
    maxit == floor(maxit)
  if (!ok) stop(simpleError("maxit must be a single non-negative whole number or Inf", call))
  # No limit: the core's integer NA (Inf, or past the integer range).
  if (maxit > .Machine$integer.max) NA_integer_ else as.integer(maxit)
}

# The budget warnings of a call that makes several calls of the core (one
# per tail), capped as the core caps those of one call: the
# first 50 points that ran out of budget keep their warnings, the others
# are counted into one "Reached maxit for N more points" at the end.
.budget_capped <- function(expr, call) {
  shown <- 0L
  more <- 0
  r <- withCallingHandlers(expr, warning = function(w) {
    msg <- conditionMessage(w)
    if (!startsWith(msg, "Reached maxit for ")) return()
    m <- regmatches(msg, regexec("^Reached maxit for ([0-9]+) more points$", msg))[[1L]]
    if (length(m) == 2L) {
      more <<- more + as.numeric(m[2L])
      invokeRestart("muffleWarning")
    }
    if (shown < 50L) {
      shown <<- shown + 1L
    } else {
      more <<- more + 1
      invokeRestart("muffleWarning")
    }
  })
  if (more > 0) {
    warning(simpleWarning(sprintf("Reached maxit for %.0f more points", more), call))
  }
  r
}

# Errors of an expression given with the user's call.
.as_call <- function(expr, call) {
  tryCatch(expr, error = function(e) stop(simpleError(conditionMessage(e), call)))
}

# Element counts of the compiled core are ints: a longer argument is refused
# before anything is copied (a long ALTREP sequence costs nothing until then).
.check_long <- function(call, ...) {
  for (a in list(...)) {
    if (length(a) > .Machine$integer.max) {
      stop(simpleError("long vectors are not supported", call))
    }
  }
  invisible()
}

# Evaluates expr, which may call the core more than once (the two halves of
# a log scale, the two tails), letting through one "NaNs produced" at most:
# the call warns once, as a single core call does.
.nan_once <- function(expr) {
  seen <- FALSE
  withCallingHandlers(expr, warning = function(w) {
    if (identical(conditionMessage(w), "NaNs produced")) {
      if (seen) invokeRestart("muffleWarning")
      seen <<- TRUE
    }
  })
}
