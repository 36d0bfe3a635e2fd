// The window on the offscreen platform: layout, input, navigation, messages and translation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <optional>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "ui/DirListBox.h"
#include "ui/DriveListBox.h"
#include "ui/FileListBox.h"
#include "ui/QtTranslation.h"
#include "ui/Twips.h"
#include "ui/WindowForm.h"
#include "ui/frmActualiza.h"

namespace ui {
namespace {

// One expected control. The kind is the class name Qt's meta-object reports, namespace included,
// and the rectangle is x, y, width and height in twips, relative to the container.
struct Control {
  const char* name;
  const char* kind;
  const char* container;
  const char* text;
  QRect twips;
  const char* tooltip;
};

// Widgets of other classes, such as the lists and the drive box, give an empty string, which is
// what their rows in the layout table expect.
QString textOf(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

TEST(WindowLayout, EveryControlHasItsNameKindContainerTextAndGeometry) {
  frmActualiza w;
  const Control controls[] = {
      {"Drive1", "ui::DriveListBox", "Frame1", "", {120, 360, 3375, 315}, ""},
      {"Dir1", "ui::DirListBox", "Frame1", "", {120, 720, 3375, 2790}, ""},
      {"File1", "ui::FileListBox", "Frame1", "", {120, 3960, 3375, 2430}, "Ficheiros MDB (Access)"},
      {"lvwTabelas", "QTreeWidget", "frmActualiza", "", {3840, 480, 4695, 3135}, ""},
      {"txtServer", "QLineEdit", "Frame2", "", {1440, 360, 3135, 285}, ""},
      {"txtLogin", "QLineEdit", "Frame2", "sa", {1440, 720, 3135, 285}, ""},
      {"txtPassword", "QLineEdit", "Frame2", "", {1440, 1080, 3135, 285}, ""},
      {"txtCodigo", "QLineEdit", "Frame2", "Tarvonix", {1440, 1560, 3135, 285}, ""},
      {"cmdActualiza", "QPushButton", "frmActualiza", "&Importar", {3840, 6240, 2295, 375}, ""},
      {"cmdFechar", "QPushButton", "frmActualiza", "&Fechar", {6240, 6240, 2295, 375}, ""},
      {"Frame1",
       "QGroupBox",
       "frmActualiza",
       "Localização do Ficheiro",
       {120, 120, 3615, 6495},
       ""},
      {"Frame2", "QGroupBox", "frmActualiza", "Empresa Destino", {3840, 4000, 4695, 2055}, ""},
      {"Label1", "QLabel", "Frame2", "Server", {240, 360, 1215, 255}, ""},
      {"Label2", "QLabel", "Frame2", "Login", {240, 720, 1215, 255}, ""},
      {"Label3", "QLabel", "Frame2", "Password", {240, 1080, 1215, 255}, ""},
      {"Label4", "QLabel", "Frame2", "Empresa", {240, 1560, 1215, 255}, "Exemplo: Tarvonix0000"},
  };
  // A missing control ends the test at the ASSERT, before the null pointer is used; the other
  // checks let the loop go on, so one run reports each difference.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = w.findChild<QWidget*>(c.name);
    ASSERT_TRUE(widget);
    EXPECT_STREQ(widget->metaObject()->className(), c.kind);
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.container);
    EXPECT_EQ(textOf(widget).toStdString(), c.text);
    EXPECT_EQ(widget->toolTip().toStdString(), c.tooltip);
    // The expected twips are converted at the window's own dpi, so the comparison holds on screens
    // of different resolution.
    EXPECT_EQ(widget->geometry(),
              twipsRect(c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height(), w.dpi()));
  }
  // Both labels carry the object name "Label5", so a search by name could not tell them apart;
  // they are checked through the array instead.
  EXPECT_EQ(w.Label5[0]->objectName(), "Label5");
  EXPECT_EQ(w.Label5[0]->parentWidget(), w.Frame1);
  EXPECT_EQ(w.Label5[0]->text(), "Ficheiros (seleccione o respectivo ficheiro)");
  EXPECT_EQ(w.Label5[0]->geometry(), twipsRect(120, 3720, 3375, 255, w.dpi()));
  EXPECT_EQ(w.Label5[1]->objectName(), "Label5");
  EXPECT_EQ(w.Label5[1]->parentWidget(), &w);
  EXPECT_EQ(w.Label5[1]->text(), "Tabelas contidas no ficheiro seleccionado");
  EXPECT_EQ(w.Label5[1]->geometry(), twipsRect(3840, 240, 4695, 255, w.dpi()));
}

TEST(WindowLayout, TheWindowHasItsCaptionFixedSizeAndFonts) {
  frmActualiza w;
  EXPECT_EQ(w.windowTitle(), "Importação de Tabelas");
  EXPECT_EQ(w.size(), QSize(toPixels(8655, w.dpi()), toPixels(6735, w.dpi())));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "cannot be resized";
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(w.cmdActualiza->font().bold());
  EXPECT_DOUBLE_EQ(w.cmdActualiza->font().pointSizeF(), 9.75);
  EXPECT_TRUE(w.Frame1->font().bold());
  EXPECT_FALSE(w.Label1->font().bold()) << "a frame's bold caption is not its children's font";
  EXPECT_DOUBLE_EQ(w.txtServer->font().pointSizeF(), 8.25);
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(w.lvwTabelas->topLevelItemCount(), 0);
}

TEST(WindowLayout, TheTableListHasThreeColumnsTheFirstOutOfSight) {
  frmActualiza w;
  auto* header = w.lvwTabelas->header();
  ASSERT_EQ(w.lvwTabelas->columnCount(), 3);
  QTreeWidgetItem* h = w.lvwTabelas->headerItem();
  EXPECT_EQ(h->text(0), "Tabela");
  EXPECT_EQ(h->text(1), "Tabela");
  EXPECT_EQ(h->text(2), "Registos");
  EXPECT_EQ(header->sectionSize(0), 0);
  EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed) << "it cannot be dragged into view";
  EXPECT_EQ(header->sectionSize(1), toPixels(3000, w.dpi()));
  EXPECT_EQ(header->sectionSize(2), toPixels(1350, w.dpi()));
  EXPECT_TRUE(h->textAlignment(2) & Qt::AlignRight);
}

