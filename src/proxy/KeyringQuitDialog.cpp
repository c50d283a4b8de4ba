#include "KeyringQuitDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

KeyringQuitDialog::KeyringQuitDialog(int left, QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("Quitting"));
    setWindowModality(Qt::ApplicationModal);
    auto *saving = new QLabel(tr2("Saving server passwords to the keyring…"), this);
    saving->setTextFormat(Qt::PlainText);
    leftLabel = new QLabel(this);
    leftLabel->setTextFormat(Qt::PlainText);
    bar = new QProgressBar(this);
    bar->setTextVisible(false);
    auto *hint = new QLabel(tr2("If you quit now, the servers whose password is not saved yet ask for it at the next start."), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(this);
    quitAnywayButton = buttons->addButton(tr2("Quit Anyway"), QDialogButtonBox::RejectRole);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(saving);
    layout->addWidget(leftLabel);
    layout->addWidget(bar);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    // The button, Escape and the window's close all end the wait.
    connect(this, &QDialog::rejected, this, &KeyringQuitDialog::quitAnyway);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bar->setRange(0, qMax(1, left));
    setLeft(left);
    setMinimumWidth(380);
    setMaximumWidth(480);
}

void KeyringQuitDialog::setLeft(int left)
{
    if (left > bar->maximum())
        bar->setMaximum(left);
    bar->setValue(bar->maximum() - left);
    leftLabel->setText(tr2("%1 left").arg(left));
}
