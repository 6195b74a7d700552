# The double range: results past an overflowing intermediate, sets at its
# edges (a huge, an infinite or a subnormal iqr), probabilities that
# underflow, and the arguments that no int count can hold.

err_of <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

test_that("quantiles and quantile densities past an overflowing power match the reference", {
  skip_without_mpfr()
  # Both exponents large and negative (xi near 1): u^t overflows before the
  # small scale brings the quantile back.  Mirrored sets test the 1 - u term.
  cases <- list(
    list(p = 0.044245683820918202, par = c(0, 1, 0.67870357744395726, 0.9999988021466607)),
    list(p = 2.5808615404180872e-19, par = c(0, 1, -0.39018149944022296, 0.9997675834740698)),
    list(p = 1 - 0.044245683820918202, par = c(0, 1, -0.67870357744395726, 0.9999988021466607)),
    list(p = 0.05, par = c(5, 2, 0.2, 0.9999995)),
    list(p = 1e-9, par = c(0, 1, 0.999, 0.9995)))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    a <- as.list(cs$par)
    q <- qgl(cs$p, a[[1]], a[[2]], a[[3]], a[[4]])
    qd <- qdgl(cs$p, a[[1]], a[[2]], a[[3]], a[[4]])
    rq <- ref_gl("q", cs$p, a[[1]], a[[2]], a[[3]], a[[4]])
    rqd <- ref_gl("qd", cs$p, a[[1]], a[[2]], a[[3]], a[[4]])
    expect_true(is.finite(rq), label = paste("reference finite", k))
    expect_lt(rel_err(q, rq), 1e-13, label = paste("qgl", k))
    expect_lt(rel_err(qd, rqd), 1e-13, label = paste("qdgl", k))
    # The variate of a draw is its quantile.
    set.seed(k); u <- runif(3)
    set.seed(k)
    expect_bits(rgl(3, a[[1]], a[[2]], a[[3]], a[[4]]), qgl(u, a[[1]], a[[2]], a[[3]], a[[4]]))
  }
  expect_equal(qgl(0.044245683820918202, 0, 1, 0.67870357744395726, 0.9999988021466607),
               -6.0249934220158e170, tolerance = 1e-12)
  expect_equal(qgl(2.5808615404180872e-19, 0, 1, -0.39018149944022296, 0.9997675834740698),
               -2.884715601295e298, tolerance = 1e-12)
  # The log scale below exp(-708), where the power is formed from log u.
  lp <- -710
  par <- c(0, 1, 0.3, 0.5 - 0.5005 / sqrt(1 + 4 * 0.5005^2))
  expect_lt(rel_err(qgl(lp, par[1], par[2], par[3], par[4], log.p = TRUE),
                    ref_gl("q", lp, par[1], par[2], par[3], par[4], log = TRUE)), 1e-12)
})

test_that("pgl and dgl where the power of the shape function overflows match the reference", {
  skip_without_mpfr()
  # Points far out where u^t (or (1 - u)^t) is beyond the doubles: a search
  # on S would stop where S turns infinite.
  sets <- list(c(0, 1, 0.67870357744395726, 0.9999988021466607),
               c(0, 2, -0.67870357744395726, 0.9999988021466607),
               c(0, 1, -0.39018149944022296, 0.9997675834740698))
  u <- c(1e-18, 0.02, 0.044245683820918202, 0.1, 0.5, 0.9, 0.97, 1 - 1e-12)
  for (par in sets) {
    q <- qgl(u, par)
    q <- q[is.finite(q)]
    a <- as.list(par)
    for (lt in c(TRUE, FALSE)) {
      ref <- ref_gl("p", q, a[[1]], a[[2]], a[[3]], a[[4]], lower.tail = lt)
      expect_lt(max(rel_err(pgl(q, par, lower.tail = lt), ref)), 1e-12)
    }
    ref <- ref_gl("d", q, a[[1]], a[[2]], a[[3]], a[[4]])
    expect_lt(max(rel_err(dgl(q, par), ref)), 1e-12)
    expect_lt(max(rel_err(dgl(q, par, log = TRUE), log(ref))), 1e-12)
  }
})

