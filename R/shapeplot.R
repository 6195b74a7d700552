# The shape plane: where samples and fits sit among the shapes the family
# can take, in Bowley's skewness and Moors' kurtosis (quantile ratios, which
# every shape has) or in the L-moment ratios tau3 and tau4 (shapes whose
# mean exists).

#' The shape plane of samples and fits
#'
#' `glshapeplot()` draws the plane of Bowley's skewness and Moors' kurtosis
#' (or, with `stat = "lmoments"`, of the L-moment ratios \eqn{\tau_3} and
#' \eqn{\tau_4}) with the region that the generalized lambda family
#' reaches, and on it each sample's point with a cloud of bootstrap
#' resamples and the shapes of its fits. `plot(fit, which = "shape")` draws
#' it for one fit.
#'
#' @param ... samples (numeric vectors), `"glfit"` fits from [fitgl()] and
#'   `"glmix"` fits from [fitglmix()], optionally named (the names label
#'   them); or a single list of such.
#' @param stat `"quantile"` (default: Bowley's skewness
#'   \eqn{(Q_3 + Q_1 - 2 Q_2) / (Q_3 - Q_1)} and Moors' kurtosis
#'   \eqn{(E_7 - E_5 + E_3 - E_1) / (Q_3 - Q_1)}, \eqn{E_j} the octiles) or
#'   `"lmoments"` (\eqn{\tau_3} and \eqn{\tau_4}).
#' @param methods for a sample or a fit to exact data: the estimators whose
#'   fits are drawn, among `"mle"`, `"mps"`, `"quantile"` and `"lmom"`
#'   (a fit given is drawn whatever its method; the others are fitted).
#'   `character(0)` for none.
#' @param boot the number of bootstrap resamples in each cloud (0 for
#'   none).
#' @param xlim,ylim the axes' limits; by default the region around the
#'   points, at most Moors' kurtosis 3 (\eqn{\tau_4} 0.6).
#' @param main,legend a title and whether to draw a legend.
#' @details The region is drawn as the image of a fine grid of shapes
#'   \eqn{(\chi, \xi)}, with lines of constant \eqn{\chi} (solid) and
#'   \eqn{\xi} (dashed) labelled at their ends, so that a point can be read
#'   as a shape. Each sample has a colour of the Okabe-Ito palette (safe
#'   for the common colour-vision deficiencies); the sample's own point is
#'   a filled disc, its bootstrap resamples small translucent dots (drawn
#'   with the user's random stream), and the fits' shapes the symbols of the
#'   legend. A mixture's components are drawn as numbered symbols. The
#'   fit's competing maxima (`fit$optima`, where the search keeps several)
#'   are drawn as open diamonds. Bootstrapping a cloud of `boot` resamples
#'   costs `boot` quantile (or L-moment) computations, and each method not
#'   given costs one fit.
#' @return Invisibly, a data frame of the points drawn: `label`, `what`
#'   (`"sample"`, a method's name, `"component j"` or `"optimum"`), `x` and
#'   `y`.
#' @seealso [glshape()] and [gllmoments()] for the ratios of a shape;
#'   [fitgl()], [fitglmix()].
#' @examples
#' glshapeplot(eruptions = faithful$eruptions, precip = precip, boot = 100)
#' plot(fitgl(precip), which = "shape")
#' @export
glshapeplot <- function(..., stat = c("quantile", "lmoments"),
                        methods = c("mle", "mps", "quantile", "lmom"), boot = 200L,
                        xlim = NULL, ylim = NULL, main = NULL, legend = TRUE) {
  items <- list(...)
  if (length(items) == 1L && is.list(items[[1L]]) && !inherits(items[[1L]], c("glfit", "glmix"))) {
    items <- items[[1L]]
  }
  if (!length(items)) stop("glshapeplot needs at least one sample or fit", call. = FALSE)
  stat <- match.arg(stat)
  methods <- if (length(methods)) match.arg(methods, c("mle", "mps", "quantile", "lmom"), several.ok = TRUE) else character(0)
  if (!is.numeric(boot) || length(boot) != 1L || is.na(boot) || boot < 0) {
    stop("'boot' must be a single non-negative number", call. = FALSE)
  }
  boot <- as.integer(boot)
  labels <- names(items) %||% rep("", length(items))
  if (length(items) == 1L && !nzchar(labels)) {
    labels <- if (inherits(items[[1L]], "glmix")) "data and mixture" else "data"
  }
  for (i in seq_along(items)) {
    if (!nzchar(labels[i])) {
      labels[i] <- if (inherits(items[[i]], "glfit")) sprintf("fit %d (%s)", i, items[[i]]$method)
                   else if (inherits(items[[i]], "glmix")) sprintf("mixture %d", i) else sprintf("sample %d", i)
    }
  }
  pts <- do.call(rbind, lapply(seq_along(items), function(i) {
    .shape_points(items[[i]], labels[i], stat, methods, boot)
  }))
  .shape_draw(pts, stat, xlim, ylim, main, legend, labels)
  invisible(pts[, c("label", "what", "x", "y")])
}

