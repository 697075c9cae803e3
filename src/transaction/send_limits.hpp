// What FernixSend takes and gives back: its limits on the request and the
// size of the caller's reply buffer (fernix.h).
#pragma once

#include <cstddef>

namespace fernix {

inline constexpr std::size_t kMaxRequestTextLength = 200;  // request text; -5 beyond it
inline constexpr std::size_t kReplyBufferSize = 257;  // the reply buffer the caller passes

}  // namespace fernix
