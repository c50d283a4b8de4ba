#include "MessageBoxVC.h"

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "HtmlText.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"

#include <QLabel>
#include <QPointer>
#include <QCoreApplication>
#include <QThreadPool>

MessageBoxVC::MessageBoxVC(QObject *parent) : BaseVC(parent) {}

MessageBoxVC::~MessageBoxVC() = default;

QWidget *MessageBoxVC::loadView()
{
    auto *v = new LayerView;
    v->setGeometry(0, 0, int(pageShortSide), int(pageShortSide));
    return v;
}

void MessageBoxVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 282;
    myHeight = 194;
    if (auto *layer = qobject_cast<LayerView *>(view()))
        layer->setLayerBackgroundColor(Qt::white);
    setupUI();
}

void MessageBoxVC::setupUI()
{
    QWidget *root = view();
    const qreal w = myWidth;
    if (auto *layer = qobject_cast<LayerView *>(root))
        layer->setLayerBorder(slateBlueColor(), 1.0);

    auto *icon = new QLabel(root);
    icon->setObjectName(QStringLiteral("cry"));
    icon->setPixmap(ImageAssets::named(QStringLiteral("cry")));
    icon->setScaledContents(true);
    LayoutPin::appKitFrame(icon, QRectF(124, 142, 34, 34));

    m_hintLabel = new FlatButton(root);
    m_hintLabel->applyFlatStyle();
    m_hintLabel->setLayerBackgroundColor(Qt::transparent);
    m_hintLabel->setFocusPolicy(Qt::NoFocus);
    m_hintLabel->setFlatTitle(QString(), colorFromHexString(QStringLiteral("#333333"), 1.0), AppFont::system(14),
                              Qt::AlignHCenter);
    LayoutPin::appKitFrame(m_hintLabel, QRectF(0, 36, w, 108));
    if (!needWebAtt) {
        m_hintLabel->setText(hintStr);
        m_hintReady = true;
    } else {
        // A note of several lines is wrapped and starts at the top of the hint.
        m_hintLabel->flatCell()->titleLines = 0;
        const QString html = hintStr;
        const QPointer<MessageBoxVC> self(this);
        // Read off the main thread; the text is applied on the main thread,
        // always after set-up has returned.
        QThreadPool::globalInstance()->start([self, html]() {
            const QString text = HtmlText::toPlainText(html);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, text]() {
                    if (!self)
                        return;
                    if (self->m_hintLabel)
                        self->m_hintLabel->setText(text);
                    self->m_hintReady = true;
                    Q_EMIT self->hintReady();
                },
                Qt::QueuedConnection);
        });
    }

    m_cancelButton = new FlatButton(root);
    m_cancelButton->applyFlatStyle();
    m_cancelButton->setLayerBackgroundColor(Qt::white);
    m_cancelButton->setLayerBorder(slateBlueColor(), 0.5);
    m_cancelButton->setFlatTitle(cancelStr, colorFromHexString(QStringLiteral("#333333"), 1.0), AppFont::system(13),
                                 Qt::AlignHCenter);
    LayoutPin::appKitFrame(m_cancelButton, QRectF(0, 0, w * 0.5, 36));
    connect(m_cancelButton, &QPushButton::clicked, this, &MessageBoxVC::onClickCencel);

    m_ensureButton = new FlatButton(root);
    m_ensureButton->applyFlatStyle();
    m_ensureButton->setLayerBackgroundColor(Qt::white);
    m_ensureButton->setLayerBorder(slateBlueColor(), 0.5);
    m_ensureButton->setFlatTitle(ensureStr, QColor(Qt::red), AppFont::system(13), Qt::AlignHCenter);
    LayoutPin::appKitFrame(m_ensureButton, QRectF(w * 0.5, 0, w * 0.5, 36));
    connect(m_ensureButton, &QPushButton::clicked, this, &MessageBoxVC::onClickEnsure);
}

void MessageBoxVC::onClickCencel()
{
    dismiss(false);
    if (cancelAction)
        cancelAction();
}

void MessageBoxVC::onClickEnsure()
{
    dismiss(false);
    if (ensureAction)
        ensureAction();
}

void MessageBoxVC::onClickClose()
{
    dismiss(false);
}
