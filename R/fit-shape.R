# The quantile and L-moment fits: sample statistics (weighted or not) and
# every shape (chi, xi) whose statistics match them.

#' @rdname fitgl
#' @section The quantile and L-moment fits:
#' Both fits match two statistics of the shape (Bowley and Moors, or
#' \eqn{\tau_3}{tau3} and \eqn{\tau_4}{tau4}) with those of the sample. The
#' map from (`chi`, `xi`) to either pair folds over itself (first for `xi`
#' near 0.03), so up to four shapes can share one pair. The fits search the
#' whole shape plane for them: a precomputed grid of the map over the
#' exponents \eqn{a}{a} and \eqn{b}{b} of [gl2fkml()] (in
#' \eqn{\mathrm{asinh}}{asinh} of each, in \eqn{\log(1 + a)}{log(1 + a)} for
#' the L-moments, whose shapes need \eqn{a, b > -1}) shows the grid cells
#' that hold a solution, which Newton steps then refine to rounding;
#' solutions in pairs next to a fold are both found. The search covers
#' exponents up to 100 in size (`chi` to within about 1e-5 of -1 and 1, `xi` down
#' to about 1e-5). A shape matches when both statistics agree to 1e-10
#' (relative for Moors above 1, which runs to 1e22 on the plane). Where one
#' tail swamps the other in every octile, a whole curve of shapes matches to
#' that precision; one point of it stands for it.
#'
#' `fit$solutions` is a data frame with one row per matching shape: `med`,
#' `iqr`, `chi`, `xi`, `loglik` (the log-likelihood of the sample, `-Inf`
#' when the support leaves out an observation) and `outside` (the number of
#' observations outside the support; with weights, their total weight). The
#' rows are in the order of the choice, and the fit is the first row: a
#' shape whose support holds every observation before one that does not,
#' then the highest log-likelihood, then (among shapes that all leave out
#' observations, equally many) the smallest total distance from the
#' left-out observations to the support. When no shape matches,
#' `fit$reachable` is `FALSE`, `fit$solutions` has no rows, and the fit is
#' the shape whose statistics are nearest (least squares in the two
#' statistics). Printing a fit says when its support leaves out
#' observations.
#'
#' With `weights` (non-negative case weights, counts), the sample
#' statistics are those of the sample in which each observation stands as
#' many times as its weight says, extended to any weights: with \eqn{N} the
#' total weight and \eqn{C_i} the cumulative weights of the sorted
#' observations, the \eqn{j}-th order statistic is the observation with
#' \eqn{C_{i-1} < j \le C_i}{C[i-1] < j <= C[i]}, and each `type` of
#' [stats::quantile()] interpolates between these order statistics as it
#' does for an unweighted sample of \eqn{N} points (for integer weights:
#' the quantiles of the expanded sample, to the bit). The L-moments are the
#' unbiased ones of the same expanded sample, whose probability-weighted
#' moment \eqn{b_r} gives the observation \eqn{x_i} the weight
#' \eqn{((C_i)_{r+1} - (C_{i-1})_{r+1}) / ((r + 1) (N)_{r+1})}{((C[i])_(r+1) - (C[i-1])_(r+1)) / ((r + 1) (N)_(r+1))}
#' (\eqn{(m)_k}{(m)_k} the falling factorial), which holds for any positive
#' weights; the L-moment fit needs a total weight above 3. Observations of
#' weight 0 are left out.
#' @examples
#' # every shape with the Bowley and Moors statistics of rivers
#' f <- fitgl(rivers, "quantile")
#' f$solutions
#' f
#' # case weights: the fit of the expanded sample
#' x <- c(1.2, 2.3, 2.9, 3.1, 4.8, 5.5, 7.0, 9.4)
#' w <- c(3, 1, 2, 5, 1, 2, 1, 1)
#' all.equal(coef(fitgl(x, "lmom", weights = w)), coef(fitgl(rep(x, w), "lmom")))
#' @name fitgl
NULL

# ---- the shape plane ----------------------------------------------------------

# The solver works in u = asinh(a) and w = asinh(b), a and b the exponents
# of u and 1 - u in the quantile function (FKML's lambda3 and lambda4):
# every shape statistic is a smooth function of them, with the exponential
# limits (one exponent 0, the other large) on the axes rather than squeezed
# into narrow bands as they are in chi and xi.  |u|, |w| <= 5.3 is
# exponents up to 100, |chi| up to 0.99999 and xi down to 6e-6, short of
# the degenerate shapes whose octiles no double can hold.
.UW_LIM <- 5.3
.UW_STEP <- 0.1

# chi and xi of the exponents sinh(u) and sinh(w): beta = (a - b)/2 and
# alpha = (a + b)/2 inverted, xi in a form without cancellation as alpha
# grows.
.uw_shape <- function(u, w, exponent = sinh) .ab_chi_xi(exponent(u), exponent(w))
.ab_chi_xi <- function(a, b) {
  beta <- (a - b) / 2
  alpha <- (a + b) / 2
  s <- sqrt(1 + 4 * alpha * alpha)
  list(chi = (2 * beta) / sqrt(1 + 4 * beta * beta),
       xi = ifelse(alpha > 0, 0.5 / (s * (s + 2 * alpha)), 0.5 - alpha / s))
}

