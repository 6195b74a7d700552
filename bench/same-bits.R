# Proves that two builds of varkon give the same bits: runs one battery of
# calls against each installed copy, in a fresh R process per copy, and
# compares every result byte for byte (NA and NaN kept apart), with every
# warning and error message, in order.
#
#   Rscript bench/same-bits.R LIB_A LIB_B      (from the repository root)
#
# With --detail the differing calls are also broken down element by element:
# how many elements changed, by kind of change (a subnormal that became 0,
# an infinity that became finite, ...), and how many changed their warnings.
#
# LIB_A and LIB_B are R libraries that each hold an installed varkon, e.g.
# made with  bash tools/install-private.sh /tmp/before  before a change and
# bash tools/install-private.sh /tmp/after  after it.  Exits with status 1 on
# the first difference it reports (all differences are listed).
#
# Thread counts:
#   Rscript bench/same-bits.R --threads=1,2,4 [--grain=64] LIB [LIB_B ...]
# runs the battery against LIB with 1 thread and compares it with the runs
# against LIB_B ... (LIB again when only one library is named) with 2 and 4
# threads (through VARKON_THREADS).  --grain=G makes every loop
# of at least G elements use the threads (VARKON_THREADS_GRAIN), so that the
# battery's short calls take the threaded paths too.

args <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grep("^--file=", a)])
  normalizePath(f[1L])
})