// Each round notes the focused control and then presses Tab. There are ten controls, so the
// eleventh note shows the focus coming back to Drive1. The window must be active first, or there
// would be no focus widget to ask.
TEST(WindowLayout, TabGoesRoundTheControlsInOrder) {
  frmActualiza w;
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.Drive1->setFocus();
  QStringList seen;
  for (int i = 0; i < 11; ++i) {
    seen << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(seen.join(","),
            "Drive1,Dir1,File1,lvwTabelas,txtServer,txtLogin,txtPassword,txtCodigo,"
            "cmdActualiza,cmdFechar,Drive1");
}

TEST(WindowInput, TheCompanyCodeHoldsAtMostTwelveCharactersTypedOrPasted) {
  frmActualiza w;
  w.txtCodigo->clear();
  // Thirteen characters are typed, and the last, "2", is refused.
  QTest::keyClicks(w.txtCodigo, "Tarvonix00012");
  EXPECT_EQ(w.txtCodigo->text(), "Tarvonix0001");
  w.txtCodigo->setText("Tarvonix");
  // With the cursor at the end, the paste appends: eight characters are there already, so four of
  // the eight on the clipboard fit.
  w.txtCodigo->end(false);
  QApplication::clipboard()->setText("00019999");
  w.txtCodigo->paste();
  EXPECT_EQ(w.txtCodigo->text(), "Tarvonix0001") << "only what still fits is taken";
}

TEST(WindowInput, ThePasswordShowsOneStarPerCharacter) {
  frmActualiza w;
  QTest::keyClicks(w.txtPassword, "segr3do");
  // What is displayed and what is held are checked apart: the stars must not replace the text that
  // the login needs.
  EXPECT_EQ(w.txtPassword->displayText(), "*******");
  EXPECT_EQ(w.txtPassword->text(), "segr3do");
}

TEST(WindowPlacement, CentresOnTheScreen) {
  // A window half as large as the screen leaves half the screen over, split evenly on both sides:
  // (14400 - 7200) / 2 = 3600, which is 14400 / 4, and likewise 4800 from the left.
  Placement half = centredPlacement(19200, 14400, 9600, 7200);
  EXPECT_FLOAT_EQ(half.top, 14400 / 4.0f);
  EXPECT_FLOAT_EQ(half.left, 19200 / 4.0f);
  // A window larger than the screen sticks out equally on both sides, so its corner lies off the
  // screen: (6000 - 7000) / 2 = -500. The position is not held at zero.
  Placement big = centredPlacement(8000, 6000, 9000, 7000);
  EXPECT_LT(big.top, 0);
  EXPECT_LT(big.left, 0);
}

// An Access file whose MovCliente has that many rows.
void writeMdb(const std::string& path, int rows) {
  std::string err;
  // The rows come from one template in which {i} stands for the row's number, so the documents are
  // FT / 1 / 2024, FT / 2 / 2024 and so on; the import test relies on number 2 being among them.
  support::MovClienteFile file{.generateCount = rows,
                               .generateRow = R"([null, "FT", "{i}", 2024, null])"};
  // A failed ASSERT in a helper marks the test as failed but returns from the helper alone; the
  // test that called it runs on.
  ASSERT_TRUE(support::makeMdbFromJson(file.json(), path, &err)) << err;
}

// Members are destroyed in reverse order, so the window goes before the folder it shows is
// removed.
class WindowNavigation : public ::testing::Test {
 protected:
  void write(const std::string& name, int rows) { writeMdb(dir_.file(name), rows); }
  // Selects by making the item current, without a mouse event; clickFile is the counterpart that
  // goes through a real click.
  void select(const QString& name) {
    auto items = w_.File1->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    w_.File1->setCurrentItem(items[0]);
  }

  support::TempDir dir_;
  frmActualiza w_;
};

TEST_F(WindowNavigation, AFileClickListsItsTableAndAFolderChangeEmptiesTheList) {
  write("a.mdb", 3);
  write("B.MDB", 1000);
  { std::ofstream(dir_.file("c.txt")) << "x"; }
  std::filesystem::create_directory(dir_.file("sub"));
  { std::ofstream(dir_.file("sub/a.mdb")) << "x"; }
  // The folder now holds a.mdb, B.MDB, a text file and a subfolder; the two Access files alone
  // count.
  w_.Dir1->setPath(QString::fromStdString(dir_.path()));
  EXPECT_EQ(w_.File1->count(), 2) << "*.mdb without regard to case";
  EXPECT_TRUE(w_.File1->fileName().isEmpty()) << "none selected";
  select("a.mdb");
  ASSERT_EQ(w_.lvwTabelas->topLevelItemCount(), 1);
  auto* item = w_.lvwTabelas->topLevelItem(0);
  EXPECT_EQ(item->text(0), "MovCliente");
  EXPECT_EQ(item->text(1), "MovCliente");
  EXPECT_EQ(item->text(2), "3");
  // Going from one file to the other replaces the listed table, so the count changes from 3 to
  // 1000 with no second entry added.
  select("B.MDB");
  EXPECT_EQ(w_.lvwTabelas->topLevelItem(0)->text(2), "1000");
  // The a.mdb in this folder is plain text. That does no harm here, because the file is listed but
  // not selected, and so not inspected.
  w_.Dir1->setPath(QString::fromStdString(dir_.file("sub")));
  EXPECT_EQ(w_.lvwTabelas->topLevelItemCount(), 0)
      << "even though the new folder has a file of the same name";
  EXPECT_EQ(w_.File1->count(), 1);
}

TEST_F(WindowNavigation, ADriveThatCannotBeReadChangesNothing) {
  write("a.mdb", 3);
  w_.Dir1->setPath(QString::fromStdString(dir_.path()));
  select("a.mdb");
  // The second drive does not exist, which stands for one that cannot be read.
  w_.Drive1->setDrives({"/", "/nao/existe"}, "/");
  w_.Drive1->setCurrentIndex(1);
  // The handler is called directly after the index is set, so the outcome does not hang on which
  // signal the box sends for a change made by code.
  w_.Drive1_Change();
  // The drive box keeps showing the unreadable drive while folder, files and table stay as they
  // were; going back to "/" below shows that the window has not got stuck.
  EXPECT_EQ(w_.Drive1->drive(), "/nao/existe");
  EXPECT_EQ(w_.Dir1->path().toStdString(), dir_.path());
  EXPECT_EQ(w_.File1->count(), 1);
  EXPECT_EQ(w_.lvwTabelas->topLevelItemCount(), 1);
  w_.Drive1->setCurrentIndex(0);
  w_.Drive1_Change();
  EXPECT_EQ(w_.Dir1->path(), "/");
  EXPECT_EQ(w_.lvwTabelas->topLevelItemCount(), 0)
      << "a readable drive empties the list through Dir1_Change";
}

TEST_F(WindowNavigation, FecharEndsTheProgramAndAnswersEsc) {
  w_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w_));
  QTest::keyClick(&w_, Qt::Key_Escape);
  EXPECT_FALSE(w_.isVisible());
}

