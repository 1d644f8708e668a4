#include "tests/codec/CodecTestSupport.h"

#include "base/Translator.h"
#include "tests/support/TestSupport.h"

namespace tb::test {
namespace {

// The display texts and messages are checked in Russian, read from the built dictionary.
class DictionaryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(translator().load(programDir() + QStringLiteral("/zk.lng"), &error)) << error.toStdString();
        ASSERT_TRUE(translator().setDefaultLanguage(QStringLiteral("ru")));
        ASSERT_TRUE(translator().setLanguage(QStringLiteral("ru")));
    }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new DictionaryEnvironment);

} // namespace
} // namespace tb::test
