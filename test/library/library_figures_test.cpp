// The library's figures against the batch mode's --figures of the same
// analyses: the same SVG and PNG bytes (the PDF differs only in its date),
// the format by the extension, and the refusals as Errors that leave no
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "e2e_util.h"
#include "trevanta/trevanta.h"

using trevanta::Analysis;
using trevanta::Error;

namespace {

// Runs f and hands back the kind of the Error it throws. If f returns normally, ADD_FAILURE has
// already marked the test as failed, so the Data returned after it cannot make a caller that
// expects Data pass.
Error::Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no Error";
    return Error::Kind::Data;
}

// Sorted because directory_iterator promises no order. Subfolders are listed by name but not
// entered, so a folder counts as one entry.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(LibraryFigures, EachFigureIsTheBatchsFigure) {
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("examples/hominoid5_mtdna.txt"), "data.txt");
    // The run works inside the temporary folder, so the relative names resolve there. The numbers
    // in the figures' names follow the analyses: four-cluster is 01 with two figures, and between
    // is 04.
    const e2e::Run batch =
        e2e::run(e2e::program("trev486"),
                 {"--data", "data.txt", "--log", "batch.log", "--method", "k2p", "--clusters", "1;2;3;4+5",
                  "--four-cluster", "--interior-branch", "3", "--clusters", "1;2;5", "--relative-rate", "--clusters",
                  "1;2;3;4;5", "--between", "--figures", "batch"},
                 "", dir.path());
    ASSERT_EQ(batch.exitStatus, 0) << batch.stdoutText;

    Analysis a = Analysis::readFile(dir.file("data.txt"));
    a.setMethod("k2p");
    const std::vector<std::string> four = {"1", "2", "3", "4+5"};
    struct Case {
        std::string batchName;  // without the extension
        std::function<void(const std::string&)> draw;
    };
    // The lambdas hold a and four by reference, so both must outlive this table.
    const std::vector<Case> cases = {
        {"01-four-cluster-trees", [&](const std::string& p) { a.drawFourCluster(four, p); }},
        {"01-four-cluster-best",
         [&](const std::string& p) { a.drawFourCluster(four, p, Analysis::FourClusterFigure::Best); }},
        {"02-interior-branch", [&](const std::string& p) { a.drawInteriorBranch(four, 3, p); }},
        {"03-relative-rate", [&](const std::string& p) { a.drawRelativeRate({"1", "2", "5"}, p); }},
        {"04-between", [&](const std::string& p) { a.drawBetween({"1", "2", "3", "4", "5"}, p); }},
    };
    for (const Case& c : cases) {
        // "PNG" in capitals checks that the case of the extension does not matter. The batch's own
        // file ends in "png", hence the lowered copy for the expected name.
        for (const char* ext : {"svg", "PNG", "pdf"}) {
            SCOPED_TRACE(c.batchName + "." + ext);
            const std::string name = dir.file(c.batchName + "." + ext);
            c.draw(name);
            const std::string drawn = dir.read(c.batchName + "." + ext);
            std::string lower = ext;
            // The cast matters because tolower is undefined for a negative char.
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const std::string expected = dir.read("batch/" + c.batchName + "." + lower);
            // The bytes are compared inside EXPECT_TRUE so that a mismatch does not print two
            // whole images.
            if (lower == "pdf")
                EXPECT_EQ(drawn.substr(0, 5), "%PDF-");
            else
                EXPECT_TRUE(drawn == expected) << "not the batch's " << c.batchName << "." << lower;
        }
    }
    // Drawn again over the earlier file: replaced, nothing else left beside it.
    a.drawRelativeRate({"1", "2", "5"}, dir.file("03-relative-rate.svg"));
    EXPECT_TRUE(dir.read("03-relative-rate.svg") == dir.read("batch/03-relative-rate.svg"));
    // Five cases in three formats give 15 figures, and with the three other entries 18. The
    // redrawn SVG adds none, and a leftover temporary file would make 19.
    EXPECT_EQ(filesIn(dir.path()).size(), 3u * cases.size() + 3) << "the data, the log, the batch's folder and the figures";
}

TEST(LibraryFigures, RefusalsAreErrorsThatLeaveNoFile) {
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("examples/hominoid5_mtdna.txt"), "data.txt");
    const std::string original = dir.read("data.txt");
    std::filesystem::create_directory(dir.file("sub"));
    Analysis a = Analysis::readFile(dir.file("data.txt"));
    a.setMethod("k2p");
    const std::vector<std::string> four = {"1", "2", "3", "4+5"};
    using K = Error::Kind;
    // A bad extension is an Argument error, while a good extension at an impossible place is a
    // Save error.
    const std::vector<std::pair<std::string, K>> targets = {
        {dir.file("fig.jpg"), K::Argument},               // no format of that extension
        {dir.file("fig"), K::Argument},                   // none at all
        {dir.file("missing/fig.svg"), K::Save},           // a folder that is not there
        {dir.file("data.txt/fig.png"), K::Save},          // a path through a file
    };
    for (const auto& target : targets) {
        const std::string& path = target.first;
        const K kind = target.second;
        SCOPED_TRACE(path);
        EXPECT_EQ(kindOf([&] { a.drawFourCluster(four, path); }), kind);
        EXPECT_EQ(kindOf([&] { a.drawBetween({"1", "2", "3"}, path); }), kind);
    }
    // A folder named as a figure, and the data file whatever its extension.
    std::filesystem::create_directory(dir.file("sub.svg"));
    // The folder's name has a valid extension, so the refusal must come from its being a folder.
    EXPECT_EQ(kindOf([&] { a.drawRelativeRate({"1", "2", "5"}, dir.file("sub.svg")); }), K::Save);
    // The copy ends in .svg so that the extension cannot be the reason for the refusal, which
    // leaves its being b's own data file.
    dir.copyIn(e2e::sourcePath("examples/hominoid5_mtdna.txt"), "data.svg");
    Analysis b = Analysis::readFile(dir.file("data.svg"));
    b.setMethod("k2p");
    EXPECT_EQ(kindOf([&] { b.drawInteriorBranch(four, 1, dir.file("data.svg")); }), K::Save);
    EXPECT_EQ(dir.read("data.svg"), original);

    // The analysis' own failures, as its call gives them.
    EXPECT_EQ(kindOf([&] { a.drawFourCluster({"1", "2", "3"}, dir.file("f.svg")); }), K::Clusters);
    EXPECT_EQ(kindOf([&] { a.drawInteriorBranch(four, 4, dir.file("f.svg")); }), K::Argument);

    // Neither f.svg nor a partly written figure may appear here; "sub" and "sub.svg" are the
    // folders made above.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"data.svg", "data.txt", "sub", "sub.svg"}));
    EXPECT_EQ(filesIn(dir.file("sub.svg")), std::vector<std::string>{});
}
