#include "console/cd/cd_position.h"

#include "console/cd/cd.h"

namespace {

constexpr int kSectorsPerSecond = 75;
constexpr int kLeadIn = 150;

} // namespace

uint8_t cd_to_bcd(int value) { return uint8_t(((value / 10) % 10) << 4 | (value % 10)); }

int cd_from_bcd(uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 0x0F); }

// Positions before the lead-in's end have no address; they read as 00:00:00.
CdlLOC* CdIntToPos(int i, CdlLOC* p)
{
    int a = i + kLeadIn;
    if (a < 0)
        a = 0;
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
