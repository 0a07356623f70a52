# The gate before .C(): whatever the form of `weights`, every value that the
# routine will read is checked here, in this call. The checks are one min()
# and one max() over each stored vector, so that a prepared object stays
# cheap (range() would copy the vector first); the offending subscript is
# looked for only once something is known to be wrong. Only positions 0 to
# max(run_end) are reached (the first run that ends at or past a position
# starts at or before it), so row_index and weight are cut to those.
check_runs <- function(runs, n, call, listed) {
  run_end <- runs$run_end
  row_index <- runs$row_index
  weight <- runs$weight
  if (is.null(n)) {
    n <- length(run_end)
  } else if (length(run_end) != n) {
    abort(sprintf(
      if (listed) {
        "`weights$run_end` must have one value per row of `x` (%d), not %d."
      } else {
        "`weights` has %2$d rows, but `x` has %1$d."
      },
      n, length(run_end)
    ), call)
  }
  last <- length(row_index) - 1L
  used <- 0L
  if (n > 0) {
    # The largest run end also tells how many positions are used.
    lo <- min(run_end)
    hi <- max(run_end)
    if (is.na(lo) || lo < -1L || hi > last) {
      report_out_of_range(run_end, "weights$run_end", -1, last, call,
        if (last < 0) {
          "`weights$row_index` is empty, so every run must end at -1"
        } else {
          sprintf(
            "positions of `weights$row_index` are numbered 0 to %s, and -1 ends an empty run",
            format(last)
          )
        }
      )
    }
    used <- hi + 1L
  }
  if (used < length(row_index)) row_index <- row_index[seq_len(used)]
  if (used > 0) {
    lo <- min(row_index)
    if (is.na(lo) || lo < 0L || max(row_index) > n - 1L) {
      report_out_of_range(row_index, "weights$row_index", 0, n - 1, call,
        sprintf("rows are numbered 0 to %s", format(n - 1)))
    }
  }
  if (length(weight) < used) {
    abort(sprintf(
      "`weights$weight` has %d values, but the runs use %s.",
      length(weight), format(used)
    ), call)
  }
  if (used < length(weight)) weight <- weight[seq_len(used)]
  list(run_end = run_end, row_index = row_index, weight = weight)
}

# The first (1-based) subscript of an integer vector that is NA or outside
# lower..upper, once a min() or max() has shown that there is one.
report_out_of_range <- function(x, arg, lower, upper, call, why) {
  i <- which(is.na(x) | x < lower | x > upper)[[1]]
  if (is.na(x[[i]])) abort(sprintf("`%s[%d]` is NA.", arg, i), call)
  abort(sprintf("`%s[%d]` is %s, but %s.", arg, i, format_value(x[[i]]), why), call)
}
