# The distances with base frequencies and LogDet against R's ape, on every
# bundled public nucleotide alignment, for both deletions:
#
#   t92, tn93, tn93-gamma (alpha 0.5 and 2), f84 with --base-frequencies all
#       against dist.dna(model = "T92" / "TN93" / "F84", variance = TRUE,
#       gamma = alpha): every pair's distance within 1e-10 (relative to the
#       value, absolute below 1), its variance within 1e-10 of the value;
#   logdet against dist.dna(model = "paralin"), the distance only: ape
#       normalises each sequence by its own composition over all its known
#       sites, which is the pair's own row and column sums only where no
#       site is missing, so the comparison is made under complete deletion
#       and, under pairwise deletion, only on alignments without missing
#       codes; ape's paralin variance is not that of the distance (it is
#       negative on every pair), so the variance is checked by Monte Carlo
#       in the program's own tests.
#
# ape has no gamma form of T92 and F84 (it refuses one), so those are not
# compared with gamma rates.  The distances are read from the program's
# matrix per OTU (12 decimals); each pair's variance from the distance file
# it saves with 17 significant digits when every OTU is its own group (a
# group pair's variance is then its one OTU pair's), on the first ten OTUs.
#
#   Rscript test/models_ape_check.R BIN_DIR DATA_DIR
#
# Exit status 0 when all agree, 1 when one does not, 77 when R lacks ape (a
# failure when CI is set: CI always has it).  Made with R 4.2.2 and ape 5.7-1
# (Debian bookworm's r-base-core and r-cran-ape).

args <- commandArgs(trailingOnly = TRUE)
bin <- args[1]
data_dir <- args[2]

have <- function(p) suppressWarnings(suppressPackageStartupMessages(requireNamespace(p, quietly = TRUE)))
if (!have("ape")) {
    cat("R has no ape (Debian: r-cran-ape)\n")
    quit(status = if (nzchar(Sys.getenv("CI"))) 1 else 77)
}
suppressPackageStartupMessages(library(ape))
cat("R", as.character(getRversion()), "ape", as.character(packageVersion("ape")), "\n")

# The program's sequence file as the program reads it.
read_program_file <- function(path) {
    lines <- readLines(path, warn = FALSE)
    counts <- as.integer(strsplit(trimws(lines[3]), "[[:space:]]+")[[1]])
    records <- strsplit(paste(lines[-(1:3)], collapse = "\n"), "#", fixed = TRUE)[[1]][-1]
    n <- counts[1]
    sites <- counts[2]
    otu <- character(n)
    rows <- matrix("", nrow = n, ncol = sites)
    for (k in seq_len(n)) {
        parts <- strsplit(records[k], "\n", fixed = TRUE)[[1]]
        otu[k] <- trimws(sub("\\{.*", "", parts[1]))
        chars <- strsplit(toupper(paste(parts[-1], collapse = "")), "")[[1]]
        rows[k, ] <- chars[grepl("[A-Z?-]", chars)][seq_len(sites)]
    }
    list(nucleotide = grepl("nucleotide", tolower(lines[2])), otu = otu, rows = rows, lines = lines)
}

# The file cut down to its first `keep` OTUs, each in a group of its own
# (o1, o2, ...).
one_otu_groups <- function(lines, keep, path) {
    counts <- strsplit(trimws(lines[3]), "[[:space:]]+")[[1]]
    lines[3] <- paste(keep, counts[2])
    k <- 0
    out <- lines[1:3]
    for (i in seq_along(lines)[-(1:3)]) {
        if (startsWith(lines[i], "#")) {
            k <- k + 1
            lines[i] <- sub("\\{[^}]*\\}", paste0("{o", k, "}"), lines[i])
        }
        if (k > keep) break
        out <- c(out, lines[i])
    }
    writeLines(out, path)
}

run_program <- function(a) {
    status <- system2(file.path(bin, "trev486"), a)
    if (status != 0) stop("trev486 ", paste(a, collapse = " "), " ended with status ", status)
}

options_of <- function(method, alpha, frequencies, deletion) {
    a <- c("--method", method, "--deletion", deletion)
    if (!is.na(alpha)) a <- c(a, "--alpha", alpha)
    if (frequencies) a <- c(a, "--base-frequencies", "all")
    a
}

# The program's distances of the pairs i > j in the order i(i-1)/2 + j,
# from its matrix per OTU (12 decimals).
program_distances <- function(file, n, ...) {
    out <- tempfile(fileext = ".csv")
    run_program(c("--data", file, "--log", tempfile(), "--matrix", out, "--matrix-format", "csv", options_of(...)))
    m <- as.matrix(read.csv(out, row.names = 1, check.names = FALSE))
    d <- numeric(0)
    for (i in 2:n) for (j in 1:(i - 1)) d <- c(d, m[i, j])
    d
}

