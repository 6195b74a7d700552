# Accuracy over a grid of shapes and probabilities against the 320-bit Rmpfr
# reference of tests/testthat/helper-mpfr.R.  Prints, per region of the shape
# space and per function and form, the largest relative error (for a log
# value relative to max(|value|, 1); a quantile within 1e-3 iqr of the median
# absolutely, in units of iqr) and the number of values compared.  pgl and
# dgl are measured at the true quantiles rounded to doubles; near a finite
# end of the support the problem itself is ill-conditioned, so their column
# "worst/allowed" divides each error by 1e-12 + 8 eps |x f| / min(F, 1 - F)
# (<= 1 means within the bound), and "err" is over the points where that
# allowance is below 1e-13.  Values below the normal range (2^-1022) have
# fewer than 53 bits: their errors are counted relative to 2^-1022.
#
#   R_LIBS=<library with varkon> Rscript bench/accuracy.R [quick]
suppressPackageStartupMessages({
  library(varkon)
  library(Rmpfr)
})
top <- if (file.exists("tests/testthat/helper-mpfr.R")) "." else ".."
source(file.path(top, "tests/testthat/helper-mpfr.R"))
quick <- "quick" %in% commandArgs(TRUE)

eps <- .Machine$double.eps
tiny <- .Machine$double.xmin
region <- function(chi, xi) {
  law <- ref_law(0, 1, chi, xi)
  if (law$kind != "shape") return(law$kind)
  t <- c(law$t0, law$t1)
  tz <- abs(t[t != 0])
  if (abs(chi) > 1 - 1e-3 || xi < 1e-6 || xi > 1 - 1e-6) return("(d) extreme")
  if (length(tz) && min(tz) < 2^-10) return("|t| < 2^-10 (expm1)")
  if (length(tz) && min(tz) <= 2^-5) return("(a) |t| in [2^-10, 2^-5]")
  if (all(t > 8)) return("both t > 8 (centred)")
  "body"
}

chis <- c(-0.9995, -0.99, -0.9, -0.5, -0.1, 0, 0.3, 0.7, 0.95, 0.999)
xis <- c(1e-5, 1e-3, 0.02, 0.1, 0.3, 0.45, 0.5, 0.7, 0.9, 0.99, 0.99999)
if (quick) { chis <- chis[c(3, 4, 6, 8)]; xis <- xis[c(2, 5, 8, 10)] }
shapes <- expand.grid(chi = chis, xi = xis)
# The lines of S2 and S3, one rounding off them, a hair off them, and small
# exponents on either side of 2^-10 and 2^-5.
line <- do.call(rbind, lapply(c(-0.9, -0.4, 0.2, 0.8), function(ch) {
  data.frame(chi = ch, xi = c((1 + ch) * 0.5, (1 - ch) * 0.5, ch * 0 + c(0.05, 0.3, 0.6, 0.9)[1 + (ch > 0)],
                              (1 + ch) * 0.5 * (1 + 2^-52), (1 - ch) * 0.5 + 1e-9,
                              (1 + ch) * 0.5 - 3e-7))
}))
small_t <- do.call(rbind, lapply(c(1e-6, 5e-4, 2e-3, 0.02, 0.05), function(t) {
  chi <- t / sqrt(1 + t * t)
  data.frame(chi = c(chi, -chi, chi), xi = c((1 - chi) * 0.5, (1 + chi) * 0.5, 0.5))
}))
shapes <- rbind(shapes, line, small_t, data.frame(chi = c(-1, 1, 0), xi = c(0, 0, 0.05278640450004207)))
if (quick) shapes <- shapes[seq(1, nrow(shapes), by = 3), ]

p <- c(1e-300, 1e-100, 1e-20, 1e-8, 0.001, 0.1, 0.3, 0.5, 0.7, 0.9, 0.999, 1 - 1e-8)
lp <- c(-1e4, -800, -50, -1)
med <- 0.5; iqr <- 2

rows <- list()
add <- function(reg, fun, err, ratio = NA) {
  err <- err[is.finite(err)]
  rows[[length(rows) + 1L]] <<- data.frame(region = reg, fun = fun,
    err = if (length(err)) max(err) else NA, ratio = if (all(is.na(ratio))) NA else max(ratio, na.rm = TRUE),
    n = length(err))
}

