// Name codes to upper-case romaji in g_player_name, the spelling the heroine's voice and
// the save image read. Letters come from the program's romaji tables; a small kana either
// joins the kana before it (kya, fa, di, du) or writes nothing.
#include <cstring>

#include "game/system/game_memory.h"
#include "game/title/name_entry.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kNameBytes = 56;

struct Writer {
    char* out;
    int n = 0;
    void put(char c)
    {
        if (n < kNameBytes - 1)
            out[n++] = c;
    }
    void put(const char* s)
    {
        for (; *s != '\0'; s++)
            put(*s);
    }
};

char vowel(int i) { return game_ptr<char>(VAR_g_romaji_vowels)[i]; }
char consonant(int i) { return game_ptr<char>(VAR_g_romaji_consonants)[i]; }
char y_vowel(int i) { return game_ptr<char>(VAR_g_romaji_y_vowels)[i]; }
char voiced_consonant(int i) { return game_ptr<char>(VAR_g_romaji_voiced_consonants)[i]; }

bool small_ya(int code) { return code >= kNameSmallYa && code <= kNameSmallYa + 2; }

// A consonant and a vowel, or before a small ya the consonant, "Y" and the Y-vowel, which
// uses up the small ya. Returns how many codes it used.
int consonant_kana(Writer& w, char c, int vowel_index, int next)
{
    w.put(c);
    if (vowel_index == 1 && small_ya(next)) {
        w.put('Y');
        w.put(y_vowel(next - kNameSmallYa));
        return 2;
    }
    w.put(vowel(vowel_index));
    return 1;
}

// Small a to o change what the kana before them wrote.
void small_vowel(Writer& w, int code, int previous)
{
    constexpr int kDe = 62, kDo = 63, kFu = 27;
    if (w.n < 2 || (previous != kDe && previous != kDo && previous != kFu))
        return;
    w.n -= 2;
    if (previous == kFu) {
        w.put('F');
        w.put(vowel(code - kNameSmallA));
    } else {
        w.put(previous == kDe ? "DI" : "DU");
    }
}

} // namespace

void name_entry_make_romaji(NameEntry* e)
{
    Writer w {game_ptr<char>(VAR_g_player_name)};
    const int length = e->length < 0 ? 0 : e->length > kNameMax ? kNameMax : e->length;
    for (int k = 0; k < length;) {
        const int c = e->codes[k];
        const int next = k + 1 < length ? e->codes[k + 1] : -1;
        const int previous = k > 0 ? e->codes[k - 1] : -1;
        int used = 1;
        if (c <= 4)
            w.put(vowel(c));
        else if (c <= 34)
            used = consonant_kana(w, consonant(c / 5 - 1), c % 5, next);
        else if (c <= 37) {
            w.put('Y');
            w.put(y_vowel(c - 35));
        } else if (c <= 42)
            used = consonant_kana(w, 'R', c - 38, next);
        else if (c == 43)
            w.put("WA");
        else if (c == kNameN)
            w.put("NN");
        else if (c == kNameLongMark)
            w.put('#');
        else if (c >= 49 && c <= 73)
            used = consonant_kana(w, voiced_consonant((c - 49) / 5), (c - 49) % 5, next);
        else if (c >= kNameSmallA && c <= kNameSmallA + 4)
            small_vowel(w, c, previous);
        else if (c == kNameSmallTsu)
            w.put('-');
        k += used;
    }
    w.out[w.n] = '\0';
}
