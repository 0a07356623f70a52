# What a method may allocate. A weighting read back from a file can be
# small on disk and describe far more than memory holds: runs that reuse
# positions, or compact sequences (0:(n - 1)) that R stores as two numbers.
# Whatever builds one value per entry or per row therefore counts first,
# from run_end alone, and refuses past what this process can allocate.

# Bytes this process can still allocate, as far as the system says: the
# machine's memory, and, under an address-space limit (`ulimit -v`), that
# limit less what is mapped already. Inf where neither can be read
# (systems without /proc). The machine's total, not what is free at the
# moment: other processes come and go, and a call must not be refused
# one moment and run the next.
memory_available <- function() {
  avail <- proc_field("/proc/meminfo", "^MemTotal:") * 1024
  limit <- proc_line("/proc/self/limits", "^Max address space")
  if (length(limit) == 1L) {
    soft <- suppressWarnings(as.numeric(strsplit(trimws(sub("^Max address space", "", limit)), " +")[[1L]][[1L]]))
    if (!is.na(soft)) {
      mapped <- proc_field("/proc/self/status", "^VmSize:") * 1024
      avail <- min(avail, soft - if (is.finite(mapped)) mapped else 0)
    }
  }
  avail
}

proc_line <- function(path, pattern) {
  lines <- tryCatch(suppressWarnings(readLines(path)), error = function(e) character())
  grep(pattern, lines, value = TRUE)
}

# The first number on a "Name:   1234 kB" line, in its file's unit; Inf
# when the line is not there.
proc_field <- function(path, pattern) {
  line <- proc_line(path, pattern)
  if (length(line) != 1L) return(Inf)
  v <- suppressWarnings(as.numeric(strsplit(trimws(sub("^[^:]*:", "", line)), " +")[[1L]][[1L]]))
  if (is.na(v)) Inf else v
}

# TRUE when `count` things of `bytes` each fit in what can be allocated.
fits_memory <- function(count, bytes) {
  as.double(count) * bytes <= memory_available()
}

# Refuses a method that would build `count` values (entries or rows) of
# about `bytes` each, past what memory allows; `what` names them and `fix`
# says what to do instead.
check_fits <- function(count, bytes, what, call, fix = NULL) {
  if (fits_memory(count, bytes)) return(invisible())
  doing <- if (startsWith(what, "rows")) "counting its entries" else "building them"
  abort(sprintf(
    "`x` has %s %s: %s would take %s, more than this process can allocate (%s).%s",
    big(count), what, doing, format_bytes(as.double(count) * bytes),
    format_bytes(memory_available()), if (is.null(fix)) "" else paste0(" ", fix)
  ), call)
}

format_bytes <- function(b) {
  if (!is.finite(b)) return("unlimited")
  if (b < 0) b <- 0
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(1L, min(length(units), floor(log(max(b, 1), 1024)) + 1L))
  sprintf("%.1f %s", b / 1024^(k - 1L), units[[k]])
}

# Before the gate reads a prepared object's values: the rows must be few
# enough for their counts to be built, which a value in memory always is;
# only a compact sequence, stored as two numbers, can claim more rows than
# memory holds, and reading its billions of values would take seconds
# before the counts were refused all the same.
check_rows_fit <- function(x, call) {
  n <- if (inherits(x, "tovrasek_row_runs")) prepared_size(x) else NA
  if (!is.na(n)) check_fits(n, row_bytes, "rows", call)
  invisible()
}
