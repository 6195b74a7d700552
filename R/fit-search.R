# Maximum likelihood and maximum product of spacings: the objective, the
# compiled local search and the global search around it.
#
# Everything is done on the standardised sample y = (x - m0) / s0 (m0 and s0
# a central value and a spread of the sample), so that the fit of a * x + b
# is the transformed fit of x whatever the units; estimates, objective and
# covariance are mapped back at the end.

# The objective of a sorted sample at par = c(med, iqr, chi, xi): the
# log-likelihood (mode 0) or the sum of log spacings (mode 1), then its
# gradient; with weights, each point counts weights[i] times.
.fit_obj <- function(xs, par, mode, weights = NULL) {
  if (!is.null(weights)) {
    weights <- as.double(weights)
    if (any(weights == 0)) {
      keep <- weights > 0
      xs <- xs[keep]
      weights <- weights[keep]
    }
  }
  .Call(varkon_fit_objective, as.double(xs), as.double(par), as.integer(mode), weights)
}
.fit_loglik <- function(xs, par, weights = NULL) .fit_obj(xs, par, 0L, weights)[1L]

.fit_start <- function(start, qf) {
  if (is.null(start)) return(NULL)
  nm <- c("med", "iqr", "chi", "xi")
  s <- if (is.list(start)) unlist(start) else start
  if (!is.null(names(s)) && all(nm %in% names(s))) s <- s[nm]
  s <- suppressWarnings(as.double(s))
  if (length(s) != 4L || anyNA(s) || !(s[2L] > 0) || abs(s[3L]) >= 1 || s[4L] <= 0 || s[4L] >= 1) {
    stop("'start' must give med, iqr > 0, chi in (-1, 1) and xi in (0, 1)", call. = FALSE)
  }
  s
}

# Checked case weights, or NULL for none: one finite non-negative number
# per observation, and some positive.
.fit_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || is.object(weights)) {
    stop("'weights' must be a numeric vector", call. = FALSE)
  }
  if (length(weights) != n) {
    stop(sprintf("'weights' has length %d; it must have one weight per observation (%d)",
                 length(weights), n), call. = FALSE)
  }
  w <- as.double(weights)
  bad <- sum(!is.finite(w) | w < 0)
  if (bad > 0L) {
    stop(sprintf("'weights' has %d negative, missing or infinite value%s; weights must be finite and non-negative",
                 bad, if (bad == 1L) "" else "s"), call. = FALSE)
  }
  if (!any(w > 0)) stop("'weights' are all zero", call. = FALSE)
  w
}

# A central value m0 and a spread s0 > 0 of a sorted sample, both unchanged
# by the mirror image (x -> -x) up to their signs: the midpoint of the two
# middle order statistics and half the distance of two symmetric ones,
# the quartiles or, where more than half the sample is tied, wider ones.
.fit_scale <- function(xs) {
  n <- length(xs)
  m0 <- 0.5 * xs[(n + 1L) %/% 2L] + 0.5 * xs[n %/% 2L + 1L]
  for (j in unique(c(n %/% 4L + 1L, n %/% 10L + 1L, 1L))) {
    s0 <- 0.5 * xs[n + 1L - j] - 0.5 * xs[j]
    if (s0 > 0) break
  }
  # A range far beyond the spread (outliers near the largest doubles) would
  # leave the standardised sample where no moment or quantile function can
  # be computed: the spread is then taken no smaller than 2^-400 of the range.
  s0 <- max(s0, (0.5 * xs[n] - 0.5 * xs[1L]) * 2^-400)
  c(m0, s0)
}

# The standardised sample.
.fit_std <- function(xs, sc) {
  y <- (xs - sc[1L]) / sc[2L]
  if (!all(is.finite(y))) y <- xs / sc[2L] - sc[1L] / sc[2L]
  y
}

# Coordinates of the compiled search, (med, log iqr, atanh chi, logit xi),
# and back.
.par_z <- function(p) c(p[1L], log(p[2L]), atanh(p[3L]), stats::qlogis(p[4L]))
.z_par <- function(z) c(z[1L], exp(z[2L]), tanh(z[3L]), stats::plogis(z[4L]))
.Z_BOX <- c(Inf, 700, 18, 36)
.clamp_z <- function(z) pmin(pmax(z, -.Z_BOX + 1e-9), .Z_BOX - 1e-9)

.BOUNDARY <- c("none", "lower", "upper", "both")

# The compiled local search on a standardised sample from z.
.fit_run <- function(y, w, z, mode, pin = 0L, active = rep(TRUE, 4L), maxit = 200L,
                     tol = 1e-13, vcov = FALSE, curvature = NULL) {
  .Call(varkon_fit_local, y, w, as.double(z), as.integer(mode), as.logical(active),
        as.integer(pin), c(as.double(maxit), tol, as.double(vcov), as.double(curvature)))
}

# A local refit from par (a bootstrap replicate, a profile), the
# parameters with fixed[k] held at par[k]; the sample sorted.  control:
# maxit, tol (of the Newton decrement per observation), vcov (the
# covariance of a fit to a like sample, which spares the search finding its
# curvature).  Returns list(par, value, converged, iterations).
.fit_local <- function(xs, par, mode, fixed = rep(FALSE, 4), weights = NULL,
                       control = list()) {
  if (!is.null(weights) && any(weights == 0)) {
    keep <- weights > 0
    xs <- xs[keep]
    weights <- as.double(weights[keep])
  }
  sc <- .fit_scale(xs)
  y <- .fit_std(xs, sc)
  py <- c((par[1L] - sc[1L]) / sc[2L], par[2L] / sc[2L], par[3L], par[4L])
  N <- if (is.null(weights)) length(xs) else sum(weights)
  # control$vcov, the covariance of a fit to a like sample (a bootstrap's
  # original fit): its inverse is the curvature the search starts from,
  # which saves the differences that would find it
  B <- NULL
  V <- control$vcov
  if (is.matrix(V) && all(dim(V) == 4L) && all(is.finite(V))) {
    J <- c(sc[2L], par[2L], 1 - par[3L]^2, par[4L] * (1 - par[4L]))
    Vi <- tryCatch(chol2inv(chol(V)), error = function(e) NULL)
    if (!is.null(Vi)) B <- Vi * outer(J, J) / N
  }
  r <- .fit_run(y, weights, .par_z(py), mode, 0L, !fixed, control$maxit %||% 100L,
                control$tol %||% 1e-10, curvature = B)
  p <- c(sc[1L] + sc[2L] * r$par[1L], sc[2L] * r$par[2L], r$par[3L], r$par[4L])
  p[fixed] <- par[fixed]
  value <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
  list(par = p, value = value, converged = isTRUE(r$converged) && is.finite(value),
       iterations = r$iterations)
}

