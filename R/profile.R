# Profile likelihood over the whole feasible space: each profile point
# maximises the objective over the other parameters on the interior and up
# to the ridges on which a finite end of the support sits on the smallest
# or the largest observation, where the maximum of most real samples lies.
#
# The held quantity is a parameter or a location-scale functional of the
# law (value at risk, expected shortfall: med + iqr * h(chi, xi)).  Points
# are written in coordinates that keep every observation inside the
# support: for a shape (chi, xi) and a location m, the least iqr that
# holds the sample is iqr_min, and iqr = iqr_min + exp(s); the ridges are
# the face s = .PF_SLO of the box, approached smoothly, so a search never
# evaluates an infeasible point and never stalls against the kink.  With
# iqr held, the location runs between the two positions at which the
# support meets an extreme instead.  Everything is done on the fit's
# standardised sample.

# Box of the coordinates: atanh chi and logit xi as far as the compiled
# core represents the shapes; s down to where the support end is within
# e^-30 (of the standardised sample's spread) of its extreme, which
# changes the objective by far less than any tolerance below, and the
# location between the two ends of its range (logit scale).
.PF_ZCHI <- 15
.PF_ZXI <- 30
.PF_SLO <- -30
.PF_SHI <- 8
.PF_TLIM <- 35

# The standardised sample of a fit, with what the profile needs of it.
.pf_problem <- function(object) {
  s <- .fit_sample(object)
  xs <- s$xs
  w <- s$w
  if (!is.null(w) && any(w == 0)) {
    keep <- w > 0
    xs <- xs[keep]
    w <- as.double(w[keep])
  }
  mode <- .fit_mode(object)
  sc <- .fit_scale(xs)
  y <- .fit_std(xs, sc)
  # (the cache of the warm starts is written in place by the compiled
  # objective: a vector of this problem's own, never shared)
  list(xs = xs, y = y, w = w, mode = as.integer(mode), sc = sc, y1 = y[1L], yn = y[length(y)],
       cache = rep(NaN, length(y)), memo = new.env(parent = emptyenv()),
       scan = .pf_scan_table(y),
       pinned = !identical(object$boundary %||% "none", "none"),
       shift = .density_terms(xs, w, mode) * log(sc[2L]))
}

.pf_to_y <- function(P, par) c((par[1L] - P$sc[1L]) / P$sc[2L], par[2L] / P$sc[2L], par[3L], par[4L])
.pf_to_x <- function(P, py) c(P$sc[1L] + P$sc[2L] * py[1L], P$sc[2L] * py[2L], py[3L], py[4L])

# The objective and its gradient on the standardised sample at py, each
# point's inversion started from where the last evaluation left it (the
# searches below move in small steps); the last point's result is kept,
# since the searches ask for the value and then the gradient at one point.
.pf_eval <- function(P, py) {
  memo <- P$memo
  if (identical(memo$py, py)) return(memo$out)
  out <- .Call(varkon_fit_objective_warm, P$y, as.double(py), P$mode, P$w, P$cache)
  memo$py <- py
  memo$out <- out
  out
}

# The objective on the standardised sample at py; -Inf where not finite.
.pf_value <- function(P, py) {
  v <- .pf_eval(P, py)[1L]
  if (is.finite(v)) v else -Inf
}

# What is held: k = 1..4 a parameter, k = 0 a functional med + iqr * H(chi,
# xi); v its value on the standardised sample; free, the coordinates that
# move.
.pf_spec <- function(P, k, v, H = NULL) {
  vy <- if (k %in% c(0L, 1L)) (v - P$sc[1L]) / P$sc[2L] else if (k == 2L) v / P$sc[2L] else v
  free <- switch(k + 1L, 2:4, 2:4, c(1L, 3L, 4L), c(1L, 2L, 4L), 1:3)
  list(k = k, v = vy, H = H, free = free)
}

.pf_lower <- function() c(-.PF_TLIM, .PF_SLO, -.PF_ZCHI, -.PF_ZXI)
.pf_upper <- function() c(.PF_TLIM, .PF_SHI, .PF_ZCHI, .PF_ZXI)

# The support of the law with med 0 and iqr 1, in closed form from the
# exponents a (of u) and b (of 1 - u); through qgl where the powers
# over- or underflow (exponents in the hundreds).
.pf_ends <- function(chi, xi) {
  if (!isTRUE(abs(chi) < 1 && xi > 0 && xi < 1)) return(c(NA_real_, NA_real_))
  al <- (0.5 - xi) * 0.5 / sqrt(xi * (1 - xi))
  be <- 0.5 * chi / sqrt(1 - chi * chi)
  a <- al + be
  b <- al - be
  g <- function(t, x) if (t == 0) log(x) else expm1(t * log(x)) / t
  D <- g(a, 0.75) - g(a, 0.25) + g(b, 0.75) - g(b, 0.25)
  S2 <- g(a, 0.5) - g(b, 0.5)
  e <- c(if (a > 0) (-1 / a - S2) / D else -Inf, if (b > 0) (1 / b - S2) / D else Inf)
  if (!anyNA(e) && is.finite(D) && D > 0 && e[1L] < 0 && e[2L] > 0) return(e)
  suppressWarnings(qgl(c(0, 1), 0, 1, chi, xi))
}

