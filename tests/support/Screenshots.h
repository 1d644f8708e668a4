#pragma once

#include <QString>

class QWidget;

namespace tb::test {

// Saves what `window` shows as "<build>/test-artifacts/screenshots/<name>.png" (kept after the
// run for a person to look at); returns the file's path, empty when it could not be written.
QString saveScreenshot(QWidget* window, const QString& name);
// The same for the whole screen, every window on it as the user sees them.
QString saveScreenScreenshot(const QString& name);

} // namespace tb::test
