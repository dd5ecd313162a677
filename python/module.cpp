// trevanta._core: the library's Analysis for Python.  Every call that
// computes runs without the interpreter lock, one call at a time on each
// Analysis; every failure is a trevanta.Error with the program's message
// and its kind.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trevanta/import.h"
#include "trevanta/trevanta.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The Analysis with the lock that keeps two Python threads off it at once.
struct PyAnalysis {
    // The analysis is taken by value and moved in, so a temporary from the library, such as the
    // result of readFile, ends up owned by this object.
    explicit PyAnalysis(trevanta::Analysis a) : analysis(std::move(a)) {}
    trevanta::Analysis analysis;
    // A std::mutex can be neither copied nor moved, and so neither can PyAnalysis; that is why the
    // factories below pass it around in a unique_ptr. The mutex is not recursive: code that
    // already runs inside locked must not call locked again on the same object, or the thread
    // waits for itself.
    std::mutex lock;
};

// f(analysis) without the interpreter lock, alone on this analysis.  The
// interpreter lock is given up before this one is taken, so a thread that
// waits here never holds it.
template <class F>
auto locked(PyAnalysis& self, F&& f) {
    // From here to the end of the call f must not touch a Python object, not even to copy or drop
    // a reference. Callers therefore turn their Python arguments into C++ values first and build
    // Python results after locked has returned.
    py::gil_scoped_release release;
    // Declared after release, so it is destroyed before it: on the way out the mutex is freed
    // first and the interpreter lock taken back last. No thread then waits for the interpreter
    // while holding an analysis, which would deadlock with one that holds the interpreter and
    // waits for this mutex. An exception from f unwinds in the same order, so it reaches the
    // translator with the interpreter lock held.
    std::lock_guard<std::mutex> guard(self.lock);
    // The plain auto return type gives the result by value, built while the mutex is still held.
    // With decltype(auto) a lambda returning a reference could hand out a view into an analysis
    // that another thread is about to change.
    return f(self.analysis);
}

// A global because the exception translator is a lambda without captures and has no other way to
// reach the type. It is null until the module's initialisation has made the type, and it owns one
// reference that is never given back.
PyObject* errorType = nullptr;  // trevanta.Error, alive for the whole process

// Turns the name Python gives into the library's enum without regard to case: 'DNA', 'dna' and
// 'Nucleotide' give the same value. It works on C++ strings alone, so it needs no interpreter, and
// its failure is a trevanta.Error of kind Argument, not a TypeError.
trevanta::DataType dataTypeOf(const std::string& name) {
    std::string lower;
    // Lowers only the letters A to Z, by arithmetic, so the process locale has no say: 'D' is 'A'
    // + 3 and becomes 'a' + 3, 'd'. Other bytes, those of UTF-8 text included, pass unchanged and
    // simply fail to match.
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "nucleotide" || lower == "dna" || lower == "rna") return trevanta::DataType::Nucleotide;
    if (lower == "protein") return trevanta::DataType::Protein;
    if (lower == "distance") return trevanta::DataType::Distance;
    // Quotes name, not lower, so the user sees the spelling that was typed.
    throw trevanta::Error(trevanta::Error::Kind::Argument,
                          "unknown data type '" + name + "' (nucleotide, dna, rna or protein)");
}

