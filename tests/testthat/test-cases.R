# Which formula a parameter point gets, proved by the bits of the result: the
# reference below writes every formula out in R with the same grouping (R does
# each double operation on its own), R's log and sqrt being the platform's,
# and pow taken from the platform through the native fixture (R's ^ treats
# some exponents specially).

if (!is.loaded("closed_pow")) native_build("closed_caller.c")
pw <- function(x, y) .Call("closed_pow", as.double(x), as.double(y), PACKAGE = "closed_caller")

LN3 <- 1.0986122886681098
XI_LAMBDA2 <- 0.014928749927334062
XI_LAMBDA1 <- 0.05278640450004207

ref_S <- list(
  S1 = function(u, t) log(u) - log(1 - u),
  S2 = function(u, t) log(u) - (pw(1 - u, t[1]) - 1) / t[1],
  S3 = function(u, t) (pw(u, t[1]) - 1) / t[1] - log(1 - u),
  S4 = function(u, t) (pw(u, t[1]) - 1) / t[1] - (pw(1 - u, t[2]) - 1) / t[2]
)
ref_dS <- list(
  S1 = function(u, t) 1 / u + 1 / (1 - u),
  S2 = function(u, t) pw(1 - u, t[1] - 1) + 1 / u,
  S3 = function(u, t) pw(u, t[1] - 1) + 1 / (1 - u),
  S4 = function(u, t) pw(u, t[1] - 1) + pw(1 - u, t[2] - 1)
)
ref_theta <- function(kase, chi, xi) {
  switch(kase,
    S2 = (0.5 - xi) / sqrt((1 - xi) * xi),
    S3 = chi / sqrt(1 - chi * chi),
    S4 = {
      alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
      beta <- (0.5 * chi) / sqrt(1 - chi * chi)
      c(beta + alpha, alpha - beta)
    },
    numeric(0))
}
# Quantile (what = "q") or quantile density (what = "qd") of the named case at
# probabilities inside [0, 1].
ref_gl <- function(what, kase, p, med, iqr, t) {
  if (kase == "limneg") {
    return(if (what == "q") log(p + p) * (iqr / LN3) + med else (iqr / LN3) / p)
  }
  if (kase == "limpos") {
    return(if (what == "q") log(2 - (p + p)) * (-iqr / LN3) + med else (iqr / LN3) / (1 - p))
  }
  if (kase == "unif") {
    return(if (what == "q") p * (med + iqr) + (1 - p) * (med - iqr)
           else rep((med + iqr) - (med - iqr), length(p)))
  }
  S <- ref_S[[kase]]
  d <- S(0.75, t) - S(0.25, t)
  if (what == "q") S(p, t) * (iqr / d) + (med - (S(0.5, t) * iqr) / d)
  else ref_dS[[kase]](p, t) * (iqr / d)
}

P <- c(0, 2^-1074, 1e-300, 1e-10, 0.001, 0.1, 0.25, 1 / 3, 0.5, 0.6, 0.75, 0.9,
       0.999, 1 - 2^-53, 1)
# Two locations and scales; with 4.315, iqr / ln 3 and iqr * (1 / ln 3) part.
MEDIQR <- list(c(1.5, 2.5), c(-0.3, 4.315))
MED <- 1.5
IQR <- 2.5

