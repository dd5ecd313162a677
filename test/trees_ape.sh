#!/usr/bin/env bash
# The trees of a batch run read back by R's ape (read.tree): --trees and the
# results' Newick strings parse, as unrooted trees whose tips are the
# clusters' labels, whose edges sum to the S-values and whose interior edge
# is the interior-branch estimate; the relative rate tree's edges are La
# and Lb.  Both programs.
#
# Usage: trees_ape.sh SOURCE_DIR BIN_DIR   (exit status 77 without R's ape and jsonlite)
set -euo pipefail
src=$1
bin=$2
if ! command -v Rscript >/dev/null || ! Rscript -e 'library(ape); library(jsonlite)' >/dev/null 2>&1; then
    echo "R with ape and jsonlite is not installed: the trees are not read back"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for prog in trevanta trev486; do
    "$bin/$prog" --data "$src/examples/laurasiatherian47.txt" --log out.log --force --method k2p-gamma --alpha 0.5 \
        --clusters '12;7;8;6' --four-cluster --interior-branch 2 --clusters '1;2;3+4' --relative-rate \
        --results r.jsonl --trees t.nwk
    Rscript - <<'R'
suppressMessages({library(ape); library(jsonlite)})
trees <- read.tree("t.nwk")
results <- lapply(readLines("r.jsonl"), fromJSON, simplifyVector = FALSE)
newick <- unlist(lapply(results, function(r) r$newick))
stopifnot(length(trees) == 5, identical(newick, readLines("t.nwk")))
labels <- function(r) sapply(r$clusters, function(c) paste(unlist(c), collapse = "+"))
interior <- function(t) t$edge.length[t$edge[, 2] > Ntip(t)]
tipEdge <- function(t, i) t$edge.length[t$edge[, 2] == i]
close <- function(a, b) abs(a - b) < 1e-12
four <- results[[1]]
places <- list(c(1, 2, 3, 4), c(1, 3, 2, 4), c(1, 4, 2, 3))
for (k in 1:3) {
    t <- trees[[k]]
    stopifnot(!is.rooted(t), identical(t$tip.label, labels(four)[places[[k]]]), length(interior(t)) == 1,
              close(sum(t$edge.length), four$s_values[[k]]))
}
ib <- results[[2]]
stopifnot(ib$tree == 2, close(interior(trees[[4]]), ib$interior_branch), close(sum(trees[[4]]$edge.length), ib$s_value))
# The CP on the interior node where the test gives one (a positive branch).
stopifnot(if (is.null(ib$cp)) all(trees[[4]]$node.label == "") else
          identical(as.numeric(trees[[4]]$node.label[2]), round(ib$cp, 4)))
rr <- results[[3]]
t <- trees[[5]]
stopifnot(identical(t$tip.label, labels(rr)), close(tipEdge(t, 1), rr$la), close(tipEdge(t, 2), rr$lb),
          close(sum(t$edge.length), rr$s_value))
cat("ape reads the", length(trees), "trees\n")
R
done
