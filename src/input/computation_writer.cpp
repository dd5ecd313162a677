// A computation written as a distance file, plain layout, variances and
// covariances multiplied by 10000.
//
// The covariance matrix is most of the file (at 100 groups 4950 rows and
// 12.3 million numbers), so its rows are formatted on threads: the rows are
// cut into chunks of about kChunkNumbers numbers, a cut that depends on the
// matrix alone, each chunk formatted into a buffer of its own and the
// buffers appended in row order.  The text is therefore the same on any
// number of threads.  std::to_chars gives the digits printf gives for the
// same conversion and precision (%f, %g), exactly, without a locale.
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "state/MFourCluster.h"

namespace {

constexpr double kSaveMultiplier = 10000;
constexpr std::size_t kChunkNumbers = std::size_t{1} << 15;
// The longest number written: a double's 309 integer digits, a sign, the
// point and 12 decimals, with room to spare.
constexpr std::size_t kNumberRoom = 400;

// How one column of numbers is written: its minimum width, and fixed
// decimals or (full) 17 significant digits, which read back to the same
// double.
struct NumberFormat {
    int width;
    int decimals;
    bool full;
};

// About what a number takes in the text: its width and the blank, or for
// 17 digits most often 0.0 and 16 digits more, or an exponent.
std::size_t bytesPerNumber(const NumberFormat& f) { return f.full ? 23 : static_cast<std::size_t>(f.width) + 1; }

// Text grown through a write position, so that a number goes straight into
// place; the string is cut to what was written at the end.
class TextBuffer {
public:
    explicit TextBuffer(std::string& text) : text_(text), used_(text.size()) {}
    ~TextBuffer() { text_.resize(used_); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void reserve(std::size_t more) {
        if (text_.size() - used_ >= more) return;
        text_.resize(std::max(used_ + more, text_.size() + text_.size() / 2));
    }
    void put(std::string_view s) {
        reserve(s.size());
        std::memcpy(text_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void put(char c) {
        reserve(1);
        text_[used_++] = c;
    }
    // The number right-aligned in its width, then a blank.
    void number(double v, const NumberFormat& f) {
        reserve(kNumberRoom + static_cast<std::size_t>(f.width) + 1);
        char digits[kNumberRoom];
        const std::to_chars_result r = f.full ? std::to_chars(digits, digits + sizeof digits, v,
                                                              std::chars_format::general, 17)
                                              : std::to_chars(digits, digits + sizeof digits, v,
                                                              std::chars_format::fixed, f.decimals);
        const auto length = static_cast<std::size_t>(r.ptr - digits);
        char* at = text_.data() + used_;
        if (length < static_cast<std::size_t>(f.width)) {
            const std::size_t pad = static_cast<std::size_t>(f.width) - length;
            std::memset(at, ' ', pad);
            at += pad;
        }
        std::memcpy(at, digits, length);
        at[length] = ' ';
        used_ = static_cast<std::size_t>(at + length + 1 - text_.data());
    }

private:
    std::string& text_;
    std::size_t used_;
};

// Rows [first, end) of the covariance matrix, scaled, one line each.
void covarianceRows(const MFourCluster& s, int first, int end, const NumberFormat& f, std::string& text) {
    TextBuffer out(text);
    const auto numbers = (static_cast<std::size_t>(end) * (end + 1) - static_cast<std::size_t>(first) * (first + 1)) / 2;
    out.reserve(numbers * bytesPerNumber(f) + static_cast<std::size_t>(end - first));
    for (int k = first; k < end; ++k) {
        const std::vector<double>& row = s.pairCovariance[k];
        for (int m = 0; m <= k; ++m) out.number(kSaveMultiplier * row[m], f);
        out.put('\n');
    }
}

// The chunks of the covariance rows: the first row of each, and the end.
std::vector<int> chunkStarts(int rows) {
    std::vector<int> starts{0};
    std::size_t numbers = 0;
    for (int k = 0; k < rows; ++k) {
        numbers += static_cast<std::size_t>(k) + 1;
        if (numbers >= kChunkNumbers && k + 1 < rows) {
            starts.push_back(k + 1);
            numbers = 0;
        }
    }
    starts.push_back(rows);
    return starts;
}

// The chunks formatted by the workers and the calling thread, which also
// appends them to the text in order, each as soon as it is done, and frees
// its buffer.  False when memory ran out (the text is then incomplete).
bool covarianceOnThreads(const MFourCluster& s, const NumberFormat& f, int threads, std::string& text) {
    const std::vector<int> starts = chunkStarts(s.pairCount);
    const int chunks = static_cast<int>(starts.size()) - 1;
    const auto numbers = static_cast<std::size_t>(s.pairCount) * (s.pairCount + 1) / 2;
    text.reserve(text.size() + numbers * bytesPerNumber(f) + static_cast<std::size_t>(s.pairCount));
    std::vector<std::string> done(static_cast<std::size_t>(chunks));
    std::vector<char> ready(static_cast<std::size_t>(chunks), 0);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex m;
    std::condition_variable finished;
    // Buffers already appended, kept for the next chunks: their memory is
    // had once, not mapped and unmapped for every chunk.
    std::vector<std::string> spare;

    auto formatOne = [&](int c) {
        std::string buffer;
        {
            std::lock_guard<std::mutex> lock(m);
            if (!spare.empty()) {
                buffer.swap(spare.back());
                spare.pop_back();
            }
        }
        buffer.clear();
        try {
            if (!failed.load()) covarianceRows(s, starts[c], starts[c + 1], f, buffer);
        } catch (const std::bad_alloc&) {
            failed.store(true);
        }
        std::lock_guard<std::mutex> lock(m);
        done[c].swap(buffer);
        ready[c] = 1;
        finished.notify_all();
    };
    std::vector<std::thread> workers;
    const int wanted = std::min(threads, chunks) - 1;  // the calling thread works too
    // Had before the workers start: nothing below may throw while they run.
    spare.reserve(static_cast<std::size_t>(chunks));
    workers.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
    try {
        for (int w = 0; w < wanted; ++w)
            workers.emplace_back([&] {
                for (int c; (c = next.fetch_add(1)) < chunks;) formatOne(c);
            });
    } catch (const std::system_error&) {  // fewer threads than asked: the rest do it all
    }
    for (int c = 0; c < chunks; ++c) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (ready[c]) break;
            }
            const int mine = next.fetch_add(1);
            if (mine < chunks) {
                formatOne(mine);
                continue;
            }
            std::unique_lock<std::mutex> lock(m);
            finished.wait(lock, [&] { return ready[c] != 0; });
            break;
        }
        if (!failed.load()) {
            try {
                text += done[c];
            } catch (const std::bad_alloc&) {
                failed.store(true);
            }
        }
        std::lock_guard<std::mutex> lock(m);
        spare.push_back(std::move(done[c]));
    }
    for (std::thread& t : workers) t.join();
    return !failed.load();
}

}  // namespace

