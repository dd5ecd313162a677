// Running the built programs as a user does: keystrokes on standard input,
// a working folder holding the data files, the output log read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct Run {
    int exitStatus = -1;     // -1 when the program did not exit normally
    std::string stdoutText;  // standard output and error together
    std::string stderrText;  // standard error alone, for runWithStdout
    bool timedOut = false;
};

// The path of a built program ("trevanta" or "trev486").
std::string program(const std::string& name = "trevanta");
// A folder of this source tree (test/sessions, test/data, examples).
std::string sourcePath(const std::string& relative);

// A fresh temporary folder, removed by its destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void copyIn(const std::string& from, const std::string& name) const;  // file or folder

private:
    std::string path_;
};

// Runs a program in dir with the given arguments and standard input; stdout
// and stderr are captured together.  The run is killed after timeoutSeconds.
Run run(const std::string& programPath, const std::vector<std::string>& args, const std::string& input,
        const std::string& dir, int timeoutSeconds = 60);

// Runs a program as run() does, its standard output on the file stdoutPath
// (empty: a pipe whose reader has gone) and its standard error captured
// alone in Run::stderrText.
Run runWithStdout(const std::string& programPath, const std::string& input, const std::string& dir,
                  const std::string& stdoutPath, int timeoutSeconds = 60, const std::vector<std::string>& args = {});

// A run whose keystrokes arrive in two parts through a pipe: first, then,
// once ready() holds (polled while the program waits for more keys),
// between() is called and second is sent.  Standard output and error are
// captured together.
Run runInTwoParts(const std::string& programPath, const std::string& dir, const std::string& first,
                  const std::function<bool()>& ready, const std::function<void()>& between, const std::string& second,
                  int timeoutSeconds = 30);

std::string readFile(const std::string& path);

// A working folder holding the reference data files under data/, in which
// the programs run.
struct Session {
    TempDir dir;
    Session();
    // The keystrokes given as they are, or one token a line.
    Run run(const std::string& program, const std::string& input, const std::vector<std::string>& args = {}) const;
    Run runKeys(const std::string& program, const std::vector<std::string>& tokens,
                const std::vector<std::string>& args = {}) const;
};

// Both programs, which must behave alike.
inline const char* const kPrograms[] = {"trevanta", "trev486"};
// Keystrokes, one token a line, as a user types them.
std::string keys(const std::vector<std::string>& tokens);
bool contains(const std::string& text, const std::string& part);
std::size_t count(const std::string& text, const std::string& part);
// The one line the output log holds after start-up.
std::string logHeader(const std::string& dataFile);

}  // namespace e2e
