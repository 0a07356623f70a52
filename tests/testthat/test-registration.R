test_that("R knows exactly one routine, rwMatrix with eight arguments", {
  routines <- getDLLRegisteredRoutines("tovrasek")
  expect_identical(names(routines$.C), "rwMatrix")
  expect_identical(routines$.C$rwMatrix$numParameters, 8L)
  for (interface in c(".Call", ".Fortran", ".External")) {
    expect_length(routines[[interface]], 0)
  }
})

test_that("the routine is found by its name as a string", {
  r <- .C("rwMatrix", 0L, 0L, 2, 21, 1L, 1L, 0L, 0, PACKAGE = "tovrasek")
  expect_identical(r[[4]], 42)
})

test_that("seven or nine arguments are refused before the routine runs", {
  x <- c(10, 100, 1, 7)
  args <- list(c(1L, 2L), c(0L, 1L, 0L), c(2, 3, 5), x, 2L, 2L, 0L, double(4))
  for (bad in list(args[1:7], c(args, list(0L)))) {
    expect_error(do.call(.C, c(list(tovrasek:::rwMatrix), bad)),
                 "Incorrect number of arguments")
    expect_error(do.call(.C, c(list("rwMatrix"), bad, PACKAGE = "tovrasek")),
                 "Incorrect number of arguments")
  }
  expect_identical(x, c(10, 100, 1, 7))
})

test_that("no other symbol of the library can be called", {
  for (symbol in c("R_init_tovrasek", "CEntries")) {
    expect_error(.C(symbol, PACKAGE = "tovrasek"), "not available")
  }
})

test_that("the library exports exactly its three names", {
  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  path <- getLoadedDLLs()[["tovrasek"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  names <- sub("^.* ", "", out)
  # Added by the linker to every shared object, or by a sanitizer build.
  tool <- grepl("^(_init|_fini|_edata|_end|__bss_start)$|^__(asan|ubsan|sanitizer|odr_asan)", names)
  expect_setequal(names[!tool], c("CEntries", "R_init_tovrasek", "rwMatrix"))
})
