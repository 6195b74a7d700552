# fitdistrplus from glstart(x) on real data sets that ship with R and its
# recommended packages: fitdist with glstart's bounds and without,
# gofstat, fitdistcens and bootdist, against fitgl's log-likelihood and
# profile intervals.
#   Rscript bench/fitdistrplus.R
suppressPackageStartupMessages({
  library(varkon)
  library(fitdistrplus)
})
.data_sets <- function() {
  list(
    precip = precip, rivers = rivers, islands = islands,
    eruptions = faithful$eruptions, waiting = faithful$waiting,
    ozone = airquality$Ozone, temp = airquality$Temp, wind = airquality$Wind,
    solar = airquality$Solar.R, mpg = mtcars$mpg, hp = mtcars$hp,
    volume = trees$Volume, height = trees$Height, huron = as.numeric(LakeHuron),
    nile = as.numeric(Nile), lynx = as.numeric(lynx),
    sunspots = as.numeric(sunspot.year), discoveries = as.numeric(discoveries),
    mag = quakes$mag, depth = quakes$depth, chickwts = chickwts$weight,
    morley = morley$Speed, chem = MASS::chem, abbey = MASS::abbey,
    geyser = MASS::geyser$duration, galaxies = MASS::galaxies,
    medv = MASS::Boston$medv, hwt = MASS::cats$Hwt, lung = survival::lung$time,
    toothgrowth = ToothGrowth$len, stackloss = stackloss$stack.loss,
    accel = attenu$accel, nhtemp = as.numeric(nhtemp))
}
# One data set: glstart's time, fitdist with the bounds (convergence,
# warnings, gap to fitgl's log-likelihood), without them, gofstat,
# fitdistcens on the largest tenth right-censored, and bootdist (51
# replicates) with its interval widths over those of confint(fitgl) where
# the fit is interior.
.one_set <- function(x) {
  x <- x[is.finite(x)]
  w <- 0L
  f <- NULL
  quiet <- function(expr) {
    utils::capture.output(v <- withCallingHandlers(
      tryCatch(expr, error = function(e) conditionMessage(e)),
      warning = function(m) { w <<- w + 1L; invokeRestart("muffleWarning") }))
    v
  }
  t0 <- proc.time()[["elapsed"]]
  s <- glstart(x)
  tstart <- proc.time()[["elapsed"]] - t0
  lo <- attr(s, "lower")
  up <- attr(s, "upper")
  f <- quiet(fitdist(x, "gl", start = s, lower = lo, upper = up))
  ok <- inherits(f, "fitdist")
  g <- tryCatch(suppressWarnings(fitgl(x)), error = function(e) NULL)
  plain <- quiet(fitdist(x, "gl", start = s))
  gof <- if (ok) quiet(gofstat(f)) else NULL
  cut <- stats::quantile(x, 0.9)
  cens <- data.frame(left = pmin(x, cut), right = ifelse(x > cut, NA, x))
  fc <- quiet(fitdistcens(cens, "gl", start = s, lower = lo, upper = up))
  ratio <- NA_real_
  nboot <- NA_integer_
  if (ok) {
    set.seed(1)
    b <- quiet(bootdist(f, niter = 51))
    if (inherits(b, "bootdist")) {
      nboot <- sum(stats::complete.cases(b$estim))
      if (!is.null(g) && g$boundary == "none") {
        pr <- tryCatch(suppressWarnings(confint(g)), error = function(e) NULL)
        if (!is.null(pr)) ratio <- min((b$CI[, 3L] - b$CI[, 2L]) / (pr[, 2L] - pr[, 1L]))
      }
    }
  }
  data.frame(n = length(x), boundary = if (is.null(g)) NA else g$boundary,
             glstart_s = round(tstart, 2), open = all(lo < unlist(s) & unlist(s) < up),
             converged = ok && f$convergence == 0,
             gap = if (ok && !is.null(g)) f$loglik - g$loglik else NA_real_,
             unbounded = inherits(plain, "fitdist") && plain$convergence == 0,
             gofstat = inherits(gof, "gofstat.fitdist"),
             fitdistcens = inherits(fc, "fitdistcens") && fc$convergence == 0,
             boot_ok = nboot, boot_vs_profile = ratio, warnings = w)
}

if (sys.nframe() == 0L) {
  cat("fitdistrplus", format(packageVersion("fitdistrplus")), "\n")
  sets <- .data_sets()
  res <- do.call(rbind, lapply(names(sets), function(nm) cbind(data = nm, .one_set(sets[[nm]]))))
  print(res, digits = 4)
  cat(sprintf("%d of %d converge with the bounds (%d within 0.5 of fitgl), %d without; gofstat %d, fitdistcens %d; bootdist at least half the profile width on %d of %d interior fits\n",
              sum(res$converged), nrow(res), sum(res$gap >= -0.5, na.rm = TRUE), sum(res$unbounded),
              sum(res$gofstat), sum(res$fitdistcens), sum(res$boot_vs_profile >= 0.5, na.rm = TRUE),
              sum(!is.na(res$boot_vs_profile))))
}
