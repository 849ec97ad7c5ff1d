// Inside the side-by-side family: the reading of a manifest's text.
#pragma once

#include <optional>
#include <string_view>

namespace plat::sxs {

// The common-controls version (6 or 5) that a manifest asks for; nothing
// when the text is not well formed as this reader sees it: a tag, comment,
// declaration or quoted value left open, an end tag that does not match,
// elements nested deeper than it reads, or not exactly one root element.
// Only the elements' structure and attributes are read; character data and
// entity references are taken as they stand.
std::optional<int> ReadManifest(std::string_view text);

}  // namespace plat::sxs
