// Loading Qt's Portuguese catalogues that are installed.
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

std::vector<QTranslator*> installQtTranslation(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Debian's European catalogue is the older whole-of-Qt one: it has the context menu but not
  // the standard buttons, which only the Brazilian qtbase catalogue has. The last installed is
  // asked first.
  const std::pair<const char*, QLocale> catalogues[] = {
      {"qtbase", QLocale(QLocale::Portuguese, QLocale::Brazil)},
      {"qt", QLocale(QLocale::Portuguese, QLocale::Portugal)},
  };
  std::vector<QTranslator*> installed;
  for (const auto& [name, locale] : catalogues) {
    auto* t = new QTranslator(&app);
    // Only the exact catalogue: QTranslator's own fallback would take the untranslated "qt.qm".
    if (t->load(folder + "/" + name + "_" + locale.name()) && app.installTranslator(t))
      installed.push_back(t);
    else
      delete t;
  }
  return installed;
}

}  // namespace ui
