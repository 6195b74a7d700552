# The summaries against independent references: mpfr quadrature of the
# quantile function for the moments and L-moments, the quantile function
# itself for the shape statistics and the support, and gld's FKML quantile
# function for the conversions.

# (chi, xi) of the exponents (a, b) of u and 1 - u, solved in closed form.
shape_of <- function(a, b) {
  be <- (a - b) / 2
  al <- (a + b) / 2
  c(chi = 2 * be / sqrt(1 + 4 * be^2), xi = 0.5 - al / sqrt(1 + 4 * al^2))
}

# Shapes that stress the closed forms: exponents 0 (the logistic and the two
# log lines), of 1e-8 and 1e-3, near -1/k for k = 1..4, large, near each
# other, and general ones.
summary_shapes <- rbind(
  logistic = c(0, 0.5), s4 = c(0.3, 0.4), s4_light = c(-0.5, 0.2),
  s2 = c(0.2, 0.6), s3 = c(0.2, 0.4),
  a_1e8 = shape_of(1e-8, 0.5), b_1e8 = shape_of(-0.2, 1e-8),
  both_1e3 = shape_of(1e-3, 2e-3), a_1e3 = shape_of(1e-3, 3),
  near_m1 = shape_of(-0.99, 0.2), near_m2 = shape_of(1, -0.49),
  near_m3 = shape_of(0.3, -0.33), near_m4 = shape_of(-0.249, 0.3),
  large = shape_of(30, 50), mixed = shape_of(2, 4.9), near_sym = c(1e-3, 0.3),
  tiny_asym = c(1e-6, 0.3), tiny_asym_log = c(2e-6, 0.5)
)

test_that("moments and L-moments match mpfr quadrature of the quantile function", {
  skip_if_not_installed("Rmpfr")
  for (nm in rownames(summary_shapes)) {
    s <- summary_shapes[nm, ]
    e <- ref_exponents(s[1], s[2])
    ref <- ref_summaries(ref_quantiles(1.5, 2, e[1], e[2]))
    got <- c(glmoments(1.5, 2, s[1], s[2]), gllmoments(1.5, 2, s[1], s[2]))
    have <- is.finite(ref)
    expect_true(all(is.finite(got[have])), label = nm)
    expect_lt(summary_rel_err(got[have], ref[have]), 1e-10, label = nm)
  }
})

test_that("the limit points and the uniform points match their quadrature", {
  skip_if_not_installed("Rmpfr")
  cases <- list(neg = c(-1, 0), pos = c(1, 0), unif = c(0, 0.5 - 2 / sqrt(17)),
                unif = c(0, 0.5 - 1 / sqrt(5)))
  for (i in seq_along(cases)) {
    s <- cases[[i]]
    ref <- ref_summaries(ref_quantiles(-3, 0.5, kind = names(cases)[i]))
    got <- c(glmoments(-3, 0.5, s[1], s[2]), gllmoments(-3, 0.5, s[1], s[2]))
    expect_lt(summary_rel_err(got, ref), 1e-12, label = paste(s, collapse = ", "))
  }
})

test_that("moments that do not exist follow the tail that diverges", {
  # (a, b) -> mean, variance, skewness, kurtosis
  cases <- list(
    list(c(-1.5, 0.3), c(-Inf, Inf, NaN, Inf)),
    list(c(0.3, -1.1), c(Inf, Inf, NaN, Inf)),
    list(c(-1.2, -1.1), c(NaN, Inf, NaN, Inf)),
    list(c(-0.5, 0.2), c(NA, Inf, NaN, Inf)),
    list(c(0.2, -0.34), c(NA, NA, NaN, Inf)),
    list(c(-0.26, 0.2), c(NA, NA, NA, Inf))
  )
  for (cs in cases) {
    s <- shape_of(cs[[1]][1], cs[[1]][2])
    got <- glmoments(0, 1, s[1], s[2])[1, ]
    want <- cs[[2]]
    fixed <- !is.na(want) | is.nan(want)
    expect_identical(unname(got[fixed]), want[fixed], label = paste(cs[[1]], collapse = ", "))
    expect_true(all(is.finite(got[!fixed])))
    l <- gllmoments(0, 1, s[1], s[2])[1, ]
    if (min(cs[[1]]) <= -1) {
      expect_identical(unname(l), c(want[1], rep(NaN, 5)))
    } else {
      expect_true(all(is.finite(l)))
    }
  }
})

