#pragma once

#include "tests/support/TestSupport.h"

#include <QString>

namespace tb::test {

// Loads the built dictionary into the program's translator and chooses `language` ("en", "ru").
void useDictionary(const QString& language = QStringLiteral("en"));

} // namespace tb::test
