# The call table of the memory-checking stages (valgrind, gctorture, and the
# sanitizer run after the suite).  vk_calls() returns a named list of
# functions of no arguments.  Together they reach every R entry point through
# every branch of argument intake, screening, case selection and element
# handling (NaN elements, both support tests, searches, exhausted and widened
# searches, overflowing targets, both support ends of the density), with
# inputs stored as doubles, integers and logicals, four-element med vectors of
# every storage type, and (when the native shim is loaded) every function
# that the library exports to native code, with counts of 0 and below.
#
# Inputs are longer than 16 elements wherever the length is free: R takes
# such vectors straight from malloc, where a memory checker sees their ends.
#
# vk_run(f) records what a call gives: value, warnings in order, error.
# vk_same(a, b) compares two records bit for bit.

vk_odd_nan <- readBin(as.raw(c(0x21, 0x43, 0, 0, 0, 0, 0xf8, 0xff)), "double",
                      endian = "little")
vk_XI2 <- 0.014928749927334062
vk_XI1 <- 0.05278640450004207

# Parameter sets: med, iqr, chi, xi.
vk_sets <- list(
  S1        = c(0, 1, 0, 0.5),
  S1_negzero = c(3, 2, -0, 0.5),
  S1_fromS2 = c(0, 1, 1e-20, 0.5),                     # exponent exactly 0
  S2_pos    = c(1, 2, -0.4, 0.3),                      # finite upper end
  S2_neg    = c(0, 1, 0.2, 0.6),
  S3_pos    = c(-1, 0.5, 0.2, 0.4),                    # finite lower end
  S3_neg    = c(0, 1, -0.2, 0.6),
  S4_bounded = c(0, 1, 0, 0.01),                       # both ends finite
  S4_heavy  = c(0, 1, 0, 0.9),
  S4_mixed  = c(10, 3, 0.6, 0.2),
  S4_mixed2 = c(-5, 0.1, -0.7, 0.15),
  S4_toS2   = c(0, 1, 0x1.716c7d8933333p-1, 0x1.b8b63ec499999p-1),
  S4_toS3   = c(0, 1, -0x1.7c19063133333p-1, 0x1.be0c831899999p-1),
  S4_stairs = c(0, 1, 0.9, 0.05),                      # exponent near -2e-16
  S4_steep  = c(0, 1, 0.9999, 0.5),
  S4_edge   = c(0, 1, 1 - 2^-52, 2^-1070),
  uniform2  = c(0, 1, 0, vk_XI2),
  uniform1  = c(2, 0.5, 0, vk_XI1),
  limit_neg = c(0, 1, -1, 0),
  limit_pos = c(1, 2, 1, 0),
  tiny_iqr  = c(0, 1e-300, 0.3, 0.2),                  # targets overflow
  huge_iqr  = c(1e300, 1e300, -0.3, 0.7),
  inf_med   = c(Inf, 1, 0.1, 0.3),
  inf_iqr   = c(0, Inf, 0, 0.5),
  inf_med_lim = c(-Inf, 1, -1, 0),
  med_NA    = c(NA, 1, 0, 0.5),
  med_NaN   = c(NaN, 1, NA, 0.5),
  iqr_zero  = c(0, 0, 0, 0.5),
  iqr_negzero = c(0, -0, 0.2, NA),
  iqr_neg_medNA = c(NA, -1, 0, 0.5),
  chi_NA    = c(0, 1, NA, 0.5),
  xi_NaN    = c(0, 1, 0.2, vk_odd_nan),
  bad_chi   = c(0, 1, 1, 0.5),
  bad_lim   = c(0, 1, -1, 0.3),
  bad_xi0   = c(0, 1, 0.5, 0),
  bad_xi1   = c(0, 1, 0, 1)
)

vk_probs <- c(seq(0, 1, length.out = 21), 1e-300, 5e-324, 1 - 2^-53, 0.5, 0.5,
              -0, -0.5, 1.5, -Inf, Inf, NA, NaN, vk_odd_nan, NA, 0.3)

vk_valid <- function(s) {
  !anyNA(s) && s[2] > 0 &&
    ((s[4] == 0 && abs(s[3]) == 1) || (abs(s[3]) < 1 && s[4] > 0 && s[4] < 1))
}

