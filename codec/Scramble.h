#pragma once

#include <QByteArray>
#include <QString>

namespace tb {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the text's UTF-8 bytes.
QString Enc64(const QString& text);
// Decodes Base64: CR and LF are skipped, groups of 4 characters, "=" ends a group early.
// Throws ZKError on a character outside the alphabet.
QString Dcd64(const QString& text);
// Swaps the characters of each pair (1 and 2, 3 and 4, ...); an odd last character stays.
QString ParaReverse(const QString& text);

// Stored form of a password: ParaReverse(Enc64(text)); empty stays empty.
QString scramblePassword(const QString& text);
// Inverse of scramblePassword.
QString unscramblePassword(const QString& scrambled);

} // namespace tb