// Cluster lines from Python: a list of lines (each a str or a group
// number), or one str with the lines separated by ';' as --clusters takes
// them.
std::vector<std::string> clusterLines(const py::handle& clusters) {
    // Each line is passed on as text with no trimming and no look at its syntax; what a line means
    // is left to the Analysis method that receives it.
    std::vector<std::string> lines;
    // The str test has to come before the iterable test, since a Python str is iterable too: '1+3'
    // would otherwise be taken apart into '1', '+' and '3'.
    if (py::isinstance<py::str>(clusters)) {
        const std::string text = clusters.cast<std::string>();
        std::size_t from = 0;
        for (;;) {
            // For '1+3;2;4' the first ';' is at 3, giving '1+3' and from = 4; the next is at 5,
            // giving '2' and from = 6; then none is found and the rest, '4', is the last line.
            const std::size_t semi = text.find(';', from);
            lines.push_back(text.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
            // The return comes after the push, so the text behind the last ';' counts as a line
            // even when it is empty: '1;2;' gives three lines, the last one empty, and an empty
            // str gives one empty line.
            if (semi == std::string::npos) return lines;
            // May equal text.size() after a trailing ';'. That is still a valid start for both
            // find and substr, which then give npos and an empty string.
            from = semi + 1;
        }
    }
    if (!py::isinstance<py::iterable>(clusters))
        throw py::type_error("clusters: a list of cluster lines (str or int), or one str of lines separated by ';'");
    // Walking the iterable runs Python code, perhaps a generator written by the caller, so this
    // function must be called with the interpreter lock and outside locked. An empty iterable
    // gives no lines at all, unlike an empty str.
    for (const py::handle item : clusters) {
        // The number 3 becomes the line '3'. Python's bool is a subclass of int, so True passes
        // the int test and has to be ruled out by name; otherwise it would arrive as a line
        // reading 'True'.
        if (py::isinstance<py::str>(item))
            lines.push_back(item.cast<std::string>());
        else if (py::isinstance<py::int_>(item) && !py::isinstance<py::bool_>(item))
            lines.push_back(py::str(item).cast<std::string>());
        else
            throw py::type_error("clusters: each cluster line is a str such as '1+3' or a group number");
    }
    return lines;
}

// The method as a str ("k2p") or a code (30).
std::string methodText(const py::handle& method) {
    // Both forms end as text, the code 30 as '30', so the library's setMethod receives one kind of
    // argument. None is not accepted here: configure sorts it out beforehand, while set_method
    // lets it end in the TypeError below.
    if (py::isinstance<py::str>(method)) return method.cast<std::string>();
    if (py::isinstance<py::int_>(method) && !py::isinstance<py::bool_>(method))
        return py::str(method).cast<std::string>();
    throw py::type_error("method: a name such as 'k2p' or a code such as 30");
}

// The choices that the functions reading data take.
void configure(PyAnalysis& self, const py::object& method, std::optional<double> alpha, int threads) {
    // Worked out before locked is entered, because methodText reads a Python object and needs the
    // interpreter lock that locked gives up. A method of the wrong type is thus refused before the
    // analysis is touched.
    const std::optional<std::string> name =
        method.is_none() ? std::nullopt : std::optional<std::string>(methodText(method));
    // Thread count and method are set under one hold of the lock. With neither method nor alpha
    // given, only the thread count is set and the method stays as the analysis came. An alpha of
    // 0.5 with method None is an error here, since no method was named for it to belong to.
    locked(self, [&](trevanta::Analysis& a) {
        a.setThreads(threads);
        if (name)
            a.setMethod(*name, alpha);
        else if (alpha)
            throw trevanta::Error(trevanta::Error::Kind::Method, "alpha needs a gamma method");
        return 0;
    });
}

// Shared tail of the factories: make builds the analysis, configure applies the caller's choices,
// and Python gets the object only if both succeed. If configure throws, the unique_ptr destroys
// the new analysis. make is called without the interpreter lock, so it may capture only C++
// values, such as strings already converted.
template <class Make>
std::unique_ptr<PyAnalysis> made(Make&& make, const py::object& method, std::optional<double> alpha, int threads) {
    // The lambda is called on the spot and exists to bound the release: its end takes the
    // interpreter lock back before configure reads the Python object method. The analysis's own
    // mutex is not needed, because no other thread can know of the object yet.
    auto self = [&] {
        py::gil_scoped_release release;
        return std::make_unique<PyAnalysis>(make());
    }();
    configure(*self, method, alpha, threads);
    return self;
}

// The clusters of the between-cluster table: the lines given, or one
// cluster per group for None.
std::vector<std::string> betweenLines(PyAnalysis& self, const py::object& clusters) {
    // A given value goes through the same conversion as in the other analyses; only None stands
    // for every group by itself.
    if (!clusters.is_none()) return clusterLines(clusters);
    std::vector<std::string> lines;
    // Takes the analysis's mutex for this one question and frees it again, so betweenLines must be
    // called before the caller's own locked and never inside it.
    const int groups = locked(self, [](trevanta::Analysis& a) { return a.groupCount(); });
    // Group numbers count from 1: three groups give the lines '1', '2' and '3', and no groups give
    // no lines.
    for (int g = 1; g <= groups; ++g) lines.push_back(std::to_string(g));
    return lines;
}

// Which figure of the four-cluster analysis: "trees" or "best".
trevanta::Analysis::FourClusterFigure fourClusterFigureOf(const std::string& which) {
    // Compared exactly, case included, unlike the data type names: 'Trees' is refused.
    if (which == "trees") return trevanta::Analysis::FourClusterFigure::Trees;
    if (which == "best") return trevanta::Analysis::FourClusterFigure::Best;
    throw trevanta::Error(trevanta::Error::Kind::Argument, "which needs 'trees' or 'best', not '" + which + "'");
}

// The precision of a saved file as --save-precision takes it: "full", or
// "6" (also the number 6) for the 6 decimals of the S command.
trevanta::Analysis::SavePrecision savePrecisionOf(const py::handle& precision) {
    using P = trevanta::Analysis::SavePrecision;
    // A separate test of the type is needed because the next line turns any object into text.
    // Something that only prints as 6, without being an int or a str, would otherwise pass for the
    // number.
    const bool six = py::isinstance<py::int_>(precision) && !py::isinstance<py::bool_>(precision);
    // Written as text whatever the type, so the error at the end can quote even a value of the
    // wrong kind: 6.0 becomes '6.0', matches neither choice and is named in the message.
    const std::string text = py::str(precision).cast<std::string>();
    if (text == "full" && py::isinstance<py::str>(precision)) return P::Full;
    // Accepts the int 6 and the str '6' alike; the bindings below rely on this for their default
    // of '6'.
    if (text == "6" && (six || py::isinstance<py::str>(precision))) return P::Decimals;
    throw trevanta::Error(trevanta::Error::Kind::Argument, "precision needs 'full' or 6, not '" + text + "'");
}

// A K x K matrix held row by row, as a list of its rows (as the JSON
// results write it).
py::list matrixRows(const std::vector<double>& m) {
    // Finds the side of the square by counting up in whole numbers, which avoids a rounded square
    // root: for 36 values it stops at k = 6. The length must be a perfect square, because the
    // loops below read k * k values. An empty vector gives k = 0 and an empty list.
    std::size_t k = 0;
    while (k * k < m.size()) ++k;
    py::list rows;
    for (std::size_t i = 0; i < k; ++i) {
        py::list row;
        // Row i starts at i * k, so with k = 6 row 1, column 2 is value 8. The rows are new Python
        // lists and share nothing with m.
        for (std::size_t j = 0; j < k; ++j) row.append(m[i * k + j]);
        rows.append(row);
    }
    return rows;
}

// A whole number from Python (an int, not a bool); what names the argument.
py::int_ wholeNumber(const py::handle& v, const char* what) {
    // Refuses bool although Python counts it as an int, so True does not slip through as 1. A
    // float such as 5.0 is refused as well, with the argument's name in front: 'seed: a whole
    // number'.
    if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v))
        throw py::type_error(std::string(what) + ": a whole number");
    // Takes a new reference to the same Python int and converts nothing, so a value of any size
    // survives for the range checks of the callers.
    return py::reinterpret_borrow<py::int_>(v);
}

