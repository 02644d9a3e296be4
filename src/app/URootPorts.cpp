// The main window's port chooser: the list with each port's description, the port tried
// when one is picked or the edit is left, and the list reloaded while the port step is
// shown as adapters come and go.
#include "URoot.h"

#include "dialogs.h"
#include "portchooser.h"
#include "ports.h"
#include "trace.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <exception>

platform::PortListSource TForm1::PortWatchSource;

namespace {

// A tooltip that shows Text as it stands: a tooltip that looks like markup is drawn as rich
// text, and a USB device names itself (its maker, product and serial strings), so the text
// is escaped into a rich text of its own.
QString PlainToolTip(const std::string &Text) {
    return QStringLiteral("<qt>") + QString::fromStdString(Text).toHtmlEscaped() +
           QStringLiteral("</qt>");
}

} // namespace

QString TPortItemDelegate::ShownText(const QModelIndex &Index) {
    const QVariant text = Index.data(ItemTextRole);
    return text.isValid() ? text.toString() : Index.data(Qt::DisplayRole).toString();
}

void TPortItemDelegate::initStyleOption(QStyleOptionViewItem *Option,
                                        const QModelIndex &Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    Option->text = ShownText(Index); // a view item's text is never read as markup
}

void TForm1::FillChooser(const std::vector<platform::PortEntry> &Ports) {
    // Replacing the items keeps the box's text, as a sorted chooser does, and where the
    // operator's cursor stood in it.
    QLineEdit *edit = ComboBox1->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selected = edit->selectionStart();
    const int selectedLength = edit->selectedText().size();
    const bool typed = edit->isModified(); // a name being typed is tried when left
    ComboBox1->clear();
    for (const platform::PortEntry &port : Ports) {
        // The item's text is the name that opens the port; the list shows its description
        // beside it, and its tooltip the description alone.
        ComboBox1->addItem(QString::fromStdString(port.Name));
        const int at = ComboBox1->count() - 1;
        ComboBox1->setItemData(at, QString::fromStdString(PortItemText(port)),
                               TPortItemDelegate::ItemTextRole);
        if (const std::string description = PortDescription(port); !description.empty())
            ComboBox1->setItemData(at, PlainToolTip(description), Qt::ToolTipRole);
    }
    // The list opens as wide as its longest line; the box keeps its designed width.
    QAbstractItemView *view = ComboBox1->view();
    QStyleOptionViewItem option;
    option.initFrom(view);
    int widest = 0;
    for (int i = 0; i < ComboBox1->count(); ++i)
        widest = std::max(
            widest,
            ComboBox1->itemDelegate()->sizeHint(option, ComboBox1->model()->index(i, 0)).width());
    view->setMinimumWidth(widest + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(text);
    edit->setModified(typed);
    if (selectedLength > 0)
        edit->setSelection(selected, selectedLength);
    else
        edit->setCursorPosition(cursor);
}

void TForm1::SetChooserText(const std::string &Name) {
    ComboBox1->setEditText(QString::fromStdString(Name));
}

void TForm1::StartPortWatch() {
    // The watch's thread queues the change for this thread; a change queued while the
    // window goes is dropped with it.
    Watch = std::make_unique<platform::PortWatch>(
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { PortsChanged(); }, Qt::QueuedConnection);
        },
        PortWatchSource);
    if (!Watch->Watching())
        platform::Trace("port chooser",
                        "ports that come and go are not followed: " + Watch->Error());
}

void TForm1::ComboBox1Change() {
    // The item at the selected index: its name, whatever the list shows beside it.
    const int index = ComboBox1->currentIndex();
    if (index < 0)
        return;
    PortChosen(ComboBox1->itemText(index).toStdString());
}

void TForm1::ComboBox1Exit() {
    // Text typed by hand counts as it stands. Only what the operator typed since the text
    // was last set or tried is tried: not the text the program put there ("---"), not a
    // name picked (and tried) already.
    QLineEdit *edit = ComboBox1->lineEdit();
    const std::string text = edit->text().toStdString();
    if (!edit->isModified() || text == PortName)
        return;
    edit->setModified(false);
    PortChosen(text);
}