# The L-moments exist only for exponents above -1, and change fast as one
# approaches -1 (tau3 and tau4 run to the corner (-1, 1) or (1, 1)): their
# solver works in u = log(a + 1), w = log(b + 1), which spreads that edge
# out; u and w from -12 to log(101) are exponents from -1 + 6e-6 to 100.
.LM_LO <- -12
.lm_exponent <- function(u) expm1(u)

# Bowley and Moors statistics of shapes (vectors chi, xi): the closed forms
# of glshape(), to its bits; NaN where a shape is not valid.
.bm_stat <- function(chi, xi) {
  e <- .gl_exponents(chi, xi)
  .shape_stats(e$a, e$b)
}

# The root search runs on log(Moors): Moors goes from 0.97 to 1e22 over the
# plane, and on the log scale the map is close enough to linear on a grid
# cell for the cell to show where its roots are.
.bm_work <- function(s) cbind(s[, 1L], log(s[, 2L]))

# L-moment ratios tau3, tau4 of shapes, with the operations of
# gllmoments() (so its bits) but without the mean, which the solver does not
# need; NaN where the mean does not exist.
.tau_stat <- function(chi, xi) {
  e <- .gl_exponents(chi, xi)
  a <- e$a
  b <- e$b
  l <- .lmoments_ab(a, b)
  r <- cbind(l$l3 / l$l2, l$l4 / l$l2)
  r[!(a > -1 & b > -1), ] <- NaN
  r
}

# The statistics of a stat function over the whole (u, w) grid, computed once
# per session for each of the two fits (stated quantiles build their own).
# The grid carries its coordinates: the box lo..hi and the exponent map.
.grid_cache <- new.env(parent = emptyenv())
.shape_grid <- function(name, stat, lo = -.UW_LIM, hi = .UW_LIM, exponent = sinh) {
  g <- if (nzchar(name)) .grid_cache[[name]]
  if (!is.null(g)) return(g)
  s <- seq(lo, hi, length.out = round((hi - lo) / .UW_STEP) + 1L)
  uw <- expand.grid(u = s, w = s)
  sh <- .uw_shape(uw$u, uw$w, exponent)
  st <- stat(sh$chi, sh$xi)
  st[!is.finite(st)] <- NaN
  g <- list(s = s, u = uw$u, w = uw$w, stat = matrix(st, ncol = 2L), lo = lo, hi = hi,
            shape = function(u, w) .uw_shape(u, w, exponent))
  g$cells <- .grid_cells(g)
  if (nzchar(name)) assign(name, g, envir = .grid_cache)
  g
}

# ---- every root -------------------------------------------------------------

# The parts of the root search that do not depend on the target, kept with
# the grid: each grid cell is cut into two triangles, on which the map is
# taken as linear (their corners, edges in the statistics and orientation),
# and the cells where the map folds, with the boxes of their images.
.grid_cells <- function(g) {
  k <- length(g$s)
  st <- g$stat
  i <- rep(seq_len(k - 1L), k - 1L)
  j <- rep(seq_len(k - 1L), each = k - 1L)
  n00 <- i + (j - 1L) * k
  n10 <- n00 + 1L
  n01 <- n00 + k
  n11 <- n01 + 1L
  tri <- function(A, B, C) {
    ax <- st[A, 1L]
    ay <- st[A, 2L]
    bx <- st[B, 1L] - ax
    by <- st[B, 2L] - ay
    cx <- st[C, 1L] - ax
    cy <- st[C, 2L] - ay
    det <- bx * cy - by * cx
    ok <- is.finite(det) & det != 0
    # A box that holds the triangle's image grown by the margin of the
    # search below (3/4 of its width on each side), to pick the few
    # triangles worth a closer look at little cost.
    x0 <- pmin(0, bx, cx)
    x1 <- pmax(0, bx, cx)
    y0 <- pmin(0, by, cy)
    y1 <- pmax(0, by, cy)
    box <- cbind(ax + x0 - 0.75 * (x1 - x0), ax + x1 + 0.75 * (x1 - x0),
                 ay + y0 - 0.75 * (y1 - y0), ay + y1 + 0.75 * (y1 - y0))[ok, , drop = FALSE]
    list(A = A[ok], B = B[ok], C = C[ok], ax = ax[ok], ay = ay[ok], bx = bx[ok], by = by[ok],
         cx = cx[ok], cy = cy[ok], det = det[ok], box = box,
         sign = ifelse(is.finite(det), sign(det), NA))
  }
  t1 <- tri(n00, n10, n11)
  t2 <- tri(n00, n11, n01)
  # Fold cells: triangles of opposite orientation within the cell or next to
  # it.
  m1 <- k - 1L
  lo <- matrix(pmin(t1$sign, t2$sign), m1)
  hi <- matrix(pmax(t1$sign, t2$sign), m1)
  spread <- function(M, f) {
    P <- matrix(NA, m1 + 2L, m1 + 2L)
    P[2:(m1 + 1L), 2:(m1 + 1L)] <- M
    R <- M
    for (di in -1:1) for (dj in -1:1) {
      R <- f(R, P[(2:(m1 + 1L)) + di, (2:(m1 + 1L)) + dj], na.rm = TRUE)
    }
    R
  }
  fold <- as.vector(spread(lo, pmin) < spread(hi, pmax))
  f <- which(!is.na(fold) & fold)
  corners <- cbind(n00[f], n10[f], n01[f], n11[f])
  sx <- matrix(st[corners, 1L], ncol = 4L)
  sy <- matrix(st[corners, 2L], ncol = 4L)
  box <- cbind(pmin(sx[, 1L], sx[, 2L], sx[, 3L], sx[, 4L]), pmax(sx[, 1L], sx[, 2L], sx[, 3L], sx[, 4L]),
               pmin(sy[, 1L], sy[, 2L], sy[, 3L], sy[, 4L]), pmax(sy[, 1L], sy[, 2L], sy[, 3L], sy[, 4L]))
  t1$sign <- NULL
  t2$sign <- NULL
  list(tri = list(t1, t2), corners = corners, box = box)
}

