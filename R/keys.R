# Keys: what a weighting knows of the rows it was built for, and the check
# that the data it is applied to are those rows, in that order. A panel's
# weighting records its key columns (series and time, by name and value);
# a spatial one its region ids. A data frame that holds columns of those
# names shows its own keys, and they must be the weighting's row for row:
# the same data in another order would otherwise be recombined without a
# word, each firm's lag taken from another firm.

# ---- Keys of a panel constructor ------------------------------------------

# `by` and `time` as the constructors read them: column names of `data`, or
# vectors with one value per row. Several `by` columns make one series per
# combination of their values. Returns the series vector, the time as whole
# periods (or NULL), and the key columns to record (a named list, or NULL
# when none can be named). `by_expr` and `time_expr` are the expressions the
# user wrote: a vector written as `df$id` or `df[["id"]]` is the column `id`
# of a data frame, and is recorded under that name.
panel_keys <- function(by, time, data, unit, by_expr, time_expr, call) {
  keys <- list()
  if (!is.null(data)) {
    check_key_data(data, call)
    if (!is.null(by)) {
      names_by <- check_key_names(by, data, "by", call)
      cols <- lapply(names_by, function(nm) .subset2(data, nm))
      names(cols) <- names_by
      keys[names_by] <- cols
      by <- if (length(cols) == 1L) cols[[1L]] else combined_series(cols, call)
    }
    if (!is.null(time)) {
      name_time <- check_key_names(time, data, "time", call, one = TRUE)
      time <- .subset2(data, name_time)
      keys[[name_time]] <- time
    }
  } else {
    if (is.list(by) && !is.object(by) && length(by) > 0 && !is.null(names(by))) {
      # A list of vectors, such as df[c("country", "firm")]: one series per
      # combination.
      keys[names(by)] <- by
      by <- combined_series(by, call)
    } else {
      nm <- column_name_of(by_expr)
      if (!is.null(by) && !is.null(nm)) keys[[nm]] <- by
    }
    nm <- column_name_of(time_expr)
    if (!is.null(time) && !is.null(nm)) keys[[nm]] <- time
  }
  list(by = by, time = periods_of(time, unit, call),
       keys = if (length(keys) > 0) keys)
}

check_key_data <- function(data, call) {
  if (!is.data.frame(data)) {
    abort(sprintf(
      "`data` must be a data frame holding the key columns, not %s.", type_of(data)
    ), call)
  }
}

check_key_names <- function(x, data, arg, call, one = FALSE) {
  if (!is.character(x) || is.object(x) || length(x) == 0 || anyNA(x) ||
      (one && length(x) != 1)) {
    abort(sprintf(paste(
      "With `data`, `%s` must be %s of `data`, not %s: write `%s = \"%s\"`."
    ), arg, if (one) "the name of a column" else "the names of columns",
    type_of(x), arg, switch(arg, by = "id", time = "year", "region")), call)
  }
  have <- names(data)
  missing <- setdiff(x, have)
  if (length(missing) > 0 && length(x) > 1 && length(x) == .row_names_info(data, 2L)) {
    abort(sprintf(paste(
      "With `data`, `%s` names columns of `data`, but it holds %s, one per row:",
      "write the column's name, such as `%s = \"%s\"`."
    ), arg, values(length(x)), arg, switch(arg, by = "id", time = "year", "region")), call)
  }
  if (length(missing) > 0) {
    abort(sprintf(
      "`%s` names column `%s`, but `data` has no such column; its columns are %s.",
      arg, missing[[1]], paste0("`", utils::head(have, 8), "`", collapse = ", ")
    ), call)
  }
  if (anyDuplicated(x)) {
    abort(sprintf("`%s` names column `%s` twice.", arg, x[anyDuplicated(x)]), call)
  }
  x
}

# The name a vector was taken under, where the user wrote it as a column
# of a data frame: `df$id`, `df[["id"]]`; NULL otherwise.
column_name_of <- function(expr) {
  if (!is.call(expr) || length(expr) != 3) return(NULL)
  f <- expr[[1L]]
  arg <- expr[[3L]]
  if (identical(f, as.name("$")) && (is.name(arg) || is.character(arg))) {
    return(as.character(arg))
  }
  if (identical(f, as.name("[[")) && is.character(arg) && length(arg) == 1) return(arg)
  NULL
}

