# The pictures of the R benchmark, drawn from its tables in
# bench/results/r-bench.md, so that they can be redrawn without a rerun and
# always show the figures that the tables give. Each picture is drawn at the
# width of the website's text (about 720 pixels at 96 dpi), so that it is shown
# at its own size and every label stays legible.
#   Rscript bench/draw_figures.R    writes bench/results/r-speed.png, the
#                                   README's picture
# The Performance article sources this file and draws the others as it is
# built.

# The tables of a markdown file, each under the "## " heading above it, as
# data frames of character columns named by the header row.
read_md_tables <- function(path) {
  text <- readLines(path, encoding = "UTF-8")
  heading <- NA_character_
  tables <- list()
  i <- 1
  while (i <= length(text)) {
    line <- text[[i]]
    if (startsWith(line, "## ")) heading <- sub("^## ", "", line)
    if (startsWith(line, "|") && i < length(text) && grepl("^\\|[-| ]+\\|$", text[[i + 1]])) {
      end <- i + 1
      while (end < length(text) && startsWith(text[[end + 1]], "|")) end <- end + 1
      cells <- lapply(text[c(i, seq.int(i + 2, length.out = end - i - 1))], split_row)
      table <- as.data.frame(do.call(rbind, cells[-1]), stringsAsFactors = FALSE)
      names(table) <- cells[[1]]
      tables[[heading]] <- table
      i <- end
    }
    i <- i + 1
  }
  tables
}

split_row <- function(line) {
  trimws(strsplit(sub("^\\|(.*)\\|$", "\\1", line), "|", fixed = TRUE)[[1]])
}

as_number <- function(x) as.numeric(gsub(",", "", x))

# One setting's table of the R benchmark, with the sizes as numbers and the
# family of shapes that each row belongs to in the pictures.
bench_rows <- function(table) {
  needed <- c("shape", "n x m", "mode", "recombine_rows, prepared (ms)", ".C (ms)",
              ".C copies only (ms)", "Matrix (ms)")
  missing <- setdiff(needed, names(table))
  if (length(missing) > 0) {
    stop("the R benchmark's table has no column \"", missing[[1]],
         "\": bench_rows() in bench/draw_figures.R names the columns it draws",
         call. = FALSE)
  }
  size <- strsplit(table[["n x m"]], " x ", fixed = TRUE)
  data.frame(
    shape = table$shape,
    n = as_number(vapply(size, `[`, "", 1)),
    m = as_number(vapply(size, `[`, "", 2)),
    mode = table$mode,
    prepared = as_number(table[["recombine_rows, prepared (ms)"]]),
    bare = as_number(table[[".C (ms)"]]),
    copies = as_number(table[[".C copies only (ms)"]]),
    matrix = as_number(table[["Matrix (ms)"]]),
    stringsAsFactors = FALSE
  )
}

read_r_bench <- function(path = file.path("bench", "results", "r-bench.md")) {
  tables <- read_md_tables(path)
  settings <- c("as is", "glibc.malloc.hugetlb=1")
  missing <- setdiff(settings, names(tables))
  if (length(missing) > 0) {
    stop(path, " has no table under \"## ", missing[[1]], "\"", call. = FALSE)
  }
  rows <- lapply(tables[settings], bench_rows)
  names(rows) <- c("default", "hugetlb")
  rows
}

size_label <- function(n, m) {
  sprintf("%s x %s", format(n, big.mark = ",", scientific = FALSE, trim = TRUE),
          format(m, big.mark = ",", scientific = FALSE, trim = TRUE))
}

short_shape <- function(shape) {
  shape <- sub(", row-normalised", "", shape, fixed = TRUE)
  sub("ten random rows per run", "10 random rows a run", shape, fixed = TRUE)
}

# Matrix's time over ours, every shape and mode as is: one line a shape,
# many columns above, one column below.
draw_speed <- function(rows) {
  d <- rows$default
  d$ratio <- d$matrix / d$prepared
  d$label <- sprintf("%s, %s", short_shape(d$shape), size_label(d$n, d$m))
  labels <- unique(d$label)
  single <- unique(d$label[d$m == 1])
  labels <- c(setdiff(labels, single), single)
  y <- rev(seq_along(labels))
  y[labels %in% single] <- y[labels %in% single] - 0.6
  names(y) <- labels
  op <- par(mar = c(4.2, 16, 2.2, 1), mgp = c(2.4, 0.7, 0), las = 1)
  on.exit(par(op))
  xlim <- range(c(0.4, 2.5, d$ratio))
  plot(NA, xlim = xlim, ylim = c(min(y) - 0.5, max(y) + 0.5), log = "x",
       yaxt = "n", xlab = "Matrix's time / tovrasek's (above 1: tovrasek is faster)",
       ylab = "", xaxt = "n")
  ticks <- c(0.5, 0.75, 1, 1.5, 2)
  axis(1, at = ticks, labels = format(ticks))
  abline(v = ticks[ticks != 1], col = "grey90")
  abline(h = y, col = "grey93")
  abline(v = 1, col = "grey40")
  axis(2, at = y, labels = labels, tick = FALSE, cex.axis = 0.9)
  many <- !labels %in% single
  abline(h = (min(y[many]) + max(y[!many])) / 2, lty = 2, col = "grey60")
  for (mode in c("A.X", "At.X")) {
    s <- d[d$mode == mode, ]
    points(s$ratio, y[s$label], pch = if (mode == "A.X") 19 else 1,
           col = if (mode == "A.X") "black" else "firebrick", cex = 1.2, lwd = 2)
  }
  legend("top", c("gather, A X", "scatter, t(A) X"), pch = c(19, 1), horiz = TRUE,
         col = c("black", "firebrick"), pt.lwd = 2, bty = "n", cex = 0.9,
         inset = c(0, -0.085), xpd = TRUE)
  text(xlim[2], max(y[many]) + 0.25, "many columns", adj = c(1, 0), cex = 0.85, col = "grey30")
  text(xlim[2], max(y[!many]) + 0.25, "one column", adj = c(1, 0), cex = 0.85, col = "grey30")
}