# Starting points for the roots of stat - target: a triangle whose image
# holds the target (with a margin of a quarter of its size, for the curved
# images next to a fold) gives the point that its linear map sends to the
# target; fold cells whose image box, widened by its own size, holds the
# target give their four corners, so that two roots close to the fold are
# both reached.
.root_starts <- function(target, g) {
  m <- 0.25
  out <- list()
  for (t in g$cells$tri) {
    b <- t$box
    i <- which(b[, 1L] <= target[1L] & target[1L] <= b[, 2L] & b[, 3L] <= target[2L] &
                 target[2L] <= b[, 4L])
    tx <- target[1L] - t$ax[i]
    ty <- target[2L] - t$ay[i]
    l1 <- (tx * t$cy[i] - ty * t$cx[i]) / t$det[i]
    l2 <- (t$bx[i] * ty - t$by[i] * tx) / t$det[i]
    ok <- which(l1 >= -m & l2 >= -m & l1 + l2 <= 1 + m)
    A <- t$A[i[ok]]
    B <- t$B[i[ok]]
    C <- t$C[i[ok]]
    l1 <- l1[ok]
    l2 <- l2[ok]
    out[[length(out) + 1L]] <- cbind(u = g$u[A] + l1 * (g$u[B] - g$u[A]) + l2 * (g$u[C] - g$u[A]),
                                     w = g$w[A] + l1 * (g$w[B] - g$w[A]) + l2 * (g$w[C] - g$w[A]))
  }
  b <- g$cells$box
  near <- target[1L] >= 2 * b[, 1L] - b[, 2L] & target[1L] <= 2 * b[, 2L] - b[, 1L] &
    target[2L] >= 2 * b[, 3L] - b[, 4L] & target[2L] <= 2 * b[, 4L] - b[, 3L]
  corners <- as.vector(g$cells$corners[which(near), , drop = FALSE])
  do.call(rbind, c(out, list(cbind(u = g$u[corners], w = g$w[corners]))))
}

