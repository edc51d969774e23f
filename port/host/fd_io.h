#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Whole-buffer reads and writes on file descriptors, retried across short transfers and
// interrupted calls.

// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t read_full(int fd, uint8_t* buf, size_t size);

// Writes every byte; false on any error (a full disk included).
bool write_full(int fd, const void* data, size_t size);
