// No input destroyed, nothing hung: the data file and the log are never
// overwritten however their names are spelled, special files are refused
// without blocking, an oversized data file is refused unread, a failed save
// keeps the earlier file, values too large for the analyses are refused
// when read, and CR-only line ends read as line ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

using e2e::contains;
using e2e::kPrograms;
using e2e::Session;

const char* const kData = "data/nuc_small.txt";
// Start-up, a four-cluster analysis that computes distances, then the rest.
std::vector<std::string> analysed(const std::string& logName, const std::vector<std::string>& rest) {
    std::vector<std::string> t = {kData, logName, "F", "2", "1", "2", "3+4", "5"};
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

void makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    close(fd);  // the name stays, a socket without a listener
}

// The log named as the data file, however spelled, ends the program at
// start-up and leaves the data file as it was.
TEST(StartUpProtection, TheDataFileIsNeverTakenForTheLog) {
    for (const char* prog : kPrograms) {
        Session s;
        const std::string original = s.dir.read(kData);
        fs::create_symlink("data/nuc_small.txt", s.dir.file("link.txt"));
        fs::create_hard_link(s.dir.file(kData), s.dir.file("hard.txt"));
        const std::string folder = fs::path(s.dir.path()).filename().string();
        for (const std::string& logName :
             {std::string(kData), std::string("./data/nuc_small.txt"), s.dir.file(kData),
              "../" + folder + "/data/nuc_small.txt", std::string("data/../data/nuc_small.txt"),
              std::string("link.txt"), std::string("hard.txt")}) {
            e2e::Run r = s.runKeys(prog, {kData, logName, "Q"});
            EXPECT_EQ(r.exitStatus, 0) << prog << " " << logName << "\n" << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText,
                                 "The output file is the data file: the data file is never overwritten\n"
                                 "Could not create output file\n"))
                << prog << " " << logName << "\n"
                << r.stdoutText;
            EXPECT_FALSE(contains(r.stdoutText, "Main menu")) << prog;
            EXPECT_EQ(s.dir.read(kData), original) << prog << " " << logName;
        }
    }
}

// A FIFO or a socket as the log is refused at once (a FIFO without a
// reader would block the open forever); character devices are written.
TEST(StartUpProtection, SpecialFilesAsTheLog) {
    for (const char* prog : kPrograms) {
        Session s;
        ASSERT_EQ(mkfifo(s.dir.file("fifo").c_str(), 0600), 0);
        makeSocket(s.dir.file("sock"));
        for (const char* logName : {"fifo", "sock"}) {
            e2e::Run r = s.runKeys(prog, {kData, logName, "Q"});
            ASSERT_FALSE(r.timedOut) << prog << " " << logName;
            EXPECT_EQ(r.exitStatus, 0) << prog << "\n" << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText,
                                 "The output file is a FIFO or a socket: only a file or a device is "
                                 "written\nCould not create output file\n"))
                << prog << " " << logName << "\n"
                << r.stdoutText;
        }
        // /dev/null as the log, and as the save too: a device holds nothing to lose.
        e2e::Run r = s.runKeys(prog, analysed("/dev/null", {"S", "/dev/null", "Q"}));
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, "Test Results")) << prog;
        EXPECT_TRUE(contains(r.stdoutText, "Output file name please:   /dev/null\n")) << prog;
        EXPECT_FALSE(contains(r.stdoutText, "Out file could not be created")) << prog << r.stdoutText;
    }
}

