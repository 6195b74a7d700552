# Threads change nothing but the time: every result bit, every warning (text,
# order, count) and every error is that of one thread.  The grain is forced
# down so that inputs of a few thousand elements take the threaded paths.

# Under R CMD check's core limit (as on CRAN) no test uses more than 2.
max_threads <- if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2 else 64

# The value (raw bytes), the warnings and the error of expr with k threads.
run_with <- function(k, expr, grain = 64) {
  old <- options(varkon.threads = min(k, max_threads))
  old_grain <- varkon:::.threads_grain(grain)
  on.exit({
    options(old)
    varkon:::.threads_grain(old_grain)
  })
  expr <- substitute(expr)
  env <- parent.frame()
  warn <- character()
  val <- tryCatch(withCallingHandlers(eval(expr, env), warning = function(w) {
    warn <<- c(warn, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) structure(conditionMessage(e), class = "err"))
  list(bytes = if (inherits(val, "err")) NULL else bits(unlist(val)),
       err = if (inherits(val, "err")) unclass(val) else NA, warn = warn)
}

counts <- c(2, 3, 4, 7)

set.seed(41)
probs <- sample(c(runif(3000), 10^-runif(300, 0, 300), 1 - 10^-runif(300, 1, 16),
                  0, 1, 0.5, -0.1, 1.1, NA, NaN, rep(c(0.25, 0.75), 50)))

shapes <- list(S1 = c(0, 1, 0, 0.5), S2 = c(1, 2, 0.2, 0.6), S3 = c(0, 1, -0.4, 0.3),
               S4 = c(0, 1, 0.3, 0.6), S4b = c(-3, 0.5, -0.5, 0.2), S4c = c(0, 1, 0.7, 0.8),
               S4near = c(0, 1, 0.9, 0.05), lim = c(0, 1, -1, 0), limp = c(2, 3, 1, 0),
               uni = c(0, 1, 0, 0.014928749927334062))

# Points for the sweeps: quantiles over body and tails, support ends, points
# outside, repeats (they end searches at once), NA and NaN, shuffled.
points_for <- function(par) {
  q <- suppressWarnings(qgl(probs, par))
  ends <- qgl(c(0, 1), par)
  sample(c(q[is.finite(q)], ends, ends * (1 + 1e-15), par[1] + c(-1e3, 1e3) * par[2],
           rep(q[1:200], 5), NA, NaN, Inf, -Inf, rep(c(NA, NaN), 20), 0, -0))
}

test_that("closed forms and variates are bit-identical on every thread count", {
  for (nm in names(shapes)) {
    par <- shapes[[nm]]
    calls <- list(
      qgl = function() qgl(probs, par),
      qdgl = function() qdgl(probs, par),
      upper = function() qgl(probs, par, lower.tail = FALSE),
      rgl = function() { set.seed(5); c(rgl(5000, par), runif(2)) },
      pgl_closed = function() if (nm %in% c("lim", "limp", "uni")) pgl(points_for(par), par) else 0,
      dgl_closed = function() if (nm %in% c("lim", "limp", "uni")) dgl(points_for(par), par) else 0)
    for (cn in names(calls)) {
      set.seed(9)
      one <- run_with(1, calls[[cn]]())
      for (k in counts) {
        set.seed(9)
        expect_identical(run_with(k, calls[[cn]]()), one, label = paste(cn, nm, k, "threads"))
      }
    }
  }
  # One "NaNs produced" per call, however many chunks saw a probability
  # outside [0, 1].
  w <- run_with(4, qgl(c(-1, probs, 2, -3)))$warn
  expect_identical(w, "NaNs produced")
})

test_that("the sweeps give the serial bits and warnings on every thread count", {
  # Budgets that let every search converge, exhaust some of them, or all.
  for (nm in setdiff(names(shapes), c("lim", "limp", "uni"))) {
    par <- shapes[[nm]]
    set.seed(17)
    x <- points_for(par)
    # No limit at all is left out next to the S2/S3 line, where a search
    # can take millions of passes; where nearly every point warns, fewer
    # points (still several chunks of the forced grain).
    budgets <- if (nm == "S4near") c(5000, 3, 0) else c(5000, 3, 1, 0, Inf)
    for (mx in budgets) {
      xm <- x[1:if (mx > 3) 2500 else if (mx == 3) 1000 else 450]
      one_p <- run_with(1, pgl(xm, par, maxit = mx))
      one_d <- run_with(1, dgl(xm, par, maxit = mx))
      if (mx == 0) {
        # Nearly every searched point runs out: the first 50 warn, in the
        # sorted order, and one warning counts the others.
        for (w in list(one_p$warn, one_d$warn)) {
          expect_length(w, 51)
          expect_match(w[51], "^Reached maxit for [0-9]+ more points$")
          expect_gt(as.numeric(gsub("[^0-9]", "", w[51])), 300)
        }
      }
      for (k in counts) {
        expect_identical(run_with(k, pgl(xm, par, maxit = mx)), one_p,
                         label = paste("pgl", nm, mx, k, "threads"))
        expect_identical(run_with(k, dgl(xm, par, maxit = mx)), one_d,
                         label = paste("dgl", nm, mx, k, "threads"))
      }
    }
  }
})

test_that("warnings of the sweeps stay in order when only some chunks warn", {
  # A budget of 5 runs out in the far tails only: the warnings cluster at
  # both ends of the sorted order, in the first and the last chunks.
  par <- shapes$S4
  set.seed(3)
  x <- sample(c(qgl(runif(1500), par), qgl(10^-runif(40, 100, 300), par),
                qgl(1 - 10^-runif(40, 10, 16), par)))
  one <- run_with(1, pgl(x, par, maxit = 5L))
  expect_gt(length(one$warn), 0)
  expect_lt(length(one$warn), length(x))
  for (k in c(counts, 16)) expect_identical(run_with(k, pgl(x, par, maxit = 5L)), one)
  # Sorted input and its reverse, the tails of the mirror and the log scale.
  for (k in counts) {
    expect_identical(run_with(k, pgl(sort(x), par)), run_with(1, pgl(sort(x), par)))
    expect_identical(run_with(k, dgl(rev(sort(x)), par)), run_with(1, dgl(rev(sort(x)), par)))
    expect_identical(run_with(k, pgl(x, par, lower.tail = FALSE, maxit = 5L)),
                     run_with(1, pgl(x, par, lower.tail = FALSE, maxit = 5L)))
    expect_identical(run_with(k, dgl(x, par, log = TRUE, maxit = 5L)),
                     run_with(1, dgl(x, par, log = TRUE, maxit = 5L)))
  }
  # A warning turned into an error is the first one of the serial order.
  err_with <- function(k) {
    old <- options(varkon.threads = min(k, max_threads), warn = 2)
    old_grain <- varkon:::.threads_grain(64)
    on.exit({
      options(old)
      varkon:::.threads_grain(old_grain)
    })
    tryCatch(pgl(x, par, maxit = 5L), error = conditionMessage)
  }
  e1 <- err_with(1)
  expect_match(e1, "Reached maxit for q=", fixed = TRUE)
  for (k in counts) expect_identical(err_with(k), e1)
})

test_that("a long sweep at the real grain matches one thread", {
  par <- shapes$S1
  set.seed(23)
  x <- sample(c(qgl(runif(60000), par), rep(c(NA, NaN, 0, -0, Inf, -Inf), 100), round(rnorm(5000), 1)))
  one <- run_with(1, list(pgl(x, par), dgl(x, par), qgl(probs, par)), grain = 0)
  for (k in c(2, 5)) expect_identical(run_with(k, list(pgl(x, par), dgl(x, par), qgl(probs, par)), grain = 0), one)
})

test_that("glthreads reads and sets the option, and checks its argument", {
  old <- options(varkon.threads = NULL)
  on.exit(options(old))
  default <- glthreads()
  expect_true(is.integer(default) && default >= 1L)
  # What a long call uses for an option of k: k within OMP_THREAD_LIMIT, or 1
  # in a build without OpenMP.
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "1024")))
  has_omp <- local({
    o <- options(varkon.threads = 2)
    on.exit(options(o))
    glthreads() == min(2L, limit)
  })
  uses <- function(k) if (has_omp) min(as.integer(k), limit) else 1L
  # glthreads() sets at most the processors; the option itself is not capped.
  procs <- .Call("varkon_threads_procs", PACKAGE = "varkon")
  expect_identical(withVisible(glthreads(3))$visible, FALSE)
  expect_identical(getOption("varkon.threads"), min(3L, procs))
  expect_identical(glthreads(), uses(min(3L, procs)))
  expect_identical(glthreads(2), uses(min(3L, procs)))
  glthreads(1e10)
  expect_identical(getOption("varkon.threads"), procs)
  glthreads(2)
  options(varkon.threads = 5)
  expect_identical(glthreads(), uses(5))
  expect_identical(glthreads(NULL), uses(5))
  expect_identical(glthreads(), default)
  for (bad in list(0, -1, 1.5, NA, "2", c(2, 3), Inf, TRUE, FALSE, list(2), factor(2))) {
    expect_error(glthreads(bad), "'n' must be a positive whole number or NULL", fixed = TRUE)
  }
  # An unusable option means the default.
  options(varkon.threads = "many")
  expect_identical(glthreads(), default)
})