methods <- c(prepared = "recombine_rows(prepared)", bare = "bare .C()",
             copies = ".C() copies only", matrix = "Matrix product")
colours <- c(prepared = "black", bare = "steelblue", copies = "grey60",
             matrix = "firebrick")

# Ticks at 1, 2 and 5 times the powers of ten within a range, for a log axis.
log_axis <- function(side, range, ...) {
  powers <- 10^seq(floor(log10(range[1])), ceiling(log10(range[2])))
  at <- sort(c(powers, 2 * powers, 5 * powers))
  at <- at[at >= range[1] / 1.25 & at <= range[2] * 1.25]
  axis(side, at = at, labels = format(at, scientific = FALSE, drop0trailing = TRUE, trim = TRUE),
       las = 1, ...)
}

panel_title <- function(mode) if (mode == "A.X") "gather, A X" else "scatter, t(A) X"

# Time against size for the shapes of one name, one panel a mode; solid and
# filled as is, dashed and open under huge pages. One-column shapes, which
# differ in kind rather than size, are drawn by draw_single().
draw_family <- function(rows, shape) {
  pick <- function(d, mode) {
    d <- d[d$shape == shape & d$m > 1 & d$mode == mode, ]
    d$size <- d$n * d$m
    d[order(d$size), ]
  }
  by_mode(rows, pick, mfrow = c(1, 2), mar = c(3.2, 4.6, 2, 1.6), function(a, b, mode, y) {
    x <- range(a$size) * c(0.8, 1.25)
    plot(x, y, log = "xy", type = "n", main = panel_title(mode), font.main = 1,
         xlab = "", ylab = "median time (ms)", xaxt = "n", yaxt = "n")
    log_axis(2, y, cex.axis = 0.85)
    axis(1, at = a$size, labels = size_label(a$n, a$m), cex.axis = 0.8, gap.axis = 0)
    for (k in names(methods)) {
      lines(a$size, a[[k]], col = colours[[k]], lwd = 2, type = "b", pch = 19)
      lines(b$size, b[[k]], col = colours[[k]], lwd = 2, type = "b", pch = 1, lty = 2)
    }
  })
}

# A panel a mode, each drawn by draw(a, b, mode, y): a and b the rows that
# pick() takes as is and under huge pages, y the range of their times; the
# legend goes below the panels.
by_mode <- function(rows, pick, mfrow, mar, draw) {
  op <- par(mfrow = mfrow, mar = mar, mgp = c(3.4, 0.6, 0), oma = c(2.4, 0, 0, 0))
  on.exit(par(op))
  for (mode in c("A.X", "At.X")) {
    a <- pick(rows$default, mode)
    b <- pick(rows$hugetlb, mode)
    draw(a, b, mode, range(unlist(c(a[names(methods)], b[names(methods)]))))
  }
  legend_below()
}

legend_below <- function() {
  par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  plot.new()
  legend("bottom", c(methods, "as is (solid, filled)", "huge pages (dashed, open)"),
         ncol = 3, col = c(colours, "grey30", "grey30"), lwd = 2,
         lty = c(1, 1, 1, 1, 1, 2), pch = c(NA, NA, NA, NA, 19, 1), bty = "n",
         cex = 0.8, x.intersp = 0.6, text.width = c(0.3, 0.22, 0.26))
}

# The one-column shapes, a panel a mode: each method's time as is (filled)
# and under huge pages (open).
draw_single <- function(rows) {
  pick <- function(d, mode) {
    d <- d[d$m == 1 & d$mode == mode, ]
    d[order(d$n), ]
  }
  by_mode(rows, pick, mfrow = c(2, 1), mar = c(3.2, 4.6, 2, 0.6), function(a, b, mode, y) {
    x <- seq_len(nrow(a))
    plot(c(0.5, nrow(a) + 0.5), y, log = "y", type = "n", main = panel_title(mode),
         font.main = 1, xlab = "", ylab = "median time (ms)", xaxt = "n", yaxt = "n")
    log_axis(2, y, cex.axis = 0.85)
    mtext(sprintf("%s\n%s x 1", short_shape(a$shape), format(a$n, big.mark = ",", trim = TRUE)),
          side = 1, at = x, line = 1.6, cex = 0.75)
    abline(v = x[-1] - 0.5, col = "grey90")
    offset <- c(prepared = -0.3, bare = -0.1, copies = 0.1, matrix = 0.3)
    for (k in names(methods)) {
      points(x + offset[[k]], a[[k]], col = colours[[k]], pch = 19)
      points(x + offset[[k]], b[[k]], col = colours[[k]], pch = 1, lwd = 2)
    }
  })
}

if (sys.nframe() == 0L) {
  rows <- read_r_bench()
  png(file.path("bench", "results", "r-speed.png"), width = 720, height = 500, res = 96)
  draw_speed(rows)
  invisible(dev.off())
}
