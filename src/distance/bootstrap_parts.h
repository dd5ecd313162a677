// The bootstrap's replicate planes (bootstrap_planes.cpp), shared by the
// bootstrap (bootstrap.cpp) and its tests: a replicate's weights as segments
// of the data's plane words, and the planes compacted through them so that
// each site stands in them as often as it was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "distance/fast_engine_parts.h"

namespace bootstrap_planes {

using fast_engine::Planes;
using fast_engine::Word;

// A piece of the replicate: the sites of one word of the data's planes that
// were drawn at least k times, for one k.
struct Segment {
    std::uint32_t word;
    Word mask;
};

// The segments of a replicate of the given weights (one a scanned column),
// word after word and within a word k = 1, 2, ...; returns the replicate's
// scanned sites (the bits of all masks).
std::size_t makeSegments(const std::vector<std::uint32_t>& weight, std::vector<Segment>& out);

// The planes of the OTUs x0 .. x1 - 1 of src through the segments into out
// (out.words words a plane, as many as the segments' sites fill; the rest of
// the last word zero).
using CompactRows = void (*)(const Planes& src, int x0, int x1, const Segment* seg, std::size_t segments, Planes& out);
// PEXT where the processor has it (BMI2), else the portable form.
CompactRows compactRowsFor();
void compactRowsPortable(const Planes& src, int x0, int x1, const Segment* seg, std::size_t segments, Planes& out);

}  // namespace bootstrap_planes