# Levenberg-Marquardt steps in (u, w) on |stat - target|^2 from many starts
# at once, with forward-difference Jacobians: Newton's method once the
# damping has fallen away, so roots are found to rounding, and the nearest
# point of the image where there is none.  Returns the end points with their
# residuals and the number of iterations of the longest run.
.lm_uw <- function(U, W, target, stat, grid, maxit = 60L, give_up = TRUE, kind = NULL) {
  if (!is.null(kind)) {
    # the statistics of the quantile and L-moment fits: the same runs compiled
    r <- .Call(varkon_shape_lm, as.double(U), as.double(W), as.double(target), as.integer(kind),
               c(as.double(maxit), as.double(give_up), grid$lo, grid$hi),
               c(.LOG_QUARTILES, .LOG_OCTILES, .BOWLEY_SERIES))
    # (the starts' names stay with them, as in the runs below)
    names(r$u) <- names(U)
    names(r$w) <- names(W)
    return(r)
  }
  res <- function(u, w) {
    r <- matrix(NaN, length(u), 2L)
    ok <- is.finite(u) & is.finite(w)
    if (any(ok)) {
      sh <- grid$shape(u[ok], w[ok])
      s <- stat(sh$chi, sh$xi)
      r[ok, ] <- cbind(s[, 1L] - target[1L], s[, 2L] - target[2L])
    }
    r[!is.finite(r)] <- NaN
    r
  }
  sq <- function(r) {
    f <- r[, 1L]^2 + r[, 2L]^2
    f[is.na(f)] <- Inf
    f
  }
  n <- length(U)
  r <- res(U, W)
  f <- sq(r)
  mu <- rep(1e-6, n)
  active <- is.finite(f)
  iter <- 0L
  h <- 1e-7
  floor <- 1e-30 * (1 + sum(target^2))
  for (it in seq_len(maxit)) {
    k <- which(active & f > 0)
    if (!length(k)) break
    iter <- it
    r0 <- r[k, , drop = FALSE]
    ru <- res(U[k] + h, W[k])
    rw <- res(U[k], W[k] + h)
    j11 <- (ru[, 1L] - r0[, 1L]) / h
    j21 <- (ru[, 2L] - r0[, 2L]) / h
    j12 <- (rw[, 1L] - r0[, 1L]) / h
    j22 <- (rw[, 2L] - r0[, 2L]) / h
    a11 <- j11 * j11 + j21 * j21
    a12 <- j11 * j12 + j21 * j22
    a22 <- j12 * j12 + j22 * j22
    g1 <- j11 * r0[, 1L] + j21 * r0[, 2L]
    g2 <- j12 * r0[, 1L] + j22 * r0[, 2L]
    sc <- a11 + a22
    todo <- is.finite(sc) & sc > 0
    active[k[!todo]] <- FALSE
    moved <- rep(FALSE, length(k))
    for (tries in 1:8) {
      t <- which(todo & !moved)
      if (!length(t)) break
      d <- mu[k[t]] * sc[t]
      b11 <- a11[t] + d
      b22 <- a22[t] + d
      det <- b11 * b22 - a12[t]^2
      du <- -(b22 * g1[t] - a12[t] * g2[t]) / det
      dw <- -(b11 * g2[t] - a12[t] * g1[t]) / det
      len <- sqrt(du * du + dw * dw)
      cap <- ifelse(is.finite(len) & len > 1, 1 / len, 1)
      nu <- pmin(pmax(U[k[t]] + cap * du, grid$lo), grid$hi)
      nw <- pmin(pmax(W[k[t]] + cap * dw, grid$lo), grid$hi)
      nr <- res(nu, nw)
      nf <- sq(nr)
      ok <- is.finite(nf) & nf < f[k[t]]
      kt <- k[t[ok]]
      # Done: at the rounding level of the statistics, or with steps that no
      # longer change the distance by a relative 1e-12.
      done <- nf[ok] <= floor | f[kt] - nf[ok] <= 1e-12 * f[kt] | cap[ok] * len[ok] < 1e-13
      active[kt[done]] <- FALSE
      U[kt] <- nu[ok]
      W[kt] <- nw[ok]
      r[kt, ] <- nr[ok, , drop = FALSE]
      f[kt] <- nf[ok]
      mu[kt] <- mu[kt] * 0.1
      moved[t[ok]] <- TRUE
      mu[k[t[!ok]]] <- mu[k[t[!ok]]] * 10
    }
    active[k[!moved]] <- FALSE
    # A run still far from a root after 10 steps is creeping towards a
    # minimum of the distance that is not a root: stop it (the search for
    # the nearest point runs without this cut).
    if (give_up && it >= 10L) active[active & f > 1e-8] <- FALSE
  }
  list(u = U, w = W, r = r, f = f, iterations = iter)
}

# The compiled runs' statistics (see src/shapesolve.cpp): Bowley and log
# Moors then Bowley and Moors for the quantile fit, tau3 and tau4 for the
# L-moment fit.
.SOLVE_BM <- c(0L, 1L)
.SOLVE_TAU <- c(2L, 2L)

# How far statistics (rows of s) are from the target: the largest
# difference, relative for statistics above 1 in size (Moors runs to 1e22).
.match_err <- function(s, target) {
  pmax(abs(s[, 1L] - target[1L]) / max(1, abs(target[1L])),
       abs(s[, 2L] - target[2L]) / max(1, abs(target[2L])))
}

