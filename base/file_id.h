// The kernel's identity of a file or folder: what stays the same through renames, moves
// within its file system and further hard links, whatever names lead to it. Its birth
// time, where the file system keeps one, tells a file apart from a later one that took
// the number of a deleted one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VorlFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t born_ns = 0; // 0: the file system keeps no birth time
};

// The identity of what `fd` is open on (an O_PATH descriptor too); false when it can't be
// told.
bool vorl_file_id(int fd, VorlFileId* out);

// One file: the same device and inode, and the same birth where both know theirs.
bool vorl_same_file(const VorlFileId& a, const VorlFileId& b);

// The identities of the folders from the one open as `folder` up to the root, the folder
// itself first, each reached by its ".." entry: the folders it lies in, whatever names or
// links led to it. Empty when the first can't be told.
std::vector<VorlFileId> vorl_folder_chain(int folder);

// The identity as one word of text ("device:inode:birth") and back; false for a text of
// another form.
std::string vorl_file_id_text(const VorlFileId& id);
bool vorl_file_id_parse(const std::string& text, VorlFileId* out);
