#include "codec/png_unfilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/png_common.h"

namespace {

#if defined(__SSE2__)
// The kBytes bytes (2, 3, 4, 6 or 8) at `p` as one integer, read without a round trip
// through memory: a pixel assembled in a stack slot by narrow stores and read back whole
// stalls on store forwarding.
template <size_t kBytes> uint64_t load_bytes(const uint8_t* p)
{
    static_assert(kBytes == 2 || kBytes == 3 || kBytes == 4 || kBytes == 6 || kBytes == 8);
    uint64_t v = 0;
    if constexpr (kBytes == 8) {
        std::memcpy(&v, p, 8);
    } else if constexpr (kBytes == 6) {
        uint32_t low;
        uint16_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 2);
        v = low | uint64_t(high) << 32;
    } else if constexpr (kBytes == 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        v = w;
    } else {
        uint16_t w;
        std::memcpy(&w, p, 2);
        v = w;
        if constexpr (kBytes == 3) {
            v |= uint64_t(p[2]) << 16;
        }
    }
    return v;
}

template <size_t kBytes> void store_bytes(uint8_t* p, uint64_t v)
{
    if constexpr (kBytes == 8) {
        std::memcpy(p, &v, 8);
    } else if constexpr (kBytes == 6) {
        const uint32_t low = uint32_t(v);
        const uint16_t high = uint16_t(v >> 32);
        std::memcpy(p, &low, 4);
        std::memcpy(p + 4, &high, 2);
    } else if constexpr (kBytes == 4) {
        const uint32_t w = uint32_t(v);
        std::memcpy(p, &w, 4);
    } else {
        const uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
        if constexpr (kBytes == 3) {
            p[2] = uint8_t(v >> 16);
        }
    }
}

// Loads the kBytes bytes of one pixel into the low 16-bit lanes.
template <size_t kBytes> __m128i load_pixel(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(load_bytes<kBytes>(p))), _mm_setzero_si128());
}

template <size_t kBytes> void store_pixel(uint8_t* p, __m128i lanes)
{
    store_bytes<kBytes>(p, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, _mm_setzero_si128()))));
}

// Undoes Sub (1), Average (3) or Paeth (4) on a row of pixels of kBytes bytes (2 to 8),
// a pixel at a time in 16-bit lanes: the byte-by-byte form is one long dependency chain.
// `prior` is not null.
template <size_t kBytes, int kType> void unfilter_pixels(uint8_t* row, const uint8_t* prior, size_t length)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero; // the pixel to the left, already unfiltered
    __m128i c = zero; // the pixel above that
    // Pixels of three or six bytes but the last are read as four or eight: one load
    // instead of two. The extra lanes hold the next pixel's first bytes and are never
    // stored, so the next load does not overlap this pixel's store.
    constexpr size_t kWideBytes = kBytes == 3 ? 4 : kBytes == 6 ? 8 : kBytes;
    const size_t wide_end = length >= kBytes ? length - kBytes : 0;
    for (size_t i = 0; i < length; i += kBytes) {
        const bool wide = kWideBytes != kBytes && i < wide_end;
        __m128i x = wide ? load_pixel<kWideBytes>(row + i) : load_pixel<kBytes>(row + i);
        __m128i b = wide ? load_pixel<kWideBytes>(prior + i) : load_pixel<kBytes>(prior + i);
        __m128i predicted;
        if constexpr (kType == 1) {
            predicted = a;
        } else if constexpr (kType == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else {
            // The chain from one pixel to the next runs through `a` only: the choice
            // between b and c, then that against a.
            __m128i d_bc = _mm_sub_epi16(b, c);
            __m128i d_ac = _mm_sub_epi16(a, c);
            __m128i d_abc = _mm_add_epi16(d_bc, d_ac);
            __m128i pa = _mm_max_epi16(d_bc, _mm_sub_epi16(zero, d_bc));
            __m128i pb = _mm_max_epi16(d_ac, _mm_sub_epi16(zero, d_ac));
            __m128i pc = _mm_max_epi16(d_abc, _mm_sub_epi16(zero, d_abc));
            __m128i use_c = _mm_cmpgt_epi16(pb, pc);
            __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(use_c, b), _mm_and_si128(use_c, c));
            __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
            predicted = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
        }
        // Bytewise: the high bytes of both are zero, so the sum wraps within each low byte.
        a = _mm_add_epi8(x, predicted);
        c = b;
        store_pixel<kBytes>(row + i, a);
    }
}

