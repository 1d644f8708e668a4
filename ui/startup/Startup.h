#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace tb {

class Database;
class Settings;

// Flags taken from the command line at start; held for the whole run.
struct StartFlags {
    bool minimizedStart = false;     // an argument containing "minimize" (any case): no wait panel
    bool minimizeWindow = false;     // "-minimize"
    bool quitWhenIdle = false;       // "-q"
    bool restarted = false;          // "-progrestarted"
    bool startedWithSession = false; // "-startup"

    static StartFlags parse(const QStringList& arguments);
};

enum class MessageIcon { Information, Warning, Error };

// What the start-up needs from the windows. Implemented by the main window; tests record calls.
class StartupUi {
public:
    virtual ~StartupUi() = default;
    virtual void showMessage(const QString& caption, const QString& text, MessageIcon icon) = 0;
    virtual void showWaitPanel(const QString& text) = 0;
    virtual void hideWaitPanel() = 0;
    // The login: true when the start password was given (or when none is set).
    virtual bool askStartPassword() = 0;
    // Whether the window stays hidden in the tray at the end of the start ("-minimize" where there
    // is a tray). Only then does the start leave the password to the window's first showing.
    virtual bool startsInTray(const StartFlags&) const { return false; }
    // Window steps of the sequence (captions, geometry, task tree, tray pop-up, activation).
    virtual void initWindow() {}
    virtual void applyGeometry() {}
    virtual void loadTasks() {}
    virtual void layoutTrayPopup() {}
    virtual void activate(const StartFlags&) {}
};

// The data module: the main thread's connection, settings and the checks of the program folder.
class DataModule {
public:
    DataModule();
    ~DataModule();

    // Traces the start, checks the program folder's files and sets the language. False when the
    // start cannot go on (the message was shown).
    bool create(StartupUi& ui);

    Database& db() { return *m_db; }
    Settings& settings() { return *m_settings; }
    bool hasDatabase() const { return m_db != nullptr; }
    // Creates the connection object for the data folder's database (not yet connected).
    void attachDatabase(const QString& path);

private:
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Settings> m_settings;
};

// The ordered start-up of the main window, Init(0) to Init(21).
class StartupSequence {
public:
    StartupSequence(DataModule& dm, StartupUi& ui, StartFlags flags) : m_dm(dm), m_ui(ui), m_flags(flags) {}

    // Runs every step; true when the last one was reached (the window may be shown).
    // Internal failures (empty computer name, block creation, database open) are thrown as ZKError.
    bool run();

    const StartFlags& flags() const { return m_flags; }
    bool passwordPassed() const { return m_passwordPassed; }
    QDateTime lastSettingsCopy() const { return m_lastSettingsCopy; }

private:
    bool prepareDataFolder();
    bool firstStartCopy();
    void openDatabase();
    void writeStartSettings();
    void createSharedBlocks();
    void prepareTempFolder();
    void settingsCopy();

    DataModule& m_dm;
    StartupUi& m_ui;
    StartFlags m_flags;
    bool m_passwordPassed = false;
    QDateTime m_lastSettingsCopy;
};

// Whether the settings copy is due: always with `everyRunning`, when the copy is missing, or when
// the later of its creation and modification times falls on another calendar day than `now`.
bool settingsCopyDue(bool everyRunning, const QString& copyPath, const QDateTime& now = QDateTime::currentDateTime());

// The start password: setting `p` scrambled, `q` the question, `a` the answer.
namespace startpassword {
bool matches(const QString& typed, const QString& storedScrambled);
// Compares the answers ignoring case and every blank.
bool answerMatches(const QString& typed, const QString& storedAnswer);
// Error text when `password` cannot be stored (its scrambled form must fit a setting), else empty.
QString validateNew(const QString& password);
} // namespace startpassword

} // namespace tb
