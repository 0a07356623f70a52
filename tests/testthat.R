library(testthat)
library(tovrasek)

test_check("tovrasek")