# ---------------------------------------------------------------------------
# The battery, run in a child process against one library.
battery <- function(lib, out) {
  library(varkon, lib.loc = lib)
  stopifnot(normalizePath(dirname(find.package("varkon"))) == normalizePath(lib))
  if (nzchar(Sys.getenv("VARKON_THREADS")) && exists("glthreads", asNamespace("varkon")))
    message("battery with ", varkon::glthreads(), " threads")

  # The exported native routines, reached through R_GetCCallable.
  dir <- tempfile("same-bits-")
  dir.create(dir)
  file.copy(file.path(dirname(script), "same-bits-native.c"), dir)
  so <- file.path(dir, paste0("same-bits-native", .Platform$dynlib.ext))
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(dir, "same-bits-native.c"))),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists(so)) stop("building the native caller failed:\n", paste(log, collapse = "\n"))
  nat <- dyn.load(so)

  res <- list()
  rec <- function(name, expr) {
    warn <- character()
    val <- tryCatch(withCallingHandlers(expr, warning = function(w) {
      warn <<- c(warn, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) structure(conditionMessage(e), class = "err"))
    bytes <- if (inherits(val, "err")) raw() else if (is.integer(val)) {
      writeBin(val, raw(), endian = "little")
    } else {
      writeBin(as.double(val), raw(), endian = "little")
    }
    res[[name]] <<- list(bytes = bytes, len = length(val), warn = warn,
                         err = if (inherits(val, "err")) unclass(val) else NA_character_)
  }

  XI_L2 <- 0.014928749927334062
  XI_L1 <- 0.05278640450004207
  up <- function(x) x * (1 + .Machine$double.eps)   # about one ulp above
  shapes <- list(
    S1 = c(0, 0.5), S1m0 = c(-0, 0.5),
    S2a = c(0.2, 0.6), S2b = c(-0.6, 0.2), S2c = c(0.9, 0.95),
    S3a = c(0.2, 0.4), S3b = c(-0.4, 0.7), S3c = c(-0.9, 0.95),
    S4a = c(0.3, 0.3), S4b = c(-0.5, 0.2), S4c = c(0.7, 0.8), S4d = c(0, 0.1),
    S4e = c(0.5, 0.05), S4f = c(-0.95, 0.01), S4g = c(0.99, 0.99), S4h = c(0, 0.9),
    S4i = c(0.1, 0.5), S4j = c(-0.999, 0.999), S4k = c(0, up(XI_L2)), S4l = c(0, up(XI_L1)),
    S4m = c(0.6, 0.001), S4n = c(-0.3, 0.6),
    LIMn = c(-1, 0), LIMp = c(1, 0), UNI2 = c(0, XI_L2), UNI1 = c(0, XI_L1),
    BADa = c(1, 0.5), BADb = c(-1, 0.3), BADc = c(0.5, 0), BADd = c(0, 1))
  locs <- list(c(0, 1), c(10, 2.5), c(-1e5, 1e-3))
  odd <- list(NAmed = c(NA, 1, 0.3, 0.3), NaNiqr = c(0, NaN, 0.3, 0.3), iqr0 = c(0, 0, 0.3, 0.3),
              iqrm0 = c(0, -0, 0, 0.5), NAchi = c(0, 1, NA, 0.3), NaNxi = c(0, 1, 0.3, NaN),
              medInf = c(Inf, 1, 0, 0.5), iqrInf = c(0, Inf, 0.3, 0.3), medNA_iqrneg = c(NA, -1, 0, 0.5))

  set.seed(20240601)
  probs <- c(runif(1500), 10^-runif(200, 0, 300), 1 - 10^-runif(200, 1, 16),
             0, 1, 0.5, 0.25, 0.75, -0, .Machine$double.xmin, 4.9e-324, 1 - 2^-53, 2^-1074,
             NA, NaN, -0.1, 1.1, Inf, -Inf)
  probs <- c(probs, sample(probs, 300, replace = TRUE))
  probs <- sample(probs)

  # Points for pgl and dgl: quantiles over the body and the tails, exact
  # support ends, values outside, specials, repeats, in shuffled order.
  points_for <- function(par) {
    q <- suppressWarnings(qgl(probs, par[1], par[2], par[3], par[4]))
    q <- q[is.finite(q)]
    ends <- suppressWarnings(qgl(c(0, 1), par[1], par[2], par[3], par[4]))
    x <- c(q, ends, ends * (1 + 1e-15), ends * (1 - 1e-15), par[1],
           rnorm(200, par[1], 10 * par[2]), rcauchy(100, par[1], par[2]),
           10^runif(50, -300, 300), -10^runif(50, -300, 300), 1.7e308, -1.7e308,
           0, -0, NA, NaN, Inf, -Inf, NA, NaN)
    if (length(q) >= 50) x <- c(x, rep(sample(q, 50), 3))
    x <- c(x, rep(par[1], 5))
    sample(x)
  }

  pars <- list()
  for (s in names(shapes)) for (l in seq_along(locs)) {
    pars[[paste0(s, ".", l)]] <- c(locs[[l]], shapes[[s]])
  }
  for (o in names(odd)) pars[[o]] <- odd[[o]]

  for (nm in names(pars)) {
    par <- pars[[nm]]
    m <- par[1]; i <- par[2]; ch <- par[3]; x <- par[4]
    rec(paste("qgl", nm), qgl(probs, m, i, ch, x))
    rec(paste("qgl4", nm), qgl(probs, par))
    rec(paste("qgl.upper", nm), qgl(probs, m, i, ch, x, lower.tail = FALSE))
    rec(paste("qgl.logp", nm), qgl(log(probs[!is.na(probs) & probs > 0]), m, i, ch, x, log.p = TRUE))
    rec(paste("qdgl", nm), qdgl(probs, m, i, ch, x))
    rec(paste("qdgl.upper", nm), qdgl(probs, m, i, ch, x, lower.tail = FALSE))
    rec(paste("qgl.empty", nm), qgl(numeric(), m, i, ch, x))
    rec(paste("qdgl.one", nm), qdgl(0.3, m, i, ch, x))
    pts <- if (all(is.finite(par[1:2])) && par[2] > 0) points_for(par) else c(0, 1, NA, NaN, Inf)
    for (mx in c(5000L, 0L, 1L, 3L, -1L, -5L, NA_integer_)) {
      if (mx != 5000L && !is.na(mx) && grepl("^(LIM|UNI|BAD)", nm)) next
      # A small budget warns for nearly every point: fewer points there.
      px <- if (!is.na(mx) && mx >= -1L && mx < 5000L) pts[seq_len(min(300, length(pts)))] else pts
      # Budgets the R functions refuse (negative, NA) reach the core through
      # its entry points, which take any integer.
      if (is.na(mx) || mx < 0L) {
        rec(paste("pgl", nm, mx), .Call("varkon_pgl", px, m, i, ch, x, mx, PACKAGE = "varkon"))
        rec(paste("dgl", nm, mx), .Call("varkon_dgl", px, m, i, ch, x, mx, PACKAGE = "varkon"))
      } else {
        rec(paste("pgl", nm, mx), pgl(px, m, i, ch, x, maxit = mx))
        rec(paste("dgl", nm, mx), dgl(px, m, i, ch, x, maxit = mx))
      }
    }
    rec(paste("pgl.upper", nm), pgl(pts, m, i, ch, x, lower.tail = FALSE))
    rec(paste("pgl.logp", nm), pgl(pts, m, i, ch, x, log.p = TRUE))
    rec(paste("dgl.log", nm), dgl(pts, m, i, ch, x, log = TRUE))
    rec(paste("pgl.sorted", nm), pgl(sort(pts, decreasing = TRUE), m, i, ch, x))
    rec(paste("dgl.sorted", nm), dgl(sort(pts), m, i, ch, x))
    rec(paste("pgl.one", nm), pgl(pts[1], m, i, ch, x))
    rec(paste("dgl.empty", nm), dgl(numeric(), m, i, ch, x))
    for (seed in 1:2) {
      set.seed(seed)
      rec(paste("rgl", nm, seed), rgl(1000, m, i, ch, x))
      rec(paste("rgl.after", nm, seed), runif(3))
    }
    set.seed(3)
    rec(paste("rgl.vec", nm), rgl(c(5, 7, 9), m, i, ch, x))
    rec(paste("rgl.zero", nm), rgl(0, m, i, ch, x))
  }

  # Recycled sets off the default flags: a set per element, a few sets
  # repeated, the special sets among them, small budgets.
  set.seed(20240602)
  nr <- 3000
  rs <- lapply(1:4, function(k) sample(c(runif(nr), rep(0.5, nr)), nr))
  rmed <- ifelse(rs[[1]] < 0.4, round(rs[[1]] * 10), rnorm(nr))
  riqr <- ifelse(rs[[2]] < 0.5, 1, 10^runif(nr, -3, 3))
  rchi <- ifelse(rs[[3]] < 0.5, 0.3, runif(nr, -0.99, 0.99))
  rxi <- ifelse(rs[[4]] < 0.5, 0.4, runif(nr, 0.01, 0.99))
  sp <- do.call(rbind, c(shapes[grepl("^(LIM|UNI|BAD|S4j|S4m|S4g)", names(shapes))], odd[1:4]))
  at <- sample(nr, 200)
  for (k in seq_along(at)) {
    r <- sp[(k - 1) %% nrow(sp) + 1, ]
    if (length(r) == 2) { rchi[at[k]] <- r[1]; rxi[at[k]] <- r[2] } else {
      rmed[at[k]] <- r[1]; riqr[at[k]] <- r[2]; rchi[at[k]] <- r[3]; rxi[at[k]] <- r[4]
    }
  }
  rp <- sample(c(probs, runif(nr)))[1:nr]
  rlp <- sample(c(log(probs[!is.na(probs) & probs > 0]), -10^runif(nr, -2, 4), NA, 0.1))[1:nr]
  rx <- suppressWarnings(qgl(runif(nr), rmed, riqr, rchi, rxi))
  rx[sample(nr, 300)] <- sample(c(0, -0, NA, NaN, Inf, -Inf, rnorm(100, 0, 1e3), 1e300), 300, TRUE)
  rec("sets.qgl.upper", qgl(rp, rmed, riqr, rchi, rxi, lower.tail = FALSE))
  rec("sets.qgl.logp", qgl(rlp, rmed, riqr, rchi, rxi, log.p = TRUE))
  rec("sets.qgl.upper.logp", qgl(rlp, rmed, riqr, rchi, rxi, lower.tail = FALSE, log.p = TRUE))
  rec("sets.qdgl.upper", qdgl(rp, rmed, riqr, rchi, rxi, lower.tail = FALSE))
  rec("sets.qdgl.logp", qdgl(rlp, rmed, riqr, rchi, rxi, log.p = TRUE))
  for (mx in c(5000, 2)) {
    rec(paste("sets.pgl.upper", mx), pgl(rx, rmed, riqr, rchi, rxi, lower.tail = FALSE, maxit = mx))
    rec(paste("sets.pgl.logp", mx), pgl(rx, rmed, riqr, rchi, rxi, log.p = TRUE, maxit = mx))
    rec(paste("sets.pgl.upper.logp", mx),
        pgl(rx, rmed, riqr, rchi, rxi, lower.tail = FALSE, log.p = TRUE, maxit = mx))
    rec(paste("sets.dgl.log", mx), dgl(rx, rmed, riqr, rchi, rxi, log = TRUE, maxit = mx))
  }

  # Large calls: the sort at scale, with many repeats, signed zeros and NaNs.
  for (nm in c("S1.1", "S4a.2", "S4c.1", "S2b.1", "S3b.3")) {
    par <- pars[[nm]]
    set.seed(7)
    pu <- c(runif(60000), 10^-runif(10000, 0, 300), 1 - 10^-runif(10000, 1, 16))
    xs <- qgl(pu, par)
    xs <- c(xs, rep(xs[1:5000], 4), rep(c(0, -0), 500), rep(c(NA, NaN), 100), rep(par[1], 1000))
    xs <- sample(xs)
    rec(paste("pgl.big", nm), pgl(xs, par))
    rec(paste("dgl.big", nm), dgl(xs, par))
    rec(paste("pgl.big.rounded", nm), pgl(signif(xs, 3), par))
    rec(paste("dgl.big.rounded", nm), dgl(signif(xs, 2), par))
    rec(paste("qgl.big", nm), qgl(sample(c(pu, NA, NaN)), par))
    rec(paste("qdgl.big", nm), qdgl(sample(c(pu, NA, NaN)), par))
    set.seed(8)
    rec(paste("rgl.big", nm), rgl(100000, par))
  }
  # Other generators feed rgl too.
  for (kind in c("Wichmann-Hill", "Marsaglia-Multicarry", "Knuth-TAOCP-2002", "L'Ecuyer-CMRG")) {
    suppressWarnings(RNGkind(kind))
    set.seed(11)
    rec(paste("rgl.kind", kind), rgl(500, 0, 1, 0.3, 0.3))
  }
  RNGkind("default", "default", "default")

  # Argument handling.
  rec("err.char", qgl("a"))
  rec("err.len", pgl(1, 0, c(1, 2)))
  rec("err.med", dgl(1, c(0, 1)))
  rec("err.n", rgl(NA))
  rec("err.nneg", rgl(-1))
  rec("int.input", pgl(1:10, 5, 2, 0.3, 0.3))
  rec("lgl.input", dgl(c(TRUE, FALSE, NA), 0, 1, 0.3, 0.3))
  rec("maxit.dbl", pgl(c(0.1, 3), 0, 1, 0, 0.5, maxit = 2.7))

  # Exported native routines.
  thetas <- list(NULL, c(-0.7), c(0.4), c(0.3, -0.2), c(2, 1), c(-0.5, -0.5), c(1e-8, 3))
  ks <- c(1, 2, 3, 4, 4, 4, 4)
  uu <- c(0, 1, 0.5, 0.25, 0.75, 1e-300, 1 - 1e-16, -0.1, 1.1, NaN, NA, runif(200))
  for (j in seq_along(ks)) {
    th <- as.double(thetas[[j]])
    rec(paste("S", j), .Call(nat$sb_shape, as.integer(ks[j]), 0L, uu, th))
    rec(paste("dS", j), .Call(nat$sb_shape, as.integer(ks[j]), 1L, uu, th))
    tg <- c(.Call(nat$sb_shape, as.integer(ks[j]), 0L, c(runif(100), 1e-300, 1e-20), th),
            0, NA, NaN, Inf, -Inf, 50, -50, 1e10)
    nt <- length(tg)
    lo <- c(rep(0, nt - 10), runif(10))
    hi <- c(rep(1, nt - 20), runif(20))
    for (mx in c(5000L, 0L, -1L, -5L, 100L)) {
      rec(paste("zeroin", j, mx), .Call(nat$sb_zeroin, as.integer(ks[j]), th, tg, lo, hi, 0, rep(mx, nt)))
    }
    rec(paste("zeroin.tol", j), .Call(nat$sb_zeroin, as.integer(ks[j]), th, tg, lo, hi, 1e-3, rep(5000L, nt)))
  }
  v <- c(3, 1, NA, 2, NaN, 1, -0, 0, Inf, -Inf, 2, NA, 3, 0)
  rec("cmp.small", .Call(nat$sb_cmp_order, v))
  rec("cmp.big", .Call(nat$sb_cmp_order, sample(c(round(rnorm(20000), 1), rep(c(NA, NaN, 0, -0), 50)))))

  saveRDS(res, out)
}

# The differing elements of the calls nm, by kind of change.
describe_changes <- function(a, b, nm) {
  kind_of <- function(x) {
    ifelse(is.na(x) & !is.nan(x), "NA", ifelse(is.nan(x), "NaN",
      ifelse(is.infinite(x), "Inf", ifelse(x == 0, "0",
        ifelse(abs(x) < .Machine$double.xmin, "subnormal", "finite")))))
  }
  kinds <- character()
  nel <- 0
  nwarn <- 0
  for (k in nm) {
    ra <- a[[k]]
    rb <- b[[k]]
    if (!identical(ra$warn, rb$warn) || !identical(ra$err, rb$err)) nwarn <- nwarn + 1
    if (identical(ra$bytes, rb$bytes) || ra$len != rb$len || !length(ra$bytes)) next
    va <- readBin(ra$bytes, "double", ra$len, endian = "little")
    vb <- readBin(rb$bytes, "double", rb$len, endian = "little")
    ba <- matrix(ra$bytes, 8)
    bb <- matrix(rb$bytes, 8)
    diff <- which(colSums(ba != bb) > 0)
    nel <- nel + length(diff)
    here <- paste(kind_of(va[diff]), "->", kind_of(vb[diff]))
    kinds <- c(kinds, here)
    tk <- table(here)
    cat(sprintf("    %s: %s\n", k, paste(sprintf("%d %s", tk, names(tk)), collapse = ", ")))
  }
  cat(sprintf("%d elements differ; %d calls differ in their warnings or errors\n", nel, nwarn))
  tab <- sort(table(kinds), decreasing = TRUE)
  for (t in names(tab)) cat(sprintf("  %8d  %s\n", tab[[t]], t))
}

# ---------------------------------------------------------------------------
if (length(args) >= 3 && args[1] == "--battery") {
  battery(args[2], args[3])
  quit(status = 0)
}
flag <- function(name) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  args <<- setdiff(args, hit)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else NA_character_
}
detail <- "--detail" %in% args
args <- setdiff(args, "--detail")
threads <- flag("threads")
grain <- flag("grain")
counts <- if (is.na(threads)) c(NA, NA) else strsplit(threads, ",")[[1]]
if (!is.na(threads) && length(args) == 1) args <- rep(args, length(counts))
if (length(args) != length(counts) || length(args) < 2) {
  cat("usage: Rscript bench/same-bits.R [--threads=A,B,...] [--grain=G] LIB_A [LIB_B ...]\n")
  quit(status = 2)
}
libs <- normalizePath(args)
outs <- character(length(libs))
for (k in seq_along(libs)) {
  outs[k] <- tempfile(fileext = ".rds")
  env <- c(if (!is.na(counts[k])) paste0("VARKON_THREADS=", counts[k]),
           if (!is.na(grain)) paste0("VARKON_THREADS_GRAIN=", grain))
  st <- system2(file.path(R.home("bin"), "Rscript"),
                c("--vanilla", shQuote(script), "--battery", shQuote(libs[k]), shQuote(outs[k])),
                env = env)
  if (st != 0 || !file.exists(outs[k])) stop("the battery failed against ", libs[k])
}
a <- readRDS(outs[1])
status <- 0
for (k in seq_along(libs)[-1]) {
  b <- readRDS(outs[k])
  what <- if (is.na(counts[k])) "" else sprintf(" (%s threads against %s)", counts[k], counts[1])
  bad <- character()
  if (!identical(names(a), names(b))) bad <- c(bad, "the two runs recorded different calls")
  for (nm in intersect(names(a), names(b))) {
    if (!identical(a[[nm]], b[[nm]])) bad <- c(bad, nm)
  }
  nbytes <- sum(vapply(a, function(r) length(r$bytes), 0))
  nwarn <- sum(vapply(a, function(r) length(r$warn), 0))
  cat(sprintf("%d calls compared%s (%.1f MB of results, %d warnings, %d errors)\n",
              length(a), what, nbytes / 1e6, nwarn, sum(!is.na(vapply(a, `[[`, "", "err")))))
  if (length(bad)) {
    cat("DIFFERENT:", length(bad), "calls\n")
    if (detail) describe_changes(a, b, intersect(bad, names(b)))
    cat(paste0("  ", head(bad, 50)), sep = "\n")
    # What differs: the error, the values (and in how many elements), the
    # warnings (their number, or only their texts or order).
    kind <- vapply(intersect(bad, intersect(names(a), names(b))), function(nm) {
      x <- a[[nm]]; y <- b[[nm]]
      if (!identical(x$err, y$err)) return("error")
      if (!identical(x$bytes, y$bytes)) return("values")
      if (length(x$warn) != length(y$warn)) return("warning count")
      "warning texts"
    }, "")
    cat("differences by kind:\n")
    print(table(kind))
    vals <- names(kind)[kind == "values"]
    if (length(vals)) {
      nel <- vapply(vals, function(nm) {
        if (length(a[[nm]]$bytes) != length(b[[nm]]$bytes)) return(NA_real_)
        sum(colSums(matrix(a[[nm]]$bytes != b[[nm]]$bytes, 8L)) > 0)
      }, 0)
      cat(sprintf("values differ in %d calls, %.0f elements in all:\n", length(vals), sum(nel, na.rm = TRUE)))
      cat(paste0("  ", vals, ": ", nel), sep = "\n")
    }
    status <- 1
  } else {
    cat("same bits: every result, warning and error is identical\n")
  }
}
quit(status = status)