# Every shape whose statistics match target to 1e-10 (see .match_err), as a matrix with columns chi and xi, or, where none does, the
# nearest one.  The search runs on work(stat), a rescaling of the statistics
# with the same roots (the grid holds these).  Returns list(shapes, stat,
# reachable, iterations).
.solve_shape <- function(target, stat, grid, work = function(s) s, kind = NULL) {
  wstat <- function(chi, xi) work(stat(chi, xi))
  wt <- as.double(work(matrix(target, 1L)))
  st <- if (all(is.finite(wt))) .root_starts(wt, grid) else matrix(0, 0L, 2L)
  # Starts closer than 0.01 to each other lead to the same root.
  st <- st[!duplicated(round(st / 0.01)), , drop = FALSE]
  run <- .lm_uw(st[, 1L], st[, 2L], wt, wstat, grid, kind = kind[1L])
  ends <- grid$shape(run$u, run$w)
  raw <- if (length(run$u)) stat(ends$chi, ends$xi) else matrix(0, 0L, 2L)
  err <- .match_err(raw, target)
  err[is.na(err)] <- Inf
  hit <- which(err <= 1e-10)
  if (length(hit)) {
    # Next to a fold the roots come in pairs, mirrored across it along the
    # direction in which the map is flat: from every root, starts along that
    # direction find its twin where the grid cells could not tell them apart.
    tw <- .twin_starts(run$u[hit], run$w[hit], wstat, grid)
    if (nrow(tw)) {
      more <- .lm_uw(tw[, 1L], tw[, 2L], wt, wstat, grid, kind = kind[1L])
      ends <- grid$shape(more$u, more$w)
      mraw <- stat(ends$chi, ends$xi)
      merr <- .match_err(mraw, target)
      merr[is.na(merr)] <- Inf
      run$u <- c(run$u, more$u)
      run$w <- c(run$w, more$w)
      err <- c(err, merr)
      hit <- which(err <= 1e-10)
    }
    keep <- .distinct_roots(run$u, run$w, err, hit, target, stat, grid)
    keep <- keep[order(run$u[keep], run$w[keep])]
    u <- run$u[keep]
    w <- run$w[keep]
    reach <- TRUE
    it <- run$iterations
  } else {
    # The nearest point of the image, in the statistics themselves: from the
    # best few grid nodes, each more than one unit from the others.
    gs <- .grid_raw_stat(grid, stat, kind[2L])
    d <- (gs[, 1L] - target[1L])^2 + (gs[, 2L] - target[2L])^2
    d[is.na(d)] <- Inf
    o <- order(d)
    pick <- integer()
    for (i in o[is.finite(d[o])]) {
      if (!any(abs(grid$u[pick] - grid$u[i]) + abs(grid$w[pick] - grid$w[i]) < 1)) pick <- c(pick, i)
      if (length(pick) == 6L) break
    }
    near <- .lm_uw(grid$u[pick], grid$w[pick], target, stat, grid, maxit = 25L, give_up = FALSE,
                   kind = kind[2L])
    b <- which.min(near$f)
    u <- near$u[b]
    w <- near$w[b]
    reach <- FALSE
    it <- run$iterations + near$iterations
  }
  sh <- grid$shape(u, w)
  shapes <- cbind(chi = sh$chi, xi = sh$xi)
  s <- stat(shapes[, 1L], shapes[, 2L])
  list(shapes = shapes, stat = matrix(s, ncol = 2L), reachable = reach, iterations = as.integer(it))
}

# The statistics (not rescaled) at every node of the grid, kept for the
# session for the fits' own statistics (kind, as .lm_uw takes it), whose
# grids are kept too.
.grid_raw_stat <- function(grid, stat, kind = NULL) {
  key <- if (!is.null(kind)) paste0("raw", kind, ":", length(grid$u))
  gs <- if (!is.null(key)) .grid_cache[[key]]
  if (!is.null(gs)) return(gs)
  nodes <- grid$shape(grid$u, grid$w)
  gs <- stat(nodes$chi, nodes$xi)
  if (!is.null(key)) assign(key, gs, envir = .grid_cache)
  gs
}

# Starts at distances 1e-3 to 0.3 on both sides of each root along the right
# singular vector of the smallest singular value of the Jacobian.
.twin_starts <- function(u, w, wstat, grid) {
  h <- 1e-7
  sh <- grid$shape(c(u, u + h, u), c(w, w, w + h))
  s <- matrix(wstat(sh$chi, sh$xi), ncol = 2L)
  n <- length(u)
  out <- NULL
  for (k in seq_len(n)) {
    J <- cbind(s[n + k, ] - s[k, ], s[2L * n + k, ] - s[k, ]) / h
    if (!all(is.finite(J))) next
    sv <- svd(J)
    # Away from a fold the grid tells the roots apart by itself.
    if (!(sv$d[2L] < 0.05 * sv$d[1L])) next
    v <- sv$v[, 2L]
    d <- c(-1, 1) %o% c(1e-3, 1e-2, 0.05, 0.1, 0.3)
    out <- rbind(out, cbind(u[k] + v[1L] * as.vector(d), w[k] + v[2L] * as.vector(d)))
  }
  if (is.null(out)) return(matrix(0, 0L, 2L))
  out[, 1L] <- pmin(pmax(out[, 1L], grid$lo), grid$hi)
  out[, 2L] <- pmin(pmax(out[, 2L], grid$lo), grid$hi)
  out
}

# One root for each set of matching runs that found the same shape: runs
# that end within 1e-6 of each other in (u, w), or that are joined by a
# chain of straight segments along which the statistics match the target
# throughout (a valley where the map is flat to rounding, as where one tail
# swamps the other in every octile: there each point is a solution, and one
# stands for them all).  The run with the smallest residual stands for its
# set.
.distinct_roots <- function(u, w, err, hit, target, stat, grid) {
  hit <- hit[order(err[hit])]
  keep <- integer()
  for (i in hit) {
    if (!any(abs(u[keep] - u[i]) + abs(w[keep] - w[i]) < 1e-6)) keep <- c(keep, i)
  }
  m <- length(keep)
  if (m < 2L) return(keep)
  pr <- which(upper.tri(diag(m)), arr.ind = TRUE)
  a <- keep[pr[, 1L]]
  b <- keep[pr[, 2L]]
  close <- abs(u[a] - u[b]) + abs(w[a] - w[b]) < 1
  if (m > 8L) {
    a <- a[close]
    b <- b[close]
    pr <- pr[close, , drop = FALSE]
  }
  f <- c(0.25, 0.5, 0.75)
  uu <- as.vector(outer(f, u[b] - u[a])) + rep(u[a], each = 3L)
  ww <- as.vector(outer(f, w[b] - w[a])) + rep(w[a], each = 3L)
  sh <- grid$shape(uu, ww)
  s <- matrix(stat(sh$chi, sh$xi), ncol = 2L)
  e <- matrix(.match_err(s, target), 3L)
  flat <- colSums(!is.na(e) & e <= 1e-10) == 3L
  # Sets joined by flat segments: the smallest index of each set by repeated
  # relabelling along the joined pairs.
  lab <- seq_len(m)
  pr <- pr[flat, , drop = FALSE]
  repeat {
    old <- lab
    for (k in seq_len(nrow(pr))) {
      l <- min(lab[pr[k, 1L]], lab[pr[k, 2L]])
      lab[lab == lab[pr[k, 1L]] | lab == lab[pr[k, 2L]]] <- l
    }
    if (identical(lab, old)) break
  }
  keep[!duplicated(lab)]
}

