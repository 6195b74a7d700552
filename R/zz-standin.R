# Local refit from a given point, some parameters held fixed: a plain R
# version (nlminb on .fit_obj in the unconstrained coordinates) of the
# compiled refit.  par = c(med, iqr, chi, xi) inside the space; returns
# list(par, value = the objective at par (log-likelihood or log spacings),
# converged, iterations).
.fit_local <- function(xs, par, mode, fixed = rep(FALSE, 4), weights = NULL,
                       control = list()) {
  obj <- if (is.null(weights)) function(p) .fit_obj(xs, p, mode)
         else function(p) .fit_obj(xs, p, mode, weights)
  par <- as.double(par)
  m0 <- par[1L]
  s0 <- par[2L]
  free <- !fixed
  z_all <- .to_z(par, m0, s0)
  n <- if (is.null(weights)) length(xs) else sum(weights)
  full <- function(zf) replace(z_all, free, zf)
  cache <- new.env(parent = emptyenv())
  eval_z <- function(zf) {
    if (!identical(zf, cache$z)) {
      p <- .from_z(full(zf), m0, s0)
      o <- obj(p)
      jac <- c(s0, p[2L], 1 - p[3L]^2, p[4L] * (1 - p[4L]))
      cache$z <- zf
      cache$f <- -o[1L] / n
      cache$g <- (-o[-1L] * jac / n)[free]
    }
    cache
  }
  fn <- function(zf) {
    f <- eval_z(zf)$f
    if (is.finite(f)) f else Inf
  }
  gr <- function(zf) {
    g <- eval_z(zf)$g
    g[!is.finite(g)] <- 0
    g
  }
  v0 <- obj(par)[1L]
  if (!any(free)) {
    return(list(par = par, value = v0, converged = is.finite(v0), iterations = 0L))
  }
  if (!is.finite(v0)) {
    return(list(par = par, value = v0, converged = FALSE, iterations = 0L))
  }
  lim <- .Z_LIM[free]
  ctrl <- utils::modifyList(list(eval.max = 300L, iter.max = 200L), control)
  r <- stats::nlminb(pmin(pmax(z_all[free], -lim), lim), fn, gr, lower = -lim, upper = lim,
                     control = ctrl)
  if (r$convergence != 0L) {
    # A maximum against the edge of the shapes whose support holds the
    # sample, where gradient steps keep landing on a zero likelihood: a
    # simplex search, which only compares values, then gradient steps again.
    if (!is.finite(fn(r$par))) {
      r$par <- pmin(pmax(z_all[free], -lim), lim)
      r$objective <- fn(r$par)
    }
    nm <- if (sum(free) > 1L) {
      stats::optim(r$par, fn, method = "Nelder-Mead", control = list(maxit = 2000L, reltol = 1e-12))
    } else {
      o <- stats::optimize(fn, r$par + c(-1, 1))
      list(par = o$minimum, value = o$objective, convergence = 0L)
    }
    r2 <- stats::nlminb(pmin(pmax(nm$par, -lim), lim), fn, gr, lower = -lim, upper = lim,
                        control = ctrl)
    if (r2$objective <= nm$value) {
      r2$convergence <- if (r2$convergence == 0L || nm$convergence == 0L) 0L else 1L
      r2$iterations <- r$iterations + r2$iterations
      r <- r2
    } else if (nm$value < r$objective) {
      r <- list(par = nm$par, objective = nm$value, convergence = nm$convergence,
                iterations = r$iterations)
    }
  }
  p <- .from_z(full(r$par), m0, s0)
  p[fixed] <- par[fixed]
  v <- obj(p)[1L]
  if (!(v >= v0)) {
    p <- par
    v <- v0
  }
  list(par = p, value = v, converged = r$convergence == 0L && is.finite(v),
       iterations = as.integer(r$iterations))
}
