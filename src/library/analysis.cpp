// The library's Analysis: the data read, the method chosen as the batch
// mode's command line chooses it, the distances computed and saved.
#include <sstream>

#include "cluster/cluster_lines.h"
#include "distance/fast_engine.h"
#include "input/file_safety.h"
#include "input/partitions.h"
#include "library/analysis_state.h"
#include "state/code_page.h"
#include "trevanta_version.h"

namespace trevanta {

// Inside this namespace the plain names are the public constants and those with :: the program's,
// so a limit changed on one side alone stops the build.
static_assert(kMaxOtus == ::kMaxOtus && kMaxSites == ::kMaxSites && kMaxGroups == ::kMaxGroups &&
                  kMaxTitleLength == ::kMaxTitle && kMaxClusterLine == static_cast<int>(::kMaxClusterLine),
              "the limits of the public header are the program's");

namespace {

constexpr int kMaxThreads = 4096;  // as --threads takes them

std::string dataTypeText(int type) { return std::string(dataTypeName(publicDataType(type))); }

using ReadFunction = ReadOutcome (*)(MFourCluster&, std::string_view, ReaderSinks);

}  // namespace

std::string version() { return TREVANTA_VERSION; }

std::string_view kindName(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::Data: return "data";
        case Error::Kind::Method: return "method";
        case Error::Kind::Clusters: return "clusters";
        case Error::Kind::Distances: return "distances";
        case Error::Kind::Analysis: return "analysis";
        case Error::Kind::Argument: return "argument";
        case Error::Kind::Save: return "save";
        case Error::Kind::Import: return "import";
    }
    // Reached by a value that matches no case, for instance one cast from an integer.
    return "";
}

std::string_view dataTypeName(DataType type) {
    switch (type) {
        case DataType::Nucleotide: return "nucleotide";
        case DataType::Protein: return "protein";
        case DataType::Distance: return "distance";
    }
    return "";
}

// A code that is neither nucleotide nor protein comes out as Distance, so an unexpected value is
// not reported here.
DataType publicDataType(int type) {
    return type == kNucleotideData ? DataType::Nucleotide
           : type == kProteinData  ? DataType::Protein
                                   : DataType::Distance;
}

std::vector<Method> methods(DataType type) {
    std::vector<Method> out;
    if (type == DataType::Distance) return out;
    const int internal = type == DataType::Nucleotide ? kNucleotideData : kProteinData;
    // kMethods lists the methods of both data types in one table, and a gamma method has the same
    // code in both. The filter on the type is what keeps a code from appearing twice for such a
    // method; the order of the table is kept.
    for (const MethodInfo& m : kMethods)
        if (m.dataType == internal) out.push_back(Method{m.code, std::string(m.batchName), m.gamma});
    return out;
}

// Turns the lines a reader wrote into one line for an exception: "first\nsecond\n" becomes "first;
// second". The line ends and blanks at the end go first, otherwise the text would close with "; ".
// The loop ends because what it puts in holds no line feed.
std::string readerMessage(const std::string& dialogText) {
    std::string why = toUtf8(dialogText);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (std::size_t p; (p = why.find('\n')) != std::string::npos;) why.replace(p, 1, "; ");
    return why;
}

// ---- reading ------------------------------------------------------------------------

