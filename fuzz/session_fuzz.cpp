// Fuzz target for a whole scripted session: the input is the text of a data
// file, a NUL byte, then the keystrokes typed after the two file names.  The
// session runs through the driver in-process, as the program runs it, on a
// data file and an output log in a private temporary directory; the files a
// session writes there are removed after each run.  Every '/' of the
// keystrokes is read as '_', so no name typed can reach outside that
// directory.  Any input must end in Q or at the end of the keystrokes, never
// in a crash, a hang or undefined behaviour.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cluster/cluster_lines.h"
#include "console/keyboard.h"
#include "driver/driver.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct WorkDir {
    std::string path;
    int home = -1;  // the directory the fuzzer was started in
    WorkDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/trev-session-fuzz-XXXXXX";
        check(mkdtemp(t.data()) != nullptr);
        path = t;
        home = open(".", O_RDONLY | O_DIRECTORY);
        check(home >= 0);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void enter() const { check(chdir(path.c_str()) == 0); }
    void leave() const {
        check(fchdir(home) == 0);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove_all(e.path(), ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static WorkDir dir;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = std::min(input.find('\0'), input.size());
    std::string keys = "d.txt\nout.log\n";
    if (cut < input.size()) keys.append(input.substr(cut + 1));
    std::replace(keys.begin() + 14, keys.end(), '/', '_');

    dir.enter();
    {
        std::ofstream f("d.txt", std::ios::binary);
        f.write(input.data(), static_cast<std::streamsize>(cut));
        check(f.good());
    }
    previousClusterLines() = {};
    trev::reportMultiplier = 1.0f;
    con::keyboard().setSource(con::Keyboard::fromString(keys));
    const int code = trev::runSessionInProcess();
    dir.leave();
    check(code == 0 || code == 1);
    return 0;
}
