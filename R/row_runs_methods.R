# The prepared object as a matrix: its size, its transpose, its runs as a
# plain list and a summary that tells what the rows hold.

#' @export
dim.tovrasek_row_runs <- function(x) {
  n <- x[["n"]]
  c(n, n)
}

#' @export
as.list.tovrasek_row_runs <- function(x, ...) {
  list(run_end = x[["run_end"]], row_index = x[["row_index"]], weight = x[["weight"]])
}

# Each transposed run takes its entries in ascending source row, then
# position: the order in which scatter mode adds them, so that gathering
# with the transpose gives the scatter's bits.
#' @export
t.tovrasek_row_runs <- function(x) {
  call <- sys.call()
  runs <- as_runs(x, n = NULL, call = call)
  n <- length(runs$run_end)
  entries <- run_entries(runs$run_end)
  target <- runs$row_index[entries$position]
  by_target <- order(target, method = "radix")
  prepared_from_entries(n,
    row = target[by_target] + 1L,
    col = entries$row[by_target] + 1L,
    weight = runs$weight[entries$position][by_target],
    call = call
  )
}

#' @export
print.tovrasek_row_runs <- function(x, ...) {
  n <- length(x[["run_end"]])
  rows <- row_summary(x[["run_end"]], x[["weight"]])
  cat(sprintf(
    "<tovrasek_row_runs> %s x %s weighting matrix, %s %s\n",
    big(n), big(n), big(rows$entries), if (rows$entries == 1) "entry" else "entries"
  ))
  if (n > 0) {
    cat(sprintf("rows: %s empty, %s marked NA\n", big(rows$empty), big(rows$na)))
  }
  invisible(x)
}

# Rows with an empty run, and rows with an NA or NaN weight (which come out
# NA whatever `x` holds), counted from what the object stores; print() must
# work on an object that recombine_rows() would refuse, so nothing is
# assumed about the values.
row_summary <- function(run_end, weight) {
  none <- list(entries = 0, empty = length(run_end), na = 0)
  if (!is.numeric(run_end) || length(run_end) == 0 || anyNA(run_end)) return(none)
  lengths <- run_lengths(run_end)
  na_rows <- 0
  if (is.numeric(weight) && sum(lengths) <= .Machine$integer.max) {
    entries <- run_entries(as.integer(run_end))
    na <- is.na(weight[entries$position])
    na_rows <- length(unique(entries$row[na]))
  }
  list(entries = sum(lengths), empty = sum(lengths == 0), na = na_rows)
}

# A run may be empty, and a falling run_end makes the next run reuse
# positions, so a run's length is measured from the end of the run before.
run_lengths <- function(run_end) {
  starts <- c(0, run_end[-length(run_end)] + 1)
  pmax(run_end - starts + 1, 0)
}

# Every entry of the runs, in order of row and then position: its 1-based
# position and its 0-based row.
run_entries <- function(run_end) {
  n <- length(run_end)
  lengths <- as.integer(run_lengths(run_end))
  from <- c(1L, run_end[-n] + 2L)
  list(
    position = sequence(lengths, from = from),
    row = rep.int(seq.int(0L, length.out = n), lengths)
  )
}

# A prepared object from entries that come in the order of their (1-based)
# output row, each row's in the order they are to be summed; `col` is the
# 1-based row of `x` that an entry reads. The runs pass the same gate as
# every other form of weights.
prepared_from_entries <- function(n, row, col, weight, call, ids = NULL) {
  runs <- list(
    run_end = cumsum(tabulate(row, nbins = n)) - 1L,
    row_index = as.integer(col) - 1L,
    weight = as.double(weight)
  )
  new_row_runs(as_runs(runs, n = NULL, call = call), ids = ids)
}