Analysis::Analysis(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, after analysis_state.h, because unique_ptr
// needs the complete State to delete one. An Analysis that was moved from holds a null state_,
// which the other methods dereference without a test: it may only be assigned to or destroyed.
Analysis::Analysis(Analysis&&) noexcept = default;
Analysis& Analysis::operator=(Analysis&&) noexcept = default;
Analysis::~Analysis() = default;

Analysis Analysis::readFile(const std::string& path) {
    auto st = std::make_unique<State>();
    // The reader reports through streams, not exceptions. They are gathered here so that a refusal
    // can carry the dialog and output text in its Error; on success their text is dropped.
    std::ostringstream dialog, status, out;
    if (!st->s.readDataFile(path, ReaderSinks{dialog, status, out, nullptr}))
        throw Error(Error::Kind::Data, readerMessage(dialog.str() + out.str()));
    // save compares its target with the entries of inputs, so that a result does not replace what
    // it was computed from. The data file has to be the first entry, since save words its message
    // by the position.
    st->inputs.push_back(path);
    return Analysis(std::move(st));
}

// The way in for text that is already in memory. The caller passes the names of the files the text
// came from, if there are any, so that save can refuse them as targets; the public fromText passes
// none.
Analysis AnalysisAccess::fromText(std::string_view text, std::vector<std::string> inputs) {
    auto st = std::make_unique<Analysis::State>();
    std::ostringstream dialog, status, out;
    if (!st->s.readDataText(text, ReaderSinks{dialog, status, out, nullptr}))
        throw Error(Error::Kind::Data, readerMessage(dialog.str() + out.str()));
    st->inputs = std::move(inputs);
    return Analysis(std::move(st));
}

Analysis Analysis::fromText(std::string_view text) { return AnalysisAccess::fromText(text, {}); }

Analysis Analysis::fromSequences(DataType type, const std::vector<std::string>& names,
                                 const std::vector<std::string>& groups, const std::vector<std::string>& sequences,
                                 const std::string& title) {
    return fromText(sequenceFileText(type, names, groups, sequences, title));
}

// ---- the data -----------------------------------------------------------------------

std::string Analysis::title() const { return toUtf8(state_->s.title); }
DataType Analysis::dataType() const { return publicDataType(state_->s.dataType); }
int Analysis::otuCount() const { return state_->s.otuCount; }
int Analysis::siteCount() const { return state_->s.dataType == kDistanceData ? 0 : state_->s.siteCount; }
int Analysis::constantSiteCount() const {
    return state_->s.dataType == kDistanceData ? 0 : state_->s.constantSiteCount;
}
int Analysis::groupCount() const { return state_->s.groupCount; }

std::vector<std::string> Analysis::groupNames() const {
    const MFourCluster& s = state_->s;
    std::vector<std::string> names;
    for (int g = 0; g < s.groupCount; ++g) names.push_back(toUtf8(s.groupName[g]));
    return names;
}

std::vector<int> Analysis::groupSizes() const {
    const MFourCluster& s = state_->s;
    return std::vector<int>(s.groupSize.begin(), s.groupSize.begin() + s.groupCount);
}

// ---- the method ---------------------------------------------------------------------

void Analysis::setMethod(const std::string& nameOrCode, std::optional<double> alpha) {
    State& st = *state_;
    // Looked up under both data types at first, so that an unknown name or a wrong use of alpha is
    // reported as such before the type of the data is considered. The lookup that counts is m,
    // made below for the data's own type.
    const MethodInfo* any = methodOfName(kNucleotideData, nameOrCode);
    if (any == nullptr) any = methodOfName(kProteinData, nameOrCode);
    if (any == nullptr) throw Error(Error::Kind::Method, "unknown method '" + nameOrCode + "'");
    // The gamma methods have the same codes for both data types.
    if (any->gamma && !alpha) throw Error(Error::Kind::Method, "method " + nameOrCode + " needs alpha");
    if (!any->gamma && alpha)
        throw Error(Error::Kind::Method, "alpha applies only to a gamma method, not to " + nameOrCode);
    if (st.s.dataType == kDistanceData)
        throw Error(Error::Kind::Method, "a method does not apply: the data hold distances");
    const MethodInfo* m = methodOfName(st.s.dataType, nameOrCode);
    if (m == nullptr)
        throw Error(Error::Kind::Method,
                    "method " + nameOrCode + " is not a method for " + dataTypeText(st.s.dataType) + " data");
    // The 0.0 is passed only for a method without gamma, since the checks above demand an alpha
    // for the others. st.method and st.alpha are set after chooseMethod has agreed, so a refusal
    // leaves the earlier choice in them.
    const Outcome<MethodChoice> chosen = chooseMethod(st.s, m->code, alpha.value_or(0.0));
    if (!chosen) throw Error(Error::Kind::Method, firstLine(chosen.failure().message));
    st.method = chosen->method;
    st.alpha = chosen->alpha;
}

std::optional<Method> Analysis::method() const {
    const MethodInfo* m = state_->method;
    if (m == nullptr) return std::nullopt;
    return Method{m->code, std::string(m->batchName), m->gamma};
}

std::optional<double> Analysis::alpha() const {
    if (state_->method == nullptr || !state_->method->gamma) return std::nullopt;
    return state_->alpha;
}

void Analysis::setBaseFrequencies(const std::string& pairOrAll) {
    MFourCluster& s = state_->s;
    if (pairOrAll != "pair" && pairOrAll != "all")
        throw Error(Error::Kind::Argument, "the base frequencies are pair or all, not '" + pairOrAll + "'");
    if (s.dataType == kDistanceData)
        throw Error(Error::Kind::Argument, "base frequencies do not apply: the data hold distances");
    const auto mode = pairOrAll == "all" ? MFourCluster::BaseFrequencyMode::All : MFourCluster::BaseFrequencyMode::Pair;
    // Choosing the mode already in force keeps the distances and replicates computed so far.
    if (mode == s.baseFrequencyMode) return;
    s.baseFrequencyMode = mode;
    // Distances and replicates both rest on the frequencies, so the two are dropped together; the
    // next call that needs them computes them again.
    state_->computed.invalidate();
    state_->bootstrap.valid = false;
}

std::string Analysis::baseFrequencies() const {
    return state_->s.baseFrequencyMode == MFourCluster::BaseFrequencyMode::All ? "all" : "pair";
}

void Analysis::setDeletion(const std::string& pairwiseOrComplete) {
    MFourCluster& s = state_->s;
    if (pairwiseOrComplete != "pairwise" && pairwiseOrComplete != "complete")
        throw Error(Error::Kind::Argument, "the deletion is pairwise or complete, not '" + pairwiseOrComplete + "'");
    if (s.dataType == kDistanceData)
        throw Error(Error::Kind::Argument, "a deletion does not apply: the data hold distances");
    // Pairwise is the state the data start in, so asking for it changes nothing. A complete
    // deletion works on the data in place, and sitesBeforeDeletion above 0 is the mark that it was
    // made; after that there is no way back.
    if (pairwiseOrComplete == "pairwise") {
        if (s.sitesBeforeDeletion > 0)
            throw Error(Error::Kind::Argument, "a complete deletion was made: it cannot be undone");
        return;
    }
    // A second request for a complete deletion is accepted and does nothing, which also keeps the
    // results computed since the first.
    if (s.sitesBeforeDeletion > 0) return;
    const Outcome<Done> deleted = applyCompleteDeletion(s);
    if (!deleted) throw Error(Error::Kind::Distances, firstLine(deleted.failure().message));
    state_->computed.invalidate();
    state_->bootstrap.valid = false;
}

std::string Analysis::deletion() const { return state_->s.sitesBeforeDeletion > 0 ? "complete" : "pairwise"; }

int Analysis::sitesBeforeDeletion() const {
    const MFourCluster& s = state_->s;
    // Until a deletion is made the present count is also the count before it.
    return s.sitesBeforeDeletion > 0 ? s.sitesBeforeDeletion : (s.dataType == kDistanceData ? 0 : s.siteCount);
}

void Analysis::setThreads(int threads) {
    if (threads < 0 || threads > kMaxThreads)
        throw Error(Error::Kind::Argument, "the thread count is a whole number from 1 to " +
                                               std::to_string(kMaxThreads) + ", or 0 for the default, not " +
                                               std::to_string(threads));
    // Kept as given, 0 included: savedText replaces 0 by distanceThreadCount(), while the distance
    // and bootstrap calls receive it as it stands. No result is dropped.
    state_->threads = threads;
}

int Analysis::threads() const { return state_->threads; }

void Analysis::setBootstrap(int replicates, std::uint64_t seed) {
    static_assert(kMaxBootstrapReplicates == ::kMaxBootstrapReplicates, "the program's limit");
    if (replicates < 0 || replicates > kMaxBootstrapReplicates)
        throw Error(Error::Kind::Argument, "the bootstrap replicates are a whole number from 1 to " +
                                               std::to_string(kMaxBootstrapReplicates) + ", or 0 for none, not " +
                                               std::to_string(replicates));
    // Zero replicates pass for distance data too, because they ask for no resampling.
    if (replicates > 0 && state_->s.dataType == kDistanceData)
        throw Error(Error::Kind::Argument, "a bootstrap does not apply: the data hold distances, not sites");
    // Only the request is stored. The replicates are drawn when ensureReplicates is called, which
    // returns null for a count of 0.
    state_->bootstrapReplicates = replicates;
    state_->bootstrapSeed = seed;
}

int Analysis::bootstrapReplicates() const { return state_->bootstrapReplicates; }
std::uint64_t Analysis::bootstrapSeed() const { return state_->bootstrapSeed; }

// ---- the loci -----------------------------------------------------------------------

void Analysis::setPartitions(const std::string& partitionFile) {
    State& st = *state_;
    // An empty name takes the loci away, whatever the type of the data and also after a complete
    // deletion, because the checks come later.
    if (partitionFile.empty()) {
        st.loci.clear();
        st.partitionFile.clear();
        return;
    }
    if (st.s.dataType == kDistanceData)
        throw Error(Error::Kind::Argument, "loci do not apply: the data hold distances, not sites");
    if (st.s.sitesBeforeDeletion > 0)
        throw Error(Error::Kind::Argument,
                    "the loci are set before a complete deletion: their sites are those of the data as read");
    Outcome<std::vector<Locus>> read = readPartitionFile(partitionFile, st.s.siteCount);
    if (!read) throw Error(Error::Kind::Data, toUtf8(firstLine(read.failure().message)));
    // Built aside and moved into st at the end, so that an exception on the way leaves the former
    // loci and their file name in place.
    std::vector<State::LocusData> loci;
    loci.reserve(read.value().size());
    for (Locus& locus : read.value()) {
        State::LocusData& l = loci.emplace_back();
        l.asRead.reset(new (std::nothrow) MFourCluster);
        if (!l.asRead) {
            l.failure = "not enough memory for the locus's data";
            continue;
        }
        l.asRead->readerThreads = st.s.readerThreads;
        std::ostringstream dialog, status, out;
        const ReadOutcome made = locusData(st.s, locus, *l.asRead, ReaderSinks{dialog, status, out, nullptr});
        if (made.kind == ReadOutcome::OutOfMemory)
            l.failure = "not enough memory for the locus's data";
        else if (!made)
            l.failure = "the locus's data could not be made: " + readerMessage(dialog.str() + out.str());
        // A locus whose data could not be made stays in the list with its reason and without data.
        // locus() throws that reason when the locus is asked for, so one failure here does not
        // refuse the whole partition file.
        if (!l.failure.empty()) l.asRead.reset();
        // The name and sites are moved out only now, because locusData above still reads them from
        // the locus.
        l.name = std::move(locus.name);
        l.sites = std::move(locus.sites);
        l.line = locus.line;
    }
    st.loci = std::move(loci);
    st.partitionFile = partitionFile;
}

std::vector<std::string> Analysis::loci() const {
    std::vector<std::string> names;
    for (const State::LocusData& l : state_->loci) names.push_back(toUtf8(l.name));
    return names;
}

Analysis Analysis::locus(const std::string& name) const {
    const State& st = *state_;
    const State::LocusData* found = nullptr;
    // Names are compared in UTF-8, the form in which loci() hands them out.
    for (const State::LocusData& l : st.loci)
        if (toUtf8(l.name) == name) found = &l;
    if (found == nullptr)
        throw Error(Error::Kind::Argument, st.loci.empty() ? "no loci are set: name a partition file first"
                                                           : "there is no locus '" + name + "' in " + st.partitionFile);
    if (!found->asRead) throw Error(Error::Kind::Data, found->failure);
    // A copy of the locus's data as read: all its own sites cut from it.
    auto own = std::make_unique<State>();
    own->s.readerThreads = st.s.readerThreads;
    Locus all{found->name, {}, found->line};
    // Listing each site makes locusData cut out the whole: with siteCount 3 the sites are 0, 1 and
    // 2. The new analysis thus works on data of its own, and a complete deletion made there leaves
    // the stored asRead as it was, ready for the next call.
    for (int site = 0; site < found->asRead->siteCount; ++site) all.sites.push_back(site);
    std::ostringstream dialog, status, out;
    const ReadOutcome made = locusData(*found->asRead, all, own->s, ReaderSinks{dialog, status, out, nullptr});
    if (!made)
        throw Error(Error::Kind::Data,
                    made.kind == ReadOutcome::OutOfMemory
                        ? "not enough memory for the locus's data"
                        : "the locus's data could not be made: " + readerMessage(dialog.str() + out.str()));
    // The locus depends on the files of this analysis and on the partition file, so save on the
    // new analysis has to refuse them all.
    own->inputs = st.inputs;
    own->inputs.push_back(st.partitionFile);
    Analysis a(std::move(own));
    // The choices of this analysis, in the order a run on the locus's file
    // puts them in force.
    a.setThreads(st.threads);
    // The choices go through the public setters and meet the same checks again on the locus's own
    // sites. Any of them can throw, for instance when the complete deletion fails for this locus
    // though it succeeded for the whole data.
    a.setBaseFrequencies(baseFrequencies());
    if (st.s.sitesBeforeDeletion > 0) a.setDeletion("complete");
    if (st.method != nullptr)
        a.setMethod(std::to_string(st.method->code), st.method->gamma ? std::optional<double>(st.alpha) : std::nullopt);
    a.setBootstrap(st.bootstrapReplicates, st.bootstrapSeed);
    return a;
}

// ---- the distances ------------------------------------------------------------------

void ensureComputed(Analysis::State& st) {
    MFourCluster& s = st.s;
    // Distance data bring their distances with them, so there is nothing to compute and no method
    // is asked for.
    if (s.dataType == kDistanceData) return;
    if (st.method == nullptr)
        throw Error(Error::Kind::Method, "a method is needed for " + dataTypeText(s.dataType) + " data");
    // The callback keeps the last position reported, so that a failure can say how far the work
    // had come. With no report made, the reason is given without a progress line.
    bool progressShown = false;
    int lastR = 0, lastQ = 0;
    const DistanceProgress progress = [&](int r, int q) {
        progressShown = true;
        lastR = r;
        lastQ = q;
    };
    const auto computed = ensureDistances(s, st.computed, progress, st.threads);
    if (!computed) {
        throw Error(Error::Kind::Distances,
                    distanceFailureReason(computed.failure(), progressShown ? progressLine(s, lastR, lastQ) : ""));
    }
}

const BootstrapReplicates* ensureReplicates(Analysis::State& st) {
    // Null means that no bootstrap was asked for, not that one failed: a failure throws. The test
    // comes before ensureComputed, so that a call without a bootstrap costs no computation.
    if (st.bootstrapReplicates == 0) return nullptr;
    ensureComputed(st);
    BootstrapPlan plan;
    plan.replicates = st.bootstrapReplicates;
    plan.seed = st.bootstrapSeed;
    // The concatenation resamples within its loci: the sites of each that a
    // complete deletion kept.
    for (const Analysis::State::LocusData& l : st.loci) {
        // The sites of a locus are numbered as in the data read, which is also how siteColumn is
        // indexed. A locus of sites 4, 5 and 6 whose site 5 was deleted gives 4 and 6. Constant
        // sites have negative entries in siteColumn and still belong to the locus, so the test is
        // for kDeletedSite and not for the sign. An empty siteColumn means that there is no map to
        // consult, and the locus keeps its sites.
        std::vector<int> kept;
        for (int site : l.sites)
            if (st.s.siteColumn.empty() ||
                st.s.siteColumn[static_cast<std::size_t>(site)] != MFourCluster::kDeletedSite)
                kept.push_back(site);
        // A locus that lost its last site is left out of the plan, as it has nothing to draw from.
        if (!kept.empty()) plan.loci.push_back(std::move(kept));
    }
    const auto drawn = ensureBootstrap(st.s, st.bootstrap, plan, st.threads);
    if (!drawn) {
        // As the batch gives it: the message's lines joined by "; ".
        const std::string why = readerMessage(distanceFailureMessage(drawn.failure()));
        throw Error(Error::Kind::Distances,
                    "the bootstrap could not be run" + (why.empty() ? std::string() : ": " + why));
    }
    return drawn.value();
}

void Analysis::computeDistances() { ensureComputed(*state_); }

GroupPairDistances Analysis::distances() {
    ensureComputed(*state_);
    const MFourCluster& s = state_->s;
    GroupPairDistances d;
    const int K = s.pairCount;
    d.pairs.resize(K);
    d.sums.resize(K);
    d.averages.resize(K);
    for (int i = 1; i < s.groupCount; ++i)
        for (int j = 0; j < i; ++j) {
            // Each pair goes to the slot groupPairIndex names, not to the next free one, so that
            // pairs, sums, averages and the covariance rows share one numbering.
            const int k = s.groupPairIndex[i][j];
            // Groups are counted from 1 in the result, from 0 in the program: i = 2 and j = 0 give
            // the pair 3, 1.
            d.pairs[k] = {i + 1, j + 1};
            d.sums[k] = s.groupDistance[k];
            // groupDistance is a sum over the pairs of OTUs between the two groups: a sum of 12
            // for groups of 2 and 3 OTUs averages 12 / 6 = 2. The cast comes first so that the
            // sizes are multiplied as doubles and cannot overflow an integer.
            d.averages[k] = s.groupDistance[k] / (static_cast<double>(s.groupSize[i]) * s.groupSize[j]);
        }
    // The full square is stored row by row, both halves of the symmetric matrix included: with K =
    // 3 the entry for a = 1 and b = 2 lies at 1 * 3 + 2 = 5. The size is computed as size_t
    // because K * K may exceed an int.
    d.covariance.resize(static_cast<std::size_t>(K) * K);
    for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b) d.covariance[static_cast<std::size_t>(a) * K + b] = s.covariance(a, b);
    return d;
}

