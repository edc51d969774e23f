// Reading a gzip file (RFC 1952) as it is handed over whole: its header, the deflate
// data and the trailer whose CRC-32 and length the output must match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Inflates the first member of the gzip data, handing every run of output to `take` in
// order. True when the member is whole and its trailer matches what was produced; false
// on damage, on a header this reader does not know, or when `take` refuses.
bool gzip_inflate(const uint8_t* data, uint64_t size, const std::function<bool(const uint8_t*, uint64_t)>& take);
