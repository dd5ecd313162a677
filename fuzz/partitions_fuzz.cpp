// Fuzz target for the partition file grammars: any text, against any number
// of sites, yields loci that give every site to exactly one locus (each
// locus's sites ascending and within the data, its name given once), or a
// message that names the file; never a crash, a hang or a wrapped number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "input/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Up to 4096 sites: enough for every range form, small enough to check.
    const int sites = 1 + ((data[0] << 8 | data[1]) % 4096);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const Outcome<std::vector<Locus>> loci = parsePartitions(text, sites, "parts.txt");
    if (!loci) {
        if (loci.failure().message.find("parts.txt") == std::string::npos) std::abort();
        return 0;
    }
    std::vector<char> seen(static_cast<std::size_t>(sites), 0);
    std::set<std::string> names;
    for (const Locus& l : loci.value()) {
        if (l.sites.empty() || !names.insert(l.name).second) std::abort();
        for (std::size_t i = 0; i < l.sites.size(); ++i) {
            const int j = l.sites[i];
            if (j < 0 || j >= sites || seen[static_cast<std::size_t>(j)] != 0) std::abort();
            if (i > 0 && l.sites[i - 1] >= j) std::abort();
            seen[static_cast<std::size_t>(j)] = 1;
        }
    }
    for (char c : seen)
        if (c == 0) std::abort();
    return 0;
}
