/*
 * Reads the type word and the counts of a data file from a shared scanner, so calls must follow
 * the file's order.
 */
#include "input/reader_common.h"

#include <cctype>

std::string lowerCase(std::string s) {
    // A negative char passed to tolower is undefined, hence the unsigned cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The nucleotide keywords are tried first.
int dataTypeOfWord(const std::string& lowerWord) {
    auto has = [&](const char* k) { return lowerWord.find(k) != std::string::npos; };
    // Matches anywhere in the word, so "mydna" counts as nucleotide.
    if (has("nuc") || has("dna") || has("rna")) return kNucleotideData;
    if (has("protein")) return kProteinData;
    if (has("dist")) return kDistanceData;
    return -1;
}

std::string typeWordOf(TextScanner& sc) {
    sc.skipLine();
    return lowerCase(sc.readWord());
}

std::optional<int> readCount(TextScanner& sc, std::ostream& out, const CountField& field) {
    long long n = 0;
    // An unreadable count becomes 0, which a positive least then refuses.
    if (sc.readInteger(n) != TextScanner::Num::Ok) n = 0;
    if (n < field.least) {
        out << field.tooFew;
        return std::nullopt;
    }
    if (n > field.most) {
        out << "At most " << field.most << field.tooManyEnd;
        return std::nullopt;
    }
    return static_cast<int>(n);
}