# Coordinates u = (m or t, s or log iqr, atanh chi, logit xi) to the
# parameters on the standardised sample; NULL where the held value leaves
# no shape that holds the sample.
.pf_par <- function(P, hold, u) {
  if (!all(is.finite(u))) return(NULL)
  chi <- tanh(u[3L])
  xi <- stats::plogis(u[4L])
  if (!(abs(chi) < 1 && xi > 0 && xi < 1)) return(NULL)
  e <- .pf_ends(chi, xi)
  if (anyNA(e)) return(NULL)
  if (hold$k == 2L) {
    iqr <- hold$v
    mlo <- if (is.finite(e[2L])) P$yn - iqr * e[2L] else -Inf
    mhi <- if (is.finite(e[1L])) P$y1 - iqr * e[1L] else Inf
    t <- u[1L]
    med <- if (is.finite(mlo) && is.finite(mhi)) {
      if (!(mlo < mhi)) return(NULL)
      mlo + (mhi - mlo) * stats::plogis(t)
    } else if (is.finite(mlo)) mlo + exp(t) else if (is.finite(mhi)) mhi - exp(t) else t
    return(c(med, iqr, chi, xi))
  }
  h <- if (is.null(hold$H)) 0 else hold$H(chi, xi)
  if (!is.finite(h)) return(NULL)
  m <- u[1L]
  lo <- if (is.finite(e[1L])) (m - P$y1) / (h - e[1L]) else 0
  hi <- if (is.finite(e[2L])) (P$yn - m) / (e[2L] - h) else 0
  iqr <- max(lo, hi, 0) + exp(u[2L])
  if (!is.finite(iqr)) return(NULL)
  c(m - iqr * h, iqr, chi, xi)
}

# The coordinates of a point py (standardised sample) with the held value
# put in; a point that no longer holds the sample goes onto the ridge.
.pf_coords <- function(P, hold, py, exact = FALSE) {
  k <- hold$k
  if (k %in% 3:4) py[k] <- hold$v
  if (k == 2L) py[2L] <- hold$v
  zc <- min(max(atanh(py[3L]), -.PF_ZCHI), .PF_ZCHI)
  zx <- min(max(stats::qlogis(py[4L]), -.PF_ZXI), .PF_ZXI)
  chi <- tanh(zc)
  xi <- stats::plogis(zx)
  e <- .pf_ends(chi, xi)
  if (k == 2L) {
    iqr <- hold$v
    # a shape whose support is too short for the sample at this iqr: tails
    # made heavier until it holds the sample
    for (i in 1:200) {
      if (!(iqr * (e[2L] - e[1L]) < P$yn - P$y1) || zx >= .PF_ZXI) break
      zx <- min(zx + 0.1, .PF_ZXI)
      xi <- stats::plogis(zx)
      e <- .pf_ends(chi, xi)
    }
    mlo <- if (is.finite(e[2L])) P$yn - iqr * e[2L] else -Inf
    mhi <- if (is.finite(e[1L])) P$y1 - iqr * e[1L] else Inf
    m <- py[1L]
    t <- if (is.finite(mlo) && is.finite(mhi)) {
      stats::qlogis(min(max((m - mlo) / (mhi - mlo), 0), 1))
    } else if (is.finite(mlo)) log(max(m - mlo, 0)) else if (is.finite(mhi)) log(max(mhi - m, 0)) else m
    return(c(min(max(t, -.PF_TLIM), .PF_TLIM), log(iqr), zc, zx))
  }
  h <- if (is.null(hold$H)) 0 else hold$H(chi, xi)
  m <- if (k %in% c(0L, 1L)) hold$v else py[1L] + py[2L] * h
  lo <- if (is.finite(e[1L])) (m - P$y1) / (h - e[1L]) else 0
  hi <- if (is.finite(e[2L])) (P$yn - m) / (e[2L] - h) else 0
  # (a point that no longer holds the sample goes a little inside; its
  # projection onto the ridge is a start of its own)
  gap <- py[2L] - max(lo, hi, 0)
  if (!exact) gap <- max(gap, 0.02 * py[2L])
  s <- if (is.finite(gap) && gap > 0) log(gap) else if (exact) .PF_SLO else 0
  c(m, min(max(s, .PF_SLO), .PF_SHI), zc, zx)
}

# Whether the search from a point should also be run from its projection
# onto the ridge: on a fit that pins an end, unless it ended there; else
# where it ended with the support's end close to an extreme (an excess of
# iqr below a twentieth of the least iqr), where a ridge maximum can take
# over from the interior one along the profile.
.pf_near_ridge <- function(P, hold, u) {
  if (u[2L] < .PF_SLO + 1) return(FALSE)
  if (P$pinned) return(TRUE)
  py <- .pf_par(P, hold, u)
  !is.null(py) && exp(u[2L]) < 0.05 * (py[2L] - exp(u[2L]))
}

