// The about window and the main window's Info button that opens it.
#include "UAbout.h"

#include "colours.h"
#include "controls.h"
#include "ui_UAbout.h"
#include "versioncheck.h"

#include <QCloseEvent>
#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QStyledItemDelegate>

TFAbout *FAbout = nullptr;

namespace {

constexpr int ClientWidth = 563, ClientHeight = 186;
constexpr int ItemHeight = 13;
const QColor Silver(0xC0, 0xC0, 0xC0);
constexpr const char *LoaderLine = "Loader   v.1.0d PL";

// Fixed item height, as the list box's owner-set ItemHeight.
class TItemHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override {
        return QSize(QStyledItemDelegate::sizeHint(Option, Index).width(), ItemHeight);
    }
};

} // namespace

QString StampDateText(const std::string &Stamp) {
    // The day is the whole part of the date-time value, as the date-time type counts it.
    const double days = StampDay(Stamp);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

TFAbout::TFAbout(FirmwareInfo I, QWidget *Parent)
    : QWidget(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      Ui(std::make_unique<Ui::TFAbout>()), Image(std::move(I)) {
    Ui->setupUi(this);
    ListBox1 = Ui->ListBox1;
    setWindowTitle(QString());
    resize(ClientWidth, ClientHeight);
    ListBox1->setFont(FormFont(11, true));
    QPalette silver = ListBox1->palette();
    silver.setColor(QPalette::Base, Silver);
    ListBox1->setPalette(silver);
    ListBox1->setItemDelegate(new TItemHeight(ListBox1));
    // A list that takes no focus gets no current item: no line shows as selected.
    ListBox1->setFocusPolicy(Qt::NoFocus);
    ListBox1->viewport()->installEventFilter(this);
}

TFAbout::~TFAbout() {
    if (FAbout == this)
        FAbout = nullptr;
}

void TFAbout::FormShow() {
    ListBox1->clear();
    const FirmwareInfo &info = Image;
    QString source;
    if (info.Source == SourceFile)
        source = QStringLiteral(" (File)");
    else if (info.Source == SourceBuiltIn)
        source = QStringLiteral(" (Memory)");
    // The version is the image's text, in its code page; the path is the file system's,
    // as the command line gave it.
    ListBox1->addItem(QStringLiteral("Firmware v.") +
                      QString::fromStdString(ImageTextShown(info.Version)) + QStringLiteral("  ") +
                      StampDateText(info.Stamp) + source);
    if (info.Source == SourceFile)
        ListBox1->addItem(QFile::decodeName(QByteArray::fromStdString(info.FileName)));
    ListBox1->addItem(QString::fromUtf8(LoaderLine));
}

void TFAbout::ListBox1MouseDown(Qt::MouseButton) {
    if (FAbout != nullptr)
        FAbout->close();
}

void TFAbout::showEvent(QShowEvent *Event) {
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        FormShow();
}

void TFAbout::closeEvent(QCloseEvent *Event) {
    setAttribute(Qt::WA_DeleteOnClose);
    Event->accept();
}

bool TFAbout::eventFilter(QObject *Watched, QEvent *Event) {
    if (Watched == ListBox1->viewport() && Event->type() == QEvent::MouseButtonPress) {
        ListBox1MouseDown(static_cast<QMouseEvent *>(Event)->button());
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFAbout::ShowCentred() {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        move(centre.x() - ClientWidth / 2, centre.y() - ClientHeight / 2);
    }
    show();
}
