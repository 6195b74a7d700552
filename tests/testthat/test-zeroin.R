# The exported root finder, called from native code by name.  The fixture
# wraps f and df so that every evaluation is counted.

zeroin <- function(target, lower, upper, f, theta = double(), maxit = 5000L,
                   tol = 0, df = paste0("d", f)) {
  r <- .Call("inv_zeroin", as.double(target), as.double(lower), as.double(upper),
             f, df, as.double(theta), as.double(tol), as.integer(maxit))
  list(root = r[1], maxit = r[2], nf = r[3], ndf = r[4], theta_ok = r[5] == 1)
}

EPS2 <- 2^-51
INT_MIN <- -2147483648

# The same search written over R doubles (IEEE, one rounding per operation),
# with the evaluations counted: it fixes the root's bits and the pass count.
zeroin_model <- function(target, lower, upper, f, df, maxit, tol = 0) {
  nf <- 0
  ndf <- 0
  F <- function(u) { nf <<- nf + 1; f(u) - target }
  D <- function(u) { ndf <<- ndf + 1; df(u) }
  out <- function(root, code) list(root = root, maxit = code, nf = nf, ndf = ndf)
  if (is.nan(target)) return(out(target, maxit))
  fl <- F(lower)
  fu <- F(upper)
  if (isTRUE(abs(fl) < EPS2)) return(out(lower, 0))
  if (isTRUE(abs(fu) < EPS2)) return(out(upper, 0))
  if (isTRUE(fl * fu > 0)) {
    lower <- 0
    upper <- 1
    fl <- F(0)
    fu <- F(1)
    if (isTRUE(fl * fu > 0)) return(out(NaN, maxit))
  }
  b <- lower; fb <- fl; c <- upper; fc <- fu
  passes <- 0
  # a budget below -1 only runs out after wrapping the 32-bit range
  allowed <- if (maxit >= -1) maxit + 1 else maxit + 1 + 2^32
  repeat {
    if (passes == allowed) return(out(c, -1))
    if (isTRUE(abs(fc) > abs(fb))) {
      t <- b; b <- c; c <- t
      t <- fb; fb <- fc; fc <- t
    }
    d <- D(c)
    half <- (b - c) * 0.5
    if (isTRUE(fc > 0)) { g <- -d; h <- fc } else { g <- d; h <- -fc }
    newton <- !isTRUE(abs(g) > .Machine$double.xmax) && isTRUE(abs(half * g) > h)
    step <- if (newton) h / g else half
    m <- c + step
    fm <- F(m)
    if (isTRUE(abs(step) <= abs(m) * EPS2 + tol * 0.5) || isTRUE(fm == 0))
      return(out(m, passes))
    passes <- passes + 1
    if (isTRUE(fc * fm < 0)) { b <- c; fb <- fc }
    c <- m
    fc <- fm
  }
}
S1 <- function(u) log(u) - log(1 - u)
dS1 <- function(u) 1 / u + 1 / (1 - u)

test_that("R's log gives the library's S1 and dS1 bit for bit, so the model is exact", {
  u <- c(0, 1e-300, 1e-10, 0.25, 0.3, 0.5, 0.75, 0.999, 1 - 2^-52, 1)
  expect_bits(shape("S1", u), S1(u))
  expect_bits(shape("dS1", u), dS1(u))
})

test_that("a NaN or NA target comes back bit for bit, maxit untouched, nothing evaluated", {
  odd_nan <- readBin(as.raw(c(0x23, 0x01, 0, 0, 0, 0, 0xf8, 0xff)), "double")
  for (t in list(NA_real_, NaN, odd_nan)) {
    for (b in c(7L, 0L, -1L, -5L)) {
      r <- zeroin(t, 0, 1, "S1", maxit = b)
      expect_bits(r$root, t)
      expect_identical(c(r$maxit, r$nf, r$ndf), c(b, 0, 0))
    }
  }
})