// Answers every message box that opens while an action runs, and records what it showed.
class Operator : public QObject {
 public:
  // A message box blocks its caller in an event loop of its own, and the timer keeps firing inside
  // that loop. This is how the answer can come while the test is still waiting for the click or
  // call that opened the box. The Operator must therefore exist before the action starts.
  explicit Operator(std::vector<QString> answers) : answers_(std::move(answers)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Between boxes, or before one is on screen, the tick does nothing and the next one looks
      // again, 20 ms later.
      if (!box || !box->isVisible()) return;
      // Everything is recorded before the click, since the click closes the box and lets the
      // blocked caller go on.
      seen.push_back(box->text());
      titles.push_back(box->windowTitle());
      fonts.push_back(box->font());
      std::vector<bool> shown;
      for (auto* b : box->buttons()) shown.push_back(!b->icon().isNull());
      icons.push_back(shown);
      // Answers are used in order, one per box; once they run out, the button looked for is "OK".
      QString want = answers_.empty() ? "OK" : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      for (auto* b : box->buttons())
        if (b->text().remove('&') == want) {
          b->click();
          return;
        }
      // With no button of the wanted text, the first one is clicked, so that a box the test did
      // not expect cannot hang it. An Operator without answers thus gets through a yes/no box too.
      box->buttons().first()->click();
    });
    timer_.start(20);
  }
  std::vector<QString> seen, titles;
  std::vector<QFont> fonts;
  std::vector<std::vector<bool>> icons;  // per box, whether each button shows an icon

 private:
  std::vector<QString> answers_;
  QTimer timer_;
};

