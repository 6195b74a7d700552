# fitdistrplus::fitdist(x, "gl", start = s, lower = attr(s, "lower"),
# upper = attr(s, "upper")), s = glstart(x), on real data sets that ship with
# R and its recommended packages: whether each fit converges (and whether
# fitdist(x, "gl", start = glstart(x)) without the bounds does), how many
# warnings it gives (fitdist's probe of dgl and pgl at -start gives two), and
# its log-likelihood against fitgl's.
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
if (sys.nframe() == 0L) {
  res <- do.call(rbind, lapply(names(.data_sets()), function(nm) {
    x <- .data_sets()[[nm]]
    x <- x[is.finite(x)]
    w <- 0L
    f <- NULL
    # fitdist prints the optimiser's errors itself before it stops
    utils::capture.output(f <- withCallingHandlers(
      tryCatch({
        s <- glstart(x)
        fitdist(x, "gl", start = s, lower = attr(s, "lower"), upper = attr(s, "upper"))
      }, error = function(e) conditionMessage(e)),
      warning = function(m) { w <<- w + 1L; invokeRestart("muffleWarning") }))
    ok <- inherits(f, "fitdist")
    g <- tryCatch(suppressWarnings(fitgl(x)), error = function(e) list(loglik = NA_real_))
    plain <- NULL
    utils::capture.output(plain <- tryCatch(suppressWarnings(fitdist(x, "gl", start = glstart(x))),
                                            error = function(e) NULL))
    data.frame(data = nm, n = length(x), unbounded = !is.null(plain) && plain$convergence == 0,
               converged = ok && f$convergence == 0,
               warnings = w, loglik = if (ok) f$loglik else NA_real_,
               fitgl = g$loglik, message = if (ok) "" else substr(f, 1, 40))
  }))
  print(res, digits = 8)
  cat(sprintf("%d of %d converge with the bounds, %d without\n", sum(res$converged), nrow(res),
              sum(res$unbounded)))
}
