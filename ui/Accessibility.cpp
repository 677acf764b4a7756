#include "ui/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QString>

namespace ui {

namespace {

// A combo box named by its accessible name, its current item as value; showing its list is
// its action, as for the toolkit's own.
class NamedComboBox final : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const auto* combo = static_cast<const QComboBox*>(widget());
        switch (t) {
        case QAccessible::Name:
            return combo->accessibleName();
        case QAccessible::Value:
            return combo->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction()) {
            static_cast<QComboBox*>(widget())->showPopup();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

// The toolkit's own interfaces come before any installed factory, so ours replace them in the
// registry of interfaces, which answers first and frees them with their widget.
void replaceInterface(QWidget* widget, QAccessibleInterface* interface) {
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    }
    QAccessible::registerAccessibleInterface(interface);
}

} // namespace

void describeForScreenReaders(QWidget* window) {
    replaceInterface(window, new QAccessibleWidget(window, QAccessible::Window));
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isEditable() && !combo->accessibleName().isEmpty()) {
            replaceInterface(combo, new NamedComboBox(combo));
        }
    }
}

} // namespace ui
