# recombine_rows() against a bare .C() call of the routine and against
# Matrix's sparse products, from R, across shapes and sizes. Each shape runs
# in fresh R processes, once as is and once with
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1, under which glibc asks for
# transparent huge pages for its blocks; in each, the shape's calls are timed
# interleaved in random order, so that no call gains from being timed first
# or last. Writes bench/results/r-bench.md (the tables), then draws the
# README's picture from them (bench/draw_figures.R: bench/results/r-speed.png).
#   R_LIBS=lib taskset -c CORE Rscript bench/recombine_bench.R
#   (or bench/run.sh --r-only, which builds the package first)
#   Rscript bench/recombine_bench.R --report out/bench/r-bench.rds
#   (the tables and the picture again, from the results of the last run)
# BENCH_R_SECONDS (default 14) is the time a shape may take per mode in one
# setting; the slowest shapes get fewer than BENCH_R_REPS (default 60)
# rounds, never fewer than 15.
#   R_LIBS=lib taskset -c CORE Rscript bench/recombine_bench.R --constructors
#   (the constructors and spdep's forms against a prepared call, in one
#   process: bench/results/r-constructors.md)

settings <- c(default = "", hugetlb = "glibc.malloc.hugetlb=1")
setting_names <- c(default = "as is", hugetlb = "glibc.malloc.hugetlb=1")

# ---- Shapes ---------------------------------------------------------------

band_runs <- function(n, offsets, weights) {
  i <- rep(seq_len(n) - 1L, each = length(offsets))
  r <- i + rep(offsets, n)
  keep <- r >= 0 & r < n
  list(
    run_end = cumsum(tabulate(i[keep] + 1L, n)) - 1L,
    row_index = as.integer(r[keep]),
    weight = rep(weights, n)[keep]
  )
}

random_runs <- function(n, per_row) {
  list(
    run_end = seq.int(per_row - 1L, by = per_row, length.out = n),
    row_index = sample.int(n, n * per_row, replace = TRUE) - 1L,
    weight = runif(n * per_row, -0.1, 0.1)
  )
}

# Rook neighbours on a side x side grid, each row's weights summing to 1.
grid_runs <- function(side) {
  side <- as.integer(side)
  n <- side * side
  i <- seq_len(n) - 1L
  r <- i %/% side
  c <- i %% side
  from <- c(i[r > 0], i[c > 0], i[c < side - 1L], i[r < side - 1L])
  to <- c(i[r > 0] - side, i[c > 0] - 1L, i[c < side - 1L] + 1L,
          i[r < side - 1L] + side)
  o <- order(from, to)
  deg <- tabulate(from + 1L, n)
  list(run_end = cumsum(deg) - 1L, row_index = to[o],
       weight = 1 / deg[from[o] + 1L])
}

# A neighbour matrix that ships with Matrix, as a general sparse matrix with
# each row summing to 1 (rows without neighbours stay zero).
row_normalised <- function(name) {
  e <- new.env()
  data(list = name, package = "Matrix", envir = e)
  W <- as(as(e[[name]], "CsparseMatrix"), "generalMatrix")
  s <- Matrix::rowSums(W)
  as(Matrix::Diagonal(x = ifelse(s > 0, 1 / s, 0)) %*% W, "generalMatrix")
}

as_sparse <- function(runs, n) {
  i <- rep.int(seq_len(n), diff(c(-1L, runs$run_end)))
  Matrix::sparseMatrix(i = i, j = runs$row_index + 1L, x = runs$weight,
                       dims = c(n, n), repr = "C")
}

ar1 <- function(n) band_runs(n, c(-1L, 0L), c(-0.6, 1))
band5 <- function(n) band_runs(n, -2:2, c(0.1, -0.2, 1, -0.2, 0.1))

shape <- function(family, label, n, m, runs = NULL, matrix = NULL) {
  list(family = family, label = label, n = as.integer(n), m = as.integer(m),
       runs = runs, matrix = matrix)
}
one <- "one column"
shapes <- c(
  lapply(c(1e4, 1e5, 1e6), function(n)
    shape("AR(1), 12 columns", "AR(1)", n, 12, runs = ar1)),
  lapply(c(20, 100, 500), function(m)
    shape("five-entry band, 20,000 rows", "five-entry band", 20000, m, runs = band5)),
  lapply(c(1e4, 3e4, 1e5), function(n)
    shape("ten random rows per run, 32 columns", "ten random rows per run", n, 32,
          runs = function(n) random_runs(n, 10L))),
  list(
    shape(one, "AR(1)", 1e4, 1, runs = ar1),
    shape(one, "AR(1)", 1e6, 1, runs = ar1),
    shape(one, "rook grid, row-normalised", 1e6, 1,
          runs = function(n) grid_runs(sqrt(n))),
    shape(one, "USCounties, row-normalised", 3111, 1,
          matrix = function() row_normalised("USCounties")),
    shape(one, "wrld_1deg, row-normalised", 15260, 1,
          matrix = function() row_normalised("wrld_1deg"))
  )
)

# ---- Timing ---------------------------------------------------------------

time_one <- function(f) {
  start <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - start)
}

