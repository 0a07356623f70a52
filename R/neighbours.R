# Spatial weights: lists of neighbours per region (spdep's "nb" shape), the
# customary standardisations of their weights, and spdep's "listw" lists
# taken as they stand. spdep is not a dependency: its objects are
# recognised by their structure.

neighbour_runs <- function(neighbours, weights = NULL, style = "W") {
  call <- sys.call()
  styles <- c("W", "B", "C", "U", "S")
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
  nb <- nb_entries(neighbours, "neighbours", call)
  g <- if (is.null(weights)) {
    rep.int(1, length(nb$col))
  } else {
    nb_weights(weights, nb, "weights", call, finite = TRUE)
  }
  w <- standardise(g, nb$row, nb$n, style, call)
  prepared_from_entries(nb$n, row = nb$row, col = nb$col, weight = w, call = call)
}

# The styles as spdep's nb2listw() computes them, each scale a reciprocal
# times the weight. Row sums are taken in the order of the neighbours.
standardise <- function(g, region, n, style, call) {
  if (style == "B") return(g)
  if (style == "W") {
    d <- region_sums(g, region, n)[region]
    return(ifelse(d > 0, (1 / d) * g, 0 * g))
  }
  if (style == "S") {
    q <- sqrt(region_sums(g^2, region, n))[region]
    g <- ifelse(q > 0, (1 / q) * g, 0 * g)
  }
  total <- sum(g)
  if (!(total > 0)) {
    abort(sprintf(
      "Style \"%s\" divides by the sum of the %s, which is %s, not positive.",
      style, if (style == "S") "row-scaled weights" else "weights", format_value(total)
    ), call)
  }
  if (style == "U") (1 / total) * g else (n / total) * g
}

region_sums <- function(g, region, n) {
  sums <- numeric(n)
  if (length(g) > 0) {
    s <- rowsum(g, region, reorder = TRUE)
    sums[as.integer(rownames(s))] <- s[, 1L]
  }
  sums
}

# The entries of a list of neighbour ids per region, in region order and,
# within a region, in the order given: `row` the region, `col` the
# neighbour, both 1-based. A lone 0 (or an empty vector) means no
# neighbours.
nb_entries <- function(neighbours, arg, call) {
  if (!is.list(neighbours) || is.data.frame(neighbours)) {
    abort(sprintf(
      "`%s` must be a list of neighbour ids per region, not %s.", arg, type_of(neighbours)
    ), call)
  }
  n <- length(neighbours)
  len <- lengths(neighbours)
  ids <- unlist(neighbours, use.names = FALSE)
  if (is.null(ids)) ids <- integer()
  if (!is.numeric(ids) || is.object(ids)) {
    abort(sprintf(paste(
      "`%s` must hold integer vectors of neighbour ids, but its elements",
      "unlist to %s."
    ), arg, type_of(ids)), call)
  }
  region <- rep.int(seq_len(n), len)
  bad <- !is.finite(ids) | ids != trunc(ids) | ids < 0 | ids > n |
    (ids == 0 & len[region] > 1)
  if (any(bad, na.rm = TRUE) || anyNA(bad)) {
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
      sprintf(", but regions are numbered 1 to %d", n)
    }
    abort(sprintf(
      "`%s[[%d]][%d]` is %s%s.", arg, i, j, format_value(ids[[k]]), why
    ), call)
  }
  keep <- ids != 0
  list(n = n, row = region[keep], col = as.integer(ids[keep]))
}

# Weights in the shape of the neighbours: one per neighbour of a region that
# has any; what a region without neighbours holds is not used, as spdep's
# lag.listw() does not use it.
nb_weights <- function(weights, nb, arg, call, finite) {
  if (!is.list(weights) || is.data.frame(weights) || length(weights) != nb$n) {
    abort(sprintf(
      "`%s` must be a list of one weight vector per region (%d), not %s.", arg, nb$n,
      if (is.list(weights) && !is.data.frame(weights)) {
        sprintf("a list of length %d", length(weights))
      } else {
        type_of(weights)
      }
    ), call)
  }
  wlen <- lengths(weights)
  cards <- tabulate(nb$row, nbins = nb$n)
  wrong <- which(cards > 0 & wlen != cards)
  if (length(wrong) > 0) {
    i <- wrong[[1]]
    abort(sprintf(
      "`%s[[%d]]` has %d %s, but region %d has %d %s.", arg, i, wlen[[i]],
      if (wlen[[i]] == 1) "weight" else "weights", i, cards[[i]],
      if (cards[[i]] == 1) "neighbour" else "neighbours"
    ), call)
  }
  used <- weights[cards > 0]
  g <- unlist(used, use.names = FALSE)
  if (is.null(g)) g <- numeric()
  if ((!is.numeric(g) && !is.logical(g)) || is.object(g)) {
    abort(sprintf(
      "`%s` must hold numeric vectors, but its elements unlist to %s.", arg, type_of(g)
    ), call)
  }
  g <- as.double(g)
  if (finite && !all(is.finite(g))) {
    k <- which(!is.finite(g))[[1]]
    i <- nb$row[[k]]
    j <- k - sum(cards[seq_len(i - 1L)])
    abort(sprintf("`%s[[%d]][%d]` is %s, not a finite number.", arg, i, j, format_value(g[[k]])), call)
  }
  g
}

# spdep's "listw": a list with a `neighbours` list of the "nb" shape and a
# `weights` list of one vector per region. Its weights are used as they
# stand and in their order, so that gathering gives lag.listw()'s sums.
runs_from_listw <- function(weights, call) {
  if (!is.list(weights) || !is.list(weights[["neighbours"]]) || !is.list(weights[["weights"]])) {
    abort(paste(
      "`weights` has class <listw>, but it is not a list with a `neighbours`",
      "list and a `weights` list, as spdep's nb2listw() makes."
    ), call)
  }
  nb <- nb_entries(weights[["neighbours"]], "weights$neighbours", call)
  w <- nb_weights(weights[["weights"]], nb, "weights$weights", call, finite = FALSE)
  list(
    run_end = cumsum(tabulate(nb$row, nbins = nb$n)) - 1L,
    row_index = nb$col - 1L,
    weight = w
  )
}