# The minimised function of the free coordinates (u holds the others) and
# its gradient: the objective's own gradient in the parameters, carried to
# the coordinates through the map's derivatives by forward differences
# (the map costs little beside a pass over the sample).
.pf_objective <- function(P, hold, u) {
  free <- hold$free
  at <- function(uf) .pf_par(P, hold, replace(u, free, uf))
  fn <- function(uf) {
    py <- at(uf)
    if (is.null(py)) return(Inf)
    -.pf_value(P, py)
  }
  gr <- function(uf) {
    py <- at(uf)
    if (is.null(py)) return(rep(NaN, length(uf)))
    g <- .pf_eval(P, py)[-1L]
    J <- vapply(seq_along(uf), function(i) {
      d <- 1e-7 * max(1, abs(uf[i]))
      d <- if (uf[i] + d > .pf_upper()[free[i]]) -d else d
      p2 <- at(replace(uf, i, uf[i] + d))
      if (is.null(p2)) rep(NaN, 4L) else (p2 - py) / d
    }, numeric(4L))
    out <- -as.vector(g %*% J)
    if (all(is.finite(out))) return(out)
    # (where the objective's gradient is not finite but its value is:
    # differences of the value, on whichever side is feasible)
    f0 <- -.pf_value(P, py)
    vapply(seq_along(uf), function(i) {
      d <- 1e-6 * max(1, abs(uf[i]))
      for (dd in c(d, -d)) {
        f1 <- fn(replace(uf, i, uf[i] + dd))
        if (is.finite(f1)) return((f1 - f0) / dd)
      }
      0
    }, 0)
  }
  list(fn = fn, gr = gr)
}

# The maximum of the objective with the held value fixed, from each start
# (points on the standardised sample), and from each also put on the
# ridge; the best, as list(value, par) on the standardised sample.
.pf_max <- function(P, hold, starts, ridges = TRUE, budget = c(400L, 200L)) {
  lo <- .pf_lower()[hold$free]
  hi <- .pf_upper()[hold$free]
  best <- list(value = -Inf, par = NULL)
  tried <- list()
  starts <- starts[!duplicated(starts)]
  for (p0 in starts) {
    if (is.null(p0) || !all(is.finite(p0))) next
    u0 <- .pf_coords(P, hold, p0)
    # the same point on the ridge (the coordinate s of the location-scale
    # holds; with iqr held, the location at either extreme), where the
    # search from the point itself did not end there
    ridge <- if (hold$k != 2L) list(replace(u0, 2L, .PF_SLO))
             else list(replace(u0, 1L, -.PF_TLIM), replace(u0, 1L, .PF_TLIM))
    for (j in 0:length(ridge)) {
      if (j == 0L) u <- u0 else {
        if (!ridges || !is.null(last) && hold$k != 2L && !.pf_near_ridge(P, hold, last)) break
        u <- ridge[[j]]
      }
      last <- NULL
      if (!all(is.finite(u))) next
      key <- paste(signif(u, 6L), collapse = " ")
      if (key %in% tried) next
      tried <- c(tried, key)
      ob <- .pf_objective(P, hold, u)
      if (!is.finite(ob$fn(u[hold$free]))) next
      r <- stats::nlminb(pmin(pmax(u[hold$free], lo), hi), ob$fn, ob$gr, lower = lo, upper = hi,
                         control = list(eval.max = budget[1L], iter.max = budget[2L], rel.tol = 1e-10))
      last <- replace(u, hold$free, r$par)
      if (is.finite(r$objective) && -r$objective > best$value) {
        best <- list(value = -r$objective, par = .pf_par(P, hold, last))
      }
    }
  }
  best
}

# The interior refit by the compiled local search, a parameter held: a
# further candidate for a profile point (fast where the maximum is inside).
.pf_interior <- function(P, k, v, py) {
  if (!(k %in% 1:4)) return(NULL)
  par <- .pf_to_x(P, py)
  par[k] <- v
  # from a point next to a ridge the compiled search's own rounding can
  # put an extreme outside the support: a wider start keeps it inside
  # (both ends move out as iqr grows about med)
  for (g in c(1, 1.05, 1.3)) {
    st <- if (k == 2L) par else replace(par, 2L, par[2L] * g)
    r <- tryCatch(.fit_local(P$xs, st, P$mode, fixed = replace(logical(4L), k, TRUE),
                             weights = P$w), error = function(e) NULL)
    if (!is.null(r) && is.finite(r$value) && all(is.finite(r$par))) {
      return(list(value = r$value + P$shift, par = .pf_to_y(P, r$par),
                  converged = isTRUE(r$converged)))
    }
    if (k == 2L) break
  }
  NULL
}

# A coarse scan of the shape plane: quantiles at plotting positions of the
# laws with med 0 and iqr 1, and the matching order statistics of the
# sample, for starts far from the path (the profile of a shape parameter
# can pass from one local maximum to another).
.PF_SCAN_CHI <- c(-0.99, -0.9, -0.6, -0.3, 0, 0.3, 0.6, 0.9, 0.99)
.PF_SCAN_XI <- c(0.005, 0.05, 0.2, 0.4, 0.6)
.pf_scan_table <- function(y) {
  m <- min(length(y), 40L)
  pp <- (seq_len(m) - 0.5) / m
  ys <- y[pmax(1L, pmin(length(y), round(pp * length(y) + 0.5)))]
  sh <- expand.grid(chi = .PF_SCAN_CHI, xi = .PF_SCAN_XI)
  list(ys = ys, pp = pp, sh = sh)
}