# Two untimed rounds of every call first, which grow R's heap and glibc's
# mmap threshold to the shape's size; then rounds of every call, each round
# in a fresh random order. Medians in milliseconds. What a call triggers
# (allocation, page faults, a garbage collection now and then) is part of
# its time, as it is for a user.
time_interleaved <- function(fns, budget, max_reps, min_reps = 15) {
  invisible(vapply(fns, time_one, 0))
  once <- vapply(fns, time_one, 0)
  reps <- max(min(min_reps, max_reps), min(max_reps, floor(budget / sum(once))))
  times <- matrix(NA_real_, reps, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(reps)) {
    for (j in sample.int(length(fns))) times[r, j] <- time_one(fns[[j]])
  }
  list(ms = 1000 * apply(times, 2, stats::median), reps = reps,
       anon_huge_kb = anon_huge_kb())
}

anon_huge_kb <- function() {
  l <- grep("^AnonHugePages:", readLines("/proc/self/smaps_rollup"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", l))
}

mb <- function(f) as.numeric(bench::bench_memory(f())$mem_alloc) / 2^20

# ---- One shape in one setting, in a fresh process -------------------------

# Each shape runs in an R process of its own, so that what the earlier shapes
# left in glibc's heap (its mmap threshold grows with the blocks freed, and
# the top of the heap is trimmed or kept) does not decide a later shape's
# times.
load_packages <- function() {
  suppressPackageStartupMessages({
    library(tovrasek)
    library(Matrix)
  })
}

budget <- function() as.numeric(Sys.getenv("BENCH_R_SECONDS", "14"))
max_reps <- function() as.integer(Sys.getenv("BENCH_R_REPS", "60"))

measure_shape <- function(s) {
  load_packages()
  # Looked up once: `:::` itself takes microseconds, as long as a small call.
  rw <- tovrasek:::rwMatrix
  as_runs <- tovrasek:::as_runs
  n <- s$n
  m <- s$m
  if (is.null(s$matrix)) {
    runs <- s$runs(n)
    A <- as_sparse(runs, n)
    prepared <- row_runs(runs)
  } else {
    A <- s$matrix()
    prepared <- row_runs(A)
    runs <- as.list(prepared)[c("run_end", "row_index", "weight")]
  }
  stopifnot(nrow(A) == n)
  # One column as a user has it: a vector.
  X <- if (m == 1L) rnorm(n) else matrix(rnorm(n * m), n, m)
  work <- double(n * m)
  calls <- function(tr) {
    tri <- as.integer(tr)
    # The bare call as a careful caller writes it; with nrow = 0 the
    # routine returns at once, so that call times only the copies .C()
    # makes of its arguments.
    list(
      prepared = function() recombine_rows(X, prepared, tr),
      list = function() recombine_rows(X, runs, tr),
      bare = function() .C(rw, runs$run_end, runs$row_index, runs$weight,
                           X, n, m, tri, work, NAOK = TRUE)[[4]],
      copies = function() .C(rw, runs$run_end, runs$row_index, runs$weight,
                             X, 0L, m, tri, work, NAOK = TRUE)[[4]],
      matrix = if (tr) function() crossprod(A, X) else function() A %*% X,
      # What a prepared object costs on top of the bare call.
      check = function() as_runs(prepared, n, quote(recombine_rows())),
      # Any R function that returns a new X of this size pays this much.
      plus0 = function() X + 0
    )
  }
  modes <- list(A.X = calls(FALSE), At.X = calls(TRUE))
  # Both modes in one loop: which one ran first would otherwise decide how
  # far glibc's mmap threshold had grown, and with it who pays fresh pages.
  fns <- unlist(modes, recursive = FALSE)
  timed <- time_interleaved(fns, 2 * budget(), max_reps())
  rows <- lapply(names(modes), function(mode) {
    ms <- timed$ms[paste0(mode, ".", names(modes[[mode]]))]
    names(ms) <- names(modes[[mode]])
    cat(sprintf("  %-28s %9d x %3d %-4s %2d rounds: prepared %8.3f ms, Matrix %8.3f ms\n",
                s$label, n, m, mode, timed$reps, ms[["prepared"]], ms[["matrix"]]))
    data.frame(
      family = s$family, shape = s$label, n = n, m = m, mode = mode,
      reps = timed$reps, as.list(ms),
      mb_prepared = mb(modes[[mode]]$prepared), mb_matrix = mb(modes[[mode]]$matrix)
    )
  })
  list(rows = do.call(rbind, rows), anon_huge_kb = timed$anon_huge_kb)
}

# What a Matrix object costs against the same weighting prepared once:
# wrld_1deg as it ships (symmetric storage) and row-normalised.
measure_conversion <- function() {
  load_packages()
  e <- new.env()
  data("wrld_1deg", package = "Matrix", envir = e)
  worlds <- list(
    "wrld_1deg as shipped (dsCMatrix)" = e$wrld_1deg,
    "wrld_1deg, row-normalised (dgCMatrix)" = row_normalised("wrld_1deg")
  )
  cases <- expand.grid(w = names(worlds), m = c(1L, 12L), stringsAsFactors = FALSE)
  # All eight calls in one loop, for the reason given in measure_shape().
  fns <- unlist(lapply(seq_len(nrow(cases)), function(k) {
    A <- worlds[[cases$w[[k]]]]
    n <- nrow(A)
    m <- cases$m[[k]]
    prepared <- row_runs(A)
    X <- if (m == 1L) rnorm(n) else matrix(rnorm(n * m), n, m)
    setNames(list(
      function() recombine_rows(X, prepared),
      function() recombine_rows(X, A)
    ), paste0(k, c(".prepared", ".matrix_object")))
  }), recursive = FALSE)
  timed <- time_interleaved(fns, budget(), max_reps())
  rows <- lapply(seq_len(nrow(cases)), function(k) data.frame(
    weights = cases$w[[k]], n = nrow(worlds[[cases$w[[k]]]]), m = cases$m[[k]],
    reps = timed$reps, prepared = timed$ms[[paste0(k, ".prepared")]],
    matrix_object = timed$ms[[paste0(k, ".matrix_object")]]
  ))
  list(conversion = do.call(rbind, rows), anon_huge_kb = timed$anon_huge_kb)
}

measure <- function(job, file) {
  set.seed(job)
  res <- if (job <= length(shapes)) measure_shape(shapes[[job]]) else measure_conversion()
  res$tunables <- Sys.getenv("GLIBC_TUNABLES")
  saveRDS(res, file)
}

environment_of_run <- function() {
  load_packages()
  list(
    thp = readLines("/sys/kernel/mm/transparent_hugepage/enabled"),
    glibc = system2("ldd", "--version", stdout = TRUE)[[1]],
    r = R.version.string, matrix = as.character(packageVersion("Matrix")),
    affinity = sub(".*: ", "", system2("taskset", c("-pc", Sys.getpid()), stdout = TRUE))
  )
}

# ---- Both settings, then the table and the picture ------------------------

script_path <- function() {
  a <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", a[[1]]))
}

# Every job (a shape, then the conversion) in both settings, the two in a
# random order, so that a drift of the shared machine falls on both alike.
run_settings <- function() {
  rscript <- file.path(R.home("bin"), "Rscript")
  jobs <- seq_len(length(shapes) + 1L)
  res <- list(default = list(), hugetlb = list())
  for (job in jobs) {
    for (s in sample(names(settings))) {
      cat(sprintf("%s, %s\n", if (job <= length(shapes)) {
        with(shapes[[job]], sprintf("%s %s x %s", label, n, m))
      } else "wrld_1deg converted in every call", setting_names[[s]]))
      file <- tempfile(fileext = ".rds")
      status <- system2(rscript, c(shQuote(script_path()), "--measure", job, shQuote(file)),
                        env = sprintf("GLIBC_TUNABLES=%s", settings[[s]]))
      if (!identical(status, 0L)) stop("job ", job, " ", setting_names[[s]], " failed")
      res[[s]][[job]] <- readRDS(file)
      unlink(file)
    }
  }
  lapply(res, function(r) list(
    rows = do.call(rbind, lapply(r[-length(r)], `[[`, "rows")),
    conversion = r[[length(r)]]$conversion,
    anon_huge_kb = max(vapply(r, `[[`, 0, "anon_huge_kb"))
  ))
}

fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
ms <- function(x) ifelse(x < 1, fmt(x, 3), ifelse(x < 100, fmt(x, 2), fmt(x, 1)))
size <- function(d) sprintf("%s x %s", format(d$n, big.mark = ",", scientific = FALSE), d$m)

setting_table <- function(d) {
  c(
    "| shape | n x m | mode | rounds | recombine_rows, prepared (ms) | list / .C | prepared / .C | .C (ms) | .C copies only (ms) | check alone (ms) | X + 0 (ms) | Matrix (ms) | Matrix / prepared | MiB allocated, ours / Matrix |",
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s |",
            d$shape, size(d), d$mode, d$reps, ms(d$prepared), fmt(d$list / d$bare),
            fmt(d$prepared / d$bare), ms(d$bare), ms(d$copies), ms(d$check),
            ms(d$plus0), ms(d$matrix), fmt(d$matrix / d$prepared),
            fmt(d$mb_prepared, 1), fmt(d$mb_matrix, 1))
  )
}

# The README's table: both settings side by side.
summary_table <- function(a, b) {
  c(
    "| shape | n x m | mode | ours, as is (ms) | Matrix / ours, as is | ours, huge pages (ms) | Matrix / ours, huge pages |",
    "|---|---|---|---|---|---|---|",
    sprintf("| %s | %s | %s | %s | %s | %s | %s |", a$shape, size(a), a$mode,
            ms(a$prepared), fmt(a$matrix / a$prepared), ms(b$prepared),
            fmt(b$matrix / b$prepared))
  )
}

huge_table <- function(a, b) {
  c(
    "| shape | n x m | mode | prepared (ms) | huge / as is | Matrix (ms) | huge / as is | X + 0 (ms) | huge / as is | Matrix / prepared, as is | Matrix / prepared, huge |",
    "|---|---|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %s | %s | %s -> %s | %s | %s -> %s | %s | %s -> %s | %s | %s | %s |",
            a$shape, size(a), a$mode, ms(a$prepared), ms(b$prepared),
            fmt(b$prepared / a$prepared), ms(a$matrix), ms(b$matrix),
            fmt(b$matrix / a$matrix), ms(a$plus0), ms(b$plus0),
            fmt(b$plus0 / a$plus0), fmt(a$matrix / a$prepared),
            fmt(b$matrix / b$prepared))
  )
}

