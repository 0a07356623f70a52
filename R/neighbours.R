# Spatial weights: lists of neighbours per region (spdep's "nb" shape), the
# standardisations of spdep's nb2listw(), and spdep's "listw" lists taken
# as they stand. spdep is not a dependency: its objects are recognised by
# their structure.
#
# A list of 50,000 regions costs milliseconds to walk in R, element by
# element, and a "listw" is converted on every call that is given one; so
# nothing here loops over regions except to report an error. The parts are
# read whole: lengths() and unlist() give every region's entries at once,
# and a nested or mistyped element shows as a type or a total that
# lengths() does not account for.

neighbour_runs <- function(neighbours, glist = NULL, style = "W", ids = NULL, data = NULL, ...) {
  call <- sys.call()
  check_no_dots(list(...), call)
  style <- check_style(style, call)
  region <- region_key(ids, data, call)
  ids <- region$ids
  nb <- nb_entries(neighbours, "neighbours", call)
  ids <- region_ids(ids, neighbours, nb$n, call)
  g <- if (is.null(glist)) NULL else nb_weights(glist, nb, "glist", call, finite = TRUE)
  w <- standardise(g, nb, style, call)
  runs <- list(run_end = cumsum(nb$card) - 1L, row_index = nb$col - 1L, weight = w)
  region$add(new_row_runs(as_runs(runs, n = NULL, call = call), ids = ids))
}

# `weights` was this argument's name; it is spdep's `glist`, and `weights`
# means the whole weighting everywhere else in the package.
check_no_dots <- function(dots, call) {
  if (length(dots) == 0) return(invisible())
  nm <- names(dots)
  if (!is.null(nm) && "weights" %in% nm) {
    abort(paste(
      "`neighbour_runs()` takes the weights per link as `glist`, as spdep's",
      "nb2listw() names them: write `glist =` for `weights =`."
    ), call)
  }
  abort(sprintf(
    "`neighbour_runs()` has no argument %s.",
    if (is.null(nm) || nm[[1]] == "") "beyond `ids`" else paste0("`", nm[[1]], "`")
  ), call)
}

styles <- c("W", "B", "C", "U", "S", "minmax")

check_style <- function(style, call) {
  if (!is.character(style) || length(style) != 1 || is.na(style) || !style %in% styles) {
    abort(sprintf(
      "`style` must be one of %s, not %s.",
      paste0("\"", styles, "\"", collapse = ", "),
      if (is.character(style) && length(style) == 1) {
        encodeString(style, quote = "\"")
      } else {
        type_of(style)
      }
    ), call)
  }
  style
}

# The entries of a list of neighbour ids per region, in region order and,
# within a region, in the order given: `card` the number of neighbours of
# each region, `col` the neighbours (1-based). A lone 0 (or an empty
# vector) means no neighbours.
nb_entries <- function(neighbours, arg, call) {
  if (!is.list(neighbours) || is.data.frame(neighbours)) {
    abort(sprintf(
      "`%s` must be a list of neighbour ids per region, not %s.", arg, type_of(neighbours)
    ), call)
  }
  # Without its class: lengths() and unlist() would dispatch on it.
  nbl <- if (is.object(neighbours)) unclass(neighbours) else neighbours
  n <- length(nbl)
  len <- lengths(nbl)
  total <- sum(as.double(len))
  if (total > .Machine$integer.max) {
    i <- which(cumsum(as.double(len)) > .Machine$integer.max)[[1]]
    abort(sprintf(paste(
      "`%s` holds %s neighbour ids (%s in region %s alone), more than",
      "`.C()` can pass (%s)."
    ), arg, big(total), big(len[[i]]), big(i), big(.Machine$integer.max)), call)
  }
  check_no_factor(nbl, arg, "neighbour ids", "as.integer", call)
  check_long_regions(nbl, len, n, arg, call)
  ids <- unlist(nbl, recursive = FALSE, use.names = FALSE)
  if (is.null(ids)) ids <- integer()
  if (!typeof(ids) %in% c("integer", "double") || length(ids) != total) {
    not_flat(nbl, arg, "an integer vector of neighbour ids", c("integer", "double"), call)
  }
  len <- as.integer(len)
  # Ids within 1 ... n need no more than the extremes; zeros and wrong
  # values are looked for only once the extremes show there are any.
  lo <- if (total > 0) min(ids) else 1
  hi <- if (total > 0) max(ids) else 0
  whole <- is.integer(ids) || (!is.na(lo) && !any(ids != trunc(ids)))
  if (is.na(lo) || lo < 0 || hi > n || !whole) bad_neighbour(ids, len, n, arg, call)
  card <- len
  if (lo == 0) {
    zero <- which(ids == 0)
    region <- findInterval(zero - 1, cumsum(len))  + 1L
    if (any(len[region] != 1L)) bad_neighbour(ids, len, n, arg, call)
    card[region] <- 0L
    ids <- ids[-zero]
  }
  list(n = n, card = card, col = if (is.integer(ids)) ids else as.integer(ids))
}

