#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace tb::ui {

// The program's help: HTML pages in the program folder under "help/<language>/" (English "en",
// Russian "ru"), one page per topic, opened in the desktop's browser at "topic.html#anchor".
// The page of the current language is used when it exists, else the English one, else the index.
QUrl helpUrl(const QString& topic = {}, const QString& anchor = {});
// Opens the page; a failure is shown to the user over `parent`.
void openHelp(QWidget* parent, const QString& topic = {}, const QString& anchor = {});

} // namespace tb::ui
