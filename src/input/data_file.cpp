// The data file: mapped (a regular file of bounded size only), its
// title line and type word read, then handed to the sequence or the
// distance reader.
#include "input/file_safety.h"
#include "input/foreign_format.h"
#include "input/mapped_file.h"
#include "input/reader_common.h"
#include "state/MFourCluster.h"
#include "state/memory_budget.h"

ReadOutcome MFourCluster::readDataFile(const std::string& fileName, ReaderSinks sinks) {
    MappedText mapped;
    switch (mapped.open(fileName)) {
        case LoadResult::Loaded: {
            if (mapped.unmapped()) {
                sinks.dialog << "Not enough memory to read the data file (" << memorySize(mapped.size()) << ")\n";
                break;
            }
            const std::string_view text = mapped.text();
            const files::ShortenedDataGuard shortened;
            ReadOutcome outcome = readDataText(text, sinks);
            if (outcome.kind == ReadOutcome::Refused) {
                // An alignment in a foreign format: say how to convert it.
                const ForeignFormat foreign = recogniseForeignFormat(text.substr(0, 65536));
                if (foreign != ForeignFormat::None) sinks.dialog << importCommandHint(foreign, fileName) << "\n";
            }
            return outcome;
        }
        case LoadResult::NotFound:
            // A folder is there but is no file: say so, not that nothing is found.
            sinks.dialog << (files::kindOf(fileName) == files::Kind::Directory ? "Data file is a directory\n"
                                                                               : "Data file not found\n");
            break;
        case LoadResult::NotRegular: sinks.dialog << "Data file is not a regular file\n"; break;
        case LoadResult::OutOfMemory:
            sinks.dialog << "Not enough memory to read the data file (" << memorySize(mapped.size()) << ")\n";
            break;
        case LoadResult::TooLarge:
            sinks.dialog << "Data file too large: at most " << (kMaxDataFileBytes >> 20) << " MiB are read\n";
            break;
    }
    return ReadOutcome{ReadOutcome::Refused};
}

ReadOutcome MFourCluster::readDataText(std::string_view text, ReaderSinks sinks) {
    TextScanner sc(text);
    title = sc.readLine(kMaxTitle);
    int type = dataTypeOfWord(lowerCase(sc.readWord()));
    if (type < 0) {
        sinks.dialog << "Data type (nucleotide/protein/distance) must be in the file\n";
        return ReadOutcome{ReadOutcome::Refused};
    }
    dataType = static_cast<Int>(type);
    return type == kDistanceData ? readDistanceText(text, sinks) : readSequenceText(text, sinks);
}
