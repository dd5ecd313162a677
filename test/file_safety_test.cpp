// File identity and special files: the checks that keep the data file and
// the log from being overwritten and keep opens from blocking.
#include "input/file_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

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

TEST_F(FileSafety, AFailedReplaceLeavesTheEarlierFileAndNoTemporary) {
    dir.write("saved.txt", "earlier\n");
    // A file size limit makes the write fail as a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto r = files::replaceFile("saved.txt", std::string(100, 'x'));
    EXPECT_EQ(r, files::WriteResult::Incomplete);
    EXPECT_EQ(dir.read("saved.txt"), "earlier\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 7u);  // data, other.txt, link, hard, dangling, missing, saved.txt
}

}  // namespace