// A data file that is not a regular file is refused without being read (no
// block on a FIFO, no endless read of /dev/zero); one above 256 MiB is
// refused before it is read (trev486: one above 256 GiB).
TEST(StartUpProtection, DataFilesThatAreNotRegularOrTooLarge) {
    for (const char* prog : kPrograms) {
        const bool wide = std::string(prog) == "trev486";
        const std::uintmax_t limit = wide ? std::uintmax_t{256} << 30 : std::uintmax_t{256} << 20;
        Session s;
        ASSERT_EQ(mkfifo(s.dir.file("fifo").c_str(), 0600), 0);
        makeSocket(s.dir.file("sock"));
        {
            // A sparse file one byte over the limit: no disk space used.
            std::FILE* f = std::fopen(s.dir.file("huge.txt").c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            fs::resize_file(s.dir.file("huge.txt"), limit + 1);
        }
        const struct {
            const char* name;
            const char* message;
        } cases[] = {
            {"fifo", "Data file is not a regular file\n"},
            {"sock", "Data file is not a regular file\n"},
            {"/dev/zero", "Data file is not a regular file\n"},
            {"/dev/null", "Data file is not a regular file\n"},
            {"huge.txt", wide ? "Data file too large: at most 262144 MiB are read\n"
                              : "Data file too large: at most 256 MiB are read\n"},
        };
        for (const auto& c : cases) {
            e2e::Run r = s.runKeys(prog, {c.name, "out.log", "Q"});
            ASSERT_FALSE(r.timedOut) << prog << " " << c.name;
            EXPECT_EQ(r.exitStatus, 0) << prog << " " << c.name;
            EXPECT_TRUE(contains(r.stdoutText, std::string(c.message) + "Could not prepare data\n"))
                << prog << " " << c.name << "\n"
                << r.stdoutText;
            EXPECT_FALSE(s.dir.exists("out.log")) << prog;
        }
        // A data file of exactly the limit is read (and refused by its content);
        // trev486's limit is too large a file to scan in a test.
        if (wide) continue;
        fs::resize_file(s.dir.file("huge.txt"), std::uintmax_t{256} << 20);
        e2e::Run r = s.runKeys(prog, {"huge.txt", "out.log", "Q"});
        EXPECT_TRUE(contains(r.stdoutText, "Data type (nucleotide/protein/distance) must be in the file\n"))
            << prog << "\n"
            << r.stdoutText.substr(0, 2000);
    }
}

// At S the data file and the log are refused, however spelled, and so are
// a FIFO and a socket; the menu comes back and nothing is changed.
TEST(SaveProtection, RefusedNamesLeaveEveryFileAsItWas) {
    const std::string again = "Out file could not be created\nHit any key to resume...";
    for (const char* prog : kPrograms) {
        Session s;
        const std::string original = s.dir.read(kData);
        fs::create_symlink("data/nuc_small.txt", s.dir.file("link.txt"));
        fs::create_symlink("out.log", s.dir.file("loglink"));
        ASSERT_EQ(mkfifo(s.dir.file("fifo").c_str(), 0600), 0);
        makeSocket(s.dir.file("sock"));
        const struct {
            const char* name;
            const char* reason;
        } cases[] = {
            {"data/nuc_small.txt", " is the data file: it is never overwritten\n"},
            {"./data/../data/nuc_small.txt", " is the data file: it is never overwritten\n"},
            {"link.txt", " is the data file: it is never overwritten\n"},
            {"out.log", " is the output log: it is only appended to\n"},
            {"loglink", " is the output log: it is only appended to\n"},
            {"fifo", " is a FIFO or a socket: only a file or a device is written\n"},
            {"sock", " is a FIFO or a socket: only a file or a device is written\n"},
        };
        std::vector<std::string> rest;
        for (const auto& c : cases) rest.insert(rest.end(), {"S", c.name});
        rest.push_back("Q");
        e2e::Run r = s.runKeys(prog, analysed("out.log", rest));
        ASSERT_FALSE(r.timedOut) << prog;
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        std::size_t at = 0;
        for (const auto& c : cases) {
            const std::string expected =
                "Output file name please:   " + std::string(c.name) + "\nThe file " + c.name + c.reason + again;
            const std::size_t p = r.stdoutText.find(expected, at);
            EXPECT_NE(p, std::string::npos) << prog << " " << c.name << "\n" << r.stdoutText.substr(at);
            if (p != std::string::npos) at = p;
        }
        EXPECT_EQ(s.dir.read(kData), original) << prog;
        const std::string log = s.dir.read("out.log");
        EXPECT_EQ(log.rfind(e2e::logHeader(kData), 0), 0u) << prog;
        EXPECT_TRUE(contains(log, "******------*******")) << prog;
        EXPECT_FALSE(contains(log, "\ndistance\n")) << prog;
    }
}

// A save replaces an earlier file only when written completely: a save to
// /dev/full reports the failure, a save over an earlier file through a
// symbolic link replaces the link's target, keeps the link and keeps the
// earlier target as its backup.
TEST(SaveProtection, SavesReplaceWholeFilesOnly) {
    for (const char* prog : kPrograms) {
        Session s;
        s.dir.write("earlier.txt", "an earlier save\n");
        fs::create_symlink("earlier.txt", s.dir.file("savelink"));
        e2e::Run r = s.runKeys(prog, analysed("out.log", {"S", "/dev/full", "S", "savelink", "Q"}));
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText,
                             "Output file name please:   /dev/full\n"
                             "Error: the file /dev/full could not be written completely\n"))
            << prog << "\n"
            << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText,
                             "Output file name please:   savelink\n"
                             "The earlier earlier.txt is kept as earlier.txt~\nHit any key to resume..."))
            << prog << "\n"
            << r.stdoutText;
        EXPECT_TRUE(fs::is_symlink(s.dir.file("savelink"))) << prog;
        const std::string saved = s.dir.read("earlier.txt");
        EXPECT_EQ(saved.rfind("Small nucleotide alignment", 0), 0u) << prog << saved;
        EXPECT_EQ(s.dir.read("earlier.txt~"), "an earlier save\n") << prog;
        std::size_t entries = 0;  // no temporary file left behind
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir.path())) ++entries;
        EXPECT_EQ(entries, 5u) << prog;  // data, out.log, earlier.txt, earlier.txt~, savelink
    }
}

