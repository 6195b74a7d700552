# Internal helpers shared by the distribution functions.

# What the compiled core accepts as numeric (logical included, factors not).
.is_num <- function(x) (is.numeric(x) || is.logical(x)) && !is.factor(x)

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

# The core's budget warnings name the point it searched; on the mirrored
# law that point is -q, so the sign is turned back before the user sees it.
.unmirror_warnings <- function(expr, call) {
  withCallingHandlers(expr, warning = function(w) {
    msg <- conditionMessage(w)
    m <- regmatches(msg, regexec("^(Reached maxit for [qx]=)(-?)(.*)$", msg))[[1L]]
    if (length(m) == 4L) {
      sign <- if (nzchar(m[3L])) "" else "-"
      warning(simpleWarning(paste0(m[2L], sign, m[4L]), call))
      invokeRestart("muffleWarning")
    }
  })
}
