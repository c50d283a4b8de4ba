/*
 * Gives the page a view of the window's size and runs the subclass's building and text steps on
 * load.
 */
#include "WindowPage.h"

#include "EventHook.h"
#include "LayerView.h"
#include "MainVC.h"

QWidget *WindowPage::loadView()
{
    auto *v = new LayerView;
    v->setGeometry(0, 0, mainWidth, mainHeight);
    return v;
}

void WindowPage::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = mainWidth;
    myHeight = mainHeight;
    // Widgets first: retranslate() sets texts on them.
    setupUI();
    retranslate();
    EventHook::install(view(), QEvent::LanguageChange, this, [this] { retranslate(); });
}