bool MFourCluster::computationText(std::string& text, SavePrecision precision, int threads) const {
    const bool full = precision == SavePrecision::Full;
    const NumberFormat distanceFormat{12, 6, full};
    const NumberFormat covarianceFormat{14, 12, full};
    const int P = groupCount;
    text.clear();
    try {
        {
            TextBuffer out(text);
            out.put(title);
            out.put("\ndistance\n");
            out.put(std::to_string(otuCount) + "  " + std::to_string(P) + "  ");
            char multiplier[32];
            const auto r = std::to_chars(multiplier, multiplier + sizeof multiplier, kSaveMultiplier,
                                         std::chars_format::general, 6);
            out.put(std::string_view(multiplier, static_cast<std::size_t>(r.ptr - multiplier)));
            out.put('\n');
            for (int g = 0; g < P; ++g) {
                out.put("#{");
                out.put(groupName[g]);
                out.put("}  ");
                out.put(std::to_string(groupSize[g]));
                out.put('\n');
            }
            out.put('\n');
            for (int i = 1; i < P; ++i) {
                for (int j = 0; j < i; ++j) out.number(groupDistance[groupPairIndex[i][j]], distanceFormat);
                out.put('\n');
            }
            out.put('\n');
        }
        if (threads <= 1 || static_cast<std::size_t>(pairCount) * (pairCount + 1) / 2 <= kChunkNumbers) {
            covarianceRows(*this, 0, pairCount, covarianceFormat, text);
            return true;
        }
        if (covarianceOnThreads(*this, covarianceFormat, threads, text)) return true;
    } catch (const std::bad_alloc&) {
    }
    std::string().swap(text);
    return false;
}

bool MFourCluster::writeComputation(std::ostream& out, SavePrecision precision, int threads) const {
    std::string text;
    if (!computationText(text, precision, threads)) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}
