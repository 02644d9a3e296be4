// The port chooser's list: each port's name with what the system knows of it (maker,
// product, serial number, socket), while the edit field holds the name alone. Used by
// the main window (URootPorts.cpp).
#pragma once

#include <QStyledItemDelegate>

class TPortItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The role of an item's text in the list (PortItemText); the item's own text, which
    // the edit field takes when the item is picked, is the port's name.
    static constexpr int ItemTextRole = Qt::UserRole + 1;

    // What the list shows for Index: its ItemTextRole, else its name. Drawn as plain text.
    static QString ShownText(const QModelIndex &Index);

protected:
    void initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const override;
};
