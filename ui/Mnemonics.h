#pragma once

#include <QString>

class QWidget;

namespace tb::ui {

// Keyboard mnemonics (the letter after "&", pressed with Alt) for translated texts, chosen when a
// window is built so that they never clash within what is shown together, in any language.

// The text with a mnemonic: its own when it has one, else the first letter of a word that is not
// in `taken`, else any such letter or digit; unchanged when none is free. The letter used joins
// `taken` (in upper case).
QString withMnemonic(const QString& text, QString& taken);

// Gives every button, check box and radio button below `scope` a mnemonic with withMnemonic, in
// the order they were made, avoiding `taken`; the pages of a stack may share letters, as they are
// never shown together. Returns the letters in use afterwards.
QString giveMnemonics(QWidget* scope, QString taken = {});

} // namespace tb::ui