# Points for pgl and dgl: quantiles of the set (both support ends included,
# so that the density meets them exactly), a few ulps on either side of the
# ends, values unrelated to the distribution, repeats, NA and NaN.
vk_points <- function(s) {
  base <- c(seq(-4, 4, length.out = 9), 1e308, -1e308, -Inf, Inf, 0, -0,
            NA, NaN, vk_odd_nan)
  if (!vk_valid(s)) return(c(base, 1:8))
  q <- suppressWarnings(qgl(c(0, 1, 0.001, 0.01, 0.2, 0.4, 0.5, 0.6, 0.8, 0.99,
                              0.999, 1e-200), med = s))
  ends <- q[1:2][is.finite(q[1:2])]
  near <- unlist(lapply(ends, function(e) e + c(-2, -1, 1, 2) * max(abs(e), 1e-300) * 2^-52))
  c(q, near, base, q[5:7], q[1:2])
}

vk_int <- function(x) {
  x <- x[is.finite(x) & abs(x) < 1e9]
  v <- as.integer(round(c(x, -3, 0, 2, 7)))
  c(v, NA_integer_, v[1:3])
}
vk_lgl <- rep(c(TRUE, FALSE, NA, TRUE, TRUE), 5)

vk_calls <- function(shim = FALSE) {
  calls <- list()
  add <- function(name, f) calls[[name]] <<- f
  for (nm in names(vk_sets)) local({
    s <- vk_sets[[nm]]
    pts <- vk_points(s)
    ipts <- vk_int(pts)
    S <- list(med = s[1], iqr = s[2], chi = s[3], xi = s[4])
    one <- function(f, x, ...) f(x, S$med, S$iqr, S$chi, S$xi, ...)
    # Budgets the R functions refuse (negative, NA, fractional) still reach
    # the compiled entry points directly.
    raw <- function(entry, x, maxit) .Call(entry, x, S$med, S$iqr, S$chi, S$xi, maxit, PACKAGE = "varkon")
    add(paste0("qgl/", nm), function() one(qgl, vk_probs))
    add(paste0("qdgl/", nm), function() one(qdgl, vk_probs))
    add(paste0("qgl_upper/", nm), function() qgl(vk_probs, med = s, lower.tail = FALSE))
    add(paste0("qdgl_logp/", nm), function() one(qdgl, log(abs(vk_probs)), log.p = TRUE))
    add(paste0("qgl_lgl/", nm), function() one(qgl, vk_lgl))
    add(paste0("qdgl_int/", nm), function() one(qdgl, c(0L, 1L, NA, 2L, -1L, 1L, 0L)))
    add(paste0("qgl_empty/", nm), function() one(qgl, numeric(0)))
    add(paste0("pgl/", nm), function() one(pgl, pts))
    add(paste0("pgl_med4/", nm), function() pgl(pts, med = s))
    add(paste0("pgl_upper/", nm), function() one(pgl, pts, lower.tail = FALSE, log.p = TRUE))
    add(paste0("pgl_int/", nm), function() one(pgl, ipts))
    add(paste0("pgl_lgl/", nm), function() one(pgl, vk_lgl))
    add(paste0("pgl_empty/", nm), function() one(pgl, integer(0)))
    add(paste0("pgl_maxit0/", nm), function() one(pgl, pts, maxit = 0L))
    add(paste0("pgl_maxitm1/", nm), function() raw("varkon_pgl", pts, -1L))
    # A budget below -1 sets no practical limit; on the staircase shape a
    # search then creeps along a flat step for hundreds of millions of passes.
    if (nm != "S4_stairs")
      add(paste0("pgl_maxitNA/", nm), function() raw("varkon_pgl", pts, NA_integer_))
    add(paste0("dgl/", nm), function() one(dgl, pts))
    add(paste0("dgl_log/", nm), function() one(dgl, pts, log = TRUE))
    add(paste0("dgl_int/", nm), function() one(dgl, ipts))
    add(paste0("dgl_lgl/", nm), function() one(dgl, vk_lgl, maxit = 3))
    add(paste0("dgl_maxit2/", nm), function() one(dgl, pts, maxit = 2L))
    add(paste0("dgl_maxitm1/", nm), function() raw("varkon_dgl", pts, -1L))
    add(paste0("dgl_maxit_dbl/", nm), function() raw("varkon_dgl", rev(pts), 2.7))
    add(paste0("rgl/", nm), function() { set.seed(11); c(one(rgl, 30), runif(1)) })
    add(paste0("rgl_vec/", nm), function() { set.seed(12); c(one(rgl, pts), runif(1)) })
    add(paste0("rgl_zero/", nm), function() { set.seed(13); c(one(rgl, 0L), runif(1)) })
    add(paste0("rgl_med4/", nm), function() { set.seed(14); c(rgl(2, med = s), runif(1)) })
  })

  # Four-element med of other storage types, and integer parameters.
  med4 <- list(int_lim_neg = c(0L, 1L, -1L, 0L), int_lim_pos = c(2L, 3L, 1L, 0L),
               int_invalid = c(0L, 1L, 0L, 0L), int_NA = c(NA, 1L, 0L, 0L),
               lgl = c(TRUE, TRUE, FALSE, FALSE), lgl_lim = c(FALSE, TRUE, TRUE, FALSE))
  for (nm in names(med4)) local({
    m <- med4[[nm]]
    add(paste0("qgl_med4/", nm), function() qgl(vk_probs, med = m, iqr = "ignored", chi = 1:9))
    add(paste0("qdgl_med4/", nm), function() qdgl(1:0, med = m))
    add(paste0("pgl_med4/", nm), function() pgl(-20:20, med = m))
    add(paste0("pgl_med4_upper/", nm), function() pgl(-20:20, med = m, lower.tail = FALSE))
    add(paste0("dgl_med4/", nm), function() dgl(c(-20:20, NA), med = m))
    add(paste0("rgl_med4/", nm), function() { set.seed(15); c(rgl(25L, med = m), runif(1)) })
  })
  add("int_params/qgl", function() qgl(vk_probs, 1L, 2L, 0L, 0.5))
  add("int_params/pgl", function() pgl(-10:30, 1L, 2L, TRUE, 0))
  add("int_params/dgl", function() dgl(-10:30, -1L, TRUE, -1L, FALSE))
  add("int_params/qdgl", function() qdgl(c(TRUE, FALSE), 0L, 3L, 0L, 0.25))
  add("int_params/rgl", function() { set.seed(16); rgl(TRUE, 1L, 2L, 0L, 0.3) })
  add("empty_iqr/qgl", function() qgl(vk_probs, 0, numeric(0), 0, 0.5))
  add("empty_iqr/pgl", function() pgl(1:20, 0, 1, logical(0), 0.5))
  add("staircase/pgl", function() pgl(seq(-3, 3, length.out = 41), 0, 1, 0.9, 0.05))
  add("long_rgl/rgl", function() { set.seed(17); rgl(c(5, 7, 9), 0, 1, 0.3, 0.2) })
  add("rgl_empty_n", function() { set.seed(18); c(rgl(numeric(0), 0, 1, 0.3, 0.2), runif(1)) })
  add("rgl_empty_n_bad", function() rgl(integer(0), 0, -1, 0.3, 0.2))

  # Argument errors, in every position and order.
  errs <- list(
    qgl_chr = function() qgl("0.5"),
    qgl_med_chr = function() qgl(0.5, "0"),
    qgl_med4_chr_iqr = function() qgl(0.5, c(0, 1, 0, 0.5), "1"),
    qdgl_factor = function() qdgl(factor("a")),
    pgl_xi_chr = function() pgl(1, 0, 1, 0, "x"),
    dgl_chi_list = function() dgl(1, 0, 1, list(0), 0.5),
    rgl_chr = function() rgl("3"),
    rgl_na = function() rgl(NA),
    rgl_neg = function() rgl(-1),
    rgl_na_int = function() rgl(NA_integer_, 0, -1, 0, 0.5),
    len_iqr = function() qgl(0.5, 0, c(1, 2), c(1, 2)),
    len_chi = function() pgl(1, 0, 1, c(0, 0), 0.5),
    len_xi = function() dgl(1, 0, 1, 0, c(0.1, 0.2)),
    len_med0 = function() qdgl(0.5, numeric(0)),
    len_med2 = function() rgl(3, 1:2),
    len_med5 = function() pgl(1:30, 1:5)
  )
  for (nm in names(errs)) add(paste0("error/", nm), errs[[nm]])

  if (shim) {
    for (nm in names(vk_sets)) local({
      s <- vk_sets[[nm]]
      pts <- vk_points(s)
      for (w in 1:5) local({
        x <- if (w <= 2) vk_probs else pts
        ww <- w
        for (k in c(length(x), 1L, 0L, -3L)) local({
          kk <- k
          add(sprintf("native/%d/%s/n=%d", ww, nm, kk), function() {
            set.seed(19)
            r <- .Call("h4_worker", ww, as.double(x), as.double(s), kk, 5000L)
            written <- max(kk, 0L)
            vk_assert(all(r[written + 1:2] == -12345.678),
                      sprintf("worker %d wrote past n = %d (%s)", ww, kk, nm))
            r
          })
        })
      })
    })
    th <- list(NULL, 0.4, -0.3, c(0.6, -0.2), c(2.5, 2.5), c(-0.5, -0.5))
    shape_of <- c(1L, 2L, 3L, 4L, 4L, 4L)
    u <- c(0, 1, 0.5, 0.25, 1e-300, 1 - 2^-53, -0.5, 1.5, NaN, NA, Inf)
    for (i in seq_along(th)) local({
      t <- th[[i]]; w <- shape_of[i]
      add(sprintf("native/shape/%d", i), function()
        c(.Call("h4_shape", w, u, as.double(t)), .Call("h4_shape", w + 4L, u, as.double(t))))
      targets <- c(0, 1, -1, 50, -50, 1e300, NaN, NA,
                   .Call("h4_shape", w, c(0.3, 1e-300, 0.999999), as.double(t)))
      for (b in c(5000L, 0L, -1L, -5L, NA_integer_, 3L)) local({
        bb <- b
        add(sprintf("native/zeroin/%d/%s", i, bb), function()
          unlist(lapply(targets, function(tg) c(
            .Call("h4_zeroin", tg, 0, 1, w, as.double(t), 0, bb),
            .Call("h4_zeroin", tg, 0, 0.2, w, as.double(t), 0, bb),
            .Call("h4_zeroin", tg, 0.7, 0.9, w, as.double(t), 1e-6, bb)))))
      })
    })
    add("native/order", function()
      .Call("h4_order", c(pts <- vk_points(vk_sets$S1), rev(pts), numeric(0))))
    add("native/order0", function() .Call("h4_order", numeric(0)))
  }
  calls
}

