# Runs the R code blocks of README.md, in order and in one session, against
# the installed package, and compares what each prints with the block's
# `#>` lines. Output is formatted as R's console formats it: values through
# print(), errors as try() writes them ("Error in call : message").
#
#   Rscript tools/check-readme.R            # compare; exit status 1 on a difference
#   Rscript tools/check-readme.R --update   # rewrite the `#>` lines from what runs
#
# The rows of the README's speed tables are compared with the R benchmark's
# results in bench/results/r-bench.md and r-large-calls.md. Ends with one
# line: "readme: N blocks, N differ; N rows of the speed tables, N differ".

args <- commandArgs(trailingOnly = TRUE)
update <- "--update" %in% args
path <- if (length(setdiff(args, "--update"))) setdiff(args, "--update")[[1]] else "README.md"

if (!requireNamespace("tovrasek", quietly = TRUE)) {
  stop("tovrasek is not installed in the library path: set R_LIBS to the library it is in",
       call. = FALSE)
}
lines <- readLines(path, encoding = "UTF-8")
opens <- which(lines == "```r")
closes <- which(lines == "```")
blocks <- lapply(opens, function(o) c(o + 1L, closes[closes > o][[1]] - 1L))

options(try.outFile = stdout(), width = 80)
env <- new.env(parent = globalenv())

# What one expression prints: its visible value, its messages and warnings
# as the console shows them, or its error as try() formats it.
run_one <- function(expr) {
  out <- utils::capture.output({
    res <- withCallingHandlers(
      try(withVisible(eval(expr, env)), silent = TRUE),
      message = function(m) {
        cat(conditionMessage(m))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        cat("Warning message:\n", conditionMessage(w), "\n", sep = "")
        invokeRestart("muffleWarning")
      }
    )
    if (inherits(res, "try-error")) cat(res) else if (res$visible) print(res$value)
  })
  out
}

differ <- 0L
new_lines <- lines
offset <- 0L
for (b in seq_along(blocks)) {
  rng <- blocks[[b]]
  body <- if (rng[2] >= rng[1]) lines[rng[1]:rng[2]] else character()
  is_out <- startsWith(body, "#>")
  expected <- sub("^#> ?", "", body[is_out])
  code <- body[!is_out]
  exprs <- parse(text = code, keep.source = TRUE)
  srcref <- attr(exprs, "srcref")
  got <- character()
  rebuilt <- character()
  for (i in seq_along(exprs)) {
    printed <- run_one(exprs[[i]])
    got <- c(got, printed)
    first <- srcref[[i]][1]
    last <- srcref[[i]][3]
    # Comment lines between expressions travel with the one they precede.
    from <- if (i == 1) 1L else srcref[[i - 1]][3] + 1L
    rebuilt <- c(rebuilt, code[seq.int(from, last)], if (length(printed)) paste("#>", printed))
  }
  if (length(code) > last) rebuilt <- c(rebuilt, code[seq.int(last + 1L, length(code))])
  rebuilt <- sub("^#> $", "#>", rebuilt)
  if (!identical(trimws(got, "right"), trimws(expected, "right"))) {
    differ <- differ + 1L
    cat(sprintf("block %d (line %d) differs:\n", b, rng[1] - 1L))
    cat("--- README\n", paste0("  ", expected, "\n"), sep = "")
    cat("--- now\n", paste0("  ", got, "\n"), sep = "")
  }
  if (update) {
    at <- rng[1] + offset
    old_n <- length(body)
    new_lines <- append(new_lines[-seq.int(at, length.out = old_n)], rebuilt, after = at - 1L)
    offset <- offset + length(rebuilt) - old_n
  }
}

# The speed table quotes the R benchmark's summary (gather, as is): each of
# its rows must be what bench/results/r-bench.md gives now.
speed_rows <- grep("^\\| [^|]+ \\| [0-9,]+ x [0-9,]+ \\|", lines, value = TRUE)
bench_md <- file.path(dirname(path), "bench", "results", "r-bench.md")
table_differ <- 0L
if (length(speed_rows) > 0 && file.exists(bench_md)) {
  source(file.path(dirname(path), "bench", "draw_figures.R"), local = TRUE)
  as_is <- read_md_tables(bench_md)[["as is"]]
  for (row in speed_rows) {
    cells <- split_row(row)
    shape <- sub(" a run$", " per run", cells[[1]])
    hit <- as_is[as_is$shape == shape & as_is[["n x m"]] == cells[[2]] & as_is$mode == "A.X", ]
    now <- c(hit[["recombine_rows, prepared (ms)"]], hit[["Matrix (ms)"]], hit[["Matrix / prepared"]])
    if (nrow(hit) != 1 || !identical(cells[3:5], now)) {
      table_differ <- table_differ + 1L
      cat(sprintf("speed table row differs from %s:\n  README: %s\n  now:    %s\n", bench_md, row,
                  if (nrow(hit) == 1) paste(c(cells[1:2], now), collapse = " | ") else "no such shape"))
    }
  }
}

# The large calls' rows (setting, how the calls were timed, then the
# figures) are those of bench/results/r-large-calls.md.
large_rows <- grep("^\\| [^|]+ \\| (interleaved|repeated) \\|", lines, value = TRUE)
large_md <- file.path(dirname(path), "bench", "results", "r-large-calls.md")
if (length(large_rows) > 0) {
  if (!exists("read_md_tables")) source(file.path(dirname(path), "bench", "draw_figures.R"), local = TRUE)
  large <- if (file.exists(large_md)) read_md_tables(large_md)[[1]]
  for (row in large_rows) {
    cells <- split_row(row)
    hit <- large[large$setting == cells[[1]] & large$calls == cells[[2]], ]
    now <- c(hit[["tovrasek (ms)"]], hit[["Matrix (ms)"]], hit[["Matrix / tovrasek"]])
    if (is.null(hit) || nrow(hit) != 1 || !identical(cells[3:5], now)) {
      table_differ <- table_differ + 1L
      cat(sprintf("large calls row differs from %s:\n  README: %s\n  now:    %s\n", large_md, row,
                  if (!is.null(hit) && nrow(hit) == 1) paste(c(cells[1:2], now), collapse = " | ") else "no such row"))
    }
  }
}

if (update) {
  con <- file(path, "w", encoding = "UTF-8")
  writeLines(new_lines, con)
  close(con)
}
cat(sprintf("readme: %d blocks, %d differ; %d rows of the speed tables, %d differ\n",
            length(blocks), differ, length(speed_rows) + length(large_rows), table_differ))
if ((differ > 0 && !update) || table_differ > 0) quit(status = 1)
