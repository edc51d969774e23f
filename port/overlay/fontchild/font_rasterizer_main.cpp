// vorl-font-rasterizer: rasterises one pack font for the overlay, confined. The program
// starts it beside itself, with its standard error going nowhere. Run by hand on a font
// that is refused, `vorl-font-rasterizer SIZE 48 < font.ttf > /dev/null` (SIZE the file's
// size in bytes), it says on its standard error what went wrong, as far as its
// confinement lets it.
#include "port/overlay/fontchild/font_raster.h"

int main(int argc, char** argv) { return font_raster_main(argc, argv); }