# How many log densities the objective sums (each shifts by -log s0 under
# a change of scale by s0): every point for the likelihood; for the
# spacings, the ties, each repeat of a weighted point counting as one.
.density_terms <- function(xs, weights, mode) {
  if (mode == 0L) return(if (is.null(weights)) length(xs) else sum(weights))
  tie <- sum(xs[-1L] == xs[-length(xs)])
  if (is.null(weights)) tie else tie + sum(weights - 1)
}

# The objective on the standardised sample at each column of z, on pin.
.fit_values <- function(y, w, z, mode, pin) {
  .Call(varkon_fit_values, y, w, as.double(z), as.integer(mode), as.integer(pin))
}

# Shapes of the scan: xi down to the light-tailed shapes below the fold,
# chi out to the strongly skewed ones.
.SCAN_CHI <- c(-0.95, -0.75, -0.45, -0.15, 0.15, 0.45, 0.75, 0.95)
.SCAN_XI <- c(0.005, 0.018, 0.045, 0.09, 0.16, 0.26, 0.4, 0.58, 0.8, 0.93)

# The law's quantiles at m plotting positions and its ends, for every shape
# of the scan, computed once per session and size.
.scan_cache <- new.env(parent = emptyenv())
.scan_table <- function(m) {
  key <- as.character(m)
  tb <- .scan_cache[[key]]
  if (!is.null(tb)) return(tb)
  # and the corners of very light tails and strong skew
  sh <- rbind(expand.grid(chi = .SCAN_CHI, xi = .SCAN_XI),
              expand.grid(chi = c(-0.995, -0.985, -0.9, 0.9, 0.985, 0.995),
                          xi = c(0.0008, 0.0015, 0.005)),
              data.frame(chi = c(-0.985, 0, 0.985, -0.9, 0, 0.9),
                         xi = c(0.03, 0.0015, 0.03, 0.985, 0.985, 0.985)))
  G <- nrow(sh)
  pp <- (seq_len(m) - 0.5) / m
  q <- matrix(qgl(rep(pp, G), 0, 1, rep(sh$chi, each = m), rep(sh$xi, each = m)), m, G)
  ends <- matrix(qgl(rep(c(0, 1), G), 0, 1, rep(sh$chi, each = 2L), rep(sh$xi, each = 2L)), 2L)
  ok <- colSums(!is.finite(q)) == 0L
  q[, !ok] <- 0
  qm <- colMeans(q)
  qc <- sweep(q, 2L, qm)
  tb <- list(sh = sh, qm = qm, qc = qc, qq = pmax(colSums(qc^2), 1e-300), ok = ok,
             lo = ends[1L, ], hi = ends[2L, ])
  assign(key, tb, envir = .scan_cache)
  tb
}

# Candidate starts over the shape plane: for each shape, med and iqr by
# least squares of the order statistics of the (sub)sample on the law's
# quantiles, moved the least needed for the support to hold the sample;
# and, for shapes with a finite end whose exponent exceeds 1, the points of
# the surfaces on which that end (or both) sits on the extreme
# observation.  Returns a matrix of z, pin and value per candidate.
.fit_scan <- function(ys, ws, mode) {
  m <- length(ys)
  tb <- .scan_table(m)
  sh <- tb$sh
  lo <- tb$lo
  hi <- tb$hi
  qm <- tb$qm
  # weighted by the counts the points stand for (unit weights: the sample
  # itself), so that a sample of counts scans like the expanded one; the
  # plotting positions are those of the (sub)sample
  wv <- if (is.null(ws)) rep(1, m) else ws / sum(ws) * m
  ym <- sum(wv * ys) / m
  iqr <- colSums(tb$qc * (wv * (ys - ym))) / tb$qq
  iqr[!(iqr > 0) | !tb$ok] <- 1
  med <- ym - iqr * qm
  # and the median and quartile spread of the sample, which heavy tails
  # leave where least squares does not
  qs <- .wquantile(ys, wv, c(0.25, 0.5, 0.75))
  G <- length(iqr)
  med <- c(med, rep(qs[2L], G))
  iqr <- c(iqr, rep(max(qs[3L] - qs[1L], 1e-3 * (ys[m] - ys[1L])), G))
  lo <- rep(lo, 2L)
  hi <- rep(hi, 2L)
  y1 <- ys[1L]
  yn <- ys[m]
  d <- 1e-3 * (yn - y1)
  need <- (yn - y1 + 2 * d) / (hi - lo)
  iqr <- ifelse(is.finite(need) & need > iqr, need, iqr)
  mlo <- ifelse(is.finite(hi), yn + d - iqr * hi, -Inf)
  mhi <- ifelse(is.finite(lo), y1 - d - iqr * lo, Inf)
  med <- pmin(pmax(med, mlo), mhi)
  z <- rbind(med, log(iqr), rep(atanh(sh$chi), 2L), rep(stats::qlogis(sh$xi), 2L))
  v <- .fit_values(ys, ws, z, mode, 0L)
  # the better of the two per shape
  keep <- ifelse(v[seq_len(G)] >= v[G + seq_len(G)] | is.na(v[G + seq_len(G)]),
                 seq_len(G), G + seq_len(G))
  out <- list(cbind(t(z[, keep, drop = FALSE]), pin = 0, edge = 0, value = v[keep]))
  if (mode == 0L) {
    # The ridges, on a grid of their own in the exponents (log(e - 1) for
    # a pinned end's), iqr the sample's quartile spread.
    iq <- diff(.wquantile(ys, wv, c(0.25, 0.75)))
    for (pin in 1:3) {
      g <- switch(pin,
        expand.grid(a = log(.RIDGE_E1), b = .RIDGE_FREE),
        expand.grid(a = .RIDGE_FREE, b = log(.RIDGE_E1)),
        expand.grid(a = log(.RIDGE_E1), b = log(.RIDGE_E1)))
      zz <- rbind(0, log(iq), g$a, g$b)
      out[[length(out) + 1L]] <- cbind(t(zz), pin = pin, edge = 0,
                                       value = .fit_values(ys, ws, zz, mode, pin))
    }
  }
  r <- do.call(rbind, out)
  r[is.finite(r[, "value"]), , drop = FALSE]
}
.CMIN <- log(1e-6)
# exponents above 1 of a pinned end (as e - 1), and of a free one (down
# to the heavy tails, whose exponent is negative); the
# largest reach the corners chi -> +-1, xi -> 0, where one term of the
# quantile function holds a vanishing part of the probability and the
# other tail's end can climb onto the extreme observations
.RIDGE_E1 <- c(1e-3, 0.03, 0.2, 0.6, 1.5, 4, 15, 45, 150, 500)
.RIDGE_FREE <- c(-3, -1, -0.3, 0, 0.2, 0.6, 1.5, 4, 20)
# the largest exponent of the ridges' coordinates (the compiled search's box)
.E_MAX <- 1000
# bands of xi of the regions of the shape plane, and of a pinned end's
# exponent (as e - 1) on the ridges
.REGION_XI <- c(0.02, 0.15, 0.45, 0.8)
.REGION_E1 <- c(0.1, 1, 10, 99)

