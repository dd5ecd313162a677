// Fuzz target for a whole scripted session: the input is the text of a data
// file, a NUL byte, then the keystrokes typed after the two file names.  The
// session runs through the driver in-process, as the program runs it, on a
// data file and an output log in a private temporary directory; the files a
// session writes there are removed after each run.  Beside them lie other
// spellings of the two files (a symbolic link to each, a hard link to the data
// file) and a FIFO, so that a save name typed may hit any of them.  Every '/' of the
// keystrokes is read as '_', so no name typed can reach outside that
// directory.  Any input must end in Q or at the end of the keystrokes, never
// in a crash, a hang or undefined behaviour; the data file is never changed;
// the output log, once created, keeps its header line (it is only appended
// to) and never shows a number that is not finite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "cluster/cluster_lines.h"
#include "console/keyboard.h"
#include "driver/driver.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string fileText(const char* name) {
    std::ifstream f(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string lowerCase(std::string_view s) {
    std::string l(s);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

// "nan" or "inf" as a word of its own, as a stream prints a value that is
// not finite (a sign before it is part of no word).
bool showsNonFinite(const std::string& lowerText) {
    for (const char* w : {"nan", "inf"})
        for (std::size_t p = lowerText.find(w); p != std::string::npos; p = lowerText.find(w, p + 1)) {
            auto letter = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(lowerText[i])) != 0; };
            if ((p == 0 || !letter(p - 1)) && (p + 3 >= lowerText.size() || !letter(p + 3))) return true;
        }
    return false;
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
        // A large alignment goes to the fast engine: two threads, not one
        // per core, for every computation of every run.
        setenv("TREVANTA_THREADS", "2", 1);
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
    check(symlink("d.txt", "data_link") == 0 && link("d.txt", "data_hard") == 0 &&
          symlink("out.log", "log_link") == 0 && mkfifo("fifo", 0600) == 0);
    previousClusterLines() = {};
    trev::reportMultiplier = 1.0f;
    con::keyboard().setSource(con::Keyboard::fromString(keys));
    const int code = trev::runSessionInProcess();
    check(code == 0 || code == 1);
    check(fileText("d.txt") == input.substr(0, cut));
    if (access("out.log", F_OK) == 0) {
        const std::string log = fileText("out.log");
        check(log.rfind("This output file is generated", 0) == 0);
        // Names from the data file and typed words reach the log as written:
        // only a "nan" or an "inf" that came from neither is a computed value.
        if (!showsNonFinite(lowerCase(input))) check(!showsNonFinite(lowerCase(log)));
    }
    dir.leave();
    return 0;
}