# chi, xi, the case they must select, its shape vector (by default what that
# case's formula gives) and a case whose formulas must give other bits.
cases <- list(
  list("chi=-1 limit", -1, 0, "limneg"),
  list("chi=-1, xi=-0", -1, -0, "limneg"),
  list("chi=+1 limit", 1, 0, "limpos"),
  list("chi=+1, xi=-0", 1, -0, "limpos"),
  list("S1", 0, 0.5, "S1", other = "S4"),
  list("S1 with chi=-0", -0, 0.5, "S1", other = "S4"),
  list("S2 equality", 0.2, 0.6, "S2", other = "S4"),
  list("S3 equality", 0.2, 0.4, "S3", other = "S4"),
  list("S2 equality, chi<0", -0.6, 0.2, "S2", other = "S4"),
  list("S3 equality, chi<0", -0.6, 0.8, "S3", other = "S4"),
  # Points where sqrt(1 - chi * chi) and sqrt((1 - chi) * (1 + chi)) part.
  list("S3 equality, steep", 0.9838121896609664, (1 - 0.9838121896609664) * 0.5, "S3"),
  list("S2 equality, steep", -0.97321933368220925, (-0.97321933368220925 + 1) * 0.5, "S2"),
  list("S2 equality, xi - xi*xi", 0.40474807191640139, (0.40474807191640139 + 1) * 0.5, "S2"),
  list("S4 steep", -0.78411274822428823, 0.3, "S4"),
  list("uniform XI_LAMBDA2", 0, XI_LAMBDA2, "unif", other = "S4"),
  list("uniform XI_LAMBDA1", 0, XI_LAMBDA1, "unif", other = "S4"),
  list("uniform XI_LAMBDA1, chi=-0", -0, XI_LAMBDA1, "unif", other = "S4"),
  list("XI_LAMBDA2 - 1 ulp", 0, 0x1.e92f6e5aa1c7fp-7, "S4", other = "unif"),
  list("XI_LAMBDA2 + 1 ulp", 0, 0x1.e92f6e5aa1c81p-7, "S4", other = "unif"),
  list("XI_LAMBDA1 - 1 ulp", 0, 0x1.b06d1d2009137p-5, "S4", other = "unif"),
  list("XI_LAMBDA1 + 1 ulp", 0, 0x1.b06d1d2009139p-5, "S4", other = "unif"),
  list("S4", 0.2, 0.3, "S4"),
  list("S4 chi=0", 0, 0.3, "S4"),
  list("S4 light tails", -0.7, 0.05, "S4"),
  list("S4 heavy tails", 0.9, 0.9, "S4"),
  list("S4 near chi=1", 0.999, 0.5, "S4"),
  # Shape vectors with an exponent of exactly 0: the logarithm takes its place.
  list("S2 with exponent 0 -> S1", 1e-17, 0.5, "S1", other = "S3"),
  list("S4 with theta[0]=0 -> S2", -0x1.72aaba36972a1p-1, 0x1.1aaa8b92d1abdp-3, "S2",
       t = 0x1.0ca906480bc0ap+0),
  list("S4 with theta[1]=0 -> S3", 0x1.ce4f2e83221a4p-1, 0x1.8d868be6ef2dfp-5, "S3",
       t = 0x1.0cf0d5f995943p+1)
)

test_that("the zero-exponent points have the shape vectors they are chosen for", {
  s2 <- ref_theta("S2", 1e-17, 0.5)
  expect_identical(c(s2, 0.5 == (1e-17 + 1) * 0.5), c(0, 1))
  expect_bits(ref_theta("S4", -0x1.72aaba36972a1p-1, 0x1.1aaa8b92d1abdp-3),
              c(0, 0x1.0ca906480bc0ap+0))
  expect_bits(ref_theta("S4", 0x1.ce4f2e83221a4p-1, 0x1.8d868be6ef2dfp-5),
              c(0x1.0cf0d5f995943p+1, 0))
  # The uniform points, as 0.5 - 2/sqrt(17) and 0.5 - 1/sqrt(5) in double.
  expect_bits(c(0.5 - 2 / sqrt(17), 0.5 - 1 / sqrt(5)), c(XI_LAMBDA2, XI_LAMBDA1))
})

test_that("every parameter point selects its case: qgl and qdgl bit for bit", {
  for (mi in MEDIQR) for (cs in cases) {
    chi <- cs[[2]]
    xi <- cs[[3]]
    kase <- cs[[4]]
    t <- if (is.null(cs$t)) ref_theta(kase, chi, xi) else cs$t
    for (what in c("q", "qd")) {
      fn <- if (what == "q") qgl else qdgl
      got <- fn(P, mi[1], mi[2], chi, xi)
      expect_bits(got, ref_gl(what, kase, P, mi[1], mi[2], t))
      # Finite inside the support in every case (also where an exponent was 0).
      expect_true(all(is.finite(got[P >= 0.001 & P <= 0.999])), label = paste(cs[[1]], what))
      if (!is.null(cs$other)) {
        alt <- suppressWarnings(
          ref_gl(what, cs$other, P, mi[1], mi[2], ref_theta(cs$other, chi, xi)))
        expect_false(identical(bits(got), bits(alt)), label = paste(cs[[1]], what, "vs", cs$other))
      }
    }
  }
})

test_that("the median is exactly med where the anchors make it so", {
  for (cs in list(c(-1, 0), c(1, 0), c(0, 0.5), c(-0, 0.5), c(0, 0.3), c(0, 0.95),
                  c(1e-17, 0.5))) {
    expect_bits(qgl(0.5, -7.25, 3, cs[1], cs[2]), -7.25)
  }
})

