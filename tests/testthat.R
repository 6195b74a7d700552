library(testthat)
library(varkon)

test_check("varkon")
