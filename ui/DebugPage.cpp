/*
 * Builds the debug form's widgets on the given page and owns the form object.
 */
#include "ui/DebugPage.h"

#include "ui_KelvaneDebug.h"

namespace ui {

DebugPage::DebugPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneDebug>()) {
    form_->setupUi(page);
}

DebugPage::~DebugPage() = default;

} // namespace ui
