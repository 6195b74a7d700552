# The R functions at their default flags are their entry points: the same
# bits, the same warnings in the same order, the same errors.

entry <- function(name, ...) .Call(name, ..., PACKAGE = "varkon")

# Every parameter case and every screening outcome.
iface_cases <- list(
  S1 = c(0, 1, 0, 0.5), S1_negzero = c(2, 1, -0, 0.5),
  S2 = c(1, 2, 0.2, 0.6), S2_bounded = c(0, 1, -0.6, 0.2),
  S3 = c(-1, 0.5, 0.2, 0.4), S3_bounded = c(0, 1, 0.6, 0.2),
  S4 = c(3, 2, 0.4, 0.6), S4_bounded = c(0, 1, 0, 0.1), S4_heavy = c(0, 1, -0.5, 0.9),
  S4_theta1_zero = c(0, 1, 0.4, 0.3), # an exponent that rounds to 0
  neg = c(0, 1, -1, 0), pos = c(2, 3, 1, 0),
  uniform2 = c(1, 2, 0, 0.5 - 2 / sqrt(17)), uniform1 = c(0, 1, 0, 0.5 - 1 / sqrt(5)),
  invalid_chi = c(0, 1, -1, 0.3), invalid_xi = c(0, 1, 0.5, 0),
  iqr0 = c(0, 0, 0, 0.5), iqr_neg = c(0, -1, 0, 0.5),
  med_na = c(NA, 1, 0, 0.5), med_nan = c(NaN, 1, 0, 0.5), chi_na = c(0, 1, NA, 0.5),
  xi_nan = c(0, 1, 0, NaN), med_inf = c(Inf, 1, 0, 0.5)
)
probs <- c(0, 2^-1074, 1e-300, 1e-10, 0.1, 0.25, 0.5, 0.75, 0.9, 1 - 1e-10, 1,
           NA, NaN, -0.1, 1.5, -Inf, Inf)

test_that("defaults return the entry points' bits and warnings in every case", {
  for (nm in names(iface_cases)) {
    par <- iface_cases[[nm]]
    x <- suppressWarnings(entry("varkon_qgl", c(0.001, 0.01, 0.3, 0.6, 0.99, 0.999), par, 0, 0, 0))
    x <- c(x, NA, NaN, -Inf, Inf, 1e300, -1e300, 0, par[1])
    for (sep in c(TRUE, FALSE)) {
      # Parameters given one by one, and as one vector in med (to the R
      # functions with the other three left out, which is what makes med
      # carry all four).
      args <- if (sep) as.list(par) else list(par, 0, 0, 0)
      run <- function(f, v, ...) {
        a <- if (!sep && !identical(f, entry)) list(par) else args
        do.call(f, c(list(v), a, list(...)))
      }
      same <- function(mine, ref, what) {
        w_mine <- warnings_of(a <- mine)
        w_ref <- warnings_of(b <- ref)
        expect_bits(a, b)
        expect_identical(w_mine, w_ref, label = paste(nm, what, sep))
      }
      same(run(qgl, probs), run(entry, probs, name = "varkon_qgl"), "qgl")
      same(run(qdgl, probs), run(entry, probs, name = "varkon_qdgl"), "qdgl")
      same(run(pgl, x), run(entry, x, maxit = 5000L, name = "varkon_pgl"), "pgl")
      same(run(dgl, x), run(entry, x, maxit = 5000L, name = "varkon_dgl"), "dgl")
      same(run(pgl, x, maxit = 3L), run(entry, x, maxit = 3L, name = "varkon_pgl"), "pgl3")
      same(run(dgl, x, maxit = 3L), run(entry, x, maxit = 3L, name = "varkon_dgl"), "dgl3")
      same(run(qgl, numeric()), run(entry, numeric(), name = "varkon_qgl"), "empty")
      set.seed(11)
      w1 <- warnings_of(a <- run(rgl, 6))
      after1 <- runif(1)
      set.seed(11)
      w2 <- warnings_of(b <- run(entry, 6, name = "varkon_rgl"))
      after2 <- runif(1)
      expect_bits(a, b)
      expect_identical(w1, w2)
      expect_identical(after1, after2)
    }
  }
})

test_that("a call with only the first argument is the logistic law with median 0 and IQR 1", {
  s <- 1 / (2 * log(3))
  expect_bits(qgl(probs[1:11]), entry("varkon_qgl", probs[1:11], 0, 1, 0, 0.5))
  expect_bits(qgl(c(0.25, 0.5, 0.75)), c(-0.5, 0, 0.5))
  q <- c(-20, -1, 0, 0.3, 5)
  expect_equal(pgl(q), plogis(q, scale = s), tolerance = 1e-15)
  expect_equal(dgl(q), dlogis(q, scale = s), tolerance = 1e-13)
  expect_equal(qdgl(c(0.1, 0.5)), 1 / dlogis(qlogis(c(0.1, 0.5), scale = s), scale = s),
               tolerance = 1e-14)
  set.seed(3)
  a <- rgl(4)
  set.seed(3)
  expect_bits(a, qgl(runif(4)))
  # The arguments and their defaults.
  # maxit goes through '...', so that fitting functions do not ask for a
  # start value of it.
  expect_identical(names(formals(pgl)),
                   c("q", "med", "iqr", "chi", "xi", "lower.tail", "log.p", "..."))
  expect_identical(names(formals(dgl)), c("x", "med", "iqr", "chi", "xi", "log", "..."))
  expect_identical(names(formals(qgl)), c("p", "med", "iqr", "chi", "xi", "lower.tail", "log.p"))
  expect_identical(names(formals(rgl)), c("n", "med", "iqr", "chi", "xi"))
})

