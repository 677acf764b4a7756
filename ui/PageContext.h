#pragma once

// What a page of the main window shares with the window: the engine (from the start-up on),
// the message boxes with the window as their parent, the profile manager, and the window's
// reactions a page asks for (the profile marked modified, the focus taken from the pages'
// fields). WindowPage is the base of the page classes (ui/<Page>Page.h): each owns its form
// Ui::Kelvane<Page>, its control tables and handlers, and its part of the window's
// applyConfiguration and applyProfile; the window keeps the layout, the navigation, the
// status refresh, the start-up and the close. User-interface thread only.

#include <QObject>
#include <QSignalBlocker>
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QWidget;

class EngineControl;

namespace ui {

class Dialogs;
class ProfileManagerSeam;

struct PageContext {
    // The parent of the message boxes and dialogs.
    QWidget* window = nullptr;
    Dialogs* dialogs = nullptr;
    // Null until the window's start-up has made the engine.
    EngineControl* engine = nullptr;
    // Null until the start-up has placed the profile manager.
    ProfileManagerSeam* profileManager = nullptr;
    // Marks the current profile modified, except while a profile fills the controls or a
    // hotkey switches a box.
    std::function<void()> profileModified;
    // Takes the focus from the pages' fields while the window is shown (a hotkey field
    // would take the next key).
    std::function<void()> focusAwayFromFields;
};

class WindowPage : public QObject {
public:
    // The page's place in PageControl1.
    QWidget* page() const { return page_; }

protected:
    // `page` is the page's place in PageControl1, which its form fills.
    WindowPage(PageContext& context, QWidget* page);

    void showError(const QString& text) const;
    void markProfileModified() const { context_.profileModified(); }

    PageContext& context_;
    QWidget* const page_;
    // The context's engine, dialogs and window, under the names the handlers use.
    EngineControl* const& engine_;
    Dialogs* const& dialogs_;
    QWidget* const& window_;
};

// Helpers of the pages and the window.
inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

inline QString number(int value) {
    return QString::number(value);
}

// Line breaks of the design's texts ("\r\n") as Qt shows them.
QString lines(const char* text);

// Sets a control without running its change handler.
template <typename Widget, typename Call>
void quietly(Widget* widget, Call call) {
    const QSignalBlocker blocker(widget);
    call(widget);
}

// Labels that change often get a fixed size for their widest text, so that a new text
// repaints the label without laying out the window again.
void fixWidthFor(QLabel* label, const QString& widest);

} // namespace ui
