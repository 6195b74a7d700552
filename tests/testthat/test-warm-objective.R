# The objective started from stale probabilities (the cache of a search that
# was elsewhere) must give what the cold objective gives: the warm start is
# a shortcut, never a different answer.

warm_obj <- function(y, par, mode, cache) {
  .Call(varkon:::varkon_fit_objective_warm, as.double(y), as.double(par), as.integer(mode),
        NULL, as.double(cache))
}

test_that("stale warm starts give the cold objective", {
  y <- sort(varkon:::.fit_std(sort(MASS::chem), varkon:::.fit_scale(sort(MASS::chem))))
  pars <- list(c(1.04985230409797725, 1.91066964244245940, 0.3, 0.4),  # steep upper end
               c(-1.5911455128932479, 1.2789554809241164, 0.69176505851016412, 0.28473080007172624),
               c(0, 1, 0, 0.5), c(0.2, 0.8, -0.6, 0.1), c(-0.3, 2, 0.9, 0.02))
  stale <- list(rep(2.837306e-14, length(y)), rep(1 - 1e-12, length(y)), rep(-1e-14, length(y)),
                rep(0.5, length(y)), seq(1e-300, 0.999, length.out = length(y)))
  for (p in pars) for (mode in 0:1) {
    cold <- varkon:::.fit_obj(y, p, mode)
    for (s in stale) {
      w <- warm_obj(y, p, mode, s)
      if (!is.finite(cold[1L])) {
        expect_identical(w[1L], cold[1L])
        next
      }
      expect_equal(w, cold, tolerance = 1e-10, info = paste(c(p, mode), collapse = " "))
    }
  }
})

test_that("the cache holds each point's probability after an evaluation", {
  y <- sort(as.double(precip))
  p <- c(37, 16, -0.2, 0.6)
  cache <- rep(NaN, length(y))
  warm_obj(y, p, 0L, cache)
  u <- pgl(y, p)
  # stored as u where the point lies at or below the median, as -(1 - u) above it
  got <- ifelse(cache > 0, cache, 1 + cache)
  expect_equal(got, u, tolerance = 1e-12)
  # and a second evaluation from there gives the first's value
  expect_equal(warm_obj(y, p, 0L, cache), varkon:::.fit_obj(y, p, 0L), tolerance = 1e-12)
})
