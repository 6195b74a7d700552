# The five functions describe one law: pgl inverts qgl, and the density is
# the reciprocal of the quantile density at the probability of the point.

# Every case: limits, uniform, and the shape cases with finite and open ends.
law_sets <- list(
  limit_neg = c(0, 1, -1, 0), limit_pos = c(1, 2, 1, 0),
  uniform2 = c(0.5, 1, 0, 0.014928749927334062), uniform1 = c(-3, 2, 0, 0.05278640450004207),
  S1 = c(0, 1, 0, 0.5), S1_wide = c(-4, 7, -0, 0.5),
  S2 = c(0, 1, -0.4, (-0.4 + 1) * 0.5), S2_open = c(0.3, 1.2, 0.4, (0.4 + 1) * 0.5),
  S3 = c(0, 1, 0.8, (1 - 0.8) * 0.5), S3_open = c(2, 0.5, -0.4, (1 + 0.4) * 0.5),
  S4 = c(0, 1, 0.3, 0.2), S4_steep = c(0, 3, 0, 0.02), S4_mixed = c(1, 0.1, -0.3, 0.05),
  S4_open = c(0, 1, 0, 0.8), S4_skew = c(-1, 1, 0.9, 0.3), S4_flat = c(0, 1, -0.95, 0.7))

# The shape function, theta and scale of a shape-function case.
shape_of <- function(p) {
  chi <- p[3]; xi <- p[4]
  if (chi == 0 && xi == 0.5) { f <- "S1"; theta <- double() }
  else if (xi == (chi + 1) * 0.5) { f <- "S2"; theta <- (0.5 - xi) / sqrt((1 - xi) * xi) }
  else if (xi == (1 - chi) * 0.5) { f <- "S3"; theta <- chi / sqrt(1 - chi * chi) }
  else {
    alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
    beta <- (0.5 * chi) / sqrt(1 - chi * chi)
    f <- "S4"; theta <- c(beta + alpha, alpha - beta)
  }
  A <- shape(f, c(0.25, 0.75), theta)
  list(df = paste0("d", f), theta = theta, scale = p[2] / (A[2] - A[1]))
}

u_body <- function() {
  set.seed(17)
  sort(c(seq(0.01, 0.99, by = 0.01), runif(200, 0.01, 0.99)))
}

test_that("pgl(qgl(u)) is u to within a few ulps over the body, in every case", {
  u <- u_body()
  for (nm in names(law_sets)) {
    p <- law_sets[[nm]]
    x <- qgl(u, p[1], p[2], p[3], p[4])
    expect_false(anyNA(x))
    r <- pgl(x, p[1], p[2], p[3], p[4], maxit = 5000L)
    # a few ulps of the probability scale, plus what the rounding of x carries
    slack <- 4 * 2^-52 + 2 * abs(x) * 2^-52 / qdgl(u, p[1], p[2], p[3], p[4])
    expect_true(all(abs(r - u) <= slack), label = nm)
    # visited one at a time the roots are as close
    r1 <- vapply(x[c(1, 50, 299)], pgl, 0, p[1], p[2], p[3], p[4], maxit = 5000L)
    expect_true(all(abs(r1 - u[c(1, 50, 299)]) <= slack[c(1, 50, 299)]), label = nm)
  }
})

test_that("dgl(x) is 1/qdgl(pgl(x)) in every case", {
  u <- u_body()
  for (nm in names(law_sets)) {
    p <- law_sets[[nm]]
    x <- qgl(u, p[1], p[2], p[3], p[4])
    d <- dgl(x, p[1], p[2], p[3], p[4], maxit = 5000L)
    e <- 1 / qdgl(pgl(x, p[1], p[2], p[3], p[4], maxit = 5000L), p[1], p[2], p[3], p[4])
    expect_true(all(d > 0), label = nm)
    expect_equal(d, e, tolerance = 1e-12, label = nm)
  }
})

test_that("inside the support pgl and dgl run the same searches", {
  u <- u_body()
  for (nm in grep("^S", names(law_sets), value = TRUE)) {
    p <- law_sets[[nm]]
    s <- shape_of(p)
    set.seed(23)
    x <- sample(qgl(u, p[1], p[2], p[3], p[4]))
    r <- pgl(x, p[1], p[2], p[3], p[4], maxit = 5000L)
    expect_bits(dgl(x, p[1], p[2], p[3], p[4], maxit = 5000L),
                1 / (shape(s$df, r, s$theta) * s$scale))
  }
})

test_that("the lower tail of pgl mirrors the upper through the reflected law", {
  u <- u_body()
  for (nm in c("S2", "S3", "S4_skew", "limit_neg")) {
    p <- law_sets[[nm]]
    x <- qgl(u, p[1], p[2], p[3], p[4])
    up <- pgl(x, p[1], p[2], p[3], p[4], lower.tail = FALSE, maxit = 5000L)
    expect_equal(up, 1 - u, tolerance = 1e-13, label = nm)
    # and the density is symmetric under the reflection
    expect_equal(dgl(-x, -p[1], p[2], -p[3], p[4], maxit = 5000L),
                 dgl(x, p[1], p[2], p[3], p[4], maxit = 5000L), tolerance = 1e-12, label = nm)
  }
})
