// vorl-dub-decoder: decodes one dub file for the game, confined. The game starts it beside
// itself, with its standard error going nowhere. Run by hand on a dub that fails,
// `vorl-dub-decoder SIZE 0 < NAME.ogg > /dev/null` (SIZE the file's size in bytes), it
// says on its standard error what went wrong, as far as its confinement lets it.
#include "port/packs/decoder/dub_decode.h"

int main(int argc, char** argv) { return dub_decoder_main(argc, argv); }