# ---- choosing among the solutions --------------------------------------------

# The observations (their total weight, with weights) that lie outside the
# support of par, whose ends are those of qgl().
.support_leaves_out <- function(xs, par, weights = NULL) {
  ends <- qgl(c(0, 1), par)
  out <- xs < ends[1L] | xs > ends[2L]
  if (is.null(weights)) as.double(sum(out)) else sum(weights[out])
}

# Log-likelihood of a sorted sample at par (observations of weight w count w
# times).
.shape_loglik <- function(xs, par, weights = NULL) {
  if (is.null(weights)) return(.fit_loglik(xs, par))
  sum(weights * log(dgl(xs, par)))
}

# The solutions as a data frame, one row each, in the order of the choice:
# fewest observations outside the support first, then the highest
# log-likelihood, then the smallest total distance of the left-out
# observations from the support; the first row is the fit.
.shape_solutions <- function(xs, weights, pars) {
  n <- nrow(pars)
  out <- numeric(n)
  ll <- rep(-Inf, n)
  gap <- numeric(n)
  if (n) {
    o <- order(xs)
    xs <- xs[o]
    if (!is.null(weights)) weights <- weights[o]
  }
  for (k in seq_len(n)) {
    par <- pars[k, ]
    out[k] <- .support_leaves_out(xs, par, weights)
    if (out[k] == 0) {
      ll[k] <- .shape_loglik(xs, par, weights)
    } else {
      ends <- qgl(c(0, 1), par)
      gap[k] <- sum(pmax(ends[1L] - xs, 0) + pmax(xs - ends[2L], 0))
    }
  }
  ord <- order(out, -ll, gap)
  data.frame(med = pars[ord, 1L], iqr = pars[ord, 2L], chi = pars[ord, 3L], xi = pars[ord, 4L],
             loglik = ll[ord], outside = out[ord])
}

.no_solutions <- function() {
  data.frame(med = numeric(), iqr = numeric(), chi = numeric(), xi = numeric(),
             loglik = numeric(), outside = numeric())
}

# ---- the quantile fit ---------------------------------------------------------

# Bowley and Moors statistics of the shape (chi, xi), from the octiles of
# the law with med 0 and iqr 1.
.gl_bm <- function(chi, xi) {
  q <- qgl(c(1, 2, 3, 4, 5, 6, 7) / 8, 0, 1, chi, xi)
  d <- q[6L] - q[2L]
  c((q[6L] + q[2L] - 2 * q[4L]) / d, (q[7L] - q[5L] + q[3L] - q[1L]) / d)
}

.fit_quantile <- function(xs, type, weights = NULL) {
  if (!(is.numeric(type) && length(type) == 1L && type %in% 1:9)) {
    stop("'type' must be one of the quantile algorithms 1 to 9 of quantile()", call. = FALSE)
  }
  if (!is.null(weights)) {
    pos <- weights > 0
    xs <- xs[pos]
    weights <- weights[pos]
  }
  probs <- c(1, 2, 3, 4, 5, 6, 7) / 8
  q <- if (is.null(weights)) {
    stats::quantile(xs, probs, type = type, names = FALSE)
  } else {
    .weighted_quantile(xs, weights, probs, type)
  }
  iqr <- q[6L] - q[2L]
  nm <- c("bowley", "moors")
  if (!(iqr > 0)) {
    # Over half the sample at one value: no quartile spread to match.  The
    # logistic law with the spread of the sample is returned, flagged.
    iqr <- .weighted_sd(xs, weights) * 1.2
    est <- c(q[4L], iqr, 0, 0.5)
    return(list(estimate = est, reachable = FALSE, iterations = 0L,
                stats = list(sample = c(bowley = NaN, moors = NaN),
                             fitted = c(bowley = 0, moors = unname(.gl_bm(0, 0.5)[2L])),
                             outside = .support_leaves_out(xs, est, weights)),
                solutions = .no_solutions()))
  }
  target <- c((q[6L] + q[2L] - 2 * q[4L]) / iqr, (q[7L] - q[5L] + q[3L] - q[1L]) / iqr)
  sol <- if (all(is.finite(target))) {
    .solve_shape(target, .bm_stat, .shape_grid("bm", function(chi, xi) .bm_work(.bm_stat(chi, xi))),
                 .bm_work, kind = .SOLVE_BM)
  }
  if (is.null(sol) || !NROW(sol$shapes)) {
    # Octiles so far out that the statistics overflow: no shape to match;
    # the logistic law with the quartile spread, flagged.
    est <- c(q[4L], iqr, 0, 0.5)
    return(list(estimate = est, reachable = FALSE, iterations = 0L,
                stats = list(sample = stats::setNames(target, nm),
                             fitted = c(bowley = 0, moors = unname(.gl_bm(0, 0.5)[2L])),
                             outside = .support_leaves_out(xs, est, weights)),
                solutions = .no_solutions()))
  }
  pars <- cbind(q[4L], iqr, sol$shapes)
  sols <- if (sol$reachable) .shape_solutions(xs, weights, pars) else .no_solutions()
  pick <- if (sol$reachable) which(sol$shapes[, 1L] == sols$chi[1L] & sol$shapes[, 2L] == sols$xi[1L])[1L] else 1L
  est <- as.double(pars[pick, ])
  list(estimate = est, reachable = sol$reachable, iterations = sol$iterations,
       stats = list(sample = stats::setNames(target, nm),
                    fitted = stats::setNames(sol$stat[pick, ], nm),
                    outside = if (sol$reachable) sols$outside[1L] else
                      .support_leaves_out(xs, est, weights)),
       solutions = sols)
}

