# Runs the test suite against the tovrasek installed in the first library of
# .libPaths() and prints "<label> N passed, N failed, N skipped".
label <- commandArgs(trailingOnly = TRUE)[1]
# Snapshot tests are skipped on CRAN only.
Sys.setenv(NOT_CRAN = "true")
results <- testthat::test_dir(
  "tests/testthat",
  package = "tovrasek",
  load_package = "installed",
  reporter = "summary",
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("[%s] %d passed, %d failed, %d skipped\n", label, passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