conversion_table <- function(res) {
  c(
    "| weights | n x m | setting | prepared (ms) | Matrix object (ms) | Matrix object / prepared |",
    "|---|---|---|---|---|---|",
    unlist(lapply(names(settings), function(s) {
      d <- res[[s]]$conversion
      sprintf("| %s | %s | %s | %s | %s | %s |", d$weights, size(d), setting_names[[s]],
              ms(d$prepared), ms(d$matrix_object), fmt(d$matrix_object / d$prepared))
    }))
  )
}

write_results <- function(res, out) {
  env <- res$env
  a <- res$default
  b <- res$hugetlb
  stopifnot(identical(a$rows[c("shape", "n", "m", "mode")], b$rows[c("shape", "n", "m", "mode")]))
  if (b$anon_huge_kb == 0) {
    warning("no huge pages were used under glibc.malloc.hugetlb=1: ",
            "transparent_hugepage/enabled is ", env$thp, call. = FALSE)
  }
  lines <- c(
    "# recombine_rows() from R against .C() and Matrix",
    "",
    sprintf("%s, Matrix %s, %s; transparent huge pages: `%s`; CPU affinity: %s.",
            env$r, env$matrix, env$glibc, env$thp, env$affinity),
    "Each shape runs in a fresh R process of its own, once in each setting.",
    sprintf("Largest AnonHugePages of those processes (`/proc/self/smaps_rollup`): %s kB as is, %s kB under `GLIBC_TUNABLES=glibc.malloc.hugetlb=1`.",
            format(a$anon_huge_kb, big.mark = ","), format(b$anon_huge_kb, big.mark = ",")),
    "",
    "Medians of the rounds, each round every call once in a random order.",
    "\"list / .C\" and \"prepared / .C\" are `recombine_rows()` given the list of",
    "runs or the prepared object, over the bare `.C()` call; \".C copies only\"",
    "is the same call with `nrow = 0`, which only copies the arguments;",
    "\"check alone\" is the per-call check of the prepared object;",
    "\"Matrix\" is `A %*% X` or `crossprod(A, X)` on a dgCMatrix; \"MiB allocated\"",
    "is `bench::bench_memory()` of one call.",
    "",
    "## Summary: recombine_rows() with a prepared object, and Matrix's product over it",
    "",
    summary_table(a$rows, b$rows),
    ""
  )
  for (s in names(settings)) {
    lines <- c(lines, sprintf("## %s", setting_names[[s]]), "",
               setting_table(res[[s]]$rows), "")
  }
  lines <- c(lines, "## Huge pages against as is", "", huge_table(a$rows, b$rows), "",
             "## A Matrix object converted in every call, against the same weighting prepared once (gather)", "",
             conversion_table(res))
  writeLines(lines, file.path(out, "r-bench.md"))
  writeLines(lines)
}

