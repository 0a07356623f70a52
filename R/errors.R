# Conditions of class `tovrasek_error`, signalled on behalf of the exported
# function that the user called (`call`), not of the helper that noticed.
abort <- function(message, call) {
  cnd <- structure(
    class = c("tovrasek_error", "error", "condition"),
    list(message = message, call = call)
  )
  stop(cnd)
}

type_of <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return("a factor")
  if (is.environment(x)) return("an environment")
  if (is.function(x)) return("a function")
  if (isS4(x) || is.object(x) && !is.array(x)) {
    return(paste0("an object of class <", class(x)[[1]], ">"))
  }
  type <- switch(typeof(x),
    double = "double", integer = "integer", logical = "logical",
    character = "character", complex = "complex", list = "list",
    typeof(x)
  )
  d <- dim(x)
  if (length(d) > 2) return(sprintf("a %d-dimensional %s array", length(d), type))
  if (length(d) == 2) return(sprintf("a %s matrix", type))
  if (type == "list") return("a list")
  sprintf("a%s %s vector", if (type == "integer") "n" else "", type)
}

format_value <- function(x) {
  if (is.nan(x)) return("NaN")
  if (is.na(x)) return("NA")
  format(x, digits = 15)
}

big <- function(x) format(x, big.mark = ",", scientific = FALSE)