test_that("an end within 2^-51 of the target is returned with maxit 0 and no derivative", {
  t2 <- shape("S1", 0.2)
  cases <- list(
    # target, lower, upper, expected root
    list(t2, 0.2, 0.6, 0.2),             # lower end exact
    list(t2 + 2^-53, 0.2, 0.6, 0.2),     # lower end within the threshold
    list(t2, 0.1, 0.2, 0.2),             # upper end
    list(0, 0.5 - 2^-54, 0.5, 0.5 - 2^-54) # both qualify: lower first
  )
  for (cs in cases) {
    for (b in c(5000L, 0L, -1L, -5L)) {
      r <- zeroin(cs[[1]], cs[[2]], cs[[3]], "S1", maxit = b)
      expect_bits(r$root, cs[[4]])
      expect_identical(c(r$maxit, r$nf, r$ndf), c(0, 2, 0))
    }
  }
  # a residual of 2^-51 or more at either end is searched
  r <- zeroin(t2 + 2^-49, 0.2, 0.6, "S1")
  expect_gt(r$ndf, 0)
})

test_that("the ends 0 and 1 of a widened bracket get no end test", {
  th <- c(0.5, 1.5)                      # dS4(1) = 1, finite
  t1 <- shape("S4", 1, th)
  r <- zeroin(t1, 0, 0.5, "S4", th)
  # searched on [0, 1]: one Newton pass of length 0 lands on 1 exactly
  expect_identical(r[c("root", "maxit", "nf", "ndf", "theta_ok")],
                   list(root = 1, maxit = 0, nf = 5, ndf = 1, theta_ok = TRUE))
})

test_that("a bracket without a sign change is widened to [0, 1]", {
  t3 <- S1(0.3)
  for (br in list(c(0, 0.2), c(0.5, 0.9), c(0.31, 0.32))) {
    r <- zeroin(t3, br[1], br[2], "S1")
    m <- zeroin_model(t3, br[1], br[2], S1, dS1, 5000L)
    expect_bits(r$root, m$root)
    expect_identical(r[c("maxit", "nf", "ndf")], m[c("maxit", "nf", "ndf")])
    expect_lt(abs(r$root - 0.3), 4e-16)
    expect_gte(r$nf, 4)                  # two ends, then 0 and 1
  }
})

test_that("no sign change on [0, 1] gives R's NaN with maxit untouched", {
  th <- c(0.5, 0.5)                      # S4 finite at both ends
  f0 <- shape("S4", 0, th)
  f1 <- shape("S4", 1, th)
  expect_true(is.finite(f0) && is.finite(f1))
  for (t in c(f1 + 1, f1 * 2, f0 - 1)) {
    for (b in c(7L, -1L, -5L, NA_integer_)) {
      r <- zeroin(t, 0, 0.5, "S4", th, maxit = b)
      expect_bits(r$root, NaN)
      expect_identical(c(r$maxit, r$nf, r$ndf),
                       c(if (is.na(b)) INT_MIN else b, 4, 0))
    }
  }
})

test_that("S1 with target 0 on [0, 1] bisects once to exactly 0.5", {
  for (b in c(0L, 1L, 5000L, -5L, NA_integer_)) {
    r <- zeroin(0, 0, 1, "S1", maxit = b)
    expect_identical(c(r$root, r$maxit, r$nf, r$ndf), c(0.5, 0, 3, 1))
  }
})