# The pictures are drawn from the tables just written, by the same code as
# the Performance article's, so that they show what the tables give.
draw_figures <- function() {
  status <- system2(file.path(R.home("bin"), "Rscript"), file.path("bench", "draw_figures.R"))
  if (!identical(status, 0L)) stop("bench/draw_figures.R failed", call. = FALSE)
}

# ---- Constructors and spdep's forms ----------------------------------------

# k nearest neighbours of points in the unit square, as spdep's
# knn2nb(knearneigh(xy, k)) lists them (ids ascending), found on a grid:
# the candidates of a point are the points in the 5 x 5 cells around its
# own, which hold its k nearest whenever the k-th lies within two cell
# widths; the few points for which it does not are searched in full.
knn_nb <- function(px, py, k = 6L) {
  n <- length(px)
  side <- ceiling(sqrt(n / 2))
  w <- 1 / side
  cx <- pmin(floor(px / w), side - 1)
  cy <- pmin(floor(py / w), side - 1)
  cell <- cx * side + cy
  o <- order(cell)
  first <- match(seq.int(0, side * side - 1), cell[o])
  count <- tabulate(cell + 1, nbins = side * side)
  from <- list()
  to <- list()
  for (dx in -2:2) for (dy in -2:2) {
    tx <- cx + dx
    ty <- cy + dy
    src <- which(tx >= 0 & tx < side & ty >= 0 & ty < side)
    tc <- (tx * side + ty)[src] + 1
    has <- count[tc] > 0
    from[[length(from) + 1L]] <- rep.int(src[has], count[tc][has])
    to[[length(to) + 1L]] <- o[sequence(count[tc][has], from = first[tc][has])]
  }
  i <- unlist(from)
  j <- unlist(to)
  keep <- i != j
  i <- i[keep]
  j <- j[keep]
  d <- (px[i] - px[j])^2 + (py[i] - py[j])^2
  by_distance <- order(i, d)
  i <- i[by_distance]
  j <- j[by_distance]
  d <- d[by_distance]
  found <- tabulate(i, nbins = n)
  sel <- sequence(found) <= k
  nn <- matrix(j[sel], nrow = k)
  kth <- d[sel][seq.int(k, by = k, length.out = n)]
  for (p in which(found < k | kth > (2 * w)^2)) {
    dd <- (px - px[p])^2 + (py - py[p])^2
    dd[p] <- Inf
    nn[, p] <- order(dd)[seq_len(k)]
  }
  ids <- as.vector(apply(nn, 2, sort))
  nb <- split(ids, rep(seq_len(n), each = k))
  names(nb) <- NULL
  structure(nb, class = "nb", region.id = as.character(seq_len(n)))
}

# The peak of R's heap during f() above what was in use before, and the
# size of what it returns, in MiB.
heap_peak <- function(f) {
  before <- gc(reset = TRUE)[2, 2]
  res <- f()
  peak <- gc()[2, 6] - before
  size <- if (inherits(res, "tovrasek_row_runs")) {
    r <- tovrasek:::as_runs(res, NULL, quote(f()))
    (4 * length(r$run_end) + 4 * length(r$row_index) + 8 * length(r$weight)) / 2^20
  } else {
    as.numeric(utils::object.size(res)) / 2^20
  }
  c(peak = peak, result = size)
}