TEST_F(WindowNavigation, AWholeImportThroughRealMessageBoxes) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  // Made after the check above, because its constructor connects to the server and would throw
  // without one.
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, hash_vamor "
      "varchar(100))");
  // This row has the same type, number and year as the second of the three rows in the file, which
  // is what brings up the question about an existing document.
  db.execute("INSERT INTO movcliente VALUES ('FT', 2, 2024, 'x')");
  write("a.mdb", 3);
  w_.show();
  w_.Dir1->setPath(QString::fromStdString(dir_.path()));
  select("a.mdb");
  w_.txtServer->setText(QString::fromStdString(support::TestServer::dataSource()));
  w_.txtLogin->setText(QString::fromStdString(support::TestServer::login()));
  w_.txtPassword->setText(QString::fromStdString(support::TestServer::password()));
  // The generated name has twelve characters, just what the company box holds, so it arrives
  // whole.
  w_.txtCodigo->setText(QString::fromStdString(db.name()));
  // One answer for each box, in order: confirm the import, go on after the existing document,
  // close the final notice.
  Operator op({"Sim", "Sim", "OK"});
  // The click returns when the import is over, the boxes included, so the results can be checked
  // at once.
  QTest::mouseClick(w_.cmdActualiza, Qt::LeftButton);
  ASSERT_EQ(op.seen.size(), 3u);
  EXPECT_EQ(op.seen[0], "Confirma a Importação?");
  EXPECT_EQ(op.seen[1], "Documento Já Existente !\nFT / 2 / 2024\n\nDeseja continuar?");
  EXPECT_EQ(op.seen[2], "Fim do processo de Importação");
  for (auto& t : op.titles) EXPECT_EQ(t, kApplicationTitle);
  // One row was there and two were added: the existing FT / 2 / 2024 was not inserted again. The
  // next line finds the two new ones by their empty hash_vamor, as the old row keeps its 'x'.
  EXPECT_EQ(db.scalar("select count(*) from movcliente").toText(), "3");
  EXPECT_EQ(db.scalar("select count(*) from movcliente where hash_vamor = ''").toText(), "2");
  EXPECT_FALSE(QApplication::overrideCursor()) << "the pointer is back to the default";
}

TEST_F(WindowNavigation, TheImportButtonRefusesWithTheExactMessage) {
  w_.show();
  w_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w_));
  // The fixture's folder is still empty here, so the refusal comes in place of the question that
  // would confirm the import.
  w_.Dir1->setPath(QString::fromStdString(dir_.path()));
  Operator op({});
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
  // A mnemonic clicks the button the way a mouse would: pressed, then released shortly after.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !op.seen.empty(); }, 3000));
  // Exactly one box: after the refusal nothing else is asked or announced.
  ASSERT_EQ(op.seen.size(), 1u) << "Alt+I clicks Importar";
  EXPECT_EQ(op.seen[0], "Não foram encontrados ficheiros de Access!");
}

// Shows the window on a folder, as the operator finds it.
void showOn(frmActualiza& w, const std::string& folder) {
  w.show();
  w.activateWindow();
  // Keys and focus go to the active window, so the callers that send them depend on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.Dir1->setPath(QString::fromStdString(folder));
}

void clickFile(FileListBox* list, const QString& name) {
  auto items = list->findItems(name, Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1) << name.toStdString();
  // The click goes to the viewport, which is the widget that receives a list's mouse events and
  // the one whose coordinates visualItemRect uses.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items[0]).center());
}

// The row count the table list shows, empty when it lists nothing.
std::string listedRows(frmActualiza& w) {
  // The empty string keeps "no table listed" apart from a table of no rows, which would give "0".
  if (w.lvwTabelas->topLevelItemCount() == 0) return "";
  return w.lvwTabelas->topLevelItem(0)->text(2).toStdString();
}

// An Access file of that many rows, or for -1 a file that is none.
void writeSource(const std::string& path, int rows) {
  if (rows < 0)
    std::ofstream(path, std::ios::trunc) << "não é um ficheiro de Access";
  else
    writeMdb(path, rows);
}

