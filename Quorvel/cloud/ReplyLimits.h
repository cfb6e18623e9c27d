#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// Bounds on what is read from the backend: far above the largest real reply (a page of 1,000
// rows is about 0.4 MB, nested four deep), far below what would strain the tracker's memory.
// Pure; any thread.

/// The most bytes of one reply body the transport reads.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
/// The deepest nesting of arrays and objects a JSON reply may have.
inline constexpr int kMaxReplyNesting = 64;

/// Throws OversizedReplyError when `body` opens more than `kMaxReplyNesting` arrays or objects
/// inside one another. Brackets inside strings do not count; whether the text is otherwise
/// valid JSON is left to the parser, which never sees a body that fails here.
void checkReplyNesting(std::string_view body);

}  // namespace quorvel
