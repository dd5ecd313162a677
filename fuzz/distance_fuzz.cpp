// Fuzz target for the distance reader in one layout: the input is the file
// after its title and type lines, which the target supplies (TREV_FUZZ_TYPE_WORD
// "distance" for the plain layout, "distmorvel" for the comma layout), so the
// fuzzer spends its time on the counts, population lines and the matrices.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostream null(nullptr);
    MFourCluster s;
    std::string text = "Fuzz\n" TREV_FUZZ_TYPE_WORD "\n";
    text.append(reinterpret_cast<const char*>(data), size);
    if (s.readDistanceText(text, ReaderSinks{null, null, null})) checkReadState(s);
    return 0;
}
