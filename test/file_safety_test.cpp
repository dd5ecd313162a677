// File identity and special files: the checks that keep the data file and
// the log from being overwritten and keep opens from blocking.
#include "input/file_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

namespace fs = std::filesystem;

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("data/d.txt", "alignment\n");
        dir.write("other.txt", "other\n");
        fs::create_symlink("data/d.txt", dir.file("link"));
        fs::create_hard_link(dir.file("data/d.txt"), dir.file("hard"));
        fs::create_symlink("missing/new.txt", dir.file("dangling"));
        fs::create_directories(dir.file("missing"));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    e2e::TempDir dir;
};

TEST_F(FileSafety, SpellingsOfOneFileAreTheSameFile) {
    const std::string abs = dir.file("data/d.txt");
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"data/d.txt", "data/d.txt", true},
        {"data/d.txt", "./data/d.txt", true},
        {"data/d.txt", abs, true},
        {"data/d.txt", "data/../data/d.txt", true},
        {"data/d.txt", "link", true},
        {"data/d.txt", "hard", true},
        {"link", "hard", true},
        {"data/d.txt", "other.txt", false},
        {"data/d.txt", "data", false},
        // Names of files still to be created: the same entry of one directory.
        {"new.txt", "./new.txt", true},
        {"new.txt", dir.file("data/../new.txt"), true},
        {"new.txt", "data/new.txt", false},
        {"dangling", "missing/new.txt", true},
        {"dangling", "missing/./new.txt", true},
        {"nodir/x", "nodir/x", false},  // nothing to compare: not taken as one file
    };
    for (const auto& c : cases) EXPECT_EQ(files::sameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(FileSafety, KindsAndSizes) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("fifo", "fifolink");

    EXPECT_EQ(files::kindOf("data/d.txt"), files::Kind::Regular);
    EXPECT_EQ(files::kindOf("link"), files::Kind::Regular);
    EXPECT_EQ(files::kindOf("/dev/null"), files::Kind::CharDevice);
    EXPECT_EQ(files::kindOf("data"), files::Kind::Directory);
    EXPECT_EQ(files::kindOf("nothing"), files::Kind::Missing);
    EXPECT_TRUE(files::isFifoOrSocket("fifo"));
    EXPECT_TRUE(files::isFifoOrSocket("fifolink"));
    EXPECT_TRUE(files::isFifoOrSocket("sock"));

    EXPECT_EQ(files::regularFileSize("link"), 10u);
    EXPECT_FALSE(files::regularFileSize("fifo"));
    EXPECT_FALSE(files::regularFileSize("/dev/zero"));
    EXPECT_FALSE(files::regularFileSize("data"));
    EXPECT_FALSE(files::regularFileSize("nothing"));

    // Neither a FIFO without a reader nor one with a reader is opened.
    EXPECT_EQ(files::openOutput("fifo", true), -1);
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(files::openOutput("fifo", true), -1);
    EXPECT_EQ(files::openOutput("sock", false), -1);
    EXPECT_EQ(files::replaceFile("fifolink", "x"), files::WriteResult::SpecialFile);
    close(reader);
    close(sock);
}

