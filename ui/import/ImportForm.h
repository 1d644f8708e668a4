#pragma once

#include "ui/import/OldData.h"

#include <QDialog>

#include <functional>
#include <memory>

class QPushButton;
class QTextEdit;

namespace tb {
class DataModule;
}

namespace tb::ui {

// The older version's database password as a setting (the INI table), with the older version's
// own value as its default.
inline constexpr const char* oldDatabasePasswordSetting = "OldDatabasePassword";
QString oldDatabasePassword(DataModule& dm);

// The import window (`TImportForm`): asks for the older database file, imports it and shows every
// step in its log box. The close button waits while the import runs.
class TImportForm : public QDialog {
    Q_OBJECT
public:
    explicit TImportForm(DataModule& dm, QWidget* parent = nullptr);

    // How the file is chosen and opened; tests replace them.
    std::function<QString(QWidget* parent)> chooseFile;
    std::function<std::unique_ptr<OldDataReader>(const QString& path)> openReader;

    // Imports the file `path`; returns the number of tasks imported.
    int importFile(const QString& path);
    int imported() const { return m_imported; }
    QTextEdit* logBox() const { return m_log; }

private:
    void start();
    void addLine(const QString& line);

    DataModule& m_dm;
    int m_imported = 0;
    QTextEdit* m_log = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnClose = nullptr;
};

// Ctrl+J of the main window: the import window, modal. Returns the number of tasks imported (the
// tree is reloaded when it is not 0).
int openImportForm(DataModule& dm, QWidget* parent);

} // namespace tb::ui
