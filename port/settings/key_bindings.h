#pragma once

// Key names of the global Settings into the keyboard pad map; an unknown name keeps the
// slot's binding with a warning on standard error.
void keys_apply(void);
