#include "input/reader_common.h"

#include <cctype>

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 0 nucleotide, 1 protein, 2 distance, -1 unknown; nucleotide keywords first.
int dataTypeOfWord(const std::string& lowerWord) {
    auto has = [&](const char* k) { return lowerWord.find(k) != std::string::npos; };
    if (has("nuc") || has("dna") || has("rna")) return 0;
    if (has("protein")) return 1;
    if (has("dist")) return 2;
    return -1;
}

std::string typeWordOf(TextScanner& sc) {
    sc.skipLine();
    return lowerCase(sc.readWord());
}