# The best point of the scan with the held value put in: med and iqr by
# least squares of the order statistics on the law's quantiles, under the
# constraint; NULL where none can be evaluated.
.pf_scan_start <- function(P, hold) {
  tb <- P$scan
  sh <- tb$sh
  if (hold$k == 3L) sh <- data.frame(chi = hold$v, xi = .PF_SCAN_XI)
  if (hold$k == 4L) sh <- data.frame(chi = .PF_SCAN_CHI, xi = hold$v)
  ys <- tb$ys
  best <- NULL
  bv <- -Inf
  for (i in seq_len(nrow(sh))) {
    q <- suppressWarnings(qgl(tb$pp, 0, 1, sh$chi[i], sh$xi[i]))
    if (!all(is.finite(q))) next
    h <- if (hold$k == 0L) hold$H(sh$chi[i], sh$xi[i]) else 0
    if (!is.finite(h)) next
    par <- switch(hold$k + 1L, {
      iqr <- sum((ys - hold$v) * (q - h)) / sum((q - h)^2)
      c(hold$v - iqr * h, iqr)
    }, {
      iqr <- sum((ys - hold$v) * q) / sum(q^2)
      c(hold$v, iqr)
    }, c(mean(ys - hold$v * q), hold$v), {
      iqr <- sum((ys - mean(ys)) * (q - mean(q))) / sum((q - mean(q))^2)
      c(mean(ys) - iqr * mean(q), iqr)
    })
    if (hold$k == 4L) par <- c(mean(ys) - (sum((ys - mean(ys)) * (q - mean(q))) / sum((q - mean(q))^2)) * mean(q),
                               sum((ys - mean(ys)) * (q - mean(q))) / sum((q - mean(q))^2))
    if (!all(is.finite(par)) || !(par[2L] > 0)) next
    py <- c(par, sh$chi[i], sh$xi[i])
    u <- .pf_coords(P, hold, py)
    pz <- .pf_par(P, hold, u)
    if (is.null(pz)) next
    val <- .pf_value(P, pz)
    if (val > bv) {
      bv <- val
      best <- pz
    }
  }
  best
}

# One profile point: the best of the whole-space search from the starts
# (and from the best point of a coarse scan) and of the compiled interior
# refit.
.pf_point <- function(P, k, v, starts, H = NULL) {
  hold <- .pf_spec(P, k, v, H)
  best <- .pf_max(P, hold, starts)
  # the scan's point, on a short budget (a far start costs most), and on
  # in full where it has overtaken the others
  scan <- .pf_scan_start(P, hold)
  if (!is.null(scan)) {
    b2 <- .pf_max(P, hold, list(scan), budget = c(60L, 25L))
    if (b2$value > best$value) {
      b3 <- .pf_max(P, hold, list(b2$par), ridges = FALSE)
      best <- if (b3$value > b2$value) b3 else b2
    }
  }
  if (k == 2L || P$pinned) {
    both <- if (k == 2L) .pf_both_iqr(P, hold$v) else .pf_both_held(P, hold)
    if (both$value > best$value) {
      # and on from there into the rest of the space
      b2 <- .pf_max(P, hold, list(both$par))
      best <- if (b2$value > both$value) b2 else both
    }
  }
  inner <- if (!is.null(best$par)) .pf_interior(P, k, v, best$par)
  if (!is.null(scan)) {
    # and from the scan's point: an interior maximum away from the path
    # that the searches above, started next to a ridge, do not reach
    i2 <- .pf_interior(P, k, v, scan)
    if (!is.null(i2) && (is.null(inner) || i2$value > inner$value)) inner <- i2
  }
  if (!is.null(inner) && inner$value > best$value) {
    # and polished by the whole-space search from there
    b2 <- .pf_max(P, hold, list(inner$par))
    best <- if (b2$value > inner$value) b2 else inner
  }
  if (!is.null(best$par) && (is.null(inner) || !isTRUE(inner$converged))) {
    # Neither search converged cleanly: near an exponent of 1 at a finite
    # end the objective bends too sharply for them; a simplex search, which
    # needs no smoothness, goes on from the best point.
    nm <- .pf_simplex(P, hold, best$par)
    if (nm$value > best$value) best <- nm
  }
  best
}