test_that("a shift whose product overflows is formed through the scale", {
  skip_without_mpfr()
  p <- c(0.1, 0.25, 0.5, 0.75, 0.9)
  w <- warnings_of(r <- qgl(p, 0, 1e300, -0.9999, 0.5))
  expect_identical(w, character())
  expect_bits(r[3], 0)
  ref <- ref_gl("q", p, 0, 1e300, -0.9999, 0.5)
  expect_identical(ref[1], -Inf) # beyond the double range: IEEE's -Inf
  expect_bits(r[1], -Inf)
  expect_lt(max(rel_err(r[-(1:3)], ref[-(1:3)])), 1e-12)
  expect_lt(rel_err(r[2], ref[2]), 1e-12)
  # The distribution function inverts them.
  expect_equal(pgl(r[c(2, 4, 5)], 0, 1e300, -0.9999, 0.5), p[c(2, 4, 5)], tolerance = 1e-9)
  expect_bits(pgl(0, 0, 1e300, -0.9999, 0.5), 0.5)
})

test_that("sets whose quantile function no double holds are NaN with one warning", {
  sets <- list(
    subnormal_iqr = c(0, 5e-324, 0, 0.5),
    scale_to_zero = c(0, 1e-306, -0.9999, 0.5),
    shift_beyond = c(1.7976931348623157e308, 1e308, -0.9999, 0.5))
  for (nm in names(sets)) {
    s <- sets[[nm]]
    for (fn in list(qgl, qdgl, pgl, dgl)) {
      w <- warnings_of(r <- fn(c(0, 0.5, NA, 1), s[1], s[2], s[3], s[4]))
      expect_bits(r, rep(NaN, 4))
      expect_identical(w, "NaNs produced", label = nm)
    }
    set.seed(1); seed <- .Random.seed
    expect_identical(warnings_of(r <- rgl(2, s[1], s[2], s[3], s[4])), "NaNs produced")
    expect_bits(r, c(NaN, NaN))
    expect_identical(.Random.seed, seed)
    # Recycled with a valid set: one warning for the call.
    w <- warnings_of(r <- pgl(c(0, 0), c(s[1], 0), c(s[2], 1), s[3], s[4]))
    expect_identical(w, "NaNs produced")
    expect_true(is.nan(r[1]) && !is.nan(r[2]))
  }
  # The dgl and pgl cases of the report.
  expect_identical(warnings_of(dgl(0, iqr = 5e-324)), "NaNs produced")
  expect_identical(warnings_of(pgl(0, iqr = 5e-324)), "NaNs produced")
  # A subnormal scale that is not 0 still gives results.
  expect_bits(qgl(0.5, 0, 1e-310), 0)
  expect_false(is.nan(pgl(1e-310, 0, 1e-310)))
})

test_that("an infinite iqr is the law spread over the whole line, without warning", {
  sets <- list(c(0, 0.5), c(0.3, 0.2), c(-0.5, 0.9), c(-1, 0), c(1, 0), c(0, XI_LAMBDA1),
               c(0.4, 0.7), c(0.2, 1e-4))
  x <- c(-Inf, -1e300, -1, 0, 2, Inf, NA, NaN)
  p <- c(0, 0.3, 0.5, 0.7, 1, NA)
  for (s in sets) {
    lab <- paste(s, collapse = ", ")
    w <- warnings_of({
      q <- qgl(p, 2, Inf, s[1], s[2])
      qd <- qdgl(p, 2, Inf, s[1], s[2])
      F <- pgl(x, 2, Inf, s[1], s[2])
      Fu <- pgl(x, 2, Inf, s[1], s[2], lower.tail = FALSE)
      lF <- pgl(x, 2, Inf, s[1], s[2], log.p = TRUE)
      d <- dgl(x, 2, Inf, s[1], s[2])
      ld <- dgl(x, 2, Inf, s[1], s[2], log = TRUE)
      ql <- qgl(log(c(1e-320, 0.5, 0.9)), 2, Inf, s[1], s[2], log.p = TRUE)
    })
    expect_identical(w, character(), label = lab)
    expect_bits(q, c(-Inf, -Inf, 2, Inf, Inf, NA))
    expect_bits(qd, c(Inf, Inf, Inf, Inf, Inf, NA))
    expect_bits(F, c(0, 0.5, 0.5, 0.5, 0.5, 1, NA, NaN))
    expect_bits(Fu, c(1, 0.5, 0.5, 0.5, 0.5, 0, NA, NaN))
    expect_equal(lF, log(F))
    expect_bits(d, c(0, 0, 0, 0, 0, 0, NA, NaN))
    expect_bits(ld, c(rep(-Inf, 6), NA, NaN))
    expect_identical(ql[c(1, 3)], c(-Inf, Inf))
    set.seed(3); u <- runif(5)
    set.seed(3); expect_bits(rgl(5, 2, Inf, s[1], s[2]), qgl(u, 2, Inf, s[1], s[2]))
  }
  expect_bits(glsupport(iqr = Inf)[1, ], c(lower = -Inf, upper = Inf))
})

