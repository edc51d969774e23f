/*
 * Declares the call through which other code reads the version text.
 */
#pragma once

const char* vorl_version();