# Quantiles of a sorted sample with weights (the lower of the two points
# about each probability): enough for a start.
.wquantile <- function(y, w, p) {
  cw <- cumsum(w) / sum(w)
  y[pmin(findInterval(p, cw) + 1L, length(y))]
}

# The global search on the standardised sorted sample y (weights w): scan,
# local refinement of the best candidates of each surface (the interior
# and, for the likelihood, the ridges of pinned ends and their edges) on a
# subsample, then of the best of each on the whole sample.  starts: further
# points in par.  Returns the best local result, with its surface.
.fit_global <- function(y, w, mode, starts, maxit) {
  n <- length(y)
  N <- if (is.null(w)) n else sum(w)
  # subsamples of evenly spaced order statistics, the extremes included,
  # weighted to the whole: a small one for the scan, a larger one for the
  # first refinements
  subsample <- function(m) {
    if (m >= n) return(list(y = y, w = w, full = TRUE))
    # The spacings of tied points enter as log densities, one per repeat: a
    # subsample of ranks keeps only some of them and ranks the candidates
    # of a tied sample quite unlike the whole, so a tied sample of
    # moderate size is searched whole.
    if (mode == 1L && tied && n <= .TIED_WHOLE) return(list(y = y, w = w, full = TRUE))
    # The spacings of a subsample estimate those of the whole as they stand
    # (each spans about n / m of the sample's), at the midpoints of their
    # blocks: the extremes, which would stand for a block each, are left
    # out, and weights would turn the spacings into log densities.
    if (mode == 1L) {
      r <- unique(pmax(1L, round((seq_len(m) - 0.5) / m * n)))
      return(list(y = y[r], w = NULL, full = FALSE))
    }
    r <- unique(round(seq(1, n, length.out = m)))
    # each point stands for the ranks nearest to it, and for all the
    # observations tied with it (the ties at the extremes weigh on the
    # ridges)
    j <- findInterval(seq_len(n), (r[-1L] + r[-length(r)]) / 2) + 1L
    tie <- match(y, y[r])
    j[!is.na(tie)] <- tie[!is.na(tie)]
    rs <- rowsum(if (is.null(w)) rep(1, n) else w, j, reorder = TRUE)
    ws <- numeric(length(r))
    ws[as.integer(rownames(rs))] <- rs[, 1L]
    keep <- ws > 0
    list(y = y[r][keep], w = ws[keep], full = FALSE)
  }
  tied <- any(y[-1L] == y[-n])
  s1 <- subsample(64L)
  s2 <- subsample(100L)
  cand <- .fit_scan(s1$y, s1$w, mode)
  add <- function(z, pin = 0) {
    v <- .fit_values(s1$y, s1$w, z, mode, pin)
    if (is.finite(v)) cand <<- rbind(cand, c(z, pin, 0, v), deparse.level = 0L)
  }
  # the estimates of the other methods, each on the interior surface
  for (s in starts) {
    if (!is.null(s) && all(is.finite(s))) add(.clamp_z(.par_z(s)))
  }
  if (mode == 0L) {
    # the spacings estimate, from the best interior candidate
    c0 <- cand[cand[, 5L] == 0, , drop = FALSE]
    if (nrow(c0)) {
      r <- .fit_run(s2$y, s2$w, c0[which.max(c0[, 7L]), 1:4], 1L, 0L, maxit = 40L, tol = 1e-6)
      if (is.finite(r$value)) add(r$z)
    }
  }
  # first refinements, on the larger subsample: the best few of each surface
  # rough first refinements; then those still climbing near the best go on
  # (to convergence where the subsample is the whole sample)
  ctl <- list(maxit = min(if (mode == 0L) 8L else 15L, maxit), tol = 1e-6)
  more <- if (s2$full) list(maxit = maxit, tol = 1e-13) else list(maxit = min(40L, maxit), tol = 1e-6)
  sub <- list()
  for (pin in 0:(if (mode == 0L) 3L else 0L)) {
    cp <- cand[cand[, 5L] == pin, , drop = FALSE]
    # (short samples have more separate maxima, and cost little)
    k <- if (pin == 0) 3L else if (n <= 100L) 4L else 2L
    o <- order(-cp[, 7L])
    top <- o[seq_len(min(k, nrow(cp)))]
    if (pin == 0L) {
      # and the best of each region of the shape plane (bands of xi, each
      # side of chi = 0, the strongly skewed shapes): a coarse scan ranks
      # separate maxima low where least squares on the order statistics
      # places med and iqr badly (heavy tails) or the shape is far from
      # the grid
      band <- findInterval(stats::plogis(cp[o, 4L]), .REGION_XI)
      side <- cp[o, 3L] >= 0
      region <- paste(band, side, abs(cp[o, 3L]) > atanh(0.9))
      # (those the scan does not rank far below the best, at most
      # .REGIONS)
      pick <- o[!duplicated(region)]
      pick <- pick[cp[pick, 7L] >= cp[o[1L], 7L] - 30 - 0.1 * abs(cp[o[1L], 7L])]
      top <- unique(c(top, pick[seq_len(min(.REGIONS, length(pick)))]))
    } else {
      # and the best of each band of the pinned exponents (as log(e - 1)):
      # close to 1, moderate, large, and towards the corners
      pe <- pmax(if (bitwAnd(pin, 1L)) cp[o, 3L] else -Inf, if (bitwAnd(pin, 2L)) cp[o, 4L] else -Inf)
      band <- findInterval(pe, log(.REGION_E1))
      top <- unique(c(top, o[!duplicated(band)]))
    }
    cp <- cp[top, , drop = FALSE]
    if (pin > 0L) {
      # the interior maxima moved onto the ridge: their scale and shape,
      # a pinned end's exponent raised above 1 where it is not
      inner <- Filter(function(r) r$pin == 0L, sub)
      if (length(inner)) inner <- inner[which.max(vapply(inner, function(r) r$value, 0))]
      for (r in inner) {
        z <- .ridge_z(r$par, pin)
        v <- .fit_values(s2$y, s2$w, z, mode, pin)
        if (is.finite(v)) cp <- rbind(cp, c(z, pin, 0, v), deparse.level = 0L)
      }
    }
    # starts that coincide (local searches that ended at one point) once
    cp <- cp[!duplicated(round(cp[, 1:4, drop = FALSE], 4L)), , drop = FALSE]
    for (i in seq_len(nrow(cp))) {
      r <- .fit_run(s2$y, s2$w, cp[i, 1:4], mode, pin, maxit = ctl$maxit, tol = ctl$tol)
      if (!is.finite(r$value)) next
      r$pin <- pin
      r$active <- rep(TRUE, 4L)
      sub[[length(sub) + 1L]] <- r
    }
  }
  # The short first refinements rank searches that are still climbing by
  # where they stand: those not far below the best go on until they
  # converge, so that a separate maximum reached slowly is not dropped.
  # Searches heading for one point go on once (the best of them), and at
  # most .CONTINUE of them.
  if (length(sub)) {
    vals <- vapply(sub, function(r) r$value, 0)
    top <- max(vals)
    key <- vapply(sub, .fit_key, "")
    go <- order(-vals)
    go <- go[!duplicated(key[go]) & vals[go] >= top - 25 - 0.05 * abs(top)]
    if (!s2$full) go <- go[!vapply(sub[go], function(r) isTRUE(r$converged), NA)]
    # and, beyond those, the best towards each corner of a ridge, where the
    # climb is slow and may not end
    corner <- go[vapply(sub[go], function(r) .fit_cornered(r$par, r$pin), NA)]
    corner <- corner[!duplicated(vapply(sub[corner], function(r) r$pin, 0))]
    go <- unique(c(go[seq_len(min(.CONTINUE, length(go)))], corner))
    # on the whole sample the rough searches left behind have not converged
    # to the fit's tolerance
    if (s2$full) for (i in setdiff(seq_along(sub), go)) sub[[i]]$converged <- FALSE
    for (i in go) {
      r <- sub[[i]]
      f <- .fit_run(s2$y, s2$w, r$z, mode, r$pin, maxit = more$maxit, tol = more$tol,
                    curvature = r$curvature)
      if (is.finite(f$value) && f$value >= r$value) {
        f$pin <- r$pin
        f$active <- r$active
        sub[[i]] <- f
      }
    }
  }
  # A search that stopped pressed against the support ended next to a ridge
  # with one more pinned end: go on from there on that ridge.
  # (those near the best, once per point they head for)
  if (length(sub)) {
    vals <- vapply(sub, function(r) r$value, 0)
    key <- vapply(sub, .fit_key, "")
    near <- order(-vals)
    near <- near[!duplicated(key[near]) & vals[near] >= max(vals) - 25 - 0.05 * abs(max(vals))]
    sub <- c(sub, .fit_escalate(sub[near], s2$y, s2$w, mode, more$maxit, more$tol))
  }
  if (s2$full || !length(sub)) return(sub)
  # on the whole sample: the best, and those of other surfaces close to it
  # the subsample ranks maxima close in value only roughly: the best few
  # distinct ones near the top, of any surface
  vals <- vapply(sub, function(r) r$value, 0)
  key <- vapply(sub, .fit_key, "")
  ord <- order(-vals)
  ord <- ord[!duplicated(key[ord])]
  # a likelihood search that stopped pressed against the support has gone
  # on on the ridge beyond it (an escalation of its own): it is left there
  if (mode == 0L) {
    # (one still climbing towards a corner stays: it may not end; so does
    # the best of all, which may be climbing a spike)
    conv <- vapply(sub[ord], function(r) isTRUE(r$converged) || .fit_cornered(r$par, r$pin), NA)
    conv[1L] <- TRUE
    ord <- ord[conv]
  }
  top <- vals[ord[1L]]
  margin <- 3 + 0.002 * abs(top)
  ord <- ord[vals[ord] >= top - margin]
  near <- ord
  ord <- ord[seq_len(min(if (mode == 0L) 3L else 2L, length(ord)))]
  # and the best interior maximum near the top: a subsample ranks it
  # against the ridges only roughly where the support ends just beyond the
  # extremes (end exponents between 1/2 and 1)
  inner <- near[vapply(sub[near], function(r) r$pin == 0L && isTRUE(r$converged), NA)]
  ord <- unique(c(ord, inner[1L][!is.na(inner[1L])]))
  if (n > 3000L) {
    # the intermediate subsample is cheap against the whole: the best of
    # every surface goes there too
    pins <- vapply(sub, function(r) as.double(r$pin), 0)
    o <- order(-vals)
    ord <- unique(c(ord, o[!duplicated(pins[o])]))
  }
  sub <- sub[ord]
  # a long sample: first on a subsample of a thousand, then the best one or
  # two on the whole
  if (n > 3000L) {
    s3 <- subsample(1000L)
    sub <- lapply(sub, function(r) {
      z <- if (r$pin == 0L) .fit_repair(s3$y, r$z) else r$z
      f <- .fit_run(s3$y, s3$w, z, mode, r$pin, maxit = min(30L, maxit), tol = 1e-9,
                    curvature = r$curvature)
      f$pin <- r$pin
      f$active <- r$active
      if (is.finite(f$value)) f else r
    })
    vals <- vapply(sub, function(r) r$value, 0)
    o <- order(-vals)
    o <- o[vals[o] >= vals[o[1L]] - (if (mode == 0L) 1 else 0.2)]
    sub <- sub[o[seq_len(min(if (mode == 0L) 2L else 1L, length(o)))]]
  }
  fin <- lapply(sub, function(r) {
    z <- if (r$pin == 0L) .fit_repair(y, r$z) else r$z
    f <- .fit_run(y, w, z, mode, r$pin, maxit = maxit, tol = 1e-13,
                  curvature = r$curvature)
    f$pin <- r$pin
    f$active <- r$active
    f
  })
  fin <- c(fin, .fit_escalate(fin, y, w, mode, maxit, 1e-13))
  c(fin, .fit_release(fin, y, w, mode, maxit))
}

