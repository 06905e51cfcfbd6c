#pragma once

#include <QLocale>

class QTranslator;

// Installs Qt's own translations (file dialogs, context menus, standard
// buttons) for a language, from Qt's translations folder. The program's own
// texts are Russian whatever the language; a language Qt has no catalogue for
// keeps Qt's English. Returns the installed translator, owned by the
// application, or nullptr. Call once the application exists.
QTranslator *LoadQtTranslations(const QLocale &locale = QLocale::system());
