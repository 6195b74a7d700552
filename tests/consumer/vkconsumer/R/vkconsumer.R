# R ends of the native calls; which: 1 qgl, 2 qdgl, 3 pgl, 4 dgl.
vk_worker <- function(which, x, med, iqr, chi, xi, maxit = 5000L) {
  .Call(vkc_worker, as.integer(which), x, med, iqr, chi, xi, maxit)
}
vk_rgl <- function(n, med, iqr, chi, xi) .Call(vkc_rgl, n, med, iqr, chi, xi)
# Shape function k (1 to 4), or its derivative, at u; theta NULL for S1.
vk_shape <- function(k, deriv, u, theta) {
  .Call(vkc_shape, as.integer(k), as.logical(deriv), as.double(u),
        if (is.null(theta)) NULL else as.double(theta))
}
# The root finder on shape function k: c(root, budget on return).
vk_zeroin <- function(target, lower, upper, k, theta, tol, maxit) {
  .Call(vkc_zeroin, as.double(target), as.double(lower), as.double(upper),
        as.integer(k), if (is.null(theta)) NULL else as.double(theta),
        as.double(tol), as.integer(maxit))
}
# x sorted by qsort with the comparator cmp.
vk_sort <- function(x) .Call(vkc_sort, as.double(x))
# The quantile function called from a C++ translation unit.
vk_qgl_cpp <- function(p, med, iqr, chi, xi) .Call(vkc_qgl_cpp, p, med, iqr, chi, xi)