# A rough label of where a search stands: its surface, scale and shape
# to a few digits.
.fit_key <- function(r) {
  paste(r$pin, round(log(r$par[2L]), 1L), round(r$par[3L], 2L), signif(r$par[4L], 1L))
}
# the largest tied sample whose spacings are searched on the whole sample
.TIED_WHOLE <- 3000L
# the most regions of the shape plane refined beyond the best few
.REGIONS <- 8L
# the most searches of the first refinements that go on
.CONTINUE <- 6L
# Whether a point on ridge pin has a pinned end's exponent of 100 or more
# (towards the corners chi -> +-1, xi -> 0).
.fit_cornered <- function(par, pin) {
  if (pin == 0L || !all(is.finite(par))) return(FALSE)
  z <- .ridge_z(par, pin)
  (bitwAnd(pin, 1L) > 0L && z[3L] >= log(99)) || (bitwAnd(pin, 2L) > 0L && z[4L] >= log(99))
}

# A maximum on a ridge is a maximum of the likelihood only where no point
# off it, with an end let go of its extreme observation, is higher: from
# the best result on a ridge, the search goes on on each surface with one
# pinned end fewer (the interior for a single pinned end).  The results
# that gain are returned.
.fit_release <- function(res, y, w, mode, maxit) {
  if (mode != 0L || !length(res)) return(list())
  vals <- vapply(res, function(r) r$value, 0)
  if (!any(is.finite(vals))) return(list())
  best <- res[[which.max(vals)]]
  out <- list()
  # and from a point that gains, on with one end fewer again
  for (level in 1:2) {
    if (best$pin == 0L || !all(is.finite(best$par))) break
    more <- .fit_release_once(best, y, w, mode, maxit)
    if (!length(more)) break
    out <- c(out, more)
    best <- more[[which.max(vapply(more, function(r) r$value, 0))]]
  }
  out
}
.fit_release_once <- function(best, y, w, mode, maxit) {
  more <- list()
  for (k in 1:2) {
    if (!bitwAnd(best$pin, k)) next
    pin <- bitwAnd(best$pin, 3L - k)
    # the end let go moves just beyond its extreme observation
    p <- best$par
    p[2L] <- p[2L] * (1 + 1e-9)
    z <- if (pin == 0L) .par_z(p) else .ridge_z(p, pin)
    # a step tells whether letting go gains; only then to the end
    f <- .fit_run(y, w, z, mode, pin, maxit = min(1L, maxit), tol = 1e-13)
    if (!is.finite(f$value) || !(f$value > best$value + 1e-9 * abs(best$value))) next
    if (!isTRUE(f$converged) && maxit > 1L) {
      g <- .fit_run(y, w, f$z, mode, pin, maxit = maxit, tol = 1e-13, curvature = f$curvature)
      if (is.finite(g$value) && g$value >= f$value) f <- g
    }
    f$pin <- pin
    f$active <- rep(TRUE, 4L)
    more[[length(more) + 1L]] <- f
  }
  # An end pinned with its exponent close to 1 may hide a maximum off the
  # ridge with the exponent below 1 (a density falling to zero at the end):
  # moving the end off its extreme alone loses at first, as the density
  # there is still that of an exponent above 1, so the search is also
  # started with the exponent below 1 and the end a little beyond the
  # extreme.
  for (k in 1:2) {
    if (!bitwAnd(best$pin, k)) next
    f <- .fit_release_below1(best, k, y, w, mode, maxit)
    if (!is.null(f)) more[[length(more) + 1L]] <- f
  }
  more
}
# (a pinned end's exponent, as e - 1, below which that start is tried; the
# start's exponent, and its end's distance beyond the extreme as a fraction
# of the extreme spacing)
.RELEASE_E1 <- 0.5
.RELEASE_EXP <- 0.9
.RELEASE_GAP <- 0.1
.RELEASE_STEPS <- 12L
# (and the size of a sample beyond which it is first searched on a
# thinned sample of that size)
.RELEASE_THIN <- 3000L
# Evenly spaced order statistics of the sorted sample y (weights w), the
# extremes included, each weighted by the observations nearest to it and
# those tied with it: a likelihood of m points that stands for the whole.
.fit_thin <- function(y, w, m) {
  n <- length(y)
  r <- unique(round(seq(1, n, length.out = m)))
  j <- findInterval(seq_len(n), (r[-1L] + r[-length(r)]) / 2) + 1L
  tie <- match(y, y[r])
  j[!is.na(tie)] <- tie[!is.na(tie)]
  rs <- rowsum(if (is.null(w)) rep(1, n) else w, j, reorder = TRUE)
  ws <- numeric(length(r))
  ws[as.integer(rownames(rs))] <- rs[, 1L]
  keep <- ws > 0
  list(y = y[r][keep], w = ws[keep])
}
.fit_release_below1 <- function(best, k, y, w, mode, maxit) {
  z <- .ridge_z(best$par, best$pin)
  if (!(z[2L + k] < log(.RELEASE_E1))) return(NULL)
  n <- length(y)
  a <- (0.5 - best$par[4L]) * 0.5 / sqrt((1 - best$par[4L]) * best$par[4L])
  b <- 0.5 * best$par[3L] / sqrt(1 - best$par[3L]^2)
  e <- c(a + b, a - b)
  e[k] <- .RELEASE_EXP
  pin <- bitwAnd(best$pin, 3L - k)
  sh <- .exponents_shape(e)
  p <- c(best$par[1L], best$par[2L], sh)
  if (pin == 0L) {
    # (the spread, where the extremes are tied)
    gap <- if (k == 1L) y[2L] - y[1L] else y[n] - y[n - 1L]
    if (!(gap > 0)) gap <- 1e-3 * (y[n] - y[1L])
    x0 <- if (k == 1L) y[1L] - .RELEASE_GAP * gap else y[n] + .RELEASE_GAP * gap
    p[1L] <- x0 - p[2L] * qgl(k - 1, 0, 1, sh[1L], sh[2L])
    zs <- .par_z(p)
  } else {
    zs <- .ridge_z(p, pin)
  }
  if (!all(is.finite(zs))) return(NULL)
  if (n > .RELEASE_THIN) {
    # a long sample: the start's search first on a thinned sample, where
    # it must gain on the ridge's point there too
    th <- .fit_thin(y, w, .RELEASE_THIN)
    v0 <- .fit_values(th$y, th$w, best$z, mode, best$pin)
    f <- .fit_run(th$y, th$w, zs, mode, pin, maxit = min(.RELEASE_STEPS, maxit), tol = 1e-9)
    if (!is.finite(f$value) || !is.finite(v0) || !(f$value > v0 + 1e-9 * abs(v0))) return(NULL)
    zs <- f$z
  }
  # a short search tells whether the start gains; only then to the end
  f <- .fit_run(y, w, zs, mode, pin, maxit = min(.RELEASE_STEPS, maxit), tol = 1e-13)
  if (!is.finite(f$value) || !(f$value > best$value + 1e-9 * abs(best$value))) return(NULL)
  if (!isTRUE(f$converged) && maxit > .RELEASE_STEPS) {
    g <- .fit_run(y, w, f$z, mode, pin, maxit = maxit, tol = 1e-13, curvature = f$curvature)
    if (is.finite(g$value) && g$value >= f$value) f <- g
  }
  f$pin <- pin
  f$active <- rep(TRUE, 4L)
  f
}
# (chi, xi) of the end exponents e = (e0, e1), the inverse of .ridge_z's:
# their half-sum is a function of xi alone, their half-difference of chi.
.exponents_shape <- function(e) {
  al <- 0.5 * (e[1L] + e[2L])
  be <- 0.5 * (e[1L] - e[2L])
  ra <- sqrt(1 + 4 * al^2)
  rb <- sqrt(1 + 4 * be^2)
  c(2 * be / rb, if (al > 0) 1 / (2 * ra * (ra + 2 * al)) else 0.5 - al / ra)
}

