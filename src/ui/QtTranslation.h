#pragma once

// Qt's own texts in Portuguese.

#include <vector>

class QCoreApplication;
class QTranslator;

namespace ui {

/**
 * Puts Qt's own strings (a text box's context menu, standard buttons) in Portuguese: the
 * European catalogue first, the Brazilian one under it for what the first lacks. A catalogue
 * that is not installed is left out without a word.
 * Returns the translators installed, owned by the application.
 */
std::vector<QTranslator*> installQtTranslation(QCoreApplication& app);

}  // namespace ui