test_that("symmetric shapes have skewness, l3, tau3 and Bowley exactly 0", {
  xi <- c(0.5, 0.3, 0.05, 0.9)
  expect_identical(unname(glmoments(2, 1, 0, xi[1:3])[, "mean"]), rep(2, 3))
  expect_identical(unname(glmoments(2, 1, 0, xi[1:3])[, "skewness"]), rep(0, 3))
  expect_identical(unname(gllmoments(2, 1, 0, xi[1:3])[, c("l3", "tau3")]), matrix(0, 3, 2))
  expect_identical(unname(glshape(chi = 0, xi = xi)[, "bowley"]), rep(0, 4))
})

# Shapes away from exponents near 0, where the compiled quantile function is
# accurate to a few ulps; the octiles and ends of qgl are the reference.
octile_shapes <- rbind(c(0, 0.5), c(0.3, 0.4), c(-0.5, 0.2), c(0.2, 0.6), c(0.2, 0.4),
                       c(0.9, 0.1), c(-0.7, 0.85), c(0, 0.01), c(0.6, 0.02), c(-1, 0),
                       c(1, 0), c(0, 0.5 - 1 / sqrt(5)), c(0, 0.5 - 2 / sqrt(17)))

test_that("Bowley and Moors agree with qgl at the octiles", {
  for (i in seq_len(nrow(octile_shapes))) {
    s <- octile_shapes[i, ]
    q <- qgl((1:7) / 8, 0, 1, s[1], s[2])
    ref <- c((q[6] + q[2] - 2 * q[4]) / (q[6] - q[2]), (q[7] - q[5] + q[3] - q[1]) / (q[6] - q[2]))
    got <- glshape(5, 3, s[1], s[2])[1, ]
    expect_equal(unname(got), ref, tolerance = 1e-12, label = paste(s, collapse = ", "))
  }
  expect_identical(glshape(chi = 0.3, xi = 0.4)[1, ], .glshape_ab(0.3, 0.4))
})

test_that("the Jacobian of Bowley and Moors matches central differences", {
  for (s in list(c(0.3, 0.4), c(0, 0.5), c(0.2, 0.6), c(-0.7, 0.05), c(0.5, 0.01), c(0.1, 0.9))) {
    h <- 1e-5
    k <- 1e-4 * min(s[2], 1 - s[2]) # steps within the scale on which xi acts
    fd <- cbind((.glshape_ab(s[1] + h, s[2]) - .glshape_ab(s[1] - h, s[2])) / (2 * h),
                (.glshape_ab(s[1], s[2] + k) - .glshape_ab(s[1], s[2] - k)) / (2 * k))
    j <- .glshape_jac(s[1], s[2])
    expect_identical(j$value, .glshape_ab(s[1], s[2]))
    expect_equal(unname(j$jacobian), unname(fd), tolerance = 1e-7, label = paste(s, collapse = ", "))
  }
})

test_that("the support is qgl at 0 and 1", {
  for (i in seq_len(nrow(octile_shapes))) {
    s <- octile_shapes[i, ]
    ref <- qgl(c(0, 1), -2, 3, s[1], s[2])
    got <- unname(glsupport(-2, 3, s[1], s[2])[1, ])
    expect_identical(is.infinite(got), is.infinite(ref))
    expect_equal(got, ref, tolerance = 1e-13, label = paste(s, collapse = ", "))
  }
})

# gld is a peer to compare with, not a dependency of the package: it is
# looked up by name, and the test is skipped where it is not installed.
peer_fkml_qgl <- function() {
  peer <- "gld"
  if (!requireNamespace(peer, quietly = TRUE)) return(NULL)
  q <- getExportedValue(peer, "qgl")
  function(p, l) q(p, lambda1 = l[1], lambda2 = l[2], lambda3 = l[3], lambda4 = l[4], param = "fkml")
}

test_that("the conversions give gld's FKML quantile function", {
  fkml_q <- peer_fkml_qgl()
  if (is.null(fkml_q)) skip("package gld is not installed")
  p <- c(0.001, 0.1, 0.25, 0.5, 0.8, 0.999)
  sets <- rbind(c(1, 2, 0.3, 0.4), c(-4, 0.5, -0.5, 0.2), c(0, 1, 0, 0.5), c(10, 3, 0.2, 0.6),
                c(10, 3, 0.2, 0.4), c(0, 1, 0.9, 0.1), c(0, 1, 0, 0.5 - 1 / sqrt(5)))
  for (i in seq_len(nrow(sets))) {
    s <- sets[i, ]
    lam <- gl2fkml(s)[1, ]
    ref <- fkml_q(p, lam)
    expect_equal(qgl(p, s), ref, tolerance = 1e-12, label = paste(s, collapse = ", "))
  }
  # And from lambdas: the log cases included.
  lams <- rbind(c(0, 1, 0.5, 0.2), c(2, 0.3, 0, 0.4), c(2, 0.3, -0.3, 0), c(1, 2, 0, 0),
                c(0, 1, -0.2, 1.5))
  for (i in seq_len(nrow(lams))) {
    l <- lams[i, ]
    g <- fkml2gl(l)[1, ]
    ref <- fkml_q(p, l)
    expect_equal(qgl(p, g), ref, tolerance = 1e-12, label = paste(l, collapse = ", "))
  }
})