# The searches of res that stopped pressed against the support ended next to
# a ridge with one more pinned end: each goes on from there on that ridge.
.fit_escalate <- function(res, y, w, mode, maxit, tol) {
  more <- list()
  seen <- character()
  n <- length(y)
  for (r in res) {
    if (mode != 0L || isTRUE(r$converged) || r$pin == 3L || !all(is.finite(r$par))) next
    ends <- qgl(c(0, 1), r$par)
    span <- y[n] - y[1L]
    near <- c(is.finite(ends[1L]) && ends[1L] > y[1L] - 1e-3 * span,
              is.finite(ends[2L]) && ends[2L] < y[n] + 1e-3 * span)
    pin <- bitwOr(r$pin, sum(c(1L, 2L)[near]))
    if (pin == r$pin) next
    # searches that ended at one point of the ridge go on from it once
    z <- .ridge_z(r$par, pin)
    key <- paste(pin, paste(round(z, 3L), collapse = " "))
    if (key %in% seen) next
    seen <- c(seen, key)
    f <- .fit_run(y, w, z, mode, pin, maxit = maxit, tol = tol)
    if (!is.finite(f$value)) next
    f$pin <- pin
    f$active <- rep(TRUE, 4L)
    more[[length(more) + 1L]] <- f
  }
  more
}