# The ratios of the shapes (chi, xi): Bowley and Moors, or tau3 and tau4.
.shape_ratios <- function(chi, xi, stat) {
  if (stat == "quantile") {
    s <- glshape(chi = chi, xi = xi)
    cbind(x = s[, 1L], y = s[, 2L])
  } else {
    l <- suppressWarnings(gllmoments(chi = chi, xi = xi))
    cbind(x = l[, "tau3"], y = l[, "tau4"])
  }
}

# The ratios of a sample (sorted, with weights or not).
.sample_ratios <- function(xs, stat) {
  if (stat == "quantile") {
    q <- stats::quantile(xs, (1:7) / 8, names = FALSE, type = 7)
    d <- q[6L] - q[2L]
    c(x = (q[6L] + q[2L] - 2 * q[4L]) / d, y = (q[7L] - q[5L] + q[3L] - q[1L]) / d)
  } else {
    l <- .sample_lmom(sort(xs))
    c(x = l[[3L]] / l[[2L]], y = l[[4L]] / l[[2L]])
  }
}

# The points of one item: the sample, its cloud, its fits.
.shape_points <- function(item, label, stat, methods, boot) {
  row <- function(what, v) data.frame(label = label, what = what, x = v[1L], y = v[2L],
                                      stringsAsFactors = FALSE)
  out <- list()
  xs <- NULL
  fits <- list()
  if (inherits(item, "glfit")) {
    if (is.numeric(item$data) && is.null(dim(item$data))) xs <- sort(item$data)
    fits[[item$method]] <- item
  } else if (inherits(item, "glmix")) {
    if (!item$censored) xs <- sort(item$data)
    methods <- character(0)
  } else if (is.numeric(item)) {
    xs <- sort(item[is.finite(item)])
    if (length(xs) < 8L) stop("a sample needs at least 8 finite values for the shape plane", call. = FALSE)
  } else {
    stop("glshapeplot takes numeric samples, \"glfit\" and \"glmix\" fits", call. = FALSE)
  }
  if (!is.null(xs)) {
    out[[1L]] <- row("sample", .sample_ratios(xs, stat))
    if (boot > 0L) {
      n <- length(xs)
      cl <- t(vapply(seq_len(boot), function(b) .sample_ratios(sort(xs[sample.int(n, n, TRUE)]), stat), c(x = 0, y = 0)))
      out[[2L]] <- data.frame(label = label, what = "boot", x = cl[, 1L], y = cl[, 2L],
                              stringsAsFactors = FALSE)
    }
    for (mt in setdiff(methods, names(fits))) {
      f <- tryCatch(suppressWarnings(fitgl(xs, mt)), error = function(e) NULL)
      if (!is.null(f)) fits[[mt]] <- f
    }
  }
  for (mt in names(fits)) {
    e <- fits[[mt]]$estimate
    out[[length(out) + 1L]] <- row(mt, .shape_ratios(e[["chi"]], e[["xi"]], stat))
    op <- fits[[mt]]$optima
    if (is.data.frame(op) && all(c("chi", "xi") %in% names(op)) && nrow(op) > 1L) {
      r <- .shape_ratios(op$chi[-1L], op$xi[-1L], stat)
      out[[length(out) + 1L]] <- data.frame(label = label, what = "optimum", x = r[, 1L], y = r[, 2L],
                                            stringsAsFactors = FALSE)
    }
  }
  if (inherits(item, "glmix")) {
    r <- .shape_ratios(item$par[, "chi"], item$par[, "xi"], stat)
    out[[length(out) + 1L]] <- data.frame(label = label, what = paste("component", seq_len(item$k)),
                                          x = r[, 1L], y = r[, 2L], stringsAsFactors = FALSE)
  }
  do.call(rbind, out)
}

