# Case weights aligned with the observations that the fit keeps: the sample
# sorted with its weights, missing observations removed with theirs.
.fit_weights_standin <- function(x, weights, na.rm) {
  plural <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1L) "" else "s")
  if (!is.numeric(weights)) stop("'weights' must be a numeric vector", call. = FALSE)
  if (!is.numeric(x)) return(list(x = x, weights = weights))
  if (length(weights) != length(x)) {
    stop(sprintf("'weights' has %s for %s", plural(length(weights), "value"),
                 plural(length(x), "observation")), call. = FALSE)
  }
  w <- as.double(weights)
  bad <- c(missing = sum(is.na(w)), infinite = sum(is.infinite(w)), negative = sum(w < 0, na.rm = TRUE))
  for (k in names(bad)) {
    if (bad[[k]] > 0L) stop(sprintf("'weights' has %s", plural(bad[[k]], paste(k, "value"))), call. = FALSE)
  }
  keep <- !is.na(x)
  if (!any(w[keep] > 0)) stop("'weights' are all 0", call. = FALSE)
  if (!all(keep)) {
    if (!isTRUE(na.rm)) return(list(x = x, weights = w)) # .fit_data gives the error
    nas <- sum(!keep)
    warning(sprintf("removed %d missing value%s (NA or NaN) from 'x'", nas, if (nas == 1L) "" else "s"),
            call. = FALSE)
  }
  x <- as.double(x)[keep]
  w <- w[keep]
  o <- order(x)
  list(x = x[o], weights = w[o])
}
