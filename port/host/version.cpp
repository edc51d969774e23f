/*
 * Hands out the version text as a string literal, valid for the whole run.
 */
#include "port/host/version.h"

const char* vorl_version() { return "0.1"; }
