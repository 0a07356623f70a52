# Builds the package's website into out/site/ with Debian's pkgdown, offline,
# so that every page works opened from disk or served from anywhere: the
# scripts, style sheets and fonts that pkgdown takes from the system or from a
# CDN are copied into the site. Run by tools/site.sh (`make site`), from the
# root of the package, after the site's scripts are in out/site-node/.

options(pkgdown.internet = FALSE, warn = 1)

root <- normalizePath(".")
out <- file.path(root, "out")
src <- file.path(out, "site-src")
lib <- file.path(out, "site-lib")
site <- file.path(out, "site")
node_modules <- file.path(out, "site-node", "node_modules")

stop_site <- function(...) {
  stop(paste0(...), call. = FALSE)
}

run <- function(command, args) {
  status <- system2(command, args)
  if (!identical(status, 0L)) {
    stop_site(command, " ", paste(args, collapse = " "), " failed")
  }
}

# The sources, as a fresh clone has them plus what is new and not ignored.
# Building from a copy keeps the work tree free of objects and lets the home
# page take figures that live outside the package.
stage_sources <- function() {
  unlink(src, recursive = TRUE)
  dir.create(src, recursive = TRUE)
  files <- if (dir.exists(file.path(root, ".git")) ||
               file.exists(file.path(root, ".git"))) {
    system2("git", c("-C", shQuote(root), "ls-files", "--cached", "--others",
                     "--exclude-standard"), stdout = TRUE)
  } else {
    list.files(root, recursive = TRUE, all.files = TRUE)
  }
  files <- files[file.exists(file.path(root, files)) &
                 !grepl("^(out|lib[^/]*)/", files)]
  for (d in unique(dirname(files))) {
    dir.create(file.path(src, d), recursive = TRUE, showWarnings = FALSE)
  }
  ok <- file.copy(file.path(root, files), file.path(src, files),
                  copy.date = TRUE)
  if (!all(ok)) stop_site("could not copy ", files[!ok][1], " to ", src)
}

# pkgdown shows on the home page only the README's pictures that lie in
# man/figures/ or vignettes/; the others (the benchmark's plot) are copied to
# man/figures/ of the copy, and the README's links follow them.
home_figures <- function() {
  readme <- file.path(src, "README.md")
  text <- readLines(readme, encoding = "UTF-8")
  pattern <- "(!\\[[^]]*\\]\\(|<img [^>]*src=\")([^)\" ]+)"
  links <- unique(unlist(lapply(regmatches(text, gregexpr(pattern, text)),
                                sub, pattern = pattern, replacement = "\\2")))
  outside <- links[!grepl("^([a-z]+:|/|#|man/figures/|vignettes/)", links)]
  for (link in outside) {
    from <- file.path(src, link)
    if (!file.exists(from)) stop_site("README.md shows ", link, ", which does not exist")
    to <- file.path("man", "figures", basename(link))
    if (file.exists(file.path(src, to))) {
      stop_site("README.md shows ", link, ", but ", to, " is another file")
    }
    dir.create(file.path(src, "man", "figures"), showWarnings = FALSE)
    file.copy(from, file.path(src, to))
    text <- gsub(paste0("](", link), paste0("](", to), text, fixed = TRUE)
    text <- gsub(paste0("src=\"", link), paste0("src=\"", to), text, fixed = TRUE)
  }
  writeLines(text, readme, useBytes = TRUE)
}

# A literal name or a name-matching selector of _pkgdown.yml that no topic
# matches is dropped, so that the index can name help pages that other
# branches are adding; any other selector is left to pkgdown.
selector_matches <- function(selector, topics) {
  keys <- Map(c, topics$name, topics$alias)
  call <- regmatches(selector, regexec(
    "^(starts_with|ends_with|matches|contains)\\(\"(.*)\"\\)$", selector))[[1]]
  if (length(call) == 0) {
    if (grepl("[(]", selector)) return(NA)
    return(vapply(keys, function(k) selector %in% k, logical(1)))
  }
  pattern <- switch(call[2],
    starts_with = paste0("^", call[3]),
    ends_with = paste0(call[3], "$"),
    matches = call[3],
    contains = NULL
  )
  vapply(keys, function(k) {
    if (is.null(pattern)) any(grepl(call[3], k, fixed = TRUE)) else any(grepl(pattern, k))
  }, logical(1))
}

