// Register file and the console's read and write rules for the GTE registers.
#include "console/gte/gte.h"
#include "console/gte/gte_internal.h"

#include <bit>

// Stores the GTE register words and gives each access its special rules. Narrow data registers
// keep the written word, and GTE_ReadData extends the low half on the way out, since commands
// replace only that half. Control registers work the other way round: GTE_WriteControl normalizes
// the value and GTE_ReadControl returns it as stored. Register numbers are reduced to 0..31 first,
// so they can't index outside the arrays.
GteRegisters g_gte;

namespace {

// Control registers stored as their low half sign-extended.
constexpr uint32_t kSignExtendedControl = (1u << GTE_RT33) | (1u << GTE_L33) | (1u << GTE_LB3) | (1u << GTE_H) |
    (1u << GTE_DQA) | (1u << GTE_ZSF3) | (1u << GTE_ZSF4);

// FLAG bits that a write stores, and those that raise the error summary bit 31.
constexpr uint32_t kFlagWritable = 0x7FFFF000u;
constexpr uint32_t kFlagErrorBits = 0x7F87E000u;

uint32_t packed_ir_channel(uint32_t word)
{
    // One channel step is 128 in IR: 0x0F80 gives 31, 0x1000 would give 32 and is clamped to 31,
    // and negative values end at 0.
    int32_t value = gte_lo16(word) >> 7;
    if (value < 0)
        value = 0;
    if (value > 31)
        value = 31;
    return static_cast<uint32_t>(value);
}

uint32_t packed_ir()
{
    return packed_ir_channel(g_gte.data[GTE_IR1]) | packed_ir_channel(g_gte.data[GTE_IR2]) << 5 |
        packed_ir_channel(g_gte.data[GTE_IR3]) << 10;
}

} // namespace

int GTE_CountLeadingZeros(uint32_t value) { return std::countl_zero(value); }

uint32_t GTE_ReadData(int reg)
{
    reg &= 31;
    uint32_t word = g_gte.data[reg];
    switch (reg) {
    case GTE_VZ0:
    case GTE_VZ1:
    case GTE_VZ2:
    case GTE_IR0:
    case GTE_IR1:
    case GTE_IR2:
    case GTE_IR3: return static_cast<uint32_t>(gte_lo16(word));
    case GTE_OTZ:
    case GTE_SZ0:
    case GTE_SZ1:
    case GTE_SZ2:
    case GTE_SZ3: return word & 0xFFFFu;
    case GTE_SXYP: return g_gte.data[GTE_SXY2];
    case GTE_IRGB:
    case GTE_ORGB: return packed_ir();
    default: return word;
    }
}

void GTE_WriteData(uint32_t value, int reg)
{
    reg &= 31;
    switch (reg) {
    case GTE_SXYP:
        // The oldest entry moves first; in another order a value would be overwritten before it
        // was copied down.
        g_gte.data[GTE_SXY0] = g_gte.data[GTE_SXY1];
        g_gte.data[GTE_SXY1] = g_gte.data[GTE_SXY2];
        g_gte.data[GTE_SXY2] = value;
        break;
    case GTE_IRGB:
        g_gte.data[GTE_IR1] = (value & 0x1Fu) << 7;
        g_gte.data[GTE_IR2] = ((value >> 5) & 0x1Fu) << 7;
        g_gte.data[GTE_IR3] = ((value >> 10) & 0x1Fu) << 7;
        break;
    case GTE_LZCS: g_gte.data[GTE_LZCR] = static_cast<uint32_t>(GTE_CountLeadingZeros(value)); break;
    case GTE_LZCR: return;
    default: break;
    }
    g_gte.data[reg] = value;
}

uint32_t GTE_ReadControl(int reg) { return g_gte.ctrl[reg & 31]; }

void GTE_WriteControl(uint32_t value, int reg)
{
    reg &= 31;
    if (reg == GTE_FLAG) {
        // Bit 31 is derived, not taken from the caller: writing 0x2000 stores 0x80002000, while
        // writing 0x80000000 alone stores 0.
        uint32_t flag = value & kFlagWritable;
        if (value & kFlagErrorBits)
            flag |= 0x80000000u;
        g_gte.ctrl[GTE_FLAG] = flag;
        return;
    }
    // A write of 0x8000 reads back as 0xFFFF8000, H included, so users of H mask it to 16 bits.
    if (kSignExtendedControl & (1u << reg))
        value = static_cast<uint32_t>(gte_lo16(value));
    g_gte.ctrl[reg] = value;
}

uint32_t GTE_ReadData2(int reg) { return GTE_ReadData(reg); }
void GTE_WriteData2(uint32_t value, int reg) { GTE_WriteData(value, reg); }
uint32_t GTE_ReadControl2(int reg) { return GTE_ReadControl(reg); }