# One series per combination of several columns' values, as a factor whose
# levels name the combinations for messages. Rows are compared by each
# column's own values, exactly: a column becomes its codes among its
# unique values before the codes are combined.
combined_series <- function(cols, call) {
  n <- length(cols[[1L]])
  for (nm in names(cols)) {
    v <- cols[[nm]]
    if (length(v) != n) {
      abort(sprintf(
        "The `by` columns must have one value per row: `%s` has %s, `%s` %s.",
        names(cols)[[1L]], big(n), nm, big(length(v))
      ), call)
    }
    if (anyNA(v)) {
      abort(sprintf("`by` column `%s` is NA in row %s: every row needs a series.",
                    nm, big(which(is.na(v))[[1L]])), call)
    }
  }
  codes <- lapply(cols, function(v) match(v, unique(v)))
  combo <- do.call(paste, c(codes, sep = "\r"))
  u <- unique(combo)
  first <- match(u, combo)
  labels <- do.call(paste, c(lapply(cols, function(v) key_text(v[first])), sep = ", "))
  structure(match(combo, u), levels = labels, class = "factor")
}

# Values as messages show them: character quoted, numbers in full.
key_text <- function(v) {
  if (is.factor(v)) v <- as.character(v)
  if (is.character(v)) return(encodeString(v, quote = "\""))
  if (inherits(v, c("Date", "POSIXct"))) return(format(v))
  exact_text(as.vector(unclass(v)))
}

# Numbers as text that reads back as the same number: as.character() keeps
# 15 significant digits, which makes 1e15 and 1e15 + 1 the same id.
exact_text <- function(v) {
  if (is.character(v)) return(v)
  if (is.integer(v) || is.logical(v)) return(as.character(v))
  out <- as.character(v)
  whole <- !is.na(v) & v == trunc(v) & abs(v) < 1e21
  out[whole] <- sprintf("%.0f", v[whole])
  inexact <- !is.na(v) & !whole & as.numeric(out) != v
  out[inexact] <- sprintf("%.17g", v[inexact])
  out
}

# Adds the constructor's record of its keys to a weighting; nothing when
# there are none, so that a weighting without keys is what it was.
with_keys <- function(w, keys) {
  if (is.null(keys$keys)) return(w)
  set_fields(w, list(keys = keys$keys))
}

set_fields <- function(w, fields) {
  cls <- class(w)
  parts <- unclass(w)
  parts[names(fields)] <- fields
  asS4(structure(parts, class = cls))
}

# ---- Time in its unit -----------------------------------------------------

units <- c("day", "week", "month", "quarter", "year")

# Whole periods from a time: numbers as they stand; Date and POSIXct in the
# unit asked for, as calendar periods counted in integers from as.POSIXlt()
# (a month is year * 12 + month, never a division of days); zoo's yearmon
# and yearqtr in months and quarters, which they count themselves.
periods_of <- function(time, unit, call) {
  if (!is.null(unit)) {
    if (!is.character(unit) || length(unit) != 1 || is.na(unit) || !unit %in% units) {
      abort(sprintf("`unit` must be one of %s, not %s.",
                    paste0("\"", units, "\"", collapse = ", "),
                    if (is.character(unit) && length(unit) == 1) encodeString(unit, quote = "\"")
                    else describe_scalar(unit)), call)
    }
  }
  if (is.null(time)) return(NULL)
  if (inherits(time, c("yearmon", "yearqtr"))) {
    per <- if (inherits(time, "yearmon")) 12 else 4
    what <- if (per == 12) "month" else "quarter"
    if (!is.null(unit) && unit != what) {
      abort(sprintf(paste(
        "`time` is a <%s>, which counts %ss; `unit` must be left out or be \"%s\", not \"%s\"."
      ), class(time)[[1]], what, what, unit), call)
    }
    v <- as.double(unclass(time))
    k <- round(v * per)
    bad <- !is.finite(v) | abs(v * per - k) > 1e-6
    if (any(bad)) {
      i <- which(bad)[[1]]
      abort(sprintf("`time[%s]` is %s, not a %s of a <%s>.", subscript(i),
                    format_value(v[[i]]), what, class(time)[[1]]), call)
    }
    return(k)
  }
  dated <- inherits(time, c("Date", "POSIXct"))
  if (!dated) {
    if (!is.null(unit)) {
      abort(sprintf(paste(
        "`unit` applies to a Date or POSIXct `time`; `time` is %s, whose values",
        "are the periods themselves: leave `unit` out."
      ), type_of(time)), call)
    }
    return(time)
  }
  v <- as.double(unclass(time))
  if (anyNA(v) || any(!is.finite(v))) {
    i <- which(!is.finite(v))[[1]]
    abort(sprintf("`time[%s]` is NA: every row needs a time.", subscript(i)), call)
  }
  lt <- as.POSIXlt(time)
  if (is.null(unit)) no_unit(time, lt, call)
  if (inherits(time, "POSIXct")) check_whole_days(lt, unit, call)
  year <- lt$year + 1900L
  switch(unit,
    # Kept a Date, so that messages show the days as dates.
    day = structure(as.double(unclass(as.Date(lt))), class = "Date"),
    # Weeks from Monday: 1970-01-05 was one.
    week = (as.double(unclass(as.Date(lt))) - 4) %/% 7,
    month = as.double(year * 12L + lt$mon),
    quarter = as.double(year * 4L + lt$mon %/% 3L),
    year = as.double(year)
  )
}

