#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <functional>
#include <optional>

class FlatButton;
class QWidget;

// The key of a page's result dictionary. All keys are equal, so a result
// dictionary holds at most one value: the page's result.
struct VCCompleteKey
{
    bool operator==(const VCCompleteKey &) const { return true; }
};
inline size_t qHash(const VCCompleteKey &, size_t seed = 0) noexcept
{
    return seed;
}
using VCCompleteDictionary = QHash<VCCompleteKey, QVariant>;
// A page reports back through this; no dictionary means "closed without a result".
using VCCompleteHandler = std::function<void(const std::optional<VCCompleteDictionary> &)>;

// The one transparent, click-swallowing view under the pages presented with
// the mask. It is in the main view at most once.
FlatButton *presentationMaskView();
// True while the mask is in a view (a page with the mask is up).
bool isPresentationMaskShown();

// The base of the client's pages. A page is shown as an overlay inside the
// main page's view (PresentationHost::mainView()), centred at a fixed size,
// optionally over the shared mask; it never opens a window of its own.
//
// Ownership: a page that has no QObject parent when it is shown is owned by
// the presentation and deleted soon after it has been dismissed. Give a page a
// parent to keep it (and show it again later).
//
// Main thread only (calls from other threads are queued to it).
class BaseVC : public QObject
{
    Q_OBJECT
public:
    explicit BaseVC(QObject *parent = nullptr);
    ~BaseVC() override;

    qreal myWidth = 375;
    qreal myHeight = 360;
    VCCompleteHandler complete;

    // The page's view, created and set up (viewDidLoad) on first use.
    QWidget *view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    // Presents the page over the main page. Without size, preferredSize() is
    // asked after the view has been set up. A handler is stored only when the
    // page has none yet. Neither show nor dismiss calls complete.
    void show(bool animation, bool mask, std::optional<QSizeF> size = std::nullopt,
              VCCompleteHandler complete = VCCompleteHandler());
    // Takes the page away (with animation: it fades out and leaves after 0.25 s).
    void dismiss(bool animation);

    virtual QSizeF preferredSize() const;
    bool isPresented() const;

    // Adds the page's own back button (60 x 30 at 111, 457 from the view's
    // bottom-left corner; "返回" with the back arrow) and returns it.
    FlatButton *addBackButton();

    // The presented pages, bottom to top.
    static QList<BaseVC *> presentedPages();

public Q_SLOTS:
    // Hooks for the "login" and "logout" notifications; empty here.
    virtual void login();
    virtual void logout();
    void onClickCloseWithoutAnima();

protected:
    // Creates the page's view; a plain view with a zero frame by default.
    virtual QWidget *loadView();
    // Sets the view up: white background, the login/logout observers.
    // Subclasses call this first.
    virtual void viewDidLoad();

private:
    void removeViewNow();
    void cancelPendingRemoval();

    QPointer<QWidget> m_view;
    QByteArray m_className; // for the teardown trace, known once the page is in use
    quint64 m_removalTask = 0;
    bool m_adopted = false;
};