// The second click lands on the file that is already current, so the selection does not change. A
// window that inspected files only when the selection changed would still show 3 in the first case
// and nothing in the second.
TEST(WindowFileClick, EveryClickOnAFileInspectsItAgain) {
  struct Case {
    const char* name;
    int rowsBefore;
    const char* listedBefore;
    int rowsAfter;
    const char* listedAfter;
  };
  const Case cases[] = {
      {"the file replaced on disk between clicks", 3, "3", 5, "5"},
      {"a second click after a failed inspection", -1, "", 3, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    frmActualiza w;
    writeSource(dir.file("a.mdb"), c.rowsBefore);
    showOn(w, dir.path());
    clickFile(w.File1, "a.mdb");
    // A file that is not an Access file leaves the table list empty but stays in the file list,
    // ready to be clicked again.
    EXPECT_EQ(listedRows(w), c.listedBefore);
    writeSource(dir.file("a.mdb"), c.rowsAfter);
    clickFile(w.File1, "a.mdb");
    EXPECT_EQ(w.File1->fileName(), "a.mdb");
    EXPECT_EQ(listedRows(w), c.listedAfter);
  }
}

TEST(WindowFileClick, EmptySpaceBelowTheFilesKeepsTheSelectionAndTheTable) {
  struct Case {
    const char* name;
    void (*click)(QWidget* viewport, QPoint at);
  };
  const Case cases[] = {
      {"a click", [](QWidget* v, QPoint p) { QTest::mouseClick(v, Qt::LeftButton, {}, p); }},
      {"a right click", [](QWidget* v, QPoint p) { QTest::mouseClick(v, Qt::RightButton, {}, p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    frmActualiza w;
    writeMdb(dir.file("a.mdb"), 3);
    showOn(w, dir.path());
    clickFile(w.File1, "a.mdb");
    ASSERT_EQ(listedRows(w), "3");
    // Five pixels above the bottom edge, well below the single file. The next check makes sure
    // that no item lies there, or the test would prove nothing.
    const QPoint below(10, w.File1->viewport()->height() - 5);
    ASSERT_FALSE(w.File1->itemAt(below));
    c.click(w.File1->viewport(), below);
    EXPECT_EQ(w.File1->fileName(), "a.mdb");
    EXPECT_EQ(listedRows(w), "3");
  }
}

TEST(WindowFileClick, TheChosenFileStaysChosenWhateverTheModifiers) {
  struct Case {
    const char* name;
    void (*act)(FileListBox* list, QListWidgetItem* item);
  };
  const Case cases[] = {
      {"Ctrl+click",
       [](FileListBox* l, QListWidgetItem* i) {
         QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ControlModifier,
                           l->visualItemRect(i).center());
       }},
      {"Ctrl+Space",
       [](FileListBox* l, QListWidgetItem*) {
         QTest::keyClick(l, Qt::Key_Space, Qt::ControlModifier);
       }},
      {"Space", [](FileListBox* l, QListWidgetItem*) { QTest::keyClick(l, Qt::Key_Space); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    frmActualiza w;
    writeMdb(dir.file("a.mdb"), 3);
    writeMdb(dir.file("b.mdb"), 4);
    showOn(w, dir.path());
    clickFile(w.File1, "a.mdb");
    ASSERT_EQ(listedRows(w), "3");
    // The keyboard cases act on the list's current item, so the focus is put on the list before
    // the key is sent.
    w.File1->setFocus();
    c.act(w.File1, w.File1->findItems("a.mdb", Qt::MatchExactly).at(0));
    EXPECT_EQ(w.File1->fileName(), "a.mdb");
    EXPECT_EQ(listedRows(w), "3");
    // Holding on to the selection must not go too far: a plain click on another file still moves
    // it and lists that file's table.
    clickFile(w.File1, "b.mdb");
    EXPECT_EQ(w.File1->fileName(), "b.mdb") << "until another file is chosen";
    EXPECT_EQ(listedRows(w), "4");
  }
}

// Esc is also the key of the Fechar button. Whichever of the two gets it first, an open drive list
// must take it as "close the list"; otherwise the operator would lose the window while just
// leaving the list.
TEST(WindowKeyboard, EscWithTheDriveListOpenClosesTheListOnly) {
  struct Case {
    const char* name;
    void (*press)(frmActualiza& w);
  };
  const Case cases[] = {
      {"the drop-down takes the key",
       [](frmActualiza&) { QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape); }},
      // What a platform that hands the key to the window's shortcut first does.
      {"the window's Esc shortcut takes the key",
       [](frmActualiza& w) {
         // Emitting the signal runs whatever is connected to the Esc shortcut, without a key event
         // that the open list could take first.
         for (QShortcut* s : w.findChildren<QShortcut*>())
           if (s->key() == QKeySequence(Qt::Key_Escape)) emit s->activated();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frmActualiza w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.txtServer->setText("servidor");
    w.Drive1->setFocus();
    w.Drive1->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Drive1->view()->isVisible(); }));
    // The first case sends its key to the active popup, so there has to be one.
    ASSERT_TRUE(QApplication::activePopupWidget());
    c.press(w);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Drive1->view()->isVisible(); }));
    EXPECT_TRUE(w.isVisible()) << "the window stays open";
    EXPECT_EQ(w.txtServer->text(), "servidor");
    // A second Esc shows that the shortcut was held back for the open list alone and still closes
    // the window afterwards.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible()) << "with the list closed, Esc is Fechar again";
  }
}