# ---- weighted sample statistics ------------------------------------------------

# Sample quantiles of x with case weights w > 0, by the definitions of
# stats::quantile() applied to the sample in which x[i] stands w[i] times:
# with N = sum(w) and C the cumulative weights of the sorted sample, the
# j-th order statistic is the x[i] with C[i-1] < j <= C[i] (the smallest
# for j < 1, the largest for j > N), and every type interpolates between
# these order statistics as it does for an unweighted sample of size N.
# For integer weights this is the quantile of the expanded sample, to the
# bit; for other weights it extends it continuously in the weights.
.weighted_quantile <- function(x, w, probs, type = 7) {
  o <- order(x)
  x <- x[o]
  cw <- cumsum(w[o])
  n <- length(x)
  N <- cw[n]
  X <- function(j) x[pmin(pmax(findInterval(j, cw, left.open = TRUE) + 1L, 1L), n)]
  if (type == 7) {
    index <- 1 + max(N - 1, 0) * probs
    lo <- floor(index)
    hi <- ceiling(index)
    qs <- X(lo)
    xhi <- X(hi)
    i <- which(index > lo & xhi != qs)
    h <- (index - lo)[i]
    qs[i] <- (1 - h) * qs[i] + h * xhi[i]
    return(qs)
  }
  if (type <= 3) {
    nppm <- if (type == 3) N * probs - 0.5 else N * probs
    j <- floor(nppm)
    h <- switch(type, as.double(nppm > j), ((nppm > j) + 1) / 2,
                as.double((nppm != j) | ((j %% 2L) == 1L)))
  } else {
    ab <- switch(type - 3, c(0, 1), c(0.5, 0.5), c(0, 0), c(1, 1), c(1, 1) / 3, c(3, 3) / 8)
    fuzz <- 4 * .Machine$double.eps
    nppm <- ab[1L] + probs * (N + 1 - ab[1L] - ab[2L])
    j <- floor(nppm + fuzz)
    h <- nppm - j
    h[abs(h) < fuzz] <- 0
  }
  xj <- X(j)
  xj1 <- X(j + 1)
  qs <- xj
  qs[h == 1] <- xj1[h == 1]
  other <- (0 < h) & (h < 1) & (xj != xj1)
  qs[other] <- ((1 - h) * xj + h * xj1)[other]
  qs
}

.weighted_sd <- function(x, w) {
  if (is.null(w)) return(stats::sd(x))
  N <- sum(w)
  m <- sum(w * x) / N
  sqrt(sum(w * (x - m)^2) / (N - 1))
}

# ---- L-moments ----------------------------------------------------------

# L-moments l1..l4 of the law with med 0 and iqr 1 and shape (chi, xi), in
# closed form: Q is a comonotone sum of (u^e0 - 1)/e0 and of the reflection
# of (u^e1 - 1)/e1, whose probability-weighted moments are
# -1/((r + 1)(e + r + 1)).  NA where the mean does not exist (an exponent at
# or below -1).
.gl_lmom01 <- function(chi, xi) {
  alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  beta <- (0.5 * chi) / sqrt(1 - chi * chi)
  e <- c(beta + alpha, alpha - beta)
  if (any(!(e > -1))) return(rep(NA_real_, 4L))
  lz <- function(t) {
    c(1 / ((t + 1) * (t + 2)),
      -2 / (t + 3) + 3 / (t + 2) - 1 / (t + 1),
      -5 / (t + 4) + 10 / (t + 3) - 6 / (t + 2) + 1 / (t + 1))
  }
  l0 <- lz(e[1L])
  l1 <- lz(e[2L])
  lam <- c(l0[1L] + l1[1L], l0[2L] - l1[2L], l0[3L] + l1[3L])
  # centred terms c(x, t) = (x^t - 0.5^t)/t, for the quartile spread D and
  # the mean of C(u) = c(u, e0) - c(1 - u, e1)
  cc <- function(x, t) if (t == 0) log(2 * x) else 0.5^t * expm1(t * log(2 * x)) / t
  mc <- function(t) if (t == 0) 1 - log(2) else -1 / (t + 1) - expm1(t * log(0.5)) / t
  D <- cc(0.75, e[1L]) - cc(0.25, e[1L]) + cc(0.75, e[2L]) - cc(0.25, e[2L])
  c(mc(e[1L]) - mc(e[2L]), lam) / D
}

