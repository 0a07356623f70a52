# Conditions of class `tovrasek_error`, signalled on behalf of the exported
# function that the user called (`call`), not of the helper that noticed.
abort <- function(message, call) {
  cnd <- structure(
    class = c("tovrasek_error", "error", "condition"),
    list(message = message, call = call)
  )
  stop(cnd)
}

# Describes `x` from its type and attributes alone: nothing here dispatches
# on a class, whose methods could fail or lie.
type_of <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (inherits(x, "factor")) return("a factor")
  if (is.environment(x)) return("an environment")
  if (is.function(x)) return("a function")
  d <- attr(x, "dim")
  if (isS4(x) || is.object(x) && is.null(d)) {
    return(paste0("an object of class <", class(x)[[1]], ">"))
  }
  type <- switch(typeof(x),
    double = "double", integer = "integer", logical = "logical",
    character = "character", complex = "complex", list = "list",
    typeof(x)
  )
  if (length(d) > 2) return(sprintf("a %s-dimensional %s array", length(d), type))
  if (length(d) == 2) return(sprintf("a%s %s matrix", if (type == "integer") "n" else "", type))
  if (type == "list") return("a list")
  sprintf("a%s %s vector", if (type == "integer") "n" else "", type)
}

format_value <- function(x) {
  if (is.nan(x)) return("NaN")
  if (is.na(x)) return("NA")
  format(x, digits = 15)
}

# Counts and subscripts may be doubles past the integer range (the length
# of a long vector), which sprintf("%d") refuses; format() takes both.
big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
subscript <- function(x) format(x, scientific = FALSE, trim = TRUE)

values <- function(k, noun = "value") {
  paste(big(k), if (k == 1) noun else paste0(noun, "s"))
}
