/*
 * Gives the pages their common base and small helpers for texts and labels.
 */
#include "ui/PageContext.h"

#include "ui/Kelvane_fm.h"

#include <QLabel>
#include <algorithm>

namespace ui {

// engine_, dialogs_ and window_ refer to the context's own pointers, so an engine made later is
// seen here; the context must outlive the page.
WindowPage::WindowPage(PageContext& context, QWidget* page)
    : context_(context), page_(page), engine_(context.engine), dialogs_(context.dialogs),
      window_(context.window) {}

void WindowPage::showError(const QString& text) const {
    dialogs_->error(window_, text);
}

QString lines(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void fixWidthFor(QLabel* label, const QString& widest) {
    const QSize hint = label->sizeHint();
    // A text 30 wide, margin 1 and no frame give 34, unless the minimum width is larger.
    const int width =
        std::max(label->minimumWidth(), label->fontMetrics().horizontalAdvance(widest) +
                                            2 * label->margin() + 2 * label->frameWidth() + 2);
    label->setFixedSize(width, hint.height());
}

} // namespace ui