// The colour of the list's outer edge, halfway down its left side.
QColor edgeColour(QWidget* list) {
  return list->grab().toImage().pixelColor(0, list->height() / 2);
}

TEST(WindowKeyboard, TabShowsWhichListHasTheFocus) {
  support::TempDir dir;
  frmActualiza w;
  writeMdb(dir.file("a.mdb"), 3);
  showOn(w, dir.path());
  for (QWidget* list : std::initializer_list<QWidget*>{w.Dir1, w.File1}) {
    SCOPED_TRACE(list->objectName().toStdString());
    // Puts the focus elsewhere first, so that the colour taken next is that of the list without
    // it.
    w.txtServer->setFocus();
    const QColor unfocused = edgeColour(list);
    // Reached with Tab, as a keyboard user reaches it.
    QWidget* before = list == w.Dir1 ? static_cast<QWidget*>(w.Drive1) : w.Dir1;
    // Tab goes from Drive1 to Dir1 and from there to File1, so the focus starts on the control
    // just before the list under test.
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    const QColor focused = edgeColour(list);
    // Both checks are needed: an edge drawn in the highlight colour at all times would pass the
    // second but tell the operator nothing.
    EXPECT_NE(focused, unfocused);
    EXPECT_EQ(focused, list->palette().color(QPalette::Highlight))
        << "outlined in the highlight colour";
  }
}

// The operator stands in a subfolder of the drive shown. Choosing that same drive again must not
// throw the folder list back to the drive's root, nor lose the selected file and its table.
TEST(WindowDrive, OnlyAnotherDriveMovesTheFolderList) {
  struct Case {
    const char* name;
    std::optional<Qt::Key> move;  // within the open drive list, before Enter
    bool changes;
  };
  const Case cases[] = {
      {"the drive already shown", std::nullopt, false},
      {"another drive", Qt::Key_Up, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    frmActualiza w;
    std::filesystem::create_directory(dir.file("sub"));
    writeMdb(dir.file("sub/a.mdb"), 3);
    const QString drive = QString::fromStdString(dir.path());
    // The temporary folder plays the second drive and starts as the current one, so a single Up
    // within the open list reaches "/".
    w.Drive1->setDrives({"/", drive}, drive);
    showOn(w, dir.file("sub"));
    clickFile(w.File1, "a.mdb");
    ASSERT_EQ(listedRows(w), "3");
    // F4 opens the list of a combo box, as the operator would from the keyboard. From here on the
    // keys go to the list's view and not to the box.
    QTest::keyClick(w.Drive1, Qt::Key_F4);
    QAbstractItemView* popup = w.Drive1->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
    if (c.move) QTest::keyClick(popup, *c.move);
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }));
    if (c.changes) {
      EXPECT_EQ(w.Dir1->path(), "/");
      EXPECT_EQ(listedRows(w), "");
    } else {
      EXPECT_EQ(w.Dir1->path().toStdString(), dir.file("sub"));
      EXPECT_EQ(w.File1->fileName(), "a.mdb");
      EXPECT_EQ(listedRows(w), "3");
    }
  }
}

TEST(WindowPlacement, TheOuterFrameIsCentredOnTheScreen) {
  frmActualiza w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  if (w.frameGeometry() == w.geometry()) GTEST_SKIP() << "this platform gives windows no frame";
  const QRect s = w.screen()->geometry();
  // Twice the distance between the frame's centre and the screen's: at most one half pixel off.
  auto offCentre = [&] {
    const QRect f = w.frameGeometry();
    // Doubling keeps the sum in whole pixels. On a screen 800 high, a frame 501 high can sit at
    // 149 or 150: 2 * 149 + 501 - 800 = -1 and 2 * 150 + 501 - 800 = 1, both accepted. The larger
    // of the two directions counts.
    return std::max(std::abs(2 * (f.top() - s.top()) + f.height() - s.height()),
                    std::abs(2 * (f.left() - s.left()) + f.width() - s.width()));
  };
  // The platform may report the frame and move the window some time after it is first shown, so
  // the position is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return offCentre() <= 1; }))
      << "frame " << w.frameGeometry().top() << "," << w.frameGeometry().left() << " "
      << w.frameGeometry().width() << "x" << w.frameGeometry().height();
}

