# Whatever the form of `weights`, every value that the routine will read is
# checked here, in this call; check_native() then asserts, right before
# .C(), the storage modes and lengths that these checks rely on. The checks
# are a min() and a max() over run_end and over row_index, so that a
# prepared object stays cheap (range() would copy the vector first), and
# no metadata a vector carries stands in for them; the offending subscript is looked for only
# once something is known to be wrong. Only positions 0 to max(run_end) are
# reached (the first run that ends at or past a position starts at or
# before it), so row_index and weight are cut to those. `form` says how
# messages name the parts (see part_name()).
check_runs <- function(runs, n, call, form) {
  run_end <- runs$run_end
  row_index <- runs$row_index
  weight <- runs$weight
  # A list's parts were coerced and a prepared object's checked on the way
  # in; only what a matrix converted to is taken on trust until here.
  if (form == "converted") check_run_modes(run_end, row_index, weight, form, call)
  if (max(length(run_end), length(row_index), length(weight)) > .Machine$integer.max) {
    report_too_long(run_end, row_index, weight, form, call)
  }
  if (is.null(n)) {
    n <- length(run_end)
  } else if (length(run_end) != n) {
    abort(sprintf(
      if (form == "list") {
        "`weights$run_end` must have one value per row of `x` (%s), not %s."
      } else {
        "`weights` has %2$s, but `x` has %1$s."
      },
      big(n), if (form == "list") big(length(run_end)) else values(length(run_end), "row")
    ), call)
  }
  # No length passes the integer range, so neither `last` nor `hi + 1L`
  # below can overflow.
  last <- length(row_index) - 1L
  used <- 0L
  if (n > 0) {
    # The largest run end also tells how many positions are used. min()
    # and max() read every value: is.unsorted() and sort() take an integer
    # vector's word for its order when it carries sortedness metadata,
    # which a wrapper read back from a file can claim falsely.
    lo <- min(run_end)
    hi <- max(run_end)
    if (is.na(lo) || lo < -1L || hi > last) {
      report_out_of_range(run_end, "run_end", form, -1, last, call,
        if (last < 0) {
          sprintf("%s is empty, so every run must end at -1", part_name(form, "row_index"))
        } else {
          sprintf(
            "positions of %s are numbered 0 to %s, and -1 ends an empty run",
            part_name(form, "row_index"), subscript(last)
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
      report_out_of_range(row_index, "row_index", form, 0, n - 1, call,
        sprintf("rows are numbered 0 to %s", subscript(n - 1)))
    }
  }
  if (length(weight) < used) {
    abort(sprintf(
      "%s has %s, but the runs use %s.",
      part_name(form, "weight", whose = TRUE), values(length(weight)), big(used)
    ), call)
  }
  if (used < length(weight)) weight <- weight[seq_len(used)]
  ids <- runs$ids
  if (!is.null(ids)) check_id_count(ids, n, form, call)
  list(run_end = run_end, row_index = row_index, weight = weight, ids = ids)
}

# Row ids, if any, one per row; their type was settled where they were read
# (a character vector of dimnames, or a list's or prepared object's `ids`).
check_id_count <- function(ids, n, form, call) {
  if (typeof(ids) != "character" || is.object(ids)) {
    abort(sprintf("%s are %s, not a character vector.",
                  part_name(form, "ids", whose = TRUE), type_of(ids)), call)
  }
  if (length(ids) != n) {
    abort(sprintf(
      "%s has %s, but the weighting has %s.",
      part_name(form, "ids", whose = TRUE), values(length(ids), "id"), values(n, "row")
    ), call)
  }
}

# How a message names a part of the runs, or one of its elements: as the
# element of the user's list or prepared object that it is, or, for a
# matrix, as what the matrix converts to (it has no `weights$weight`).
part_name <- function(form, part, i = NULL, whose = FALSE) {
  at <- if (is.null(i)) "" else sprintf("[%s]", subscript(i))
  if (form != "converted") return(sprintf("`weights$%s%s`", part, at))
  sprintf("%s`%s%s`", if (whose) "`weights` converts to runs whose " else "", part, at)
}

# Storage modes, in O(1): the routine is registered without argument types,
# so .C() would hand it a double vector where it reads an `int *`.
check_run_modes <- function(run_end, row_index, weight, form, call) {
  if (typeof(run_end) != "integer" || typeof(row_index) != "integer" ||
      typeof(weight) != "double" ||
      is.object(run_end) || is.object(row_index) || is.object(weight)) {
    if (!is_plain(run_end, "integer")) bad_mode(run_end, "run_end", "integer", form, call)
    if (!is_plain(row_index, "integer")) bad_mode(row_index, "row_index", "integer", form, call)
    bad_mode(weight, "weight", "double", form, call)
  }
}

report_too_long <- function(run_end, row_index, weight, form, call) {
  counts <- c(run_end = length(run_end), row_index = length(row_index),
              weight = length(weight))
  part <- names(counts)[counts > .Machine$integer.max][[1]]
  abort(sprintf(
    "%s has %s, more than the %s that `.C()` can pass.",
    part_name(form, part, whose = TRUE), values(counts[[part]]),
    big(.Machine$integer.max)
  ), call)
}

bad_mode <- function(x, part, mode, form, call) {
  abort(sprintf(
    "%s is %s, not a plain %s vector.",
    part_name(form, part, whose = TRUE), type_of(x), mode
  ), call)
}

# The first (1-based) subscript of an integer vector that is NA or outside
# lower..upper, once a min() or max() has shown that there is one.
report_out_of_range <- function(x, part, form, lower, upper, call, why) {
  i <- which(is.na(x) | x < lower | x > upper)[[1]]
  name <- part_name(form, part, i, whose = TRUE)
  if (is.na(x[[i]])) abort(sprintf("%s is NA.", name), call)
  abort(sprintf("%s is %s, but %s.", name, format_value(x[[i]]), why), call)
}

# The last look before .C(), whatever path produced the runs and `x`: each
# vector in the storage mode that the routine reads, and each length the
# one that the sizes passed beside it promise, measured on the vector
# itself (a class may have dim() or length() methods that say anything).
# All of it is O(1); check_runs() checked the values.
check_native <- function(runs, x, n, m, call) {
  check_run_modes(runs$run_end, runs$row_index, runs$weight, "converted", call)
  if (typeof(x) != "double") {
    abort(sprintf("`x` is %s, not a double vector or matrix.", type_of(x)), call)
  }
  # n and m come from the dim attribute, which R keeps integer, or from a
  # length that was checked to fit one; a dim attribute read back from an
  # edited file may hold anything.
  if (!is.integer(n) || !is.integer(m) ||
      !isTRUE(n >= 0L && m >= 0L && length(unclass(x)) == as.double(n) * m)) {
    abort(sprintf(
      "`x` has %s, but its `dim` attribute says %s.",
      values(length(unclass(x))), paste(big(attr(x, "dim")), collapse = " x ")
    ), call)
  }
  if (length(runs$run_end) != n || length(runs$row_index) != length(runs$weight)) {
    abort(sprintf(
      "`weights` converts to runs of %s rows with %s and %s, but `x` has %s rows.",
      big(length(runs$run_end)), values(length(runs$row_index), "position"),
      values(length(runs$weight), "weight"), big(n)
    ), call)
  }
}
