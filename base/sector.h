// Geometry of a CD sector as raw disc images hold it.
#pragma once

// A raw sector: 12 sync bytes, 4 header bytes, 8 sub-header bytes, then 2048 data bytes
// with their error codes, or 2324 data bytes.
inline constexpr int kRawSectorSize = 2352;
// The user data of a Mode 1 or Mode 2 Form 1 sector, the unit of ISO 9660.
inline constexpr int kSectorDataSize = 2048;