measure_constructors <- function() {
  load_packages()
  set.seed(2026)
  budget <- budget()
  n_nb <- 50000L
  nb <- knn_nb(runif(n_nb), runif(n_nb))
  lw <- structure(list(style = "W", neighbours = nb,
                       weights = lapply(lengths(nb), function(k) rep(1 / k, k))),
                  class = c("listw", "nb"))
  prepared_lw <- row_runs(lw)
  x1 <- rnorm(n_nb)
  x12 <- matrix(rnorm(n_nb * 12), n_nb)
  # Each caller passes two listw of its own in turn, which differ from each
  # other and from every other caller's in one weight (or one region's
  # order of neighbours), as a loop over weightings would.
  variant <- function(k) {
    v <- lw
    v$weights[[n_nb]][[1]] <- k / 1000
    v
  }
  nb_variant <- function(k) {
    v <- nb
    v[[k]] <- rev(v[[k]])
    v
  }
  alternator <- function(a, b) {
    turn <- 0L
    function() {
      turn <<- turn + 1L
      if (turn %% 2L == 0L) a else b
    }
  }
  lw_1 <- alternator(variant(1), variant(2))
  lw_12 <- alternator(variant(3), variant(4))
  lw_row_runs <- alternator(variant(5), variant(6))
  nb_turn <- alternator(nb_variant(1), nb_variant(2))
  # Two loops: one where nothing else is converted between the calls that
  # pass the same listw or nb, as in a loop over many x, and one where
  # every call converts.
  same <- list(
    "prepared, 1 column" = function() recombine_rows(x1, prepared_lw),
    "listw, the same each call, 1 column" = function() recombine_rows(x1, lw),
    "neighbour_runs(nb) and the call, the same nb each call, 1 column" =
      function() recombine_rows(x1, neighbour_runs(nb)),
    "prepared, 12 columns" = function() recombine_rows(x12, prepared_lw),
    "listw, the same each call, 12 columns" = function() recombine_rows(x12, lw)
  )
  converted <- list(
    "prepared, 1 column" = function() recombine_rows(x1, prepared_lw),
    "listw, converted each call, 1 column" = function() recombine_rows(x1, lw_1()),
    "prepared, 12 columns" = function() recombine_rows(x12, prepared_lw),
    "listw, converted each call, 12 columns" = function() recombine_rows(x12, lw_12()),
    "row_runs(listw), converted each call" = function() row_runs(lw_row_runs()),
    "neighbour_runs(nb), converted each call" = function() neighbour_runs(nb_turn())
  )
  n <- 1e6
  x <- rnorm(n)
  f13 <- rep(1 / 13, 13)
  made <- list(lag = lag_runs(n), diff = diff_runs(n), ar = ar_runs(n, c(0.5, 0.2)),
               filter = filter_runs(n, f13))
  series <- list(
    "lag_runs(n)" = function() lag_runs(n),
    "lag, prepared call" = function() recombine_rows(x, made$lag),
    "diff_runs(n)" = function() diff_runs(n),
    "diff, prepared call" = function() recombine_rows(x, made$diff),
    "ar_runs(n, c(0.5, 0.2))" = function() ar_runs(n, c(0.5, 0.2)),
    "ar, prepared call" = function() recombine_rows(x, made$ar),
    "filter_runs(n, 13 terms) and the call" = function() recombine_rows(x, filter_runs(n, f13)),
    "filter, prepared call" = function() recombine_rows(x, made$filter)
  )
  by <- rep(seq_len(1000), each = n / 1000)
  # A panel of 1,000 series of 1,000 years, every tenth year of each missing
  # from its `time`.
  year <- rep(seq_len(1000), 1000)
  kept <- year %% 10L != 0L
  by_gap <- by[kept]
  year_gap <- year[kept]
  x_gap <- x[kept]
  made$lag_time <- lag_runs(k = 1, by = by_gap, time = year_gap)
  panels <- list(
    "lag_runs(by = 1,000 series)" = function() lag_runs(k = 1, by = by),
    "lag, prepared call" = function() recombine_rows(x, made$lag),
    "lag_runs(by, time), 900,000 rows with gaps" = function() lag_runs(k = 1, by = by_gap, time = year_gap),
    "lag by time, prepared call" = function() recombine_rows(x_gap, made$lag_time),
    "diff_runs(by = 1,000 series)" = function() diff_runs(by = by),
    "ar_runs(c(0.5, 0.2), by = 1,000 series)" = function() ar_runs(ar = c(0.5, 0.2), by = by),
    "filter_runs(13 terms, by = 1,000 series)" = function() filter_runs(filter = f13, by = by)
  )
  sp_same <- time_interleaved(same, budget, max_reps())
  sp_conv <- time_interleaved(converted, budget, max_reps())
  ts <- time_interleaved(series, 2 * budget, max_reps())
  pn <- time_interleaved(panels, budget, max_reps())
  peaks <- list(
    "lag_runs(1e6)" = function() lag_runs(n),
    "lag_runs(1e6, by = 1,000 series)" = function() lag_runs(k = 1, by = by),
    "diff_runs(1e6, 12)" = function() diff_runs(n, 12),
    "ar_runs(1e6, AR(2))" = function() ar_runs(n, c(0.5, 0.2)),
    "ar_runs(1e6, AR(2), by = 1,000 series)" = function() ar_runs(ar = c(0.5, 0.2), by = by),
    "filter_runs(1e6, 13 terms)" = function() filter_runs(n, f13),
    "filter_runs(1e6, 13 terms, by = 1,000 series)" = function() filter_runs(filter = f13, by = by),
    "neighbour_runs(knn6, 50,000)" = function() neighbour_runs(nb_turn()),
    "row_runs(listw of knn6)" = function() row_runs(lw_row_runs())
  )
  list(same = sp_same, converted = sp_conv, series = ts, panels = pn, peaks = t(vapply(peaks, heap_peak, c(peak = 0, result = 0))))
}