t_start <- Sys.time()
for (k in seq_len(nrow(shapes))) {
  chi <- shapes$chi[k]; xi <- shapes$xi[k]
  par <- c(med, iqr, chi, xi)
  reg <- region(chi, xi)
  for (lower in c(TRUE, FALSE)) {
    form <- if (lower) "" else " upper"
    rq <- ref_gl("q", p, med, iqr, chi, xi, lower.tail = lower)
    q <- suppressWarnings(qgl(p, par, lower.tail = lower))
    add(reg, paste0("qgl", form), rel_err(q - med, rq - med, 1e-3 * iqr))
    add(reg, paste0("qdgl", form),
        rel_err(suppressWarnings(qdgl(p, par, lower.tail = lower)),
                ref_gl("qd", p, med, iqr, chi, xi, lower.tail = lower), tiny))
    x <- rq[is.finite(rq)]
    st <- if (lower) qlogis(p) else -qlogis(p)
    st <- st[is.finite(rq)]
    r <- ref_pd(x, med, iqr, chi, xi, lower.tail = lower, start = st)
    rl <- ref_pd(x, med, iqr, chi, xi, lower.tail = TRUE, start = if (lower) st else -st)
    cond <- cond_F(x, rl$p, rl$d)
    allow <- 1e-12 + 8 * eps * cond
    good <- is.finite(cond) & 8 * eps * cond < 1e-13
    ep <- rel_err(suppressWarnings(pgl(x, par, lower.tail = lower)), r$p, tiny)
    ed <- rel_err(suppressWarnings(dgl(x, par)), r$d, tiny)
    add(reg, paste0("pgl", form), ep[good], (ep / allow)[is.finite(cond)])
    add(reg, "dgl", ed[good], (ed / allow)[is.finite(cond)])
    # Log forms
    rq <- ref_gl("q", lp, med, iqr, chi, xi, lower.tail = lower, log = TRUE)
    add(reg, paste0("qgl log.p", form),
        rel_err(suppressWarnings(qgl(lp, par, lower.tail = lower, log.p = TRUE)) - med, rq - med, 1e-3 * iqr))
    add(reg, paste0("qdgl log.p", form),
        rel_err(suppressWarnings(qdgl(lp, par, lower.tail = lower, log.p = TRUE)),
                ref_gl("qd", lp, med, iqr, chi, xi, lower.tail = lower, log = TRUE)))
    x <- rq[is.finite(rq)]
    st <- (if (lower) lp else -lp)[is.finite(rq)]
    if (length(x)) {
      r <- ref_pd(x, med, iqr, chi, xi, lower.tail = lower, log = TRUE, start = st)
      cond <- abs(x * exp(r$d - r$p)) / pmax(abs(r$p), 1)
      allow <- 1e-12 + 8 * eps * cond
      good <- is.finite(cond) & 8 * eps * cond < 1e-13
      ep <- rel_err(suppressWarnings(pgl(x, par, lower.tail = lower, log.p = TRUE)), r$p, 1)
      ed <- rel_err(suppressWarnings(dgl(x, par, log = TRUE)), r$d, 1)
      add(reg, paste0("pgl log.p", form), ep[good], (ep / allow)[is.finite(cond)])
      add(reg, "dgl log", ed[good], (ed / allow)[is.finite(cond)])
    }
  }
}
tab <- do.call(rbind, rows)
agg <- aggregate(cbind(err, ratio, n) ~ region + fun, data = tab,
                 FUN = function(v) if (all(is.na(v))) NA else max(v, na.rm = TRUE), na.action = na.pass)
agg$n <- aggregate(n ~ region + fun, data = tab, FUN = sum)$n
agg <- agg[order(agg$region, agg$fun), ]
cat(sprintf("%d shapes, %d probabilities, %d log-probabilities, both tails; %.0f s\n\n",
            nrow(shapes), length(p), length(lp), as.numeric(Sys.time() - t_start, units = "secs")))
cat(sprintf("%-26s %-20s %10s %14s %6s\n", "region", "function", "err", "worst/allowed", "n"))
for (i in seq_len(nrow(agg))) {
  cat(sprintf("%-26s %-20s %10.2g %14s %6d\n", agg$region[i], agg$fun[i], agg$err[i],
              if (is.na(agg$ratio[i])) "" else sprintf("%.2g", agg$ratio[i]), agg$n[i]))
}
