#pragma once

#include "base/Translator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tb::test {

// Loads the built dictionary into the program's translator with `language` as the interface
// language (English fills texts a language lacks).
inline void useDictionary(const QString& language)
{
    QString error;
    ASSERT_TRUE(translator().load(programDir() + QStringLiteral("/zk.lng"), &error)) << error.toStdString();
    translator().setDefaultLanguage(QStringLiteral("en"));
    ASSERT_TRUE(translator().setLanguage(language));
}

} // namespace tb::test
