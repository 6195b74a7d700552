# The gamlss family GL(): the log-likelihood of gamlss(y ~ 1) against fitgl's
# on five data sets, and the time of a fit with a covariate on mu and sigma
# at n = 10^4.
#   Rscript bench/gamlss.R
suppressPackageStartupMessages({
  library(varkon)
  library(gamlss)
})
sets <- list(precip = precip, rivers = rivers, medv = MASS::Boston$medv,
             nile = as.numeric(Nile), galaxies = MASS::galaxies)
ctl <- gamlss.control(trace = FALSE, c.crit = 1e-9, n.cyc = 500)
for (nm in names(sets)) {
  y <- sets[[nm]]
  f <- fitgl(y)
  m <- gamlss(y ~ 1, family = GL(), control = ctl)
  # and from the quantile fit, tails made heavy enough to hold the sample
  q <- varkon:::.with_support(sort(y), coef(fitgl(y, "quantile")))
  mq <- gamlss(y ~ 1, family = GL(), control = ctl, mu.start = q[1], sigma.start = q[2],
               nu.start = q[3], tau.start = q[4])
  cat(sprintf("%-9s fitgl %.6f gamlss %.6f (%.1e) from the quantile fit %.6f (%.1e, %s)\n",
              nm, f$loglik, logLik(m), logLik(m) - f$loglik, logLik(mq), logLik(mq) - f$loglik,
              if (mq$converged) "converged" else "not converged"))
}
set.seed(3)
n <- 1e4
x <- runif(n)
y <- rGL(n, mu = 1 + 2 * x, sigma = exp(-0.5 + 0.8 * x), nu = 0.3, tau = 0.4)
times <- sapply(1:3, function(i) system.time(
  m <<- gamlss(y ~ x, sigma.formula = ~ x, family = GL(),
              control = gamlss.control(trace = FALSE, n.cyc = 200)))[["elapsed"]])
# gamlss.dist's Johnson SU, a four-parameter family with analytic
# derivatives, on the same data and model, side by side
jsu <- sapply(1:3, function(i) system.time(
  mj <<- gamlss(y ~ x, sigma.formula = ~ x, family = gamlss.dist::JSU(),
                control = gamlss.control(trace = FALSE, n.cyc = 200)))[["elapsed"]])
cat(sprintf("n = 1e4, mu ~ x, sigma ~ x: GL median %.2f s over 3 fits (%d cycles, converged %s); JSU %.2f s (%d cycles)\n",
            median(times), m$iter, m$converged, median(jsu), mj$iter))
print(rbind(estimate = c(coef(m, "mu"), coef(m, "sigma"), coef(m, "nu"), coef(m, "tau")),
            truth = c(1, 2, -0.5, 0.8, atanh(0.3), qlogis(0.4))))
