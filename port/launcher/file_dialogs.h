#pragma once

// The launcher's two file dialogs, shown by the desktop's own dialog program (zenity, or
// kdialog on KDE) run from an argument list. Both block the calling (main) thread until
// the user answers.

#include <string>
#include <vector>

enum class DialogResult {
    Ok, // the user chose something
    Cancelled, // the user closed the dialog (or the program failed)
    Unavailable, // neither zenity nor kdialog is installed
};

// True when a dialog program is installed; the launcher disables its browse buttons
// otherwise (dropping files on the window still works).
bool dialogs_available();

// Several files, offered with the filter "description (patterns joined by blanks)". Each
// chosen path is appended to *paths once, as the dialog gave it.
DialogResult dialog_open_files(const std::string& title, const std::vector<std::string>& patterns,
                               const std::string& description, std::vector<std::string>* paths);

// One folder.
DialogResult dialog_select_folder(const std::string& title, std::string* folder);
