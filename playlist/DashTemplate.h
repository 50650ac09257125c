#pragma once
// The identifiers of a DASH SegmentTemplate ($RepresentationID$, $Number$, $Time$,
// $Bandwidth$, with a width such as $Number%05d$, and $$). Pure.

#include <cstdint>
#include <string>

#include "core/Result.h"

namespace velmora::playlist {

struct TemplateValues {
    std::string representationId;
    std::uint64_t bandwidth = 0;
};

// `text` with its identifiers replaced; fails on an unknown identifier, an unterminated one, or
// a width that is no %0Nd of at most 32 digits.
Result<std::string> ExpandTemplate(const std::string& text, const TemplateValues& values,
                                   std::uint64_t number, std::uint64_t time);

}  // namespace velmora::playlist