# An interior point z moved the least needed (med, then iqr) for its support
# to hold the sorted sample y with a margin: a point of a subsample
# search, whose support need not hold the points left out.
.fit_repair <- function(y, z) {
  p <- .z_par(z)
  if (!all(is.finite(p))) return(z)
  e <- qgl(c(0, 1), 0, 1, p[3L], p[4L])
  if (anyNA(e)) return(z)
  n <- length(y)
  d <- 1e-3 * (y[n] - y[1L])
  lo <- p[1L] + p[2L] * e[1L]
  hi <- p[1L] + p[2L] * e[2L]
  if (!(lo >= y[1L]) && !(hi <= y[n])) return(z)
  need <- (y[n] - y[1L] + 2 * d) / (e[2L] - e[1L])
  if (is.finite(need) && need > p[2L]) p[2L] <- need
  mlo <- if (is.finite(e[2L])) y[n] + d - p[2L] * e[2L] else -Inf
  mhi <- if (is.finite(e[1L])) y[1L] - d - p[2L] * e[1L] else Inf
  p[1L] <- min(max(p[1L], mlo), mhi)
  .par_z(p)
}

# Coordinates on the ridge pin of the point par (of the standardised
# sample): log iqr, and the exponents, log(e - 1) for a pinned end's (at
# least 1e-3 above 1).
.ridge_z <- function(par, pin) {
  a <- (0.5 - par[4L]) * 0.5 / sqrt((1 - par[4L]) * par[4L])
  b <- 0.5 * par[3L] / sqrt(1 - par[3L]^2)
  e <- c(a + b, a - b)
  for (k in 1:2) {
    if (bitwAnd(pin, k) > 0L) e[k] <- log(max(e[k] - 1, 1e-3))
  }
  c(0, log(par[2L]), e)
}

# The fit by "mle" (mode 0) or "mps" (mode 1) of the sorted sample xs.
.fit_optim <- function(xs, mode, start, type, control, weights = NULL) {
  maxit <- .fit_maxit(control)
  if (!is.null(weights) && any(weights == 0)) {
    keep <- weights > 0
    xs <- xs[keep]
    weights <- weights[keep]
  }
  N <- if (is.null(weights)) length(xs) else sum(weights)
  sc <- .fit_scale(xs)
  y <- .fit_std(xs, sc)
  to_y <- function(p) c((p[1L] - sc[1L]) / sc[2L], p[2L] / sc[2L], p[3L], p[4L])
  qf <- .fit_quantile_w(y, type, weights)
  lm <- tryCatch(.fit_lmom_w(y, weights)$estimate, error = function(e) NULL)
  starts <- list(qf$estimate, lm, if (!is.null(start)) to_y(start))
  res <- if (maxit > 0L) .fit_global(y, weights, mode, starts, maxit) else list()
  if (!length(res)) {
    # no steps allowed, or no candidate of the scan could be evaluated (not
    # met): the first start that can be evaluated, as it stands
    for (s in starts) {
      if (is.null(s)) next
      r <- .fit_run(y, weights, .par_z(s), mode, 0L, maxit = max(0L, maxit))
      r$pin <- 0L
      r$active <- rep(TRUE, 4L)
      if (is.finite(r$value)) {
        res <- list(r)
        break
      }
    }
  }
  # Each local result in the units of x, a pinned end held on its extreme
  # observation as the density computes it, and the objective there.
  yv <- vapply(res, function(r) r$value, 0)
  for (i in seq_along(res)) {
    r <- res[[i]]
    if (!(yv[i] >= max(yv) - 5)) {
      res[[i]]$final <- -Inf
      next
    }
    py <- r$par
    est <- c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L])
    if (!all(is.finite(est)) || !(est[2L] > 0)) {
      res[[i]]$final <- -Inf
      next
    }
    # off the ridges the value maps back with the scale; on them the
    # held estimate is evaluated as it stands
    est <- .fit_hold(xs, est, r$pin)
    v <- if (r$pin == 0L) -Inf else .fit_obj(xs, est, mode, weights)[1L]
    if (!is.finite(v) && is.finite(r$value)) {
      v <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
    }
    res[[i]]$est <- est
    res[[i]]$final <- v
  }
  vals <- vapply(res, function(r) r$final %||% -Inf, 0)
  if (!length(vals) || !any(is.finite(vals))) {
    # (not met) the logistic law, whose support is the whole line, as a start
    r <- .fit_run(y, weights, .par_z(c(0, 1, 0, 0.5)), mode, 0L, maxit = max(1L, maxit))
    if (is.finite(r$value)) {
      r$pin <- 0L
      r$active <- rep(TRUE, 4L)
      py <- r$par
      r$est <- c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L])
      r$final <- r$value - .density_terms(xs, weights, mode) * log(sc[2L])
      res <- list(r)
      vals <- r$final
    }
  }
  if (!length(vals) || !any(is.finite(vals))) {
    stop("fitgl: no parameter values with a finite objective were found; try 'start'",
         call. = FALSE)
  }
  # Among values equal to rounding, the interior point, then the fewest
  # pinned ends: a point on a ridge is taken only where it is higher.
  top <- max(vals)
  pins <- vapply(res, function(r) as.double(r$pin), 0)
  near <- which(vals >= top - 1e-10 * max(1, abs(top)))
  conv <- vapply(res, function(r) isTRUE(r$converged), NA)
  r <- res[[near[order(!conv[near], pins[near] != 0, pins[near] == 3)][1L]]]
  pin <- as.integer(r$pin)
  cv <- .fit_run(y, weights, r$z, mode, pin, r$active, maxit = 0L, vcov = TRUE)
  py <- r$par
  est <- r$est
  value <- r$final
  if (all(is.finite(cv$par)) && is.finite(cv$value) && cv$value >= r$value - 1e-12 * abs(r$value)) {
    # the point after the finishing Newton step of the curvature
    py <- cv$par
    e2 <- .fit_hold(xs, c(sc[1L] + sc[2L] * py[1L], sc[2L] * py[2L], py[3L], py[4L]), pin)
    v2 <- if (pin == 0L) cv$value - .density_terms(xs, weights, mode) * log(sc[2L]) else
      .fit_obj(xs, e2, mode, weights)[1L]
    if (is.finite(v2) && v2 >= value - 1e-9 * abs(value)) {
      est <- e2
      value <- v2
    }
  }
  D <- c(sc[2L], sc[2L], 1, 1)
  good <- !is.null(cv$vcov) && all(is.finite(cv$vcov))
  V <- if (good) cv$vcov * outer(D, D)
  sd <- if (good) sqrt(pmax(diag(cv$vcov), 0)) * D
  conv <- if (isTRUE(r$converged)) 0L else 1L
  tied <- c(sum(xs == xs[1L]), sum(xs == xs[length(xs)]))
  tied_end <- c(if (pin %in% c(1L, 3L) && tied[1L] > 1L) tied[1L] else 0L,
                if (pin %in% c(2L, 3L) && tied[2L] > 1L) tied[2L] else 0L)
  # A best point at the edge of the search's box (the shape at a corner of
  # the plane, a pinned end's exponent at its largest, iqr at its limit)
  # is where the likelihood was still rising: towards a spike on tied
  # observations, or on the few observations of a tiny sample.
  # So is a search that stopped still climbing towards such a corner (a
  # pinned end's exponent past 100) or onto a spike (iqr a vanishing part
  # of the sample's range).
  # And a search that stopped where both end exponents are large, below a
  # spike at the law's centre on an observation.
  climbing <- conv != 0L && (.fit_cornered(py, pin) ||
                             est[2L] < 1e-8 * (xs[length(xs)] - xs[1L]) ||
                             (mode == 0L && .spike_centre(xs, est, weights) > value))
  edge <- mode == 0L && maxit > 0L && (.at_edge(r$z, pin) || climbing)
  unbounded <- mode == 0L && maxit > 0L && (edge || .spiked(xs, if (pin == 0L) r$z else .par_z(py), py, conv))
  if (unbounded) {
    conv <- 1L
    what <- if (any(duplicated(xs))) "a spike on tied observations" else
      "a spike of the density on a few observations"
    warning(paste0("fitgl: the likelihood grows without bound towards the edge of the ",
                   "parameter space (", what, "); method = \"mps\", ",
                   "or rounding = for rounded data, gives a consistent fit"), call. = FALSE)
  } else if (conv != 0L) {
    warning(paste0("fitgl: the search did not reach a maximum within the step limit; ",
                   "try a larger control$maxit, other 'start' values or method = \"mps\""),
            call. = FALSE)
  }
  out <- list(estimate = est, vcov = V, sd = sd, convergence = conv,
              message = if (unbounded) "the likelihood is unbounded" else
                if (conv == 0L) "converged" else "step limit reached",
              iterations = as.integer(r$iterations), start = start,
              unbounded = unbounded, boundary = .BOUNDARY[pin + 1L],
              tied_end = as.integer(tied_end))
  # the value reported is the objective at the estimate returned, as the
  # density computes it (on a ridge or a spike the search's own value,
  # with the pinned points at the end's density, can differ from it)
  if (mode == 0L) {
    d <- dgl(xs, est, log = TRUE)
    v <- if (is.null(weights)) sum(d) else sum(weights * d)
    if (!is.na(v)) value <- v
  } else if (pin != 0L || unbounded) {
    v <- .fit_obj(xs, est, mode, weights)[1L]
    if (!is.na(v)) value <- v
  }
  if (mode == 0L) out$loglik <- value else out$logspacing <- value
  out$optima <- .fit_optima(res, vals, pins, est, value, pin, mode)
  out
}

