// SeedEncRoundKey: the active path's key schedule (seed_dispatch), which
// clears up after itself. The exchange's session key takes the same call.
#include "fernix.h"
#include "seed/seed_kernels.hpp"

extern "C" FERNIX_API uint32_t* FERNIX_CALL SeedEncRoundKey(uint32_t* round_keys,
                                                            const unsigned char* user_key) {
    fernix::seed::ScheduleKey(round_keys, user_key);
    return round_keys;
}