# The program's variances of the pairs, from the distance file it saves
# with 17 significant digits when every OTU is a group of its own: the
# last entry of each covariance row, over the file's multiplier.
program_variances <- function(file, n, ...) {
    saved <- tempfile(fileext = ".txt")
    run_program(c("--data", file, "--log", tempfile(), "--save", saved, "--save-precision", "full", options_of(...)))
    lines <- readLines(saved)
    multiplier <- as.numeric(strsplit(trimws(lines[3]), "[[:space:]]+")[[1]][3])
    last_group <- max(which(startsWith(lines, "#")))
    values <- as.numeric(unlist(strsplit(trimws(lines[-(1:last_group)]), "[[:space:]]+")))
    values <- values[!is.na(values)]
    pairs <- n * (n - 1) / 2
    cov <- values[-seq_len(pairs)]
    stopifnot(length(cov) == pairs * (pairs + 1) / 2)
    cov[cumsum(seq_len(pairs))] / multiplier
}

# ape's values for the program's pairs (i > j, by the program's pair index
# i(i-1)/2 + j), from the dist object and its variance attribute.
ape_pairs <- function(x, model, alpha, pairwise) {
    d <- dist.dna(x, model = model, variance = TRUE, gamma = if (is.na(alpha)) FALSE else alpha,
                  pairwise.deletion = pairwise)
    n <- nrow(x)
    dm <- as.matrix(d)
    v <- attr(d, "variance")
    vm <- matrix(0, n, n)
    vm[lower.tri(vm)] <- v
    out_d <- numeric(0)
    out_v <- numeric(0)
    for (i in 2:n) for (j in 1:(i - 1)) {
        out_d <- c(out_d, dm[i, j])
        out_v <- c(out_v, vm[i, j])
    }
    list(d = out_d, v = out_v)
}

failures <- 0
checked <- 0
# Within 1e-10 of ape: relative to the value, or absolute below `floor`.
compare <- function(what, got, want, floor) {
    err <- max(abs(got - want) / pmax(floor, abs(want)))
    checked <<- checked + 1
    if (length(got) != length(want) || !is.finite(err) || err > 1e-10) {
        cat("MISMATCH", what, ": largest difference", err, "\n")
        failures <<- failures + 1
    } else {
        cat("ok", what, sprintf("(largest difference %.2g over %d pairs)", err, length(got)), "\n")
    }
}

models <- list(
    list(method = "t92", ape = "T92", alpha = NA),
    list(method = "tn93", ape = "TN93", alpha = NA),
    list(method = "tn93-gamma", ape = "TN93", alpha = 0.5),
    list(method = "tn93-gamma", ape = "TN93", alpha = 2),
    list(method = "f84", ape = "F84", alpha = NA)
)

# The variances are compared on the first OTUs of each alignment, whose
# saved file with one group per OTU is quick to compute.
variance_otus <- 10

dna_of <- function(f, keep) {
    rows <- f$rows[seq_len(keep), , drop = FALSE]
    rows[!rows %in% c("A", "C", "G", "T", "U")] <- "N"
    rows[rows == "U"] <- "T"
    x <- as.DNAbin(tolower(rows))
    rownames(x) <- f$otu[seq_len(keep)]
    x
}

for (name in sort(list.files(data_dir, pattern = "\\.txt$"))) {
    path <- file.path(data_dir, name)
    f <- read_program_file(path)
    if (!f$nucleotide) next
    n <- length(f$otu)
    k <- min(n, variance_otus)
    x <- dna_of(f, n)
    xk <- dna_of(f, k)
    missing <- any(as.character(x) == "n")
    cut <- tempfile(fileext = ".txt")
    one_otu_groups(f$lines, k, cut)
    for (deletion in c("pairwise", "complete")) {
        pairwise <- deletion == "pairwise"
        for (m in models) {
            what <- paste(name, m$method, if (is.na(m$alpha)) "" else paste("alpha", m$alpha), deletion)
            compare(paste(what, "distance"), program_distances(path, n, m$method, m$alpha, TRUE, deletion),
                    ape_pairs(x, m$ape, m$alpha, pairwise)$d, 1)
            compare(paste(what, "variance, first", k, "OTUs"),
                    program_variances(cut, k, m$method, m$alpha, TRUE, deletion),
                    ape_pairs(xk, m$ape, m$alpha, pairwise)$v, 1e-300)
        }
        if (pairwise && missing) {
            cat("skipped", name, "logdet pairwise: the alignment has missing codes, where ape's paralin",
                "normalises each sequence over all its own known sites\n")
            next
        }
        compare(paste(name, "logdet", deletion, "distance (ape paralin)"),
                program_distances(path, n, "logdet", NA, FALSE, deletion), ape_pairs(x, "PARALIN", NA, pairwise)$d, 1)
    }
}
cat(checked, "comparisons,", failures, "mismatches\n")
quit(status = if (failures == 0 && checked > 0) 0 else 1)
