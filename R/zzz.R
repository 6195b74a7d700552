# Methods for the generics of suggested packages, registered when those
# packages are loaded (now, or later through a load hook), so that varkon
# loads and works without them.

.register_integrations <- function() {
  .on_package_load("distributional", function() {
    m <- .dist_gl_methods()
    for (pkg in names(m)) {
      ns <- asNamespace(pkg)
      for (g in names(m[[pkg]])) {
        if (exists(g, envir = ns, mode = "function")) {
          registerS3method(g, "dist_gl", m[[pkg]][[g]], envir = ns)
        }
      }
    }
  })
  invisible()
}

# Runs fun now if pkg is loaded, and whenever pkg is loaded again.
.on_package_load <- function(pkg, fun) {
  if (isNamespaceLoaded(pkg)) fun()
  setHook(packageEvent(pkg, "onLoad"), function(...) fun())
}