// ---- saving -------------------------------------------------------------------------

std::string Analysis::savedText(SavePrecision precision) {
    if (state_->s.dataType == kDistanceData)
        throw Error(Error::Kind::Save, "no computation to save: the data file holds distances");
    ensureComputed(*state_);
    // Formatted on the threads the distances are computed on.
    std::string text;
    // The public enum and the program's are separate types, so the value is translated; anything
    // but Full is written as Decimals.
    const auto held =
        precision == SavePrecision::Full ? MFourCluster::SavePrecision::Full : MFourCluster::SavePrecision::Decimals;
    if (!state_->s.computationText(text, held, state_->threads > 0 ? state_->threads : distanceThreadCount()))
        throw Error(Error::Kind::Save, "not enough memory to write the computation");
    return text;
}

void Analysis::save(const std::string& path, bool force, SavePrecision precision) {
    const std::vector<std::string>& inputs = state_->inputs;
    // This test comes before the one for an existing file, so force does not open the way to
    // overwriting an input. Both stand before savedText, so a refused path is reported without
    // waiting for the computation.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (files::sameFile(path, inputs[i]))
            throw Error(Error::Kind::Save, path + (i == 0 ? " is the data file" : " is an input of the analysis") +
                                               "; choose another name");
    switch (files::kindOf(path)) {
        case files::Kind::Directory: throw Error(Error::Kind::Save, path + " is a directory");
        case files::Kind::FifoOrSocket: throw Error(Error::Kind::Save, path + " is a FIFO or a socket; name a file");
        case files::Kind::Regular:
            if (!force) throw Error(Error::Kind::Save, path + " exists; save with force to replace it");
            break;
        // Other kinds, such as a character device, go on to replaceFile without needing force.
        default: break;
    }
    // The text is complete before the target is touched: a missing method or a failed computation
    // throws here and an existing file stays as it is.
    const std::string text = savedText(precision);
    // Written whole through a temporary file: a failure leaves no half file.
    switch (files::replaceFile(path, text)) {
        case files::WriteResult::Written: return;
        // Checked above already, but the path may have come to name something else while the
        // distances were computed.
        case files::WriteResult::SpecialFile:
            throw Error(Error::Kind::Save, path + " is a FIFO or a socket; name a file");
        case files::WriteResult::CannotCreate: throw Error(Error::Kind::Save, path + " could not be created");
        case files::WriteResult::Incomplete: throw Error(Error::Kind::Save, path + " could not be written completely");
    }
}

}  // namespace trevanta