test_that("the conversions are inverse to each other and land on the log lines", {
  sets <- rbind(c(1, 2, 0.3, 0.4), c(-4, 0.5, -0.5, 0.2), c(1e3, 1e-3, 0.7, 0.9), c(0, 1, -0.8, 0.05))
  for (i in seq_len(nrow(sets))) {
    back <- fkml2gl(gl2fkml(sets[i, ])[1, ])[1, ]
    expect_equal(unname(back), sets[i, ], tolerance = 8 * .Machine$double.eps)
  }
  lam <- c(0.5, 2, -0.3, 1.7)
  expect_equal(unname(gl2fkml(fkml2gl(lam)[1, ])[1, ]), lam, tolerance = 16 * .Machine$double.eps)
  # An exponent 0 gives a shape on the line where the log is taken.
  b <- c(-0.7, -1e-9, 1e-9, 0.4, 5)
  on2 <- fkml2gl(0, 1, 0, b)
  expect_identical(on2[, "xi"], (on2[, "chi"] + 1) * 0.5)
  on3 <- fkml2gl(0, 1, b, 0)
  expect_identical(on3[, "xi"], (1 - on3[, "chi"]) * 0.5)
  expect_identical(unname(fkml2gl(3, 1, 0, 0)[1, 3:4]), c(0, 0.5))
  # The log lines and the uniform points come back with exact exponents.
  expect_identical(unname(gl2fkml(0, 1, on2[, "chi"], on2[, "xi"])[, 3]), rep(0, 5))
  expect_identical(unname(fkml2gl(0, 1, c(1, 2), c(1, 2))[, "xi"]),
                   c(0.5 - 1 / sqrt(5), 0.5 - 2 / sqrt(17)))
  # The limit points have no FKML image.
  expect_silent(lim <- gl2fkml(0, 1, c(-1, 1), 0))
  expect_identical(lim, matrix(NaN, 2, 4, dimnames = list(NULL, paste0("lambda", 1:4))))
})

test_that("the summaries take the parameters as qgl does, recycled", {
  funs <- list(glmoments, gllmoments, glshape, glsupport, gl2fkml)
  cols <- list(c("mean", "variance", "skewness", "kurtosis"),
               c("l1", "l2", "l3", "l4", "tau3", "tau4"), c("bowley", "moors"),
               c("lower", "upper"), paste0("lambda", 1:4))
  med <- c(0, 1, 2, -1)
  chi <- c(-0.5, 0, 0.3, 0.3)
  xi <- c(0.2, 0.5, 0.4, 0.4)
  for (k in seq_along(funs)) {
    f <- funs[[k]]
    all4 <- f(med, 2, chi, xi)
    expect_true(is.matrix(all4) && is.double(all4))
    expect_identical(dimnames(all4), list(NULL, cols[[k]]))
    for (i in 1:4) expect_identical(all4[i, , drop = FALSE], f(med[i], 2, chi[i], xi[i]))
    expect_identical(f(c(1, 2, 0.3, 0.4)), f(1, 2, 0.3, 0.4))
    expect_identical(nrow(f(c(1, 2, 0.3, 0.4), iqr = 1)), 4L)
    expect_identical(f(), f(0, 1, 0, 0.5))
    expect_identical(dim(f(numeric(0))), c(0L, length(cols[[k]])))
    # NA and NaN rows stay apart, without warning; invalid sets warn once.
    r <- expect_silent(f(c(NA, NaN, 0), 1))
    expect_identical(is.nan(r[, 1]), c(FALSE, TRUE, FALSE))
    expect_true(is.na(r[1, 1]))
    w <- warnings_of(r <- f(0, c(-1, 1, 0), c(0, 2, 0), 0.5))
    expect_identical(w, "NaNs produced")
    expect_true(all(is.nan(r[c(1, 3), ])) && all(is.nan(r[2, ])))
    expect_error(f("a"), "Non-numeric argument", fixed = TRUE)
  }
  expect_identical(warnings_of(fkml2gl(0, c(1, -1), 0.1, 0.1)), "NaNs produced")
  expect_identical(dimnames(fkml2gl(0, 1, 1, 1)), list(NULL, c("med", "iqr", "chi", "xi")))
  expect_identical(fkml2gl(c(0, 2, 0.1, 0.3)), fkml2gl(0, 2, 0.1, 0.3))
})