# The README and the development guide link the sources as a clone has
# them (vignettes/articles/performance.Rmd, CONTRIBUTING.md); on the site
# those links go to the pages that pkgdown makes of them.
site_links <- function(files = c("README.md", "CONTRIBUTING.md")) {
  for (file in file.path(src, files)) {
    if (!file.exists(file)) next
    text <- readLines(file, encoding = "UTF-8")
    fixed <- gsub("\\]\\(vignettes/(articles/)?([^)#/]+)[.]Rmd", "](articles/\\2.html", text)
    fixed <- gsub("](CONTRIBUTING.md", "](CONTRIBUTING.html", fixed, fixed = TRUE)
    writeLines(fixed, file, useBytes = TRUE)
  }
}

reference_index <- function() {
  meta <- yaml::read_yaml(file.path(src, "_pkgdown.yml"))
  if (is.null(meta$reference)) stop_site("_pkgdown.yml has no reference index")
  topics <- pkgdown::as_pkgdown(src)$topics
  topics <- topics[!topics$internal, ]
  covered <- rep(FALSE, nrow(topics))
  dropped <- character()
  sections <- list()
  for (section in meta$reference) {
    keep <- character()
    for (selector in unlist(section$contents)) {
      hit <- selector_matches(selector, topics)
      if (length(hit) == 1 && is.na(hit)) {
        keep <- c(keep, selector)
        covered[] <- TRUE
      } else if (any(hit)) {
        keep <- c(keep, selector)
        covered <- covered | hit
      } else {
        dropped <- c(dropped, selector)
      }
    }
    if (length(keep) > 0 || is.null(section$contents)) {
      section$contents <- as.list(keep)
      sections[[length(sections) + 1]] <- section
    }
  }
  if (length(dropped) > 0) {
    message("Not in the reference (no such help topic yet): ",
            paste(dropped, collapse = ", "))
  }
  if (!all(covered)) {
    stop_site("help topics in no section of the reference in _pkgdown.yml: ",
              paste0(topics$name[!covered], " (man/", names(topics$name)[!covered], ")",
                     collapse = ", "),
              "; add each under the title of its job")
  }
  # into the copy's _pkgdown.yml, since pkgdown's override merges only named
  # fields; pkgdown looks for the template's folder from whatever directory
  # it is in at the time, so its path is made absolute there
  meta$reference <- sections
  meta$template$path <- file.path(src, meta$template$path)
  yaml::write_yaml(meta, file.path(src, "_pkgdown.yml"))
}

install_package <- function() {
  unlink(lib, recursive = TRUE)
  dir.create(lib, recursive = TRUE)
  run(file.path(R.home("bin"), "R"),
      c("CMD", "INSTALL", "--no-docs", "--no-test-load",
        paste0("--library=", shQuote(lib)), shQuote(src)))
}

build <- function() {
  unlink(site, recursive = TRUE)
  .libPaths(c(lib, .libPaths()))
  # the vignette and the examples run in child processes
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  pkgdown::build_site(
    src,
    override = list(destination = site),
    devel = FALSE, install = FALSE, new_process = FALSE, preview = FALSE
  )
}

# Files, or the contents of one folder, into deps/TO of the site.
copy_into_site <- function(from, to) {
  if (!all(file.exists(from))) {
    stop_site("missing: ", from[!file.exists(from)][1],
              " (tools/setup.sh and tools/site.sh install what the site takes)")
  }
  dest <- file.path(site, "deps", to)
  dir.create(dest, recursive = TRUE, showWarnings = FALSE)
  if (length(from) == 1 && dir.exists(from)) {
    from <- list.files(from, full.names = TRUE)
  }
  ok <- file.copy(from, dest, recursive = TRUE)
  if (!all(ok)) stop_site("could not copy ", from[!ok][1], " into ", dest)
  invisible()
}

# What tools/site/templates/head.html links to under deps/.
copy_assets <- function() {
  fa <- system.file("fontawesome", package = "fontawesome")
  if (fa == "") stop_site("R package fontawesome is missing (r-cran-fontawesome)")
  copy_into_site(file.path(fa, "css", c("all.min.css", "v4-shims.min.css")),
                 "font-awesome/css")
  copy_into_site(file.path(fa, "webfonts"), "font-awesome/webfonts")
  copy_into_site(file.path(root, "tools", "site", "bootstrap-toc.js"), "bootstrap-toc")
  copy_into_site(file.path(node_modules, "headroom.js", "dist",
                           c("headroom.min.js", "jQuery.headroom.min.js")), "headroom")
  copy_into_site(file.path(node_modules, "clipboard", "dist", "clipboard.min.js"),
                 "clipboard")
  copy_into_site(c(file.path(node_modules, "fuse.js", "dist", "fuse.min.js"),
                   file.path(node_modules, "autocomplete.js", "dist",
                             "autocomplete.jquery.min.js"),
                   file.path(node_modules, "mark.js", "dist", "mark.min.js")),
                 "search")
  invisible()
}

