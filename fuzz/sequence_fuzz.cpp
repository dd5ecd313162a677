// Fuzz target for the sequence reader: any bytes as a sequence file end in a
// message or in a consistent analysis state, never in a crash, a hang or
// undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostream null(nullptr);
    MFourCluster s;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (s.readSequenceText(text, ReaderSinks{null, null, null})) checkReadState(s);
    return 0;
}
