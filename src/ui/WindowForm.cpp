// The engine's form calls, each done on the window's controls.
#include "WindowForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "DirListBox.h"
#include "FileListBox.h"
#include "engine/Messages.h"
#include "frmActualiza.h"
#include "store/Error.h"

namespace ui {

using engine::TextBox;

namespace {

// Without a default label the compiler can warn when an enumerator has no case. The return after
// the switch answers for a value outside the enumeration, so the result is not null once the
// controls exist.
QLineEdit* box(frmActualiza& w, TextBox b) {
  switch (b) {
    case TextBox::Server:
      return w.txtServer;
    case TextBox::Login:
      return w.txtLogin;
    case TextBox::Password:
      return w.txtPassword;
    case TextBox::Codigo:
      return w.txtCodigo;
  }
  return w.txtServer;
}

// The engine counts rows from 1 and Qt from 0, so position 3 reads item 2. Qt returns null for an
// index outside the list, which turns position 0 (index -1) and a position past the last row into
// the out-of-bounds error.
QTreeWidgetItem* item(frmActualiza& w, int position) {
  QTreeWidgetItem* i = w.lvwTabelas->topLevelItem(position - 1);
  if (!i) store::throwIndexOutOfBounds();
  return i;
}

}  // namespace

int WindowForm::fileListCount() { return w_.File1->count(); }
std::string WindowForm::fileName() { return w_.File1->fileName().toStdString(); }
void WindowForm::focusFileList() { w_.File1->setFocus(); }
std::string WindowForm::folderPath() { return w_.Dir1->path().toStdString(); }
int WindowForm::tableCount() { return w_.lvwTabelas->topLevelItemCount(); }
void WindowForm::clearTables() { w_.lvwTabelas->clear(); }

// Giving the tree to the item's constructor appends the item and makes the tree its owner. The new
// row is therefore the last, and the count returned is its 1-based position, as tableText and
// setTableSubItem take it.
int WindowForm::addTable(const std::string& text) {
  auto* i = new QTreeWidgetItem(w_.lvwTabelas);
  i->setText(0, QString::fromStdString(text));
  i->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  return w_.lvwTabelas->topLevelItemCount();
}

std::string WindowForm::tableText(int position) {
  return item(w_, position)->text(0).toStdString();
}

void WindowForm::setTableSubItem(int position, int index, const std::string& text) {
  // Column 0 is refused here, because its text is the name that addTable stores and tableText
  // reads back.
  if (index < 1 || index > 2) store::throwIndexOutOfBounds();
  item(w_, position)->setText(index, QString::fromStdString(text));
}

std::string WindowForm::text(TextBox b) { return box(w_, b)->text().toStdString(); }
void WindowForm::setFocus(TextBox b) { box(w_, b)->setFocus(); }

QString WindowForm::displayText(const std::string& prompt) {
  return QString::fromStdString(engine::withNewlines(prompt));
}

int WindowForm::messageBox(const std::string& prompt, int style) {
  QMessageBox box(&w_);
  // A dialog is a window of its own, which takes no font from its parent unless given one.
  box.setFont(w_.font());
  box.setWindowTitle(kApplicationTitle);
  box.setText(displayText(prompt));
  box.setTextFormat(Qt::PlainText);
  // The style is compared as a whole value, not as a set of flags, so a yes/no question gets no
  // icon.
  switch (style) {
    case engine::kCritical:
      box.setIcon(QMessageBox::Critical);
      break;
    case engine::kExclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case engine::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  // Enter answers Sim; Esc or closing the dialog counts as Não. The return value rests on the
  // clicked button, so whatever is not Sim comes back as kNo.
  if (style == engine::kYesNo) {
    // Standard buttons, as OK is, so that the style gives all of them icons or none.
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    yes->setText("&Sim");
    no->setText("&Não");
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? engine::kYes : engine::kNo;
  }
  box.addButton(QMessageBox::Ok);
  box.exec();
  return 1;
}

void WindowForm::setMousePointer(int pointer) {
  // One override at most, so that pointer 0 always brings back the default.
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  // A pointer other than the hourglass adds no override, which leaves the default cursor that the
  // loop has just brought back.
  if (pointer == engine::kHourglass) QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace ui
