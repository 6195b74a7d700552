# Large inputs: one call of each function on N = 10^7 elements (set
# VARKON_LARGE_N for another size) must finish and agree with the same
# elements evaluated in ten smaller calls.  qgl, qdgl and rgl must agree bit
# for bit; so must pgl and dgl wherever the element's search is not affected
# by its neighbours.  In pgl and dgl each search is bracketed by the root of
# the next larger point of the same call, so a point's result may move in its
# last bits with the company it keeps (most of all among equal points); those
# differences must stay at rounding level.
# Exits with status 1 on any finding.
suppressPackageStartupMessages(library(varkon))
N <- as.integer(Sys.getenv("VARKON_LARGE_N", "10000000"))
chunks <- 10L
par <- list(med = 1, iqr = 2, chi = 0.3, xi = 0.2)   # S4, lower end finite
findings <- 0L
finding <- function(...) {
  cat("FINDING:", sprintf(...), "\n")
  findings <<- findings + 1L
}
timed <- function(label, expr) {
  t0 <- proc.time()[["elapsed"]]
  w <- character()
  v <- withCallingHandlers(expr, warning = function(cond) {
    w <<- c(w, conditionMessage(cond))
    invokeRestart("muffleWarning")
  })
  cat(sprintf("%-28s %7.1f s\n", label, proc.time()[["elapsed"]] - t0))
  list(value = v, warnings = w)
}
with_par <- function(f, x, ...) f(x, par$med, par$iqr, par$chi, par$xi, ...)
pieces <- function(f, x, ...) {
  idx <- split(seq_len(length(x)), cut(seq_len(length(x)), chunks, labels = FALSE))
  out <- numeric(length(x))
  for (i in idx) out[i] <- with_par(f, x[i], ...)
  out
}
same_bits <- function(a, b) identical(a, b, num.eq = FALSE, single.NA = TRUE)
odd_nan <- readBin(as.raw(c(0x21, 0x43, 0, 0, 0, 0, 0xf8, 0xff)), "double", endian = "little")

set.seed(7)
special_at <- sample.int(N, 600L)
cat(sprintf("N = %d\n", N))

# Closed forms: bit for bit, one warning per call at most.
p <- runif(N)
p[special_at] <- c(NA, NaN, odd_nan, 0, 1, -0.5, 1.5, -Inf, Inf, 1e-300)
for (f in c("qgl", "qdgl")) {
  fun <- get(f)
  big <- timed(paste(f, "one call"), with_par(fun, p))
  small <- timed(paste(f, chunks, "calls"), pieces(fun, p))
  if (!same_bits(big$value, small$value)) finding("%s: one call and ten calls differ", f)
  if (!identical(big$warnings, "NaNs produced") ||
      !identical(small$warnings, rep("NaNs produced", chunks)))
    finding("%s: warnings %s / %s", f, toString(big$warnings), toString(small$warnings))
  if (!same_bits(big$value[is.na(p)], p[is.na(p)])) finding("%s: NA/NaN not kept", f)
}

# Random variates: the quantiles of the uniform draws, and the stream of ten
# smaller calls continues as one call's does.
set.seed(8)
rv <- timed("rgl one call", with_par(rgl, N))$value
set.seed(8)
u <- runif(N)
if (!same_bits(rv, with_par(qgl, u))) finding("rgl: variates are not qgl of the draws")
set.seed(8)
rs <- timed(paste("rgl", chunks, "calls"),
            unlist(lapply(seq_len(chunks), function(i) with_par(rgl, N %/% chunks))))$value
if (length(rv) != N || !same_bits(rv[seq_along(rs)], rs)) finding("rgl: ten calls differ from one")
rm(u, rs)

# Searches: points drawn from the distribution, one in a hundred repeated,
# with NA, NaN, the infinities, the lower support end and points beyond it.
lower_end <- with_par(qgl, 0)
x <- rv
dup <- sample.int(N, N %/% 100L)
x[dup] <- x[sample.int(N, length(dup))]
x[special_at] <- c(NA, NaN, odd_nan, -Inf, Inf, lower_end, lower_end - 1, 1e308, -1e308, 0)
rm(rv)
for (f in c("pgl", "dgl")) {
  fun <- get(f)
  big <- timed(paste(f, "one call"), with_par(fun, x))
  small <- timed(paste(f, chunks, "calls"), pieces(fun, x))
  a <- big$value
  b <- small$value
  if (length(big$warnings) || length(small$warnings))
    finding("%s: warnings %s", f, toString(head(c(big$warnings, small$warnings))))
  if (!same_bits(a[is.na(x)], x[is.na(x)])) finding("%s: NA/NaN not kept", f)
  if (anyNA(a[!is.na(x)])) finding("%s: NaN for a number", f)
  if (f == "pgl" && any(a < 0 | a > 1, na.rm = TRUE)) finding("pgl: outside [0, 1]")
  if (f == "dgl" && any(a < 0, na.rm = TRUE)) finding("dgl: negative density")
  num <- !is.na(x)
  differ <- num & !(a == b)
  rel <- abs(a - b)[differ] / pmax(abs(a[differ]), .Machine$double.xmin)
  repeated <- duplicated(x) | duplicated(x, fromLast = TRUE)
  cat(sprintf("  %s: %d of %d elements differ in their bits (%d of them repeated points), largest relative difference %.3g\n",
              f, sum(differ), sum(num), sum(differ & repeated), if (length(rel)) max(rel) else 0))
  if (length(rel) && max(rel) > 1e-9) finding("%s: results differ by %.3g relative", f, max(rel))
}
rm(x)
cat(sprintf("%d findings\n", findings))
quit(status = if (findings > 0) 1L else 0L)
