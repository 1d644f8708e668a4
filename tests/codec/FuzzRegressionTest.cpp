// Inputs kept from fuzzing (seeds and every input that once broke a decoder), replayed through the
// fuzz bodies: each must end cleanly or with the decoder's ZKError.
#include "codec/fuzz/FuzzTargets.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(FuzzRegressions, KeptInputsRunCleanly)
{
    const QDir root(test::sourceDir() + QStringLiteral("/tests/codec/fuzz-regressions"));
    int inputs = 0;
    for (const fuzz::Target& target : fuzz::targets) {
        const QDir dir(root.filePath(QLatin1String(target.name)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(std::string(target.name) + "/" + name.toStdString());
            const QByteArray data = test::readAll(dir.filePath(name));
            target.body(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no kept inputs under " << root.path().toStdString();
}

} // namespace
} // namespace tb
