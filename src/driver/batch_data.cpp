// The batch mode's data: a file, or standard input for the name "-", read
// whole and identified by the bytes read.
#include <nettle/sha2.h>
#include <unistd.h>

#include <cstdint>

#include "driver/batch_run.h"
#include "input/foreign_format.h"
#include "input/text_scanner.h"

namespace trev::batch {

namespace {

FileIdentity identityOfText(const std::string& text) {
    FileIdentity id;
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char* const kHex = "0123456789abcdef";
    for (std::uint8_t b : digest) {
        id.sha256 += kHex[b >> 4];
        id.sha256 += kHex[b & 15];
    }
    id.size = text.size();
    id.ok = true;
    return id;
}

}  // namespace

bool BatchRun::readData(ReaderSinks sinks) {
    if (r_.dataFile != "-") {
        // A file too large to be read is not hashed either.
        identity_ = identifyFile(r_.dataFile, kMaxDataFileBytes);
        return static_cast<bool>(state_->readDataFile(r_.dataFile, sinks));
    }
    // A terminal would wait for a file typed in to its end: the data is
    // piped or redirected in.
    if (isatty(0)) {
        sinks.dialog << "Standard input is a terminal: pipe or redirect the data file into it\n";
        return false;
    }
    std::string text;
    switch (loadStandardInput(text)) {
        case LoadResult::Loaded: break;
        case LoadResult::TooLarge:
            sinks.dialog << "Data file too large: at most " << (kMaxDataFileBytes >> 20) << " MiB are read\n";
            return false;
        case LoadResult::OutOfMemory:
            sinks.dialog << "Not enough memory to read the data file from standard input\n";
            return false;
        case LoadResult::NotFound:
        case LoadResult::NotRegular: sinks.dialog << "Standard input could not be read\n"; return false;
    }
    identity_ = identityOfText(text);
    const ReadOutcome outcome = state_->readDataText(text, sinks);
    if (outcome.kind == ReadOutcome::Refused) {
        const ForeignFormat foreign = recogniseForeignFormat(std::string_view(text).substr(0, 65536));
        if (foreign != ForeignFormat::None) sinks.dialog << importCommandHint(foreign, "-") << "\n";
    }
    return static_cast<bool>(outcome);
}

}  // namespace trev::batch