// Lists a folder as an unprivileged user while the tests run as root, to whom every file is
// readable; otherwise it changes nothing.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    // The saved user id is left as it is (-1), that is root, and this is what allows the
    // destructor to switch back. If the call fails, active_ stays false and nothing is undone.
    if (::geteuid() == 0) active_ = ::setresuid(kNobody, kNobody, -1) == 0;
  }
  ~AsUnprivilegedUser() {
    if (active_) (void)::setresuid(0, 0, -1);
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_ = false;
};

TEST(WindowFileList, ListsAccessFilesTheOperatorSeesAndSkipsLinksThatLeadNowhere) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* file;
    // Makes the entry at the given path, together with whatever it links to.
    void (*make)(const fs::path& file);
    bool listed;
  };
  const Case cases[] = {
      {"an Access file", "normal.mdb", [](const fs::path& f) { writeMdb(f, 1); }, true},
      {"a dot-file", ".oculto.mdb", [](const fs::path& f) { writeMdb(f, 1); }, false},
      {"a file the operator cannot read", "fechado.mdb",
       [](const fs::path& f) {
         // Listing a name needs no right to read the file, so this one is expected in the list
         // although opening it would fail.
         writeMdb(f, 1);
         fs::permissions(f, fs::perms::none);
       },
       true},
      {"a link to a file", "atalho.mdb",
       [](const fs::path& f) { fs::create_symlink("normal.mdb", f); }, true},
      {"a link to itself", "laco.mdb",
       [](const fs::path& f) { fs::create_symlink(f.filename(), f); }, false},
      {"two links to each other", "ida.mdb",
       [](const fs::path& f) {
         // The partner's name does not end in .mdb, so this pair adds one candidate to the list,
         // not two. Relative link targets are looked up from the folder that holds the link.
         fs::create_symlink("volta.lnk", f);
         fs::create_symlink(f.filename(), f.parent_path() / "volta.lnk");
       },
       false},
      {"a link into a folder no one may enter", "vedado.mdb",
       [](const fs::path& f) {
         fs::create_directory(f.parent_path() / "vedada");
         writeMdb(f.parent_path() / "vedada/x.mdb", 1);
         // The rights are taken away last, after the file inside has been written. The link then
         // has a real target that cannot be reached.
         fs::permissions(f.parent_path() / "vedada", fs::perms::none);
         fs::create_symlink("vedada/x.mdb", f);
       },
       false},
      {"a link to nothing", "perdido.mdb",
       [](const fs::path& f) { fs::create_symlink("nao-existe.mdb", f); }, false},
      {"a pipe", "pipe.mdb", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       false},
  };
  support::TempDir dir;
  // The folder itself is open to the unprivileged user.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // A link back to the folder itself and one that leads to itself: reading the folder must get
  // past both without an exception.
  fs::create_directory_symlink(".", dir.file("aqui"));
  fs::create_directory_symlink("ciclo", dir.file("ciclo"));
  // The entries are made before the user changes, while the test still has its own rights in the
  // folder.
  for (const Case& c : cases) c.make(dir.file(c.file));
  frmActualiza w;
  {
    // Covers the reading of the folder alone; the block's end restores the user before the results
    // are compared.
    AsUnprivilegedUser user;
    EXPECT_NO_THROW(w.Dir1->setPath(QString::fromStdString(dir.path())));
  }
  QStringList listed;
  for (int i = 0; i < w.File1->count(); ++i) listed << w.File1->item(i)->text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed.contains(c.file), c.listed);
  }
  // Gives the rights back so that the temporary folder can be emptied and removed when the test
  // does not run as root.
  fs::permissions(dir.file("vedada"), fs::perms::owner_all);
}

TEST(WindowFileList, FollowsItsFolderKeepingTheSelection) {
  support::TempDir dir;
  frmActualiza w;
  writeMdb(dir.file("a.mdb"), 3);
  showOn(w, dir.path());
  clickFile(w.File1, "a.mdb");
  writeMdb(dir.file("b.mdb"), 1);
  // Nothing in the test asks for a refresh: the list has to notice the new file by itself, which
  // takes a moment, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.File1->count() == 2; }))
      << "a file saved into the folder is listed";
  EXPECT_EQ(w.File1->fileName(), "a.mdb");
  EXPECT_EQ(listedRows(w), "3");
  QTest::keyClick(w.File1, Qt::Key_Down);
  EXPECT_EQ(w.File1->fileName(), "b.mdb") << "the keyboard goes on from the file still selected";
  // Moving to a file with the arrow key inspects it just as a click does.
  EXPECT_EQ(listedRows(w), "1");
  // The file removed is the selected one. The selection must end with it and not slide to a.mdb,
  // which the operator did not choose.
  std::filesystem::remove(dir.file("b.mdb"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.File1->count() == 1; }));
  EXPECT_TRUE(w.File1->fileName().isEmpty()) << "the selected file is gone";
}