test_that("probabilities below half the smallest subnormal are exactly 0", {
  skip_without_mpfr()
  # The logistic law around the smallest subnormal: the reference rounded to
  # the nearest double, 0 below half of it.
  x <- c(-746, -745.2, -745.1, -745, -744.5, -744.4)
  ref <- ref_gl("p", x, 0, 2 * log(3), 0, 0.5)
  expect_identical(ref == 0, c(TRUE, TRUE, FALSE, FALSE, FALSE, FALSE))
  expect_bits(pgl(x, 0, 2 * log(3)), ref)
  expect_bits(pgl(-x, 0, 2 * log(3), lower.tail = FALSE), ref)
  # Open lower tails of every kind; the upper tail by the mirrored law.
  expect_bits(pgl(-1e300, 0, 1, 0, 0.5), 0)
  expect_bits(pgl(1e300, 0, 1, 0, 0.5, lower.tail = FALSE), 0)
  expect_bits(pgl(-1e300, 0, 1, 0.3, (0.3 + 1) * 0.5), 0)            # S2
  expect_bits(pgl(1e300, 0, 1, 0.3, (1 - 0.3) * 0.5, lower.tail = FALSE), 0) # S3
  expect_bits(pgl(-1e300, 0, 1, 0.3, 0.65 * (1 + 1e-15)), 0)         # just off S2
  expect_bits(pgl(1e300, 0, 1, 0.5, 0.6, lower.tail = FALSE), 0)
  # A heavy tail whose probability is a subnormal keeps it.
  r <- pgl(-1e300, 0, 1, -0.5, 0.9)
  expect_gt(r, 0)
  expect_lt(abs(r - ref_gl("p", -1e300, 0, 1, -0.5, 0.9)), 1e-320)
})

test_that("a call warns once, also when the log scale or the tail splits it", {
  # A set with no quantile function in doubles, on both sides of the median.
  par <- c(0, 1, 0.99999958172025838, 0.39354471655096857)
  calls <- list(
    quote(pgl(c(-1, 1), par, log.p = TRUE)),
    quote(pgl(c(-1, 1), par, lower.tail = FALSE, log.p = TRUE)),
    quote(dgl(c(-1, 1), par, log = TRUE)),
    quote(qgl(log(c(0.3, 0.7)), par, log.p = TRUE)),
    quote(qdgl(log(c(0.3, 0.7)), par, log.p = TRUE)),
    quote(qgl(log(c(0.3, 0.7)), par, lower.tail = FALSE, log.p = TRUE)),
    # Probabilities outside [0, 1] on both halves of a valid set.
    quote(qgl(c(0.1, 2, -1, 3), 0, 1, 0.3, 0.4, lower.tail = FALSE)),
    quote(qgl(c(-1, 1), 0, 1, 0.3, 0.4, log.p = TRUE)))
  for (cl in calls) {
    expect_identical(warnings_of(r <- eval(cl)), "NaNs produced", label = deparse(cl))
  }
})

test_that("qdgl and qgl take -0 as 0", {
  sets <- list(c(0, 0.5), c(0.3, 0.65), c(-0.4, 0.7), c(-1, 0), c(1, 0), c(0, XI_LAMBDA2),
               c(0.2, 0.3))
  for (s in sets) {
    expect_bits(qdgl(-0, 0, 1, s[1], s[2]), qdgl(0, 0, 1, s[1], s[2]))
    expect_bits(qgl(-0, 0, 1, s[1], s[2]), qgl(0, 0, 1, s[1], s[2]))
    expect_false(qdgl(-0, 0, 1, s[1], s[2]) < 0)
  }
  expect_bits(qdgl(c(-0, 0)), c(Inf, Inf))
})