// The pixel-wise form where it applies; false leaves the row to the byte-wise one.
template <size_t kDistance> bool unfilter_pixels_by(int type, uint8_t* row, const uint8_t* prior, size_t length)
{
    if constexpr (kDistance >= 2 && kDistance <= 8) {
        if (prior == nullptr || length % kDistance != 0) {
            return false;
        }
        switch (type) {
        case 1: unfilter_pixels<kDistance, 1>(row, prior, length); return true;
        case 3: unfilter_pixels<kDistance, 3>(row, prior, length); return true;
        case 4: unfilter_pixels<kDistance, 4>(row, prior, length); return true;
        default: return false;
        }
    }
    return false;
}
#else
template <size_t kDistance> bool unfilter_pixels_by(int, uint8_t*, const uint8_t*, size_t) { return false; }
#endif

// Undoes one row's filter in place, for a filter distance known at compile time (0: any
// distance, given at run time). `prior` is the unfiltered row above, or null for the first
// row of a pass (a row of zeros).
template <size_t kDistance>
bool unfilter_row_by(int type, uint8_t* row, const uint8_t* prior, size_t length, size_t run_distance)
{
    const size_t distance = kDistance != 0 ? kDistance : run_distance;
    const size_t head = distance < length ? distance : length;
    if (unfilter_pixels_by<kDistance>(type, row, prior, length)) {
        return true;
    }
    switch (type) {
    case 0: return true;
    case 1:
        for (size_t i = distance; i < length; ++i) {
            row[i] = uint8_t(row[i] + row[i - distance]);
        }
        return true;
    case 2:
        if (prior != nullptr) {
            for (size_t i = 0; i < length; ++i) {
                row[i] = uint8_t(row[i] + prior[i]);
            }
        }
        return true;
    case 3:
        if (prior == nullptr) {
            for (size_t i = distance; i < length; ++i) {
                row[i] = uint8_t(row[i] + (row[i - distance] >> 1));
            }
            return true;
        }
        for (size_t i = 0; i < head; ++i) {
            row[i] = uint8_t(row[i] + (prior[i] >> 1));
        }
        for (size_t i = distance; i < length; ++i) {
            row[i] = uint8_t(row[i] + ((unsigned(row[i - distance]) + prior[i]) >> 1));
        }
        return true;
    case 4:
        if (prior == nullptr) {
            // With zeros above, Paeth always predicts the left byte.
            return unfilter_row_by<kDistance>(1, row, nullptr, length, run_distance);
        }
        for (size_t i = 0; i < head; ++i) {
            row[i] = uint8_t(row[i] + prior[i]);
        }
        for (size_t i = distance; i < length; ++i) {
            row[i] = uint8_t(row[i] + png_paeth(row[i - distance], prior[i], prior[i - distance]));
        }
        return true;
    default: return false;
    }
}

} // namespace

bool png_unfilter_row(int type, uint8_t* row, const uint8_t* prior, size_t length, size_t distance)
{
    switch (distance) {
    case 1: return unfilter_row_by<1>(type, row, prior, length, distance);
    case 2: return unfilter_row_by<2>(type, row, prior, length, distance);
    case 3: return unfilter_row_by<3>(type, row, prior, length, distance);
    case 4: return unfilter_row_by<4>(type, row, prior, length, distance);
    case 6: return unfilter_row_by<6>(type, row, prior, length, distance);
    case 8: return unfilter_row_by<8>(type, row, prior, length, distance);
    default: return unfilter_row_by<0>(type, row, prior, length, distance);
    }
}
