#pragma once

#include <QWidget>
#include <functional>

// Where pages and HUDs appear. The application shell registers the main
// page's view (the host of every presented page and of the mask; created on
// first use through the provider) and the main window's content view (the
// default container of a HUD). Tests register a bare 540 x 410 widget.
class PresentationHost
{
public:
    using ViewProvider = std::function<QWidget *()>;

    static void setMainViewProvider(ViewProvider provider);
    static void setMainView(QWidget *view);
    // The main page's view (asking the provider when none is held); null when
    // nothing is registered.
    static QWidget *mainView();

    static void setWindowContentProvider(ViewProvider provider);
    static void setWindowContentView(QWidget *view);
    // The main window's content view; null when there is no main window.
    static QWidget *windowContentView();

    // Forgets everything registered.
    static void reset();
};
