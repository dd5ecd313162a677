// Fuzz target for a whole scripted session: the input is the text of a data
// file, a NUL byte, then the keystrokes typed after the two file names.  The
// session runs through the driver in-process, as the program runs it, in a
// private temporary folder (work_dir.h) on the data file d.txt and the
// output log out.log.  Every '/' of the keystrokes is read as '_', so no name
// typed can reach outside that folder.  Any input must end in Q or at the end
// of the keystrokes, never in a crash, a hang or undefined behaviour; the
// data file is never changed; the output log, once created, keeps its header
// line (it is only appended to) and never shows a number that is not finite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cluster/cluster_lines.h"
#include "console/keyboard.h"
#include "driver/driver.h"
#include "work_dir.h"

using fuzzrun::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzrun::WorkDir dir;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = std::min(input.find('\0'), input.size());
    std::string keys = "d.txt\nout.log\n";
    if (cut < input.size()) keys.append(input.substr(cut + 1));
    std::replace(keys.begin() + 14, keys.end(), '/', '_');

    dir.enter(input.substr(0, cut));
    previousClusterLines() = {};
    trev::reportMultiplier = 1.0f;
    con::keyboard().setSource(con::Keyboard::fromString(keys));
    const int code = trev::runSessionInProcess();
    check(code == 0 || code == 1);
    check(fuzzrun::fileText("d.txt") == input.substr(0, cut));
    if (access("out.log", F_OK) == 0) {
        const std::string log = fuzzrun::fileText("out.log");
        check(log.rfind("This output file is generated", 0) == 0);
        if (fuzzrun::outputsChecked(input)) check(!fuzzrun::showsNonFinite(log));
    }
    dir.leave();
    return 0;
}
