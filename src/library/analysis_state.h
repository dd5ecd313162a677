// What an Analysis holds behind its public face: the analysis state of one
// data set, the method chosen for it, the distances computed and the files
// that a save must never write.  Shared by the library's files only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "distance/bootstrap.h"
#include "distance/method_choice.h"
#include "state/MFourCluster.h"
#include "trevanta/trevanta.h"

namespace trevanta {

struct Analysis::State {
    MFourCluster s;
    ComputedMethod computed;
    const MethodInfo* method = nullptr;  // the method chosen; none for distance data
    double alpha = 0;                    // its gamma parameter
    int threads = 0;                     // 0: the engine's own choice
    std::vector<std::string> inputs;     // the files read: never written by save
    // The bootstrap asked for (0 replicates: none) and its replicates, drawn
    // once for the method in force and shared by the analyses.
    int bootstrapReplicates = 0;
    std::uint64_t bootstrapSeed = 1;
    BootstrapCache bootstrap;
    // The loci of setPartitions, each with its data as a file of its
    // columns reads (none where it could not be made: failure says why).
    struct LocusData {
        std::string name;        // as the file names it (code page 437)
        std::vector<int> sites;  // 0-based sites of the data as read, ascending
        int line = 0;            // the line of the file that named it
        std::unique_ptr<MFourCluster> asRead;
        std::string failure;
    };
    std::string partitionFile;
    std::vector<LocusData> loci;
    // The tests run through this Analysis so far, in order (p_holm not yet
    // filled): the family of multipleTesting.
    std::vector<FamilyTest> family;
};

class AnalysisAccess {
public:
    // The data text read into a new analysis (readFile's messages on a
    // failure); inputs are the files it came from.
    static Analysis fromText(std::string_view text, std::vector<std::string> inputs);
    static Analysis::State& state(Analysis& a) { return *a.state_; }
};

// The public name of the state's data type.
DataType publicDataType(int type);

// The distances computed for the method in force unless they already are;
// an Error when no method is in force or the computation fails.
void ensureComputed(Analysis::State& st);

// The bootstrap replicates of the method in force (the distances computed
// first), drawn unless they already are; none when no bootstrap is asked
// for, an Error when they cannot be drawn.
const BootstrapReplicates* ensureReplicates(Analysis::State& st);

// The reader's messages as one line: its lines joined by "; ", in UTF-8.
std::string readerMessage(const std::string& dialogText);

// The text of a sequence data file for sequences in memory: names, groups
// and title converted from UTF-8 to code page 437 and checked against what
// the format can hold; an Error (Kind::Data) when they cannot be written.
std::string sequenceFileText(DataType type, const std::vector<std::string>& names,
                             const std::vector<std::string>& groups, const std::vector<std::string>& sequences,
                             const std::string& title);

}  // namespace trevanta