# A Date or POSIXct time counts days, weeks, months ... only as the user
# says: a monthly panel read in days has no row a day before another, and
# every lag is NA. The spacing the times show is offered as the unit.
no_unit <- function(time, lt, call) {
  cls <- if (inherits(time, "Date")) "Date" else "POSIXct"
  seen <- spacing_of(lt, cls)
  abort(sprintf(paste(
    "`time` is a <%s>: give the unit of its periods, one of %s. %s"
  ), cls, paste0("\"", units, "\"", collapse = ", "),
  if (is.na(seen)) {
    "Its times are not whole days apart: give other times as whole numbers of periods."
  } else {
    sprintf("The times are whole %ss apart: give `unit = \"%s\"`.", seen, seen)
  }), call)
}

# The coarsest unit in which every time falls on the same point of its
# period, or NA when the times are not whole days apart.
spacing_of <- function(lt, cls) {
  if (cls == "POSIXct" && length(unique(lt$hour * 3600 + lt$min * 60 + lt$sec)) > 1) {
    return(NA_character_)
  }
  same <- function(v) length(unique(v)) <= 1
  days <- as.double(unclass(as.Date(lt)))
  # The last days of months are a day of the month as well.
  day <- if (all(as.POSIXlt(as.Date(lt) + 1)$mday == 1L)) 0L else lt$mday
  if (same(day) && same(lt$mon)) return("year")
  if (same(day) && same(lt$mon %% 3L)) return("quarter")
  if (same(day)) return("month")
  if (same(days %% 7)) return("week")
  "day"
}

check_whole_days <- function(lt, unit, call) {
  secs <- lt$hour * 3600 + lt$min * 60 + lt$sec
  if (length(unique(secs)) > 1) {
    i <- which(secs != secs[[1]])[[1]]
    abort(sprintf(paste(
      "`time` is a <POSIXct> whose rows fall at different times of day (rows 1",
      "and %s): a %s holds one of them only by truncation. Give whole periods,",
      "such as `as.Date(time)`."
    ), big(i), unit), call)
  }
}

# ---- NA as R writes it ----------------------------------------------------

# The rows a constructor leaves undefined: each a single entry of weight
# NA. The product NA * x sets the quiet bit of R's NA (0x7FF00000000007A2
# becomes 0x7FF80000000007A2), so such rows are written again as NA_real_
# after the routine; the weighting records them, so that a call finds them
# without reading every weight.
na_rows_of <- function(run_end, weight) {
  if (!anyNA(weight)) return(NULL)
  n <- length(run_end)
  prev <- c(-1L, run_end[-n])
  r <- which(run_end > prev)
  r[is.na(weight[run_end[r] + 1L])]
}

