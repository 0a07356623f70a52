# The raw .C call of the routine, returning the new `x` and `work`. `work`
# starts as garbage by default: the routine must not read it.
call_rw <- function(run_end, row_index, weight, x, n = length(run_end),
                    m = if (n > 0) length(x) %/% n else 0L, transpose = 0L,
                    work = rep(-12345.5, length(x))) {
  r <- .C(tovrasek:::rwMatrix,
    as.integer(run_end), as.integer(row_index), as.double(weight),
    as.double(x), as.integer(n), as.integer(m), as.integer(transpose),
    as.double(work),
    NAOK = TRUE
  )
  list(x = r[[4]], work = r[[8]])
}

# The routine's arithmetic written out in R, one rounded operation at a time:
# R evaluates `*` and `+` as separate calls, so nothing can be fused.
reference_rw <- function(run_end, row_index, weight, x, n = length(run_end),
                         m = if (n > 0) length(x) %/% n else 0L,
                         transpose = 0L, work = rep(-12345.5, length(x))) {
  if (as.double(n) * m <= 0) return(list(x = x, work = work))
  src <- matrix(x, n, m)
  out <- matrix(0, n, m)
  start <- 0
  for (i in seq_len(n)) {
    end <- run_end[[i]]
    for (j in seq_len(max(end - start + 1, 0)) + start) {
      r <- row_index[[j]] + 1
      w <- weight[[j]]
      if (transpose == 0) {
        out[i, ] <- src[r, ] * w + out[i, ]
      } else {
        out[r, ] <- src[i, ] * w + out[r, ]
      }
    }
    start <- end + 1
  }
  list(x = as.vector(out), work = as.vector(out))
}

bits <- function(x) writeBin(as.double(x), raw())

# identical() on the bytes, reported as the first element that differs:
# a diff of two long raw vectors would take minutes to print.
expect_same_bits <- function(actual, expected, label = "result") {
  a <- bits(actual)
  b <- bits(expected)
  if (identical(a, b)) return(testthat::succeed())
  if (length(a) != length(b)) {
    return(testthat::fail(sprintf("%s has %d elements, expected %d",
                                  label, length(actual), length(expected))))
  }
  differ <- which(colSums(matrix(a != b, 8)) > 0)
  first <- differ[[1]]
  testthat::fail(sprintf(
    "%s: %d of %d elements differ in their bits; the first, [%d], is %s where %s was expected",
    label, length(differ), length(actual), first,
    sprintf("%.17g", actual[[first]]), sprintf("%.17g", expected[[first]])
  ))
}

double_from_bits <- function(hex) {
  readBin(as.raw(strtoi(substring(hex, seq(15, 1, -2), seq(16, 2, -2)), 16L)),
    "double", n = 1, endian = "little")
}

# Bit for bit, except that where the reference holds a NaN, any NaN is
# accepted: when two NaNs with different payloads meet in an addition, the
# processor keeps one of them, and which one depends on the operand order
# that the compiler chose.
expect_bits_modulo_nan <- function(actual, expected) {
  nan <- is.na(expected)
  expect_identical(which(is.na(actual)), which(nan))
  expect_same_bits(actual[!nan], expected[!nan], "the elements that are not NaN")
}

# Both modes of the routine on the same runs and x, x and work bit for bit
# against the reference; a difference names the case.
expect_matches_reference <- function(runs, x, n, m, pattern = "runs") {
  for (transpose in c(0L, 1L)) {
    args <- c(runs, list(x = x, n = n, m = m, transpose = transpose))
    got <- do.call(call_rw, args)
    want <- do.call(reference_rw, args)
    case <- sprintf("n = %d, m = %d, %s, %s", as.integer(n), as.integer(m),
                    if (transpose) "scatter" else "gather", pattern)
    expect_same_bits(got$x, want$x, paste("x with", case))
    expect_same_bits(got$work, want$x, paste("work with", case))
  }
}

random_weights <- function(k) {
  w <- rnorm(k) * 2^sample(-4:4, k, replace = TRUE)
  special <- sample(c(0, -0, 1, -1, 1 + 2^-27, 0.1), k, replace = TRUE)
  ifelse(runif(k) < 0.2, special, w)
}

random_x <- function(len, specials) {
  x <- rnorm(len) * 10^sample(-3:3, len, replace = TRUE)
  pick <- runif(len) < 0.1
  x[pick] <- sample(specials, sum(pick), replace = TRUE)
  x
}

# Runs of up to `max_len` entries with empty and falling runs and repeated
# row numbers. With `band = c(lo, hi)` every row number lies within lo to hi
# of the first row that reaches its position (clamped to the matrix); a
# single number b stands for c(-b, b).
random_runs <- function(n, max_len = 4, band = NULL) {
  run_end <- integer(n)
  prev <- -1L
  for (i in seq_len(n)) {
    step <- if (runif(1) < 0.1) -sample.int(3, 1) else sample(0:max_len, 1)
    prev <- max(prev + step, -1L)
    run_end[[i]] <- prev
  }
  used <- max(c(run_end, -1L)) + 1
  # the first row whose run reaches a position, 0-based
  owner <- findInterval(seq_len(used) - 2, cummax(run_end))
  row_index <- if (is.null(band)) {
    sample.int(n, used, replace = TRUE) - 1L
  } else {
    if (length(band) == 1) band <- c(-band, band)
    offsets <- band[[1]] + sample.int(band[[2]] - band[[1]] + 1, used, replace = TRUE) - 1L
    pmin(pmax(owner + offsets, 0L), n - 1L)
  }
  list(run_end = run_end, row_index = as.integer(row_index),
       weight = random_weights(used))
}

# Runs with the structure that real weighting matrices have, broken here and
# there: every row takes the rows at `offsets` from itself (a band, dropping
# the rows that fall outside the matrix), or the whole block of `block` rows
# that holds it. With `noise` > 0 that share of rows gets a random run of up
# to four entries instead, and about half as many rows get a run_end that
# falls back into the previous run, so that the next run reuses its entries.
patterned_runs <- function(n, offsets = NULL, block = NULL, noise = 0) {
  runs <- lapply(seq_len(n) - 1L, function(i) {
    if (runif(1) < noise) {
      sample.int(n, sample(0:4, 1), replace = TRUE) - 1L
    } else if (!is.null(block)) {
      first <- i %/% block * block
      seq.int(first, min(first + block, n) - 1L)
    } else {
      rows <- i + offsets
      rows[rows >= 0 & rows < n]
    }
  })
  run_end <- cumsum(lengths(runs)) - 1L
  falls <- which(runif(n) < noise / 2)
  falls <- falls[falls > 1]
  run_end[falls] <- pmax(run_end[falls - 1] - sample.int(3, length(falls), replace = TRUE), -1L)
  row_index <- as.integer(unlist(runs))
  list(run_end = as.integer(run_end), row_index = row_index,
       weight = random_weights(length(row_index)))
}

# The runs that a dense matrix makes: every entry, row by row.
runs_from_dense_for_test <- function(a) {
  n <- nrow(a)
  list(run_end = seq.int(n - 1L, by = n, length.out = n),
       row_index = rep.int(seq.int(0L, length.out = n), n),
       weight = as.double(t(a)))
}