// A run of a program through bash, in the session's folder: the script
// gets the program as $0 (and redirects or limits it); standard output and
// error of the script are captured together.
e2e::Run throughShell(const Session& s, const char* prog, const std::string& script,
                      const std::vector<std::string>& tokens) {
    return e2e::run("/bin/bash", {"-c", script, e2e::program(prog)}, e2e::keys(tokens), s.dir.path(), 30);
}

std::vector<std::string> leftovers(const e2e::TempDir& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".trevanta-", 0) == 0 || n.find(".lock") != std::string::npos) v.push_back(n);
    }
    return v;
}

// A second session on the same names keeps the earlier log and the earlier
// save as NAME~ (an older NAME~ replaced) and says so in one line; the
// keystrokes are those of a first session, and the log is the one a
// session in a fresh folder writes.
TEST(KeptFiles, AnEarlierLogAndAnEarlierSaveAreKept) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        const std::vector<std::string> keys = analysed("out.log", {"S", "saved.txt", "Q"});
        Session fresh;
        const e2e::Run first = fresh.runKeys(prog, keys);
        EXPECT_FALSE(contains(first.stdoutText, " is kept as ")) << first.stdoutText;

        Session s;
        s.dir.write("out.log", "an earlier log\n");
        s.dir.write("out.log~", "an older log\n");
        s.dir.write("saved.txt", "an earlier save\n");
        const e2e::Run r = s.runKeys(prog, keys);
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText,
                             "Write output to file          : out.log\n"
                             "The earlier out.log is kept as out.log~\n"
                             "Hit any key to resume..."))
            << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText,
                             "Output file name please:   saved.txt\n"
                             "The earlier saved.txt is kept as saved.txt~\n"
                             "Hit any key to resume..."))
            << r.stdoutText;
        EXPECT_EQ(s.dir.read("out.log~"), "an earlier log\n");
        EXPECT_EQ(s.dir.read("saved.txt~"), "an earlier save\n");
        EXPECT_EQ(s.dir.read("out.log"), fresh.dir.read("out.log"));
        EXPECT_EQ(s.dir.read("saved.txt"), fresh.dir.read("saved.txt"));
        EXPECT_TRUE(leftovers(s.dir).empty());
    }
}

// The name an earlier file would be kept under is never the data file or
// the log: the log is then refused at start-up, the save at S, and nothing
// is changed.
TEST(KeptFiles, ABackupNameThatIsTheDataFileOrTheLogIsRefused) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        Session s;
        s.dir.copyIn(s.dir.file(kData), "d.txt~");
        const std::string data = s.dir.read("d.txt~");
        s.dir.write("d.txt", "a file named like the data file\n");
        s.dir.write("out.log", "a file named like the log\n");

        const e2e::Run startUp = s.runKeys(prog, {"d.txt~", "d.txt", "Q"});
        EXPECT_EQ(startUp.exitStatus, 0) << startUp.stdoutText;
        EXPECT_TRUE(contains(startUp.stdoutText,
                             "The earlier d.txt cannot be kept as d.txt~: that is the data file\n"
                             "Could not create output file\n"))
            << startUp.stdoutText;
        EXPECT_EQ(s.dir.read("d.txt~"), data);
        EXPECT_EQ(s.dir.read("d.txt"), "a file named like the data file\n");

        const e2e::Run save =
            s.runKeys(prog, {"d.txt~", "out.log~", "F", "2", "1", "2", "3+4", "5", "S", "d.txt", "S", "out.log", "Q"});
        EXPECT_EQ(save.exitStatus, 1) << save.stdoutText;
        for (const char* refused : {"The file d.txt~ is the data file: the earlier d.txt cannot be kept under that "
                                    "name\nOut file could not be created\nHit any key to resume...",
                                    "The file out.log~ is the output log: the earlier out.log cannot be kept under "
                                    "that name\nOut file could not be created\nHit any key to resume..."})
            EXPECT_TRUE(contains(save.stdoutText, refused)) << refused << "\n" << save.stdoutText;
        EXPECT_EQ(s.dir.read("d.txt~"), data);
        EXPECT_EQ(s.dir.read("d.txt"), "a file named like the data file\n");
        EXPECT_EQ(s.dir.read("out.log"), "a file named like the log\n");
        EXPECT_TRUE(contains(s.dir.read("out.log~"), "******------*******"));
    }
}

