row_runs <- function(weights) {
  call <- sys.call()
  runs <- as_runs(weights, n = NULL, call = call)
  new_row_runs(runs)
}

# A value: a classed list of the checked runs and the row ids (NULL or one
# per row), so that two weightings built alike are identical() and a saved
# one reads back as it was. Nothing protects it from being edited, and
# nothing needs to: recombine_rows() checks it on every call. The S4 bit
# lets `%*%`, a primitive, find the methods registered for the class (it
# looks for S4 methods only when an argument is an S4 object); the object
# stays a list with a class attribute, and S3 methods dispatch as before.
new_row_runs <- function(runs, ids = NULL) {
  if (is.null(ids)) ids <- runs$ids
  # Callers pass ids that they checked, with the user's call at hand.
  stopifnot(is.null(ids) || (is_plain(ids, "character") &&
                               length(ids) == length(runs$run_end)))
  asS4(structure(
    list(run_end = runs$run_end, row_index = runs$row_index, weight = runs$weight,
         ids = ids),
    class = "tovrasek_row_runs"
  ))
}
