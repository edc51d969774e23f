#include "console/cd/cd_position.h"

#include "console/cd/cd.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kSectorsPerSecond = 75;
constexpr int kLeadIn = 150;

} // namespace

uint8_t cd_to_bcd(int value) { return uint8_t(((value / 10) % 10) << 4 | (value % 10)); }

static int cd_from_bcd(uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 0x0F); }

// Positions before the lead-in's end have no address; they read as 00:00:00.
CdlLOC* CdIntToPos(int i, CdlLOC* p)
{
    // Taken wide: a sector near the top of the range is no reason to overflow.
    const int64_t wide = int64_t {i} + kLeadIn;
    const int a = wide < 0 ? 0 : static_cast<int>(std::min<int64_t>(wide, INT32_MAX));
    p->minute = cd_to_bcd(a / (kSectorsPerSecond * 60));
    p->second = cd_to_bcd((a / kSectorsPerSecond) % 60);
    p->sector = cd_to_bcd(a % kSectorsPerSecond);
    return p;
}

int CdPosToInt(const CdlLOC* p)
{
    return (cd_from_bcd(p->minute) * 60 + cd_from_bcd(p->second)) * kSectorsPerSecond + cd_from_bcd(p->sector) -
        kLeadIn;
}