# The distinct local maxima the search found on the whole sample (those
# within .OPTIMA_SPAN of the best), ranked: the objective, the parameters
# and the surface.  The fit's own point is the first.
.OPTIMA_SPAN <- 5
.fit_optima <- function(res, vals, pins, est, value, pin, mode) {
  rows <- list(c(value, est, pin))
  for (i in order(-vals)) {
    r <- res[[i]]
    # (a search held at the edge of its box is not at a maximum)
    if (!is.finite(vals[i]) || !isTRUE(r$converged) || !(vals[i] >= value - .OPTIMA_SPAN) ||
        .at_edge(r$z, r$pin)) next
    rows[[length(rows) + 1L]] <- c(vals[i], r$est, pins[i])
  }
  m <- do.call(rbind, rows)
  # points of one value that coincide to a part in 1e4 of their scale (and
  # of the shape's range) are one maximum
  same <- function(a, b) {
    abs(a[1L] - b[1L]) <= 1e-6 * max(1, abs(a[1L])) &&
      all(abs(a[2:5] - b[2:5]) <= 1e-4 * c(a[3L], a[3L], 1, 1))
  }
  keep <- 1L
  for (j in seq_len(nrow(m))[-1L]) {
    if (!any(vapply(keep, function(k) same(m[k, ], m[j, ]), NA)) && m[j, 1L] <= m[1L, 1L]) {
      keep <- c(keep, j)
    }
  }
  m <- m[keep, , drop = FALSE]
  d <- data.frame(m[, 1L], m[, 2L], m[, 3L], m[, 4L], m[, 5L], .BOUNDARY[m[, 6L] + 1L])
  names(d) <- c(if (mode == 0L) "loglik" else "logspacing", "med", "iqr", "chi", "xi", "boundary")
  d
}

# print's line on a second local maximum that the data do not tell from
# the first (a likelihood ratio below the 95% point of chi-square on one
# degree of freedom, 1.92 in the log).
.fit_optima_notes <- function(x) {
  o <- x$optima
  if (!is.data.frame(o) || nrow(o) < 2L) return(invisible())
  gap <- o[[1L]][1L] - o[[1L]][2L]
  if (!(gap < stats::qchisq(0.95, 1) / 2)) return(invisible())
  cat(sprintf(paste0("Another local maximum %s lower: med %s, iqr %s, chi %s, xi %s ",
                     "(boundary %s); see $optima\n"),
              format(signif(gap, 3)), format(signif(o$med[2L], 4)), format(signif(o$iqr[2L], 4)),
              format(signif(o$chi[2L], 4)), format(signif(o$xi[2L], 4)), o$boundary[2L]))
  invisible()
}

# Whether the search's point z on surface pin lies at the edge of its box.
.at_edge <- function(z, pin, slack = 1e-6) {
  if (!all(is.finite(z))) return(FALSE)
  if (abs(z[2L]) >= .Z_BOX[2L] - slack) return(TRUE)
  if (pin == 0L) return(abs(z[3L]) >= .Z_BOX[3L] - slack || abs(z[4L]) >= .Z_BOX[4L] - slack)
  for (k in 1:2) {
    hit <- if (bitwAnd(pin, k) > 0L) z[2L + k] >= log(.E_MAX) - slack else
      abs(z[2L + k]) >= .E_MAX - slack
    if (hit) return(TRUE)
  }
  FALSE
}

# control$maxit: a single non-negative whole number, or Inf for no limit
# (taken as the largest integer).
.fit_maxit <- function(control, default = 500L) {
  m <- control$maxit %||% control$iter.max
  if (is.null(m)) return(default)
  if (!is.numeric(m) || is.object(m) || length(m) != 1L || is.na(m) || m < 0 ||
      (is.finite(m) && m != round(m))) {
    stop("maxit must be a single non-negative whole number or Inf", call. = FALSE)
  }
  if (m >= .Machine$integer.max) .Machine$integer.max else as.integer(m)
}

