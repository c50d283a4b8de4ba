#include "RuleVC.h"

#include <QLabel>

#include "ContentSupport.h"
#include "FlatButton.h"
#include "ImageCache.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "RemoteConfigManager.h"

using namespace content;

RuleVC::RuleVC(QObject *parent) : BaseVC(parent)
{
    installTexts();
}

void RuleVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    myWidth = 150;
    myHeight = 250;
    setupUI();
}

void RuleVC::setupUI()
{
    QWidget *page = view();
    m_imageView = new QLabel(page);
    m_imageView->setObjectName(QStringLiteral("rulePicture"));
    LayoutPin::fill(m_imageView);
    ImageCache::shared().setImage(m_imageView, RemoteConfigManager::shared().model().activity_rule_img);
    auto *border = new LayerView(page);
    border->setLayerBorder(hex("#304270"), 1);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::fill(border);
    auto *strip = new QWidget(page);
    strip->setGeometry(0, 0, 150, 25);
    connect(closeMark(strip), &QPushButton::clicked, this, &RuleVC::onClickClose);
}

void RuleVC::onClickClose()
{
    dismiss(false);
}
