# Shared by the tests of the distribution function and the density: the
# native caller, the library's formulas for a shape-function case, and the
# parameter sets and points the sweeps are probed with.
if (!is.loaded("inv_zeroin")) native_build("zeroin_caller.c")

shape <- function(name, u, theta = double()) .Call("inv_shape", name, as.double(u), as.double(theta), PACKAGE = "zeroin_caller")
cpow <- function(x, y) .Call("inv_pow", as.double(x), as.double(y), PACKAGE = "zeroin_caller")
ulps <- function(x, k) .Call("inv_ulps", as.double(x), as.integer(k), PACKAGE = "zeroin_caller")
zeroin <- function(target, upper, f, theta, maxit) {
  r <- .Call("inv_zeroin", target, 0, upper, f, paste0("d", f), theta, 0, as.integer(maxit),
             PACKAGE = "zeroin_caller")
  list(root = r[1], maxit = r[2])
}

LN2 <- 0.6931471805599453
LN3 <- 1.0986122886681098
LN3_HALF <- 0.5493061443340549
BIG <- .Machine$double.xmax
NEAR_ONE <- 1 - 2^-51
# A previous root above this bounds no search of a sweep (it has only
# absolute precision there); the density of a root above MIRROR_FROM is taken
# on the mirrored law.
SWEEP_TOP <- 1 - 2^-36
MIRROR_FROM <- 1 - 2^-10
XI_LAMBDA2 <- 0.014928749927334062
XI_LAMBDA1 <- 0.05278640450004207
odd_nan <- readBin(as.raw(c(0x23, 0x01, 0, 0, 0, 0, 0xf8, 0xff)), "double")

# The case, shape vector, shift and scale of a shape-function parameter set
# by the library's formulas, with both kinds of support ends: the closed forms
# L and U that the distribution function tests, and S(0) * scale + shift and
# S(1) * scale + shift that the density tests.
gl_case <- function(med, iqr, chi, xi) {
  if (chi == 0 && xi == 0.5) {
    f <- "S1"; theta <- double()
  } else if (xi == (chi + 1) * 0.5) {
    f <- "S2"; theta <- (0.5 - xi) / sqrt((1 - xi) * xi)
  } else if (xi == (1 - chi) * 0.5) {
    f <- "S3"; theta <- chi / sqrt(1 - chi * chi)
  } else {
    f <- "S4"
    alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
    beta <- (0.5 * chi) / sqrt(1 - chi * chi)
    theta <- c(beta + alpha, alpha - beta)
  }
  A <- shape(f, c(0.25, 0.5, 0.75), theta)
  D <- A[3] - A[1]
  scale <- iqr / D
  shift <- med - (A[2] * iqr) / D
  t0 <- theta[1]; t1 <- theta[length(theta)]
  L <- if (f %in% c("S3", "S4") && t0 > 0) shift - scale / t0 else -Inf
  U <- if (f %in% c("S2", "S4") && t1 > 0) scale / t1 + shift else Inf
  list(f = f, df = paste0("d", f), theta = theta, scale = scale, shift = shift,
       L = L, U = U,
       q0 = shape(f, 0, theta) * scale + shift, q1 = shape(f, 1, theta) * scale + shift,
       par = c(med, iqr, chi, xi))
}

# Parameter sets of every shape-function case, finite and infinite ends.
shape_sets <- list(
  S1 = c(0.7, 1.3, 0, 0.5),
  S2_finite = c(-2.5, 0.8, -0.4, (-0.4 + 1) * 0.5),
  S2_steep = c(1, 2, -0.8, (-0.8 + 1) * 0.5),
  S2_open = c(0, 1, 0.4, (0.4 + 1) * 0.5),
  S3_finite = c(3, 0.5, 0.4, (1 - 0.4) * 0.5),
  S3_steep = c(0, 1, 0.8, (1 - 0.8) * 0.5),
  S3_open = c(0, 1, -0.4, (1 + 0.4) * 0.5),
  S4_both = c(0, 1, 0.3, 0.2),
  S4_steep = c(-1, 3, 0, 0.02),
  S4_mixed = c(10, 0.1, -0.3, 0.05),
  S4_lower = c(0, 1, 0.5, 0.6),
  S4_open = c(0, 1, 0, 0.8))
cases <- lapply(shape_sets, function(p) gl_case(p[1], p[2], p[3], p[4]))

# Points of a shape case: both kinds of ends with their neighbours, the body,
# the tails, the infinities and the NaNs.
probe_points <- function(g) {
  p <- g$par
  ends <- c(g$L, g$U, g$q0, g$q1)
  ends <- ends[is.finite(ends)]
  near <- unlist(lapply(ends, function(e) ulps(e, -2:2)))
  body <- qgl(c(1e-9, 0.01, 0.2, 0.5, 0.77, 0.99, 1 - 1e-9), p[1], p[2], p[3], p[4])
  x <- c(near, body, p[1], -Inf, Inf, BIG, -BIG)
  x <- x[!duplicated(x)]
  c(NA, x[1:3], NaN, x[-(1:3)], odd_nan)
}

# Drops the points whose target overflows, whose budget warnings are the
# business of their own test.
no_overflow <- function(q, g) q[is.na(q) | is.infinite(q) | is.finite((q - g$shift) / g$scale)]