// The replicates of set_bootstrap: any int reaches the library's check,
// those beyond a C int as a count it refuses with their own text.
int bootstrapCount(const py::handle& v) {
    const py::int_ n = wholeNumber(v, "replicates");
    // The comparison is made between Python ints, which have no size limit, so 10**30 is compared
    // correctly. Casting to int first would fail in pybind11 with an error of its own that says
    // nothing about replicates. A value such as -5 fits an int and is passed on for the library to
    // judge.
    if (n < py::int_(std::numeric_limits<int>::min()) || n > py::int_(std::numeric_limits<int>::max()))
        throw trevanta::Error(trevanta::Error::Kind::Argument,
                              "the bootstrap replicates are a whole number from 1 to " +
                                  std::to_string(trevanta::kMaxBootstrapReplicates) + ", or 0 for none, not " +
                                  py::str(py::handle(n)).cast<std::string>());
    // Cannot overflow, since the value was just shown to lie within the range of int.
    return n.cast<int>();
}

// The seed of set_bootstrap: a whole number from 0 to 2^64 - 1.
std::uint64_t bootstrapSeedOf(const py::handle& v) {
    const py::int_ n = wholeNumber(v, "seed");
    // Checked as Python ints for the same reason as the replicates, here against the whole range
    // of the return type: 18446744073709551615 passes, while -1 and 18446744073709551616 are
    // refused. The cast below therefore has a value it can hold.
    if (n < py::int_(0) || n > py::int_(std::numeric_limits<std::uint64_t>::max()))
        throw trevanta::Error(trevanta::Error::Kind::Argument,
                              "the bootstrap seed is a whole number from 0 to " +
                                  std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not " +
                                  py::str(py::handle(n)).cast<std::string>());
    return n.cast<std::uint64_t>();
}

// The threads argument of a single call. None leaves the analysis's count as it is; a number is
// set on the analysis itself and nothing here puts the old one back, so it also holds for later
// calls. It must run inside locked, together with the computation it is meant for.
void setThreadsIfGiven(trevanta::Analysis& a, std::optional<int> threads) {
    if (threads) a.setThreads(*threads);
}

// Fills the library's option record for both import functions, so that the two read their
// arguments alike. None from Python becomes an empty string, which means that None and '' cannot
// be told apart from here on.
trevanta::ImportOptions importOptions(const std::optional<std::string>& groups,
                                      const std::optional<std::string>& groupRegex,
                                      const std::optional<std::string>& format, const std::optional<std::string>& type,
                                      const std::optional<std::string>& title, bool dropUngrouped) {
    trevanta::ImportOptions o;
    o.groupTable = groups.value_or("");
    o.groupRegex = groupRegex.value_or("");
    o.format = format.value_or("");
    o.type = type.value_or("");
    o.title = title.value_or("");
    o.dropUngrouped = dropUngrouped;
    return o;
}

// Copies into a new array that owns its memory, so the result stays valid when the C++ vector is
// gone. It creates a Python object and so needs the interpreter lock; an empty vector gives an
// array of length 0.
py::array_t<double> vectorArray(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The distances between groups as NumPy arrays.
py::object distancesObject(const trevanta::GroupPairDistances& d) {
    // The number of sums sets the size of everything here: for K = 6 pairs is 6 x 2 and covariance
    // 6 x 6. The record must therefore hold K pairs as well.
    const auto K = static_cast<py::ssize_t>(d.sums.size());
    py::array_t<int> pairs({K, static_cast<py::ssize_t>(2)});
    // Access without bounds checks: the number of dimensions is checked once, here, and the
    // indices below are not. The loop keeps them in range, k below K and the column 0 or 1.
    auto p = pairs.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < K; ++k) {
        p(k, 0) = d.pairs[k][0];
        p(k, 1) = d.pairs[k][1];
    }
    py::array_t<double> covariance({K, K});
    // Copies the flat vector into NumPy's default row-by-row layout, so value i * K + j lands at
    // [i, j]. The vector must hold exactly K * K values, as its own length governs the copy.
    std::copy(d.covariance.begin(), d.covariance.end(), covariance.mutable_data());
    // Distances is a class of the Python package, looked up at the time of the call. Python starts
    // loading the package before its submodule _core, so during this module's initialisation the
    // class might not exist yet.
    py::object make = py::module_::import("trevanta").attr("Distances");
    return make("pairs"_a = pairs, "sums"_a = vectorArray(d.sums), "averages"_a = vectorArray(d.averages),
                "covariance"_a = covariance);
}

// A matrix of the library as a square NumPy array (NaN where it has no value).
py::array_t<double> squareArray(const trevanta::DistanceMatrix& d) {
    // The side comes from the number of names, and the values must be n * n of them, row by row.
    // NaN entries are copied like any other number.
    const auto n = static_cast<py::ssize_t>(d.names.size());
    py::array_t<double> out({n, n});
    std::copy(d.values.begin(), d.values.end(), out.mutable_data());
    return out;
}

}  // namespace

