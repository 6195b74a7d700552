# Bit-level comparison: identical() does not tell NA from NaN, raw bytes do.
bits <- function(x) writeBin(as.double(x), raw(), endian = "little")
expect_bits <- function(object, expected) {
  act <- quasi_label(rlang::enquo(object), arg = "object")
  ok <- length(act$val) == length(expected) && identical(bits(act$val), bits(expected))
  expect(ok, sprintf("%s is not bit-identical to the expected values:\n  got      %s\n  expected %s",
                     act$lab, paste(sprintf("%a", act$val), collapse = " "),
                     paste(sprintf("%a", expected), collapse = " ")))
  invisible(act$val)
}
# Collects every warning message of an expression, in order.
warnings_of <- function(expr) {
  msgs <- character()
  withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  msgs
}