test_that("rgl's n: a whole count within the int range and the memory", {
  err <- list(
    list(quote(rgl(NA)), "n must be > 0"),
    list(quote(rgl(-1)), "n must be > 0"),
    list(quote(rgl(-0.5)), "n must be > 0"),
    list(quote(rgl(2.5)), "n must be a whole number"),
    list(quote(rgl(2.5, c(0, 1))), "n must be a whole number"),
    list(quote(rgl(2^31)), "n is too large"),
    list(quote(rgl(1e10)), "n is too large"),
    list(quote(rgl(Inf)), "n is too large"),
    list(quote(rgl(2147483647.5, xi = c(0.1, 0.9))), "n is too large"))
  for (e in err) {
    expect_identical(warnings_of(m <- err_of(eval(e[[1]]))), character())
    expect_identical(m, e[[2]], label = deparse(e[[1]]))
  }
  # More variates than the memory at hand (here set low) are refused before
  # anything is allocated or drawn.
  old <- Sys.getenv("VARKON_MEMORY_LIMIT", NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKON_MEMORY_LIMIT") else
    Sys.setenv(VARKON_MEMORY_LIMIT = old))
  Sys.setenv(VARKON_MEMORY_LIMIT = "1000")
  set.seed(1); seed <- .Random.seed
  expect_identical(err_of(rgl(200)), "n is too large")
  expect_identical(err_of(rgl(100, c(0, 1))), "n is too large")   # and the uniforms
  expect_identical(err_of(rgl(numeric(200))), "n is too large")
  expect_identical(.Random.seed, seed)
  expect_length(rgl(100), 100L)
  expect_length(rgl(50, c(0, 1)), 50L)
})

test_that("vectors longer than 2^31 - 1 are refused before any copy", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(!nzchar(Sys.which("bash")), "no bash")
  # 0:2^31 is a compact sequence: nothing is allocated unless a function
  # copies it.  In a child limited to 3 GB of address space a copy (16 GB)
  # would fail with R's allocation error instead of ours.
  code <- paste(
    "library(varkon); x <- 0:2^31",
    "e <- expression(qgl(x), qdgl(x), pgl(x), dgl(x), pgl(x, lower.tail = FALSE),",
    "  qgl(x, log.p = TRUE), qdgl(x, lower.tail = FALSE), dgl(x, log = TRUE),",
    "  qgl(0.5, x), pgl(1, 0, 1, x), dgl(1, 0, x, log = TRUE), rgl(x), rgl(2, x))",
    "for (k in seq_along(e)) cat(tryCatch({eval(e[[k]]); 'no error'},",
    "  error = conditionMessage), '\\n', sep = '')", sep = "\n")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  limited <- function(code) {
    f <- tempfile(fileext = ".R")
    writeLines(code, f)
    suppressWarnings(system2("bash", c("-c", shQuote(sprintf(
      "ulimit -v 3000000; R_LIBS=%s %s --vanilla %s", shQuote(libs),
      shQuote(file.path(R.home("bin"), "Rscript")), shQuote(f)))),
      stdout = TRUE, stderr = TRUE))
  }
  # A build that reserves much address space (a sanitizer's) cannot start
  # under the limit; under a preloaded sanitizer the attempt alone leaves a
  # report.
  skip_if(grepl("asan|ubsan", Sys.getenv("LD_PRELOAD")), "a sanitizer reserves more address space")
  probe <- limited("library(varkon); cat(qgl(0.5), '\\n', sep = '')")
  skip_if(!identical(probe, "0"), "R does not start under a 3 GB address space limit")
  out <- limited(code)
  expect_identical(out, rep("long vectors are not supported", 13))
})

test_that("the FKML maps give NaN and one warning for sets the core rejects", {
  cases <- list(
    quote(fkml2gl(0, 1, 1e300, 1e300)),  # xi rounds to 0
    quote(fkml2gl(0, Inf, 1, 1)),        # iqr 0
    quote(fkml2gl(0, 1e-320, 1, 1)),     # iqr beyond the double range
    quote(gl2fkml(chi = 0.3, xi = 1 - 1e-10)))
  for (cl in cases) {
    w <- warnings_of(r <- eval(cl))
    expect_identical(w, "NaNs produced", label = deparse(cl))
    expect_true(all(is.nan(r)), label = deparse(cl))
  }
  # Mixed with valid and invalid rows: one warning, the valid rows kept.
  w <- warnings_of(r <- fkml2gl(c(0, 1, 2), c(1, 1, -1), c(1e300, 0.2, 0.2), c(1e300, 0.3, 0.3)))
  expect_identical(w, "NaNs produced")
  expect_true(all(is.nan(r[c(1, 3), ])))
  expect_equal(unname(gl2fkml(r[2, ])[1, ]), c(1, 1, 0.2, 0.3), tolerance = 1e-12)
  w <- warnings_of(r <- gl2fkml(0, c(1, 1, -1), c(0.3, 0.3, 0), c(1 - 1e-10, 0.4, 0.5)))
  expect_identical(w, "NaNs produced")
  expect_true(all(is.nan(r[c(1, 3), ])) && all(is.finite(r[2, ])))
  # Round trips of ordinary sets are untouched.
  expect_equal(unname(fkml2gl(gl2fkml(1, 2, 0.3, 0.4))[1, ]), c(1, 2, 0.3, 0.4), tolerance = 1e-12)
})