test_that("the default budget lets single far-tail searches converge", {
  # One point per call: the search starts from [0, 1] and bisects all the way.
  for (par in list(c(0, 1, 0, 0.5), c(0, 1, -0.9, 0.2), c(0, 1, 0.7, 0.8), c(0, 1, 0.3, 0.6))) {
    for (u in c(2^-1074, 1e-300, 0.5, 1 - 2^-53)) {
      for (lower in c(TRUE, FALSE)) {
        q <- qgl(u, par, lower.tail = lower)
        if (!is.finite(q)) next
        expect_identical(warnings_of(pgl(q, par)), character())
        expect_identical(warnings_of(pgl(q, par, lower.tail = FALSE)), character())
        expect_identical(warnings_of(dgl(q, par)), character())
      }
    }
  }
  # The deepest searches, for points beyond the quantile of the smallest
  # positive double, need 1075 passes: one fewer warns.
  q <- qgl(2^-1074) - 1
  expect_identical(warnings_of(pgl(q, maxit = 1074L)), character())
  expect_identical(warnings_of(pgl(q, maxit = 1073L)), sprintf("Reached maxit for q=%f", q))
})

test_that("argument errors are the entry points' own", {
  expect_error(qgl("a"), "^Non-numeric argument$")
  expect_error(pgl(1, iqr = "a"), "^Non-numeric argument$")
  # Parameter vectors are recycled; the length errors are the entry points'.
  expect_error(entry("varkon_dgl", 1, 0, 1:2, 0, 0.5, 5000L), "^iqr must be of length 1$")
  expect_error(entry("varkon_qgl", 0.1, 0, 1, 0, c(0.1, 0.2)), "^xi must be of length 1$")
  expect_length(dgl(1, iqr = 1:2), 2)
  expect_error(pgl(1, numeric()), "^med must be of length 1 or 4$")
  expect_error(rgl(-1), "^n must be > 0$")
  expect_error(rgl(NA), "^n must be > 0$")
  expect_error(rgl("3"), "^Non-numeric argument$")
  expect_length(rgl(c(5, 7, 9)), 3)
  expect_length(rgl(numeric()), 0)
  # A four-element med at the entry point: the other three are only checked
  # to be numeric.
  expect_bits(entry("varkon_qgl", 0.3, c(10, 2, 0.4, 0.35), 1:3, 0, 0), qgl(0.3, 10, 2, 0.4, 0.35))
  expect_error(qgl(0.3, c(10, 2, 0.4, 0.35), iqr = "x"), "^Non-numeric argument$")
  # The flags are single TRUE/FALSE values.
  expect_error(pgl(1, lower.tail = NA), "'lower.tail' must be TRUE or FALSE")
  expect_error(qgl(0.1, log.p = c(TRUE, FALSE)), "'log.p' must be TRUE or FALSE")
  expect_error(dgl(1, log = "yes"), "'log' must be TRUE or FALSE")
})

test_that("routines are registered and still found by name", {
  reg <- getDLLRegisteredRoutines("varkon")$.Call
  n_args <- vapply(reg, function(r) r$numParameters, 0L)
  expect_identical(n_args[sort(names(n_args))],
                   c(varkon_boot_refits = 5L, varkon_dgl = 6L, varkon_dgl_any = 7L,
                     varkon_dgl_flags = 6L, varkon_dgl_sets = 6L,
                     varkon_fit_global = 5L, varkon_fit_hold = 3L,
                     varkon_fit_local = 7L, varkon_fit_objective = 4L, varkon_fit_objective_warm = 5L,
                     varkon_fit_values = 5L, varkon_gl_scores = 7L, varkon_gl_scores_warm = 7L,
                     varkon_interval_loglik = 7L, varkon_log_tail = 6L,
                     varkon_mix_quantile = 7L, varkon_mix_random = 6L, varkon_mix_values = 7L,
                     varkon_pgl = 6L, varkon_pgl_any = 7L, varkon_pgl_flags = 8L,
                     varkon_pgl_sets = 6L,
                     varkon_qdgl = 5L, varkon_qdgl_any = 6L, varkon_qdgl_flags = 7L,
                     varkon_qdgl_sets = 5L,
                     varkon_qgl = 5L, varkon_qgl_any = 6L, varkon_qgl_flags = 7L,
                     varkon_qgl_sets = 5L,
                     varkon_rgl = 5L, varkon_rgl_any = 6L, varkon_rgl_sets = 5L,
                     varkon_set_groups = 5L, varkon_shape_lm = 6L, varkon_threads_default = 0L,
                     varkon_threads_grain = 1L, varkon_threads_now = 0L,
                     varkon_threads_procs = 0L))
  expect_bits(.Call("varkon_qgl", 0.75, 0, 1, 0, 0.5, PACKAGE = "varkon"), 0.5)
  expect_true(is.loaded("varkon_pgl", PACKAGE = "varkon"))
  # The native API header ships with the package for LinkingTo.
  expect_true(file.exists(system.file("include", "varkon.h", package = "varkon")))
})
