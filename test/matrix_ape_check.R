# The program's distance matrices read by R as phylogeneticists read them:
# the PHYLIP matrix per OTU of each bundled public alignment, read by
# phangorn's readDist, equals ape's dist.dna (dist.aa for proteins) under
# pairwise deletion for every method the two define alike, within 1e-9; the
# NEXUS matrix, read by phangorn's read.nexus.dist, is the same matrix.
#
#   Rscript test/matrix_ape_check.R BIN_DIR DATA_DIR
#
# Exit status 0 when all agree, 1 when one does not, 77 when R lacks ape or
# phangorn (a failure when CI is set: CI always has them).

args <- commandArgs(trailingOnly = TRUE)
bin <- args[1]
data_dir <- args[2]

have <- function(p) suppressWarnings(suppressPackageStartupMessages(requireNamespace(p, quietly = TRUE)))
if (!have("ape") || !have("phangorn")) {
    cat("R has no ape or phangorn (Debian: r-cran-ape r-cran-phangorn)\n")
    quit(status = if (nzchar(Sys.getenv("CI"))) 1 else 77)
}
suppressPackageStartupMessages({
    library(ape)
    library(phangorn)
})

# The program's sequence file, as the program reads it: '#name {group}'
# records, letters, gaps and missing data as sites.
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
    list(protein = grepl("protein", tolower(lines[2])), otu = otu, rows = rows)
}

run_program <- function(file, method, alpha, format, out) {
    a <- c("--data", file, "--log", tempfile(), "--method", method, "--matrix", out, "--matrix-format", format)
    if (!is.na(alpha)) a <- c(a, "--alpha", alpha)
    status <- system2(file.path(bin, "trevanta"), a)
    if (status != 0) stop("trevanta ", paste(a, collapse = " "), " ended with status ", status)
}

failures <- 0
compare <- function(what, got, want) {
    got <- as.matrix(got)
    want <- as.matrix(want)
    d <- max(abs(got[rownames(want), colnames(want)] - want))
    if (!identical(sort(rownames(got)), sort(rownames(want))) || !is.finite(d) || d > 1e-9) {
        cat("MISMATCH", what, ": largest difference", d, "\n")
        failures <<- failures + 1
    } else {
        cat("ok", what, sprintf("(largest difference %.1e)", d), "\n")
    }
}

files <- c("hominoid5_mtdna", "woodmouse15_cytb", "laurasiatherian47", "chloroplast19_protein")
for (name in files) {
    path <- file.path(data_dir, paste0(name, ".txt"))
    a <- read_program_file(path)
    rows <- a$rows
    if (a$protein) {
        rows[!(rows %in% setdiff(LETTERS, c("B", "J", "O", "U", "X", "Z")))] <- "X"
        aa <- as.AAbin(rows)
        rownames(aa) <- a$otu
        p <- as.matrix(dist.aa(aa, pairwise.deletion = TRUE, scaled = TRUE))
        # ape has the p distance; the Poisson forms are its functions of p.
        refs <- list(list("p", NA, p), list("poisson", NA, -log(1 - p)),
                     list("poisson-gamma", "2", 2 * ((1 - p)^(-1 / 2) - 1)))
    } else {
        rows[rows == "U"] <- "T"
        rows[!(rows %in% c("A", "C", "G", "T"))] <- "N"
        dna <- as.DNAbin(tolower(rows))
        rownames(dna) <- a$otu
        dd <- function(model, gamma = FALSE) dist.dna(dna, model = model, gamma = gamma, pairwise.deletion = TRUE)
        refs <- list(list("p", NA, dd("raw")), list("jc", NA, dd("JC69")), list("k2p", NA, dd("K80")),
                     list("jc-gamma", "0.5", dd("JC69", 0.5)), list("jc-gamma", "2", dd("JC69", 2)),
                     list("k2p-gamma", "0.5", dd("K80", 0.5)), list("k2p-gamma", "2", dd("K80", 2)))
    }
    for (ref in refs) {
        what <- paste0(name, " ", ref[[1]], if (is.na(ref[[2]])) "" else paste0(" alpha ", ref[[2]]))
        phy <- tempfile(fileext = ".phy")
        run_program(path, ref[[1]], ref[[2]], "phylip", phy)
        compare(paste(what, "PHYLIP"), readDist(phy), ref[[3]])
        if (ref[[1]] == "p") {
            nex <- tempfile(fileext = ".nex")
            run_program(path, ref[[1]], ref[[2]], "nexus", nex)
            compare(paste(what, "NEXUS"), read.nexus.dist(nex), ref[[3]])
        }
    }
}
quit(status = if (failures == 0) 0 else 1)
