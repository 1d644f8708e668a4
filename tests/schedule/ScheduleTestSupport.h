#pragma once

#include <QString>

namespace tb::test {

// Loads the built dictionary into the program's translator and chooses `language` ("en", "ru").
void useDictionary(const QString& language = QStringLiteral("en"));

} // namespace tb::test

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
