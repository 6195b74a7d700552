# A package that has LinkingTo: varkon, built and installed here, calls the
# compiled routines through the header varkon.h and must get exactly what
# varkon's own entry points give.

# The package's name is kept in a variable: a literal in loadNamespace() would
# make R CMD check look for it in the package repositories.
consumer_pkg <- "vkconsumer"
consumer_lib <- local({
  lib <- NULL
  function() {
    if (!is.null(lib)) return(lib)
    # Building a package takes a compiler and some seconds: not on CRAN.
    if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")) && !identical(Sys.getenv("NOT_CRAN"), "true")) {
      skip("builds a package; set NOT_CRAN=true to run it under R CMD check")
    }
    src <- test_path("..", "consumer", consumer_pkg)
    if (!dir.exists(src)) skip("the consumer package is not in this copy of the tests")
    work <- tempfile("vkconsumer-")
    dir.create(work)
    file.copy(src, work, recursive = TRUE)
    out <- tempfile("vklib-")
    dir.create(out)
    # The varkon under test first, so that LinkingTo finds its header.
    libs <- unique(c(dirname(find.package("varkon")), .libPaths()))
    log <- suppressWarnings(system2(
      file.path(R.home("bin"), "R"),
      c("CMD", "INSTALL", "--no-multiarch", "-l", shQuote(out),
        shQuote(file.path(work, consumer_pkg))),
      env = paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep)),
      stdout = TRUE, stderr = TRUE))
    if (!dir.exists(file.path(out, consumer_pkg))) {
      stop("installing the consumer package failed:\n", paste(log, collapse = "\n"))
    }
    loadNamespace(consumer_pkg, lib.loc = out)
    lib <<- out
    out
  }
})
vkc <- function(name) {
  consumer_lib()
  getExportedValue(consumer_pkg, name)
}

# One parameter set per case, and the screening outcomes.
api_cases <- list(
  S1 = c(0, 1, 0, 0.5), S2 = c(1, 2, 0.2, 0.6), S3 = c(-1, 0.5, 0.2, 0.4),
  S4 = c(3, 2, 0.4, 0.2), S4_bounded = c(0, 1, 0, 0.1), neg = c(0, 1, -1, 0),
  pos = c(2, 3, 1, 0), uniform = c(0, 1, 0, 0.5 - 1 / sqrt(5)),
  invalid = c(0, 1, 0.5, 0), iqr0 = c(0, 0, 0, 0.5), med_na = c(NA, 1, 0, 0.5)
)

test_that("the workers called through the header match the entry points bit for bit", {
  worker <- vkc("vk_worker")
  p <- c(0, 1e-300, 0.001, 0.25, 0.5, 0.8, 1 - 2^-40, 1, NA, NaN, 1.5)
  for (nm in names(api_cases)) {
    par <- api_cases[[nm]]
    x <- suppressWarnings(varkon::qgl(c(1e-200, 0.01, 0.3, 0.5, 0.9, 1 - 1e-12), par))
    x <- c(x[is.finite(x)], -Inf, Inf, NA, NaN, 1e300, -1e300)
    entry <- list(
      list(1, p, function(v) .Call("varkon_qgl", v, par, 0, 0, 0, PACKAGE = "varkon")),
      list(2, p, function(v) .Call("varkon_qdgl", v, par, 0, 0, 0, PACKAGE = "varkon")),
      list(3, x, function(v) .Call("varkon_pgl", v, par, 0, 0, 0, 5000L, PACKAGE = "varkon")),
      list(4, x, function(v) .Call("varkon_dgl", v, par, 0, 0, 0, 5000L, PACKAGE = "varkon"))
    )
    for (e in entry) {
      w_api <- warnings_of(r_api <- worker(e[[1]], e[[2]], par, 0, 0, 0))
      w_ref <- warnings_of(r_ref <- e[[3]](e[[2]]))
      expect_bits(r_api, r_ref)
      expect_identical(w_api, w_ref, label = paste(nm, "worker", e[[1]]))
    }
  }
  # Budget warnings come through unchanged, one per exhausted search.
  expect_identical(warnings_of(worker(3, c(-2, 5), 0, 1, 0, 0.5, 2L)),
                   c("Reached maxit for q=5.000000", "Reached maxit for q=-2.000000"))
  # varkon_params raises varkon's own errors in the consumer's entry point.
  expect_error(worker(1, 0.5, 0, c(1, 2), 0, 0.5), "^iqr must be of length 1$")
  expect_error(worker(1, "a", 0, 1, 0, 0.5), "^Non-numeric argument$")
  expect_error(worker(1, 0.5, 1:2, 1, 0, 0.5), "^med must be of length 1 or 4$")
  # The same header compiled as C++.
  expect_bits(vkc("vk_qgl_cpp")(p[1:8], 3, 2, 0.4, 0.2), varkon::qgl(p[1:8], 3, 2, 0.4, 0.2))
})

