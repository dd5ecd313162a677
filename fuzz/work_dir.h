// What the fuzz targets that run the whole program share: a private
// temporary folder to run in, holding the data file and, beside it, other
// spellings of the data file and the log (a symbolic link to each, a hard
// link to the data file) and a FIFO, so that an output name the fuzzer
// writes may hit any of them; and the checks on what a run leaves there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzzrun {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline std::string fileText(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string lowerCase(std::string_view text) {
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// "nan" or "inf" as a word of its own, in any case, as a stream prints a
// value that is not finite (a sign before it is part of no word).
inline bool showsNonFinite(std::string_view text) {
    const std::string t = lowerCase(text);
    auto letter = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(t[i])) != 0; };
    for (const char* w : {"nan", "inf"})
        for (std::size_t p = t.find(w); p != std::string::npos; p = t.find(w, p + 1))
            if ((p == 0 || !letter(p - 1)) && (p + 3 >= t.size() || !letter(p + 3))) return true;
    return false;
}

// Whether the outputs of a run on this input are checked for such words:
// names and text of the input reach them as written (a message quotes the
// "inf" of "0.5inf"), so only an input without "nan" and "inf" anywhere
// shows that they were computed.
inline bool outputsChecked(std::string_view input) {
    const std::string t = lowerCase(input);
    return t.find("nan") == std::string::npos && t.find("inf") == std::string::npos;
}

class WorkDir {
public:
    WorkDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/trev-fuzz-XXXXXX";
        check(mkdtemp(t.data()) != nullptr);
        path_ = t;
        home_ = open(".", O_RDONLY | O_DIRECTORY);
        check(home_ >= 0);
        // A large alignment goes to the fast engine: two threads, not one
        // per core, for every computation of every run.
        setenv("TREVANTA_THREADS", "2", 1);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Enters the folder with the data file d.txt (the text given) and the
    // other spellings; the log, when a run creates one, is out.log.
    void enter(std::string_view dataText) const {
        check(chdir(path_.c_str()) == 0);
        {
            std::ofstream f("d.txt", std::ios::binary);
            f.write(dataText.data(), static_cast<std::streamsize>(dataText.size()));
            check(f.good());
        }
        check(symlink("d.txt", "data_link") == 0 && link("d.txt", "data_hard") == 0 &&
              symlink("out.log", "log_link") == 0 && mkfifo("fifo", 0600) == 0);
    }
    // Back to where the fuzzer runs; everything the run wrote is removed.
    void leave() const {
        check(fchdir(home_) == 0);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    }

private:
    std::string path_;
    int home_ = -1;  // the folder the fuzzer was started in
};

}  // namespace fuzzrun