# unlist() gives a factor's codes where the list mixes it with numbers, so
# a factor of region numbers would be read as the positions of its levels.
# Refused rather than read by its labels: a factor's labels are text, and
# which numbers they were meant to be is the caller's to say. rapply()
# tests each element's class in C, without a call of R per region.
check_no_factor <- function(lst, arg, what, as_number, call) {
  found <- rapply(lst, function(e) TRUE, classes = "factor", how = "unlist")
  if (is.null(found)) return(invisible())
  i <- which(vapply(lst, is.factor, NA, USE.NAMES = FALSE))[[1]]
  abort(sprintf(paste(
    "`%1$s[[%2$d]]` is a factor: its values are the codes of its levels, not",
    "%3$s. Give its levels as numbers:",
    "`%1$s[[%2$d]] <- %4$s(as.character(%1$s[[%2$d]]))`."
  ), arg, i, what, as_number), call)
}

# A region listing more ids than there are regions repeats some, or holds
# ids that are not regions: its extremes are read before unlist() expands
# it (a compact 1:5e8 is two numbers until then). Such regions are few, as
# their lengths sum to no more than `.C()` passes.
check_long_regions <- function(nbl, len, n, arg, call) {
  for (i in which(len > max(n, 1L))) {
    v <- nbl[[i]]
    if (is.object(v) || !typeof(v) %in% c("integer", "double")) next
    # Its first block, then its extremes, then the block that is wrong.
    k <- first_outside(v, n, blocks = 1)
    if (is.na(k)) {
      lo <- min(v)
      if (!is.na(lo) && lo >= 1 && max(v) <= n) next
      k <- first_outside(v, n)
    }
    abort(sprintf(
      "`%s[[%d]][%s]` is %s%s.", arg, i, subscript(k), format_value(v[[k]]),
      if (is.na(v[[k]])) "" else sprintf(", but regions are numbered 1 to %s", big(n))
    ), call)
  }
}

# The first subscript of `v` outside 1 ... n (or NA), looked for a block at
# a time so that a long vector is not compared whole.
first_outside <- function(v, n, blocks = Inf) {
  block <- 2^20
  for (from in utils::head(seq(1, length(v), by = block), blocks)) {
    chunk <- v[seq.int(from, min(length(v), from + block - 1))]
    k <- which(is.na(chunk) | chunk < 1 | chunk > n)
    if (length(k) > 0) return(from + k[[1L]] - 1)
  }
  NA
}

# The first id that is not a neighbour, named by its region.
bad_neighbour <- function(ids, len, n, arg, call) {
  region <- rep.int(seq_along(len), len)
  bad <- !is.finite(ids) | ids != trunc(ids) | ids < 0 | ids > n |
    (ids == 0 & len[region] > 1)
  k <- which(bad | is.na(bad))[[1]]
  i <- region[[k]]
  j <- k - sum(len[seq_len(i - 1L)])
  why <- if (is.na(ids[[k]])) {
    ""
  } else if (is.finite(ids[[k]]) && ids[[k]] != trunc(ids[[k]])) {
    ", not a whole number"
  } else if (ids[[k]] == 0) {
    ", a 0 among other ids; a lone 0 means no neighbours"
  } else {
    sprintf(", but regions are numbered 1 to %s", big(n))
  }
  abort(sprintf(
    "`%s[[%d]][%d]` is %s%s.", arg, i, j, format_value(ids[[k]]), why
  ), call)
}

