# High-precision reference for the summaries: the quantile function built
# from its definition in mpfr arithmetic, integrated over (0, 1) with a
# double-exponential rule.  The rule's nodes reach 1e-5000 from either end,
# so integrands like (1 - u)^(-0.99) still converge; u and 1 - u are formed
# separately so that neither loses digits at its end.

# The exponents of u and 1 - u as the distribution functions derive them from
# (chi, xi), as doubles; 0 stands for a logarithm.
ref_exponents <- function(chi, xi) {
  if (chi == 0 && xi == 0.5) return(c(0, 0))
  if (xi == (chi + 1) * 0.5) return(c(0, (0.5 - xi) / sqrt((1 - xi) * xi)))
  if (xi == (1 - chi) * 0.5) return(c(chi / sqrt(1 - chi * chi), 0))
  alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
  beta <- (0.5 * chi) / sqrt(1 - chi * chi)
  c(beta + alpha, alpha - beta)
}

ref_nodes <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    prec <- 320
    h <- 1 / 64
    t <- Rmpfr::mpfr(seq(-9, 9, by = h), prec)
    s <- Rmpfr::Const("pi", prec) / 2 * sinh(t)
    u <- 1 / (1 + exp(-2 * s))
    v <- 1 / (1 + exp(2 * s))
    w <- h * Rmpfr::Const("pi", prec) * cosh(t) * u * v
    cache <<- list(u = u, v = v, w = w, prec = prec)
    cache
  }
})

# Q at the nodes for exponents (a, b) of u and 1 - u (doubles, taken exactly),
# or for the closed-form laws: kind "neg", "pos" (the chi = -1, +1 limits) and
# "unif".
ref_quantiles <- function(med, iqr, a = NA, b = NA, kind = "shape") {
  nd <- ref_nodes()
  m <- function(x) Rmpfr::mpfr(x, nd$prec)
  if (kind == "neg") return(m(med) + m(iqr) / log(m(3)) * log(2 * nd$u))
  if (kind == "pos") return(m(med) - m(iqr) / log(m(3)) * log(2 * nd$v))
  if (kind == "unif") return(m(med) - m(iqr) + 2 * m(iqr) * nd$u)
  g <- function(t, x) if (t == 0) log(x) else (x^m(t) - 1) / m(t)
  S <- function(u, v) g(a, u) - g(b, v)
  q1 <- m(1) / 4
  half <- m(1) / 2
  D <- S(3 * q1, q1) - S(q1, 3 * q1)
  m(med) + m(iqr) * (S(nd$u, nd$v) - S(half, half)) / D
}

# Mean, variance, skewness, kurtosis and the L-moments l1..l4, tau3, tau4 of
# the law with quantiles Q at the nodes, as doubles.
ref_summaries <- function(Q) {
  nd <- ref_nodes()
  E <- function(f) sum(nd$w * f)
  mu <- E(Q)
  c2 <- E((Q - mu)^2)
  c3 <- E((Q - mu)^3)
  c4 <- E((Q - mu)^4)
  u <- nd$u
  l2 <- E(Q * (2 * u - 1))
  l3 <- E(Q * (6 * u^2 - 6 * u + 1))
  l4 <- E(Q * (20 * u^3 - 30 * u^2 + 12 * u - 1))
  as.numeric(c(mean = mu, variance = c2, skewness = c3 / c2^1.5, kurtosis = c4 / c2^2,
               l1 = mu, l2 = l2, l3 = l3, l4 = l4, tau3 = l3 / l2, tau4 = l4 / l2))
}

# Largest relative error of x against the reference r (absolute where r is 0 to
# the reference's own accuracy).
summary_rel_err <- function(x, r) max(ifelse(abs(r) < 1e-13, abs(x - r), abs(x - r) / abs(r)))