.gl_tau34 <- function(chi, xi) {
  l <- .gl_lmom01(chi, xi)
  l[3:4] / l[2L]
}

# Unbiased sample L-moments (Hosking 1990) of a sorted sample.  With case
# weights w, those of the sample in which x[i] stands w[i] times: the
# probability-weighted moment b_r = N^-1 sum_j (j-1)_r / (N-1)_r x_(j) of
# the expanded sample (N = sum(w), (m)_r the falling factorial) sums over the
# positions C[i-1] < j <= C[i] of x[i] to
#   x[i] ((C[i])_(r+1) - (C[i-1])_(r+1)) / ((r + 1) (N)_(r+1)),
# which holds for any positive weights; the difference of the falling
# factorials is formed as a sum of positive products, without cancellation.
.sample_lmom <- function(xs, weights = NULL) {
  if (!is.null(weights)) return(.weighted_lmom(xs, weights))
  n <- length(xs)
  i <- seq_len(n)
  b0 <- mean(xs)
  b1 <- sum((i - 1) / (n - 1) * xs) / n
  b2 <- sum((i - 1) * (i - 2) / ((n - 1) * (n - 2)) * xs) / n
  b3 <- sum((i - 1) * (i - 2) * (i - 3) / ((n - 1) * (n - 2) * (n - 3)) * xs) / n
  c(l1 = b0, l2 = 2 * b1 - b0, l3 = 6 * b2 - 6 * b1 + b0,
    l4 = 20 * b3 - 30 * b2 + 12 * b1 - b0)
}

.weighted_lmom <- function(xs, w) {
  o <- order(xs)
  x <- xs[o]
  w <- w[o]
  cw <- cumsum(w)
  A <- c(0, cw[-length(cw)])
  N <- cw[length(cw)]
  # (A + w)_(r+1) - (A)_(r+1) = w sum_k prod_(l<k) (A + w - l) prod_(l>k) (A - l)
  dff <- function(r) {
    tot <- 0
    for (k in 0:r) {
      p <- w
      for (l in seq_len(r + 1L) - 1L) {
        if (l < k) p <- p * (A + w - l) else if (l > k) p <- p * (A - l)
      }
      tot <- tot + p
    }
    tot
  }
  ff <- function(m, r) prod(m - 0:r)
  b <- vapply(0:3, function(r) sum(dff(r) * x) / ((r + 1) * ff(N, r)), 0)
  c(l1 = b[1L], l2 = 2 * b[2L] - b[1L], l3 = 6 * b[3L] - 6 * b[2L] + b[1L],
    l4 = 20 * b[4L] - 30 * b[3L] + 12 * b[2L] - b[1L])
}

.fit_lmom <- function(xs, weights = NULL) {
  if (!is.null(weights)) {
    pos <- weights > 0
    xs <- xs[pos]
    weights <- weights[pos]
    if (!(sum(weights) > 3)) {
      stop(sprintf("'weights' sum to %s; the L-moment fit needs a total weight above 3",
                   format(sum(weights))), call. = FALSE)
    }
  }
  l <- unname(.sample_lmom(xs, weights))
  target <- l[3:4] / l[2L]
  sol <- .solve_shape(target, .tau_stat,
                      .shape_grid("lmom", .tau_stat, .LM_LO, log(101), .lm_exponent), kind = .SOLVE_TAU)
  k <- nrow(sol$shapes)
  l01 <- .lmoments_shape(rep(0, k), rep(1, k), sol$shapes[, 1L], sol$shapes[, 2L])
  iqr <- l[2L] / l01[, 2L]
  med <- l[1L] - iqr * l01[, 1L]
  pars <- cbind(med, iqr, sol$shapes)
  sols <- if (sol$reachable) .shape_solutions(xs, weights, pars) else .no_solutions()
  pick <- if (sol$reachable) which(sol$shapes[, 1L] == sols$chi[1L] & sol$shapes[, 2L] == sols$xi[1L])[1L] else 1L
  est <- as.double(pars[pick, ])
  nm <- c("tau3", "tau4")
  list(estimate = est, reachable = sol$reachable, iterations = sol$iterations,
       stats = list(sample = stats::setNames(target, nm),
                    fitted = stats::setNames(sol$stat[pick, ], nm),
                    outside = if (sol$reachable) sols$outside[1L] else
                      .support_leaves_out(xs, est, weights)),
       solutions = sols)
}
