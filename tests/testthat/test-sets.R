# Recycled parameters in the compiled layer: every distinct parameter set
# gives, over the elements that use it and in their order, the bits of the
# one-set call; warnings come as R's own functions give them.

sets_call <- function(f, ...) .Call(paste0("varkon_", f, "_sets"), ..., PACKAGE = "varkon")
one_call <- function(f, x, par, maxit = 5000L) {
  if (f %in% c("pgl", "dgl")) {
    .Call(paste0("varkon_", f), x, par[1], par[2], par[3], par[4], maxit, PACKAGE = "varkon")
  } else {
    .Call(paste0("varkon_", f), x, par[1], par[2], par[3], par[4], PACKAGE = "varkon")
  }
}

# Parameter sets of every kind: the cases of the shape function, the limit
# points, the uniform, NA / NaN parameters and invalid ones.
set_table <- rbind(
  logistic = c(0, 1, 0, 0.5),
  s2 = c(1, 2, -0.4, 0.3),
  s3 = c(-1, 0.5, 0.4, 0.3),
  s4 = c(0, 1, 0.3, 0.6),
  s4b = c(3, 0.2, -0.7, 0.1),
  heavy = c(0, 1, 0.2, 0.97),
  neg = c(0, 1, -1, 0),
  pos = c(2, 3, 1, 0),
  uniform = c(0, 1, 0, 0.5 - 2 / sqrt(17)),
  na = c(NA, 1, 0, 0.5),
  nan = c(0, 1, NaN, 0.5),
  badiqr = c(0, -1, 0, 0.5),
  badshape = c(0, 1, 0.5, 0)
)
valid_rows <- c("logistic", "s2", "s3", "s4", "s4b", "heavy", "neg", "pos", "uniform")

# Expected result of a sets call: each set's elements through the one-set call.
by_set <- function(f, x, P) {
  key <- apply(P, 1, function(r) paste(bits(r), collapse = ""))
  out <- numeric(length(x))
  for (k in unique(key)) {
    i <- which(key == k)
    out[i] <- suppressWarnings(one_call(f, x[i], P[i[1], ]))
  }
  out
}

inputs <- function(f, n) {
  if (f %in% c("qgl", "qdgl")) {
    x <- runif(n)
    x[sample(n, 3)] <- c(0, 1, 0.5)
  } else {
    x <- qgl(runif(n), 0, 1, 0, 0.5) * 3
    x[sample(n, 2)] <- c(-Inf, Inf)
  }
  x[sample(n, 2)] <- c(NA, NaN)
  x
}

test_that("each distinct set gives the bits of its one-set call, in element order", {
  set.seed(31)
  for (f in c("qgl", "qdgl", "pgl", "dgl")) {
    for (rows in list(valid_rows, rownames(set_table))) {
      n <- 400
      P <- set_table[sample(rows, n, replace = TRUE), ]
      x <- inputs(f, n)
      got <- suppressWarnings(if (f %in% c("pgl", "dgl")) {
        sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4], 5000L)
      } else {
        sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4])
      })
      expect_bits(got, by_set(f, x, P))
    }
  }
})

test_that("a set per element: each element is its own one-point call", {
  set.seed(32)
  n <- 300
  P <- cbind(rnorm(n), runif(n, 0.1, 3), runif(n, -0.99, 0.99), runif(n, 0.001, 0.999))
  for (f in c("qgl", "qdgl", "pgl", "dgl")) {
    x <- inputs(f, n)
    got <- if (f %in% c("pgl", "dgl")) sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4], 5000L)
           else sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4])
    want <- vapply(seq_len(n), function(i) one_call(f, x[i], P[i, ]), 0)
    expect_bits(got, want)
  }
})

test_that("recycling to the longest argument, and an empty argument gives an empty result", {
  p <- c(0.1, 0.5, 0.9)
  expect_bits(sets_call("qgl", p, c(0, 10), 1, 0.2, 0.3),
              c(qgl(0.1, 0, 1, 0.2, 0.3), qgl(0.5, 10, 1, 0.2, 0.3), qgl(0.9, 0, 1, 0.2, 0.3)))
  expect_bits(sets_call("qgl", 0.25, 0, c(1, 2, 4), 0, 0.5), c(-0.5, -1, -2))
  expect_bits(sets_call("pgl", c(-1, 1), 0, 1, 0, c(0.3, 0.4, 0.5, 0.6), 5000L),
              c(pgl(-1, 0, 1, 0, 0.3), pgl(1, 0, 1, 0, 0.4), pgl(-1, 0, 1, 0, 0.5), pgl(1, 0, 1, 0, 0.6)))
  for (f in c("qgl", "qdgl")) {
    expect_identical(sets_call(f, numeric(0), 1:3, 1, 0, 0.5), numeric(0))
    expect_identical(sets_call(f, p, numeric(0), 1, 0, 0.5), numeric(0))
    expect_identical(sets_call(f, p, 0, 1, 0, numeric(0)), numeric(0))
  }
  expect_identical(sets_call("dgl", p, 1:2, numeric(0), 0, 0.5, 5000L), numeric(0))
  # Integer and logical parameters are taken as doubles.
  expect_bits(sets_call("qgl", p, 1:3, TRUE, 0L, 0.5), qgl(p, 0, 1, 0, 0.5) + 1:3)
})