# The output rows to write as NA_real_, from the recorded rows that still
# end in an NA weight (the record is checked, in proportion to its length,
# since an object can be edited); NULL when there are none. Scattering,
# an NA entry reaches the row it reads.
marked_na_rows <- function(weights, runs, transpose) {
  # Only a prepared object holds a record; a list's elements were checked
  # to be the runs' own.
  rows <- if (is.list(weights) && is.object(weights)) .subset2(weights, "na_rows")
  if (typeof(rows) != "integer" || is.object(rows) || length(rows) == 0L) return(NULL)
  run_end <- runs$run_end
  if (!isTRUE(min(rows) >= 1L && max(rows) <= length(run_end))) return(NULL)
  re <- run_end[rows]
  # A run is empty where it ends where the run before it ended (or, for
  # the first, before position 0).
  prev <- run_end[pmax.int(rows - 1L, 1L)]
  ok <- re >= 0L & (re > prev | rows == 1L)
  ok[ok] <- is.na(runs$weight[re[ok] + 1L])
  if (!all(ok)) rows <- rows[ok]
  if (length(rows) == 0L) return(NULL)
  if (transpose) rows <- runs$row_index[run_end[rows] + 1L] + 1L
  rows
}

# The rows' elements in every column of an n x m result.
na_positions <- function(rows, n, m) {
  if (m == 1L) rows else rows + rep(n * (seq_len(m) - 1), each = length(rows))
}

# ---- The check of a data frame's keys -------------------------------------

# The columns of `x` to leave as they are, and whether x's keys were
# checked against the weighting's (its row names then need no check of
# their own). A weighting with keys and no ids is refused on a frame that
# holds none of its key columns: a data frame is what shows its rows'
# keys, and one without them cannot show that its rows are the weighting's.
frame_keys <- function(x, weights, n, call) {
  groups <- group_columns(x)
  keys <- recorded_keys(weights, n)
  if (is.null(keys)) return(list(untouched = groups, checked = FALSE))
  have <- attr(x, "names")
  present <- intersect(names(keys), have)
  if (length(present) == 0) {
    if (!is.null(.subset2(weights, "ids"))) return(list(untouched = groups, checked = FALSE))
    fix <- "as.matrix(x)"
    abort_fix(sprintf(paste(
      "`weights` was built on rows keyed by %s, but `x` holds none of these",
      "columns, so its rows cannot be checked against the weighting's. Give",
      "`x` with its key columns, or, for rows known to be in the weighting's",
      "order, its values alone: `%s`."
    ), paste0("`", names(keys), "`", collapse = ", "), fix), call, fix)
  }
  check_keys(x, keys[present], call)
  list(untouched = union(present, groups), checked = TRUE)
}

# A grouped tibble's grouping columns: the names of its `groups` table but
# its `.rows`.
group_columns <- function(x) {
  if (!inherits(x, "grouped_df")) return(character())
  g <- attr(x, "groups")
  setdiff(attr(g, "names"), ".rows")
}

# The keys a weighting recorded, when they are what a constructor records:
# a named list of vectors of one value per row. Anything else (an object
# edited by hand) records nothing.
recorded_keys <- function(weights, n) {
  if (!inherits(weights, "tovrasek_row_runs") || !is.list(weights)) return(NULL)
  keys <- .subset2(weights, "keys")
  if (!is.list(keys) || is.object(keys) || length(keys) == 0) return(NULL)
  nm <- names(keys)
  if (is.null(nm) || anyNA(nm) || any(nm == "")) return(NULL)
  if (any(lengths(lapply(keys, unclass)) != n)) return(NULL)
  keys
}

# x's key columns against the weighting's, row by row and exactly; the
# first row that differs is named, with a fix that was tried on `x` and
# found to give the weighting's keys.
check_keys <- function(x, keys, call) {
  cols <- lapply(names(keys), function(k) .subset2(x, k))
  differ <- vapply(seq_along(keys), function(j) first_key_difference(cols[[j]], keys[[j]]), 0)
  if (all(is.na(differ))) return(invisible())
  i <- min(differ, na.rm = TRUE)
  shown <- function(v) paste(sprintf("%s = %s", names(keys),
                                     vapply(v, function(col) key_text(col[i]), "")),
                             collapse = ", ")
  fix <- key_fix(x, keys)
  abort_fix(sprintf(paste(
    "`x` holds the key columns of `weights`, but its rows are not the",
    "weighting's: row %s of `x` has %s, where `weights` has %s. %s"
  ), big(i), shown(cols), shown(keys),
  if (is.null(fix)) {
    paste("`x` does not hold the weighting's rows in any order: build the",
          "weighting from this data, with `data = x`.")
  } else {
    sprintf("Put the rows of `x` in the weighting's order: `%s`.", fix)
  }), call, fix)
}