// A log that cannot be created says why on a line of its own; so does a
// log that is the program's own standard output, which the reports would
// write over the transcript.
TEST(StartUpProtection, ALogThatCannotBeCreatedSaysWhy) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        Session s;
        fs::create_directory(s.dir.file("folder"));
        const struct {
            const char* log;
            const char* lines;
        } cases[] = {
            {"nodir/out.log", "Could not create output file\nnodir/out.log: No such file or directory\n"},
            {"folder", "Could not create output file\nfolder: Is a directory\n"},
        };
        for (const auto& c : cases) {
            const e2e::Run r = s.runKeys(prog, {kData, c.log, "Q"});
            EXPECT_EQ(r.exitStatus, 0) << c.log;
            EXPECT_TRUE(contains(r.stdoutText, std::string(": ") + c.log + "\n" + c.lines)) << r.stdoutText;
        }
        for (const char* log : {"t.txt", "/dev/stdout"}) {
            const e2e::Run r = throughShell(s, prog, "exec \"$0\" > t.txt", {kData, log, "Q"});
            EXPECT_EQ(r.exitStatus, 0) << log;
            EXPECT_TRUE(contains(s.dir.read("t.txt"),
                                 "The output file is this program's standard output or standard error: give a file "
                                 "of its own\nCould not create output file\n"))
                << s.dir.read("t.txt");
            EXPECT_FALSE(s.dir.exists("t.txt~"));
        }
    }
}

// A transcript appended to the data file never writes into it: the session
// ends at once, its messages on standard error (or nowhere, when that is
// the data file too), and the data file is as it was.
TEST(StartUpProtection, ATranscriptOnTheDataFileLeavesItAsItWas) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        Session s;
        const std::string original = s.dir.read(kData);
        fs::create_symlink(kData, s.dir.file("link.txt"));
        for (const char* script : {"exec \"$0\" >> data/nuc_small.txt", "exec \"$0\" >> link.txt",
                                   "exec \"$0\" >> data/nuc_small.txt 2>&1", "exec \"$0\" 1<> data/nuc_small.txt"}) {
            const e2e::Run r = throughShell(s, prog, script, {kData, "out.log", "F", "2", "1", "2", "3+4", "5", "Q"});
            EXPECT_EQ(r.exitStatus, 0) << script;
            if (!contains(script, "2>&1")) {
                EXPECT_TRUE(contains(r.stdoutText,
                                     "Give the input data file name : data/nuc_small.txt\n"
                                     "Standard output is the data file: the transcript is never written into it\n"
                                     "Could not prepare data\n"))
                    << script << "\n"
                    << r.stdoutText;
            }
            EXPECT_EQ(s.dir.read(kData), original) << script;
            EXPECT_FALSE(s.dir.exists("out.log")) << script;
        }
        // Any other file takes the whole transcript.
        const e2e::Run other = throughShell(s, prog, "exec \"$0\" >> t.txt", {kData, "out.log", "Q"});
        EXPECT_EQ(other.exitStatus, 1);
        EXPECT_TRUE(contains(s.dir.read("t.txt"), "Give the input data file name : data/nuc_small.txt\n"));
        EXPECT_TRUE(contains(s.dir.read("t.txt"), " Bye bye..\n"));
    }
}