# The gctorture table: the five .Call entry points called directly (the R
# wrappers allocate a great deal, and every allocation costs a full
# collection under gctorture), one parameter set of every case and of every
# screening outcome, with inputs that the entry point must coerce (integer
# and logical vectors, integer and logical parameters, four-element integer
# and logical med vectors) so that a fresh, collectable copy exists while
# the result is allocated and the worker runs.
vk_torture_calls <- function() {
  calls <- list()
  add <- function(name, f) calls[[name]] <<- f
  ent <- function(name) getNativeSymbolInfo(name, "varkon")
  Q <- ent("varkon_qgl"); QD <- ent("varkon_qdgl"); P <- ent("varkon_pgl")
  D <- ent("varkon_dgl"); R <- ent("varkon_rgl")
  ip <- c(0L, 1L, NA, 1L, 0L, 0L, 1L, 1L, 0L, NA, rep(1L, 10))
  ip_out <- c(ip, 2L, -1L)
  lp <- rep(c(TRUE, FALSE, NA, TRUE), 6)
  sets <- vk_sets[c("S1", "S1_fromS2", "S2_pos", "S3_pos", "S4_bounded", "S4_mixed",
                    "S4_toS2", "S4_toS3", "S4_stairs", "tiny_iqr", "uniform1",
                    "limit_neg", "limit_pos", "med_NA", "med_NaN", "chi_NA",
                    "iqr_zero", "bad_chi")]
  for (nm in names(sets)) local({
    s <- sets[[nm]]
    pts <- vk_points(s)
    ix <- vk_int(pts)
    m <- s[1]; i <- s[2]; c <- s[3]; x <- s[4]
    add(paste0("qgl/int/", nm), function() .Call(Q, ip, m, i, c, x))
    add(paste0("qgl/lgl/", nm), function() .Call(Q, lp, m, i, c, x))
    add(paste0("qdgl/int/", nm), function() .Call(QD, ip, m, i, c, x))
    add(paste0("qdgl/lgl/", nm), function() .Call(QD, lp, m, i, c, x))
    add(paste0("pgl/int/", nm), function() .Call(P, ix, m, i, c, x, 5000))
    add(paste0("pgl/lgl/", nm), function() .Call(P, lp, m, i, c, x, 5000L))
    add(paste0("dgl/int/", nm), function() .Call(D, ix, m, i, c, x, 5000))
    add(paste0("dgl/lgl/", nm), function() .Call(D, lp, m, i, c, x, TRUE))
    add(paste0("rgl/int/", nm), function() { set.seed(21); .Call(R, 25L, m, i, c, x) })
    add(paste0("rgl/lgl/", nm), function() { set.seed(22); .Call(R, TRUE, m, i, c, x) })
    add(paste0("rgl/intvec/", nm), function() { set.seed(23); .Call(R, ix, m, i, c, x) })
  })
  # Warnings from the element loops, budget warnings among them.
  s <- vk_sets$S4_mixed
  add("qgl/int/outside", function() .Call(Q, ip_out, s[1], s[2], s[3], s[4]))
  add("qdgl/int/outside", function() .Call(QD, ip_out, s[1], s[2], s[3], s[4]))
  add("pgl/int/budget", function() .Call(P, c(-3L, 15L, 12L, NA, 9L), s[1], s[2], s[3], s[4], 0L))
  add("dgl/int/budget", function() .Call(D, c(-3L, 15L, 12L, NA, 9L), s[1], s[2], s[3], s[4], 1))
  med4 <- list(int_lim_neg = c(0L, 1L, -1L, 0L), int_lim_pos = c(2L, 3L, 1L, 0L),
               int_invalid = c(0L, 1L, 0L, 0L), int_NA = c(NA, 1L, 0L, 0L),
               lgl = c(TRUE, TRUE, FALSE, FALSE), lgl_lim = c(FALSE, TRUE, TRUE, FALSE))
  for (nm in names(med4)) local({
    m4 <- med4[[nm]]
    add(paste0("qgl/med4/", nm), function() .Call(Q, ip, m4, "unread", 1:3, NULL))
    add(paste0("qdgl/med4/", nm), function() .Call(QD, lp, m4, 0, 0, 0))
    add(paste0("pgl/med4/", nm), function() .Call(P, -20:20, m4, 0, 0, 0, 5000L))
    add(paste0("dgl/med4/", nm), function() .Call(D, c(-20:20, NA), m4, 0, 0, 0, 5000L))
    add(paste0("rgl/med4/", nm), function() { set.seed(24); .Call(R, 30L, m4, 0, 0, 0) })
  })
  add("qgl/intpar", function() .Call(Q, ip, 1L, 2L, 0L, 0.5))
  add("pgl/intpar", function() .Call(P, -10:30, 1L, 2L, TRUE, 0, 5000L))
  add("dgl/intpar", function() .Call(D, -10:30, -1L, TRUE, -1L, FALSE, 5000L))
  add("rgl/intpar", function() { set.seed(25); .Call(R, 3.5, 1L, 2L, 0L, 0.3) })
  add("error/qgl", function() .Call(Q, "a", 0, 1, 0, 0.5))
  add("error/rgl", function() .Call(R, -1L, 0, 1, 0, 0.5))
  add("error/len", function() .Call(P, 1:30, 1:5, 1, 0, 0.5, 1L))
  calls
}