# Something in the list is not a plain vector of the types asked for: a
# list, a data frame, a character vector, or an object (whose length()
# may say other than what it holds). The first such region is named.
not_flat <- function(lst, arg, what, types, call, skip = NULL) {
  for (i in seq_along(lst)) {
    if (!is.null(skip) && skip[[i]]) next
    e <- lst[[i]]
    ok <- is.null(e) || (!is.object(e) && typeof(e) %in% types &&
                           length(attr(e, "dim")) < 2)
    if (!ok) {
      abort(sprintf("`%s[[%d]]` must be %s, not %s.", arg, i, what, type_of(e)), call)
    }
  }
  abort(sprintf("`%s` must hold %s per region.", arg, what), call)
}

# Weights in the shape of the neighbours: one per neighbour of a region that
# has any; what a region without neighbours holds is not used, as spdep's
# lag.listw() does not use it.
nb_weights <- function(weights, nb, arg, call, finite) {
  wl <- if (is.object(weights)) unclass(weights) else weights
  if (!is.list(weights) || is.data.frame(weights) || length(wl) != nb$n) {
    abort(sprintf(
      "`%s` must be a list of one weight vector per region (%d), not %s.", arg, nb$n,
      if (is.list(weights) && !is.data.frame(weights)) {
        sprintf("a list of length %d", length(wl))
      } else {
        type_of(weights)
      }
    ), call)
  }
  wlen <- lengths(wl)
  card <- nb$card
  same <- identical(wlen, card)
  wrong <- if (same) integer() else which(card > 0 & wlen != card)
  if (length(wrong) > 0) {
    i <- wrong[[1]]
    abort(sprintf(
      "`%s[[%d]]` has %s %s, but region %d has %d %s.", arg, i, big(wlen[[i]]),
      if (wlen[[i]] == 1) "weight" else "weights", i, card[[i]],
      if (card[[i]] == 1) "neighbour" else "neighbours"
    ), call)
  }
  islands <- if (same) logical() else card == 0
  if (!same && any(wlen[islands] != 0)) wl <- wl[!islands]
  check_no_factor(wl, arg, "weights", "as.numeric", call)
  g <- unlist(wl, recursive = FALSE, use.names = FALSE)
  if (is.null(g)) g <- numeric()
  if (!typeof(g) %in% c("double", "integer", "logical") || length(g) != length(nb$col)) {
    not_flat(if (is.object(weights)) unclass(weights) else weights, arg,
             "a numeric vector of weights", c("double", "integer", "logical"), call,
             skip = card == 0)
  }
  if (!is.double(g)) g <- as.double(g)
  if (finite && !all(is.finite(g))) {
    k <- which(!is.finite(g))[[1]]
    region <- rep.int(seq_len(nb$n), card)
    i <- region[[k]]
    j <- k - sum(card[seq_len(i - 1L)])
    abort(sprintf("`%s[[%d]][%d]` is %s, not a finite number.", arg, i, j, format_value(g[[k]])), call)
  }
  g
}

# The row ids of the weighting: `ids`, else the neighbours' region.id (as
# spdep keeps them), else their names; as character, one per region, each
# once.
region_ids <- function(ids, neighbours, n, call) {
  arg <- "ids"
  if (is.null(ids)) {
    ids <- attr(neighbours, "region.id")
    arg <- "attr(neighbours, \"region.id\")"
    if (is.null(ids)) {
      ids <- attr(neighbours, "names")
      arg <- "names(neighbours)"
    }
    if (is.null(ids)) return(NULL)
    # spdep's region.id is unique by construction; hashing every id to
    # check it again would cost more than the rest of the conversion.
    return(as_ids(ids, n, arg, call, once = FALSE))
  }
  as_ids(ids, n, arg, call)
}