write_constructors <- function(res, out) {
  same <- res$same$ms
  conv <- res$converted$ms
  ts <- res$series$ms
  ratio <- function(a, b) fmt(a / b)
  lines <- c(
    "# Constructors and spdep's forms against a prepared call",
    "",
    sprintf("%s; CPU affinity: %s. Medians of %d, %d, %d and %d rounds, each round every call of its table once in a random order.",
            R.version.string, sub(".*: ", "", system2("taskset", c("-pc", Sys.getpid()), stdout = TRUE)),
            res$same$reps, res$converted$reps, res$series$reps, res$panels$reps),
    "",
    "## spdep's forms per call: knn6 on 50,000 points (300,000 links), row-standardised",
    "",
    "The same listw or nb in every call (converted in each):",
    "",
    "| call | median (ms) | over the prepared call |",
    "|---|---|---|",
    sprintf("| %s | %s | %s |", names(same), ms(same),
            c(ratio(same[1:3], same[[1]]), ratio(same[4:5], same[[4]]))),
    "",
    "Another listw or nb in every call (each converted):",
    "",
    "| call | median (ms) | over the prepared call |",
    "|---|---|---|",
    sprintf("| %s | %s | %s |", names(conv), ms(conv),
            c(ratio(conv[1:2], conv[[1]]), ratio(conv[3:4], conv[[3]]), ratio(conv[5:6], conv[[1]]))),
    "",
    "## Building at n = 1,000,000 against a one-column prepared call of the weighting",
    "",
    "| weighting | build (ms) | prepared call (ms) | build / call |",
    "|---|---|---|---|",
    sprintf("| %s | %s | %s | %s |", c("lag_runs(n)", "diff_runs(n)", "ar_runs(n, c(0.5, 0.2))"),
            ms(ts[c(1, 3, 5)]), ms(ts[c(2, 4, 6)]), ratio(ts[c(1, 3, 5)], ts[c(2, 4, 6)])),
    sprintf("| filter_runs(n, 13 terms), built and applied | %s | %s | %s |",
            ms(ts[[7]]), ms(ts[[8]]), ratio(ts[[7]], ts[[8]])),
    "",
    "## Panels: 1,000 series of 1,000 rows (and, by time, 900 rows each with every tenth year missing)",
    "",
    "| call | median (ms) |",
    "|---|---|",
    sprintf("| %s | %s |", names(res$panels$ms), ms(res$panels$ms)),
    "",
    "## Peak of R's heap while building, against the weighting built (MiB)",
    "",
    "| constructor | peak above what was in use | weighting | peak / weighting |",
    "|---|---|---|---|",
    sprintf("| %s | %s | %s | %s |", rownames(res$peaks), fmt(res$peaks[, "peak"], 1),
            fmt(res$peaks[, "result"], 1), fmt(res$peaks[, "peak"] / res$peaks[, "result"]))
  )
  writeLines(lines, file.path(out, "r-constructors.md"))
  writeLines(lines)
}

# ---- The prepared call's overhead, one build against another --------------
# What recombine_rows() with a prepared object costs over the bare .C()
# call it makes, for two installed builds of the package (an earlier one and
# this one): each shape runs in fresh R processes that alternate between the
# builds, in a random order, and each process times its calls interleaved
# in random order. The ratio is the median of the processes' ratios of
# medians. "prepared, ids" is a prepared object with row ids applied to an
# `x` with the same row names, where the build knows ids.
#   taskset -c CORE Rscript bench/recombine_bench.R --overhead LIB_BEFORE LIB_AFTER [PROCESSES]
# writes out/bench/overhead.md; PROCESSES (default 3) per build and shape;
# BENCH_OVERHEAD_SHAPES (say "1,3") picks shapes of the list below.

overhead_shapes <- list(
  list(label = "AR(1)", n = 1e6L, m = 12L),
  list(label = "AR(1)", n = 1e6L, m = 1L),
  list(label = "AR(1)", n = 1e4L, m = 1L)
)

measure_overhead <- function(lib, job, file) {
  # Matrix is loaded by both builds' processes, whether the build imports it
  # or not: a namespace that size grows R's heap, and with it the spacing of
  # the collections that every call's copies trigger, which would otherwise
  # make the bare call of one build cheaper than the other's.
  suppressPackageStartupMessages({
    library(Matrix)
    library(tovrasek, lib.loc = lib)
  })
  s <- overhead_shapes[[job]]
  rw <- tovrasek:::rwMatrix
  n <- s$n
  m <- s$m
  runs <- ar1(n)
  prepared <- row_runs(runs)
  ids <- paste0("r", seq_len(n))
  named <- tryCatch(row_runs(c(runs, list(ids = ids))), error = function(e) NULL)
  X <- if (m == 1L) rnorm(n) else matrix(rnorm(n * m), n, m)
  Xn <- X
  if (m == 1L) names(Xn) <- ids else rownames(Xn) <- ids
  work <- double(n * m)
  calls <- function(tr) {
    tri <- as.integer(tr)
    fns <- list(
      prepared = function() recombine_rows(X, prepared, tr),
      bare = function() .C(rw, runs$run_end, runs$row_index, runs$weight,
                           X, n, m, tri, work, NAOK = TRUE)[[4]]
    )
    if (!is.null(named)) fns$ids <- function() recombine_rows(Xn, named, tr)
    fns
  }
  modes <- list(A.X = calls(FALSE), At.X = calls(TRUE))
  timed <- time_interleaved(unlist(modes, recursive = FALSE), 2 * budget(), max_reps())
  rows <- lapply(names(modes), function(mode) {
    ms <- timed$ms[paste0(mode, ".", names(modes[[mode]]))]
    names(ms) <- names(modes[[mode]])
    data.frame(lib = lib, shape = s$label, n = n, m = m, mode = mode, reps = timed$reps,
               prepared = ms[["prepared"]], bare = ms[["bare"]],
               ids = if ("ids" %in% names(ms)) ms[["ids"]] else NA_real_)
  })
  saveRDS(do.call(rbind, rows), file)
}

