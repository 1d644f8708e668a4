/*
 * Loads an XML dictionary of numbered texts per language and translates texts written "[N]default"
 * into the current language, falling back to the default language when an entry is empty. A
 * read-write lock guards the languages, their texts and the two chosen indexes. load replaces all
 * of them at once and clears both choices, so setLanguage and setDefaultLanguage must follow it.
 * Helpers fill "%s" places, read the language setting and spell out durations.
 */
#include "base/Translator.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QXmlStreamReader>

namespace tb {

bool Translator::load(const QString& path, QString* error)
{
    // Stores the reason when the caller asked for one and gives false, so each failure path is a
    // single return.
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile file(path);
    if (!file.exists())
        return fail(QStringLiteral("Dictionary not found: ") + path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Error at reading the dictionary: ") + file.errorString());

    // Parsed into locals and swapped in only after the whole file is read, so a failed load leaves
    // the earlier dictionary in use.
    QVector<Language> languages;
    QHash<QString, QHash<int, QString>> textsByCode;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != u"Dictionary")
        return fail(QStringLiteral("Unknown file of the dictionary: ") + path);

    // Stays -1 until an Item with a numeric id is seen; Message elements outside such an Item are
    // skipped.
    int currentItem = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        const auto attrs = xml.attributes();
        if (name == u"Name") {
            Language lang;
            lang.code = attrs.value(QStringLiteral("code")).toString();
            lang.name = xml.readElementText();
            lang.charset = QStringLiteral("UTF-8");
            languages.push_back(lang);
        } else if (name == u"Charset") {
            const QString code = attrs.value(QStringLiteral("code")).toString();
            const QString charset = xml.readElementText();
            // Only UTF-8 is accepted; any other charset aborts the load.
            if (charset.compare(u"UTF-8", Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("Unknown charset of the dictionary: ") + charset);
            for (auto& l : languages)
                if (l.code == code)
                    l.charset = charset;
        } else if (name == u"Item") {
            bool ok = false;
            currentItem = attrs.value(QStringLiteral("id")).toInt(&ok);
            if (!ok)
                currentItem = -1;
        } else if (name == u"Message" && currentItem >= 0) {
            const QString code = attrs.value(QStringLiteral("lang")).toString();
            // Keyed by language code because a Message may name a code before, or without, a
            // matching Name; codes with no Name are dropped when the texts are arranged by
            // language index below.
            textsByCode[code].insert(currentItem, xml.readElementText());
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("Error at reading the dictionary: ") + xml.errorString());

    QWriteLocker lock(&m_lock);
    m_languages = languages;
    m_texts.clear();
    for (const auto& l : m_languages)
        m_texts.push_back(textsByCode.value(l.code));
    // The old indexes may now point at other languages or past the end, so both choices are
    // cleared.
    m_current = m_default = -1;
    return true;
}

// Callers hold the lock; the first language whose code or name matches wins, and -1 means none
// matched.
int Translator::findLanguage(const QString& codeOrName) const
{
    for (int i = 0; i < m_languages.size(); ++i)
        if (m_languages[i].code.compare(codeOrName, Qt::CaseInsensitive) == 0 ||
            m_languages[i].name.compare(codeOrName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool Translator::setLanguage(const QString& codeOrName)
{
    QWriteLocker lock(&m_lock);
    const int index = findLanguage(codeOrName);
    if (index < 0)
        return false;
    m_current = index;
    return true;
}

bool Translator::setDefaultLanguage(const QString& code, QString* error)
{
    QWriteLocker lock(&m_lock);
    const int index = findLanguage(code);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("ERROR SetLangIDDefault: Language ") + code + QStringLiteral(" not found");
        return false;
    }
    m_default = index;
    return true;
}

QString Translator::currentLanguageName() const
{
    QReadLocker lock(&m_lock);
    return m_current >= 0 ? m_languages[m_current].name : QString();
}

QString Translator::currentLanguageCode() const
{
    QReadLocker lock(&m_lock);
    return m_current >= 0 ? m_languages[m_current].code : QString();
}

QVector<Translator::Language> Translator::languages() const
{
    QReadLocker lock(&m_lock);
    return m_languages;
}

QString Translator::text(int number, const QString& languageCode) const
{
    QReadLocker lock(&m_lock);
    const int index = findLanguage(languageCode);
    if (index < 0)
        return {};
    return m_texts[index].value(number);
}

QString Translator::translate(const QString& text, const QString& language) const
{
    if (!text.startsWith(u'['))
        return text;
    const qsizetype close = text.indexOf(u']', 1);
    if (close < 0)
        return text;
    bool ok = false;
    // For "[34]Внимание!" the number is 34; text with no leading "[", no "]", or no number between
    // them is returned as it came.
    const int number = QStringView(text).mid(1, close - 1).toInt(&ok);
    if (!ok)
        return text;

    QReadLocker lock(&m_lock);
    const int index = language.isEmpty() ? m_current : findLanguage(language);
    if (index < 0)
        return text;
    const auto it = m_texts[index].constFind(number);
    if (it == m_texts[index].constEnd())
        return text;
    // An entry that is present but empty falls back to the default language's text for that number
    // (empty if that language lacks it as well); an absent number returns the input unchanged.
    if (!it->isEmpty() || m_default < 0)
        return *it;
    return m_texts[m_default].value(number);
}

Translator& translator()
{
    static Translator instance;
    return instance;
}

QString Translate(const QString& text, const QString& language)
{
    return translator().translate(text, language);
}

QString languageFromLocale()
{
    // Only Russian and English dictionaries exist; every other locale is served in English
    // rather than refusing to start.
    return QLocale::system().language() == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
}

QString readLanguageSetting(const QString& iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    return ini.value(QStringLiteral("var/Lang")).toString().trimmed();
}

OsKind operatingSystemKind()
{
    return {0, QSysInfo::prettyProductName()};
}

QString formatText(const QString& pattern, const QStringList& args)
{
    QString out;
    out.reserve(pattern.size());
    qsizetype next = 0;
    // Example: "%s of %d%%" with {"3","5"} gives "3 of 5%". A place with no argument left is
    // dropped, and any other "%x" or a trailing "%" is copied as it is.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar kind = pattern[i + 1];
            if (kind == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (kind == u's' || kind == u'd') {
                if (next < args.size())
                    out += args[next++];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString SecToString(qint64 seconds, bool english)
{
    // An empty language makes Translate use the current one.
    const QString language = english ? QStringLiteral("en") : QString();
    const auto tr = [&](const char* text) { return Translate(QString::fromUtf8(text), language); };
    // Example: 3725 s gives h=1, m=2, r=5, so hour, minutes and seconds all show; 3600 s shows
    // only the hour; 3605 s shows "0" minutes between the hour and the seconds; 0 s shows "0"
    // seconds.
    const qint64 h = seconds / 3600, m = seconds % 3600 / 60, r = seconds % 60;
    if (h >= 25)
        return tr("[770]более 24 часов");
    QString text;
    if (h > 0)
        text += QString::number(h) + u' ' + tr("[350]час");
    if (m > 0 || (h > 0 && r > 0))
        text += u' ' + QString::number(m) + u' ' + tr("[351]мин.");
    if (r > 0 || seconds == 0)
        text += u' ' + QString::number(r) + u' ' + tr("[434]с.");
    return text.trimmed();
}

} // namespace tb