test_that("the budget: B >= 0 allows B + 1 passes, -1 none, below -1 no practical limit", {
  t3 <- S1(0.3)
  full <- zeroin_model(t3, 0, 1, S1, dS1, 5000L)
  k <- full$maxit + 1                    # passes to converge
  expect_gt(k, 3)
  r <- zeroin(t3, 0, 1, "S1", maxit = 5000L)
  expect_bits(r$root, full$root)
  expect_identical(r$maxit, full$maxit)
  # -5 and the integer NA converge as with a large budget
  for (b in c(-5L, -2L, NA_integer_)) {
    r <- zeroin(t3, 0, 1, "S1", maxit = b)
    expect_bits(r$root, full$root)
    expect_identical(r[c("maxit", "nf", "ndf")], full[c("maxit", "nf", "ndf")])
  }
  # exactly enough: converged; one short: the last iterate with -1
  r <- zeroin(t3, 0, 1, "S1", maxit = k - 1L)
  expect_identical(r$maxit, k - 1)
  for (b in c(0L, 1L, k - 2L)) {
    r <- zeroin(t3, 0, 1, "S1", maxit = b)
    m <- zeroin_model(t3, 0, 1, S1, dS1, b)
    expect_identical(r$maxit, -1)
    expect_bits(r$root, m$root)
    expect_identical(c(r$nf, r$ndf), c(2 + b + 1, b + 1))
  }
  # budget 0: the one pass bisects [0, 1] to 0.5
  expect_bits(zeroin(t3, 0, 1, "S1", maxit = 0L)$root, 0.5)
  # budget -1: no pass, the upper end (1 after widening) comes back
  for (br in list(c(0, 1), c(0, 0.4), c(0, 0.2))) {
    r <- zeroin(t3, br[1], br[2], "S1", maxit = -1L)
    expect_identical(c(r$root, r$maxit, r$ndf), c(if (br[2] < 0.3) 1 else br[2], -1, 0))
  }
})

test_that("the search agrees with the model to the bit over a table of targets", {
  us <- c(1e-200, 1e-10, 0.001, 0.25, 0.3, 0.5 + 2^-40, 0.7, 0.999, 1 - 1e-12)
  brackets <- list(c(0, 1), c(0, 0.6), c(0, 0.30000000000000004), c(0.2, 0.9))
  for (u in us) for (br in brackets) for (b in c(5000L, 2L, -5L)) {
    t <- S1(u)
    r <- zeroin(t, br[1], br[2], "S1", maxit = b)
    m <- zeroin_model(t, br[1], br[2], S1, dS1, b)
    expect_bits(r$root, m$root)
    expect_identical(r[c("maxit", "nf", "ndf")], m[c("maxit", "nf", "ndf")])
  }
})

test_that("a relative step converges; a positive tol loosens it by tol/2", {
  t3 <- S1(0.3)
  for (tol in c(0, 1e-3, 0.1)) {
    r <- zeroin(t3, 0, 1, "S1", tol = tol)
    m <- zeroin_model(t3, 0, 1, S1, dS1, 5000L, tol = tol)
    expect_bits(r$root, m$root)
    expect_identical(r$maxit, m$maxit)
  }
  expect_lt(zeroin(t3, 0, 1, "S1", tol = 0.1)$maxit, zeroin(t3, 0, 1, "S1")$maxit)
})

test_that("the far tail S1(1e-300) needs close to a thousand passes", {
  t <- S1(1e-300)
  r <- zeroin(t, 0, 1, "S1", maxit = 100L)
  expect_identical(r$maxit, -1)
  expect_identical(c(r$nf, r$ndf), c(103, 101))
  r <- zeroin(t, 0, 1, "S1", maxit = 5000L)
  m <- zeroin_model(t, 0, 1, S1, dS1, 5000L)
  expect_bits(r$root, m$root)
  expect_identical(r$maxit, m$maxit)
  expect_gt(r$maxit, 900)
  expect_lt(r$maxit, 1100)
  expect_lt(abs(r$root / 1e-300 - 1), 1e-12)
  # the same passes with no practical limit
  expect_identical(zeroin(t, 0, 1, "S1", maxit = NA_integer_)$maxit, m$maxit)
})

test_that("every shape function is inverted closely, theta passed through", {
  sets <- list(list("S2", 0.4), list("S2", -0.6), list("S3", 0.7), list("S3", -0.3),
               list("S4", c(0.53, 0.22)), list("S4", c(-0.2, 1.3)), list("S4", c(1.7, -0.4)))
  for (s in sets) for (u in c(0.001, 0.2, 0.5, 0.8, 0.999)) {
    t <- shape(s[[1]], u, s[[2]])
    r <- zeroin(t, 0, 1, s[[1]], s[[2]])
    expect_true(r$theta_ok)
    expect_gte(r$maxit, 0)
    # the root solves the rounded equation to within an ulp of the target
    expect_lte(abs(shape(s[[1]], r$root, s[[2]]) - t), 2^-52 * max(1, abs(t)))
    expect_lt(abs(r$root - u), 1e-12 * u)
  }
})
