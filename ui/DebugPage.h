#pragma once

// The Debug page (form KelvaneDebug): the debug messages and their switch. The page has no
// button of its own (the design hides it).

#include "ui/PageContext.h"

#include <memory>

namespace Ui {
class KelvaneDebug;
} // namespace Ui

namespace ui {

class DebugPage final : public WindowPage {
public:
    DebugPage(PageContext& context, QWidget* page);
    ~DebugPage() override;

private:
    std::unique_ptr<Ui::KelvaneDebug> form_;
};

} // namespace ui
