# Recycled closed forms on threads: the blocks of a long call run at once,
# and every bit, every warning (text and count) and the random stream are
# those of one thread.  The grain is forced down so that a few thousand
# elements (several blocks of 2048) take the threaded path.

sets_thr_call <- function(f, ...) .Call(paste0("varkon_", f, "_sets"), ..., PACKAGE = "varkon")

# The value's raw bytes, the warnings and the next uniform of expr with k
# threads (k capped at 2 under R CMD check's core limit).
sets_with <- function(k, expr, grain = 16) {
  k <- if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) min(k, 2) else k
  old <- options(varkon.threads = k)
  old_grain <- varkon:::.threads_grain(grain)
  on.exit({
    options(old)
    varkon:::.threads_grain(old_grain)
  })
  warn <- character()
  val <- withCallingHandlers(expr, warning = function(w) {
    warn <<- c(warn, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(bytes = bits(val), warn = warn, after = runif(1))
}

set.seed(51)
n_thr <- 9000  # five blocks, the last one short
P_thr <- cbind(rnorm(n_thr), runif(n_thr, 0.1, 3), runif(n_thr, -0.99, 0.99),
               runif(n_thr, 0.001, 0.999))
shared <- sample(n_thr, 3000)  # sets repeated within and across blocks
P_thr[shared, ] <- P_thr[rep(1:5, length.out = 3000), ]
odd <- sample(setdiff(seq_len(n_thr), shared), 60)
P_thr[odd[1:10], 1] <- NA                       # NA and NaN sets fill quietly
P_thr[odd[11:20], 3] <- NaN
P_thr[odd[21:30], 2] <- -1                      # invalid sets
P_thr[odd[31:40], 4] <- 0
P_thr[odd[41:45], ] <- rep(c(0, 1, 0, 1e-300), each = 5)  # degenerate shape
P_thr[odd[46:50], ] <- rep(c(0, 1, -1, 0), each = 5)      # limit cases
P_thr[odd[51:55], ] <- rep(c(2, 3, 1, 0), each = 5)
P_thr[odd[56:60], ] <- rep(c(0, 1, 0, 0.5 - 2 / sqrt(17)), each = 5)  # uniform
u_thr <- runif(n_thr)
u_thr[sample(n_thr, 6)] <- c(0, 1, NA, NaN, NA, NaN)

test_that("recycled qgl, qdgl and rgl on 2 and 4 threads: the bits and warnings of one", {
  valid <- setdiff(seq_len(n_thr), odd[1:45])
  out <- u_thr
  out[sample(n_thr, 4)] <- c(-0.5, 1.5, -Inf, Inf)  # probabilities outside [0, 1]
  cases <- list(
    list(f = "qgl", x = out, rows = seq_len(n_thr), warn = "NaNs produced"),
    list(f = "qdgl", x = out, rows = seq_len(n_thr), warn = "NaNs produced"),
    list(f = "qgl", x = u_thr, rows = valid, warn = character()),
    list(f = "qdgl", x = u_thr, rows = valid, warn = character()),
    list(f = "qgl", x = out, rows = valid, warn = "NaNs produced"),
    list(f = "rgl", x = n_thr, rows = seq_len(n_thr), warn = "NaNs produced"),
    list(f = "rgl", x = length(valid), rows = valid, warn = character()))
  for (cs in cases) {
    P <- P_thr[cs$rows, ]
    run <- function(k) {
      set.seed(17)
      sets_with(k, sets_thr_call(cs$f, cs$x, P[, 1], P[, 2], P[, 3], P[, 4]))
    }
    one <- run(1)
    expect_identical(one$warn, cs$warn, label = cs$f)
    for (k in c(2, 4)) expect_identical(run(k), one, label = paste(cs$f, k, "threads"))
  }
  # One thread at the real grain is the same call too.
  set.seed(17)
  real <- sets_with(1, sets_thr_call("qgl", out, P_thr[, 1], P_thr[, 2], P_thr[, 3], P_thr[, 4]),
                    grain = 0)
  set.seed(17)
  expect_identical(sets_with(4, sets_thr_call("qgl", out, P_thr[, 1], P_thr[, 2], P_thr[, 3],
                                              P_thr[, 4])), real)
})

test_that("on threads each set still gives the bits of its one-set call", {
  P <- P_thr[1:5000, ]
  x <- u_thr[1:5000]
  key <- apply(P, 1, function(r) paste(bits(r), collapse = ""))
  for (f in c("qgl", "qdgl")) {
    got <- sets_with(4, sets_thr_call(f, x, P[, 1], P[, 2], P[, 3], P[, 4]))
    want <- numeric(length(x))
    for (k in unique(key)) {
      i <- which(key == k)
      want[i] <- suppressWarnings(.Call(paste0("varkon_", f), x[i], P[i[1], 1], P[i[1], 2],
                                        P[i[1], 3], P[i[1], 4], PACKAGE = "varkon"))
    }
    expect_identical(got$bytes, bits(want), label = f)
  }
})

test_that("the R functions recycle on threads as on one", {
  P <- P_thr[1:6000, ]
  calls <- list(
    function() qgl(u_thr[1:6000], P[, 1], P[, 2], P[, 3], P[, 4]),
    function() qdgl(u_thr[1:6000], P[, 1], P[, 2], P[, 3], P[, 4]),
    function() rgl(6000, P[, 1], P[, 2], P[, 3], P[, 4]))
  for (cl in calls) {
    set.seed(3)
    one <- sets_with(1, cl())
    expect_identical(one$warn, "NaNs produced")
    for (k in c(2, 4)) {
      set.seed(3)
      expect_identical(sets_with(k, cl()), one)
    }
  }
})

test_that("recycled pgl and dgl on threads: each set's sweep, bits and warnings of one thread", {
  # A set per element, sets shared by many elements (in several groups of
  # all sizes), the odd sets (fills, invalid, closed forms), and one set
  # long enough (with the grain forced down) to be swept on threads itself.
  P <- P_thr
  P[1:800, ] <- rep(c(1, 2, 0.3, 0.4), each = 800)
  q <- suppressWarnings(qgl(u_thr, P[, 1], P[, 2], P[, 3], P[, 4]))
  q[sample(n_thr, 8)] <- c(NA, NaN, Inf, -Inf, 0, -0, NA, NaN)
  q[801:900] <- q[901:1000]  # repeated points
  for (f in c("pgl", "dgl")) {
    for (mx in c(5000L, 0L)) {
      set.seed(2)
      one <- sets_with(1, sets_thr_call(f, q, P[, 1], P[, 2], P[, 3], P[, 4], mx), grain = 500)
      expect_true("NaNs produced" %in% one$warn)
      if (mx == 0L) {
        # the first 50 points that ran out warn, one warning counts the rest
        expect_length(one$warn, 52)
        expect_match(one$warn[51], "^Reached maxit for [0-9]+ more points$")
      }
      for (k in c(2, 4)) {
        set.seed(2)
        got <- sets_with(k, sets_thr_call(f, q, P[, 1], P[, 2], P[, 3], P[, 4], mx), grain = 500)
        expect_identical(got, one, label = paste(f, mx, k, "threads"))
      }
    }
    # Each group gives its one-set call's bits, and its budget warnings come
    # in the order of the groups' first elements.
    key <- apply(P, 1, function(r) paste(bits(r), collapse = ""))
    want <- numeric(n_thr)
    warn <- character()
    more <- 0
    for (kk in unique(key)) {
      i <- which(key == kk)
      ww <- character()
      want[i] <- withCallingHandlers(
        .Call(paste0("varkon_", f), q[i], P[i[1], 1], P[i[1], 2], P[i[1], 3], P[i[1], 4], 3L,
              PACKAGE = "varkon"),
        warning = function(w) {
          ww <<- c(ww, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
      warn <- c(warn, grep("^Reached maxit for [qx]=", ww, value = TRUE))
      more <- more + sum(as.numeric(sub("^Reached maxit for ([0-9]+) more points$", "\\1",
                                        grep("more points$", ww, value = TRUE))))
    }
    got <- sets_with(4, sets_thr_call(f, q, P[, 1], P[, 2], P[, 3], P[, 4], 3L), grain = 500)
    expect_identical(got$bytes, bits(want), label = f)
    expect_gt(length(warn), 50)
    expect_identical(got$warn, c(head(warn, 50),
                                 sprintf("Reached maxit for %.0f more points", length(warn) - 50 + more),
                                 "NaNs produced"))
  }
})