test_that("one 'NaNs produced' per call at most, after the work; budget warnings per element", {
  p <- c(0.5, 2, -1, 0.3)
  expect_identical(warnings_of(r <- sets_call("qgl", p, 0, c(1, -1), 0, 0.5)), "NaNs produced")
  expect_bits(r, c(0, NaN, NaN, NaN))  # 3: outside [0, 1]; 2 and 4: iqr < 0
  expect_identical(warnings_of(sets_call("qdgl", p, 0:3, 1, c(0, 2), 0.5)), "NaNs produced")
  expect_identical(warnings_of(sets_call("qgl", c(0.5, 0.2), 0:1, 1, 0, 0.5)), character())
  # NA and NaN parameters fill without a warning, as in the one-set call.
  expect_identical(warnings_of(r <- sets_call("pgl", 1:4, c(NA, NaN), 1, 0, 0.5, 5000L)), character())
  expect_bits(r, c(NA, NaN, NA, NaN))
  expect_identical(warnings_of(sets_call("dgl", 1:6, 0, c(1, 0, -2), c(0, 5), 0.5, 5000L)),
                   "NaNs produced")
  # A budget of 0: each searched element warns once, in the one-set calls' order.
  x <- c(0.3, -0.2, 0.1, 0.7)
  want <- c(warnings_of(pgl(x[c(1, 3)], 0, 1, 0.3, 0.6, maxit = 0L)),
            warnings_of(pgl(x[c(2, 4)], 0, 1, 0.2, 0.6, maxit = 0L)))
  expect_gt(length(want), 0)
  expect_identical(warnings_of(sets_call("pgl", x, 0, 1, c(0.3, 0.2), 0.6, 0L)), want)
  want <- c(warnings_of(dgl(x[c(1, 3)], 0, 1, 0.3, 0.6, maxit = 0L)),
            warnings_of(dgl(x[c(2, 4)], 0, 1, 0.2, 0.6, maxit = 0L)), "NaNs produced")
  expect_identical(warnings_of(sets_call("dgl", c(x, 1, 1), 0, c(1, 1, 1, 1, -1, -1), c(0.3, 0.2), 0.6, 0L)),
                   want)
})

test_that("rgl: variate i is the quantile of the i-th uniform under set i", {
  n <- 500
  set.seed(33)
  P <- set_table[sample(rownames(set_table), n, replace = TRUE), ]
  set.seed(7)
  got <- suppressWarnings(sets_call("rgl", n, P[, 1], P[, 2], P[, 3], P[, 4]))
  after <- runif(1)
  set.seed(7)
  u <- runif(n)
  expect_identical(runif(1), after)  # one uniform per variate, whatever its set
  expect_bits(got, by_set("qgl", u, P))
  # Valid sets agree with the one-set generator's variates as well.
  set.seed(8); a <- sets_call("rgl", 4, 5, c(2, 2), 0.3, 0.4)
  set.seed(8); expect_bits(a, rgl(4, 5, 2, 0.3, 0.4))
  # Length of n as the count; recycling of shorter parameters.
  set.seed(9); a <- sets_call("rgl", c(9, 9, 9), 1:3, 1, 0, 0.5)
  set.seed(9); expect_bits(a, qgl(runif(3)) + 1:3)
  expect_identical(warnings_of(sets_call("rgl", 3, 0, c(1, -1), 0, 0.5)), "NaNs produced")
  set.seed(10); expect_bits(sets_call("rgl", 2, 1:2, numeric(0), 0, 0.5), c(NA_real_, NA_real_))
  expect_identical(runif(1), {set.seed(10); runif(1)})
  expect_identical(sets_call("rgl", 0, 1:2, 1, 0, 0.5), numeric(0))
})

test_that("argument errors", {
  for (f in c("qgl", "qdgl", "rgl")) {
    expect_error(sets_call(f, 0.5, c(0, 1), "a", 0, 0.5), "^Non-numeric argument$")
    expect_error(sets_call(f, "1", c(0, 1), 1, 0, 0.5), "^Non-numeric argument$")
  }
  for (f in c("pgl", "dgl")) {
    expect_error(sets_call(f, 0.5, c(0, 1), 1, factor("a"), 0.5, 5000L), "^Non-numeric argument$")
  }
  expect_error(sets_call("rgl", -1, c(0, 1), 1, 0, 0.5), "^n must be > 0$")
  expect_error(sets_call("rgl", NA, c(0, 1), 1, 0, 0.5), "^n must be > 0$")
})

test_that("closed forms over many blocks: a set met in several gives the same bits in each", {
  set.seed(34)
  n <- 5000
  P <- set_table[sample(c(valid_rows, "badiqr"), n, replace = TRUE), ]
  P[sample(n, 2000), 1] <- rnorm(2000)  # a mixture of shared and own sets
  u <- runif(n)
  for (f in c("qgl", "qdgl")) {
    expect_identical(warnings_of(got <- sets_call(f, u, P[, 1], P[, 2], P[, 3], P[, 4])),
                     "NaNs produced")
    expect_bits(got, by_set(f, u, P))
  }
})

test_that("degenerate shapes warn once per call, like the invalid sets", {
  # Exponents beyond a thousand: no double holds the quantile function.
  deg <- c(0, 1, 0, 1e-300)
  one <- warnings_of(r1 <- one_call("qgl", c(0.2, 0.7), deg))
  expect_identical(one, "NaNs produced")
  expect_bits(r1, c(NaN, NaN))
  P <- rbind(deg, c(0, 1, 0.9999999999, 1e-12), c(0, 1, 0.3, 0.6), c(0, 2, 0, 1e-300))
  for (f in c("qgl", "qdgl", "pgl", "dgl")) {
    x <- c(0.2, 0.4, 0.6, 0.8)
    w <- warnings_of(got <- if (f %in% c("pgl", "dgl")) {
      sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4], 5000L)
    } else {
      sets_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4])
    })
    expect_identical(w, "NaNs produced", label = f)
    expect_bits(got, by_set(f, x, P))
  }
  expect_identical(warnings_of(sets_call("rgl", 4, P[, 1], P[, 2], P[, 3], P[, 4])), "NaNs produced")
})