test_that("the count comes from VARKON_THREADS at load, capped by OMP_THREAD_LIMIT", {
  skip_on_cran()
  skip_if(!nzchar(Sys.which("env")), "no env command")
  rs <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  # A fresh R with only the given variables of the thread policy set.
  ask <- function(env) {
    unset <- c("VARKON_THREADS", "VARKON_THREADS_GRAIN", "OMP_THREAD_LIMIT", "OMP_NUM_THREADS",
               "_R_CHECK_LIMIT_CORES_")
    out <- system2("env", c(rbind("-u", unset), paste0("R_LIBS=", libs), env, shQuote(rs), "-e",
                            shQuote("cat(varkon::glthreads(), getOption('varkon.threads'))")),
                   stdout = TRUE, stderr = FALSE)
    as.integer(strsplit(out[length(out)], " ")[[1]])
  }
  three <- ask("VARKON_THREADS=3")
  procs <- .Call("varkon_threads_procs", PACKAGE = "varkon")
  expect_identical(three[2], min(3L, procs))
  # More than the processors is capped at them.
  expect_identical(ask("VARKON_THREADS=1000")[2], procs)
  if (three[1] > 1L) {
    # Built with OpenMP: the option is used, within OMP_THREAD_LIMIT.
    expect_identical(three[1], min(3L, procs))
    if (procs >= 3L) expect_identical(ask(c("VARKON_THREADS=3", "OMP_THREAD_LIMIT=2")), c(2L, 3L))
    expect_lte(ask("OMP_NUM_THREADS=2")[1], 2L)
    expect_lte(ask("_R_CHECK_LIMIT_CORES_=TRUE")[1], 2L)
  }
  # A value that is not a positive whole number is ignored.
  expect_identical(ask("VARKON_THREADS=zero"), ask(character()))
})

test_that("a forked child runs on one thread and gets the same bits", {
  skip_on_os("windows")
  par <- shapes$S4
  set.seed(29)
  x <- points_for(par)
  one <- run_with(1, pgl(x, par, maxit = 3L))
  old <- options(varkon.threads = min(4, max_threads))
  on.exit(options(old))
  job <- parallel::mcparallel({
    varkon:::.threads_grain(64)
    list(glthreads(), run_with(4, pgl(x, par, maxit = 3L)))
  })
  res <- parallel::mccollect(job, wait = TRUE, timeout = 60)[[1]]
  expect_identical(res[[1]], 1L)
  expect_identical(res[[2]], one)
})
