row_runs <- function(weights) {
  call <- sys.call()
  runs <- as_runs(weights, n = NULL, call = call)
  new_row_runs(runs)
}

# A locked environment, so that a prepared weighting is not edited by
# accident; recombine_rows() checks it again on every call all the same,
# since a binding can be unlocked and a saved object edited.
new_row_runs <- function(runs) {
  env <- new.env(parent = emptyenv())
  env$run_end <- runs$run_end
  env$row_index <- runs$row_index
  env$weight <- runs$weight
  env$n <- length(runs$run_end)
  lockEnvironment(env, bindings = TRUE)
  class(env) <- "tovrasek_row_runs"
  env
}

#' @export
print.tovrasek_row_runs <- function(x, ...) {
  n <- length(x[["run_end"]])
  entries <- count_entries(x[["run_end"]])
  cat(sprintf(
    "<tovrasek_row_runs> %s x %s weighting matrix, %s %s\n",
    big(n), big(n), big(entries), if (entries == 1) "entry" else "entries"
  ))
  invisible(x)
}


# A run may be empty and a falling run_end makes the next run reuse
# positions, so the entry count is the sum of the run lengths, not the
# number of positions.
count_entries <- function(run_end) {
  if (!is.numeric(run_end) || length(run_end) == 0) return(0)
  starts <- c(0, run_end[-length(run_end)] + 1)
  sum(pmax(run_end - starts + 1, 0), na.rm = TRUE)
}