// S to the program's own standard output or standard error, by any name,
// writes the saved file through the stream: the file the stream goes to
// keeps the whole transcript, and no earlier file is kept or replaced.
TEST(SaveProtection, SavesToAStandardStreamAreWrittenThroughIt) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        Session s;
        const e2e::Run r = throughShell(
            s, prog, "exec \"$0\" > t.txt 2> e.txt",
            analysed("out.log", {"S", "/dev/stdout", "S", "t.txt", "S", "/dev/stderr", "S", "/proc/self/fd/2", "Q"}));
        EXPECT_EQ(r.exitStatus, 1);
        const std::string transcript = s.dir.read("t.txt"), errors = s.dir.read("e.txt");
        EXPECT_EQ(transcript.rfind("  \xE2\x94\x82", 0), 0u) << transcript.substr(0, 200);  // the banner, first
        EXPECT_TRUE(contains(transcript, " Bye bye..\n")) << transcript;
        EXPECT_EQ(e2e::count(transcript, "gaps and ambiguities\ndistance\n"), 2u) << transcript;
        EXPECT_TRUE(contains(transcript, "Output file name please:   /dev/stdout\nSmall nucleotide alignment: "))
            << transcript;
        EXPECT_EQ(e2e::count(errors, "gaps and ambiguities\ndistance\n"), 2u) << errors;
        EXPECT_FALSE(contains(transcript, "could not be")) << transcript;
        EXPECT_FALSE(s.dir.exists("t.txt~"));
        EXPECT_TRUE(leftovers(s.dir).empty());
    }
}

// Under a file size limit a save that does not fit is reported as any
// failed write; the program goes on (exit status 1 after Q, not the
// signal's 153), the earlier file is whole and no temporary is left.
TEST(SaveProtection, AFileSizeLimitFailsTheSaveNotTheProgram) {
    signal(SIGXFSZ, SIG_DFL);  // as a shell starts a program; an ignored signal would hide the fault
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        Session s;
        s.dir.write("saved.txt", "an earlier save\n");
        // 1 KiB (bash's blocks): the log of one analysis fits, the saved
        // file does not; the transcript goes through a pipe, outside the limit.
        const e2e::Run r = throughShell(s, prog, "(ulimit -f 1; \"$0\"; echo $? > status) | cat",
                                        analysed("out.log", {"S", "saved.txt", "Q"}));
        EXPECT_EQ(s.dir.read("status"), "1\n") << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText,
                             "Output file name please:   saved.txt\n"
                             "Error: the file saved.txt could not be written completely\n"))
            << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, " Bye bye..\n"));
        EXPECT_EQ(s.dir.read("saved.txt"), "an earlier save\n");
        EXPECT_FALSE(s.dir.exists("saved.txt~"));
        EXPECT_TRUE(contains(s.dir.read("out.log"), "******------*******"));
        EXPECT_TRUE(leftovers(s.dir).empty());
    }
}

std::string crOnly(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

// Values so large that the sums and variances of the analyses would
// overflow are refused when read, with the line that holds them.
TEST(DistanceFileNumbers, ValuesTooLargeForTheAnalysesAreRefused) {
    auto file = [](const std::string& distances, const std::string& firstVariance, const std::string& mult) {
        return "Huge values\ndistance\n4 4 " + mult + "\n#{a} 1\n#{b} 1\n#{c} 1\n#{d} 1\n" + distances + "\n" +
               firstVariance + "\n0 1\n0 0 1\n0 0 0 1\n0 0 0 0 1\n0 0 0 0 0 1\n";
    };
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {file("1.03e308 0.1 0.1 0.1 0.1 0.1", "1", "1"),
         "Error: the distance of populations 2 and 1 at line 8 is too large to be held (at most 1e+100)\n"},
        {file("0.1 0.1 0.1\n0.1 0.1 2e100", "1", "1"),
         "Error: the distance of populations 4 and 3 at line 9 is too large to be held (at most 1e+100)\n"},
        // Lines counted alike when they end in CR alone.
        {crOnly(file("0.1 0.1 0.1\n0.1 0.1 2e100", "1", "1")),
         "Error: the distance of populations 4 and 3 at line 9 is too large to be held (at most 1e+100)\n"},
        {file("0.1 0.1 0.1 0.1 0.1 0.1", "1e300", "1"),
         "Error: the variance of populations 2 and 1 at line 9, divided by the multiplier 1, is too large to be "
         "held (at most 1e+100)\n"},
        {file("0.1 0.1 0.1 0.1 0.1 0.1", "1", "1e-101"),
         "Error: the variance of populations 2 and 1 at line 9, divided by the multiplier 1e-101, is too large to "
         "be held (at most 1e+100)\n"},
    };
    for (const char* prog : kPrograms)
        for (const auto& c : cases) {
            e2e::TempDir dir;
            dir.write("d.txt", c.text);
            e2e::Run r = e2e::run(e2e::program(prog), {}, e2e::keys({"d.txt", "out.log", "Q"}), dir.path(), 30);
            EXPECT_EQ(r.exitStatus, 0) << prog;
            EXPECT_TRUE(contains(r.stdoutText, std::string(c.message) + "Could not prepare data\n")) << prog << "\n"
                                                                                                     << r.stdoutText;
        }
}