// Runs once, when Python first imports the module. Order matters in it: the error type comes
// before its translator, and each base class is registered before the classes derived from it,
// because pybind11 refuses a class whose base it does not know.
PYBIND11_MODULE(_core, m) {
    m.doc() = "TREVANTA: distances between groups of sequences, their covariances, and the program's tests";

    // The call returns a new reference, which steal takes over without counting it again. On
    // failure it returns null with a Python error set, and error_already_set below carries that
    // error out of the import.
    py::object error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "trevanta.Error", "A failure, with the program's message (str(e)) and its kind (e.kind).", PyExc_Exception,
        nullptr));
    if (!error) throw py::error_already_set();
    m.attr("Error") = error;
    // The module attribute holds a reference of its own. Releasing this one into the global keeps
    // the type alive even if someone deletes or replaces trevanta._core.Error.
    errorType = error.release().ptr();
    // pybind11 calls this, with the interpreter lock held, for a C++ exception that leaves a bound
    // function. Only trevanta::Error is caught; anything else escapes the rethrow and goes on to
    // the next translator, which is how the py::type_error thrown above still arrives as a
    // TypeError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const trevanta::Error& e) {
            // An instance is built by hand instead of setting type and message alone, because the
            // kind has to hang on the object itself. The message is the only constructor argument,
            // so str(e) gives exactly what().
            py::object value = py::reinterpret_borrow<py::object>(errorType)(e.what());
            value.attr("kind") = std::string(trevanta::kindName(e.kind()));
            PyErr_SetObject(errorType, value.ptr());
        }
    });

    m.attr("version") = trevanta::version();
    // The limits are copied into plain Python ints when the module loads. Assigning to them from
    // Python changes the attribute only, not the limit the library uses.
    m.attr("MAX_OTUS") = trevanta::kMaxOtus;
    m.attr("MAX_SITES") = trevanta::kMaxSites;
    m.attr("MAX_GROUPS") = trevanta::kMaxGroups;

    // Like the result classes below it has no constructor for Python: instances come only from the
    // library, and their fields can be read but not assigned.
    py::class_<trevanta::Method>(m, "Method")
        .def_readonly("code", &trevanta::Method::code)
        .def_readonly("name", &trevanta::Method::name)
        .def_readonly("gamma", &trevanta::Method::gamma)
        .def("__repr__", [](const trevanta::Method& x) {
            return "Method(code=" + std::to_string(x.code) + ", name='" + x.name + "')";
        });
    // The name goes through dataTypeOf, so 'dna' and 'RNA' give the same methods as 'nucleotide'.
    // No Analysis takes part, hence no lock.
    m.def(
        "methods", [](const std::string& type) { return trevanta::methods(dataTypeOf(type)); }, "data_type"_a,
        "The distance methods of a data type ('nucleotide' or 'protein').");

    // The result records are bound field by field under the C++ names. A field held in a standard
    // container is converted to a new Python object at each read, so altering a list obtained this
    // way leaves the result unchanged.
    py::class_<trevanta::ClusterPair>(m, "ClusterPair")
        .def_readonly("clusters", &trevanta::ClusterPair::clusters)
        .def_readonly("distance", &trevanta::ClusterPair::distance)
        .def_readonly("variance", &trevanta::ClusterPair::variance);
    py::class_<trevanta::SDifference>(m, "SDifference")
        .def_readonly("trees", &trevanta::SDifference::trees)
        .def_readonly("difference", &trevanta::SDifference::difference)
        .def_readonly("se", &trevanta::SDifference::se)
        .def_readonly("cp", &trevanta::SDifference::cp)
        .def_readonly("cp_exact", &trevanta::SDifference::cp_exact)
        .def_readonly("p", &trevanta::SDifference::p)
        .def_readonly("ci95", &trevanta::SDifference::ci95);
    // A plain record, not derived from Python's built-in Warning in spite of the name, so it
    // cannot serve as a category for the warnings module.
    py::class_<trevanta::Warning>(m, "Warning")
        .def_readonly("kind", &trevanta::Warning::kind)
        .def_readonly("groups", &trevanta::Warning::groups)
        .def_readonly("value", &trevanta::Warning::value)
        .def_readonly("limit", &trevanta::Warning::limit)
        .def_readonly("message", &trevanta::Warning::message);
    py::class_<trevanta::FamilyTest>(m, "FamilyTest")
        .def_readonly("analysis", &trevanta::FamilyTest::analysis)
        .def_readonly("cluster_lines", &trevanta::FamilyTest::cluster_lines)
        .def_readonly("test", &trevanta::FamilyTest::test)
        .def_readonly("p", &trevanta::FamilyTest::p)
        .def_readonly("p_holm", &trevanta::FamilyTest::p_holm);
    // Bound directly, with no Analysis and no lock given up. Holm's method multiplies the smallest
    // of n values by n, the next by n - 1 and so on, never letting a result fall below the one
    // before: 0.01, 0.04, 0.03 become 0.03, 0.06, 0.06.
    m.def("holm", &trevanta::holm, "p"_a,
          "Holm's step-down adjustment of p-values (each from 0 to 1), in the order given.");
    py::class_<trevanta::BetweenEntry>(m, "BetweenEntry")
        .def_readonly("row", &trevanta::BetweenEntry::row)
        .def_readonly("column", &trevanta::BetweenEntry::column)
        .def_readonly("distance", &trevanta::BetweenEntry::distance)
        .def_readonly("se", &trevanta::BetweenEntry::se);

    py::class_<trevanta::BootstrapValue>(m, "BootstrapValue")
        .def_readonly("se", &trevanta::BootstrapValue::se)
        .def_readonly("cp", &trevanta::BootstrapValue::cp);
    // Naming the base gives Python its se and cp as inherited properties, so they are not bound a
    // second time here.
    py::class_<trevanta::BootstrapSDifference, trevanta::BootstrapValue>(m, "BootstrapSDifference")
        .def_readonly("trees", &trevanta::BootstrapSDifference::trees);
    // Common base of the three bootstrap results that follow, which is why it has to be registered
    // ahead of them.
    py::class_<trevanta::BootstrapRun>(m, "BootstrapRun")
        .def_readonly("replicates", &trevanta::BootstrapRun::replicates)
        .def_readonly("seed", &trevanta::BootstrapRun::seed)
        .def_readonly("defined", &trevanta::BootstrapRun::defined)
        .def_readonly("excluded", &trevanta::BootstrapRun::excluded);
    py::class_<trevanta::FourClusterBootstrap, trevanta::BootstrapRun>(m, "FourClusterBootstrap")
        .def_readonly("s_differences", &trevanta::FourClusterBootstrap::s_differences)
        .def_readonly("tree_share", &trevanta::FourClusterBootstrap::tree_share)
        .def_readonly("no_tree_share", &trevanta::FourClusterBootstrap::no_tree_share);
    py::class_<trevanta::InteriorBranchBootstrap, trevanta::BootstrapRun>(m, "InteriorBranchBootstrap")
        .def_readonly("interior_branch", &trevanta::InteriorBranchBootstrap::interior_branch);
    py::class_<trevanta::RelativeRateBootstrap, trevanta::BootstrapRun>(m, "RelativeRateBootstrap")
        .def_readonly("difference", &trevanta::RelativeRateBootstrap::difference);

    // Base of the result classes below: the cluster lines, clusters and sizes are bound once here
    // and reach Python by inheritance.
    py::class_<trevanta::ClusterSet>(m, "ClusterSet")
        .def_readonly("cluster_lines", &trevanta::ClusterSet::cluster_lines)
        .def_readonly("clusters", &trevanta::ClusterSet::clusters)
        .def_readonly("cluster_sizes", &trevanta::ClusterSet::cluster_sizes);
    // The covariance is kept flat in C++, so it goes through matrixRows and not a plain field
    // binding. The nested list is built anew at every read; code that loops over its cells should
    // fetch it once.
    py::class_<trevanta::FourClusterResult, trevanta::ClusterSet>(m, "FourClusterResult")
        .def_readonly("cluster_pairs", &trevanta::FourClusterResult::cluster_pairs)
        .def_readonly("s_differences", &trevanta::FourClusterResult::s_differences)
        .def_readonly("best_tree", &trevanta::FourClusterResult::best_tree)
        .def_readonly("three_s_values_cp", &trevanta::FourClusterResult::three_s_values_cp)
        .def_readonly("three_s_values_chi_square", &trevanta::FourClusterResult::three_s_values_chi_square)
        .def_readonly("three_s_values_p", &trevanta::FourClusterResult::three_s_values_p)
        .def_readonly("warnings", &trevanta::FourClusterResult::warnings)
        .def_property_readonly("cluster_pair_covariance",
                               [](const trevanta::FourClusterResult& r) { return matrixRows(r.cluster_pair_covariance); })
        .def_readonly("s_values", &trevanta::FourClusterResult::s_values)
        .def_readonly("newick", &trevanta::FourClusterResult::newick)
        .def_readonly("bootstrap", &trevanta::FourClusterResult::bootstrap);
    py::class_<trevanta::InteriorBranchResult, trevanta::ClusterSet>(m, "InteriorBranchResult")
        .def_readonly("cluster_pairs", &trevanta::InteriorBranchResult::cluster_pairs)
        .def_readonly("tree", &trevanta::InteriorBranchResult::tree)
        .def_readonly("interior_branch", &trevanta::InteriorBranchResult::interior_branch)
        .def_readonly("se", &trevanta::InteriorBranchResult::se)
        .def_readonly("cp", &trevanta::InteriorBranchResult::cp)
        .def_readonly("cp_exact", &trevanta::InteriorBranchResult::cp_exact)
        .def_readonly("p", &trevanta::InteriorBranchResult::p)
        .def_readonly("p_one_sided", &trevanta::InteriorBranchResult::p_one_sided)
        .def_readonly("ci95", &trevanta::InteriorBranchResult::ci95)
        .def_readonly("warnings", &trevanta::InteriorBranchResult::warnings)
        .def_property_readonly(
            "cluster_pair_covariance",
            [](const trevanta::InteriorBranchResult& r) { return matrixRows(r.cluster_pair_covariance); })
        .def_readonly("s_value", &trevanta::InteriorBranchResult::s_value)
        .def_readonly("newick", &trevanta::InteriorBranchResult::newick)
        .def_readonly("bootstrap", &trevanta::InteriorBranchResult::bootstrap);
    py::class_<trevanta::RelativeRateResult, trevanta::ClusterSet>(m, "RelativeRateResult")
        .def_readonly("cluster_pairs", &trevanta::RelativeRateResult::cluster_pairs)
        .def_readonly("la", &trevanta::RelativeRateResult::la)
        .def_readonly("lb", &trevanta::RelativeRateResult::lb)
        .def_readonly("difference", &trevanta::RelativeRateResult::difference)
        .def_readonly("se", &trevanta::RelativeRateResult::se)
        .def_readonly("z", &trevanta::RelativeRateResult::z)
        .def_readonly("cp", &trevanta::RelativeRateResult::cp)
        .def_readonly("rate_constancy_rejected", &trevanta::RelativeRateResult::rate_constancy_rejected)
        .def_readonly("cp_exact", &trevanta::RelativeRateResult::cp_exact)
        .def_readonly("p", &trevanta::RelativeRateResult::p)
        .def_readonly("ci95", &trevanta::RelativeRateResult::ci95)
        .def_readonly("warnings", &trevanta::RelativeRateResult::warnings)
        .def_property_readonly("cluster_pair_covariance",
                               [](const trevanta::RelativeRateResult& r) { return matrixRows(r.cluster_pair_covariance); })
        .def_readonly("s_value", &trevanta::RelativeRateResult::s_value)
        .def_readonly("newick", &trevanta::RelativeRateResult::newick)
        .def_readonly("bootstrap", &trevanta::RelativeRateResult::bootstrap);
    py::class_<trevanta::BetweenResult, trevanta::ClusterSet>(m, "BetweenResult")
        .def_readonly("otus", &trevanta::BetweenResult::otus)
        .def_readonly("table", &trevanta::BetweenResult::table);

    py::class_<trevanta::LocusConcordance>(m, "LocusConcordance")
        .def_readonly("locus", &trevanta::LocusConcordance::locus)
        .def_readonly("sites", &trevanta::LocusConcordance::sites)
        .def_readonly("best_tree", &trevanta::LocusConcordance::best_tree)
        .def_readonly("cp", &trevanta::LocusConcordance::cp)
        .def_readonly("interior_branch", &trevanta::LocusConcordance::interior_branch)
        .def_readonly("se", &trevanta::LocusConcordance::se)
        .def_readonly("error", &trevanta::LocusConcordance::error);
    py::class_<trevanta::ConcordanceResult, trevanta::ClusterSet>(m, "ConcordanceResult")
        .def_readonly("tree", &trevanta::ConcordanceResult::tree)
        .def_readonly("loci", &trevanta::ConcordanceResult::loci)
        .def_readonly("prefer", &trevanta::ConcordanceResult::prefer)
        .def_readonly("prefer_cp95", &trevanta::ConcordanceResult::prefer_cp95)
        .def_readonly("no_tree", &trevanta::ConcordanceResult::no_tree)
        .def_readonly("failed", &trevanta::ConcordanceResult::failed);

    using trevanta::Analysis;
    // Python's Analysis is the wrapper with the mutex, not the library's class. It has no
    // constructor; objects come from the factory functions at the end and from locus. Even the
    // simple properties go through locked: a read during a long computation in another thread
    // waits for it to finish, while the rest of Python keeps running.
    py::class_<PyAnalysis>(m, "Analysis")
        .def_property_readonly("title", [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.title(); }); })
        .def_property_readonly(
            "data_type",
            [](PyAnalysis& s) {
                // Made into a std::string inside the call, so what leaves locked owns its text.
                return locked(s, [](Analysis& a) { return std::string(trevanta::dataTypeName(a.dataType())); });
            })
        .def_property_readonly("otu_count",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.otuCount(); }); })
        .def_property_readonly("site_count",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.siteCount(); }); })
        .def_property_readonly(
            "constant_site_count",
            [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.constantSiteCount(); }); })
        .def_property_readonly("group_count",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.groupCount(); }); })
        .def_property_readonly("group_names",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.groupNames(); }); })
        .def_property_readonly("group_sizes",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.groupSizes(); }); })
        .def_property_readonly("method",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.method(); }); })
        .def_property_readonly("alpha", [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.alpha(); }); })
        .def_property(
            "threads", [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.threads(); }); },
            [](PyAnalysis& s, int n) {
                // The same setting that the threads argument of the single calls changes, so
                // reading the property after such a call shows the number given there.
                locked(s, [n](Analysis& a) {
                    a.setThreads(n);
                    return 0;
                });
            })
        .def_property(
            "base_frequencies",
            [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.baseFrequencies(); }); },
            [](PyAnalysis& s, const std::string& f) {
                // Capturing by reference is sound here and below because locked runs the lambda
                // before it returns, and f is already a C++ string that can be read without the
                // interpreter.
                locked(s, [&](Analysis& a) {
                    a.setBaseFrequencies(f);
                    return 0;
                });
            },
            "'pair' (each pair's own, the default) or 'all' (all sequences'), for t92, tn93, tn93-gamma, f84")
        .def_property(
            "deletion", [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.deletion(); }); },
            [](PyAnalysis& s, const std::string& d) {
                locked(s, [&](Analysis& a) {
                    a.setDeletion(d);
                    return 0;
                });
            },
            "'pairwise' (the default) or 'complete': every site with a missing code in any OTU dropped, once")
        .def_property_readonly(
            "bootstrap_replicates",
            [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.bootstrapReplicates(); }); })
        .def_property_readonly("bootstrap_seed",
                               [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.bootstrapSeed(); }); })
        .def(
            "set_bootstrap",
            [](PyAnalysis& s, const py::object& replicates, const py::object& seed) {
                // Both arguments are taken as bare Python objects, so that a huge int meets the
                // checks above and not pybind11's own conversion error. Both are checked before
                // the analysis is locked: a bad seed leaves the earlier bootstrap setting
                // untouched.
                const int n = bootstrapCount(replicates);
                const std::uint64_t from = bootstrapSeedOf(seed);
                locked(s, [&](Analysis& a) {
                    a.setBootstrap(n, from);
                    return 0;
                });
            },
            "replicates"_a, "seed"_a = 1,
            "The bootstrap over sites beside the analytical numbers of four_cluster, interior_branch and "
            "relative_rate (their results' bootstrap): replicates 1 to 10000 drawn from seed (a whole number "
            "from 0), 0 to turn it off.")
        .def(
            "set_partitions",
            [](PyAnalysis& s, const std::filesystem::path& path) {
                // The path type lets Python pass a str or a pathlib.Path. An empty str stays an
                // empty string on its way through, which the docstring's '' depends on.
                locked(s, [&](Analysis& a) {
                    a.setPartitions(path.string());
                    return 0;
                });
            },
            "path"_a,
            "Loci from a partition file (RAxML-style lines or NEXUS CHARSETs) dividing the sites as read: each "
            "an analysis of its own (locus), the bootstrap of this one drawn within them; '' takes them away.")
        .def_property_readonly("loci", [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.loci(); }); })
        .def(
            "locus",
            [](PyAnalysis& s, const std::string& name) {
                // The new analysis is made under the parent's lock but gets a mutex of its own in
                // the new wrapper, so a call on the locus and a call on the parent do not wait for
                // each other.
                return std::make_unique<PyAnalysis>(locked(s, [&](Analysis& a) { return a.locus(name); }));
            },
            "name"_a,
            "The analysis of one locus: its sites as a file of their own, with this analysis's choices in force.")
        .def_property_readonly(
            "sites_before_deletion",
            [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.sitesBeforeDeletion(); }); })
        .def(
            "set_method",
            [](PyAnalysis& s, const py::object& method, std::optional<double> alpha) {
                // Converted ahead of locked, as it needs the interpreter. Here None is a
                // TypeError, whereas the factories take None as leaving the method alone.
                const std::string name = methodText(method);
                locked(s, [&](Analysis& a) {
                    a.setMethod(name, alpha);
                    return 0;
                });
            },
            "method"_a, "alpha"_a = py::none())
        .def(
            "compute_distances",
            [](PyAnalysis& s, std::optional<int> threads) {
                // Thread count and computation share one hold of the lock; with two calls to
                // locked, another Python thread could change the count in between.
                locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    a.computeDistances();
                    return 0;
                });
            },
            "threads"_a = py::none())
        .def(
            "distances",
            [](PyAnalysis& s, std::optional<int> threads) {
                // locked hands back a C++ copy of the distances. Only then, with the interpreter
                // lock regained and the analysis free for others, does distancesObject build the
                // NumPy arrays.
                return distancesObject(locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.distances();
                }));
            },
            "threads"_a = py::none())
        .def(
            "otu_matrix",
            [](PyAnalysis& s) {
                // The matrix is copied out first and turned into Python objects afterwards, since
                // creating an array inside the lambda would happen without the interpreter lock.
                const trevanta::DistanceMatrix d = locked(s, [&](Analysis& a) { return a.otuMatrix(); });
                return py::make_tuple(d.names, squareArray(d));
            },
            "The distance of every pair of OTUs for the method in force: (names, n x n array, NaN where none).")
        .def(
            "group_matrices",
            [](PyAnalysis& s, std::optional<int> threads) {
                const trevanta::GroupMatrices g = locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.groupMatrices();
                });
                // Only the names of the mean matrix are returned, and they label the rows and
                // columns of both arrays.
                return py::make_tuple(g.mean.names, squareArray(g.mean), squareArray(g.se));
            },
            "threads"_a = py::none(),
            "The between-group mean distances and their standard errors: (names, means, standard errors).")
        .def(
            "four_cluster",
            [](PyAnalysis& s, const py::object& clusters, std::optional<int> threads) {
                // Must stay outside the lambda. Reading the clusters needs the interpreter and may
                // run the caller's own iterator; if that iterator used this same analysis while
                // its mutex was held, the thread would block itself.
                const std::vector<std::string> lines = clusterLines(clusters);
                return locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.fourCluster(lines);
                });
            },
            "clusters"_a, "threads"_a = py::none())
        .def(
            "interior_branch",
            [](PyAnalysis& s, const py::object& clusters, int tree, std::optional<int> threads) {
                const std::vector<std::string> lines = clusterLines(clusters);
                return locked(s, [&](Analysis& a) {
                    // tree is passed on as given; its range is not checked in the binding.
                    setThreadsIfGiven(a, threads);
                    return a.interiorBranch(lines, tree);
                });
            },
            "clusters"_a, "tree"_a, "threads"_a = py::none())
        .def(
            "relative_rate",
            [](PyAnalysis& s, const py::object& clusters, std::optional<int> threads) {
                const std::vector<std::string> lines = clusterLines(clusters);
                return locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.relativeRate(lines);
                });
            },
            "clusters"_a, "threads"_a = py::none())
        .def(
            "between",
            [](PyAnalysis& s, const py::object& clusters, std::optional<int> threads) {
                // With clusters None this takes and frees the lock once to count the groups, and
                // the computation below takes it a second time.
                const std::vector<std::string> lines = betweenLines(s, clusters);
                return locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.between(lines);
                });
            },
            "clusters"_a = py::none(), "threads"_a = py::none())
        .def(
            "concordance",
            [](PyAnalysis& s, const py::object& clusters, std::optional<int> threads) {
                // The lines are read once and handed to the library in one call, so the whole run
                // over the loci happens under a single hold of this analysis's lock.
                const std::vector<std::string> lines = clusterLines(clusters);
                return locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    return a.concordance(lines);
                });
            },
            "clusters"_a, "threads"_a = py::none(),
            "The four-cluster analysis of every locus of set_partitions: how many prefer each tree.")
        .def(
            "multiple_testing",
            [](PyAnalysis& s) { return locked(s, [](Analysis& a) { return a.multipleTesting(); }); },
            "The tests run through this analysis so far (the S differences of four_cluster, b > 0 of "
            "interior_branch, La - Lb of relative_rate), each with its p-value adjusted by Holm's method over "
            "them; a locus's analysis keeps its own.")
        .def(
            "draw_four_cluster",
            [](PyAnalysis& s, const py::object& clusters, const std::filesystem::path& path, const std::string& which,
               std::optional<int> threads) {
                const std::vector<std::string> lines = clusterLines(clusters);
                // Settled before any computing, so a misspelt which fails at once and no file is
                // written.
                const Analysis::FourClusterFigure figure = fourClusterFigureOf(which);
                locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    a.drawFourCluster(lines, path.string(), figure);
                    return 0;
                });
            },
            "clusters"_a, "path"_a, "which"_a = "trees", "threads"_a = py::none(),
            "The four-cluster analysis drawn to path (.svg, .pdf or .png): its three trees (which='trees') or "
            "its best tree (which='best').")
        .def(
            "draw_interior_branch",
            [](PyAnalysis& s, const py::object& clusters, int tree, const std::filesystem::path& path,
               std::optional<int> threads) {
                // As in the other drawing calls, analysis and drawing are one library call under
                // the lock, and Python gets None back; the file is the result.
                const std::vector<std::string> lines = clusterLines(clusters);
                locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    a.drawInteriorBranch(lines, tree, path.string());
                    return 0;
                });
            },
            "clusters"_a, "tree"_a, "path"_a, "threads"_a = py::none(),
            "The interior-branch test's tree drawn to path (.svg, .pdf or .png).")
        .def(
            "draw_relative_rate",
            [](PyAnalysis& s, const py::object& clusters, const std::filesystem::path& path,
               std::optional<int> threads) {
                const std::vector<std::string> lines = clusterLines(clusters);
                locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    a.drawRelativeRate(lines, path.string());
                    return 0;
                });
            },
            "clusters"_a, "path"_a, "threads"_a = py::none(),
            "The relative rate test's branch lengths drawn to path (.svg, .pdf or .png).")
        .def(
            "draw_between",
            [](PyAnalysis& s, const py::object& clusters, const std::filesystem::path& path,
               std::optional<int> threads) {
                // The same lines as between would use, so for equal arguments the drawing and the
                // table describe the same clusters.
                const std::vector<std::string> lines = betweenLines(s, clusters);
                locked(s, [&](Analysis& a) {
                    setThreadsIfGiven(a, threads);
                    a.drawBetween(lines, path.string());
                    return 0;
                });
            },
            "clusters"_a, "path"_a, "threads"_a = py::none(),
            "The between-cluster table drawn to path (.svg, .pdf or .png) as a heat map; clusters None: one "
            "cluster per group.")
        .def(
            "saved_text",
            [](PyAnalysis& s, const py::object& precision) {
                // Read while the interpreter lock is held, because the check inspects a Python
                // object. precision can be given by keyword only.
                const Analysis::SavePrecision p = savePrecisionOf(precision);
                return locked(s, [&](Analysis& a) { return a.savedText(p); });
            },
            py::kw_only(), "precision"_a = "6")
        .def(
            "save",
            [](PyAnalysis& s, const std::string& path, bool force, const py::object& precision) {
                // The path is a std::string here, so it has to be a str; set_partitions and the
                // drawing calls also take a pathlib.Path. The precision is checked first, so a
                // wrong one is refused before save is reached.
                const Analysis::SavePrecision p = savePrecisionOf(precision);
                locked(s, [&](Analysis& a) {
                    a.save(path, force, p);
                    return 0;
                });
            },
            "path"_a, "force"_a = false, py::kw_only(), "precision"_a = "6");

    m.def(
        "matrix_text",
        [](const std::vector<std::string>& names,
           const py::array_t<double, py::array::c_style | py::array::forcecast>& values, const std::string& format) {
            // The array type asks for contiguous doubles in row order; pybind11 converts other
            // input, such as an integer or column-ordered array, into a copy like that. This is
            // what allows reading it as one run from data(). The shape is dropped on the way: a 3
            // x 3 array becomes nine values, row after row.
            trevanta::DistanceMatrix d{names, std::vector<double>(values.data(), values.data() + values.size())};
            return trevanta::matrixText(d, format);
        },
        "names"_a, "values"_a, "format"_a = "phylip",
        "A matrix as the text of a file (phylip, csv or nexus), as the programs write --matrix.");
    m.def(
        "read_file",
        [](const std::string& path, const py::object& method, std::optional<double> alpha, int threads) {
            // path is already a C++ string, so the lambda may run without the interpreter, and
            // reading a large file does not hold up other Python threads. The reference stays
            // valid, since made calls the lambda before it returns.
            return made([&] { return Analysis::readFile(path); }, method, alpha, threads);
        },
        "path"_a, py::kw_only(), "method"_a = py::none(), "alpha"_a = py::none(), "threads"_a = 0);
    m.def(
        "from_text",
        [](const std::string& text, const py::object& method, std::optional<double> alpha, int threads) {
            return made([&] { return Analysis::fromText(text); }, method, alpha, threads);
        },
        "text"_a, py::kw_only(), "method"_a = py::none(), "alpha"_a = py::none(), "threads"_a = 0);
    m.def(
        "from_sequences",
        [](const std::vector<std::string>& names, const std::vector<std::string>& groups,
           const std::vector<std::string>& sequences, const std::string& dataType, const std::string& title,
           const py::object& method, std::optional<double> alpha, int threads) {
            // Checked first, so an unknown data type is reported before any sequence is looked at.
            // By now pybind11 has copied the Python lists into C++ vectors, which lets
            // fromSequences run without the interpreter.
            const trevanta::DataType type = dataTypeOf(dataType);
            return made([&] { return Analysis::fromSequences(type, names, groups, sequences, title); }, method, alpha,
                        threads);
        },
        "names"_a, "groups"_a, "sequences"_a, py::kw_only(), "data_type"_a = "nucleotide", "title"_a = "Sequences",
        "method"_a = py::none(), "alpha"_a = py::none(), "threads"_a = 0);
    m.def(
        "import_text",
        [](const std::string& path, const std::optional<std::string>& groups,
           const std::optional<std::string>& groupRegex, const std::optional<std::string>& format,
           const std::optional<std::string>& type, const std::optional<std::string>& title, bool dropUngrouped) {
            const trevanta::ImportOptions o = importOptions(groups, groupRegex, format, type, title, dropUngrouped);
            // Called with the interpreter lock held, as in import_alignment below; giving it up
            // would allow two imports to overlap.
            return trevanta::importText(path, o);
        },
        "path"_a, py::kw_only(), "groups"_a = py::none(), "group_regex"_a = py::none(), "format"_a = py::none(),
        "type"_a = py::none(), "title"_a = py::none(), "drop_ungrouped"_a = false);
    // The importer runs with the interpreter lock held: the format library
    // is not known to read two files at once safely.
    m.def(
        "import_alignment",
        [](const std::string& path, const std::optional<std::string>& groups,
           const std::optional<std::string>& groupRegex, const std::optional<std::string>& format,
           const std::optional<std::string>& type, const std::optional<std::string>& title, bool dropUngrouped,
           const py::object& method, std::optional<double> alpha, int threads) {
            const trevanta::ImportOptions o = importOptions(groups, groupRegex, format, type, title, dropUngrouped);
            // Built here and not through made, because made would give up the interpreter lock
            // around the import. The price is that other Python threads stand still until the file
            // has been read.
            auto self = std::make_unique<PyAnalysis>(trevanta::importAlignment(path, o));
            // Only the import itself needs the interpreter lock; configure lets go of it as usual
            // while it sets the threads and the method. If it throws, self destroys the imported
            // analysis.
            configure(*self, method, alpha, threads);
            return self;
        },
        "path"_a, py::kw_only(), "groups"_a = py::none(), "group_regex"_a = py::none(), "format"_a = py::none(),
        "type"_a = py::none(), "title"_a = py::none(), "drop_ungrouped"_a = false, "method"_a = py::none(),
        "alpha"_a = py::none(), "threads"_a = 0);
}