as_ids <- function(ids, n, arg, call, once = TRUE) {
  if (!typeof(ids) %in% c("character", "integer", "double") || length(attr(ids, "dim")) > 1) {
    abort(sprintf("`%s` must be one id per region, not %s.", arg, type_of(ids)), call)
  }
  if (length(ids) != n) {
    abort(sprintf(
      "`%s` must have one id per region (%s), not %s.", arg, big(n), big(length(ids))
    ), call)
  }
  levels <- attr(ids, "levels")
  v <- as.vector(unclass(ids))
  out <- if (!is.null(levels) && is.integer(v)) levels[v] else exact_text(v)
  if (anyNA(out)) {
    abort(sprintf("`%s[%s]` is NA: every region needs an id.", arg, subscript(which(is.na(out))[[1]])), call)
  }
  k <- if (once) anyDuplicated(out) else 0L
  if (k > 0) {
    abort(sprintf(
      "`%s` names region %s and region %s alike, %s: each region needs an id of its own.",
      arg, big(match(out[[k]], out)), big(k), encodeString(out[[k]], quote = "\"")
    ), call)
  }
  out
}

# ---- Styles -----------------------------------------------------------------

# The styles as spdep's nb2listw() computes them, each scale a reciprocal
# times the weight: "W" divides a region's weights by their sum, "S" by
# the square root of the sum of their squares and then scales all to sum
# to the number of regions with neighbours, "C" to that number, "U" to 1,
# "minmax" divides by the smaller of the largest row sum and the largest
# column sum. Every sum is correctly rounded, where spdep's sum() is
# rounded from a long double. `g` NULL stands for a weight of 1 per link,
# whose sums are counts, exact whatever the order.
standardise <- function(g, nb, style, call) {
  k <- nb$card[nb$card > 0]
  binary <- is.null(g)
  if (style == "B") return(if (binary) rep.int(1, length(nb$col)) else g)
  if (style == "W") {
    if (binary) return(rep.int(1 / k, k))
    return(per_region(g, nb$card, "W", call))
  }
  # spdep scales "C" and "S" to the number of regions with neighbours.
  eff_n <- length(k)
  if (style == "S") {
    g <- if (binary) rep.int(1 / sqrt(k), k) else per_region(g, nb$card, "S", call)
    return(global_scale(g, eff_n, "row-scaled weights", style, call))
  }
  if (binary) g <- rep.int(1, length(nb$col))
  switch(style,
    C = global_scale(g, eff_n, "weights", style, call),
    U = global_scale(g, 1, "weights", style, call),
    minmax = minmax_scale(g, nb, call)
  )
}

# "W" and "S" region by region. Weights far from 1 are brought near it by a power of two,
# region by region, before they are summed or squared, where the sum or the
# square would leave the doubles: a power of two is exact, so such a region
# gets the bits it would get had nothing overflowed, and regions within
# range keep spdep's bits untouched.
per_region <- function(g, card, style, call) {
  k <- card[card > 0]
  w <- region_scale(g, k, style)
  extreme <- g != 0 & (abs(g) > 2^480 | abs(g) < 2^-480)
  if (any(extreme)) {
    region <- rep.int(seq_along(k), k)
    ends <- cumsum(k)
    for (i in unique(region[extreme])) {
      at <- seq.int(ends[[i]] - k[[i]] + 1L, length.out = k[[i]])
      gi <- to_unit_range(g[at])
      if (!is.null(gi)) w[at] <- region_scale(gi, k[[i]], style)
    }
  }
  if (!all(is.finite(w))) {
    i <- rep.int(seq_along(k), k)[[which(!is.finite(w))[[1]]]]
    abort(sprintf(paste(
      "The weights of region %s cannot be scaled in double precision: their",
      "%s is too near zero for its reciprocal."
    ), big(which(card > 0)[[i]]), if (style == "W") "sum" else "norm"), call)
  }
  w
}

# spdep: (1 / d) * g where d = sum(g) is positive, 0 * g elsewhere; for "S"
# d = sqrt(sum(g^2)).
region_scale <- function(g, k, style) {
  d <- if (style == "W") region_sums(g, k) else sqrt(region_sums(g^2, k))
  w <- rep.int(1 / d, k) * g
  # NaN where a region's values overflowed when summed; such a region is
  # scaled again once brought near 1 (per_region()).
  zero <- !(d > 0) | is.na(d)
  if (any(zero)) {
    at <- rep.int(zero, k)
    w[at] <- 0 * g[at]
  }
  w
}

