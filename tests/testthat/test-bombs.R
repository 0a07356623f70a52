# Small inputs that describe huge ones: a prepared object whose runs reuse
# positions (a few hundred kilobytes on disk, 1e10 entries), one made of
# compact sequences (0:(n - 1) is stored as two numbers), and compact data
# of the wrong length. Each is either described from what is stored or
# refused, classed, before anything of its described size is built. The
# cases run in a fresh R whose address space is limited to 3 GB, so that a
# method that built the entries would fail there with R's own allocation
# error rather than take the machine's memory. A sanitizer's runtime
# reserves more address space than that, so under one the limit is left
# out; the refusals are the same, counted against the machine's memory.

bomb_cases <- c(
  compact = "asS4(structure(list(run_end = 0:(1e9 - 1), row_index = 0:(1e9 - 1),
    weight = as.double(1:1e9), ids = NULL), class = 'tovrasek_row_runs'))",
  reuse = "asS4(structure(list(run_end = rep(c(-1L, 99999L), 1e5), row_index = 0:99999 + 0L,
    weight = rep(1, 1e5), ids = NULL), class = 'tovrasek_row_runs'))"
)

bomb_calls <- c(
  "print(compact)" = "described",
  "str(compact)" = "described",
  "summary(compact)" = "refused",
  "t(compact)" = "refused",
  "compact[1, 1]" = "refused",
  "compact[5]" = "refused",
  "as(compact, 'CsparseMatrix')" = "refused",
  "as.matrix(compact)" = "refused",
  "image(compact)" = "refused",
  "print(reuse)" = "described",
  "summary(reuse)" = "described",
  "t(reuse)" = "refused",
  "reuse[1, 1]" = "refused",
  "as(reuse, 'TsparseMatrix')" = "refused",
  "reuse %*% reuse" = "refused",
  "recombine_rows(1:4e8, lag_runs(3, 1))" = "refused",
  "recombine_rows(structure(list(a = 1:4e8), class = 'data.frame', row.names = c(NA, -4e8L)), lag_runs(3))" = "refused",
  "lag_runs(3) %*% 1:4e8" = "refused",
  "crossprod(lag_runs(3), 1:4e8)" = "refused",
  "1:4e8 %*% lag_runs(3)" = "refused",
  "crossprod(structure(1:4e8, dim = c(4e8L, 1L)), lag_runs(3))" = "refused",
  "lag_runs(10, time = 1:1e9)" = "refused",
  "neighbour_runs(list(1:5e8))" = "refused"
)

# What each call gave in the child: "described" (it returned), "refused"
# (a tovrasek_error), or the class and message of any other condition.
run_bombs <- function(cases, calls) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressMessages({library(tovrasek); library(Matrix)})",
    sprintf("%s <- readRDS(%s)", names(cases), vapply(names(cases), function(k) {
      path <- tempfile(fileext = ".rds")
      saveRDS(eval(parse(text = cases[[k]])), path)
      encodeString(path, quote = "'")
    }, "")),
    "for (call in readLines(file('stdin'))) {",
    "  got <- tryCatch({ capture.output(eval(parse(text = call))); 'described' },",
    "    tovrasek_error = function(e) 'refused',",
    "    error = function(e) paste(class(e)[[1]], conditionMessage(e)))",
    "  cat(call, '\\t', got, '\\n', sep = '')",
    "}"
  ), script)
  input <- tempfile()
  on.exit(unlink(input), add = TRUE)
  writeLines(names(calls), input)
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  limit <- if (.Platform$OS.type == "unix" && !grepl("asan", Sys.getenv("LD_PRELOAD"))) {
    "ulimit -v 3000000 && "
  } else {
    ""
  }
  out <- system2("bash", c("-c", shQuote(sprintf(
    "%sR_LIBS=%s exec %s --vanilla %s < %s", limit,
    shQuote(paste(.libPaths(), collapse = .Platform$path.sep)), rscript,
    shQuote(script), shQuote(input)
  ))), stdout = TRUE, stderr = FALSE)
  parts <- strsplit(out, "\t", fixed = TRUE)
  stats::setNames(vapply(parts, function(p) p[[2L]], ""), vapply(parts, function(p) p[[1L]], ""))
}

test_that("inputs that describe more than memory holds are described or refused, not built", {
  got <- run_bombs(bomb_cases, bomb_calls)
  for (call in names(bomb_calls)) {
    expect_identical(unname(got[call]), bomb_calls[[call]], info = call)
  }
})

test_that("the refusals name what would be built and what can be", {
  # In this process: these refuse from counts alone, whatever the memory.
  reuse <- eval(parse(text = bomb_cases[["reuse"]]))
  expect_snapshot({
    t(reuse)
    recombine_rows(1:4e8, lag_runs(3, 1))
    lag_runs(3) %*% 1:4e8
    1:4e8 %*% lag_runs(3)
    lag_runs(10, time = 1:1e9)
    neighbour_runs(list(1:5e8))
  }, error = TRUE)
  expect_snapshot(print(reuse))
})