# The region the family reaches, as the image of a fine grid of shapes
# binned on the plot's pixels, computed once per statistic and session.
.shape_cache <- new.env(parent = emptyenv())
.shape_region <- function(stat) {
  r <- .shape_cache[[stat]]
  if (!is.null(r)) return(r)
  chi <- tanh(seq(-5, 5, length.out = 481L))
  xi <- stats::plogis(seq(-10, 10, length.out = 481L))
  g <- expand.grid(chi = chi, xi = xi)
  v <- .shape_ratios(g$chi, g$xi, stat)
  r <- list(grid = g, v = v)
  assign(stat, r, envir = .shape_cache)
  r
}

.shape_draw <- function(pts, stat, xlim, ylim, main, legend, labels) {
  reg <- .shape_region(stat)
  v <- reg$v
  ok <- is.finite(v[, 1L]) & is.finite(v[, 2L])
  focus <- pts[pts$what != "boot", , drop = FALSE]
  cap <- if (stat == "quantile") 3 else 0.6
  if (is.null(xlim)) {
    xlim <- range(c(-0.6, 0.6, pts$x), finite = TRUE)
    xlim <- pmax(pmin(xlim, 1), -1)
  }
  if (is.null(ylim)) {
    lo <- if (stat == "quantile") 0.6 else -0.1
    ylim <- c(min(c(lo, pts$y), na.rm = TRUE), max(c(if (stat == "quantile") 2 else 0.4, focus$y), na.rm = TRUE))
    ylim[2L] <- min(ylim[2L], cap)
    ylim <- ylim + c(-0.03, 0.03) * diff(ylim)
  }
  xl <- if (stat == "quantile") "Bowley skewness" else expression(tau[3] ~ "(L-skewness)")
  yl <- if (stat == "quantile") "Moors kurtosis" else expression(tau[4] ~ "(L-kurtosis)")
  graphics::plot(NA, xlim = xlim, ylim = ylim, xlab = xl, ylab = yl,
                 main = main %||% "Shape plane of the generalized lambda family")
  # the region: pixels that some shape of the grid reaches
  nb <- 150L
  usr <- graphics::par("usr")
  bx <- seq(usr[1L], usr[2L], length.out = nb + 1L)
  by <- seq(usr[3L], usr[4L], length.out = nb + 1L)
  ix <- findInterval(v[ok, 1L], bx, rightmost.closed = TRUE)
  iy <- findInterval(v[ok, 2L], by, rightmost.closed = TRUE)
  inb <- ix >= 1L & ix <= nb & iy >= 1L & iy <= nb
  img <- matrix(NA_real_, nb, nb)
  img[cbind(ix[inb], iy[inb])] <- 1
  # close pinholes between grid images: a pixel with reached pixels on both
  # sides in a row or column is reached
  fill <- function(M) {
    for (it in 1:3) {
      a <- !is.na(M)
      l <- rbind(FALSE, a[-nb, , drop = FALSE]); r <- rbind(a[-1L, , drop = FALSE], FALSE)
      u <- cbind(FALSE, a[, -nb, drop = FALSE]); d <- cbind(a[, -1L, drop = FALSE], FALSE)
      M[(l & r) | (u & d)] <- 1
    }
    M
  }
  img <- fill(img)
  graphics::image((bx[-1L] + bx[-(nb + 1L)]) / 2, (by[-1L] + by[-(nb + 1L)]) / 2, img,
                  col = "grey90", add = TRUE)
  # lines of constant chi and xi, labelled
  g <- reg$grid
  for (cv in c(-0.9, -0.6, -0.3, 0, 0.3, 0.6, 0.9)) {
    xi <- stats::plogis(seq(-9, 9, length.out = 400L))
    r <- .shape_ratios(rep(cv, length(xi)), xi, stat)
    graphics::lines(r[, 1L], r[, 2L], col = "grey55", lwd = 0.8)
    j <- max(which(is.finite(r[, 2L]) & r[, 2L] <= ylim[2L] & r[, 1L] >= xlim[1L] & r[, 1L] <= xlim[2L]), -Inf)
    if (is.finite(j)) graphics::text(r[j, 1L], r[j, 2L], bquote(chi == .(cv)), cex = 0.6, col = "grey35", pos = 1)
  }
  for (xv in c(0.05, 0.2, 0.4, 0.6, 0.8)) {
    chi <- tanh(seq(-4.5, 4.5, length.out = 400L))
    r <- .shape_ratios(chi, rep(xv, length(chi)), stat)
    graphics::lines(r[, 1L], r[, 2L], col = "grey55", lty = 2, lwd = 0.8)
    j <- which.min(abs(chi))
    if (is.finite(r[j, 2L]) && r[j, 2L] >= ylim[1L] && r[j, 2L] <= ylim[2L]) {
      graphics::text(r[j, 1L], r[j, 2L], bquote(xi == .(xv)), cex = 0.6, col = "grey35", pos = 1)
    }
  }
  graphics::box()
  col <- .OKABE_ITO
  labs <- unique(labels)
  cmap <- stats::setNames(col[(seq_along(labs) - 1L) %% length(col) + 1L], labs)
  PCH <- c(mle = 17, mps = 15, quantile = 18, lmom = 4, optimum = 5)
  for (lb in labs) {
    p <- pts[pts$label == lb, , drop = FALSE]
    cc <- cmap[[lb]]
    b <- p[p$what == "boot", , drop = FALSE]
    if (nrow(b)) graphics::points(b$x, b$y, pch = 16, cex = 0.35, col = grDevices::adjustcolor(cc, 0.3))
    s <- p[p$what == "sample", , drop = FALSE]
    if (nrow(s)) graphics::points(s$x, s$y, pch = 21, bg = cc, col = "black", cex = 1.6)
    for (mt in names(PCH)) {
      f <- p[p$what == mt, , drop = FALSE]
      if (nrow(f)) graphics::points(f$x, f$y, pch = PCH[[mt]], col = "black", bg = cc, cex = 1.3, lwd = 1.5)
      if (nrow(f) && mt != "lmom") graphics::points(f$x, f$y, pch = PCH[[mt]], col = cc, cex = 0.9)
    }
    cp <- p[startsWith(p$what, "component"), , drop = FALSE]
    if (nrow(cp)) {
      graphics::points(cp$x, cp$y, pch = 22, bg = cc, cex = 2.2)
      graphics::text(cp$x, cp$y, sub("component ", "", cp$what), cex = 0.7, col = "white", font = 2)
    }
  }
  if (isTRUE(legend)) {
    used <- intersect(names(PCH), pts$what)
    leg <- c(labs, "sample point", if (any(pts$what == "boot")) "bootstrap resamples",
             c(mle = "ML fit", mps = "spacings fit", quantile = "quantile fit", lmom = "L-moment fit",
               optimum = "competing maximum")[used],
             if (any(startsWith(pts$what, "component"))) "mixture component")
    pch <- c(rep(15, length(labs)), 21, if (any(pts$what == "boot")) 16, PCH[used],
             if (any(startsWith(pts$what, "component"))) 22)
    lc <- c(cmap[labs], "black", if (any(pts$what == "boot")) "grey40", rep("black", length(used)),
            if (any(startsWith(pts$what, "component"))) "black")
    graphics::legend("topleft", leg, pch = pch, col = lc, pt.bg = "grey70", cex = 0.75,
                     inset = 0.01, bg = "white", box.col = "grey60")
  }
}
