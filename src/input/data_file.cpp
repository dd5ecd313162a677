// Data file dispatch (title line and type word) and the group registry.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "console/console.h"
#include "input/reader_common.h"
#include "state/MFourCluster.h"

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

// The type word of a data file, lower-cased: the first word after line 1.
std::string typeWordOf(TextScanner& sc) {
    sc.skipLine();
    return lowerCase(sc.readWord());
}

bool MFourCluster::readDataFile(const std::string& fileName) {
    auto clear = [] {
        con::console().clear(con::Dialog);
        con::console().clear(con::Status);
    };
    return readDataFile(fileName, ReaderSinks{con::dialog(), con::status(), con::out(), clear});
}

bool MFourCluster::readDataFile(const std::string& fileName, ReaderSinks sinks) {
    std::string text;
    if (!loadTextFile(fileName, text)) {
        sinks.dialog << "Data file not found\n";
        return false;
    }
    return readDataText(text, sinks);
}

bool MFourCluster::readDataText(std::string_view text, ReaderSinks sinks) {
    TextScanner sc(text);
    title = sc.readLine(kMaxTitle);
    int type = dataTypeOfWord(lowerCase(sc.readWord()));
    if (type < 0) {
        sinks.dialog << "Data type (nucleotide/protein/distance) must be in the file\n";
        return false;
    }
    dataType = static_cast<Int>(type);
    return type == 2 ? readDistanceText(text, sinks) : readSequenceText(text, sinks);
}

bool MFourCluster::readSequenceFile(const std::string& fileName, ReaderSinks sinks) {
    std::string text;
    if (!loadTextFile(fileName, text)) {
        sinks.dialog << "Data file not found\n";
        return false;
    }
    return readSequenceText(text, sinks);
}

bool MFourCluster::readDistanceFile(const std::string& fileName, ReaderSinks sinks) {
    std::string text;
    if (!loadTextFile(fileName, text)) {
        sinks.dialog << "Data file not found\n";
        return false;
    }
    return readDistanceText(text, sinks);
}

Int MFourCluster::registerGroup(const std::string& name) {
    for (int i = 0; i < groupCount; ++i)
        if (groupName[i] == name) {
            ++groupSize[i];
            return static_cast<Int>(i);
        }
    if (groupCount == kMaxGroups) return -1;
    try {
        groupName[groupCount] = name;
    } catch (const std::bad_alloc&) {
        con::dialog() << "Could not allocate population name space\n";
        std::exit(0);
    }
    groupSize[groupCount] = 1;
    ++groupCount;
    return static_cast<Int>(groupCount - 1);
}