TEST_F(FileSafety, ReplaceWritesThroughALinkAndKeepsTheMode) {
    dir.write("saved.txt", "earlier\n");
    chmod("saved.txt", 0640);
    fs::create_symlink("saved.txt", "savelink");
    ASSERT_EQ(files::replaceFile("savelink", "new content\n"), files::WriteResult::Written);
    EXPECT_TRUE(fs::is_symlink("savelink"));
    EXPECT_EQ(dir.read("saved.txt"), "new content\n");
    EXPECT_EQ(fs::status("saved.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(files::replaceFile("missing/fresh.txt", "fresh"), files::WriteResult::Written);
    EXPECT_EQ(dir.read("missing/fresh.txt"), "fresh");
    EXPECT_EQ(files::replaceFile("/dev/null", "gone"), files::WriteResult::Written);
    EXPECT_EQ(files::replaceFile("/dev/full", "lost"), files::WriteResult::Incomplete);
    EXPECT_EQ(files::replaceFile("nodir/x.txt", "x"), files::WriteResult::CannotCreate);
    const std::string longest(255, 's');  // the longest name a folder allows
    ASSERT_EQ(files::replaceFile(longest, "long"), files::WriteResult::Written);
    EXPECT_EQ(dir.read(longest), "long");
}

// The exit status of f() run in a child process under a file size limit of
// the given bytes, which makes a write fail as a full disk does (the
// signal ignored, as the programs ignore it); -1 when it did not exit.
template <class F>
int underSizeLimit(rlim_t bytes, F f) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(FileSafety, AFailedReplaceLeavesTheEarlierFileAndNoTemporary) {
    dir.write("saved.txt", "earlier\n");
    EXPECT_EQ(underSizeLimit(16,
                             [] {
                                 const auto r = files::replaceFile("saved.txt", std::string(100, 'x'));
                                 return r == files::WriteResult::Incomplete ? 0 : 1;
                             }),
              0);
    EXPECT_EQ(dir.read("saved.txt"), "earlier\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 7u);  // data, other.txt, link, hard, dangling, missing, saved.txt
}

// A name of the program's own standard output or standard error is written
// through the stream and never renamed over: the stream's file keeps what
// was written to it before and after.
TEST_F(FileSafety, StandardStreamsAreWrittenThroughNeverReplaced) {
    dir.write("stdout.txt", "before\n");
    struct stat before {};
    ASSERT_EQ(stat("stdout.txt", &before), 0);
    const int saved = dup(1);
    const int file = open("stdout.txt", O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    ASSERT_EQ(dup2(file, 1), 1);  // nothing is asserted until standard output is back
    close(file);
    const int streams[] = {files::standardStreamOf("/dev/stdout"), files::standardStreamOf("/proc/self/fd/1"),
                           files::standardStreamOf("stdout.txt"), files::standardStreamOf("other.txt")};
    const auto written = files::replaceFile("stdout.txt", "saved\n");
    const auto throughLink = files::replaceFile("/dev/stdout", "again\n");
    files::StagedOutput out;
    const auto opened = out.open("stdout.txt");
    out.write("staged\n");
    const bool committed = out.commit(files::Earlier::Keep);
    ASSERT_EQ(dup2(saved, 1), 1);
    close(saved);

    EXPECT_EQ(streams[0], 1);
    EXPECT_EQ(streams[1], 1);
    EXPECT_EQ(streams[2], 1);
    EXPECT_EQ(streams[3], -1);
    EXPECT_EQ(written, files::WriteResult::Written);
    EXPECT_EQ(throughLink, files::WriteResult::Written);
    EXPECT_EQ(opened, files::StagedOutput::Opened::Ok);
    EXPECT_TRUE(committed);
    EXPECT_EQ(dir.read("stdout.txt"), "before\nsaved\nagain\nstaged\n");
    struct stat st {};
    ASSERT_EQ(stat("stdout.txt", &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists("stdout.txt~"));
    EXPECT_TRUE(files::isDescriptorOf(0, "/dev/stdin"));
    EXPECT_FALSE(files::isDescriptorOf(1, "nothing"));
}

// An earlier file is kept as NAME~ (an older NAME~ replaced) only once the
// new file is complete; through a link, the link's target is the one kept.
// A backup name that cannot be taken changes nothing.
TEST_F(FileSafety, AnEarlierFileIsKeptAsItsBackup) {
    dir.write("saved.txt", "earlier\n");
    dir.write("saved.txt~", "older\n");
    fs::create_symlink("saved.txt", "savelink");
    EXPECT_EQ(files::backupName("savelink"), "saved.txt~");
    EXPECT_EQ(files::backupName("data/../saved.txt"), "data/../saved.txt~");

    const auto first = files::writeWhole("savelink", "second\n", files::Earlier::Keep);
    EXPECT_EQ(first.result, files::WriteResult::Written);
    EXPECT_EQ(first.earlier, "saved.txt");
    EXPECT_EQ(first.keptAs, "saved.txt~");
    EXPECT_EQ(dir.read("saved.txt"), "second\n");
    EXPECT_EQ(dir.read("saved.txt~"), "earlier\n");
    EXPECT_TRUE(fs::is_symlink("savelink"));

    const auto fresh = files::writeWhole("fresh.txt", "new\n", files::Earlier::Keep);
    EXPECT_EQ(fresh.result, files::WriteResult::Written);
    EXPECT_TRUE(fresh.keptAs.empty());
    EXPECT_FALSE(fs::exists("fresh.txt~"));
    EXPECT_EQ(files::writeWhole("/dev/null", "x", files::Earlier::Keep).keptAs, "");

    fs::create_directory("blocked.txt~");
    dir.write("blocked.txt~/inside", "x");
    dir.write("blocked.txt", "kept in place\n");
    const auto blocked = files::writeWhole("blocked.txt", "lost\n", files::Earlier::Keep);
    EXPECT_EQ(blocked.result, files::WriteResult::CannotCreate);
    EXPECT_TRUE(blocked.keepFailed);
    EXPECT_NE(blocked.error, 0);
    EXPECT_EQ(dir.read("blocked.txt"), "kept in place\n");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".trevanta-", 0), std::string::npos) << e.path();
}

// An output written over a run: nothing of it is seen, and no earlier file
// is touched, until it is committed; abandoned, or failed on a file size
// limit, it leaves the earlier file and no temporary or lock file.
TEST_F(FileSafety, StagedOutputsAppearWholeOrNotAtAll) {
    auto leftovers = [&] {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n.rfind(".trevanta-", 0) == 0 || n.find(".lock") != std::string::npos) v.push_back(n);
        }
        return v;
    };
    dir.write("out.log", "earlier\n");
    {
        files::StagedOutput out;
        ASSERT_EQ(out.open("out.log"), files::StagedOutput::Opened::Ok);
        EXPECT_TRUE(fs::exists(".out.log.lock"));
        ASSERT_TRUE(out.write("line 1\n"));
        ASSERT_TRUE(out.write("line 2\n"));
        EXPECT_EQ(dir.read("out.log"), "earlier\n");
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(dir.read("out.log"), "line 1\nline 2\n");
    EXPECT_TRUE(leftovers().empty());
    {
        files::StagedOutput out;
        ASSERT_EQ(out.open("out.log"), files::StagedOutput::Opened::Ok);
        out.write("never seen\n");
    }  // abandoned
    EXPECT_EQ(dir.read("out.log"), "line 1\nline 2\n");
    EXPECT_TRUE(leftovers().empty());

    files::StagedOutput fifo, folder, nowhere;
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    EXPECT_EQ(fifo.open("fifo"), files::StagedOutput::Opened::SpecialFile);
    EXPECT_EQ(folder.open("data"), files::StagedOutput::Opened::CannotCreate);
    EXPECT_EQ(folder.error(), EISDIR);
    EXPECT_EQ(nowhere.open("nodir/out.log"), files::StagedOutput::Opened::CannotCreate);
    EXPECT_EQ(nowhere.error(), ENOENT);

    EXPECT_EQ(underSizeLimit(64,
                             [] {
                                 files::StagedOutput big;
                                 if (big.open("out.log") != files::StagedOutput::Opened::Ok) return 1;
                                 if (!big.write(std::string(40, 'a'))) return 2;
                                 if (big.write(std::string(40, 'b'))) return 3;
                                 if (big.write("c")) return 4;  // nothing more after a failure
                                 if (big.error() != EFBIG) return 5;
                                 return big.commit() ? 6 : 0;
                             }),
              0);
    EXPECT_EQ(dir.read("out.log"), "line 1\nline 2\n");
    EXPECT_TRUE(leftovers().empty());
}

// Texts written to a standard stream that is a regular file are whole: one
// that does not go in whole is cut off again (run in a child, whose
// standard output is the file).
TEST_F(FileSafety, AStreamThatIsAFileHoldsWholeTextsOnly) {
    EXPECT_EQ(underSizeLimit(100,
                             [] {
                                 const int fd = open("lines.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                 if (fd < 0 || dup2(fd, 1) != 1) return 1;
                                 files::StagedOutput out;
                                 out.openStream(1);
                                 if (!out.write(std::string(59, 'a') + "\n")) return 2;
                                 if (out.write(std::string(59, 'b') + "\n")) return 3;
                                 return out.commit() ? 4 : 0;
                             }),
              0);
    EXPECT_EQ(dir.read("lines.txt"), std::string(59, 'a') + "\n");
}

// A lock is held by one writer at a time and removed when let go; a lock
// file left by a writer that was killed is taken over.
TEST_F(FileSafety, OneWriterAtATime) {
    fs::create_symlink("data/d.txt", "d-link");
    files::OutputLock first, second;
    ASSERT_EQ(first.acquire("out.log"), files::OutputLock::Status::Held);
    EXPECT_EQ(first.path(), "./.out.log.lock");
    EXPECT_EQ(second.acquire("./out.log"), files::OutputLock::Status::Busy);
    EXPECT_EQ(second.path(), "./.out.log.lock");
    first.release();
    EXPECT_FALSE(fs::exists(".out.log.lock"));
    ASSERT_EQ(second.acquire("out.log"), files::OutputLock::Status::Held);
    second.release();

    files::OutputLock throughLink, stale, nowhere;
    ASSERT_EQ(throughLink.acquire("d-link"), files::OutputLock::Status::Held);
    EXPECT_EQ(throughLink.path(), "data/.d.txt.lock");
    EXPECT_TRUE(fs::exists("data/.d.txt.lock"));
    dir.write(".stale.log.lock", "");
    EXPECT_EQ(stale.acquire("stale.log"), files::OutputLock::Status::Held);
    stale.release();
    EXPECT_FALSE(fs::exists(".stale.log.lock"));
    EXPECT_EQ(nowhere.acquire("nodir/x.log"), files::OutputLock::Status::Failed);
    EXPECT_EQ(nowhere.error(), ENOENT);
    const std::string longest(255, 'l');
    files::OutputLock longName;
    ASSERT_EQ(longName.acquire(longest), files::OutputLock::Status::Held);
    EXPECT_EQ(longName.path(), "./." + longest.substr(0, 249) + ".lock");
}

}  // namespace

namespace {

// A data file made shorter by another program while it is mapped: reading
// the pages past its new end ends the program with a message and status 1
// (the temporaries of the outputs removed), not with SIGBUS.
[[noreturn]] void readPastTheShortenedEnd(const std::string& name) {
    files::StagedOutput out;
    if (out.open("staged.log") != files::StagedOutput::Opened::Ok) _exit(3);
    const int fd = ::open(name.c_str(), O_RDONLY);
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, static_cast<std::size_t>(4 * page), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) _exit(4);
    const files::ShortenedDataGuard guard;
    if (ftruncate(::open(name.c_str(), O_WRONLY), 0) != 0) _exit(5);
    volatile const char* p = static_cast<const char*>(map);
    [[maybe_unused]] const char c = p[2 * page];
    _exit(0);
}

}  // namespace

TEST_F(FileSafety, ADataFileMadeShorterWhileReadEndsTheProgramWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir.write("big.txt", std::string(static_cast<std::size_t>(4 * sysconf(_SC_PAGESIZE)), 'A'));
    EXPECT_EXIT(readPastTheShortenedEnd("big.txt"), ::testing::ExitedWithCode(1),
                "The data file was made shorter while it was being read; nothing was done with it");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".trevanta-", 0), std::string::npos) << e.path();
}
