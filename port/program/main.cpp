/*
 * Hands the command line to vorl_main, whose result becomes the process's exit code.
 */
#include "port/program/program.h"

int main(int argc, char** argv) { return vorl_main(argc, argv); }
