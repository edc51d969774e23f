// Geometry coprocessor (GTE) in software: one register file and an interpreter of the
// coprocessor's command words. Callers write the input registers, run a command word with
// GTE_Execute and read the results back, as the console's libraries drove the chip.
#pragma once

#include <cstdint>

// Data register indices.
enum {
    GTE_VXY0 = 0,
    GTE_VZ0,
    GTE_VXY1,
    GTE_VZ1,
    GTE_VXY2,
    GTE_VZ2,
    GTE_RGBC,
    GTE_OTZ,
    GTE_IR0,
    GTE_IR1,
    GTE_IR2,
    GTE_IR3,
    GTE_SXY0,
    GTE_SXY1,
    GTE_SXY2,
    GTE_SXYP,
    GTE_SZ0,
    GTE_SZ1,
    GTE_SZ2,
    GTE_SZ3,
    GTE_RGB0,
    GTE_RGB1,
    GTE_RGB2,
    GTE_RES1,
    GTE_MAC0,
    GTE_MAC1,
    GTE_MAC2,
    GTE_MAC3,
    GTE_IRGB,
    GTE_ORGB,
    GTE_LZCS,
    GTE_LZCR
};

// Control register indices.
enum {
    GTE_RT11RT12 = 0,
    GTE_RT13RT21,
    GTE_RT22RT23,
    GTE_RT31RT32,
    GTE_RT33,
    GTE_TRX,
    GTE_TRY,
    GTE_TRZ,
    GTE_L11L12,
    GTE_L13L21,
    GTE_L22L23,
    GTE_L31L32,
    GTE_L33,
    GTE_RBK,
    GTE_GBK,
    GTE_BBK,
    GTE_LR1LR2,
    GTE_LR3LG1,
    GTE_LG2LG3,
    GTE_LB1LB2,
    GTE_LB3,
    GTE_RFC,
    GTE_GFC,
    GTE_BFC,
    GTE_OFX,
    GTE_OFY,
    GTE_H,
    GTE_DQA,
    GTE_DQB,
    GTE_ZSF3,
    GTE_ZSF4,
    GTE_FLAG
};

// Command opcodes (bits 0-5 of a command word).
enum {
    GTE_OP_RTPS = 0x01,
    GTE_OP_NCLIP = 0x06,
    GTE_OP_OP = 0x0C,
    GTE_OP_DPCS = 0x10,
    GTE_OP_INTPL = 0x11,
    GTE_OP_MVMVA = 0x12,
    GTE_OP_NCDS = 0x13,
    GTE_OP_CDP = 0x14,
    GTE_OP_NCDT = 0x16,
    GTE_OP_NCCS = 0x1B,
    GTE_OP_CC = 0x1C,
    GTE_OP_NCS = 0x1E,
    GTE_OP_NCT = 0x20,
    GTE_OP_SQR = 0x28,
    GTE_OP_DCPL = 0x29,
    GTE_OP_DPCT = 0x2A,
    GTE_OP_AVSZ3 = 0x2D,
    GTE_OP_AVSZ4 = 0x2E,
    GTE_OP_RTPT = 0x30,
    GTE_OP_GPF = 0x3D,
    GTE_OP_GPL = 0x3E,
    GTE_OP_NCCT = 0x3F
};

// Register access by the console's read and write rules. Indices are taken modulo 32.
uint32_t GTE_ReadData(int reg);
void GTE_WriteData(uint32_t value, int reg);
uint32_t GTE_ReadControl(int reg);
void GTE_WriteControl(uint32_t value, int reg);

// Second entry points with identical behaviour (the model sorter reads through these).
uint32_t GTE_ReadData2(int reg);
void GTE_WriteData2(uint32_t value, int reg);
uint32_t GTE_ReadControl2(int reg);

// Runs one command word; 1 when its opcode is a known command, else 0 (FLAG cleared
// either way).
int GTE_Execute(uint32_t command);

// Projection division of H by SZ3 (both unsigned 16-bit) through the reciprocal table;
// 0x1FFFF on overflow. *overflow is set to 1 when it overflowed, else left alone.
uint32_t GTE_Divide(uint32_t h, uint32_t sz3, int* overflow);

// Leading zero bits of a 32-bit word (32 for 0).
int GTE_CountLeadingZeros(uint32_t value);
