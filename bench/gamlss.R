# The gamlss family GL() on real and simulated data, side by side with
# gamlss.dist's NO(), JSU() and SHASH():
#   1. gamlss(y ~ 1, family = GL()) against fitgl(y): the gap in
#      log-likelihood (requirement: within 1e-3), pinned samples included;
#   2. regressions (mu on a covariate, the other parameters constant): the
#      global deviance of each family (requirement: GL no higher than NO's
#      and within 5 of the best of JSU and SHASH; never an error where NO
#      fits);
#   3. the time of gamlss(y ~ x, sigma.formula = ~ x) with GL() and JSU()
#      at n = 5000 and 1e4 (medians of 3 fits, side by side), also as
#      multiples of one dgl(log = TRUE) call on the same sample (run with
#      VARKON_THREADS=1 for one thread).
#   Rscript bench/gamlss.R [intercept|regression|time]
suppressPackageStartupMessages({
  library(varkon)
  library(gamlss)
})
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("intercept", "regression", "time")
quiet <- function(expr) {
  w <- character()
  v <- withCallingHandlers(tryCatch(expr, error = function(e) e),
                           warning = function(m) {
                             w <<- c(w, conditionMessage(m))
                             invokeRestart("muffleWarning")
                           })
  attr(v, "warnings") <- w
  v
}
ctl <- gamlss.control(trace = FALSE)

if ("intercept" %in% parts) {
  sets <- list(precip = precip, rivers = rivers, medv = MASS::Boston$medv,
               nile = as.numeric(Nile), galaxies = MASS::galaxies,
               waiting = faithful$waiting, eruptions = faithful$eruptions,
               geyser = MASS::geyser$duration, mag = quakes$mag, lynx = as.numeric(lynx),
               islands = as.numeric(islands), chickwts = chickwts$weight)
  res <- do.call(rbind, lapply(names(sets), function(nm) {
    y <- sets[[nm]]
    f <- suppressWarnings(fitgl(y))
    m <- quiet(gamlss(y ~ 1, family = GL(), control = ctl))
    ok <- inherits(m, "gamlss")
    data.frame(data = nm, n = length(y), boundary = f$boundary, fitgl = f$loglik,
               gamlss = if (ok) as.numeric(logLik(m)) else NA_real_,
               gap = if (ok) as.numeric(logLik(m)) - f$loglik else NA_real_,
               cycles = if (ok) m$iter else NA_integer_,
               converged = ok && isTRUE(m$converged),
               error = if (ok) "" else conditionMessage(m))
  }))
  print(res, digits = 8)
  cat(sprintf("intercept only: %d of %d within 1e-3 of fitgl\n",
              sum(abs(res$gap) <= 1e-3, na.rm = TRUE), nrow(res)))
}

if ("regression" %in% parts) {
  regs <- list(
    faithful = list(waiting ~ eruptions, faithful),
    ozone = list(Ozone ~ Temp, na.omit(airquality[, c("Ozone", "Temp")])),
    cats = list(Hwt ~ Bwt, MASS::cats),
    cars = list(dist ~ speed, cars),
    boston = list(medv ~ lstat, MASS::Boston))
  set.seed(1)
  z <- runif(300)
  regs$bounded <- list(y ~ z, data.frame(z = z, y = 1 + 2 * z + runif(300)))
  set.seed(2)
  z <- runif(300)
  regs$heavy <- list(y ~ z, data.frame(z = z, y = 1 + 2 * z + rt(300, 2)))
  # the issue's light-tailed GL sample with an unrelated covariate
  set.seed(1)
  y <- rgl(200, 0, 1, 0, 0.01)
  z <- rnorm(200)
  regs$lighttail <- list(y ~ z, data.frame(z = z, y = y))
  res <- do.call(rbind, lapply(names(regs), function(nm) {
    r <- regs[[nm]]
    dv <- vapply(c("NO", "JSU", "SHASH", "GL"), function(fam) {
      m <- quiet(gamlss(r[[1L]], data = r[[2L]], family = fam, control = ctl))
      if (inherits(m, "gamlss")) m$G.deviance else NA_real_
    }, 0)
    best <- min(dv[c("JSU", "SHASH")], na.rm = TRUE)
    # and GL from the logistic shape (median and IQR of the response)
    y <- stats::model.response(stats::model.frame(r[[1L]], r[[2L]]))
    ml <- quiet(gamlss(r[[1L]], data = r[[2L]], family = GL(), control = ctl,
                       mu.start = stats::median(y), sigma.start = stats::IQR(y),
                       nu.start = 0, tau.start = 0.5))
    data.frame(data = nm, NO = dv[["NO"]], JSU = dv[["JSU"]], SHASH = dv[["SHASH"]],
               GL = dv[["GL"]], meets = isTRUE(dv[["GL"]] <= dv[["NO"]] + 1e-6 &&
                                                 dv[["GL"]] <= best + 5),
               GL_logistic_start = if (inherits(ml, "gamlss")) ml$G.deviance else NA_real_)
  }))
  print(res, digits = 7)
  cat(sprintf("regressions: %d of %d meet both requirements\n", sum(res$meets), nrow(res)))
}

if ("time" %in% parts) {
  for (n in c(5000, 1e4)) {
    set.seed(3)
    x <- runif(n)
    y <- rGL(n, mu = 1 + 2 * x, sigma = exp(-0.5 + 0.8 * x), nu = 0.3, tau = 0.4)
    fit <- function(fam) {
      m <- NULL
      t <- vapply(1:3, function(i) system.time(
        m <<- suppressWarnings(gamlss(y ~ x, sigma.formula = ~ x, family = fam,
                                      control = gamlss.control(trace = FALSE, n.cyc = 200))))[["elapsed"]], 0)
      list(time = median(t), m = m)
    }
    # side by side, alternating
    g <- fit(GL())
    j <- fit(gamlss.dist::JSU())
    # the unit of fit cost: one dgl(log = TRUE) call on the same sample
    # under the fitted laws (a parameter set per observation)
    p <- lapply(c("mu", "sigma", "nu", "tau"), function(w) fitted(g$m, w))
    one <- median(vapply(1:5, function(i) system.time(for (k in 1:10)
      dgl(y, p[[1L]], p[[2L]], p[[3L]], p[[4L]], log = TRUE))[["elapsed"]] / 10, 0))
    cat(sprintf("n = %g, mu ~ x, sigma ~ x: GL %.2f s (%d cycles, deviance %.6f, converged %s); JSU %.2f s (%d cycles, deviance %.6f); ratio %.2f\n",
                n, g$time, g$m$iter, g$m$G.deviance, g$m$converged, j$time, j$m$iter,
                j$m$G.deviance, g$time / j$time))
    cat(sprintf("  in dgl calls (%.2f ms each): GL %.0f (%.0f per cycle), JSU %.0f (%.0f per cycle)\n",
                1e3 * one, g$time / one, g$time / one / g$m$iter, j$time / one,
                j$time / one / j$m$iter))
  }
}
