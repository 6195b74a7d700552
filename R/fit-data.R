# Censored, interval, rounded and truncated samples: the likelihood of
# what was observed, by maximum likelihood.

.fit_intervals <- function(x, method, start, na.rm, control, weights, rounding,
                           truncation, call) {
  stop("censored, interval, rounded and truncated samples are not supported yet",
       call. = FALSE)
}