test_that("invalid shape points give NaN everywhere and one warning", {
  bad <- list(c(-1, 0.3), c(0.5, 0), c(1, 0.5), c(-1, 0.5), c(0, 1), c(0, 0), c(0, -0.1),
              c(-1.5, 0.5), c(0.3, 1.5), c(1, 1), c(-1, 1), c(Inf, 0.5), c(0, -Inf))
  for (b in bad) {
    for (fn in list(qgl, qdgl)) {
      w <- warnings_of(r <- fn(c(0.5, NA, 0.1, 2), MED, IQR, b[1], b[2]))
      expect_bits(r, rep(NaN, 4))
      expect_identical(w, "NaNs produced")
      expect_identical(warnings_of(r <- fn(numeric(0), MED, IQR, b[1], b[2])), "NaNs produced")
      expect_identical(r, numeric(0))
    }
  }
})

# med, iqr, chi, xi, the fill, whether one warning comes.  The first test that
# holds wins: NA of med/iqr, NaN of med/iqr, iqr <= 0, NA of chi/xi, NaN of
# chi/xi, and only then the shape domain.
screening <- list(
  list(NA, 1, 0, 0.5, NA, FALSE),
  list(1, NA, 0, 0.5, NA, FALSE),
  list(NA, -1, 0, 0.5, NA, FALSE),
  list(NaN, NA, 0, 0.5, NA, FALSE),
  list(NaN, 1, 0, 0.5, NaN, FALSE),
  list(1, NaN, 0, 0.5, NaN, FALSE),
  list(NaN, -1, NA, 0.5, NaN, FALSE),
  list(NaN, 1, NA, 0.5, NaN, FALSE),
  list(1, 0, 0, 0.5, NaN, TRUE),
  list(1, -0, 0, 0.5, NaN, TRUE),
  list(1, -Inf, 0, 0.5, NaN, TRUE),
  list(1, 0, NA, NaN, NaN, TRUE),
  list(1, -1, 0, NA, NaN, TRUE),
  list(1, 1, NA, 0.5, NA, FALSE),
  list(1, 1, 0, NA, NA, FALSE),
  list(1, 1, NaN, NA, NA, FALSE),
  list(1, 1, NA, 7, NA, FALSE),
  list(1, 1, NaN, 0.5, NaN, FALSE),
  list(1, 1, 0, NaN, NaN, FALSE),
  list(1, 1, NaN, 7, NaN, FALSE),
  list(1, 1, 5, NaN, NaN, FALSE)
)

test_that("parameter screening: fills and warnings in their order, for qgl, qdgl and rgl", {
  for (s in screening) {
    expected_w <- if (s[[6]]) "NaNs produced" else character()
    args <- s[1:4]
    for (fn in list(qgl, qdgl)) {
      w <- warnings_of(r <- do.call(fn, c(list(c(0.5, NA, NaN, -1, 0)), args)))
      expect_bits(r, rep(s[[5]], 5))
      expect_identical(w, expected_w)
      # Also with no elements: the warning is the same.
      w <- warnings_of(r <- do.call(fn, c(list(numeric(0)), args)))
      expect_identical(list(r, w), list(numeric(0), expected_w))
    }
    set.seed(3)
    seed <- .Random.seed
    w <- warnings_of(r <- do.call(rgl, c(list(3), args)))
    expect_bits(r, rep(s[[5]], 3))
    expect_identical(w, expected_w)
    expect_identical(.Random.seed, seed)
  }
})

test_that("infinite med or iqr pass the screening", {
  # An infinite med follows IEEE arithmetic.
  p <- c(0, 0.3, 0.5, 1)
  for (mi in list(c(Inf, 1), c(-Inf, 1))) {
    expect_identical(warnings_of(r <- qgl(p, mi[1], mi[2], 0, 0.5)), character())
    expect_bits(r, ref_gl("q", "S1", p, mi[1], mi[2]))
  }
  # An infinite iqr is the limit law over the whole line: med at 1/2.
  expect_identical(warnings_of(r <- qgl(p, 0, Inf, 0, 0.5)), character())
  expect_bits(r, c(-Inf, -Inf, 0, Inf))
  expect_identical(is.nan(qgl(p, Inf, 1, 0, 0.5)), c(TRUE, FALSE, FALSE, FALSE))
  expect_bits(qgl(p, -Inf, 1, -1, 0), rep(-Inf, 4))
  expect_bits(qdgl(p, Inf, 1, 0, 0.5), qdgl(p, 0, 1, 0, 0.5))
})
