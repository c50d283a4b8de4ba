#include "PresentationHost.h"

#include <QPointer>

namespace {

struct Slot
{
    QPointer<QWidget> view;
    PresentationHost::ViewProvider provider;

    QWidget *get()
    {
        if (!view && provider)
            view = provider();
        return view;
    }
};

Slot &mainSlot()
{
    static Slot slot;
    return slot;
}

Slot &contentSlot()
{
    static Slot slot;
    return slot;
}

} // namespace

void PresentationHost::setMainViewProvider(ViewProvider provider)
{
    mainSlot().provider = std::move(provider);
}

void PresentationHost::setMainView(QWidget *view)
{
    mainSlot().view = view;
}

QWidget *PresentationHost::mainView()
{
    return mainSlot().get();
}

void PresentationHost::setWindowContentProvider(ViewProvider provider)
{
    contentSlot().provider = std::move(provider);
}

void PresentationHost::setWindowContentView(QWidget *view)
{
    contentSlot().view = view;
}

QWidget *PresentationHost::windowContentView()
{
    return contentSlot().get();
}

void PresentationHost::reset()
{
    mainSlot() = Slot();
    contentSlot() = Slot();
}
