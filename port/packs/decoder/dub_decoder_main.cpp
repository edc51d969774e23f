// vorl-dub-decoder: decodes one dub file for the game, confined. The game starts it beside
// itself; it is no program for anyone else to run.
#include "port/packs/decoder/dub_decode.h"

int main(int argc, char** argv) { return dub_decoder_main(argc, argv); }