.pf_simplex <- function(P, hold, py) {
  none <- list(value = -Inf, par = NULL)
  u <- .pf_coords(P, hold, py, exact = TRUE)
  ob <- .pf_objective(P, hold, u)
  lo <- .pf_lower()[hold$free]
  hi <- .pf_upper()[hold$free]
  fn <- function(uf) if (anyNA(uf) || any(uf < lo | uf > hi)) Inf else ob$fn(uf)
  uf <- pmin(pmax(u[hold$free], lo), hi)
  if (!is.finite(fn(uf))) return(none)
  # restarted once: a simplex that has shrunk along a ridge of the
  # objective moves on when rebuilt
  for (i in 1:2) uf <- stats::optim(uf, fn, control = list(maxit = 300L, reltol = 1e-12))$par
  v <- fn(uf)
  if (!is.finite(v)) return(none)
  list(value = -v, par = .pf_par(P, hold, replace(u, hold$free, uf)))
}

# The top of the profile: the fit's objective on the standardised sample,
# or a better point nearby.
.pf_top <- function(P, object) {
  est <- .pf_to_y(P, unname(object$estimate))
  v <- object$loglik %||% object$logspacing
  top <- if (is.numeric(v) && is.finite(v)) v + P$shift else .pf_value(P, est)
  r <- tryCatch(.fit_local(P$xs, unname(object$estimate), P$mode, weights = P$w),
                error = function(e) NULL)
  if (!is.null(r) && is.finite(r$value) && r$value + P$shift > top) {
    return(list(value = r$value + P$shift, par = .pf_to_y(P, r$par)))
  }
  list(value = top, par = est)
}

# The limits of the profile interval of a held quantity, on a scale z on
# which it is unconstrained (fromz maps back; zlim the edges of that scale,
# edge_val the quantity there).  prof(v, starts) gives the profile point at
# value v; z0 the estimate on that scale, h a step.  Each end steps out
# until the profile falls below the cut, then on a few steps past it, so
# that a region that is not an interval gives its hull, and the last
# crossing is found by regula falsi (Illinois).
.pf_interval <- function(prof, top, cut, z0, h, fromz, zlim, edge_val, probes = NULL) {
  out <- c(NA_real_, NA_real_)
  for (side in 1:2) {
    sg <- c(-1, 1)[side]
    zedge <- zlim[side]
    inside <- list(z = z0, f = top$value - cut, par = top$par)
    cur <- inside
    outside <- NULL
    beyond <- 0L
    step <- sqrt(2 * (top$value - cut)) * h
    done <- FALSE
    for (i in 1:80) {
      if (abs(cur$z - z0) > 1e4 * h) {
        # a region that reaches this far out reaches the edge of the space
        # (a shortfall that grows without bound as a tail loses its mean)
        out[side] <- edge_val[side]
        done <- TRUE
        break
      }
      z <- cur$z + sg * step
      at_edge <- sg * z >= sg * zedge
      if (at_edge) z <- zedge
      p <- prof(fromz(z), if (identical(cur, inside)) list(cur$par) else list(cur$par, inside$par))
      e <- list(z = z, f = p$value - cut, par = if (is.null(p$par)) cur$par else p$par)
      if (e$f >= 0) {
        inside <- e
        outside <- NULL
        beyond <- 0L
        if (at_edge) {
          out[side] <- edge_val[side]
          done <- TRUE
          break
        }
      } else {
        if (is.null(outside)) outside <- e
        beyond <- beyond + 1L
        if (at_edge || beyond >= 3L || e$f < -3) break
      }
      cur <- e
      step <- step * 1.6
    }
    if (done) next
    if (is.null(outside)) {
      out[side] <- edge_val[side]
      next
    }
    # A region that is not an interval: probes of a bounded parameter out
    # to the edge, beyond the crossing; the hull reaches the farthest probe
    # above the cut, whose own crossing is then found.
    if (!is.null(probes)) {
      pz <- probes[sg * (probes - outside$z) > 0]
      pz <- pz[order(-sg * pz)]
      for (z in pz) {
        p <- prof(fromz(z), list(outside$par, inside$par))
        if (p$value - cut >= 0) {
          far <- list(z = z, f = p$value - cut, par = p$par)
          # onwards from the probe to its own crossing
          zn <- if (sg * (zedge - z) > 0) z + sg * min(step, abs(zedge - z)) else zedge
          q <- prof(fromz(zn), list(far$par))
          nxt <- list(z = zn, f = q$value - cut, par = if (is.null(q$par)) far$par else q$par)
          if (nxt$f >= 0) {
            # (on to the edge: take the edge as the end)
            out[side] <- edge_val[side]
            done <- TRUE
          } else {
            inside <- far
            outside <- nxt
          }
          break
        }
      }
      if (done) next
    }
    out[side] <- fromz(.pf_cross(prof, fromz, inside, outside, h, cut))
  }
  out
}

# The crossing of the cut between a point inside (f >= 0) and one outside
# (f < 0) the region, on the z scale.
.pf_cross <- function(prof, fromz, a, b, h, cut) {
  fa <- a$f
  fb <- b$f
  last <- 0L
  tol <- 1e-3 * h
  for (i in 1:60) {
    if (abs(b$z - a$z) < tol) break
    z <- if (is.finite(fb)) a$z - fa * (b$z - a$z) / (fb - fa) else (a$z + b$z) / 2
    if (!(z > min(a$z, b$z) && z < max(a$z, b$z))) z <- (a$z + b$z) / 2
    p <- prof(fromz(z), list(a$par))
    e <- list(z = z, f = p$value - cut, par = if (is.null(p$par)) a$par else p$par)
    if (abs(e$f) < 1e-3) return(z)
    if (e$f > 0) {
      a <- e
      fa <- e$f
      if (last == 1L) fb <- fb / 2
      last <- 1L
    } else {
      b <- e
      fb <- e$f
      if (last == -1L) fa <- fa / 2
      last <- -1L
    }
  }
  if (is.finite(fb)) a$z - fa * (b$z - a$z) / (fb - fa) else a$z
}