html_pages <- function() {
  list.files(site, pattern = "[.]html$", recursive = TRUE, full.names = TRUE)
}

# Formulas (\eqn{} and \deqn{} in a help page, $...$ in an article) need
# MathJax: Debian's copy goes into the site, and only the pages that have one
# load it. pkgdown writes them as \( \) and $$ $$, pandoc in a span of class
# math; MathJax leaves code alone, so R's \(x) in an example costs only the
# load.
has_math <- function(html) {
  body <- sub("^.*?<body", "", paste(html, collapse = "\n"))
  grepl("class=\"math|\\\\[(\\[]|[$][$]", body)
}

mathjax <- function(pages) {
  needs <- pages[vapply(pages, function(p) has_math(readLines(p, warn = FALSE)),
                        logical(1))]
  if (length(needs) == 0) return(invisible())
  from <- "/usr/share/javascript/mathjax"
  if (!file.exists(file.path(from, "MathJax.js"))) {
    stop_site("MathJax is missing (libjs-mathjax), and ",
              basename(needs[1]), " has a formula")
  }
  # the configuration that pkgdown names, its input and output processors,
  # the web fonts, and the menu's extensions
  parts <- c("MathJax.js", "config/TeX-AMS-MML_HTMLorMML.js", "extensions",
             "jax/element", "jax/input/TeX", "jax/input/MathML",
             "jax/output/HTML-CSS", "jax/output/CommonHTML",
             "fonts/HTML-CSS/TeX/woff", "localization/en")
  for (part in parts) {
    to <- file.path(site, "deps", "mathjax", part)
    dir.create(dirname(to), recursive = TRUE, showWarnings = FALSE)
    file.copy(file.path(from, part), dirname(to), recursive = TRUE)
  }
  for (page in needs) {
    depth <- lengths(strsplit(substring(page, nchar(site) + 2), "/")) - 1
    up <- paste(rep("../", depth), collapse = "")
    tag <- sprintf(
      "<script src=\"%sdeps/mathjax/MathJax.js?config=TeX-AMS-MML_HTMLorMML\"></script>",
      up)
    html <- readLines(page, warn = FALSE)
    html <- sub("</head>", paste0(tag, "\n</head>"), html, fixed = TRUE)
    writeLines(html, page, useBytes = TRUE)
  }
}

# pkgdown 2.0.7 writes an empty logo image on every page when the package
# has no logo: a request for the page itself in some browsers, a broken image
# in others.
drop_empty_logo <- function(pages) {
  for (page in pages) {
    html <- readLines(page, warn = FALSE)
    fixed <- gsub("<img src=\"\" class=\"logo\" alt=\"\">", "", html, fixed = TRUE)
    if (!identical(fixed, html)) writeLines(fixed, page, useBytes = TRUE)
  }
}

# The search index names pages from the server's root ("/reference/..."),
# which holds only for a site served at the root of its server: the paths
# become relative to the index, and pkgdown.js resolves them against it.
relative_search <- function() {
  index <- file.path(site, "search.json")
  text <- readLines(index, warn = FALSE, encoding = "UTF-8")
  writeLines(gsub("\"path\":\"/", "\"path\":\"", text, fixed = TRUE), index,
             useBytes = TRUE)
  script <- file.path(site, "pkgdown.js")
  js <- readLines(script, warn = FALSE, encoding = "UTF-8")
  from <- "window.location.href = s.path + "
  to <- paste0("window.location.href = new URL(s.path, new URL(",
               "$(\"#search-input\").data(\"search-index\"), window.location.href)).href + ")
  if (sum(grepl(from, js, fixed = TRUE)) != 1) {
    stop_site("pkgdown.js no longer opens a search result by `", from,
              "`: see relative_search() in tools/site.R")
  }
  writeLines(sub(from, to, js, fixed = TRUE), script, useBytes = TRUE)
}

stage_sources()
home_figures()
site_links()
reference_index()
install_package()
build()
copy_assets()
pages <- html_pages()
drop_empty_logo(pages)
relative_search()
mathjax(pages)
message("Site written to ", site)