run_overhead <- function(libs, processes) {
  rscript <- file.path(R.home("bin"), "Rscript")
  rows <- list()
  picked <- Sys.getenv("BENCH_OVERHEAD_SHAPES", "")
  jobs <- if (picked == "") seq_along(overhead_shapes) else as.integer(strsplit(picked, ",")[[1]])
  for (job in jobs) {
    order <- unlist(lapply(seq_len(processes), function(k) sample(libs)))
    for (lib in order) {
      s <- overhead_shapes[[job]]
      cat(sprintf("%s %s x %s, %s\n", s$label, s$n, s$m, lib))
      file <- tempfile(fileext = ".rds")
      status <- system2(rscript, c(shQuote(script_path()), "--overhead-measure",
                                   shQuote(lib), job, shQuote(file)))
      if (!identical(status, 0L)) stop("overhead job ", job, " with ", lib, " failed")
      rows[[length(rows) + 1L]] <- readRDS(file)
      unlink(file)
    }
  }
  d <- do.call(rbind, rows)
  d$ratio <- d$prepared / d$bare
  d$ids_ratio <- d$ids / d$bare
  d
}

overhead_table <- function(d, libs) {
  keys <- unique(d[c("shape", "n", "m", "mode")])
  lines <- c(
    "| shape | n x m | mode | build | processes | prepared (ms) | .C (ms) | prepared / .C | prepared, ids / .C |",
    "|---|---|---|---|---|---|---|---|---|"
  )
  for (k in seq_len(nrow(keys))) for (lib in libs) {
    r <- merge(keys[k, ], d[d$lib == lib, ])
    lines <- c(lines, sprintf("| %s | %s | %s | %s | %d | %s | %s | %s | %s |",
      keys$shape[[k]], size(keys[k, ]), keys$mode[[k]], basename(lib), nrow(r),
      ms(stats::median(r$prepared)), ms(stats::median(r$bare)),
      fmt(stats::median(r$ratio), 3),
      if (all(is.na(r$ids_ratio))) "" else fmt(stats::median(r$ids_ratio), 3)))
  }
  lines
}

# ---- What decides a large call: R's heap and fresh memory -----------------
# AR(1), 1,000,000 x 12, gather: recombine_rows() with a prepared object and
# Matrix's product, each setting in fresh R processes, timed two ways: the
# two calls interleaved (each round both, in a random order) and each call
# repeated in a loop of its own. Each call allocates its 92 MiB result, and
# what that costs (a full garbage collection now and then, the page faults
# of memory glibc has just taken from the system) depends on what ran
# before, which is what the settings change: R_GC_MEM_GROW=3 grows R's heap
# faster, so that fewer collections run; glibc.malloc.hugetlb=1 has glibc
# ask for transparent huge pages, which fault 512 times fewer.
#   R_LIBS=lib taskset -c CORE Rscript bench/recombine_bench.R --large-calls
# writes bench/results/r-large-calls.md.