// Text boxes and lists have no caption of their own, so a screen reader depends on a name taken
// from a label or, for the folder list, from the title of its frame.
TEST(WindowAccessibility, EachControlIsAnnouncedByTheCaptionBesideIt) {
  frmActualiza w;
  struct Case {
    QWidget* control;
    const char* name;
  };
  const Case cases[] = {
      {w.txtServer, "Server"},
      {w.txtLogin, "Login"},
      {w.txtPassword, "Password"},
      {w.txtCodigo, "Empresa"},
      {w.Dir1, "Localização do Ficheiro"},
      {w.File1, "Ficheiros (seleccione o respectivo ficheiro)"},
      {w.lvwTabelas, "Tabelas contidas no ficheiro seleccionado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control->objectName().toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.control);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
  }
}

TEST(WindowTranslation, QtsOwnStringsArePortuguese) {
  std::vector<QTranslator*> installed = installQtTranslation(*QCoreApplication::instance());
  ASSERT_FALSE(installed.empty()) << "scripts/install-deps installs qt6-translations-l10n";
  QLineEdit edit;
  QStringList menu;
  // A menu entry's text carries its shortcut after a tab, as in "&Desfazer" followed by Ctrl+Z;
  // the part before the tab is kept, and separators have no text to compare.
  for (QAction* a : edit.createStandardContextMenu()->actions())
    if (!a->isSeparator()) menu << a->text().section('\t', 0, 0);
  QMessageBox box;
  QStringList buttons;
  for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No})
    buttons << box.addButton(b)->text();
  // Translators apply to the whole process, so they are taken out before the next test. The texts
  // were collected above while they were still in force.
  for (QTranslator* t : installed) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  EXPECT_EQ(menu.join(",").toStdString(),
            "&Desfazer,&Refazer,Cor&tar,&Copiar,Co&lar,Apagar,Seleccionar Tudo")
      << "European Portuguese wherever its catalogue has the string";
  EXPECT_EQ(buttons.join(",").toStdString(), "OK,&Sim,&Não");
}

// A style that puts icons on dialog buttons, as some platforms' styles do.
class IconButtonsStyle : public QProxyStyle {
 public:
  // Everything but the one hint is left to Fusion, which comes with Qt Widgets, so the style can
  // be created on any platform.
  IconButtonsStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

TEST(WindowMessageBox, TakesTheWindowsFontAndDressesEveryButtonAlike) {
  struct Case {
    const char* name;
    bool iconStyle;
  };
  const Case cases[] = {{"the platform's style", false},
                        {"a style with icons on its buttons", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The style belongs to the application, not to the window, so its name is kept to bring it
    // back afterwards.
    const QString platformStyle = QApplication::style()->name();
    if (c.iconStyle) QApplication::setStyle(new IconButtonsStyle);
    frmActualiza w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    WindowForm form(w);
    // No answers are given: the yes/no box has no "OK" and so gets its first button, the notice
    // gets "OK".
    Operator op({});
    form.messageBox("Confirma a Importação?", engine::kYesNo);
    form.messageBox("Fim do processo de Importação", engine::kInformation);
    // Put back before the checks, since a failed ASSERT leaves the test at once and would hand the
    // icon style on to the tests that follow.
    QApplication::setStyle(platformStyle);
    ASSERT_EQ(op.icons.size(), 2u);
    for (const QFont& f : op.fonts)
      EXPECT_EQ(f.toString().toStdString(), w.font().toString().toStdString());
    ASSERT_EQ(op.icons[0].size(), 2u);
    ASSERT_EQ(op.icons[1].size(), 1u);
    // The single button of the notice is the measure for the two of the question. Whether the
    // platform's own style shows icons does not matter, as long as all three agree.
    const bool okIcon = op.icons[1][0];
    if (c.iconStyle) {
      // Makes sure that the icon style took effect; without this, three buttons with no icon would
      // pass as alike.
      EXPECT_TRUE(okIcon);
    }
    EXPECT_EQ(op.icons[0][0], okIcon) << "Sim looks like OK";
    EXPECT_EQ(op.icons[0][1], okIcon) << "Não looks like OK";
  }
}

}  // namespace
}  // namespace ui

int main(int argc, char** argv) {
  // Qt reads this variable while the application object is built, so it has to be set first; with
  // it the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::signal(SIGPIPE, SIG_IGN);  // as the program's own main does
  // Widgets cannot be made without an application object, so it is built before the tests run and
  // outlives them all.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