// The largest values held still give finite reports; two best-tree
// differences correlated exactly -1 give no chi-square value (-2) where
// the probability would not be a number.
TEST(DistanceFileNumbers, NoReportShowsNanOrInf) {
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("big.txt",
                  "Largest values\ndistance\n4 4 1\n#{a} 1\n#{b} 1\n#{c} 1\n#{d} 1\n"
                  "1e100 9e99 8e99 7e99 6e99 1e100\n1e100\n0 1e100\n0 0 1e100\n0 0 0 1e100\n0 0 0 0 1e100\n"
                  "0 0 0 0 0 1e100\n");
        e2e::Run r = e2e::run(e2e::program(prog), {"qmvlexo", "1e30"},
                              e2e::keys({"big.txt", "out.log", "F", "1", "2", "3", "4", "I", "N", "1", "R", "1", "2",
                                         "3", "W", "N", "Q"}),
                              dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const std::string log = dir.read("out.log");
        EXPECT_TRUE(contains(log, "******------*******")) << prog << log;
        for (const char* bad : {"nan", "inf", "NaN", "Inf"}) EXPECT_FALSE(contains(log, bad)) << prog << "\n" << log;

        Session s;
        e2e::Run sat = s.runKeys(prog, {"data/saturated.txt", "out.log", "D", "2", "F", "1", "2", "3", "4", "Q"});
        const std::string satLog = s.dir.read("out.log");
        EXPECT_TRUE(contains(satLog, "Probability that difference between three S-values is significant: CP =    -2\n"))
            << prog << satLog;
        for (const char* bad : {"nan", "inf"}) EXPECT_FALSE(contains(satLog, bad)) << prog << satLog;
    }
}

// A data file with CR-only line ends gives the same session and the same
// log as with line feeds.
TEST(LineEnds, CarriageReturnsAloneEndLines) {
    for (const char* prog : kPrograms)
        for (const char* name : {"nuc_small.txt", "dist_plain.txt", "dist_morvel.txt"}) {
            Session s;
            const std::string text = s.dir.read(std::string("data/") + name), cr = crOnly(text);
            s.dir.write(std::string("cr_") + name, cr);
            s.dir.write(std::string("lf_") + name, text);
            const bool distance = name[0] == 'd';
            auto tokens = [&](const std::string& file) {
                std::vector<std::string> t = {file, "out.log", "F"};
                if (!distance) t.push_back("2");
                for (const char* k : {"1", "2", "3+4", "5", "Q"}) t.push_back(k);
                return t;
            };
            e2e::Run lf = s.runKeys(prog, tokens("lf_" + std::string(name)));
            const std::string lfLog = s.dir.read("out.log");
            e2e::Run crRun = s.runKeys(prog, tokens("cr_" + std::string(name)));
            const std::string crLog = s.dir.read("out.log");
            EXPECT_EQ(crRun.exitStatus, 1) << prog << " " << name << "\n" << crRun.stdoutText;
            EXPECT_TRUE(contains(crLog, "******------*******")) << prog << " " << name;
            auto body = [](const std::string& log) { return log.substr(log.find('\n')); };  // past the header
            EXPECT_EQ(body(crLog), body(lfLog)) << prog << " " << name;
        }
}

}  // namespace

// Piped data larger than the memory the program may have is refused with a
// message, not ended by the allocator (trev486 reads up to 256 GiB).
TEST(StartUpProtection, PipedDataBeyondTheMemoryAvailableIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory admits no bound on the address space";
#endif
    e2e::TempDir dir;
    const std::string script =
        "ulimit -v 600000; head -c 700000000 /dev/zero | OPENBLAS_NUM_THREADS=1 \"$0\" --data - --log out.log "
        "--clusters '1;2' --between; echo $? > status";
    const e2e::Run r = e2e::run("/bin/bash", {"-c", script, e2e::program("trev486")}, "", dir.path(), 60);
    EXPECT_EQ(dir.read("status"), "1\n") << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Not enough memory to read the data file from standard input")) << r.stdoutText;
    EXPECT_FALSE(dir.exists("out.log"));
}