# A pinned end of the support put on its extreme observation as the density
# computes it: med (and, with both ends pinned, iqr) moved by a few units in
# the last place, to where the density at the pinned extremes is highest
# and the sample stays inside the support.
.fit_hold <- function(xs, est, pin) {
  if (pin == 0L) return(est)
  ext <- c(xs[1L], xs[length(xs)])
  wt <- c(pin %in% c(1L, 3L), pin %in% c(2L, 3L))
  # the log densities at the extremes as the objective computes them
  score <- function(e) {
    d <- c(.fit_obj(ext[1L], e, 0L)[1L], .fit_obj(ext[2L], e, 0L)[1L])
    if (all(is.finite(d))) sum(d[wt]) else -Inf
  }
  ulp <- function(v) if (v == 0) .Machine$double.xmin else 2^floor(log2(abs(v))) * .Machine$double.eps
  for (k in c(1L, if (pin == 3L) 2L)) {
    u <- ulp(est[k])
    # the best of a few units in the last place; only where none holds the
    # sample, the smallest larger step that does
    near <- lapply(c(0, -(1:8), 1:8), function(j) replace(est, k, est[k] + j * u))
    sc <- vapply(near, score, 0)
    # a little farther only where it gains more than rounding: the density
    # at an end whose exponent is close to 1 jumps at the end itself, which
    # the ridge's point can miss by a few more units
    far <- lapply(c(-(9:32), 9:32), function(j) replace(est, k, est[k] + j * u))
    if (pin != 3L) {
      # and about the med that puts the pinned end on its observation as
      # the quantile function computes it
      e <- if (pin == 1L) 0 else 1
      m <- ext[pin] - est[2L] * qgl(e, 0, 1, est[3L], est[4L])
      if (is.finite(m)) {
        # (med alone moves the end by more than a unit of the observation:
        # iqr by a few units too)
        ui <- ulp(est[2L])
        g <- expand.grid(j = -4:4, i = -4:4)
        cand <- lapply(seq_len(nrow(g)), function(r) {
          replace(est, 1:2, c(m + g$j[r] * u, est[2L] + g$i[r] * ui))
        })
        hit <- vapply(cand, function(q) identical(qgl(e, q), ext[pin]), NA)
        far <- c(far, cand[hit])
      }
    }
    sf <- vapply(far, score, 0)
    top <- if (any(is.finite(sc))) max(sc) else -Inf
    gain <- if (is.finite(top)) top + 1e-6 * max(1, abs(top)) else -Inf
    if (any(is.finite(sf)) && max(sf) > gain) {
      est <- far[[which.max(sf)]]
      next
    }
    if (any(is.finite(sc))) {
      est <- near[[which.max(sc)]]
      next
    }
    for (j in 2^(6:40)) {
      cand <- list(replace(est, k, est[k] - j * u), replace(est, k, est[k] + j * u))
      sc <- vapply(cand, score, 0)
      if (any(is.finite(sc))) {
        est <- cand[[which.max(sc)]]
        break
      }
    }
  }
  est
}

# Where both end exponents are large, the law's middle concentrates about
# med: its density there grows like 1.5^e against the quartiles', so that
# with med on an observation the likelihood grows without bound as the
# exponents grow, on any sample (within the doubles, above the regular
# maxima on samples of some tens of points).  The highest log-likelihood
# on the way there from est (med on the observation nearest to it, the
# exponents, or both at the larger of them, multiplied by each of
# .SPIKE_FACTORS, iqr the best of a one-dimensional search); -Inf where an
# exponent is below .SPIKE_E.
.SPIKE_E <- 5
.SPIKE_FACTORS <- c(2, 4)
.spike_centre <- function(xs, est, weights = NULL) {
  if (!all(is.finite(est))) return(-Inf)
  a <- (0.5 - est[4L]) * 0.5 / sqrt((1 - est[4L]) * est[4L])
  b <- 0.5 * est[3L] / sqrt(1 - est[3L]^2)
  e <- c(a + b, a - b)
  if (!all(e >= .SPIKE_E)) return(-Inf)
  w <- if (is.null(weights)) rep(1, length(xs)) else weights
  m <- xs[which.min(abs(xs - est[1L]))]
  best <- -Inf
  # (the exponents as they stand and both at the larger: the centre
  # concentrates fastest where they are alike)
  for (ee in list(e, rep(max(e), 2L))) for (f in .SPIKE_FACTORS) {
    sh <- .exponents_shape(f * ee)
    ll <- function(li) {
      v <- sum(w * suppressWarnings(dgl(xs, m, exp(li), sh[1L], sh[2L], log = TRUE)))
      # (optimize takes finite values only)
      if (is.finite(v)) v else -.Machine$double.xmax
    }
    o <- stats::optimize(ll, log(est[2L]) + c(-40, 5), maximum = TRUE)
    best <- max(best, o$objective)
  }
  best
}

# Whether a fit has run towards a spike: shape or scale at the edge of the
# search box, or not converged with a density on a tied observation far
# above the sample's spread allows.
.spiked <- function(xs, z, py, conv) {
  if (!any(duplicated(xs)) || anyNA(z) || anyNA(py)) return(FALSE)
  # a search on tied data that runs on without converging climbs a spike
  edge <- abs(z[3L]) > .Z_BOX[3L] - 3 || abs(z[4L]) > .Z_BOX[4L] - 6 || py[2L] < 1e-3
  edge || conv != 0L
}

# The quantile and L-moment starts, with weights where those fits take them.
.fit_quantile_w <- function(xs, type, weights) {
  if (!is.null(weights) && "weights" %in% names(formals(.fit_quantile))) {
    return(do.call(.fit_quantile, list(xs, type, weights = weights)))
  }
  .fit_quantile(xs, type)
}
.fit_lmom_w <- function(xs, weights) {
  if (!is.null(weights) && "weights" %in% names(formals(.fit_lmom))) {
    return(do.call(.fit_lmom, list(xs, weights = weights)))
  }
  .fit_lmom(xs)
}

# Second derivatives of the objective in (med, iqr, chi, xi) at par, from
# one evaluation (implicit differentiation of Q(u; par) = x at every
# observation); g is not needed and kept for the callers.
.fit_hess <- function(xs, par, mode, g = NULL, weights = NULL) {
  if (!is.null(weights)) {
    weights <- as.double(weights)
    if (any(weights == 0)) {
      keep <- weights > 0
      xs <- xs[keep]
      weights <- weights[keep]
    }
  }
  r <- .Call(varkon_fit_objective, as.double(xs), as.double(par), as.integer(mode) + 2L, weights)
  H <- matrix(r[6:21], 4L, 4L)
  (H + t(H)) / 2
}
