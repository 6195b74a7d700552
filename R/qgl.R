qgl <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE) {
  if (log.p) p <- exp(p)
  if (lower.tail) {
    return(.Call(varkon_qgl, p, med, iqr, chi, xi))
  }
  mi <- .mirror(med, chi)
  -.Call(varkon_qgl, p, mi$med, iqr, mi$chi, xi)
}

qdgl <- function(p, med = 0, iqr = 1, chi = 0, xi = 0.5,
                 lower.tail = TRUE, log.p = FALSE) {
  if (log.p) p <- exp(p)
  if (lower.tail) {
    return(.Call(varkon_qdgl, p, med, iqr, chi, xi))
  }
  mi <- .mirror(med, chi)
  .Call(varkon_qdgl, p, mi$med, iqr, mi$chi, xi)
}

rgl <- function(n, med = 0, iqr = 1, chi = 0, xi = 0.5) {
  .Call(varkon_rgl, n, med, iqr, chi, xi)
}

pgl <- function(q, med = 0, iqr = 1, chi = 0, xi = 0.5,
                lower.tail = TRUE, log.p = FALSE, maxit = 5000L) {
  if (lower.tail) {
    r <- .Call(varkon_pgl, q, med, iqr, chi, xi, maxit)
  } else {
    mi <- .mirror(med, chi)
    mq <- if (.is_num(q)) -as.double(q) else q
    r <- .unmirror_warnings(.Call(varkon_pgl, mq, mi$med, iqr, mi$chi, xi, maxit),
                            sys.call())
  }
  if (log.p) log(r) else r
}

dgl <- function(x, med = 0, iqr = 1, chi = 0, xi = 0.5, log = FALSE,
                maxit = 5000L) {
  r <- .Call(varkon_dgl, x, med, iqr, chi, xi, maxit)
  if (log) base::log(r) else r
}
