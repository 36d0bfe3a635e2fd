// Building the window's controls at their places, and its button handlers.
#include "frmActualiza.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTreeWidget>
#include <QWindow>

#include "AppIcon.h"
#include "DirListBox.h"
#include "DriveListBox.h"
#include "FileListBox.h"
#include "Twips.h"
#include "WindowForm.h"
#include "engine/ImportCommand.h"
#include "inspect/SourceInspection.h"
#include "store/Error.h"

namespace ui {

namespace {

// Shows "*" for each character of the password, whatever the style's own mask character.
class StarPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Qt asks the style for both values as it draws the box. A delay of 0 masks a character at
    // once, where some styles show the last one typed for a moment.
    if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
    if (hint == QStyle::SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Sizes are in points and may be fractional, such as 8.25, hence setPointSizeF; the integer setter
// would lose the fraction.
QFont designFont(float points, bool bold) {
  QFont f(frmActualiza::sansSerifFamily());
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

}  // namespace

QString frmActualiza::sansSerifFamily() {
  // The first installed name in the list wins, so the order is the preference. When none is
  // installed the desktop's general font is used, so the result still names a usable family.
  const QStringList families = QFontDatabase::families();
  // Liberation Sans has the widths of Arial, the closest to MS Sans Serif on these machines.
  for (const char* f : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"})
    if (families.contains(f)) return f;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

frmActualiza::frmActualiza(QWidget* parent) : QWidget(parent) {
  // The resolution has to be known before the first conversion, since the sizes and places below
  // depend on it. With no primary screen dpi_ keeps its initial 96.
  if (QScreen* s = QGuiApplication::primaryScreen())
    dpi_ = static_cast<float>(s->logicalDotsPerInchY());
  setObjectName("frmActualiza");
  setWindowTitle(QString::fromUtf8("Importação de Tabelas"));
  setWindowIcon(appIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // At 96 dpi a pixel is 15 twips, so the window is 8655 / 15 = 577 by 6735 / 15 = 449 pixels.
  setFixedSize(toPixels(8655, dpi_), toPixels(6735, dpi_));
  setFont(designFont(8.25f, false));
  // The order matters: createTableList and setTabOrder use the controls made here. The handlers
  // are connected after that, so filling the controls runs none of them, and Form_Load comes last
  // because it centres a window whose size is already fixed.
  createControls();
  createTableList();
  setTabOrder();
  connectHandlers();
  Form_Load();
}

QRect frmActualiza::twips(float left, float top, float width, float height) const {
  return twipsRect(left, top, width, height, dpi_);
}

void frmActualiza::createControls() {
  const QFont regular = designFont(8.25f, false);
  auto label = [&](QWidget* parent, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setFont(regular);
    return l;
  };
  Frame1 = new QGroupBox(QString::fromUtf8("Localização do Ficheiro"), this);
  Frame1->setObjectName("Frame1");
  Frame1->setFont(designFont(8.25f, true));
  Frame1->setGeometry(twips(120, 120, 3615, 6495));
  Frame2 = new QGroupBox("Empresa Destino", this);
  Frame2->setObjectName("Frame2");
  Frame2->setFont(designFont(8.25f, true));
  Frame2->setGeometry(twips(3840, 4000, 4695, 2055));

  // A child's place is relative to its parent, so 120 here counts from the left edge of Frame1,
  // not of the window.
  Drive1 = new DriveListBox(Frame1);
  Drive1->setObjectName("Drive1");
  Drive1->setFont(regular);
  Drive1->setGeometry(twips(120, 360, 3375, 315));
  Dir1 = new DirListBox(Frame1);
  Dir1->setObjectName("Dir1");
  Dir1->setFont(regular);
  Dir1->setGeometry(twips(120, 720, 3375, 2790));
  Label5[0] = label(Frame1, "Label5", "Ficheiros (seleccione o respectivo ficheiro)");
  Label5[0]->setGeometry(twips(120, 3720, 3375, 255));
  File1 = new FileListBox(Frame1);
  File1->setObjectName("File1");
  File1->setFont(regular);
  File1->setToolTip("Ficheiros MDB (Access)");
  File1->setGeometry(twips(120, 3960, 3375, 2430));
  // Dir1's signal is not connected yet, so the first folder is handed to the file list directly;
  // otherwise the list would stay empty until another folder was chosen.
  File1->setPath(Dir1->path());

  Label5[1] = label(this, "Label5", "Tabelas contidas no ficheiro seleccionado");
  Label5[1]->setGeometry(twips(3840, 240, 4695, 255));
  lvwTabelas = new QTreeWidget(this);
  lvwTabelas->setObjectName("lvwTabelas");
  lvwTabelas->setGeometry(twips(3840, 480, 4695, 3135));

  Label1 = label(Frame2, "Label1", "Server");
  Label1->setGeometry(twips(240, 360, 1215, 255));
  Label2 = label(Frame2, "Label2", "Login");
  Label2->setGeometry(twips(240, 720, 1215, 255));
  Label3 = label(Frame2, "Label3", "Password");
  Label3->setGeometry(twips(240, 1080, 1215, 255));
  Label4 = label(Frame2, "Label4", "Empresa");
  Label4->setToolTip("Exemplo: Tarvonix0000");
  Label4->setGeometry(twips(240, 1560, 1215, 255));
  // The boxes differ only in name, first text and top. They share one column inside Frame2, and
  // each top equals that of its label.
  auto text = [&](const char* name, const QString& initial, float top) {
    auto* t = new QLineEdit(initial, Frame2);
    t->setObjectName(name);
    t->setFont(regular);
    t->setGeometry(twips(1440, top, 3135, 285));
    return t;
  };
  txtServer = text("txtServer", "", 360);
  txtLogin = text("txtLogin", "sa", 720);
  txtPassword = text("txtPassword", "", 1080);
  txtPassword->setEchoMode(QLineEdit::Password);
  // QWidget::setStyle does not take ownership of the style, so the password box is made its parent
  // and deletes it.
  auto* stars = new StarPasswordStyle;
  stars->setParent(txtPassword);
  txtPassword->setStyle(stars);
  // Twelve characters hold the initial "Tarvonix" (8) and four digits, as in the label's example.
  txtCodigo = text("txtCodigo", "Tarvonix", 1560);
  txtCodigo->setMaxLength(12);

  cmdActualiza = new QPushButton("&Importar", this);
  cmdActualiza->setObjectName("cmdActualiza");
  cmdActualiza->setFont(designFont(9.75f, true));
  cmdActualiza->setGeometry(twips(3840, 6240, 2295, 375));
  cmdFechar = new QPushButton("&Fechar", this);
  cmdFechar->setObjectName("cmdFechar");
  cmdFechar->setFont(designFont(9.75f, true));
  cmdFechar->setGeometry(twips(6240, 6240, 2295, 375));
  // The window's cancel button: Esc clicks it, once no drop-down is open. Where a drop-down
  // takes no keyboard grab, its Esc reaches the window, and closes the drop-down alone.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] {
    if (QWidget* popup = QApplication::activePopupWidget())
      popup->close();
    else
      cmdFechar->click();
  });

  // This has to follow the creation of the boxes and lists, because it takes their pointers and
  // copies caption texts.
  nameForAccessibility();

  for (QWidget* w : std::initializer_list<QWidget*>{Frame1, Frame2, Label1, Label2, Label3, Label4,
                                                    Label5[0], Label5[1]})
    w->setFocusPolicy(Qt::NoFocus);
}

void frmActualiza::nameForAccessibility() {
  // Without a buddy a box inside a frame is announced by the frame's caption.
  Label1->setBuddy(txtServer);
  Label2->setBuddy(txtLogin);
  Label3->setBuddy(txtPassword);
  Label4->setBuddy(txtCodigo);
  // Item views take no name from a label; they are announced by their accessible name alone.
  Dir1->setAccessibleName(Frame1->title());
  File1->setAccessibleName(Label5[0]->text());
  lvwTabelas->setAccessibleName(Label5[1]->text());
}

void frmActualiza::createTableList() {
  lvwTabelas->setColumnCount(3);
  lvwTabelas->setHeaderLabels({"Tabela", "Tabela", "Registos"});
  lvwTabelas->setRootIsDecorated(false);
  lvwTabelas->setUniformRowHeights(true);
  lvwTabelas->setAllColumnsShowFocus(true);
  QHeaderView* h = lvwTabelas->header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(false);
  // The style's own minimum width would otherwise keep a strip of column 0 in view, so the minimum
  // is lowered before that column is resized to 0.
  h->setMinimumSectionSize(0);
  // The first column holds the name the transfer reads; it stays out of sight.
  h->setSectionResizeMode(0, QHeaderView::Fixed);
  h->resizeSection(0, 0);
  // At 96 dpi the columns are 200 and 90 pixels wide. Together they take 4350 of the list's 4695
  // twips, which leaves room for the frame and a scroll bar.
  h->resizeSection(1, toPixels(3000, dpi_));
  h->resizeSection(2, toPixels(1350, dpi_));
  // Only the header is aligned here; addTable aligns the same column in each row it adds.
  lvwTabelas->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

void frmActualiza::setTabOrder() {
  QWidget* order[] = {Drive1,   Dir1,        File1,     lvwTabelas,   txtServer,
                      txtLogin, txtPassword, txtCodigo, cmdActualiza, cmdFechar};
  // Qt takes the order as pairs, so ten controls give nine calls, and the call after the loop
  // leads from the last control back to the first. The calls are qualified because this class's
  // own setTabOrder hides the one in QWidget.
  for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  QWidget::setTabOrder(cmdFechar, Drive1);
  Drive1->setFocus();
}

void frmActualiza::connectHandlers() {
  connect(Drive1, &DriveListBox::driveChanged, this, &frmActualiza::Drive1_Change);
  connect(Dir1, &DirListBox::pathChanged, this, &frmActualiza::Dir1_Change);
  connect(File1, &FileListBox::fileClicked, this, &frmActualiza::File1_Click);
  connect(cmdActualiza, &QPushButton::clicked, this, &frmActualiza::cmdActualiza_Click);
  connect(cmdFechar, &QPushButton::clicked, this, &frmActualiza::cmdFechar_Click);
}

void frmActualiza::Form_Load() { centreFrame(); }

void frmActualiza::centreFrame() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect s = screen->geometry();
  const QRect w = frameGeometry();
  // On a screen 1920 pixels wide at 96 dpi, a 577-pixel frame gives 28800 / 2 - 8655 / 2 = 10072.5
  // twips, or 671.5 pixels, rounded to 672. The screen's own left and top are added below, since a
  // primary screen need not start at 0,0.
  Placement p = centredPlacement(toTwips(s.width(), dpi_), toTwips(s.height(), dpi_),
                                 toTwips(w.width(), dpi_), toTwips(w.height(), dpi_));
  // A window's position is its frame's.
  move(s.left() + toPixels(p.left, dpi_), s.top() + toPixels(p.top, dpi_));
}

void frmActualiza::showEvent(QShowEvent* event) {
  // Exposure is reported to the QWindow, not to this widget, hence the filter on the handle.
  // Showing the window again before it is exposed is harmless, because Qt keeps one entry per
  // filter object.
  QWidget::showEvent(event);
  // The frame's size is known only once the window manager has framed the window, by its first
  // exposure; Form_Load ran before that, on the bare window.
  if (!framed_ && windowHandle()) windowHandle()->installEventFilter(this);
}

bool frmActualiza::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && !framed_ &&
      windowHandle()->isExposed()) {
    // Setting the flag and dropping the filter makes this happen once, so a window the operator
    // has moved stays there when it is hidden and shown again. The event still goes on to the base
    // class.
    framed_ = true;
    windowHandle()->removeEventFilter(this);
    centreFrame();
  }
  return QWidget::eventFilter(watched, event);
}

void frmActualiza::Drive1_Change() {
  try {
    Dir1->setPath(Drive1->drive());
  } catch (const store::Error&) {
    // A drive that cannot be read changes nothing; the drive list keeps the choice.
  }
}

// A new folder starts with no file selected, so the tables of the file chosen before it are
// removed too.
void frmActualiza::Dir1_Change() {
  File1->setPath(Dir1->path());
  lvwTabelas->clear();
}

// The adapter holds only a reference to the window, so one is made for each click. It is a named
// local because it has to outlive the run that uses it.
void frmActualiza::File1_Click() {
  WindowForm form(*this);
  inspect::SourceInspection(form).run();
}

void frmActualiza::cmdActualiza_Click() {
  WindowForm form(*this);
  engine::ImportCommand(form).run();
}

void frmActualiza::cmdFechar_Click() {
  // Closing takes the window off the screen; quit then ends the event loop that main waits in.
  close();
  QCoreApplication::quit();
}

}  // namespace ui