large_settings <- list(
  "as is" = character(),
  "R_GC_MEM_GROW=3" = "R_GC_MEM_GROW=3",
  "glibc.malloc.hugetlb=1" = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
  "both" = c("R_GC_MEM_GROW=3", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
)
large_schemes <- c("interleaved", "repeated")

# Each timed call with the garbage collector's time during it.
time_with_gc <- function(f) {
  gc0 <- sum(gc.time()[1:2])
  t <- time_one(f)
  c(t, sum(gc.time()[1:2]) - gc0)
}

measure_large <- function(scheme, file) {
  load_packages()
  n <- 1e6L
  m <- 12L
  runs <- ar1(n)
  A <- as_sparse(runs, n)
  prepared <- row_runs(runs)
  X <- matrix(rnorm(n * m), n, m)
  fns <- list(tovrasek = function() recombine_rows(X, prepared),
              Matrix = function() A %*% X)
  reps <- as.integer(Sys.getenv("BENCH_R_LARGE_REPS", "30"))
  at <- array(NA_real_, c(reps, 2, 2), list(NULL, names(fns), c("time", "gc")))
  for (f in fns) invisible(f())
  if (scheme == "interleaved") {
    for (r in seq_len(reps)) {
      for (j in sample.int(2)) at[r, j, ] <- time_with_gc(fns[[j]])
    }
  } else {
    for (j in sample.int(2)) {
      for (r in seq_len(reps)) at[r, j, ] <- time_with_gc(fns[[j]])
    }
  }
  saveRDS(list(ms = 1000 * apply(at[, , "time"], 2, stats::median),
               gc_share = colSums(at[, , "gc"]) / colSums(at[, , "time"]),
               reps = reps), file)
}

run_large <- function() {
  rscript <- file.path(R.home("bin"), "Rscript")
  jobs <- expand.grid(setting = names(large_settings), scheme = large_schemes,
                      stringsAsFactors = FALSE)
  processes <- as.integer(Sys.getenv("BENCH_R_LARGE_PROCESSES", "3"))
  # Every job several times, in a random order, so that a drift of the
  # shared machine falls on all alike; the medians of the processes' medians.
  order <- sample(rep(seq_len(nrow(jobs)), processes))
  res <- vector("list", nrow(jobs))
  for (k in order) {
    cat(sprintf("%s, %s\n", jobs$setting[[k]], jobs$scheme[[k]]))
    file <- tempfile(fileext = ".rds")
    status <- system2(rscript, c(shQuote(script_path()), "--large-measure",
                                 jobs$scheme[[k]], shQuote(file)),
                      env = large_settings[[jobs$setting[[k]]]])
    if (!identical(status, 0L)) stop("job ", k, " failed")
    res[[k]] <- c(res[[k]], list(readRDS(file)))
    unlink(file)
  }
  med <- function(r, what, who) stats::median(vapply(r, function(p) p[[what]][[who]], 0))
  rows <- vapply(seq_len(nrow(jobs)), function(k) {
    r <- res[[k]]
    ours <- med(r, "ms", "tovrasek")
    theirs <- med(r, "ms", "Matrix")
    sprintf("| %s | %s | %d x %d | %s | %s | %s | %s / %s |", jobs$setting[[k]],
            jobs$scheme[[k]], length(r), r[[1]]$reps, ms(ours), ms(theirs),
            fmt(theirs / ours), fmt(100 * med(r, "gc_share", "tovrasek"), 0),
            fmt(100 * med(r, "gc_share", "Matrix"), 0))
  }, "")
  env <- environment_of_run()
  lines <- c(
    "# Large calls in R: what the garbage collector and fresh memory decide",
    "",
    sprintf("%s, Matrix %s, %s; transparent huge pages: `%s`; CPU affinity: %s.",
            env$r, env$matrix, env$glibc, env$thp, env$affinity),
    "",
    "## AR(1), 1,000,000 x 12, gather",
    "",
    paste("recombine_rows() with a prepared object and Matrix's `A %*% X`, each",
          "setting and way of timing in fresh R processes; medians of the",
          "processes' medians. \"interleaved\": each round both calls, in a random",
          "order; \"repeated\": each call in a loop of its own. \"GC share\": the",
          "garbage collector's time (`gc.time()`) over all the calls' time."),
    "",
    "| setting | calls | processes x rounds | tovrasek (ms) | Matrix (ms) | Matrix / tovrasek | GC share, tovrasek / Matrix (%) |",
    "|---|---|---|---|---|---|---|",
    rows
  )
  writeLines(lines, file.path("bench", "results", "r-large-calls.md"))
  writeLines(lines)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 1 && args[[1]] == "--constructors") {
  out <- file.path("bench", "results")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  write_constructors(measure_constructors(), out)
} else if (length(args) == 4 && args[[1]] == "--overhead-measure") {
  set.seed(as.integer(args[[3]]))
  measure_overhead(args[[2]], as.integer(args[[3]]), args[[4]])
} else if (length(args) %in% 3:4 && args[[1]] == "--overhead") {
  set.seed(1)
  libs <- normalizePath(args[2:3])
  processes <- if (length(args) == 4) as.integer(args[[4]]) else 3L
  d <- run_overhead(libs, processes)
  dir.create(file.path("out", "bench"), showWarnings = FALSE, recursive = TRUE)
  saveRDS(d, file.path("out", "bench", "overhead.rds"))
  lines <- c(
    "# recombine_rows() with a prepared object over the bare .C(), two builds",
    "",
    sprintf("%s; CPU affinity: %s.", R.version.string,
            sub(".*: ", "", system2("taskset", c("-pc", Sys.getpid()), stdout = TRUE))),
    "",
    overhead_table(d, libs)
  )
  writeLines(lines, file.path("out", "bench", "overhead.md"))
  writeLines(lines)
} else if (length(args) == 1 && args[[1]] == "--large-calls") {
  set.seed(1)
  run_large()
} else if (length(args) == 3 && args[[1]] == "--large-measure") {
  set.seed(2)
  measure_large(args[[2]], args[[3]])
} else if (length(args) == 3 && args[[1]] == "--measure") {
  measure(as.integer(args[[2]]), args[[3]])
} else if (length(args) == 2 && args[[1]] == "--report") {
  res <- readRDS(args[[2]])
  write_results(res, file.path("bench", "results"))
  draw_figures()
} else {
  out <- file.path("bench", "results")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  set.seed(1)
  started <- Sys.time()
  res <- run_settings()
  res$env <- environment_of_run()
  # Kept, so that the tables and the picture can be redrawn without a rerun:
  #   Rscript bench/recombine_bench.R --report out/bench/r-bench.rds
  dir.create(file.path("out", "bench"), showWarnings = FALSE, recursive = TRUE)
  saveRDS(res, file.path("out", "bench", "r-bench.rds"))
  write_results(res, out)
  draw_figures()
  cat(sprintf("\n%.1f minutes\n", as.numeric(difftime(Sys.time(), started, units = "mins"))))
}