vk_problems <- character()
vk_assert <- function(ok, msg) if (!isTRUE(ok)) vk_problems <<- c(vk_problems, msg)

# With torture = TRUE the call itself (and nothing around it) runs under
# gctorture(TRUE).
vk_run <- function(f, torture = FALSE) {
  warn <- character()
  g <- if (torture) function() {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    f()
  } else f
  value <- tryCatch(
    withCallingHandlers(g(), warning = function(w) {
      warn <<- c(warn, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) structure(conditionMessage(e), class = "vk_error"))
  list(value = value, warnings = warn)
}

vk_bits <- function(x) {
  if (inherits(x, "vk_error")) return(charToRaw(paste("error:", x)))
  if (is.integer(x)) x <- as.double(x)
  writeBin(as.double(x), raw(), endian = "little")
}

# Makes every byte of a value decide a branch, so that a memory checker sees
# any element that was never written.
vk_touch <- function(rec) sum(as.integer(vk_bits(rec$value)))

vk_same <- function(a, b) {
  identical(vk_bits(a$value), vk_bits(b$value)) && identical(a$warnings, b$warnings)
}

vk_run_all <- function(calls, torture = FALSE) lapply(calls, vk_run, torture = torture)

vk_compare <- function(a, b, what) {
  bad <- names(a)[!mapply(vk_same, a, b[names(a)])]
  for (nm in head(bad, 20)) {
    cat(sprintf("MISMATCH %s in %s\n", what, nm))
    cat("  expected:", format(a[[nm]]$value, digits = 17), "|", a[[nm]]$warnings, "\n")
    cat("  got:     ", format(b[[nm]]$value, digits = 17), "|", b[[nm]]$warnings, "\n")
  }
  length(bad)
}
