/*
 * The dictionary is loaded only on the first call, through the static initialiser. Every call then
 * switches the language and fails its test if that single load failed.
 */
#include "tests/schedule/ScheduleTestSupport.h"

#include "base/Translator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tb::test {

void useDictionary(const QString& language)
{
    static const bool loaded = [] {
        QString error;
        const bool ok = translator().load(programDir() + QStringLiteral("/zk.lng"), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        translator().setDefaultLanguage(QStringLiteral("ru"));
        return ok;
    }();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(translator().setLanguage(language));
}

} // namespace tb::test