test_that("variates through the header are those of rgl", {
  set.seed(7)
  a <- vkc("vk_rgl")(5, 1, 2, -0.3, 0.7)
  set.seed(7)
  expect_bits(a, varkon::rgl(5, 1, 2, -0.3, 0.7))
  expect_identical(warnings_of(vkc("vk_rgl")(2, 0, -1, 0, 0.5)), "NaNs produced")
})

test_that("the shape functions through the header rebuild qgl and qdgl exactly", {
  shape <- vkc("vk_shape")
  theta_of <- function(chi, xi) {
    alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
    beta <- (0.5 * chi) / sqrt(1 - chi * chi)
    c(beta + alpha, alpha - beta)
  }
  u <- c(0.001, 0.1, 0.3, 0.5, 0.7, 0.99)
  rows <- list(
    list(k = 1, par = c(0, 1, 0, 0.5), theta = NULL),
    list(k = 2, par = c(1, 2, 0.2, 0.6), theta = (0.5 - 0.6) / sqrt((1 - 0.6) * 0.6)),
    list(k = 3, par = c(-1, 0.5, 0.2, 0.4), theta = 0.2 / sqrt(1 - 0.2 * 0.2)),
    list(k = 4, par = c(3, 2, 0.4, 0.2), theta = theta_of(0.4, 0.2))
  )
  for (r in rows) {
    a <- shape(r$k, FALSE, c(0.25, 0.5, 0.75), r$theta)
    d <- a[3] - a[1]
    scale <- r$par[2] / d
    shift <- r$par[1] - (a[2] * r$par[2]) / d
    expect_bits(shape(r$k, FALSE, u, r$theta) * scale + shift, varkon::qgl(u, r$par))
    expect_bits(shape(r$k, TRUE, u, r$theta) * scale, varkon::qdgl(u, r$par))
  }
})

test_that("the root finder and the comparator through the header", {
  zeroin <- vkc("vk_zeroin")
  # S1 at target 0 on [0, 1]: one bisection lands on 1/2 exactly.
  expect_bits(zeroin(0, 0, 1, 1, NULL, 0, 5000L), c(0.5, 0))
  # A far target exhausts a budget of 100 and converges with 5000.
  t300 <- vkc("vk_shape")(1, FALSE, 1e-300, NULL)
  expect_identical(zeroin(t300, 0, 1, 1, NULL, 0, 100L)[2], -1)
  r <- zeroin(t300, 0, 1, 1, NULL, 0, 5000L)
  expect_true(r[2] >= 0)
  expect_equal(r[1], 1e-300, tolerance = 1e-12)
  s <- vkc("vk_sort")(c(1, NA, -Inf, 3, NaN, Inf, -2))
  expect_bits(s[1:5], c(Inf, 3, 1, -2, -Inf))
  expect_true(all(is.na(s[6:7]))) # NaNs last, in either order (qsort is not stable)
})