# The first row where two key columns differ (NA counting as a value), NA
# where none does. Factors are their labels; numbers are compared as
# numbers, and with text as exact text.
first_key_difference <- function(a, b) {
  if (identical(a, b)) return(NA_real_)
  a <- key_values(a)
  b <- key_values(b)
  if (is.character(a) != is.character(b)) {
    a <- exact_text(a)
    b <- exact_text(b)
  }
  if (length(a) != length(b)) return(min(length(a), length(b)) + 1)
  d <- xor(is.na(a), is.na(b)) | (!is.na(a) & !is.na(b) & a != b)
  i <- which(d)
  if (length(i) == 0) NA_real_ else i[[1L]]
}

key_values <- function(v) {
  if (is.factor(v)) return(as.character(v))
  v <- as.vector(unclass(v))
  if (is.logical(v)) as.integer(v) else v
}

# A fix that puts x's rows in the weighting's order, each tried on `x`
# before it is offered: sorting by the key columns, then matching x's key
# values to the weighting's. NULL when neither gives the weighting's keys.
key_fix <- function(x, keys) {
  ref <- vapply(names(keys), function(k) {
    if (make.names(k) == k) sprintf("x$%s", k) else sprintf("x[[%s]]", encodeString(k, quote = "\""))
  }, "")
  sel <- paste0("c(", paste(vapply(names(keys), encodeString, "", quote = "\""), collapse = ", "), ")")
  candidates <- c(
    sprintf("x[order(%s), , drop = FALSE]", paste(ref, collapse = ", ")),
    sprintf(paste0("x[match(do.call(paste, c(weights$keys[%1$s], sep = \"\\r\")), ",
                   "do.call(paste, c(x[%1$s], sep = \"\\r\"))), , drop = FALSE]"), sel)
  )
  weights <- list(keys = keys)
  for (fix in candidates) {
    got <- tryCatch(eval(parse(text = fix), list(x = x, weights = weights), baseenv()),
                    error = function(e) NULL)
    if (is.data.frame(got) && .row_names_info(got, 2L) == length(keys[[1L]]) &&
        all(is.na(vapply(names(keys), function(k) {
          first_key_difference(.subset2(got, k), keys[[k]])
        }, 0)))) {
      return(fix)
    }
  }
  NULL
}

# A tovrasek_error that also carries the fix it shows, as code.
abort_fix <- function(message, call, fix) {
  cnd <- structure(
    class = c("tovrasek_error", "error", "condition"),
    list(message = message, call = call, fix = fix)
  )
  stop(cnd)
}

# A data.table holds a pointer to itself, which a copy invalidates: the
# next `:=` on it would warn and copy, and set() refuse. data.table, when
# it is loaded (it is, where there is a data.table), makes the pointer
# anew; it is not a dependency.
live_data_table <- function(out) {
  attr(out, "sorted") <- attr(out, "index") <- NULL
  if (isNamespaceLoaded("data.table")) {
    out <- getExportedValue("data.table", "setalloccol")(out)
  }
  out
}

# ---- The region column of a spatial weighting -----------------------------

# `ids` as the name of a column of `data`: its values are the weighting's
# ids, and the column is its key, checked against a data frame that holds
# it. `add` records the key on the weighting made.
region_key <- function(ids, data, call) {
  if (is.null(data)) return(list(ids = ids, add = identity))
  check_key_data(data, call)
  if (is.null(ids)) {
    abort("With `data`, `ids` must name the column of `data` that holds the region ids: write `ids = \"region\"`.", call)
  }
  name <- check_key_names(ids, data, "ids", call, one = TRUE)
  values <- .subset2(data, name)
  keys <- stats::setNames(list(values), name)
  list(ids = values, add = function(w) set_fields(w, list(keys = keys)))
}
