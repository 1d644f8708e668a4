/*
 * Translates a fixed set of unit, state and message words once into a file-scope
 * PreTranslatedWords that words() hands out by reference. translateWords must run after the
 * dictionary and language are set, and again after a language change.
 */
#include "base/Words.h"

#include "base/Translator.h"

namespace tb {

namespace {
PreTranslatedWords g_words;

QString lowerFirst(QString s)
{
    if (!s.isEmpty())
        s[0] = s[0].toLower();
    return s;
}
} // namespace

void translateWords()
{
    const QString en = QStringLiteral("en");
    // Filled in a local and copied into the shared set only after every word is translated.
    PreTranslatedWords w;
    w.files = Translate(QStringLiteral("[226]Файлов"));
    w.dataSize = Translate(QStringLiteral("[95]Объем данных"));
    w.bytes = Translate(QStringLiteral("[787]байт"));
    w.kb = Translate(QStringLiteral("[251]КБ"));
    w.mb = Translate(QStringLiteral("[392]MБ"));
    w.gb = Translate(QStringLiteral("[811]ГБ"));
    // The En variants always use the dictionary's English texts, whatever the current language.
    w.bytesEn = Translate(QStringLiteral("[787]байт"), en);
    w.kbEn = Translate(QStringLiteral("[251]КБ"), en);
    w.mbEn = Translate(QStringLiteral("[392]MБ"), en);
    w.gbEn = Translate(QStringLiteral("[811]ГБ"), en);
    w.copyError = Translate(QStringLiteral("[639]Ошибка копирования файла \"%s\""));
    w.fileSize = Translate(QStringLiteral("[536]размер файла"));
    w.objects = Translate(QStringLiteral("[178]объектов"));
    w.size = Translate(QStringLiteral("[173]Размер"));
    w.deleteError = Translate(QStringLiteral("[454]Ошибка удаления файла \"%s\"."));
    w.fileSkipped = Translate(QStringLiteral("[84]Файл \"%s\" пропущен."));
    w.fieldEmpty = Translate(QStringLiteral("[828]Поле \"%s\" не заполнено."));
    w.today = Translate(QStringLiteral("[621]сегодня"));
    w.diff = Translate(QStringLiteral("[652]разн"));
    w.incr = Translate(QStringLiteral("[653]добав"));
    w.running = Translate(QStringLiteral("[655]Выполняется ..."));
    w.waiting = Translate(QStringLiteral("[656]Ожидает"));
    // lowerFirst lowers only the first character so the word can stand inside a sentence; an empty
    // translation stays empty.
    w.emptyFolders = lowerFirst(Translate(QStringLiteral("[708]Пустых папок")));
    w.emptyFoldersEn = lowerFirst(Translate(QStringLiteral("[708]Пустых папок"), en));
    w.attention = Translate(QStringLiteral("[34]Внимание!"));
    // Wrapped as "< " + word + " >".
    w.none = QStringLiteral("< ") + Translate(QStringLiteral("[9]нет")) + QStringLiteral(" >");
    g_words = w;
}

// Before the first translateWords call every field is an empty string.
const PreTranslatedWords& words()
{
    return g_words;
}

} // namespace tb