# `g` times a power of two that brings its largest magnitude near 1, in two
# steps so that neither factor leaves the doubles; NULL when it is near
# enough already (or all zero).
to_unit_range <- function(g) {
  top <- if (length(g) > 0) max(abs(g)) else 0
  if (top == 0 || (top <= 2^480 && top >= 2^-480)) return(NULL)
  e <- floor(log2(top))
  g * 2^(-(e %/% 2)) * 2^(-(e - e %/% 2))
}

# The sum of each region's values, correctly rounded (exact_sums()): spdep
# takes lapply(glist, sum), whose sum() accumulates in long double, of
# another width on another machine, and equals the correctly rounded sum
# wherever that long double sum is itself correctly rounded. `k` counts the
# values of each region.
region_sums <- function(g, k) exact_sums(g, k)

# Scaled so that all weights sum to `target`, as (target / sum(g)) * g;
# weights far from 1 are brought near it first, as in per_region().
global_scale <- function(g, target, what, style, call) {
  g <- to_unit_range(g) %||% g
  total <- exact_sums(g, length(g))
  if (!(total > 0)) {
    abort(sprintf(
      "Style \"%s\" divides by the sum of the %s, which is %s, not positive.",
      style, what, format_value(total)
    ), call)
  }
  w <- (target / total) * g
  if (!all(is.finite(w))) {
    abort(sprintf(paste(
      "Style \"%s\" divides by the sum of the %s, %s, which is too near zero",
      "for the scaled weights to be finite."
    ), style, what, format_value(total)), call)
  }
  w
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Kelejian and Prucha's scaling: by the smaller of the largest row sum and
# the largest column sum, each correctly rounded.
minmax_scale <- function(g, nb, call) {
  g <- to_unit_range(g) %||% g
  rows <- region_sums(g, nb$card)
  by_col <- order(nb$col, method = "radix")
  cols <- region_sums(g[by_col], tabulate(nb$col, nbins = nb$n))
  s <- min(max(c(rows, 0)), max(c(cols, 0)))
  if (!(s > 0)) {
    abort(sprintf(paste(
      "Style \"minmax\" divides by the smaller of the largest row sum and the",
      "largest column sum of the weights, which is %s, not positive."
    ), format_value(s)), call)
  }
  (1 / s) * g
}

# ---- listw ------------------------------------------------------------------

# spdep's "listw": a list with a `neighbours` list of the "nb" shape and a
# `weights` list of one vector per region. Its weights are used as they
# stand and in their order, so that gathering gives lag.listw()'s sums; its
# region ids come from its neighbours (or the listw itself).
runs_from_listw <- function(weights, call) {
  lw <- unclass(weights)
  nb <- if (is.list(lw)) .subset2(lw, "neighbours")
  wl <- if (is.list(lw)) .subset2(lw, "weights")
  if (!is.list(nb) || !is.list(wl)) {
    abort(paste(
      "`weights` has class <listw>, but it is not a list with a `neighbours`",
      "list and a `weights` list, as spdep's nb2listw() makes."
    ), call)
  }
  e <- nb_entries(nb, "weights$neighbours", call)
  w <- nb_weights(wl, e, "weights$weights", call, finite = FALSE)
  ids <- attr(nb, "region.id")
  arg <- "attr(weights$neighbours, \"region.id\")"
  if (is.null(ids)) {
    ids <- attr(weights, "region.id")
    arg <- "attr(weights, \"region.id\")"
  }
  runs <- list(
    run_end = cumsum(e$card) - 1L,
    row_index = e$col - 1L,
    weight = w,
    # Not checked for repeats, which cost a hash of every id: the ids are
    # compared with x's row by row, and two rows of one name are the same
    # to that comparison whichever comes first.
    ids = if (!is.null(ids)) as_ids(ids, e$n, arg, call, once = FALSE)
  )
  runs
}
