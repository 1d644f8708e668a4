#pragma once

#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tb {

// The dictionary of user-visible texts. Every such text is written "[N]default text"; translating
// it replaces the whole text by the dictionary's text N in the chosen language.
//
// The dictionary file is XML:
//   <Dictionary>
//     <Languages><Name code="ru">Русский</Name><Name code="en">English</Name></Languages>
//     <Charsets><Charset code="ru">UTF-8</Charset>...</Charsets>
//     <Item id="34"><Message lang="ru">Внимание!</Message><Message lang="en">Attention!</Message></Item>
//   </Dictionary>
class Translator {
public:
    struct Language {
        QString code;
        QString name;
        QString charset;
    };

    // Reads the dictionary; on failure the texts stay untranslated and `error` tells why.
    bool load(const QString& path, QString* error = nullptr);

    // A language matches by its code or its name, case-insensitively.
    bool setLanguage(const QString& codeOrName);
    bool setDefaultLanguage(const QString& code, QString* error = nullptr);
    QString currentLanguageName() const;
    QString currentLanguageCode() const;
    QVector<Language> languages() const;

    // Translates "[N]text"; `language` empty means the current language. Texts that are not of
    // that form, or whose number the dictionary lacks, come back unchanged.
    QString translate(const QString& text, const QString& language = {}) const;
    // Dictionary text N in a language, or a null string when absent.
    QString text(int number, const QString& languageCode) const;

private:
    int findLanguage(const QString& codeOrName) const;

    mutable QReadWriteLock m_lock;
    QVector<Language> m_languages;
    QVector<QHash<int, QString>> m_texts; // by language index
    int m_current = -1;
    int m_default = -1;
};

// The program's one translator (owned by the data module in spirit; here a process-wide object).
Translator& translator();

// Shorthands used wherever a text is built for display.
QString Translate(const QString& text, const QString& language = {});
// The same for a UTF-8 literal written in the sources ("[N]text").
inline QString Translate(const char* text)
{
    return Translate(QString::fromUtf8(text));
}

// The language code to use when zk.ini names none: "ru" for Russian locales, "en" for all others.
QString languageFromLocale();
// Reads `Lang` of section `var` from a zk.ini file; empty when absent.
QString readLanguageSetting(const QString& iniPath);

// Operating-system kind for reports: on Linux always kind 0 with the distribution's pretty name.
struct OsKind {
    int kind = 0;
    QString name;
};
OsKind operatingSystemKind();

// Fills the "%s" and "%d" places of a translated pattern in order ("%%" gives "%").
QString formatText(const QString& pattern, const QStringList& args);

// A duration as hours, minutes and seconds; "более 24 часов" from 25 hours on. With `english`
// the dictionary's English texts are used whatever the current language.
QString SecToString(qint64 seconds, bool english = false);

} // namespace tb
