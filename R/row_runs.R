row_runs <- function(weights) {
  call <- sys.call()
  runs <- as_runs(weights, n = NULL, call = call)
  new_row_runs(runs)
}

# A locked environment, so that a prepared weighting is not edited by
# accident; recombine_rows() checks it again on every call all the same,
# since a binding can be unlocked and a saved object edited.
new_row_runs <- function(runs, ids = NULL) {
  env <- new.env(parent = emptyenv())
  env$run_end <- runs$run_end
  env$row_index <- runs$row_index
  env$weight <- runs$weight
  env$n <- length(runs$run_end)
  env$ids <- ids
  lockEnvironment(env, bindings = TRUE)
  class(env) <- "tovrasek_row_runs"
  env
}