# Profile intervals of the parameters k of an exact-data "mle" or "mps"
# fit: a matrix of limits, one row per parameter.
# chisq: the cut-off of each parameter's likelihood-ratio statistic (by
# default the chi-squared quantile).
.profile_ci <- function(object, k, level, chisq = rep(stats::qchisq(level, 1), length(k))) {
  P <- .pf_problem(object)
  top <- .pf_top(P, object)
  if (!is.finite(top$value)) {
    stop("the objective is not finite at the estimate: no profile; use method = \"boot\"",
         call. = FALSE)
  }
  se <- .se_z(object)
  fallback <- c(0.1 * object$estimate[[2L]], 0.1, 0.1, 0.2)
  zlim <- list(c(-Inf, Inf), c(-Inf, Inf), c(-.PF_ZCHI, .PF_ZCHI), c(-.PF_ZXI, .PF_ZXI))
  t(vapply(seq_along(k), function(i) {
    j <- k[i]
    cut <- top$value - chisq[i] / 2
    h <- if (is.finite(se[j]) && se[j] > 0) se[j] else fallback[j]
    prof <- function(v, starts) .pf_point(P, j, v, starts)
    z0 <- .z_of(j, unname(object$estimate)[j])
    probes <- switch(j, NULL, NULL, atanh(c(-0.9, -0.5, 0, 0.5, 0.9)),
                     stats::qlogis(c(0.01, 0.1, 0.3, 0.6)))
    .pf_interval(prof, top, cut, z0, h, function(z) .p_of(j, z), zlim[[j]],
                 c(.p_edge(j, -1), .p_edge(j, 1)), probes)
  }, c(0, 0)))
}

# ---- both ends pinned, iqr held ------------------------------------------------
#
# With iqr held, the points whose support meets both extremes form the
# boundary of the feasible shapes (a wall, not a face of the coordinate
# box above), so they are searched on their own: on the surface of both
# ends pinned, the shape by its exponents a (of u) and b (of 1 - u), both
# above 1, alpha = (a + b) / 2 and beta = (a - b) / 2; iqr there is the
# range of the sample over the span of the law with iqr 1, so holding iqr
# holds the span, a curve with up to two branches in alpha for each beta
# (the span falls and then rises with alpha).

# The support's span of the law with iqr 1 and exponents a, b > 0.
.pf_span <- function(a, b) (1 / a + 1 / b) / ((0.75^a - 0.25^a) / a + (0.75^b - 0.25^b) / b)

# The exponent coordinate of the compiled both-pinned surface: log(e - 1).
.PF_QLO <- log(1e-6)
.PF_QHI <- log(59)

# alpha on branch br (1: below the least span, 2: above) of the curve of
# span target at beta; NA where there is none.
.pf_both_alpha <- function(beta, target, br) {
  base <- 1 + abs(beta)
  sp <- function(q) {
    al <- base + exp(q)
    log(.pf_span(al + beta, al - beta))
  }
  lt <- log(target)
  qm <- stats::optimize(sp, c(.PF_QLO, .PF_QHI))$minimum
  ends <- if (br == 1L) c(.PF_QLO, qm) else c(qm, .PF_QHI)
  f <- function(q) sp(q) - lt
  fl <- f(ends[1L])
  fh <- f(ends[2L])
  if (!is.finite(fl) || !is.finite(fh) || fl * fh > 0) return(NA_real_)
  base + exp(stats::uniroot(f, ends, f.lower = fl, f.upper = fh, tol = 1e-12)$root)
}

# The objective on the both-pinned surface at exponents a, b (standardised
# sample), with its parameters.
.pf_both_value <- function(P, a, b) {
  if (!(a > 1 && b > 1)) return(-Inf)
  z <- c(0, 0, log(a - 1), log(b - 1))
  if (z[3L] < .PF_QLO - 1e-9 || z[4L] < .PF_QLO - 1e-9) return(-Inf)
  v <- .fit_values(P$y, P$w, z, P$mode, 3L)
  if (is.finite(v)) v else -Inf
}

.pf_shape_of <- function(a, b) {
  al <- (a + b) / 2
  be <- (a - b) / 2
  c(2 * be / sqrt(1 + 4 * be^2), 0.5 - al / sqrt(1 + 4 * al^2))
}

