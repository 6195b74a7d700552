# Plain nonparametric bootstrap for glrisk() until the inference code lands.
.boot_replicates <- function(object, R, statistic = coef, ...) {
  d <- object$data
  w <- object$weights
  n <- if (is.data.frame(d)) nrow(d) else length(d)
  st <- if (object$method %in% c("mle", "mps")) coef(object)
  one <- function(i) {
    j <- sample.int(n, n, replace = TRUE)
    y <- if (is.data.frame(d)) d[j, , drop = FALSE] else d[j]
    f <- tryCatch(suppressWarnings(
      fitgl(y, object$method, start = st, weights = if (!is.null(w)) w[j],
            truncation = object$truncation)), error = function(e) NULL)
    if (is.null(f)) NA else statistic(f)
  }
  res <- lapply(seq_len(R), one)
  k <- max(lengths(res))
  out <- t(vapply(res, function(r) if (length(r) == k) as.double(r) else rep(NA_real_, k), numeric(k)))
  attr(out, "failed") <- sum(vapply(res, function(r) length(r) != k || anyNA(r), TRUE))
  out
}
