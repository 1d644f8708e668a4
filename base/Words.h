#pragma once

#include <QString>

namespace tb {

// Unit and state words translated once at start and kept for lists, sizes and progress texts.
struct PreTranslatedWords {
    QString files, dataSize, bytes, kb, mb, gb;
    QString bytesEn, kbEn, mbEn, gbEn;
    QString copyError, fileSize, objects, size, deleteError, fileSkipped, fieldEmpty;
    QString today, diff, incr, running, waiting, emptyFolders, emptyFoldersEn, attention, none;
};

// Translates the words with the current language (called at start and after a language change).
void translateWords();
const PreTranslatedWords& words();

} // namespace tb