# The best point of the both-pinned surface with iqr held at v (standardised
# sample): list(value, par), value -Inf where there is none.
.pf_both_iqr <- function(P, v) {
  best <- list(value = -Inf, par = NULL)
  if (P$mode != 0L) return(best)
  target <- (P$yn - P$y1) / v
  at <- function(beta, br) {
    al <- .pf_both_alpha(beta, target, br)
    if (is.na(al)) return(-Inf)
    .pf_both_value(P, al + beta, al - beta)
  }
  grid <- c(-40, -12, -4, -1.5, -0.5, 0, 0.5, 1.5, 4, 12, 40)
  for (br in 1:2) {
    val <- vapply(grid, at, 0, br = br)
    if (!any(is.finite(val))) next
    i <- which.max(val)
    r <- stats::optimize(function(b) max(at(b, br), -1e300), grid[c(max(1L, i - 1L), min(length(grid), i + 1L))],
                         maximum = TRUE, tol = 1e-8)
    if (r$objective > best$value) {
      al <- .pf_both_alpha(r$maximum, target, br)
      a <- al + r$maximum
      b <- al - r$maximum
      sh <- .pf_shape_of(a, b)
      e <- .pf_ends(sh[1L], sh[2L])
      if (isTRUE(is.finite(e[1L]))) best <- list(value = r$objective, par = c(P$y1 - v * e[1L], v, sh))
    }
    if (val[i] > best$value) {
      al <- .pf_both_alpha(grid[i], target, br)
      sh <- .pf_shape_of(al + grid[i], al - grid[i])
      e <- .pf_ends(sh[1L], sh[2L])
      if (isTRUE(is.finite(e[1L]))) best <- list(value = val[i], par = c(P$y1 - v * e[1L], v, sh))
    }
  }
  best
}

# The best point of the both-pinned surface with a parameter other than iqr,
# or a functional, held (standardised sample): list(value, par), value -Inf
# where there is none.  On that surface the shape alone fixes the law (its
# ends sit on the extremes), so the held value leaves a curve in the
# exponents (a, b) of u and 1 - u, both above 1: scanned here as a whole,
# since along it the objective can have maxima far from where a search
# from the fit or a neighbouring profile point ends (a profile that moves
# the shape a long way, as one of a tail quantile does on a flat shape).
.PF_BOTH_BETA <- c(-40, -12, -6, -3, -1.5, -0.8, -0.4, -0.15, 0, 0.15, 0.4, 0.8, 1.5, 3, 6, 12, 40)
.pf_both_held <- function(P, hold) {
  none <- list(value = -Inf, par = NULL)
  if (P$mode != 0L || hold$k == 2L) return(none)
  k <- hold$k
  q <- seq(.PF_QLO, .PF_QHI, length.out = 41L)
  if (k == 3L) {
    beta <- 0.5 * hold$v / sqrt(1 - hold$v^2)
    al <- 1 + abs(beta) + exp(q)
    a <- al + beta
    b <- al - beta
  } else if (k == 4L) {
    al <- (0.5 - hold$v) * 0.5 / sqrt((1 - hold$v) * hold$v)
    if (!(al > 1 + exp(.PF_QLO))) return(none)
    beta <- (al - 1 - exp(.PF_QLO)) * seq(-1, 1, length.out = 41L)
    a <- al + beta
    b <- al - beta
  } else {
    # the held value's place between the extremes, and the curve of shapes
    # that put the held quantity there: sign changes of the gap along each
    # line of constant beta, located by linear interpolation (the search
    # that follows polishes the point)
    t <- (hold$v - P$y1) / (P$yn - P$y1)
    if (!(t > 0 && t < 1)) return(none)
    B <- rep(.PF_BOTH_BETA, each = length(q))
    A <- 1 + abs(B) + exp(rep(q, length(.PF_BOTH_BETA)))
    pos <- .pf_both_place(hold, A + B, A - B)
    gap <- matrix(pos - t, length(q))
    a <- b <- numeric()
    for (j in seq_along(.PF_BOTH_BETA)) {
      g <- gap[, j]
      i <- which(is.finite(g[-1L]) & is.finite(g[-length(g)]) & sign(g[-1L]) != sign(g[-length(g)]))
      if (!length(i)) next
      f <- g[i] / (g[i] - g[i + 1L])
      qq <- q[i] + f * (q[i + 1L] - q[i])
      al <- 1 + abs(.PF_BOTH_BETA[j]) + exp(qq)
      a <- c(a, al + .PF_BOTH_BETA[j])
      b <- c(b, al - .PF_BOTH_BETA[j])
    }
  }
  ok <- is.finite(a) & is.finite(b) & a > 1 & b > 1
  if (!any(ok)) return(none)
  a <- a[ok]
  b <- b[ok]
  z <- rbind(0, 0, log(a - 1), log(b - 1))
  val <- .fit_values(P$y, P$w, z, P$mode, 3L)
  val[!is.finite(val)] <- -Inf
  i <- which.max(val)
  if (!is.finite(val[i])) return(none)
  sh <- .pf_shape_of(a[i], b[i])
  e <- .pf_ends(sh[1L], sh[2L])
  if (!all(is.finite(e))) return(none)
  iqr <- (P$yn - P$y1) / (e[2L] - e[1L])
  list(value = val[i], par = c(P$y1 - iqr * e[1L], iqr, sh))
}

# Where the held quantity (med + iqr * h) of the laws with exponents a, b
# and both ends on the extremes sits between them, as a fraction of the
# range: (h - lower end) / (upper end - lower end).
.pf_both_place <- function(hold, a, b) {
  g <- function(t, x) expm1(t * log(x)) / t
  D <- g(a, 0.75) - g(a, 0.25) + g(b, 0.75) - g(b, 0.25)
  S2 <- g(a, 0.5) - g(b, 0.5)
  lo <- (-1 / a - S2) / D
  hi <- (1 / b - S2) / D
  h <- if (is.null(hold$H)) 0 else {
    sh <- .pf_shape_of(a, b)
    vapply(seq_along(a), function(i) {
      if (!(abs(sh[i]) < 1 && sh[length(a) + i] > 0 && sh[length(a) + i] < 1)) return(NA_real_)
      r <- suppressWarnings(hold$H(sh[i], sh[length(a) + i]))
      if (length(r) == 1L && is.finite(r)) r else NA_real_
    }, 0)
  }
  (h - lo) / (hi - lo)
}

# ---- functionals: value at risk and expected shortfall ---------------------------

# Profile intervals of the value at risk and the expected shortfall at each
# tail probability p of an exact-data "mle" or "mps" fit: a matrix with
# the limits of the values at risk, then of the shortfalls.  Both are
# med + iqr * h(chi, xi), h the quantity of the law with med 0 and iqr 1.
.profile_risk <- function(object, p, lower.tail, level, se = NULL) {
  P <- .pf_problem(object)
  top <- .pf_top(P, object)
  cut <- top$value - stats::qchisq(level, 1) / 2
  est <- unname(object$estimate)
  # the law with med 0 and iqr 1: its quantile, and its shortfall as the
  # lower one of the law or of its mirror image
  sg <- if (lower.tail) 1 else -1
  std <- function(pi, chi, xi) {
    c(qgl(pi, 0, 1, chi, xi, lower.tail = lower.tail),
      sg * .es_lower(pi, 0, 1, sg * chi, xi, "shape"))
  }
  np <- length(p)
  out <- matrix(NA_real_, 2L * np, 2L)
  for (q in 1:2) for (i in seq_len(np)) {
    pi <- p[i]
    H <- if (q == 1L) function(chi, xi) suppressWarnings(qgl(pi, 0, 1, chi, xi, lower.tail = lower.tail))
         else function(chi, xi) sg * .es_lower(pi, 0, 1, sg * chi, xi, "shape")
    h0 <- H(est[3L], est[4L])
    g0 <- est[1L] + est[2L] * h0
    row <- (q - 1L) * np + i
    if (!is.finite(g0)) next
    if (pi %in% c(0, 1) && q == 1L) {
      # the support's end, or its other end: no likelihood-ratio interval
      # is finite where an end moves with the extreme observation
      next
    }
    step <- if (!is.null(se) && is.finite(se[row]) && se[row] > 0) se[row] else 0.1 * est[2L]
    prof <- function(v, starts) .pf_point(P, 0L, v, starts, H)
    out[row, ] <- .pf_interval(prof, top, cut, g0, step, identity, c(-Inf, Inf), c(-Inf, Inf))
  }
  out
}

# ---- calibration of the cut ------------------------------------------------------

# The level quantile of the likelihood-ratio statistic of each parameter k
# under the fitted law: R samples drawn from the fit (its size, each from a
# random-number stream of its own), each refitted by the whole search, its
# profile at the fit's value of the parameter found as above.  Returns the
# quantiles (on the scale of the chi-squared quantile) with the number of
# replicates used.
.profile_calibration <- function(object, k, level, R, parallel = "no", ncpus = 2L) {
  est <- unname(object$estimate)
  n <- length(object$data)
  w <- object$weights
  if (!is.null(w) && all(w == round(w))) n <- as.integer(round(sum(w)))
  method <- object$method
  one <- function(i) tryCatch(replicate_lr(), error = function(e) NULL)
  replicate_lr <- function() {
    x <- rgl(n, est)
    f <- tryCatch(suppressWarnings(fitgl(x, method = method)), error = function(e) NULL)
    if (is.null(f) || isTRUE(f$unbounded)) return(NULL)
    P <- .pf_problem(f)
    top <- .pf_top(P, f)
    if (!is.finite(top$value)) return(NULL)
    vapply(k, function(j) {
      p <- .pf_point(P, j, est[j], list(top$par))
      if (is.finite(p$value)) max(0, 2 * (top$value - p$value)) else NA_real_
    }, 0)
  }
  res <- .run_tasks(R, one, .replicate_seeds(R), parallel, ncpus)
  res <- Filter(Negate(is.null), res)
  if (!length(res)) {
    stop("no replicate of the calibration could be refitted", call. = FALSE)
  }
  stat <- matrix(unlist(res), ncol = length(k), byrow = TRUE)
  q <- apply(stat, 2L, stats::quantile, probs = level, na.rm = TRUE, names = FALSE)
  list(q = q, used = colSums(!is.na(stat)))
}
